#pragma once
// Log configuration tables: "configuration" (x-minute history) or "configLo"
// and "configHi" (low and high resolution). One row per data table, in the
// order the data tables were started: its name, interval and channel list.

#include "logdb/KRSBase.h"

#include <QDate>
#include <QDateTime>
#include <vector>

class KRSConfigLog : public KRSBase {
public:
    // Channel columns of a new "configuration" table at the least.
    static constexpr int kMinXMinChannels = 14;

    KRSConfigLog(KLogDBMgr *manager, int histMode, int resolution);

    void CreateTable(int channelCount);
    bool OpenTable() override;
    void CreateTableIndex(zen::db::TableDef &tableDef) override;
    bool CheckSameConfiguration(const std::vector<quint16> &channels, quint16 frequency);
    using KRSBase::CreateEntry;
    void CreateEntry(const QString &tableName, quint16 frequency, const std::vector<quint16> &channels);
    qint32 GetNextLogIndex();
    void GetLatestLogName(QString &name);
    void GetLogTableName(QString &name);
    quint16 GetLogFrequencyInMinutes();
    bool GetDataRangeStart(QDateTime &dateTime);
    bool GetDataRangeEnd(QDateTime &dateTime);
    // Sets bit (day - 1) of masks[i] for every day of month i (counted from
    // the month of firstMonth) that has rows in a data table of this configuration.
    bool GetMonthDays(const QDate &firstMonth, int monthCount, std::vector<quint32> &masks);

    int GetHistMode() const { return m_histMode; }
    int GetResolution() const { return m_resolution; }
    qint32 GetChannelColumnCount() const { return m_channelColumns; }

private:
    bool isXMin() const { return m_histMode == 5; }
    bool dataRange(bool start, QDateTime &dateTime, const char *label);

    int m_histMode;
    int m_resolution;
    qint32 m_channelColumns = 0;
};
