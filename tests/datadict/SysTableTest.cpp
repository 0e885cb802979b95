// System-table attributes with their fallbacks, the catalogue of controller
// types, relay site ids and the display-type fallbacks.

#include "DdFixture.h"
#include "TestEnv.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"

using namespace ddtest;

namespace {

// The same attribute is given a different value in each place it may be found, so the value read
// tells which row answered: EXACT is 12 at version 120 and 99 at version 1. B_LIST01 goes in
// before B_LIST00, so the order of the walk test cannot come from the order of insertion. SYSTEM05
// is left out to make a gap in the numbering.
const char *kSysSql = R"sql(
INSERT INTO systable VALUES
  ('VXB', 1, 'ONLY_V1', '11'),
  ('VXB', 120, 'EXACT', '12'),
  ('VXB', 1, 'EXACT', '99'),
  ('VEXARX', 160, 'FAMILY_VER', '21'),
  ('VEXARX', 1, 'FAMILY_ONE', '22'),
  ('VEXARX', 1, 'BOTH_ONE', '23'),
  ('VEXARD', 1, 'BOTH_ONE', '24'),
  ('VXB', 1, 'NAMED', 'ONLY_V1'),
  ('VXB', 1, 'DANGLING', 'NOT_THERE'),
  ('VXB', 1, 'SELF', 'SELF'),
  ('VXB', 1, 'T1_TYPE', 'CHAR'),
  ('VXB', 1, 'T2_TYPE', 'UINT32'),
  ('VXB', 1, 'T3_TYPE', 'SOMETHING'),
  ('VXB', 1, 'TEXT', 'hello'),
  ('VXB', 120, 'A_FIRST', 'a'),
  ('VXB', 120, 'B_LIST01', 'one'),
  ('VXB', 120, 'B_LIST00', 'zero'),
  ('VXC', 120, 'A_OTHER', 'x'),
  ('SYSTEMS', 0, 'SYSTEM00', 'VXB'),
  ('SYSTEMS', 0, 'SYSTEM01', 'NOTYPE'),
  ('SYSTEMS', 0, 'SYSTEM02', 'NOSUB'),
  ('SYSTEMS', 0, 'SYSTEM03', 'MACT'),
  ('SYSTEMS', 0, 'SYSTEM04', 'VEXARD'),
  ('SYSTEMS', 0, 'SYSTEM06', 'NEVER'),
  ('VXB', 0, 'SYS_TYPE', '2'),
  ('VXB', 1, 'SYS_STR', 'The VXB'),
  ('VXB', 1, 'SUBTYPE_PN00', 'VB2A'),
  ('VXB', 1, 'SUBTYPE_PN01', 'VB2B'),
  ('NOSUB', 0, 'SYS_TYPE', '3'),
  ('MACT', 0, 'SYS_TYPE', '4'),
  ('MACT', 1, 'SUBTYPE_MAC00', '1'),
  ('VEXARD', 0, 'SYS_TYPE', '5'),
  ('VEXARD', 1, 'SUBTYPE_PN00', 'P0'),
  ('VEXARD', 1, 'SUBTYPE_PN01', 'P1'),
  ('VEXARD', 1, 'SUBTYPE_PN02', 'P2'),
  ('NEVER', 0, 'SYS_TYPE', '6'),
  ('NEVER', 1, 'SUBTYPE_PN00', 'N0');
INSERT INTO dspstr VALUES
  ('DTYPE', 0, 'SHARED', '%u', 'NUMERIC', 'a', -999, 0),
  ('VXB', 1, 'SHARED', '%u', 'NUMERIC', 'b', -999, 0),
  ('VXB', 120, 'SHARED', '%u', 'NUMERIC', 'c', -999, 0),
  ('VEXARX', 1, 'FAM', '%u', 'NUMERIC', 'd', -999, 0),
  ('VEXARD', 1, 'FAM', '%u', 'NUMERIC', NULL, 250, -40);
)sql";

