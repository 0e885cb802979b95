// The operator's console window as the session and the user work it: the
// connection log, lamps and meter, timers, and the menu-tree page with its
// tree and value grid over a shipped menu-tree file.

#include "ConsoleFixture.h"

#include "ConsoleSite.h"
#include "FakeSite.h"
#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "console/KMTLeafModel.h"
#include "console/KMTSession.h"
#include "console/KMTTreeView.h"
#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"

#include "common/KActivityLog.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QCheckBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTreeWidgetItemIterator>

using namespace consoletest;

namespace {

// A console over a tree loaded by the test (the poll agent loads it otherwise).
class TreeFrame : public KOCFrame {
public:
    // Returns whatever root the test put in m_root, null until then. The frame only borrows it;
    // the fixture that loaded the tree deletes it.
    KMTRootModel *GetMenuTreeRoot() const override { return m_root; }
    KMTRootModel *m_root = nullptr;
};

// Builds what a console window needs, in order: the site with its system type and value table, the
// proxy over the site, then the frame and connection page reached through the site's console link.
// Only site and proxy are owned here. frame and conn are borrowed pointers that must not be used
// once the proxy has gone.
class ConsoleFrameTest : public ShippedDbTest {
protected:
    void SetUp() override
    {
        ShippedDbTest::SetUp();
        site = std::make_unique<ConsoleSite>(zen::test::freshFolder(QStringLiteral("site")));
        site->m_system = KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120"));
        ASSERT_TRUE(site->m_values.init(site.get()));
        proxy = std::make_unique<KProxy>(site.get());
        // The link is filled in while the proxy is being constructed, so a null here means that no
        // console was made. Each pointer is checked before the next one is fetched through it.
        ASSERT_NE(site->m_link, nullptr);
        frame = site->m_link->Frame();
        ASSERT_NE(frame, nullptr);
        conn = frame->ConnectionPage();
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override
    {
        // The proxy goes while the site it was built on still exists. Its window may be waiting
        // for a deferred delete, and no event loop runs here to carry that out, so the events are
        // sent by hand before the site and the database go.
        proxy.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        site.reset();
        ShippedDbTest::TearDown();
    }
    QStringList logLines() const
    {
        QStringList lines;
        for (int i = 0; i < conn->LogList()->count(); ++i)
            lines << conn->LogList()->item(i)->text();
        return lines;
    }
    // The kind and message of every line, without its time.
    QStringList logShape() const
    {
        QStringList shape;
        for (const QString &line : logLines()) {
            const KLogListBox::Look look = KLogListBox::LookOf(line);
            // Colours other than these three are reported as black, the word the tests expect for
            // detail lines.
            const char *kind = look.colour == QColor(0, 128, 0)   ? "green"
                               : look.colour == QColor(255, 0, 0) ? "red"
                               : look.colour == QColor(0, 0, 192) ? "blue"
                                                                  : "black";
            shape << QStringLiteral("%1 %2 %3").arg(QLatin1String(kind)).arg(look.indent).arg(look.message);
        }
        return shape;
    }

    std::unique_ptr<ConsoleSite> site;
    std::unique_ptr<KProxy> proxy;
    KOCFrame *frame = nullptr;
    KOCPageConnMgr *conn = nullptr;
};

TEST_F(ConsoleFrameTest, TheConnectionLogShowsEachKindOfLineInItsColour)
{
    EXPECT_FALSE(frame->isVisible()) << "created hidden";
    EXPECT_EQ(frame->GetTabView()->TabCtrl()->tabText(0), QStringLiteral("Connection"));

    KConsoleWindow *console = site->m_link;
    console->AddOperationLine(QStringLiteral("Connecting"));
    console->AddStatusLine(QStringLiteral("Dialing"));
    // A repeat of the current status adds no line. The empty status clears the text without adding
    // a line either, so the next "Dialing" counts as new: three calls give two blue lines. Errors
    // are not merged this way, and both "No answer" lines stay.
    console->AddStatusLine(QStringLiteral("Dialing"));
    console->AddStatusLine(QString());
    EXPECT_EQ(console->GetStatusText(), QString());
    console->AddStatusLine(QStringLiteral("Dialing"));
    console->AddDetailLine(QStringLiteral("Sent\tframe 3"));
    console->AddErrorLine(QStringLiteral("No answer"));
    console->AddErrorLine(QStringLiteral("No answer"));

    EXPECT_EQ(logShape(), QStringList({QStringLiteral("green 0 Connecting"), QStringLiteral("blue 1 Dialing"),
                                       QStringLiteral("blue 1 Dialing"), QStringLiteral("black 2 Sent\tframe 3"),
                                       QStringLiteral("red 0 No answer"), QStringLiteral("red 0 No answer")}));
    // The stored text carries a prefix for the kind of line. LookOf turns it into colour and
    // indent and leaves it out of the message.
    EXPECT_TRUE(logLines().first().startsWith(QStringLiteral("OO ")));
    EXPECT_EQ(console->GetStatusText(), QStringLiteral("Dialing"));
    EXPECT_EQ(conn->OperationText(), QStringLiteral("Connecting"));
    EXPECT_EQ(conn->DetailText(), QStringLiteral("Sent\tframe 3"));
    EXPECT_EQ(conn->LogList()->currentRow(), conn->LogList()->count() - 1) << "the newest line is selected";

    // With the 6 lines already there this makes 606. The oldest are dropped, which leaves the
    // errors 100 to 599, or 500 lines.
    for (int i = 0; i < 600; ++i)
        console->AddErrorLine(QString::number(i));
    ASSERT_EQ(conn->LogList()->count(), KLogListBox::kMaxLines);
    EXPECT_EQ(KLogListBox::LookOf(logLines().first()).message, QStringLiteral("100"));
    EXPECT_EQ(KLogListBox::LookOf(logLines().last()).message, QStringLiteral("599"));
}

TEST_F(ConsoleFrameTest, QuitButtonDisconnectOptionAndCloseRequest)
{
    KConsoleWindow *console = site->m_link;
    console->ShowConsole(true);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->IsLampTimerRunning());

