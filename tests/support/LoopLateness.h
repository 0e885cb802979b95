#pragma once
// How long the machine held this thread's event loop off: a precise timer of
// a few milliseconds notes how long after its due time each tick came, less
// the CPU time the thread spent meanwhile (the program's own work, and the
// test's, is no delay of the machine). A row that times the program's timers
// on a clock of its own allows what the machine cost, as measured here, and
// nothing more: a promise broken by the program's own slowness still fails.

#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>

namespace zen::test {

class LoopLateness {
public:
    explicit LoopLateness(int periodMs = 5) : m_periodMs(periodMs)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        arm();
    }

    // Milliseconds on the monotonic clock, as QElapsedTimer::msecsSinceReference counts them.
    static qint64 nowMs() { return nowUs() / 1000; }

    // The time the machine held the loop off, over the ticks due from
    // `fromMs` to `toMs` (on that clock), in whole milliseconds.
    qint64 heldOffWithin(qint64 fromMs, qint64 toMs) const
    {
        qint64 sumUs = 0;
        for (const Tick &t : m_ticks)
            if (t.dueUs >= fromMs * 1000 && t.dueUs <= toMs * 1000 + 999)
                sumUs += t.heldOffUs;
        return (sumUs + 999) / 1000;
    }

private:
    struct Tick {
        qint64 dueUs;
        qint64 heldOffUs;
    };

    static qint64 usOf(clockid_t clock)
    {
        timespec ts{};
        clock_gettime(clock, &ts);
        return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    static qint64 nowUs() { return usOf(CLOCK_MONOTONIC); }

    void arm()
    {
        m_dueUs = nowUs() + qint64(m_periodMs) * 1000;
        m_cpuUs = usOf(CLOCK_THREAD_CPUTIME_ID);
        m_timer.start(m_periodMs);
    }

    void tick()
    {
        // What ran on this thread since the tick was armed may have held it
        // off, and the loop waits in whole milliseconds: only the rest is the
        // machine's.
        const qint64 lateUs = nowUs() - m_dueUs - kGranularityUs;
        const qint64 ownUs = usOf(CLOCK_THREAD_CPUTIME_ID) - m_cpuUs;
        if (lateUs > ownUs)
            m_ticks.push_back({m_dueUs, lateUs - ownUs});
        arm();
    }

    static constexpr qint64 kGranularityUs = 1000;
    int m_periodMs;
    QTimer m_timer;
    qint64 m_dueUs = 0;
    qint64 m_cpuUs = 0;
    std::vector<Tick> m_ticks;
};

} // namespace zen::test
