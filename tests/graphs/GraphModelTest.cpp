// The graph manager's model: segments of the loaded history (gaps, partial
// days, joins across tables and days, the two day numbers), events per day,
// finding samples, the value cursor, ranges, y-axis layout and auto-scale.

#include "GraphFixture.h"

#include "graphs/KGraphManager.h"
#include "graphs/KGraphYAxis.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <QDate>
#include <QTest>
#include <gtest/gtest.h>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace model_rows {
namespace {

const QDate kDay(2021, 3, 1);

std::vector<Row> rowsAt(int day, std::initializer_list<int> minutes, int value = 100)
{
    std::vector<Row> rows;
    for (int m : minutes)
        rows.push_back({day, m, {value + m, value}});
    return rows;
}

struct SegView {
    int date, start, count, interval;
    bool joined;
    bool operator==(const SegView &) const = default;
};

std::vector<SegView> segs(const KGraphManager &m)
{
    std::vector<SegView> out;
    for (size_t k = 0; k < m.Segments().size(); ++k) {
        const auto &s = m.Segments()[k];
        out.push_back({s.m_nDate, s.m_nStartMinute, s.m_nCount, s.m_nInterval, m.IsJoined(int(k))});
    }
    return out;
}

TEST(GraphSegments, GapsJoinsResumeAndBothDayNumbers)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    {
        // A 15-minute table with a gap; a value of -1 is a missing sample.
        FakeGraphSite site(5);
        auto rows = rowsAt(d, {0, 15, 30, 90, 105});
        rows[1].values[0] = -1;
        site.addTable({0x2001, 0x2002}, 15, rows);
        KGraphManager m(&site);
        ASSERT_TRUE(m.LoadSettings());
        EXPECT_EQ(m.GetValidStart(), o); // the stored controller day read as the graph's day
        EXPECT_EQ(m.GetValidEnd(), o + 1);
        ASSERT_EQ(m.Traces().size(), 2u);
        EXPECT_EQ(m.LoadDay(o), 0);
        EXPECT_EQ(segs(m), (std::vector<SegView>{{o, 0, 3, 15, false}, {o, 90, 2, 15, false}}));
        EXPECT_EQ(m.Segments()[0].m_samples, (std::vector<qint16>{100, 100, -1, 100, 130, 100}));
        EXPECT_DOUBLE_EQ(m.SampleTime(1, 1), o + 105.0 / 1440.0);
        EXPECT_EQ(m.LoadDay(o), 0); // 01:45 + 15 min is not the end of the day
        EXPECT_EQ(m.Segments().size(), 2u) << "nothing read twice";
    }
    {
        // Midnight between two tables: joined. A day later a second table takes over mid-day.
        FakeGraphSite site(5);
        site.addTable({0x2001}, 15, {{d, 1410, {1}}, {d, 1425, {2}}});
        site.addTable({0x2001}, 15, {{d + 1, 0, {3}}, {d + 1, 15, {4}}});
        KGraphManager m(&site);
        ASSERT_TRUE(m.LoadSettings());
        m.LoadDay(o);
        m.LoadDay(o + 1);
        EXPECT_EQ(segs(m), (std::vector<SegView>{{o, 1410, 2, 15, false}, {o + 1, 0, 2, 15, true}}));
    }
    {
        // An hourly table complete to 12:00, then the rest of the day downloaded.
        FakeGraphSite site(5);
        std::vector<Row> morning;
        for (int h = 0; h <= 12; ++h)
            morning.push_back({d, h * 60, {h}});
        const QString t = site.addTable({0x2001}, 60, morning);
        KGraphManager m(&site);
        ASSERT_TRUE(m.LoadSettings());
        m.LoadDay(o);
        std::vector<Row> rest;
        for (int h = 13; h < 24; ++h)
            rest.push_back({d, h * 60, {h}});
        site.addRows(t, rest);
        EXPECT_EQ(m.LoadDay(o), 0);
        EXPECT_EQ(segs(m), (std::vector<SegView>{{o, 0, 13, 60, false}, {o, 780, 11, 60, true}}));
        EXPECT_EQ(m.LoadDay(o), 1) << "a complete day is not read again";
    }
    {
        // The expected minute carries into the next table: a switch at the interval joins.
        FakeGraphSite site(5);
        site.addTable({0x2001}, 15, {{d, 0, {1}}, {d, 15, {2}}});
        site.addTable({0x2001, 0x2002}, 15, {{d, 30, {3, 7}}, {d, 45, {4, 8}}, {d, 75, {5, 9}}});
        KGraphManager m(&site);
        ASSERT_TRUE(m.LoadSettings());
        m.LoadDay(o);
        EXPECT_EQ(segs(m), (std::vector<SegView>{{o, 0, 2, 15, false}, {o, 30, 2, 15, true}, {o, 75, 1, 15, false}}));
        EXPECT_EQ(m.Segments()[1].m_traces.size(), 2u);
    }
    {
        // The first table's first row on a later day stops the day: no later table is read.
        FakeGraphSite site(5);
        site.addTable({0x2001}, 15, {{d + 2, 0, {1}}});
        site.addTable({0x2001}, 15, {{d, 0, {2}}});
        KGraphManager m(&site);
        ASSERT_TRUE(m.LoadSettings());
        m.LoadDay(o);
        EXPECT_TRUE(m.Segments().empty());
    }
}

