#include "platform/db/Database.h"

#include "platform/db/Recordset.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace zen::db {

namespace {
Database::WriteHook &writeHook()
{
    static Database::WriteHook hook;
    return hook;
}
} // namespace

void Database::setWriteHookForTest(WriteHook hook)
{
    writeHook() = std::move(hook);
}

void Database::afterWrite(const QString &table, bool tableCreated)
{
    if (writeHook())
        writeHook()(table, tableCreated);
}

Database::Database() = default;

Database::~Database()
{
    try {
        Close();
    } catch (...) {
    }
}

sqlite3 *Database::handle() const
{
    if (!m_db)
        throw DbError(QStringLiteral("The database is not open."));
    return m_db;
}

QString Database::quote(const QString &identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString Database::physicalIndexName(const QString &table, const QString &index)
{
    return table + QLatin1Char('$') + index;
}

DbError Database::lastError() const
{
    if (!m_db)
        return DbError(QStringLiteral("The database is not open."));
    const int code = sqlite3_extended_errcode(m_db);
    if (code == SQLITE_CONSTRAINT_UNIQUE)
        return DbError(QStringLiteral("The changes were not made because they would create duplicate values in a "
                                      "unique index (%1).")
                           .arg(QString::fromUtf8(sqlite3_errmsg(m_db))),
                       code);
    return DbError(QString::fromUtf8(sqlite3_errmsg(m_db)), code);
}

sqlite3_stmt *Database::prepare(const QString &sql) const
{
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(handle(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw lastError();
    }
    return stmt;
}

void Database::exec(const QString &sql) const
{
    char *msg = nullptr;
    if (sqlite3_exec(handle(), sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(m_db);
        QString text = msg ? QString::fromUtf8(msg) : QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_free(msg);
        throw DbError(text, code);
    }
}

void Database::openHandle(const QString &path, int flags, bool exclusive, bool readOnly)
{
    if (m_db)
        throw DbError(QStringLiteral("The database is already open."));
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw DbError(QStringLiteral("Cannot open database '%1': %2").arg(path, text), rc);
    }
    m_db = db;
    m_path = path;
    try {
        // Files may come from elsewhere: no triggers, views or schema functions
        // of a crafted file run here.
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        sqlite3_busy_timeout(db, 0);
        if (exclusive)
            exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        // Reading the schema is the first access: it fails for a file that is
        // not a database.
        exec(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
        if (!readOnly) {
            // Every row is stored on its own; WAL with NORMAL sync keeps that cheap.
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
        if (exclusive && !readOnly) {
            // Take the lock now, so that a second opener is refused at open time.
            exec(QStringLiteral("BEGIN EXCLUSIVE"));
            exec(QStringLiteral("COMMIT"));
        }
    } catch (const DbError &e) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_path.clear();
        if (e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED || (e.code() & 0xFF) == SQLITE_BUSY)
            throw DbError(QStringLiteral("The database '%1' is in use by another holder.").arg(path), e.code());
        if ((e.code() & 0xFF) == SQLITE_NOTADB)
            throw DbError(QStringLiteral("'%1' is not a database file.").arg(path), e.code());
        throw DbError(QStringLiteral("Cannot open database '%1': %2").arg(path, e.description()), e.code());
    }
}

void Database::Create(const QString &path)
{
    if (QFileInfo::exists(path))
        throw DbError(QStringLiteral("Database '%1' already exists.").arg(path));
    openHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, false);
}

void Database::Open(const QString &path, bool exclusive, bool readOnly)
{
    if (!QFileInfo::exists(path))
        throw DbError(QStringLiteral("Could not find file '%1'.").arg(path));
    openHandle(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, exclusive, readOnly);
}

void Database::Close()
{
    if (!m_db)
        return;
    // Copy: closing a recordset detaches it.
    const std::set<Recordset *> open = m_recordsets;
    for (Recordset *rs : open)
        rs->Close();
    if (m_batchDepth > 0) {
        m_batchDepth = 0;
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
}

void Database::releaseReads()
{
    for (Recordset *rs : m_recordsets)
        rs->releaseRead();
}

QStringList Database::GetTableNames() const
{
    QStringList names;
    sqlite3_stmt *stmt = prepare(QStringLiteral(
        "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY rowid"));
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
}

int Database::GetTableDefCount() const
{
    return int(GetTableNames().size());
}

QString Database::GetTableDefName(int index) const
{
    const QStringList names = GetTableNames();
    if (index < 0 || index >= names.size())
        throw DbError(QStringLiteral("Item not found in this collection."));
    return names.at(index);
}

bool Database::HasTable(const QString &name) const
{
    return GetTableNames().contains(name, Qt::CaseSensitive);
}

void Database::BeginBatch()
{
    if (m_batchDepth == 0)
        exec(QStringLiteral("BEGIN IMMEDIATE"));
    ++m_batchDepth;
}

void Database::EndBatch()
{
    if (m_batchDepth == 0)
        return;
    if (--m_batchDepth == 0 && m_db)
        exec(QStringLiteral("COMMIT"));
}

void Database::Checkpoint()
{
    if (!m_db || m_batchDepth > 0)
        return;
    // A read still running would keep the journal's frames in use.
    releaseReads();
    exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

} // namespace zen::db
