#pragma once
// One open site database: the .zn file with its tree of groups and sites,
// the folder of site folders beside it, the check report written while it
// is read, and the save sequence with its two backups.
//
// A save writes every file aside first, then records what it is about to put
// in place (the save record beside the .zn) before it puts anything there:
// an open that finds the record completes that save, so a crash at any
// moment leaves the files of one save, never a mix. The rule of the record
// is written down in docs/files.md.

#include "sitedb/KSaveRecord.h"
#include "sitedb/KSiteDBReport.h"
#include "sitedb/KSiteFiles.h"
#include "sitedb/KSiteLock.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class KSysModel;
class KSysRootModel;
class KSysSiteModel;
namespace zen {
class ArchiveReader;
class ArchiveWriter;
} // namespace zen

class KSiteDatabase {
public:
    enum class SaveResult { NotModified, Saved, Failed };

    KSiteDatabase();
    ~KSiteDatabase();
    KSiteDatabase(const KSiteDatabase &) = delete;
    KSiteDatabase &operator=(const KSiteDatabase &) = delete;

    // Opens a database as a user does: the check report is written, the tree
    // read (asking for the password), and the file saved again with backups.
    // False (with the reason shown, unless a password was refused) when
    // nothing was opened.
    bool Open(const QString &path);
    // Whether Open could take the file at `path`, asked while another
    // database is still open: no other program holds its lock, it reads whole
    // and it begins as a site database of a version this program knows.
    // False, with the box Open would show, when it cannot.
    static bool CanOpen(const QString &path);
    // A new, empty database at `path` whose sites go into `siteFolder`.
    bool CreateNew(const QString &path, const QString &siteFolder);
    // Writes the tree and the settings files of modified sites when any node
    // is modified: all of them, or none (a failed save leaves every file as
    // last saved). A failure is shown unless `showError` is clear
    // (LastError() has it either way).
    SaveResult Save(bool withBackups, bool showError = true);
    // Asks every node to close; false (nothing closed) when one refuses. Then
    // saves without backups and lets go of every node; false, with everything
    // kept open, when that save fails.
    bool Close();
    // Lets go of everything without saving (sessions are stopped); the
    // folders of sites deleted since the last save stay.
    void Discard();
    // Removes the new files a failed save left behind, whole or cut short,
    // so that only the files as last saved remain; a file that a save record
    // of the folder names (this database's or another's) stays for the open
    // that completes that save, and one a save set aside names stays that
    // save's. With `told` (an open) those go under their set-aside names,
    // and `told` says so.
    void RemoveUnsavedFiles(QString *told = nullptr);
    // The database whose unfinished save, cut short by a crash, still needs
    // `file`; empty when none does. No other save may write it until that
    // database is opened again.
    QString HeldByAnotherSave(const QString &file) const;
    bool IsOpen() const { return m_root != nullptr; }
    // Set while the window closes the database: no new session starts on it.
    void SetClosing(bool closing) { m_closing = closing; }
    bool IsClosing() const { return m_closing && m_root; }

    KSysRootModel *GetRoot() const { return m_root.get(); }
    KSiteDBReport &GetReport() { return m_report; }
    const QString &GetPath() const { return m_path; }
    QString GetDatabaseFolder() const;
    QString GetSiteFolderBase() const;
    // Every site of the tree, in tree order.
    std::vector<KSysSiteModel *> Sites() const;
    KSysSiteModel *FindSite(const QString &name) const;
    // Removes a node (a group must be empty); a site's folder and relay
    // credentials go with it when `deleteFiles` is set, once the database on
    // disk no longer lists the site (by the next save).
    bool DeleteNode(KSysModel *node, bool deleteFiles);
    // Whether a path lies inside the database's folder of site folders.
    bool IsInsideSiteFolders(const QString &path) const;

    // While the tree is written, sites leave their new settings files to the
    // save, which puts them in place only once every file of it is written.
    bool IsWritingTree() const { return m_writingTree; }
    void AddPendingSettings(KSysSiteModel *site) { m_pendingSettings.push_back(site); }
    // A site's settings file that could not be written while the tree was:
    // the save fails with this text, and puts no file in place.
    void AddSettingsFailure(const QString &text) { m_settingsFailures << text; }

