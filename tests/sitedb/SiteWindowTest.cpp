// The site database bar, the settings window and the new-node wizard, driven
// as a user works them in the running program: a whole journey against the
// controller simulator, the rules of moving nodes with the mouse, deferred
// deletes and closes, and the validation of the settings pages and wizard.

#include "ReadOnlyFolder.h"
#include "TestEnv.h"
#include "comm/KCommTiming.h"
#include "comm/ports/KPortLists.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "datadict/Kdbmgr.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "graphs/KSiteGraphBridge.h"
#include "logdb/ImportFixture.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/db/Database.h"
#include "platform/serial/ModemList.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/KStatusReportFrame.h"
#include "sim/Simulator.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KPropWzd.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"
#include "sitedb/SiteDbFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QLockFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWizard>
#include <QUrl>
#include <QWindow>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>
#include <utility>

namespace {

using zen::test::boxes;

class Frames : public KChildFrameFactory {
public:
    KWSWorksheet *NewPropertiesFrame(bool) override { return new KPropFrame; }
};

// The names a file dialog's list shows in its current folder.
QStringList listedNames(const QListView *view)
{
    QStringList shown;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        shown << view->model()->index(row, 0, view->rootIndex()).data().toString();
    return shown;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        zen::test::processEventsAwhile(10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

template <class T> T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The mouse as the window system delivers it: to the top-level window, from
// where a mouse grab decides which widget gets it.
void windowMouse(QTest::MouseAction action, QWidget *w, const QPoint &pos)
{
    QWindow *window = w->window()->windowHandle();
    ASSERT_TRUE(window);
    const QPoint at = window->mapFromGlobal(w->mapToGlobal(pos));
    if (action == QTest::MousePress)
        QTest::mousePress(window, Qt::LeftButton, {}, at);
    else if (action == QTest::MouseRelease)
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    else
        QTest::mouseMove(window, at);
    QCoreApplication::processEvents();
}

class SiteWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        KActivityLog::ResetForTest();
        m_data = zen::test::freshFolder(QStringLiteral("sitewnd"));
        m_savedDataDir = qgetenv("ZENTHORA_DATA_DIR");
        qputenv("ZENTHORA_DATA_DIR", m_data.toUtf8());
        zen::openSettings()->clear();
        KRelayCredentials::SetKeyFileForTest(m_data + QStringLiteral("/relay.key"));
        KCommTiming timing;
        timing.disconnectPauseMs = 200;
        timing.shutdownCloseWaitMs = 500;
        timing.connectingCloseWaitMs = 500;
        timing.connectTimeoutMs = 5000;
        KProxy::setTimingForTest(timing);
        // The start-up database begins with the wizard for a site: cancelled.
        KSiteDBWnd::SetWizardHook(
            [this](QWidget *w) { return m_wizard ? m_wizard(static_cast<KPropWzd *>(w)) : false; });
        KSiteDBWnd::SetFileDialogHook(
            [this](KSiteDBWnd::FileDialog kind, const QString &, const QString &, const QString &initial) {
                m_dialogs << int(kind);
                return m_file ? m_file(kind, initial) : QString();
            });
        m_db = std::make_unique<KSiteDBWnd>();
        // As the program: graph windows first, the site's own windows next.
        m_app.SetChildFrameFactory(&m_graphFrames);
        KSiteGraphFactory::install(&m_graphs);
        m_app.SetInstaller([this](CMainFrame &frame) {
            frame.SetSiteDatabaseWindow(m_db.get());
            frame.SetScheduleTicker(m_db.get());
        });
        ASSERT_TRUE(m_app.InitInstance());
        ASSERT_TRUE(m_db->IsDatabaseOpen());
    }
    void TearDown() override
    {
        if (m_sim)
            m_sim->stop();
        m_app.ExitInstance(0);
        m_db.reset();
        KSiteGraphFactory::install(nullptr);
        m_sim.reset();
        KSiteDBWnd::SetWizardHook({});
        KSiteDBWnd::SetFileDialogHook({});
        KProxy::setTimingForTest(KCommTiming{});
        KRelayCredentials::SetKeyFileForTest({});
        KActivityLog::ResetForTest();
        Kdbmgr::setDatabaseFileForTest({});
        qputenv("ZENTHORA_DATA_DIR", m_savedDataDir);
    }

    void click(int button)
    {
        QToolButton *b = m_db->Button(button);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->isEnabled()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    KSysModel *node(const QString &name)
    {
        std::function<KSysModel *(KSysModel *)> find = [&](KSysModel *n) -> KSysModel * {
            if (n->GetName() == name)
                return n;
            for (const auto &c : n->Children())
                if (KSysModel *f = find(c.get()))
                    return f;
            return nullptr;
        };
        return m_db->GetRootModel() ? find(m_db->GetRootModel()) : nullptr;
    }
    QPoint centre(KSysModel *n) { return m_db->Tree()->visualItemRect(m_db->ItemOf(n)).center(); }
    void startSimulator()
    {
        zsim::SimConfig config;
        config.controller.type = QStringLiteral("VEXARD");
        config.controller.version = 160;
        config.controller.seed = 7;
        m_sim = std::make_unique<zsim::Simulator>(config);
        QString error;
        ASSERT_TRUE(m_sim->start(&error)) << error.toStdString();
    }
    KPropFrame *settingsOf(KSysModel *n)
    {
        return dynamic_cast<KPropFrame *>(m_app.FindFrame(static_cast<KSiteNode *>(n)));
    }
    // A new site through the wizard (Finish), named and pointed at a host.
    void addTcpSite(const QString &name, const QString &host, int port)
    {
        m_wizard = [&](KPropWzd *w) {
            w->show();
            typeInto(w->GeneralPage()->Form()->NameEdit(), name);
            w->next();
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 2 of 2"));
            QTest::mouseClick(child<QRadioButton>(w, "1015"), Qt::LeftButton);
            typeInto(child<QLineEdit>(w, "1349"), host);
            typeInto(child<QLineEdit>(w, "1265"), QString::number(port));
            const bool ok = w->validateCurrentPage();
            w->hide();
            return ok;
        };
        click(1213);
        m_wizard = {};
    }

    // The graph windows open in the main window.
    QList<KGraphFrame *> graphFrames() const
    {
        QList<KGraphFrame *> frames;
        if (m_app.MainFrame())
            for (QMdiSubWindow *sub : m_app.MainFrame()->MdiArea()->subWindowList())
                if (auto *g = qobject_cast<KGraphFrame *>(sub->widget()))
                    frames << g;
        return frames;
    }

    CZenthoraApp m_app;
    Frames m_frames;
    KGraphFrameFactory m_graphFrames{&m_frames};
    KSiteGraphs m_graphs;
    std::unique_ptr<KSiteDBWnd> m_db;
    std::unique_ptr<zsim::Simulator> m_sim;
    std::function<bool(KPropWzd *)> m_wizard;
    std::function<QString(KSiteDBWnd::FileDialog, const QString &)> m_file;
    QList<int> m_dialogs;
    QString m_data;
    QByteArray m_savedDataDir;
};

TEST_F(SiteWindow, StartsWithANewDatabaseWhoseCancelledWizardLeavesNoSite)
{
    KSysRootModel *root = m_db->GetRootModel();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->Children().empty());
    const QString base = m_db->Database().GetSiteFolderBase();
    EXPECT_TRUE(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // Download and View Logs need a site; Monitor too.
    EXPECT_FALSE(m_db->Button(1215)->isEnabled());
    EXPECT_FALSE(m_db->Button(1217)->isEnabled());
    EXPECT_TRUE(m_db->Button(1213)->isEnabled());
    EXPECT_EQ(m_db->ToolTipFor(1218), KitHtmlToRichText(QStringLiteral("View this group's settings.")));
}

// A new database is named in the file and its folder by its name: one with
// characters the file cannot hold is refused in the words a rename uses,
// before the open database is closed, and nothing is made.
TEST_F(SiteWindow, ANewDatabaseNamedWithCharactersTheFileCannotHoldIsRefused)
{
    const QString before = m_db->GetDatabasePath();
    const QString path = m_data + QStringLiteral("/Pool \u03A9.zn");
    m_file = [&](KSiteDBWnd::FileDialog kind, const QString &) {
        return kind == KSiteDBWnd::FileDialog::NewDatabase ? path : QString();
    };
    boxes().clear();
    boxes().expect(IDOK, QStringLiteral("The site database cannot store this character: \u03A9\nRemove or replace it "
                                        "and try again."));
    m_db->OnCommand(KCmd::ID_NEW_DB);
    EXPECT_EQ(boxes().boxes().size(), 1);
    EXPECT_EQ(m_db->GetDatabasePath(), before);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(m_data + QStringLiteral("/Pool \u03A9")));
    EXPECT_FALSE(QFileInfo::exists(m_data + QStringLiteral("/Pool ?")));
}

TEST_F(SiteWindow, UserJourney)
{
    // A new database, asked for.
    const QString path = m_data + QStringLiteral("/Plant.zn");
    m_file = [&](KSiteDBWnd::FileDialog kind, const QString &) {
        return kind == KSiteDBWnd::FileDialog::NewDatabase ? path : QString();
    };
    m_db->OnCommand(KCmd::ID_NEW_DB);
    ASSERT_EQ(m_db->GetDatabasePath(), path);
    EXPECT_EQ(m_db->GetRootModel()->GetName(), QStringLiteral("Plant"));

    // A group, through its wizard.
    m_wizard = [](KPropWzd *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Wizard"));
        w->show();
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Group"));
        typeInto(w->GeneralPage()->Form()->NameEdit(), QStringLiteral("Aquatic & Centre"));
        const bool ok = w->validateCurrentPage();
        w->hide();
        return ok;
    };
    click(1214);
    KSysModel *group = node(QStringLiteral("Aquatic & Centre"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetNodeType(), KSysModel::Group);

    // A TCP site below the root pointing at the simulator.
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("North Pool"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("North Pool")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->GetConnectionType(), KSessionSite::TcpIp);
    EXPECT_EQ(site->GetTcpPort(), m_sim->port());
    const QString folder = site->getSiteDirectory();
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // The tool tips name the site, escaped.
    m_db->SelectNode(site);
    const QString tip = m_db->TreeToolTipAt(centre(site));
    EXPECT_TRUE(tip.contains(QStringLiteral("North Pool")));
    EXPECT_TRUE(m_db->ToolTipFor(1215).contains(QStringLiteral("Download logs")));
    // Download from the bar.
    ASSERT_TRUE(m_db->Button(1215)->isEnabled());
    click(1215);
    QElapsedTimer clock;
    clock.start();
    spin(50);
    while (site->GetSession() && !site->GetSession()->isIdle() && clock.elapsed() < 60000)
        spin(20);
    ASSERT_TRUE(!site->GetSession() || site->GetSession()->isIdle());
    EXPECT_EQ(site->GetSysTypeVer().GetSystemType(), QStringLiteral("VEXARD"));
    EXPECT_FALSE(site->IsDownloadFailed());
    m_db->SelectNode(site);
    spin(700);
    EXPECT_TRUE(m_db->Button(1219)->isEnabled());

    // Its status report, in the program's report window.
    click(1219);
    spin(50);
    const void *reportKey = reinterpret_cast<const char *>(static_cast<KSiteNode *>(site)) + 1;
    auto *report = dynamic_cast<KStatusReportFrame *>(m_app.FindFrame(reportKey));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ReportPath().endsWith(site->GetStatusReportName()));
    EXPECT_FALSE(report->View()->toPlainText().isEmpty());

    // Focusing its session: the wait cursor until the event loop runs again.
    ASSERT_TRUE(site->GetSession());
    site->FocusSession();
    ASSERT_TRUE(QApplication::overrideCursor());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    spin(50);
    EXPECT_FALSE(QApplication::overrideCursor());

    // Its logs, from the bar: the graph window of the downloaded history.
    click(1217);
    spin(100);
    ASSERT_EQ(graphFrames().size(), 1);
    EXPECT_TRUE(site->IsGraphShown());
    EXPECT_FALSE(graphFrames().front()->GetGraphManager()->Traces().empty());

    // Its settings: the notes and the address edited and applied.
    click(1218);
    KPropFrame *frame = settingsOf(site);
    ASSERT_TRUE(frame);
    // The system text reads as the status summary's System Info line.
    QString summary;
    site->GetStatusHtml(0, summary);
    const QString system = child<QLineEdit>(frame, "1041")->text();
    EXPECT_TRUE(system.startsWith(QStringLiteral("VEXAR-D Water Chemistry Controller v"))) << system.toStdString();
    EXPECT_TRUE(
        summary.contains(QStringLiteral("<b>System Info:</b> ") + system.toHtmlEscaped() + QStringLiteral("\r\n")));
    typeInto(child<QLineEdit>(frame, "1033"), QStringLiteral("Springfield"));
    EXPECT_TRUE(frame->IsFrameModified());
    frame->Notes()->setPlainText(QStringLiteral("Chlorine feed on the left"));
    QTest::mouseClick(child<QAbstractButton>(frame, "1024"), Qt::LeftButton);
    spin(50);
    EXPECT_FALSE(settingsOf(site));
    EXPECT_EQ(site->m_city, QStringLiteral("Springfield"));

    // Renamed by editing its label.
    ASSERT_TRUE(m_db->OnLabelEdited(m_db->ItemOf(site), QStringLiteral("North Pool 2")));
    EXPECT_EQ(m_db->ItemOf(site)->text(0), QStringLiteral("North Pool 2"));

    // Moved into the group with the mouse.
    m_db->Tree()->expandAll();
    QWidget *vp = m_db->Tree()->viewport();
    const QPoint from = centre(site);
    const QPoint to = centre(group);
    windowMouse(QTest::MousePress, vp, from);
    windowMouse(QTest::MouseMove, vp, from + QPoint(QApplication::startDragDistance() + 2, 0));
    windowMouse(QTest::MouseMove, vp, to);
    ASSERT_TRUE(m_db->Tree()->IsDragging());
    EXPECT_EQ(m_db->Tree()->Placeholder()->parent(), m_db->ItemOf(group));
    windowMouse(QTest::MouseRelease, vp, to);
    ASSERT_FALSE(m_db->Tree()->IsDragging());
    EXPECT_EQ(site->GetParent(), group);
    EXPECT_EQ(m_db->ItemOf(site)->parent(), m_db->ItemOf(group));

    // Closed and opened again: everything as left (the graph window goes with the database).
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    spin(50);
    EXPECT_TRUE(graphFrames().isEmpty());
    EXPECT_FALSE(m_app.FindFrame(reportKey));
    EXPECT_TRUE(m_db->Tree()->IsShowingNoDatabase());
    EXPECT_EQ(m_db->Tree()->topLevelItem(0)->text(0), QStringLiteral("No database is open."));
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return path; };
    m_db->OnCommand(KCmd::ID_OPEN_DB);
    ASSERT_TRUE(m_db->IsDatabaseOpen());
    group = node(QStringLiteral("Aquatic & Centre"));
    site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("North Pool 2")));
    ASSERT_TRUE(group && site);
    EXPECT_EQ(site->GetParent(), group);
    EXPECT_EQ(site->m_city, QStringLiteral("Springfield"));
    EXPECT_EQ(site->m_notes, QStringLiteral("Chlorine feed on the left"));
    EXPECT_EQ(site->GetSysTypeVer().GetSystemType(), QStringLiteral("VEXARD"));
    // Opening the same file again changes nothing.
    boxes().expect(IDOK, QStringLiteral("Database is already open"));
    m_db->OnCommand(KCmd::ID_OPEN_DB);
    EXPECT_EQ(m_db->GetRootModel()->Children().size(), 1u);

    // Deleted: the folder goes, and the saved file no longer lists it.
    m_db->SelectNode(site);
    boxes().expect(IDOK, QStringLiteral("Are you sure you wish to to delete site: North Pool 2?"));
    QTest::keyClick(m_db->Tree(), Qt::Key_Delete);
    EXPECT_FALSE(node(QStringLiteral("North Pool 2")));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Delete saved the file at once.
    EXPECT_FALSE(m_db->GetRootModel()->IsTreeModified());
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

