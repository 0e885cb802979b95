/*
 * Draws history traces in one to three stacked bands over a shared time axis, with a fitted title,
 * an optional legend column and a cursor layer of its own. SetBands builds the axis rectangles
 * that nearly all other methods work on, and throws away graphs, y-axes and items, so it comes
 * first and the rest is added again after it. SetXRange hands the tick increment to the tickers
 * and the range to every band. Mouse and key input changes no range here; it is reported through
 * onZoom, onCursorDragged and onCursorKey. Redraws pass through Refresh or replotCursorLayer,
 * which hold them back while a batch is open.
 */
#include "graphs/KPlotAdapter.h"

#include <cmath>

using zen::graphs::XIncrement;

// Axis values are OLE dates counted in days, so the date row's step of 1.0 with origin 0 puts one
// tick on each midnight.
double KTimeTicker::getTickStep(const QCPRange &)
{
    return m_dateRow ? 1.0 : m_increment.step;
}

int KTimeTicker::getSubTickCount(double)
{
    return m_dateRow ? 0 : m_increment.minorTicks;
}

QString KTimeTicker::getTickLabel(double tick, const QLocale &locale, QChar, int)
{
    if (m_dateRow)
        return zen::graphs::dateRowLabel(tick, locale);
    return zen::graphs::tickLabel(tick, m_increment.labelKind, m_yearDiffers, locale);
}

KPlotAdapter::KPlotAdapter(QWidget *parent) : QCustomPlot(parent)
{
    setBackground(Qt::white);
    setInteractions({});
    setFocusPolicy(Qt::StrongFocus);
    setNoAntialiasingOnDrag(true);
    setPlottingHint(QCP::phFastPolylines, true);
    // Both tickers are shared pointers: every band's time axis uses m_ticker, so one change of its
    // increment in SetXRange reaches all bands.
    m_ticker.reset(new KTimeTicker);
    m_ticker->setTickOrigin(0);
    m_ticker->setTickStepStrategy(QCPAxisTicker::tssReadability);
    m_dateTicker.reset(new KTimeTicker);
    m_dateTicker->m_dateRow = true;
    m_dateTicker->setTickOrigin(0);
    // A buffered layer has its own paint buffer, so moving the cursor redraws only these lines and
    // not the traces.
    addLayer(QStringLiteral("cursor"), layer(QStringLiteral("main")), QCustomPlot::limAbove);
    m_cursorLayer = layer(QStringLiteral("cursor"));
    m_cursorLayer->setMode(QCPLayer::lmBuffered);
    // This deletes the default axis rectangle and the default legend inside it, which is why a new
    // legend is made below.
    plotLayout()->clear();
    m_title = new QCPTextElement(this, QString(), QFont(QStringLiteral("Arial"), 14, QFont::Bold));
    plotLayout()->addElement(0, 0, m_title);
    // Below the title: the bands, and right of them (while shown) the legend in
    // a column of its own, so that it never covers traces or axis labels.
    m_body = new QCPLayoutGrid;
    plotLayout()->addElement(1, 0, m_body);
    m_body->setColumnSpacing(0);
    m_bandGrid = new QCPLayoutGrid;
    m_bandGrid->setRowSpacing(0);
    m_body->addElement(0, 0, m_bandGrid);
    legend = new QCPLegend;
    legend->setVisible(false);
    m_legendColumn = new QCPLayoutGrid;
    m_legendColumn->setMargins(QMargins(0, 5, 5, 5));
    m_legendColumn->setRowSpacing(0);
    m_legendColumn->addElement(0, 0, legend);
    m_legendColumn->addElement(1, 0, new QCPLayoutElement(this)); // takes the height below the legend
    // Stretch factors must be above zero, so 0.001 stands for "no more than needed": the empty
    // element in the second row takes the spare height.
    m_legendColumn->setRowStretchFactors({0.001, 1});
    // Placed once so that the legend and its later entries belong to this plot; out while hidden.
    m_body->addElement(0, 1, m_legendColumn);
    // A layer is looked up by name in the parent plot, which the legend has only once its column
    // is in the layout.
    legend->setLayer(QStringLiteral("legend"));
    // take() removes the column without deleting it, and simplify() drops the empty grid column so
    // that the bands get the full width.
    m_body->take(m_legendColumn);
    m_body->simplify();
    connect(this, &QCustomPlot::beforeReplot, this, &KPlotAdapter::fitLegend);
    connect(selectionRect(), &QCPSelectionRect::accepted, this, &KPlotAdapter::onBoxAccepted);
    // From here on m_rects is never empty, which TimeAxis and AddYAxis depend on.
    SetBands(1);
}

