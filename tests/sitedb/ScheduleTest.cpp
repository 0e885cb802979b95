// The weekly schedule with a scripted clock and scripted sites.

#include "SiteDbFixture.h"
#include "TestEnv.h"
#include "common/KActivityLog.h"
#include "platform/Clock.h"
#include "sitedb/KDownloadSchedule.h"

using namespace sitedbtest;

namespace {

// Drives the download schedule minute by minute with no real time, line or session. A Site answers
// the schedule from plain fields that a test sets, and records what is asked of it: starts, stall
// causes and the next time to show. A test sets the clock with at(), changes the fields and calls
// CheckAppointments, which is what makes due downloads start. KDownloadAppointment ties a site to
// the installed schedule, so the schedule must stay installed while appointments are in use. The
// outcome is read from the site's records, the appointments and the activity log.
class Site : public KScheduledSite {
public:
    // Days count from 0 for Sunday to 6 for Saturday and index m_days unchecked, so another number
    // would write outside the array.
    explicit Site(QString name, std::initializer_list<int> days, QTime time = QTime(14, 30))
        : m_name(std::move(name)), m_time(time)
    {
        for (int d : days)
            m_days[size_t(d)] = true;
    }
    QString GetName() const override { return m_name; }
    bool IsWeekdaySet(int d) const override { return m_days[size_t(d)]; }
    QTime GetAutoDownloadTimeOfDay() const override { return m_time; }
    int GetConnectionType() const override { return m_type; }
    int GetConnectionPort() const override { return m_port; }
    QString GetModemName() const override { return QStringLiteral("USR"); }
    QString GetIPAddress() const override { return QStringLiteral("10.0.0.9"); }
    bool HasSession() const override { return m_session; }
    bool IsMonitoring() const override { return m_monitoring; }
    bool IsMonitoringPolling() const override { return m_monitoring && !m_stopping && !m_settingUp; }
    bool IsDownloading() const override { return m_downloading; }
    bool IsAutoDownloadRunning() const override { return m_running; }
    bool IsSessionBusy() const override { return m_busy; }
    void StartAutoDownload() override
    {
        // The flags are set before the hook runs, so a hook can clear m_running again and play a
        // start that is turned down or over at once.
        ++m_starts;
        m_session = m_running = true;
        if (m_onStart)
            m_onStart();
    }
    QDateTime GetAutoDownloadProgressTime() const override { return m_running ? m_progress : QDateTime(); }
    qint64 GetAutoDownloadLineBoundMs() const override { return m_running ? m_lineBoundMs : 0; }
    void EndStalledAutoDownload(const QString &cause) override
    {
        m_stallCauses << cause;
        // With m_endsWhenStalled false the site goes on claiming to run, which shows whether the
        // schedule moves on all the same.
        if (m_endsWhenStalled)
            m_running = false;
    }
    void SetNextAutoDownload(const QDateTime &when) override { m_next = when; }
    void ClearNextAutoDownload() override { m_next = QDateTime(); }

    QString m_name;
    std::array<bool, 7> m_days{};
    QTime m_time;
    // 0 is a direct port, 1 a modem and 2 a network link, going by the messages the tests expect.
    // Ports count from 0 here and from 1 in the log, so port 2 is logged as Port 3.
    int m_type = 2, m_port = 0;
    bool m_session = false, m_monitoring = false, m_stopping = false, m_settingUp = false, m_downloading = false,
         m_running = false, m_busy = false;
    int m_starts = 0;
    QDateTime m_next;
    QDateTime m_progress;
    qint64 m_lineBoundMs = 0;
    bool m_endsWhenStalled = true;
    QStringList m_stallCauses;
    std::function<void()> m_onStart;
};

// Monday 2 March 2026.
QDateTime monday(int h, int m, int s = 0)
{
    // QTime takes minutes up to 59 only. Tests that run past the hour add seconds to a start time:
    // 14:00 plus 60 times 60 seconds is 15:00.
    return QDateTime(QDate(2026, 3, 2), QTime(h, m, s));
}

} // namespace

class Schedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The schedule and the devices are reached through installed pointers to this fixture's
        // members, so TearDown takes both out again before the members are destroyed.
        KDownloadSchedule::install(&m_schedule);
        KSiteDevices::install(&m_devices);
        KActivityLog::ResetForTest();
    }
    void TearDown() override
    {
        KSiteDevices::install(nullptr);
        KDownloadSchedule::install(nullptr);
        zen::Clock::setSource({});
        KActivityLog::ResetForTest();
    }
    void at(const QDateTime &now) { zen::Clock::setFixed(now); }
    QString log() const { return KActivityLog::PendingTextForTest(); }

    KDownloadSchedule m_schedule;
    FakeDevices m_devices;
};

