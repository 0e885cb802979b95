// Filing loaded events into groups, the graph's time-ordered event list, the
// order of the groups kept in EventConfig, and the drawn points of a lane.

#include "LogDbTestSupport.h"
#include "logdb/KRSConfigEvents.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KEventGroupList.h"

#include <gtest/gtest.h>
#include <memory>

using namespace zen::test;

namespace {

// Each code gets its own component on a single line named after the group. An empty code list
// gives a group whose line holds no component, which is enough for the sorting checks. The group
// comes back as a raw pointer, so callers put it in a Groups list.
KEventGroup *regular(const char *label, qint32 uid, std::initializer_list<quint16> codes)
{
    auto *g = new KEventGroup(QString::fromLatin1(label), uid, 0);
    auto *line = new KEventLine(QString::fromLatin1(label));
    for (quint16 c : codes)
        line->SetComponent(c, new KEventLineComponent(0xFF, 0, 7));
    g->AddLine(line);
    return g;
}

// Tests declare this before their events, so it is destroyed after them: Clear runs while the
// components may still list events that are already gone.
struct Groups {
    ~Groups() { KEventGroupList::Clear(list); }
    QList<KEventGroup *> list;
};

// Events built with the defaults share day, hour and second, so a test passes only the field it
// wants to differ. Flags 0x82 mark the start of a bar in the lane test and 0x02 its end.
template <class E>
std::unique_ptr<E> makeEvent(quint16 code, quint8 second = 0, quint8 flags = 0x82, quint16 day = 61362)
{
    auto e = std::make_unique<E>();
    e->m_nDay = day;
    e->m_nHour = 10;
    e->m_nSecond = second;
    e->m_nCode = code;
    e->m_nFlags = flags;
    return e;
}

} // namespace

TEST(EventFiling, StandardEventsGoToEveryHolderElseToMiscellaneous)
{
    Groups g;
    g.list = {regular("pH", 1, {0x3010, 0x3011}), regular("Alarms", 2, {0x3011}),
              new KEventGroup(QStringLiteral("Misc"), 3, 1), KEventGroupList::MakeCatchAllGroup()};
    // Gives this group a line but no component, so the later check can show that an unmatched
    // event is not put here.
    g.list[2]->AddLine(new KEventLine(QStringLiteral("Misc 1")));
    g.list[0]->SetDisplayIndex(0);
    g.list[3]->SetDisplayIndex(1);

    auto both = makeEvent<KEventStd>(0x3011);
    auto one = makeEvent<KEventStd>(0x3010);
    auto none = makeEvent<KEventStd>(0x3099);
    auto reset = makeEvent<KEventSys>(6, 0, 0x01);
    reset->m_nValueCode = 0x3010; // a system event never goes to a numbered group
    // The result counts the groups that took the event, hidden ones included: 0x3011 is held by
    // "pH" and "Alarms", hence 2. The shown count covers displayed groups only.
    EXPECT_EQ(KEventGroupList::FileEvent(g.list, both.get()), 2);
    EXPECT_EQ(both->m_nShownCount, 1); // "Alarms" is hidden
    EXPECT_EQ(KEventGroupList::FileEvent(g.list, one.get()), 1);
    EXPECT_EQ(KEventGroupList::FileEvent(g.list, none.get()), 1);
    EXPECT_EQ(KEventGroupList::FileEvent(g.list, reset.get()), 1);
    EXPECT_EQ(reset->m_nShownCount, 1);

    KEventLine *misc = g.list[3]->m_lines.first();
    // The catch-all group keys its components differently per event type: the unmatched standard
    // event 0x3099 lands under 19, the system event under its own code 6.
    EXPECT_EQ(misc->m_components.keys(), (QList<quint16>{6, 19}));
    EXPECT_EQ(misc->m_components.value(19)->m_events, (std::vector<KEvent *>{none.get()}));
    EXPECT_EQ(misc->m_components.value(6)->m_events, (std::vector<KEvent *>{reset.get()}));
    EXPECT_TRUE(g.list[2]->m_lines.first()->m_components.isEmpty()); // holds no code: takes nothing

    // Showing or hiding a group must also update events filed earlier. Showing "Alarms" raises the
    // count of 0x3011 from 1 to 2; hiding "pH" then lowers it to 1, and 0x3010, held only by "pH",
    // drops to 0.
    g.list[1]->SetDisplayIndex(2);
    EXPECT_EQ(both->m_nShownCount, 2);
    g.list[0]->SetDisplayIndex(-1);
    EXPECT_EQ(both->m_nShownCount, 1);
    EXPECT_EQ(one->m_nShownCount, 0);
    // "Alarms" and the catch-all group remain displayed.
    EXPECT_EQ(KEventGroupList::CountShown(g.list), 2);
}

