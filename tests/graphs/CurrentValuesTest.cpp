// The current-values window on a small loaded graph: the heading and trace
// lines at the cursor, gaps and empty samples, the events of the hour after
// the cursor, batch refills, the placement and the close box.

#include "GraphFixture.h"

#include "common/LocaleDate.h"
#include "graphs/KGraphCVFrame.h"
#include "graphs/KGraphManager.h"
#include "logdb/KRSConfigCV.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace current_values_rows {
namespace {

const QDate kDay(2021, 3, 5);

QStringList texts(const KListBox &list, bool boldOnly = false)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        if (!boldOnly || list.item(i)->font().bold())
            out << list.item(i)->text();
    return out;
}

struct CVFixture : ::testing::Test {
    void SetUp() override
    {
        zen::MessageBoxService::install(&boxes);
        // The fixture has no codes database: event labels cannot be looked up, and say so.
        boxes.setFailureHandler([](const QString &what) {
            if (!what.contains(QStringLiteral("has not been created yet")))
                ADD_FAILURE() << what.toStdString();
        });
        us = LocaleInfo{QStringLiteral("0"), QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("0"),
                        QLocale(QLocale::English, QLocale::UnitedStates)};
        SetLocaleInfoForTest(&us);
        d = ctrlDay(kDay);
        o = oleDay(kDay);
        // 15-minute rows at 10:00, 10:15 (first value missing), then a gap to 12:00.
        site.addTable({0x2001, 0x2002}, 15, {{d, 600, {725, 300}}, {d, 615, {-1, 301}}, {d, 720, {7, 8}}});
        for (int minute : {0, 30, 60, 61})
            site.addEvent(d, 10 + minute / 60, minute % 60, 0, 0x82, 0xFFFF3005); // no value code
        ASSERT_TRUE(m.LoadSettings());
        // A site's groups start hidden: the user has shown the catch-all.
        for (const auto &g : m.EventGroups())
            g->SetDisplayIndex(0);
        m.LoadDay(o);
        ASSERT_EQ(m.Events().size(), 4u);
    }
    void TearDown() override
    {
        SetLocaleInfoForTest(nullptr);
        zen::MessageBoxService::install(nullptr);
    }
    double at(int minute) const { return o + minute / 1440.0; }

    zen::ScriptedMessageBoxes boxes;
    LocaleInfo us;
    int d = 0, o = 0;
    FakeGraphSite site{5};
    KGraphManager m{&site};
};

TEST_F(CVFixture, ListsTraceValuesAndTheNextHoursEvents)
{
    KGraphCVFrame frame(&m);
    ASSERT_TRUE(frame.Create());
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("North Pool - Values"));
    EXPECT_FALSE(frame.isVisible()) << "not shown until the user asks";
    frame.show();

    m.SetValueCursor(at(600));
    KGraphCVListBox &traces = *frame.GetTraceList();
    const QStringList lines = texts(traces);
    ASSERT_EQ(lines.size(), 1 + qsizetype(m.Traces().size())) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("3/5/2021    10:00"));
    EXPECT_TRUE(traces.item(0)->font().bold());
    const KHistoryTrace &t0 = *m.Traces()[0];
    EXPECT_TRUE(lines[1].startsWith(t0.GetName() + QStringLiteral(":    "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QLatin1Char(' ') + t0.GetUnits())) << lines[1].toStdString();
    const quint32 c = t0.GetConfig().m_screenLine.m_crColor;
    EXPECT_EQ(traces.item(1)->foreground().color(), QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));

    // Events at the cursor, 30 and exactly 60 minutes later are listed, 61 minutes later not.
    KGraphCVListBox &events = *frame.GetEventList();
    EXPECT_EQ(texts(events, true),
              (QStringList{QStringLiteral("03/05/2021    10:00:00"), QStringLiteral("03/05/2021    10:30:00"),
                           QStringLiteral("03/05/2021    11:00:00")}));
    EXPECT_FALSE(events.isHidden());

    // An empty sample.
    m.SetValueCursor(at(615));
    EXPECT_EQ(texts(traces)[1], t0.GetName() + QStringLiteral(":    Invalid Data"));

    // In the gap only the heading; the surplus lines are removed and the column shrinks.
    const int wide = traces.GetColumnWidth();
    m.SetValueCursor(at(660));
    EXPECT_EQ(texts(traces), QStringList{QStringLiteral("3/5/2021    11:00")});
    QFont bold = traces.font();
    bold.setBold(true);
    EXPECT_EQ(traces.GetColumnWidth(), QFontMetrics(bold).horizontalAdvance(texts(traces)[0]) + 100);
    EXPECT_LE(traces.GetColumnWidth(), wide);

    // An event in hidden groups only is left out; with no shown group the event list goes.
    m.Events()[0]->m_nShownCount = 0;
    m.SetValueCursor(at(600));
    EXPECT_EQ(texts(events, true).size(), 2);
    for (const auto &g : m.EventGroups())
        g->SetDisplayIndex(-1);
    frame.UpdateLaneLayout();
    EXPECT_TRUE(events.isHidden());
}