TEST_F(Schedule, RegularSlots)
{
    struct Case {
        const char *name;
        QDateTime now;
        std::initializer_list<int> days;
        QTime time;
        QDateTime slot;
    };
    // Monday is day 1 and Thursday day 4. At 14:30:10 the 14:30 slot is gone and Thursday 5 March
    // is next, while at 14:29:59 it is still today's. With Sunday as the only day, 9:00 is past
    // the 8:00 slot, so the next one is a full seven days on, from 1 to 8 March.
    const Case cases[] = {
        {"the current minute counts as passed",
         monday(14, 30, 10),
         {1, 4},
         QTime(14, 30),
         QDateTime(QDate(2026, 3, 5), QTime(14, 30))},
        {"later today", monday(14, 29, 59), {1, 4}, QTime(14, 30), monday(14, 30)},
        {"only today, passed: next week",
         QDateTime(QDate(2026, 3, 1), QTime(9, 0)),
         {0},
         QTime(8, 0),
         QDateTime(QDate(2026, 3, 8), QTime(8, 0))},
        {"Saturday wraps to Sunday",
         QDateTime(QDate(2026, 3, 7), QTime(23, 0)),
         {0},
         QTime(0, 5),
         QDateTime(QDate(2026, 3, 8), QTime(0, 5))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        at(c.now);
        Site site(QStringLiteral("Pool"), c.days, c.time);
        KDownloadAppointment a(&site);
        a.Schedule();
        EXPECT_EQ(a.GetTime(), c.slot);
        EXPECT_EQ(site.m_next, c.slot);
        EXPECT_TRUE(a.IsInSchedule());
        ASSERT_EQ(m_schedule.Appointments().size(), 1u);
    }
    EXPECT_TRUE(m_schedule.Appointments().empty()); // destroyed appointments leave
    Site none(QStringLiteral("None"), {});
    // A time is put in beforehand so that its clearing can be seen; a site with no days gets no
    // slot and shows none.
    none.m_next = monday(1, 0);
    KDownloadAppointment a(&none);
    a.Schedule();
    EXPECT_FALSE(a.IsInSchedule());
    EXPECT_FALSE(none.m_next.isValid());
    EXPECT_TRUE(m_schedule.Appointments().empty());
    EXPECT_TRUE(log().contains(QStringLiteral("(Pool) Schedule Auto-Download for Pool: ")));
}

TEST_F(Schedule, ThreeFailuresThenTheRegularSlot)
{
    at(monday(14, 0));
    Site site(QStringLiteral("Pool"), {1}, QTime(14, 30));
    KDownloadAppointment a(&site);
    a.Schedule();
    at(monday(14, 30));
    m_schedule.CheckAppointments();
    EXPECT_EQ(site.m_starts, 1);
    EXPECT_FALSE(a.IsInSchedule());
    at(monday(14, 40));
    // Retries count an hour from the failure, not from the slot: failing at 14:40 gives 15:40, and
    // failing at 15:50 gives 16:50. The third failure sets the count back to 0 and goes to the
    // next regular slot, Monday 9 March.
    a.OnFailure();
    EXPECT_EQ(a.GetTime(), monday(15, 40));
    EXPECT_EQ(a.GetFailures(), 1);
    at(monday(15, 50));
    a.OnFailure();
    EXPECT_EQ(a.GetTime(), monday(16, 50));
    at(monday(17, 0));
    a.OnFailure();
    EXPECT_EQ(a.GetFailures(), 0);
    EXPECT_EQ(a.GetTime(), QDateTime(QDate(2026, 3, 9), QTime(14, 30)));
    EXPECT_TRUE(log().contains(QStringLiteral("(Pool) Auto-Download has failed 3 times.")));
    EXPECT_EQ(m_schedule.Appointments().size(), 1u);
}

TEST_F(Schedule, OneAutomaticDownloadAtATime)
{
    at(monday(14, 0));
    Site first(QStringLiteral("First"), {1}), second(QStringLiteral("Second"), {1});
    KDownloadAppointment a(&first), b(&second);
    a.Schedule();
    b.Schedule();
    // Of equal times the last inserted comes first.
    EXPECT_EQ(m_schedule.Appointments().front(), &b);
    at(monday(14, 30));
    m_schedule.CheckAppointments();
    EXPECT_EQ(second.m_starts, 1);
    EXPECT_EQ(first.m_starts, 0);
    at(monday(14, 31));
    m_schedule.CheckAppointments();
    EXPECT_EQ(first.m_starts, 0); // the other one still runs
    // Nothing tells the schedule that the download is over; it asks the site at the next check.
    second.m_running = false;
    at(monday(14, 32));
    m_schedule.CheckAppointments();
    EXPECT_EQ(first.m_starts, 1);
}

TEST_F(Schedule, ADownloadThatMakesNoProgressEndsWithItsCauseAndTheNextSiteRuns)
{
    for (const bool endsWhenAsked : {true, false}) {
        SCOPED_TRACE(endsWhenAsked ? "the session ends it" : "the session does not end it");
        KActivityLog::ResetForTest();
        at(monday(14, 0));
        Site stuck(QStringLiteral("Stuck"), {1}, QTime(14, 30)), next(QStringLiteral("Next"), {1}, QTime(14, 31));
        stuck.m_endsWhenStalled = endsWhenAsked;
        stuck.m_onStart = [&] { stuck.m_progress = zen::Clock::now(); };
        KDownloadAppointment a(&stuck), b(&next);
        a.Schedule();
        b.Schedule();
        at(monday(14, 30));
        m_schedule.CheckAppointments();
        ASSERT_EQ(stuck.m_starts, 1);
        // A download that moves on holds the schedule as long as it runs.
        for (int minute = 31; minute <= 60; ++minute) {
            // The last round is minute 60, so the last progress is at 15:00. The next site, due at
            // 14:31, has waited all along.
            at(monday(14, 0).addSecs(minute * 60));
            stuck.m_progress = zen::Clock::now();
            m_schedule.CheckAppointments();
        }
        EXPECT_EQ(next.m_starts, 0);
        EXPECT_TRUE(stuck.m_stallCauses.isEmpty());
        // Then it stops moving on: it is ended once the bound has passed, and
        // the next due site runs in the same tick.
        for (int minute = 1; minute < KDownloadSchedule::kStalledMinutes; ++minute) {
            // Quiet minutes 1 to 9 must leave the download alone; the tenth, at 15:10, ends it.
            at(monday(15, minute));
            m_schedule.CheckAppointments();
            EXPECT_TRUE(stuck.m_stallCauses.isEmpty()) << "ended after " << minute << " quiet minutes";
            EXPECT_EQ(next.m_starts, 0);
        }
        at(monday(15, KDownloadSchedule::kStalledMinutes));
        m_schedule.CheckAppointments();
        ASSERT_EQ(stuck.m_stallCauses.size(), 1);
        EXPECT_TRUE(stuck.m_stallCauses.front().contains(QStringLiteral("no progress for 10 minutes")))
            << stuck.m_stallCauses.front().toStdString();
        EXPECT_EQ(next.m_starts, 1) << "the schedule still waits on the stuck site";
        // In the second round the stuck site still says it runs, yet the schedule has given it up
        // and follows the next site.
        EXPECT_EQ(m_schedule.GetRunningSite(), &next);
        EXPECT_TRUE(log().contains(QStringLiteral("made no progress"))) << log().toStdString();
        next.m_running = false;
        // The schedule outlives this round's sites, so it is emptied while they still exist.
        m_schedule.Clear();
    }
}

TEST_F(Schedule, TheStallBoundIsNeverShorterThanWhatTheLineAllows)
{
    // A request the line lets stay silent for 25 minutes (long reply
    // time-outs in the codes database, a slow line): the schedule leaves it
    // to the line, and ends the download only once that bound and a tick
    // have passed without progress.
    at(monday(14, 0));
    Site slow(QStringLiteral("Slow"), {1}, QTime(14, 30));
    // 25 minutes in milliseconds, more than kStalledMinutes, so the longer of the two holds. In
    // the test above the line bound is 0 and exactly 10 quiet minutes end the download; here 25
    // minutes, at 14:55, do not yet, and 26 do.
    slow.m_lineBoundMs = 25 * 60000;
    KDownloadAppointment a(&slow);
    a.Schedule();
    at(monday(14, 30));
    m_schedule.CheckAppointments();
    ASSERT_EQ(slow.m_starts, 1);
    slow.m_progress = zen::Clock::now();
    for (int minute = 31; minute <= 30 + 25; ++minute) {
        at(monday(14, 0).addSecs(minute * 60));
        m_schedule.CheckAppointments();
        ASSERT_TRUE(slow.m_stallCauses.isEmpty()) << "ended after " << minute - 30 << " quiet minutes";
    }
    at(monday(14, 56));
    m_schedule.CheckAppointments();
    ASSERT_EQ(slow.m_stallCauses.size(), 1);
    EXPECT_TRUE(slow.m_stallCauses.front().contains(QStringLiteral("no progress for 26 minutes")))
        << slow.m_stallCauses.front().toStdString();
}

TEST_F(Schedule, LineStatesDecide)
{
    at(monday(14, 0));
    Site absent(QStringLiteral("Absent"), {1}), busy(QStringLiteral("Busy"), {1}), modem(QStringLiteral("Modem"), {1}),
        watched(QStringLiteral("Watched"), {1});
    absent.m_type = busy.m_type = watched.m_type = 0;
    absent.m_port = 2;
    busy.m_port = 0;
    watched.m_port = 1;
    modem.m_type = 1;
    // State 2 stands for busy, and port 2 has no entry, which makes it unavailable.
    m_devices.m_portStates = {{0, 2}, {1, 2}};
    m_devices.m_modemStates = {{0, 2}};
    KDownloadAppointment a(&absent), b(&busy), c(&modem);
    a.Schedule();
    b.Schedule();
    c.Schedule();
    at(monday(14, 30));
    m_schedule.CheckAppointments();
    EXPECT_EQ(absent.m_starts + busy.m_starts + modem.m_starts, 0);
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("(Absent) Start auto-download.")));
    EXPECT_TRUE(text.contains(QStringLiteral("(Absent) Download Appointment Error: Port 3 unavailable")));
    EXPECT_TRUE(text.contains(QStringLiteral("(Busy) Download Appointment Error: Port 1 busy")));
    // The line written on scheduling already begins with (Modem), so this comes down to one thing:
    // a busy modem is passed over without a download error in the log.
    EXPECT_FALSE(text.contains(QStringLiteral("(Modem)")) && text.contains(QStringLiteral("Modem) Download")));
    // The absent port's appointment is dropped and its site no longer shows a time.
    EXPECT_FALSE(a.IsInSchedule());
    EXPECT_FALSE(absent.m_next.isValid());
    EXPECT_EQ(m_schedule.Appointments().size(), 2u);
    // A monitored site starts on its open connection whatever its port says.
    KDownloadAppointment d(&watched);
    // The clock goes back because at 14:30 today's slot counts as passed, and d would land on next
    // Monday.
    at(monday(14, 0));
    d.Schedule();
    watched.m_monitoring = true;
    at(monday(14, 31));
    m_schedule.CheckAppointments();
    EXPECT_EQ(watched.m_starts, 1);
    // Busy ones are tried again: once free, they start.
    watched.m_running = false;
    // State 1 is a free port. The modem is still busy, so only one of the two waiting sites can
    // start.
    m_devices.m_portStates[0] = 1;
    at(monday(14, 32));
    m_schedule.CheckAppointments();
    EXPECT_EQ(busy.m_starts, 1);
}

