#include "sitedb/KSaveRecord.h"

#include "common/KActivityLog.h"
#include "platform/archive/Archive.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteFiles.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>

using sitefiles::asideName;
using sitefiles::changedAt;
using sitefiles::changedSince;
using sitefiles::fileMark;
using sitefiles::folderMark;
using sitefiles::freeName;
using sitefiles::keepCopy;
using sitefiles::native;
using sitefiles::previousFilePath;
using sitefiles::renameFile;
using sitefiles::sameContent;
using sitefiles::saveStep;

namespace {

const QByteArray kRecordHead = QByteArrayLiteral("Zenthora site database save 1");

bool rotateBackups(const QString &database)
{
    // The database as it was before the save, kept under a second name until
    // the save is done.
    const QString previous = database + QStringLiteral(".old");
    if (!QFileInfo::exists(previous))
        return true;
    const QString b1 = sitefiles::backupPath(database, 1);
    const QString b2 = sitefiles::backupPath(database, 2);
    const QString old1 = database + QStringLiteral(".1.bak");
    const QString old2 = database + QStringLiteral(".2.bak");
    if (QFileInfo::exists(b1)) {
        QFile::remove(b2);
        if (!renameFile(b1, b2))
            return false;
    } else if (QFileInfo::exists(old1)) {
        QFile::remove(old2);
        if (!renameFile(old1, b2))
            return false;
    }
    QFile::remove(old2);
    return renameFile(previous, b1);
}

// What an earlier open, cut short while it set a save aside or completed it,
// moved aside already under `base` (the file of `mark`): named again, as
// nobody may have been told.
void nameMovedEarlier(const QString &base, const QByteArray &mark, QStringList &names)
{
    if (mark.isEmpty() || mark == "none")
        return;
    for (const QString &name : sitefiles::takenNames(base)) {
        QByteArray now;
        QString error;
        if (QFileInfo(name).isFile() && fileMark(name, now, error) && now == mark && !names.contains(native(name)))
            names << native(name);
    }
}

// Whether a mark was written whole: a record cut inside one holds a part of
// it, which must not pass for the mark of a file.
bool isWholeMark(const QByteArray &mark, bool folder)
{
    if (mark == "none" || (!folder && mark == "unreadable"))
        return true;
    const qsizetype colon = mark.indexOf(':');
    const QByteArray head = mark.left(colon), hash = mark.mid(colon + 1);
    bool number = false;
    if (folder)
        number = head == "dir";
    else
        head.toULongLong(&number);
    if (colon < 1 || !number || hash.size() != 64)
        return false;
    return std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What an earlier open of a record without marks of a file, cut short, moved
// aside under `base`: the files under its aside names moved there since the
// record was written.
void nameMovedSince(const QString &base, qint64 since, QStringList &names)
{
    for (const QString &name : sitefiles::takenNames(base))
        if (since > 0 && QFileInfo(name).isFile() && changedAt(name) >= since && !names.contains(native(name)))
            names << native(name);
}

// The box's word on the deleted sites' folders a save set aside had removed.
QString removedText(const QStringList &removed)
{
    if (removed.isEmpty())
        return {};
    return QStringLiteral("\nThat save had removed already, in whole or in part, the folders of these deleted sites "
                          "(a site listed again without its folder starts anew):\n%1")
        .arg(removed.join(QLatin1Char('\n')));
}

// `now`, with what an earlier open, cut short after it kept its notice,
// set out to tell and `now` does not: each of its paragraphs (a line of text
// and the paths listed under it) whose paths `now` does not name, with those
// paths only, and any line of text alone that `now` does not hold.
QString withEarlier(const QString &now, const QString &earlier)
{
    if (earlier.isEmpty() || now.contains(earlier))
        return now;
    if (now.isEmpty())
        return earlier;
    const QStringList nowLines = now.split(QLatin1Char('\n'));
    QStringList extra;
    QString head;
    QStringList listed;
    bool any = false;
    auto close = [&] {
        QStringList untold;
        for (const QString &path : std::as_const(listed))
            if (!nowLines.contains(path))
                untold << path;
        if (!untold.isEmpty())
            extra << head << untold;
        else if (listed.isEmpty() && !head.isEmpty() && !nowLines.contains(head))
            extra << head;
        head.clear();
        listed.clear();
    };
    for (const QString &line : earlier.split(QLatin1Char('\n'))) {
        if (QDir::isAbsolutePath(QDir::fromNativeSeparators(line)) && any) {
            listed << line;
            continue;
        }
        close();
        head = line;
        any = true;
    }
    close();
    extra.removeAll(QString());
    if (extra.isEmpty())
        return now;
    return now + QStringLiteral("\n\nAn earlier open of the site database, cut short, had begun to tell this too:\n") +
           extra.join(QLatin1Char('\n'));
}

QString settingsFileIn(const QString &folder)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(KSysSiteModel::kSettingsFile));
}

// The save notice: the text still to be told and, while the tree of a damaged
// record's database is still to be checked against its folders of sites,
// after a NUL (no text holds one), what the boxes told already.
struct Notice {
    QString text;
    bool treeOwed = false;
    QString told;
};

Notice readNotice(const QString &database)
{
    Notice notice;
    QByteArray bytes;
    QString error;
    const QString path = KSaveRecord::NoticePath(database);
    if (!QFileInfo::exists(path) || !zen::readWholeFile(path, bytes, error))
        return notice;
    const qsizetype nul = bytes.indexOf('\0');
    notice.text = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    if (nul >= 0) {
        notice.treeOwed = true;
        notice.told = QString::fromUtf8(bytes.mid(nul + 1));
    }
    return notice;
}

