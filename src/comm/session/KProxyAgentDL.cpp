/*
 * Drives the download of a site's status report, events and history from a controller, as a state
 * machine on m_step in which 0 means that no run is active. Replies come in through Error and
 * takeBuffer, which keep the data and move the run on, or repeat the current request when the user
 * agrees to go on. Large data passes through one grid of requests and buffers that is rebuilt for
 * each kind of transfer, so its contents must be evaluated or stored before the next grid is
 * allocated. Event days are picked from the controller's directory, sorted, fetched one per column
 * and stored in one batch per day. A run ends by setting m_step to 0, freeing the grid and the
 * selections and telling the session.
 */
#include "comm/session/KProxyAgentDL.h"

#include "comm/KComManager.h"
#include "comm/session/KMenuTreeReport.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "common/KActivityLog.h"
#include "common/KException.h"
#include "common/LocaleDate.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kbee.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "platform/Clock.h"
#include "platform/SaveFile.h"
#include "platform/ui/MessageBox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <optional>

namespace {

// MB_DEFBUTTON2 makes No the default, so a bare Enter gives the download up, or skips the date in
// the second question of takeBuffer.
constexpr unsigned kQuestion = MB_YESNO | MB_DEFBUTTON2; // 0x104

// Reads two bytes, low byte first: 0x2C 0x01 gives 0x012C, or 300. There is no range check, so the
// caller must make sure that offset + 1 lies inside the array.
quint16 le16(const QByteArray &bytes, qsizetype offset)
{
    return quint16(quint8(bytes[offset]) | (quint8(bytes[offset + 1]) << 8));
}

} // namespace

KProxyAgentDL::KProxyAgentDL(KProxy *session, KComManager *engine) : KProxyAgent(session, engine, DownloadAgent) {}

KProxyAgentDL::~KProxyAgentDL()
{
    freeSelections();
    freeBuffers();
}

// ---- helpers -------------------------------------------------------------------

quint16 KProxyAgentDL::codeOf(const char *name)
{
    // Code names are resolved per system type and version, so the site's type must be known before
    // this is called. A missing database and an unknown name both give 0, and valueOf then reads
    // whatever the table holds under code 0.
    KCodesdb *codes = Kdbmgr::getCodesDb(m_session->getSite()->GetSysTypeVer());
    quint16 code = 0;
    if (!codes || !codes->lookupHexValForCodeStr(QString::fromLatin1(name), code, false))
        return 0;
    return code;
}

quint16 KProxyAgentDL::valueOf(const char *name)
{
    // Two lookups: the name gives the code, and the code gives the value the controller last
    // reported into m_values. It sends nothing, so the value must have been read earlier.
    return m_values->getValue(codeOf(name));
}

void KProxyAgentDL::activity(const QString &text) const
{
    m_session->logLine(text);
}

void KProxyAgentDL::statusLine(const QString &text)
{
    m_session->setStatusLine(text);
    activity(text);
}

void KProxyAgentDL::note(const QString &text)
{
    m_session->getAttempt().AddNote(text);
}

// Data from the controller that cannot be used is logged and noted in the attempt, but does not
// end the run; the caller skips the item.
void KProxyAgentDL::malformed(const QString &text)
{
    activity(text);
    note(text);
}

QString KProxyAgentDL::dateText(quint16 day) const
{
    quint16 month = 0, dayOfMonth = 0, year = 0;
    quint8 weekday = 0;
    KMib::dayNumberToDate(day, month, dayOfMonth, year, weekday);
    return QString::asprintf("%02d/%02d/%04d", int(month), int(dayOfMonth), int(year));
}

QString KProxyAgentDL::formatException(const std::exception &error, const QString &operation)
{
    return QStringLiteral("KProxyAgentDL::%1 - %2").arg(operation, KRSBase::ExceptionText(error));
}

// ---- run -------------------------------------------------------------------------

bool KProxyAgentDL::start()
{
    // Two results are needed: runGuarded tells whether the run survived its boxes, started whether
    // begin got as far as sending the first request.
    bool started = false;
    // A run that ended under one of its first boxes did not start.
    return runGuarded([&] { started = begin(); }) && started;
}

