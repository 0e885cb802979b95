/*
 * Shows the trace values at the graph's cursor and the events of the hour after it, in two lists
 * of a small tool window. The graph manager's signals lead to UpdateCurrentValues, which refills
 * both lists in batches. Create restores the stored place and shown flag; without a usable place
 * the window is put beside its graph on first showing and grows with its content until the user
 * resizes it. Moves and resizes are stored after a delay through SavePlacement, and the close box
 * only hides the window through ToggleIsShown.
 */
#include "graphs/KGraphCVFrame.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "common/LocaleDate.h"
#include "graphs/KColorRef.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigCV.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Splits whole seconds into days and time of day: 2.5 is 216000 seconds, that is 2 days and 43200
// seconds, 12:00 on 1 January 1900.
QDateTime fromOle(double x)
{
    const qint64 seconds = qint64(std::llround(x * 86400.0));
    return QDateTime(QDate(1899, 12, 30).addDays(seconds / 86400), QTime(0, 0).addSecs(int(seconds % 86400)));
}

} // namespace

// ---------------------------------------------------------------- lists

KListBox::KListBox(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(false);
}

// Starts a refill that reuses the existing rows from the top instead of clearing the list. Each
// AddItem then overwrites the next row, and EndBatch has to follow to drop what is left over.
void KListBox::BeginBatch()
{
    m_bBatch = true;
    m_nBatchCursor = 0;
}

void KListBox::EndBatch()
{
    // Rows past the cursor belong to an earlier, longer fill: with 8 old rows and 5 new ones the
    // last 3 go. takeItem gives up ownership, so the item is deleted here.
    while (count() > m_nBatchCursor)
        delete takeItem(count() - 1);
    m_bBatch = false;
    // Measured once for the whole batch, as AddItem and RemoveItem skip it meanwhile.
    AutoSizeColumn();
}

int KListBox::AddItem(const QString &text, bool bold, const QColor &colour)
{
    QListWidgetItem *item = nullptr;
    if (m_bBatch && m_nBatchCursor < count())
        item = this->item(m_nBatchCursor);
    if (!item) {
        item = new QListWidgetItem;
        addItem(item);
    }
    const int index = row(item);
    if (m_bBatch)
        ++m_nBatchCursor;
    // Text, weight and colour are set only when they differ, so that rows which stay the same
    // across a refill are not touched.
    if (item->text() != text)
        item->setText(text);
    if (item->font().bold() != bold) {
        QFont f = font();
        f.setBold(bold);
        item->setFont(f);
    }
    if (item->foreground().color() != colour)
        item->setForeground(colour);
    if (!m_bBatch)
        AutoSizeColumn();
    return index;
}

void KListBox::RemoveItem(int index)
{
    delete takeItem(index);
    if (!m_bBatch)
        AutoSizeColumn();
}

// Finds the widest row, measuring bold rows with the bold font, and adds 100 pixels of room.
// listSize builds the window's width on this value.
void KListBox::AutoSizeColumn()
{
    int widest = 0;
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics plain(font()), heavy(bold);
    for (int i = 0; i < count(); ++i) {
        const QListWidgetItem *it = item(i);
        const QFontMetrics &fm = it->font().bold() ? heavy : plain;
        widest = std::max(widest, fm.horizontalAdvance(it->text()));
    }
    m_nColumnWidth = widest + 100;
}

// Splits at any run of carriage returns and line feeds, so blank lines vanish. The first line is
// the bold heading: "A\r\n\r\nB" gives a bold A and a plain B.
void KGraphCVListBox::AddTextLines(const QString &text)
{
    bool first = true;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        while (pos < n && (text[pos] == QLatin1Char('\r') || text[pos] == QLatin1Char('\n')))
            ++pos;
        qsizetype end = pos;
        while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
            ++end;
        if (end > pos) {
            AddItem(text.mid(pos, end - pos), first, Qt::black);
            if (first)
                AutoSizeColumn();
            first = false;
        }
        pos = end;
    }
}

// ---------------------------------------------------------------- frame

