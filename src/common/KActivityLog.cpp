/*
 * Writes dated lines to one numbered file at a time and holds them in memory while none is open.
 * Open picks the folder and the file and writes the held text first; Write moves on to a new file
 * through Close and Open when a line would pass the size limit. All functions share the one State
 * without locking, so they must be called from one thread.
 */
#include "common/KActivityLog.h"

#include "common/LocaleDate.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kFullBanner = QStringLiteral("^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
                                           "^^File size limit reached.  Log session continued in next file.^^\n"
                                           "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n");
const QString kContinuedBanner = QStringLiteral("^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
                                                "^^Log session continued from previous file.^^\n"
                                                "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n");
const QString kDroppedMarker = QStringLiteral("(earlier activity-log lines were dropped while no log file was open)\n");

// Lines kept while no file is open, the oldest dropped first. Dropping moves
// a start offset instead of copying what is kept, so that a program writing
// without a log file for a long time does not copy a megabyte for every line.
class PendingText {
public:
    // The marker is put in front when the text is read and never stored in the buffer, yet size()
    // counts it, so the limit holds for the text as it will be written.
    QString text() const { return (m_dropped ? kDroppedMarker : QString()) + m_buffer.mid(m_from); }
    qsizetype size() const { return (m_dropped ? kDroppedMarker.size() : 0) + m_buffer.size() - m_from; }
    void set(const QString &text)
    {
        m_buffer = text;
        m_from = 0;
        m_dropped = false;
    }
    void clear() { set({}); }
    void append(const QString &text)
    {
        m_buffer += text;
        const qsizetype size = this->size();
        if (size <= KActivityLog::kPendingLimit)
            return;
        // Keep the newest lines: cut at a line end so no line is left half.
        const qsizetype cut = size - KActivityLog::kPendingLimit + kDroppedMarker.size();
        const qsizetype toBuffer = m_from - (m_dropped ? kDroppedMarker.size() : 0);
        const qsizetype lineEnd = m_buffer.indexOf(QLatin1Char('\n'), cut + toBuffer);
        // With no line end after the cut, everything held is dropped and only the marker remains.
        m_from = lineEnd < 0 ? m_buffer.size() : lineEnd + 1;
        m_dropped = true;
        // Compacting only when more than half of the buffer is dead means that fewer characters
        // are moved than are freed, and the buffer stays within about twice the kept text.
        if (m_from > m_buffer.size() / 2) {
            m_buffer.remove(0, m_from);
            m_from = 0;
        }
    }

private:
    QString m_buffer;
    qsizetype m_from = 0; // where the kept text starts in m_buffer
    bool m_dropped = false;
};

struct State {
    QFile file;
    QString currentPath;
    PendingText pending;
    bool open = false;
    // Characters counted towards the limit, before UTF-8 encoding and without the line ends that
    // Write adds, so the file on disk can be somewhat larger.
    quint32 count = 0;
    quint32 limit = KActivityLog::kSizeLimit;
    QString siteDatabaseFolder;
};

State &state()
{
    // Built on first use, so a Write made while other statics are being constructed finds it
    // ready.
    static State s;
    return s;
}

// The file is written with CR LF line ends, as a text-mode file would be.
void writeText(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Text must come with bare LF ends; a CR LF already in it would turn into CR CR LF.
    bytes.replace("\n", "\r\n");
    state().file.write(bytes);
}

void appendPending(const QString &text)
{
    state().pending.append(text);
}

// A missing folder counts as 0. Text files with other names count too, so the result is only a
// first guess at the next free number.
qsizetype countTextFiles(const QString &folder)
{
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.txt")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    dir.setSorting(QDir::NoSort);
    return dir.entryList().size();
}

