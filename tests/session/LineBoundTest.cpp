// Monitoring on a line that keeps sending bytes (noise after a reply, a reply
// that never ends, a trickle after a damaged reply, noise that carries
// carriage returns, escapes and frame-start letters) ends within its bounds
// with its cause recorded. Downloads on every shape of line: LineShapesTest.

#include "E2EFixture.h"
#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

using namespace sessiontest;

namespace {

// Far above what monitoring that fails within its bounds takes, far below forever.
constexpr int kEndWithinMs = 40000;
// A transmission that ran out its bound, and a reply that came damaged.
const QString kBoundLine = QStringLiteral("No complete reply");
const QString kBadSumLine = QStringLiteral("Buffer checksum error #1");

zsim::FaultRule streamRule(zsim::FaultAction action, char letter, int at, int times, QByteArray bytes = {})
{
    zsim::FaultRule r = faultRule(action, letter, at, times);
    r.ms = 20; // well inside the receive tick and the reply time-out
    r.bytes = std::move(bytes);
    return r;
}

struct StreamCase {
    const char *name;
    std::vector<zsim::FaultRule> faults;
    QString cause; // the line of the activity log that tells it
};

// Noise after the `first` read matching from then on, the other faults from the read after it.
std::vector<StreamCase> streamCases(int first)
{
    zsim::FaultRule badSum = faultRule(zsim::FaultAction::BadSum, 'R', first + 1, 0);
    const zsim::FaultRule silent = faultRule(zsim::FaultAction::Drop, 'R', first + 1, 0);
    // "0" and CR; "T0123456789" and CR: frames that start as a read reply
    // and end; an escaped CR, an escaped escape and a frame-start letter.
    const QByteArray zeroCr = QByteArray::fromHex("300D");
    const QByteArray frames = QByteArray::fromHex("54303132333435363738390D");
    const QByteArray escapes = QByteArray::fromHex("541B0D1B1B0D450D");
    return {
        // The controller stops answering and the line carries noise that
        // starts a frame ('E') and never ends it.
        {"noise after a reply", {streamRule(zsim::FaultAction::Noise, 'R', first, 1), silent}, kBoundLine},
        {"a reply that never ends", {streamRule(zsim::FaultAction::Endless, 'R', first + 1, 0)}, kBoundLine},
        {"a bad sum followed by a trickle",
         {badSum, streamRule(zsim::FaultAction::Noise, 'R', first + 1, 0, QByteArray(1, '\0'))},
         kBadSumLine},
        {"a bad sum followed by '0' and CR",
         {badSum, streamRule(zsim::FaultAction::Noise, 'R', first + 1, 0, zeroCr)},
         kBadSumLine},
        {"noise of frames that start and end",
         {streamRule(zsim::FaultAction::Noise, 'R', first, 1, frames), silent},
         kBadSumLine},
        {"noise of escapes, CRs and frame starts",
         {streamRule(zsim::FaultAction::Noise, 'R', first, 1, escapes), silent},
         kBoundLine},
    };
}

class MonitorBound : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        shortenTableTimeouts();
    }
};

TEST_F(MonitorBound, MonitoringEndsWithinItsBoundsWithTheCauseRecorded)
{
    for (const StreamCase &c : streamCases(1)) {
        SCOPED_TRACE(c.name);
        m_proxy.reset();
        m_models.clear();
        startSimulator(ncvxw(zsim::Medium::Pty));
        addModels({"PC_TICK", "T2_PH"});
        ASSERT_TRUE(startMonitoring(QString()));
        ASSERT_TRUE(waitReads(2));
        KActivityLog::ResetForTest();
        // From the next poll read on.
        for (const zsim::FaultRule &rule : c.faults)
            m_sim->addFault(rule);
        zen::test::boxes().clear();
        zen::test::boxes().expect(IDNO, QStringLiteral("No response from controller; Continue monitoring?"));
        ASSERT_TRUE(waitFor(
            [this] {
                return m_proxy->getConnectionState() == KProxy::NotConnected &&
                       m_proxy->getMonitorState() == KProxy::NotMonitoring;
            },
            kEndWithinMs));
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_TRUE(log.contains(c.cause)) << log.toStdString();
        EXPECT_EQ(zen::test::boxes().boxes().size(), 1);
        m_sim->stop();
    }
}

} // namespace
