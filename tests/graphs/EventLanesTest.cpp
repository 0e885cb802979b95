// The event lanes as a user sees them under the history plot: lanes and
// labels, bars and markers at their times, the shared time axis and value
// cursor, zooms in time only, scrolling through many lanes, the "Event
// Groups" command, and the lanes printed as page 2.

#include "EventGroupsDriver.h"
#include "GraphFixture.h"

#include "graphs/KEventGroupsDialog.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KPlotAdapter.h"
#include "graphs/KQCustomPlot.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "platform/db/Database.h"

#include <QListWidget>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace graphtest;

namespace {

const QDate kDay(2021, 3, 1);
constexpr quint16 kRed = 0x00FF; // COLORREF: red in the low byte

// Groups, lines and events made by hand, as a builder and the loader leave them.
struct Lanes {
    // The groups and the view work with plain pointers to these objects. Holding each by
    // unique_ptr keeps its address when a list grows, and a test declares its Lanes before its
    // Graph so that they outlive the view.
    std::vector<std::unique_ptr<KEventGroup>> groups;
    std::vector<std::unique_ptr<KEvent>> events;

    // A uid of 0 makes the catch-all group, whose lines get no component here; in other groups
    // each line gets one component, filed under its event code. A position of -1 leaves the group
    // hidden.
    KEventGroup *group(const QString &label, int uid, const std::vector<std::pair<QString, quint16>> &lines,
                       int position)
    {
        auto g = std::make_unique<KEventGroup>(label, uid, uid == 0 ? 1 : 0);
        for (const auto &[name, code] : lines) {
            auto *line = new KEventLine(name);
            // Lines and components are made with plain new; the destructor releases them through
            // their group.
            if (uid != 0)
                line->SetComponent(code, new KEventLineComponent(kRed, 0, 7));
            g->AddLine(line);
        }
        g->SetDisplayIndex(position);
        groups.push_back(std::move(g));
        return groups.back().get();
    }
    // A standard event at minutes past midnight of the test day, filed as the loader files it.
    void standard(quint16 code, int minute, bool start)
    {
        // The start flag tells "on" from "off": two calls with the same code, the first with start
        // true, make one bar.
        auto e = std::make_unique<KEventStd>();
        e->m_nCode = code;
        e->m_nFlags = quint8(KEvent::kFlagFullCode | (start ? KEvent::kFlagStart : 0));
        file(std::move(e), minute);
    }
    void sys(quint16 number, int minute)
    {
        auto e = std::make_unique<KEventSys>();
        e->m_nCode = number;
        e->m_nFlags = 0x01;
        file(std::move(e), minute);
    }
    // Offers the event to each ordinary group, then to the catch-all if none took it or if it is a
    // system event. So the groups must exist before their events are filed: a code no line has,
    // such as 0x999, would otherwise find no place.
    void file(std::unique_ptr<KEvent> e, int minute)
    {
        e->m_nDay = quint16(ctrlDay(kDay));
        // Minute 615 becomes 10:15. The day is fixed, so minutes must stay below 1440.
        e->m_nHour = quint8(minute / 60);
        e->m_nMinute = quint8(minute % 60);
        bool taken = false;
        // The loop does not stop at the first taker, since several groups may hold the same event.
        for (auto &g : groups)
            if (!g->IsCatchAll() && g->AddEvent(e.get()))
                taken = true;
        for (auto &g : groups)
            if (g->IsCatchAll() && (!taken || e->m_nKind == KEvent::kKindSys))
                g->AddEvent(e.get());
        // Moving the pointer does not move the event, so the addresses the groups have just taken
        // stay good.
        events.push_back(std::move(e));
    }
    KGraphViewEvents::GroupSource source()
    {
        // Reads the list anew at each call, so it shows groups as they are then. It holds this
        // object's address, which must not change or go away while the view can still call it.
        return [this] {
            std::vector<KEventGroup *> out;
            for (auto &g : groups)
                out.push_back(g.get());
            return out;
        };
    }
    ~Lanes()
    {
        for (auto &g : groups)
            g->DeleteLines();
    }
};

// Times on the axis are day numbers in which 1.0 is a whole day: minute 600 is the day plus
// 600/1440, about 0.4167.
double at(int minute)
{
    return oleDay(kDay) + minute / 1440.0;
}

struct Pt {
    double key, value;
};
// Copies a graph's points in time order, those with a NaN value included. The plot breaks its line
// at such a point, so the tests count them to see where a bar ends.
std::vector<Pt> points(const QCPGraph *g)
{
    std::vector<Pt> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out.push_back({it->key, it->value});
    return out;
}

// The line must have a component already: taking the first of an empty map is not allowed.
KEventLineComponent *firstComponent(KEventGroup *g, int line = 0)
{
    return g->m_lines[line]->m_components.first();
}

// A one-day x-minute site with a trace, its graph shown, history over lanes.
struct Graph {
    // Members are destroyed from last to first, so the manager goes before the site it was built
    // on.
    FakeGraphSite site{5};
    std::unique_ptr<KGraphManager> manager;
    QWidget window;
    KGraphViewEvents *events = nullptr;

