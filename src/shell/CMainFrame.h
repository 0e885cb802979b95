#pragma once
// The program's single top-level window: the MDI area whose children show as
// tabs along the bottom, the status bar, one menu bar whose menus are swapped
// per active window, the docked "Site Database" bar, the minute timer of the
// auto-download schedule, the delayed graph rebuild and the routing of
// commands between the site database window and the active child.

#include "shell/KShellInterfaces.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>

class QAction;
class QDockWidget;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QUrl;
class KWorkbookTabs;

class CMainFrame : public QMainWindow, public KCommandTarget {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;
    // Closes the child windows and the codes database (the way out; the
    // destructor does it when nobody did before).
    void ReleaseChildren();

    // The main window of the program (null before it is created and after it is gone).
    static CMainFrame *instance();

    // Builds the window, opens the activity log and the codes database; false
    // (with the reason in the activity log) when the program cannot run.
    bool Create();

    // The higher subsystems (not owned).
    void SetSiteDatabaseWindow(KSiteDatabaseWindow *window);
    KSiteDatabaseWindow *SiteDatabaseWindow() const { return m_siteDb; }
    void SetScheduleTicker(KScheduleTicker *ticker) { m_schedule = ticker; }
    // The application's own commands (About).
    void SetAppCommandTarget(KCommandTarget *target) { m_appTarget = target; }

    void LoadLastSiteDatabase();

    void StartAutoDownloadTimer();
    void StopAutoDownloadTimer();
    bool IsAutoDownloadTimerRunning() const { return m_autoTimer.isActive(); }
    int AutoDownloadInterval() const { return m_autoTimer.interval(); }
    bool IsAutoDownloadAligned() const { return m_aligned; }

    void ScheduleGraphRebuild(KRebuildableGraph *manager);
    void CancelGraphRebuild(KRebuildableGraph *manager);

    void InvalidateWorkbookTab(QWidget *child, bool toRightEdge);
    KGlobalDefaults *GetSiteRootModel() const;
    static QString GetStartupFolder();

    // The frame menu (100, 105 or 106) shown while no child window is active.
    void SelectFrameMenu(int menuId);
    int FrameMenu() const { return m_frameMenu; }
    // The menu the bar shows now.
    int ShownMenu() const { return m_shownMenu; }
    void UpdateSiteMenu();
    // One pass over every command's enable and check state.
    void UpdateCommandStates();
    // Routes a command as the menus do; true when someone handled it.
    bool RouteCommand(int id);
    bool RouteUpdate(int id, KCmdState &state);

    QAction *Action(int id) const { return m_actions.value(id); }
    QList<QMenu *> Menus(int menuId) const { return m_menus.value(menuId); }
    QMdiArea *MdiArea() const { return m_mdi; }
    KWorkbookTabs *WorkbookTabs() const { return m_tabs; }
    QDockWidget *SiteDatabaseBar() const { return m_bar; }
    QWidget *BarContainer() const { return m_barContainer; }

    // The active child window's worksheet, if any.
    class KWSWorksheet *ActiveChild() const;
    // Adds a child window (not shown yet) to the MDI area.
    QMdiSubWindow *AddChild(KWSWorksheet *child);
    // Gives a child window its opening size, or the larger size its content
    // asks for, wholly inside the window area where the screen's work area
    // shows it; the main window keeps its size.
    void FitChildToContent(QMdiSubWindow *sub);

    bool UpdateCommand(int id, KCmdState &state) override;
    bool OnCommand(int id) override;

    // Opens a file or folder with the desktop's program for it (never through
    // a shell); false when the path does not exist or nothing could open it.
    static bool OpenWithDesktop(const QString &path);
    // Opens it as OpenWithDesktop does, and says so in a box when nothing can show it.
    static bool ShowWithDesktop(const QString &path, const QString &caption);
    // Tests record the URLs instead.
    static void SetUrlOpenerForTest(std::function<bool(const QUrl &)> opener);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    QAction *makeAction(int id, const QString &text);
    void applyMenu(int menuId);
    void fillWindowList(QMenu *menu);
    void onAutoDownloadTick();
    void onGraphRebuildTick();
    void tileWindows(bool horizontally);
    void arrangeIcons();
    void showGlobalSettings();
    static bool openUrl(const QUrl &url);

    KSiteDatabaseWindow *m_siteDb = nullptr;
    KScheduleTicker *m_schedule = nullptr;
    KCommandTarget *m_appTarget = nullptr;

    QMdiArea *m_mdi = nullptr;
    KWorkbookTabs *m_tabs = nullptr;
    QDockWidget *m_bar = nullptr;
    QWidget *m_barContainer = nullptr;
    QHash<int, QAction *> m_actions;
    QHash<int, QList<QMenu *>> m_menus;
    QTimer m_updateTimer;
    int m_frameMenu = 100;
    int m_shownMenu = 0;
    int m_lastMenu = 0;

    QTimer m_autoTimer;
    bool m_aligned = false;
    QTimer m_graphTimer;
    KRebuildableGraph *m_pendingGraph = nullptr;
    bool m_codesOpen = false;
};