TEST(GraphSegments, LowResolutionTablesGiveFourTracesPerChannel)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(1);
    // List element 0 is not stored in configLo; element 10 must not be taken for element 1.
    std::vector<quint16> list(12, 0xFFFF);
    list[1] = 0x2001;
    list[10] = 0x2010;
    std::vector<int> values(8, 5);
    site.addTable(list, 60, {{d, 0, values}, {d, 60, values}}, 1);
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    QStringList names;
    for (const auto &t : m.Traces())
        names << QStringLiteral("%1%2").arg(t->GetHCode(), 0, 16).arg(t->GetFieldNameSuffix());
    EXPECT_EQ(names.join(','),
              QStringLiteral("2001_min,2001_max,2001_avg,2001_sam,2010_min,2010_max,2010_avg,2010_sam"));
    m.LoadDay(oleDay(kDay));
    ASSERT_EQ(m.Segments().size(), 1u);
    EXPECT_EQ(m.Segments()[0].m_nInterval, 60); // configLo keeps hours
}

TEST(GraphEvents, EventsOfTheDayInTimeOrderWithSystemEventsInMiscellaneous)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001}, 60, {{d, 0, {1}}});
    site.addEvent(d, 10, 0, 0, 0x01, 0xFFFF0006); // System Reset
    site.addEvent(d, 9, 0, 5, 0x82, 0x3005);
    site.addEvent(d, 9, 0, 5, 0x02, 0x3005);
    site.addEvent(d + 1, 0, 0, 0, 0x82, 0x3006); // the next day
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    m.LoadDay(oleDay(kDay));
    ASSERT_EQ(m.Events().size(), 3u);
    EXPECT_EQ(m.Events()[0]->m_nFlags, 0x82);
    EXPECT_EQ(m.Events()[1]->m_nFlags, 0x02) << "equal stamps keep their order";
    EXPECT_EQ(m.Events()[2]->m_nKind, KEvent::kKindSys);
    EXPECT_EQ(m.Events()[2]->m_nDay, d);
    ASSERT_EQ(m.EventGroups().size(), 1u);
    EXPECT_EQ(m.EventGroups()[0]->GetLabel(), QStringLiteral("Miscellaneous"));
}

// A download that ends under a box shown while the selected days load (an
// event described for the activity log, a table that cannot be opened) is
// shown once that load has ended: each event is held once, the new day's too.
TEST(GraphEvents, DownloadEndingUnderABoxOfTheLoadFollowsIt)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001}, 60, {{d, 0, {1}}, {d, 60, {2}}});
    site.addEvent(d, 0, 10, 30, 0x82, 0xFFFF3005);
    site.addEvent(d, 0, 10, 10, 0x02, 0xFFFF3005); // stored out of order: described for the activity log
    KGraphManager m(&site);
    KRSConfigGraph *g = m.GraphConfigRS();
    ASSERT_TRUE(g);
    g->SetSelectedDateRangeStart(quint16(o));
    g->SetSelectedDateRangeEnd(quint16(o + 1));
    bool loading = false, downloaded = false;
    QObject::connect(&m, &KGraphManager::loadingStarted, [&] { loading = true; });
    QObject::connect(&m, &KGraphManager::loadingFinished, [&] { loading = false; });
    zen::ScriptedMessageBoxes boxes;
    zen::MessageBoxService::install(&boxes);
    // The fixture has no codes database: describing an event shows a box.
    boxes.setFailureHandler([&](const QString &what) {
        if (!what.contains(QStringLiteral("has not been created yet")))
            ADD_FAILURE() << what.toStdString();
        if (!loading || downloaded)
            return;
        downloaded = true;
        site.addRows(site.m_tables.constFirst(), {{d + 1, 0, {3}}});
        site.addEvent(d + 1, 0, 5, 0, 0x82, 0xFFFF3006);
        m.ShowNewData();
    });
    ASSERT_TRUE(m.ShowGraph());
    zen::MessageBoxService::install(nullptr);
    ASSERT_TRUE(downloaded) << "a box was shown while the days loaded";
    EXPECT_EQ(m.GetSelectedEnd(), o + 2);
    ASSERT_EQ(m.Events().size(), 3u);
    EXPECT_EQ(m.Events()[0]->m_nSecond, 10);
    EXPECT_EQ(m.Events()[1]->m_nSecond, 30);
    EXPECT_EQ(m.Events()[2]->m_nDay, d + 1);
    EXPECT_EQ(m.Segments().size(), 2u);
}