    // The site gets one row an hour, with the hour as its value. ShowGraph comes before the
    // history view is asked for, and the group source is set before Refresh reads it.
    explicit Graph(Lanes &lanes, int lanesHeight = 200)
    {
        const int d = ctrlDay(kDay);
        std::vector<Row> rows;
        for (int m = 0; m < 1440; m += 60)
            rows.push_back({d, m, {m / 60}});
        site.addTable({0x2001}, 60, rows);
        manager = std::make_unique<KGraphManager>(&site);
        EXPECT_TRUE(manager->ShowGraph());
        auto *lay = new QVBoxLayout(&window);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        lay->addWidget(manager->GetHistoryView(), 1);
        events = new KGraphViewEvents(manager.get());
        events->SetGroupSource(lanes.source());
        // The tests choose this height to decide whether the lanes fit: 200 pixels hold a few,
        // while 60 groups need far more than 300.
        events->setFixedHeight(lanesHeight);
        lay->addWidget(events);
        window.resize(900, 300 + lanesHeight);
        window.show();
        // The tests turn times into pixels and screen positions, which mean something only once
        // the window is laid out and on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        events->Refresh();
        settle();
    }
    // Lets layouts and queued replots run, then replots both plots now.
    void settle()
    {
        // Handling one round of events can queue further layouts and replots, so a single pass
        // might leave the two plots out of step.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            manager->GetHistoryView()->GetPlot()->replot();
            events->GetPlot()->replot();
        }
        QApplication::processEvents();
    }
    // The view was built on the manager, so it goes first, while manager and window still exist.
    // Deleting it also takes it out of the window, which then does not delete it a second time.
    ~Graph() { delete events; }
};

// The position the site's EventConfig row of group `uid` holds; -99 without a row.
int storedPosition(Graph &g, int uid)
{
    // Asks the database and not the group in memory, so a test sees what was really stored. The
    // answer for a missing row, -99, cannot be mistaken for -1, the position of a hidden group.
    sqlite3_stmt *st =
        g.site.m_mgr->prepare(QStringLiteral("SELECT Position FROM EventConfig WHERE UID = %1").arg(uid));
    int value = -99;
    if (sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int(st, 0);
    // A statement left open could keep the table locked against later writes.
    sqlite3_finalize(st);
    return value;
}

} // namespace

