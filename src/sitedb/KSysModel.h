#pragma once
// The nodes of the site tree: the base of every node, groups, and the root
// with the preferences of the whole database. Each node owns its children.

#include "platform/archive/Archive.h"
#include "shell/KShellInterfaces.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class KSiteDatabase;

class KSysModel : public KSiteNode {
public:
    enum NodeType : qint32 { Root = 0, Group = 1, Site = 2 };
    static constexpr qint32 kNodeRecordVersion = 2;
    // The characters a node name cannot hold.
    static const QString kForbiddenNameChars;
    // Names, addresses and notes are stored as Windows-1252: true (with a box
    // naming them) when `text` holds characters the site database cannot store.
    static bool RefuseUnstorable(const QString &text);

    // Without a parent: the fields of a record about to be read (or the
    // location defaults of a node without parent when `defaults` is set).
    explicit KSysModel(KSiteDatabase *db);
    // With a parent: the location and contact texts are copied from it.
    KSysModel(KSiteDatabase *db, const KSysModel &parent);
    virtual ~KSysModel();
    KSysModel(const KSysModel &) = delete;
    KSysModel &operator=(const KSysModel &) = delete;

    virtual void Store(zen::ArchiveWriter &ar);
    virtual void Load(zen::ArchiveReader &ar);
    // The class name of the node in the site database file.
    virtual QString ClassName() const = 0;

    virtual bool Close();
    virtual bool IsIdle() const;
    // False (with the box shown) when the name holds a forbidden character.
    virtual bool SetName(const QString &name);
    virtual void FocusSession() {}

    QString GetName() const override { return m_name; }
    QString GetSafeFileName() const;
    void OpenSettings(int page);
    void OpenSettings() override { OpenSettings(0); }
    bool IsSettingsOpen() const override;
    void UpdateTreeIcons();

    int GetNodeType() const override { return m_nodeType; }
    KSysModel *GetParent() const { return m_parent; }
    void SetParent(KSysModel *parent) { m_parent = parent; }
    KSiteDatabase *GetDatabase() const { return m_db; }
    class KSysRootModel *GetRoot();

    bool IsModified() const { return m_modified != 0; }
    void SetModifiedFlag(bool modified = true) { m_modified = modified ? 1 : 0; }
    bool IsExpanded() const { return m_expanded != 0; }
    // The tree's state before a save; a change marks the node modified.
    void SetExpanded(bool expanded);

    // Children, in tree order.
    const std::vector<std::unique_ptr<KSysModel>> &Children() const { return m_children; }
    KSysModel *AddChild(std::unique_ptr<KSysModel> child, qsizetype position = -1);
    std::unique_ptr<KSysModel> TakeChild(KSysModel *child);
    // True when this node or one below it must be written.
    bool IsTreeModified() const;
    // Folders of the sites below this node that this program does not show
    // (their controller firmware is no longer supported): written back after
    // the children, so that the file keeps them for another program version.
    const std::vector<QString> &UnshownSiteFolders() const { return m_unshownSites; }
    void KeepUnshownSite(const QString &folderName) { m_unshownSites.push_back(folderName); }

    // Location and contact texts.
    QString m_address, m_city, m_contact, m_phone, m_country, m_notes, m_state, m_postCode;

protected:
    // The node record (its own version first); false for a version this
    // program does not know (reported, nothing more read).
    bool ReadNodeRecord(zen::ArchiveReader &ar);
    void WriteNodeRecord(zen::ArchiveWriter &ar);

    KSiteDatabase *m_db;
    qint32 m_recordVersion = kNodeRecordVersion;
    qint32 m_expanded = 0;
    KSysModel *m_parent = nullptr;
    QString m_name;
    qint32 m_nodeType = Group;
    qint32 m_modified = 0;
    std::vector<std::unique_ptr<KSysModel>> m_children;
    std::vector<QString> m_unshownSites;
};

class KSysGroupModel : public KSysModel {
public:
    explicit KSysGroupModel(KSiteDatabase *db) : KSysModel(db) { m_nodeType = Group; }
    KSysGroupModel(KSiteDatabase *db, const KSysModel &parent);

    void Store(zen::ArchiveWriter &ar) override;
    void Load(zen::ArchiveReader &ar) override;
    QString ClassName() const override { return QStringLiteral("KSysGroupModel"); }
    virtual bool NeedsUpgrade() const { return m_groupVersion != 1; }

protected:
    qint32 m_groupVersion = 1;
};