TEST_F(SiteWindow, ViewLogsOpensOneGraphWindowThatGoesWithTheSite)
{
    addTcpSite(QStringLiteral("Spa"), QStringLiteral("127.0.0.1"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Spa")));
    ASSERT_TRUE(site);
    m_db->SelectNode(site);
    EXPECT_FALSE(m_db->Button(1217)->isEnabled()); // nothing downloaded yet
    EXPECT_TRUE(m_db->ToolTipFor(1217).isEmpty());

    // History brought in from a file, as the bar's import does.
    logdbfixture::DatFile file;
    file.type = 5; // VEXARD
    file.version = 160;
    file.traces = {0x2001, 0xFFFF, 0x2003, 0xFFFE};
    const QString hist = file.write(site->getSiteDirectory());
    m_file = [&](KSiteDBWnd::FileDialog kind, const QString &) {
        return kind == KSiteDBWnd::FileDialog::ImportHistory ? hist : QString();
    };
    m_db->OnCommand(KCmd::ID_IMPORT_HISTORY);
    ASSERT_TRUE(site->HasLogData());
    m_db->SelectNode(site);
    ASSERT_TRUE(m_db->Button(1217)->isEnabled());
    EXPECT_FALSE(m_db->ToolTipFor(1217).isEmpty());

    click(1217);
    spin(100);
    ASSERT_EQ(graphFrames().size(), 1);
    KGraphManager *manager = graphFrames().front()->GetGraphManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->GetSiteName(), QStringLiteral("Spa"));
    EXPECT_EQ(manager->GetHistType(), 5);
    EXPECT_FALSE(manager->Segments().empty());
    EXPECT_TRUE(site->IsGraphShown());
    // Asked again, the same window comes forward.
    click(1217);
    spin(50);
    EXPECT_EQ(graphFrames().size(), 1);
    // The site is not idle while its graph manager lives.
    EXPECT_FALSE(site->IsIdle());

    // Deleting the site closes its graph window first.
    m_db->SelectNode(site);
    boxes().expect(IDOK, QStringLiteral("Are you sure you wish to to delete site: Spa?"));
    m_db->DeleteSelected();
    spin(100);
    EXPECT_FALSE(node(QStringLiteral("Spa")));
    EXPECT_TRUE(graphFrames().isEmpty());
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

TEST_F(SiteWindow, NewDatabaseIsNamedInTheSaveDialog)
{
    // The start-up database took the first name; the next proposal counts on.
    const QString first = m_db->GetDatabasePath();
    ASSERT_EQ(QFileInfo(first).fileName(), QStringLiteral("Site Database.zn"));
    KSiteDBWnd::SetFileDialogHook({});

    boxes().expectDialog([](QDialog &d) {
        auto *dialog = qobject_cast<QFileDialog *>(&d);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create New Site Database"));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    m_db->OnCommand(KCmd::ID_NEW_DB);
    EXPECT_EQ(m_db->GetDatabasePath(), first); // cancelled: nothing changed

    boxes().expectDialog([](QDialog &d) {
        auto *name = d.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), QStringLiteral("Site Database_01.zn"));
        typeInto(name, QStringLiteral("Pools.db"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    m_db->OnCommand(KCmd::ID_NEW_DB);
    const QString folder = QFileInfo(first).absolutePath();
    EXPECT_EQ(m_db->GetDatabasePath(), folder + QStringLiteral("/Pools.zn"));
    EXPECT_EQ(m_db->GetRootModel()->GetName(), QStringLiteral("Pools"));
    EXPECT_EQ(m_db->GetRootModel()->GetDatabaseFolderName(), QStringLiteral("Pools"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Pools")).isDir());
    EXPECT_TRUE(QFileInfo::exists(first)); // the other database is left as it was
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// The open dialog lists the databases, not their backups; a backup opened by
// typing its name is saved in place, with no backups of its own.
TEST_F(SiteWindow, TheOpenDialogListsDatabasesAndABackupOpensWithoutBackupsOfItsOwn)
{
    addTcpSite(QStringLiteral("Kept"), QStringLiteral("10.0.0.7"), 1070);
    const QString path = m_db->GetDatabasePath();
    const QString folder = QFileInfo(path).absolutePath();
    for (const QString &name : {QStringLiteral("Site Database_backup1.zn"), QStringLiteral("Site Database_backup2.zn"),
                                QStringLiteral("Pools.zn")})
        ASSERT_TRUE(QFile::copy(path, folder + QLatin1Char('/') + name));
    KSiteDBWnd::SetFileDialogHook({});

    QStringList listed;
    boxes().expectDialog([&](QDialog &d) {
        auto *view = d.findChild<QListView *>(QStringLiteral("listView"));
        ASSERT_TRUE(view);
        QTRY_VERIFY(listedNames(view).contains(QStringLiteral("Pools.zn")));
        listed = listedNames(view);
        auto *name = d.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        typeInto(name, QStringLiteral("Site Database_backup1.zn"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    m_db->OnCommand(KCmd::ID_OPEN_DB);
    EXPECT_TRUE(listed.contains(QStringLiteral("Site Database.zn"))) << listed.join(u',').toStdString();
    EXPECT_TRUE(listed.filter(QStringLiteral("_backup")).isEmpty()) << listed.join(u',').toStdString();
    ASSERT_EQ(m_db->GetDatabasePath(), folder + QStringLiteral("/Site Database_backup1.zn"));
    ASSERT_TRUE(node(QStringLiteral("Kept")));

    // A change saved to the backup, then the backup opened once more: no names pile up.
    m_db->GetRootModel()->SetModifiedFlag(true);
    m_db->SaveSiteDatabase();
    m_db->OnCommand(KCmd::ID_CLOSE_DB);
    ASSERT_TRUE(m_db->OpenSiteDatabase(folder + QStringLiteral("/Site Database_backup1.zn")));
    QStringList files = QDir(folder).entryList({QStringLiteral("*.zn")}, QDir::Files);
    files.sort();
    EXPECT_EQ(files.join(u'|').toStdString(),
              "Pools.zn|Site Database.zn|Site Database_backup1.zn|Site Database_backup2.zn");
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// Open Site Database tries the chosen file before it closes anything: a file
// that is not a site database, one another program holds, or one that cannot
// be read is refused with its box, and the database that was open stays open
// with its tree.
TEST_F(SiteWindow, AFileThatCannotBeOpenedLeavesTheOpenDatabaseOpen)
{
    addTcpSite(QStringLiteral("Kept"), QStringLiteral("10.0.0.7"), 1070);
    const QString path = m_db->GetDatabasePath();
    const QString folder = QFileInfo(path).absolutePath();
    const QString text = folder + QStringLiteral("/Notes.zn");
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("these are the notes of a technician, not a site database\n");
    notes.close();
    const QString held = folder + QStringLiteral("/Held.zn");
    ASSERT_TRUE(QFile::copy(path, held));
    QLockFile lock(held + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.tryLock(0));
    const QString unreadable = folder + QStringLiteral("/Unreadable.zn");
    ASSERT_TRUE(QDir().mkpath(unreadable));

    struct Case {
        const char *what;
        QString file;
        QString box;
    };
    const Case cases[] = {
        {"not a site database", text, QStringLiteral("KSiteDBWnd archiving - version")},
        {"held by another program", held, QStringLiteral("is open in another program")},
        {"unreadable", unreadable, QStringLiteral("Unreadable.zn")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return c.file; };
        boxes().expect(IDOK, c.box);
        m_db->OnCommand(KCmd::ID_OPEN_DB);
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        ASSERT_TRUE(m_db->IsDatabaseOpen());
        EXPECT_EQ(m_db->GetDatabasePath(), path);
        EXPECT_FALSE(m_db->Tree()->IsShowingNoDatabase());
        EXPECT_TRUE(m_db->ItemOf(node(QStringLiteral("Kept"))));
    }

    // Once nothing holds it, the file opens in place of the open database.
    lock.unlock();
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return held; };
    m_db->OnCommand(KCmd::ID_OPEN_DB);
    EXPECT_EQ(m_db->GetDatabasePath(), held);
    EXPECT_TRUE(node(QStringLiteral("Kept")));
}

// Neither database dialog lists the backups beside the databases.
TEST_F(SiteWindow, TheNewAndOpenDialogsListNoBackups)
{
    const QString path = m_db->GetDatabasePath();
    const QString folder = QFileInfo(path).absolutePath();
    for (const QString &name : {QStringLiteral("Site Database_backup1.zn"), QStringLiteral("Pools.zn")})
        ASSERT_TRUE(QFile::copy(path, folder + QLatin1Char('/') + name));
    KSiteDBWnd::SetFileDialogHook({});
    for (const int command : {KCmd::ID_NEW_DB, KCmd::ID_OPEN_DB}) {
        SCOPED_TRACE(command);
        QStringList listed;
        boxes().expectDialog([&](QDialog &d) {
            auto *view = d.findChild<QListView *>(QStringLiteral("listView"));
            ASSERT_TRUE(view);
            QTRY_VERIFY(listedNames(view).contains(QStringLiteral("Pools.zn")));
            listed = listedNames(view);
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        m_db->OnCommand(command);
        EXPECT_TRUE(listed.contains(QStringLiteral("Site Database.zn"))) << listed.join(u',').toStdString();
        EXPECT_TRUE(listed.filter(QStringLiteral("_backup")).isEmpty()) << listed.join(u',').toStdString();
        EXPECT_EQ(m_db->GetDatabasePath(), path);
    }
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// A site deleted while its database cannot be saved stays whole: after
// "close without saving" it opens again as it was, with its folder and
// settings, never as a blank site. Deleted by a save that goes through, its
// folder goes with it.
TEST_F(SiteWindow, ADeletedSiteStaysWholeUntilTheDatabaseNoLongerListsIt)
{
    boxes().setFailureHandler([](const QString &what) { ADD_FAILURE() << what.toStdString(); });
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Kept"), QStringLiteral("10.0.0.7"), 1071);
    m_wizard = {};
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
    ASSERT_TRUE(site);
    const QString path = m_db->GetDatabasePath();
    const QString folder = site->getSiteDirectory();
    ASSERT_TRUE(m_db->SaveSiteDatabase());

    const auto renameAgain = qScopeGuard([] { KSiteDatabase::SetRenameForTest({}); });
    KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
    m_db->SelectNode(site);
    boxes().expect(IDOK, QStringLiteral("could not be saved"));
    m_db->DeleteSelected();
    spin(50);
    EXPECT_FALSE(node(QStringLiteral("Kept")));
    boxes().expect(IDYES, QStringLiteral("Close the site database without saving these changes?"));
    m_db->OnCommand(KCmd::ID_CLOSE_DB);
    ASSERT_FALSE(m_db->IsDatabaseOpen());
    KSiteDatabase::SetRenameForTest({});
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/syscnfg.kss")));

    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->getSiteDirectory(), folder);
    EXPECT_EQ(site->GetIPAddress(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(site->GetTcpPort(), 1071);

    m_db->SelectNode(site);
    m_db->DeleteSelected();
    spin(50);
    EXPECT_FALSE(node(QStringLiteral("Kept")));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    boxes().setFailureHandler({});
}

TEST_F(SiteWindow, DeleteRefusesTheRootAndNonEmptyGroups)
{
    m_db->SelectNode(m_db->GetRootModel());
    boxes().expect(IDOK, QStringLiteral("Cannot delete root!"));
    m_db->DeleteSelected();
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    click(1214);
    KSysModel *group = node(QStringLiteral("New Group"));
    ASSERT_TRUE(group);
    m_db->SelectNode(group);
    addTcpSite(QStringLiteral("Inner"), QStringLiteral("10.0.0.1"), 1070);
    m_db->SelectNode(group);
    boxes().expect(IDOK, QStringLiteral("You must first delete all sites within this group!"));
    m_db->DeleteSelected();
    EXPECT_TRUE(node(QStringLiteral("Inner")));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

TEST_F(SiteWindow, LabelEditsRefuseBlankAndForbiddenNames)
{
    KSysRootModel *root = m_db->GetRootModel();
    const QString before = root->GetName();
    boxes().expect(IDOK, QStringLiteral("Label cannot be left blank"));
    EXPECT_FALSE(m_db->OnLabelEdited(m_db->ItemOf(root), QString()));
    boxes().expect(IDOK, QStringLiteral("Remove or replace the \"*\" and try again."));
    EXPECT_FALSE(m_db->OnLabelEdited(m_db->ItemOf(root), QStringLiteral("a*b")));
    EXPECT_EQ(root->GetName(), before);
}

// Where the placeholder goes for the item under the mouse.
TEST_F(SiteWindow, DragPlacementRules)
{
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    KSysRootModel *root = m_db->GetRootModel();
    m_db->SelectNode(root);
    click(1214); // New Group
    KSysModel *groupA = root->Children().back().get();
    m_db->SelectNode(groupA);
    addTcpSite(QStringLiteral("A1"), QStringLiteral("10.0.0.1"), 1070);
    m_db->SelectNode(root);
    addTcpSite(QStringLiteral("S"), QStringLiteral("10.0.0.2"), 1070);
    KSysModel *s = node(QStringLiteral("S"));
    KSysModel *a1 = node(QStringLiteral("A1"));
    ASSERT_TRUE(s && a1);
    KSiteDBTreeCtrl *tree = m_db->Tree();
    QTreeWidgetItem *parent = nullptr;
    int index = -1;
    // Over a site: right after it.
    KSiteDBTreeCtrl::DropTarget(m_db->ItemOf(a1), parent, index);
    EXPECT_EQ(parent, m_db->ItemOf(groupA));
    EXPECT_EQ(index, 1);
    // Over a collapsed group with children: after the group.
    m_db->ItemOf(groupA)->setExpanded(false);
    KSiteDBTreeCtrl::DropTarget(m_db->ItemOf(groupA), parent, index);
    EXPECT_EQ(parent, m_db->ItemOf(root));
    EXPECT_EQ(index, m_db->ItemOf(root)->indexOfChild(m_db->ItemOf(groupA)) + 1);
    // Over an expanded group: its first child.
    m_db->ItemOf(groupA)->setExpanded(true);
    KSiteDBTreeCtrl::DropTarget(m_db->ItemOf(groupA), parent, index);
    EXPECT_EQ(parent, m_db->ItemOf(groupA));
    EXPECT_EQ(index, 0);

    // The root cannot be dragged; a group never goes into itself.
    EXPECT_FALSE(tree->BeginDrag(m_db->ItemOf(root)));
    m_db->SelectNode(root);
    click(1214);
    KSysModel *empty = root->Children().back().get();
    ASSERT_TRUE(tree->BeginDrag(m_db->ItemOf(empty)));
    tree->DragOver(m_db->ItemOf(empty));
    EXPECT_NE(tree->Placeholder()->parent(), m_db->ItemOf(empty));
    tree->Drop();
    EXPECT_EQ(empty->GetParent(), root);

    // A cancelled drag changes nothing and leaves no placeholder.
    ASSERT_TRUE(tree->BeginDrag(m_db->ItemOf(s)));
    tree->DragOver(m_db->ItemOf(groupA));
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_FALSE(tree->IsDragging());
    EXPECT_EQ(s->GetParent(), root);
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        EXPECT_TRUE(KSiteDBTreeCtrl::NodeOf(*it));

    // Dropped on an expanded group: its first child, in the model too.
    ASSERT_TRUE(tree->BeginDrag(m_db->ItemOf(s)));
    tree->DragOver(m_db->ItemOf(groupA));
    tree->Drop();
    EXPECT_EQ(s->GetParent(), groupA);
    EXPECT_EQ(groupA->Children().front().get(), s);
}

TEST_F(SiteWindow, WizardPaths)
{
    // Cancel on step 2 removes the site and its folder although step 1 stored its name.
    QString folder;
    m_wizard = [&](KPropWzd *w) {
        w->show();
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 1 of 2"));
        typeInto(w->GeneralPage()->Form()->NameEdit(), QStringLiteral("Gone"));
        w->next();
        folder = static_cast<KSysSiteModel *>(m_db->SelectedNode())->getSiteDirectory();
        EXPECT_EQ(m_db->SelectedNode()->GetName(), QStringLiteral("Gone"));
        w->hide();
        return false;
    };
    click(1213);
    EXPECT_FALSE(node(QStringLiteral("Gone")));
    EXPECT_FALSE(folder.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));

    // Cancel over a page that would not pass (a blank port) checks nothing.
    m_wizard = [&](KPropWzd *w) {
        w->show();
        typeInto(w->GeneralPage()->Form()->NameEdit(), QStringLiteral("Blank"));
        w->next();
        QTest::mouseClick(child<QRadioButton>(w, "1015"), Qt::LeftButton);
        typeInto(child<QLineEdit>(w, "1265"), QString());
        QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
        return w->result() == QDialog::Accepted;
    };
    click(1213);
    EXPECT_FALSE(node(QStringLiteral("Blank")));

    // A forbidden character typed into the name restores the name shown before.
    m_wizard = [&](KPropWzd *w) {
        w->show();
        QLineEdit *name = w->GeneralPage()->Form()->NameEdit();
        name->setFocus();
        name->end(false);
        boxes().expect(IDOK, QStringLiteral("cannot be used in the name"));
        QTest::keyClick(name, Qt::Key_Asterisk);
        EXPECT_EQ(name->text(), QStringLiteral("New Site"));
        w->next();
        // No modems on this computer: only "None", and the step counts as changed.
        auto *modem = child<QComboBox>(w, "1030");
        EXPECT_EQ(modem->count(), 1);
        EXPECT_EQ(modem->itemText(0), QStringLiteral("None"));
        EXPECT_TRUE(w->ConnectionPage()->IsChanged());
        // A TCP port that is not a number is refused.
        QTest::mouseClick(child<QRadioButton>(w, "1015"), Qt::LeftButton);
        typeInto(child<QLineEdit>(w, "1265"), QStringLiteral("12x"));
        boxes().expect(IDOK, QStringLiteral("Please enter an integer"));
        EXPECT_FALSE(w->validateCurrentPage());
        QTest::mouseClick(child<QRadioButton>(w, "1014"), Qt::LeftButton);
        const bool ok = w->validateCurrentPage();
        w->hide();
        return ok;
    };
    click(1213);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("New Site")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->GetConnectionType(), KSessionSite::Modem);
    EXPECT_EQ(site->GetModemChannel(), -1);
    EXPECT_TRUE(site->GetModemName().isEmpty()); // never "None"
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// A settings window opens wholly inside the main window's window area, also
// when the area places it beside one already open.
TEST_F(SiteWindow, SettingsWindowsOpenInsideTheWindowArea)
{
    CMainFrame *main = m_app.MainFrame();
    main->resize(1000, 700);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    KSysRootModel *root = m_db->GetRootModel();
    m_db->SelectNode(root);
    click(1214);
    KSysModel *group = root->Children().back().get();
    addTcpSite(QStringLiteral("Spa"), QStringLiteral("10.0.0.9"), 1070);
    KSysModel *site = node(QStringLiteral("Spa"));
    ASSERT_TRUE(site);
    const QRect room = main->MdiArea()->viewport()->rect();
    for (KSysModel *n : {group, site}) {
        SCOPED_TRACE(n->GetName().toStdString());
        m_db->SelectNode(n);
        click(1218);
        KPropFrame *frame = settingsOf(n);
        ASSERT_TRUE(frame);
        QMdiSubWindow *sub = frame->SubWindow();
        ASSERT_TRUE(sub);
        spin(50);
        EXPECT_TRUE(room.contains(sub->geometry()))
            << sub->geometry().x() << "," << sub->geometry().y() << " " << sub->width() << "x" << sub->height()
            << " in " << room.width() << "x" << room.height();
    }
}

// A settings window opens at 475 x 425, larger only where its pages need
// more, wholly inside the part of the window area the work area shows; the
// main window keeps the size the user gave it. A window that fits shows OK,
// Cancel and Apply on every page.
TEST_F(SiteWindow, SettingsWindowsOpenAt475By425InsideTheWorkAreaAndLeaveTheMainWindowAlone)
{
    CMainFrame *main = m_app.MainFrame();
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    KSysRootModel *root = m_db->GetRootModel();
    m_db->SelectNode(root);
    click(1214);
    KSysModel *group = root->Children().back().get();
    addTcpSite(QStringLiteral("Spa"), QStringLiteral("10.0.0.9"), 1070);
    KSysModel *site = node(QStringLiteral("Spa"));
    ASSERT_TRUE(site);
    const QRect work = main->screen()->availableGeometry();
    QWidget *area = main->MdiArea()->viewport();
    const QSize opening(475, 425);
    const struct {
        const char *what;
        QSize mainSize;
    } sizes[] = {{"a main window with room", work.size()}, {"a small main window", QSize(480, 340)}};
    int roomy = 0;
    for (const auto &size : sizes) {
        for (KSysModel *n : {group, site}) {
            SCOPED_TRACE(std::string(size.what) + ", " + n->GetName().toStdString());
            main->resize(size.mainSize);
            main->move(work.topLeft());
            spin(20);
            const QSize given = main->size();
            m_db->SelectNode(n);
            click(1218);
            KPropFrame *frame = settingsOf(n);
            ASSERT_TRUE(frame);
            QMdiSubWindow *sub = frame->SubWindow();
            ASSERT_TRUE(sub);
            spin(50);
            EXPECT_EQ(main->size(), given) << "the main window keeps its size";
            const QRect onScreen(area->mapToGlobal(sub->pos()), sub->size());
            EXPECT_TRUE(work.contains(onScreen)) << onScreen.x() << "," << onScreen.y() << " " << onScreen.width()
                                                 << "x" << onScreen.height();
            EXPECT_TRUE(area->rect().contains(sub->geometry()));
            const QRect room = area->rect() & QRect(area->mapFromGlobal(work.topLeft()), work.size());
            const QSize want = sub->sizeHint().expandedTo(opening);
            EXPECT_EQ(sub->size(), want.boundedTo(room.size()));
            if (n == group && room.width() >= opening.width() && room.height() >= opening.height()) {
                ++roomy;
                EXPECT_EQ(sub->size(), opening) << "a group's pages need no more";
            }
            if (want.width() <= room.width() && want.height() <= room.height()) {
                KTabView *tabs = frame->GetTabView();
                for (int p = 0; p < tabs->PageCount(); ++p) {
                    KTabPage *page = tabs->GetPage(p);
                    QTest::mouseClick(tabs->TabCtrl(), Qt::LeftButton, {}, tabs->TabCtrl()->tabRect(p).center());
                    ASSERT_EQ(tabs->CurrentPage(), page);
                    spin(20);
                    for (const char *button : {"1024", "1012", "1003"}) {
                        auto *b = child<QPushButton>(page, button);
                        ASSERT_TRUE(b);
                        const QRect shown(b->mapTo(sub, QPoint(0, 0)), b->size());
                        EXPECT_TRUE(sub->contentsRect().contains(shown)) << button << " on page " << p;
                    }
                }
            }
            frame->OnCancel();
            spin(20);
        }
    }
    EXPECT_EQ(roomy, 1) << "the group's window has room in the larger main window only";
}

// "< Back" shows the first page with its own title, at its own size.
TEST_F(SiteWindow, TheWizardsTitleAndSizeFollowThePageShown)
{
    QSize first, second;
    m_wizard = [&](KPropWzd *w) {
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        const QSize work = w->screen()->availableGeometry().size();
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 1 of 2"));
        first = w->size();
        EXPECT_EQ(first, w->sizeHint().boundedTo(work));
        QTest::mouseClick(w->button(QWizard::NextButton), Qt::LeftButton);
        EXPECT_EQ(w->currentPage(), w->ConnectionPage());
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 2 of 2"));
        second = w->size();
        EXPECT_EQ(second, w->sizeHint().boundedTo(work));
        QTest::mouseClick(w->button(QWizard::BackButton), Qt::LeftButton);
        EXPECT_EQ(w->currentPage(), w->GeneralPage());
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 1 of 2"));
        EXPECT_EQ(w->size(), first);
        QTest::mouseClick(w->button(QWizard::NextButton), Qt::LeftButton);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Add New Site - step 2 of 2"));
        EXPECT_EQ(w->size(), second);
        w->hide();
        return false;
    };
    click(1213);
    EXPECT_NE(first, second) << "the connection step needs another size";
}

TEST_F(SiteWindow, SettingsPagesValidateAndAskBeforeClosing)
{
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    KSysRootModel *root = m_db->GetRootModel();
    m_db->SelectNode(root);
    click(1214);
    KSysModel *group = root->Children().back().get();
    // A group has General and Notes only.
    m_db->SelectNode(group);
    click(1218);
    KPropFrame *frame = settingsOf(group);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetTabView()->PageCount(), 2);
    EXPECT_FALSE(child<QAbstractButton>(frame, "1154")->isEnabled());
    // A question mark typed into the name is refused.
    QLineEdit *name = child<QLineEdit>(frame, "1039");
    name->setFocus();
    name->end(false);
    boxes().expect(IDOK, QStringLiteral("\"?\" cannot be used in the name."));
    QTest::keyClick(name, Qt::Key_Question);
    EXPECT_EQ(name->text(), QStringLiteral("New Group"));
    // A change, then closing: Cancel keeps it, No drops it.
    typeInto(child<QLineEdit>(frame, "1034"), QStringLiteral("Pat"));
    EXPECT_TRUE(child<QAbstractButton>(frame, "1003")->isEnabled());
    boxes().expect(IDCANCEL, QStringLiteral("Settings have changed. Save changes?"));
    frame->SubWindow()->close();
    ASSERT_TRUE(settingsOf(group));
    boxes().expect(IDNO, QStringLiteral("Settings have changed. Save changes?"));
    frame->SubWindow()->close();
    spin(20);
    EXPECT_FALSE(settingsOf(group));
    EXPECT_NE(group->m_contact, QStringLiteral("Pat"));

    // A site's connection page: TCP port validation, and Modem leaves host and port.
    m_db->SelectNode(root);
    addTcpSite(QStringLiteral("Pump"), QStringLiteral("10.1.1.1"), 2000);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Pump")));
    ASSERT_TRUE(site);
    m_db->SelectNode(site);
    click(1218);
    frame = settingsOf(site);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetTabView()->PageCount(), 3);
    frame->SelectPage(323);
    typeInto(child<QLineEdit>(frame, "1265"), QStringLiteral("0"));
    boxes().expect(IDOK, QStringLiteral("Please enter an integer"));
    QTest::mouseClick(child<QAbstractButton>(frame, "1003"), Qt::LeftButton);
    EXPECT_EQ(site->GetTcpPort(), 2000);
    QTest::mouseClick(child<QRadioButton>(frame, "1014"), Qt::LeftButton);
    EXPECT_FALSE(child<QLineEdit>(frame, "1349")->isEnabled());
    QTest::mouseClick(child<QAbstractButton>(frame, "1003"), Qt::LeftButton);
    EXPECT_EQ(site->GetConnectionType(), KSessionSite::Modem);
    EXPECT_EQ(site->GetIPAddress(), QStringLiteral("10.1.1.1"));
    EXPECT_EQ(site->GetTcpPort(), 2000);
    EXPECT_FALSE(frame->IsFrameModified());
    QTest::mouseClick(child<QAbstractButton>(frame, "1012"), Qt::LeftButton);
    spin(20);
    EXPECT_FALSE(settingsOf(site));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

TEST_F(SiteWindow, TheSiteFolderButtonSaysSoWhenNothingCanShowTheFolder)
{
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Pump"), QStringLiteral("10.1.1.1"), 2000);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Pump")));
    ASSERT_TRUE(site);
    m_db->SelectNode(site);
    click(1218);
    KPropFrame *frame = settingsOf(site);
    ASSERT_TRUE(frame);
    QList<QUrl> opened;
    bool opens = true;
    CMainFrame::SetUrlOpenerForTest([&](const QUrl &url) {
        opened.append(url);
        return opens;
    });
    const std::shared_ptr<void> restore(nullptr, [](void *) { CMainFrame::SetUrlOpenerForTest({}); });
    auto *button = child<QAbstractButton>(frame, "1154");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    const QFileInfo folder(opened.front().toLocalFile());
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(boxes().boxes().size(), 0);
    // A desktop with nothing to show a folder: the click says so.
    opens = false;
    boxes().expect(
        IDOK,
        QStringLiteral("No program to show the folder\n%1\n").arg(QDir::toNativeSeparators(folder.absoluteFilePath())));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    QTest::mouseClick(child<QAbstractButton>(frame, "1012"), Qt::LeftButton);
    spin(20);
}

TEST_F(SiteWindow, ImportCancelledAtTheDialogLeavesNoFolder)
{
    const QString base = m_db->Database().GetSiteFolderBase();
    const QStringList before = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    m_db->OnCommand(KCmd::ID_IMPORT_SITE);
    EXPECT_EQ(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(m_dialogs.contains(int(KSiteDBWnd::FileDialog::ImportSite)));
}

TEST_F(SiteWindow, ExportPreferencesTakeATab)
{
    boxes().expectPrompt(true, QStringLiteral(","));
    boxes().expectPrompt(true, QStringLiteral("\\t"));
    m_db->EditExportPreferences();
    EXPECT_EQ(m_db->GetRootModel()->GetExportRadix(), ',');
    EXPECT_EQ(m_db->GetRootModel()->GetExportDelimiter(), '\t');

    // A character the root cannot store is refused with a box, not dropped silently.
    boxes().expectPrompt(true, QStringLiteral("\u066B"));
    boxes().expect(IDOK, QStringLiteral("cannot be used as the radix point character"));
    boxes().expectPrompt(true, QStringLiteral(";"));
    m_db->EditExportPreferences();
    EXPECT_EQ(m_db->GetRootModel()->GetExportRadix(), ',');
    EXPECT_EQ(m_db->GetRootModel()->GetExportDelimiter(), ';');

    // One character for both is refused and both stay; swapping them is taken.
    boxes().expectPrompt(true, QStringLiteral(";"));
    boxes().expectPrompt(true, QStringLiteral(";"));
    boxes().expect(IDOK, QStringLiteral("\";\" cannot be both the radix point character and the field delimiter"));
    m_db->EditExportPreferences();
    EXPECT_EQ(m_db->GetRootModel()->GetExportRadix(), ',');
    EXPECT_EQ(m_db->GetRootModel()->GetExportDelimiter(), ';');
    boxes().expectPrompt(true, QStringLiteral(";"));
    boxes().expectPrompt(true, QStringLiteral(","));
    m_db->EditExportPreferences();
    EXPECT_EQ(m_db->GetRootModel()->GetExportRadix(), ';');
    EXPECT_EQ(m_db->GetRootModel()->GetExportDelimiter(), ',');
}

// A site whose session is busy: the delete waits with the box, ticks on, and
// after the last tick the site is aborted and removed.
TEST_F(SiteWindow, DeferredDeleteOfABusySite)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(site);
    const QString folder = site->getSiteDirectory();
    m_db->SelectNode(site);
    site->Download();
    ASSERT_TRUE(site->GetSession());
    boxes().setFailureHandler({});
    // The site is not idle: Delete leaves it listed and waits.
    m_db->OnCommand(KCmd::ID_DELETE);
    ASSERT_TRUE(node(QStringLiteral("Busy")));
    EXPECT_TRUE(m_db->IsDeferredActionRunning());
    EXPECT_TRUE(m_db->IsWaitBoxShown());
    EXPECT_TRUE(QFileInfo::exists(folder));
    // The ticks run out; then it goes whatever its state.
    for (int i = 0; i <= KSiteDBWnd::kWaitTicks && m_db->IsDeferredActionRunning(); ++i)
        m_db->OnDeferredTick();
    EXPECT_FALSE(node(QStringLiteral("Busy")));
    EXPECT_FALSE(m_db->IsDeferredActionRunning());
    EXPECT_FALSE(m_db->IsWaitBoxShown());
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Closing now has nothing to wait for.
    EXPECT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    QElapsedTimer clock;
    clock.start();
    while (KSysSiteModel::PendingDisposals() > 0 && clock.elapsed() < 20000)
        spin(20);
    EXPECT_EQ(KSysSiteModel::PendingDisposals(), 0);
}

} // namespace

namespace {

// Closing the database while a site's session is still ending: the close
// waits with the box and finishes on a later tick.
TEST_F(SiteWindow, DeferredCloseWhileASiteIsBusy)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(site);
    const QString path = m_db->GetDatabasePath();
    site->Download();
    boxes().setFailureHandler({});
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Deferred);
    EXPECT_TRUE(m_db->IsWaitBoxShown());
    EXPECT_TRUE(m_db->IsDatabaseOpen());
    // An exit while it waits follows once the database is closed.
    ASSERT_TRUE(m_app.MainFrame()->isVisible());
    EXPECT_FALSE(m_app.MainFrame()->close());
    QElapsedTimer clock;
    clock.start();
    while (m_db->IsDatabaseOpen() && clock.elapsed() < 30000)
        spin(50);
    EXPECT_FALSE(m_db->IsDatabaseOpen());
    EXPECT_FALSE(m_db->IsWaitBoxShown());
    EXPECT_TRUE(m_db->Tree()->IsShowingNoDatabase());
    spin(50);
    EXPECT_FALSE(m_app.MainFrame()->isVisible());
    // The site was saved with the database.
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    EXPECT_TRUE(node(QStringLiteral("Busy")));
}

} // namespace

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ends the test program with a failure when the code under test does not
// come back in time: a loop that never yields cannot be failed otherwise.
class HangGuard {
public:
    HangGuard(int seconds, const char *what)
        : m_thread([this, seconds, what] {
              std::unique_lock lock(m_mutex);
              if (!m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "FAILED: %s did not come back within %d s\n", what, seconds);
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {}
    ~HangGuard()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// The test answerer, with something done while one box is open (as the
// program's timers run inside a real box's event loop).
class BoxWithWork : public zen::MessageBoxService {
public:
    BoxWithWork(QString text, std::function<void()> work) : m_text(std::move(text)), m_work(std::move(work))
    {
        zen::MessageBoxService::install(this);
    }
    ~BoxWithWork() override { zen::MessageBoxService::install(&boxes()); }
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        if (m_work && text.contains(m_text))
            std::exchange(m_work, {})();
        return boxes().showMessage(text, caption, style);
    }
    bool promptText(const zen::PromptRequest &request, QString &answer) override
    {
        return boxes().promptText(request, answer);
    }
    int runDialog(QDialog &dialog) override { return boxes().runDialog(dialog); }

private:
    QString m_text;
    std::function<void()> m_work;
};

// A save that fails while the database closes, or while the program exits,
// keeps the database open with the change: closing again once the file can be
// written keeps the change.
TEST_F(SiteWindow, ACloseOrExitWhoseSaveFailsKeepsTheDatabaseOpen)
{
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    KSysRootModel *root = m_db->GetRootModel();
    m_db->SelectNode(root);
    click(1214);
    KSysModel *group = node(QStringLiteral("New Group"));
    m_db->SelectNode(root);
    addTcpSite(QStringLiteral("Moved"), QStringLiteral("10.0.0.1"), 1070);
    ASSERT_TRUE(group && node(QStringLiteral("Moved")));
    const QString path = m_db->GetDatabasePath();

    struct Case {
        const char *what;
        std::function<bool()> close;
    };
    const Case cases[] = {
        {"Close Site Database",
         [&] {
             m_db->OnCommand(KCmd::ID_CLOSE_DB);
             return !m_db->IsDatabaseOpen();
         }},
        {"exit", [&] { return m_app.MainFrame()->close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The site dragged into the group; the database file cannot be replaced.
        KSysModel *site = node(QStringLiteral("Moved"));
        m_db->Tree()->expandAll();
        ASSERT_TRUE(m_db->Tree()->BeginDrag(m_db->ItemOf(site)));
        m_db->Tree()->DragOver(m_db->ItemOf(group));
        m_db->Tree()->Drop();
        ASSERT_EQ(site->GetParent(), group);
        KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
        boxes().expect(IDNO, QStringLiteral("stays open with your changes"));
        EXPECT_FALSE(c.close());
        KSiteDatabase::SetRenameForTest({});
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        ASSERT_TRUE(m_db->IsDatabaseOpen());
        EXPECT_EQ(node(QStringLiteral("Moved"))->GetParent(), group);
        for (const auto &box : boxes().boxes())
            EXPECT_FALSE(box.text.contains(QStringLiteral(".new"))) << box.text.toStdString();

        // Closed again once the file can be written: the move is kept.
        ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
        ASSERT_TRUE(m_db->OpenSiteDatabase(path));
        group = node(QStringLiteral("New Group"));
        site = node(QStringLiteral("Moved"));
        ASSERT_TRUE(group && site);
        EXPECT_EQ(site->GetParent(), group);
        // Back below the root for the next case.
        m_db->Tree()->expandAll();
        ASSERT_TRUE(m_db->Tree()->BeginDrag(m_db->ItemOf(site)));
        m_db->Tree()->DragOver(m_db->ItemOf(m_db->GetRootModel()));
        m_db->Tree()->Drop();
        ASSERT_EQ(site->GetParent(), m_db->GetRootModel());
        ASSERT_TRUE(m_db->SaveSiteDatabase());
    }
}

// Import Site: a valid settings file becomes a site of its own (new site ID,
// the relay authorization code with it); a damaged one adds nothing.
TEST_F(SiteWindow, ImportTakesValidSettingsFilesAndRefusesDamagedOnes)
{
    addTcpSite(QStringLiteral("Source"), QStringLiteral("10.0.0.9"), 1071);
    auto *source = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Source")));
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->SetRelaySerialNumber(QStringLiteral("000012345678")));
    ASSERT_TRUE(source->SetRelayAuthCode(QStringLiteral("Ab3dE6gH")));
    ASSERT_TRUE(m_db->SaveSiteDatabase());
    const QString sourceId = source->GetSiteId();
    const QString sourceFile = source->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    const QString base = m_db->Database().GetSiteFolderBase();
    auto folders = [&] { return QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };

    // Damaged: the file cut short, and a file that cannot be read at all.
    const QString damaged = zen::test::freshFolder(QStringLiteral("damaged")) + QStringLiteral("/syscnfg.kss");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytesOf(sourceFile).left(bytesOf(sourceFile).size() - 40));
    }
    const QString unreadable = zen::test::freshFolder(QStringLiteral("unreadable")) + QStringLiteral("/syscnfg.kss");
    ASSERT_TRUE(QDir().mkpath(unreadable)); // a folder where the file should be
    for (const QString &bad : {damaged, unreadable}) {
        SCOPED_TRACE(bad.toStdString());
        const QStringList before = folders();
        m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return bad; };
        boxes().expect(IDOK, QStringLiteral("Import failed!"));
        EXPECT_FALSE(m_db->ImportSite());
        EXPECT_EQ(m_db->GetRootModel()->Children().size(), 1u);
        EXPECT_EQ(folders(), before);
    }

    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return sourceFile; };
    m_db->OnCommand(KCmd::ID_IMPORT_SITE);
    ASSERT_EQ(m_db->GetRootModel()->Children().size(), 2u);
    auto *copy = dynamic_cast<KSysSiteModel *>(m_db->GetRootModel()->Children().back().get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetName(), QStringLiteral("Source"));
    EXPECT_EQ(copy->GetTcpPort(), 1071);
    EXPECT_EQ(copy->GetIPAddress(), QStringLiteral("10.0.0.9"));
    EXPECT_NE(copy->getSiteDirectory(), source->getSiteDirectory());
    EXPECT_NE(copy->GetSiteId(), sourceId);
    EXPECT_EQ(m_db->SelectedNode(), copy);

    // Deleting the original leaves the copy's relay authorization code.
    m_db->SelectNode(source);
    m_db->DeleteSelected();
    ASSERT_EQ(m_db->GetRootModel()->Children().size(), 1u);
    EXPECT_EQ(m_db->GetRootModel()->Children().front().get(), copy);
    QString record;
    ASSERT_TRUE(KRelayCredentials::ReadEncryptedRegValue(record, KRelayCredentials::KeyPath(copy->GetSiteId()),
                                                         KRelayCredentials::ValueName(QStringLiteral("000012345678"))));
    EXPECT_EQ(KRelayCredentials::ParseAuthCodeRecord(record), QStringLiteral("Ab3dE6gH"));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// Importing a site whose log database is open here copies what the
// database's journal holds too, not only its file.
TEST_F(SiteWindow, ImportCopiesALogDatabaseThatIsOpenWithItsJournal)
{
    addTcpSite(QStringLiteral("Source"), QStringLiteral("10.0.0.9"), 1071);
    auto *source = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Source")));
    ASSERT_TRUE(source);
    ASSERT_TRUE(m_db->SaveSiteDatabase());
    const QString path = KLogDBMgr::DatabasePath(source->getSiteDirectory());
    zen::db::Database held;
    held.Create(path);
    held.exec(QStringLiteral("CREATE TABLE kept(x)"));
    held.exec(QStringLiteral("INSERT INTO kept VALUES(42)"));
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0) << "the rows are not in the journal";

    m_file = [&](KSiteDBWnd::FileDialog, const QString &) {
        return source->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    };
    m_db->OnCommand(KCmd::ID_IMPORT_SITE);
    ASSERT_EQ(m_db->GetRootModel()->Children().size(), 2u);
    auto *copy = dynamic_cast<KSysSiteModel *>(m_db->GetRootModel()->Children().back().get());
    ASSERT_TRUE(copy);
    zen::db::Database copied;
    ASSERT_NO_THROW(copied.Open(KLogDBMgr::DatabasePath(copy->getSiteDirectory()), true, true));
    ASSERT_TRUE(copied.HasTable(QStringLiteral("kept")));
    sqlite3_stmt *st = copied.prepare(QStringLiteral("SELECT x FROM kept"));
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 42);
    sqlite3_finalize(st);
    EXPECT_TRUE(boxes().boxes().empty());
}

// Importing a site whose log database is not open here brings its history
// too: a database closed as the program closes it, and a copied folder whose
// journal still holds rows, also where the folder cannot be written (a CD, a
// share). The source's folder is left as it was.
TEST_F(SiteWindow, ImportBringsTheHistoryOfALogDatabaseNotOpenHere)
{
    addTcpSite(QStringLiteral("Source"), QStringLiteral("10.0.0.9"), 1071);
    auto *source = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Source")));
    ASSERT_TRUE(source);
    ASSERT_TRUE(m_db->SaveSiteDatabase());
    const QString sourceDir = source->getSiteDirectory();
    const QString logs = KLogDBMgr::DatabasePath(sourceDir);
    auto held = std::make_unique<zen::db::Database>();
    held->Create(logs);
    held->exec(QStringLiteral("CREATE TABLE kept(x)"));
    held->exec(QStringLiteral("INSERT INTO kept VALUES(42)"));
    ASSERT_GT(QFileInfo(logs + QStringLiteral("-wal")).size(), 0) << "the rows are not in the journal";
    // A copy of the folder taken while the rows are still in the journal.
    const QString copied = zen::test::freshFolder(QStringLiteral("copied-site"));
    const QString locked = zen::test::freshFolder(QStringLiteral("locked-site"));
    for (const QString &to : {copied, locked})
        for (const QString &name : {QStringLiteral("syscnfg.kss"), QFileInfo(logs).fileName(),
                                    QFileInfo(logs).fileName() + QStringLiteral("-wal")})
            ASSERT_TRUE(QFile::copy(sourceDir + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                << name.toStdString();
    held.reset();

    for (const QString &folder : {sourceDir, copied, locked}) {
        SCOPED_TRACE(folder.toStdString());
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        const size_t sites = m_db->GetRootModel()->Children().size();
        m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return folder + QStringLiteral("/syscnfg.kss"); };
        {
            std::optional<zen::test::ReadOnlyFolder> readOnly;
            if (folder == locked) {
                readOnly.emplace(folder);
                ASSERT_FALSE(readOnly->writable());
            }
            m_db->OnCommand(KCmd::ID_IMPORT_SITE);
        }
        EXPECT_TRUE(boxes().boxes().empty()) << boxes().boxes().value(0).text.toStdString();
        ASSERT_EQ(m_db->GetRootModel()->Children().size(), sites + 1);
        auto *copy = dynamic_cast<KSysSiteModel *>(m_db->GetRootModel()->Children().back().get());
        ASSERT_TRUE(copy);
        zen::db::Database imported;
        ASSERT_NO_THROW(imported.Open(KLogDBMgr::DatabasePath(copy->getSiteDirectory()), true, true));
        ASSERT_TRUE(imported.HasTable(QStringLiteral("kept")));
        sqlite3_stmt *st = imported.prepare(QStringLiteral("SELECT x FROM kept"));
        EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 42);
        sqlite3_finalize(st);
        if (folder != copied) {
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
        }
    }
}

namespace {
// Types `text` key by key, as a keyboard that has its characters would.
void typeKeys(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}
} // namespace

// Names, addresses and notes are stored as Windows-1252: a character outside it
// is refused as it is typed, with a box naming it, and what the code page holds
// (quotes, accents) comes back exactly after the database is reopened.
TEST_F(SiteWindow, TextTheSiteDatabaseCannotStoreIsRefusedAsItIsTyped)
{
    const QString groupName = QString::fromUtf8("North\"Pools\" Zürich");
    auto refused = [](const char *chars) {
        boxes().expect(IDOK, QString::fromUtf8("The site database cannot store %1").arg(QString::fromUtf8(chars)));
    };
    m_wizard = [&](KPropWzd *w) {
        w->show();
        QLineEdit *name = w->GeneralPage()->Form()->NameEdit();
        refused("this character: ✓");
        typeInto(name, QString());
        typeKeys(name, groupName + QString::fromUtf8(" ✓"));
        QTest::keyClick(name, Qt::Key_Backspace);
        const bool ok = w->validateCurrentPage();
        w->hide();
        return ok;
    };
    m_db->SelectNode(m_db->GetRootModel());
    click(1214);
    m_wizard = {};
    KSysModel *group = node(groupName);
    ASSERT_TRUE(group);
    refused("these characters: ✓ 池");
    EXPECT_FALSE(m_db->OnLabelEdited(m_db->ItemOf(group), QString::fromUtf8("Pools ✓ 池")));
    EXPECT_EQ(group->GetName(), groupName);

    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Plain"), QStringLiteral("10.0.0.3"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Plain")));
    ASSERT_TRUE(site);
    m_db->SelectNode(site);
    click(1218);
    KPropFrame *frame = settingsOf(site);
    ASSERT_TRUE(frame);
    const struct {
        int page;
        const char *field, *typed, *kept;
        std::vector<const char *> refusals;
    } fields[] = {
        {324, "1039", "écho 池 ✓", "écho  ", {"this character: 池", "this character: ✓"}},
        {324, "1032", "Rue ✓ 12", "Rue  12", {"this character: ✓"}},
        {324, "1034", "Ōta – Œuvre", "ta – Œuvre", {"this character: Ō"}},
        {323, "1349", "10.0.0.✓4", "10.0.0.4", {"this character: ✓"}},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        frame->SelectPage(f.page);
        for (const char *r : f.refusals)
            refused(r);
        QLineEdit *edit = child<QLineEdit>(frame, f.field);
        typeInto(edit, QString());
        typeKeys(edit, QString::fromUtf8(f.typed));
        EXPECT_EQ(edit->text(), QString::fromUtf8(f.kept));
        EXPECT_EQ(boxes().pendingAnswers(), 0);
    }
    frame->SelectPage(325);
    frame->Notes()->setFocus();
    refused("this character: ✓");
    refused("this character: 池");
    typeKeys(frame->Notes(), QString::fromUtf8("Pump ✓ 池 ok"));
    EXPECT_EQ(frame->Notes()->toPlainText(), QStringLiteral("Pump   ok"));
    QTest::mouseClick(child<QAbstractButton>(frame, "1024"), Qt::LeftButton); // OK
    spin(20);
    EXPECT_FALSE(settingsOf(site));

    const QString path = m_db->GetDatabasePath();
    EXPECT_TRUE(bytesOf(path).contains("North\"Pools\" Z\xfcrich"));
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    EXPECT_TRUE(node(groupName));
    site = dynamic_cast<KSysSiteModel *>(node(QString::fromUtf8("écho  ")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->m_address, QStringLiteral("Rue  12"));
    EXPECT_EQ(site->m_contact, QString::fromUtf8("ta – Œuvre"));
    EXPECT_EQ(site->GetIPAddress(), QStringLiteral("10.0.0.4"));
    EXPECT_EQ(site->m_notes, QStringLiteral("Pump   ok"));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// A settings file the program cannot read is left as it is on disk (the site
// shows with defaults) until the user saves new settings for the site; then a
// byte-exact copy stays beside the new file.
TEST_F(SiteWindow, AnUnreadableSettingsFileIsKeptUntilNewSettingsAreSaved)
{
    struct Case {
        const char *what;
        std::function<void(const QString &)> spoil;
        std::function<void(const QString &)> mend;
    };
    const Case cases[] = {
        {"too large to be read",
         [](const QString &f) {
             QFile file(f);
             ASSERT_TRUE(file.resize(17 * 1024 * 1024));
         },
         [](const QString &) {}},
        {"no permission to read", [](const QString &f) { QFile::setPermissions(f, QFileDevice::WriteOwner); },
         [](const QString &f) { QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        addTcpSite(QStringLiteral("Kept"), QStringLiteral("10.0.0.7"), 1070);
        auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
        ASSERT_TRUE(site);
        const QString folder = site->getSiteDirectory();
        const QString kss = folder + QStringLiteral("/syscnfg.kss");
        const QString path = m_db->GetDatabasePath();
        ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
        c.spoil(kss);
        {
            QFile probe(kss);
            if (probe.open(QIODevice::ReadOnly) && probe.size() < 1024 * 1024) {
                c.mend(kss);
                ASSERT_TRUE(m_db->OpenSiteDatabase(path));
                continue; // the superuser reads every file
            }
        }
        c.mend(kss);
        const QByteArray original = bytesOf(kss);
        c.spoil(kss);

        // Opened twice, with another change saved: the file stays as it was.
        for (int open = 0; open < 2; ++open) {
            ASSERT_TRUE(m_db->OpenSiteDatabase(path));
            site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("New Site")));
            ASSERT_TRUE(site);
            EXPECT_EQ(site->getSiteDirectory(), folder);
            const QString report = QString::fromUtf8(bytesOf(KSiteDBReport::ReportPath(path)));
            EXPECT_TRUE(report.contains(QFileInfo(folder).fileName())) << report.toStdString();
            EXPECT_TRUE(report.contains(QDir::toNativeSeparators(kss))) << report.toStdString();
            ASSERT_TRUE(m_db->OnLabelEdited(m_db->ItemOf(m_db->GetRootModel()), QStringLiteral("Plant %1").arg(open)));
            ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
            c.mend(kss);
            EXPECT_EQ(bytesOf(kss), original);
            c.spoil(kss);
        }

        // New settings entered and applied: the original stays, byte for byte.
        ASSERT_TRUE(m_db->OpenSiteDatabase(path));
        site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("New Site")));
        ASSERT_TRUE(site);
        m_db->SelectNode(site);
        click(1218);
        KPropFrame *frame = settingsOf(site);
        ASSERT_TRUE(frame);
        typeInto(child<QLineEdit>(frame, "1039"), QStringLiteral("Kept again"));
        QTest::mouseClick(child<QAbstractButton>(frame, "1024"), Qt::LeftButton); // OK
        spin(20);
        EXPECT_FALSE(settingsOf(site));
        EXPECT_EQ(site->GetName(), QStringLiteral("Kept again"));
        const QStringList copies = QDir(folder).entryList({QStringLiteral("syscnfg_*_0*.kss")}, QDir::Files);
        ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
        const QString copy = folder + QLatin1Char('/') + copies.front();
        c.mend(copy);
        EXPECT_EQ(bytesOf(copy), original);
        EXPECT_LT(QFileInfo(kss).size(), 1024 * 1024);
        // A later save keeps the copy.
        ASSERT_TRUE(m_db->OnLabelEdited(m_db->ItemOf(site), QStringLiteral("Kept")));
        EXPECT_EQ(bytesOf(copy), original);
        m_db->SelectNode(site);
        m_db->DeleteSelected();
        EXPECT_EQ(boxes().pendingAnswers(), 0);
    }
}

// A new name typed into the tree is new settings entered by the user too: the
// unreadable file gives way to them, its copy kept beside it.
TEST_F(SiteWindow, ARenameInTheTreeReplacesAnUnreadableSettingsFileKeepingItsCopy)
{
    addTcpSite(QStringLiteral("Kept"), QStringLiteral("10.0.0.7"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
    ASSERT_TRUE(site);
    const QString folder = site->getSiteDirectory();
    const QString kss = folder + QStringLiteral("/syscnfg.kss");
    const QString path = m_db->GetDatabasePath();
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    {
        QFile file(kss);
        ASSERT_TRUE(file.resize(17 * 1024 * 1024)); // too large to be read
    }
    const QByteArray original = bytesOf(kss);
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("New Site")));
    ASSERT_TRUE(site);
    ASSERT_TRUE(m_db->OnLabelEdited(m_db->ItemOf(site), QStringLiteral("Renamed")));
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    const QStringList copies = QDir(folder).entryList({QStringLiteral("syscnfg_*_0*.kss")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    EXPECT_EQ(bytesOf(folder + QLatin1Char('/') + copies.front()), original);
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    EXPECT_TRUE(node(QStringLiteral("Renamed")));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// Closing the database while a download runs and the session asks
// "Communications Error; Try again?": the ticks of the deferred close run
// under that box; the delete the busy session refuses waits for a later tick,
// and the close ends once the box is answered.
TEST_F(SiteWindow, DeferredCloseUnderASessionBoxEndsOnceTheBoxIsAnswered)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(site);
    // The history comes slowly: the close comes while it downloads.
    zsim::FaultRule slow;
    slow.action = zsim::FaultAction::Delay;
    slow.letter = 'H';
    slow.times = 0;
    slow.ms = 50;
    m_sim->addFault(slow);
    site->Download();
    KProxy *session = site->GetSession();
    ASSERT_TRUE(session);
    QElapsedTimer started;
    started.start();
    while (!session->isDownloading() && started.elapsed() < 5000)
        zen::test::processEventsAwhile(5);
    boxes().setFailureHandler({});
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Deferred);

    bool ranOut = false;
    BoxWithWork box(QStringLiteral("Communications Error; Try again?"), [&] {
        HangGuard guard(20, "the deferred close under a session box");
        for (int i = 0; i < KSiteDBWnd::kWaitTicks + 10 && m_db->IsDatabaseOpen(); ++i)
            m_db->OnDeferredTick();
        ranOut = m_db->TicksLeft() == 0;
    });
    boxes().expect(IDNO, QStringLiteral("Communications Error; Try again?"));
    session->showMessageBox(QStringLiteral("Communications Error; Try again?"), site->GetName(), MB_YESNO);
    EXPECT_TRUE(ranOut);
    QElapsedTimer clock;
    clock.start();
    while (m_db->IsDatabaseOpen() && clock.elapsed() < 20000)
        spin(50);
    EXPECT_FALSE(m_db->IsDatabaseOpen());
    EXPECT_FALSE(m_db->IsDeferredActionRunning());
    EXPECT_FALSE(m_db->IsWaitBoxShown());
    EXPECT_FALSE(QApplication::overrideCursor());
}

// File > New Site Database while a site is busy: the close waits, then the
// database gets the name the user chose; a database that cannot be made
// brings back the one open before.
TEST_F(SiteWindow, NewDatabaseAfterADeferredCloseTakesTheChosenName)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(site);
    site->Download();
    boxes().setFailureHandler({});
    const QString chosen = m_data + QStringLiteral("/Chosen.zn");
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return chosen; };
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); }; // its first site
    m_db->OnCommand(KCmd::ID_NEW_DB);
    EXPECT_TRUE(m_db->IsDeferredActionRunning());
    QElapsedTimer clock;
    clock.start();
    while (m_db->IsDeferredActionRunning() && clock.elapsed() < 30000)
        spin(50);
    ASSERT_TRUE(m_db->IsDatabaseOpen());
    EXPECT_EQ(m_db->GetDatabasePath(), chosen);
    EXPECT_EQ(m_db->GetRootModel()->GetName(), QStringLiteral("Chosen"));

    // The next one cannot have its site folder: a file holds that name.
    boxes().setFailureHandler([](const QString &what) { ADD_FAILURE() << what.toStdString(); });
    {
        QFile blocker(m_data + QStringLiteral("/Blocked"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return m_data + QStringLiteral("/Blocked.zn"); };
    boxes().expect(IDOK, QStringLiteral("CreateDirectory failed!"));
    m_db->OnCommand(KCmd::ID_NEW_DB);
    ASSERT_TRUE(m_db->IsDatabaseOpen());
    EXPECT_EQ(m_db->GetDatabasePath(), chosen);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// A site's settings file that cannot be written, whether its new file cannot
// be made or cannot replace the old one, fails the save: Close Site Database
// and exit are refused, the change stays, and it is written once the folder
// allows it again. No text names the step's new file.
TEST_F(SiteWindow, ASettingsFileThatCannotBeWrittenKeepsTheDatabaseOpen)
{
    addTcpSite(QStringLiteral("Kept"), QStringLiteral("10.0.0.7"), 1070);
    const QString path = m_db->GetDatabasePath();
    struct Blocker {
        const char *what;
        const char *dir; // a folder of this name (with a file inside) blocks the write
    };
    const Blocker blockers[] = {{"the new file cannot be made", "syscnfg.kss.new"},
                                {"the new file cannot replace the old one", "syscnfg.kss"}};
    struct Way {
        const char *what;
        std::function<bool()> close;
    };
    const Way ways[] = {
        {"Close Site Database",
         [&] {
             m_db->OnCommand(KCmd::ID_CLOSE_DB);
             return !m_db->IsDatabaseOpen();
         }},
        {"exit", [&] { return m_app.MainFrame()->close(); }},
    };
    int n = 0;
    for (const Blocker &b : blockers) {
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(b.what) + ", " + w.what);
            const QString notes = QStringLiteral("Change %1").arg(++n);
            auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
            ASSERT_TRUE(site);
            const QString folder = site->getSiteDirectory();
            const QString blocker = folder + QLatin1Char('/') + QLatin1String(b.dir);
            QFile::remove(blocker);
            ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));

            // The notes applied in the settings window: the save says it failed.
            m_db->SelectNode(site);
            click(1218);
            KPropFrame *frame = settingsOf(site);
            ASSERT_TRUE(frame);
            frame->SelectPage(325);
            frame->Notes()->setPlainText(notes);
            boxes().expect(IDOK, QStringLiteral("The settings of site Kept could not be saved"));
            QTest::mouseClick(child<QAbstractButton>(frame, "1024"), Qt::LeftButton);
            spin(20);
            EXPECT_TRUE(site->IsModified());

            boxes().expect(IDNO, QStringLiteral("stays open with your changes"));
            EXPECT_FALSE(w.close());
            EXPECT_EQ(boxes().pendingAnswers(), 0);
            ASSERT_TRUE(m_db->IsDatabaseOpen());
            EXPECT_EQ(site->m_notes, notes);
            EXPECT_TRUE(site->IsModified());
            for (const auto &box : boxes().boxes())
                EXPECT_FALSE(box.text.contains(QStringLiteral(".new"))) << box.text.toStdString();

            // Written once the folder allows it.
            ASSERT_TRUE(QDir(blocker).removeRecursively());
            ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
            ASSERT_TRUE(m_db->OpenSiteDatabase(path));
            site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
            ASSERT_TRUE(site);
            EXPECT_EQ(site->m_notes, notes);
            boxes().clear();
        }
    }
}

// A save that cannot be written does not keep the user in: after the reason,
// Close Site Database, Open, New and exit ask whether to go on without the
// changes. Yes leaves every file on disk exactly as last saved, the settings
// files of the other sites too, with no new file of the save beside them, and
// File > Open opens the database again as it was, in the same program, even
// where its lock file could not be removed.
TEST_F(SiteWindow, AChangeThatCannotBeSavedCanBeLeftBehind)
{
    boxes().setFailureHandler([](const QString &what) { ADD_FAILURE() << what.toStdString(); });
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    KSysRootModel *root = m_db->GetRootModel();
    m_db->SelectNode(root);
    click(1214);
    m_db->SelectNode(root);
    addTcpSite(QStringLiteral("Kept"), QStringLiteral("10.0.0.7"), 1070);
    m_db->SelectNode(root);
    addTcpSite(QStringLiteral("Beside"), QStringLiteral("10.0.0.9"), 1070);
    ASSERT_TRUE(node(QStringLiteral("New Group")) && node(QStringLiteral("Kept")) && node(QStringLiteral("Beside")));
    const QString path = m_db->GetDatabasePath();
    // Another database, with a site, for Open to go to.
    m_wizard = {};
    const QString other = m_data + QStringLiteral("/Other.zn");
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return other; };
    m_db->OnCommand(KCmd::ID_NEW_DB);
    ASSERT_EQ(m_db->GetDatabasePath(), other);
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Elsewhere"), QStringLiteral("10.0.0.8"), 1070);
    m_wizard = {};
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));

    auto bytesOf = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    rlimit fileSize{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    // However the test ends, the tests after it can write files.
    const auto unblockAll = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &fileSize);
        std::signal(SIGXFSZ, SIG_DFL);
        KSiteDatabase::SetRenameForTest({});
    });
    struct Blocker {
        const char *what;
        bool notes; // the site's notes applied in its settings window
        bool move;  // the site dragged into the group
        std::function<void(const QString &siteFolder)> block;
        std::function<void(const QString &siteFolder)> unblock;
        bool rename = false; // the site renamed in the tree
    };
    const QString keptLock = m_data + QStringLiteral("/kept.lock");
    const Blocker blockers[] = {
        {"a site's settings cannot be written", true, false,
         [](const QString &folder) { QDir().mkpath(folder + QStringLiteral("/syscnfg.kss.new/inside")); },
         [](const QString &folder) { QDir(folder + QStringLiteral("/syscnfg.kss.new")).removeRecursively(); }},
        {"the database file cannot be replaced", false, true,
         [](const QString &) {
             KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
         },
         [](const QString &) { KSiteDatabase::SetRenameForTest({}); }},
        {"the disk is full", true, true,
         [&](const QString &) {
             // Every write past the first bytes of a file fails, as on a full disk.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit full = fileSize;
             full.rlim_cur = 16;
             setrlimit(RLIMIT_FSIZE, &full);
         },
         [&](const QString &) {
             setrlimit(RLIMIT_FSIZE, &fileSize);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
        // Root writes in any folder: a folder in the way of the new file fails
        // the save as a folder the user may not write in does, and the lock
        // file the program could not remove from it is put back once the
        // database has let go of it.
        {"the database's folder cannot be written in", false, false,
         [&](const QString &) {
             QDir().mkpath(KSiteDatabase::NewFilePath(path) + QStringLiteral("/inside"));
             QFile::remove(keptLock);
             QFile::copy(path + QStringLiteral(".lock"), keptLock);
         },
         [&](const QString &) {
             QDir(KSiteDatabase::NewFilePath(path)).removeRecursively();
             if (!QFileInfo::exists(path + QStringLiteral(".lock")))
                 QFile::rename(keptLock, path + QStringLiteral(".lock"));
         },
         true},
    };
    int made = 0;
    struct Way {
        const char *what;
        std::function<bool()> leave; // true when the database was left
    };
    const Way ways[] = {
        {"Close Site Database",
         [&] {
             m_db->OnCommand(KCmd::ID_CLOSE_DB);
             return !m_db->IsDatabaseOpen();
         }},
        {"Open Site Database",
         [&] {
             m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return other; };
             m_db->OnCommand(KCmd::ID_OPEN_DB);
             return m_db->GetDatabasePath() == other;
         }},
        {"New Site Database",
         [&] {
             const QString fresh = m_data + QStringLiteral("/New%1.zn").arg(++made);
             m_file = [fresh](KSiteDBWnd::FileDialog, const QString &) { return fresh; };
             m_db->OnCommand(KCmd::ID_NEW_DB);
             return m_db->GetDatabasePath() == fresh;
         }},
        {"exit",
         [&] {
             const bool closed = m_app.MainFrame()->close();
             m_app.MainFrame()->show(); // the next run of the program
             return closed && !m_db->IsDatabaseOpen();
         }},
    };
    for (const Blocker &b : blockers) {
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(b.what) + ", " + w.what);
            auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
            auto *beside = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Beside")));
            KSysModel *group = node(QStringLiteral("New Group"));
            ASSERT_TRUE(site && beside && group);
            const QString folder = site->getSiteDirectory();
            const QString settings = folder + QStringLiteral("/syscnfg.kss");
            const QString besideSettings = beside->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
            // As last saved: the tree as the drag below leaves it open.
            m_db->Tree()->expandAll();
            ASSERT_TRUE(m_db->SaveSiteDatabase());
            const QByteArray savedTree = bytesOf(path);
            const QByteArray savedSettings = bytesOf(settings);
            const QByteArray savedBeside = bytesOf(besideSettings);
            ASSERT_FALSE(savedTree.isEmpty());
            ASSERT_FALSE(savedSettings.isEmpty());
            ASSERT_FALSE(savedBeside.isEmpty());
            const QString savedNotes = site->m_notes;

            // The other site opened or closed in the tree: its settings file
            // keeps that state, and is written by the next save too.
            const bool besideExpanded = beside->IsExpanded();
            m_db->SelectNode(beside);
            m_db->OnCommand(besideExpanded ? KCmd::ID_COLLAPSE : KCmd::ID_EXPAND);
            ASSERT_NE(beside->IsExpanded(), besideExpanded);
            b.block(folder);
            if (b.notes) {
                m_db->SelectNode(site);
                click(1218);
                KPropFrame *frame = settingsOf(site);
                ASSERT_TRUE(frame);
                frame->SelectPage(325);
                frame->Notes()->setPlainText(QStringLiteral("Not kept"));
                boxes().expect(IDOK, QStringLiteral("could not be saved"));
                QTest::mouseClick(child<QAbstractButton>(frame, "1024"), Qt::LeftButton);
                spin(20);
            }
            if (b.move) {
                ASSERT_TRUE(m_db->Tree()->BeginDrag(m_db->ItemOf(site)));
                m_db->Tree()->DragOver(m_db->ItemOf(group));
                m_db->Tree()->Drop();
                ASSERT_EQ(site->GetParent(), group);
            }
            if (b.rename) {
                boxes().expect(IDOK, QStringLiteral("could not be saved"));
                m_db->ItemOf(site)->setText(0, QStringLiteral("Renamed"));
                ASSERT_EQ(site->GetName(), QStringLiteral("Renamed"));
            }
            // The folder is writable again by the time the box is answered, as
            // it may be; the user still chose to go without the changes.
            boxes().expectAfter(0, IDYES, QStringLiteral("Close the site database without saving these changes?"),
                                [&] { b.unblock(folder); });
            const bool left = w.leave();
            b.unblock(folder);
            EXPECT_TRUE(left);
            EXPECT_EQ(boxes().pendingAnswers(), 0);
            EXPECT_EQ(bytesOf(path), savedTree);
            EXPECT_EQ(bytesOf(settings), savedSettings);
            EXPECT_EQ(bytesOf(besideSettings), savedBeside);
            for (const QString &leftover : {KSiteDatabase::NewFilePath(path), settings + QStringLiteral(".new"),
                                            besideSettings + QStringLiteral(".new")})
                EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();

            // File > Open of the same database in the same program.
            m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return path; };
            m_db->OnCommand(KCmd::ID_OPEN_DB);
            ASSERT_EQ(m_db->GetDatabasePath(), path);
            site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Kept")));
            ASSERT_TRUE(site);
            EXPECT_EQ(node(QStringLiteral("Renamed")), nullptr);
            beside = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Beside")));
            ASSERT_TRUE(beside);
            EXPECT_EQ(beside->IsExpanded(), besideExpanded);
            EXPECT_EQ(site->m_notes, savedNotes);
            EXPECT_EQ(site->GetParent(), m_db->GetRootModel());
            // No text sends the user to a step of the save.
            for (const auto &box : boxes().boxes())
                EXPECT_FALSE(box.text.contains(QStringLiteral(".new"))) << box.text.toStdString();
            boxes().clear();
        }
    }
    boxes().setFailureHandler({});
}

