#include "platform/db/Database.h"

#include "platform/db/Recordset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace zen::db {

namespace {
// The engine's text for a failed write, naming the trouble of the disk as the
// system names it: "database or disk is full" is a disk without room.
QString engineText(sqlite3 *db, int code, const QString &text)
{
    if ((code & 0xff) == SQLITE_FULL)
        return QStringLiteral("No space left on device");
    if ((code & 0xff) == SQLITE_IOERR) {
        if (const int error = sqlite3_system_errno(db))
            return QStringLiteral("%1 (%2)").arg(text, QString::fromLocal8Bit(std::strerror(error)));
    }
    return text;
}
} // namespace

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

namespace {
Database::WriteFailure &writeFailure()
{
    static Database::WriteFailure failure;
    return failure;
}
bool &writeFailureIsFull()
{
    static bool full = false;
    return full;
}
} // namespace

void Database::setWriteFailureForTest(WriteFailure failure, bool diskFull)
{
    writeFailure() = std::move(failure);
    writeFailureIsFull() = diskFull;
}

void Database::beforeWrite(const QString &table)
{
    if (!writeFailure() || !writeFailure()(table))
        return;
    if (writeFailureIsFull())
        throw DbError(engineText(nullptr, SQLITE_FULL, QString()), SQLITE_FULL);
    throw DbError(QStringLiteral("disk I/O error"), SQLITE_IOERR_WRITE);
}

void Database::afterWrite(const QString &table, bool tableCreated)
{
    if (writeHook())
        writeHook()(table, tableCreated);
}

namespace {
// Every database open in this program, to find the holder of a file.
std::set<Database *> &openDatabases()
{
    static std::set<Database *> open;
    return open;
}
} // namespace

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
    return DbError(engineText(m_db, code, QString::fromUtf8(sqlite3_errmsg(m_db))), code);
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
        const QString text = msg ? QString::fromUtf8(msg) : QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_free(msg);
        throw DbError(engineText(m_db, code, text), code);
    }
}

void Database::openHandle(const QString &path, int flags, bool exclusive, bool readOnly, const QString &uri)
{
    if (m_db)
        throw DbError(QStringLiteral("The database is already open."));
    sqlite3 *db = nullptr;
    const int rc =
        sqlite3_open_v2((uri.isEmpty() ? path : uri).toUtf8().constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw DbError(QStringLiteral("Cannot open database '%1': %2").arg(path, text), rc);
    }
    m_db = db;
    m_path = path;
    openDatabases().insert(this);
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
        openDatabases().erase(this);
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
    // A batch still open was never finished: what it did is not kept.
    if (m_batchDepth > 0) {
        m_batchDepth = 0;
        m_batchDoomed = false;
        rollback();
    }
    openDatabases().erase(this);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
}

