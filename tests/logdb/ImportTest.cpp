// Import of controller history files, against a small codes database of
// its own: valid files of both header kinds, re-import, configuration
// changes, controller checks, and malformed files that must change nothing.

#include "ImportFixture.h"
#include "LogDbTestSupport.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KImportHistFile.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "logdb/OleDate.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zen::test;
using namespace logdbfixture;
using zen::db::FieldType;
using zen::db::Value;

namespace {

// Each test gets a new codes database and a new site, because an import changes both the site's
// values and its log database.
class Import : public ::testing::Test {
protected:
    void SetUp() override
    {
        KActivityLog::ResetForTest();
        ASSERT_TRUE(Kdbmgr::create(buildCodesDatabase(freshFolder(QStringLiteral("codes")))));
    }
    void TearDown() override
    {
        // The site's log database is closed before the codes database that it may still consult is
        // destroyed.
        site.CloseLogDB();
        Kdbmgr::destroy();
    }

    // Writes the file into a fresh folder and imports it as the program would. The time of the
    // last record is fetched only on success, so after a refusal lastRecord keeps its earlier
    // value.
    bool import(const DatFile &file)
    {
        KImportHistFile importer;
        importer.SetFilePath(file.write(freshFolder(QStringLiteral("dat"))));
        const bool ok = importer.Import(&site);
        if (ok)
            importer.GetLastRecordTime(lastRecord);
        return ok;
    }

    KRSLogXMin *xmin(const QString &name)
    {
        // Null comes back for a name without a table object, and callers check for it before using
        // the result.
        auto *t = static_cast<KRSLogXMin *>(site.GetLogDBMgr()->FindLogTable(name, 5, 0));
        if (t)
            t->OpenTable();
        return t;
    }

    // Every stored row, as "table:date:time:channels" texts, and the events.
    QStringList snapshot()
    {
        QStringList out;
        KLogDBMgr *mgr = site.GetLogDBMgr();
        // All tables are walked, so comparing two snapshots reveals a change in sample tables,
        // configuration and events alike.
        for (const QString &table : mgr->GetTableNames()) {
            zen::db::Recordset rs(*mgr);
            rs.Open(table);
            while (!rs.IsEOF()) {
                QStringList v;
                for (int i = 0; i < rs.GetFieldCount(); ++i)
                    v << rs.GetFieldValue(i).toString();
                out << table + QLatin1Char(':') + v.join(QLatin1Char(':'));
                rs.MoveNext();
            }
        }
        return out;
    }