// A site downloading slowly from the simulator, its history coming in.
void startSlowDownload(zsim::Simulator &sim, KSysSiteModel *site)
{
    // Every reply late, so that the download outlasts a box read for a while.
    sim.clearFaults();
    zsim::FaultRule slow;
    slow.action = zsim::FaultAction::Delay;
    slow.times = 0;
    slow.ms = 100;
    sim.addFault(slow);
    site->Download();
    KProxy *session = site->GetSession();
    ASSERT_TRUE(session);
    QElapsedTimer started;
    started.start();
    while (session->getDownloadState() != KProxy::Downloading && started.elapsed() < 10000)
        zen::test::processEventsAwhile(5);
    ASSERT_EQ(session->getDownloadState(), KProxy::Downloading);
}

// What the user changes while a close waits for a busy site is saved when
// the close ends; a save that fails then keeps the database open, as at the
// start of a close.
TEST_F(SiteWindow, ChangesMadeWhileACloseWaitsAreKept)
{
    startSimulator();
    KSysRootModel *root = m_db->GetRootModel();
    m_db->SelectNode(root);
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    click(1214);
    KSysModel *group = node(QStringLiteral("New Group"));
    m_db->SelectNode(root);
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    m_db->SelectNode(root);
    addTcpSite(QStringLiteral("Moved"), QStringLiteral("10.0.0.1"), 1070);
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(group && busy && node(QStringLiteral("Moved")));
    const QString path = m_db->GetDatabasePath();
    startSlowDownload(*m_sim, busy);

    boxes().expect(IDYES, QStringLiteral("Abort download?"));
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Deferred);
    ASSERT_TRUE(m_db->IsWaitBoxShown());
    // Under "Please Wait...": a site dragged into the group, and the database
    // file cannot be replaced.
    KSysModel *moved = node(QStringLiteral("Moved"));
    m_db->Tree()->expandAll();
    ASSERT_TRUE(m_db->Tree()->BeginDrag(m_db->ItemOf(moved)));
    m_db->Tree()->DragOver(m_db->ItemOf(group));
    m_db->Tree()->Drop();
    ASSERT_EQ(moved->GetParent(), group);
    KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
    boxes().expect(IDNO, QStringLiteral("stays open with your changes"));
    QElapsedTimer clock;
    clock.start();
    while (m_db->IsDeferredActionRunning() && clock.elapsed() < 30000)
        spin(50);
    KSiteDatabase::SetRenameForTest({});
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    ASSERT_TRUE(m_db->IsDatabaseOpen());
    EXPECT_FALSE(m_db->IsWaitBoxShown());
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_EQ(node(QStringLiteral("Moved"))->GetParent(), group);
    ASSERT_TRUE(node(QStringLiteral("Busy")));

    // Closed again once the file can be written: the move is kept.
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    group = node(QStringLiteral("New Group"));
    ASSERT_TRUE(group && node(QStringLiteral("Moved")));
    EXPECT_EQ(node(QStringLiteral("Moved"))->GetParent(), group);

    // Told at the start that the move back cannot be saved, the user closes
    // without it: the end of the wait, which cannot save it either, does not
    // ask again.
    busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(busy);
    startSlowDownload(*m_sim, busy);
    moved = node(QStringLiteral("Moved"));
    m_db->Tree()->expandAll();
    ASSERT_TRUE(m_db->Tree()->BeginDrag(m_db->ItemOf(moved)));
    m_db->Tree()->DragOver(m_db->ItemOf(m_db->GetRootModel()));
    m_db->Tree()->Drop();
    ASSERT_EQ(moved->GetParent(), m_db->GetRootModel());
    KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
    boxes().expect(IDYES, QStringLiteral("Abort download?"));
    boxes().expect(IDYES, QStringLiteral("Close the site database without saving these changes?"));
    // A user slow to read the boxes gives the aborted session time to come
    // to rest under them: the close then ends at once.
    const auto result = m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand);
    if (result == KSiteDatabaseWindow::Refused)
        KSiteDatabase::SetRenameForTest({});
    ASSERT_NE(result, KSiteDatabaseWindow::Refused);
    clock.restart();
    while (m_db->IsDeferredActionRunning() && clock.elapsed() < 30000)
        spin(50);
    KSiteDatabase::SetRenameForTest({});
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    EXPECT_FALSE(m_db->IsDatabaseOpen());
    EXPECT_FALSE(QFileInfo::exists(KSiteDatabase::NewFilePath(path)));
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    group = node(QStringLiteral("New Group"));
    ASSERT_TRUE(group && node(QStringLiteral("Moved")));
    EXPECT_EQ(node(QStringLiteral("Moved"))->GetParent(), group);
}