class SysTableTest : public DbTest {
protected:
    void SetUp() override { open(QString::fromLatin1(kSysSql)); }
    // Asks Kdbmgr again at each call, so no reference outlives the database that SetUp() opened.
    KSysTabledb &sys() { return *Kdbmgr::getSysTableDb(); }
};

TEST_F(SysTableTest, AttributesFollowTheFallbackOrder)
{
    // VXB 121 has no EXACT row of its own and falls back to version 1, giving 99. VEXARD 160 has
    // no FAMILY_VER row and takes 21 from VEXARX 160, while VEXARDW 7 ends at VEXARX version 1
    // with 22. BOTH_ONE shows that the type's own version 1 row (24) goes before the family's
    // (23). The last case finds its row in lower case.
    struct Case {
        const char *type;
        const char *ver;
        const char *attribute;
        int value;
    } cases[] = {
        {"VXB", "120", "ONLY_V1", 11},      {"VXB", "130", "ONLY_V1", 11},       {"VXB", "120", "EXACT", 12},
        {"VXB", "121", "EXACT", 99},        {"VEXARD", "160", "FAMILY_VER", 21}, {"VEXARB", "160", "FAMILY_ONE", 22},
        {"VEXARDW", "7", "FAMILY_ONE", 22}, {"VEXARD", "160", "BOTH_ONE", 24},   {"VEXARC", "160", "BOTH_ONE", 23},
        {"vxb", "120", "only_v1", 11},
    };
    for (const Case &c : cases) {
        // Starts at -1, a value no row holds, so a lookup that reports success without writing is
        // noticed.
        int value = -1;
        EXPECT_TRUE(sys().LookupIntVal(KSysTypeVer(c.type, c.ver), c.attribute, value, true)) << c.attribute;
        EXPECT_EQ(value, c.value) << c.type << " " << c.attribute;
    }
    int value = -1;
    // VXC does not take part in the VEXARX fallback. The failed lookup still writes: the -1
    // becomes 0.
    EXPECT_FALSE(sys().LookupIntVal(KSysTypeVer("VXC", "120"), "FAMILY_ONE", value, false));
    EXPECT_EQ(value, 0);
}

TEST_F(SysTableTest, IntegerIndirectionAndMisses)
{
    const KSysTypeVer vxb("VXB", "120");
    int value = -1;
    // NAMED holds the text ONLY_V1 instead of a number, so the lookup goes on with that attribute
    // and finds 11.
    EXPECT_TRUE(sys().LookupIntVal(vxb, "NAMED", value, true));
    EXPECT_EQ(value, 11);

    // A named attribute that is missing: reported, 0, yet success.
    zen::test::boxes().expect(IDOK, "LookupIntVal Error (VXB:120:NOT_THERE)");
    // The box names NOT_THERE, the attribute the value led to, and it comes although the last
    // argument is false.
    EXPECT_TRUE(sys().LookupIntVal(vxb, "DANGLING", value, false));
    EXPECT_EQ(value, 0);

    zen::test::boxes().expect(IDOK, "LookupIntVal Error (VXB:120:MISSING)");
    // Here the attribute asked for is itself missing, which is a failure, unlike a value that
    // leads nowhere.
    EXPECT_FALSE(sys().LookupIntVal(vxb, "MISSING", value, true));
    EXPECT_EQ(zen::test::boxes().boxes().last().caption, "Debug");

    // An attribute naming itself ends instead of recursing.
    zen::test::boxes().expect(IDOK, "attributes name each other");
    EXPECT_TRUE(sys().LookupIntVal(vxb, "SELF", value, false));
    EXPECT_EQ(value, 0);

    QString text;
    EXPECT_TRUE(sys().lookupStrVal(vxb, "TEXT", text, true));
    EXPECT_EQ(text, "hello");
    zen::test::boxes().expect(IDOK, "KSysTabledb::lookupStrVal error (VXB:120:NOPE)");
    EXPECT_FALSE(sys().lookupStrVal(vxb, "NOPE", text, true));
    // A failed text lookup leaves the caller's string alone, whereas the integer lookup puts 0.
    EXPECT_EQ(text, "hello");
}

