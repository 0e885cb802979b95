#include "platform/ui/MessageBox.h"

#include "TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zen;

TEST(MessageBox, ButtonsAndDefaults)
{
    struct Case {
        unsigned style;
        QList<int> buttons;
        int defaultId;
    };
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY},
        {MB_OK | MB_DEFBUTTON3, {IDOK}, IDOK}, // a default past the buttons falls back to the first
    };
    for (const Case &c : cases) {
        EXPECT_EQ(messageBoxButtons(c.style), c.buttons) << c.style;
        EXPECT_EQ(messageBoxDefaultButton(c.style), c.defaultId) << c.style;
    }
}

TEST(MessageBox, QtBoxClosesItselfWithItsDefaultButton)
{
    QtMessageBoxService service;
    service.setAutoCloseMs(50);
    QElapsedTimer timer;
    timer.start();
    const int answer = service.showMessage(QStringLiteral("<b>Retry</b> the download?"),
                                           QStringLiteral("Download Manager"), MB_YESNO | MB_DEFBUTTON2 | MB_AUTOCLOSE);
    EXPECT_EQ(answer, IDNO);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(MessageBox, QtBoxAnswersTheButtonClicked)
{
    QtMessageBoxService service;
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Connection Manager"));
        box->button(QMessageBox::Retry)->click();
    });
    EXPECT_EQ(service.showMessage(QStringLiteral("No answer"), QStringLiteral("Connection Manager"), MB_RETRYCANCEL),
              IDRETRY);
}

namespace {
// What a caption needs of a title bar beside the window's buttons.
int captionWidth(const QString &caption)
{
    return QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(caption) + 60;
}
} // namespace

// A name or path holding markup characters is shown as written, and a small
// box or prompt keeps its caption whole.
TEST(MessageBox, QtBoxesShowPlainTextUnderTheirWholeCaption)
{
    QtMessageBoxService service;
    const QString caption = QStringLiteral("Site Database Manager");
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), QStringLiteral("Delete Pool & <b>Spa</b>?"));
        EXPECT_GE(box->width(), captionWidth(caption));
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(service.showMessage(QStringLiteral("Delete Pool & <b>Spa</b>?"), caption, MB_OK), IDOK);

    QTimer::singleShot(0, [&] {
        auto *prompt = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(prompt, nullptr);
        EXPECT_GE(prompt->width(), captionWidth(QStringLiteral("Access Control Manager")));
        prompt->reject();
    });
    QString answer;
    const PromptRequest request{QStringLiteral("Code:"), QStringLiteral("Access Control Manager"), {}, true, 8};
    EXPECT_FALSE(service.promptText(request, answer));
}