void writeNotice(const QString &database, const Notice &notice)
{
    const QString path = KSaveRecord::NoticePath(database);
    if (notice.text.isEmpty() && !notice.treeOwed) {
        if (QFile::remove(path))
            zen::syncFolder(QFileInfo(database).absolutePath());
        return;
    }
    QByteArray bytes = notice.text.toUtf8();
    if (notice.treeOwed)
        bytes += '\0' + notice.told.toUtf8();
    QString error;
    if (!zen::writeFileDurably(path, bytes, error))
        KActivityLog::Write(error);
    zen::syncFolder(QFileInfo(database).absolutePath());
}

} // namespace

// ---------------------------------------------------------------- the record

bool KSaveRecord::Write(const QString &database, QString &error) const
{
    // Paths are kept relative to the database's folder, each word
    // percent-encoded.
    const QDir base(QFileInfo(database).absolutePath());
    auto word = [&](const QString &path) { return QUrl::toPercentEncoding(base.relativeFilePath(path)); };
    QByteArray text = kRecordHead + '\n';
    text += "replaces " + replaces + '\n';
    text += "writes " + writes + '\n';
    if (backups)
        text += "backups\n";
    // The marks follow the words that earlier versions wrote, so that their
    // records still read.
    for (const QString &file : files) {
        const auto mark = marks.value(file);
        text += "place " + word(file) + ' ' + mark.first + ' ' + mark.second + '\n';
    }
    for (const DeletedSite &site : deleted)
        text += "delete " + (site.folder.isEmpty() ? QByteArray() : word(site.folder)) + ' ' +
                QUrl::toPercentEncoding(site.siteId) + ' ' + folderMarks.value(site.folder, "none") + '\n';
    // The end names the hash of all before it: a record that lost a line is
    // damaged, not a record of fewer files.
    text += "end " + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex() + '\n';
    const QString file = PathOf(database);
    const QString aside = file + QStringLiteral(".new");
    errno = 0;
    if (!zen::writeFileDurably(aside, text, error)) {
        // The record is only a step of the save: the text names no file.
        const QString prefix = native(aside) + QStringLiteral(": ");
        if (error.startsWith(prefix))
            error = error.mid(prefix.size());
        QFile::remove(aside);
        return false;
    }
    errno = 0;
    if (!renameFile(aside, file)) {
        error = errno ? sitefiles::systemError() : QStringLiteral("the file system refused it");
        QFile::remove(aside);
        return false;
    }
    return true;
}

bool KSaveRecord::Read(const QString &database, KSaveRecord &record, QString &error)
{
    return ReadFile(PathOf(database), record, error);
}

bool KSaveRecord::ReadFile(const QString &file, KSaveRecord &record, QString &error)
{
    const QString folder = QFileInfo(file).absolutePath();
    QByteArray data;
    // Read whole whatever its size: a save writes a line for every site it
    // rewrites, and a fleet may be of any size.
    if (!zen::readWholeFile(file, data, error, qint64(1) << 40))
        return false;
    const QDir base(folder);
    auto path = [&](const QByteArray &word) {
        return QDir::cleanPath(base.absoluteFilePath(QUrl::fromPercentEncoding(word)));
    };
    const QList<QByteArray> lines = data.split('\n');
    bool whole = lines.size() >= 3 && lines.first() == kRecordHead && lines.last().isEmpty();
    if (whole) {
        // Records of earlier versions end without the hash.
        const QByteArray &end = lines[lines.size() - 2];
        const qsizetype body = data.size() - end.size() - 1;
        whole = end == "end" ||
                (end.startsWith("end ") &&
                 end.mid(4) == QCryptographicHash::hash(data.left(body), QCryptographicHash::Sha256).toHex());
    }
    // What a damaged record still names is read too: its files go aside with
    // it. A line cut short (the last, without its end) names nothing for
    // sure, and a mark not written whole is no mark.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> words = lines[i].split(' ');
        const bool marked = words.size() == 4 && isWholeMark(words[2], false) && isWholeMark(words[3], false);
        if (words.size() == 1 && words[0] == "backups") {
            record.backups = true;
        } else if (words.size() == 2 && words[0] == "replaces" && isWholeMark(words[1], false)) {
            record.replaces = words[1];
        } else if (words.size() == 2 && words[0] == "writes" && isWholeMark(words[1], false)) {
            record.writes = words[1];
        } else if ((words.size() == 2 || words.size() == 4) && words[0] == "place" && !words[1].isEmpty()) {
            record.files << path(words[1]);
            if (marked)
                record.marks.insert(record.files.last(), {words[2], words[3]});
            else if (words.size() == 4)
                whole = false;
        } else if ((words.size() == 3 || words.size() == 4) && words[0] == "delete") {
            record.deleted.push_back(
                {words[1].isEmpty() ? QString() : path(words[1]), QUrl::fromPercentEncoding(words[2])});
            if (words.size() == 4 && !words[1].isEmpty() && isWholeMark(words[3], true))
                record.folderMarks.insert(record.deleted.back().folder, words[3]);
            else if (words.size() == 4)
                whole = false;
        } else if (i < lines.size() - 2) {
            whole = false;
        }
    }
    if (!whole)
        error = QStringLiteral("The site database %1 cannot be opened: the record of its last save, %2, is damaged.")
                    .arg(native(folder + QLatin1Char('/') + QFileInfo(file).completeBaseName()), native(file));
    return whole;
}