    FakeSite site;
    QDateTime lastRecord;
};

TEST_F(Import, HeaderKindOneIntoNewSiteThenAgainAddsNothing)
{
    DatFile f;
    // One event per day, the second with a value attached, so both stored forms of a standard
    // event are written.
    f.events = {{61361, 8, 0, 0, 2, 0x0011, 0xFFFF, 0}, {61362, 9, 30, 5, 0x82, 0x0012, 0x0020, 5}};
    ASSERT_TRUE(import(f));
    EXPECT_EQ(site.m_sys, KSysTypeVer(QStringLiteral("VXD"), QStringLiteral("120")));
    // Address 13 is PC_SYSTYPE and 3 is PC_PROG_VER. A kind 1 header has no value pairs, so the
    // importer fills these in from the type and version fields.
    EXPECT_EQ(site.m_values.getValue(13), kVXD);
    EXPECT_EQ(site.m_values.getValue(3), 120);
    EXPECT_EQ(site.m_values.getValue(0x0020), 5);
    EXPECT_EQ(site.m_saves, 1);
    EXPECT_EQ(site.m_iconUpdates, 1);
    EXPECT_EQ(lastRecord, QDateTime(QDate(2021, 1, 1), QTime(10, 0), Qt::UTC)); // day 61362, minute 600

    KRSLogXMin *x = xmin(QStringLiteral("xmin0"));
    ASSERT_NE(x, nullptr);
    // The first day is complete with 1440 / 15 = 96 samples. The last ends at minute 600, and
    // samples 0 to 40 make 41.
    EXPECT_EQ(x->GetRecordCount(), 96 + 41);
    // Date, time and the two used slots. Columns keep the number of their slot, so the second one
    // is channel3 and there is no channel2.
    ASSERT_EQ(x->GetFieldCount(), 4);
    EXPECT_EQ(x->GetFieldInfo(3).name, QStringLiteral("channel3"));
    x->MoveLast();
    EXPECT_EQ(x->GetFieldValue(0).toInt(), 61362);
    EXPECT_EQ(x->GetFieldValue(1).toInt(), 600);
    EXPECT_EQ(x->GetFieldValue(3).toInt(), DatFile::sample(61362, 2, 40));
    x->MoveTo(44197, 75); // 1 January 2021, minute 75: sample 5, the missing one
    // The mark 0x8000 in the file is stored as -1.
    EXPECT_EQ(x->GetFieldValue(2).toInt(), -1);

    KRSConfigLog *cfg = site.GetLogDBMgr()->GetConfigLog(5, 0);
    ASSERT_EQ(cfg->GetNextLogIndex(), 1);
    cfg->MoveFirst();
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("table")).toString(), QStringLiteral("xmin0"));
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("frequency")).toInt(), 15);
    // Unlike the sample table, the configuration row keeps unused slots too. Slot 4 holds 0xFFFE,
    // which reads as -2 in signed 16 bits.
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("channel4")).toInt(), -2);
    EXPECT_EQ(site.GetLogDBMgr()->GetEvents()->GetRecordCount(), 2);

    const QStringList before = snapshot();
    ASSERT_TRUE(import(f));
    // The second import finds its samples and events already stored, so it succeeds without adding
    // a row.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Import, HeaderKindTwoTakesValuesFromThePairs)
{
    site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("120"));
    // The site already has its type and its values here, so the import has to write into an
    // existing set.
    ASSERT_TRUE(site.m_values.init(&site));
    DatFile f;
    f.kind = 2;
    f.interval = 30;
    // The importer takes the interval from the kNLores pair, while the fixture lays out its
    // samples by f.interval. Both have to be 30.
    f.pairs = {{kCDate, 61362}, {kCTime, 90}, {kNLores, 30}, {0x0030, 4}};
    ASSERT_TRUE(import(f));
    // Every pair of the header is stored, the three that describe the history as well as 0x0030.
    EXPECT_EQ(site.m_storedValues, 4);
    EXPECT_EQ(site.m_values.getValue(0x0030), 4);
    EXPECT_EQ(site.m_iconUpdates, 0); // the site had its type already
    KRSLogXMin *x = xmin(QStringLiteral("xmin0"));
    EXPECT_EQ(x->GetRecordCount(), 48 + 4); // minutes 0..90 of the last day
}