TEST_F(SysTableTest, DataTypesByName)
{
    const KSysTypeVer vxb("VXB", "120");
    EXPECT_EQ(sys().lookupDataType(vxb, "T1_TYPE"), KSysTabledb::DT_CHAR);
    EXPECT_EQ(sys().lookupDataType(vxb, "T2_TYPE"), KSysTabledb::DT_UINT32);
    // SOMETHING is no known type name, and an unknown name counts as UINT16. A missing row is
    // different: it is reported and gives 0.
    EXPECT_EQ(sys().lookupDataType(vxb, "T3_TYPE"), KSysTabledb::DT_UINT16);
    zen::test::boxes().expect(IDOK, "DataType lookup error.");
    EXPECT_EQ(sys().lookupDataType(vxb, "T9_TYPE"), 0);
}

TEST_F(SysTableTest, WalkOfOneSystemInIndexOrder)
{
    const KSysTypeVer vxb("VXB", "120");
    // No attribute is called just B_LIST, so the seek stops at the first one that follows it in
    // the index, B_LIST00.
    ASSERT_TRUE(sys().seekFirst(vxb, "B_LIST", true));
    QStringList values;
    QString v;
    do {
        sys().getField(KSysTabledb::ATTRIBUTE, v);
        // EXACT comes after the B_LIST rows within the same system, so moveNextSameSystem() alone
        // would carry the walk on to it and add its 12.
        if (!v.startsWith("B_LIST"))
            break;
        sys().getField(KSysTabledb::VALUE, v);
        values << v;
    } while (sys().moveNextSameSystem(vxb));
    EXPECT_EQ(values, (QStringList{"zero", "one"}));
    // The walk ends at the next system.
    ASSERT_TRUE(sys().seekFirst(vxb, "EXACT", false));
    EXPECT_FALSE(sys().moveNextSameSystem(vxb));

    zen::test::boxes().expect(IDOK, "KSysTabledb::Error (5) in db search (ZZZ:1:A)");
    EXPECT_FALSE(sys().seekFirst(KSysTypeVer("ZZZ", "1"), "A", true));
}

TEST_F(SysTableTest, CatalogueOfControllerTypes)
{
    LoadSystemTypes();
    const auto &types = GetSystemTypeList();
    // NOTYPE is dropped for want of a SYS_TYPE row and NOSUB for want of subtypes. The missing
    // SYSTEM05 ends the loading, so NEVER is not reached although its rows are complete.
    ASSERT_EQ(types.size(), 3u); // VXB, MACT, VEXARD; NEVER lies after the gap
    EXPECT_EQ(types[0]->m_name, "VXB");
    EXPECT_EQ(types[0]->m_description, "The VXB");
    EXPECT_EQ(types[1]->m_name, "MACT");
    EXPECT_TRUE(types[1]->m_identifiedByMac);
    // MACT has a SUBTYPE_MAC00 row in place of part numbers, which keeps it in the catalogue
    // without any subtype node.
    EXPECT_EQ(types[1]->m_firstSubtype, nullptr);
    // Two part numbers of VXB and three of VEXARD.
    EXPECT_EQ(GetSystemSubtypeList().size(), 5u);

    // The top byte 05 is the SYS_TYPE of VEXARD and the next byte 02 picks SUBTYPE_PN02, hence P2.
    // The low half, ABCD, has no part in the match.
    SystemSubtypeNode *node = FindSystemSubtype(0x0502ABCDu);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_partNumber, "P2");
    EXPECT_EQ(node->m_owner->m_name, "VEXARD");
    EXPECT_EQ(FindSystemTypeByCode(0x02000000u), FindSystemTypeByName("VXB"));
    // Type 2 is VXB, whose subtypes stop at 01, so 03 finds nothing.
    EXPECT_EQ(FindSystemSubtype(0x0203ABCDu), nullptr);
    // 0x0501 is a subtype of VEXARD, but this search stays within the type it is given.
    EXPECT_EQ(FindSystemSubtypeOf(FindSystemTypeByName("VXB"), 0x0501ABCDu), nullptr);
    // The list and the name lookup are both empty afterwards; node and the entries of types are
    // not used past this point.
    FreeSystemTypes();
    EXPECT_TRUE(GetSystemTypeList().empty());
    EXPECT_EQ(FindSystemTypeByName("VXB"), nullptr);
}

