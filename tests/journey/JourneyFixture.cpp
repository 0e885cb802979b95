/*
 * Drives the real program through its own windows against simulated controllers, then compares
 * what a site stored with what the simulator recorded as served. SetUp points the process at a
 * private data folder and puts hooks in place of wizards and file dialogs; TearDown takes them
 * away again. A test normally starts a simulator, starts the program, adds a site and downloads;
 * the functions that add a site or group queue a callback that the wizard hook runs when the
 * toolbar click opens the wizard. Downloads return once the session is idle, and the log tables
 * are then read through the site's open database connection.
 */
#include "JourneyFixture.h"

#include "ConsoleDriver.h"
#include "TestEnv.h"
#include "comm/KCommTiming.h"
#include "comm/KPortTables.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentDL.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"
#include "console/KMTTreeView.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/serial/ModemList.h"
#include "platform/serial/SerialPortMap.h"
#include "shell/CMainFrame.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KPropWzd.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <sqlite3.h>

namespace journey {

namespace {

// Gives null when no widget of that type has the object name. Callers either check the result or
// hand it to a helper that asserts on it.
template <class T> T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

// A failed assertion here returns from this helper only, so the caller carries on with the button
// not pressed.
void clickButton(QAbstractButton *b)
{
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString() << " " << b->text().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace

// Runs the event loop for at least the given time. Deferred deletes are sent explicitly because
// processing events by hand does not reliably deliver them, and objects released with deleteLater
// would otherwise linger.
void Journey::spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        zen::test::processEventsAwhile(10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Typed text replaces whatever the field held, and an empty text leaves it cleared. Real key
// events are used so that the field reacts as it does to a user, which setText would not
// guarantee.
void Journey::typeInto(QLineEdit *edit, const QString &text)
{
    ASSERT_TRUE(edit);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Fields not set here keep the defaults of KCommTiming. Both quickGiveUpTiming and the fault tests
// start from this value and change a few fields more.
KCommTiming Journey::journeyTiming()
{
    // Short waits between connections, so that a journey stays quick.
    KCommTiming timing;
    timing.disconnectPauseMs = 200;
    timing.shutdownCloseWaitMs = 500;
    timing.connectingCloseWaitMs = 500;
    timing.connectTimeoutMs = 5000;
    timing.dialTimeLimitMs = 5000;
    timing.modemCommandTimeoutMs = 1000;
    timing.dialPollMs = 250;
    return timing;
}

// Quarters the time-outs for replies, so that a tableSecondMs of 1000 would become 250. The baud
// rate is multiplied instead of divided, because a faster line means less time added for a reply's
// length.
KCommTiming Journey::quickGiveUpTiming()
{
    KCommTiming timing = journeyTiming();
    timing.readTimeoutMs /= 4;
    timing.setTimeoutMs /= 4;
    timing.dumpTimeoutMs /= 4;
    timing.tableSecondMs /= 4;
    timing.networkBaud *= 4;
    return timing;
}

// Sets process-wide state that TearDown has to reset, so anything added here needs its counterpart
// there. A derived fixture calls this first and sets its own timing afterwards, since the timing
// set here would overwrite it.
void Journey::SetUp()
{
    KActivityLog::ResetForTest();
    m_data = zen::test::freshFolder(QStringLiteral("journey"));
    m_savedDataDir = qgetenv("ZENTHORA_DATA_DIR");
    qputenv("ZENTHORA_DATA_DIR", m_data.toUtf8());
    zen::openSettings()->clear();
    KRelayCredentials::SetKeyFileForTest(m_data + QStringLiteral("/relay.key"));

    KProxy::setTimingForTest(journeyTiming());

    // The relay service's certificate comes from an authority this computer trusts.
    m_ca = zsim::makeCertificateAuthority(QStringLiteral("Journey Test CA"));
    // Signed by the test authority made above; startSim hands this certificate and its key to
    // relay simulators.
    m_server = zsim::makeServerCertificate(zsim::CertSpec{}, m_ca);
    ASSERT_TRUE(m_ca.isValid() && m_server.isValid());
    const QString caFile = m_data + QStringLiteral("/ca.pem");
    QFile ca(caFile);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(m_ca.certPem);
    ca.close();
    // OpenSSL takes its trusted authorities from the file this variable names. The file is closed
    // before it is named here, so the certificate is completely written by then.
    m_savedCertFile = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", caFile.toLocal8Bit());

    // Stands in for the user at a wizard: its return value says whether the wizard was finished.
    // With no callback queued the wizard counts as cancelled, which tests can see in
    // m_cancelledWizards.
    KSiteDBWnd::SetWizardHook([this](QWidget *w) {
        auto *wizard = static_cast<KPropWzd *>(w);
        if (m_wizards.empty()) {
            ++m_cancelledWizards;
            return false;
        }
        // Taken off the queue before it runs, so that a wizard opened from within the callback
        // would get the next entry and not this one again.
        auto fill = std::move(m_wizards.front());
        m_wizards.pop_front();
        // Shown without a modal loop, so the callback can work on visible pages and control
        // returns here. The Finish button's visibility, tested below, also depends on the wizard
        // being shown.
        wizard->show();
        fill(wizard);
        // Finish is pressed here and not in the callbacks. If a callback leaves the wizard on a
        // page without that button, the result is not Accepted and the hook reports false.
        if (QAbstractButton *finish = wizard->button(QWizard::FinishButton); finish && finish->isVisible())
            QTest::mouseClick(finish, Qt::LeftButton);
        const bool finished = wizard->result() == QDialog::Accepted;
        wizard->hide();
        return finished;
    });
    // Tests set m_fileAnswer before the command that opens a file dialog and clear it afterwards.
    // While it is unset, the answer is an empty path.
    KSiteDBWnd::SetFileDialogHook(
        [this](KSiteDBWnd::FileDialog kind, const QString &, const QString &, const QString &) {
            return m_fileAnswer ? m_fileAnswer(int(kind)) : QString();
        });
    // File links opened through QDesktopServices reach the slot named open on m_desktop and do not
    // start a desktop application.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_desktop, "open");
}

void Journey::TearDown()
{
    // The program goes first, while the simulators, hooks and data folder it may still use on its
    // way out are in place.
    if (m_program)
        closeProgram();
    for (auto &[key, place] : m_sims)
        if (place.sim)
            place.sim->stop();
    m_sims.clear();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    KSiteDBWnd::SetWizardHook({});
    KSiteDBWnd::SetFileDialogHook({});
    KProxy::setTimingForTest(KCommTiming{});
    KProxy::setRelayPortForTest(0);
    KRelayCredentials::SetKeyFileForTest({});
    zen::SerialPortMap::setDevicePath(kComIndex, QString());
    zen::ModemList::removeModem(kModemChannel);
    zen::openSettings()->clear();
    zen::Clock::setSource({});
    KPortTables::setSecondMsForTest(1000);
    Kdbmgr::setDatabaseFileForTest({});
    KActivityLog::ResetForTest();
    // qgetenv gives an empty value for a variable that was not set, so an empty saved value means
    // removing the variable, not leaving it set to nothing.
    if (m_savedCertFile.isEmpty())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", m_savedCertFile);
    qputenv("ZENTHORA_DATA_DIR", m_savedDataDir);
}

// Can be called again after closeProgram within one test: the data folder stays the same, so the
// new run finds what the last one stored. After a failed InitInstance the program object stays,
// and closeProgram still clears it up.
bool Journey::startProgram()
{
    m_program = std::make_unique<ZenthoraProgram>();
    if (!m_program->App().InitInstance())
        return false;
    frame().show();
    // The offscreen platform has no real screen, so there a window that is never reported as
    // exposed does not count as a failure.
    return QTest::qWaitForWindowExposed(&frame(), 10000) ||
           QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Does nothing when no program is running, so TearDown may follow a test that closed it already.
// The order matters: the window closes, the application exits, sites still being disposed of get
// up to 20 seconds, and only then is the program object destroyed.
void Journey::closeProgram()
{
    if (!m_program)
        return;
    if (CMainFrame *f = m_program->App().MainFrame(); f && f->isVisible()) {
        f->close();
        // A database whose sites are still busy closes the window later itself.
        EXPECT_TRUE(waitFor([f] { return !f->isVisible(); }, 60000)) << "the main window did not close";
    }
    m_program->App().ExitInstance(0);
    waitFor([] { return KSysSiteModel::PendingDisposals() == 0; }, 20000);
    m_program.reset();
    // Gives deletes that were deferred during destruction a chance to run before the next start.
    spin(20);
}

// Valid only between startProgram and closeProgram. References and site pointers taken before a
// restart must be fetched again after it.
CMainFrame &Journey::frame()
{
    return *m_program->App().MainFrame();
}

KSiteDBWnd &Journey::db()
{
    return m_program->SiteDatabase();
}

// The codes database path is read at this moment, so a test that switches to another database must
// do so before calling this.
zsim::SimConfig Journey::controllerConfig(const QString &type, int version, int seed, zsim::Medium medium)
{
    zsim::SimConfig c = sessiontest::simConfig(type, version, seed);
    c.medium = medium;
    // The controller reads the codes database the program reads.
    c.controller.codesDb = Kdbmgr::databaseFile();
    return c;
}

// Starting again under the same key replaces the simulator there. The old one is stopped and
// destroyed first, which frees its port for a new one that is to answer on the same port.
SimPlace &Journey::startSim(const QString &key, zsim::SimConfig config)
{
    SimPlace &place = m_sims[key];
    if (place.sim)
        place.sim->stop();
    place.sim.reset();
    // A new file for each start keeps one run's record apart from the next: key A gives
    // served-A-1.txt, then served-A-2.txt if no other simulator starts in between. checkDownloaded
    // therefore sees only what the latest run served.
    place.served = m_data + QStringLiteral("/served-%1-%2.txt").arg(key).arg(++m_served);
    config.servedFile = place.served;
    if (config.medium == zsim::Medium::Relay) {
        config.relay.certPem = m_server.certPem;
        config.relay.keyPem = m_server.keyPem;
        config.relay.serial = kRelaySerial;
        config.relay.authCode = kRelayAuth;
        // The controller knows its own serial number, as the relay does.
        config.controller.values.push_back({QStringLiteral("T6_SERIAL_NUM"), QString::number(kRelaySerial)});
    }
    // Stored after it has been completed above, because checkDownloaded reads the interval from it
    // and a restart copies it. Its port is the one asked for; the port in use comes from the
    // simulator.
    place.config = config;
    place.sim = std::make_unique<zsim::Simulator>(config);
    QString error;
    EXPECT_TRUE(place.sim->start(&error)) << error.toStdString();
    // The device path or port is asked for after the start, when the simulator has it. TCP needs
    // no entry here, since the test types the port into the site's wizard.
    switch (config.medium) {
    case zsim::Medium::Pty:
        zen::SerialPortMap::setDevicePath(kComIndex, place.sim->ptyPath());
        break;
    case zsim::Medium::Modem:
        // A short escape guard time, so that each hang-up takes well under a second.
        zen::ModemList::setModem({kModemChannel, QLatin1String(kModemName), place.sim->ptyPath(),
                                  QStringLiteral("ATZ|ATE0 V1 Q0 &C1 &D2 S12=10")});
        break;
    case zsim::Medium::Relay:
        KProxy::setRelayPortForTest(place.sim->port());
        break;
    default:
        break;
    }
    return place;
}

// The id is the button's command number; in this code 1213 adds a site, 1214 adds a group and 1215
// downloads. A missing or disabled button fails the test but returns only from here.
void Journey::clickBar(int id)
{
    QToolButton *b = db().Button(id);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isEnabled()) << id;
    QTest::mouseClick(b, Qt::LeftButton);
}

// The menu and command states are brought up to date first, so that the enabled check reflects the
// current selection and not an earlier one.
void Journey::menuCommand(int id)
{
    frame().UpdateSiteMenu();
    frame().UpdateCommandStates();
    QAction *a = frame().Action(id);
    ASSERT_TRUE(a) << id;
    ASSERT_TRUE(a->isEnabled()) << id;
    a->trigger();
}

// Must be called before the click that opens the wizard. Callbacks are used in the order they were
// queued, one per wizard.
void Journey::onNextWizard(std::function<void(KPropWzd *)> fill)
{
    m_wizards.push_back(std::move(fill));
}

void Journey::addGroup(const QString &name)
{
    onNextWizard([name](KPropWzd *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Group"));
        typeInto(w->GeneralPage()->Form()->NameEdit(), name);
    });
    clickBar(1214);
    // The click returns after the wizard hook has run, so a callback still queued means that no
    // wizard opened. Left there, it would be used on a later wizard.
    EXPECT_TRUE(m_wizards.empty());
}

namespace {

// The first step of a site's wizard: its name; then on to the connection.
void nameStep(KPropWzd *w, const QString &name)
{
    // The two title checks show that Next really moved on; a refused name would leave the wizard
    // on step 1 and fail the second.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 1 of 2"));
    Journey::typeInto(w->GeneralPage()->Form()->NameEdit(), name);
    clickButton(w->button(QWizard::NextButton));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 2 of 2"));
}

} // namespace

void Journey::addTcpSite(const QString &name, quint16 port)
{
    onNextWizard([name, port](KPropWzd *w) {
        nameStep(w, name);
        clickButton(child<QRadioButton>(w->ConnectionPage(), "1015"));
        typeInto(child<QLineEdit>(w->ConnectionPage(), "1349"), QStringLiteral("127.0.0.1"));
        typeInto(child<QLineEdit>(w->ConnectionPage(), "1265"), QString::number(port));
    });
    clickBar(1213);
    EXPECT_TRUE(m_wizards.empty());
}

// The index counts from zero and the port name from one, so an index of 4 is typed as COM5. It is
// the same index that startSim maps to the simulator's device path for a Pty simulator.
void Journey::addDirectSite(const QString &name)
{
    onNextWizard([name](KPropWzd *w) {
        nameStep(w, name);
        clickButton(child<QRadioButton>(w->ConnectionPage(), "1013"));
        auto *com = child<QComboBox>(w->ConnectionPage(), "1029");
        ASSERT_TRUE(com);
        com->setFocus();
        QTest::keyClicks(com, QStringLiteral("COM%1").arg(kComIndex + 1));
        EXPECT_EQ(com->currentText(), QStringLiteral("COM%1").arg(kComIndex + 1));
    });
    clickBar(1213);
    EXPECT_TRUE(m_wizards.empty());
}

// Needs a simulator started with the Modem medium beforehand, because that registers the modem
// expected here as already chosen.
void Journey::addModemSite(const QString &name, const QString &phone)
{
    onNextWizard([name, phone](KPropWzd *w) {
        nameStep(w, name);
        clickButton(child<QRadioButton>(w->ConnectionPage(), "1014"));
        auto *modem = child<QComboBox>(w->ConnectionPage(), "1030");
        ASSERT_TRUE(modem);
        EXPECT_EQ(modem->currentText(), QLatin1String(kModemName));
        typeInto(child<QLineEdit>(w->ConnectionPage(), "1043"), phone);
    });
    clickBar(1213);
    EXPECT_TRUE(m_wizards.empty());
}

// Both answers, the dialog and the prompt, are queued before Configure is pressed, because they
// are needed while that click is being handled.
void Journey::addRelaySite(const QString &name)
{
    onNextWizard([name](KPropWzd *w) {
        nameStep(w, name);
        clickButton(child<QRadioButton>(w->ConnectionPage(), "1016"));
        // Configure asks for the controller's serial number (its site ID, in
        // the serial number dialog), then the code made on it.
        zen::test::boxes().expectDialog([](QDialog &d) {
            auto *controllers = d.findChild<QComboBox *>(QStringLiteral("1058"));
            auto *siteId = d.findChild<QLineEdit *>(QStringLiteral("1340"));
            ASSERT_TRUE(controllers && siteId);
            // Walks through the list until an entry brings up the site ID field. Changing the
            // index from code does not emit activated, so the signal is sent by hand as a user's
            // choice would.
            for (int i = 0; i < controllers->count() && !siteId->isVisibleTo(&d); ++i) {
                controllers->setCurrentIndex(i);
                emit controllers->activated(i);
            }
            ASSERT_TRUE(siteId->isVisibleTo(&d));
            typeInto(siteId, SerialToRelaySiteId(kRelaySerial));
            clickButton(d.findChild<QAbstractButton *>(QStringLiteral("1")));
        });
        zen::test::boxes().expectPrompt(true, QString::fromLatin1(kRelayAuth));
        clickButton(child<QAbstractButton>(w->ConnectionPage(), "1404"));
        EXPECT_EQ(child<QLineEdit>(w->ConnectionPage(), "1369")->text(), SerialToRelaySiteId(kRelaySerial));
    });
    clickBar(1213);
    EXPECT_TRUE(m_wizards.empty());
}

// Searches depth first, a parent before its children, so among nodes of the same name the first in
// that order is returned. Null when there is no match or no open tree.
KSysModel *Journey::node(const QString &name)
{
    std::function<KSysModel *(KSysModel *)> find = [&](KSysModel *n) -> KSysModel * {
        if (n->GetName() == name)
            return n;
        for (const auto &c : n->Children())
            if (KSysModel *f = find(c.get()))
                return f;
        return nullptr;
    };
    return db().GetRootModel() ? find(db().GetRootModel()) : nullptr;
}

// Also null when the name belongs to a node that is not a site, such as a group.
KSysSiteModel *Journey::site(const QString &name)
{
    return dynamic_cast<KSysSiteModel *>(node(name));
}

void Journey::select(KSysModel *n)
{
    ASSERT_TRUE(n);
    QTreeWidget *tree = db().Tree();
    QTreeWidgetItem *item = db().ItemOf(n);
    ASSERT_TRUE(item);
    // An item inside a collapsed branch or outside the view has no usable rectangle to click, so
    // the tree is expanded and scrolled before the position is taken.
    tree->expandAll();
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    ASSERT_EQ(db().SelectedNode(), n);
}

// The condition is tested before any waiting, so one that already holds returns at once, even with
// a time limit of zero. Events run between tests, which lets the awaited work progress.
bool Journey::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        spin(10);
    }
    return true;
}

bool Journey::waitUntilIdle(KSysSiteModel *s, int timeoutMs)
{
    // Lets the work just asked for begin; otherwise the idle state from before the click could be
    // taken for its end.
    spin(50);
    return waitFor(
        [s] {
            // A site without a session counts as idle. True means only that the work has ended,
            // well or badly, so tests check IsDownloadFailed separately.
            KProxy *p = s->GetSession();
            return !s->IsDownloading() && !s->IsAutoDownloadRunning() &&
                   (!p || (p->isIdle() && p->getConnectionState() == KProxy::NotConnected &&
                           p->getAttempt().GetState() == KDownloadAttempt::Idle));
        },
        timeoutMs);
}

bool Journey::downloadFromBar(KSysSiteModel *s, int timeoutMs)
{
    select(s);
    // The button comes on once the site can connect again (a line just let go
    // waits a moment first).
    QToolButton *b = db().Button(1215);
    if (!b || !waitFor(
                  [&] {
                      // The button's state is worked out again at each try, so that it follows the
                      // session as the line becomes free.
                      db().UpdateMenuForSelection();
                      return b->isEnabled();
                  },
                  30000)) {
        ADD_FAILURE() << "Download stayed disabled for " << s->GetName().toStdString();
        return false;
    }
    QTest::mouseClick(b, Qt::LeftButton);
    return waitUntilIdle(s, timeoutMs);
}

namespace {

// Rows of a query, read through the site's own connection to its log
// database (it holds the file exclusively while the program runs).
std::vector<Row> siteRows(KSysSiteModel *s, const QString &sql)
{
    // A closed log database gives the same empty result as a table without rows.
    KLogDBMgr *logs = s->GetLogDBMgr();
    if (!logs || !logs->IsOpen())
        return {};
    return sessiontest::connectionRows(logs->handle(), sql);
}

} // namespace

// The rowid order is the order of storing, which lets tests check that old rows still come first.
// The fault test reads the same columns from disk, so the two lists must stay alike.
std::vector<Row> Journey::events(KSysSiteModel *s)
{
    return siteRows(s,
                    QStringLiteral("SELECT date, hour, minute, second, bits, body1, body2 FROM events ORDER BY rowid"));
}

std::vector<Row> Journey::history(KSysSiteModel *s, const QString &prefix)
{
    std::vector<Row> rows;
    KLogDBMgr *logs = s->GetLogDBMgr();
    if (!logs || !logs->IsOpen())
        return rows;
    // The data tables in number order, as the program names them.
    QStringList tables;
    for (const QString &name : logs->GetTableNames())
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            tables << name;
    // Sorted by the number after the prefix, so xmin2 comes before xmin10, which sorting as text
    // would reverse. A name without a number counts as 0 and goes first.
    std::stable_sort(tables.begin(), tables.end(), [&](const QString &a, const QString &b) {
        return a.mid(prefix.size()).toInt() < b.mid(prefix.size()).toInt();
    });
    for (const QString &table : tables) {
        const auto part = siteRows(s, QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

// All four keys are present even when a table is empty, and checkDownloaded relies on that when it
// looks them up with at.
std::map<QString, std::vector<Row>> Journey::allRows(KSysSiteModel *s)
{
    std::map<QString, std::vector<Row>> rows;
    rows[QStringLiteral("events")] = events(s);
    for (const char *prefix : {"lores", "hires", "xmin"})
        rows[QLatin1String(prefix)] = history(s, QLatin1String(prefix));
    return rows;
}

// Returns positions in the code list, not the codes: codes 0x12, 0xFFFF, 0x30 give channels 0 and
// 2. The list belongs to the session's download agent, so without one the result is empty.
std::vector<int> Journey::downloadedChannels(KSysSiteModel *s) const
{
    std::vector<int> channels;
    const KProxyAgentDL *agent = s->GetSession() ? s->GetSession()->getDownloadAgent() : nullptr;
    if (!agent)
        return channels;
    const auto &codes = agent->GetHistoryCodes();
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] != 0xFFFF)
            channels.push_back(int(i));
    return channels;
}

// Text already written to the file comes first, followed by what the log still holds in memory, so
// a test need not wait for it to be written.
std::string Journey::activityLogText()
{
    QString path;
    KActivityLog::GetFilePath(path);
    QFile file(path);
    const QString written =
        !path.isEmpty() && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    return (written + KActivityLog::PendingTextForTest()).toStdString();
}

// Covers the Downloads rows of type 0, oldest first, so the last entry is the latest attempt.
// Empty when the log database is closed or the query cannot be prepared.
std::vector<sessiontest::DownloadRow> Journey::attemptResults(KSysSiteModel *s)
{
    std::vector<sessiontest::DownloadRow> results;
    KLogDBMgr *logs = s->GetLogDBMgr();
    if (!logs || !logs->IsOpen())
        return results;
    // Starts as null because finalizing a null statement does nothing, so the call at the end also
    // fits a failed prepare.
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(logs->handle(), "SELECT status, str FROM Downloads WHERE type = 0 ORDER BY rowid", -1, &st,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            sessiontest::DownloadRow row;
            row.status = sqlite3_column_int(st, 0);
            row.text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
            results.push_back(row);
        }
    }
    sqlite3_finalize(st);
    return results;
}

// The table must equal the earlier rows followed by the expected new ones: with three before and
// two expected, exactly those five in that order. Call it before the next download or restart of
// the simulator, since the channels and the served record are those of the latest one.
void Journey::checkDownloaded(KSysSiteModel *s, const SimPlace &place,
                              const std::map<QString, std::vector<Row>> &before)
{
    using namespace sessiontest;
    SCOPED_TRACE(s->GetName().toStdString());
    const auto served = readServed(place.served);
    const auto concat = [](std::vector<Row> a, const std::vector<Row> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto after = allRows(s);
    const auto &eventsBefore = before.at(QStringLiteral("events"));
    EXPECT_EQ(after.at(QStringLiteral("events")),
              concat(eventsBefore, expectedEventRows(served, eventsBefore, s->GetSysTypeVer())))
        << "events";
    const std::vector<int> channels = downloadedChannels(s);
    // In history mode 1 the lores and hires tables are compared; in other modes xmin is. The
    // tables of the other mode are not looked at.
    if (place.sim->controller().historyMode() == 1) {
        for (const char *res : {"LO", "HI"}) {
            const QString prefix =
                QLatin1String(res) == QLatin1String("LO") ? QStringLiteral("lores") : QStringLiteral("hires");
            const auto &was = before.at(prefix);
            EXPECT_EQ(after.at(prefix), concat(was, expectedRingRows(served, was, QLatin1String(res), channels)))
                << res;
        }
    } else {
        const auto &was = before.at(QStringLiteral("xmin"));
        EXPECT_EQ(after.at(QStringLiteral("xmin")),
                  concat(was, expectedXminRows(served, was, channels, place.config.controller.xminInterval)))
            << "x-minute";
    }
    EXPECT_TRUE(place.sim->violations().isEmpty()) << place.sim->violations().join(QLatin1Char('\n')).toStdString();
}

// Looked up afresh at each call, so it follows a console that is closed and opened again. Null
// while the monitored site, its session or its window is absent, and the page, grid and tree below
// pass that null on.
KOCFrame *Journey::console()
{
    KSysSiteModel *s = site(m_monitored);
    KProxy *session = s ? s->GetSession() : nullptr;
    return session ? dynamic_cast<KOCFrame *>(m_program->App().FindFrame(session)) : nullptr;
}

KOCPageMenuTree *Journey::consolePage()
{
    return console() ? console()->MenuTreePage() : nullptr;
}

KMTGridView *Journey::grid()
{
    return consolePage() ? consolePage()->GridView() : nullptr;
}

KMTTreeView *Journey::tree()
{
    return consolePage() ? consolePage()->TreeView() : nullptr;
}

QTreeWidgetItem *Journey::menuItem(const QString &label)
{
    return consoletest::menuItem(tree(), label);
}

bool Journey::openMenu(const QString &label)
{
    if (!waitFor([&] { return menuItem(label) != nullptr; }, 30000))
        return false;
    // The item is looked up again for the click and not kept from the wait.
    return consoletest::clickItem(tree(), menuItem(label));
}

int Journey::rowLabelled(const QString &label)
{
    return consoletest::rowLabelled(grid(), label);
}

bool Journey::allValuesIn()
{
    return consoletest::allValuesIn(grid());
}

void Journey::clickRow(int row)
{
    consoletest::clickRow(grid(), row);
}

bool Journey::waitBoxesAnswered()
{
    return waitFor([] { return zen::test::boxes().pendingAnswers() == 0; }, 60000);
}

bool Journey::waitSetsDone()
{
    // A missing site, session or poll agent counts as not done, so a session lost on the way ends
    // in false after the time limit and not in a false success.
    return waitFor(
        [this] {
            KSysSiteModel *s = site(m_monitored);
            KProxy *session = s ? s->GetSession() : nullptr;
            const KProxyAgentPoll *agent = session ? session->getPollAgent() : nullptr;
            return agent && !agent->IsSetPending();
        },
        60000);
}

} // namespace journey
