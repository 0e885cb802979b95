#pragma once
// The trace configuration window: for every history trace of a site (or for
// the four user default trace settings of the site database) whether it is
// shown, its y-axis group and side, its limits or auto-scaling, and the
// colour, marker and size of its screen and printer lines. The rows edit
// copies; Apply and Ok write them back and store them.

#include "logdb/graphtypes/KHistoryTrace.h"

#include <QCheckBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class KColorWell;
class KGraphManager;
class KHistoryTraceFilterView;
class KHistoryTraceView;
class KSysRootModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace KTraceCmd {
enum : int {
    Apply = 1176,
    // This trace's reset commands (the trace menu of a row); the same for all
    // traces is the number + kAllTraces.
    CopyScreenToPrinter = 32817,
    UserDefaultsProgramPrinter = 32818,
    ProgramPrinter = 32819,
    UserPrinter = 32820,
    PreviousPrinter = 32821,
    UserDefaultsProgramScreen = 32822,
    ProgramScreen = 32823,
    UserScreen = 32824,
    PreviousScreen = 32825,
    UserDefaultsProgramTrace = 32826,
    ProgramTrace = 32827,
    UserTrace = 32828,
    PreviousTrace = 32829,
    kAllTraces = 13,
    FirstAll = 32830,
    LastAll = 32842,
};
}

// A small sample of a line style: a line across with the marker in the middle.
class KHistoryTraceLineButton : public QWidget {
    Q_OBJECT
public:
    explicit KHistoryTraceLineButton(QWidget *parent = nullptr);

    // The style shown and, for a row's sample, the style it started from.
    bool Attach(KHistoryTraceView *row, KHistoryTraceLineConfig *style, const KHistoryTraceLineConfig *reference);
    void Redraw() { update(); }
    // The style differs from its reference (colour, size or marker).
    bool IsChanged() const;
    void SetHighlight(bool on);
    bool IsHighlighted() const { return m_bHighlight; }
    KHistoryTraceLineConfig *GetStyle() const { return m_pStyle; }
    KHistoryTraceView *GetRow() const { return m_pRow; }

    QSize sizeHint() const override { return QSize(44, 20); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    KHistoryTraceView *m_pRow = nullptr;
    KHistoryTraceLineConfig *m_pStyle = nullptr;
    const KHistoryTraceLineConfig *m_pReference = nullptr;
    bool m_bHighlight = false;
};

// The display check box: the row decides the next state (a site row toggles,
// a defaults row cycles hidden, shown, the program decides).
class KTraceDisplayBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
    std::function<void()> onAdvance;

protected:
    void nextCheckState() override
    {
        if (onAdvance)
            onAdvance();
    }
};

// One row: the trace menu button with the name and units, display box,
// screen and printer samples, group, location, auto-scale, limits and units.
class KHistoryTraceView : public QWidget {
    Q_OBJECT
public:
    // A site trace: the row keeps copies of the trace's settings and program
    // defaults (the trace list may be rebuilt while the window is open).
    KHistoryTraceView(KHistoryTraceFilterView *owner, const KHistoryTrace &trace, QWidget *parent);
    // One user default record (a copy).
    KHistoryTraceView(KHistoryTraceFilterView *owner, const KHistoryTraceConfigDefaults &defaults, QWidget *parent);
    ~KHistoryTraceView() override;

    void LoadFromReference();
    void RefreshControls();
    bool IsModified() const;
    void OnResetCommand(int command);
    // The settings the row's edits are compared with become `config` (the
    // trace's, when an Apply could not be stored); the edits stay.
    void TakeReference(const KHistoryTraceConfig &config);

    // "Value out of range.\n <%s to %s>" when refused; target 0 MinY, 1 MaxY, 2 MinSpan.
    enum Target : int { MinY = 0, MaxY = 1, MinSpan = 2 };
    bool ParseValue(QLineEdit *edit, const QString &text, Target target);

