#pragma once
// Files written aside and put in place whole (QSaveFile), and the system's
// reason when that fails, for the boxes that tell the user.

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zen {

// The system's words for the failure `file` reports. Qt has none for a write
// the system cut short (a file grown to its size limit), only its generic
// text: then the error the system gave, `systemError` (errno read right after
// the failing call, cleared before it).
inline QString failureText(const QFileDevice &file, int systemError)
{
    const QString text = file.errorString();
    if (systemError != 0 && (text.isEmpty() || text == QFile().errorString()))
        return QString::fromLocal8Bit(std::strerror(systemError));
    return text;
}

// Why `file` could not be opened. For a file it may not replace Qt has only
// "Existing file ... is not writable": the system's words say why (a
// read-only file system, no permission).
inline QString openFailureText(const QSaveFile &file)
{
    const QByteArray name = QFile::encodeName(file.fileName());
    errno = 0;
    if (QFileInfo::exists(file.fileName()) && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0 &&
        errno != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return file.errorString();
}

// Flushes `file` and puts it in place. False when either fails: the file it
// was to replace stays as it was, and `cause` holds the system's words for
// the first failure ("No space left on device"), not the "Writing canceled"
// of the commit that follows it.
inline bool commitSaveFile(QSaveFile &file, QString &cause)
{
    errno = 0;
    if (!file.flush()) {
        cause = failureText(file, errno);
        file.cancelWriting();
    }
    if (!file.commit()) {
        if (cause.isEmpty())
            cause = file.errorString();
        return false;
    }
    return true;
}

// "<text>: <cause>", or the text alone when there is no cause to add.
inline QString withCause(const QString &text, const QString &cause)
{
    return cause.isEmpty() ? text : QStringLiteral("%1: %2").arg(text, cause);
}

} // namespace zen