// No session starts on a database being closed: a download asked for while
// the close waits is refused once with a box, and the close ends without
// asking about it.
TEST_F(SiteWindow, NoDownloadStartsWhileACloseWaits)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Other"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    auto *other = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Other")));
    ASSERT_TRUE(busy && other);
    startSlowDownload(*m_sim, busy);

    boxes().expect(IDYES, QStringLiteral("Abort download?"));
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Deferred);
    m_db->SelectNode(other);
    boxes().expect(IDOK, QStringLiteral("The site database is being closed"));
    click(1215);
    EXPECT_FALSE(other->GetSession());
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    QElapsedTimer clock;
    clock.start();
    while (m_db->IsDatabaseOpen() && clock.elapsed() < 30000)
        spin(50);
    EXPECT_FALSE(m_db->IsDatabaseOpen());
    EXPECT_FALSE(m_db->IsDeferredActionRunning());
    int asked = 0;
    for (const auto &box : boxes().boxes())
        asked += box.text.contains(QStringLiteral("Abort download?")) ? 1 : 0;
    EXPECT_EQ(asked, 1);
}

// While a busy site is being deleted, Close Site Database, exit, New and Open
// Site Database and Delete are each refused with a box that says why, and leave
// everything as it was; once the delete has ended they work.
TEST_F(SiteWindow, CommandsDuringADeferredDeleteAreRefusedWithABox)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Stays"), QStringLiteral("10.0.0.2"), 1070);
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(busy);
    const QString path = m_db->GetDatabasePath();
    startSlowDownload(*m_sim, busy);
    m_db->SelectNode(busy);
    boxes().expect(IDOK, QStringLiteral("This will delete the directory"));
    boxes().expect(IDYES, QStringLiteral("Abort download?"));
    m_db->OnCommand(KCmd::ID_DELETE);
    ASSERT_TRUE(m_db->IsDeferredActionRunning());
    const QString chosen = m_data + QStringLiteral("/Other.zn");
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return chosen; };
    m_dialogs.clear();

    struct Command {
        const char *what;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"Close Site Database", [&] { m_db->OnCommand(KCmd::ID_CLOSE_DB); }},
        {"exit", [&] { EXPECT_FALSE(m_app.MainFrame()->close()); }},
        {"New Site Database", [&] { m_db->OnCommand(KCmd::ID_NEW_DB); }},
        {"Open Site Database", [&] { m_db->OnCommand(KCmd::ID_OPEN_DB); }},
        {"Delete of another site",
         [&] {
             m_db->SelectNode(node(QStringLiteral("Stays")));
             m_db->OnCommand(KCmd::ID_DELETE);
         }},
    };
    for (const Command &c : commands) {
        SCOPED_TRACE(c.what);
        boxes().expect(IDOK, QStringLiteral("A site is still being deleted"));
        c.run();
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        EXPECT_TRUE(m_db->IsDatabaseOpen());
        EXPECT_EQ(m_db->GetDatabasePath(), path);
        EXPECT_TRUE(m_db->IsDeferredActionRunning());
        EXPECT_TRUE(node(QStringLiteral("Stays")));
    }
    EXPECT_TRUE(m_dialogs.isEmpty()) << "no file is asked for";
    QElapsedTimer clock;
    clock.start();
    while (m_db->IsDeferredActionRunning() && clock.elapsed() < 30000)
        spin(50);
    EXPECT_FALSE(node(QStringLiteral("Busy")));
    EXPECT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
}

