/*
 * Builds and runs the window that shows a site's graph: a toolbar above the history view, with the
 * event lanes in a splitter row below it while an event group is shown. The graph manager supplies
 * both views, and AttachGraphManager takes them in; the destructor hands them back so that the
 * site's next window can use them again. Commands are offered to the lane view first, then handled
 * here, then passed to the base worksheet. UpdateCommand holds the enabled and checked rules,
 * which the toolbar reads again after a change. The link and factory at the end connect the
 * application shell to manager and window.
 */
#include "graphs/KGraphFrame.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "datadict/KSiteServices.h"
#include "graphs/KGraphCVFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KHistoryExport.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/KTabFrame.h"
#include "shell/KWaitFDDlg.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Not a command: marks a toolbar table entry that becomes a separator and has no prompt.
constexpr int kSeparator = 0;
constexpr int kZoomIn = 32813;
constexpr int kTimeZoom = 32843;
constexpr int kZoomOut = 32814;
// Serves both as the lower pane's minimum height and as the floor for the height FitLowerRow asks
// for, so the two cannot disagree.
constexpr int kLowerRowMin = 50;
// A lower row shorter than this is given this height when there is room.
constexpr int kLowerRowFit = 56;

// Shown by OnCommand once the error itself has been written to the activity log.
const char *const kCommandError = "An error occured preventing applying or storing the selection.  More information is "
                                  "available in the activity log.";

struct ToolButton {
    int id;
    const char *prompt; // "status text\nbutton text"
};

// The graph toolbar, in order.
const ToolButton kToolButtons[] = {
    {KCmd::ID_FILE_PRINT, "Print the graph.\nPrint"},
    {KCmd::ID_FILE_PRINT_PREVIEW, "Show how the graph will appear printed.\nPrint Preview"},
    {kSeparator, nullptr},
    {kZoomIn, "Zoom the graph window in on an area\nZoom In"},
    {kTimeZoom, "Zoom the graph window in horizontally (time).\nTime Zoom"},
    {kZoomOut, "Zoom the graph window out to the previous level\nZoom Out"},
    {kSeparator, nullptr},
    {KCmd::ID_DATE_RANGE, "Select the date range to graph.\nDate Range"},
    {KCmd::ID_HISTORY_TRACES, "Select and configure history traces to display.\nHistory Traces"},
    {KCmd::ID_EVENT_GROUPS, "Select Traces and Events.\nSelect Traces and Events"},
    {kSeparator, nullptr},
    {KCmd::ID_DISPLAY_CV, "Show/Hide current values\nCurrent Values"},
    {KCmd::ID_DISPLAY_LEGEND, "Show/Hide the graph legend\nLegend"},
};

// The current-values window of a manager: made with the first graph window
// of the site, kept (hidden or shown) until the manager goes.
class KCVWindowLink : public QObject {
public:
    // CVWindow finds the link by this object name, so the two strings must stay the same.
    explicit KCVWindowLink(QObject *manager) : QObject(manager) { setObjectName(QStringLiteral("KCVWindowLink")); }
    // The window also has the main window as its owner. If that goes first, the QPointer is
    // already null and the delete does nothing.
    ~KCVWindowLink() override { delete m_frame.data(); }
    QPointer<KGraphCVFrame> m_frame;
};

} // namespace

// Finds the manager's current-values window or, with make set, creates it. Without make the result
// is null when none exists, so callers can ask about the window without bringing it into being.
// The anchor is used only for a newly made window; for an existing one the caller sets it.
KGraphCVFrame *KGraphFrame::CVWindow(KGraphManager *manager, bool make, QWidget *anchor)
{
    if (!manager)
        return nullptr;
    // KCVWindowLink has no Q_OBJECT macro, so findChild cannot tell its type: the search goes by
    // name and dynamic_cast confirms the class.
    auto *link = dynamic_cast<KCVWindowLink *>(
        manager->findChild<QObject *>(QStringLiteral("KCVWindowLink"), Qt::FindDirectChildrenOnly));
    if (!link && !make)
        return nullptr;
    if (!link)
        link = new KCVWindowLink(manager);
    if (!link->m_frame && make) {
        auto *cv = new KGraphCVFrame(manager, CMainFrame::instance());
        cv->setObjectName(QStringLiteral("KGraphCVFrame"));
        // The anchor has to be set before Create, which may place the window beside it.
        cv->SetAnchor(anchor);
        // On failure the link stays but holds no window, so a later call with make set tries
        // again.
        if (!cv->Create()) {
            delete cv;
            return nullptr;
        }
        link->m_frame = cv;
    }
    return link->m_frame.data();
}

