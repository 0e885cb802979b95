#pragma once
// The docked "Site Database" bar: seven buttons over the site tree. It owns the
// open site database and carries out the database and tree commands, label
// editing, moving nodes with the mouse, and the deferred closing and deleting
// that waits for busy sites.

#include "platform/ScopedCount.h"
#include "shell/KShellInterfaces.h"
#include "sitedb/KDownloadSchedule.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSiteDatabase.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

class KSysModel;
class KSysRootModel;
class KSysSiteModel;
class KWaitFDDlg;
class QToolButton;
class QComboBox;

// Kit markup of the status texts as Qt rich text.
QString KitHtmlToRichText(const QString &html);

class KSiteDBTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit KSiteDBTreeCtrl(QWidget *parent = nullptr);
    // Only the item "No database is open."; nothing can be edited.
    QTreeWidgetItem *ShowNoDatabase();
    // Empties the tree for a database (labels editable).
    void PrepareForDatabase();
    bool IsShowingNoDatabase() const { return m_noDatabase; }

    static KSysModel *NodeOf(const QTreeWidgetItem *item);

    // Moving a node with the mouse: the placeholder row shows where it goes.
    bool IsDragging() const { return m_dragItem != nullptr; }
    QTreeWidgetItem *Placeholder() const { return m_placeholder; }
    bool BeginDrag(QTreeWidgetItem *item);
    void DragOver(QTreeWidgetItem *hovered);
    void Drop();
    void CancelDrag();
    // Rows about to go: a drag or a press on `item` or below it ends first.
    void ForgetRows(const QTreeWidgetItem *item);

    // Where the placeholder goes when `hovered` is under the mouse: after a
    // site or a collapsed item with children, else first among its children.
    static void DropTarget(QTreeWidgetItem *hovered, QTreeWidgetItem *&parent, int &index);

    std::function<void(QTreeWidgetItem *dragged)> onMoved;
    std::function<void()> onDragCancelled;
    std::function<void()> onDeleteKey;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void endDrag(bool drop);
    void forgetAllRows();

    bool m_noDatabase = true;
    QTreeWidgetItem *m_pressItem = nullptr;
    QPoint m_pressPos;
    bool m_pressed = false;
    QTreeWidgetItem *m_dragItem = nullptr;
    QTreeWidgetItem *m_placeholder = nullptr;
    QTreeWidgetItem *m_lastHovered = nullptr;
    bool m_dragWasExpanded = false;
};

