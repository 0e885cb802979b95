/*
 * Holds the graph of one site: it reads the logged days into time-ordered segments and events,
 * keeps the shown date range, zoom levels and cursor, and passes changes to the views by direct
 * calls and signals. ShowGraph runs the whole path: settings, event groups and traces come first,
 * then the window, then the days of the range, from which the axis extents and the base zoom
 * record are made. Loaded days are a cache, so a later load reads just the part of a day that is
 * still to come. Settings are written to the log database before they are read back for a reload,
 * so the order of storing and loading matters. While a load runs, rebuilds wait and new data are
 * marked as pending. Traces and y axes share one index, and axes point into the settings of their
 * traces.
 */
#include "graphs/KGraphManager.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "common/KException.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSystemTbl.h"
#include "graphs/KDateSpanSelector.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphSite.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KGraphViewHistory.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigEvents.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/KRSConfigHistory.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "logdb/OleDate.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KEventGroupList.h"
#include "logdb/graphtypes/KEventListBuilder.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sqlite3.h>

namespace {

// Controller day numbers count from 1 January 1853, OLE days from 30 December 1899.
constexpr int kCtrlDayOffset = 17165;

const char *const kShowError =
    "An error occured preventing displaying of the graph.  More information is available in the activity log.";

// The settings of the graph by where they are kept.
const char *const kFrameSettings = "the date range, the legend, the x-axis interval and the resolution";
const char *const kRangeSetting = "the date range";
const char *const kXAxisSetting = "the x-axis interval";
const char *const kGroupSettings = "the event groups shown and their order";
const char *const kTraceSettings = "the trace settings";

// The whole part of an OLE date is the day and the fraction the time of day, so 45292.75 gives day
// 45292.
int oleDayOf(const QDateTime &dt)
{
    return int(std::floor(zen::logdb::toOleDate(dt)));
}

// Owns one prepared statement, so that the early continue, break and throw paths of LoadDayHistory
// all release it. Finalizing a null statement does nothing, which covers a prepare that throws.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

} // namespace

// Works out the extremes and the number of valid samples per column once, so CollectTraceRanges
// need not walk a segment that lies wholly in the window. A column without valid samples keeps its
// starting extremes, the minimum above the maximum, so readers must look at m_validCount first.
void KHistorySegment::Summarise()
{
    const size_t nt = m_traces.size();
    // Extremes start beyond every stored value: a column of negative samples has a negative maximum.
    m_rawMin.assign(nt, std::numeric_limits<qint16>::max());
    m_rawMax.assign(nt, std::numeric_limits<qint16>::min());
    m_validCount.assign(nt, 0);
    for (int n = 0; n < m_nCount; ++n)
        for (size_t c = 0; c < nt; ++c) {
            // Samples are stored row by row with one value per trace: with 3 traces, row 2 of
            // column 1 is at 2 * 3 + 1 = 7. The value -1 marks a missing sample, as LoadDayHistory
            // writes it for NULL.
            const qint16 v = m_samples[size_t(n) * nt + c];
            if (v == -1)
                continue;
            m_rawMin[c] = std::min(m_rawMin[c], v);
            m_rawMax[c] = std::max(m_rawMax[c], v);
            ++m_validCount[c];
        }
}

// Turns an index into the manager's trace list into a column of this segment. It gives -1 when the
// segment's table has no field for that trace, since segments from different tables can carry
// different traces.
int KHistorySegment::Column(int trace) const
{
    for (size_t i = 0; i < m_traces.size(); ++i)
        if (m_traces[i] == trace)
            return int(i);
    return -1;
}

KGraphManager::KGraphManager(KGraphSite *site, QObject *parent) : QObject(parent), m_site(site)
{
    // Each new request starts the 250 ms again, so a burst of requests ends in one rebuild after
    // the last of them.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(250);
    KEventGuard::Connect(&m_rebuildTimer, &QTimer::timeout, this, QStringLiteral("Graph rebuild"), [this] {
        // Not under a box of a load: the load still walks what a rebuild drops.
        if (m_nLoading > 0) {
            // Tries again after another interval, so the request is put off and not lost.
            m_rebuildTimer.start();
            return;
        }
        // Held in a local variable so that it lasts over both calls below.
        const std::shared_ptr<void> pin = m_site->PinLogDB();
        // Has to come before ShowGraph: it clears m_bOpen, and with that flag still set ShowGraph
        // would just bring the window forward and reload nothing.
        DestroyWindows();
        ShowGraph();
    });
}

KGraphManager::~KGraphManager()
{
    // The timer goes first so no rebuild can start any more. ClearData then empties both views
    // while the groups, axes and traces they draw still exist, and after that the views themselves
    // are deleted.
    m_rebuildTimer.stop();
    ClearData();
    delete m_eventView.data();
    delete m_historyView.data();
}

QString KGraphManager::GetSiteName() const
{
    return m_site->GetSiteServices().GetName();
}

// Builds texts such as "KGraphManager::GetLogRS - disk full". keptForThisDisplay relies on the " -
// " between the parts to find the innermost message again, so the separator must stay the same in
// both places.
QString KGraphManager::FormatError(const QString &operation, const QString &message)
{
    return QStringLiteral("KGraphManager::%1 - %2").arg(operation, message);
}

void KGraphManager::logError(const QString &operation, const QString &message)
{
    KActivityLog::WriteForSite(GetSiteName(), FormatError(operation, message));
}

int KGraphManager::siteBox(const QString &text)
{
    return m_site->GetSiteServices().SiteMessageBox(text, QString(), MB_OK);
}

// Decides whether a failed write of a setting may be passed over. During ShowGraph it logs the
// error, notes the setting for the single box at the end and returns true. At any other time it
// returns false and the caller has to deal with the error itself.
bool KGraphManager::keptForThisDisplay(const QString &setting, const std::exception &e)
{
    if (!m_opening)
        return false;
    const QString text = KRSBase::ExceptionText(e);
    logError(QStringLiteral("ShowGraph"), text);
    // The first failure supplies the cause for the box, later ones just add their setting. An
    // error passed on as "KGraphManager::BuildEventGroupList - disk full" is cut to "disk full"; a
    // message that has " - " inside itself keeps its last part alone.
    if (m_notKeptCause.isEmpty())
        // The engine's own words, without the operations that passed them on.
        m_notKeptCause = text.section(QStringLiteral(" - "), -1);
    if (!m_notKept.contains(setting))
        m_notKept << setting;
    return true;
}

quint16 KGraphManager::GetSelectedFirstDay() const
{
    return quint16(std::max(m_nSelectedStart, m_nSelectedEnd - kMaxRangeDays));
}

// ---------------------------------------------------------------- recordsets

KRSConfigGraph *KGraphManager::GraphConfigRS()
{
    // Opens the table on first use and makes it when the site has none. Null means there is no
    // database or the table could not be had, so each caller checks the result and otherwise goes
    // on with the values held in memory.
    KLogDBMgr *db = m_site->GetLogDBMgr();
    KRSConfigGraph *rs = db ? db->GetConfigGraph() : nullptr;
    if (!rs)
        return nullptr;
    if (!rs->IsOpen()) {
        if (!db->TableExists(rs->GetTableName())) {
            try {
                // The table and its one row together: a table without its row
                // would fail every later read.
                zen::db::Batch batch(*db);
                rs->CreateTable(*this);
                batch.Commit();
            } catch (const std::exception &e) {
                rs->Close();
                if (!keptForThisDisplay(QString::fromLatin1(kFrameSettings), e))
                    throw;
                return nullptr;
            }
        }
        if (!rs->OpenTable()) {
            siteBox(QStringLiteral("Problem with GraphConfigRS!!"));
            return nullptr;
        }
    }
    // Done on every call, also when the table was open already, so that the getters and setters
    // callers use next work on the table's one row.
    rs->MoveFirst();
    return rs;
}

