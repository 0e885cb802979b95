// A network manager's month of events: 31 days with 60,000 events over 32
// nodes (192 groups, about 600 lanes). Measured: building the groups from the
// site's configuration and filing every event into the graph's time-ordered
// list and into its lanes, as a graph does when it opens.

#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KEventGroupList.h"
#include "logdb/graphtypes/KEventListBuilder.h"
#include "platform/ui/MessageBox.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kDays = 31;
constexpr int kEvents = 60000;
constexpr quint16 kFirstDay = 61362; // 1 January 2021

class QuietBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &text, const QString &, unsigned style) override
    {
        qWarning("unexpected box: %s", qPrintable(text));
        return zen::messageBoxDefaultButton(style);
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

struct Env {
    QuietBoxes boxes;
    KSysTypeVer system{QStringLiteral("NMVEXAR"), QStringLiteral("120")};
    KSystemTbl values;
    std::vector<std::unique_ptr<KEvent>> events; // in time order, as the days are read

    Env()
    {
        zen::MessageBoxService::install(&boxes);
        if (!Kdbmgr::create(QStringLiteral(ZEN_CODES_DB)) || !values.init(system))
            qFatal("no codes database at %s", ZEN_CODES_DB);
        // Half the nodes feed acid with a booster on relay 3, half base with a probe wash.
        for (int n = 0; n < 32; ++n) {
            values.setValue(quint16(0x2005 + 128 * n), n % 2);
            values.setValue(quint16(0x2006 + 128 * n), n % 2 ? 3 : 2);
        }
        // The node event codes of node 1 (alarm and relay states), on every node.
        std::vector<quint16> nodeCodes;
        for (quint16 c = 0x2020; c <= 0x202E; ++c)
            nodeCodes.push_back(c);
        std::mt19937 rng(7);
        std::vector<int> seconds(kEvents);
        for (int &s : seconds)
            s = int(rng() % (kDays * 86400u));
        std::sort(seconds.begin(), seconds.end());
        for (int s : seconds) {
            std::unique_ptr<KEvent> e;
            if (rng() % 4 == 0) {
                e = std::make_unique<KEventSys>();
                e->m_nFlags = 0x01;
                e->m_nCode = quint16(rng() % 19);
            } else {
                e = std::make_unique<KEventStd>();
                e->m_nFlags = quint8(0x12 | (rng() % 2 ? 0x80 : 0));
                e->m_nCode = quint16(nodeCodes[rng() % nodeCodes.size()] + 128 * (rng() % 32));
            }
            e->m_nDay = quint16(kFirstDay + s / 86400);
            e->m_nHour = quint8(s / 3600 % 24);
            e->m_nMinute = quint8(s / 60 % 60);
            e->m_nSecond = quint8(s % 60);
            events.push_back(std::move(e));
        }
    }
};

Env &env()
{
    static Env e;
    return e;
}

void reset(Env &e)
{
    for (auto &ev : e.events)
        ev->m_nShownCount = 0;
}

// Groups built, all shown, and every event filed as the days are loaded.
void BM_BuildAndFileNetworkManagerMonth(benchmark::State &state)
{
    Env &e = env();
    size_t lanes = 0;
    for (auto _ : state) {
        QList<KEventGroup *> groups;
        std::vector<KEvent *> list;
        list.reserve(e.events.size());
        KEventListBuilder::BuildEventGroupList(e.system, e.values, groups, nullptr);
        for (qsizetype i = 0; i < groups.size(); ++i)
            groups[i]->SetDisplayIndex(qint32(i));
        KEventGroupList::Sort(groups, nullptr);
        for (const auto &ev : e.events) {
            KEventGroupList::InsertEvent(list, ev.get());
            KEventGroupList::FileEvent(groups, ev.get());
        }
        lanes = 0;
        for (const KEventGroup *g : std::as_const(groups))
            lanes += size_t(g->m_lines.size());
        benchmark::DoNotOptimize(list.data());
        state.PauseTiming();
        KEventGroupList::Clear(groups);
        reset(e);
        state.ResumeTiming();
    }
    state.counters["events"] = double(e.events.size());
    state.counters["lanes"] = double(lanes);
}
BENCHMARK(BM_BuildAndFileNetworkManagerMonth)->Unit(benchmark::kMillisecond);

// The same events arriving in reverse order: every insertion goes to the
// front, the worst case for the time-ordered lists.
void BM_FileMonthArrivingBackwards(benchmark::State &state)
{
    Env &e = env();
    for (auto _ : state) {
        QList<KEventGroup *> groups;
        std::vector<KEvent *> list;
        KEventListBuilder::BuildEventGroupList(e.system, e.values, groups, nullptr);
        for (auto it = e.events.rbegin(); it != e.events.rend(); ++it) {
            KEventGroupList::InsertEvent(list, it->get());
            KEventGroupList::FileEvent(groups, it->get());
        }
        benchmark::DoNotOptimize(list.data());
        state.PauseTiming();
        KEventGroupList::Clear(groups);
        reset(e);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FileMonthArrivingBackwards)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Kdbmgr::destroy();
    return 0;
}
