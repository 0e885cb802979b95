/*
 * Runs the console window of one session: it shows the session's log lines, lamps, meter and live
 * menu tree, and keeps the window's place in the site. The session calls in through a link object,
 * and three timers do the periodic work of lamps and blinking, access countdown and quit button.
 * The selected tab and the displayed page are separate states: a page whose values are still
 * missing stays selected but undisplayed until the lamp timer finds them all in. The session
 * pointer is set while the views are built and cleared by DetachSession, so code that needs it
 * tests it first.
 */
#include "console/KOCFrame.h"

#include "comm/KComManager.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "console/KMTMenuModel.h"
#include "console/KMibMenuTree.h"
#include "console/KOCPages.h"
#include "console/KRTValueModel.h"
#include "datadict/KSystemTbl.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSysSiteModel.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <algorithm>

// The timers are only configured here. InitializeViews and ShowConsole start the lamp timer,
// RestartAccessCountdown the access timer and EnableConnectionPage the quit timer.
KOCFrame::KOCFrame(QWidget *parent) : KTabFrame(parent), m_waitBox(this)
{
    KWSWorksheet::SetTitle(QStringLiteral("Operator's Console"));
    SetSubtitle(QStringLiteral("Operator's Console"));
    setMinimumSize(159, 128);
    m_waitBox.SetMessage(kWaitText);
    m_lampTimer.setInterval(100);
    m_accessTimer.setInterval(1000);
    m_quitTimer.setInterval(kQuitReenableMs);
    m_quitTimer.setSingleShot(true);
    KEventGuard::Connect(&m_lampTimer, &QTimer::timeout, this, &KOCFrame::OnLampTimer, QStringLiteral("Console"));
    KEventGuard::Connect(&m_accessTimer, &QTimer::timeout, this, &KOCFrame::OnAccessTimer, QStringLiteral("Console"));
    KEventGuard::Connect(&m_quitTimer, &QTimer::timeout, this, &KOCFrame::OnQuitTimer, QStringLiteral("Console"));
}

// Detaches the page so that it lets go of the tree before the window's own parts are destroyed.
KOCFrame::~KOCFrame()
{
    if (m_menuTreePage)
        m_menuTreePage->Detach();
}

void KOCFrame::DetachSession()
{
    // Must come first: storing needs both the session, for its site, and a window that is still
    // visible.
    storePlacement();
    m_lampTimer.stop();
    m_accessTimer.stop();
    m_quitTimer.stop();
    m_waitBox.hide();
    if (m_menuTreePage) {
        // The tree may already be gone: the page forgets it before it goes.
        m_menuTreePage->Detach();
        if (KTabView *view = GetTabView())
            view->RemovePage(view->FindPage(m_menuTreePage));
        m_menuTreePage = nullptr;
    }
    // From here on GetMenuTreeRoot gives null, SetPollList does nothing, and closeEvent lets the
    // window close instead of aborting the session.
    m_session = nullptr;
    m_alarm = false;
}

void KOCFrame::logSiteLine(const QString &text) const
{
    KActivityLog::WriteForSite(GetTitle(), text);
}

bool KOCFrame::InitializeViews()
{
    if (!KTabFrame::InitializeViews()) {
        logSiteLine(QStringLiteral("KOCFrame::InitializeViews() - KTabFrame initialization failed."));
        return false;
    }
    // Set before placeWindow, which reads the saved rectangle through the session's site.
    m_session = GetProxy();
    // Created hidden: the session shows the console while a connection is open.
    placeWindow();
    if (QMdiSubWindow *sub = SubWindow()) {
        sub->hide();
        // Installed after the window is placed and hidden, so the initial placement is not taken
        // for a move by the user.
        sub->installEventFilter(this);
    }
    m_waitBox.SetMessage(kWaitText);
    m_connPage = new KOCPageConnMgr(this);
    if (!m_connPage->CreatePage(this, nullptr, 0)) {
        logSiteLine(QStringLiteral("KOCFrame::InitializeViews() - Connection Manager Page create failed."));
        // The pointer must go back to null, because the forwarding methods below use it as their
        // test for a usable page.
        delete m_connPage;
        m_connPage = nullptr;
        return false;
    }
    GetTabView()->AddPage(QStringLiteral("Connection"), m_connPage);
    GetTabView()->TabCtrl()->setCurrentIndex(0);
    // Called directly, so the page is displayed even if tab 0 was already current and the
    // selection did not change.
    OnTabSelChange(false);
    // Its first tick stops it again if the console is still hidden; ShowConsole(true) then
    // restarts it.
    m_lampTimer.start();
    return true;
}