    // While Open runs: what it did that the user is told of by its check
    // report. Written there, and kept for the next open to tell should this
    // one be cut short before it is done.
    void TellOnOpen(const QString &text);

    // The last error of Open or Save, for callers that show their own box.
    const QString &LastError() const { return m_lastError; }

    static QString NewFilePath(const QString &path) { return path + QStringLiteral(".new"); }
    // The record of a save under way, beside the database.
    static QString SaveRecordPath(const QString &path) { return KSaveRecord::PathOf(path); }
    // Where a save keeps a settings file's previous version until it is done;
    // the finish makes it the ".old" file.
    static QString PreviousFilePath(const QString &file) { return sitefiles::previousFilePath(file); }
    // "<base>_backup<n>.zn", the base being the file name up to its last '.'.
    static QString BackupPath(const QString &path, int n);
    // Whether a path is named as one of a database's backups.
    static bool IsBackupPath(const QString &path);
    static QString GetLastSiteDatabasePath();
    // The box text for a database whose lock could not be taken, by the
    // lock's error (QLockFile::LockError): held by another program, a folder
    // the user may not write in, or another failure, with the system's
    // `cause` when known.
    static QString LockFailureText(int lockError, const QString &path, const QString &cause = {});
    static void SaveLastSiteDatabasePath(const QString &path);

    // Tests: replaces rename(2) for the save sequence, settings files
    // included ({} restores it).
    static void SetRenameForTest(std::function<bool(const QString &, const QString &)> rename);
    // Tests: called at each step of a save, by the step's name ({} to stop);
    // a test stops the save there by throwing, as a crash would.
    static void SetSaveStepForTest(std::function<void(const QString &)> step);

private:
    bool readTree(const QByteArray &data);
    bool readNode(zen::ArchiveReader &ar, KSysModel *parent, int depth, std::unique_ptr<KSysModel> &out);
    // The root's folder of sites by its real name, where the name stored
    // lost characters the file cannot hold; false, with the box's text, when
    // more than one folder may be it.
    bool findSiteFolder(QString &error);
    void writeNode(zen::ArchiveWriter &ar, KSysModel &node);
    // The tree's part in a save's finish: which deleted sites' folders and
    // credentials a site of it still uses.
    KSaveRecord::Tree tree() const;
    // The deleted sites whose folders and credentials a finished save took.
    void forgetDeleted(const KSaveRecord &record);
    // A file put in place by the save, and whether one was there before.
    struct PlacedFile {
        QString file;
        bool existed = false;
    };
    static QString settingsFileOf(const KSysSiteModel &site);
    // Replaces `file` by its new file, keeping the file it replaces as ".old";
    // false with `reason` (for the box, maybe empty) when it could not.
    static bool placeFile(const QString &file, std::vector<PlacedFile> &placed, QString &reason);
    // Puts the files placed by a save that then failed back as they were;
    // the ones that could not be.
    static QStringList putBack(std::vector<PlacedFile> &placed);
    void upgradeBackupPassword(const QString &path);
    bool lock(const QString &path);
    // The device lists read afresh from the computer and the program's
    // settings file; what the file holds that cannot be used is told.
    void refreshDevices();
    void fail(const QString &text, bool show = true);

    QString m_path;
    std::unique_ptr<KSysRootModel> m_root;
    KSiteDBReport m_report;
    std::unique_ptr<KSiteLock> m_lock;
    QString m_lastError;
    bool m_loading = false;
    bool m_writingTree = false;
    bool m_closing = false;
    bool m_opening = false;
    bool m_toldOnOpen = false;
    std::vector<KSysSiteModel *> m_pendingSettings;
    QStringList m_settingsFailures;
    // Deleted sites whose folder and credentials go once a save no longer
    // lists them.
    std::vector<KSaveRecord::DeletedSite> m_deleted;
    // The folders of the sites read so far, while the tree is read.
    QSet<QString> m_readFolders;
    // While a save writes the tree: the files other databases' unfinished
    // saves hold, and by which database.
    KSaveRecord::Held m_heldByOthers;
};
