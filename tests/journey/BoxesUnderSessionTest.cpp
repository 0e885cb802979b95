// A session that ends while one of its boxes is open, each box answered only
// after the program has run on under it for a few seconds, as a person
// reading it would: the link's end is handled under the box, and the program
// lives on once the box is answered.

#include "JourneyFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "console/KOCFrame.h"
#include "platform/Settings.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysSiteModel.h"

using namespace journey;
using zen::test::boxes;

namespace {


class BoxesUnderSession : public Journey {
protected:
    void SetUp() override
    {
        Journey::SetUp();
        // Short sets too, so that the end of a session runs its course under
        // a box that stays up for a few seconds.
        KCommTiming timing = journeyTiming();
        timing.shortSetTimeoutMs = 300;
        KProxy::setTimingForTest(timing);
    }

    // The program with one site on the simulator, selected in the bar.
    KSysSiteModel *programWithSite(zsim::SimConfig config)
    {
        SimPlace &place = startSim(kNorthPool, config);
        if (!startProgram())
            return nullptr;
        select(db().GetRootModel());
        if (config.medium == zsim::Medium::Relay)
            addRelaySite(kNorthPool);
        else
            addTcpSite(kNorthPool, place.sim->port());
        KSysSiteModel *s = site(kNorthPool);
        if (s) {
            select(s);
            db().UpdateMenuForSelection();
        }
        return s;
    }

    static QStringList boxTexts()
    {
        QStringList texts;
        for (const auto &box : boxes().boxes())
            texts << box.text;
        return texts;
    }
};


// Cancel at the access code; "Access failed" is read for a while, during
// which the session closes the controller's session and the link.
TEST_F(BoxesUnderSession, AccessFailedAnsweredAfterTheLinkClosedUnderIt)
{
    KSysSiteModel *s = programWithSite(controllerConfig(QStringLiteral("VXB"), 120, 5, zsim::Medium::Tcp));
    ASSERT_TRUE(s);
    boxes().expect(IDOK, QStringLiteral("initializeAccess not complete"));
    boxes().expectPromptAfter(1000, false);
    boxes().expectAfter(3000, IDOK, QStringLiteral("Access failed"));
    clickBar(kMonitor);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitUntilIdle(s, 30000));
    EXPECT_EQ(boxes().prompts().size(), 1);
    EXPECT_EQ(boxTexts(), (QStringList{QStringLiteral("KProxyAgentPoll::initializeAccess not complete"),
                                       QStringLiteral("Access failed")}));
    EXPECT_TRUE(waitFor([&] { return m_sims[kNorthPool].sim->openConnections() == 0; }, 5000));
}

// The relay refuses the login and closes the connection while its box is read.
TEST_F(BoxesUnderSession, RefusedRelayLoginAnsweredAfterTheRelayClosed)
{
    zsim::SimConfig config = controllerConfig(QStringLiteral("NMVEXAR"), 120, 14, zsim::Medium::Relay);
    config.relay.forcedStatus = 9;
    zen::openSettings()->setValue(QStringLiteral("Relay/Host"), QStringLiteral("localhost"));
    KSysSiteModel *s = programWithSite(config);
    ASSERT_TRUE(s);
    const QString refused =
        QStringLiteral("Tessaro: A controller matching this Serial Number and Authorization Code cannot be found.");
    boxes().expectAfter(3000, IDOK, refused);
    clickBar(kDownload);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitUntilIdle(s, 30000));
    EXPECT_EQ(boxTexts(), QStringList{refused});
    EXPECT_TRUE(s->IsDownloadFailed());
}

// The controller's line goes down while the first box of a monitoring is
// read: the user is told of it under that box, and no access code is asked
// for the session that ended.
TEST_F(BoxesUnderSession, LineDroppedUnderTheFirstBoxOfAMonitoring)
{
    KSysSiteModel *s = programWithSite(controllerConfig(QStringLiteral("VXB"), 120, 5, zsim::Medium::Tcp));
    ASSERT_TRUE(s);
    boxes().expectAfter(2000, IDOK, QStringLiteral("initializeAccess not complete"),
                        [this] { m_sims[kNorthPool].sim->stop(); });
    const QString dropped = QStringLiteral("127.0.0.1 error: The connection was closed by the remote side.");
    boxes().expect(IDOK, dropped);
    clickBar(kMonitor);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitUntilIdle(s, 30000));
    EXPECT_EQ(boxTexts(), (QStringList{QStringLiteral("KProxyAgentPoll::initializeAccess not complete"), dropped}));
    EXPECT_TRUE(boxes().prompts().isEmpty());
    EXPECT_EQ(s->GetSession() ? s->GetSession()->getMonitorState() : KProxy::NotMonitoring, KProxy::NotMonitoring);
}

// The controller's line goes down while a question of the monitoring is up:
// the access code asked at its start, or "Abort session?" as the console is
// closed. The question closes with its session, and only then is the user
// told, once, that the line went down.
TEST_F(BoxesUnderSession, AQuestionOfAMonitoringClosesWithItsSession)
{
    KSysSiteModel *s = programWithSite(controllerConfig(QStringLiteral("NCVXW"), 130, 5, zsim::Medium::Tcp));
    ASSERT_TRUE(s);
    m_monitored = kNorthPool;
    const quint16 port = m_sims[kNorthPool].sim->port();
    const QString dropped = QStringLiteral("127.0.0.1 error: The connection was closed by the remote side.");
    const auto dropLine = [this] { m_sims[kNorthPool].sim->stop(); };
    // Whether the question was closed when the line's box came up.
    bool closedFirst = false;

    // At the access code.
    boxes().expectPromptAfter(20000, true, QString(), dropLine);
    boxes().expectAfter(0, IDOK, dropped, [&] { closedFirst = boxes().prompts().value(0).closed; });
    clickBar(kMonitor);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitUntilIdle(s, 30000));
    EXPECT_TRUE(closedFirst);
    EXPECT_FALSE(boxes().prompts().value(0).accepted);
    EXPECT_EQ(boxTexts(), QStringList{dropped});
    EXPECT_EQ(s->GetSession() ? s->GetSession()->getMonitorState() : KProxy::NotMonitoring, KProxy::NotMonitoring);

    // At "Abort session?", the console being closed while monitoring view only.
    boxes().clear();
    zsim::SimConfig again = m_sims[kNorthPool].config;
    again.port = port;
    startSim(kNorthPool, again);
    boxes().expectPrompt(true, QString());
    clickBar(kMonitor);
    ASSERT_TRUE(waitFor(
        [&] { return s->GetSession() && s->GetSession()->getMonitorState() == KProxy::Monitoring && console(); },
        60000));
    closedFirst = false;
    const QString abort = QStringLiteral("You are currently monitoring. Abort session?");
    boxes().expectAfter(20000, IDYES, abort, dropLine);
    boxes().expectAfter(0, IDOK, dropped, [&] { closedFirst = boxes().boxes().value(0).closed; });
    console()->close();
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitUntilIdle(s, 30000));
    EXPECT_TRUE(closedFirst);
    EXPECT_EQ(boxTexts(), (QStringList{abort, dropped}));
    EXPECT_EQ(s->GetSession() ? s->GetSession()->getMonitorState() : KProxy::NotMonitoring, KProxy::NotMonitoring);
    EXPECT_EQ(consolePage(), nullptr);
}

} // namespace
