// The history graph at its worst case: 64 traces of 1-minute samples over 31
// selected days (32 days loaded, about 2.95 million samples), offscreen.
// Opening to the first painted frame, re-selecting the loaded days, a zoom
// and back, one cursor step, and the process's peak memory.

#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KPlotAdapter.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSLog.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <sqlite3.h>

namespace {

// 64 traces over 32 days of 1,440 minutes are 2,949,120 samples.
constexpr int kTraces = 64;
constexpr int kDays = 32;
const QDate kFirst(2021, 3, 1);

// Counts days from 30 December 1899, the zero of OLE dates: 1 March 2021 gives 44256.
int oleDay(const QDate &d)
{
    return int(QDate(1899, 12, 30).daysTo(d));
}

class BenchSite : public KGraphSite, public KSiteServices {
public:
    explicit BenchSite(const QString &folder) : m_folder(folder)
    {
        // Made in the body, when the other members exist, because the manager receives this site.
        // The mode 5 passed on the next line is the one GetHistMode answers.
        m_mgr = std::make_unique<KLogDBMgr>(this);
        m_mgr->OpenDatabase(folder, 5);
    }
    ~BenchSite() override { m_mgr->CloseDatabase(); }
    QString GetName() const override { return QStringLiteral("Bench"); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_sys; }
    int SiteMessageBox(const QString &, const QString &, unsigned) override { return IDOK; }
    KSiteServices &GetSiteServices() override { return *this; }
    KLogDBMgr *GetLogDBMgr() override { return m_mgr.get(); }
    bool HasLogData() override { return true; }
    int GetHistMode() override { return 5; }
    KSystemTbl &GetSystemTbl() override { return m_values; }
    KTraceDefaultsSource *GetTraceDefaults() override { return nullptr; }

