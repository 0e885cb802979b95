// The log database manager: creating, opening, the table objects it makes,
// its accessors and its refusals.

#include "LogDbTestSupport.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSDownloads.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace zen::test;
using zen::db::FieldType;

namespace {

// Checks KLogDBMgr against real database files in scratch folders: which table objects it holds
// after an open, how its accessors answer, and when it refuses. A FakeSite supplies the folder,
// and a KLogDBMgr is opened on it with a history type (5 for x-minute, 1 for lo/hi-res). That type
// decides which data tables and configuration objects the manager holds. Tests needing an older
// file build it with prepareFolder and the helper here, before a manager opens it. Expected
// message boxes are registered before the call that raises them, and KActivityLog is reset where
// its text is checked.
void dataTable(zen::db::Database &db, const QString &name)
{
    makeTable(db, name,
              {{QStringLiteral("date"), FieldType::Long, 0}, {QStringLiteral("time"), FieldType::Integer, 0}});
}

} // namespace

TEST(LogDbMgr, NewFolderCreatesFileWithFixedTableObjectsOnly)
{
    FakeSite site;
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 5));
    EXPECT_TRUE(KLogDBMgr::DatabaseExists(site.m_folder));
    EXPECT_TRUE(QFile::exists(site.m_folder + QStringLiteral("/logs.db")));
    // The file holds no tables yet, although the accessors below already return objects: a table
    // object exists before its table does.
    EXPECT_TRUE(mgr.GetTableNames().isEmpty());
    EXPECT_NE(mgr.GetEvents(), nullptr);
    EXPECT_NE(mgr.GetDownloads(), nullptr);
    EXPECT_NE(mgr.GetConfigCV(), nullptr);
    EXPECT_NE(mgr.GetConfigEvents(), nullptr);
    EXPECT_NE(mgr.GetConfigGraph(), nullptr);
    EXPECT_NE(mgr.GetConfigHistory(), nullptr);
    ASSERT_NE(mgr.GetConfigLog(5, 1), nullptr); // resolution ignored for x-minute
    EXPECT_EQ(mgr.GetConfigLog(5, 0)->GetTableName(), QStringLiteral("configuration"));
    EXPECT_TRUE(mgr.GetXMinTables().empty());

    // A second open of an open manager creates nothing and only records the type.
    KRSEvents *events = mgr.GetEvents();
    EXPECT_TRUE(mgr.OpenDatabase(site.m_folder, 5));
    EXPECT_EQ(mgr.GetEvents(), events);

    mgr.CloseDatabase();
    EXPECT_FALSE(mgr.IsOpen());
    // After closing, an accessor shows a box and returns null, so the boxes are registered in the
    // order of the three calls below.
    for (const char *text : {"KRSEvents", "KRSDownloads", "KRSConfigCV"})
        boxes().expect(IDOK, QStringLiteral("KLogDBMgr:: %1 has not been created yet!").arg(QLatin1String(text)));
    EXPECT_EQ(mgr.GetEvents(), nullptr);
    EXPECT_EQ(mgr.GetDownloads(), nullptr);
    EXPECT_EQ(mgr.GetConfigCV(), nullptr);
}

TEST(LogDbMgr, DataTablesFoundByNamePrefixPerHistoryMode)
{
    // Matching is by prefix alone, with no number required: "xminutes" counts as a data table,
    // while "events" does not, giving three of four.
    const QString xminFolder = prepareFolder([](zen::db::Database &db) {
        for (const char *n : {"xmin0", "xmin3", "xminutes", "events"})
            dataTable(db, QString::fromLatin1(n));
    });
    FakeSite site(xminFolder);
    {
        // The inner scope destroys this manager before the next one opens the same file, since a
        // file still held by another manager is refused.
        KLogDBMgr mgr(&site);
        ASSERT_TRUE(mgr.OpenDatabase(xminFolder, 5));
        ASSERT_EQ(mgr.GetXMinTables().size(), 3u);
        EXPECT_EQ(mgr.GetXMinTables()[2]->GetTableName(), QStringLiteral("xminutes"));
        EXPECT_TRUE(mgr.GetLoTables().empty());
    }
    {
        KLogDBMgr mgr(&site);
        // The same file opened as history type 1 still contains its xmin tables, but they get no
        // objects.
        ASSERT_TRUE(mgr.OpenDatabase(xminFolder, 1));
        EXPECT_TRUE(mgr.GetXMinTables().empty());
    }

    const QString loHiFolder = prepareFolder([](zen::db::Database &db) {
        for (const char *n : {"lores0", "hires0", "hires1"})
            dataTable(db, QString::fromLatin1(n));
    });
    // The site was made for the x-minute folder; the folder passed to OpenDatabase decides which
    // file is opened.
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(loHiFolder, 1));
    ASSERT_EQ(mgr.GetLoTables().size(), 1u);
    ASSERT_EQ(mgr.GetHiTables().size(), 2u);
    EXPECT_EQ(mgr.GetHiTables()[0]->GetTableName(), QStringLiteral("hires0"));
    // The arguments after the name are history type 1 and resolution 2 (hi-res). The result is the
    // very object in the manager's list, so the manager keeps ownership.
    EXPECT_EQ(mgr.FindLogTable(QStringLiteral("hires1"), 1, 2), mgr.GetHiTables()[1].get());

    // Names are compared exactly.
    boxes().expect(IDOK, QStringLiteral("KLogDBMgr::KRSLogNormalHi (Hires1) HI_RES has not been created yet!"));
    EXPECT_EQ(mgr.FindLogTable(QStringLiteral("Hires1"), 1, 2), nullptr);
    // The x-minute configuration does not exist in a history-mode-1 database.
    boxes().expect(IDOK, QStringLiteral("KLogDBMgr:: KRSConfigLogXMin has not been created yet!"));
    EXPECT_EQ(mgr.GetConfigLog(5, 1), nullptr);
    EXPECT_EQ(mgr.GetConfigLog(1, 2)->GetTableName(), QStringLiteral("configHi"));
}

