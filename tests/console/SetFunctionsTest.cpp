// Set-functions: entry conversions, the edit entry, dialogs driven as a user
// works them, and controller configuration files.

#include "ConsoleFixture.h"
#include "TestEnv.h"

#include "console/KCfgFile.h"
#include "console/KRTValueModel.h"
#include "console/KSetFunctions.h"
#include "console/KSetService.h"
#include "console/KValueEntry.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"
#include "shell/valueentry/IpAddressEdit.h"
#include "shell/valueentry/UIListDlg.h"
#include "shell/valueentry/UIStringDlg.h"

#include <sqlite3.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

using namespace consoletest;

namespace {

// Drives set-functions from a user's entry to the request that a session receives. Some tests call
// the conversions in KValueEntry and KCfgFile directly. The others build a KRTValueModel on a
// SetSession, queue replies for the dialogs and boxes to come, call EditValue and read what the
// session recorded. Replies have to be queued first, because the dialogs open and close inside
// EditValue. A model usually needs SetInitialised(true) as well, or the edit stops before its
// dialog. Messages gather in the session until takeMessages collects them, so tests also call it
// to start from an empty list.
struct Request {
    // Runs parallel to values: values[i] holds the raw bytes for codes[i]. Numbers are stored low
    // byte first, so 725 (0x02D5) is the two bytes D5 02, and texts are their plain characters.
    std::vector<quint16> codes;
    std::vector<QByteArray> values;
    QString text;
    // Copied from the single-value calls; a request made through setValues records false.
    bool longSet = false;
};

// A session that also takes set requests, recording them.
class SetSession : public FakeMTSession, public KSetService {
public:
    using FakeMTSession::FakeMTSession;
    // Records the same as setValue and drops the model. A refused call returns false and leaves
    // requests untouched, so a test can prove that nothing went out by finding the list empty.
    bool setValueFor(KPollModel *, quint16 code, const QByteArray &value, const QString &text, char,
                     bool longSet) override
    {
        // Both flags refuse alike here. What separates them is canSend, which looks at refusing
        // only.
        if (refusing || busy)
            return false;
        requests.push_back({{code}, {value}, text, longSet});
        return true;
    }
    // Keeps all the codes of one call in a single Request, so a test can tell one request for two
    // codes from two requests for one code each.
    bool setValues(KPollModel *, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                   const QString &text, bool) override
    {
        if (refusing || busy)
            return false;
        requests.push_back({codes, values, text, false});
        return true;
    }
    bool setValue(quint16 code, const QByteArray &value, const QString &text, char, bool longSet) override
    {
        if (refusing || busy)
            return false;
        requests.push_back({{code}, {value}, text, longSet});
        return true;
    }
    // Stands in for the access code prompt: the session's level becomes raisedTo whatever it was
    // before, and the call is counted so that a test can tell whether the user was asked at all.
    int changeAccessLevel() override
    {
        ++accessAsked;
        return m_accessLevel = raisedTo;
    }
    void bringConsoleToTop() override {}
    // Stays true while busy is set. A caller whose set failed can use this to tell a session that
    // cannot send from one that has already told the user why it refused.
    bool canSend() const override { return !refusing; }
    // Whole configurations arrive here and not in requests. setList keeps just the latest one,
    // while setListsStarted counts the accepted starts, so an unchanged count shows that a later
    // attempt sent nothing.
    bool startSetList(const std::vector<quint16> &codes, const std::vector<QByteArray> &values) override
    {
        if (refusing || busy)
            return false;
        setList = {codes, values, QString(), false};
        ++setListsStarted;
        return true;
    }
    bool startConfigDownload() override { return true; }
    bool startMonitorLog() override { return logStarts; }
    void stopMonitorLog() override {}
    QString GetSiteDirectory() const override { return siteDir; }
    // Decides which codes a configuration download writes to its file, and in which order.
    std::vector<quint16> GetStatusReportCodes() override { return statusCodes; }