QStringList KSaveRecord::SiteFolderBases() const
{
    // A settings file lies in its site's folder, which lies in the folder of
    // sites; a deleted site's folder lies in it directly.
    QStringList bases;
    auto add = [&](const QString &siteFolder) {
        const QString base = QFileInfo(siteFolder).absolutePath();
        if (!siteFolder.isEmpty() && !bases.contains(base))
            bases << base;
    };
    for (const QString &file : files)
        add(QFileInfo(file).absolutePath());
    for (const DeletedSite &site : deleted)
        add(site.folder);
    return bases;
}

KSaveRecord::Held KSaveRecord::heldByOthers(const QString &database) const
{
    // Only a deleted site's folder asks: a fleet's save without deletions
    // reads no other record.
    return deleted.empty() ? Held() : HeldFiles(QFileInfo(database).absolutePath(), database);
}

KSaveRecord::FileState KSaveRecord::settingsState(const QString &file) const
{
    const QString fileNew = file + QStringLiteral(".new");
    const auto mark = marks.find(file);
    if (mark == marks.end()) // a record of an earlier version: by the names alone
        return QFileInfo::exists(fileNew) ? FileState::Waiting
               : QFileInfo::exists(file)  ? FileState::Placed
                                          : FileState::Changed;
    QByteArray now, waiting;
    QString error;
    if (!fileMark(file, now, error))
        return FileState::Changed;
    if (now == mark->first)
        return FileState::Placed;
    if (now == mark->second && fileMark(fileNew, waiting, error) && waiting == mark->first)
        return FileState::Waiting;
    return FileState::Changed;
}

// ------------------------------------------------------- completing a save

bool KSaveRecord::complete(const QString &database, bool databasePlaced, const QStringList &changed, QStringList &aside,
                           QString &error) const
{
    const QString newFile = NewFilePath(database);
    auto cannot = [&](const QString &file) {
        error = QStringLiteral("The site database %1 cannot be opened: its last save was cut short and cannot be "
                               "completed: %2: %3")
                    .arg(native(database), native(file), sitefiles::systemError());
        return false;
    };
    auto moveAside = [&](const QString &from, const QString &base) {
        if (!QFileInfo(from).isFile())
            return;
        bool kept = false;
        const QString to = asideName(from, base, kept);
        if (kept ? QFile::remove(from) : renameFile(from, to))
            aside << native(to);
    };
    QStringList folders;
    for (const QString &file : files) {
        const QString fileNew = file + QStringLiteral(".new");
        const QString previous = previousFilePath(file);
        errno = 0;
        if (changed.contains(file)) {
            // Not the save's to replace any more: what it had goes aside.
            moveAside(fileNew, file + QStringLiteral(".unfinished-save"));
            moveAside(previous, file + QStringLiteral(".before-unfinished-save"));
            nameMovedEarlier(file + QStringLiteral(".unfinished-save"), marks.value(file).first, aside);
            nameMovedEarlier(file + QStringLiteral(".before-unfinished-save"), marks.value(file).second, aside);
        } else if (settingsState(file) == FileState::Waiting) {
            // The file in place is the one the save replaces. Without marks a
            // kept one may be there already: the save placed it and was
            // putting it back, so that the file in place is the new one.
            const bool keep = marks.contains(file) || !QFileInfo::exists(previous);
            if (keep && QFileInfo::exists(file) && !keepCopy(file, previous))
                return cannot(previous);
            if (!renameFile(fileNew, file))
                return cannot(file);
            // Both names of one file: rename(2) leaves them.
            if (QFileInfo::exists(fileNew))
                QFile::remove(fileNew);
        } else if (QFileInfo::exists(fileNew) && sameContent(file, fileNew)) {
            QFile::remove(fileNew);
        }
        if (QFileInfo::exists(QFileInfo(file).absolutePath()))
            folders << QFileInfo(file).absolutePath();
    }
    // The settings reach the disk before the database that counts on them.
    if (QString failed; !sitefiles::syncFolders(folders, &failed))
        return cannot(failed);
    if (databasePlaced)
        return true;
    errno = 0;
    if (backups && QFileInfo::exists(database) && !keepCopy(database, database + QStringLiteral(".old")))
        return cannot(database + QStringLiteral(".old"));
    if (!renameFile(newFile, database) || !zen::syncFolder(QFileInfo(database).absolutePath()))
        return cannot(database);
    return true;
}

bool KSaveRecord::folderWhole(const QString &folder, const QString &removing, qint64 written) const
{
    if (const auto found = folderMarks.find(folder); found != folderMarks.end())
        return folderMark(removing) == *found;
    // Without a mark (a record of an earlier version, a damaged one): only
    // the save itself takes files from under that name, after its record;
    // the rename that gave the name changed neither the folder's content nor
    // anything in it.
    return written > 0 && changedAt(removing, true) < written && !changedSince(removing, written);
}

