/*
 * Runs the main window: an MDI area with tabs below it, a dockable site database bar, and menus
 * that change with the active child or the tree's selection. Create builds these and opens the
 * codes database, and ReleaseChildren undoes the parts that must go in order. A command passes
 * through RouteCommand, which first asks RouteUpdate whether it is allowed and then tries the same
 * chain of targets. Timers refresh the menus, check the download schedule and delay graph
 * rebuilds. The methods that use the MDI area need Create to have run.
 */
#include "shell/CMainFrame.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ProcessLimits.h"
#include "platform/Settings.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/CQXRegistry.h"
#include "shell/KCommandIds.h"
#include "shell/KOptionsDlg.h"
#include "shell/KWSWorksheet.h"
#include "shell/KWaitFDDlg.h"
#include "shell/KWorkbookTabs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

using namespace KCmd;

namespace {
// Lets a graph manager's destructor find the main window; it is null again once that window is
// gone.
CMainFrame *s_mainFrame = nullptr;
std::function<bool(const QUrl &)> s_urlOpener;

// A menu is written as a flat list. Since -2 goes back to the top menu, submenus are one level
// deep. In a text, the part after a tab is the shortcut.
struct Item {
    int id; // 0 separator, -1 submenu start, -2 submenu end
    const char *text;
};
using Items = std::initializer_list<Item>;

// An initializer_list only points at its items. At namespace scope the array behind it lasts as
// long as the program, so these lists can be passed by value.
const Items kFile100 = {
    {ID_NEW_DB, "&New Site Database"}, {ID_OPEN_DB, "&Open Site Database"}, {0, ""}, {ID_APP_EXIT, "E&xit"}};
const Items kFileDb = {{ID_NEW_DB, "&New Site Database"},
                       {ID_OPEN_DB, "&Open Site Database"},
                       {ID_CLOSE_DB, "&Close Site Database"},
                       {0, ""},
                       {ID_DB_PASSWORD, "Site Database &Password"},
                       {ID_IMPORT_SITE, "I&mport Site"},
                       {ID_IMPORT_HISTORY, "&Import History File"},
                       {0, ""},
                       {ID_GLOBAL_SETTINGS, "&Global Settings && Preferences"},
                       {0, ""},
                       {ID_APP_EXIT, "E&xit"}};
const Items kEdit = {{ID_NEW_GROUP, "New &Group\tCtrl+G"},
                     {ID_NEW_SITE, "New &Site\tCtrl+S"},
                     {0, ""},
                     {ID_DELETE, "&Delete"},
                     {ID_RENAME, "&Rename"},
                     {0, ""},
                     {ID_COLLAPSE, "&Collapse"},
                     {ID_EXPAND, "&Expand"},
                     {0, ""},
                     {ID_SETTINGS, "&Settings"}};
const Items kSite = {{ID_MONITOR, "&Monitor"},
                     {ID_DOWNLOAD, "&Download Logs"},
                     {ID_VIEW_LOGS, "View &Logs"},
                     {ID_STATUS_REPORT, "View &Status Report"},
                     {0, ""},
                     {ID_SETTINGS, "&Settings"}};
const Items kSettingsMenu = {{ID_SETTINGS, "&Settings"}};
const Items kWindow = {{ID_FILE_CLOSE, "Cl&ose"},
                       {0, ""},
                       {ID_WINDOW_SITEDB, "Site Database"},
                       {0, ""},
                       {ID_WINDOW_CASCADE, "&Cascade"},
                       {ID_WINDOW_TILE_HORZ, "Tile &Horizontally"},
                       {ID_WINDOW_TILE_VERT, "&Tile Vertically"},
                       {ID_WINDOW_ARRANGE, "&Arrange Icons"}};
const Items kWindowGraph = {{ID_FILE_CLOSE, "Cl&ose"},
                            {0, ""},
                            {ID_WINDOW_CASCADE, "&Cascade"},
                            {ID_WINDOW_TILE_HORZ, "Tile &Horizontally"},
                            {ID_WINDOW_TILE_VERT, "&Tile Vertically"},
                            {ID_WINDOW_ARRANGE, "&Arrange Icons"}};
const Items kHelp = {{ID_APP_ABOUT, "&About Zenthora 3..."},
                     {0, ""},
                     {ID_ACTIVITY_LOG, "Activity Log"},
                     {ID_BROWSE_LOG_FOLDER, "Browse Activity Log Folder"},
                     {0, ""},
                     {ID_SITEDB_REPORT, "Site Database Report"}};
const Items kFileGraph102 = {{ID_DB_PASSWORD, "Site Database &Password"},
                             {ID_IMPORT_SITE, "I&mport Site"},
                             {ID_GLOBAL_SETTINGS, "&Global Settings && Preferences"},
                             {0, ""},
                             {ID_APP_EXIT, "E&xit"}};
const Items kFileGraph114 = {{ID_EXPORT_PREFS, "Export History Log P&references"},
                             {ID_EXPORT_HISTORY, "&Export History Log"},
                             {0, ""},
                             {ID_FILE_PRINT_SETUP, "Print &Setup"},
                             {ID_FILE_PRINT_PREVIEW, "Print Pre&view"},
                             {ID_FILE_PRINT, "&Print"},
                             {0, ""},
                             {ID_DB_PASSWORD, "Site Database &Password"},
                             {ID_IMPORT_SITE, "I&mport Site"},
                             {ID_GLOBAL_SETTINGS, "&Global Settings && Preferences"},
                             {ID_DEFAULT_GRAPH_SETTINGS, "Default Graph Settings"},
                             {0, ""},
                             {ID_APP_EXIT, "E&xit"}};
const Items kSiteGraph102 = {{ID_MONITOR, "&Monitor"}, {ID_SETTINGS, "&Settings"}};
const Items kSiteGraph114 = {{ID_MONITOR, "&Monitor"},
                             {ID_DOWNLOAD, "&Download Logs"},
                             {ID_STATUS_REPORT, "View &Status Report"},
                             {ID_SETTINGS, "&Settings"}};
// A macro, because one initializer list cannot be spliced into another. It carries its own submenu
// start and end, so what follows it lands in the top menu again.
#define ZEN_XAXIS                                                                                                      \
    {-1, "&X-Axis Interval"}, {32784, "Auto"}, {32787, "4 Days"}, {32786, "2 Days"}, {32785, "1 Day"},                 \
        {32791, "6 Hours"}, {32790, "4 Hours"}, {32789, "2 Hours"}, {32788, "1 Hour"}, {32796, "15 Minutes"},          \
        {32795, "10 Minutes"}, {32794, "4 Minutes"}, {32793, "2 Minutes"}, {32792, "1 Minute"},                        \
    {                                                                                                                  \
        -2, ""                                                                                                         \
    }
const Items kGraph102 = {{ID_DATE_RANGE, "&Date Range..."},
                         {ID_EVENT_GROUPS, "&Event Groups..."},
                         {ID_HISTORY_TRACES, "History &Traces..."},
                         {0, ""},
                         ZEN_XAXIS,
                         {-1, "Resolution"},
                         {ID_RES_NORMAL, "Normal"},
                         {ID_RES_HIGH, "High"},
                         {-2, ""}};
const Items kGraph114 = {{ID_DATE_RANGE, "&Date Range..."},
                         {ID_EVENT_GROUPS, "&Event Groups..."},
                         {ID_HISTORY_TRACES, "History &Traces..."},
                         {0, ""},
                         ZEN_XAXIS};
#undef ZEN_XAXIS
const Items kDisplay = {{ID_DISPLAY_CV, "&Current Values"}, {ID_DISPLAY_LEGEND, "Le&gend"}};

// Status bar prompts of the commands that have one.
const QHash<int, const char *> &statusPrompts()
{
    static const QHash<int, const char *> prompts = {
        {ID_TOGGLE_SITEDB_BAR, "Show or hide the Site Database Window"},
        {ID_WINDOW_SITEDB, "Show or hide the Site Database Window"},
        {ID_RES_NORMAL, "Display normal resolution data."},
        {ID_RES_HIGH, "Display high resolution data."},
    };
    return prompts;
}

// A place saved on a screen that has gone, or partly off the screens there
// are now, is brought whole onto the screen it shows most on (else the
// primary one).
void keepOnAScreen(QWidget &window)
{
    // The steps are: find the screen that shows the largest part of the window, cut the size to
    // that screen, then shift the window inside it.
    const QRect placed = window.geometry();
    QScreen *screen = nullptr;
    qint64 shown = 0;
    for (QScreen *candidate : QGuiApplication::screens()) {
        const QRect common = candidate->availableGeometry() & placed;
        // Screens without overlap give an area of 0 and never win, and on a tie the first screen
        // stays. The 64-bit product cannot overflow for large desktops.
        if (qint64(common.width()) * common.height() > shown) {
            shown = qint64(common.width()) * common.height();
            screen = candidate;
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A window that lies wholly on its screen keeps the exact place it was saved with.
    if (area.contains(placed))
        return;
    QRect inside(placed.topLeft(), placed.size().boundedTo(area.size()));
    // QRect's right edge is left + width - 1, hence the + 1. On an area from 0 to 1919, a window
    // 1000 wide at 1500 may start at 920 at most, so it moves to 920. The size was cut first,
    // which keeps the upper bound from falling below the lower one.
    inside.moveLeft(qBound(area.left(), inside.left(), area.right() - inside.width() + 1));
    inside.moveTop(qBound(area.top(), inside.top(), area.bottom() - inside.height() + 1));
    window.setGeometry(inside);
}

bool isFrameMenu(int menu)
{
    // Under these menus the site database window answers commands first; under the others the
    // active child does.
    return menu == MenuNoDatabase || menu == MenuGroup || menu == MenuSite;
}
} // namespace

KRebuildableGraph::~KRebuildableGraph()
{
    // A rebuild still waiting for this manager would otherwise call a destroyed object when the
    // timer fires. The main window may already be gone, hence the test.
    if (s_mainFrame)
        s_mainFrame->CancelGraphRebuild(this);
}

CMainFrame::CMainFrame()
{
    s_mainFrame = this;
    setObjectName(QStringLiteral("100"));
    // Qt's default coarse timer may be off by about 5 percent, up to 3 seconds in a minute, which
    // would pull the ticks away from the whole minute.
    m_autoTimer.setTimerType(Qt::PreciseTimer);
    KEventGuard::Connect(&m_autoTimer, &QTimer::timeout, this, &CMainFrame::onAutoDownloadTick,
                         QStringLiteral("Automatic download"));
    // Single shot with a restart on each request: a burst of changes less than 250 ms apart ends
    // in one rebuild.
    m_graphTimer.setSingleShot(true);
    m_graphTimer.setInterval(250);
    KEventGuard::Connect(&m_graphTimer, &QTimer::timeout, this, &CMainFrame::onGraphRebuildTick,
                         QStringLiteral("Graph rebuild"));
    // The update pass of the menus' enable and check states runs while idle.
    m_updateTimer.setInterval(200);
    connect(&m_updateTimer, &QTimer::timeout, this, [this] {
        // The menu is settled first, because the routing behind the command states depends on
        // which menu is shown.
        UpdateSiteMenu();
        UpdateCommandStates();
    });
}

CMainFrame::~CMainFrame()
{
    // ExitInstance may have called this already; a second call finds no sub windows and
    // m_codesOpen false, and does nothing more. s_mainFrame is cleared afterwards, so graph
    // managers destroyed along with the children can still cancel their rebuilds.
    ReleaseChildren();
    if (s_mainFrame == this)
        s_mainFrame = nullptr;
}

void CMainFrame::ReleaseChildren()
{
    // The timers stop first, so that no tick can reach a window or a database that is about to go.
    m_updateTimer.stop();
    m_autoTimer.stop();
    m_graphTimer.stop();
    m_pendingGraph = nullptr;
    // Children go before the codes database they may read from.
    if (m_mdi)
        for (QMdiSubWindow *sub : m_mdi->subWindowList())
            delete sub;
    // The flag is set only after Kdbmgr::create succeeded, so destroy is called once for each
    // successful create and not after a failed one.
    if (m_codesOpen) {
        m_codesOpen = false;
        Kdbmgr::destroy();
        FreeSystemTypes();
    }
}

CMainFrame *CMainFrame::instance()
{
    return s_mainFrame;
}

QString CMainFrame::GetStartupFolder()
{
    return zen::Paths::startFolder();
}

bool CMainFrame::Create()
{
    if (!KActivityLog::IsOpen())
        KActivityLog::Open();
    QString osText;
    CKYVAApp::GetOSVersionText(osText);
    KActivityLog::Write(QStringLiteral("Log started at:"));
    KActivityLog::WriteTimeStamp();
    KActivityLog::Write(QStringLiteral("Zenthora 3 Version %1").arg(CKYVAApp::VersionText()));
    KActivityLog::Write(QStringLiteral("Running on %1").arg(osText));

    setWindowTitle(QStringLiteral("%1 v%2").arg(QLatin1String(zen::kApplicationName), CKYVAApp::VersionText()));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_mdi = new QMdiArea(central);
    m_mdi->setObjectName(QStringLiteral("mdiClient"));
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    m_mdi->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    m_tabs = new KWorkbookTabs(m_mdi, central);
    layout->addWidget(m_mdi, 1);
    layout->addWidget(m_tabs);
    setCentralWidget(central);
    // Switches the menu as soon as another child is activated, without waiting for the next tick
    // of the update timer.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] {
        UpdateSiteMenu();
        UpdateCommandStates();
    });

