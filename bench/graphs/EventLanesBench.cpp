// A network manager's month in the event lanes: 31 days with 60,000 events
// over 32 nodes (about 600 lanes), all groups shown, in a 1200 x 400 pane
// (offscreen). Measured: the first paint of the lanes (channels made and
// drawn, one replot) and scrolling one page (one replot).

#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KPlotAdapter.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KEventGroupList.h"
#include "logdb/graphtypes/KEventListBuilder.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kDays = 31;
constexpr int kEvents = 60000;
constexpr quint16 kFirstDay = 61362; // 1 January 2021

// Answers each box with its default button and logs the text, so an unexpected box cannot halt a
// run that nobody watches.
class QuietBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &text, const QString &, unsigned style) override
    {
        qWarning("unexpected box: %s", qPrintable(text));
        return zen::messageBoxDefaultButton(style);
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

// One object plays both the site and its services, so GetSiteServices returns the object itself.
// There is no log database behind it: the events come straight from Env.
class BenchSite : public KGraphSite, public KSiteServices {
public:
    QString GetName() const override { return QStringLiteral("Plant"); }
    const KSysTypeVer &GetSysTypeVer() const override { return system; }
    int SiteMessageBox(const QString &, const QString &, unsigned style) override
    {
        return zen::messageBoxDefaultButton(style);
    }
    KSiteServices &GetSiteServices() override { return *this; }
    KLogDBMgr *GetLogDBMgr() override { return nullptr; }
    bool HasLogData() override { return true; }
    int GetHistMode() override { return 5; }
    KSystemTbl &GetSystemTbl() override { return values; }
    KTraceDefaultsSource *GetTraceDefaults() override { return nullptr; }

    KSysTypeVer system{QStringLiteral("NMVEXAR"), QStringLiteral("120")};
    KSystemTbl values;
};

// Holds what both benchmarks share, built once. The groups keep plain pointers to events owned
// here, and the manager points to the site; the manager is declared last so that it is destroyed
// before the site.
struct Env {
    QuietBoxes boxes;
    BenchSite site;
    QList<KEventGroup *> groups;
    std::vector<std::unique_ptr<KEvent>> events;
    std::unique_ptr<KGraphManager> manager;
    size_t lanes = 0, components = 0;

    Env()
    {
        // Installed before the database is opened, so that a box shown during the opening is
        // answered too.
        zen::MessageBoxService::install(&boxes);
        if (!Kdbmgr::create(QStringLiteral(ZEN_CODES_DB)) || !site.values.init(site.system))
            qFatal("no codes database at %s", ZEN_CODES_DB);
        // The codes of neighbouring nodes lie 128 apart: 0x2005 for the first node, 0x2085 for the
        // next, 0x2F85 for the last. Even nodes get 0 and 2, odd nodes 1 and 3. The values must be
        // set before the groups are built from them.
        for (int n = 0; n < 32; ++n) {
            site.values.setValue(quint16(0x2005 + 128 * n), n % 2);
            site.values.setValue(quint16(0x2006 + 128 * n), n % 2 ? 3 : 2);
        }
        KEventListBuilder::BuildEventGroupList(site.system, site.values, groups, nullptr);
        // Gives each group its list position as display index, which puts all of them on show.
        for (qsizetype i = 0; i < groups.size(); ++i)
            groups[i]->SetDisplayIndex(qint32(i));
        for (const KEventGroup *g : std::as_const(groups))
            for (const KEventLine *l : g->m_lines) {
                ++lanes;
                components += size_t(l->m_components.size());
            }
        // Alarm and relay states of every node, starts and ends, and system events.
        std::vector<quint16> nodeCodes;
        // Both ends are included, which makes 15 codes.
        for (quint16 c = 0x2020; c <= 0x202E; ++c)
            nodeCodes.push_back(c);
        // The fixed seed repeats the same draws in each run, so that times from different runs can
        // be compared.
        std::mt19937 rng(7);
        std::vector<int> seconds(kEvents);
        for (int &s : seconds)
            s = int(rng() % (kDays * 86400u));
        // Sorted so that the events are filed in time order and each one goes behind those already
        // there.
        std::sort(seconds.begin(), seconds.end());
        for (int s : seconds) {
            std::unique_ptr<KEvent> e;
            // About one event in four is a system event, with a code from 0 to 18; the others
            // belong to a random node.
            if (rng() % 4 == 0) {
                e = std::make_unique<KEventSys>();
                e->m_nFlags = 0x01;
                e->m_nCode = quint16(rng() % 19);
            } else {
                e = std::make_unique<KEventStd>();
                e->m_nFlags = quint8(0x12 | (rng() % 2 ? 0x80 : 0));
                e->m_nCode = quint16(nodeCodes[rng() % nodeCodes.size()] + 128 * (rng() % 32));
            }
            // Splits the second within the month into day and time. For example, 100,000 gives day
            // 1 and 03:46:40, which is stored as day 61363.
            e->m_nDay = quint16(kFirstDay + s / 86400);
            e->m_nHour = quint8(s / 3600 % 24);
            e->m_nMinute = quint8(s / 60 % 60);
            e->m_nSecond = quint8(s % 60);
            // Filed before the move, which leaves e empty. The event itself stays where it is in
            // memory, so the pointers in the groups remain valid when the vector grows.
            KEventGroupList::FileEvent(groups, e.get());
            events.push_back(std::move(e));
        }
        manager = std::make_unique<KGraphManager>(&site);
        // Turns the day count of the events into the day count of the graph. The zoom then spans
        // all 31 days, so every event lies within the visible time.
        const double first = kFirstDay - KEvent::kOleDayOffset;
        manager->PushZoom(KZoomRecord{first, first + kDays, 0, 1}, false);
    }
    ~Env() { KEventGroupList::Clear(groups); }

    std::unique_ptr<KGraphViewEvents> makeView()
    {
        auto v = std::make_unique<KGraphViewEvents>(manager.get());
        // The view asks for the groups through this callback, which refers to Env; Env therefore
        // has to outlive each view. It is a static object, and the benchmarks drop their views
        // before they return.
        v->SetGroupSource([this] { return std::vector<KEventGroup *>(groups.begin(), groups.end()); });
        v->resize(1200, 400);
        v->show();
        // Handles the pending show and resize events here, so that they do not fall into the
        // measured part.
        QApplication::processEvents();
        return v;
    }
};

Env &env()
{
    // Built at the first call, which has to come after QApplication exists. Both benchmarks call
    // it ahead of their loop, so the setup is not timed.
    static Env e;
    return e;
}

void counters(benchmark::State &state, const Env &e)
{
    state.counters["events"] = double(e.events.size());
    state.counters["lanes"] = double(e.lanes);
    state.counters["components"] = double(e.components);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

// A new lane view: every channel made and drawn, then the first replot.
void BM_FirstPaintNetworkManagerMonth(benchmark::State &state)
{
    Env &e = env();
    for (auto _ : state) {
        // Making the view and destroying it are left out of the time; only the refresh and the
        // replot are counted.
        state.PauseTiming();
        auto v = e.makeView();
        state.ResumeTiming();
        v->Refresh();
        // An immediate refresh paints before replot returns. A queued one would move the painting
        // out of the measured part.
        v->GetPlot()->replot(QCustomPlot::rpImmediateRefresh);
        benchmark::DoNotOptimize(v->GetLaneSpan());
        state.counters["positions"] = double(v->GetLaneSpan());
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
    }
    counters(state, e);
}
BENCHMARK(BM_FirstPaintNetworkManagerMonth)->Unit(benchmark::kMillisecond)->Iterations(10);

// One page down through the lanes, wrapping at the bottom.
void BM_ScrollOnePage(benchmark::State &state)
{
    Env &e = env();
    auto v = e.makeView();
    v->Refresh();
    v->GetPlot()->replot(QCustomPlot::rpImmediateRefresh);
    // The view shows its scroll bar once the replot that found the lanes
    // taller than the pane has returned to the event loop.
    QApplication::processEvents();
    QScrollBar *bar = v->VerticalScrollBar();
    // Without a scroll bar each pass would redraw the same lanes and the figure would mean
    // nothing, so the run stops here.
    if (!bar->isVisible())
        qFatal("the lanes should scroll");
    for (auto _ : state) {
        // With a page step of 400 and a maximum of 1,000, the positions are 0, 400, 800 and then 0
        // again, since 1,200 is past the end. The remainder after the last full page is not
        // visited.
        int next = bar->value() + bar->pageStep();
        if (next > bar->maximum())
            next = 0;
        v->ScrollTo(next);
        v->GetPlot()->replot(QCustomPlot::rpImmediateRefresh);
        benchmark::DoNotOptimize(v->TopLane());
    }
    counters(state, e);
    state.counters["page_px"] = double(bar->pageStep());
    state.counters["positions"] = double(v->GetLaneSpan());
}
BENCHMARK(BM_ScrollOnePage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is made, which chooses its platform at that point. A value
    // already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Env is static and is destroyed only after main has returned, when the application object is
    // gone. The manager is therefore released here, ahead of the codes database.
    env().manager.reset();
    Kdbmgr::destroy();
    return 0;
}
