/*
 * Turns what a user typed for a value into the raw form to be stored, or into a refusal with its
 * message. ConvertEntry chooses the path from the argument and display types: text first, then
 * weights, then scaled numbers through ParseNumber and ConvertValueToRaw, and last times, dates
 * and hexadecimal codes. Numbers are worked out in 64 bits and checked against their storage width
 * before they are returned, so one that is too large is refused instead of wrapping. No state is
 * kept between calls.
 */
#include "console/KValueEntry.h"

#include "datadict/KMib.h"

#include <QByteArray>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace KValueEntry {

namespace {

// Far outside every storage width: what a number too large to hold becomes,
// so that the width check refuses it instead of a cast overflowing.
constexpr qint64 kTooLarge = qint64(1) << 40;

qint64 truncated(double x)
{
    // NaN and both infinities leave here, so even minus infinity gives the positive marker. The
    // tests must precede the cast below, since converting a double that the integer type cannot
    // hold is undefined in C++.
    if (!std::isfinite(x) || x >= double(kTooLarge))
        return kTooLarge;
    if (x <= -double(kTooLarge))
        return -kTooLarge;
    return qint64(x); // toward zero
}

// Adds one half, then truncates toward zero.
qint64 plusHalf(double x)
{
    return truncated(x + 0.5);
}

// Away from zero at halves.
qint64 rounded(double x)
{
    // An entry scaled to -2.5 becomes -3 here, where plusHalf would give -2.
    return truncated(x < 0 ? x - 0.5 : x + 0.5);
}

bool isSignedArgType(const QString &argType)
{
    // NUMERIC_7D counts as signed because ConvertValueToRaw negates it: an entry of 12 becomes
    // -12, which the unsigned limits would refuse.
    return argType.startsWith(QLatin1String("SNUMERIC")) || argType.startsWith(QLatin1String("S_1DECPT")) ||
           argType.startsWith(QLatin1String("S_2DECPT")) || argType == QLatin1String("NUMERIC_7D");
}

Result refused(const QString &text, int error = Result::Box)
{
    Result r;
    r.error = error;
    r.message = text;
    return r;
}

// The display types whose texts the user may not make longer than this.
int displayTextLimit(const QString &dispType)
{
    if (dispType == QLatin1String("ULABEL"))
        return 8;
    if (dispType == QLatin1String("ULABEL12"))
        return 12;
    if (dispType == QLatin1String("UPHONE_NUM"))
        return 30;
    return 0;
}

Result outOfRange()
{
    return refused(QStringLiteral("Value out of range."));
}

// Compares the full 64-bit value before anything is narrowed. With the default limits a negative
// number is refused as well as one above 65535.
Result one16(qint64 value, qint64 low = 0, qint64 high = 0xFFFF)
{
    if (value < low || value > high)
        return outOfRange();
    Result r;
    r.raw.kind = KindOne16;
    r.raw.value = value;
    return r;
}

// The weight display types: the controller counts 20 lb or 10 kg units.
bool isPounds(const QString &d)
{
    return d == QLatin1String("NCVXW_LBS") || d == QLatin1String("CNSMPTN_LBS") ||
           d == QLatin1String("CNSMPTN_LBS_RATE");
}

bool isKilograms(const QString &d)
{
    return d == QLatin1String("NCVXW_KG") || d == QLatin1String("CNSMPTN_KG") || d == QLatin1String("CNSMPTN_KG_RATE");
}

Result dateEntry(const QString &entry, bool dayFirst)
{
    // "%d%c%d%c%d": a number takes every digit, so each separator is one
    // character that is not a digit.
    static const QRegularExpression form(
        QStringLiteral("^\\s*([+-]?\\d{1,9})([^\\d])\\s*([+-]?\\d{1,9})([^\\d])\\s*([+-]?\\d{1,9})\\s*$"));
    const QRegularExpressionMatch m = form.match(entry);
    if (!m.hasMatch())
        return refused(dayFirst ? QStringLiteral("Entry must be in the format dd/mm/yyyy")
                                : QStringLiteral("Entry must be in the format mm/dd/yyyy"));
    // The pattern allows at most nine digits per number, so toInt cannot overflow. dateToDayNumber
    // takes the month first: a day-first 31/12/2024 is swapped to 12 and 31 before the call, which
    // also decides whether the date exists.
    int first = m.captured(1).toInt(), second = m.captured(3).toInt();
    const int year = m.captured(5).toInt();
    if (dayFirst)
        std::swap(first, second);
    quint16 dayNumber = 0;
    if (!KMib::dateToDayNumber(first, second, year, dayNumber))
        return refused(QStringLiteral("%1 is invalid.").arg(entry));
    return one16(dayNumber);
}

} // namespace

