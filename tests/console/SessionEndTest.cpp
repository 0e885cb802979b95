// How a session ends, with its console window, against the controller
// simulator: a close, a stop or an abort asks before it changes anything, and
// a download attempt ends once, with its own cause, whatever ends it.

#include "MonitorFixture.h"

#include "ConsoleSite.h"
#include "TestEnv.h"
#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KMenuTreeReport.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentDL.h"
#include "common/KActivityLog.h"
#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "platform/db/Database.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>

using namespace sessiontest;
using consoletest::ConsoleSite;

namespace {

constexpr const char *kAbortDownload = "You are currently downloading data. Abort download?";
constexpr const char *kAbortSession = "You are currently monitoring. Abort session?";
constexpr const char *kDropped = "Download cancelled before it started; Download aborted.";
constexpr const char *kUserAbort = "User interrupted; Download aborted.";

class SessionEnd : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        KMibMenuTree::InstallMenuTreeServices();
        useNewSite(m_site->m_folder);
    }
    void TearDown() override
    {
        zen::db::Database::setWriteFailureForTest({});
        MonitorTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KMenuTreeLoader::install(nullptr);
        KMenuTreeReport::install(nullptr);
    }

    // A site of its own in `folder`, with the real console window; the
    // session and the models of the last one go first.
    void useNewSite(const QString &folder)
    {
        m_proxy.reset();
        m_models.clear();
        QDir().mkpath(folder);
        auto site = std::make_unique<ConsoleSite>(folder);
        m_consoleSite = site.get();
        m_site = std::move(site);
        if (m_sim)
            connectSiteTo(m_config.medium);
    }
    KOCFrame *frame() const { return m_consoleSite->m_link ? m_consoleSite->m_link->Frame() : nullptr; }
    // The console's "Quit Operation", clicked.
    void quitOperation()
    {
        auto *quit = frame() ? frame()->findChild<QPushButton *>(QStringLiteral("1026")) : nullptr;
        ASSERT_NE(quit, nullptr);
        ASSERT_TRUE(quit->isEnabled());
        quit->click();
    }
    // The console's close box.
    void closeConsole()
    {
        ASSERT_NE(frame(), nullptr);
        frame()->close();
    }
    bool atRest()
    {
        return waitFor([this] {
            return m_proxy->getConnectionState() == KProxy::NotConnected && m_proxy->isIdle() &&
                   m_proxy->getAttempt().GetState() == KDownloadAttempt::Idle;
        });
    }
    // Monitoring again after a download: polled on the line it had.
    void stillMonitoredOn(int line)
    {
        ASSERT_TRUE(waitFor([this] {
            return m_proxy->getDownloadState() == KProxy::NoDownload &&
                   m_proxy->getMonitorState() == KProxy::Monitoring &&
                   m_proxy->getAttempt().GetState() == KDownloadAttempt::Idle;
        }));
        EXPECT_TRUE(waitReads(2)) << "polling did not resume";
        EXPECT_EQ(m_proxy->getConnectionState(), KProxy::Connected);
        EXPECT_EQ(m_sim->connectionCount(), line) << "the line was dropped and opened again";
        EXPECT_EQ(m_sim->openConnections(), 1);
    }
    int step() const { return m_proxy->getDownloadAgent() ? m_proxy->getDownloadAgent()->GetStep() : 0; }

    ConsoleSite *m_consoleSite = nullptr;
};

