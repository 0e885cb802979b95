// What the graph shows and says: the legend beside the bands, printed
// markers, the boxes and log lines of failures, the "Event log error"
// question, auto-scaled negative columns, a window smaller than the history
// view, and the date range selector worked from the keyboard.

#include "GraphProgramFixture.h"

#include "common/KActivityLog.h"
#include "graphs/KDateSpanSelector.h"
#include "graphs/KGraphCVFrame.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KGraphYAxis.h"
#include "graphs/KPlotAdapter.h"
#include "graphs/KQCustomPlot.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace display_rows {
namespace {

// This is day 44256 on the OLE scale and 61421 on the controller's. The tests take sample, event
// and cursor times from this one date, so what is stored and what is asked of the graph refer to
// the same day.
const QDate kDay(2021, 3, 1);

// A site of `channels` 15-minute traces over `days` days, every trace shown.
void fillTraces(FakeGraphSite &site, int channels, int days)
{
    // Stored rows carry controller days while the graph works in OLE days, so the date is
    // converted once here and later days are counted up from it.
    const int d = ctrlDay(kDay);
    std::vector<quint16> codes;
    for (int c = 0; c < channels; ++c)
        codes.push_back(quint16(0x2001 + c));
    std::vector<Row> rows;
    // A day gives 1440 / 15 = 96 rows, built in rising time order.
    for (int day = 0; day < days; ++day)
        for (int m = 0; m < 1440; m += 15) {
            Row r{d + day, m, {}};
            // Trace c stays between 100c and 100c + 39, so the traces have separate value ranges.
            // At 00:30 trace 2 gets 200 + (2 + 14) % 40 = 216. No value is -1, which would count
            // as a missing sample.
            for (int c = 0; c < channels; ++c)
                r.values.push_back(100 * c + (m / 15 + 7 * c) % 40);
            rows.push_back(r);
        }
    site.addTable(codes, 15, rows);
}

// Makes every store into the log database fail, as a full disk does.
void failStores(FakeGraphSite &site)
{
    // SQLite then refuses writes on this connection while reads go on working, so an open graph
    // meets the failure when it stores. Rows a test needs must be added before this call, because
    // addRows writes through the same manager.
    site.m_mgr->exec(QStringLiteral("PRAGMA query_only = ON"));
}

// A run of line ends counts as one break, so CR LF leaves no empty entries and the next list
// element is the next log line with text in it.
QStringList logLines()
{
    return KActivityLog::PendingTextForTest().split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
}

// One check runs on the loaded view, on the zoomed view and after the legend was hidden and shown
// again, because each of these steps can change how the plot divides its room.
TEST(GraphLegend, StaysOutOfTheTracesAndAxisLabelsWithTwelveTracesAndAfterAZoom)
{
    FakeGraphSite site(5);
    fillTraces(site, 12, 1);
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    ASSERT_EQ(m.Traces().size(), 12u);
    KGraphViewHistory *view = m.GetHistoryView();
    view->resize(760, 300); // lower than twelve entries in one column
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    KPlotAdapter *plot = view->GetPlot();
    // The rectangles are worked out during a replot, so one is forced at once before they are
    // read; otherwise they could belong to the previous drawing. A failing ASSERT in here leaves
    // just the lambda, and the test goes on.
    auto check = [&](const char *when) {
        plot->replot(QCustomPlot::rpImmediateRefresh);
        ASSERT_TRUE(plot->legend->visible()) << when;
        ASSERT_EQ(plot->legend->itemCount(), 12) << when;
        const QRect legend = plot->legend->outerRect();
        EXPECT_TRUE(plot->rect().contains(legend)) << when << ": the whole legend is in the plot";
        for (int b = 0; b < plot->BandCount(); ++b)
            EXPECT_FALSE(legend.intersects(plot->Band(b)->outerRect()))
                << when << ": band " << b << " with its axes and labels is clear of the legend";
        EXPECT_GT(plot->Band(0)->rect().width(), plot->width() / 3) << when << ": the data keep most of the width";
    };
    check("loaded");
    // The box spans 0.3 to 0.45 of the first day, 07:12 to 10:48. The zoom index is then required
    // to be 1, or the second check could look at the unzoomed view again.
    m.ZoomToBox(m.GetSelectedStart() + 0.3, m.GetSelectedStart() + 0.45, 0, 0.9, 0.2, false);
    ASSERT_EQ(m.GetZoomIndex(), 1);
    check("zoomed");

    // Hidden, the legend leaves its room to the data.
    const int shownWidth = plot->Band(0)->rect().width();
    // The width was measured with the legend shown, so after this toggle the first band must be
    // strictly wider.
    m.ToggleIsLegendShown();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_GT(plot->Band(0)->rect().width(), shownWidth);
    m.ToggleIsLegendShown();
    check("shown again");
}

// The same page is rendered without and with printer markers and the blue pixels are counted. The
// screen line's markers are off, so a rise in the count has to come from the printer line's
// setting.
TEST(GraphPrinting, PrinterMarkersFollowThePrinterLineAlone)
{
    FakeGraphSite site(5);
    fillTraces(site, 1, 1);
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    // A reference, so that the lambda below changes the trace's own settings and not a copy of
    // them.
    KHistoryTraceConfig &c = m.Traces()[0]->GetConfig();
    ASSERT_EQ(c.m_screenLine.m_bMarkerShown, 0) << "the screen line draws no markers";
    // Blue is the high one of the three colour bytes here; read as a QRgb, the same number would
    // be red.
    c.m_printerLine.m_crColor = 0x00FF0000; // blue
    c.m_printerLine.SetSizeIndex(2);
    KGraphViewHistory *view = m.GetHistoryView();
    auto bluePixels = [&](int marker) {
        c.m_printerLine.SetMarkerIndex(marker);
        QImage page(1100, 850, QImage::Format_RGB32);
        page.fill(Qt::white);
        QCPPainter painter(&page);
        view->RenderPage(painter, page.rect(), true);
        // The painter has to finish with the image before its pixels are read.
        painter.end();
        int n = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QRgb p = page.pixel(x, y);
                // White paper has full red and green and black text has no blue, so neither is
                // counted. Pale pixels at smoothed edges drop out too.
                n += qBlue(p) > 180 && qRed(p) < 120 && qGreen(p) < 120;
            }
        return n;
    };
    // This guards the comparison: without a line drawn in the printer colour, the count with
    // markers would have nothing meaningful to be measured against.
    const int plain = bluePixels(0);
    ASSERT_GT(plain, 100) << "the printed line";
    EXPECT_GT(bluePixels(10), plain + 200) << "the printer line's markers are printed";
}

