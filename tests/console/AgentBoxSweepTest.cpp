// Every box a session, its connection agent and its download agents show
// (with the boxes of the log database and the site they call into), each
// left up while the world goes on under it: the line is lost, the user stops
// or closes the console, a close of the site is answered Yes or No, an
// automatic download falls due. Whatever happened under the box, the run it
// was shown in stores, sends and asks nothing after its end, and the attempt
// has one summary with its true cause.
//
// Boxes with no row, and why they cannot come up:
//   "Unknown DL TX state", "Unknown DL RX state", "Error:  Should never enter
//   this state", "Unknown Cnxn TX state", "Unknown Cnxn RX state",
//   "KProxyAgentCnxn::message_RX - should not be in this state", "Illegal
//   state (error n)", "KProxy::startDownload error (default case)",
//   "::modemReplyReceived - Unexpected State", "Unknown Modem TX/RX state",
//   "Modem already in use!", "Please retry.  Modem is initializing.",
//   "Connection Manager DOESN'T EXIST!": states the steps never take.
//   "Label lookup error", "History Request not implemented", "VXH not
//   implemented", "writeStatus report lookup error", " PA(n)::dnldhcode - could
//   not parse", Kbee's expression errors, the codes database's "DB search
//   failed", "Access [ PC_N_LORES ] directly.", "convertIndexToFreq - not
//   implemented": lookups in the shipped data dictionary, which holds every
//   code, label and expression of the shipped controller types.
//   "KRSBase [..] - Not a valid table name": a table is looked up among those
//   the log database holds before it is opened.
//   "Hi-Res does not record a sample.": hi-res rows are written without a
//   sample. "KRSBase::CreateEntry() - Cannot append data!": tables are open
//   before rows are added. "SystemTable already created": the value tables
//   are made with the site's type. The new-table notices ("numFields=0",
//   "Number of … tables > 200"): a table is made only for downloadable
//   channels, and 200 tables take 200 changes of the history configuration.
//   "Error storing value": the value tables take every code the controller
//   replies with.
//   "An error occured while configuring events": only a failing read of the
//   events table brings it up, and no seam fails reads.
//   "Invalid Response received [..]; DBG 0n": the engine takes a read reply
//   without values for no reply, and a reply with other codes for no answer
//   to the request.
//   "Error retrieving version data.": the shipped data dictionary holds a
//   version row for every controller type it names.
//   "History Index out of range": the engine takes a history dump only at
//   the length its request asked for; a shorter one ends as no reply.
// Rows left out: a reply time-out under an agent's box (the box is shown from
// the handler of the reply or the time-out: nothing is in flight), the
// download ending under its own agent's box (the agent waits in the box), a
// close answered No while connecting (its download goes on; the session
// tests' table of link states has it).

#include "MonitorFixture.h"

#include "ConsoleSite.h"
#include "TestEnv.h"
#include "comm/KComManager.h"
#include "comm/KModemLines.h"
#include "comm/KPortTables.h"
#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KMenuTreeReport.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentDL.h"
#include "common/KActivityLog.h"
#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Settings.h"
#include "platform/db/Database.h"
#include "platform/serial/ModemList.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <sqlite3.h>

using namespace sessiontest;
using consoletest::ConsoleSite;

namespace {

constexpr const char *kAbortDownload = "You are currently downloading data. Abort download?";
constexpr const char *kAbortSession = "You are currently monitoring. Abort session?";

// What happens while the box is up.
enum class Event {
    LineLost,
    TimeOut,
    Stop,
    CloseConsole,
    CloseYes,
    CloseNo,
    AutoDue,
    DownloadEnds,
    LineLostThenAutoDue
};

const char *eventName(Event e)
{
    switch (e) {
    case Event::LineLost:
        return "LineLost";
    case Event::TimeOut:
        return "TimeOut";
    case Event::Stop:
        return "Stop";
    case Event::CloseConsole:
        return "CloseConsole";
    case Event::CloseYes:
        return "CloseYes";
    case Event::CloseNo:
        return "CloseNo";
    case Event::AutoDue:
        return "AutoDue";
    case Event::DownloadEnds:
        return "DownloadEnds";
    case Event::LineLostThenAutoDue:
        return "LineLostThenAutoDue";
    }
    return "";
}

// How the run of the box starts.
enum class Start { Download, Monitor };

// How long the box may take to come up, and the session to come to rest
// after it, whatever the machine is doing: the line's own bound on the
// longest run of the sweep, a buffer that fails its twelve transmissions,
// each ended at the latest at its cap (its time-out and its 196 bytes at 300
// baud: about 7 s), after a download whose other requests a healthy line
// answers at once; a busy machine makes them late, and resent at the
// sweep's short time-outs, but not longer than that.
constexpr int kRunBoundMs = 120000;

class AgentBoxes;

// One box of the sweep: how it is brought up, the cause its run has when it
// is answered No (or OK) and nothing else happened, the cause recorded before
// it was shown, and the events that can happen under it.
struct BoxCase {
    const char *name;
    const char *text;
    std::function<void(AgentBoxes &)> arrange;
    const char *causeBefore; // recorded before the box: the attempt's cause whatever follows
    const char *causeOfNo;   // a No (or the OK of a notice) ends the run with this cause
    bool question;
    std::vector<Event> events;
    Start start = Start::Download;
    bool connecting = false;         // shown while the connection is set up: nothing asked by a stop or a close
    bool recorded = true;            // the site's log database keeps the attempt
    const char *yesBefore = nullptr; // a box answered Yes that brings this one up
};

// The questions of a run: none may be shown about a run that ended.
const char *const kRunQuestions[] = {"Continue downloading?",      "Try again?",
                                     "Continue connection setup?", "Download failed (error 1)",
                                     "Continue current date",      "Unexpected State"};

// Frames written while the session's link is not open.
KProxy *g_probed = nullptr;
int g_sendsOnClosedLink = 0;
void probe(KComManager::TimingPoint point)
{
    if (point == KComManager::TimingPoint::RequestWritten && g_probed && g_probed->getEngine() &&
        !g_probed->getEngine()->isLinkOpen())
        ++g_sendsOnClosedLink;
}

using Counts = std::vector<std::pair<QString, qint64>>;

// Rows of every table but the attempts' own, on an open connection.
Counts tableCounts(sqlite3 *db)
{
    Counts counts;
    sqlite3_stmt *st = nullptr;
    QStringList tables;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr) ==
        SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const QString &table : tables) {
        if (table == QLatin1String("Downloads"))
            continue;
        const auto n = connectionRows(db, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table));
        counts.emplace_back(table, n.empty() ? -1 : n[0][0]);
    }
    return counts;
}

