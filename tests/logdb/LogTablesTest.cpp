// The table base, Downloads, events and the history data tables.

#include "LogDbTestSupport.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSDownloads.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "logdb/OleDate.h"
#include "logdb/graphtypes/KEvent.h"

#include <functional>
#include <gtest/gtest.h>

using namespace zen::test;
using zen::db::FieldType;
using zen::db::Value;

namespace {

// Exercises the log tables on a real database file: the shared open, append and delete behaviour,
// the Downloads and events tables, and the lo-res, hi-res and x-minute data tables. The fixture
// opens a manager with history type 5, and tests fetch table objects from it, create the tables,
// write rows and read them back in index order. Raw database helpers prepare files that lack an
// index. The last test drives createLogTable through success, refusal and injected write failures,
// to show that a data table and its configuration row stand or fall together.
class LogTables : public ::testing::Test {
protected:
    // The log is reset before the open, so logText() covers this test alone. A failed open is a
    // fatal failure here, and gtest then skips the test body.
    void SetUp() override
    {
        KActivityLog::ResetForTest();
        mgr = std::make_unique<KLogDBMgr>(&site);
        ASSERT_TRUE(mgr->OpenDatabase(site.m_folder, 5));
    }
    // Closes and opens the same file, which makes the manager set up its table objects anew.
    // Pointers taken earlier must be fetched again afterwards, as the tests do with GetEvents(). A
    // failed assertion here leaves only this helper, not the calling test.
    void reopen(int histType = 5)
    {
        mgr->CloseDatabase();
        ASSERT_TRUE(mgr->OpenDatabase(site.m_folder, histType));
    }

    // Declared before the manager, which is given its address, so that the manager is destroyed
    // first.
    FakeSite site;
    std::unique_ptr<KLogDBMgr> mgr;
};

// Builds one 14-byte event record, low byte first: day in bytes 0-1, hour, minute and second in
// 2-4, flags in 5, code in 6-7, value code in 8-9 and value in 10-13. Day 61477 is 0xF025 and is
// written as 25 F0.
QByteArray record(quint16 day, quint8 h, quint8 m, quint8 s, quint8 flags, quint16 code, quint16 valueCode,
                  quint32 value)
{
    QByteArray r(14, '\0');
    r[0] = char(day & 0xFF);
    r[1] = char(day >> 8);
    r[2] = char(h);
    r[3] = char(m);
    r[4] = char(s);
    r[5] = char(flags);
    r[6] = char(code & 0xFF);
    r[7] = char(code >> 8);
    r[8] = char(valueCode & 0xFF);
    r[9] = char(valueCode >> 8);
    for (int i = 0; i < 4; ++i)
        r[10 + i] = char((value >> (8 * i)) & 0xFF);
    return r;
}

const KSysTypeVer kNoConversion(QStringLiteral("NMVEXAR"), QStringLiteral("1"));

TEST_F(LogTables, BaseOpensCountsAppendsAndDeletes)
{
    KRSEvents *ev = mgr->GetEvents();
    EXPECT_TRUE(ev->IsTableEmpty()); // missing: no box
    EXPECT_FALSE(ev->TableExists());
    // IsTableEmpty and TableExists answer quietly for a missing table, but OpenTable tells the
    // user, so a box is expected from here on.
    boxes().expect(IDOK, QStringLiteral("KRSBase [events] - Not a valid table name"));
    EXPECT_FALSE(ev->OpenTable());

    ev->CreateTable();
    EXPECT_EQ(ev->GetRecordCount(), 0);
    EXPECT_TRUE(ev->IsBOF() && ev->IsEOF());
    // The dates are stored out of order, so that reading 10 first after the reopen shows the index
    // at work and not the order of insertion.
    for (int d : {30, 10, 20})
        ev->AddNewEntry(record(quint16(d), 1, 2, 3, 2, 5, 0xFFFF, 0), 0, kNoConversion);
    reopen();
    ev = mgr->GetEvents();
    ASSERT_TRUE(ev->OpenTable());
    EXPECT_EQ(ev->GetRecordCount(), 3);
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("date")).toInt(), 10); // first by the index
    ASSERT_TRUE(ev->CreateEntry());
    ev->SetFieldValue(QStringLiteral("date"), 40);
    // The remaining columns are filled too, so the appended row has a value in every field of the
    // events table.
    for (const char *f : {"hour", "minute", "second", "bits", "body1", "body2"})
        ev->SetFieldValue(QString::fromLatin1(f), 0);
    // AppendEntry returns the record count including the new row: three events plus this one.
    EXPECT_EQ(ev->AppendEntry(), 4);
    // Date 40 is the highest, so the last row in index order is the one just added, and deleting
    // it brings the count back to 3.
    ev->MoveLast();
    ev->Delete();
    EXPECT_EQ(ev->GetRecordCount(), 3);
}

