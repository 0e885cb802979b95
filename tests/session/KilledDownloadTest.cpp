// Downloads killed at a chosen write: a child process stops itself there, the
// download runs again, and the log database must hold what one download that
// was never interrupted stores.

#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "logdb/KLogDBMgr.h"
#include "platform/db/Database.h"

#include <QDir>
#include <csignal>
#include <sqlite3.h>

using namespace sessiontest;

namespace {

const char *const kFolderVar = "ZEN_KILL_FOLDER";
// A table rows are stored in, or a name prefix ending in '*' for a table created.
const char *const kWriteVar = "ZEN_KILL_WRITE";
const char *const kAtVar = "ZEN_KILL_AT";
const QString kChild = QStringLiteral("KilledDownload.DISABLED_ChildKilledAtTheChosenWrite");
// How long the child's download may take; the child is killed from here only
// when it hangs past that.
constexpr int kChildDownloadMs = 60000;

zsim::SimConfig killConfig()
{
    zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
    // Two event days, enough events that some share a second with the one before.
    c.controller.eventDays = {{61476, 40}, {61477, 30}};
    return c;
}

class KilledDownload : public E2ETest {
protected:
    // The contents one uninterrupted download stores (in the fixture's site).
    QStringList referenceDownload()
    {
        startSimulator(killConfig());
        EXPECT_TRUE(download());
        m_reference = events();
        m_site->closeLogs();
        return logContents(m_site->m_folder);
    }
    // A download into a new site folder, killed in a child process after the
    // `at`-th matching write; then run again here. Returns what it stored.
    QStringList killedThenRunAgain(const QString &write, int at)
    {
        const QString folder = zen::test::freshFolder(QStringLiteral("killed")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        const zen::test::ChildRun child = zen::test::runChildTest(kChild,
                                                                  {{QLatin1String(kFolderVar), folder},
                                                                   {QLatin1String(kWriteVar), write},
                                                                   {QLatin1String(kAtVar), QString::number(at)}},
                                                                  kChildDownloadMs + 30000);
        EXPECT_TRUE(child.finished && child.crashed) << "the child was not stopped at the chosen write:\n"
                                                     << child.output.toStdString();
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        startSimulator(killConfig());
        EXPECT_TRUE(download());
        m_site->closeLogs();
        return logContents(folder);
    }

    std::vector<Row> m_reference;
};

TEST_F(KilledDownload, DISABLED_ChildKilledAtTheChosenWrite)
{
    const QString folder = qEnvironmentVariable(kFolderVar);
    const QString write = qEnvironmentVariable(kWriteVar);
    const int at = qEnvironmentVariableIntValue(kAtVar);
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_GT(at, 0);
    zen::test::boxes().setFailureHandler({});
    m_site = std::make_unique<FakeSite>(folder);
    int count = 0;
    zen::db::Database::setWriteHookForTest([&](const QString &table, bool created) {
        const bool match = write.endsWith(QLatin1Char('*')) ? created && table.startsWith(write.chopped(1))
                                                            : !created && table == write;
        if (match && ++count == at)
            raise(SIGKILL);
    });
    startSimulator(killConfig());
    download(kChildDownloadMs);
    zen::db::Database::setWriteHookForTest({});
}

TEST_F(KilledDownload, EventSharingTheSecondOfTheLastStoredOneIsStoredByTheNextDownload)
{
    const QStringList reference = referenceDownload();
    // The first stored event that shares its second with the one before: the
    // kill comes right after that one before is stored.
    size_t at = 0;
    for (size_t i = 1; i < m_reference.size() && at == 0; ++i)
        if (std::equal(m_reference[i].begin(), m_reference[i].begin() + 4, m_reference[i - 1].begin()))
            at = i;
    ASSERT_GT(at, 0u) << "no two events share a second";
    EXPECT_EQ(killedThenRunAgain(QStringLiteral("events"), int(at)), reference);
}

TEST_F(KilledDownload, HistoryTableWithoutItsConfigurationRowIsNotLeftBehind)
{
    const QStringList reference = referenceDownload();
    ASSERT_TRUE(reference.contains(QStringLiteral("table xmin0")));
    // Killed right after the table is created, before the row naming it.
    EXPECT_EQ(killedThenRunAgain(QStringLiteral("xmin*"), 1), reference);
}

// A write that fails at a chosen row: the attempt fails with the cause, what
// the failed batch did is not kept, and the next download stores what one
// uninterrupted download stores.
TEST_F(KilledDownload, AWriteThatFailsLeavesNothingTheNextDownloadWouldSkip)
{
    const QStringList reference = referenceDownload();
    // The second of the first two events that share a second.
    int pair = 0;
    for (size_t i = 1; i < m_reference.size() && pair == 0; ++i)
        if (std::equal(m_reference[i].begin(), m_reference[i].begin() + 4, m_reference[i - 1].begin()))
            pair = int(i) + 1;
    ASSERT_GT(pair, 0) << "no two events share a second";
    ASSERT_TRUE(reference.contains(QStringLiteral("table xmin0")));

    struct Case {
        const char *table;
        int at;
        const char *box;
        const char *cause;
    };
    const Case cases[] = {
        {"events", pair, "An error occured while storing events.", "Events of "},
        // The configuration row naming a new history table.
        {"configuration", 1, "A problem was encountered storing history data.", "History could not be stored"},
        // A sample in the middle of the history.
        {"xmin0", 5, "A problem was encountered storing history data.", "History could not be stored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        const QString folder = zen::test::freshFolder(QStringLiteral("failed")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        KActivityLog::ResetForTest();
        int count = 0;
        zen::db::Database::setWriteFailureForTest(
            [&](const QString &table) { return table == QLatin1String(c.table) && ++count == c.at; });
        zen::test::boxes().expect(IDOK, QString::fromLatin1(c.box));
        startSimulator(killConfig());
        EXPECT_TRUE(download());
        zen::db::Database::setWriteFailureForTest({});
        EXPECT_EQ(count, c.at);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QLatin1String(c.cause)));
        m_site->closeLogs();
        const auto failed = downloadRows(folder);
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed[0].status, 2) << failed[0].text.toStdString();
        EXPECT_TRUE(failed[0].text.contains(QLatin1String(c.cause))) << failed[0].text.toStdString();
        EXPECT_TRUE(failed[0].text.contains(QStringLiteral("disk I/O error"))) << failed[0].text.toStdString();

        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        startSimulator(killConfig());
        EXPECT_TRUE(download());
        m_site->closeLogs();
        EXPECT_EQ(logContents(folder), reference);
        const auto rows = downloadRows(folder);
        ASSERT_GT(rows.size(), failed.size());
        EXPECT_EQ(rows[failed.size()].status, 1) << rows[failed.size()].text.toStdString();
    }
}