QStringList KSaveRecord::setAside(const QString &database, const QString &recordAside, bool undoPlaced, bool finished,
                                  const std::function<void(const QStringList &)> &tell, QStringList *removed) const
{
    QStringList names;
    const qint64 written = changedAt(PathOf(database), true);
    auto movedEarlier = [&](const QString &base, const QByteArray &mark) { nameMovedEarlier(base, mark, names); };
    auto moveAside = [&](const QString &from, const QString &base) {
        if (!QFileInfo::exists(from) || QFileInfo(from).isDir())
            return;
        bool kept = false;
        const QString to = asideName(from, base, kept);
        if (kept ? QFile::remove(from) : renameFile(from, to))
            names << native(to);
    };
    // A settings file the save placed goes aside (a second name for it) and
    // gets its previous version back from `previous`.
    auto putBack = [&](const QString &file, const QString &previous) {
        bool kept = false;
        const QString to = asideName(file, file + QStringLiteral(".unfinished-save"), kept);
        if (kept || keepCopy(file, to)) {
            names << native(to);
            renameFile(previous, file);
        }
    };
    // The record goes last: a crash on the way leaves it to the next open,
    // which goes on from where this one stopped.
    QStringList folders;
    for (const QString &file : files) {
        const QString fileNew = file + QStringLiteral(".new");
        const QString previous = previousFilePath(file);
        const QString aside = file + QStringLiteral(".unfinished-save");
        const auto mark = marks.find(file);
        QByteArray now;
        QString error;
        // Whether the file in place is the one the save wrote: only that one
        // is the save's to take back. Without marks, the names tell.
        const bool saves = mark == marks.end() || (fileMark(file, now, error) && now == mark->first);
        if (QFileInfo::exists(fileNew) && !QFileInfo(fileNew).isDir()) {
            moveAside(fileNew, aside);
            if (QFileInfo::exists(previous)) {
                if (saves)
                    renameFile(previous, file);
                else
                    moveAside(previous, file + QStringLiteral(".before-unfinished-save"));
            }
        } else if (QFileInfo::exists(previous)) {
            if (!undoPlaced) {
                renameFile(previous, file + QStringLiteral(".old"));
            } else if (!saves) {
                moveAside(previous, file + QStringLiteral(".before-unfinished-save"));
            } else {
                putBack(file, previous);
            }
        } else if (undoPlaced && saves && mark != marks.end()) {
            // The finish had begun: the previous version is the ".old" now,
            // or there was none before the save.
            const QString old = file + QStringLiteral(".old");
            QByteArray before;
            if (mark->second == "none" || mark->second == sitefiles::emptyMark()) {
                moveAside(file, aside);
            } else if (fileMark(old, before, error) && before == mark->second) {
                putBack(file, old);
            }
        } else if (undoPlaced && saves && written > 0 && QFileInfo(file).isFile() &&
                   changedAt(file + QStringLiteral(".old")) >= written) {
            // Without marks: a ".old" made since the record was written is the
            // previous version that save's finish kept.
            putBack(file, file + QStringLiteral(".old"));
        }
        folders << QFileInfo(file).absolutePath();
    }
    sitefiles::syncFolders(folders);
    // A deleted site's folder the save had begun to remove gets its name back;
    // where a folder stands under that name now, it goes aside beside it. One
    // the save had removed, in whole or in part, is named: its site may be
    // listed again, without its history.
    const Held others = heldByOthers(database);
    for (const DeletedSite &site : deleted) {
        const QString removing = sitefiles::removingName(site.folder);
        if (site.folder.isEmpty() || others.folders.contains(removing))
            continue;
        const QByteArray found = folderMarks.value(site.folder);
        const QString asideBase = site.folder + QStringLiteral(".unfinished-save");
        // An earlier open, cut short, moved it aside already: as the record
        // found it, or, changed since (another database of the folder wrote in
        // it), moved there since the record was written.
        for (const QString &name : sitefiles::takenNames(asideBase))
            if (QFileInfo(name).isDir() &&
                ((!found.isEmpty() && folderMark(name) == found) || (written > 0 && changedAt(name) >= written)) &&
                !names.contains(native(name)))
                names << native(name);
        if (!QFileInfo(removing).isDir()) {
            // Gone under both names: removed by that save, if its finish had
            // begun; else by someone else, and not for this box to say.
            if (finished && found != "none" && !QFileInfo::exists(site.folder) && !QFileInfo(site.folder).isSymLink() &&
                removed)
                *removed << native(site.folder);
            continue;
        }
        const bool whole = folderWhole(site.folder, removing, written);
        if (!QFileInfo::exists(site.folder) && !QFileInfo(site.folder).isSymLink() &&
            renameFile(removing, site.folder)) {
            // The tree in place does not list it where the save's own stays.
            if (!whole && removed)
                *removed << native(site.folder);
            else if (!undoPlaced)
                names << native(site.folder);
        } else {
            const QString to = sitefiles::freeName(asideBase);
            names << native(renameFile(removing, to) ? to : removing);
        }
        zen::syncFolder(QFileInfo(site.folder).absolutePath());
    }
    moveAside(NewFilePath(database), database + QStringLiteral(".unfinished-save"));
    moveAside(database + QStringLiteral(".old"), database + QStringLiteral(".before-unfinished-save"));
    for (const QString &file : files) {
        const auto mark = marks.value(file);
        movedEarlier(file + QStringLiteral(".unfinished-save"), mark.first);
        movedEarlier(file + QStringLiteral(".before-unfinished-save"), mark.second);
        if (!marks.contains(file)) {
            nameMovedSince(file + QStringLiteral(".unfinished-save"), written, names);
            nameMovedSince(file + QStringLiteral(".before-unfinished-save"), written, names);
        }
    }
    movedEarlier(database + QStringLiteral(".unfinished-save"), writes);
    movedEarlier(database + QStringLiteral(".before-unfinished-save"), replaces);
    if (writes.isEmpty() || replaces.isEmpty()) {
        nameMovedSince(database + QStringLiteral(".unfinished-save"), written, names);
        nameMovedSince(database + QStringLiteral(".before-unfinished-save"), written, names);
    }
    names << native(recordAside);
    // What is to be told is kept before the record that names it goes.
    if (tell)
        tell(names);
    renameFile(PathOf(database), recordAside);
    saveStep(QStringLiteral("unfinished save set aside"));
    zen::syncFolder(QFileInfo(database).absolutePath());
    return names;
}