TEST_F(LogTables, OpenTableCreatesMissingIndexOnly)
{
    // The manager holds the file while open, so it must let go before the raw layer can open it.
    // The raw connection in turn ends with its scope, before the manager returns.
    mgr->CloseDatabase();
    {
        zen::db::Database db;
        db.Open(KLogDBMgr::DatabasePath(site.m_folder));
        makeTable(db, QStringLiteral("events"),
                  {{QStringLiteral("date"), FieldType::Long, 0},
                   {QStringLiteral("hour"), FieldType::Byte, 0},
                   {QStringLiteral("minute"), FieldType::Byte, 0},
                   {QStringLiteral("second"), FieldType::Byte, 0},
                   {QStringLiteral("bits"), FieldType::Byte, 0},
                   {QStringLiteral("body1"), FieldType::Long, 0},
                   {QStringLiteral("body2"), FieldType::Long, 0}});
        // Day 9 is stored before day 3; finding 3 first after OpenTable shows that the new index
        // covers rows already present.
        addRow(db, QStringLiteral("events"), {9, 0, 0, 0, 2, 1, 0});
        addRow(db, QStringLiteral("events"), {3, 0, 0, 0, 2, 1, 0});
    }
    ASSERT_TRUE(mgr->OpenDatabase(site.m_folder, 5));
    KRSEvents *ev = mgr->GetEvents();
    ASSERT_TRUE(ev->OpenTable());
    EXPECT_EQ(ev->GetCurrentIndex(), QStringLiteral("time_idx"));
    EXPECT_EQ(ev->GetFieldValue(0).toInt(), 3);
    zen::db::TableDef td(*mgr);
    td.Open(QStringLiteral("events"));
    EXPECT_EQ(td.GetIndexCount(), 1);
    // The definition reads through the manager's connection, so it is closed before that
    // connection is.
    td.Close();
    reopen();
    ASSERT_TRUE(mgr->GetEvents()->OpenTable()); // index present: nothing created
    td.Open(QStringLiteral("events"));
    EXPECT_EQ(td.GetIndexCount(), 1);
}

// An error thrown by a table operation carries the label of the method it passed through, so the
// start of the message tells where it failed.
TEST_F(LogTables, DatabaseErrorGainsOneLabelPerLevel)
{
    KRSLogXMin *x = static_cast<KRSLogXMin *>(mgr->AddLogTable(5, 0));
    QString name;
    x->CreateTable(0, {0x2001}, name);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(x->CreateEntry());
        // Both rounds use the same day and minute; the first append is stored and the second is
        // refused as a duplicate.
        x->UpdateTimeStamp(100, 15);
        x->UpdateChannelField(0, 1);
        if (i == 0) {
            x->AppendEntry();
            continue;
        }
        try {
            x->AppendEntry();
            FAIL() << "duplicate stamp stored";
        } catch (const KException &e) {
            EXPECT_TRUE(e.m_message.startsWith(QStringLiteral("AppendEntry - "))) << e.m_message.toStdString();
        }
    }
    // A nested table operation puts its own label in front.
    x->CancelUpdate();
    // CancelUpdate has dropped the row left pending by the refused append, so setting a field now
    // has no row to go to and throws.
    try {
        x->UpdateChannelField(0, 1); // no row being added
        FAIL();
    } catch (const KException &e) {
        EXPECT_TRUE(e.m_message.startsWith(QStringLiteral("KRSLogXMin::UpdateChannelField - ")));
    }
}