// A site whose session is at work (a download being started, its log
// database still opening) is busy on any line: tried again once at rest.
TEST_F(Schedule, ASessionAtWorkIsBusy)
{
    at(monday(14, 0));
    Site network(QStringLiteral("Network"), {1}), direct(QStringLiteral("Direct"), {1});
    direct.m_type = 0;
    // The port itself is free, so only the session's own work can hold the direct site back.
    m_devices.m_portStates = {{0, 1}};
    network.m_session = direct.m_session = network.m_busy = direct.m_busy = true;
    KDownloadAppointment a(&network), b(&direct);
    a.Schedule();
    b.Schedule();
    at(monday(14, 30));
    m_schedule.CheckAppointments();
    EXPECT_EQ(network.m_starts + direct.m_starts, 0);
    EXPECT_TRUE(log().contains(QStringLiteral("(Network) Download Appointment Error: TCP/IP 10.0.0.9 busy")));
    EXPECT_TRUE(log().contains(QStringLiteral("(Direct) Download Appointment Error: Port 1 busy")));
    network.m_busy = direct.m_busy = false;
    at(monday(14, 31));
    m_schedule.CheckAppointments();
    // Both are free now, but one download runs at a time, so one starts and the other waits.
    EXPECT_EQ(network.m_starts + direct.m_starts, 1);
}

