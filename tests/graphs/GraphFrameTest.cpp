// The graph window inside the running main window: opened by the manager,
// worked through its toolbar and the main menu, closed and opened again with
// the same views, and gone with its manager.

#include "EventGroupsDriver.h"
#include "GraphProgramFixture.h"

#include "common/KActivityLog.h"
#include "datadict/Kdbmgr.h"
#include "graphs/KDateSpanSelector.h"
#include "graphs/KEventGroupsDialog.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KPlotAdapter.h"
#include "graphs/KQCustomPlot.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "platform/Settings.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KTabFrame.h"
#include "shell/KWaitFDDlg.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace frame_rows {
namespace {

const QDate kDay(2021, 3, 1);

QString activityLogText()
{
    QString path;
    KActivityLog::GetFilePath(path);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class GraphFrameTest : public GraphProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartProgram(QStringLiteral("gframe")));
        const int d = ctrlDay(kDay);
        std::vector<Row> rows;
        for (int day = 0; day < 2; ++day)
            for (int m = 0; m < 1440; m += 60)
                rows.push_back({d + day, m, {m / 60 + day * 100}});
        m_site.addTable({0x2001}, 60, rows);
    }
};

TEST_F(GraphFrameTest, OpensWithTheHistoryViewAndCommandsWorkTheGraph)
{
    KGraphManager m(&m_site);
    ASSERT_TRUE(m.ShowGraph());
    KGraphFrame *f = frameOf(m);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->MenuId(), 114) << "x-minute history brings the graph menu with export and print";
    EXPECT_EQ(f->Caption(), QStringLiteral("North Pool - Log View"));
    KGraphViewHistory *view = m.GetHistoryView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), f->ViewHolder()) << "no lanes: the history view fills the window alone";
    EXPECT_FALSE(f->Splitter()->isVisible());
    QMdiSubWindow *sub = f->SubWindow();
    ASSERT_TRUE(sub);
    EXPECT_EQ(m_app.MainFrame()->MdiArea()->activeSubWindow(), sub);
    EXPECT_EQ(sub->size(), m_app.MainFrame()->MdiArea()->viewport()->size());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(m_app.MainFrame()->ShownMenu(), 114);

    // The x-axis interval from the main menu: checked, stored and drawn.
    menu(32785); // 1 Day
    EXPECT_EQ(m.GetXAxisIncrementCommand(), 32785);
    EXPECT_EQ(view->GetXIncrementMode(), 1);
    m_app.MainFrame()->UpdateCommandStates();
    EXPECT_TRUE(m_app.MainFrame()->Action(32785)->isChecked());
    EXPECT_FALSE(m_app.MainFrame()->Action(32784)->isChecked());

    // Legend from the toolbar.
    QAction *legend = f->ToolAction(32775);
    ASSERT_TRUE(legend->isEnabled());
    EXPECT_TRUE(legend->isChecked());
    click(f, 32775);
    EXPECT_FALSE(m.GetLegendShown());
    EXPECT_FALSE(view->GetPlot()->legend->visible());
    EXPECT_FALSE(legend->isChecked());

    // Zoom Out waits for a zoom; then goes back a level.
    EXPECT_FALSE(f->ToolAction(32814)->isEnabled());
    m.ZoomToBox(m.GetSelectedStart() + 0.25, m.GetSelectedStart() + 0.5, 0, 1, 0, true);
    ASSERT_EQ(m.GetZoomIndex(), 1);
    EXPECT_TRUE(f->ToolAction(32814)->isEnabled());
    click(f, 32814);
    EXPECT_EQ(m.GetZoomIndex(), 0);
    EXPECT_FALSE(f->ToolAction(32814)->isEnabled());

    // Zoom In and Time Zoom exclude each other.
    KPlotAdapter *plot = view->GetPlot();
    click(f, 32843);
    EXPECT_NE(plot->TimeZoomState(), 0);
    EXPECT_TRUE(f->ToolAction(32843)->isChecked());
    click(f, 32813);
    EXPECT_TRUE(plot->GetZoomBoxMode());
    EXPECT_EQ(plot->TimeZoomState(), 0);
    EXPECT_FALSE(f->ToolAction(32843)->isChecked());
    click(f, 32843);
    EXPECT_FALSE(plot->GetZoomBoxMode());
    EXPECT_NE(plot->TimeZoomState(), 0);
    click(f, 32843);
    EXPECT_EQ(plot->TimeZoomState(), 0);

    // The lane view answers Event Groups; Current Values is on with a manager.
    EXPECT_TRUE(f->ToolAction(32782)->isEnabled());
    EXPECT_TRUE(f->ToolAction(32774)->isEnabled());
    EXPECT_TRUE(f->ToolAction(57607)->isEnabled());

    // Loading days shows the wait box, then removes it.
    QString shown;
    QObject::connect(&m, &KGraphManager::loadingStarted, f, [&] {
        if (f->WaitBox())
            shown = f->WaitBox()->middleText();
    });
    ASSERT_TRUE(m.SetDateRange(m.GetSelectedStart(), m.GetSelectedStart()));
    EXPECT_EQ(shown, QStringLiteral("Loading Data. Please Wait..."));
    EXPECT_EQ(f->WaitBox(), nullptr);
}

