#include "graphs/KGraphViewEvents.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "graphs/KEventGroupsDialog.h"
#include "graphs/KGraphAxisText.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KPlotAdapter.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSBase.h"
#include "logdb/KRSConfigEvents.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"
#include "shell/KCommandIds.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace {

// Marker kinds of the event components as plot marker style codes (-1 off).
int markerStyleOf(quint32 kind)
{
    static const int kStyles[] = {0, 3, 2, 4, 1, 9, 10, 6, 7, 8, 5}; // kinds 2..12
    return kind >= 2 && kind <= 12 ? kStyles[kind - 2] : -1;
}

constexpr int kMarkerSize = 3;
constexpr int kLineWidth = 6;
// Room on the left for lane labels when no history plot sets the edge: 9.25 characters.
constexpr double kLabelChars = 9.25;

} // namespace

// One label per lane position, cut to the room left of the lanes.
class KLaneTicker : public QCPAxisTickerFixed {
public:
    explicit KLaneTicker(const KGraphViewEvents *view) : m_view(view)
    {
        setTickStep(1);
        setScaleStrategy(QCPAxisTickerFixed::ssNone);
    }
    int m_room = 0;
    QFont m_font;

protected:
    int getSubTickCount(double) override { return 0; }
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        const QString text = m_view->LaneLabel(tick);
        return m_room > 0 ? QFontMetrics(m_font).elidedText(text, Qt::ElideRight, m_room) : text;
    }

private:
    const KGraphViewEvents *m_view;
};

KGraphViewEvents::KGraphViewEvents(KGraphManager *manager, QWidget *parent)
    : QWidget(parent), m_manager(manager), m_plot(new KPlotAdapter(this)), m_scroll(new QScrollBar(Qt::Vertical, this))
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(m_plot, 1);
    lay->addWidget(m_scroll);
    m_scroll->hide();
    m_scroll->setSingleStep(kLanePixels);
    setMinimumWidth(KGraphViewHistory::kMinWidth);

    m_plot->setAutoAddPlottableToLegend(false);
    // No title in the lane pane: out of the layout, so its row takes no room.
    m_title = m_plot->plotLayout()->element(0, 0);
    if (m_title && m_plot->plotLayout()->take(m_title))
        m_plot->plotLayout()->simplify();
    else
        m_title = nullptr;
    m_plot->plotLayout()->setRowSpacing(0);
    m_rect = m_plot->Band(0);
    QFont font = m_plot->font();
    font.setPixelSize(kLanePixels - 1);
    const int width = int(std::ceil(QFontMetrics(font).averageCharWidth() * kLabelChars)) + 12;
    m_laneAxis = m_rect->addAxis(QCPAxis::atLeft, new KFixedWidthAxis(m_rect, QCPAxis::atLeft, width));
    m_laneAxis->setTickLabelFont(font);
    m_laneAxis->setRangeReversed(true); // the first lane on top
    m_laneAxis->setTickLength(0, 3);
    m_laneAxis->setSubTickLength(0, 0);
    m_laneAxis->grid()->setVisible(false);
    m_ticker.reset(new KLaneTicker(this));
    m_ticker->m_font = font;
    m_ticker->m_room = width - 10;
    m_laneAxis->setTicker(m_ticker);
    m_laneAxis->setRange(0, 1);
    m_baseLine = new QCPItemStraightLine(m_plot);
    placeSeparator(m_baseLine, 0);

    m_plot->onCursorDragged = [this](double x) { m_manager->SetValueCursor(x); };
    m_plot->onCursorKey = [this](int step) {
        if (step < 0)
            m_manager->StepCursorBack();
        else
            m_manager->StepCursorForward();
    };
    // Zooms over the lanes are in time only.
    m_plot->onZoom = [this](double x1, double x2, int, double, double, bool) {
        m_manager->ZoomToBox(x1, x2, -1, 1, 0, true);
    };
    connect(m_plot, &QCustomPlot::afterLayout, this, &KGraphViewEvents::updateViewport);
    // The history plot is resized before the lanes and aligns them with the lanes' old width.
    m_plot->installEventFilter(this);
    connect(m_plot, &QCustomPlot::mouseWheel, this, [this](QWheelEvent *e) {
        if (m_scroll->isVisible())
            ScrollTo(m_scroll->value() - e->angleDelta().y() / 120 * 3 * kLanePixels);
    });
    connect(m_scroll, &QScrollBar::valueChanged, this, [this] {
        if (!m_bInViewport)
            m_plot->Refresh();
    });
    connect(m_manager, &KGraphManager::dataChanged, this, &KGraphViewEvents::Refresh);
    connect(m_manager, &KGraphManager::cursorMoved, this, &KGraphViewEvents::SetValueCursor);
    connect(m_manager, &KGraphManager::eventGroupsChanged, this, &KGraphViewEvents::LayoutLanes);
    SetGroupSource(nullptr);
}

