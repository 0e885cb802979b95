#pragma once
// Table "HistoryConfig": display attributes of each history trace, keyed by
// history code and field-name suffix (searched in stored order, no index).

#include "logdb/KRSBase.h"

class KHistoryTrace;

class KRSConfigHistory : public KRSBase {
public:
    explicit KRSConfigHistory(KLogDBMgr *manager);

    void CreateTable();
    bool OpenTable() override;
    void CreateTableIndex(zen::db::TableDef &) override {}
    bool FindConfigRecord(const KHistoryTrace &trace);
    void RestoreTraceAttributes(KHistoryTrace &trace);
    void SaveTraceAttributes(KHistoryTrace &trace);
    void SaveSettings(KHistoryTrace &trace);

    bool AttributeFieldsAdded() const { return m_attributeFieldsAdded; }
    bool SelectionFieldAdded() const { return m_selectionFieldAdded; }

private:
    void appendTrace(KHistoryTrace &trace);

    // Set by an opening that added fields, until a restore finds its row:
    // the stored attributes are not to be trusted meanwhile.
    bool m_attributeFieldsAdded = false;
    bool m_selectionFieldAdded = false;
};