    std::vector<Request> requests;
    Request setList;
    int setListsStarted = 0;
    int accessAsked = 0;
    // The level that changeAccessLevel gives. At the default of 1 a view-only user stays
    // view-only, so tests raise it to let an edit go further.
    int raisedTo = 1;
    // Sends are refused, as when the poll paused for a download under a question.
    bool refusing = false;
    // Sends are refused while the session can send: it said why itself.
    bool busy = false;
    bool logStarts = true;
    QString siteDir;
    std::vector<quint16> statusCodes;
};

// Reads raw bytes low byte first, starting from the last byte, which is the most significant. For
// D5 02 the value goes from 0x02 to 0x02D5, which is 725. No bytes give 0, so a test that cares
// about the width has to check the size as well.
quint32 number(const QByteArray &bytes)
{
    quint32 v = 0;
    for (int i = bytes.size() - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes[i]);
    return v;
}

using SetFunctionTest = ShippedDbTest;

// ---- entry to raw value ----

TEST(ValueEntry, ConvertsEachArgumentTypeOrRefuses)
{
    using R = KValueEntry::Result;
    // One entry with its expected outcome. In the rows, kind 1 goes with a 16-bit value, 2 with a
    // pair of numbers, 3 with a 32-bit value, 4 with digits read as hexadecimal and 5 with text.
    // Rows that expect an error leave kind, value and second at 0, and those are not compared.
    struct Case {
        const char *argType, *dispType, *entry;
        int error, kind;
        qint64 value, second;
        const char *message;
    };
    // Many rows sit on a limit. With HOURMIN, 18:15 is 65700 seconds and no longer fits 16 bits,
    // while 10:30 is 37800 and does. ULONG3DECPT turns 4294967.296 into 4294967296, one more than
    // 32 bits hold. NUMERIC_7B splits 12345 into 12 thousands and 345. DAYHOUR counts hours, so
    // 2:5 is 2 * 24 + 5 = 53. The NCVXW_LBS rows count in steps of 20 and round: 1,009 gives 50.45
    // and so 50, 1,010 gives 50.5 and so 51.
    const Case cases[] = {
        {"1DECPT", "X", "12.34", R::Ok, 1, 123, 0, ""},
        {"2DECPT", "X", "1.25", R::Ok, 1, 125, 0, ""},
        {"3DECPT", "X", "1.0004", R::Ok, 1, 1000, 0, ""},
        {"4DECPT", "X", "0.5", R::Ok, 1, 5000, 0, ""},
        {"1DECPT_7A", "X", "37.85", R::Ok, 1, 100, 0, ""},
        {"NUMERIC", "X", " 7 ", R::Ok, 1, 7, 0, ""},
        {"NUMERIC", "X", "65535", R::Ok, 1, 65535, 0, ""},
        {"NUMERIC", "X", "65536", R::Box, 0, 0, 0, "Value out of range."},
        {"NUMERIC", "X", "-3", R::Box, 0, 0, 0, "Value out of range."},
        {"NUMERIC", "X", "12abc", R::Box, 0, 0, 0, "Value out of range."},
        {"NUMERIC", "X", "1,5", R::Box, 0, 0, 0, "Value out of range."},
        {"NUMERIC", "X", "inf", R::Box, 0, 0, 0, "Value out of range."},
        {"NUMERIC", "X", "", R::Empty, 0, 0, 0, ""},
        {"NUMERIC_7D", "X", "12.9", R::Ok, 1, -12, 0, ""},
        {"NUMERIC_7B", "X", "12345", R::Ok, 2, 345, 12, ""},
        {"NUMERIC_7B", "X", "65536000", R::Box, 0, 0, 0, "Value out of range."},
        {"SNUMERIC", "X", "-0.5", R::Ok, 1, -1, 0, ""},
        {"SNUMERIC", "X", "40000", R::Box, 0, 0, 0, "Value out of range."},
        {"S_1DECPT", "X", "-2.25", R::Ok, 1, -23, 0, ""},
        {"S_2DECPT", "X", "-1.006", R::Ok, 1, -101, 0, ""},
        {"ULONG", "X", "70000", R::Ok, 3, 70000, 0, ""},
        {"ULONG2DECPT", "X", "1.5", R::Ok, 3, 150, 0, ""},
        {"ULONG3DECPT", "X", "4294967.296", R::Box, 0, 0, 0, "Value out of range."},
        {"DAYHOUR", "X", "2:5", R::Ok, 1, 53, 0, ""},
        {"DAYHOUR", "X", "2-5", R::Box, 0, 0, 0, "Entry must be in the format dd:hh"},
        {"HOURMIN", "HOURMIN", "10:30", R::Ok, 1, 37800, 0, ""},
        {"HOURMIN", "HOURMIN", "19:00", R::Box, 0, 0, 0, "Value out of range."},
        {"HOURMIN", "HOURMIN", "18:15", R::Box, 0, 0, 0, "Value out of range."},
        {"HOURMIN", "HOURMIN", "10.30", R::Box, 0, 0, 0, "Entry must be in the format hh:mm"},
        {"HOURMINSEC", "X", "1:2:3", R::Ok, 1, 3723, 0, ""},
        {"HOURMINSEC", "X", "1:2", R::Box, 0, 0, 0, "Entry must be in the format hh:mm:ss"},
        {"TIME", "X", "1:30", R::Ok, 1, 90, 0, ""},
        {"TIME", "X", "1:-30", R::Box, 0, 0, 0, "Entry must be in the format 00:00"},
        {"TIME", "X", "1200:00", R::Box, 0, 0, 0, "Value out of range."},
        {"HOURS", "X", "2.5", R::Ok, 1, 3, 0, ""},
        {"MINS_IN_SECS", "X", "3", R::Ok, 1, 3, 0, ""},
        {"MINS_IN_SECS", "MINS_IN_SECS_VXDW", "3", R::Ok, 1, 180, 0, ""},
        {"HARDCODED", "UBCD3", "1a2", R::Ok, 4, 0x1a2, 0, ""},
        {"HARDCODED", "UBCD3", "xyz", R::Box, 0, 0, 0, "Value out of range."},
        {"HARDCODED", "OTHER", "12", R::UnknownArgType, 0, 0, 0, "KRT::value_in: Cannot find argtype HARDCODED"},
        {"UDATE", "X", "2/29/2020", R::Ok, 1, -1, 0, ""},
        {"UDATE", "X", "2/29/2021", R::Box, 0, 0, 0, "2/29/2021 is invalid."},
        {"UDATE", "X", "2/29", R::Box, 0, 0, 0, "Entry must be in the format mm/dd/yyyy"},
        {"UEURO_DATE", "X", "29.02.2020", R::Ok, 1, -1, 0, ""},
        {"UEURO_DATE", "X", "29/02", R::Box, 0, 0, 0, "Entry must be in the format dd/mm/yyyy"},
        {"NUMERIC", "NCVXW_LBS", "1,009", R::Ok, 1, 50, 0, ""},
        {"NUMERIC", "NCVXW_LBS", "1,010", R::Ok, 1, 51, 0, ""},
        {"NUMERIC", "CNSMPTN_LBS", "9999999", R::Box, 0, 0, 0, "Value out of range."},
        {"NUMERIC", "NCVXW_KG", "14.9", R::Ok, 1, 1, 0, ""},
        {"NUMERIC", "CNSMPTN_KG_RATE", "15", R::Ok, 1, 2, 0, ""},
        {"NUMERIC", "NCVXW_KG", "heavy", R::Box, 0, 0, 0, "Value out of range."},
        {"STRING", "ULABEL", "ABCDEFGH", R::Ok, 5, 0, 0, ""},
        {"STRING", "ULABEL", "ABCDEFGHI", R::SessionError, 0, 0, 0, "Labels must be 8 or fewer characters in length"},
        {"STRING", "ULABEL12", "ABCDEFGHIJKLM", R::SessionError, 0, 0, 0,
         "Labels must be 12 or fewer characters in length"},
        {"STRING", "UPHONE_NUM", "1234567890123456789012345678901", R::SessionError, 0, 0, 0,
         "Callout numbers must be 30 or fewer characters in length"},
        {"STRING", "USTRING", "", R::Ok, 5, 0, 0, ""},
        {"BOGUS", "X", "1", R::UnknownArgType, 0, 0, 0, "KRT::value_in: Cannot find argtype BOGUS"},
    };
    for (const Case &c : cases) {
        KValueEntry::EntryType type;
        type.argType = QString::fromLatin1(c.argType);
        type.dispType = QString::fromLatin1(c.dispType);
        const R r = KValueEntry::ConvertEntry(QString::fromLatin1(c.entry), type);
        const std::string what = std::string(c.argType) + " " + c.dispType + " '" + c.entry + "'";
        EXPECT_EQ(r.error, c.error) << what;
        // After an error the raw value means nothing, so the row ends once its message has been
        // compared.
        if (c.error != R::Ok) {
            EXPECT_EQ(r.message.toStdString(), c.message) << what;
            continue;
        }
        EXPECT_EQ(r.raw.kind, c.kind) << what;
        if (c.value != -1) { // -1: a date, checked below
            EXPECT_EQ(r.raw.value, c.value) << what;
        }
        // Only a pair fills the second number, such as the 12 of 12345 in the NUMERIC_7B row.
        if (c.kind == 2) {
            EXPECT_EQ(r.raw.second, c.second) << what;
        }
        // A text has no number to compare; it has to come back exactly as it was entered.
        if (c.kind == 5) {
            EXPECT_EQ(r.text.toStdString(), c.entry) << what;
        }
    }
}

TEST(ValueEntry, DatesInBothOrdersGiveTheSameDayNumber)
{
    // The members are given as display type first, then argument type. It is the argument type
    // that selects the order of day and month.
    KValueEntry::EntryType us{QStringLiteral("X"), QStringLiteral("UDATE")};
    KValueEntry::EntryType euro{QStringLiteral("X"), QStringLiteral("UEURO_DATE")};
    // Both entries mean 4 March 2020, once with the month first and once with the day first. The
    // second also covers dashes as separators and a two-digit year, where 20 has to be read as
    // 2020.
    const auto a = KValueEntry::ConvertEntry(QStringLiteral("3/4/2020"), us);
    const auto b = KValueEntry::ConvertEntry(QStringLiteral("4-3-20"), euro);
    ASSERT_EQ(a.error, 0);
    ASSERT_EQ(b.error, 0);
    EXPECT_EQ(a.raw.value, b.raw.value);
    // Without this, two conversions that both gave 0 would pass as equal.
    EXPECT_GT(a.raw.value, 0);
}

TEST(ValueEntry, TextLongerThanTheFieldIsRefused)
{
    // The third member is the longest text allowed. Ten characters pass and the eleventh is
    // refused with a Box error, unlike the label types in the table above, which report a
    // SessionError.
    KValueEntry::EntryType type{QStringLiteral("USTRING"), QStringLiteral("STRING"), 10};
    EXPECT_EQ(KValueEntry::ConvertEntry(QStringLiteral("0123456789"), type).error, 0);
    EXPECT_EQ(KValueEntry::ConvertEntry(QStringLiteral("0123456789A"), type).error, KValueEntry::Result::Box);
}

TEST(ValueEntry, RangeCheckReadsSignedWhenTheOffsetIsNegative)
{
    // The arguments are the raw value, the width of the range and its offset. An offset of -100
    // with a width of 200 allows -100 to 100, so both ends pass and one step beyond either end
    // fails.
    EXPECT_TRUE(KValueEntry::InRange(-100, 200, -100));
    EXPECT_TRUE(KValueEntry::InRange(100, 200, -100));
    EXPECT_FALSE(KValueEntry::InRange(101, 200, -100));
    EXPECT_FALSE(KValueEntry::InRange(-101, 200, -100));
    EXPECT_TRUE(KValueEntry::InRange(1400, 1400, 0));
    EXPECT_FALSE(KValueEntry::InRange(1401, 1400, 0));
    // A positive offset moves the lower end up: 5 is under the offset of 10 and fails, although it
    // is below the width of 100.
    EXPECT_TRUE(KValueEntry::InRange(20, 100, 10));
    EXPECT_FALSE(KValueEntry::InRange(5, 100, 10));
}

// ---- binding and the edit entry ----

TEST_F(SetFunctionTest, BindingTakesTheFirstWordAndKnowsTheWholeTable)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    ASSERT_TRUE(session.IsValid());
    const QStringList names = KSetFunctions::Names();
    // Pins the size of the table and its two ends, so adding, removing or reordering set-functions
    // there means changing these lines too.
    EXPECT_EQ(names.size(), 27);
    EXPECT_EQ(names.first(), QStringLiteral("value_in"));
    EXPECT_EQ(names.last(), QStringLiteral("resetHistory"));
    for (const QString &name : names) {
        if (name == QLatin1String("FD_"))
            continue;
        // The extra words must not disturb the lookup, because only the first word of the text
        // names the function. A name that failed to bind would also leave a message, which the
        // check after the loop would find.
        KRTValueModel m(quint16(0x2000), QStringLiteral("true"), name + QStringLiteral(" more words"), &session,
                        QString(), QString());
        EXPECT_TRUE(m.HasSetFunction()) << name.toStdString();
        EXPECT_FALSE(m.IsReadOnly());
    }
    EXPECT_TRUE(session.takeMessages().isEmpty());

