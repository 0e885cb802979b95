// The texts of controller events: the export's list lines and the text
// blocks of the current-values window, read against the shipped codes.

#include "EventTestSupport.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/graphtypes/KEvent.h"

#include <gtest/gtest.h>

using namespace eventtest;
using zen::test::boxes;

namespace {

// The tests reach other dates by adding to this number, so 40 more gives 10 February 2021. The
// same day is 44197 when counted from 30 December 1899, which is the count behind GetTimeValue.
constexpr quint16 kNewYear2021 = 61362; // controller day of 1 January 2021

// Printing looks its texts up in the codes database, which is global state. It is therefore opened
// once for the whole suite and shared, while each test builds its own Context so that guard state
// does not leak between tests.
class EventRecords : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The extra row supplies a text for system event number 0x1A, whose hex digits end the
        // row's key. Event 0x1B gets no such row, and that is why one prints "Chlorinator service"
        // and the other "Unknown" below.
        ASSERT_TRUE(Kdbmgr::create(shippedCopy("INSERT INTO systable VALUES ('VXB', 1, 'SYS_EVENT_STR_1A', "
                                               "'Chlorinator service');")));
    }
    static void TearDownTestSuite() { Kdbmgr::destroy(); }

    // Owns everything a print call needs. The context member holds pointers to its sibling
    // members, so an instance must stay where it was built: a copy would still point into the
    // first object.
    struct Context {
        explicit Context(const char *type, const char *version) : site(KSysTypeVer(type, version))
        {
            // A constructor cannot use the ASSERT macros because they return a value-less
            // statement from the function, so a failed load is recorded here and the test runs on.
            EXPECT_TRUE(values.init(site.m_system));
            context.m_pSite = &site;
            context.m_pValues = &values;
            // Both guards remember what has already been reported, so boxes are limited across all
            // print calls made through the same Context.
            context.m_pLogErrorGuard = &logGuard;
            context.m_pDebugGuard = &debugGuard;
        }
        Site site;
        KSystemTbl values;
        KEventLogErrorGuard logGuard;
        KEventDebugGuard debugGuard;
        KEventTextContext context;
    };

    template <class E>
    static E event(quint16 day, quint8 flags, quint16 code, quint16 valueCode = 0xFFFF, quint32 value = 0)
    {
        // A value code of 0xFFFF, the default, means that the event carries no value, and a
        // standard event then prints without a value line.
        E e;
        e.m_nDay = day;
        // The time is fixed, so the expected texts below can all contain 14:05:09 and vary only in
        // date, state and code.
        e.m_nHour = 14;
        e.m_nMinute = 5;
        e.m_nSecond = 9;
        e.m_nFlags = flags;
        e.m_nCode = code;
        e.m_nValueCode = valueCode;
        e.m_nValue = value;
        return e;
    }
};

TEST_F(EventRecords, DateTimeIsMonthFirstWithAPlaceholderForNoDate)
{
    // Both ends of the day range, 0 and 0xFFFF, stand for "no date". The time is still printed
    // then, but GetDateTime must give an invalid result.
    struct Case {
        quint16 day;
        const char *text;
        bool valid;
    } cases[] = {{kNewYear2021 + 40, "02/10/2021    14:05:09", true},
                 {0xFFFF, "##/##/####    14:05:09", false},
                 {0, "##/##/####    14:05:09", false}};
    for (const Case &c : cases) {
        const auto e = event<KEventStd>(c.day, 0x02, 0x3001);
        QString text;
        e.FormatDateTime(text);
        EXPECT_EQ(text, QLatin1String(c.text)) << c.day;
        QDateTime when;
        EXPECT_EQ(e.GetDateTime(when).isValid(), c.valid) << c.day;
    }
    const auto e = event<KEventStd>(kNewYear2021, 0x02, 0x3001);
    QDateTime when;
    EXPECT_EQ(e.GetDateTime(when), QDateTime(QDate(2021, 1, 1), QTime(14, 5, 9)));
    // The time value counts days from 30 December 1899, with the time of day as the fraction. Here
    // that is 44197 whole days plus 50709 / 86400, about 44197.587.
    EXPECT_DOUBLE_EQ(e.GetTimeValue(), QDate(2021, 1, 1).toJulianDay() - QDate(1899, 12, 30).toJulianDay() +
                                           (14 * 3600 + 5 * 60 + 9) / 86400.0);
}