KGraphFrame::KGraphFrame(int menuId, QWidget *parent) : KWSWorksheet(parent)
{
    SetSubtitle(QStringLiteral("Log View"));
    SetMenuId(menuId);
    setObjectName(QStringLiteral("KGraphFrame"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_toolBar = new QToolBar(QStringLiteral("graph"), this);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The table is the only source of the buttons: an entry's id becomes the action's name, its
    // command and its key in m_toolActions, through which UpdateToolBar later refreshes it.
    for (const ToolButton &b : kToolButtons) {
        if (b.id == kSeparator) {
            m_toolBar->addSeparator();
            continue;
        }
        const QString prompt = QString::fromLatin1(b.prompt);
        // The part after the line break is the button text and tooltip, the part before it the
        // status text: "Zoom the graph window out to the previous level\nZoom Out" gives a button
        // labelled "Zoom Out".
        const QString shortText = prompt.section(QLatin1Char('\n'), 1);
        QAction *a = m_toolBar->addAction(shortText);
        a->setObjectName(QString::number(b.id));
        a->setToolTip(shortText);
        a->setStatusTip(prompt.section(QLatin1Char('\n'), 0, 0));
        connect(a, &QAction::triggered, this, [this, id = b.id] { runToolCommand(id); });
        m_toolActions.insert(b.id, a);
    }
    layout->addWidget(m_toolBar);

    // The views are never laid out below their minimum size: a smaller window scrolls them.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("viewScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_scroll->setWidget(body);
    layout->addWidget(m_scroll, 1);

    // The history view has two possible homes: this holder fills the body when no lanes are shown,
    // and the splitter's upper pane takes over when they are. placeHistoryView keeps exactly one
    // of the two visible.
    m_holder = new KViewHolder(body);
    m_holder->setObjectName(QStringLiteral("viewHolder"));
    bodyLayout->addWidget(m_holder, 1);

    m_splitter = new KSplitterWnd(Qt::Vertical, body);
    m_splitter->SetOwnerFrame(this);
    m_splitter->setChildrenCollapsible(false);
    m_upper = new KViewHolder(m_splitter);
    m_upper->setObjectName(QStringLiteral("upperPane"));
    m_lower = new KViewHolder(m_splitter);
    m_lower->setObjectName(QStringLiteral("lowerPane"));
    m_lower->setMinimumHeight(kLowerRowMin);
    m_splitter->addWidget(m_upper);
    m_splitter->addWidget(m_lower);
    // Extra height goes to the graph above; the lane row gets its height from FitLowerRow.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->hide();
    // Lets eventFilter fit the lane row once the splitter gets a real size.
    m_splitter->installEventFilter(this);
    // QSplitter emits this when the handle is moved, not for setSizes, so FitLowerRow's own sizing
    // does not count as a drag by the user.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { m_bBarDragged = true; });
    bodyLayout->addWidget(m_splitter, 1);
}

// The order matters: the links are cut before the current-values window is hidden, as hiding it
// signals shownChanged, which would refresh the toolbar of a window being destroyed. The views
// must be detached before the child widgets go, or Qt would delete them along with their panes.
KGraphFrame::~KGraphFrame()
{
    // The override cursor belongs to the whole application, so a window closed during loading must
    // give it back.
    EndLoading();
    if (m_manager)
        m_manager->GraphWindowClosed();
    for (const auto &c : m_links)
        disconnect(c);
    // The current-values window stays with the manager, hidden with the graph.
    if (KGraphCVFrame *cv = CVWindow(m_manager.data(), false))
        cv->hide();
    detachViews();
}

KGraphManager *KGraphFrame::GetGraphManager() const
{
    return m_manager.data();
}

KGraphViewHistory *KGraphFrame::historyView() const
{
    return m_manager ? m_manager->GetHistoryView() : nullptr;
}

KGraphViewEvents *KGraphFrame::laneView() const
{
    return qobject_cast<KGraphViewEvents *>(m_eventView.data());
}

KCommandTarget *KGraphFrame::eventTarget() const
{
    return dynamic_cast<KCommandTarget *>(m_eventView.data());
}

// Fills the empty window from the manager. It returns false when the manager, the model or one of
// the views is not available, and may then be partly set up; a missing current-values window is no
// failure. The views are placed before the lane layout is computed, and the toolbar is refreshed
// last, when the states it reads are in place.
bool KGraphFrame::AttachGraphManager(KGraphManager *manager)
{
    if (!manager)
        return false;
    m_manager = manager;
    // The site tree's node gives the tab its site; a bare graph site gives its name.
    auto *node = dynamic_cast<KSiteNode *>(manager->GetSite());
    if (!AttachModel(node))
        return false;
    if (!node)
        SetTitle(manager->GetSiteName());

    KGraphViewHistory *view = manager->EnsureHistoryView();
    if (!view)
        return false;
    // Gives the history view a home right away; SetEventView below moves it into the splitter if
    // event groups are shown.
    placeHistoryView();
    view->ShowLegend(manager->GetLegendShown());
    KGraphViewEvents *lanes = manager->EnsureEventView();
    if (!lanes)
        return false;
    // Queued: the lanes learn their height while they replot, and a resize then would be lost.
    m_links << connect(lanes, &KGraphViewEvents::lanesHeightChanged, this, &KGraphFrame::FitLowerRow,
                       Qt::QueuedConnection);
    // Also sets the lane layout from the number of shown event groups.
    SetEventView(lanes);
    if (manager->GetZoomIndex() >= 0)
        view->Rebuild();

    // The window cannot outlive its data for long: when the manager is destroyed it closes itself,
    // deferred by closeFrame. This and the connections below are kept in m_links so that the
    // destructor can cut them.
    m_links << connect(manager, &QObject::destroyed, this, [this] { closeFrame(); });
    m_links << connect(manager, &KGraphManager::loadingStarted, this, &KGraphFrame::BeginLoading);
    m_links << connect(manager, &KGraphManager::loadingFinished, this, &KGraphFrame::EndLoading);
    m_links << connect(manager, &KGraphManager::dataChanged, this, &KGraphFrame::UpdateToolBar);
    m_links << connect(manager, &KGraphManager::eventGroupsChanged, this, qOverload<>(&KGraphFrame::UpdateLaneLayout));
    // The graph takes the whole client area of the main window.
    if (QMdiSubWindow *sub = SubWindow(); sub && sub->mdiArea())
        sub->setGeometry(QRect(QPoint(0, 0), sub->mdiArea()->viewport()->size()));
    // The current-values window comes back as it was left (placement, shown or not), beside this graph.
    QWidget *anchor = SubWindow() ? static_cast<QWidget *>(SubWindow()) : this;
    // A window left by an earlier graph window of this site was only hidden, so it gets the new
    // anchor and Create runs again to restore it. Otherwise CVWindow makes one and calls Create
    // itself.
    KGraphCVFrame *cv = CVWindow(manager, false);
    if (cv) {
        cv->SetAnchor(anchor);
        cv->Create();
    } else {
        cv = CVWindow(manager, true, anchor);
    }
    if (cv)
        m_links << connect(cv, &KGraphCVFrame::shownChanged, this, &KGraphFrame::UpdateToolBar);
    UpdateToolBar();
    return true;
}

// Moves the single history view to the home that suits m_bLanesShown. Adding it to a layout
// reparents it, so this is done only when the parent differs. The explicit show is needed because
// detachViews hides the view when a window goes.
void KGraphFrame::placeHistoryView()
{
    KGraphViewHistory *view = historyView();
    KViewHolder *target = m_bLanesShown ? m_upper : m_holder;
    if (view && view->parentWidget() != target) {
        target->layout()->addWidget(view);
    }
    if (view)
        view->show();
    m_splitter->setVisible(m_bLanesShown);
    m_holder->setVisible(!m_bLanesShown);
}

// Replaces the lane view. The old one is released without being deleted, and only if it still sits
// in this window's lower pane. A null view switches the lane row off.
void KGraphFrame::SetEventView(QWidget *view)
{
    if (m_eventView == view)
        return;
    if (m_eventView && m_eventView->parentWidget() == m_lower) {
        m_eventView->hide();
        m_eventView->setParent(nullptr);
    }
    m_eventView = view;
    if (view) {
        m_lower->layout()->addWidget(view);
        view->show();
    }
    if (view)
        UpdateLaneLayout();
    else
        UpdateLaneLayout(false);
}

void KGraphFrame::UpdateLaneLayout()
{
    UpdateLaneLayout(m_manager && m_manager->CountShownEventGroups() > 0);
}

void KGraphFrame::UpdateLaneLayout(bool lanesShown)
{
    // Lanes need both a shown event group and a view to draw them; the flag alone would open an
    // empty lower row.
    m_bLanesShown = lanesShown && m_eventView;
    // This makes the splitter visible, without which FitLowerRow would return before sizing
    // anything.
    placeHistoryView();
    if (m_bLanesShown)
        FitLowerRow();
    UpdateToolBar();
}

// Chooses the height of the lane row. Until the user has dragged the bar it is half the space, cut
// to what the lanes need: with 600 pixels to share, lanes of 180 get 180 and the graph 420, while
// lanes of 400 get 300. After a drag the row keeps the user's height, except that a row that
// showed its lanes in full grows with them.
void KGraphFrame::FitLowerRow()
{
    KGraphViewEvents *lanes = laneView();
    if (!lanes || !m_bLanesShown)
        return;
    const int wanted = std::max(kLowerRowMin, lanes->GetLanesHeight());
    // The bar cannot be dragged past the lanes' height or under the row's minimum.
    m_lower->setMaximumHeight(wanted);
    // The splitter may only just have been shown: give it its place first.
    if (isVisible()) {
        // The outer layout goes first, since it sizes the scroll area whose body is laid out next;
        // the heights read below are then current.
        layout()->activate();
        m_scroll->widget()->layout()->activate();
    }
    // The handle takes part of the splitter's height, so only the rest can be shared by the two
    // rows.
    const int total = m_splitter->height() - m_splitter->handleWidth();
    if (!m_splitter->isVisible() || total <= 0)
        return; // sized when the splitter is first laid out
    // The row's own height: the splitter's stored sizes ignore the row's maximum.
    const int current = m_lower->height();
    // Example after a drag, with a total of 600: a row of 180 whose lanes wanted 180 becomes 250
    // when they want 250. A row dragged down to 120 is below the remembered 180 and stays at 120.
    int b = current;
    // Until the user drags the bar the row keeps half the height, or less.
    if (!m_bFitMode || !m_bBarDragged)
        b = total / 2;
    else if (current >= m_nLowerWanted && wanted > current)
        b = std::max(current, std::min(wanted, total / 2)); // a row as tall as its lanes grows with them
    // Height beyond the lanes' need would stay blank, so it goes to the graph. A row that is too
    // short is raised only when the total exceeds 80, so that a tiny window keeps some graph.
    if (b > wanted)
        b = wanted;
    else if (b < kLowerRowFit && total > 80)
        b = kLowerRowFit;
    m_bFitMode = true;
    // Remembered so that the next call can tell a row showing its lanes in full from one the user
    // made shorter.
    m_nLowerWanted = wanted;
    m_splitter->setSizes({std::max(0, total - b), b});
}

// Refits the lane row when the splitter is shown or resized, which also covers the calls
// FitLowerRow gave up because there was no size yet. Once the bar has been dragged the user's
// split is left alone. The event is still passed on to the base class.
bool KGraphFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_splitter && (event->type() == QEvent::Resize || event->type() == QEvent::Show) && m_bLanesShown &&
        (!m_bFitMode || !m_bBarDragged))
        FitLowerRow();
    return KWSWorksheet::eventFilter(watched, event);
}

