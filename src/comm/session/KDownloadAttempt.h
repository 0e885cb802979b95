#pragma once
// The record of one download attempt of a site: its rows in the site's
// Downloads table, the counts of what was stored, and its result.

#include <QDateTime>
#include <QString>

class KRSDownloads;
class KSessionSite;

class KDownloadAttempt {
public:
    enum State : quint8 { Idle = 0, Running = 1, Deferred = 2, RunningWithErrors = 255 };
    // Row texts are kept to the width of the table's text field.
    static constexpr int kMaxRowText = 255;

    KDownloadAttempt();
    virtual ~KDownloadAttempt();

    bool IsActive() const { return m_state == Running || m_state == RunningWithErrors; }
    void Begin(KSessionSite *site);
    // A deferred attempt whose log database turned out not to open: it runs
    // on unrecorded, with `cause`, rather than wait for the database.
    void NotRecorded(const QString &cause);
    void AddError(const QString &text);
    void AddNote(const QString &text);
    void AddStatusReportEntry(const QString &fileName);
    void Finish();

    quint8 GetState() const { return m_state; }
    // The first summary while running cleanly, the failure text after an
    // error; once finished, its result in words.
    const QString &GetText() const { return m_text; }
    // Why the attempt begun last could not have its row in the site's log
    // database, empty when it has one, waits for the database (deferred) or
    // began in the same instant as another. Such an attempt must not go on:
    // nothing would say what it did.
    const QString &UnrecordedCause() const { return m_unrecorded; }
    // The attempt's error when it cannot be recorded.
    static QString UnrecordedText(const QString &cause);
    // "<cause>; Download aborted.": the cause's own closing stop, "!" or ";"
    // gives way to the one pattern of the attempt texts.
    static QString AbortedText(const QString &cause);
    const QDateTime &GetStart() const { return m_start; }
    // Why the last Finish could not record the attempt's result, empty when
    // it did (or had no row to record it in).
    const QString &ResultUnrecorded() const { return m_resultUnrecorded; }
    // A disk that fills fails every write after the first: the user hears of
    // this attempt's failed writes once. True the first time it is asked.
    bool FirstWriteFailureTold()
    {
        const bool first = !m_writeFailureTold;
        m_writeFailureTold = true;
        return first;
    }

    void CountEvent() { ++m_eventsStored; }
    void CountEventDay() { ++m_daysWithEvents; }
    void CountHistoryEntry(bool highResolution) { ++(highResolution ? m_hiResEntries : m_loResEntries); }
    void CountHistoryDay() { ++m_daysOfHistory; }

    quint32 EventsStored() const { return m_eventsStored; }
    quint16 DaysWithEvents() const { return m_daysWithEvents; }
    quint32 HiResEntries() const { return m_hiResEntries; }
    quint32 LoResEntries() const { return m_loResEntries; }
    quint32 DaysOfHistory() const { return m_daysOfHistory; }

    // "%u days %u:%u:%u", "%H:%M:%S" or "%M:%S" for a span in seconds.
    static QString FormatDuration(qint64 seconds);

private:
    bool addRow(quint8 type, const QString &text);
    // The state after a beginning that found the table or the cause it has none.
    void startRunning();
    // An activity-log line about this attempt, named by its start.
    void logUnrecorded(const QString &what) const;
    void addExtraRow(const QString &text);

    quint8 m_state = Idle;
    bool m_statusReportWritten = false;
    bool m_writeFailureTold = false;
    QDateTime m_start;
    quint16 m_extraRows = 0;
    quint32 m_eventsStored = 0;
    quint16 m_daysWithEvents = 0;
    quint32 m_hiResEntries = 0;
    quint32 m_loResEntries = 0;
    quint32 m_daysOfHistory = 0;
    KSessionSite *m_site = nullptr;
    QString m_text;
    QString m_deferredError;
    QString m_unrecorded;
    QString m_resultUnrecorded;
    KRSDownloads *m_downloads = nullptr;
};

// The request for one buffer dump of a download agent's request grid.
class KHistRequest {
public:
    KHistRequest() = default;
    virtual ~KHistRequest() = default;

    quint8 m_channel = 0;
    quint16 m_code = 0;
    quint8 m_bufferKind = 0;
    // 32 bits so that a size computed from controller values can be refused
    // rather than wrap; a dump request carries at most 16 bits.
    quint32 m_size = 0;
};

class KHistParams {
public:
    virtual ~KHistParams() = default;
};