KPlotAdapter::~KPlotAdapter()
{
    // A hidden legend's column is out of the layout: back in, the plot deletes it with the rest.
    if (!m_legendColumn->layout())
        m_body->addElement(0, 1, m_legendColumn);
}

// Whether the column has a layout tells if it is placed, so repeating a call moves nothing. The
// stretch factors are set at each placing because simplify() discards them together with the empty
// column.
void KPlotAdapter::SetLegendShown(bool shown)
{
    legend->setVisible(shown);
    const bool placed = m_legendColumn->layout() != nullptr;
    if (shown && !placed) {
        m_body->addElement(0, 1, m_legendColumn);
        m_body->setColumnStretchFactors({1, 0.001});
    } else if (!shown && placed) {
        m_body->take(m_legendColumn);
        m_body->simplify();
    }
    Refresh();
}

bool KPlotAdapter::LegendShown() const
{
    return legend->visible() && m_legendColumn->layout() != nullptr;
}

void KPlotAdapter::fitLegend()
{
    // The title is fitted to the width before each replot as well.
    fitTitle();
    if (!LegendShown() || legend->itemCount() == 0)
        return;
    // As many rows as the height holds; the entries go on in a further column.
    int room = height() - m_legendColumn->margins().top() - m_legendColumn->margins().bottom() -
               legend->margins().top() - legend->margins().bottom();
    if (m_title->layout())
        room -= QFontMetrics(m_title->font()).height() + m_title->margins().top() + m_title->margins().bottom();
    // The first entry's margins stand for those of all entries.
    const QMargins im = legend->item(0)->margins();
    const int step = std::max(legend->iconSize().height(), QFontMetrics(legend->font()).height()) + im.top() +
                     im.bottom() + legend->rowSpacing();
    // The last row needs no spacing after it, so one spacing is added to the room before dividing.
    // With room 97, spacing 3 and step 20 this gives 5 rows: 5 * 17 + 4 * 3 = 97. At least one row
    // is kept even when the room is negative.
    int rows = step > 0 ? std::max(1, (room + legend->rowSpacing()) / step) : 0;
    if (rows >= legend->itemCount())
        rows = 0; // all in one column
    // This runs before every replot, so entries are rearranged only when the row count changes.
    // setWrap alone leaves existing entries where they are; the true passed to setFillOrder moves
    // them.
    if (legend->wrap() != rows) {
        legend->setWrap(rows);
        legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
    }
}

// Batches nest: only the call that brings m_batch to 0 replots, once, and only if something asked
// for it meanwhile. A call without an open batch does nothing.
void KPlotAdapter::EndPlotUpdate()
{
    if (m_batch > 0 && --m_batch == 0 && m_pending) {
        m_pending = false;
        replot(QCustomPlot::rpQueuedReplot);
    }
}

// Queued replots asked for in the same pass of the event loop are merged into one.
void KPlotAdapter::Refresh()
{
    if (m_batch > 0) {
        m_pending = true;
        return;
    }
    replot(QCustomPlot::rpQueuedReplot);
}

