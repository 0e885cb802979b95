#pragma once
// The program runs one thread driven by the event loop: an exception that
// left a slot or an event handler would unwind through Qt and end the
// program. Commands run inside KEventGuard::Run, and every event passes
// through KGuardedApplication::notify; whatever escapes is written to the
// activity log and shown in a box, and the program goes on.

#include <QApplication>
#include <QString>
#include <functional>

namespace KEventGuard {

// The message of the exception being handled; call it inside a catch block.
QString CurrentErrorText();
// Writes "<where> failed: <text>" to the activity log and shows the text in
// a box. A failure while that box is up (an event that keeps failing) is only
// logged, so that boxes cannot pile up.
void Report(const QString &where, const QString &text);
// Runs one entry of the event loop; false when an exception escaped it and
// was reported.
bool Run(const QString &where, const std::function<void()> &work);

} // namespace KEventGuard

// The program's QApplication: the last guard of every event, timer, socket
// notification and queued call.
class KGuardedApplication : public QApplication {
public:
    KGuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
