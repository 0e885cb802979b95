#pragma once
// Date-and-time values of the log tables: days since 30 December 1899 with
// the time of day as the fraction (the stored form of Date fields), carried
// in the program as zone-less wall-clock QDateTimes (UTC).

#include <QDateTime>

namespace zen::logdb {

double toOleDate(const QDateTime &dateTime);
// An invalid QDateTime for values outside the calendar.
QDateTime fromOleDate(double ole);
// Controller day number of a whole OLE day, through a controller time stamp
// (0 when the date lies outside the controller calendar).
quint16 controllerDayOfOleDay(double oleDay);

} // namespace zen::logdb
