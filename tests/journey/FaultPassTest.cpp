// The same journey when things go wrong: a controller that drops, damages and
// delays replies, a link that closes in the middle of a download, and a site
// settings file and the site database file damaged on disk. Each time the
// technician is told, nothing already stored is lost, and the next attempt
// completes.

#include "JourneyFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "datadict/Kdbmgr.h"
#include "logdb/ImportFixture.h"
#include "platform/Paths.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/KStatusReportFrame.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

using namespace journey;
using zen::test::boxes;

namespace {


QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

bool isPrefix(const std::vector<Row> &head, const std::vector<Row> &all)
{
    return head.size() <= all.size() && std::equal(head.begin(), head.end(), all.begin());
}

class FaultPass : public Journey {
protected:
    void SetUp() override
    {
        Journey::SetUp();
        // The test codes database: one-second time-outs, each second shortened
        // here, so that lost replies are retried quickly. The time a reply
        // takes on a slow network line would lengthen each of them again: the
        // simulator answers at once, and the line's speed is not tested here.
        Kdbmgr::setDatabaseFileForTest(zen::Paths::dataFolder() + QLatin1Char('/') +
                                       QLatin1String(Kdbmgr::kTestCodesDatabaseFile));
        KCommTiming timing = journeyTiming();
        timing.tableSecondMs = kTableSecondMs;
        timing.networkBaud = 1000000;
        KProxy::setTimingForTest(timing);
    }
    static constexpr int kTableSecondMs = 500;
    // The controller restarted with more logged since; it answers on the same port.
    SimPlace &restartLater(int minutes)
    {
        zsim::SimConfig c = m_sims[kNorthPool].config;
        c.port = m_sims[kNorthPool].sim->port();
        c.controller.minute = quint16(c.controller.minute + minutes);
        c.faults.clear();
        return startSim(kNorthPool, c);
    }
    void expectKept(KSysSiteModel *s, const std::map<QString, std::vector<Row>> &had)
    {
        const auto now = allRows(s);
        for (const auto &[table, rows] : had)
            EXPECT_TRUE(isPrefix(rows, now.at(table))) << table.toStdString();
    }
};


TEST_F(FaultPass, TheTechnicianIsToldAndNothingStoredIsLost)
{
    SimPlace &place = startSim(kNorthPool, controllerConfig(QStringLiteral("VEXARD"), 160, 21, zsim::Medium::Tcp));
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(db().IsDatabaseOpen());
    const QString dbPath = db().GetDatabasePath();
    select(db().GetRootModel());
    addTcpSite(kNorthPool, place.sim->port());
    KSysSiteModel *s = site(kNorthPool);
    ASSERT_TRUE(s);
    const QString folder = s->getSiteDirectory();

    // Replies lost, damaged and late are asked for again: the download completes unasked.
    place.sim->addFault(sessiontest::faultRule(zsim::FaultAction::Drop, 'R', 3));
    place.sim->addFault(sessiontest::faultRule(zsim::FaultAction::BadSum, 'R', 5));
    zsim::FaultRule corrupt = sessiontest::faultRule(zsim::FaultAction::Corrupt, 'R', 7);
    corrupt.pos = 8;
    place.sim->addFault(corrupt);
    place.sim->addFault(sessiontest::faultRule(zsim::FaultAction::BadSum, 'H', 2));
    zsim::FaultRule late = sessiontest::faultRule(zsim::FaultAction::Delay, 'R', 9, 3);
    late.ms = kTableSecondMs * 2 / 5; // within the read time-out
    place.sim->addFault(late);
    const std::map<QString, std::vector<Row>> empty = {{QStringLiteral("events"), {}},
                                                       {QStringLiteral("lores"), {}},
                                                       {QStringLiteral("hires"), {}},
                                                       {QStringLiteral("xmin"), {}}};
    ASSERT_TRUE(downloadFromBar(s));
    EXPECT_FALSE(s->IsDownloadFailed());
    checkDownloaded(s, place, empty);
    auto had = allRows(s);
    ASSERT_FALSE(had[QStringLiteral("events")].empty());
    ASSERT_FALSE(had[QStringLiteral("xmin")].empty());

    // The link closes at the first history buffer, later that day: the
    // technician is told, what was stored stays, and the next download completes.
    {
        SimPlace &later = restartLater(120);
        zsim::FaultRule cut = sessiontest::faultRule(zsim::FaultAction::Close, 'H', 2);
        cut.code = *later.sim->controller().resolve(QStringLiteral("PC_HI_RES1"));
        later.sim->addFault(cut);
        boxes().expect(IDOK, QStringLiteral("error: The connection was closed by the remote side."));
        ASSERT_TRUE(downloadFromBar(s));
        EXPECT_TRUE(s->IsDownloadFailed());
        expectKept(s, had);
        const auto attempts = attemptResults(s);
        ASSERT_EQ(attempts.size(), 2u);
        EXPECT_EQ(attempts[1].status, 2) << attempts[1].text.toStdString();

        later.sim->clearFaults();
        const auto before = allRows(s);
        ASSERT_TRUE(downloadFromBar(s));
        EXPECT_FALSE(s->IsDownloadFailed());
        checkDownloaded(s, later, before);
        EXPECT_GT(history(s, QStringLiteral("xmin")).size(), had[QStringLiteral("xmin")].size());
        had = allRows(s);
    }

    // A malformed history file imported into the site: the technician is told,
    // every stored row stays as it was, and the next download (below) completes.
    {
        const QString broken = zen::test::freshFolder(QStringLiteral("history-files")) + QStringLiteral("/broken.dat");
        // The right controller type and version, then a header that stops short.
        writeBytes(broken, QByteArray::fromHex("0500a0000100"));
        const QString lastText = s->GetLastDownloadedText();
        select(s);
        m_fileAnswer = [&](int kind) {
            return kind == int(KSiteDBWnd::FileDialog::ImportHistory) ? broken : QString();
        };
        boxes().expect(IDOK, QStringLiteral("Import data file failed (invalid file format, error #5)."));
        menuCommand(KCmd::ID_IMPORT_HISTORY);
        m_fileAnswer = nullptr;
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        EXPECT_EQ(allRows(s), had);
        EXPECT_EQ(s->GetLastDownloadedText(), lastText);
        EXPECT_FALSE(s->IsDownloadFailed());
    }

    // Every request for the history codes goes unanswered: the technician is
    // asked, goes on, and the download completes.
    {
        SimPlace &later = restartLater(240);
        zsim::FaultRule lost;
        lost.action = zsim::FaultAction::Drop;
        lost.letter = 'R';
        lost.sub = '2';
        lost.times = 12;
        later.sim->addFault(lost);
        boxes().expect(IDYES, QStringLiteral("No response from controller; Continue downloading?"));
        const auto before = allRows(s);
        ASSERT_TRUE(downloadFromBar(s));
        EXPECT_FALSE(s->IsDownloadFailed());
        checkDownloaded(s, later, before);
        had = allRows(s);
    }
    const size_t attemptsHad = attemptResults(s).size();

    // The site database file damaged on disk while the program was closed: the
    // technician is told, the damaged file is left as it is, and the last
    // backup opens with the site and every row it had.
    // (Each opening keeps the file it opened as a backup.)
    closeProgram();
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(site(kNorthPool));
    closeProgram();
    const QByteArray goodDb = fileBytes(dbPath);
    const QByteArray damaged = goodDb.left(goodDb.size() / 2);
    writeBytes(dbPath, damaged);
    boxes().expect(IDOK, QStringLiteral("The file is damaged in"));
    ASSERT_TRUE(startProgram());
    EXPECT_EQ(fileBytes(dbPath), damaged);
    const QString backup = KSiteDatabase::BackupPath(dbPath, 1);
    ASSERT_TRUE(QFileInfo::exists(backup));
    m_fileAnswer = [&](int kind) { return kind == int(KSiteDBWnd::FileDialog::OpenDatabase) ? backup : QString(); };
    menuCommand(KCmd::ID_OPEN_DB);
    ASSERT_TRUE(db().IsDatabaseOpen());
    s = site(kNorthPool);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getSiteDirectory(), folder);
    expectKept(s, had);
    EXPECT_EQ(attemptResults(s).size(), attemptsHad);
    {
        SimPlace &later = restartLater(300);
        const auto before = allRows(s);
        ASSERT_TRUE(downloadFromBar(s));
        EXPECT_FALSE(s->IsDownloadFailed());
        checkDownloaded(s, later, before);
        had = allRows(s);
    }

