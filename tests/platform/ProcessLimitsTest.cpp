// The descriptor limit the program starts with.

#include "platform/ProcessLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/resource.h>

TEST(ProcessLimits, SoftDescriptorLimitIsRaisedToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    EXPECT_TRUE(zen::raiseOpenFileLimit());
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &before);
}

// A program started after the raise gets the limit this one was started with;
// this one keeps the raised limit.
TEST(ProcessLimits, AProgramStartedAfterTheRaiseGetsTheLimitTheProgramStartedWith)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves no room below it";
    rlimit low = before;
    low.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_TRUE(zen::raiseOpenFileLimit());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("limit"));
    const bool started = zen::launchWithStartLimits([&] {
        return QProcess::startDetached(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("ulimit -n > \"$0.tmp\" && mv \"$0.tmp\" \"$0\""), out});
    });
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(started);

    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(out) && clock.elapsed() < 10000)
        QThread::msleep(10);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), QByteArray("200"));
}