void Database::BackupTo(const QString &path) const
{
    sqlite3 *source = handle();
    if (QFileInfo::exists(path))
        throw DbError(QStringLiteral("Database '%1' already exists.").arg(path));
    // The copy is made and checked aside: a copy cut short never stands at
    // `path`.
    const QString aside = path + QStringLiteral(".part");
    auto removeAside = [&] {
        QFile::remove(aside);
        QFile::remove(aside + QStringLiteral("-journal"));
        QFile::remove(aside + QStringLiteral("-wal"));
        QFile::remove(aside + QStringLiteral("-shm"));
    };
    removeAside();
    sqlite3 *target = nullptr;
    QString text;
    int rc = sqlite3_open_v2(aside.toUtf8().constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        if (sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main")) {
            rc = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
            // The copy stands on its own: no journal beside it is needed to read it.
            if (rc == SQLITE_DONE)
                rc = sqlite3_exec(target, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                text = checkedCopy(target);
        } else {
            rc = sqlite3_errcode(target);
        }
    }
    if (text.isEmpty())
        text = target ? QString::fromUtf8(sqlite3_errmsg(target)) : QString::fromUtf8(sqlite3_errstr(rc));
    if (rc == SQLITE_OK)
        rc = sqlite3_close(target);
    else
        sqlite3_close(target);
    if (rc == SQLITE_OK && !QFile::rename(aside, path)) {
        rc = SQLITE_CANTOPEN;
        text = QStringLiteral("the copy could not be put in place");
    }
    if (rc != SQLITE_OK) {
        removeAside();
        throw DbError(QStringLiteral("Cannot copy database '%1' to '%2': %3").arg(m_path, path, text), rc);
    }
}

QString Database::checkedCopy(sqlite3 *copy)
{
    sqlite3_stmt *stmt = nullptr;
    QString verdict;
    if (sqlite3_prepare_v2(copy, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        verdict = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return verdict == QLatin1String("ok") ? QString() : QStringLiteral("the copy does not check out (%1)").arg(verdict);
}

namespace {

// A lock on a copy's scratch folder for as long as the copy runs; the system
// lets go of it when the program ends, however it ends.
class CopyHold {
public:
    explicit CopyHold(const QString &folder)
        : m_fd(folder.isEmpty() ? -1
                                : ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~CopyHold()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CopyHold(const CopyHold &) = delete;
    CopyHold &operator=(const CopyHold &) = delete;

private:
    int m_fd;
};

} // namespace

void Database::RemoveAbandonedCopies(const QString &folder)
{
    static const QRegularExpression scratchName(QStringLiteral("^\\.copy-[A-Za-z0-9]{6}$"));
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!scratchName.match(name).hasMatch())
            continue;
        const QString scratch = folder + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(scratch).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(scratch).removeRecursively();
        ::close(fd);
    }
}

void Database::CopyFile(const QString &from, const QString &to)
{
    const QString wanted = QFileInfo(from).canonicalFilePath();
    for (Database *open : openDatabases())
        if (!wanted.isEmpty() && QFileInfo(open->GetPath()).canonicalFilePath() == wanted) {
            open->BackupTo(to);
            return;
        }
    if (!QFileInfo::exists(from))
        throw DbError(QStringLiteral("Could not find file '%1'.").arg(from));
    // Read only, and shared: an exclusive hold cannot read a journalled file.
    // With no journal beside the file, the file is all there is, and reading it
    // as unchanging leaves nothing behind in the source's folder.
    const auto readOnlyUri = [](const QString &file) {
        return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded) +
               QStringLiteral("?mode=ro");
    };
    const QString journal = from + QStringLiteral("-wal");
    if (!QFileInfo::exists(journal)) {
        Database source;
        source.openHandle(from, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, false, true,
                          readOnlyUri(from) + QStringLiteral("&immutable=1"));
        source.BackupTo(to);
        return;
    }
    try {
        Database source;
        source.openHandle(from, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, false, true, readOnlyUri(from));
        source.BackupTo(to);
        return;
    } catch (const DbError &e) {
        // Reading a file with its journal makes an index file beside them: in
        // a folder that cannot be written (a CD, a share, another user's
        // folder) the two are read from copies made beside `to` instead.
        const int kind = e.code() & 0xff;
        if ((kind != SQLITE_CANTOPEN && kind != SQLITE_READONLY) || QFileInfo::exists(to))
            throw;
        QString why;
        try {
            QTemporaryDir scratch(QFileInfo(to).absolutePath() + QStringLiteral("/.copy-XXXXXX"));
            // Held while it is used: an abandoned one is known by no holder.
            const CopyHold hold(scratch.isValid() ? scratch.path() : QString());
            const QString file = scratch.filePath(QFileInfo(from).fileName());
            QFile source(from), sourceJournal(journal);
            if (!scratch.isValid())
                why = scratch.errorString();
            else if (!source.copy(file))
                why = source.errorString();
            else if (!sourceJournal.copy(file + QStringLiteral("-wal")))
                why = sourceJournal.errorString();
            if (why.isEmpty()) {
                Database copy;
                copy.openHandle(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, false, true, readOnlyUri(file));
                copy.BackupTo(to);
                return;
            }
        } catch (const DbError &again) {
            why = again.description();
        }
        throw DbError(
            QStringLiteral("%1 (a database with its journal beside it is read where a file can be made beside "
                           "it, and its folder may not be written; a copy of the two could not be read "
                           "either: %2)")
                .arg(e.description(), why),
            e.code());
    }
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
    if (m_batchDepth == 0) {
        m_batchDoomed = false;
        exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ++m_batchDepth;
}

void Database::EndBatch(bool commit)
{
    if (m_batchDepth == 0)
        return;
    if (!commit)
        m_batchDoomed = true;
    if (--m_batchDepth > 0 || !m_db)
        return;
    const bool doomed = m_batchDoomed;
    m_batchDoomed = false;
    if (doomed) {
        rollback();
        if (commit)
            throw DbError(QStringLiteral("The changes were not stored: a write they depended on failed."));
        return;
    }
    // The engine may have rolled the transaction back on its own (a full
    // disk, an I/O error): what it held is gone, and that is a failure.
    if (sqlite3_get_autocommit(m_db)) {
        noteWrite();
        throw DbError(
            QStringLiteral("The changes were not stored: the database ended the transaction after an error."));
    }
    try {
        exec(QStringLiteral("COMMIT"));
    } catch (...) {
        // A commit refused (busy, a deferred constraint) leaves the
        // transaction open; nothing of it is kept.
        rollback();
        throw;
    }
}

void Database::rollback()
{
    if (!m_db)
        return;
    if (!sqlite3_get_autocommit(m_db)) {
        releaseReads();
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    noteWrite();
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
