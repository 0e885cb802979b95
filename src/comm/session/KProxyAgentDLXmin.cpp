/*
 * Downloads a controller's parameters, status report, events and daily history as a numbered
 * sequence of steps held in m_step. message_TX sends what the current step needs, message_RX
 * digests the reply and moves the step on, and dumpReceived chains the two for buffer transfers.
 * For history, the controller's directory of days is read first, the days from the log's resume
 * point on are selected, and a grid with one row per day and one column per channel is fetched and
 * then written to the log table. m_historyRefused is shared by these stages: once set, history
 * requests are skipped while the remaining steps still run. Each stage uses what the one before
 * left in the members, so the steps cannot be reordered.
 */
#include "comm/session/KProxyAgentDLXmin.h"

#include "comm/KComManager.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "datadict/KMib.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSLog.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"

#include <optional>

KProxyAgentDLXmin::KProxyAgentDLXmin(KProxy *session, KComManager *engine) : KProxyAgentDL(session, engine) {}

KProxyAgentDLXmin::~KProxyAgentDLXmin() = default;

// ---- steps ----------------------------------------------------------------------------

void KProxyAgentDLXmin::message_TX()
{
    m_session->setDetailLine(QString());
    switch (m_step) {
    case 1:
        statusLine(QStringLiteral("Retrieving history parameters..."));
        requestHistoryParameters();
        return;
    case 2: {
        const quint16 count = valueOf("PC_NHCODES");
        // Testing the flag as well keeps the message from being repeated when step 2 is sent again
        // after a mismatched reply.
        if (count > kMaxHistoryCodes && !m_historyRefused) {
            malformed(QStringLiteral("History code count out of range (%1); history not downloaded.").arg(count));
            m_historyRefused = true;
        }
        // Step 4 runs even with a count of zero or refused history, and then reads the default
        // number of codes. After a refusal message_RX throws those codes away.
        m_histCodesToRead = count == 0 || m_historyRefused ? quint16(kDefaultCodesToRead) : count;
        m_histCodesRead = 0;
        txStatusReport(true);
        return;
    }
    case 3:
        txStatusReport(false);
        return;
    case 4: {
        // The last block may be shorter: if kCodesPerRead were 20 and 50 codes were wanted, the
        // blocks would be 20, 20 and 10. m_codesAsked must keep its value until the reply, because
        // message_RX adds it to m_histCodesRead.
        m_codesAsked = quint16(std::min<int>(kCodesPerRead, m_histCodesToRead - m_histCodesRead));
        if (m_histCodesToRead < kCodesPerRead)
            statusLine(QStringLiteral("InitHist"));
        else
            statusLine(QStringLiteral("InitHist %1 of %2")
                           .arg((m_histCodesRead + m_codesAsked) / kCodesPerRead)
                           .arg(m_histCodesToRead / kCodesPerRead));
        KBSMP::buildReadRange(quint16(codeOf("PC_HCODES1") + m_histCodesRead), m_codesAsked, m_readRequest);
        m_expectedEntries = m_codesAsked;
        sendRequest(m_readRequest, 11);
        return;
    }
    case 5:
    case 6:
    case 7:
        if (txEventSteps(8))
            return;
        // A false result means that nothing was sent, so the step now in m_step is run at once.
        // This ends only because txEventSteps moves m_step on before it returns false.
        message_TX();
        return;
    case 8:
        if (!m_historyRefused) {
            // Two bytes for each day plus two more, so 60 days ask for 122 bytes. The sum is 32
            // bits wide because 65535 days would give 131072, which does not fit in 16.
            // requestHistoryDirectory must use the same formula.
            const quint32 size = quint32(valueOf("PC_LAST_HI")) * 2 + 2;
            if (size > KBSMP::kMaxDumpSize) {
                malformed(QStringLiteral("History directory too large to download (%1 days); history not downloaded.")
                              .arg(valueOf("PC_LAST_HI")));
                m_historyRefused = true;
            }
        }
        // The flag is tested again because the size check just above may have set it.
        if (!m_historyRefused && m_session->GetSystemType() != QLatin1String("VXH")) {
            statusLine(QStringLiteral("Retrieving available history dates..."));
            requestHistoryDirectory();
            return;
        }
        if (!m_historyRefused)
            requestHistoryDirectory(); // shows that this type's history is not implemented
        m_step = 9;
        [[fallthrough]];
    case 9:
        if (!m_histDates.empty())
            prepareHistoryRequests();
        // The step moves to 10 before anything is sent, so that later calls for the next buffer do
        // not come back through prepareHistoryRequests, which would free the buffers received so
        // far and start the grid again.
        m_step = 10;
        [[fallthrough]];
    case 10:
        // prepareHistoryRequests can itself refuse the history over the buffer size, hence one
        // more look at the flag. With nothing to fetch, control falls through to step 11 and the
        // run ends in this same call.
        if (!m_histDates.empty() && m_numDownloadable > 0 && m_rows > 0 && !m_historyRefused) {
            statusLine(QStringLiteral("Downloading History..."));
            requestNextBuffer();
            return;
        }
        activity(QStringLiteral("No history data to download"));
        m_step = 11;
        [[fallthrough]];
    case 11:
        endRun(QStringLiteral("Download complete"));
        return;
    default:
        ask(QStringLiteral("Unknown DL TX state"), QStringLiteral("Poll Manager"), MB_OK);
        return;
    }
}

