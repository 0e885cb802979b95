/*
 * Records what a session tells its site and console, and answers its questions from plain fields
 * that a test can set beforehand or read afterwards. The session gets its console through
 * CreateConsoleFrame, which hands over a FakeConsole and keeps a bare pointer to it in the site.
 * Log access goes through GetLogDBMgr, which opens the database on the first request that can
 * succeed and keeps it until closeLogs. Because that opening reads the history mode from the
 * site's own value table, the system type and the values have to be filled first.
 */
#pragma once
// A site and a console window that record what a session tells them, as the
// site model and the operator console would be (tests and benchmarks).

#include "comm/session/KConsoleWindow.h"
#include "comm/session/KDownloadAttempt.h"
#include "comm/session/KSessionSite.h"
#include "datadict/KSystemTbl.h"

#include <QStringList>
#include <functional>
#include <memory>

class KLogDBMgr;

namespace sessiontest {

// Keeps the lines in one list in the order they come, each with its kind in front, so a test can
// check the sequence across kinds: a status "Done" is stored as "status: Done".
class FakeConsole : public KConsoleWindow {
public:
    void AddOperationLine(const QString &text) override { add(QStringLiteral("op: "), text); }
    void AddStatusLine(const QString &text) override
    {
        add(QStringLiteral("status: "), text);
        // An empty line leaves the last status standing, so GetStatusText still returns it; the
        // detail line below differs and is cleared by an empty text.
        if (!text.isEmpty())
            m_status = text;
    }
    void AddDetailLine(const QString &text) override
    {
        add(QStringLiteral("detail: "), text);
        m_detail = text;
    }
    void AddErrorLine(const QString &text) override { add(QStringLiteral("error: "), text); }
    void SetTimeoutMeter(int) override {}
    void SetStepProgress(int step, int steps) override
    {
        if (m_onProgress)
            m_onProgress(step, steps);
    }
    void EnableConnectionPage(bool) override {}
    void ShowConsole(bool show) override { m_shown = show; }
    bool IsActiveChild() const override { return m_shown; }
    void ActivateNextChild() override {}
    void BringToTop() override { ++m_raised; }
    void ShowConnectionTab() override {}
    void RestorePreviousTab() override {}
    void ShowDisconnectOption(bool) override {}
    bool IsDisconnectAfterDownload() const override { return false; }
    QString GetStatusText() const override { return m_status; }
    void SetTitle(const QString &title) override { m_title = title; }
    void AddMenuTreePage() override { m_menuTreePage = true; }
    void RemoveMenuTreePage() override { m_menuTreePage = false; }
    // Both the window and the page have to be up: ShowConsole(false) makes this false while the
    // page stays added.
    bool IsMenuTreeShown() const override { return m_shown && m_menuTreePage; }
    void RestartAccessCountdown() override { ++m_countdownRestarts; }
    void RefreshMenuTreeValues() override { ++m_refreshes; }
    void SetPollingActive(bool alarm) override { m_alarm = alarm; }
    void ShowWaitBox(const QString &text) override { add(QStringLiteral("wait: "), text); }
    void CloseWaitBox() override { add(QStringLiteral("wait: "), QStringLiteral("closed")); }
    void NoteTxActivity() override {}

    void add(const QString &kind, const QString &text)
    {
        // Empty texts leave no entry in the list.
        if (!text.isEmpty())
            m_lines << kind + text;
    }
    QStringList m_lines;
    QString m_status;
    QString m_detail; // as shown now
    QString m_title;
    bool m_shown = false;
    bool m_menuTreePage = false;
    int m_countdownRestarts = 0;
    int m_raised = 0;
    int m_refreshes = 0;
    bool m_alarm = false;
    std::function<void(int, int)> m_onProgress;
};

// A site as the site model would be: its log database opens once the value
// tables hold the controller's history mode.
class FakeSite : public KSessionSite {
public:
    explicit FakeSite(const QString &folder);
    // Defined in the .cpp file, where KLogDBMgr is a complete type; unique_ptr needs that to
    // delete the manager.
    ~FakeSite() override;

