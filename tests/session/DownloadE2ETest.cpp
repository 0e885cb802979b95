// Downloads from the controller simulator, end to end, checked against what
// the simulator served.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "logdb/KLogDBMgr.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFileInfo>

using namespace sessiontest;

namespace {

class DownloadE2E : public E2ETest, public ::testing::WithParamInterface<std::tuple<QString, zsim::Medium>> {
protected:
    zsim::SimConfig config() const
    {
        const QString type = std::get<0>(GetParam());
        zsim::SimConfig c = simConfig(type, type == QLatin1String("VXB") ? 120 : 160, 11);
        c.medium = std::get<1>(GetParam());
        return c;
    }
    std::vector<DownloadRow> attemptRows()
    {
        m_site->closeLogs();
        return downloadRows(m_site->m_folder);
    }
    // The values the controller's session variable was set to, in order.
    QStringList sessionSets() const
    {
        QStringList values;
        for (const ServedLine &line : readServed(m_served))
            if (line.tag == QLatin1String("SET") && line.num("code") == 0x01A5)
                values << line.fields.value(QStringLiteral("value"));
        return values;
    }
};

TEST_P(DownloadE2E, FirstDownloadThenOnlyWhatIsNew)
{
    m_site->m_name = QStringLiteral("Pump/House");
    startSimulator(config());
    ASSERT_TRUE(download());
    // The database stays open after the download, its journal emptied into it.
    const QFileInfo journal(KLogDBMgr::DatabasePath(m_site->m_folder) + QStringLiteral("-wal"));
    ASSERT_TRUE(m_site->m_logs);
    EXPECT_EQ(journal.exists() ? journal.size() : 0, 0);
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    checkDownloadedEverything();
    EXPECT_FALSE(events().empty());
    EXPECT_EQ(sessionSets(), (QStringList{QStringLiteral("0200"), QStringLiteral("0000")}));

    auto first = attemptRows();
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0].type, 0);
    EXPECT_EQ(first[0].status, 1) << first[0].text.toStdString();
    EXPECT_EQ(first[1].type, 2);
    EXPECT_TRUE(first[1].text.startsWith(QStringLiteral("Pump_House Status Report "))) << first[1].text.toStdString();
    EXPECT_EQ(m_site->m_statusReport, first[1].text);
    QFile report(QDir(m_site->m_folder).filePath(QStringLiteral("StatusReports/") + first[1].text));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().split('\n');
    ASSERT_GT(lines.size(), 3);
    EXPECT_EQ(lines[0], QByteArray("Site Name:  Pump/House\r"));
    EXPECT_TRUE(lines[1].startsWith("Status Report created on:   at ")) << lines[1].toStdString();
    // One line per status-report value: the label in 35 columns, a blank, the value.
    for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].endsWith('\r'));
        EXPECT_GE(lines[i].size(), 37) << lines[i].toStdString();
        EXPECT_EQ(lines[i].at(35), ' ') << lines[i].toStdString();
    }

    // The controller has moved on four hours: only that is fetched.
    startSimulator(later(config(), 240));
    ASSERT_TRUE(download());
    checkDownloadedEverything();
    const bool hiLo = std::get<0>(GetParam()) == QLatin1String("VXB");
    EXPECT_GT(rows(hiLo ? QStringLiteral("hires") : QStringLiteral("xmin")).size(),
              (hiLo ? m_hiBefore : m_xminBefore).size());
    const auto second = attemptRows();
    ASSERT_GT(second.size(), first.size());
    EXPECT_EQ(second[first.size()].status, 1);
}

TEST_P(DownloadE2E, ChangedLoggingStartsNewTablesAndRepeatsNothing)
{
    startSimulator(config());
    ASSERT_TRUE(download());
    const bool hiLo = std::get<0>(GetParam()) == QLatin1String("VXB");
    zsim::SimConfig changed = later(config(), 300);
    if (hiLo)
        changed.controller.hiFreqIndex = 7; // 15 minutes instead of 30
    else
        changed.controller.xminInterval = 5;
    startSimulator(changed);
    ASSERT_TRUE(download());
    checkDownloadedEverything();
    m_site->closeLogs();
    const QString table = hiLo ? QStringLiteral("configHi") : QStringLiteral("configuration");
    EXPECT_EQ(queryRows(m_site->m_folder, QStringLiteral("SELECT 1 FROM \"%1\"").arg(table)).size(), 2u);
    if (hiLo) { // the unchanged resolution goes on in its table
        EXPECT_EQ(queryRows(m_site->m_folder, QStringLiteral("SELECT 1 FROM configLo")).size(), 1u);
    }
}

// A changed logging configuration seen when nothing has been logged the new
// way yet: the download after it must go on from the old table's last row.
class LoggingChangeE2E : public E2ETest, public ::testing::WithParamInterface<QString> {};

TEST_P(LoggingChangeE2E, NothingNewAtTheChangeRepeatsNothingLater)
{
    const bool hiLo = GetParam() == QLatin1String("VXB");
    zsim::SimConfig c = simConfig(GetParam(), hiLo ? 120 : 160, 11);
    c.medium = zsim::Medium::Tcp;
    c.controller.minute = 600; // on the logging grid of both the old and the new configuration
    startSimulator(c);
    ASSERT_TRUE(download());
    zsim::SimConfig changed = c;
    if (hiLo)
        changed.controller.hiFreqIndex = 7; // 15 minutes instead of 30
    else
        changed.controller.xminInterval = 5;
    startSimulator(changed);
    ASSERT_TRUE(download());
    startSimulator(later(changed, 120));
    ASSERT_TRUE(download());
    checkDownloadedEverything();
    // Over the old table and the new one, every time stamp comes once and in order.
    const auto all = rows(hiLo ? QStringLiteral("hires") : QStringLiteral("xmin"));
    ASSERT_FALSE(all.empty());
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(std::make_pair(all[i - 1][0], all[i - 1][1]), std::make_pair(all[i][0], all[i][1])) << "row " << i;
}

INSTANTIATE_TEST_SUITE_P(Shipped, LoggingChangeE2E, ::testing::Values(QStringLiteral("VXB"), QStringLiteral("VEXARD")),
                         [](const auto &info) { return info.param.toStdString(); });

INSTANTIATE_TEST_SUITE_P(Shipped, DownloadE2E,
                         ::testing::Values(std::make_tuple(QStringLiteral("VXB"), zsim::Medium::Tcp),
                                           std::make_tuple(QStringLiteral("VXB"), zsim::Medium::Pty),
                                           std::make_tuple(QStringLiteral("VEXARD"), zsim::Medium::Tcp),
                                           std::make_tuple(QStringLiteral("VEXARD"), zsim::Medium::Pty)),
                         [](const auto &info) {
                             return std::get<0>(info.param).toStdString() +
                                    (std::get<1>(info.param) == zsim::Medium::Tcp ? "_Tcp" : "_Pty");
                         });

} // namespace
