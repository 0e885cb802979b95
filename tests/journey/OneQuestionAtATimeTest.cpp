// One question at a time, given as the user gives it: a question about North
// Pool (its Quit's, a delete's, its settings window's, its access prompt, its
// line's, a close's, Exit's) is left up while something else happens: its
// own automatic download falls due, another site's does, another site's
// line fails or closes, another site's kept Monitor finds its link closed,
// another site's modem drops its call. Nothing else shows on top of the
// question and nothing of North Pool starts under it; another site's
// automatic download that asks nothing runs (not under a close's question,
// where everything waits). What waited shows after the answer, in order, and
// the answer does what it says.

#include "JourneyFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "console/KOCFrame.h"
#include "platform/Clock.h"
#include "shell/CKYVAApp.h"
#include "shell/KCommandIds.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysSiteModel.h"

#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

using namespace journey;
using zen::test::boxes;

// Named, so that its names do not meet those of the other files of its unity batch.
namespace questionturns {
namespace {

const QString kSpa = QStringLiteral("Spa");
const QString kTower = QStringLiteral("Cooling Tower");
const QString kAbortSession = QStringLiteral("You are currently monitoring. Abort session?");
const QString kAbortDownload = QStringLiteral("You are currently downloading data. Abort download?");
const QString kContinueMonitoring = QStringLiteral("No response from controller; Continue monitoring?");
const QString kContinueDownloading = QStringLiteral("No response from controller; Continue downloading?");

enum class Question {
    Quit,                  // the console's Quit Operation
    DeleteConfirm,         // "This will delete the directory ..."
    DeleteAbortDownload,   // the delete's "Abort download?"
    SaveChanges,           // the settings window's "Save changes?"
    AccessPrompt,          // "Enter access code:" as Monitor starts
    NoResponseMonitoring,  // its line falls silent while monitored
    NoResponseDownloading, // its line falls silent while downloading
    CloseDatabase,         // File > Close Site Database
    Exit,                  // File > Exit
};

enum class Event {
    OwnAutoDue,       // North Pool's automatic download falls due
    OtherAutoDue,     // Spa's automatic download falls due
    OtherLineFails,   // Spa's monitored controller falls silent
    OtherLineCloses,  // Spa's monitored controller closes the connection
    OtherKeptMonitor, // Spa's Monitor, kept for after its stopping link, finds the link closed
    OtherModemDrops,  // the monitored tower's modem loses the carrier
};

struct Case {
    const char *name;
    Question question;
    Event event;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class OneQuestionAtATime : public Journey, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        Journey::SetUp();
        // What the rows look at is what shows while the question is up, not
        // how long a silent line takes to be given up.
        KProxy::setTimingForTest(quickGiveUpTiming());
        // The schedule's clock runs with the real one, moved on to an
        // appointment when the row needs it.
        zen::Clock::setSource([offset = m_clockOffset] { return QDateTime::currentDateTime().addMSecs(*offset); });
    }

    KSysSiteModel *northPool() { return site(kNorthPool); }
    KSysSiteModel *other() { return site(GetParam().event == Event::OtherModemDrops ? kTower : kSpa); }
    zsim::Simulator &simOf(const QString &name) { return *m_sims[name].sim; }
    zsim::Simulator &otherSim() { return simOf(GetParam().event == Event::OtherModemDrops ? kTower : kSpa); }
    static KProxy *sessionOf(KSysSiteModel *s) { return s ? s->GetSession() : nullptr; }
    static int monitorStateOf(KSysSiteModel *s)
    {
        return sessionOf(s) ? sessionOf(s)->getMonitorState() : int(KProxy::NotMonitoring);
    }
    int shown() const { return int(boxes().boxes().size() + boxes().prompts().size()); }

    // North Pool and the other site of the row, in the started program.
    void startSites()
    {
        SimPlace &north = startSim(kNorthPool, controllerConfig(QStringLiteral("NCVXW"), 130, 5, zsim::Medium::Tcp));
        const bool modem = GetParam().event == Event::OtherModemDrops;
        SimPlace &second = modem ? startSim(kTower, controllerConfig(QStringLiteral("NCVXW"), 130, 13,
                                                                     zsim::Medium::Modem))
                                 : startSim(kSpa, controllerConfig(QStringLiteral("NCVXW"), 130, 6, zsim::Medium::Tcp));
        ASSERT_TRUE(startProgram());
        select(db().GetRootModel());
        addTcpSite(kNorthPool, north.sim->port());
        select(db().GetRootModel());
        if (modem)
            addModemSite(kTower, QStringLiteral("555-0142"));
        else
            addTcpSite(kSpa, second.sim->port());
        ASSERT_TRUE(northPool() && other());
        // Downloaded once: its log database holds every attempt, and Delete
        // asks before it takes the site's data.
        ASSERT_TRUE(downloadFromBar(northPool()));
        ASSERT_TRUE(waitUntilIdle(northPool(), 30000));
    }