    // The word NULL is a deliberate absence of a function: the model becomes read only, and the
    // lookup is not reported as failed.
    KRTValueModel readOnly(quint16(0x2000), QStringLiteral("true"), QStringLiteral("NULL"), &session, QString(),
                           QString());
    EXPECT_TRUE(readOnly.IsReadOnly());
    EXPECT_FALSE(readOnly.HasSetFunction());

    KRTValueModel unknown(quint16(0x2000), QStringLiteral("true"), QStringLiteral("frobnicate"), &session, QString(),
                          QString());
    // The complaint comes from constructing the model, before any edit, and gives the code in
    // hexadecimal.
    EXPECT_EQ(session.takeMessages(),
              QStringList{QStringLiteral("|Cannot find set-function \"frobnicate()\" for code 2000.")});
    EXPECT_FALSE(unknown.HasSetFunction());

    // factory_dflt counts as initialised without a call to SetInitialised, so its edit does not
    // have to wait for a polled value.
    KRTValueModel whole(quint16(0x2000), QStringLiteral("true"), QStringLiteral("factory_dflt"), &session, QString(),
                        QString());
    EXPECT_EQ(whole.GetFactoryDefaultIndex(), -1);
    EXPECT_TRUE(whole.IsInitialised());
}

TEST_F(SetFunctionTest, EditEntryChecksInItsOrder)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    auto &boxes = zen::test::boxes();

    KRTValueModel readOnly(quint16(0x2000), QStringLiteral("true"), QStringLiteral("NULL"), &session, QString(),
                           QStringLiteral("Factory"));
    // Level 1 is the view-only user, for whom an edit normally asks for an access code first.
    session.m_accessLevel = 1;
    EXPECT_FALSE(readOnly.EditValue());
    const QStringList first = session.takeMessages();
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(first[0].endsWith(QLatin1String("|Read Only.")));
    EXPECT_EQ(session.accessAsked, 0); // read only is told before any access code is asked

    // A view-only user is asked for a code; too low a level is refused by name.
    KRTValueModel restart(quint16(0x2000), QStringLiteral("true"), QStringLiteral("restart"), &session, QString(),
                          QStringLiteral("Mgr"));
    // The prompt succeeds but gives only level 2, which is too low for restart. The refusal names
    // the level that the user now has, and not the one that would be needed.
    session.raisedTo = 2;
    EXPECT_FALSE(restart.EditValue());
    EXPECT_EQ(session.accessAsked, 1);
    EXPECT_TRUE(session.takeMessages().constFirst().endsWith(
        QLatin1String("|Operator Access does not have permission to modify this value.")));

    // Raised high enough: the operation waits for a value...
    session.m_accessLevel = 1;
    // Level 6 passes the access check, so the message now comes from the next one: the model has
    // no value yet. Nothing may be sent at this point even though the user has the right to do it.
    session.raisedTo = 6;
    EXPECT_FALSE(restart.EditValue());
    EXPECT_TRUE(
        session.takeMessages().constFirst().endsWith(QLatin1String("|Please try again after value is initialized")));
    EXPECT_TRUE(session.requests.empty());

    // ...and runs in the same click once it has one.
    session.m_accessLevel = 1;
    // The level was put back to 1 above, so this one EditValue call has to ask for the code, pass
    // both checks and send the request, which sets the model's own code to 1.
    restart.SetInitialised(true);
    EXPECT_TRUE(restart.EditValue());
    ASSERT_EQ(session.requests.size(), 1u);
    EXPECT_EQ(session.requests[0].codes, std::vector<quint16>{0x2000});
    EXPECT_EQ(number(session.requests[0].values[0]), 1u);

    // No operation bound.
    KRTValueModel unknown(quint16(0x2000), QStringLiteral("true"), QStringLiteral("nosuch"), &session, QString(),
                          QString());
    // Throws away the complaint made when the unknown function failed to bind, so that the next
    // check sees only what EditValue reports.
    session.takeMessages();
    EXPECT_FALSE(unknown.EditValue());
    EXPECT_EQ(session.takeMessages(), QStringList{QStringLiteral("|Input function not implmented")});

    // A NO_POLL value runs at once.
    KRTValueModel notPolled(quint16(0x2000), QStringLiteral("true"), QStringLiteral("resetValue"), &session, QString(),
                            QString());
    // This model has not been marked initialised either. Being unpolled is what lets its dialog
    // open at once, since no poll would bring the value that other models wait for.
    notPolled.SetPolled(false);
    boxes.expectDialog([](QDialog &d) { d.reject(); });
    EXPECT_FALSE(notPolled.EditValue()); // cancelled ResetDlg
    EXPECT_TRUE(session.takeMessages().isEmpty());

    // Level 6 has a text of its own although it should not be refused anything, and a number
    // outside the known levels gets the general text.
    EXPECT_EQ(KSetFunctions::AccessDeniedText(6).toStdString(),
              "Factory Access Error: Factory should have permission for all values.");
    EXPECT_EQ(KSetFunctions::AccessDeniedText(9).toStdString(), "Unknown user access level.");
}

TEST_F(SetFunctionTest, FactoryDefaultAnsweredNoSendsNothing)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    KRTValueModel whole(quint16(0x2000), QStringLiteral("true"), QStringLiteral("factory_dflt"), &session, QString(),
                        QString());
    // The first argument is the button that the user presses, the second a part of the text that
    // the box has to show.
    zen::test::boxes().expect(IDNO, QStringLiteral("reset the system to factory defaults?"));
    // True does not mean that something was sent: a declined question returns it too. The requests
    // and messages have to be looked at instead.
    EXPECT_TRUE(whole.EditValue());
    EXPECT_TRUE(session.requests.empty());
    EXPECT_EQ(session.takeMessages(),
              QStringList{QStringLiteral("Connection Manager|Resetting to factory defaults aborted.")});
}