// Boxes nobody queued an answer for are answered with their default and
// looked at by the test; a queued answer given to another box fails it.
void letOtherBoxesThrough(const QString &failure)
{
    if (!failure.startsWith(QLatin1String("unexpected message box")))
        ADD_FAILURE() << failure.toStdString();
}

class AgentBoxes : public MonitorTest {
public:
    // For the boxes' arrangements.
    using E2ETest::m_proxy;
    using E2ETest::m_sim;
    using E2ETest::m_site;
    using E2ETest::startSimulator;

    void SetUp() override
    {
        MonitorTest::SetUp();
        KMibMenuTree::InstallMenuTreeServices();
        // Short reply time-outs for the connection's set-up too.
        m_timing.readTimeoutMs = 200;
        m_timing.setTimeoutMs = 200;
        shortenTableTimeouts(150);
        QDir().mkpath(m_site->m_folder);
        auto site = std::make_unique<ConsoleSite>(m_site->m_folder);
        m_consoleSite = site.get();
        m_site = std::move(site);
        KComManager::setTimingProbe(probe);
    }
    void TearDown() override
    {
        KComManager::setTimingProbe(nullptr);
        g_probed = nullptr;
        zen::db::Database::setWriteFailureForTest({});
        zen::test::boxes().setFailureHandler({});
        MonitorTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KMenuTreeLoader::install(nullptr);
        KMenuTreeReport::install(nullptr);
    }

