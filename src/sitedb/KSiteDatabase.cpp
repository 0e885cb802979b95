#include "sitedb/KSiteDatabase.h"

#include "common/KActivityLog.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/archive/Archive.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"
#include "sitedb/KDownloadSchedule.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kMaxDepth = 64;
const QString kManagerCaption = QStringLiteral("Site Database Manager");

std::function<bool(const QString &, const QString &)> &renameFn()
{
    static std::function<bool(const QString &, const QString &)> fn;
    return fn;
}

bool renameFile(const QString &from, const QString &to)
{
    if (renameFn())
        return renameFn()(from, to);
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

std::function<void(const QString &)> &saveStepFn()
{
    static std::function<void(const QString &)> fn;
    return fn;
}

void saveStep(const QString &step)
{
    if (saveStepFn())
        saveStepFn()(step);
}

// A second name for a file (or, where the file system has none, a copy).
bool keepCopy(const QString &file, const QString &copy)
{
    QFile::remove(copy);
    return ::link(QFile::encodeName(file).constData(), QFile::encodeName(copy).constData()) == 0 ||
           QFile::copy(file, copy);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

const QByteArray kRecordHead = QByteArrayLiteral("Zenthora site database save 1");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

void collectSites(const KSysModel &node, std::vector<KSysSiteModel *> &sites)
{
    for (const auto &child : node.Children()) {
        if (auto *site = dynamic_cast<KSysSiteModel *>(child.get()))
            sites.push_back(site);
        else
            collectSites(*child, sites);
    }
}

// Lets go of a subtree; busy sites are kept until their sessions rest.
void disposeTree(std::unique_ptr<KSysModel> node)
{
    if (!node)
        return;
    while (!node->Children().empty())
        disposeTree(node->TakeChild(node->Children().back().get()));
    if (dynamic_cast<KSysSiteModel *>(node.get()))
        KSysSiteModel::Dispose(std::unique_ptr<KSysSiteModel>(static_cast<KSysSiteModel *>(node.release())));
}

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

// The box of a node record whose version this program does not know.
QString nodeVersionText(qint32 version)
{
    return QStringLiteral("KSiteDBWnd archiving - version %1 not supported.").arg(version);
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

// Whether a program that may still be running holds the lock file: one of
// another computer, or one running here other than this one.
bool holderMayRun(const QString &lockFile)
{
    qint64 pid = 0;
    QString host, app;
    if (!QLockFile(lockFile).getLockInfo(&pid, &host, &app))
        return false;
    if (host != QSysInfo::machineHostName())
        return true;
    return pid != QCoreApplication::applicationPid() && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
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
        return errno == EEXIST ? QString() : systemError();
    const QByteArray owner(256, '\n');
    errno = 0;
    int error = 0;
    if (::write(fd, owner.constData(), size_t(owner.size())) != owner.size())
        error = errno ? errno : ENOSPC;
    ::close(fd);
    ::unlink(name.constData());
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

// Takes a database's lock. A lock whose owner is running is never taken
// over, however old.
bool takeLock(QLockFile &lock)
{
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;
    // Removed only when no lock, of any process, holds it open.
    return lock.error() == QLockFile::LockFailedError &&
           (isAbandonedLock(lock.fileName()) || isOwnLock(lock.fileName())) && lock.removeStaleLockFile() &&
           lock.tryLock(0);
}

} // namespace

struct KSiteDatabase::SaveRecord {
    bool backups = false;
    // The database file the save replaces and the one it writes, as
    // fileMark gives them; empty in records of earlier versions.
    QByteArray replaces, writes;
    QStringList files; // the settings files the save puts in place
    // Of each settings file: the one the save writes and the one it replaces,
    // as fileMark gives them; missing in records of earlier versions.
    QHash<QString, std::pair<QByteArray, QByteArray>> marks;
    std::vector<DeletedSite> deleted;
    // Of each deleted site's folder: its entries as the save found them
    // (folderMark); missing in records of earlier versions.
    QHash<QString, QByteArray> folderMarks;
};

namespace {

// A file by its size and hash, "none" when it is missing; false when it
// cannot be read.
QByteArray bytesMark(const QByteArray &data)
{
    return QByteArray::number(data.size()) + ':' + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool fileMark(const QString &path, QByteArray &mark, QString &error)
{
    if (!QFileInfo::exists(path)) {
        mark = "none";
        return true;
    }
    QByteArray data;
    if (!zen::readWholeFile(path, data, error, qint64(1) << 40))
        return false;
    mark = bytesMark(data);
    return true;
}

// A folder by the names, kinds, sizes, times and identities of everything
// in it: a file another program rewrote, added or removed changes it. "none"
// when there is no folder.
QByteArray folderMark(const QString &folder)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "none";
    QList<QByteArray> entries;
    const QDir base(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        entries << QFile::encodeName(base.relativeFilePath(path)) + '\0' + QByteArray::number(quint64(st.st_mode)) +
                       ' ' + QByteArray::number(qint64(st.st_size)) + ' ' +
                       QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                       QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(quint64(st.st_ino));
    }
    std::sort(entries.begin(), entries.end());
    return "dir:" + QCryptographicHash::hash(entries.join('\n'), QCryptographicHash::Sha256).toHex();
}

bool sameContent(const QString &a, const QString &b)
{
    struct stat sa = {};
    struct stat sb = {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    QByteArray ma, mb;
    QString error;
    return fileMark(a, ma, error) && fileMark(b, mb, error) && ma == mb;
}

// The first of "<base>", "<base>-2", "<base>-3", ... that names nothing.
QString freeName(const QString &base)
{
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

// The name under which `file` goes aside: the first free one, or one that
// holds its bytes already (`kept`), which an earlier open, cut short, gave it.
QString asideName(const QString &file, const QString &base, bool &kept)
{
    QString name = base;
    kept = false;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) {
        if (QFileInfo(name).isFile() && sameContent(file, name)) {
            kept = true;
            return name;
        }
        name = base + QStringLiteral("-%1").arg(n);
    }
    return name;
}

// Where a deleted site's folder goes while it is removed: a crash on the way
// leaves it whole under its name, or under this one, never half.
QString removingName(const QString &folder)
{
    const QFileInfo info(folder);
    return info.absolutePath() + QStringLiteral("/.removing-") + info.fileName();
}

} // namespace

KSiteDatabase::KSiteDatabase() = default;

KSiteDatabase::~KSiteDatabase()
{
    Discard();
}

void KSiteDatabase::SetRenameForTest(std::function<bool(const QString &, const QString &)> rename)
{
    renameFn() = std::move(rename);
}

void KSiteDatabase::SetSaveStepForTest(std::function<void(const QString &)> step)
{
    saveStepFn() = std::move(step);
}

QString KSiteDatabase::BackupPath(const QString &path, int n)
{
    // The base is taken from the file name only: a dot in a folder name must
    // not put the backups in another folder.
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const QString folder = path.left(path.size() - fileName.size());
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 1 ? fileName.left(dot) : fileName;
    return folder + base + QStringLiteral("_backup%1.zn").arg(n);
}

bool KSiteDatabase::IsBackupPath(const QString &path)
{
    static const QRegularExpression backup(QStringLiteral("^.+_backup[0-9]+\\.zn$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return backup.match(QFileInfo(path).fileName()).hasMatch();
}

QString KSiteDatabase::GetDatabaseFolder() const
{
    if (m_path.isEmpty())
        return {};
    return QFileInfo(m_path).absolutePath();
}

QString KSiteDatabase::GetSiteFolderBase() const
{
    const QString folder = GetDatabaseFolder();
    const KSysRootModel *root = m_root ? m_root.get() : nullptr;
    if (folder.isEmpty() || !root)
        return {};
    return folder + QLatin1Char('/') + root->GetDatabaseFolderName();
}

bool KSiteDatabase::IsInsideSiteFolders(const QString &path) const
{
    const QString base = QDir::cleanPath(GetSiteFolderBase());
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return !base.isEmpty() && p.startsWith(base + QLatin1Char('/')) && p.size() > base.size() + 1;
}

std::vector<KSysSiteModel *> KSiteDatabase::Sites() const
{
    std::vector<KSysSiteModel *> sites;
    if (m_root)
        collectSites(*m_root, sites);
    return sites;
}

KSysSiteModel *KSiteDatabase::FindSite(const QString &name) const
{
    for (KSysSiteModel *site : Sites())
        if (site->GetName() == name)
            return site;
    return nullptr;
}

void KSiteDatabase::fail(const QString &text, bool show)
{
    m_lastError = text;
    KActivityLog::Write(text);
    if (show)
        zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONERROR);
}

bool KSiteDatabase::lock(const QString &path)
{
    m_lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    if (!takeLock(*m_lock)) {
        const int error = lockError(*m_lock);
        m_lock.reset();
        const QString cause =
            error == QLockFile::UnknownError ? lockFileCause(path + QStringLiteral(".lock")) : QString();
        fail(LockFailureText(error, native(path), cause));
        return false;
    }
    return true;
}

QString KSiteDatabase::LockFailureText(int lockError, const QString &path, const QString &cause)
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

// ---------------------------------------------------------------- reading

bool KSiteDatabase::readNode(zen::ArchiveReader &ar, KSysModel *parent, int depth, std::unique_ptr<KSysModel> &out)
{
    if (depth > kMaxDepth)
        ar.fail(QStringLiteral("groups nested too deeply"));
    const qint32 wrapper = ar.readI32();
    if (wrapper != 1 && wrapper != 2) {
        const QString text = nodeVersionText(wrapper);
        KActivityLog::Write(text);
        zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONERROR);
        m_lastError = text;
        return false;
    }
    const qint32 type = ar.readI32();
    if ((type == KSysModel::Root) != (parent == nullptr))
        ar.fail(QStringLiteral("a node of type %1 in the wrong place").arg(type));
    if (type == KSysModel::Root || type == KSysModel::Group) {
        std::unique_ptr<KSysModel> node;
        if (type == KSysModel::Root) {
            ar.readObjectTag(QStringLiteral("KSysRootModel"));
            auto root = std::make_unique<KSysRootModel>(this);
            m_root = std::move(root); // the sites below look for it while they load
            m_root->Load(ar);
            if (!m_root->CheckPassword())
                throw zen::ArchiveError(QString(), true);
        } else {
            ar.readObjectTag(QStringLiteral("KSysGroupModel"));
            node = std::make_unique<KSysGroupModel>(this);
            node->Load(ar);
            node->SetParent(parent); // for the report's site paths while its children load
        }
        KSysModel *self = node ? node.get() : m_root.get();
        const qint32 count = ar.readI32();
        if (count < 0 || qint64(count) * 8 > ar.remaining())
            ar.fail(QStringLiteral("more children than the file holds"));
        if (type == KSysModel::Root && count == 0)
            m_report.AddProblem(KSiteDBReport::NewDatabase);
        for (qint32 i = 0; i < count; ++i) {
            std::unique_ptr<KSysModel> child;
            if (!readNode(ar, self, depth + 1, child))
                return false;
            if (child)
                self->AddChild(std::move(child));
        }
        out = std::move(node);
        return true;
    }
    if (type != KSysModel::Site)
        return true; // nothing more, and counts as read
    m_report.WriteLine(QStringLiteral("---"));
    ar.readObjectTag(QStringLiteral("KSysSiteModel"));
    auto site = std::make_unique<KSysSiteModel>(this);
    site->SetParent(parent);
    site->Load(ar);
    site->SetParent(nullptr);
    if (m_readFolders.contains(site->GetFolderName())) {
        // Two sites of one folder would share its settings and logs, and
        // deleting one would take them from the other. The second entry holds
        // nothing of its own (the file names only the folder): it is dropped.
        QString path;
        KSiteDBReport::GetSitePath(*site, path, parent);
        const QString text = QStringLiteral("Site %1 uses the folder %2 of another site; it is removed from the site "
                                            "database. The folder and its settings stay with the other site.")
                                 .arg(path, site->GetFolderName());
        m_report.WriteLine(text);
        m_report.AddProblem(KSiteDBReport::SharedFolder);
        KActivityLog::Write(text);
        return true;
    }
    m_readFolders.insert(site->GetFolderName());
    if (site->IsSupported()) {
        m_report.WriteSiteLine(*site, QStringLiteral("loaded ok"), parent);
        site->SetParent(parent);
        site->CheckDevices();
        out = std::move(site);
        return true;
    }
    QString path;
    KSiteDBReport::GetSitePath(*site, path, parent);
    const QString text = site->ObsoleteFirmwareText(path);
    m_report.WriteLine(text);
    m_report.AddProblem(KSiteDBReport::ObsoleteSite);
    KActivityLog::Write(text);
    zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONWARNING);
    // Not shown, and its model destroyed here (its appointment with it); its
    // node stays in the file.
    parent->KeepUnshownSite(site->GetFolderName());
    return true;
}

bool KSiteDatabase::readTree(const QByteArray &data)
{
    zen::ArchiveReader ar(data, native(m_path));
    m_loading = true;
    m_readFolders.clear();
    bool ok = false;
    try {
        std::unique_ptr<KSysModel> unused;
        ok = readNode(ar, nullptr, 0, unused);
    } catch (const zen::ArchiveError &e) {
        m_loading = false;
        std::unique_ptr<KSysModel> root(m_root.release());
        disposeTree(std::move(root));
        if (!e.isSilent())
            fail(e.text());
        else
            m_lastError.clear();
        return false;
    }
    m_loading = false;
    if (!ok) {
        std::unique_ptr<KSysModel> root(m_root.release());
        disposeTree(std::move(root));
    }
    return ok;
}

bool KSiteDatabase::Open(const QString &path)
{
    if (IsOpen() && !Close())
        return false;
    m_lastError.clear();
    const QString full = QFileInfo(path).absoluteFilePath();
    if (!lock(full))
        return false;
    m_path = full;
    m_report.Reset();
    m_report.Open(full);
    KSiteDevices::instance().Refresh();
    if (KSiteDevices::instance().ComPorts().empty())
        m_report.WriteLine(QStringLiteral("No com ports detected on PC!"));

    // A save that recorded what it was about to put in place is completed;
    // one stopped before that left only new files, which nothing reads.
    // A database that is missing stays missing.
    const QString recordFile = SaveRecordPath(full);
    bool interrupted = QFileInfo::exists(recordFile);
    SaveRecord record;
    // What of a completed save was left as it was found, for the box.
    QString unfinishedParts;
    if (interrupted) {
        auto refuse = [&](const QString &error) {
            m_report.Close();
            fail(error);
            m_lock.reset();
            m_path.clear();
            return false;
        };
        QString error;
        QByteArray inPlace;
        const QString folder = QFileInfo(full).absolutePath();
        if (!readRecord(recordFile, folder, record, error)) {
            // The database file is whole whatever the record: it is placed by
            // one rename. What the record may have named goes aside with it:
            // the new settings files of every site folder beside the database
            // that no other record needs.
            const QSet<QString> others = heldFiles(folder, full);
            for (const QString &base : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                for (const QString &site :
                     QDir(folder + QLatin1Char('/') + base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    const QString file =
                        QDir::cleanPath(folder + QLatin1Char('/') + base + QLatin1Char('/') + site + QLatin1Char('/') +
                                        QLatin1String(KSysSiteModel::kSettingsFile));
                    if (IsSafeSiteFolderName(site) && !others.contains(file) && !record.files.contains(file) &&
                        (QFileInfo::exists(file + QStringLiteral(".new")) || QFileInfo::exists(PreviousFilePath(file))))
                        record.files << file;
                }
            const bool placed = !QFileInfo::exists(NewFilePath(full));
            const QStringList aside =
                setAside(record, freeName(full + QStringLiteral(".damaged-save-record")), !placed);
            const QString text =
                QStringLiteral("The record of the last save of the site database %1 is damaged, so that save cannot be "
                               "completed. The site database is opened as it is on disk%2; the record and the files "
                               "of that save were set aside as:\n%3")
                    .arg(native(full),
                         placed ? QStringLiteral(" (that save had put it in place)")
                                : QStringLiteral(", as it was before that save"),
                         aside.join(QLatin1Char('\n')));
            m_report.WriteLine(text);
            KActivityLog::Write(text);
            zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONWARNING);
            interrupted = false;
        } else if (!fileMark(full, inPlace, error)) {
            return refuse(error);
        } else {
            // What is in place decides, by the record's marks, not which
            // files are missing: the user or another database of the folder
            // may have moved, put back or changed any of them since.
            QByteArray waiting;
            if (!fileMark(NewFilePath(full), waiting, error))
                waiting.clear();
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
                if (settingsState(record, file) == FileState::Changed)
                    changed << file;
            QStringList changedNames;
            for (const QString &file : changed)
                changedNames << native(file);
            QString text;
            if (!placed && (!placeable || !changed.isEmpty())) {
                const QStringList aside =
                    setAside(record, freeName(full + QStringLiteral(".unfinished-save-record")), true);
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
                text = QStringLiteral("The last save of the site database %1 was cut short, and %2; the unfinished "
                                      "save was set aside as:\n%3")
                           .arg(native(full), why, aside.join(QLatin1Char('\n')));
                interrupted = false;
            } else {
                QStringList aside;
                if (!completeSave(record, placed, changed, aside, error))
                    return refuse(error);
                if (!changed.isEmpty())
                    unfinishedParts = QStringLiteral("These settings files were changed or removed since, and are "
                                                     "left as they are:\n%1\n")
                                          .arg(changedNames.join(QLatin1Char('\n')));
                if (!aside.isEmpty())
                    unfinishedParts += QStringLiteral("What that save had for them was set aside as:\n%1\n")
                                           .arg(aside.join(QLatin1Char('\n')));
            }
            if (!text.isEmpty()) {
                m_report.WriteLine(text);
                KActivityLog::Write(text);
                zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONWARNING);
            }
        }
    }
    QByteArray data;
    QString error;
    if (!zen::readWholeFile(full, data, error)) {
        m_report.Close();
        fail(error);
        m_lock.reset();
        m_path.clear();
        return false;
    }
    if (!readTree(data)) {
        m_report.Close();
        m_lock.reset();
        m_path.clear();
        return false;
    }
    if (interrupted) {
        QStringList kept;
        finishSave(record, &kept);
        if (!kept.isEmpty())
            unfinishedParts += QStringLiteral("These folders of deleted sites were changed since, and are kept:\n%1\n")
                                   .arg(kept.join(QLatin1Char('\n')));
        QString text =
            QStringLiteral("The last save of the site database %1 was cut short; it was completed.").arg(native(full));
        if (!unfinishedParts.isEmpty())
            text = QStringLiteral("The last save of the site database %1 was cut short; it was completed but for what "
                                  "was changed since.\n%2")
                       .arg(native(full), unfinishedParts.trimmed());
        m_report.WriteLine(text);
        KActivityLog::Write(text);
        if (!unfinishedParts.isEmpty())
            zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONWARNING);
    }
    RemoveUnsavedFiles();
    const bool clearPassword = m_root->HadClearPassword();
    // A backup opened by its name is saved in place: backups of it would
    // only pile up names ("X_backup2_backup1.zn") beside the database's own.
    const SaveResult saved = Save(!IsBackupPath(full));
    if (saved == SaveResult::Saved && clearPassword) {
        // The password was kept in clear by older versions: the backups get
        // the hash too.
        for (const QString &backup : {BackupPath(full, 1), BackupPath(full, 2), full + QStringLiteral(".1.bak"),
                                      full + QStringLiteral(".2.bak")})
            upgradeBackupPassword(backup);
    }
    m_report.Close();
    return true;
}

bool KSiteDatabase::CanOpen(const QString &path)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    const auto refuse = [](const QString &text) {
        KActivityLog::Write(text);
        zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONERROR);
        return false;
    };
    // Without a lock file nobody holds it, and nothing is written here:
    // making the lock is the open's. One that is there is taken as the open
    // takes it, and let go at once.
    if (QFileInfo::exists(full + QStringLiteral(".lock"))) {
        QLockFile lock(full + QStringLiteral(".lock"));
        if (!takeLock(lock)) {
            const int error = lockError(lock);
            return refuse(LockFailureText(
                error, native(full), error == QLockFile::UnknownError ? lockFileCause(lock.fileName()) : QString()));
        }
    }
    // A missing file is left to the open: it may be recovered from what an
    // interrupted save left behind.
    if (!QFileInfo::exists(full))
        return true;
    QByteArray data;
    QString error;
    if (!zen::readWholeFile(full, data, error))
        return refuse(error);
    try {
        zen::ArchiveReader ar(data, native(full));
        const qint32 wrapper = ar.readI32();
        if (wrapper != 1 && wrapper != 2)
            return refuse(nodeVersionText(wrapper));
        const qint32 type = ar.readI32();
        if (type != KSysModel::Root)
            ar.fail(QStringLiteral("a node of type %1 in the wrong place").arg(type));
        ar.readObjectTag(QStringLiteral("KSysRootModel"));
    } catch (const zen::ArchiveError &e) {
        return refuse(e.text());
    }
    return true;
}