// Steps 1 and 2 of opening: the data folder, its two levels created on demand.
// Empty when no base folder exists or a level cannot be made.
QString chooseDataFolder(bool &noBase)
{
    // Only a missing base folder sets this. When a level cannot be created it stays false, and
    // Open then gives up instead of falling back to the site database folder.
    noBase = false;
    if (!qEnvironmentVariableIsEmpty("ZENTHORA_DATA_DIR")) {
        const QString folder = zen::Paths::appDataFolder();
        if (!QDir().mkpath(folder)) {
            KActivityLog::Write(QStringLiteral("Unable to create directory %1!\n").arg(folder));
            return {};
        }
        return folder;
    }
    const QStringList bases = zen::Paths::appDataBaseFolders();
    QString base;
    for (int i = 0; i < bases.size(); ++i) {
        // The first, shared folder is created when missing; the others must exist.
        if (QFileInfo(bases[i]).isDir() || (i == 0 && QDir().mkpath(bases[i]))) {
            base = bases[i];
            break;
        }
    }
    if (base.isEmpty()) {
        noBase = true;
        return {};
    }
    QString folder = base;
    for (const char *level : {zen::kOrganisationName, zen::kApplicationName}) {
        folder += QLatin1Char('/') + QLatin1String(level);
        if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
            KActivityLog::Write(QStringLiteral("Unable to create directory %1!\n").arg(folder));
            return {};
        }
    }
    return folder;
}

} // namespace

void KActivityLog::Open()
{
    State &s = state();
    // Cleared first so that a Write from chooseDataFolder is held in memory. A file still open
    // must be closed with Close before this call.
    s.open = false;
    s.count = 0;

    bool noBase = false;
    QString dataFolder = chooseDataFolder(noBase);
    if (dataFolder.isEmpty()) {
        if (!noBase)
            return;
        dataFolder = s.siteDatabaseFolder;
        if (dataFolder.isEmpty())
            return;
    }

    const QString logFolder = dataFolder + QStringLiteral("/ActvLogs");
    const QString archiveFolder = dataFolder + QStringLiteral("/ActvLogsArch");
    // At 50 files the whole folder becomes the archive in place of the previous one, and numbering
    // starts again at 00. If the old archive cannot be removed completely, nothing is moved and
    // the folder goes on filling.
    if (countTextFiles(logFolder) >= 50) {
        if (QFileInfo::exists(archiveFolder))
            QDir(archiveFolder).removeRecursively();
        if (!QFileInfo::exists(archiveFolder))
            QDir().rename(logFolder, archiveFolder);
    }
    if (!QFileInfo(logFolder).isDir())
        QDir().mkpath(logFolder);
    if (!QFileInfo(logFolder).isDir())
        return;

    // Starting at the count usually hits a free number at once: logs00 to logs06 make 7 files, so
    // logs07 is tried first. If logs03 had been deleted from logs00 to logs07, the count is also
    // 7, logs07 is found taken and logs08 is used.
    qsizetype n = countTextFiles(logFolder);
    for (;;) {
        if (n > 100) {
            zenMessageBox(QStringLiteral("Activity Logs directory full!"), QStringLiteral("Log Manager"),
                          MB_OK | MB_TASKMODAL);
            zenMessageBox(QStringLiteral("Delete your ActvLogsArch directory !"), QStringLiteral("Log Manager"),
                          MB_OK | MB_TASKMODAL);
            return;
        }
        s.currentPath = QStringLiteral("%1/logs%2.txt").arg(logFolder).arg(n, 2, 10, QLatin1Char('0'));
        ++n;
        if (!QFileInfo::exists(s.currentPath))
            break;
    }

    s.file.setFileName(s.currentPath);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        zenMessageBox(QStringLiteral("KActivityLog - could not open file %1").arg(s.currentPath),
                      QStringLiteral("Log Manager"), MB_OK);
        return;
    }
    // The held text counts towards the new file's limit. It is cleared only after it was written,
    // so the returns above keep it for the next Open.
    s.count = quint32(s.pending.size());
    writeText(s.pending.text());
    s.file.flush();
    s.pending.clear();
    s.open = true;
}

