/*
 * Turns the manager's loaded samples, axis layout and zoom range into a plot of stacked bands, and
 * prints that same plot. A redraw runs in a fixed order: bands and axes, then a line graph and a
 * marker graph per trace, then the points, then pens and colours, then the time axis, reset lines
 * and cursor. The graph, marker and buffer lists share one index, the trace's place in the
 * manager's list. Points are computed on several threads, but the plot itself is touched from the
 * calling thread. Dragging, cursor keys and zoom boxes are passed to the manager instead of being
 * applied here.
 */
#include "graphs/KGraphViewHistory.h"

#include "common/KEventGuard.h"
#include "graphs/KGraphManager.h"
#include "graphs/KPlotAdapter.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/ui/MessageBox.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

namespace {
// Shared by every view in the process and read without a lock at each fill, so they must not
// change while a fill is running.
unsigned s_workerCount = 0;
KGraphViewHistory::ThreadStarter s_startWorker;
} // namespace

void KGraphViewHistory::SetWorkerThreads(unsigned count, ThreadStarter start)
{
    s_workerCount = count;
    s_startWorker = std::move(start);
}

KGraphViewHistory::KGraphViewHistory(KGraphManager *manager, QWidget *parent)
    : QWidget(parent), m_manager(manager), m_plot(new KPlotAdapter(this))
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_plot);
    setMinimumSize(kMinWidth, kMinHeight);
    setWindowTitle(manager->GetSiteName());
    m_plot->onCursorDragged = [this](double x) { m_manager->SetValueCursor(x); };
    m_plot->onCursorKey = [this](int step) {
        if (step < 0)
            m_manager->StepCursorBack();
        else
            m_manager->StepCursorForward();
    };
    m_plot->onZoom = [this](double x1, double x2, int band, double top, double bottom, bool carry) {
        m_manager->ZoomToBox(x1, x2, band, top, bottom, carry);
    };
}

KGraphViewHistory::~KGraphViewHistory() = default;

void KGraphViewHistory::BeginPlotUpdate()
{
    m_plot->BeginPlotUpdate();
}

void KGraphViewHistory::EndPlotUpdate()
{
    m_plot->EndPlotUpdate();
}

void KGraphViewHistory::ClearPlot()
{
    // The graph pointers are forgotten before the bands are reset, so TraceGraph answers null
    // until the next Rebuild.
    m_graphs.clear();
    m_markers.clear();
    m_timeLines.clear();
    m_plot->SetBands(1);
    m_plot->Refresh();
}

void KGraphViewHistory::SetXIncrementMode(int mode)
{
    mode = qBound(0, mode, 12);
    // The flag makes the first call count as a change even for mode 0, which equals the initial
    // value.
    const bool changed = mode != m_nIncrementMode || !m_bIncrementSet;
    m_nIncrementMode = mode;
    m_bIncrementSet = true;
    // Without a zoom level there is nothing to redraw; the stored mode is picked up by the next
    // Rebuild.
    if (changed && m_manager->GetZoomIndex() >= 0)
        Rebuild();
}

void KGraphViewHistory::ShowLegend(bool shown)
{
    m_bLegend = shown;
    m_plot->SetLegendShown(shown);
}

void KGraphViewHistory::SetZoomBoxMode(bool on)
{
    m_plot->SetZoomBoxMode(on);
}

bool KGraphViewHistory::GetZoomBoxMode() const
{
    return m_plot->GetZoomBoxMode();
}

void KGraphViewHistory::SetTimeZoomMode(bool on)
{
    m_plot->SetTimeZoomMode(on);
}

int KGraphViewHistory::TimeZoomState() const
{
    return m_plot->TimeZoomState();
}

QCPGraph *KGraphViewHistory::TraceGraph(int trace) const
{
    return trace >= 0 && size_t(trace) < m_graphs.size() ? m_graphs[size_t(trace)] : nullptr;
}

void KGraphViewHistory::MoveCursor(double x)
{
    m_plot->SetCursor(x, true);
}