bool ParseNumber(const QString &text, double &number)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 64)
        return false;
    // Letters other than e are refused before the conversion, so "inf" and "nan" fail while 1e3
    // reads as 1000. Commas fail too, which is why ConvertEntry removes them from weights first.
    // The test against 128 is needed because isDigit also accepts the digits of other scripts.
    for (const QChar c : t) {
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-') &&
            c != QLatin1Char('+') && c != QLatin1Char('e') && c != QLatin1Char('E'))
            return false;
    }
    bool ok = false;
    const double value = t.toLatin1().toDouble(&ok); // always the C locale
    if (!ok || !std::isfinite(value))
        return false;
    number = value;
    return true;
}

// The array must have room for count numbers. A failure can leave the earlier fields already
// written, so its contents count only after true.
bool ParseFields(const QString &text, int count, quint32 *fields)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        const QString p = parts[i].trimmed();
        // Nine digits make at most 999999999, which fits 32 bits, so toUInt below cannot overflow.
        if (p.isEmpty() || p.size() > 9)
            return false;
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        fields[i] = p.toUInt();
    }
    return true;
}

// Scales a number by its argument type and leaves most width checks to the caller: 7 as 4DECPT
// gives 70000, which ConvertEntry then refuses. A type without a case here ends in the default
// Raw, which ConvertEntry takes as a sign to try its other formats.
Raw ConvertValueToRaw(double x, const QString &a)
{
    Raw r;
    r.kind = KindOne16;
    switch (a.isEmpty() ? 0 : int(a[0].unicode())) {
    case '1':
        if (a.startsWith(QLatin1String("1DECPT"))) {
            // The exact name has its own factor within the shared prefix: 100 gives about 264.2
            // tenths, stored as 264.
            r.value = a == QLatin1String("1DECPT_7A") ? plusHalf(x * 10 * 0.2642007926023778) : plusHalf(x * 10);
            return r;
        }
        break;
    case '2':
        if (a.startsWith(QLatin1String("2DECPT"))) {
            // The added half also absorbs binary rounding: 0.29 times 100 comes out just under 29
            // and would be cut to 28 without it.
            r.value = plusHalf(x * 100);
            return r;
        }
        break;
    case '3':
        if (a.startsWith(QLatin1String("3DECPT"))) {
            r.value = plusHalf(x * 1000);
            return r;
        }
        break;
    case '4':
        if (a.startsWith(QLatin1String("4DECPT"))) {
            r.value = plusHalf(x * 10000);
            return r;
        }
        break;
    case 'N':
        // Both exact names must be tested before the NUMERIC prefix further down, which would
        // match them too. This one drops the fraction, so 12.7 becomes -12.
        if (a == QLatin1String("NUMERIC_7D")) {
            r.value = truncated(-x);
            return r;
        }
        if (a == QLatin1String("NUMERIC_7B")) {
            // Thousands in the second code; a number the two halves cannot
            // hold is marked out of range instead of wrapping.
            r.kind = KindTwo16;
            if (x < 0 || x >= 65536000.0) {
                r.value = 0;
                r.second = kTooLarge;
                return r;
            }
            // 1234567 is split into 567 for the first code and 1234 for the second. The limit
            // above keeps the second part at 65535 or less.
            const qint64 n = truncated(x);
            r.value = n % 1000;
            r.second = n / 1000;
            return r;
        }
        if (a.startsWith(QLatin1String("NUMERIC"))) {
            r.value = plusHalf(x);
            return r;
        }
        break;
    case 'S':
        if (a.startsWith(QLatin1String("SNUMERIC"))) {
            r.value = rounded(x);
            return r;
        }
        if (a.startsWith(QLatin1String("S_1DECPT"))) {
            // Halves go away from zero on both sides: 1.25 becomes 13 and -1.25 becomes -13.
            r.value = rounded(x * 10);
            return r;
        }
        if (a.startsWith(QLatin1String("S_2DECPT"))) {
            r.value = rounded(x * 100);
            return r;
        }
        break;
    case 'U':
        if (a.startsWith(QLatin1String("ULONG"))) {
            r.kind = KindOne32;
            if (a == QLatin1String("ULONG2DECPT"))
                r.value = plusHalf(x * 100);
            else if (a == QLatin1String("ULONG3DECPT"))
                r.value = plusHalf(x * 1000);
            else
                r.value = plusHalf(x);
            return r;
        }
        break;
    default:
        break;
    }
    return Raw();
}