// A tool window of its owner: it stays above the main window instead of falling behind it at the next click.
KGraphCVFrame::KGraphCVFrame(KGraphManager *manager, QWidget *owner) : QWidget(owner, Qt::Tool), m_manager(manager)
{
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // The window outlives its closing, so it can be shown again with its lists and place intact.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (manager)
        setWindowTitle(manager->GetSiteName() + QStringLiteral(" - Values"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_traceList = new KGraphCVListBox(m_splitter);
    m_eventList = new KGraphCVListBox(m_splitter);
    m_traceList->setObjectName(QStringLiteral("traceList"));
    m_eventList->setObjectName(QStringLiteral("eventList"));
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    KEventGuard::Connect(&m_saveTimer, &QTimer::timeout, this, &KGraphCVFrame::SavePlacement,
                         QStringLiteral("Current values placement"));
    // Without a manager nothing is connected, Create returns false and the window closes like a
    // plain one.
    if (manager) {
        connect(manager, &KGraphManager::cursorMoved, this, &KGraphCVFrame::UpdateCurrentValues);
        // Data, trace settings and shown event groups all change what the lists hold.
        const auto refill = [this] {
            UpdateLaneLayout();
            UpdateCurrentValues();
        };
        connect(manager, &KGraphManager::dataChanged, this, refill);
        connect(manager, &KGraphManager::eventGroupsChanged, this, refill);
    }
}

KGraphCVFrame::~KGraphCVFrame() = default;

// Moves the rectangle into the work area first and cuts it only if it is larger than that area.
// With a work area of 1000 by 800 at the origin, a 300 by 200 rectangle at (900, 100) moves to
// (700, 100) and keeps its size.
QRect KGraphCVFrame::FitToWorkArea(QRect r, const QRect &work)
{
    r = r.normalized();
    if (!work.contains(r)) {
        if (r.left() < work.left())
            r.moveLeft(work.left());
        else if (r.right() > work.right())
            r.moveRight(work.right());
        // Still outside after the move means too wide, so now the edge itself is pulled in.
        if (r.left() < work.left())
            r.setLeft(work.left());
        if (r.right() > work.right())
            r.setRight(work.right());
        if (r.top() < work.top())
            r.moveTop(work.top());
        else if (r.bottom() > work.bottom())
            r.moveBottom(work.bottom());
        if (r.top() < work.top())
            r.setTop(work.top());
        if (r.bottom() > work.bottom())
            r.setBottom(work.bottom());
    }
    return r;
}

// Gives the settings table open and on its first row, or null when there is no database or a step
// fails. Callers treat null as having nothing stored and go on without it.
KRSConfigCV *KGraphCVFrame::configRS()
{
    KLogDBMgr *db = m_manager && m_manager->GetSite() ? m_manager->GetSite()->GetLogDBMgr() : nullptr;
    KRSConfigCV *rs = db ? db->GetConfigCV() : nullptr;
    if (!rs)
        return nullptr;
    try {
        if (!rs->IsOpen()) {
            // A missing table is created and an existing one opened; the check that follows covers
            // both ways.
            if (!db->TableExists(rs->GetTableName()))
                rs->CreateTable();
            else if (!rs->OpenTable())
                return nullptr;
        }
        if (!rs->IsOpen())
            return nullptr;
        rs->MoveFirst();
    } catch (const std::exception &e) {
        logError(QStringLiteral("GetCVWindowPlacement"), KRSBase::ExceptionText(e));
        return nullptr;
    }
    return rs;
}

void KGraphCVFrame::logError(const QString &operation, const QString &message)
{
    if (m_manager)
        KActivityLog::WriteForSite(m_manager->GetSiteName(), KGraphManager::FormatError(operation, message));
}

bool KGraphCVFrame::lanesShown() const
{
    if (!m_manager)
        return false;
    for (const auto &g : m_manager->EventGroups())
        if (g->m_nDisplayIndex >= 0)
            return true;
    return false;
}

// Fails only without a manager. When the settings cannot be read, the window is still set up, but
// hidden and left to place itself on first showing.
bool KGraphCVFrame::Create()
{
    if (!m_manager)
        return false;
    bool shown = false;
    // The table's first row (0, 200, 0, 200) is no placement of the user's.
    bool placed = false;
    if (KRSConfigCV *rs = configRS()) {
        KWindowPlacement p;
        try {
            rs->GetWindowPlacement(p);
            shown = rs->IsWindowShown();
        } catch (const std::exception &e) {
            logError(QStringLiteral("GetCVWindowPlacement"), KRSBase::ExceptionText(e));
        }
        // The stored right and bottom lie one past the last pixel, while QRect counts the last
        // pixel itself: 100 to 500 becomes 100 to 499, 400 wide.
        const QRect stored = QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1)).normalized();
        // A placement no screen shows (a screen since taken away) is none.
        placed = p.right != p.left && p.bottom != p.top && stored != QRect(0, 0, 200, 200) && OnSomeScreen(stored);
        if (placed) {
            // Stored: the position of the frame and the size inside it.
            const QRect fitted = FitToWorkArea(withFrame(stored), workArea());
            // setGeometry takes the inside of the window, so the frame added for the fitting is
            // taken off again.
            setGeometry(fitted.marginsRemoved(frameOf(this)));
        }
    }
    // m_bAutoPlace means that the window still follows its content, m_bPlaced that it has a
    // position. A restored window starts placed and not following.
    m_bAutoPlace = !placed;
    m_bPlaced = placed;
    UpdateLaneLayout();
    // From here on moves and resizes start the save timer; those delivered earlier do not.
    m_bCreated = true;
    // Showing an unplaced window runs through showEvent, which fills and places it.
    setVisible(shown);
    UpdateCurrentValues();
    return true;
}

