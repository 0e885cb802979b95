/*
 * Draws the tab strip for the sub-windows of an MDI area and activates a window when its tab is
 * pressed. No list of tabs is stored: TabWindows asks the area afresh for painting, hit testing
 * and invalidating, so an index holds only until a window is added, hidden or removed. An event
 * filter on each sub-window schedules a repaint when its title, icon or visibility changes. The
 * geometry comes from outline, which drawing, TabRect and TabAt share.
 */
#include "shell/KWorkbookTabs.h"

#include "shell/KWSWorksheet.h"

#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>

KWorkbookTabs::KWorkbookTabs(QMdiArea *area, QWidget *parent) : QWidget(parent), m_area(area)
{
    setObjectName(QStringLiteral("workbookTabs"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *window) {
        if (window)
            watch(window);
        update();
    });
}

QSize KWorkbookTabs::sizeHint() const
{
    return QSize(kTabWidth, kTabHeight + kRaise + 6);
}

void KWorkbookTabs::watch(QMdiSubWindow *window)
{
    // The property marks a window as already watched. TabWindows calls this on each pass, and
    // without the mark the destroyed connection would be made again every time.
    if (window->property("zenTabWatched").toBool())
        return;
    window->setProperty("zenTabWatched", true);
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this] { update(); });
}

bool KWorkbookTabs::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
    case QEvent::WindowStateChange:
        // update() only schedules the paint, so the strip is drawn after the window has handled
        // the event and its new state can be read. The event itself is passed on.
        update();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QList<QMdiSubWindow *> KWorkbookTabs::TabWindows() const
{
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *window : m_area->subWindowList(QMdiArea::CreationOrder)) {
        // Windows that were never activated are picked up here, which is why a const method has to
        // cast. isHidden() is true only for a window hidden itself, so tabs stay listed while the
        // whole main window is not shown.
        const_cast<KWorkbookTabs *>(this)->watch(window);
        if (!window->isHidden())
            windows.append(window);
    }
    return windows;
}

QPolygon KWorkbookTabs::outline(int index, bool raised) const
{
    // Tab 1 spans x 202 to 402 when flat and 199 to 405 when raised: kExtra is split over both
    // sides, so a raised tab overlaps its neighbours by 3 pixels. Its bottom also drops by kRaise,
    // from y 23 to 25.
    const int x0 = index * kTabWidth - (raised ? kExtra / 2 : 0) + 2;
    const int y0 = 1;
    const int r = raised ? 1 : 0;
    const int e = raised ? kExtra : 0;
    QPolygon poly;
    poly << QPoint(x0, y0) << QPoint(x0, y0 + kTabHeight - kSlant) << QPoint(x0 + kSlant, y0 + kTabHeight + r * kRaise)
         << QPoint(x0 + kTabWidth + e - kSlant, y0 + kTabHeight + r * kRaise)
         << QPoint(x0 + kTabWidth + e, y0 + kTabHeight - kSlant) << QPoint(x0 + kTabWidth + e, y0) << QPoint(x0, y0);
    return poly;
}

QRect KWorkbookTabs::TabRect(int index) const
{
    return outline(index, false).boundingRect();
}

int KWorkbookTabs::TabAt(const QPoint &pos) const
{
    const auto windows = TabWindows();
    // The flat outline is used even for the raised tab, so hit areas do not shift with activation;
    // the cut-off bottom corners belong to no tab.
    for (int i = 0; i < windows.size(); ++i)
        if (outline(i, false).containsPoint(pos, Qt::OddEvenFill))
            return i;
    return -1;
}

QString KWorkbookTabs::ShortenLabel(QString label, int width, const QFontMetrics &metrics)
{
    // "abcdef" becomes "ab...", then "a...", then "...". At three characters the loop stops even
    // if the text is still too wide, which also keeps the replace position from going negative.
    while (metrics.horizontalAdvance(label) > width && label.size() >= 4) {
        label.chop(1);
        label.replace(label.size() - 3, 3, QStringLiteral("..."));
    }
    return label;
}

namespace {
KWSWorksheet *sheetOf(QMdiSubWindow *window)
{
    return window ? qobject_cast<KWSWorksheet *>(window->widget()) : nullptr;
}

constexpr int kConsoleLabelLeft = 29;
constexpr int kIconLabelLeft = 16 + 6;
} // namespace

QString KWorkbookTabs::TabLabel(QMdiSubWindow *window) const
{
    KTabIndicators ind;
    const KWSWorksheet *sheet = sheetOf(window);
    const bool console = sheet && sheet->GetTabIndicators(ind);
    QString label = console && !ind.label.isEmpty() ? ind.label : window->windowTitle();
    const int left = console ? kConsoleLabelLeft : kIconLabelLeft;
    // This leaves 163 pixels for a console label and 170 beside an icon, the same as the label
    // rectangle of a flat tab in drawTab. A raised tab is wider but keeps the same text, so the
    // label does not change on activation.
    return ShortenLabel(label, kTabWidth - left - kSlant - 4, fontMetrics());
}

