// A technician's clicks drawn from a seed: Monitor, Download, Quit once or
// twice, the console's close box, Close Site Database, Exit, Delete and an
// automatic download falling due, at drawn moments, on a TCP, serial or modem
// site whose line is healthy, slow, falls silent or fails, every box and
// prompt answered as drawn. Drawn too: an automatic download falling due
// while the user's question is left up, a Quit question left up while the
// line falls silent (nothing is asked on top of it), a Monitor or Download
// clicked in the first second after the second Quit dropped the session,
// and Close Site Database while another site's Monitor is kept for after its
// stopping link (nothing of that site starts under the close's first
// question; the answer starts it or drops it), and a question about the site
// (its Quit's, or a window's: its settings' "Save changes?", a delete's) left
// up while its automatic download falls due and another site's line fails,
// closes, or its kept Monitor finds its link closed (nothing shows on top or
// starts under it; the other site's word comes after the answer). On some seeds another site of
// the fleet, on a 300-baud line with the largest hi-res ring, downloads on
// the schedule meanwhile, the clock run a hundred times as fast. At rest: the
// last thing he asked for happened or he was told; no attempt records a
// failure that did not happen; the site's next download connects and
// succeeds; the schedule heard of every automatic download it started; the
// slow site's download finished, never ended by the schedule's stall bound;
// the other sites rest. A failing row prints its seed;
// ZENTHORA_JOURNEY_SEED=<seed> runs every row with that one.

#include "MonitorFixture.h"
#include "ScheduleFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/Clock.h"
#include "platform/ui/MessageBox.h"
#include "sitedb/KDownloadSchedule.h"

#include <QElapsedTimer>

#include <optional>
#include <random>

using namespace sessiontest;

namespace {

enum class Command {
    Monitor,
    Download,
    Quit,
    QuitTwice,
    CloseWindow,
    CloseDatabase,
    Exit,
    Delete,
    AutoDue,
    AutoDueUnderQuestion,
    QuitWhileLineFails,
    ClickAfterDrop,
    CloseWhileAnotherMonitorIsKept,
    QuestionWhileTheFleetGoesOn,
    Count
};
enum class Line { Healthy, Slow, Silent, Failing, Count };

const char *name(Command c)
{
    static const char *names[] = {"Monitor",         "Download",   "Quit",           "QuitTwice",
                                  "CloseWindow",     "CloseDatabase", "Exit",        "Delete",
                                  "AutoDue",         "AutoDueUnderQuestion", "QuitWhileLineFails",
                                  "ClickAfterDrop",  "CloseWhileAnotherMonitorIsKept", "QuestionWhileTheFleetGoesOn"};
    return names[int(c)];
}

const char *name(Line l)
{
    static const char *names[] = {"healthy", "slow", "silent", "failing"};
    return names[int(l)];
}

const char *name(zsim::Medium m)
{
    return m == zsim::Medium::Tcp ? "TCP" : m == zsim::Medium::Pty ? "serial" : "modem";
}

// Enough draws to meet every command on every link and line now and then,
// few enough to add well under a minute of wall time on two cores.
constexpr int kSeeds = 16;
// How long a session may take to settle once the clicks are over: the
// shortened line bounds make a silent controller's end take seconds.
constexpr int kSettleMs = 45000;
// The slow site downloads on one seed in this many (those that divide by
// it: a fixed share of the rows, whatever the draws): its ring's dump takes
// some forty seconds of real time even with the clock and the line a hundred
// times as fast (the pace at which the stall bound is met), several times
// what a journey takes without it. Rows 1, 5, 9 and 13 of the sixteen
// (cmake/TestRows.cmake gives them their cost).
constexpr quint32 kSlowSiteOneIn = 4;
// How long the slow site's automatic download may take in real time.
constexpr int kSlowDownloadMs = 120000;

std::optional<quint32> replaySeed()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("ZENTHORA_JOURNEY_SEED").toUInt(&ok);
    return ok ? std::optional<quint32>(seed) : std::nullopt;
}

// Causes an attempt may record only when its line did fail.
const char *const kLineFailures[] = {"Connection failure",  "No response from controller", "Unknown Error",
                                     "Modem already in use", "Modem is initializing",      "no progress",
                                     "Connection failed"};