// Rows are identified by the download's start time and a type. The row of type 0 is the summary,
// which FindSummary looks up and UpdateDownload changes; other types sit beside it under the same
// time.
TEST_F(LogTables, DownloadsRowsSummaryEditAndRefusals)
{
    KRSDownloads *dl = mgr->GetDownloads();
    ASSERT_TRUE(dl->CreateTable());
    const QDateTime first(QDate(2021, 4, 26), QTime(9, 5, 0), Qt::UTC);
    const QDateTime second = first.addSecs(3600);
    EXPECT_FALSE(dl->FindSummary(first));
    EXPECT_FALSE(dl->UpdateDownload(first, 1, QStringLiteral("nothing to update"))); // empty table: nothing

    EXPECT_TRUE(dl->NewDownload(first, 0, QStringLiteral("not completed")));
    EXPECT_TRUE(dl->NewDownload(second, 0, QStringLiteral("not completed")));
    EXPECT_TRUE(dl->NewDownload(second, 1, QStringLiteral("events")));
    EXPECT_TRUE(dl->NewDownload(second, 2, QStringLiteral("history")));
    EXPECT_EQ(dl->GetRecordCount(), 4);

    // Time and type both match an existing row. The refusal comes back as false with a log line
    // instead of an exception, and the count stays at 4.
    EXPECT_FALSE(dl->NewDownload(second, 2, QStringLiteral("again"))); // refused by the unique index
    EXPECT_EQ(dl->GetRecordCount(), 4);
    EXPECT_TRUE(logText().contains(QStringLiteral("KRSDownloads::NewDownload - ")));
    EXPECT_TRUE(logText().contains(QStringLiteral(" type 2 str again")));

    // A text longer than the field is cut, not lost.
    const QString longText(300, QLatin1Char('x'));
    EXPECT_TRUE(dl->UpdateDownload(second, 1, longText));
    ASSERT_TRUE(dl->FindSummary(second));
    // The start time is stored as an OLE date, a day number whose fraction is the time of day.
    EXPECT_DOUBLE_EQ(dl->GetFieldValue(QStringLiteral("date")).toDouble(), zen::logdb::toOleDate(second));
    EXPECT_EQ(dl->GetFieldValue(QStringLiteral("status")).toInt(), 1);
    EXPECT_EQ(dl->GetFieldValue(QStringLiteral("str")).toString(), longText.left(255));
    // The field holds 255 characters, so 45 of the 300 are dropped, and the log says so.
    EXPECT_TRUE(logText().contains(QStringLiteral("cut to 255")));
    dl->NewDownload(second, 3, longText);
    EXPECT_EQ(dl->GetRecordCount(), 5);

    // The earliest download comes first, and its summary is untouched by the update made for the
    // later one.
    dl->MoveFirst();
    EXPECT_EQ(dl->GetFieldValue(QStringLiteral("str")).toString(), QStringLiteral("not completed"));
    EXPECT_EQ(dl->GetFieldValue(QStringLiteral("status")).toInt(), 0);

    // An earlier attempt's result goes on its own row, not on the latest one;
    // an attempt without a row of its own changes none and says so.
    EXPECT_TRUE(dl->UpdateDownload(first, 2, QStringLiteral("failed")));
    ASSERT_TRUE(dl->FindSummary(first));
    EXPECT_EQ(dl->GetFieldValue(QStringLiteral("str")).toString(), QStringLiteral("failed"));
    ASSERT_TRUE(dl->FindSummary(second));
    EXPECT_EQ(dl->GetFieldValue(QStringLiteral("str")).toString(), longText.left(255));
    // One minute after the second download no row begins. The update must not fall back to the
    // nearest or latest row, so the status checked below stays 1.
    EXPECT_FALSE(dl->UpdateDownload(second.addSecs(60), 2, QStringLiteral("lost")));
    ASSERT_TRUE(dl->FindSummary(second));
    EXPECT_EQ(dl->GetFieldValue(QStringLiteral("status")).toInt(), 1);
    EXPECT_TRUE(logText().contains(QStringLiteral("KRSDownloads::UpdateDownload - no row of the download begun")));
    EXPECT_TRUE(logText().contains(QStringLiteral("not recorded: lost")));
}