TEST_F(GraphFrameTest, ClosingKeepsTheViewsWithTheManagerAndReopeningReusesThem)
{
    auto m = std::make_unique<KGraphManager>(&m_site);
    ASSERT_TRUE(m->ShowGraph());
    QPointer<KGraphFrame> f = frameOf(*m);
    ASSERT_TRUE(f);
    QPointer<KGraphViewHistory> view = m->GetHistoryView();

    // The lanes, shown, put the history view into the splitter's upper row.
    QPointer<KGraphViewEvents> lanes = m->GetEventView();
    ASSERT_TRUE(lanes);
    lanes->ApplyGroupChoice(lanes->GroupsInLaneOrder(), {true});
    EXPECT_TRUE(f->Splitter()->isVisible());
    EXPECT_EQ(view->parentWidget(), f->UpperPane());
    EXPECT_EQ(lanes->parentWidget(), f->LowerPane());

    // Opening again while open activates the same window.
    ASSERT_TRUE(OpenGraphFrame(m.get()));
    EXPECT_EQ(frameOf(*m), f.data());

    menu(57602); // Window > Close
    QTRY_VERIFY(f.isNull());
    ASSERT_FALSE(view.isNull()) << "the view outlives the window";
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_FALSE(view->isVisible());
    ASSERT_FALSE(lanes.isNull()) << "the lanes outlive the window too";
    EXPECT_EQ(lanes->parentWidget(), nullptr);
    EXPECT_EQ(m_app.MainFrame()->MdiArea()->subWindowList().size(), 0);

    ASSERT_TRUE(m->ShowGraph());
    KGraphFrame *again = frameOf(*m);
    ASSERT_TRUE(again);
    EXPECT_EQ(m->GetHistoryView(), view.data()) << "the view is reused";
    EXPECT_EQ(m->GetEventView(), lanes.data());
    EXPECT_EQ(view->parentWidget(), again->UpperPane()) << "the shown group is still shown";
    EXPECT_EQ(lanes->parentWidget(), again->LowerPane());
    EXPECT_FALSE(view->GetPlot()->graph(0)->data()->isEmpty());

    // A manager that goes (its site closes) takes its window and views with it.
    QPointer<KGraphFrame> last = again;
    m.reset();
    QTRY_VERIFY(last.isNull());
    EXPECT_TRUE(lanes.isNull());
    EXPECT_TRUE(view.isNull());
}

