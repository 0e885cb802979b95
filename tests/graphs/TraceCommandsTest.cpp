// The graph window's History Traces, Current Values and Export commands in
// the running main window: the windows they open, their lifetimes with the
// graph window and the manager.

#include "EventGroupsDriver.h"
#include "GraphProgramFixture.h"

#include "common/KActivityLog.h"
#include "datadict/Kdbmgr.h"
#include "graphs/KGraphCVFrame.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KHistoryExport.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "platform/Settings.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/CQXRegistry.h"

#include <QAction>
#include <QCheckBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace trace_commands_rows {
namespace {

const QDate kDay(2021, 3, 1);

class TraceCommandsTest : public GraphProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartProgram(QStringLiteral("gtrace")));
        const int d = ctrlDay(kDay);
        std::vector<Row> rows;
        for (int m = 0; m < 1440; m += 60)
            rows.push_back({d, m, {m / 60, 100 - m / 60}});
        m_site.addTable({0x2001, 0x2002}, 60, rows);
    }
    void TearDown() override
    {
        KExportFile::SetSaveDialogForTest({});
        GraphProgramTest::TearDown();
    }
    // Only an enabled command is clicked here.
    static void click(KGraphFrame *f, int id)
    {
        ASSERT_TRUE(f->ToolAction(id)) << id;
        ASSERT_TRUE(f->ToolAction(id)->isEnabled()) << id;
        GraphProgramTest::click(f, id);
    }
};

TEST_F(TraceCommandsTest, TracesCurrentValuesAndExportFromTheGraphWindow)
{
    auto m = std::make_unique<KGraphManager>(&m_site);
    ASSERT_TRUE(m->ShowGraph());
    QPointer<KGraphFrame> f = frameOf(*m);
    ASSERT_TRUE(f);

    // History Traces: one window for the site, shown again on the second click.
    click(f, 32783);
    QPointer<KHistoryTraceFilterFrame> traces = KHistoryTraceFilterFrame::FindForManager(m.get());
    ASSERT_TRUE(traces);
    EXPECT_TRUE(traces->isVisible());
    EXPECT_EQ(traces->GetView()->Rows().size(), 2u);
    traces->hide();
    click(f, 32783);
    EXPECT_EQ(KHistoryTraceFilterFrame::FindForManager(m.get()), traces.data());
    EXPECT_TRUE(traces->isVisible());

    // Current Values: hidden until asked for, then shown and checked; the stored flag follows.
    QAction *cvAction = f->ToolAction(32774);
    ASSERT_TRUE(cvAction->isEnabled());
    EXPECT_FALSE(cvAction->isChecked());
    click(f, 32774);
    QPointer<KGraphCVFrame> cv = KGraphFrame::CVWindow(m.get(), false);
    ASSERT_TRUE(cv);
    EXPECT_TRUE(cv->isVisible());
    EXPECT_EQ(cv->windowTitle(), QStringLiteral("North Pool - Values"));
    EXPECT_TRUE(cvAction->isChecked());
    m->SetValueCursor(m->GetSelectedStart() + 2.0 / 24);
    ASSERT_GE(cv->GetTraceList()->count(), 3);
    EXPECT_TRUE(cv->GetTraceList()->item(0)->text().endsWith(QStringLiteral("2021    02:00")))
        << cv->GetTraceList()->item(0)->text().toStdString();

    // Export from the main menu: the save dialog proposes the day's file; cancelled, nothing written.
    QString proposed;
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &name) {
        proposed = name;
        return QString();
    });
    menu(32778);
    EXPECT_EQ(proposed, QStringLiteral("North Pool Export 20210301.txt"));

    // Closing the graph closes the trace window and hides the current values.
    menu(57602);
    QTRY_VERIFY(f.isNull());
    QTRY_VERIFY(traces.isNull());
    ASSERT_FALSE(cv.isNull()) << "the current-values window stays with the manager";
    EXPECT_FALSE(cv->isVisible());

    // Opened again: the current values come back as they were left.
    ASSERT_TRUE(m->ShowGraph());
    f = frameOf(*m);
    ASSERT_TRUE(f);
    EXPECT_EQ(KGraphFrame::CVWindow(m.get(), false), cv.data());
    EXPECT_TRUE(cv->isVisible());
    click(f, 32774);
    EXPECT_FALSE(cv->isVisible());
    EXPECT_FALSE(f->ToolAction(32774)->isChecked());

    // A manager that goes takes its windows with it.
    click(f, 32783);
    traces = KHistoryTraceFilterFrame::FindForManager(m.get());
    ASSERT_TRUE(traces);
    m.reset();
    EXPECT_TRUE(traces.isNull());
    EXPECT_TRUE(cv.isNull());
}

