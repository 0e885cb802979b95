// A line that keeps sending bytes (noise after a reply, a reply that never
// ends, a trickle after a damaged reply) cannot hold a request past its bound:
// downloads and monitoring end with their cause recorded. A slow line that
// keeps delivering its replies is never cut.

#include "E2EFixture.h"
#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/KBSMP.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QElapsedTimer>

using namespace sessiontest;

namespace {

// Every request's bound is its 300 ms reply time-out and a few ms for its
// longest reply: twelve transmissions of a read take about 4 s.
constexpr int kFastLineBaud = 1000000;
// Far above what a download that fails within its bounds takes, far below forever.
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

class LineBound : public E2ETest, public ::testing::WithParamInterface<zsim::Medium> {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        m_timing.boundBaud = kFastLineBaud;
        shortenTableTimeouts();
    }
};

TEST_P(LineBound, ADownloadEndsWithinItsBoundsWithTheCauseRecorded)
{
    // From the reads of the download agent on (the first four read the
    // controller's type and version for the connection).
    // Past the byte collector a serial line is handled as a socket is: one case
    // there (its replies' bounds are longer, at the site's 38400 baud).
    const std::vector<StreamCase> cases = streamCases(6);
    for (size_t i = 0; i < (GetParam() == zsim::Medium::Pty ? 1 : cases.size()); ++i) {
        const StreamCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString folder = zen::test::freshFolder(QStringLiteral("bound")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        zsim::SimConfig config = simConfig(QStringLiteral("VXB"), 120, 5);
        config.medium = GetParam();
        config.faults = c.faults;
        startSimulator(config);
        KActivityLog::ResetForTest();
        zen::test::boxes().clear();
        zen::test::boxes().expect(IDNO, QStringLiteral("No response from controller; Continue downloading?"));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(download(kEndWithinMs)) << "still running after " << clock.elapsed() << " ms";
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_TRUE(log.contains(kBoundLine)) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("No response from controller; Download aborted.")));
        m_site->closeLogs();
        const auto rows = downloadRows(folder);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].status, 2);
        EXPECT_TRUE(rows[0].text.contains(QStringLiteral("No response from controller; Download aborted.")))
            << rows[0].text.toStdString();
        // The read was sent as often as its resends allow, no more.
        int reads = 0;
        quint16 failed = 0;
        for (const zsim::Exchange &e : m_sim->transcript())
            if (e.request && e.request->letter == 'R' && !e.faults.isEmpty() && !e.request->codes.empty())
                failed = e.request->codes.front();
        for (const zsim::Exchange &e : m_sim->transcript())
            reads +=
                e.request && e.request->letter == 'R' && !e.request->codes.empty() && e.request->codes.front() == failed
                    ? 1
                    : 0;
        EXPECT_EQ(reads, 12);
        m_proxy.reset();
        m_sim->stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Media, LineBound, ::testing::Values(zsim::Medium::Pty, zsim::Medium::Tcp),
                         [](const auto &info) { return info.param == zsim::Medium::Tcp ? "Tcp" : "Pty"; });

class MonitorBound : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        m_timing.boundBaud = kFastLineBaud;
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

namespace {

// A line that keeps delivering its replies is never cut, however slowly they
// come: the default bound counts the line at the slowest speed it can have.
class SlowLine : public E2ETest {
protected:
    void expectWholeDownload(zsim::SimConfig config, int timeoutMs)
    {
        startSimulator(config);
        KActivityLog::ResetForTest();
        ASSERT_TRUE(download(timeoutMs));
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_FALSE(log.contains(QStringLiteral("resendKyvaMsg"))) << log.toStdString();
        checkDownloadedEverything();
        m_site->closeLogs();
        const auto attempts = downloadRows(m_site->m_folder);
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts[0].status, 1) << attempts[0].text.toStdString();
    }
};

class SlowLineMedia : public SlowLine, public ::testing::WithParamInterface<zsim::Medium> {};

TEST_P(SlowLineMedia, AControllerAt1200BaudDownloadsADayAtOneMinuteResolution)
{
    zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
    c.medium = GetParam();
    // One day buffer of one variable at 1-minute resolution (2884 bytes, 24 s
    // on the line), beside a day of events.
    c.controller.xminInterval = 1;
    c.controller.xminDays = 1;
    c.controller.historyCodeCount = 1;
    c.controller.eventDirs = 1;
    zsim::FaultRule paced;
    paced.action = zsim::FaultAction::Pace;
    paced.value = 1200;
    paced.times = 0;
    c.faults = {paced};
    m_site->m_directSpeed = 1200;
    expectWholeDownload(c, 120000);
    int dayBuffers = 0;
    for (const zsim::Exchange &e : m_sim->transcript())
        dayBuffers += e.dumpBytes == 2884 ? 1 : 0;
    EXPECT_GT(dayBuffers, 0);
}

INSTANTIATE_TEST_SUITE_P(Media, SlowLineMedia, ::testing::Values(zsim::Medium::Pty, zsim::Medium::Tcp),
                         [](const auto &info) { return info.param == zsim::Medium::Tcp ? "Tcp" : "Pty"; });

TEST_F(SlowLine, HiLoBuffersTrickling4BytesEvery80MsDownloadWhole)
{
    zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 5);
    c.medium = zsim::Medium::Tcp;
    // Rings of one variable (and their time stamps) of about 100 and 200
    // bytes: 2 and 4 s each at 50 bytes a second.
    c.controller.historyCodeCount = 1;
    c.controller.eventDirs = 1;
    zsim::FaultRule trickle;
    trickle.action = zsim::FaultAction::Fragment;
    trickle.letter = 'H';
    trickle.value = 4;
    trickle.ms = 80;
    trickle.times = 0;
    c.faults = {trickle};
    expectWholeDownload(c, 120000);
}

} // namespace
