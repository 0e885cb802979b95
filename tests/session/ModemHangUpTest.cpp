// A modem call whose far end hangs up right after its last reply: the reply
// comes in the same read as the modem's NO CARRIER, and is still taken.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/KModemLines.h"
#include "comm/KPortTables.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/serial/ModemList.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

using namespace sessiontest;

namespace {

constexpr int kChannel = 5;
constexpr int kPort = kChannel + 64;
// A short escape guard time, so that each hang-up takes well under a second.
const QString kInit = QStringLiteral("ATZ|ATE0 V1 Q0 &C1 &D2 S12=10");

bool lineIsIdle()
{
    const zen::AtDialler *line = KModemLines::line(kPort);
    return line && line->isFree() && !line->owner() && KPortTables::modemState(kPort) == KPortTables::ModemIdle;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class ModemHangUp : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        KCommTiming timing;
        timing.disconnectPauseMs = 200;
        timing.dialTimeLimitMs = 3000;
        timing.modemCommandTimeoutMs = 1000;
        timing.dialPollMs = 250;
        KProxy::setTimingForTest(timing);
        InitPortTables();
    }
    void TearDown() override
    {
        if (m_proxy)
            m_proxy->closeSession();
        m_proxy.reset();
        EXPECT_TRUE(waitFor(lineIsIdle, 10000)) << "the modem line was not let go";
        zen::ModemList::removeModem(kChannel);
        E2ETest::TearDown();
    }
    static zsim::SimConfig modemConfig()
    {
        zsim::SimConfig config = simConfig(QStringLiteral("VXB"), 120, 11);
        config.medium = zsim::Medium::Modem;
        return config;
    }
    void startModem(const zsim::SimConfig &config)
    {
        startSimulator(config);
        zen::ModemList::setModem({kChannel, QStringLiteral("Test Modem"), m_sim->ptyPath(), kInit});
        m_site->m_connectionType = KSessionSite::Modem;
        m_site->m_port = kChannel;
        m_site->m_modemName = QStringLiteral("Test Modem");
        m_site->m_phoneNumber = QStringLiteral("555-1234");
    }
};

TEST_F(ModemHangUp, TheLastReplyThatCameWithNoCarrierIsTaken)
{
    const zsim::SimConfig config = modemConfig();
    // Where the last buffer is asked for, in an undisturbed download.
    startModem(config);
    ASSERT_TRUE(download());
    checkDownloadedEverything();
    int lastDump = 0;
    for (const zsim::Exchange &e : m_sim->transcript())
        if (e.request && e.request->letter == 'H')
            lastDump = e.number;
    ASSERT_GT(lastDump, 0);
    ASSERT_TRUE(waitFor(lineIsIdle, 10000));

    // Again from the start, the controller hanging up right after the last
    // buffer: the buffer and the modem's NO CARRIER reach the program together.
    m_proxy.reset();
    m_site = std::make_unique<FakeSite>(zen::test::freshFolder(QStringLiteral("hangup")) + QStringLiteral("/site0000"));
    QDir().mkpath(m_site->m_folder);
    zsim::SimConfig hangingUp = config;
    zsim::FaultRule hangUp;
    hangUp.action = zsim::FaultAction::Close;
    hangUp.request = lastDump;
    hangUp.value = 100000;
    hangingUp.faults.push_back(hangUp);
    InitPortTables();
    startModem(hangingUp);
    KActivityLog::ResetForTest();
    zen::test::boxes().clear();
    ASSERT_TRUE(download());
    // Every buffer is stored and the attempt is a success; the call ended
    // while the session was closing, which is no lost line to tell of.
    EXPECT_TRUE(zen::test::boxes().boxes().isEmpty()) << zen::test::boxes().boxes().front().text.toStdString();
    m_site->closeLogs();
    const auto rows = downloadRows(m_site->m_folder);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 1) << rows[0].text.toStdString();
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("Modem carrier lost")));
    checkDownloadedEverything();
}

} // namespace
