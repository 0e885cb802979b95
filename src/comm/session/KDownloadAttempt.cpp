/*
 * Records a download attempt as rows of the Downloads table that share its start time. Begin
 * writes a summary row saying the download was not completed, the Add methods report errors, notes
 * and a status report, and Finish rewrites the summary with the result and duration. While neither
 * a table nor a cause for its absence is known, the attempt is Deferred, and AddError, AddNote and
 * Finish each try Begin again. Once a cause is known it runs without rows, and its outcome goes to
 * the activity log.
 */
#include "comm/session/KDownloadAttempt.h"

#include "comm/session/KSessionSite.h"
#include "common/KActivityLog.h"
#include "common/LocaleDate.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSDownloads.h"
#include "platform/Clock.h"

namespace {

// Rows are typed by one byte: 0 to 2 belong to the attempt itself, so the
// extra rows end at type 255 rather than wrap onto them.
constexpr quint16 kMaxExtraRows = 253;

// Applied to new rows and to the rewritten summary alike, so no text longer than kMaxRowText
// reaches the table from here.
QString limited(const QString &text)
{
    return text.size() > KDownloadAttempt::kMaxRowText ? text.left(KDownloadAttempt::kMaxRowText) : text;
}

} // namespace

KDownloadAttempt::KDownloadAttempt() = default;
KDownloadAttempt::~KDownloadAttempt() = default;

void KDownloadAttempt::Begin(KSessionSite *site)
{
    // Set ahead of the check, so a second Begin on a running attempt changes the site and nothing
    // else.
    m_site = site;
    if (IsActive())
        return;

    m_downloads = nullptr;
    m_unrecorded.clear();
    if (KLogDBMgr *logs = site ? site->GetLogDBMgr() : nullptr) {
        if (KRSDownloads *table = logs->GetDownloads()) {
            const bool usable = table->TableExists() ? table->OpenTable() : table->CreateTable();
            if (usable)
                m_downloads = table;
            else
                m_unrecorded = table->LastError().isEmpty() ? QStringLiteral("the table Downloads cannot be opened")
                                                            : table->LastError();
        }
    } else if (site) {
        // A database that failed to open is not one still to come.
        m_unrecorded = site->LogDBFailure();
    }

    // A retry out of Deferred skips this block: the start time, counters and text of the first
    // Begin stay, so a row written late still carries the true start and the duration counts from
    // there.
    if (m_state != Deferred) {
        m_statusReportWritten = false;
        m_writeFailureTold = false;
        m_extraRows = 0;
        m_eventsStored = 0;
        m_daysWithEvents = 0;
        m_hiResEntries = 0;
        m_loResEntries = 0;
        m_daysOfHistory = 0;
        m_deferredError.clear();
        m_start = zen::Clock::now();
        QString now;
        FormatNow(now);
        // Stands in the summary row until Finish replaces it, so a program that ends midway leaves
        // a row marked as not completed.
        m_text = QStringLiteral("<span style=\"color:red\">%1</span> Download not completed!").arg(now);
    }

    // No table and no cause means that the database may still come, so nothing is logged yet.
    if (!m_downloads && m_unrecorded.isEmpty()) {
        m_state = Deferred;
        return;
    }
    if (m_downloads && !addRow(0, m_text)) {
        // Copied before FindSummary uses the same table object. If that search throws, `taken`
        // stays false and this error becomes the cause.
        const QString error = m_downloads->LastError();
        // A row of another attempt begun in the same instant is no failing
        // disk: this one runs on, unrecorded.
        bool taken = false;
        try {
            taken = m_downloads->FindSummary(m_start);
        } catch (const std::exception &) {
        }
        // Without a summary row of its own the attempt writes no row at all:
        // its result would otherwise be taken for another attempt's.
        m_downloads = nullptr;
        // This case leaves m_unrecorded empty, so startRunning() does not log a second line for
        // it.
        if (taken)
            logUnrecorded(QStringLiteral("could not get its row in the log database (another attempt began in the "
                                         "same instant); its rows are not written"));
        else
            m_unrecorded = error.isEmpty() ? QStringLiteral("its row could not be written") : error;
    }
    startRunning();
}

