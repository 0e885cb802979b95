// The session's boxes with the world going on under them, against the
// simulator: the reply parser's boxes hold to the run check, an access code
// typed while a download runs raises the level, and a download clicked while
// monitoring is set up is told, not recorded as a failure.

#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"

using namespace sessiontest;

namespace {

constexpr const char *kSettingUp = "North Pool is being set up for monitoring.  The download was not started.";

class SessionBoxes : public MonitorTest {
protected:
    bool waitClosed()
    {
        return waitFor([this] {
            return m_proxy->getConnectionState() == KProxy::NotConnected &&
                   m_proxy->getMonitorState() == KProxy::NotMonitoring;
        });
    }
    int boxesWith(const QString &text) const
    {
        int n = 0;
        for (const auto &box : zen::test::boxes().boxes())
            n += box.text.contains(text);
        return n;
    }
};

// The controller refuses the access level ("Security access level failure",
// a box of the reply's parse), and the set-up is stopped while that box is
// up: nothing more is asked or recorded about it (no level is taken as
// granted), and nothing is sent for it.
TEST_F(SessionBoxes, ASetUpStoppedUnderTheParsersBoxAsksNothingMore)
{
    startSimulator(ncvxw());
    zsim::FaultRule refused;
    refused.action = zsim::FaultAction::SetStatus;
    refused.letter = 'S';
    refused.code = code(QStringLiteral("T3_OP_RMTACCESS"));
    refused.times = 0;
    refused.value = 9;
    m_sim->addFault(refused);
    addModels({"PC_TICK"});
    auto &boxes = zen::test::boxes();
    boxes.expectPrompt(true, QStringLiteral("1234"));
    boxes.expectAfter(0, IDOK, QStringLiteral("Security access level failure"), [&] { m_proxy->closeSession(); });
    m_proxy->startMonitoring();
    ASSERT_TRUE(waitClosed());
    ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }));
    // Long enough for a step taken up again after the box to show.
    QElapsedTimer clock;
    clock.start();
    waitFor([&] { return clock.elapsed() > 300; });
    EXPECT_EQ(boxesWith(QStringLiteral("Retry connection attempt?")), 0);
    EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("access granted")));
    EXPECT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(m_sim->controller().grantedLevel(), 0);
}

// The edit's access prompt answered while a download runs under the
// monitoring: the level is the one typed, and the controller grants it once
// the download lets the poll go on.
TEST_F(SessionBoxes, AnAccessCodeTypedWhileADownloadRunsRaisesTheLevel)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK"});
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::ViewOnly);
    m_sim->addFault(lateReplies(40));
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));

    zen::test::boxes().expectPrompt(true, QStringLiteral("1234"));
    EXPECT_EQ(m_proxy->changeAccessLevel(), KProxy::Operator);
    EXPECT_EQ(m_proxy->getDownloadState(), KProxy::Downloading) << "answered after the download";
    EXPECT_EQ(m_sim->controller().grantedLevel(), 1) << "the permission went out while the poll was paused";

    m_sim->clearFaults();
    ASSERT_TRUE(waitFor([&] { return m_sim->controller().grantedLevel() == 2; }, 60000));
    EXPECT_EQ(m_proxy->getMonitorState(), KProxy::Monitoring);
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::Operator);
    EXPECT_TRUE(m_proxy->isRaisedAccess());
    ASSERT_TRUE(stopMonitoring());
}

