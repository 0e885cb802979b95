// Zenthora: the program.

#include "common/KActivityLog.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QStatusBar>
#include <QSysInfo>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QLatin1String(zen::kOrganisationName));
    QApplication::setApplicationName(QLatin1String(zen::kApplicationName));
    QApplication::setApplicationVersion(QStringLiteral(ZEN_VERSION));

    QMainWindow window;
    window.setWindowTitle(QLatin1String(zen::kApplicationName));
    auto *mdi = new QMdiArea(&window);
    mdi->setViewMode(QMdiArea::SubWindowView);
    window.setCentralWidget(mdi);
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(1024, 700);

    KActivityLog::Open();
    KActivityLog::Write(QStringLiteral("Log started at:"));
    KActivityLog::WriteTimeStamp();
    KActivityLog::Write(QStringLiteral("Zenthora 3 Version %1").arg(QStringLiteral(ZEN_VERSION)));
    KActivityLog::Write(QStringLiteral("Running on %1").arg(QSysInfo::prettyProductName()));

    window.show();
    const int result = app.exec();

    KActivityLog::Write(QStringLiteral("ExitInstance"));
    KActivityLog::Close();
    return result;
}