TEST(GraphCursor, FindSampleAndSteppingAcrossGaps)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001, 0x2002}, 15, rowsAt(d, {0, 15, 30, 90, 105}));
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    m.LoadDay(o);
    const double mn = 1.0 / 1440.0;
    struct Case {
        double x;
        std::pair<int, int> expected;
    };
    for (const Case &c :
         {Case{o + 0 * mn, {0, 0}}, Case{o + 22 * mn, {0, 1}}, Case{o + 23 * mn, {0, 2}}, Case{o + 60 * mn, {1, -1}},
          Case{o + 105 * mn, {1, 1}}, Case{o + 200 * mn, {1, 2}}, Case{o + 30 * mn + 20.0 / 86400, {0, 2}}})
        EXPECT_EQ(m.FindSample(c.x), c.expected) << (c.x - o) * 1440;

    m.SetValueCursor(o + 30 * mn);
    m.StepCursorForward();
    EXPECT_NEAR(m.GetValueCursor(), o + 90 * mn, 1e-9);
    m.StepCursorBack();
    EXPECT_NEAR(m.GetValueCursor(), o + 30 * mn, 1e-9);
    m.SetValueCursor(o + 60 * mn); // in the gap
    m.StepCursorBack();
    EXPECT_NEAR(m.GetValueCursor(), o + 30 * mn, 1e-9);
    m.SetValueCursor(o + 105 * mn);
    m.StepCursorForward(); // the last row: stays
    EXPECT_NEAR(m.GetValueCursor(), o + 105 * mn, 1e-9);
}

TEST(GraphRange, StoredRangesAreClampedToTheDataAndNeverEmpty)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    struct Case {
        int start, end;       // stored, relative to the first day with data
        int expStart, expEnd; // after clamping
    };
    // Data on days 0..45 (valid end 46).
    for (const Case &c : {Case{10, 20, 10, 20}, Case{-5, 20, 0, 20}, Case{40, 60, 40, 46}, Case{60, 70, 45, 46},
                          Case{0, 46, 45, 46}, Case{30, 30, 29, 30}, Case{30, 10, 9, 10}}) {
        FakeGraphSite site(5);
        site.addTable({0x2001}, 60, {{d, 0, {1}}, {d + 45, 0, {1}}});
        KGraphManager m(&site);
        KRSConfigGraph *g = m.GraphConfigRS();
        ASSERT_TRUE(g);
        g->SetSelectedDateRangeStart(quint16(o + c.start));
        g->SetSelectedDateRangeEnd(quint16(o + c.end));
        ASSERT_TRUE(m.LoadSettings());
        EXPECT_EQ(m.GetSelectedStart() - o, c.expStart) << c.start << ".." << c.end;
        EXPECT_EQ(m.GetSelectedEnd() - o, c.expEnd) << c.start << ".." << c.end;
        EXPECT_EQ(int(g->SelectedDateRangeStart()) - o, c.expStart);
    }
}

TEST(GraphSettings, IncrementAndStoredIndexesAreKeptInRange)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001}, 60, {{d, 0, {1}}});
    {
        KGraphManager m(&site);
        KRSConfigGraph *g = m.GraphConfigRS();
        g->SetSelectedXAxisIncrement(40000);
        ASSERT_TRUE(m.ShowGraph());
        EXPECT_EQ(m.GetXAxisIncrementCommand(), 32784);
        EXPECT_EQ(g->SelectedXAxisIncrement(), 32784) << "the repaired value is stored";
        // A damaged HistoryConfig row.
        site.m_mgr->exec(QStringLiteral("UPDATE HistoryConfig SET YAxisGroup = 7, YAxisLocation = 9, "
                                        "DispLineSize = 12, DispMarker = 99"));
    }
    site.m_mgr->CloseDatabase();
    site.m_mgr->OpenDatabase(site.m_folder, 5);
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    const KHistoryTraceConfig &c = m.Traces()[0]->GetConfig();
    EXPECT_EQ(c.m_nYAxisGroup, 2);
    EXPECT_EQ(c.m_nYAxisLocation, 0);
    EXPECT_EQ(c.m_screenLine.m_nLineWidth, 2);
    EXPECT_EQ(c.m_screenLine.m_bMarkerShown, 0);
}

