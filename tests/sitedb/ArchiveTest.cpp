/*
 * Pins the byte layout that ArchiveWriter produces and ArchiveReader accepts. The round-trip tests
 * write values, compare data() with expected bytes spelled in hex, then read the same bytes back
 * in the same order. Order matters because plain values carry no type marker in the stream. Each
 * test starts with fresh objects, since object tags depend on what the same writer or reader has
 * already handled. Damaged or unacceptable input must surface as ArchiveError.
 */
#include "platform/archive/Archive.h"

#include <gtest/gtest.h>

using zen::ArchiveError;
using zen::ArchiveReader;
using zen::ArchiveWriter;

namespace {

QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so a typo here shortens the expected bytes
    // instead of raising an error.
    return QByteArray::fromHex(text);
}

} // namespace

TEST(Archive, NumbersAreLittleEndian)
{
    ArchiveWriter w;
    w.writeI32(-2);
    w.writeU16(0x1234);
    w.writeU8(0xAB);
    w.writeI16(-1);
    // The fields are packed without padding: 4 + 2 + 1 + 2 = 9 bytes.
    EXPECT_EQ(w.data(), hex("feffffff"
                            "3412"
                            "ab"
                            "ffff"));
    ArchiveReader r(w.data());
    EXPECT_EQ(r.readI32(), -2);
    EXPECT_EQ(r.readU16(), 0x1234);
    EXPECT_EQ(r.readU8(), 0xAB);
    EXPECT_EQ(r.readI16(), -1);
    EXPECT_TRUE(r.atEnd());
}

TEST(Archive, TextLengthFormsEscalate)
{
    struct Case {
        int length;
        QByteArray prefix;
    };
    // Lengths sit on both sides of each switch: one byte up to 254, then ff plus 16 bits, then ff
    // ffff plus 32 bits. 0xFFFE already needs the longest form, because ff feff is the
    // wide-character mark. 70000 is 0x11170, stored as 70 11 01 00.
    const Case cases[] = {
        {0, hex("00")},
        {254, hex("fe")},
        {255, hex("ffff00")},
        {0xFFFD, hex("fffdff")},
        {0xFFFE, hex("ffffff"
                     "feff0000")},
        {70000, hex("ffffff"
                    "70110100")},
    };
    for (const Case &c : cases) {
        ArchiveWriter w;
        const QString text(c.length, QLatin1Char('x'));
        w.writeString(text);
        EXPECT_EQ(w.data().left(c.prefix.size()), c.prefix) << c.length;
        // The exact total shows that one byte per character follows the prefix, with no
        // terminator.
        EXPECT_EQ(w.data().size(), c.prefix.size() + c.length);
        ArchiveReader r(w.data());
        EXPECT_EQ(r.readString(), text);
        EXPECT_TRUE(r.atEnd());
    }
}

TEST(Archive, TextsAreWindows1252)
{
    ArchiveWriter w;
    w.writeString(QStringLiteral("\u20AC 5 \u00B0F \u4E00"));
    // Euro sign 0x80, degree 0xB0, a character outside the code page becomes '?'.
    EXPECT_EQ(w.data(), hex("08"
                            "80203520b046203f"));
    ArchiveReader r(w.data());
    EXPECT_EQ(r.readString(), QStringLiteral("\u20AC 5 \u00B0F ?"));
}

TEST(Archive, WideTextsAreRead)
{
    // The wide-character mark, then the length in UTF-16 units.
    ArchiveReader r(hex("fffeff"
                        "02"
                        "41002003"));
    EXPECT_EQ(r.readString(), QStringLiteral("A\u0320"));
}

