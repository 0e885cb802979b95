#pragma once
// What the simulator needs from the shipped codes database, read with plain
// SQLite queries so that the simulator stays independent of the program's
// data-dictionary classes.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace zsim {

// Value kinds of the controller's value tables.
enum class ValueKind { None = 0, Char = 2, Uint8 = 3, Uint16 = 4, Uint32 = 5, TimeT = 6, LdVar = 7, EdirEntry = 8 };

ValueKind valueKindFromName(const QString &name);
// Bytes of one value of the kind on the wire (0 for CHAR: variable).
int valueWidth(ValueKind kind);

struct TableInfo {
    int size = 0;
    ValueKind kind = ValueKind::None;
};

struct CodeRow {
    QString name;
    uint16_t code = 0;
    int remoteKind = 0; // |RMT_CODE|
    int statusIndex = 9999;
    QString dispType; // upper-case
};

// One display-type row: how a raw value is shown.
struct DisplayType {
    QString argType;
    QString units;
    int scale = -999; // -999: not scaled, -888: scale read from the controller
    int offset = 0;
};

class CodesDb {
public:
    // Loads the description of one controller type and firmware version.
    bool load(const QString &path, const QString &type, int version, QString *error);

    QString type() const { return m_type; }
    int version() const { return m_version; }
    int typeNumber() const { return m_typeNumber; }
    const std::vector<TableInfo> &tables() const { return m_tables; }
    const std::vector<CodeRow> &codes() const { return m_codes; } // table order
    std::optional<uint16_t> code(const QString &name) const;
    QString nameOf(uint16_t code) const;
    // Status-report codes in report order.
    std::vector<uint16_t> statusReportCodes() const;
    // A system-table attribute with the fallbacks of the type family.
    std::optional<QString> attribute(const QString &name) const;
    std::optional<int> intAttribute(const QString &name) const;
    // A display type with the same fallbacks, then the shared rows.
    std::optional<DisplayType> displayType(const QString &name) const;
    // Names of the codes (upper-case) that the type's history download
    // conditions read, through the named expressions they refer to.
    QStringList conditionCodeNames() const;

private:
    QString m_type;
    int m_version = 0;
    int m_typeNumber = -1;
    std::vector<TableInfo> m_tables;
    std::vector<CodeRow> m_codes;
    QHash<QString, uint16_t> m_byName; // upper-case names
    // (type, version, ATTRIBUTE upper-case) -> value, first row wins
    QHash<QString, QString> m_systable;
    // (type, version, DTYPE upper-case) -> row, first row wins
    QHash<QString, DisplayType> m_display;
};

} // namespace zsim
