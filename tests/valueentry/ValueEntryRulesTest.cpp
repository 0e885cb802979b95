// The checks and conversions behind the value entry dialogs.

#include "shell/valueentry/ValueEntryRules.h"
#include "common/LocaleDate.h"
#include "datadict/KSystemTypes.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace zen::valueentry;

// A leading tab is shown as the two characters \t and whatever follows it is dropped. Reading an
// entry turns a leading \t back into one real tab, again dropping the rest, so "\tail" is shown
// unchanged but is read as a tab. An entry that already starts with a real tab is kept whole, and
// a tab further in is plain text both ways.
TEST(ValueEntryRules, TabRule)
{
    struct Case {
        QString in;
        QString shown;
        QString entered; // what the entry `in` reads as
    };
    const Case cases[] = {
        {QStringLiteral("\t"), QStringLiteral("\\t"), QStringLiteral("\t")},
        {QStringLiteral("\tand more"), QStringLiteral("\\t"), QStringLiteral("\tand more")},
        {QStringLiteral("\\t"), QStringLiteral("\\t"), QStringLiteral("\t")},
        {QStringLiteral("\\tail"), QStringLiteral("\\tail"), QStringLiteral("\t")},
        {QStringLiteral(";"), QStringLiteral(";"), QStringLiteral(";")},
        {QStringLiteral("a\tb"), QStringLiteral("a\tb"), QStringLiteral("a\tb")},
        {QStringLiteral("\\"), QStringLiteral("\\"), QStringLiteral("\\")},
        {QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TabTextForDisplay(c.in), c.shown) << c.in.toStdString();
        EXPECT_EQ(TabTextFromEntry(c.in), c.entered) << c.in.toStdString();
    }
}

// The fields are added up before the limit is applied, so a single field may run past 59: 17:59:60
// is 64800 seconds, exactly 18 hours, and passes. An empty refusal means the entry is accepted.
TEST(ValueEntryRules, TimeLimitsPerMode)
{
    const QString hm99 = QStringLiteral("Limit time to 99 hours and 59 minutes.");
    const QString h18 = QStringLiteral("Limit time to 18 hours.");
    const QString h168 = QStringLiteral("Limit time to 168 hours.");
    const QString negative = NegativeTimeMessage();
    struct Case {
        int mode;
        qint64 h, m, s;
        QString refusal;
    };
    // Rows sit on both sides of each limit: 99:59 is 5999 minutes and passes, 0:6000 is 100 hours
    // and does not. The row 101:-61 also adds up to 5999, so only a sign check on each field can
    // refuse it.
    const Case cases[] = {
        {TimeHoursMinutes, 99, 59, 0, {}},
        {TimeHoursMinutes, 100, 0, 0, hm99},
        {TimeHoursMinutes, 0, 6000, 0, hm99},
        {TimeHoursMinutes, 0, 0, 999999, {}}, // seconds are not part of this mode
        {TimeHoursMinutesWeek, 168, 0, 0, {}},
        {TimeHoursMinutesWeek, 168, 1, 0, h168},
        {TimeHoursMinutesSeconds, 18, 0, 0, {}},
        {TimeHoursMinutesSeconds, 18, 0, 1, h18},
        {TimeHoursMinutesSeconds, 17, 59, 60, {}},
        {TimeHoursMinutesSeconds, 0, 0, 64801, h18},
        // A negative field must not pass by lowering the total.
        {TimeHoursMinutes, 101, -61, 0, negative},
        {TimeHoursMinutes, -1, 0, 0, negative},
        {TimeHoursMinutesWeek, 0, -5, 0, negative},
        {TimeHoursMinutesSeconds, 1, 0, -1, negative},
        {TimeHoursMinutes, 1, 0, -1, {}}, // the unused seconds field does not count
        // Totals of large entries do not wrap around.
        {TimeHoursMinutesSeconds, INT_MAX, 0, 0, h18},
        {TimeHoursMinutes, 0, INT_MAX, 0, hm99},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckTimeEntry(c.mode, c.h, c.m, c.s), c.refusal)
            << "mode " << c.mode << ' ' << c.h << ':' << c.m << ':' << c.s;
}

