#pragma once
// A test site's automatic download as the main window's schedule runs it: the
// site as the schedule sees a site, its appointment, and the minute check on
// a timer at the pace of a clock run faster than written (zen::Clock, set by
// the test), which the schedule's stall bound reads.

#include "FakeSite.h"

#include "comm/session/KProxy.h"
#include "platform/Clock.h"
#include "sitedb/KDownloadSchedule.h"

#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QTimer>

#include <memory>

namespace sessiontest {

// The session of a test site as the schedule sees a site.
class ScheduledSession : public KScheduledSite {
public:
    ScheduledSession(FakeSite &site, std::unique_ptr<KProxy> &proxy, QTime at) : m_site(site), m_proxy(proxy), m_at(at)
    {
    }
    QString GetName() const override { return m_site.GetName(); }
    bool IsWeekdaySet(int) const override { return true; }
    QTime GetAutoDownloadTimeOfDay() const override { return m_at; }
    int GetConnectionType() const override { return 2; }
    int GetConnectionPort() const override { return 0; }
    QString GetModemName() const override { return {}; }
    QString GetIPAddress() const override { return {}; }
    bool HasSession() const override { return bool(m_proxy); }
    bool IsMonitoring() const override { return m_proxy->isMonitoring(); }
    bool IsMonitoringPolling() const override { return m_proxy->getMonitorState() == KProxy::Monitoring; }
    bool IsDownloading() const override { return m_proxy->isDownloading(); }
    bool IsAutoDownloadRunning() const override { return m_proxy->isAutoDownload(); }
    bool IsSessionBusy() const override { return !m_proxy->isIdle(); }
    void StartAutoDownload() override
    {
        m_startedAt = zen::Clock::now();
        m_proxy->startAutoDownload();
    }
    QDateTime GetAutoDownloadProgressTime() const override
    {
        return m_proxy->isAutoDownload() ? m_proxy->lastProgress() : QDateTime();
    }
    qint64 GetAutoDownloadLineBoundMs() const override
    {
        return m_proxy->isAutoDownload() ? m_proxy->lineQuietBoundMs() : 0;
    }
    void EndStalledAutoDownload(const QString &cause) override
    {
        m_stalls << cause;
        m_proxy->endStalledAutoDownload(cause);
    }
    void SetNextAutoDownload(const QDateTime &) override {}
    void ClearNextAutoDownload() override {}

    // The causes the schedule ended a download with, and when (on the
    // clock) it last started one.
    QStringList m_stalls;
    QDateTime m_startedAt;

private:
    FakeSite &m_site;
    std::unique_ptr<KProxy> &m_proxy;
    QTime m_at;
};

// The schedule of the main window with the one appointment of `site`, due at
// `at` on the clock, checked every minute of a clock run `clockScale` times
// as fast as written. Installed while it lives.
class ScheduleOnClock {
public:
    ScheduleOnClock(FakeSite &site, std::unique_ptr<KProxy> &proxy, QTime at, int clockScale)
        : session(site, proxy, at), appointment(&session), m_site(site)
    {
        KDownloadSchedule::install(&schedule);
        appointment.Schedule();
        m_site.m_onLastDownload = [this] { m_endedAt = zen::Clock::now(); };
        QObject::connect(&m_minute, &QTimer::timeout, [this] { schedule.CheckAppointments(); });
        m_minute.start(60000 / clockScale);
    }
    ~ScheduleOnClock()
    {
        m_minute.stop();
        m_site.m_onLastDownload = nullptr;
        KDownloadSchedule::install(nullptr);
    }
    ScheduleOnClock(const ScheduleOnClock &) = delete;
    ScheduleOnClock &operator=(const ScheduleOnClock &) = delete;

    // The schedule started the appointment's download.
    bool started() const { return session.m_startedAt.isValid(); }
    // Minutes of the clock from the schedule's start to the end of the
    // site's last download attempt.
    qint64 minutesRun() const { return session.m_startedAt.secsTo(m_endedAt) / 60; }

    ScheduledSession session;
    KDownloadSchedule schedule;
    KDownloadAppointment appointment;

private:
    FakeSite &m_site;
    QTimer m_minute;
    QDateTime m_endedAt;
};

} // namespace sessiontest
