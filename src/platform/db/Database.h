#pragma once
// A database file on SQLite that behaves as the log-database code expects of
// a DAO database: created empty, opened exclusively (a second holder is
// refused at open time), tables listed without the engine's own ones.

#include "platform/db/DbError.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <set>

struct sqlite3;
struct sqlite3_stmt;

namespace zen::db {

class Recordset;

class Database {
public:
    Database();
    virtual ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Creates a new empty database file (which must not exist) and keeps it open.
    void Create(const QString &path);
    // Opens an existing database file. Exclusive: nobody else may hold it
    // while it is open here, and a holder already there makes this fail.
    void Open(const QString &path, bool exclusive = true, bool readOnly = false);
    // Closes every recordset still open on it, then the file.
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    const QString &GetPath() const { return m_path; }

    // Table definitions in the order the database keeps them (creation order),
    // without the engine's internal tables.
    int GetTableDefCount() const;
    QString GetTableDefName(int index) const;
    QStringList GetTableNames() const;
    // Exact (case-sensitive) comparison of names.
    bool HasTable(const QString &name) const;

    // Groups the writes made until the matching EndBatch into one transaction.
    // The outermost EndBatch(true) commits, and throws when the commit fails
    // (the transaction is then rolled back). EndBatch(false) at any depth
    // dooms the whole transaction: it is rolled back when the outermost batch
    // ends, and a commit asked for after that throws.
    void BeginBatch();
    void EndBatch(bool commit = true);
    bool InBatch() const { return m_batchDepth > 0; }

    // Writes a consistent copy of this open database, journal included, to a
    // new file at `path` (through the engine's online backup). The copy is
    // written and checked beside `path`, then renamed into place.
    void BackupTo(const QString &path) const;
    // Copies the database file at `from` to the new file `to`: through the
    // holder in this program when one has it open, else through a connection
    // of its own. Plain file copies would miss what the journal holds.
    static void CopyFile(const QString &from, const QString &to);
    // Removes the scratch folders a copy of CopyFile left in `folder` when its
    // program was stopped on the way; one a running copy holds stays.
    static void RemoveAbandonedCopies(const QString &folder);

    // Moves the write-ahead journal into the database file and cuts the
    // journal to nothing, so that an open database holds only its data.
    void Checkpoint();

    // Test seam: called after every row stored and every table created, with
    // the table's name (a test can stop the process at a chosen write).
    using WriteHook = std::function<void(const QString &table, bool tableCreated)>;
    static void setWriteHookForTest(WriteHook hook);
    static void afterWrite(const QString &table, bool tableCreated);
    // Test seam: asked before a row is stored; true makes that write fail
    // as a failing disk would (a full one with `diskFull`), with nothing stored.
    using WriteFailure = std::function<bool(const QString &table)>;
    static void setWriteFailureForTest(WriteFailure failure, bool diskFull = false);
    static void beforeWrite(const QString &table);

    // --- for the layer's own classes ---
    sqlite3 *handle() const;
    // Identifier in double quotes, embedded quotes doubled.
    static QString quote(const QString &identifier);
    // Prepared statement; the caller finalizes it.
    sqlite3_stmt *prepare(const QString &sql) const;
    void exec(const QString &sql) const;
    // The engine's last error as a DbError, prefixed when a context is given.
    DbError lastError() const;
    // Physical name of an index: index names are per table here, per database in SQLite.
    static QString physicalIndexName(const QString &table, const QString &index);
    // Counts every write; recordsets use it to know when their open read is stale.
    quint64 changeCount() const { return m_changes; }
    void noteWrite() { ++m_changes; }
    // Before a change of the schema: every recordset drops its running read.
    void releaseReads();

    void attach(Recordset *rs) { m_recordsets.insert(rs); }
    void detach(Recordset *rs) { m_recordsets.erase(rs); }

private:
    // `uri`, when given, is what the engine opens; `path` is the file it names.
    void openHandle(const QString &path, int flags, bool exclusive, bool readOnly, const QString &uri = {});
    // Empty when the freshly written copy passes the engine's own check, else
    // what is wrong with it.
    static QString checkedCopy(sqlite3 *copy);
    void rollback();

    sqlite3 *m_db = nullptr;
    QString m_path;
    quint64 m_changes = 0;
    int m_batchDepth = 0;
    bool m_batchDoomed = false;
    std::set<Recordset *> m_recordsets;
};

// Scope of one batch of writes (see Database::BeginBatch). Left by an
// exception, the batch is rolled back; left normally, it is committed, and a
// commit that fails throws from here.
class Batch {
public:
    explicit Batch(Database &db) : m_db(db), m_uncaught(std::uncaught_exceptions()) { m_db.BeginBatch(); }
    ~Batch() noexcept(false)
    {
        if (m_ended)
            return;
        if (std::uncaught_exceptions() > m_uncaught) {
            try {
                m_db.EndBatch(false);
            } catch (...) {
            }
            return;
        }
        m_db.EndBatch(true);
    }
    // Ends the batch here, committing it; throws when the commit fails.
    void Commit()
    {
        m_ended = true;
        m_db.EndBatch(true);
    }
    // Ends the batch here, undoing its writes.
    void Rollback()
    {
        m_ended = true;
        m_db.EndBatch(false);
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    Database &m_db;
    int m_uncaught;
    bool m_ended = false;
};

} // namespace zen::db
