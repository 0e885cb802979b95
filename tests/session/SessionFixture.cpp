/*
 * Gives tests a codes database that lives for one test, and reads back the download records a
 * session left in a site's log database.
 */
#include "SessionFixture.h"

#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Paths.h"

#include <sqlite3.h>

namespace sessiontest {

void CodesDbTest::SetUp()
{
    ASSERT_TRUE(Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kTestCodesDatabaseFile)));
}

void CodesDbTest::TearDown()
{
    Kdbmgr::destroy();
}

std::vector<DownloadRow> downloadRows(const QString &siteFolder)
{
    std::vector<DownloadRow> rows;
    sqlite3 *db = nullptr;
    // Opening read-only never creates a missing database, so a site without one yields an empty
    // list.
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(siteFolder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT date, type, status, str FROM Downloads ORDER BY rowid", -1, &st, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            DownloadRow row;
            row.date = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            row.type = sqlite3_column_int(st, 1);
            row.status = sqlite3_column_int(st, 2);
            row.text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
            rows.push_back(row);
        }
    }
    // The statement must go before the connection, or sqlite3_close refuses with SQLITE_BUSY.
    // After a failed prepare st is null, which finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

} // namespace sessiontest