void KPlotAdapter::SetBands(int count)
{
    count = qBound(1, count, 3);
    // Items and graphs go before the rectangles whose axes they use. clearItems deletes the
    // objects, so the lists and m_spanItem are reset at once to leave no dangling pointers.
    clearItems();
    clearGraphs();
    m_cursorLines.clear();
    m_timeLines.clear();
    m_spanLines.clear();
    m_spanItem = nullptr;
    for (QCPAxisRect *r : m_rects)
        m_bandGrid->remove(r);
    m_rects.clear();
    m_bandGrid->simplify();
    // The group is a child of the plot and would otherwise stay until the plot is destroyed, one
    // more for each call.
    delete m_margins;
    m_margins = new QCPMarginGroup(this);
    for (int i = 0; i < count; ++i) {
        // Made without default axes, so the time axis added below is bottom axis 0, the index used
        // wherever a band's time axis is fetched.
        auto *r = new QCPAxisRect(this, false);
        m_bandGrid->addElement(i, 0, r);
        // Shared left and right margins keep the same time at the same pixel column in every band.
        r->setMarginGroup(QCP::msLeft | QCP::msRight, m_margins);
        QCPAxis *x = r->addAxis(QCPAxis::atBottom);
        x->setTicker(m_ticker);
        x->setVisible(i == count - 1);
        r->setMinimumMargins(QMargins(5, 5, m_rightRoom, 5));
        m_rects.push_back(r);
        auto *line = new QCPItemStraightLine(this);
        line->setLayer(m_cursorLayer);
        line->setClipAxisRect(r);
        // The x of both points is a time and the y a fraction of the band's height, so (x, 0) and
        // (x, 1) give a vertical line whatever the y-axes show.
        line->point1->setAxes(x, nullptr);
        line->point2->setAxes(x, nullptr);
        line->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
        line->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
        line->point1->setAxisRect(r);
        line->point2->setAxisRect(r);
        line->setPen(QPen(Qt::black, 1));
        m_cursorLines.push_back(line);
    }
    QCPAxisRect *bottom = m_rects.back();
    // Must be added after the bottom band's time axis, which has to keep index 0.
    m_dateAxis = bottom->addAxis(QCPAxis::atBottom);
    m_dateAxis->setTicker(m_dateTicker);
    m_dateAxis->setTickLength(0, 0);
    m_dateAxis->setSubTickLength(0, 0);
    m_dateAxis->setBasePen(Qt::NoPen);
    m_dateAxis->setOffset(-6);
    m_spanItem = new QCPItemText(this);
    m_spanItem->setLayer(m_cursorLayer);
    m_spanItem->setClipToAxisRect(false);
    m_spanItem->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_spanItem->position->setAxisRect(m_rects.front());
    // Fractions of the top band: centred across, 2% below its upper edge.
    m_spanItem->position->setCoords(0.5, 0.02);
    m_spanItem->setPositionAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_spanItem->setVisible(false);
    // Gives the new lines the remembered cursor position and visibility.
    SetCursor(m_cursorX, m_cursorShown);
}

QCPAxis *KPlotAdapter::TimeAxis() const
{
    return m_rects.back()->axis(QCPAxis::atBottom, 0);
}

// Side 2 is right and any other value left; a band out of range is clamped to the nearest one. The
// axis belongs to its rectangle, so the returned pointer is valid only until the next SetBands.
QCPAxis *KPlotAdapter::AddYAxis(int band, int side, bool visible)
{
    QCPAxisRect *r = m_rects[size_t(qBound(0, band, int(m_rects.size()) - 1))];
    const QCPAxis::AxisType type = side == 2 ? QCPAxis::atRight : QCPAxis::atLeft;
    QCPAxis *a = r->addAxis(type, new KFixedWidthAxis(r, type, kAxisWidth));
    a->setVisible(visible);
    return a;
}

void KPlotAdapter::SetTitle(const QString &site, const QString &range)
{
    m_titleSite = site;
    m_titleRange = range;
    fitTitle();
}

QString KPlotAdapter::TitleText() const
{
    return m_title->text();
}

