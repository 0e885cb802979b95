/*
 * Converts between QDateTime and day numbers whose fraction is the time of day;
 * controllerDayOfOleDay goes through fromOleDate and a KTimeT. An invalid date-time becomes 0, the
 * same number as midnight on the epoch itself.
 */
#include "logdb/OleDate.h"

#include "datadict/KTimeT.h"

#include <cmath>

namespace zen::logdb {

namespace {
const QDate kOleEpoch(1899, 12, 30);
}

double toOleDate(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    const qint64 days = kOleEpoch.daysTo(dateTime.date());
    const double fraction = dateTime.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction counts away from zero, as OLE dates do.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QDateTime fromOleDate(double ole)
{
    if (!std::isfinite(ole) || std::fabs(ole) > 2958465.0)
        return {};
    const double whole = std::trunc(ole);
    // The sign is dropped because the fraction counts away from zero: -1.25 is day -1 plus 0.25,
    // 06:00 on 29 December 1899.
    double fraction = std::fabs(ole - whole);
    qint64 msecs = std::llround(fraction * 86400000.0);
    qint64 days = qint64(whole);
    if (msecs >= 86400000) {
        msecs -= 86400000;
        days += ole >= 0 ? 1 : -1;
    }
    return QDateTime(kOleEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)), Qt::UTC);
}

quint16 controllerDayOfOleDay(double oleDay)
{
    KTimeT t;
    t.SetFromOleDateTime(fromOleDate(oleDay));
    return t.m_day;
}

} // namespace zen::logdb
