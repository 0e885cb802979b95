// Modem sites end to end: the program's AT dialler against the simulator's
// modem on a pseudo-terminal, with the controller behind it.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/KComDriver.h"
#include "comm/KComManager.h"
#include "comm/KPortTables.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentCnxn.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

using namespace sessiontest;

namespace {

constexpr int kPort = E2ETest::kModemPort;

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class ModemE2E : public E2ETest {
protected:
    void startModem(zsim::SimConfig config)
    {
        config.medium = zsim::Medium::Modem;
        startSimulator(config);
    }
    std::vector<DownloadRow> attemptRows()
    {
        m_site->closeLogs();
        return downloadRows(m_site->m_folder);
    }
    // The line is let go and the modem has seen it closed (a modem needs DTR
    // low for a moment to notice; the 6-second rule normally sees to that).
    bool waitForHungUp()
    {
        return waitFor(
            [this] {
                const auto opened = m_sim->modem()->eventTimes(QStringLiteral("DTR ON"));
                const auto closed = m_sim->modem()->eventTimes(QStringLiteral("DTR OFF"));
                return modemLineIdle() && closed.size() >= opened.size();
            },
            10000);
    }
    QStringList modemEvents(bool withTimes = false) const
    {
        QStringList events;
        for (const zsim::ModemEvent &e : m_sim->modem()->events())
            events << (withTimes ? QString::number(e.ms) + QLatin1Char(' ') + e.what : e.what);
        return events;
    }
    // The last attempt's summary row.
    DownloadRow lastSummary()
    {
        DownloadRow last;
        for (const DownloadRow &row : attemptRows())
            if (row.type == 0)
                last = row;
        return last;
    }
};

class ModemDownload : public ModemE2E, public ::testing::WithParamInterface<QString> {};

TEST_P(ModemDownload, DownloadsOverTheModemAndHangsUp)
{
    zsim::SimConfig config = simConfig(GetParam(), GetParam() == QLatin1String("VXB") ? 120 : 160, 11);
    startModem(config);
    ASSERT_TRUE(download());
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    checkDownloadedEverything();
    EXPECT_FALSE(events().empty());
    const DownloadRow summary = lastSummary();
    EXPECT_EQ(summary.status, 1) << summary.text.toStdString();

    ASSERT_TRUE(waitFor(modemLineIdle, 5000));
    // The modem notices the line closing a moment after the program closed it.
    const auto closedAfterHangUp = [this] {
        const QStringList events = modemEvents();
        const qsizetype hangUp = events.indexOf(QStringLiteral("HANGUP ATH"));
        return hangUp >= 0 && events.lastIndexOf(QStringLiteral("DTR OFF")) > hangUp;
    };
    EXPECT_TRUE(waitFor(closedAfterHangUp, 5000));
    const QStringList seen = modemEvents();
    // The init commands, the dial with the number as the modem dials it, the
    // call, and a hang-up in band (a pseudo-terminal has no DTR to drop).
    EXPECT_TRUE(seen.contains(QStringLiteral("ATZ"))) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("ATE0 V1 Q0 &C1 &D2 S12=10")));
    EXPECT_TRUE(seen.contains(QStringLiteral("DIAL 5551234")));
    const qsizetype connect = seen.indexOf(QStringLiteral("CONNECT"));
    const qsizetype escape = seen.indexOf(QStringLiteral("ESCAPE"));
    const qsizetype hangUp = seen.indexOf(QStringLiteral("HANGUP ATH"));
    ASSERT_GE(connect, 0);
    EXPECT_GT(escape, connect);
    EXPECT_GT(hangUp, escape);
    // The line was closed after the hang-up, and the 6-second rule now holds.
    EXPECT_GT(seen.lastIndexOf(QStringLiteral("DTR OFF")), hangUp);
    EXPECT_EQ(GetModemLineState(kPort), 2);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ModemDownload, ::testing::Values(QStringLiteral("VXB"), QStringLiteral("VEXARD")),
                         [](const auto &info) { return info.param.toStdString(); });