// The groups hold all their events before the Graph is built, because its constructor already
// draws them.
TEST(EventLanes, LanesLabelsSeparatorsBarsAndMarkersAtTheirTimes)
{
    Lanes l;
    KEventGroup *alarms = l.group(QStringLiteral("Alarms"), 1, {{"pH HL", 0x100}, {"Flow", 0x101}}, 0);
    KEventGroup *relays =
        l.group(QStringLiteral("Relays"), 2, {{"Relay 1", 0x200}, {"Relay 2", 0x201}, {"Relay 3", 0x202}}, 1);
    KEventGroup *misc = l.group(QStringLiteral("Miscellaneous"), 0, {{"Misc", 0}}, -1);
    l.standard(0x100, 600, true); // pH alarm 10:00 - 11:00
    l.standard(0x100, 660, false);
    l.standard(0x101, 120, false); // flow alarm on before the range, over at 02:00
    l.standard(0x202, 1200, true); // relay 3 on at 20:00, still on
    l.standard(0x999, 300, false); // no lane holds it: a marker of the catch-all group
    l.standard(0x998, 360, false);
    Graph g(l);
    KGraphViewEvents *v = g.events;

    // Two lines, then three: lanes 1-2 and 4-6, separators at 0, 3 and 7.
    EXPECT_EQ(alarms->m_lines[0]->m_nLane, 1);
    EXPECT_EQ(alarms->m_lines[1]->m_nLane, 2);
    EXPECT_EQ(relays->m_lines[0]->m_nLane, 4);
    EXPECT_EQ(relays->m_lines[2]->m_nLane, 6);
    EXPECT_EQ(misc->m_lines[0]->m_nLane, -1);
    EXPECT_EQ(v->SeparatorPositions(), (std::vector<double>{0, 3, 7}));
    EXPECT_EQ(v->GetLaneSpan(), 7);
    // Ten pixels a lane: a span of 7 gives the 70.
    EXPECT_EQ(v->GetLanesHeight(), 70 + 30 + v->GetPlot()->Band(0)->margins().bottom());
    EXPECT_LE(v->GetPlot()->Band(0)->rect().top(), 10) << "no title row over the lanes";
    EXPECT_EQ(v->LaneLabel(1), QStringLiteral("pH HL"));
    EXPECT_EQ(v->LaneLabel(6), QStringLiteral("Relay 3"));
    EXPECT_EQ(v->LaneLabel(0), QString());
    EXPECT_EQ(v->LaneLabel(3), QString());
    EXPECT_EQ(v->LaneLabel(-1), QStringLiteral("Not Shown"));
    EXPECT_FALSE(v->VerticalScrollBar()->isVisible()) << "seven lanes fit";

    const double xlo = g.manager->GetZoomRecord().xmin, xhi = g.manager->GetZoomRecord().xmax;
    // The pH bar from 10:00 to 11:00 on lane 1, broken after its end.
    auto ph = points(v->ComponentGraph(firstComponent(alarms)));
    // A gap point, the start, the end and another gap point. The gaps keep this bar from being
    // joined to anything before or after it.
    ASSERT_EQ(ph.size(), 4u);
    EXPECT_TRUE(qIsNaN(ph[0].value)) << "nothing on before the start";
    EXPECT_NEAR(ph[1].key, at(600), 1e-9);
    EXPECT_EQ(ph[1].value, 1);
    EXPECT_NEAR(ph[2].key, at(660), 1e-9);
    EXPECT_TRUE(qIsNaN(ph[3].value));
    // Flow on from before the range: from the left edge to 02:00; relay 3 out past the right edge.
    auto flow = points(v->ComponentGraph(firstComponent(alarms, 1)));
    // An "off" event with no "on" before it means the line was already on when the range began, so
    // its bar starts left of the edge.
    ASSERT_GE(flow.size(), 2u);
    EXPECT_LT(flow[0].key, xlo);
    EXPECT_EQ(flow[0].value, 2);
    EXPECT_NEAR(flow[1].key, at(120), 1e-9);
    auto r3 = points(v->ComponentGraph(firstComponent(relays, 2)));
    // A gap, the start at 20:00 and an end made up by the view, as no "off" event follows.
    ASSERT_EQ(r3.size(), 3u);
    EXPECT_NEAR(r3[1].key, at(1200), 1e-9);
    EXPECT_GT(r3[2].key, xhi);
    // The axis counts in days, so this allows less than one day past the range.
    EXPECT_LT(r3[2].key, xhi + 1) << "an open bar ends just past the range, never at a far sentinel";
    EXPECT_EQ(r3[2].value, 6);

    // The pixels: red at the middle of the pH bar and of relay 3's, white on the flow lane at noon.
    QCPAxis *x = v->GetPlot()->TimeAxis();
    QCPAxis *y = v->LaneAxis();
    const QImage img = v->GetPlot()->toPixmap().toImage();
    auto colourAt = [&](double t, double lane) {
        // The picture has the plot's own size, so the axes' pixel positions can be used in it
        // directly.
        return img.pixelColor(int(x->coordToPixel(t)), int(y->coordToPixel(lane)));
    };
    EXPECT_EQ(colourAt(at(630), 1), QColor(255, 0, 0));
    EXPECT_EQ(colourAt(at(1300), 6), QColor(255, 0, 0));
    EXPECT_EQ(colourAt(at(60), 2), QColor(255, 0, 0)) << "the bar runs in from the left edge";
    EXPECT_EQ(colourAt(at(780), 2), QColor(Qt::white));
    // Pixels count downwards, so a smaller value is higher up.
    EXPECT_LT(y->coordToPixel(1), y->coordToPixel(6)) << "the first lane on top";

    // Showing the catch-all group: its events are single markers, never joined.
    l.groups[2]->SetDisplayIndex(2);
    v->LayoutLanes();
    g.settle();
    // The separator at 7 now has the catch-all's only line below it on 8, and the closing
    // separator makes the span 9.
    EXPECT_EQ(misc->m_lines[0]->m_nLane, 8);
    EXPECT_EQ(v->GetLaneSpan(), 9);
    // The catch-all's line was given no component when it was made; this one has been added since.
    auto m = points(v->ComponentGraph(misc->m_lines[0]->m_components.value(19)));
    // Two events, each followed by a gap point, make four.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_NEAR(m[0].key, at(300), 1e-9);
    EXPECT_EQ(m[0].value, 8);
    EXPECT_TRUE(qIsNaN(m[1].value)) << "a marker on its own";
    EXPECT_NEAR(m[2].key, at(360), 1e-9);
    EXPECT_TRUE(qIsNaN(m[3].value));
    EXPECT_EQ(v->ComponentGraph(firstComponent(alarms))->lineStyle(), QCPGraph::lsLine);
}