// Only the site name is shortened; the range stays whole. With room 400 and a tail 200 wide, a
// longer site name is cut to 200. The text is set only when it differs, as this runs before every
// replot.
void KPlotAdapter::fitTitle()
{
    const QString tail = QStringLiteral(": ") + m_titleRange;
    const QFontMetrics metrics(m_title->font());
    const int room = width() - m_title->margins().left() - m_title->margins().right() - metrics.averageCharWidth();
    QString site = m_titleSite;
    if (metrics.horizontalAdvance(site + tail) > room)
        site = metrics.elidedText(site, Qt::ElideRight, std::max(0, room - metrics.horizontalAdvance(tail)));
    if (m_title->text() != site + tail)
        m_title->setText(site + tail);
}

// Does not redraw; the caller follows with Refresh.
void KPlotAdapter::SetXRange(double xmin, double xmax, const XIncrement &inc)
{
    // An empty or reversed range becomes one minute, 1/1440 of a day. The negated test also
    // catches a NaN xmax.
    if (!(xmax > xmin))
        xmax = xmin + 1.0 / 1440.0;
    m_ticker->m_increment = inc;
    const QDate a = zen::graphs::oleToDateTime(xmin).date(), b = zen::graphs::oleToDateTime(xmax).date();
    m_ticker->m_yearDiffers = a.year() != b.year();
    for (QCPAxisRect *r : m_rects)
        r->axis(QCPAxis::atBottom, 0)->setRange(xmin, xmax);
    // The 1e-9 below keeps a range that ends exactly at midnight within one day: 45000.0 to
    // 45001.0 has floor 45000 at both ends, so the date row stays hidden.
    m_dateAxis->setRange(xmin, xmax);
    // The date row is for hour and minute labels over more than one day.
    m_dateAxis->setVisible(inc.labelKind < 2 && std::floor(xmin) != std::floor(xmax - 1e-9));
}

void KPlotAdapter::SetCursor(double x, bool shown)
{
    m_cursorX = x;
    m_cursorShown = shown;
    for (QCPItemStraightLine *l : m_cursorLines) {
        l->point1->setCoords(x, 0);
        l->point2->setCoords(x, 1);
        l->setVisible(shown);
    }
    replotCursorLayer();
}

// Replaces all earlier lines with one per time and band; an empty list just removes them. The
// change shows at the next redraw.
void KPlotAdapter::SetTimeLines(const std::vector<double> &xs)
{
    for (QCPItemStraightLine *l : m_timeLines)
        removeItem(l);
    m_timeLines.clear();
    for (double x : xs)
        for (QCPAxisRect *r : m_rects) {
            auto *l = new QCPItemStraightLine(this);
            l->setLayer(m_cursorLayer);
            l->setClipAxisRect(r);
            QCPAxis *ax = r->axis(QCPAxis::atBottom, 0);
            for (QCPItemPosition *p : {l->point1, l->point2}) {
                p->setAxes(ax, nullptr);
                p->setTypeY(QCPItemPosition::ptAxisRectRatio);
                p->setAxisRect(r);
            }
            l->point1->setCoords(x, 0);
            l->point2->setCoords(x, 1);
            l->setPen(QPen(QColor(255, 0, 0), 1));
            m_timeLines.push_back(l);
        }
}

// Within a batch this turns into the full replot made by EndPlotUpdate.
void KPlotAdapter::replotCursorLayer()
{
    if (m_batch > 0) {
        m_pending = true;
        return;
    }
    m_cursorLayer->replot();
}

// The two zoom modes exclude each other. Each switches the other only off, so the mutual calls end
// after one step. With srmCustom the plot draws the box but does not zoom itself; onBoxAccepted
// handles the result.
void KPlotAdapter::SetZoomBoxMode(bool on)
{
    m_zoomBox = on;
    if (on)
        SetTimeZoomMode(false);
    setSelectionRectMode(on ? QCP::srmCustom : QCP::srmNone);
}

