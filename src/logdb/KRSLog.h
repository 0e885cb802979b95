#pragma once
// History data tables: "xmin%d" (x-minute), "lores%d" and "hires%d" (low and
// high resolution). One row per time stamp (controller day, minute of the
// day), one column per non-empty channel slot (statistic); values above
// 0x7FFF are stored as -1, which stands for a missing sample.

#include "logdb/KRSBase.h"

#include <QDateTime>
#include <vector>

class KRSConfigLog;

class KRSLog : public KRSBase {
public:
    // The largest number in a data table's name.
    static constexpr int kMaxTableNumber = 200;

    explicit KRSLog(KLogDBMgr *manager);

    void CreateTableIndex(zen::db::TableDef &tableDef) override;
    // Creates the first free table of the kind from the start number upward
    // and opens it; the name comes back empty when none up to 200 was free.
    // Shows nothing: returns what the user is to be told (empty when nothing),
    // for the caller to show once its batch has ended.
    virtual QString CreateTable(int start, const std::vector<quint16> &channels, QString &tableName) = 0;

    bool UpdateTimeStamp(quint16 day, quint16 minute);
    void GetLastTimeStamp(quint16 &day, quint16 &minute);
    quint16 GetNextStampDate(quint16 interval);
    QDateTime RecordDateTime();
    bool IsDateInTableRange(quint16 oleDay);
    void MoveTo(quint16 oleDay, qint32 minute);

    // The stored form of a channel value.
    static qint16 StoredValue(quint16 value) { return value <= 0x7FFF ? qint16(value) : qint16(-1); }

protected:
    struct Kind {
        const char *nameFormat;   // "xmin%1"
        QStringList statistics;   // column suffixes per channel ("" for x-minute)
        int firstColumnNumber;    // 1 for x-minute (p + 1), 0 otherwise (p)
        const char *noticeFormat; // box when no channel got a column
        const char *limitText;    // box when no name up to 200 is free
        const char *errorLabel;
    };
    QString createDataTable(const Kind &kind, int start, const std::vector<quint16> &channels, QString &tableName);
    void writeChannel(int position, quint16 value, const char *label);
};

class KRSLogNormal : public KRSLog {
public:
    KRSLogNormal(KLogDBMgr *manager, const QString &tableName);
    // Channel counted from 1, statistic 1 minimum, 2 maximum, 3 average, 4 sample.
    virtual void UpdateChannelField(int channel, int statistic, quint16 value) = 0;
};

class KRSLogNormalHi : public KRSLogNormal {
public:
    KRSLogNormalHi(KLogDBMgr *manager, const QString &tableName);
    QString CreateTable(int start, const std::vector<quint16> &channels, QString &tableName) override;
    void UpdateChannelField(int channel, int statistic, quint16 value) override;
};

class KRSLogNormalLo : public KRSLogNormal {
public:
    KRSLogNormalLo(KLogDBMgr *manager, const QString &tableName);
    QString CreateTable(int start, const std::vector<quint16> &channels, QString &tableName) override;
    void UpdateChannelField(int channel, int statistic, quint16 value) override;
};

class KRSLogXMin : public KRSLog {
public:
    KRSLogXMin(KLogDBMgr *manager, const QString &tableName);
    QString CreateTable(int start, const std::vector<quint16> &channels, QString &tableName) override;
    // Position counted from 0 among the channels that got a column.
    void UpdateChannelField(int position, quint16 value);
};

namespace zen::logdb {

// A new history data table of `histType` and `resolution` for `channels`, with
// the row naming it in `config`, stored together or not at all: a table
// without its row is never read, and pushes the next one to the next name.
// After a failure neither the table nor its object in the log manager is
// left. nullptr when the manager has no such kind or no name up to 200 was
// free. `notice` gets what the user is to be told (empty when nothing): the
// caller shows it, outside any batch, since writes made while a box is up
// would join the batch. Throws the database's error.
KRSLog *createLogTable(KLogDBMgr &manager, int histType, int resolution, KRSConfigLog &config,
                       const std::vector<quint16> &channels, quint16 frequency, QString &notice);

} // namespace zen::logdb