// Blanks around the number are accepted but blanks inside it are not, and the range is that of
// int: 2147483647 passes and one more is refused instead of wrapping.
TEST(ValueEntryRules, IntegerFields)
{
    struct Case {
        QString text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {QStringLiteral("12"), true, 12},
        {QStringLiteral("  7 "), true, 7},
        {QStringLiteral("-3"), true, -3},
        {QStringLiteral("+4"), true, 4},
        {QStringLiteral(""), false, 0},
        {QStringLiteral("-"), false, 0},
        {QStringLiteral("1a"), false, 0},
        {QStringLiteral("1 2"), false, 0},
        {QStringLiteral("2147483647"), true, INT_MAX},
        {QStringLiteral("2147483648"), false, 0},
        {QStringLiteral("-2147483648"), true, INT_MIN},
        {QStringLiteral("99999999999999999999"), false, 0},
    };
    for (const Case &c : cases) {
        int value = 0;
        EXPECT_EQ(ParseIntField(c.text, value), c.ok) << c.text.toStdString();
        // The value is compared for accepted texts only, so these cases do not fix what a refused
        // text leaves in the output.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text.toStdString();
        }
    }
}

// Passing in the word source makes the draw repeatable, so the mapping from words to characters
// can be checked exactly. The default source can only be checked for valid form and for differing
// results.
TEST(ValueEntryRules, AuthCodeAlphabetAndGeneration)
{
    const QString &alphabet = AuthCodeAlphabet();
    EXPECT_EQ(alphabet.size(), 34);
    EXPECT_FALSE(alphabet.contains(QLatin1Char('O')));
    EXPECT_FALSE(alphabet.contains(QLatin1Char('0')));
    EXPECT_EQ(QSet<QChar>(alphabet.begin(), alphabet.end()).size(), 34);

    // Every word below the last whole multiple of 34 picks word % 34; words
    // above it are drawn again instead of favouring the first characters.
    const quint32 limit = quint32((quint64(1) << 32) / 34 * 34);
    // 2^32 leaves 18 over when divided by 34, so limit is 4294967278. The first two words are at
    // or above it and are skipped; the other eight give indexes 0, 1, 33, 23, 33, 8, 9 and 10,
    // which spell 12ZPZ9AB.
    QList<quint32> words = {0xFFFFFFFFu, limit, 0, 1, 33, 34 + 23, limit - 1, 8, 9, 10};
    const QString code = GenerateAuthCode([&words] { return words.takeFirst(); });
    EXPECT_EQ(code, QStringLiteral("12ZP") + alphabet[int((limit - 1) % 34)] + QStringLiteral("9AB"));
    // An empty list shows that one word was drawn for each character plus one for each skipped
    // word, and no more.
    EXPECT_TRUE(words.isEmpty());

    // The real source: valid codes, and no two alike in a handful.
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString c = GenerateAuthCode();
        EXPECT_TRUE(IsAuthCode(c)) << c.toStdString();
        seen.insert(c);
    }
    // With 34^8 possible codes, a chance repeat among 20 is about one in ten thousand million, so
    // a failure here points at the source.
    EXPECT_EQ(seen.size(), 20);

    for (const QString &bad : {QStringLiteral("1234567"), QStringLiteral("123456789"), QStringLiteral("ABCDEFGO"),
                               QStringLiteral("ABCDEFG0"), QStringLiteral("abcdefgh")})
        EXPECT_FALSE(IsAuthCode(bad)) << bad.toStdString();
}

