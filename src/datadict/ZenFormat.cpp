/*
 * Expands printf-style format strings against a typed argument list, so that a conversion and its
 * argument can never disagree. One left-to-right walk takes each conversion apart, rebuilds it in
 * a small spec of its own and passes only that spec to snprintf; texts are cut and padded with Qt
 * instead. The result is gathered aside and handed out only when the whole format has been
 * accepted.
 */
#include "datadict/ZenFormat.h"

#include <cstdio>

namespace zen::dd {

namespace {

// Wider fields than this are not a display format but a mistake.
constexpr int kMaxWidth = 64;

// Reads decimal digits from position i and leaves i behind them. False means either no digit at
// all, with value 0, or a number above kMaxWidth, with value above 64, so a caller can tell the
// two apart by the value.
bool readNumber(const QString &f, qsizetype &i, int &value)
{
    value = 0;
    bool any = false;
    while (i < f.size() && f[i].isDigit() && f[i].unicode() < 128) {
        value = value * 10 + (f[i].unicode() - '0');
        // Checked after each digit, which also keeps the sum from overflowing: value is at most 64
        // before the next step, so it never passes 649.
        if (value > kMaxWidth)
            return false;
        any = true;
        ++i;
    }
    return any;
}

} // namespace

bool formatChecked(const QString &format, std::initializer_list<FmtArg> args, QString &out)
{
    // Cleared before anything can fail, so each early return leaves out empty.
    out.clear();
    auto arg = args.begin();
    QString result;
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n) {
        const QChar ch = format[i];
        if (ch != QLatin1Char('%')) {
            result += ch;
            ++i;
            continue;
        }
        ++i;
        if (i < n && format[i] == QLatin1Char('%')) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        // Flags, width, precision, length, conversion.
        QByteArray spec("%");
        // A leading zero is taken here as a flag, so "%05d" becomes flag 0 and width 5.
        while (i < n && QStringLiteral("-+ 0#").contains(format[i]))
            spec += char(format[i++].unicode());
        int width = 0;
        if (i < n && format[i].isDigit()) {
            if (!readNumber(format, i, width))
                return false;
            spec += QByteArray::number(width);
        }
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            int precision = 0;
            // The return value is left aside on purpose: a point without digits means precision 0,
            // as in printf. A number that is too large still shows in the value and is refused
            // next.
            readNumber(format, i, precision);
            if (precision > kMaxWidth)
                return false;
            spec += '.' + QByteArray::number(precision);
        }
        int length = 0; // -2 hh, -1 h, 0 int, 1 l, 2 ll
        if (i + 1 < n && format[i] == QLatin1Char('h') && format[i + 1] == QLatin1Char('h')) {
            length = -2;
            i += 2;
        } else if (i < n && format[i] == QLatin1Char('h')) {
            length = -1;
            ++i;
        } else if (i + 1 < n && format[i] == QLatin1Char('l') && format[i + 1] == QLatin1Char('l')) {
            length = 2;
            i += 2;
        } else if (i < n && format[i] == QLatin1Char('l')) {
            length = 1;
            ++i;
        }
        // The format ended inside a conversion, as in "%5".
        if (i >= n)
            return false;
        const char conv = char(format[i++].unicode());
        // Too few arguments refuse the format; surplus ones are ignored.
        if (arg == args.end())
            return false;
        const FmtArg &a = *arg++;
        // Width and precision are at most 64 each, so a number with its sign or prefix fits.
        char buffer[160];
        if (conv == 's') {
            const QString *text = std::get_if<QString>(&a);
            if (!text || length != 0)
                return false;
            // Width and precision count characters; apply them here.
            QString s = *text;
            int w = width;
            const QByteArray sp = spec;
            const qsizetype dot = sp.indexOf('.');
            if (dot >= 0)
                s.truncate(sp.mid(dot + 1).toInt());
            // The cut comes before the padding: "%-5.2s" with "abc" gives "ab" and three blanks.
            const bool left = sp.contains('-');
            if (s.size() < w)
                s = left ? s.leftJustified(w, QLatin1Char(' ')) : s.rightJustified(w, QLatin1Char(' '));
            result += s;
            continue;
        }
        const qint64 *number = std::get_if<qint64>(&a);
        if (!number)
            return false;
        const qint64 v = *number;
        switch (conv) {
        case 'd':
        case 'i': {
            // The value is first narrowed to the size the format names, then widened again so that
            // one "lld" serves all sizes. "%hhd" with 255 therefore prints -1. Length 1 takes the
            // int branch, like length 0.
            long long x = length == -2 ? (signed char)v : length == -1 ? (short)v : length == 2 ? (long long)v : (int)v;
            spec += "lld";
            std::snprintf(buffer, sizeof buffer, spec.constData(), x);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // The same narrowing without sign: -1 prints as FFFF with "%hX" and as FFFFFFFF with
            // "%X".
            unsigned long long x = length == -2   ? (unsigned char)v
                                   : length == -1 ? (unsigned short)v
                                   : length == 2  ? (unsigned long long)v
                                                  : (unsigned int)v;
            spec += "ll";
            spec += conv;
            std::snprintf(buffer, sizeof buffer, spec.constData(), x);
            break;
        }
        case 'c':
            if (length != 0)
                return false;
            spec += 'c';
            std::snprintf(buffer, sizeof buffer, spec.constData(), int((unsigned char)v));
            break;
        default:
            return false;
        }
        result += QString::fromLatin1(buffer);
    }
    out = result;
    return true;
}

} // namespace zen::dd

namespace zen::dd {
QString formatRefusedText(const QString &format)
{
    return QStringLiteral("ERROR: Format (%1) invalid!").arg(format);
}
} // namespace zen::dd
