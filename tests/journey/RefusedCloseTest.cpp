// A close of a monitored site turned down at "Abort download?", given as the
// user gives it: the command is refused before it changes anything, and the
// monitoring, its console and its line stay as they were.

#include "JourneyFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "console/KOCFrame.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysSiteModel.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace journey;
using zen::test::boxes;

namespace {

const QString kAbortDownload = QStringLiteral("You are currently downloading data. Abort download?");

const QString kSpa = QStringLiteral("Spa");

class RefusedClose : public Journey {
protected:
    zsim::Simulator &sim() { return *m_sims[kNorthPool].sim; }
    // Every reply of the controller comes late by `ms`.
    void slowReplies(int ms) { sim().addFault(sessiontest::lateReplies(ms)); }
    // The values read from the controller so far.
    int reads()
    {
        int n = 0;
        for (const zsim::Exchange &ex : sim().transcript())
            if (ex.request && ex.request->letter == 'R' && !ex.reply.isEmpty())
                ++n;
        return n;
    }
    // Site > Monitor as the main window shows it.
    bool monitorChecked()
    {
        frame().UpdateSiteMenu();
        frame().UpdateCommandStates();
        QAction *monitor = frame().Action(KCmd::ID_MONITOR);
        return monitor && monitor->isChecked();
    }
    // North Pool and Spa, two TCP sites on controllers of their own, in the
    // started program.
    void startNorthPoolAndSpa()
    {
        SimPlace &north = startSim(kNorthPool, controllerConfig(QStringLiteral("NCVXW"), 130, 5, zsim::Medium::Tcp));
        SimPlace &spa = startSim(kSpa, controllerConfig(QStringLiteral("NCVXW"), 130, 6, zsim::Medium::Tcp));
        ASSERT_TRUE(startProgram());
        select(db().GetRootModel());
        addTcpSite(kNorthPool, north.sim->port());
        select(db().GetRootModel());
        addTcpSite(kSpa, spa.sim->port());
        ASSERT_TRUE(site(kNorthPool) && site(kSpa));
    }
    // Site > Monitor from the bar, no access code, until the site is monitored.
    void monitor(KSysSiteModel *which)
    {
        select(which);
        db().UpdateMenuForSelection();
        ASSERT_TRUE(waitFor([&] { return db().Button(kMonitor)->isEnabled(); }, 20000));
        boxes().expectPrompt(true, QString());
        clickBar(kMonitor);
        ASSERT_TRUE(
            waitFor([&] { return which->GetSession() && which->GetSession()->getMonitorState() == KProxy::Monitoring; },
                    60000));
    }
    // Site > Monitor from the bar, the console's first menu opened and read whole.
    bool monitorInConsole(KSysSiteModel *s)
    {
        m_monitored = kNorthPool;
        select(s);
        db().UpdateMenuForSelection();
        if (!waitFor([&] { return db().Button(kMonitor)->isEnabled(); }, 20000))
            return false;
        boxes().expectPrompt(true, QString());
        clickBar(kMonitor);
        return waitFor([&] { return consolePage() && menuItem(QStringLiteral("Water chemistry")); }, 60000) &&
               openMenu(QStringLiteral("Water chemistry")) && waitFor([&] { return allValuesIn(); }, 60000);
    }
};

// A download is started from the bar while the site is monitored in the
// console; Close Site Database, Exit and Delete each ask "Abort download?",
// answered No. The command is refused, the site is still monitored with its
// console, and once the download ends it is polled again on the same line.
TEST_F(RefusedClose, ANoToAbortDownloadKeepsTheMonitoringAndItsLine)
{
    SimPlace &place = startSim(kNorthPool, controllerConfig(QStringLiteral("NCVXW"), 130, 5, zsim::Medium::Tcp));
    ASSERT_TRUE(startProgram());
    select(db().GetRootModel());
    addTcpSite(kNorthPool, place.sim->port());
    KSysSiteModel *s = site(kNorthPool);
    ASSERT_TRUE(s);
    // Downloaded once: its log database is there, so Delete asks about it first.
    ASSERT_TRUE(downloadFromBar(s));

    ASSERT_TRUE(monitorInConsole(s));
    KProxy *session = s->GetSession();
    ASSERT_TRUE(session);
    const int line = sim().connectionCount();

    struct Way {
        const char *what;
        std::function<void()> give;
        const char *firstBox;
    };
    const Way ways[] = {
        {"File > Close Site Database", [&] { menuCommand(KCmd::ID_CLOSE_DB); }, nullptr},
        {"File > Exit", [&] { menuCommand(KCmd::ID_APP_EXIT); }, nullptr},
        {"Delete in the bar",
         [&] {
             select(s);
             QTest::keyClick(db().Tree(), Qt::Key_Delete);
         },
         "This will delete the directory"},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        select(s);
        // Download comes on again once the site has taken in the last one.
        ASSERT_TRUE(waitFor(
            [&] {
                db().UpdateMenuForSelection();
                return db().Button(kDownload)->isEnabled();
            },
            30000));
        slowReplies(100);
        clickBar(kDownload);
        ASSERT_TRUE(waitFor([&] { return session->getDownloadState() == KProxy::Downloading; }, 30000));

        // Answered at once, however slowly other boxes are read: the No is
        // given while the download still runs.
        if (w.firstBox)
            boxes().expectAfter(0, IDOK, QString::fromLatin1(w.firstBox));
        boxes().expectAfter(0, IDNO, kAbortDownload);
        w.give();
        ASSERT_TRUE(waitBoxesAnswered());
        EXPECT_TRUE(db().IsDatabaseOpen());
        EXPECT_TRUE(frame().isVisible());
        ASSERT_EQ(site(kNorthPool), s);
        EXPECT_FALSE(db().IsWaitBoxShown());
        ASSERT_EQ(s->GetSession(), session);
        EXPECT_EQ(session->getMonitorState(), KProxy::MonitorDownload);
        EXPECT_EQ(session->getDownloadState(), KProxy::Downloading);
        EXPECT_TRUE(monitorChecked()) << "Monitor unchecked after the No";
        EXPECT_NE(consolePage(), nullptr) << "the console's monitoring page went";

        sim().clearFaults();
        ASSERT_TRUE(waitFor(
            [&] {
                return session->getDownloadState() == KProxy::NoDownload &&
                       session->getMonitorState() == KProxy::Monitoring &&
                       session->getAttempt().GetState() == KDownloadAttempt::Idle;
            },
            60000))
            << "not monitored again after the download";
        const int before = reads();
        EXPECT_TRUE(waitFor([&] { return reads() >= before + 2; }, 30000)) << "polling did not resume";
        EXPECT_EQ(session->getConnectionState(), KProxy::Connected);
        EXPECT_EQ(sim().connectionCount(), line) << "the line was dropped and opened again";
        EXPECT_EQ(sim().openConnections(), 1);
        EXPECT_TRUE(monitorChecked());
        EXPECT_FALSE(s->IsDownloadFailed()) << s->GetLastFailedText().toStdString();
    }

    boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
    console()->close();
    ASSERT_TRUE(waitBoxesAnswered());
    EXPECT_TRUE(waitUntilIdle(s, 30000));
}

// A site monitored in the console, its settings window holding an edit:
// Close Site Database, Exit and Delete ask "Abort session?", answered Yes,
// then "Settings have changed. Save changes?", answered Cancel. The command
// is refused before it has changed anything: the site is still monitored
// with its console, polled on the same line, and the edit is still there.
TEST_F(RefusedClose, ACancelAfterAYesKeepsTheMonitoringAndItsLine)
{
    SimPlace &place = startSim(kNorthPool, controllerConfig(QStringLiteral("NCVXW"), 130, 5, zsim::Medium::Tcp));
    ASSERT_TRUE(startProgram());
    select(db().GetRootModel());
    addTcpSite(kNorthPool, place.sim->port());
    KSysSiteModel *s = site(kNorthPool);
    ASSERT_TRUE(s);
    ASSERT_TRUE(monitorInConsole(s));
    KProxy *session = s->GetSession();
    ASSERT_TRUE(session);
    const int line = sim().connectionCount();

    select(s);
    clickBar(1218);
    auto *settings = dynamic_cast<KPropFrame *>(CKYVAApp::instance()->FindFrame(static_cast<KSiteNode *>(s)));
    ASSERT_TRUE(settings);
    typeInto(settings->findChild<QLineEdit *>(QStringLiteral("1034")), QStringLiteral("Pat"));
    ASSERT_TRUE(settings->IsFrameModified());

    struct Way {
        const char *what;
        std::function<void()> give;
    };
    const Way ways[] = {
        {"File > Close Site Database", [&] { menuCommand(KCmd::ID_CLOSE_DB); }},
        {"File > Exit", [&] { menuCommand(KCmd::ID_APP_EXIT); }},
        {"Delete in the bar",
         [&] {
             select(s);
             QTest::keyClick(db().Tree(), Qt::Key_Delete);
         }},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        boxes().expectAfter(0, IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
        boxes().expectAfter(0, IDCANCEL, QStringLiteral("Settings have changed. Save changes?"));
        w.give();
        ASSERT_TRUE(waitBoxesAnswered());
        EXPECT_TRUE(db().IsDatabaseOpen());
        EXPECT_TRUE(frame().isVisible());
        ASSERT_EQ(site(kNorthPool), s);
        EXPECT_FALSE(db().IsWaitBoxShown());
        ASSERT_EQ(s->GetSession(), session);
        EXPECT_EQ(session->getMonitorState(), KProxy::Monitoring);
        EXPECT_TRUE(monitorChecked()) << "Monitor unchecked after the Cancel";
        EXPECT_NE(consolePage(), nullptr) << "the console's monitoring page went";
        EXPECT_TRUE(settings->IsFrameModified());
        const int before = reads();
        EXPECT_TRUE(waitFor([&] { return reads() >= before + 2; }, 30000)) << "not polled any more";
        EXPECT_EQ(sim().connectionCount(), line) << "the line was dropped and opened again";
    }

    boxes().expect(IDNO, QStringLiteral("Settings have changed. Save changes?"));
    settings->SubWindow()->close();
    boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
    console()->close();
    ASSERT_TRUE(waitBoxesAnswered());
    EXPECT_TRUE(waitUntilIdle(s, 30000));
}

// One question at a time: Spa's Monitor is kept while its last link closes,
// and Close Site Database asks North Pool "Abort session?" first. While that
// question is up Spa's link closes: its kept Monitor does not start under
// the close (no new link, no access prompt). The No turns the close down,
// and only then does Spa's monitoring start, access prompt first.
TEST_F(RefusedClose, AKeptMonitorOfAnotherSiteWaitsForTheClosesFirstAnswer)
{
    ASSERT_NO_FATAL_FAILURE(startNorthPoolAndSpa());
    KSysSiteModel *s = site(kNorthPool);
    KSysSiteModel *spa = site(kSpa);
    SimPlace &spaPlace = m_sims[kSpa];
    ASSERT_NO_FATAL_FAILURE(monitor(s));
    ASSERT_NO_FATAL_FAILURE(monitor(spa));
    KProxy *spaSession = spa->GetSession();

    // Spa's monitoring stops slowly (its controller answers late), and
    // Monitor is clicked again meanwhile: kept for once the link is closed.
    const zsim::FaultRule slow = sessiontest::lateReplies(400);
    spaPlace.sim->addFault(slow);
    boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
    spaSession->abortSession(false);
    ASSERT_EQ(spaSession->getMonitorState(), KProxy::MonitorStopping);
    select(spa);
    db().UpdateMenuForSelection();
    clickBar(kMonitor);
    ASSERT_TRUE(spaSession->isMonitoringKept());

    const int connectionsBefore = spaPlace.sim->connectionCount();
    qsizetype promptsUnder = -1;
    int spaUnder = -1;
    int spaLinkUnder = -1;
    boxes().expectAfter(0, IDNO, QStringLiteral("You are currently monitoring. Abort session?"), [&] {
        // Spa's link closes under North Pool's question, and a while passes.
        waitFor([&] { return spaSession->getConnectionState() == KProxy::NotConnected; }, 30000);
        spin(1500);
        promptsUnder = boxes().prompts().size();
        spaUnder = spaSession->getMonitorState();
        spaLinkUnder = spaSession->getConnectionState();
    });
    const qsizetype promptsBefore = boxes().prompts().size();
    menuCommand(KCmd::ID_CLOSE_DB);
    ASSERT_TRUE(waitBoxesAnswered());
    EXPECT_TRUE(db().IsDatabaseOpen());
    EXPECT_EQ(promptsUnder, promptsBefore) << "Spa asked its access code under North Pool's question";
    EXPECT_EQ(spaUnder, int(KProxy::NotMonitoring)) << "Spa's kept Monitor started under the close's question";
    EXPECT_EQ(spaLinkUnder, int(KProxy::NotConnected));
    EXPECT_EQ(s->GetSession()->getMonitorState(), KProxy::Monitoring);

    // The No keeps everything, the kept Monitor too: it starts now.
    spaPlace.sim->clearFaults();
    boxes().expectPrompt(true, QString());
    ASSERT_TRUE(waitFor([&] { return spaSession->getMonitorState() == KProxy::Monitoring; }, 60000))
        << "Spa's kept Monitor never started after the No";
    EXPECT_GT(spaPlace.sim->connectionCount(), connectionsBefore);

    for (KSysSiteModel *which : {s, spa}) {
        boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
        which->GetSession()->abortSession(false);
        ASSERT_TRUE(waitBoxesAnswered());
        EXPECT_TRUE(waitUntilIdle(which, 30000));
    }
}

} // namespace

namespace {

// What Spa runs when Close Site Database asks North Pool first.
enum class SpaRuns { Monitoring, Downloading, StoppingWithMonitorKept };
// How Spa's line fails while North Pool's question is up.
enum class SpaLine { Silent, ClosedByController };

struct FailureUnderClose {
    const char *name;
    SpaRuns runs;
    SpaLine line;
    // Spa tells the failure (a stop on a silent line gives up without a word).
    bool told;
};

// A row's name shows its case, the same in every build (ctest keeps a row's
// cost under its name).
void PrintTo(const FailureUnderClose &c, std::ostream *os)
{
    *os << c.name;
}

class FailureUnderTheClosesQuestion : public RefusedClose, public ::testing::WithParamInterface<FailureUnderClose> {};

// One question at a time: Close Site Database asks North Pool "Abort
// session?" first, and Spa, which the close will ask or which is ending,
// meets a line failure while that question is up: its line gives up under
// it. Nothing of Spa shows or starts under it (no box, no prompt, no new
// link); the No turns the close down, and only then is Spa's failure told,
// its session still there.
TEST_P(FailureUnderTheClosesQuestion, SpaTellsItsLineFailureOnlyAfterTheAnswer)
{
    const FailureUnderClose c = GetParam();
    if (c.line == SpaLine::Silent) {
        // What these rows look at is what shows under the question once the
        // line gives up on a silent controller, not how long that takes; the
        // waits below follow the line's own bound.
        KProxy::setTimingForTest(quickGiveUpTiming());
    }
    ASSERT_NO_FATAL_FAILURE(startNorthPoolAndSpa());
    KSysSiteModel *s = site(kNorthPool);
    KSysSiteModel *spa = site(kSpa);
    SimPlace &spaPlace = m_sims[kSpa];
    // North Pool is monitored all through the row, and its polls go out back
    // to back: its controller answers each after 20 ms, quicker than any line
    // the program reckons with, where the simulator's instant answer would be
    // polled some 15,000 times a second and keep a core busy all along.
    slowReplies(20);
    ASSERT_NO_FATAL_FAILURE(monitor(s));

    // Spa's controller answers late, so that what it runs lasts.
    const zsim::FaultRule slow = sessiontest::lateReplies(400);
    switch (c.runs) {
    case SpaRuns::Monitoring:
        ASSERT_NO_FATAL_FAILURE(monitor(spa));
        spaPlace.sim->addFault(slow);
        break;
    case SpaRuns::Downloading:
        spaPlace.sim->addFault(slow);
        select(spa);
        db().UpdateMenuForSelection();
        ASSERT_TRUE(waitFor([&] { return db().Button(kDownload)->isEnabled(); }, 20000));
        clickBar(kDownload);
        ASSERT_TRUE(waitFor(
            [&] { return spa->GetSession() && spa->GetSession()->getDownloadState() == KProxy::Downloading; }, 60000));
        break;
    case SpaRuns::StoppingWithMonitorKept:
        ASSERT_NO_FATAL_FAILURE(monitor(spa));
        spaPlace.sim->addFault(slow);
        boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
        spa->GetSession()->abortSession(false);
        ASSERT_EQ(spa->GetSession()->getMonitorState(), KProxy::MonitorStopping);
        select(spa);
        db().UpdateMenuForSelection();
        clickBar(kMonitor);
        ASSERT_TRUE(spa->GetSession()->isMonitoringKept());
        break;
    }
    KProxy *spaSession = spa->GetSession();
    ASSERT_TRUE(spaSession);

    const auto spaBoxes = [&] {
        int n = 0;
        for (const auto &b : boxes().boxes())
            n += b.caption == kSpa;
        return n;
    };
    const int spaBoxesBefore = spaBoxes();
    const int connectionsBefore = spaPlace.sim->connectionCount();
    const qsizetype promptsBefore = boxes().prompts().size();
    int spaBoxesUnder = -1;
    qsizetype promptsUnder = -1;
    int connectionsUnder = -1;
    // Spa's line gave up: its failure waits its turn, or its link is down.
    const auto spaGaveUp = [&] {
        return spaSession->waitsItsTurn() || spaSession->getConnectionState() == KProxy::NotConnected;
    };
    bool gaveUpUnder = false;
    boxes().expectAfter(0, IDNO, QStringLiteral("You are currently monitoring. Abort session?"), [&] {
        // Spa's line fails under North Pool's question, and it is left up
        // for longer than the line takes to give up on a silent controller.
        const zsim::FaultRule fail = c.line == SpaLine::Silent ? sessiontest::unanswered()
                                                               : sessiontest::faultRule(zsim::FaultAction::Close, 0, 1);
        spaPlace.sim->clearFaults();
        spaPlace.sim->addFault(fail);
        if (c.line == SpaLine::Silent) {
            // Twice the longest the line waits on a request before it gives
            // that request up (its reply time-out for every transmission).
            QElapsedTimer up;
            up.start();
            qint64 bound = 0;
            waitFor(
                [&] {
                    bound = std::max(bound, spaSession->lineQuietBoundMs());
                    return spaBoxes() > spaBoxesBefore || spaGaveUp() ||
                           (bound > 0 && up.elapsed() > 2 * bound + 5000);
                },
                300000);
        } else {
            waitFor([&] { return spaBoxes() > spaBoxesBefore || spaGaveUp(); }, 30000);
        }
        spin(1500);
        gaveUpUnder = spaGaveUp();
        spaBoxesUnder = spaBoxes();
        promptsUnder = boxes().prompts().size();
        connectionsUnder = spaPlace.sim->connectionCount();
        if (!c.told)
            spaPlace.sim->clearFaults();
    });
    // Spa's own word comes after the No: the line's box, or its question
    // whether to go on, answered so that it ends.
    if (c.told)
        boxes().expectAfter(0, IDNO, QString(), [&] { spaPlace.sim->clearFaults(); });
    if (c.runs == SpaRuns::StoppingWithMonitorKept)
        boxes().expectPrompt(true, QString());
    menuCommand(KCmd::ID_CLOSE_DB);
    ASSERT_TRUE(waitBoxesAnswered());
    EXPECT_TRUE(db().IsDatabaseOpen());
    EXPECT_TRUE(gaveUpUnder) << "Spa's line had not given up while North Pool's question was up";
    EXPECT_EQ(spaBoxesUnder, spaBoxesBefore) << "a box of Spa opened under North Pool's question";
    EXPECT_EQ(promptsUnder, promptsBefore) << "Spa asked its access code under North Pool's question";
    EXPECT_EQ(connectionsUnder, connectionsBefore) << "Spa opened a link under North Pool's question";
    EXPECT_EQ(s->GetSession()->getMonitorState(), KProxy::Monitoring);
    ASSERT_EQ(spa->GetSession(), spaSession) << "Spa's session went with the No";
    if (c.told)
        EXPECT_GT(spaBoxes(), spaBoxesBefore) << "Spa's line failure was never told";
    else
        EXPECT_EQ(spaBoxes(), spaBoxesBefore);

    for (KSysSiteModel *which : {s, spa}) {
        if (which->GetSession()->getMonitorState() == KProxy::Monitoring) {
            boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
            which->GetSession()->abortSession(false);
            ASSERT_TRUE(waitBoxesAnswered());
        }
        EXPECT_TRUE(waitUntilIdle(which, 60000));
    }
}

const FailureUnderClose kFailuresUnderClose[] = {
    {"MonitoringSilent", SpaRuns::Monitoring, SpaLine::Silent, true},
    {"MonitoringClosed", SpaRuns::Monitoring, SpaLine::ClosedByController, true},
    {"DownloadingSilent", SpaRuns::Downloading, SpaLine::Silent, true},
    {"DownloadingClosed", SpaRuns::Downloading, SpaLine::ClosedByController, true},
    {"StoppingSilent", SpaRuns::StoppingWithMonitorKept, SpaLine::Silent, false},
    {"StoppingClosed", SpaRuns::StoppingWithMonitorKept, SpaLine::ClosedByController, true},
};

INSTANTIATE_TEST_SUITE_P(SpaStates, FailureUnderTheClosesQuestion, ::testing::ValuesIn(kFailuresUnderClose),
                         [](const ::testing::TestParamInfo<FailureUnderClose> &info) { return info.param.name; });

} // namespace