    // The idle prompt comes back whenever a command prompt or a status tip
    // is cleared (menus and dialogs clear the message as they close).
    statusBar()->showMessage(QStringLiteral("Ready"));
    // Showing the prompt raises this signal again, but with text in it, so the handler does not
    // loop.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString &message) {
        if (message.isEmpty())
            statusBar()->showMessage(QStringLiteral("Ready"));
    });

    setDockOptions(QMainWindow::AnimatedDocks);
    m_bar = new QDockWidget(QStringLiteral("Site Database"), this);
    // saveState and restoreState recognise the bar by this name; with another name the saved place
    // would no longer be applied.
    m_bar->setObjectName(QStringLiteral("SiteDatabase"));
    m_bar->setAllowedAreas(Qt::LeftDockWidgetArea);
    m_bar->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                       QDockWidget::DockWidgetFloatable);
    m_barContainer = new QWidget(m_bar);
    m_barContainer->setObjectName(QStringLiteral("342"));
    auto *barLayout = new QVBoxLayout(m_barContainer);
    barLayout->setContentsMargins(2, 2, 2, 2);
    m_bar->setWidget(m_barContainer);
    addDockWidget(Qt::LeftDockWidgetArea, m_bar);
    resizeDocks({m_bar}, {220}, Qt::Horizontal);
    // The site database window may be set before or after Create. Whichever comes second does the
    // bar set-up, here or in SetSiteDatabaseWindow.
    if (m_siteDb)
        m_siteDb->SetupBar(m_barContainer);

    // The menus must exist before applyMenu, which looks them up by id.
    buildMenus();
    applyMenu(MenuNoDatabase);

    // The window comes back where the user left it, on a screen there is.
    const auto settings = zen::openSettings();
    const QByteArray geometry = settings->value(QStringLiteral("MainWindowGeometry")).toByteArray();
    // Missing or unreadable geometry gives the default size. A maximized or full-screen window is
    // left as restored, since setting a geometry on it would disturb that state.
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(1024, 720);
    else if (!isMaximized() && !isFullScreen())
        keepOnAScreen(*this);
    const QByteArray state = settings->value(QStringLiteral("BarState")).toByteArray();
    // Comes after addDockWidget, because restoreState only places bars that already exist.
    if (!state.isEmpty())
        restoreState(state);

    // Failure here makes Create return false, and startUp then destroys the window. m_codesOpen is
    // still false, so ReleaseChildren leaves the codes database alone.
    if (!Kdbmgr::create()) {
        KActivityLog::Write(QStringLiteral("CMainFrame::OnCreate() - Failed to open KYVA Database!"));
        zenMessageBox(QStringLiteral("Failed to open KYVA Database!"), QLatin1String(zen::kApplicationName), MB_OK);
        return false;
    }
    m_codesOpen = true;
    LoadSystemTypes();
    if (KSysTabledb *table = Kdbmgr::getSysTableDb()) {
        QString version;
        if (table->lookupStrVal(KSysTypeVer(QStringLiteral("_VERSION"), QStringLiteral("1")),
                                QStringLiteral("DBVERSION"), version, false))
            KActivityLog::Write(QStringLiteral("Database version: %1").arg(version));
    }
    // Started last, so the idle pass begins only when the window, the menus and the codes database
    // are all in place.
    m_updateTimer.start();
    return true;
}