// Takes the screen of the graph's window, else that of the owner, else the primary one, with a
// fixed size when there is no screen at all.
QRect KGraphCVFrame::workArea() const
{
    QScreen *screen = nullptr;
    if (m_anchor && m_anchor->window())
        screen = m_anchor->window()->screen();
    else if (parentWidget())
        screen = parentWidget()->window()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Gives the width of the window's border on each side. The real frame is known only while the
// window is shown. The call for the owner goes one level deep, because the owner is visible and so
// takes the first branch.
QMargins KGraphCVFrame::frameOf(const QWidget *window)
{
    const QRect f = window->frameGeometry(), g = window->geometry();
    if (window->testAttribute(Qt::WA_WState_Created) && window->isVisible())
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    // Not shown yet: framed as its shown owner is, or at least with a title bar.
    if (QWidget *owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        owner && owner != window && owner->isVisible() && owner->frameGeometry() != owner->geometry())
        return frameOf(owner);
    return QMargins(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 0, 0);
}

QRect KGraphCVFrame::withFrame(const QRect &client) const
{
    return client.marginsAdded(frameOf(this));
}

// Any overlap is enough, since FitToWorkArea then brings the rest into view.
bool KGraphCVFrame::OnSomeScreen(const QRect &rect)
{
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(rect))
            return true;
    return false;
}

// Tries the right side of the graph, then the left, and falls back to lying over its corner. The
// size includes the window's frame. A place beside the graph is taken only if it covers nothing of
// the owner outside the workspace.
QRect KGraphCVFrame::PlaceBeside(const QRect &graph, const QSize &size, const QRect &work, const QRect &owner,
                                 const QRect &workspace)
{
    const int gap = 4;
    auto clear = [&](const QRect &r) {
        const QRect covered = r & owner;
        return covered.isEmpty() || workspace.contains(covered);
    };
    // right() is the last pixel inside: a graph from 100 to 499 puts the window at 504, with 4
    // pixels free between them.
    QRect r(QPoint(graph.right() + 1 + gap, graph.top()), size);
    // Tested as fitted, because fitting can shift the window onto a part of the owner that has to
    // stay free.
    if (r.right() <= work.right() && clear(FitToWorkArea(r, work)))
        return FitToWorkArea(r, work);
    r.moveRight(graph.left() - 1 - gap);
    if (r.left() >= work.left() && clear(FitToWorkArea(r, work)))
        return FitToWorkArea(r, work);
    // No room outside: over the graph's top right corner, below its title and toolbar.
    const int inset = 32;
    r.moveTopRight(QPoint(std::min(graph.right(), work.right()) - gap, std::max(graph.top(), work.top()) + inset));
    return FitToWorkArea(r, work);
}