TEST(GraphSettings, NewTracesGetFixedDefaultsAndNoBox)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001, 0x2002, 0x2003}, 60, {{d, 0, {1, 2, 3}}});
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph()); // an unexpected box fails the test
    for (const auto &t : m.Traces()) {
        EXPECT_EQ(t->GetConfig().m_nIsShown, KHistoryTrace::kNewTraceShown);
        EXPECT_EQ(t->GetConfig().m_nYAxisLocation, KHistoryTrace::kNewTraceLocation);
        EXPECT_EQ(t->GetConfig().m_bAutoScale, KHistoryTrace::kNewTraceAutoScale);
    }
}

TEST(GraphSettings, ResolutionChangeRebuildsEvenWhenItCannotBeStored)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(1);
    site.addTable({0xFFFF, 0x2001}, 60, {{d, 0, {1, 1, 1, 1}}}, 1);
    auto m = std::make_unique<KGraphManager>(&site);
    ASSERT_TRUE(m->ShowGraph());
    site.m_noLogs = true;
    m->SetResolution(2);
    EXPECT_TRUE(m->IsRebuildPending());
    m.reset(); // a site closed meanwhile takes the pending rebuild with it
    QTest::qWait(300);
}

TEST(GraphAxes, LayoutPlacesBandsAndSides)
{
    struct T {
        int group, location, shown, data;
    };
    struct Case {
        std::vector<T> traces;
        std::vector<int> bands;
        int maxLeft, maxRight;
        std::vector<int> places;
    };
    const std::vector<Case> cases{
        // all on the right: a blank left column
        {{{0, 2, 1, 1}, {0, 2, 1, 1}}, {0}, 1, 2, {1, 2}},
        // groups 0 and 2: two bands, the first on top
        {{{2, 1, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}}, {0, 2}, 2, 0, {1, 1, 2}},
        // hidden, no data, and a hidden axis: only the last two take places
        {{{1, 1, 0, 1}, {1, 1, 1, 0}, {1, 0, 1, 1}, {1, 2, 1, 1}}, {1}, 1, 1, {255, 255, 0, 1}},
    };
    for (const Case &c : cases) {
        std::vector<std::unique_ptr<KHistoryTraceConfig>> cfgs;
        std::vector<std::unique_ptr<KGraphYAxis>> axes;
        std::vector<KGraphYAxis *> ptrs;
        for (const T &t : c.traces) {
            auto cfg = std::make_unique<KHistoryTraceConfig>();
            cfg->m_nYAxisGroup = t.group;
            cfg->m_nYAxisLocation = t.location;
            cfg->m_nIsShown = t.shown;
            cfg->m_nMaxY = 1000;
            auto a = std::make_unique<KGraphYAxis>(1, cfg.get());
            a->Reset(KZoomRecord{0, 1, 0, 32767});
            if (t.data)
                a->AddPoint(0.5, 10);
            ptrs.push_back(a.get());
            cfgs.push_back(std::move(cfg));
            axes.push_back(std::move(a));
        }
        const KAxisLayout l = KGraphManager::ComputeAxisLayout(ptrs);
        EXPECT_EQ(l.bands, c.bands);
        EXPECT_EQ(l.maxLeft, c.maxLeft);
        EXPECT_EQ(l.maxRight, c.maxRight);
        std::vector<int> places;
        for (const auto &p : l.axes)
            places.push_back(p.place);
        EXPECT_EQ(places, c.places);
        if (c.bands.size() == 2) {
            EXPECT_DOUBLE_EQ(l.bandTop[0], 100);
            EXPECT_DOUBLE_EQ(l.bandBottom[0], 50);
            EXPECT_DOUBLE_EQ(l.bandTop[2], 50);
            EXPECT_DOUBLE_EQ(l.bandBottom[2], 0);
        }
    }
}