void CMainFrame::SetSiteDatabaseWindow(KSiteDatabaseWindow *window)
{
    // Keeps a plain pointer. Before Create there is no container yet, and Create does the set-up
    // itself.
    m_siteDb = window;
    if (m_siteDb && m_barContainer)
        m_siteDb->SetupBar(m_barContainer);
}

QAction *CMainFrame::makeAction(int id, const QString &text)
{
    // One action serves an id in all menus, so one state change shows everywhere. The text and
    // shortcut of the first call stay; later texts for the same id are ignored.
    if (QAction *existing = m_actions.value(id))
        return existing;
    // "New &Group\tCtrl+G" becomes the label "New &Group" and the shortcut Ctrl+G; a text without
    // a tab is used whole and gets no shortcut.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    auto *action = new QAction(tab < 0 ? text : text.left(tab), this);
    action->setData(id);
    action->setObjectName(QString::number(id));
    if (tab >= 0) {
        action->setShortcut(QKeySequence(text.mid(tab + 1)));
        // Application-wide, so that the shortcut also works while focus is in another window of
        // the program, such as the floating bar.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    if (const char *prompt = statusPrompts().value(id))
        action->setStatusTip(QLatin1String(prompt));
    connect(action, &QAction::triggered, this, [this, id] {
        // Every command is an entry point of the event loop: a fault is shown, the program goes on.
        KEventGuard::Run(QStringLiteral("Command %1").arg(id), [this, id] { RouteCommand(id); });
        // Runs after the command even when it was refused, so enable and check marks follow its
        // effect at once.
        UpdateCommandStates();
    });
    addAction(action); // shortcuts work whatever menu shows
    m_actions.insert(id, action);
    return action;
}

void CMainFrame::buildMenus()
{
    // Turns an item list into a menu owned by the main window. current is where items go: -1 moves
    // it to a new submenu, -2 back to top.
    auto menu = [this](const QString &title, Items items) {
        auto *top = new QMenu(title, this);
        QMenu *current = top;
        for (const Item &item : items) {
            if (item.id == 0) {
                current->addSeparator();
            } else if (item.id == -1) {
                current = top->addMenu(QLatin1String(item.text));
            } else if (item.id == -2) {
                current = top;
            } else {
                current->addAction(makeAction(item.id, QLatin1String(item.text)));
            }
        }
        // Brings the states up to date just before the menu appears, so it does not show what the
        // last timer tick left.
        connect(top, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
        return top;
    };
    auto windowMenu = [&](Items items) {
        QMenu *m = menu(QStringLiteral("&Window"), items);
        connect(m, &QMenu::aboutToShow, this, [this, m] { fillWindowList(m); });
        return m;
    };
    auto file = [&](Items items) { return menu(QStringLiteral("&File"), items); };
    auto help = [&] { return menu(QStringLiteral("&Help"), kHelp); };

    // Each menu id gets QMenu objects of its own, even for equal lists, while the actions in them
    // are shared through makeAction.
    m_menus[MenuNoDatabase] = {file(kFile100), windowMenu(kWindow), help()};
    m_menus[MenuGroup] = {file(kFileDb), menu(QStringLiteral("&Edit"), kEdit), windowMenu(kWindow), help()};
    m_menus[MenuSite] = {file(kFileDb), menu(QStringLiteral("&Edit"), kEdit), menu(QStringLiteral("&Site"), kSite),
                         windowMenu(kWindow), help()};
    m_menus[MenuGroupSettings] = {file(kFileDb), menu(QStringLiteral("&Group"), kSettingsMenu), windowMenu(kWindow),
                                  help()};
    m_menus[MenuSiteSettings] = {file(kFileDb), menu(QStringLiteral("&Site"), kSite), windowMenu(kWindow), help()};
    m_menus[MenuConsole] = {file(kFileDb), menu(QStringLiteral("&Site"), kSite), windowMenu(kWindow), help()};
    m_menus[MenuGraph] = {file(kFileGraph102),
                          menu(QStringLiteral("&Site"), kSiteGraph102),
                          menu(QStringLiteral("&Graph"), kGraph102),
                          menu(QStringLiteral("&Display"), kDisplay),
                          windowMenu(kWindowGraph),
                          help()};
    m_menus[MenuGraphExport] = {file(kFileGraph114),
                                menu(QStringLiteral("&Site"), kSiteGraph114),
                                menu(QStringLiteral("&Graph"), kGraph114),
                                menu(QStringLiteral("&Display"), kDisplay),
                                windowMenu(kWindow),
                                help()};
    // The bar's show/hide command has no menu text of its own.
    makeAction(ID_TOGGLE_SITEDB_BAR, QStringLiteral("Site Database"));
}

void CMainFrame::fillWindowList(QMenu *menu)
{
    // Removes just the entries marked by an earlier call. actions() returns a copy of the list, so
    // deleting while looping is fine; a deleted action leaves its menu by itself.
    for (QAction *a : menu->actions())
        if (a->property("zenWindowList").toBool())
            delete a;
    const auto windows = m_mdi->subWindowList(QMdiArea::CreationOrder);
    int n = 0;
    for (QMdiSubWindow *sub : windows) {
        if (sub->isHidden())
            continue;
        // The separator is added with the first visible window, so an empty list leaves no stray
        // line.
        if (n == 0) {
            QAction *sep = menu->addSeparator();
            sep->setProperty("zenWindowList", true);
        }
        // Stops before a tenth entry, as the number is also a one-digit access key, &1 to &9.
        // Hidden windows were skipped above and use up no number.
        if (++n > 9)
            break;
        // The title is filled in last, so a %1 or %2 within it is not replaced.
        QAction *a = menu->addAction(QStringLiteral("&%1 %2").arg(n).arg(sub->windowTitle()));
        a->setProperty("zenWindowList", true);
        a->setCheckable(true);
        a->setChecked(sub == m_mdi->currentSubWindow());
        // The window may be closed between filling the menu and choosing the entry; the guarded
        // pointer is null then and the choice does nothing.
        QPointer<QMdiSubWindow> target(sub);
        connect(a, &QAction::triggered, this, [this, target] {
            if (target)
                m_mdi->setActiveSubWindow(target);
        });
    }
}

void CMainFrame::applyMenu(int menuId)
{
    // An id without a menu of its own falls back to the menu chosen by the tree's selection.
    if (!m_menus.contains(menuId))
        menuId = m_frameMenu;
    m_shownMenu = menuId;
    // The update timer comes through here five times a second. Rebuilding the bar on each pass
    // would disturb a menu the user has open.
    if (menuId == m_lastMenu)
        return;
    QMenuBar *bar = menuBar();
    // Only takes the menus out of the bar; they belong to the main window and are used again on
    // the next switch.
    bar->clear();
    for (QMenu *m : m_menus.value(menuId))
        bar->addMenu(m);
    m_lastMenu = menuId;
    // The new menu changes who answers a command, so the states must be asked for again.
    UpdateCommandStates();
}

void CMainFrame::SelectFrameMenu(int menuId)
{
    // Ids of child menus are ignored, as those come from the child's own MenuId. The choice made
    // here lasts until UpdateSiteMenu derives it from the selection again.
    if (!isFrameMenu(menuId))
        return;
    m_frameMenu = menuId;
    KWSWorksheet *child = ActiveChild();
    applyMenu(child && child->MenuId() ? child->MenuId() : m_frameMenu);
}

void CMainFrame::UpdateSiteMenu()
{
    // The tree's selection decides every time: whatever opened, created or
    // closed a database, or moved the selection, the menu follows.
    const bool open = m_siteDb && m_siteDb->IsDatabaseOpen();
    m_frameMenu = open ? m_siteDb->MenuForSelection() : MenuNoDatabase;
    // An answer that is not a frame menu is replaced by the group menu while a database is open,
    // so m_frameMenu always holds one of the three frame menus here.
    if (!isFrameMenu(m_frameMenu))
        m_frameMenu = open ? MenuGroup : MenuNoDatabase;
    KWSWorksheet *child = ActiveChild();
    // An active child with a menu id of its own takes precedence; an id of 0 means it uses the
    // frame's menu.
    applyMenu(child && child->MenuId() ? child->MenuId() : m_frameMenu);
}

KWSWorksheet *CMainFrame::ActiveChild() const
{
    // currentSubWindow, unlike activeSubWindow, keeps its answer while another program has the
    // focus, so the menu does not change when the user switches away.
    QMdiSubWindow *sub = m_mdi ? m_mdi->currentSubWindow() : nullptr;
    // A window hidden on its way out (its site may be gone already) takes no commands.
    return sub && !sub->isHidden() ? qobject_cast<KWSWorksheet *>(sub->widget()) : nullptr;
}

// Returns the sub window hidden, so that CreateChild can bind the child before anything is seen.
// setWidget makes the sub window the child's parent: closing or deleting the one destroys the
// other.
QMdiSubWindow *CMainFrame::AddChild(KWSWorksheet *child)
{
    auto *sub = new QMdiSubWindow;
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWidget(child);
    m_mdi->addSubWindow(sub);
    sub->hide();
    // At least 480 by 320, with each side taken separately: a size hint of 600 by 200 opens at 600
    // by 320.
    sub->resize(std::max(480, child->sizeHint().width()), std::max(320, child->sizeHint().height()));
    return sub;
}

void CMainFrame::FitChildToContent(QMdiSubWindow *sub)
{
    // Takes the larger of the two wishes in each direction, so neither the sub window's hint nor
    // the child's opening size is cut short by the other.
    QSize need = sub->sizeHint();
    if (const auto *child = qobject_cast<KWSWorksheet *>(sub->widget()))
        need = need.expandedTo(child->OpeningSize());
    const QScreen *shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect work = shownOn ? shownOn->availableGeometry() : QRect();
    QWidget *viewport = m_mdi->viewport();
    // CreateChild can get here before the main window is shown. The viewport has no laid-out size
    // then, so only the screen limits the child, and its position is left alone.
    if (!isVisible()) {
        // No area to measure yet.
        sub->resize(work.isEmpty() ? need : need.boundedTo(work.size()));
        return;
    }
    // The main window keeps the size the user gave it: the child takes what
    // it needs of the part of the area that the work area shows, and scrolls
    // the rest.
    QRect room = viewport->rect();
    if (!work.isEmpty()) {
        // The work area is moved into viewport coordinates and intersected with the viewport,
        // which leaves the part really on the screen. Without any overlap the whole viewport is
        // used.
        const QRect shown = room & QRect(viewport->mapFromGlobal(work.topLeft()), work.size());
        if (!shown.isEmpty())
            room = shown;
    }
    QRect placed(sub->pos(), need.boundedTo(room.size()));
    // The inner min holds the right edge inside, the outer max the left one. In a room from 0 to
    // 999, a child 600 wide at 500 moves to 400, and one at -50 moves to 0.
    placed.moveLeft(std::max(room.left(), std::min(placed.left(), room.right() - placed.width() + 1)));
    placed.moveTop(std::max(room.top(), std::min(placed.top(), room.bottom() - placed.height() + 1)));
    sub->setGeometry(placed);
}

// Finds who owns a command and fills in its state. The first target to return true ends the
// search, even if it disabled the command. The order must match RouteCommand, or one target would
// allow what another carries out.
bool CMainFrame::RouteUpdate(int id, KCmdState &state)
{
    // Commands in the bar's range belong to the site database window alone, whichever menu is
    // shown.
    if (id >= IDC_BAR_FIRST && id <= IDC_BAR_LAST)
        return m_siteDb && m_siteDb->UpdateCommand(id, state);
    if (isFrameMenu(m_shownMenu)) {
        if (m_siteDb && m_siteDb->UpdateCommand(id, state))
            return true;
    } else if (KWSWorksheet *child = ActiveChild()) {
        if (child->UpdateCommand(id, state))
            return true;
    }
    if (UpdateCommand(id, state))
        return true;
    if (m_appTarget && m_appTarget->UpdateCommand(id, state))
        return true;
    // The database commands a child window's menu carries (password, import)
    // belong to the site database window.
    return !isFrameMenu(m_shownMenu) && m_siteDb && m_siteDb->UpdateCommand(id, state);
}

bool CMainFrame::RouteCommand(int id)
{
    // A command runs only when its update rule allows it (a shortcut can fire
    // while its menu is not shown).
    KCmdState state;
    // A command no target knows and one that is disabled both stop here, before any target's
    // OnCommand is called.
    if (!RouteUpdate(id, state) || !state.enabled)
        return false;
    if (id >= IDC_BAR_FIRST && id <= IDC_BAR_LAST)
        return m_siteDb && m_siteDb->OnCommand(id);
    // The same order as in RouteUpdate. A target that returns false passes the command on to the
    // next.
    if (isFrameMenu(m_shownMenu)) {
        if (m_siteDb && m_siteDb->OnCommand(id))
            return true;
    } else if (KWSWorksheet *child = ActiveChild()) {
        if (child->OnCommand(id))
            return true;
    }
    if (OnCommand(id))
        return true;
    if (m_appTarget && m_appTarget->OnCommand(id))
        return true;
    return !isFrameMenu(m_shownMenu) && m_siteDb && m_siteDb->OnCommand(id);
}

void CMainFrame::UpdateCommandStates()
{
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        // A fresh state for each command, so nothing set for the previous one carries over.
        KCmdState state;
        const bool handled = RouteUpdate(it.key(), state);
        QAction *action = it.value();
        // A command that nobody answers for under the shown menu is greyed out, which also
        // disables its shortcut.
        action->setEnabled(handled && state.enabled);
        // Must come before setChecked, which has no effect on an action that is not checkable.
        // setChecked does not raise triggered, so this pass runs no command.
        action->setCheckable(handled && state.checkable);
        if (action->isCheckable())
            action->setChecked(state.checked);
        // An empty text means no change: the action keeps the last text it was given.
        if (!state.text.isEmpty())
            action->setText(state.text);
    }
}

// True says that the command belongs to the main window, not that it is enabled; that is told by
// the state. Cases that set nothing leave the state's defaults in force.
bool CMainFrame::UpdateCommand(int id, KCmdState &state)
{
    const bool open = m_siteDb && m_siteDb->IsDatabaseOpen();
    switch (id) {
    case ID_FILE_CLOSE:
        state.enabled = m_mdi && m_mdi->currentSubWindow();
        return true;
    case ID_WINDOW_SITEDB:
    case ID_TOGGLE_SITEDB_BAR:
        state.checkable = true;
        state.checked = m_bar && m_bar->isVisible();
        return true;
    case ID_GLOBAL_SETTINGS:
        // The dialog edits the open database's root record.
        state.enabled = open && m_siteDb->GetRootDefaults();
        return true;
    case ID_SITEDB_REPORT:
    case ID_EXPORT_PREFS:
        state.enabled = m_siteDb != nullptr;
        return true;
    case ID_DEFAULT_GRAPH_SETTINGS:
        // The window edits the root record: not while a close or a delete waits.
        state.enabled = open && !m_siteDb->IsDeferredActionRunning();
        return true;
    case ID_ACTIVITY_LOG:
    case ID_BROWSE_LOG_FOLDER:
    case ID_APP_EXIT:
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE_HORZ:
    case ID_WINDOW_TILE_VERT:
    case ID_WINDOW_ARRANGE:
        return true;
    default:
        return false;
    }
}

// Returns true for its own commands even when there was nothing to do, such as a log file that
// does not exist, so no later target is tried.
bool CMainFrame::OnCommand(int id)
{
    switch (id) {
    case ID_FILE_CLOSE:
        if (QMdiSubWindow *sub = m_mdi->currentSubWindow())
            sub->close();
        return true;
    case ID_WINDOW_SITEDB:
    case ID_TOGGLE_SITEDB_BAR:
        m_bar->setVisible(!m_bar->isVisible());
        return true;
    case ID_GLOBAL_SETTINGS:
        showGlobalSettings();
        return true;
    case ID_SITEDB_REPORT:
        if (m_siteDb)
            m_siteDb->ShowReportWindow();
        return true;
    case ID_DEFAULT_GRAPH_SETTINGS:
        if (m_siteDb && m_siteDb->IsDatabaseOpen())
            m_siteDb->ShowDefaultTraceSettings();
        return true;
    case ID_EXPORT_PREFS:
        if (m_siteDb)
            m_siteDb->EditExportPreferences();
        return true;
    case ID_ACTIVITY_LOG: {
        QString path;
        KActivityLog::GetFilePath(path);
        // The log may not have been written yet; without a file the command does nothing and shows
        // no message.
        if (!path.isEmpty() && QFileInfo(path).isFile())
            ShowWithDesktop(path, QStringLiteral("Activity Log"));
        return true;
    }
    case ID_BROWSE_LOG_FOLDER: {
        QString folder;
        KActivityLog::GetFolder(folder);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            ShowWithDesktop(folder, QStringLiteral("Activity Log"));
        return true;
    }
    case ID_APP_EXIT:
        // Goes through closeEvent, so the site database window can still refuse or put off the
        // exit.
        close();
        return true;
    case ID_WINDOW_CASCADE:
        m_mdi->cascadeSubWindows();
        return true;
    case ID_WINDOW_TILE_HORZ:
        tileWindows(true);
        return true;
    case ID_WINDOW_TILE_VERT:
        tileWindows(false);
        return true;
    case ID_WINDOW_ARRANGE:
        arrangeIcons();
        return true;
    default:
        return false;
    }
}

void CMainFrame::tileWindows(bool horizontally)
{
    QList<QMdiSubWindow *> windows;
    // Creation order keeps each window's place the same from one tiling to the next, whichever was
    // active last. Hidden and minimized windows take no share.
    for (QMdiSubWindow *sub : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (sub->isVisible() && !sub->isMinimized())
            windows.append(sub);
    if (windows.isEmpty())
        return;
    const QRect area = m_mdi->viewport()->rect();
    const int n = int(windows.size());
    // The multiplication comes before the division, so rounding does not add up. Three windows in
    // a height of 500 are 166 high with tops at 0, 166 and 333, leaving gaps of no more than one
    // pixel.
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow *sub = windows[i];
        // A maximized window has to be restored first, since it would not keep a tile's geometry.
        if (sub->isMaximized())
            sub->showNormal();
        // Horizontally: windows stacked one above the other, each full width.
        if (horizontally)
            sub->setGeometry(area.left(), area.top() + i * area.height() / n, area.width(), area.height() / n);
        else
            sub->setGeometry(area.left() + i * area.width() / n, area.top(), area.width() / n, area.height());
    }
}

// Lines the minimized windows up along the bottom edge from left to right, in creation order. The
// row does not wrap: x simply grows by each width.
void CMainFrame::arrangeIcons()
{
    const QRect area = m_mdi->viewport()->rect();
    int x = 0;
    for (QMdiSubWindow *sub : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isVisible() || !sub->isMinimized())
            continue;
        // bottom() is the last row inside the area, hence the + 1: in an area 600 high, an icon 30
        // high is placed at 570.
        sub->move(x, area.bottom() - sub->height() + 1);
        x += sub->width();
    }
}