// A download started while the site is monitored runs; closing the site's
// session (as Close Site Database, Exit and Delete do) is turned down at
// "Abort download?": the site stays monitored, and after the download it is
// polled again on the same line.
TEST_F(SessionEnd, ARefusedCloseKeepsTheMonitoringAndItsLine)
{
    startSimulator(ncvxw());
    ASSERT_TRUE(download()); // the site's log database exists
    addModels({"PC_TICK"});
    ASSERT_TRUE(startMonitoring(QString()));
    const int line = m_sim->connectionCount();
    const int endsBefore = ends();
    m_sim->addFault(lateReplies(40));
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));

    // Answered while the download still runs, however slowly boxes are read.
    zen::test::boxes().expectAfter(0, IDNO, QString::fromLatin1(kAbortDownload));
    EXPECT_FALSE(m_proxy->closeSession());
    EXPECT_EQ(m_proxy->getMonitorState(), KProxy::MonitorDownload);
    EXPECT_EQ(m_proxy->getDownloadState(), KProxy::Downloading);
    ASSERT_NE(frame(), nullptr);
    EXPECT_NE(frame()->MenuTreePage(), nullptr) << "the console's monitoring page went";

    m_sim->clearFaults();
    stillMonitoredOn(line);
    ASSERT_EQ(ends(), endsBefore + 1);
    EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running)) << m_site->m_lastTexts.back().toStdString();
    ASSERT_TRUE(stopMonitoring());
}

// The console is closed while a download waits for the poll to pause, and
// "Abort session?" is answered No: the download comes, then polling resumes.
TEST_F(SessionEnd, ARefusedAbortLetsTheDownloadWaitingForThePollCome)
{
    startSimulator(ncvxw());
    ASSERT_TRUE(download());
    addModels({"PC_TICK"});
    ASSERT_TRUE(startMonitoring(QString()));
    const int line = m_sim->connectionCount();
    const int endsBefore = ends();
    m_sim->addFault(lateReplies(150));
    ASSERT_TRUE(waitReads(1));
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_EQ(m_proxy->getDownloadState(), KProxy::DownloadRequested);
    ASSERT_EQ(m_proxy->getMonitorState(), KProxy::Monitoring);

    // Answered while the download still waits, however slowly boxes are read.
    zen::test::boxes().expectAfter(0, IDNO, QString::fromLatin1(kAbortSession));
    closeConsole();
    EXPECT_NE(m_proxy->getDownloadState(), KProxy::NoDownload) << "the download was dropped after a No";
    EXPECT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::MonitorDownload; }))
        << "the controller was never asked for its buffers";
    m_sim->clearFaults();
    stillMonitoredOn(line);
    ASSERT_EQ(ends(), endsBefore + 1);
    EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running)) << m_site->m_lastTexts.back().toStdString();
    ASSERT_TRUE(stopMonitoring());
}

// "Quit Operation" while a requested download still connects, its abort
// agreed: its attempt ends there, as dropped before it started, and not again
// with the line.
TEST_F(SessionEnd, AStoppedRequestEndsItsAttemptAtOnceWithItsOwnCause)
{
    startSimulator(ncvxw());
    ASSERT_TRUE(download());
    const int endsBefore = ends();
    const size_t rowsBefore = summaries().size();
    m_sim->addFault(lateReplies(100));
    const size_t start = m_sim->transcript().size();
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor([&] { return m_sim->transcript().size() > start; }));
    ASSERT_EQ(m_proxy->getConnectionState(), KProxy::Connecting);

    zen::test::boxes().expect(IDYES, QString::fromLatin1(kAbortDownload));
    quitOperation();
    EXPECT_EQ(m_proxy->getDownloadState(), KProxy::NoDownload);
    ASSERT_EQ(ends(), endsBefore + 1) << "the attempt was left open";
    EXPECT_EQ(m_site->m_lastTexts.back(), QString::fromLatin1(kDropped));
    ASSERT_TRUE(atRest());
    EXPECT_EQ(ends(), endsBefore + 1);
    const auto rows = summaries();
    ASSERT_EQ(rows.size(), rowsBefore + 1);
    EXPECT_EQ(rows.back().status, 2);
    EXPECT_TRUE(rows.back().text.contains(QString::fromLatin1(kDropped))) << rows.back().text.toStdString();
}