    bool IsSiteRow() const { return m_bSiteMode; }
    quint16 GetHCode() const { return m_nHCode; }
    const QString &GetSuffix() const { return m_strSuffix; }
    KHistoryTraceConfig &Edited() { return m_edited; }
    KHistoryTraceConfig &Reference() { return m_reference; }
    const KDisplayTypeInfo &CurrentDisplayType() const;

    // The controls, for the window and tests.
    QToolButton *MenuButton() const { return m_menuButton; }
    QMenu *TraceMenu() const { return m_traceMenu; }
    KTraceDisplayBox *DisplayBox() const { return m_display; }
    KHistoryTraceLineButton *ScreenSample() const { return m_screen; }
    KHistoryTraceLineButton *PrinterSample() const { return m_printer; }
    QComboBox *GroupList() const { return m_group; }
    QComboBox *LocationList() const { return m_location; }
    QCheckBox *AutoScaleBox() const { return m_autoScale; }
    QLineEdit *MinEdit() const { return m_min; }
    QLineEdit *MaxEdit() const { return m_max; }
    QLabel *MinSpanLabel() const { return m_minSpanLabel; }
    QLabel *ToLabel() const { return m_toLabel; }
    QLabel *UnitsLabel() const { return m_unitsLabel; }
    QPushButton *UnitToggle() const { return m_unitToggle; }

private:
    void build();
    void updateTitle();
    void layoutAutoScale();
    QString format(qint32 raw) const;
    void OnDisplay();
    void OnAutoScale();
    void OnGroupChange(int index);
    void OnLocationChange(int index);
    void OnMinKillFocus();
    void OnMaxKillFocus();
    void OnUnitToggle();
    void changed();
    // Keeps a copied configuration's display type pointing at this row's own.
    void repoint(KHistoryTraceConfig &config) const;

    KHistoryTraceFilterView *m_owner;
    bool m_bSiteMode;
    quint16 m_nHCode = 0;
    QString m_strSuffix;
    QString m_strName;
    QString m_strTraceUnits;
    KDisplayTypeInfo m_traceDisplayType; // site rows: the trace's own
    KHistoryTraceConfigDefaults m_reference;
    KHistoryTraceConfigDefaults m_edited;
    KHistoryTraceConfig m_programDefaults; // site rows
    QString m_strMinText, m_strMaxText, m_strMinSpanText;
    bool m_bParsing = false;

    QToolButton *m_menuButton = nullptr;
    QMenu *m_traceMenu = nullptr;
    KTraceDisplayBox *m_display = nullptr;
    KHistoryTraceLineButton *m_screen = nullptr;
    KHistoryTraceLineButton *m_printer = nullptr;
    QComboBox *m_group = nullptr;
    QComboBox *m_location = nullptr;
    QCheckBox *m_autoScale = nullptr;
    QLabel *m_minSpanLabel = nullptr;
    QLineEdit *m_min = nullptr;
    QLabel *m_toLabel = nullptr;
    QLineEdit *m_max = nullptr;
    QLabel *m_unitsLabel = nullptr;
    QPushButton *m_unitToggle = nullptr;
};

// The window's contents: palette, header, rows, buttons.
class KHistoryTraceFilterView : public QWidget {
    Q_OBJECT
public:
    KHistoryTraceFilterView(KGraphManager *manager, QWidget *parent);
    KHistoryTraceFilterView(KSysRootModel *root, QWidget *parent);
    ~KHistoryTraceFilterView() override;

    bool IsSiteMode() const { return m_bSiteMode; }
    KGraphManager *GetGraphManager() const;
    KSysRootModel *GetRoot() const { return m_root; }

    void SelectLine(KHistoryTraceLineButton *sample);
    void SetMenuRow(KHistoryTraceView *row) { m_menuRow = row; }
    void UpdateApplyButton();
    void SyncPalette();
    void SelectMarker(int marker);
    void SelectSize(int size);
    void OnColourChanged(const QColor &colour);
    // Commands of the trace menus (to the menu row) and of the Reset, Screen
    // and Printer buttons (to every row).
    void OnCommand(int command);
    bool AnyRowModified() const;
    void OnApply();

