// The value entry dialogs worked as a user would: keys and clicks on the real
// widgets, each run answered through the message-box service.

#include "DialogDriver.h"
#include "common/LocaleDate.h"
#include "shell/valueentry/IpAddressEdit.h"
#include "shell/valueentry/ResetDlg.h"
#include "shell/valueentry/TimeDlg.h"
#include "shell/valueentry/UIListDlg.h"
#include "shell/valueentry/UIStringAlmDlg.h"
#include "shell/valueentry/UIStringDlg.h"
#include "shell/valueentry/UI_Auth_Code_dlg.h"
#include "shell/valueentry/UI_Email_dlg.h"
#include "shell/valueentry/UI_IP_dlg.h"
#include "shell/valueentry/UI_Serial32_dlg.h"
#include "shell/valueentry/UIampm2TimeDlg.h"
#include "shell/valueentry/UIampmTimeDlg.h"
#include "shell/valueentry/ValueEntryRules.h"

#include <QLabel>
#include <QListWidget>
#include <QTimeEdit>

using namespace vetest;
using zen::test::boxes;

// Puts each dialog through the same cycle: set it up, queue a handler with `onNextDialog` or
// `expectDialog`, call `DoModal`, then compare the return value and the getters. The handler runs
// while `DoModal` is waiting, and a message box it will cause has to be expected before the click
// that opens it. Buttons are found by ID, "1" for OK and "2" for Cancel. Many tests run one dialog
// object several times, so a later run can depend on what the earlier one kept. This first test
// covers the service itself: a dialog with no handler, or one left open, must end in Cancel with
// one report.
TEST(ValueEntryDialogs, AnUnexpectedDialogIsCancelledAndReported)
{
    QStringList failures;
    boxes().setFailureHandler([&failures](const QString &what) { failures << what; });
    UIStringDlg dlg;
    dlg.SetCaption(QStringLiteral("Password Manager"));
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QLatin1String("UIStringDlg"))) << failures[0].toStdString();

    // A dialog the test leaves open is closed with Cancel and reported too.
    failures.clear();
    boxes().expectDialog([](QDialog &) {});
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(ValueEntryDialogs, CallerTextsAreNeverReadAsMarkup)
{
    // Text with tags like these would be drawn as rich text by a label left on Qt's automatic
    // format detection.
    const QString markup = QStringLiteral("<img src=x><b>Pool</b> & spa");
    UIStringDlg text;
    text.SetPrompt(markup);
    ResetDlg reset;
    reset.SetText(markup);
    TimeDlg time;
    time.SetText(markup);
    UIListDlg list;
    list.SetTexts(markup, markup);
    UI_Auth_Code_dlg auth;
    auth.Setup(markup, {});
    UIStringAlmDlg alarm;
    alarm.Setup({}, false, markup, markup);
    UI_IP_dlg ip;
    ip.SetCaption(markup);
    UI_Email_dlg email;
    UIampmTimeDlg ampm;
    UIampm2TimeDlg ampm2;
    UI_Serial32_dlg serial;
    // Dialogs given no text of their own are included too, since every label in each dialog is
    // checked for its format.
    const QList<ValueEntryDialog *> all = {&text, &reset, &time, &list,  &auth,  &alarm,
                                           &ip,   &email, &ampm, &ampm2, &serial};
    for (ValueEntryDialog *dlg : all) {
        // Capturing by reference is fine here because `DoModal` below runs the handler within the
        // same pass of the loop.
        boxes().expectDialog([&](QDialog &d) {
            for (QLabel *label : d.findChildren<QLabel *>())
                EXPECT_EQ(label->textFormat(), Qt::PlainText)
                    << d.metaObject()->className() << " label " << label->text().toStdString();
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        EXPECT_EQ(dlg->DoModal(), IDCANCEL) << dlg->metaObject()->className();
    }
    // The label still exists after the dialog has closed, and it holds the markup character for
    // character.
    EXPECT_EQ(text.findChild<QLabel *>(QStringLiteral("1067"))->text(), markup);
}

TEST(ValueEntryDialogs, StringDialogTabRulePasswordAndReuse)
{
    UIStringDlg dlg;
    dlg.SetCaption(QStringLiteral("Export Preferences"));
    dlg.SetPrompt(QStringLiteral("Enter field delimiter [\\t for tab]:"));
    // The text is one tab character. The dialog shows it as a backslash and a t, and OK turns
    // those two characters back into a tab.
    dlg.SetText(QStringLiteral("\t"));
    onNextDialog<UIStringDlg>([](UIStringDlg &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Export Preferences"));
        EXPECT_EQ(control<QLabel>(d, "1067")->text(), QStringLiteral("Enter field delimiter [\\t for tab]:"));
        auto *edit = control<QLineEdit>(d, "1036");
        EXPECT_EQ(edit->text(), QStringLiteral("\\t"));
        // The whole text starts selected, so typing replaces it.
        EXPECT_EQ(edit->selectedText(), QStringLiteral("\\t"));
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetText(), QStringLiteral("\t"));

    // The same object again: a semicolon typed over the tab, then Enter.
    dlg.SetText(dlg.GetText());
    onNextDialog<UIStringDlg>([](UIStringDlg &d) {
        type(d, "1036", ";");
        // Return in the edit accepts the dialog just as a click on OK does.
        QTest::keyClick(control<QLineEdit>(d, "1036"), Qt::Key_Return);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetText(), QStringLiteral(";"));

    // Cancel keeps the text; a password field shows no characters.
    dlg.SetPasswordMode();
    onNextDialog<UIStringDlg>([](UIStringDlg &d) {
        EXPECT_EQ(control<QLineEdit>(d, "1036")->echoMode(), QLineEdit::Password);
        type(d, "1036", "secret");
        click(d, "2");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The typed "secret" is thrown away, and the semicolon from the run before is still there.
    EXPECT_EQ(dlg.GetText(), QStringLiteral(";"));
}

TEST(ValueEntryDialogs, AlarmCodeDialogSwitchesBetweenCodeAndDisabled)
{
    UIStringAlmDlg dlg;
    // With true the dialog starts in the disabled state, where the edit can't be used. The last
    // argument is the one that becomes the window title.
    dlg.Setup(QStringLiteral("Disabled"), true, QStringLiteral("Alarm code"), QStringLiteral("Enter new code:"));
    onNextDialog<UIStringAlmDlg>([](UIStringAlmDlg &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Enter new code:"));
        auto *edit = control<QLineEdit>(d, "1036");
        auto *toggle = control<QPushButton>(d, "1137");
        EXPECT_FALSE(edit->isEnabled());
        // The button names what the next click will do, not the present state: "Enable" while the
        // code is disabled, "Disable" while it can be edited.
        EXPECT_EQ(toggle->text(), QStringLiteral("Enable"));
        click(d, "1137");
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_EQ(toggle->text(), QStringLiteral("Disable"));
        type(d, "1036", "042");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // The code is kept as text, so its leading zero survives.
    EXPECT_EQ(dlg.GetText(), QStringLiteral("042"));

    dlg.Setup(QStringLiteral("042"), false, QStringLiteral("Alarm code"), QStringLiteral("Enter new code:"));
    onNextDialog<UIStringAlmDlg>([](UIStringAlmDlg &d) {
        EXPECT_EQ(control<QLineEdit>(d, "1036")->selectedText(), QStringLiteral("042"));
        click(d, "1137");
        click(d, "2");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.GetText(), QStringLiteral("042")); // Cancel forgets the switch

    // There is no `Setup` before this run, so it starts from what the cancelled one left. Had
    // Cancel kept the switch, this click would enable the code again and OK would not give
    // "Disabled".
    onNextDialog<UIStringAlmDlg>([](UIStringAlmDlg &d) {
        click(d, "1137");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetText(), QStringLiteral("Disabled"));
}

TEST(ValueEntryDialogs, ListDialogChoosesByDoubleClickOrOk)
{
    UIListDlg dlg;
    // The text "NULL" stands for no prompt: the label is hidden rather than showing the word.
    dlg.SetTexts(QStringLiteral("History Frequency"), QStringLiteral("NULL"));
    dlg.SetList({QStringLiteral("1 minute"), QStringLiteral("5 minutes"), QStringLiteral("15 minutes")}, 1);
    onNextDialog<UIListDlg>([](UIListDlg &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("History Frequency"));
        EXPECT_FALSE(control<QLabel>(d, "1324")->isVisible());
        auto *list = control<QListWidget>(d, "1060");
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->currentRow(), 1);
        // The item's rectangle is in viewport coordinates, so the mouse events go to the viewport
        // and not to the list widget.
        const QRect r = list->visualItemRect(list->item(2));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        // The double click chooses the row and closes the dialog with IDOK, without the OK button.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetSelection(), 2);

    dlg.SetTexts(QStringLiteral("Week"), QStringLiteral("Choose the week"));
    // A start of -1 selects no row. OK is still accepted then, and the selection comes back as -1.
    dlg.SetList({QStringLiteral("First"), QStringLiteral("Second")}, -1);
    onNextDialog<UIListDlg>([](UIListDlg &d) {
        EXPECT_TRUE(control<QLabel>(d, "1324")->isVisible());
        EXPECT_EQ(control<QLabel>(d, "1324")->text(), QStringLiteral("Choose the week"));
        EXPECT_EQ(control<QListWidget>(d, "1060")->count(), 2); // emptied before filling
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetSelection(), -1);

    dlg.SetList({QStringLiteral("First"), QStringLiteral("Second")}, 0);
    onNextDialog<UIListDlg>([](UIListDlg &d) { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // After Escape the start row 0 is not reported as a choice.
    EXPECT_EQ(dlg.GetSelection(), -1);
}

TEST(ValueEntryDialogs, TimeDialogRefusesOverLimitNegativeAndNonNumericEntries)
{
    TimeDlg dlg;
    dlg.SetMode(zen::valueentry::TimeHoursMinutes);
    dlg.SetText(QStringLiteral("Set Bleed Time:"));
    // The public fields carry the time both ways: they fill the edits when the dialog opens and
    // are written back on OK.
    dlg.m_hours = 1;
    dlg.m_minutes = 30;
    onNextDialog<TimeDlg>([](TimeDlg &d) {
        EXPECT_EQ(control<QLabel>(d, "1365")->text(), QStringLiteral("Set Bleed Time:"));
        EXPECT_EQ(control<QLineEdit>(d, "1362")->text(), QStringLiteral("1"));
        EXPECT_EQ(control<QLineEdit>(d, "1363")->text(), QStringLiteral("30"));
        EXPECT_FALSE(control<QLineEdit>(d, "1364")->isEnabled());

        // 100:00 is 6000 minutes, one more than the 5999 of 99:59.
        type(d, "1362", "100");
        type(d, "1363", "0");
        boxes().expect(IDOK, QStringLiteral("Limit time to 99 hours and 59 minutes."));
        clickOk(d);
        EXPECT_TRUE(d.isVisible());

        // 101 hours less 61 minutes is 6060 - 61 = 5999 minutes, exactly the limit. A check of the
        // total alone would let it pass, so the negative field has to be refused by itself.
        type(d, "1362", "101");
        type(d, "1363", "-61");
        boxes().expect(IDOK, zen::valueentry::NegativeTimeMessage());
        clickOk(d);
        EXPECT_TRUE(d.isVisible());

        // The hours still read 101, yet the message is about the number, so the fields are checked
        // for being integers before the limit is applied.
        type(d, "1363", "5x");
        boxes().expect(IDOK, QStringLiteral("Please enter an integer."));
        clickOk(d);
        EXPECT_TRUE(d.isVisible());

        // The largest time allowed, 99:59, is accepted.
        type(d, "1362", "99");
        type(d, "1363", "59");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_hours, 99);
    EXPECT_EQ(dlg.m_minutes, 59);

    dlg.SetMode(zen::valueentry::TimeHoursMinutesSeconds);
    onNextDialog<TimeDlg>([](TimeDlg &d) {
        EXPECT_TRUE(control<QLineEdit>(d, "1364")->isEnabled());
        type(d, "1362", "18");
        type(d, "1363", "0");
        // With seconds in use the limit is 18 hours, and 18:00:01 is one second over it.
        type(d, "1364", "1");
        boxes().expect(IDOK, QStringLiteral("Limit time to 18 hours."));
        clickOk(d);
        // 18:00:-1 would come to 17:59:59, under the limit, but it is refused for its negative
        // field.
        type(d, "1364", "-1");
        boxes().expect(IDOK, zen::valueentry::NegativeTimeMessage());
        clickOk(d);
        EXPECT_TRUE(d.isVisible());
        click(d, "2");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_hours, 99); // refused and cancelled entries change nothing
    EXPECT_EQ(dlg.m_seconds, 0);

    dlg.SetMode(zen::valueentry::TimeHoursMinutesWeek);
    onNextDialog<TimeDlg>([](TimeDlg &d) {
        // 168 hours is 7 * 24, one week. One minute more is refused, and after the minutes go back
        // to 0 the limit itself is taken.
        type(d, "1362", "168");
        type(d, "1363", "1");
        boxes().expect(IDOK, QStringLiteral("Limit time to 168 hours."));
        clickOk(d);
        type(d, "1363", "0");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_hours, 168);
    EXPECT_EQ(dlg.m_minutes, 0);
}

TEST(ValueEntryDialogs, ResetDialogConfirms)
{
    ResetDlg dlg;
    dlg.SetText(QStringLiteral("Reset Flow Total?"));
    onNextDialog<ResetDlg>([](ResetDlg &d) {
        // `SetText` changes the question only; the window title stays the same.
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Reset Dialog"));
        EXPECT_EQ(control<QLabel>(d, "1366")->text(), QStringLiteral("Reset Flow Total?"));
        clickOk(d);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    onNextDialog<ResetDlg>([](ResetDlg &d) { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(ValueEntryDialogs, AuthCodeDialogGeneratesAndClears)
{
    UI_Auth_Code_dlg dlg;
    // An empty code is shown as "Disabled", and button "1177", which clears a code, can't be used
    // while there is none.
    dlg.Setup(QStringLiteral("Remote Access Code"), QString());
    onNextDialog<UI_Auth_Code_dlg>([](UI_Auth_Code_dlg &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Remote Access Code"));
        EXPECT_EQ(control<QLabel>(d, "1245")->text(), QStringLiteral("Remote Access Code: Disabled"));
        EXPECT_FALSE(control<QPushButton>(d, "1177")->isEnabled());
        EXPECT_TRUE(control<QPushButton>(d, "1")->isDefault());
        EXPECT_EQ(control<QPushButton>(d, "1")->text(), QStringLiteral("Generate"));
        // OK is labelled "Generate" here, so accepting the dialog is what makes a new code.
        click(d, "1");
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    const QString generated = dlg.GetCode();
    // The code is not known beforehand, so only its form is checked.
    EXPECT_TRUE(zen::valueentry::IsAuthCode(generated)) << generated.toStdString();

    dlg.Setup(QStringLiteral("Remote Access Code"), generated);
    onNextDialog<UI_Auth_Code_dlg>([](UI_Auth_Code_dlg &d) { click(d, "2"); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.GetCode(), generated);

    // `generated` is captured by reference, which holds because `DoModal` runs the handler before
    // the test ends. The code itself is still in the dialog, as the run before was cancelled.
    onNextDialog<UI_Auth_Code_dlg>([&](UI_Auth_Code_dlg &d) {
        EXPECT_EQ(control<QLabel>(d, "1245")->text(), QStringLiteral("Remote Access Code: ") + generated);
        EXPECT_TRUE(control<QPushButton>(d, "1177")->isEnabled());
        click(d, "1177");
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // Button "1177" closes the dialog with IDOK by itself, and the result is the word "Disabled",
    // not an empty text.
    EXPECT_EQ(dlg.GetCode(), QStringLiteral("Disabled"));
}

TEST(ValueEntryDialogs, EmailDialogReturnsBothParts)
{
    UI_Email_dlg dlg;
    dlg.SetCaption(QStringLiteral("Alarm E-mail"));
    dlg.SetAddress(QStringLiteral("ops"), QStringLiteral("example.com"));
    onNextDialog<UI_Email_dlg>([](UI_Email_dlg &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Alarm E-mail"));
        EXPECT_EQ(control<QLineEdit>(d, "1339")->text(), QStringLiteral("ops"));
        EXPECT_EQ(control<QLineEdit>(d, "1340")->text(), QStringLiteral("example.com"));
        // The part before the @ and the domain have an edit each and are read back separately, so
        // the @ is not typed in either.
        type(d, "1339", "pool.tech");
        type(d, "1340", "water.example.org");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetLocalPart(), QStringLiteral("pool.tech"));
    EXPECT_EQ(dlg.GetDomain(), QStringLiteral("water.example.org"));
}

TEST(ValueEntryDialogs, IpDialogReadsTheFieldsAsTyped)
{
    UI_IP_dlg dlg;
    dlg.SetCaption(QStringLiteral("Gateway"));
    // The first field is the highest byte: C0, A8, 00 and 01 are 192, 168, 0 and 1.
    dlg.SetAddress(0xC0A80001u);
    onNextDialog<UI_IP_dlg>([](UI_IP_dlg &d) {
        auto *ip = control<IpAddressEdit>(d, "1264");
        EXPECT_EQ(ip->fields(), QStringList({"192", "168", "0", "1"}));
        // An erased field is refused in the dialog, and so are fields all
        // cleared: the dialog stays until an address is whole or it is cancelled.
        QLineEdit *third = ip->field(2);
        third->setFocus();
        third->selectAll();
        // The field is fully selected, so one Backspace empties it.
        QTest::keyClick(third, Qt::Key_Backspace);
        boxes().expect(IDOK, QStringLiteral("Invalid IP address"));
        clickOk(d);
        EXPECT_TRUE(d.isVisible());
        for (int i = 0; i < 4; ++i) {
            ip->field(i)->selectAll();
            QTest::keyClick(ip->field(i), Qt::Key_Delete);
        }
        boxes().expect(IDOK, QStringLiteral("Invalid IP address"));
        clickOk(d);
        EXPECT_TRUE(d.isVisible());
        // Both expected message boxes were used up, one for each refused OK.
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        click(d, "2");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.GetAddress(), 0xC0A80001u);

    // Typed whole again, the address is taken.
    onNextDialog<UI_IP_dlg>([](UI_IP_dlg &d) {
        // The four edits carry names counted from 0, so "field2" is the third, and they are found
        // although they sit inside the address control.
        type(d, "field2", "7");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetAddressText(), QStringLiteral("192.168.7.1"));

    // Blank fields for no address; typed with dots, a value over 255 held at 255.
    dlg.SetAddress(zen::valueentry::kNoIpAddress);
    onNextDialog<UI_IP_dlg>([](UI_IP_dlg &d) {
        auto *ip = control<IpAddressEdit>(d, "1264");
        EXPECT_EQ(ip->fields(), QStringList({"", "", "", ""}));
        // The dot typed after a number ends the field and does not become part of its value.
        QTest::keyClicks(ip->field(0), QStringLiteral("10."));
        QTest::keyClicks(ip->field(1), QStringLiteral("300"));
        EXPECT_EQ(ip->field(1)->text(), QStringLiteral("255"));
        QTest::keyClicks(ip->field(2), QStringLiteral("7."));
        QTest::keyClicks(ip->field(3), QStringLiteral("42"));
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetAddressText(), QStringLiteral("10.255.7.42"));

    // A dotted text in; Cancel keeps it.
    dlg.SetAddressText(QStringLiteral("172.16.5.9"));
    onNextDialog<UI_IP_dlg>([](UI_IP_dlg &d) {
        auto *ip = control<IpAddressEdit>(d, "1264");
        EXPECT_EQ(ip->fields(), QStringList({"172", "16", "5", "9"}));
        type(d, "field3", "10");
        click(d, "2");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.GetAddress(), 0xAC100509u);
}

TEST(ValueEntryDialogs, AmPmTimeDialogs)
{
    // The AM and PM texts are compared letter for letter, so the locale is fixed to US English
    // instead of being taken from the machine.
    LocaleInfo english{QStringLiteral("0"), QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("0"),
                       QLocale(QLocale::English, QLocale::UnitedStates)};
    SetLocaleInfoForTest(&english);

    UIampmTimeDlg one;
    one.SetCaption(QStringLiteral("Feed Start"));
    // 12 * 60 + 34 = 754 minutes after midnight is 12:34 PM.
    one.SetMinutes(12 * 60 + 34);
    onNextDialog<UIampmTimeDlg>([](UIampmTimeDlg &d) {
        auto *picker = control<QTimeEdit>(d, "1135");
        EXPECT_EQ(picker->time(), QTime(12, 34));
        EXPECT_TRUE(picker->displayFormat().contains(QLatin1String("AP")));
        picker->setFocus();
        // The arrow keys step the current section only. Up makes 12:34 into 12:35, then Down on
        // the hour makes it 11:35, which also crosses from PM to AM.
        picker->setCurrentSection(QDateTimeEdit::MinuteSection);
        QTest::keyClick(picker, Qt::Key_Up);
        picker->setCurrentSection(QDateTimeEdit::HourSection);
        QTest::keyClick(picker, Qt::Key_Down);
        clickOk(d);
    });
    ASSERT_EQ(one.DoModal(), IDOK);
    int minutes = 0;
    QString text;
    one.GetResult(minutes, text);
    // 11 * 60 + 35 = 695 minutes, returned together with its text.
    EXPECT_EQ(minutes, 11 * 60 + 35);
    EXPECT_EQ(text, QStringLiteral("11:35 AM"));

    UIampm2TimeDlg span;
    span.SetCaption(QStringLiteral("Start Time and End Time"));
    span.SetTimes(6 * 60, 18 * 60 + 30);
    onNextDialog<UIampm2TimeDlg>([](UIampm2TimeDlg &d) {
        EXPECT_EQ(control<QTimeEdit>(d, "1135")->time(), QTime(6, 0));
        auto *end = control<QTimeEdit>(d, "1136");
        EXPECT_EQ(end->time(), QTime(18, 30));
        end->setFocus();
        end->setCurrentSection(QDateTimeEdit::HourSection);
        // One hour up takes the end from 18:30 to 19:30, or 1170 minutes; the start is left alone.
        QTest::keyClick(end, Qt::Key_Up);
        clickOk(d);
    });
    ASSERT_EQ(span.DoModal(), IDOK);
    quint16 start = 0, stop = 0;
    QString startText, stopText;
    span.GetResult(start, stop, startText, stopText);
    EXPECT_EQ(start, 360);
    EXPECT_EQ(stop, 19 * 60 + 30);
    // The hour is written with two digits, so six o'clock has a leading zero.
    EXPECT_EQ(startText, QStringLiteral("06:00 AM"));
    EXPECT_EQ(stopText, QStringLiteral("07:30 PM"));

    onNextDialog<UIampm2TimeDlg>([](UIampm2TimeDlg &d) {
        // Sets the start to 1:00, which would be 60 minutes. After Cancel `GetResult` still gives
        // 360, the start accepted in the run before.
        control<QTimeEdit>(d, "1135")->setTime(QTime(1, 0));
        click(d, "2");
    });
    EXPECT_EQ(span.DoModal(), IDCANCEL);
    span.GetResult(start, stop, startText, stopText);
    EXPECT_EQ(start, 360);
}
