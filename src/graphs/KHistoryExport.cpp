/*
 * Writes the selected days of a site's history and its events to a text file. ExportHistory drives
 * it: it fixes the day range, has KExportFile ask for a file and open it, calls WriteHeader,
 * WriteHistory and WriteEvents in that order, closes the file and shows the result box. The
 * writers do not check their writes; KExportFile remembers the first failure and Close() reports
 * it. Day numbers count from kOleBase, and the end day is exclusive.
 */
#include "graphs/KHistoryExport.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "common/LocaleDate.h"
#include "datadict/KSiteServices.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/SaveFile.h"
#include "platform/ui/MessageBox.h"
#include "shell/CMainFrame.h"
#include "shell/CQXRegistry.h"
#include "shell/KShellInterfaces.h"
#include "shell/KWaitFDDlg.h"

#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>

namespace {

const char kCaption[] = "Export Manager";
// Day 0 of the OLE day count; day 45000 is 2023-03-15, which dayText() writes as 20230315.
const QDate kOleBase(1899, 12, 30);

// An empty function means the real save dialog is used. The static inside the function is created
// on first use, so no start-up order matters.
KExportFile::SaveDialog &saveDialogHook()
{
    static KExportFile::SaveDialog hook;
    return hook;
}

QString dayText(int day)
{
    return kOleBase.addDays(day).toString(QStringLiteral("yyyyMMdd"));
}

} // namespace

KExportOptions KExportOptions::FromSiteRoot()
{
    KExportOptions options;
    CMainFrame *frame = CMainFrame::instance();
    // Without a main frame or an open root record the struct's own defaults, comma and point,
    // remain. A null character in the record also keeps the default.
    if (KGlobalDefaults *root = frame ? frame->GetSiteRootModel() : nullptr) {
        if (!root->GetExportDelimiter().isNull())
            options.delimiter = root->GetExportDelimiter();
        if (!root->GetRadixChar().isNull())
            options.radix = root->GetRadixChar();
    }
    return options;
}

// ---------------------------------------------------------------- file

void KExportFile::SetSaveDialogForTest(SaveDialog dialog)
{
    saveDialogHook() = std::move(dialog);
}

