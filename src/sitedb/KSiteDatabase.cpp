#include "sitedb/KSiteDatabase.h"

#include "common/KActivityLog.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/archive/Archive.h"
#include "platform/db/Database.h"
#include "platform/text/Cp1252.h"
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
#include <QMap>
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

using sitefiles::fileMark;
using sitefiles::keepCopy;
using sitefiles::native;
using sitefiles::renameFile;
using sitefiles::saveStep;

namespace {

constexpr int kMaxDepth = 64;
const QString kManagerCaption = QStringLiteral("Site Database Manager");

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

// The box of a node record whose version this program does not know.
QString nodeVersionText(qint32 version)
{
    return QStringLiteral("KSiteDBWnd archiving - version %1 not supported.").arg(version);
}

} // namespace

KSiteDatabase::KSiteDatabase() = default;

KSiteDatabase::~KSiteDatabase()
{
    Discard();
}

void KSiteDatabase::SetRenameForTest(std::function<bool(const QString &, const QString &)> rename)
{
    sitefiles::setRenameForTest(std::move(rename));
}

void KSiteDatabase::SetSaveStepForTest(std::function<void(const QString &)> step)
{
    sitefiles::setSaveStepForTest(std::move(step));
}

QString KSiteDatabase::BackupPath(const QString &path, int n)
{
    return sitefiles::backupPath(path, n);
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
    m_lock = std::make_unique<KSiteLock>(path);
    if (!m_lock->Take()) {
        const QString text = m_lock->FailureText();
        m_lock.reset();
        fail(text);
        return false;
    }
    return true;
}

QString KSiteDatabase::LockFailureText(int lockError, const QString &path, const QString &cause)
{
    return KSiteLock::FailureText(lockError, path, cause);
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
            if (QString text; !findSiteFolder(text)) {
                m_report.WriteLine(text);
                KActivityLog::Write(text);
                zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONERROR);
                m_lastError = text;
                return false;
            }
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
        m_report.WriteSiteLine(*site, site->LoadOutcome(), parent);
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

void KSiteDatabase::refreshDevices()
{
    KSiteDevices &devices = KSiteDevices::instance();
    devices.Refresh();
    const QStringList problems = devices.SettingsProblems();
    if (problems.isEmpty())
        return;
    // Said whenever the lists are read: a site would otherwise find its
    // modem or port changed, or gone, without a word.
    auto settings = zen::openSettings();
    const QString text =
        QStringLiteral("The program's settings file %1 names modems or serial ports that cannot be used as they are:\n"
                       "%2\nCorrect them in that file while the program is closed; until then no site can use them.")
            .arg(native(settings->fileName()), problems.join(QLatin1Char('\n')));
    m_report.WriteLine(text);
    KActivityLog::Write(text);
    zenMessageBox(text, kManagerCaption, MB_OK | MB_ICONWARNING);
}

