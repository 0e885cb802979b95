#pragma once
// The file operations a site database's save, its record and its open share:
// renames through the tests' seam, the marks by which a record knows a file
// or a folder again, and the names files go aside under.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace sitefiles {

// rename(2), or the test's replacement of it.
bool renameFile(const QString &from, const QString &to);
void setRenameForTest(std::function<bool(const QString &, const QString &)> rename);
// Called at each step of a save by the step's name; a test stops the save
// there by throwing, as a crash would.
void saveStep(const QString &step);
void setSaveStepForTest(std::function<void(const QString &)> step);

// A second name for a file (or, where the file system has none, a copy).
bool keepCopy(const QString &file, const QString &copy);
// Flushes the entries of each folder: one by one, or where many lie on one
// file system, that file system at once. False, with the folder whose flush
// failed, when one did.
bool syncFolders(const QStringList &folders, QString *failed = nullptr);
// The system's words for errno.
QString systemError();
QString native(const QString &path);

// Where a save keeps a settings file's previous version until it is done.
inline QString previousFilePath(const QString &file)
{
    return file + QStringLiteral(".old.new");
}

// A file's bytes by their size and hash.
QByteArray bytesMark(const QByteArray &data);
// A file by its size and hash, "none" when it is missing; false when it
// cannot be read.
bool fileMark(const QString &path, QByteArray &mark, QString &error);
// The mark of a file of no bytes: a new site's placeholder.
QByteArray emptyMark();
// When `path` last changed name, links or content (ctime), or when it was
// written (mtime), in nanoseconds; 0 when it is not there.
qint64 changedAt(const QString &path, bool written = false);
// Whether anything in `folder` was written, made or renamed since `since`.
bool changedSince(const QString &folder, qint64 since);
// A folder by the names, kinds, sizes, times and identities of everything
// in it: a file another program rewrote, added or removed changes it. "none"
// when there is no folder.
QByteArray folderMark(const QString &folder);
// Two names of one file, or two files of the same bytes.
bool sameContent(const QString &a, const QString &b);
// The names "<base>", "<base>-2", "<base>-3", ... in turn, as long as each
// names something: those an earlier open may have given.
QStringList takenNames(const QString &base);
// The first of them that names nothing.
QString freeName(const QString &base);
// The name under which `file` goes aside: the first free one, or one that
// holds its bytes already (`kept`), which an earlier open, cut short, gave it.
QString asideName(const QString &file, const QString &base, bool &kept);
// The dated copy of a settings file of `version` (0: a damaged one), kept
// when a save first replaces it: "syscnfg_<yymmdd>_<version>.kss" beside it,
// or the first of "..._2.kss", "..._3.kss", ... that is free or holds its
// bytes already. datedCopyName gives the name, keepDatedCopy keeps it there
// (a second name where the file system has them) and gives the name, empty
// when it could not.
QString datedCopyName(const QString &file, int version);
QString keepDatedCopy(const QString &file, int version);
// A damaged settings file's previous version, its ".old", put back in its
// place, the damaged one kept first as its dated copy: the save then keeps
// that previous version as the ".old", never the damaged one. `placing` is
// given the copy's name before the previous version is put in place. False
// when any of it could not be done (the file is left as it is).
bool putPreviousBack(const QString &file, const std::function<void(const QString &copy)> &placing);
// "<base>_backup<n>.zn", the base being the file name up to its last '.'.
QString backupPath(const QString &database, int n);
// Where a deleted site's folder goes while it is removed: a crash on the way
// leaves it whole under its name, or under this one, never half.
QString removingName(const QString &folder);

} // namespace sitefiles
