// Zenthora: the program.

#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "platform/Paths.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication qtApp(argc, argv);
    QApplication::setOrganizationName(QLatin1String(zen::kOrganisationName));
    QApplication::setApplicationName(QLatin1String(zen::kApplicationName));
    QApplication::setApplicationVersion(QStringLiteral(ZEN_VERSION));

    KMibMenuTree::InstallMenuTreeServices();
    KOCConsole::InstallConsoleFactory();
    CZenthoraApp app;
    // The site database, console and graph subsystems install their windows,
    // the schedule and the child window factories here.
    app.SetInstaller([](CMainFrame &) {});
    if (!app.InitInstance())
        return app.ExitInstance(1);
    return app.ExitInstance(qtApp.exec());
}
