/*
 * Does the low-level file work behind a save: renaming, linking, flushing folders and finding
 * names that do not collide. A mark, made from a file's size and hash or from a hash over a
 * folder's entries, tells whether something changed, and the same marks decide whether a name
 * already in use holds the wanted bytes and can serve again. Renames and save steps go through two
 * replaceable functions kept for the whole process, so that a test can fail or stop a save midway.
 */
#include "sitedb/KSiteFiles.h"

#include "platform/Clock.h"
#include "platform/archive/Archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sitefiles {

namespace {

// A static inside a function is built on first use, so the order in which other files' statics are
// set up does not matter. While it is empty, the real rename runs.
std::function<bool(const QString &, const QString &)> &renameFn()
{
    static std::function<bool(const QString &, const QString &)> fn;
    return fn;
}

std::function<void(const QString &)> &saveStepFn()
{
    static std::function<void(const QString &)> fn;
    return fn;
}

} // namespace

bool renameFile(const QString &from, const QString &to)
{
    if (renameFn())
        return renameFn()(from, to);
    // rename(2) replaces an existing `to` in one step, where QFile::rename would refuse.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void setRenameForTest(std::function<bool(const QString &, const QString &)> rename)
{
    renameFn() = std::move(rename);
}

void saveStep(const QString &step)
{
    if (saveStepFn())
        saveStepFn()(step);
}

void setSaveStepForTest(std::function<void(const QString &)> step)
{
    saveStepFn() = std::move(step);
}

bool keepCopy(const QString &file, const QString &copy)
{
    // Neither link(2) nor QFile::copy overwrites, so an earlier `copy` has to go first.
    QFile::remove(copy);
    // After a link both names share one file: the copy keeps the old bytes as long as `file` is
    // replaced by a rename and not written in place.
    return ::link(QFile::encodeName(file).constData(), QFile::encodeName(copy).constData()) == 0 ||
           QFile::copy(file, copy);
}

bool syncFolders(const QStringList &folders, QString *failed)
{
    // A fleet's save renames in thousands of site folders: a flush of each
    // would cost more than the save itself.
    constexpr qsizetype kMany = 16;
    // Grouped by device, since the choice is made per file system: 16 folders on one are flushed
    // singly, 17 by one flush of the whole. A folder that stat cannot find is left out and does
    // not count as a failure.
    QHash<dev_t, QStringList> byDevice;
    for (const QString &folder : folders) {
        struct stat st = {};
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0)
            byDevice[st.st_dev] << folder;
    }
    for (const QStringList &same : std::as_const(byDevice)) {
        if (same.size() > kMany) {
            if (!zen::syncFileSystemOf(same.first())) {
                if (failed)
                    *failed = same.first();
                return false;
            }
            continue;
        }
        for (const QString &folder : same)
            if (!zen::syncFolder(folder)) {
                if (failed)
                    *failed = folder;
                return false;
            }
    }
    return true;
}