TEST_F(ModemE2E, CallsThatDoNotConnectEndTheAttemptWithTheModemsWord)
{
    // A first download makes the site's log database, where attempts are kept.
    startModem(simConfig(QStringLiteral("VXB"), 120, 11));
    ASSERT_TRUE(download());

    struct Case {
        const char *name;
        zsim::ModemOutcome::Kind kind;
        bool silentModem;
        QString text;
    };
    const Case cases[] = {
        {"busy", zsim::ModemOutcome::Busy, false, QStringLiteral("Connection Failed: BUSY")},
        {"no answer", zsim::ModemOutcome::NoAnswer, false, QStringLiteral("Connection Failed: NO ANSWER")},
        {"no result", zsim::ModemOutcome::Silence, false,
         QStringLiteral("Connection Failed: No result from the modem within 3 seconds")},
        {"dead modem", zsim::ModemOutcome::Connect, true, QStringLiteral("Connection Failed: No reply from the modem")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitForHungUp());
        InitPortTables(); // no redial wait between the cases
        zsim::ModemOutcome outcome;
        outcome.kind = c.kind;
        outcome.delayMs = 100;
        m_sim->modem()->setOutcome(QStringLiteral("5551234"), outcome);
        m_sim->modem()->setSilent(c.silentModem);
        zen::test::boxes().clear();
        zen::test::boxes().expect(IDOK, c.text);
        ASSERT_TRUE(download(15000));
        ASSERT_EQ(zen::test::boxes().boxes().size(), 1);
        EXPECT_EQ(zen::test::boxes().boxes().front().text, c.text);
        EXPECT_EQ(zen::test::boxes().boxes().front().caption, QStringLiteral("Modem"));
        const DownloadRow summary = lastSummary();
        EXPECT_EQ(summary.status, 2);
        EXPECT_TRUE(summary.text.contains(c.text)) << summary.text.toStdString();
        EXPECT_TRUE(m_site->m_downloadFailed || summary.status == 2);
    }
    m_sim->modem()->setSilent(false);
}

