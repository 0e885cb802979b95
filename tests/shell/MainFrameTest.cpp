// The application object and the main window, driven as a user works them:
// start-up and its failure, the menus following the active window, the tab
// strip, the schedule's minute timer, closing while the database is busy.

#include "ShellDoubles.h"

#include "common/KActivityLog.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "shell/CKYVAApp.h"
#include "shell/CQXRegistry.h"
#include "shell/KCommandIds.h"
#include "shell/KOptionsDlg.h"
#include "shell/KWSWorksheet.h"
#include "shell/KWorkbookTabs.h"

#include "TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Runs the real application object and main window against fakes for the site database and the
// schedule, and checks menus, tabs, boxes and the log. SetUp only prepares a fresh data folder,
// cleared settings and the installer; each test starts the application itself with InitInstance,
// where the frame is made and the fakes are handed to it. A test then changes the fakes' fields,
// calls refresh() to carry them into the menus, and reads the frame. Boxes and dialogs are
// announced to zen::test::boxes() before the action that raises them, because they are answered
// while that action is still running.
class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The activity log is static state that outlives a test, so it is reset here and again in
        // TearDown.
        KActivityLog::ResetForTest();
        m_data = zen::test::freshFolder(QStringLiteral("shell"));
        // Kept so that TearDown can put it back for the other tests of the same process.
        m_savedDataDir = qgetenv("ZENTHORA_DATA_DIR");
        qputenv("ZENTHORA_DATA_DIR", m_data.toUtf8());
        // Settings left by an earlier test, such as the BarState value written on closing, would
        // otherwise shape this start.
        zen::openSettings()->clear();
        // Called during InitInstance, once there is a frame to pass. A start that fails before
        // that leaves the fakes untouched, which the missing codes database test relies on when it
        // looks at m_db.calls.
        m_app.SetInstaller([this](CMainFrame &frame) {
            frame.SetSiteDatabaseWindow(&m_db);
            frame.SetScheduleTicker(&m_schedule);
        });
    }
    void TearDown() override
    {
        // Comes first, while the data folder variable still names the test's own folder. Some
        // tests have already called it, so a second call has to be harmless.
        m_app.ExitInstance(0);
        KActivityLog::ResetForTest();
        // The database file and the URL opener are static overrides set by single tests; an empty
        // value takes each back before the next test.
        Kdbmgr::setDatabaseFileForTest({});
        CMainFrame::SetUrlOpenerForTest({});
        qputenv("ZENTHORA_DATA_DIR", m_savedDataDir);
    }
    // Reads the raw bytes without text translation, so the \r\n line ends survive and an
    // expectation can name them. A file that cannot be opened gives an empty string, and the
    // caller's check then fails on the text.
    QString logText() const
    {
        QFile f(m_data + QStringLiteral("/ActvLogs/logs00.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Valid only between a successful InitInstance and ExitInstance. Tests of a failed start ask
    // m_app.MainFrame() for null instead.
    CMainFrame &frame() { return *m_app.MainFrame(); }
    // The texts keep their ampersands, so expectations are written as "&File" and not "File".
    QStringList menuTitles()
    {
        QStringList titles;
        for (QAction *a : frame().menuBar()->actions())
            titles << a->text();
        return titles;
    }
    // Runs the idle updates by hand. Until it is called, a changed field of a fake need not show
    // in the menus or the command states.
    void refresh()
    {
        frame().UpdateSiteMenu();
        frame().UpdateCommandStates();
    }
    // A bound child window of the given menu, as the factories make them.
    KWSWorksheet *addChild(FakeNode *node, int menuId)
    {
        // The node is also the key by which FindFrame finds the window later. The answer of the
        // lambda decides whether the window stays: with false, CreateChild returns null and leaves
        // nothing behind.
        return m_app.CreateChild(node, new KWSWorksheet, menuId,
                                 [node](KWSWorksheet *w) { return w->AttachModel(node); });
    }

    QString m_data;
    QByteArray m_savedDataDir;
    FakeSiteDb m_db;
    FakeSchedule m_schedule;
    // Declared last and so destroyed first: the frame is given the addresses of m_db and
    // m_schedule, which must outlive it.
    CZenthoraApp m_app;
};

TEST_F(Shell, StartsInOrderOpensTheLastDatabaseAndLogsTheExit)
{
    m_db.lastPath = QStringLiteral("/srv/zenthora/Site Database.zn");
    ASSERT_TRUE(m_app.InitInstance());
    EXPECT_TRUE(frame().isVisible());
    EXPECT_EQ(frame().windowTitle(), QStringLiteral("Zenthora 3 v3.31.000.0"));
    // Compared as a whole list, so the order counts and an extra call fails too: the bar is set up
    // before the database is opened.
    EXPECT_EQ(m_db.calls,
              (QStringList{QStringLiteral("SetupBar"), QStringLiteral("Open:/srv/zenthora/Site Database.zn")}));
    EXPECT_EQ(m_db.waitLines,
              (QStringList{QStringLiteral("Loading Site Database:"), QStringLiteral("/srv/zenthora/Site Database.zn"),
                           QStringLiteral("Please Wait...")}));
    refresh();
    // Menu 105 belongs to an open database with no site selected; these tests expect 100 with no
    // database open and 106 with a site selected.
    EXPECT_EQ(frame().ShownMenu(), 105);

    // Called here and not left to TearDown, so that the closing lines are in the file before it is
    // read.
    m_app.ExitInstance(0);
    const QString log = logText();
    const QStringList order = {QStringLiteral("Log started at:"), QStringLiteral("Zenthora 3 Version 3.31.000.0\r\n"),
                               QStringLiteral("Running on "),     QStringLiteral("Database version: "),
                               QStringLiteral("ExitInstance"),    QStringLiteral("Log closed at:")};
    // Each search starts where the line before was found, so the lines must come in this order. If
    // "Running on " stood only above the version line, indexOf would return -1 and the check would
    // fail.
    qsizetype at = 0;
    for (const QString &line : order) {
        const qsizetype found = log.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString() << "\n" << log.toStdString();
        // After a miss, found is -1; the maximum keeps the last good position, so the remaining
        // lines are still checked in order.
        at = std::max(at, found);
    }
}

TEST_F(Shell, WithoutALastDatabaseANewOneIsStartedWithoutAsking)
{
    ASSERT_TRUE(m_app.InitInstance());
    EXPECT_TRUE(m_db.calls.contains(QStringLiteral("New:0")));
    refresh();
    EXPECT_EQ(frame().ShownMenu(), 100);
}

TEST_F(Shell, AMissingCodesDatabaseEndsTheProgramWithABoxAndAnErrorCode)
{
    // The folder "missing" is never made, so the database can be neither opened nor created there.
    Kdbmgr::setDatabaseFileForTest(m_data + QStringLiteral("/missing/Zenthora.db"));
    zen::test::boxes().expect(IDOK, QStringLiteral("unable to open database file")); // the codes database's own
    zen::test::boxes().expect(IDOK, QStringLiteral("Failed to open KYVA Database!"));
    EXPECT_FALSE(m_app.InitInstance());
    EXPECT_EQ(m_app.MainFrame(), nullptr);
    EXPECT_TRUE(m_db.calls.isEmpty()); // nothing was installed or opened
    // The exit has to work without a main window, and hands back the code it was given.
    EXPECT_EQ(m_app.ExitInstance(1), 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Log started at:")));
    EXPECT_TRUE(log.contains(QStringLiteral("CMainFrame::OnCreate() - Failed to open KYVA Database!")));
    EXPECT_TRUE(log.contains(QStringLiteral("ExitInstance")));
}

TEST_F(Shell, ALastDatabaseThatFailsToLoadEndsTheStartWithOneBoxAndNothingLeftStanding)
{
    m_db.lastPath = QStringLiteral("/srv/zenthora/Site Database.zn");
    // Set before InitInstance, because the last database is opened within it.
    m_db.openFailure = QStringLiteral("KSysRootModel::Load - disk I/O error");
    zen::test::boxes().expect(IDOK, QStringLiteral("KSysRootModel::Load - disk I/O error"));
    EXPECT_FALSE(m_app.InitInstance());
    EXPECT_EQ(zen::test::boxes().boxes().size(), 1);
    EXPECT_EQ(m_app.MainFrame(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is given back";
    EXPECT_EQ(m_app.ExitInstance(1), 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Start-up failed: KSysRootModel::Load - disk I/O error")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ExitInstance")));
    EXPECT_TRUE(log.contains(QStringLiteral("Log closed at:")));
}

TEST_F(Shell, MenusFollowTheDatabaseTheSelectionAndTheActiveChild)
{
    ASSERT_TRUE(m_app.InitInstance());
    refresh();
    // The complete list, so a database or site menu shown too early fails as well.
    EXPECT_EQ(menuTitles(), (QStringList{QStringLiteral("&File"), QStringLiteral("&Window"), QStringLiteral("&Help")}));
    // Menu 100 carries no Global Settings; New Site Database is there and works.
    EXPECT_FALSE(frame().Action(32815)->isEnabled());
    EXPECT_TRUE(frame().Action(32807)->isEnabled());
    frame().Action(32807)->trigger();
    // One entry means the command reached the site database window exactly once.
    EXPECT_EQ(m_db.barCommands, QList<int>{32807});

    // Only the fake's fields change here; no open is reported to the frame, so the new menu can
    // come only from refresh().
    m_db.open = true;
    m_db.siteSelected = true;
    refresh();
    EXPECT_EQ(frame().ShownMenu(), 106);
    EXPECT_TRUE(menuTitles().contains(QStringLiteral("&Site")));
    EXPECT_TRUE(frame().Action(32815)->isEnabled());
    // The idle update follows the selection both ways.
    m_db.siteSelected = false;
    refresh();
    EXPECT_EQ(frame().ShownMenu(), 105);
    m_db.siteSelected = true;
    refresh();
    EXPECT_EQ(frame().ShownMenu(), 106);

    // One action per command, shared by every menu that carries it.
    QAction *settings = frame().Action(32810);
    // Counts menus that hold this very pointer. If each menu made an action of its own, only one
    // of the seven could match, so six or more proves the sharing.
    int carriers = 0;
    for (int menu : {105, 106, 103, 107, 104, 102, 114})
        for (QMenu *m : frame().Menus(menu))
            for (QAction *a : m->actions())
                carriers += a == settings;
    EXPECT_GE(carriers, 6);

    // A console child brings its menu; its site commands follow the site.
    FakeNode site;
    // Set before the child is made; the check mark on 32800 below is expected to show it.
    site.monitoring = true;
    KWSWorksheet *console = addChild(&site, 104);
    ASSERT_NE(console, nullptr);
    refresh();
    EXPECT_EQ(frame().ShownMenu(), 104);
    EXPECT_TRUE(frame().Action(32800)->isEnabled());
    EXPECT_TRUE(frame().Action(32800)->isChecked());
    EXPECT_FALSE(frame().Action(32809)->isEnabled()); // no log data yet
    EXPECT_FALSE(frame().Action(32781)->isEnabled()); // a graph command nobody here handles
    frame().Action(32800)->trigger();
    EXPECT_EQ(site.monitorCalls, 1);
    // The action keeps its old state until the next refresh(), so the order of field, refresh and
    // check matters.
    site.canConnect = false;
    refresh();
    EXPECT_FALSE(frame().Action(32800)->isEnabled());
    frame().Action(32800)->trigger(); // a disabled command does nothing even by shortcut
    EXPECT_EQ(site.monitorCalls, 1);

    // The bar buttons reach the site database window whatever child is active.
    EXPECT_TRUE(frame().RouteCommand(1215));
    EXPECT_EQ(m_db.barCommands.last(), 1215);

    // The Site Database command of the Window menu shows and hides the bar.
    EXPECT_TRUE(frame().Action(32855)->isChecked());
    // No refresh() follows: the bar and the check mark must agree straight after the command.
    frame().Action(32855)->trigger();
    EXPECT_FALSE(frame().SiteDatabaseBar()->isVisible());
    EXPECT_FALSE(frame().Action(32855)->isChecked());

    // Closing the child brings the frame menu back.
    frame().Action(57602)->trigger();
    // A closed child leaves the area only when the event loop has run, so the check is repeated
    // until it does.
    QTRY_COMPARE(frame().MdiArea()->subWindowList().size(), 0);
    refresh();
    // 106 and not 105, because siteSelected is still true from above.
    EXPECT_EQ(frame().ShownMenu(), 106);
    EXPECT_FALSE(frame().Action(57602)->isEnabled());
}

// Import Site and Global Settings are reached from the keyboard like their
// neighbours: Alt+F, then a letter no other command of that File menu uses.
TEST_F(Shell, ImportSiteAndGlobalSettingsHaveALetterOfTheirOwnInEveryFileMenu)
{
    ASSERT_TRUE(m_app.InitInstance());
    // With no site selected this gives menu 105, whose File menu is the one opened by key further
    // down.
    m_db.open = true;
    refresh();
    const int commands[] = {KCmd::ID_IMPORT_SITE, KCmd::ID_GLOBAL_SETTINGS};
    for (int menu : {105, 106, 103, 107, 104, 102, 114}) {
        SCOPED_TRACE(menu);
        // value(0) gives null for an empty list where an index would be out of range, so the next
        // line can stop the test in order.
        const QMenu *file = frame().Menus(menu).value(0);
        ASSERT_TRUE(file);
        for (int id : commands) {
            QAction *command = frame().Action(id);
            ASSERT_TRUE(file->actions().contains(command));
            // Turns the marked letter into a key sequence, "E&xit" into Alt+X for instance, and
            // gives an empty one when no letter is marked.
            const QKeySequence letter = QKeySequence::mnemonic(command->text());
            EXPECT_FALSE(letter.isEmpty()) << command->text().toStdString();
            // Texts without a letter all give the same empty sequence. The test for an empty
            // letter keeps two of them from being reported as a clash.
            for (const QAction *other : file->actions())
                if (other != command && !letter.isEmpty()) {
                    EXPECT_NE(QKeySequence::mnemonic(other->text()), letter)
                        << command->text().toStdString() << " and " << other->text().toStdString();
                }
        }
    }

    // Typed in the File menu of an open database, each letter runs its command.
    frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame()));
    // Returns nothing because the ASSERT and QTRY macros leave by a bare return. A failure inside
    // ends only this call, and the test goes on after it.
    auto typeInFileMenu = [&](int id) {
        QTest::keyClick(&frame(), Qt::Key_F, Qt::AltModifier);
        QMenu *open = nullptr;
        QTRY_VERIFY((open = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
        ASSERT_EQ(open, frame().Menus(frame().ShownMenu()).value(0));
        const QKeySequence letter = QKeySequence::mnemonic(frame().Action(id)->text());
        ASSERT_FALSE(letter.isEmpty());
        // The sequence holds Alt plus the letter; key() drops the Alt, since in an open menu the
        // letter alone picks the command.
        QTest::keyClick(open, Qt::Key(letter[0].key()));
    };
    typeInFileMenu(KCmd::ID_IMPORT_SITE);
    EXPECT_EQ(m_db.barCommands, QList<int>{KCmd::ID_IMPORT_SITE});
    int shown = 0;
    // Announced before the key is sent, because the dialog opens and is answered inside that key
    // click. The counter proves that it was opened at all.
    zen::test::boxes().expectDialog([&](QDialog &d) {
        ++shown;
        EXPECT_NE(dynamic_cast<KOptionsDlg *>(&d), nullptr);
        d.reject();
    });
    typeInFileMenu(KCmd::ID_GLOBAL_SETTINGS);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(Shell, TheHelpMenuOpensTheActivityLogThroughTheDesktop)
{
    ASSERT_TRUE(m_app.InitInstance());
    QList<QUrl> opened;
    // Captured by reference, so the same opener can later play a desktop that finds no program.
    bool found = true;
    CMainFrame::SetUrlOpenerForTest([&](const QUrl &url) {
        opened << url;
        return found;
    });
    refresh();
    frame().Action(32852)->trigger();
    frame().Action(32851)->trigger();
    QString path, folder;
    KActivityLog::GetFilePath(path);
    KActivityLog::GetFolder(folder);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(path));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(folder));
    EXPECT_TRUE(zen::test::boxes().boxes().isEmpty());

    // A desktop with no program for them: a box names what could not be shown.
    found = false;
    zen::test::boxes().expect(IDOK, QStringLiteral("No program to show the file\n%1\n").arg(path));
    frame().Action(32852)->trigger();
    zen::test::boxes().expect(IDOK, QStringLiteral("No program to show the folder\n%1\n").arg(folder));
    frame().Action(32851)->trigger();
    // Four in all: the desktop is asked each time, and the box comes only after it has refused.
    EXPECT_EQ(opened.size(), 4);
    EXPECT_EQ(zen::test::boxes().boxes().size(), 2);
    EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);
}

TEST_F(Shell, AboutFromTheHelpMenuShowsTheVersionAndItsOkClosesIt)
{
    ASSERT_TRUE(m_app.InitInstance());
    refresh();
    // Copied out of the handler, as the dialog is not to be used once the handler has returned. If
    // the label is missing the string stays empty and the comparison below reports it.
    QString version;
    zen::test::boxes().expectDialog([&](QDialog &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("About Zenthora"));
        if (auto *line = d.findChild<QLabel *>(QStringLiteral("1125")))
            version = line->text();
        auto *ok = d.findChild<QPushButton *>(QStringLiteral("1"));
        ASSERT_TRUE(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    ASSERT_TRUE(frame().Action(KCmd::ID_APP_ABOUT)->isEnabled());
    frame().Action(KCmd::ID_APP_ABOUT)->trigger();
    EXPECT_EQ(version, QStringLiteral("Version 3.31.000.0 "));
    ASSERT_EQ(zen::test::boxes().dialogs().size(), 1);
    EXPECT_EQ(zen::test::boxes().dialogs()[0].result, int(QDialog::Accepted));
}

// The status bar's idle prompt comes back after a menu item without a prompt
// of its own has been hovered, and after a dialog.
TEST_F(Shell, TheStatusBarSaysReadyWhenNothingElseIsShown)
{
    ASSERT_TRUE(m_app.InitInstance());
    refresh();
    EXPECT_EQ(frame().statusBar()->currentMessage(), QStringLiteral("Ready"));
    QAction *prompted = frame().Action(KCmd::ID_WINDOW_SITEDB);
    // Sends the frame the same status tip event as hovering over the menu item.
    prompted->showStatusText(&frame());
    EXPECT_EQ(frame().statusBar()->currentMessage(), QStringLiteral("Show or hide the Site Database Window"));
    // This action has no prompt, so the text sent is empty; without special care the bar would be
    // left blank.
    frame().Action(KCmd::ID_APP_ABOUT)->showStatusText(&frame());
    EXPECT_EQ(frame().statusBar()->currentMessage(), QStringLiteral("Ready"));
    zen::test::boxes().expectDialog([](QDialog &d) { d.accept(); });
    frame().Action(KCmd::ID_APP_ABOUT)->trigger();
    prompted->showStatusText(&frame());
    frame().statusBar()->clearMessage();
    EXPECT_EQ(frame().statusBar()->currentMessage(), QStringLiteral("Ready"));
}

TEST_F(Shell, TheTabStripFollowsTheMdiArea)
{
    ASSERT_TRUE(m_app.InitInstance());
    FakeNode a, b, c;
    a.name = QStringLiteral("Alpha");
    b.name = QStringLiteral("Bravo");
    c.name = QStringLiteral("A site with a very long name that cannot fit on its tab at all");
    KWSWorksheet *wa = addChild(&a, 107);
    KWSWorksheet *wb = addChild(&b, 107);
    KWSWorksheet *wc = addChild(&c, 107);
    KWorkbookTabs *tabs = frame().WorkbookTabs();
    ASSERT_EQ(tabs->TabWindows().size(), 3);
    // The child made last is the active one, while the tabs keep the order of making: Alpha,
    // Bravo, then the long name.
    EXPECT_EQ(frame().ActiveChild(), wc);
    EXPECT_TRUE(tabs->TabLabel(wc->SubWindow()).endsWith(QStringLiteral("...")));
    EXPECT_EQ(tabs->TabLabel(wa->SubWindow()), QStringLiteral("Alpha"));

    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(0).center());
    EXPECT_EQ(frame().ActiveChild(), wa);

    // A hidden child takes no place; the tabs after it move left.
    wb->SubWindow()->hide();
    ASSERT_EQ(tabs->TabWindows().size(), 2);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(1).center());
    EXPECT_EQ(frame().ActiveChild(), wc);

    // The factories never make a second window for the same object.
    EXPECT_EQ(m_app.FindFrame(&a), wa);
    wa->SubWindow()->close();
    // Alpha is closed and Bravo still hidden, which leaves the long-named child. The tab goes at
    // once, while the lookup below is polled until it no longer finds the window.
    EXPECT_EQ(tabs->TabWindows().size(), 1);
    QTRY_COMPARE(m_app.FindFrame(&a), nullptr);
}

TEST_F(Shell, AFactoryWhoseBindingFailsLeavesNoWindow)
{
    ASSERT_TRUE(m_app.InitInstance());
    FakeNode node;
    // The binding step refuses, so the half-made window must be missing from the return value, the
    // MDI area and the lookup by node alike.
    EXPECT_EQ(m_app.CreateChild(&node, new KWSWorksheet, 107, [](KWSWorksheet *) { return false; }), nullptr);
    EXPECT_TRUE(frame().MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(m_app.FindFrame(&node), nullptr);
    // Without an installed factory the console cannot be made.
    EXPECT_EQ(m_app.CreatePropertiesFrame(&node), nullptr);
}

TEST_F(Shell, TheScheduleTimerRunsOnTheMinuteWhileADatabaseIsOpen)
{
    // Fixed before InitInstance because the timer is armed during the start: at second 42 there
    // are 18 seconds left to the minute, hence 18000 ms.
    zen::Clock::setFixed(QDateTime(QDate(2026, 5, 4), QTime(10, 15, 42)));
    m_db.lastPath = QStringLiteral("/srv/zenthora/a.zn");
    ASSERT_TRUE(m_app.InitInstance());
    EXPECT_TRUE(frame().IsAutoDownloadTimerRunning());
    EXPECT_EQ(frame().AutoDownloadInterval(), 18000);

    // Armed one second before the minute: the first tick comes then, and the
    // timer goes on every 60 s.
    zen::Clock::setFixed(QDateTime(QDate(2026, 5, 4), QTime(10, 15, 59)));
    frame().StartAutoDownloadTimer();
    EXPECT_EQ(frame().AutoDownloadInterval(), 1000);
    // The interval is worked out from the fixed clock, but the timer itself runs in real time. The
    // tick is due after one second; ten are allowed for a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(m_schedule.ticks, 1, 10000);
    EXPECT_TRUE(frame().IsAutoDownloadAligned());
    EXPECT_EQ(frame().AutoDownloadInterval(), 60000);
    // The clock still reads 10:15:59, so a fresh alignment would give 1000 again. The 60000 shows
    // that the aligned state decides, not the clock.
    frame().StartAutoDownloadTimer(); // armed again once aligned: 60 s
    EXPECT_EQ(frame().AutoDownloadInterval(), 60000);

    // Closing the database stops it.
    m_db.CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand);
    EXPECT_FALSE(frame().IsAutoDownloadTimerRunning());
    // The alignment is forgotten too, so the timer for the next database starts on the minute
    // again.
    EXPECT_FALSE(frame().IsAutoDownloadAligned());
}

TEST_F(Shell, ClosingWhileADownloadRunsWaitsButRecordsTheDatabase)
{
    m_db.lastPath = QStringLiteral("/srv/zenthora/plant.zn");
    ASSERT_TRUE(m_app.InitInstance());
    m_db.closeAnswer = KSiteDatabaseWindow::Deferred;
    // A postponed close makes close() return false and leaves the window on the screen.
    EXPECT_FALSE(frame().close());
    EXPECT_TRUE(frame().isVisible());
    EXPECT_TRUE(m_db.calls.contains(QStringLiteral("Close:2")));
    QString last;
    // The path is already stored although the window has not closed.
    EXPECT_TRUE(CQXRegistry::ReadValue(QStringLiteral("SiteDB"), QStringLiteral("LastSiteDB"), last));
    EXPECT_EQ(last, QStringLiteral("/srv/zenthora/plant.zn"));

    // A refusal keeps the window too.
    m_db.closeAnswer = KSiteDatabaseWindow::Refused;
    m_db.deferred = false;
    EXPECT_FALSE(frame().close());

    // When the sites have finished the window closes and keeps its layout.
    m_db.closeAnswer = KSiteDatabaseWindow::Closed;
    EXPECT_TRUE(frame().close());
    EXPECT_FALSE(frame().isVisible());
    EXPECT_FALSE(frame().IsAutoDownloadTimerRunning());
    EXPECT_FALSE(zen::openSettings()->value(QStringLiteral("BarState")).toByteArray().isEmpty());
}

// The main window comes back at the size and place the user left it, and
// one left beyond the screen comes back inside it.
TEST_F(Shell, TheMainWindowComesBackWhereTheUserLeftIt)
{
    ASSERT_TRUE(m_app.InitInstance());
    const QRect screen = frame().screen()->availableGeometry();
    // The first two places lie on the screen and differ, so a fixed default place could not pass
    // both. The third starts 300 pixels before the right edge and is 613 wide, so about 312 pixels
    // hang over; the fourth lies wholly outside.
    const struct {
        QRect left;
        bool kept;
    } cases[] = {{QRect(screen.topLeft() + QPoint(31, 47), QSize(613, 411)), true},
                 {QRect(screen.topLeft() + QPoint(150, 120), QSize(613, 411)), true},
                 {QRect(screen.topRight() + QPoint(-300, 100), QSize(613, 411)), false},
                 {QRect(screen.bottomRight() + QPoint(2000, 1500), QSize(613, 411)), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.left.x());
        frame().setGeometry(c.left);
        // Stops here if the platform did not grant the geometry, since there would be nothing to
        // compare with later.
        ASSERT_EQ(frame().geometry(), c.left);
        // Closing stores the place and ExitInstance then removes the frame. After that frame()
        // must be asked again, because earlier references are dead.
        EXPECT_TRUE(frame().close());
        // A restart: the main window is made again from the same settings.
        m_app.ExitInstance(0);
        ASSERT_TRUE(m_app.InitInstance());
        QCoreApplication::processEvents();
        const QRect back = frame().geometry();
        // The size is kept even when the window has to be moved back onto the screen.
        EXPECT_EQ(back.size(), c.left.size());
        if (c.kept)
            EXPECT_EQ(back.topLeft(), c.left.topLeft());
        else
            EXPECT_TRUE(screen.contains(back)) << back.x() << "," << back.y();
    }
}

// Writes down the calls it gets instead of drawing. The list belongs to the test, so it can still
// be read after the graph is gone.
struct FakeGraph : KRebuildableGraph {
    QStringList *calls;
    QString name;
    FakeGraph(QStringList *c, QString n) : calls(c), name(std::move(n)) {}
    void DestroyWindows() override { *calls << name + QStringLiteral(":destroy"); }
    void ShowGraph() override { *calls << name + QStringLiteral(":show"); }
};

TEST_F(Shell, GraphRebuildRunsOnceForTheLastRequestAndNeverForAGoneManager)
{
    ASSERT_TRUE(m_app.InitInstance());
    QStringList calls;
    FakeGraph first(&calls, QStringLiteral("first"));
    FakeGraph second(&calls, QStringLiteral("second"));
    frame().ScheduleGraphRebuild(&first);
    // Comes before the first request has run and replaces it, so "first" must not appear in the
    // list at all.
    frame().ScheduleGraphRebuild(&second);
    QTRY_COMPARE(calls.size(), 2);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("second:destroy"), QStringLiteral("second:show")}));

    calls.clear();
    {
        FakeGraph gone(&calls, QStringLiteral("gone"));
        // The request is still waiting when the block ends and the graph is destroyed; running it
        // later would use a dead object.
        frame().ScheduleGraphRebuild(&gone);
    } // the site closed within the delay
    // A plain wait, because one cannot poll for something that must not happen.
    QTest::qWait(400);
    EXPECT_TRUE(calls.isEmpty());
}

} // namespace
