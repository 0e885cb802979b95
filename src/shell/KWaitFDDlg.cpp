/*
 * Shows a frameless message box during a long operation and keeps it out of the way of modal
 * windows. CreateModeless starts the wait and installs an application-wide event filter, which
 * hides the box when a modal window appears and brings it back through comeUp after the last one
 * has gone. Hiding, closing or destroying the box ends the wait in endWait, which takes the filter
 * off again.
 */
#include "shell/KWaitFDDlg.h"

#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {
constexpr int kBaseWidth = 196; // the box's own width before a long middle line widens it
constexpr int kBaseHeight = 74;
// A modal window other than `except` is up (a box or a dialog).
bool modalWindowShown(const QWidget *except)
{
    // Modal windows that carry the kPassingWindow property are not counted, so they do not keep
    // the box from coming up.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && w->isModal() && !w->property(zen::kPassingWindow).toBool())
            return true;
    return false;
}
} // namespace

KWaitFDDlg::KWaitFDDlg(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("335"));
    setModal(false);
    // It goes when its wait ends, whatever box is up: boxes sit on its parent.
    setProperty(zen::kPassingWindow, true);
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);
    font.setPointSize(12);
    setFont(font);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    auto make = [&](const char *id) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(id));
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        return label;
    };
    m_topLabel = make("1316");
    m_middleLabel = make("1089");
    m_bottomLabel = make("1318");
    setStyleSheet(QStringLiteral("KWaitFDDlg { border: 2px solid palette(dark); }"));
}

KWaitFDDlg::~KWaitFDDlg()
{
    endWait();
}

bool KWaitFDDlg::CreateModeless(QWidget *parent)
{
    // Reparenting comes before the wait starts, because setParent may hide the box and a hide ends
    // the wait. The flags are passed along, or the box would become an embedded child of the new
    // parent.
    if (parent && parent != parentWidget())
        setParent(parent, windowFlags());
    m_created = true;
    refresh();
    placeOverParent();
    if (!m_waiting) {
        m_waiting = true;
        qApp->installEventFilter(this);
    }
    if (!modalWindowShown(this))
        comeUp();
    else
        m_aside = true;
    return true;
}

void KWaitFDDlg::comeUp()
{
    m_aside = false;
    show();
    raise();
    // The work this box covers runs synchronously: paint it now, but without
    // running the event loop, whose timers and queued calls would run inside
    // the caller (a deferred close finishing under the code that is starting it).
    if (QWindow *window = windowHandle(); window && window->isExposed())
        repaint();
}

bool KWaitFDDlg::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || !m_waiting)
        return false;
    auto *window = qobject_cast<QWidget *>(watched);
    if (!window || window == this || !window->isWindow() || !window->isModal())
        return false;
    // With two nested modal boxes, the first Show puts the wait box aside and the second changes
    // nothing. When the inner one hides, the outer still counts as shown; when that hides too,
    // comeUp runs. The hiding window itself is left out of the check.
    if (type == QEvent::Show && !m_aside) {
        m_aside = true;
        m_stepping = true;
        hide();
        m_stepping = false;
    } else if (type == QEvent::Hide && m_aside && !modalWindowShown(window)) {
        comeUp();
    }
    return false;
}

void KWaitFDDlg::setVisible(bool visible)
{
    // m_stepping tells the filter's own hide() from one by the owner; without it, stepping aside
    // would end the wait and the box would never return.
    if (!visible && !m_stepping)
        endWait();
    QDialog::setVisible(visible);
}

void KWaitFDDlg::closeEvent(QCloseEvent *event)
{
    endWait();
    QDialog::closeEvent(event);
}

void KWaitFDDlg::endWait()
{
    if (m_waiting)
        qApp->removeEventFilter(this);
    // Both flags are cleared, so that a modal window closing later cannot bring the box back.
    // Repeated calls are harmless, as the filter is removed only while m_waiting is set.
    m_waiting = false;
    m_aside = false;
}

void KWaitFDDlg::SetMessage(const QString &text)
{
    SetMessages(text, QString(), QString());
}

void KWaitFDDlg::SetMessages(const QString &middle, const QString &top, const QString &bottom)
{
    m_middle = middle;
    m_top = top;
    m_bottom = bottom;
    if (m_created) {
        refresh();
        placeOverParent();
        if (isVisible())
            repaint();
    }
}

void KWaitFDDlg::refresh()
{
    m_topLabel->setText(m_top);
    m_middleLabel->setText(m_middle);
    m_bottomLabel->setText(m_bottom);
}

void KWaitFDDlg::placeOverParent()
{
    // A middle line of 250 pixels asks for a width of 270, while one of 150 stays at the base
    // width of 196. The labels must already hold their texts, since sizeHint() supplies the
    // height.
    const int textWidth = QFontMetrics(m_middleLabel->font()).horizontalAdvance(m_middle);
    const int width = std::max(kBaseWidth, textWidth + 20);
    resize(width, std::max(kBaseHeight, sizeHint().height()));
    QRect over;
    if (QWidget *p = parentWidget())
        over = QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    if (over.isValid())
        move(over.center().x() - width / 2, over.center().y() - height() / 2);
}
