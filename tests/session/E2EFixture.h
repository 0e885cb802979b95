#pragma once
// End-to-end downloads against the controller simulator: a session of a test
// site downloads over TCP, a pseudo-terminal, a modem call or the relay
// service into the site's log database, and every stored event and sample is
// checked against what the simulator says it served.

#include "SessionFixture.h"

#include "comm/KCommTiming.h"
#include "sim/Certificates.h"
#include "sim/Simulator.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

class KProxy;

struct sqlite3;

namespace zsim {
// A medium as the tests name it ("Tcp", "Modem", ...).
void PrintTo(Medium medium, std::ostream *os);
} // namespace zsim

namespace sessiontest {

// One line of the simulator's served record: its tag and fields.
struct ServedLine {
    QString tag;
    QHash<QString, QString> fields;
    qint64 num(const char *key) const;
};
std::vector<ServedLine> readServed(const QString &path);

using Row = std::vector<qint64>;
// Rows of a query on a site's log database (the site must have closed it).
std::vector<Row> queryRows(const QString &siteFolder, const QString &sql);
// Rows of a query on an open connection, every column as an integer.
std::vector<Row> connectionRows(sqlite3 *db, const QString &sql);
// Every row of the data tables whose names start with `prefix`, in table and row order.
std::vector<Row> dataRows(const QString &siteFolder, const QString &prefix);
// Every table but the download attempts' record, every row in stored order
// (the site must have closed its log database).
QStringList logContents(const QString &siteFolder);

// The rows a download must add: computed from what the simulator served and
// what the log database held before.
std::vector<Row> expectedEventRows(const std::vector<ServedLine> &served, const std::vector<Row> &before,
                                   const KSysTypeVer &system);
// resolution "LO" or "HI"; channels: the history list indexes that were downloaded, in order.
std::vector<Row> expectedRingRows(const std::vector<ServedLine> &served, const std::vector<Row> &before,
                                  const QString &resolution, const std::vector<int> &channels);
std::vector<Row> expectedXminRows(const std::vector<ServedLine> &served, const std::vector<Row> &before,
                                  const std::vector<int> &channels, int interval);

class E2ETest : public CodesDbTest {
public:
    // The modem sites' modem, and what the simulator's modem answers to.
    static constexpr int kModemChannel = 3;
    static constexpr int kModemPort = kModemChannel + 64;
    static constexpr const char *kModemName = "Test Modem";
    static constexpr const char *kPhoneNumber = "555-1234";
    // A short escape guard time (S12), so that each hang-up takes well under a second.
    static constexpr const char *kModemInit = "ATZ|ATE0 V1 Q0 &C1 &D2 S12=10";
    // The relay login of the simulated controller.
    static constexpr quint32 kRelaySerial = 12345678;
    static constexpr const char *kRelayAuth = "QX7TLM42";

    // No session holds the modem line, and it is idle (hung up).
    static bool modemLineIdle();

protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (or restarts, with a later "now") the simulator. Behind the
    // relay it serves a certificate the program trusts and the relay login
    // below, unless the config names its own.
    void startSimulator(zsim::SimConfig config);
    // Points a site (the test's own by default) at the simulator by its
    // medium, with the link times of that medium.
    void connectSiteTo(zsim::Medium medium);
    void connectSiteTo(zsim::Medium medium, FakeSite &site);
    // The modem line is let go (modemLineIdle); true at once when the site
    // is not on a modem.
    bool modemLineLetGo(int timeoutMs = 10000);
    // Runs one download to its end; false when it did not end in time.
    bool download(int timeoutMs = 60000);
    // The same, started as the schedule starts it.
    bool autoDownload(int timeoutMs = 60000);
    // Checks the log database against the served record of the last download.
    void checkDownloadedEverything();
    // The simulator's transcript and the program's log, for a failure's message.
    std::string lineStory() const;
    // Log-database contents, read with the site's database closed.
    std::vector<Row> events();
    std::vector<Row> rows(const QString &prefix);
    // The downloaded history list indexes.
    std::vector<int> downloadedChannels() const;
    bool run(bool automatic, int timeoutMs);
    bool waitForEnd(int timeoutMs);
    // Runs the event loop until `done`; false when it did not come in time.
    static bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000);
    // Shortens the system table's reply time-outs (one second for the test
    // controller types) to `secondMs` for the sessions started after it, and
    // the time their replies take on a network line, so that lost replies
    // are waited out quickly.
    void shortenTableTimeouts(int secondMs = kShortTableSecondMs);
    // Long enough for a reply of the simulator on a loaded machine under the
    // sanitizers to beat it.
    static constexpr int kShortTableSecondMs = 300;
    // The network's slowest speed with shortened time-outs: a reply's time on
    // the line next to nothing.
    static constexpr int kShortenedNetworkBaud = 1000000;
    // The download attempts that have ended (the site hears each end once).
    int ends() const;
    // The Downloads summary rows (type 0) of the site; read between
    // downloads, with the site's log database closed.
    std::vector<DownloadRow> summaries() const;
    // Shortens the seconds of the modem lines' hang-up times (the six-second
    // wait before a line just hung up is dialled again) to `secondMs`.
    void shortenRedialWait(int secondMs = kShortRedialSecondMs);
    // A modem in the simulator sees the line closed within a few milliseconds.
    static constexpr int kShortRedialSecondMs = 100;