// A history write fails, and the line goes down while its box is read: the
// download ended with the line, and the failed write does not end it again.
TEST_F(SessionEnd, AFailedHistoryWriteUnderWhichTheLineDropsEndsTheDownloadOnce)
{
    // Both kinds of history: x-minute and high/low.
    struct Controller {
        const char *type;
        int version;
        const char *table; // the first history write, made to fail
    };
    const Controller controllers[] = {{"VEXARD", 160, "configuration"}, {"VXB", 120, "lores"}};
    int n = 0;
    for (const auto &[type, version, table] : controllers) {
        SCOPED_TRACE(type);
        useNewSite(m_folder + QStringLiteral("/fail%1").arg(++n));
        startSimulator(simConfig(QString::fromLatin1(type), version, 5));
        KActivityLog::ResetForTest();
        int writes = 0;
        zen::db::Database::setWriteFailureForTest(
            [&](const QString &name) { return name.startsWith(QLatin1String(table)) && ++writes == 1; });
        zen::test::boxes().expectAfter(0, IDOK, QStringLiteral("A problem was encountered storing history data."), [&] {
            m_sim->stop();
            EXPECT_TRUE(waitFor([&] { return m_proxy->getConnectionState() == KProxy::NotConnected; }));
        });
        zen::test::boxes().setFailureHandler({});
        m_proxy = std::make_unique<KProxy>(m_site.get());
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(atRest());
        zen::db::Database::setWriteFailureForTest({});
        EXPECT_EQ(writes, 1);
        ASSERT_EQ(ends(), 1);
        EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::RunningWithErrors));
        EXPECT_FALSE(m_site->m_lastTexts.back().contains(QStringLiteral("History could not be stored")))
            << m_site->m_lastTexts.back().toStdString();
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_FALSE(log.contains(QStringLiteral("History could not be stored"))) << "the download was ended twice";
        EXPECT_EQ(summaries().size(), 1u);
    }
}

// A second "Quit Operation" ends the session at once, even when the first
// was turned down: the user's way out of a session that will not end.
TEST_F(SessionEnd, ASecondQuitOperationEndsTheSessionWithoutAsking)
{
    startSimulator(ncvxw());
    ASSERT_TRUE(download());
    addModels({"PC_TICK"});
    ASSERT_TRUE(startMonitoring(QString()));
    auto &boxes = zen::test::boxes();
    boxes.clear();
    boxes.expect(IDNO, QString::fromLatin1(kAbortSession));
    quitOperation();
    EXPECT_EQ(m_proxy->getMonitorState(), KProxy::Monitoring) << "the No did not keep the monitoring";
    ASSERT_TRUE(waitReads(1));
    // Any question now would be unexpected.
    quitOperation();
    EXPECT_TRUE(atRest()) << "the second click did not end the session";
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(m_proxy->getMonitorState(), KProxy::NotMonitoring);

    // The same when the controller has fallen silent: the poll read in
    // flight is not waited out, the link is dropped at the click.
    ASSERT_TRUE(waitFor([&] { return m_sim->openConnections() == 0; }));
    ASSERT_TRUE(startMonitoring(QString()));
    const size_t sent = m_sim->transcript().size();
    m_sim->addFault(unanswered());
    ASSERT_TRUE(waitFor([&] { return m_sim->transcript().size() > sent; }));
    boxes.clear();
    boxes.expect(IDNO, QString::fromLatin1(kAbortSession));
    quitOperation();
    EXPECT_EQ(m_proxy->getMonitorState(), KProxy::Monitoring) << "the No did not keep the monitoring";
    quitOperation();
    EXPECT_EQ(m_proxy->getConnectionState(), KProxy::NotConnected) << "the second click waited for the silent line";
    EXPECT_TRUE(atRest());
    EXPECT_EQ(boxes.boxes().size(), 1);
    EXPECT_FALSE(frame() && frame()->isVisible()) << "the console still shows the monitoring";
}

