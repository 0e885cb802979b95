/*
 * Converts controller codes and their table values to the text of a configuration file and back,
 * and tests whether a path belongs to a given folder. Both directions choose the form of a value
 * by the data type the tables give for its code: text, 32-bit number or smaller number. Parse
 * collects codes, value bytes and display texts in one Loaded, whose three lists grow together and
 * are emptied together when a line is refused. A caller has to look at the error text before it
 * uses the lists.
 */
#include "console/KCfgFile.h"

#include "console/KSetService.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "platform/text/Cp1252.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

namespace KCfgFile {

namespace {

bool isText(int dataType)
{
    return dataType == KSysTabledb::DT_CHAR;
}

bool is32(int dataType)
{
    return dataType == KSysTabledb::DT_UINT32 || dataType == KSysTabledb::DT_LDVAR;
}

// A decimal number of at most ten digits, the whole field.
bool readDecimal(const QByteArray &field, quint64 &value)
{
    // Ten digits are enough for 4294967295, and even 9999999999 fits a quint64, so the sum cannot
    // overflow and the caller can compare the true number with its own limit.
    if (field.isEmpty() || field.size() > 10)
        return false;
    value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + quint64(c - '0');
    }
    return true;
}

// Takes hex digits of either case, without a "0x" prefix. Eight digits are the most a quint32 can
// hold, so the range check after the loop sees the true number: "0000201a" gives 0x201A, "12010"
// is refused. `code` changes only on success.
bool readHexCode(const QByteArray &field, quint16 &code)
{
    if (field.isEmpty() || field.size() > 8)
        return false;
    quint32 v = 0;
    for (const char c : field) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return false;
        v = v * 16 + quint32(d);
    }
    if (v > 0xFFFF)
        return false;
    code = quint16(v);
    return true;
}

} // namespace

QByteArray Write(const std::vector<quint16> &codes, const KSystemTbl &values,
                 const std::function<QString(quint16)> &labelOf, std::vector<quint16> *changedTexts)
{
    QByteArray out = QByteArray::number(qulonglong(codes.size())) + "\r\n";
    for (const quint16 code : codes) {
        const int dataType = values.getDataType(code);
        QString value;
        if (isText(dataType)) {
            value = values.getString(code);
            const QString before = value;
            value.replace(QLatin1Char('\t'), QLatin1Char(' '));
            value.replace(QLatin1Char('\r'), QLatin1Char(' '));
            value.replace(QLatin1Char('\n'), QLatin1Char(' '));
            // Only a changed value reports its code; a label that gets blanks does not.
            if (value != before && changedTexts)
                changedTexts->push_back(code);
            // Parse turns this "!" back into an empty text.
            if (value.isEmpty())
                value = QStringLiteral("!");
        } else if (is32(dataType)) {
            value = QString::number(values.getValue32(code));
        } else {
            value = QString::number(values.getValue(code));
        }
        QString label = labelOf ? labelOf(code) : QString();
        label.replace(QLatin1Char('\t'), QLatin1Char(' '));
        label.replace(QLatin1Char('\r'), QLatin1Char(' '));
        label.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Codes are padded to four hex digits, so 0x1A is written as "001a".
        out += QByteArray::number(code, 16).rightJustified(4, '0') + '\t' + zen::toCp1252(value) + '\t' +
               zen::toCp1252(label) + "\r\n";
    }
    return out;
}

Loaded Parse(const QByteArray &content, KSystemTbl &values, const std::function<int(quint16)> &longestText)
{
    Loaded result;
    QList<QByteArray> lines = content.split('\n');
    // The text after the last line end is a line only when it holds something.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    auto fail = [&result](int line, const QString &why) {
        result.codes.clear();
        result.values.clear();
        result.shown.clear();
        result.error = QStringLiteral("Line %1: %2").arg(line).arg(why);
        return result;
    };
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (lines.isEmpty())
        return fail(1, QStringLiteral("the file is empty."));
    quint64 count = 0;
    if (!readDecimal(lines[0].trimmed(), count))
        return fail(1, QStringLiteral("the number of code lines is not readable."));
    count %= 65536;
    // Ends at the count or at the last line, whichever comes first; lines beyond the count are not
    // looked at.
    for (quint64 i = 0; i < count && qsizetype(i) + 1 < lines.size(); ++i) {
        const int lineNo = int(i) + 2;
        const QByteArray &line = lines[qsizetype(i) + 1];
        const qsizetype tab = line.indexOf('\t');
        quint16 code = 0;
        if (tab < 0 || !readHexCode(line.left(tab), code))
            return fail(lineNo, QStringLiteral("the code is not readable."));
        if (!values.isValidCode(code, false))
            return fail(
                lineNo,
                QStringLiteral("code %1 is not a value of this controller.").arg(code, 4, 16, QLatin1Char('0')));
        const qsizetype end = line.indexOf('\t', tab + 1);
        // In "2010<TAB>7<TAB>Name" `tab` is 4 and `end` is 6, so one character from position 5 is
        // taken. Without a second TAB the rest of the line is the value.
        const QByteArray field = line.mid(tab + 1, end < 0 ? -1 : end - tab - 1);
        const int dataType = values.getDataType(code);
        if (isText(dataType)) {
            // Up to the TAB: a text with blanks is kept whole.
            const QString text = field == "!" ? QString() : zen::fromCp1252(field);
            // The controller takes no more than the value entry lets through.
            if (const int longest = longestText ? longestText(code) : 0; longest > 0 && text.size() > longest)
                return fail(lineNo, QStringLiteral("the text of code %1 is longer than %2 characters.")
                                        .arg(code, 4, 16, QLatin1Char('0'))
                                        .arg(longest));
            result.codes.push_back(code);
            result.values.push_back(SetBytesText(text));
            result.shown.push_back(text);
            continue;
        }
        quint64 number = 0;
        if (!readDecimal(field, number))
            return fail(lineNo,
                        QStringLiteral("the value of code %1 is not a number.").arg(code, 4, 16, QLatin1Char('0')));
        // The limit is 255 for DT_UINT8 and 65535 for the other small types. It has to be tested
        // before the narrowing casts below, which would turn 65537 into 1.
        const quint64 limit = is32(dataType) ? 0xFFFFFFFFull : dataType == KSysTabledb::DT_UINT8 ? 0xFF : 0xFFFF;
        if (number > limit)
            return fail(lineNo,
                        QStringLiteral("the value of code %1 is out of range.").arg(code, 4, 16, QLatin1Char('0')));
        result.codes.push_back(code);
        result.values.push_back(is32(dataType) ? SetBytes32(quint32(number)) : SetBytes16(quint16(number)));
        // Made from the number, not the field, so "007" is shown as "7".
        result.shown.push_back(QString::number(number));
    }
    return result;
}

bool IsInsideFolder(const QString &path, const QString &folder)
{
    const QFileInfo file(path);
    QString dir = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist; without this test two missing
    // folders would compare equal.
    if (dir.isEmpty() || root.isEmpty())
        return false;
    // A link named like a cfg file could point elsewhere.
    if (file.isSymLink())
        return false;
    // The folders have to be the same, so a file in a subfolder gives false.
    return dir == root;
}

} // namespace KCfgFile
