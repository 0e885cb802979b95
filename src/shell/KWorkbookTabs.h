#pragma once
// The strip of child-window tabs under the MDI area: one fixed-width tab per
// visible child in creation order, the active one raised, console tabs with
// their lamps, time-out meter and blinking label.

#include <QPointer>
#include <QWidget>

class QMdiArea;
class QMdiSubWindow;
class QFontMetrics;

class KWorkbookTabs : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabWidth = 200;
    static constexpr int kTabHeight = 22;
    static constexpr int kSlant = 4;
    static constexpr int kExtra = 6;
    static constexpr int kRaise = 2;

    explicit KWorkbookTabs(QMdiArea *area, QWidget *parent = nullptr);

    // The children that have a tab, in tab order.
    QList<QMdiSubWindow *> TabWindows() const;
    QRect TabRect(int index) const;
    int TabAt(const QPoint &pos) const;
    // The text drawn on a child's tab (after shortening).
    QString TabLabel(QMdiSubWindow *window) const;
    void InvalidateTab(QMdiSubWindow *window, bool toRightEdge);

    // Shortens a label that does not fit: its last character goes and its last
    // three become "...", one character per step, while it is at least 4 long.
    static QString ShortenLabel(QString label, int width, const QFontMetrics &metrics);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QMdiSubWindow *window);
    QPolygon outline(int index, bool raised) const;
    void drawTab(QPainter &painter, int index, QMdiSubWindow *window, bool raised);

    QMdiArea *m_area;
    QPointer<QMdiSubWindow> m_pressed;
    QRect m_pressedRect;
};