// Fits a saved rectangle into the parent, size first and then position. Saved {900, 10, 1500, 500}
// in a 1024 x 768 parent keeps its 600 x 490 size, but left becomes min(900, 1024 - 600) = 424
// while top stays 10. A parent size of 0 does not limit the size, and puts the window at 0 in that
// direction.
QRect KOCFrame::PlaceRect(const zen::ArchiveRect &saved, int parentWidth, int parentHeight)
{
    zen::ArchiveRect r = saved;
    // Four zeros stand for a place that was never saved, and give the default size.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)
        r = {0, 0, 581, 486};
    // At least 318 x 128, but never larger than the area: a console wider
    // than a narrow area would have its title bar buttons out of reach.
    int width = std::max(r.right - r.left, 318);
    int height = std::max(r.bottom - r.top, 128);
    if (parentWidth > 0)
        width = std::min(width, parentWidth);
    if (parentHeight > 0)
        height = std::min(height, parentHeight);
    // The outer max makes the left edge win, so a negative saved position ends at 0.
    const int left = std::max(0, std::min(r.left, parentWidth - width));
    const int top = std::max(0, std::min(r.top, parentHeight - height));
    return QRect(left, top, width, height);
}

void KOCFrame::placeWindow()
{
    zen::ArchiveRect saved;
    qint32 show = 0;
    if (auto *site = m_session ? dynamic_cast<KSysSiteModel *>(m_session->getSite()) : nullptr)
        site->GetConsolePlacement(saved, show);
    QWidget *window = windowToShow();
    const QWidget *parent = window->parentWidget();
    // Without a parent there is no area to measure, so 1024 x 768 is assumed.
    const QSize area = parent ? parent->size() : QSize(1024, 768);
    window->setGeometry(PlaceRect(saved, area.width(), area.height()));
}