TEST(DownloadsTable, DamagedTableIsReportedNotThrown)
{
    // A Downloads table that lost its index and holds a duplicate cannot get
    // the index back: opening reports it for the site and says no, so that a
    // download goes on without its record.
    const QString folder = prepareFolder([](zen::db::Database &db) {
        // The raw helper creates fields but no index, which leaves OpenTable to try adding the
        // missing one.
        makeTable(db, QStringLiteral("Downloads"),
                  {{QStringLiteral("date"), FieldType::Date, 0},
                   {QStringLiteral("type"), FieldType::Byte, 0},
                   {QStringLiteral("status"), FieldType::Byte, 0},
                   {QStringLiteral("str"), FieldType::Text, 255}});
        // Two rows with the same time and type cannot satisfy a unique index. 44312.5 is noon on
        // 26 April 2021.
        for (int i = 0; i < 2; ++i)
            addRow(db, QStringLiteral("Downloads"), {Value(44312.5), Value(0), Value(0), Value(QStringLiteral("row"))});
    });
    KActivityLog::ResetForTest();
    FakeSite site(folder);
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(folder, 5));
    KRSDownloads *dl = mgr.GetDownloads();
    ASSERT_TRUE(dl->TableExists());
    // Starts as true, so the later check proves that OpenTable really returned false.
    bool opened = true;
    EXPECT_NO_THROW(opened = dl->OpenTable());
    EXPECT_FALSE(opened);
    // Two labels appear because the error passed through the base OpenTable before the Downloads
    // one caught and logged it.
    EXPECT_TRUE(logText().contains(QStringLiteral("KRSDownloads::OpenTable - OpenTable - ")));
    EXPECT_NO_THROW(
        EXPECT_FALSE(dl->UpdateDownload(QDateTime(QDate(2021, 4, 26), QTime(12, 0)), 1, QStringLiteral("y"))));
}

TEST_F(LogTables, EventRecordsStoredAsRows)
{
    KRSEvents *ev = mgr->GetEvents();
    // Without a table the most recent date is the fixed day 17167 and the time is 0:00:00. The
    // variables start at 9 to show that they are overwritten.
    EXPECT_EQ(ev->GetRecentDateEntry(), 17167);
    quint8 h = 9, m = 9, s = 9;
    ev->GetRecentTimeEntry(h, m, s);
    EXPECT_EQ(h + m + s, 0);
    ev->CreateTable();

    // A record and the column values expected from it: bits is the flags byte, body1 holds the
    // value code in its upper 16 bits and the code in its lower 16, and body2 is the value.
    struct Case {
        QByteArray rec;
        qint64 bits, body1, body2;
    };
    const QByteArray standardEvent = QByteArray::fromHex("B2EF0E1E00023401000000000000");
    QByteArray full = standardEvent;
    // Only the flags byte differs from the standard event. With 0x02 the code 0x0134 is stored as
    // 0x3134; with 0x12 it stays 0x0134.
    full[5] = char(0x12);
    const Case cases[] = {
        {standardEvent, 2, 0x3134, 0},
        {full, 0x12, 0x0134, 0},
        {record(61362, 14, 31, 0, 0x82, 0x0005, 0x8001, 0xFFFFFFFF), 0x82, qint32(0x80013005), -1},
        {record(61362, 14, 32, 0, 0x01, 0x0000, 7, 1), 1, 7 << 16, 1}, // system event kept as it is
    };
    QByteArray buffer;
    for (const Case &c : cases)
        buffer += c.rec;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ev->AddNewEntry(buffer, i * 14, kNoConversion));
    // Offset 43 in a 56-byte buffer leaves 13 bytes, one short of a record, so the call throws
    // instead of reading past the end.
    EXPECT_THROW(ev->AddNewEntry(buffer, 4 * 14 - 13, kNoConversion), KException);

    // The times never decrease from one case to the next, and the first two are equal, so index
    // order matches the order of the array.
    ev->MoveFirst();
    for (const Case &c : cases) {
        EXPECT_EQ(ev->GetFieldValue(QStringLiteral("date")).toInt(), 61362);
        EXPECT_EQ(ev->GetFieldValue(QStringLiteral("bits")).toInt(), c.bits);
        EXPECT_EQ(ev->GetFieldValue(QStringLiteral("body1")).toInt(), c.body1);
        EXPECT_EQ(ev->GetFieldValue(QStringLiteral("body2")).toInt(), c.body2);
        ev->MoveNext();
    }

    EXPECT_EQ(ev->GetRecentDateEntry(), 61362);
    ev->GetRecentTimeEntry(h, m, s);
    EXPECT_EQ(m, 32);
}

