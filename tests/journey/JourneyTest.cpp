// The program as a technician uses it, from an empty data folder to the
// reopened program: a password-protected site database, a group of sites on
// every kind of link, every site downloaded and checked row by row against
// what its controller served, the status report, the weekly schedule at its
// appointed time, and everything found as left after a restart.

#include "JourneyFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/KStatusReportFrame.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTimeEdit>

using namespace journey;
using zen::test::boxes;

namespace {

const QString kGroup = QStringLiteral("Aquatic Centre");
// One site per link kind: name, simulator key.
const QString kTcp = QStringLiteral("Main Pool");
const QString kDirect = QStringLiteral("Spa");
const QString kModem = QStringLiteral("Cooling Tower");
const QString kRelay = QStringLiteral("Fountain");

// The global settings: the relay service's host and the default download time.
void fillGlobalSettings(QDialog &dlg)
{
    auto *host = dlg.findChild<QLineEdit *>(QStringLiteral("relayHost"));
    ASSERT_TRUE(host);
    Journey::typeInto(host, QStringLiteral("localhost"));
    auto *time = dlg.findChild<QTimeEdit *>(QStringLiteral("1057"));
    ASSERT_TRUE(time);
    time->setTime(QTime(14, 30));
    auto *ok = dlg.findChild<QAbstractButton *>(QStringLiteral("1024"));
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
}

} // namespace