TEST(GraphBoxes, OpenersSayWhatIsMissingOnceAStoreFailureIsReportedAndLogged)
{
    // The four blocks use the same box script, so the later ones clear it before they set their
    // own expectations; a count of boxes then covers one case alone.
    zen::ScriptedMessageBoxes &boxes = zen::test::boxes();
    // No log configuration at all.
    {
        // The constructor has made an events table, but without an addTable call there is no
        // configuration table to read.
        FakeGraphSite site(5);
        KGraphManager m(&site);
        boxes.expect(IDOK, QStringLiteral("Problem with LogConfigRS!!"));
        boxes.expect(IDOK, QStringLiteral("Download data before viewing logs."));
        EXPECT_FALSE(m.ShowGraph());
        EXPECT_EQ(boxes.pendingAnswers(), 0);
    }
    // No events table: one box for the two days, and the history is still shown.
    {
        FakeGraphSite site(5);
        fillTraces(site, 1, 2);
        // The constructor creates this table, so it is dropped afterwards. Closing and opening go
        // through the manager directly, which avoids the constructor's step that would create it
        // again.
        site.m_mgr->exec(QStringLiteral("DROP TABLE events"));
        site.m_mgr->CloseDatabase();
        site.m_mgr->OpenDatabase(site.m_folder, 5);
        KGraphManager m(&site);
        boxes.clear();
        boxes.expect(IDOK, QStringLiteral("Problem with EventsRS!!"));
        ASSERT_TRUE(m.ShowGraph());
        EXPECT_EQ(boxes.boxes().size(), 1);
        EXPECT_FALSE(m.Segments().empty());
    }
    // A data table listed in the configuration but gone: one box; the others are read.
    {
        const int d = ctrlDay(kDay);
        FakeGraphSite site(5);
        site.addTable({0x2001}, 60, {{d, 0, {1}}, {d, 60, {2}}});
        // addTable writes a data table and its configuration row, so dropping the table alone
        // leaves a row that names nothing. It is the middle one of three, so reading has to carry
        // on past it. All three log channel 0x2001, hence the single trace.
        const QString gone = site.addTable({0x2001}, 60, {{d, 120, {3}}});
        site.addTable({0x2001}, 60, {{d, 180, {4}}, {d + 1, 0, {5}}});
        site.m_mgr->exec(QStringLiteral("DROP TABLE %1").arg(gone));
        KGraphManager m(&site);
        boxes.clear();
        boxes.expect(IDOK, QStringLiteral("Problem with LogRS!!"));
        ASSERT_TRUE(m.ShowGraph());
        EXPECT_EQ(boxes.boxes().size(), 1);
        EXPECT_EQ(m.Traces().size(), 1u);
    }
    // Stores that fail: the x-axis interval and new data.
    {
        FakeGraphSite site(5);
        fillTraces(site, 1, 2);
        KGraphManager m(&site);
        ASSERT_TRUE(m.ShowGraph());
        // Added while writes still work. The site had two days, so this third one is new to the
        // open graph, and ShowNewData has something to take in.
        site.addRows(site.m_tables.front(), {{ctrlDay(kDay) + 2, 0, {9}}}); // a download's new day
        failStores(site);
        // The log is emptied so that the entries looked for below come from the failing calls and
        // not from the opening of the graph.
        KActivityLog::ResetForTest();
        boxes.clear();
        boxes.expect(IDOK, QStringLiteral("An error occured preventing applying or storing the selection.  More "
                                          "information is available in the activity log."));
        m.SetXAxisMode(32785);
        EXPECT_EQ(boxes.pendingAnswers(), 0);
        EXPECT_EQ(m.GetXAxisIncrementCommand(), 32785) << "the interval stays chosen while the graph is open";
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("KGraphManager::SetXAxisMode - ")));

        boxes.expect(IDOK, QStringLiteral("An error occured updating the graph."));
        m.ShowNewData();
        EXPECT_EQ(boxes.pendingAnswers(), 0);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("KGraphManager::ShowNewData - ")));
    }
}

