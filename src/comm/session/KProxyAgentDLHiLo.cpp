/*
 * Runs a history download in which the lo-res and the hi-res values of a code come from two
 * separate buffers. message_TX sends the request of the current m_step, and message_RX digests the
 * reply and moves m_step on. The grid has one row per downloadable code, lo-res in column 0 and
 * hi-res in column 1, and dumpReceived alternates receiving and sending until it is full. The
 * dumps are ring buffers held in memory until the last one is in; then the entries newer than the
 * newest stored row are written, lo-res first. A step of 0 means that the run has ended.
 */
#include "comm/session/KProxyAgentDLHiLo.h"

#include "comm/KComManager.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "datadict/KMib.h"
#include "datadict/KSystemTbl.h"
#include "datadict/KTimeT.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSLog.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"

#include <optional>

KProxyAgentDLHiLo::KProxyAgentDLHiLo(KProxy *session, KComManager *engine) : KProxyAgentDL(session, engine) {}

KProxyAgentDLHiLo::~KProxyAgentDLHiLo() = default;

// ---- steps ----------------------------------------------------------------------------

void KProxyAgentDLHiLo::message_TX()
{
    // Clears the text of the previous dump, which requestNextBuffer sets again for a buffer that
    // has one.
    m_session->setDetailLine(QString());
    switch (m_step) {
    case 1:
        statusLine(QStringLiteral("Retrieving history parameters..."));
        requestHistoryParameters();
        return;
    case 2:
    case 3:
        txStatusReport(m_step == 2);
        return;
    case 4:
        statusLine(QStringLiteral("InitHist"));
        KBSMP::buildReadRange(codeOf("PC_HI_FREQ"), kConfigBlock, m_readRequest);
        // The expected count has to match the count in the request built just above, so change
        // both together.
        m_expectedEntries = kConfigBlock;
        sendRequest(m_readRequest, 11);
        return;
    case 5:
    case 6:
    case 7:
        // False means that no request went out and m_step already names the step to go on with.
        // Without the call below, the run would wait for a reply nobody asked for.
        if (txEventSteps(9))
            return;
        message_TX();
        return;
    case 8:
        m_step = 9;
        [[fallthrough]];
    case 9:
        prepareHistoryRequests();
        m_step = 10;
        [[fallthrough]];
    case 10:
        // An empty grid covers refused history as well as a site without usable codes. The run
        // still ends normally through step 11, so events fetched before stay valid.
        if (m_rows == 0) {
            activity(QStringLiteral("No history data to download"));
            m_step = 11;
            message_TX();
            return;
        }
        statusLine(QStringLiteral("Downloading History..."));
        requestNextBuffer();
        return;
    case 11:
        endRun(QStringLiteral("Download cleaning up."));
        return;
    default:
        ask(QStringLiteral("Unknown DL TX state"), QStringLiteral("Poll Manager"), MB_OK);
        return;
    }
}