namespace {
// Unmade and No differ in who tells the user. An Unmade table has already been taken note of by
// the `keep` callback, while No still needs a message from the caller.
enum class Opened { Yes, No, Unmade };
// Opens a settings table, made first when the site has none yet. A table that
// cannot be made is Unmade when `keep` takes its error, else the error goes on.
template <class RS, class Keep> Opened openOrCreate(KLogDBMgr &db, RS &rs, Keep &&keep)
{
    if (rs.IsOpen())
        return Opened::Yes;
    if (!db.TableExists(rs.GetTableName())) {
        try {
            rs.CreateTable();
        } catch (const std::exception &e) {
            rs.Close();
            if (!keep(e))
                throw;
            return Opened::Unmade;
        }
    }
    return rs.OpenTable() ? Opened::Yes : Opened::No;
}
} // namespace

// Shared by the trace and event group settings. A box appears just for a table that will not open;
// one that could not be made returns null quietly, because keptForThisDisplay has put it on the
// list that ShowGraph reports at its end.
template <class RS>
RS *KGraphManager::openSettingsTable(KLogDBMgr &db, RS *rs, const char *setting, const QString &problem)
{
    switch (openOrCreate(db, *rs, [this, setting](const std::exception &e) {
        return keptForThisDisplay(QString::fromLatin1(setting), e);
    })) {
    case Opened::Yes:
        return rs;
    case Opened::Unmade:
        return nullptr;
    case Opened::No:
        break;
    }
    siteBox(problem);
    return nullptr;
}

KRSConfigHistory *KGraphManager::HistoryConfigRS()
{
    KLogDBMgr *db = m_site->GetLogDBMgr();
    KRSConfigHistory *rs = db ? db->GetConfigHistory() : nullptr;
    if (!rs)
        return nullptr;
    return openSettingsTable(*db, rs, kTraceSettings, QStringLiteral("Problem with HistoryConfigRS!!"));
}

// Unlike the settings tables this one is not created here: without it there is nothing to list, so
// a missing table is reported and gives null. The normal history type picks between the
// resolutions; for type 5 it does not apply and 0 is passed.
KRSConfigLog *KGraphManager::LogConfigRS()
{
    KLogDBMgr *db = m_site->GetLogDBMgr();
    if (!db)
        return nullptr;
    KRSConfigLog *rs = db->GetConfigLog(m_nHistType, m_nHistType == 5 ? 0 : m_nSelectedNormalHistType);
    if (!rs || (!rs->IsOpen() && (!db->TableExists(rs->GetTableName()) || !rs->OpenTable()))) {
        openerBox(QStringLiteral("Problem with LogConfigRS!!"));
        return nullptr;
    }
    return rs;
}

KRSEvents *KGraphManager::EventsRS()
{
    KLogDBMgr *db = m_site->GetLogDBMgr();
    if (!db)
        return nullptr;
    KRSEvents *rs = db->GetEvents();
    if (!rs || (!rs->IsOpen() && (!db->TableExists(rs->GetTableName()) || !rs->OpenTable()))) {
        openerBox(QStringLiteral("Problem with EventsRS!!"));
        return nullptr;
    }
    return rs;
}

// Null means the table is missing or will not open, which the callers treat as a table to skip.
// Errors raised on the way are passed on with this operation's name in front.
KRSLog *KGraphManager::GetLogRS(const QString &table)
{
    KLogDBMgr *db = m_site->GetLogDBMgr();
    if (!db)
        return nullptr;
    try {
        KRSLog *rs = db->FindLogTable(table, m_nHistType, m_nHistType == 5 ? 0 : m_nSelectedNormalHistType);
        if (!rs || !db->TableExists(table) || (!rs->IsOpen() && !rs->OpenTable())) {
            openerBox(QStringLiteral("Problem with LogRS!!"), table);
            return nullptr;
        }
        return rs;
    } catch (const std::exception &e) {
        throw KException(FormatError(QStringLiteral("GetLogRS"), KRSBase::ExceptionText(e)));
    }
}

void KGraphManager::openerBox(const QString &text, const QString &table)
{
    // Every day of a range asks again: one box per table and display of the graph is enough.
    const QString key = text + QLatin1Char('\n') + table;
    if (m_openerBoxes.contains(key))
        return;
    // Entered before the box is shown, so a second request for the same table that arrives while
    // the box is up raises no further box. ClearData empties the set, and the next display may
    // report the problem again.
    m_openerBoxes.insert(key);
    siteBox(text);
}

KRSConfigEvents *KGraphManager::EventConfigRS()
{
    KLogDBMgr *db = m_site->GetLogDBMgr();
    KRSConfigEvents *rs = db ? db->GetConfigEvents() : nullptr;
    if (!rs)
        return nullptr;
    return openSettingsTable(*db, rs, kGroupSettings, QStringLiteral("Problem with EventConfigRS!!"));
}

// ---------------------------------------------------------------- showing

KGraphViewHistory *KGraphManager::EnsureHistoryView()
{
    if (!m_historyView)
        m_historyView = new KGraphViewHistory(this);
    return m_historyView;
}

KGraphViewEvents *KGraphManager::GetEventView() const
{
    return m_eventView.data();
}

KGraphViewEvents *KGraphManager::EnsureEventView()
{
    if (!m_eventView)
        m_eventView = new KGraphViewEvents(this);
    return m_eventView;
}

// Reads what must be known before the window opens. The history type and the resolution come first
// because LogConfigRS chooses its table by them, and the valid range comes before the selection
// because the selection is clamped to it. Returns false when there are no logged days.
bool KGraphManager::LoadSettings()
{
    m_nHistType = m_site->GetHistMode() == 5 ? 5 : 1;
    if (KRSConfigGraph *g = GraphConfigRS()) {
        const qint32 t = g->SelectedNormalHistType();
        // A stored value other than 2 counts as 1, so a damaged row cannot ask for a resolution
        // that does not exist.
        m_nSelectedNormalHistType = t == 2 ? 2 : 1;
    }
    BuildEventGroupList();
    UpdateValidDateRange();
    // UpdateValidDateRange leaves 0 and 1 when the configuration has no dates, and this test
    // recognises that pair.
    if (m_nValidEnd - m_nValidStart <= 1 && m_nValidStart == 0)
        return false; // an empty configuration gives the day before 1900: nothing to show
    if (KRSConfigGraph *g = GraphConfigRS()) {
        m_bLegendShown = g->IsLegendShown() != 0;
        m_nXAxisIncrement = g->SelectedXAxisIncrement();
    }
    // On the way from ShowGraph m_bOpen is still false here, so a clamped range is stored but no
    // days are loaded yet. The load follows once the window is there.
    SelectDateRange(false);
    return true;
}

// Brings the graph up in two stages: settings first, with no window if they fail, then the window
// and its data, where a failure takes everything down again. Failures are logged and shown here,
// so callers get just the result. Settings that could not be saved do not stop the display and are
// named together in one box at the end.
bool KGraphManager::ShowGraph()
{
    // An open graph is only brought forward: reloading it would throw away its zoom levels and cursor.
    if (m_bOpen)
        return OpenGraphFrame(this);
    if (!m_site->HasLogData()) {
        siteBox(QStringLiteral("Download data before viewing logs."));
        return false;
    }
    m_notKept.clear();
    m_notKeptCause.clear();
    // Clears the flag on every way out, including the early returns. While it is set,
    // keptForThisDisplay accepts settings that cannot be written.
    struct Opening {
        bool &flag;
        explicit Opening(bool &f) : flag(f) { flag = true; }
        ~Opening() { flag = false; }
    } opening(m_opening);
    try {
        if (!LoadSettings()) {
            siteBox(QStringLiteral("Download data before viewing logs."));
            return false;
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("ShowGraph"), KRSBase::ExceptionText(e));
        siteBox(QString::fromLatin1(kShowError));
        return false;
    }
    EnsureHistoryView();
    // Must be set before UpdateSelectedDateRange below: loadSelectedDateRange returns before
    // loading when the graph is not open, and there would be no base zoom record.
    m_bOpen = true;
    if (!OpenGraphFrame(this)) {
        // Takes m_bOpen back and drops the data, so the next ShowGraph starts from the beginning
        // instead of trying to activate a window that is not there.
        DestroyWindows();
        return false;
    }
    try {
        UpdateSelectedXAxisIncrement();
        UpdateSelectedDateRange(false);
    } catch (const std::exception &e) {
        logError(QStringLiteral("ShowGraph"), KRSBase::ExceptionText(e));
        siteBox(QString::fromLatin1(kShowError));
        DestroyWindows();
        return false;
    }
    if (!m_notKept.isEmpty())
        siteBox(QStringLiteral("The graph shows the stored history, but its settings could not be saved in the log "
                               "database (%1). Not kept after this display: %2.")
                    .arg(m_notKeptCause, m_notKept.join(QStringLiteral("; "))));
    return true;
}