TEST(GraphTitle, RangesAreJoinedByToWithTheSelectorsDates)
{
    using zen::graphs::graphTitle;
    // The cases below keep references to these locales, so both must outlive the table.
    const QLocale us(QLocale::English, QLocale::UnitedStates), uk(QLocale::English, QLocale::UnitedKingdom);
    const double first = oleDay(kDay);
    // A range of whole days leaves its end out: first + 7 is midnight on 8 March and is titled 7
    // March. When times are shown the end is printed as it stands, so first + 1.25 reads 06:00 on
    // 2 March.
    const struct {
        double from, to;
        const QLocale &locale;
        const char *title;
    } cases[] = {
        {first, first + 1, us, "Pool: 3/1/2021"},
        {first, first + 7, us, "Pool: 3/1/21 to 3/7/2021"},
        {first, first + 7, uk, "Pool: 01/03/21 to 07/03/2021"},
        {first + 10.0 / 24, first + 14.0 / 24, us, "Pool: 3/1/2021 10:00 to 14:00"},
        {first + 0.5, first + 1.25, uk, "Pool: 01/03/2021 12:00 to 02/03/2021 06:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(graphTitle(QStringLiteral("Pool"), c.from, c.to, c.locale), QString::fromLatin1(c.title));
}

// A site that answers its own boxes: No to "Event log error", counted.
struct AnsweringSite : FakeGraphSite {
    using FakeGraphSite::FakeGraphSite;
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        // Other captions go on to the base class, which logs the text and shows a box. This
        // question gets its answer here with neither, so the list holds each asking.
        if (caption != QLatin1String("Event log error"))
            return FakeGraphSite::SiteMessageBox(text, caption, style);
        questions << text;
        return IDNO;
    }
    QStringList questions;
};

TEST(GraphEventLog, OutOfOrderEventsAreLoggedWithTheirTextAndTheInvalidCodeQuestionIsAskedUntilNo)
{
    // Without the controller's codes the labels cannot be looked up, and say so.
    zen::test::boxes().setFailureHandler([](const QString &what) {
        // The handler lets this one message pass and still turns every other report into a test
        // failure.
        if (!what.contains(QStringLiteral("has not been created yet")))
            ADD_FAILURE() << what.toStdString();
    });
    const int d = ctrlDay(kDay);
    AnsweringSite site(5);
    site.addTable({0x2001}, 60, {{d, 0, {1}}});
    // Within one minute the events table keeps the order rows were written in.
    site.addEvent(d, 9, 0, 30, 0x82, 0xFFFF3005);
    // Second 10 is written after second 30, so the pair is read back in the wrong order. The low
    // half of the body is the event code, the high half the value code. Bits 0x82 are kind 2 with
    // the start flag 0x80.
    site.addEvent(d, 9, 0, 10, 0x82, 0xFFFF3006);
    site.addEvent(d, 9, 1, 30, 0x82, 0x70003005); // value code 0x7000: not in the site's value tables
    site.addEvent(d, 9, 1, 10, 0x82, 0x70003006);
    site.addEvent(d, 9, 2, 30, 0x82, 0x70003005);
    site.addEvent(d, 9, 2, 10, 0x82, 0x70003006);
    KActivityLog::ResetForTest();
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    m.LoadDay(oleDay(kDay));
    // Events out of order are reported but kept, so all six are held. Four of them carry value
    // code 0x7000, and still the list below has one question.
    ASSERT_EQ(m.Events().size(), 6u);
    EXPECT_EQ(site.questions,
              QStringList{QStringLiteral("KEventStd::printEvent - invalid code [0x7000].\nIf there are more errors "
                                         "like this, do you wish to see them?")})
        << "asked once; after No not again";

    // The report is the heading line, then the event's text block.
    const QStringList lines = logLines();
    // The pattern has to match the whole line, so the leading part takes in whatever the log
    // writes before the heading. The first hit is used and compared with the first event held.
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral(".*Event out of order in Event DB:$")));
    ASSERT_GE(at, 0) << KActivityLog::PendingTextForTest().toStdString();
    // The expected text is made by printing the event once more. A guard that already has its No
    // keeps this from asking again.
    KEventLogErrorGuard quiet;
    quiet.m_bNoMoreQuestions = true;
    KEventTextContext context{&site, &site.m_values, &quiet, nullptr};
    QString block;
    m.Events()[0]->printEvent(context, block);
    const QStringList blockLines = block.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(blockLines.size(), 2);
    ASSERT_LT(at + 2, lines.size());
    // The log may put something in front of the block's first line, so its end is compared; the
    // second line must match whole.
    EXPECT_TRUE(lines[at + 1].endsWith(blockLines[0])) << lines[at + 1].toStdString();
    EXPECT_EQ(lines[at + 2], blockLines[1]);
}