TEST(EventFiling, WithoutGroupsNothingIsTaken)
{
    QList<KEventGroup *> none;
    auto e = makeEvent<KEventStd>(0x3011);
    EXPECT_EQ(KEventGroupList::FileEvent(none, e.get()), 0);
}

TEST(EventFiling, InsertionKeepsTimeOrderAndPutsTiesLast)
{
    // Seconds in arrival order; the letters show where equal stamps must end up.
    const int seconds[] = {30, 10, 30, 20, 10, 59, 0, 30};
    // Owns the events, while the list and the component keep plain pointers. Growth of this vector
    // moves only the smart pointers, so those addresses stay valid.
    std::vector<std::unique_ptr<KEventStd>> owned;
    std::vector<KEvent *> list;
    KEventLineComponent component(0xFF, 0, 7);
    std::vector<bool> atEnd;
    for (int s : seconds) {
        owned.push_back(makeEvent<KEventStd>(0x3010, quint8(s)));
        atEnd.push_back(KEventGroupList::InsertEvent(list, owned.back().get()));
        component.InsertEvent(owned.back().get());
    }
    const std::vector<KEvent *> expected = {owned[6].get(), owned[1].get(), owned[4].get(), owned[3].get(),
                                            owned[0].get(), owned[2].get(), owned[7].get(), owned[5].get()};
    EXPECT_EQ(list, expected);
    EXPECT_EQ(component.m_events, expected);
    // InsertEvent returns true only when the event became the last one. The second 30 ties with
    // the current last and goes behind it, giving true; the final 30 goes before 59, giving false.
    EXPECT_EQ(atEnd, (std::vector<bool>{true, false, true, false, false, true, false, false}));

    // Days and hours outrank seconds.
    auto early = makeEvent<KEventStd>(0x3010, 59, 0x82, 61361);
    // Second 59 of day 61361 must still come before second 0 of day 61362.
    KEventGroupList::InsertEvent(list, early.get());
    EXPECT_EQ(list.front(), early.get());
}

TEST(EventLanes, SpanPointsClampOpenBarsToTheRange)
{
    KEventLineComponent c(0xFF, 0, 7);
    EXPECT_TRUE(c.GetSpanPoints(0, 1).empty());
    auto end1 = makeEvent<KEventStd>(0x3010, 0, 0x02);    // was on before the range
    auto start2 = makeEvent<KEventStd>(0x3010, 30, 0x82); // still on after it
    c.InsertEvent(end1.get());
    c.InsertEvent(start2.get());
    const double t1 = end1->GetTimeValue();
    const double t2 = start2->GetTimeValue();
    // Time values are in days, so 1/1440 is one minute: the range starts a minute before t1 and,
    // at 1/24 of a day, ends 59 minutes after it. Both events lie inside.
    const double lo = t1 - 1.0 / 1440; // a one-hour view around the events
    const double hi = lo + 1.0 / 24;
    const auto points = c.GetSpanPoints(lo, hi);
    // Two points for the bar already on at the left edge, an empty one at t1 that breaks the line,
    // and two for the bar still on at the right edge. The assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(points.size(), 5u);
    EXPECT_FALSE(points[0].empty);
    EXPECT_LT(points[0].x, lo);
    EXPECT_GT(points[0].x, lo - 1.0 / 24); // near the edge, never a far-off sentinel
    EXPECT_EQ(points[1], (KEventLineComponent::Point{t1, false}));
    EXPECT_EQ(points[2], (KEventLineComponent::Point{t1, true}));
    EXPECT_EQ(points[3], (KEventLineComponent::Point{t2, false}));
    EXPECT_GT(points[4].x, hi);
    EXPECT_LT(points[4].x, hi + 1.0 / 24);
    EXPECT_FALSE(points[4].empty);

    // A bar that starts inside the range starts with an empty point.
    KEventLineComponent d(0xFF, 0, 7);
    // The same event may sit in several components, since they don't own it.
    d.InsertEvent(start2.get());
    const auto open = d.GetSpanPoints(lo, hi);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_TRUE(open[0].empty);
    // Markers need no range: the event yields a filled point and an empty one at the same time, so
    // it stays separate from its neighbours.
    EXPECT_EQ(d.GetMarkerPoints(), (std::vector<KEventLineComponent::Point>{{t2, false}, {t2, true}}));
}

