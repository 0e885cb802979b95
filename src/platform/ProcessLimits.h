#pragma once
// Limits the system sets on the process.

#include <functional>

class QUrl;

namespace zen {

// Raises the soft limit of open file descriptors to the hard limit: every
// site's log database, link and report file takes descriptors, and the
// usual soft limit is far below what the system allows. True when the soft
// limit is the hard one afterwards. The limit the program was started with is
// kept for the programs it starts.
bool raiseOpenFileLimit();

// Runs `launch` (which starts another program) with the descriptor limit
// this program was started with, so that the program started inherits that
// one rather than the raised one. Returns what `launch` returns.
bool launchWithStartLimits(const std::function<bool()> &launch);

// QDesktopServices::openUrl, with the program started for it inheriting the
// limits this program was started with.
bool openUrlWithStartLimits(const QUrl &url);

} // namespace zen
