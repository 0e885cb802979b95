#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QEventLoop>
#include <QGridLayout>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <deque>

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

BoxGroup::Member::Member(std::function<void()> close) : Member(BoxGroup::takeNext(), std::move(close)) {}

BoxGroup::Member::Member(BoxGroup *group, std::function<void()> close) : m_group(group), m_close(std::move(close))
{
    if (m_group)
        m_group->m_members.append(this);
}

BoxGroup *BoxGroup::takeNext()
{
    return std::exchange(g_nextGroup, nullptr);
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

namespace {
// What the next box asked is about besides its group's subject (BoxAbout).
QList<const void *> g_nextAbout;
} // namespace

BoxAbout::BoxAbout(QList<const void *> subjects) : m_previous(std::exchange(g_nextAbout, std::move(subjects))) {}

BoxAbout::~BoxAbout()
{
    g_nextAbout = std::move(m_previous);
}

// ---------------------------------------------------------------- one question at a time

namespace {

// One box, prompt or dialog asked through instance(), from its ask until
// its call returns.
struct Turn {
    // A dialog holds no turn: the boxes of its own buttons sit on it.
    bool dialog = false;
    QString text; // for a report
    BoxGroup *group = nullptr;
    QList<const void *> about;
    std::function<int()> show;
    int closedAnswer = 0;
    int result = 0;
    bool presented = false;
    bool done = false;
};

// Boxes and prompts on the screen (shown and not yet answered), and those
// asked meanwhile, in the order asked.
QList<Turn *> g_showing;
std::deque<Turn *> g_waiting;
// The box or prompt being shown now, until its service has taken its
// Answered call.
Turn *g_presenting = nullptr;
// The loops in which asked boxes wait: woken whenever a turn may have come.
QList<QEventLoop *> g_waitLoops;
// Calls waiting for no box to be up (afterBoxes), in order.
std::deque<std::function<void()>> g_after;
bool g_afterPosted = false;
bool g_afterRunning = false;

void wakeWaiting()
{
    for (QEventLoop *loop : std::as_const(g_waitLoops))
        loop->quit();
}

void runAfterBoxes();

void postAfterBoxes()
{
    if (g_afterPosted || g_after.empty() || MessageBoxService::isBusy())
        return;
    g_afterPosted = true;
    QTimer::singleShot(0, qApp, [] { runAfterBoxes(); });
}

void runAfterBoxes()
{
    g_afterPosted = false;
    // One runner at a time: a call that asks something holds the rest, and
    // the runner on the stack goes on once its box is answered.
    if (g_afterRunning)
        return;
    g_afterRunning = true;
    while (!g_after.empty() && !MessageBoxService::isBusy()) {
        const std::function<void()> call = std::move(g_after.front());
        g_after.pop_front();
        call();
    }
    g_afterRunning = false;
    postAfterBoxes();
}

} // namespace

// The service instance() gives: it keeps the turns, and the installed
// service shows each box when its turn has come.
class RuleKeeper : public MessageBoxService {
public:
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        const Open open;
        Turn turn;
        turn.text = text;
        turn.closedAnswer = BoxGroup::closedAnswer(style);
        turn.show = [&text, &caption, style] { return installed().showMessage(text, caption, style); };
        takeTurn(turn);
        return turn.result;
    }
    bool promptText(const PromptRequest &request, QString &answer) override
    {
        const Open open;
        Turn turn;
        turn.text = request.prompt;
        turn.show = [&request, &answer] { return installed().promptText(request, answer) ? 1 : 0; };
        takeTurn(turn);
        return turn.result != 0;
    }
    int runDialog(QDialog &dialog) override
    {
        const Open open;
        Turn turn;
        turn.dialog = true;
        turn.text = dialog.windowTitle();
        turn.closedAnswer = QDialog::Rejected;
        turn.show = [&dialog] { return installed().runDialog(dialog); };
        takeTurn(turn);
        return turn.result;
    }

    static MessageBoxService &installed();

private:
    static void present(Turn &turn)
    {
        turn.presented = true;
        if (!turn.dialog)
            g_showing.append(&turn);
        // The box joins the group it was asked in, wherever it is shown from.
        g_nextGroup = turn.group;
        Turn *const outer = std::exchange(g_presenting, &turn);
        turn.result = turn.show();
        g_presenting = outer;
        g_nextGroup = nullptr;
        g_showing.removeOne(&turn);
        turn.done = true;
        wakeWaiting();
    }

    static void takeTurn(Turn &turn)
    {
        turn.group = BoxGroup::takeNext();
        turn.about = std::exchange(g_nextAbout, {});
        if (turn.group && turn.group->subject() && !turn.about.contains(turn.group->subject()))
            turn.about.append(turn.group->subject());
        if (isBusy())
            installed().answerBeforeNext();
        if (!isBusy()) {
            present(turn);
            postAfterBoxes();
            return;
        }
        // Another box is up, or waits: this one waits its turn in a loop of
        // its own, under which the program goes on. The innermost waiting
        // loop shows the first box asked once none is on the screen,
        // whichever loop asked it: the loops below return only after it.
        g_waiting.push_back(&turn);
        const BoxGroup::Member waiting(turn.group, [&turn] {
            // Closed by its group before its turn came: it answers as closed.
            if (turn.presented)
                return;
            std::erase(g_waiting, &turn);
            turn.result = turn.closedAnswer;
            turn.done = true;
            wakeWaiting();
        });
        while (!turn.done) {
            if (g_showing.isEmpty() && !g_waiting.empty()) {
                Turn *first = g_waiting.front();
                g_waiting.pop_front();
                present(*first);
                continue;
            }
            QEventLoop loop;
            g_waitLoops.append(&loop);
            loop.exec();
            g_waitLoops.removeOne(&loop);
        }
        postAfterBoxes();
    }
};

