/*
 * Walks and edits the rows of one SQLite table through cached prepared statements. The position is
 * a state plus a copy of the current row and its row id; a move either steps the read that is
 * still running or queries afresh from that copy, depending on the database's change count. Edits
 * go to a separate buffer: AddNew or Edit fills it, SetFieldValue checks and stores values, Update
 * writes it out, and a move, Seek or Delete drops it. Open must come first, and Close finalizes
 * the statements.
 */
#include "platform/db/Recordset.h"

#include "platform/db/Database.h"

#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace zen::db {

namespace {

const QString kNoCurrent = QStringLiteral("No current record.");

void bindValue(sqlite3_stmt *stmt, int index, const Value &v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        sqlite3_bind_null(stmt, index);
        break;
    case Value::Kind::Integer:
        sqlite3_bind_int64(stmt, index, v.toInt());
        break;
    case Value::Kind::Real:
        sqlite3_bind_double(stmt, index, v.toDouble());
        break;
    case Value::Kind::Text: {
        const QByteArray utf8 = v.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, because utf8 is gone at the end of this
        // case while the statement runs later.
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

Value columnValue(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return Value(static_cast<qint64>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
        return Value(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                                       sqlite3_column_bytes(stmt, column)));
    // NULL and blobs both read as the null value.
    default:
        return {};
    }
}

} // namespace

Recordset::Recordset(Database &db) : m_db(db) {}

Recordset::~Recordset()
{
    // Named with its class because a derived part is already destroyed here, so no override of
    // Close can run.
    Recordset::Close();
}

void Recordset::requireOpen() const
{
    if (!m_open)
        throw DbError(QStringLiteral("Operation is not allowed when the object is closed."));
}

void Recordset::requireCurrent() const
{
    requireOpen();
    if (m_state == State::Deleted)
        throw DbError(QStringLiteral("Record is deleted."));
    if (m_state != State::OnRow)
        throw DbError(kNoCurrent);
}

void Recordset::Open(const QString &table)
{
    if (m_open)
        throw DbError(QStringLiteral("The recordset is already open."));
    if (!m_db.IsOpen())
        throw DbError(QStringLiteral("The database is not open."));
    if (!m_db.HasTable(table))
        throw DbError(QStringLiteral("Cannot find the input table '%1'.").arg(table));
    std::vector<FieldInfo> fields = readFields(m_db, table);
    // Rows are identified by the engine's row id; a field of one of its names
    // would take its place in every positioning, edit and delete.
    for (const FieldInfo &f : fields)
        for (const char *reserved : {"rowid", "_rowid_", "oid"})
            if (f.name.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0)
                throw DbError(
                    QStringLiteral("Table '%1' has a field named '%2', which is reserved.").arg(table, f.name));
    m_table = table;
    m_fields = std::move(fields);
    // Marks the fields that the table's indexes use at opening; Update refuses a null in them.
    // GetFieldIndex works here because it does not ask for an open recordset.
    m_indexedColumn.assign(m_fields.size(), false);
    for (const IndexInfo &info : readIndexes(m_db, table))
        for (const QString &f : info.fields)
            if (int i = GetFieldIndex(f); i >= 0)
                m_indexedColumn[size_t(i)] = true;
    m_index.clear();
    m_keyColumns.clear();
    m_editMode = EditMode::None;
    {
        QStringList cols, marks, sets;
        for (const FieldInfo &f : m_fields) {
            cols << Database::quote(f.name);
            marks << QStringLiteral("?");
            sets << Database::quote(f.name) + QStringLiteral("=?");
        }
        // For fields A and B of table T this gives INSERT INTO T(A,B) VALUES(?,?), with the names
        // quoted. Update binds by position, so the marks must follow the field order; in the
        // UPDATE text the row id comes last.
        m_insertSql = QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                          .arg(Database::quote(table), cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        m_updateSql =
            QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?").arg(Database::quote(table), sets.join(QLatin1Char(',')));
    }
    // Set before the first query, because Close does nothing on a recordset that is not open and
    // could not clean up after a failure.
    m_open = true;
    m_db.attach(this);
    m_state = State::Empty;
    m_emptyAt = m_db.changeCount();
    try {
        if (!position(statement(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                    .arg(selectList(), Database::quote(m_table), orderBy(false))),
                      1))
            noRow(true);
    } catch (...) {
        // A table that cannot be read is not left open half-way.
        Close();
        throw;
    }
}

void Recordset::Close()
{
    if (!m_open)
        return;
    for (auto &[sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    m_statements.clear();
    // m_read points at one of the statements just finalized, so it must not outlive them.
    m_read = nullptr;
    m_open = false;
    m_db.detach(this);
    m_fields.clear();
    m_row.clear();
    m_buffer.clear();
    m_editMode = EditMode::None;
    m_state = State::Empty;
}

// Ends the running read but keeps m_row, m_rowid and m_state, so the current row stays readable
// and the next move queries afresh from it.
void Recordset::releaseRead()
{
    if (m_read) {
        sqlite3_reset(m_read);
        m_read = nullptr;
    }
}

// Returns the cached statement for this exact SQL text, prepared on first use, reset and with its
// bindings cleared. The map owns it until Close; callers must not finalize it.
sqlite3_stmt *Recordset::statement(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end())
        it = m_statements.emplace(sql, m_db.prepare(sql)).first;
    // The reset below ends that read, so move must no longer find it running.
    if (it->second == m_read)
        m_read = nullptr;
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
}

// The row id comes first and field i follows at column i + 1, the layout stepInto reads.
QString Recordset::selectList() const
{
    QString list = QStringLiteral("rowid");
    for (const FieldInfo &f : m_fields)
        list += QLatin1Char(',') + Database::quote(f.name);
    return list;
}

// With an index on A and B the descending form is A DESC,B DESC,rowid DESC. The row id gives rows
// with equal keys one fixed sequence, and reversing every term makes a backward read the exact
// mirror of a forward one.
QString Recordset::orderBy(bool descending) const
{
    const QString dir = descending ? QStringLiteral(" DESC") : QString();
    QString s;
    for (int c : m_keyColumns)
        s += Database::quote(m_fields[size_t(c)].name) + dir + QLatin1Char(',');
    return s + QStringLiteral("rowid") + dir;
}

QString Recordset::keyTuple(bool withRowid) const
{
    QStringList parts;
    for (int c : m_keyColumns)
        parts << Database::quote(m_fields[size_t(c)].name);
    if (withRowid)
        parts << QStringLiteral("rowid");
    return QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Copies the row the statement yields into the current position. When there is none or the step
// fails, m_row, m_rowid and m_state keep their old values; after false the caller sets the state
// through noRow.
bool Recordset::stepInto(sqlite3_stmt *stmt)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        m_rowid = sqlite3_column_int64(stmt, 0);
        m_row.resize(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i)
            m_row[i] = columnValue(stmt, int(i) + 1);
        m_state = State::OnRow;
        return true;
    }
    sqlite3_reset(stmt);
    if (m_read == stmt)
        m_read = nullptr;
    if (rc != SQLITE_DONE)
        throw m_db.lastError();
    return false;
}

bool Recordset::position(sqlite3_stmt *stmt, int direction)
{
    // One running read per recordset: the previous one is let go.
    if (m_read && m_read != stmt) {
        sqlite3_reset(m_read);
        m_read = nullptr;
    }
    if (!stepInto(stmt))
        return false;
    // Direction and change count are stored with the read; move compares both before stepping it
    // again.
    m_read = stmt;
    m_readDirection = direction;
    m_readAt = m_db.changeCount();
    return true;
}

// Values go in key order with the row id last, matching keyTuple(true). They come from the kept
// copy of the row, which is why a move still works after Delete.
void Recordset::bindPosition(sqlite3_stmt *stmt, int first) const
{
    int n = first;
    for (int c : m_keyColumns)
        bindValue(stmt, n++, m_row[size_t(c)]);
    sqlite3_bind_int64(stmt, n, m_rowid);
}

qint64 Recordset::CountRows() const
{
    requireOpen();
    auto *self = const_cast<Recordset *>(this);
    sqlite3_stmt *stmt = self->statement(QStringLiteral("SELECT count(*) FROM %1").arg(Database::quote(m_table)));
    const int rc = sqlite3_step(stmt);
    const qint64 n = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_reset(stmt);
    if (rc != SQLITE_ROW)
        throw m_db.lastError();
    return n;
}

bool Recordset::tableIsEmpty() const
{
    auto *self = const_cast<Recordset *>(this);
    sqlite3_stmt *stmt = self->statement(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(Database::quote(m_table)));
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw m_db.lastError();
    return rc == SQLITE_DONE;
}

// Sets the state after a query that found nothing. An empty table gets Empty, for which both BOF
// and EOF hold; otherwise the position lies past the end in the direction of travel.
void Recordset::noRow(bool forward, bool seek)
{
    (void)seek;
    if (tableIsEmpty()) {
        m_state = State::Empty;
        m_emptyAt = m_db.changeCount();
    } else {
        m_state = forward ? State::AfterLast : State::BeforeFirst;
    }
}

// Besides testing, rechecks a remembered Empty state when something was written since. If rows
// have appeared the state becomes AfterLast: BOF turns false while EOF stays true.
bool Recordset::IsBOF() const
{
    if (!m_open)
        return true;
    if (m_state == State::Empty && m_emptyAt != m_db.changeCount()) {
        // Rows may have been added since the table was found empty.
        auto *self = const_cast<Recordset *>(this);
        if (tableIsEmpty())
            self->m_emptyAt = m_db.changeCount();
        else
            self->m_state = State::AfterLast;
    }
    return m_state == State::Empty || m_state == State::BeforeFirst;
}

bool Recordset::IsEOF() const
{
    if (!m_open)
        return true;
    (void)IsBOF(); // refreshes an Empty state
    return m_state == State::Empty || m_state == State::AfterLast;
}

// Common path of the moves; a pending edit is dropped. Running off an end is no error here: it
// only sets the state, and the public moves decide what to throw.
void Recordset::move(Query q)
{
    requireOpen();
    m_editMode = EditMode::None;
    const bool forward = q == Query::First || q == Query::After;
    const int direction = forward ? 1 : -1;
    // The running read stands on the current row, so one more step gives the next row in its
    // direction. After a write it might miss or repeat rows, so then the position is queried
    // again.
    if ((q == Query::After || q == Query::Before) && m_state == State::OnRow && m_read &&
        m_readDirection == direction && m_readAt == m_db.changeCount()) {
        if (!stepInto(m_read))
            noRow(forward);
        return;
    }
    QString sql;
    switch (q) {
    case Query::First:
        sql =
            QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(selectList(), Database::quote(m_table), orderBy(false));
        break;
    case Query::Last:
        sql =
            QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(selectList(), Database::quote(m_table), orderBy(true));
        break;
    case Query::After:
    case Query::Before: {
        QStringList marks;
        for (size_t i = 0; i <= m_keyColumns.size(); ++i)
            marks << QStringLiteral("?");
        // With an index on A the next row is the first WHERE (A,rowid) > (?,?) ORDER BY A,rowid.
        // After A = 5 with row id 9 comes 5 with 12, then 6 with 3. Going back uses < and the
        // reversed order, so the nearest earlier row comes first. One arg call fills all places,
        // so a %1 inside a name is left as it is.
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 %4 (%5) ORDER BY %6")
                  .arg(selectList(), Database::quote(m_table), keyTuple(true),
                       forward ? QStringLiteral(">") : QStringLiteral("<"), marks.join(QLatin1Char(',')),
                       orderBy(!forward));
        break;
    }
    }
    sqlite3_stmt *stmt = statement(sql);
    if (q == Query::After || q == Query::Before)
        bindPosition(stmt, 1);
    if (!position(stmt, direction))
        noRow(forward);
}

void Recordset::MoveFirst()
{
    move(Query::First);
    if (m_state == State::Empty)
        throw DbError(kNoCurrent);
}

void Recordset::MoveLast()
{
    move(Query::Last);
    if (m_state == State::Empty)
        throw DbError(kNoCurrent);
}

// Leaving the last row gives AfterLast without an error; only a further call throws. From
// BeforeFirst it enters the table at the first row.
void Recordset::MoveNext()
{
    requireOpen();
    (void)IsBOF();
    switch (m_state) {
    case State::Empty:
    case State::AfterLast:
        throw DbError(kNoCurrent);
    case State::BeforeFirst:
        move(Query::First);
        break;
    case State::OnRow:
    case State::Deleted:
        move(Query::After);
        break;
    }
}

// Mirror of MoveNext. The refresh matters here: rows added to a table found empty turn Empty into
// AfterLast, so the last one is reached instead of an error.
void Recordset::MovePrev()
{
    requireOpen();
    (void)IsBOF();
    switch (m_state) {
    case State::Empty:
    case State::BeforeFirst:
        throw DbError(kNoCurrent);
    case State::AfterLast:
        move(Query::Last);
        break;
    case State::OnRow:
    case State::Deleted:
        move(Query::Before);
        break;
    }
}

// An empty name goes back to stored order by row id. Nothing changes until the name and its fields
// are resolved, so an unknown index keeps the old order and position. An empty table is not an
// error here, unlike in MoveFirst.
void Recordset::SetCurrentIndex(const QString &index)
{
    requireOpen();
    std::vector<int> keys;
    if (!index.isEmpty()) {
        bool found = false;
        for (const IndexInfo &info : readIndexes(m_db, m_table)) {
            if (info.name != index)
                continue;
            for (const QString &f : info.fields) {
                const int i = GetFieldIndex(f);
                if (i < 0)
                    throw DbError(QStringLiteral("Item not found in this collection (field '%1').").arg(f));
                keys.push_back(i);
            }
            found = true;
            break;
        }
        if (!found)
            throw DbError(QStringLiteral("'%1' isn't an index in this table.").arg(index));
    }
    // m_read follows the old order and must not be continued under the new one.
    releaseRead();
    m_index = index;
    m_keyColumns = keys;
    move(Query::First);
}

// Finds the nearest row on the wanted side of the keys, which may cover only the leading fields of
// the index. With rows 10, 20 and 30, >= 15 gives 20, and <= 25 gives 20 too, because the
// descending order puts the closest row first.
bool Recordset::Seek(const QString &op, const std::vector<Value> &keys)
{
    requireOpen();
    if (m_index.isEmpty())
        throw DbError(QStringLiteral("Operation invalid without a current index."));
    if (keys.empty() || keys.size() > m_keyColumns.size())
        throw DbError(QStringLiteral("Invalid number of seek keys."));
    m_editMode = EditMode::None;
    QStringList cols, marks;
    for (size_t i = 0; i < keys.size(); ++i) {
        cols << Database::quote(m_fields[size_t(m_keyColumns[i])].name);
        marks << QStringLiteral("?");
    }
    QString where;
    bool forward = true;
    if (op == QLatin1String("=")) {
        QStringList parts;
        for (const QString &c : cols)
            parts << c + QStringLiteral("=?");
        where = parts.join(QStringLiteral(" AND "));
    } else if (op == QLatin1String(">=") || op == QLatin1String(">") || op == QLatin1String("<=") ||
               op == QLatin1String("<")) {
        forward = op.startsWith(QLatin1Char('>'));
        where = QStringLiteral("(%1) %2 (%3)").arg(cols.join(QLatin1Char(',')), op, marks.join(QLatin1Char(',')));
    } else {
        throw DbError(QStringLiteral("Invalid seek comparison '%1'.").arg(op));
    }
    sqlite3_stmt *stmt = statement(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4")
                                       .arg(selectList(), Database::quote(m_table), where, orderBy(!forward)));
    for (size_t i = 0; i < keys.size(); ++i)
        bindValue(stmt, int(i) + 1, keys[i]);
    // The read of an equal match stops at the last equal row: it cannot go
    // on as the next move, which must reach the rows after it.
    if (position(stmt, op == QLatin1String("=") ? 0 : (forward ? 1 : -1)))
        return true;
    // A failed seek leaves no current row with EOF set, BOF clear.
    noRow(true, true);
    return false;
}

const FieldInfo &Recordset::GetFieldInfo(int index) const
{
    requireOpen();
    if (index < 0 || index >= GetFieldCount())
        throw DbError(QStringLiteral("Item not found in this collection."));
    return m_fields[size_t(index)];
}

int Recordset::GetFieldIndex(const QString &name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name == name)
            return int(i);
    return -1;
}

int Recordset::fieldIndexOrThrow(const QString &name) const
{
    requireOpen();
    const int i = GetFieldIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Item not found in this collection (field '%1').").arg(name));
    return i;
}

Value Recordset::GetFieldValue(const QString &name) const
{
    return GetFieldValue(fieldIndexOrThrow(name));
}

Value Recordset::GetFieldValue(int index) const
{
    requireOpen();
    if (index < 0 || index >= GetFieldCount())
        throw DbError(QStringLiteral("Item not found in this collection."));
    // While a row is being added there may be no current row, so the buffer is consulted before
    // requireCurrent.
    if (m_editMode != EditMode::None)
        return m_buffer[size_t(index)];
    requireCurrent();
    return m_row[size_t(index)];
}

void Recordset::SetFieldValue(const QString &name, const Value &value)
{
    SetFieldValue(fieldIndexOrThrow(name), value);
}

// Converts a value to the form the field stores, or throws; null passes for every type. The null
// rule for indexed fields is applied later, in Update.
Value Recordset::checkedValue(int index, const Value &value) const
{
    const FieldInfo &f = m_fields[size_t(index)];
    if (value.isNull())
        return {};
    auto integral = [&](qint64 lo, qint64 hi) -> Value {
        qint64 n = 0;
        if (value.kind() == Value::Kind::Text) {
            bool ok = false;
            n = value.toString().trimmed().toLongLong(&ok);
            if (!ok)
                throw DbError(QStringLiteral("Data type conversion error (field '%1').").arg(f.name));
        } else if (value.kind() == Value::Kind::Real) {
            // The range is checked before rounding because llround has no defined result for
            // values it cannot represent. The half unit leaves the exact limit to the check below:
            // for a Byte, 255.4 becomes 255, while 255.5 passes here, rounds to 256 and fails
            // there.
            const double d = value.toDouble();
            if (!std::isfinite(d) || d < double(lo) - 0.5 || d > double(hi) + 0.5)
                throw DbError(QStringLiteral("Numeric field overflow (field '%1').").arg(f.name));
            n = value.toInt();
        } else {
            n = value.toInt();
        }
        if (n < lo || n > hi)
            throw DbError(QStringLiteral("Numeric field overflow (field '%1').").arg(f.name));
        return Value(n);
    };
    switch (f.type) {
    case FieldType::Boolean:
        // A Real is tested unrounded: 0.4 counts as true, though toInt would make it 0.
        return Value::boolean(value.kind() == Value::Kind::Real ? value.toDouble() != 0 : value.toInt() != 0);
    case FieldType::Byte:
        return integral(0, 255);
    case FieldType::Integer:
        return integral(-32768, 32767);
    case FieldType::Long:
        return integral(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case FieldType::Double:
    case FieldType::Date: {
        if (value.kind() == Value::Kind::Text) {
            bool ok = false;
            const double d = value.toString().toDouble(&ok);
            if (!ok)
                throw DbError(QStringLiteral("Data type conversion error (field '%1').").arg(f.name));
            return Value(d);
        }
        return Value(value.toDouble());
    }
    case FieldType::Text: {
        // Numbers are turned into text first, and the length is counted in UTF-16 units, not
        // bytes.
        const QString s = value.toString();
        if (s.size() > f.size)
            throw DbError(QStringLiteral("The field '%1' is too small to accept the amount of data you attempted "
                                         "to add.")
                              .arg(f.name));
        // A zero-length text is stored as no value.
        return s.isEmpty() ? Value() : Value(s);
    }
    }
    return value;
}

void Recordset::SetFieldValue(int index, const Value &value)
{
    requireOpen();
    if (index < 0 || index >= GetFieldCount())
        throw DbError(QStringLiteral("Item not found in this collection."));
    if (m_editMode == EditMode::None)
        throw DbError(QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
    m_buffer[size_t(index)] = checkedValue(index, value);
}

// Starts with null in every field. The position is untouched, so this works on an empty table, and
// a row that was current can be read again after Update.
void Recordset::AddNew()
{
    requireOpen();
    m_buffer.assign(m_fields.size(), Value());
    m_editMode = EditMode::AddNew;
}

void Recordset::Edit()
{
    requireCurrent();
    m_buffer = m_row;
    m_editMode = EditMode::Edit;
}

void Recordset::CancelUpdate()
{
    m_editMode = EditMode::None;
}

// Writes the whole buffer, not just the changed fields. A throw before or during the write leaves
// edit mode and buffer in place, so the caller may correct a field and call again.
void Recordset::Update()
{
    requireOpen();
    if (m_editMode == EditMode::None)
        throw DbError(QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
    // A null key would break positioning: an SQL comparison with NULL is not true, so the After
    // and Before queries would pass over such a row.
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_indexedColumn[i] && m_buffer[i].isNull())
            throw DbError(
                QStringLiteral("Index or primary key cannot contain a Null value (field '%1').").arg(m_fields[i].name));
    sqlite3_stmt *stmt = nullptr;
    if (m_editMode == EditMode::AddNew) {
        stmt = statement(m_insertSql);
        for (size_t i = 0; i < m_buffer.size(); ++i)
            bindValue(stmt, int(i) + 1, m_buffer[i]);
    } else {
        if (m_state != State::OnRow)
            throw DbError(kNoCurrent);
        stmt = statement(m_updateSql);
        for (size_t i = 0; i < m_buffer.size(); ++i)
            bindValue(stmt, int(i) + 1, m_buffer[i]);
        sqlite3_bind_int64(stmt, int(m_buffer.size()) + 1, m_rowid);
    }
    try {
        Database::beforeWrite(m_table);
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        DbError e = m_db.lastError();
        sqlite3_reset(stmt);
        throw e; // the row stays pending, as the engine leaves it
    }
    sqlite3_reset(stmt);
    m_db.noteWrite();
    // Keeps the current row in step with the table. If a key field changed, the next move starts
    // from its new place in the order.
    if (m_editMode == EditMode::Edit)
        m_row = m_buffer;
    m_editMode = EditMode::None;
    Database::afterWrite(m_table, false);
}

void Recordset::Delete()
{
    requireCurrent();
    m_editMode = EditMode::None;
    sqlite3_stmt *stmt = statement(QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(Database::quote(m_table)));
    sqlite3_bind_int64(stmt, 1, m_rowid);
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        throw m_db.lastError();
    m_db.noteWrite();
    // The key and row id stay in memory for the next move, but reading a field now throws.
    m_state = State::Deleted;
}

} // namespace zen::db
