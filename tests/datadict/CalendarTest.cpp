// Controller day numbers and time stamps.

#include "common/LocaleDate.h"
#include "datadict/KMib.h"
#include "datadict/KTimeT.h"

#include "TestEnv.h"

#include <QDate>
#include <gtest/gtest.h>

TEST(DayNumbers, KnownDays)
{
    // Day 1 is 1 January 1853, a Saturday. The rows around February 1900 have adjacent numbers,
    // 17225 and 17226, since 1900 was no leap year. 29 February 2000 is a valid day: 53691 for 1
    // January plus 59 gives 53750.
    struct Case {
        int month, day, year;
        quint16 number;
        quint8 weekday;
    } cases[] = {
        {1, 1, 1853, 1, 7},      {1, 1, 1900, 17167, 2},   {2, 28, 1900, 17225, 4},
        {3, 1, 1900, 17226, 5},  {1, 1, 1970, 42734, 5},   {1, 1, 2000, 53691, 7},
        {4, 26, 2021, 61477, 2}, {12, 31, 2031, 65378, 4}, {2, 29, 2000, 53750, 3},
    };
    for (const Case &c : cases) {
        quint16 n = 0;
        ASSERT_TRUE(KMib::dateToDayNumber(c.month, c.day, c.year, n)) << c.year;
        EXPECT_EQ(n, c.number);
        quint16 m, d, y;
        quint8 w;
        ASSERT_TRUE(KMib::dayNumberToDate(c.number, m, d, y, w));
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(w, c.weekday) << c.number;
    }
}

