// The connection set-up against the simulator: the controller's session
// variable, and the refusals of the type and firmware check.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/KComManager.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentCnxn.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

#include <QDir>

using namespace sessiontest;

namespace {

// Runs whole downloads against a simulated controller and checks how connection set-up ends, both
// when it is refused and when it succeeds. A test configures and starts the simulator, prepares
// what the site has stored about its controller, and then lets the fixture run the download. The
// outcome is read back from several places: the lines the simulator served, the results reported
// to the site, the activity log and the rows of the Downloads table. The site's logs are closed
// before those rows are read.
struct Refusal {
    const char *name;
    const char *storedType; // the site's type before the download ("" none)
    const char *valueName;  // a value the controller reports instead
    const char *value;
    const char *box;
    // Searched for inside the summary row, whose text also carries a coloured time in front and a
    // duration behind.
    const char *attemptText;
};

// The first row changes nothing in the simulator, so the stored type alone causes the mismatch.
// The other two store the matching VXB, so the value reported by the controller is what gets
// refused.
const Refusal kRefusals[] = {
    {"OtherType", "VEXARD", "", "",
     "Zenthora 3 is expecting the controller to be a VEXARD, but found VXB;  Connection failed.",
     "Zenthora 3 is expecting the controller to be a VEXARD, but found VXB;  Connection failed.; Download aborted."},
    {"UnknownTypeNumber", "VXB", "PC_SYSTYPE", "99", "Invalid system contacted.",
     "Invalid system contacted; Download aborted."},
    {"FirmwareTooOld", "VXB", "PC_PROG_VER", "100", "The system's software version is not supported",
     "The system's software version is not supported; Download aborted."},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal; without it a failing case would print as raw bytes.
void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name << ": \"" << r.box << "\"";
}

class ConnectionRefusal : public E2ETest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConnectionRefusal, ClosesTheControllerSessionAndFailsTheAttempt)
{
    const Refusal &r = GetParam();
    zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 2);
    if (*r.valueName)
        c.controller.values.push_back({QString::fromLatin1(r.valueName), QString::fromLatin1(r.value)});
    startSimulator(c);
    // A site that has downloaded before keeps its type and its log database.
    const QString type = QString::fromLatin1(r.storedType);
    // The version follows the type: "OtherType" stores VEXARD 160 while the simulator answers as
    // VXB 120.
    m_site->m_system = KSysTypeVer(type, type == QLatin1String("VXB") ? QStringLiteral("120") : QStringLiteral("160"));
    ASSERT_TRUE(m_site->m_values.init(m_site.get()));
    m_site->m_values.setValue(0x0010, type == QLatin1String("VXB") ? 1 : 5);
    // The answer is queued first because the box comes up while the download runs.
    zen::test::boxes().expect(IDOK, QString::fromLatin1(r.box));
    ASSERT_TRUE(autoDownload(20000));

    // The controller's session was opened, then closed again.
    QStringList sets;
    for (const ServedLine &line : readServed(m_served))
        if (line.tag == QLatin1String("SET") && line.num("code") == KProxyAgentCnxn::kSessionCode)
            sets << line.fields.value(QStringLiteral("value"));
    // Comparing the whole list also fails on a missing close, a repeated open or the wrong order.
    EXPECT_EQ(sets, (QStringList{QStringLiteral("0200"), QStringLiteral("0000")}));
    EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
    m_site->closeLogs();
    const auto rows = downloadRows(m_site->m_folder);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 2);
    EXPECT_TRUE(rows[0].text.contains(QString::fromLatin1(r.attemptText))) << rows[0].text.toStdString();
    EXPECT_TRUE(events().empty());
}

// The case's name becomes the end of the test's name, as in ".../OtherType", so names must be
// unique and hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Check, ConnectionRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(E2ETest, UnreachablePeerClosesTheAttemptAndReportsTheAutoDownloadOnce)
{
    startSimulator(simConfig(QStringLiteral("VXB"), 120, 2));
    // This good download leaves the site with a log database, so the failing attempts below have a
    // table to write to.
    ASSERT_TRUE(download());
    m_sim->stop();
    m_site->m_connectionType = KSessionSite::Direct; // a COM port with no device
    m_site->m_port = 5;
    ASSERT_TRUE(autoDownload(20000));
    EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
    EXPECT_EQ(m_proxy->getAttempt().GetState(), KDownloadAttempt::Idle);
    m_site->closeLogs();
    const auto rows = downloadRows(m_site->m_folder);
    ASSERT_GE(rows.size(), 4u);
    // An attempt's last row is its list of counts, so the summary of one without extra rows is
    // next to last: index 2 of 4.
    const DownloadRow &summary = rows[rows.size() - 2];
    EXPECT_EQ(summary.type, 0);
    EXPECT_EQ(summary.status, 2);
    EXPECT_TRUE(summary.text.contains(QStringLiteral("Unknown Error; Download aborted.")))
        << summary.text.toStdString();

    // A download asked for by hand records why it could not start.
    zen::test::boxes().expect(IDOK, QStringLiteral("Port not available."));
    EXPECT_FALSE(m_proxy->startDownload());
    EXPECT_EQ(m_proxy->getAttempt().GetState(), KDownloadAttempt::Idle);
    m_site->closeLogs();
    const auto manual = downloadRows(m_site->m_folder);
    // The attempt by hand adds a summary and a list of counts, which puts its summary at the old
    // row count.
    ASSERT_EQ(manual.size(), rows.size() + 2);
    EXPECT_TRUE(manual[rows.size()].text.contains(QStringLiteral("Connection failed; Download aborted.")))
        << manual[rows.size()].text.toStdString();
}

} // namespace

namespace {

TEST_F(E2ETest, NetworkManagerReadsItsNetworkCodesAndWritesNoStatusReport)
{
    startSimulator(simConfig(QStringLiteral("NMVEXAR"), 120, 6));
    ASSERT_TRUE(download());
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        KActivityLog::PendingTextForTest().contains(QStringLiteral("(North Pool) Retrieving network codes...")));
    checkDownloadedEverything();
    EXPECT_FALSE(QDir(m_site->m_folder).exists(QStringLiteral("StatusReports")));
    m_site->closeLogs();
    const auto rows = downloadRows(m_site->m_folder);
    // A summary and a list of counts; a status report would have added a third row, of type 2.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, 1) << rows[0].text.toStdString();
    EXPECT_EQ(rows[1].type, 1);
}

} // namespace

namespace {

TEST_F(E2ETest, VexarDirectLinkWithoutRadioDownloadsWithHandshakeOn)
{
    zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 8);
    c.medium = zsim::Medium::Pty;
    startSimulator(c);
    m_site->m_radio = 0;
    ASSERT_TRUE(download());
    // Checked after the download has ended, so the engine must still have the handshake on by
    // then.
    EXPECT_TRUE(m_proxy->getEngine()->isHandshakeOn());
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("(North Pool) Retrieving remote codes...")));
    checkDownloadedEverything();
}

} // namespace
