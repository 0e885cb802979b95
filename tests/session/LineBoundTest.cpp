// Monitoring on a line that keeps sending bytes (noise after a reply, a reply
// that never ends, a trickle after a damaged reply) ends within its bounds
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
const QString kBoundLine = QStringLiteral("No complete reply");

zsim::FaultRule streamRule(zsim::FaultAction action, char letter, int at, int times)
{
    zsim::FaultRule r = faultRule(action, letter, at, times);
    r.ms = 20; // well inside the receive tick and the reply time-out
    return r;
}

struct StreamCase {
    const char *name;
    std::vector<zsim::FaultRule> faults;
};

// Noise after the `first` read matching from then on, the other faults from the read after it.
std::vector<StreamCase> streamCases(int first)
{
    zsim::FaultRule badSum = faultRule(zsim::FaultAction::BadSum, 'R', first + 1, 0);
    zsim::FaultRule trickle = streamRule(zsim::FaultAction::Noise, 'R', first + 1, 0);
    trickle.bytes = QByteArray(1, '\0');
    return {
        // The controller stops answering and the line carries noise that
        // starts a frame ('E') and never ends it.
        {"noise after a reply",
         {streamRule(zsim::FaultAction::Noise, 'R', first, 1), faultRule(zsim::FaultAction::Drop, 'R', first + 1, 0)}},
        {"a reply that never ends", {streamRule(zsim::FaultAction::Endless, 'R', first + 1, 0)}},
        {"a bad sum followed by a trickle", {badSum, trickle}},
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
        EXPECT_TRUE(log.contains(kBoundLine)) << log.toStdString();
        EXPECT_EQ(zen::test::boxes().boxes().size(), 1);
        m_sim->stop();
    }
}

} // namespace
