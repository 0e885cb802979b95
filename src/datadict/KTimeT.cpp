/*
 * Converts controller time stamps to and from Qt date-times, reads history stamps from their wire
 * form, and compares and formats them. Day numbers are turned into calendar dates by KMib, and its
 * failures become an invalid date-time or a text of # signs. The two stamp classes have the same
 * fields but share no code.
 */
#include "datadict/KTimeT.h"

#include "common/LocaleDate.h"
#include "datadict/KMib.h"

void KTimeT::GetOleDateTime(QDateTime &dateTime) const
{
    quint16 month = 0, day = 0, year = 0;
    quint8 weekday = 0;
    if (!KMib::dayNumberToDate(m_day, month, day, year, weekday) || m_hour > 23 || m_minute > 59 || m_second > 59) {
        dateTime = QDateTime();
        return;
    }
    dateTime = QDateTime(QDate(year, month, day), QTime(m_hour, m_minute, m_second), Qt::UTC);
}

void KTimeT::SetFromOleDateTime(const QDateTime &dateTime)
{
    // An invalid date-time has no time of day to take (its parts read -1).
    if (!dateTime.isValid())
        return;
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    // The day is replaced only when the conversion succeeds; the time of day is taken over either
    // way.
    quint16 day = 0;
    // The year here has all its digits: a year such as 25 must not be read as
    // the two-digit year 2025 that the day-number conversion would make of it.
    if (d.year() >= 1853 && KMib::dateToDayNumber(d.month(), d.day(), d.year(), day))
        m_day = day;
    m_hour = quint8(t.hour());
    m_minute = quint8(t.minute());
    m_second = quint8(t.second());
    m_flag = 0;
}

// The minutes may run past midnight: day 100 with 1500 minutes becomes day 101, 01:00.
void KTimeT::SetDayAndMinutes(quint16 day, quint32 minutes)
{
    m_day = quint16(day + minutes / 1440);
    const quint32 rest = minutes % 1440;
    m_hour = quint8(rest / 60);
    m_minute = quint8(rest % 60);
    m_second = 0;
    m_flag = 0;
}

bool KTimeHistory::SetFromMessage(const QByteArray &message, int offset)
{
    if (offset < 0 || offset + 6 > message.size())
        return false;
    const auto b = [&](int n) { return quint8(message[offset + n]); };
    // The day number arrives low byte first: 0x34 0x12 is day 0x1234.
    m_day = quint16(b(0) | (b(1) << 8));
    m_hour = b(2);
    m_minute = b(3);
    m_second = b(4);
    m_flag = b(5);
    return true;
}

// Works to the minute: two stamps that differ only in their seconds are neither before nor after
// each other.
bool KTimeHistory::IsBefore(const KTimeHistory &o) const
{
    if (m_day != o.m_day)
        return m_day < o.m_day;
    return m_hour * 60 + m_minute < o.m_hour * 60 + o.m_minute;
}

bool KTimeHistory::IsAfter(const KTimeHistory &o) const
{
    if (m_day != o.m_day)
        return m_day > o.m_day;
    return m_hour * 60 + m_minute > o.m_hour * 60 + o.m_minute;
}

void KTimeHistory::FormatDateText(QString &text, int month, int day, int year)
{
    QString order;
    GetLocaleString(LOCALE_IDATE, order);
    // A setting of 0 means month first; other settings, year-first included, are shown day first.
    // 7 March 2024 gives 03/07/24 or 07/03/24.
    const bool monthFirst = order.startsWith(QLatin1Char('0'));
    const int a = monthFirst ? month : day;
    const int b = monthFirst ? day : month;
    text = QStringLiteral("%1/%2/%3")
               .arg(a, 2, 10, QLatin1Char('0'))
               .arg(b, 2, 10, QLatin1Char('0'))
               .arg(year % 100, 2, 10, QLatin1Char('0'));
}

void KTimeHistory::FormatDate(QString &text) const
{
    // This day number is tested before the conversion so that it gets a text of its own, distinct
    // from a failed conversion.
    if (m_day == 0xFFFF) {
        text = QStringLiteral("##/##/#### invalid date");
        return;
    }
    quint16 month = 0, day = 0, year = 0;
    quint8 weekday = 0;
    if (!KMib::dayNumberToDate(m_day, month, day, year, weekday)) {
        text = QStringLiteral("##/##/#### conversion failed");
        return;
    }
    FormatDateText(text, month, day, year);
}

// The separator follows both the date and the time, and the hour is padded with a blank. The #
// text has the same layout, so columns stay aligned.
void KTimeHistory::FormatDateTime(QString &text, char separator) const
{
    const QChar sep = QLatin1Char(separator);
    quint16 month = 0, day = 0, year = 0;
    quint8 weekday = 0;
    if (m_day == 0xFFFF || !KMib::dayNumberToDate(m_day, month, day, year, weekday)) {
        text = QStringLiteral("##/##/##%1 ##:##%1").arg(sep);
        return;
    }
    QString date;
    FormatDateText(date, month, day, year);
    text = QStringLiteral("%1%2 %3:%4%2")
               .arg(date)
               .arg(sep)
               .arg(int(m_hour), 2, 10, QLatin1Char(' '))
               .arg(int(m_minute), 2, 10, QLatin1Char('0'));
}
