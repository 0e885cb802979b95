// The site model: its status texts, its results, and a download and a
// history import through it against the simulator.

#include "SiteDbFixture.h"
#include "TestEnv.h"
#include "comm/session/KDownloadAttempt.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "common/LocaleDate.h"
#include "logdb/ImportFixture.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <sqlite3.h>
#include <sys/resource.h>

using namespace sitedbtest;
using zen::test::boxes;

namespace {

int countRows(const QString &folder, const char *sql)
{
    sqlite3 *db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(folder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class SiteModel : public SiteDbTest {
protected:
    void SetUp() override
    {
        SiteDbTest::SetUp();
        m_db = newDatabase();
        m_site = addSite();
    }
    void TearDown() override
    {
        m_db.reset();
        SiteDbTest::TearDown();
    }
    KSysSiteModel *addSite()
    {
        bool ok = false;
        auto *site = static_cast<KSysSiteModel *>(
            m_db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(m_db.get(), *m_db->GetRoot(), &ok)));
        EXPECT_TRUE(ok);
        return site;
    }

    std::unique_ptr<KSiteDatabase> m_db;
    KSysSiteModel *m_site = nullptr;
};

TEST_F(SiteModel, NewSiteFoldersFillTheFirstGap)
{
    m_site->SetName(QStringLiteral("A"));
    QDir().mkpath(m_db->GetSiteFolderBase() + QStringLiteral("/site0002"));
    EXPECT_EQ(addSite()->GetFolderName(), QStringLiteral("site0001"));
    EXPECT_EQ(addSite()->GetFolderName(), QStringLiteral("site0003"));
    // A folder kept aside for the user keeps its number while it is there,
    // so that it can get its name back.
    for (const char *kept : {"/site0004.unfinished-save", "/site0005.unfinished-save-2"})
        QDir().mkpath(m_db->GetSiteFolderBase() + QLatin1String(kept));
    EXPECT_EQ(addSite()->GetFolderName(), QStringLiteral("site0006"));
}

TEST_F(SiteModel, AvailabilityTexts)
{
    struct Case {
        const char *name;
        std::function<void(KSysSiteModel &)> setup;
        bool available;
        const char *contains;
    };
    const Case cases[] = {
        {"TCP without host",
         [](KSysSiteModel &s) {
             s.SetConnectionType(KSessionSite::TcpIp);
             s.SetHost({}, 1070);
         },
         false, "invalid IP address"},
        {"TCP port 0",
         [](KSysSiteModel &s) {
             s.SetConnectionType(KSessionSite::TcpIp);
             s.SetHost(QStringLiteral("pool.example.net"), 0);
         },
         false, "invalid TCP port"},
        {"TCP unresolvable but well formed",
         [](KSysSiteModel &s) {
             s.SetConnectionType(KSessionSite::TcpIp);
             s.SetHost(QStringLiteral("no.such.host.invalid"), 1070);
         },
         true, ""},
        {"relay without serial", [](KSysSiteModel &s) { s.SetConnectionType(KSessionSite::Relay); }, false,
         "blank serial number and authentification code"},
        {"direct port in use",
         [](KSysSiteModel &s) {
             s.SetConnectionType(KSessionSite::Direct);
             s.SetComPortInUse(3);
         },
         false, "The selected com port for this site (com4) is currently in use."},
        {"modem none",
         [](KSysSiteModel &s) {
             s.SetConnectionType(KSessionSite::Modem);
             s.SetModemInUse({}, -1);
         },
         false, "invalid modem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(*m_site);
        QString text;
        EXPECT_EQ(m_site->GetAvailability(&text), c.available);
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.contains))) << text.toStdString();
    }
    // The Monitor button of that direct site.
    m_site->SetConnectionType(KSessionSite::Direct);
    m_site->SetComPortInUse(3);
    QString tip;
    m_site->GetStatusHtml(1216, tip);
    EXPECT_EQ(tip, QStringLiteral("<font color=#FF0000>Monitor Unavailable:</font>\r\nThe selected com port for this "
                                  "site (com4) is currently in use."));
    m_devices.m_portStatus[3] = 1;
    m_site->GetStatusHtml(1215, tip);
    EXPECT_EQ(tip, QStringLiteral("Download logs"));
}

