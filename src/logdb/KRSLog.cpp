/*
 * Creates the tables that hold recorded values, and writes and finds their rows. The subclasses
 * supply the name pattern, the columns per channel and the arithmetic from channel to field
 * position, while createDataTable and the time-stamp methods are shared: field 0 is the day and
 * field 1 the minute of the day. createLogTable ties this together, adding the table object, the
 * database table and its register row as one step.
 */
#include "logdb/KRSLog.h"

#include "common/KActivityLog.h"
#include "datadict/KTimeT.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/OleDate.h"
#include "platform/db/TableDef.h"
#include "platform/ui/MessageBox.h"

using zen::db::FieldType;
using zen::db::Value;

KRSLog::KRSLog(KLogDBMgr *manager) : KRSBase(manager)
{
    m_indexName = QStringLiteral("dateTime_idx");
}

void KRSLog::CreateTableIndex(zen::db::TableDef &tableDef)
{
    Guard("KRSLog::CreateTableIndex", [&] {
        tableDef.CreateIndex(m_indexName, {QStringLiteral("date"), QStringLiteral("time")}, true);
    });
}

// tableName reports the outcome: the chosen name, or empty when the numbers ran out, in which case
// the returned text tells why. With a name, the returned text is empty unless the table got no
// channel columns.
QString KRSLog::createDataTable(const Kind &kind, int start, const std::vector<quint16> &channels, QString &tableName)
{
    QString name;
    // Starting at 3 with hires3 taken, the table becomes hires4.
    for (int i = start;; ++i) {
        if (i > kMaxTableNumber) {
            tableName.clear();
            return QString::fromLatin1(kind.limitText);
        }
        name = QString::fromLatin1(kind.nameFormat).arg(i);
        if (m_manager->IsTableNameFree(name))
            break;
    }
    tableName = name;
    QString notice;
    Guard(kind.errorLabel, [&] {
        zen::db::TableDef td(GetDatabase());
        td.Create(name);
        m_tableName = name;
        td.CreateField(QStringLiteral("date"), FieldType::Long);
        td.CreateField(QStringLiteral("time"), FieldType::Integer);
        int count = 0;
        for (size_t p = 0; p < channels.size(); ++p) {
            if (channels[p] == 0xFFFF || channels[p] == 0xFFFE)
                continue;
            // The number follows the position in the list, not the count of columns made: {5,
            // 0xFFFF, 9} numbered from 0 gives channel0 and channel2.
            const int number = int(p) + kind.firstColumnNumber;
            for (const QString &stat : kind.statistics)
                td.CreateField(QStringLiteral("channel%1%2").arg(number).arg(stat), FieldType::Integer);
            ++count;
        }
        if (count == 0)
            notice = QString::fromLatin1(kind.noticeFormat).arg(count);
        td.Append();
        CreateTableIndex(td);
        td.Close();
        OpenTable();
    });
    return notice;
}

// Writes by position, so date and time have to stay the first two fields in createDataTable.
bool KRSLog::UpdateTimeStamp(quint16 day, quint16 minute)
{
    return Guard("KRSLog::UpdateTimeStamp", [&] {
        SetFieldValue(0, Value(day));
        SetFieldValue(1, Value(minute));
        return true;
    });
}

void KRSLog::writeChannel(int position, quint16 value, const char *label)
{
    Guard(label, [&] { SetFieldValue(position, Value(StoredValue(value))); });
}

void KRSLog::GetLastTimeStamp(quint16 &day, quint16 &minute)
{
    day = 0;
    minute = 0;
    Guard("KRSLog::GetLastTimeStamp", [&] {
        if (IsTableEmpty())
            return;
        MoveLast();
        day = quint16(GetFieldValue(0).toInt());
        minute = quint16(GetFieldValue(1).toInt());
    });
}

// Day of the stamp that follows the newest row: minute 1430 plus 15 is 1445, past the 1440 minutes
// of a day, so the next day; 1424 plus 15 stays. An empty table counts as day 0, minute 0.
quint16 KRSLog::GetNextStampDate(quint16 interval)
{
    quint16 day = 0, minute = 0;
    GetLastTimeStamp(day, minute);
    return int(minute) + int(interval) >= 1440 ? quint16(day + 1) : day;
}

QDateTime KRSLog::RecordDateTime()
{
    return Guard("KRSLog::RecordDateTime", [&] {
        KTimeT t;
        t.SetDayAndMinutes(quint16(GetFieldValue(0).toInt()), quint32(quint16(GetFieldValue(1).toInt())));
        QDateTime dt;
        t.GetOleDateTime(dt);
        return dt;
    });
}

// Compares the first and last rows alone, both days included, so a day without rows inside that
// span also gives true.
bool KRSLog::IsDateInTableRange(quint16 oleDay)
{
    return Guard("KRSLog::IsDateInTableRange", [&] {
        const quint16 day = zen::logdb::controllerDayOfOleDay(oleDay);
        if (IsTableEmpty())
            return false;
        MoveFirst();
        if (quint16(GetFieldValue(0).toInt()) > day)
            return false;
        MoveLast();
        return quint16(GetFieldValue(0).toInt()) >= day;
    });
}

