#pragma once
// The reader of one codes table ("codes_<type>_<version>"): lookups by code
// name and by code, instances of network-node variables, and walks in table
// and status-report order. It keeps one current row between calls.

#include "datadict/KCodesStore.h"

#include <QString>

class KCodesdb {
public:
    // Field selectors.
    enum Field : int {
        CODE_STR = 0,
        CODE_HEX = 1,
        CODE_LABEL = 2,
        DATA_TYPE = 3,
        RMT_CODE = 4,
        STAT_RPT = 5,
        DISP_TYPE = 6,
    };
    static constexpr int kStatRptNone = 9999;

    KCodesdb(const zen::dd::CodesStore *database, const QString &tableName);
    virtual ~KCodesdb();

    bool OpenTable();
    bool IsOpen() const { return m_cursor.isOpen(); }
    const QString &GetTableName() const { return m_tableName; }

    bool searchOnCodeStrField(const QString &codeName, int field, QString &text);
    bool searchOnCodeHexField(quint16 code, int field, QString &text);
    bool lookupHexValForCodeStr(const QString &codeName, quint16 &code, bool report);
    quint16 getHexValForCodeStr(const QString &codeName, bool report);
    bool lookupLabelForCodeStr(const QString &codeName, QString &label);
    bool lookupLabelForHexVal(quint16 code, QString &label);
    bool lookupDispTypeForHexVal(quint16 code, QString &dispType);
    bool lookupCodeStrForHexVal(quint16 code, QString &codeName);

    bool searchForStartOfSystem();
    bool moveNext();
    bool seekFirstStatRpt();
    qint16 getCurrentIntVal(int field);
    quint16 getCurrentHexVal();

    // Node limit and stride, set each time the table is handed out.
    void SetNodeInfo(quint16 nodeLimit, quint16 nodeStride);
    quint16 GetNodeLimit() const { return m_nodeLimit; }
    quint16 GetNodeStride() const { return m_nodeStride; }
    qint16 GetCurrentInstance() const { return m_currentInstance; }

private:
    QString mapInstance(const QString &codeName);
    bool lookupHexValForCodeStr(const QString &codeName, quint16 &code, bool report, int depth);

    const zen::dd::CodesStore *m_database;
    zen::dd::MemCursor m_cursor;
    QString m_tableName;
    quint16 m_nodeLimit = 0;
    quint16 m_nodeStride = 0;
    qint16 m_currentInstance = 1;
};

// A code text from CODE_HEX: "0x%04x" in either case (also without "0x").
bool zenParseHexCode(const QString &text, quint16 &code);