void KProxyAgentDLXmin::message_RX()
{
    switch (m_step) {
    case 1:
        storeReplyValues();
        // A reply is recognised by its first code, which must be the first one asked for. On a
        // mismatch the step stays at 1, so the next message_TX sends the same list again.
        if (firstReplyCode() == (m_codesToRead.empty() ? 0 : m_codesToRead.front())) {
            m_step = 2;
        } else {
            m_engine->setHold();
            activity(QString::asprintf("Hist state code %x != %x", unsigned(firstReplyCode()),
                                       unsigned((m_codesToRead.empty() ? 0 : m_codesToRead.front()))));
        }
        break;
    case 2:
        storeReplyValues();
        // A mismatch here sets the hold and leaves the step at 2, so the report is begun again. In
        // step 3 a stray reply is just ignored and the wait goes on.
        if (!m_batchList.empty() && firstReplyCode() != m_batchList.front()) {
            m_engine->setHold();
            activity(QString::asprintf("status report code %x != %x", unsigned(firstReplyCode()),
                                       unsigned(m_batchList.front())));
            return;
        }
        m_step = rxStatusReport(false) ? 4 : 3;
        return;
    case 3:
        storeReplyValues();
        if (m_batchPosition < int(m_batchList.size()) && firstReplyCode() != m_batchList[size_t(m_batchPosition)])
            return;
        m_step = rxStatusReport(false) ? 4 : 3;
        return;
    case 4:
        storeReplyValues();
        // A reply to an earlier request does not count as this block.
        if (firstReplyCode() != quint16(codeOf("PC_HCODES1") + m_histCodesRead))
            return;
        m_histCodesRead = quint16(m_histCodesRead + m_codesAsked);
        m_codesAsked = 0;
        if (m_histCodesRead < m_histCodesToRead)
            return;
        if (m_historyRefused) {
            m_histCodes.clear();
            m_numDownloadable = 0;
        } else {
            selectHistoryCodes();
            // The interval divides minutes of the day in writeHistDataToDB and is compared with
            // the stored configuration in prepareRecordsets, so zero has to be refused before
            // either of them runs.
            if (valueOf("PC_N_LORES") == 0) {
                malformed(QStringLiteral("History interval of 0 minutes refused; history not downloaded."));
                m_historyRefused = true;
            }
        }
        // Tables that cannot take rows end the run here.
        if (!prepareRecordsets())
            return;
        m_step = 5;
        break;
    case 5:
        m_step = rxEventDirectory() ? 6 : 8;
        break;
    case 7:
        m_session->setProgress(m_column, m_columns);
        if (m_column < m_columns)
            return;
        // The step is set before rxEventsDone is called: if storing the events ends the run, the
        // step of 0 must not be overwritten with 8.
        m_step = 8;
        rxEventsDone();
        return;
    case 8:
        m_session->setProgress(0, 1);
        // The directory is read out of the grid's only buffer, so the buffers may be freed only
        // after the selection.
        selectHistoryBuffers();
        freeBuffers();
        m_step = 9;
        return;
    case 10:
        // Buffers done so far out of the whole grid: with 3 columns, row 2 and column 1 give 7.
        m_session->setProgress(m_row * m_columns + m_column, m_rows * m_columns);
        if (m_row < m_rows)
            return;
        m_storeError.clear();
        writeHistDataToDB();
        freeBuffers();
        // The line may have gone down under the store's box: the download
        // ended there and is not ended again.
        if (m_step == 0)
            return;
        // As in step 7, the step is set before failRun so that whatever failRun does to it stands.
        m_step = 11;
        if (!m_storeError.isEmpty())
            failRun(m_storeError);
        return;
    // No reply belongs to these steps: message_TX passes through 9 without waiting, and 11 ends
    // the run.
    case 6:
    case 9:
    case 11:
        ask(QStringLiteral("Error:  Should never enter this state"), QStringLiteral("Debug"), MB_OK);
        return;
    default:
        ask(QStringLiteral("Unknown DL RX state"), QStringLiteral("Poll Manager"), MB_OK);
        return;
    }
    m_session->setProgress(m_step, 11);
}

