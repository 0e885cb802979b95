#pragma once
// Table "events": the controller's event log, one row per 14-byte record,
// indexed by day, hour and minute (not unique; seconds are not in the key).

#include "logdb/KRSBase.h"

#include <QByteArray>
#include <QDateTime>

class KEventStd;
class KEventSys;
class KSysTypeVer;
class KTimeT;

class KRSEvents : public KRSBase {
public:
    static constexpr int kRecordSize = 14;
    // Day number of 1 January 1900, the newest day of an empty table.
    static constexpr quint16 kEmptyTableDay = 0x430F;

    explicit KRSEvents(KLogDBMgr *manager);

    void CreateTable();
    void CreateTableIndex(zen::db::TableDef &tableDef) override;
    bool AddNewEntry(const QByteArray &buffer, int offset, const KSysTypeVer &system);
    static bool SaveSysEvAsStdEv(const KSysTypeVer &system, quint16 number);
    int GetEvent(KEventStd &stdEvent, KEventSys &sysEvent);
    quint16 GetRecentDateEntry();
    void GetRecentTimeEntry(quint8 &hour, quint8 &minute, quint8 &second);
    bool SeekFrom(const KTimeT &time);
    bool SeekDateTime(quint16 oleDay, int minuteOfDay);
    QDateTime RecordDateTime();
};
