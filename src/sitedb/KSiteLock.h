#pragma once
// The lock beside a site database ("<database>.lock") that keeps a second
// program out. Its rule is written down in docs/files.md.

#include <QLockFile>
#include <QString>

class KSiteLock {
public:
    explicit KSiteLock(const QString &database);
    KSiteLock(const KSiteLock &) = delete;
    KSiteLock &operator=(const KSiteLock &) = delete;

    // Takes the lock, or a lock no running program holds; false, with
    // FailureText() for the box, when it cannot.
    bool Take();
    QString FailureText() const;
    static QString LockPath(const QString &database) { return database + QStringLiteral(".lock"); }
    // The box text by the lock's error (QLockFile::LockError): held by
    // another program, a folder the user may not write in, or another
    // failure, with the system's `cause` when known.
    static QString FailureText(int lockError, const QString &database, const QString &cause = {});

private:
    QString m_database;
    QLockFile m_lock;
    bool m_heldByAnother = false; // refused before the lock was tried
};
