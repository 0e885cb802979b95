// Log configuration tables and graph configuration tables, with the
// migrations of their older forms.

#include "LogDbTestSupport.h"
#include "datadict/KMib.h"
#include "logdb/KRSConfigCV.h"
#include "logdb/KRSConfigEvents.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/KRSConfigHistory.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSLog.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <gtest/gtest.h>

using namespace zen::test;
using zen::db::FieldType;
using zen::db::Value;

namespace {

// Builds n consecutive channel codes from base: listOf(3) gives 0x2000, 0x2001, 0x2002. In the
// normal log, element i lands in column channel(i+1), so an expected column value can be worked
// out from its number alone.
std::vector<quint16> listOf(int n, quint16 base = 0x2000)
{
    std::vector<quint16> l;
    for (int i = 0; i < n; ++i)
        l.push_back(quint16(base + i));
    return l;
}

// Names come back in column order, so comparing the result with a literal list checks order,
// missing columns and leftover columns at once.
QStringList fieldNames(const zen::db::Recordset &rs)
{
    QStringList names;
    for (int i = 0; i < rs.GetFieldCount(); ++i)
        names << rs.GetFieldInfo(i).name;
    return names;
}

// Stands in for the graph window when the graph configuration table is created. The tests vary
// only the two days; the fixed answers are there to be read back from the new row.
struct Selections : KGraphSelections {
    quint16 first = 0, last = 0;
    quint16 GetSelectedFirstDay() const override { return first; }
    quint16 GetSelectedLastDay() const override { return last; }
    bool IsLegendShown() const override { return true; }
    quint16 GetXAxisIncrement() const override { return 32788; }
    qint32 GetNormalHistType() const override { return 2; }
};

} // namespace

// Takes one configuration table through its missing, empty and filled states, then does the same
// in brief for the low and high tables, which lay out their channels and count their frequency
// differently.
TEST(ConfigLog, CreateCompareAndAppendRows)
{
    FakeSite site;
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 5));
    KRSConfigLog *cfg = mgr.GetConfigLog(5, 0);
    EXPECT_FALSE(cfg->CheckSameConfiguration(listOf(3), 15)); // missing
    EXPECT_THROW(cfg->OpenTable(), KException);               // a missing table is an error here
    cfg->CreateTable(5);
    // Three leading columns (table, frequency, order) plus 14 channels make 17, although only 5
    // channels were asked for.
    EXPECT_EQ(cfg->GetFieldCount(), 17); // raised to 14 channels
    EXPECT_EQ(cfg->GetChannelColumnCount(), 14);
    EXPECT_FALSE(cfg->CheckSameConfiguration(listOf(3), 15)); // empty
    EXPECT_EQ(cfg->GetNextLogIndex(), 0);

    std::vector<quint16> list = listOf(10);
    // As a signed 16-bit number 0xFFFF is -1, the same value that widening puts into old rows. The
    // comparison below must still find the list equal to what was stored.
    list[1] = 0xFFFF;
    list[2] = 0x8123; // stored as a negative 16-bit value
    cfg->CreateEntry(QStringLiteral("xmin12"), 15, list);
    // The next index follows the number of rows, not the number in the name: one row called xmin12
    // gives 1, not 13.
    EXPECT_EQ(cfg->GetNextLogIndex(), 1);
    EXPECT_TRUE(cfg->CheckSameConfiguration(list, 15));
    // The order column is taken from the digits that end the table name, here 12.
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("order")).toInt(), 12);
    EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("channel3")).toInt(), qint16(0x8123));
    // Ten codes fill channel1 to channel10. The columns after them stay null, and the comparison
    // above still accepts the row.
    EXPECT_TRUE(cfg->GetFieldValue(QStringLiteral("channel11")).isNull());
    EXPECT_FALSE(cfg->CheckSameConfiguration(list, 5));
    std::vector<quint16> longer = listOf(15);
    // Fifteen codes against 14 channel columns: the answer has to be a plain "different", not an
    // error from reading a column that is not there.
    EXPECT_FALSE(cfg->CheckSameConfiguration(longer, 15));
    QString name;
    cfg->GetLatestLogName(name);
    EXPECT_EQ(name, QStringLiteral("xmin12"));
    EXPECT_EQ(cfg->GetLogFrequencyInMinutes(), 15);

    // Low/high: one column fewer than the list, element 0 neither stored nor compared.
    KLogDBMgr lohi(&site);
    const QString folder = freshFolder();
    ASSERT_TRUE(lohi.OpenDatabase(folder, 1));
    KRSConfigLog *lo = lohi.GetConfigLog(1, 1);
    lo->CreateTable(5);
    // No raising to 14 here: three leading columns plus the 5 requested channels.
    EXPECT_EQ(lo->GetFieldCount(), 8);
    std::vector<quint16> six = listOf(6);
    lo->CreateEntry(QStringLiteral("lores3"), 2, six);
    // Element 0 changes from 0x2000 to 0x1111 and the configuration must still count as the same.
    // Element 1 is the first one stored, hence 0x2001 in channel1 below.
    six[0] = 0x1111;
    EXPECT_TRUE(lo->CheckSameConfiguration(six, 2));
    EXPECT_EQ(lo->GetFieldValue(QStringLiteral("order")).toInt(), 3);
    EXPECT_EQ(lo->GetFieldValue(QStringLiteral("channel1")).toInt(), 0x2001);
    // The low table's frequency counts hours, so 2 reads as 120 minutes. The high table below
    // stores the same 2 and reads it as 2 minutes.
    EXPECT_EQ(lo->GetLogFrequencyInMinutes(), 120);
    KRSConfigLog *hi = lohi.GetConfigLog(1, 2);
    hi->CreateTable(5);
    hi->CreateEntry(QStringLiteral("hires3"), 2, listOf(6));
    hi->MoveFirst();
    EXPECT_EQ(hi->GetLogFrequencyInMinutes(), 2);
}