TEST(GraphAxes, AutoScaleStepsOffsetsAndGuards)
{
    // One decimal: divisor 10.
    KDisplayTypeInfo dt;
    dt.m_kind = 2;
    auto axisFor = [&](KHistoryTraceConfig &cfg, double lo, double hi) {
        cfg.m_pDisplayType = &dt;
        cfg.m_bAutoScale = 1;
        cfg.m_nIsShown = 1;
        cfg.m_nYAxisLocation = 1;
        auto a = std::make_unique<KGraphYAxis>(1, &cfg);
        a->Reset(KZoomRecord{0, 1, 0, 32767});
        a->AddPoint(0.1, lo);
        a->AddPoint(0.2, hi);
        return a;
    };
    struct Case {
        double lo, hi, expMin, expMax;
    };
    // r = 12.3 → step 1.0; r = 0.3 → 0.2; r = 0.05 (0.1 after rounding to the resolution) → 0.1.
    for (const Case &c : {Case{10.0, 22.3, 10.0, 23.0}, Case{7.1, 7.4, 7.0, 7.4}, Case{7.1, 7.15, 7.0, 7.2}}) {
        KHistoryTraceConfig cfg;
        cfg.m_nMinSpan = 0;
        auto a = axisFor(cfg, c.lo, c.hi);
        KPlaceCounts l{}, r{}, o{};
        a->AssignPlace(l, r, o);
        a->UpdateScale(l, r, o);
        EXPECT_NEAR(a->m_dMin, c.expMin, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(a->m_dMax, c.expMax, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_GT(a->m_dSpan, 0);
    }
    // Three traces of one group under the minimum span are spread over it.
    std::vector<std::unique_ptr<KHistoryTraceConfig>> cfgs;
    std::vector<std::unique_ptr<KGraphYAxis>> axes;
    KPlaceCounts l{}, r{}, o{};
    for (int i = 0; i < 3; ++i) {
        cfgs.push_back(std::make_unique<KHistoryTraceConfig>());
        cfgs.back()->m_nMinSpan = 400; // 40.0 in tenths
        axes.push_back(axisFor(*cfgs.back(), 20.0, 20.0));
        axes.back()->AssignPlace(l, r, o);
    }
    std::vector<double> mins;
    for (auto &a : axes) {
        a->UpdateScale(l, r, o);
        mins.push_back(a->m_dMin);
        EXPECT_LE(a->m_dMin, 20.0);
        EXPECT_GE(a->m_dMax, 20.0);
    }
    // offsets (40 - 0) × 1/4, 2/4, 3/4 below the data, cut to whole steps of 1.0
    ASSERT_EQ(mins.size(), 3u);
    EXPECT_NEAR(mins[0], 10.0, 1e-9);
    EXPECT_NEAR(mins[1], 0.0, 1e-9);
    EXPECT_NEAR(mins[2], -10.0, 1e-9);
    // A zero divisor or an all-equal fixed range still gives a drawable span.
    KHistoryTraceConfig flat;
    flat.m_pDisplayType = &dt;
    flat.m_nIsShown = 1;
    flat.m_nMinY = flat.m_nMaxY = 50;
    KGraphYAxis fa(1, &flat);
    fa.Reset(KZoomRecord{0, 1, 0, 32767});
    fa.AddPoint(0.5, 5);
    KPlaceCounts z{};
    fa.AssignPlace(z, z, z);
    fa.UpdateScale(z, z, z);
    EXPECT_GT(fa.m_dMax, fa.m_dMin);
}

TEST(GraphAxes, LevelsCarryAndHold)
{
    KDisplayTypeInfo dt;
    KHistoryTraceConfig cfg;
    cfg.m_pDisplayType = &dt;
    cfg.m_nIsShown = 1;
    cfg.m_nMinSpan = 100;
    KGraphYAxis a(1, &cfg);
    a.Reset(KZoomRecord{0, 10, 0, 32767});
    a.AddPoint(11, 5); // outside the level
    EXPECT_EQ(a.GetCurrentLevel().count, 0);
    a.AddPoint(5, 5);
    a.AddPoint(6, 50);
    a.PushLevel(true); // data narrower than the minimum span: held
    EXPECT_EQ(a.GetCurrentLevel().mode, 2);
    a.PopLevel();
    a.AddPoint(7, 500);
    a.PushLevel(true);
    EXPECT_EQ(a.GetCurrentLevel().mode, 1);
    a.PushLevel(false);
    EXPECT_EQ(a.GetCurrentLevel().mode, 0);
    EXPECT_EQ(a.GetLevel(3), nullptr);
}

} // namespace
} // namespace model_rows
