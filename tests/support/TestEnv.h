#pragma once
// What every test executable shares: an offscreen QApplication, settings and
// data folders in a temporary folder, and a scripted message-box answerer that
// fails the running test on a box nobody expected.

#include "platform/ui/MessageBox.h"

#include <QMap>
#include <QString>

namespace zen::test {

// The answerer installed for the running test (cleared before each test).
ScriptedMessageBoxes &boxes();
// A temporary folder removed when the test executable ends.
QString tempRoot();
// A fresh empty folder under tempRoot() for the running test.
QString freshFolder(const QString &name = {});

// How a child run of one test of this executable ended.
struct ChildRun {
    bool finished = false; // false: it did not end within the time allowed (it was killed)
    bool crashed = false;  // ended by a signal (a seam's SIGKILL included)
    int exitCode = -1;
    QString output;
};
// Runs the test `name` ("Suite.DISABLED_Case") of this executable in a child
// process with the extra environment `env`; a child that has not ended
// within `timeoutMs` is killed.
ChildRun runChildTest(const QString &name, const QMap<QString, QString> &env, int timeoutMs);

// One turn of a test's wait loop: handles the events pending, or, when none
// is, sleeps until the next one comes or `maxMs` have passed. A loop of
// QCoreApplication::processEvents(flags, ms) alone returns at once when
// nothing is pending and keeps a core busy for as long as the test waits.
void processEventsAwhile(int maxMs);

} // namespace zen::test
