#pragma once
// The record of a save of a site database ("<database>.journal"), written
// before the save puts any file in place. One rule, written down in
// docs/files.md: a save is decided by its record, and until that record is
// gone every file it names belongs to that save. This class is that rule:
// what a record holds, what an open does with the record it finds, and what
// another database's save must leave.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class KSaveRecord {
public:
    // ------------------------------------------------ what a record holds

    struct DeletedSite {
        QString folder; // empty: none goes with it
        QString siteId; // empty: its relay credentials stay
    };
    bool backups = false;
    // The database file the save replaces and the one it writes, as
    // sitefiles::fileMark gives them; empty in records of earlier versions.
    QByteArray replaces, writes;
    QStringList files; // the settings files the save puts in place
    // Of each settings file: the one the save writes and the one it replaces,
    // as fileMark gives them; missing in records of earlier versions.
    QHash<QString, std::pair<QByteArray, QByteArray>> marks;
    std::vector<DeletedSite> deleted;
    // Of each deleted site's folder: its entries as the save found them
    // (folderMark); missing in records of earlier versions.
    QHash<QString, QByteArray> folderMarks;

    static QString PathOf(const QString &database) { return database + QStringLiteral(".journal"); }
    static QString NewFilePath(const QString &database) { return database + QStringLiteral(".new"); }

    // Writes the record of `database` (through a new file and a rename).
    bool Write(const QString &database, QString &error) const;
    // Reads the record of `database`; false, with what could be read of it and
    // the box's `error`, when it is damaged.
    static bool Read(const QString &database, KSaveRecord &record, QString &error);
    // Reads a record kept under another name (`file`) in the database's folder.
    static bool ReadFile(const QString &file, KSaveRecord &record, QString &error);
    // The folders of sites the record names files or folders in.
    QStringList SiteFolderBases() const;

    // --------------------------------- what a save does once it is placed

    // The tree's part in the finish.
    struct Tree {
        // Whether a folder is one of the tree's folder of site folders, by a
        // name a site folder may have.
        std::function<bool(const QString &folder)> isSiteFolder;
        // Whether a site of the tree uses a folder.
        std::function<bool(const QString &folder)> uses;
        // Whether a site of the tree has this relay id.
        std::function<bool(const QString &siteId)> hasSiteId;
    };
    // Step 4 of a save: the backups, the copies kept of the settings files it
    // replaced, the folders and credentials of deleted sites, then the record
    // itself. With `kept` (an open completing it), a deleted site's folder
    // that is no longer as the record found it stays, and is added.
    // `tell` is given the folders kept just before the record goes.
    void Finish(const QString &database, const Tree &tree, QStringList *kept = nullptr,
                const std::function<void(const QStringList &)> &tell = {}) const;
    // What an open set aside or left of a save, kept until the box has told
    // it, so that an open cut short before the box leaves it to the next one.
    // Of a damaged record set aside it also keeps, until the tree has been
    // checked against the folders of sites, that this check is owed and what
    // the boxes told already.
    static QString NoticePath(const QString &database) { return database + QStringLiteral(".save-notice"); }
    // Adds to the notice what else an open did that the user is told of only
    // once the open is done; RemoveNotice once it is told (a check still owed
    // stays owed).
    static void AddToNotice(const QString &database, const QString &text);
    static void RemoveNotice(const QString &database);

    // The records of saves set aside in `folder` ("*.unfinished-save-record",
    // "*.damaged-save-record"), which stay until the user removes them: a new
    // or kept settings file one of them names, as its save wrote it (by its
    // mark; without one, written no later than the record), is that save's,
    // never a leftover. Each such file that is there, by the base of the name
    // it goes aside under ("syscnfg.kss.unfinished-save", "syscnfg.kss.before-
    // unfinished-save"), with the record that names it.
    struct SetAsideFile {
        QString asideBase;
        QString record;
    };
    static QHash<QString, SetAsideFile> FilesOfSetAsideSaves(const QString &folder);

    // ----------------------------- what an open does with the record found

    // The open of a database, in two parts around the reading of its tree.
    class Recovery;

    // ------------------------------- what another database's save leaves

    struct Held {
        // Every file the records need, and of the settings files which
        // database's record names it.
        QSet<QString> files;
        QHash<QString, QString> holders;
        // The removing names of the folders of their deleted sites.
        QSet<QString> folders;
        // A record is damaged: what it needs beyond what could be read is not
        // known.
        bool unknown = false;
        QStringList damaged; // their databases
        // The database whose record needs a settings file, or may need it
        // (a damaged one, while the file's new or kept version is there).
        QString HolderOf(const QString &file) const;
    };
    // The files the save records of `folder` need, but for the record of
    // `except`.
    static Held HeldFiles(const QString &folder, const QString &except);