    console->EnableConnectionPage(false);
    EXPECT_FALSE(conn->QuitButton()->isEnabled());
    // Disabling the page also starts a timer that gives the button back, so the user can't be
    // locked in by a session that hangs. The test calls the handler itself rather than wait for
    // it.
    EXPECT_TRUE(frame->IsQuitTimerRunning());
    frame->OnQuitTimer(); // 10 s later, though the session never enabled it
    EXPECT_TRUE(conn->QuitButton()->isEnabled());

    // isVisibleTo asks whether the box would show if the page did, so the answer depends on the
    // box's own hidden state and not on which tab is in front.
    EXPECT_FALSE(conn->DisconnectBox()->isVisibleTo(conn));
    console->ShowDisconnectOption(true);
    ASSERT_TRUE(conn->DisconnectBox()->isVisibleTo(conn));
    EXPECT_FALSE(console->IsDisconnectAfterDownload());
    QTest::mouseClick(conn->DisconnectBox(), Qt::LeftButton);
    EXPECT_TRUE(console->IsDisconnectAfterDownload());

    // With its session bound the window stays; the session is asked to stop.
    QTest::mouseClick(conn->QuitButton(), Qt::LeftButton);
    frame->close();
    EXPECT_TRUE(frame->isVisible());

    console->ShowConsole(false);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(frame->IsLampTimerRunning());
}

TEST_F(ConsoleFrameTest, LampsMeterAndAlarmBlink)
{
    KConsoleWindow *console = site->m_link;
    bool tx = true, rx = true;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    // GetActivityIndicators returns the alarm's blink phase and hands back the lamps and the meter
    // through its arguments.
    int meter = -1;
    EXPECT_FALSE(frame->GetActivityIndicators(tx, rx, meter));
    EXPECT_EQ(meter, 0) << "nothing while hidden";

    console->ShowConsole(true);
    frame->GetActivityIndicators(tx, rx, meter);
    EXPECT_EQ(meter, 4) << "the meter starts at 4";
    // SetMeter returns the value it replaces. 13 is refused, so the next call still returns 4, and
    // the one after that returns the accepted 7. The starting 4 does not show on the meter widget,
    // whose position is 0 until a value is accepted.
    EXPECT_EQ(frame->SetMeter(13), 4);
    EXPECT_EQ(conn->Meter()->Position(), 0) << "13 is ignored";
    EXPECT_EQ(frame->SetMeter(7), 4);
    EXPECT_EQ(conn->Meter()->Position(), 7);
    EXPECT_EQ(frame->SetMeter(7), 7);

    // Traffic is only noted here; the timer tick after it lights the lamp. The tests deliver ticks
    // by calling the handler, so no real time passes.
    console->NoteTxActivity();
    frame->OnLampTimer();
    EXPECT_TRUE(conn->TransmitLamp()->IsOn());
    EXPECT_FALSE(conn->ReceiveLamp()->IsOn());
    frame->GetActivityIndicators(tx, rx, meter);
    EXPECT_TRUE(tx);
    EXPECT_EQ(meter, 7);
    // A tick without traffic puts the lamp out once something else changes.
    console->SetTimeoutMeter(8);
    frame->OnLampTimer();
    EXPECT_FALSE(conn->TransmitLamp()->IsOn());

    // The alarm blinks with a period of one second: on from tick 0, off from tick 5.
    console->SetPollingActive(true);
    // Stops at tick 9 because the next call wraps to 0. The ten samples below then cover ticks 0
    // to 9 in order, wherever the counter stood before.
    while (frame->BlinkTick() != 9)
        frame->OnLampTimer();
    QList<bool> phases;
    for (int i = 0; i < 10; ++i) {
        frame->OnLampTimer();
        phases << frame->GetActivityIndicators(tx, rx, meter);
    }
    EXPECT_EQ(phases, QList<bool>({true, true, true, true, true, false, false, false, false, false}));
    KTabIndicators ind;
    EXPECT_TRUE(frame->GetTabIndicators(ind));
}

TEST_F(ConsoleFrameTest, AccessCountdownRunsOutAfter300Seconds)
{
    KConsoleWindow *console = site->m_link;
    console->RestartAccessCountdown();
    EXPECT_EQ(frame->AccessCountdown(), 300);
    EXPECT_TRUE(frame->IsAccessTimerRunning());
    // Takes the count halfway, to 150, so that the restart is seen to set it back to 300 while the
    // timer is running.
    for (int i = 0; i < 150; ++i)
        frame->OnAccessTimer();
    console->RestartAccessCountdown();
    EXPECT_EQ(frame->AccessCountdown(), 300);
    // Each call takes one off: after 299 the count is 1 and the timer still runs, and the 300th
    // brings it to 0 and stops the timer.
    for (int i = 0; i < 299; ++i)
        frame->OnAccessTimer();
    EXPECT_TRUE(frame->IsAccessTimerRunning());
    frame->OnAccessTimer();
    EXPECT_EQ(frame->AccessCountdown(), 0);
    EXPECT_FALSE(frame->IsAccessTimerRunning());
}

TEST_F(ConsoleFrameTest, TheSessionGoingClosesItsWindow)
{
    // A QPointer becomes null when its object is destroyed, so the deletion can be checked without
    // touching the dead frame.
    QPointer<KOCFrame> watched(frame);
    site->m_link->ShowConsole(true);
    // TearDown resets the proxy again, which does nothing on an empty unique_ptr.
    proxy.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

// ---- menu-tree page ---------------------------------------------------------------------

class MenuTreePageTest : public ConsoleFrameTest {
protected:
    // The session wraps the proxy, the tree is loaded through that session, and the frame has its
    // root before it is attached and shown. treeFrame is a second window on the same proxy, beside
    // the one the base fixture looks up. It starts without a menu-tree page; each test adds that
    // itself.
    void SetUp() override
    {
        ConsoleFrameTest::SetUp();
        session = std::make_unique<KProxyMTSession>(*proxy);
        const QByteArray file = menuFile();
        root = file.isEmpty() ? KMibMenuTree::LoadMenuTree(session.get())
                              : KMibMenuTree::LoadMenuTree(session.get(), writeFile(QStringLiteral("test.mnu"), file));
        ASSERT_NE(root, nullptr);
        session->SetMenuTreeRoot(root);
        treeFrame = new TreeFrame;
        treeFrame->m_root = root;
        ASSERT_TRUE(treeFrame->AttachProxy(proxy.get()));
        treeFrame->ShowConsole(true);
    }
    void TearDown() override
    {
        // The order keeps pointers from outliving what they point to. The frame goes before the
        // tree its grid shows, the proxy's poll list is emptied before the leaves it may point to
        // are deleted, and the session lets go of the root before DeleteMenuTree frees it.
        delete treeFrame;
        proxy->setPollList({}, false);
        session->SetMenuTreeRoot(nullptr);
        KMibMenuTree::DeleteMenuTree(root);
        session.reset();
        ConsoleFrameTest::TearDown();
    }
    // A menu-tree file of the test's own; the shipped one when empty.
    virtual QByteArray menuFile() const { return {}; }
    // Searches submenus too and needs the whole text, with the "+" of a menu that has rows. If
    // several items share the text, the first one is returned.
    QTreeWidgetItem *findItem(const QString &text) const
    {
        const auto found = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    KMTTreeView *tree() const { return treeFrame->MenuTreePage()->TreeView(); }
    KMTGridView *grid() const { return treeFrame->MenuTreePage()->GridView(); }
    void select(const QString &text)
    {
        QTreeWidgetItem *item = findItem(text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        // The click goes to a point in the viewport, so the item has to be scrolled into view
        // first or the click would miss it.
        tree()->scrollToItem(item);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(item).center());
        ASSERT_EQ(tree()->currentItem(), item);
    }
    // Finds a row by its label in column 0, passing over rows without a cell there. Returns -1
    // when there is none, so check the result before using it as a row.
    int rowOf(const QString &label) const
    {
        for (int r = 0; r < grid()->rowCount(); ++r)
            if (grid()->item(r, 0) && grid()->item(r, 0)->text() == label)
                return r;
        return -1;
    }
    // Like valueColour, needs a row that has a cell in column 1, such as one found by rowOf.
    QString valueText(int row) const { return grid()->item(row, 1)->text(); }
    QColor valueColour(int row) const { return grid()->item(row, 1)->foreground().color(); }
    quint16 codeOf(const QString &name)
    {
        quint16 c = 0;
        EXPECT_TRUE(session->lookupCode(name, c, false)) << name.toStdString();
        return c;
    }
    // A value arrives from the controller.
    void arrive(const QString &name, quint16 value)
    {
        const quint16 c = codeOf(name);
        // The table is updated before the models are told, so a handler that reads the value back
        // gets the new one.
        site->m_values.setValue(c, value);
        site->m_values.markValueReceived(c);
        // As the poll agent does: the other models of the code hear of it too.
        for (KPollModel *model : proxy->getPollList())
            if (model->GetPollCode() == c)
                model->OnValueChanged(true);
    }

    std::unique_ptr<KProxyMTSession> session;
    KMTRootModel *root = nullptr;
    TreeFrame *treeFrame = nullptr;
};

TEST_F(MenuTreePageTest, OpeningMenusFillsTheGridAndHandsItsValuesToTheSession)
{
    treeFrame->AddMenuTreePage();
    ASSERT_NE(treeFrame->MenuTreePage(), nullptr);
    EXPECT_TRUE(treeFrame->IsMenuTreeShown());
    EXPECT_EQ(treeFrame->GetTabView()->TabCtrl()->tabText(1), QStringLiteral("MenuTree"));
    EXPECT_EQ(treeFrame->GetTabView()->CurrentPage(), treeFrame->MenuTreePage());

    // The tree holds the menus the view-only user may see; "+" marks menus with rows.
    ASSERT_NE(findItem(QStringLiteral("Readings+")), nullptr);
    ASSERT_NE(findItem(QStringLiteral("Feed today+")), nullptr);
    EXPECT_EQ(findItem(QStringLiteral("Setpoints+")), nullptr) << "needs operator access";
    EXPECT_EQ(findItem(QStringLiteral("Feed today+"))->parent(), findItem(QStringLiteral("Readings+")));

    select(QStringLiteral("Readings+"));
    const int ph = rowOf(QStringLiteral("pH"));
    ASSERT_GE(ph, 0);
    EXPECT_EQ(valueText(ph), QStringLiteral("<Retrieving...>"));
    EXPECT_EQ(valueColour(ph), QColor(0, 0, 255));
    const int polled = int(proxy->getPollList().size());
    // The list may be one shorter than the grid, which allows for a row that is not polled.
    EXPECT_GE(polled, grid()->UsedRows() - 1);
    bool phPolled = false;
    for (KPollModel *model : proxy->getPollList())
        phPolled |= model->GetPollCode() == codeOf(QStringLiteral("T2_PH"));
    EXPECT_TRUE(phPolled);

    // A value arrives: its row shows it in the read-only colour.
    arrive(QStringLiteral("T2_PH"), 731);
    // The raw value counts hundredths, so 731 is shown as 7.31 with its unit.
    EXPECT_EQ(valueText(ph), QStringLiteral("7.31 pH"));
    EXPECT_EQ(valueColour(ph), QColor(128, 128, 128));

    // A menu with fewer leaves leaves no rows over; the first menu's rows no longer update.
    select(QStringLiteral("Feed today+"));
    const int feedRows = grid()->UsedRows();
    // rowCount is the size of the table and UsedRows the part that holds leaves. They are equal
    // only if the spare rows were removed and not just blanked.
    EXPECT_EQ(grid()->rowCount(), feedRows);
    EXPECT_LT(feedRows, 5);
    for (int r = 0; r < feedRows; ++r)
        EXPECT_NE(grid()->RowModel(r), nullptr);
    // Opening a menu replaces the poll list instead of adding to it, so the count matches this
    // menu's rows alone.
    EXPECT_EQ(int(proxy->getPollList().size()), feedRows);

    // Removing the page goes back to the connection tab and stops the blinking.
    treeFrame->SetPollingActive(true);
    treeFrame->RemoveMenuTreePage();
    EXPECT_EQ(treeFrame->MenuTreePage(), nullptr);
    EXPECT_FALSE(treeFrame->IsAlarm());
    EXPECT_EQ(treeFrame->GetTabView()->CurrentPage(), treeFrame->ConnectionPage());
    // The root outlives the page, so it has to drop its pointer to the page's grid.
    EXPECT_EQ(root->GetValueGrid(), nullptr);
}

TEST_F(MenuTreePageTest, AnAlarmTurnsItsRowRedAndMarksTheTab)
{
    treeFrame->AddMenuTreePage();
    select(QStringLiteral("Alarms+"));
    const int summary = rowOf(QStringLiteral("Alarm summary"));
    ASSERT_GE(summary, 0);
    // Sends 0 first to show that the row turns red because of the value and not just because one
    // arrived.
    arrive(QStringLiteral("PC_ALARM_SUMMARY"), 0);
    EXPECT_NE(valueColour(summary), QColor(255, 0, 0));
    arrive(QStringLiteral("PC_ALARM_SUMMARY"), 1);
    EXPECT_EQ(valueColour(summary), QColor(255, 0, 0));

    // A leaf whose condition now holds appears at the next refresh.
    const int rowsBefore = grid()->UsedRows();
    arrive(QStringLiteral("T3_PH_ALARM"), 1);
    treeFrame->RefreshMenuTreeValues();
    EXPECT_EQ(grid()->UsedRows(), rowsBefore + 1);
    // The refresh fills the grid again but keeps the menu selected. The written label is the name
    // from the menu file, without the "+" that the tree adds.
    EXPECT_EQ(tree()->GetSelectedMenu()->GetWrittenLabel(), QStringLiteral("Alarms"));

    // The MenuTree tab is marked in the second half of each second while the alarm is set.
    treeFrame->SetPollingActive(true);
    // Tick 5 is where the alarm phase goes off in the lamp test, so the mark on the tab and the
    // alarm phase take turns.
    while (treeFrame->BlinkTick() != 5)
        treeFrame->OnLampTimer();
    EXPECT_TRUE(treeFrame->MenuTreePage()->IsTabMarked());
    while (treeFrame->BlinkTick() != 0)
        treeFrame->OnLampTimer();
    EXPECT_FALSE(treeFrame->MenuTreePage()->IsTabMarked());
}

TEST_F(MenuTreePageTest, ClickingAValueStartsItsEditAndAnEmptyRowDoesNothing)
{
    treeFrame->AddMenuTreePage();
    select(QStringLiteral("Readings+"));
    const int ph = rowOf(QStringLiteral("pH"));
    ASSERT_GE(ph, 0);
    const auto click = [&](QPoint at) {
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, at);
        // The edit runs once the click has returned.
        QCoreApplication::processEvents();
    };
    // The answer is queued before the click because the box opens inside it, during processEvents.
    // No pending answers afterwards means that the box did come up and took its answer.
    zen::test::boxes().expect(IDOK, QStringLiteral("Read Only."));
    click(grid()->visualItemRect(grid()->item(ph, 1)).center());
    EXPECT_EQ(zen::test::boxes().pendingAnswers(), 0);

    // Below the last row: no box, no dialog.
    const QRect last = grid()->visualItemRect(grid()->item(grid()->UsedRows() - 1, 1));
    // The click below lands 8 pixels under the last row. This makes sure that the spot is still
    // inside the viewport, so that the click really reaches the grid.
    ASSERT_LT(last.bottom() + 10, grid()->viewport()->height());
    // The "Read Only." box from before is still in the list, so the test compares counts instead
    // of expecting an empty list.
    const int boxesBefore = int(zen::test::boxes().boxes().size());
    click(QPoint(last.center().x(), last.bottom() + 8));
    EXPECT_EQ(int(zen::test::boxes().boxes().size()), boxesBefore);
    EXPECT_TRUE(zen::test::boxes().dialogs().isEmpty());
}

TEST_F(MenuTreePageTest, SwitchingToTheConnectionTabAndBack)
{
    treeFrame->AddMenuTreePage();
    treeFrame->ShowConnectionTab();
    EXPECT_EQ(treeFrame->GetTabView()->CurrentPage(), treeFrame->ConnectionPage());
    EXPECT_FALSE(treeFrame->SwitchToConnectionTab()) << "already there";
    // Goes back to the page that was in front before ShowConnectionTab. The switch that found
    // nothing to do must not replace the remembered page, or this would stay on the connection
    // tab.
    treeFrame->RestorePreviousTab();
    EXPECT_EQ(treeFrame->GetTabView()->CurrentPage(), treeFrame->MenuTreePage());

    // The user clicks the tabs.
    KTabCtrl *tabs = treeFrame->GetTabView()->TabCtrl();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(treeFrame->GetTabView()->CurrentPage(), treeFrame->ConnectionPage());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(treeFrame->GetTabView()->CurrentPage(), treeFrame->MenuTreePage());
}

TEST_F(MenuTreePageTest, TheMenuTreePageSaysItWasMade)
{
    // Drops what SetUp logged, so the text checked below comes from adding the page.
    KActivityLog::ResetForTest();
    treeFrame->AddMenuTreePage();
    ASSERT_NE(treeFrame->MenuTreePage(), nullptr);
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(
        QStringLiteral("KOCPageMenuTree::Create() - Successfully completed.")))
        << KActivityLog::PendingTextForTest().toStdString();

    // Pages without a frame to belong to are not made, and say so.
    KActivityLog::ResetForTest();
    KOCPageConnMgr connPage(treeFrame);
    // With no parent the creation stops early and returns false, which is why the tree view below
    // is still null.
    EXPECT_FALSE(connPage.CreatePage(nullptr, nullptr, 0));
    KOCPageMenuTree treePage(treeFrame);
    EXPECT_FALSE(treePage.CreatePage(nullptr, nullptr, 0));
    EXPECT_EQ(treePage.TreeView(), nullptr);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("KOCPageConnMgr::Create() - KTabPage::Create() failed.")));
    EXPECT_TRUE(log.contains(QStringLiteral("KOCPageMenuTree::Create() - KOCPage::Create() failed.")));
    // The second reset removed the success line of the first page, so one found here could only
    // come from a page that failed.
    EXPECT_FALSE(log.contains(QStringLiteral("Successfully completed.")));
}