void KGraphFrame::PrintGraph(bool preview)
{
    KGraphViewHistory *view = historyView();
    if (!view)
        return;
    // With lanes shown the lane view does the printing; otherwise the history view does.
    KGraphViewEvents *lanes = m_bLanesShown ? laneView() : nullptr;
    if (lanes && preview)
        lanes->PrintPreview();
    else if (lanes)
        lanes->Print();
    else if (preview)
        view->PrintPreview();
    else
        view->Print();
}

// Clearing the parent takes the views out of Qt's ownership tree, so destroying this window does
// not delete them.
void KGraphFrame::detachViews()
{
    // The views stay with the manager for the next window of the site.
    if (m_eventView) {
        m_eventView->hide();
        m_eventView->setParent(nullptr);
        m_eventView = nullptr;
    }
    if (KGraphViewHistory *view = historyView()) {
        // The history view is touched only if it sits somewhere inside this window; one that has
        // been placed elsewhere stays as it is.
        if (isAncestorOf(view)) {
            view->hide();
            view->setParent(nullptr);
        }
    }
}

void KGraphFrame::closeFrame()
{
    // Deferred: the window may be closing from inside one of its own commands.
    QPointer<KGraphFrame> self(this);
    // The QPointer is tested again when the timer fires, as the window may have gone by then.
    // Closing the MDI subwindow, when there is one, takes the surrounding frame along with the
    // graph.
    QTimer::singleShot(0, this, [self] {
        KEventGuard::Run(QStringLiteral("Close graph"), [self] {
            if (!self)
                return;
            if (QMdiSubWindow *sub = self->SubWindow())
                sub->close();
            else
                self->close();
        });
    });
}

