#pragma once
// One site of the site database: its connection settings, schedule, status
// texts, controller identity and value tables, relay credentials and folder.
// It owns, each created on first use, its session, its log database and its
// graph manager.

#include "comm/session/KSessionSite.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "logdb/KLogDBInterfaces.h"
#include "platform/ScopedCount.h"
#include "platform/archive/Archive.h"
#include "sitedb/KDownloadSchedule.h"
#include "sitedb/KSysModel.h"

#include <QDateTime>
#include <array>
#include <memory>

class KDownloadAttempt;
class KLogDBMgr;
class KProxy;
class KSiteDBReport;
class KSiteGraphManager;

class KSysSiteModel final : public KSysModel, public KSessionSite, public KScheduledSite {
public:
    static constexpr qint32 kSettingsVersion = 16;
    static constexpr const char *kSettingsFile = "syscnfg.kss";

    // A site about to be read from the site database file.
    explicit KSysSiteModel(KSiteDatabase *db);
    // A new site below `parent`: its folder and an empty settings file are
    // made at once. `ok` is false when they could not be made.
    KSysSiteModel(KSiteDatabase *db, KSysModel &parent, bool *ok = nullptr);
    ~KSysSiteModel() override;

    // Lets go of a site: when its session is still busy after being aborted,
    // the site is kept (out of the tree and the schedule) until it is idle.
    static void Dispose(std::unique_ptr<KSysSiteModel> site);
    // Sites kept by Dispose and not yet deleted.
    static int PendingDisposals();

    void SetNewSiteDefaults(KSysModel *parent);
    void Store(zen::ArchiveWriter &ar) override;
    void Load(zen::ArchiveReader &ar) override;
    QString ClassName() const override { return QStringLiteral("KSysSiteModel"); }

    // Settings file.
    // False when the file could not be written (the site stays modified).
    bool SaveSettings();
    // Puts a new settings file left by SaveSettings in place; false (the site
    // stays modified) when it could not.
    bool CommitSettings();
    // `previous`, when given, is the file's previous version: read in its
    // place when the file itself is damaged and it is whole.
    int LoadSettings(const QString &path, const QString &previous = {});
    // How the open read the site, for the check report: "loaded ok", or
    // what took the place of its settings.
    const QString &LoadOutcome() const { return m_loadOutcome; }
    // Whether the value tables were built while the settings were read; a site
    // that never connected (no type or version) counts as supported.
    bool IsSupported() const;
    const QString &GetFolderName() const { return m_folderName; }
    void SetFolderName(const QString &name);
    qint32 GetSettingsVersion() const { return m_settingsVersion; }
    // A settings file that could not be read is left as it is on disk until
    // the user saves new settings for the site (its settings window's Apply).
    bool IsSettingsFileHeld() const { return m_settingsHeld; }
    void ReleaseHeldSettings() { m_settingsHeld = false; }
    // Gives the site a new site ID; its relay authorization code goes along
    // (the old ID keeps its own, for the site it came from).
    void TakeNewSiteId();

    // Asks the session, if any, to end (its user may refuse); a session that
    // agrees but is still busy is kept until it has come to rest.
    bool CloseSession();
    // A site whose delete waits for its session: nothing new starts or opens
    // on it until the delete has ended or been turned down.
    void SetBeingDeleted(bool deleting) { m_beingDeleted = deleting; }
    bool IsBeingDeleted() const { return m_beingDeleted; }
    // True while a delete or a history import holds the site, after a box
    // that says so (only logged when `quiet`).
    bool RefuseWhileHeld(bool quiet = false);
    // A history file is being imported into the site (its file dialog and
    // questions included): nothing starts or opens on it until it has ended.
    bool IsImporting() const { return m_importing; }
    void SetImporting(bool importing) { m_importing = importing; }
    // True, after a box that says why, when no import may start on the site:
    // it is held, or its session runs.
    bool RefuseImport();
    // The session's questions alone, before a close of several sites acts.
    bool AskToCloseSession();
    // The session's answer to AskToCloseSession still holds (see KProxy::closeAnswerHolds).
    bool CloseAnswerHolds() const;
    void ForgetCloseAnswer();

    // KSysModel
    bool Close() override;
    bool IsIdle() const override;
    bool SetName(const QString &name) override;
    void FocusSession() override;

