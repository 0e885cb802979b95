/*
 * Holds the parsing, checking and formatting behind the value entry dialogs, with no widgets
 * involved. The check functions return the message to show, and an empty text means accepted.
 * Parsers report failure by false or by a reserved number, which differs between functions.
 */
#include "shell/valueentry/ValueEntryRules.h"

#include "common/LocaleDate.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <arpa/inet.h>

namespace zen::valueentry {

bool ParseIntField(const QString &text, int &value)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    // Refuses an empty field and a sign without digits.
    if (i == t.size())
        return false;
    qint64 v = 0;
    for (; i < t.size(); ++i) {
        const QChar ch = t[i];
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
        v = v * 10 + (ch.unicode() - '0');
        // Stops long inputs before the 64-bit sum can overflow. One above INT_MAX is let through
        // because "-2147483648" is built up as a positive number first; without the minus it fails
        // the final range check.
        if (v > qint64(INT_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value = int(v);
    return true;
}

QString IntegerFieldMessage()
{
    return QStringLiteral("Please enter an integer.");
}

QString IntegerRangeMessage(qint64 low, qint64 high)
{
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

// The whole text is replaced, so anything after the leading tab is not shown.
QString TabTextForDisplay(const QString &text)
{
    if (text.startsWith(QLatin1Char('\t')))
        return QStringLiteral("\\t");
    return text;
}

QString TabTextFromEntry(const QString &entry)
{
    if (entry.startsWith(QLatin1String("\\t")))
        return QStringLiteral("\t");
    return entry;
}

QString NegativeTimeMessage()
{
    return QStringLiteral("Hours, minutes and seconds cannot be negative.");
}

// The limits themselves are accepted: 64800 seconds, 5999 minutes and 10080 minutes. Only the
// totals count, so 0 hours and 90 minutes passes. Seconds are ignored except in
// TimeHoursMinutesSeconds.
QString CheckTimeEntry(int mode, qint64 hours, qint64 minutes, qint64 seconds)
{
    if (hours < 0 || minutes < 0 || (mode == TimeHoursMinutesSeconds && seconds < 0))
        return NegativeTimeMessage();
    if (mode == TimeHoursMinutesSeconds && seconds + minutes * 60 + hours * 3600 > 64800)
        return QStringLiteral("Limit time to 18 hours.");
    if (mode == TimeHoursMinutes && minutes + hours * 60 > 5999)
        return QStringLiteral("Limit time to 99 hours and 59 minutes.");
    if (mode == TimeHoursMinutesWeek && minutes + hours * 60 > 10080)
        return QStringLiteral("Limit time to 168 hours.");
    return {};
}

const QString &AuthCodeAlphabet()
{
    static const QString alphabet = QStringLiteral("123456789ABCDEFGHIJKLMNPQRSTUVWXYZ");
    return alphabet;
}

// With 34 characters the limit is 4294967278, so the top 18 words are redrawn. The alphabet size
// must not be a power of two: the limit would then wrap to 0 and the loop would never end.
QString GenerateAuthCode(const std::function<quint32()> &randomWord)
{
    const QString &alphabet = AuthCodeAlphabet();
    const auto size = quint32(alphabet.size());
    // Words at or above the last whole multiple of the alphabet size are drawn
    // again, so that every character is equally likely.
    const quint32 limit = quint32((quint64(1) << 32) / size * size);
    QString code;
    while (code.size() < kAuthCodeLength) {
        const quint32 word = randomWord ? randomWord() : QRandomGenerator::system()->generate();
        if (word >= limit)
            continue;
        code += alphabet[qsizetype(word % size)];
    }
    return code;
}

bool IsAuthCode(const QString &text)
{
    if (text.size() != kAuthCodeLength)
        return false;
    for (QChar ch : text)
        if (!AuthCodeAlphabet().contains(ch))
            return false;
    return true;
}

// The first failing check decides the message: "123" fails on the prefix, "0000x" on the digits
// and "0000123" on the length.
QString CheckSiteIdEntry(const QString &text)
{
    if (text.size() < 4 || text.left(4) != QLatin1String("0000"))
        return QStringLiteral("Invalid Site ID (1st 4 digits must be '0')");
    for (qsizetype i = 4; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return QStringLiteral("Invalid Site ID (digits only)");
    if (text.size() != 12)
        return QStringLiteral("Invalid Site ID (must be 12 digits)");
    return {};
}

// Type in the top byte, part in the next, number in the low 16 bits: 5, 2 and 1234 give
// 0x050204D2. Higher bits of the number are cut off, which kMaxSerializedNumber stays well below.
quint32 ComposeSerialNumber(quint8 typeNumber, quint8 partIndex, quint32 number)
{
    return quint32(typeNumber) << 24 | quint32(partIndex) << 16 | (number & 0xFFFFu);
}

// The first field ends up in the top byte: 192, 168, 1, 10 gives 0xC0A8010A. Failure is 0 here but
// kNoIpAddress in IpAddressFromText(), so callers must test for the right one.
quint32 IpAddressFromFields(const QStringList &fields)
{
    if (fields.size() != 4)
        return 0;
    quint32 address = 0;
    for (const QString &field : fields) {
        bool ok = false;
        const uint v = field.toUInt(&ok);
        if (!ok || v > 255)
            return 0;
        address = address << 8 | v;
    }
    return address;
}

QString IpAddressText(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

quint32 IpAddressFromText(const QString &text)
{
    in_addr a{};
    // inet_pton() wants all four parts, so "10.1" is refused. It stores network byte order, hence
    // the ntohl() below.
    if (inet_pton(AF_INET, text.trimmed().toLatin1().constData(), &a) != 1)
        return kNoIpAddress;
    return ntohl(a.s_addr);
}

QString AmPmTimeText(int minutes)
{
    // Wraps as setPickerMinutes() does, so the text matches what the picker shows: 1290 becomes
    // 21:30 and 1440 becomes midnight. The date is only a carrier, as the format prints the time
    // alone.
    const int m = (minutes % 1440 + 1440) % 1440;
    const QDateTime at(QDate(2000, 1, 1), QTime(m / 60, m % 60));
    return FormatDateTime(at, QStringLiteral("%I:%M %p"));
}

} // namespace zen::valueentry