// Menus whose rows and titles change between fills.
class ChangingMenusTest : public MenuTreePageTest {
protected:
    // Must be wider on screen than kMinTreeWidth, or the width test below would have nothing to
    // show.
    static constexpr const char *kLongTitle = "Chlorine generator cell reversal and cleaning";
    QByteArray menuFile() const override
    {
        // Row numbers matter here. "Version" is row 1 of the first menu and T2_COND is row 1 of
        // the second, so a row number kept from the first menu would point at T2_COND. OMIT_LINE
        // gives the second menu a polled leaf for the same code as "Version" but no row. The third
        // title contains a value, and the fourth is the long one.
        return QByteArray("MENU \"First\" true\n"
                          "LEAF \"\" T2_PH true NULL\n"
                          "LEAF \"Version\" PC_PROG_VER true NULL NO_POLL\n"
                          "ENDMENU\n"
                          "MENU \"Second\" true\n"
                          "LEAF \"\" T2_ORP true NULL\n"
                          "LEAF \"\" T2_COND true NULL\n"
                          "LEAF \"Version polled\" PC_PROG_VER true NULL OMIT_LINE\n"
                          "ENDMENU\n"
                          "MENU \"pH now $$T2_PH!\" true\n"
                          "LEAF \"\" T2_TEMP true NULL\n"
                          "ENDMENU\n"
                          "MENU \"") +
               kLongTitle +
               "\" true\n"
               "LEAF \"\" T2_FLOW_RATE true NULL\n"
               "ENDMENU\n";
    }
};