    // Monitor from the bar, no access code, until the site polls.
    void monitor(KSysSiteModel *which)
    {
        select(which);
        db().UpdateMenuForSelection();
        ASSERT_TRUE(waitFor([&] { return db().Button(kMonitor)->isEnabled(); }, 30000));
        boxes().expectPrompt(true, QString());
        clickBar(kMonitor);
        ASSERT_TRUE(waitFor([&] { return monitorStateOf(which) == KProxy::Monitoring; }, 60000));
    }
    void downloadSlowly(KSysSiteModel *which, zsim::Simulator &sim)
    {
        sim.addFault(sessiontest::lateReplies(100));
        select(which);
        db().UpdateMenuForSelection();
        ASSERT_TRUE(waitFor([&] { return db().Button(kDownload)->isEnabled(); }, 30000));
        clickBar(kDownload);
        ASSERT_TRUE(waitFor([&] { return sessionOf(which) && sessionOf(which)->getDownloadState() == KProxy::Downloading; },
                            60000));
    }

    // The site's automatic download is due every day; `due` moves the clock
    // on to its appointment and lets the schedule tick.
    void giveAppointment(KSysSiteModel *which) { which->SetWeekdays({1, 1, 1, 1, 1, 1, 1}); }
    void due(KSysSiteModel *which)
    {
        const QDateTime at = which->GetAppointment()->GetTime();
        *m_clockOffset += std::max<qint64>(0, zen::Clock::now().msecsTo(at)) + 1000;
        db().CheckAppointments();
    }
    // The schedule ticks until the site's automatic download has run and
    // recorded its attempt.
    bool scheduleRuns(KSysSiteModel *which, size_t attemptsBefore)
    {
        for (int tick = 0; tick < 60; ++tick) {
            db().CheckAppointments();
            if (waitFor([&] { return attemptResults(which).size() > attemptsBefore && !sessionOf(which)->isAutoDownload(); },
                        1000))
                return true;
        }
        return false;
    }

    // The other site's automatic download has run and told its end.
    bool otherAutoDownloadEnded()
    {
        return attemptResults(other()).size() > m_otherAttemptsBefore && !sessionOf(other())->isAutoDownload();
    }

    // What the other site runs before the question is asked.
    void arrangeEvent()
    {
        switch (GetParam().event) {
        case Event::OwnAutoDue:
            giveAppointment(northPool());
            break;
        case Event::OtherAutoDue:
            // Its log database is there, where its attempt is recorded.
            ASSERT_TRUE(downloadFromBar(other()));
            ASSERT_TRUE(waitUntilIdle(other(), 30000));
            giveAppointment(other());
            break;
        case Event::OtherLineFails:
        case Event::OtherLineCloses:
        case Event::OtherModemDrops:
            ASSERT_NO_FATAL_FAILURE(monitor(other()));
            break;
        case Event::OtherKeptMonitor:
            ASSERT_NO_FATAL_FAILURE(monitor(other()));
            // Its monitoring stops only once its controller answers again,
            // which the row lets it do under the question, and Monitor is
            // clicked meanwhile: kept for once the link is closed.
            otherSim().setReplyGate([](const zsim::Exchange &) { return true; });
            boxes().expect(IDYES, kAbortSession);
            sessionOf(other())->abortSession(false);
            ASSERT_EQ(monitorStateOf(other()), int(KProxy::MonitorStopping));
            select(other());
            db().UpdateMenuForSelection();
            clickBar(kMonitor);
            ASSERT_TRUE(sessionOf(other())->isMonitoringKept());
            break;
        }
        m_attemptsBefore = attemptResults(northPool()).size();
        m_otherAttemptsBefore = attemptResults(other()).size();
        m_otherLinks = otherSim().connectionCount();
    }

