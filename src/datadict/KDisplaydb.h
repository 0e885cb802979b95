#pragma once
// The reader of the display types (table dspstr). It keeps one current row:
// a caller positions it with findDisplayType and reads it before the next
// display-type lookup.

#include "datadict/KCodesStore.h"

#include <QString>

class KSysTypeVer;

class KDisplaydb {
public:
    // Field numbers, as the program reads them by position.
    enum Field : int {
        SYS_TYPE = 0,
        SYS_VER = 1,
        DTYPE = 2,
        FMT_STR = 3,
        ARGTYPE = 4,
        UNITS = 5,
        SCALE = 6,
        OFFSET = 7,
    };
    static constexpr qint16 kNotScaled = -999;

    explicit KDisplaydb(const zen::dd::CodesStore *database);
    virtual ~KDisplaydb();

    bool IsOpen() const { return m_cursor.isOpen(); }

    bool searchOnDtypeIdx(const QString &systemType, const QString &version, const QString &dispType);
    bool findDisplayType(const KSysTypeVer &system, const QString &dispType);
    void getFieldStr(int field, QString &text);
    qint16 getFieldInt(int field);

private:
    zen::dd::MemCursor m_cursor;
};
