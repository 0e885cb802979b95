// Zenthora: the program.

#include "graphs/KGraphFrame.h"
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

    CZenthoraApp app;
    // The site database, console and graph subsystems install their windows,
    // the schedule and the child window factories here.
    app.SetInstaller([](CMainFrame &) {});
    KGraphFrameFactory graphFrames; // graph windows; other kinds go on to a next factory
    app.SetChildFrameFactory(&graphFrames);
    if (!app.InitInstance())
        return app.ExitInstance(1);
    return app.ExitInstance(qtApp.exec());
}
