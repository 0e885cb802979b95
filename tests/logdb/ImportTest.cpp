// Import of controller history files, against a small codes database of
// its own: valid files of both header kinds, re-import, configuration
// changes, controller checks, and malformed files that must change nothing.

#include "LogDbTestSupport.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KImportHistFile.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "logdb/OleDate.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zen::test;

namespace {

constexpr quint16 kVXD = 7, kNMVEXAR = 9;
constexpr quint16 kCDate = 0x0021, kCTime = 0x0022, kNLores = 0x0023;
constexpr quint16 kViewOnly = 0x3050;

QString readSchema()
{
    QFile f(QStringLiteral(ZEN_DATA_SOURCE_DIR "/schema.sql"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

QString codesTable(const QString &type, int version)
{
    const QString t = QStringLiteral("codes_%1_%2").arg(type).arg(version, 3, 10, QLatin1Char('0'));
    QString sql = QStringLiteral(
                      "CREATE TABLE \"%1\" (\"CODE_STR\" TEXT NOT NULL, \"CODE_HEX\" TEXT NOT NULL, \"CODE_LABEL\" TEXT, "
                      "\"DATA_TYPE\" TEXT, \"RMT_CODE\" INTEGER NOT NULL DEFAULT 0, \"STAT_RPT\" INTEGER NOT NULL "
                      "DEFAULT 9999, \"DISP_TYPE\" TEXT);\n"
                      "CREATE INDEX \"%1_CODES_IDX\" ON \"%1\" (\"CODE_STR\" COLLATE NOCASE);\n"
                      "CREATE INDEX \"%1_HEX_IDX\" ON \"%1\" (\"CODE_HEX\" COLLATE NOCASE);\n"
                      "CREATE INDEX \"%1_STAT_IDX\" ON \"%1\" (\"STAT_RPT\");\n")
                      .arg(t);
    const char *rows[][2] = {{"PC_PROG_VER", "0x0003"}, {"PC_SYSTYPE", "0x000d"}, {"PC_HIST_MODE", "0x0020"},
                             {"PC_CDATE", "0x0021"},    {"PC_CTIME", "0x0022"},   {"PC_N_LORES", "0x0023"},
                             {"T3_RMT_VIEWONLY", "0x3050"}, {"T3_OP1_RMTACCESS", "0x3051"}};
    for (const auto &r : rows)
        sql += QStringLiteral("INSERT INTO \"%1\" VALUES ('%2', '%3', '%2', 'UINT16', 0, 9999, 'NUMERIC');\n")
                   .arg(t, QLatin1String(r[0]), QLatin1String(r[1]));
    return sql;
}

QString codesDatabaseSql()
{
    QString sql = readSchema();
    sql += QStringLiteral("INSERT INTO systable VALUES ('SYS_TYPE',0,'7','VXD'), ('SYS_TYPE',0,'9','NMVEXAR'), "
                          "('SYS_TYPE',0,'3','VXC');\n");
    for (const char *type : {"VXD", "NMVEXAR", "VXC", "VXBF"}) {
        const QString t = QString::fromLatin1(type);
        for (int i = 0; i <= 7; ++i)
            sql += QStringLiteral("INSERT INTO systable VALUES ('%1',1,'T%2_CODES','%3'), ('%1',1,'T%2_TYPE','UINT16');\n")
                       .arg(t)
                       .arg(i)
                       .arg(i == 3 ? 128 : 64);
        sql += QStringLiteral("INSERT INTO systable VALUES ('%1',1,'MAX_NODE_CODES','128');\n").arg(t);
    }
    sql += QStringLiteral("INSERT INTO systable VALUES ('VXD',0,'VERSION','110'), ('VXD',0,'VERSION','120'), "
                          "('VXD',0,'VERSION','130'), ('NMVEXAR',0,'VERSION','120');\n");
    for (int v : {110, 120, 130})
        sql += codesTable(QStringLiteral("VXD"), v);
    sql += codesTable(QStringLiteral("NMVEXAR"), 120) + codesTable(QStringLiteral("VXC"), 100)
           + codesTable(QStringLiteral("VXBF"), 100);
    return sql;
}

QString buildCodesDatabase()
{
    const QString path = freshFolder(QStringLiteral("codes")) + QStringLiteral("/codes.db");
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *error = nullptr;
    if (sqlite3_exec(db, codesDatabaseSql().toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << (error ? error : "?");
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return path;
}

struct Event {
    quint16 day;
    quint8 h, m, s, flags;
    quint16 code, valueCode;
    quint32 value;
};

// A history file as controllers write it (little-endian, no padding).
struct DatFile {
    quint16 type = kVXD, version = 120;
    quint8 kind = 1;
    quint16 cday = 61362, cminute = 600, interval = 15;
    std::vector<std::pair<quint16, quint16>> pairs; // kind 2
    std::vector<quint16> traces{0x2001, 0xFFFF, 0x2003, 0xFFFE};
    std::vector<quint16> days{61361, 61362};
    std::vector<Event> events;
    int badDayRecord = -1; // index of a sample record that carries a wrong day
    int cut = 0;           // bytes cut from the end

    static quint16 sample(quint16 day, int slot, int j) { return quint16((day % 10) * 1000 + slot * 100 + j % 100); }

    QByteArray bytes() const
    {
        QByteArray b;
        auto u16 = [&](quint16 v) {
            b.append(char(v & 0xFF));
            b.append(char(v >> 8));
        };
        u16(type);
        u16(version);
        b.append(char(kind));
        if (kind == 1) {
            u16(cday);
            u16(cminute);
            u16(interval);
        } else if (kind == 2) {
            u16(quint16(pairs.size()));
            for (auto [c, v] : pairs) {
                u16(c);
                u16(v);
            }
        }
        u16(quint16(traces.size()));
        for (quint16 t : traces)
            u16(t);
        u16(quint16(days.size()));
        for (quint16 d : days)
            u16(d);
        const int s = interval ? 1440 / interval : 0;
        int recordNo = 0;
        for (quint16 d : days)
            for (size_t slot = 0; slot < traces.size(); ++slot) {
                if (traces[slot] == 0xFFFF || traces[slot] == 0xFFFE)
                    continue;
                for (int j = 0; j < s; ++j)
                    u16(j == 5 ? 0x8000 : sample(d, int(slot), j)); // one missing sample a day
                u16(recordNo++ == badDayRecord ? quint16(d + 1) : d);
                u16(0);
            }
        for (const Event &e : events) {
            u16(e.day);
            b.append(char(e.h));
            b.append(char(e.m));
            b.append(char(e.s));
            b.append(char(e.flags));
            u16(e.code);
            u16(e.valueCode);
            u16(quint16(e.value & 0xFFFF));
            u16(quint16(e.value >> 16));
        }
        b.chop(cut);
        return b;
    }

    QString write() const
    {
        const QString path = freshFolder(QStringLiteral("dat")) + QStringLiteral("/history.dat");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes());
        return path;
    }
};

class Import : public ::testing::Test {
protected:
    void SetUp() override
    {
        KActivityLog::ResetForTest();
        ASSERT_TRUE(Kdbmgr::create(buildCodesDatabase()));
    }
    void TearDown() override
    {
        site.CloseLogDB();
        Kdbmgr::destroy();
    }

    bool import(const DatFile &file)
    {
        KImportHistFile importer;
        importer.SetFilePath(file.write());
        const bool ok = importer.Import(&site);
        if (ok)
            importer.GetLastRecordTime(lastRecord);
        return ok;
    }

    KRSLogXMin *xmin(const QString &name)
    {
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

} // namespace

TEST_F(Import, HeaderKindOneIntoNewSiteThenAgainAddsNothing)
{
    DatFile f;
    f.events = {{61361, 8, 0, 0, 2, 0x0011, 0xFFFF, 0}, {61362, 9, 30, 5, 0x82, 0x0012, 0x0020, 5}};
    ASSERT_TRUE(import(f));
    EXPECT_EQ(site.m_sys, KSysTypeVer(QStringLiteral("VXD"), QStringLiteral("120")));
    EXPECT_EQ(site.m_values.getValue(13), kVXD);
    EXPECT_EQ(site.m_values.getValue(3), 120);
    EXPECT_EQ(site.m_values.getValue(0x0020), 5);
    EXPECT_EQ(site.m_saves, 1);
    EXPECT_EQ(site.m_iconUpdates, 1);
    EXPECT_EQ(lastRecord, QDateTime(QDate(2021, 1, 1), QTime(10, 0), Qt::UTC)); // day 61362, minute 600

    KRSLogXMin *x = xmin(QStringLiteral("xmin0"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetRecordCount(), 96 + 41);
    ASSERT_EQ(x->GetFieldCount(), 4);
    EXPECT_EQ(x->GetFieldInfo(3).name, QStringLiteral("channel3"));
    x->MoveLast();
    EXPECT_EQ(x->GetFieldValue(0).toInt(), 61362);
    EXPECT_EQ(x->GetFieldValue(1).toInt(), 600);
    EXPECT_EQ(x->GetFieldValue(3).toInt(), DatFile::sample(61362, 2, 40));
    x->MoveTo(44197, 75); // 1 January 2021, minute 75: sample 5, the missing one
    EXPECT_EQ(x->GetFieldValue(2).toInt(), -1);

    KRSConfigLog *cfg = site.GetLogDBMgr()->GetConfigLog(5, 0);
    ASSERT_EQ(cfg->GetNextLogIndex(), 1);
    cfg->MoveFirst();
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("table")).toString(), QStringLiteral("xmin0"));
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("frequency")).toInt(), 15);
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("channel4")).toInt(), -2);
    EXPECT_EQ(site.GetLogDBMgr()->GetEvents()->GetRecordCount(), 2);

    const QStringList before = snapshot();
    ASSERT_TRUE(import(f));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Import, HeaderKindTwoTakesValuesFromThePairs)
{
    site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("120"));
    ASSERT_TRUE(site.m_values.init(&site));
    DatFile f;
    f.kind = 2;
    f.interval = 30;
    f.pairs = {{kCDate, 61362}, {kCTime, 90}, {kNLores, 30}, {0x0030, 4}};
    ASSERT_TRUE(import(f));
    EXPECT_EQ(site.m_storedValues, 4);
    EXPECT_EQ(site.m_values.getValue(0x0030), 4);
    EXPECT_EQ(site.m_iconUpdates, 0); // the site had its type already
    KRSLogXMin *x = xmin(QStringLiteral("xmin0"));
    EXPECT_EQ(x->GetRecordCount(), 48 + 4); // minutes 0..90 of the last day
}