KGraphViewEvents::~KGraphViewEvents()
{
    delete m_title;
}

void KGraphViewEvents::SetGroupSource(GroupSource source)
{
    if (!source)
        source = [m = m_manager] {
            std::vector<KEventGroup *> out;
            for (const auto &g : m->EventGroups())
                out.push_back(&*g);
            return out;
        };
    m_source = std::move(source);
}

std::vector<KEventGroup *> KGraphViewEvents::Groups() const
{
    return m_source();
}

int KGraphViewEvents::CountShownGroups() const
{
    int n = 0;
    for (const KEventGroup *g : Groups())
        n += g->m_nDisplayIndex != -1 ? 1 : 0;
    return n;
}

std::vector<KEventGroup *> KGraphViewEvents::GroupsInLaneOrder() const
{
    std::vector<KEventGroup *> groups = Groups();
    // Shown groups by position (ties in list order), then the hidden ones in list order.
    std::stable_sort(groups.begin(), groups.end(), [](const KEventGroup *a, const KEventGroup *b) {
        const bool as = a->m_nDisplayIndex != -1, bs = b->m_nDisplayIndex != -1;
        if (as != bs)
            return as;
        return as && a->m_nDisplayIndex < b->m_nDisplayIndex;
    });
    return groups;
}

void KGraphViewEvents::ClearPlot()
{
    for (Channel &c : m_channels)
        m_plot->removeGraph(c.graph);
    m_channels.clear();
    for (Separator &s : m_separators)
        m_plot->removeItem(s.line);
    m_separators.clear();
    m_separatorY.assign(1, 0.0);
    m_laneLabels.clear();
    m_nSpan = 0;
    m_plot->SetTimeLines({});
    m_plot->Refresh();
}

void KGraphViewEvents::Refresh()
{
    connectHistory();
    if (m_manager->GetZoomIndex() >= 0) {
        const KZoomRecord &z = m_manager->GetZoomRecord();
        const int mode = m_history ? m_history->GetXIncrementMode() : 0;
        if (z.xmin != m_xLow || z.xmax != m_xHigh || mode != m_nIncrementMode) {
            m_xLow = z.xmin;
            m_xHigh = z.xmax > z.xmin ? z.xmax : z.xmin + KGraphManager::kMinute;
            m_nIncrementMode = mode;
            m_plot->SetXRange(m_xLow, m_xHigh, zen::graphs::incrementFor(mode, m_xHigh - m_xLow));
        }
        m_plot->SetCursor(m_manager->GetValueCursor(), true);
    }
    LayoutLanes();
}

void KGraphViewEvents::connectHistory()
{
    KGraphViewHistory *h = m_manager->GetHistoryView();
    if (h == m_history)
        return;
    if (m_history)
        disconnect(m_history->GetPlot(), nullptr, this, nullptr);
    m_history = h;
    if (h)
        connect(h->GetPlot(), &QCustomPlot::afterReplot, this, [this] {
            // A new interval shows in the history plot before anything else says so.
            if (m_history && m_history->GetXIncrementMode() != m_nIncrementMode)
                Refresh();
            AlignWithHistory();
        });
}