// A Yes speaks only for what it was given about. A Yes given while a
// download still connects speaks for it once it runs: the close asks nothing
// more. A close agreed to with nothing running (nothing to ask) does not abort
// a download clicked before it acts: that one is asked about. A download that
// ends and is replaced under "Abort download?" is not aborted by the Yes to
// it: the new one is asked about, and a No lets it run to its end.
TEST_F(SessionEnd, AYesSpeaksOnlyForTheRunItWasGivenAbout)
{
    startSimulator(ncvxw());
    ASSERT_TRUE(download());
    auto &boxes = zen::test::boxes();

    // Agreed while connecting; the download starts before the close acts.
    m_sim->addFault(lateReplies(20));
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_EQ(m_proxy->getConnectionState(), KProxy::Connecting);
    boxes.clear();
    boxes.expect(IDYES, QString::fromLatin1(kAbortDownload));
    EXPECT_TRUE(m_proxy->askToClose());
    ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
    EXPECT_TRUE(m_proxy->closeSession());
    EXPECT_EQ(boxes.boxes().size(), 1);
    m_sim->clearFaults();
    ASSERT_TRUE(atRest());
    EXPECT_TRUE(m_site->m_lastTexts.back().contains(QString::fromLatin1(kUserAbort)))
        << m_site->m_lastTexts.back().toStdString();

    // Agreed with nothing running; a download is clicked before the close acts.
    boxes.clear();
    EXPECT_TRUE(m_proxy->askToClose());
    EXPECT_TRUE(boxes.boxes().isEmpty());
    m_sim->addFault(lateReplies(20));
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
    boxes.expectAfter(0, IDNO, QString::fromLatin1(kAbortDownload));
    EXPECT_FALSE(m_proxy->closeSession());
    EXPECT_EQ(m_proxy->getDownloadState(), KProxy::Downloading);
    m_sim->clearFaults();
    ASSERT_TRUE(atRest());
    EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running)) << m_site->m_lastTexts.back().toStdString();

    // Asked about one download; under the question it ends and another starts.
    const int endsBefore = ends();
    m_sim->addFault(lateReplies(20));
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
    boxes.clear();
    boxes.expectAfter(0, IDYES, QString::fromLatin1(kAbortDownload), [&] {
        m_sim->clearFaults();
        ASSERT_TRUE(
            waitFor([&] { return ends() == endsBefore + 1 && m_proxy->getConnectionState() == KProxy::NotConnected; }));
        m_sim->addFault(lateReplies(20));
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
    });
    boxes.expectAfter(0, IDNO, QString::fromLatin1(kAbortDownload));
    EXPECT_FALSE(m_proxy->closeSession());
    EXPECT_EQ(m_proxy->getDownloadState(), KProxy::Downloading) << "the Yes aborted the download that replaced it";
    m_sim->clearFaults();
    ASSERT_TRUE(atRest());
    ASSERT_EQ(ends(), endsBefore + 2);
    EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running)) << m_site->m_lastTexts.back().toStdString();
}

// "Abort session?" speaks for the monitoring: a download that runs and ends
// under it (the poll paused, then resumed) is part of that monitoring, and
// the answer still holds; nothing is asked twice.
TEST_F(SessionEnd, AnAbortSessionAnswerOutlivesADownloadUnderIt)
{
    startSimulator(ncvxw());
    ASSERT_TRUE(download());
    addModels({"PC_TICK"});
    ASSERT_TRUE(startMonitoring(QString()));
    const int line = m_sim->connectionCount();
    const int endsBefore = ends();
    auto &boxes = zen::test::boxes();
    boxes.clear();
    boxes.expectAfter(0, IDNO, QString::fromLatin1(kAbortSession), [&] {
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(waitFor([&] { return ends() == endsBefore + 1 && m_proxy->getMonitorState() == KProxy::Monitoring; }));
    });
    quitOperation();
    EXPECT_EQ(boxes.boxes().size(), 1) << "asked again";
    EXPECT_EQ(m_proxy->getMonitorState(), KProxy::Monitoring);
    stillMonitoredOn(line);
    ASSERT_TRUE(stopMonitoring());
}