TEST_F(SysTableTest, DisplayTypeFallbacks)
{
    KDisplaydb &disp = *Kdbmgr::getDisplayDb();
    QString units;
    // The units letter tells which row answered: c is the exact version, b version 1 of the type,
    // a the general DTYPE row and d the family row. The VEXARD row has NULL units, which read as
    // the text "(null)".
    struct Case {
        const char *type;
        const char *ver;
        const char *dtype;
        const char *units;
    } cases[] = {
        {"VXB", "120", "SHARED", "c"}, {"VXB", "110", "SHARED", "b"},      {"VXC", "120", "SHARED", "a"},
        {"VEXARB", "9", "FAM", "d"},   {"VEXARD", "160", "FAM", "(null)"},
    };
    for (const Case &c : cases) {
        // An assertion that ends the test, because the field reads below need a row to stand on.
        ASSERT_TRUE(disp.findDisplayType(KSysTypeVer(c.type, c.ver), c.dtype)) << c.type;
        disp.getFieldStr(KDisplaydb::UNITS, units);
        EXPECT_EQ(units, c.units) << c.type << " " << c.ver;
    }
    // These read the row the last case left current, VEXARD FAM, so that case has to stay last.
    // Its NULL units give 0 when read as a number.
    EXPECT_EQ(disp.getFieldInt(KDisplaydb::SCALE), 250);
    EXPECT_EQ(disp.getFieldInt(KDisplaydb::OFFSET), -40);
    EXPECT_EQ(disp.getFieldInt(KDisplaydb::UNITS), 0);
    EXPECT_FALSE(disp.findDisplayType(KSysTypeVer("VXB", "120"), "NOPE"));
}

TEST(RelaySiteId, ConversionsAreInversesAndRefuseWhatDoesNotFit)
{
    // Covers 0, the largest eight-digit serial, and short serials that must be padded to reach the
    // fixed twelve characters.
    for (quint32 serial : {0u, 1u, 12345678u, 99999999u, 40000123u}) {
        QString id;
        ASSERT_TRUE(SerialToRelaySiteId(serial, id));
        EXPECT_EQ(id.size(), 12);
        EXPECT_TRUE(id.startsWith("0000"));
        EXPECT_TRUE(IsRelaySiteIdText(id));
        // 7 is none of the serials, so an output left unwritten would fail the comparison.
        quint32 back = 7;
        ASSERT_TRUE(RelaySiteIdToSerial(id, back));
        EXPECT_EQ(back, serial);
    }
    EXPECT_NE(SerialToRelaySiteId(12345678u), "000012345678"); // the digits are placed in a fixed order
    // Starts filled to show that a refusal empties the text.
    QString id = "x";
    EXPECT_FALSE(SerialToRelaySiteId(100000000u, id)); // nine digits do not fit
    EXPECT_TRUE(id.isEmpty());
    quint32 serial = 5;
    // In turn: one digit short, one digit too many, a prefix other than 0000, a blank among the
    // digits, and letters.
    for (const char *bad : {"00001234567", "0000123456789", "000112345678", "0000 2345678", "0000abcdefgh"})
        EXPECT_FALSE(RelaySiteIdToSerial(bad, serial)) << bad;
    // A refusal in this direction keeps the caller's number, where SerialToRelaySiteId() clears
    // its output.
    EXPECT_EQ(serial, 5u);
    EXPECT_FALSE(IsRelaySiteIdText("12345678901 "));
    // The text check asks for less than the conversion: this id passes here, yet
    // RelaySiteIdToSerial() refused it above for its prefix.
    EXPECT_TRUE(IsRelaySiteIdText("000112345678"));
}

} // namespace
