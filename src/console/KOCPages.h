#pragma once
// The two pages of a site's console window: the connection log with its lamps
// and time-out meter, and the menu tree with the live values of the open menu.

#include "shell/KTabFrame.h"

#include <QListWidget>
#include <QStyledItemDelegate>
#include <vector>

class KOCFrame;
class KRTValueModel;
class KMTGridView;
class KMTTreeView;
class KMTRootModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QSplitter;

// A rectangular instrument lamp.
class KLedLamp : public QWidget {
    Q_OBJECT
public:
    KLedLamp(const QColor &onColour, QWidget *parent = nullptr);
    void SetOn(bool on);
    bool IsOn() const { return m_on; }
    QSize sizeHint() const override { return {22, 12}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_onColour;
    bool m_on = false;
};

// A bar of 12 LED segments.
class KLedBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximum = 12;
    explicit KLedBar(QWidget *parent = nullptr);
    void SetPosition(int position);
    int Position() const { return m_position; }
    QSize sizeHint() const override { return {kMaximum * 9 + 2, 12}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_position = 0;
};

// The connection log: "OO" green operation lines, "SS" blue status lines,
// "EE" red error lines and plain detail lines, each after its time.
class KLogListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 500;
    explicit KLogListBox(QWidget *parent = nullptr);
    void AddLine(const QString &line);

    struct Look {
        QColor colour;
        int indent = 0; // in units of the width of "00"
        QString time;
        QString message;
    };
    // How a stored line is drawn.
    static Look LookOf(const QString &line);
};

class KLogLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A page whose values are polled while it is shown.
class KOCPage : public KTabPage {
    Q_OBJECT
public:
    explicit KOCPage(KOCFrame *frame, int formId = 304, QWidget *parent = nullptr);

    virtual void RefreshValues() {}
    // Hands the poll list to the session; true when every value has arrived.
    virtual bool StartPolling();
    // Called every half second; returns whether the tab's mark changed.
    virtual bool UpdateTabState(bool phase);
    bool AreAllValuesInitialised() const;

    std::vector<KRTValueModel *> &PollList() { return m_pollList; }
    bool IsTabMarked() const { return m_tabMarked; }
    KOCFrame *Frame() const { return m_frame; }

    bool UpdateBlinkState(bool phase) override { return UpdateTabState(phase); }
    bool WantsAttention() const override { return m_tabMarked; }

protected:
    KOCFrame *m_frame;
    std::vector<KRTValueModel *> m_pollList;
    bool m_tabMarked = false;
};

class KOCPageConnMgr : public KTabPage {
    Q_OBJECT
public:
    explicit KOCPageConnMgr(KOCFrame *frame, QWidget *parent = nullptr);

    // Fails without the frame the page belongs to (written to the activity log).
    bool CreatePage(KTabFrame *owner, QWidget *parent, int childId) override;

    void AddOperationLine(const QString &text);
    void AddStatusLine(const QString &text);
    void AddDetailLine(const QString &text);
    void AddErrorLine(const QString &text);
    QString GetStatusText() const { return m_status; }
    void SetLamps(bool transmit, bool receive);
    void SetMeter(int value);
    void EnableQuit(bool enable);
    void ShowDisconnectOption(bool show);
    bool IsDisconnectAfterDownload() const;

    KLogListBox *LogList() const { return m_log; }
    QPushButton *QuitButton() const { return m_quit; }
    QCheckBox *DisconnectBox() const { return m_disconnect; }
    KLedLamp *TransmitLamp() const { return m_txLamp; }
    KLedLamp *ReceiveLamp() const { return m_rxLamp; }
    KLedBar *Meter() const { return m_meter; }
    QString OperationText() const { return m_operation; }
    QString DetailText() const { return m_detail; }

private:
    void addLine(const QString &prefix, const QString &text);
    void setText(QString &field, const QString &prefix, const QString &text);
    void refreshTexts();

    KOCFrame *m_frame;
    KLogListBox *m_log;
    QCheckBox *m_disconnect;
    QPushButton *m_quit;
    QLabel *m_detailLabel;
    QLabel *m_statusLabel;
    QLabel *m_operationLabel;
    KLedLamp *m_rxLamp;
    KLedBar *m_meter;
    KLedLamp *m_txLamp;
    QString m_operation, m_status, m_detail;
    int m_meterValue = -1;
};

class KOCPageMenuTree : public KOCPage {
    Q_OBJECT
public:
    // The narrowest the tree pane is made.
    static constexpr int kMinTreeWidth = 250;

    explicit KOCPageMenuTree(KOCFrame *frame, QWidget *parent = nullptr);
    ~KOCPageMenuTree() override;

    // Builds the tree and grid panes over the frame's menu tree; fails without
    // the frame (both written to the activity log).
    bool CreatePage(KTabFrame *owner, QWidget *parent, int childId) override;
    // The tree pane as wide as its menus need, at least kMinTreeWidth and no
    // wider than `limit` allows.
    void FitTreeWidth(int limit);

    // Fills the grid from the selected menu and hands its values to the session.
    void RebuildGrid();
    void RefreshValues() override;
    bool StartPolling() override;
    bool UpdateTabState(bool phase) override;
    KMTRootModel *GetMenuTreeRoot() const;
    // The menu tree is about to go: the views forget it.
    void Detach();

    KMTTreeView *TreeView() const { return m_tree; }
    KMTGridView *GridView() const { return m_grid; }
    QSplitter *Splitter() const { return m_splitter; }

    // The least the grid's Value column keeps of a narrow grid.
    static constexpr int kMinValueWidth = 100;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void logSiteLine(const QString &text) const;
    // The Item column gives up width so that the Value column shows in a narrow grid.
    void fitGridColumns();

    QSplitter *m_splitter = nullptr;
    KMTGridView *m_grid = nullptr;
    KMTTreeView *m_tree = nullptr;
    int m_itemWidth = 0; // the Item column's width in a grid wide enough
};
