// The history view as a user works it: the traces in the plot, the value
// cursor by keys and mouse, the zoom box and time zoom, printing, the date
// range selector and the colour well.

#include "GraphFixture.h"

#include "graphs/KColorWell.h"
#include "graphs/KDateSpanSelector.h"
#include "graphs/KGraphAxisText.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KPlotAdapter.h"
#include "graphs/KQCustomPlot.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QPdfWriter>
#include <QPrinter>
#include <QTest>
#include <QTextCharFormat>
#include <gtest/gtest.h>
#include <system_error>
#include <thread>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace view_rows {
namespace {

// The site tables take this day as ctrlDay gives it, while the manager, the cursor and the plot
// count it from oleDay, a day number whose fraction is the time of day.
const QDate kDay(2021, 3, 1);

// One plotted sample; the key is a day number plus a fraction, so 23:30 on day o is o + 1410/1440.
struct Point {
    double key;
    double value; // NaN for a gap
};

// Copies the samples in the plot's order so that a test can index them. The graph must not be
// null.
std::vector<Point> points(QCPGraph *g)
{
    std::vector<Point> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out.push_back({it->key, it->value});
    return out;
}

TEST(GraphView, EverySampleIsInThePlotWithGapsBrokenAndJoinsKept)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    // A row is day, minute of the day and values, and -1 is a missing sample. The second table
    // starts at midnight, exactly one 15-minute interval after the last row here, so the line must
    // run on from one table to the next.
    site.addTable({0x2001}, 15, {{d, 1410, {10}}, {d, 1425, {-1}}});
    site.addTable({0x2001}, 15, {{d + 1, 0, {12}}, {d + 1, 15, {13}}, {d + 1, 60, {14}}});
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    EXPECT_EQ(m.GetSelectedStart(), o);
    // The selected end is the day after the last one: data on days o and o + 1 gives o + 2.
    EXPECT_EQ(m.GetSelectedEnd(), o + 2);
    QCPGraph *g = m.GetHistoryView()->TraceGraph(0);
    ASSERT_TRUE(g);
    const auto p = points(g);
    const double mn = 1.0 / 1440;
    // 23:30, 23:45 (missing), joined at midnight, 00:15, a break, 01:00.
    ASSERT_EQ(p.size(), 6u);
    EXPECT_DOUBLE_EQ(p[0].key, o + 1410 * mn);
    EXPECT_EQ(p[0].value, 10);
    EXPECT_TRUE(qIsNaN(p[1].value));
    EXPECT_DOUBLE_EQ(p[2].key, o + 1);
    EXPECT_EQ(p[2].value, 12);
    EXPECT_EQ(p[3].value, 13);
    // No row stands behind this point. 00:15 to 01:00 is longer than the 15-minute interval, so a
    // NaN goes in between and five rows become six points.
    EXPECT_TRUE(qIsNaN(p[4].value)) << "a real gap breaks the line";
    EXPECT_EQ(p[5].value, 14);

    // Loaded days stay loaded: choosing one of them reads nothing again.
    const size_t loaded = m.Segments().size();
    // Here the last day is named itself, unlike the end that GetSelectedEnd returns.
    ASSERT_TRUE(m.SetDateRange(o + 1, o + 1));
    EXPECT_EQ(m.Segments().size(), loaded);
    EXPECT_EQ(points(m.GetHistoryView()->TraceGraph(0)).front().key, o + 1410 * mn)
        << "the run before the day leads in";
}

