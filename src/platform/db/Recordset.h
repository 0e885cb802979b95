#pragma once
// A table-type recordset as DAO has it: the rows of one table in the order of
// a named index (ties in insertion order; stored order without an index),
// BOF/EOF, seek on the index, and one-row add-new/edit/update/delete.
//
// The position is kept as (index key, row id) and every move is an indexed
// query from there, so rows appended through any recordset of the database
// are seen at once. A running forward or backward read is reused for the
// next move while nothing has been written.

#include "platform/db/DbError.h"
#include "platform/db/DbValue.h"
#include "platform/db/TableDef.h"

#include <QString>
#include <map>
#include <vector>

struct sqlite3_stmt;

namespace zen::db {

class Database;

class Recordset {
public:
    enum class EditMode { None, Edit, AddNew };

    explicit Recordset(Database &db);
    virtual ~Recordset();
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;

    // Opens the table; positioned on its first row (stored order) when it has one.
    void Open(const QString &table);
    virtual void Close();
    bool IsOpen() const { return m_open; }
    Database &GetDatabase() const { return m_db; }
    const QString &GetSourceTable() const { return m_table; }
    // Number of rows of the table, counted by the engine.
    qint64 CountRows() const;

    bool CanAppend() const { return m_open; }
    bool CanUpdate() const { return m_open; }

    // Orders the rows by the index of that (logical) name and moves to the first.
    void SetCurrentIndex(const QString &index);
    const QString &GetCurrentIndex() const { return m_index; }

    bool IsBOF() const;
    bool IsEOF() const;

    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrev();
    // Seek on the current index with "=", ">=", ">", "<=" or "<" and up to as
    // many keys as the index has fields. Found: that row is current. Not found:
    // no current row and EOF (not BOF) set.
    bool Seek(const QString &op, const std::vector<Value> &keys);

    int GetFieldCount() const { return int(m_fields.size()); }
    const FieldInfo &GetFieldInfo(int index) const;
    // Exact name; -1 when absent.
    int GetFieldIndex(const QString &name) const;

    // Reads a field of the current row, or of the row being edited or added.
    Value GetFieldValue(const QString &name) const;
    Value GetFieldValue(int index) const;
    // Sets a field of the row being edited or added, checked against its type
    // and size as the engine would.
    void SetFieldValue(const QString &name, const Value &value);
    void SetFieldValue(int index, const Value &value);

    void AddNew();
    void Edit();
    void Update();
    void CancelUpdate();
    // Deletes the current row; it stays current (unreadable) until the next move.
    virtual void Delete();
    EditMode GetEditMode() const { return m_editMode; }

    // Layer use: drop a running read before the schema changes.
    void releaseRead();

private:
    enum class State { Empty, BeforeFirst, AfterLast, OnRow, Deleted };
    enum class Query { First, Last, After, Before };

    void requireOpen() const;
    void requireCurrent() const;
    int fieldIndexOrThrow(const QString &name) const;
    sqlite3_stmt *statement(const QString &sql);
    QString selectList() const;
    QString orderBy(bool descending) const;
    QString keyTuple(bool withRowid) const;
    // Runs a positioning query and takes its first row; false when none.
    bool position(sqlite3_stmt *stmt, int direction);
    bool stepInto(sqlite3_stmt *stmt);
    void bindPosition(sqlite3_stmt *stmt, int first) const;
    void move(Query q);
    void noRow(bool forward, bool seek = false);
    bool tableIsEmpty() const;
    Value checkedValue(int index, const Value &value) const;

    Database &m_db;
    QString m_table;
    QString m_index;
    bool m_open = false;
    std::vector<FieldInfo> m_fields;
    std::vector<int> m_keyColumns;     // field positions of the current index
    std::vector<bool> m_indexedColumn; // fields that any index of the table holds

    State m_state = State::Empty;
    quint64 m_emptyAt = 0;    // change count when Empty was last confirmed
    std::vector<Value> m_row; // current row
    qint64 m_rowid = 0;

    EditMode m_editMode = EditMode::None;
    std::vector<Value> m_buffer; // row being edited or added

    std::map<QString, sqlite3_stmt *> m_statements;
    // Statements of every row write, made once per opening.
    QString m_insertSql;
    QString m_updateSql;
    sqlite3_stmt *m_read = nullptr; // running read, positioned on the current row
    int m_readDirection = 0;
    quint64 m_readAt = 0;
};

} // namespace zen::db