void KGraphViewEvents::SetValueCursor(double x)
{
    m_plot->SetCursor(x, true);
}

void KGraphViewEvents::SetZoomBoxMode(bool on)
{
    m_plot->SetZoomBoxMode(on);
}

void KGraphViewEvents::SetTimeZoomMode(bool on)
{
    m_plot->SetTimeZoomMode(on);
}

// ---------------------------------------------------------------- lanes

void KGraphViewEvents::LayoutLanes()
{
    const std::vector<KEventGroup *> groups = GroupsInLaneOrder();
    std::vector<char> seenChannels(m_channels.size(), 0), seenSeparators(m_separators.size(), 0);
    m_separatorY.assign(1, 0.0);
    m_laneLabels.clear();
    int base = 0;
    for (KEventGroup *g : groups) {
        if (g->m_nDisplayIndex == -1) {
            layoutGroup(g, -1, seenChannels, seenSeparators);
            continue;
        }
        layoutGroup(g, base, seenChannels, seenSeparators);
        base += int(g->m_lines.size()) + 1;
    }
    m_nSpan = base;
    // Channels and separators of groups that are gone are kept empty for reuse.
    for (size_t i = 0; i < seenChannels.size(); ++i)
        if (!seenChannels[i] && m_channels[i].owner) {
            m_channels[i].owner = nullptr;
            m_channels[i].graph->data()->clear();
            m_channels[i].graph->setVisible(false);
        }
    for (size_t i = 0; i < seenSeparators.size(); ++i)
        if (!seenSeparators[i] && m_separators[i].owner) {
            m_separators[i].owner = nullptr;
            m_separators[i].line->setVisible(false);
        }
    updateTimeLines();
    m_plot->Refresh();
    noteLanesHeight();
}

void KGraphViewEvents::noteLanesHeight()
{
    const int h = GetLanesHeight();
    if (h == m_nReportedHeight)
        return;
    m_nReportedHeight = h;
    emit lanesHeightChanged(h);
}

void KGraphViewEvents::layoutGroup(KEventGroup *group, int base, std::vector<char> &seenChannels,
                                   std::vector<char> &seenSeparators)
{
    const bool instant = group->IsCatchAll();
    for (qsizetype i = 0; i < group->m_lines.size(); ++i) {
        KEventLine *line = group->m_lines[i];
        const int lane = base == -1 ? -1 : base + int(i) + 1;
        line->m_nLane = lane;
        if (lane >= 0) {
            if (m_laneLabels.size() <= size_t(lane))
                m_laneLabels.resize(size_t(lane) + 1);
            m_laneLabels[size_t(lane)] = line->GetLabel();
        }
        for (KEventLineComponent *c : std::as_const(line->m_components)) {
            const int k = channelFor(c);
            if (size_t(k) < seenChannels.size())
                seenChannels[size_t(k)] = 1;
            Channel &ch = m_channels[size_t(k)];
            // Bars and markers are cut to the time range, so a new range redraws them.
            if (c->m_bChanged || ch.drawnLow != m_xLow || ch.drawnHigh != m_xHigh)
                drawComponent(c, ch, instant);
            else if (ch.lane != lane)
                moveComponent(ch, lane);
        }
    }
    int s = group->m_nLabelIndex;
    if (s < 0 || size_t(s) >= m_separators.size() || m_separators[size_t(s)].owner != group) {
        s = -1;
        for (size_t i = 0; i < m_separators.size() && s < 0; ++i)
            if (!m_separators[i].owner && (i >= seenSeparators.size() || !seenSeparators[i]))
                s = int(i);
        if (s < 0) {
            m_separators.push_back({new QCPItemStraightLine(m_plot), nullptr});
            s = int(m_separators.size()) - 1;
        }
        m_separators[size_t(s)].owner = group;
        group->m_nLabelIndex = s;
    }
    if (size_t(s) < seenSeparators.size())
        seenSeparators[size_t(s)] = 1;
    const double y = base == -1 ? -1 : base + double(group->m_lines.size()) + 1;
    placeSeparator(m_separators[size_t(s)].line, y);
    m_separators[size_t(s)].line->setVisible(base != -1);
    if (base != -1)
        m_separatorY.push_back(y);
}