// Starts from a hand-made table with 14 channels and three rows, then appends a list of 16 so that
// the table has to grow while it holds data.
TEST(ConfigLog, WideningFillsOldRowsWithMinusOne)
{
    const QString folder = prepareFolder([](zen::db::Database &db) {
        std::vector<std::tuple<QString, FieldType, int>> f{{QStringLiteral("table"), FieldType::Text, 10},
                                                           {QStringLiteral("frequency"), FieldType::Integer, 0},
                                                           {QStringLiteral("order"), FieldType::Integer, 0}};
        for (int k = 1; k <= 14; ++k)
            f.emplace_back(QStringLiteral("channel%1").arg(k), FieldType::Integer, 0);
        makeTable(db, QStringLiteral("configuration"), f);
        for (int r = 0; r < 3; ++r) {
            std::vector<Value> row{Value(QStringLiteral("xmin%1").arg(r)), Value(15), Value(r)};
            for (int k = 1; k <= 14; ++k)
                row.emplace_back(0x2000 + k);
            addRow(db, QStringLiteral("configuration"), row);
        }
    });
    FakeSite site(folder);
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(folder, 5));
    KRSConfigLog *cfg = mgr.GetConfigLog(5, 0);
    ASSERT_TRUE(cfg->OpenTable()); // creates the missing order_idx
    EXPECT_EQ(cfg->GetChannelColumnCount(), 14);
    EXPECT_EQ(cfg->GetNextLogIndex(), 3);
    // Sixteen codes need channel15 and channel16, which the table lacks. The entry adds both
    // columns before its own row goes in, and the three older rows must get -1 there rather than
    // null.
    cfg->CreateEntry(QStringLiteral("xmin3"), 15, listOf(16, 0x3000));
    EXPECT_EQ(cfg->GetChannelColumnCount(), 16);
    cfg->MoveFirst();
    // Rows 0 to 2 are the old ones and row 3 is the new one, whose channel15 holds element 14,
    // 0x300E.
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("channel15")).toInt(), r < 3 ? -1 : 0x3000 + 14) << r;
        EXPECT_EQ(cfg->GetFieldValue(QStringLiteral("channel16")).toInt(), r < 3 ? -1 : 0x3000 + 15) << r;
        cfg->MoveNext();
    }
    // Four moves over four rows have left the cursor past the end, so the comparison must find the
    // latest row by itself.
    EXPECT_TRUE(cfg->CheckSameConfiguration(listOf(16, 0x3000), 15));

    // A list longer than a table can hold columns for is refused before the
    // table is touched: no half-widened table with empty columns in old rows.
    EXPECT_THROW(cfg->CreateEntry(QStringLiteral("xmin4"), 15, listOf(zen::db::kMaxFields, 0x3000)), KException);
    // A fresh definition reads the columns from the table itself, not from what the open recordset
    // remembers. It must still show 3 + 16, and the next index below shows that no row was added
    // either.
    zen::db::TableDef td(mgr);
    td.Open(QStringLiteral("configuration"));
    EXPECT_EQ(td.GetFieldCount(), 3 + 16);
    EXPECT_EQ(cfg->GetNextLogIndex(), 4);
}

