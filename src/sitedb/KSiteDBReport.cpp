/*
 * Keeps the text report beside a site database and turns the problem flags gathered while loading
 * into boxes and windows. Open reads what must survive from the old file, truncates it and writes
 * a heading; lines added later go through put, which drops them while no report is open.
 * WriteForBox marks a shortened list with a head line that carries its line count, and keptLists
 * finds that head again at the next opening to carry the list on. Close writes the ending and may
 * be called more than once.
 */
#include "sitedb/KSiteDBReport.h"

#include "common/LocaleDate.h"
#include "platform/Clock.h"
#include "platform/ui/MessageBox.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSysModel.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

KSiteDBReport::~KSiteDBReport()
{
    Close();
}

QString KSiteDBReport::ReportPath(const QString &databasePath)
{
    // Only the file name is looked at: a ".zn" in a folder name must not
    // move the report out of the database's folder.
    const QFileInfo info(databasePath);
    QString name = info.fileName();
    // "plant.zn.bak" gives "plant_rpt.txt". A ".zn" at the very start is not cut, so that the
    // report's name keeps something of the database's: ".zn" gives ".zn_rpt.txt".
    const qsizetype at = name.indexOf(QLatin1String(".zn"));
    if (at >= 1)
        name.truncate(at);
    name += QLatin1String("_rpt.txt");
    // Cut from the string as given, so separators and a relative path stay as the caller wrote
    // them: of the 16 characters of "C:/data/plant.zn" the first 8 remain.
    const QString folder = databasePath.left(databasePath.size() - info.fileName().size());
    return folder + name;
}

namespace {

// A line a path is listed on.
const QRegularExpression &pathLine()
{
    // Matches a leading slash, two leading backslashes, or a drive letter with its colon and a
    // slash of either kind: "C:\x" is a path line, "C:x" is text.
    static const QRegularExpression path(QStringLiteral("^(/|\\\\\\\\|[A-Za-z]:[\\\\/])"));
    return path;
}

// The line before a kept list, with its count of lines.
const QRegularExpression &keptHead()
{
    // The wording stands in three places that must change together: this pattern, keptHeadLine,
    // and the byte search in keptLists. A report written with another wording loses its kept lists
    // at the next opening.
    static const QRegularExpression head(
        QStringLiteral("^The (\\d+) lines below stay in this report while anything they name is on disk:$"));
    return head;
}

QString keptHeadLine(qsizetype lines)
{
    return QStringLiteral("The %1 lines below stay in this report while anything they name is on disk:").arg(lines);
}

} // namespace

QStringList KSiteDBReport::keptLists(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A fleet's report holds a line for each site: most hold no kept list.
    const QByteArray bytes = file.readAll();
    if (!bytes.contains(" lines below stay in this report while anything they name is on disk:"))
        return {};
    // put ends its lines with CR LF, so the CR goes first; otherwise the head pattern, which ends
    // at the colon, would not match.
    const QStringList lines = QString::fromUtf8(bytes).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch head = keptHead().match(lines[i]);
        if (!head.hasMatch())
            continue;
        const qsizetype count = head.captured(1).toLongLong();
        // The list must fit in what was read: a head at index 0 with a count of 5 needs at least
        // six entries. One that promises more is passed over.
        if (count <= 0 || i + count >= lines.size())
            continue;
        const QStringList list = lines.mid(i + 1, count);
        // Steps over the list, so that its own lines are not searched for heads.
        i += count;
        // A path is carried while it is there; a line of text while a path
        // listed under it is (one with none under it, while any of the list
        // is).
        const auto there = [](const QString &line) {
            // exists() follows a link, so a link whose target is gone is found by isSymLink()
            // alone.
            const QFileInfo info(QDir::fromNativeSeparators(line));
            return info.exists() || info.isSymLink();
        };
        QStringList carried;
        bool any = false;
        for (qsizetype at = 0; at < list.size();) {
            QStringList paragraph;
            // A paragraph is at most one text line and the paths right below it. Either this line
            // or the loop below moves `at` on, so the outer loop ends. With "Left behind:", "/a",
            // "/b" and only "/b" on disk, "Left behind:" and "/b" are carried.
            if (!pathLine().match(list[at]).hasMatch())
                paragraph << list[at++];
            qsizetype paths = 0, still = 0;
            for (; at < list.size() && pathLine().match(list[at]).hasMatch(); ++at, ++paths)
                if (there(list[at])) {
                    paragraph << list[at];
                    ++still;
                }
            const bool listed = still > 0;
            any = any || listed;
            if (listed || paths == 0)
                carried << paragraph;
        }
        if (!any)
            continue;
        // Blank lines only between lines kept.
        QStringList tidy;
        for (const QString &line : std::as_const(carried))
            if (!line.isEmpty() || (!tidy.isEmpty() && !tidy.last().isEmpty()))
                tidy << line;
        while (!tidy.isEmpty() && tidy.last().isEmpty())
            tidy.removeLast();
        // The count is written anew from the shortened list, since the next opening relies on it
        // to find the list's end.
        kept << keptHeadLine(tidy.size()) << tidy;
    }
    return kept;
}