void KPlotAdapter::SetTimeZoomMode(bool on)
{
    if (on && m_zoomBox)
        SetZoomBoxMode(false);
    // States of the time zoom: 0 off, 1 waiting for the first click, 2 start set and the end
    // following the pointer.
    m_timeZoom = on ? 1 : 0;
    for (QCPItemStraightLine *l : m_spanLines)
        removeItem(l);
    m_spanLines.clear();
    if (m_spanItem)
        m_spanItem->setVisible(false);
    replotCursorLayer();
}

// Only the height of the point counts, not its x. The fraction rises from 0 at the bottom: in a
// band from 100 to 299, y 199 gives (299 - 199) / 200 = 0.5. Outside all bands the result is -1
// and the fraction is left untouched.
int KPlotAdapter::BandAt(const QPoint &p, double *fraction) const
{
    for (size_t i = 0; i < m_rects.size(); ++i) {
        const QRect r = m_rects[i]->rect();
        if (p.y() >= r.top() && p.y() <= r.bottom()) {
            if (fraction)
                *fraction = r.height() > 0 ? double(r.bottom() - p.y()) / r.height() : 0;
            return int(i);
        }
    }
    return -1;
}

void KPlotAdapter::SetRightRoom(int pixels)
{
    // Kept in a member so that SetBands gives it to new bands too.
    m_rightRoom = std::max(5, pixels);
    for (QCPAxisRect *r : m_rects)
        r->setMinimumMargins(QMargins(5, 5, m_rightRoom, 5));
}

void KPlotAdapter::onBoxAccepted(const QRect &rect, QMouseEvent *)
{
    const QRect r = rect.normalized();
    QCPAxis *x = TimeAxis();
    const double x1 = x->pixelToCoord(r.left()), x2 = x->pixelToCoord(r.right());
    double top = 1, bottom = 0;
    // The band under the box's centre counts. Its edges become fractions of that band: for a band
    // from 100 to 299, a box from 139 to 239 gives top 0.8 and bottom 0.3. A box reaching past the
    // band gives values outside 0 to 1; without a band they stay 1 and 0.
    const int band = BandAt(r.center());
    if (band >= 0) {
        const QRect br = m_rects[size_t(band)]->rect();
        if (br.height() > 0) {
            top = double(br.bottom() - r.top()) / br.height();
            bottom = double(br.bottom() - r.bottom()) / br.height();
        }
    }
    if (onZoom)
        onZoom(x1, x2, band, top, bottom, false);
}

void KPlotAdapter::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        if (onCursorKey)
            onCursorKey(event->key() == Qt::Key_Left ? -1 : 1);
        event->accept();
        return;
    }
    QCustomPlot::keyPressEvent(event);
}

// The order of the tests matters: time zoom clicks come before grabbing the cursor, and only what
// neither takes reaches QCustomPlot, which starts the zoom box.
void KPlotAdapter::mousePressEvent(QMouseEvent *event)
{
    setFocus();
    const QPoint p = event->position().toPoint();
    QCPAxis *x = TimeAxis();
    if (m_timeZoom == 1 && event->button() == Qt::LeftButton) {
        m_spanStart = x->pixelToCoord(p.x());
        m_timeZoom = 2;
        // Each band gets a pair of lines: the even index stays at the start and the odd one
        // follows the pointer, as mouseMoveEvent expects.
        for (QCPAxisRect *r : m_rects)
            for (int i = 0; i < 2; ++i) {
                auto *l = new QCPItemStraightLine(this);
                l->setLayer(m_cursorLayer);
                l->setClipAxisRect(r);
                for (QCPItemPosition *ip : {l->point1, l->point2}) {
                    ip->setAxes(r->axis(QCPAxis::atBottom, 0), nullptr);
                    ip->setTypeY(QCPItemPosition::ptAxisRectRatio);
                    ip->setAxisRect(r);
                }
                l->point1->setCoords(m_spanStart, 0);
                l->point2->setCoords(m_spanStart, 1);
                l->setPen(QPen(Qt::blue, 2));
                m_spanLines.push_back(l);
            }
        m_spanItem->setText(zen::graphs::spanText(0));
        m_spanItem->setVisible(true);
        replotCursorLayer();
        return;
    }
    if (m_timeZoom == 2 && event->button() == Qt::LeftButton) {
        const double end = x->pixelToCoord(p.x());
        const double start = m_spanStart;
        // The mode ends and its lines go before the callback, which may rebuild the plot. The
        // second click may lie left of the first, so start can be greater than end.
        SetTimeZoomMode(false);
        if (onZoom)
            onZoom(start, end, -1, 1, 0, true);
        return;
    }
    // The distance is measured in pixels, so the cursor is equally easy to grab at any time range.
    if (!m_zoomBox && event->button() == Qt::LeftButton && m_cursorShown &&
        std::abs(x->coordToPixel(m_cursorX) - p.x()) <= kNearPixels) {
        m_dragging = true;
        return;
    }
    QCustomPlot::mousePressEvent(event);
}

