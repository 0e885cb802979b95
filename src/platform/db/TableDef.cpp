#include "platform/db/TableDef.h"

#include "platform/db/Database.h"

#include <QRegularExpression>
#include <sqlite3.h>

namespace zen::db {

// SQLite does not enforce the length in TEXT(50), so the declaration serves to record the field's
// type and size. fieldInfoFromDecl must recognise each name produced here.
QString declaredType(FieldType type, int size)
{
    switch (type) {
    case FieldType::Boolean:
        return QStringLiteral("BOOLEAN");
    case FieldType::Byte:
        return QStringLiteral("BYTE");
    case FieldType::Integer:
        return QStringLiteral("SHORT");
    case FieldType::Long:
        return QStringLiteral("LONG");
    case FieldType::Double:
        return QStringLiteral("DOUBLE");
    case FieldType::Date:
        return QStringLiteral("DATETIME");
    case FieldType::Text:
        return QStringLiteral("TEXT(%1)").arg(size > 0 ? size : 255);
    }
    return QStringLiteral("LONG");
}

// Reads back a declared type: TEXT(40) gives Text of size 40, plain TEXT gives 255. Types that
// declaredType does not produce are matched loosely after the exact names, so INTEGER becomes
// Long; whatever is left, an empty type included, becomes Double.
FieldInfo fieldInfoFromDecl(const QString &name, const QString &declared)
{
    FieldInfo f;
    f.name = name;
    const QString d = declared.trimmed().toUpper();
    if (d == QLatin1String("BOOLEAN"))
        f.type = FieldType::Boolean;
    else if (d == QLatin1String("BYTE"))
        f.type = FieldType::Byte;
    else if (d == QLatin1String("SHORT"))
        f.type = FieldType::Integer;
    else if (d == QLatin1String("LONG"))
        f.type = FieldType::Long;
    else if (d == QLatin1String("DOUBLE"))
        f.type = FieldType::Double;
    else if (d == QLatin1String("DATETIME"))
        f.type = FieldType::Date;
    else if (d.startsWith(QLatin1String("TEXT"))) {
        f.type = FieldType::Text;
        static const QRegularExpression sizeRe(QStringLiteral("\\((\\d+)\\)"));
        const auto m = sizeRe.match(d);
        f.size = m.hasMatch() ? m.captured(1).toInt() : 255;
    } else if (d.contains(QLatin1String("INT")))
        f.type = FieldType::Long;
    else if (d.contains(QLatin1String("CHAR")) || d.contains(QLatin1String("CLOB"))) {
        f.type = FieldType::Text;
        f.size = 255;
    } else
        f.type = FieldType::Double;
    return f;
}

// Returns the fields in column order, on which the recordsets' field positions depend. The table
// name is bound as a value, so it needs no quoting; an unknown table gives an empty list.
std::vector<FieldInfo> readFields(const Database &db, const QString &table)
{
    std::vector<FieldInfo> fields;
    sqlite3_stmt *stmt = db.prepare(QStringLiteral("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid"));
    const QByteArray t = table.toUtf8();
    sqlite3_bind_text(stmt, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        fields.push_back(
            fieldInfoFromDecl(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))),
                              QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)))));
    }
    sqlite3_finalize(stmt);
    return fields;
}

// Lists the indexes made by CREATE INDEX (origin 'c') whose name starts with the table name and
// '$'. For table Log, Log$ByTime is returned as ByTime. The column lookup needs the full name
// again, hence physicalIndexName.
std::vector<IndexInfo> readIndexes(const Database &db, const QString &table)
{
    std::vector<IndexInfo> indexes;
    const QString prefix = table + QLatin1Char('$');
    sqlite3_stmt *stmt = db.prepare(
        QStringLiteral("SELECT name, \"unique\" FROM pragma_index_list(?1) WHERE origin='c' ORDER BY seq DESC"));
    const QByteArray t = table.toUtf8();
    sqlite3_bind_text(stmt, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const QString physical = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        if (!physical.startsWith(prefix))
            continue; // not one of ours
        IndexInfo info;
        info.name = physical.mid(prefix.size());
        info.unique = sqlite3_column_int(stmt, 1) != 0;
        indexes.push_back(info);
    }
    sqlite3_finalize(stmt);
    for (IndexInfo &info : indexes) {
        sqlite3_stmt *cols = db.prepare(QStringLiteral("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"));
        const QByteArray p = Database::physicalIndexName(table, info.name).toUtf8();
        sqlite3_bind_text(cols, 1, p.constData(), int(p.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(cols) == SQLITE_ROW)
            info.fields << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(cols, 0)));
        sqlite3_finalize(cols);
    }
    return indexes;
}

void TableDef::requireOpen() const
{
    if (!m_open)
        throw DbError(QStringLiteral("The table definition is not open."));
}

// Starts an empty definition and drops any earlier one; the database is not touched, not even to
// look for a table of this name.
void TableDef::Create(const QString &name)
{
    if (name.isEmpty())
        throw DbError(QStringLiteral("A table name is required."));
    m_name = name;
    m_open = true;
    m_appended = false;
    m_fields.clear();
    m_indexes.clear();
}