    QString m_folder;
    KSysTypeVer m_sys{QStringLiteral("VEXARD"), QStringLiteral("160")};
    KSystemTbl m_values;
    std::unique_ptr<KLogDBMgr> m_mgr;
};

// 64 channels at 1 minute for 32 days, written as a download leaves them.
void buildDatabase(const QString &folder)
{
    // A site of its own, closed when the function ends, so that openGraph later opens the finished
    // database afresh.
    BenchSite site(folder);
    KLogDBMgr &db = *site.m_mgr;
    KRSConfigLog *cfg = db.GetConfigLog(5, 0);
    cfg->CreateTable(kTraces);
    cfg->OpenTable();
    std::vector<quint16> channels;
    for (int i = 0; i < kTraces; ++i)
        channels.push_back(quint16(0x2100 + i));
    QString name;
    // CreateTable hands back the name of the new table, which the configuration entry and the
    // INSERT below both need.
    db.AddLogTable(5, 0)->CreateTable(0, channels, name);
    cfg->CreateEntry(name, 1, channels);
    QStringList marks;
    // Two more marks than traces: the day and the minute come before the values.
    for (int i = 0; i < kTraces + 2; ++i)
        marks << QStringLiteral("?");
    // One transaction holds all 46,080 rows. Without it SQLite would commit after each INSERT,
    // which is far slower.
    db.exec(QStringLiteral("BEGIN"));
    sqlite3_stmt *st = db.prepare(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(name, marks.join(',')));
    // The table counts days from another zero than oleDay: 44256 + 17165 = 61421 for 1 March 2021.
    const int first = oleDay(kFirst) + 17165;
    for (int d = 0; d < kDays; ++d)
        for (int m = 0; m < 1440; ++m) {
            sqlite3_bind_int(st, 1, first + d);
            sqlite3_bind_int(st, 2, m);
            for (int c = 0; c < kTraces; ++c) {
                // The minute runs on across midnight, so the wave has no jump between days. The
                // divisor grows from 200 to 641, which gives each channel a period of its own.
                const double v = 1000 + 800 * std::sin((d * 1440 + m) / (200.0 + c * 7));
                // Parameters count from 1 and the first two are taken, hence c + 3. A -1 replaces
                // the value where m + c is a multiple of 997: minutes 0 and 997 for channel 0,
                // minute 934 for channel 63. The wave itself never falls below 200, so the two
                // cannot be confused.
                sqlite3_bind_int(st, c + 3, (m + c) % 997 == 0 ? -1 : int(v) + c * 50);
            }
            sqlite3_step(st);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(st);
        }
    sqlite3_finalize(st);
    db.exec(QStringLiteral("COMMIT"));
}

// Destroyed from the bottom up: the manager before the site it points to, and the site, which
// closes the database, before the folder is removed.
struct Env {
    QTemporaryDir dir;
    std::unique_ptr<BenchSite> site;
    std::unique_ptr<KGraphManager> manager;
};

Env &env()
{
    static Env e;
    return e;
}

// Runs the plot's queued replot and the paint it asks for.
void paint()
{
    QApplication::processEvents();
    QApplication::processEvents();
}

// Opens the graph over the selected 31 days and paints it once.
void openGraph()
{
    Env &e = env();
    // The old manager goes before its site, for the same reason. From the second pass on, this
    // teardown is part of the measured opening time.
    e.manager.reset();
    e.site.reset();
    e.site = std::make_unique<BenchSite>(e.dir.path());
    e.manager = std::make_unique<KGraphManager>(e.site.get());
    KRSConfigGraph *g = e.manager->GraphConfigRS();
    g->SetSelectedDateRangeStart(quint16(oleDay(kFirst)));
    // The end is 1 April, 31 days after the start and the last day written to the database.
    g->SetSelectedDateRangeEnd(quint16(oleDay(kFirst) + 31));
    e.manager->ShowGraph();
    KGraphViewHistory *v = e.manager->GetHistoryView();
    v->resize(1400, 900);
    v->show();
    paint();
}

void BM_OpenToFirstFrame(benchmark::State &state)
{
    for (auto _ : state)
        openGraph();
    state.counters["traces"] = double(env().manager->Traces().size());
    qint64 points = 0;
    // Each segment contributes its rows times its traces. The product is taken in 64 bits.
    for (const auto &s : env().manager->Segments())
        points += qint64(s.m_nCount) * qint64(s.m_traces.size());
    state.counters["samples"] = double(points);
}

void BM_ReselectLoadedDays(benchmark::State &state)
{
    // A filter on the command line may leave out the opening benchmark, so the graph is opened
    // here if needed, outside the timed loop.
    if (!env().manager)
        openGraph();
    KGraphManager &m = *env().manager;
    for (auto _ : state) {
        // Each pass selects twice, first days 1 to 30 and then days 0 to 30, so the selection
        // really changes each time. Both ranges lie within the loaded days. Counting two items per
        // pass makes the item rate one per selection.
        m.SetDateRange(oleDay(kFirst) + 1, oleDay(kFirst) + 30);
        paint();
        m.SetDateRange(oleDay(kFirst), oleDay(kFirst) + 30);
        paint();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_ZoomInAndOut(benchmark::State &state)
{
    if (!env().manager)
        openGraph();
    KGraphManager &m = *env().manager;
    const double o = oleDay(kFirst);
    for (auto _ : state) {
        // Zooms to two days in the middle of the range; ZoomOut then undoes it, so every pass
        // starts from the same view.
        m.ZoomToBox(o + 10, o + 12, 0, 0.9, 0.1, false);
        paint();
        m.ZoomOut();
        paint();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_CursorStep(benchmark::State &state)
{
    if (!env().manager)
        openGraph();
    KGraphManager &m = *env().manager;
    m.SetValueCursor(oleDay(kFirst) + 15);
    int i = 0;
    for (auto _ : state) {
        // The first step goes forward and the next one back, so the cursor stays near day 15 and
        // cannot run off the data, however many passes are made.
        if (++i % 2)
            m.StepCursorForward();
        else
            m.StepCursorBack();
        QApplication::processEvents();
    }
}

// Reads the peak resident size that Linux reports in kB: a line "VmHWM:  512000 kB" gives 512000.
// Without the file or the line the result is -1, which main prints as 0 MB.
qint64 peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

// Benchmarks run in the order of registration, so the opening comes first and the others reuse the
// graph it leaves. The fixed counts keep the slow cases from being repeated many times.
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReselectLoadedDays)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZoomInAndOut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CursorStep)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zen::ScriptedMessageBoxes quiet;
    quiet.setFailureHandler([](const QString &) {});
    // Written once, before any benchmark starts, so filling the tables is not in any of the times.
    buildDatabase(env().dir.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Releases the graph and then the site while the application object still exists; the static
    // Env is destroyed only after main returns.
    env().manager.reset();
    env().site.reset();
    std::printf("cores: %d, peak resident memory: %lld MB\n", QThread::idealThreadCount(), peakKb() / 1024);
    return 0;
}
