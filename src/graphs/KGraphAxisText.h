#pragma once
// Texts and steps of the time axis, free of the plot so they can be checked
// alone: the automatic increment table, the interval menu, tick labels in the
// user's locale, the span text of the time zoom and the graph's title.

#include <QLocale>
#include <QString>
#include <QStringList>

namespace zen::graphs {

struct XIncrement {
    int labelKind = 2; // 0 hours and minutes, 1 hours, 2 dates
    double step = 1;   // days
    int minorTicks = 0;
};

// Menu texts of the interval commands 32784..32796, in order.
QStringList incrementMenuTexts();
// Mode 0 = automatic (from the span in days); 1..12 the fixed intervals.
XIncrement incrementFor(int mode, double spanDays);
// The locale writes the month before the day.
bool monthFirst(const QLocale &locale = QLocale());
// Label of a tick at OLE date-time x.
QString tickLabel(double x, int labelKind, bool yearDiffers, const QLocale &locale = QLocale());
// Label of the date row under the time labels: the date at midnight, else a blank.
QString dateRowLabel(double x, const QLocale &locale = QLocale());
// "1 day 2 hours 5 minutes " and its kin, for a span in days.
QString spanText(double spanDays);
// "<site>: <range>", the end shown as the last day of a whole-day range.
QString graphTitle(const QString &site, double xmin, double xmax, const QLocale &locale = QLocale());
// The range of graphTitle(), without the site.
QString graphRange(double xmin, double xmax, const QLocale &locale = QLocale());
// Date and time of an OLE day number with fraction.
QDateTime oleToDateTime(double x);

} // namespace zen::graphs
