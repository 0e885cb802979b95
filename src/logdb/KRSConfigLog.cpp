/*
 * Keeps one register of data tables for one kind of history and answers questions about the data
 * behind it. A new data table gets its row through CreateEntry, which first widens an x-minute
 * register when the channel list has outgrown it; CheckSameConfiguration compares a wanted setup
 * with the last row. The range and calendar queries take table names from the rows and ask the
 * manager for the data tables. The methods share one cursor, so a call that moves it changes the
 * row that GetLogTableName and GetLogFrequencyInMinutes read next.
 */
#include "logdb/KRSConfigLog.h"

#include "datadict/KMib.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSLog.h"
#include "platform/db/TableDef.h"

using zen::db::FieldType;
using zen::db::Value;

// Mode 5 uses the same table whatever the resolution; in other modes resolution 1 selects the low
// table and any other value the high one.
KRSConfigLog::KRSConfigLog(KLogDBMgr *manager, int histMode, int resolution)
    : KRSBase(manager), m_histMode(histMode), m_resolution(resolution)
{
    if (histMode == 5)
        m_tableName = QStringLiteral("configuration");
    else if (resolution == 1)
        m_tableName = QStringLiteral("configLo");
    else
        m_tableName = QStringLiteral("configHi");
    m_indexName = QStringLiteral("order_idx");
}

void KRSConfigLog::CreateTable(int channelCount)
{
    Guard("KRSConfigLog::CreateTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Create(m_tableName);
        td.CreateField(QStringLiteral("table"), FieldType::Text, 10);
        td.CreateField(QStringLiteral("frequency"), FieldType::Integer);
        td.CreateField(QStringLiteral("order"), FieldType::Integer);
        int n = channelCount;
        // An x-minute table for 6 channels still gets 14 channel columns, so later lists of up to
        // 14 fit without widening; a list of 20 gets 20.
        if (isXMin() && n < kMinXMinChannels)
            n = kMinXMinChannels;
        for (int k = 1; k <= n; ++k)
            td.CreateField(QStringLiteral("channel%1").arg(k), FieldType::Integer);
        td.Append();
        CreateTableIndex(td);
        td.Close();
        OpenTable();
    });
}

void KRSConfigLog::CreateTableIndex(zen::db::TableDef &tableDef)
{
    // Unique: a second row with the same table number is refused.
    tableDef.CreateIndex(m_indexName, {QStringLiteral("order")}, true);
}

bool KRSConfigLog::OpenTable()
{
    if (IsOpen())
        return true;
    return Guard("KRSConfigLog::OpenTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Open(m_tableName); // a missing table is an error here
        if (!KRSBase::OpenTable())
            return false;
        // Three fixed fields (table, frequency, order) are not channels: 17 fields mean 14 channel
        // columns.
        m_channelColumns = td.GetFieldCount() - 3;
        td.Close();
        return true;
    });
}

bool KRSConfigLog::CheckSameConfiguration(const std::vector<quint16> &channels, quint16 frequency)
{
    return Guard("KRSConfigLog::CheckSameConfiguration", [&] {
        if (IsTableEmpty())
            return false;
        MoveLast();
        // CreateEntry stores these numbers as signed 16-bit values, so they are cast back before
        // comparing: 40000 is kept as -25536, and 0xFFFF as -1.
        if (quint16(GetFieldValue(QStringLiteral("frequency")).toInt()) != frequency)
            return false;
        const size_t m = channels.size();
        if (isXMin()) {
            if (m_channelColumns < qint32(m))
                return false;
            for (size_t i = 0; i < m; ++i)
                if (quint16(GetFieldValue(QStringLiteral("channel%1").arg(i + 1)).toInt()) != channels[i])
                    return false;
        } else {
            // Here position k belongs to column k and position 0 has no column, so a difference in
            // channels[0] is not seen. The x-minute list is shifted by one: its position 0 is
            // channel1.
            for (size_t k = 1; k < m; ++k)
                if (quint16(GetFieldValue(QStringLiteral("channel%1").arg(k)).toInt()) != channels[k])
                    return false;
        }
        return true;
    });
}