void KProxyAgentDLHiLo::message_RX()
{
    switch (m_step) {
    case 1:
        storeReplyValues();
        m_step = 2;
        break;
    case 2:
    case 3:
        // The report can take several replies: the step stays at 3 until rxStatusReport says that
        // all of it was read, and message_TX uses 2 against 3 to tell the first request from the
        // later ones.
        m_step = rxStatusReport() ? 4 : 3;
        return;
    case 4:
        // The order matters here: the reply values have to be stored before the code count is
        // checked, and the codes selected before prepareRecordsets, which compares them with the
        // existing tables.
        storeReplyValues();
        m_step = 5;
        if (valueOf("PC_NHCODES") > kMaxBlockCodes) {
            malformed(QStringLiteral("History code count out of range (%1); history not downloaded.")
                          .arg(valueOf("PC_NHCODES")));
            // Refusing the history does not end the run. The step is already 5, so the events are
            // still fetched, and prepareHistoryRequests later sees this flag and builds no grid.
            m_historyRefused = true;
            m_histCodes.clear();
            m_numDownloadable = 0;
        } else {
            selectHistoryCodes();
        }
        // Tables that cannot take rows end the run here.
        if (!prepareRecordsets())
            return;
        break;
    case 5:
        m_step = rxEventDirectory() ? 6 : 9;
        break;
    case 7:
        m_session->setProgress(m_column, m_columns);
        // Event buffers are counted by column alone. While some are outstanding the step stays at
        // 7, and message_TX goes on with the next one.
        if (m_column < m_columns)
            return;
        m_step = 9;
        rxEventsDone();
        return;
    case 10:
        // Cells are counted row by row: with 5 rows of 2 columns, row 2 and column 1 give 2 * 2 +
        // 1 = 5 of 10.
        m_session->setProgress(m_row * m_columns + m_column, m_rows * m_columns);
        if (m_row < m_rows)
            return;
        activity(QStringLiteral("Download complete."));
        // Drops an error left by an earlier run, which would otherwise keep the hi-res data from
        // being written and fail this run.
        m_storeError.clear();
        writeHistDataToDB(LoRes);
        // The first write that fails ends the storing.
        if (m_step != 0 && m_storeError.isEmpty())
            writeHistDataToDB(HiRes);
        // Both resolutions read their rows from the grid, so it can be released only after the
        // second write.
        freeBuffers();
        // The line may have gone down under the store's box: the download
        // ended there and is not ended again.
        if (m_step == 0)
            return;
        // Set before failRun, so that a run whose data went in finds the clean-up step when
        // dumpReceived calls message_TX next.
        m_step = 11;
        if (!m_storeError.isEmpty())
            failRun(m_storeError);
        return;
    // No reply is awaited in these steps; 8 and 9, for example, run straight on into 10 inside
    // message_TX.
    case 6:
    case 8:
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

void KProxyAgentDLHiLo::requestHistoryParameters()
{
    // The controller's date and time are asked for here, before any buffer. writeHistDataToDB
    // takes them as the upper limit, so entries logged while the download runs are left for the
    // next one.
    m_codesToRead = {codeOf("PC_LAST_HI"),   codeOf("PC_LAST_LO"), codeOf("PC_N_HIRES"),
                     codeOf("PC_HIST_MODE"), codeOf("PC_CDATE"),   codeOf("PC_CTIME")};
    sendReadList(m_codesToRead);
}

void KProxyAgentDLHiLo::requestNextBuffer()
{
    // Past the end of the grid there is nothing to ask for, and indexing m_requests would read out
    // of bounds.
    if (m_row >= m_rows || m_column >= m_columns)
        return;
    const KHistRequest &request = m_requests[size_t(m_row)][size_t(m_column)];
    if (m_gridKind == HistoryBuffers || m_gridKind == EventBuffers) {
        const quint16 labelCode = getLabelCode(request);
        QString label;
        // A failed lookup costs no data: after the box the dump is requested all the same, just
        // with whatever label text there is.
        if (!guarded([&] {
                return Kdbmgr::getLabelForHexVal(m_session->getSite()->GetSysTypeVer(), labelCode, label, m_values);
            }))
            ask(QString::asprintf("Label lookup error (0x%04x)", unsigned(request.m_code)), QStringLiteral("Debug"),
                MB_OK);
        const QString text =
            m_gridKind == HistoryBuffers
                ? QStringLiteral("Downloading %1 data...").arg(label)
                : QStringLiteral("Downloading event data for %1...").arg(m_eventEntries[size_t(m_column)].m_dateText);
        m_session->setDetailLine(text);
        activity(text);
    }
    sendBufferRequest(request);
}

void KProxyAgentDLHiLo::dumpReceived(const QByteArray &buffer, int status)
{
    // False means that the run ended while the dump was taken, so neither the receiving nor the
    // sending side may go on. Otherwise message_RX judges whether the grid is complete, and
    // message_TX asks for the next cell or moves on.
    if (takeBuffer(buffer, status, QStringLiteral("Error"))) {
        message_RX();
        // Storing can end the run (a failed write).
        if (m_step != 0)
            message_TX();
    }
}

// ---- tables -----------------------------------------------------------------------------

bool KProxyAgentDLHiLo::prepareRecordsets()
{
    // A flag of 1 means that the existing data table does not fit, or that there is none, and
    // getLogTableForWrite has to make a new one. Nothing is created for the data yet; here just
    // the configuration tables are prepared.
    m_newTableLo = m_newTableHi = 0;
    const KSysTypeVer system = m_session->getSite()->GetSysTypeVer();
    const quint16 loFreq = quint16(KMib::convertIndexToFreq(system.GetSystemType(), valueOf("PC_LO_FREQ")));
    const quint16 hiFreq = quint16(KMib::convertIndexToFreq(system.GetSystemType(), valueOf("PC_HI_FREQ")));
    const auto prepare = [&](int resolution, quint16 frequency, quint8 &flag) -> KRSConfigLog * {
        KRSConfigLog *table = m_logDB->GetConfigLog(KLogDBMgr::kHistLoHi, resolution);
        if (!table)
            return nullptr;
        try {
            if (table->TableExists()) {
                table->OpenTable();
                // Other codes or another logging frequency would give the columns or the spacing
                // of the rows a different meaning, so the old data table is left as it is and a
                // new one is begun.
                if (!table->CheckSameConfiguration(m_histCodes, frequency))
                    flag = 1;
            } else if (!m_histCodes.empty()) {
                // List entry 0 is the time stamp and not a channel, hence one less: 5 codes make a
                // table for 4 channels.
                table->CreateTable(int(m_histCodes.size()) - 1);
                flag = 1;
            }
        } catch (const std::exception &e) {
            // The error is kept instead of thrown on, so that the other resolution and the events
            // are still tried and tablesReady can report once for all of them.
            tableFailed(e);
        }
        return table;
    };
    m_configLo = prepare(LoRes, loFreq, m_newTableLo);
    m_configHi = prepare(HiRes, hiFreq, m_newTableHi);
    openEvents();
    return tablesReady();
}

void KProxyAgentDLHiLo::prepareHistoryRequests()
{
    m_gridKind = HistoryBuffers;
    // Grid and row index are cleared before the first early return, so that a refused history
    // cannot go on with the event grid that used the same members.
    freeBuffers();
    m_rowIndex.clear();
    if (m_historyRefused)
        return;
    // Rows take the downloadable codes in list order; each row remembers its
    // list index, so that a refused code in the middle shifts nothing.
    for (size_t i = 0; i < m_histCodes.size(); ++i)
        if (m_histCodes[i] != 0xFFFF)
            m_rowIndex.push_back(int(i));
    // Row 0 has to be list entry 0, because stampAt reads the time stamps of all rows from
    // m_buffers[0]. If that code was refused, the values of the others cannot be dated and no
    // history is requested.
    if (m_rowIndex.empty() || m_rowIndex.front() != 0) {
        if (!m_rowIndex.empty())
            malformed(QStringLiteral("History time stamps not downloadable; history not downloaded."));
        m_rowIndex.clear();
        return;
    }
    const quint32 loSize = quint32(valueOf("PC_MAX_LORES")) * 8 + 2;
    const quint32 hiSize = quint32(valueOf("PC_MAX_HIRES")) * 6 + 2;
    // A size of 2 means a maximum of zero entries. For 100 entries the sizes are 100 * 8 + 2 = 802
    // bytes lo-res and 100 * 6 + 2 = 602 bytes hi-res.
    if (loSize > KBSMP::kMaxDumpSize || hiSize > KBSMP::kMaxDumpSize || loSize == 2 || hiSize == 2) {
        malformed(QStringLiteral("History buffer size out of range (%1, %2 entries); history not downloaded.")
                      .arg(valueOf("PC_MAX_LORES"))
                      .arg(valueOf("PC_MAX_HIRES")));
        m_historyRefused = true;
        m_rowIndex.clear();
        return;
    }
    allocateBuffers(int(m_rowIndex.size()), 2);
    const quint16 loBase = codeOf("PC_LO_RES");
    const quint16 hiBase = codeOf("PC_HI_RES1");
    for (size_t r = 0; r < m_rowIndex.size(); ++r) {
        // Code and channel follow the list index, not the row. With the list entry 1 refused out
        // of three, m_rowIndex is {0, 2}, and row 1 asks for base + 2 on channel 2.
        const int i = m_rowIndex[r];
        KHistRequest &lo = m_requests[r][0];
        lo.m_code = quint16(loBase + i);
        lo.m_bufferKind = 'r';
        lo.m_size = loSize;
        lo.m_channel = quint8(i);
        KHistRequest &hi = m_requests[r][1];
        hi.m_code = quint16(hiBase + i);
        hi.m_bufferKind = 'r';
        hi.m_size = hiSize;
        hi.m_channel = quint8(i);
    }
    m_row = m_column = 0;
}

KRSLog *KProxyAgentDLHiLo::getCurrentLogTable(int resolution)
{
    // Returns null when there is no configuration table, no log name in it yet or no table of that
    // name. The caller then treats the site as having no stored history.
    KRSConfigLog *table = config(resolution);
    if (!table)
        return nullptr;
    QString name;
    table->GetLatestLogName(name);
    if (name.isEmpty())
        return nullptr;
    KRSLog *log = m_logDB->FindLogTable(name, KLogDBMgr::kHistLoHi, resolution);
    if (log)
        log->OpenTable();
    return log;
}

KRSLog *KProxyAgentDLHiLo::getLogTableForWrite(int resolution, KRSLog *current)
{
    const quint8 flag = resolution == LoRes ? m_newTableLo : m_newTableHi;
    // Without the flag the current table is continued, which may be null. Creating the new table
    // is left until this call, so the call belongs right before the first row.
    if (!flag)
        return current;
    const QString type = m_session->GetSystemType();
    const int index = valueOf(resolution == LoRes ? "PC_LO_FREQ" : "PC_HI_FREQ");
    return createLogTable(KLogDBMgr::kHistLoHi, resolution, config(resolution), KMib::convertIndexToFreq(type, index));
}

int KProxyAgentDLHiLo::entryCount(int resolution) const
{
    // Maps LoRes to column 0 and HiRes to column 1, the layout that prepareHistoryRequests gives
    // the grid; the two have to change together.
    const int column = resolution - 1;
    if (m_rows == 0)
        return 0;
    int count = int((m_requests[0][size_t(column)].m_size - 2) / quint32(entrySize(resolution)));
    // The shortest dump decides, so that an index below the count is valid in the buffers of all
    // rows. If 100 lo-res entries were asked for and one dump holds 640 bytes, the count is 640 /
    // 8 = 80.
    for (int r = 0; r < m_rows; ++r)
        count = std::min(count, int(m_buffers[size_t(r)][size_t(column)].size() / entrySize(resolution)));
    return count;
}

bool KProxyAgentDLHiLo::stampAt(int resolution, int index, KTimeHistory &stamp) const
{
    return stamp.SetFromMessage(m_buffers[0][size_t(resolution - 1)], index * entrySize(resolution));
}

void KProxyAgentDLHiLo::logBufferDates(int resolution)
{
    activity(resolution == LoRes ? QStringLiteral("Scanning lo-res logs for dates:")
                                 : QStringLiteral("Scanning hi-res logs dates:"));
    const int entries = entryCount(resolution);
    quint16 listed = 0;
    for (int k = 0; k < entries; ++k) {
        KTimeHistory stamp;
        if (!stampAt(resolution, k, stamp))
            break;
        // The first entry is listed whatever its day, since `listed` has no real day yet; after
        // that a date is logged when the day differs from the last one listed.
        if (k == 0 || stamp.m_day != listed) {
            QString text;
            stamp.FormatDate(text);
            activity(text);
            listed = stamp.m_day;
        }
    }
}

int KProxyAgentDLHiLo::findFirstNewEntry(const KTimeHistory &start, int entries, int resolution)
{
    // The oldest entry can sit anywhere in the ring, so the whole of it is searched for the
    // earliest stamp after `start`. With day 10 08:00, day 10 09:00, day 9 22:00 and day 9 23:00
    // and a start of day 9 21:00, index 0 is found first and then replaced by 2. A stamp that
    // cannot be read ends the search, and -1 means nothing new.
    int found = -1;
    KTimeHistory earliest;
    for (int k = 0; k < entries; ++k) {
        KTimeHistory stamp;
        if (!stampAt(resolution, k, stamp))
            break;
        if (!stamp.IsAfter(start))
            continue;
        if (found < 0 || stamp.IsBefore(earliest)) {
            found = k;
            earliest = stamp;
        }
    }
    return found;
}

void KProxyAgentDLHiLo::writeHistDataToDB(int resolution)
{
    if (m_rows == 0)
        return;
    logBufferDates(resolution);
    // The controller's time is in minutes since midnight: 875 becomes 14:35.
    const quint16 ctime = valueOf("PC_CTIME");
    KTimeHistory now;
    now.m_day = valueOf("PC_CDATE");
    now.m_hour = quint8(ctime / 60);
    now.m_minute = quint8(ctime % 60);
    now.m_second = 0;

    const QString operation = QStringLiteral("KProxyAgentDLHiLo::writeHistDataToDB");
    bool boxShown = false;
    // The first error ends this resolution's storing and fails the run: rows
    // stored past a hole would move the next download's resume point over it.
    const auto fail = [&](const std::exception &e) {
        const QString text = formatException(e, operation);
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

    KRSLog *current = nullptr;
    try {
        current = guarded([&] { return getCurrentLogTable(resolution); });
    } catch (const std::exception &e) {
        fail(e);
        return;
    }
    // A new data table is made only when an entry is about to go into it: an
    // empty new table would become the resume point of the next download,
    // which would then write everything the previous table already holds.
    KRSLogNormal *table = nullptr;

    const int entries = entryCount(resolution);
    quint16 lastDay = 0, lastMinute = 0;
    try {
        // The resume point comes from the current table even when a new one is due, so a new table
        // starts where the old one stopped.
        if (current)
            current->GetLastTimeStamp(lastDay, lastMinute);
    } catch (const std::exception &e) {
        fail(e);
        return;
    }
    if (lastDay == 0) {
        // Day 1000 gives 940. Up to day 59 the subtraction is left out, because it would wrap
        // around in the unsigned 16-bit day to a date far ahead, and nothing would count as new.
        lastDay = now.m_day > 59 ? quint16(now.m_day - 60) : now.m_day;
        lastMinute = 0;
        activity(QStringLiteral("Starting log no earlier than 60 days previous from today."));
    }
    KTimeHistory start;
    start.m_day = lastDay;
    start.m_hour = quint8(lastMinute / 60);
    start.m_minute = quint8(lastMinute % 60);

    int index = findFirstNewEntry(start, entries, resolution);
    if (index < 0) {
        activity(resolution == LoRes ? QStringLiteral("No new data available for LO-RES logs")
                                     : QStringLiteral("No new data available for HI-RES logs"));
        return;
    }

    const int size = entrySize(resolution);
    const int column = resolution - 1;
    KTimeHistory currentStamp;
    KTimeHistory previous;
    // A day's rows are stored in one transaction: a write that fails takes
    // the rest of its day back with it, so the next download resumes at the
    // last day stored whole and stores that day again from the ring.
    quint16 batchDay = 0;
    int dayEntries = 0;
    try {
        // Inside the try: an exception leaves through its end, which rolls
        // the open day back before the box below.
        std::optional<zen::db::Batch> day;
        const auto commitDay = [&] {
            if (!day)
                return;
            // Entries are counted after the commit has succeeded, so a day that is rolled back
            // never shows in the session's counts.
            day->Commit();
            day.reset();
            for (; dayEntries > 0; --dayEntries)
                m_session->countHistoryEntry(resolution == HiRes);
        };
        // The bound ends the walk after as many steps as the ring has entries, since the index
        // itself wraps around and would never run out.
        for (int o = 0; o < entries; ++o) {
            previous = currentStamp;
            stampAt(resolution, index, currentStamp);
            // At a change of day the next entry is searched for again instead of taken as it
            // comes. Past the newest entry the ring continues with its oldest one; the search then
            // finds nothing later than `previous`, and the loop ends.
            if (o > 0 && currentStamp.m_day != previous.m_day) {
                index = findFirstNewEntry(previous, entries, resolution);
                if (index < 0)
                    break;
                stampAt(resolution, index, currentStamp);
            }
            // Entries later than the controller's own clock are not stored; such a row would
            // become the resume point and hide the real entries up to that time.
            if (currentStamp.IsAfter(now))
                break;

            // True at the first row only, when no batch is open yet. The new table's own batch
            // therefore never runs inside a day's batch, and returning here leaves nothing to roll
            // back.
            if (!table) {
                table = dynamic_cast<KRSLogNormal *>(getLogTableForWrite(resolution, current));
                if (!table)
                    return;
            }
            if (day && currentStamp.m_day != batchDay)
                commitDay();
            if (!day) {
                // Has to come before CreateEntry, so that the first row of the day belongs to the
                // transaction too.
                day.emplace(table->GetDatabase());
                batchDay = currentStamp.m_day;
            }
            bool written = false;
            guarded([&] { return table->CreateEntry(); });
            // Stored as the minute of the day, 10:15 as 615, which the resume code above splits
            // again with / 60 and % 60.
            table->UpdateTimeStamp(currentStamp.m_day, quint16(currentStamp.m_hour * 60 + currentStamp.m_minute));
            for (int c = 1; c < m_rows; ++c) {
                const QByteArray &values = m_buffers[size_t(c)][size_t(column)];
                const qsizetype offset = qsizetype(index) * size;
                const auto value = [&](int n) {
                    // Values are little-endian: 0x90 0x01 gives 0x0190, or 400. The casts to
                    // quint8 matter because a plain char of 0x90 may be negative, and its sign
                    // bits would overwrite the high byte.
                    return quint16(quint8(values[offset + 2 * n]) | (quint8(values[offset + 2 * n + 1]) << 8));
                };
                table->UpdateChannelField(c, 1, value(0));
                table->UpdateChannelField(c, 2, value(1));
                table->UpdateChannelField(c, 3, value(2));
                // A hi-res entry has three values in 6 bytes. Reading a fourth would take the
                // start of the next entry, or run past the buffer at the last one.
                if (resolution == LoRes)
                    table->UpdateChannelField(c, 4, value(3));
                written = true;
            }
            table->AppendEntry();
            // A row without any channel beside the time stamp is appended but not counted.
            if (written)
                ++dayEntries;
            index = (index + 1) % entries;
        }
        // The loop commits a day when the next one begins, so the last day is still open here and
        // would be rolled back without this call.
        commitDay();
    } catch (const std::exception &e) {
        fail(e);
    }
}