// This computer gets one modem for a test; the lists are as before afterwards,
// and the devices a test installed are gone with it.
struct OneModem {
    OneModem()
    {
        zen::ModemEntry modem;
        modem.channel = 0;
        modem.name = QStringLiteral("Zoom 3095");
        modem.devicePath = QStringLiteral("/dev/ttyACM0");
        zen::ModemList::setModem(modem);
        EnumerateModems();
    }
    ~OneModem()
    {
        zen::openSettings()->remove(QStringLiteral("Modems"));
        EnumerateModems();
        KSiteDevices::install(nullptr);
    }
};

// Global Settings on a computer without modems: "None" reads back as the
// stored "no modem", so opening changes nothing and closing asks nothing.
TEST_F(SiteWindow, GlobalSettingsWithoutModemsOpensCleanAndStaysClean)
{
    for (const bool viaOk : {true, false}) {
        boxes().expectDialog([viaOk](QDialog &d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Global Settings"));
            EXPECT_EQ(child<QComboBox>(&d, "1030")->currentText(), QStringLiteral("None"));
            EXPECT_FALSE(child<QAbstractButton>(&d, "1003")->isEnabled());
            if (viaOk)
                QTest::mouseClick(child<QAbstractButton>(&d, "1024"), Qt::LeftButton);
            else
                d.close(); // the close box: no question for an unchanged dialog
            EXPECT_FALSE(d.isVisible());
        });
        m_app.MainFrame()->RouteCommand(KCmd::ID_GLOBAL_SETTINGS);
    }
    EXPECT_TRUE(m_db->GetRootModel()->GetDefaultModemName().isEmpty());
    EXPECT_EQ(m_db->GetRootModel()->GetDefaultModemChannel(), -1);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// A site that follows the global defaults, sent to Global Settings by its
// invalid device, takes the default modem or the last COM port.
TEST_F(SiteWindow, ASiteSentToGlobalSettingsTakesTheDefaultDevices)
{
    sitedbtest::FakeDevices devices;
    devices.m_ports = {0, 2};
    devices.m_modems = {{QStringLiteral("Zoom 3095"), 0}};
    KSiteDevices::install(&devices);
    const OneModem modem;

    addTcpSite(QStringLiteral("Tank"), QStringLiteral("10.0.0.9"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Tank")));
    ASSERT_TRUE(site);
    // Settings from another computer: a modem this one does not have.
    site->SetConnectionType(KSysSiteModel::Modem);
    site->SetModemInUse(QStringLiteral("Hayes Accura"), -1);
    auto okGlobalSettings = [](QDialog &d) {
        EXPECT_EQ(d.objectName(), QStringLiteral("331"));
        QTest::mouseClick(child<QAbstractButton>(&d, "1024"), Qt::LeftButton);
    };
    boxes().expect(IDYES,
                   QStringLiteral("The selected modem is not valid for this PC.  Do you wish to change it now?"));
    boxes().expectDialog(okGlobalSettings);
    site->Download();
    EXPECT_TRUE(site->HasValidConnection());
    EXPECT_EQ(site->GetModemName(), QStringLiteral("Zoom 3095"));
    EXPECT_EQ(site->GetModemChannel(), 0);

    // A direct site without a usable port: the defaults were right all along.
    site->SetConnectionType(KSysSiteModel::Direct);
    site->SetComPortInUse(-1);
    boxes().expect(IDYES, QStringLiteral("The selected direct connect com port is not valid for this PC."));
    boxes().expectDialog(okGlobalSettings);
    site->Download();
    EXPECT_EQ(site->GetComPortInUse(), 2);
    EXPECT_TRUE(site->HasValidConnection());
    EXPECT_FALSE(site->IsDownloading());
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// A settings window that opens already changed (its modem is not on this PC)
// offers Apply on every page, the Notes page made last included.
TEST_F(SiteWindow, ASettingsWindowOpenedChangedOffersApplyOnEveryPage)
{
    addTcpSite(QStringLiteral("Well"), QStringLiteral("10.0.0.8"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Well")));
    ASSERT_TRUE(site);
    site->SetConnectionType(KSysSiteModel::Modem);
    site->SetModemInUse(QStringLiteral("Hayes Accura"), -1);
    m_db->SelectNode(site);
    click(1218);
    KPropFrame *frame = settingsOf(site);
    ASSERT_TRUE(frame);
    const QList<QAbstractButton *> applies = frame->findChildren<QAbstractButton *>(QStringLiteral("1003"));
    ASSERT_EQ(applies.size(), 3);
    for (QAbstractButton *apply : applies)
        EXPECT_TRUE(apply->isEnabled()) << apply->parentWidget()->objectName().toStdString();
}

// Names with "&" read as typed in the boxes that show them.
TEST_F(SiteWindow, BoxesShowNamesAsTyped)
{
    addTcpSite(QStringLiteral("Pool & Spa"), QStringLiteral("10.0.0.3"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Pool & Spa")));
    ASSERT_TRUE(site);
    QFile logs(site->getSiteDirectory() + QStringLiteral("/logs.mdb")); // downloaded data: confirmation asked
    ASSERT_TRUE(logs.open(QIODevice::WriteOnly));
    logs.close();
    m_db->SelectNode(site);
    boxes().expect(IDCANCEL, QStringLiteral("Are you sure you wish to to delete site: Pool & Spa?"));
    m_db->DeleteSelected();
    EXPECT_TRUE(node(QStringLiteral("Pool & Spa")));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// Leaving while a session is busy asks first: a user who keeps it running
// keeps every window of every site.
TEST_F(SiteWindow, ExitAsksTheBusySessionBeforeClosingAnyWindow)
{
    addTcpSite(QStringLiteral("Spa"), QStringLiteral("127.0.0.1"), 1070);
    auto *spa = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Spa")));
    ASSERT_TRUE(spa);
    logdbfixture::DatFile file;
    file.type = 5; // VEXARD
    file.version = 160;
    file.traces = {0x2001, 0xFFFF, 0x2003, 0xFFFE};
    const QString hist = file.write(spa->getSiteDirectory());
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return hist; };
    m_db->SelectNode(spa);
    m_db->OnCommand(KCmd::ID_IMPORT_HISTORY);
    m_db->SelectNode(spa);
    click(1217);
    spin(100);
    ASSERT_EQ(graphFrames().size(), 1);

    // A controller whose history dumps are slow to come: the download runs on.
    zsim::SimConfig config;
    config.controller.type = QStringLiteral("VEXARD");
    config.controller.version = 160;
    config.controller.seed = 7;
    zsim::FaultRule slowDumps;
    slowDumps.action = zsim::FaultAction::Delay;
    slowDumps.letter = 'H';
    slowDumps.times = 0;
    slowDumps.ms = 60000;
    config.faults = {slowDumps};
    m_sim = std::make_unique<zsim::Simulator>(config);
    QString error;
    ASSERT_TRUE(m_sim->start(&error)) << error.toStdString();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(busy);
    busy->Download();
    QElapsedTimer wait;
    wait.start();
    while (busy->GetSession() && busy->GetSession()->getDownloadState() != KProxy::Downloading &&
           wait.elapsed() < 20000)
        spin(20);
    ASSERT_EQ(busy->GetSession()->getDownloadState(), KProxy::Downloading);

    boxes().expect(IDNO, QStringLiteral("You are currently downloading data. Abort download?"));
    m_app.MainFrame()->close();
    spin(50);
    EXPECT_TRUE(m_app.MainFrame()->isVisible());
    EXPECT_TRUE(m_db->IsDatabaseOpen());
    EXPECT_EQ(graphFrames().size(), 1);
    EXPECT_TRUE(spa->IsGraphShown());
    EXPECT_TRUE(busy->IsDownloading());

    // Asked again and answered Yes, the database closes.
    boxes().expect(IDYES, QStringLiteral("Abort download?"));
    boxes().setFailureHandler({});
    m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand);
    QElapsedTimer clock;
    clock.start();
    while (m_db->IsDatabaseOpen() && clock.elapsed() < 30000)
        spin(50);
    EXPECT_FALSE(m_db->IsDatabaseOpen());
    EXPECT_TRUE(graphFrames().isEmpty());
}

// Apply writes only the pages the user changed: a speed the list cannot show
// survives an edit of the notes.
TEST_F(SiteWindow, OnlyChangedPagesAreApplied)
{
    const OneModem modem;
    addTcpSite(QStringLiteral("Well"), QStringLiteral("10.0.0.4"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Well")));
    ASSERT_TRUE(site);
    site->SetConnectionType(KSysSiteModel::Modem);
    site->SetModemInUse(QStringLiteral("Zoom 3095"), 0);
    site->SetModemSpeed(14400); // from an older installation
    site->SetPhoneNumber(QStringLiteral("555-0142"));
    m_db->SelectNode(site);
    click(1218);
    KPropFrame *frame = settingsOf(site);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsFrameModified());
    frame->SelectPage(325);
    frame->Notes()->setFocus();
    QTest::keyClicks(frame->Notes(), QStringLiteral("Pump room key at the office"));
    QTest::mouseClick(child<QAbstractButton>(frame, "1024"), Qt::LeftButton);
    spin(20);
    EXPECT_FALSE(settingsOf(site));
    EXPECT_TRUE(site->m_notes.endsWith(QStringLiteral("Pump room key at the office")));
    EXPECT_EQ(site->GetModemSpeed(), 14400);
    EXPECT_EQ(site->GetConnectionType(), KSessionSite::Modem);
    EXPECT_EQ(site->GetPhoneNumber(), QStringLiteral("555-0142"));
}

// Configure of a never-connected relay site asks for the serial number in
// the serial number dialog, then for the code made on the controller.
TEST_F(SiteWindow, ConfigureAsksForTheSerialNumberInItsDialog)
{
    addTcpSite(QStringLiteral("Lagoon"), QStringLiteral("10.0.0.6"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Lagoon")));
    ASSERT_TRUE(site);
    m_db->SelectNode(site);
    click(1218);
    KPropFrame *frame = settingsOf(site);
    ASSERT_TRUE(frame);
    frame->SelectPage(323);
    QTest::mouseClick(child<QRadioButton>(frame, "1016"), Qt::LeftButton);
    ASSERT_TRUE(child<QAbstractButton>(frame, "1404")->isEnabled());
    boxes().expectDialog([](QDialog &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Tessaline: Enter Site ID"));
        auto *controllers = child<QComboBox>(&d, "1058");
        auto *siteId = child<QLineEdit>(&d, "1340");
        ASSERT_TRUE(controllers && siteId);
        for (int i = 0; i < controllers->count() && !siteId->isVisibleTo(&d); ++i) {
            controllers->setCurrentIndex(i);
            emit controllers->activated(i);
        }
        ASSERT_TRUE(siteId->isVisibleTo(&d));
        typeInto(siteId, QStringLiteral("000012345678"));
        QTest::mouseClick(child<QAbstractButton>(&d, "1"), Qt::LeftButton);
    });
    boxes().expectPrompt(true, QStringLiteral("QX7TLM42"));
    QTest::mouseClick(child<QAbstractButton>(frame, "1404"), Qt::LeftButton);
    ASSERT_EQ(boxes().dialogs().size(), 1);
    EXPECT_EQ(boxes().dialogs().front().className, QStringLiteral("UI_Serial32_dlg"));
    EXPECT_EQ(child<QLineEdit>(frame, "1369")->text(), QStringLiteral("000012345678"));
    EXPECT_EQ(site->GetRelaySerialNumber(), QStringLiteral("000012345678"));
    QTest::mouseClick(child<QAbstractButton>(frame, "1012"), Qt::LeftButton);
    spin(20);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// A password change whose salt cannot be drawn is refused; the old password stays.
TEST_F(SiteWindow, APasswordChangeWithoutSaltIsRefused)
{
    KSysRootModel *root = m_db->GetRootModel();
    boxes().expectPrompt(true, QStringLiteral("Chl0rine!"));
    boxes().expectPrompt(true, QStringLiteral("Chl0rine!"));
    boxes().expect(IDOK, QStringLiteral("Password changed successfully"));
    m_db->OnCommand(KCmd::ID_DB_PASSWORD);
    ASSERT_TRUE(root->HasPassword());

    KSysRootModel::SetSaltSourceForTest([](unsigned char *, int) { return false; });
    boxes().expectPrompt(true, QStringLiteral("Br0mine?"));
    boxes().expectPrompt(true, QStringLiteral("Br0mine?"));
    boxes().expect(IDOK, QStringLiteral("The password could not be changed"));
    m_db->OnCommand(KCmd::ID_DB_PASSWORD);
    KSysRootModel::SetSaltSourceForTest({});
    ASSERT_TRUE(root->HasPassword());
    EXPECT_TRUE(KSysRootModel::VerifyPassword(QStringLiteral("Chl0rine!"), root->GetPasswordHash()));
    EXPECT_FALSE(boxes().boxes().last().text.contains(QStringLiteral("successfully")));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

// The check report window goes with its database; an open settings window
// shows a new "Last Monitored" at once.
TEST_F(SiteWindow, WindowsFollowTheirDatabaseAndSite)
{
    addTcpSite(QStringLiteral("Reef"), QStringLiteral("10.0.0.5"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Reef")));
    ASSERT_TRUE(site);
    m_db->SelectNode(site);
    click(1218);
    KPropFrame *frame = settingsOf(site);
    ASSERT_TRUE(frame);
    site->SetLastMonitored(QDateTime(QDate(2026, 3, 2), QTime(10, 15)));
    EXPECT_EQ(child<QLineEdit>(frame, "1038")->text(), site->GetLastMonitoredText());
    EXPECT_TRUE(child<QLineEdit>(frame, "1038")->text().contains(QStringLiteral("2026")));

    auto reportWindows = [this] {
        int n = 0;
        for (QMdiSubWindow *sub : m_app.MainFrame()->MdiArea()->subWindowList())
            if (sub->windowTitle().startsWith(QStringLiteral("Site Database - Error Report")))
                ++n;
        return n;
    };
    // Opened from its file, the database has a check report to show.
    QTest::mouseClick(child<QAbstractButton>(frame, "1012"), Qt::LeftButton);
    spin(20);
    const QString path = m_db->GetDatabasePath();
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    m_app.MainFrame()->RouteCommand(KCmd::ID_SITEDB_REPORT);
    spin(20);
    ASSERT_EQ(reportWindows(), 1);
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    spin(50);
    EXPECT_EQ(reportWindows(), 0);
}

// A history import with no file named asks for one in a dialog that runs
// through the box service, counted while it is open as every dialog is.
TEST_F(SiteWindow, AnImportWithNoFileNamedAsksThroughTheBoxService)
{
    addTcpSite(QStringLiteral("Spa"), QStringLiteral("10.0.0.9"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Spa")));
    ASSERT_TRUE(site);
    QString title;
    int openWhileShown = -1;
    boxes().expectDialog([&](QDialog &d) {
        title = d.windowTitle();
        openWhileShown = zen::MessageBoxService::openCount();
        d.reject();
    });
    bool direct = false;
    QTimer::singleShot(0, [&direct] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            direct = true;
            w->close();
        }
    });
    EXPECT_FALSE(site->ImportHistoryFile(QString()));
    spin(50);
    EXPECT_FALSE(direct) << "the dialog ran past the box service";
    EXPECT_EQ(title, QStringLiteral("Open Data File"));
    EXPECT_EQ(openWhileShown, 1);
    EXPECT_FALSE(site->HasLogData());
}

// The menu bar follows the tree: the Site menu while a site is selected,
// none while the root is, however the database came to be open (made at
// start, File > New, File > Open, a restart).
TEST_F(SiteWindow, TheSiteMenuFollowsTheTreeAfterNewOpenAndRestart)
{
    const std::string rootMenus = "&File &Edit &Window &Help";
    const std::string siteMenus = "&File &Edit &Site &Window &Help";
    const auto menus = [this] {
        QStringList titles;
        for (QAction *a : m_app.MainFrame()->menuBar()->actions())
            titles << a->text();
        return titles.join(u' ').toStdString();
    };
    const auto clickRow = [this](KSysModel *n) {
        ASSERT_TRUE(n);
        QTest::mouseClick(m_db->Tree()->viewport(), Qt::LeftButton, {}, centre(n));
        ASSERT_EQ(m_db->SelectedNode(), n);
    };
    // At once on the click, and still after the idle updates.
    const auto follows = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(m_db->SelectedNode(), m_db->GetRootModel());
        EXPECT_EQ(menus(), rootMenus);
        for (int round = 0; round < 2; ++round) {
            clickRow(node(QStringLiteral("Pool")));
            EXPECT_EQ(menus(), siteMenus);
            spin(450);
            EXPECT_EQ(menus(), siteMenus);
            clickRow(m_db->GetRootModel());
            EXPECT_EQ(menus(), rootMenus);
            spin(450);
            EXPECT_EQ(menus(), rootMenus);
        }
    };
    CMainFrame *frame = m_app.MainFrame();
    addTcpSite(QStringLiteral("Pool"), QStringLiteral("10.0.0.9"), 1070);
    const QString first = m_db->GetDatabasePath();
    clickRow(m_db->GetRootModel());
    follows("the database made at start");

    // File > New with the site selected: its wizard is cancelled, the root
    // is left selected.
    clickRow(node(QStringLiteral("Pool")));
    const QString second = QFileInfo(first).absolutePath() + QStringLiteral("/Spas.zn");
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return second; };
    m_wizard = [&](KPropWzd *) {
        spin(450); // the idle updates run under the wizard, as under any dialog
        return false;
    };
    ASSERT_TRUE(frame->RouteCommand(KCmd::ID_NEW_DB));
    m_wizard = {};
    ASSERT_EQ(m_db->GetDatabasePath(), second);
    EXPECT_EQ(menus(), rootMenus);
    spin(450);
    EXPECT_EQ(menus(), rootMenus);
    addTcpSite(QStringLiteral("Pool"), QStringLiteral("10.0.0.8"), 1070);
    clickRow(m_db->GetRootModel());
    follows("File > New");

    // File > Open with the site selected.
    clickRow(node(QStringLiteral("Pool")));
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return first; };
    ASSERT_TRUE(frame->RouteCommand(KCmd::ID_OPEN_DB));
    m_file = {};
    ASSERT_EQ(m_db->GetDatabasePath(), first);
    follows("File > Open");

    // Exit with the site selected, and start again.
    clickRow(node(QStringLiteral("Pool")));
    ASSERT_TRUE(frame->close());
    m_app.ExitInstance(0);
    m_db = std::make_unique<KSiteDBWnd>();
    ASSERT_TRUE(m_app.InitInstance());
    ASSERT_EQ(m_db->GetDatabasePath(), first);
    follows("a restart");
}

// A group that looks empty but holds a site this version does not show
// (obsolete firmware): deleting the group keeps the site's node in the file.
TEST_F(SiteWindow, DeletingAGroupKeepsTheSiteItDoesNotShow)
{
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    click(1214);
    KSysModel *group = node(QStringLiteral("New Group"));
    ASSERT_TRUE(group);
    m_db->SelectNode(group);
    addTcpSite(QStringLiteral("Old Pool"), QStringLiteral("10.0.0.1"), 1070);
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Old Pool")));
    ASSERT_TRUE(site);
    const QString folder = site->GetFolderName();
    const QString kss = site->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    const QString path = m_db->GetDatabasePath();
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    // Its controller's firmware is one this version no longer supports.
    sitedbtest::SettingsFields old;
    old.name = QStringLiteral("Old Pool");
    old.type = QStringLiteral("VXB");
    old.version = QStringLiteral("090");
    {
        QFile f(kss);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(sitedbtest::settingsFile(16, old));
    }
    const QByteArray oldSettings = bytesOf(kss);

    boxes().expect(IDOK, QStringLiteral("for site New Group->Old Pool is obsolete"));
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    group = node(QStringLiteral("New Group"));
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->Children().empty());
    m_db->SelectNode(group);
    m_db->OnCommand(KCmd::ID_DELETE);
    EXPECT_FALSE(node(QStringLiteral("New Group")));
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    EXPECT_TRUE(bytesOf(path).contains(folder.toLatin1())) << "the site's node is gone from the file";
    EXPECT_EQ(bytesOf(kss), oldSettings);

    // Opened again, the site is still there to be found (and still not shown).
    boxes().expect(IDOK, QStringLiteral("for site Old Pool is obsolete"));
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    EXPECT_FALSE(node(QStringLiteral("Old Pool")));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}

} // namespace

namespace {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        spin(10);
    return done();
}

// Every reply of the simulator `ms` late, whatever was asked.
void slowReplies(zsim::Simulator &sim, int ms)
{
    sim.clearFaults();
    zsim::FaultRule slow;
    slow.action = zsim::FaultAction::Delay;
    slow.times = 0;
    slow.ms = ms;
    sim.addFault(slow);
}

int historyRequests(const zsim::Simulator &sim)
{
    int n = 0;
    for (const zsim::Exchange &ex : sim.transcript())
        n += ex.request && ex.request->letter == 'H' ? 1 : 0;
    return n;
}

// The Downloads rows of a site's log database, newest last.
QStringList downloadTexts(const QString &siteFolder)
{
    QStringList texts;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(siteFolder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT str FROM Downloads ORDER BY rowid", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                texts << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return texts;
}

class SiteWindowLifetimes : public SiteWindow {
protected:
    // A site on the simulator, downloaded once in full.
    KSysSiteModel *downloadedSite(const QString &name)
    {
        if (!m_sim)
            startSimulator();
        m_db->SelectNode(m_db->GetRootModel());
        addTcpSite(name, QStringLiteral("127.0.0.1"), m_sim->port());
        auto *site = dynamic_cast<KSysSiteModel *>(node(name));
        if (!site)
            return nullptr;
        m_sim->clearFaults();
        site->Download();
        waitUntil([&] { return !site->IsDownloading() && site->GetSession() && site->GetSession()->isIdle(); }, 20000);
        return site;
    }
    // The site downloads again, every reply late, until a few history dumps are in.
    bool downloadSlowly(KSysSiteModel *site, int replyMs = 150)
    {
        slowReplies(*m_sim, replyMs);
        const int before = historyRequests(*m_sim);
        site->Download();
        return waitUntil([&] { return historyRequests(*m_sim) >= before + 2; }, 20000) &&
               site->GetSession()->getDownloadState() == KProxy::Downloading;
    }
    // Closes the database while `site` downloads; the download aborted as asked.
    void closeWhileDownloading(KSysSiteModel *site)
    {
        ASSERT_TRUE(downloadSlowly(site));
        boxes().expect(IDYES, QStringLiteral("Abort download?"));
        ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Deferred);
        ASSERT_TRUE(m_db->IsWaitBoxShown());
    }
    // Inside a nested loop: the session comes to rest and ticks go by; the
    // close must still wait.
    void sessionRestsUnder(KSysSiteModel *site, const char *what)
    {
        EXPECT_TRUE(waitUntil([&] { return !site->GetSession() || site->GetSession()->isIdle(); }, 20000));
        spin(700);
        EXPECT_TRUE(m_db->IsDatabaseOpen()) << "the close ended under " << what;
        EXPECT_TRUE(m_db->IsWaitBoxShown()) << what;
    }
    void waitClosed()
    {
        EXPECT_TRUE(waitUntil([&] { return !m_db->IsDatabaseOpen(); }, 30000));
        EXPECT_FALSE(m_db->IsWaitBoxShown());
        EXPECT_FALSE(QApplication::overrideCursor());
    }
};

// Close Site Database and exit while a site downloads slowly, still
// connecting or downloading, with the abort confirmed: the download stops, the
// database closes once the session has come to rest, and the attempt is
// written whole.
TEST_F(SiteWindowLifetimes, ACloseDuringASlowDownloadStopsItAndWritesItsAttempt)
{
    struct Way {
        const char *what;
        std::function<void()> close;
    };
    const Way ways[] = {
        {"Close Site Database", [&] { m_db->OnCommand(KCmd::ID_CLOSE_DB); }},
        {"exit", [&] { EXPECT_FALSE(m_app.MainFrame()->close()); }},
    };
    KSysSiteModel *site = downloadedSite(QStringLiteral("Slow"));
    ASSERT_TRUE(site);
    const QString folder = site->getSiteDirectory();
    const QString path = m_db->GetDatabasePath();
    for (const bool connecting : {true, false}) {
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(w.what) + (connecting ? ", still connecting" : ", downloading"));
            site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Slow")));
            ASSERT_TRUE(site);
            const int rowsBefore = int(downloadTexts(folder).size());
            if (connecting) {
                slowReplies(*m_sim, 300);
                const size_t start = m_sim->transcript().size();
                site->Download();
                ASSERT_TRUE(waitUntil([&] { return m_sim->transcript().size() > start; }, 5000));
                ASSERT_NE(site->GetSession()->getDownloadState(), KProxy::Downloading);
            } else {
                ASSERT_TRUE(downloadSlowly(site));
            }
            // Still connecting, the download is asked about as one that runs.
            boxes().expectAfter(300, IDYES, QStringLiteral("Abort download?"));
            boxes().setFailureHandler({});
            w.close();
            const int asked = historyRequests(*m_sim);
            waitClosed();
            spin(500);
            EXPECT_LE(historyRequests(*m_sim), asked + 1) << "the download ran on after its abort";
            const QStringList rows = downloadTexts(folder).mid(rowsBefore);
            EXPECT_TRUE(rows.join(u'|').contains(QStringLiteral("Download aborted"))) << rows.join(u'|').toStdString();
            EXPECT_EQ(KSysSiteModel::PendingDisposals(), 0);
            m_app.MainFrame()->show();
            ASSERT_TRUE(m_db->OpenSiteDatabase(path));
        }
    }
}

// What the user opens while a close waits for a session (a file dialog, a
// wizard, a password prompt, a graph's date range) keeps the tree: the close
// ends only once it is closed, and what it was opened for is done on a
// living node. A wizard cancelled meanwhile takes its node away at once.
TEST_F(SiteWindowLifetimes, ACloseNeverEndsUnderADialogOpenedWhileItWaits)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Spa"), QStringLiteral("10.0.0.9"), 1070);
    const QString path = m_db->GetDatabasePath();
    logdbfixture::DatFile file;
    file.type = 5; // VEXARD
    file.version = 160;
    file.traces = {0x2001, 0xFFFF, 0x2003, 0xFFFE};
    const QString hist = file.write(dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Spa")))->getSiteDirectory());
    KSysSiteModel *busy = nullptr;
    const auto busyRests = [&](const char *what) { sessionRestsUnder(busy, what); };

    struct Case {
        const char *what;
        std::function<void()> run;   // opens the dialog while the close waits
        std::function<void()> check; // on the database opened again
    };
    const Case cases[] = {
        {"Import History File",
         [&] {
             m_file = [&](KSiteDBWnd::FileDialog, const QString &) {
                 busyRests("the file dialog");
                 return hist;
             };
             m_db->SelectNode(node(QStringLiteral("Spa")));
             m_db->OnCommand(KCmd::ID_IMPORT_HISTORY);
             m_file = {};
         },
         [&] { EXPECT_TRUE(dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Spa")))->HasLogData()); }},
        {"graph Date Range",
         [&] {
             m_db->SelectNode(node(QStringLiteral("Spa")));
             click(1217);
             ASSERT_TRUE(waitUntil([&] { return graphFrames().size() == 1; }, 10000));
             boxes().expectDialog([&](QDialog &d) {
                 busyRests("the Date Range dialog");
                 d.reject();
             });
             graphFrames().front()->GetGraphManager()->SelectDateRange(true);
         },
         [&] { EXPECT_TRUE(graphFrames().isEmpty()); }},
        {"New Site wizard finished",
         [&] {
             m_wizard = [&](KPropWzd *w) {
                 w->show();
                 busyRests("the New Site wizard");
                 typeInto(w->GeneralPage()->Form()->NameEdit(), QStringLiteral("Late"));
                 w->next();
                 const bool ok = w->validateCurrentPage();
                 w->hide();
                 return ok;
             };
             m_db->SelectNode(m_db->GetRootModel());
             click(1213);
             m_wizard = {};
             EXPECT_TRUE(node(QStringLiteral("Late")));
         },
         [&] { EXPECT_TRUE(node(QStringLiteral("Late"))); }},
        {"New Group wizard cancelled",
         [&] {
             m_wizard = [&](KPropWzd *) {
                 busyRests("the New Group wizard");
                 return false;
             };
             m_db->SelectNode(m_db->GetRootModel());
             click(1214);
             m_wizard = {};
             EXPECT_FALSE(node(QStringLiteral("New Group"))) << "the unfinished group stayed in the tree";
         },
         [&] { EXPECT_FALSE(node(QStringLiteral("New Group"))); }},
        {"Site Database Password",
         [&] {
             boxes().expectPromptAfter(0, true, QStringLiteral("pw"), [&] { busyRests("the password prompt"); });
             boxes().expectPrompt(true, QStringLiteral("pw"));
             boxes().expect(IDOK, QStringLiteral("Password changed successfully"));
             m_db->OnCommand(KCmd::ID_DB_PASSWORD);
             boxes().expectPrompt(true, QStringLiteral("pw")); // asked when opened again
         },
         [&] { EXPECT_FALSE(m_db->GetRootModel()->GetPasswordHash().isEmpty()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
        ASSERT_TRUE(busy);
        closeWhileDownloading(busy);
        c.run();
        waitClosed();
        ASSERT_TRUE(m_db->OpenSiteDatabase(path));
        c.check();
        EXPECT_EQ(boxes().pendingAnswers(), 0);
    }
}

// A box read while "Please Wait..." is up sits on the main window, not on the
// wait box, and the wait ends only once it is answered.
TEST_F(SiteWindowLifetimes, ABoxReadDuringTheWaitOutlivesThePleaseWaitBox)
{
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(busy);
    closeWhileDownloading(busy);
    QWidget *wait = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("335") && w->isVisible())
            wait = w;
    ASSERT_TRUE(wait);
    QApplication::setActiveWindow(wait);
    ASSERT_EQ(QApplication::activeWindow(), wait);

    // The real boxes: a refused command's box, read for a while.
    zen::MessageBoxService::install(nullptr);
    QWidget *parent = wait;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = true;
        parent = box->parentWidget();
        sessionRestsUnder(busy, "the refusal box");
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
    });
    m_db->OnCommand(KCmd::ID_NEW_DB);
    zen::MessageBoxService::install(&boxes());
    EXPECT_TRUE(shown);
    EXPECT_NE(parent, wait);
    waitClosed();
}

// The User Default Trace Settings window edits the root record. While a
// close waits its command is refused; a window on the root that is open all
// the same when the close ends goes with the database.
TEST_F(SiteWindowLifetimes, TheDefaultTraceSettingsWindowGoesWithItsDatabase)
{
    KHistoryTraceFilterFrame::InstallUserDefaultsWindow();
    const auto uninstall = qScopeGuard([] {
        KHistoryTraceFilterFrame::CloseUserDefaults();
        KSiteTraceSettingsWindow::install(nullptr);
    });
    startSimulator();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(busy);
    const QString path = m_db->GetDatabasePath();
    CMainFrame *frame = m_app.MainFrame();
    QAction *command = frame->Action(KCmd::ID_DEFAULT_GRAPH_SETTINGS);
    ASSERT_TRUE(command);
    frame->UpdateCommandStates();
    EXPECT_TRUE(command->isEnabled());
    ASSERT_TRUE(frame->RouteCommand(KCmd::ID_DEFAULT_GRAPH_SETTINGS));
    ASSERT_TRUE(KHistoryTraceFilterFrame::UserDefaultsWindow());

    closeWhileDownloading(busy);
    EXPECT_FALSE(KHistoryTraceFilterFrame::UserDefaultsWindow());
    frame->UpdateCommandStates();
    EXPECT_FALSE(command->isEnabled());
    EXPECT_FALSE(frame->RouteCommand(KCmd::ID_DEFAULT_GRAPH_SETTINGS));
    boxes().expect(IDOK, QStringLiteral("The site database is still being closed"));
    m_db->ShowDefaultTraceSettings();
    EXPECT_FALSE(KHistoryTraceFilterFrame::UserDefaultsWindow());

    // Opened on the root by way of the graphs themselves.
    KSiteTraceSettingsWindow::instance()->Show(*m_db->GetRootModel());
    const QPointer<KHistoryTraceFilterFrame> window = KHistoryTraceFilterFrame::UserDefaultsWindow();
    ASSERT_TRUE(window);
    waitClosed();
    EXPECT_FALSE(window) << "the window outlived its database";
    if (window)
        QTest::mouseClick(window->GetView()->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(boxes().pendingAnswers(), 0);

    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    frame->UpdateCommandStates();
    EXPECT_TRUE(command->isEnabled());
}

// A drag held while the close ends is cancelled before anything goes: the
// group it folded is unfolded again (and saved so), the mouse is let go.
TEST_F(SiteWindowLifetimes, ADragHeldWhileACloseEndsIsCancelledFirst)
{
    startSimulator();
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    m_db->SelectNode(m_db->GetRootModel());
    click(1214);
    KSysModel *group = node(QStringLiteral("New Group"));
    ASSERT_TRUE(group);
    m_db->SelectNode(group);
    addTcpSite(QStringLiteral("Inner"), QStringLiteral("10.0.0.3"), 1070);
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(busy);
    const QString path = m_db->GetDatabasePath();
    closeWhileDownloading(busy);

    m_db->Tree()->expandAll();
    ASSERT_TRUE(group->IsExpanded());
    QWidget *vp = m_db->Tree()->viewport();
    const QPoint from = centre(group);
    windowMouse(QTest::MousePress, vp, from);
    windowMouse(QTest::MouseMove, vp, from + QPoint(QApplication::startDragDistance() + 2, 0));
    ASSERT_TRUE(m_db->Tree()->IsDragging());
    waitClosed();
    EXPECT_FALSE(m_db->Tree()->IsDragging());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    windowMouse(QTest::MouseRelease, vp, from);

    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    group = node(QStringLiteral("New Group"));
    ASSERT_TRUE(group && node(QStringLiteral("Inner")));
    EXPECT_TRUE(group->IsExpanded());
    EXPECT_EQ(node(QStringLiteral("Inner"))->GetParent(), group);
}

// A site dragged while its delete waits: the drag ends when its row goes,
// the site stays deleted, the group it is let go over is unharmed.
TEST_F(SiteWindowLifetimes, ADragOfASiteThatAWaitingDeleteFreesEndsWithItsRow)
{
    startSimulator();
    m_wizard = [](KPropWzd *w) { return w->validateCurrentPage(); };
    m_db->SelectNode(m_db->GetRootModel());
    click(1214);
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Busy"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *busy = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Busy")));
    ASSERT_TRUE(busy && node(QStringLiteral("New Group")));
    const QString folder = busy->getSiteDirectory();
    const QString path = m_db->GetDatabasePath();
    ASSERT_TRUE(downloadSlowly(busy));
    m_db->SelectNode(busy);
    boxes().setFailureHandler({}); // "This will delete the directory" and "Abort download?": OK and Yes
    m_db->OnCommand(KCmd::ID_DELETE);
    ASSERT_TRUE(m_db->IsDeferredActionRunning());

    m_db->Tree()->expandAll();
    QWidget *vp = m_db->Tree()->viewport();
    const QPoint from = centre(busy);
    const QPoint to = centre(node(QStringLiteral("New Group")));
    windowMouse(QTest::MousePress, vp, from);
    windowMouse(QTest::MouseMove, vp, from + QPoint(QApplication::startDragDistance() + 2, 0));
    ASSERT_TRUE(m_db->Tree()->IsDragging());
    EXPECT_TRUE(waitUntil([&] { return !m_db->IsDeferredActionRunning(); }, 30000));
    EXPECT_FALSE(node(QStringLiteral("Busy")));
    EXPECT_FALSE(m_db->Tree()->IsDragging());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    windowMouse(QTest::MouseMove, vp, to);
    windowMouse(QTest::MouseRelease, vp, to);
    EXPECT_FALSE(node(QStringLiteral("Busy")));
    EXPECT_TRUE(node(QStringLiteral("New Group"))->Children().empty());
    EXPECT_FALSE(QFileInfo::exists(folder));

    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
    EXPECT_FALSE(node(QStringLiteral("Busy")));
    ASSERT_TRUE(node(QStringLiteral("New Group")));
    EXPECT_TRUE(node(QStringLiteral("New Group"))->Children().empty());
}

// While a delete waits for the site's session, nothing starts or opens on that
// site: Download, Monitor, Settings and View Logs are refused with a box that
// says why, an automatic download only in the activity log. The session is
// left to end as agreed, so the site goes as soon as it rests, asked nothing
// more.
TEST_F(SiteWindowLifetimes, NothingStartsOnASiteWhileItsDeleteWaits)
{
    KSysSiteModel *site = downloadedSite(QStringLiteral("Busy"));
    ASSERT_TRUE(site);
    const QString folder = site->getSiteDirectory();
    ASSERT_TRUE(site->HasLogDataCached());
    ASSERT_TRUE(downloadSlowly(site));
    m_db->SelectNode(site);
    // Answered at once, however slowly other boxes are read: the delete must
    // find the download still running.
    boxes().expectAfter(0, IDOK, QStringLiteral("This will delete the directory"));
    boxes().expectAfter(0, IDYES, QStringLiteral("Abort download?"));
    m_db->OnCommand(KCmd::ID_DELETE);
    ASSERT_TRUE(m_db->IsDeferredActionRunning());
    ASSERT_EQ(node(QStringLiteral("Busy")), site);

    const QString refused = QStringLiteral("The site Busy is being deleted");
    struct Command {
        const char *what;
        std::function<void()> run;
        bool box;
    };
    const Command commands[] = {
        {"Download", [&] { m_db->OnCommand(KCmd::ID_DOWNLOAD); }, true},
        {"Monitor", [&] { m_db->OnCommand(KCmd::ID_MONITOR); }, true},
        {"Settings", [&] { m_db->OnCommand(KCmd::ID_SETTINGS); }, true},
        {"View Logs", [&] { m_db->OnCommand(KCmd::ID_VIEW_LOGS); }, true},
        {"automatic download", [&] { site->StartAutoDownload(); }, false},
    };
    for (const Command &c : commands) {
        SCOPED_TRACE(c.what);
        if (!node(QStringLiteral("Busy")))
            break; // gone already: nothing left to refuse
        KActivityLog::ResetForTest();
        if (c.box)
            boxes().expect(IDOK, refused);
        c.run();
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(refused));
        EXPECT_FALSE(settingsOf(site));
        EXPECT_TRUE(graphFrames().isEmpty());
    }
    // Gone once its session rests, long before the wait would give up.
    EXPECT_TRUE(waitUntil([&] { return !m_db->IsDeferredActionRunning(); }, 20000));
    EXPECT_FALSE(node(QStringLiteral("Busy")));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(m_db->IsWaitBoxShown());
    int asked = 0;
    for (const auto &box : boxes().boxes())
        asked += box.text.contains(QStringLiteral("Abort download?")) ? 1 : 0;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(waitUntil([] { return KSysSiteModel::PendingDisposals() == 0; }, 20000));
}

// Close Site Database, exit and Delete, each at many moments of a slow first
// download and with "Abort download?" answered both ways: nothing is freed
// under the session, a refused command changes nothing, and what was agreed
// to completes.
TEST_F(SiteWindowLifetimes, CloseExitAndDeleteAtManyMomentsOfASlowDownload)
{
    startSimulator();
    const QString path = m_db->GetDatabasePath();
    // How many requests a whole download takes.
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Measure"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *measure = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Measure")));
    ASSERT_TRUE(measure);
    measure->Download();
    ASSERT_TRUE(waitUntil([&] { return measure->GetSession() && measure->GetSession()->isIdle(); }, 20000));
    const int whole = int(m_sim->transcript().size());
    ASSERT_GT(whole, 4);

    enum Action { Close, Exit, Delete };
    const std::pair<Action, const char *> actions[] = {{Close, "Close"}, {Exit, "exit"}, {Delete, "Delete"}};
    const int answers[] = {IDYES, IDNO};
    const int moments[] = {1, whole / 3, whole * 2 / 3, whole - 1};
    boxes().setFailureHandler({});
    int n = 0;
    for (const auto &[action, what] : actions) {
        for (int answer : answers) {
            for (int moment : moments) {
                SCOPED_TRACE(QStringLiteral("%1 after request %2 of %3, abort answered %4")
                                 .arg(QLatin1String(what))
                                 .arg(moment)
                                 .arg(whole)
                                 .arg(answer == IDYES ? "Yes" : "No")
                                 .toStdString());
                const QString name = QStringLiteral("Site %1").arg(++n);
                m_db->SelectNode(m_db->GetRootModel());
                m_sim->clearFaults();
                addTcpSite(name, QStringLiteral("127.0.0.1"), m_sim->port());
                auto *site = dynamic_cast<KSysSiteModel *>(node(name));
                ASSERT_TRUE(site);
                const QString folder = site->getSiteDirectory();
                slowReplies(*m_sim, 10);
                const size_t start = m_sim->transcript().size();
                site->Download();
                waitUntil([&] { return m_sim->transcript().size() >= start + size_t(moment); }, 20000);

                boxes().clear();
                if (action == Delete && KLogDBMgr::DatabaseExists(folder))
                    boxes().expect(IDOK, QStringLiteral("This will delete the directory"));
                boxes().expect(answer, QStringLiteral("Abort download?"));
                switch (action) {
                case Close:
                    m_db->OnCommand(KCmd::ID_CLOSE_DB);
                    break;
                case Exit:
                    m_app.MainFrame()->close();
                    break;
                case Delete:
                    m_db->SelectNode(site);
                    m_db->OnCommand(KCmd::ID_DELETE);
                    break;
                }
                bool asked = false;
                for (const auto &box : boxes().boxes())
                    asked = asked || box.text.contains(QStringLiteral("Abort download?"));
                EXPECT_TRUE(asked || moment != 1) << "a download still connecting was not asked about";
                // Not asked: the download had not begun, or ended before the
                // question (a box before it was read for a while).
                if (!asked)
                    boxes().clear();
                EXPECT_TRUE(waitUntil([&] { return !m_db->IsDeferredActionRunning(); }, 30000));
                // A No keeps the database and the site, even when the download
                // ran to its end while the question was read.
                const bool refused = asked && answer == IDNO;
                if (refused) {
                    ASSERT_TRUE(m_db->IsDatabaseOpen());
                    ASSERT_EQ(node(name), site);
                    EXPECT_TRUE(waitUntil([&] { return site->GetSession()->isIdle(); }, 30000));
                } else if (action == Delete) {
                    ASSERT_TRUE(m_db->IsDatabaseOpen());
                    EXPECT_FALSE(node(name));
                    EXPECT_FALSE(QFileInfo::exists(folder));
                } else {
                    EXPECT_FALSE(m_db->IsDatabaseOpen());
                }
                EXPECT_FALSE(m_db->IsWaitBoxShown());
                EXPECT_FALSE(QApplication::overrideCursor());
                EXPECT_TRUE(waitUntil([] { return KSysSiteModel::PendingDisposals() == 0; }, 20000));
                if (!m_db->IsDatabaseOpen()) {
                    if (action == Exit) {
                        EXPECT_TRUE(waitUntil([&] { return !m_app.MainFrame()->isVisible(); }, 5000));
                    }
                    m_app.MainFrame()->show();
                    ASSERT_TRUE(m_db->OpenSiteDatabase(path));
                }
                // The site goes, to keep the tree small.
                if (KSysModel *left = node(name)) {
                    m_sim->clearFaults();
                    m_db->SelectNode(left);
                    boxes().clear();
                    m_db->OnCommand(KCmd::ID_DELETE);
                    ASSERT_TRUE(waitUntil([&] { return !node(name); }, 30000));
                }
            }
        }
    }
}

// Close Site Database while two sites download: the first agrees to abort,
// the second refuses. The close is refused before it changes anything: the
// first site's download, let go only for a close that did not happen, runs on.
TEST_F(SiteWindowLifetimes, ACloseOneSiteRefusesChangesNoOtherSite)
{
    KSysSiteModel *first = downloadedSite(QStringLiteral("First"));
    ASSERT_TRUE(first);
    // The second site's controller: a line of its own.
    zsim::Simulator other(m_sim->config());
    ASSERT_TRUE(other.start());
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Second"), QStringLiteral("127.0.0.1"), other.port());
    auto *second = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Second")));
    ASSERT_TRUE(second);
    second->Download();
    ASSERT_TRUE(waitUntil([&] { return second->GetSession() && second->GetSession()->isIdle(); }, 20000));
    slowReplies(*m_sim, 150);
    slowReplies(other, 150);
    first->Download();
    second->Download();
    const auto downloading = [](KSysSiteModel *site) {
        return site->GetSession() && site->GetSession()->getDownloadState() == KProxy::Downloading;
    };
    ASSERT_TRUE(waitUntil([&] { return downloading(first) && downloading(second); }, 20000));
    boxes().expect(IDYES, QStringLiteral("Abort download?"));
    boxes().expect(IDNO, QStringLiteral("Abort download?"));
    m_db->OnCommand(KCmd::ID_CLOSE_DB);
    EXPECT_TRUE(m_db->IsDatabaseOpen());
    EXPECT_FALSE(m_db->IsWaitBoxShown());
    EXPECT_TRUE(downloading(first)) << "a site that agreed was stopped by a close that was refused";
    EXPECT_TRUE(downloading(second));
    m_sim->clearFaults();
    other.clearFaults();
    EXPECT_TRUE(waitUntil([&] { return first->GetSession()->isIdle() && second->GetSession()->isIdle(); }, 30000));
    // Its next close asks again.
    slowReplies(*m_sim, 150);
    first->Download();
    ASSERT_TRUE(waitUntil([&] { return downloading(first); }, 20000));
    boxes().expect(IDNO, QStringLiteral("Abort download?"));
    m_db->OnCommand(KCmd::ID_CLOSE_DB);
    EXPECT_TRUE(m_db->IsDatabaseOpen());
    EXPECT_TRUE(downloading(first));
    m_sim->clearFaults();
    EXPECT_TRUE(waitUntil([&] { return first->GetSession()->isIdle(); }, 30000));
}

// A download runs while the user closes; "Abort download?" is answered Yes,
// then a later question of the same close is turned down: Cancel to a
// settings window's "Save changes?", or No to closing without the changes a
// failed save could not write. The close is refused before it has changed
// anything: the download runs on to its end, the settings window keeps its
// edit, and nothing waits to close.
TEST_F(SiteWindowLifetimes, ACloseTurnedDownAtALaterQuestionLeavesTheDownloadRunning)
{
    KSysSiteModel *site = downloadedSite(QStringLiteral("Busy"));
    ASSERT_TRUE(site);
    const auto closeDb = [&] { m_db->OnCommand(KCmd::ID_CLOSE_DB); };
    const auto exitApp = [&] { EXPECT_FALSE(m_app.MainFrame()->close()); };
    const auto deleteSite = [&] {
        m_db->SelectNode(site);
        QTest::keyClick(m_db->Tree(), Qt::Key_Delete);
    };
    struct Way {
        const char *what;
        std::function<void()> give;
        bool deletes;
        bool saveFails; // else a settings window with an edit is open
    };
    const Way ways[] = {
        {"Close Site Database, Cancel to Save changes", closeDb, false, false},
        {"Exit, Cancel to Save changes", exitApp, false, false},
        {"Delete, Cancel to Save changes", deleteSite, true, false},
        {"Close Site Database, No to closing without saving", closeDb, false, true},
        {"Exit, No to closing without saving", exitApp, false, true},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        QPointer<KPropFrame> settings;
        if (!w.saveFails) {
            m_db->SelectNode(site);
            click(1218);
            settings = settingsOf(site);
            ASSERT_TRUE(settings);
            typeInto(child<QLineEdit>(settings, "1034"), QStringLiteral("Pat"));
            ASSERT_TRUE(settings->IsFrameModified());
        }
        ASSERT_TRUE(downloadSlowly(site));
        // However slowly the boxes are read, the download is still under way
        // when the last one is answered.
        slowReplies(*m_sim, 2000);
        if (w.deletes)
            boxes().expect(IDOK, QStringLiteral("This will delete the directory"));
        boxes().expect(IDYES, QStringLiteral("Abort download?"));
        if (w.saveFails) {
            m_db->GetRootModel()->SetModifiedFlag(true);
            KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
            boxes().expect(IDNO, QStringLiteral("Close the site database without saving these changes?"));
        } else {
            boxes().expect(IDCANCEL, QStringLiteral("Settings have changed. Save changes?"));
        }
        w.give();
        KSiteDatabase::SetRenameForTest({});
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        ASSERT_TRUE(m_db->IsDatabaseOpen());
        ASSERT_EQ(node(QStringLiteral("Busy")), site);
        EXPECT_FALSE(m_db->IsDeferredActionRunning());
        EXPECT_FALSE(m_db->IsWaitBoxShown());
        ASSERT_TRUE(site->GetSession());
        EXPECT_EQ(site->GetSession()->getDownloadState(), KProxy::Downloading) << "the download was stopped";
        if (!w.saveFails) {
            EXPECT_EQ(settingsOf(site), settings.data());
            EXPECT_TRUE(settings && settings->IsFrameModified());
        }

        m_sim->clearFaults();
        ASSERT_TRUE(waitUntil([&] { return site->GetSession()->isIdle(); }, 60000));
        EXPECT_FALSE(site->IsDownloadFailed()) << site->GetLastFailedText().toStdString();
        if (settings) {
            boxes().expect(IDNO, QStringLiteral("Settings have changed. Save changes?"));
            settings->SubWindow()->close();
            spin(20);
        }
    }
}

// Every way a close of the database (Close, Exit, New, Open) or a delete can
// be turned down while a site downloads: at its first questions (a No to
// "Abort download?" also while the download still connects, and when it ended
// while the question was read), or at its last step after it waited for the
// aborted download to end ("Save changes?" of a settings window opened and
// changed during the wait, or a save that fails then). Afterwards the database is open as before: the schedule's
// minute timer runs, the database is no longer marked closing, the main
// window is up, a settings window turned down keeps its edit, and a session
// is stopped only where its abort was agreed and the close then waited.
enum class CloseCommand { Close, Exit, New, Open, Delete };

class ACloseTurnedDownAnywhere : public SiteWindowLifetimes, public ::testing::WithParamInterface<CloseCommand> {};

TEST_P(ACloseTurnedDownAnywhere, LeavesTheDatabaseRunning)
{
    KSysSiteModel *site = downloadedSite(QStringLiteral("Busy"));
    ASSERT_TRUE(site);
    const QString path = m_db->GetDatabasePath();
    // Another database for Open to go to.
    ASSERT_TRUE(m_db->SaveSiteDatabase());
    const QString other = m_data + QStringLiteral("/Other.zn");
    ASSERT_TRUE(QFile::copy(path, other));
    CMainFrame *frame = m_app.MainFrame();
    ASSERT_TRUE(frame->IsAutoDownloadTimerRunning());
    const auto renameWorks = qScopeGuard([] { KSiteDatabase::SetRenameForTest({}); });

    using enum CloseCommand;
    const CloseCommand command = GetParam();
    enum Refusal {
        NoWhileConnecting,  // "Abort download?" while the download connects
        NoAsItEnds,         // "Abort download?" while the download ends
        NoToAbort,          // "Abort download?"
        CancelSettings,     // "Save changes?" of a window changed before the close
        NoToUnsaved,        // closing without the changes a failed save could not write
        CancelLateSettings, // "Save changes?" of a window opened and changed during the wait
        NoToLateUnsaved,    // the save at the end of the wait fails
    };
    const std::pair<Refusal, const char *> refusals[] = {
        {NoWhileConnecting, "No to Abort download, connecting"},
        {NoAsItEnds, "No to Abort download, the download ending"},
        {NoToAbort, "No to Abort download"},
        {CancelSettings, "Cancel to Save changes"},
        {NoToUnsaved, "No to closing without saving"},
        {CancelLateSettings, "Cancel to Save changes after a wait"},
        {NoToLateUnsaved, "No to closing without saving after a wait"}};
    const auto downloading = [&] {
        return site->GetSession() && site->GetSession()->getDownloadState() == KProxy::Downloading;
    };
    int made = 0;
    for (const auto &[refusal, refusalText] : refusals) {
        // A delete saves nothing, and asks nothing more once it has waited.
        if (command == Delete && refusal != NoToAbort && refusal != CancelSettings && refusal != NoWhileConnecting &&
            refusal != NoAsItEnds)
            continue;
        SCOPED_TRACE(refusalText);
        const bool waits = refusal == CancelLateSettings || refusal == NoToLateUnsaved;
        QPointer<KPropFrame> settings;
        const auto openChangedSettings = [&] {
            m_db->SelectNode(site);
            click(1218);
            settings = settingsOf(site);
            ASSERT_TRUE(settings);
            typeInto(child<QLineEdit>(settings, "1034"), QStringLiteral("Pat"));
            ASSERT_TRUE(settings->IsFrameModified());
        };
        const auto saveFails = [&] {
            m_db->GetRootModel()->SetModifiedFlag(true);
            KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
        };
        if (refusal == CancelSettings)
            openChangedSettings();
        if (refusal == NoWhileConnecting) {
            ASSERT_TRUE(site->GetSession() && site->GetSession()->isIdle());
            slowReplies(*m_sim, 2000);
            site->Download();
            ASSERT_EQ(site->GetSession()->getConnectionState(), KProxy::Connecting);
        } else if (!downloading()) {
            ASSERT_TRUE(downloadSlowly(site));
        }
        // However slowly the boxes are read, the download is still under
        // way when the first step's last one is answered.
        if (refusal != NoAsItEnds)
            slowReplies(*m_sim, 2000);

        boxes().clear();
        if (command == Delete)
            boxes().expect(IDOK, QStringLiteral("This will delete the directory"));
        if (refusal == NoAsItEnds) {
            boxes().expectAfter(0, IDNO, QStringLiteral("Abort download?"), [&] {
                m_sim->clearFaults();
                // The session is not idle while its question is up.
                EXPECT_TRUE(waitUntil(
                    [&] {
                        return !site->IsDownloading() &&
                               site->GetSession()->getConnectionState() == KProxy::NotConnected;
                    },
                    30000));
            });
        } else {
            boxes().expect(refusal == NoToAbort || refusal == NoWhileConnecting ? IDNO : IDYES,
                           QStringLiteral("Abort download?"));
        }
        if (refusal == CancelSettings)
            boxes().expect(IDCANCEL, QStringLiteral("Settings have changed. Save changes?"));
        if (refusal == NoToUnsaved) {
            saveFails();
            boxes().expect(IDNO, QStringLiteral("Close the site database without saving these changes?"));
        }
        const QString fresh = m_data + QStringLiteral("/New%1.zn").arg(++made);
        switch (command) {
        case Close:
            m_db->OnCommand(KCmd::ID_CLOSE_DB);
            break;
        case Exit:
            EXPECT_FALSE(frame->close());
            break;
        case New:
            m_file = [fresh](KSiteDBWnd::FileDialog, const QString &) { return fresh; };
            m_db->OnCommand(KCmd::ID_NEW_DB);
            break;
        case Open:
            m_file = [other](KSiteDBWnd::FileDialog, const QString &) { return other; };
            m_db->OnCommand(KCmd::ID_OPEN_DB);
            break;
        case Delete:
            m_db->SelectNode(site);
            m_db->OnCommand(KCmd::ID_DELETE);
            break;
        }
        KSiteDatabase::SetRenameForTest({});
        if (waits) {
            // Under "Please Wait...", then turned down at the last step.
            ASSERT_TRUE(m_db->IsDeferredActionRunning());
            ASSERT_TRUE(m_db->IsWaitBoxShown());
            if (refusal == CancelLateSettings) {
                openChangedSettings();
                boxes().expect(IDCANCEL, QStringLiteral("Settings have changed. Save changes?"));
            } else {
                saveFails();
                boxes().expect(IDNO, QStringLiteral("Close the site database without saving these changes?"));
            }
            EXPECT_TRUE(waitUntil([&] { return !m_db->IsDeferredActionRunning(); }, 30000));
            KSiteDatabase::SetRenameForTest({});
        }
        EXPECT_EQ(boxes().pendingAnswers(), 0);

        ASSERT_TRUE(m_db->IsDatabaseOpen());
        EXPECT_EQ(m_db->GetDatabasePath(), path);
        ASSERT_EQ(node(QStringLiteral("Busy")), site);
        EXPECT_FALSE(m_db->IsDeferredActionRunning());
        EXPECT_FALSE(m_db->IsWaitBoxShown());
        EXPECT_FALSE(QApplication::overrideCursor());
        EXPECT_FALSE(m_db->Database().IsClosing());
        EXPECT_FALSE(site->IsBeingDeleted());
        EXPECT_TRUE(frame->IsAutoDownloadTimerRunning()) << "the automatic downloads were stopped for good";
        if (!frame->IsAutoDownloadTimerRunning())
            frame->StartAutoDownloadTimer(); // the next row on its own
        spin(50);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(QFileInfo::exists(fresh));
        if (refusal == CancelSettings || refusal == CancelLateSettings) {
            EXPECT_EQ(settingsOf(site), settings.data());
            EXPECT_TRUE(settings && settings->IsFrameModified());
        }
        if (waits) {
            // The abort the user agreed to ran while the close waited.
            EXPECT_TRUE(!site->GetSession() || site->GetSession()->isIdle());
        } else if (refusal == NoAsItEnds) {
            EXPECT_FALSE(site->IsDownloadFailed()) << site->GetLastFailedText().toStdString();
        } else {
            EXPECT_TRUE(site->GetSession() && site->GetSession()->isDownloading()) << "the download was stopped";
        }
        if (refusal == NoWhileConnecting) {
            // Whole, as asked for.
            m_sim->clearFaults();
            EXPECT_TRUE(waitUntil([&] { return site->GetSession()->isIdle(); }, 30000));
            EXPECT_FALSE(site->IsDownloadFailed()) << site->GetLastFailedText().toStdString();
        }
        if (settings) {
            boxes().expect(IDNO, QStringLiteral("Settings have changed. Save changes?"));
            settings->SubWindow()->close();
            spin(20);
            EXPECT_FALSE(settings);
        }
        EXPECT_EQ(boxes().pendingAnswers(), 0);
    }
    m_sim->clearFaults();
    EXPECT_TRUE(waitUntil([&] { return !site->GetSession() || site->GetSession()->isIdle(); }, 60000));
}

std::string closeCommandName(const ::testing::TestParamInfo<CloseCommand> &info)
{
    static const char *const names[] = {"CloseSiteDatabase", "Exit", "New", "Open", "Delete"};
    return names[int(info.param)];
}

void PrintTo(CloseCommand command, std::ostream *os)
{
    static const char *const words[] = {"Close Site Database", "Exit", "New", "Open", "Delete"};
    *os << "the close by " << words[int(command)];
}

INSTANTIATE_TEST_SUITE_P(SiteWindowLifetimes, ACloseTurnedDownAnywhere,
                         ::testing::Values(CloseCommand::Close, CloseCommand::Exit, CloseCommand::New,
                                           CloseCommand::Open, CloseCommand::Delete),
                         closeCommandName);

// A history import holds its site from its file dialog to its last row, as a
// delete does: Download, Monitor, Settings and View Logs are refused with a
// box, and an automatic download falling due stays due and runs once the
// import has ended. An import does not start on a site whose session runs.
TEST_F(SiteWindowLifetimes, AHistoryImportHoldsItsSiteUnderItsDialogAndQuestions)
{
    KSysSiteModel *site = downloadedSite(QStringLiteral("Pool"));
    ASSERT_TRUE(site);
    const auto clock = qScopeGuard([] { zen::Clock::setSource({}); });
    const QDate monday(2026, 3, 2);
    const QString refused = QStringLiteral("A history file is being imported into site Pool");

    // What the user and the schedule try while the import holds the site.
    const auto tryEverything = [&] {
        struct Command {
            const char *what;
            int id;
        };
        const Command commands[] = {{"Download", KCmd::ID_DOWNLOAD},
                                    {"Monitor", KCmd::ID_MONITOR},
                                    {"Settings", KCmd::ID_SETTINGS},
                                    {"View Logs", KCmd::ID_VIEW_LOGS},
                                    {"Import History File", KCmd::ID_IMPORT_HISTORY}};
        for (const Command &c : commands) {
            SCOPED_TRACE(c.what);
            m_db->SelectNode(site);
            boxes().expect(IDOK, refused);
            m_db->OnCommand(c.id);
            EXPECT_EQ(boxes().pendingAnswers(), 0);
        }
        zen::Clock::setFixed(QDateTime(monday, QTime(9, 1, 30)));
        m_db->CheckAppointments();
        EXPECT_FALSE(site->GetSession() && !site->GetSession()->isIdle()) << "a session started on the site";
        EXPECT_FALSE(settingsOf(site));
        EXPECT_TRUE(graphFrames().isEmpty());
    };
    const auto dueAt901 = [&] {
        zen::Clock::setFixed(QDateTime(monday, QTime(9, 0)));
        site->SetOwnAutoDownloadTime(true, QTime(9, 1));
        site->SetWeekdays({0, 1, 0, 0, 0, 0, 0});
        ASSERT_EQ(site->GetAppointment()->GetTime(), QDateTime(monday, QTime(9, 1)));
    };
    const auto dueDownloadRuns = [&] {
        EXPECT_FALSE(site->IsImporting());
        EXPECT_EQ(site->GetAppointment()->GetTime(), QDateTime(monday, QTime(9, 1))) << "the due download moved";
        m_db->CheckAppointments();
        EXPECT_TRUE(site->GetSession() && site->IsAutoDownloadRunning()) << "the day's download did not start";
        EXPECT_TRUE(waitUntil([&] { return site->GetSession()->isIdle(); }, 30000));
    };

    // A history file of other traces than the controller's: the import tells
    // of the change and asks before it goes on.
    logdbfixture::DatFile file;
    file.type = 5; // VEXARD
    file.version = 160;
    file.traces = {0x2001, 0x2003, 0xFFFE};
    const QString history = file.write(m_data);
    ASSERT_FALSE(history.isEmpty());
    const QString changed = QStringLiteral("has detected a change in the system's history configuration.");
    const QString goOn = QStringLiteral("Do you wish to continue?");

    // Under the file dialog.
    dueAt901();
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) {
        tryEverything();
        boxes().expect(IDOK, changed);
        boxes().expect(IDYES, goOn);
        return history;
    };
    m_db->SelectNode(site);
    m_db->OnCommand(KCmd::ID_IMPORT_HISTORY);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    dueDownloadRuns();

    // Under its questions.
    dueAt901();
    m_file = [&](KSiteDBWnd::FileDialog, const QString &) { return history; };
    boxes().expectAfter(0, IDOK, changed, [&] {
        tryEverything();
        boxes().expectAfter(0, IDYES, goOn, tryEverything);
    });
    m_db->SelectNode(site);
    m_db->OnCommand(KCmd::ID_IMPORT_HISTORY);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    dueDownloadRuns();

    // A site whose session runs takes no import, and is not asked for a file.
    ASSERT_TRUE(downloadSlowly(site));
    m_dialogs.clear();
    boxes().expect(IDOK, QStringLiteral("Site Pool is connected"));
    m_db->SelectNode(site);
    m_db->OnCommand(KCmd::ID_IMPORT_HISTORY);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    EXPECT_TRUE(m_dialogs.isEmpty());
    boxes().expect(IDOK, QStringLiteral("Site Pool is connected"));
    EXPECT_FALSE(site->ImportHistoryFile(history));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    m_sim->clearFaults();
    EXPECT_TRUE(waitUntil([&] { return site->GetSession()->isIdle(); }, 60000));
    EXPECT_FALSE(site->IsDownloadFailed()) << site->GetLastFailedText().toStdString();
}

// The line is lost while a box of the connection's set-up is up, and the
// controller is back at once. An automatic download falling due right after
// connects afresh and downloads: nothing of the lost link's close is taken up
// by it, and no failed attempt joins the history for that link.
TEST_F(SiteWindowLifetimes, AnAutomaticDownloadRightAfterALineLostUnderASetUpBoxDownloads)
{
    KSysSiteModel *site = downloadedSite(QStringLiteral("Pool"));
    ASSERT_TRUE(site);
    const QString folder = site->getSiteDirectory();
    const auto clock = qScopeGuard([] { zen::Clock::setSource({}); });
    const QDate monday(2026, 3, 2);
    zen::Clock::setFixed(QDateTime(monday, QTime(9, 0)));
    site->SetOwnAutoDownloadTime(true, QTime(9, 1));
    site->SetWeekdays({0, 1, 0, 0, 0, 0, 0});

    // The controller now runs a newer firmware: the set-up warns of it.
    zsim::SimConfig config = m_sim->config();
    config.port = m_sim->port();
    const auto restart = [&](bool newer) {
        m_sim->stop();
        zsim::SimConfig c = config;
        if (newer)
            c.controller.values.push_back({QStringLiteral("PC_PROG_VER"), QStringLiteral("161")});
        m_sim = std::make_unique<zsim::Simulator>(c);
        QString error;
        ASSERT_TRUE(m_sim->start(&error)) << error.toStdString();
    };
    restart(true);
    boxes().expectAfter(0, IDOK, QStringLiteral("does not fully"), [&] {
        m_sim->stop();
        EXPECT_TRUE(waitUntil(
            [&] { return site->GetSession()->getConnectionState() == KProxy::NotConnected; }, 10000));
    });
    boxes().expect(IDOK, QStringLiteral("error:"));
    m_db->SelectNode(site);
    m_db->OnCommand(KCmd::ID_DOWNLOAD);
    EXPECT_TRUE(waitUntil([&] { return boxes().pendingAnswers() == 0; }, 20000));
    restart(false);

    // Due now; the schedule ticks until the download has run.
    zen::Clock::setFixed(QDateTime(monday, QTime(9, 1, 30)));
    EXPECT_TRUE(waitUntil(
        [&] {
            m_db->CheckAppointments();
            return site->GetAppointment()->GetTime().date() != monday && site->GetSession()->isIdle();
        },
        30000));
    EXPECT_EQ(site->GetAppointment()->GetFailures(), 0);
    // The history, read once the database has let go of it.
    ASSERT_EQ(m_db->CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand), KSiteDatabaseWindow::Closed);
    // The user's download ended with the line's own cause; the automatic one
    // downloaded, and no attempt failed for the link that was going down.
    const QString history = downloadTexts(folder).join(u'|');
    EXPECT_EQ(history.count(QStringLiteral("Download successfully completed")), 2) << history.toStdString();
    EXPECT_TRUE(history.contains(QStringLiteral("closed by the remote side"))) << history.toStdString();
    EXPECT_FALSE(history.contains(QStringLiteral("Connection failure"))) << history.toStdString();
}

// An automatic download falls due while the site's monitoring connects, and
// again while it is set up: the site is busy, nothing joins its history, and
// the download stays due at its own time; once the monitoring polls, the
// next tick runs it on the monitored link.
TEST_F(SiteWindowLifetimes, AnAutomaticDownloadDueWhileMonitoringIsSetUpRunsOnceItPolls)
{
    // A controller type that is monitored with access levels.
    zsim::SimConfig config;
    config.controller.type = QStringLiteral("NCVXW");
    config.controller.version = 130;
    config.controller.seed = 3;
    m_sim = std::make_unique<zsim::Simulator>(config);
    QString error;
    ASSERT_TRUE(m_sim->start(&error)) << error.toStdString();
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Pool"), QStringLiteral("127.0.0.1"), m_sim->port());
    auto *site = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Pool")));
    ASSERT_TRUE(site);
    const QString folder = site->getSiteDirectory();
    const auto clock = qScopeGuard([] { zen::Clock::setSource({}); });
    const QDate monday(2026, 3, 2);
    zen::Clock::setFixed(QDateTime(monday, QTime(9, 0)));
    site->SetOwnAutoDownloadTime(true, QTime(9, 1));
    site->SetWeekdays({0, 1, 0, 0, 0, 0, 0});
    const QDateTime due(monday, QTime(9, 1));
    ASSERT_EQ(site->GetAppointment()->GetTime(), due);

    // Every reply late: the set-up's stages last long enough to be met.
    slowReplies(*m_sim, 150);
    boxes().expectPrompt(true, QString());
    m_db->SelectNode(site);
    m_db->OnCommand(KCmd::ID_MONITOR);
    KProxy *session = site->GetSession();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->getConnectionState(), KProxy::Connecting);
    zen::Clock::setFixed(QDateTime(monday, QTime(9, 1, 30)));
    const auto tickFindsItBusy = [&](const char *when) {
        SCOPED_TRACE(when);
        m_db->CheckAppointments();
        EXPECT_FALSE(site->IsAutoDownloadRunning());
        EXPECT_EQ(session->getDownloadState(), KProxy::NoDownload);
        EXPECT_EQ(site->GetAppointment()->GetTime(), due) << "the due download moved";
        EXPECT_EQ(site->GetAppointment()->GetFailures(), 0);
    };
    tickFindsItBusy("connecting");
    ASSERT_TRUE(waitUntil([&] { return session->getMonitorState() == KProxy::MonitorSetup; }, 20000));
    tickFindsItBusy("set up");

    ASSERT_TRUE(waitUntil([&] { return session->getMonitorState() == KProxy::Monitoring; }, 20000));
    m_sim->clearFaults();
    m_db->CheckAppointments();
    EXPECT_TRUE(site->IsAutoDownloadRunning()) << "the due download did not start on the monitored link";
    ASSERT_TRUE(waitUntil(
        [&] { return !site->IsAutoDownloadRunning() && session->getMonitorState() == KProxy::Monitoring; }, 30000));
    EXPECT_NE(site->GetAppointment()->GetTime().date(), monday) << "not planned for its next day";
    EXPECT_EQ(site->GetAppointment()->GetFailures(), 0);

    // The history, read once the database has let go of it: the one
    // download that ran, and nothing for the ticks that found the site busy.
    boxes().expect(IDYES, QStringLiteral("Abort session?"));
    m_db->OnCommand(KCmd::ID_CLOSE_DB);
    waitClosed();
    const QString text = downloadTexts(folder).join(u'|');
    EXPECT_EQ(text.count(QStringLiteral("Download successfully completed")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Download aborted"))) << text.toStdString();
}

// A site's download is clicked while a later question of Close Site Database
// is up. It is asked about before any site's session ends: a No to it leaves
// both downloads running and the database open.
TEST_F(SiteWindowLifetimes, ADownloadThatStartsUnderALaterQuestionIsAskedAboutBeforeAnythingEnds)
{
    KSysSiteModel *busy = downloadedSite(QStringLiteral("Busy"));
    ASSERT_TRUE(busy);
    zsim::Simulator other(m_sim->config());
    ASSERT_TRUE(other.start());
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Late"), QStringLiteral("127.0.0.1"), other.port());
    auto *late = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Late")));
    ASSERT_TRUE(late);
    m_db->SelectNode(late);
    click(1218);
    QPointer<KPropFrame> settings = settingsOf(late);
    ASSERT_TRUE(settings);
    typeInto(child<QLineEdit>(settings, "1034"), QStringLiteral("Pat"));

    ASSERT_TRUE(downloadSlowly(busy));
    slowReplies(*m_sim, 2000);
    slowReplies(other, 300);
    // Answered at once, however slowly other boxes are read.
    boxes().expectAfter(0, IDYES, QStringLiteral("Abort download?"));
    boxes().expectAfter(0, IDNO, QStringLiteral("Settings have changed. Save changes?"), [&] {
        late->Download();
        ASSERT_TRUE(late->GetSession());
        EXPECT_TRUE(waitUntil([&] { return late->GetSession()->getDownloadState() == KProxy::Downloading; }, 20000));
    });
    boxes().expect(IDNO, QStringLiteral("Abort download?"));
    m_db->OnCommand(KCmd::ID_CLOSE_DB);
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    ASSERT_TRUE(m_db->IsDatabaseOpen());
    EXPECT_EQ(busy->GetSession()->getDownloadState(), KProxy::Downloading) << "a site was closed before the No";
    EXPECT_EQ(late->GetSession()->getDownloadState(), KProxy::Downloading);

    m_sim->clearFaults();
    other.clearFaults();
    EXPECT_TRUE(waitUntil([&] { return busy->GetSession()->isIdle() && late->GetSession()->isIdle(); }, 60000));
    EXPECT_FALSE(busy->IsDownloadFailed()) << busy->GetLastFailedText().toStdString();
    EXPECT_FALSE(late->IsDownloadFailed()) << late->GetLastFailedText().toStdString();
}

// An automatic download falls due while Close Site Database, Exit or Delete
// asks "Abort download?" about another site, answered No: the day's download
// is not moved to next week; it runs at the next tick of the schedule.
TEST_F(SiteWindowLifetimes, AnAutomaticDownloadDueUnderACloseQuestionRunsAfterItsNo)
{
    KSysSiteModel *busy = downloadedSite(QStringLiteral("Busy"));
    ASSERT_TRUE(busy);
    zsim::Simulator other(m_sim->config());
    ASSERT_TRUE(other.start());
    m_db->SelectNode(m_db->GetRootModel());
    addTcpSite(QStringLiteral("Timed"), QStringLiteral("127.0.0.1"), other.port());
    auto *timed = dynamic_cast<KSysSiteModel *>(node(QStringLiteral("Timed")));
    ASSERT_TRUE(timed);
    const auto clock = qScopeGuard([] { zen::Clock::setSource({}); });
    const QDate monday(2026, 3, 2);

    struct Way {
        const char *what;
        std::function<void()> give;
        bool deletes;
    };
    const Way ways[] = {
        {"Close Site Database", [&] { m_db->OnCommand(KCmd::ID_CLOSE_DB); }, false},
        {"Exit", [&] { EXPECT_FALSE(m_app.MainFrame()->close()); }, false},
        {"Delete",
         [&] {
             m_db->SelectNode(busy);
             QTest::keyClick(m_db->Tree(), Qt::Key_Delete);
         },
         true},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        zen::Clock::setFixed(QDateTime(monday, QTime(9, 0)));
        timed->SetOwnAutoDownloadTime(true, QTime(9, 1));
        timed->SetWeekdays({0, 1, 0, 0, 0, 0, 0});
        ASSERT_TRUE(timed->GetAppointment());
        ASSERT_EQ(timed->GetAppointment()->GetTime(), QDateTime(monday, QTime(9, 1)));
        ASSERT_TRUE(downloadSlowly(busy));

        if (w.deletes)
            boxes().expect(IDOK, QStringLiteral("This will delete the directory"));
        // The schedule's tick comes while the question is up.
        boxes().expectAfter(50, IDNO, QStringLiteral("Abort download?"), [&] {
            zen::Clock::setFixed(QDateTime(monday, QTime(9, 1, 30)));
            m_db->CheckAppointments();
        });
        w.give();
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        ASSERT_TRUE(m_db->IsDatabaseOpen());
        EXPECT_NE(timed->GetAppointment()->GetTime().date(), monday.addDays(7)) << "moved to next week";
        m_db->CheckAppointments();
        EXPECT_TRUE(timed->GetSession() && timed->IsAutoDownloadRunning()) << "the day's download did not start";

        m_sim->clearFaults();
        EXPECT_TRUE(waitUntil(
            [&] { return busy->GetSession()->isIdle() && (!timed->GetSession() || timed->GetSession()->isIdle()); },
            60000));
    }

    // Answered Yes, the close goes through, and the download due under the
    // question never starts: nothing is asked about it, and no aborted
    // attempt joins its history.
    zen::Clock::setFixed(QDateTime(monday, QTime(9, 0)));
    timed->SetWeekdays({0, 1, 0, 0, 0, 0, 0});
    ASSERT_EQ(timed->GetAppointment()->GetTime(), QDateTime(monday, QTime(9, 1)));
    const QString timedFolder = timed->getSiteDirectory();
    ASSERT_TRUE(downloadSlowly(busy));
    boxes().expectAfter(50, IDYES, QStringLiteral("Abort download?"), [&] {
        zen::Clock::setFixed(QDateTime(monday, QTime(9, 1, 30)));
        m_db->CheckAppointments();
    });
    m_db->OnCommand(KCmd::ID_CLOSE_DB);
    waitClosed();
    const QString history = downloadTexts(timedFolder).join(u'|');
    EXPECT_TRUE(history.contains(QStringLiteral("Download successfully completed"))) << history.toStdString();
    EXPECT_FALSE(history.contains(QStringLiteral("aborted"))) << history.toStdString();
}

} // namespace