// May be called again while loading is under way: box and cursor are each made once. Qt stacks
// override cursors, so a second one would survive the single restore in EndLoading.
void KGraphFrame::BeginLoading()
{
    if (!m_waitBox) {
        m_waitBox = new KWaitFDDlg(this);
        m_waitBox->CreateModeless(this);
        m_waitBox->SetMessage(QStringLiteral("Loading Data. Please Wait..."));
    }
    if (!m_bWaitCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_bWaitCursor = true;
    }
}

// Works without a matching BeginLoading, which the destructor relies on.
void KGraphFrame::EndLoading()
{
    if (m_bWaitCursor) {
        QApplication::restoreOverrideCursor();
        m_bWaitCursor = false;
    }
    delete m_waitBox;
    m_waitBox = nullptr;
}

void KGraphFrame::SetValueCursor(double x)
{
    if (m_manager)
        m_manager->SetValueCursor(x);
}

void KGraphFrame::UpdateToolBar()
{
    for (auto it = m_toolActions.cbegin(); it != m_toolActions.cend(); ++it) {
        KCmdState state;
        // A command nobody handles leaves its button disabled and without a check mark.
        const bool handled = UpdateCommand(it.key(), state);
        QAction *a = it.value();
        a->setEnabled(handled && state.enabled);
        // Must come before setChecked, which QAction ignores while the action is not checkable.
        a->setCheckable(handled && state.checkable);
        if (a->isCheckable())
            a->setChecked(state.checked);
    }
}