TEST_F(Journey, FromAnEmptyFolderToTheReopenedProgram)
{
    SimPlace &tcp = startSim(kTcp, controllerConfig(QStringLiteral("VXB"), 120, 11, zsim::Medium::Tcp));
    SimPlace &pty = startSim(kDirect, controllerConfig(QStringLiteral("VEXARD"), 160, 12, zsim::Medium::Pty));
    SimPlace &modem = startSim(kModem, controllerConfig(QStringLiteral("NCVXW"), 130, 13, zsim::Medium::Modem));
    SimPlace &relay = startSim(kRelay, controllerConfig(QStringLiteral("NMVEXAR"), 120, 14, zsim::Medium::Relay));
    std::map<QString, SimPlace *> places = {{kTcp, &tcp}, {kDirect, &pty}, {kModem, &modem}, {kRelay, &relay}};

    // An empty folder: the program starts a database of its own and offers a
    // site at once; the technician cancels that.
    ASSERT_TRUE(startProgram());
    EXPECT_TRUE(db().IsDatabaseOpen());
    EXPECT_EQ(m_cancelledWizards, 1);
    EXPECT_TRUE(frame().windowTitle().startsWith(QStringLiteral("Zenthora 3 v")));

    // A database of the plant's own, from the File menu.
    const QString path = m_data + QStringLiteral("/Waterworks.zn");
    m_fileAnswer = [&](int kind) { return kind == int(KSiteDBWnd::FileDialog::NewDatabase) ? path : QString(); };
    menuCommand(KCmd::ID_NEW_DB);
    ASSERT_EQ(db().GetDatabasePath(), path);
    EXPECT_EQ(db().GetRootModel()->GetName(), QStringLiteral("Waterworks"));
    EXPECT_EQ(m_cancelledWizards, 2);

    // Protected by a password.
    boxes().expectPrompt(true, QLatin1String(kPassword));
    boxes().expectPrompt(true, QLatin1String(kPassword));
    boxes().expect(IDOK, QStringLiteral("Password changed successfully"));
    menuCommand(KCmd::ID_DB_PASSWORD);
    EXPECT_TRUE(db().GetRootModel()->HasPassword());

    // Global settings: the relay host and the default auto-download time.
    boxes().expectDialog(fillGlobalSettings);
    menuCommand(KCmd::ID_GLOBAL_SETTINGS);
    EXPECT_EQ(zen::openSettings()->value(QStringLiteral("Relay/Host")).toString(), QStringLiteral("localhost"));
    EXPECT_EQ(db().GetRootModel()->GetDefaultAutoDownloadTime().toDateTime().time(), QTime(14, 30));

    // A group, and in it one site per link.
    select(db().GetRootModel());
    addGroup(kGroup);
    KSysModel *group = node(kGroup);
    ASSERT_TRUE(group);
    select(group);
    addTcpSite(kTcp, tcp.sim->port());
    select(group);
    addDirectSite(kDirect);
    select(group);
    addModemSite(kModem, QStringLiteral("555-0142"));
    select(group);
    addRelaySite(kRelay);
    ASSERT_EQ(group->Children().size(), 4u);
    EXPECT_EQ(site(kTcp)->GetConnectionType(), KSessionSite::TcpIp);
    EXPECT_EQ(site(kDirect)->GetConnectionType(), KSessionSite::Direct);
    EXPECT_EQ(site(kModem)->GetConnectionType(), KSessionSite::Modem);
    EXPECT_EQ(site(kRelay)->GetConnectionType(), KSessionSite::Relay);
    EXPECT_EQ(site(kModem)->GetPhoneNumber(), QStringLiteral("555-0142"));

    // Every site downloaded from the bar: each stored row is what its controller served.
    const std::map<QString, std::vector<Row>> empty = {{QStringLiteral("events"), {}},
                                                       {QStringLiteral("lores"), {}},
                                                       {QStringLiteral("hires"), {}},
                                                       {QStringLiteral("xmin"), {}}};
    for (const QString &name : {kTcp, kDirect, kModem, kRelay}) {
        SCOPED_TRACE(name.toStdString());
        KSysSiteModel *s = site(name);
        ASSERT_TRUE(s);
        ASSERT_TRUE(downloadFromBar(s)) << "the download did not end";
        EXPECT_FALSE(s->IsDownloadFailed()) << s->GetLastFailedText().toStdString();
        EXPECT_EQ(s->GetSysTypeVer().GetSystemType(), places[name]->config.controller.type);
        checkDownloaded(s, *places[name], empty);
        EXPECT_FALSE(events(s).empty());
        const auto attempts = attemptResults(s);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].status, 1) << attempts[0].text.toStdString();
    }
    EXPECT_FALSE(history(site(kTcp), QStringLiteral("hires")).empty());
    EXPECT_FALSE(history(site(kDirect), QStringLiteral("xmin")).empty());

    // The status report of a site, from the bar: the site's latest report,
    // in the program's report window.
    select(site(kTcp));
    db().UpdateMenuForSelection();
    clickBar(1219);
    const void *reportKey = reinterpret_cast<const char *>(static_cast<KSiteNode *>(site(kTcp))) + 1;
    KStatusReportFrame *reportFrame = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (reportFrame = dynamic_cast<KStatusReportFrame *>(m_program->App().FindFrame(reportKey))); },
        5000));
    EXPECT_TRUE(m_desktop.opened.isEmpty());
    QFile report(reportFrame->ReportPath());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << report.fileName().toStdString();
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(report.fileName().contains(QStringLiteral("/StatusReports/")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Site Name:  Main Pool\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Status Report created on:  ")));
    EXPECT_GT(text.count(QStringLiteral("\r\n")), 5) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Lookup error")));
    EXPECT_FALSE(text.contains(QStringLiteral("*********")));

    // The spa downloads by itself every day at the default time. The days are
    // set on the controller's auto-download page of the console; here on the site.
    site(kDirect)->SetWeekdays({1, 1, 1, 1, 1, 1, 1});

    // The site tree bar hidden from the Window menu; the program closed.
    std::map<QString, std::map<QString, std::vector<Row>>> asLeft;
    std::map<QString, size_t> attemptsLeft;
    for (const QString &name : {kTcp, kDirect, kModem, kRelay}) {
        asLeft[name] = allRows(site(name));
        attemptsLeft[name] = attemptResults(site(name)).size();
    }
    closeProgram();

    // The next day the controller has logged more; the program starts a
    // little before the spa's appointment.
    zsim::SimConfig later = pty.config;
    later.controller.minute = quint16(later.controller.minute + 180);
    SimPlace &ptyLater = startSim(kDirect, later);
    const QDateTime start(QDate::currentDate().addDays(1), QTime(14, 29, 57));
    QElapsedTimer elapsed;
    elapsed.start();
    zen::Clock::setSource([start, elapsed] { return start.addMSecs(elapsed.elapsed()); });

    // The same database opens, after its password.
    boxes().expectPrompt(true, QLatin1String(kPassword));
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(db().IsDatabaseOpen());
    EXPECT_EQ(db().GetDatabasePath(), path);
    group = node(kGroup);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->Children().size(), 4u);
    EXPECT_EQ(site(kTcp)->GetTcpPort(), tcp.sim->port());
    EXPECT_EQ(site(kModem)->GetPhoneNumber(), QStringLiteral("555-0142"));
    EXPECT_EQ(site(kRelay)->GetConnectionType(), KSessionSite::Relay);
    EXPECT_EQ(site(kRelay)->GetRelayAuthCode(), QLatin1String(kRelayAuth));
    EXPECT_EQ(db().GetRootModel()->GetDefaultAutoDownloadTime().toDateTime().time(), QTime(14, 30));
    EXPECT_TRUE(site(kDirect)->IsWeekdaySet(start.date().dayOfWeek() % 7));

    // The appointment comes: the spa downloads on its own.
    KSysSiteModel *spa = site(kDirect);
    ASSERT_TRUE(waitFor([spa] { return spa->GetSession() != nullptr; }, 90000))
        << "no scheduled download; next " << spa->GetNextAutoDownloadText().toStdString();
    ASSERT_TRUE(waitUntilIdle(spa));
    EXPECT_FALSE(spa->IsDownloadFailed()) << spa->GetLastFailedText().toStdString();
    checkDownloaded(spa, ptyLater, asLeft[kDirect]);
    const auto spaAttempts = attemptResults(spa);
    ASSERT_EQ(spaAttempts.size(), attemptsLeft[kDirect] + 1);
    EXPECT_EQ(spaAttempts.back().status, 1) << spaAttempts.back().text.toStdString();
    EXPECT_GT(history(spa, QStringLiteral("xmin")).size(), asLeft[kDirect][QStringLiteral("xmin")].size());

    // Every other site's rows as left.
    for (const QString &name : {kTcp, kModem, kRelay}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(allRows(site(name)), asLeft[name]);
        EXPECT_EQ(attemptResults(site(name)).size(), attemptsLeft[name]);
    }
    closeProgram();
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}
