// A technician's clicks drawn from a seed: Monitor, Download, Quit once or
// twice, the console's close box, Close Site Database, Exit, Delete and an
// automatic download falling due, at drawn moments, on a TCP, serial or modem
// site whose line is healthy, slow, falls silent or fails, every box and
// prompt answered as drawn. Drawn too: an automatic download falling due
// while the user's question is left up, a Quit question left up while the
// line falls silent (nothing is asked on top of it), and a Monitor or
// Download clicked in the first second after the second Quit dropped the
// session. At rest: the last thing he asked for happened or
// he was told; no attempt records a failure that did not happen; the site's
// next download connects and succeeds; the schedule heard of every automatic
// download it started. A failing row prints its seed; ZENTHORA_JOURNEY_SEED=<seed>
// runs every row with that one.

#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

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
    Count
};
enum class Line { Healthy, Slow, Silent, Failing, Count };

const char *name(Command c)
{
    static const char *names[] = {"Monitor",         "Download",   "Quit",           "QuitTwice",
                                  "CloseWindow",     "CloseDatabase", "Exit",        "Delete",
                                  "AutoDue",         "AutoDueUnderQuestion", "QuitWhileLineFails",
                                  "ClickAfterDrop"};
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
    // delete: every question first, then the acts, then the site goes once
    // its session rests (forced down twice when it does not in time).
    void close(bool settingsQuestion)
    {
        auto &boxes = zen::test::boxes();
        boxes.expect(drawnAnswer());
        bool yes = m_proxy->askToClose();
        if (yes && settingsQuestion) {
            boxes.expect(draw(3) == 0 ? IDCANCEL : drawnAnswer());
            yes = zenMessageBox(QStringLiteral("Settings have changed. Save changes?"), m_site->GetName(),
                                MB_YESNOCANCEL) != IDCANCEL;
        }
        if (yes && !m_proxy->closeAnswerHolds()) {
            boxes.expect(drawnAnswer());
            yes = m_proxy->askToClose();
        }
        if (!yes) {
            m_proxy->forgetCloseAnswer();
            return;
        }
        m_proxy->closeSession();
        m_proxy->forgetCloseAnswer();
        waitFor([&] { return m_proxy->isIdle(); }, draw(3000));
        if (!m_proxy->isIdle()) {
            m_proxy->abortSession(true);
            m_proxy->abortSession(true);
        }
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
    QString story = QStringLiteral("seed %1 (ZENTHORA_JOURNEY_SEED=%1), %2 site, %3 line:")
                        .arg(seed)
                        .arg(QLatin1String(name(medium)), QLatin1String(name(line)));
    for (Command c : commands)
        story += QLatin1Char(' ') + QLatin1String(name(c));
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
    // Unasked boxes were answered with their default button, as drawn answers
    // ran out: noted, not a fault.
    if (!unexpected.isEmpty())
        RecordProperty("unexpected", unexpected.join(QLatin1Char('|')).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SessionJourney, ::testing::Range(0, kSeeds));

} // namespace