void KGraphFrame::runToolCommand(int id)
{
    // The toolbar is a command entry of its own: guarded as the main window's commands are.
    KEventGuard::Run(QStringLiteral("Command %1").arg(id), [this, id] {
        // The state is asked for afresh, since it may have changed since the button was last
        // drawn.
        KCmdState state;
        if (UpdateCommand(id, state) && state.enabled)
            OnCommand(id);
    });
    // A click on a checkable button flips its check mark by itself, even when the command failed
    // or did nothing; this puts the real state back.
    UpdateToolBar();
}

// Answers whether a command is known here and fills in its state; true means handled, not enabled.
// It must cope with a missing manager or view, as the toolbar can be refreshed before a graph is
// attached.
bool KGraphFrame::UpdateCommand(int id, KCmdState &state)
{
    if (KCommandTarget *lanes = eventTarget(); lanes && lanes->UpdateCommand(id, state))
        return true;
    KGraphManager *m = m_manager.data();
    KGraphViewHistory *view = historyView();
    KPlotAdapter *plot = view ? view->GetPlot() : nullptr;
    const bool hasTraces = m && !m->Traces().empty();
    if (id >= KCmd::ID_XAXIS_AUTO && id <= KCmd::ID_XAXIS_LAST) {
        state.enabled = m != nullptr;
        state.checkable = true;
        // At most one entry of the range equals the manager's current increment, so the entries
        // act like radio buttons.
        state.checked = m && m->GetXAxisIncrementCommand() == id;
        return true;
    }
    switch (id) {
    case KCmd::ID_DISPLAY_LEGEND:
        state.enabled = hasTraces;
        state.checkable = true;
        state.checked = m && m->GetLegendShown();
        return true;
    case KCmd::ID_DISPLAY_CV: {
        state.enabled = m != nullptr;
        state.checkable = true;
        // Asks without making the window: a mere state refresh must not create it.
        const KGraphCVFrame *cv = CVWindow(m, false);
        state.checked = cv && cv->isVisible();
        return true;
    }
    case KCmd::ID_HISTORY_TRACES:
        state.enabled = hasTraces;
        return true;
    case KCmd::ID_EXPORT_HISTORY:
        state.enabled = m != nullptr;
        return true;
    case KCmd::ID_EVENT_GROUPS: // the lane view answers this one when it is there
        state.enabled = false;
        return true;
    case KCmd::ID_FILE_PRINT:
    case KCmd::ID_FILE_PRINT_PREVIEW:
    case KCmd::ID_DATE_RANGE:
        state.enabled = true;
        return true;
    case kZoomIn:
        state.enabled = m != nullptr;
        state.checkable = true;
        state.checked = plot && view->GetZoomBoxMode();
        return true;
    case kTimeZoom:
        state.enabled = m != nullptr;
        state.checkable = true;
        state.checked = plot && view->TimeZoomState() != 0;
        return true;
    case kZoomOut:
        // At index 0 there is no previous level to return to.
        state.enabled = m && m->GetZoomIndex() > 0;
        return true;
    case KCmd::ID_RES_NORMAL:
    case KCmd::ID_RES_HIGH:
        if (!m || m->GetHistType() != 1)
            return KWSWorksheet::UpdateCommand(id, state);
        state.enabled = true;
        state.checkable = true;
        // Resolution 1 is normal and 2 is high, so at resolution 2 the high entry is checked and
        // the normal one is not.
        state.checked = m->GetResolution() == (id == KCmd::ID_RES_NORMAL ? 1 : 2);
        return true;
    default:
        return KWSWorksheet::UpdateCommand(id, state);
    }
}

