#include "sitedb/KDownloadSchedule.h"

#include "common/KActivityLog.h"
#include "common/LocaleDate.h"
#include "platform/Clock.h"
#include "sitedb/KSiteDBSeams.h"

#include <algorithm>
#include <unordered_set>

namespace {

KDownloadSchedule *s_schedule = nullptr;

QString slotText(const QDateTime &when)
{
    QString text;
    FormatLongDateTime(when, text, false, true);
    return text;
}

} // namespace

// ---------------------------------------------------------------- appointment

KDownloadAppointment::~KDownloadAppointment()
{
    if (s_schedule)
        s_schedule->Remove(this);
}

void KDownloadAppointment::logScheduled()
{
    KActivityLog::WriteForSite(
        m_site->GetName(),
        QStringLiteral("Schedule Auto-Download for %1: %2").arg(m_site->GetName(), slotText(m_time)));
}

void KDownloadAppointment::Schedule()
{
    m_failures = 0;
    const QDateTime now = zen::Clock::now();
    const QTime t = m_site->GetAutoDownloadTimeOfDay();
    const int nowMinute = now.time().hour() * 60 + now.time().minute();
    const int slotMinute = t.hour() * 60 + t.minute();
    int weekday = now.date().dayOfWeek() % 7; // Qt: Monday 1 .. Sunday 7
    bool found = false;
    for (int n = 0; n <= 7; ++n, weekday = (weekday + 1) % 7) {
        if (!m_site->IsWeekdaySet(weekday))
            continue;
        if (n > 0 || nowMinute < slotMinute) {
            m_time = QDateTime(now.date().addDays(n), t);
            m_key = m_time.toMSecsSinceEpoch();
            logScheduled();
            m_inSchedule = true;
            found = true;
            break;
        }
    }
    if (!found) {
        m_site->ClearNextAutoDownload();
        return;
    }
    if (s_schedule)
        s_schedule->Insert(this);
    m_site->SetNextAutoDownload(m_time);
}

void KDownloadAppointment::OnFailure()
{
    ++m_failures;
    if (m_failures < 3) {
        m_time = zen::Clock::now().addSecs(3600);
        m_key = m_time.toMSecsSinceEpoch();
        m_inSchedule = true;
        if (s_schedule)
            s_schedule->Insert(this);
        m_site->SetNextAutoDownload(m_time);
        logScheduled();
        return;
    }
    KActivityLog::WriteForSite(m_site->GetName(), QStringLiteral("Auto-Download has failed 3 times."));
    if (s_schedule)
        s_schedule->Remove(this);
    m_inSchedule = false;
    Schedule();
}

void KDownloadAppointment::Reschedule()
{
    KActivityLog::WriteForSite(m_site->GetName(), QStringLiteral("Remove Auto-Download: %1").arg(slotText(m_time)));
    if (s_schedule)
        s_schedule->Remove(this);
    m_inSchedule = false;
    Schedule();
}

void KDownloadAppointment::Start()
{
    if (!m_inSchedule)
        return;
    if (s_schedule)
        s_schedule->Remove(this);
    m_inSchedule = false;
    m_site->StartAutoDownload();
}

void KDownloadAppointment::StayDue()
{
    m_inSchedule = true;
    if (s_schedule)
        s_schedule->Insert(this);
}

// ---------------------------------------------------------------- schedule

KDownloadSchedule::~KDownloadSchedule()
{
    for (KDownloadAppointment *a : m_list)
        a->m_inSchedule = false;
    if (s_schedule == this)
        s_schedule = nullptr;
}

KDownloadSchedule *KDownloadSchedule::instance()
{
    return s_schedule;
}

void KDownloadSchedule::install(KDownloadSchedule *schedule)
{
    s_schedule = schedule;
}

void KDownloadSchedule::Insert(KDownloadAppointment *appointment)
{
    // An appointment is in the list once.
    std::erase(m_list, appointment);
    // Before the first one at the same time or later: of equal times, the
    // last inserted comes first.
    const auto at = std::lower_bound(m_list.begin(), m_list.end(), appointment->m_key,
                                     [](const KDownloadAppointment *other, qint64 key) { return other->m_key < key; });
    m_list.insert(at, appointment);
}

void KDownloadSchedule::Remove(KDownloadAppointment *appointment)
{
    std::erase(m_list, appointment);
}

void KDownloadSchedule::ForgetSite(KScheduledSite *site)
{
    if (m_running == site)
        m_running = nullptr;
    std::erase_if(m_list, [site](const KDownloadAppointment *a) { return a->m_site == site; });
}