TEST(GraphView, TracesAreAllDrawnWhenWorkerThreadsCannotBeStarted)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    // Trace t holds 100 * t + hour, so a value that lands in the wrong trace or at the wrong hour
    // shows up in the checks below.
    std::vector<Row> rows;
    for (int m = 0; m < 1440; m += 60)
        rows.push_back({d, m, {m / 60, 100 + m / 60, 200 + m / 60, 300 + m / 60, 400 + m / 60}});
    site.addTable({0x2001, 0x2002, 0x2003, 0x2004, 0x2005}, 60, rows);
    // The thread starter is static state of the view and the one set below refers to locals of
    // this test. A destructor puts it back even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { KGraphViewHistory::SetWorkerThreads(0, nullptr); }
    } restore;
    // The first extra thread starts; then the system is out of them, or has none at all.
    for (int startable : {1, 0}) {
        SCOPED_TRACE(startable);
        int asked = 0;
        // Stands in for starting a thread and throws what std::thread throws when the system has
        // none left. Refused requests are counted too.
        KGraphViewHistory::SetWorkerThreads(4, [&](std::function<void()> work) {
            if (++asked > startable)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(work));
        });
        KGraphManager m(&site);
        ASSERT_TRUE(m.ShowGraph());
        // The view stops asking at the first refusal: with one startable thread it asks twice,
        // with none it asks once. The traces that got no thread must still be drawn, as the loop
        // below checks.
        EXPECT_EQ(asked, startable + 1);
        for (int t = 0; t < 5; ++t) {
            QCPGraph *g = m.GetHistoryView()->TraceGraph(t);
            ASSERT_TRUE(g) << t;
            const auto p = points(g);
            ASSERT_EQ(p.size(), 24u) << t;
            EXPECT_EQ(p.front().value, 100 * t) << t;
            EXPECT_EQ(p.back().value, 100 * t + 23) << t;
        }
    }
}

// On a desktop with a large font the y axes take the room their titles and
// tick labels need: nothing is cut at the plot's left edge.
TEST(GraphView, YAxisTitlesAreNotCutAtTheLeftEdge)
{
    // The font belongs to the whole application. It is saved when this object is made, before the
    // change, and put back however the test ends.
    struct RestoreFont {
        QFont font = QApplication::font();
        ~RestoreFont() { QApplication::setFont(font); }
    } restore;
    QFont large = restore.font;
    large.setPointSize(14);
    QApplication::setFont(large);

    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001, 0x2002}, 15, {{d, 600, {700, 7}}, {d, 615, {710, 8}}});
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    // Both traces shown with their axes on the left, side by side.
    for (const auto &trace : m.Traces()) {
        trace->GetConfig().m_nIsShown = 1;
        trace->GetConfig().m_nYAxisLocation = 1;
    }
    m.SaveTraceConfiguration();
    KPlotAdapter *plot = m.GetHistoryView()->GetPlot();
    plot->resize(800, 500);
    // Rendering also lays out the axes for this size, so the band's rectangle is read after it.
    const QImage image = plot->toPixmap(plot->width(), plot->height()).toImage();
    const QRect band = plot->Band(0)->rect();
    ASSERT_GT(band.height(), 0);
    // Where each title is drawn, as the plot hit-tests it: from its left
    // edge on, within the plot.
    int titled = 0;
    for (QCPAxis *axis : plot->Band(0)->axes(QCPAxis::atLeft)) {
        if (!axis->visible() || axis->label().isEmpty())
            continue;
        ++titled;
        int from = band.left();
        // Walks left pixel by pixel to 200 pixels beyond the plot's edge, and the last hit is the
        // title's left edge. A title reaching from 30 to 12 gives 12, one that sticks out to -5
        // gives -5 and fails, and one never hit leaves band.left().
        for (int x = band.left(); x >= -200; --x)
            if (axis->getPartAt(QPointF(x, band.center().y())) == QCPAxis::spAxisLabel)
                from = x;
        EXPECT_LT(from, band.left()) << axis->label().toStdString() << " not drawn";
        EXPECT_GE(from, 0) << axis->label().toStdString() << " cut at the left edge";
    }
    // Without this the loop would pass when it had skipped all the axes.
    EXPECT_GT(titled, 0) << "no titled axis on the left";
    // The hit test above looks at titles alone. Comparing column 0 with the corner pixel also
    // catches tick labels that run into the edge.
    const QRgb background = image.pixel(0, 0);
    for (int y = band.top(); y <= band.bottom(); ++y)
        ASSERT_EQ(image.pixel(0, y), background) << "drawn at the left edge, row " << y;
}

