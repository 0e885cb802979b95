#pragma once
// The history pane of a site's graph: the traces of the loaded samples in
// stacked bands with their y axes, the time axis, the value cursor, the
// "System Reset" time lines, the legend, and printing. The plot is handed
// only the samples of the shown time range.

#include <QPointer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <thread>

class KGraphManager;
class KPlotAdapter;
class QCPGraph;
class QCPGraphData;
class QCPPainter;
class QPainter;
class QPrinter;

class KGraphViewHistory : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 275;
    static constexpr int kMinHeight = 225;
    // Above this many points in view, lines are drawn without smoothing.
    static constexpr qsizetype kDensePoints = 200000;

    explicit KGraphViewHistory(KGraphManager *manager, QWidget *parent = nullptr);
    ~KGraphViewHistory() override;

    // Redraws bands, axes and traces for the manager's zoom level.
    void Rebuild();
    void ClearPlot();
    void MoveCursor(double x);
    void BeginPlotUpdate();
    void EndPlotUpdate();
    void SetXIncrementMode(int mode);
    int GetXIncrementMode() const { return m_nIncrementMode; }
    void ShowLegend(bool shown);
    void SetZoomBoxMode(bool on);
    bool GetZoomBoxMode() const;
    void SetTimeZoomMode(bool on);
    int TimeZoomState() const;

    // How a redraw starts its worker threads: `count` workers in all (0: one
    // a core, at most eight), each extra one started by `start`, which may
    // throw as the system does when it is out of threads. Null restores the default.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    static void SetWorkerThreads(unsigned count, ThreadStarter start);

    // The line graph of a trace (null when not drawn), and the one with its markers.
    QCPGraph *TraceGraph(int trace) const;
    KPlotAdapter *GetPlot() const { return m_plot; }
    std::vector<double> TimeLines() const { return m_timeLines; }

    // Printing: the page count (1: the history plot), a page drawn into a
    // painter's rectangle, the print dialog and the preview.
    int PageCount() const { return 1; }
    void RenderPage(QCPPainter &painter, const QRect &target, bool forPrinter);
    void Print();
    void PrintPreview();
    static QPrinter &SharedPrinter();
    void PaintPages(QPrinter *printer);

private:
    void fillTraces(double xmin, double xmax);
    void applyStyles(bool forPrinter);

    KGraphManager *m_manager;
    KPlotAdapter *m_plot;
    std::vector<QCPGraph *> m_graphs;  // per trace
    std::vector<QCPGraph *> m_markers; // per trace, shown as its line setting says
    std::vector<double> m_timeLines;
    std::vector<QVector<QCPGraphData>> m_buffers; // per trace, shared with the plot
    int m_nIncrementMode = 0;
    bool m_bIncrementSet = false;
    bool m_bLegend = true;
};