int LongestText(const EntryType &type)
{
    // Zero means no limit from that source, so the smaller one applies only when both exist:
    // ULABEL with a maxText of 12 gives 8.
    const int shown = displayTextLimit(type.dispType);
    if (shown > 0 && type.maxText > 0)
        return std::min(shown, type.maxText);
    return shown > 0 ? shown : type.maxText;
}

bool InRange(qint64 raw, int scale, int offset)
{
    // The low 16 bits are read as signed only when the offset is negative. A raw -5 is 0xFFFB:
    // with offset -10 it reads as -5 and lies 5 above the bottom, but with offset 0 it reads as
    // 65531. The accepted span runs from offset to offset plus scale, both ends included.
    const quint16 low = quint16(quint64(raw) & 0xFFFF);
    const qint64 v = offset < 0 ? qint64(qint16(low)) : qint64(low);
    const qint64 d = v - offset;
    return d >= 0 && d <= scale;
}

Result ConvertEntry(const QString &entry, const EntryType &type)
{
    const QString &a = type.argType;
    const QString &d = type.dispType;
    // Text is handled before the test for an empty entry, so an empty string is a valid text while
    // other types report Empty.
    if (a == QLatin1String("STRING")) {
        if (const int limit = displayTextLimit(d); limit > 0 && entry.size() > limit)
            return refused(d == QLatin1String("UPHONE_NUM")
                               ? QStringLiteral("Callout numbers must be %1 or fewer characters in length").arg(limit)
                               : QStringLiteral("Labels must be %1 or fewer characters in length").arg(limit),
                           Result::SessionError);
        // Any other text the code's field cannot hold.
        if (type.maxText > 0 && entry.size() > type.maxText)
            return outOfRange();
        Result r;
        r.raw.kind = KindText;
        r.text = entry;
        return r;
    }
    if (entry.isEmpty())
        return refused(QString(), Result::Empty);

    // The display type decides here, ahead of the argument type, so weights never reach the
    // scaling by argument type below.
    if (isPounds(d) || isKilograms(d)) {
        QString digits = entry;
        digits.remove(QLatin1Char(','));
        double x = 0;
        if (!ParseNumber(digits, x))
            return outOfRange();
        const float f = float(x);
        if (isPounds(d)) {
            // Rounds to the nearest unit of 20: "1,250" becomes 1250, then 1260 / 20 = 63.
            const qint64 p = plusHalf(f);
            return one16((p + 10) / 20);
        }
        // Adding 5 before the division by ten rounds to the nearest unit: 1256 gives 126.1, cut to
        // 126.
        return one16(truncated((double(f) + 5) * 0.1));
    }

    double x = 0;
    const bool isNumber = ParseNumber(entry, x);
    const Raw converted = isNumber ? ConvertValueToRaw(x, a) : Raw();
    if (converted.kind != KindNone) {
        Result r;
        r.raw = converted;
        switch (converted.kind) {
        case KindOne16: {
            // Either the argument type or the entry type's own flag can make the value signed.
            // This is the one branch that sets rangeCheck; 32-bit, split, weight and time results
            // leave it at its default.
            const bool signedRaw = isSignedArgType(a) || type.signedRaw;
            const qint64 low = signedRaw ? -32768 : 0, high = signedRaw ? 32767 : 0xFFFF;
            if (converted.value < low || converted.value > high)
                return outOfRange();
            r.rangeCheck = true;
            return r;
        }
        case KindTwo16:
            if (converted.second < 0 || converted.second > 0xFFFF)
                return outOfRange();
            return r;
        default: // KindOne32
            if (converted.value < 0 || converted.value > qint64(0xFFFFFFFFu))
                return outOfRange();
            return r;
        }
    }
    // A number type whose entry holds no number.
    if (!isNumber && ConvertValueToRaw(0, a).kind != KindNone)
        return outOfRange();

    quint32 f[3] = {0, 0, 0};
    if (a == QLatin1String("DAYHOUR")) {
        if (!ParseFields(entry, 2, f))
            return refused(QStringLiteral("Entry must be in the format dd:hh"));
        // The field is widened before the multiplication, since nine digits times 24 can exceed 32
        // bits. An entry of 2:5 gives 53.
        return one16(qint64(f[0]) * 24 + f[1]);
    }
    if (a == QLatin1String("HARDCODED") && d == QLatin1String("UBCD3")) {
        QString t = entry.trimmed();
        if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            t = t.mid(2);
        bool ok = t.size() <= 8 && !t.isEmpty();
        // The test against 128 comes first because isxdigit is undefined for values outside
        // unsigned char. Digits are read as hexadecimal with or without the prefix, so 12 gives
        // 18.
        for (const QChar c : t)
            ok = ok && c.unicode() < 128 && std::isxdigit(c.unicode());
        const qint64 v = ok ? qint64(t.toUInt(&ok, 16)) : 0;
        if (!ok || v > 0xFFFF)
            return outOfRange();
        Result r;
        r.raw.kind = KindHex;
        r.raw.value = v;
        return r;
    }
    if (a == QLatin1String("HOURS")) {
        if (!isNumber)
            return outOfRange();
        return one16(plusHalf(x));
    }
    if (a == QLatin1String("HOURMIN")) {
        if (!ParseFields(entry, 2, f))
            return refused(QStringLiteral("Entry must be in the format hh:mm"));
        // Seconds must fit 16 bits, so 18 is the last hour that can. The rest is left to one16:
        // 18:12 gives 65520 and passes, 18:13 gives 65580 and is refused.
        if (f[0] > 18)
            return outOfRange();
        return one16((qint64(f[0]) * 60 + f[1]) * 60);
    }
    if (a == QLatin1String("HOURMINSEC")) {
        if (!ParseFields(entry, 3, f))
            return refused(QStringLiteral("Entry must be in the format hh:mm:ss"));
        if (f[0] > 18)
            return outOfRange();
        return one16(qint64(f[0]) * 3600 + qint64(f[1]) * 60 + f[2]);
    }
    if (a == QLatin1String("MINS_IN_SECS")) {
        if (!isNumber)
            return outOfRange();
        qint64 v = plusHalf(x);
        // These two display types take minutes and store seconds. Rounding comes first, so 1.5
        // becomes 2 and then 120. The largest entry that fits is 1092, stored as 65520.
        if (d == QLatin1String("MINS_IN_SECS_VXDW") || d == QLatin1String("MINS_IN_SECS_NMVXL"))
            v = v >= kTooLarge / 60 || v <= -kTooLarge / 60 ? kTooLarge : v * 60;
        return one16(v);
    }
    if (a == QLatin1String("TIME")) {
        if (!ParseFields(entry, 2, f))
            return refused(QStringLiteral("Entry must be in the format 00:00"));
        return one16(qint64(f[0]) * 60 + f[1]);
    }
    if (a == QLatin1String("UDATE"))
        return dateEntry(entry, false);
    if (a == QLatin1String("UEURO_DATE"))
        return dateEntry(entry, true);
    // Reached when no branch knows the argument type. The separate error kind lets the caller tell
    // this from a bad entry.
    return refused(QStringLiteral("KRT::value_in: Cannot find argtype %1").arg(a), Result::UnknownArgType);
}

} // namespace KValueEntry