// Works character by character, so the length stays the same: "A/B:C" becomes "A_B_C". Control
// characters below 0x20 are replaced too.
QString KExportFile::SafeFileName(const QString &name)
{
    QString safe = name;
    for (QChar &c : safe)
        if (QStringLiteral("\\/:*?<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    // These two names mean folders, not files, so their dots are replaced as well.
    if (safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe.fill(QLatin1Char('_'));
    return safe;
}

QString KExportFile::DefaultFileName(const QString &siteName, int startDay, int endDay)
{
    const QString safe = SafeFileName(siteName);
    // The end day is exclusive, so 45000 to 45001 is one day and gets a single date. 45000 to
    // 45003 gives "20230315 to 20230317".
    if (endDay > startDay + 1)
        return QStringLiteral("%1 Export %2 to %3.txt").arg(safe, dayText(startDay), dayText(endDay - 1));
    return QStringLiteral("%1 Export %2.txt").arg(safe, dayText(startDay));
}

bool KExportFile::ChooseAndOpen(KSiteServices &site, int startDay, int endDay, QWidget *parent)
{
    QString folder;
    CQXRegistry::ReadValue(QStringLiteral("SiteDB"), QStringLiteral("LastExportPath"), folder);
    // The remembered folder may have been deleted or be on a drive that is gone; the documents
    // folder then takes its place.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/');
    const QString name = DefaultFileName(site.GetName(), startDay, endDay);

    QString path;
    if (saveDialogHook()) {
        path = saveDialogHook()(folder, name);
    } else {
        QFileDialog dlg(parent, QStringLiteral("Export to"), folder);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setDefaultSuffix(QStringLiteral("txt"));
        dlg.setNameFilter(QStringLiteral("All Files (*)"));
        dlg.selectFile(name);
        if (zen::MessageBoxService::instance().runDialog(dlg) == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            path = dlg.selectedFiles().constFirst();
    }
    // An empty path means the user cancelled, which returns false without a box. A failed open
    // below returns false too, but after telling the user why.
    if (path.isEmpty())
        return false;
    if (!Open(path)) {
        site.SiteMessageBox(zen::withCause(QStringLiteral("KExportFile - could not open file %1").arg(path), m_error),
                            QString::fromLatin1(kCaption), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    KActivityLog::WriteForSite(site.GetName(), QStringLiteral("Exporting to %1\n").arg(m_path));
    KActivityLog::WriteTimeStamp();
    // The folder is remembered once the file is open, so a folder that could not be written to
    // does not become the next default.
    CQXRegistry::WriteValue(QStringLiteral("SiteDB"), QStringLiteral("LastExportPath"), GetFolder());
    return true;
}

bool KExportFile::Open(const QString &path)
{
    m_path = QFileInfo(path).absoluteFilePath();
    m_bFailed = false;
    m_error.clear();
    const QFileInfo target(m_path);
    if (target.exists() && !target.isFile()) {
        // A device or a pipe is written to, never replaced by a file.
        auto device = std::make_unique<QFile>(m_path);
        if (!device->open(QIODevice::WriteOnly)) {
            m_error = device->errorString();
            return false;
        }
        // m_file is set after a successful open, here and for the QSaveFile below, so a failed
        // attempt does not hand an unopened device to Write().
        m_file = std::move(device);
        return true;
    }
    auto file = std::make_unique<QSaveFile>(m_path);
    // Where nothing can be made beside the file (a folder closed to new
    // files) it is written in place.
    file->setDirectWriteFallback(true);
    if (!file->open(QIODevice::WriteOnly)) {
        m_error = zen::openFailureText(*file);
        return false;
    }
    m_file = std::move(file);
    return true;
}

void KExportFile::Write(const QString &text)
{
    QString crlf = text;
    // Callers pass bare line feeds; a "\r\n" in the text would come out as "\r\r\n".
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // UTF-8, as the program's other text files: every character a name may
    // hold is written as it is.
    const QByteArray bytes = crlf.toUtf8();
    // Cleared first so that fail() does not report an error number left by some earlier call. A
    // write that takes fewer bytes than given counts as a failure too.
    errno = 0;
    if (!m_file || m_file->write(bytes) != bytes.size())
        fail(errno);
}

// With no file open there is no device to ask for a reason, so the flag is set and the text is
// left as it is.
void KExportFile::fail(int systemError)
{
    // The first failure is the one the user is told.
    if (!m_bFailed && m_file)
        m_error = zen::failureText(*m_file, systemError);
    m_bFailed = true;
}

bool KExportFile::Close()
{
    if (!m_file || !m_file->isOpen())
        return false;
    if (auto *file = qobject_cast<QSaveFile *>(m_file.get())) {
        // After cancelWriting() a QSaveFile cannot be committed, so partial output does not take
        // the target's name. The failed commit then leaves m_error alone, because the first cause
        // is already there.
        if (m_bFailed)
            file->cancelWriting();
        QString cause;
        if (!zen::commitSaveFile(*file, cause)) {
            if (!m_bFailed)
                m_error = cause;
            m_bFailed = true;
        }
    } else {
        errno = 0;
        // Flushing before close() brings out errors of buffered data while errno still belongs to
        // them. Closing can fail on its own and is checked separately.
        if (!m_file->flush())
            fail(errno);
        errno = 0;
        m_file->close();
        if (m_file->error() != QFileDevice::NoError)
            fail(errno);
    }
    m_file.reset();
    return !m_bFailed;
}

QString KExportFile::GetFolder() const
{
    // The trailing slash matches the form of the fallback folder in ChooseAndOpen, where this
    // value is read back from the registry.
    const QFileInfo info(m_path);
    return info.absolutePath() + QLatin1Char('/');
}

// ---------------------------------------------------------------- result box

KExportDlg::KExportDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("The current time span contents were exported to:"), this));
    m_edit = new QLineEdit(this);
    m_edit->setReadOnly(true);
    m_edit->setObjectName(QStringLiteral("path"));
    m_edit->setMinimumWidth(360);
    layout->addWidget(m_edit);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton *open = buttons->addButton(QStringLiteral("Open Folder"), QDialogButtonBox::ActionRole);
    ok->setObjectName(QStringLiteral("ok"));
    open->setObjectName(QStringLiteral("openFolder"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The button has the action role, so the box does not close by itself; OnOpenFolder calls
    // accept().
    KEventGuard::Connect(open, &QPushButton::clicked, this, &KExportDlg::OnOpenFolder, QStringLiteral("Open folder"));
    layout->addWidget(buttons);
}

void KExportDlg::SetPath(const QString &path)
{
    m_path = path;
    m_edit->setText(path);
}

void KExportDlg::OnOpenFolder()
{
    // The folder is opened by the desktop; a file deleted meanwhile only closes the box.
    const QFileInfo info(m_path);
    if (info.exists() && info.isFile())
        CMainFrame::ShowWithDesktop(info.absolutePath(), QStringLiteral("Export"));
    accept();
}

// ---------------------------------------------------------------- writers

namespace KHistoryExport {

QString ColumnLetters(int index)
{
    QString letters;
    // Letters have no zero digit, hence the n - 1 in both places. Index 27 starts with n = 28: 27
    // % 26 = 1 gives B, then n = 27 / 26 = 1 gives A, and the result is AB.
    for (int n = index + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(QLatin1Char('A').unicode() + (n - 1) % 26));
    return letters;
}

void WriteHeader(KGraphManager &manager, KExportFile &file)
{
    file.Write(QStringLiteral("Exporting data for %1\n").arg(manager.GetSiteName()));
    file.Write(QStringLiteral("Column A = date\n"));
    file.Write(QStringLiteral("Column B = time\n"));
    const auto &traces = manager.Traces();
    // Columns A and B hold date and time, so trace 0 has index 2 and gets the letter C.
    for (size_t i = 0; i < traces.size(); ++i)
        if (traces[i]->GetHCode() != 0xFFFF)
            file.Write(QStringLiteral("Column %1 = %2 (%3)\n")
                           .arg(ColumnLetters(int(i) + 2), traces[i]->GetName(), traces[i]->GetUnits()));
    QString heading = QStringLiteral("\ndate, time");
    for (const auto &t : traces)
        if (t->GetHCode() != 0xFFFF)
            heading += QStringLiteral(",%1 (%2)").arg(t->GetName(), t->GetUnits());
    file.Write(heading + QLatin1Char('\n'));
}

void WriteHistory(KGraphManager &manager, KExportFile &file, const KExportOptions &options, int start, int end)
{
    const auto &segments = manager.Segments();
    const auto &traces = manager.Traces();
    if (!segments.empty() && !traces.empty()) {
        // Finds the segment and sample where the start day begins. A negative sample number is
        // raised to 0, the first sample of that segment.
        auto [k, n] = manager.FindSample(double(start));
        n = std::max(n, 0);
        QString line, value, date;
        for (; size_t(k) < segments.size(); ++k, n = 0) {
            const KHistorySegment &s = segments[size_t(k)];
            // The start may lie behind this segment's last sample; the loop then goes on with
            // sample 0 of the next segment.
            if (n >= s.m_nCount)
                continue;
            // Relies on segments being in time order: the first one whose next sample falls on or
            // after the end day stops the export.
            if (int(std::floor(s.SampleTime(n))) >= end)
                break;
            // A trace's column can differ between segments, so the mapping is looked up once per
            // segment. A negative entry means the segment has no samples of that trace.
            std::vector<int> columns(traces.size());
            for (size_t t = 0; t < traces.size(); ++t)
                columns[t] = s.Column(int(t));
            for (; n < s.m_nCount; ++n) {
                const double x = s.SampleTime(n);
                // Rounding to whole minutes comes before the split into day and time, since a time
                // such as 12:00 may be stored a hair too low and would print as 11:59. For x =
                // 45000.5 this gives 64800720 minutes: day 45000 and minute 720, or 12:00.
                const qint64 minutes = qint64(std::llround(x * 1440.0));
                const QDateTime when(kOleBase.addDays(minutes / 1440), QTime(0, 0).addSecs((minutes % 1440) * 60));
                FormatShortDateTime(1, when, date);
                line = date + options.delimiter + when.toString(QStringLiteral("HH:mm")) + options.delimiter;
                const size_t width = s.m_traces.size();
                for (size_t t = 0; t < traces.size(); ++t) {
                    const int c = columns[t];
                    // Samples lie row by row, one value per segment column: with 4 columns, sample
                    // 2 of column 1 is at index 2 * 4 + 1 = 9.
                    const qint16 raw = c < 0 ? qint16(-1) : s.m_samples[size_t(n) * width + size_t(c)];
                    if (c < 0 || raw == -1) {
                        value = QStringLiteral("  INV");
                    } else {
                        traces[t]->CurrentDisplayType().formatDouble(value, manager.TraceValue(int(t), raw));
                        // The formatter's decimal point is swapped afterwards. When the delimiter
                        // is a comma as well, a comma radix makes the columns ambiguous, so the
                        // two options should differ.
                        if (options.radix != QLatin1Char('.')) {
                            const qsizetype dot = value.indexOf(QLatin1Char('.'));
                            if (dot >= 0)
                                value[dot] = options.radix;
                        }
                    }
                    // Values are padded to at least five characters, the width of "  INV"; longer
                    // ones are not cut.
                    line += value.rightJustified(5, QLatin1Char(' '));
                    line += t + 1 < traces.size() ? options.delimiter : QLatin1Char('\n');
                }
                file.Write(line);
            }
        }
    }
    // This blank line sets the events apart from the rows and is written even when there are no
    // rows.
    file.Write(QStringLiteral("\n"));
}

void WriteEvents(KGraphManager &manager, KExportFile &file, int start, int end)
{
    // Describing an event can show a box, under which a download or a
    // rebuild changes the graph's events: the file is written from copies
    // taken before the first one is described.
    std::vector<std::unique_ptr<KEvent>> taken;
    for (const auto &event : manager.Events()) {
        // Events count days from another origin; the subtraction brings them to the OLE days used
        // for start and end. The break further down relies on the events being sorted by day.
        const int day = int(event->m_nDay) - KEvent::kOleDayOffset;
        if (day < start)
            continue;
        if (day >= end)
            break;
        taken.push_back(event->Clone());
    }
    KGraphSite *site = manager.GetSite();
    KEventDebugGuard debugGuard;
    KEventTextContext context{&site->GetSiteServices(), &site->GetSystemTbl(), nullptr, &debugGuard};
    quint16 number = 0;
    QString text;
    for (const auto &event : taken) {
        text.clear();
        event->printEvent(number, context, text);
        // An event without text is skipped and does not use up a number, so the numbers passed to
        // printEvent run on without gaps.
        if (text.isEmpty())
            continue;
        file.Write(text);
        ++number;
    }
}

bool ExportHistory(KGraphManager &manager, const KExportOptions &options, QWidget *parent)
{
    KGraphSite *site = manager.GetSite();
    if (!site)
        return false;
    KSiteServices &services = site->GetSiteServices();
    // Taken once: a download that ends under the save dialog moves the
    // selection, and the file must hold the days its name gives.
    const int start = manager.GetSelectedStart(), end = manager.GetSelectedEnd();
    // The file is chosen before the wait cursor and the wait window appear, so cancelling has
    // nothing to undo.
    KExportFile file;
    if (!file.ChooseAndOpen(services, start, end, parent))
        return false;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    KWaitFDDlg wait(parent);
    wait.CreateModeless(parent);
    wait.SetMessage(QStringLiteral("Exporting Data. Please Wait..."));
    WriteHeader(manager, file);
    WriteHistory(manager, file, options, start, end);
    WriteEvents(manager, file, start, end);
    // Close() has to come before the success box, since buffered data may fail only now. The wait
    // window and cursor are removed before either box is shown, so the user gets a normal pointer
    // to answer it.
    const bool written = file.Close();
    wait.close();
    QApplication::restoreOverrideCursor();

    if (!written) {
        // A short write (full disk, lost share) must not pass for an export.
        services.SiteMessageBox(
            zen::withCause(QStringLiteral("KExportFile - could not write file %1").arg(file.GetFullPath()),
                           file.GetError()),
            QString::fromLatin1(kCaption), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    KExportDlg dlg(parent);
    dlg.SetPath(file.GetFullPath());
    zen::MessageBoxService::instance().runDialog(dlg);
    return true;
}

} // namespace KHistoryExport