// Two data tables are registered in one configuration: the first runs from March into June, the
// second holds a day in April. What each query returns shows which tables and rows it looked at.
TEST(ConfigLog, MonthDaysAndDataRange)
{
    FakeSite site;
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 5));
    KRSConfigLog *cfg = mgr.GetConfigLog(5, 0);
    cfg->CreateTable(1);
    QDateTime when;
    // With no data table registered there is no range, and the call says so by returning false.
    EXPECT_FALSE(cfg->GetDataRangeEnd(when));
    // Turns a calendar date into the day number that log rows carry. The check inside is an EXPECT
    // because an ASSERT cannot be used in a lambda that returns a value.
    auto day = [](int y, int m, int d) {
        quint16 n = 0;
        EXPECT_TRUE(KMib::dateToDayNumber(m, d, y, n));
        return n;
    };
    // Creates a data table and registers it. The index is read before the configuration row is
    // added, since that row raises it, and the name comes out of CreateTable, so the entry can
    // only be written afterwards.
    auto table = [&](const std::vector<std::pair<quint16, int>> &rows) {
        KRSLogXMin *x = static_cast<KRSLogXMin *>(mgr.AddLogTable(5, 0));
        QString name;
        x->CreateTable(cfg->GetNextLogIndex(), {0x2001}, name);
        cfg->CreateEntry(name, 15, {0x2001});
        for (const auto &[d, minute] : rows) {
            x->CreateEntry();
            x->UpdateTimeStamp(d, quint16(minute));
            x->UpdateChannelField(0, 1);
            x->AppendEntry();
        }
        return x;
    };
    // The day 0 row must set no bit in any month. The 1 March and 31 May rows are the first and
    // last days of the range asked for below, and the June rows lie beyond it.
    table({{0, 0},
           {day(2021, 3, 1), 0},
           {day(2021, 5, 31), 0},
           {day(2021, 6, 1), 0},
           {day(2021, 6, 2), 5},
           {day(2021, 6, 3), 0}});
    // 10 April lies inside the queried months, so its bit would show if this table were scanned.
    // It is opened and positioned first to see whether the queries disturb a recordset in use.
    KRSLogXMin *second = table({{day(2021, 4, 10), 0}});
    second->OpenTable();
    second->MoveFirst();

    std::vector<quint32> masks;
    // Only the month of the start date counts: 1 March is reported although the 15th is passed.
    // Each mask is one month, with day d in bit d - 1, so 31 May is bit 30.
    ASSERT_TRUE(cfg->GetMonthDays(QDate(2021, 3, 15), 3, masks));
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(masks[0], 1u);
    EXPECT_EQ(masks[1], 0u); // the scan stopped at 2 June: the second table was not visited
    EXPECT_EQ(masks[2], 1u << 30);
    // A data table open for a download stays open and usable.
    EXPECT_TRUE(second->IsOpen());
    ASSERT_TRUE(second->CreateEntry());
    second->UpdateTimeStamp(day(2021, 4, 11), 0);
    second->UpdateChannelField(0, 2);
    // The table now holds two rows, 10 and 11 April.
    EXPECT_EQ(second->AppendEntry(), 2);

    ASSERT_TRUE(cfg->GetDataRangeStart(when));
    EXPECT_FALSE(when.isValid()); // the first row is the one of day 0, which has no date
    ASSERT_TRUE(cfg->GetDataRangeEnd(when));
    // The end comes from the last row of the table registered last, not from the latest date of
    // all: the first table reaches 3 June.
    EXPECT_EQ(when, QDateTime(QDate(2021, 4, 11), QTime(0, 0), Qt::UTC));
}

// Creating the table also gives it a row, so a placement and a shown state can be read before
// anything has been saved.
TEST(GraphConfig, CurrentValuesWindowRow)
{
    FakeSite site;
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 5));
    KRSConfigCV *cv = mgr.GetConfigCV();
    cv->CreateTable();
    KWindowPlacement wp;
    cv->GetWindowPlacement(wp);
    EXPECT_EQ(wp.length, 44);
    EXPECT_EQ(wp.showCmd, 0);
    EXPECT_EQ(wp.right, 200);
    EXPECT_EQ(wp.bottom, 200);
    EXPECT_FALSE(cv->IsWindowShown());
    cv->SaveIsWindowShown(true);
    // Shown is stored as 5, not as 1 or -1, so code that reads the column directly must not
    // compare it with a boolean.
    EXPECT_EQ(cv->GetFieldValue(QStringLiteral("IsShown")).toInt(), 5);
    EXPECT_TRUE(cv->IsWindowShown());
    wp.left = 70000; // kept as 16 bits
    cv->SaveWindowPlacement(wp);
    // 70000 - 65536 = 4464 is what remains in the column.
    EXPECT_EQ(cv->GetFieldValue(QStringLiteral("Left")).toInt(), qint16(70000));
}

