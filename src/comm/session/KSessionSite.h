#pragma once
// What a session, its agents and its download attempt record need of their
// site. The site model implements it; this layer never includes its headers.

#include "datadict/KSiteServices.h"

#include <QDateTime>
#include <QString>
#include <memory>

class KConsoleWindow;
class KDownloadAttempt;
class KLogDBMgr;
class KProxy;
class KSystemTbl;

class KSessionSite : public KSiteServices {
public:
    // Connection types of a site.
    enum ConnectionType : int { Direct = 0, Modem = 1, TcpIp = 2, Relay = 3 };
    // Relay states a session sets.
    enum RelayState : int { RelayBadAuthCode = 3, RelayAuthenticated = 5 };

    // The site's name made safe for a file name (\ / : * ? < > | become '_').
    virtual QString GetSafeFileName() const = 0;
    // The site's own folder.
    virtual QString getSiteDirectory() const = 0;

    // Stores a newly found system type and version (empty texts forget them).
    virtual void SetSysTypeVer(const KSysTypeVer &system) = 0;
    virtual KSystemTbl &GetSystemTbl() = 0;
    // The site's log database, opened on first use; none when it cannot be had.
    virtual KLogDBMgr *GetLogDBMgr() = 0;
    // Why the site's log database could not be opened when last asked for,
    // empty when it opened or was not tried; `told` is set when the site's
    // own box said so during that opening.
    virtual QString LogDBFailure(bool *told = nullptr) const
    {
        if (told)
            *told = false;
        return QString();
    }

    virtual void SetModified() = 0;
    virtual void UpdateTreeIcons() = 0;
    // The main window saves the site database without backups.
    virtual void SaveSiteDatabase() = 0;

    virtual QString GetStatusReportName() const = 0;
    virtual void SetStatusReportName(const QString &fileName) = 0;

    // Results of a session.
    virtual void SetLastDownload(const QDateTime &end, const KDownloadAttempt *attempt) = 0;
    virtual void OnAutoDownloadDone(bool ok) = 0;
    // The session could not take an automatic download now (busy): nothing
    // was attempted, and it stays due.
    virtual void OnAutoDownloadBusy() = 0;
    virtual void SetDownloadFailed(bool failed) = 0;
    virtual void SetMonitorFailed(bool failed) = 0;
    // Monitoring was set up at this time.
    virtual void SetLastMonitored(const QDateTime &time) = 0;

    // Connection settings.
    virtual int GetConnectionType() const = 0;
    // Modem channel, COM port index in use, or TCP port, by connection type.
    virtual int GetConnectionPort() const = 0;
    virtual QString GetIPAddress() const = 0;
    virtual QString GetModemName() const = 0;
    virtual QString GetPhoneNumber() const = 0;
    virtual int GetModemSpeed() const = 0;
    virtual int GetDirectSpeed() const = 0;
    virtual int GetDirectRadio() const = 0;
    // The relay site id (12 digits) and authorization code.
    virtual QString GetRelaySerialNumber() const = 0;
    virtual QString GetRelayAuthCode() const = 0;
    virtual int GetRelayState() const = 0;
    virtual void SetRelayState(int state) = 0;
    // After a connection through a modem or COM port succeeded: the stored
    // copies of the modem name or COM port follow the ones in use (marking the
    // site modified when they change).
    virtual void StoreDeviceInUse() = 0;

    // Creates the site's console window for a new session (owned by it).
    virtual std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KProxy &session) = 0;
};