TEST(DayNumbers, InvalidDatesAndTwoDigitYears)
{
    // The odd starting value shows that a refused date leaves the output untouched. The refused
    // ones include the days just outside the calendar, 31 December 1852 and 1 January 2032.
    quint16 n = 4242;
    EXPECT_FALSE(KMib::dateToDayNumber(2, 29, 1900, n));
    EXPECT_FALSE(KMib::dateToDayNumber(2, 29, 2001, n));
    EXPECT_FALSE(KMib::dateToDayNumber(4, 31, 2020, n));
    EXPECT_FALSE(KMib::dateToDayNumber(13, 1, 2020, n));
    EXPECT_FALSE(KMib::dateToDayNumber(1, 0, 2020, n));
    EXPECT_FALSE(KMib::dateToDayNumber(12, 31, 1852, n));
    EXPECT_FALSE(KMib::dateToDayNumber(1, 1, 2032, n));
    EXPECT_EQ(n, 4242);
    quint16 a = 0, b = 0;
    // Two-digit years turn over between 31 and 32: 31 means 2031, the last year of the calendar,
    // and 32 means 1932. Year 0 means 2000.
    ASSERT_TRUE(KMib::dateToDayNumber(6, 1, 31, a));
    ASSERT_TRUE(KMib::dateToDayNumber(6, 1, 2031, b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(KMib::dateToDayNumber(6, 1, 32, a));
    ASSERT_TRUE(KMib::dateToDayNumber(6, 1, 1932, b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(KMib::dateToDayNumber(6, 1, 0, a));
    ASSERT_TRUE(KMib::dateToDayNumber(6, 1, 2000, b));
    EXPECT_EQ(a, b);

    // Here failure does write: day number 0 clears all four outputs. They start at 9 so the
    // clearing can be seen, and as they are unsigned the sum is 0 only if each one is.
    quint16 m = 9, d = 9, y = 9;
    quint8 w = 9;
    EXPECT_FALSE(KMib::dayNumberToDate(0, m, d, y, w));
    EXPECT_EQ(m + d + y + w, 0);
}

TEST(DayNumbers, RoundTripOverTheWholeRangeAgreesWithTheCalendar)
{
    // The day before day 1, so that the distance in days equals the day number itself.
    const QDate origin(1852, 12, 31);
    for (int n = 1; n <= 65535; ++n) {
        quint16 m, d, y;
        quint8 w;
        ASSERT_TRUE(KMib::dayNumberToDate(quint16(n), m, d, y, w)) << n;
        const QDate date(y, m, d);
        ASSERT_EQ(origin.daysTo(date), n);
        // Qt counts Monday as 1 and Sunday as 7. Sunday gives 7 % 7 + 1 = 1 and Saturday 6 + 1 =
        // 7.
        ASSERT_EQ(w, date.dayOfWeek() % 7 + 1) << n; // 1 Sunday .. 7 Saturday
        // 65378 is 31 December 2031, the last date that converts to a number. Higher numbers still
        // convert to a date, but not back.
        if (n <= 65378) {
            quint16 back = 0;
            ASSERT_TRUE(KMib::dateToDayNumber(m, d, y, back)) << n;
            ASSERT_EQ(back, n);
        }
    }
    quint16 m, d, y;
    quint8 w;
    // 65535 lies 157 days after the end of 2031, and day 157 of the leap year 2032 is 5 June.
    KMib::dayNumberToDate(65535, m, d, y, w);
    EXPECT_EQ(QDate(y, m, d), QDate(2032, 6, 5));
}

TEST(TimeStamps, KTimeTConversions)
{
    KTimeT t;
    EXPECT_EQ(t.m_day, 0);
    // Minutes beyond a day carry over: 1500 is 1440 + 60, so day 100 becomes 101 and the time
    // 01:00.
    t.SetDayAndMinutes(100, 1500);
    EXPECT_EQ(t.m_day, 101);
    EXPECT_EQ(t.m_hour, 1);
    EXPECT_EQ(t.m_minute, 0);
    EXPECT_EQ(t.m_second, 0);

    KTimeT u;
    u.m_day = 61477;
    u.m_hour = 9;
    u.m_minute = 5;
    u.m_second = 7;
    // QDateTime has no place for the flag, so it comes back as 0 below.
    u.m_flag = 3;
    QDateTime dt;
    u.GetOleDateTime(dt);
    EXPECT_EQ(dt.date(), QDate(2021, 4, 26));
    EXPECT_EQ(dt.time(), QTime(9, 5, 7));
    KTimeT v;
    v.SetFromOleDateTime(dt);
    EXPECT_EQ(v.m_day, 61477);
    EXPECT_EQ(v.m_flag, 0);
    EXPECT_EQ(v.m_second, 7);

    KTimeT none;
    // Day 0 stands for no date. The valid value left in dt from above is replaced by an invalid
    // one.
    none.GetOleDateTime(dt);
    EXPECT_FALSE(dt.isValid());
    // A date outside the calendar keeps the day.
    v.SetFromOleDateTime(QDateTime(QDate(2040, 1, 1), QTime(1, 2, 3), Qt::UTC));
    EXPECT_EQ(v.m_day, 61477);
    // Only the day is kept; the time of day is still taken from the argument.
    EXPECT_EQ(v.m_hour, 1);
    // A full year below the calendar is not a two-digit year.
    v.SetFromOleDateTime(QDateTime(QDate(25, 3, 1), QTime(4, 5, 6), Qt::UTC));
    EXPECT_EQ(v.m_day, 61477);
    // An invalid date-time changes nothing (its time parts would read -1).
    v.SetFromOleDateTime(QDateTime());
    EXPECT_EQ(v.m_day, 61477);
    // Hour 4 and minute 5 come from the year 25 call, which set the time although it kept the day.
    EXPECT_EQ(v.m_hour, 4);
    EXPECT_EQ(v.m_minute, 5);
}

TEST(TimeStamps, KTimeHistoryWireCompareAndText)
{
    KTimeHistory h;
    const QByteArray msg = QByteArray::fromHex("99992DF00E1E0001");
    // Reading starts at offset 2 with the day, low byte first, so 2D F0 becomes 0xF02D. Hour,
    // minute, second and flag follow as one byte each. That makes six bytes, exactly what is left
    // of the eight; offset 3 leaves five.
    ASSERT_TRUE(h.SetFromMessage(msg, 2));
    EXPECT_EQ(h.m_day, 0xF02D);
    EXPECT_EQ(h.m_hour, 14);
    EXPECT_EQ(h.m_minute, 30);
    EXPECT_EQ(h.m_second, 0);
    EXPECT_EQ(h.m_flag, 1);
    EXPECT_FALSE(h.SetFromMessage(msg, 3)); // would read past the end

    KTimeHistory a, b;
    a.m_day = b.m_day = 500;
    a.m_hour = b.m_hour = 10;
    a.m_minute = b.m_minute = 15;
    // The seconds differ by 59, yet neither time is before the other: the comparison stops at
    // minutes.
    a.m_second = 59;
    b.m_second = 0;
    EXPECT_FALSE(a.IsBefore(b));
    EXPECT_FALSE(a.IsAfter(b));
    b.m_minute = 16;
    EXPECT_TRUE(a.IsBefore(b));
    EXPECT_TRUE(b.IsAfter(a));

    LocaleInfo dayFirst{QStringLiteral("1"), QStringLiteral("d MMMM yyyy"), QStringLiteral("1"), QLocale::c()};
    SetLocaleInfoForTest(&dayFirst);
    KTimeHistory s;
    s.m_day = 61477;
    s.m_hour = 9;
    s.m_minute = 5;
    QString text;
    // The hour is padded with a blank and the minute with a zero, which gives two spaces before
    // 9:05.
    s.FormatDateTime(text, ',');
    EXPECT_EQ(text, "26/04/21,  9:05,");
    // 0xFFFF is reported as invalid in text, although dayNumberToDate can convert it. Day 0 fails
    // with a different message.
    s.m_day = 0xFFFF;
    s.FormatDate(text);
    EXPECT_EQ(text, "##/##/#### invalid date");
    s.FormatDateTime(text, ',');
    EXPECT_EQ(text, "##/##/##, ##:##,");
    s.m_day = 0;
    s.FormatDate(text);
    EXPECT_EQ(text, "##/##/#### conversion failed");
    LocaleInfo monthFirst{QStringLiteral("0"), QStringLiteral("MMMM d, yyyy"), QStringLiteral("0"), QLocale::c()};
    SetLocaleInfoForTest(&monthFirst);
    KTimeHistory::FormatDateText(text, 4, 26, 2021);
    EXPECT_EQ(text, "04/26/21");
    // Both locale structures are locals of this test, so the pointer must be reset before they go
    // out of scope.
    SetLocaleInfoForTest(nullptr);
}

TEST(KMibHelpers, LowResolutionIndexAndIndexSubstitution)
{
    EXPECT_EQ(KMib::convertIndexToFreq("VXB", 7), 15);
    EXPECT_EQ(KMib::convertIndexToFreq("VXC", 8), 30);
    EXPECT_EQ(KMib::convertIndexToFreq("VXA", 3), 3);
    // An expected box is announced before the call that raises it. An index or system type that is
    // not covered gives 1 as the result.
    zen::test::boxes().expect(IDOK, "KMib::convertIndexToFreq - not implemented for VXB].");
    EXPECT_EQ(KMib::convertIndexToFreq("VXB", 9), 1);
    zen::test::boxes().expect(IDOK, "Access [ PC_N_LORES ] directly.");
    EXPECT_EQ(KMib::convertIndexToFreq("VEXARD", 2), 1);
    zen::test::boxes().expect(IDOK, "not implemented for NCVXW");
    EXPECT_EQ(KMib::convertIndexToFreq("NCVXW", 2), 1);

    // $u inserts the bare number and $02u pads it to two digits. Every occurrence is replaced, not
    // just the first.
    QString text = "Node $u of $02u ($u)";
    KMib::substituteIndex(text, 7);
    EXPECT_EQ(text, "Node 7 of 07 (7)");
}