void KProxyAgentDLXmin::requestHistoryParameters()
{
    // The first code of this list is what message_RX checks the reply against, so the list must
    // stay unchanged until the reply is in.
    m_codesToRead = {codeOf("PC_LAST_HI"),   codeOf("PC_N_HIRES"),  codeOf("PC_HIST_MODE"), codeOf("PC_NHCODES"),
                     codeOf("PC_MAX_HIRES"), codeOf("PC_N_EVDIRS"), codeOf("PC_CDATE"),     codeOf("PC_CTIME")};
    sendReadList(m_codesToRead);
}

// The directory travels as a grid of one row and one column, so it uses the same transfer path as
// the day buffers. selectHistoryBuffers later finds it in m_buffers[0][0].
void KProxyAgentDLXmin::requestHistoryDirectory()
{
    if (m_session->GetSystemType() == QLatin1String("VXH")) {
        ask(QStringLiteral("VXH not implemented"), QStringLiteral("Debug"), MB_OK);
        return;
    }
    m_gridKind = HistoryDirectory;
    allocateBuffers(1, 1);
    KHistRequest &request = m_requests[0][0];
    request.m_code = codeOf("PC_HI_RES1");
    request.m_bufferKind = 'd';
    request.m_size = quint32(valueOf("PC_LAST_HI")) * 2 + 2;
    requestNextBuffer();
}

// Sends the request at the current row and column, and does nothing once either is past the end of
// the grid. The directory grid gets no progress text, since it has neither a channel label nor a
// date.
void KProxyAgentDLXmin::requestNextBuffer()
{
    if (m_row >= m_rows || m_column >= m_columns)
        return;
    const KHistRequest &request = m_requests[size_t(m_row)][size_t(m_column)];
    if (m_gridKind == HistoryBuffers || m_gridKind == EventBuffers) {
        const quint16 labelCode = getLabelCode(request);
        QString label;
        // A failed lookup costs only the label: after the box the buffer is still requested.
        if (!guarded([&] {
                return Kdbmgr::getLabelForHexVal(m_session->getSite()->GetSysTypeVer(), labelCode, label, m_values);
            }))
            ask(QString::asprintf("Label lookup error (0x%04x)", unsigned(request.m_code)), QStringLiteral("Debug"),
                MB_OK);
        const QString text =
            m_gridKind == HistoryBuffers
                ? QStringLiteral("Downloading %1 data for %2...").arg(label, m_histDates[size_t(m_row)].m_dateText)
                : QStringLiteral("Downloading event data for %1...").arg(m_eventEntries[size_t(m_column)].m_dateText);
        m_session->setDetailLine(text);
        activity(text);
    }
    sendBufferRequest(request);
}

// Only a buffer that takeBuffer accepts drives the steps. message_RX must come first, because it
// decides whether message_TX asks for the next buffer of the grid or goes on to the next step.
void KProxyAgentDLXmin::dumpReceived(const QByteArray &buffer, int status)
{
    if (takeBuffer(buffer, status, m_session->GetSiteName())) {
        message_RX();
        // Storing can end the run (a failed write).
        if (m_step != 0)
            message_TX();
    }
}

// ---- tables -----------------------------------------------------------------------------

