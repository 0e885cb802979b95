// Lookups of codes tables by name and by code, aliases, node instances and
// the three cached code lists.

#include "DdFixture.h"
#include "TestEnv.h"
#include "datadict/KCodesLists.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/Kdbmgr.h"

using namespace ddtest;

namespace {

// Builds the SQL for the tables used by the tests below. Each system type stands for one
// situation, and its systable rows hold the counts that the lists are checked against.
QString lookupSql()
{
    const QString t = QStringLiteral("codes_TST_100");
    QString sql = codesTableSql(t);
    // The last two arguments place a row in the lists. A negative number makes it a remote code of
    // that kind, so -1 is kind 1 and -2 is kind 2. The final one is its position in the status
    // report, counted from 0.
    sql += codesRow(t, "PC_HIST_MODE", "0x0010", "History Mode", -1, 1);
    sql += codesRow(t, "PC_CDATE", "0x0011", "Date", -2, 0);
    sql += codesRow(t, "T2_UPPER", "0x00AB", "Upper hex", 0, 2);
    // The code column may hold another name instead of a number. ALIAS_1 leads to ALIAS_2 and from
    // there to PC_HIST_MODE, while LOOP_A and LOOP_B lead only to each other.
    sql += codesRow(t, "ALIAS_1", "ALIAS_2", "First alias");
    sql += codesRow(t, "ALIAS_2", "PC_HIST_MODE", "Second alias", -2);
    sql += codesRow(t, "LOOP_A", "LOOP_B", "Loop A");
    sql += codesRow(t, "LOOP_B", "LOOP_A", "Loop B");
    sql += codesRow(t, "NO_LABEL", "0x0020", QString());
    sql += codesRow(t, "T2_PROBE_TYPE_#01", "0x2005", "Probe");
    sql += "INSERT INTO systable VALUES ('TST', 100, 'NUM_RMT_CODES', '3'), ('TST', 100, 'NUM_STAT_RPT_CODES', '3');\n";

    const QString nm = QStringLiteral("codes_NMVXS_100");
    sql += codesTableSql(nm);
    sql += codesRow(nm, "T2_PROBE_TYPE_#01", "0x2005", "Probe");
    sql += codesRow(nm, "T2_NODE_ALIAS", "T2_PROBE_TYPE_#02", "Alias of node 2");
    sql += codesRow(nm, "PC_STATUS", "0x0010", "Status", 0, 0);
    // The node stride stands under version 1, not 100, and the table of version 100 still has to
    // find it.
    sql += "INSERT INTO systable VALUES ('NMVXS', 1, 'MAX_NODE_CODES', '256'), ('NMVXS', 1, 'NUM_STAT_RPT_CODES', '1');\n";

    // Status-report orders 0, 1, 3: a gap.
    const QString gap = QStringLiteral("codes_GAP_100");
    sql += codesTableSql(gap);
    sql += codesRow(gap, "A", "0x0001", "A", 0, 0) + codesRow(gap, "B", "0x0002", "B", 0, 1) +
           codesRow(gap, "C", "0x0003", "C", 0, 3);
    sql += "INSERT INTO systable VALUES ('GAP', 100, 'NUM_STAT_RPT_CODES', '3'), ('GAP', 100, 'NUM_RMT_CODES', '0');\n";

    // Two remote rows where the system table promises three.
    const QString mis = QStringLiteral("codes_MIS_100");
    sql += codesTableSql(mis);
    sql += codesRow(mis, "A", "0x0001", "A", -1) + codesRow(mis, "B", "0x0002", "B", -2);
    sql += "INSERT INTO systable VALUES ('MIS', 100, 'NUM_RMT_CODES', '3');\n";

    // Counts in the system table, but no remote and no status-report rows.
    const QString none = QStringLiteral("codes_NONE_100");
    sql += codesTableSql(none);
    sql += codesRow(none, "A", "0x0001", "A");
    sql += "INSERT INTO systable VALUES ('NONE', 100, 'NUM_RMT_CODES', '2'), ('NONE', 100, 'NUM_STAT_RPT_CODES', '2');\n";

    // Network managers of the VEXAR family, before and after the node extras.
    static const char *const extras[] = {
        "T2_SERIALNO_L_#01",  "T2_PH_FEED_DIRECTION_#01", "T2_RELAY3_FUNCTION_#01", "T2_TEMP_DISP_EN_#01",
        "T2_ORP_DISP_EN_#01", "T2_TEMP_UNITS_SEL_#01",    "T2_PPM_DISP_EN_#01",     "T2_PPM_DRVD_DISP_EN_#01",
        "T2_PROBE_TYPE_#01",  "T2_SP_SELECT_PPM_ORP_#01", "T2_PPM_RANGE_#01"};
    // Both versions get the same rows, so only the version number can decide whether the node
    // blocks are appended.
    for (const char *ver : {"119", "120"}) {
        const QString n = QStringLiteral("codes_NMVEXAR_%1").arg(ver);
        sql += codesTableSql(n);
        sql += codesRow(n, "PC_HIST_MODE", "0x0010", "History Mode", -1);
        // Numbers the extras from 0x2004 upwards in the order of the array. The eleventh,
        // T2_PPM_RANGE_#01, gets 0x200e, and a test below relies on that.
        int i = 0;
        for (const char *e : extras)
            sql += codesRow(n, e, QStringLiteral("0x%1").arg(0x2004 + i++, 4, 16, QLatin1Char('0')), e);
        // The count is 1, for PC_HIST_MODE alone. The appended node codes are not part of it and
        // must not be reported as a mismatch.
        sql += QStringLiteral("INSERT INTO systable VALUES ('NMVEXAR', %1, 'NUM_RMT_CODES', '1');\n").arg(ver);
    }
    sql += "INSERT INTO systable VALUES ('NMVEXAR', 1, 'MAX_NODE_CODES', '128');\n";
    return sql;
}

class CodesLookupTest : public DbTest {
protected:
    void SetUp() override { open(lookupSql()); }
    // Returns null if the table does not exist, so a test that is not sure of its table has to
    // check first.
    KCodesdb *db(const char *type = "TST", const char *ver = "100")
    {
        return Kdbmgr::getCodesDb(KSysTypeVer(QLatin1String(type), QLatin1String(ver)));
    }
};

TEST_F(CodesLookupTest, NamesAndCodesResolveThroughAliasesAndBothHexCases)
{
    struct Case {
        const char *name;
        quint16 code;
    } cases[] = {
        {"PC_HIST_MODE", 0x0010}, {"pc_hist_mode", 0x0010}, // keys compare without case, as the original engine did
        {"T2_UPPER", 0x00AB},     {"ALIAS_2", 0x0010},      {"ALIAS_1", 0x0010}, // a chain of two aliases
    };
    KCodesdb *codes = db();
    ASSERT_NE(codes, nullptr);
    for (const Case &c : cases) {
        // Starts at a value that no case expects, so a lookup that returned true without writing
        // the code would be noticed.
        quint16 code = 1;
        EXPECT_TRUE(codes->lookupHexValForCodeStr(QLatin1String(c.name), code, true)) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
    QString name;
    // The search is by number, so the case of the hex digits in the table must not matter.
    ASSERT_TRUE(codes->lookupCodeStrForHexVal(0x00ab, name)); // stored as 0x00AB
    EXPECT_EQ(name, "T2_UPPER");
    QString label;
    ASSERT_TRUE(codes->lookupLabelForHexVal(0x0011, label));
    EXPECT_EQ(label, "Date");
    ASSERT_TRUE(codes->lookupLabelForCodeStr("NO_LABEL", label));
    EXPECT_EQ(label, "(null)");
}

TEST_F(CodesLookupTest, MissingNamesReportOnlyWhenAsked)
{
    KCodesdb *codes = db();
    // A failed lookup resets the output to 0, so a caller cannot go on with an old code by
    // mistake.
    quint16 code = 7;
    EXPECT_FALSE(codes->lookupHexValForCodeStr("NOT_THERE", code, false));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(zen::test::boxes().boxes().isEmpty());

    zen::test::boxes().expect(IDOK, "CodesDB::lookupHexValForCodeStr - DB search failed [NOT_THERE]");
    EXPECT_EQ(codes->getHexValForCodeStr("NOT_THERE", true), 0);
    EXPECT_EQ(zen::test::boxes().boxes().last().caption, "Error");

    zen::test::boxes().expect(IDOK, "CodesDB::lookupLabelForCodeStr - DB search failed [NOT_THERE]");
    QString label;
    EXPECT_FALSE(codes->lookupLabelForCodeStr("NOT_THERE", label));
    // On failure the label is the name that was asked for, which leaves the caller something to
    // display.
    EXPECT_EQ(label, "NOT_THERE");

    EXPECT_FALSE(codes->lookupLabelForHexVal(0x0999, label));
}

TEST_F(CodesLookupTest, AliasLoopEndsWithAnError)
{
    // The two names point at each other, so the search has to give up after a limited number of
    // steps. It then reports an error and sets the code to 0.
    zen::test::boxes().expect(IDOK, "alias chain too long [");
    quint16 code = 1;
    EXPECT_FALSE(db()->lookupHexValForCodeStr("LOOP_A", code, true));
    EXPECT_EQ(code, 0);
}

TEST_F(CodesLookupTest, UnknownTableIsReported)
{
    // The version is padded to three digits for the table name, so "7" is looked for as 007.
    zen::test::boxes().expect(IDOK, "Kdbmgr:: codes_TST_007 has not been created yet");
    EXPECT_EQ(Kdbmgr::getCodesDb(KSysTypeVer("TST", "7")), nullptr);
    // The version is read as a number: "100" and "0100" name the same table.
    EXPECT_NE(Kdbmgr::getCodesDb(KSysTypeVer("TST", "0100")), nullptr);
}

TEST_F(CodesLookupTest, NodeInstancesOnlyInNetworkManagerTables)
{
    KCodesdb *nm = db("NMVXS", "100");
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(nm->GetNodeLimit(), 16);
    EXPECT_EQ(nm->GetNodeStride(), 256);
    // An instance is worked out from the stored #01 row as base + (node - 1) * stride. Node 3
    // gives 0x2005 + 2 * 256, which is 512 above the base, and node 16 gives 15 * 256.
    EXPECT_EQ(nm->getHexValForCodeStr("T2_PROBE_TYPE_#03", true), 0x2005 + 512);
    EXPECT_EQ(nm->GetCurrentInstance(), 3);
    EXPECT_EQ(nm->getHexValForCodeStr("T2_PROBE_TYPE_#01", true), 0x2005);
    EXPECT_EQ(nm->getHexValForCodeStr("T2_PROBE_TYPE_#16", true), 0x2005 + 15 * 256); // the last node
    // No node 0 and no node past the manager's 16: not the code of some other variable.
    for (const char *name : {"T2_PROBE_TYPE_#00", "T2_PROBE_TYPE_#17"}) {
        zen::test::boxes().expect(IDOK, QStringLiteral("DB search failed [%1]").arg(QLatin1String(name)));
        EXPECT_EQ(nm->getHexValForCodeStr(name, true), 0) << name;
        // A refused node also puts the current instance back to 1, so that nothing is left over
        // from the number asked for.
        EXPECT_EQ(nm->GetCurrentInstance(), 1);
    }
    // An alias to an instance name follows the instance too.
    EXPECT_EQ(nm->getHexValForCodeStr("T2_NODE_ALIAS", true), 0x2005 + 256);
    // By code only what the table stores is found.
    QString name;
    // 0x2105 is a valid code for node 2 but has no row of its own, so the reverse search fails. It
    // also returns the instance to 1 after the alias had moved it to 2.
    EXPECT_FALSE(nm->lookupCodeStrForHexVal(0x2005 + 256, name));
    EXPECT_EQ(nm->GetCurrentInstance(), 1);

    // In any other table the instance name is searched as written.
    KCodesdb *plain = db();
    // A stride of 0 marks a table without nodes. #01 is found there only because a row has exactly
    // that name, and #03 has none.
    EXPECT_EQ(plain->GetNodeStride(), 0);
    EXPECT_EQ(plain->getHexValForCodeStr("T2_PROBE_TYPE_#01", false), 0x2005);
    EXPECT_EQ(plain->getHexValForCodeStr("T2_PROBE_TYPE_#03", false), 0);
}

TEST_F(CodesLookupTest, StatusListIsNotShiftedByTheInstanceOfAnEarlierName)
{
    // The last name searched was a node instance; the walk of the status
    // report reads the codes as stored.
    EXPECT_EQ(db("NMVXS", "100")->getHexValForCodeStr("T2_PROBE_TYPE_#03", true), 0x2005 + 512);
    FakeSite site(KSysTypeVer("NMVXS", "100"));
    // The lookup above left the instance at 3. If the walk applied it, the single entry would come
    // out as 0x0010 + 512 instead of 0x0010.
    EXPECT_EQ(Kdbmgr::getMib()->getStatRptCodesForSite(&site), (std::vector<quint16>{0x0010}));
    EXPECT_TRUE(site.m_messages.isEmpty());
}

TEST_F(CodesLookupTest, RemoteAndStatusListsAreBuiltOnceInTheirOrders)
{
    FakeSite site(KSysTypeVer("TST", "100"));
    KCodesLists *lists = Kdbmgr::getMib()->getCodesLists(site.GetSysTypeVer());
    const auto &rmt = lists->getRmtCodes(&site);
    // Table order; the alias row is a remote code too, resolved to its target.
    EXPECT_EQ(rmt, (std::vector<quint16>{0x0010, 0x0011, 0x0010}));
    // The kinds run parallel to the codes, index by index. The alias keeps its own kind 2,
    // although its target PC_HIST_MODE is kind 1, so 0x0010 appears under both.
    EXPECT_EQ(lists->getRmtKinds(&site), (std::vector<quint8>{1, 2, 2}));
    std::vector<quint16> kind2;
    // Fills the vector with the codes of one kind, in table order, and returns how many there are.
    EXPECT_EQ(Kdbmgr::getMib()->getRmtCodesOfKind(kind2, 2, &site), 2);
    EXPECT_EQ(kind2, (std::vector<quint16>{0x0011, 0x0010}));
    // Sorted by the report position and not by row: PC_CDATE is at 0, PC_HIST_MODE at 1 and
    // T2_UPPER at 2.
    EXPECT_EQ(lists->getStatRptCodes(&site), (std::vector<quint16>{0x0011, 0x0010, 0x00AB}));
    // Comparing addresses shows that the second call returns the same stored list, and the last
    // check shows the same for the object that holds the lists.
    EXPECT_EQ(&lists->getRmtCodes(&site), &rmt);
    EXPECT_TRUE(site.m_messages.isEmpty());
    EXPECT_EQ(Kdbmgr::getMib()->getCodesLists(KSysTypeVer("TST", "100")), lists);
}

TEST_F(CodesLookupTest, StatusOrderWithAGapStopsAndReportsTheMismatch)
{
    FakeSite site(KSysTypeVer("GAP", "100"));
    const auto &codes = Kdbmgr::getMib()->getStatRptCodesForSite(&site);
    // The walk expects 0, 1, 2 and so on, and it ends where 2 is missing. Code 0x0003 at position
    // 3 is left out, but the two codes before the gap are still returned.
    EXPECT_EQ(codes, (std::vector<quint16>{0x0001, 0x0002}));
    ASSERT_EQ(site.m_messages.size(), 2);
    EXPECT_EQ(site.m_messages[0], "Sequence of OrderList is misconfigured (3/2) in codes table.");
    // The two numbers are the codes read and the count promised by the system table.
    EXPECT_EQ(site.m_messages[1], "KCodesLists::getStatRptCodes - Stat Rpt mismatch (2/3)");
    EXPECT_EQ(site.m_captions[0], "Error");
}

TEST_F(CodesLookupTest, RemoteCountMismatchIsReported)
{
    FakeSite site(KSysTypeVer("GAP", "100")); // NUM_RMT_CODES 0 and no remote rows: nothing to report
    EXPECT_TRUE(Kdbmgr::getMib()->getRmtCodesForSite(&site).empty());
    EXPECT_TRUE(site.m_messages.isEmpty());

    FakeSite mis(KSysTypeVer("MIS", "100"));
    // A wrong count is reported but does not empty the list: the rows that were found are
    // returned.
    EXPECT_EQ(Kdbmgr::getMib()->getRmtCodesForSite(&mis), (std::vector<quint16>{0x0001, 0x0002}));
    EXPECT_EQ(mis.m_messages, QStringList{"KCodesLists::getRmtCodes - remote codes mismatch (2/3)"});

    FakeSite nm(KSysTypeVer("NMVEXAR", "119"));
    // One remote row, NUM_RMT_CODES 1: consistent; version 119 has no node extras.
    EXPECT_EQ(Kdbmgr::getMib()->getRmtCodesForSite(&nm).size(), 1u);
    EXPECT_TRUE(nm.m_messages.isEmpty());
}

TEST_F(CodesLookupTest, ListWithItsCountKnownIsReportedOnlyWhenFirstBuilt)
{
    FakeSite site(KSysTypeVer("NONE", "100"));
    // Three rounds lead to one message for each list. An empty result has to be remembered as
    // built, or each round would search and report again.
    for (int call = 0; call < 3; ++call) {
        EXPECT_TRUE(Kdbmgr::getMib()->getRmtCodesForSite(&site).empty());
        EXPECT_TRUE(Kdbmgr::getMib()->getStatRptCodesForSite(&site).empty());
    }
    EXPECT_EQ(site.m_messages, (QStringList{"KCodesLists::getRmtCodes - remote codes mismatch (0/2)",
                                            "KCodesLists::getStatRptCodes() - Cannot find Status Report Codes."}));
}

TEST_F(CodesLookupTest, NmvexarFrom120AppendsTheNodeBlocks)
{
    FakeSite site(KSysTypeVer("NMVEXAR", "120"));
    KCodesLists *lists = Kdbmgr::getMib()->getCodesLists(site.GetSysTypeVer());
    const auto &codes = lists->getRmtCodes(&site);
    const auto &kinds = lists->getRmtKinds(&site);
    // One remote row of the table itself, then 13 blocks of 32 nodes, which makes 416. Two blocks
    // are for 0x2003 and 0x2002, and eleven are for the extras.
    ASSERT_EQ(codes.size(), 1u + 416u);
    EXPECT_EQ(codes[1], 0x2003);
    // Inside a block the codes go node by node, 128 apart. The first block fills indexes 1 to 32,
    // so the second starts at 33 and the third at 65.
    EXPECT_EQ(codes[2], 0x2003 + 128);
    EXPECT_EQ(kinds[1], 2);
    EXPECT_EQ(codes[33], 0x2002);
    // Third block: T2_SERIALNO_L_#01 of each node, kind 1.
    EXPECT_EQ(codes[65], 0x2004);
    EXPECT_EQ(codes[65 + 31], 0x2004 + 31 * 128);
    EXPECT_EQ(kinds[65], 1);
    EXPECT_EQ(codes.back(), 0x2004 + 10 + 31 * 128); // T2_PPM_RANGE_#01 of node 32
    EXPECT_TRUE(site.m_messages.isEmpty());
}

TEST_F(CodesLookupTest, NetworkCodesByManagerType)
{
    FakeSite nmvxs(KSysTypeVer("NMVXS", "100"));
    const auto &a = Kdbmgr::getMib()->getNetworkCodesForSite(&nmvxs);
    // Two codes for each of 16 nodes. The pair of one node stands together, so indexes 2 and 3
    // belong to node 2, one stride of 256 above node 1.
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a[2], 0x2001 + 256);
    EXPECT_EQ(a[3], 0x2002 + 256);

    FakeSite nmvexar(KSysTypeVer("NMVEXAR", "120"));
    const auto &b = Kdbmgr::getMib()->getNetworkCodesForSite(&nmvexar);
    // This manager has 32 nodes and a stride of 128, so its last pair, at 62 and 63, lies 31 * 128
    // above the first.
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(b[62], 0x2003 + 31 * 128);
    EXPECT_EQ(b[63], 0x2002 + 31 * 128);

    FakeSite other(KSysTypeVer("TST", "100"));
    // A type that is not a known network manager gets an empty list and one message naming the
    // type.
    EXPECT_TRUE(Kdbmgr::getMib()->getNetworkCodesForSite(&other).empty());
    ASSERT_EQ(other.m_messages.size(), 1);
    EXPECT_EQ(other.m_messages[0], "KCodesLists::getNetworkCodes() - System customization not completed for TST.");
}

} // namespace
