#pragma once
// The event lanes under a site's history plot: one lane per event line of
// each shown event group, the groups between black lines, bars for alarms
// and outputs that were on, single markers for the catch-all group's events,
// red lines at every "System Reset". Time range, value cursor and zooms go
// through the graph manager, so both panes show the same times, and the data
// area is kept under the history plot's. The plot is only as tall as the
// pane: a scroll bar moves the lane range, so a network manager's hundreds
// of lanes never make one plot thousands of pixels tall.

#include "shell/KShellInterfaces.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class KEventGroup;
class KEventLineComponent;
class KGraphManager;
class KGraphViewHistory;
class KLaneTicker;
class KPlotAdapter;
class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemStraightLine;
class QCPLayoutElement;
class QCPPainter;
class QPrinter;
class QScrollBar;

class KGraphViewEvents : public QWidget, public KCommandTarget {
    Q_OBJECT
public:
    static constexpr int kLanePixels = 10;

    explicit KGraphViewEvents(KGraphManager *manager, QWidget *parent = nullptr);
    ~KGraphViewEvents() override;

    // The groups whose lanes are drawn, in the manager's order; read anew at
    // every layout, so the view never holds on to a group. The manager's list
    // unless another source is given.
    using GroupSource = std::function<std::vector<KEventGroup *>()>;
    void SetGroupSource(GroupSource source);
    std::vector<KEventGroup *> Groups() const;
    int CountShownGroups() const;

    // Numbers the lanes of the shown groups (in display order) and draws what
    // changed: components with new events, or all of them after a new time range.
    void LayoutLanes();
    // Drops every channel and separator (the groups are about to go).
    void ClearPlot();
    // Takes the manager's time range and the history view's interval, then lays out.
    void Refresh();
    void SetValueCursor(double x);
    void SetZoomBoxMode(bool on);
    void SetTimeZoomMode(bool on);

    // Height the lanes want: 10 pixels a lane position plus the axes.
    int GetLanesHeight() const;
    int GetLaneSpan() const { return m_nSpan; }
    const std::vector<double> &SeparatorPositions() const { return m_separatorY; }
    // Label of a lane position: "Not Shown" at -1, the line's label at a lane, else empty.
    QString LaneLabel(double value) const;

    // Vertical scrolling in pixels (10 a lane).
    QScrollBar *VerticalScrollBar() const { return m_scroll; }
    void ScrollTo(int pixels);
    int ScrollPosition() const;
    // The lane positions in view, top and bottom.
    double TopLane() const;
    double BottomLane() const;

    // The "Event Groups" command: a list of the groups to tick shown or hidden.
    void OnEventGroups();
    // Shows the ticked groups in the given order, hides the rest, stores the
    // positions in the site's EventConfig table and lays the lanes out again.
    void ApplyGroupChoice(const std::vector<KEventGroup *> &order, const std::vector<bool> &shown);
    // Groups in lane order: the shown ones by position, then the hidden ones.
    std::vector<KEventGroup *> GroupsInLaneOrder() const;

    // Page 2 of a printout: every lane over the page, without the cursor.
    void RenderPage(QCPPainter &painter, const QRect &target);
    // The printout of a graph: the history plot, then the lanes when a group is shown.
    static int PageCount(const KGraphViewEvents *events);
    static void PaintPages(QPrinter *printer, KGraphViewHistory *history, KGraphViewEvents *events);
    void Print();
    void PrintPreview();

    // The "Event Groups" command, answered for the window the view is in.
    bool UpdateCommand(int id, KCmdState &state) override;
    bool OnCommand(int id) override;

    KPlotAdapter *GetPlot() const { return m_plot; }
    QCPAxis *LaneAxis() const { return m_laneAxis; }
    // The channel drawing a component; null before its first drawing.
    QCPGraph *ComponentGraph(const KEventLineComponent *component) const;
    // Lines the data area up with the history plot's (left and right edges).
    void AlignWithHistory();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The height the lanes want changed (lanes shown, hidden, or a new date axis).
    void lanesHeightChanged(int height);

private:
    struct Channel {
        QCPGraph *graph = nullptr;
        const void *owner = nullptr; // compared only, never followed
        double drawnLow = 0, drawnHigh = -1;
        int lane = -1;
    };
    struct Separator {
        QCPItemStraightLine *line = nullptr;
        const void *owner = nullptr;
    };

    void layoutGroup(KEventGroup *group, int base, std::vector<char> &seenChannels, std::vector<char> &seenSeparators);
    int channelFor(KEventLineComponent *component);
    void drawComponent(KEventLineComponent *component, Channel &channel, bool instant);
    void moveComponent(Channel &channel, int lane);
    void placeSeparator(QCPItemStraightLine *line, double y);
    void updateTimeLines();
    void updateViewport();
    void connectHistory();
    void noteLanesHeight();
    void applyScrollBar();

    KGraphManager *m_manager;
    GroupSource m_source;
    KPlotAdapter *m_plot;
    QScrollBar *m_scroll;
    QCPAxisRect *m_rect;
    QCPAxis *m_laneAxis;
    QSharedPointer<KLaneTicker> m_ticker;
    std::vector<Channel> m_channels;
    std::vector<Separator> m_separators;
    QCPItemStraightLine *m_baseLine = nullptr;
    QCPLayoutElement *m_title = nullptr; // taken out of the layout, ours to delete
    std::vector<double> m_separatorY;
    std::vector<QString> m_laneLabels; // by lane position
    int m_nSpan = 0;
    double m_xLow = 0, m_xHigh = 1;
    int m_nIncrementMode = -1;
    int m_nReportedHeight = -1;
    bool m_bScrollWanted = false;
    bool m_bScrollQueued = false;
    bool m_bPrinting = false;
    bool m_bInViewport = false;
    QPointer<KGraphViewHistory> m_history;
};