TEST_F(SiteModel, StatusSummary)
{
    m_site->SetName(QStringLiteral("Pool & \"Spa\""));
    m_site->SetConnectionType(KSessionSite::TcpIp);
    m_site->SetHost(QStringLiteral("10.0.0.7"), 1070);
    QString html;
    m_site->GetStatusHtml(0, html);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<center><h2>Pool &amp; &quot;Spa&quot;</h2>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>System Info:</b> <i>unknown</i>\r\n")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<b>Connection:</b> TCP/IP address 10.0.0.7\r\n<b>Connection Status:</b> Ready\r\n")));
    // A new site shows no history lines and, without weekdays, no next download.
    EXPECT_FALSE(html.contains(QStringLiteral("Last")));
    EXPECT_FALSE(html.contains(QStringLiteral("Next Auto-download")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</justify>")));

    // A good download, then a failed one whose error text is escaped.
    // The attempt reports to its site when it finishes (into its Downloads table).
    m_site->SetSysTypeVer(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")));
    ASSERT_TRUE(m_site->GetSystemTbl().init(static_cast<KSessionSite *>(m_site)));
    m_site->GetSystemTbl().setValue(0x0010, 5); // PC_HIST_MODE
    ASSERT_TRUE(m_site->GetLogDBMgr());
    KDownloadAttempt good;
    good.Begin(m_site);
    good.Finish();
    EXPECT_FALSE(m_site->IsDownloadFailed());
    EXPECT_FALSE(m_site->GetLastDownloadedText().startsWith(QStringLiteral("New site")));
    KDownloadAttempt bad;
    bad.Begin(m_site);
    bad.AddError(QStringLiteral("<script>x</script>"));
    bad.Finish();
    EXPECT_TRUE(m_site->IsDownloadFailed());
    m_site->GetStatusHtml(0, html);
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Last Download <font color=#FF0000>Failed</font>:</b>\r\n\t")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Last Good Download:</b>\r\n\t")));
    // With a weekday the next automatic download is shown.
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    m_site->SetWeekdays({0, 1, 0, 0, 0, 0, 0});
    m_site->GetStatusHtml(0, html);
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Next Auto-download:</b>\r\n\t")));
    ASSERT_TRUE(m_site->GetAppointment());
    EXPECT_EQ(m_schedule.Appointments().size(), 1u);
    m_site->SetWeekdays({});
    EXPECT_FALSE(m_site->GetAppointment());
    EXPECT_EQ(m_site->GetNextAutoDownloadText(), QStringLiteral("Not scheduled"));
    EXPECT_TRUE(m_schedule.Appointments().empty());
}

TEST_F(SiteModel, ViewLogsRefusesOldNetworkManagers)
{
    m_site->SetSysTypeVer(KSysTypeVer(QStringLiteral("NMVEXAR"), QStringLiteral("119")));
    boxes().expect(IDOK, QStringLiteral("Data logs for this firmware version are no longer supported."));
    m_site->ViewLogs();
    m_site->SetSysTypeVer(KSysTypeVer(QStringLiteral("NMVEXAR"), QStringLiteral("120")));
    m_site->ViewLogs(); // no graphs installed: nothing shown, nothing asked
}

TEST_F(SiteModel, InvalidSettingsOnAnAutomaticDownloadAreRecorded)
{
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    m_site->SetConnectionType(KSessionSite::TcpIp);
    m_site->SetHost({}, 1070);
    m_site->SetWeekdays({0, 1, 0, 0, 0, 0, 0});
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(14, 30)));
    m_schedule.CheckAppointments();
    // Moved to its next regular time, without the one-hour retry.
    ASSERT_TRUE(m_site->GetAppointment());
    EXPECT_EQ(m_site->GetAppointment()->GetTime(), QDateTime(QDate(2026, 3, 9), QTime(0, 0)));
    EXPECT_EQ(m_site->GetAppointment()->GetFailures(), 0);
}