// Factory Defaults, Upload Configuration and a value entered, confirmed
// while the poll paused for a download: nothing went out, and the user is
// told so. A set the session refused with its own box is not told again.
TEST_F(SetFunctionTest, AConfirmedCommandThatCouldNotBeSentSaysSo)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    session.siteDir = zen::test::freshFolder(QStringLiteral("refusedsite"));
    const QString folder = session.siteDir + QStringLiteral("/configs");
    // The configuration has to lie in the site's configs folder, because a file chosen elsewhere
    // is turned down before the send that this test is about.
    QDir().mkpath(folder);
    QFile cfg(folder + QStringLiteral("/pool.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    // A valid file of one row: the count on the first line, then the code in hexadecimal, the
    // value and the label, separated by tabs. It must parse cleanly, or the message would be about
    // the file and not about the send.
    cfg.write("1\r\n2000\t7\tpH\r\n");
    cfg.close();
    session.refusing = true;
    auto &boxes = zen::test::boxes();
    // answer queues the user's replies for one edit and is run just before it, once in each pass.
    // told is only the start of the expected message, since the value_in text goes on after
    // "Setting ".
    struct Case {
        const char *function;
        std::function<void()> answer;
        const char *told;
    };
    const Case cases[] = {
        {"factory_dflt", [&] { boxes.expect(IDYES, QStringLiteral("reset the system to factory defaults?")); },
         "Connection Manager|Resetting to factory defaults was not sent to the controller."},
        {"uploadVXWConfiguration",
         [&] {
             // The file dialog is queued before the confirmation box, in the order in which the
             // upload opens them.
             boxes.expectDialog([&](QDialog &d) {
                 auto *dlg = qobject_cast<QFileDialog *>(&d);
                 ASSERT_NE(dlg, nullptr);
                 dlg->selectFile(cfg.fileName());
                 d.done(QDialog::Accepted);
             });
             boxes.expect(IDOK, QStringLiteral("reconfigure your sytem.  Continue?"));
         },
         "Configuration Manager|The configuration was not sent to the controller."},
        {"value_in",
         [&] {
             boxes.expectDialog([](QDialog &d) {
                 auto *edit = d.findChild<QLineEdit *>(QStringLiteral("1036"));
                 ASSERT_NE(edit, nullptr);
                 edit->selectAll();
                 QTest::keyClicks(edit, QStringLiteral("7.25"));
                 QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("1")), Qt::LeftButton);
             });
         },
         "Connection Manager|Setting "},
    };
    // The first pass refuses because the session cannot send, the second while canSend still
    // answers true. The same three commands must report the failure in the first pass and stay
    // silent in the second.
    for (const bool busy : {false, true}) {
        session.refusing = !busy;
        session.busy = busy;
        for (const Case &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1%2").arg(QLatin1String(c.function), busy ? QStringLiteral(", busy") : QString())
                             .toStdString());
            const std::string function(c.function);
            std::unique_ptr<KRTValueModel> m;
            if (function == "value_in")
                m = std::make_unique<KRTValueModel>(QStringLiteral("T2_PH"), QStringLiteral("true"),
                                                    QString::fromLatin1(c.function), &session, QString(), QString());
            else
                m = std::make_unique<KRTValueModel>(quint16(function == "factory_dflt" ? 0x2000 : 0xFFFF),
                                                    QStringLiteral("true"), QString::fromLatin1(c.function), &session,
                                                    QString(), QString());
            m->SetInitialised(true);
            // Drops anything said while the model was being built, so the count of messages below
            // covers this edit alone.
            session.takeMessages();
            c.answer();
            m->EditValue();
            EXPECT_TRUE(session.requests.empty());
            EXPECT_EQ(session.setListsStarted, 0);
            const QStringList told = session.takeMessages();
            // A busy session has already explained itself to the user, so a second message from
            // the command would be one too many.
            if (busy) {
                EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
                continue;
            }
            ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(told.front().startsWith(QLatin1String(c.told))) << told.front().toStdString();
        }
    }
}

// "Start Logging?" answered Yes shows logging on only when a monitor file
// was opened.
TEST_F(SetFunctionTest, LoggingShowsOnOnlyOnceItStarted)
{
    struct YesSession : SetSession {
        using SetSession::SetSession;
        // Still calls the base version, which records the question for takeMessages, and then
        // answers Yes in the user's place.
        int showMessage(const QString &text, const QString &caption, unsigned style) override
        {
            SetSession::showMessage(text, caption, style);
            return IDYES;
        }
    };
    YesSession session(KSysTypeVer("VEXARD", "160"));
    KRTValueModel m(QStringLiteral("T2_PH"), QStringLiteral("true"), QStringLiteral("logState_in"), &session,
                    QString(), QString());
    m.SetInitialised(true);
    for (const bool starts : {false, true}) {
        SCOPED_TRACE(starts ? "started" : "not started");
        session.logStarts = starts;
        // Back to 0 before each pass, so a 1 found afterwards can only come from the edit in that
        // pass. With logStarts false the question is asked and answered just the same, but the
        // value has to stay 0.
        session.getSystemTbl().setValue(m.GetLabelCode(), 0);
        m.EditValue();
        EXPECT_EQ(session.takeMessages(), QStringList{QStringLiteral("Logging Manager|Start Logging?")});
        EXPECT_EQ(session.getSystemTbl().getValue(m.GetLabelCode()), starts ? 1 : 0);
    }
}

// ---- value_in through its dialog ----

TEST_F(SetFunctionTest, ValueInSendsTheConvertedValueOrRefusesBeforeSending)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    KRTValueModel ph(QStringLiteral("T2_PH"), QStringLiteral("true"), QStringLiteral("value_in"), &session, QString(),
                     QString());
    ph.SetInitialised(true);
    auto &boxes = zen::test::boxes();
    // Makes a dialog handler that works the entry as a user would, with real key presses and a
    // click on OK. The text is captured by value because the handler runs later, inside EditValue.
    // Selecting and deleting first keeps the value already shown from mixing with the typed one.
    auto typeAndOk = [](const QString &text) {
        return [text](QDialog &d) {
            auto *edit = d.findChild<QLineEdit *>(QStringLiteral("1036"));
            ASSERT_NE(edit, nullptr);
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, text);
            auto *ok = d.findChild<QPushButton *>(QStringLiteral("1"));
            ASSERT_NE(ok, nullptr);
            QTest::mouseClick(ok, Qt::LeftButton);
        };
    };
    boxes.expectDialog(typeAndOk(QStringLiteral("7.25")));
    EXPECT_TRUE(ph.EditValue());
    ASSERT_EQ(session.requests.size(), 1u);
    EXPECT_EQ(session.requests[0].codes, std::vector<quint16>{0x2000});
    // 7.25 with two decimals is 725, or 0x02D5, sent low byte first in two bytes.
    EXPECT_EQ(session.requests[0].values[0], QByteArray("\xd5\x02", 2)); // 725
    EXPECT_TRUE(session.requests[0].text.endsWith(QLatin1String(" to 7.25")));

    // The entry dialog comes first and the box second, as the refusal follows the click on OK.
    // "seven" is no number, and 700 would become 70000, which does not fit 16 bits. EditValue
    // returns true both times, so it is the unchanged count of requests that proves nothing was
    // sent.
    boxes.expectDialog(typeAndOk(QStringLiteral("seven")));
    boxes.expect(IDOK, QStringLiteral("Value out of range."));
    EXPECT_TRUE(ph.EditValue());
    boxes.expectDialog(typeAndOk(QStringLiteral("700")));
    boxes.expect(IDOK, QStringLiteral("Value out of range."));
    EXPECT_TRUE(ph.EditValue());
    EXPECT_EQ(session.requests.size(), 1u);

    KRTValueModel label(QStringLiteral("PC_CL_BOOSTER_LABEL"), QStringLiteral("true"), QStringLiteral("value_in"),
                        &session, QString(), QString());
    label.SetInitialised(true);
    boxes.expectDialog(typeAndOk(QStringLiteral("Booster 2")));
    EXPECT_TRUE(label.EditValue());
    ASSERT_EQ(session.requests.size(), 2u);
    // A text goes out as its characters alone, with no terminator or padding, and the request text
    // shows it in quotes.
    EXPECT_EQ(session.requests[1].values[0], QByteArray("Booster 2"));
    EXPECT_EQ(session.requests[1].text,
              QStringLiteral("Attempting to set %1 to \"Booster 2\"").arg(label.GetLabelText()));

    // Thirteen characters where the label takes twelve. This refusal reaches the user as a session
    // message and not as a box, so no reply is queued for it.
    boxes.expectDialog(typeAndOk(QStringLiteral("Booster 12345")));
    EXPECT_TRUE(label.EditValue());
    EXPECT_EQ(session.requests.size(), 2u);
    EXPECT_EQ(session.takeMessages(),
              QStringList{QStringLiteral("Error|Labels must be 12 or fewer characters in length")});
}

