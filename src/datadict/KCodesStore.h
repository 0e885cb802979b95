#pragma once
// The read-only codes database held in memory: every table is read once from
// the SQLite file and kept sorted per index the way the original engine kept
// it (text keys compared case-insensitively, numeric keys as numbers, equal
// keys in insertion order). Readers move a cursor over one index at a time.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace zen::dd {

struct Cell {
    bool null = true;
    bool isText = false;
    qint64 num = 0;
    QString text;   // as stored (numbers also get their decimal text)
    QString folded; // case-folded text, for key comparison
};

class MemTable;

// One index of a table: the row numbers in key order.
class MemIndex {
public:
    MemIndex(const MemTable &table, QString name, std::vector<int> columns, std::vector<bool> numeric);
    const QString &name() const { return m_name; }
    int size() const { return int(m_order.size()); }
    int rowAt(int pos) const { return m_order[size_t(pos)]; }
    // First position whose key is not less than `key` (texts; numeric columns
    // parsed as numbers). `exact` tells whether that row's key equals it.
    int lowerBound(const QStringList &key, bool &exact) const;

private:
    int compareRowKey(int row, const QStringList &key, const std::vector<qint64> &nums,
                      const QStringList &folded) const;

    const MemTable &m_table;
    QString m_name;
    std::vector<int> m_columns;
    std::vector<bool> m_numeric;
    std::vector<int> m_order;
};

class MemTable {
public:
    QString name;
    QStringList columns;
    std::vector<std::vector<Cell>> rows; // insertion order

    const Cell &cell(int row, int column) const;
    // Adds an index over the given columns (numeric flags per column).
    const MemIndex *addIndex(const QString &indexName, std::vector<int> columns, std::vector<bool> numeric);
    const MemIndex *index(const QString &indexName) const;
    // The insertion order, walked as an index.
    const MemIndex *tableOrder() const { return m_tableOrder.get(); }

private:
    friend class MemIndex;
    std::vector<std::unique_ptr<MemIndex>> m_indexes;
    std::unique_ptr<MemIndex> m_tableOrder;
    friend class CodesStore;
};

// A position in one table along one index; -1 means no current row.
class MemCursor {
public:
    void attach(const MemTable *table)
    {
        m_table = table;
        m_index = nullptr;
        m_pos = -1;
    }
    bool isOpen() const { return m_table != nullptr; }
    const MemTable *table() const { return m_table; }
    void setIndex(const MemIndex *index)
    {
        m_index = index;
        m_pos = -1;
    }
    bool seekEqual(const QStringList &key);
    bool seekAtOrAfter(const QStringList &key);
    bool moveFirst();
    bool moveNext();
    bool hasRow() const { return m_index && m_pos >= 0 && m_pos < m_index->size(); }
    const Cell *field(int column) const;
    // Field as text; a NULL field reads as "(null)".
    QString text(int column) const;
    qint64 integer(int column) const;

private:
    const MemTable *m_table = nullptr;
    const MemIndex *m_index = nullptr;
    int m_pos = -1;
};

// The whole file in memory.
class CodesStore {
public:
    // Reads every table of the file; false with an error text when it cannot.
    bool load(const QString &path, QString &error);
    const MemTable *table(const QString &name) const; // exact name
    const std::vector<std::unique_ptr<MemTable>> &tables() const { return m_tables; }

private:
    std::vector<std::unique_ptr<MemTable>> m_tables; // the file's table order
};

} // namespace zen::dd
