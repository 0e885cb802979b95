#pragma once
// The whole program as a technician uses it: the real main window, built as
// main() builds it, on an empty data folder, driven through its widgets, with
// controller simulators behind every kind of link the program speaks.

#include "E2EFixture.h"
#include "app/ZenthoraProgram.h"
#include "comm/KCommTiming.h"
#include "sim/Certificates.h"
#include "sim/Simulator.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

class CMainFrame;
class KMTGridView;
class KMTTreeView;
class KOCFrame;
class KOCPageMenuTree;
class KPropWzd;
class QTreeWidgetItem;
class KSysModel;
class KSysSiteModel;

namespace journey {

using sessiontest::Row;

// The site the journeys of one site name, and the site bar's Monitor and
// Download buttons by their command numbers.
inline const QString kNorthPool = QStringLiteral("North Pool");
constexpr int kMonitor = 1216;
constexpr int kDownload = 1215;

// Catches what the program hands to the desktop (a site's status report opens
// in the desktop's viewer): records the address instead of starting a program.
class DesktopCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// One controller simulator and the record of what it served.
struct SimPlace {
    std::unique_ptr<zsim::Simulator> sim;
    zsim::SimConfig config;
    QString served;
};

class Journey : public ::testing::Test {
public:
    static void typeInto(class QLineEdit *edit, const QString &text);
    static void spin(int ms);

protected:
    // The relay's serial number and the authorization code made on the controller.
    static constexpr quint32 kRelaySerial = 12345678;
    static constexpr const char *kRelayAuth = "QX7TLM42";
    static constexpr int kComIndex = 0;     // COM1: the pseudo-terminal
    static constexpr int kModemChannel = 0; // the first modem of this computer
    static constexpr const char *kModemName = "Bench Modem";
    static constexpr const char *kPassword = "Chl0rine!";

    void SetUp() override;
    // The short waits between connections every journey runs with.
    static KCommTiming journeyTiming();
    // The same, silent lines given up four times as fast (a reply's time on
    // the line counted at four times the speed): for rows that look at what
    // shows once a line gives up, not at how long that takes.
    static KCommTiming quickGiveUpTiming();
    void TearDown() override;

    // The program, built and started as main() does; false when it did not start.
    bool startProgram();
    // Closes the main window as the user does (its close box) and ends the program.
    void closeProgram();
    CMainFrame &frame();
    KSiteDBWnd &db();

    // A simulator of the given controller behind a link; its served record is
    // a fresh file each time. For the pseudo-terminal and the modem the
    // computer's COM1 and first modem are pointed at it.
    SimPlace &startSim(const QString &key, zsim::SimConfig config);
    zsim::SimConfig controllerConfig(const QString &type, int version, int seed, zsim::Medium medium);

    // Commands as the user gives them.
    void clickBar(int id);
    void menuCommand(int id);
    // Runs the next wizard the program opens: `fill` fills its steps, then the
    // harness clicks Finish (a wizard nobody scripted is cancelled).
    void onNextWizard(std::function<void(KPropWzd *)> fill);
    void addGroup(const QString &name);
    // The connection step of the wizard for each link kind.
    void addTcpSite(const QString &name, quint16 port);
    void addDirectSite(const QString &name);
    void addModemSite(const QString &name, const QString &phone);
    void addRelaySite(const QString &name);

    KSysModel *node(const QString &name);
    KSysSiteModel *site(const QString &name);
    void select(KSysModel *n);

    // Download from the bar, waited for to its end; false when it did not end in time.
    bool downloadFromBar(KSysSiteModel *site, int timeoutMs = 90000);
    bool waitUntilIdle(KSysSiteModel *site, int timeoutMs = 90000);
    bool waitFor(const std::function<bool()> &done, int timeoutMs);

    // The site's log database as stored (the site lets go of it first).
    std::vector<Row> events(KSysSiteModel *site);
    std::vector<Row> history(KSysSiteModel *site, const QString &prefix);
    // Every row of every table of interest, to compare before and after.
    std::map<QString, std::vector<Row>> allRows(KSysSiteModel *site);
    // Checks the rows that the last download of `site` from `place` must have added.
    void checkDownloaded(KSysSiteModel *site, const SimPlace &place, const std::map<QString, std::vector<Row>> &before);
    std::vector<int> downloadedChannels(KSysSiteModel *site) const;
    // The results of the site's download attempts, oldest first (the Downloads
    // rows of type 0; the others list what each attempt brought).
    std::vector<sessiontest::DownloadRow> attemptResults(KSysSiteModel *site);
    // What the program wrote to its activity log so far, for a failure's message.
    static std::string activityLogText();

    // The operator's console the program shows for the session of the site
    // named `m_monitored`, worked as the user does.
    KOCFrame *console();
    KOCPageMenuTree *consolePage();
    KMTGridView *grid();
    KMTTreeView *tree();
    QTreeWidgetItem *menuItem(const QString &label);
    // Clicks the tree's menu of that label once it is shown; false when it never was.
    bool openMenu(const QString &label);
    int rowLabelled(const QString &label);
    bool allValuesIn();
    void clickRow(int row);
    // Every scripted box and dialog answered (a click's entry runs after the click).
    bool waitBoxesAnswered();
    // The poll agent has no set waiting to go to the controller.
    bool waitSetsDone();

    QString m_monitored;
    QString m_data;
    QByteArray m_savedDataDir, m_savedCertFile;
    std::unique_ptr<ZenthoraProgram> m_program;
    std::map<QString, SimPlace> m_sims;
    std::deque<std::function<void(KPropWzd *)>> m_wizards;
    int m_cancelledWizards = 0;
    std::function<QString(int kind)> m_fileAnswer;
    DesktopCatcher m_desktop;
    zsim::PemPair m_ca, m_server;
    int m_served = 0;
};

} // namespace journey