// The number in the table name becomes the row's order. Low and high tables are not widened here,
// so CreateTable must have given them at least channels.size() - 1 channel columns.
void KRSConfigLog::CreateEntry(const QString &tableName, quint16 frequency, const std::vector<quint16> &channels)
{
    Guard("KRSConfigLog::CreateEntry", [&] {
        const int m = int(channels.size());
        if (isXMin() && m_channelColumns < m) {
            // Refused before any column is added: a half-widened table would
            // keep empty columns in its old rows.
            if (m + 3 > zen::db::kMaxFields)
                throw zen::db::DbError(
                    QStringLiteral("Too many fields defined (table '%1', %2 channels).").arg(m_tableName).arg(m));
            // Widen: add the missing channel columns; rows written before
            // they existed hold -1 in them.
            if (IsOpen())
                Close();
            zen::db::TableDef td(GetDatabase());
            td.Open(m_tableName);
            const int fieldCount = td.GetFieldCount();
            int search = 0;
            int firstAdded = 0;
            QStringList added;
            // With 17 fields and 16 channels, channel1 is met at index 3, and each later name is
            // tried first at the index after the previous hit. channel14 is at 16, so the search
            // for channel15 wraps to 0, passes the 17 old fields without a hit, and firstAdded
            // becomes 15.
            for (int k = 1; k <= m; ++k) {
                const QString name = QStringLiteral("channel%1").arg(k);
                int found = -1;
                // Columns in their usual order are found at the first look.
                for (int n = 0; n < fieldCount && found < 0; ++n) {
                    const int at = (search + n) % fieldCount;
                    if (td.GetFieldInfo(at).name == name)
                        found = at;
                }
                if (found >= 0) {
                    search = found + 1;
                    continue;
                }
                if (firstAdded == 0)
                    firstAdded = k;
                td.CreateField(name, FieldType::Integer);
                added << name;
            }
            if (!KRSBase::OpenTable())
                return;
            // An empty table has no rows to fill. Otherwise channel15 and channel16 of that
            // example get -1 in the old rows, which reads back as 0xFFFF, a value for which
            // createDataTable makes no column.
            if (firstAdded != 0 && m_recordCount > 0) {
                zen::db::Batch batch(GetDatabase());
                MoveFirst();
                while (!IsEOF()) {
                    Edit();
                    for (int k = firstAdded; k <= m; ++k)
                        SetFieldValue(QStringLiteral("channel%1").arg(k), Value(-1));
                    Update();
                    MoveNext();
                }
            }
            m_channelColumns = td.GetFieldCount() - 3;
            td.Close();
        }
        if (!KRSBase::CreateEntry())
            return;
        // Length of the name's prefix: "xmin" has 4 letters, "lores" and "hires" have 5. So
        // "xmin7" gives order 7 and "lores12" gives 12; a name without digits there gives 0.
        const int prefix = isXMin() ? 4 : 5;
        const QString digits = tableName.mid(prefix);
        int order = 0;
        for (QChar c : digits) {
            if (!c.isDigit())
                break;
            order = order * 10 + c.digitValue();
        }
        SetFieldValue(QStringLiteral("order"), Value(order));
        SetFieldValue(QStringLiteral("table"), Value(tableName));
        SetFieldValue(QStringLiteral("frequency"), Value(qint16(frequency)));
        if (isXMin()) {
            for (int i = 0; i < m; ++i)
                SetFieldValue(QStringLiteral("channel%1").arg(i + 1), Value(qint16(channels[size_t(i)])));
        } else {
            for (int k = 1; k < m; ++k)
                SetFieldValue(QStringLiteral("channel%1").arg(k), Value(qint16(channels[size_t(k)])));
        }
        AppendEntry();
    });
}

qint32 KRSConfigLog::GetNextLogIndex()
{
    // The row count is the first number to try for a new data table; createDataTable moves up from
    // it when that name is taken. TableExists is asked first because OpenTable treats a missing
    // table as an error, while here it just means 0.
    return Guard("KRSConfigLog::GetNextLogIndex", [&] {
        if (!IsOpen() && TableExists())
            OpenTable();
        return IsOpen() ? qint32(CountRows()) : 0;
    });
}

void KRSConfigLog::GetLatestLogName(QString &name)
{
    name.clear();
    Guard("KRSConfigLog::GetLatestLogName", [&] {
        if (IsTableEmpty())
            return;
        MoveLast();
        name = GetFieldValue(QStringLiteral("table")).toString();
    });
}

void KRSConfigLog::GetLogTableName(QString &name)
{
    Guard("KRSConfigLog::GetLogTableName", [&] { name = GetFieldValue(QStringLiteral("table")).toString(); });
}