    QString GetName() const override { return m_name; }
    const KSysTypeVer &GetSysTypeVer() const override { return m_system; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override;
    QString GetSafeFileName() const override;
    QString getSiteDirectory() const override { return m_folder; }
    void SetSysTypeVer(const KSysTypeVer &system) override { m_system = system; }
    KSystemTbl &GetSystemTbl() override { return m_values; }
    // Null until the system type and a nonzero history mode are known, and also when opening
    // fails; only a failed opening sets the text for LogDBFailure. A null is not remembered, so
    // each later call tries again.
    KLogDBMgr *GetLogDBMgr() override;
    // The log database's own box of a failed opening is always shown here.
    QString LogDBFailure(bool *told = nullptr) const override
    {
        // The caller may pass no pointer; one that is passed is set true just when there is a
        // failure text, and false otherwise.
        if (told)
            *told = !m_logsFailure.isEmpty();
        return m_logsFailure;
    }
    void SetModified() override { ++m_modified; }
    void UpdateTreeIcons() override {}
    void SaveSiteDatabase() override { ++m_saves; }
    QString GetStatusReportName() const override { return m_statusReport; }
    void SetStatusReportName(const QString &fileName) override { m_statusReport = fileName; }
    void SetLastDownload(const QDateTime &end, const KDownloadAttempt *attempt) override;
    void OnAutoDownloadDone(bool ok) override { m_autoResults << ok; }
    void OnAutoDownloadBusy() override { ++m_autoBusy; }
    void SetDownloadFailed(bool failed) override { m_downloadFailed = failed; }
    void SetMonitorFailed(bool) override {}
    void SetLastMonitored(const QDateTime &time) override { m_lastMonitored = time; }
    int GetConnectionType() const override { return m_connectionType; }
    int GetConnectionPort() const override { return m_port; }
    QString GetIPAddress() const override { return m_host; }
    QString GetModemName() const override { return m_modemName; }
    QString GetPhoneNumber() const override { return m_phoneNumber; }
    int GetModemSpeed() const override { return 38400; }
    int GetDirectSpeed() const override { return m_directSpeed; }
    int GetDirectRadio() const override { return m_radio; }
    QString GetRelaySerialNumber() const override { return m_relaySerial; }
    QString GetRelayAuthCode() const override { return m_relayAuth; }
    int GetRelayState() const override { return m_relayState; }
    void SetRelayState(int state) override { m_relayState = state; }
    void StoreDeviceInUse() override {}
    std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KProxy &) override;

    // Closes the log database (as the site does when it closes).
    void closeLogs();

    QString m_name = QStringLiteral("North Pool");
    QString m_folder;
    KSysTypeVer m_system;
    KSystemTbl m_values;
    // Owned here and built with a pointer to this site; callers of GetLogDBMgr get a bare pointer
    // that closeLogs makes invalid.
    std::unique_ptr<KLogDBMgr> m_logs;
    // Belongs to the latest GetLogDBMgr call, which clears it before anything else.
    QString m_logsFailure;
    int m_connectionType = KSessionSite::TcpIp;
    int m_port = 1070;
    int m_directSpeed = 38400;
    QString m_host = QStringLiteral("127.0.0.1");
    QString m_modemName;
    QString m_phoneNumber;
    QString m_statusReport;
    int m_modified = 0;
    int m_saves = 0;
    int m_relayState = 0;
    int m_radio = 1;
    QString m_relaySerial;
    QString m_relayAuth;
    bool m_downloadFailed = false;
    QDateTime m_lastMonitored;
    QList<bool> m_autoResults;
    int m_autoBusy = 0;
    // Automatic downloads the site heard of: their results, and those
    // turned down as busy.
    int autoTold() const { return int(m_autoResults.size()) + m_autoBusy; }
    // SetLastDownload calls: the attempt's state and text.
    QList<int> m_lastStates;
    QStringList m_lastTexts;
    // Runs after the state and text are appended, so the callback already sees the entry of this
    // call.
    std::function<void()> m_onLastDownload;     // called from SetLastDownload
    // Copied into the console when that is created, so it has to be set before the session asks
    // for its console.
    std::function<void(int, int)> m_onProgress; // given to the console: its step progress
    FakeConsole *m_console = nullptr;           // owned by the session
};

} // namespace sessiontest
