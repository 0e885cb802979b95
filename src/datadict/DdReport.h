#pragma once
// Reporting shared by the data-dictionary readers: an activity-log line and
// a message box with the same text.

#include <QString>

namespace zen::dd {

void reportToLogAndBox(const QString &text, const QString &caption, unsigned style);
// printf-style text with %s / %d / %u / %x arguments filled from QStrings and numbers.
// (Only used with the program's own fixed texts.)

} // namespace zen::dd
