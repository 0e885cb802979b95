#pragma once
// The weekly automatic downloads: one appointment per site whose schedule has
// weekdays, all appointments of the open database ordered by time in one
// schedule, which the main window's minute timer ticks.

#include <QDateTime>
#include <QString>
#include <QTime>
#include <array>
#include <vector>

// A site as the schedule sees it.
class KScheduledSite {
public:
    virtual ~KScheduledSite() = default;
    virtual QString GetName() const = 0;
    // Sunday first.
    virtual bool IsWeekdaySet(int weekday) const = 0;
    virtual QTime GetAutoDownloadTimeOfDay() const = 0;
    virtual int GetConnectionType() const = 0;
    virtual int GetConnectionPort() const = 0;
    virtual QString GetModemName() const = 0;
    virtual QString GetIPAddress() const = 0;
    virtual bool HasSession() const = 0;
    virtual bool IsMonitoring() const = 0;
    // The monitoring polls: its link takes an automatic download. One that
    // connects, is set up or stops takes none.
    virtual bool IsMonitoringPolling() const = 0;
    virtual bool IsDownloading() const = 0;
    // An automatic download is in progress in the site's session.
    virtual bool IsAutoDownloadRunning() const = 0;
    // The site's session is at work (a download being started included).
    virtual bool IsSessionBusy() const = 0;
    virtual void StartAutoDownload() = 0;
    // When the running automatic download last moved on (a step taken, a
    // batch asked for, a state changed, bytes of a reply arrived); invalid
    // when none runs.
    virtual QDateTime GetAutoDownloadProgressTime() const = 0;
    // How long the line may stay silent on the running download's request
    // before it ends that request itself (ms; 0 when no request is out).
    virtual qint64 GetAutoDownloadLineBoundMs() const { return 0; }
    // Ends the running automatic download at once, with `cause`.
    virtual void EndStalledAutoDownload(const QString &cause) = 0;
    virtual void SetNextAutoDownload(const QDateTime &when) = 0;
    virtual void ClearNextAutoDownload() = 0;
};

class KDownloadSchedule;

class KDownloadAppointment {
public:
    explicit KDownloadAppointment(KScheduledSite *site) : m_site(site) {}
    virtual ~KDownloadAppointment();

    void Schedule();
    void OnFailure();
    void Reschedule();
    void Start();
    // Not started for a busy session: due again at the next tick, at its
    // own time.
    void StayDue();

    bool IsInSchedule() const { return m_inSchedule; }
    int GetFailures() const { return m_failures; }
    const QDateTime &GetTime() const { return m_time; }
    KScheduledSite *GetSite() const { return m_site; }

private:
    friend class KDownloadSchedule;
    void logScheduled();

    bool m_inSchedule = false;
    int m_failures = 0;
    QDateTime m_time;
    qint64 m_key = 0; // m_time in ms since the epoch, for ordering
    KScheduledSite *m_site;
};

class KDownloadSchedule {
public:
    // A running automatic download that has not moved on for this long, and
    // for longer than its line lets a request stay silent, is ended with its
    // cause, and the next due site runs: no site holds the schedule for ever.
    static constexpr int kStalledMinutes = 10;
    // The quiet after which the running download counts as stalled: the
    // longer of kStalledMinutes and the line's own bound plus a tick.
    static qint64 stallBoundMs(qint64 lineBoundMs);

    KDownloadSchedule() = default;
    ~KDownloadSchedule();

    void Insert(KDownloadAppointment *appointment);
    void Remove(KDownloadAppointment *appointment);
    // The minute check.
    void CheckAppointments();
    // A site that goes away: its appointment leaves the list and it is no
    // longer the running site.
    void ForgetSite(KScheduledSite *site);
    // Sites that go away together (a database that closes), in one pass over
    // the list: a fleet's close stays linear.
    void ForgetSites(const std::vector<KScheduledSite *> &sites);
    // The database closed: nothing runs any more.
    void Clear();

    const std::vector<KDownloadAppointment *> &Appointments() const { return m_list; }
    KScheduledSite *GetRunningSite() const { return m_running; }

    // The schedule of the main window (null when none: appointments then
    // still plan their times, but nothing starts them).
    static KDownloadSchedule *instance();
    static void install(KDownloadSchedule *schedule);

private:
    // Starts a due appointment; false when its site turned it down or its
    // download ended at once, and none runs.
    bool start(KDownloadAppointment *appointment, qint64 now);
    // The running site's automatic download made no progress for
    // kStalledMinutes: it is ended.
    bool endIfStalled(qint64 now);

    std::vector<KDownloadAppointment *> m_list;
    KScheduledSite *m_running = nullptr;
    qint64 m_runningSince = 0;
};
