// Downloads through the relay service: TLS to the relay host, the login with
// the site's serial number and authorization code, and the relay's refusals.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "datadict/KSystemTypes.h"
#include "platform/Settings.h"
#include "platform/ui/MessageBox.h"
#include "sim/Certificates.h"

#include <QFile>

using namespace sessiontest;

namespace {

constexpr quint32 kSerial = 12345678;
const char *const kAuth = "QX7TLM42";

class RelayDownload : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        m_ca = zsim::makeCertificateAuthority(QStringLiteral("Zenthora Test CA"));
        m_server = zsim::makeServerCertificate(zsim::CertSpec{}, m_ca);
        ASSERT_TRUE(m_ca.isValid() && m_server.isValid());
        const QString caFile = m_folder + QStringLiteral("/ca.pem");
        QFile f(caFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m_ca.certPem);
        f.close();
        m_oldCertFile = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", caFile.toLocal8Bit());
        zen::openSettings()->setValue(QStringLiteral("Relay/Host"), QStringLiteral("localhost"));
    }
    void TearDown() override
    {
        E2ETest::TearDown();
        KProxy::setRelayPortForTest(0);
        zen::openSettings()->remove(QStringLiteral("Relay/Host"));
        if (m_oldCertFile.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", m_oldCertFile);
    }
    void startRelay(int forcedStatus = -1)
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 4);
        c.medium = zsim::Medium::Relay;
        c.relay.certPem = m_server.certPem;
        c.relay.keyPem = m_server.keyPem;
        c.relay.serial = kSerial;
        c.relay.authCode = kAuth;
        c.relay.forcedStatus = forcedStatus;
        startSimulator(c);
        m_site->m_connectionType = KSessionSite::Relay;
        m_site->m_relaySerial = SerialToRelaySiteId(kSerial);
        m_site->m_relayAuth = QString::fromLatin1(kAuth);
        KProxy::setRelayPortForTest(m_sim->port());
    }

    zsim::PemPair m_ca;
    zsim::PemPair m_server;
    QByteArray m_oldCertFile;
};

TEST_F(RelayDownload, LogsInAndDownloadsEverything)
{
    startRelay();
    m_site->m_relayState = 4; // unverified
    ASSERT_TRUE(download());
    EXPECT_EQ(m_site->m_relayState, KSessionSite::RelayAuthenticated);
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    checkDownloadedEverything();
    EXPECT_FALSE(events().empty());
    EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QLatin1String(kAuth)));
    const auto rows = downloadRows(m_site->m_folder);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 1) << rows[0].text.toStdString();
}

TEST_F(RelayDownload, RefusedAuthorizationEndsTheSessionAndMarksTheCodeBad)
{
    startRelay(9);
    m_site->m_relayState = KSessionSite::RelayAuthenticated;
    const QString text = QStringLiteral("Tessaro: Authorization Code for this Serial Number is no longer valid.");
    zen::test::boxes().expect(IDOK, text);
    ASSERT_TRUE(autoDownload(20000));
    EXPECT_EQ(m_site->m_relayState, KSessionSite::RelayBadAuthCode);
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
    for (const ServedLine &line : readServed(m_served))
        EXPECT_NE(line.tag, QStringLiteral("LOGIN"));
}

TEST_F(RelayDownload, NoRelayHostEndsTheConnectionBeforeAnyNetworkActivity)
{
    startRelay();
    zen::openSettings()->remove(QStringLiteral("Relay/Host"));
    zen::test::boxes().expect(
        IDOK, QStringLiteral("No relay service host name is set.  Enter it in Global Settings & Preferences."));
    ASSERT_TRUE(autoDownload(20000));
    EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
    EXPECT_EQ(m_proxy->getConnectionState(), KProxy::NotConnected);
    EXPECT_EQ(m_sim->connectionCount(), 0);
}

} // namespace
