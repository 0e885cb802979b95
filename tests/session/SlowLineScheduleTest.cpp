// The automatic-download schedule watching a healthy but slow line: a
// controller whose hi-res ring is as large as the codes database allows, on
// a 300-baud serial line, with the clock and the line run a hundred times as
// fast. Its one dump takes over half an hour of the clock: the schedule's
// stall bound must not end it while its bytes arrive.

#include "E2EFixture.h"
#include "ScheduleFixture.h"

#include "ScaledClock.h"
#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/Clock.h"
#include "sitedb/KDownloadSchedule.h"

#include <optional>

using namespace sessiontest;

namespace {

class SlowLineSchedule : public E2ETest {
protected:
    void TearDown() override
    {
        zen::Clock::setSource({});
        E2ETest::TearDown();
    }
    std::optional<zen::test::ScaledClock> m_clock;
};

TEST_F(SlowLineSchedule, AHealthyDumpSlowerThanTheStallBoundFinishes)
{
    m_site->m_directSpeed = kSlowLineBaud;
    startSimulator(largestRingController());
    // Every reply, the ring's dump among them, at the line's speed.
    m_sim->addFault(pacedReplies(kSlowLineBaud * kSlowLineScale));
    m_proxy = std::make_unique<KProxy>(m_site.get());

    m_clock.emplace(QDateTime(QDate(2026, 3, 2), QTime(9, 0, 30)), kSlowLineScale);
    zen::Clock::setSource([this] { return m_clock->now(); });

    ScheduleOnClock schedule(*m_site, m_proxy, QTime(9, 1), kSlowLineScale);
    ASSERT_TRUE(waitFor([&] { return m_proxy->isAutoDownload(); }, 10000)) << "the appointment never started";
    ASSERT_TRUE(waitFor([&] { return !m_proxy->isAutoDownload(); }, 120000)) << "the download never ended";
    EXPECT_TRUE(schedule.session.m_stalls.isEmpty())
        << schedule.session.m_stalls.join(QLatin1Char('|')).toStdString() << "\n"
        << KActivityLog::PendingTextForTest().toStdString();
    ASSERT_FALSE(m_site->m_autoResults.empty());
    EXPECT_TRUE(m_site->m_autoResults.back()) << m_site->m_lastTexts.back().toStdString();
    // The dump alone takes 60,000 bytes at 300 baud: well past the bound.
    EXPECT_GT(schedule.minutesRun(), KDownloadSchedule::kStalledMinutes + 10);
    ASSERT_TRUE(waitForEnd(30000));
    checkDownloadedEverything();
}

} // namespace