TEST_F(ModemE2E, ALongOrUnsafeNumberIsRefusedNeverCutOrSent)
{
    startModem(simConfig(QStringLiteral("VXB"), 120, 11));
    struct Case {
        QString number;
        QString box;
    };
    const QString accepted = QStringLiteral("use digits and the dial characters * # , ! @ W P T A B C D only.");
    const Case cases[] = {
        {QString(64, QLatin1Char('5')), QStringLiteral("longer than 63 characters")},
        {QStringLiteral("555;ATS0=1"),
         QStringLiteral("The phone number \"555;ATS0=1\" cannot be dialled: ") + accepted},
        // A line end would split the log line: the box shows it as '?'.
        {QStringLiteral("555\r\n1234"),
         QStringLiteral("The phone number \"555??1234\" cannot be dialled: ") + accepted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        KActivityLog::ResetForTest();
        m_site->m_phoneNumber = c.number;
        zen::test::boxes().clear();
        zen::test::boxes().expect(IDOK, c.box);
        ASSERT_TRUE(download(10000));
        EXPECT_EQ(zen::test::boxes().boxes().size(), 1);
        EXPECT_TRUE(zen::test::boxes().boxes().front().caption == QStringLiteral("Modem"));
        // A number refused is never written to the log as dialled.
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_FALSE(log.contains(QStringLiteral(" dialing 555"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QLatin1Char('\r'))) << log.toStdString();
    }
    // Nothing reached the modem.
    EXPECT_TRUE(m_sim->modem()->eventTimes(QStringLiteral("AT")).empty());
}

TEST_F(ModemE2E, ARedialTwoSecondsAfterAHangUpWaitsTheRestOfSixSeconds)
{
    // The rule counts the port tables' seconds: shortened, they pass quickly.
    constexpr int kSecondMs = 300;
    KPortTables::setSecondMsForTest(kSecondMs);
    InitPortTables();
    startModem(simConfig(QStringLiteral("VEXARD"), 160, 11));
    ASSERT_TRUE(download());
    ASSERT_TRUE(waitFor(modemLineIdle, 5000));
    const qint64 hungUp = KPortTables::lastHangUp(kPort);
    // Two whole seconds after the hang-up, by the tables' clock.
    ASSERT_TRUE(waitFor([&] { return KPortTables::nowSeconds() >= hungUp + 2; }, 5000));
    // On a slow machine it may be a second later: the wait is what is left.
    const qint64 passed = KPortTables::nowSeconds() - hungUp;
    ASSERT_LT(passed, 6);

    const size_t dialsBefore = m_sim->modem()->eventTimes(QStringLiteral("DIAL")).size();
    QElapsedTimer clock;
    clock.start();
    m_proxy->startDownload();
    ASSERT_TRUE(
        waitFor([&] { return m_sim->modem()->eventTimes(QStringLiteral("DIAL")).size() > dialsBefore; }, 15000));
    const qint64 waited = clock.elapsed();
    EXPECT_GE(waited, (6 - passed) * kSecondMs - kSecondMs / 10);
    EXPECT_TRUE(m_site->m_console->m_lines.contains(QStringLiteral("status: Modem resetting")));
    ASSERT_TRUE(waitForEnd(60000));
    EXPECT_EQ(lastSummary().status, 1);
}

TEST_F(ModemE2E, AUserAbortWhileDiallingReturnsTheLineToIdle)
{
    zsim::SimConfig config = simConfig(QStringLiteral("VXB"), 120, 11);
    zsim::ModemOutcome slow;
    slow.delayMs = 60000;
    config.modem.numbers[QStringLiteral("5551234")] = slow;
    startModem(config);
    m_proxy = std::make_unique<KProxy>(m_site.get());
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor([&] { return !m_sim->modem()->eventTimes(QStringLiteral("DIAL")).empty(); }, 10000));
    EXPECT_EQ(KPortTables::modemState(kPort), KPortTables::ModemDialling);

    // A download still dialling is asked about as one that runs.
    zen::test::boxes().expect(IDYES, QStringLiteral("Abort download?"));
    EXPECT_TRUE(m_proxy->closeSession());
    ASSERT_TRUE(waitForEnd(5000));
    EXPECT_TRUE(waitFor(modemLineIdle, 2000));
    // The modem saw the dial end: the line was closed under it.
    EXPECT_TRUE(waitFor([&] { return modemEvents().contains(QStringLiteral("DTR OFF")); }, 2000));
    EXPECT_FALSE(modemEvents().contains(QStringLiteral("CONNECT")));
    EXPECT_FALSE(m_proxy->getEngine()->holdsModemLine());

    // Asked again at once, the dial first waits out the redial rule; an abort
    // in that wait stops it and leaves the line free.
    ASSERT_TRUE(m_proxy->startDownload());
    EXPECT_TRUE(m_site->m_console->m_lines.contains(QStringLiteral("status: Modem resetting")));
    EXPECT_TRUE(m_proxy->getEngine()->driver()->isLinkWaitRunning());
    zen::test::boxes().expect(IDYES, QStringLiteral("Abort download?"));
    EXPECT_TRUE(m_proxy->closeSession());
    ASSERT_TRUE(waitForEnd(5000));
    EXPECT_FALSE(m_proxy->getEngine()->driver()->isLinkWaitRunning());
    EXPECT_EQ(KPortTables::modemState(kPort), KPortTables::ModemIdle);
    EXPECT_EQ(m_proxy->getConnectionAgent()->modemAgent().GetStep(), KModemAgent::M_Idle);
    spin(300);
    EXPECT_EQ(m_sim->modem()->eventTimes(QStringLiteral("DIAL")).size(), 1u);
}

TEST_F(ModemE2E, ASecondSiteOnTheSameLineIsToldItIsBusy)
{
    startModem(simConfig(QStringLiteral("VXB"), 120, 11));
    FakeSite other(m_folder + QStringLiteral("/site0001"));
    QDir().mkpath(other.m_folder);
    other.m_name = QStringLiteral("South Pool");
    connectSiteTo(zsim::Medium::Modem, other);
    KProxy second(&other);

    bool tried = false;
    // Once the first site's call is up, the second site asks for the line.
    QObject::connect(m_sim.get(), &zsim::Simulator::requestHandled, m_sim.get(), [&](int number) {
        if (number != 3 || tried)
            return;
        tried = true;
        EXPECT_EQ(GetModemLineState(kPort), 2);
        zen::test::boxes().expect(IDOK, QStringLiteral("The modem line is busy"));
        second.startDownload();
    });
    ASSERT_TRUE(download());
    ASSERT_TRUE(tried);
    ASSERT_EQ(zen::test::boxes().boxes().size(), 1);
    EXPECT_EQ(zen::test::boxes().boxes().front().caption, QStringLiteral("Modem"));
    EXPECT_EQ(second.getConnectionState(), KProxy::NotConnected);
    // The first site's download ran on undisturbed.
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    checkDownloadedEverything();
    EXPECT_EQ(lastSummary().status, 1);
    EXPECT_EQ(m_sim->modem()->eventTimes(QStringLiteral("DIAL")).size(), 1u);
}

TEST_F(ModemE2E, CarrierLostMidDownloadEndsTheLinkAtOnce)
{
    startModem(simConfig(QStringLiteral("VXB"), 120, 11));
    ASSERT_TRUE(download()); // the site's log database exists from here on
    ASSERT_TRUE(waitForHungUp());
    InitPortTables();

    const size_t requestsBefore = m_sim->transcript().size();
    QElapsedTimer sinceDrop;
    // The far end hangs up during the first buffer dump.
    QObject::connect(m_sim.get(), &zsim::Simulator::requestHandled, m_sim.get(), [&](int) {
        const auto &transcript = m_sim->transcript();
        if (transcript.size() > requestsBefore && transcript.back().request &&
            transcript.back().request->letter == 'H' && !sinceDrop.isValid()) {
            sinceDrop.start();
            m_sim->modem()->dropCarrier();
        }
    });
    zen::test::boxes().expect(IDOK, QStringLiteral("The modem connection was lost (NO CARRIER)."));
    ASSERT_TRUE(download(30000));
    ASSERT_TRUE(sinceDrop.isValid()) << modemEvents(true).join(QLatin1Char('|')).toStdString();
    // Well before a single request's resends would have run out.
    EXPECT_LT(sinceDrop.elapsed(), 5000);
    ASSERT_EQ(zen::test::boxes().boxes().size(), 1) << m_site->m_console->m_lines.join(QLatin1Char('\n')).toStdString()
                                                    << modemEvents(true).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(zen::test::boxes().boxes().front().caption, QStringLiteral("Modem"));
    const DownloadRow summary = lastSummary();
    EXPECT_EQ(summary.status, 2);
    // The line's own cause, and no abort of the user's beside it.
    EXPECT_TRUE(summary.text.contains(QStringLiteral("The modem connection was lost (NO CARRIER); Download aborted.")))
        << summary.text.toStdString();
    for (const DownloadRow &row : attemptRows()) {
        if (row.date == summary.date) {
            EXPECT_FALSE(row.text.contains(QStringLiteral("User interrupted")) ||
                         row.text.contains(QStringLiteral("cancelled before it started")))
                << row.text.toStdString();
        }
    }
    EXPECT_TRUE(waitFor(modemLineIdle, 5000));
}

// A call whose far end hangs up right after its last reply: the reply comes
// in the same read as the modem's NO CARRIER, and is still taken.
TEST_F(ModemE2E, TheLastReplyThatCameWithNoCarrierIsTaken)
{
    const zsim::SimConfig config = simConfig(QStringLiteral("VXB"), 120, 11);
    // Where the last buffer is asked for, in an undisturbed download.
    startModem(config);
    ASSERT_TRUE(download());
    checkDownloadedEverything();
    int lastDump = 0;
    for (const zsim::Exchange &e : m_sim->transcript())
        if (e.request && e.request->letter == 'H')
            lastDump = e.number;
    ASSERT_GT(lastDump, 0);
    ASSERT_TRUE(waitFor(modemLineIdle, 10000));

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