TEST(EventLanes, FollowTheHistoryPlotsTimeAxisCursorAndZoomInTimeOnly)
{
    Lanes l;
    KEventGroup *alarms = l.group(QStringLiteral("Alarms"), 1, {{"pH HL", 0x100}}, 0);
    l.group(QStringLiteral("Miscellaneous"), 0, {{"Misc", 0}}, 1);
    l.standard(0x100, 600, true);
    l.standard(0x100, 660, false);
    for (int minute : {60, 300, 900})
        l.sys(KEventSys::kSystemReset, minute);
    Graph g(l);
    KGraphViewEvents *v = g.events;
    KPlotAdapter *hp = g.manager->GetHistoryView()->GetPlot();
    KPlotAdapter *ep = v->GetPlot();

    // Same times at the same screen columns, in both plots.
    auto screenX = [](KPlotAdapter *p, double t) {
        // Each plot counts pixels from its own corner, so the columns can be compared only in
        // screen coordinates. Cutting to whole pixels explains the tolerance of 1 below.
        return p->mapToGlobal(QPoint(int(p->TimeAxis()->coordToPixel(t)), 0)).x();
    };
    for (int minute : {0, 600, 1439})
        EXPECT_NEAR(screenX(ep, at(minute)), screenX(hp, at(minute)), 1) << minute;
    EXPECT_EQ(ep->TimeLineCount(), 3) << "a red line at each System Reset";

    // The cursor moved in the history plot shows in the lanes; dragged in the lanes, it moves in both.
    g.manager->SetValueCursor(at(480));
    EXPECT_NEAR(ep->CursorX(), at(480), 1e-9);
    const int cy = ep->Band(0)->rect().center().y();
    // The press has to land on the cursor line, which was just moved to 480, or there would be
    // nothing to drag.
    const int cx = int(ep->TimeAxis()->coordToPixel(at(480)));
    QTest::mousePress(ep, Qt::LeftButton, {}, QPoint(cx, cy));
    const int tx = int(ep->TimeAxis()->coordToPixel(at(720)));
    // The event names no newly pressed button but says that the left one is held, which makes the
    // move a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(tx, cy), ep->mapToGlobal(QPointF(tx, cy)), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(ep, &move);
    QTest::mouseRelease(ep, Qt::LeftButton, {}, QPoint(tx, cy));
    // The window is 900 pixels wide, so one pixel is at least 1.6 minutes of the day and a mouse
    // position cannot hit 12:00 exactly. Three minutes allow for that.
    EXPECT_NEAR(g.manager->GetValueCursor(), at(720), 3.0 / 1440);
    // However inexact the mouse was, the history plot must show the very time the manager holds.
    EXPECT_NEAR(hp->CursorX(), g.manager->GetValueCursor(), 1e-9);

    // A zoom box over the lanes: the time range of both views, no value zoom.
    v->SetZoomBoxMode(true);
    const int x1 = int(ep->TimeAxis()->coordToPixel(at(540))), x2 = int(ep->TimeAxis()->coordToPixel(at(720)));
    // The box is also ten pixels high, so a zoom in value would show in ymin and ymax below.
    QTest::mousePress(ep, Qt::LeftButton, {}, QPoint(x1, cy - 5));
    QMouseEvent drag(QEvent::MouseMove, QPointF(x2, cy + 5), ep->mapToGlobal(QPointF(x2, cy + 5)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(ep, &drag);
    QTest::mouseRelease(ep, Qt::LeftButton, {}, QPoint(x2, cy + 5));
    v->SetZoomBoxMode(false);
    // Stops the test here if no zoom was made, since the checks that follow read the record of the
    // new one.
    ASSERT_EQ(g.manager->GetZoomIndex(), 1);
    EXPECT_NEAR(g.manager->GetZoomRecord().xmin, at(540), 3.0 / 1440);
    EXPECT_NEAR(g.manager->GetZoomRecord().xmax, at(720), 3.0 / 1440);
    EXPECT_EQ(g.manager->GetZoomRecord().ymin, 0.0) << "no value zoom";
    EXPECT_EQ(g.manager->GetZoomRecord().ymax, 1.0);
    g.settle();
    EXPECT_NEAR(ep->TimeAxis()->range().lower, at(540), 3.0 / 1440);
    EXPECT_NEAR(ep->TimeAxis()->range().upper, hp->TimeAxis()->range().upper, 1e-9);
    EXPECT_NEAR(screenX(ep, at(600)), screenX(hp, at(600)), 1);
    // The resets are at 01:00, 05:00 and 15:00, and the zoomed range runs from 09:00 to 12:00.
    EXPECT_EQ(ep->TimeLineCount(), 0) << "no reset in the zoomed range";
    // The bar was cut to the new range: its end is in view, nothing far outside it.
    for (const Pt &p : points(v->ComponentGraph(firstComponent(alarms)))) {
        // One hour of slack on either side. The bar from 10:00 to 11:00 lies inside the range, so
        // only its gap points can come near the limits.
        EXPECT_GE(p.key, at(540) - 1.0 / 24);
        EXPECT_LE(p.key, at(720) + 1.0 / 24);
    }
}

// A group of five lines takes six positions with its separator, so 60 groups span 360 lanes, or
// 3600 pixels at ten a lane, in a pane of 300.
TEST(EventLanes, ManyLanesScrollInAPaneSizedPlot)
{
    Lanes l;
    for (int n = 0; n < 60; ++n) {
        std::vector<std::pair<QString, quint16>> lines;
        // Codes step by eight from group to group, which leaves room for five lines without two
        // groups sharing a code.
        for (int k = 0; k < 5; ++k)
            lines.push_back({QStringLiteral("Node %1 L%2").arg(n).arg(k), quint16(0x1000 + n * 8 + k)});
        // Numbered from 1, because a uid of 0 would make the group a catch-all.
        l.group(QStringLiteral("Node %1").arg(n), n + 1, lines, n);
    }
    for (int n = 0; n < 60; ++n)
        l.standard(quint16(0x1000 + n * 8), 600, true);
    Graph g(l, 300);
    KGraphViewEvents *v = g.events;
    KPlotAdapter *ep = v->GetPlot();
    EXPECT_EQ(v->GetLaneSpan(), 360);
    QScrollBar *bar = v->VerticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_LE(ep->height(), 300) << "the plot is the pane's height, not the lanes'";
    const int h = ep->Band(0)->rect().height();
    // The bar counts pixels, and its largest value is the one that puts the end of the lanes at
    // the bottom edge.
    EXPECT_EQ(bar->maximum(), 3600 - h);
    EXPECT_EQ(bar->pageStep(), h);
    EXPECT_DOUBLE_EQ(v->TopLane(), 0);
    // The history plot keeps room for the scroll bar, so the data areas still line up.
    auto edges = [](KPlotAdapter *p) {
        const QRect r = p->Band(p->BandCount() - 1)->rect();
        // The right edge is taken as left plus width, because QRect::right() is one pixel less.
        return std::pair(p->mapToGlobal(r.topLeft()).x(), p->mapToGlobal(QPoint(r.left() + r.width(), 0)).x());
    };
    EXPECT_EQ(edges(ep), edges(g.manager->GetHistoryView()->GetPlot()));
    EXPECT_NEAR(v->BottomLane(), h / 10.0, 1e-9);

    // A page down with the bar, then the wheel.
    QTest::keyClick(bar, Qt::Key_PageDown);
    g.settle();
    EXPECT_EQ(v->ScrollPosition(), h);
    // A page is h pixels, so the top edge has moved down by h / 10 lanes.
    EXPECT_NEAR(v->TopLane(), h / 10.0, 1e-9);
    const KEventLineComponent *first = l.groups[0]->m_lines[0]->m_components.first();
    EXPECT_FALSE(v->ComponentGraph(first)->visible()) << "a lane scrolled out is not drawn";
    // A lane a few positions under the top edge (not a separator).
    const KEventLine *line = nullptr;
    // Groups and lines are walked in lane order, and only the first match is kept. Three lanes of
    // distance keep it clear of the top edge.
    for (auto &gr : l.groups)
        for (const KEventLine *ln : gr->m_lines)
            if (!line && ln->m_nLane >= int(v->TopLane()) + 3)
                line = ln;
    ASSERT_TRUE(line);
    const int lane = line->m_nLane;
    EXPECT_TRUE(v->ComponentGraph(line->m_components.first())->visible());
    EXPECT_EQ(v->LaneLabel(lane), line->GetLabel());
    // One notch of the wheel towards the user, which scrolls 30 pixels, or three lanes.
    QWheelEvent wheel(QPointF(100, 50), ep->mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(ep, &wheel);
    EXPECT_EQ(v->ScrollPosition(), h + 30);
    // Far beyond the 3600 pixels there are, to show that the position is held at the maximum. The
    // bottom edge is then at (3600 - h + h) / 10 = 360.
    v->ScrollTo(1 << 20);
    g.settle();
    EXPECT_EQ(v->ScrollPosition(), bar->maximum());
    EXPECT_NEAR(v->BottomLane(), 360, 1e-9) << "the last separator at the bottom edge";
}

TEST(EventLanes, EventGroupsCommandHidesAGroupAndKeepsTheChoice)
{
    Lanes l;
    KEventGroup *alarms = l.group(QStringLiteral("Alarms"), 1, {{"pH HL", 0x100}, {"Flow", 0x101}}, 0);
    KEventGroup *relays = l.group(QStringLiteral("Relays"), 2, {{"Relay 1", 0x200}}, 1);
    l.standard(0x100, 600, true);
    l.standard(0x200, 660, true);
    Graph g(l);
    KGraphViewEvents *v = g.events;
    // Kept to show later that the relay's bar still uses the same graph after its lane has moved.
    const QCPGraph *relayGraph = v->ComponentGraph(firstComponent(relays));
    ASSERT_TRUE(relayGraph);
    EXPECT_EQ(l.events[0]->m_nShownCount, 1);

    // The user unticks "Alarms" and presses OK.
    bool seen = false;
    // The answer is set up beforehand, because OnEventGroups does not return until the dialog has
    // closed.
    zen::test::boxes().expectDialog([&](QDialog &d) {
        auto *dlg = qobject_cast<KEventGroupsDialog *>(&d);
        ASSERT_TRUE(dlg);
        // A failed ASSERT inside the lambda leaves only the lambda. The flag, tested after the
        // command, shows that the dialog opened and was the right one.
        seen = true;
        QListWidget *list = dlg->List();
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("Alarms"));
        EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
        graphtest::toggleGroup(*dlg, 0);
        EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
        graphtest::pressButton(*dlg, QStringLiteral("OK"));
    });
    v->OnEventGroups();
    ASSERT_TRUE(seen);
    g.settle();

    // A hidden group gets -1, and the shown ones are numbered again from 0, so Relays goes from 1
    // to 0.
    EXPECT_EQ(alarms->m_nDisplayIndex, -1);
    EXPECT_EQ(relays->m_nDisplayIndex, 0);
    EXPECT_EQ(alarms->m_lines[0]->m_nLane, -1);
    // With two alarm lines above it the relay was on lane 4: lanes 1 and 2, a separator at 3, then
    // its own. Now it follows the separator at 0.
    EXPECT_EQ(relays->m_lines[0]->m_nLane, 1) << "the remaining group closes up";
    EXPECT_EQ(v->GetLaneSpan(), 2);
    EXPECT_EQ(v->LaneLabel(1), QStringLiteral("Relay 1"));
    EXPECT_EQ(l.events[0]->m_nShownCount, 0) << "the hidden group's events count it no more";
    EXPECT_EQ(v->ComponentGraph(firstComponent(relays)), relayGraph) << "moved, not redrawn in a new channel";
    // Point 0 is the gap before the start; point 1 is the start, and its value is the lane.
    EXPECT_EQ(points(relayGraph)[1].value, 1);
    EXPECT_FALSE(v->ComponentGraph(firstComponent(alarms))->visible());
    EXPECT_EQ(v->CountShownGroups(), 1);

    // The choice is the site's: its EventConfig rows hold the new positions.
    const auto position = [&](int uid) { return storedPosition(g, uid); };
    EXPECT_EQ(position(1), -1);
    EXPECT_EQ(position(2), 0);

    // Cancel changes nothing.
    zen::test::boxes().expectDialog([](QDialog &d) {
        auto *dlg = qobject_cast<KEventGroupsDialog *>(&d);
        ASSERT_TRUE(dlg);
        QListWidget *list = dlg->List();
        // The row's state is read first instead of assumed, so the check holds whichever group is
        // listed on top.
        const Qt::CheckState before = list->item(0)->checkState();
        graphtest::toggleGroup(*dlg, 0);
        EXPECT_NE(list->item(0)->checkState(), before);
        graphtest::pressButton(*dlg, QStringLiteral("Cancel"));
    });
    v->OnEventGroups();
    // Asking for the last entry of an empty list is not allowed, so this is checked first.
    ASSERT_FALSE(zen::test::boxes().dialogs().isEmpty());
    EXPECT_EQ(zen::test::boxes().dialogs().last().result, int(QDialog::Rejected));
    EXPECT_EQ(relays->m_nDisplayIndex, 0);
}

// A choice that cannot be stored whole (the disk fills up after the first row)
// is not stored at all, and the lanes keep the groups as they were.
TEST(EventLanes, AGroupChoiceThatCannotBeStoredLeavesTheLanesAsStored)
{
    Lanes l;
    KEventGroup *alarms = l.group(QStringLiteral("Alarms"), 1, {{"pH HL", 0x100}}, 0);
    KEventGroup *relays = l.group(QStringLiteral("Relays"), 2, {{"Relay 1", 0x200}}, 1);
    l.standard(0x100, 600, true);
    l.standard(0x200, 660, true);
    Graph g(l);
    KGraphViewEvents *v = g.events;
    const auto position = [&](int uid) { return storedPosition(g, uid); };
    // Both rows stored as shown first.
    v->ApplyGroupChoice({alarms, relays}, {true, true});
    g.settle();
    // The final checks compare with these two rows, so the test cannot go on without them.
    ASSERT_EQ(position(1), 0);
    ASSERT_EQ(position(2), 1);

    int writes = 0;
    // True makes a write fail. Only writes to EventConfig are counted: the first succeeds, the
    // second and later ones fail.
    zen::db::Database::setWriteFailureForTest(
        [&writes](const QString &table) { return table == QLatin1String("EventConfig") && ++writes > 1; });
    // The hook refers to the counter above. Declared after it, this object is destroyed first and
    // removes the hook while the counter still exists, even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { zen::db::Database::setWriteFailureForTest({}); }
    } restore;
    zen::test::boxes().expectDialog([](QDialog &d) {
        auto *dlg = qobject_cast<KEventGroupsDialog *>(&d);
        ASSERT_TRUE(dlg);
        graphtest::toggleGroup(*dlg, 0);
        graphtest::pressButton(*dlg, QStringLiteral("OK"));
    });
    // Queued after the dialog's answer, as the message appears only once OK has tried to store the
    // choice.
    zen::test::boxes().expect(IDOK, QStringLiteral("An error occured preventing applying or storing the selection."));
    v->OnEventGroups();
    g.settle();
    // Nothing left over means that both the dialog and the message really came up.
    EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);
    EXPECT_GE(writes, 2) << "the second row was tried";
    EXPECT_EQ(alarms->m_nDisplayIndex, 0);
    EXPECT_EQ(relays->m_nDisplayIndex, 1);
    // Hiding Alarms would have stored -1 here and 0 for Relays. The first write went through, so
    // finding 0 and 1 shows that it was taken back with the failed one.
    EXPECT_EQ(position(1), 0);
    EXPECT_EQ(position(2), 1);
    EXPECT_EQ(v->CountShownGroups(), 2);
}

