// Screenshot walk-through of the site database bar (tools/screenshots.sh runs
// it): the program with a populated tree, each page of the settings window of
// a site and of a group, and each page of the new-site wizard.

#include "ScreenshotKit.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KTabFrame.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KPropWzd.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <QThread>
#include <cstdio>

namespace {

// Set once by main before the first picture; shot reads it for each file it writes.
QString g_out;

void settle(int ms = 200)
{
    zen::test::settle(ms);
}

// Lets the event loop run for 200 ms before the grab, so that pending layout and painting are in
// the picture. Only the widget passed in is drawn: the main frame for the bar, a sub-window for
// one settings window.
void shot(QWidget *w, const QString &name)
{
    settle();
    zen::test::savePicture(w->grab(), zen::test::pictureFile(g_out, name));
}

// Settings windows come from this factory, which is why main can cast what FindFrame returns to
// KPropFrame.
class Frames : public KChildFrameFactory {
public:
    KWSWorksheet *NewPropertiesFrame(bool) override { return new KPropFrame; }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication qtApp(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_out);

    // Declared before app, so destroyed after it: the main frame holds plain pointers to siteDb,
    // and app one to frames.
    KSiteDBWnd siteDb;
    Frames frames;
    CZenthoraApp app;
    // Counts wizard openings: 1 at start-up, 2 the group, 3 to 5 the sites. Only run 3 pictures
    // the two site steps, so a new add before "North Pool" would shift the pictures.
    int wizardRun = 0;
    // What the hook types into the next wizard. Fill it before each OnCommand that opens one,
    // since the hook reads it by reference while the command runs.
    struct Add {
        QString name;
        QString host;
    } next;
    // Must be in place before InitInstance, which already opens the first wizard. The result tells
    // the caller whether to keep the new node.
    KSiteDBWnd::SetWizardHook([&](QWidget *widget) {
        auto *w = static_cast<KPropWzd *>(widget);
        ++wizardRun;
        if (wizardRun == 1)
            return false; // the start-up database's first site
        w->show();
        w->GeneralPage()->Form()->NameEdit()->setText(next.name);
        if (wizardRun == 3)
            shot(w, QStringLiteral("sitedb_wizard_step1"));
        // A group's wizard has no connection page, so it stays on its only step and is pictured in
        // the else branch.
        if (w->ConnectionPage()) {
            w->next();
            w->findChild<QRadioButton *>(QStringLiteral("1015"))->click();
            w->findChild<QLineEdit *>(QStringLiteral("1349"))->setText(next.host);
            if (wizardRun == 3)
                shot(w, QStringLiteral("sitedb_wizard_step2"));
        } else if (wizardRun == 2) {
            shot(w, QStringLiteral("sitedb_wizard_group"));
        }
        // Stands in for the Finish button: the last page is checked and stored before the wizard
        // is hidden.
        const bool ok = w->validateCurrentPage();
        w->hide();
        return ok;
    });
    app.SetChildFrameFactory(&frames);
    app.SetInstaller([&](CMainFrame &frame) {
        frame.SetSiteDatabaseWindow(&siteDb);
        frame.SetScheduleTicker(&siteDb);
    });
    if (!app.InitInstance())
        return 1;
    CMainFrame *frame = app.MainFrame();
    KSysRootModel *root = siteDb.GetRootModel();
    if (!root)
        return 1;

    next = {QStringLiteral("Aquatic Centre"), {}};
    siteDb.SelectNode(root);
    siteDb.OnCommand(32801);
    KSysModel *group = root->Children().back().get();
    next = {QStringLiteral("North Pool"), QStringLiteral("10.0.0.21")};
    siteDb.SelectNode(group);
    siteDb.OnCommand(32802);
    next = {QStringLiteral("Dive Tank"), QStringLiteral("pool-dive.example.net")};
    siteDb.OnCommand(32802);
    next = {QStringLiteral("Cooling Tower 2"), QStringLiteral("10.0.4.2")};
    // Back to the root, so that this site lands beside the group and is the root's last child when
    // the drag looks for it.
    siteDb.SelectNode(root);
    siteDb.OnCommand(32802);
    siteDb.Tree()->expandAll();
    siteDb.SelectNode(group->Children().front().get());
    shot(frame, QStringLiteral("sitedb_bar"));

    // The settings window of a site, page by page, and of a group.
    KSysModel *site = group->Children().front().get();
    // The group's settings open first: the site's are placed beside them.
    group->OpenSettings(0);
    site->OpenSettings(0);
    // The frame is looked up by the node's address as a KSiteNode, which may differ from its
    // address as a KSysModel; hence the cast.
    if (auto *props = dynamic_cast<KPropFrame *>(app.FindFrame(static_cast<KSiteNode *>(site)))) {
        // As it opens, inside the main window's window area.
        shot(frame, QStringLiteral("sitedb_settings_opened"));
        // In tab order, one name for each page of a site's window: a page added there needs a name
        // here.
        const char *names[] = {"sitedb_settings_general", "sitedb_settings_connection", "sitedb_settings_notes"};
        for (int i = 0; i < props->GetTabView()->PageCount(); ++i) {
            props->GetTabView()->SelectPage(i);
            shot(props->SubWindow(), QString::fromLatin1(names[i]));
        }
        props->SubWindow()->close();
    }
    group->OpenSettings(0);
    if (auto *props = dynamic_cast<KPropFrame *>(app.FindFrame(static_cast<KSiteNode *>(group)))) {
        shot(props->SubWindow(), QStringLiteral("sitedb_settings_group"));
        props->SubWindow()->close();
    }
    // "Cooling Tower 2" dragged onto the group with the mouse, through the window system.
    if (KSysModel *tower = root->Children().back().get(); tower != group) {
        // Skipped when the root's last child is the group itself, as no site is then left outside
        // it to drag.
        QTreeWidget *tree = siteDb.Tree();
        QWidget *vp = tree->viewport();
        QWindow *window = vp->window()->windowHandle();
        const QPoint from = tree->visualItemRect(siteDb.ItemOf(tower)).center();
        const QPoint to = tree->visualItemRect(siteDb.ItemOf(group)).center();
        // From viewport to window coordinates, because the events go to the top-level window and
        // Qt picks the widget that receives them.
        auto at = [&](const QPoint &p) { return window->mapFromGlobal(vp->mapToGlobal(p)); };
        QTest::mousePress(window, Qt::LeftButton, {}, at(from));
        // A drag starts only past the start distance: with a distance of 10, this moves 12 pixels
        // up. The next move then carries the row to the group.
        QTest::mouseMove(window, at(from + QPoint(0, -QApplication::startDragDistance() - 2)));
        QTest::mouseMove(window, at(to));
        // Taken before the release, while the row is still held.
        shot(frame, QStringLiteral("sitedb_bar_dragging"));
        QTest::mouseRelease(window, Qt::LeftButton, {}, at(to));
        std::printf("drag: %s, the tower is in %s\n", siteDb.Tree()->IsDragging() ? "still dragging" : "dropped",
                    qPrintable(tower->GetParent() ? tower->GetParent()->GetName() : QString()));
        shot(frame, QStringLiteral("sitedb_bar_dragged"));
    }
    // Frees the tree, so group, site and tower must not be used from here on.
    siteDb.CloseSiteDatabase(KSiteDatabaseWindow::FollowCloseCommand);
    shot(frame, QStringLiteral("sitedb_bar_no_database"));
    // The hook refers to locals of main, so it is removed before they go.
    KSiteDBWnd::SetWizardHook({});
    return app.ExitInstance(0);
}