// The line drops while a download agent's box is up (the status report
// cannot be written): the run ended there, and the agent goes no further.
// It does not take up its next step, send on the closed link, or ask about
// the download that has ended; the attempt has one summary with the line's cause.
TEST_F(SessionEnd, ARunEndedUnderItsAgentsBoxGoesNoFurther)
{
    struct Controller {
        const char *type;
        int version;
    };
    const Controller controllers[] = {{"VEXARD", 160}, {"VXB", 120}};
    int n = 0;
    for (const auto &[type, version] : controllers) {
        SCOPED_TRACE(type);
        useNewSite(m_folder + QStringLiteral("/agentbox%1").arg(++n));
        startSimulator(simConfig(QString::fromLatin1(type), version, 5));
        // The status report's folder cannot be made: a file has its name.
        QFile blocker(QDir(m_site->m_folder).filePath(QStringLiteral("StatusReports")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto &boxes = zen::test::boxes();
        boxes.clear();
        boxes.expectAfter(0, IDOK, QStringLiteral("Cannot create directory"), [&] {
            m_sim->stop();
            EXPECT_TRUE(waitFor([&] { return m_proxy->getConnectionState() == KProxy::NotConnected; }));
        });
        boxes.setFailureHandler({});
        m_proxy = std::make_unique<KProxy>(m_site.get());
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(atRest());
        EXPECT_EQ(step(), 0) << "the agent took up its next step after the run ended";
        for (const auto &box : boxes.boxes())
            EXPECT_FALSE(box.text.contains(QStringLiteral("Continue downloading?"))) << box.text.toStdString();
        ASSERT_EQ(ends(), 1);
        EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::RunningWithErrors));
        const auto rows = summaries();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows.back().text.contains(QString::fromLatin1(kUserAbort))) << rows.back().text.toStdString();
    }
}

enum class Stage { Connecting, PollWait, Events, History };

// A stage of a download on one kind of link, with or without monitoring,
// ended by the user's commands or by the faults.
struct StageCase {
    zsim::Medium medium;
    bool monitored;
    Stage stage;
    bool faults;
};

// A monitored session is connected before a download is asked for; without
// monitoring no poll is waited for.
std::vector<StageCase> stageCases()
{
    std::vector<StageCase> cases;
    for (const zsim::Medium medium : {zsim::Medium::Tcp, zsim::Medium::Modem, zsim::Medium::Relay})
        for (const bool monitored : {false, true})
            for (const Stage stage : {Stage::Connecting, Stage::PollWait, Stage::Events, Stage::History})
                if (monitored ? stage != Stage::Connecting : stage != Stage::PollWait)
                    for (const bool faults : {false, true})
                        cases.push_back({medium, monitored, stage, faults});
    return cases;
}

// The same on every kind of link the program speaks to a controller over,
// one stage at a time.
class SessionEndOn : public SessionEnd, public ::testing::WithParamInterface<StageCase> {};