    // The event, under the question; what shows of it after the answer is
    // queued once the question's own answer has been taken.
    void happenUnderTheQuestion()
    {
        const bool closeAsks = GetParam().question == Question::CloseDatabase || GetParam().question == Question::Exit;
        switch (GetParam().event) {
        case Event::OwnAutoDue:
            due(northPool());
            spin(500);
            m_startedUnder = sessionOf(northPool()) && sessionOf(northPool())->isAutoDownload();
            m_happenedUnder = !m_startedUnder && attemptResults(northPool()).size() == m_attemptsBefore;
            break;
        case Event::OtherAutoDue:
            due(other());
            // It asks nothing: it runs to its end under the question, unless
            // a close asks, under which the schedule does not tick. Its
            // attempt is recorded as it starts ("Download not completed!")
            // and told when it ends.
            if (closeAsks)
                m_happenedUnder =
                    !waitFor([&] { return attemptResults(other()).size() > m_otherAttemptsBefore; }, 1500);
            else
                m_happenedUnder = waitFor([&] { return otherAutoDownloadEnded(); }, 60000);
            break;
        case Event::OtherLineFails:
            otherSim().addFault(sessiontest::unanswered());
            m_happenedUnder = waitFor([&] { return sessionOf(other())->waitsItsTurn() || shown() > m_shownBefore; },
                                      120000);
            otherSim().clearFaults();
            boxes().expect(IDNO, kContinueMonitoring);
            break;
        case Event::OtherLineCloses: {
            zsim::FaultRule cut = sessiontest::faultRule(zsim::FaultAction::Close, 0, 1);
            cut.value = 0;
            otherSim().addFault(cut);
            m_happenedUnder = waitFor(
                [&] { return sessionOf(other())->getConnectionState() == KProxy::NotConnected || shown() > m_shownBefore; },
                30000);
            otherSim().clearFaults();
            boxes().expect(IDOK, QStringLiteral("127.0.0.1 error: The connection was closed by the remote side."));
            break;
        }
        case Event::OtherKeptMonitor:
            EXPECT_EQ(monitorStateOf(other()), int(KProxy::MonitorStopping)) << "Spa stopped before the question";
            otherSim().setReplyGate({});
            otherSim().releaseQueued();
            m_happenedUnder = waitFor(
                [&] { return sessionOf(other())->getConnectionState() == KProxy::NotConnected || shown() > m_shownBefore; },
                30000);
            spin(1500);
            m_linksUnder = otherSim().connectionCount();
            otherSim().clearFaults();
            boxes().expectPrompt(true, QString());
            break;
        case Event::OtherModemDrops:
            otherSim().modem()->dropCarrier();
            m_happenedUnder = waitFor(
                [&] { return sessionOf(other())->getConnectionState() == KProxy::NotConnected || shown() > m_shownBefore; },
                30000);
            boxes().expect(IDOK, QStringLiteral("Bench Modem error: The modem connection was lost (NO CARRIER)."));
            break;
        }
        spin(300);
        m_shownUnder = shown();
    }

    // What the event left to show or to run after the answer.
    void afterTheAnswer(bool northPoolStays)
    {
        EXPECT_TRUE(waitBoxesAnswered()) << "what waited under the question never showed";
        switch (GetParam().event) {
        case Event::OwnAutoDue:
            if (northPoolStays) {
                ASSERT_TRUE(scheduleRuns(northPool(), m_attemptsBefore)) << "its automatic download never ran";
                EXPECT_EQ(attemptResults(northPool()).back().status, 1)
                    << attemptResults(northPool()).back().text.toStdString() << "\n"
                    << activityLogText();
            }
            break;
        case Event::OtherAutoDue:
            if (attemptResults(other()).size() == m_otherAttemptsBefore) {
                ASSERT_TRUE(scheduleRuns(other(), m_otherAttemptsBefore)) << "Spa's automatic download never ran";
            }
            ASSERT_TRUE(waitFor([&] { return otherAutoDownloadEnded(); }, 60000))
                << "Spa's automatic download never ended";
            EXPECT_EQ(attemptResults(other()).back().status, 1)
                << attemptResults(other()).back().text.toStdString() << "\n"
                << activityLogText();
            break;
        case Event::OtherLineFails:
        case Event::OtherLineCloses:
        case Event::OtherModemDrops:
            // Its own word came after the answer; its session ends.
            EXPECT_TRUE(waitUntilIdle(other(), 60000));
            break;
        case Event::OtherKeptMonitor:
            EXPECT_TRUE(waitFor([&] { return monitorStateOf(other()) == KProxy::Monitoring; }, 60000))
                << "Spa's kept Monitor never started after the answer";
            EXPECT_GT(otherSim().connectionCount(), m_otherLinks);
            break;
        }
    }