    zsim::SimConfig xmin() const { return simConfig(QStringLiteral("VEXARD"), 160, 5); }
    zsim::SimConfig hiLo() const { return simConfig(QStringLiteral("VXB"), 120, 5); }
    static void failWritesTo(const char *table)
    {
        zen::db::Database::setWriteFailureForTest(
            [table](const QString &name) { return name.startsWith(QLatin1String(table)); });
    }
    quint16 simCode(const char *name) { return *m_sim->controller().resolve(QString::fromLatin1(name)); }
    KOCFrame *frame() const { return m_consoleSite->m_link ? m_consoleSite->m_link->Frame() : nullptr; }
    // Runs the program's events for `ms`.
    static void pump(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A first download, so that the site's log database and tables exist;
    // the controller then runs on for `minutes`, with `config`'s values.
    void downloadOnce(zsim::SimConfig config, int minutes = 60)
    {
        ASSERT_TRUE(download());
        startSimulator(later(config, minutes));
    }
    void downloadOnce() { downloadOnce(xmin()); }
    // A site that downloaded before, now reached through the relay, whose
    // login is answered with `status` (-1: accepted).
    void downloadThenRelay(int status, int relayState = KSessionSite::RelayAuthenticated)
    {
        zsim::SimConfig relay = xmin();
        relay.medium = zsim::Medium::Relay;
        relay.relay.forcedStatus = status;
        downloadOnce(relay);
        m_site->m_relayState = relayState;
    }
    // A site that downloaded before; its controller then reports `value` for `name`.
    void downloadThenReport(const char *name, const char *value)
    {
        zsim::SimConfig c = xmin();
        c.controller.values.push_back({QString::fromLatin1(name), QString::fromLatin1(value)});
        downloadOnce(c);
    }
    QDateTime now() const { return simulatedNow(); }

    void act(Event event, int answer);
    // Whether the last automatic download fell due while the user was being
    // asked about the session (it then stays due, turned down as busy).
    bool m_autoDueUnderBox = false;

    ConsoleSite *m_consoleSite = nullptr;
};


void AgentBoxes::act(Event event, int answer)
{
    auto &boxes = zen::test::boxes();
    switch (event) {
    case Event::LineLost:
        m_sim->stop();
        break;
    case Event::TimeOut:
        m_sim->clearFaults();
        m_sim->addFault(unanswered());
        break;
    case Event::Stop:
    case Event::CloseConsole:
        // A download asked for or running is asked about; the user means it.
        if (m_proxy->getDownloadState() != KProxy::NoDownload || m_proxy->getMonitorState() == KProxy::Monitoring)
            boxes.expect(IDYES);
        if (event == Event::Stop) {
            auto *quit = frame() ? frame()->findChild<QPushButton *>(QStringLiteral("1026")) : nullptr;
            ASSERT_NE(quit, nullptr);
            ASSERT_TRUE(quit->isEnabled());
            quit->click();
        } else {
            ASSERT_NE(frame(), nullptr);
            frame()->close();
        }
        break;
    case Event::CloseYes:
    case Event::CloseNo: {
        const bool asks =
            m_proxy->getDownloadState() != KProxy::NoDownload || m_proxy->getMonitorState() == KProxy::Monitoring;
        if (asks)
            boxes.expect(event == Event::CloseYes ? IDYES : IDNO);
        if (m_proxy->askToClose())
            m_proxy->closeSession();
        else
            m_proxy->forgetCloseAnswer();
        break;
    }
    case Event::AutoDue:
        m_autoDueUnderBox = m_proxy->awaitsAnswer();
        m_proxy->startAutoDownload();
        break;
    case Event::DownloadEnds:
        m_sim->clearFaults();
        waitFor([this] { return m_proxy->getDownloadState() == KProxy::NoDownload; }, 20000);
        break;
    case Event::LineLostThenAutoDue:
        // The controller is back at once, and the schedule's download starts a
        // new run while the box of the one that ended is still up.
        m_sim->stop();
        ASSERT_TRUE(waitFor([this] { return m_proxy->getConnectionState() == KProxy::NotConnected; }));
        startSimulator(m_config);
        pump(300);
        m_autoDueUnderBox = m_proxy->awaitsAnswer();
        m_proxy->startAutoDownload();
        break;
    }
    Q_UNUSED(answer);
}

// ---- the boxes ---------------------------------------------------------------------------

const std::vector<Event> kAgentEvents = {Event::LineLost, Event::Stop,    Event::CloseConsole,       Event::CloseYes,
                                         Event::CloseNo,  Event::AutoDue, Event::LineLostThenAutoDue};
const std::vector<Event> kConnectingEvents = {Event::LineLost, Event::Stop,    Event::CloseConsole,
                                              Event::CloseYes, Event::AutoDue, Event::LineLostThenAutoDue};
// The relay's refusal ends the set-up before it is told: nothing is left to stop.
const std::vector<Event> kRefusedEvents = {Event::LineLost, Event::CloseConsole, Event::CloseYes, Event::AutoDue,
                                           Event::LineLostThenAutoDue};
// Told before any connection is opened: there is no line to lose.
const std::vector<Event> kUnopenedEvents = {Event::Stop, Event::CloseConsole, Event::CloseYes, Event::AutoDue};

const std::vector<BoxCase> &boxCases()
{
    static const std::vector<BoxCase> cases = {
        // The session's own questions.
        {"AbortDownload",
         kAbortDownload,
         [](AgentBoxes &t) { t.m_sim->addFault(lateReplies(30)); },
         "",
         "",
         true,
         {Event::LineLost, Event::TimeOut, Event::CloseYes, Event::CloseNo, Event::AutoDue, Event::DownloadEnds}},
        {"AbortSession",
         kAbortSession,
         [](AgentBoxes &) {},
         "",
         "",
         true,
         {Event::LineLost, Event::TimeOut, Event::CloseYes, Event::CloseNo, Event::AutoDue},
         Start::Monitor},
        {"UnknownHistoryType", "Unknown normal history type",
         [](AgentBoxes &t) {
             zsim::SimConfig c = t.xmin();
             c.controller.values.push_back({QStringLiteral("PC_HIST_MODE"), QStringLiteral("3")});
             t.downloadOnce(c);
             // A new session makes its download agent anew.
             t.m_proxy.reset();
         },
         "Unknown normal history type 3", "", false, kAgentEvents},
        // The connection agent's.
        {"NoResponseAtSetup", "Continue connection setup?",
         [](AgentBoxes &t) {
             t.downloadOnce();
             t.m_sim->addFault(faultRule(zsim::FaultAction::Drop, 'S', 1, 12));
         },
         "", "No response from controller; Download aborted.", true, kConnectingEvents, Start::Download, true},
        {"CommunicationsErrorAtSetup", "Communications Error; Try again?",
         [](AgentBoxes &t) {
             t.downloadOnce();
             zsim::FaultRule refused = faultRule(zsim::FaultAction::Status, 'R', 1, 1);
             refused.value = 3;
             t.m_sim->addFault(refused);
         },
         "", "KProxyAgentCnxn::Error parsing message:", true, kConnectingEvents, Start::Download, true},
        {"OtherControllerType", "Zenthora 3 is expecting the controller to be a",
         [](AgentBoxes &t) {
             t.downloadOnce();
             t.m_site->m_system = KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120"));
         },
         "Zenthora 3 is expecting the controller to be a", "", false, kConnectingEvents, Start::Download, true},
        {"UnknownSystem", "Invalid system contacted.", [](AgentBoxes &t) { t.downloadThenReport("PC_SYSTYPE", "99"); },
         "Invalid system contacted", "", false, kConnectingEvents, Start::Download, true},
        {"FirmwareTooOld", "The system's software version is not supported",
         [](AgentBoxes &t) { t.downloadThenReport("PC_PROG_VER", "100"); },
         "The system's software version is not supported", "", false, kConnectingEvents, Start::Download, true},
        {"FirmwareNewer", "This version of Zenthora 3 does not fully",
         [](AgentBoxes &t) { t.downloadThenReport("PC_PROG_VER", "161"); }, "", "", false, kConnectingEvents,
         Start::Download, true},
        // The relay's refusals and the site's relay settings.
        {"RelayFull", "Tessaro: This controller cannot accept any more new users",
         [](AgentBoxes &t) { t.downloadThenRelay(8); }, "Tessaro: This controller cannot accept any more new users", "",
         false, kRefusedEvents, Start::Download, true},
        {"RelayAuthCodeInvalid", "Tessaro: Authorization Code for this Serial Number is no longer valid.",
         [](AgentBoxes &t) { t.downloadThenRelay(9); }, "Tessaro: Authorization Code", "", false, kRefusedEvents,
         Start::Download, true},
        {"RelayControllerAway", "Tessaro: A controller matching this Serial Number is currently not connected.",
         [](AgentBoxes &t) { t.downloadThenRelay(10); }, "Tessaro: A controller matching", "", false, kRefusedEvents,
         Start::Download, true},
        {"RelayControllerUnknown", "Tessaro: A controller matching this Serial Number and Authorization Code cannot",
         [](AgentBoxes &t) { t.downloadThenRelay(10, 4); }, "Tessaro: A controller matching", "", false, kRefusedEvents,
         Start::Download, true},
        {"RelayCredentialsNotSet", "Tessaro Serial Number or Auth code not properly set!",
         [](AgentBoxes &t) {
             t.downloadThenRelay(-1);
             t.m_site->m_relayAuth = QStringLiteral("QX7TLM4"); // seven characters
         },
         "", "", false, kConnectingEvents, Start::Download, true},
        {"RelayHostNotSet", "No relay service host name is set.",
         [](AgentBoxes &t) {
             t.downloadThenRelay(-1);
             zen::openSettings()->remove(QStringLiteral("Relay/Host"));
         },
         "", "", false, kUnopenedEvents, Start::Download, true},
        // The download agents'.
        {"NoResponse", "No response from controller; Continue downloading?",
         [](AgentBoxes &t) {
             zsim::FaultRule lost;
             lost.action = zsim::FaultAction::Drop;
             lost.letter = 'R';
             lost.sub = '2';
             lost.times = 12;
             t.m_sim->addFault(lost);
         },
         "", "No response from controller; Download aborted.", true, kAgentEvents},
        {"CommunicationsError", "Communications Error; Try again?",
         [](AgentBoxes &t) {
             zsim::FaultRule refused;
             refused.action = zsim::FaultAction::Status;
             refused.letter = 'R';
             refused.sub = '2';
             refused.value = 3;
             t.m_sim->addFault(refused);
         },
         "", "Communications Error; Download aborted.", true, kAgentEvents},
        {"ChecksumError", "History buffer checksum error; Continue downloading?",
         [](AgentBoxes &t) {
             // The hi-res buffer itself (not the day's index of the same code
             // before it, whose resend on a busy machine would take a count).
             zsim::FaultRule damaged = faultRule(zsim::FaultAction::BadSum, 'H', 1, 12);
             damaged.code = t.simCode("PC_HI_RES1");
             damaged.size = 196;
             damaged.vary = true;
             t.m_sim->addFault(damaged);
         },
         "", "History buffer checksum error; Download aborted.", true, kAgentEvents},
        {"StatusReportFolder", "Cannot create directory",
         [](AgentBoxes &t) {
             QFile blocker(QDir(t.m_site->m_folder).filePath(QStringLiteral("StatusReports")));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         "", "Download successfully completed", false, kAgentEvents},
        {"StatusReportFile", "Cannot open file",
         [](AgentBoxes &t) {
             // A folder stands where each report of the next minutes would go.
             const QDir folder(QDir(t.m_site->m_folder).filePath(QStringLiteral("StatusReports")));
             const QDateTime now = t.now();
             for (int s = 0; s < 600; ++s)
                 ASSERT_TRUE(
                     folder.mkpath(KProxyAgentDL::statusReportFileName(t.m_site->GetSafeFileName(), now.addSecs(s))));
         },
         "", "Download successfully completed", false, kAgentEvents},
        {"EventsNotStored", "An error occured while storing events",
         [](AgentBoxes &t) {
             t.downloadOnce(t.xmin(), 1440);
             zen::db::Database::setWriteFailureForTest(
                 [](const QString &table) { return table.startsWith(QLatin1String("events")); });
         },
         "", "Events of ", false, kAgentEvents},
        {"HistoryNotStored", "A problem was encountered storing history data",
         [](AgentBoxes &t) {
             t.downloadOnce();
             zen::db::Database::setWriteFailureForTest(
                 [](const QString &table) { return table.startsWith(QLatin1String("xmin")); });
         },
         "", "History could not be stored", false, kAgentEvents},
        {"EventDateSkipped", "Continue current date (Yes), or permanently skip this date (No)?",
         [](AgentBoxes &t) {
             t.downloadOnce(t.xmin(), 1440);
             zsim::FaultRule damaged = faultRule(zsim::FaultAction::BadSum, 'H', 1, 12);
             damaged.code = t.simCode("PC_E_HIST");
             damaged.vary = true;
             t.m_sim->addFault(damaged);
         },
         "", "", true, kAgentEvents, Start::Download, false, true, "History buffer checksum error"},
        {"HiLoHistoryNotStored", "A problem was encountered storing history data",
         [](AgentBoxes &t) {
             t.startSimulator(t.hiLo());
             t.downloadOnce(t.hiLo());
             AgentBoxes::failWritesTo("lores");
         },
         "", "History could not be stored", false, kAgentEvents},
        // The site's, under the download agent: its log database cannot be opened.
        {"LogDatabaseUnopenable", "A problem was encountered initializing the log database",
         [](AgentBoxes &t) { ASSERT_TRUE(QDir().mkpath(KLogDBMgr::DatabasePath(t.m_site->m_folder))); }, "", "", false,
         kAgentEvents, Start::Download, false, false},
        // The site's log database holds something else under the events'
        // table name.
        {"LogDatabaseNotPrepared", "The log database could not be prepared for the download",
         [](AgentBoxes &t) {
             t.downloadOnce(t.xmin(), 1440);
             t.m_site->closeLogs();
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(KLogDBMgr::DatabasePath(t.m_site->m_folder).toUtf8().constData(), &db), SQLITE_OK);
             ASSERT_EQ(
                 sqlite3_exec(db, "DROP TABLE events; CREATE VIEW events AS SELECT 1 AS x", nullptr, nullptr, nullptr),
                 SQLITE_OK);
             sqlite3_close(db);
         },
         "", "The log database could not be prepared", false, kAgentEvents},
        // The log database's, under the download agent.
        {"LogTableMissing", "has not been created yet!",
         [](AgentBoxes &t) {
             t.downloadOnce();
             t.m_site->closeLogs();
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(KLogDBMgr::DatabasePath(t.m_site->m_folder).toUtf8().constData(), &db), SQLITE_OK);
             const auto names = [&] {
                 QStringList tables;
                 sqlite3_stmt *st = nullptr;
                 sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'xmin%'", -1,
                                    &st, nullptr);
                 while (sqlite3_step(st) == SQLITE_ROW)
                     tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
                 sqlite3_finalize(st);
                 return tables;
             }();
             for (const QString &table : names)
                 sqlite3_exec(db, QStringLiteral("DROP TABLE \"%1\"").arg(table).toUtf8().constData(), nullptr, nullptr,
                              nullptr);
             sqlite3_close(db);
         },
         "", "", false, kAgentEvents},
    };
    return cases;
}