void KGraphManager::GraphWindowClosed()
{
    // The loaded data stay for the next window; downloads stop loading into views nobody sees.
    m_bOpen = false;
}

void KGraphManager::DestroyWindows()
{
    m_bOpen = false;
    if (m_historyView)
        m_historyView->ClearPlot();
    ClearData();
}

// Returns the manager to its empty state, with the views, the data and the settings fields at
// their defaults. The order matters: what draws or points at something goes before the thing
// itself.
void KGraphManager::ClearData()
{
    if (m_historyView)
        m_historyView->ClearPlot();
    // The lanes drop their channels before the groups they draw go.
    if (m_eventView)
        m_eventView->ClearPlot();
    // The counter goes up whenever traces, events, segments or the selected range change, so a
    // value remembered earlier no longer matches.
    ++m_nDataGeneration;
    m_segments.clear();
    // FileEvent was given plain pointers to events that m_events owns, so the groups let go of
    // their lines before the events are destroyed.
    for (auto &g : m_eventGroups)
        g->DeleteLines();
    m_eventGroups.clear();
    m_events.clear();
    // Each axis holds a pointer to the settings inside its trace, so the axes go before the
    // traces.
    m_yAxes.clear();
    m_traces.clear();
    m_zoomStack.clear();
    m_openerBoxes.clear();
    m_nHistType = 1;
    m_nSelectedNormalHistType = 1;
    m_bLegendShown = true;
    m_nXAxisIncrement = kFirstIncrement;
    m_nZoomIndex = -1;
    m_nNextSegmentId = 1;
}

void KGraphManager::RequestRebuild()
{
    m_rebuildTimer.start();
}

// ---------------------------------------------------------------- event groups

void KGraphManager::BuildEventGroupList()
{
    // The groups stay when the window closes, so a reopened graph keeps them together with the
    // events already filed in them. ClearData is what makes a new build happen.
    if (!m_eventGroups.empty())
        return;
    KSiteServices &services = m_site->GetSiteServices();
    QList<KEventGroup *> groups;
    if (!KEventListBuilder::BuildEventGroupList(services.GetSysTypeVer(), m_site->GetSystemTbl(), groups, &services))
        return;
    for (KEventGroup *g : std::as_const(groups))
        m_eventGroups.emplace_back(g);
    try {
        SortEventGroupList();
    } catch (const std::exception &e) {
        throw KException(FormatError(QStringLiteral("BuildEventGroupList"), KRSBase::ExceptionText(e)));
    }
}

void KGraphManager::SortEventGroupList()
{
    // The sort works on plain pointers, so ownership is given up for its duration. Until the
    // Restore object runs, m_eventGroups is empty, and code that looks at it meanwhile finds no
    // groups.
    QList<KEventGroup *> groups;
    for (auto &g : m_eventGroups)
        groups.append(g.release());
    m_eventGroups.clear();
    // The manager owns the groups again whatever the sort raises.
    struct Restore {
        QList<KEventGroup *> &from;
        std::vector<std::unique_ptr<KEventGroup>> &to;
        ~Restore()
        {
            for (KEventGroup *g : std::as_const(from))
                to.emplace_back(g);
        }
    } restore{groups, m_eventGroups};
    try {
        // The settings table is opened inside the try and after the Restore object exists, because
        // opening it can raise an error too, and the groups must find their owner again in that
        // case.
        KEventGroupList::Sort(groups, EventConfigRS());
    } catch (const std::exception &e) {
        if (!keptForThisDisplay(QString::fromLatin1(kGroupSettings), e))
            throw;
        // The positions restored so far hold for this display.
        KEventGroupList::Sort(groups, nullptr);
    }
}

// Sorts the groups by their stored positions and tells the listeners afterwards. When the sort
// fails nothing is emitted and the error goes on with this operation's name.
void KGraphManager::UpdateGroupConfiguration()
{
    try {
        SortEventGroupList();
    } catch (const std::exception &e) {
        throw KException(FormatError(QStringLiteral("UpdateGroupConfiguration"), KRSBase::ExceptionText(e)));
    }
    emit eventGroupsChanged();
}

int KGraphManager::CountShownEventGroups() const
{
    return int(std::count_if(m_eventGroups.begin(), m_eventGroups.end(),
                             [](const auto &g) { return g->m_nDisplayIndex != -1; }));
}

// ---------------------------------------------------------------- settings

bool KGraphManager::UpdateValidDateRange()
{
    KRSConfigLog *cfg = LogConfigRS();
    if (!cfg)
        return false;
    try {
        QDateTime first, last;
        const bool a = cfg->GetDataRangeStart(first);
        const bool b = cfg->GetDataRangeEnd(last);
        // The valid range is half open: the end is the day after the last one with data. Data from
        // 45292.25 to 45300.9 give 45292 and 45301. Missing or invalid dates give 0 and 1.
        m_nValidStart = a && first.isValid() ? oleDayOf(first) : 0;
        m_nValidEnd = b && last.isValid() ? oleDayOf(last) + 1 : 1;
        // Run with every update of the range, since newly logged tables may bring channels that
        // have no trace yet.
        BuildHistoryTraceList();
    } catch (const std::exception &e) {
        const QString text = FormatError(QStringLiteral("UpdateValidDateRange"), KRSBase::ExceptionText(e));
        throw KException(text);
    }
    return true;
}