void KActivityLog::Write(const QString &message)
{
    State &s = state();
    QString now;
    FormatNow(now);
    const QString line = now + QLatin1Char(' ') + message;
    if (!s.open) {
        appendPending(line + QLatin1Char('\n'));
        return;
    }
    // The sum is taken in 64 bits so that it cannot wrap. With a limit of 100 and a count of 90, a
    // line of 20 characters starts a new file. The check is made once per line, so a line longer
    // than the limit is still written, to the new file.
    if (quint64(s.count) + quint64(line.size()) > s.limit) {
        writeText(kFullBanner);
        Close();
        // Set between Close and Open because Open writes the held text first, which makes the
        // banner the head of the new file. If Open fails, the line is held behind the banner.
        s.pending.set(kContinuedBanner);
        Open();
        if (!s.open) {
            appendPending(line + QLatin1Char('\n'));
            return;
        }
    }
    s.count += quint32(line.size());
    writeText(line + QLatin1Char('\n'));
    s.file.flush();
}

void KActivityLog::WriteForSite(const QString &modelName, const QString &message)
{
    // Both arguments go in one arg call, so a percent sequence in the name is not taken for a
    // placeholder. The text ends in its own line end and Write adds another, which leaves a blank
    // line after it.
    Write(QStringLiteral("(%1) %2\n").arg(modelName, message));
}

QString KActivityLog::PlainText(const QString &markup)
{
    static const QRegularExpression itemBreak(QStringLiteral("\\s*</li>\\s*<li>\\s*"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
    QString text = markup;
    // Item breaks must be replaced while the tags are still there. Entities are decoded only after
    // the tags are gone, so an escaped angle bracket survives as text, and the ampersand comes
    // last so that a doubly escaped entity is decoded one level only.
    text.replace(itemBreak, QStringLiteral("; "));
    text.remove(tag);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&nbsp;"), QStringLiteral(" "))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text.simplified();
}

void KActivityLog::WriteTimeStamp()
{
    QString text;
    FormatLongDateTime(zen::Clock::now(), text, true, true);
    Write(text);
}

void KActivityLog::Close()
{
    State &s = state();
    if (!s.open)
        return;
    // Zeroed so that the two closing lines fit under the standard limit; a full count would make
    // Write call Close again from inside Close. The open flag is cleared only afterwards, or these
    // lines would go to the held text.
    s.count = 0;
    Write(QStringLiteral("Log closed at:"));
    WriteTimeStamp();
    s.file.close();
    s.open = false;
    s.count = 0;
}

void KActivityLog::GetFilePath(QString &path)
{
    // The path outlives Close, so this names the last file chosen, and is empty before the first
    // one.
    path = state().currentPath;
}

void KActivityLog::GetFolder(QString &folder)
{
    const QString &path = state().currentPath;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    folder = slash < 0 ? path : path.left(slash);
}

void KActivityLog::GetAppDataFolder(QString &folder)
{
    // May create the folders as a side effect. The caller's text is left unchanged when no folder
    // can be had.
    bool noBase = false;
    const QString chosen = chooseDataFolder(noBase);
    if (!chosen.isEmpty())
        folder = chosen;
}

bool KActivityLog::IsOpen()
{
    return state().open;
}

void KActivityLog::SetSiteDatabaseFolder(const QString &folder)
{
    state().siteDatabaseFolder = folder;
}

void KActivityLog::ResetForTest()
{
    State &s = state();
    // Closed directly, since Close would first write its closing lines.
    if (s.file.isOpen())
        s.file.close();
    s.currentPath.clear();
    s.pending.clear();
    s.open = false;
    s.count = 0;
    s.siteDatabaseFolder.clear();
}

QString KActivityLog::PendingTextForTest()
{
    return state().pending.text();
}

void KActivityLog::SetSizeLimitForTest(quint32 limit)
{
    state().limit = limit ? limit : kSizeLimit;
}