TEST_F(EventRecords, ListLinesAndTextBlocks)
{
    // Two system types are needed because a code's meaning depends on the type: 0x2FA0 names an
    // alarm of a node on NMVEXAR and is unknown on VXB.
    Context vxb("VXB", "120");
    Context nm("NMVEXAR", "120");
    // A null block skips the text-block check, whereas an empty string demands that nothing is
    // printed.
    struct Case {
        const char *what;
        Context *ctx;
        KEvent *event;
        const char *line;  // list line with number 7
        const char *block; // text block
    };
    // A code without the full-code flag names an entry of value table 3.
    auto stdT3 = event<KEventStd>(kNewYear2021, 0x82, 0x2005);
    // Bit 0x80 of the flags chooses START, and without it the line says END. The code 0x3005 is
    // the same entry that 0x2005 above reaches, since entry 5 is looked up in table 3 in both
    // cases.
    auto stdEnd = event<KEventStd>(kNewYear2021, 0x02, 0x3005);
    // Flag 0x10 marks a full code, so 0x7FFF is looked up as it stands instead of being moved to
    // table 3.
    auto stdUnknown = event<KEventStd>(kNewYear2021, 0x92, 0x7FFF);
    auto nodeStd = event<KEventStd>(kNewYear2021, 0x92, 0x2FA0); // pH high alarm of node 32
    auto nodeStdOther = event<KEventStd>(kNewYear2021, 0x92, 0x2FA0);
    // A system event whose value code is 0xFFFF prints nothing in either form, unlike a standard
    // event, which keeps its first line.
    auto sysReset = event<KEventSys>(kNewYear2021, 0x01, 6);
    // The value code decides how the number is shown: 160 under code 0x0003 becomes "v1.60".
    auto sysData = event<KEventSys>(kNewYear2021, 0x01, 18, 0x0003, 160);
    auto sysTable = event<KEventSys>(kNewYear2021, 0x01, 0x1A, 0x0003, 160);
    auto sysUnknown = event<KEventSys>(kNewYear2021, 0x01, 0x1B, 0x0003, 160);
    auto sysNode = event<KEventSys>(kNewYear2021, 0x01, 11, 0x2085, 1); // feed direction of node 2
    // Two fallbacks meet in this event: a missing date gives the ## placeholder, and a value of
    // text type prints "(not stored)" in place of the number 0.
    auto stdText = event<KEventStd>(0xFFFF, 0x82, 0x3001, 0x1000, 0);
    // In the list form the value goes on a second line, indented 35 columns to stand under START
    // or the dashes: 5 for the number, 10 for the date, 8 for the time and three gaps of 4. Labels
    // are padded to 20 characters and a space, so the 25-character label of node 2 pushes its
    // value to the right.
    const Case cases[] = {
        {"value table 3", &vxb, &stdT3, "[007]    01/01/2021    14:05:09    START    Factory Access\n",
         "01/01/2021    14:05:09\r\n    START    Factory Access\r\n"},
        {"end", &vxb, &stdEnd, "[007]    01/01/2021    14:05:09    END    Factory Access\n", nullptr},
        {"unknown code", &vxb, &stdUnknown, "[007]    01/01/2021    14:05:09    START    Unknown\n", nullptr},
        {"node on the manager", &nm, &nodeStd, "[007]    01/01/2021    14:05:09    START    pH High Alarm (ID #32)\n",
         nullptr},
        {"node code elsewhere", &vxb, &nodeStdOther, "[007]    01/01/2021    14:05:09    START    Unknown\n", nullptr},
        {"system event without value", &vxb, &sysReset, "", ""},
        {"system event with value", &vxb, &sysData,
         "[007]    01/01/2021    14:05:09    -----    Data Connection\n"
         "                                   Firmware Version     v1.60 \n",
         "01/01/2021    14:05:09\r\n    -----    Data Connection\r\n    Firmware Version     v1.60 \r\n"},
        {"system table text", &vxb, &sysTable,
         "[007]    01/01/2021    14:05:09    -----    Chlorinator service\n"
         "                                   Firmware Version     v1.60 \n",
         nullptr},
        {"unknown system event", &vxb, &sysUnknown,
         "[007]    01/01/2021    14:05:09    -----    Unknown\n"
         "                                   Firmware Version     v1.60 \n",
         nullptr},
        {"value label of a node", &nm, &sysNode,
         "[007]    01/01/2021    14:05:09    -----    Value set remotely\n"
         "                                   pH Feed Direction (ID #2) Base (pH Up)\n",
         nullptr},
        {"text value", &vxb, &stdText,
         "[007]    ##/##/####    14:05:09    START    Operator Access\n"
         "                                   Site Name            (not stored)\n",
         "##/##/####    14:05:09\r\n    START    Operator Access\r\n    Site Name            (not stored)\r\n"},
    };
    for (const Case &c : cases) {
        QString text;
        c.event->printEvent(7, c.ctx->context, text);
        EXPECT_EQ(text.toStdString(), std::string(c.line)) << c.what;
        if (c.block) {
            // The text still holds the list line at this point, so the comparison also proves that
            // printEvent replaces the string and does not append to it.
            c.event->printEvent(c.ctx->context, text);
            EXPECT_EQ(text.toStdString(), std::string(c.block)) << c.what;
        }
    }
    // Unknown event codes are printed as "Unknown" without asking the user anything.
    EXPECT_TRUE(boxes().boxes().isEmpty());
}