    // Entry points.
    void Download() override;
    void Monitor() override;
    void StartAutoDownload() override;
    void OnAutoDownloadDone(bool ok) override;
    void OnAutoDownloadBusy() override;
    void ViewLogs() override;
    void ViewStatusReport() override;
    // False, after a box that says why, on a site whose session runs or that
    // is held already.
    bool ImportHistoryFile(const QString &path = {});
    KLogDBMgr *GetLogDBMgr() override;
    QString LogDBFailure(bool *told = nullptr) const override;
    bool HasLogData();
    bool HasLogDataCached() override;
    // The controller's history mode (1 low/high resolution, 5 x-minute); 0
    // while the site's values are not known.
    int GetHistMode() { return histMode(); }
    bool HasStatusReport();

    // Connection checks.
    bool HasValidConnection();
    int GetConnectionPort() const override;
    bool GetAvailability(QString *text);
    bool CanConnectNow() override { return GetAvailability(nullptr); }
    void PromptConnectionSettings();
    void CheckDevices();
    void MarkComPortReady();
    void UseDefaultModem();
    void UseLastComPort();
    // A site without a device of its own takes the global default modem and
    // the last COM port of the computer.
    void FollowGlobalDevices();

    // Results.
    void SetLastMonitored(const QDateTime &date);
    void SetLastDownload(const QDateTime &end, const KDownloadAttempt *attempt) override;
    void SetNextAutoDownload(const QDateTime &when) override;
    void ClearNextAutoDownload() override;
    void SetDownloadFailed(bool failed) override;
    void SetMonitorFailed(bool failed) override;
    const QString &GetNextAutoDownloadText() const { return m_nextAutoDownload; }
    const QString &GetLastDownloadedText() const { return m_lastDownloaded; }
    const QString &GetLastMonitoredText() const { return m_lastMonitored; }
    const QString &GetLastFailedText() const { return m_lastFailed; }
    bool IsDownloadFailed() const { return m_downloadFailed != 0; }

    // Relay service.
    void SetRelayState(int state) override;
    void UpdateRelayState();
    bool SetRelaySerialNumber(const QString &text);
    bool SetRelayAuthCode(const QString &code);
    QString GetRelayStateText();
    void SyncRelayAuthCode();
    const QString &GetSiteId() const { return m_siteId; }
    // "<type> v<n>.<nn>" as the status summary's System Info line shows the
    // controller ("(?)" after a number the controller has not confirmed);
    // empty while type or version is unknown.
    QString GetSystemInfoText() const;
    // The message of a site dropped for obsolete firmware; `treePath` names
    // it by its groups ("North->Pool 3").
    QString ObsoleteFirmwareText(const QString &treePath) const;
    quint32 GetSerialNumber();
    // The serial number held at `code` (32-bit, or 16-bit high half and the
    // next code the low half); 0 when there is none.
    quint32 GetSerialNumberAt(quint16 code) const;
    quint16 GetSerialNumberCode();

    // Schedule.
    QDateTime GetAutoDownloadTime() const;
    QTime GetAutoDownloadTimeOfDay() const override { return GetAutoDownloadTime().time(); }
    bool IsWeekdaySet(int weekday) const override;
    bool HasWeekdaySet() const;
    void SetWeekdays(const std::array<qint32, 7> &flags);
    void SetOwnAutoDownloadTime(bool own, const QTime &time);
    void UpdateSchedule();
    void OnGlobalSettingsChanged(unsigned flags);
    KDownloadAppointment *GetAppointment() const { return m_appointment.get(); }

    // Queries.
    bool HasSession() const override { return m_proxy != nullptr; }
    KProxy *GetSession() const { return m_proxy.get(); }
    bool IsMonitoring() const override;
    bool IsMonitoringPolling() const override;
    bool IsDownloading() const override;
    bool IsAutoDownloadRunning() const override;
    bool IsSessionBusy() const override;
    QDateTime GetAutoDownloadProgressTime() const override;
    qint64 GetAutoDownloadLineBoundMs() const override;
    void EndStalledAutoDownload(const QString &cause) override;
    bool IsConnected() const;
    bool IsGraphShown() const override;
    void GetStatusHtml(int id, QString &text);
    void GetConsolePlacement(zen::ArchiveRect &rect, qint32 &show) const;
    void SetConsolePlacement(const zen::ArchiveRect &rect, qint32 show);
    int GetStoredValueCount() const { return m_storedValueCount; }