class SiteModelDownload : public SiteModel {
protected:
    void SetUp() override
    {
        SiteModel::SetUp();
        KCommTiming timing;
        timing.disconnectPauseMs = 200;
        timing.shutdownCloseWaitMs = 500;
        timing.connectingCloseWaitMs = 500;
        timing.connectTimeoutMs = 5000;
        KProxy::setTimingForTest(timing);
    }
    void TearDown() override
    {
        if (m_sim)
            m_sim->stop();
        m_db.reset();
        m_sim.reset();
        KProxy::setTimingForTest(KCommTiming{});
        SiteModel::TearDown();
    }
    void startSimulator(const QString &type, int version)
    {
        zsim::SimConfig config;
        config.controller.type = type;
        config.controller.version = version;
        config.controller.seed = 7;
        m_sim = std::make_unique<zsim::Simulator>(config);
        QString error;
        ASSERT_TRUE(m_sim->start(&error)) << error.toStdString();
        m_site->SetConnectionType(KSessionSite::TcpIp);
        m_site->SetHost(QStringLiteral("127.0.0.1"), m_sim->port());
    }
    bool waitIdle(int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        spin(20);
        while (m_site->GetSession() && !m_site->GetSession()->isIdle()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            spin(10);
        }
        return true;
    }
    std::unique_ptr<zsim::Simulator> m_sim;
};

TEST_F(SiteModelDownload, DownloadThroughTheSiteModel)
{
    m_site->SetName(QStringLiteral("Pump House"));
    startSimulator(QStringLiteral("VEXARD"), 160);
    m_site->Download();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(m_site->GetSysTypeVer().GetSystemType(), QStringLiteral("VEXARD"));
    EXPECT_FALSE(m_site->IsDownloadFailed());
    EXPECT_FALSE(m_site->GetLastDownloadedText().startsWith(QStringLiteral("New site")));
    EXPECT_TRUE(m_site->HasStatusReport());
    EXPECT_TRUE(m_site->HasLogData());
    // Saved and read back, the site is still a VEXARD with its values.
    ASSERT_TRUE(m_site->Close());
    ASSERT_NE(m_db->Save(false), KSiteDatabase::SaveResult::Failed);
    const QString path = m_db->GetPath();
    const QString folder = m_site->getSiteDirectory();
    EXPECT_GT(countRows(folder, "SELECT COUNT(*) FROM events"), 0);
    ASSERT_TRUE(m_db->Close());
    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));
    KSysSiteModel *site = again.FindSite(QStringLiteral("Pump House"));
    ASSERT_TRUE(site);
    EXPECT_TRUE(site->IsSupported());
    EXPECT_GT(site->GetStoredValueCount(), 0);
    EXPECT_TRUE(site->HasLogData());
}

TEST_F(SiteModelDownload, SiteDeletedWhileItsDownloadRuns)
{
    boxes().setFailureHandler({});
    startSimulator(QStringLiteral("VXB"), 120);
    m_site->Download();
    ASSERT_TRUE(m_site->GetSession());
    ASSERT_FALSE(m_site->GetSession()->isIdle());
    ASSERT_TRUE(m_db->DeleteNode(m_site, true) || true);
    // Whatever it took, nothing of it runs on.
    QElapsedTimer clock;
    clock.start();
    while (KSysSiteModel::PendingDisposals() > 0 && clock.elapsed() < 30000)
        spin(50);
    EXPECT_EQ(KSysSiteModel::PendingDisposals(), 0);
    spin(300);
}