void KSiteDBReport::Open(const QString &databasePath)
{
    Close();
    if (databasePath.isEmpty())
        return;
    m_path = ReportPath(databasePath);
    // Read before the file is opened for writing, which truncates it.
    const QStringList kept = keptLists(m_path);
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        zenMessageBox(
            QStringLiteral("KSiteDBWnd - could not open siteDB report file %1").arg(QDir::toNativeSeparators(m_path)),
            QStringLiteral("Site DB Manager"), MB_OK | MB_TASKMODAL);
        // m_open stays false, so what loading reports from here on is dropped by put.
        return;
    }
    m_open = true;
    put(QStringLiteral("Report started at:"));
    WriteTimeStamp();
    WriteSeparator();
    if (!kept.isEmpty()) {
        put(QStringLiteral("Kept from earlier openings:"));
        for (const QString &line : kept)
            put(line);
        WriteSeparator();
    }
}

// Puts the whole text in the report and returns the short form for a box. Only a text that
// SummedUp shortened gets a head and so outlives the next opening.
QString KSiteDBReport::WriteForBox(const QString &text)
{
    const QString box = SummedUp(text, m_path);
    if (box == text) {
        WriteLine(text);
        return box;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The count takes in text lines too: one heading and 12 paths make 13, while the box shows the
    // heading, 10 paths and "... and 2 more".
    put(keptHeadLine(lines.size()));
    for (const QString &line : lines)
        put(line);
    return box;
}

void KSiteDBReport::put(const QString &line)
{
    if (!m_open)
        return;
    m_file.write(line.toUtf8());
    m_file.write("\r\n");
    // Flushed line by line, so the file can be read while the report is still open.
    m_file.flush();
}

void KSiteDBReport::WriteLine(const QString &text)
{
    put(text);
}

QString KSiteDBReport::SummedUp(const QString &text, const QString &reportPath)
{
    const QRegularExpression &path = pathLine();
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    qsizetype run = 0; // paths in a row so far
    // Ends a run of paths, at a text line or at the end of the text, and starts the count again,
    // so each run has its own limit.
    const auto closeRun = [&] {
        if (run > kBoxListLines)
            out << QStringLiteral("... and %1 more, all listed in the check report %2")
                       .arg(run - kBoxListLines)
                       .arg(QDir::toNativeSeparators(reportPath));
        run = 0;
    };
    for (const QString &line : lines) {
        if (!path.match(line).hasMatch()) {
            closeRun();
            out << line;
            continue;
        }
        if (++run <= kBoxListLines)
            out << line;
    }
    closeRun();
    return out.join(QLatin1Char('\n'));
}

void KSiteDBReport::WriteSiteLine(const KSysModel &node, const QString &text, const KSysModel *parent)
{
    if (!m_open)
        return;
    QString path;
    GetSitePath(node, path, parent);
    put(QStringLiteral("(%1) %2").arg(path, text));
}

void KSiteDBReport::WriteTimeStamp()
{
    QString text;
    FormatLongDateTime(zen::Clock::now(), text, true, true);
    put(text);
}

void KSiteDBReport::WriteSeparator()
{
    put(QString(79, QLatin1Char('-')));
}

void KSiteDBReport::Close()
{
    if (!m_open)
        return;
    WriteSeparator();
    put(QStringLiteral("Report Complete"));
    m_file.close();
    m_open = false;
}

// Joins the names from below the root down to the node, as in "North->Pump 3"; the root's own name
// is left out. `parent`, when given, is used in place of the node's own parent.
void KSiteDBReport::GetSitePath(const KSysModel &node, QString &path, const KSysModel *parent)
{
    path = node.GetName();
    for (const KSysModel *p = parent ? parent : node.GetParent(); p && p->GetParent(); p = p->GetParent())
        path = p->GetName() + QLatin1String("->") + path;
}

// A new or older database leads to the global settings alone and returns before the report.
// Otherwise a box and the report window follow from the flags; SettingsVersion by itself shows
// nothing.
void KSiteDBReport::ShowStartupWarnings()
{
    const quint16 p = m_problems;
    if (p == 0)
        return;
    KSiteDBHost *host = KSiteDBHost::instance();
    if (p & (NewDatabase | OlderVersion)) {
        zenMessageBox(QStringLiteral("Please choose a modem and direct connect com port from the next screen to use as "
                                     "the default for new sites."),
                      (p & NewDatabase) ? QStringLiteral("New site database info")
                                        : QStringLiteral("Upgrade Information"),
                      MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
        if (host)
            host->RunGlobalSettings();
        return;
    }
    if (p & (ModemMissing | ComPortProblem))
        zenMessageBox(QStringLiteral("Problems with the connection settings were detected for one or more sites that "
                                     "are configured for auto download.  A report has been generated."),
                      QStringLiteral("Site Database Manager"), MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
    if (p & (ModemMissing | ComPortProblem | ObsoleteSite | SettingsMissing | SharedFolder))
        ShowReportWindow();
}

// The path and the file are left alone: only the flags and the window go.
void KSiteDBReport::Reset()
{
    m_problems = 0;
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->CloseReportWindow();
}

void KSiteDBReport::ShowReportWindow()
{
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->ShowReportWindow(m_path);
}
