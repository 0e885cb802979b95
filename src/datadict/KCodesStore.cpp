/*
 * Loads the tables of an SQLite file into memory and answers keyed lookups without going back to
 * the file. CodesStore::load turns rows into cells that carry text, a number and case-folded text,
 * and then builds the indexes; this order matters because an index fixes its row order when
 * constructed. An index is a sorted list of row numbers, which lowerBound searches by halving, and
 * a MemCursor turns the position found into cells. The store owns the tables and they own their
 * indexes, so pointers handed out end with the next load.
 */
#include "datadict/KCodesStore.h"

#include <QUrl>
#include <algorithm>
#include <sqlite3.h>

namespace zen::dd {

namespace {

// Compares instead of subtracting, since a 64-bit difference can overflow or not fit the int
// result.
int compareNumbers(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A key text read as a number for a numeric key column; text that is not a
// number cannot equal any stored number.
bool parseKeyNumber(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

MemIndex::MemIndex(const MemTable &table, QString name, std::vector<int> columns, std::vector<bool> numeric)
    : m_table(table), m_name(std::move(name)), m_columns(std::move(columns)), m_numeric(std::move(numeric))
{
    // Only row numbers are sorted, and only once: rows added to the table later would not appear
    // in this index.
    m_order.resize(table.rows.size());
    for (size_t i = 0; i < m_order.size(); ++i)
        m_order[i] = int(i);
    if (m_columns.empty())
        return; // table order
    auto less = [this](int a, int b) {
        for (size_t k = 0; k < m_columns.size(); ++k) {
            const Cell &ca = m_table.cell(a, m_columns[k]);
            const Cell &cb = m_table.cell(b, m_columns[k]);
            // Text columns go by folded text, so "10" sorts before "9" and case is ignored;
            // numeric columns go by num, so 9 comes before 10.
            int c = m_numeric[k] ? compareNumbers(ca.num, cb.num) : ca.folded.compare(cb.folded);
            if (c != 0)
                return c < 0;
        }
        return a < b; // equal keys keep their insertion order
    };
    std::sort(m_order.begin(), m_order.end(), less);
}

int MemIndex::compareRowKey(int row, const QStringList &key, const std::vector<qint64> &nums,
                            const QStringList &folded) const
{
    // Stops at the shorter of index and key, so a short key acts as a prefix: a single part equals
    // every row whose first column matches it.
    for (size_t k = 0; k < m_columns.size() && k < size_t(key.size()); ++k) {
        const Cell &c = m_table.cell(row, m_columns[k]);
        int r = m_numeric[k] ? compareNumbers(c.num, nums[k]) : c.folded.compare(folded[int(k)]);
        if (r != 0)
            return r;
    }
    return 0;
}

// Gives the position of the first entry not less than the key, or size() when all are less. Among
// duplicates this is the earliest row of the table, so moveNext can step through the rest.
int MemIndex::lowerBound(const QStringList &key, bool &exact) const
{
    exact = false;
    std::vector<qint64> nums(m_columns.size(), 0);
    QStringList folded;
    bool numbersOk = true;
    for (size_t k = 0; k < m_columns.size(); ++k) {
        const QString part = k < size_t(key.size()) ? key[int(k)] : QString();
        folded << part.toCaseFolded();
        // A part that is not a number counts as 0 for the position but rules out an exact hit, so
        // "abc" does not match a stored 0. A numeric column that a short key does not reach rules
        // it out too.
        if (m_numeric[k] && !parseKeyNumber(part, nums[k]))
            numbersOk = false;
    }
    int lo = 0;
    int hi = size();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (compareRowKey(m_order[size_t(mid)], key, nums, folded) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < size() && numbersOk)
        exact = compareRowKey(m_order[size_t(lo)], key, nums, folded) == 0;
    return lo;
}

// The row must be valid, as only the column is checked. A column outside the row gives one shared
// empty cell, so callers can use the reference without a test.
const Cell &MemTable::cell(int row, int column) const
{
    static const Cell empty;
    const auto &r = rows[size_t(row)];
    if (column < 0 || size_t(column) >= r.size())
        return empty;
    return r[size_t(column)];
}

const MemIndex *MemTable::addIndex(const QString &indexName, std::vector<int> cols, std::vector<bool> numeric)
{
    // A name already in use returns the existing index, and the new column list is ignored.
    if (const MemIndex *existing = index(indexName))
        return existing;
    // Each index has its own allocation, so pointers already given out stay good when the vector
    // grows.
    m_indexes.push_back(std::make_unique<MemIndex>(*this, indexName, std::move(cols), std::move(numeric)));
    return m_indexes.back().get();
}

const MemIndex *MemTable::index(const QString &indexName) const
{
    for (const auto &i : m_indexes)
        if (i->name() == indexName)
            return i.get();
    return nullptr;
}

bool MemCursor::seekEqual(const QStringList &key)
{
    // Cleared first, so a failed seek leaves no current row instead of the previous one.
    m_pos = -1;
    if (!m_index)
        return false;
    bool exact = false;
    int pos = m_index->lowerBound(key, exact);
    if (!exact)
        return false;
    m_pos = pos;
    return true;
}

// The row found may have a different key or lie past the wanted group, so the caller has to
// compare its fields.
bool MemCursor::seekAtOrAfter(const QStringList &key)
{
    m_pos = -1;
    if (!m_index)
        return false;
    bool exact = false;
    int pos = m_index->lowerBound(key, exact);
    if (pos >= m_index->size())
        return false;
    m_pos = pos;
    return true;
}

bool MemCursor::moveFirst()
{
    m_pos = -1;
    if (!m_index || m_index->size() == 0)
        return false;
    m_pos = 0;
    return true;
}

bool MemCursor::moveNext()
{
    if (!hasRow())
        return false;
    ++m_pos;
    if (m_pos >= m_index->size()) {
        // Stays one past the last row; a new seek or moveFirst is needed to go on.
        m_pos = m_index->size();
        return false;
    }
    return true;
}

// Null means there is no current row; a column outside the row gives the empty cell instead.
const Cell *MemCursor::field(int column) const
{
    if (!hasRow())
        return nullptr;
    return &m_table->cell(m_index->rowAt(m_pos), column);
}

QString MemCursor::text(int column) const
{
    const Cell *c = field(column);
    // No row and a null cell look the same here; field() tells them apart.
    if (!c || c->null)
        return QStringLiteral("(null)");
    return c->text;
}

qint64 MemCursor::integer(int column) const
{
    const Cell *c = field(column);
    if (!c || c->null)
        return 0;
    if (c->isText) {
        bool ok = false;
        // Decimal only: " 12 " gives 12, while "0x10" gives 0, just as a null cell or no row does.
        qint64 v = c->text.trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return c->num;
}

bool CodesStore::load(const QString &path, QString &error)
{
    m_tables.clear();
    sqlite3 *db = nullptr;
    // immutable: the file is never written while we read it, and no lock or
    // journal file is needed beside it.
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&immutable=1";
    int rc = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        // SQLite can hand back a handle even when opening fails, so it is closed here too; closing
        // a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    auto fail = [&](const QString &what) {
        // The message belongs to the connection, so it is copied before the close.
        error = what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        m_tables.clear();
        return false;
    };
    QStringList names;
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid", -1, &st,
                               nullptr) != SQLITE_OK)
            return fail(QStringLiteral("reading the table list"));
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        // Finalized before rc is checked, because sqlite3_close refuses a connection that still
        // has an open statement.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return fail(QStringLiteral("reading the table list"));
    }
    for (const QString &name : names) {
        if (name.startsWith(QLatin1String("sqlite_")))
            continue;
        // Allocated on its own because its indexes refer to it: moving the pointer into m_tables
        // leaves the table where it is.
        auto table = std::make_unique<MemTable>();
        table->name = name;
        QString quoted = name;
        // Inside a quoted SQL name a quote is doubled, so a"b is written "a""b".
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        const QByteArray sql = "SELECT * FROM \"" + quoted.toUtf8() + "\" ORDER BY rowid";
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
            return fail(QStringLiteral("reading table %1").arg(name));
        const int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i)
            table->columns << QString::fromUtf8(sqlite3_column_name(st, i));
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<Cell> row(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                Cell &c = row[size_t(i)];
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                case SQLITE_FLOAT:
                    c.null = false;
                    // A fraction is cut off: 2.7 becomes 2, and the text made from it is "2".
                    c.num = sqlite3_column_int64(st, i);
                    c.text = QString::number(c.num);
                    break;
                default: {
                    c.null = false;
                    c.isText = true;
                    const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                    c.text = QString::fromUtf8(t ? t : "");
                    bool ok = false;
                    qint64 v = c.text.trimmed().toLongLong(&ok);
                    c.num = ok ? v : 0;
                    break;
                }
                }
                c.folded = c.text.toCaseFolded();
            }
            table->rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return fail(QStringLiteral("reading table %1").arg(name));
        table->m_tableOrder = std::make_unique<MemIndex>(*table, QStringLiteral("(table order)"), std::vector<int>{},
                                                         std::vector<bool>{});
        // The indexes the program seeks on, by the kind of table.
        if (name == QLatin1String("systable")) {
            // Columns are given by position, so these indexes depend on the column order in the
            // file. Here the middle column compares as a number and the outer two as folded text.
            table->addIndex(QStringLiteral("ATTRIB_IDX"), {0, 1, 2}, {false, true, false});
        } else if (name == QLatin1String("dspstr")) {
            table->addIndex(QStringLiteral("DTYPE_IDX"), {0, 1, 2}, {false, true, false});
        } else if (name.startsWith(QLatin1String("codes_"))) {
            table->addIndex(QStringLiteral("CODES_IDX"), {0}, {false});
            table->addIndex(QStringLiteral("HEX_IDX"), {1}, {false});
            table->addIndex(QStringLiteral("STAT_IDX"), {5}, {true});
        }
        m_tables.push_back(std::move(table));
    }
    sqlite3_close(db);
    return true;
}

const MemTable *CodesStore::table(const QString &name) const
{
    for (const auto &t : m_tables)
        if (t->name == name)
            return t.get();
    return nullptr;
}

} // namespace zen::dd