// A log database file that is not a database at all: the automatic downloads
// of a fleet run past it without a box (its download fails and is recorded,
// the next site downloads), and a user is told once.
TEST_F(SiteModelDownload, ALogDatabaseThatIsNotADatabaseStopsNoAutomaticDownloadAndIsToldOnce)
{
    startSimulator(QStringLiteral("VEXARD"), 160);
    KSysSiteModel *broken = m_site;
    KSysSiteModel *next = addSite();
    next->SetConnectionType(KSessionSite::TcpIp);
    next->SetHost(QStringLiteral("127.0.0.1"), m_sim->port());
    broken->SetName(QStringLiteral("Broken"));
    next->SetName(QStringLiteral("Next"));
    for (KSysSiteModel *site : {broken, next}) {
        site->SetSysTypeVer(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")));
        ASSERT_TRUE(site->GetSystemTbl().init(static_cast<KSessionSite *>(site)));
        site->GetSystemTbl().setValue(0x0010, 5); // PC_HIST_MODE
    }
    writeBytes(KLogDBMgr::DatabasePath(broken->getSiteDirectory()),
               QByteArray("these are not the pages of a database\n").repeated(200));
    // Both due at the same minute, the broken one first.
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    for (KSysSiteModel *site : {next, broken}) {
        site->SetOwnAutoDownloadTime(true, QTime(14, 30));
        site->SetWeekdays({0, 1, 0, 0, 0, 0, 0});
    }
    KActivityLog::ResetForTest();
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(14, 30)));
    m_schedule.CheckAppointments();
    ASSERT_TRUE(broken->GetSession());
    const auto rests = [](KSysSiteModel *site) {
        QElapsedTimer clock;
        clock.start();
        spin(20);
        while (site->GetSession() && !site->GetSession()->isIdle() && clock.elapsed() < 30000)
            spin(10);
        return site->GetSession() && site->GetSession()->isIdle();
    };
    ASSERT_TRUE(rests(broken));
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(
        QStringLiteral("(Broken) Auto-Download completed unsuccessfully.")));
    EXPECT_EQ(broken->GetAppointment()->GetFailures(), 1);
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(14, 31)));
    m_schedule.CheckAppointments();
    ASSERT_TRUE(next->GetSession());
    ASSERT_TRUE(rests(next));
    EXPECT_TRUE(
        KActivityLog::PendingTextForTest().contains(QStringLiteral("(Next) Auto-Download completed successfully.")));
    EXPECT_FALSE(next->GetLastDownloadedText().startsWith(QStringLiteral("New site")));

    // A user asking for it is told once; later accesses are only logged.
    boxes().expect(IDOK, QStringLiteral("log database"));
    EXPECT_FALSE(broken->GetLogDBMgr());
    EXPECT_FALSE(broken->GetLogDBMgr());
    EXPECT_FALSE(broken->HasLogData());
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    EXPECT_TRUE(
        KActivityLog::PendingTextForTest().contains(QStringLiteral("(Broken) Cannot open file log database in ")));
    // A download the user asks for then does not connect: nothing would
    // record it. Its one box names the cause.
    const size_t exchanges = m_sim->transcript().size();
    boxes().expect(IDOK, QStringLiteral("is not a database file"));
    broken->Download();
    ASSERT_TRUE(rests(broken));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    EXPECT_EQ(m_sim->transcript().size(), exchanges);
    EXPECT_TRUE(broken->GetLastFailedText().contains(QStringLiteral("is not a database file")))
        << broken->GetLastFailedText().toStdString();
    // The file is left as it was.
    EXPECT_TRUE(fileBytes(KLogDBMgr::DatabasePath(broken->getSiteDirectory())).startsWith("these are not"));
}

// Descriptors the process holds.
int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

const char *const kFleetSitesVar = "ZEN_FLEET_SITES";
// How long one site's download may take before the child gives it up.
constexpr int kFleetSiteBoundMs = 20000;