// Finds the traces by going through the configuration rows, each naming a log table and the code
// logged in each of its channel fields. A trace is known by code and field suffix together, and
// one trace may draw on several tables. Existing traces are kept and just gain table fields, so
// calling this again is harmless to their settings.
void KGraphManager::BuildHistoryTraceList()
{
    KRSConfigLog *cfg = LogConfigRS();
    KLogDBMgr *db = m_site->GetLogDBMgr();
    if (!cfg || !db || cfg->IsTableEmpty())
        return;
    KRSConfigHistory *hist = HistoryConfigRS();
    KSiteServices &services = m_site->GetSiteServices();
    for (cfg->MoveFirst(); !cfg->IsEOF(); cfg->MoveNext()) {
        QString table;
        cfg->GetLogTableName(table);
        KRSLog *data = GetLogRS(table);
        if (!data)
            continue;
        for (int i = 0; i < cfg->GetFieldCount(); ++i) {
            const QString name = cfg->GetFieldInfo(i).name;
            if (!name.contains(QLatin1String("channel")))
                continue;
            quint16 code = 0;
            try {
                code = quint16(cfg->GetFieldValue(i).toInt());
            } catch (const std::exception &e) {
                logError(QStringLiteral("BuildHistoryTraceList"), KRSBase::ExceptionText(e));
                continue;
            }
            // These two codes stand for a channel without a trace.
            if (code == 0 || code == 0xFFFF)
                continue;
            for (int f = 0; f < data->GetFieldCount(); ++f) {
                const QString field = data->GetFieldInfo(f).name;
                if (!field.startsWith(name))
                    continue;
                // What is left after the channel name tells apart the fields of one channel:
                // channel1 gives an empty suffix and channel1_min gives "_min".
                const QString suffix = field.mid(name.size());
                // channel1 must not take channel10_min: nothing or "_" follows the name.
                if (!suffix.isEmpty() && !suffix.startsWith(QLatin1Char('_')))
                    continue;
                KHistoryTrace *trace = nullptr;
                for (auto &t : m_traces)
                    if (t->GetHCode() == code && t->GetFieldNameSuffix() == suffix)
                        trace = t.get();
                if (!trace) {
                    auto t = std::make_unique<KHistoryTrace>(code, suffix, services.GetSysTypeVer(),
                                                             &m_site->GetSystemTbl(), m_site->GetTraceDefaults());
                    if (hist) {
                        // A trace whose stored attributes cannot be read is still added, so its
                        // history stays visible. The range checks below then apply to whatever the
                        // settings hold.
                        try {
                            hist->RestoreTraceAttributes(*t);
                        } catch (const std::exception &e) {
                            if (!keptForThisDisplay(QString::fromLatin1(kTraceSettings), e))
                                logError(QStringLiteral("BuildHistoryTraceList"), KRSBase::ExceptionText(e));
                        }
                    }
                    // Stored rows may be damaged: keep the indexes in their tables' ranges.
                    KHistoryTraceConfig &c = t->GetConfig();
                    if (c.m_nYAxisGroup < 0 || c.m_nYAxisGroup > 2)
                        c.m_nYAxisGroup = 2;
                    if (c.m_nYAxisLocation < 0 || c.m_nYAxisLocation > 2)
                        c.m_nYAxisLocation = 0;
                    if (c.m_screenLine.m_nSize < 0 || c.m_screenLine.m_nSize > 2)
                        c.m_screenLine.SetSizeIndex(0);
                    if (c.m_printerLine.m_nSize < 0 || c.m_printerLine.m_nSize > 2)
                        c.m_printerLine.SetSizeIndex(0);
                    if (c.m_screenLine.m_nMarker < 0 || c.m_screenLine.m_nMarker > 16)
                        c.m_screenLine.SetMarkerIndex(0);
                    if (c.m_printerLine.m_nMarker < 0 || c.m_printerLine.m_nMarker > 16)
                        c.m_printerLine.SetMarkerIndex(0);
                    trace = t.get();
                    // Axis and trace are appended together so that both lists use the same index,
                    // which CollectTraceRanges depends on. The pointer to the settings stays valid
                    // after the move into m_traces, because the trace itself stays where it is on
                    // the heap.
                    m_yAxes.push_back(std::make_unique<KGraphYAxis>(code, &trace->GetConfig()));
                    m_traces.push_back(std::move(t));
                    ++m_nDataGeneration;
                }
                trace->RegisterTableField(table, field);
                // History types other than 1 take just the first matching field of a channel; type
                // 1 goes on and makes a trace for each suffix.
                if (m_nHistType != 1)
                    break;
            }
        }
    }
}

// Brings the selection into the valid range, with the end being the day after the last one shown.
// With valid days 100 to 110 and a stored 120 to 105, the start first becomes 110, which is past
// the end, and then 104, so day 104 is shown. A range that is too long shrinks to its last day
// alone.
void KGraphManager::clampSelection()
{
    int s = m_nSelectedStart, e = m_nSelectedEnd;
    if (s < m_nValidStart)
        s = m_nValidStart;
    if (s > m_nValidEnd)
        s = m_nValidEnd;
    if (e < m_nValidStart || e > m_nValidEnd)
        e = m_nValidEnd;
    if (e - s > kMaxRangeDays)
        s = e - 1;
    // A stored start at or past the end would leave no time to show.
    if (e <= s) {
        // With an empty valid range such as 100 to 100 the start stays at 100 and the end moves to
        // 101, so the selection always covers at least one day.
        s = std::max(m_nValidStart, e - 1);
        if (e <= s)
            e = s + 1;
    }
    m_nSelectedStart = s;
    m_nSelectedEnd = e;
}

// Takes the stored range, clamps it, lets the user change it when asked, and stores and shows it
// if it differs from what was stored. Without the settings table it returns at once and leaves the
// current selection alone.
void KGraphManager::SelectDateRange(bool showDialog)
{
    const int shownStart = m_nSelectedStart, shownEnd = m_nSelectedEnd;
    bool storing = false;
    try {
        KRSConfigGraph *g = GraphConfigRS();
        if (!g)
            return;
        const int oldStart = int(g->SelectedDateRangeStart());
        const int oldEnd = int(g->SelectedDateRangeEnd());
        m_nSelectedStart = oldStart;
        m_nSelectedEnd = oldEnd;
        clampSelection();
        if (showDialog) {
            KDateSpanSelector dlg(m_historyView);
            // The dialog works with the last day itself, while the fields hold the day after it,
            // hence the minus one on the way in and the plus one on the way out.
            dlg.SetValidRange(QDate(1899, 12, 30).addDays(m_nValidStart), QDate(1899, 12, 30).addDays(m_nValidEnd - 1));
            dlg.SetSelection(QDate(1899, 12, 30).addDays(m_nSelectedStart),
                             QDate(1899, 12, 30).addDays(m_nSelectedEnd - 1));
            dlg.SetMonthDaysSource(LogConfigRS());
            if (dlg.Run() == QDialog::Accepted) {
                const QDate base(1899, 12, 30);
                m_nSelectedStart = int(base.daysTo(dlg.First()));
                m_nSelectedEnd = int(base.daysTo(dlg.Last())) + 1;
            }
        }
        if (m_nSelectedStart != oldStart || m_nSelectedEnd != oldEnd) {
            // Marks the stretch in which an error means the range was not written. A failure in
            // the reload after it must not bring the old range back, because the new one is
            // already stored.
            storing = true;
            try {
                storeDateRange(*g, m_nSelectedStart, m_nSelectedEnd);
            } catch (const std::exception &e) {
                // The range clamped to what is stored is shown all the same.
                if (showDialog || !keptForThisDisplay(QString::fromLatin1(kRangeSetting), e))
                    throw;
            }
            storing = false;
            if (m_bOpen)
                UpdateSelectedDateRange(true);
        }
    } catch (const std::exception &e) {
        if (storing) {
            // A range that could not be stored is not shown either: the graph keeps the one it has.
            m_nSelectedStart = shownStart;
            m_nSelectedEnd = shownEnd;
        }
        throw KException(FormatError(QStringLiteral("SelectDateRange"), KRSBase::ExceptionText(e)));
    }
}

void KGraphManager::storeDateRange(KRSConfigGraph &g, int start, int end)
{
    // Both ends in one transaction: a failed write keeps the stored range whole, as the window shows it.
    zen::db::Batch batch(g.GetDatabase());
    g.SetSelectedDateRangeStart(quint16(start));
    g.SetSelectedDateRangeEnd(quint16(end));
    batch.Commit();
}

// Takes both days as inclusive and adds one to the last for the half-open selection. The range is
// stored before the reload because loadSelectedDateRange reads it back from the table. False means
// there is no settings table; a failed write restores the old selection and goes on to the caller.
bool KGraphManager::SetDateRange(int firstDay, int lastDay)
{
    KRSConfigGraph *g = GraphConfigRS();
    if (!g)
        return false;
    const int shownStart = m_nSelectedStart, shownEnd = m_nSelectedEnd;
    m_nSelectedStart = firstDay;
    m_nSelectedEnd = lastDay + 1;
    clampSelection();
    try {
        storeDateRange(*g, m_nSelectedStart, m_nSelectedEnd);
    } catch (...) {
        m_nSelectedStart = shownStart;
        m_nSelectedEnd = shownEnd;
        throw;
    }
    UpdateSelectedDateRange(true);
    return true;
}

void KGraphManager::UpdateSelectedDateRange(bool force)
{
    {
        // The inner block ends this scope before showPendingData is called, which acts only once
        // no load is running.
        const LoadScope loading(*this);
        loadSelectedDateRange(force);
    }
    showPendingData();
}