// A site name too long for the plot's width is cut short; the date range
// after it stays in view whole.
TEST(GraphView, ATitleWithALongSiteNameKeepsItsDateRange)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    // Four repeats make 128 characters, cut to 120.
    site.m_name = QStringLiteral("Municipal Swimming Pool Complex ").repeated(4).left(120);
    ASSERT_EQ(site.m_name.size(), 120);
    site.addTable({0x2001}, 15, {{d, 600, {700}}, {d, 615, {710}}});
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    KPlotAdapter *plot = m.GetHistoryView()->GetPlot();
    // Wide enough for all of it.
    plot->resize(2400, 400);
    plot->replot();
    const QString whole = plot->TitleText();
    ASSERT_TRUE(whole.startsWith(site.m_name + QStringLiteral(": "))) << whole.toStdString();
    // What follows the name and the two characters of ": " is the date range, taken from the uncut
    // title so that the test need not know its format.
    const QString range = whole.mid(site.m_name.size() + 2);
    const QFont font(QStringLiteral("Arial"), 14, QFont::Bold);
    for (const int width : {400, 800}) {
        SCOPED_TRACE(width);
        plot->resize(width, 400);
        plot->replot();
        const QString title = plot->TitleText();
        EXPECT_TRUE(title.endsWith(QStringLiteral(": ") + range)) << title.toStdString();
        EXPECT_TRUE(title.startsWith(site.m_name.left(8))) << title.toStdString();
        // Drawn within the plot: its text no wider than the plot.
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(title), width) << title.toStdString();
    }
}

// The steps build on one another: each gesture starts from the cursor or zoom the one before left
// behind, so their order matters.
TEST(GraphView, CursorKeysDragZoomBoxTimeZoomAndZoomOut)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    std::vector<Row> rows;
    for (int m = 0; m < 1440; m += 60)
        rows.push_back({d, m, {m / 60}});
    site.addTable({0x2001}, 60, rows);
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    KGraphViewHistory *view = m.GetHistoryView();
    view->resize(900, 500);
    view->show();
    // Pixel positions are worked out from the axis below, so the view must be on screen and drawn
    // at its size first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    KPlotAdapter *plot = view->GetPlot();
    plot->replot();
    const double start = m.GetValueCursor();
    QTest::keyClick(plot, Qt::Key_Right);
    // The key goes to the next whole hour, not 60 minutes on: 10:20 becomes 11:00. The 1e-9 keeps
    // a cursor already on the hour from being rounded down to the hour before.
    EXPECT_NEAR(m.GetValueCursor(), std::floor(start * 24 + 1e-9) / 24 + 1.0 / 24, 1e-9);
    QTest::keyClick(plot, Qt::Key_Left);
    // One step back may just undo the step to the right; the second gets below the starting point.
    QTest::keyClick(plot, Qt::Key_Left);
    EXPECT_LT(m.GetValueCursor(), start);
    EXPECT_NEAR(plot->CursorX(), m.GetValueCursor(), 1e-12);

    // Drag the cursor to 03:00.
    QCPAxis *x = plot->TimeAxis();
    const int y = plot->Band(0)->rect().center().y();
    const int cx = int(x->coordToPixel(m.GetValueCursor()));
    QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(cx, y));
    // Built by hand so that it looks like a move within a drag: no button changes, while the left
    // one is held.
    QMouseEvent move(QEvent::MouseMove, QPointF(x->coordToPixel(o + 3.0 / 24), y), plot->mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(plot, &move);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(int(x->coordToPixel(o + 3.0 / 24)), y));
    // A day across less than 900 pixels makes a pixel at least 1.6 minutes, and the release point
    // is cut to a whole pixel.
    EXPECT_NEAR(m.GetValueCursor(), o + 3.0 / 24, 2.0 / 1440);

    // Zoom box from 06:00 to 12:00 (drawn right to left).
    view->SetZoomBoxMode(true);
    // The press is at 12:00 and the release at 06:00, yet xmin must come out as the earlier time.
    const int x1 = int(x->coordToPixel(o + 12.0 / 24)), x2 = int(x->coordToPixel(o + 6.0 / 24));
    QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(x1, y - 20));
    QMouseEvent drag(QEvent::MouseMove, QPointF(x2, y + 20), plot->mapToGlobal(QPointF(0, 0)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(plot, &drag);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(x2, y + 20));
    ASSERT_EQ(m.GetZoomIndex(), 1);
    EXPECT_NEAR(m.GetZoomRecord().xmin, o + 6.0 / 24, 3.0 / 1440);
    EXPECT_NEAR(m.GetZoomRecord().xmax, o + 12.0 / 24, 3.0 / 1440);
    view->SetZoomBoxMode(false);

    // Time zoom: two clicks with the span shown in between.
    view->SetTimeZoomMode(true);
    // The axis now spans 06:00 to 12:00, so pixels found before the zoom stand for other times and
    // are worked out again.
    x = plot->TimeAxis();
    const int t1 = int(x->coordToPixel(o + 7.0 / 24)), t2 = int(x->coordToPixel(o + 9.0 / 24));
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(t1, y));
    // No button is held: the span has to follow the bare mouse between the two clicks.
    QMouseEvent hover(QEvent::MouseMove, QPointF(t2, y), plot->mapToGlobal(QPointF(0, 0)), Qt::NoButton, {}, {});
    QApplication::sendEvent(plot, &hover);
    EXPECT_TRUE(plot->SpanText().startsWith(QStringLiteral("2 hours"))) << plot->SpanText().toStdString();
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(t2, y));
    ASSERT_EQ(m.GetZoomIndex(), 2);
    EXPECT_NEAR(m.GetZoomRecord().xmax - m.GetZoomRecord().xmin, 2.0 / 24, 3.0 / 1440);
    // One call for each of the two zooms leads back to record 0, whose start is the exact day and
    // not a pixel's time.
    m.ZoomOut();
    m.ZoomOut();
    EXPECT_EQ(m.GetZoomIndex(), 0);
    EXPECT_DOUBLE_EQ(m.GetZoomRecord().xmin, o);
}