void KSaveRecord::Finish(const QString &database, const Tree &tree, QStringList *kept,
                         const std::function<void(const QStringList &)> &tell) const
{
    if (backups && !rotateBackups(database))
        KActivityLog::Write(
            QStringLiteral("The backups of the site database %1 could not be made.").arg(native(database)));
    saveStep(QStringLiteral("backups rotated"));
    QStringList folders;
    for (const QString &file : files) {
        const QString previous = previousFilePath(file);
        const QString old = file + QStringLiteral(".old");
        // No file was there before the save, or only a new site's empty
        // placeholder: no previous version either. Without marks only an
        // empty kept version tells it: a missing one was made the ".old"
        // already, by the finish this one goes on with.
        const QByteArray before = marks.value(file).second;
        if (before == "none" || before == sitefiles::emptyMark() ||
            (!marks.contains(file) && QFileInfo(previous).isFile() && QFileInfo(previous).size() == 0)) {
            const bool placeholder = QFile::remove(previous);
            if (QFile::remove(old) || placeholder)
                folders << QFileInfo(file).absolutePath();
            continue;
        }
        if (!QFileInfo::exists(previous))
            continue;
        if (renameFile(previous, old))
            folders << QFileInfo(file).absolutePath();
        saveStep(QStringLiteral("previous settings file kept"));
    }
    sitefiles::syncFolders(folders);
    // A folder under a removing name is another save's while that save's
    // record stands, or kept for the user once one of its opens named it.
    const Held others = heldByOthers(database);
    const qint64 written = changedAt(PathOf(database), true);
    for (const DeletedSite &site : deleted) {
        // What a site of the tree uses stays, whatever the record says, and so
        // does a folder another database of the folder changed since.
        const bool ours = !site.folder.isEmpty() && tree.isSiteFolder(site.folder);
        const bool removes = ours && !tree.uses(site.folder);
        // The folder under its removing name is this save's own, whatever
        // stands under its name now, where only this save can have made it:
        // one found there by the save itself, or held by another record, is
        // not.
        const QString removing = sitefiles::removingName(site.folder);
        const bool taken = QFileInfo::exists(removing) || QFileInfo(removing).isSymLink();
        const bool mine = kept && !others.unknown && !others.folders.contains(removing);
        if (ours && taken && mine)
            QDir(removing).removeRecursively();
        const bool free = !QFileInfo::exists(removing) && !QFileInfo(removing).isSymLink();
        bool changed = false;
        if (removes && kept && folderMarks.contains(site.folder)) {
            const QByteArray now = folderMark(site.folder);
            changed = now != "none" && now != folderMarks.value(site.folder);
        } else if (removes && kept && written > 0) {
            // A record of an earlier version has no mark of it: what changed
            // in it since the record was written tells.
            changed = changedSince(site.folder, written);
        }
        if (changed) {
            *kept << native(site.folder);
        } else if (removes) {
            // Moved out of the way whole by one rename, then removed.
            if (QFileInfo::exists(site.folder)) {
                if (free && renameFile(site.folder, removing))
                    saveStep(QStringLiteral("deleted site folder moved aside"));
                else
                    QDir(site.folder).removeRecursively();
            }
            if (free)
                QDir(removing).removeRecursively();
        }
        if (!changed && !site.siteId.isEmpty() && !tree.hasSiteId(site.siteId))
            KRelayCredentials::RemoveSite(site.siteId);
    }
    saveStep(QStringLiteral("deleted sites removed"));
    // What is to be told is kept before the record that needs it goes.
    if (tell)
        tell(kept ? *kept : QStringList());
    QFile::remove(PathOf(database));
    saveStep(QStringLiteral("save record removed"));
    zen::syncFolder(QFileInfo(database).absolutePath());
}

// ---------------------------------------------------------------- an open

KSaveRecord::Recovery::Recovery(const QString &database) : m_database(database) {}

bool KSaveRecord::Recovery::Begin(QString &told, QString &error)
{
    if (!beginRecord(told, error))
        return false;
    nameOrphanFolders(told);
    if (!told.isEmpty())
        m_told = m_told.isEmpty() ? told : m_told + QLatin1Char('\n') + told;
    return true;
}