TEST_F(Import, ResumesAfterStoredSamplesAndNewerEventsOnly)
{
    DatFile f;
    f.cminute = 1425;
    f.events = {{61362, 10, 0, 0, 2, 1, 0xFFFF, 0}};
    ASSERT_TRUE(import(f));
    DatFile later;
    later.days = {61361, 61362, 61363};
    later.cminute = 30;
    later.events = {{61362, 9, 0, 0, 2, 2, 0xFFFF, 0},  // older: skipped
                    {61362, 10, 0, 0, 2, 3, 0xFFFF, 0}, // equal: skipped
                    {61362, 10, 0, 1, 2, 4, 0xFFFF, 0}, // newer: stored, and all after it
                    {61361, 1, 0, 0, 2, 5, 0xFFFF, 0},
                    {61363, 0, 0, 0, 4, 6, 0xFFFF, 0}}; // kind 4: dropped
    ASSERT_TRUE(import(later));
    KRSLogXMin *x = xmin(QStringLiteral("xmin0"));
    EXPECT_EQ(x->GetRecordCount(), 96 * 2 + 3);
    KRSEvents *ev = site.GetLogDBMgr()->GetEvents();
    EXPECT_EQ(ev->GetRecordCount(), 3);
    std::vector<qint64> codes;
    ev->MoveFirst();
    while (!ev->IsEOF()) {
        codes.push_back(ev->GetFieldValue(QStringLiteral("body1")).toInt() & 0xFFF);
        ev->MoveNext();
    }
    EXPECT_EQ(codes, (std::vector<qint64>{5, 1, 4}));
}