TEST_F(Import, ResumesAfterStoredSamplesAndNewerEventsOnly)
{
    DatFile f;
    // Minute 1425 is 95 * 15, the last sample of the day, so the first file leaves two complete
    // days behind.
    f.cminute = 1425;
    f.events = {{61362, 10, 0, 0, 2, 1, 0xFFFF, 0}};
    ASSERT_TRUE(import(f));
    DatFile later;
    later.days = {61361, 61362, 61363};
    later.cminute = 30;
    // Skipping ends at the first event newer than the last one stored, 10:00:00 on day 61362. From
    // there on the time is no longer compared, which is why code 5 is stored although its date is
    // older.
    later.events = {{61362, 9, 0, 0, 2, 2, 0xFFFF, 0},  // older: skipped
                    {61362, 10, 0, 0, 2, 3, 0xFFFF, 0}, // equal: skipped
                    {61362, 10, 0, 1, 2, 4, 0xFFFF, 0}, // newer: stored, and all after it
                    {61361, 1, 0, 0, 2, 5, 0xFFFF, 0},
                    {61363, 0, 0, 0, 4, 6, 0xFFFF, 0}}; // kind 4: dropped
    ASSERT_TRUE(import(later));
    KRSLogXMin *x = xmin(QStringLiteral("xmin0"));
    // The two full days are not repeated. Day 61363 adds the samples at minutes 0, 15 and 30.
    EXPECT_EQ(x->GetRecordCount(), 96 * 2 + 3);
    KRSEvents *ev = site.GetLogDBMgr()->GetEvents();
    EXPECT_EQ(ev->GetRecordCount(), 3);
    std::vector<qint64> codes;
    ev->MoveFirst();
    while (!ev->IsEOF()) {
        // The field holds the value code in its upper half and the event code in its lower. The
        // mask leaves just the entry number, dropping the table number too.
        codes.push_back(ev->GetFieldValue(QStringLiteral("body1")).toInt() & 0xFFF);
        ev->MoveNext();
    }
    // Rows come back in time order and not in the order they were stored, so code 5 of the earlier
    // day is first.
    EXPECT_EQ(codes, (std::vector<qint64>{5, 1, 4}));
}

TEST_F(Import, ChangedTraceListAsksAndStartsNextTable)
{
    DatFile f;
    f.cminute = 700;
    ASSERT_TRUE(import(f));
    const QStringList before = snapshot();
    DatFile changed = f;
    // Slot 2 is now in use and the fourth slot is gone, so the rows no longer fit the columns of
    // xmin0.
    changed.traces = {0x2001, 0x2002, 0x2003};
    changed.cminute = 800;
    boxes().expect(IDOK, QStringLiteral("has detected a change in the system's history configuration."));
    // A notice comes first and the question after it. On No the import fails before anything is
    // written, newer samples included.
    boxes().expect(IDNO, QStringLiteral("Do you wish to continue?"));
    EXPECT_FALSE(import(changed));
    EXPECT_EQ(snapshot(), before);

    boxes().expect(IDOK, QStringLiteral("history configuration"));
    boxes().expect(IDYES, QStringLiteral("Do you wish to continue?"));
    ASSERT_TRUE(import(changed));
    KRSLogXMin *x1 = xmin(QStringLiteral("xmin1"));
    ASSERT_NE(x1, nullptr);
    // Date, time and three channels. Table xmin0 keeps its four fields, because a changed trace
    // list gets a new table and does not alter the old one.
    EXPECT_EQ(x1->GetFieldCount(), 5);
    // It goes on after the last sample of xmin0 (minute 700 of day 61362).
    EXPECT_EQ(x1->GetRecordCount(), 800 / 15 - 700 / 15);
    x1->MoveFirst();
    // The last sample in xmin0 is number 46, at minute 690, so the new table begins at 47 * 15 =
    // 705.
    EXPECT_EQ(x1->GetFieldValue(1).toInt(), (700 / 15 + 1) * 15);
    EXPECT_EQ(site.GetLogDBMgr()->GetConfigLog(5, 0)->GetNextLogIndex(), 2);
}

TEST_F(Import, NetworkManagerRefusesChangedConfiguration)
{
    DatFile f;
    f.type = kNMVEXAR;
    ASSERT_TRUE(import(f));
    DatFile changed = f;
    changed.traces = {0x2005};
    // A network manager gets this one box and no question, so the user cannot choose to continue
    // with the changed list.
    boxes().expect(IDOK,
                   QStringLiteral("detected a change in the Network Configuration.  Please import into a new site."));
    EXPECT_FALSE(import(changed));
}

