#pragma once
// The reader of the system table: attributes per controller type and version
// with their fallbacks, and walks over rows of one type and version. It keeps
// one current row between calls.

#include "datadict/KCodesStore.h"

#include <QString>

class KSysTypeVer;

class KSysTabledb {
public:
    enum Field : int { SYS_TYPE = 0, SYS_VER = 1, ATTRIBUTE = 2, VALUE = 3 };

    // Value kinds of the value tables ("T%1d_TYPE").
    enum DataType : int {
        DT_NONE = 0,
        DT_CHAR = 2,
        DT_UINT8 = 3,
        DT_UINT16 = 4,
        DT_UINT32 = 5,
        DT_TIMET = 6,
        DT_LDVAR = 7,
        DT_EDIR_NTRY = 8,
    };

    explicit KSysTabledb(const zen::dd::CodesStore *database);
    virtual ~KSysTabledb();

    bool IsOpen() const { return m_cursor.isOpen(); }

    bool LookupIntVal(const KSysTypeVer &system, const QString &attribute, int &value, bool report);
    bool lookupStrVal(const KSysTypeVer &system, const QString &attribute, QString &value, bool report);
    int lookupDataType(const KSysTypeVer &system, const QString &attribute);
    bool seekFirst(const KSysTypeVer &system, const QString &attributePrefix, bool report);
    void getField(int field, QString &text);
    bool moveNextSameSystem(const KSysTypeVer &system);
    // True when there is a current row and it belongs to the type and version.
    bool isCurrentSystem(const KSysTypeVer &system) const;

    static int dataTypeFromName(const QString &name);

private:
    bool seekExact(const QString &type, const QString &version, const QString &attribute);
    bool findWithFallbacks(const KSysTypeVer &system, const QString &attribute);
    bool lookupIntVal(const KSysTypeVer &system, const QString &attribute, int &value, bool report, int depth);

    zen::dd::MemCursor m_cursor;
};