TEST(Archive, DateTimesAreOleDates)
{
    ArchiveWriter w;
    w.writeDateTime(zen::OleDateTime::fromDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0))));
    EXPECT_EQ(w.data(), hex("00000000"
                            "00000000c0d5e140"));
    // The whole part counts days from 1899-12-30 and the fraction is time of day added by
    // magnitude. Six o'clock on the day before is therefore -1 day and 0.25, giving -1.25, not
    // -0.75.
    const zen::OleDateTime noon = zen::OleDateTime::fromDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_DOUBLE_EQ(noon.value, -1.25);
    EXPECT_EQ(noon.toDateTime(), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_EQ(zen::OleDateTime::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(14, 30))).toDateTime(),
              QDateTime(QDate(2026, 3, 5), QTime(14, 30)));
    // A Valid status is not enough: a day count beyond any representable date must still give an
    // invalid QDateTime.
    zen::OleDateTime bad{zen::OleDateTime::Valid, 1e300};
    EXPECT_FALSE(bad.toDateTime().isValid());
    // The status wins over the value, as 36526.0 alone would mean 2000-01-01. The outer
    // parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_FALSE((zen::OleDateTime{zen::OleDateTime::Null, 36526.0}).toDateTime().isValid());
}

TEST(Archive, RectanglesAreFourNumbers)
{
    ArchiveWriter w;
    w.writeRect({1, 2, 300, -4});
    EXPECT_EQ(w.data(), hex("01000000"
                            "02000000"
                            "2c010000"
                            "fcffffff"));
    ArchiveReader r(w.data());
    EXPECT_EQ(r.readRect(), (zen::ArchiveRect{1, 2, 300, -4}));
}

TEST(Archive, ObjectTagsShareOneIndexCounter)
{
    // A root and two sites: root class 1, root 2, site class 3, site 4; the
    // second site is introduced by 0x8003.
    ArchiveWriter w;
    w.writeObjectTag(QStringLiteral("KSysRootModel"));
    w.writeObjectTag(QStringLiteral("KSysSiteModel"));
    w.writeObjectTag(QStringLiteral("KSysSiteModel"));
    // A new class is ffff, schema 1, a 16-bit name length (0d00 is 13) and the raw name. A
    // repeated class is only its index with the high bit set.
    EXPECT_EQ(w.data(), hex("ffff0100"
                            "0d00") +
                            "KSysRootModel" +
                            hex("ffff0100"
                                "0d00") +
                            "KSysSiteModel" + hex("0380"));
    ArchiveReader r(w.data());
    r.readObjectTag(QStringLiteral("KSysRootModel"));
    r.readObjectTag(QStringLiteral("KSysSiteModel"));
    r.readObjectTag(QStringLiteral("KSysSiteModel"));
    EXPECT_TRUE(r.atEnd());
}

TEST(Archive, DamagedDataEndsInAnError)
{
    ArchiveWriter good;
    good.writeObjectTag(QStringLiteral("KSysGroupModel"));
    good.writeI32(7);
    good.writeString(QStringLiteral("Pool"));
    good.writeDateTime({});
    const QByteArray bytes = good.data();
    // Every cut of a valid record fails cleanly.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        ArchiveReader r(bytes.left(cut));
        EXPECT_THROW(
            {
                r.readObjectTag(QStringLiteral("KSysGroupModel"));
                r.readI32();
                r.readString();
                r.readDateTime();
            },
            ArchiveError)
            << cut;
    }

    struct Case {
        const char *name;
        QByteArray data;
    };
    // Every entry is read by a fresh reader expecting KSysGroupModel. Index 5 in 0x8005 thus
    // refers to a class that was never introduced.
    const Case tags[] = {
        {"another class", hex("ffff0100"
                              "0d00") +
                              "KSysSiteModel"},
        {"schema 2", hex("ffff0200"
                         "0e00") +
                         "KSysGroupModel"},
        {"class name past the end", hex("ffff0100"
                                        "ff7f") +
                                        "KSys"},
        {"unknown class index", hex("0580")},
        {"null object", hex("0000")},
        {"back reference", hex("0100")},
        {"big tag", hex("ff7f00000080")},
    };
    for (const Case &c : tags) {
        ArchiveReader r(c.data);
        EXPECT_THROW(r.readObjectTag(QStringLiteral("KSysGroupModel")), ArchiveError) << c.name;
    }
    // Huge lengths are refused before anything is allocated.
    for (const QByteArray &text : {hex("ffffffffffffff7f41"), hex("fffeffffffffffffff"), hex("fffefffffeff")}) {
        ArchiveReader r(text);
        // Two of these inputs begin with the wide-character mark, so both narrow and wide texts
        // are covered.
        EXPECT_THROW(r.readString(), ArchiveError);
    }
}
