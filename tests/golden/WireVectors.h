/*
 * Turns lines of the form id|kind|key=value tokens|hex bytes into a list of vectors in file order.
 * The text is split up once, while reading; a test then asks a vector for its fields by key, and
 * number and hex convert only at that moment. A line without exactly four parts ends the reading,
 * so a caller should look at the error text as well as the list. The error text is written only on
 * failure and never cleared, so it should be empty beforehand.
 */
#pragma once
// Reader of wire_vectors.txt (format at the top of that file). Header-only and
// codec-free, so any codec's tests can use it.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace zen::golden {

struct WireVector {
    QString id;
    QString kind;
    std::vector<std::pair<QString, QString>> fields; // in file order; keys may repeat
    QByteArray bytes;
    // Counted from 1 with blank and comment lines included, so it matches what an editor shows.
    int line = 0;

    // The first match wins when a key repeats; all returns every one. The fallback stands only for
    // an absent key: a key given without a value returns an empty string.
    QString field(const QString &key, const QString &fallback = {}) const
    {
        for (const auto &f : fields)
            if (f.first == key)
                return f.second;
        return fallback;
    }
    QStringList all(const QString &key) const
    {
        QStringList out;
        for (const auto &f : fields)
            if (f.first == key)
                out << f.second;
        return out;
    }
    // An absent key or a text that is no number gives 0, which cannot be told from a written 0.
    int number(const QString &key) const { return field(key).toInt(nullptr, 10); }
    unsigned hex(const QString &key) const { return field(key).toUInt(nullptr, 16); }
};

// "0D00" -> bytes; "" -> empty.
inline QByteArray hexBytes(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1());
}

// Reads every vector; on a malformed line sets *error and returns what was read so far.
inline std::vector<WireVector> readWireVectors(const QString &path, QString *error = nullptr)
{
    std::vector<WireVector> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot open %1").arg(path);
        return out;
    }
    int lineNo = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Empty parts are kept and counted, so "a|b||" has four: a vector without fields or bytes
        // still needs its three bars.
        const QStringList parts = line.split(u'|');
        if (parts.size() != 4) {
            if (error)
                *error = QStringLiteral("line %1: expected 4 fields").arg(lineNo);
            return out;
        }
        WireVector v;
        v.line = lineNo;
        v.id = parts[0].trimmed();
        v.kind = parts[1].trimmed();
        for (const QString &token : parts[2].split(u' ', Qt::SkipEmptyParts)) {
            // Only the first equals sign divides: "a=b=c" is key "a" with value "b=c". Tokens end
            // at a space, so a value cannot contain one.
            const qsizetype eq = token.indexOf(u'=');
            if (eq < 0)
                v.fields.emplace_back(token, QString());
            else
                v.fields.emplace_back(token.left(eq), token.mid(eq + 1));
        }
        bool ok = true;
        for (const QString &byte : parts[3].split(u' ', Qt::SkipEmptyParts)) {
            const uint b = byte.toUInt(&ok, 16);
            if (!ok || byte.size() != 2)
                break;
            v.bytes.append(char(b));
        }
        if (!ok) {
            if (error)
                *error = QStringLiteral("line %1: bad byte list").arg(lineNo);
            return out;
        }
        out.push_back(std::move(v));
    }
    return out;
}

} // namespace zen::golden
