#pragma once
// The graph window of one site: the graph toolbar, the history view above and
// the event lanes below in a splitter (the history view alone while no lanes
// are shown), the graph commands and the wait box while days are loaded. The
// views belong to the site's graph manager and outlive the window.

#include "shell/KShellInterfaces.h"
#include "shell/KWSWorksheet.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class KGraphCVFrame;
class KGraphManager;
class KGraphViewEvents;
class KGraphViewHistory;
class KSplitterWnd;
class KViewHolder;
class KWaitFDDlg;
class QAction;
class QScrollArea;
class QToolBar;

class KGraphFrame : public KWSWorksheet {
    Q_OBJECT
public:
    explicit KGraphFrame(int menuId = 102, QWidget *parent = nullptr);
    ~KGraphFrame() override;

    // Binds the window to the manager's site, puts the manager's views in (made
    // when the manager has none yet), sets the time range and fills the main
    // window's client area. False on failure: the caller destroys the window.
    bool AttachGraphManager(KGraphManager *manager);
    KGraphManager *GetGraphManager() const;

    // The event lane view, owned by the manager; null takes it out. The frame
    // shows the splitter while a lane view is set and lanes are shown.
    void SetEventView(QWidget *view);
    QWidget *GetEventView() const { return m_eventView.data(); }
    // Called when the shown event groups change: with none the history view
    // fills the window alone. Without an argument the manager's shown groups are counted.
    void UpdateLaneLayout(bool lanesShown);
    void UpdateLaneLayout();
    bool AreLanesShown() const { return m_bLanesShown; }
    // Sizes the splitter's lower row to the lanes: half the height at most
    // until the user drags the bar, never taller than the lanes want nor
    // lower than 50 pixels; a row as tall as its lanes follows them when they grow.
    void FitLowerRow();
    // Prints (or previews) the graph: the history plot, then the lanes on a
    // second page while lanes are shown.
    void PrintGraph(bool preview);

    // The wait box and a plot update batch around the loading of days.
    void BeginLoading();
    void EndLoading();
    KWaitFDDlg *WaitBox() const { return m_waitBox; }

    // Moves the value cursor of both views (through the manager, whose
    // cursorMoved signal the lanes follow).
    void SetValueCursor(double x);

    QToolBar *ToolBar() const { return m_toolBar; }
    QAction *ToolAction(int id) const { return m_toolActions.value(id); }
    KSplitterWnd *Splitter() const { return m_splitter; }
    KViewHolder *ViewHolder() const { return m_holder; }
    QScrollArea *ViewScroll() const { return m_scroll; }
    KViewHolder *UpperPane() const { return m_upper; }
    KViewHolder *LowerPane() const { return m_lower; }
    // Enables and checks the toolbar buttons after the command table.
    void UpdateToolBar();

    // The manager's current-values window; `make` creates it (restoring its
    // stored placement and shown state, or placed beside `anchor`) when there is none.
    static KGraphCVFrame *CVWindow(KGraphManager *manager, bool make, QWidget *anchor = nullptr);

    bool UpdateCommand(int id, KCmdState &state) override;
    bool OnCommand(int id) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KGraphViewHistory *historyView() const;
    KGraphViewEvents *laneView() const;
    KCommandTarget *eventTarget() const;
    void placeHistoryView();
    void detachViews();
    void closeFrame();
    void runToolCommand(int id);
    bool runCommand(int id);

    QPointer<KGraphManager> m_manager;
    QPointer<QWidget> m_eventView;
    QToolBar *m_toolBar = nullptr;
    KSplitterWnd *m_splitter = nullptr;
    KViewHolder *m_holder = nullptr;
    QScrollArea *m_scroll = nullptr;
    KViewHolder *m_upper = nullptr;
    KViewHolder *m_lower = nullptr;
    KWaitFDDlg *m_waitBox = nullptr;
    bool m_bWaitCursor = false;
    bool m_bLanesShown = false;
    bool m_bFitMode = false; // the lower row has been sized to the lanes
    int m_nLowerWanted = 0;
    bool m_bBarDragged = false;
    QHash<int, QAction *> m_toolActions;
    QList<QMetaObject::Connection> m_links;
};

// The shell's handle on a site's graph manager: the key of its window and
// what the delayed rebuild calls. One per manager, a child of it.
class KGraphFrameLink : public QObject, public KRebuildableGraph {
    Q_OBJECT
public:
    static KGraphFrameLink *For(KGraphManager *manager);
    KGraphManager *Manager() const;
    void DestroyWindows() override;
    void ShowGraph() override;

private:
    explicit KGraphFrameLink(KGraphManager *manager);
};

// Opens (or activates) the graph window of a manager through the application.
// True when the window is there, or when no application runs (tools, tests).
bool OpenGraphFrame(KGraphManager *manager);

// Makes the graph windows; other kinds go to the next factory, if any.
class KGraphFrameFactory : public KChildFrameFactory {
public:
    explicit KGraphFrameFactory(KChildFrameFactory *next = nullptr) : m_next(next) {}
    KWSWorksheet *NewConsoleFrame() override { return m_next ? m_next->NewConsoleFrame() : nullptr; }
    KWSWorksheet *NewPropertiesFrame(bool forSite) override
    {
        return m_next ? m_next->NewPropertiesFrame(forSite) : nullptr;
    }
    KWSWorksheet *NewGraphFrame(int menuId) override;
    bool AttachGraphManager(KWSWorksheet *frame, KRebuildableGraph *manager) override;

private:
    KChildFrameFactory *m_next;
};