// A download clicked while the access code is asked (monitoring being set
// up), and while the link of a refused monitoring closes: a box says why,
// and no attempt is recorded. Once the link is down the download runs.
TEST_F(SessionBoxes, ADownloadClickedWhileMonitoringIsSetUpIsToldAndNotRecorded)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK"});
    auto &boxes = zen::test::boxes();
    const int endsBefore = ends();
    const auto click = [&] {
        boxes.expect(IDOK, QString::fromLatin1(kSettingUp));
        EXPECT_FALSE(m_proxy->startDownload());
        EXPECT_EQ(m_proxy->getDownloadState(), KProxy::NoDownload);
    };

    boxes.expectPromptAfter(0, true, QString(), click);
    m_proxy->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::Monitoring; }));
    EXPECT_EQ(boxes.pendingAnswers(), 0);
    EXPECT_EQ(ends(), endsBefore) << m_site->m_lastTexts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(stopMonitoring());

    boxes.expectPrompt(false);
    boxes.expectAfter(0, IDOK, QStringLiteral("Access failed"), click);
    m_proxy->startMonitoring();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(boxes.pendingAnswers(), 0);
    EXPECT_EQ(ends(), endsBefore) << m_site->m_lastTexts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxesWith(QString::fromLatin1(kSettingUp)), 2);

    ASSERT_TRUE(download());
    ASSERT_EQ(ends(), endsBefore + 1);
    EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running)) << m_site->m_lastTexts.back().toStdString();
}

// One question at a time: "Abort download?" left up while the line falls
// silent. The failure met under it waits for the user's answer: nothing is
// asked on top of it, and his box is closed by nothing but his answer. After
// his No the failure's own question comes, and its No ends the download with
// the line's cause.
TEST_F(SessionBoxes, AFailureUnderTheUsersQuestionWaitsForHisAnswer)
{
    shortenTableTimeouts();
    startSimulator(ncvxw());
    // Slow enough for the Quit to come mid-download.
    m_sim->addFault(lateReplies(100));
    auto &boxes = zen::test::boxes();
    const int endsBefore = ends();
    if (!m_proxy)
        m_proxy = std::make_unique<KProxy>(m_site.get());
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
    int stackedUnder = -1;
    bool closedUnder = true;
    boxes.expectAfter(0, IDNO, QStringLiteral("Abort download?"), [&] {
        m_sim->addFault(unanswered());
        // Longer than the line takes to give the request up (12 short time-outs).
        waitFor([] { return false; }, 10000);
        stackedUnder = boxesWith(QStringLiteral("Continue downloading?"));
        closedUnder = boxes.boxes().last().closed;
    });
    boxes.expect(IDNO, QStringLiteral("No response from controller; Continue downloading?"));
    m_proxy->abortSession(false);
    EXPECT_EQ(stackedUnder, 0) << "a question was asked on top of the user's";
    EXPECT_FALSE(closedUnder) << "the user's question was closed under him";
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(boxes.pendingAnswers(), 0);
    ASSERT_EQ(ends(), endsBefore + 1);
    EXPECT_TRUE(m_site->m_lastTexts.back().startsWith(QStringLiteral("No response from controller")))
        << m_site->m_lastTexts.back().toStdString();
}

} // namespace

namespace {

// The same for a monitoring: its poll failing under "Abort session?" asks
// nothing on top; the failure waits for the user's answer.
TEST_F(SessionBoxes, APollFailureUnderTheUsersQuestionWaitsForHisAnswer)
{
    shortenTableTimeouts();
    startSimulator(ncvxw());
    addModels({"PC_TICK"});
    ASSERT_TRUE(startMonitoring(QString()));
    auto &boxes = zen::test::boxes();
    int stackedUnder = -1;
    bool closedUnder = true;
    boxes.expectAfter(0, IDNO, QStringLiteral("Abort session?"), [&] {
        m_sim->addFault(unanswered());
        // Longer than the line takes to give a poll read up.
        waitFor([] { return false; }, 10000);
        stackedUnder = boxesWith(QStringLiteral("Continue monitoring?"));
        closedUnder = boxes.boxes().last().closed;
    });
    boxes.expect(IDNO, QStringLiteral("No response from controller; Continue monitoring?"));
    m_proxy->abortSession(false);
    EXPECT_EQ(stackedUnder, 0) << "a question was asked on top of the user's";
    EXPECT_FALSE(closedUnder) << "the user's question was closed under him";
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(boxes.pendingAnswers(), 0);
}

} // namespace