void TableDef::Open(const QString &name)
{
    if (!m_db.HasTable(name))
        throw DbError(QStringLiteral("Item not found in this collection (table '%1').").arg(name));
    m_name = name;
    m_open = true;
    m_appended = true;
    m_fields = readFields(m_db, name);
    m_indexes = readIndexes(m_db, name);
}

void TableDef::Close()
{
    m_open = false;
    m_appended = false;
    m_fields.clear();
    m_indexes.clear();
}

// Makes no open check: a closed definition has no fields, so every index is out of range.
const FieldInfo &TableDef::GetFieldInfo(int index) const
{
    if (index < 0 || index >= GetFieldCount())
        throw DbError(QStringLiteral("Item not found in this collection."));
    return m_fields[size_t(index)];
}

int TableDef::GetFieldIndex(const QString &name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name == name)
            return int(i);
    return -1;
}

const IndexInfo &TableDef::GetIndexInfo(int index) const
{
    if (index < 0 || index >= GetIndexCount())
        throw DbError(QStringLiteral("Item not found in this collection."));
    return m_indexes[size_t(index)];
}

void TableDef::CreateField(const QString &name, FieldType type, int size)
{
    requireOpen();
    if (name.isEmpty())
        throw DbError(QStringLiteral("A field name is required."));
    // SQLite treats column names that differ only in ASCII case as the same, so this comparison
    // ignores case, unlike GetFieldIndex.
    for (const FieldInfo &f : m_fields)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            throw DbError(QStringLiteral("Field '%1' already exists in table '%2'.").arg(name, m_name));
    if (GetFieldCount() >= kMaxFields)
        throw DbError(QStringLiteral("Too many fields defined (table '%1').").arg(m_name));
    // Only Text carries a size: Text with 0 gets 255, while Long with 10 gets 0.
    FieldInfo f{name, type, type == FieldType::Text ? (size > 0 ? size : 255) : 0};
    if (m_appended) {
        // Running reads have to be dropped before the schema changes; noteWrite afterwards makes
        // recordsets query anew at their next move.
        m_db.releaseReads();
        m_db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                      .arg(Database::quote(m_name), Database::quote(name), declaredType(f.type, f.size)));
        m_db.noteWrite();
    }
    m_fields.push_back(f);
}

void TableDef::DeleteField(const QString &name)
{
    requireOpen();
    const int i = GetFieldIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Item not found in this collection (field '%1').").arg(name));
    // On an existing table SQLite itself refuses to drop a column that an index uses.
    if (m_appended) {
        m_db.releaseReads();
        m_db.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(Database::quote(m_name), Database::quote(name)));
        m_db.noteWrite();
    }
    m_fields.erase(m_fields.begin() + i);
}

void TableDef::Append()
{
    requireOpen();
    if (m_appended)
        throw DbError(QStringLiteral("Table '%1' already exists.").arg(m_name));
    if (m_fields.empty())
        throw DbError(QStringLiteral("Table '%1' has no fields.").arg(m_name));
    QStringList cols;
    for (const FieldInfo &f : m_fields)
        cols << Database::quote(f.name) + QLatin1Char(' ') + declaredType(f.type, f.size);
    m_db.releaseReads();
    m_db.exec(QStringLiteral("CREATE TABLE %1(%2)").arg(Database::quote(m_name), cols.join(QLatin1Char(','))));
    m_db.noteWrite();
    m_appended = true;
    // createIndexNow adds each index to m_indexes itself. The pending list is therefore copied and
    // cleared first; otherwise the indexes would be listed twice and the loop would walk a vector
    // that grows under it.
    const std::vector<IndexInfo> pending = m_indexes;
    m_indexes.clear();
    for (const IndexInfo &info : pending)
        createIndexNow(info);
    // Reported once, after the table and its indexes are in place.
    Database::afterWrite(m_name, true);
}

// Index names are compared exactly and only within this table. Before Append the field names are
// taken as given and checked when the index is made.
void TableDef::CreateIndex(const QString &name, const QStringList &fields, bool unique)
{
    requireOpen();
    if (name.isEmpty() || fields.isEmpty())
        throw DbError(QStringLiteral("Invalid index definition."));
    for (const IndexInfo &i : m_indexes)
        if (i.name == name)
            throw DbError(QStringLiteral("Index '%1' already exists.").arg(name));
    IndexInfo info{name, fields, unique};
    if (m_appended)
        createIndexNow(info);
    else
        m_indexes.push_back(info);
}

// Checks the fields before running any SQL, then creates the index under its physical name. A
// unique index on A and B of table T becomes CREATE UNIQUE INDEX ... ON T(A,B), with the names
// quoted.
void TableDef::createIndexNow(const IndexInfo &info)
{
    QStringList cols;
    for (const QString &f : info.fields) {
        if (GetFieldIndex(f) < 0)
            throw DbError(QStringLiteral("Item not found in this collection (field '%1').").arg(f));
        cols << Database::quote(f);
    }
    m_db.releaseReads();
    m_db.exec(QStringLiteral("CREATE %1INDEX %2 ON %3(%4)")
                  .arg(info.unique ? QStringLiteral("UNIQUE ") : QString(),
                       Database::quote(Database::physicalIndexName(m_name, info.name)), Database::quote(m_name),
                       cols.join(QLatin1Char(','))));
    m_db.noteWrite();
    m_indexes.push_back(info);
}

} // namespace zen::db
