/*
 * Turns the controller's binary event records into rows and rows back into event objects.
 * AddNewEntry unpacks a record and, for system events, asks SaveSysEvAsStdEv whether to store it
 * in the form of a standard event; GetEvent splits the packed fields again and picks the object by
 * the kind in the low three flag bits. The newest-entry queries move the cursor to the last row,
 * the seek methods place it by time, and GetEvent and RecordDateTime read the row it stands on.
 */
#include "logdb/KRSEvents.h"

#include "datadict/KCodesdb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KTimeT.h"
#include "datadict/Kdbmgr.h"
#include "logdb/OleDate.h"
#include "logdb/graphtypes/KEvent.h"
#include "platform/db/TableDef.h"

#include <QStringList>

using zen::db::FieldType;
using zen::db::Value;

namespace {

// Low byte first: bytes 0F 43 give 0x430F. The casts to quint8 keep a byte above 0x7F from being
// sign-extended; the caller has to make sure both bytes exist.
quint16 u16(const QByteArray &b, int at)
{
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

quint32 u32(const QByteArray &b, int at)
{
    return quint32(u16(b, at)) | (quint32(u16(b, at + 2)) << 16);
}

} // namespace

KRSEvents::KRSEvents(KLogDBMgr *manager) : KRSBase(manager)
{
    m_tableName = QStringLiteral("events");
    m_indexName = QStringLiteral("time_idx");
}

void KRSEvents::CreateTable()
{
    Guard("KRSEvents::CreateTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Create(m_tableName);
        td.CreateField(QStringLiteral("date"), FieldType::Long);
        td.CreateField(QStringLiteral("hour"), FieldType::Byte);
        td.CreateField(QStringLiteral("minute"), FieldType::Byte);
        td.CreateField(QStringLiteral("second"), FieldType::Byte);
        td.CreateField(QStringLiteral("bits"), FieldType::Byte);
        td.CreateField(QStringLiteral("body1"), FieldType::Long);
        td.CreateField(QStringLiteral("body2"), FieldType::Long);
        td.Append();
        CreateTableIndex(td);
        td.Close();
        OpenTable();
    });
}

void KRSEvents::CreateTableIndex(zen::db::TableDef &tableDef)
{
    Guard("KRSEvents::CreateTableIndex", [&] {
        tableDef.CreateIndex(m_indexName, {QStringLiteral("date"), QStringLiteral("hour"), QStringLiteral("minute")},
                             false);
    });
}

bool KRSEvents::AddNewEntry(const QByteArray &buffer, int offset, const KSysTypeVer &system)
{
    return Guard("KRSEvents::AddNewEntry", [&] {
        // Written as a subtraction so a large offset cannot overflow. With 28 bytes the offsets 0
        // to 14 pass; a buffer shorter than 14 gives a negative limit, and no offset passes.
        if (offset < 0 || offset > buffer.size() - kRecordSize)
            throw KException(QStringLiteral("event record outside the buffer"));
        if (!CreateEntry())
            return false;
        const QByteArray r = buffer.mid(offset, kRecordSize);
        quint8 bits = quint8(r[5]);
        qint32 body1 = 0;
        qint32 body2 = qint32(u32(r, 10));
        // The record holds the day in bytes 0-1, hour, minute and second in 2-4, flags in 5, code
        // in 6-7, value code in 8-9 and value in 10-13. For kind 1, a system event, the number to
        // test is in bytes 8-9.
        if ((bits & 7) == 1) {
            const quint16 number = u16(r, 8);
            if (SaveSysEvAsStdEv(system, number)) {
                // Kept as a standard event of that code without a value code.
                body1 = qint32(number) - 65536;
                // The kind changes from 1 to 2. Bit 0x80 records whether the value was non-zero,
                // because the value itself is dropped on the next line.
                bits = u32(r, 10) != 0 ? 0x82 : 0x02;
                body2 = 0;
            } else {
                body1 = qint32(u32(r, 6));
            }
        } else {
            quint32 b = u32(r, 6);
            // Changes the code in the low half alone: 0x0045 is stored as 0x3045, and the value
            // code above it is untouched.
            if (!(bits & 0x10))
                b |= 0x3000; // the code is an index of value table 3
            body1 = qint32(b);
        }
        SetFieldValue(QStringLiteral("date"), Value(u16(r, 0)));
        SetFieldValue(QStringLiteral("hour"), Value(quint8(r[2])));
        SetFieldValue(QStringLiteral("minute"), Value(quint8(r[3])));
        SetFieldValue(QStringLiteral("second"), Value(quint8(r[4])));
        SetFieldValue(QStringLiteral("bits"), Value(bits));
        SetFieldValue(QStringLiteral("body1"), Value(body1));
        SetFieldValue(QStringLiteral("body2"), Value(body2));
        AppendEntry();
        return true;
    });
}