void KSiteDatabase::upgradeBackupPassword(const QString &path)
{
    QByteArray data;
    QString error;
    if (!QFileInfo::exists(path) || !zen::readWholeFile(path, data, error))
        return;
    try {
        zen::ArchiveReader ar(data);
        if (ar.readI32() < 1 || ar.readI32() != KSysModel::Root)
            return;
        ar.readObjectTag(QStringLiteral("KSysRootModel"));
        const qsizetype start = ar.position();
        KSysRootModel root(nullptr);
        root.Load(ar);
        if (!root.HadClearPassword())
            return;
        zen::ArchiveWriter w;
        root.Store(w);
        QByteArray upgraded = data.left(start) + w.data() + data.mid(ar.position());
        if (zen::writeFileDurably(path + QStringLiteral(".new"), upgraded, error))
            renameFile(path + QStringLiteral(".new"), path);
    } catch (const zen::ArchiveError &) {
        // A backup that cannot be read holds nothing to upgrade.
    }
}

bool KSiteDatabase::CreateNew(const QString &path, const QString &siteFolder)
{
    if (IsOpen() && !Close())
        return false;
    const QString full = QFileInfo(path).absoluteFilePath();
    if (!QDir().mkpath(siteFolder) || !QFileInfo(siteFolder).isDir()) {
        fail(QStringLiteral("%1 CreateDirectory failed!").arg(native(siteFolder)));
        return false;
    }
    if (!lock(full))
        return false;
    KActivityLog::Write(QStringLiteral("Creating new siteDB %1").arg(native(full)));
    // The root takes its default modem from the lists as they are now.
    KSiteDevices::instance().Refresh();
    m_path = full;
    m_root = std::make_unique<KSysRootModel>(this);
    QString title = QFileInfo(full).fileName();
    if (title.endsWith(QLatin1String(".zn"), Qt::CaseInsensitive))
        title.chop(3);
    m_root->KSysModel::SetName(title);
    m_root->SetDatabaseFolderName(siteFolder);
    m_root->SetModifiedFlag(true);
    if (Save(false) == SaveResult::Failed) {
        m_root.reset();
        m_lock.reset();
        m_path.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- writing

void KSiteDatabase::writeNode(zen::ArchiveWriter &ar, KSysModel &node)
{
    ar.writeI32(1);
    ar.writeI32(node.GetNodeType());
    ar.writeObjectTag(node.ClassName());
    node.Store(ar);
    if (node.GetNodeType() != KSysModel::Site) {
        ar.writeI32(qint32(node.Children().size() + node.UnshownSiteFolders().size()));
        for (const auto &child : node.Children())
            writeNode(ar, *child);
        // A site node holds only its folder name; its settings file was never
        // rewritten.
        for (const QString &folder : node.UnshownSiteFolders()) {
            ar.writeI32(1);
            ar.writeI32(KSysModel::Site);
            ar.writeObjectTag(QStringLiteral("KSysSiteModel"));
            ar.writeString(folder);
        }
    }
}

bool KSiteDatabase::writeRecord(const SaveRecord &record, QString &error)
{
    // Paths are kept relative to the database's folder, each word
    // percent-encoded.
    const QDir base(GetDatabaseFolder());
    auto word = [&](const QString &path) { return QUrl::toPercentEncoding(base.relativeFilePath(path)); };
    QByteArray text = kRecordHead + '\n';
    text += "replaces " + record.replaces + '\n';
    text += "writes " + record.writes + '\n';
    if (record.backups)
        text += "backups\n";
    // The marks follow the words that earlier versions wrote, so that their
    // records still read.
    for (const QString &file : record.files) {
        const auto mark = record.marks.value(file);
        text += "place " + word(file) + ' ' + mark.first + ' ' + mark.second + '\n';
    }
    for (const DeletedSite &site : record.deleted)
        text += "delete " + (site.folder.isEmpty() ? QByteArray() : word(site.folder)) + ' ' +
                QUrl::toPercentEncoding(site.siteId) + ' ' + record.folderMarks.value(site.folder, "none") + '\n';
    text += "end\n";
    const QString file = SaveRecordPath(m_path);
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
        error = errno ? systemError() : QStringLiteral("the file system refused it");
        QFile::remove(aside);
        return false;
    }
    return true;
}

bool KSiteDatabase::readRecord(const QString &file, const QString &folder, SaveRecord &record, QString &error)
{
    QByteArray data;
    if (!zen::readWholeFile(file, data, error, 1024 * 1024))
        return false;
    const QDir base(folder);
    auto path = [&](const QByteArray &word) {
        return QDir::cleanPath(base.absoluteFilePath(QUrl::fromPercentEncoding(word)));
    };
    const QList<QByteArray> lines = data.split('\n');
    bool whole =
        lines.size() >= 3 && lines.first() == kRecordHead && lines.last().isEmpty() && lines[lines.size() - 2] == "end";
    // What a damaged record still names is read too: its files go aside with it.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> words = lines[i].split(' ');
        if (words.size() == 1 && words[0] == "backups") {
            record.backups = true;
        } else if (words.size() == 2 && words[0] == "replaces" && !words[1].isEmpty()) {
            record.replaces = words[1];
        } else if (words.size() == 2 && words[0] == "writes" && !words[1].isEmpty()) {
            record.writes = words[1];
        } else if ((words.size() == 2 || words.size() == 4) && words[0] == "place" && !words[1].isEmpty()) {
            record.files << path(words[1]);
            if (words.size() == 4 && !words[2].isEmpty() && !words[3].isEmpty())
                record.marks.insert(record.files.last(), {words[2], words[3]});
        } else if ((words.size() == 3 || words.size() == 4) && words[0] == "delete") {
            record.deleted.push_back(
                {words[1].isEmpty() ? QString() : path(words[1]), QUrl::fromPercentEncoding(words[2])});
            if (words.size() == 4 && !words[1].isEmpty() && !words[3].isEmpty())
                record.folderMarks.insert(record.deleted.back().folder, words[3]);
        } else if (i < lines.size() - 2) {
            whole = false;
        }
    }
    if (!whole)
        error = QStringLiteral("The site database %1 cannot be opened: the record of its last save, %2, is damaged.")
                    .arg(native(folder + QLatin1Char('/') + QFileInfo(file).completeBaseName()), native(file));
    return whole;
}