    std::shared_ptr<qint64> m_clockOffset = std::make_shared<qint64>(0);
    size_t m_attemptsBefore = 0;
    size_t m_otherAttemptsBefore = 0;
    int m_otherLinks = 0;
    int m_shownBefore = 0;
    int m_shownUnder = -1;
    int m_linksUnder = -1;
    bool m_happenedUnder = false;
    bool m_startedUnder = false;
};

TEST_P(OneQuestionAtATime, NothingShowsOrStartsUnderItAndEveryAnswerActs)
{
    const Case c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSites());
    KSysSiteModel *np = northPool();
    zsim::Simulator &npSim = simOf(kNorthPool);

    // North Pool's state for its question.
    switch (c.question) {
    case Question::Quit:
    case Question::NoResponseMonitoring:
    case Question::CloseDatabase:
    case Question::Exit:
        m_monitored = kNorthPool;
        ASSERT_NO_FATAL_FAILURE(monitor(np));
        break;
    case Question::DeleteAbortDownload:
    case Question::NoResponseDownloading:
        break; // started just before the question
    default:
        break;
    }
    ASSERT_NO_FATAL_FAILURE(arrangeEvent());
    if (c.question == Question::DeleteAbortDownload || c.question == Question::NoResponseDownloading) {
        ASSERT_NO_FATAL_FAILURE(downloadSlowly(np, npSim));
    }

    const auto under = [&] {
        m_shownBefore = shown();
        // A question about the line: the line heals under it, so that a Yes goes on.
        npSim.clearFaults();
        happenUnderTheQuestion();
    };
    KPropFrame *settings = nullptr;
    // The question, as the user meets it, answered so that North Pool stays.
    switch (c.question) {
    case Question::Quit: {
        boxes().expectAfter(0, IDNO, kAbortSession, under);
        auto *quit = console() ? console()->findChild<QPushButton *>(QStringLiteral("1026")) : nullptr;
        ASSERT_TRUE(quit);
        QTest::mouseClick(quit, Qt::LeftButton);
        break;
    }
    case Question::DeleteConfirm:
        boxes().expectAfter(0, IDCANCEL, QStringLiteral("This will delete the directory"), under);
        select(np);
        QTest::keyClick(db().Tree(), Qt::Key_Delete);
        break;
    case Question::DeleteAbortDownload:
        boxes().expectAfter(0, IDOK, QStringLiteral("This will delete the directory"));
        boxes().expectAfter(0, IDNO, kAbortDownload, under);
        select(np);
        QTest::keyClick(db().Tree(), Qt::Key_Delete);
        break;
    case Question::SaveChanges:
        select(np);
        clickBar(1218);
        settings = dynamic_cast<KPropFrame *>(CKYVAApp::instance()->FindFrame(static_cast<KSiteNode *>(np)));
        ASSERT_TRUE(settings);
        typeInto(settings->findChild<QLineEdit *>(QStringLiteral("1034")), QStringLiteral("Pat"));
        ASSERT_TRUE(settings->IsFrameModified());
        boxes().expectAfter(0, IDCANCEL, QStringLiteral("Settings have changed. Save changes?"), under);
        settings->SubWindow()->close();
        break;
    case Question::AccessPrompt:
        select(np);
        db().UpdateMenuForSelection();
        ASSERT_TRUE(waitFor([&] { return db().Button(kMonitor)->isEnabled(); }, 30000));
        boxes().expectPromptAfter(0, true, QString(), under);
        clickBar(kMonitor);
        break;
    case Question::NoResponseMonitoring:
        boxes().expectAfter(0, IDYES, kContinueMonitoring, under);
        npSim.addFault(sessiontest::unanswered());
        break;
    case Question::NoResponseDownloading:
        boxes().expectAfter(0, IDYES, kContinueDownloading, under);
        npSim.clearFaults();
        npSim.addFault(sessiontest::unanswered());
        break;
    case Question::CloseDatabase:
        boxes().expectAfter(0, IDNO, kAbortSession, under);
        menuCommand(KCmd::ID_CLOSE_DB);
        break;
    case Question::Exit:
        boxes().expectAfter(0, IDNO, kAbortSession, under);
        menuCommand(KCmd::ID_APP_EXIT);
        break;
    }
    ASSERT_TRUE(waitFor([&] { return m_shownUnder >= 0; }, 180000)) << "the question never came";

