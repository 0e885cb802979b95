/*
 * Converts between Windows-1252 bytes and UTF-16 text. Outside 0x80..0x9F a byte and its code unit
 * are equal; inside, kHigh decodes and a hash built from it encodes, so the two directions cannot
 * drift apart. Encoding a string and listing its unencodable characters both rest on the
 * single-character toCp1252, but handle surrogate pairs themselves.
 */
#include "platform/text/Cp1252.h"

#include <QHash>

namespace zen {
namespace {

// 0x80..0x9F; the five unassigned bytes keep the C1 control of their value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t toUnicode(unsigned char b)
{
    return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
}

// Built on the first call, then shared. It holds only the bytes 0x80..0x9F, so a caller handles
// the other values first.
const QHash<char16_t, char> &reverseTable()
{
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> t;
        for (int b = 0x80; b < 0xA0; ++b)
            t.insert(kHigh[b - 0x80], char(b));
        return t;
    }();
    return table;
}

} // namespace

QString fromCp1252(const char *data, qsizetype size)
{
    QString out(size, Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < size; ++i)
        dst[i] = QChar(toUnicode(static_cast<unsigned char>(data[i])));
    return out;
}

QString fromCp1252(const QByteArray &bytes)
{
    return fromCp1252(bytes.constData(), bytes.size());
}

char toCp1252(QChar c)
{
    const char16_t u = c.unicode();
    // U+20AC fails this test and the table gives 0x80; U+0080 fails it too, is not in the table
    // and becomes '?'.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return char(u);
    auto it = reverseTable().constFind(u);
    return it != reverseTable().constEnd() ? it.value() : '?';
}

// A '?' from toCp1252 means failure unless the character is itself '?'. An unpaired surrogate is
// listed alone.
QStringList outsideCp1252(const QString &text)
{
    QStringList out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        QString one(c);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            one += text.at(++i);
        else if (!c.isSurrogate() && (toCp1252(c) != '?' || c == QLatin1Char('?')))
            continue;
        if (!out.contains(one))
            out << one;
    }
    return out;
}

QByteArray toCp1252(const QString &text)
{
    QByteArray out;
    // An upper bound: a code unit yields at most one byte, a surrogate pair one for two.
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i; // one character outside the code page, one '?'
            out.append('?');
            continue;
        }
        out.append(toCp1252(c));
    }
    return out;
}

} // namespace zen