void KWorkbookTabs::drawTab(QPainter &p, int index, QMdiSubWindow *window, bool raised)
{
    const QPalette pal = palette();
    const QPolygon poly = outline(index, raised);
    const QRect box = poly.boundingRect();
    if (raised) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Button));
        p.drawPolygon(poly);
        // The outline's points run from the top left down, along the bottom and up the right side.
        // The top edge is left undrawn, so the tab stays open towards the area above.
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(poly.point(0), poly.point(1));
        p.setPen(pal.color(QPalette::Shadow));
        p.drawLine(poly.point(1), poly.point(2));
        p.drawLine(poly.point(2), poly.point(3));
        p.drawLine(poly.point(3), poly.point(4));
        p.drawLine(poly.point(4), poly.point(5));
        QColor inner = pal.color(QPalette::Highlight);
        inner.setHsl(inner.hslHue(), std::min(255, inner.hslSaturation() + 106), inner.lightness());
        p.setPen(inner);
        p.drawLine(poly.point(0) + QPoint(1, 0), poly.point(1) + QPoint(1, 0));
    } else {
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(box.right(), box.top() + 3, box.right(), box.bottom() - 2);
    }

    const int r = raised ? 1 : 0;
    const int left = box.left() + kSlant + 1;
    KTabIndicators ind;
    KWSWorksheet *sheet = sheetOf(window);
    const bool console = sheet && sheet->GetTabIndicators(ind);
    int labelLeft;
    if (console) {
        const int top = box.top() + r + 3;
        // Transmit and receive lamps, then the time-out meter.
        p.setPen(pal.color(QPalette::Dark));
        p.setBrush(ind.transmit ? QColor(0, 200, 0) : QColor(0, 70, 0));
        p.drawEllipse(QRect(left, top + 3, 10, 10));
        p.setBrush(ind.receive ? QColor(255, 190, 0) : QColor(90, 60, 0));
        p.drawEllipse(QRect(left + 11, top + 3, 10, 10));
        const QRect meter(left + 22, top, 5, 16);
        p.setBrush(pal.color(QPalette::Base));
        p.drawRect(meter);
        const int level = std::clamp(ind.meter, 0, 12);
        if (level > 0) {
            // The bar grows upwards inside the frame: level 6 gives 15 * 6 / 12 = 7 pixels and
            // level 12 all 15. From level 9 on it is red.
            const int h = (meter.height() - 1) * level / 12;
            p.fillRect(QRect(meter.left() + 1, meter.bottom() - h + 1, meter.width() - 1, h),
                       level > 8 ? QColor(220, 0, 0) : QColor(0, 160, 0));
        }
        labelLeft = box.left() + kSlant + kConsoleLabelLeft;
    } else {
        const QIcon icon = sheet && !sheet->SmallIcon().isNull() ? sheet->SmallIcon() : window->windowIcon();
        if (!icon.isNull())
            icon.paint(&p, QRect(left, box.top() + r + 3, 16, 16));
        labelLeft = box.left() + kSlant + kIconLabelLeft;
    }
    const QRect labelRect(labelLeft, box.top() + r, box.right() - kSlant - labelLeft, kTabHeight - kSlant);
    p.setPen(console && ind.blink ? QColor(255, 0, 0) : pal.color(QPalette::ButtonText));
    p.setBrush(Qt::NoBrush);
    p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, TabLabel(window));
}

void KWorkbookTabs::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    p.setPen(pal.color(QPalette::Shadow));
    p.drawLine(0, 0, width(), 0);
    const auto windows = TabWindows();
    // currentSubWindow() still names the window when the application loses focus, where
    // activeSubWindow() would give null and no tab would be raised.
    QMdiSubWindow *active = m_area->currentSubWindow();
    int activeIndex = -1;
    for (int i = 0; i < windows.size(); ++i) {
        const bool raised = windows[i] == active || windows[i] == m_pressed;
        if (windows[i] == active)
            activeIndex = i;
        else
            drawTab(p, i, windows[i], raised);
    }
    // The active tab last, so that it lies over its neighbours.
    if (activeIndex >= 0)
        drawTab(p, activeIndex, windows[activeIndex], true);
}

void KWorkbookTabs::mousePressEvent(QMouseEvent *event)
{
    const int index = TabAt(event->position().toPoint());
    const auto windows = TabWindows();
    if (index >= 0 && windows[index] != m_area->currentSubWindow()) {
        // The pressed tab is painted raised at once, before the activation, which may take a
        // while. m_pressed is a QPointer, so it turns null if the window is destroyed before the
        // button is released.
        m_pressed = windows[index];
        m_pressedRect = TabRect(index);
        repaint();
        QMdiSubWindow *window = windows[index];
        if (window->isMinimized())
            window->showNormal();
        m_area->setActiveSubWindow(window);
    }
    QWidget::mousePressEvent(event);
}

void KWorkbookTabs::mouseMoveEvent(QMouseEvent *event)
{
    // Leaving the tab only drops the pressed look; the window was already activated on the press.
    if (m_pressed && !m_pressedRect.contains(event->position().toPoint())) {
        m_pressed = nullptr;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void KWorkbookTabs::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressed) {
        m_pressed = nullptr;
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void KWorkbookTabs::InvalidateTab(QMdiSubWindow *window, bool toRightEdge)
{
    const int index = int(TabWindows().indexOf(window));
    if (index < 0) {
        update();
        return;
    }
    // The flat rectangle is widened to cover the raised shape too: tab 1 grows from 202..402 to
    // 194..412, enough for its raised span of 199..405. A window without a tab repaints the whole
    // strip instead.
    QRect r = TabRect(index).adjusted(-2 - kExtra, 0, kExtra + 4, kRaise + 4);
    if (toRightEdge)
        r.setRight(width());
    update(r);
}