TEST_F(Import, ChangedTraceListAsksAndStartsNextTable)
{
    DatFile f;
    f.cminute = 700;
    ASSERT_TRUE(import(f));
    const QStringList before = snapshot();
    DatFile changed = f;
    changed.traces = {0x2001, 0x2002, 0x2003};
    changed.cminute = 800;
    boxes().expect(IDOK, QStringLiteral("has detected a change in the system's history configuration."));
    boxes().expect(IDNO, QStringLiteral("Do you wish to continue?"));
    EXPECT_FALSE(import(changed));
    EXPECT_EQ(snapshot(), before);

    boxes().expect(IDOK, QStringLiteral("history configuration"));
    boxes().expect(IDYES, QStringLiteral("Do you wish to continue?"));
    ASSERT_TRUE(import(changed));
    KRSLogXMin *x1 = xmin(QStringLiteral("xmin1"));
    ASSERT_NE(x1, nullptr);
    EXPECT_EQ(x1->GetFieldCount(), 5);
    // It goes on after the last sample of xmin0 (minute 700 of day 61362).
    EXPECT_EQ(x1->GetRecordCount(), 800 / 15 - 700 / 15);
    x1->MoveFirst();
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
    boxes().expect(IDOK, QStringLiteral("detected a change in the Network Configuration.  Please import into a new site."));
    EXPECT_FALSE(import(changed));
}