// ---- configuration files ----

TEST_F(SetFunctionTest, CfgFileRoundTripsByteExactWithBlanksInTexts)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    KSystemTbl &values = session.getSystemTbl();
    values.setString(0x1000, QStringLiteral("POOL 7 east"));
    // An empty text is written as "!" so that its column is not blank, and reading the file turns
    // the mark back into an empty text.
    values.setString(0x1005, QString());
    values.setValue(0x2000, 7);
    values.setValue32(0x6000, 70000);
    const std::vector<quint16> codes = {0x1000, 0x1005, 0x2000, 0x6000};
    // Supplies the last column. It is there for people reading the file; the loaded result carries
    // only codes and values.
    const auto label = [](quint16 code) { return QStringLiteral("Label %1").arg(code, 0, 16); };
    const QByteArray file = KCfgFile::Write(codes, values, label);
    EXPECT_EQ(file, QByteArray("4\r\n"
                               "1000\tPOOL 7 east\tLabel 1000\r\n"
                               "1005\t!\tLabel 1005\r\n"
                               "2000\t7\tLabel 2000\r\n"
                               "6000\t70000\tLabel 6000\r\n"));

    // The last argument looks up the longest text a code takes. It is left empty here, so no
    // length is checked.
    const KCfgFile::Loaded loaded = KCfgFile::Parse(file, values, {});
    ASSERT_TRUE(loaded.error.isEmpty()) << loaded.error.toStdString();
    EXPECT_EQ(loaded.codes, codes);
    EXPECT_EQ(loaded.values[0], QByteArray("POOL 7 east"));
    EXPECT_EQ(loaded.values[1], QByteArray());
    EXPECT_EQ(number(loaded.values[2]), 7u);
    // The width follows the code and not the number: 6000 is a 32-bit value and comes back as four
    // bytes, which 70000 needs, being over 65535.
    EXPECT_EQ(loaded.values[3].size(), 4);
    EXPECT_EQ(number(loaded.values[3]), 70000u);

    // Written again from the loaded values: the same bytes.
    values.setString(0x1000, QString::fromLatin1(loaded.values[0]));
    EXPECT_EQ(KCfgFile::Write(codes, values, label), file);

    // A TAB or line break cannot be carried: written as blanks, and reported.
    values.setString(0x1000, QStringLiteral("A\tB\r\nC"));
    // An optional list of the codes whose text had to be altered. In "A\tB\r\nC" each of the three
    // characters becomes one blank, so a single blank follows A and two follow B.
    std::vector<quint16> changed;
    const QByteArray blanks = KCfgFile::Write({0x1000}, values, label, &changed);
    EXPECT_EQ(blanks, QByteArray("1\r\n1000\tA B  C\tLabel 1000\r\n"));
    EXPECT_EQ(changed, std::vector<quint16>{0x1000});
}

TEST_F(SetFunctionTest, DamagedCfgFilesAreRefusedWhole)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    KSystemTbl &values = session.getSystemTbl();
    // Code 1005 takes texts of up to 12 characters; the others are not known.
    const auto longest = [](quint16 code) { return code == 0x1005 ? 12 : 0; };
    const std::pair<const char *, const char *> bad[] = {
        {"x\r\n", "Line 1"},
        {"2\r\n1005\tBooster 1234\tx\r\n1005\tBooster 12345\tx\r\n", "Line 3"},
        {"2\r\n2000\t7\tpH\r\n2000\tseven\tpH\r\n", "Line 3"},
        {"2\r\n2000\t7\tpH\r\n2000\t70000\tpH\r\n", "Line 3"},
        {"1\r\nzz00\t7\tpH\r\n", "Line 2"},
        {"1\r\n2fff\t7\tpH\r\n", "Line 2"},
        {"1\r\n6000\t4294967296\tSerial\r\n", "Line 2"},
        {"1\r\n2000\t-1\tpH\r\n", "Line 2"},
        {"1\r\n2000\r\n", "Line 2"},
    };
    for (const auto &[content, line] : bad) {
        const KCfgFile::Loaded r = KCfgFile::Parse(QByteArray(content), values, longest);
        EXPECT_TRUE(r.error.startsWith(QLatin1String(line))) << content << " -> " << r.error.toStdString();
        // Several of these files have a good row before the damaged one. It must not be handed
        // back, or a caller could send half a configuration.
        EXPECT_TRUE(r.codes.empty()) << content;
    }
    // A count larger than the lines present loads the lines there are.
    const KCfgFile::Loaded shortFile = KCfgFile::Parse("3\r\n2000\t7\tpH\r\n2001\t8\tx\r\n", values, longest);
    EXPECT_TRUE(shortFile.error.isEmpty());
    EXPECT_EQ(shortFile.codes.size(), 2u);
    const KCfgFile::Loaded none = KCfgFile::Parse("0\r\n", values, longest);
    EXPECT_TRUE(none.error.isEmpty());
    EXPECT_TRUE(none.codes.empty());
}

TEST_F(SetFunctionTest, CfgFileWrittenAndLoadedThroughTheConsole)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    session.siteDir = zen::test::freshFolder(QStringLiteral("cfgsite"));
    // The download takes its codes from this list, so the file must have three rows in this order.
    session.statusCodes = {0x1000, 0x2000, 0x6000};
    KSystemTbl &values = session.getSystemTbl();
    values.setString(0x1000, QStringLiteral("Main pool"));
    values.setValue(0x2000, 7);
    values.setValue32(0x6000, 70000);
    KRTValueModel down(quint16(0xFFFF), QStringLiteral("true"), QStringLiteral("downloadVXWConfiguration"), &session,
                       QString(), QString());
    KRTValueModel up(quint16(0xFFFF), QStringLiteral("true"), QStringLiteral("uploadVXWConfiguration"), &session,
                     QString(), QString());
    const QString folder = session.siteDir + QStringLiteral("/configs");
    const QString path = folder + QStringLiteral("/pool.cfg");
    // Makes a handler that picks a file in the file dialog and accepts it. The path is captured by
    // value because the handler runs only during EditValue.
    auto choose = [](const QString &file) {
        return [file](QDialog &d) {
            auto *dlg = qobject_cast<QFileDialog *>(&d);
            ASSERT_NE(dlg, nullptr);
            dlg->selectFile(file);
            d.done(QDialog::Accepted);
        };
    };
    auto &boxes = zen::test::boxes();
    // The replies are queued in the order in which the download asks: the notice, the choice of
    // file, then the message that it is done. The second download below meets the question about
    // overwriting where this one finished.
    boxes.expect(IDOK, QStringLiteral("Storing VXW Configuration"));
    boxes.expectDialog(choose(path));
    boxes.expect(IDOK, QStringLiteral("Operation complete."));
    EXPECT_TRUE(down.EditValue());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray content = written.readAll();
    written.close();
    EXPECT_TRUE(content.startsWith("3\r\n1000\tMain pool\t"));

    // Overwrite refused: the file stays as it was.
    boxes.expect(IDOK, QStringLiteral("Storing VXW Configuration"));
    boxes.expectDialog(choose(path));
    boxes.expect(IDCANCEL, QStringLiteral("File already exists.  Continue?"));
    EXPECT_FALSE(down.EditValue());

    boxes.expectDialog(choose(path));
    boxes.expect(IDOK, QStringLiteral("reconfigure your sytem.  Continue?"));
    EXPECT_TRUE(up.EditValue());
    // An upload hands the session one whole list through startSetList, so it shows up in this
    // count and not in requests.
    EXPECT_EQ(session.setListsStarted, 1);
    // The same codes in the same order as they were downloaded, which makes this a full round trip
    // through the file on disk.
    EXPECT_EQ(session.setList.codes, (std::vector<quint16>{0x1000, 0x2000, 0x6000}));
    EXPECT_EQ(session.setList.values[0], QByteArray("Main pool"));
    EXPECT_EQ(number(session.setList.values[2]), 70000u);

    // A damaged file: a clear message, nothing sent.
    const QString damaged = folder + QStringLiteral("/damaged.cfg");
    QFile bad(damaged);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("2\r\n2000\t7\tpH\r\n2000\t7x\tpH\r\n");
    bad.close();
    session.takeMessages();
    boxes.expectDialog(choose(damaged));
    EXPECT_FALSE(up.EditValue());
    EXPECT_EQ(session.setListsStarted, 1);
    // The codes of the successful upload before must not linger in the model after a failed one,
    // since they would look like a list still being set.
    EXPECT_TRUE(up.GetSetListCodes().empty());
    const QStringList messages = session.takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("Line 3"))) << messages[0].toStdString();

    // A text longer than its code takes, as the value entry would refuse it:
    // the site name takes 40 characters, the service phone number 30.
    const QString tooLong = folder + QStringLiteral("/toolong.cfg");
    QFile longFile(tooLong);
    ASSERT_TRUE(longFile.open(QIODevice::WriteOnly));
    longFile.write("2\r\n1000\t" + QByteArray(40, 'N') + "\tSite Name\r\n1001\t" + QByteArray(31, '5') +
                   "\tService Phone\r\n");
    longFile.close();
    boxes.expectDialog(choose(tooLong));
    EXPECT_FALSE(up.EditValue());
    EXPECT_EQ(session.setListsStarted, 1);
    EXPECT_TRUE(up.GetSetListCodes().empty());
    EXPECT_EQ(
        session.takeMessages(),
        QStringList{QStringLiteral("Configuration Manager|Cannot load %1: Line 3: the text of code 1001 is longer "
                                   "than 30 characters. Nothing was sent.")
                        .arg(QDir::toNativeSeparators(tooLong))});

    // A file outside the site's configs folder is not used.
    const QString outside = zen::test::freshFolder(QStringLiteral("elsewhere")) + QStringLiteral("/x.cfg");
    // A copy of the file that loaded correctly above, so its place is the only reason left to
    // refuse it.
    QFile::copy(path, outside);
    boxes.expectDialog(choose(outside));
    boxes.expect(IDOK, QStringLiteral("Configuration files must be kept in"));
    EXPECT_FALSE(up.EditValue());
    EXPECT_EQ(session.setListsStarted, 1);
}