bool KProxyAgentDLXmin::prepareRecordsets()
{
    // The flag only records that a new data table is needed, because the codes or the interval
    // changed or no configuration table existed. The data table itself is made later, by
    // getLogTableForWrite.
    m_newTable = 0;
    const quint16 interval = valueOf("PC_N_LORES");
    m_config = m_logDB->GetConfigLog(KLogDBMgr::kHistXMin, 1);
    if (m_config && !m_historyRefused) {
        try {
            if (m_config->TableExists()) {
                m_config->OpenTable();
                if (!m_config->CheckSameConfiguration(m_histCodes, interval))
                    m_newTable = 1;
            } else {
                m_config->CreateTable(int(m_histCodes.size()));
                m_newTable = 1;
            }
        } catch (const std::exception &e) {
            // A failure does not return from here: the event tables are still opened, and
            // tablesReady gives the result for both.
            tableFailed(e);
        }
    }
    openEvents();
    return tablesReady();
}

// Returns null when there is no configuration, no log name or no such table. Callers take null to
// mean that nothing is stored yet and start from their defaults.
KRSLog *KProxyAgentDLXmin::getCurrentLogTable()
{
    if (!m_config)
        return nullptr;
    QString name;
    m_config->GetLatestLogName(name);
    if (name.isEmpty())
        return nullptr;
    KRSLog *log = m_logDB->FindLogTable(name, KLogDBMgr::kHistXMin, 1);
    if (log)
        log->OpenTable();
    return log;
}

// Without a new configuration the current table is returned, which may be null. The caller keeps
// the result for the whole download instead of asking again for each sample.
KRSLog *KProxyAgentDLXmin::getLogTableForWrite(KRSLog *current)
{
    if (!m_newTable)
        return current;
    return createLogTable(KLogDBMgr::kHistXMin, 1, m_config, valueOf("PC_N_LORES"));
}

void KProxyAgentDLXmin::selectHistoryBuffers()
{
    m_histDates.clear();
    const int claimed = valueOf("PC_LAST_HI");
    const quint16 controllerDay = valueOf("PC_CDATE");
    // This start day stands when there is no log yet or when its last stamp cannot be read. The
    // exception is reported and the selection goes on.
    quint16 startDay = 17167;
    try {
        // m_config can be used here without a test of its own, since getCurrentLogTable returns
        // null when it is missing.
        if (KRSLog *current = guarded([&] { return getCurrentLogTable(); }))
            startDay = current->GetNextStampDate(m_config->GetLogFrequencyInMinutes());
    } catch (const std::exception &e) {
        const QString text = formatException(e, QStringLiteral("selectHistoryBuffers"));
        activity(text);
        note(text);
    }
    const QByteArray directory = m_buffers.empty() || m_buffers[0].empty() ? QByteArray() : m_buffers[0][0];
    // The walk stays inside what arrived, and inside what one byte can index.
    const int entries = std::min({claimed, int(directory.size() / 2), 256});
    activity(QStringLiteral("History dates found:"));
    std::vector<KDownloadDate> list;
    for (int i = 0; i < entries; ++i) {
        // The low byte comes first: bytes 0x34 0x12 make day 0x1234, or 4660.
        const quint16 day = quint16(quint8(directory[2 * i]) | (quint8(directory[2 * i + 1]) << 8));
        quint16 month = 0, dayOfMonth = 0, year = 0;
        quint8 weekday = 0;
        // An entry that is no valid date is passed over, but i still counts it. The index stored
        // below is therefore the place in the controller's directory, which the day request needs,
        // not the place in the list.
        if (!KMib::dayNumberToDate(day, month, dayOfMonth, year, weekday))
            continue;
        const QString text = QString::asprintf("%02d/%02d/%04d", int(month), int(dayOfMonth), int(year));
        activity(text);
        // The start day itself is included because it may be stored only in part;
        // writeHistDataToDB leaves out the samples already there. Days after the controller's own
        // date are dropped.
        if (startDay <= day && day <= controllerDay)
            list.push_back(KDownloadDate{day, text, quint8(i), 0});
    }
    activity(QStringLiteral("Search for history dates starting on: %1").arg(dateText(startDay)));
    activity(QStringLiteral("History dates selected:"));
    // writeHistDataToDB needs the days in ascending order: it compares only the first row with the
    // last stored stamp and cuts only the last row at the current minute.
    sortAndFilter(list, m_histDates, false);
}

