// Monitoring an NCVXW controller end to end against the simulator over TCP, a
// pseudo-terminal and the relay service: access levels, polling, sets, set
// lists, re-initialisation, a download in between, and the stop that clears
// the controller's permission.

#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"

#include <QFile>
#include <QRegularExpression>

using namespace sessiontest;

namespace {

class MonitorJourney : public MonitorTest, public ::testing::WithParamInterface<zsim::Medium> {
protected:
    // The monitor log's lines, ten seconds apart, come quickly.
    MonitorJourney() { m_clockSpeed = 40; }
    void startController() { startSimulator(ncvxw(GetParam())); }
    quint16 simValue(const QString &name) { return quint16(m_sim->controller().number(code(name))); }
    bool setAndWait(const QString &name, quint16 value, bool longSet = false)
    {
        const int sets = setCount();
        if (!m_proxy->setValue(code(name), KBSMP::valueBytes(value), QStringLiteral("Setting %1").arg(name), '1',
                               longSet))
            return false;
        return waitFor([&] { return setCount() > sets && !m_proxy->getPollAgent()->IsSetPending(); });
    }
    int setCount() const
    {
        int n = 0;
        for (const zsim::Exchange &ex : m_sim->transcript())
            if (ex.request && ex.request->letter == 'S' && !ex.reply.isEmpty())
                ++n;
        return n;
    }
};

TEST_P(MonitorJourney, PollsSetsAndClearsThePermissionOnStop)
{
    startController();
    addModels({"PC_TICK", "T2_PH", "T2_ORP", "T2_TEMP", "T2_PH_SETPOINT", "T2_ORP_SETPOINT", "T4_OP_CODE"});
    auto &boxes = zen::test::boxes();

    // View only with an empty code.
    ASSERT_TRUE(startMonitoring(QString()));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::ViewOnly);
    EXPECT_EQ(m_sim->controller().grantedLevel(), 1);
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("View Only access granted.")));
    EXPECT_FALSE(m_site->m_lastMonitored.isNull());
    // The alarm summary joins the polled models.
    const KProxyAgentPoll *agent = m_proxy->getPollAgent();
    ASSERT_NE(agent->GetAlarmModel(), nullptr);
    m_proxy->startMonitorLog();

    // A minute of controller time: the readings move and every model hears of them.
    const QDateTime from = simulatedNow();
    ASSERT_TRUE(waitFor([&] { return from.secsTo(simulatedNow()) >= 60; }, 20000));
    ASSERT_TRUE(waitReads(2));
    EXPECT_GE(model("T2_PH")->m_changes, 3);
    EXPECT_GE(model("PC_TICK")->m_changes, 3);
    EXPECT_TRUE(model("T2_ORP")->m_initialised);
    EXPECT_GT(agent->GetAlarmModel()->IsInitialised(), false);

    // A set above view only is refused by the controller.
    const quint16 setpoint = simValue(QStringLiteral("T2_PH_SETPOINT"));
    boxes.expect(IDOK, QStringLiteral("Security access level failure"));
    ASSERT_TRUE(setAndWait(QStringLiteral("T2_PH_SETPOINT"), 700));
    EXPECT_EQ(simValue(QStringLiteral("T2_PH_SETPOINT")), setpoint);

    // The operator code raises the level; a wrong code three times changes nothing.
    for (const char *wrong : {"111", "222", "333"})
        boxes.expectPrompt(true, QString::fromLatin1(wrong));
    EXPECT_EQ(m_proxy->changeAccessLevel(), KProxy::ViewOnly);
    boxes.expectPrompt(true, QStringLiteral("1234"));
    m_proxy->changeAccessLevel();
    ASSERT_TRUE(waitFor([&] { return m_sim->controller().grantedLevel() == 2; }));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::Operator);
    EXPECT_TRUE(m_proxy->isRaisedAccess());
    EXPECT_EQ(m_site->m_console->m_countdownRestarts, 1);

    // Accepted, and refused as out of range (no box: the value stays).
    ASSERT_TRUE(setAndWait(QStringLiteral("T2_PH_SETPOINT"), 720));
    EXPECT_EQ(simValue(QStringLiteral("T2_PH_SETPOINT")), 720);
    ASSERT_TRUE(waitReads(3));
    EXPECT_EQ(m_proxy->getValue(code(QStringLiteral("T2_PH_SETPOINT"))), 720);
    EXPECT_TRUE(model("T2_PH_SETPOINT")->m_seen.contains(720));
    ASSERT_TRUE(setAndWait(QStringLiteral("T2_PH_SETPOINT"), 900));
    EXPECT_EQ(simValue(QStringLiteral("T2_PH_SETPOINT")), 720);
    EXPECT_EQ(m_site->m_console->m_countdownRestarts, 3);

    // A second set while one waits is refused and leaves the first alone.
    ASSERT_TRUE(
        m_proxy->setValue(code(QStringLiteral("T2_ORP_SETPOINT")), KBSMP::valueBytes(650), QString(), '1', false));
    boxes.expect(IDOK, QStringLiteral("Set Value already in progress.  Please retry."));
    EXPECT_FALSE(
        m_proxy->setValue(code(QStringLiteral("T2_ORP_SETPOINT")), KBSMP::valueBytes(660), QString(), '1', false));
    ASSERT_TRUE(waitFor([&] { return !m_proxy->getPollAgent()->IsSetPending(); }));
    EXPECT_EQ(simValue(QStringLiteral("T2_ORP_SETPOINT")), 650);

    // A list of three sets, one code per request, with its texts.
    m_proxy->setSetListCodes({code(QStringLiteral("T2_ORP_SETPOINT")), code(QStringLiteral("T2_CL_SETPOINT")),
                              code(QStringLiteral("T2_PH_LOW_PT"))});
    m_proxy->setSetListValues({KBSMP::valueBytes(680), KBSMP::valueBytes(150), KBSMP::valueBytes(690)});
    const int setsBefore = setCount();
    ASSERT_TRUE(m_proxy->startSetList());
    ASSERT_TRUE(waitFor([&] { return !m_proxy->getPollAgent()->IsSetPending(); }));
    EXPECT_EQ(setCount() - setsBefore, 3);
    EXPECT_EQ(simValue(QStringLiteral("T2_ORP_SETPOINT")), 680);
    EXPECT_EQ(simValue(QStringLiteral("T2_CL_SETPOINT")), 150);
    EXPECT_EQ(simValue(QStringLiteral("T2_PH_LOW_PT")), 690);
    const QStringList lines = m_site->m_console->m_lines;
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(lines.contains(QStringLiteral("detail: Setting parameter %1 of 3.").arg(i))) << i;

    // Re-initialising: the wait box stays until the late reply.
    ASSERT_TRUE(setAndWait(QStringLiteral("PC_RE_INIT"), 1, true));
    EXPECT_FALSE(m_proxy->isWaitBoxShown());
    EXPECT_TRUE(m_site->m_console->m_lines.contains(
        QStringLiteral("wait: This may take several\nminutes and cannot be\naborted.")));
    EXPECT_TRUE(m_site->m_console->m_lines.contains(QStringLiteral("wait: closed")));

    // Stop: the clear of the permission goes out after the read in flight and is answered.
    m_proxy->stopMonitorLog();
    ASSERT_TRUE(stopMonitoring());
    const QStringList sent = requests();
    const qsizetype clear = sent.lastIndexOf(QStringLiteral("S1 3011"));
    ASSERT_GT(clear, 0) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(sent[clear - 1].startsWith(QStringLiteral("R1")));
    EXPECT_EQ(sent.mid(clear + 1), QStringList{QStringLiteral("S1 01a5")});
    EXPECT_FALSE(m_sim->transcript()[size_t(clear)].reply.isEmpty());
    EXPECT_EQ(m_sim->controller().grantedLevel(), 0);
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();

    // The monitor log: a line at most every 10 seconds, the access code masked.
    QFile file(m_site->m_folder + QStringLiteral("/monitor/monitor000.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QList<QByteArray> rows = text.split('\n');
    ASSERT_GE(rows.size(), 6);
    static const QRegularExpression row(QStringLiteral("^(\\d{1,2}):(\\d\\d):(\\d\\d)(\\t[^\\t]*){7}\\r$"));
    int previous = -1;
    for (const QByteArray &r : rows.mid(0, rows.size() - 1)) {
        const QRegularExpressionMatch m = row.match(QString::fromUtf8(r));
        ASSERT_TRUE(m.hasMatch()) << r.toStdString();
        const int seconds = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
        if (previous >= 0) {
            EXPECT_GE(seconds - previous, 10);
        }
        previous = seconds;
        EXPECT_TRUE(r.contains("\t*****"));
    }
    EXPECT_TRUE(rows.last().isEmpty());
    EXPECT_FALSE(text.contains("1234"));
    EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("1234")));
}

INSTANTIATE_TEST_SUITE_P(Media, MonitorJourney,
                         ::testing::Values(zsim::Medium::Tcp, zsim::Medium::Pty, zsim::Medium::Relay),
                         [](const auto &info) { return ::testing::PrintToString(info.param); });

} // namespace