    const std::vector<KHistoryTraceView *> &Rows() const { return m_rows; }
    KHistoryTraceLineButton *SelectedLine() const { return m_selected; }
    KHistoryTraceLineButton *MarkerSample(int m) const { return m_markerSamples[size_t(m - 1)]; }
    KHistoryTraceLineButton *SizeSample(int n) const { return m_sizeSamples[size_t(n - 1)]; }
    QPushButton *NoneButton() const { return m_none; }
    KColorWell *ColourButton() const { return m_colour; }
    QToolButton *ResetButton() const { return m_reset; }
    QToolButton *ScreenButton() const { return m_screenMenu; }
    QToolButton *PrinterButton() const { return m_printerMenu; }
    QPushButton *OkButton() const { return m_ok; }
    QPushButton *ApplyButton() const { return m_apply; }
    QPushButton *CancelButton() const { return m_cancel; }
    QScrollArea *RowArea() const { return m_area; }

    // Writes the applied rows back (site: the traces and HistoryConfig;
    // defaults: the root record and the site database). Set by the frame.
    std::function<void()> onApplied;
    std::function<void()> onClose;

private:
    void build();
    void addRows();
    void redrawSizeSamples();
    void redrawMarkerSamples();

    bool m_bSiteMode;
    QPointer<KGraphManager> m_manager;
    KSysRootModel *m_root = nullptr;
    std::vector<KHistoryTraceView *> m_rows;
    KHistoryTraceLineConfig m_sizeStyles[3];
    KHistoryTraceLineConfig m_markerStyles[16];
    std::vector<KHistoryTraceLineButton *> m_sizeSamples;
    std::vector<KHistoryTraceLineButton *> m_markerSamples;
    KHistoryTraceLineButton *m_highMarker = nullptr;
    KHistoryTraceLineButton *m_highSize = nullptr;
    KHistoryTraceLineButton *m_selected = nullptr;
    KHistoryTraceView *m_menuRow = nullptr;
    KColorWell *m_colour = nullptr;
    QPushButton *m_none = nullptr;
    QToolButton *m_reset = nullptr;
    QToolButton *m_screenMenu = nullptr;
    QToolButton *m_printerMenu = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_cancel = nullptr;
    QScrollArea *m_area = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};

class KHistoryTraceFilterFrame : public QWidget {
    Q_OBJECT
public:
    explicit KHistoryTraceFilterFrame(QWidget *owner = nullptr);
    ~KHistoryTraceFilterFrame() override;

    // Site mode: "<site> - Traces" for the manager's traces.
    bool CreateForSite(KGraphManager *manager);
    // Defaults mode: "User Default Trace Settings" for the root's four user
    // defaults; `save` stores the site database (the host's save when empty).
    bool CreateForUserDefaults(KSysRootModel *root, std::function<bool()> save = {});

    KHistoryTraceFilterView *GetView() const { return m_view; }
    KGraphManager *GetGraphManager() const;

    // The one window of a manager, made on first use and shown.
    static KHistoryTraceFilterFrame *ShowForManager(KGraphManager *manager);
    static KHistoryTraceFilterFrame *FindForManager(const KGraphManager *manager);
    // The one window of the user defaults; Close drops it (the database closes).
    static KHistoryTraceFilterFrame *ShowUserDefaults(KSysRootModel *root, std::function<bool()> save = {});
    static KHistoryTraceFilterFrame *UserDefaultsWindow();
    static void CloseUserDefaults();
    // Installs the user-defaults window for the site database's command.
    static void InstallUserDefaultsWindow();

private:
    void applySite();
    void applyDefaults();
    void fixSize();

    KHistoryTraceFilterView *m_view = nullptr;
    QPointer<KGraphManager> m_manager;
    KSysRootModel *m_root = nullptr;
    std::function<bool()> m_save;
};