void KProxyAgentDLXmin::prepareHistoryRequests()
{
    m_gridKind = HistoryBuffers;
    freeBuffers();
    if (m_historyRefused || m_numDownloadable == 0 || m_histDates.empty())
        return;
    const quint32 size = valueOf("PC_MAX_HIRES");
    // The sample count is later taken as (size - 4) / 2, so a size below 4 would make it negative.
    if (size < 4 || size > KBSMP::kMaxDumpSize) {
        malformed(QStringLiteral("History day buffer size out of range (%1); history not downloaded.").arg(size));
        m_historyRefused = true;
        return;
    }
    allocateBuffers(int(m_histDates.size()), m_numDownloadable);
    const quint16 base = codeOf("PC_HI_RES1");
    for (size_t r = 0; r < m_histDates.size(); ++r) {
        // j counts grid columns and k counts places in the code list. With codes {5, 0xFFFF, 9},
        // column 0 asks for base + 0 and column 1 for base + 2. m_numDownloadable must equal the
        // number of codes other than 0xFFFF, or j would run past the row.
        int j = 0;
        for (size_t k = 0; k < m_histCodes.size(); ++k) {
            if (m_histCodes[k] == 0xFFFF)
                continue;
            KHistRequest &request = m_requests[r][size_t(j++)];
            request.m_code = quint16(base + k);
            request.m_bufferKind = m_histDates[r].m_dirIndex;
            request.m_size = size;
            request.m_channel = quint8(k);
        }
    }
    m_row = m_column = 0;
}

