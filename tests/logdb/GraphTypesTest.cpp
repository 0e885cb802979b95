// The trace settings and event groups that the graph configuration tables
// fill and read.

#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <gtest/gtest.h>

TEST(GraphTypes, LineStyleDerivedValues)
{
    KHistoryTraceLineConfig line;
    // Width and marker size are derived from the indexes and have to be refreshed by the setters.
    // Size index 2 gives a width of 6.
    line.SetSizeIndex(2);
    EXPECT_EQ(line.m_nLineWidth, 6);
    EXPECT_EQ(line.m_nMarkerSize, 0); // no marker yet: size left as it was
    line.SetMarkerIndex(16);
    EXPECT_EQ(line.m_nMarkerSize, 6);
    EXPECT_EQ(line.m_nMarkerStyle, 8);
    // The marker size depends on both indexes: with size index 2, marker 16 is drawn at 6 but
    // marker 3 at 5.
    line.SetMarkerIndex(3);
    EXPECT_EQ(line.m_nMarkerSize, 5);
    line.SetMarkerIndex(14);
    // Index 0 hides the marker and puts style and fill back to their defaults, so nothing of
    // marker 14 remains.
    line.SetMarkerIndex(0);
    EXPECT_EQ(line.m_bMarkerShown, 0);
    EXPECT_EQ(line.m_nMarkerStyle, 7);
    EXPECT_EQ(line.m_nMarkerFill, 1);

    KHistoryTraceLineConfig copy;
    line.m_crColor = 0x123456;
    line.SetMarkerIndex(2);
    line.m_nMarkerSize = 99; // derived values are recomputed by the copy, never copied
    line.CopyTo(copy);
    EXPECT_EQ(copy.m_crColor, 0x123456u);
    EXPECT_EQ(copy.m_nMarkerSize, 6);
}

TEST(GraphTypes, TraceConfigCopies)
{
    KHistoryTraceConfig own, copy;
    own.m_unitTypes[1].m_units = QStringLiteral("mV");
    // The pointer aims into the object's own array. CopyTo has to redirect it to the matching
    // element of the copy, or the copy would depend on the life of its source.
    own.m_pDisplayType = &own.m_unitTypes[1];
    own.m_nMinY = 5;
    own.m_nChannel = 0x2001;
    own.CopyTo(copy);
    EXPECT_EQ(copy.m_pDisplayType, &copy.m_unitTypes[1]);
    EXPECT_EQ(copy.m_unitTypes[1].m_units, QStringLiteral("mV"));
    KDisplayTypeInfo traceType;
    // A display type outside the array belongs to someone else, so here the pointer is copied
    // unchanged.
    own.m_pDisplayType = &traceType;
    own.CopyTo(copy);
    EXPECT_EQ(copy.m_pDisplayType, &traceType);

    KHistoryTraceConfig settings;
    // The settings copy leaves out what belongs to one trace: the minimum of 5 and channel 0x2001
    // do not arrive.
    own.CopySettingsTo(settings);
    EXPECT_EQ(settings.m_nMinY, 0);
    EXPECT_EQ(settings.m_nChannel, 0);
    // There are two line configurations, index 1 being the printer's, and an index past them gives
    // null.
    EXPECT_EQ(own.GetLineConfig(2), nullptr);
    EXPECT_EQ(own.GetLineConfig(1), &own.m_printerLine);
}

TEST(GraphTypes, GroupVisibilityCountsEvents)
{
    KEventGroup group(QStringLiteral("pH"), 1, 0);
    auto *line = new KEventLine(QStringLiteral("pH HL"));
    line->SetComponent(0x3010, new KEventLineComponent(0xFF, 0, 7));
    group.AddLine(line);
    KEventStd a, b, c, other;
    a.m_nCode = b.m_nCode = c.m_nCode = 0x3010;
    // Events a and b share second 9 and c has second 3. Insertion sorts by time and keeps arrival
    // order among equals, which gives c, a, b.
    a.m_nSecond = 9;
    b.m_nSecond = 9;
    c.m_nSecond = 3;
    other.m_nCode = 0x3011;
    EXPECT_EQ(group.AddEvent(&other), 0);
    for (KEvent *e : {static_cast<KEvent *>(&a), static_cast<KEvent *>(&b), static_cast<KEvent *>(&c)})
        EXPECT_EQ(group.AddEvent(e), 1);
    const auto &events = line->m_components.value(0x3010)->m_events;
    EXPECT_EQ(events, (std::vector<KEvent *>{&c, &a, &b}));
    EXPECT_EQ(a.m_nShownCount, 0); // hidden group

    struct Step {
        qint32 index;
        qint32 count;
    };
    // The count rises when a hidden group becomes visible, not on a move from index 2 to 5. Hiding
    // twice must not take it below 0.
    for (const Step &s : {Step{2, 1}, Step{5, 1}, Step{-1, 0}, Step{-1, 0}}) {
        group.SetDisplayIndex(s.index);
        EXPECT_EQ(a.m_nShownCount, s.count) << s.index;
    }

    KEventGroup misc(QStringLiteral("Miscellaneous"), 0, 0);
    misc.AddLine(new KEventLine(QStringLiteral("Misc")));
    KEventSys start;
    start.m_nCode = 7; // a system event is keyed by its number
    misc.AddEvent(&start);
    misc.AddEvent(&a);
    KEventLineComponent *comp = nullptr;
    EXPECT_TRUE(misc.ContainsCode(7) && misc.ContainsCode(19));
    EXPECT_EQ(misc.m_lines.first()->m_components.value(7)->m_nMarker, 1u);
    EXPECT_EQ(misc.m_lines.first()->m_components.value(19)->m_crMarker, 0u);
    KEventLine empty(QStringLiteral("none"));
    // A line without components answers with 0xFFFF and leaves no component to use.
    EXPECT_EQ(empty.GetFirstComponent(comp), 0xFFFF);
    EXPECT_EQ(comp, nullptr);
    group.DeleteLines();
    misc.DeleteLines();
    // The group's knowledge of its codes outlives its lines, so deleting the lines does not change
    // what ContainsCode says.
    EXPECT_TRUE(group.ContainsCode(0x3010));
}
