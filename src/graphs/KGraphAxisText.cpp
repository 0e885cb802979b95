/*
 * Turns time-axis positions, given as day numbers with a fraction, into steps and texts.
 * incrementFor picks the tick step and label kind, and tickLabel and dateRowLabel write the labels
 * through oleToDateTime. graphRange and graphTitle describe the whole span with the same
 * conversion and the same month-or-day-first rule, so title and ticks agree.
 */
#include "graphs/KGraphAxisText.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>

namespace zen::graphs {

namespace {
// Steps are in days: a minute is 1/1440 and an hour 1/24.
constexpr double kMin = 1.0 / 1440.0;
constexpr double kHour = 1.0 / 24.0;
} // namespace

QStringList incrementMenuTexts()
{
    return {QStringLiteral("Auto"),      QStringLiteral("1 Day"),     QStringLiteral("2 Days"),
            QStringLiteral("4 Days"),    QStringLiteral("1 Hour"),    QStringLiteral("2 Hours"),
            QStringLiteral("4 Hours"),   QStringLiteral("6 Hours"),   QStringLiteral("1 Minute"),
            QStringLiteral("2 Minutes"), QStringLiteral("4 Minutes"), QStringLiteral("10 Minutes"),
            QStringLiteral("15 Minutes")};
}

// Modes 1 to 12 follow the order of incrementMenuTexts. Any other mode, 0 included, falls through
// to the automatic choice, the only one that uses the span s.
XIncrement incrementFor(int mode, double s)
{
    switch (mode) {
    case 1:
        return {2, 1, 0};
    case 2:
        return {2, 2, 0};
    case 3:
        return {2, 4, 0};
    case 4:
        return {1, kHour, 0};
    case 5:
        return {1, 2 * kHour, 0};
    case 6:
        return {1, 4 * kHour, 0};
    case 7:
        return {1, 6 * kHour, 0};
    case 8:
        return {0, kMin, 0};
    case 9:
        return {0, 2 * kMin, 0};
    case 10:
        return {0, 4 * kMin, 0};
    case 11:
        return {0, 10 * kMin, 0};
    case 12:
        return {0, 15 * kMin, 0};
    default:
        break;
    }
    // Compared in whole minutes so that exactly 4 hours takes the 4-hour row.
    const qint64 m = qint64(std::llround(s * 1440.0));
    // The rows are tried from the shortest span up. One day is 1440 minutes and gets hourly ticks;
    // exactly two days, 2880, just misses that row and gets 4-hour ticks with 3 minor ones.
    if (m <= 240)
        return {0, kMin, 0};
    if (m <= 480)
        return {1, kHour, 3};
    if (m < 2880)
        return {1, kHour, 0};
    if (m <= 4 * 1440)
        return {1, 4 * kHour, 3};
    if (m <= 7 * 1440)
        return {1, 6 * kHour, 5};
    if (m <= 14 * 1440)
        return {2, 1, 3};
    return {2, 1, 0};
}

// Compares the first M with the first d in the short date pattern: "M/d/yy" is month first,
// "dd/MM/yyyy" is not, and a year-first "yyyy-MM-dd" counts as month first.
bool monthFirst(const QLocale &locale)
{
    const QString f = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype m = f.indexOf(QLatin1Char('M'));
    const qsizetype d = f.indexOf(QLatin1Char('d'));
    return m >= 0 && (d < 0 || m < d);
}

QDateTime oleToDateTime(double x)
{
    // Rounded to the nearest minute, so a tick that arithmetic left just below midnight still
    // lands on it. 2.5 gives 3600 minutes, that is day 2 and 720 minutes: 1 January 1900, 12:00.
    const qint64 minutes = qint64(std::floor(x * 1440.0 + 0.5));
    // Division rounds towards zero, so negative values are shifted to round down: -1 minute gives
    // day -1 and rest 1439, 23:59 on 29 December 1899.
    const qint64 day = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
    const int rest = int(minutes - day * 1440);
    return QDateTime(QDate(1899, 12, 30).addDays(day), QTime(rest / 60, rest % 60), Qt::UTC);
}

// For 5 March 2024 with the year: "3/5/24" month first, "05/03/24" day first. Without the year
// neither form is padded: "3/5" or "5/3".
QString tickLabel(double x, int labelKind, bool yearDiffers, const QLocale &locale)
{
    const QDateTime dt = oleToDateTime(x);
    const QDate d = dt.date();
    const bool mf = monthFirst(locale);
    switch (labelKind) {
    case 0:
        return QStringLiteral("%1:%2").arg(dt.time().hour()).arg(dt.time().minute(), 2, 10, QLatin1Char('0'));
    case 1:
        return QString::number(dt.time().hour());
    default:
        if (yearDiffers)
            return mf ? QStringLiteral("%1/%2/%3")
                            .arg(d.month())
                            .arg(d.day())
                            .arg(d.year() % 100, 2, 10, QLatin1Char('0'))
                      : QStringLiteral("%1/%2/%3")
                            .arg(d.day(), 2, 10, QLatin1Char('0'))
                            .arg(d.month(), 2, 10, QLatin1Char('0'))
                            .arg(d.year() % 100, 2, 10, QLatin1Char('0'));
        return mf ? QStringLiteral("%1/%2").arg(d.month()).arg(d.day())
                  : QStringLiteral("%1/%2").arg(d.day()).arg(d.month());
    }
}

QString dateRowLabel(double x, const QLocale &locale)
{
    const QDateTime dt = oleToDateTime(x);
    if (dt.time() != QTime(0, 0))
        return QStringLiteral(" ");
    return tickLabel(x, 2, false, locale);
}

QString spanText(double spanDays)
{
    // The small addition keeps a span that arithmetic left a hair under 5 minutes from being cut
    // to 4. Negative spans count as 0.
    qint64 minutes = qint64(std::floor(spanDays * 1440.0 + 1e-6));
    if (minutes < 0)
        minutes = 0;
    // 1565 minutes split into 1 day, 2 hours and 5 minutes.
    const qint64 days = minutes / 1440, hours = (minutes % 1440) / 60, mins = minutes % 60;
    QString t;
    if (days == 1)
        t += QStringLiteral("1 day ");
    else if (days > 1)
        t += QStringLiteral("%1 days ").arg(days);
    if (hours == 1)
        t += QStringLiteral("1 hour ");
    else if (hours > 1)
        t += QStringLiteral("%1 hours ").arg(hours);
    if (mins == 1)
        t += QStringLiteral("1 minute");
    else if (mins > 1)
        t += QStringLiteral("%1 minutes ").arg(mins);
    if (t.isEmpty())
        t = QStringLiteral("0 minutes");
    return t;
}

QString graphRange(double xmin, double xmax, const QLocale &locale)
{
    const QDateTime a = oleToDateTime(xmin), b = oleToDateTime(xmax);
    const bool mf = monthFirst(locale);
    // The short date forms of the graphs: two-digit year, four-digit year, four-digit year with the time.
    auto shortDate = [&](const QDate &d) { return d.toString(mf ? u"M/d/yy" : u"dd/MM/yy"); };
    auto longDate = [&](const QDate &d) { return d.toString(mf ? u"M/d/yyyy" : u"dd/MM/yyyy"); };
    auto time = [](const QTime &t) { return t.toString(u"HH:mm"); };
    auto dateTime = [&](const QDateTime &t) { return longDate(t.date()) + QLatin1Char(' ') + time(t.time()); };
    const bool wholeDays = a.time() == QTime(0, 0) && b.time() == QTime(0, 0);
    // A range from midnight to midnight ends before its last instant's day: 1 March 0:00 to 4
    // March 0:00 reads "3/1/24 to 3/3/2024". A single day shows one date only.
    if (wholeDays) {
        const QDate last = b.date().addDays(-1);
        if (last <= a.date())
            return longDate(a.date());
        return QStringLiteral("%1 to %2").arg(shortDate(a.date()), longDate(last));
    }
    // Within one day the date is written once: "3/1/2024 08:00 to 12:30".
    if (a.date() == b.date())
        return QStringLiteral("%1 to %2").arg(dateTime(a), time(b.time()));
    return QStringLiteral("%1 to %2").arg(dateTime(a), dateTime(b));
}

QString graphTitle(const QString &site, double xmin, double xmax, const QLocale &locale)
{
    // Both texts are filled in by one call, so a "%2" inside the site name is not taken for a
    // placeholder.
    return QStringLiteral("%1: %2").arg(site, graphRange(xmin, xmax, locale));
}

} // namespace zen::graphs