TEST(EventConfig, StoredPositionsOrderTheGroupsAndAreRenumbered)
{
    const QString folder = freshFolder();
    FakeSite site(folder);
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(folder, 5));
    KRSConfigEvents *ec = mgr.GetConfigEvents();
    ASSERT_NE(ec, nullptr);
    ec->CreateTable();
    ASSERT_TRUE(ec->OpenTable());

    Groups g;
    for (qint32 uid = 1; uid <= 5; ++uid)
        g.list.append(regular("G", uid, {quint16(0x3000 + uid)}));
    // The stored positions 2, 0 and 5 are out of list order and have a gap, so both sorting and
    // renumbering show in the result. Uids 2 and 4 stay hidden and get no row yet.
    g.list[0]->SetDisplayIndex(2); // uid 1
    g.list[2]->SetDisplayIndex(0); // uid 3
    g.list[4]->SetDisplayIndex(5); // uid 5
    for (KEventGroup *group : std::as_const(g.list))
        if (group->m_nDisplayIndex != -1)
            ec->SaveGroupAttributes(*group);
    // Clears the positions in memory, so the order after Sort can come only from the table.
    for (KEventGroup *group : std::as_const(g.list))
        group->SetDisplayIndex(-1);

    // Code 0x3005 belongs to uid 5, which is hidden at this point. The event's shown count can
    // reach 1 only if Sort updates it when restoring the position.
    auto e = makeEvent<KEventStd>(0x3005);
    KEventGroupList::FileEvent(g.list, e.get());
    KEventGroupList::Sort(g.list, ec);

    QList<qint32> uids, positions;
    for (const KEventGroup *group : std::as_const(g.list)) {
        uids << group->m_nUID;
        positions << group->m_nDisplayIndex;
    }
    // Stored positions 0, 2 and 5 put uids 3, 1 and 5 first, renumbered 0, 1, 2. Hidden groups
    // follow in their former order and keep -1.
    EXPECT_EQ(uids, (QList<qint32>{3, 1, 5, 2, 4}));
    EXPECT_EQ(positions, (QList<qint32>{0, 1, 2, -1, -1}));
    EXPECT_EQ(e->m_nShownCount, 1);

    std::map<qint64, qint64> rows;
    ec->MoveFirst();
    while (!ec->IsEOF()) {
        rows[ec->GetFieldValue(0).toInt()] = ec->GetFieldValue(1).toInt();
        ec->MoveNext();
    }
    // Sort writes the new numbers back and also stores -1 for uids 2 and 4, which had no row
    // before.
    EXPECT_EQ(rows, (std::map<qint64, qint64>{{1, 1}, {2, -1}, {3, 0}, {4, -1}, {5, 2}}));

    // Without the table nothing is read or stored, and equal positions keep list order.
    Groups h;
    h.list = {regular("A", 1, {}), regular("B", 2, {}), regular("C", 3, {})};
    h.list[0]->SetDisplayIndex(4);
    h.list[1]->SetDisplayIndex(1);
    h.list[2]->SetDisplayIndex(1);
    // Positions 4, 1, 1 give B, C, A: B and C tie and keep their order. A still moves from 4 to 2,
    // so renumbering doesn't depend on the table.
    KEventGroupList::Sort(h.list, nullptr);
    EXPECT_EQ(h.list[0]->GetLabel() + h.list[1]->GetLabel() + h.list[2]->GetLabel(), QStringLiteral("BCA"));
    EXPECT_EQ(h.list[2]->m_nDisplayIndex, 2);
}