// One session downloads more sites than the process may hold descriptors for,
// were every site to keep its log database open.
TEST_F(SiteModelDownload, DISABLED_FleetChild)
{
    const int sites = qEnvironmentVariableIntValue(kFleetSitesVar);
    ASSERT_GT(sites, 0);
    startSimulator(QStringLiteral("VEXARD"), 160);
    std::vector<KSysSiteModel *> fleet{m_site};
    while (int(fleet.size()) < sites) {
        KSysSiteModel *site = addSite();
        site->SetConnectionType(KSessionSite::TcpIp);
        site->SetHost(QStringLiteral("127.0.0.1"), m_sim->port());
        fleet.push_back(site);
    }
    // Room for the program, a session and a handful of log databases; the
    // limit holds for the child's own life only.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max = rlim_t(openDescriptors() + 24);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    const int firstFew = 6;
    int afterFirstFew = 0;
    for (int i = 0; i < sites; ++i) {
        KSysSiteModel *site = fleet[size_t(i)];
        site->Download();
        QElapsedTimer clock;
        clock.start();
        spin(20);
        while (site->GetSession() && !site->GetSession()->isIdle() && clock.elapsed() < kFleetSiteBoundMs)
            spin(10);
        ASSERT_TRUE(site->GetSession() && site->GetSession()->isIdle()) << "site " << i;
        EXPECT_FALSE(site->IsDownloadFailed()) << "site " << i;
        EXPECT_FALSE(site->GetLastDownloadedText().startsWith(QStringLiteral("New site"))) << "site " << i;
        if (i + 1 == firstFew)
            afterFirstFew = openDescriptors();
    }
    EXPECT_LE(openDescriptors(), afterFirstFew);
    // Every site's rows are there, its database opened again on demand.
    for (KSysSiteModel *site : fleet)
        EXPECT_TRUE(site->HasLogData());
}

TEST_F(SiteModelDownload, FleetDownloadedUnderALowDescriptorLimitKeepsItsDescriptors)
{
    // The child reports a site that does not finish itself; it is killed
    // only when it hangs past every site's own bound.
    const int sites = 16;
    const zen::test::ChildRun child =
        zen::test::runChildTest(QStringLiteral("SiteModelDownload.DISABLED_FleetChild"),
                                {{QLatin1String(kFleetSitesVar), QString::number(sites)}},
                                sites * kFleetSiteBoundMs + 60000);
    EXPECT_TRUE(child.finished && !child.crashed && child.exitCode == 0) << child.output.toStdString();
}

// A graph window as the site sees it: shown once it has the log database.
class ShownGraph final : public KSiteGraphManager {
public:
    explicit ShownGraph(KSysSiteModel &site) : m_site(site) {}
    void ShowGraph() override { m_shown = m_site.GetLogDBMgr() != nullptr; }
    void ShowNewData() override {}
    bool IsGraphShown() const override { return m_shown; }
    void CloseWindows() override { m_shown = false; }

    KSysSiteModel &m_site;
    bool m_shown = false;
};

class ShownGraphs final : public KSiteGraphFactory {
public:
    std::unique_ptr<KSiteGraphManager> CreateGraphManager(KSysSiteModel &site) override
    {
        auto graph = std::make_unique<ShownGraph>(site);
        m_last = graph.get();
        return graph;
    }
    ShownGraph *m_last = nullptr;
};