void KGraphViewHistory::Rebuild()
{
    // A negative index means there is no zoom level, so the zoom record must not be asked for.
    if (m_manager->GetZoomIndex() < 0)
        return;
    const KZoomRecord &zr = m_manager->GetZoomRecord();
    const KAxisLayout layout = m_manager->LayoutYAxes();
    const auto &traces = m_manager->Traces();
    const auto &axes = m_manager->YAxes();
    m_plot->BeginPlotUpdate();
    m_plot->SetBands(int(layout.bands.size()));
    // Turns a group number into its place in the stack: with bands {2, 5}, group 5 gives 1. A
    // group not in the list falls to band 0.
    auto bandOf = [&](int group) {
        for (size_t i = 0; i < layout.bands.size(); ++i)
            if (layout.bands[i] == group)
                return int(i);
        return 0;
    };
    // The left column is never empty: a blank spacer keeps the data area where the axes put it.
    for (int b = 0; b < m_plot->BandCount(); ++b) {
        bool left = false;
        for (size_t t = 0; t < layout.axes.size(); ++t)
            left = left || (layout.axes[t].visible && layout.axes[t].side == 1 && bandOf(layout.axes[t].group) == b);
        if (!left) {
            QCPAxis *spacer = m_plot->AddYAxis(b, 1, true);
            spacer->setBasePen(QPen(Qt::white));
            spacer->setTickPen(QPen(Qt::white));
            spacer->setSubTickPen(QPen(Qt::white));
            spacer->setTickLabels(false);
        }
    }
    m_graphs.assign(traces.size(), nullptr);
    m_markers.assign(traces.size(), nullptr);
    // Axes go out from the data area in place order on each side.
    std::vector<size_t> order(traces.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort is stable, so traces with equal places keep their list order: places {1, 0, 1} give
    // the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return layout.axes[a].place < layout.axes[b].place; });
    for (size_t t : order) {
        const KAxisPlacement &p = layout.axes[t];
        KHistoryTrace &trace = *traces[t];
        const int band = p.visible ? bandOf(p.group) : 0;
        // A graph needs a value axis even when none is to be seen, so a hidden trace or one with
        // side 0 still gets an axis, created invisible.
        QCPAxis *y = m_plot->AddYAxis(band, p.side == 0 ? 1 : p.side, p.visible && p.side != 0);
        QString name = trace.GetName();
        // Only the axis label loses the suffix: "Flow avg" is labelled "Flow", while the graph
        // keeps the full name for the legend.
        if (name.endsWith(QLatin1String(" avg")))
            name.chop(4);
        y->setLabel(QStringLiteral("%1 (%2)").arg(name, trace.GetUnits()));
        y->setNumberFormat(QStringLiteral("f"));
        y->setNumberPrecision(trace.CurrentDisplayType().getDecimals());
        const KGraphYAxis &ya = *axes[t];
        // An empty or reversed range is opened to one unit, so limits of 5 and 5 become 5 to 6.
        y->setRange(ya.m_dMin, ya.m_dMax > ya.m_dMin ? ya.m_dMax : ya.m_dMin + 1);
        QCPAxis *x = m_plot->Band(band)->axis(QCPAxis::atBottom, 0);
        QCPGraph *g = m_plot->addGraph(x, y);
        g->setName(trace.GetName());
        g->setVisible(p.visible);
        g->setAdaptiveSampling(true);
        m_graphs[t] = g;
        // Every trace has its marker graph: the printer line may draw markers that the screen line does not.
        QCPGraph *m = m_plot->addGraph(x, y);
        m->setLineStyle(QCPGraph::lsNone);
        m->setVisible(p.visible);
        // The plot puts new graphs in its legend by itself; without this a trace would be listed
        // twice.
        m->removeFromLegend();
        m_markers[t] = m;
        if (!p.visible)
            g->removeFromLegend();
    }
    // Needs the graph lists filled above, and leaves the buffers that the density count below
    // reads.
    fillTraces(zr.xmin, zr.xmax);
    // Smoothing dense lines costs far more than it shows: dense views draw them plain.
    qsizetype shown = 0;
    for (const auto &b : m_buffers)
        shown += b.size();
    m_plot->setNotAntialiasedElements(shown > kDensePoints ? QCP::aePlottables : QCP::aeNone);
    applyStyles(false);
    const zen::graphs::XIncrement inc = zen::graphs::incrementFor(m_nIncrementMode, zr.xmax - zr.xmin);
    m_plot->SetXRange(zr.xmin, zr.xmax, inc);
    m_plot->SetTitle(m_manager->GetSiteName(), zen::graphs::graphRange(zr.xmin, zr.xmax));
    // Red lines at every "System Reset" of the loaded events.
    m_timeLines.clear();
    for (const auto &e : m_manager->Events())
        if (e->m_nKind == KEvent::kKindSys && e->m_nCode == 6) {
            // The time axis counts days, with the time of day as fraction: day 17167 at 12:00:00
            // gives 2.5. The cast to int lets earlier days come out negative.
            const double x =
                double(int(e->m_nDay) - 17165) + (e->m_nHour * 3600 + e->m_nMinute * 60 + e->m_nSecond) / 86400.0;
            if (x >= zr.xmin && x <= zr.xmax)
                m_timeLines.push_back(x);
        }
    m_plot->SetTimeLines(m_timeLines);
    m_plot->SetLegendShown(m_manager->GetLegendShown());
    m_plot->SetCursor(m_manager->GetValueCursor(), true);
    m_plot->Refresh();
    m_plot->EndPlotUpdate();
}

void KGraphViewHistory::fillTraces(double xmin, double xmax)
{
    const auto &segs = m_manager->Segments();
    const auto &traces = m_manager->Traces();
    // The buffers are kept from fill to fill: the plot shares them, and once
    // its graphs are gone their memory is reused instead of faulted in anew.
    for (QCPGraph *g : m_graphs)
        if (g)
            g->data()->clear();
    m_buffers.resize(traces.size());
    auto &data = m_buffers;
    // Segments overlapping the range, plus one on each side so lines run to the edges.
    int first = 0, last = int(segs.size()) - 1;
    // Both searches rely on segments in time order. They stop at the first segment ending at or
    // after xmin and the last one starting at or before xmax.
    while (first < int(segs.size()) && segs[size_t(first)].SampleTime(segs[size_t(first)].m_nCount - 1) < xmin)
        ++first;
    while (last >= 0 && segs[size_t(last)].SampleTime(0) > xmax)
        --last;
    // If segments 2 and 3 of 0 to 4 overlap, 1 to 4 are taken. If the range falls in the gap
    // between 1 and 2, the searches cross (first 2, last 1) and this step yields both neighbours.
    first = std::max(0, first - 1);
    last = std::min(int(segs.size()) - 1, last + 1);
    // Reached when there are no segments: first is 0 and last is -1.
    if (last < first) {
        for (size_t t = 0; t < traces.size(); ++t)
            if (m_graphs[t])
                m_graphs[t]->data()->clear();
        return;
    }
    // Column of each trace in each segment (-1 none), and which segments continue the one before.
    const size_t nsegs = size_t(last - first + 1), ntr = traces.size();
    // A flat table, one row of ntr entries per segment. With three traces, a segment whose columns
    // hold traces 2 and 0 gets the row 1, -1, 0.
    std::vector<int> column(nsegs * ntr, -1);
    std::vector<char> joined(nsegs, 0);
    for (size_t i = 0; i < nsegs; ++i) {
        const KHistorySegment &s = segs[size_t(first) + i];
        for (size_t c = 0; c < s.m_traces.size(); ++c)
            column[i * ntr + size_t(s.m_traces[c])] = int(c);
        joined[i] = m_manager->IsJoined(first + int(i)) ? 1 : 0;
    }
    // One trace's points: a NaN between runs that do not continue each other.
    auto build = [&](size_t t) {
        if (!m_graphs[t])
            return;
        auto &d = data[t];
        // Counts an upper bound, each segment's samples plus one gap point, so the loop can write
        // through a raw pointer without growing the buffer. Segments of 60 and 30 samples reserve
        // 92.
        qsizetype size = 0;
        for (size_t i = 0; i < nsegs; ++i)
            if (column[i * ntr + t] >= 0)
                size += segs[size_t(first) + i].m_nCount + 1;
        d.resize(size);
        QCPGraphData *out = d.data();
        const KDisplayTypeInfo &dt = traces[t]->CurrentDisplayType();
        // The display type's scaling, as valueToDouble computes it.
        const double divisor = dt.getDivisor();
        const bool scaled = dt.m_scaled;
        const double scale = dt.m_scale, offset = dt.m_offset;
        // Adding one to this start value gives the largest size_t, which matches no segment.
        // Starting at -1 would wrap to 0 and look like a predecessor of segment 0.
        size_t previous = size_t(-2);
        for (size_t i = 0; i < nsegs; ++i) {
            const int c = column[i * ntr + t];
            if (c < 0)
                continue;
            const KHistorySegment &s = segs[size_t(first) + i];
            const size_t nt = s.m_traces.size();
            // The line runs on only if the segment is joined and this trace was also in the one
            // directly before. Otherwise a gap point goes midway, between keys 10.0 and 10.5 at
            // 10.25, which keeps the keys ascending. No gap is written before the first point.
            if (out != d.data() && !(joined[i] && previous + 1 == i)) {
                *out = QCPGraphData(((out - 1)->key + s.SampleTime(0)) / 2, qQNaN());
                ++out;
            }
            // Samples are interleaved by time, one value per column: with three columns, column 1
            // reads entries 1, 4, 7 and so on.
            const qint16 *raw = s.m_samples.data() + c;
            const bool sameDay = s.EndMinute() <= 1440;
            for (int n = 0; n < s.m_nCount; ++n, raw += nt, ++out) {
                double v = qQNaN();
                // A raw -1 marks a missing sample; it stays NaN and breaks the line. Otherwise raw
                // 32767 with scale 100, offset 20 and divisor 10 gives 120 / 10 = 12.
                if (*raw != -1) {
                    double r = *raw;
                    if (scaled)
                        r = r * scale / 32767.0 + offset;
                    v = r / divisor;
                }
                // Within the day this is SampleTime's value without its day carry.
                out->key =
                    sameDay ? s.m_nDate + double(s.m_nStartMinute + n * s.m_nInterval) / 1440.0 : s.SampleTime(n);
                out->value = v;
            }
            previous = i;
        }
        // Cuts off the gap points that were reserved but not written.
        d.resize(out - d.data());
    };
    // Traces are independent: spread them over the cores, on the threads the
    // system gives. A worker that cannot be started leaves its share to the
    // others (the calling thread alone at worst), and every started worker is
    // joined before anything, a failure included, leaves this function.
    const unsigned workers = s_workerCount ? s_workerCount : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Each fetch hands out a different trace index, so no two threads write the same buffer.
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (size_t t; (t = next.fetch_add(1)) < ntr;)
                build(t);
        } catch (...) {
            // Moves the counter past the end so the others stop after their current trace. An
            // exception leaving a thread function would end the program, so the first one is kept
            // and rethrown after the joins.
            next = ntr;
            std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    // With the room reserved, push_back cannot fail on memory after a thread has started;
    // destroying a running, unjoined thread would end the program.
    pool.reserve(workers);
    // Counts from 1 because the calling thread is a worker too: three traces with eight workers
    // start two threads.
    for (unsigned w = 1; w < workers && w < ntr; ++w) {
        try {
            pool.push_back(s_startWorker ? s_startWorker(run) : std::thread(run));
        } catch (...) {
            break;
        }
    }
    run();
    for (auto &th : pool)
        if (th.joinable())
            th.join();
    // Read without the lock, since all workers have been joined by now.
    if (failure)
        std::rethrow_exception(failure);
    // Passing true tells the plot the points are already sorted by key, so it skips its own sort.
    for (size_t t = 0; t < traces.size(); ++t)
        if (m_graphs[t])
            m_graphs[t]->data()->set(data[t], true);
    // Markers: at most one per major step, on valid samples only.
    const zen::graphs::XIncrement inc = zen::graphs::incrementFor(m_nIncrementMode, xmax - xmin);
    for (size_t t = 0; t < traces.size(); ++t) {
        // A step of zero or less would keep the loop below from ever ending.
        if (!m_markers[t] || inc.step <= 0)
            continue;
        QVector<QCPGraphData> md;
        const auto &d = data[t];
        // Starts at the first multiple of the step inside the range: xmin 10.3 with step 0.25
        // starts at 10.5. The small tolerance keeps a last step that rounding pushed just past
        // xmax.
        for (double x = std::ceil(xmin / inc.step) * inc.step; x <= xmax + 1e-9; x += inc.step) {
            // Binary search over the ascending keys for the first point no more than half a minute
            // before the step; the test after it rejects points too far behind it, and gaps.
            auto it = std::lower_bound(d.begin(), d.end(), x - 0.5 / 1440.0,
                                       [](const QCPGraphData &p, double v) { return p.key < v; });
            if (it != d.end() && std::abs(it->key - x) < 0.5 / 1440.0 && !qIsNaN(it->value))
                md.append(*it);
        }
        m_markers[t]->data()->set(md, true);
    }
}

void KGraphViewHistory::applyStyles(bool forPrinter)
{
    const auto &traces = m_manager->Traces();
    for (size_t t = 0; t < traces.size(); ++t) {
        if (!m_graphs[t])
            continue;
        const KHistoryTraceLineConfig &l =
            forPrinter ? traces[t]->GetConfig().m_printerLine : traces[t]->GetConfig().m_screenLine;
        const QColor c = FromColorRef(l.m_crColor);
        m_graphs[t]->setPen(QPen(c, l.m_nLineWidth));
        QCPAxis *y = m_graphs[t]->valueAxis();
        y->setBasePen(QPen(c));
        y->setTickPen(QPen(c));
        y->setSubTickPen(QPen(c));
        y->setTickLabelColor(c);
        y->setLabelColor(c);
        if (QCPGraph *m = m_markers[t]) {
            m->setScatterStyle(QCPScatterStyle(MarkerShape(l.m_nMarkerStyle), QPen(c),
                                               l.m_nMarkerFill ? QBrush(c) : QBrush(Qt::NoBrush), l.m_nMarkerSize * 2));
            // Follows the line graph's visibility, so switching between screen and printer styles
            // never brings up the markers of a hidden trace.
            m->setVisible(m_graphs[t]->visible() && l.m_bMarkerShown);
        }
    }
}

void KGraphViewHistory::RenderPage(QCPPainter &painter, const QRect &target, bool forPrinter)
{
    // The plot is laid out at a screen-like size and scaled onto the page.
    const int w = std::max(kMinWidth, m_plot->width() > 0 ? m_plot->width() : 1000);
    // The height follows the page's proportions: 1000 wide on a 2800 by 2000 target gives 714.
    const int h = std::max(kMinHeight, int(double(w) * target.height() / std::max(1, target.width())));
    // The live plot itself is restyled and its cursor hidden for the page, so both have to be put
    // back after drawing.
    applyStyles(forPrinter);
    m_plot->SetCursor(m_plot->CursorX(), false);
    zen::graphs::drawPlotScaled(m_plot, painter, target, w, h);
    applyStyles(false);
    m_plot->SetCursor(m_plot->CursorX(), true);
}

QPrinter &KGraphViewHistory::SharedPrinter()
{
    // Created at the first call and kept, so settings chosen in one print dialog are still there
    // for the next print or preview.
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

void KGraphViewHistory::PaintPages(QPrinter *printer)
{
    QCPPainter painter(printer);
    painter.setMode(QCPPainter::pmVectorized);
    // Modes add up: this call leaves the vectorized mode set above switched on.
    painter.setMode(QCPPainter::pmNoCaching);
    const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
    // The painter's origin already lies at the corner of the printable area, so only the size of
    // that rectangle is used.
    RenderPage(painter, QRect(QPoint(0, 0), page.size()), true);
}

void KGraphViewHistory::Print()
{
    QPrinter &printer = SharedPrinter();
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dlg(&printer, this);
    dlg.setMinMax(1, PageCount());
    if (zen::MessageBoxService::instance().runDialog(dlg) == QDialog::Accepted)
        PaintPages(&printer);
}

void KGraphViewHistory::PrintPreview()
{
    QPrinter &printer = SharedPrinter();
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintPreviewDialog dlg(&printer, this);
    // The preview asks for its pages while the dialog is running, so the connection must be made
    // before runDialog.
    KEventGuard::Connect(&dlg, &QPrintPreviewDialog::paintRequested, this, &KGraphViewHistory::PaintPages,
                         QStringLiteral("Print preview"));
    zen::MessageBoxService::instance().runDialog(dlg);
}
