#pragma once
// Table "CVConfig": placement and visibility of the current-values window
// (one row, no index).

#include "logdb/KRSBase.h"

// The stored part of a window placement (rectangle edges as Windows keeps them).
struct KWindowPlacement {
    qint32 length = 0;
    qint32 flags = 0;
    qint32 showCmd = 0; // 5 shown, 0 hidden
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;
};

class KRSConfigCV : public KRSBase {
public:
    explicit KRSConfigCV(KLogDBMgr *manager);

    void CreateTable();
    void CreateTableIndex(zen::db::TableDef &) override {}
    void GetWindowPlacement(KWindowPlacement &placement);
    void SaveWindowPlacement(const KWindowPlacement &placement);
    bool IsWindowShown();
    void SaveIsWindowShown(bool shown);
};