TEST_F(GraphFrameTest, LanesKeepTheHistoryPlotsTimeAxisThroughResizesZoomsAndRanges)
{
    const int d = ctrlDay(kDay);
    m_site.addEvent(d, 9, 30, 0, 0x02, 0x3005);
    KGraphManager m(&m_site);
    ASSERT_TRUE(m.ShowGraph());
    KGraphFrame *f = frameOf(m);
    ASSERT_TRUE(f);
    KGraphViewEvents *lanes = m.GetEventView();
    ASSERT_TRUE(lanes);
    lanes->ApplyGroupChoice(lanes->GroupsInLaneOrder(), {true});
    CMainFrame *main = m_app.MainFrame();
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    // The graph fills the main window, so that it is resized with it.
    auto *sub = qobject_cast<QMdiSubWindow *>(f->parentWidget());
    ASSERT_TRUE(sub);
    sub->showMaximized();
    KPlotAdapter *hp = m.GetHistoryView()->GetPlot();
    KPlotAdapter *ep = lanes->GetPlot();
    // The data area's left and right edges on the screen.
    auto edges = [](KPlotAdapter *p) {
        const QRect r = p->Band(p->BandCount() - 1)->rect();
        return std::pair(p->mapToGlobal(r.topLeft()).x(), p->mapToGlobal(QPoint(r.left() + r.width(), 0)).x());
    };
    auto aligned = [&] { return edges(ep) == edges(hp); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return lanes->isVisible() && aligned(); }, 3000));
    for (const QSize size : {QSize(760, 560), QSize(1180, 760), QSize(900, 640), QSize(700, 520)}) {
        SCOPED_TRACE(size.width());
        main->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->size() == size; }, 3000));
        QTest::qWait(100);
        EXPECT_TRUE(QTest::qWaitFor(aligned, 2000))
            << edges(ep).first << "-" << edges(ep).second << " against " << edges(hp).first << "-" << edges(hp).second;
    }
    // A zoom and another date range move the edges (wider y labels, a date row); the lanes follow.
    const double start = m.GetSelectedStart();
    m.ZoomToBox(start + 0.25, start + 0.5, -1, 1, 0, true);
    EXPECT_TRUE(QTest::qWaitFor(aligned, 2000));
    ASSERT_TRUE(m.SetDateRange(start, start + 1));
    EXPECT_TRUE(QTest::qWaitFor(aligned, 2000));
    main->resize(1000, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->size() == QSize(1000, 700); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor(aligned, 2000));
}

TEST_F(GraphFrameTest, NormalResolutionClosesTheWindowAndTheRebuildBringsItBack)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(1);
    site.addTable({0xFFFF, 0x2001}, 3600, {{d, 0, {1, 1, 1, 1}}, {d, 60, {2, 2, 2, 2}}}, 1);
    site.addTable({0x2001}, 1, {{d, 0, {5, 5, 5}}, {d, 1, {6, 6, 6}}}, 2);
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    QPointer<KGraphFrame> f = frameOf(m);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->MenuId(), 102);
    ASSERT_EQ(m.GetResolution(), 1);

    menu(32849); // Normal while normal: nothing
    EXPECT_FALSE(m.IsRebuildPending());
    EXPECT_FALSE(f.isNull());

    menu(32850); // High: rebuilt in the same window
    EXPECT_TRUE(m.IsRebuildPending());
    QTRY_VERIFY(!m.IsRebuildPending());
    EXPECT_EQ(m.GetResolution(), 2);
    EXPECT_EQ(frameOf(m), f.data());

    menu(32849); // Normal while high: the window closes at once, the graph comes back
    QTRY_VERIFY(f.isNull());
    QTRY_VERIFY(frameOf(m) != nullptr);
    EXPECT_EQ(m.GetResolution(), 1);
    EXPECT_EQ(m.GetHistoryView()->parentWidget(), frameOf(m)->ViewHolder());
}

