// Zenthora: the program.

#include "app/ZenthoraProgram.h"
#include "common/KEventGuard.h"
#include "platform/Paths.h"
#include "platform/ProcessLimits.h"

int main(int argc, char *argv[])
{
    // Before anything opens a descriptor of its own.
    zen::raiseOpenFileLimit();
    KGuardedApplication qtApp(argc, argv);
    QApplication::setOrganizationName(QLatin1String(zen::kOrganisationName));
    QApplication::setApplicationName(QLatin1String(zen::kApplicationName));
    QApplication::setApplicationVersion(QStringLiteral(ZEN_VERSION));

    // Locals are destroyed in reverse order, so program goes before qtApp, which Qt needs alive
    // for any widget.
    ZenthoraProgram program;
    CZenthoraApp &app = program.App();
    // A failed start skips the event loop; either way the exit code comes from ExitInstance.
    if (!app.InitInstance())
        return app.ExitInstance(1);
    return app.ExitInstance(qtApp.exec());
}