// A monitored site running the user's own download, or whose monitoring
// connects, is set up or stops, is busy: the automatic download is not merged
// into the user's, nor started on a link that is not polled yet or closes,
// and starts at the first tick after.
TEST_F(Schedule, AMonitoredSiteRunningTheUsersDownloadOrNotPollingIsBusy)
{
    enum class Busy { UsersDownload, Stopping, SettingUp };
    const std::pair<Busy, const char *> cases[] = {{Busy::UsersDownload, "the user's download"},
                                                   {Busy::Stopping, "monitoring stopping"},
                                                   {Busy::SettingUp, "monitoring connecting or set up"}};
    for (const auto &[busy, what] : cases) {
        SCOPED_TRACE(what);
        at(monday(14, 0));
        Site watched(QStringLiteral("Watched"), {1});
        watched.m_session = watched.m_monitoring = true;
        // A monitoring that is not polled holds its link: the session is at work.
        watched.m_stopping = busy == Busy::Stopping;
        watched.m_settingUp = busy == Busy::SettingUp;
        // The user's download leaves the session's busy answer false, so that case holds only if
        // IsDownloading is asked as well.
        watched.m_busy = busy != Busy::UsersDownload;
        watched.m_downloading = busy == Busy::UsersDownload;
        KDownloadAppointment a(&watched);
        a.Schedule();
        at(monday(14, 30));
        m_schedule.CheckAppointments();
        EXPECT_EQ(watched.m_starts, 0);
        EXPECT_TRUE(a.IsInSchedule());
        // Busy is not a failure: the slot stays at 14:30 and no hour is added.
        EXPECT_EQ(a.GetTime(), monday(14, 30)) << "the due download moved";
        watched.m_stopping = watched.m_settingUp = watched.m_busy = watched.m_downloading = false;
        // Once stopping is done no monitoring is left, and the site starts as an ordinary network
        // site; in the other cases monitoring goes on, now polled.
        watched.m_monitoring = busy != Busy::Stopping;
        at(monday(14, 31));
        m_schedule.CheckAppointments();
        EXPECT_EQ(watched.m_starts, 1);
    }
}