// True when the number is the code of one of the names listed for this system type. The codes come
// from the system's own code table; a type not handled here, or a system without a table, gives
// false and the event keeps its system form.
bool KRSEvents::SaveSysEvAsStdEv(const KSysTypeVer &system, quint16 number)
{
    try {
        const QString type = system.GetSystemType();
        QStringList names;
        if (type.startsWith(QLatin1String("VEXAR")) || type.startsWith(QLatin1String("VXB")) ||
            type == QLatin1String("VXC") || type.startsWith(QLatin1String("VXD")) || type == QLatin1String("VXE")) {
            names = {QStringLiteral("T3_RMT_VIEWONLY"),   QStringLiteral("T3_OP1_RMTACCESS"),
                     QStringLiteral("T3_OP2_RMTACCESS"),  QStringLiteral("T3_OP3_RMTACCESS"),
                     QStringLiteral("T3_OP4_RMTACCESS"),  QStringLiteral("T3_OP5_RMTACCESS"),
                     QStringLiteral("T3_OP6_RMTACCESS"),  QStringLiteral("T3_MGR1_RMTACCESS"),
                     QStringLiteral("T3_MGR2_RMTACCESS"), QStringLiteral("T3_REP_RMTACCESS"),
                     QStringLiteral("T3_FAC_RMTACCESS")};
        } else if (type == QLatin1String("VXA")) {
            names = {QStringLiteral("T3_RMT_VIEWONLY"), QStringLiteral("T3_OP_RMTACCESS"),
                     QStringLiteral("T3_REP_RMTACCESS"), QStringLiteral("T3_FAC_RMTACCESS")};
        } else {
            return false;
        }
        KCodesdb *codes = Kdbmgr::getCodesDb(system);
        if (!codes)
            return false;
        for (const QString &name : std::as_const(names))
            if (codes->getHexValForCodeStr(name, false) == number)
                return true;
        return false;
    } catch (const std::exception &e) {
        QString text;
        ReportError(e, QStringLiteral("KRSEvents::SaveSysEvAsStdEv"), text);
        // Thrown on, so AddNewEntry stops before AppendEntry and does not store the event in a
        // form that was never settled.
        throw KException(text);
    }
}

int KRSEvents::GetEvent(KEventStd &stdEvent, KEventSys &sysEvent)
{
    return Guard("KRSEvents::GetEvent", [&] {
        const quint8 bits = quint8(GetFieldValue(QStringLiteral("bits")).toInt());
        const int kind = bits & 7;
        // A kind other than 1 or 2 fills neither object; the caller learns of it from the returned
        // number.
        KEvent *e = kind == 2   ? static_cast<KEvent *>(&stdEvent)
                    : kind == 1 ? static_cast<KEvent *>(&sysEvent)
                                : nullptr;
        if (e) {
            const quint32 body1 = quint32(GetFieldValue(QStringLiteral("body1")).toInt());
            e->m_nDay = quint16(GetFieldValue(QStringLiteral("date")).toInt());
            e->m_nHour = quint8(GetFieldValue(QStringLiteral("hour")).toInt());
            e->m_nMinute = quint8(GetFieldValue(QStringLiteral("minute")).toInt());
            e->m_nSecond = quint8(GetFieldValue(QStringLiteral("second")).toInt());
            e->m_nFlags = bits;
            // Undoes the packing of AddNewEntry: 0x00123045 gives code 0x3045 and value code
            // 0x0012.
            e->m_nCode = quint16(body1 & 0xFFFF);
            e->m_nValueCode = quint16(body1 >> 16);
            e->m_nValue = quint32(GetFieldValue(QStringLiteral("body2")).toInt());
        }
        return kind;
    });
}

quint16 KRSEvents::GetRecentDateEntry()
{
    return Guard("KRSEvents::GetRecentDateEntry", [&]() -> quint16 {
        if (IsTableEmpty())
            return kEmptyTableDay;
        MoveLast();
        return quint16(GetFieldValue(QStringLiteral("date")).toInt());
    });
}

void KRSEvents::GetRecentTimeEntry(quint8 &hour, quint8 &minute, quint8 &second)
{
    hour = minute = second = 0;
    try {
        if (IsTableEmpty())
            return;
        MoveLast();
        hour = quint8(GetFieldValue(QStringLiteral("hour")).toInt());
        minute = quint8(GetFieldValue(QStringLiteral("minute")).toInt());
        second = quint8(GetFieldValue(QStringLiteral("second")).toInt());
    } catch (const std::exception &e) {
        // A failure midway must not leave a half-read time, so all three go back to 0 before the
        // error is thrown on.
        hour = minute = second = 0;
        QString text;
        ReportError(e, QStringLiteral("KRSEvents::GetRecentTimeEntry"), text);
        throw KException(text);
    }
}

bool KRSEvents::SeekFrom(const KTimeT &time)
{
    // The seek's errors carry the label of the newest-time query.
    return Guard("KRSEvents::GetRecentTimeEntry", [&] {
        // The key has no seconds: a start of 10:15:40 can land on an event of 10:15:05, and a
        // caller that needs the exact second has to skip such rows.
        return Seek(QStringLiteral(">="), {Value(time.m_day), Value(time.m_hour), Value(time.m_minute)});
    });
}

bool KRSEvents::SeekDateTime(quint16 oleDay, int minuteOfDay)
{
    KTimeT t;
    // Minute 720 adds 0.5, which is noon. The divisor is a double, since an integer division would
    // give 0 for minutes below 1440.
    t.SetFromOleDateTime(zen::logdb::fromOleDate(double(oleDay) + minuteOfDay / 1440.0));
    return SeekFrom(t);
}

QDateTime KRSEvents::RecordDateTime()
{
    return Guard("KRSEvents::RecordDateTime", [&] {
        KTimeT t;
        t.m_day = quint16(GetFieldValue(QStringLiteral("date")).toInt());
        t.m_hour = quint8(GetFieldValue(QStringLiteral("hour")).toInt());
        t.m_minute = quint8(GetFieldValue(QStringLiteral("minute")).toInt());
        t.m_second = quint8(GetFieldValue(QStringLiteral("second")).toInt());
        QDateTime dt;
        t.GetOleDateTime(dt);
        return dt;
    });
}