void KSaveRecord::Recovery::nameOrphanFolders(QString &told)
{
    // A deleted site's folder under its removing name that no record of the
    // folder holds was left by a save cut short whose record is not here (a
    // copy made meanwhile, a record that lost its line): it gets its name
    // back, or where that is taken goes aside beside it, and is named.
    const QString folder = QFileInfo(m_database).absolutePath();
    const Held held = HeldFiles(folder, QString());
    if (held.unknown)
        return; // a damaged record may need any of them
    const QString prefix = QStringLiteral(".removing-");
    QList<std::pair<QString, QString>> moves;
    for (const QString &base : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &name : QDir(folder + QLatin1Char('/') + base)
                                       .entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)) {
            const QString site = folder + QLatin1Char('/') + base + QLatin1Char('/') + name.mid(prefix.size());
            const QString removing = sitefiles::removingName(site);
            if (!IsSafeSiteFolderName(name.mid(prefix.size())) || held.folders.contains(removing) ||
                QFileInfo(removing).isSymLink())
                continue;
            const bool free = !QFileInfo::exists(site) && !QFileInfo(site).isSymLink();
            moves.append({removing, free ? site : freeName(site + QStringLiteral(".unfinished-save"))});
        }
    if (moves.isEmpty())
        return;
    QStringList names;
    for (const auto &move : std::as_const(moves))
        names << native(move.second);
    const QString text =
        QStringLiteral("A save cut short, whose record is not beside the site database %1, had begun to remove "
                       "these folders of deleted sites; each has its name back, or where that is taken is kept "
                       "beside it, as:\n%2")
            .arg(native(m_database), names.join(QLatin1Char('\n')));
    // Told once: an open cut short after keeping it leaves it to the next.
    if (!told.contains(text)) {
        told = told.isEmpty() ? text : told + QStringLiteral("\n\n") + text;
        keepNotice(told);
    }
    for (const auto &move : std::as_const(moves))
        renameFile(move.first, move.second);
    zen::syncFolder(folder);
}

