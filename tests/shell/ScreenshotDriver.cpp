// Screenshot walk-through of the shell (tools/screenshots.sh runs it under
// Xvfb): starts the program as main() does, with stand-ins for the site
// database window, and writes PNGs of the main window, every menu of every
// menu set, the status report window, boxes during and after a wait, the
// global settings dialog and the About box.

#include "ScreenshotKit.h"
#include "ShellDoubles.h"

#include "shell/CKYVAApp.h"
#include "shell/KOptionsDlg.h"
#include "shell/KStatusReportFrame.h"
#include "shell/KWSWorksheet.h"
#include "shell/KWaitFDDlg.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// Default pause before a picture. Places that have just put up menus or dialogs ask for longer
// ones, 200 to 400 ms.
void settle(int ms = 150)
{
    zen::test::settle(ms);
}

// Grabs the screen and not a widget, so menus, dialogs and window frames that overlap the area are
// in the picture too. The area is therefore in global coordinates, as frameGeometry() of a
// top-level window gives them.
bool saveScreen(const QString &file, const QRect &area)
{
    settle();
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return zen::test::savePicture(shot, file);
}

// The site database window's place: a tree of a few sites.
struct DemoSiteDb : FakeSiteDb {
    // Replaces the base version, which only records the call, so a DemoSiteDb leaves no "SetupBar"
    // entry in calls. The container must already have a layout, because the tree is added to it
    // without a test.
    void SetupBar(QWidget *container) override
    {
        auto *tree = new QTreeWidget(container);
        tree->header()->hide();
        auto *root = new QTreeWidgetItem(tree, {QStringLiteral("Site Database")});
        auto *group = new QTreeWidgetItem(root, {QStringLiteral("Aquatic Centre")});
        new QTreeWidgetItem(group, {QStringLiteral("North Pool")});
        new QTreeWidgetItem(group, {QStringLiteral("Leisure Pool")});
        new QTreeWidgetItem(root, {QStringLiteral("Cooling Tower 2")});
        tree->expandAll();
        container->layout()->addWidget(tree);
    }
};

