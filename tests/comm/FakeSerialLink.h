#pragma once
// A serial line whose far end is the test: it records every frame written and
// delivers scripted bytes through the event loop, and can fake what a real
// line can show but a pseudo-terminal cannot (a stuck output queue, a port
// that will not reopen).

#include "platform/serial/SerialLink.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace commtest {

struct FakeLine {
    QList<QByteArray> written;
    QList<qint64> writtenAt; // ms since the line was made
    QByteArray incoming;
    qint64 outputCount = 0;
    bool failOpen = false;
    int opens = 0;
    int clears = 0;
    bool handshake = false;
    // Called for every frame written; the test's controller answers here.
    std::function<void(const QByteArray &)> onWrite;
    std::function<void()> notify;
    QElapsedTimer clock;
    // The context of deliveries that bypass the schedule below: they end with
    // the line, so that a test that stops early (a failed assertion) leaves
    // none to fire into the tests after it.
    QObject deliveries;

    FakeLine()
    {
        clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { deliverDue(); });
    }

    // Delivers bytes to the program after `delayMs`, through the event loop.
    void push(const QByteArray &bytes, int delayMs = 0) { pushAt(bytes, clock.elapsed() + std::max(0, delayMs)); }

    // Delivers bytes at `atMs` on the line's clock. A line never reorders
    // bytes: whatever is due goes out in the order of its times (of equal
    // times, in the order pushed), however late the machine lets the one
    // timer that wakes the line fire or a long script be scheduled.
    void pushAt(const QByteArray &bytes, qint64 atMs)
    {
        m_schedule.emplace(atMs, bytes);
        armForNext();
    }

private:
    void deliverDue()
    {
        const qint64 now = clock.elapsed();
        bool delivered = false;
        while (!m_schedule.empty() && m_schedule.begin()->first <= now) {
            incoming.append(m_schedule.begin()->second);
            m_schedule.erase(m_schedule.begin());
            delivered = true;
        }
        armForNext();
        if (delivered && notify)
            notify();
    }
    void armForNext()
    {
        if (m_schedule.empty()) {
            m_timer.stop();
            return;
        }
        m_timer.start(int(std::max<qint64>(0, m_schedule.begin()->first - clock.elapsed())));
    }

    std::multimap<qint64, QByteArray> m_schedule;
    QTimer m_timer;
};

class FakeSerialLink : public zen::SerialLink {
public:
    explicit FakeSerialLink(std::shared_ptr<FakeLine> line) : m_line(std::move(line))
    {
        m_line->notify = [this] { notifyReadyRead(); };
    }
    ~FakeSerialLink() override { m_line->notify = nullptr; }

    bool open(const zen::SerialSettings &settings, QString *) override
    {
        m_settings = settings;
        if (m_line->failOpen)
            return false;
        ++m_line->opens;
        m_open = true;
        m_line->handshake = settings.hardwareHandshake;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    zen::SerialSettings settings() const override { return m_settings; }
    void clear() override
    {
        ++m_line->clears;
        m_line->incoming.clear();
    }
    bool write(const QByteArray &bytes) override
    {
        m_line->written << bytes;
        m_line->writtenAt << m_line->clock.elapsed();
        if (m_line->onWrite)
            m_line->onWrite(bytes);
        return true;
    }
    qint64 bytesAvailable() const override { return m_line->incoming.size(); }
    QByteArray read(qint64 maxBytes) override
    {
        const QByteArray out = m_line->incoming.left(maxBytes);
        m_line->incoming.remove(0, out.size());
        return out;
    }
    qint64 outputQueueCount() const override { return m_line->outputCount; }
    void setHardwareHandshake(bool on) override
    {
        m_settings.hardwareHandshake = on;
        m_line->handshake = on;
    }

private:
    std::shared_ptr<FakeLine> m_line;
    zen::SerialSettings m_settings;
    bool m_open = false;
};

} // namespace commtest