// A write that fails in the middle of a day: that day's rows go back with
// it, the days before stay, and the next download stores the day whole.
struct MidDayCase {
    const char *type;
    int version;
    const char *table;
};

void PrintTo(const MidDayCase &c, std::ostream *os)
{
    *os << c.type << " " << c.version << ", table " << c.table;
}

class MidDayFailure : public KilledDownload, public ::testing::WithParamInterface<MidDayCase> {};

TEST_P(MidDayFailure, KeepsNoRowOfThatDay)
{
    const MidDayCase &c = GetParam();
    const zsim::SimConfig config = simConfig(QString::fromLatin1(c.type), c.version, 11);
    const QString table = QString::fromLatin1(c.table);
    const QString daysOf = QStringLiteral("SELECT date FROM %1 ORDER BY rowid").arg(table);
    startSimulator(config);
    ASSERT_TRUE(download());
    m_site->closeLogs();
    const QStringList reference = logContents(m_site->m_folder);
    const std::vector<Row> days = queryRows(m_site->m_folder, daysOf);
    // The third row of the first day after the first that has three.
    size_t dayStart = 0;
    for (size_t i = 1; i + 2 < days.size() && dayStart == 0; ++i)
        if (days[i] != days[i - 1] && days[i + 2] == days[i])
            dayStart = i;
    ASSERT_GT(dayStart, 0u) << "no day after the first with three rows";

    const QString folder = zen::test::freshFolder(QStringLiteral("hilo")) + QStringLiteral("/site0000");
    QDir().mkpath(folder);
    m_proxy.reset();
    m_site = std::make_unique<FakeSite>(folder);
    int count = 0;
    zen::db::Database::setWriteFailureForTest(
        [&](const QString &written) { return written == table && ++count == int(dayStart) + 3; });
    zen::test::boxes().expect(IDOK, QStringLiteral("A problem was encountered storing history data."));
    startSimulator(config);
    EXPECT_TRUE(download());
    zen::db::Database::setWriteFailureForTest({});
    m_site->closeLogs();
    const std::vector<Row> kept = queryRows(folder, daysOf);
    EXPECT_EQ(kept, std::vector<Row>(days.begin(), days.begin() + std::ptrdiff_t(dayStart)));

    m_proxy.reset();
    m_site = std::make_unique<FakeSite>(folder);
    startSimulator(config);
    EXPECT_TRUE(download());
    m_site->closeLogs();
    EXPECT_EQ(logContents(folder), reference);
}

INSTANTIATE_TEST_SUITE_P(Tables, MidDayFailure,
                         ::testing::Values(MidDayCase{"VXB", 120, "hires0"}, MidDayCase{"VEXARD", 160, "xmin0"}),
                         [](const ::testing::TestParamInfo<MidDayCase> &info) {
                             return std::string(info.param.table);
                         });

} // namespace