void KGraphManager::showPendingData()
{
    if (m_nLoading == 0 && m_bNewDataPending) {
        // Cleared before the call, because ShowNewData may set the flag again when more data
        // arrive during its own load.
        m_bNewDataPending = false;
        ShowNewData();
    }
}

// Does the actual load for both UpdateSelectedDateRange and ShowNewData, which hold the LoadScope
// around it. It reads the range, loads the missing days, collects the extents and starts the zoom
// stack afresh, so zoom levels made earlier are lost.
void KGraphManager::loadSelectedDateRange(bool force)
{
    try {
        // Without its table the range is the one this display holds.
        if (KRSConfigGraph *g = GraphConfigRS()) {
            m_nSelectedStart = int(g->SelectedDateRangeStart());
            m_nSelectedEnd = int(g->SelectedDateRangeEnd());
        }
        clampSelection();
        ++m_nDataGeneration;
        if (!m_bOpen)
            return;
        Q_UNUSED(force);
        KZoomRecord rec{double(m_nSelectedStart), double(m_nSelectedEnd), 0, 32767};
        for (auto &a : m_yAxes)
            a->Reset(rec);
        emit loadingStarted();
        if (m_historyView)
            m_historyView->BeginPlotUpdate();
        // The day numbered m_nSelectedEnd is read as well. The right edge of the window is
        // midnight at its start, so a row at its minute 0 lies exactly on that edge.
        for (int d = m_nSelectedStart; d <= m_nSelectedEnd; ++d)
            LoadDay(d);
        // Days loaded earlier add nothing on their own: the extents come from the whole cache.
        CollectTraceRanges();
        // With the index at -1 the next PushZoom makes level 0, the whole range, which ZoomOut
        // never removes.
        m_nZoomIndex = -1;
        m_zoomStack.clear();
        PushZoom(rec, true);
        if (m_historyView)
            m_historyView->EndPlotUpdate();
        emit loadingFinished();
        UpdateGroupConfiguration();
    } catch (const std::exception &e) {
        // Sent on failure as well, so that a wait state begun by loadingStarted comes to an end.
        emit loadingFinished();
        throw KException(FormatError(QStringLiteral("UpdateSelectedDateRange"), KRSBase::ExceptionText(e)));
    }
}

// Takes in data that were logged since the last load. A closed graph ignores the call, and during
// a load it is noted and done afterwards. Errors end here with a log entry and a box, so the
// caller is not disturbed.
void KGraphManager::ShowNewData()
{
    if (!m_bOpen)
        return;
    if (m_nLoading > 0) {
        m_bNewDataPending = true;
        return;
    }
    try {
        const LoadScope loading(*this);
        UpdateValidDateRange();
        if (KRSConfigGraph *g = GraphConfigRS()) {
            // The end moves to the newest day. If the range would then be longer than
            // kMaxRangeDays, the start moves up to exactly that length; otherwise clampSelection
            // would cut the range down to a single day.
            const int start = m_nValidEnd - m_nSelectedStart >= kMaxRangeDays + 1 ? m_nValidEnd - kMaxRangeDays
                                                                                  : int(g->SelectedDateRangeStart());
            storeDateRange(*g, start, m_nValidEnd);
        }
        // The inner load is called directly because the scope for it is already held here. Pending
        // data are looked at after the try block, when that scope has ended.
        loadSelectedDateRange(false);
    } catch (const std::exception &e) {
        logError(QStringLiteral("ShowNewData"), KRSBase::ExceptionText(e));
        siteBox(
            QStringLiteral("An error occured updating the graph.  More information is available in the activity log."));
    }
    showPendingData();
}

// Applies the x-axis interval chosen by its command number, with a number outside the range
// replaced by the first one. The view follows even when the choice cannot be stored. It receives
// the distance from the first command, so kFirstIncrement + 2 becomes mode 2.
void KGraphManager::SetXAxisMode(quint16 command)
{
    if (command < kFirstIncrement || command > kLastIncrement)
        command = kFirstIncrement;
    m_nXAxisIncrement = command;
    try {
        if (KRSConfigGraph *g = GraphConfigRS())
            g->SetSelectedXAxisIncrement(command);
    } catch (const std::exception &e) {
        logError(QStringLiteral("SetXAxisMode"), KRSBase::ExceptionText(e));
        siteBox(QStringLiteral("An error occured preventing applying or storing the selection.  More information is "
                               "available in the activity log."));
    }
    if (m_historyView)
        m_historyView->SetXIncrementMode(command - kFirstIncrement);
}

// Takes the interval from the settings table, or the one in memory when there is no table. An
// out-of-range stored value is replaced in the table too, so the next display finds a valid one.
void KGraphManager::UpdateSelectedXAxisIncrement()
{
    quint16 c = m_nXAxisIncrement;
    if (KRSConfigGraph *g = GraphConfigRS())
        c = g->SelectedXAxisIncrement();
    if (c < kFirstIncrement || c > kLastIncrement) {
        c = kFirstIncrement;
        try {
            if (KRSConfigGraph *g = GraphConfigRS())
                g->SetSelectedXAxisIncrement(c);
        } catch (const std::exception &e) {
            if (!keptForThisDisplay(QString::fromLatin1(kXAxisSetting), e))
                throw;
        }
    }
    m_nXAxisIncrement = c;
    if (m_historyView)
        m_historyView->SetXIncrementMode(c - kFirstIncrement);
}

// Applies only to history type 1. The choice is written to the table and not to
// m_nSelectedNormalHistType, because the rebuild reads it back in LoadSettings. A full rebuild is
// needed since each resolution has its own configuration and log tables.
void KGraphManager::SetResolution(int type)
{
    if (m_nHistType != 1 || (type != 1 && type != 2))
        return;
    try {
        if (KRSConfigGraph *g = GraphConfigRS())
            g->SetSelectedNormalHistType(type);
    } catch (const std::exception &e) {
        logError(QStringLiteral("SaveTraceConfiguration"), KRSBase::ExceptionText(e));
    }
    // Rebuilt also when the choice could not be stored: the graph must not just vanish.
    RequestRebuild();
}

void KGraphManager::ToggleIsLegendShown()
{
    m_bLegendShown = !m_bLegendShown;
    try {
        if (KRSConfigGraph *g = GraphConfigRS())
            g->SetIsLegendShown(m_bLegendShown);
    } catch (const std::exception &e) {
        logError(QStringLiteral("ToggleIsLegendShown"), KRSBase::ExceptionText(e));
    }
    if (m_historyView)
        m_historyView->ShowLegend(m_bLegendShown);
}

// Runs `change` on the live trace settings and then stores all of them. If that fails, the old
// settings are copied back and false is returned. Without a settings table the change holds in
// memory and the result is true. The views are refreshed in every case.
bool KGraphManager::SaveTraceConfiguration(const std::function<void()> &change)
{
    // The settings shown now, taken back when the changed ones cannot be stored.
    std::vector<std::unique_ptr<KHistoryTraceConfig>> before;
    for (auto &t : m_traces) {
        before.push_back(std::make_unique<KHistoryTraceConfig>());
        t->GetConfig().CopyTo(*before.back());
    }
    if (change)
        change();
    for (auto &a : m_yAxes)
        a->Reset();
    KRSConfigHistory *h = nullptr;
    bool stored = true;
    try {
        h = HistoryConfigRS();
        if (h) {
            // One transaction: what is stored is always the settings of one moment.
            zen::db::Batch batch(h->GetDatabase());
            for (auto &t : m_traces)
                h->SaveTraceAttributes(*t);
            batch.Commit();
        }
    } catch (const std::exception &e) {
        stored = false;
        // Copies values back into the existing settings objects instead of replacing them, since
        // the y axes point at those objects.
        for (size_t i = 0; i < m_traces.size() && i < before.size(); ++i)
            before[i]->CopyTo(m_traces[i]->GetConfig());
        ReportStoreFailure(QStringLiteral("SaveTraceConfiguration"), e);
    }
    if (h && stored) {
        for (auto &t : m_traces) {
            try {
                h->RestoreTraceAttributes(*t);
            } catch (const std::exception &e) {
                logError(QStringLiteral("SaveTraceConfiguration"), KRSBase::ExceptionText(e));
            }
        }
    }
    // Needed because the extents are in display units: a new display type turns the same raw
    // samples into other values.
    CollectTraceRanges();
    if (m_historyView)
        m_historyView->Rebuild();
    // The windows that show the traces (current values, toolbar) follow the new settings.
    emit dataChanged();
    return stored;
}

