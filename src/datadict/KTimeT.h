#pragma once
// Controller time stamps: a controller day number with the time of day.

#include <QDateTime>
#include <QString>

// A stamp of the log tables and value tables. Converted to and from a
// zone-less wall-clock date-time (carried as a UTC QDateTime, so that no
// daylight-saving gap can move it).
class KTimeT {
public:
    KTimeT() = default;
    virtual ~KTimeT() = default;
    KTimeT(const KTimeT &) = default;
    KTimeT &operator=(const KTimeT &) = default;

    // Invalid date-time for day 0.
    void GetOleDateTime(QDateTime &dateTime) const;
    void SetFromOleDateTime(const QDateTime &dateTime);
    void SetDayAndMinutes(quint16 day, quint32 minutes);
    bool operator==(const KTimeT &o) const
    {
        return m_day == o.m_day && m_hour == o.m_hour && m_minute == o.m_minute && m_second == o.m_second &&
               m_flag == o.m_flag;
    }

    quint16 m_day = 0;
    quint8 m_hour = 0;
    quint8 m_minute = 0;
    quint8 m_second = 0;
    quint8 m_flag = 0;
};

// A stamp read from a history reply.
class KTimeHistory {
public:
    KTimeHistory() = default;
    virtual ~KTimeHistory() = default;
    KTimeHistory(const KTimeHistory &) = default;
    KTimeHistory &operator=(const KTimeHistory &) = default;

    // Reads the 6-byte wire form at the offset; false (nothing changed) when
    // the message is too short to hold it.
    bool SetFromMessage(const QByteArray &message, int offset);
    void Copy(const KTimeHistory &other) { *this = other; }
    bool IsBefore(const KTimeHistory &other) const;
    bool IsAfter(const KTimeHistory &other) const;
    static void FormatDateText(QString &text, int month, int day, int year);
    void FormatDate(QString &text) const;
    void FormatDateTime(QString &text, char separator) const;

    quint16 m_day = 0;
    quint8 m_hour = 0;
    quint8 m_minute = 0;
    quint8 m_second = 0;
    quint8 m_flag = 0;
};