TEST(GraphEventLog, TheCurrentValuesAskTheInvalidCodeQuestionUntilNo)
{
    zen::test::boxes().setFailureHandler([](const QString &what) {
        if (!what.contains(QStringLiteral("has not been created yet")))
            ADD_FAILURE() << what.toStdString();
    });
    // The table and the event take the controller day, LoadDay and the cursor the OLE day. As o is
    // an integer, the cursor times divide 600.0 and not 600, which would give 0.
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    AnsweringSite site(5);
    site.addTable({0x2001}, 60, {{d, 600, {1}}, {d, 660, {2}}});
    site.addEvent(d, 10, 10, 0, 0x82, 0x70003005); // value code 0x7000: not in the site's value tables
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    for (const auto &g : m.EventGroups())
        g->SetDisplayIndex(0);
    m.LoadDay(o);
    ASSERT_EQ(m.Events().size(), 1u);
    KGraphCVFrame frame(&m);
    ASSERT_TRUE(frame.Create());
    frame.show();
    // The cursor stands on the 10:00 sample, and the event at 10:10 comes before the next one at
    // 11:00. The count takes in the loading of the day as well as this move.
    m.SetValueCursor(o + 600.0 / 1440);
    EXPECT_EQ(site.questions.size(), 1);
    // The list is never emptied, so a count still at 1 after the move to 10:01 shows that the No
    // holds from one cursor position to the next.
    m.SetValueCursor(o + 601.0 / 1440);
    EXPECT_EQ(site.questions.size(), 1) << "after No the event is listed without the question";
    EXPECT_FALSE(frame.GetEventList()->isHidden());
}

TEST(GraphAxes, AColumnOfNegativeSamplesIsScaledWithoutZero)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    // All samples are below zero and none is -1, which would be a gap. A search for the extremes
    // that began at zero would give a maximum of 0 instead of -30.
    site.addTable({0x2001}, 60, {{d, 0, {-50}}, {d, 60, {-30}}, {d, 120, {-40}}});
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    const KYAxisLevel &level = m.YAxes()[0]->GetCurrentLevel();
    EXPECT_EQ(level.dataMin, -50);
    EXPECT_EQ(level.dataMax, -30);
}

