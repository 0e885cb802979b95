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
