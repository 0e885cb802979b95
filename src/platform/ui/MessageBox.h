#pragma once
// One service for every message box and modal prompt of the program, so that
// everything can run headless: production shows QMessageBox / QInputDialog,
// tests install a scripted answerer. It also keeps the rule of one question
// at a time (docs/sessions.md): it knows which boxes are up and what they are
// about, and a box asked while another is up waits its turn.

#include "platform/ScopedCount.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QDialog;
class QWidget;

// Style bits as the program's messages are written with them.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,

    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,

    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,

    MB_APPLMODAL = 0x0000,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    // The box closes itself after 20 seconds and answers its default button.
    MB_AUTOCLOSE = 0x4000,
};

// Button ids a box answers with.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

namespace zen {

// The property that marks a passing window (a wait box): no box is put on it.
inline constexpr const char *kPassingWindow = "zenPassingWindow";

// The buttons of a style, in the order they are shown.
QList<int> messageBoxButtons(unsigned style);
// The button a style makes the default (MB_DEFBUTTONn, clamped to the buttons).
int messageBoxDefaultButton(unsigned style);

// A text-entry prompt (also used for passwords and access codes).
struct PromptRequest {
    QString prompt;
    QString caption;
    QString initial;
    bool password = false;
    int maxLength = 0; // 0: no limit
};

// The boxes and prompts of something that can end while they are up (a
// session): each one shown inside a Scope of the group closes when the
// group's closeAll() runs, or when the group goes. A closed box answers Cancel
// or No where it has one, else its default button; a closed prompt answers
// cancelled.
class BoxGroup {
public:
    BoxGroup() = default;
    // Every box of the group is about `subject` (MessageBoxService::isAbout).
    explicit BoxGroup(const void *subject) : m_subject(subject) {}
    BoxGroup(const BoxGroup &) = delete;
    BoxGroup &operator=(const BoxGroup &) = delete;
    ~BoxGroup();
    void closeAll();

    // The next box or prompt shown belongs to `group`.
    class Scope {
    public:
        explicit Scope(BoxGroup &group);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        BoxGroup *m_previous;
    };

    // For the services: one box or prompt while it is up, with how to close
    // it. It joins the group of its Scope, which a box under it does not.
    class Member {
    public:
        explicit Member(std::function<void()> close);
        // Joins `group` (none: no group).
        Member(BoxGroup *group, std::function<void()> close);
        ~Member();
        Member(const Member &) = delete;
        Member &operator=(const Member &) = delete;
        bool closed() const { return m_closed; }

    private:
        friend class BoxGroup;
        BoxGroup *m_group;
        std::function<void()> m_close;
        bool m_closed = false;
    };

    // What a box of `style` answers when its group closes it.
    static int closedAnswer(unsigned style);
    const void *subject() const { return m_subject; }

private:
    friend class RuleKeeper;
    // The group of the next box shown (Scope), taken by that box.
    static BoxGroup *takeNext();
    QList<Member *> m_members;
    const void *m_subject = nullptr;
};

// What a box is about, as the schedule asks it: the object itself, whichever
// of its bases points at it.
template <class T> const void *boxSubject(const T *object)
{
    return dynamic_cast<const void *>(object);
}

// The next box, prompt or dialog asked is about these too (the sites a
// delete or a settings window asks about): nothing of theirs starts on its
// own while it is up or waits (MessageBoxService::isAbout).
class BoxAbout {
public:
    explicit BoxAbout(QList<const void *> subjects);
    ~BoxAbout();
    BoxAbout(const BoxAbout &) = delete;
    BoxAbout &operator=(const BoxAbout &) = delete;

private:
    QList<const void *> m_previous;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows a box with `text` as plain text (never read as markup). Returns
    // one of the ID* values.
    virtual int showMessage(const QString &text, const QString &caption, unsigned style) = 0;
    // Asks for a text; false when cancelled.
    virtual bool promptText(const PromptRequest &request, QString &answer) = 0;
    // Runs a dialog modally and returns its result code (exec() unless a
    // test answers it in place of the user).
    virtual int runDialog(QDialog &dialog);

    // The service in use: the one installed (the Qt one unless another
    // was), behind the rule of one question at a time. A box or prompt
    // asked through it while another is up (or waits) waits its turn and
    // shows after it, in the order asked, whatever asks it; a dialog asked
    // meanwhile waits the same way. A dialog up holds no turn: the boxes its
    // own buttons ask sit on it.
    static MessageBoxService &instance();
    // A box or prompt is up, or one waits its turn: whatever would ask
    // something now waits too (afterBoxes).
    static bool isBusy();
    // A box or prompt about `subject` (boxSubject) is up or waits its turn.
    static bool isAbout(const void *subject);
    // Runs `call` once no box or prompt is up or waits, from the event loop,
    // after the calls queued before it; a call that asks something holds the
    // rest until its box is answered.
    static void afterBoxes(std::function<void()> call);

    // Boxes, prompts and dialogs up now (or waiting their turn). Each runs a
    // nested event loop under which the program goes on: what it was asked
    // about is kept until it closes (the site database's closing and
    // deleting wait for none open).
    static int openCount();
    // Counts one box as open for its lifetime; every box, prompt and dialog
    // asked through instance() is counted under one.
    class Open : ScopedCount {
    public:
        Open();
    };
    // The window a box sits on: the active one, unless that is a passing
    // window (the "Please Wait..." box), which may go while the box is up.
    static QWidget *boxParent();
    // Installs a service (not owned); nullptr restores the Qt one.
    static void install(MessageBoxService *service);

