#pragma once
// What the site database needs of the windows around it. The main window,
// the operator console and the graphs implement these and install them at
// start-up; until they do, the site database runs headless (nothing is shown
// and nothing is asked beyond the message-box service).

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class KConsoleWindow;
class KProxy;
class KSysModel;
class KSysRootModel;
class KSysSiteModel;

// The main window and the site-database window, as the models call them.
class KSiteDBHost {
public:
    virtual ~KSiteDBHost() = default;
    // The auto-download minute timer.
    virtual void StartAutoDownloadTimer() = 0;
    virtual void StopAutoDownloadTimer() = 0;
    // The Global Settings dialog.
    virtual void RunGlobalSettings() = 0;
    // A node's settings window, on `page` (0: the first page).
    virtual void OpenSettings(KSysModel &node, int page) = 0;
    // Closes the node's settings window; false when it stays open.
    virtual bool CloseSettings(KSysModel &node) = 0;
    virtual bool HasSettingsWindow(const KSysModel &node) const = 0;
    // The tree label and icons of a node (and its ancestors for the icons).
    virtual void UpdateTreeIcons(KSysModel &node) = 0;
    virtual void SetItemLabel(KSysModel &node) = 0;
    // The check report's window, showing the report file.
    virtual void ShowReportWindow(const QString &reportPath) = 0;
    // Closes the check report's window, if open (the database it reports on is gone).
    virtual void CloseReportWindow() {}
    // An open settings window of the site shows its new "Last Monitored" text.
    virtual void RefreshLastMonitored(KSysModel &) {}
    // Saves the open site database without backups.
    virtual bool SaveSiteDatabase() = 0;
    // Opens a file in the desktop's viewer (the status report).
    virtual void OpenDocument(const QString &path) = 0;

    // The host in use, or none (not owned).
    static KSiteDBHost *instance();
    static void install(KSiteDBHost *host);
};

// The operator console: the console window a new session of a site gets.
class KSiteConsoleFactory {
public:
    virtual ~KSiteConsoleFactory() = default;
    virtual std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KSysSiteModel &site, KProxy &session) = 0;

    static KSiteConsoleFactory *instance();
    static void install(KSiteConsoleFactory *factory);
};

// The graph manager of one site, as the site model uses it.
class KSiteGraphManager {
public:
    virtual ~KSiteGraphManager() = default;
    virtual void ShowGraph() = 0;
    // After a download: an open graph takes the new data.
    virtual void ShowNewData() = 0;
    virtual bool IsGraphShown() const = 0;
    // Closes the manager's windows before it is deleted.
    virtual void CloseWindows() = 0;
};

class KSiteGraphFactory {
public:
    virtual ~KSiteGraphFactory() = default;
    virtual std::unique_ptr<KSiteGraphManager> CreateGraphManager(KSysSiteModel &site) = 0;
    static KSiteGraphFactory *instance();
    static void install(KSiteGraphFactory *factory);
};

// The graphs' window of the user default trace settings (the root record's).
class KSiteTraceSettingsWindow {
public:
    virtual ~KSiteTraceSettingsWindow() = default;
    // Shows the one window for the open database's root record.
    virtual void Show(KSysRootModel &root) = 0;
    // The database closes: the window goes, its edits dropped.
    virtual void Close() = 0;

    static KSiteTraceSettingsWindow *instance();
    static void install(KSiteTraceSettingsWindow *window);
};

// The serial ports and modems of the computer, and their states.
struct KModemEntry {
    QString name;
    int channel = 0;
};

class KSiteDevices {
public:
    virtual ~KSiteDevices() = default;
    // COM indexes (0-based) in the order the lists show them.
    virtual std::vector<int> ComPorts() = 0;
    virtual std::vector<KModemEntry> Modems() = 0;
    // 0 absent, 1 free, 2 in use.
    virtual int GetPortState(int comIndex) = 0;
    // 1 free, 2 busy.
    virtual int GetModemState(int channel) = 0;
    // The per-port status of a COM index (1 ready).
    virtual int GetPortStatus(int comIndex) = 0;
    virtual void MarkPortReady(int comIndex) = 0;
    // Lists the computer's ports and modems afresh (when a database is opened).
    virtual void Refresh() {}
    // What the last Refresh found wrong in the program's settings file: a
    // line for each modem or port entry left out or naming a device that is
    // not there.
    virtual QStringList SettingsProblems() const { return {}; }

    // The lists in use: the installed ones, else the computer's own.
    static KSiteDevices &instance();
    static void install(KSiteDevices *devices);
};

// The computer's own lists: the program's port and modem lists (rebuilt and
// logged by Refresh), port states through the port driver, modem states
// from the modem lines. The lists are made once and kept until Refresh.
class KSystemDevices : public KSiteDevices {
public:
    std::vector<int> ComPorts() override;
    std::vector<KModemEntry> Modems() override;
    int GetPortState(int comIndex) override;
    int GetModemState(int channel) override;
    int GetPortStatus(int comIndex) override;
    void MarkPortReady(int comIndex) override;
    void Refresh() override;
    QStringList SettingsProblems() const override { return m_problems; }

private:
    bool m_listed = false;
    QStringList m_problems;
    std::vector<int> m_ports;
    std::vector<KModemEntry> m_modems;
};
