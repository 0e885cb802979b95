#include "platform/text/Cp1252.h"

#include <gtest/gtest.h>

using namespace zen;

TEST(Cp1252, EveryByteRoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromCp1252(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toCp1252(text), all);
}

TEST(Cp1252, MapsTheHighRangeAndReplacesWhatItCannotHold)
{
    EXPECT_EQ(fromCp1252(QByteArray("\x80\x93\xe9\x9f", 4)), QString::fromUtf8("€“éŸ"));
    EXPECT_EQ(toCp1252(QString::fromUtf8("pH 7.2 – 7.8 µS/cm €")), QByteArray("pH 7.2 \x96 7.8 \xb5S/cm \x80"));
    // Outside the code page: CJK, a Greek capital, and a character beyond 16 bits.
    EXPECT_EQ(toCp1252(QString::fromUtf8("a水Ωb😀c")), QByteArray("a??b?c"));
}

TEST(Cp1252, NamesEachCharacterItCannotHoldOnce)
{
    const struct {
        const char *text;
        QStringList outside;
    } cases[] = {
        {"North\"Pools\" Zürich ? – € Œ", {}},
        {"écho 池 ✓ 池", {QStringLiteral("池"), QStringLiteral("✓")}},
        {"a😀b😀", {QString::fromUtf8("😀")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outsideCp1252(QString::fromUtf8(c.text)), c.outside) << c.text;
    // A lone half of a pair is not a character of the code page either.
    EXPECT_EQ(outsideCp1252(QString(QChar(0xD800))), QStringList{QString(QChar(0xD800))});
}