// ---- selections and times ----

// The shipped test database with rows of a test's own added.
class ExtraRowsDbTest : public ::testing::Test {
protected:
    // SQL that a derived fixture wants run on its copy. SetUp calls it after construction is
    // complete, so the derived version is the one used, and it may hold several statements in one
    // string.
    virtual const char *extraRows() const = 0;
    // Works on a fresh copy, so the added rows never reach the shipped database or another test.
    // The rows have to be in and the connection closed before Kdbmgr opens the file.
    void SetUp() override
    {
        const QString path = zen::test::freshFolder(QStringLiteral("extra")) + QStringLiteral("/codes.db");
        ASSERT_TRUE(QFile::copy(zen::Paths::dataFolder() + QStringLiteral("/ZenthoraTest.db"), path));
        // QFile::copy carries over the permissions of its source, so a copy of a read-only
        // database could not be written to without this.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(db, extraRows(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_close(db);
        ASSERT_TRUE(Kdbmgr::create(path));
    }
    // Gives up the database made in SetUp, so that the next fixture can create its own.
    void TearDown() override { Kdbmgr::destroy(); }
};

// A selection condition that is false for the second relay function ("pH Down Feed").
class PrunedListTest : public ExtraRowsDbTest {
protected:
    const char *extraRows() const override
    {
        return "INSERT INTO systable VALUES ('VEXARD', 160, 'pf_RLYFUNC00', 'true');"
               "INSERT INTO systable VALUES ('VEXARD', 160, 'pf_RLYFUNC01', 'false');";
    }
};

// Checks what the list shows, then picks a row and confirms.
std::function<void(QDialog &)> pick(int row, QStringList *shown = nullptr, int *start = nullptr)
{
    // Copies its captures, because the handler runs after pick has returned. The two pointers are
    // copied as pointers, so what they point to must still exist when the dialog opens.
    return [=](QDialog &d) {
        auto *list = d.findChild<QListWidget *>(QStringLiteral("1060"));
        ASSERT_NE(list, nullptr);
        if (shown)
            for (int i = 0; i < list->count(); ++i)
                *shown << list->item(i)->text();
        // Read before the row is changed, so it shows which row the dialog itself had selected for
        // the current value.
        if (start)
            *start = list->currentRow();
        list->setCurrentRow(row);
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("1")), Qt::LeftButton);
    };
}

TEST_F(PrunedListTest, SelectionOffersThePrunedListAndWritesTheFullPosition)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    KRTValueModel relay(QStringLiteral("T3_RELAY1_FUNCTION"), QStringLiteral("true"), QStringLiteral("select"),
                        &session, QString(), QString());
    relay.SetInitialised(true);
    // The stored number counts positions in the full list: 0 is "Not Used", 1 the pruned "pH Down
    // Feed" and 2 "pH Up Feed".
    session.getSystemTbl().setValue(0x3020, 2); // "pH Up Feed"
    QStringList shown;
    int start = -1;
    // Row 1 of the pruned list is position 2 of the full one. The dialog has to start on row 1 for
    // a stored 2, and picking row 1 has to send 2 again; sending the row number itself would set
    // the hidden function.
    zen::test::boxes().expectDialog(pick(1, &shown, &start));
    EXPECT_TRUE(relay.EditValue());
    ASSERT_GE(shown.size(), 3);
    EXPECT_EQ(shown[0], QStringLiteral("Not Used"));
    EXPECT_EQ(shown[1], QStringLiteral("pH Up Feed"));
    EXPECT_FALSE(shown.contains(QStringLiteral("pH Down Feed")));
    EXPECT_EQ(start, 1);
    ASSERT_EQ(session.requests.size(), 1u);
    EXPECT_EQ(session.requests[0].codes, std::vector<quint16>{0x3020});
    EXPECT_EQ(number(session.requests[0].values[0]), 2u);
    EXPECT_TRUE(session.requests[0].text.startsWith(QLatin1String("Attempting to set ")));

    // Cancelled: nothing sent.
    zen::test::boxes().expectDialog([](QDialog &d) { d.reject(); });
    // A cancelled selection still returns true, so the unchanged number of requests is the proof.
    EXPECT_TRUE(relay.EditValue());
    EXPECT_EQ(session.requests.size(), 1u);
}