    // A box is asked while others are up. A service whose box up is answered
    // only once the asking call returns (a test's scripted reader, whose
    // whileShown asks it) answers that box now, as the user would answer it
    // before the next one shows; the real one waits for the user.
    virtual void answerBeforeNext() {}

protected:
    // For a box or prompt asked through instance(), taken as it is shown:
    // called once the user has answered it, when it is off the screen,
    // though its call may return only later (a box that waited its turn
    // above it in the stack returns first). A no-op for a call made to the
    // service itself.
    using Answered = std::function<void()>;
    static Answered answeredCall();
};

// The least width at which a dialog shows `title` whole in its title bar.
int titleFitWidth(const QWidget &dialog, const QString &title);

// The production service: QMessageBox and QInputDialog.
class QtMessageBoxService : public MessageBoxService {
public:
    int showMessage(const QString &text, const QString &caption, unsigned style) override;
    bool promptText(const PromptRequest &request, QString &answer) override;
    // How long an MB_AUTOCLOSE box stays (20 s; tests shorten it).
    void setAutoCloseMs(int ms) { m_autoCloseMs = ms; }
    int autoCloseMs() const { return m_autoCloseMs; }

private:
    int m_autoCloseMs = 20000;
};

// A service for tests: records every box and answers from a queue. A box for
// which no answer is queued counts as unexpected and is reported through the
// failure handler, then answered with its default button. MB_AUTOCLOSE boxes
// with nothing queued close themselves with their default button, as the real
// ones do after their 20 seconds, and are not unexpected. A box asked while
// another is up waits its turn as with the real service: until the box up
// has been read for its time, or, when it is asked while the box's
// `whileShown` runs, at once (the box up is answered then, as the user would
// answer it first, and its `whileShown` goes on).
class ScriptedMessageBoxes : public MessageBoxService {
public:
    struct Box {
        QString text;
        QString caption;
        unsigned style = 0;
        int answer = 0;
        bool closed = false; // by its group, before it was answered
    };
    struct Prompt {
        PromptRequest request;
        bool accepted = false;
        QString answer;
        bool closed = false;
    };
    struct Dialog {
        QString className;
        QString title;
        int result = 0;
    };
    // Works a dialog as a user would (QTest keys and clicks on its widgets).
    using DialogHandler = std::function<void(QDialog &)>;

    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes() override;

    // Queues the answer to the next box. When `textContains` is given the box's
    // text must contain it, else the box is reported as unexpected.
    void expect(int answer, const QString &textContains = {});
    // As expect(), but the box stays up for `waitMs` while the program runs on
    // under it in a nested event loop, as a person reading it would leave it;
    // `whileShown` runs inside that loop (a click elsewhere, a line dropping).
    void expectAfter(int waitMs, int answer, const QString &textContains = {}, std::function<void()> whileShown = {});
    // Queues the answer to the next prompt (accepted with `answer`, or cancelled).
    void expectPrompt(bool accept, const QString &answer = {});
    // As expectPrompt(), answered only after `waitMs` in a nested event loop.
    void expectPromptAfter(int waitMs, bool accept, const QString &answer = {}, std::function<void()> whileShown = {});
    // How long every box and prompt stays up before it is answered, the
    // program running on under it (0: answered at once). Starts from the
    // environment variable ZEN_BOX_READING_MS when set.
    void setReadingTime(int ms) { m_readingMs = ms; }
    int readingTime() const { return m_readingMs; }
    // Queues the handler of the next dialog run. The dialog is shown, not
    // modal, while the handler runs; a dialog still open afterwards is
    // rejected and reported, as is a dialog nobody expected.
    void expectDialog(DialogHandler handler);

    const QList<Box> &boxes() const { return m_boxes; }
    const QList<Prompt> &prompts() const { return m_prompts; }
    const QList<Dialog> &dialogs() const { return m_dialogs; }
    int pendingAnswers() const { return int(m_answers.size() + m_promptAnswers.size() + m_dialogHandlers.size()); }
    void clear();

    void setFailureHandler(std::function<void(const QString &)> handler) { m_onFailure = std::move(handler); }

    int showMessage(const QString &text, const QString &caption, unsigned style) override;
    bool promptText(const PromptRequest &request, QString &answer) override;
    int runDialog(QDialog &dialog) override;
    void answerBeforeNext() override;

private:
    struct Answer {
        int id;
        QString textContains;
        int waitMs = -1; // -1: the reading time
        std::function<void()> whileShown;
    };
    struct PromptAnswer {
        bool accept;
        QString text;
        int waitMs = -1;
        std::function<void()> whileShown;
    };
    // Keeps the box up: runs the program's events for `waitMs` (the reading
    // time when negative), `whileShown` first; it is answered once both are
    // over (`answered` runs then). True when its group closed it meanwhile
    // (`onClosed` runs then).
    bool read(int waitMs, const std::function<void()> &whileShown, const std::function<void()> &onClosed,
              const Answered &answered);
    // How to answer each box up whose `whileShown` runs.
    QList<const std::function<void()> *> m_inWhileShown;
    QList<Answer> m_answers;
    QList<PromptAnswer> m_promptAnswers;
    int m_readingMs = 0;
    QList<Box> m_boxes;
    QList<Prompt> m_prompts;
    QList<DialogHandler> m_dialogHandlers;
    QList<Dialog> m_dialogs;
    std::function<void(const QString &)> m_onFailure;
};

} // namespace zen

// Shorthand used throughout the program.
inline int zenMessageBox(const QString &text, const QString &caption, unsigned style = MB_OK)
{
    return zen::MessageBoxService::instance().showMessage(text, caption, style);
}
