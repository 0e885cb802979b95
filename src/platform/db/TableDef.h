#pragma once
// A table definition as DAO has it: a new table is described field by field
// and then appended (created); an existing one can be read, widened and
// narrowed, and given indexes. Index names are kept per table.

#include "platform/db/DbValue.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace zen::db {

class Database;

struct FieldInfo {
    QString name;
    FieldType type = FieldType::Long;
    int size = 0; // characters for Text; 0 otherwise
};

// Declared SQL type that stores a field type (read back by fieldTypeFromDecl).
QString declaredType(FieldType type, int size);
FieldInfo fieldInfoFromDecl(const QString &name, const QString &declared);
// Reads the fields of an existing table, in table order.
std::vector<FieldInfo> readFields(const Database &db, const QString &table);
// Logical names of a table's indexes and their fields.
struct IndexInfo {
    QString name;
    QStringList fields;
    bool unique = false;
};
std::vector<IndexInfo> readIndexes(const Database &db, const QString &table);

// The most fields a table may have.
constexpr int kMaxFields = 255;

class TableDef {
public:
    explicit TableDef(Database &db) : m_db(db) {}

    // Starts the definition of a new table (nothing is created until Append).
    void Create(const QString &name);
    // Opens the definition of an existing table.
    void Open(const QString &name);
    void Close();
    bool IsOpen() const { return m_open; }
    bool IsAppended() const { return m_appended; }
    const QString &GetName() const { return m_name; }

    // Before Append: adds the field to the definition. After: adds a column.
    void CreateField(const QString &name, FieldType type, int size = 0);
    void DeleteField(const QString &name);
    // Creates the table.
    void Append();

    int GetFieldCount() const { return int(m_fields.size()); }
    const FieldInfo &GetFieldInfo(int index) const;
    int GetFieldIndex(const QString &name) const; // exact name; -1 when absent

    int GetIndexCount() const { return int(m_indexes.size()); }
    const IndexInfo &GetIndexInfo(int index) const;
    // Before Append the index is created with the table.
    void CreateIndex(const QString &name, const QStringList &fields, bool unique);

private:
    void requireOpen() const;
    void createIndexNow(const IndexInfo &info);

    Database &m_db;
    QString m_name;
    bool m_open = false;
    bool m_appended = false;
    std::vector<FieldInfo> m_fields;
    std::vector<IndexInfo> m_indexes;
};

} // namespace zen::db