TEST_F(ChangingMenusTest, AnUnpolledLeafOfAnEarlierMenuKeepsNoRow)
{
    treeFrame->AddMenuTreePage();
    select(QStringLiteral("First+"));
    ASSERT_EQ(rowOf(QStringLiteral("Version")), 1);

    // The next menu's second row shows another value; the polled twin of the
    // unpolled leaf has no row of its own.
    select(QStringLiteral("Second+"));
    // The row "Version" had in the first menu.
    const int cond = 1;
    ASSERT_EQ(grid()->RowModel(cond)->GetValueCode(), codeOf(QStringLiteral("T2_COND")));
    EXPECT_EQ(valueText(cond), QStringLiteral("<Retrieving...>"));
    // Reaches the polled leaf without a row, which is in the poll list under this code. T2_COND
    // has received nothing, so its row must go on waiting.
    arrive(QStringLiteral("PC_PROG_VER"), 130);
    EXPECT_EQ(valueText(cond), QStringLiteral("<Retrieving...>")) << "the version wrote into another leaf's row";
}

TEST_F(ChangingMenusTest, ARefreshKeepsTheTitlesItMadeAndLongTitlesWidenTheTree)
{
    treeFrame->AddMenuTreePage();
    QTreeWidgetItem *macro = nullptr;
    // Looks for the fixed start of the title only, because the rest is filled in from the value
    // when the tree is made.
    for (QTreeWidgetItemIterator it(tree()); *it; ++it)
        if ((*it)->text(0).startsWith(QLatin1String("pH now ")))
            macro = *it;
    ASSERT_NE(macro, nullptr);
    const QString title = macro->text(0);

    // A value the title names changes; the refresh leaves the title as made.
    arrive(QStringLiteral("T2_PH"), 731);
    treeFrame->RefreshMenuTreeValues();
    EXPECT_EQ(macro->text(0), title);

    // The tree pane is as wide as the long title needs, which shows whole.
    QCoreApplication::processEvents();
    QTreeWidgetItem *longItem = findItem(QLatin1String(kLongTitle) + QLatin1Char('+'));
    ASSERT_NE(longItem, nullptr);
    const int titleWidth = tree()->fontMetrics().horizontalAdvance(longItem->text(0));
    // The first pane of the splitter is the tree.
    const int treeWidth = treeFrame->MenuTreePage()->Splitter()->sizes().value(0);
    EXPECT_GT(treeWidth, KOCPageMenuTree::kMinTreeWidth);
    EXPECT_EQ(treeWidth, tree()->ContentWidth());
    EXPECT_GE(tree()->columnWidth(0), titleWidth);
    EXPECT_LE(tree()->columnWidth(0), tree()->viewport()->width()) << "no sideways scrolling needed";
    EXPECT_GT(grid()->width(), 0);
    // Beside the wide tree, at the size the window opens with, the values show in full view.
    ASSERT_EQ(treeFrame->size(), QSize(581, 486));
    const int room = grid()->viewport()->width();
    // What is left of the viewport to the right of the point where the value column starts. At
    // least kMinValueWidth is asked for, but never more than half the room: in a viewport 200
    // pixels wide, 100 are always enough.
    const int valueShown = room - grid()->columnViewportPosition(1);
    EXPECT_GE(valueShown, std::min(KOCPageMenuTree::kMinValueWidth, room / 2))
        << "Item " << grid()->columnWidth(0) << " of " << room;
    EXPECT_LE(grid()->columnWidth(0) + grid()->columnWidth(1), room) << "no sideways scrolling needed";
}

