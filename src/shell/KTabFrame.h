#pragma once
// A child window whose client area is a row of fixed-width tabs with one
// scrollable form page per tab (the console and settings windows), and the
// pane helpers of the graph windows.

#include "shell/KWSWorksheet.h"

#include <QSplitter>
#include <QTabBar>

class QScrollArea;
class QStackedWidget;
class KTabFrame;

// One form page of a tab view.
class KTabPage : public QWidget {
    Q_OBJECT
public:
    explicit KTabPage(int formId = 304, QWidget *parent = nullptr);
    // Makes the page a child of the view with its natural size; false on failure.
    virtual bool CreatePage(KTabFrame *owner, QWidget *parent, int childId);
    KTabFrame *Owner() const { return m_owner; }
    QSize NaturalSize() const { return m_natural; }
    int FormId() const { return m_formId; }

    // A console page asks for attention: its tab label blinks red. Returns
    // true when the tab's look changed for this blink phase.
    virtual bool UpdateBlinkState(bool phase)
    {
        (void)phase;
        return false;
    }
    virtual bool WantsAttention() const { return false; }

private:
    int m_formId;
    KTabFrame *m_owner = nullptr;
    QSize m_natural;
};

// The tab row: all tabs as wide as the widest label.
class KTabCtrl : public QTabBar {
    Q_OBJECT
public:
    explicit KTabCtrl(QWidget *parent = nullptr);
    void SetFixedTabWidth(int width);
    int FixedTabWidth() const { return m_fixedWidth; }

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

private:
    int m_fixedWidth = 0;
};

class KTabView : public QWidget {
    Q_OBJECT
public:
    explicit KTabView(KTabFrame *owner);
    ~KTabView() override;

    int AddPage(const QString &label, KTabPage *page);
    int FindPage(const KTabPage *page) const;
    KTabPage *GetPage(int index) const;
    void SelectPage(int index);
    void RemovePage(int index);
    // Console pages update their blink state; changed tabs are redrawn.
    void UpdateTabStates(bool phase);

    int PageCount() const { return int(m_pages.size()); }
    KTabPage *CurrentPage() const { return m_current; }
    KTabCtrl *TabCtrl() const { return m_tabs; }
    // The tab row over the largest page whole: what the view needs to show
    // every page without scrolling.
    QSize sizeHint() const override;

private:
    KTabFrame *m_owner;
    KTabCtrl *m_tabs;
    QStackedWidget *m_stack;
    QList<KTabPage *> m_pages;
    QList<QScrollArea *> m_scrolls;
    KTabPage *m_current = nullptr;
};

class KTabFrame : public KWSWorksheet {
    Q_OBJECT
public:
    explicit KTabFrame(QWidget *parent = nullptr);
    KTabView *GetTabView() const { return m_view; }
    KTabPage *GetCurrentPage() const;
    virtual void OnTabSelChange(bool flag);

protected:
    bool InitializeViews() override;

private:
    KTabView *m_view;
};

// The empty container the graph window's panes live in.
class KViewHolder : public QWidget {
    Q_OBJECT
public:
    explicit KViewHolder(QWidget *parent = nullptr);
};

// A splitter that asks its owner to lay out again once a bar drag has ended.
class KSplitterWnd : public QSplitter {
    Q_OBJECT
public:
    explicit KSplitterWnd(Qt::Orientation orientation, QWidget *parent = nullptr);
    void SetOwnerFrame(KWSWorksheet *owner) { m_owner = owner; }
    // (0, 0, width of the upper pane, height of the lower pane).
    QRect GetLowerPaneRect() const;
    bool BarMoved() const { return m_barMoved; }

signals:
    // The owner lays out again (emitted once per finished drag, with an owner only).
    void ownerLayoutRequested();

protected:
    QSplitterHandle *createHandle() override;

private:
    friend class KSplitterHandle;
    void dragEnded();
    KWSWorksheet *m_owner = nullptr;
    bool m_barMoved = false;
};
