#pragma once
// A serial line whose far end is the test: it records every frame written and
// delivers scripted bytes through the event loop, and can fake what a real
// line can show but a pseudo-terminal cannot (a stuck output queue, a port
// that will not reopen).

#include "platform/serial/SerialLink.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <functional>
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
    // The context of every delivery still to come: they end with the line,
    // so that a test that stops early (a failed assertion) leaves none to
    // fire into the tests after it.
    QObject deliveries;

    FakeLine() { clock.start(); }

    // Delivers bytes to the program after `delayMs`. Precise timers: Qt
    // makes a delay of two seconds and more a coarse timer by default, which
    // may fire before an earlier neighbour, and a line never reorders bytes.
    void push(const QByteArray &bytes, int delayMs = 0)
    {
        QTimer::singleShot(delayMs, Qt::PreciseTimer, &deliveries, [this, bytes] {
            incoming.append(bytes);
            if (notify)
                notify();
        });
    }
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
