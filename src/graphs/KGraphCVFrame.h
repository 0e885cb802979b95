#pragma once
// The current-values window beside a site's graph: the values of the shown
// traces at the value cursor and the events of the hour after it.

#include "logdb/graphtypes/KEvent.h"

#include <QColor>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class KGraphManager;
class KRSConfigCV;
class QSplitter;

// A one-column list refilled in batches: items are reused in place and only
// changed properties are written, so refreshing an unchanged list does not flicker.
class KListBox : public QListWidget {
    Q_OBJECT
public:
    explicit KListBox(QWidget *parent = nullptr);

    void BeginBatch();
    void EndBatch();
    // Returns the item's index.
    int AddItem(const QString &text, bool bold, const QColor &colour);
    void RemoveItem(int index);
    // The widest text (bold items measured bold) plus 100 pixels.
    void AutoSizeColumn();
    void DeselectAll() { clearSelection(); }
    int GetColumnWidth() const { return m_nColumnWidth; }

private:
    bool m_bBatch = false;
    int m_nBatchCursor = 0;
    int m_nColumnWidth = 0;
};

class KGraphCVListBox : public KListBox {
    Q_OBJECT
public:
    using KListBox::KListBox;
    // One item per non-empty line; the first is bold.
    void AddTextLines(const QString &text);
};

class KGraphCVFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSaveDelayMs = 300;

    explicit KGraphCVFrame(KGraphManager *manager, QWidget *owner = nullptr);
    ~KGraphCVFrame() override;

    // Restores the stored placement and shows the window when the stored flag says so.
    // Without a placement of the user's the window goes beside its graph, sized to its content.
    bool Create();
    // The graph window it is placed beside (the main window when none).
    void SetAnchor(QWidget *graph) { m_anchor = graph; }
    KGraphCVListBox *GetTraceList() const { return m_traceList; }
    KGraphCVListBox *GetEventList() const { return m_eventList; }
    // The event list only while an event group is shown.
    void UpdateLaneLayout();
    // Refills both lists for the manager's value cursor.
    void UpdateCurrentValues();
    // The close box: flips and stores the shown flag.
    void ToggleIsShown();
    void SavePlacement();

    // A rectangle moved into the work area, clipped at the left and top when too large.
    static QRect FitToWorkArea(QRect rect, const QRect &work);
    // Where a window of `size` goes beside `graph` (global rectangles): right of
    // it when the work area has room there, else left of it, else inside its
    // top right corner; always wholly inside the work area. A place beside the
    // graph that would cover its `owner` window anywhere but the `workspace`
    // the graph sits in (the main window's menus, bars and site tree) is no place.
    static QRect PlaceBeside(const QRect &graph, const QSize &size, const QRect &work, const QRect &owner = QRect(),
                             const QRect &workspace = QRect());
    // Puts the top-level `window`, its inside `size` large, beside the shown
    // `graph` widget on the graph's screen. Before the window has been shown
    // its frame is guessed: the window system places it by its inside then.
    static void ShowBesideGraph(QWidget *window, QWidget *graph, const QSize &size);
    // A stored rectangle that some screen shows a part of.
    static bool OnSomeScreen(const QRect &rect);
    // The size that shows every line of both lists without scrolling.
    QSize ContentSize() const;

signals:
    // The window was shown or hidden (the Current Values check marks follow).
    void shownChanged(bool shown);

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KRSConfigCV *configRS();
    QRect workArea() const;
    // The window's rectangle with its frame; the frame is guessed until the window has been shown.
    QRect withFrame(const QRect &client) const;
    static QMargins frameOf(const QWidget *window);
    void placeBesideGraph();
    void fitToContent();
    // With both lists shown the trace list keeps the rows of its lines.
    void giveTracesTheirRows();
    bool lanesShown() const;
    void logError(const QString &operation, const QString &message);

    QPointer<KGraphManager> m_manager;
    QSplitter *m_splitter = nullptr;
    KGraphCVListBox *m_traceList = nullptr;
    KGraphCVListBox *m_eventList = nullptr;
    QTimer m_saveTimer;
    QPointer<QWidget> m_anchor;
    bool m_bCreated = false;
    bool m_bAutoPlace = false; // no placement of the user's: beside the graph, sized to the content
    bool m_bPlaced = false;
    bool m_bAwaitingGraph = false; // shown before its graph: placed again once the graph shows
    QSize m_autoSize; // the size last given to the content
    KEventDebugGuard m_debugGuard;
};