TEST_F(Import, ControllerTypeAndVersionChecks)
{
    // The site is ahead of the file, 130 against 120. Each refusal in this test shows its specific
    // reason first and then the general error #3.
    site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("130"));
    ASSERT_TRUE(site.m_values.init(&site));
    DatFile f;
    boxes().expect(IDOK,
                   QStringLiteral("This data (firmware version 120) is obsolete since the controller firmware has "
                                  "been updated to 130."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(f));

    DatFile other;
    other.type = kNMVEXAR;
    boxes().expect(
        IDOK, QStringLiteral("Zenthora 3 is expecting the controller to be a VXD, but found NMVEXAR;  Import failed."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(other));

    DatFile old;
    // The lowest VXD version in the codes database is 110, so nothing can serve a file of version
    // 100.
    old.version = 100;
    boxes().expect(IDOK, QStringLiteral("The system's software version is not supported."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(old));

    DatFile unknown;
    // No SYS_TYPE row has the number 42. The lookup itself reports that, which makes three boxes
    // in this case.
    unknown.type = 42;
    boxes().expect(IDOK, QStringLiteral("SYS_TYPE")); // the system table's own report
    boxes().expect(IDOK, QStringLiteral("Data is not from a valid system."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(unknown));
    // After four refusals the log database must not even exist: the controller checks come before
    // it is created.
    EXPECT_FALSE(KLogDBMgr::DatabaseExists(site.m_folder));

    site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("110"));
    ASSERT_TRUE(import(f)); // a site at an older version is moved up
    EXPECT_EQ(site.m_sys.GetSystemVersion(), QStringLiteral("120"));
    // A file of version 125 is served by the highest listed version below it.
    DatFile between;
    // Version 125 lies between the listed 120 and 130. Choosing 130 would read the data by the
    // codes of newer firmware.
    between.version = 125;
    ASSERT_TRUE(import(between));
    EXPECT_TRUE(logText().contains(QStringLiteral("Database System Version = 120")));
}

TEST_F(Import, MalformedFilesChangeNothing)
{
    DatFile good;
    // A good import first, so that the cases below have stored rows that they could damage.
    ASSERT_TRUE(import(good));
    const QStringList before = snapshot();
    const int saves = site.m_saves;

    // Each case spoils one thing in an otherwise valid file and names a part of the message that
    // has to appear.
    struct Case {
        const char *what;
        std::function<void(DatFile &)> spoil;
        const char *text;
    };
    // The errors follow the file's layout. For the short header all but 6 bytes are cut: type,
    // version and kind remain with one byte of the day, so the file ends inside the kind 1 fields.
    const Case cases[] = {
        {"header kind 0", [](DatFile &f) { f.kind = 0; }, "error #4"},
        {"header kind 3", [](DatFile &f) { f.kind = 3; }, "error #4"},
        {"interval 0", [](DatFile &f) { f.interval = 0; }, "error #7"},
        {"interval not dividing the day", [](DatFile &f) { f.interval = 7; }, "error #7"},
        {"more trace slots than a configuration row can hold",
         [](DatFile &f) { f.traces.resize(size_t(zen::db::kMaxFields - 2), 0xFFFF); }, "error #8"},
        {"no used trace",
         [](DatFile &f) {
             f.traces = {0xFFFF, 0xFFFE};
         },
         "(no trace data available)"},
        {"no day", [](DatFile &f) { f.days.clear(); }, "(no history days available)"},
        {"day listed twice",
         [](DatFile &f) {
             f.days = {61362, 61362};
         },
         "error #11"},
        {"wrong day in a record", [](DatFile &f) { f.badDayRecord = 2; }, "error #12"},
        {"samples cut short", [](DatFile &f) { f.cut = 3; }, "error #12"},
        {"trace list cut short",
         [](DatFile &f) {
             f.days.clear();
             f.traces = {0x2001};
             f.cut = 3; // the day count and half of the slot
         },
         "error #9"},
        {"header cut short", [](DatFile &f) { f.cut = int(f.bytes().size()) - 6; }, "error #5"},
    };
    for (const Case &c : cases) {
        // A fresh file for each case keeps one fault from hiding the next. Its defaults equal the
        // good file, so without the fault the import would add nothing and succeed.
        DatFile f;
        c.spoil(f);
        boxes().expect(IDOK, QString::fromLatin1(c.text));
        EXPECT_FALSE(import(f)) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
        EXPECT_EQ(site.m_saves, saves) << c.what;
    }
    // Kind 2 without a usable interval among its values.
    DatFile noInterval;
    noInterval.kind = 2;
    // The sample records are still laid out for 15 minutes. It is the 0 among the pairs that has
    // to be refused.
    noInterval.pairs = {{kCDate, 61362}, {kCTime, 600}, {kNLores, 0}};
    boxes().expect(IDOK, QStringLiteral("error #7"));
    EXPECT_FALSE(import(noInterval));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Import, NoFreeTableNameFailsTheImport)
{
    DatFile f;
    ASSERT_TRUE(import(f));
    // Fill the configuration up to the last table number.
    KLogDBMgr *mgr = site.GetLogDBMgr();
    KRSConfigLog *cfg = mgr->GetConfigLog(5, 0);
    // Adds rows for xmin1 to xmin200 behind the existing xmin0, so the next free number would be
    // above the limit of 200.
    for (int i = 1; i <= 200; ++i)
        cfg->CreateEntry(QStringLiteral("xmin%1").arg(i), 15, f.traces);
    makeTable(*mgr, QStringLiteral("elsewhere"), {{QStringLiteral("n"), FieldType::Integer, 0}});
    // Taken after the filling, so the comparison at the end concerns the failed import alone.
    QStringList expected = snapshot();
    DatFile changed = f;
    changed.traces = {0x2009};
    boxes().expect(IDOK, QStringLiteral("history configuration"));
    boxes().expect(IDYES, QStringLiteral("Do you wish to continue?"));
    // The rows above name tables that were never made; the newest is reported.
    boxes().expect(IDOK, QStringLiteral("KLogDBMgr::KRSLogXMin (xmin200) XMin has not been created yet!"));
    // The box comes once the table's batch has ended: a write made while it
    // is up (a session's row, say) is not bound to that batch.
    bool inBatch = true;
    // The callback runs while the box is open. It notes whether a batch is still active and adds a
    // row to an unrelated table. Were the box shown inside the batch, rolling back would take that
    // row away too.
    boxes().expectAfter(0, IDOK, QStringLiteral("Number of xmin tables > 200.  Cannot continue!"), [&] {
        inBatch = mgr->InBatch();
        addRow(*mgr, QStringLiteral("elsewhere"), {Value(7)});
    });
    EXPECT_FALSE(import(changed));
    EXPECT_FALSE(inBatch);
    expected << QStringLiteral("elsewhere:7");
    EXPECT_EQ(snapshot(), expected);
}

// A new table that cannot be made, or whose configuration row cannot be
// stored, leaves neither the table nor its object behind: the next import
// makes it.
TEST_F(Import, FailedNewTableLeavesNoTableObject)
{
    DatFile f;
    ASSERT_TRUE(import(f));
    KLogDBMgr *mgr = site.GetLogDBMgr();
    const QStringList before = snapshot();
    DatFile changed = f;
    changed.traces = {0x2001, 0x2002, 0x2003};
    changed.cminute = 800;
    // Fails at the moment xmin1 is created, as a full or broken disk might.
    const auto failTable = [] {
        zen::db::Database::setWriteHookForTest([](const QString &table, bool created) {
            if (created && table == QLatin1String("xmin1"))
                throw zen::db::DbError(QStringLiteral("disk I/O error"));
        });
    };
    // Lets the table be created and then fails the write to the configuration, so the finished
    // table has to be undone as well.
    const auto failRow = [] {
        zen::db::Database::setWriteFailureForTest(
            [](const QString &table) { return table == QLatin1String("configuration"); });
    };
    struct Failure {
        const char *what;
        std::function<void()> set;
    };
    const Failure failures[] = {{"the table", failTable}, {"its row", failRow}};
    for (const Failure &failure : failures) {
        SCOPED_TRACE(failure.what);
        boxes().expect(IDOK, QStringLiteral("history configuration"));
        boxes().expect(IDYES, QStringLiteral("Do you wish to continue?"));
        boxes().expect(IDOK, QStringLiteral("KImportHistFile: Import failed"));
        failure.set();
        // The result is kept until the hooks are removed, so the checks that follow, and the next
        // pass, work on an undisturbed database.
        const bool imported = import(changed);
        zen::db::Database::setWriteHookForTest({});
        zen::db::Database::setWriteFailureForTest({});
        EXPECT_FALSE(imported);
        // The list of table objects is checked besides the rows: a leftover object for xmin1 would
        // not show in the snapshot, yet it would mislead the next import.
        EXPECT_EQ(mgr->GetXMinTables().size(), 1u);
        EXPECT_EQ(snapshot(), before);
    }

    boxes().expect(IDOK, QStringLiteral("history configuration"));
    boxes().expect(IDYES, QStringLiteral("Do you wish to continue?"));
    ASSERT_TRUE(import(changed));
    ASSERT_EQ(mgr->GetXMinTables().size(), 2u);
    KRSLogXMin *x1 = xmin(QStringLiteral("xmin1"));
    ASSERT_NE(x1, nullptr);
    EXPECT_EQ(x1->GetFieldCount(), 5);
    // Samples 41 to 53 are new, because xmin0 ended with sample 40 at minute 600: 53 - 40 = 13.
    EXPECT_EQ(x1->GetRecordCount(), 800 / 15 - 600 / 15);
}

TEST_F(Import, SystemEventsOfRemoteAccessStoredAsStandardEvents)
{
    struct Case {
        const char *type;
        bool converted;
    };
    // The conversion depends on the system type: for the same code it applies to VXC and VXBF but
    // not to the network manager.
    for (const Case &c : {Case{"VXC", true}, Case{"VXBF", true}, Case{"NMVEXAR", false}}) {
        const KSysTypeVer sys(QString::fromLatin1(c.type),
                              c.type[0] == 'N' ? QStringLiteral("120") : QStringLiteral("100"));
        EXPECT_EQ(KRSEvents::SaveSysEvAsStdEv(sys, kViewOnly), c.converted) << c.type;
    }
    KLogDBMgr *mgr = site.GetLogDBMgr();
    KRSEvents *ev = mgr->GetEvents();
    ev->CreateTable();
    // A raw record in file order: B2 EF is day 61362, then 14:30:00, flags 01 for a system event,
    // event number 0, value code 0x3050 and value 1. The text has 15 bytes, and the chop below
    // brings it to the record size of 14.
    QByteArray rec = QByteArray::fromHex("B2EF0E1E0001000050300100000000");
    rec.chop(1);
    const KSysTypeVer vxc(QStringLiteral("VXC"), QStringLiteral("100"));
    ev->AddNewEntry(rec, 0, vxc);
    // Clears the low byte of the value, turning the same access from switched on to switched off.
    rec[10] = 0;
    ev->AddNewEntry(rec, 0, vxc);
    ev->MoveFirst();
    // The old value becomes the state bit: 1 is stored as 0x82, a standard event that starts, and
    // 0 as 0x02, one that ends.
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("bits")).toInt(), 0x82);
    // The former value code has moved into the place of the event code. The upper half is 0xFFFF,
    // as the new event has no value of its own.
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("body1")).toInt(), qint32(0xFFFF3050));
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("body2")).toInt(), 0);
    ev->MoveNext();
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("bits")).toInt(), 0x02);
}