TEST(GraphView, PrintsOneLandscapePageWithContent)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001}, 60, {{d, 0, {1}}, {d, 60, {5}}});
    site.addEvent(d, 0, 30, 0, 0x01, 0xFFFF0006);
    KGraphManager m(&site);
    ASSERT_TRUE(m.ShowGraph());
    EXPECT_EQ(m.GetHistoryView()->TimeLines().size(), 1u) << "a System Reset draws a time line";
    const QString pdf = zen::test::freshFolder() + QStringLiteral("/g.pdf");
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageOrientation(QPageLayout::Landscape);
        m.GetHistoryView()->PaintPages(&printer);
    }
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_GT(bytes.size(), 2000);
    // The character after "/Page" matters: "/Type /Pages" is the page tree and must not be counted
    // as a page.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 1);
}

TEST(GraphAxisText, IncrementsLabelsAndSpanTexts)
{
    using namespace zen::graphs;
    // Spans are in days. With 0 as first argument the span decides: exactly four hours still gets
    // kind 0, and one minute more moves to hourly steps.
    EXPECT_EQ(incrementFor(0, 4.0 / 24).labelKind, 0);
    EXPECT_DOUBLE_EQ(incrementFor(0, 4.0 / 24 + 1.0 / 1440).step, 1.0 / 24);
    EXPECT_EQ(incrementFor(0, 4.0).minorTicks, 3);
    EXPECT_EQ(incrementFor(0, 20).labelKind, 2);
    EXPECT_DOUBLE_EQ(incrementFor(12, 1).step, 15.0 / 1440);
    // Parts that are zero are left out and the others each end in a space, the last one too. Less
    // than a minute gives "0 minutes" without one.
    EXPECT_EQ(spanText(1 + 2.0 / 24 + 5.0 / 1440), QStringLiteral("1 day 2 hours 5 minutes "));
    EXPECT_EQ(spanText(30.0 / 86400), QStringLiteral("0 minutes"));
    EXPECT_EQ(spanText(2.0 / 24), QStringLiteral("2 hours "));
    const QLocale us(QLocale::English, QLocale::UnitedStates), uk(QLocale::English, QLocale::UnitedKingdom);
    // 7 March at 09:30: day and month differ, so the labels show which comes first.
    const double x = oleDay(QDate(2021, 3, 7)) + 9.5 / 24;
    EXPECT_EQ(tickLabel(x, 0, false, us), QStringLiteral("9:30"));
    EXPECT_EQ(tickLabel(x, 1, false, us), QStringLiteral("9"));
    EXPECT_EQ(tickLabel(x, 2, false, us), QStringLiteral("3/7"));
    EXPECT_EQ(tickLabel(x, 2, false, uk), QStringLiteral("7/3"));
    EXPECT_EQ(tickLabel(x, 2, true, uk), QStringLiteral("07/03/21"));
    // The date row has text at midnight; at 09:30 it gets a single space.
    EXPECT_EQ(dateRowLabel(x, us), QStringLiteral(" "));
    EXPECT_EQ(dateRowLabel(std::floor(x), us), QStringLiteral("3/7"));
}