class SessionJourney : public MonitorTest, public ::testing::WithParamInterface<int> {
protected:
    int draw(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    void pause(int ms) { waitFor([] { return false; }, ms); }
    int drawnAnswer() { return draw(3) == 0 ? IDNO : IDYES; }
    // Boxes shown so far, those cleared from the service's record included.
    int shown() const { return m_cleared + int(zen::test::boxes().boxes().size() + zen::test::boxes().prompts().size()); }
    // Answers queued for a question that did not come are dropped: the next
    // command draws its own.
    void dropUnusedAnswers()
    {
        auto &boxes = zen::test::boxes();
        if (boxes.pendingAnswers() == 0)
            return;
        m_cleared += int(boxes.boxes().size() + boxes.prompts().size());
        boxes.clear();
    }
    bool atRest() const
    {
        return m_proxy->getConnectionState() == KProxy::NotConnected &&
               m_proxy->getDownloadState() == KProxy::NoDownload &&
               m_proxy->getMonitorState() == KProxy::NotMonitoring &&
               m_proxy->getAttempt().GetState() == KDownloadAttempt::Idle && m_proxy->isIdle();
    }
    // What was asked for runs on (a monitoring that polls), or nothing runs.
    bool settled() const
    {
        const bool polling = m_proxy->getMonitorState() == KProxy::Monitoring &&
                             m_proxy->getDownloadState() == KProxy::NoDownload && !m_proxy->isMonitoringKept();
        return atRest() || polling;
    }
    // A close of the database (with its settings question and save) or a
    // delete, of this site and the `others` given: every session it closes
    // waits for its answer from its first question on, every question first
    // (`underFirstQuestion` runs while the first one is up), then the acts,
    // then the site goes once its session rests (forced down twice when it
    // does not in time). False when it was turned down.
    bool close(bool settingsQuestion, const std::vector<KProxy *> &others = {},
               const std::function<void()> &underFirstQuestion = {})
    {
        auto &boxes = zen::test::boxes();
        std::vector<KProxy *> sessions{m_proxy.get()};
        sessions.insert(sessions.end(), others.begin(), others.end());
        for (KProxy *session : sessions)
            session->closeWillAsk();
        if (underFirstQuestion)
            boxes.expectAfter(0, drawnAnswer(), QString(), underFirstQuestion);
        else
            boxes.expect(drawnAnswer());
        bool yes = true;
        for (KProxy *session : sessions)
            yes = yes && session->askToClose();
        if (yes && settingsQuestion) {
            boxes.expect(draw(3) == 0 ? IDCANCEL : drawnAnswer());
            yes = zenMessageBox(QStringLiteral("Settings have changed. Save changes?"), m_site->GetName(),
                                MB_YESNOCANCEL) != IDCANCEL;
        }
        // A session whose run changed under a later question is asked again.
        for (bool asked = true; yes && asked;) {
            asked = false;
            for (KProxy *session : sessions) {
                if (!yes || session->closeAnswerHolds())
                    continue;
                boxes.expect(drawnAnswer());
                yes = session->askToClose();
                asked = true;
            }
        }
        if (!yes) {
            for (KProxy *session : sessions)
                session->forgetCloseAnswer();
            return false;
        }
        for (KProxy *session : sessions)
            session->closeSession();
        for (KProxy *session : sessions)
            session->forgetCloseAnswer();
        waitFor([&] { return m_proxy->isIdle(); }, draw(3000));
        if (!m_proxy->isIdle()) {
            m_proxy->abortSession(true);
            m_proxy->abortSession(true);
        }
        return true;
    }

    static bool settingUp(const KProxy &session)
    {
        return session.getMonitorState() == KProxy::MonitorRequested ||
               session.getMonitorState() == KProxy::MonitorSetup;
    }
    // The other site of the close draw: monitored over TCP, made at its first use.
    OtherSite &neighbour()
    {
        if (!m_neighbour) {
            m_neighbour = &addOtherSite(QStringLiteral("Spa"), ncvxw(zsim::Medium::Tcp));
            addModels({"PC_TICK"}, m_neighbour->proxy.get());
        }
        return *m_neighbour;
    }
    // The other site monitors. Prompts are answered in the order they come:
    // its access prompt is asked for once this site's monitoring is not being
    // set up, and again when this site's own prompt took its answer.
    bool neighbourPolls()
    {
        KProxy &other = *neighbour().proxy;
        for (int tries = 0; tries < 3 && other.getMonitorState() != KProxy::Monitoring; ++tries) {
            waitFor([&] { return !settingUp(*m_proxy); }, 10000);
            dropUnusedAnswers();
            zen::test::boxes().expectPrompt(true, QString());
            other.startMonitoring();
            waitFor([&] { return other.getMonitorState() == KProxy::Monitoring || other.isIdle(); });
        }
        return other.getMonitorState() == KProxy::Monitoring;
    }
    // The other site monitors, or the row says it never did and it comes to
    // rest.
    bool neighbourMonitors()
    {
        if (neighbourPolls())
            return true;
        ADD_FAILURE() << "the other site's monitoring never started";
        neighbourRests();
        return false;
    }
    // The user stops the other site's monitoring, its controller answering
    // late within the line's bounds so that the stop takes a while, and
    // clicks Monitor meanwhile: kept for once its link closes. False, the row
    // told and the other site at rest, when it was not kept.
    bool neighbourStopsWithMonitorKept()
    {
        OtherSite &neighbourSite = neighbour();
        KProxy &other = *neighbourSite.proxy;
        neighbourSite.sim->addFault(lateReplies(20 + draw(200)));
        dropUnusedAnswers();
        zen::test::boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
        other.abortSession(false);
        other.openConsole();
        if (other.isMonitoringKept())
            return true;
        ADD_FAILURE() << "Monitor asked for while the other site's monitoring stopped was not kept (monitoring "
                      << other.getMonitorState() << ")";
        neighbourRests();
        return false;
    }
    // The other site comes to rest: a monitoring it runs is ended as the
    // user ends it.
    void neighbourRests()
    {
        OtherSite &neighbourSite = neighbour();
        KProxy &other = *neighbourSite.proxy;
        neighbourSite.sim->clearFaults();
        waitFor([&] { return !settingUp(other) && other.getConnectionState() != KProxy::Connecting; });
        dropUnusedAnswers();
        if (other.getMonitorState() == KProxy::Monitoring) {
            zen::test::boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
            other.closeSession();
        }
        if (!waitFor([&] { return other.isIdle(); })) {
            other.abortSession(true);
            other.abortSession(true);
        }
        EXPECT_TRUE(waitFor([&] { return other.isIdle(); })) << "the other site did not come to rest";
    }
    // Close Site Database while another site's Monitor is kept for after its
    // stopping link. Under the close's first question (this site's "Abort
    // session?" when it monitors) the other site's link closes: its kept
    // Monitor opens no link and asks nothing. A No (or a Cancel) starts it, a
    // Yes drops it.
    void closeWhileAnotherMonitorIsKept()
    {
        auto &boxes = zen::test::boxes();
        // The technician monitors this site too, when it does nothing else.
        if (atRest()) {
            boxes.expectPrompt(draw(4) != 0, QString());
            m_proxy->openConsole();
        }
        if (!neighbourMonitors())
            return;
        OtherSite &neighbourSite = neighbour();
        KProxy &other = *neighbourSite.proxy;
        if (!neighbourStopsWithMonitorKept())
            return;
        const int links = neighbourSite.sim->connectionCount();
        const bool closed = close(draw(2) == 0, {&other}, [&] {
            EXPECT_TRUE(waitFor([&] { return other.getConnectionState() == KProxy::NotConnected; }))
                << "the other site's stopping link never closed";
            pause(500 + draw(1000));
            EXPECT_EQ(other.getMonitorState(), int(KProxy::NotMonitoring))
                << "the other site's kept Monitor started under the close's first question";
            EXPECT_EQ(neighbourSite.sim->connectionCount(), links)
                << "the other site's kept Monitor opened a link under the close's first question";
        });
        // A question the close did not come to takes no answer of later ones.
        dropUnusedAnswers();
        neighbourSite.sim->clearFaults();
        if (closed) {
            EXPECT_FALSE(other.isMonitoringKept()) << "the close went through and kept the other site's Monitor";
            pause(500);
            EXPECT_EQ(neighbourSite.sim->connectionCount(), links)
                << "the other site's Monitor started after the close went through";
        } else {
            boxes.expectPrompt(true, QString());
            EXPECT_TRUE(waitFor([&] { return neighbourSite.sim->connectionCount() > links; }))
                << "the other site's kept Monitor never started after the close was turned down";
        }
        neighbourRests();
    }
    // A question about this site is left up: its Quit's when it runs
    // something that asks, else a window's about it (its settings' "Save
    // changes?", a delete's confirmation). Under it this site's automatic
    // download falls due and the other site's line fails, closes, or its kept
    // Monitor finds its link closed (drawn). Nothing shows on top of the
    // question and nothing of this site starts under it; after the answer the
    // other site's word comes (its question or its line's notice, or its
    // access prompt), and it comes to rest.
    void questionWhileTheFleetGoesOn()
    {
        auto &boxes = zen::test::boxes();
        if (!neighbourMonitors())
            return;
        OtherSite &neighbourSite = neighbour();
        KProxy &other = *neighbourSite.proxy;
        enum { Fails, Closes, KeptMonitor } const event = decltype(Fails)(draw(3));
        if (event == KeptMonitor && !neighbourStopsWithMonitorKept())
            return;
        dropUnusedAnswers();
        const int links = neighbourSite.sim->connectionCount();
        const int neighbourBoxes = boxesOf(other.getSiteName());
        const qsizetype promptsBefore = boxes.prompts().size();
        bool asked = false;
        const auto under = [&] {
            asked = true;
            const int before = shown();
            const int downloadBefore = m_proxy->getDownloadState();
            run(Command::AutoDue);
            EXPECT_EQ(m_proxy->getDownloadState(), downloadBefore)
                << "this site's automatic download started under its question";
            switch (event) {
            case Fails:
                neighbourSite.sim->addFault(unanswered());
                EXPECT_TRUE(waitFor([&] { return other.waitsItsTurn() || shown() > before; }, 60000))
                    << "the other site's line never gave up under the question";
                break;
            case Closes: {
                zsim::FaultRule cut = faultRule(zsim::FaultAction::Close, 0, 1);
                cut.value = 0;
                neighbourSite.sim->addFault(cut);
                EXPECT_TRUE(waitFor(
                    [&] { return other.getConnectionState() == KProxy::NotConnected || shown() > before; }))
                    << "the other site's line never closed under the question";
                break;
            }
            case KeptMonitor:
                EXPECT_TRUE(waitFor([&] { return other.getConnectionState() == KProxy::NotConnected; }))
                    << "the other site's stopping link never closed";
                pause(500 + draw(1000));
                EXPECT_EQ(neighbourSite.sim->connectionCount(), links)
                    << "the other site's kept Monitor opened a link under the question";
                break;
            }
            neighbourSite.sim->clearFaults();
            EXPECT_EQ(shown(), before) << "something was asked on top of the question about this site";
            // What the other site tells, after the answer.
            if (event == KeptMonitor)
                boxes.expectPrompt(true, QString());
            else
                boxes.expect(event == Fails ? drawnAnswer() : IDOK);
        };
        const bool runs = m_proxy->getMonitorState() == KProxy::Monitoring || m_proxy->isDownloading();
        if (runs) {
            boxes.expectAfter(0, drawnAnswer(), QString(), under);
            m_proxy->abortSession(false);
        }
        if (!asked) {
            // Nothing of the session asked: a window asks about the site.
            const bool settings = draw(2) == 0;
            const zen::BoxAbout about({zen::boxSubject(m_site.get())});
            boxes.expectAfter(0, settings ? IDCANCEL : IDOK, QString(), under);
            zenMessageBox(settings ? QStringLiteral("Settings have changed. Save changes?")
                                   : QStringLiteral("This will delete the directory which contains all files and data "
                                                    "for this site.\nAre you sure you wish to to delete site: %1?  ")
                                         .arg(m_site->GetName()),
                          m_site->GetName(), settings ? MB_YESNOCANCEL : MB_OKCANCEL);
        }
        if (event == KeptMonitor) {
            EXPECT_TRUE(waitFor([&] { return boxes.prompts().size() > promptsBefore; }))
                << "the other site's kept Monitor never started after the answer";
        } else {
            EXPECT_TRUE(waitFor([&] { return boxesOf(other.getSiteName()) > neighbourBoxes; }))
                << "the other site's line was never told after the answer";
        }
        dropUnusedAnswers();
        neighbourRests();
    }
    int boxesOf(const QString &caption) const
    {
        int n = 0;
        for (const auto &box : zen::test::boxes().boxes())
            n += box.caption == caption;
        return n;
    }
    void run(Command c)
    {
        auto &boxes = zen::test::boxes();
        switch (c) {
        case Command::Monitor:
            boxes.expectPrompt(draw(4) != 0, QString());
            m_proxy->openConsole();
            break;
        case Command::Download:
            boxes.expect(drawnAnswer());
            m_proxy->startDownload();
            break;
        case Command::Quit:
        case Command::CloseWindow:
            boxes.expect(drawnAnswer());
            m_proxy->abortSession(false);
            break;
        case Command::QuitTwice:
            boxes.expect(drawnAnswer());
            m_proxy->abortSession(false);
            pause(draw(300));
            m_proxy->abortSession(false);
            break;
        case Command::CloseDatabase:
        case Command::Exit:
            close(draw(2) == 0);
            break;
        case Command::Delete:
            close(false);
            break;
        case Command::AutoDue:
            // The schedule starts it on a session at rest or a monitoring that
            // polls; it leaves any other site due.
            if (atRest() || (m_proxy->getMonitorState() == KProxy::Monitoring &&
                             m_proxy->getDownloadState() == KProxy::NoDownload)) {
                ++m_autoStarted;
                m_proxy->startAutoDownload();
            }
            break;
        case Command::AutoDueUnderQuestion:
            // The user's Quit question is left up; the schedule's tick comes
            // under it. The session, asked, takes no download.
            boxes.expectAfter(draw(1500), drawnAnswer(), QString(), [this] {
                const int downloadBefore = m_proxy->getDownloadState();
                run(Command::AutoDue);
                EXPECT_EQ(m_proxy->getDownloadState(), downloadBefore)
                    << "an automatic download started under the user's question";
            });
            m_proxy->abortSession(false);
            break;
        case Command::QuitWhileLineFails: {
            // The Quit question is left up while the line falls silent: what
            // fails under it waits for the answer, nothing is asked on top.
            bool stacked = false;
            boxes.expectAfter(0, drawnAnswer(), QString(), [this, &stacked] {
                m_sim->addFault(unanswered());
                m_lineFailed = true;
                const int before = shown();
                pause(draw(6000));
                stacked = shown() > before;
            });
            m_proxy->abortSession(false);
            EXPECT_FALSE(stacked) << "a question was asked on top of the user's";
            break;
        }
        case Command::ClickAfterDrop:
            // The second Quit drops the session; within the first second the
            // user clicks again.
            boxes.expect(drawnAnswer());
            m_proxy->abortSession(false);
            m_proxy->abortSession(false);
            pause(draw(1000));
            m_clicked = draw(2) == 0 ? Command::Monitor : Command::Download;
            run(m_clicked);
            break;
        case Command::CloseWhileAnotherMonitorIsKept:
            closeWhileAnotherMonitorIsKept();
            break;
        case Command::QuestionWhileTheFleetGoesOn:
            questionWhileTheFleetGoesOn();
            break;
        case Command::Count:
            break;
        }
    }

    // The controller saw the last link go (a serial line stays open).
    bool lineLetGo(zsim::Medium medium)
    {
        if (medium == zsim::Medium::Tcp)
            return waitFor([&] { return m_sim->openConnections() == 0; });
        return modemLineLetGo();
    }

    std::mt19937 m_rng;
    OtherSite *m_neighbour = nullptr;
    // The click a ClickAfterDrop gave; a line that a command made fail.
    Command m_clicked = Command::Count;
    bool m_lineFailed = false;
    int m_cleared = 0;
    int m_autoStarted = 0;
};

TEST_P(SessionJourney, EveryClickIsAnsweredAndTheSiteWorksAfterIt)
{
    const quint32 seed = replaySeed().value_or(quint32(GetParam()) * 7919u + 17u);
    m_rng.seed(seed);
    const zsim::Medium media[] = {zsim::Medium::Tcp, zsim::Medium::Pty, zsim::Medium::Modem};
    const zsim::Medium medium = media[draw(3)];
    const Line line = Line(draw(int(Line::Count)));
    const int count = 3 + draw(6);
    std::vector<Command> commands;
    for (int i = 0; i < count; ++i)
        commands.push_back(Command(draw(int(Command::Count))));
    const bool slowSite = seed % kSlowSiteOneIn == 0;
    QString story = QStringLiteral("seed %1 (ZENTHORA_JOURNEY_SEED=%1), %2 site, %3 line:")
                        .arg(seed)
                        .arg(QLatin1String(name(medium)), QLatin1String(name(line)));
    for (Command c : commands)
        story += QLatin1Char(' ') + QLatin1String(name(c));
    if (slowSite)
        story += QStringLiteral("; a 300-baud site downloads on the schedule");
    SCOPED_TRACE(story.toStdString());
    RecordProperty("journey", story.toStdString());

    shortenTableTimeouts();
    startSimulator(ncvxw(medium));
    if (medium == zsim::Medium::Modem)
        shortenRedialWait();
    addModels({"PC_TICK"});
    // A first download makes the log database where every attempt is recorded.
    ASSERT_TRUE(download());
    ASSERT_TRUE(lineLetGo(medium));

    auto &boxes = zen::test::boxes();
    QStringList unexpected;
    boxes.setFailureHandler([&unexpected](const QString &what) { unexpected << what; });
    boxes.setReadingTime(draw(2) == 0 ? 0 : draw(400));
    const int endsBefore = ends();
    const int autoToldBefore = m_site->autoTold();

    switch (line) {
    case Line::Healthy:
    case Line::Silent:
        break;
    case Line::Slow:
        m_sim->addFault(lateReplies(20 + draw(200)));
        break;
    case Line::Failing: {
        // The controller cuts the connection at a drawn request.
        zsim::FaultRule cut = faultRule(zsim::FaultAction::Close, 0, 1 + draw(40));
        cut.value = 0;
        m_sim->addFault(cut);
        break;
    }
    case Line::Count:
        break;
    }
    const int silentFrom = draw(count);

    // Another site of the fleet, on a 300-baud serial line with the largest
    // hi-res ring, falls due on the schedule a clock minute or two from now
    // and downloads while the clicks go on.
    std::unique_ptr<ScheduleOnClock> schedule;
    OtherSite *slow = nullptr;
    if (slowSite) {
        runClockAt(kSlowLineScale);
        slow = &addOtherSite(QStringLiteral("Hill Pool"), largestRingController());
        slow->site->m_directSpeed = kSlowLineBaud;
        slow->sim->addFault(pacedReplies(kSlowLineBaud * kSlowLineScale));
        const QTime now = zen::Clock::now().time();
        schedule = std::make_unique<ScheduleOnClock>(*slow->site, slow->proxy,
                                                     QTime(now.hour(), now.minute()).addSecs(120), kSlowLineScale);
    }

    int shownAtLast = 0;
    int endsAtLast = 0;
    int autoToldAtLast = 0;
    int autoStartedAtLast = 0;
    for (int i = 0; i < count; ++i) {
        if (line == Line::Silent && i == silentFrom)
            m_sim->addFault(unanswered());
        pause(draw(4) == 0 ? 0 : draw(1500));
        dropUnusedAnswers();
        shownAtLast = shown();
        endsAtLast = ends();
        autoToldAtLast = m_site->autoTold();
        autoStartedAtLast = m_autoStarted;
        run(commands[size_t(i)]);
    }

    // However it went, the session settles within the line's bounds.
    ASSERT_TRUE(waitFor([&] { return settled(); }, kSettleMs))
        << "the session did not settle: connection " << m_proxy->getConnectionState() << ", download "
        << m_proxy->getDownloadState() << ", monitoring " << m_proxy->getMonitorState() << ", kept "
        << m_proxy->isMonitoringKept();
    dropUnusedAnswers();

    // The last click happened, or the user was told.
    const Command last = commands.back() == Command::ClickAfterDrop ? m_clicked : commands.back();
    const bool told = shown() > shownAtLast;
    switch (last) {
    case Command::Download:
        EXPECT_TRUE(ends() > endsAtLast || told) << "the Download neither ran nor was told";
        break;
    case Command::Monitor:
        EXPECT_TRUE(m_proxy->getMonitorState() == KProxy::Monitoring || told || ends() > endsAtLast)
            << "the Monitor neither runs nor was told";
        break;
    case Command::AutoDue:
        if (m_autoStarted > autoStartedAtLast) {
            EXPECT_GT(m_site->autoTold(), autoToldAtLast) << "the schedule never heard of its download";
        }
        break;
    default:
        EXPECT_TRUE(atRest() || told) << "the end asked for neither came nor was asked about";
        break;
    }
    EXPECT_FALSE(m_proxy->isAutoDownload()) << "an automatic download still holds the schedule";
    EXPECT_GE(m_site->autoTold() - autoToldBefore, m_autoStarted)
        << "an automatic download the schedule started was never reported";

    // Nothing recorded failed that did not fail.
    if ((line == Line::Healthy || line == Line::Slow) && !m_lineFailed) {
        for (int i = endsBefore; i < ends(); ++i)
            for (const char *cause : kLineFailures)
                EXPECT_FALSE(m_site->m_lastTexts[i].contains(QLatin1String(cause)))
                    << "recorded: " << m_site->m_lastTexts[i].toStdString();
    }
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_FALSE(log.contains(QStringLiteral("Message in progress"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Illegal state"))) << log.toStdString();

    // The site's next click connects: the line healed, whatever ran ended
    // as the user ends it, a download runs and succeeds.
    m_sim->clearFaults();
    boxes.setReadingTime(0);
    if (m_proxy->getMonitorState() == KProxy::Monitoring) {
        ASSERT_TRUE(stopMonitoring());
    }
    ASSERT_TRUE(waitFor([&] { return atRest(); }));
    ASSERT_TRUE(lineLetGo(medium));
    const int before = ends();
    ASSERT_TRUE(download()) << "the next Download did not end";
    ASSERT_EQ(ends(), before + 1);
    EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running))
        << m_site->m_lastTexts.back().toStdString() << "\n"
        << KActivityLog::PendingTextForTest().toStdString();
    EXPECT_EQ(boxes.pendingAnswers(), 0);
    boxes.setFailureHandler([](const QString &what) { ADD_FAILURE() << what.toStdString(); });

    // The other sites: the close's neighbour rests, its kept Monitor gone;
    // the slow site's automatic download ran to its end, its bytes the
    // progress the schedule saw, however long the dump took on the clock.
    if (m_neighbour) {
        EXPECT_TRUE(m_neighbour->proxy->isIdle());
        EXPECT_FALSE(m_neighbour->proxy->isMonitoringKept());
    }
    if (slow) {
        ASSERT_TRUE(waitFor([&] { return schedule->started() && !slow->proxy->isAutoDownload(); }, kSlowDownloadMs))
            << "the slow site's automatic download " << (schedule->started() ? "never ended" : "never started");
        EXPECT_TRUE(schedule->session.m_stalls.isEmpty())
            << schedule->session.m_stalls.join(QLatin1Char('|')).toStdString();
        ASSERT_FALSE(slow->site->m_autoResults.empty());
        EXPECT_TRUE(slow->site->m_autoResults.back()) << slow->site->m_lastTexts.back().toStdString();
        EXPECT_GT(schedule->minutesRun(), KDownloadSchedule::kStalledMinutes + 10);
    }
    // Unasked boxes were answered with their default button, as drawn answers
    // ran out: noted, not a fault.
    if (!unexpected.isEmpty())
        RecordProperty("unexpected", unexpected.join(QLatin1Char('|')).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SessionJourney, ::testing::Range(0, kSeeds));

} // namespace
