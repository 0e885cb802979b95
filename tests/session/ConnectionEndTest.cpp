// How a TCP session ends when the program ends it, and the warning for a
// firmware the codes database knows only by an older version.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "platform/ui/MessageBox.h"

using namespace sessiontest;

namespace {

class ConnectionEnd : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        // Short reply time-outs until the controller type's own are known.
        m_timing.readTimeoutMs = 300;
        m_timing.setTimeoutMs = 300;
        m_timing.shortSetTimeoutMs = 300;
        applyTiming();
    }
    std::vector<DownloadRow> attemptRows()
    {
        m_site->closeLogs();
        return downloadRows(m_site->m_folder);
    }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto &box : zen::test::boxes().boxes())
            texts << box.caption + QStringLiteral(": ") + box.text;
        return texts;
    }
};

TEST_F(ConnectionEnd, AControllerOfAnotherTypeIsRefusedAndTheCloseIsNoPeerFault)
{
    startSimulator(simConfig(QStringLiteral("VXB"), 120, 3));
    m_site->m_system = KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160"));
    zen::test::boxes().expect(IDOK, QStringLiteral("expecting the controller to be a VEXARD, but found VXB"));
    ASSERT_TRUE(download());
    // The one box of the refusal, no "closed by the remote side" after it.
    EXPECT_EQ(boxTexts().size(), 1) << boxTexts().join(QLatin1Char('\n')).toStdString();
    // The controller was told the session ended before the link closed.
    QStringList sets;
    for (const ServedLine &line : readServed(m_served))
        if (line.tag == QLatin1String("SET") && line.num("code") == 0x01A5)
            sets << line.fields.value(QStringLiteral("value"));
    EXPECT_EQ(sets, (QStringList{QStringLiteral("0200"), QStringLiteral("0000")}));
}

TEST_F(ConnectionEnd, GivingUpOnASilentControllerClosesWithoutAPeerFault)
{
    zsim::SimConfig config = simConfig(QStringLiteral("VXB"), 120, 3);
    zsim::FaultRule silence;
    silence.action = zsim::FaultAction::Drop;
    silence.times = 0;
    config.faults.push_back(silence);
    startSimulator(config);
    zen::test::boxes().expect(IDNO, QStringLiteral("No response from controller; Continue connection setup?"));
    ASSERT_TRUE(download(60000));
    EXPECT_EQ(boxTexts().size(), 1) << boxTexts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ConnectionEnd, AFirmwareNewerThanEveryKnownVersionWarnsAndGoesOn)
{
    // The codes of version 120, under a firmware number no row names.
    zsim::SimConfig config = simConfig(QStringLiteral("VXB"), 120, 3);
    config.controller.values.emplace_back(QStringLiteral("0x0003"), QStringLiteral("125"));
    startSimulator(config);
    zen::test::boxes().expect(IDOK, QStringLiteral("This version of Zenthora 3 does not fully\nsupport the version of "
                                                   "firmware running on this system."));
    ASSERT_TRUE(download());
    ASSERT_EQ(zen::test::boxes().boxes().size(), 1);
    const auto &box = zen::test::boxes().boxes().front();
    EXPECT_EQ(box.caption, QStringLiteral("Connection Manager"));
    EXPECT_TRUE(box.text.endsWith(QStringLiteral("Please contact your distributer to request an updated version.")));
    EXPECT_TRUE(box.style & MB_AUTOCLOSE);
    // Served as the version below it.
    EXPECT_EQ(m_site->m_system.GetSystemVersion(), QStringLiteral("120"));
    const auto rows = attemptRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().status, 1) << rows.front().text.toStdString();
}

} // namespace