TEST_F(LogTables, EventsReadBackByDate)
{
    KRSEvents *ev = mgr->GetEvents();
    ev->CreateTable();
    // 26 April 2021 is controller day 61477 and OLE day 44312.
    const quint16 day = 61477, oleDay = 44312;
    // The records are deliberately out of time order, with neighbours on the day before and the
    // day after. The two at 10:00 have seconds 5 and 1, in that order, to show that seconds do not
    // affect the sorting.
    QByteArray buf = record(day, 10, 0, 5, 2, 0x0011, 0xFFFF, 0) + record(day, 10, 0, 1, 2, 0x0012, 0xFFFF, 0) +
                     record(day - 1, 23, 59, 0, 2, 0x0010, 0xFFFF, 0) + record(day + 1, 0, 0, 0, 1, 0, 6, 0) +
                     record(day, 8, 30, 0, 2, 0x1013, 0x3001, 77);
    for (int i = 0; i < 5; ++i)
        ev->AddNewEntry(buf, i * 14, kNoConversion);

    // The second argument is the minute of the day; the cursor lands on the first row at or after
    // that moment, here the 8:30 event.
    ASSERT_TRUE(ev->SeekDateTime(oleDay, 0));
    std::vector<quint16> codes;
    // Cutting the OLE date to a whole number leaves the day, so the loop ends at the first row of
    // the next day, or at the end of the table.
    while (!ev->IsEOF() && int(zen::logdb::toOleDate(ev->RecordDateTime())) == oleDay) {
        KEventStd std;
        KEventSys sys;
        // The return value says which of the two records was filled: 2 for a standard event, 1 for
        // a system event.
        EXPECT_EQ(ev->GetEvent(std, sys), 2);
        EXPECT_EQ(sys.m_nDay, 0); // only the standard record is filled
        codes.push_back(std.m_nCode);
        // Stored from code 0x1013, which reads back as 0x3013.
        if (std.m_nCode == 0x3013) {
            EXPECT_EQ(std.m_nValueCode, 0x3001);
            EXPECT_EQ(std.m_nValue, 77u);
            EXPECT_EQ(std.m_nHour, 8);
        }
        ev->MoveNext();
    }
    // Time order; the two events of 10:00 in the order stored.
    EXPECT_EQ(codes, (std::vector<quint16>{0x3013, 0x3011, 0x3012}));
    EXPECT_EQ(ev->RecordDateTime(), QDateTime(QDate(2021, 4, 27), QTime(0, 0), Qt::UTC));
    KEventStd std;
    KEventSys sys;
    EXPECT_EQ(ev->GetEvent(std, sys), 1);
    EXPECT_EQ(sys.GetCode(), 6);

    // Minute 540 is 9:00, past the 8:30 event, so the first 10:00 event is found. Its body1 joins
    // value code 0xFFFF with code 0x3011.
    ASSERT_TRUE(ev->SeekDateTime(oleDay, 9 * 60));
    EXPECT_EQ(ev->GetFieldValue(QStringLiteral("body1")).toInt(), qint32(0xFFFF3011));
    // The last row lies on the following day, so nothing is at or after this date: the seek
    // returns false and leaves the cursor at the end.
    EXPECT_FALSE(ev->SeekDateTime(oleDay + 2, 0));
    EXPECT_TRUE(ev->IsEOF());
}