    // KSiteServices / KSessionSite
    QString GetName() const override { return KSysModel::GetName(); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_system; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override;
    QString GetSafeFileName() const override { return KSysModel::GetSafeFileName(); }
    QString getSiteDirectory() const override { return m_folderPath; }
    void SetSysTypeVer(const KSysTypeVer &system) override;
    KSystemTbl &GetSystemTbl() override { return m_values; }
    void SetModified() override { SetModifiedFlag(true); }
    void UpdateTreeIcons() override { KSysModel::UpdateTreeIcons(); }
    void SaveSiteDatabase() override;
    QString GetStatusReportName() const override { return m_statusReportName; }
    void SetStatusReportName(const QString &fileName) override;
    int GetConnectionType() const override { return m_connectionType; }
    QString GetIPAddress() const override { return m_host; }
    QString GetModemName() const override { return m_modemName; }
    QString GetPhoneNumber() const override { return m_phoneNumber; }
    int GetModemSpeed() const override { return m_modemSpeed; }
    int GetDirectSpeed() const override { return m_directSpeed; }
    int GetDirectRadio() const override { return m_rfOption; }
    QString GetRelaySerialNumber() const override { return m_relaySerial; }
    QString GetRelayAuthCode() const override { return m_relayAuthCode; }
    int GetRelayState() const override { return m_relayState; }
    void StoreDeviceInUse() override;
    std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KProxy &session) override;

    // The site as the history-file import sees it.
    KImportSite &ImportSite() { return m_importSite; }

    // Connection settings, set as the settings pages apply them.
    void SetConnectionType(int type);
    void SetHost(const QString &host, int port);
    int GetTcpPort() const { return m_tcpPort; }
    // Each marks the site modified when the value differs.
    void SetDirectSpeed(int speed) { setField(m_directSpeed, speed); }
    void SetModemSpeed(int speed) { setField(m_modemSpeed, speed); }
    void SetDirectRadio(int rf) { setField(m_rfOption, rf); }
    void SetPhoneNumber(const QString &phone)
    {
        if (phone != m_phoneNumber) {
            m_phoneNumber = phone;
            SetModifiedFlag(true);
        }
    }
    void SetComPortInUse(int port) { m_comPort = port; }
    int GetComPortInUse() const { return m_comPort; }
    void SetModemInUse(const QString &name, int channel);
    int GetModemChannel() const { return m_modemChannel; }
    void InvalidateConnection() { m_connectionValid = 0xFF; }

    // Fields as the settings file holds them (tests and the settings pages).
    std::array<qint32, 7> m_weekdays{};
    qint32 m_ownTime = 0;
    zen::OleDateTime m_autoTime;
    QString m_phoneNumber; // the number the modem dials

    // Keeps the site's log database open while it is in a caller's hands.
    class LogDBPin : zen::ScopedCount {
    public:
        explicit LogDBPin(KSysSiteModel &site) : ScopedCount(site.m_logDBPins) {}
    };

private:
    class ImportAdapter final : public KImportSite {
    public:
        explicit ImportAdapter(KSysSiteModel &site) : m_site(site) {}
        QString GetName() const override { return m_site.GetName(); }
        const KSysTypeVer &GetSysTypeVer() const override { return m_site.m_system; }
        int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
        {
            return m_site.SiteMessageBox(text, caption, style);
        }
        void SetSysTypeVer(const QString &type, const QString &version) override
        {
            m_site.SetSysTypeVer(KSysTypeVer(type, version));
        }
        KSystemTbl &GetSystemTbl() override { return m_site.m_values; }
        void SetStoredValueCount(int count) override { m_site.m_storedValueCount = count; }
        void UpdateTreeIcon() override { m_site.UpdateTreeIcons(); }
        bool SaveSiteDatabase() override;
        KLogDBMgr *GetLogDBMgr() override { return m_site.GetLogDBMgr(); }

    private:
        KSysSiteModel &m_site;
    };