// An entry can break several rules, and the first one in the order zeros, digits, length gives the
// message. "0000123a" is both too short and not numeric and is refused for its digits; "000" is
// too short but already fails the zeros rule.
TEST(ValueEntryRules, SiteIdChecksInOrder)
{
    const QString zeros = QStringLiteral("Invalid Site ID (1st 4 digits must be '0')");
    const QString digits = QStringLiteral("Invalid Site ID (digits only)");
    const QString length = QStringLiteral("Invalid Site ID (must be 12 digits)");
    struct Case {
        QString text;
        QString refusal;
    };
    const Case cases[] = {
        {QStringLiteral("000012345678"), {}},
        {QStringLiteral("100012345678"), zeros},
        {QStringLiteral("0001"), zeros},
        {QStringLiteral("000"), zeros},
        {QString(), zeros},
        {QStringLiteral("0000ABCD5678"), digits},
        {QStringLiteral("0000 2345678"), digits},
        {QStringLiteral("0000123a"), digits},
        {QStringLiteral("00001234567"), length},
        {QStringLiteral("0000"), length},
        {QStringLiteral("0000123456789"), length},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckSiteIdEntry(c.text), c.refusal) << c.text.toStdString();
}

TEST(ValueEntryRules, SerialNumbersAndAddresses)
{
    // The first argument fills the top byte, the second the next, and the number the low 16 bits:
    // 5, 2 and 30000 (0x7530) give 0x05027530.
    EXPECT_EQ(ComposeSerialNumber(5, 2, 30000), 0x05027530u);
    EXPECT_EQ(ComposeSerialNumber(0xFF, 0xFF, 0x1FFFF), 0xFFFFFFFFu); // the number keeps to its 16 bits

    struct Fields {
        QStringList fields;
        quint32 address;
    };
    const Fields fields[] = {
        {{"192", "168", "0", "1"}, 0xC0A80001u},     {{"10", "", "0", "1"}, 0u},   {{"10", "0", "0"}, 0u},
        {{"255", "255", "255", "255"}, 0xFFFFFFFFu}, {{"256", "0", "0", "1"}, 0u},
    };
    for (const Fields &f : fields)
        EXPECT_EQ(IpAddressFromFields(f.fields), f.address) << f.fields.join('.').toStdString();

    EXPECT_EQ(IpAddressText(0xC0A80001u), QStringLiteral("192.168.0.1"));
    EXPECT_EQ(IpAddressFromText(QStringLiteral("10.20.30.40")), 0x0A141E28u);
    EXPECT_EQ(IpAddressFromText(QStringLiteral("10.20.30")), kNoIpAddress);
    EXPECT_EQ(IpAddressFromText(QStringLiteral("host.example")), kNoIpAddress);
    EXPECT_EQ(IpAddressFromText(QString()), kNoIpAddress);
}

// The argument is minutes since midnight. Hour 0 and hour 12 are both written as 12, and
// single-digit hours get a leading zero.
TEST(ValueEntryRules, AmPmTimeTexts)
{
    LocaleInfo english{QStringLiteral("0"), QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("0"),
                       QLocale(QLocale::English, QLocale::UnitedStates)};
    // The override points at a local object, so it has to be taken back before the test returns.
    // The EXPECT checks in between do not leave the function when they fail, so the reset is still
    // reached.
    SetLocaleInfoForTest(&english);
    EXPECT_EQ(AmPmTimeText(0), QStringLiteral("12:00 AM"));
    EXPECT_EQ(AmPmTimeText(7 * 60 + 5), QStringLiteral("07:05 AM"));
    EXPECT_EQ(AmPmTimeText(12 * 60 + 34), QStringLiteral("12:34 PM"));
    EXPECT_EQ(AmPmTimeText(1439), QStringLiteral("11:59 PM"));
    EXPECT_EQ(AmPmTimeText(1440 + 60), QStringLiteral("01:00 AM")); // a stored value past midnight wraps
    SetLocaleInfoForTest(nullptr);
}