void CMainFrame::showGlobalSettings()
{
    // Null without an open database or its root record; then no dialog is opened.
    KGlobalDefaults *defaults = GetSiteRootModel();
    if (!defaults)
        return;
    KOptionsDlg dlg(defaults, this);
    dlg.SetSiteDBWnd(m_siteDb);
    zen::MessageBoxService::instance().runDialog(dlg); // tests answer it
}

KGlobalDefaults *CMainFrame::GetSiteRootModel() const
{
    return m_siteDb && m_siteDb->IsDatabaseOpen() ? m_siteDb->GetRootDefaults() : nullptr;
}

void CMainFrame::LoadLastSiteDatabase()
{
    if (!m_siteDb)
        return;
    const QString path = m_siteDb->GetLastSiteDatabasePath();
    // The bar is brought back even if the restored state had it hidden, as the database about to
    // load is shown there.
    if (m_bar->isHidden())
        m_bar->show();
    // With no last database there is nothing to wait for, so the wait window and the menu update
    // below are skipped; the update timer corrects the menu on its next tick.
    if (path.isEmpty()) {
        m_siteDb->NewSiteDatabase(false);
        return;
    }
    KWaitFDDlg wait(this);
    wait.SetMessages(path, QStringLiteral("Loading Site Database:"), QStringLiteral("Please Wait..."));
    // Modeless, because the loading runs in this same call, while the wait window stands open.
    wait.CreateModeless(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The cursor comes back however the loading ends.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    m_siteDb->OpenSiteDatabase(path);
    wait.close();
    // Shows the menu that fits the outcome at once, whether or not a database was opened.
    UpdateSiteMenu();
}

void CMainFrame::StartAutoDownloadTimer()
{
    m_autoTimer.stop();
    // Once aligned, a restart simply counts a full minute from now.
    if (m_aligned) {
        m_autoTimer.start(60000);
    } else {
        // The first tick falls on the next whole minute.
        const int s = zen::Clock::now().time().second();
        // At second 42 this waits 18 seconds, at second 0 a full 60. Milliseconds are not counted,
        // so the tick may fall up to a second after the minute.
        m_autoTimer.start((60 - s) * 1000);
    }
}

void CMainFrame::StopAutoDownloadTimer()
{
    m_autoTimer.stop();
    // Forgets the alignment, so the next start waits for a whole minute again.
    m_aligned = false;
}

void CMainFrame::onAutoDownloadTick()
{
    // The first tick came after a shortened wait; from here on the timer runs at a steady minute.
    if (!m_aligned) {
        m_aligned = true;
        m_autoTimer.start(60000);
    }
    if (m_schedule) {
        // A failed check is logged and nothing more. The timer keeps running, so the schedule is
        // looked at again a minute later.
        try {
            m_schedule->CheckAppointments();
        } catch (const std::exception &e) {
            KActivityLog::Write(QStringLiteral("Auto-download check failed: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void CMainFrame::ScheduleGraphRebuild(KRebuildableGraph *manager)
{
    // There is one waiting place: a later call replaces the manager held there, and start() begins
    // the 250 ms anew.
    m_pendingGraph = manager;
    m_graphTimer.start();
}

void CMainFrame::CancelGraphRebuild(KRebuildableGraph *manager)
{
    // Only the manager that is waiting can cancel; a call for any other leaves the rebuild in
    // place.
    if (m_pendingGraph == manager) {
        m_pendingGraph = nullptr;
        m_graphTimer.stop();
    }
}

void CMainFrame::onGraphRebuildTick()
{
    KRebuildableGraph *manager = m_pendingGraph;
    // Emptied before the rebuild, so that a request made while the graph is being rebuilt is kept
    // and not wiped out afterwards.
    m_pendingGraph = nullptr;
    if (!manager)
        return;
    // The old windows go first; ShowGraph then builds the graph anew.
    manager->DestroyWindows();
    manager->ShowGraph();
}

void CMainFrame::InvalidateWorkbookTab(QWidget *child, bool toRightEdge)
{
    if (!m_tabs)
        return;
    QMdiSubWindow *sub = nullptr;
    // Climbs from the widget itself through its parents to the nearest sub window, so a page deep
    // inside a child may be passed. If there is none, InvalidateTab receives null.
    for (QWidget *w = child; w && !sub; w = w->parentWidget())
        sub = qobject_cast<QMdiSubWindow *>(w);
    m_tabs->InvalidateTab(sub, toRightEdge);
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    if (m_siteDb && m_siteDb->IsDatabaseOpen()) {
        if (!m_siteDb->IsDeferredActionRunning()) {
            // Read and stored while the database is still open, for LoadLastSiteDatabase at the
            // next start. With a deferred action running, the stored path is left as it is.
            const QString path = m_siteDb->GetDatabasePath();
            if (!path.isEmpty())
                CQXRegistry::WriteValue(QStringLiteral("SiteDB"), QStringLiteral("LastSiteDB"), path);
        }
        // Asked before anything else is shut down: if the close is refused or deferred, the timers
        // keep running and no settings are written.
        const int result = m_siteDb->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseMainWindow);
        if (result != KSiteDatabaseWindow::Closed) {
            // Refused, or deferred until the sites have finished (the site
            // database window closes the main window itself then).
            event->ignore();
            return;
        }
    }
    StopAutoDownloadTimer();
    const auto settings = zen::openSettings();
    // These are the two values Create reads back. They are saved only when the window really
    // closes.
    settings->setValue(QStringLiteral("MainWindowGeometry"), saveGeometry());
    settings->setValue(QStringLiteral("BarState"), saveState());
    m_updateTimer.stop();
    event->accept();
}

// The opener given here replaces the desktop for all later calls of openUrl; an empty function
// brings the normal way back.
void CMainFrame::SetUrlOpenerForTest(std::function<bool(const QUrl &)> opener)
{
    s_urlOpener = std::move(opener);
}

bool CMainFrame::OpenWithDesktop(const QString &path)
{
    // A missing file ends here with false, the same answer as a desktop that could not open it.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // The path is made absolute first, as a file URL from a relative path would depend on the
    // reader's current folder.
    return openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// The desktop found nothing to open it with: without this box the command
// would seem to do nothing.
bool CMainFrame::ShowWithDesktop(const QString &path, const QString &caption)
{
    if (OpenWithDesktop(path))
        return true;
    const QFileInfo info(path);
    // Both values go in through one arg() call, so a percent sign in the path is left as it is.
    zenMessageBox(QStringLiteral("No program to show the %1\n%2\nwas found on this computer.")
                      .arg(info.isDir() ? QStringLiteral("folder") : QStringLiteral("file"),
                           QDir::toNativeSeparators(info.absoluteFilePath())),
                  caption, MB_OK | MB_ICONEXCLAMATION);
    return false;
}

bool CMainFrame::openUrl(const QUrl &url)
{
    if (s_urlOpener)
        return s_urlOpener(url);
    return zen::openUrlWithStartLimits(url);
}