// A console window of a real site model inside a main window's window area,
// as the program makes it.
class ConsoleInMdi : public ShippedDbTest, public KSiteConsoleFactory {
protected:
    void SetUp() override
    {
        ShippedDbTest::SetUp();
        const QString folder = zen::test::freshFolder(QStringLiteral("placement"));
        ASSERT_TRUE(db.CreateNew(folder + QStringLiteral("/sites.zn"), folder + QStringLiteral("/sites")));
        bool ok = false;
        // The database's root takes ownership of the new site; this pointer is only borrowed.
        site = static_cast<KSysSiteModel *>(
            db.GetRoot()->AddChild(std::make_unique<KSysSiteModel>(&db, *db.GetRoot(), &ok)));
        ASSERT_TRUE(ok);
        area.resize(areaSize());
        area.show();
        // Has to be installed before the proxy is made, because constructing the proxy calls
        // CreateConsoleFrame below, which fills in frame and link. The window area already has its
        // size by then, so the console can be placed in it.
        KSiteConsoleFactory::install(this);
        session = std::make_unique<KProxy>(site);
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override
    {
        // The session goes while the factory is still installed and the site still exists. The
        // factory is this fixture, so it has to be taken out before the fixture is destroyed.
        session.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KSiteConsoleFactory::install(nullptr);
        ShippedDbTest::TearDown();
    }
    std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KSysSiteModel &, KProxy &proxy) override
    {
        frame = new KOCFrame;
        // The area wraps the frame in a subwindow that becomes its parent. Hiding that subwindow
        // keeps the console out of sight until ShowConsole is called.
        area.addSubWindow(frame)->hide();
        if (!frame->AttachProxy(&proxy))
            return nullptr;
        auto made = std::make_unique<KOCConsoleLink>(frame);
        // The caller takes ownership of the link; the tests keep a plain pointer to it to show the
        // console.
        link = made.get();
        return made;
    }
    virtual QSize areaSize() const { return {1000, 800}; }
    QRect stored() const
    {
        zen::ArchiveRect r;
        qint32 show = 0;
        site->GetConsolePlacement(r, show);
        // The archive keeps edges where QRect takes a size: left 120 and right 701 give a width of
        // 581.
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    qint32 storedShow() const
    {
        zen::ArchiveRect r;
        qint32 show = 0;
        site->GetConsolePlacement(r, show);
        return show;
    }

    QMdiArea area;
    KSiteDatabase db;
    KSysSiteModel *site = nullptr;
    std::unique_ptr<KProxy> session;
    KOCFrame *frame = nullptr;
    KOCConsoleLink *link = nullptr;
};

TEST_F(ConsoleInMdi, MovingOrSizingTheShownConsoleStoresItsPlaceAtOnce)
{
    QMdiSubWindow *window = frame->SubWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 581, 486)) << "placed by the saved rectangle, none yet";

    // Moved while hidden: nothing stored.
    window->move(30, 20);
    // Four zero edges make QRect(0, 0, 0, 0), which compares equal to a default QRect.
    EXPECT_EQ(stored(), QRect());

    link->ShowConsole(true);
    window->move(120, 80);
    EXPECT_EQ(stored(), QRect(120, 80, 581, 486));
    // The show command is 1 for a normal window and 3 for a maximised one.
    EXPECT_EQ(storedShow(), 1);
    window->resize(640, 400);
    EXPECT_EQ(stored(), QRect(120, 80, 640, 400));

    // Maximised: the place it came from is kept, with the maximised show command.
    window->showMaximized();
    EXPECT_EQ(storedShow(), 3);
    EXPECT_EQ(stored(), QRect(120, 80, 640, 400));
    window->showNormal();
    EXPECT_EQ(storedShow(), 1);
    EXPECT_EQ(stored(), QRect(120, 80, 640, 400));
}

