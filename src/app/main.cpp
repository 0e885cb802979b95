// Zenthora: the program.

#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "graphs/KSiteGraphBridge.h"
#include "platform/Paths.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KSiteDBWnd.h"

#include <QApplication>

namespace {
// The child windows the site database makes.
class SiteFrames : public KChildFrameFactory {
public:
    KWSWorksheet *NewPropertiesFrame(bool) override { return new KPropFrame; }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication qtApp(argc, argv);
    QApplication::setOrganizationName(QLatin1String(zen::kOrganisationName));
    QApplication::setApplicationName(QLatin1String(zen::kApplicationName));
    QApplication::setApplicationVersion(QStringLiteral(ZEN_VERSION));

    KMibMenuTree::InstallMenuTreeServices();
    KOCConsole::InstallConsoleFactory();
    KHistoryTraceFilterFrame::InstallUserDefaultsWindow();
    CZenthoraApp app;
    // The site database, console and graph subsystems install their windows,
    // the schedule and the child window factories here.
    KSiteDBWnd siteDb;
    SiteFrames frames;
    KGraphFrameFactory graphFrames(&frames); // graph windows; other kinds go on to the site's
    app.SetChildFrameFactory(&graphFrames);
    KSiteGraphs siteGraphs; // each site's graph manager
    KSiteGraphFactory::install(&siteGraphs);
    app.SetInstaller([&siteDb](CMainFrame &frame) {
        frame.SetSiteDatabaseWindow(&siteDb);
        frame.SetScheduleTicker(&siteDb);
    });
    if (!app.InitInstance())
        return app.ExitInstance(1);
    return app.ExitInstance(qtApp.exec());
}