bool MessageBoxService::isBusy()
{
    return !g_showing.isEmpty() || !g_waiting.empty();
}

bool MessageBoxService::isAbout(const void *subject)
{
    if (!subject)
        return false;
    const auto about = [subject](const Turn *turn) { return turn->about.contains(subject); };
    return std::any_of(g_showing.begin(), g_showing.end(), about) ||
           std::any_of(g_waiting.begin(), g_waiting.end(), about);
}

void MessageBoxService::afterBoxes(std::function<void()> call)
{
    g_after.push_back(std::move(call));
    postAfterBoxes();
}

MessageBoxService::Answered MessageBoxService::answeredCall()
{
    Turn *turn = std::exchange(g_presenting, nullptr);
    if (!turn)
        return [] {};
    return [turn] {
        // Off the screen: a box waiting for it may show.
        if (g_showing.removeOne(turn))
            wakeWaiting();
    };
}

MessageBoxService &RuleKeeper::installed()
{
    return g_installed ? *g_installed : qtService();
}

MessageBoxService &MessageBoxService::instance()
{
    static RuleKeeper keeper;
    return keeper;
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
    const Answered answered = answeredCall();
    const QList<int> ids = messageBoxButtons(style);
    const int defaultId = messageBoxDefaultButton(style);
    QMessageBox *shown = nullptr;
    const BoxGroup::Member member([&shown] {
        if (shown)
            shown->done(0);
    });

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
    QObject::connect(&box, &QDialog::finished, &box, [&answered] { answered(); });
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
    const Answered answered = answeredCall();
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
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&answered] { answered(); });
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
    if (g_installed == this)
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
                                const std::function<void()> &onClosed, const Answered &answered)
{
    QEventLoop loop;
    bool closed = false;
    bool over = false;
    bool elapsed = false;
    // Answered once the reading is over and `whileShown` has returned, or
    // when its group closes it: off the screen from then on.
    const std::function<void()> answer = [&] {
        if (over)
            return;
        over = true;
        answered();
        loop.quit();
    };
    const auto shownOver = [&] { m_inWhileShown.removeOne(&answer); };
    const BoxGroup::Member member([&] {
        closed = true;
        onClosed();
        shownOver();
        answer();
    });
    const int ms = waitMs < 0 ? m_readingMs : waitMs;
    if (ms <= 0 && !whileShown) {
        answered();
        return false;
    }
    // A modal box runs its own event loop: timers, sockets and deferred
    // deletes all go on under it until it is answered.
    if (whileShown) {
        m_inWhileShown.append(&answer);
        QTimer::singleShot(0, &loop, [&] {
            whileShown();
            const bool running = m_inWhileShown.contains(&answer);
            shownOver();
            if (elapsed || !running)
                answer();
        });
    }
    QTimer::singleShot(ms, &loop, [&] {
        elapsed = true;
        if (!m_inWhileShown.contains(&answer))
            answer();
    });
    loop.exec();
    shownOver();
    return closed;
}

void ScriptedMessageBoxes::answerBeforeNext()
{
    // Answered as the user answers it before the next box shows: its
    // `whileShown` goes on, its call returns once that has.
    const QList<const std::function<void()> *> up = std::exchange(m_inWhileShown, {});
    for (const std::function<void()> *answer : up)
        (*answer)();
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
    const Answered answered = answeredCall();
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
        closed = read(next.waitMs, next.whileShown, markClosed, answered);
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
        answered();
    } else {
        closed = read(-1, {}, markClosed, answered);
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
    const Answered answered = answeredCall();
    // Recorded when shown, as boxes are.
    const qsizetype index = m_prompts.size();
    m_prompts.append({request, false, {}, false});
    Prompt prompt = m_prompts[index];
    if (m_promptAnswers.isEmpty()) {
        if (m_onFailure)
            m_onFailure(QStringLiteral("unexpected prompt \"%1\" (%2)").arg(request.prompt, request.caption));
        answered();
    } else {
        const PromptAnswer next = m_promptAnswers.takeFirst();
        prompt.closed = read(
            next.waitMs, next.whileShown,
            [this, index] {
                if (index < m_prompts.size())
                    m_prompts[index].closed = true;
            },
            answered);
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