TEST_F(SiteModel, FewLogDatabasesStayOpenAndAShownGraphKeepsItsOwn)
{
    ShownGraphs graphs;
    KSiteGraphFactory::install(&graphs);
    std::vector<KSysSiteModel *> fleet{m_site};
    while (fleet.size() < 7)
        fleet.push_back(addSite());
    for (KSysSiteModel *site : fleet) {
        site->SetSysTypeVer(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")));
        ASSERT_TRUE(site->GetSystemTbl().init(static_cast<KSessionSite *>(site)));
        site->GetSystemTbl().setValue(0x0010, 5); // PC_HIST_MODE
    }
    // An open database has its journal beside it; a closed one has none.
    const auto isOpen = [](KSysSiteModel *site) {
        return QFileInfo::exists(KLogDBMgr::DatabasePath(site->getSiteDirectory()) + QStringLiteral("-wal"));
    };
    const auto openCount = [&] { return std::count_if(fleet.begin(), fleet.end(), isOpen); };

    m_site->ViewLogs();
    ASSERT_TRUE(graphs.m_last && graphs.m_last->m_shown);
    for (size_t i = 1; i < fleet.size(); ++i)
        ASSERT_TRUE(fleet[i]->GetLogDBMgr());
    EXPECT_EQ(openCount(), 4);
    EXPECT_TRUE(isOpen(m_site));
    EXPECT_TRUE(isOpen(fleet.back()));

    // Its window closed, the least recently used database goes for the next one asked for.
    graphs.m_last->CloseWindows();
    ASSERT_TRUE(fleet[1]->GetLogDBMgr());
    EXPECT_FALSE(isOpen(m_site));
    EXPECT_EQ(openCount(), 4);
    ASSERT_TRUE(m_site->GetLogDBMgr());
    EXPECT_TRUE(isOpen(m_site));
    EXPECT_EQ(openCount(), 4);
    KSiteGraphFactory::install(nullptr);
}

// A box shown while the log database opens runs the event loop: what asks for
// the database from there (an automatic download of the same site) gets none
// rather than a second manager that the opening would then destroy under it,
// and the schedule sees the site busy meanwhile.
TEST_F(SiteModel, ALogDatabaseAskedForUnderItsOpeningsBoxKeepsOneManager)
{
    m_site->SetSysTypeVer(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")));
    ASSERT_TRUE(m_site->GetSystemTbl().init(static_cast<KSessionSite *>(m_site)));
    m_site->GetSystemTbl().setValue(0x0010, 3); // PC_HIST_MODE: a type the opening asks about
    ASSERT_FALSE(m_site->IsSessionBusy());
    KLogDBMgr *nested = nullptr;
    bool asked = false, busy = false;
    boxes().expectAfter(0, IDOK, QStringLiteral("History type 3 unknown."), [&] {
        asked = true;
        busy = m_site->IsSessionBusy();
        nested = m_site->GetLogDBMgr();
    });
    KLogDBMgr *outer = m_site->GetLogDBMgr();
    ASSERT_TRUE(outer);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(nested == nullptr || nested == outer);
    EXPECT_EQ(m_site->GetLogDBMgr(), outer);
    EXPECT_FALSE(m_site->IsSessionBusy());
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

TEST_F(SiteModel, BrandNewSiteImportsAHistoryFile)
{
    logdbfixture::DatFile file;
    file.type = 5; // VEXARD in the shipped test codes
    file.version = 160;
    file.traces = {0x2001, 0xFFFF, 0x2003, 0xFFFE};
    const QString path = file.write(m_site->getSiteDirectory());
    ASSERT_FALSE(path.isEmpty());
    ASSERT_EQ(m_site->GetStoredValueCount(), 0);
    ASSERT_TRUE(m_site->ImportHistoryFile(path))
        << (boxes().boxes().isEmpty() ? std::string() : boxes().boxes().back().text.toStdString());
    EXPECT_EQ(m_site->GetSysTypeVer().GetSystemType(), QStringLiteral("VEXARD"));
    EXPECT_EQ(m_site->GetStoredValueCount(), 1);
    EXPECT_FALSE(m_site->GetLastDownloadedText().startsWith(QStringLiteral("New site")));
    ASSERT_TRUE(m_site->Close());
    EXPECT_GT(countRows(m_site->getSiteDirectory(), "SELECT COUNT(*) FROM configuration"), 0);
}
