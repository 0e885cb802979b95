#pragma once
// Limits the system sets on the process.

namespace zen {

// Raises the soft limit of open file descriptors to the hard limit: every
// site's log database, link and report file takes descriptors, and the
// usual soft limit is far below what the system allows. True when the soft
// limit is the hard one afterwards.
bool raiseOpenFileLimit();

} // namespace zen