quint16 KRSConfigLog::GetLogFrequencyInMinutes()
{
    return Guard("KRSConfigLog::GetLogFrequencyInMinutes", [&] {
        quint16 f = quint16(GetFieldValue(QStringLiteral("frequency")).toInt());
        if (m_histMode == 1 && m_resolution == 1)
            f = quint16(f * 60); // configLo keeps hours
        return f;
    });
}

// Looks at the first or the last registered data table and no other: when that one is missing or
// has no rows, the result is false and dateTime is left as it was. The cursors of both tables
// move, and the data table stays open.
bool KRSConfigLog::dataRange(bool start, QDateTime &dateTime, const char *label)
{
    return Guard(label, [&] {
        if (IsTableEmpty())
            return false;
        if (start)
            MoveFirst();
        else
            MoveLast();
        const QString name = GetFieldValue(QStringLiteral("table")).toString();
        KRSLog *log = m_manager->FindLogTable(name, m_histMode, m_resolution);
        if (!log)
            return false;
        if (!log->OpenTable() || (log->IsBOF() && log->IsEOF()))
            return false;
        if (start)
            log->MoveFirst();
        else
            log->MoveLast();
        dateTime = log->RecordDateTime();
        return true;
    });
}

bool KRSConfigLog::GetDataRangeStart(QDateTime &dateTime)
{
    return dataRange(true, dateTime, "KRSConfigLog::GetDataRangeStart");
}

bool KRSConfigLog::GetDataRangeEnd(QDateTime &dateTime)
{
    return dataRange(false, dateTime, "KRSConfigLog::GetDataRangeEnd");
}

bool KRSConfigLog::GetMonthDays(const QDate &firstMonth, int monthCount, std::vector<quint32> &masks)
{
    return Guard("KRSConfigLog::GetMonthDays", [&] {
        masks.assign(size_t(qMax(monthCount, 0)), 0);
        const QDate first(firstMonth.year(), firstMonth.month(), 1);
        // First day after the window: from 15 March 2024 with 3 months, first is 1 March and last
        // is 1 June.
        const QDate last = first.addMonths(monthCount);
        const QDateTime windowStart(first, QTime(0, 0), Qt::UTC);
        const QDateTime windowEnd(last, QTime(0, 0), Qt::UTC);
        quint16 endDay = 0;
        if (!KMib::dateToDayNumber(last.month(), last.day(), last.year(), endDay))
            endDay = 0xFFFF; // beyond the controller calendar: no day is after it
        // No data tables is a valid answer: the masks stay 0.
        if (IsTableEmpty())
            return true;
        const int base = first.year() * 12 + first.month();
        bool stop = false;
        MoveFirst();
        while (!IsEOF() && !stop) {
            const QString name = GetFieldValue(QStringLiteral("table")).toString();
            KRSLog *log = m_manager->FindLogTable(name, m_histMode, m_resolution);
            if (!log)
                return false;
            // The data tables are shared with the downloads: one that was open
            // before is left open (only its position moves).
            const bool wasOpen = log->IsOpen();
            if (log->OpenTable() && !(log->IsBOF() && log->IsEOF())) {
                log->MoveFirst();
                const QDateTime firstRow = log->RecordDateTime();
                log->MoveLast();
                const QDateTime lastRow = log->RecordDateTime();
                if (!(firstRow > windowEnd) && !(lastRow < windowStart)) {
                    log->MoveFirst();
                    while (!log->IsEOF()) {
                        const quint16 day = quint16(log->GetFieldValue(0).toInt());
                        if (day != 0) {
                            // This relies on rows in date order and data tables in order of start:
                            // the first day past the end finishes both loops. Day endDay itself (1
                            // June in the example) passes this test and is dropped by the index
                            // check.
                            if (day > endDay) {
                                stop = true;
                                break;
                            }
                            quint16 month = 0, dom = 0, year = 0;
                            quint8 weekday = 0;
                            if (KMib::dayNumberToDate(day, month, dom, year, weekday)) {
                                // Months since the first one: April 2024 gives 1 in the example. A
                                // day before the window gives a negative number that wraps,
                                // February to 65535, so the single comparison below rejects both
                                // sides.
                                const quint16 index = quint16(year * 12 + month - base);
                                if (index < monthCount)
                                    masks[index] |= 1u << (dom - 1);
                            }
                        }
                        log->MoveNext();
                    }
                }
            }
            if (!wasOpen && log->IsOpen())
                log->Close();
            MoveNext();
        }
        return true;
    });
}
