// The automatic-download schedule watching a healthy but slow line: a
// controller whose hi-res ring is as large as the codes database allows, on
// a 300-baud serial line, with the clock and the line run a hundred times as
// fast. Its one dump takes over half an hour of the clock: the schedule's
// stall bound must not end it while its bytes arrive.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/Clock.h"
#include "sitedb/KDownloadSchedule.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace sessiontest;

namespace {

// The clock and the line run this many times as fast as written.
constexpr int kScale = 100;
// The largest hi-res ring the codes database lets PC_MAX_HIRES say.
constexpr int kLargestRing = 9999;
constexpr int kLineBaud = 300;

// The session of the test's site as the schedule sees a site.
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
    void StartAutoDownload() override { m_proxy->startAutoDownload(); }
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

    QStringList m_stalls;

private:
    FakeSite &m_site;
    std::unique_ptr<KProxy> &m_proxy;
    QTime m_at;
};

class SlowLineSchedule : public E2ETest {
protected:
    void TearDown() override
    {
        KDownloadSchedule::install(nullptr);
        zen::Clock::setSource({});
        E2ETest::TearDown();
    }
};

TEST_F(SlowLineSchedule, AHealthyDumpSlowerThanTheStallBoundFinishes)
{
    zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 11);
    c.controller.historyCodeCount = 1;
    c.controller.eventDirs = 1;
    c.controller.hiEntries = kLargestRing;
    c.medium = zsim::Medium::Pty;
    m_site->m_directSpeed = kLineBaud;
    startSimulator(c);
    // Every reply, the ring's dump among them, at the line's speed.
    zsim::FaultRule paced;
    paced.action = zsim::FaultAction::Pace;
    paced.value = kLineBaud * kScale;
    paced.times = 0;
    m_sim->addFault(paced);
    m_proxy = std::make_unique<KProxy>(m_site.get());

    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0, 30));
    QElapsedTimer real;
    real.start();
    zen::Clock::setSource([start, real] { return start.addMSecs(real.elapsed() * kScale); });

    KDownloadSchedule schedule;
    KDownloadSchedule::install(&schedule);
    ScheduledSession session(*m_site, m_proxy, QTime(9, 1));
    KDownloadAppointment appointment(&session);
    appointment.Schedule();
    // The main window's minute timer, at the clock's pace.
    QTimer minute;
    QObject::connect(&minute, &QTimer::timeout, [&schedule] { schedule.CheckAppointments(); });
    minute.start(60000 / kScale);

    ASSERT_TRUE(waitFor([&] { return m_proxy->isAutoDownload(); }, 10000)) << "the appointment never started";
    const QDateTime begun = zen::Clock::now();
    ASSERT_TRUE(waitFor([&] { return !m_proxy->isAutoDownload(); }, 120000)) << "the download never ended";
    minute.stop();
    const qint64 minutes = begun.secsTo(zen::Clock::now()) / 60;
    EXPECT_TRUE(session.m_stalls.isEmpty()) << session.m_stalls.join(QLatin1Char('|')).toStdString() << "\n"
                                            << KActivityLog::PendingTextForTest().toStdString();
    ASSERT_FALSE(m_site->m_autoResults.empty());
    EXPECT_TRUE(m_site->m_autoResults.back()) << m_site->m_lastTexts.back().toStdString();
    // The dump alone takes 60,000 bytes at 300 baud: well past the bound.
    EXPECT_GT(minutes, KDownloadSchedule::kStalledMinutes + 10);
    ASSERT_TRUE(waitForEnd(30000));
    checkDownloadedEverything();
}

} // namespace
