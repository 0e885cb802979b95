// Downloads through the relay service: TLS to the relay host, the login with
// the site's serial number and authorization code, and the relay's refusals.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/Settings.h"
#include "platform/ui/MessageBox.h"

using namespace sessiontest;

namespace {

const char *const kAuth = E2ETest::kRelayAuth;

class RelayDownload : public E2ETest {
protected:
    // Runs the simulator with the relay as its medium. The refusal test passes 9 as the forced
    // status, and the other tests keep the default of -1.
    void startRelay(int forcedStatus = -1)
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 4);
        c.medium = zsim::Medium::Relay;
        c.relay.forcedStatus = forcedStatus;
        startSimulator(c);
    }
};

TEST_F(RelayDownload, LogsInAndDownloadsEverything)
{
    startRelay();
    // Starting from a state other than RelayAuthenticated means the check after the download shows
    // that the session changed it.
    m_site->m_relayState = 4; // unverified
    ASSERT_TRUE(download());
    EXPECT_EQ(m_site->m_relayState, KSessionSite::RelayAuthenticated);
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    checkDownloadedEverything();
    EXPECT_FALSE(events().empty());
    // The authorization code is a credential, so it must stay out of the activity log text even
    // when the login succeeds.
    EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QLatin1String(kAuth)));
    const auto rows = downloadRows(m_site->m_folder);
    // downloadRows gives an empty list when the database cannot be read, so the test has to stop
    // here before rows[0] is used.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 1) << rows[0].text.toStdString();
}

TEST_F(RelayDownload, RefusedAuthorizationEndsTheSessionAndMarksTheCodeBad)
{
    startRelay(9);
    // The site begins as authenticated, so RelayBadAuthCode below can only result from this
    // refused session.
    m_site->m_relayState = KSessionSite::RelayAuthenticated;
    const QString text = QStringLiteral("Tessaro: Authorization Code for this Serial Number is no longer valid.");
    zen::test::boxes().expect(IDOK, text);
    ASSERT_TRUE(autoDownload(20000));
    EXPECT_EQ(m_site->m_relayState, KSessionSite::RelayBadAuthCode);
    // Comparing the whole list also fails if a second automatic result is recorded.
    EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
    EXPECT_EQ(m_proxy->getConnectionState(), KProxy::NotConnected);
}

TEST_F(RelayDownload, CredentialsNotSetAreRefusedBeforeLogin)
{
    startRelay();
    m_site->m_relayState = 4;
    m_site->m_relayAuth = QStringLiteral("QX7TLM4"); // seven characters
    zen::test::boxes().expect(IDOK, QStringLiteral("Tessaro Serial Number or Auth code not properly set!"));
    ASSERT_TRUE(autoDownload(20000));
    EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
    // An empty record passes too, since the only demand is that no LOGIN line was served.
    for (const ServedLine &line : readServed(m_served))
        EXPECT_NE(line.tag, QStringLiteral("LOGIN"));
}

TEST_F(RelayDownload, NoRelayHostEndsTheConnectionBeforeAnyNetworkActivity)
{
    startRelay();
    // Removed after startRelay, so nothing done there can put the host back.
    zen::openSettings()->remove(QStringLiteral("Relay/Host"));
    zen::test::boxes().expect(
        IDOK, QStringLiteral("No relay service host name is set.  Enter it in Global Settings & Preferences."));
    ASSERT_TRUE(autoDownload(20000));
    EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
    EXPECT_EQ(m_proxy->getConnectionState(), KProxy::NotConnected);
    EXPECT_EQ(m_sim->connectionCount(), 0);
}

} // namespace