TEST(EventLanes, PrintedAsPageTwoAfterTheHistoryPlot)
{
    Lanes l;
    l.group(QStringLiteral("Alarms"), 1, {{"pH HL", 0x100}}, 0);
    l.standard(0x100, 600, true);
    l.standard(0x100, 660, false);
    Graph g(l);
    const QString pdf = zen::test::freshFolder() + QStringLiteral("/lanes.pdf");
    auto pages = [&] {
        {
            // The printer is destroyed at the end of this block, so the PDF is complete before it
            // is read.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageOrientation(QPageLayout::Landscape);
            KGraphViewEvents::PaintPages(&printer, g.manager->GetHistoryView(), g.events);
        }
        QFile f(pdf);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        // The character after "/Page" is part of the search, because the document's page tree is
        // marked "/Type /Pages" and must not be counted.
        return bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page ");
    };
    EXPECT_EQ(KGraphViewEvents::PageCount(g.events), 2);
    EXPECT_EQ(pages(), 2);
    // Painting for paper must leave the view on screen laid out as before, with its lanes in place
    // and no scroll bar.
    EXPECT_TRUE(g.events->GetPlot()->Band(0)->rect().height() > 0);
    EXPECT_FALSE(g.events->VerticalScrollBar()->isVisible());
    l.groups[0]->SetDisplayIndex(-1);
    EXPECT_EQ(KGraphViewEvents::PageCount(g.events), 1) << "no lanes shown, no page for them";
}