TEST(LogDbMgr, UnknownHistoryTypeIsReportedAndOpensWithoutConfiguration)
{
    // Clears earlier text, so that the line found below must come from this open.
    KActivityLog::ResetForTest();
    FakeSite site;
    KLogDBMgr mgr(&site);
    boxes().expect(IDOK, QStringLiteral("History type 3 unknown."));
    // An unknown type does not fail the open: the user is told, and the events object is still
    // made.
    ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 3));
    EXPECT_TRUE(logText().contains(QStringLiteral("(Site A) History type 3 unknown.")));
    EXPECT_NE(mgr.GetEvents(), nullptr);
    // No configuration object was made for type 3, so asking for the x-minute one is refused with
    // a box.
    boxes().expect(IDOK, QStringLiteral("KLogDBMgr:: KRSConfigLogXMin has not been created yet!"));
    EXPECT_EQ(mgr.GetConfigLog(5, 0), nullptr);
}

TEST(LogDbMgr, FileHeldElsewhereOrNotADatabaseIsRefused)
{
    KActivityLog::ResetForTest();
    FakeSite site;
    KLogDBMgr first(&site);
    ASSERT_TRUE(first.OpenDatabase(site.m_folder, 5));
    KLogDBMgr second(&site);
    boxes().expect(IDOK, QStringLiteral("A problem was encountered initializing the log database."));
    EXPECT_FALSE(second.OpenDatabase(site.m_folder, 5));
    EXPECT_FALSE(second.IsOpen());
    // The box gives only a general text; the line naming the failing method goes to the activity
    // log.
    EXPECT_TRUE(logText().contains(QStringLiteral("KLogDBMgr::KLogDBMgr::OpenDatabase() - ")));
    first.CloseDatabase();

    const QString folder = freshFolder();
    QFile junk(KLogDBMgr::DatabasePath(folder));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(2048, '\x07'));
    // Closing flushes the buffered bytes, so the manager meets the whole junk file on disk.
    junk.close();
    KLogDBMgr mgr(&site);
    boxes().expect(IDOK, QStringLiteral("A problem was encountered initializing the log database."));
    EXPECT_FALSE(mgr.OpenDatabase(folder, 5));
    EXPECT_EQ(junk.size(), 2048); // left as it was
}

TEST(LogDbMgr, AddLogTableMakesUnnamedTableObjects)
{
    FakeSite site;
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 1));
    // The new object joins the manager's list at once but has no name, because the name is chosen
    // later by CreateTable.
    KRSLog *lo = mgr.AddLogTable(1, 1);
    ASSERT_NE(lo, nullptr);
    EXPECT_TRUE(lo->GetTableName().isEmpty());
    EXPECT_EQ(mgr.GetLoTables().size(), 1u);
    EXPECT_NE(mgr.AddLogTable(1, 2), nullptr);
    // For history type 1 only resolutions 1 and 2 are accepted here; 3 yields null.
    EXPECT_EQ(mgr.AddLogTable(1, 3), nullptr);
    // Adding the object made no table in the file, so the first lo-res name is still free.
    EXPECT_TRUE(mgr.IsTableNameFree(QStringLiteral("lores0")));
}
