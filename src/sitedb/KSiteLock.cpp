#include "sitedb/KSiteLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A lock file that names no owner: its maker was stopped between making it
// and writing into it. Given a few seconds for a maker still at work, it keeps
// nobody out.
bool isAbandonedLock(const QString &lockFile)
{
    constexpr qint64 kMakingSecs = 5;
    qint64 pid = 0;
    QString host, app;
    const QDateTime modified = QFileInfo(lockFile).lastModified();
    return QFileInfo::exists(lockFile) && !QLockFile(lockFile).getLockInfo(&pid, &host, &app) &&
           qAbs(modified.secsTo(QDateTime::currentDateTime())) > kMakingSecs;
}

// A lock file that names this very process: one it made and could not
// remove (its folder was not writable then). Taken over only when no lock of
// this process holds it open.
bool isOwnLock(const QString &lockFile)
{
    qint64 pid = 0;
    QString host, app;
    return QLockFile(lockFile).getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid() &&
           host == QSysInfo::machineHostName();
}

// What a lock file says of its owner, as the lock writes it: the process
// number, the program's file name, the computer, the computer's and the
// boot's identities (the last two absent in files of older versions).
struct LockOwner {
    qint64 pid = 0;
    QString program;
    QString host;
    QByteArray hostId;
    QByteArray bootId;
};

bool readLockOwner(const QString &lockFile, LockOwner *owner)
{
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const auto line = [&file] {
        QByteArray text = file.readLine();
        text.chop(1);
        return text;
    };
    bool ok = false;
    owner->pid = line().toLongLong(&ok);
    owner->program = QString::fromUtf8(line());
    owner->host = QString::fromUtf8(line());
    owner->hostId = line();
    owner->bootId = line();
    return ok && owner->pid > 0;
}

// The file name of the program a process of this computer runs; empty when
// it cannot be known (gone, or another user's). A program file replaced
// while it runs (an update) still names the program.
QString programOf(qint64 pid)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    QString name = QFileInfo(exe).fileName();
    const QString deleted = QStringLiteral(" (deleted)");
    if (name.endsWith(deleted))
        name.chop(deleted.size());
    return name;
}

// When a process of this computer started, in milliseconds since the epoch
// (never later than it did); 0 when it cannot be known. Readable of every
// user's processes, unlike the program they run.
qint64 startedAt(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile boot(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !boot.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The program's name, in parentheses, may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int kStartTime = 19; // field 22 of the line, counted from its state
    bool ok = false;
    const qint64 ticks = fields.size() > kStartTime ? fields[kStartTime].toLongLong(&ok) : 0;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || perSecond <= 0)
        return 0;
    for (const QByteArray &b : boot.readAll().split('\n'))
        if (b.startsWith("btime "))
            return b.mid(6).trimmed().toLongLong() * 1000 + ticks * 1000 / perSecond;
    return 0;
}

enum class Owner { Running, Gone, Unknown };

// Whether the owner a lock file names is running. It is gone when it was a
// program of this computer and the computer has been started again since,
// or its process number answers no more, or answers for another program
// (the number given again, often after a power cut), or for a process started
// after the lock file was made. Where neither the program nor the start of a
// running number can be read, it may be the owner.
Owner lockOwner(const QString &lockFile, const LockOwner &owner)
{
    bool sameHost = owner.host.isEmpty() || owner.host == QSysInfo::machineHostName();
    if (!owner.hostId.isEmpty() && !QSysInfo::machineUniqueId().isEmpty())
        sameHost = owner.hostId == QSysInfo::machineUniqueId();
    if (!sameHost)
        return Owner::Running;
    if (owner.pid == QCoreApplication::applicationPid())
        return Owner::Running;
    if (!owner.bootId.isEmpty() && owner.bootId != QSysInfo::bootUniqueId())
        return Owner::Gone;
    errno = 0;
    if (::kill(pid_t(owner.pid), 0) != 0 && errno == ESRCH)
        return Owner::Gone;
    const QString program = programOf(owner.pid);
    if (!program.isEmpty() && !owner.program.isEmpty() && program != QFileInfo(owner.program).fileName())
        return Owner::Gone;
    // Another user's process: its program cannot be read, its start can.
    const qint64 made = QFileInfo(lockFile).lastModified().toMSecsSinceEpoch();
    if (program.isEmpty() && startedAt(owner.pid) > made)
        return Owner::Gone;
    return Owner::Running;
}