// However long its text (a fleet's list of paths, one long line), a box fits
// the screen, opened details too, and its button closes it; the whole text
// is in its details. A short text is shown as it is.
TEST(MessageBox, ABoxFitsTheScreenWhateverItsText)
{
    QtMessageBoxService service;
    QStringList paths;
    for (int i = 0; i < 9008; ++i)
        paths << QStringLiteral("/home/tech/Fleet/site%1/syscnfg.kss.unfinished-save").arg(i, 5, 10, QLatin1Char('0'));
    const struct {
        const char *what;
        QString text;
        bool cut;
    } cases[] = {
        {"short", QStringLiteral("The site database was saved."), false},
        {"9,008 lines", QStringLiteral("The unfinished save was set aside as:\n") + paths.join(QLatin1Char('\n')),
         true},
        {"one long line", paths.join(QLatin1Char(' ')), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool checked = false;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            const QRect screen = box->screen()->availableGeometry();
            const auto fits = [&] {
                QApplication::processEvents();
                EXPECT_LE(box->frameGeometry().height(), screen.height());
                EXPECT_LE(box->frameGeometry().width(), screen.width());
                QAbstractButton *ok = box->button(QMessageBox::Ok);
                EXPECT_TRUE(screen.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
            };
            fits();
            EXPECT_EQ(box->detailedText(), c.cut ? c.text : QString());
            EXPECT_EQ(box->text() == c.text, !c.cut);
            if (c.cut) {
                // Show Details... opens the whole text.
                for (QAbstractButton *button : box->buttons())
                    if (box->buttonRole(button) == QMessageBox::ActionRole)
                        button->click();
                fits();
            }
            checked = true;
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(service.showMessage(c.text, QStringLiteral("Site Database Manager"), MB_OK | MB_ICONWARNING), IDOK);
        EXPECT_TRUE(checked);
    }
}

TEST(MessageBox, ScriptedAnswererRecordsAndReportsSurprises)
{
    ScriptedMessageBoxes scripted;
    QStringList failures;
    scripted.setFailureHandler([&](const QString &f) { failures << f; });
    MessageBoxService::install(&scripted);

    scripted.expect(IDNO, QStringLiteral("overwrite"));
    EXPECT_EQ(zenMessageBox(QStringLiteral("Do you want to overwrite it?"), QStringLiteral("Warning"), MB_YESNO), IDNO);
    // Self-closing boxes need no script: they answer their default button.
    EXPECT_EQ(
        zenMessageBox(QStringLiteral("Timed out"), QStringLiteral("Download Manager"), MB_OKCANCEL | MB_AUTOCLOSE),
        IDOK);
    EXPECT_TRUE(failures.isEmpty());

    EXPECT_EQ(zenMessageBox(QStringLiteral("Nobody expects this"), QStringLiteral("Error"), MB_OK), IDOK);
    scripted.expect(IDYES, QStringLiteral("delete"));
    zenMessageBox(QStringLiteral("Something else"), QStringLiteral("Error"), MB_YESNO);
    EXPECT_EQ(failures.size(), 2);

    scripted.expectPrompt(true, QStringLiteral("1234"));
    QString code;
    EXPECT_TRUE(MessageBoxService::instance().promptText(
        {QStringLiteral("Enter access code:"), QStringLiteral("Access Control Manager"), {}, true, 8}, code));
    EXPECT_EQ(code, QStringLiteral("1234"));
    ASSERT_EQ(scripted.boxes().size(), 4);
    EXPECT_EQ(scripted.boxes()[0].caption, QStringLiteral("Warning"));
    MessageBoxService::install(&test::boxes());
}

TEST(MessageBox, ScriptedBoxesCanStayUpWhileTheProgramRunsOn)
{
    ScriptedMessageBoxes scripted;
    MessageBoxService::install(&scripted);

    // A timer that was running when the box came up fires under it, and the
    // action given for the box runs while it is shown and already recorded.
    bool timerFired = false;
    QTimer::singleShot(20, [&] { timerFired = true; });
    qsizetype seenWhileShown = -1;
    scripted.expectAfter(150, IDNO, QStringLiteral("Abort"), [&] { seenWhileShown = scripted.boxes().size(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(zenMessageBox(QStringLiteral("Abort download?"), QStringLiteral("Zenthora"), MB_YESNO), IDNO);
    EXPECT_GE(clock.elapsed(), 140);
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(seenWhileShown, 1);
    EXPECT_EQ(scripted.boxes().at(0).answer, IDNO);

    // The same for prompts, and for every box once a reading time is set.
    bool promptTimer = false;
    QTimer::singleShot(10, [&] { promptTimer = true; });
    scripted.expectPromptAfter(50, false);
    QString code;
    EXPECT_FALSE(MessageBoxService::instance().promptText(
        {QStringLiteral("Enter access code:"), QStringLiteral("Access Control Manager"), {}, true, 8}, code));
    EXPECT_TRUE(promptTimer);

    scripted.setReadingTime(60);
    bool readTimer = false;
    QTimer::singleShot(10, [&] { readTimer = true; });
    scripted.expect(IDOK);
    EXPECT_EQ(zenMessageBox(QStringLiteral("Access failed"), QStringLiteral("Zenthora"), MB_OK), IDOK);
    EXPECT_TRUE(readTimer);
    MessageBoxService::install(&test::boxes());
}

// The boxes and prompts of a group close, as cancelled, when the group is
// closed under them, with the Qt boxes as with the scripted ones.
TEST(MessageBox, TheBoxesOfAGroupCloseWithIt)
{
    QtMessageBoxService qt;
    qt.setAutoCloseMs(5000); // a box left open answers its default late
    ScriptedMessageBoxes scripted;
    const struct {
        unsigned style; // none: a prompt
        int closedAnswer;
    } cases[] = {{MB_YESNO, IDNO}, {MB_YESNOCANCEL, IDCANCEL}, {MB_OK, IDOK}, {~0u, 0}};
    for (MessageBoxService *service :
         {static_cast<MessageBoxService *>(&qt), static_cast<MessageBoxService *>(&scripted)}) {
        MessageBoxService::install(service);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.style);
            BoxGroup group;
            QObject alive;
            QTimer::singleShot(50, &alive, [&] { group.closeAll(); });
            // A prompt left open is cancelled late.
            QTimer::singleShot(5000, &alive, [] {
                if (auto *prompt = qobject_cast<QInputDialog *>(QApplication::activeModalWidget()))
                    prompt->reject();
            });
            QElapsedTimer clock;
            clock.start();
            const BoxGroup::Scope scope(group);
            if (c.style == ~0u) {
                if (service == &scripted)
                    scripted.expectPromptAfter(5000, true, QStringLiteral("1234"));
                QString code;
                EXPECT_FALSE(service->promptText(
                    {QStringLiteral("Enter access code:"), QStringLiteral("Access Control Manager"), {}, true, 0},
                    code));
                EXPECT_TRUE(code.isEmpty());
            } else {
                if (service == &scripted)
                    scripted.expectAfter(5000, IDYES);
                EXPECT_EQ(zenMessageBox(QStringLiteral("Abort session?"), QStringLiteral("North Pool"),
                                        c.style | MB_AUTOCLOSE),
                          c.closedAnswer);
            }
            EXPECT_LT(clock.elapsed(), 4000);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
    EXPECT_EQ(scripted.boxes().size(), 3);
    for (const auto &box : scripted.boxes())
        EXPECT_TRUE(box.closed);
    ASSERT_EQ(scripted.prompts().size(), 1);
    EXPECT_TRUE(scripted.prompts()[0].closed);

    // A box shown under a box of the group is none of the group's: it stays up.
    scripted.clear();
    BoxGroup group;
    scripted.expectAfter(5000, IDYES, {}, [&] {
        scripted.expectAfter(200, IDOK, {}, [&] { group.closeAll(); });
        zenMessageBox(QStringLiteral("The connection was closed."), QStringLiteral("North Pool"), MB_OK);
    });
    const BoxGroup::Scope scope(group);
    EXPECT_EQ(zenMessageBox(QStringLiteral("Abort session?"), QStringLiteral("North Pool"), MB_YESNO), IDNO);
    ASSERT_EQ(scripted.boxes().size(), 2);
    EXPECT_TRUE(scripted.boxes()[0].closed);
    EXPECT_FALSE(scripted.boxes()[1].closed);
    EXPECT_EQ(scripted.boxes()[1].answer, IDOK);
    MessageBoxService::install(&test::boxes());
}

namespace {

// The boxes and prompts on the screen now.
QList<QDialog *> boxesUp()
{
    QList<QDialog *> up;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<QMessageBox *>(w) || qobject_cast<QInputDialog *>(w)))
            up << static_cast<QDialog *>(w);
    return up;
}

QString textOf(QDialog *dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        return box->text();
    return static_cast<QInputDialog *>(dialog)->labelText();
}

} // namespace

// One question at a time, with the real boxes: a box and a prompt asked
// while a box is up (from timers, as a line or the schedule asks them) wait
// their turn and show after it, one on the screen at a time, in the order
// asked, each caller getting its own answer; a call queued for after the
// boxes runs once all are answered; what the boxes are about is known while
// they are up or wait.
TEST(MessageBox, BoxesAskedWhileOneIsUpWaitTheirTurn)
{
    QtMessageBoxService qt;
    MessageBoxService::install(&qt);
    const int northPool = 0;
    BoxGroup northPoolBoxes(&northPool);
    const QString abort = QStringLiteral("You are currently monitoring. Abort session?");
    const QString lost = QStringLiteral("127.0.0.1 error: The connection was closed by the remote side.");
    const QString code = QStringLiteral("Enter access code:");

    // The user reads each box for a while, then answers it.
    QStringList seen;
    qsizetype mostUp = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 shownAt = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        const QList<QDialog *> up = boxesUp();
        mostUp = std::max(mostUp, up.size());
        if (up.size() != 1)
            return;
        if (seen.isEmpty() || seen.last() != textOf(up[0])) {
            seen << textOf(up[0]);
            shownAt = clock.elapsed();
            return;
        }
        if (clock.elapsed() - shownAt < 150)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(up[0]))
            box->button(box->text() == abort ? QMessageBox::No : QMessageBox::Ok)->click();
        else if (auto *prompt = qobject_cast<QInputDialog *>(up[0])) {
            prompt->setTextValue(QStringLiteral("1234"));
            prompt->accept();
        }
    });
    user.start(20);

    int lostAnswer = 0;
    bool promptAnswered = false;
    QString typed;
    bool aboutWhileWaiting = false;
    bool busyWhileWaiting = false;
    qsizetype afterRanWithSeen = -1;
    QTimer::singleShot(50, [&] {
        lostAnswer = zenMessageBox(lost, QStringLiteral("Spa"), MB_OK | MB_TASKMODAL);
    });
    QTimer::singleShot(70, [&] {
        const BoxGroup::Scope scope(northPoolBoxes);
        promptAnswered = MessageBoxService::instance().promptText(
            {code, QStringLiteral("Access Control Manager"), {}, true, 8}, typed);
    });
    QTimer::singleShot(90, [&] {
        aboutWhileWaiting = MessageBoxService::isAbout(&northPool);
        busyWhileWaiting = MessageBoxService::isBusy();
        MessageBoxService::afterBoxes([&] { afterRanWithSeen = seen.size(); });
    });
    EXPECT_EQ(zenMessageBox(abort, QStringLiteral("North Pool"), MB_YESNO | MB_ICONQUESTION), IDNO);
    QElapsedTimer waited;
    waited.start();
    while (afterRanWithSeen < 0 && waited.elapsed() < 10000)
        test::processEventsAwhile(20);
    ASSERT_GE(afterRanWithSeen, 0) << "the call queued for after the boxes never ran";
    user.stop();

    EXPECT_EQ(seen, (QStringList{abort, lost, code}));
    EXPECT_EQ(mostUp, 1) << "a box was shown on top of another";
    EXPECT_EQ(lostAnswer, IDOK);
    EXPECT_TRUE(promptAnswered);
    EXPECT_EQ(typed, QStringLiteral("1234"));
    EXPECT_TRUE(aboutWhileWaiting);
    EXPECT_TRUE(busyWhileWaiting);
    EXPECT_EQ(afterRanWithSeen, 3) << "the call queued for after the boxes ran before they were answered";
    EXPECT_FALSE(MessageBoxService::isBusy());
    EXPECT_FALSE(MessageBoxService::isAbout(&northPool));
    MessageBoxService::install(&test::boxes());
}

