#pragma once
// The base of the download agents: the step sequence both history modes
// share (history parameters, status report, history configuration, events),
// the request grid of buffer dumps, the status report file, and the storing
// of events.

#include "comm/session/KDownloadAttempt.h"
#include "comm/session/KProxyAgent.h"

#include <QDateTime>
#include <QString>
#include <exception>
#include <memory>
#include <vector>

class KLogDBMgr;
class KRSConfigLog;
class KRSEvents;
class KRSLog;

// One selected directory entry of the events or of the x-minute history.
class KDownloadDate {
public:
    quint16 m_day = 0;
    QString m_dateText; // "%02d/%02d/%04d": month, day, year
    quint8 m_dirIndex = 0;
    quint16 m_eventCount = 0; // events only; 0 marks a skipped day
};

class KProxyAgentDL : public KProxyAgent {
public:
    enum GridKind : int { HistoryDirectory = 0, EventDirectory = 1, HistoryBuffers = 2, EventBuffers = 3 };
    enum BufferStatus : int { BufferAccepted = 0, BufferFailed = 2 };
    // Sizes of directory entries and event records.
    static constexpr int kEventDirEntry = 10;
    static constexpr int kEventRecord = 14;
    // History codes a download takes at most (a channel is one byte).
    static constexpr int kMaxHistoryCodes = 255;

    KProxyAgentDL(KProxy *session, KComManager *engine);
    ~KProxyAgentDL() override;

    virtual void message_TX() = 0;
    virtual void message_RX() = 0;
    virtual void requestNextBuffer() = 0;
    virtual void prepareHistoryRequests() = 0;
    virtual bool prepareRecordsets() = 0;
    // The engine's dump entry: the buffer goes to dumpReceived.
    void bufferReceived(const QByteArray &buffer, int status) final
    {
        fromEngine(status != DumpAccepted, [this, buffer, status] { dumpReceived(buffer, status); });
    }
    virtual void dumpReceived(const QByteArray &buffer, int status) = 0;

    bool start();
    void abort();
    void reset() { m_step = 0; }
    // The engine's reply entry: the reply frame, empty when the request failed.
    void Error(const QByteArray &frame);
    void replyReceived(const QByteArray &frame) override
    {
        fromEngine(frame.isEmpty(), [this, frame] { Error(frame); });
    }

    int GetStep() const { return m_step; }
    const std::vector<quint16> &GetHistoryCodes() const { return m_histCodes; }
    int GetDownloadableCount() const { return m_numDownloadable; }

    // Shared pieces, public for the tests of their rules.
    bool selectEventBuffers();
    // The first error's text, empty when every day was stored.
    QString writeEventDataToDB();
    void writeStatus();
    // The report's file name for a site's safe file name and the time of the
    // report: "<name> Status Report <yyyyMMdd_HHmmss>.txt", the name part
    // shortened (and marked by a digest of the whole name, so that two long
    // names stay apart) where the file system could not hold the file name.
    static QString statusReportFileName(const QString &safeName, const QDateTime &when);
    void selectHistoryCodes();
    bool dnldhcode(quint16 code);
    quint16 getLabelCode(const KHistRequest &request);
    void allocateBuffers(int rows, int columns);
    void freeBuffers();
    void freeSelections();
    void nextColumn();
    void nextRow();
    static QString formatException(const std::exception &error, const QString &operation);
    // Sorts by day (exchange sort, as the selections always have) and drops
    // repeated days, and for events the empty ones, with their log lines.
    void sortAndFilter(std::vector<KDownloadDate> &list, std::vector<KDownloadDate> &selected, bool dropEmpty);

    // Test access to the grid and the selections.
    std::vector<std::vector<KHistRequest>> &requests() { return m_requests; }
    std::vector<std::vector<QByteArray>> &buffers() { return m_buffers; }
    std::vector<KDownloadDate> &eventEntries() { return m_eventEntries; }
    std::vector<KDownloadDate> &historyDates() { return m_histDates; }
    void setStepForTest(int step) { m_step = step; }
    void useLogDatabaseForTest(KLogDBMgr *logs)
    {
        m_logDB = logs;
        openEvents();
    }

protected:
    bool begin();
    // A code of the site's codes table by name (0 when missing).
    quint16 codeOf(const char *name);
    quint16 valueOf(const char *name);
    void activity(const QString &text) const;
    // A status line: the console's status line and the same activity line.
    void statusLine(const QString &text);
    void note(const QString &text);
    // Records a refused controller value as malformed history.
    void malformed(const QString &text);

    // Steps of the sequence both agents share.
    void txStatusReport(bool first);
    // Returns true once the whole status report has been read.
    bool rxStatusReport(bool store = true);
    void requestEventDirectory();
    // Steps 5 to 7 of both history kinds: the event directory and the event
    // buffers. True when a request went out; otherwise the events are done or
    // skipped and m_step names the step to go on with (`skipTo` when the
    // directory is too large to ask for).
    bool txEventSteps(int skipTo);
    // Returns false when the event steps are to be skipped.
    bool rxEventDirectory();
    // Builds the event grid; false when no day was selected.
    bool requestEventBuffers();
    void rxEventsDone();
    // Sends the dump of the current grid cell with the given texts.
    void sendBufferRequest(const KHistRequest &request);
    // Stores an accepted dump or handles a failed one; false when the run ended.
    bool takeBuffer(const QByteArray &buffer, int status, const QString &checksumCaption);
    void endRun(const QString &text);
    // Ends the run as failed, with its cause in the attempt and the activity log.
    void failRun(const QString &error);
    // A table the download writes into could not be created or opened (a
    // full disk): the first such error is kept for tablesReady().
    void tableFailed(const std::exception &e);
    // After preparing the tables: true when all of them can take rows, else
    // the run ends as failed at once (nothing would be stored), told in one
    // box, and false.
    bool tablesReady();
    // The one box of a run's writes that failed: the first failure is told,
    // later ones only recorded; an automatic download shows none (its record
    // says it). The run may have ended under the box.
    void tellWriteFailure(const QString &text, const QString &caption, unsigned style);
    // The first error met while storing history, empty while all went in.
    QString m_storeError;
    void openEvents();
    QString dateText(quint16 day) const;
    // A new history table of `histType` with its row in `config`, stored
    // together or not at all; nullptr when either is missing or no name is
    // free. Its box, if any, comes after the table's batch has ended.
    KRSLog *createLogTable(int histType, int resolution, KRSConfigLog *config, int frequency);

    int m_step = 0;
    KLogDBMgr *m_logDB = nullptr;
    KRSEvents *m_events = nullptr;
    std::vector<quint16> m_histCodes;
    int m_numDownloadable = 0;
    int m_rows = 0;
    int m_columns = 0;
    std::vector<std::vector<KHistRequest>> m_requests;
    std::vector<std::vector<QByteArray>> m_buffers;
    int m_row = 0;
    int m_column = 0;
    int m_gridKind = HistoryDirectory;
    std::vector<KDownloadDate> m_histDates;
    std::vector<KDownloadDate> m_eventEntries;
    KHistParams m_params;
    // Set when a controller value could not be used: no history is written.
    bool m_historyRefused = false;
    // The first table that could not be prepared, with its cause.
    QString m_tableError;
};