bool KProxyAgentDL::begin()
{
    activity(QStringLiteral("Starting download"));
    KActivityLog::WriteTimeStamp();
    // A run counts as good until something fails; endRun hands this flag to the session, and the
    // failing exits clear it.
    m_result = true;
    // Refuses a second start while a run is active, which would otherwise overwrite its grid and
    // selections.
    if (m_step != 0)
        return false;
    m_session->clearStatusLines();
    KSessionSite *site = m_session->getSite();
    m_logDB = guarded([&] { return site->GetLogDBMgr(); });
    KDownloadAttempt &attempt = m_session->getAttempt();
    if (!m_logDB) {
        bool told = false;
        // An empty cause means that the site knows of no database error, so only the general
        // message can be given. With a cause, told says whether the user has already seen it in a
        // box.
        const QString cause = site->LogDBFailure(&told);
        if (cause.isEmpty()) {
            ask(QStringLiteral("KProxyAgentDL: Download failed (error 1)"), QStringLiteral("Error"), MB_OK);
            attempt.AddError(QStringLiteral("Download failed due to lack of memory or internal error (error 1)"));
            return false;
        }
        const QString text = QStringLiteral("The log database could not be opened (%1); Download aborted.").arg(cause);
        activity(text);
        attempt.NotRecorded(cause);
        // The site's own box of the opening named the cause already.
        if (!told)
            tellWriteFailure(QStringLiteral("KProxyAgentDL: Download failed (error 1)\n\n") + text,
                             QStringLiteral("Error"), MB_OK);
        attempt.AddError(text);
        return false;
    }
    // On a site's first download its log database opens only now, after the
    // connection has stored the controller's values: the attempt begun
    // before it can have its rows from here on.
    if (attempt.GetState() == KDownloadAttempt::Deferred) {
        // Begin can itself fail to write the row, which is why the cause is asked for directly
        // afterwards.
        attempt.Begin(site);
        // An attempt that cannot be recorded does not go on.
        if (!attempt.UnrecordedCause().isEmpty()) {
            const QString text = KDownloadAttempt::UnrecordedText(attempt.UnrecordedCause());
            activity(text);
            tellWriteFailure(text, QStringLiteral("Download manager"), MB_TASKMODAL);
            attempt.AddError(text);
            return false;
        }
    }
    m_historyRefused = false;
    m_tableError.clear();
    // A buffer of an earlier download on this link is no copy of this one's.
    m_engine->beginDownload(this);
    // The step is set before the first send, because message_TX works from it and Error and
    // takeBuffer ignore input while it is 0.
    m_step = 1;
    message_TX();
    return true;
}

void KProxyAgentDL::abort()
{
    runGuarded([&] {
        // The request is cancelled before the state is torn down, so that no reply is still on its
        // way to a grid that has been freed.
        m_engine->cancelRequest();
        m_step = 0;
        freeSelections();
        freeBuffers();
        m_result = false;
        m_session->downloadComplete(KProxy::DownloadEnd::Aborted);
    });
}

// The agent is made idle before the session is told: downloadComplete hands control away, and a
// start made from there is refused unless m_step is 0.
void KProxyAgentDL::endRun(const QString &text)
{
    activity(text);
    m_step = 0;
    freeSelections();
    freeBuffers();
    m_session->downloadComplete(m_result);
}

// Takes whole replies as well as failures. An empty frame is a missing answer, a frame that parses
// with status 0 continues the run as usual, and any other status is a communication error the user
// decides on.
void KProxyAgentDL::Error(const QByteArray &frame)
{
    m_reply = frame;
    if (m_step == 0)
        return;
    // Used when the link itself is given up: the session is told through abortOnLinkFailure, not
    // through downloadComplete as on the other exits.
    const auto giveUp = [this](const QString &error, const QString &cause = QString()) {
        m_session->getAttempt().AddError(error);
        if (!cause.isEmpty())
            m_session->getAttempt().AddNote(cause);
        m_session->abortOnLinkFailure();
        m_step = 0;
        freeSelections();
        freeBuffers();
    };
    if (frame.isEmpty()) {
        // Read before the box goes up, so that the note describes this failure whatever the engine
        // does while the user decides.
        const bool withoutValues = m_engine && m_engine->answeredWithoutValues();
        const int answer = ask(QStringLiteral("No response from controller; Continue downloading?"),
                               m_session->GetSiteName(), kQuestion, true);
        // m_step and the grid position are unchanged here, so message_TX asks for the same data
        // once more.
        if (answer == IDYES) {
            message_TX();
            return;
        }
        activity(QStringLiteral("No response from controller; Download aborted."));
        giveUp(QStringLiteral("No response from controller; Download aborted."),
               withoutValues ? QStringLiteral("The controller answered the read without values.") : QString());
        return;
    }
    // Buffer requests set m_expectedEntries to 0, and the parser is still given at least 1.
    const int status = parseReply(std::max(m_expectedEntries, 1), true);
    if (status == 0) {
        message_RX();
        // Storing can end the run (a failed write).
        if (m_step != 0)
            message_TX();
        return;
    }
    // Only status 1 to 7 adds a text. With any other value the line ends at the colon, and the
    // frame dump that follows is the only detail in the log.
    QString text = QStringLiteral("KProxyAgentPoll::Error parsing message:");
    if (status >= 1 && status <= 7)
        text += KBSMP::statusText(status);
    activity(text);
    QString dump;
    dumpFrame(dump, frame);
    activity(dump);
    const int answer =
        ask(QStringLiteral("Communications Error; Try again?"), m_session->GetSiteName(), kQuestion, true);
    if (answer == IDYES) {
        message_TX();
        return;
    }
    giveUp(QStringLiteral("Communications Error; Download aborted."));
}

