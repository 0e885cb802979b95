/*
 * Turns exceptions that escape a command or an event into a log line and, except in RunLogged, a
 * message box. The catching functions get the message from CurrentErrorText, which rethrows the
 * exception in flight to find its type. Report logs before it shows the box, so the failure is
 * recorded even if the box cannot be shown.
 */
#include "common/KEventGuard.h"

#include "common/KActivityLog.h"
#include "common/KException.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QEvent>
#include <exception>

namespace {
bool s_boxShown = false;
} // namespace

QString KEventGuard::CurrentErrorText()
{
    try {
        // Outside a catch block there is nothing to rethrow, and this would end the program
        // through std::terminate.
        throw;
    } catch (const KException &e) {
        return e.GetMessage();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void KEventGuard::Report(const QString &where, const QString &text)
{
    KActivityLog::Write(QStringLiteral("%1 failed: %2").arg(where, text));
    if (s_boxShown)
        return;
    s_boxShown = true;
    // Swallowing a failure of the box lets the flag be reset below; left set, it would keep every
    // later failure from being shown.
    try {
        zenMessageBox(text, QLatin1String(zen::kApplicationName), MB_OK | MB_ICONERROR);
    } catch (...) {
        // Nothing more can be said; the line is in the log.
    }
    s_boxShown = false;
}

bool KEventGuard::Run(const QString &where, const std::function<void()> &work)
{
    try {
        work();
        return true;
    } catch (...) {
        Report(where, CurrentErrorText());
        return false;
    }
}

bool KEventGuard::RunLogged(const QString &where, const std::function<void()> &work)
{
    try {
        work();
        return true;
    } catch (...) {
        // Building the text or writing it can throw as well, and that must not leave a function
        // called on the way out.
        try {
            KActivityLog::Write(QStringLiteral("%1 failed: %2").arg(where, CurrentErrorText()));
        } catch (...) {
            // The log itself failed: nothing more can be done on the way out.
        }
        return false;
    }
}

KGuardedApplication::KGuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool KGuardedApplication::notify(QObject *receiver, QEvent *event)
{
    // Taken first: the receiver may be gone by the time its handler throws.
    const char *cls = receiver ? receiver->metaObject()->className() : "?";
    const int type = event ? int(event->type()) : 0;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        KEventGuard::Report(QStringLiteral("Event %1 for %2").arg(type).arg(QLatin1String(cls)),
                            KEventGuard::CurrentErrorText());
        return true;
    }
}