// Opening the older table folds IsShown into Position and drops the column. From then on a
// Position of -1 means hidden.
TEST(GraphConfig, EventConfigDropsOldShownField)
{
    const QString folder = prepareFolder([](zen::db::Database &db) {
        makeTable(db, QStringLiteral("EventConfig"),
                  {{QStringLiteral("UID"), FieldType::Integer, 0},
                   {QStringLiteral("Position"), FieldType::Integer, 0},
                   {QStringLiteral("IsShown"), FieldType::Integer, 0}});
        addRow(db, QStringLiteral("EventConfig"), {3, 2, -1});
        // This row is hidden, so its position 5 is lost in the migration and it reads as -1. The
        // row above is shown and keeps its 2.
        addRow(db, QStringLiteral("EventConfig"), {4, 5, 0});
    });
    FakeSite site(folder);
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(folder, 5));
    KRSConfigEvents *ec = mgr.GetConfigEvents();
    ASSERT_TRUE(ec->OpenTable());
    EXPECT_EQ(fieldNames(*ec), (QStringList{QStringLiteral("UID"), QStringLiteral("Position")}));

    KEventGroup shown(QStringLiteral("pH"), 3, 0), hidden(QStringLiteral("ORP"), 4, 0),
        fresh(QStringLiteral("Flow"), 9, 0);
    auto *line = new KEventLine(QStringLiteral("pH HL"));
    // The component is filed under the same code, 0x3010, that the event below carries.
    line->SetComponent(0x3010, new KEventLineComponent(0xFF, 0, 7));
    shown.AddLine(line);
    KEventStd ev;
    ev.m_nCode = 0x3010;
    shown.AddEvent(&ev);
    EXPECT_EQ(ev.m_nShownCount, 0);
    ec->RestoreGroupAttributes(shown);
    EXPECT_EQ(shown.m_nDisplayIndex, 2);
    EXPECT_EQ(ev.m_nShownCount, 1); // shown now: its events count it
    ec->RestoreGroupAttributes(hidden);
    EXPECT_EQ(hidden.m_nDisplayIndex, -1);
    fresh.m_nDisplayIndex = 7;
    ec->RestoreGroupAttributes(fresh); // no row yet: one is added
    // Hiding through the setter also takes the group's events out of their shown count, which the
    // next line checks.
    shown.SetDisplayIndex(-1);
    EXPECT_EQ(ev.m_nShownCount, 0);
    ec->SaveGroupAttributes(shown);
    ec->MoveFirst();
    std::vector<std::pair<qint64, qint64>> rows;
    while (!ec->IsEOF()) {
        rows.emplace_back(ec->GetFieldValue(0).toInt(), ec->GetFieldValue(1).toInt());
        ec->MoveNext();
    }
    // Row 3 was hidden by the save, row 4 by the migration, and row 9 was added by the restore
    // with the index its group already had.
    EXPECT_EQ(rows, (std::vector<std::pair<qint64, qint64>>{{3, -1}, {4, -1}, {9, 7}}));
    shown.DeleteLines();
}

TEST(GraphConfig, OpeningErrorsCarryTheClassLabel)
{
    // A table the layer refuses to open: the error names the class's own
    // opening first, then the base's.
    const QString folder = prepareFolder([](zen::db::Database &db) {
        for (const char *table : {"EventConfig", "GraphFrameConfig"})
            makeTable(db, QString::fromLatin1(table),
                      {{QStringLiteral("UID"), FieldType::Integer, 0}, {QStringLiteral("oid"), FieldType::Long, 0}});
    });
    FakeSite site(folder);
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(folder, 5));
    // Returns an empty string when the table opens without an error, so the prefix checks below
    // fail in that case instead of passing unnoticed.
    auto message = [](KRSBase *rs) {
        try {
            rs->OpenTable();
        } catch (const KException &e) {
            return e.m_message;
        }
        return QString();
    };
    EXPECT_TRUE(
        message(mgr.GetConfigEvents()).startsWith(QStringLiteral("KRSConfigEvents::OpenTable - OpenTable.Open - ")));
    EXPECT_TRUE(
        message(mgr.GetConfigGraph()).startsWith(QStringLiteral("KRSConfigGraph::OpenTable - OpenTable.Open - ")));
}

