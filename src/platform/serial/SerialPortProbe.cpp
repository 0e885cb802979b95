/*
 * Tells whether a serial port is absent, in use or free without opening it, which could disturb
 * whatever is attached. The device node is checked first; then lock files are sought under each
 * name the port may have, and one whose process still runs marks it as in use.
 */
#include "platform/serial/SerialPortProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zen {
namespace {

// The lock-file name QSerialPort uses for a device path.
QString lockName(const QString &path)
{
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    // "/dev/serial/by-id/x" becomes "LCK..serial_by-id_x".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

bool lockIsLive(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // The first line is expected to hold the owner's process number as text, and blanks around it
    // are allowed.
    const qint64 pid = QString::fromLatin1(f.readLine(64)).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

SerialPortState probeSerialPort(const QString &devicePath)
{
    if (devicePath.isEmpty())
        return SerialPortAbsent;
    const QByteArray native = QFile::encodeName(devicePath);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return SerialPortAbsent;
    // A device this user may not both read and write counts as absent, too.
    if (::access(native.constData(), R_OK | W_OK) != 0)
        return SerialPortAbsent;

    // A program may have locked the port through a link or by its real path, so both names are
    // tried.
    QStringList names{lockName(devicePath)};
    const QString canonicalPath = QFileInfo(devicePath).canonicalFilePath();
    if (!canonicalPath.isEmpty() && canonicalPath != devicePath)
        names << lockName(canonicalPath);
    const QStringList folders{QStringLiteral("/var/lock"),       QStringLiteral("/run/lock"),
                              QStringLiteral("/etc/locks"),      QStringLiteral("/var/spool/locks"),
                              QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
    for (const QString &folder : folders) {
        for (const QString &name : names) {
            if (lockIsLive(folder + QLatin1Char('/') + name))
                return SerialPortInUse;
        }
    }
    return SerialPortFree;
}

} // namespace zen