int KGraphViewEvents::channelFor(KEventLineComponent *c)
{
    const int k = c->m_nChannel;
    if (k >= 0 && size_t(k) < m_channels.size() && m_channels[size_t(k)].owner == c)
        return k;
    // A free channel of a group that went, else a new one.
    size_t i = 0;
    while (i < m_channels.size() && m_channels[i].owner)
        ++i;
    if (i == m_channels.size()) {
        Channel ch;
        ch.graph = m_plot->addGraph(m_plot->TimeAxis(), m_laneAxis);
        ch.graph->setAdaptiveSampling(false);
        m_channels.push_back(ch);
    }
    Channel &ch = m_channels[i];
    ch.owner = c;
    ch.drawnHigh = ch.drawnLow - 1; // never drawn
    ch.lane = -2;
    QCPGraph *g = ch.graph;
    g->setPen(QPen(FromColorRef(c->m_crColour), kLineWidth, Qt::SolidLine, Qt::FlatCap));
    const int style = markerStyleOf(c->m_nMarker);
    if (style < 0) {
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    } else {
        const QColor m = FromColorRef(c->m_crMarker);
        g->setScatterStyle(QCPScatterStyle(MarkerShape(style), QPen(m), QBrush(m), kMarkerSize * 2));
    }
    c->m_nChannel = int(i);
    return int(i);
}

void KGraphViewEvents::drawComponent(KEventLineComponent *c, Channel &ch, bool instant)
{
    const double y = c->GetLane();
    const std::vector<KEventLineComponent::Point> points =
        instant ? c->GetMarkerPoints() : c->GetSpanPoints(m_xLow, m_xHigh);
    // Every point is kept near the range: a bar drawn from far off, or one
    // ending days away at a one-minute zoom, would be stroked from millions
    // of pixels out.
    const double margin = std::max(m_xHigh - m_xLow, KGraphManager::kMinute) * 0.1;
    const double lo = m_xLow - margin, hi = m_xHigh + margin;
    QVector<QCPGraphData> data;
    data.reserve(qsizetype(points.size()));
    for (const KEventLineComponent::Point &p : points)
        data.append(QCPGraphData(std::clamp(p.x, lo, hi), p.empty ? qQNaN() : y));
    ch.graph->data()->set(data, true);
    ch.drawnLow = m_xLow;
    ch.drawnHigh = m_xHigh;
    ch.lane = int(y);
    c->m_bChanged = 0;
}

void KGraphViewEvents::moveComponent(Channel &ch, int lane)
{
    for (auto it = ch.graph->data()->begin(); it != ch.graph->data()->end(); ++it)
        if (!qIsNaN(it->value))
            it->value = lane;
    ch.lane = lane;
}

void KGraphViewEvents::placeSeparator(QCPItemStraightLine *line, double y)
{
    for (QCPItemPosition *p : {line->point1, line->point2})
        p->setAxes(m_plot->TimeAxis(), m_laneAxis);
    line->point1->setCoords(0, y);
    line->point2->setCoords(1, y);
    line->setPen(QPen(Qt::black, 1));
    line->setClipAxisRect(m_rect);
}

void KGraphViewEvents::updateTimeLines()
{
    // Red lines at the resets the catch-all groups hold, as the history plot draws them.
    std::vector<double> xs;
    for (const KEventGroup *g : Groups()) {
        if (!g->IsCatchAll())
            continue;
        for (const KEventLine *line : g->m_lines)
            if (const KEventLineComponent *c = line->m_components.value(KEventSys::kSystemReset, nullptr))
                for (const KEvent *e : c->m_events) {
                    const double x = e->GetTimeValue();
                    if (e->m_nKind == KEvent::kKindSys && x >= m_xLow && x <= m_xHigh)
                        xs.push_back(x);
                }
    }
    m_plot->SetTimeLines(xs);
}