// Covers a freshly created row, the setters, and a table in the older form that lacks the axis
// increment and histogram type columns.
TEST(GraphConfig, GraphFrameRowAndOldForm)
{
    FakeSite site;
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(site.m_folder, 5));
    Selections sel;
    sel.first = 44256; // 1 March 2021
    sel.last = 44316;  // 30 April 2021
    mgr.GetConfigGraph()->CreateTable(sel);
    KRSConfigGraph *g = mgr.GetConfigGraph();
    // The selection spans 60 days but only its last 31 are kept: the start moves from 44256 to
    // 44285, and the end stays.
    EXPECT_EQ(g->SelectedDateRangeStart(), 44316 - 31);
    EXPECT_EQ(g->SelectedDateRangeEnd(), 44316);
    EXPECT_EQ(g->IsLegendShown(), -1);
    EXPECT_EQ(g->SelectedXAxisIncrement(), 32788);
    EXPECT_EQ(g->SelectedNormalHistType(), 2);
    g->SetSelectedNormalHistType(7);
    // A type out of range reads back as 0, not as the earlier 2.
    EXPECT_EQ(g->SelectedNormalHistType(), 0);
    g->SetSelectedDateRangeStart(44300);
    EXPECT_EQ(g->SelectedDateRangeStart(), 44300);

    const QString old = prepareFolder([](zen::db::Database &db) {
        makeTable(db, QStringLiteral("GraphFrameConfig"),
                  {{QStringLiteral("SelectedDataRangeStart"), FieldType::Date, 0},
                   {QStringLiteral("SelectedDataRangeEnd"), FieldType::Date, 0},
                   {QStringLiteral("IsLegendShown"), FieldType::Boolean, 0}});
        addRow(db, QStringLiteral("GraphFrameConfig"), {44300.0, 44310.0, 0});
    });
    KLogDBMgr oldMgr(&site);
    ASSERT_TRUE(oldMgr.OpenDatabase(old, 5));
    KRSConfigGraph *og = oldMgr.GetConfigGraph();
    ASSERT_TRUE(og->OpenTable());
    // The old table had no such columns, so opening it supplies 32784 and 1, while the stored
    // dates and legend flag are carried over.
    EXPECT_EQ(og->SelectedXAxisIncrement(), 32784);
    EXPECT_EQ(og->SelectedNormalHistType(), 1);
    EXPECT_EQ(og->SelectedDateRangeEnd(), 44310);
    EXPECT_EQ(og->IsLegendShown(), 0);

    // A range of ten days is stored as it is.
    Selections shortSel;
    shortSel.first = 44300;
    shortSel.last = 44310;
    FakeSite other;
    KLogDBMgr m3(&other);
    ASSERT_TRUE(m3.OpenDatabase(other.m_folder, 5));
    m3.GetConfigGraph()->CreateTable(shortSel);
    EXPECT_EQ(m3.GetConfigGraph()->SelectedDateRangeStart(), 44300);
}