TEST_F(EventRecords, InvalidCodesAskOnceUntilTheUserSaysNo)
{
    Context vxb("VXB", "120");
    // The value codes 0x3FFF and 0x3FFE are invalid, which is a different failure from the missing
    // label tested further down: the value line reads "ERROR! Invalid code" and the text block
    // asks the user.
    auto bad = event<KEventStd>(kNewYear2021, 0x82, 0x3001, 0x3FFF, 5);
    auto badSys = event<KEventSys>(kNewYear2021, 0x01, 11, 0x3FFE, 5);
    QString text;
    bad.printEvent(3, vxb.context, text); // the list line never asks
    EXPECT_EQ(text, QStringLiteral("[003]    01/01/2021    14:05:09    START    Operator Access\n"
                                   "                                   0x3fff               ERROR! Invalid code\n"));
    EXPECT_TRUE(boxes().boxes().isEmpty());

    // Answering Yes keeps the questions coming, so the next invalid code asks again.
    boxes().expect(IDYES, QStringLiteral("KEventStd::printEvent - invalid code [0x3fff].\nIf there are more errors"));
    bad.printEvent(vxb.context, text);
    EXPECT_EQ(text, QStringLiteral("01/01/2021    14:05:09\r\n    START    Operator Access\r\n"
                                   "    0x3fff               ERROR! Invalid code\r\n"));
    // Answering No sets m_bNoMoreQuestions in the guard, which silences standard and system events
    // alike.
    boxes().expect(IDNO, QStringLiteral("KEventSys::printEvent - invalid code [0x3ffe]"));
    badSys.printEvent(vxb.context, text);
    EXPECT_EQ(vxb.logGuard.m_nOpenCode, 0);
    EXPECT_TRUE(vxb.logGuard.m_bNoMoreQuestions);
    // The same invalid code is printed three more times after the No, and the box count must stay
    // at two.
    for (int i = 0; i < 3; ++i)
        bad.printEvent(vxb.context, text);
    EXPECT_EQ(boxes().boxes().size(), 2);
    EXPECT_EQ(boxes().boxes().first().caption, QStringLiteral("Event log error"));
    EXPECT_EQ(boxes().boxes().first().style & MB_YESNO, unsigned(MB_YESNO));
}

TEST_F(EventRecords, ALabelLookupFailureShowsOneDebugBoxPerGraph)
{
    Context vxb("VXB", "120");
    // 0x0002 is a valid place in value table 0 without a row in the codes table.
    auto e = event<KEventStd>(kNewYear2021, 0x82, 0x3001, 0x0002, 5);
    // A second failing code, from the other event class, shows that the limit of one box belongs
    // to the guard and not to a code or class.
    auto s = event<KEventSys>(kNewYear2021, 0x01, 12, 0x0004, 5);
    boxes().expect(IDOK, QStringLiteral("KEventStd::printEvent - code lookup error [0x0002]"));
    QString text;
    for (int move = 0; move < 50; ++move) { // a cursor drag
        e.printEvent(vxb.context, text);
        s.printEvent(vxb.context, text);
    }
    // The text is that of the last call, the system event. Without a label the code itself is
    // printed in hex, followed by the plain number.
    EXPECT_EQ(text, QStringLiteral("01/01/2021    14:05:09\r\n    -----    Value set via keypad\r\n"
                                   "    0x0004               5\r\n"));
    ASSERT_EQ(boxes().boxes().size(), 1);
    EXPECT_EQ(boxes().boxes().first().caption, QStringLiteral("Debug"));
    // The code that raised no box is still recorded, so the set holds both codes after one hundred
    // calls.
    EXPECT_EQ(vxb.debugGuard.m_loggedCodes, (QSet<quint16>{0x0002, 0x0004}));

    // A new graph has a guard of its own.
    KEventDebugGuard next;
    vxb.context.m_pDebugGuard = &next;
    boxes().expect(IDOK, QStringLiteral("Error in KEventSys::printEvent() [0x0004]"));
    // The list form reports a failed label lookup as well, in contrast to the invalid-code
    // question, which only the text block asks.
    s.printEvent(1, vxb.context, text);
    EXPECT_EQ(boxes().boxes().size(), 2);
}

} // namespace