// The stored part of the user defaults of one history trace (46 bytes).
struct KTraceDefaults {
    qint16 code = 0;
    qint32 autoScale = 1;
    qint32 isShown = 0;
    qint32 minSpan = 0;
    qint32 yAxisGroup = -1;
    qint32 yAxisLocation = -1;
    qint32 screenColor = 0;
    qint32 screenLineSize = 0;
    qint32 screenMarker = 0;
    qint32 printerColor = 0;
    qint32 printerLineSize = 0;
    qint32 printerMarker = 0;
    // Not stored.
    QString name;
    QString units;
    QString displayType;
    bool operator==(const KTraceDefaults &other) const = default;
};

class KHistoryTrace;
class KHistoryTraceConfig;

class KSysRootModel : public KSysGroupModel {
public:
    static constexpr qint32 kRootVersion = 9;
    static constexpr int kTraceCount = 4;

    // `reading`: the fields come from a record next (the location defaults
    // are still set, as for any node without parent).
    explicit KSysRootModel(KSiteDatabase *db);
    ~KSysRootModel() override;

    void Store(zen::ArchiveWriter &ar) override;
    void Load(zen::ArchiveReader &ar) override;
    QString ClassName() const override { return QStringLiteral("KSysRootModel"); }
    bool NeedsUpgrade() const override { return m_rootVersion != kRootVersion; }

    // The password prompts of the database.
    void ChangePassword();
    bool CheckPassword();
    bool HasPassword() const { return !m_passwordHash.isEmpty(); }
    // Read from a record older than version 9: the file held the password in clear.
    bool HadClearPassword() const { return m_hadClearPassword; }
    const QString &GetPasswordHash() const { return m_passwordHash; }
    // False, with the password left as it was, when no salt could be drawn.
    bool SetPassword(const QString &password);
    // Empty for an empty password, and when no random salt could be drawn.
    static QString HashPassword(const QString &password, int iterations = kHashIterations);
    // Replaces the source of random salt bytes (null: the system's own).
    static void SetSaltSourceForTest(std::function<bool(unsigned char *, int)> source);
    static bool VerifyPassword(const QString &password, const QString &hash);
    // True for a hash of the form this program writes.
    static bool IsWellFormedHash(const QString &hash);
    static constexpr int kHashIterations = 100000;
    static constexpr int kMaxHashIterations = 2 * kHashIterations;

    void SetDefaultModem(const QString &name);
    const QString &GetDefaultModemName() const { return m_defaultModemName; }
    qint32 GetDefaultModemChannel() const { return m_defaultModemChannel; }
    void SetDefaultModemChannel(qint32 channel);
    char GetExportDelimiter() const { return m_exportDelimiter; }
    char GetExportRadix() const { return m_exportRadix; }
    void SetExportDelimiter(char c);
    void SetExportRadix(char c);
    const zen::OleDateTime &GetDefaultAutoDownloadTime() const { return m_defaultTime; }
    void SetDefaultAutoDownloadTime(const zen::OleDateTime &time);
    bool IsAutoDownloadOn() const { return m_autoDownload != 0; }
    void SetDatabaseFolderName(const QString &path);
    const QString &GetDatabaseFolderName() const { return m_folderName; }
    // The folder of sites a database file's root record names, as stored,
    // read from the file's bytes without loading it (nothing is shown, no
    // password is worked on); empty when they do not read as a root record.
    static QString StoredFolderName(const QByteArray &file);
    qint32 GetRootVersion() const { return m_rootVersion; }

    std::array<KTraceDefaults, kTraceCount> m_userTraces;
    static std::array<KTraceDefaults, kTraceCount> ProgramTraceDefaults();

    // The defaults of a trace code 0x2000 to 0x2003 copied into a trace's
    // settings (the configuration's channel key, or the trace's code for the
    // line forms); false for any other code. The unit choice and display
    // types stay: the record holds none.
    bool ApplyUserTraceDefaults(KHistoryTraceConfig &config) const;
    static bool ApplyProgramTraceDefaults(KHistoryTraceConfig &config);
    // Line 0 screen, 1 printer.
    bool ApplyUserLineDefaults(KHistoryTrace &trace, quint8 line) const;
    static bool ApplyProgramLineDefaults(KHistoryTrace &trace, quint8 line);
    // 0 to 3 for a trace-default code, else -1.
    static int TraceDefaultIndex(quint16 code);

private:
    qint32 m_rootVersion = kRootVersion;
    qint32 m_autoDownload = 1;
    char m_exportDelimiter = ',';
    char m_exportRadix = '.';
    zen::OleDateTime m_defaultTime;
    QString m_passwordHash;
    bool m_hadClearPassword = false;
    QString m_defaultModemName;
    qint32 m_defaultModemChannel = 0;
    QString m_folderName = QStringLiteral("Logs");
};

// Folder names from a file: a site's "site" and digits, the root's one
// plain path component. Anything else could lead a delete out of the database.
bool IsSafeSiteFolderName(const QString &name);
bool IsSafeFolderComponent(const QString &name);