void KDownloadAttempt::NotRecorded(const QString &cause)
{
    // Only a Deferred attempt still waits for its table. Its m_downloads is null, so from here on
    // it runs without writing rows.
    if (m_state != Deferred)
        return;
    m_unrecorded = cause;
    startRunning();
}

void KDownloadAttempt::startRunning()
{
    if (!m_unrecorded.isEmpty())
        logUnrecorded(QStringLiteral("could not get its row in the log database (%1); its rows are not written")
                          .arg(m_unrecorded));
    // An error met while waiting makes the attempt start out as failed: its text moves to m_text,
    // from which Finish builds the result.
    if (m_state == Deferred && !m_deferredError.isEmpty()) {
        m_state = RunningWithErrors;
        m_text = m_deferredError;
    } else {
        m_state = Running;
    }
    m_deferredError.clear();
}

QString KDownloadAttempt::AbortedText(const QString &cause)
{
    QString text = cause.trimmed();
    // Strips closing marks one by one, with the spaces between them: "Link lost !." becomes "Link
    // lost !", then "Link lost", and the result reads "Link lost; Download aborted."
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!')) ||
                               text.endsWith(QLatin1Char(';'))))
        text = text.chopped(1).trimmed();
    return text + QStringLiteral("; Download aborted.");
}

QString KDownloadAttempt::UnrecordedText(const QString &cause)
{
    return QStringLiteral("The download could not be recorded in the log database (%1); Download aborted.").arg(cause);
}

void KDownloadAttempt::logUnrecorded(const QString &what) const
{
    if (!m_site)
        return;
    QString begun;
    FormatLongDateTime(m_start, begun, true, true);
    // Both texts go in through a single arg() call, so a "%1" inside an error text is not taken
    // for a place marker.
    KActivityLog::WriteForSite(m_site->GetName(),
                               QStringLiteral("The download begun%1 %2.").arg(begun, KActivityLog::PlainText(what)));
}

void KDownloadAttempt::AddError(const QString &text)
{
    // The retry can change the state the switch below sees. With error A kept from the wait and
    // the table now there, Begin makes A the main error, and the new error B goes to an extra row.
    if (m_state == Deferred)
        Begin(m_site);
    switch (m_state) {
    case Running:
        m_state = RunningWithErrors;
        m_text = text;
        break;
    case RunningWithErrors:
        addExtraRow(text);
        break;
    case Deferred:
        // Only the first error of the wait is kept; later ones are dropped until the attempt runs.
        if (m_deferredError.isEmpty())
            m_deferredError = text;
        break;
    default:
        break;
    }
}

// Leaves the state alone, so a note does not turn a good download into a failed one. A note given
// while the attempt stays Deferred is dropped, where AddError would keep the first text.
void KDownloadAttempt::AddNote(const QString &text)
{
    if (m_state == Deferred)
        Begin(m_site);
    if (IsActive())
        addExtraRow(text);
}

void KDownloadAttempt::AddStatusReportEntry(const QString &fileName)
{
    if (!IsActive() || m_statusReportWritten)
        return;
    // Set whatever the write returns, so only one entry is tried per attempt.
    m_statusReportWritten = true;
    addRow(2, fileName);
}

// Leaves out the hours when they are zero: 125 seconds give "02:05", 3725 give "01:02:05". A
// negative span, as from a clock set back during the download, counts as 0.
QString KDownloadAttempt::FormatDuration(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    const qint64 days = seconds / 86400;
    const int hours = int(seconds / 3600 % 24);
    const int minutes = int(seconds / 60 % 60);
    const int secs = int(seconds % 60);
    if (days > 0)
        return QStringLiteral("%1 days %2:%3:%4").arg(days).arg(hours).arg(minutes).arg(secs);
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours != 0)
        return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
    return two(minutes) + QLatin1Char(':') + two(secs);
}

