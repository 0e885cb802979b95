#pragma once
// Table "GraphFrameConfig": the graph window's selections (one row, no index).

#include "logdb/KRSBase.h"

class KGraphSelections;

class KRSConfigGraph : public KRSBase {
public:
    // x-axis interval "Auto".
    static constexpr quint16 kXAxisAuto = 32784;
    // The longest selected range stored at creation, in days.
    static constexpr int kMaxRangeDays = 31;

    explicit KRSConfigGraph(KLogDBMgr *manager);

    void CreateTable(const KGraphSelections &graph);
    bool OpenTable() override;
    void CreateTableIndex(zen::db::TableDef &) override {}
    // Whole OLE days (dates of the range).
    double SelectedDateRangeStart();
    double SelectedDateRangeEnd();
    void SetSelectedDateRangeStart(quint16 oleDay);
    void SetSelectedDateRangeEnd(quint16 oleDay);
    qint16 IsLegendShown();
    void SetIsLegendShown(bool shown);
    quint16 SelectedXAxisIncrement();
    void SetSelectedXAxisIncrement(quint16 command);
    qint32 SelectedNormalHistType();
    void SetSelectedNormalHistType(qint32 type);

private:
    void editField(const char *label, const QString &field, const zen::db::Value &value);
};