// A session that turns the automatic download down as busy keeps it due: it
// starts at the next tick, at its own time, with no failure counted.
TEST_F(Schedule, ADownloadTheSessionFindsBusyStaysDue)
{
    at(monday(14, 0));
    Site site(QStringLiteral("Pool"), {1});
    KDownloadAppointment a(&site);
    // The hook runs inside CheckAppointments, so StayDue puts the appointment back in the schedule
    // while the check is still at work.
    site.m_onStart = [&] {
        site.m_running = false;
        a.StayDue();
    };
    a.Schedule();
    at(monday(14, 30));
    m_schedule.CheckAppointments();
    // The appointment is due again while the clock still says 14:30, yet it must wait for the next
    // check; trying again in the same one could go on without end.
    EXPECT_EQ(site.m_starts, 1);
    EXPECT_TRUE(a.IsInSchedule());
    EXPECT_EQ(a.GetTime(), monday(14, 30));
    EXPECT_EQ(a.GetFailures(), 0);
    site.m_onStart = {};
    at(monday(14, 31));
    m_schedule.CheckAppointments();
    EXPECT_EQ(site.m_starts, 2);
}

TEST_F(Schedule, StartsThatComeBackAtOnceAndSitesThatGo)
{
    at(monday(14, 0));
    Site site(QStringLiteral("Pool"), {1});
    auto a = std::make_unique<KDownloadAppointment>(&site);
    // Invalid settings: the site reschedules at once, inside the check.
    site.m_onStart = [&] {
        site.m_running = false;
        a->Reschedule();
    };
    a->Schedule();
    at(monday(14, 30));
    m_schedule.CheckAppointments();
    EXPECT_EQ(site.m_starts, 1);
    // The current minute counts as passed, so rescheduling at 14:30 gives next Monday and the same
    // check does not start the site again.
    EXPECT_EQ(a->GetTime(), QDateTime(QDate(2026, 3, 9), QTime(14, 30)));
    EXPECT_EQ(m_schedule.Appointments().size(), 1u);

    // A site that goes away while its download runs is forgotten.
    site.m_onStart = {};
    at(QDateTime(QDate(2026, 3, 9), QTime(14, 30)));
    m_schedule.CheckAppointments();
    EXPECT_EQ(m_schedule.GetRunningSite(), &site);
    a.reset();
    // The appointment left the schedule when it was destroyed, but the running site is a pointer
    // of its own. ForgetSite drops it, so that no later check asks a site that is gone.
    m_schedule.ForgetSite(&site);
    EXPECT_EQ(m_schedule.GetRunningSite(), nullptr);
    EXPECT_TRUE(m_schedule.Appointments().empty());
    m_schedule.CheckAppointments();
}