TEST_F(LogTables, DataTablesNamesColumnsAndValues)
{
    // The 0xFFFF entry marks a place without a channel. It gets no columns, but the names of later
    // channels still count it.
    const std::vector<quint16> list{0x0101, 0xFFFF, 0x0203};
    mgr->CloseDatabase();
    ASSERT_TRUE(mgr->OpenDatabase(site.m_folder, 1));
    QString name;
    // A hi-res channel takes three columns: minimum, maximum and average. Names use the place in
    // the list counted from 0, so the third entry becomes channel2.
    KRSLogNormalHi *hi = static_cast<KRSLogNormalHi *>(mgr->AddLogTable(1, 2));
    hi->CreateTable(0, list, name);
    EXPECT_EQ(name, QStringLiteral("hires0"));
    QStringList cols;
    for (int i = 0; i < hi->GetFieldCount(); ++i)
        cols << hi->GetFieldInfo(i).name;
    EXPECT_EQ(cols.join(','), QStringLiteral("date,time,channel0_min,channel0_max,channel0_avg,channel2_min,"
                                             "channel2_max,channel2_avg"));
    ASSERT_TRUE(hi->CreateEntry());
    hi->UpdateTimeStamp(61477, 0);
    // The first argument counts recorded channels from 1, skipping the unused place, and the
    // second picks the value from 1. After date and time this gives 2 + 3 * 1 + 2 = 7, the average
    // of channel2.
    hi->UpdateChannelField(2, 3, 0x7FFF); // position 7
    boxes().expect(IDOK, QStringLiteral("Hi-Res does not record a sample."));
    // Value 4 is the sample, which hi-res tables lack: the call shows a box, stores nothing, and
    // the row can still be appended.
    hi->UpdateChannelField(1, 4, 5);
    hi->AppendEntry();
    hi->MoveFirst();
    EXPECT_EQ(hi->GetFieldValue(7).toInt(), 32767);
    EXPECT_TRUE(hi->GetFieldValue(2).isNull());

    // A lo-res channel has a fourth column for the sample, so the second recorded channel starts
    // at 2 + 4 = 6.
    KRSLogNormalLo *lo = static_cast<KRSLogNormalLo *>(mgr->AddLogTable(1, 1));
    lo->CreateTable(0, list, name);
    EXPECT_EQ(name, QStringLiteral("lores0"));
    ASSERT_TRUE(lo->CreateEntry());
    lo->UpdateTimeStamp(61477, 0);
    // 0x8000 and the 0xFFFF below both read back as -1, whereas 0x7FFF above was kept as 32767.
    lo->UpdateChannelField(1, 4, 0x8000); // position 5: first channel's sample
    lo->UpdateChannelField(2, 1, 0xFFFF);
    lo->AppendEntry();
    lo->MoveFirst();
    EXPECT_EQ(lo->GetFieldInfo(5).name, QStringLiteral("channel0_sam"));
    EXPECT_EQ(lo->GetFieldValue(5).toInt(), -1);
    EXPECT_EQ(lo->GetFieldValue(6).toInt(), -1);

    reopen(5);
    KRSLogXMin *x = static_cast<KRSLogXMin *>(mgr->AddLogTable(5, 0));
    // What the user is told comes back, for after the caller's batch.
    EXPECT_EQ(x->CreateTable(3, {0xFFFF, 0xFFFE}, name), QStringLiteral("KLogXminDB notice (0): numFields=0"));
    EXPECT_EQ(name, QStringLiteral("xmin3"));
    // Neither 0xFFFF nor 0xFFFE gets a column, so only date and time remain; the table is created
    // all the same and the notice is returned.
    EXPECT_EQ(x->GetFieldCount(), 2);
    x = static_cast<KRSLogXMin *>(mgr->AddLogTable(5, 0));
    // The search for a name starts at 3, finds xmin3 taken by the table just made, and settles on
    // xmin4.
    EXPECT_TRUE(x->CreateTable(3, list, name).isEmpty());
    EXPECT_EQ(name, QStringLiteral("xmin4"));
    // X-minute columns are numbered from 1 by place in the list, unlike the lo-res and hi-res
    // ones, so the first and third entries become channel1 and channel3.
    EXPECT_EQ(x->GetFieldInfo(2).name, QStringLiteral("channel1"));
    EXPECT_EQ(x->GetFieldInfo(3).name, QStringLiteral("channel3"));

    x = static_cast<KRSLogXMin *>(mgr->AddLogTable(5, 0));
    // Starting at 201 is already past the limit. The text is returned, no table is made, and the
    // name left over from the previous call is cleared.
    EXPECT_EQ(x->CreateTable(201, list, name), QStringLiteral("Number of xmin tables > 200.  Cannot continue!"));
    EXPECT_TRUE(name.isEmpty());
    EXPECT_TRUE(x->GetTableName().isEmpty());
}

