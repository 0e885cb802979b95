// The descriptor limit the program starts with.

#include "platform/ProcessLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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

// A program started after the raise gets the limit this one was started with,
// set in the child alone: this one keeps the raised limit throughout, so a
// descriptor it opens while the other starts (here the start's own, with more
// open than the start limit allows) does not fail.
TEST(ProcessLimits, OnlyAProgramStartedGetsTheLimitTheProgramStartedWith)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 512)
        GTEST_SKIP() << "the hard limit leaves no room above the start limit";
    rlimit low = before;
    low.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_TRUE(zen::raiseOpenFileLimit());
    rlimit raised{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);

    for (const bool crowded : {false, true}) {
        SCOPED_TRACE(crowded ? "more descriptors open than the start limit" : "few descriptors open");
        std::vector<int> held;
        if (crowded) {
            const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(null, 0);
            held.push_back(null);
            while (held.back() < 260) {
                const int fd = fcntl(null, F_DUPFD_CLOEXEC, 0);
                ASSERT_GE(fd, 0);
                held.push_back(fd);
            }
        }
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("limit"));
        const bool started = zen::startDetachedWithStartLimits(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("ulimit -n > \"$0.tmp\" && mv \"$0.tmp\" \"$0\""), out});
        rlimit after{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
        for (int fd : held)
            close(fd);
        EXPECT_EQ(after.rlim_cur, raised.rlim_cur);
        ASSERT_TRUE(started);

        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(out) && clock.elapsed() < 10000)
            QThread::msleep(10);
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().trimmed(), QByteArray("200"));
    }
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST(ProcessLimits, AProgramThatCannotBeStartedIsReported)
{
    EXPECT_FALSE(zen::startDetachedWithStartLimits(QStringLiteral("/nonexistent/program"), {}));
    EXPECT_FALSE(zen::startDetachedWithStartLimits(QStringLiteral("no-such-program-here"), {}));
}