void KGraphManager::ReportStoreFailure(const QString &operation, const std::exception &e)
{
    logError(operation, KRSBase::ExceptionText(e));
    siteBox(QStringLiteral("An error occured preventing applying or storing the selection.  More information is "
                           "available in the activity log."));
}

// ---------------------------------------------------------------- zoom and cursor

void KGraphManager::PushZoom(const KZoomRecord &record, bool carry, int band)
{
    KZoomRecord r = record;
    if (r.xmax - r.xmin < kMinute)
        r.xmax = r.xmin + kMinute;
    ++m_nZoomIndex;
    // Drops the levels that earlier calls of ZoomOut left behind. After zooming out from level 2
    // to 1, a new zoom becomes level 2 again, and the resize to 2 entries removes the old record
    // first.
    m_zoomStack.resize(size_t(m_nZoomIndex));
    m_zoomStack.push_back(r);
    // The base level adds nothing to the axes, because loadSelectedDateRange has already reset
    // them to the whole range.
    if (m_nZoomIndex > 0) {
        for (size_t i = 0; i < m_yAxes.size(); ++i) {
            KGraphYAxis &a = *m_yAxes[i];
            // A negative band matches no axis, so a zoom without a band changes the time window
            // alone.
            const bool inBand = band >= 0 && a.m_pConfig->m_nYAxisGroup == band;
            a.PushLevel(carry || !inBand);
            KYAxisLevel &l = a.GetCurrentLevel();
            l.xmin = r.xmin;
            l.xmax = r.xmax;
            if (inBand && !carry) {
                // The box's share of the band gives this axis's new range.
                const double lo = a.m_dMin + (a.m_dMax - a.m_dMin) * r.ymin;
                // The box edges are shares of the band from 0 at the bottom to 1 at the top. On an
                // axis from 0 to 200, a box from 0.25 to 0.5 gives 50 to 100.
                const double hi = a.m_dMin + (a.m_dMax - a.m_dMin) * r.ymax;
                l.savedMin = lo;
                // A box without height would leave an empty range, so it gets a thousandth of the
                // axis: 0.2 on an axis from 0 to 200.
                l.savedMax = hi > lo ? hi : lo + (a.m_dMax - a.m_dMin) / 1000.0;
                l.mode = 0;
            } else {
                l.savedMin = a.m_dMin;
                l.savedMax = a.m_dMax;
            }
        }
        CollectTraceRanges();
    }
    LayoutYAxes();
    // The cursor goes to the middle of the new window, since its old place may lie outside.
    m_dCursor = r.xmin + (r.xmax - r.xmin) * 0.5;
    if (m_historyView)
        m_historyView->Rebuild();
    emit dataChanged();
}

// Accepts the corners in any order and cuts the box to the current time window and to the band.
// With `carry` the band is passed on as -1, so no axis is narrowed. Nothing happens before the
// first load, when there is no level to zoom from.
void KGraphManager::ZoomToBox(double x1, double x2, int band, double yTop, double yBottom, bool carry)
{
    if (m_nZoomIndex < 0)
        return;
    if (x2 < x1)
        std::swap(x1, x2);
    if (yTop < yBottom)
        std::swap(yTop, yBottom);
    const KZoomRecord &cur = GetZoomRecord();
    x1 = std::max(x1, cur.xmin);
    x2 = std::min(x2, cur.xmax);
    if (x2 - x1 < kMinute)
        x2 = x1 + kMinute;
    PushZoom(KZoomRecord{x1, x2, qBound(0.0, yBottom, 1.0), qBound(0.0, yTop, 1.0)}, carry, carry ? -1 : band);
}

// Goes back one level and stops at the base. The axes return to their earlier level, so no extents
// are collected again. The record that was left stays in the stack until the next PushZoom removes
// it.
void KGraphManager::ZoomOut()
{
    if (m_nZoomIndex <= 0)
        return;
    --m_nZoomIndex;
    for (auto &a : m_yAxes)
        a->PopLevel();
    const KZoomRecord &r = GetZoomRecord();
    LayoutYAxes();
    m_dCursor = r.xmin + (r.xmax - r.xmin) * 0.5;
    if (m_historyView)
        m_historyView->Rebuild();
    emit dataChanged();
}

// Keeps the cursor inside the current window and sends listeners the bounded position, not the one
// asked for. Both step methods end here, so the view and the listeners follow them in the same
// way.
void KGraphManager::SetValueCursor(double x)
{
    if (m_nZoomIndex >= 0) {
        const KZoomRecord &r = GetZoomRecord();
        x = qBound(r.xmin, x, r.xmax);
    }
    m_dCursor = x;
    if (m_historyView)
        m_historyView->MoveCursor(x);
    emit cursorMoved(x);
}

void KGraphManager::StepCursorBack()
{
    if (m_segments.empty())
        return;
    auto [k, n] = FindSample(m_dCursor);
    // Times are compared as whole minutes, because fractions of a day such as 1/1440 are not exact
    // in a double and the same row could otherwise look earlier than itself.
    const double cur = std::round(m_dCursor * 1440.0);
    // The row before the cursor's minute.
    for (;;) {
        // FindSample may give a row at or past the end of the segment, so the row is pulled back
        // before it is used. The step down into the previous segment relies on InsertSegment never
        // keeping an empty one.
        if (n >= m_segments[size_t(k)].m_nCount)
            n = m_segments[size_t(k)].m_nCount - 1;
        if (n >= 0 && std::round(SampleTime(k, n) * 1440.0) < cur)
            break;
        if (n > 0) {
            --n;
            continue;
        }
        if (k == 0)
            return;
        --k;
        n = m_segments[size_t(k)].m_nCount - 1;
    }
    const double x = SampleTime(k, n);
    // A row outside the zoom window is not taken, so the cursor stays where it is.
    if (m_nZoomIndex >= 0 && x < GetZoomRecord().xmin)
        return;
    SetValueCursor(x);
}

void KGraphManager::StepCursorForward()
{
    if (m_segments.empty())
        return;
    auto [k, n] = FindSample(m_dCursor);
    const double cur = std::round(m_dCursor * 1440.0);
    // A negative row means the cursor stands in the gap before this segment, and its first row is
    // then the next one.
    if (n < 0)
        n = 0;
    for (;;) {
        if (n < m_segments[size_t(k)].m_nCount && std::round(SampleTime(k, n) * 1440.0) > cur)
            break;
        if (n + 1 < m_segments[size_t(k)].m_nCount) {
            ++n;
            continue;
        }
        // There is no later segment, so the cursor keeps its place.
        if (size_t(k) + 1 >= m_segments.size())
            return;
        ++k;
        n = 0;
    }
    const double x = SampleTime(k, n);
    if (m_nZoomIndex >= 0 && x > GetZoomRecord().xmax)
        return;
    SetValueCursor(x);
}

// ---------------------------------------------------------------- loading

int KGraphManager::LoadDay(int day)
{
    // Becomes the minute up to which the day is already in memory, taken from its last segment, or
    // 0 for a day not yet loaded. If that is 800, events and history are both read from minute 800
    // on. A day complete to minute 1440 is not read again and gives 1.
    qint64 m = 0;
    for (const auto &s : m_segments) {
        if (s.m_nDate > day)
            break;
        if (s.m_nDate == day)
            m = s.EndMinute();
    }
    if (m >= 1440)
        return 1;
    LoadDayEvents(day, int(m));
    LoadDayHistory(day, int(m));
    return 0;
}