struct SweepRow {
    int box;
    Event event;
    int answer;
};

std::vector<SweepRow> sweepRows()
{
    std::vector<SweepRow> rows;
    for (int b = 0; b < int(boxCases().size()); ++b) {
        const BoxCase &c = boxCases()[size_t(b)];
        for (Event e : c.events) {
            // The answer matters only where the run goes on under the box.
            const bool goesOn = e == Event::CloseNo || e == Event::AutoDue || e == Event::DownloadEnds;
            if (c.question && goesOn)
                rows.push_back({b, e, IDNO});
            rows.push_back({b, e, c.question ? IDYES : IDOK});
        }
    }
    return rows;
}

class BoxSweep : public AgentBoxes, public ::testing::WithParamInterface<SweepRow> {};

TEST_P(BoxSweep, RunEndedUnderTheBoxGoesNoFurther)
{
    const SweepRow row = GetParam();
    const BoxCase &box = boxCases()[size_t(row.box)];
    auto &boxes = zen::test::boxes();
    // Other boxes (the line's own, the questions asked under the box) are
    // answered with their default and looked at below.
    boxes.setFailureHandler(letOtherBoxesThrough);
    startSimulator(xmin());
    box.arrange(*this);
    if (HasFatalFailure())
        return;

    if (!m_proxy)
        m_proxy = std::make_unique<KProxy>(m_site.get());
    g_probed = m_proxy.get();
    if (box.start == Start::Monitor) {
        addModels({"PC_TICK"});
        ASSERT_TRUE(startMonitoring(QString()));
    }

    // The database's rows at each end of an attempt.
    Counts atEnd;
    m_site->m_onLastDownload = [&] {
        if (m_site->m_logs)
            atEnd = tableCounts(m_site->m_logs->handle());
    };
    const int endsBefore = ends();
    const size_t summariesBefore = summaries().size();
    const int autoBefore = m_site->autoTold();
    const int busyBefore = m_site->m_autoBusy;
    m_autoDueUnderBox = false;
    g_sendsOnClosedLink = 0;
    boxes.clear();

    quint32 runAtShow = 0;
    quint32 runAtAnswer = 0;
    qsizetype boxesAtAnswer = 0;
    if (box.yesBefore)
        boxes.expect(IDYES, QString::fromLatin1(box.yesBefore));
    boxes.expectAfter(0, row.answer, QString::fromLatin1(box.text), [&] {
        runAtShow = m_proxy->runNumber();
        act(row.event, row.answer);
        // Read for a while, as a person would.
        pump(300);
        runAtAnswer = m_proxy->runNumber();
        boxesAtAnswer = boxes.boxes().size();
        // A session's question whose run ended under it is asked anew: the
        // user answers as before.
        if (runAtAnswer != runAtShow && box.question && box.text[0] == 'Y')
            boxes.expect(row.answer, QString::fromLatin1(box.text));
    });

    if (box.start == Start::Monitor) {
        auto *quit = frame() ? frame()->findChild<QPushButton *>(QStringLiteral("1026")) : nullptr;
        ASSERT_NE(quit, nullptr);
        quit->click();
    } else if (QLatin1String(box.text) == QLatin1String(kAbortDownload)) {
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
        auto *quit = frame() ? frame()->findChild<QPushButton *>(QStringLiteral("1026")) : nullptr;
        ASSERT_NE(quit, nullptr);
        quit->click();
    } else {
        ASSERT_TRUE(m_proxy->startDownload());
    }
    ASSERT_TRUE(waitFor([&] { return boxesAtAnswer > 0; }, kRunBoundMs)) << "the box did not come up";
    ASSERT_TRUE(waitFor(
        [&] {
            return m_proxy->getDownloadState() == KProxy::NoDownload &&
                   m_proxy->getAttempt().GetState() == KDownloadAttempt::Idle &&
                   (m_proxy->getMonitorState() == KProxy::Monitoring || m_proxy->isIdle()) &&
                   zen::MessageBoxService::openCount() == 0;
        },
        kRunBoundMs))
        << "the session did not come to rest: download " << m_proxy->getDownloadState() << ", attempt "
        << m_proxy->getAttempt().GetState() << ", idle " << m_proxy->isIdle() << ", connection "
        << m_proxy->getConnectionState() << ", boxes " << zen::MessageBoxService::openCount();
    pump(200);
    zen::db::Database::setWriteFailureForTest({});
    const QList<zen::ScriptedMessageBoxes::Box> shownBoxes = boxes.boxes();
    // An answer kept for a question asked anew that was not.
    if (boxes.pendingAnswers() > 0)
        boxes.clear();

    const bool endedUnder = runAtAnswer != runAtShow;
    const QString asked = QString::fromLatin1(box.text);
    QStringList shownTexts;
    for (const auto &b : shownBoxes)
        shownTexts << b.text;
    SCOPED_TRACE(QStringLiteral("ended under the box: %1; boxes: %2")
                     .arg(endedUnder)
                     .arg(shownTexts.join(QStringLiteral(" | ")))
                     .toStdString());

    // Nothing sent on a closed link.
    EXPECT_EQ(g_sendsOnClosedLink, 0);

    // No question about a run that ended under the box.
    if (endedUnder) {
        for (qsizetype i = boxesAtAnswer; i < shownBoxes.size(); ++i) {
            for (const char *question : kRunQuestions) {
                EXPECT_FALSE(shownBoxes[i].text.contains(QLatin1String(question)))
                    << "asked after the run ended: " << shownBoxes[i].text.toStdString();
            }
        }
    }

    // The attempt of a site without its log database is told, not kept.
    if (!box.recorded)
        return;

    // Nothing stored after the attempt's end.
    const bool monitoring = m_proxy->isMonitoring();
    if (monitoring) {
        ASSERT_TRUE(stopMonitoring());
    }
    ASSERT_TRUE(waitFor([&] { return m_proxy->isIdle(); }));
    // A monitoring stopped under its question had no attempt.
    if (ends() == endsBefore) {
        EXPECT_EQ(box.start, Start::Monitor) << "no attempt ended";
        EXPECT_EQ(monitoring, row.answer == IDNO && (row.event == Event::CloseNo || row.event == Event::AutoDue))
            << "monitoring not as left";
        // An automatic download falling due under the monitoring's question
        // stays due: turned down as busy, once.
        EXPECT_EQ(m_site->autoTold() - autoBefore, row.event == Event::AutoDue ? 1 : 0);
        if (row.event == Event::AutoDue) {
            EXPECT_TRUE(m_autoDueUnderBox);
            EXPECT_EQ(m_site->m_autoBusy - busyBefore, 1);
        }
        return;
    }
    m_site->closeLogs();
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(KLogDBMgr::DatabasePath(m_site->m_folder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK &&
            !atEnd.empty()) {
            EXPECT_EQ(tableCounts(db), atEnd) << "rows stored after the attempt ended";
        }
        sqlite3_close(db);
    }

    // One summary for each attempt that ended, with its true cause, and no
    // second cause beside it.
    const auto rows = summaries();
    ASSERT_EQ(int(rows.size() - summariesBefore), ends() - endsBefore);
    const DownloadRow &first = rows[summariesBefore];
    const QString cause = first.text;
    const bool autoRan = ends() - endsBefore > 1;
    if (*box.causeBefore) {
        EXPECT_TRUE(cause.contains(QLatin1String(box.causeBefore))) << cause.toStdString();
    } else if (endedUnder) {
        switch (row.event) {
        case Event::LineLost:
        case Event::LineLostThenAutoDue:
            EXPECT_FALSE(cause.contains(QLatin1String("User interrupted")) ||
                         cause.contains(QLatin1String("cancelled")))
                << cause.toStdString();
            EXPECT_EQ(first.status, 2);
            break;
        case Event::TimeOut:
            EXPECT_TRUE(cause.contains(QLatin1String("No response from controller"))) << cause.toStdString();
            break;
        case Event::Stop:
        case Event::CloseConsole:
        case Event::CloseYes:
            EXPECT_TRUE(
                cause.contains(QLatin1String(box.connecting ? "cancelled before it started" : "User interrupted")))
                << cause.toStdString();
            break;
        default:
            break;
        }
    } else if ((row.answer == IDNO || !box.question) && *box.causeOfNo) {
        EXPECT_TRUE(cause.contains(QLatin1String(box.causeOfNo))) << cause.toStdString();
    } else if (row.answer == IDYES && box.question && asked != QLatin1String(kAbortDownload) &&
               asked != QLatin1String(kAbortSession)) {
        EXPECT_EQ(first.status, 1) << cause.toStdString();
    }
    // No detail row with the text an end adds when no cause was recorded.
    for (const DownloadRow &detail : downloadRows(m_site->m_folder)) {
        if (detail.date == first.date && detail.type >= 3) {
            for (const char *text : {"User interrupted", "Unknown Error 2", "cancelled before it started"}) {
                EXPECT_FALSE(detail.text.contains(QLatin1String(text))) << detail.text.toStdString();
            }
        }
    }

    // Monitoring and the schedule as the user left them.
    if (box.start == Start::Monitor) {
        EXPECT_EQ(monitoring, row.answer == IDNO && (row.event == Event::CloseNo || row.event == Event::AutoDue));
    }
    if (row.event == Event::LineLostThenAutoDue) {
        // The new run is its own: the old box's answer did not end it, and
        // it ends by itself. What brings up a notice (the site, the
        // controller, a failing disk) holds for it too; a connection opened
        // under the set-up's box may be refused (the schedule is told and
        // tries again).
        // A box of the ended run still up (not closed with its link) keeps
        // the session asking: the download stays due, turned down as busy.
        const QString last = rows.back().text;
        EXPECT_FALSE(last.contains(QLatin1String("User interrupted"))) << last.toStdString();
        if (m_autoDueUnderBox) {
            EXPECT_EQ(ends() - endsBefore, 1);
            EXPECT_EQ(m_site->m_autoBusy - busyBefore, 1);
        } else {
            if (box.question && !box.connecting) {
                EXPECT_EQ(rows.back().status, 1) << last.toStdString();
            }
            EXPECT_EQ(ends() - endsBefore, 2);
        }
    }
    if (row.event == Event::AutoDue || row.event == Event::LineLostThenAutoDue) {
        // Run after, or refused and told, once.
        EXPECT_EQ(m_site->autoTold() - autoBefore, 1) << "the automatic download was lost";
        Q_UNUSED(autoRan);
    } else {
        EXPECT_EQ(m_site->autoTold(), autoBefore) << "a download turned automatic";
    }
    EXPECT_FALSE(m_proxy->isAutoDownload());
    Q_UNUSED(asked);
}