bool KSaveRecord::Recovery::beginRecord(QString &told, QString &error)
{
    // A save that recorded what it was about to put in place is completed;
    // one stopped before that left only new files, which nothing reads.
    // A database that is missing stays missing.
    const QString full = m_database;
    const Notice notice = readNotice(full);
    // A damaged record's tree still to be checked, and what the boxes of the
    // opens before told already.
    m_treeOwed = notice.treeOwed;
    m_told = notice.told;
    if (!QFileInfo::exists(PathOf(full))) {
        // An open that set a save aside or completed it was cut short before
        // it told what it did: told now.
        told = notice.text;
        return true;
    }
    // An earlier open of this record, cut short after it kept what it was to
    // tell: what this one tells holds that too.
    m_earlier = notice.text;
    KSaveRecord &record = m_record;
    QByteArray inPlace;
    QStringList removed;
    const QString folder = QFileInfo(full).absolutePath();
    const bool whole = Read(full, record, error);
    // The record names the folder of sites of its files: where it is not there
    // (renamed, moved), what became of them cannot be told, and nothing of the
    // save is touched until it is back.
    QStringList gone;
    for (const QString &base : record.SiteFolderBases())
        if (!QFileInfo(base).isDir())
            gone << native(base);
    if (!gone.isEmpty()) {
        record = KSaveRecord();
        error = QStringLiteral("The site database %1 cannot be opened: the record of its last save, %2, which was cut "
                               "short, names files in %3, which is not there. The database, that record and the files "
                               "of that save are left as they are. Give that folder its name back, then open the "
                               "database again; where it is lost for good, make an empty folder of that name and open "
                               "the database: the open tells what becomes of that save.")
                    .arg(native(full), native(PathOf(full)), gone.join(QStringLiteral(", ")));
        return false;
    }
    if (!whole) {
        error.clear();
        // The database file is whole whatever the record: it is placed by
        // one rename. What the record may have named goes aside with it:
        // the new settings files of every site folder beside the database
        // that no other record needs.
        const QSet<QString> others = HeldFiles(folder, full).files;
        QSet<QString> named(record.files.begin(), record.files.end());
        // And those an open cut short had set aside already.
        const qint64 written = changedAt(PathOf(full), true);
        auto movedSince = [&](const QString &file) {
            QStringList moved;
            nameMovedSince(file + QStringLiteral(".unfinished-save"), written, moved);
            nameMovedSince(file + QStringLiteral(".before-unfinished-save"), written, moved);
            return !moved.isEmpty();
        };
        for (const QString &base : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &site :
                 QDir(folder + QLatin1Char('/') + base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString file = settingsFileIn(folder + QLatin1Char('/') + base + QLatin1Char('/') + site);
                if (IsSafeSiteFolderName(site) && !others.contains(file) && !named.contains(file) &&
                    (QFileInfo::exists(file + QStringLiteral(".new")) || QFileInfo::exists(previousFilePath(file)) ||
                     (written > 0 && changedAt(file + QStringLiteral(".old")) >= written) || movedSince(file)))
                    record.files << file;
            }
        // Where the marks of the database files survived, they decide, as for
        // a whole record; else the new file beside it tells.
        QByteArray waiting;
        QString markError;
        enum {
            Placed,
            NotPlaced,
            Replaced,
            Neither,
            Untold
        } where = QFileInfo::exists(NewFilePath(full)) ? NotPlaced : Placed;
        if (!record.replaces.isEmpty() && !record.writes.isEmpty() && fileMark(full, inPlace, markError)) {
            if (!fileMark(NewFilePath(full), waiting, markError))
                waiting.clear();
            if (inPlace == record.writes)
                where = Placed;
            else if ((inPlace == record.replaces || inPlace == "none") && waiting == record.writes)
                where = NotPlaced;
            else if (inPlace == record.replaces)
                where = Replaced; // put back, the file the save wrote gone
            else
                where = Neither;
        } else if (where == Placed) {
            // Without its mark of the file it wrote, the record cannot tell
            // that file from one put back: the file in place is the save's only
            // where it was written before the record (the save wrote its file
            // first) and is not the one the save replaced. Else nothing of the
            // save stays in place.
            const QString kept = full + QStringLiteral(".old");
            if (!fileMark(full, inPlace, markError) || inPlace == "none" ||
                (!record.replaces.isEmpty() && inPlace == record.replaces) ||
                (QFileInfo(kept).isFile() && sameContent(full, kept)) || changedAt(full, true) > written)
                where = Untold;
        }
        m_treeOwed = true;
        record.setAside(
            full, freeName(full + QStringLiteral(".damaged-save-record")), where != Placed, where != NotPlaced,
            [&](const QStringList &aside) {
                const QString state = where == Placed   ? QStringLiteral(" (that save had put it in place)")
                                      : where == Untold ? QStringLiteral(", which the record cannot tell from the file "
                                                                         "that save wrote, so that save is set aside "
                                                                         "whole: the settings files it had placed have "
                                                                         "their previous versions back")
                                      : where == NotPlaced ? QStringLiteral(", as it was before that save")
                                      : where == Replaced
                                          ? QStringLiteral(", the file that save replaced (the one it "
                                                           "wrote is no longer there as it wrote it), "
                                                           "and the settings files that save had placed "
                                                           "have their previous versions back")
                                          : QStringLiteral(", neither the file that save replaced nor the "
                                                           "one it wrote, and the settings files that "
                                                           "save had placed have their previous versions "
                                                           "back");
                told = QStringLiteral("The record of the last save of the site database %1 is damaged, so that save "
                                      "cannot be completed. The site database is opened as it is on disk%2; the "
                                      "record and the files of that save were set aside as:\n%3")
                           .arg(native(full), state, aside.join(QLatin1Char('\n'))) +
                       removedText(removed);
                told = withEarlier(told, m_earlier);
                keepNotice(told);
            },
            &removed);
        return true;
    }
    if (!fileMark(full, inPlace, error))
        return false;
    // What is in place decides, by the record's marks, not which files are
    // missing: the user or another database of the folder may have moved, put
    // back or changed any of them since.
    QByteArray waiting;
    if (!fileMark(NewFilePath(full), waiting, error))
        waiting.clear();
    error.clear();
    const bool marked = !record.replaces.isEmpty() && !record.writes.isEmpty();
    bool placed = false, placeable = false;
    if (!marked) {
        placed = !QFileInfo::exists(NewFilePath(full));
        placeable = !placed;
    } else if (inPlace == record.writes || (inPlace == record.replaces && record.replaces == record.writes)) {
        placed = true;
    } else {
        placeable = (inPlace == record.replaces || inPlace == "none") && waiting == record.writes;
    }
    QStringList changed;
    for (const QString &file : record.files)
        if (record.settingsState(file) == FileState::Changed)
            changed << file;
    QStringList changedNames;
    for (const QString &file : changed)
        changedNames << native(file);
    if (!placed && (!placeable || !changed.isEmpty())) {
        QString why;
        if (placeable)
            why = QStringLiteral("cannot be completed: these files it was to replace were changed or removed "
                                 "since:\n%1\nThe site database is opened as it was before that save")
                      .arg(changedNames.join(QLatin1Char('\n')));
        else if (inPlace == record.replaces || inPlace == "none")
            why = QStringLiteral("cannot be completed: the file it wrote is no longer there as it wrote it. "
                                 "The site database is opened as it is, and the settings files that save "
                                 "had placed have their previous versions back");
        else
            why = QStringLiteral("the file now in its place is neither the one that save replaced nor the "
                                 "one it wrote. That file is opened as it is");
        // A new file still waiting was never placed: that save had not begun
        // its finish.
        record.setAside(
            full, freeName(full + QStringLiteral(".unfinished-save-record")), true, !placeable,
            [&](const QStringList &aside) {
                told = QStringLiteral("The last save of the site database %1 was cut short, and %2; the "
                                      "unfinished save was set aside as:\n%3")
                           .arg(native(full), why, aside.join(QLatin1Char('\n'))) +
                       removedText(removed);
                told = withEarlier(told, m_earlier);
                keepNotice(told);
            },
            &removed);
        return true;
    }
    QStringList aside;
    if (!record.complete(full, placed, changed, aside, error))
        return false;
    m_completing = true;
    if (!changed.isEmpty())
        m_unfinishedParts = QStringLiteral("These settings files were changed or removed since, and are "
                                           "left as they are:\n%1\n")
                                .arg(changedNames.join(QLatin1Char('\n')));
    if (!aside.isEmpty())
        m_unfinishedParts +=
            QStringLiteral("What that save had for them was set aside as:\n%1\n").arg(aside.join(QLatin1Char('\n')));
    return true;
}

QString KSaveRecord::Recovery::End(const Tree &tree, bool &warn)
{
    warn = false;
    if (!m_completing)
        return {};
    m_completing = false;
    QString text = QStringLiteral("The last save of the site database %1 was cut short; it was completed.")
                       .arg(native(m_database));
    QStringList kept;
    m_record.Finish(m_database, tree, &kept, [&](const QStringList &keptNow) {
        if (!keptNow.isEmpty())
            m_unfinishedParts +=
                QStringLiteral("These folders of deleted sites were changed since, and are kept:\n%1\n")
                    .arg(keptNow.join(QLatin1Char('\n')));
        warn = !m_unfinishedParts.isEmpty() || !m_earlier.isEmpty();
        if (!warn)
            return;
        if (!m_unfinishedParts.isEmpty())
            text = QStringLiteral("The last save of the site database %1 was cut short; it was completed but for what "
                                  "was changed since.\n%2")
                       .arg(native(m_database), m_unfinishedParts.trimmed());
        text = withEarlier(text, m_earlier);
        keepNotice(text);
    });
    return text;
}

QString KSaveRecord::Recovery::MissingFolders(const QStringList &missing, const QStringList &unlisted) const
{
    // A folder a box of this open or an earlier one named already is not
    // named twice.
    const QStringList toldLines = m_told.split(QLatin1Char('\n'));
    QStringList unnamed;
    for (const QString &folder : unlisted)
        if (!toldLines.contains(native(folder)))
            unnamed << folder;
    if (!m_treeOwed || (missing.isEmpty() && unnamed.isEmpty()))
        return {};
    auto listed = [](const QStringList &folders) {
        QStringList names;
        for (const QString &folder : folders)
            names << native(folder);
        return names.join(QLatin1Char('\n'));
    };
    QStringList parts;
    if (!missing.isEmpty())
        parts << QStringLiteral("The folders of these sites of the site database are missing (that save may have "
                                "removed them as folders of deleted sites); each starts anew:\n%1")
                     .arg(listed(missing));
    if (!unnamed.isEmpty())
        parts << QStringLiteral("These folders of sites are listed by no site of the site database as opened, and "
                                "stay as they are (that save may have made them, or been about to remove them; another "
                                "site database of the folder may list them):\n%1")
                     .arg(listed(unnamed));
    return QStringLiteral("The damaged record of the last save of the site database %1 no longer names everything "
                          "that save did. %2")
        .arg(native(m_database), parts.join(QLatin1Char('\n')));
}

void KSaveRecord::Recovery::Told()
{
    // A tree still to be checked stays owed, with what this box told.
    writeNotice(m_database, {QString(), m_treeOwed, m_told});
    saveStep(QStringLiteral("save notice told"));
}

void KSaveRecord::Recovery::TreeChecked()
{
    m_treeOwed = false;
    Notice notice = readNotice(m_database);
    notice.treeOwed = false;
    notice.told.clear();
    writeNotice(m_database, notice);
}

void KSaveRecord::AddToNotice(const QString &database, const QString &text)
{
    Notice notice = readNotice(database);
    notice.text = notice.text.isEmpty() ? text : notice.text + QStringLiteral("\n\n") + text;
    writeNotice(database, notice);
    saveStep(QStringLiteral("save notice kept"));
}

void KSaveRecord::RemoveNotice(const QString &database)
{
    Notice notice = readNotice(database);
    notice.text.clear();
    writeNotice(database, notice);
}

void KSaveRecord::Recovery::keepNotice(const QString &text)
{
    writeNotice(m_database, {text, m_treeOwed, m_told});
    saveStep(QStringLiteral("save notice kept"));
}

// ------------------------------------------------- what other saves leave

QString KSaveRecord::Held::HolderOf(const QString &file) const
{
    const QString clean = QDir::cleanPath(file);
    if (const auto it = holders.find(clean); it != holders.end())
        return *it;
    // A damaged record may need any new or kept settings file it no longer
    // names.
    if (!damaged.isEmpty() &&
        (QFileInfo::exists(clean + QStringLiteral(".new")) || QFileInfo::exists(previousFilePath(clean))))
        return damaged.first();
    return {};
}

KSaveRecord::Held KSaveRecord::HeldFiles(const QString &folder, const QString &except)
{
    Held held;
    const QString suffix = QStringLiteral(".journal");
    const QString own = QDir::cleanPath(except);
    for (const QString &name : QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files | QDir::Hidden)) {
        const QString database = QDir::cleanPath(folder + QLatin1Char('/') + name.chopped(suffix.size()));
        if (database == own)
            continue;
        KSaveRecord record;
        QString error;
        if (!Read(database, record, error)) {
            held.unknown = true;
            held.damaged << database;
        }
        held.files << NewFilePath(database) << database + QStringLiteral(".old");
        for (const DeletedSite &site : record.deleted)
            if (!site.folder.isEmpty())
                held.folders << sitefiles::removingName(site.folder);
        for (const QString &file : record.files) {
            held.files << file << file + QStringLiteral(".new") << previousFilePath(file);
            held.holders.insert(file, database);
        }
    }
    return held;
}

