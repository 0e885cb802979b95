/*
 * Checks how dates and times are turned into text under US and UK regional settings, using fixed
 * dates so that every expected string is exact. Each test fills a LocaleInfo, installs it with
 * SetLocaleInfoForTest and only then calls a formatter, since the formatters take no locale
 * argument. The tables vary one field of the US settings at a time.
 */
#include "common/LocaleDate.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

LocaleInfo us()
{
    return {QStringLiteral("0"), QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("0"), QLocale(QLocale::English, QLocale::UnitedStates)};
}

LocaleInfo uk()
{
    return {QStringLiteral("1"), QStringLiteral("dd MMMM yyyy"), QStringLiteral("1"), QLocale(QLocale::English, QLocale::UnitedKingdom)};
}

// Day, month and second are single digits, so zero padding shows; day and month differ, so their
// order shows; and hour 14 tells 24-hour from 12-hour output.
const QDateTime kMarch7(QDate(2026, 3, 7), QTime(14, 5, 9));

} // namespace

TEST(LocaleDate, ShortFormsFollowTheDateOrder)
{
    struct Case {
        const char *order;
        unsigned char selector;
        const char *expected;
    };
    const Case cases[] = {
        {"0", 0, "3/7/26 14:05"},      {"1", 0, "07/03/26 14:05"},
        {"0", 1, "3/7/26"},            {"1", 1, "07/03/26"},
        {"0", 2, "3/7"},               {"1", 2, "07/03"},
        {"0", 3, "3/7/2026 14:05"},    {"1", 3, "07/03/2026 14:05"},
        {"0", 4, "3/7/2026"},          {"1", 4, "07/03/2026"},
        {"0", 255, "3/7/26 14:05:09"}, {"1", 255, "07/03/26 14:05:09"},
        {"2", 1, "07/03/26"}, // year first uses the day-first forms
    };
    // Only iDate changes between cases. The time stays 24-hour (14:05) even under the US settings,
    // whose long form gives 2:05:09 PM.
    for (const Case &c : cases) {
        LocaleInfo info = us();
        info.iDate = QLatin1String(c.order);
        SetLocaleInfoForTest(&info);
        QString text;
        FormatShortDateTime(c.selector, kMarch7, text);
        EXPECT_EQ(text, QLatin1String(c.expected)) << c.order << " / " << int(c.selector);
    }
}

TEST(LocaleDate, LongDatePatternConversion)
{
    struct Case {
        const char *picture;
        const char *pattern;
    };
    // The # flag drops the leading zero, so d becomes %#d but dd becomes %d. A literal percent
    // sign must come out doubled, or the formatter would read it as the start of a conversion.
    const Case cases[] = {
        {"dddd, MMMM d, yyyy", "%A, %B %#d, %Y"},
        {"d/M/yy", "%#d/%#m/%y"},
        {"ddd dd MMM y", "%a %d %b %#y"},
        {"d 'de' MMMM 'de' yyyy", "%#d de %B de %Y"}, // quoted text stays literal
        {"yyyy'%'MM", "%Y%%%m"},
    };
    for (const Case &c : cases) {
        LocaleInfo info = us();
        info.sLongDate = QLatin1String(c.picture);
        SetLocaleInfoForTest(&info);
        QString pattern;
        GetLongDatePattern(pattern);
        EXPECT_EQ(pattern, QLatin1String(c.pattern)) << c.picture;
    }
}

TEST(LocaleDate, LongDateTimeIn12And24HourLocales)
{
    LocaleInfo info = us();
    SetLocaleInfoForTest(&info);
    QString text;
    FormatLongDateTime(kMarch7, text, true, true);
    EXPECT_EQ(text, QStringLiteral(" at Saturday, March 7, 2026 2:05:09 PM"));
    // Half past midnight must read 12:30 AM, not 0:30.
    FormatLongDateTime(QDateTime(QDate(2026, 3, 7), QTime(0, 30)), text, false, false);
    EXPECT_EQ(text, QStringLiteral("Saturday, March 7, 2026 12:30 AM"));

    info = uk();
    SetLocaleInfoForTest(&info);
    FormatLongDateTime(kMarch7, text, false, false);
    EXPECT_EQ(text, QStringLiteral("07 March 2026 14:05"));
    FormatLongDateTime(kMarch7, text, true, true);
    EXPECT_EQ(text, QStringLiteral(" at 07 March 2026 14:05:09"));
}

TEST(LocaleDate, FormatterConversions)
{
    LocaleInfo info = us();
    SetLocaleInfoForTest(&info);
    const QDateTime t(QDate(2026, 1, 4), QTime(9, 3, 7));
    EXPECT_EQ(FormatDateTime(t, QStringLiteral("%Y%m%d_%H%M%S")), QStringLiteral("20260104_090307"));
    EXPECT_EQ(FormatDateTime(t, QStringLiteral("%#H:%#M %#I%p %j %#j %a %b %y %%")), QStringLiteral("9:3 9AM 004 4 Sun Jan 26 %"));
    // 4 January 2026 is the year's first Sunday: weekday 0, and already week 01 when weeks start
    // on Sunday, but still week 00 when they start on Monday the 5th.
    EXPECT_EQ(FormatDateTime(t, QStringLiteral("%w %U %W")), QStringLiteral("0 01 00"));
}

TEST(LocaleDate, NowUsesTheClock)
{
    LocaleInfo info = uk();
    SetLocaleInfoForTest(&info);
    // The clock is pinned before FormatNow reads it; the result matches selector 255 in day-first
    // order, seconds included.
    zen::Clock::setFixed(kMarch7);
    QString text;
    FormatNow(text);
    EXPECT_EQ(text, QStringLiteral("07/03/26 14:05:09"));
}