TEST_F(LogTables, DataTableTimeQueries)
{
    KRSLogXMin *x = static_cast<KRSLogXMin *>(mgr->AddLogTable(5, 0));
    QString name;
    x->CreateTable(0, {0x2001}, name);
    // Both start at 1, so that the zero sum shows they were set for the empty table.
    quint16 d = 1, t = 1;
    x->GetLastTimeStamp(d, t);
    EXPECT_EQ(d + t, 0);
    // An empty table counts from day 0, minute 0: adding 15 minutes stays in day 0, while adding
    // 1440 reaches day 1.
    EXPECT_EQ(x->GetNextStampDate(15), 0);
    EXPECT_EQ(x->GetNextStampDate(1440), 1);
    const quint16 day = 61477, oleDay = 44312;
    for (int minute : {0, 600, 1410}) {
        x->CreateEntry();
        x->UpdateTimeStamp(day, quint16(minute));
        x->UpdateChannelField(0, quint16(minute));
        x->AppendEntry();
    }
    // The last stamp is minute 1410, and 1410 + 15 = 1425 is still the same day. After the next
    // row, 1425 + 15 = 1440 is midnight, so the following day is returned.
    EXPECT_EQ(x->GetNextStampDate(15), day);
    x->CreateEntry();
    x->UpdateTimeStamp(day, 1425);
    // A missing sample still makes a row with a time stamp, and its value reads back as -1.
    x->UpdateChannelField(0, 0xFFFF); // missing sample
    x->AppendEntry();
    EXPECT_EQ(x->GetNextStampDate(15), day + 1);
    x->GetLastTimeStamp(d, t);
    EXPECT_EQ(t, 1425);

    x->MoveTo(oleDay, 300); // between two rows: the later one
    EXPECT_EQ(x->GetFieldValue(1).toInt(), 600);
    EXPECT_EQ(x->RecordDateTime(), QDateTime(QDate(2021, 4, 26), QTime(10, 0), Qt::UTC));
    // From minute 600 the two moves pass 1410 and reach 1425, the row with the missing sample.
    x->MoveNext();
    x->MoveNext();
    EXPECT_EQ(x->GetFieldValue(2).toInt(), -1);
    x->MoveTo(oleDay + 1, 0);
    EXPECT_TRUE(x->IsEOF());
    EXPECT_TRUE(x->IsDateInTableRange(oleDay));
    EXPECT_FALSE(x->IsDateInTableRange(oleDay + 1));
    EXPECT_FALSE(x->IsDateInTableRange(oleDay - 1));
}

