// The poll agent's access-code dialog and scanner, and the monitor log file.

#include "SessionFixture.h"

#include "TestEnv.h"
#include "comm/session/KMonitorLog.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

using namespace sessiontest;

namespace {

// Two results are checked apart: formatOk says whether the format itself is accepted, the return
// value whether a number was read. "%5u" with "abc" is a good format that reads nothing.
TEST(AccessScanner, TakesOnlyOneNumericConversionWithItsWidth)
{
    struct Case {
        const char *format;
        const char *text;
        bool formatOk;
        bool read;
        quint32 value;
    };
    // The width caps the digits taken, so "%5u" reads 12345 from "12345678" and "%3hu" reads 999
    // from "99999". Leading blanks are skipped, a leading zero does not mean octal, and text after
    // the digits is left alone. Another conversion type, a second conversion or no conversion at
    // all refuses the format, and then nothing is read even from good digits.
    const Case cases[] = {
        {"%5u", "12345678", true, true, 12345}, {"%5u", "  042", true, true, 42}, {"%u", "1234", true, true, 1234},
        {"%3hu", "99999", true, true, 999},     {"%d", "77x", true, true, 77},    {"%5u", "abc", true, false, 0},
        {"%s", "1234", false, false, 0},        {"%n", "1234", false, false, 0},  {"%5u%n", "1234", false, false, 0},
        {"%5u %s", "1234", false, false, 0},    {"%x", "1234", false, false, 0},  {"", "1234", false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " / " + c.text);
        quint32 value = 0;
        bool formatOk = false;
        EXPECT_EQ(KProxyAgentPoll::scanAccessNumber(QString::fromLatin1(c.format), QString::fromLatin1(c.text), value,
                                                    &formatOk),
                  c.read);
        EXPECT_EQ(formatOk, c.formatOk);
        // The value is compared only after a successful read; what a failed one leaves in it is
        // not pinned down.
        if (c.read) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The dialog of one site whose value tables hold the controller's access codes.
class AccessDialog : public ::testing::Test {
protected:
    // Builds one session from the bottom up: the code database, the site with its value tables,
    // then the proxy on the site and the agent on the proxy. The values come last because codeOf
    // needs both the database and the site's system type.
    void open(const QString &database, const QString &type, const QString &version,
              const std::vector<std::pair<const char *, quint16>> &values)
    {
        ASSERT_TRUE(Kdbmgr::create(zen::Paths::dataFolder() + QLatin1Char('/') + database));
        m_site = std::make_unique<FakeSite>(zen::test::freshFolder());
        m_site->m_system = KSysTypeVer(type, version);
        // Firmware 129 uses the tables of 130, while m_system keeps 129 for the agent to see.
        // codeOf makes the same substitution; the two must agree, or values would be set under
        // codes of another table.
        ASSERT_TRUE(m_site->m_values.init(KSysTypeVer(type, version == QLatin1String("129") ? "130" : version)));
        m_proxy = std::make_unique<KProxy>(m_site.get());
        m_agent = std::make_unique<KProxyAgentPoll>(nullptr, m_proxy.get());
        for (const auto &[name, value] : values)
            m_site->m_values.setValue(codeOf(QString::fromLatin1(name)), value);
        // Drops whatever the set-up logged, so that the log checks see only what the dialog
        // writes.
        KActivityLog::ResetForTest();
    }
    // Goes in reverse order of open(), since the agent holds a plain pointer to the proxy and the
    // proxy one to the site. The test calls this after each row and the framework once more at the
    // end, so each step must bear running with nothing left to release.
    void TearDown() override
    {
        m_agent.reset();
        m_proxy.reset();
        m_site.reset();
        Kdbmgr::destroy();
    }
    quint16 codeOf(const QString &name) const
    {
        // Stays the result when no code database is found.
        quint16 code = 0xFFFF;
        const KSysTypeVer &system = m_site->m_system;
        KCodesdb *codes = Kdbmgr::getCodesDb(
            KSysTypeVer(system.GetSystemType(),
                        system.GetSystemVersion() == QLatin1String("129") ? "130" : system.GetSystemVersion()));
        if (codes)
            codes->lookupHexValForCodeStr(name, code, false);
        return code;
    }

    std::unique_ptr<FakeSite> m_site;
    std::unique_ptr<KProxy> m_proxy;
    std::unique_ptr<KProxyAgentPoll> m_agent;
};

// Each row runs in a session of its own. Answers queued beyond the expected prompts show that the
// dialog ended: where "1234" is left over, one more prompt would have granted Operator.
TEST_F(AccessDialog, EntriesGrantTheirLevelsOrEndAsTheControllerTypeSays)
{
    struct Case {
        const char *name;
        const char *database;
        const char *type;
        const char *version;
        QStringList entries; // answers to the prompts (a null string cancels)
        int prompts;         // prompts shown
        const char *level;   // empty: nothing granted
        const char *permission;
    };
    const Case cases[] = {
        {"empty is view only", "ZenthoraTest.db", "NCVXW", "130", {""}, 1, "View Only", "T3_RMT_VIEWONLY"},
        {"operator code", "ZenthoraTest.db", "NCVXW", "130", {"1234"}, 1, "Operator", "T3_OP_RMTACCESS"},
        {"installer code", "ZenthoraTest.db", "NCVXW", "130", {"i5678"}, 1, "Installer", "T3_INSTALLER_RMTACCESS"},
        {"installer on firmware 129 ends", "ZenthoraTest.db", "NCVXW", "129", {"I5678", "1234"}, 1, "", ""},
        {"rep on NCVXW ends", "ZenthoraTest.db", "NCVXW", "130", {"R1234", "1234"}, 1, "", ""},
        {"unknown letter ends", "ZenthoraTest.db", "NCVXW", "130", {"X1234", "1234"}, 1, "", ""},
        {"short and bad entries retry",
         "ZenthoraTest.db",
         "NCVXW",
         "130",
         {"12", "1a34", "1234"},
         3,
         "Operator",
         "T3_OP_RMTACCESS"},
        {"three wrong codes", "ZenthoraTest.db", "NCVXW", "130", {"111", "222", "333", "1234"}, 3, "", ""},
        {"cancel", "ZenthoraTest.db", "NCVXW", "130", {QString()}, 1, "", ""},
        {"placeholder factory code", "ZenthoraTest.db", "NCVXW", "130", {"F54321"}, 1, "Factory", "T3_FAC_RMTACCESS"},
        {"no factory code is shipped", "Zenthora.db", "NCVXW", "130", {"F54321", "1234"}, 1, "", ""},
        {"VEXAR rep 0 matches an unset code",
         "ZenthoraTest.db",
         "VEXARD",
         "160",
         {"R000"},
         1,
         "Rep",
         "T3_REP_RMTACCESS"},
        {"VEXAR rep 1 does not", "ZenthoraTest.db", "VEXARD", "160", {"R001", "R002", "R003"}, 3, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stored codes are the same for each row, so results differ only by database, type,
        // version and entry. The rep code 0xFFFF is the unset one: on the VEXARD R000 matches it
        // and R001 does not.
        open(QString::fromLatin1(c.database), QString::fromLatin1(c.type), QString::fromLatin1(c.version),
             {{"T4_OP_CODE", 1234}, {"T4_INSTALLER_CODE", 5678}, {"T4_REP_CODE", 0xFFFF}});
        // The boxes are shared between rows; answers left unused by a row that ended early must
        // not serve the next one.
        zen::test::boxes().clear();
        // Null and empty differ here: QString() cancels the prompt, while "" confirms it with
        // nothing typed, which grants view only.
        for (const QString &entry : c.entries)
            zen::test::boxes().expectPrompt(!entry.isNull(), entry);
        QString level;
        quint16 access = 0xFFFF;
        const quint16 permission = m_agent->askAccessCode(level, access);
        EXPECT_EQ(zen::test::boxes().prompts().size(), c.prompts);
        for (const auto &prompt : zen::test::boxes().prompts()) {
            EXPECT_TRUE(prompt.request.password);
            EXPECT_EQ(prompt.request.prompt, QStringLiteral("Enter access code:"));
            EXPECT_EQ(prompt.request.caption, QStringLiteral("Access Control Manager"));
        }
        if (*c.level) {
            EXPECT_EQ(level, QString::fromLatin1(c.level));
            EXPECT_EQ(permission, codeOf(QString::fromLatin1(c.permission)));
            // The local access name is derived from the remote one: T3_OP_RMTACCESS becomes
            // T3_OP_ACCESS, and T3_RMT_VIEWONLY, which the first replacement does not touch,
            // becomes T3_VIEWONLY.
            EXPECT_EQ(access, codeOf(QString::fromLatin1(c.permission)
                                         .replace(QLatin1String("RMTACCESS"), QLatin1String("ACCESS"))
                                         .replace(QLatin1String("RMT_VIEWONLY"), QLatin1String("VIEWONLY"))));
        } else {
            EXPECT_EQ(permission, 0xFFFF);
        }
        if (QLatin1String(c.database) == QLatin1String("Zenthora.db")) {
            EXPECT_TRUE(
                KActivityLog::PendingTextForTest().contains(QStringLiteral("NPCODES search failed for NCVXW v130")));
        }
        // The entered codes reach no log.
        EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("1234")));
        // Closes this row's session so that the next open() starts from nothing.
        TearDown();
    }
}

// ---- monitor log -------------------------------------------------------------------

class MonitorLogTest : public CodesDbTest {
protected:
    void SetUp() override
    {
        CodesDbTest::SetUp();
        m_site = std::make_unique<FakeSite>(zen::test::freshFolder());
        m_proxy = std::make_unique<KProxy>(m_site.get());
        m_now = QDateTime(QDate(2026, 6, 1), QTime(14, 5, 9));
        // The clock reads m_now at each call, so a test moves time just by assigning to it.
        zen::Clock::setSource([this] { return m_now; });
    }
    void TearDown() override
    {
        // The clock source holds a pointer to this fixture and must go before the fixture does.
        zen::Clock::setSource({});
        m_proxy.reset();
        m_site.reset();
        CodesDbTest::TearDown();
    }
    QString folder() const { return m_site->m_folder + QStringLiteral("/monitor"); }

    std::unique_ptr<FakeSite> m_site;
    std::unique_ptr<KProxy> m_proxy;
    QDateTime m_now;
};

TEST_F(MonitorLogTest, NumbersFilesPastTheCountOfThoseThere)
{
    KMonitorLog log;
    log.Start(m_proxy.get());
    ASSERT_TRUE(log.IsActive());
    EXPECT_EQ(log.FilePath(), folder() + QStringLiteral("/monitor000.txt"));
    log.Stop();
    EXPECT_FALSE(log.IsActive());

    // Leaves two files with a gap at 001. The count of two would give monitor002, which is taken,
    // so the next log is 003 and the gap stays unfilled.
    QFile::remove(folder() + QStringLiteral("/monitor000.txt"));
    for (const char *name : {"monitor000.txt", "monitor002.txt"}) {
        QFile f(folder() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    log.Start(m_proxy.get());
    EXPECT_EQ(log.FilePath(), folder() + QStringLiteral("/monitor003.txt"));

    // A second Start while logging only shows a box; the open file stays the same.
    zen::test::boxes().expect(IDOK, QStringLiteral("Already Logging"));
    log.Start(m_proxy.get());
    EXPECT_EQ(log.FilePath(), folder() + QStringLiteral("/monitor003.txt"));
    EXPECT_EQ(zen::test::boxes().boxes().last().caption, QStringLiteral("MonitorLog"));
}

TEST_F(MonitorLogTest, WritesALineAtMostEveryTenSecondsWithTwelveHourTimes)
{
    // Hours carry no leading zero and no am or pm; midnight and noon both show as 12.
    EXPECT_EQ(KMonitorLog::TimeStamp(QTime(14, 5, 9)), QStringLiteral("2:05:09"));
    EXPECT_EQ(KMonitorLog::TimeStamp(QTime(9, 30, 0)), QStringLiteral("9:30:00"));
    EXPECT_EQ(KMonitorLog::TimeStamp(QTime(0, 1, 2)), QStringLiteral("12:01:02"));
    EXPECT_EQ(KMonitorLog::TimeStamp(QTime(12, 0, 0)), QStringLiteral("12:00:00"));

    KMonitorLog log;
    EXPECT_FALSE(log.BeginLine()); // not started
    log.Start(m_proxy.get());
    // The interval counts from Start, even though no line has been written yet.
    m_now = m_now.addSecs(9);
    EXPECT_FALSE(log.BeginLine());
    m_now = m_now.addMSecs(1500); // 10 whole seconds after the start
    // BeginLine writes the time itself, here 2:05:19, and Write appends the rest of the line.
    ASSERT_TRUE(log.BeginLine());
    log.Write(QStringLiteral("\t7.40 pH\r\n"));
    m_now = m_now.addSecs(-30); // a clock set back writes nothing
    EXPECT_FALSE(log.BeginLine());
    // The clock now stands at 14:05:28.5, nine seconds after the last line. The refused call while
    // it was set back must not have moved the mark, or 39 seconds would have passed and a line
    // would be due.
    m_now = m_now.addSecs(39);
    EXPECT_FALSE(log.BeginLine());
    m_now = m_now.addSecs(1);
    ASSERT_TRUE(log.BeginLine());
    log.Write(QStringLiteral("\t7.41 pH\t78 \u00B0F\r\n"));
    const QString path = log.FilePath();
    log.Stop();
    // Must leave no trace: the bytes compared below end with the second line.
    log.Write(QStringLiteral("after stop"));

    QFile f(path);
    // The expected literal is split after \xB0 because a hex escape takes in every hex digit that
    // follows, and F is one.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Display texts are written in Windows-1252: the degree sign is one byte.
    EXPECT_EQ(f.readAll(), QByteArray("2:05:19\t7.40 pH\r\n2:05:29\t7.41 pH\t78 \xB0"
                                      "F\r\n"));
}

// Logging that has no folder to write to is not started, and the user is
// told: nothing would be logged while the console showed logging on.
TEST_F(MonitorLogTest, AFolderThatCannotBeMadeOpensNothingAndSaysSo)
{
    QFile blocker(m_site->m_folder);
    // rmdir removes only an empty folder, and the folder has to go before a file can take its
    // name.
    QDir().rmdir(m_site->m_folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the site folder should be
    blocker.close();
    KMonitorLog log;
    zen::test::boxes().expect(IDOK, QStringLiteral("MonitorLog - could not create folder"));
    EXPECT_FALSE(log.Start(m_proxy.get()));
    EXPECT_FALSE(log.IsActive());
    EXPECT_EQ(zen::test::boxes().boxes().size(), 1);
}

} // namespace
