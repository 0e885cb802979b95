/*
 * Declares the recordset that ties an event group's UID to its position; restoring copies a stored
 * position into the group, or stores the group's own if none exists.
 */
#pragma once
// Table "EventConfig": display position of each event group (-1 hidden).

#include "logdb/KRSBase.h"

class KEventGroup;

class KRSConfigEvents : public KRSBase {
public:
    explicit KRSConfigEvents(KLogDBMgr *manager);

    void CreateTable();
    bool OpenTable() override;
    void CreateTableIndex(zen::db::TableDef &) override {}
    bool FindConfigRecord(const KEventGroup &group);
    void RestoreGroupAttributes(KEventGroup &group);
    void SaveGroupAttributes(const KEventGroup &group);

private:
    void appendGroup(const KEventGroup &group);
};
