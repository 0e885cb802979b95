#pragma once
// Limits the system sets on the process.

#include <QStringList>

class QUrl;

namespace zen {

// Raises the soft limit of open file descriptors to the hard limit: every
// site's log database, link and report file takes descriptors, and the
// usual soft limit is far below what the system allows. True when the soft
// limit is the hard one afterwards. Called once, at start-up: the program's
// own limit does not change after it. The limit the program was started
// with is kept for the programs it starts.
bool raiseOpenFileLimit();

// Starts `program` (found on the path when it names no folder) with
// `arguments`, detached from this program, with the descriptor limit this
// program was started with: the limit is set in the child alone, before its
// exec. Returns once the program is started, never waiting for it to end and
// running no fork handlers. True when the program was started.
bool startDetachedWithStartLimits(const QString &program, const QStringList &arguments);

// Opens `url` with the desktop's opener (xdg-open, or gio, kde-open or
// gnome-open when it is missing), started with the limits this program was
// started with. False when no opener was found or it could not be started.
bool openUrlWithStartLimits(const QUrl &url);

} // namespace zen