    // Under the question: the event happened, and nothing showed or started.
    EXPECT_TRUE(m_happenedUnder) << "the event did not happen (or ran) as the row expects under the question";
    EXPECT_EQ(m_shownUnder, m_shownBefore) << "something was asked on top of the question";
    EXPECT_FALSE(m_startedUnder) << "North Pool's automatic download started under its question";
    if (c.event == Event::OtherKeptMonitor) {
        EXPECT_EQ(m_linksUnder, m_otherLinks) << "Spa's kept Monitor opened a link under the question";
    }
    // After it: what waited showed or ran, and the answer did what it says.
    ASSERT_NO_FATAL_FAILURE(afterTheAnswer(true));
    ASSERT_EQ(northPool(), np) << "North Pool went with an answer that kept it";
    EXPECT_TRUE(db().IsDatabaseOpen());
    switch (c.question) {
    case Question::Quit:
    case Question::NoResponseMonitoring:
    case Question::CloseDatabase:
    case Question::Exit:
    case Question::AccessPrompt:
        EXPECT_TRUE(waitFor([&] { return monitorStateOf(np) == KProxy::Monitoring; }, 60000))
            << "North Pool's monitoring did not go on";
        break;
    case Question::DeleteAbortDownload:
    case Question::NoResponseDownloading: {
        npSim.clearFaults();
        EXPECT_TRUE(waitUntilIdle(np, 90000));
        const auto attempts = attemptResults(np);
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts.back().status, 1) << "the download the answer kept: " << attempts.back().text.toStdString();
        break;
    }
    case Question::SaveChanges:
        ASSERT_EQ(dynamic_cast<KPropFrame *>(CKYVAApp::instance()->FindFrame(static_cast<KSiteNode *>(np))), settings)
            << "the settings window went with a Cancel";
        EXPECT_TRUE(settings->IsFrameModified());
        boxes().expect(IDNO, QStringLiteral("Settings have changed. Save changes?"));
        settings->SubWindow()->close();
        break;
    case Question::DeleteConfirm:
        break;
    }

    // Each monitoring ended as a close ends it (a second Quit would drop it).
    for (KSysSiteModel *which : {np, other()}) {
        if (monitorStateOf(which) == KProxy::Monitoring) {
            boxes().expect(IDYES, kAbortSession);
            sessionOf(which)->closeSession();
        }
        EXPECT_TRUE(waitUntilIdle(which, 60000));
    }
    EXPECT_TRUE(waitBoxesAnswered());
}

const Case kCases[] = {
    {"QuitUnderWhichTheOtherLineCloses", Question::Quit, Event::OtherLineCloses},
    {"QuitUnderWhichTheOtherModemDrops", Question::Quit, Event::OtherModemDrops},
    {"QuitUnderWhichTheOtherKeptMonitorMayStart", Question::Quit, Event::OtherKeptMonitor},
    {"QuitUnderWhichItsAutomaticDownloadFallsDue", Question::Quit, Event::OwnAutoDue},
    {"DeleteConfirmUnderWhichItsAutomaticDownloadFallsDue", Question::DeleteConfirm, Event::OwnAutoDue},
    {"DeleteConfirmUnderWhichTheOtherLineFails", Question::DeleteConfirm, Event::OtherLineFails},
    {"DeleteAbortDownloadUnderWhichTheOtherKeptMonitorMayStart", Question::DeleteAbortDownload,
     Event::OtherKeptMonitor},
    {"DeleteAbortDownloadUnderWhichTheOtherLineCloses", Question::DeleteAbortDownload, Event::OtherLineCloses},
    {"SaveChangesUnderWhichItsAutomaticDownloadFallsDue", Question::SaveChanges, Event::OwnAutoDue},
    {"SaveChangesUnderWhichTheOtherKeptMonitorMayStart", Question::SaveChanges, Event::OtherKeptMonitor},
    {"SaveChangesUnderWhichTheOtherAutomaticDownloadRuns", Question::SaveChanges, Event::OtherAutoDue},
    {"AccessPromptUnderWhichTheOtherKeptMonitorMayStart", Question::AccessPrompt, Event::OtherKeptMonitor},
    {"AccessPromptUnderWhichTheOtherLineFails", Question::AccessPrompt, Event::OtherLineFails},
    {"NoResponseMonitoringUnderWhichTheOtherLineCloses", Question::NoResponseMonitoring, Event::OtherLineCloses},
    {"NoResponseMonitoringUnderWhichTheOtherAutomaticDownloadRuns", Question::NoResponseMonitoring,
     Event::OtherAutoDue},
    {"NoResponseDownloadingUnderWhichTheOtherLineFails", Question::NoResponseDownloading, Event::OtherLineFails},
    {"CloseDatabaseUnderWhichTheOtherAutomaticDownloadWaits", Question::CloseDatabase, Event::OtherAutoDue},
    {"ExitUnderWhichTheOtherModemDrops", Question::Exit, Event::OtherModemDrops},
};

INSTANTIATE_TEST_SUITE_P(Questions, OneQuestionAtATime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace questionturns