void KDownloadAttempt::Finish()
{
    // Taken first, so that a late Begin and the database work below do not lengthen the reported
    // duration.
    const QDateTime end = zen::Clock::now();
    if (m_state == Idle)
        return;
    m_resultUnrecorded.clear();
    if (m_state == Deferred) {
        Begin(m_site);
        // The last try found no database either: the attempt closes without a row, a log line or a
        // call of SetLastDownload.
        if (m_state == Deferred) {
            m_state = Idle;
            return;
        }
    }

    QString date;
    FormatNow(date);
    const QString duration = FormatDuration(m_start.secsTo(end));

    // Called while m_state still tells the result, which the drop to Idle at the end wipes out.
    if (m_site)
        m_site->SetLastDownload(end, this);

    if (!m_downloads) {
        logUnrecorded(m_state == Running ? QStringLiteral("ended: Download successfully completed in %1").arg(duration)
                                         : QStringLiteral("ended: %1 (%2)").arg(m_text, duration));
    } else {
        bool recorded = false;
        // AddError moves the attempt out of Running at the first error, so this branch means that
        // none was reported.
        if (m_state == Running) {
            QString summary =
                QStringLiteral("<span style=\"color:green\">%1</span> Download successfully completed in %2.")
                    .arg(date, duration);
            if (m_extraRows > 0)
                summary += QStringLiteral("with <span style=\"color:red\">errors</span>");
            recorded = m_downloads->UpdateDownload(m_start, 1, limited(summary));
            m_text = QStringLiteral("Download successfully completed in %1.").arg(duration);
        } else {
            // m_text holds the first error; those after it are in the extra rows.
            const QString summary =
                QStringLiteral("<span style=\"color:red\">%1</span> %2 (%3)").arg(date, m_text, duration);
            recorded = m_downloads->UpdateDownload(m_start, 2, limited(summary));
        }
        if (!recorded) {
            logUnrecorded(QStringLiteral("could not record its result in the log database"));
            // Read before addRow() below uses the table again, so that the cause kept is that of
            // the failed update.
            m_resultUnrecorded = m_downloads->LastError().isEmpty() ? QStringLiteral("its row could not be changed")
                                                                    : m_downloads->LastError();
        }

        QString details = QStringLiteral("<ul>");
        if (m_hiResEntries)
            details += QStringLiteral("<li>%1 HiRes entries</li>\n").arg(m_hiResEntries);
        if (m_loResEntries)
            details += QStringLiteral("<li>%1 LoRes entries</li>\n").arg(m_loResEntries);
        if (m_daysOfHistory)
            details += QStringLiteral("<li>%1 Days of history</li>\n").arg(m_daysOfHistory);
        if (m_eventsStored)
            details += QStringLiteral("<li>%1 events in %2 days</li>\n").arg(m_eventsStored).arg(m_daysWithEvents);
        if (!m_hiResEntries && !m_loResEntries && !m_daysOfHistory && !m_eventsStored)
            details += QStringLiteral("<li>No new events or history recorded!</li>\n");
        details += QStringLiteral("</ul>");
        addRow(1, details);
        // The download's writes are over: its journal goes into the file.
        if (KLogDBMgr *logs = m_downloads->GetManager())
            logs->CheckpointJournal();
    }
    m_state = Idle;
}

bool KDownloadAttempt::addRow(quint8 type, const QString &text)
{
    // Without a table this gives false with nothing tried, which is why Begin checks m_downloads
    // itself before it takes a false for a failed write.
    return m_downloads && m_downloads->NewDownload(m_start, type, limited(text));
}

void KDownloadAttempt::addExtraRow(const QString &text)
{
    if (m_extraRows >= kMaxExtraRows)
        return;
    // The first extra row gets type 3 and the 253rd, with m_extraRows at 252, type 255.
    addRow(quint8(3 + m_extraRows), text);
    // Counted even when the write failed, so a type number is not used twice.
    ++m_extraRows;
}