// Follows rows of the older form through the migration. As long as a row's added columns hold
// nothing of their own, the trace's values win and are written back; after that the row wins.
TEST(GraphConfig, HistoryConfigMigrationAndRestoreRules)
{
    const QString folder = prepareFolder([](zen::db::Database &db) {
        makeTable(db, QStringLiteral("HistoryConfig"),
                  {{QStringLiteral("HCode"), FieldType::Long, 0},
                   {QStringLiteral("FieldNameSuffix"), FieldType::Text, 10},
                   {QStringLiteral("IsShown"), FieldType::Boolean, 0},
                   {QStringLiteral("Color"), FieldType::Long, 0}});
        addRow(db, QStringLiteral("HistoryConfig"), {0x2001, Value(), -1, 0x0000FF});
        addRow(db, QStringLiteral("HistoryConfig"), {0x2002, QStringLiteral("_avg"), 0, 0x00FF00});
    });
    FakeSite site(folder);
    KLogDBMgr mgr(&site);
    ASSERT_TRUE(mgr.OpenDatabase(folder, 5));
    KRSConfigHistory *hc = mgr.GetConfigHistory();
    ASSERT_TRUE(hc->OpenTable());
    EXPECT_EQ(hc->GetFieldCount(), 16);
    // Both flags say that the columns were only just added, so their contents are not yet settings
    // the user made. The first restore clears the attribute flag.
    EXPECT_TRUE(hc->AttributeFieldsAdded());
    EXPECT_TRUE(hc->SelectionFieldAdded());

    KHistoryTrace a;
    a.m_nHCode = 0x2001;
    // These values differ from what the migrated row can supply, so the checks after the restore
    // show which side each attribute came from.
    a.m_config.m_bIsSelected = 0;
    a.m_config.m_nMinY = 10;
    a.m_config.m_nMaxY = 90;
    a.m_config.m_screenLine.SetSizeIndex(2);
    hc->RestoreTraceAttributes(a);
    EXPECT_EQ(a.m_config.m_nIsShown, 1);
    EXPECT_EQ(a.m_config.m_screenLine.m_crColor, 0x0000FFu);
    EXPECT_EQ(a.m_config.m_bIsSelected, 1);
    EXPECT_EQ(a.m_config.m_screenLine.m_nSize, 2);                    // not taken from the row
    EXPECT_EQ(hc->GetFieldValue(QStringLiteral("MaxY")).toInt(), 90); // row rewritten from the trace
    EXPECT_FALSE(hc->AttributeFieldsAdded());

    // The second trace finds MinY and MaxY still empty: untrusted again.
    KHistoryTrace b;
    b.m_nHCode = 0x2002;
    b.m_strFieldNameSuffix = QStringLiteral("_avg");
    b.m_config.m_nMinY = 1;
    b.m_config.m_nMaxY = 2;
    b.m_config.m_nYAxisLocation = 2;
    // The flag is already cleared, so the row's own empty MinY and MaxY are what protect this
    // trace: it keeps its axis side 2, and its limits go into the row.
    hc->RestoreTraceAttributes(b);
    EXPECT_EQ(b.m_config.m_nIsShown, 0);
    EXPECT_EQ(b.m_config.m_screenLine.m_crColor, 0x00FF00u);
    EXPECT_EQ(b.m_config.m_nYAxisLocation, 2);
    EXPECT_EQ(hc->GetFieldValue(QStringLiteral("MaxY")).toInt(), 2);

    // Trusted rows restore everything; a side out of range reads as 0.
    hc->Edit();
    // The cursor still stands on the 0x2002 row after the restore above, so these edits change
    // that row.
    hc->SetFieldValue(QStringLiteral("YAxisLocation"), 3);
    hc->SetFieldValue(QStringLiteral("DispMarker"), 14);
    hc->SetFieldValue(QStringLiteral("IsSelected"), 0);
    hc->Update();
    // A new trace with no limits set: the MaxY of 2 expected below can only come from the row,
    // where the previous restore wrote it.
    KHistoryTrace b2;
    b2.m_nHCode = 0x2002;
    b2.m_strFieldNameSuffix = QStringLiteral("_avg");
    hc->RestoreTraceAttributes(b2);
    EXPECT_EQ(b2.m_config.m_nYAxisLocation, 0);
    EXPECT_EQ(b2.m_config.m_nMaxY, 2);
    EXPECT_EQ(b2.m_config.m_screenLine.m_nMarker, 14);
    EXPECT_EQ(b2.m_config.m_screenLine.m_nMarkerStyle, 7);
    EXPECT_EQ(b2.m_config.m_bIsSelected, 0);

    // An empty suffix matches the first row of the code, whatever its suffix.
    KHistoryTrace any;
    any.m_nHCode = 0x2002;
    EXPECT_TRUE(hc->FindConfigRecord(any));
    EXPECT_EQ(hc->GetFieldValue(QStringLiteral("FieldNameSuffix")).toString(), QStringLiteral("_avg"));
    // A new trace gets a row.
    KHistoryTrace c;
    c.m_nHCode = 0x2003;
    c.m_config.m_nYAxisGroup = 5; // brought into range when written
    hc->SaveTraceAttributes(c);
    // The correction reaches the caller's trace as well as the row, so both agree after saving.
    EXPECT_EQ(c.m_config.m_nYAxisGroup, 0);
    EXPECT_EQ(hc->GetRecordCount(), 3);
    EXPECT_TRUE(hc->FindConfigRecord(c));
    // An empty suffix is stored as null, the same way the migrated 0x2001 row holds it.
    EXPECT_TRUE(hc->GetFieldValue(QStringLiteral("FieldNameSuffix")).isNull());
}