TEST_F(Import, ControllerTypeAndVersionChecks)
{
    site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("130"));
    ASSERT_TRUE(site.m_values.init(&site));
    DatFile f;
    boxes().expect(IDOK, QStringLiteral("This data (firmware version 120) is obsolete since the controller firmware has "
                                        "been updated to 130."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(f));

    DatFile other;
    other.type = kNMVEXAR;
    boxes().expect(IDOK, QStringLiteral("Zenthora 3 is expecting the controller to be a VXD, but found NMVEXAR;  Import failed."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(other));

    DatFile old;
    old.version = 100;
    boxes().expect(IDOK, QStringLiteral("The system's software version is not supported."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(old));

    DatFile unknown;
    unknown.type = 42;
    boxes().expect(IDOK, QStringLiteral("SYS_TYPE")); // the system table's own report
    boxes().expect(IDOK, QStringLiteral("Data is not from a valid system."));
    boxes().expect(IDOK, QStringLiteral("error #3"));
    EXPECT_FALSE(import(unknown));
    EXPECT_FALSE(KLogDBMgr::DatabaseExists(site.m_folder));

    site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("110"));
    ASSERT_TRUE(import(f)); // a site at an older version is moved up
    EXPECT_EQ(site.m_sys.GetSystemVersion(), QStringLiteral("120"));
    // A file of version 125 is served by the highest listed version below it.
    DatFile between;
    between.version = 125;
    ASSERT_TRUE(import(between));
    EXPECT_TRUE(logText().contains(QStringLiteral("Database System Version = 120")));
}

TEST_F(Import, MalformedFilesChangeNothing)
{
    DatFile good;
    ASSERT_TRUE(import(good));
    const QStringList before = snapshot();
    const int saves = site.m_saves;

    struct Case {
        const char *what;
        std::function<void(DatFile &)> spoil;
        const char *text;
    };
    const Case cases[] = {
        {"header kind 0", [](DatFile &f) { f.kind = 0; }, "error #4"},
        {"header kind 3", [](DatFile &f) { f.kind = 3; }, "error #4"},
        {"interval 0", [](DatFile &f) { f.interval = 0; }, "error #7"},
        {"interval not dividing the day", [](DatFile &f) { f.interval = 7; }, "error #7"},
        {"no used trace", [](DatFile &f) { f.traces = {0xFFFF, 0xFFFE}; }, "(no trace data available)"},
        {"no day", [](DatFile &f) { f.days.clear(); }, "(no history days available)"},
        {"day listed twice", [](DatFile &f) { f.days = {61362, 61362}; }, "error #11"},
        {"wrong day in a record", [](DatFile &f) { f.badDayRecord = 2; }, "error #12"},
        {"samples cut short", [](DatFile &f) { f.cut = 3; }, "error #12"},
        {"trace list cut short", [](DatFile &f) {
             f.days.clear();
             f.traces = {0x2001};
             f.cut = 3; // the day count and half of the slot
         },
         "error #9"},
        {"header cut short", [](DatFile &f) { f.cut = int(f.bytes().size()) - 6; }, "error #5"},
    };
    for (const Case &c : cases) {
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
    for (int i = 1; i <= 200; ++i)
        cfg->CreateEntry(QStringLiteral("xmin%1").arg(i), 15, f.traces);
    const QStringList before = snapshot();
    DatFile changed = f;
    changed.traces = {0x2009};
    boxes().expect(IDOK, QStringLiteral("history configuration"));
    boxes().expect(IDYES, QStringLiteral("Do you wish to continue?"));
    // The rows above name tables that were never made; the newest is reported.
    boxes().expect(IDOK, QStringLiteral("KLogDBMgr::KRSLogXMin (xmin200) XMin has not been created yet!"));
    boxes().expect(IDOK, QStringLiteral("Number of xmin tables > 200.  Cannot continue!"));
    EXPECT_FALSE(import(changed));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Import, SystemEventsOfRemoteAccessStoredAsStandardEvents)
{
    struct Case {
        const char *type;
        bool converted;
    };
    for (const Case &c : {Case{"VXC", true}, Case{"VXBF", true}, Case{"NMVEXAR", false}}) {
        const KSysTypeVer sys(QString::fromLatin1(c.type), c.type[0] == 'N' ? QStringLiteral("120") : QStringLiteral("100"));
        EXPECT_EQ(KRSEvents::SaveSysEvAsStdEv(sys, kViewOnly), c.converted) << c.type;
    }
    KLogDBMgr *mgr = site.GetLogDBMgr();
    KRSEvents *ev = mgr->GetEvents();
    ev->CreateTable();
    QByteArray rec = QByteArray::fromHex("B2EF0E1E0001000050300100000000");
    rec.chop(1);
    const KSysTypeVer vxc(QStringLiteral("VXC"), QStringLiteral("100"));
    ev->AddNewEntry(rec, 0, vxc);
    rec[10] = 0;
    ev->AddNewEntry(rec, 0, vxc);
    ev->MoveFirst();
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("bits")).toInt(), 0x82);
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("body1")).toInt(), qint32(0xFFFF3050));
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("body2")).toInt(), 0);
    ev->MoveNext();
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("bits")).toInt(), 0x02);
}