// Only sets the geometry; showing the window is left to the caller. The size is that of the
// inside, without the frame.
void KGraphCVFrame::ShowBesideGraph(QWidget *window, QWidget *graph, const QSize &size)
{
    QScreen *screen = graph ? graph->window()->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // While owner stays empty it cannot be covered, so PlaceBeside only has to look for room on
    // the screen.
    QRect at, owner, workspace;
    // Only a shown graph has its place on the screen.
    if (graph && graph->isVisible()) {
        at = QRect(graph->mapToGlobal(QPoint(0, 0)), graph->size());
        owner = graph->window()->frameGeometry();
        // For a graph outside a workspace only the graph's own area may be covered.
        workspace = at;
        // The main window's workspace around the graph is free to cover.
        if (auto *sub = qobject_cast<QMdiSubWindow *>(graph); sub && sub->mdiArea()) {
            QWidget *area = sub->mdiArea()->viewport();
            workspace = QRect(area->mapToGlobal(QPoint(0, 0)), area->size());
        }
    } else if (QWidget *owner = window->parentWidget(); owner && owner->window()->isVisible()) {
        at = owner->window()->frameGeometry();
    } else {
        at = QRect(work.topLeft(), QSize(0, 0));
    }
    const QMargins frame = frameOf(window);
    // Leaves room for the frame, so that inside and frame together never exceed the work area.
    const QSize inside =
        size.boundedTo(work.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
    const QRect r = PlaceBeside(at, QRect(QPoint(), inside).marginsAdded(frame).size(), work, owner, workspace);
    // By the inside: a frame position set before the window is shown is taken for its inside's.
    window->setGeometry(r.marginsRemoved(frame));
}

namespace {
// A list showing `minRows` to `maxRows` of its lines without scrolling.
QSize listSize(const KGraphCVListBox *list, int minRows, int maxRows)
{
    // For limits of 6 and 12, a list of 3 lines gets room for 6 and one of 20 lines gets room for
    // 12.
    const int rows = std::clamp(int(list->count()), minRows, maxRows);
    int row = list->fontMetrics().height() + 2;
    if (list->count() > 0)
        row = std::max(row, list->sizeHintForRow(0));
    const int frame = 2 * list->frameWidth();
    return QSize(list->GetColumnWidth() + frame, rows * row + frame + 4);
}
} // namespace

// Gives the trace list the height of its rows and the event list the remainder, at least one
// pixel. While the splitter has no height yet, nothing is set.
void KGraphCVFrame::giveTracesTheirRows()
{
    // isHidden and not isVisible: before the window itself is shown its children are not visible,
    // though they are not hidden either.
    if (m_eventList->isHidden())
        return;
    const int total = m_splitter->height() - m_splitter->handleWidth();
    const int traces = std::min(listSize(m_traceList, 1, 64).height(), total - 1);
    if (traces > 0)
        m_splitter->setSizes({traces, total - traces});
}

// The wider list decides the width, with at least 220 pixels, and the heights add up. The event
// list counts only when it is not hidden.
QSize KGraphCVFrame::ContentSize() const
{
    const QSize traces = listSize(m_traceList, 1, 64);
    int w = traces.width();
    int h = traces.height();
    if (!m_eventList->isHidden()) {
        const QSize events = listSize(m_eventList, 6, 12);
        w = std::max(w, events.width());
        h += m_splitter->handleWidth() + events.height();
    }
    return QSize(std::max(w, 220), h);
}

void KGraphCVFrame::placeBesideGraph()
{
    const QMargins frame = frameOf(this);
    const QSize size =
        ContentSize().boundedTo(workArea().size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
    ShowBesideGraph(this, m_anchor, size);
    // Remembered so that resizeEvent can tell this size from one the user chose.
    m_autoSize = this->size();
    // Applies the new size to the splitter at once; giveTracesTheirRows reads its height.
    layout()->activate();
    giveTracesTheirRows();
    m_bPlaced = true;
}

void KGraphCVFrame::fitToContent()
{
    // Grows with its lines until the user sizes it; never shrinks under the user's eyes.
    const QRect work = workArea();
    // Takes the larger of present and wanted size in each direction, limited to the work area. An
    // empty rectangle with the frame added has just the size of the frame.
    const QSize wanted = size().expandedTo(ContentSize()).boundedTo(work.size() - withFrame(QRect()).size());
    if (wanted == size())
        return;
    // Set before the resize, because resizeEvent compares against it.
    m_autoSize = wanted;
    const QRect r = FitToWorkArea(withFrame(QRect(pos(), wanted)), work);
    move(r.topLeft());
    resize(wanted);
    layout()->activate();
    giveTracesTheirRows();
}

void KGraphCVFrame::UpdateLaneLayout()
{
    m_eventList->setVisible(lanesShown());
}

// Refills both lists for the present cursor: first the date and one line per shown trace, then the
// events from the cursor to an hour later. Describing an event can let other code run, so the
// window, the manager and the data are checked again after each one.
void KGraphCVFrame::UpdateCurrentValues()
{
    // A hidden window is filled when it is shown again.
    if (!m_manager || isHidden())
        return;
    KGraphManager &m = *m_manager;
    const double cursor = m.GetValueCursor();
    const QDateTime when = fromOle(cursor);

    m_traceList->BeginBatch();
    QString date;
    FormatShortDateTime(4, when, date);
    m_traceList->AddItem(date + QStringLiteral("    ") + when.toString(QStringLiteral("HH:mm")), true, Qt::black);
    // Without a sample under the cursor the indexes fail this check, and the list keeps only its
    // date line.
    const auto [k, n] = m.FindSample(cursor);
    if (k >= 0 && size_t(k) < m.Segments().size() && n >= 0 && n < m.Segments()[size_t(k)].m_nCount) {
        const KHistorySegment &s = m.Segments()[size_t(k)];
        const auto &traces = m.Traces();
        QString value;
        for (size_t t = 0; t < traces.size(); ++t) {
            const KHistoryTrace &trace = *traces[t];
            // A segment need not hold each trace; a negative column means that it lacks this one.
            const int c = s.Column(int(t));
            if (!trace.GetConfig().m_nIsShown || c < 0)
                continue;
            // The samples lie one after the other with all their traces: with 3 traces, sample 2
            // and column 1 are at 2 * 3 + 1 = 7.
            const qint16 raw = s.m_samples[size_t(n) * s.m_traces.size() + size_t(c)];
            // A raw value of -1 marks missing data and is not converted.
            if (raw == -1) {
                value = QStringLiteral("Invalid Data");
            } else {
                trace.CurrentDisplayType().formatDouble(value, m.TraceValue(int(t), raw));
                value += QLatin1Char(' ') + trace.GetUnits();
            }
            m_traceList->AddItem(trace.GetName() + QStringLiteral(":    ") + value, false,
                                 FromColorRef(trace.GetConfig().m_screenLine.m_crColor));
        }
    }
    m_traceList->EndBatch();

    m_eventList->BeginBatch();
    KGraphSite *site = m.GetSite();
    if (site) {
        KEventTextContext context{&site->GetSiteServices(), &site->GetSystemTbl(), &site->GetEventLogErrorGuard(),
                                  &m_debugGuard};
        // Whole seconds, so an event exactly an hour after the cursor is still in.
        const qint64 from = std::llround(cursor * 86400.0), to = from + 3600;
        // Described from copies: a description can show a box, under which a
        // download or a rebuild changes the graph's events; the walk then
        // stops and the list is filled again from the graph as it is.
        std::vector<std::unique_ptr<KEvent>> listed;
        // Stopping at the first event past the hour relies on the events being in time order.
        // Events with a shown count of 0 are skipped.
        for (const auto &event : m.Events()) {
            const qint64 at = std::llround(event->GetTimeValue() * 86400.0);
            if (at < from || event->m_nShownCount == 0)
                continue;
            if (at > to)
                break;
            listed.push_back(event->Clone());
        }
        // The window may be destroyed while a description shows its box. The pointer then turns
        // null, and the check after printEvent has to come before any use of a member.
        const QPointer<KGraphCVFrame> self(this);
        const quint64 generation = m.GetDataGeneration();
        QString text;
        for (const auto &event : listed) {
            text.clear();
            event->printEvent(context, text);
            if (!self)
                return;
            if (!m_manager || m_manager->GetDataGeneration() != generation) {
                // The batch is closed even when the walk is given up, as otherwise the list would
                // stay in batch mode. The new fill is queued so that it starts only after this
                // call has returned.
                m_eventList->EndBatch();
                if (m_manager)
                    QMetaObject::invokeMethod(this, &KGraphCVFrame::UpdateCurrentValues, Qt::QueuedConnection);
                return;
            }
            if (!text.isEmpty())
                m_eventList->AddTextLines(text);
        }
    }
    m_eventList->EndBatch();
    // Done last, when both lists hold their new lines and can be measured.
    if (m_bAutoPlace && m_bPlaced && isVisible())
        fitToContent();
}

// The stored flag decides, not the present visibility, which serves only when there is no table or
// the flag cannot be read. If only the saving fails, the window still changes over.
void KGraphCVFrame::ToggleIsShown()
{
    bool shown = !isVisible();
    if (KRSConfigCV *rs = configRS()) {
        try {
            shown = !rs->IsWindowShown();
            rs->SaveIsWindowShown(shown);
        } catch (const std::exception &e) {
            logError(QStringLiteral("ToggleIsCVWindowShown"), KRSBase::ExceptionText(e));
        }
    }
    setVisible(shown);
    UpdateCurrentValues();
}

void KGraphCVFrame::SavePlacement()
{
    // A save that was still waiting is covered by this one.
    m_saveTimer.stop();
    KRSConfigCV *rs = configRS();
    if (!rs)
        return;
    // The position of the frame (its title bar stays on the screen when it comes back) and the size inside it.
    const QRect g(pos(), size());
    KWindowPlacement p;
    p.length = 44;
    p.left = g.left();
    p.top = g.top();
    // Stored one past the last pixel, the counterpart of the - 1 in Create: 499 is written as 500.
    p.right = g.right() + 1;
    p.bottom = g.bottom() + 1;
    try {
        // The row keeps the shown flag with the rectangle; the flag is the close box's to change.
        p.showCmd = rs->IsWindowShown() ? 5 : 0;
        rs->SaveWindowPlacement(p);
    } catch (const std::exception &e) {
        logError(QStringLiteral("SaveCVWindowPlacement"), KRSBase::ExceptionText(e));
    }
}

// The event is refused so that Qt does not close the window; ToggleIsShown hides it and stores the
// new flag.
void KGraphCVFrame::closeEvent(QCloseEvent *event)
{
    if (!m_manager) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    ToggleIsShown();
}

void KGraphCVFrame::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // A drag sends many moves: store once it has settled.
    if (m_bCreated)
        m_saveTimer.start();
}

void KGraphCVFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A size the user chose is kept: the window no longer follows its content.
    if (event->spontaneous() && m_bPlaced && event->size() != m_autoSize)
        m_bAutoPlace = false;
    if (m_bCreated)
        m_saveTimer.start();
}

