#include "platform/ProcessLimits.h"

#include <QDesktopServices>
#include <QUrl>

#include <sys/resource.h>

namespace zen {

namespace {
// The soft limit before the raise.
rlim_t s_startSoftLimit = RLIM_INFINITY;
bool s_raised = false;
} // namespace

bool raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    const rlim_t start = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    s_raised = true;
    s_startSoftLimit = start;
    return true;
}

bool launchWithStartLimits(const std::function<bool()> &launch)
{
    rlimit raised{};
    if (!s_raised || getrlimit(RLIMIT_NOFILE, &raised) != 0 || raised.rlim_cur <= s_startSoftLimit)
        return launch();
    // Lowered only around the start: the limit binds new descriptors, not
    // those already open, and the child keeps what it finds at its start.
    rlimit lowered = raised;
    lowered.rlim_cur = s_startSoftLimit;
    const bool lowerOk = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    bool started = launch();
    if (lowerOk)
        setrlimit(RLIMIT_NOFILE, &raised);
    // With more descriptors open than the start limit allows, the start may
    // have failed for want of one: it is tried again under the raised limit.
    if (!started && lowerOk)
        started = launch();
    return started;
}

bool openUrlWithStartLimits(const QUrl &url)
{
    return launchWithStartLimits([&url] { return QDesktopServices::openUrl(url); });
}

} // namespace zen