// A console window as the tab strip sees it: lamps, meter and a blinking label.
struct DemoConsole : KWSWorksheet {
    // Fills the indicators with constants, one lamp on and the other off, so the tab shows both
    // states without a connection.
    bool GetTabIndicators(KTabIndicators &ind) const override
    {
        ind.transmit = true;
        ind.receive = false;
        ind.meter = 5;
        ind.blink = true;
        ind.label = QStringLiteral("Cooling Tower 2 - Operator's Console");
        return true;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // QApplication takes the arguments Qt itself knows, such as -platform, out of argc and argv,
    // so the check below counts only the program's own.
    QApplication qtApp(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    // Declared before app and so destroyed after it: the frame is handed their addresses below.
    DemoSiteDb db;
    FakeSchedule schedule;
    // With ZENTHORA_DATA_DIR unset the path is relative to the current directory.
    db.lastPath = QDir(qEnvironmentVariable("ZENTHORA_DATA_DIR")).filePath(QStringLiteral("Site Database.zn"));
    db.defaults.modem = QStringLiteral("US Robotics 56K");
    db.defaults.time = QTime(2, 30);
    CZenthoraApp app;
    app.SetInstaller([&](CMainFrame &frame) {
        frame.SetSiteDatabaseWindow(&db);
        frame.SetScheduleTicker(&schedule);
    });
    if (!app.InitInstance())
        return app.ExitInstance(1);
    CMainFrame &frame = *app.MainFrame();
    // A fixed place and size keep the pictures comparable from run to run.
    frame.setGeometry(0, 0, 1100, 760);
    frame.activateWindow();
    settle(400);

    // The child windows get the addresses of these nodes through AttachModel(). In the loop below,
    // set 103 shows the group and the other child windows show the site; pool serves the reports
    // and the window beside the console.
    FakeNode site, group, pool;
    site.name = QStringLiteral("Cooling Tower 2");
    site.logData = true;
    group.name = QStringLiteral("Aquatic Centre");
    group.type = KSiteNode::Group;
    pool.name = QStringLiteral("North Pool");

    // The status report window over some reports.
    QTemporaryDir reports;
    // Each stamp goes into both the file name and the text, so the first file is "North Pool
    // Status Report 20210426_101507.txt".
    const char *const stamps[] = {"20210426_101507", "20210503_080000", "20210510_080000"};
    for (const char *stamp : stamps) {
        QFile f(reports.filePath(QStringLiteral("North Pool Status Report %1.txt").arg(QLatin1String(stamp))));
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral("Status Report: North Pool\r\nDate: %1\r\n\r\n"
                                   "pH ............ 7.42\r\nORP ........... 712 mV\r\nFree Chlorine . 1.8 ppm\r\n"
                                   "Temperature ... 27.5 C\r\nAlarms ........ none\r\n")
                        .arg(QLatin1String(stamp))
                        .toUtf8());
    }
    frame.UpdateSiteMenu();
    saveScreen(out + QStringLiteral("/main-window.png"), frame.frameGeometry());
    // The folder is used again for the wait box pictures, so the QTemporaryDir, which deletes it
    // when destroyed, has to live in main's own scope.
    app.CreateStatusReportFrame(&pool, reports.path(), {});
    saveScreen(out + QStringLiteral("/status-report.png"), frame.frameGeometry());

    // Every menu set, with the window that brings it.
    struct Set {
        int menu;
        const char *what;
    };
    const Set sets[] = {{100, "no database"},    {105, "group selected"},   {106, "site selected"},
                        {103, "group settings"}, {107, "site settings"},    {104, "console"},
                        {102, "graph"},          {114, "graph with export"}};
    for (const Set &set : sets) {
        // subWindowList() returns a list of its own, so deleting the windows does not disturb the
        // loop. With them gone, no window of the previous set can bring its menus into this one.
        for (QMdiSubWindow *sub : frame.MdiArea()->subWindowList())
            delete sub;
        db.open = set.menu != 100;
        db.siteSelected = set.menu == 106;
        frame.SelectFrameMenu(set.menu == 100 ? 100 : (set.menu == 106 ? 106 : 105));
        if (set.menu != 100 && set.menu != 105 && set.menu != 106) {
            FakeNode *node = set.menu == 103 ? &group : &site;
            KWSWorksheet *child = set.menu == 104 ? new DemoConsole : new KWSWorksheet;
            if (set.menu == 104) {
                // A second window beside the console, so that its tab shows raised and flat.
                app.CreateChild(nullptr, new KWSWorksheet, 107,
                                [&pool](KWSWorksheet *w) { return w->AttachModel(&pool); });
            }
            // The console is created after its neighbour, which asks for set 107, so that set 104
            // is the last one asked for.
            app.CreateChild(nullptr, child, set.menu, [node](KWSWorksheet *w) { return w->AttachModel(node); });
        }
        // The fields of db were written without telling the frame, so the menus and command states
        // are refreshed by hand before they are photographed.
        frame.UpdateSiteMenu();
        frame.UpdateCommandStates();
        settle(200);
        QMenuBar *bar = frame.menuBar();
        for (QAction *top : bar->actions()) {
            QMenu *menu = top->menu();
            if (!menu)
                continue;
            const QRect r = bar->actionGeometry(top);
            // popup() returns at once, where exec() would hold the loop until the menu closed.
            menu->popup(bar->mapToGlobal(r.bottomLeft()));
            settle(200);
            // The menu may reach past the frame, so the area is widened to hold both.
            const QRect area = frame.frameGeometry().united(menu->geometry());
            const QString name = QString(top->text()).remove(QLatin1Char('&'));
            saveScreen(out + QStringLiteral("/menu-%1-%2.png").arg(set.menu).arg(name), area);
            // The submenus of the graph menus.
            for (QAction *a : menu->actions()) {
                if (!a->menu())
                    continue;
                // Highlights the entry, as it looks when a user opens its submenu.
                menu->setActiveAction(a);
                a->menu()->popup(menu->mapToGlobal(menu->actionGeometry(a).topRight()));
                settle(200);
                // The two-text arg() fills both remaining markers in one pass, so a percent sign
                // in a menu text is not taken for a marker.
                saveScreen(out + QStringLiteral("/menu-%1-%2-%3.png")
                                     .arg(set.menu)
                                     .arg(name, QString(a->text()).remove(QLatin1Char('&')).remove(QLatin1Char(' '))),
                           area.united(a->menu()->geometry()));
                a->menu()->hide();
            }
            menu->hide();
        }
    }

    // "Please Wait..." over the main window while work holds it without the
    // event loop, a box during the wait and one after it: nothing of the wait
    // box may stay behind either box.
    for (QMdiSubWindow *sub : frame.MdiArea()->subWindowList())
        delete sub;
    // A white report under the box, so that a grey remnant would show.
    app.CreateStatusReportFrame(&pool, reports.path(), {});
    if (QMdiSubWindow *report = frame.MdiArea()->activeSubWindow())
        report->showMaximized();
    settle(300);
    {
        auto *wait = new KWaitFDDlg(&frame);
        wait->SetMessage(QStringLiteral("Please Wait..."));
        wait->CreateModeless(&frame);
        // Sleeping blocks the event loop, so the picture shows only what CreateModeless() itself
        // brought to the screen. For the same reason the grab below is made directly and not
        // through saveScreen(), which calls settle() first.
        QThread::msleep(400);
        const QRect over = wait->frameGeometry();
        const QPixmap during =
            QGuiApplication::primaryScreen()->grabWindow(0, over.x(), over.y(), over.width(), over.height());
        zen::test::savePicture(during, out + QStringLiteral("/wait-box.png"));
        QThread::msleep(400);
        {
            QMessageBox during(QMessageBox::Warning, QStringLiteral("Zenthora"),
                               QStringLiteral("A box while the wait box is up."), QMessageBox::Ok, &frame);
            during.show();
            saveScreen(out + QStringLiteral("/box-during-wait.png"), frame.frameGeometry());
        }
        // The wait box is closed and deleted before the next box appears, so anything of it in
        // that picture would be a remnant.
        wait->close();
        delete wait;
        QMessageBox box(QMessageBox::Information, QStringLiteral("Zenthora"),
                        QStringLiteral("The download of North Pool has ended."), QMessageBox::Ok, &frame);
        box.show();
        saveScreen(out + QStringLiteral("/box-after-wait.png"), frame.frameGeometry());
        box.hide();
    }

    db.open = true;
    {
        KOptionsDlg options(&db.defaults, &frame);
        options.show();
        // Centred after show(), when the dialog has its final size.
        options.move(frame.geometry().center() - options.rect().center());
        settle(300);
        // Four pixels of surroundings on each side: a 400 by 300 dialog gives a 408 by 308
        // picture.
        saveScreen(out + QStringLiteral("/global-settings.png"), options.frameGeometry().adjusted(-4, -4, 4, 4));
        options.hide();

        CAboutDlg about(&frame);
        about.show();
        about.move(frame.geometry().center() - about.rect().center());
        settle(300);
        saveScreen(out + QStringLiteral("/about.png"), about.frameGeometry().adjusted(-4, -4, 4, 4));
        about.hide();
    }

    // Marked closed by hand, so IsDatabaseOpen() already answers false while the frame closes.
    db.open = false;
    frame.close();
    return app.ExitInstance(0);
}
