#include "platform/ProcessLimits.h"

#include <QDesktopServices>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zen {

namespace {
// The soft limit before the raise.
rlim_t s_startSoftLimit = RLIM_INFINITY;
bool s_raised = false;

void reportErrno(int pipe)
{
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(pipe, &error, sizeof error);
}

// From the fork to the exec only calls that are safe in the child of a
// program with threads: another thread may have held a lock (the
// allocator's among them) when it forked.
[[noreturn]] void execChild(char *const argv[], const rlimit *limit, int errorPipe)
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    // Set after the descriptors above: with many open here, even /dev/null
    // could be above the start limit.
    if (limit)
        ::setrlimit(RLIMIT_NOFILE, limit);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv);
    reportErrno(errorPipe);
    ::_exit(127);
}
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

bool startDetachedWithStartLimits(const QString &program, const QStringList &arguments)
{
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    // Everything the child uses is made before the fork.
    std::vector<QByteArray> texts{QFile::encodeName(path)};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    rlimit limit{};
    const bool lower = s_raised && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > s_startSoftLimit;
    limit.rlim_cur = s_startSoftLimit;

    // Closed by the exec; an error before it comes through as its errno.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return false;
    }
    if (child == 0) {
        // A session of its own, in a grandchild that nothing here waits for.
        ::close(errorPipe[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            reportErrno(errorPipe[1]);
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 127 : 0);
        execChild(argv.data(), lower ? &limit : nullptr, errorPipe[1]);
    }
    ::close(errorPipe[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorPipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    return got == 0;
}

bool openUrlWithStartLimits(const QUrl &url)
{
    // The opener the desktop services start outside a sandbox, started here
    // so that only it gets the start limit.
    const QString opener = QStringLiteral("xdg-open");
    if (!QStandardPaths::findExecutable(opener).isEmpty())
        return startDetachedWithStartLimits(opener, {QString::fromUtf8(url.toEncoded())});
    return QDesktopServices::openUrl(url);
}

} // namespace zen