bool KSiteDatabase::findSiteFolder(QString &error)
{
    // Earlier versions let a database be named with characters the file
    // cannot hold: its folder of sites is stored with '?' in their place.
    // Read by that name, its sites would be looked for in another folder
    // (one another database may use too).
    const QString stored = m_root->GetDatabaseFolderName();
    if (!stored.contains(QLatin1Char('?')))
        return true;
    const QString folder = GetDatabaseFolder();
    const auto storesAs = [&](const QString &name) {
        return name != stored && zen::fromCp1252(zen::toCp1252(name)) == stored;
    };
    const auto isFolder = [&](const QString &name) { return QFileInfo(folder + QLatin1Char('/') + name).isDir(); };
    const auto use = [&](const QString &name) {
        const bool modified = m_root->IsModified();
        m_root->SetDatabaseFolderName(name);
        m_root->SetModifiedFlag(modified);
        return true;
    };
    // A database and its backups are named for one folder of sites: those
    // this version keeps ("X_backup1.zn") and those of earlier ones
    // ("X.zn.1.bak").
    static const QRegularExpression backup(QStringLiteral("_backup[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression earlierBackup(QStringLiteral("^(.+)\\.zn\\.[0-9]+\\.bak$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const auto titleOf = [](const QString &file) {
        if (const QRegularExpressionMatch match = earlierBackup.match(QFileInfo(file).fileName()); match.hasMatch())
            return match.captured(1);
        return QFileInfo(file).completeBaseName().remove(backup);
    };
    // New names the folder after the database: the database's own name is the
    // surest guide, and the one a box sends the user to.
    const QString title = titleOf(m_path);
    // A name that holds '?' itself is the folder's real name.
    if (title == stored)
        return true;
    if (isFolder(title))
        return use(title);
    const QString quoted = QStringLiteral("\"%1\"");
    // The database's own folder is missing (its name stores as the stored
    // one), or it is a copy or a file renamed: then its folder is the one
    // folder whose name stores as the stored one, but never one another
    // database file beside it is named for.
    const bool own = storesAs(title);
    QHash<QString, QStringList> claimedBy;
    for (const QString &file : QDir(folder).entryList({QStringLiteral("*.zn"), QStringLiteral("*.zn.*.bak")},
                                                      QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase))
        if (QDir::cleanPath(folder + QLatin1Char('/') + file) != QDir::cleanPath(m_path))
            claimedBy[titleOf(file)] << file;
    QStringList candidates, claimed, databases;
    QHash<QString, QStringList> databasesOf; // of a folder claimed
    const auto claim = [&](const QString &name) {
        claimed << name;
        for (const QString &file : claimedBy.value(name)) {
            const QString shown = native(folder + QLatin1Char('/') + file);
            databasesOf[name] << shown;
            if (!databases.contains(shown))
                databases << shown;
        }
    };
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!storesAs(name))
            continue;
        if (!claimedBy.contains(name))
            candidates << name;
        else
            claim(name);
    }
    // A folder under the stored name itself was made by an open that took the
    // name as it was stored: it is the folder only where no other may be.
    const bool literal = isFolder(stored) && !claimedBy.contains(stored);
    if (!own && candidates.size() == 1 && !literal)
        return use(candidates.front());
    if (!own && candidates.isEmpty() && claimed.isEmpty() && literal)
        return true;
    if (literal)
        candidates.prepend(stored);
    // Refused. Another database beside it whose file names the same folder
    // as stored, with a folder of its own named for it (the database renamed
    // with its folder, a copy given one): that folder is that database's.
    for (auto it = claimedBy.cbegin(); it != claimedBy.cend(); ++it) {
        if (claimed.contains(it.key()) || candidates.contains(it.key()) || !isFolder(it.key()))
            continue;
        for (const QString &file : it.value()) {
            QByteArray data;
            QString readError;
            if (zen::readWholeFile(folder + QLatin1Char('/') + file, data, readError) &&
                KSysRootModel::StoredFolderName(data) == stored) {
                claim(it.key());
                break;
            }
        }
    }
    QString found;
    if (!candidates.isEmpty() || !claimed.isEmpty()) {
        QStringList shown;
        for (const QString &name : std::as_const(candidates) + claimed)
            shown << quoted.arg(name);
        found = (shown.size() == 1 ? QStringLiteral(" The folder %1 beside it could be that folder.")
                                   : QStringLiteral(" The folders %1 beside it could each be that folder."))
                    .arg(shown.join(QStringLiteral(", ")));
        if (!claimed.isEmpty())
            found += (databases.size() == 1 ? QStringLiteral(" The site database %1 beside it is named for %2.")
                                            : QStringLiteral(" The site databases %1 beside it are named for %2."))
                         .arg(databases.join(QStringLiteral(", ")),
                              claimed.size() == 1 ? QStringLiteral("that folder") : QStringLiteral("those folders"));
    }
    const QString looked =
        own ? QStringLiteral("the folder of its sites, %1, named as the database, is not beside it.")
                  .arg(quoted.arg(title))
            : QStringLiteral("its sites are kept in a folder whose name holds characters the site database cannot "
                             "store (stored as %1), and no folder beside it is surely that folder: not %2, named as "
                             "the database, nor one that is the only one stored so and that no other site database "
                             "beside it is named for.")
                  .arg(quoted.arg(stored), quoted.arg(title));
    // The advice never moves a folder another database is named for: that
    // database would lose it.
    QStringList copies;
    for (const QString &name : std::as_const(claimed))
        copies << QStringLiteral("on a copy of the sites of %1, copy the folder %2 as %3")
                      .arg(databasesOf.value(name).join(QStringLiteral(", ")), quoted.arg(name), quoted.arg(title));
    const QString copy = QStringLiteral("To open this database %1, then open it again (the folder copied stays its "
                                        "database's); or open that database itself.")
                             .arg(copies.join(QStringLiteral("; or ")));
    // A database whose own folder went, or with a folder that may be its own,
    // is sent to name it; a copy or a file renamed with only another's folder
    // beside it, to copy that.
    const bool nameIt = own || !candidates.isEmpty() || claimed.isEmpty();
    QString advice;
    if (nameIt)
        advice = QStringLiteral("Name the folder of this database's sites %1, as the database, then open it again.")
                     .arg(quoted.arg(title));
    if (!claimed.isEmpty())
        advice += (nameIt ? QStringLiteral(" A folder another site database is named for is that database's: never "
                                           "rename it. ")
                          : QString()) +
                  copy;
    error = QStringLiteral("The site database %1 cannot be opened: %2%3 The database and its folders are left as they "
                           "are. %4")
                .arg(native(m_path), looked, found, advice);
    return false;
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

void KSiteDatabase::TellOnOpen(const QString &text)
{
    if (!m_opening)
        return;
    m_report.WriteLine(text);
    KActivityLog::Write(text);
    KSaveRecord::AddToNotice(m_path, text);
    m_toldOnOpen = true;
}

bool KSiteDatabase::Open(const QString &path)
{
    if (IsOpen() && !Close())
        return false;
    m_lastError.clear();
    // What the open keeps to tell is told by its report once it is done.
    struct Opening {
        KSiteDatabase &db;
        explicit Opening(KSiteDatabase &d) : db(d)
        {
            db.m_opening = true;
            db.m_toldOnOpen = false;
        }
        ~Opening() { db.m_opening = false; }
    } opening(*this);
    const QString full = QFileInfo(path).absoluteFilePath();
    if (!lock(full))
        return false;
    m_path = full;
    m_report.Reset();
    m_report.Open(full);
    refreshDevices();
    if (KSiteDevices::instance().ComPorts().empty())
        m_report.WriteLine(QStringLiteral("No com ports detected on PC!"));

    KSaveRecord::Recovery recovery(full);
    {
        QString told, error;
        if (!recovery.Begin(told, error)) {
            m_report.Close();
            fail(error);
            m_lock.reset();
            m_path.clear();
            return false;
        }
        if (!told.isEmpty()) {
            KActivityLog::Write(told);
            // A fleet's list of files fills no screen: the box sums it up,
            // the report keeps it whole.
            zenMessageBox(m_report.WriteForBox(told), kManagerCaption, MB_OK | MB_ICONWARNING);
            recovery.Told();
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
    // A damaged record set aside, by this open or one cut short before it
    // got here: the tree is checked against its folder of sites, once that
    // folder is there (a folder renamed meanwhile would make every site look
    // missing).
    if (const QString base = GetSiteFolderBase(); recovery.TreeCheckOwed() && QFileInfo(base).isDir()) {
        QStringList missing, unlisted;
        for (const KSysSiteModel *site : Sites())
            if (!QFileInfo::exists(site->getSiteDirectory()))
                missing << site->getSiteDirectory();
        // What that save made, or was to remove, the record may no longer
        // name: every folder of sites the tree does not list is named.
        const KSaveRecord::Tree sites = tree();
        for (const QString &name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (const QString folder = base + QLatin1Char('/') + name;
                IsSafeSiteFolderName(name) && !sites.uses(folder))
                unlisted << folder;
        if (const QString text = recovery.MissingFolders(missing, unlisted); !text.isEmpty()) {
            KActivityLog::Write(text);
            zenMessageBox(m_report.WriteForBox(text), kManagerCaption, MB_OK | MB_ICONWARNING);
        }
        recovery.TreeChecked();
    }
    bool warn = false;
    if (const QString text = recovery.End(tree(), warn); !text.isEmpty()) {
        KActivityLog::Write(text);
        if (warn) {
            zenMessageBox(m_report.WriteForBox(text), kManagerCaption, MB_OK | MB_ICONWARNING);
            recovery.Told();
        } else {
            m_report.WriteLine(text);
        }
    }
    if (QString text; RemoveUnsavedFiles(&text), !text.isEmpty()) {
        KActivityLog::Write(text);
        zenMessageBox(m_report.WriteForBox(text), kManagerCaption, MB_OK | MB_ICONWARNING);
        KSaveRecord::RemoveNotice(full);
    }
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
    if (m_toldOnOpen)
        KSaveRecord::RemoveNotice(full);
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
    if (QFileInfo::exists(KSiteLock::LockPath(full))) {
        KSiteLock lock(full);
        if (!lock.Take())
            return refuse(lock.FailureText());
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
    // Names the file cannot hold would come back as others when it is read.
    if (KSysModel::RefuseUnstorable(QFileInfo(full).completeBaseName() + QFileInfo(siteFolder).fileName())) {
        fail(QStringLiteral("The site database %1 was not created: its name holds characters the site database "
                            "cannot store.")
                 .arg(native(full)),
             false);
        return false;
    }
    if (!QDir().mkpath(siteFolder) || !QFileInfo(siteFolder).isDir()) {
        fail(QStringLiteral("%1 CreateDirectory failed!").arg(native(siteFolder)));
        return false;
    }
    if (!lock(full))
        return false;
    KActivityLog::Write(QStringLiteral("Creating new siteDB %1").arg(native(full)));
    // The root takes its default modem from the lists as they are now.
    refreshDevices();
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
    m_heldByOthers = KSaveRecord::HeldFiles(GetDatabaseFolder(), m_path);
    m_writingTree = true;
    writeNode(ar, *m_root);
    m_writingTree = false;
    m_heldByOthers = {};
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

    KSaveRecord record;
    record.backups = withBackups;
    record.writes = sitefiles::bytesMark(ar.data());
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
    for (const KSaveRecord::DeletedSite &site : m_deleted) {
        record.deleted.push_back(site);
        if (!site.folder.isEmpty())
            record.folderMarks.insert(site.folder, sitefiles::folderMark(site.folder));
    }
    if (!record.Write(m_path, error))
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
    QStringList folders;
    for (KSysSiteModel *site : pending)
        folders << site->getSiteDirectory();
    if (!sitefiles::syncFolders(folders))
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
    record.Finish(m_path, tree());
    forgetDeleted(record);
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
    if (existed && !keepCopy(file, old)) {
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
    if (KDownloadSchedule *schedule = KDownloadSchedule::instance()) {
        const auto sites = Sites();
        schedule->ForgetSites(std::vector<KScheduledSite *>(sites.begin(), sites.end()));
    }
    std::unique_ptr<KSysModel> root(m_root.release());
    disposeTree(std::move(root));
    m_deleted.clear();
    m_report.Close();
    m_report.Reset();
    m_lock.reset();
    m_path.clear();
    m_closing = false;
}

void KSiteDatabase::RemoveUnsavedFiles(QString *told)
{
    // A folder of that name is not ours to remove.
    auto remove = [](const QString &file) {
        const QFileInfo info(file);
        if ((info.exists() || info.isSymLink()) && !info.isDir())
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
    const KSaveRecord::Held others = KSaveRecord::HeldFiles(GetDatabaseFolder(), m_path);
    if (others.unknown)
        return;
    const QSet<QString> &held = others.files;
    // What a save set aside had left under its new names (its folder was
    // renamed when it went aside, and has its name back) is that save's.
    const QHash<QString, KSaveRecord::SetAsideFile> setAside = KSaveRecord::FilesOfSetAsideSaves(GetDatabaseFolder());
    QList<std::pair<QString, QString>> moves;
    QMap<QString, QStringList> movedBy;
    auto removeSettings = [&](const QString &folder) {
        const QString file = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(KSysSiteModel::kSettingsFile));
        for (const QString &unsaved : {file + QStringLiteral(".new"), PreviousFilePath(file)}) {
            if (held.contains(unsaved))
                continue;
            if (const auto its = setAside.find(unsaved); its != setAside.end()) {
                if (told) {
                    bool kept = false;
                    const QString to = sitefiles::asideName(unsaved, its->asideBase, kept);
                    moves.append({unsaved, kept ? QString() : to});
                    movedBy[its->record] << native(to);
                }
                continue;
            }
            remove(unsaved);
        }
    };
    QSet<QString> folders;
    for (KSysSiteModel *site : Sites())
        folders.insert(QDir::cleanPath(site->getSiteDirectory()));
    // A site added since the last save is not listed by the database yet.
    if (!base.isEmpty())
        for (const QString &folder : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders.insert(QDir::cleanPath(base + QLatin1Char('/') + folder));
    for (const QString &folder : std::as_const(folders))
        removeSettings(folder);
    if (moves.isEmpty())
        return;
    QStringList paragraphs;
    for (auto it = movedBy.begin(); it != movedBy.end(); ++it)
        paragraphs << QStringLiteral("These files of a save of a site database that was set aside earlier (its record "
                                     "is kept as %1) were still under the names that save gave them, and are set "
                                     "aside with it as:\n%2")
                          .arg(it.key(), it.value().join(QLatin1Char('\n')));
    *told = paragraphs.join(QStringLiteral("\n\n"));
    // Told once: kept to tell before the files move.
    KSaveRecord::AddToNotice(m_path, *told);
    QStringList moved;
    for (const auto &[from, to] : std::as_const(moves)) {
        if (to.isEmpty() ? QFile::remove(from) : renameFile(from, to))
            moved << QFileInfo(from).absolutePath();
    }
    sitefiles::syncFolders(moved);
}

QString KSiteDatabase::HeldByAnotherSave(const QString &file) const
{
    if (m_path.isEmpty())
        return {};
    if (m_writingTree)
        return m_heldByOthers.HolderOf(file);
    return KSaveRecord::HeldFiles(GetDatabaseFolder(), m_path).HolderOf(file);
}

KSaveRecord::Tree KSiteDatabase::tree() const
{
    KSaveRecord::Tree tree;
    tree.isSiteFolder = [this](const QString &folder) {
        return IsInsideSiteFolders(folder) && IsSafeSiteFolderName(QFileInfo(folder).fileName());
    };
    // What the tree uses, gathered once on first asking: a finish asks of
    // every deleted site, and a walk of a fleet's tree for each would make
    // it grow with their product. The tree does not change meanwhile.
    struct Used {
        bool gathered = false;
        QSet<QString> folders, siteIds;
    };
    const auto used = std::make_shared<Used>();
    const auto gather = [this, used] {
        if (used->gathered)
            return;
        used->gathered = true;
        const QString base = GetSiteFolderBase() + QLatin1Char('/');
        std::function<void(const KSysModel &)> walk = [&](const KSysModel &node) {
            if (auto *site = dynamic_cast<const KSysSiteModel *>(&node)) {
                used->folders.insert(QDir::cleanPath(site->getSiteDirectory()));
                used->siteIds.insert(site->GetSiteId());
            }
            for (const QString &unshown : node.UnshownSiteFolders())
                used->folders.insert(QDir::cleanPath(base + unshown));
            for (const auto &child : node.Children())
                walk(*child);
        };
        if (m_root)
            walk(*m_root);
    };
    tree.uses = [gather, used](const QString &folder) {
        gather();
        return used->folders.contains(QDir::cleanPath(folder));
    };
    tree.hasSiteId = [gather, used](const QString &siteId) {
        gather();
        return used->siteIds.contains(siteId);
    };
    return tree;
}

void KSiteDatabase::forgetDeleted(const KSaveRecord &record)
{
    for (const KSaveRecord::DeletedSite &site : record.deleted)
        std::erase_if(m_deleted, [&](const KSaveRecord::DeletedSite &d) {
            return d.folder == site.folder && d.siteId == site.siteId;
        });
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