QString KGraphViewEvents::LaneLabel(double value) const
{
    const long n = std::lround(value);
    if (n == -1)
        return QStringLiteral("Not Shown");
    if (n < 0 || size_t(n) >= m_laneLabels.size())
        return QString();
    return m_laneLabels[size_t(n)];
}

QCPGraph *KGraphViewEvents::ComponentGraph(const KEventLineComponent *c) const
{
    const int k = c->m_nChannel;
    return k >= 0 && size_t(k) < m_channels.size() && m_channels[size_t(k)].owner == c ? m_channels[size_t(k)].graph
                                                                                       : nullptr;
}

// ---------------------------------------------------------------- size and scrolling

int KGraphViewEvents::GetLanesHeight() const
{
    int axes = m_rect->margins().bottom();
    if (axes <= 0)
        axes =
            31 + (m_rect->axisCount(QCPAxis::atBottom) > 1 && m_rect->axis(QCPAxis::atBottom, 1)->visible() ? 14 : 0);
    return kLanePixels * m_nSpan + 30 + axes;
}

void KGraphViewEvents::updateViewport()
{
    if (m_bPrinting || m_bInViewport)
        return;
    m_bInViewport = true;
    const int h = m_rect->height();
    const int need = kLanePixels * m_nSpan;
    const bool scroll = h > 0 && need > h;
    if (scroll) {
        m_scroll->setRange(0, need - h);
        m_scroll->setPageStep(h);
    } else {
        m_scroll->setRange(0, 0);
    }
    m_bScrollWanted = scroll;
    if (m_scroll->isVisibleTo(this) != scroll && !m_bScrollQueued) {
        // Later: showing the bar narrows the plot, and a resize while it replots would be lost.
        m_bScrollQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { applyScrollBar(); }, Qt::QueuedConnection);
    }
    double top = 0, bottom = std::max(1, m_nSpan);
    if (scroll) {
        top = double(m_scroll->value()) / kLanePixels;
        bottom = top + double(h) / kLanePixels;
    }
    // The labels of this replot were made for the old range: one more replot shows the new one.
    if (m_laneAxis->range() != QCPRange(top, bottom)) {
        m_laneAxis->setRange(top, bottom);
        m_plot->Refresh();
    }
    // Only the lanes in view are drawn.
    for (Channel &c : m_channels)
        c.graph->setVisible(c.owner && c.lane >= 1 && c.lane >= top - 1 && c.lane <= bottom + 1);
    m_bInViewport = false;
    // The time axis's height is known only now (a date row adds to it).
    noteLanesHeight();
}

void KGraphViewEvents::applyScrollBar()
{
    m_bScrollQueued = false;
    m_scroll->setVisible(m_bScrollWanted);
    if (m_history) {
        m_history->GetPlot()->SetRightRoom(m_bScrollWanted ? m_scroll->sizeHint().width() + 5 : 5);
        m_history->GetPlot()->Refresh();
    }
}

void KGraphViewEvents::ScrollTo(int pixels)
{
    m_scroll->setValue(pixels);
}

int KGraphViewEvents::ScrollPosition() const
{
    return m_scroll->value();
}

double KGraphViewEvents::TopLane() const
{
    return m_laneAxis->range().lower;
}

double KGraphViewEvents::BottomLane() const
{
    return m_laneAxis->range().upper;
}

bool KGraphViewEvents::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_plot && event->type() == QEvent::Resize)
        AlignWithHistory();
    return QWidget::eventFilter(watched, event);
}