// Every way a session can end, at every stage of a download, with and
// without monitoring. After each: the attempt ended once, with one Downloads
// summary row that names its own cause; the session at rest lets go of the
// log database (its attempt finished, nothing busy) and of a modem line;
// after a No, or a download alone aborted from the console, the monitoring
// goes on, polled on the line it had.
TEST_P(SessionEndOn, EveryWayASessionEndsAtEveryStage)
{
    const zsim::Medium medium = GetParam().medium;
    const bool monitored = GetParam().monitored;
    const Stage stage = GetParam().stage;
    enum class Way { Stop, CloseConsole, Close, LineLost, WriteFails, TimeOut };
    struct Row {
        Way way;
        const char *what;
        bool asks; // the user's command, answered Yes and No
    };
    const Row ways[] = {
        {Way::Stop, "Quit Operation", true},
        {Way::CloseConsole, "closing the console", true},
        // What Close Site Database, Exit and Delete ask of the site's session.
        {Way::Close, "the site's close", true},
        {Way::LineLost, "the line lost", false},
        {Way::WriteFails, "a write that fails", false},
        {Way::TimeOut, "a reply time-out", false},
    };
    const char *const stageText = stage == Stage::Connecting ? "connecting"
                                  : stage == Stage::PollWait ? "waiting for the poll to pause"
                                  : stage == Stage::Events   ? "downloading events"
                                                             : "downloading history";
    shortenTableTimeouts();
    shortenRedialWait();
    // The boxes a fault brings (the line's error, a store's failure, "No
    // response from controller; Continue …?") take their default button: No
    // to going on.
    zen::test::boxes().setFailureHandler({});
    int n = 0;
    for (const Row &row : ways) {
        // The user's commands and the faults are tests of their own.
        if (row.asks == GetParam().faults)
            continue;
        // Nothing is written while connecting or waiting for the poll.
        if (row.way == Way::WriteFails && (stage == Stage::Connecting || stage == Stage::PollWait))
            continue;
        for (const int answer : {IDYES, IDNO}) {
            // The faults ask nothing the test answers.
            if (answer == IDNO && !row.asks)
                continue;
            const char *question = stage == Stage::PollWait ? kAbortSession : kAbortDownload;
            SCOPED_TRACE(QStringLiteral("%1, %2, %3, %4")
                             .arg(QLatin1String(row.what), QLatin1String(stageText),
                                  monitored ? QStringLiteral("monitored") : QStringLiteral("not monitored"),
                                  !row.asks         ? QStringLiteral("nothing asked")
                                  : answer == IDYES ? QStringLiteral("Yes")
                                                    : QStringLiteral("No"))
                             .toStdString());
            // A site of its own, its log database made by a first download.
            useNewSite(m_folder + QStringLiteral("/sweep%1").arg(++n));
            KActivityLog::ResetForTest();
            zsim::SimConfig config = simConfig(QStringLiteral("VEXARD"), 160, 5);
            config.medium = medium;
            config.modem.otherNumbers.delayMs = 50; // the call is answered at once
            startSimulator(config);
            if (stage == Stage::Connecting || stage == Stage::PollWait) {
                ASSERT_TRUE(download());
            }
            if (monitored) {
                addModels({"PC_TICK"});
                ASSERT_TRUE(startMonitoring(QString()));
            } else if (!m_proxy) {
                m_proxy = std::make_unique<KProxy>(m_site.get());
            }
            const int line = m_sim->connectionCount();
            const int endsBefore = ends();
            const size_t rowsBefore = summaries().size();
            auto &boxes = zen::test::boxes();
            boxes.clear();

            // To the stage.
            m_sim->addFault(lateReplies(stage == Stage::PollWait ? 150 : 15));
            if (stage == Stage::PollWait) {
                ASSERT_TRUE(waitReads(1));
            }
            const size_t start = m_sim->transcript().size();
            ASSERT_TRUE(m_proxy->startDownload());
            switch (stage) {
            case Stage::Connecting:
                ASSERT_TRUE(waitFor([&] { return m_sim->transcript().size() > start; }));
                ASSERT_EQ(m_proxy->getConnectionState(), KProxy::Connecting);
                break;
            case Stage::PollWait:
                ASSERT_EQ(m_proxy->getDownloadState(), KProxy::DownloadRequested);
                break;
            case Stage::Events:
            case Stage::History: {
                // The controller holds its answer to the first request of the
                // stage: the download stays there however late the test looks
                // (on a busy machine a whole stage can pass between two looks),
                // and goes on once the end is under way.
                const int first = stage == Stage::Events ? 6 : 9;
                const auto atStage = [&] { return step() >= first && step() <= first + 1; };
                m_sim->setReplyGate([&](const zsim::Exchange &) { return atStage(); });
                ASSERT_TRUE(waitFor([&] { return m_sim->holdsReplies(); }));
                m_sim->setReplyGate({});
                ASSERT_TRUE(atStage()) << "at step " << step();
                m_sim->releaseQueued();
                break;
            }
            }

            // The end.
            // A download still connecting is asked about as one that runs.
            const bool asked = row.asks;
            // Answered at once, however slowly other boxes are read:
            // the stage asked about must still hold at the answer.
            if (asked)
                boxes.expectAfter(0, answer, QString::fromLatin1(question));
            int writes = 0;
            switch (row.way) {
            case Way::Stop:
                quitOperation();
                break;
            case Way::CloseConsole:
                closeConsole();
                break;
            case Way::Close:
                EXPECT_EQ(m_proxy->closeSession(), answer == IDYES || !asked);
                break;
            case Way::LineLost: {
                zsim::FaultRule cut;
                cut.action = zsim::FaultAction::Close;
                m_sim->addFault(cut);
                break;
            }
            case Way::WriteFails: {
                const QString table =
                    stage == Stage::Events ? QStringLiteral("events") : QStringLiteral("xmin");
                zen::db::Database::setWriteFailureForTest(
                    [&writes, table](const QString &name) { return name.startsWith(table) && ++writes == 1; });
                break;
            }
            case Way::TimeOut:
                m_sim->clearFaults();
                m_sim->addFault(unanswered());
                break;
            }
            if (asked) {
                bool shown = false;
                for (const auto &box : boxes.boxes())
                    shown = shown || box.text == QLatin1String(question);
                EXPECT_TRUE(shown) << "not asked";
            }

            // What the user left running goes on; the rest comes to rest.
            const bool refused = asked && answer == IDNO;
            // A download alone aborted from the console goes back to the monitoring.
            const bool keepsMonitoring =
                monitored && (refused || row.way == Way::WriteFails ||
                              (asked && row.way != Way::Close && stage != Stage::PollWait));
            if (row.way != Way::LineLost && row.way != Way::TimeOut && row.way != Way::WriteFails)
                m_sim->clearFaults();
            if (keepsMonitoring) {
                stillMonitoredOn(line);
            } else {
                EXPECT_TRUE(atRest()) << "the session did not come to rest";
                EXPECT_TRUE(modemLineLetGo()) << "the modem line was not let go";
                EXPECT_EQ(m_proxy->getMonitorState(), KProxy::NotMonitoring);
            }
            zen::db::Database::setWriteFailureForTest({});
            if (row.way == Way::WriteFails) {
                EXPECT_EQ(writes, 1) << "no write failed";
            }

            // One end, with its own cause.
            ASSERT_EQ(ends(), endsBefore + 1) << "the attempt ended " << ends() - endsBefore << " times";
            const QString cause = m_site->m_lastTexts.back();
            const auto rows = summaries();
            ASSERT_EQ(rows.size(), rowsBefore + 1);
            if (refused) {
                EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running)) << cause.toStdString();
                EXPECT_EQ(rows.back().status, 1) << rows.back().text.toStdString();
            } else {
                EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::RunningWithErrors));
                EXPECT_EQ(rows.back().status, 2);
                EXPECT_TRUE(rows.back().text.contains(cause)) << rows.back().text.toStdString();
                QString expected;
                switch (row.way) {
                case Way::Stop:
                case Way::CloseConsole:
                case Way::Close:
                    // A download that had not started is dropped.
                    expected = QString::fromLatin1(
                        asked && stage != Stage::PollWait && stage != Stage::Connecting ? kUserAbort : kDropped);
                    break;
                case Way::LineLost: {
                    // The line's own cause, as its box told it: the
                    // modem's hang-up, or the socket's (under the relay's TLS too).
                    const QString lost = medium == zsim::Medium::Modem
                                             ? QStringLiteral("The modem connection was lost (NO CARRIER)")
                                             : QStringLiteral("The connection was closed by the remote side.");
                    expected = (medium == zsim::Medium::Modem
                                    ? QStringLiteral("The modem connection was lost (NO CARRIER)")
                                    : QStringLiteral("The connection was closed by the remote side")) +
                               QStringLiteral("; Download aborted.");
                    bool told = false;
                    for (const auto &box : boxes.boxes())
                        told = told || box.text.contains(lost);
                    EXPECT_TRUE(told) << "the line's loss was not shown";
                    EXPECT_FALSE(cause.contains(QStringLiteral("User interrupted")) ||
                                 cause.contains(QStringLiteral("cancelled")))
                        << cause.toStdString();
                    break;
                }
                case Way::WriteFails:
                    expected = stage == Stage::Events ? QStringLiteral("Events of ")
                                                      : QStringLiteral("History could not be stored");
                    break;
                case Way::TimeOut: {
                    // The controller falls silent. Where the row held the
                    // stage's first answer past its time-out (a busy machine
                    // looks late), that buffer was answered after a resend
                    // and the next one goes out only after a marked read:
                    // when the silence began before the read was answered,
                    // the read is what went unanswered, as the site's log
                    // says.
                    const QString log = KActivityLog::PendingTextForTest();
                    if (log.contains(QStringLiteral("The marked read was not answered")) ||
                        log.contains(QStringLiteral("asked again was not answered"))) {
                        expected = QStringLiteral("The controller did not answer the read sent before ");
                        EXPECT_TRUE(cause.endsWith(QStringLiteral("; Download aborted."))) << cause.toStdString();
                    } else {
                        expected = QStringLiteral("No response from controller; Download aborted.");
                    }
                    break;
                }
                }
                EXPECT_TRUE(cause.contains(expected)) << cause.toStdString();
            }
            // No second cause beside the summary's: every cause ends
            // "Download aborted.", the notes of a failure do not.
            for (const DownloadRow &detail : downloadRows(m_site->m_folder)) {
                if (detail.date == rows.back().date && detail.type >= 3) {
                    EXPECT_FALSE(detail.text.endsWith(QStringLiteral("Download aborted.")))
                        << detail.text.toStdString();
                }
            }
            if (m_proxy->isMonitoring()) {
                ASSERT_TRUE(stopMonitoring());
            }
            // Nothing ended it again meanwhile.
            EXPECT_EQ(ends(), endsBefore + 1);
            if (m_sim) {
                m_sim->stop();
                // Nothing malformed, and no second line while one was open.
                EXPECT_TRUE(m_sim->violations().isEmpty())
                    << m_sim->violations().join(QLatin1Char('\n')).toStdString();
            }
        }
    }
}

std::string stageCaseName(const ::testing::TestParamInfo<StageCase> &info)
{
    const StageCase &c = info.param;
    const char *const stages[] = {"Connecting", "PollWait", "Events", "History"};
    return ::testing::PrintToString(c.medium) + (c.monitored ? "_Monitored_" : "_") + stages[int(c.stage)] +
           (c.faults ? "_Faults" : "_Commands");
}

void PrintTo(const StageCase &c, std::ostream *os)
{
    const char *const stages[] = {"while connecting", "waiting for a poll", "in the events", "in the history"};
    *os << ::testing::PrintToString(c.medium) << (c.monitored ? " link, monitored, " : " link, ")
        << stages[int(c.stage)] << (c.faults ? ", ended by faults" : ", ended by the user's commands");
}

INSTANTIATE_TEST_SUITE_P(Media, SessionEndOn, ::testing::ValuesIn(stageCases()), stageCaseName);

} // namespace
