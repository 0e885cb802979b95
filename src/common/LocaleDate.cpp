/*
 * Formats dates and times from strftime-like % codes, with names, date order and clock taken from
 * the system locale or a test override. The short and long formatters choose a pattern from those
 * settings and FormatDateTime expands it; GetLongDatePattern first translates the locale's picture
 * letters into % codes. The settings are read again on each call, so a changed override takes
 * effect at once.
 */
#include "common/LocaleDate.h"

#include "platform/Clock.h"

#include <optional>

namespace {

std::optional<LocaleInfo> g_testLocale;

// The date order of a Qt short date format: "0" M/D/Y, "1" D/M/Y, "2" Y/M/D.
QString dateOrderOf(const QString &format)
{
    const qsizetype d = format.indexOf(QLatin1Char('d'));
    const qsizetype m = format.indexOf(QLatin1Char('M'));
    const qsizetype y = format.indexOf(QLatin1Char('y'));
    // Only the first place of each letter matters: "yyyy-MM-dd" gives "2", "M/d/yy" gives "0" and
    // "dd.MM.yy" gives "1", which is also the result when the day or month letter is missing and
    // the year does not lead.
    if (y >= 0 && (m < 0 || y < m) && (d < 0 || y < d))
        return QStringLiteral("2");
    if (m >= 0 && d >= 0 && m < d)
        return QStringLiteral("0");
    return QStringLiteral("1");
}

LocaleInfo current()
{
    return g_testLocale ? *g_testLocale : SystemLocaleInfo();
}

QString twoDigits(int value, bool dropZero)
{
    return dropZero ? QString::number(value) : QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Week of the year with weeks starting on `firstDay` (0 Sunday, 1 Monday), as strftime's %U / %W.
int weekOfYear(const QDate &date, int firstDay)
{
    const int yday = date.dayOfYear() - 1;
    const int wday = date.dayOfWeek() % 7; // 0 = Sunday
    // Days before the first firstDay of the year fall in week 0. If 1 January is a Wednesday and
    // weeks start on Sunday, that day gives (0 + 7 - 3) / 7 = 0 and Sunday the 5th gives (4 + 7 -
    // 0) / 7 = 1. The inner + 7 keeps the remainder from going negative for a Sunday when weeks
    // start on Monday.
    return (yday + 7 - ((wday - firstDay + 7) % 7)) / 7;
}

} // namespace

LocaleInfo SystemLocaleInfo()
{
    const QLocale locale = QLocale::system();
    LocaleInfo info;
    info.locale = locale;
    info.iDate = dateOrderOf(locale.dateFormat(QLocale::ShortFormat));
    // Qt's long date letters are the same picture letters the formatter converts.
    info.sLongDate = locale.dateFormat(QLocale::LongFormat);
    const QString time = locale.timeFormat(QLocale::ShortFormat);
    // "0" stands for the 12-hour clock and "1" for the 24-hour one. Case is ignored because Qt
    // writes the marker as AP or ap.
    info.iTime = time.contains(QLatin1String("AP"), Qt::CaseInsensitive) ? QStringLiteral("0") : QStringLiteral("1");
    return info;
}

void SetLocaleInfoForTest(const LocaleInfo *info)
{
    // The settings are copied, so the caller's object may go away afterwards; null returns to the
    // system locale.
    if (info)
        g_testLocale = *info;
    else
        g_testLocale.reset();
}

bool GetLocaleString(LCTYPE type, QString &text)
{
    const LocaleInfo info = current();
    QString value;
    switch (type) {
    case LOCALE_IDATE: value = info.iDate; break;
    case LOCALE_SLONGDATE: value = info.sLongDate; break;
    case LOCALE_ITIME: value = info.iTime; break;
    }
    // An unknown type or an empty setting returns false and leaves the caller's text as it was.
    if (value.isEmpty())
        return false;
    text = value;
    return true;
}

void FormatShortDateTime(unsigned char selector, const QDateTime &dateTime, QString &text)
{
    GetLocaleString(LOCALE_IDATE, text);
    // Only "0" puts the month first; a year-first locale uses the day-first patterns too. For 5
    // March 2024 at 09:07, selector 0 gives "3/5/24 09:07" or "05/03/24 09:07".
    const bool monthFirst = text.startsWith(QLatin1Char('0'));
    const char *pattern = nullptr;
    switch (selector) {
    case 0: pattern = monthFirst ? "%#m/%#d/%y %H:%M" : "%d/%m/%y %H:%M"; break;
    case 1: pattern = monthFirst ? "%#m/%#d/%y" : "%d/%m/%y"; break;
    case 3: pattern = monthFirst ? "%#m/%#d/%Y %H:%M" : "%d/%m/%Y %H:%M"; break;
    case 4: pattern = monthFirst ? "%#m/%#d/%Y" : "%d/%m/%Y"; break;
    case 255: pattern = monthFirst ? "%#m/%#d/%y %H:%M:%S" : "%d/%m/%y %H:%M:%S"; break;
    default: pattern = monthFirst ? "%#m/%#d" : "%d/%m"; break;
    }
    text = FormatDateTime(dateTime, QLatin1String(pattern));
}

void GetLongDatePattern(QString &pattern)
{
    QString picture;
    if (!GetLocaleString(LOCALE_SLONGDATE, picture))
        return;
    struct Rule {
        QLatin1String picture;
        QLatin1String format;
    };
    // Longest run first; a converted run is never looked at again.
    static const Rule rules[] = {
        {QLatin1String("dddd"), QLatin1String("%A")}, {QLatin1String("ddd"), QLatin1String("%a")},
        {QLatin1String("dd"), QLatin1String("%d")},   {QLatin1String("d"), QLatin1String("%#d")},
        {QLatin1String("MMMM"), QLatin1String("%B")}, {QLatin1String("MMM"), QLatin1String("%b")},
        {QLatin1String("MM"), QLatin1String("%m")},   {QLatin1String("M"), QLatin1String("%#m")},
        {QLatin1String("yyyy"), QLatin1String("%Y")}, {QLatin1String("yy"), QLatin1String("%y")},
        {QLatin1String("y"), QLatin1String("%#y")},
    };
    QString out;
    qsizetype i = 0;
    // Walks the picture once, taking a quoted stretch, a run of letters or a single character at a
    // time. "dddd, d MMMM yyyy" becomes "%A, %#d %B %Y", and "d 'de' MMMM" becomes "%#d de %B"
    // because quoted letters are not converted.
    while (i < picture.size()) {
        const QChar c = picture.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted literal text; '' inside stands for one apostrophe.
            ++i;
            while (i < picture.size()) {
                if (picture.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < picture.size() && picture.at(i + 1) == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // A literal percent sign is doubled so that FormatDateTime prints it instead of
                // reading a code.
                out += picture.at(i) == QLatin1Char('%') ? QStringLiteral("%%") : QString(picture.at(i));
                ++i;
            }
            continue;
        }
        bool matched = false;
        for (const Rule &rule : rules) {
            if (QStringView(picture).mid(i).startsWith(rule.picture)) {
                out += rule.format;
                i += rule.picture.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += c == QLatin1Char('%') ? QStringLiteral("%%") : QString(c);
            ++i;
        }
    }
    pattern = out;
}

void FormatLongDateTime(const QDateTime &dateTime, QString &text, bool withSeconds, bool withPrefix)
{
    QString pattern;
    GetLongDatePattern(pattern);
    QString timeFormat;
    GetLocaleString(LOCALE_ITIME, timeFormat);
    // Any value but "0", a missing one included, gives the 24-hour clock.
    if (timeFormat == QLatin1String("0"))
        pattern += withSeconds ? QLatin1String(" %#I:%M:%S %p") : QLatin1String(" %#I:%M %p");
    else
        pattern += withSeconds ? QLatin1String(" %H:%M:%S") : QLatin1String(" %H:%M");
    text = FormatDateTime(dateTime, pattern);
    if (withPrefix)
        text.prepend(QLatin1String(" at "));
}

void FormatNow(QString &text)
{
    // Selector 255 is the short form with seconds.
    FormatShortDateTime(255, zen::Clock::now(), text);
}

QString FormatDateTime(const QDateTime &dateTime, const QString &pattern)
{
    const LocaleInfo info = current();
    const QLocale &locale = info.locale;
    // Date and time are read as dateTime holds them, without conversion to another time zone.
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A percent sign at the very end has no code after it and is copied as it is.
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        ++i;
        bool drop = false;
        // The # flag drops leading zeros, and for c and x it selects the long form. A # that ends
        // the pattern is not taken as a flag and comes out unchanged through the default case.
        if (pattern.at(i) == QLatin1Char('#') && i + 1 < pattern.size()) {
            drop = true;
            ++i;
        }
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
        switch (pattern.at(i).unicode()) {
        case 'a': out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat); break;
        case 'A': out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat); break;
        case 'b': out += locale.monthName(date.month(), QLocale::ShortFormat); break;
        case 'B': out += locale.monthName(date.month(), QLocale::LongFormat); break;
        case 'c':
            if (drop) {
                QString longDate;
                // The nested call comes to an end because the long pattern is built from day,
                // month, year and time codes only, never from c or x.
                FormatLongDateTime(dateTime, longDate, true, false);
                out += longDate;
            } else {
                out += FormatDateTime(dateTime, QStringLiteral("%m/%d/%y %H:%M:%S"));
            }
            break;
        case 'd': out += twoDigits(date.day(), drop); break;
        case 'H': out += twoDigits(time.hour(), drop); break;
        case 'I': out += twoDigits(hour12, drop); break;
        case 'j':
            out += drop ? QString::number(date.dayOfYear())
                        : QStringLiteral("%1").arg(date.dayOfYear(), 3, 10, QLatin1Char('0'));
            break;
        case 'm': out += twoDigits(date.month(), drop); break;
        case 'M': out += twoDigits(time.minute(), drop); break;
        case 'p': out += time.hour() < 12 ? locale.amText() : locale.pmText(); break;
        case 'S': out += twoDigits(time.second(), drop); break;
        case 'U': out += twoDigits(weekOfYear(date, 0), drop); break;
        // Qt numbers Sunday 7; the remainder turns it into 0 and leaves Monday to Saturday as 1 to
        // 6.
        case 'w': out += QString::number(date.dayOfWeek() % 7); break;
        case 'W': out += twoDigits(weekOfYear(date, 1), drop); break;
        case 'x':
            if (drop) {
                QString longPattern;
                GetLongDatePattern(longPattern);
                out += FormatDateTime(dateTime, longPattern);
            } else {
                out += FormatDateTime(dateTime, QStringLiteral("%m/%d/%y"));
            }
            break;
        case 'X': out += FormatDateTime(dateTime, QStringLiteral("%H:%M:%S")); break;
        // The year 2005 gives "05", or "5" with the # flag.
        case 'y': out += twoDigits(date.year() % 100, drop); break;
        case 'Y': out += QString::number(date.year()); break;
        case 'z':
        case 'Z': out += dateTime.timeZoneAbbreviation(); break;
        case '%': out += QLatin1Char('%'); break;
        default:
            // Unknown conversions are kept as written.
            out += QLatin1Char('%');
            if (drop)
                out += QLatin1Char('#');
            out += pattern.at(i);
            break;
        }
    }
    return out;
}