void KGraphManager::LoadDayEvents(int day, int minute)
{
    KRSEvents *rs = nullptr;
    try {
        rs = EventsRS();
        if (!rs || !rs->SeekDateTime(quint16(day), minute))
            return;
    } catch (const std::exception &e) {
        logError(QStringLiteral("LoadDayEvents"), KRSBase::ExceptionText(e));
        return;
    }
    QList<KEventGroup *> groups;
    groups.reserve(qsizetype(m_eventGroups.size()));
    for (auto &g : m_eventGroups)
        groups.append(g.get());
    // The tables count days from another start: OLE day 45292 is stored as 45292 + 17165 = 62457.
    const quint16 ctrlDay = quint16(day + kCtrlDayOffset);
    // GetEvent fills one of these two and tells which by its result. The one used is handed over
    // and replaced by a new one; the other serves for the next row.
    auto stdEvent = std::make_unique<KEventStd>();
    auto sysEvent = std::make_unique<KEventSys>();
    for (;;) {
        try {
            if (rs->IsEOF())
                break;
        } catch (const std::exception &e) {
            logError(QStringLiteral("LoadDayEvents"), KRSBase::ExceptionText(e));
            break;
        }
        try {
            if (quint16(rs->GetFieldValue(QStringLiteral("date")).toInt()) != ctrlDay)
                break;
            const int kind = rs->GetEvent(*stdEvent, *sysEvent);
            if (kind == 1) {
                // Filed before the move, while the pointer is still at hand. It stays valid
                // afterwards, as moving the unique_ptr does not move the event.
                KEventGroupList::FileEvent(groups, sysEvent.get());
                InsertEvent(std::move(sysEvent));
                sysEvent = std::make_unique<KEventSys>();
            } else if (kind == 2) {
                KEventGroupList::FileEvent(groups, stdEvent.get());
                InsertEvent(std::move(stdEvent));
                stdEvent = std::make_unique<KEventStd>();
            }
        } catch (const std::exception &e) {
            // A row that cannot be read costs just that row, and the loop goes on with the next. A
            // failed MoveNext ends the loop instead, as it would otherwise return to the same row
            // without end.
            logError(QStringLiteral("LoadDayEvents"), KRSBase::ExceptionText(e));
        }
        try {
            rs->MoveNext();
        } catch (const std::exception &e) {
            logError(QStringLiteral("LoadDayEvents"), KRSBase::ExceptionText(e));
            break;
        }
    }
}

// Keeps m_events sorted by time, with events of the same second in the order they arrive. An event
// that does not belong at the end is described in the activity log and still put in its proper
// place.
void KGraphManager::InsertEvent(std::unique_ptr<KEvent> event)
{
    auto key = [](const KEvent &e) {
        // Packs the time into one number that sorts like the time itself, with 8 bits each for
        // hour, minute and second. Day 2 at 01:00:05 gives 2 * 16777216 + 65536 + 5 = 33619973.
        return (quint64(e.m_nDay) << 24) | (quint64(e.m_nHour) << 16) | (quint64(e.m_nMinute) << 8) | e.m_nSecond;
    };
    const quint64 k = key(*event);
    const auto place = [&] {
        return std::upper_bound(m_events.begin(), m_events.end(), k,
                                [&](quint64 v, const std::unique_ptr<KEvent> &e) { return v < key(*e); });
    };
    if (place() != m_events.end()) {
        KEventTextContext context{&m_site->GetSiteServices(), &m_site->GetSystemTbl(), &m_site->GetEventLogErrorGuard(),
                                  nullptr};
        QString text;
        event->printEvent(context, text);
        KActivityLog::WriteForSite(GetSiteName(), QStringLiteral("Event out of order in Event DB:"));
        if (!text.isEmpty())
            KActivityLog::WriteForSite(GetSiteName(), text);
    }
    // Placed after the description: its box lets the list change.
    m_events.insert(place(), std::move(event));
    ++m_nDataGeneration;
}

// Reads the rest of one day from the log tables in the order of their configuration rows and cuts
// the rows into segments without gaps. An error is logged and ends the day, while segments
// inserted before it stay.
void KGraphManager::LoadDayHistory(int day, int minute)
{
    KRSConfigLog *cfg = LogConfigRS();
    KLogDBMgr *db = m_site->GetLogDBMgr();
    if (!cfg || !db)
        return;
    const int ctrlDay = day + kCtrlDayOffset;
    try {
        if (cfg->IsTableEmpty())
            return;
        bool havePrevious = false;
        qint64 expected = -1;
        for (cfg->MoveFirst(); !cfg->IsEOF(); cfg->MoveNext()) {
            QString table;
            cfg->GetLogTableName(table);
            // At least 1, because FindSample divides by the interval and the expected time must
            // move on with each row.
            const int interval = std::max<int>(1, cfg->GetLogFrequencyInMinutes());
            if (!GetLogRS(table))
                continue;
            // The traces with a field in this table, and the columns to read.
            std::vector<int> traces;
            QStringList columns;
            for (size_t t = 0; t < m_traces.size(); ++t) {
                // A trace may use a different field in each table, or none. An empty name after
                // the selection means the table has no data for it, and the trace gets no column
                // in these segments.
                m_traces[t]->SelectTable(table);
                const QString f = m_traces[t]->GetCurrentFieldName();
                if (!f.isEmpty()) {
                    traces.push_back(int(t));
                    columns << zen::db::Database::quote(f);
                }
            }
            const QString q = zen::db::Database::quote(table);
            // Seeks the (date, time) index: the first row at or after the day's start minute.
            QString sql =
                QStringLiteral("SELECT date, time%1 FROM %2 WHERE (date, time) >= (?1, ?2) ORDER BY date, time")
                    .arg(columns.isEmpty() ? QString() : QStringLiteral(", ") + columns.join(QStringLiteral(", ")), q);
            Stmt st;
            st.s = db->prepare(sql);
            sqlite3_bind_int(st.s, 1, ctrlDay);
            sqlite3_bind_int(st.s, 2, minute);
            int rc = sqlite3_step(st.s);
            if (rc != SQLITE_ROW) {
                if (rc != SQLITE_DONE)
                    throw KException(QString::fromUtf8(sqlite3_errmsg(db->handle())));
                // The table has no rows from this minute on, so the next table is tried.
                havePrevious = true;
                continue;
            }
            if (sqlite3_column_int(st.s, 0) > ctrlDay)
                break; // a later day: no later table has rows of this day
            const size_t nt = traces.size();
            auto open = [&](int start) {
                KHistorySegment s;
                s.m_nDate = quint16(day);
                s.m_nStartMinute = start;
                s.m_nInterval = interval;
                s.m_nId = m_nNextSegmentId++;
                s.m_traces = traces;
                return s;
            };
            const int firstTime = sqlite3_column_int(st.s, 1);
            KHistorySegment seg = open(firstTime);
            if (!havePrevious || expected == -1)
                expected = firstTime;
            while (rc == SQLITE_ROW && sqlite3_column_int(st.s, 0) == ctrlDay) {
                const int time = sqlite3_column_int(st.s, 1);
                // A row that is not at the expected minute starts a new segment. With an interval
                // of 10 and rows at 0, 10 and 30, the first segment holds two rows and the second
                // starts at 30, since 20 was expected. If this happens on a table's first row, the
                // segment is still empty and InsertSegment drops it.
                if (time != expected) {
                    InsertSegment(std::move(seg));
                    seg = open(time);
                    expected = time;
                }
                for (size_t c = 0; c < nt; ++c)
                    seg.m_samples.push_back(sqlite3_column_type(st.s, int(c) + 2) == SQLITE_NULL
                                                ? qint16(-1)
                                                : qint16(sqlite3_column_int(st.s, int(c) + 2)));
                ++seg.m_nCount;
                expected += interval;
                rc = sqlite3_step(st.s);
            }
            // The loop also ends when a step fails. The rows gathered in the current segment are
            // then not inserted, because the throw comes first.
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                throw KException(QString::fromUtf8(sqlite3_errmsg(db->handle())));
            InsertSegment(std::move(seg));
            havePrevious = true;
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("LoadDayHistory"), KRSBase::ExceptionText(e));
    }
}