void KOCFrame::placementChanged()
{
    QWidget *window = windowToShow();
    // A maximised or minimised geometry must not replace the normal one, which storePlacement
    // saves in its stead.
    if (!(window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        m_normalRect = window->geometry();
    // While the console is hidden, moves made by the program do not reach the site database.
    if (m_shown)
        storePlacement();
}

bool KOCFrame::eventFilter(QObject *watched, QEvent *event)
{
    // A sub-window is hidden while it is maximised or restored: its place
    // counts once it shows again.
    if (watched == SubWindow() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placementChanged();
    // The events are only observed; the base class still decides whether they are consumed.
    return KTabFrame::eventFilter(watched, event);
}

void KOCFrame::moveEvent(QMoveEvent *event)
{
    KTabFrame::moveEvent(event);
    // Inside the main window the sub-window's own events tell.
    if (!SubWindow())
        placementChanged();
}

// Does nothing without a site or while the window is invisible, so callers that hide the window
// must store first.
void KOCFrame::storePlacement()
{
    auto *site = m_session ? dynamic_cast<KSysSiteModel *>(m_session->getSite()) : nullptr;
    QWidget *window = windowToShow();
    if (!site || !window->isVisible())
        return;
    const bool normal = !(window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    // A maximised window is saved with its last normal rectangle, or with its present geometry if
    // none has been noted yet.
    const QRect g = normal || m_normalRect.isEmpty() ? window->geometry() : m_normalRect;
    // Only the corner is clamped, the size is kept: a 600 x 400 window at (-20, 30) is stored as
    // {0, 30, 600, 430}.
    zen::ArchiveRect rect{std::max(0, g.left()), std::max(0, g.top()), 0, 0};
    rect.right = rect.left + g.width();
    rect.bottom = rect.top + g.height();
    const qint32 show = window->isMaximized() ? 3 : 1;
    zen::ArchiveRect stored;
    qint32 storedShow = 0;
    site->GetConsolePlacement(stored, storedShow);
    // Storing marks the site database modified: only a real change does.
    if (!(stored == rect) || storedShow != show)
        site->SetConsolePlacement(rect, show);
}

// ---- lines and texts ------------------------------------------------------------------

void KOCFrame::AddOperationLine(const QString &text)
{
    // Without a connection page the text is dropped, not queued; the three methods below do the
    // same.
    if (m_connPage)
        m_connPage->AddOperationLine(text);
}

void KOCFrame::AddStatusLine(const QString &text)
{
    if (m_connPage)
        m_connPage->AddStatusLine(text);
}

void KOCFrame::AddDetailLine(const QString &text)
{
    if (m_connPage)
        m_connPage->AddDetailLine(text);
}

void KOCFrame::AddErrorLine(const QString &text)
{
    if (m_connPage)
        m_connPage->AddErrorLine(text);
}

QString KOCFrame::GetStatusText() const
{
    return m_connPage ? m_connPage->GetStatusText() : QString();
}

void KOCFrame::SetTimeoutMeter(int value)
{
    SetMeter(value);
}

// Returns the meter value held before the call. The page is given any value, but only one from 0
// to KLedBar::kMaximum that differs from the present one is kept and flagged for the workbook tab.
int KOCFrame::SetMeter(int value)
{
    if (!m_connPage)
        return m_meter;
    m_connPage->SetMeter(value);
    const int previous = m_meter;
    if (value != m_meter && value >= 0 && value <= KLedBar::kMaximum) {
        m_meter = value;
        m_indicatorsChanged = true;
    }
    return previous;
}

// Each disabling restarts the full 10 s wait. Enabling leaves a running timer alone, since its
// timeout merely enables the button once more.
void KOCFrame::EnableConnectionPage(bool enable)
{
    if (!m_connPage)
        return;
    m_connPage->EnableQuit(enable);
    // A session that never enables it again must not leave the user without it.
    if (!enable)
        m_quitTimer.start();
}

void KOCFrame::ShowDisconnectOption(bool show)
{
    if (m_connPage)
        m_connPage->ShowDisconnectOption(show);
}

bool KOCFrame::IsDisconnectAfterDownload() const
{
    return m_connPage && m_connPage->IsDisconnectAfterDownload();
}

void KOCFrame::NoteTxActivity()
{
    // Only noted here; the next lamp tick passes it to the page, so a burst of calls costs one
    // redraw.
    m_txSeen = true;
    if (!m_txShown)
        m_indicatorsChanged = true;
}

void KOCFrame::AbortSession()
{
    if (m_session)
        m_session->abortSession(false);
}

// ---- showing --------------------------------------------------------------------------

QWidget *KOCFrame::windowToShow()
{
    // Inside the main window the sub-window carries position, size and visibility, so those must
    // be read and set there and not on the frame.
    if (QMdiSubWindow *sub = SubWindow())
        return sub;
    return this;
}

void KOCFrame::ShowConsole(bool show)
{
    // Set before show(), because the show event leads to placementChanged, which stores the place
    // only while this is true.
    m_shown = show;
    if (show) {
        windowToShow()->show();
        if (QMdiSubWindow *sub = SubWindow(); sub && sub->mdiArea())
            sub->mdiArea()->setActiveSubWindow(sub);
        if (!m_lampTimer.isActive())
            m_lampTimer.start();
    } else {
        // Must precede hide(), as storePlacement ignores an invisible window.
        storePlacement();
        windowToShow()->hide();
        m_lampTimer.stop();
    }
}

bool KOCFrame::IsActiveChild() const
{
    if (QMdiSubWindow *sub = SubWindow())
        return sub->mdiArea() && sub->mdiArea()->activeSubWindow() == sub;
    return isVisible();
}

void KOCFrame::ActivateNextChild()
{
    if (QMdiSubWindow *sub = SubWindow(); sub && sub->mdiArea())
        sub->mdiArea()->activateNextSubWindow();
}

void KOCFrame::BringToTop()
{
    QWidget *w = windowToShow();
    w->show();
    w->raise();
    if (QMdiSubWindow *sub = SubWindow(); sub && sub->mdiArea())
        sub->mdiArea()->setActiveSubWindow(sub);
}

void KOCFrame::ShowWaitBox(const QString &text)
{
    m_waitBox.SetMessage(text);
    m_waitBox.CreateModeless(this);
}

void KOCFrame::CloseWaitBox()
{
    m_waitBox.hide();
}

// ---- tabs -----------------------------------------------------------------------------

void KOCFrame::OnTabSelChange(bool)
{
    // The tab control already has the new index, while CurrentPage is still the page on display.
    // The two are brought together here, at once or later through CheckCurrentPageReady.
    KTabView *view = GetTabView();
    const int index = view->TabCtrl()->currentIndex();
    KTabPage *page = view->GetPage(index);
    if (!page)
        return;
    if (auto *console = qobject_cast<KOCPage *>(page)) {
        // A page already on display is left alone, so its polling is not started again.
        if (console == view->CurrentPage())
            return;
        // True lets the page be displayed now. On false the old page stays in view behind the wait
        // box, and OnLampTimer watches for the values.
        if (console->StartPolling()) {
            view->SelectPage(index);
            fitMenuTreePage();
            CloseWaitBox();
        } else if (IsActiveChild() && !IsWaitBoxOpen()) {
            ShowWaitBox(kWaitText);
        }
        return;
    }
    view->SelectPage(index);
    CloseWaitBox();
}

// Returns true only if it switched. If the connection page is already displayed, m_previousTab is
// left untouched, so a second call does not overwrite the tab to return to.
bool KOCFrame::SwitchToConnectionTab()
{
    KTabView *view = GetTabView();
    if (!m_connPage || view->CurrentPage() == m_connPage)
        return false;
    const int index = view->FindPage(m_connPage);
    if (index < 0)
        return false;
    const int previous = view->TabCtrl()->currentIndex();
    {
        // Signals are blocked so that the change handler runs once, through the direct call below,
        // after m_previousTab has been set.
        const QSignalBlocker block(view->TabCtrl());
        view->TabCtrl()->setCurrentIndex(index);
    }
    m_previousTab = previous;
    OnTabSelChange(false);
    return true;
}

void KOCFrame::RestorePreviousTab()
{
    // The menu-tree tab may have gone meanwhile: a remembered index 1 fails against a PageCount of
    // 1, and the present tab stays.
    if (m_previousTab >= 0 && m_previousTab < GetTabView()->PageCount()) {
        const QSignalBlocker block(GetTabView()->TabCtrl());
        GetTabView()->TabCtrl()->setCurrentIndex(m_previousTab);
    }
    OnTabSelChange(false);
    // The remembered tab serves one return only.
    m_previousTab = -1;
}

// Builds the page on the first call. If it already exists, the current tab is just selected again,
// without a jump to the menu tree. False means there is no loaded tree or the page could not be
// created.
bool KOCFrame::CreateMenuTreePage()
{
    KTabView *view = GetTabView();
    int select = view->TabCtrl()->currentIndex();
    if (!m_menuTreePage) {
        if (!GetMenuTreeRoot())
            return false;
        m_menuTreePage = new KOCPageMenuTree(this);
        if (!m_menuTreePage->CreatePage(this, nullptr, 0)) {
            logSiteLine(QStringLiteral("KOCFrame::InitializeViews() - MenuTree Page create failed."));
            delete m_menuTreePage;
            m_menuTreePage = nullptr;
            return false;
        }
        select = view->AddPage(QStringLiteral("MenuTree"), m_menuTreePage);
        // Long menu titles widen the tree pane, leaving the values a third of the window.
        m_menuTreePage->FitTreeWidth(windowToShow()->width() * 2 / 3);
    }
    {
        const QSignalBlocker block(view->TabCtrl());
        view->TabCtrl()->setCurrentIndex(select);
    }
    OnTabSelChange(false);
    fitMenuTreePage();
    return true;
}

// The connection page is selected first, so that the page being removed is no longer the one on
// display.
void KOCFrame::RemoveMenuTreePage()
{
    KTabView *view = GetTabView();
    if (m_connPage && view->FindPage(m_connPage) >= 0) {
        {
            const QSignalBlocker block(view->TabCtrl());
            view->TabCtrl()->setCurrentIndex(view->FindPage(m_connPage));
        }
        OnTabSelChange(false);
    }
    if (m_menuTreePage) {
        // The page lets go of the tree before it is removed.
        m_menuTreePage->Detach();
        view->RemovePage(view->FindPage(m_menuTreePage));
        m_menuTreePage = nullptr;
    }
    // With the alarm off no new blink starts, and one that is lit goes out at tick 5.
    m_alarm = false;
}

void KOCFrame::RefreshMenuTreeValues()
{
    if (m_menuTreePage)
        m_menuTreePage->RefreshValues();
}

void KOCFrame::fitMenuTreePage()
{
    // The tree and grid fill the page area rather than scroll inside it.
    if (m_menuTreePage && m_menuTreePage->parentWidget())
        m_menuTreePage->resize(m_menuTreePage->parentWidget()->size());
}

void KOCFrame::resizeEvent(QResizeEvent *event)
{
    KTabFrame::resizeEvent(event);
    fitMenuTreePage();
    if (!SubWindow())
        placementChanged();
}

void KOCFrame::showEvent(QShowEvent *event)
{
    KTabFrame::showEvent(event);
    fitMenuTreePage();
    if (!SubWindow())
        placementChanged();
}

// ---- polling --------------------------------------------------------------------------

KMTRootModel *KOCFrame::GetMenuTreeRoot() const
{
    return m_session ? KMibMenuTree::RootOf(m_session->getMenuTree()) : nullptr;
}

// Before handing the list over, marks each model by whether the system table has already received
// its value, which is what the readiness of a page rests on.
void KOCFrame::SetPollList(std::vector<KRTValueModel *> &list, KOCPage *)
{
    if (!m_session)
        return;
    const KSystemTbl &values = m_session->getSystemTbl();
    // A vector of derived pointers does not convert to one of base pointers, so the list is
    // copied.
    std::vector<KPollModel *> models;
    models.reserve(list.size());
    for (KRTValueModel *model : list) {
        model->SetInitialised(values.isValueReceived(model->GetValueCode()));
        models.push_back(model);
    }
    m_session->setPollList(models, false);
}

// Completes a tab change that OnTabSelChange left waiting; does nothing while any value of the
// selected page is missing.
void KOCFrame::CheckCurrentPageReady()
{
    auto *page = qobject_cast<KOCPage *>(GetTabView()->GetPage(GetTabView()->TabCtrl()->currentIndex()));
    if (!page || !page->AreAllValuesInitialised())
        return;
    GetTabView()->SelectPage(GetTabView()->FindPage(page));
    fitMenuTreePage();
    if (IsWaitBoxOpen()) {
        // The earlier StartPolling call reported the page as not ready, so it is called again now
        // that the values are in.
        page->StartPolling();
        CloseWaitBox();
    }
}

void KOCFrame::RestartAccessCountdown()
{
    // Starting a running timer begins a new interval, so access ends 300 full seconds after the
    // latest call.
    m_countdown = kAccessSeconds;
    m_accessTimer.start();
}

// ---- timers ---------------------------------------------------------------------------

void KOCFrame::invalidateWorkbookTab()
{
    if (CMainFrame *main = CMainFrame::instance())
        main->InvalidateWorkbookTab(this, false);
}

void KOCFrame::OnLampTimer()
{
    // Ten ticks of 100 ms make a one-second cycle: with an alarm the blink is on for ticks 0 to 4
    // and off for 5 to 9.
    m_tick = (m_tick + 1) % 10;
    if (m_tick == 0 || m_tick == 5)
        GetTabView()->UpdateTabStates(m_tick == 5);
    // Does not test m_alarm, so a blink lit before the alarm ended is still put out.
    if (m_tick == 5 && m_blinkOn) {
        m_blinkOn = false;
        m_indicatorsChanged = true;
    }
    if (m_tick == 0 && m_alarm) {
        m_blinkOn = true;
        m_indicatorsChanged = true;
    }
    // A hidden console needs no ticks; ShowConsole(true) starts the timer again.
    if (!m_connPage || !m_shown) {
        m_lampTimer.stop();
        return;
    }
    if (m_session)
        if (KComManager *engine = m_session->getEngine(); engine && engine->takeReceivedActivity())
            m_rxSeen = true;
    // Repaints only on a change, not ten times a second.
    if (m_indicatorsChanged || m_rxShown != m_rxSeen) {
        m_txShown = m_txSeen;
        m_rxShown = m_rxSeen;
        invalidateWorkbookTab();
        m_connPage->SetLamps(m_txShown, m_rxShown);
        m_indicatorsChanged = false;
    }
    // Activity is gathered afresh for each tick.
    m_txSeen = false;
    m_rxSeen = false;
    // A page waiting for its first values is shown once they are all in.
    if (IsWaitBoxOpen() && m_menuTreePage &&
        GetTabView()->CurrentPage() != GetTabView()->GetPage(GetTabView()->TabCtrl()->currentIndex()))
        CheckCurrentPageReady();
}

// At zero the timer stops itself, so the session is reverted once per countdown.
void KOCFrame::OnAccessTimer()
{
    if (m_countdown > 0)
        --m_countdown;
    if (m_countdown == 0) {
        m_accessTimer.stop();
        if (m_session)
            m_session->revertToViewOnly();
    }
}

void KOCFrame::OnQuitTimer()
{
    m_quitTimer.stop();
    if (m_connPage)
        m_connPage->EnableQuit(true);
}

// The result is the blink phase, not success. False also comes back when there is nothing to show,
// with lamps off and meter 0.
bool KOCFrame::GetActivityIndicators(bool &transmit, bool &receive, int &meter) const
{
    transmit = receive = false;
    meter = 0;
    if (!m_session || !m_connPage || !m_shown)
        return false;
    transmit = m_txShown;
    receive = m_rxShown;
    meter = m_meter;
    return m_blinkOn;
}

bool KOCFrame::GetTabIndicators(KTabIndicators &indicators) const
{
    if (!m_session)
        return false;
    indicators.blink = GetActivityIndicators(indicators.transmit, indicators.receive, indicators.meter);
    return true;
}

void KOCFrame::closeEvent(QCloseEvent *event)
{
    // The session owns its console: closing asks it to stop instead.
    if (m_session) {
        // Ignoring the event keeps the window open; it goes when the session lets go of its link.
        event->ignore();
        AbortSession();
        return;
    }
    storePlacement();
    KTabFrame::closeEvent(event);
}

// ---- the session's link ---------------------------------------------------------------

KOCConsoleLink::~KOCConsoleLink()
{
    // The main window may have destroyed the frame already, which clears the guarded pointer.
    if (!m_frame)
        return;
    // Comes before hide(), so the place is stored while the window is still visible.
    m_frame->DetachSession();
    QWidget *window = m_frame->SubWindow() ? static_cast<QWidget *>(m_frame->SubWindow()) : m_frame.data();
    window->hide();
    // Deferred, so events still being handled for the window can finish. Deleting a sub-window
    // also deletes the frame inside it.
    window->deleteLater();
}

namespace {

class ConsoleFactory : public KSiteConsoleFactory {
public:
    std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KSysSiteModel &, KProxy &session) override
    {
        return KOCConsole::CreateConsoleFrame(session);
    }
};

} // namespace

// With a main window the frame becomes a child created through the application; otherwise it is
// bound directly and stands alone. Null means the session could not be attached.
std::unique_ptr<KConsoleWindow> KOCConsole::CreateConsoleFrame(KProxy &session)
{
    auto *frame = new KOCFrame;
    CKYVAApp *app = CKYVAApp::instance();
    if (app && app->MainFrame()) {
        if (!app->CreateChild(&session, frame, KCmd::MenuConsole,
                              [&session](KWSWorksheet *w) { return w->AttachProxy(&session); }))
            return nullptr;
        if (QMdiSubWindow *sub = frame->SubWindow())
            sub->hide();
    } else if (!frame->AttachProxy(&session)) {
        // Nothing else owns a frame without a main window, so it is deleted here.
        delete frame;
        return nullptr;
    }
    // The link does not keep the frame alive, but destroying the link closes the window.
    return std::make_unique<KOCConsoleLink>(frame);
}

void KOCConsole::InstallConsoleFactory()
{
    // Static, because the installed pointer must stay valid after this function returns.
    static ConsoleFactory factory;
    KSiteConsoleFactory::install(&factory);
}