void KGraphViewEvents::AlignWithHistory()
{
    if (!m_history) {
        m_rect->setAutoMargins(QCP::msAll);
        return;
    }
    KPlotAdapter *hp = m_history->GetPlot();
    const QRect r = hp->Band(hp->BandCount() - 1)->rect();
    if (r.width() <= 0)
        return;
    int left = 0, right = 0;
    const int outer = m_rect->outerRect().left();
    if (hp->isVisible() && m_plot->isVisible()) {
        const int l = m_plot->mapFromGlobal(hp->mapToGlobal(QPoint(r.left(), 0))).x();
        left = l - outer;
        right = m_plot->width() - (l + r.width());
    } else {
        left = r.left() - outer;
        right = hp->width() - (r.left() + r.width()) - (hp->width() - m_plot->width());
    }
    // Lanes too narrow to share the history plot's edges keep their own.
    if (left < 0 || right < 0 || left + right >= m_plot->width()) {
        m_rect->setAutoMargins(QCP::msAll);
        return;
    }
    const QMargins want(left, 0, right, 0);
    if (m_rect->autoMargins() == (QCP::msTop | QCP::msBottom) && m_rect->margins().left() == left &&
        m_rect->margins().right() == right)
        return;
    m_rect->setAutoMargins(QCP::msTop | QCP::msBottom);
    m_rect->setMargins(QMargins(left, m_rect->margins().top(), right, m_rect->margins().bottom()));
    m_ticker->m_room = std::max(0, left - 10);
    m_plot->Refresh();
}

// ---------------------------------------------------------------- event groups command

void KGraphViewEvents::OnEventGroups()
{
    // The groups listed are remembered by name: a rebuild of the graph while
    // the dialog is open replaces them, and the choice goes to those there then.
    struct Listed {
        qint32 uid;
        QString label;
    };
    std::vector<Listed> listed;
    const std::vector<KEventGroup *> before = GroupsInLaneOrder();
    for (const KEventGroup *g : before)
        listed.push_back({g->m_nUID, g->GetLabel()});
    const QPointer<KGraphViewEvents> self(this);
    const QPointer<KEventGroupsDialog> dlg = new KEventGroupsDialog(before, this);
    const int result = zen::MessageBoxService::instance().runDialog(*dlg);
    // The view goes with its manager, and the dialog with the view.
    if (!self || !dlg)
        return;
    const std::vector<bool> ticks = dlg->Shown();
    delete dlg.data();
    if (result != QDialog::Accepted)
        return;
    std::vector<KEventGroup *> now = GroupsInLaneOrder();
    std::vector<KEventGroup *> order;
    std::vector<bool> shown;
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto it = std::find_if(now.begin(), now.end(), [&](const KEventGroup *g) {
            return g->m_nUID == listed[i].uid && g->GetLabel() == listed[i].label;
        });
        if (it == now.end())
            continue;
        order.push_back(*it);
        shown.push_back(i < ticks.size() && ticks[i]);
        now.erase(it);
    }
    // A group the dialog did not list keeps its state, after the ones chosen.
    for (KEventGroup *g : now) {
        order.push_back(g);
        shown.push_back(g->m_nDisplayIndex != -1);
    }
    ApplyGroupChoice(order, shown);
}