// Without a manager there is no site to log for, so the exception goes on to the caller. Otherwise
// the failure is reported here and the command counts as handled.
bool KGraphFrame::OnCommand(int id)
{
    // The toolbar, the menus and their keys all come here: a graph operation
    // that fails is logged for the site and explained in the graph's own box.
    try {
        return runCommand(id);
    } catch (...) {
        KGraphManager *m = m_manager.data();
        if (!m)
            throw;
        KActivityLog::WriteForSite(m->GetSiteName(), KEventGuard::CurrentErrorText());
        m->GetSite()->GetSiteServices().SiteMessageBox(QLatin1String(kCommandError), QString(), MB_OK);
        return true;
    }
}

// Carries out a command, with the lane view again asked first as in UpdateCommand. The conditions
// are tested here too, because a caller need not have asked for the state. True means the command
// was recognised, even if there was nothing to do.
bool KGraphFrame::runCommand(int id)
{
    if (KCommandTarget *lanes = eventTarget(); lanes && lanes->OnCommand(id))
        return true;
    KGraphManager *m = m_manager.data();
    KGraphViewHistory *view = historyView();
    KPlotAdapter *plot = view ? view->GetPlot() : nullptr;
    if (id >= KCmd::ID_XAXIS_AUTO && id <= KCmd::ID_XAXIS_LAST) {
        if (m)
            m->SetXAxisMode(quint16(id));
        return true;
    }
    switch (id) {
    case KCmd::ID_DISPLAY_LEGEND:
        if (m && !m->Traces().empty())
            m->ToggleIsLegendShown();
        return true;
    case KCmd::ID_DISPLAY_CV:
        if (KGraphCVFrame *cv = CVWindow(m, true, SubWindow()))
            cv->ToggleIsShown();
        return true;
    case KCmd::ID_HISTORY_TRACES:
        if (m && !m->Traces().empty())
            if (KHistoryTraceFilterFrame *traces = KHistoryTraceFilterFrame::ShowForManager(m))
                // The window goes with the graph window.
                connect(this, &QObject::destroyed, traces, &QWidget::close, Qt::UniqueConnection);
        return true;
    case KCmd::ID_EXPORT_HISTORY:
        // Export is for x-minute sites (the other graph menu has no entry).
        if (m && m->GetHistType() == 5)
            KHistoryExport::ExportHistory(*m, KExportOptions::FromSiteRoot(), this);
        return true;
    case KCmd::ID_EVENT_GROUPS:
        return true;
    case KCmd::ID_FILE_PRINT:
        PrintGraph(false);
        return true;
    case KCmd::ID_FILE_PRINT_PREVIEW:
        PrintGraph(true);
        return true;
    case KCmd::ID_DATE_RANGE:
        if (m)
            m->SelectDateRange(true);
        return true;
    case kZoomIn:
        if (view && plot) {
            // Box zoom and time zoom exclude each other, so turning one on first turns the other
            // off. The lanes get the same modes, which keeps both views reacting alike to the
            // mouse.
            const bool on = !view->GetZoomBoxMode();
            if (on && view->TimeZoomState() != 0)
                view->SetTimeZoomMode(false);
            view->SetZoomBoxMode(on);
            if (KGraphViewEvents *lanes = laneView()) {
                lanes->SetTimeZoomMode(false);
                lanes->SetZoomBoxMode(on);
            }
        }
        return true;
    case kTimeZoom:
        if (view && plot) {
            // Any state other than 0 counts as on, matching the check mark in UpdateCommand, so a
            // click then switches time zoom off.
            const bool on = view->TimeZoomState() == 0;
            if (on && view->GetZoomBoxMode())
                view->SetZoomBoxMode(false);
            view->SetTimeZoomMode(on);
            if (KGraphViewEvents *lanes = laneView()) {
                lanes->SetZoomBoxMode(false);
                lanes->SetTimeZoomMode(on);
            }
        }
        return true;
    case kZoomOut:
        if (m)
            m->ZoomOut();
        return true;
    case KCmd::ID_RES_NORMAL:
        if (!m || m->GetHistType() != 1)
            return KWSWorksheet::OnCommand(id);
        // Choosing the resolution already in use does nothing, so the window is not closed
        // needlessly.
        if (m->GetResolution() == 2) {
            // The graph comes back at normal resolution with the rebuild.
            m->SetResolution(1);
            // Closing is deferred, so this object still exists when runToolCommand refreshes the
            // toolbar afterwards.
            closeFrame();
        }
        return true;
    case KCmd::ID_RES_HIGH:
        if (!m || m->GetHistType() != 1)
            return KWSWorksheet::OnCommand(id);
        if (m->GetResolution() == 1)
            m->SetResolution(2);
        return true;
    default:
        return KWSWorksheet::OnCommand(id);
    }
}