TEST_F(Import, RefusedHeaderKindTwoLeavesTheSiteAsItWas)
{
    // A file of kind 2 is refused only once its values are known: by then
    // nothing of the site may have changed, whether it was new or at an older
    // firmware version.
    DatFile noInterval;
    noInterval.kind = 2;
    // The pair for 0x0030 is a probe: if its 9 turned up in the site after a refusal, values would
    // have been stored too early.
    noInterval.pairs = {{kCDate, 61362}, {kCTime, 600}, {kNLores, 0}, {0x0030, 9}};
    DatFile shortRecords;
    shortRecords.kind = 2;
    shortRecords.pairs = {{kCDate, 61362}, {kCTime, 600}, {kNLores, 15}, {0x0030, 9}};
    // Takes the 40 bytes from the last sample record, so the header and its pairs are complete and
    // the fault shows only further into the file.
    shortRecords.cut = 40;
    struct Case {
        const char *what;
        const DatFile &file;
        const char *text;
    };
    const Case cases[] = {{"interval 0", noInterval, "error #7"},
                          {"sample records cut short", shortRecords, "error #12"}};
    // The empty version stands for a site without a type, and 110 for one that a successful import
    // would move up to 120.
    for (const char *version : {"", "110"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " into a site of version '" + version + "'");
            // Earlier passes leave values behind, so the site is put back to its starting state
            // for each case.
            site.m_values.clear();
            site.SetSysTypeVer(*version ? QStringLiteral("VXD") : QString(), QString::fromLatin1(version));
            if (*version) {
                ASSERT_TRUE(site.m_values.init(&site));
                site.m_values.setValue(0x0030, 4);
            }
            const int saves = site.m_saves;
            boxes().expect(IDOK, QString::fromLatin1(c.text));
            EXPECT_FALSE(import(c.file));
            EXPECT_EQ(site.m_sys.GetSystemVersion(), QString::fromLatin1(version));
            EXPECT_EQ(site.m_saves, saves);
            // These counters are not reset between passes, so 0 here means that none of the
            // refusals so far has touched them.
            EXPECT_EQ(site.m_iconUpdates, 0);
            EXPECT_EQ(site.m_storedValues, 0);
            // A new site must not come away with an initialized but empty set of values.
            EXPECT_EQ(site.m_values.IsInitialized(), *version != 0);
            if (*version) {
                EXPECT_EQ(site.m_values.getValue(0x0030), 4);
                // The system type at address 13 is written by an import only, and it is still 0
                // after the refusal.
                EXPECT_EQ(site.m_values.getValue(13), 0);
            }
        }
    }
    EXPECT_FALSE(KLogDBMgr::DatabaseExists(site.m_folder));
    // The same values with whole records are imported.
    shortRecords.cut = 0;
    ASSERT_TRUE(import(shortRecords));
    // The loop ended with the site at 110, so this success also shows the move to the file's
    // version, together with the values that were held back before.
    EXPECT_EQ(site.m_sys.GetSystemVersion(), QStringLiteral("120"));
    EXPECT_EQ(site.m_values.getValue(0x0030), 9);
}

TEST_F(Import, FileLargerThanTheCapIsRefusedBeforeItIsRead)
{
    const QString path = DatFile{}.write(freshFolder(QStringLiteral("big")));
    {
        // Sparse: the size without the disk space.
        QFile f(path);
        // ReadWrite keeps the valid content just written, whereas opening for writing alone would
        // empty the file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // One byte over the limit is enough. The header is still good, so the size is the sole
        // reason for refusing the file.
        ASSERT_TRUE(f.resize(KImportHistFile::kMaxFileBytes + 1));
    }
    KImportHistFile importer;
    importer.SetFilePath(path);
    boxes().expect(IDOK, QStringLiteral("Import data file failed (the file is larger than 64 MB)."));
    EXPECT_FALSE(importer.Import(&site));
    // A site without a type would have taken VXD from the header, so an empty type shows that the
    // header was not acted on.
    EXPECT_TRUE(site.m_sys.GetSystemType().isEmpty());
    EXPECT_EQ(site.m_saves, 0);
    EXPECT_FALSE(KLogDBMgr::DatabaseExists(site.m_folder));
}

} // namespace
