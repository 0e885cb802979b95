/*
 * Builds throwaway SQLite codes databases from SQL text and opens them through Kdbmgr for the
 * data-dictionary tests. Callers join table and row statements into one string; open() puts the
 * schema in front, buildDatabase() runs the whole text against a new file, and the path goes to
 * Kdbmgr::create(). Kdbmgr holds the opened database as shared state, so TearDown() destroys it
 * after each test.
 */
#include "DdFixture.h"

#include "TestEnv.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"

#include <QFile>
#include <sqlite3.h>

namespace ddtest {

QString schemaSql()
{
    QFile f(QStringLiteral(ZEN_DATA_SOURCE_DIR "/schema.sql"));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read schema.sql";
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

QString codesTableSql(const QString &t)
{
    return QStringLiteral("CREATE TABLE \"%1\" (\"CODE_STR\" TEXT NOT NULL, \"CODE_HEX\" TEXT NOT NULL, \"CODE_LABEL\" "
                          "TEXT, \"DATA_TYPE\" TEXT, \"RMT_CODE\" INTEGER NOT NULL DEFAULT 0, \"STAT_RPT\" INTEGER NOT "
                          "NULL DEFAULT 9999, \"DISP_TYPE\" TEXT);\n")
        .arg(t);
}

QString codesRow(const QString &table, const QString &name, const QString &hex, const QString &label, int rmt, int stat,
                 const QString &dispType)
{
    // A null QString becomes SQL NULL, while an empty one becomes the text ''. Text is inserted as
    // it stands, so it must not contain an apostrophe.
    auto q = [](const QString &s) {
        return s.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + s + QLatin1Char('\'');
    };
    return QStringLiteral("INSERT INTO \"%1\" VALUES (%2, %3, %4, 'UINT16', %5, %6, %7);\n")
        .arg(table, q(name), q(hex), q(label))
        .arg(rmt)
        .arg(stat)
        .arg(q(dispType));
}

QString buildDatabase(const QString &sql)
{
    const QString path = zen::test::freshFolder(QStringLiteral("codesdb")) + QStringLiteral("/codes.db");
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        ADD_FAILURE() << "cannot create " << path.toStdString();
        // sqlite3_open normally hands back a handle even when it fails, so it is closed here too.
        sqlite3_close(db);
        return path;
    }
    char *error = nullptr;
    // Gives up crash recovery for speed, which a throwaway file can afford.
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL of the test database: " << (error ? error : "?");
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return path;
}

QString shippedDatabase()
{
    return zen::Paths::dataFolder() + QStringLiteral("/Zenthora.db");
}
QString shippedTestDatabase()
{
    return zen::Paths::dataFolder() + QStringLiteral("/ZenthoraTest.db");
}

void DbTest::TearDown()
{
    Kdbmgr::destroy();
}

void DbTest::open(const QString &sql)
{
    openFile(buildDatabase(schemaSql() + sql));
}

void DbTest::openFile(const QString &path)
{
    // A failed assertion leaves only this function; the calling SetUp() carries on.
    ASSERT_TRUE(Kdbmgr::create(path));
}

} // namespace ddtest