private:
    // Where a settings file of a recorded save stands: its new file still
    // waits beside the file it replaces, the save put it in place, or neither
    // (changed or removed since the record was written).
    enum class FileState { Waiting, Placed, Changed };
    // What the records of the other databases of the folder hold, as this
    // save's deleted sites' folders need to know (nothing without them).
    Held heldByOthers(const QString &database) const;
    FileState settingsState(const QString &file) const;
    // Puts in place the files a crash cut short, the database too unless
    // `databasePlaced`. The settings files in `changed` are left as they are,
    // and what the save had for them goes aside (the names given are added to
    // `aside`).
    bool complete(const QString &database, bool databasePlaced, const QStringList &changed, QStringList &aside,
                  QString &error) const;
    // The database opens as it is, and the files of this save go under names
    // that say so. Settings files already placed get their previous version
    // back when `undoPlaced`. The names given, which `tell` gets before the
    // record goes aside (as `recordAside`), last; the deleted sites' folders
    // the save had removed already, in whole or in part, in `removed` by then.
    // `finished` says whether the save can have begun its finish (it placed
    // its database): only then can it have removed a deleted site's folder.
    QStringList setAside(const QString &database, const QString &recordAside, bool undoPlaced, bool finished,
                         const std::function<void(const QStringList &)> &tell, QStringList *removed = nullptr) const;
    // Whether a deleted site's folder under its removing name is as the save
    // found it: by its mark, or without one, by nothing in it changed since
    // the record was written (`written`).
    bool folderWhole(const QString &folder, const QString &removing, qint64 written) const;
};

class KSaveRecord::Recovery {
public:
    explicit Recovery(const QString &database);
    // Before the tree is read: a whole record whose database is placed or
    // placeable is completed but for its finish; any other is set aside, and
    // `told` says so. False, with the system's words in `error`, when a file
    // could not be put in place (the record stays for the next open).
    bool Begin(QString &told, QString &error);
    // After the tree is read: the finish of a completed save, and what to tell
    // of it (in a box when `warn`). Empty when there was nothing to do.
    QString End(const Tree &tree, bool &warn);
    // After the tree is read, of a damaged record set aside (by this open or
    // by one cut short before it checked the tree): what to tell of the
    // tree's sites whose folders are `missing`, and of the folders of sites
    // the tree does not list, `unlisted` (empty: nothing). TreeChecked once
    // that is told.
    bool TreeCheckOwed() const { return m_treeOwed; }
    QString MissingFolders(const QStringList &missing, const QStringList &unlisted = {}) const;
    void TreeChecked();
    // The box of Begin or End has told it.
    void Told();

private:
    bool beginRecord(QString &told, QString &error);
    void nameOrphanFolders(QString &told);
    void keepNotice(const QString &text);

    QString m_database;
    KSaveRecord m_record;
    bool m_completing = false;
    bool m_treeOwed = false;
    QString m_unfinishedParts;
    QString m_told; // what the boxes of Begin told, and of earlier opens
    // What an earlier open of the record, cut short, kept to tell.
    QString m_earlier;
};
