#pragma once
// A row's clock that runs `speed` times as fast as the real one, as the line
// the row paces for it does. The time a busy machine kept the thread that
// made the clock waiting to run counts at the real pace: that thread runs the
// program and the row's line, so the line stood still with it, and counted
// `speed` times over that wait would show a healthy line gone silent for
// minutes. On a quiet machine it is the real clock times `speed`.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace zen::test {

class ScaledClock {
public:
    ScaledClock(const QDateTime &start, int speed)
        : m_start(start), m_speed(speed),
          m_statPath("/proc/self/task/" + QByteArray::number(qint64(::syscall(SYS_gettid))) + "/schedstat")
    {
        m_real.start();
        m_lastWaitNs = runQueueWaitNs();
    }

    QDateTime now() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        advance();
        return m_start.addMSecs(m_ns / 1000000);
    }

    // From now on `speed` times as fast, going on from where it is.
    void runAt(int speed)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        advance();
        m_speed = speed;
    }

private:
    void advance() const
    {
        const qint64 wall = m_real.nsecsElapsed();
        const qint64 step = wall - m_lastWallNs;
        const qint64 waited = std::clamp<qint64>(runQueueWaitNs() - m_lastWaitNs, 0, step);
        m_ns += qint64(m_speed) * (step - waited) + waited;
        m_lastWallNs = wall;
        m_lastWaitNs += waited;
    }

    // How long the thread has waited on the run queue (the second figure of
    // its schedstat), or 0 where the kernel does not say.
    qint64 runQueueWaitNs() const
    {
        const int fd = ::open(m_statPath.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        char text[128];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0)
            return 0;
        text[n] = '\0';
        unsigned long long ran = 0;
        unsigned long long waited = 0;
        return std::sscanf(text, "%llu %llu", &ran, &waited) == 2 ? qint64(waited) : 0;
    }

    QDateTime m_start;
    int m_speed;
    QByteArray m_statPath;
    QElapsedTimer m_real;
    mutable std::mutex m_mutex;
    mutable qint64 m_ns = 0;
    mutable qint64 m_lastWallNs = 0;
    mutable qint64 m_lastWaitNs = 0;
};

} // namespace zen::test
