#pragma once
// A small file system of its own, for tests of a disk that is full or
// mounted read-only: a tmpfs mounted over a folder in a child process that
// has a mount namespace of its own, so that nothing outside it sees the mount.

#include <QFile>
#include <QString>
#include <functional>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zen::test {

// What runInOwnFileSystem() returns when the system allows no such mount.
constexpr int kNoOwnFileSystem = 77;

// Runs `body` in a child process in which `folder` (which must exist) is an
// empty tmpfs of `bytes`; the child's verdict is `body`'s. 0 passed, 1
// failed, kNoOwnFileSystem when no mount could be made.
inline int runInOwnFileSystem(const QString &folder, long bytes, const std::function<bool()> &body)
{
    const QByteArray target = QFile::encodeName(folder);
    const QByteArray options = "size=" + QByteArray::number(qint64(bytes));
    const pid_t child = ::fork();
    if (child < 0)
        return kNoOwnFileSystem;
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without the power to mount: as root of a user namespace.
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(kNoOwnFileSystem);
            auto write = [](const char *file, const QByteArray &text) {
                const int fd = ::open(file, O_WRONLY);
                const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
                if (fd >= 0)
                    ::close(fd);
                return ok;
            };
            write("/proc/self/setgroups", "deny");
            if (!write("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
                !write("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
                ::_exit(kNoOwnFileSystem);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zen-test", target.constData(), "tmpfs", 0, options.constData()) != 0)
            ::_exit(kNoOwnFileSystem);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

// In the child of runInOwnFileSystem(): makes the file system read-only.
inline bool remountReadOnly(const QString &folder)
{
    return ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// In the child of runInOwnFileSystem(): takes every byte left on it.
inline bool fillUp(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const char block[4096] = {};
    for (size_t size = sizeof block; size > 0; size /= 2)
        while (::write(fd, block, size) == ssize_t(size)) {
        }
    ::close(fd);
    return true;
}

} // namespace zen::test