QHash<QString, KSaveRecord::SetAsideFile> KSaveRecord::FilesOfSetAsideSaves(const QString &folder)
{
    QHash<QString, SetAsideFile> found;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.unfinished-save-record*"), QStringLiteral("*.damaged-save-record*")},
                               QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QString file = folder + QLatin1Char('/') + name;
        KSaveRecord record;
        QString error;
        ReadFile(file, record, error);
        // The save wrote its files before its record, and later saves write
        // theirs after it.
        const qint64 written = changedAt(file, true);
        // By its mark; a record without marks of the file names it by the
        // time it was written.
        auto take = [&](const QString &candidate, const QByteArray *mark, const QString &base) {
            if (found.contains(candidate) || !QFileInfo(candidate).isFile())
                return;
            QByteArray now;
            QString markError;
            const bool its = mark ? fileMark(candidate, now, markError) && now == *mark
                                  : written > 0 && changedAt(candidate, true) <= written;
            if (its)
                found.insert(candidate, {base, native(file)});
        };
        for (const QString &settings : std::as_const(record.files)) {
            const auto mark = record.marks.find(settings);
            const bool marked = mark != record.marks.end();
            take(settings + QStringLiteral(".new"), marked ? &mark->first : nullptr,
                 settings + QStringLiteral(".unfinished-save"));
            take(previousFilePath(settings), marked ? &mark->second : nullptr,
                 settings + QStringLiteral(".before-unfinished-save"));
        }
    }
    return found;
}