// A download that ends under the box of an event's description adds events
// (moving the graph's list) and moves the cursor: the walk stops at the box,
// and the list is filled again from the graph as it is then.
TEST_F(CVFixture, DownloadEndingUnderAnEventBoxRefillsTheList)
{
    KGraphCVFrame frame(&m);
    ASSERT_TRUE(frame.Create());
    frame.show();
    ASSERT_TRUE(m.ShowGraph());
    for (const auto &g : m.EventGroups())
        g->SetDisplayIndex(0);
    bool downloaded = false;
    boxes.expectAfter(0, IDOK, QStringLiteral("has not been created yet"), [&] {
        std::vector<Row> rows;
        for (int minute = 735; minute < 1440; minute += 15)
            rows.push_back({d, minute, {9, 9}});
        site.addRows(site.m_tables.constFirst(), rows);
        for (int minute = 780; minute < 1440; minute += 20)
            site.addEvent(d, minute / 60, minute % 60, 0, 0x82, 0xFFFF3005);
        m.ShowNewData();
        downloaded = true;
    });
    m.SetValueCursor(at(600));
    ASSERT_TRUE(downloaded);
    ASSERT_GT(m.Events().size(), 30u);
    QCoreApplication::processEvents();
    KGraphCVListBox &events = *frame.GetEventList();
    const QStringList listed = texts(events);
    frame.UpdateCurrentValues();
    EXPECT_EQ(texts(events), listed) << "the list shows the graph as it is after the download";
    // The reload took the stored choice of groups back: the user shows the catch-all again.
    for (const auto &g : m.EventGroups())
        g->SetDisplayIndex(0);
    m.SetValueCursor(at(780));
    EXPECT_EQ(texts(events, true).size(), 4) << "the download's events are listed";
    EXPECT_EQ(boxes.pendingAnswers(), 0);
}

TEST_F(CVFixture, PlacementIsFittedStoredAndTheCloseBoxHides)
{
    const QRect work(0, 0, 800, 600);
    struct Case {
        QRect in, out;
    };
    for (const Case &k : {Case{QRect(-50, 10, 200, 100), QRect(0, 10, 200, 100)},
                          Case{QRect(700, 550, 200, 100), QRect(600, 500, 200, 100)},
                          Case{QRect(-10, -10, 1000, 900), QRect(0, 0, 800, 600)},
                          Case{QRect(100, 100, 200, 100), QRect(100, 100, 200, 100)}})
        EXPECT_EQ(KGraphCVFrame::FitToWorkArea(k.in, work), k.out) << k.in.x() << "," << k.in.y();

    // Without a placement of the user's: right of the graph when there is room, else left of
    // it, else over its top right corner; always inside the work area.
    const QRect screen(0, 0, 1280, 900);
    const QSize size(300, 200);
    for (const Case &k : {Case{QRect(0, 0, 900, 680), QRect(904, 0, 300, 200)},
                          Case{QRect(380, 100, 900, 680), QRect(76, 100, 300, 200)},
                          Case{QRect(0, 0, 1280, 900), QRect(976, 32, 300, 200)},
                          Case{QRect(100, 850, 900, 680), QRect(696, 700, 300, 200)}})
        EXPECT_EQ(KGraphCVFrame::PlaceBeside(k.in, size, screen), k.out) << k.in.x() << "," << k.in.y();

    {
        KGraphCVFrame frame(&m);
        ASSERT_TRUE(frame.Create());
        frame.setGeometry(40, 50, 300, 200);
        frame.SavePlacement();
        // The close box stores the flag and only hides; a second toggle shows it again.
        frame.ToggleIsShown();
        EXPECT_TRUE(frame.isVisible());
        frame.close();
        EXPECT_TRUE(frame.isHidden());
        frame.ToggleIsShown();
    }
    KGraphCVFrame again(&m);
    ASSERT_TRUE(again.Create());
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.geometry().size(), QSize(300, 200));
    KWindowPlacement p;
    site.m_mgr->GetConfigCV()->GetWindowPlacement(p);
    EXPECT_EQ(p.left, 40);
    EXPECT_EQ(p.right, 340);
    EXPECT_EQ(p.showCmd, 5);
}

} // namespace
} // namespace current_values_rows
