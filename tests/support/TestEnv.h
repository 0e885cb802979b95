#pragma once
// What every test executable shares: an offscreen QApplication, settings and
// data folders in a temporary folder, and a scripted message-box answerer that
// fails the running test on a box nobody expected.

#include "platform/ui/MessageBox.h"

#include <QString>

namespace zen::test {

// The answerer installed for the running test (cleared before each test).
ScriptedMessageBoxes &boxes();
// A temporary folder removed when the test executable ends.
QString tempRoot();
// A fresh empty folder under tempRoot() for the running test.
QString freshFolder(const QString &name = {});

} // namespace zen::test