void KGraphCVFrame::showEvent(QShowEvent *event)
{
    // The first showing of a window without a stored place. It no longer counts as hidden at this
    // point, so UpdateCurrentValues does fill the lists.
    if (m_bAutoPlace && !m_bPlaced) {
        // Filled first, so that it is sized to what it shows.
        UpdateLaneLayout();
        UpdateCurrentValues();
        placeBesideGraph();
        // The graph is not on the screen yet, so this place is provisional. The flag keeps the
        // filter from being installed twice.
        if (m_anchor && !m_anchor->isVisible() && !m_bAwaitingGraph) {
            m_bAwaitingGraph = true;
            m_anchor->installEventFilter(this);
        }
    }
    QWidget::showEvent(event);
    emit shownChanged(true);
}

// Waits for the graph's first showing, removes itself and places the window once more.
bool KGraphCVFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (m_bAwaitingGraph && watched == m_anchor && event->type() == QEvent::Show) {
        m_bAwaitingGraph = false;
        m_anchor->removeEventFilter(this);
        // Placed once the graph has its place on the screen.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Asked again because the call is queued: by now the user may have resized or
                // hidden the window.
                if (m_bAutoPlace && isVisible())
                    placeBesideGraph();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void KGraphCVFrame::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit shownChanged(false);
}