    // Another site of the fleet, on a controller of its own.
    struct OtherSite {
        std::unique_ptr<zsim::Simulator> sim;
        std::unique_ptr<FakeSite> site;
        std::unique_ptr<KProxy> proxy;
        int comIndex = -1; // its serial port, when on one
    };
    // Adds a site named `name` and starts its simulator, reached over TCP,
    // or on a serial line (Pty) as COM index `comIndex` (the test's own site
    // takes index 0). The site has its session; it goes at tear-down.
    OtherSite &addOtherSite(const QString &name, zsim::SimConfig config, int comIndex = 1);

    QString m_folder;
    KCommTiming m_timing;
    std::unique_ptr<FakeSite> m_site;
    std::unique_ptr<KProxy> m_proxy;
    std::unique_ptr<zsim::Simulator> m_sim;
    zsim::SimConfig m_config;
    std::vector<std::unique_ptr<OtherSite>> m_others;
    QString m_served;
    int m_runs = 0;
    // Contents before the last download.
    std::vector<Row> m_eventsBefore, m_loBefore, m_hiBefore, m_xminBefore;

    // The one place that sets the link times: m_timing, with what the
    // medium needs (starting the simulator applies it again).
    void applyTiming();

private:
    // The relay's certificate, made once and trusted through SSL_CERT_FILE.
    const zsim::PemPair &relayCertificate();

    zsim::Medium m_medium = zsim::Medium::Tcp;
    bool m_usedModem = false;
    bool m_usedRelay = false;
    zsim::PemPair m_relayServer;
    QByteArray m_oldCertFile;
};

zsim::SimConfig simConfig(const QString &type, int version, int seed);
// The simulator's "now" moved on by some minutes, with new values for what is new.
zsim::SimConfig later(zsim::SimConfig config, int minutes);

// Every reply of the simulator (to requests of `letter`, or to all) comes late by `ms`.
zsim::FaultRule lateReplies(int ms, char letter = 0);
// No reply of the simulator (to requests of `letter`, or to any) comes.
zsim::FaultRule unanswered(char letter = 0);

// Every reply of the simulator, its dump included, at `baud` (ten bits a byte).
zsim::FaultRule pacedReplies(int baud);

// A slow line as the stall bound meets it: a 300-baud serial line, with the
// clock and the line run a hundred times as fast as written, to a controller
// (VXB 120, one logged code, one reply after the other as its serial port
// sends them) whose hi-res ring is the largest the codes database lets
// PC_MAX_HIRES say. Its ring's dump takes over half an hour of the clock.
constexpr int kSlowLineBaud = 300;
constexpr int kSlowLineScale = 100;
constexpr int kLargestRing = 9999;
zsim::SimConfig largestRingController();

// A fault the simulator applies from the `at`-th request of that letter on, `times` times.
zsim::FaultRule faultRule(zsim::FaultAction action, char letter, int at, int times = 1);

// A value code of the NCVXW 130 controller (the monitored type) by its name.
quint16 ncvxwCode(const QString &name);

} // namespace sessiontest
