#include "graphs/KGraphCVFrame.h"
#include "graphs/KPlotAdapter.h"

#include "common/KActivityLog.h"
#include "common/LocaleDate.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigCV.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>

namespace {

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

void KListBox::BeginBatch()
{
    m_bBatch = true;
    m_nBatchCursor = 0;
}

void KListBox::EndBatch()
{
    while (count() > m_nBatchCursor)
        delete takeItem(count() - 1);
    m_bBatch = false;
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

KGraphCVFrame::KGraphCVFrame(KGraphManager *manager, QWidget *owner) : QWidget(owner, Qt::Window), m_manager(manager)
{
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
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
    connect(&m_saveTimer, &QTimer::timeout, this, &KGraphCVFrame::SavePlacement);
    if (manager) {
        connect(manager, &KGraphManager::cursorMoved, this, &KGraphCVFrame::UpdateCurrentValues);
        connect(manager, &KGraphManager::dataChanged, this, [this] {
            UpdateLaneLayout();
            UpdateCurrentValues();
        });
    }
}

KGraphCVFrame::~KGraphCVFrame() = default;

QRect KGraphCVFrame::FitToWorkArea(QRect r, const QRect &work)
{
    r = r.normalized();
    if (!work.contains(r)) {
        if (r.left() < work.left())
            r.moveLeft(work.left());
        else if (r.right() > work.right())
            r.moveRight(work.right());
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

KRSConfigCV *KGraphCVFrame::configRS()
{
    KLogDBMgr *db = m_manager && m_manager->GetSite() ? m_manager->GetSite()->GetLogDBMgr() : nullptr;
    KRSConfigCV *rs = db ? db->GetConfigCV() : nullptr;
    if (!rs)
        return nullptr;
    try {
        if (!rs->IsOpen()) {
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

bool KGraphCVFrame::Create()
{
    if (!m_manager)
        return false;
    bool shown = false;
    if (KRSConfigCV *rs = configRS()) {
        KWindowPlacement p;
        try {
            rs->GetWindowPlacement(p);
            shown = rs->IsWindowShown();
        } catch (const std::exception &e) {
            logError(QStringLiteral("GetCVWindowPlacement"), KRSBase::ExceptionText(e));
        }
        const QRect stored(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
        if (p.right != p.left && p.bottom != p.top) {
            QScreen *screen = QGuiApplication::primaryScreen();
            const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
            setGeometry(FitToWorkArea(stored, work));
        }
    }
    UpdateLaneLayout();
    m_bCreated = true;
    setVisible(shown);
    UpdateCurrentValues();
    return true;
}

void KGraphCVFrame::UpdateLaneLayout()
{
    m_eventList->setVisible(lanesShown());
}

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
    const auto [k, n] = m.FindSample(cursor);
    if (k >= 0 && size_t(k) < m.Segments().size() && n >= 0 && n < m.Segments()[size_t(k)].m_nCount) {
        const KHistorySegment &s = m.Segments()[size_t(k)];
        const auto &traces = m.Traces();
        QString value;
        for (size_t t = 0; t < traces.size(); ++t) {
            const KHistoryTrace &trace = *traces[t];
            const int c = s.Column(int(t));
            if (!trace.GetConfig().m_nIsShown || c < 0)
                continue;
            const qint16 raw = s.m_samples[size_t(n) * s.m_traces.size() + size_t(c)];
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
        QString text;
        for (const auto &event : m.Events()) {
            const qint64 at = std::llround(event->GetTimeValue() * 86400.0);
            if (at < from || event->m_nShownCount == 0)
                continue;
            if (at > to)
                break;
            text.clear();
            event->printEvent(context, text);
            if (!text.isEmpty())
                m_eventList->AddTextLines(text);
        }
    }
    m_eventList->EndBatch();
}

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
    m_saveTimer.stop();
    KRSConfigCV *rs = configRS();
    if (!rs)
        return;
    const QRect g = geometry();
    KWindowPlacement p;
    p.length = 44;
    p.left = g.left();
    p.top = g.top();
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
    if (m_bCreated)
        m_saveTimer.start();
}