TEST_F(GraphFrameTest, EventGroupsPutTheLanesUnderTheHistoryPlotAndBothPrint)
{
    const int d = ctrlDay(kDay);
    m_site.addEvent(d, 9, 30, 0, 0x02, 0x3005);
    m_site.addEvent(d, 10, 0, 0, 0x01, 0xFFFF0006); // System Reset
    KGraphManager m(&m_site);
    ASSERT_TRUE(m.ShowGraph());
    KGraphFrame *f = frameOf(m);
    ASSERT_TRUE(f);
    KGraphViewHistory *view = m.GetHistoryView();
    KGraphViewEvents *lanes = m.GetEventView();
    ASSERT_TRUE(lanes);
    ASSERT_EQ(m.EventGroups().size(), 1u) << "no codes for the type: the catch-all alone";
    EXPECT_EQ(m.CountShownEventGroups(), 0) << "a new site's groups start hidden";
    EXPECT_EQ(lanes->parentWidget(), f->LowerPane());
    EXPECT_EQ(view->parentWidget(), f->ViewHolder());
    EXPECT_FALSE(f->Splitter()->isVisible());
    ASSERT_EQ(m.Events().size(), 2u);

    // Print preview of the history alone: one page.
    auto previewPages = [&] {
        int pages = -1;
        zen::test::boxes().expectDialog([&](QDialog &d) {
            auto *dlg = qobject_cast<QPrintPreviewDialog *>(&d);
            ASSERT_TRUE(dlg);
            auto *widget = dlg->findChild<QPrintPreviewWidget *>();
            ASSERT_TRUE(widget);
            pages = widget->pageCount();
            QTest::keyClick(dlg, Qt::Key_Escape);
        });
        click(f, 57609);
        return pages;
    };
    EXPECT_EQ(previewPages(), 1);

    // The user ticks "Miscellaneous" in Event Groups.
    auto tickAndAccept = [&](Qt::CheckState want) {
        bool seen = false;
        zen::test::boxes().expectDialog([&](QDialog &d) {
            auto *dlg = qobject_cast<KEventGroupsDialog *>(&d);
            ASSERT_TRUE(dlg);
            seen = true;
            QListWidget *list = dlg->List();
            ASSERT_EQ(list->count(), 1);
            EXPECT_EQ(list->item(0)->text(), QStringLiteral("Miscellaneous"));
            graphtest::toggleGroup(*dlg, 0);
            EXPECT_EQ(list->item(0)->checkState(), want);
            graphtest::pressButton(*dlg, QStringLiteral("OK"));
        });
        click(f, 32782);
        EXPECT_TRUE(seen);
    };
    tickAndAccept(Qt::Checked);
    EXPECT_EQ(m.CountShownEventGroups(), 1);
    ASSERT_TRUE(f->Splitter()->isVisible());
    EXPECT_EQ(view->parentWidget(), f->UpperPane());
    EXPECT_FALSE(f->ViewHolder()->isVisible());
    QTRY_VERIFY(lanes->GetLaneSpan() == 2 && lanes->isVisible());

    // The lower row is sized to the lanes: never taller than they want.
    const int wanted = lanes->GetLanesHeight();
    EXPECT_EQ(f->LowerPane()->maximumHeight(), wanted);
    EXPECT_LE(f->LowerPane()->height(), wanted);
    EXPECT_GE(f->LowerPane()->height(), 50);
    EXPECT_GT(f->UpperPane()->height(), f->LowerPane()->height());
    // Dragging the bar down to the bottom leaves the row its 50 pixels; up, the lanes' height.
    const QList<int> sizes = f->Splitter()->sizes();
    f->Splitter()->setSizes({sizes[0] + sizes[1], 0});
    EXPECT_GE(f->LowerPane()->height(), 50);
    f->Splitter()->setSizes({0, sizes[0] + sizes[1]});
    EXPECT_EQ(f->LowerPane()->height(), wanted);

    // Both panes show the same times and cursor.
    const double start = m.GetSelectedStart();
    EXPECT_EQ(lanes->GetPlot()->TimeAxis()->range(), view->GetPlot()->TimeAxis()->range());
    m.SetValueCursor(start + 0.4);
    EXPECT_DOUBLE_EQ(lanes->GetPlot()->CursorX(), start + 0.4);
    m.ZoomToBox(start + 0.25, start + 0.5, 0, 1, 0, true);
    EXPECT_EQ(lanes->GetPlot()->TimeAxis()->range(), view->GetPlot()->TimeAxis()->range());
    EXPECT_DOUBLE_EQ(lanes->GetPlot()->TimeAxis()->range().lower, start + 0.25);

    // Zoom In and Time Zoom reach the lanes too.
    click(f, 32813);
    EXPECT_TRUE(lanes->GetPlot()->GetZoomBoxMode());
    click(f, 32813);
    EXPECT_FALSE(lanes->GetPlot()->GetZoomBoxMode());

    // With lanes shown the printout has them as page two; Print offers both
    // pages, and its Cancel prints nothing.
    EXPECT_EQ(previewPages(), 2);
    zen::test::boxes().expectDialog([](QDialog &d) {
        auto *dlg = qobject_cast<QPrintDialog *>(&d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->minPage(), 1);
        EXPECT_EQ(dlg->maxPage(), 2);
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    click(f, 57607);
    ASSERT_FALSE(zen::test::boxes().dialogs().isEmpty());
    EXPECT_EQ(zen::test::boxes().dialogs().last().result, int(QDialog::Rejected));

    // Unticked again: the history view fills the window alone.
    tickAndAccept(Qt::Unchecked);
    EXPECT_EQ(m.CountShownEventGroups(), 0);
    EXPECT_FALSE(f->Splitter()->isVisible());
    EXPECT_EQ(view->parentWidget(), f->ViewHolder());
    EXPECT_EQ(lanes->parentWidget(), f->LowerPane());
    EXPECT_EQ(previewPages(), 1);
}

TEST_F(GraphFrameTest, AFailingStoreOfTheDateRangeIsReportedFromEveryWayInAndTheProgramGoesOn)
{
    KGraphManager m(&m_site);
    ASSERT_TRUE(m.ShowGraph());
    QPointer<KGraphFrame> f = frameOf(m);
    ASSERT_TRUE(f);
    const int start = m.GetSelectedStart(), end = m.GetSelectedEnd();
    ASSERT_EQ(start, oleDay(kDay));
    ASSERT_EQ(end, oleDay(kDay) + 2);

    // From now on the log database takes no writes (a full disk, a file-size limit).
    m_site.m_mgr->exec(QStringLiteral("PRAGMA query_only = 1"));
    // The user picks the second day alone in the date dialog.
    auto pickSecondDay = [](QDialog &d) {
        auto *dlg = qobject_cast<KDateSpanSelector *>(&d);
        ASSERT_TRUE(dlg);
        ASSERT_TRUE(dlg->ClickDay(kDay.addDays(1), false));
        d.accept();
    };
    const QString box = QStringLiteral("An error occured preventing applying or storing the selection.  More "
                                       "information is available in the activity log.");
    CMainFrame *main = m_app.MainFrame();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    struct Way {
        const char *name;
        std::function<void()> run;
    };
    const Way ways[] = {
        {"toolbar", [&] { click(f, 32781); }},
        {"menu", [&] { menu(32781); }},
        {"keys",
         [&] {
             // Alt+G opens the Graph menu, D picks "&Date Range...".
             QTest::keyClick(main, Qt::Key_G, Qt::AltModifier);
             auto *graphMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
             ASSERT_TRUE(graphMenu);
             EXPECT_EQ(graphMenu->title(), QStringLiteral("&Graph"));
             QTest::keyClick(graphMenu, Qt::Key_D);
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        const qsizetype before = zen::test::boxes().boxes().size();
        zen::test::boxes().expectDialog(pickSecondDay);
        zen::test::boxes().expect(IDOK, box);
        // The keys go to the active window, whatever the way before left active.
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main));
        way.run();
        EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);
        ASSERT_EQ(zen::test::boxes().boxes().size(), before + 1) << "one box, the graph's";
        // Still running: the same window, the same range shown, as stored.
        EXPECT_EQ(frameOf(m), f.data());
        EXPECT_TRUE(m.IsGraphOpen());
        EXPECT_EQ(m.GetSelectedStart(), start);
        EXPECT_EQ(m.GetSelectedEnd(), end);
    }
    const QString log = activityLogText();
    EXPECT_EQ(log.count(QStringLiteral("(North Pool) KGraphManager::SelectDateRange - ")), 3) << log.toStdString();

    // The disk has room again: the same choice now works.
    m_site.m_mgr->exec(QStringLiteral("PRAGMA query_only = 0"));
    zen::test::boxes().expectDialog(pickSecondDay);
    click(f, 32781);
    EXPECT_EQ(m.GetSelectedStart(), start + 1);
    EXPECT_EQ(m.GetSelectedEnd(), start + 2);
}

namespace {

// On a full disk the graph of what is stored still opens: its settings hold
// for this display, and one box names the ones not kept and why. Nothing of
// them is half written.
TEST_F(GraphFrameTest, OnAFullDiskTheGraphOpensAndSaysWhichSettingsAreNotKept)
{
    struct Case {
        const char *what;
        bool shownBefore; // its settings tables were made by an earlier display
    };
    const Case cases[] = {{"the first display", false}, {"a stored range the history has left", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.shownBefore) {
            KGraphManager earlier(&m_site);
            ASSERT_TRUE(earlier.ShowGraph());
            m_site.m_mgr->exec(QStringLiteral("UPDATE GraphFrameConfig SET SelectedDataRangeStart = 1, "
                                              "SelectedDataRangeEnd = 2"));
            m_site.m_mgr->noteWrite();
        }
        KGraphManager m(&m_site);
        const QStringList tables = m_site.m_mgr->GetTableNames();
        sqlite3_exec(m_site.m_mgr->handle(), "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
        zen::db::Database::setWriteFailureForTest([](const QString &) { return true; }, true);
        struct Room {
            KLogDBMgr &db;
            ~Room()
            {
                zen::db::Database::setWriteFailureForTest({});
                sqlite3_exec(db.handle(), "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr);
            }
        } room{*m_site.m_mgr};

        const qsizetype before = zen::test::boxes().boxes().size();
        zen::test::boxes().expect(IDOK, QStringLiteral("(No space left on device)"));
        ASSERT_TRUE(m.ShowGraph());
        EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);
        ASSERT_EQ(zen::test::boxes().boxes().size(), before + 1);
        const QString told = zen::test::boxes().boxes().last().text;
        EXPECT_TRUE(told.contains(QStringLiteral("the date range"))) << told.toStdString();
        EXPECT_EQ(told.contains(QStringLiteral("trace settings")), !c.shownBefore) << told.toStdString();

        // The stored history in the window, over the days there are.
        ASSERT_TRUE(frameOf(m));
        EXPECT_TRUE(m.IsGraphOpen());
        EXPECT_EQ(m.GetSelectedStart(), oleDay(kDay));
        EXPECT_EQ(m.GetSelectedEnd(), oleDay(kDay) + 2);
        EXPECT_EQ(m.Traces().size(), 1u);
        EXPECT_FALSE(m.Segments().empty());
        EXPECT_EQ(m_site.m_mgr->GetTableNames(), tables) << "no settings table made without its row";
    }
}

} // namespace

// The two ends of the date range are stored together or not at all: a write
// failing between them leaves the stored range the one the window shows.
TEST_F(GraphFrameTest, TheDateRangeIsStoredWholeOrNotAtAll)
{
    KGraphManager m(&m_site);
    ASSERT_TRUE(m.ShowGraph());
    QPointer<KGraphFrame> f = frameOf(m);
    ASSERT_TRUE(f);
    const int start = m.GetSelectedStart(), end = m.GetSelectedEnd();
    auto stored = [&] {
        sqlite3_stmt *st = m_site.m_mgr->prepare(
            QStringLiteral("SELECT SelectedDataRangeStart, SelectedDataRangeEnd FROM GraphFrameConfig"));
        std::pair<int, int> range{-1, -1};
        if (sqlite3_step(st) == SQLITE_ROW)
            range = {sqlite3_column_int(st, 0), sqlite3_column_int(st, 1)};
        sqlite3_finalize(st);
        return range;
    };
    ASSERT_EQ(stored(), std::pair(start, end));

    // The first write to the graph's settings goes through, the next fails (the disk fills up between them).
    int writes = 0;
    zen::db::Database::setWriteFailureForTest(
        [&writes](const QString &table) { return table == QLatin1String("GraphFrameConfig") && ++writes > 1; });
    struct Restore {
        ~Restore() { zen::db::Database::setWriteFailureForTest({}); }
    } restore;
    struct Way {
        const char *name;
        std::function<void()> run;
    };
    const Way ways[] = {
        {"date dialog",
         [&] {
             zen::test::boxes().expectDialog([](QDialog &d) {
                 auto *dlg = qobject_cast<KDateSpanSelector *>(&d);
                 ASSERT_TRUE(dlg);
                 ASSERT_TRUE(dlg->ClickDay(kDay.addDays(1), false));
                 d.accept();
             });
             zen::test::boxes().expect(IDOK, QStringLiteral("An error occured preventing applying or storing the "
                                                            "selection.  More information is available in the "
                                                            "activity log."));
             click(f, 32781);
         }},
        {"set in code", [&] { EXPECT_ANY_THROW(m.SetDateRange(start + 1, start + 1)); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        writes = 0;
        way.run();
        EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);
        EXPECT_GE(writes, 2) << "the second write was tried";
        EXPECT_EQ(m.GetSelectedStart(), start);
        EXPECT_EQ(m.GetSelectedEnd(), end);
        EXPECT_EQ(stored(), std::pair(m.GetSelectedStart(), m.GetSelectedEnd()));
    }
}

namespace {
// A site that counts the pins on its log database and the uses made without one.
struct PinCountingSite : FakeGraphSite {
    using FakeGraphSite::FakeGraphSite;
    std::shared_ptr<void> PinLogDB() override
    {
        ++pins;
        return std::shared_ptr<void>(nullptr, [this](void *) { --pins; });
    }
    KLogDBMgr *GetLogDBMgr() override
    {
        if (watching)
            ++(pins > 0 ? pinnedUses : unpinnedUses);
        return FakeGraphSite::GetLogDBMgr();
    }
    int pins = 0;
    bool watching = false;
    int pinnedUses = 0, unpinnedUses = 0;
};
} // namespace

// A rebuild of the graph while "Select Traces and Events" is open replaces the
// groups the dialog lists: the choice goes to the groups there then, by name,
// and the rebuild holds the log database while it reads it.
TEST_F(GraphFrameTest, AGraphRebuiltUnderTheEventGroupsDialogTakesTheChoiceByName)
{
    const int d = ctrlDay(kDay);
    PinCountingSite site(1);
    site.addTable({0xFFFF, 0x2001}, 3600, {{d, 0, {1, 1, 1, 1}}, {d, 60, {2, 2, 2, 2}}}, 1);
    site.addTable({0x2001}, 1, {{d, 0, {5, 5, 5}}, {d, 1, {6, 6, 6}}}, 2);
    site.addEvent(d, 0, 30, 0, 0x01, 0xFFFF0006); // System Reset
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    QPointer<KGraphFrame> f = frameOf(m);
    ASSERT_TRUE(f);
    ASSERT_EQ(m.EventGroups().size(), 1u);
    ASSERT_EQ(m.CountShownEventGroups(), 0);
    const qint32 uid = m.EventGroups()[0]->m_nUID;

    menu(32850); // High resolution: the graph is rebuilt a moment later
    ASSERT_TRUE(m.IsRebuildPending());
    site.watching = true;
    bool seen = false;
    zen::test::boxes().expectDialog([&](QDialog &dialog) {
        auto *dlg = qobject_cast<KEventGroupsDialog *>(&dialog);
        ASSERT_TRUE(dlg);
        ASSERT_EQ(dlg->List()->count(), 1);
        // The rebuild runs while the user reads the list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.IsRebuildPending(); }, 5000));
        site.watching = false;
        seen = true;
        toggleGroup(*dlg, 0);
        pressButton(*dlg, QStringLiteral("OK"));
    });
    click(f, 32782);
    ASSERT_TRUE(seen);
    EXPECT_EQ(m.GetResolution(), 2);
    EXPECT_GT(site.pinnedUses, 0);
    EXPECT_EQ(site.unpinnedUses, 0) << "the rebuild read the log database without holding it";
    EXPECT_EQ(site.pins, 0);
    ASSERT_EQ(m.EventGroups().size(), 1u);
    EXPECT_EQ(m.CountShownEventGroups(), 1) << "the rebuilt list's group takes the tick";
    sqlite3_stmt *st = site.m_mgr->prepare(QStringLiteral("SELECT Position FROM EventConfig WHERE UID = %1").arg(uid));
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
}

TEST_F(GraphFrameTest, ViewLogsOnAnOpenGraphOnlyActivatesItAndAClosedGraphTakesNoDownloads)
{
    KGraphManager m(&m_site);
    ASSERT_TRUE(m.ShowGraph());
    QPointer<KGraphFrame> f = frameOf(m);
    ASSERT_TRUE(f);
    const double start = m.GetSelectedStart();
    m.ZoomToBox(start + 0.25, start + 0.5, 0, 1, 0, true);
    m.SetValueCursor(start + 0.3);
    ASSERT_EQ(m.GetZoomIndex(), 1);

    // "View Logs" again: the window comes forward as it is.
    ASSERT_TRUE(m.ShowGraph());
    EXPECT_EQ(frameOf(m), f.data());
    EXPECT_EQ(m_app.MainFrame()->MdiArea()->activeSubWindow(), f->SubWindow());
    EXPECT_EQ(m.GetZoomIndex(), 1) << "the zoom levels are kept";
    EXPECT_DOUBLE_EQ(m.GetValueCursor(), start + 0.3) << "the cursor is kept";

    // Closed by the user: a download that adds a day loads nothing into the hidden views.
    menu(57602);
    QTRY_VERIFY(f.isNull());
    EXPECT_FALSE(m.IsGraphOpen());
    const size_t segments = m.Segments().size();
    const int d = ctrlDay(kDay.addDays(2));
    std::vector<Row> rows;
    for (int minute = 0; minute < 1440; minute += 60)
        rows.push_back({d, minute, {7}});
    m_site.addRows(m_site.m_tables[0], rows);
    m.ShowNewData();
    EXPECT_EQ(m.Segments().size(), segments);

    // Shown again, the graph takes the new day.
    ASSERT_TRUE(m.ShowGraph());
    ASSERT_TRUE(frameOf(m));
    EXPECT_TRUE(m.IsGraphOpen());
    m.ShowNewData();
    EXPECT_EQ(m.GetSelectedEnd(), oleDay(kDay) + 3);
    EXPECT_GT(m.Segments().size(), segments);
}

} // namespace
} // namespace frame_rows
