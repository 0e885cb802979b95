// The descriptor limit the program starts with.

#include "platform/ProcessLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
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

namespace {
// What a started program wrote to `path` in one write, once it is there.
QByteArray writtenByTheChild(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(path).size() == 0 && clock.elapsed() < 10000)
        QThread::msleep(10);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}
} // namespace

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

        EXPECT_EQ(writtenByTheChild(out), QByteArray("200"));
    }

    // Without xdg-open, the opener found in its place gets the same limit.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString out = bin.filePath(QStringLiteral("limit"));
    QFile gio(bin.filePath(QStringLiteral("gio")));
    ASSERT_TRUE(gio.open(QIODevice::WriteOnly));
    gio.write("#!/bin/sh\nulimit -n > \"" + QFile::encodeName(out) + "\"\n");
    gio.close();
    gio.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    const bool opened = zen::openUrlWithStartLimits(QUrl(QStringLiteral("https://example.org/")));
    qputenv("PATH", path);
    EXPECT_TRUE(opened);
    EXPECT_EQ(writtenByTheChild(out), QByteArray("200"));
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST(ProcessLimits, AProgramThatCannotBeStartedIsReported)
{
    EXPECT_FALSE(zen::startDetachedWithStartLimits(QStringLiteral("/nonexistent/program"), {}));
    EXPECT_FALSE(zen::startDetachedWithStartLimits(QStringLiteral("no-such-program-here"), {}));
}

namespace {
// A library's fork handlers guarding its lock, as OpenSSL's and the
// allocator's do, armed only while a test holds the lock.
pthread_mutex_t s_libraryLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> s_handlersArmed{false};
void takeLibraryLock()
{
    if (s_handlersArmed)
        pthread_mutex_lock(&s_libraryLock);
}
void leaveLibraryLock()
{
    if (s_handlersArmed)
        pthread_mutex_unlock(&s_libraryLock);
}
} // namespace

// Another thread holds a lock that fork handlers take: starting a program
// neither waits for that thread nor runs the handlers in the child, where the
// lock would never come free; and it never waits for the program it started.
TEST(ProcessLimits, AStartWaitsForNoOtherThreadAndNotForTheProgram)
{
    static const bool registered = pthread_atfork(takeLibraryLock, leaveLibraryLock, leaveLibraryLock) == 0;
    ASSERT_TRUE(registered);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("ran"));

    pthread_mutex_lock(&s_libraryLock);
    s_handlersArmed = true;
    auto start = std::async(std::launch::async, [&] {
        return zen::startDetachedWithStartLimits(
            QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > \"$0\"; wait"), out});
    });
    const bool returned = start.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    s_handlersArmed = false;
    pthread_mutex_unlock(&s_libraryLock);
    ASSERT_TRUE(returned) << "the start waited for the thread holding the lock";
    EXPECT_TRUE(start.get());

    const pid_t sleeper = writtenByTheChild(out).toInt();
    ASSERT_GT(sleeper, 0);
    kill(sleeper, SIGTERM);
}