// A data table and the configuration row naming it are stored together or
// not at all, with no table object left after a failure, and nothing is shown
// while their batch is open: what the user is to be told comes back.
TEST(NewDataTable, TableAndRowStoredTogetherAndNoticeReturned)
{
    const QString limit = QStringLiteral("Number of xmin tables > 200.  Cannot continue!");
    // Makes the write hook throw when an x-minute table is reported as created, which stands for a
    // failure at the table step.
    const auto failTable = [] {
        zen::db::Database::setWriteHookForTest([](const QString &table, bool created) {
            if (created && table.startsWith(QLatin1String("xmin")))
                throw zen::db::DbError(QStringLiteral("disk I/O error"));
        });
    };
    // Makes writes to the configuration table fail, so the data table has already been dealt with
    // when its row is refused.
    const auto failRow = [] {
        zen::db::Database::setWriteFailureForTest(
            [](const QString &table) { return table == QLatin1String("configuration"); });
    };
    struct Case {
        const char *what;
        std::vector<quint16> channels;
        int rowsBefore; // configuration rows, naming tables never made
        std::function<void()> failure;
        // Whether the table, its row and its object must all exist afterwards; otherwise none of
        // them may.
        bool kept;
        QString notice;
    };
    const Case cases[] = {
        {"a table", {0x2001, 0xFFFF}, 0, {}, true, {}},
        {"a table with no channel",
         {0xFFFF, 0xFFFE},
         2,
         {},
         true,
         QStringLiteral("KLogXminDB notice (0): numFields=0")},
        {"no free name", {0x2001}, 201, {}, false, limit},
        {"the table fails", {0x2001}, 0, failTable, false, {}},
        {"its row fails", {0x2001}, 3, failRow, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSite site;
        KLogDBMgr mgr(&site);
        ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 5));
        KRSConfigLog *cfg = mgr.GetConfigLog(5, 0);
        cfg->CreateTable(2);
        {
            // Groups the preparatory rows in one batch, which ends with this scope, before
            // createLogTable opens its own.
            zen::db::Batch rows(mgr);
            for (int i = 0; i < c.rowsBefore; ++i)
                cfg->CreateEntry(QStringLiteral("xmin%1").arg(i), 15, c.channels);
        }
        // Armed only now, because the configuration rows written above would otherwise fail as
        // well.
        if (c.failure)
            c.failure();
        // A leftover text shows that createLogTable sets the notice even when there is nothing to
        // tell or when it throws.
        QString notice = QStringLiteral("stale");
        KRSLog *log = nullptr;
        bool threw = false;
        try {
            log = zen::logdb::createLogTable(mgr, 5, 1, *cfg, c.channels, 15, notice);
        } catch (const std::exception &) {
            threw = true;
        }
        // The hooks are static and outlast the manager, so they are cleared before any check and
        // before the next case.
        zen::db::Database::setWriteHookForTest({});
        zen::db::Database::setWriteFailureForTest({});
        // Only the injected write failures throw. Running out of names is an ordinary outcome: a
        // null table and a notice.
        EXPECT_EQ(threw, bool(c.failure));
        EXPECT_EQ(notice, c.notice);
        EXPECT_FALSE(mgr.InBatch());
        const QString name = QStringLiteral("xmin%1").arg(c.rowsBefore);
        EXPECT_EQ(log != nullptr, c.kept);
        // The object added for the attempt must leave the manager's list when the attempt fails.
        EXPECT_EQ(mgr.GetXMinTables().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(mgr.TableExists(name), c.kept);
        // The next index grows by one only if the row was kept. When the row fails after three
        // earlier ones it stays 3, so the same name can be used again.
        EXPECT_EQ(cfg->GetNextLogIndex(), c.rowsBefore + (c.kept ? 1 : 0));
        if (c.kept) {
            QString latest;
            cfg->GetLatestLogName(latest);
            EXPECT_EQ(latest, name);
            EXPECT_EQ(log->GetTableName(), name);
            EXPECT_TRUE(log->IsOpen());
        }
    }
}

} // namespace
