/*
 * Records what the communications code does to its surroundings and lets a test choose the answers
 * it gets back. Answers such as the port or connection state come from public members that a test
 * may set beforehand; notifications fill lists and counters that it reads afterwards. FakeAgent
 * also passes replies, dumps and socket events on to optional callbacks, so a test can act from
 * inside the notification. waitFor and spin run the event loop in between, so that timers and
 * queued events get their turn.
 */
#pragma once
// Stand-ins for the session, the agents and the value tables, shared by the
// communications tests.

#include "comm/KBSMP.h"
#include "comm/KComAgent.h"
#include "comm/KComSession.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QStringList>

#include <functional>

namespace commtest {

class StubTables : public KBSMP::ValueTables {
public:
    QMap<std::uint16_t, int> types; // by code; others UINT16
    // Keeps order and repeats, so a test can compare the exact sequence of calls.
    QList<std::uint16_t> cleared;
    QStringList reports;

    int getDataType(std::uint16_t code) const override { return types.value(code, KBSMP::DT_UINT16); }
    void clearValueReceived(std::uint16_t code) override { cleared << code; }
    void reportError(const QString &text, const QString &caption, unsigned) override
    {
        reports << caption + QStringLiteral(": ") + text;
    }
};

class FakeSession : public KComSession {
public:
    int connectionType = ConnTcp;
    int port = 0;
    int baud = 38400;
    QString host = QStringLiteral("127.0.0.1");
    int connectionState = 2;
    QStringList boxes;
    QStringList details;
    QList<int> meters;
    int aborts = 0;
    int txNotes = 0;

    int getConnectionType() const override { return connectionType; }
    int getPort() const override { return port; }
    int getBaudRate() const override { return baud; }
    QString getHostName() const override { return host; }
    QString getSiteName() const override { return QStringLiteral("Test Site"); }
    int getConnectionState() const override { return connectionState; }
    int messageBox(const QString &text, const QString &caption, unsigned) override
    {
        boxes << caption + QStringLiteral(": ") + text;
        // Answers at once, so code that asks the user something never waits in a test.
        return 1;
    }
    void abortOnLinkFailure(const QString &) override { ++aborts; }
    void addDetailLine(const QString &text) override { details << text; }
    void setTimeoutMeter(int level) override { meters << level; }
    void noteTxActivity() override { ++txNotes; }
};

class FakeAgent : public KComAgent {
public:
    explicit FakeAgent(int kind = KindPoll) : m_kind(kind) {}
    QList<QByteArray> replies; // empty entries are failures
    QList<QByteArray> dumps;
    QList<int> dumpResults;
    QList<int> socketEvents;
    int waits = 0;
    bool atRemoteCodeStart = false;
    std::function<void(const QByteArray &)> onReply;
    std::function<void(const QByteArray &)> onDump;
    std::function<void(int)> onSocketEvent;

    int agentKind() const override { return m_kind; }
    void replyReceived(const QByteArray &frame) override
    {
        // Stored before the callback runs, so onReply already finds the frame in replies. The
        // callback is tested first because calling an empty std::function throws.
        replies << frame;
        if (onReply)
            onReply(frame);
    }
    void bufferReceived(const QByteArray &bytes, int result) override
    {
        dumps << bytes;
        // Runs parallel to dumps: the result at index i belongs to the bytes at index i. onDump
        // gets the bytes alone and can take the result from the end of this list.
        dumpResults << result;
        if (onDump)
            onDump(bytes);
    }
    void waitElapsed() override { ++waits; }
    void socketEvent(int state) override
    {
        socketEvents << state;
        if (onSocketEvent)
            onSocketEvent(state);
    }
    bool isAtRemoteCodeStart() const override { return atRemoteCodeStart; }

private:
    int m_kind;
};

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        // Checked after done(), so a condition that already holds succeeds even with ms = 0, and
        // one met during the last pass is still seen.
        if (deadline.hasExpired())
            return false;
        zen::test::processEventsAwhile(10);
    }
    return true;
}

inline void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        zen::test::processEventsAwhile(5);
}

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace commtest