void PrintTo(const SweepRow &r, std::ostream *os)
{
    const BoxCase &box = boxCases()[size_t(r.box)];
    *os << "\"" << box.text << "\" meets " << eventName(r.event) << ", answered "
        << (r.answer == IDNO ? "No" : r.answer == IDYES ? "Yes" : "OK");
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxSweep, ::testing::ValuesIn(sweepRows()), [](const auto &info) {
    const SweepRow &r = info.param;
    return std::string(boxCases()[size_t(r.box)].name) + "_" + eventName(r.event) + "_" +
           (r.answer == IDNO    ? "No"
            : r.answer == IDYES ? "Yes"
                                : "Ok");
});

// A call that does not connect, with each result a modem can dial to: its
// box is read while the user stops, a close goes through or an automatic
// download falls due. The modem is not dialled again for the run that ended.
class ModemBoxes : public AgentBoxes {
protected:
    static constexpr int kChannel = 3;
    void SetUp() override
    {
        AgentBoxes::SetUp();
        m_timing.dialTimeLimitMs = 3000;
        m_timing.modemCommandTimeoutMs = 1000;
        m_timing.dialPollMs = 250;
        KProxy::setTimingForTest(m_timing);
        InitPortTables();
    }
    void TearDown() override
    {
        if (m_proxy)
            m_proxy->closeSession();
        m_proxy.reset();
        EXPECT_TRUE(waitFor([] {
            const zen::AtDialler *line = KModemLines::line(kChannel + 64);
            return line && line->isFree() && !line->owner();
        }));
        zen::ModemList::removeModem(kChannel);
        AgentBoxes::TearDown();
    }
};