// Returns true only when the buffer was stored; the caller then continues the run. After a failure
// this method has already repeated the request, moved on or ended the run, so the caller has
// nothing left to do.
bool KProxyAgentDL::takeBuffer(const QByteArray &buffer, int status, const QString &checksumCaption)
{
    // Drops a buffer that arrives after the run has ended or after the grid is full; storing it
    // would index past the vectors.
    if (m_step == 0 || m_row >= m_rows || m_column >= m_columns)
        return false;
    if (status == BufferAccepted) {
        m_buffers[size_t(m_row)][size_t(m_column)] = buffer;
        nextColumn();
        return true;
    }
    // The engine names a failure that was no wrong sum (an unanswered read
    // before the buffer was asked again, a line that never went quiet).
    const QString cause = m_engine ? m_engine->failureCause() : QString();
    const QString failure = cause.isEmpty() ? QStringLiteral("History buffer checksum error;") : cause;
    const int answer = ask(failure + QStringLiteral(" Continue downloading?"), checksumCaption, kQuestion);
    // Only No and Cancel end the download; any other answer goes on to another try.
    if (answer == IDNO || answer == IDCANCEL) {
        activity(QStringLiteral("Download aborted."));
        m_session->getAttempt().AddError(KDownloadAttempt::AbortedText(failure));
        m_step = 0;
        freeSelections();
        freeBuffers();
        // The download did not complete: the session must hear a failure,
        // so that an automatic download is retried.
        m_result = false;
        m_session->downloadComplete(false);
        return false;
    }
    activity(QStringLiteral("Download continued."));
    // Only an event day can be skipped by itself. The skip is permanent because the next download
    // searches from the newest stored date, and a later day stored now moves that date past the
    // skipped one.
    if (m_gridKind == EventBuffers) {
        const int again = ask(QStringLiteral("Continue current date (Yes), or permanently skip this date (No)?"),
                              QStringLiteral("Download Manager"), kQuestion);
        if (again != IDYES) {
            // The entry stays in the list with a count of 0 rather than being erased, because
            // column j of the grid must keep matching entry j. writeEventDataToDB then finds no
            // records for it.
            m_eventEntries[size_t(m_column)].m_eventCount = 0;
            nextColumn();
            message_RX();
        }
    }
    // message_RX may have stored the events and ended the run on a write error, so a request goes
    // out only if a step is still active.
    if (m_step != 0)
        message_TX();
    return false;
}

// ---- grid ----------------------------------------------------------------------------

void KProxyAgentDL::allocateBuffers(int rows, int columns)
{
    // Freeing first also resets the position and the sizes, so a call with zero rows or columns
    // leaves an empty grid that takeBuffer refuses to fill.
    freeBuffers();
    if (rows <= 0 || columns <= 0)
        return;
    m_rows = rows;
    m_columns = columns;
    m_requests.assign(size_t(rows), std::vector<KHistRequest>(size_t(columns)));
    m_buffers.assign(size_t(rows), std::vector<QByteArray>(size_t(columns)));
}

void KProxyAgentDL::freeBuffers()
{
    m_requests.clear();
    m_buffers.clear();
    m_rows = m_columns = m_row = m_column = 0;
}

// Kept apart from freeBuffers because the chosen dates must outlive the directory buffer they were
// read from: rxEventDirectory frees the grid, and the next step builds a new one from
// m_eventEntries.
void KProxyAgentDL::freeSelections()
{
    m_histDates.clear();
    m_eventEntries.clear();
}

// A history grid wraps to the next row. The event grids have a single row, so there the column
// runs on to m_columns, which marks the end: with 3 days it stops at 3 and takeBuffer accepts
// nothing more.
void KProxyAgentDL::nextColumn()
{
    ++m_column;
    if (m_gridKind == HistoryBuffers && m_column >= m_columns)
        nextRow();
}

void KProxyAgentDL::nextRow()
{
    ++m_row;
    m_column = 0;
}

void KProxyAgentDL::sendBufferRequest(const KHistRequest &request)
{
    QByteArray frame;
    KBSMP::buildDumpRequest(request.m_code, char(request.m_bufferKind), request.m_size, frame);
    // The engine must know the size before the request goes out, since the reply is a raw dump of
    // that length and not a list of values; for the same reason no entries are expected.
    m_engine->setExpectedDumpSize(request.m_size);
    m_expectedEntries = 0;
    sendRequest(frame, 11);
}

// ---- status report -------------------------------------------------------------------

void KProxyAgentDL::txStatusReport(bool first)
{
    if (first) {
        statusLine(QStringLiteral("Retrieving status report parameters..."));
        startStatRptCodesRead();
    } else {
        sendNextBatch();
    }
}