// A dialog holds no turn: a box its own button asks sits on it. A box that
// waits its turn and is closed by its group before the turn comes is never
// shown, and answers as closed.
TEST(MessageBox, ADialogHoldsNoTurnAndAWaitingBoxClosesWithItsGroup)
{
    QtMessageBoxService qt;
    MessageBoxService::install(&qt);

    QDialog settings;
    settings.setWindowTitle(QStringLiteral("Settings"));
    int checkAnswer = 0;
    QTimer::singleShot(50, [&] {
        // The dialog's OK checks a value and says what is wrong with it.
        QTimer::singleShot(50, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ok)->click();
        });
        checkAnswer = zenMessageBox(QStringLiteral("The port must be a number."), QStringLiteral("Settings"), MB_OK);
        settings.accept();
    });
    EXPECT_EQ(MessageBoxService::instance().runDialog(settings), QDialog::Accepted);
    EXPECT_EQ(checkAnswer, IDOK);

    BoxGroup spa;
    int waitingAnswer = 0;
    QStringList shown;
    QTimer::singleShot(50, [&] {
        const BoxGroup::Scope scope(spa);
        waitingAnswer = zenMessageBox(QStringLiteral("No response from controller; Continue monitoring?"),
                                      QStringLiteral("Spa"), MB_YESNO);
    });
    QTimer::singleShot(100, [&] { spa.closeAll(); });
    QTimer::singleShot(200, [&] {
        for (QDialog *box : boxesUp())
            shown << textOf(box);
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(zenMessageBox(QStringLiteral("You are currently monitoring. Abort session?"), QStringLiteral("North Pool"),
                            MB_YESNO),
              IDYES);
    EXPECT_EQ(waitingAnswer, IDNO);
    EXPECT_EQ(shown, QStringList{QStringLiteral("You are currently monitoring. Abort session?")});
    MessageBoxService::install(&test::boxes());
}