class GraphWindowSize : public GraphProgramTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside StartProgram leaves just that function; the macro ends SetUp as
        // well, so no tables are written for a program that did not start.
        ASSERT_NO_FATAL_FAILURE(StartProgram(QStringLiteral("gsize")));
        fillTraces(m_site, 2, 2);
    }
};

TEST_F(GraphWindowSize, BelowTheHistoryViewsMinimumTheWindowShrinksAndTheViewScrolls)
{
    KGraphManager m(&m_site);
    ASSERT_TRUE(m.ShowGraph());
    KGraphFrame *f = frameOf(m);
    ASSERT_TRUE(f);
    QMdiSubWindow *sub = f->SubWindow();
    ASSERT_TRUE(sub);
    m_app.MainFrame()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.MainFrame()));
    sub->resize(240, 200);
    // The resize takes effect through the event loop, so the sizes are read after a short wait.
    QTest::qWait(50);
    EXPECT_LE(sub->width(), 240) << "the window is as small as the user made it";
    EXPECT_LE(sub->height(), 200);
    // The view keeps its minimum size inside the smaller window, and the part that does not fit is
    // what the scroll bars have to reach.
    KGraphViewHistory *view = m.GetHistoryView();
    EXPECT_GE(view->width(), KGraphViewHistory::kMinWidth);
    EXPECT_GE(view->height(), KGraphViewHistory::kMinHeight);
    // The bars bring the far corner of the view into the window.
    for (QScrollBar *bar : f->findChildren<QScrollBar *>())
        if (bar->isVisible())
            bar->setValue(bar->maximum());
    QTest::qWait(20);
    // The last pixel of the view is at width - 1 and height - 1. With the visible bars at their
    // maximum it must map to a point inside the frame.
    const QPoint corner = view->mapTo(f, QPoint(view->width() - 1, view->height() - 1));
    EXPECT_TRUE(f->rect().contains(corner)) << corner.x() << "," << corner.y();
}

TEST(DateSpanSelector, OkReturnsTheDaysPickedWithTheKeys)
{
    KDateSpanSelector dlg;
    dlg.SetValidRange(QDate(2021, 3, 1), QDate(2021, 5, 31));
    dlg.SetSelection(QDate(2021, 3, 10), QDate(2021, 3, 12));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // QCalendarWidget shows its days in an inner item view, so focus and keys go to that view and
    // not to the calendar itself.
    auto *grid = dlg.Calendar()->findChild<QAbstractItemView *>();
    ASSERT_TRUE(grid);
    grid->setFocus();
    // An arrow key without Shift starts a new run of one day. It moves from 10 March, the first
    // day of the old run, to the 11th, and the old end on the 12th is given up.
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(dlg.Calendar()->selectedDate(), QDate(2021, 3, 11));
    EXPECT_EQ(dlg.First(), QDate(2021, 3, 11));
    EXPECT_EQ(dlg.Last(), QDate(2021, 3, 11));
    // With Shift the first day stays and the end moves: a week on to 18 March, then a day to the
    // 19th.
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(dlg.First(), QDate(2021, 3, 11));
    EXPECT_EQ(dlg.Last(), QDate(2021, 3, 19));
    // A new first day, then weeks added until the run would pass 31 days: refused, the calendar stays on it.
    QTest::keyClick(grid, Qt::Key_Left);
    // From 18 March the end goes to 25 March and 1, 8 and 15 April, a run of 29 days. The fifth
    // step would reach 22 April and 36 days. The valid range lasts until 31 May, so it is the
    // length that stops it.
    for (int week = 0; week < 5; ++week)
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(dlg.First(), QDate(2021, 3, 18));
    EXPECT_EQ(dlg.Last(), QDate(2021, 4, 15));
    EXPECT_EQ(dlg.Calendar()->selectedDate(), QDate(2021, 4, 15));
    auto *buttons = dlg.findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    // The picked days must outlast the closing of the dialog, so they are read once more after OK.
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.First(), QDate(2021, 3, 18));
    EXPECT_EQ(dlg.Last(), QDate(2021, 4, 15));
}

} // namespace
} // namespace display_rows