    void setField(qint32 &field, qint32 value)
    {
        if (field != value) {
            field = value;
            SetModifiedFlag(true);
        }
    }
    void loadV1(zen::ArchiveReader &ar);
    // The schedule, connection and last-result fields that every version from 2 on starts with.
    void loadScheduleAndConnection(zen::ArchiveReader &ar);
    void loadV2(zen::ArchiveReader &ar);
    void loadV3to10(zen::ArchiveReader &ar, qint32 version);
    void loadV11to16(zen::ArchiveReader &ar, qint32 version);
    // Reads a settings file's bytes into the site; throws zen::ArchiveError
    // when they cannot be read. The file's version.
    qint32 readSettingsArchive(const QByteArray &data, const QString &shown);
    // Whether a settings file reads whole, of a version this program knows.
    bool settingsFileIsWhole(const QString &path);
    void readValueList(zen::ArchiveReader &ar, bool typed, bool countAlwaysPresent);
    void buildValueTables();
    QByteArray settingsBytes();
    // A settings file not written: logged, the site left modified, and told
    // to the user (or to the database's save, which fails).
    void settingsNotSaved(const QString &text);
    void report(const QString &line);
    void reportProblem(quint16 flag);
    QString dateText(const QDateTime &date) const;
    int histMode();
    // False (with a box unless `quiet`) while the database is being closed.
    bool ensureSession(bool quiet = false);
    // No one is there to answer a box: an automatic download is under way.
    bool unattended() const;
    void abortSessionForGood();
    KSiteDBReport *activeReport() const;

    // Log databases open at once (two descriptors each): the least recently
    // used that nothing uses are closed to make room, and open again when
    // asked for.
    static constexpr int kOpenLogDatabases = 4;
    // A session, a shown graph window, an import or a pin holds the log database.
    bool logDBInUse();
    void closeLogDB();
    // Opens `logs` for the site. A database that cannot be opened is told
    // once per site (never while unattended) and otherwise only logged, so
    // that a broken file does not put a box before every access.
    bool openLogDB(KLogDBMgr &logs, int mode);
    void logDBFailureBox(const QString &text, const QString &caption, unsigned style);
    // Closes unused log databases of sites, least recently used first, until
    // at most `keep` are open.
    static void closeUnusedLogDBs(int keep);
    // Connection settings.
    qint32 m_connectionType = 1;
    qint32 m_directSpeed = 38400;
    qint32 m_modemSpeed = 38400;
    qint32 m_comPort = 0;
    qint32 m_storedComPort = 0;
    QString m_modemName;
    QString m_storedModemName;
    qint32 m_modemChannel = -1;
    QString m_host;
    qint32 m_tcpPort = 1070;
    qint32 m_rfOption = 0;
    bool m_ownModem = false;
    bool m_ownComPort = false;
    quint8 m_connectionValid = 0xFF;

    // Schedule.
    std::unique_ptr<KDownloadAppointment> m_appointment;
    QString m_nextAutoDownload;

    // Status texts.
    QString m_lastDownloaded, m_lastMonitored, m_lastFailed;
    qint32 m_downloadFailed = 0;
    qint32 m_monitorFailed = 0;
    QString m_statusReportName;
    quint8 m_hasLogData = 0xFF;
    quint8 m_hasStatusReport = 0xFF;

    // Controller identity.
    KSysTypeVer m_system;
    KSystemTbl m_values;
    qint32 m_storedValueCount = 0;
    bool m_valuesBuilt = false;
    quint16 m_firmwareValue = 0;
    quint16 m_typeValue = 0;
    qint32 m_settingsVersion = kSettingsVersion;
    bool m_settingsHeld = false;
    // The settings file in place is damaged; its previous version, read in
    // its place, becomes the file again before a save replaces it.
    bool m_settingsFromPrevious = false;
    // Its damaged settings file's previous version could not be read whole
    // either: the save keeps it too, before its own ".old" replaces it.
    bool m_previousDamaged = false;
    QString m_loadOutcome = QStringLiteral("loaded ok");

    // Relay service.
    QString m_relaySerial;
    QString m_relayAuthCode;
    quint8 m_relayState = 0;
    QString m_relayStateText;
    QString m_siteId;

    // Files.
    QString m_folderPath;
    QString m_folderName;
    zen::ArchiveRect m_consoleRect;
    qint32 m_consoleShow = 0;
    qint32 m_reserved = 1;

    std::unique_ptr<KProxy> m_proxy;
    qint32 m_closeRefused = 0;
    std::unique_ptr<KLogDBMgr> m_logDB;
    int m_logDBPins = 0;
    // Set while the log database is being opened: a box of the opening may
    // run the event loop, and whatever asks for the database from there gets
    // none rather than a second manager.
    bool m_logDBOpening = false;
    bool m_logDBFailureTold = false;
    // The cause of the latest opening that failed, and whether its box was shown.
    QString m_logDBFailure;
    bool m_logDBFailureToldNow = false;
    bool m_unattendedAttempt = false;
    bool m_beingDeleted = false;
    bool m_importing = false;
    std::unique_ptr<KSiteGraphManager> m_graphs;
    ImportAdapter m_importSite{*this};
    bool m_destroying = false;
};