TEST(DateSpanSelector, LimitsToValidDaysAndThirtyOneAndBoldsDaysWithHistory)
{
    const int d = ctrlDay(kDay);
    FakeGraphSite site(5);
    // History on 1 March, 3 March and 10 April, which leaves 2 March as the day that must not be
    // bold.
    site.addTable({0x2001}, 60, {{d, 0, {1}}, {d + 2, 0, {1}}, {d + 40, 0, {1}}});
    KDateSpanSelector dlg;
    dlg.SetValidRange(kDay, kDay.addDays(40));
    dlg.SetSelection(kDay, kDay);
    KRSConfigLog *cfg = site.m_mgr->GetConfigLog(5, 0);
    dlg.SetMonthDaysSource(cfg);
    dlg.Calendar()->setCurrentPage(2021, 3);
    EXPECT_EQ(dlg.Calendar()->dateTextFormat(kDay).fontWeight(), QFont::Bold);
    EXPECT_EQ(dlg.Calendar()->dateTextFormat(kDay.addDays(1)).fontWeight(), QFont::Normal);
    EXPECT_EQ(dlg.Calendar()->dateTextFormat(kDay.addDays(2)).fontWeight(), QFont::Bold);

    EXPECT_FALSE(dlg.ClickDay(kDay.addDays(-1), false)) << "before the first day with data";
    // A click with false starts a new selection, and one with true extends it. From day 3, day 34
    // would make 32 days and is refused without losing the start, so day 33 then gives the full
    // 31.
    EXPECT_TRUE(dlg.ClickDay(kDay.addDays(3), false));
    EXPECT_FALSE(dlg.ClickDay(kDay.addDays(34), true)) << "32 days";
    EXPECT_TRUE(dlg.ClickDay(kDay.addDays(33), true));
    EXPECT_EQ(dlg.First(), kDay.addDays(3));
    EXPECT_EQ(dlg.Last(), kDay.addDays(33));
    EXPECT_FALSE(dlg.ClickDay(kDay.addDays(41), false)) << "after the last day with data";

    // No range or selection is set, so Run must answer with the box and return Rejected without
    // opening the dialog.
    KDateSpanSelector empty;
    zen::test::boxes().expect(IDOK, QStringLiteral("You must initialize dates before running KDateSpanSelector"));
    EXPECT_EQ(empty.Run(), QDialog::Rejected);
    EXPECT_TRUE(zen::test::boxes().dialogs().isEmpty()) << "refused before it is shown";
}

TEST(ColorWell, TwentyFourColoursInOrderAndAPick)
{
    EXPECT_EQ(KColorWell::PaletteColour(0), QColor(0, 0, 0));
    EXPECT_EQ(KColorWell::PaletteColour(7), QColor(255, 0, 128));
    EXPECT_EQ(KColorWell::PaletteColour(11), QColor(255, 215, 0));
    EXPECT_EQ(KColorWell::PaletteColour(23), QColor(255, 0, 255));
    // One past the last of the 24 gives an invalid colour, so a caller can test the index by the
    // result.
    EXPECT_FALSE(KColorWell::PaletteColour(24).isValid());
    KColorWell well;
    QColor chosen;
    QObject::connect(&well, &KColorWell::colourChosen, [&](const QColor &c) { chosen = c; });
    ASSERT_EQ(well.Swatches().size(), 24);
    // Swatches follow the palette's order, and a click must both send the signal and change the
    // well's own colour.
    well.Swatches()[19]->click();
    EXPECT_EQ(chosen, QColor(0, 128, 192));
    EXPECT_EQ(well.Colour(), QColor(0, 128, 192));
}

} // namespace
} // namespace view_rows