// The one judge of a lock file another program left, whether the disk has
// room or not: what its owner is, read once.
Owner lockOwner(const QString &lockFile)
{
    LockOwner owner;
    return readLockOwner(lockFile, &owner) ? lockOwner(lockFile, owner) : Owner::Unknown;
}

// A lock file whose owner is no longer running: one killed while it held the
// database. Removed directly, not by the lock's own takeover, which needs a
// file of its own beside it and so fails on a full disk.
bool ownerIsDead(const QString &lockFile)
{
    return lockOwner(lockFile) == Owner::Gone;
}

// Whether a program that may still be running holds the lock file: one of
// another computer, or one running here other than this one.
bool holderMayRun(const QString &lockFile)
{
    LockOwner owner;
    return readLockOwner(lockFile, &owner) && owner.pid != QCoreApplication::applicationPid() &&
           lockOwner(lockFile, owner) == Owner::Running;
}

// The cause of a lock that could not be taken, as the box names it: a lock
// file no running program holds, in a folder the user may not write in,
// keeps him out for the folder's sake.
int lockError(const QLockFile &lock)
{
    const QString folder = QFileInfo(lock.fileName()).absolutePath();
    if (lock.error() == QLockFile::LockFailedError && ::access(QFile::encodeName(folder).constData(), W_OK) != 0 &&
        !holderMayRun(lock.fileName()))
        return QLockFile::PermissionError;
    return int(lock.error());
}

// Why a lock file cannot be made where the lock does not say (a full disk):
// the system's words for making one and writing an owner into it, as the
// lock does. Empty when that works now.
QString lockFileCause(const QString &lockFile)
{
    const QByteArray name = QFile::encodeName(lockFile);
    errno = 0;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray owner(256, '\n');
    errno = 0;
    int error = 0;
    if (::write(fd, owner.constData(), size_t(owner.size())) != owner.size())
        error = errno ? errno : ENOSPC;
    ::close(fd);
    ::unlink(name.constData());
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

} // namespace

KSiteLock::KSiteLock(const QString &database) : m_database(database), m_lock(LockPath(database)) {}

bool KSiteLock::Take()
{
    // A lock whose owner is running is never taken over, however old.
    m_lock.setStaleLockTime(0);
    m_heldByAnother = false;
    // Judged here before the lock's own check, which would take over a lock
    // whose program it cannot read (another user's) where there is room: one
    // judge, whether the disk is full or not.
    if (QFileInfo(m_lock.fileName()).isFile() && holderMayRun(m_lock.fileName())) {
        m_heldByAnother = true;
        return false;
    }
    if (m_lock.tryLock(0))
        return true;
    // Removed only when no lock, of any process, holds it open.
    return m_lock.error() == QLockFile::LockFailedError &&
           (isAbandonedLock(m_lock.fileName()) || isOwnLock(m_lock.fileName()) || ownerIsDead(m_lock.fileName())) &&
           m_lock.removeStaleLockFile() && m_lock.tryLock(0);
}

QString KSiteLock::FailureText() const
{
    const int error = m_heldByAnother ? int(QLockFile::LockFailedError) : lockError(m_lock);
    // A folder on a file system mounted read-only is no matter of permission:
    // the system's words say what it is.
    struct statvfs fs = {};
    if (error == QLockFile::PermissionError &&
        ::statvfs(QFile::encodeName(QFileInfo(m_lock.fileName()).absolutePath()).constData(), &fs) == 0 &&
        (fs.f_flag & ST_RDONLY))
        return FailureText(QLockFile::UnknownError, QDir::toNativeSeparators(m_database),
                           QString::fromLocal8Bit(std::strerror(EROFS)));
    return FailureText(error, QDir::toNativeSeparators(m_database),
                       error == QLockFile::UnknownError ? lockFileCause(m_lock.fileName()) : QString());
}

QString KSiteLock::FailureText(int lockError, const QString &path, const QString &cause)
{
    switch (lockError) {
    case QLockFile::LockFailedError:
        return QStringLiteral("The site database %1 is open in another program.").arg(path);
    case QLockFile::PermissionError:
        return QStringLiteral("The site database %1 cannot be opened: you may not write in its folder.").arg(path);
    default:
        if (!cause.isEmpty())
            return QStringLiteral("The site database %1 cannot be opened: its lock file cannot be made: %2.")
                .arg(path, cause);
        return QStringLiteral("The site database %1 cannot be opened: its lock file cannot be made.").arg(path);
    }
}