// ---------------------------------------------------------------- shell links

KGraphFrameLink::KGraphFrameLink(KGraphManager *manager) : QObject(manager)
{
    setObjectName(QStringLiteral("KGraphFrameLink"));
}

// Returns the manager's one link, making it on first use. The empty name matches any object name,
// so the search goes by type among direct children. The manager is the parent and deletes the
// link.
KGraphFrameLink *KGraphFrameLink::For(KGraphManager *manager)
{
    if (!manager)
        return nullptr;
    if (auto *link = manager->findChild<KGraphFrameLink *>(QString(), Qt::FindDirectChildrenOnly))
        return link;
    return new KGraphFrameLink(manager);
}

// The parent is the only reference to the manager. The cast gives null once the parent is no
// longer a full KGraphManager, as while it deletes its children, so callers test the result.
KGraphManager *KGraphFrameLink::Manager() const
{
    return qobject_cast<KGraphManager *>(parent());
}

void KGraphFrameLink::DestroyWindows()
{
    if (KGraphManager *m = Manager())
        m->DestroyWindows();
}

void KGraphFrameLink::ShowGraph()
{
    if (KGraphManager *m = Manager())
        m->ShowGraph();
}

// Opens a window for the manager, which must not be null. Without an application or main window
// there is nowhere to open one, and that counts as success. Type 5 gets the menu with the export
// entry, the same type runCommand requires for exporting.
bool OpenGraphFrame(KGraphManager *manager)
{
    CKYVAApp *app = CKYVAApp::instance();
    if (!app || !app->MainFrame())
        return true;
    const int menu = manager->GetHistType() == 5 ? KCmd::MenuGraphExport : KCmd::MenuGraph;
    return app->CreateGraphFrame(menu, KGraphFrameLink::For(manager)) != nullptr;
}

// The frame starts without a parent or a graph; AttachGraphManager below connects it to its
// manager.
KWSWorksheet *KGraphFrameFactory::NewGraphFrame(int menuId)
{
    return new KGraphFrame(menuId);
}

// Handles only this module's own pairing of frame and link. Anything else goes to the next factory
// if there is one, and fails otherwise.
bool KGraphFrameFactory::AttachGraphManager(KWSWorksheet *frame, KRebuildableGraph *manager)
{
    auto *graphFrame = qobject_cast<KGraphFrame *>(frame);
    auto *link = dynamic_cast<KGraphFrameLink *>(manager);
    if (!graphFrame || !link || !link->Manager()) {
        if (m_next)
            return m_next->AttachGraphManager(frame, manager);
        return false;
    }
    return graphFrame->AttachGraphManager(link->Manager());
}