KSiteDatabase::FileState KSiteDatabase::settingsState(const SaveRecord &record, const QString &file)
{
    const QString fileNew = file + QStringLiteral(".new");
    const auto mark = record.marks.find(file);
    if (mark == record.marks.end()) // a record of an earlier version: by the names alone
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

bool KSiteDatabase::completeSave(const SaveRecord &record, bool databasePlaced, const QStringList &changed,
                                 QStringList &aside, QString &error)
{
    const QString newFile = NewFilePath(m_path);
    auto cannot = [&](const QString &file) {
        error = QStringLiteral("The site database %1 cannot be opened: its last save was cut short and cannot be "
                               "completed: %2: %3")
                    .arg(native(m_path), native(file), systemError());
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
    for (const QString &file : record.files) {
        const QString fileNew = file + QStringLiteral(".new");
        const QString previous = PreviousFilePath(file);
        errno = 0;
        if (changed.contains(file)) {
            // Not the save's to replace any more: what it had goes aside.
            moveAside(fileNew, file + QStringLiteral(".unfinished-save"));
            moveAside(previous, file + QStringLiteral(".before-unfinished-save"));
        } else if (settingsState(record, file) == FileState::Waiting) {
            // The file in place is the one the save replaces. Without marks a
            // kept one may be there already: the save placed it and was
            // putting it back, so that the file in place is the new one.
            const bool keep = record.marks.contains(file) || !QFileInfo::exists(previous);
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
        if (QFileInfo::exists(QFileInfo(file).absolutePath()) && !zen::syncFolder(QFileInfo(file).absolutePath()))
            return cannot(QFileInfo(file).absolutePath());
    }
    if (databasePlaced)
        return true;
    errno = 0;
    if (record.backups && QFileInfo::exists(m_path) && !keepCopy(m_path, m_path + QStringLiteral(".old")))
        return cannot(m_path + QStringLiteral(".old"));
    if (!renameFile(newFile, m_path) || !zen::syncFolder(GetDatabaseFolder()))
        return cannot(m_path);
    return true;
}

QStringList KSiteDatabase::setAside(const SaveRecord &record, const QString &recordAside, bool undoPlaced)
{
    QStringList names;
    auto moveAside = [&](const QString &from, const QString &base) {
        if (!QFileInfo::exists(from) || QFileInfo(from).isDir())
            return;
        bool kept = false;
        const QString to = asideName(from, base, kept);
        if (kept ? QFile::remove(from) : renameFile(from, to))
            names << native(to);
    };
    // The record goes last: a crash on the way leaves it to the next open,
    // which goes on from where this one stopped.
    for (const QString &file : record.files) {
        const QString fileNew = file + QStringLiteral(".new");
        const QString previous = PreviousFilePath(file);
        const QString aside = file + QStringLiteral(".unfinished-save");
        const auto mark = record.marks.find(file);
        QByteArray now;
        QString error;
        // Whether the file in place is the one the save wrote: only that one
        // is the save's to take back. Without marks, the names tell.
        const bool saves = mark == record.marks.end() || (fileMark(file, now, error) && now == mark->first);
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
                bool kept = false;
                const QString to = asideName(file, aside, kept);
                if (kept || keepCopy(file, to)) {
                    names << native(to);
                    renameFile(previous, file);
                }
            }
        } else if (undoPlaced && saves && mark != record.marks.end()) {
            // The finish had begun: the previous version is the ".old" now,
            // or there was none before the save.
            const QString old = file + QStringLiteral(".old");
            QByteArray before;
            if (mark->second == "none") {
                moveAside(file, aside);
            } else if (fileMark(old, before, error) && before == mark->second) {
                bool kept = false;
                const QString to = asideName(file, aside, kept);
                if (kept || keepCopy(file, to)) {
                    names << native(to);
                    renameFile(old, file);
                }
            }
        }
        zen::syncFolder(QFileInfo(file).absolutePath());
    }
    moveAside(NewFilePath(m_path), m_path + QStringLiteral(".unfinished-save"));
    moveAside(m_path + QStringLiteral(".old"), m_path + QStringLiteral(".before-unfinished-save"));
    moveAside(SaveRecordPath(m_path), recordAside);
    zen::syncFolder(GetDatabaseFolder());
    return names;
}

void KSiteDatabase::finishSave(const SaveRecord &record, QStringList *kept)
{
    if (record.backups && !rotateBackups())
        KActivityLog::Write(
            QStringLiteral("The backups of the site database %1 could not be made.").arg(native(m_path)));
    saveStep(QStringLiteral("backups rotated"));
    for (const QString &file : record.files) {
        const QString previous = PreviousFilePath(file);
        const QString old = file + QStringLiteral(".old");
        if (!QFileInfo::exists(previous)) {
            // No file was there before the save: no previous version either.
            if (record.marks.value(file).second == "none" && QFile::remove(old))
                zen::syncFolder(QFileInfo(file).absolutePath());
            continue;
        }
        if (renameFile(previous, old))
            zen::syncFolder(QFileInfo(file).absolutePath());
        saveStep(QStringLiteral("previous settings file kept"));
    }
    std::vector<QString> ids;
    for (const KSysSiteModel *site : Sites())
        ids.push_back(site->GetSiteId());
    for (const DeletedSite &site : record.deleted) {
        // What a site of the tree uses stays, whatever the record says, and so
        // does a folder another database of the folder changed since.
        bool removes = !site.folder.isEmpty() && !inUse(site.folder) && IsInsideSiteFolders(site.folder) &&
                       IsSafeSiteFolderName(QFileInfo(site.folder).fileName());
        bool changed = false;
        if (removes && kept && record.folderMarks.contains(site.folder)) {
            const QByteArray now = folderMark(site.folder);
            changed = now != "none" && now != record.folderMarks.value(site.folder);
        }
        if (changed) {
            *kept << native(site.folder);
        } else if (removes) {
            // Moved out of the way whole by one rename, then removed.
            const QString removing = removingName(site.folder);
            if (QFileInfo::exists(site.folder) &&
                (!QDir(removing).removeRecursively() || !renameFile(site.folder, removing)))
                QDir(site.folder).removeRecursively();
            QDir(removing).removeRecursively();
        }
        if (!changed && !site.siteId.isEmpty() && std::find(ids.begin(), ids.end(), site.siteId) == ids.end())
            KRelayCredentials::RemoveSite(site.siteId);
        std::erase_if(m_deleted,
                      [&](const DeletedSite &d) { return d.folder == site.folder && d.siteId == site.siteId; });
    }
    saveStep(QStringLiteral("deleted sites removed"));
    QFile::remove(SaveRecordPath(m_path));
    zen::syncFolder(GetDatabaseFolder());
}

bool KSiteDatabase::inUse(const QString &folder) const
{
    const QString wanted = QDir::cleanPath(folder);
    const QString base = GetSiteFolderBase() + QLatin1Char('/');
    std::function<bool(const KSysModel &)> uses = [&](const KSysModel &node) {
        if (auto *site = dynamic_cast<const KSysSiteModel *>(&node))
            if (QDir::cleanPath(site->getSiteDirectory()) == wanted)
                return true;
        for (const QString &unshown : node.UnshownSiteFolders())
            if (QDir::cleanPath(base + unshown) == wanted)
                return true;
        for (const auto &child : node.Children())
            if (uses(*child))
                return true;
        return false;
    };
    return m_root && uses(*m_root);
}

bool KSiteDatabase::rotateBackups()
{
    // The database as it was before the save, kept under a second name until
    // the save is done.
    const QString previous = m_path + QStringLiteral(".old");
    if (!QFileInfo::exists(previous))
        return true;
    const QString b1 = BackupPath(m_path, 1);
    const QString b2 = BackupPath(m_path, 2);
    const QString old1 = m_path + QStringLiteral(".1.bak");
    const QString old2 = m_path + QStringLiteral(".2.bak");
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

KSiteDatabase::SaveResult KSiteDatabase::Save(bool withBackups, bool showError)
{
    if (!m_root || m_path.isEmpty())
        return SaveResult::NotModified;
    if (!m_root->IsTreeModified())
        return SaveResult::NotModified;
    m_root->SetModifiedFlag(true);
    // A save is all or nothing: every file goes to its new file first, then
    // the save records what it is about to put in place, and only then are
    // they put in place, the database last.
    zen::ArchiveWriter ar;
    m_pendingSettings.clear();
    m_settingsFailures.clear();
    m_heldByOthers.clear();
    heldFiles(GetDatabaseFolder(), m_path, nullptr, &m_heldByOthers);
    m_writingTree = true;
    writeNode(ar, *m_root);
    m_writingTree = false;
    m_heldByOthers.clear();
    const std::vector<KSysSiteModel *> pending = std::exchange(m_pendingSettings, {});
    const QString newFile = NewFilePath(m_path);
    const QString previous = m_path + QStringLiteral(".old");
    const QString recordFile = SaveRecordPath(m_path);
    std::vector<PlacedFile> placed;
    bool recorded = false;
    // Still to be written, every site of the save included.
    auto stillModified = [&] {
        for (KSysSiteModel *site : pending)
            site->SetModifiedFlag(true);
        m_root->SetModifiedFlag(true);
    };
    // The new file is only a step of the save (the next save overwrites it and
    // an open reads the database itself): no text sends the user to it.
    auto failed = [&](QString text) {
        const QStringList kept = putBack(placed);
        QFile::remove(previous);
        if (!kept.isEmpty() || (recorded && !QFile::remove(recordFile))) {
            // The record stays, with every new file: the next open completes
            // the save rather than leave a mix of both.
            text += QStringLiteral("\nThe save could not be undone; it is completed when the site database is next "
                                   "opened.");
            if (!kept.isEmpty())
                text += QStringLiteral(" These settings files hold it already:\n%1").arg(kept.join(QLatin1Char('\n')));
        } else {
            if (recorded)
                zen::syncFolder(GetDatabaseFolder());
            // Their new files are read by nothing.
            for (KSysSiteModel *site : pending)
                QFile::remove(settingsFileOf(*site) + QStringLiteral(".new"));
            if (!QFileInfo(newFile).isDir())
                QFile::remove(newFile);
        }
        stillModified();
        fail(text, showError);
        return SaveResult::Failed;
    };
    const QString leftAsTheyWere =
        QStringLiteral("The site database %1 could not be saved. The files on disk are left as they were.\n%2");
    if (!m_settingsFailures.isEmpty())
        return failed(leftAsTheyWere.arg(native(m_path), m_settingsFailures.join(QLatin1Char('\n'))));
    QString error;
    if (!zen::writeFileDurably(newFile, ar.data(), error)) {
        const QString prefix = native(newFile) + QStringLiteral(": ");
        if (error.startsWith(prefix))
            error = error.mid(prefix.size());
        return failed(QStringLiteral("The site database %1 could not be saved: %2").arg(native(m_path), error));
    }
    const QString notFlushed = QStringLiteral("The site database %1 could not be saved: the disk did not take the "
                                              "new files. The files on disk are left as they were.")
                                   .arg(native(m_path));
    // One flush of the file system for every new settings file.
    if (!pending.empty() && !zen::syncFileSystemOf(GetDatabaseFolder()))
        return failed(notFlushed);
    saveStep(QStringLiteral("new files written"));

    SaveRecord record;
    record.backups = withBackups;
    record.writes = bytesMark(ar.data());
    if (!fileMark(m_path, record.replaces, error))
        return failed(QStringLiteral("The site database %1 could not be saved: %2").arg(native(m_path), error));
    for (KSysSiteModel *site : pending) {
        const QString file = settingsFileOf(*site);
        std::pair<QByteArray, QByteArray> mark;
        if (!fileMark(file + QStringLiteral(".new"), mark.first, error))
            return failed(QStringLiteral("The site database %1 could not be saved: %2").arg(native(m_path), error));
        // Placing it fails, and says why; a mark no file has meanwhile.
        if (!fileMark(file, mark.second, error))
            mark.second = "unreadable";
        record.files << file;
        record.marks.insert(file, mark);
    }
    // A deleted site's folder goes only once the database no longer lists
    // it; a folder a site has taken since stays.
    for (const DeletedSite &site : m_deleted) {
        record.deleted.push_back(site);
        if (!site.folder.isEmpty())
            record.folderMarks.insert(site.folder, folderMark(site.folder));
    }
    if (!writeRecord(record, error))
        return failed(QStringLiteral("The site database %1 could not be saved: the save could not be recorded (%2). "
                                     "The files on disk are left as they were.")
                          .arg(native(m_path), error));
    recorded = true;
    if (!zen::syncFolder(GetDatabaseFolder()))
        return failed(notFlushed);
    saveStep(QStringLiteral("save recorded"));

    for (KSysSiteModel *site : pending) {
        const QString file = settingsFileOf(*site);
        QString reason;
        if (!placeFile(file, placed, reason))
            return failed(leftAsTheyWere.arg(
                native(m_path), QStringLiteral("The settings of site %1 could not be saved: the new settings could "
                                               "not replace %2%3.")
                                    .arg(site->GetName(), native(file), reason)));
        saveStep(QStringLiteral("settings file placed"));
    }
    // The settings reach the disk before the database that counts on them.
    for (KSysSiteModel *site : pending)
        if (!zen::syncFolder(site->getSiteDirectory()))
            return failed(notFlushed);
    if (withBackups && QFileInfo::exists(m_path) && !keepCopy(m_path, previous))
        return failed(
            QStringLiteral("The site database %1 could not be saved: its backups could not be made. The file on "
                           "disk is left as it was.")
                .arg(native(m_path)));
    if (!renameFile(newFile, m_path))
        return failed(QStringLiteral("The site database %1 could not be saved: the new file could not replace it. "
                                     "The files on disk are left as they were.")
                          .arg(native(m_path)));
    placed.clear();
    if (!zen::syncFolder(GetDatabaseFolder())) {
        // In place, maybe not yet on the disk: the record stays, so that the
        // next open finishes this save, and the next save writes it all again.
        stillModified();
        fail(QStringLiteral("The site database %1 could not be saved: the disk did not take it. It is saved again "
                            "with the next change, or when it is closed.")
                 .arg(native(m_path)),
             showError);
        return SaveResult::Failed;
    }
    saveStep(QStringLiteral("database placed"));
    finishSave(record);
    return SaveResult::Saved;
}

QString KSiteDatabase::settingsFileOf(const KSysSiteModel &site)
{
    return site.getSiteDirectory() + QLatin1Char('/') + QLatin1String(KSysSiteModel::kSettingsFile);
}

bool KSiteDatabase::placeFile(const QString &file, std::vector<PlacedFile> &placed, QString &reason)
{
    // The file keeps its name until the new one replaces it: its previous
    // version is a second name for it (or a copy), from which a failed save
    // puts it back and which the finish makes the ".old" file.
    const QString old = PreviousFilePath(file);
    const bool existed = QFileInfo::exists(file);
    QFile::remove(old);
    if (existed && ::link(QFile::encodeName(file).constData(), QFile::encodeName(old).constData()) != 0 &&
        !QFile::copy(file, old)) {
        reason = QStringLiteral(" (no copy of it could be kept)");
        return false;
    }
    errno = 0;
    if (!renameFile(file + QStringLiteral(".new"), file)) {
        if (errno != 0)
            reason = QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (existed)
            QFile::remove(old);
        return false;
    }
    placed.push_back({file, existed});
    return true;
}

QStringList KSiteDatabase::putBack(std::vector<PlacedFile> &placed)
{
    QStringList kept;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        // The new file gets its name back first: until the record of the save
        // is gone, a crash here still leaves every file of the save.
        const QString newFile = it->file + QStringLiteral(".new");
        const bool back = it->existed ? keepCopy(it->file, newFile) && renameFile(PreviousFilePath(it->file), it->file)
                                      : renameFile(it->file, newFile);
        if (!back)
            kept << native(it->file);
        zen::syncFolder(QFileInfo(it->file).absolutePath());
    }
    placed.clear();
    return kept;
}

// ---------------------------------------------------------------- closing

bool KSiteDatabase::Close()
{
    if (!m_root)
        return true;
    // Children first; the first refusal stops everything.
    std::function<bool(KSysModel &)> closeTree = [&](KSysModel &node) {
        for (const auto &child : node.Children())
            if (!closeTree(*child))
                return false;
        return node.Close();
    };
    if (!closeTree(*m_root))
        return false;
    if (Save(false) == SaveResult::Failed)
        return false; // the change stays in memory
    Discard();
    return true;
}

void KSiteDatabase::Discard()
{
    if (KDownloadSchedule *schedule = KDownloadSchedule::instance())
        for (KSysSiteModel *site : Sites())
            schedule->ForgetSite(site);
    std::unique_ptr<KSysModel> root(m_root.release());
    disposeTree(std::move(root));
    m_deleted.clear();
    m_report.Close();
    m_report.Reset();
    m_lock.reset();
    m_path.clear();
    m_closing = false;
}

void KSiteDatabase::RemoveUnsavedFiles()
{
    // A folder of that name is not ours to remove.
    auto remove = [](const QString &file) {
        if (!QFileInfo(file).isDir())
            QFile::remove(file);
    };
    // A save whose record stays (it could not be undone) is completed by the
    // next open, from these files.
    if (m_path.isEmpty())
        return;
    // An import stopped while it copied a site's log database leaves the
    // copy's scratch folder in the new site's folder.
    const QString base = GetSiteFolderBase();
    if (!base.isEmpty())
        for (const QString &folder : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            zen::db::Database::RemoveAbandonedCopies(base + QLatin1Char('/') + folder);
    if (QFileInfo::exists(SaveRecordPath(m_path)))
        return;
    remove(NewFilePath(m_path));
    remove(SaveRecordPath(m_path) + QStringLiteral(".new"));
    // The site folders may be shared with other databases of the folder (its
    // backups, a copy): what their unfinished saves need stays for them.
    bool unknown = false;
    const QSet<QString> held = heldFiles(GetDatabaseFolder(), m_path, &unknown);
    if (unknown)
        return;
    auto removeSettings = [&](const QString &folder) {
        const QString file = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(KSysSiteModel::kSettingsFile));
        for (const QString &unsaved : {file + QStringLiteral(".new"), PreviousFilePath(file)})
            if (!held.contains(unsaved))
                remove(unsaved);
    };
    for (KSysSiteModel *site : Sites())
        removeSettings(site->getSiteDirectory());
    // A site added since the last save is not listed by the database yet.
    if (!base.isEmpty())
        for (const QString &folder : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            removeSettings(base + QLatin1Char('/') + folder);
}

QString KSiteDatabase::HeldByAnotherSave(const QString &file) const
{
    if (m_path.isEmpty())
        return {};
    QHash<QString, QString> holders;
    if (!m_writingTree)
        heldFiles(GetDatabaseFolder(), m_path, nullptr, &holders);
    return (m_writingTree ? m_heldByOthers : holders).value(QDir::cleanPath(file));
}

QSet<QString> KSiteDatabase::heldFiles(const QString &folder, const QString &except, bool *unknown,
                                       QHash<QString, QString> *holders)
{
    QSet<QString> held;
    const QString suffix = QStringLiteral(".journal");
    const QString own = QDir::cleanPath(except);
    for (const QString &name : QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files | QDir::Hidden)) {
        const QString database = QDir::cleanPath(folder + QLatin1Char('/') + name.chopped(suffix.size()));
        if (database == own)
            continue;
        SaveRecord record;
        QString error;
        if (!readRecord(SaveRecordPath(database), folder, record, error) && unknown)
            *unknown = true;
        held << NewFilePath(database) << database + QStringLiteral(".old");
        for (const QString &file : record.files) {
            held << file << file + QStringLiteral(".new") << PreviousFilePath(file);
            if (holders)
                holders->insert(file, database);
        }
    }
    return held;
}

bool KSiteDatabase::DeleteNode(KSysModel *node, bool deleteFiles)
{
    if (!node || !node->GetParent() || node == m_root.get())
        return false;
    if (node->GetNodeType() != KSysModel::Site && !node->Children().empty())
        return false;
    if (!node->Close())
        return false;
    std::unique_ptr<KSysModel> taken = node->GetParent()->TakeChild(node);
    // A group that looks empty may still hold sites this version does not
    // show: their nodes go to the root, still unshown, and stay in the file.
    for (const QString &folder : taken->UnshownSiteFolders()) {
        m_root->KeepUnshownSite(folder);
        KActivityLog::Write(QStringLiteral("Group %1 was deleted; its site in folder %2, not shown by this version, "
                                           "is kept below the root.")
                                .arg(taken->GetName(), folder));
    }
    if (auto *site = dynamic_cast<KSysSiteModel *>(taken.get())) {
        const QString folder = site->getSiteDirectory();
        const QString siteId = site->GetSiteId();
        // What another site still uses stays: its folder, its credentials.
        bool shared = false, sharedId = false;
        for (const KSysSiteModel *other : Sites()) {
            shared = shared || other->GetFolderName() == site->GetFolderName();
            sharedId = sharedId || other->GetSiteId() == siteId;
        }
        const bool safe = !shared && IsSafeSiteFolderName(site->GetFolderName()) && IsInsideSiteFolders(folder);
        KSysSiteModel::Dispose(std::unique_ptr<KSysSiteModel>(static_cast<KSysSiteModel *>(taken.release())));
        // They go with the save that no longer lists the site.
        if (deleteFiles && (safe || (!siteId.isEmpty() && !sharedId)))
            m_deleted.push_back({safe ? folder : QString(), sharedId ? QString() : siteId});
    }
    if (m_root)
        m_root->SetModifiedFlag(true);
    return true;
}

// ---------------------------------------------------------------- start-up

QString KSiteDatabase::GetLastSiteDatabasePath()
{
    auto settings = zen::openSettings();
    const QString last = settings->value(QStringLiteral("SiteDB/LastSiteDB")).toString();
    if (!last.isEmpty())
        return last;
    const QString standard = zen::Paths::appDataFolder() + QStringLiteral("/Site Database.zn");
    if (QFileInfo::exists(standard))
        return standard;
    const QString start = zen::Paths::startFolder();
    QString path;
    QFile ini(start + QStringLiteral("/resource/Vexar.ini"));
    if (ini.exists()) {
        if (!ini.open(QIODevice::ReadOnly | QIODevice::Text)) {
            zenMessageBox(QStringLiteral("%1: %2").arg(native(ini.fileName()), ini.errorString()),
                          QStringLiteral("Error"), MB_OK | MB_ICONERROR);
            return {};
        }
        while (!ini.atEnd()) {
            const QString line = QString::fromUtf8(ini.readLine());
            const qsizetype at = line.indexOf(QLatin1String("[LASTOPENSITEDB]"));
            if (at >= 0) {
                path = line.mid(at + 19).trimmed();
                break;
            }
        }
    } else {
        path = QStringLiteral("../SiteDB.zn");
    }
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty())
        return {};
    const QString resolved = QDir(start).absoluteFilePath(path);
    return QFileInfo::exists(resolved) ? resolved : QString();
}

void KSiteDatabase::SaveLastSiteDatabasePath(const QString &path)
{
    if (path.isEmpty())
        return;
    auto settings = zen::openSettings();
    settings->setValue(QStringLiteral("SiteDB/LastSiteDB"), path);
}