void KGraphViewEvents::ApplyGroupChoice(const std::vector<KEventGroup *> &order, const std::vector<bool> &shown)
{
    // The positions shown now come back when the new ones cannot be stored.
    std::vector<std::pair<KEventGroup *, int>> before;
    for (KEventGroup *g : order)
        before.emplace_back(g, g->m_nDisplayIndex);
    int position = 0;
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->SetDisplayIndex(i < shown.size() && shown[i] ? position++ : -1);
    // The positions are the site's choice: keep them in its EventConfig table,
    // all in one transaction, so that what is stored is always one whole choice.
    KGraphSite *site = m_manager->GetSite();
    KLogDBMgr *db = site ? site->GetLogDBMgr() : nullptr;
    if (KRSConfigEvents *rs = db ? db->GetConfigEvents() : nullptr) {
        try {
            if (!rs->IsOpen()) {
                if (!db->TableExists(rs->GetTableName()))
                    rs->CreateTable();
                rs->OpenTable();
            }
            if (rs->IsOpen()) {
                zen::db::Batch batch(rs->GetDatabase());
                for (KEventGroup *g : order)
                    rs->SaveGroupAttributes(*g);
                batch.Commit();
            }
        } catch (const std::exception &e) {
            for (const auto &[g, index] : before)
                g->SetDisplayIndex(index);
            m_manager->ReportStoreFailure(QStringLiteral("UpdateGroupConfiguration"), e);
        }
    }
    // The manager sorts its list and tells the lanes and the windows.
    try {
        m_manager->UpdateGroupConfiguration();
    } catch (const std::exception &e) {
        KActivityLog::WriteForSite(m_manager->GetSiteName(), KRSBase::ExceptionText(e));
        LayoutLanes();
    }
}

bool KGraphViewEvents::UpdateCommand(int id, KCmdState &state)
{
    if (id != KCmd::ID_EVENT_GROUPS)
        return false;
    state.enabled = true;
    return true;
}

bool KGraphViewEvents::OnCommand(int id)
{
    if (id != KCmd::ID_EVENT_GROUPS)
        return false;
    OnEventGroups();
    return true;
}

// ---------------------------------------------------------------- printing

void KGraphViewEvents::RenderPage(QCPPainter &painter, const QRect &target)
{
    const int w = std::max(KGraphViewHistory::kMinWidth, m_plot->width() > 0 ? m_plot->width() : 1000);
    const int h = std::max(100, int(double(w) * target.height() / std::max(1, target.width())));
    // Every lane on the page, whatever is scrolled into view.
    m_bPrinting = true;
    m_laneAxis->setRange(0, std::max(1, m_nSpan));
    for (Channel &c : m_channels)
        c.graph->setVisible(c.owner && c.lane >= 1);
    const double cursor = m_plot->CursorX();
    m_plot->SetCursor(cursor, false);
    zen::graphs::drawPlotScaled(m_plot, painter, target, w, h);
    m_bPrinting = false;
    m_plot->SetCursor(cursor, true);
    m_plot->Refresh();
}

int KGraphViewEvents::PageCount(const KGraphViewEvents *events)
{
    return events && events->CountShownGroups() > 0 ? 2 : 1;
}

void KGraphViewEvents::PaintPages(QPrinter *printer, KGraphViewHistory *history, KGraphViewEvents *events)
{
    const int pages = PageCount(events);
    int from = printer->fromPage(), to = printer->toPage();
    if (from <= 0) {
        from = 1;
        to = pages;
    }
    to = std::min(to, pages);
    QCPPainter painter(printer);
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    const QRect page(QPoint(0, 0), printer->pageLayout().paintRectPixels(printer->resolution()).size());
    bool first = true;
    if (from <= 1 && history) {
        history->RenderPage(painter, page, true);
        first = false;
    }
    if (to >= 2 && events) {
        if (!first)
            printer->newPage();
        events->RenderPage(painter, page);
    }
}

void KGraphViewEvents::Print()
{
    QPrinter &printer = KGraphViewHistory::SharedPrinter();
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dlg(&printer, this);
    dlg.setMinMax(1, PageCount(this));
    if (zen::MessageBoxService::instance().runDialog(dlg) == QDialog::Accepted)
        PaintPages(&printer, m_history, this);
}

void KGraphViewEvents::PrintPreview()
{
    QPrinter &printer = KGraphViewHistory::SharedPrinter();
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintPreviewDialog dlg(&printer, this);
    KEventGuard::Connect(&dlg, &QPrintPreviewDialog::paintRequested, this, QStringLiteral("Print preview"),
                         [this](QPrinter *p) { PaintPages(p, m_history, this); });
    zen::MessageBoxService::instance().runDialog(dlg);
}