class KSiteDBWnd : public QObject,
                   public KSiteDatabaseWindow,
                   public KSiteDBHost,
                   public KScheduleTicker,
                   public KGlobalDefaults {
    Q_OBJECT
public:
    enum DeferredAction { NoAction = 0, ActCloseDb = 1, ActCloseMain = 2, ActDelete = 3, ActNewDb = 4, ActOpenDb = 5 };
    static constexpr int kWaitTicks = 120;

    KSiteDBWnd();
    ~KSiteDBWnd() override;

    // The file dialogs (tests answer them): returns the chosen path or empty.
    enum class FileDialog { NewDatabase, OpenDatabase, ImportSite, ImportHistory };
    using FileDialogHook =
        std::function<QString(FileDialog kind, const QString &caption, const QString &filter, const QString &initial)>;
    static void SetFileDialogHook(FileDialogHook hook);
    // Runs a new-node wizard modally (tests drive it); returns true on Finish.
    using WizardHook = std::function<bool(QWidget *wizard)>;
    static void SetWizardHook(WizardHook hook);

    KSiteDBTreeCtrl *Tree() const { return m_tree.data(); }
    QToolButton *Button(int id) const;
    KSiteDatabase &Database() { return m_db; }
    KSysRootModel *GetRootModel() const;
    KSysModel *SelectedNode() const;
    QTreeWidgetItem *ItemOf(const KSysModel *node) const { return m_items.value(node); }
    void SelectNode(KSysModel *node);
    // The tooltip of a button or of the site under a point of the tree.
    QString ToolTipFor(int buttonId) const;
    QString TreeToolTipAt(const QPoint &viewportPos) const;
    // Image index of a node's item.
    static int GetSiteImageIndex(KSysSiteModel *site);
    bool IsWaitBoxShown() const;
    int TicksLeft() const { return m_ticks; }

    // The tree commands.
    void NewNode(bool site);
    void DeleteSelected();
    void RenameSelected();
    bool OnLabelEdited(QTreeWidgetItem *item, const QString &label);
    bool ImportSite();
    void ContextMenuAt(const QPoint &globalPos);
    // The entries the context menu would show (texts, "-" for separators;
    // "!" before a grayed entry).
    QStringList ContextMenuEntries() const;
    void ChangeModelParentAfterMove(QTreeWidgetItem *dragged);
    // One tick of the deferred-action timer (tests call it).
    void OnDeferredTick();

    // KSiteDatabaseWindow
    void SetupBar(QWidget *container) override;
    bool IsDatabaseOpen() const override { return m_db.IsOpen(); }
    QString GetDatabasePath() const override { return m_db.GetPath(); }
    QString GetLastSiteDatabasePath() override { return KSiteDatabase::GetLastSiteDatabasePath(); }
    void NewSiteDatabase(bool ask) override;
    bool OpenSiteDatabase(const QString &path) override;
    int CloseSiteDatabase(int followUp) override;
    bool IsDeferredActionRunning() const override { return m_timer.isActive(); }
    int UpdateMenuForSelection() override;
    int MenuForSelection() const override;
    KGlobalDefaults *GetRootDefaults() override { return m_db.IsOpen() ? this : nullptr; }
    void ApplyGlobalSettings(int changeSet) override;
    void ShowDefaultTraceSettings() override;
    void EditExportPreferences() override;
    void ShowReportWindow() override;
    bool UpdateCommand(int id, KCmdState &state) override;
    bool OnCommand(int id) override;

    // KSiteDBHost
    void StartAutoDownloadTimer() override;
    void StopAutoDownloadTimer() override;
    void RunGlobalSettings() override;
    void OpenSettings(KSysModel &node, int page) override;
    bool CloseSettings(KSysModel &node) override;
    bool HasSettingsWindow(const KSysModel &node) const override;
    void UpdateTreeIcons(KSysModel &node) override;
    void SetItemLabel(KSysModel &node) override;
    void ShowReportWindow(const QString &reportPath) override;
    void CloseReportWindow() override;
    void RefreshLastMonitored(KSysModel &node) override;
    bool SaveSiteDatabase() override;
    void OpenDocument(const QString &path) override;

    // KScheduleTicker
    void CheckAppointments() override;

    // KGlobalDefaults
    QChar GetExportDelimiter() const override;
    void SetExportDelimiter(QChar c) override;
    QChar GetRadixChar() const override;
    void SetRadixChar(QChar c) override;
    QTime GetDefaultAutoDownloadTime() const override;
    void SetDefaultAutoDownloadTime(const QTime &time) override;
    QString GetDefaultModem() const override;
    void SetDefaultModem(const QString &name) override;
    int GetDefaultModemChannel() const override;
    void SetDefaultModemChannel(int channel) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Kept by whatever runs a nested event loop on the tree's nodes (a file
    // dialog, a wizard, a prompt, a menu): the last step of a close or
    // delete waits until none is held.
    class Hold : zen::ScopedCount {
    public:
        explicit Hold(KSiteDBWnd &wnd) : ScopedCount(wnd.m_holds) {}
    };
    // Whether a hold or an open box keeps the nodes from being freed.
    bool held() const;
    // Whether `node` is still in the tree (after a nested event loop).
    bool isListed(const KSysModel *node) const { return node && m_items.contains(node); }
    void showWaitBox();
    // Switches the main window's menu to the one the selection calls for.
    void followSelection();
    // Takes a node that was never finished out of the tree at once.
    void removeUnfinished(KSysModel *node);
    void buildTree();
    void wireTree();
    QTreeWidgetItem *addItem(KSysModel *node, QTreeWidgetItem *parent, int index = -1);
    void refreshButtons();
    // A click on Monitor or Download the site cannot take now. A modem site
    // whose line only waits out its reset after a hang-up keeps it: it runs
    // when the wait ends (runKeptClick). Otherwise the user is told why.
    void refusedClick(KSysSiteModel &site, int id);
    // Keeps the click when the site's line waits out its reset, or when an
    // earlier click of the site is kept: each runs in the order given.
    bool keepClick(KSysSiteModel &site, int id);
    bool hasKeptClick(const KSysModel &site) const;
    void runKeptClick();
    QIcon imageFor(int index) const;
    bool deleteSubtree(KSysModel *node, bool deleteFiles);
    bool startOrContinueDeferred(int action);
    void finishDeferred();
    void showNoDatabase();
    int closeDatabase(int action);
    // Asks every question of the whole tree's close (the save last), then
    // marks the database closing and closes it; false when one refuses.
    bool closeAll(KSysRootModel *root);
    // Saves the database before it closes. A save that fails asks whether to
    // close without those changes; false when the user keeps it open.
    bool saveBeforeClose();
    // The box for a command that must wait for the pending action to end.
    void refuseWhileDeferred();
    void doDelete();
    void createPendingDatabase();
    void runWizard(KSysModel *node);
    void forgetItem(KSysModel *node);
    KSysSiteModel *selectedSite() const;
    QString askFile(FileDialog kind, const QString &caption, const QString &filter, const QString &initial);

    KSiteDatabase m_db;
    KDownloadSchedule m_schedule;
    QPointer<KSiteDBTreeCtrl> m_tree;
    QHash<int, QPointer<QToolButton>> m_buttons;
    QHash<const KSysModel *, QTreeWidgetItem *> m_items;
    QTimer m_timer;
    QTimer m_idleTimer;
    // The Monitor and Download clicks kept for a modem site's reset wait,
    // in the order given, with when each was given (the line's seconds).
    struct KeptClick {
        KSysModel *node;
        int command;
        qint64 since;
    };
    QTimer m_keptTimer;
    std::vector<KeptClick> m_kept;
    // A kept click runs (perhaps under a box): the others wait for it.
    bool m_runningKept = false;
    int m_ticks = 0;
    int m_action = NoAction;
    KSysModel *m_deleteNode = nullptr;
    // The delete's last step was turned down (its node's close refused).
    bool m_deleteRefused = false;
    QPointer<KWaitFDDlg> m_wait;
    QString m_pendingOpen;
    // The user agreed to close without the changes that could not be saved.
    bool m_closeUnsaved = false;
    // The new database waiting for a deferred close, and the one to reopen
    // when it cannot be made.
    QString m_pendingNew, m_pendingNewSiteFolder, m_previousPath;
    QString m_lastFolder;
    QWidget *m_container = nullptr;
    bool m_editing = false;
    int m_holds = 0;
};