void KDownloadSchedule::ForgetSites(const std::vector<KScheduledSite *> &sites)
{
    const std::unordered_set<const KScheduledSite *> gone(sites.begin(), sites.end());
    if (gone.count(m_running))
        m_running = nullptr;
    std::erase_if(m_list, [&gone](const KDownloadAppointment *a) { return gone.count(a->m_site) > 0; });
}

void KDownloadSchedule::Clear()
{
    for (KDownloadAppointment *a : m_list)
        a->m_inSchedule = false;
    m_list.clear();
    m_running = nullptr;
}

qint64 KDownloadSchedule::stallBoundMs(qint64 lineBoundMs)
{
    // The line ends a silent request on its own: the schedule does not end
    // what the line still allows, nor sooner than its own bound.
    return std::max(qint64(kStalledMinutes) * 60000, lineBoundMs + 60000);
}

bool KDownloadSchedule::endIfStalled(qint64 now)
{
    const QDateTime progress = m_running->GetAutoDownloadProgressTime();
    const qint64 last = std::max(m_runningSince, progress.isValid() ? progress.toMSecsSinceEpoch() : 0);
    if (now - last < stallBoundMs(m_running->GetAutoDownloadLineBoundMs()))
        return false;
    KScheduledSite *site = m_running;
    const qint64 minutes = (now - last) / 60000;
    KActivityLog::WriteForSite(site->GetName(), QStringLiteral("Auto-download made no progress for %1 minutes: "
                                                               "it is ended.")
                                                    .arg(minutes));
    // Ended as a failure, the site's appointment is planned again as any
    // failed automatic download; the schedule goes on with the next site
    // whatever the session does.
    site->EndStalledAutoDownload(
        QStringLiteral("The automatic download made no progress for %1 minutes").arg(minutes));
    return true;
}

bool KDownloadSchedule::start(KDownloadAppointment *appointment, qint64 now)
{
    KScheduledSite *site = appointment->GetSite();
    m_running = site;
    m_runningSince = now;
    appointment->Start();
    if (m_running == site && site->IsAutoDownloadRunning())
        return true;
    // Turned down (the user is being asked about the site) or ended at once:
    // the next due site may run in this tick.
    m_running = nullptr;
    return false;
}

void KDownloadSchedule::CheckAppointments()
{
    const qint64 now = zen::Clock::now().toMSecsSinceEpoch();
    // The running download is watched even when nothing else is due.
    if (m_running) {
        if (!m_running->HasSession() || !m_running->IsAutoDownloadRunning() || endIfStalled(now))
            m_running = nullptr;
        else
            return;
    }
    if (m_list.empty())
        return;
    KSiteDevices &devices = KSiteDevices::instance();
    // Starting or dropping an appointment changes the list: walk a copy and
    // skip what has left the list meanwhile.
    const std::vector<KDownloadAppointment *> due = m_list;
    for (KDownloadAppointment *a : due) {
        if (std::find(m_list.begin(), m_list.end(), a) == m_list.end())
            continue;
        if (a->m_key > now)
            break; // the list is in time order
        KScheduledSite *s = a->m_site;
        // A monitored site downloads on its open connection, whatever its line
        // says, unless the user's own download runs there or the monitoring
        // does not poll (it connects, is set up or stops): then it is busy.
        if (s->IsMonitoring() && s->IsMonitoringPolling() && !s->IsDownloading()) {
            if (start(a, now))
                return;
            continue;
        }
        int state = 1;
        QString port;
        switch (s->GetConnectionType()) {
        case 0:
            state = devices.GetPortState(s->GetConnectionPort());
            port = QStringLiteral("Port %1").arg(s->GetConnectionPort() + 1);
            break;
        case 1:
            state = devices.GetModemState(s->GetConnectionPort());
            if (state == 2)
                continue; // busy: silently due again next minute
            port = s->GetModemName();
            break;
        default:
            state = s->IsDownloading() ? 2 : 1;
            port = QStringLiteral("TCP/IP %1").arg(s->GetIPAddress());
            break;
        }
        // A session already at work is busy whatever its line says: a download
        // being started has no download state until its log database is open.
        if (state == 1 && (s->IsSessionBusy() || s->IsDownloading()))
            state = 2;
        if (state == 1) {
            if (start(a, now))
                return;
            continue;
        }
        KActivityLog::WriteForSite(s->GetName(), QStringLiteral("Start auto-download."));
        KActivityLog::WriteTimeStamp();
        KActivityLog::WriteForSite(s->GetName(),
                                   QStringLiteral("Download Appointment Error: %1 %2")
                                       .arg(port, state != 0 ? QStringLiteral("busy") : QStringLiteral("unavailable")));
        if (state == 0) {
            Remove(a);
            a->m_inSchedule = false;
            // Not planned again until the site's schedule is set anew; the
            // site must not go on showing a time that will never come.
            s->ClearNextAutoDownload();
        }
    }
}
