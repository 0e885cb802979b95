#pragma once
// The plot of a graph view on QCustomPlot, with what it lacks added: stacked
// bands of y axes (one axis rect per band, sharing the time range), fixed
// y-axis widths, a time axis with fixed steps from midnight and our labels, a
// value cursor and red time lines on a buffered layer, the zoom box, the time
// zoom with its live span text, and the arrow keys.

#include "graphs/KColorRef.h"
#include "graphs/KGraphAxisText.h"

#include "graphs/KQCustomPlot.h"

#include <algorithm>
#include <functional>
#include <vector>

// A stored marker style (0 to 10) as a plot shape; other values draw none.
QCPScatterStyle::ScatterShape MarkerShape(int style);

// A y axis of a fixed width, so that stacked axes line up and two plots align.
class KFixedWidthAxis : public QCPAxis {
public:
    KFixedWidthAxis(QCPAxisRect *rect, AxisType type, int width) : QCPAxis(rect, type), m_width(width) {}
    // Wider than the column when its tick labels and title need more room
    // (a large desktop font): the title is never cut at the window's edge.
    int calculateMargin() override { return visible() ? std::max(m_width, QCPAxis::calculateMargin()) : 0; }

private:
    int m_width;
};

// Ticks on multiples of a fixed step from OLE midnight, labelled as the graph wants.
class KTimeTicker : public QCPAxisTicker {
public:
    zen::graphs::XIncrement m_increment;
    bool m_yearDiffers = false;
    bool m_dateRow = false;

protected:
    double getTickStep(const QCPRange &range) override;
    int getSubTickCount(double tickStep) override;
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override;
};

class KPlotAdapter : public QCustomPlot {
    Q_OBJECT
public:
    static constexpr int kAxisWidth = 62;
    static constexpr int kNearPixels = 5;

    explicit KPlotAdapter(QWidget *parent = nullptr);
    ~KPlotAdapter() override;

    // Update batches: replots asked for inside a batch happen once at its end.
    void BeginPlotUpdate() { ++m_batch; }
    void EndPlotUpdate();
    void Refresh();

    // Rebuilds the bands (top to bottom); all graphs and y axes go.
    void SetBands(int count);
    int BandCount() const { return int(m_rects.size()); }
    QCPAxisRect *Band(int i) const { return m_rects[size_t(i)]; }
    QCPAxis *TimeAxis() const;
    QCPAxis *AddYAxis(int band, int side, bool visible);
    // "<site>: <range>": a site name too long for the width is cut short, so
    // that the range stays in view.
    void SetTitle(const QString &site, const QString &range);
    QString TitleText() const;
    // The legend, right of the bands in room of its own (none while hidden).
    void SetLegendShown(bool shown);
    bool LegendShown() const;
    void SetXRange(double xmin, double xmax, const zen::graphs::XIncrement &inc);

    // Value cursor and time lines (buffered layer: moving them repaints only it).
    void SetCursor(double x, bool shown);
    double CursorX() const { return m_cursorX; }
    void SetTimeLines(const std::vector<double> &xs);
    int TimeLineCount() const { return int(m_timeLines.size()); }

    void SetZoomBoxMode(bool on);
    bool GetZoomBoxMode() const { return m_zoomBox; }
    void SetTimeZoomMode(bool on);
    int TimeZoomState() const { return m_timeZoom; }
    QString SpanText() const { return m_spanItem ? m_spanItem->text() : QString(); }

    // Which band a pixel lies in, and where in its height (0 bottom .. 1 top); -1 outside.
    int BandAt(const QPoint &p, double *fraction = nullptr) const;
    // Room right of every band's data area, at least 5 pixels (the event lanes' scroll bar below).
    void SetRightRoom(int pixels);

    std::function<void(double x)> onCursorDragged;
    std::function<void(int step)> onCursorKey; // -1 left, +1 right
    // Time range in days and a value range in one band (fractions); carry = time only.
    std::function<void(double x1, double x2, int band, double yTop, double yBottom, bool carry)> onZoom;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void replotCursorLayer();
    void fitLegend();
    void fitTitle();
    void onBoxAccepted(const QRect &rect, QMouseEvent *event);

    int m_batch = 0;
    int m_rightRoom = 5;
    bool m_pending = false;
    QCPTextElement *m_title = nullptr;
    QString m_titleSite, m_titleRange;
    QCPLayoutGrid *m_body = nullptr;         // the bands, then the legend's column
    QCPLayoutGrid *m_bandGrid = nullptr;     // one axis rect per band, top to bottom
    QCPLayoutGrid *m_legendColumn = nullptr; // the legend over a filler
    std::vector<QCPAxisRect *> m_rects;
    QCPMarginGroup *m_margins = nullptr;
    QSharedPointer<KTimeTicker> m_ticker;
    QSharedPointer<KTimeTicker> m_dateTicker;
    QCPAxis *m_dateAxis = nullptr;
    QCPLayer *m_cursorLayer = nullptr;
    std::vector<QCPItemStraightLine *> m_cursorLines;
    std::vector<QCPItemStraightLine *> m_timeLines;
    QCPItemText *m_spanItem = nullptr;
    double m_cursorX = 0;
    bool m_cursorShown = true;
    bool m_dragging = false;
    bool m_zoomBox = false;
    int m_timeZoom = 0; // 0 off, 1 waiting for the first click, 2 picking the span
    double m_spanStart = 0;
    std::vector<QCPItemStraightLine *> m_spanLines;
};

namespace zen::graphs {
// Draws the plot, laid out at w x h pixels as on the screen, over the target
// rectangle of a page.
void drawPlotScaled(QCustomPlot *plot, QPainter &painter, const QRect &target, int w, int h);
} // namespace zen::graphs