void KGraphManager::InsertSegment(KHistorySegment &&s)
{
    // An empty segment holds nothing to draw and would only blur the resume point.
    if (s.m_nCount == 0)
        return;
    // The extremes are taken once here, so a segment's samples must not change after it has been
    // inserted.
    s.Summarise();
    // Order by day and start minute is what LoadDay, FindSample and the step methods rely on.
    auto pos = std::upper_bound(
        m_segments.begin(), m_segments.end(), s, [](const KHistorySegment &a, const KHistorySegment &b) {
            return a.m_nDate < b.m_nDate || (a.m_nDate == b.m_nDate && a.m_nStartMinute < b.m_nStartMinute);
        });
    m_segments.insert(pos, std::move(s));
    ++m_nDataGeneration;
}

// Tells whether segment k continues the one before it without a gap, also over midnight. A segment
// ending at minute 1440 of day 100 and one starting at minute 0 of day 101 both give 145440. The
// first segment and an index out of range count as not joined.
bool KGraphManager::IsJoined(int k) const
{
    if (k <= 0 || size_t(k) >= m_segments.size())
        return false;
    const KHistorySegment &p = m_segments[size_t(k - 1)];
    const KHistorySegment &s = m_segments[size_t(k)];
    return qint64(p.m_nDate) * 1440 + p.EndMinute() == qint64(s.m_nDate) * 1440 + s.m_nStartMinute;
}

double KGraphManager::SampleTime(int k, int n) const
{
    return m_segments[size_t(k)].SampleTime(n);
}

// Gives the segment and row nearest to a time. The row can lie outside the segment: -1 when the
// time is in the gap before it, and the row count when it is past all data. Without segments both
// are -1, so callers have to check before they use the result as an index.
std::pair<int, int> KGraphManager::FindSample(double x) const
{
    if (m_segments.empty())
        return {-1, -1};
    const qint64 xm = qint64(x * 1440.0 + 0.5);
    // Segments are in time order, so their last rows are too: a binary search.
    auto it = std::partition_point(m_segments.begin(), m_segments.end(), [&](const KHistorySegment &s) {
        return qint64(s.SampleTime(s.m_nCount - 1) * 1440.0 + 0.5) < xm;
    });
    if (it == m_segments.end())
        return {int(m_segments.size()) - 1, m_segments.back().m_nCount};
    const int k = int(it - m_segments.begin());
    const double d = x - it->SampleTime(0);
    if (d < 0)
        return {k, -1};
    const qint64 minutes = qint64(d * 1440.0);
    // Rounds to the nearest row: with an interval of 10, 34 minutes after the start give row 3 and
    // 36 minutes give row 4.
    return {k, int(double(minutes) / it->m_nInterval + 0.5)};
}

// ---------------------------------------------------------------- y axes

double KGraphManager::TraceValue(int trace, qint16 raw) const
{
    double v = 0;
    m_traces[size_t(trace)]->CurrentDisplayType().valueToDouble(raw, v);
    return v;
}

// Rebuilds the extents of the current level of each axis from all segments in memory that touch
// its time window. Segments wholly inside use their stored extremes; those cut by an edge are gone
// through sample by sample, as their extremes may lie outside.
void KGraphManager::CollectTraceRanges()
{
    for (auto &a : m_yAxes)
        a->Reset();
    for (const auto &s : m_segments) {
        const double x0 = s.SampleTime(0), x1 = s.SampleTime(s.m_nCount - 1);
        const size_t nt = s.m_traces.size();
        for (size_t c = 0; c < nt; ++c) {
            KGraphYAxis &a = *m_yAxes[size_t(s.m_traces[c])];
            if (a.GetLevelIndex() < 0 || s.m_validCount[c] == 0)
                continue;
            const KYAxisLevel &l = a.GetCurrentLevel();
            if (x1 < l.xmin || x0 > l.xmax)
                continue;
            const KDisplayTypeInfo &dt = m_traces[size_t(s.m_traces[c])]->CurrentDisplayType();
            if (x0 >= l.xmin && x1 <= l.xmax) {
                // Wholly inside: its extremes widen the extent as all its samples would.
                double lo = 0, hi = 0;
                dt.valueToDouble(s.m_rawMin[c], lo);
                dt.valueToDouble(s.m_rawMax[c], hi);
                // The smaller value is sorted out after the conversion, because a display type may
                // turn the order of raw values around.
                a.AddPoint(x0, std::min(lo, hi));
                a.AddPoint(x0, std::max(lo, hi));
                // The two points above stand for two samples, so the rest is added: 8 valid
                // samples give 2 + 6. With a single valid sample the added -1 corrects the count
                // to 1.
                a.GetCurrentLevel().count += s.m_validCount[c] - 2;
                continue;
            }
            for (int n = 0; n < s.m_nCount; ++n) {
                const qint16 raw = s.m_samples[size_t(n) * nt + c];
                if (raw == -1)
                    continue;
                double v = 0;
                dt.valueToDouble(raw, v);
                a.AddPoint(s.SampleTime(n), v);
            }
        }
    }
}

KAxisLayout KGraphManager::ComputeAxisLayout(const std::vector<KGraphYAxis *> &axes)
{
    KAxisLayout out;
    KPlaceCounts left{}, right{}, other{};
    // All axes get their place before the first scale is updated, because UpdateScale takes the
    // final counts of all places.
    for (KGraphYAxis *a : axes)
        a->AssignPlace(left, right, other);
    for (KGraphYAxis *a : axes)
        a->UpdateScale(left, right, other);
    bool used[3] = {false, false, false};
    for (KGraphYAxis *a : axes) {
        KAxisPlacement p;
        p.visible = a->m_nPlace != KGraphYAxis::kNoPlace;
        p.group = qBound(0, a->m_pConfig->m_nYAxisGroup, 2);
        p.side = p.visible ? a->m_pConfig->m_nYAxisLocation : 0;
        if (p.side < 0 || p.side > 2)
            p.side = 0;
        p.place = a->m_nPlace;
        if (p.visible)
            used[p.group] = true;
        out.axes.push_back(p);
    }
    for (int g = 0; g < 3; ++g)
        if (used[g])
            out.bands.push_back(g);
    // A graph without visible axes still gets band 0 over the full height.
    if (out.bands.empty())
        out.bands.push_back(0);
    out.bandTop.assign(3, -1);
    out.bandBottom.assign(3, -1);
    const double n = double(out.bands.size());
    for (size_t i = 0; i < out.bands.size(); ++i) {
        // The bands share the height equally in percent, from the top down. Two bands in use get
        // 100 to 50 and 50 to 0, while a group without visible axes keeps -1.
        out.bandTop[size_t(out.bands[i])] = 100.0 * (n - double(i)) / n;
        out.bandBottom[size_t(out.bands[i])] = 100.0 * (n - double(i) - 1) / n;
    }
    int maxLeft = 0, maxRight = 0;
    for (int g = 0; g < 3; ++g) {
        // Bands lie above one another and share their columns, so the widest band decides the
        // number on each side.
        maxLeft = std::max(maxLeft, int(left[size_t(g)]));
        maxRight = std::max(maxRight, int(right[size_t(g)]));
    }
    // The left needs at least one column: a blank spacer when no trace is there.
    out.maxLeft = std::max(1, maxLeft);
    out.maxRight = maxRight;
    return out;
}

// The layout calls act on the axes themselves, so PushZoom and ZoomOut can leave the returned
// description unused.
KAxisLayout KGraphManager::LayoutYAxes()
{
    std::vector<KGraphYAxis *> axes;
    for (auto &a : m_yAxes)
        axes.push_back(a.get());
    return ComputeAxisLayout(axes);
}

KGraphViewHistory *KGraphManager::GetHistoryView() const
{
    return m_historyView.data();
}