TEST_F(TraceCommandsTest, CurrentValuesSitBesideTheGraphAndFollowTracesGroupsAndTheCloseBox)
{
    m_site.addEvent(ctrlDay(kDay), 2, 10, 0, 0x02, 0x3005);
    auto m = std::make_unique<KGraphManager>(&m_site);
    ASSERT_TRUE(m->ShowGraph());
    QPointer<KGraphFrame> f = frameOf(*m);
    ASSERT_TRUE(f);
    click(f, 32774);
    QPointer<KGraphCVFrame> cv = KGraphFrame::CVWindow(m.get(), false);
    ASSERT_TRUE(cv);
    ASSERT_TRUE(cv->isVisible());
    m->SetValueCursor(m->GetSelectedStart() + 2.0 / 24);
    auto lines = [&] {
        QStringList out;
        for (int i = 0; i < cv->GetTraceList()->count(); ++i)
            out << cv->GetTraceList()->item(i)->text();
        return out;
    };
    ASSERT_EQ(lines().size(), 3) << lines().join('|').toStdString();

    // A tool window of the main window (kept above it), inside the work area, at the graph's top
    // right, sized so that every line can be read whole.
    EXPECT_EQ(cv->windowType(), Qt::Tool);
    EXPECT_EQ(cv->parentWidget(), m_app.MainFrame());
    const QRect work = cv->screen()->availableGeometry();
    const QRect placed = cv->frameGeometry();
    EXPECT_TRUE(work.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height();
    const QRect graph(f->SubWindow()->mapToGlobal(QPoint(0, 0)), f->SubWindow()->size());
    const int graphRight = std::min(graph.right(), work.right()); // the main window is larger than the screen
    EXPECT_TRUE(placed.left() > graph.right() || placed.right() < graph.left() || placed.right() >= graphRight - 8)
        << "beside the graph or at its right edge";
    EXPECT_GE(placed.top(), graph.top());
    EXPECT_LE(placed.top(), graph.top() + 60);
    auto everyLineReadable = [&] {
        KGraphCVListBox *list = cv->GetTraceList();
        list->doItemsLayout();
        for (int i = 0; i < list->count(); ++i) {
            QFont font = list->font();
            font.setBold(list->item(i)->font().bold());
            const QRect r = list->visualItemRect(list->item(i));
            EXPECT_LE(r.bottom(), list->viewport()->height()) << i;
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(list->item(i)->text()), list->viewport()->width()) << i;
        }
    };
    everyLineReadable();

    // Applying a hidden trace takes its line away at once.
    click(f, 32783);
    QPointer<KHistoryTraceFilterFrame> traces = KHistoryTraceFilterFrame::FindForManager(m.get());
    ASSERT_TRUE(traces);
    KHistoryTraceFilterView &view = *traces->GetView();
    ASSERT_EQ(view.Rows().size(), 2u);
    const QStringList before = lines();
    QTest::mouseClick(view.Rows()[0]->DisplayBox(), Qt::LeftButton);
    QTest::mouseClick(view.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(lines(), (QStringList{before[0], before[2]}));
    traces->close();

    // A group shown in Event Groups brings the event list with the event of the next hour, cursor unmoved.
    // (The test controller is in no codes database: the event's labels and value code cannot be
    // looked up, and say so.)
    zen::test::boxes().setFailureHandler([](const QString &what) {
        if (!what.contains(QStringLiteral("has not been created yet")) && !what.contains(QStringLiteral("invalid code")))
            ADD_FAILURE() << what.toStdString();
    });
    ASSERT_TRUE(cv->GetEventList()->isHidden());
    zen::test::boxes().expectDialog([](QDialog &d) {
        auto *dlg = qobject_cast<KEventGroupsDialog *>(&d);
        ASSERT_TRUE(dlg);
        graphtest::toggleGroup(*dlg, 0);
        graphtest::pressButton(*dlg, QStringLiteral("OK"));
    });
    click(f, 32782);
    ASSERT_EQ(m->CountShownEventGroups(), 1);
    EXPECT_FALSE(cv->GetEventList()->isHidden());
    EXPECT_GE(cv->GetEventList()->count(), 1);
    everyLineReadable();

    // The close box: hidden, and the check marks of the toolbar and the menu go off.
    EXPECT_TRUE(f->ToolAction(32774)->isChecked());
    cv->close();
    EXPECT_TRUE(cv->isHidden());
    EXPECT_FALSE(f->ToolAction(32774)->isChecked());
    m_app.MainFrame()->UpdateCommandStates();
    EXPECT_FALSE(m_app.MainFrame()->Action(32774)->isChecked());
}

TEST_F(TraceCommandsTest, CurrentValuesAndTracesOpenBesideTheirGraphClearOfTheMainWindowsBars)
{
    CMainFrame *main = m_app.MainFrame();
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    const QRect work = main->screen()->availableGeometry();
    main->move(work.left() + 120, work.top() + 90);
    QTest::qWait(100);
    auto m = std::make_unique<KGraphManager>(&m_site);
    ASSERT_TRUE(m->ShowGraph());
    QPointer<KGraphFrame> f = frameOf(*m);
    ASSERT_TRUE(f);
    auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    // Inside the work area, by the graph's top, and over nothing of the main window but the
    // workspace the graph is in (not its menu bar, toolbar or site tree).
    auto besideTheGraph = [&](QWidget *w) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QTest::qWait(100);
        const QRect placed = w->frameGeometry();
        const QRect graph(f->SubWindow()->mapToGlobal(QPoint(0, 0)), f->SubWindow()->size());
        QWidget *area = m_app.MainFrame()->MdiArea()->viewport();
        const QRect workspace(area->mapToGlobal(QPoint(0, 0)), area->size());
        const QRect covered = placed & main->frameGeometry();
        if (placed.width() <= work.width()) {
            EXPECT_TRUE(work.contains(placed)) << text(placed);
        }
        if (placed.width() <= workspace.width()) {
            EXPECT_TRUE(covered.isEmpty() || workspace.contains(covered))
                << text(placed) << " covers the main window " << text(main->frameGeometry()) << " outside "
                << text(workspace);
        }
        else // too wide for that: at the graph's right edge, as far as the work area allows
            EXPECT_GE(placed.right(), std::min(graph.right(), work.right()) - 8) << text(placed);
        EXPECT_GE(placed.top(), graph.top()) << text(placed) << " graph " << text(graph);
        EXPECT_LE(placed.top(), graph.top() + 60) << text(placed) << " graph " << text(graph);
    };
    click(f, 32774);
    QPointer<KGraphCVFrame> cv = KGraphFrame::CVWindow(m.get(), false);
    ASSERT_TRUE(cv && cv->isVisible());
    besideTheGraph(cv);
    click(f, 32783);
    QPointer<KHistoryTraceFilterFrame> traces = KHistoryTraceFilterFrame::FindForManager(m.get());
    ASSERT_TRUE(traces && traces->isVisible());
    besideTheGraph(traces);
    traces->close();

    // A placement stored on a screen that is gone counts as none: beside the graph again.
    cv->move(work.right() + 4000, work.bottom() + 3000);
    cv->SavePlacement();
    menu(57602);
    QTRY_VERIFY(f.isNull());
    ASSERT_TRUE(m->ShowGraph());
    f = frameOf(*m);
    ASSERT_TRUE(f);
    ASSERT_TRUE(cv && cv->isVisible());
    besideTheGraph(cv);
}

} // namespace
} // namespace trace_commands_rows