    // The site's settings file damaged on disk: the site stays in the tree with
    // its folder and rows, its settings read from their previous version, and
    // the technician points it at the controller again in its settings window.
    closeProgram();
    const auto onDisk = [&](const QString &prefix) {
        return prefix == QLatin1String("events")
                   ? sessiontest::queryRows(folder, QStringLiteral("SELECT date, hour, minute, second, bits, body1, "
                                                                   "body2 FROM events ORDER BY rowid"))
                   : sessiontest::dataRows(folder, prefix);
    };
    const QString settingsPath = folder + QStringLiteral("/syscnfg.kss");
    const QByteArray goodSettings = fileBytes(settingsPath);
    ASSERT_FALSE(goodSettings.isEmpty());
    writeBytes(settingsPath, goodSettings.left(goodSettings.size() / 2));
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(db().IsDatabaseOpen());
    s = site(kNorthPool);
    ASSERT_TRUE(s) << "the site left the database";
    EXPECT_EQ(s->getSiteDirectory(), folder);
    for (const auto &[table, rows] : had)
        EXPECT_EQ(onDisk(table), rows) << table.toStdString();
    // The database's error report comes up on opening and says which site
    // lost its settings and what to do.
    {
        KStatusReportFrame *errors = nullptr;
        for (KStatusReportFrame *f : frame().findChildren<KStatusReportFrame *>())
            if (f->windowTitle() == QStringLiteral("Site Database - Error Report"))
                errors = f;
        ASSERT_TRUE(errors) << "no error report shown";
        const QString text = errors->View()->toPlainText();
        EXPECT_TRUE(text.contains(QStringLiteral("Site \"North Pool\": its settings file %1 is damaged; its settings "
                                                 "were read from its previous version %1.old")
                                      .arg(QDir::toNativeSeparators(settingsPath))))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("(North Pool) loaded from its previous settings file")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("The file is damaged"))) << text.toStdString();
    }

    select(s);
    clickBar(1218);
    auto *settings = dynamic_cast<KPropFrame *>(m_program->App().FindFrame(static_cast<KSiteNode *>(s)));
    ASSERT_TRUE(settings);
    settings->SelectPage(323);
    QTest::mouseClick(settings->findChild<QRadioButton *>(QStringLiteral("1015")), Qt::LeftButton);
    typeInto(settings->findChild<QLineEdit *>(QStringLiteral("1349")), QStringLiteral("127.0.0.1"));
    typeInto(settings->findChild<QLineEdit *>(QStringLiteral("1265")), QString::number(m_sims[kNorthPool].sim->port()));
    QTest::mouseClick(settings->findChild<QAbstractButton *>(QStringLiteral("1024")), Qt::LeftButton);
    spin(50);
    EXPECT_EQ(s->GetConnectionType(), KSessionSite::TcpIp);
    // The next download completes and finds the controller's type again.
    ASSERT_TRUE(downloadFromBar(s));
    EXPECT_FALSE(s->IsDownloadFailed()) << s->GetLastFailedText().toStdString();
    EXPECT_EQ(s->GetSysTypeVer().GetSystemType(), QStringLiteral("VEXARD"));
    checkDownloaded(s, m_sims[kNorthPool], had);
    had = allRows(s);

    // The history file sent again, whole this time: taken from the
    // controller over the next two days, it is imported after every row the
    // site already had.
    {
        const std::vector<Row> configs = history(s, QStringLiteral("configuration"));
        const std::vector<Row> &xmin = had[QStringLiteral("xmin")];
        ASSERT_FALSE(configs.empty());
        ASSERT_FALSE(xmin.empty());
        logdbfixture::DatFile file;
        file.type = 5; // VEXARD in the test codes database
        file.version = 160;
        // The controller's own history configuration: interval, then channel codes.
        file.interval = quint16(configs.back()[1]);
        file.traces.clear();
        for (size_t c = 3; c < configs.back().size() && configs.back()[c] != 0; ++c)
            file.traces.push_back(quint16(configs.back()[c]));
        const quint16 lastDay = quint16(xmin.back()[0]);
        file.days = {quint16(lastDay + 1), quint16(lastDay + 2)};
        file.cday = file.days.back();
        file.cminute = 600;
        const QString good = file.write(zen::test::freshFolder(QStringLiteral("history-files-again")));
        ASSERT_FALSE(good.isEmpty());
        select(s);
        m_fileAnswer = [&](int kind) { return kind == int(KSiteDBWnd::FileDialog::ImportHistory) ? good : QString(); };
        menuCommand(KCmd::ID_IMPORT_HISTORY);
        m_fileAnswer = nullptr;
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        expectKept(s, had);
        const size_t perDay = size_t(1440 / file.interval);
        EXPECT_EQ(history(s, QStringLiteral("xmin")).size(), xmin.size() + perDay + 600 / file.interval + 1);
        EXPECT_EQ(allRows(s)[QStringLiteral("events")], had[QStringLiteral("events")]);
        EXPECT_FALSE(s->IsDownloadFailed());
    }

    closeProgram();
}

} // namespace