// A window area smaller than the console's first size, as in a small main
// window: the console opens wholly inside it, its title bar buttons in reach.
class ConsoleInSmallMdi : public ConsoleInMdi {
protected:
    // Also narrower than the 318 pixels PlaceRect otherwise keeps as the least width, so that
    // limit has to give way as well.
    QSize areaSize() const override { return {300, 200}; }
};

TEST_F(ConsoleInSmallMdi, OpensInsideTheWindowArea)
{
    QMdiSubWindow *window = frame->SubWindow();
    ASSERT_NE(window, nullptr);
    link->ShowConsole(true);
    QCoreApplication::processEvents();
    // A subwindow's geometry is in the coordinates of the area's viewport, so the two can be
    // compared directly. A window that fills the room exactly still counts as inside.
    const QRect room = area.viewport()->rect();
    EXPECT_TRUE(room.contains(window->geometry()))
        << window->x() << "," << window->y() << " " << window->width() << "x" << window->height() << " in "
        << room.width() << "x" << room.height();
}

} // namespace

TEST(ConsolePlacement, SavedRectanglesAreKeptInsideTheMainWindow)
{
    struct Case {
        // Given as left, top, right, bottom; w and h are the size of the parent. The third case is
        // 600 wide and would end at 900 in a parent of 700, so its left edge moves from 300 to
        // 100. The fourth is 1200 wide, so it is cut to 700 and starts at 0. The last is 40 x 30,
        // grows to 318 x 128, and is then cut to the parent's 300 x 100, which also pulls its
        // corner back to 0, 0.
        zen::ArchiveRect saved;
        int w, h;
        QRect expected;
    } cases[] = {
        {{0, 0, 0, 0}, 1000, 800, QRect(0, 0, 581, 486)},
        {{0, 0, 0, 0}, 500, 400, QRect(0, 0, 500, 400)},           // clamped into a smaller parent
        {{300, 10, 900, 310}, 700, 800, QRect(100, 10, 600, 300)}, // moved left to meet the right edge
        {{100, 0, 1300, 200}, 700, 800, QRect(0, 0, 700, 200)},    // never beyond left 0
        {{10, 10, 50, 40}, 700, 800, QRect(10, 10, 318, 128)},     // at least 318 x 128
        {{10, 10, 50, 40}, 300, 100, QRect(0, 0, 300, 100)},       // but never beyond a smaller parent
    };
    for (const Case &c : cases)
        EXPECT_EQ(KOCFrame::PlaceRect(c.saved, c.w, c.h), c.expected)
            << c.saved.left << "," << c.saved.top << "," << c.saved.right << "," << c.saved.bottom;
}