TEST_F(ModemBoxes, ACallThatFailedIsNotDialledAgainForARunThatEnded)
{
    zsim::SimConfig config = xmin();
    config.medium = zsim::Medium::Modem;
    startSimulator(config);
    zen::ModemList::setModem(
        {kChannel, QStringLiteral("Test Modem"), m_sim->ptyPath(), QStringLiteral("ATZ|ATE0 V1 Q0 &C1 &D2 S12=10")});
    m_site->m_connectionType = KSessionSite::Modem;
    m_site->m_port = kChannel;
    m_site->m_modemName = QStringLiteral("Test Modem");
    m_site->m_phoneNumber = QStringLiteral("555-1234");
    m_proxy = std::make_unique<KProxy>(m_site.get());
    g_probed = m_proxy.get();
    auto &boxes = zen::test::boxes();
    boxes.setFailureHandler(letOtherBoxesThrough);
    const std::pair<zsim::ModemOutcome::Kind, const char *> results[] = {
        {zsim::ModemOutcome::Busy, "BUSY"},          {zsim::ModemOutcome::NoCarrier, "NO CARRIER"},
        {zsim::ModemOutcome::NoAnswer, "NO ANSWER"}, {zsim::ModemOutcome::NoDialtone, "NO DIALTONE"},
        {zsim::ModemOutcome::Error, "ERROR"},
    };
    // The console's "Quit Operation" is not offered while the modem dials.
    for (const auto &[kind, word] : results)
        for (Event event : {Event::CloseConsole, Event::CloseYes, Event::AutoDue}) {
            SCOPED_TRACE(std::string(word) + " " + eventName(event));
            zsim::ModemOutcome outcome;
            outcome.kind = kind;
            outcome.delayMs = 100;
            m_sim->modem()->setOutcome(QStringLiteral("5551234"), outcome);
            const QString failed = QStringLiteral("Connection Failed: %1").arg(QLatin1String(word));
            InitPortTables(); // no redial wait between the rows
            boxes.clear();
            const size_t dials = m_sim->modem()->eventTimes(QStringLiteral("DIAL")).size();
            const int autoBefore = m_site->autoTold();
            const int busyBefore = m_site->m_autoBusy;
            quint32 runAtShow = 0;
            quint32 runAtAnswer = 0;
            bool answered = false;
            boxes.expectAfter(0, IDOK, failed, [&] {
                runAtShow = m_proxy->runNumber();
                act(event, IDOK);
                pump(300);
                runAtAnswer = m_proxy->runNumber();
                answered = true;
            });
            ASSERT_TRUE(m_proxy->startDownload());
            ASSERT_TRUE(waitFor([&] { return answered && m_proxy->isIdle(); }, 20000))
                << KActivityLog::PendingTextForTest().toStdString();
            pump(500);
            // A download falling due while the call fails is refused and told.
            if (event != Event::AutoDue) {
                EXPECT_NE(runAtAnswer, runAtShow) << "the run did not end under the box";
            }
            EXPECT_EQ(m_sim->modem()->eventTimes(QStringLiteral("DIAL")).size(), dials + 1) << "dialled again";
            // The close under the call's box asks about the download still dialling.
            for (const auto &box : boxes.boxes()) {
                EXPECT_TRUE(box.text == failed ||
                            (event != Event::AutoDue && box.text == QLatin1String(kAbortDownload)))
                    << "asked after the run ended: " << box.text.toStdString();
            }
            // Turned down as busy: nothing attempted, no failure counted.
            EXPECT_EQ(m_site->autoTold() - autoBefore, event == Event::AutoDue ? 1 : 0);
            EXPECT_EQ(m_site->m_autoBusy - busyBefore, event == Event::AutoDue ? 1 : 0);
            EXPECT_EQ(g_sendsOnClosedLink, 0);
        }
}

} // namespace