void KRSLog::MoveTo(quint16 oleDay, qint32 minute)
{
    Guard("KRSLog::MoveTo", [&] {
        const quint16 day = zen::logdb::controllerDayOfOleDay(oleDay);
        // The index orders by (date, time): the first row at or after the
        // stamp is a seek, not a walk from the first row.
        Seek(QStringLiteral(">="), {Value(day), Value(minute)});
    });
}

KRSLogNormal::KRSLogNormal(KLogDBMgr *manager, const QString &tableName) : KRSLog(manager)
{
    m_tableName = tableName;
}

KRSLogNormalHi::KRSLogNormalHi(KLogDBMgr *manager, const QString &tableName) : KRSLogNormal(manager, tableName) {}

QString KRSLogNormalHi::CreateTable(int start, const std::vector<quint16> &channels, QString &tableName)
{
    static const Kind kind{"hires%1",
                           {QStringLiteral("_min"), QStringLiteral("_max"), QStringLiteral("_avg")},
                           0,
                           "KRSLogNormalHi notice (0): numFields=%1",
                           "Number of hi-res tables > 200.  Cannot continue!",
                           "KRSLogNormalHi::CreateTable"};
    return createDataTable(kind, start, channels, tableName);
}

void KRSLogNormalHi::UpdateChannelField(int channel, int statistic, quint16 value)
{
    // Statistic 4, the sample, has no column here; without this return the value would land in the
    // next channel's _min.
    if (statistic == 4) {
        const QString text = QStringLiteral("Hi-Res does not record a sample.");
        zenMessageBox(text, kPlainBoxCaption, MB_OK);
        KActivityLog::Write(text);
        return;
    }
    // Channel and statistic count from 1, after the two stamp fields: channel 1 statistic 1 is
    // field 2, channel 2 statistic 3 is 6 + 3 - 2 = 7, its _avg. The suffix order in CreateTable
    // has to match.
    writeChannel(3 * channel + statistic - 2, value, "KRSLogNormalHi::UpdateChannelField");
}

KRSLogNormalLo::KRSLogNormalLo(KLogDBMgr *manager, const QString &tableName) : KRSLogNormal(manager, tableName) {}

QString KRSLogNormalLo::CreateTable(int start, const std::vector<quint16> &channels, QString &tableName)
{
    static const Kind kind{
        "lores%1",
        {QStringLiteral("_min"), QStringLiteral("_max"), QStringLiteral("_avg"), QStringLiteral("_sam")},
        0,
        "KRSLogNormalLo notice (0): numFields=%1",
        "Number of lo-res tables > 200.  Cannot continue!",
        "KRSLogNormalLo::CreateTable"};
    return createDataTable(kind, start, channels, tableName);
}

void KRSLogNormalLo::UpdateChannelField(int channel, int statistic, quint16 value)
{
    // Four columns per channel: channel 2 statistic 4 is 8 + 4 - 3 = 9, its _sam.
    writeChannel(4 * channel + statistic - 3, value, "KRSLogNormalLo::UpdateChannelField");
}

KRSLogXMin::KRSLogXMin(KLogDBMgr *manager, const QString &tableName) : KRSLog(manager)
{
    m_tableName = tableName;
}

QString KRSLogXMin::CreateTable(int start, const std::vector<quint16> &channels, QString &tableName)
{
    // The single empty suffix gives one column per channel, numbered from 1 as in the
    // "configuration" table.
    static const Kind kind{"xmin%1",
                           {QString()},
                           1,
                           "KLogXminDB notice (0): numFields=%1",
                           "Number of xmin tables > 200.  Cannot continue!",
                           "KRSLogXMin::CreateTable"};
    return createDataTable(kind, start, channels, tableName);
}

void KRSLogXMin::UpdateChannelField(int position, quint16 value)
{
    // The position counts the channel columns from 0: the first is field 2.
    writeChannel(position + 2, value, "KRSLogXMin::UpdateChannelField");
}

KRSLog *zen::logdb::createLogTable(KLogDBMgr &manager, int histType, int resolution, KRSConfigLog &config,
                                   const std::vector<quint16> &channels, quint16 frequency, QString &notice)
{
    notice.clear();
    // The object comes first because CreateTable is called on it; a path that ends without a table
    // has to remove it again.
    KRSLog *log = manager.AddLogTable(histType, resolution);
    if (!log)
        return nullptr;
    QString name;
    try {
        // Table and register row share this batch, so that neither is kept without the other.
        // Declared inside the try, it ends before the handler runs, so the object is removed after
        // the database changes are undone.
        zen::db::Batch batch(manager);
        notice = log->CreateTable(config.GetNextLogIndex(), channels, name);
        if (!name.isEmpty())
            config.CreateEntry(name, frequency, channels);
    } catch (...) {
        // Rolled back: the table is not there, and neither is its object.
        notice.clear();
        manager.RemoveLogTable(log);
        throw;
    }
    // The numbers ran out: no table was created, and notice keeps the text that says so.
    if (name.isEmpty()) {
        manager.RemoveLogTable(log);
        return nullptr;
    }
    return log;
}
