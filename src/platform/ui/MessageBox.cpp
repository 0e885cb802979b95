#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGridLayout>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace zen {

QList<int> messageBoxButtons(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int messageBoxDefaultButton(unsigned style)
{
    const QList<int> buttons = messageBoxButtons(style);
    qsizetype index = (style & MB_DEFMASK) >> 8;
    if (index >= buttons.size())
        index = 0;
    return buttons[index];
}

namespace {

QtMessageBoxService &qtService()
{
    static QtMessageBoxService service;
    return service;
}

MessageBoxService *g_installed = nullptr;
int g_open = 0;

QMessageBox::StandardButton toQt(int id)
{
    switch (id) {
    case IDOK:
        return QMessageBox::Ok;
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDABORT:
        return QMessageBox::Abort;
    case IDRETRY:
        return QMessageBox::Retry;
    case IDIGNORE:
        return QMessageBox::Ignore;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}

QMessageBox::Icon toQtIcon(unsigned style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int titleFitWidth(const QWidget &dialog, const QString &title)
{
    // The caption shares the title bar with the window's icon and buttons;
    // a small box would otherwise cut it ("Passw... nager").
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    return metrics.horizontalAdvance(title) + 10 * dialog.fontMetrics().averageCharWidth() + 96;
}

namespace {
// The group of the next box shown, while a Scope is open.
BoxGroup *g_nextGroup = nullptr;
} // namespace

BoxGroup::~BoxGroup()
{
    closeAll();
    for (Member *member : std::as_const(m_members))
        member->m_group = nullptr;
}

void BoxGroup::closeAll()
{
    const QList<Member *> members = m_members;
    for (Member *member : members) {
        if (member->m_closed || !m_members.contains(member))
            continue;
        member->m_closed = true;
        member->m_close();
    }
}

BoxGroup::Scope::Scope(BoxGroup &group) : m_previous(g_nextGroup)
{
    g_nextGroup = &group;
}

BoxGroup::Scope::~Scope()
{
    g_nextGroup = m_previous;
}

BoxGroup::Member::Member(std::function<void()> close) : m_group(g_nextGroup), m_close(std::move(close))
{
    g_nextGroup = nullptr;
    if (m_group)
        m_group->m_members.append(this);
}

BoxGroup::Member::~Member()
{
    if (m_group)
        m_group->m_members.removeOne(this);
}

int BoxGroup::closedAnswer(unsigned style)
{
    const QList<int> buttons = messageBoxButtons(style);
    for (int id : {IDCANCEL, IDNO})
        if (buttons.contains(id))
            return id;
    return messageBoxDefaultButton(style);
}

MessageBoxService &MessageBoxService::instance()
{
    return g_installed ? *g_installed : qtService();
}

void MessageBoxService::install(MessageBoxService *service)
{
    g_installed = service;
}

int MessageBoxService::openCount()
{
    return g_open;
}

MessageBoxService::Open::Open() : ScopedCount(g_open) {}

QWidget *MessageBoxService::boxParent()
{
    QWidget *window = QApplication::activeWindow();
    while (window && window->property(kPassingWindow).toBool())
        window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    return window;
}

int MessageBoxService::runDialog(QDialog &dialog)
{
    const Open open;
    return dialog.exec();
}

namespace {

// The text a box shows within `room` (a screen's free area), for a box's
// `font`: the whole text when it fits, else its first lines and how many more
// there are. QMessageBox wraps a long text at half the screen's width, at
// most 500 pixels, beside its icon, and grows with every line; the buttons,
// the margins, the title bar and the opened details take the rest of the
// height.
QString textThatFits(const QString &text, const QFont &font, const QRect &room)
{
    const QFontMetrics metrics(font);
    const int wrap = std::max(100, std::min(room.width() / 2, 500) - 150);
    const int lines = std::max(4, (room.height() - 320) / std::max(1, metrics.lineSpacing()));
    const QStringList all = text.split(QLatin1Char('\n'));
    QStringList kept;
    int used = 0;
    for (const QString &line : all) {
        const int rows = std::max(1, (metrics.horizontalAdvance(line) + wrap - 1) / wrap);
        if (used + rows > lines - 2)
            break;
        used += rows;
        kept << line;
    }
    if (kept.size() == all.size())
        return text;
    if (kept.isEmpty())
        kept << all.front().left(std::max(1, (lines - 2) * wrap / std::max(1, metrics.averageCharWidth()))) +
                    QStringLiteral("...");
    const qsizetype more = all.size() - kept.size();
    kept << QString()
         << (more > 0 ? QStringLiteral("... and %1 more lines: Show Details... shows the whole text.").arg(more)
                      : QStringLiteral("Show Details... shows the whole text."));
    return kept.join(QLatin1Char('\n'));
}

} // namespace

int QtMessageBoxService::showMessage(const QString &text, const QString &caption, unsigned style)
{
    const QList<int> ids = messageBoxButtons(style);
    const int defaultId = messageBoxDefaultButton(style);
    QMessageBox *shown = nullptr;
    const BoxGroup::Member member([&shown] {
        if (shown)
            shown->done(0);
    });

    const Open open;
    QMessageBox box(toQtIcon(style), caption, text, QMessageBox::NoButton, boxParent());
    // Texts are shown as written: a name or a path holding "<" or "&" is
    // never taken for markup.
    box.setTextFormat(Qt::PlainText);
    // A box never outgrows the screen, so that its buttons can be reached:
    // a text too long is cut, and shown whole in the box's details.
    const QWidget *parent = boxParent();
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QString fitted = textThatFits(text, box.font(), screen->availableGeometry());
        if (fitted != text) {
            box.setText(fitted);
            box.setDetailedText(text);
        }
    }
    // QMessageBox sizes itself from its layout's minimum: a spacer as wide as
    // the caption needs keeps the title whole.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(titleFitWidth(box, caption), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    if (style & (MB_TASKMODAL | MB_SYSTEMMODAL))
        box.setWindowModality(Qt::ApplicationModal);
    QMap<QAbstractButton *, int> idOf;
    for (int id : ids) {
        QPushButton *button = box.addButton(toQt(id));
        idOf.insert(button, id);
        if (id == defaultId)
            box.setDefaultButton(button);
    }
    // The escape key answers Cancel where there is one, else the only button.
    if (ids.contains(IDCANCEL))
        box.setEscapeButton(box.button(QMessageBox::Cancel));
    else if (ids.size() == 1)
        box.setEscapeButton(box.defaultButton());

    bool timedOut = false;
    QTimer autoClose;
    if (style & MB_AUTOCLOSE) {
        autoClose.setSingleShot(true);
        QObject::connect(&autoClose, &QTimer::timeout, &box, [&box, &timedOut] {
            timedOut = true;
            box.done(0);
        });
        autoClose.start(m_autoCloseMs);
    }
    shown = &box;
    box.exec();
    if (member.closed())
        return BoxGroup::closedAnswer(style);
    if (timedOut)
        return defaultId;
    auto it = idOf.find(box.clickedButton());
    if (it != idOf.end())
        return it.value();
    return ids.contains(IDCANCEL) ? IDCANCEL : defaultId;
}

bool QtMessageBoxService::promptText(const PromptRequest &request, QString &answer)
{
    const Open open;
    QInputDialog *shown = nullptr;
    const BoxGroup::Member member([&shown] {
        if (shown)
            shown->reject();
    });
    QInputDialog dialog(boxParent());
    dialog.setWindowTitle(request.caption);
    dialog.setLabelText(request.prompt);
    dialog.setTextValue(request.initial);
    dialog.setTextEchoMode(request.password ? QLineEdit::Password : QLineEdit::Normal);
    if (request.maxLength > 0) {
        if (auto *edit = dialog.findChild<QLineEdit *>())
            edit->setMaxLength(request.maxLength);
    }
    // The dialog's layout sets its least size: the entry field carries the
    // width the caption needs.
    if (auto *edit = dialog.findChild<QLineEdit *>()) {
        const QMargins margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
        edit->setMinimumWidth(titleFitWidth(dialog, request.caption) - margins.left() - margins.right());
    }
    shown = &dialog;
    if (dialog.exec() != QDialog::Accepted || member.closed())
        return false;
    answer = dialog.textValue();
    return true;
}

ScriptedMessageBoxes::ScriptedMessageBoxes()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("ZEN_BOX_READING_MS", &ok);
    if (ok && ms > 0)
        m_readingMs = ms;
}
ScriptedMessageBoxes::~ScriptedMessageBoxes()
{
    if (&MessageBoxService::instance() == this)
        MessageBoxService::install(nullptr);
}

void ScriptedMessageBoxes::expect(int answer, const QString &textContains)
{
    m_answers.append({answer, textContains, -1, {}});
}

void ScriptedMessageBoxes::expectAfter(int waitMs, int answer, const QString &textContains,
                                       std::function<void()> whileShown)
{
    m_answers.append({answer, textContains, qMax(0, waitMs), std::move(whileShown)});
}

void ScriptedMessageBoxes::expectPrompt(bool accept, const QString &answer)
{
    m_promptAnswers.append({accept, answer, -1, {}});
}

void ScriptedMessageBoxes::expectPromptAfter(int waitMs, bool accept, const QString &answer,
                                             std::function<void()> whileShown)
{
    m_promptAnswers.append({accept, answer, qMax(0, waitMs), std::move(whileShown)});
}

bool ScriptedMessageBoxes::read(int waitMs, const std::function<void()> &whileShown,
                                const std::function<void()> &onClosed)
{
    QEventLoop loop;
    const BoxGroup::Member member([&loop, &onClosed] {
        onClosed();
        loop.quit();
    });
    const int ms = waitMs < 0 ? m_readingMs : waitMs;
    if (ms <= 0 && !whileShown)
        return false;
    // A modal box runs its own event loop: timers, sockets and deferred
    // deletes all go on under it until it is answered.
    if (whileShown)
        QTimer::singleShot(0, &loop, whileShown);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return member.closed();
}

void ScriptedMessageBoxes::expectDialog(DialogHandler handler)
{
    m_dialogHandlers.append(std::move(handler));
}

void ScriptedMessageBoxes::clear()
{
    m_answers.clear();
    m_promptAnswers.clear();
    m_boxes.clear();
    m_prompts.clear();
    m_dialogHandlers.clear();
    m_dialogs.clear();
}

int ScriptedMessageBoxes::showMessage(const QString &text, const QString &caption, unsigned style)
{
    const Open open;
    // Recorded when shown, so that whatever runs under it sees it.
    const qsizetype index = m_boxes.size();
    m_boxes.append({text, caption, style, messageBoxDefaultButton(style)});
    int answer = m_boxes[index].answer;
    bool closed = false;
    // Seen closed at once by whatever runs on under it.
    const auto markClosed = [this, index] {
        if (index < m_boxes.size())
            m_boxes[index].closed = true;
    };
    if (!m_answers.isEmpty()) {
        const Answer next = m_answers.takeFirst();
        closed = read(next.waitMs, next.whileShown, markClosed);
        if (!next.textContains.isEmpty() && !text.contains(next.textContains)) {
            if (m_onFailure)
                m_onFailure(QStringLiteral("message box \"%1\" (%2) does not contain the expected \"%3\"")
                                .arg(text, caption, next.textContains));
        } else {
            answer = next.id;
        }
    } else if (!(style & MB_AUTOCLOSE)) {
        if (m_onFailure)
            m_onFailure(QStringLiteral("unexpected message box \"%1\" (%2)").arg(text, caption));
    } else {
        closed = read(-1, {}, markClosed);
    }
    if (closed)
        answer = BoxGroup::closedAnswer(style);
    if (index < m_boxes.size()) {
        m_boxes[index].answer = answer;
        m_boxes[index].closed = closed;
    }
    return answer;
}

bool ScriptedMessageBoxes::promptText(const PromptRequest &request, QString &answer)
{
    const Open open;
    // Recorded when shown, as boxes are.
    const qsizetype index = m_prompts.size();
    m_prompts.append({request, false, {}, false});
    Prompt prompt = m_prompts[index];
    if (m_promptAnswers.isEmpty()) {
        if (m_onFailure)
            m_onFailure(QStringLiteral("unexpected prompt \"%1\" (%2)").arg(request.prompt, request.caption));
    } else {
        const PromptAnswer next = m_promptAnswers.takeFirst();
        prompt.closed = read(next.waitMs, next.whileShown, [this, index] {
            if (index < m_prompts.size())
                m_prompts[index].closed = true;
        });
        prompt.accepted = next.accept && !prompt.closed;
        prompt.answer = prompt.accepted ? next.text : QString();
        if (prompt.accepted)
            answer = next.text;
    }
    if (index < m_prompts.size())
        m_prompts[index] = prompt;
    return prompt.accepted;
}

int ScriptedMessageBoxes::runDialog(QDialog &dialog)
{
    const Open open;
    const QString className = QString::fromLatin1(dialog.metaObject()->className());
    const qsizetype index = m_dialogs.size();
    m_dialogs.append({className, dialog.windowTitle(), 0});
    dialog.show();
    if (m_dialogHandlers.isEmpty()) {
        if (m_onFailure)
            m_onFailure(QStringLiteral("unexpected dialog %1 \"%2\"").arg(className, dialog.windowTitle()));
    } else {
        const DialogHandler handler = m_dialogHandlers.takeFirst();
        handler(dialog);
        if (dialog.isVisible() && m_onFailure)
            m_onFailure(QStringLiteral("dialog %1 \"%2\" was left open").arg(className, dialog.windowTitle()));
    }
    if (dialog.isVisible())
        dialog.reject();
    m_dialogs[index].result = dialog.result();
    return dialog.result();
}

} // namespace zen