QString systemError()
{
    // To be called straight after the failing call, as a later one may change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QByteArray bytesMark(const QByteArray &data)
{
    // Three bytes give "3:" followed by 64 hex digits.
    return QByteArray::number(data.size()) + ':' + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray emptyMark()
{
    static const QByteArray mark = bytesMark(QByteArray());
    return mark;
}

bool fileMark(const QString &path, QByteArray &mark, QString &error)
{
    if (!QFileInfo::exists(path)) {
        // Cannot be mistaken for the mark of a file, which starts with a digit; an empty file's
        // mark starts with "0:".
        mark = "none";
        return true;
    }
    QByteArray data;
    if (!zen::readWholeFile(path, data, error, qint64(1) << 40))
        return false;
    mark = bytesMark(data);
    return true;
}

QByteArray folderMark(const QString &folder)
{
    struct stat st = {};
    // lstat does not follow links, so a symbolic link to a folder gives "none" too.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "none";
    QList<QByteArray> entries;
    const QDir base(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Gone between the listing and this look: left out of the mark.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // A zero byte cannot occur in a file name, so it parts the name from the numbers without
        // doubt. The inode number shows a file replaced by another of the same size and time.
        entries << QFile::encodeName(base.relativeFilePath(path)) + '\0' + QByteArray::number(quint64(st.st_mode)) +
                       ' ' + QByteArray::number(qint64(st.st_size)) + ' ' +
                       QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                       QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(quint64(st.st_ino));
    }
    // A listing comes in no fixed order; without the sort, an unchanged folder could give another
    // hash.
    std::sort(entries.begin(), entries.end());
    return "dir:" + QCryptographicHash::hash(entries.join('\n'), QCryptographicHash::Sha256).toHex();
}

bool sameContent(const QString &a, const QString &b)
{
    struct stat sa = {};
    struct stat sb = {};
    // One device and one inode mean two names of one file, so nothing needs to be read.
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    QByteArray ma, mb;
    QString error;
    // Two missing files both have the mark "none" and so count as the same; a file that cannot be
    // read equals nothing.
    return fileMark(a, ma, error) && fileMark(b, mb, error) && ma == mb;
}

namespace {

QString nthName(const QString &base, int n)
{
    return n < 2 ? base : base + QStringLiteral("-%1").arg(n);
}

} // namespace

QStringList takenNames(const QString &base)
{
    QStringList taken;
    for (int n = 1;; ++n) {
        const QString name = nthName(base, n);
        // exists() follows links and is false for one whose target is gone, yet that name is
        // taken.
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            return taken;
        taken << name;
    }
}

QString freeName(const QString &base)
{
    // The walk ends at the first gap: with "x" and "x-2" taken, two names come back and "x-3" is
    // free. The name is not reserved.
    return nthName(base, int(takenNames(base).size()) + 1);
}

QString asideName(const QString &file, const QString &base, bool &kept)
{
    const QStringList taken = takenNames(base);
    for (const QString &name : taken)
        if (QFileInfo(name).isFile() && sameContent(file, name)) {
            kept = true;
            return name;
        }
    kept = false;
    return nthName(base, int(taken.size()) + 1);
}

qint64 changedAt(const QString &path, bool written)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // A program can set the written time back, but ctime moves on with such a change as well.
    const timespec &t = written ? st.st_mtim : st.st_ctim;
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool changedSince(const QString &folder, qint64 since)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Equal times count as changed, so a change in the same instant as `since` is not missed. An
    // entry that has vanished gives 0.
    while (it.hasNext())
        if (changedAt(it.next()) >= since)
            return true;
    return false;
}

QString datedCopyName(const QString &file, int version)
{
    const QString stem =
        QFileInfo(file).absolutePath() +
        QStringLiteral("/syscnfg_%1_%2").arg(zen::Clock::now().toString(QStringLiteral("yyMMdd"))).arg(version);
    QString copy = stem + QStringLiteral(".kss");
    // Version 3 tries "syscnfg_<yymmdd>_3.kss", then "..._3_2.kss", "..._3_3.kss". A dangling link
    // counts as taken.
    for (int n = 2; QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++n) {
        if (QFileInfo(copy).isFile() && sameContent(file, copy))
            return copy;
        copy = stem + QStringLiteral("_%1.kss").arg(n);
    }
    return copy;
}

QString keepDatedCopy(const QString &file, int version)
{
    const QString copy = datedCopyName(file, version);
    if (QFileInfo::exists(copy))
        return copy; // holds its bytes already
    if (keepCopy(file, copy))
        return copy;
    QFile::remove(copy);
    return {};
}

bool putPreviousBack(const QString &file, const std::function<void(const QString &copy)> &placing)
{
    // A file of its own, not a second name of the ".old": the save later
    // renames one onto the other, which does nothing between two names of
    // one file.
    const QString restoring = file + QStringLiteral(".restoring");
    QByteArray bytes;
    QString error;
    QFile::remove(restoring);
    const QString copy = keepDatedCopy(file, 0);
    // Any failure up to here leaves `file` untouched; only the rename below changes it.
    if (copy.isEmpty() || !zen::readWholeFile(file + QStringLiteral(".old"), bytes, error, 16 * 1024 * 1024) ||
        !zen::writeFileDurably(restoring, bytes, error, true)) {
        QFile::remove(restoring);
        return false;
    }
    // Called when the copy and the restored file both exist but `file` is still the damaged one.
    if (placing)
        placing(copy);
    if (!renameFile(restoring, file)) {
        QFile::remove(restoring);
        return false;
    }
    return true;
}

QString backupPath(const QString &path, int n)
{
    // The base is taken from the file name only: a dot in a folder name must
    // not put the backups in another folder.
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const QString folder = path.left(path.size() - fileName.size());
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is part of the name: ".db" stays whole, while "site.v2.dat" gives
    // "site.v2_backup1.zn".
    const QString base = dot >= 1 ? fileName.left(dot) : fileName;
    return folder + base + QStringLiteral("_backup%1.zn").arg(n);
}

QString removingName(const QString &folder)
{
    const QFileInfo info(folder);
    // Beside the folder, so the rename stays within one parent: "/data/site12" becomes
    // "/data/.removing-site12". `folder` must not end in a slash, as fileName() would then be
    // empty.
    return info.absolutePath() + QStringLiteral("/.removing-") + info.fileName();
}

} // namespace sitefiles