void KPlotAdapter::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    QCPAxis *x = TimeAxis();
    // QCustomPlot turns mouse tracking on, so moves arrive between the two clicks with no button
    // held.
    if (m_timeZoom == 2) {
        const double end = x->pixelToCoord(p.x());
        for (size_t i = 1; i < m_spanLines.size(); i += 2) {
            m_spanLines[i]->point1->setCoords(end, 0);
            m_spanLines[i]->point2->setCoords(end, 1);
        }
        m_spanItem->setText(zen::graphs::spanText(std::abs(end - m_spanStart)));
        replotCursorLayer();
        return;
    }
    // The line is not moved here; it follows only when the receiver calls SetCursor.
    if (m_dragging) {
        if (onCursorDragged)
            onCursorDragged(x->pixelToCoord(p.x()));
        return;
    }
    QCustomPlot::mouseMoveEvent(event);
}

void KPlotAdapter::mouseReleaseEvent(QMouseEvent *event)
{
    // The press that began the drag was not passed to QCustomPlot, so its release is not either.
    if (m_dragging) {
        m_dragging = false;
        return;
    }
    QCustomPlot::mouseReleaseEvent(event);
}

// Red is in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromColorRef(quint32 colorRef)
{
    return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

// The style is the index into the table, so the order must stay; a value outside 0 to 10 draws no
// marker.
QCPScatterStyle::ScatterShape MarkerShape(int style)
{
    static const QCPScatterStyle::ScatterShape kShapes[] = {QCPScatterStyle::ssSquare,
                                                            QCPScatterStyle::ssCircle,
                                                            QCPScatterStyle::ssDiamond,
                                                            QCPScatterStyle::ssTriangle,
                                                            QCPScatterStyle::ssTriangleInverted,
                                                            QCPScatterStyle::ssCross,
                                                            QCPScatterStyle::ssPlus,
                                                            QCPScatterStyle::ssStar,
                                                            QCPScatterStyle::ssPeace,
                                                            QCPScatterStyle::ssDisc,
                                                            QCPScatterStyle::ssCrossSquare};
    return style >= 0 && style <= 10 ? kShapes[style] : QCPScatterStyle::ssNone;
}

// A size of 800 by 600 gives an image of 2400 by 1800, which is then stretched to the target, so w
// and h should have the target's proportions. The painter's render hints are restored afterwards.
void zen::graphs::drawPlotScaled(QCustomPlot *plot, QPainter &painter, const QRect &target, int w, int h)
{
    // Drawn at screen resolution into an image three times the size: fonts
    // given in points would otherwise be sized for the printer's resolution
    // and then scaled up once more.
    const QPixmap image = plot->toPixmap(w, h, 3.0);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, image);
    painter.restore();
}

#include "moc_KPlotAdapter.cpp"
