#include "platform/ProcessLimits.h"

#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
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

// From the start to the exec only system calls: the child shares this
// program's memory, where another thread may hold any lock (the allocator's
// among them).
[[noreturn]] void execChild(char *const argv[], char *const envp[], const rlimit *limit, int errorPipe)
{
    // A session of its own, apart from this program's terminal and signals.
    ::setsid();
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
    // Every signal this program handles gets its standard action before the
    // signals are let through, and SIGPIPE too when it is ignored here.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0)
            continue;
        if (action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && signal != SIGPIPE))
            continue;
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    reportErrno(errorPipe);
    ::_exit(127);
}

// vfork runs no fork handlers and copies nothing: the child runs only system
// calls until its exec, while this thread waits for the exec alone, never for
// the program. Nothing here changes between the start and the child's exec.
pid_t startChild(char *const argv[], char *const envp[], const rlimit *limit, int errorPipe)
{
    const pid_t child = ::vfork();
    if (child == 0)
        execChild(argv, envp, limit, errorPipe);
    return child;
}

// The started program stays this program's child: a thread of its own
// collects its end, so that it never lingers as a zombie and nothing here
// waits for it.
void reapLater(pid_t child)
{
    try {
        std::thread([child] {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the child stays a zombie until this program
        // ends, which is better than waiting for it here.
    }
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
    // Everything the child uses is made before the start.
    std::vector<QByteArray> texts{QFile::encodeName(path)};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables;
    for (char **variable = environ; variable && *variable; ++variable)
        variables.emplace_back(*variable);
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    rlimit limit{};
    const bool lower = s_raised && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > s_startSoftLimit;
    limit.rlim_cur = s_startSoftLimit;

    // Closed by the exec; an error before it comes through as its errno.
    // Never waited on: when the start returns here, the child has run its
    // exec or ended.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // No signal handler of this program may run in the child, which shares
    // its memory until the exec.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = startChild(argv.data(), envp.data(), lower ? &limit : nullptr, errorPipe[1]);
    const int startError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(errorPipe[1]);
    int error = 0;
    const bool failed = child < 0 || ::read(errorPipe[0], &error, sizeof error) == sizeof error;
    ::close(errorPipe[0]);
    if (child < 0) {
        errno = startError;
        return false;
    }
    reapLater(child);
    return !failed;
}

bool openUrlWithStartLimits(const QUrl &url)
{
    // The desktops' openers, started here so that only they get the start
    // limit. The desktop services would start one of them themselves, with
    // this program's raised limit: without any of them nothing is opened.
    const QString target = QString::fromUtf8(url.toEncoded());
    const std::pair<const char *, QStringList> openers[] = {
        {"xdg-open", {target}},
        {"gio", {QStringLiteral("open"), target}},
        {"kde-open", {target}},
        {"gnome-open", {target}},
    };
    for (const auto &[opener, arguments] : openers) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(opener));
        if (!path.isEmpty())
            return startDetachedWithStartLimits(path, arguments);
    }
    return false;
}

} // namespace zen