TEST_F(SetFunctionTest, WeekAndDayAndTimesThroughTheirDialogs)
{
    SetSession session(KSysTypeVer("VEXARD", "160"));
    auto &boxes = zen::test::boxes();
    KRTValueModel wd(quint16(0x2000), QStringLiteral("true"), QStringLiteral("sel_wd"), &session, QString(), QString());
    wd.SetInitialised(true);
    // The week list opens first and the day list second. The two choices share one value, with the
    // day in the high byte and the week in the low byte: week row 2 and day row 2 give 0x0202,
    // week row 7 and day row 8 give 0x0807.
    boxes.expectDialog(pick(2)); // week 2
    boxes.expectDialog(pick(2)); // Monday
    EXPECT_TRUE(wd.EditValue());
    boxes.expectDialog(pick(7)); // all weeks
    boxes.expectDialog(pick(8)); // every day
    EXPECT_TRUE(wd.EditValue());
    // Row 0 switches the setting off and completes the edit by itself. The value sent is 0, and
    // the request text says "disabled" in place of a week and a day.
    boxes.expectDialog(pick(0)); // disabled: no second list
    EXPECT_TRUE(wd.EditValue());
    ASSERT_EQ(session.requests.size(), 3u);
    EXPECT_EQ(number(session.requests[0].values[0]), 0x0202u);
    EXPECT_EQ(number(session.requests[1].values[0]), 0x0807u);
    EXPECT_EQ(number(session.requests[2].values[0]), 0u);
    EXPECT_TRUE(session.requests[2].text.endsWith(QLatin1String(" to disabled")));

    // timeHMS: a current value with bit 15 set holds minutes.
    KRTValueModel hms(quint16(0x2000), QStringLiteral("true"), QStringLiteral("timeHMS"), &session, QString(),
                      QString());
    hms.SetInitialised(true);
    // 90 minutes with the top bit set, which the dialog must show as 1 hour and 30 minutes.
    // Confirming it untouched has to send the same bits back, the marker included, or the
    // controller would get the 90 in another unit.
    session.getSystemTbl().setValue(0x2000, 0x8000 | 90);
    QString hours, minutes;
    boxes.expectDialog([&](QDialog &d) {
        hours = d.findChild<QLineEdit *>(QStringLiteral("1362"))->text();
        minutes = d.findChild<QLineEdit *>(QStringLiteral("1363"))->text();
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("1")), Qt::LeftButton);
    });
    EXPECT_TRUE(hms.EditValue());
    EXPECT_EQ(hours, QStringLiteral("1"));
    EXPECT_EQ(minutes, QStringLiteral("30"));
    ASSERT_EQ(session.requests.size(), 4u);
    EXPECT_EQ(number(session.requests[3].values[0]), 0x8000u | 90u);

    // tw_timeHMS: seconds.
    KRTValueModel tw(quint16(0x2000), QStringLiteral("true"), QStringLiteral("tw_timeHMS"), &session, QString(),
                     QString());
    tw.SetInitialised(true);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so the seconds field must show 5.
    session.getSystemTbl().setValue(0x2000, 3725);
    QString seconds;
    boxes.expectDialog([&](QDialog &d) {
        seconds = d.findChild<QLineEdit *>(QStringLiteral("1364"))->text();
        d.reject();
    });
    // Cancelling here returns false, where a cancelled select returns true. The meaning of the
    // return value depends on the function, so it cannot serve as a general sign that something
    // was sent.
    EXPECT_FALSE(tw.EditValue());
    EXPECT_EQ(seconds, QStringLiteral("5"));
    EXPECT_EQ(session.requests.size(), 4u);
}

// ---- addresses, time spans and alarm bits through their dialogs ----

// Two display types of time spans: a start and an end code after it, and an
// end code four after its start.
class SpanDbTest : public ExtraRowsDbTest {
protected:
    // Adds the two display types, then gives each to one existing code. This is what makes
    // value_in open the dialog with two times for T4_ORP1_WD1 and T4_HTR_ALT_WD1.
    const char *extraRows() const override
    {
        return "INSERT INTO dspstr VALUES ('DTYPE', 0, 'AMPM_SPAN2', NULL, 'AMPMTIME2', 'NO_UNITS', -999, 0);"
               "INSERT INTO dspstr VALUES ('DTYPE', 0, 'AMPM_SPAN4B', NULL, 'AMPMTIME4B', 'NO_UNITS', -999, 0);"
               "UPDATE codes_VEXARD_160 SET DISP_TYPE = 'AMPM_SPAN2' WHERE CODE_STR = 'T4_ORP1_WD1';"
               "UPDATE codes_VEXARD_160 SET DISP_TYPE = 'AMPM_SPAN4B' WHERE CODE_STR = 'T4_HTR_ALT_WD1';";
    }
};

// Replaces the whole content of a field by key presses, so the field's own input handling takes
// part. A failed ASSERT leaves only this helper; the handler that called it carries on.
void typeInto(QDialog &d, const char *name, const QString &text)
{
    auto *edit = d.findChild<QLineEdit *>(QLatin1String(name));
    ASSERT_NE(edit, nullptr) << name;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void clickOk(QDialog &d)
{
    QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("1")), Qt::LeftButton);
}

// Clears each of the four fields before typing, so an empty string in the list leaves that field
// blank. This is how the incomplete addresses are made.
void typeAddress(QDialog &d, const QStringList &fields)
{
    auto *edit = d.findChild<IpAddressEdit *>(QStringLiteral("1264"));
    ASSERT_NE(edit, nullptr);
    for (int i = 0; i < 4; ++i) {
        edit->field(i)->selectAll();
        QTest::keyClick(edit->field(i), Qt::Key_Delete);
        QTest::keyClicks(edit->field(i), fields[i]);
    }
}

// An address left incomplete: OK is refused in the dialog, which stays open
// until it is cancelled.
std::function<void(QDialog &)> addressRefused(const QStringList &fields)
{
    return [fields](QDialog &d) {
        typeAddress(d, fields);
        // Queued from inside the handler, because the box opens on top of the address dialog
        // during the click on OK.
        zen::test::boxes().expect(IDOK, QStringLiteral("Invalid IP address"));
        clickOk(d);
        // The refusal must leave the dialog open for a correction, and no reply may be left over,
        // which shows that the box really appeared. The reject afterwards is needed so that
        // EditValue can return.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);
        d.reject();
    };
}

void pickTimes(QDialog &d, QTime start, QTime end)
{
    auto *from = d.findChild<QTimeEdit *>(QStringLiteral("1135"));
    auto *to = d.findChild<QTimeEdit *>(QStringLiteral("1136"));
    ASSERT_TRUE(from && to);
    from->setTime(start);
    to->setTime(end);
}