// Returns true once the last batch is in and the report has been written, false while more codes
// are to be asked for. The values must be stored first, because writeStatus prints from m_values.
bool KProxyAgentDL::rxStatusReport(bool store)
{
    if (store)
        storeReplyValues();
    m_batchPosition += m_parsed.count;
    // Batches of 20 codes, rounded up: 45 codes give 44 / 20 + 1 = 3, and 40 codes give 39 / 20 +
    // 1 = 2.
    const int batches = (m_listSize - 1) / 20 + 1;
    m_session->setProgress(m_requestsSent, batches);
    if (m_batchPosition < m_listSize)
        return false;
    m_session->setDetailLine(QString());
    writeStatus();
    return true;
}

QString KProxyAgentDL::statusReportFileName(const QString &safeName, const QDateTime &when)
{
    // A file name takes at most 255 bytes; the report is written aside first,
    // under its name with 7 more characters.
    constexpr qsizetype kMaxBytes = 255 - 7;
    // The tail is 34 bytes long, so of the 248 allowed a plain ASCII site name of up to 214 is
    // used unchanged.
    const QString tail =
        QStringLiteral(" Status Report %1").arg(FormatDateTime(when, QStringLiteral("%Y%m%d_%H%M%S.txt")));
    // The limit counts encoded bytes, not characters, so a name with accented or Asian letters
    // reaches it with fewer characters.
    const auto fits = [](const QString &name) { return QFile::encodeName(name).size() <= kMaxBytes; };
    if (fits(safeName + tail))
        return safeName + tail;
    // The hash covers the full name, so two long names that differ only in the part cut off still
    // get different files.
    const QString mark =
        QLatin1Char('~') +
        QString::fromLatin1(QCryptographicHash::hash(safeName.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    qsizetype length = safeName.size();
    // Cuts one character at a time until the name fits. The mark takes 9 bytes, so a long ASCII
    // name is cut to 205.
    while (length > 0 && !fits(safeName.left(length) + mark + tail)) {
        --length;
        // A character outside the basic plane is kept whole or left out.
        if (length > 0 && safeName.at(length - 1).isHighSurrogate())
            --length;
    }
    return safeName.left(length) + mark + tail;
}

void KProxyAgentDL::writeStatus()
{
    KSessionSite *site = m_session->getSite();
    const KSysTypeVer system = site->GetSysTypeVer();
    // These two system types get no report file; rxStatusReport still returns true and the run
    // goes on.
    if (system.GetSystemType() == QLatin1String("NMVXS") || system.GetSystemType() == QLatin1String("NMVEXAR"))
        return;

    // A report that cannot be written is a note of the attempt: the history
    // and the events are what a download is for, and the download goes on.
    // The site's current report stays the last one written whole.
    const auto failed = [this](const QString &box, const QString &cause) {
        const QString error = QStringLiteral("Status report not written (%1)").arg(cause);
        activity(error);
        tellWriteFailure(box, QStringLiteral("Error"), MB_OK);
        note(error);
    };
    // Taken once, so that the time in the file name and the creation time inside the report agree.
    const QDateTime now = zen::Clock::now();
    const QString fileName = statusReportFileName(site->GetSafeFileName(), now);
    const QString folder = QDir(site->getSiteDirectory()).filePath(QStringLiteral("StatusReports"));
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    if (!QDir(folder).exists()) {
        failed(QStringLiteral("Cannot create directory %1").arg(folder),
               QStringLiteral("the folder StatusReports cannot be created"));
        return;
    }
    const QString path = QDir(folder).filePath(fileName);
    // Written aside and put in place whole: a write that fails leaves no
    // partial report behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        failed(QStringLiteral("Cannot open file %1: %2").arg(path, file.errorString()), file.errorString());
        return;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    QString created;
    FormatLongDateTime(now, created, true, true);
    out << "Site Name:  " << site->GetName() << "\r\n";
    out << "Status Report created on:  " << created << "\r\n";

    QString marker;
    KSysTabledb *systable = Kdbmgr::getSysTableDb();
    KMenuTreeReport *menuTree = KMenuTreeReport::instance();
    // Only the presence of the entry selects the menu tree layout; the text read into marker is
    // not looked at.
    if (menuTree && systable &&
        systable->lookupStrVal(system, QStringLiteral("STATUS_REPORT_USES_MENUTREE"), marker, false)) {
        guarded([&] { menuTree->WriteMenuTreeStatusReport(*m_session, out); });
    } else {
        const int count = int(m_batchList.size());
        // The last alarms codes of the batch list are taken to be the alarm codes. With 50 codes
        // and 8 alarms, indexes 42 to 49 are printed only when their value is not zero, while the
        // first 42 are printed regardless.
        const int alarms = guarded([&] { return m_session->getValueByName(QStringLiteral("PC_NALARMS"), true); });
        KMib *mib = Kdbmgr::getMib();
        for (int i = 0; i < count; ++i) {
            const quint16 code = m_batchList[size_t(i)];
            if (i >= count - alarms && !KMib::isValueNonZero(m_session, code))
                continue;
            QString label;
            if (!guarded([&] { return Kdbmgr::getLabelForHexVal(system, code, label, m_values); }))
                ask(QString::asprintf("KProxyAgentDL::writeStatus report lookup error (%d)", int(code)),
                    QStringLiteral("Debug"), MB_OK);
            QString value;
            mib->getValueStr(code, value, *m_values, true);
            // Labels are left-aligned and padded to 35 characters to line up the values; a longer
            // label is not cut and pushes its value to the right.
            out << QStringLiteral("%1 %2").arg(label, -35).arg(value) << "\r\n";
        }
    }
    // The text stream has a buffer of its own, which must reach the file before the commit or the
    // end of the report would be missing.
    out.flush();
    // A write refused while the buffer is flushed is seen here only.
    QString cause;
    if (!zen::commitSaveFile(file, cause)) {
        failed(QStringLiteral("Cannot write file %1: %2").arg(path, cause), cause);
        return;
    }

    // Reached only after the commit, so the site never points to a report that was not put in
    // place. The site is marked as modified only if the name really changed.
    if (site->GetStatusReportName() != fileName) {
        site->SetStatusReportName(fileName);
        site->SetModified();
    }
    m_session->getAttempt().AddStatusReportEntry(fileName);
}

// ---- events -------------------------------------------------------------------------

void KProxyAgentDL::openEvents()
{
    // A null table is tolerated further on: the date search falls back to a fixed first day, and
    // writeEventDataToDB stores nothing. An exception is kept by tableFailed until tablesReady is
    // asked.
    m_events = m_logDB ? m_logDB->GetEvents() : nullptr;
    if (!m_events)
        return;
    try {
        if (m_events->TableExists())
            m_events->OpenTable();
        else
            m_events->CreateTable();
    } catch (const std::exception &e) {
        tableFailed(e);
    }
}

// Returns true when a request has gone out and a reply is awaited. False means that nothing was
// sent, and where a step was passed over m_step already holds the one to go on with.
bool KProxyAgentDL::txEventSteps(int skipTo)
{
    switch (m_step) {
    case 5: {
        // The 2 extra bytes are smaller than an entry, so the whole-entry division in
        // selectEventBuffers leaves them out.
        const quint32 size = quint32(valueOf("PC_N_EVDIRS")) * kEventDirEntry + 2;
        if (size > KBSMP::kMaxDumpSize) {
            malformed(QStringLiteral("Event directory too large to download (%1 entries); events skipped.")
                          .arg(valueOf("PC_N_EVDIRS")));
            m_step = skipTo;
            return false;
        }
        requestEventDirectory();
        return true;
    }
    case 6:
        activity(QStringLiteral("Configuring event download"));
        // This can also empty the list, when every day is too large for one dump; step 7 then
        // finds nothing to ask for and moves on to 8.
        if (!m_eventEntries.empty())
            requestEventBuffers();
        // Advancing here lets the grid be built only once. Later calls enter at step 7 and ask for
        // the next column; coming through step 6 again would free the days already received.
        m_step = 7;
        [[fallthrough]];
    case 7:
        if (!m_eventEntries.empty() && m_columns > 0) {
            statusLine(QStringLiteral("Downloading Events..."));
            requestNextBuffer();
            return true;
        }
        activity(QStringLiteral("No event data to download"));
        m_step = 8;
        return false;
    default:
        return false;
    }
}

void KProxyAgentDL::requestEventDirectory()
{
    statusLine(QStringLiteral("Retrieving available event dates..."));
    const quint32 size = quint32(valueOf("PC_N_EVDIRS")) * kEventDirEntry + 2;
    // The directory travels through the same grid as the other dumps, as a single cell, so
    // takeBuffer needs no special path for it.
    m_gridKind = EventDirectory;
    allocateBuffers(1, 1);
    KHistRequest &request = m_requests[0][0];
    request.m_code = codeOf("PC_E_DIR");
    request.m_bufferKind = 0;
    request.m_size = size;
    requestNextBuffer();
}

// Returns true when the selection worked, even if it is empty. The buffer can go at once because
// the dates were copied into m_eventEntries.
bool KProxyAgentDL::rxEventDirectory()
{
    const bool error = selectEventBuffers();
    freeBuffers();
    if (error)
        ask(QStringLiteral("An error occured while configuring events for download.  Skipping event "
                           "downloads.  More information is available in the activity log."),
            QString(), MB_TASKMODAL);
    return !error;
}

// Sorting by day puts equal days next to each other, which the duplicate test against the
// preceding entry relies on. The ascending order also matters to writeEventDataToDB, which must
// store older days before newer ones.
void KProxyAgentDL::sortAndFilter(std::vector<KDownloadDate> &list, std::vector<KDownloadDate> &selected,
                                  bool dropEmpty)
{
    for (size_t i = 0; i + 1 < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            if (list[j].m_day < list[i].m_day)
                std::swap(list[i], list[j]);
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0 && list[i].m_day == list[i - 1].m_day) {
            activity(QStringLiteral("Remove duplicate entry %1").arg(list[i].m_dateText));
        } else if (dropEmpty && list[i].m_eventCount == 0) {
            activity(QStringLiteral("Remove empty entry %1").arg(list[i].m_dateText));
        } else {
            activity(list[i].m_dateText);
            selected.push_back(list[i]);
        }
    }
}

// Returns true on an error, not on success.
bool KProxyAgentDL::selectEventBuffers()
{
    m_eventEntries.clear();
    const int claimed = valueOf("PC_N_EVDIRS");
    const quint16 controllerDay = valueOf("PC_CDATE");
    quint16 startDay = 0;
    try {
        // The newest stored day is the start of the search; without an event table day 17167 is
        // used.
        startDay = m_events ? m_events->GetRecentDateEntry() : 17167;
    } catch (const std::exception &e) {
        const QString text = formatException(e, QStringLiteral("selectEventBuffers"));
        activity(text);
        note(text);
        return true;
    }
    const QByteArray directory = m_buffers.empty() || m_buffers[0].empty() ? QByteArray() : m_buffers[0][0];
    // The walk stays inside what arrived, and inside what one byte can index.
    const int entries = std::min({claimed, int(directory.size() / kEventDirEntry), 256});
    activity(QStringLiteral("Event dates found:"));
    std::vector<KDownloadDate> list;
    for (int i = 0; i < entries; ++i) {
        const int offset = i * kEventDirEntry;
        // In a directory entry the event count is at bytes 3 and 4 and the day number at bytes 5
        // and 6, low byte first.
        const quint16 count = le16(directory, offset + 3);
        const quint16 day = le16(directory, offset + 5);
        quint16 month = 0, dayOfMonth = 0, year = 0;
        quint8 weekday = 0;
        if (!KMib::dayNumberToDate(day, month, dayOfMonth, year, weekday))
            continue;
        const QString text = QString::asprintf("%02d/%02d/%04d", int(month), int(dayOfMonth), int(year));
        activity(text);
        // Both ends are included: the newest stored day may have gained events since the last
        // download, and writeEventDataToDB drops those already stored. The loop index is kept with
        // the date, since it is the entry's place in the controller's directory and sorting would
        // otherwise lose it.
        if (startDay <= day && day <= controllerDay)
            list.push_back(KDownloadDate{day, text, quint8(i), count});
    }
    activity(QStringLiteral("Search for event dates starting on: %1").arg(dateText(startDay)));
    activity(QStringLiteral("Event dates selected:"));
    sortAndFilter(list, m_eventEntries, true);
    return false;
}

// Returns false, and builds no grid, when no day is left to fetch.
bool KProxyAgentDL::requestEventBuffers()
{
    // A day too large for one dump is passed over rather than asked for.
    std::vector<KDownloadDate> fitting;
    for (const KDownloadDate &entry : m_eventEntries) {
        const quint32 size = quint32(entry.m_eventCount) * kEventRecord;
        if (size > KBSMP::kMaxDumpSize) {
            malformed(QStringLiteral("Event day %1 too large to download (%2 events); skipped.")
                          .arg(entry.m_dateText)
                          .arg(entry.m_eventCount));
            continue;
        }
        fitting.push_back(entry);
    }
    // The list is replaced before the grid is sized, so that column j and entry j stay the same
    // day for takeBuffer and writeEventDataToDB.
    m_eventEntries = std::move(fitting);
    if (m_eventEntries.empty())
        return false;
    m_gridKind = EventBuffers;
    allocateBuffers(1, int(m_eventEntries.size()));
    const quint16 code = codeOf("PC_E_HIST");
    for (size_t j = 0; j < m_eventEntries.size(); ++j) {
        KHistRequest &request = m_requests[0][j];
        request.m_code = code;
        // The controller is asked for a day by its directory index, not by its date or its place
        // in the sorted list.
        request.m_bufferKind = m_eventEntries[j].m_dirIndex;
        request.m_size = quint32(m_eventEntries[j].m_eventCount) * kEventRecord;
        activity(QStringLiteral("EVDL:%1:%2").arg(request.m_bufferKind).arg(request.m_size));
    }
    return true;
}

void KProxyAgentDL::rxEventsDone()
{
    // Storing reads the grid, so the buffers are freed only afterwards, on success and on failure
    // alike.
    const QString error = writeEventDataToDB();
    freeBuffers();
    if (error.isEmpty())
        return;
    tellWriteFailure(
        QStringLiteral("An error occured while storing events.  More information is available in the activity log.") +
            QStringLiteral("\n\n") + error,
        QString(), MB_TASKMODAL);
    // A lost line can end the run while the box is up; failing it again would report the end to
    // the session twice.
    if (m_step != 0)
        failRun(error);
}

// May show nothing at all, in an automatic download or after the first telling, so callers also
// log and record the failure themselves.
void KProxyAgentDL::tellWriteFailure(const QString &text, const QString &caption, unsigned style)
{
    // A disk that fills fails every write after the first: the user hears of
    // it once.
    if (m_session->isAutoDownload() || !m_session->getAttempt().FirstWriteFailureTold())
        return;
    ask(text, caption, style);
}

// Shows no box and does not end the run. Only the first error is kept, as later ones are often its
// consequences; tablesReady acts on it.
void KProxyAgentDL::tableFailed(const std::exception &e)
{
    activity(formatException(e, QStringLiteral("prepareRecordsets")));
    if (m_tableError.isEmpty())
        m_tableError = QStringLiteral("The log database could not be prepared for the download (%1)")
                           .arg(KRSBase::ExceptionText(e));
}

// On false the run is already over, and the caller must send or store nothing more.
bool KProxyAgentDL::tablesReady()
{
    if (m_tableError.isEmpty())
        return true;
    tellWriteFailure(m_tableError + QStringLiteral("; Download aborted."), QStringLiteral("Download manager"),
                     MB_TASKMODAL);
    // The line may have gone down under the box, which ended the run.
    if (m_step != 0)
        failRun(m_tableError);
    return false;
}

// The error is added to the attempt before downloadComplete, so the cause is on record when the
// session hears of the failure.
void KProxyAgentDL::failRun(const QString &error)
{
    const QString text = error + QStringLiteral("; Download aborted.");
    activity(text);
    m_session->getAttempt().AddError(text);
    m_step = 0;
    freeSelections();
    freeBuffers();
    m_result = false;
    m_session->downloadComplete(false);
}

// Returns an empty string on success, also when there is no event table, and otherwise the text
// for the user. Days before the failing one stay stored.
QString KProxyAgentDL::writeEventDataToDB()
{
    if (!m_events)
        return QString();
    const KSysTypeVer system = m_session->getSite()->GetSysTypeVer();
    KDownloadAttempt &attempt = m_session->getAttempt();
    for (size_t j = 0; j < m_eventEntries.size(); ++j) {
        // Entries exist here only together with the grid row built for them. A day skipped by the
        // user has an empty buffer and yields no records.
        const QByteArray buffer = j < m_buffers.front().size() ? m_buffers.front()[j] : QByteArray();
        // The walk takes the records that arrived, whatever the directory claimed.
        const int count = std::min<int>(m_eventEntries[j].m_eventCount, int(buffer.size() / kEventRecord));
        // A day's events are stored together or not at all, and the first
        // error ends the storing: the next download skips whatever is stamped
        // at or before the newest stored event, so a day with a hole, or a
        // later day stored after a day that failed, would lose events for good.
        quint32 storedToday = 0;
        try {
            // One batch per day: leaving the block by an exception before Commit undoes all of
            // that day's additions.
            zen::db::Batch day(m_events->GetDatabase());
            // Once one record is newer than the stored ones, the rest of the day is taken without
            // comparison, which relies on the records being in time order. Comparing each one
            // would go wrong, because every addition moves the newest entry: of two events in the
            // same second, the second would be dropped.
            bool newer = false;
            for (int k = 0; k < count; ++k) {
                const int offset = k * kEventRecord;
                if (!newer) {
                    const quint16 lastDay = m_events->GetRecentDateEntry();
                    const quint16 eventDay = le16(buffer, offset);
                    if (eventDay < lastDay)
                        continue;
                    if (eventDay > lastDay) {
                        newer = true;
                    } else {
                        quint8 hour = 0, minute = 0, second = 0;
                        m_events->GetRecentTimeEntry(hour, minute, second);
                        // Seconds since midnight from bytes 2 to 4 of the record: 13:05:09 gives
                        // 46800 + 300 + 9 = 47109. An event with the same second as the newest
                        // stored one counts as stored.
                        const int stamp = quint8(buffer[offset + 2]) * 3600 + quint8(buffer[offset + 3]) * 60 +
                                          quint8(buffer[offset + 4]);
                        if (stamp <= hour * 3600 + minute * 60 + second)
                            continue;
                        newer = true;
                    }
                }
                // The low three bits of byte 5 give the kind, and only 1 and 2 are stored: 0x0A
                // gives 2 and is kept, 0x0B gives 3 and is passed over.
                const int kind = quint8(buffer[offset + 5]) & 7;
                if (kind != 1 && kind != 2)
                    continue;
                if (guarded([&] { return m_events->AddNewEntry(buffer, offset, system); }))
                    ++storedToday;
            }
            day.Commit();
        } catch (const std::exception &e) {
            // The day's batch is rolled back by now; its notes go in after it.
            const QString text = formatException(e, QStringLiteral("writeEventDataToDB"));
            activity(text);
            note(text);
            return QStringLiteral("Events of %1 could not be stored (%2)")
                .arg(m_eventEntries[j].m_dateText, KRSBase::ExceptionText(e));
        }
        // Counted only after the commit, so a day that was rolled back adds nothing to the
        // attempt's totals.
        for (quint32 n = 0; n < storedToday; ++n)
            attempt.CountEvent();
        if (storedToday > 0)
            attempt.CountEventDay();
    }
    return QString();
}

// ---- history codes ----------------------------------------------------------------------

void KProxyAgentDL::selectHistoryCodes()
{
    const int count = valueOf("PC_NHCODES");
    const quint16 first = codeOf("PC_HCODES1");
    // Each channel keeps its slot, and 0xFFFF marks one that is not downloaded. If the second of
    // three codes is refused, the list is code, 0xFFFF, code and m_numDownloadable is 2; closing
    // the gap would shift the later channels.
    m_histCodes.assign(size_t(count), 0xFFFF);
    m_numDownloadable = 0;
    for (int i = 0; i < count; ++i) {
        const quint16 code = m_values->getValue(quint16(first + i));
        if (dnldhcode(code)) {
            m_histCodes[size_t(i)] = code;
            ++m_numDownloadable;
        }
    }
}

// Decides by the first rule found: the table entry for this code, then the system's default entry,
// then yes. A missing table also means yes, while a rule that cannot be evaluated means no.
bool KProxyAgentDL::dnldhcode(quint16 code)
{
    if (code == 0xFFFF)
        return false;
    const KSysTypeVer system = m_session->getSite()->GetSysTypeVer();
    QString name;
    if (KCodesdb *codes = Kdbmgr::getCodesDb(system))
        codes->lookupCodeStrForHexVal(code, name);
    KSysTabledb *systable = Kdbmgr::getSysTableDb();
    if (!systable)
        return true;
    QString expression;
    // A failed evaluation is shown with the code and the expression, and leaves the channel out of
    // the download.
    const auto evaluate = [&](const char *form) {
        bool result = false;
        if (guarded([&] { return Kbee().evaluate(m_session, expression, result); }))
            return result;
        ask(QString::asprintf(form, unsigned(code), qPrintable(expression)), QStringLiteral("Debug"), MB_OK);
        return false;
    };
    if (systable->lookupStrVal(system, QStringLiteral("DT:") + name, expression, false))
        return evaluate(" PA(1)::dnldhcode[code=0x%04x] - could not parse %s");
    if (systable->lookupStrVal(system, QStringLiteral("DC_Default"), expression, false))
        return evaluate(" PA(2)::dnldhcode[code=0x%04x] - could not parse %s");
    return true;
}

quint16 KProxyAgentDL::getLabelCode(const KHistRequest &request)
{
    // Event requests belong to no channel, so they are answered before m_channel is used.
    if (request.m_code == codeOf("PC_E_DIR") || request.m_code == codeOf("PC_E_HIST"))
        return request.m_code;
    const QString type = m_session->GetSystemType();
    const quint16 channelCode = m_values->getValue(quint16(codeOf("PC_HCODES1") + request.m_channel));
    if (type.startsWith(QLatin1String("VEXAR")) || type.startsWith(QLatin1String("VXD")) ||
        type == QLatin1String("VXE") || type == QLatin1String("NMVXS") || type == QLatin1String("NMVEXAR"))
        return channelCode;
    if (type == QLatin1String("VXA") || type == QLatin1String("VXC") || type.startsWith(QLatin1String("VXB"))) {
        // On these system types the two requests return 0xFFFE in place of a channel code, so a
        // caller must be ready for a value that names no channel.
        if (request.m_code == codeOf("PC_HI_RES1") || request.m_code == codeOf("PC_LO_RES"))
            return 0xFFFE;
        return channelCode;
    }
    // An unlisted system type is reported, and then treated like those that use the channel code.
    ask(QStringLiteral("History Request not implemented"), QStringLiteral("Debug"), MB_OK);
    return channelCode;
}

KRSLog *KProxyAgentDL::createLogTable(int histType, int resolution, KRSConfigLog *config, int frequency)
{
    // Returns null without a log database or a configuration, so the caller must check the result.
    // m_histCodes must already have been filled by selectHistoryCodes, as it is passed on with its
    // 0xFFFF gaps.
    if (!m_logDB || !config)
        return nullptr;
    QString notice;
    KRSLog *log =
        zen::logdb::createLogTable(*m_logDB, histType, resolution, *config, m_histCodes, quint16(frequency), notice);
    // Told only now that the table's batch has ended: a write made while the
    // box is up (the attempt's row after a lost link) is not bound to it.
    if (!notice.isEmpty())
        ask(notice, kPlainBoxCaption, MB_OK);
    return log;
}