void KProxyAgentDLXmin::writeHistDataToDB()
{
    bool boxShown = false;
    // A day's samples are stored together or not at all: the first error
    // takes the samples of its day stored so far back with it and ends the
    // storing (samples stored past a hole would move the next download's
    // resume point over it), and the next download stores that day again.
    // One transaction a day also keeps the storing short: a sample stored on
    // its own cost the database a page of its journal, and sixty days made a
    // pause of most of a second, with the line idle, before the closing request.
    std::optional<zen::db::Batch> dayBatch;
    // The rollback comes before the box, so no transaction is open while the user reads it. The
    // first error text stays in m_storeError, from which message_RX fails the run. Each caller
    // returns right after this.
    const auto fail = [&](const std::exception &e, const char *operation) {
        if (dayBatch) {
            dayBatch->Rollback();
            dayBatch.reset();
        }
        const QString text = formatException(e, QString::fromLatin1(operation));
        activity(text);
        note(text);
        if (m_storeError.isEmpty())
            m_storeError = QStringLiteral("History could not be stored (%1)").arg(KRSBase::ExceptionText(e));
        if (!boxShown) {
            boxShown = true;
            tellWriteFailure(QStringLiteral("A problem was encountered storing history data.  See the activity "
                                            "log for more information\n\n") +
                                 KRSBase::ExceptionText(e),
                             QStringLiteral("Download manager"), MB_TASKMODAL);
        }
    };
    const quint16 interval = valueOf("PC_N_LORES");
    if (interval == 0 || m_rows == 0)
        return;

    KRSLog *current = nullptr;
    try {
        current = guarded([&] { return getCurrentLogTable(); });
    } catch (const std::exception &e) {
        fail(e, "KProxyAgentDLXmin::writeHistDataToDB CreateEntry ");
        return;
    }
    // A new data table is made only when a sample is about to go into it: an
    // empty new table would become the resume point of the next download,
    // which would then write every day the previous table already holds.
    KRSLogXMin *table = nullptr;

    const quint16 controllerDay = valueOf("PC_CDATE");
    const quint16 controllerMinute = valueOf("PC_CTIME");
    bool rangeBoxShown = false;
    QString rangeText;
    for (int r = 0; r < m_rows; ++r) {
        const quint16 day = m_histDates[size_t(r)].m_day;
        int first = 0;
        // Only the oldest day can overlap what is stored. With an interval of 15 and a last stamp
        // at minute 600, first is 600 / 15 + 1 = 41, which is minute 615. Without a current table
        // lastDay stays 0 and the day is written from its first sample.
        if (r == 0) {
            quint16 lastDay = 0, lastMinute = 0;
            try {
                if (current)
                    current->GetLastTimeStamp(lastDay, lastMinute);
            } catch (const std::exception &e) {
                fail(e, "KProxyAgentDLXmin::writeHistDataToDB CreateEntry ");
                return;
            }
            if (day == lastDay) {
                first = lastMinute / interval + 1;
            } else if (day < lastDay) {
                quint16 m1 = 0, d1 = 0, y1 = 0, m2 = 0, d2 = 0, y2 = 0;
                quint8 w = 0;
                KMib::dayNumberToDate(lastDay, m1, d1, y1, w);
                KMib::dayNumberToDate(day, m2, d2, y2, w);
                activity(QString::asprintf("Log date (%d/%d/%d) is greater than history date (%d/%d/%d)", int(m1),
                                           int(d1), int(y1), int(m2), int(d2), int(y2)));
                continue;
            }
        }
        const int size = int(m_requests[size_t(r)][0].m_size);
        // Today's buffer is filled only up to the controller's clock: at minute 605 with an
        // interval of 15 there are 41 samples, the last at minute 600. For other days the count
        // comes from the size without its last 4 bytes, so 196 bytes give 96 samples.
        const int samples =
            (r == m_rows - 1 && day == controllerDay) ? controllerMinute / interval + 1 : (size - 4) / 2;
        bool written = false;
        for (int s = first; s < samples; ++s) {
            if (!table) {
                try {
                    table = dynamic_cast<KRSLogXMin *>(getLogTableForWrite(current));
                } catch (const std::exception &e) {
                    fail(e, "KProxyAgentDLXmin::writeHistDataToDB CreateEntry ");
                    return;
                }
                if (!table)
                    return;
            }
            // Opened at the day's first sample, because it needs the table's database. A day with
            // no new samples opens no transaction.
            if (!dayBatch) {
                try {
                    dayBatch.emplace(table->GetDatabase());
                } catch (const std::exception &e) {
                    fail(e, "KProxyAgentDLXmin::writeHistDataToDB CreateEntry ");
                    return;
                }
            }
            try {
                // The entry is created, stamped, filled channel by channel and only then appended,
                // and a failure at any of these calls gives up the whole day.
                guarded([&] { return table->CreateEntry(); });
            } catch (const std::exception &e) {
                fail(e, "KProxyAgentDLXmin::writeHistDataToDB CreateEntry ");
                return;
            }
            try {
                table->UpdateTimeStamp(day, quint16(s * interval));
            } catch (const std::exception &e) {
                fail(e, "KProxyAgentDLXmin::writeHistDataToDB-UpdateChannelField");
                return;
            }
            // Column j of the grid is channel field j of the table, so unused codes leave no gap
            // in either.
            for (int j = 0; j < m_columns; ++j) {
                const QByteArray &buffer = m_buffers[size_t(r)][size_t(j)];
                // The sample must lie inside both the asked size and what arrived.
                if (2 * s + 1 < size && 2 * s + 1 < buffer.size()) {
                    try {
                        // Sample s lies at bytes 2s and 2s + 1, low byte first: sample 40 is in
                        // bytes 80 and 81.
                        table->UpdateChannelField(j, quint16(quint8(buffer[2 * s]) | (quint8(buffer[2 * s + 1]) << 8)));
                        written = true;
                    } catch (const std::exception &e) {
                        fail(e, "KProxyAgentDLXmin::writeHistDataToDB-UpdateChannelField");
                        return;
                    }
                } else {
                    const QString text =
                        QString::asprintf("History Index out of range (%d : %d : %d : %d)", r, j, s, size);
                    activity(text);
                    // Told once the day is stored: nothing rides on the
                    // day's transaction while the box is up.
                    if (rangeText.isEmpty())
                        rangeText = text;
                }
            }
            try {
                table->AppendEntry();
            } catch (const std::exception &e) {
                fail(e, "KProxyAgentDLXmin::writeHistDataToDB AppendEntry ");
                return;
            }
        }
        if (dayBatch) {
            try {
                dayBatch->Commit();
            } catch (const std::exception &e) {
                // The batch is dropped first so that fail finds none and does not call Rollback
                // after a failed commit.
                dayBatch.reset();
                fail(e, "KProxyAgentDLXmin::writeHistDataToDB AppendEntry ");
                return;
            }
            dayBatch.reset();
        }
        // Counted only after the commit, and only if at least one channel value was stored, so a
        // day that was rolled back is not included.
        if (written)
            m_session->countHistoryDay();
        // The box appears once per download, with the first text noted; each further case goes to
        // the activity log only.
        if (!rangeText.isEmpty() && !rangeBoxShown) {
            rangeBoxShown = true;
            ask(rangeText, QStringLiteral("Error"), MB_OK);
        }
    }
}