TEST_F(SpanDbTest, AddressSpanAndAlarmBitEntriesSendTheirBytes)
{
    // One edit from start to finish. If codes is empty the edit must send nothing, and if message
    // is empty the session must say nothing. An unchanged or cancelled entry has both empty and so
    // must pass without a trace.
    struct Case {
        const char *name;
        const char *function;
        const char *code;
        std::function<void(SetSession &)> before;
        std::function<void(QDialog &)> dialog;
        std::vector<const char *> codes; // names of the codes set, empty: nothing sent
        std::vector<QByteArray> values;  // their bytes
        const char *text;                // the request text contains it
        const char *message;             // a session message instead
    };
    // Stores the two halves of an e-mail address. The edited code is T1_ALERT_EMAIL01, but the
    // part before the @ is kept in PC_PHONE01 and the domain in PC_PAGER01, so a change sends both
    // codes.
    const auto texts = [](const char *local, const char *domain) {
        return [=](SetSession &s) {
            s.getSystemTbl().setString(s.code("PC_PHONE01"), QString::fromLatin1(local));
            s.getSystemTbl().setString(s.code("PC_PAGER01"), QString::fromLatin1(domain));
        };
    };
    // One character over the limit of 30. The case with 30 in both halves shows that the limit
    // itself is still accepted.
    const QString thirtyOne(31, QLatin1Char('a'));
    const Case cases[] = {
        {"email changed",
         "email_in_VXDW",
         "T1_ALERT_EMAIL01",
         texts("ops", "pool.example"),
         [](QDialog &d) {
             typeInto(d, "1339", QStringLiteral("alerts"));
             typeInto(d, "1340", QStringLiteral("example.net"));
             clickOk(d);
         },
         {"PC_PHONE01", "PC_PAGER01"},
         {"alerts", "example.net"},
         "Alert E-mail to \"alerts@example.net\"",
         ""},
        {"email of 30 characters",
         "email_in_VXDW",
         "T1_ALERT_EMAIL01",
         texts("", ""),
         [](QDialog &d) {
             typeInto(d, "1339", QString(30, QLatin1Char('b')));
             typeInto(d, "1340", QString(30, QLatin1Char('c')));
             clickOk(d);
         },
         {"PC_PHONE01", "PC_PAGER01"},
         {QByteArray(30, 'b'), QByteArray(30, 'c')},
         "@",
         ""},
        {"email local part too long",
         "email_in_VXDW",
         "T1_ALERT_EMAIL01",
         texts("ops", "pool.example"),
         [thirtyOne](QDialog &d) {
             // Only this half is replaced and the stored domain stays valid, so the message must
             // be about the local part.
             typeInto(d, "1339", thirtyOne);
             clickOk(d);
         },
         {},
         {},
         "",
         "Error|Local part (before the @) must be no more than 30 characters!"},
        {"email domain too long",
         "email_in_VXDW",
         "T1_ALERT_EMAIL01",
         texts("ops", "pool.example"),
         [thirtyOne](QDialog &d) {
             typeInto(d, "1340", thirtyOne);
             clickOk(d);
         },
         {},
         {},
         "",
         "Error|Domain (after the @) must be no more than 30 characters!"},
        {"email unchanged", "email_in_VXDW", "T1_ALERT_EMAIL01", texts("ops", "pool.example"), clickOk, {}, {}, "", ""},
        {"ip address",
         "ip_address_in",
         "T6_IP_ADDRESS",
         [](SetSession &s) { s.set("T6_IP_ADDRESS", 0x0A000001); },
         [](QDialog &d) {
             typeAddress(d, {"192", "168", "1", "20"});
             clickOk(d);
         },
         {"T6_IP_ADDRESS"},
         {QByteArray("\x14\x01\xa8\xc0", 4)},
         "IP Address to 192.168.1.20",
         ""},
        {"ip address unchanged",
         "ip_address_in",
         "T6_IP_ADDRESS",
         [](SetSession &s) { s.set("T6_IP_ADDRESS", 0x0A000001); },
         clickOk,
         {},
         {},
         "",
         ""},
        {"ip address partly typed",
         "ip_address_in",
         "T6_IP_ADDRESS",
         [](SetSession &s) { s.set("T6_IP_ADDRESS", 0x0A000001); },
         addressRefused({"192", "168", "", ""}),
         {},
         {},
         "",
         ""},
        {"ip address cleared",
         "ip_address_in",
         "T6_IP_ADDRESS",
         [](SetSession &s) { s.set("T6_IP_ADDRESS", 0x0A000001); },
         addressRefused({"", "", "", ""}),
         {},
         {},
         "",
         ""},
        {"ip address as text, partly typed",
         "ip_address_in",
         "T1_NET_ADDRESS",
         [](SetSession &s) { s.getSystemTbl().setString(s.code("T1_NET_ADDRESS"), QStringLiteral("10.0.0.1")); },
         addressRefused({"10", "0", "", "1"}),
         {},
         {},
         "",
         ""},
        {"ip address as text",
         "ip_address_in",
         "T1_NET_ADDRESS",
         [](SetSession &s) { s.getSystemTbl().setString(s.code("T1_NET_ADDRESS"), QStringLiteral("10.0.0.1")); },
         [](QDialog &d) {
             typeAddress(d, {"10", "0", "0", "200"});
             clickOk(d);
         },
         {"T1_NET_ADDRESS"},
         {"10.0.0.200"},
         "Network Address to 10.0.0.200",
         ""},
        // Blank fields for a text that is no address: OK untouched sends nothing.
        {"ip address as text, none stored",
         "ip_address_in",
         "T1_NET_ADDRESS",
         [](SetSession &s) { s.getSystemTbl().setString(s.code("T1_NET_ADDRESS"), QString()); },
         clickOk,
         {},
         {},
         "",
         ""},
        {"ip address as text, no address stored",
         "ip_address_in",
         "T1_NET_ADDRESS",
         [](SetSession &s) { s.getSystemTbl().setString(s.code("T1_NET_ADDRESS"), QStringLiteral("gateway")); },
         clickOk,
         {},
         {},
         "",
         ""},
        {"ip address as text, none stored, typed",
         "ip_address_in",
         "T1_NET_ADDRESS",
         [](SetSession &s) { s.getSystemTbl().setString(s.code("T1_NET_ADDRESS"), QString()); },
         [](QDialog &d) {
             // The highest value in each field, typed over blank ones, since the stored text is
             // empty.
             typeAddress(d, {"255", "255", "255", "255"});
             clickOk(d);
         },
         {"T1_NET_ADDRESS"},
         {"255.255.255.255"},
         "Network Address to 255.255.255.255",
         ""},
        {"time span after its start",
         "value_in",
         "T4_ORP1_WD1",
         {},
         [](QDialog &d) {
             // Times are sent as minutes since midnight: 06:30 is 390 (0x0186) and 21:15 is 1275
             // (0x04FB). The start goes to the edited code and the end to the one after it, both
             // in one request.
             pickTimes(d, QTime(6, 30), QTime(21, 15));
             clickOk(d);
         },
         {"T4_ORP1_WD1", "T4_ORP1_WD2"},
         {QByteArray("\x86\x01", 2), QByteArray("\xfb\x04", 2)},
         "ORP 1 Day 1 to 06:30 AM and ORP 1 Day 2 to 09:15 PM",
         ""},
        {"time span ending four codes on",
         "value_in",
         "T4_HTR_ALT_WD1",
         {},
         [](QDialog &d) {
             // Here the edited code is the end of the span, and the start belongs to the code four
             // before it. Midnight is 0 and must read 12:00 AM; noon is 720 (0x02D0) and reads
             // 12:00 PM. The zero bytes need their explicit length, as a plain C string would end
             // at the first one.
             pickTimes(d, QTime(0, 0), QTime(12, 0));
             clickOk(d);
         },
         {"T4_ORP1_WD1", "T4_HTR_ALT_WD1"},
         {QByteArray("\x00\x00", 2), QByteArray("\xd0\x02", 2)},
         "ORP 1 Day 1 to 12:00 AM and Heater Alternate Day 1 to 12:00 PM",
         ""},
        {"time span cancelled", "value_in", "T4_ORP1_WD1", {}, [](QDialog &d) { d.reject(); }, {}, {}, "", ""},
        {"alarm bits keep the unnamed ones",
         "alm_select",
         "PC_ALARM_SUMMARY",
         [](SetSession &s) { s.set("PC_ALARM_SUMMARY", 0x0012); },
         [](QDialog &d) {
             // The stored 0x0012 has bits 1 and 4 set. Switching pH on sets bit 0 and switching
             // ORP off clears bit 1, which gives 0x0011. Bit 4 is not touched in the dialog and
             // must survive.
             d.findChild<QCheckBox *>(QStringLiteral("1138"))->click(); // pH on
             d.findChild<QCheckBox *>(QStringLiteral("1139"))->click(); // ORP off
             clickOk(d);
         },
         {"PC_ALARM_SUMMARY"},
         {QByteArray("\x11\x00", 2)},
         "Attempting to set Alarm Summary",
         ""},
        {"alarm bits cancelled", "alm_select", "PC_ALARM_SUMMARY", {}, [](QDialog &d) { d.reject(); }, {}, {}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so stored values, requests and messages cannot carry over
        // from one to the next.
        SetSession session(KSysTypeVer("VEXARD", "160"));
        ASSERT_TRUE(session.IsValid());
        // Some cases need no stored value and leave this empty; calling an empty std::function
        // would throw.
        if (c.before)
            c.before(session);
        KRTValueModel model(QString::fromLatin1(c.code), QStringLiteral("true"), QString::fromLatin1(c.function),
                            &session, QString(), QString());
        model.SetInitialised(true);
        zen::test::boxes().expectDialog(c.dialog);
        model.EditValue();
        // The return value of EditValue is not used, as it differs between functions. This check
        // shows that the dialog opened, which matters most for the cases where nothing is sent and
        // nothing is said.
        EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);
        const QStringList messages = session.takeMessages();
        if (*c.message) {
            EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)});
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        }
        if (c.codes.empty()) {
            EXPECT_TRUE(session.requests.empty());
            continue;
        }
        ASSERT_EQ(session.requests.size(), 1u);
        const Request &r = session.requests[0];
        std::vector<quint16> codes;
        // Names are turned into codes through the session, so the table holds no code numbers. The
        // order counts: the start of a span has to come before its end.
        for (const char *name : c.codes)
            codes.push_back(session.code(QString::fromLatin1(name)));
        EXPECT_EQ(r.codes, codes);
        EXPECT_EQ(r.values, c.values);
        EXPECT_TRUE(r.text.contains(QString::fromLatin1(c.text))) << r.text.toStdString();
    }
}

} // namespace
