// The value tables of a site.

#include "DdFixture.h"
#include "TestEnv.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"

using namespace ddtest;

namespace {

// The top hex digit of a code is its table and the rest the entry, so T3 with 5 entries covers
// 0x3000 to 0x3004. TST describes eight tables of differing types; SHORT stops after T0, for the
// test of a build that fails.
QString tablesSql()
{
    QString sql = R"sql(
INSERT INTO systable VALUES
  ('TST', 100, 'T0_CODES', '512'), ('TST', 100, 'T0_TYPE', 'UINT16'),
  ('TST', 100, 'T1_CODES', '8'), ('TST', 100, 'T1_TYPE', 'CHAR'),
  ('TST', 100, 'T2_CODES', '8'), ('TST', 100, 'T2_TYPE', 'UINT32'),
  ('TST', 100, 'T3_CODES', '5'), ('TST', 100, 'T3_TYPE', 'UINT16'),
  ('TST', 100, 'T4_CODES', '8'), ('TST', 100, 'T4_TYPE', 'UINT8'),
  ('TST', 100, 'T5_CODES', '4'), ('TST', 100, 'T5_TYPE', 'TIMET'),
  ('TST', 100, 'T6_CODES', '4'), ('TST', 100, 'T6_TYPE', 'LDVAR'),
  ('TST', 100, 'T7_CODES', '8'), ('TST', 100, 'T7_TYPE', 'UINT16'),
  ('SHORT', 100, 'T0_CODES', '512'), ('SHORT', 100, 'T0_TYPE', 'UINT16');
INSERT INTO dspstr VALUES
  ('DTYPE', 0, 'NUMERIC', '%u', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'USTRING', '%s', 'STRING', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'ULONG', '%lu', 'ULONG', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UWHAT', '%u', 'NUMERIC', 'NO_UNITS', -999, 0);
)sql";
    const QString t = QStringLiteral("codes_TST_100");
    sql += codesTableSql(t);
    // The -1 here and the -2 of the next row come back from getRemoteKind() as 1 and 2.
    sql += codesRow(t, "PC_HIST_MODE", "0x0010", "History Mode", -1);
    sql += codesRow(t, "T3_REFRESH", "0x3002", "Refresh", -2);
    // Entry 9 of a table with 5 entries: init() has to get past a code that has no place to go.
    sql += codesRow(t, "T3_OUTSIDE", "0x3009", "Outside the table", -2);
    // The three T1 codes share the CHAR table and differ in display type, which decides what
    // storeValue() and numbytes() do with them.
    sql += codesRow(t, "T1_NAME", "0x1000", "Name", 0, 9999, "USTRING");
    sql += codesRow(t, "T1_LONG", "0x1001", "Long", 0, 9999, "ULONG");
    sql += codesRow(t, "T1_WHAT", "0x1002", "What", 0, 9999, "UWHAT");
    sql += codesTableSql(QStringLiteral("codes_SHORT_100"));
    return sql;
}

class SystemTblTest : public DbTest {
protected:
    // The database has to be open before init(), which builds the tables from its rows. A fatal
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        open(tablesSql());
        ASSERT_TRUE(values.init(&site));
        // The LDVAR table has a size but cannot hold values.
        ASSERT_EQ(site.m_messages, QStringList{"Does not know how to create DataType"});
        // The tests index and count messages from zero, so the one from the build must go.
        site.m_messages.clear();
    }
    // Declared before values, so it is destroyed after it; values reports its messages here long
    // after init() was given the pointer.
    FakeSite site{KSysTypeVer("TST", "100")};
    KSystemTbl values;
};

TEST_F(SystemTblTest, BuildsTablesAndMarksRemoteKinds)
{
    EXPECT_TRUE(values.IsInitialized());
    // T6 counts too, although it cannot hold values, and its data type can still be asked for.
    EXPECT_EQ(values.GetTableCount(), 8);
    EXPECT_EQ(values.GetTableSize(0), 512);
    EXPECT_EQ(values.GetTableSize(3), 5);
    EXPECT_EQ(values.getDataType(0x1000), KSysTabledb::DT_CHAR);
    EXPECT_EQ(values.getDataType(0x6000), KSysTabledb::DT_LDVAR);
    EXPECT_EQ(values.getRemoteKind(0x0010), 1);
    EXPECT_EQ(values.getRemoteKind(0x3002), 2);
    EXPECT_FALSE(values.isValueReceived(0x0010));
    EXPECT_TRUE(values.init(&site)); // already built
}

TEST_F(SystemTblTest, InvalidCodesAreReportedWithTheirParts)
{
    // 0x3004 is the last of the five entries and 0x3005 the first beyond them. The second argument
    // chooses whether a bad code is reported.
    EXPECT_TRUE(values.isValidCode(0x3004, true));
    EXPECT_FALSE(values.isValidCode(0x3005, false));
    EXPECT_TRUE(site.m_messages.isEmpty());
    EXPECT_FALSE(values.isValidCode(0x3005, true));
    ASSERT_EQ(site.m_messages.size(), 1);
    // The pairs are table against table count and entry against table size: table 3 of 8 is fine,
    // entry 5 of 5 is not.
    EXPECT_EQ(site.m_messages[0], "Invalid code: 0x3005 (3 ?< 8) (5 ?< 5)");
    EXPECT_TRUE(site.m_styles[0] & MB_AUTOCLOSE);
    EXPECT_FALSE(values.isValidCode(0x9000, true));
    // There is no table 9 to take a size from, so the size is shown as 0.
    EXPECT_EQ(site.m_messages[1], "Invalid code: 0x9000 (9 ?< 8) (0 ?< 0)");
}

TEST_F(SystemTblTest, StoresReplyValuesByKindAndLength)
{
    bool changed = false;
    // 16-bit: two value bytes, least significant first, and the 0 byte.
    EXPECT_TRUE(values.storeValue(0x0010, QByteArray::fromHex("341200"), changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(values.getValue(0x0010), 0x1234);
    EXPECT_TRUE(values.isValueReceived(0x0010));
    // The same bytes once more are a success but no change.
    EXPECT_TRUE(values.storeValue(0x0010, QByteArray::fromHex("341200"), changed));
    EXPECT_FALSE(changed);
    // One value byte and the 0 byte: the value becomes 0x0035, with nothing left of the earlier
    // high byte 0x12.
    EXPECT_TRUE(values.storeValue(0x0010, QByteArray::fromHex("3500"), changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(values.getValue(0x0010), 0x35);
    // No value bytes: logged, nothing stored, not a failure.
    EXPECT_TRUE(values.storeValue(0x0011, QByteArray::fromHex("00"), changed));
    EXPECT_FALSE(values.isValueReceived(0x0011));
    EXPECT_TRUE(site.m_messages.isEmpty());
    // Too long: refused.
    EXPECT_FALSE(values.storeValue(0x0011, QByteArray::fromHex("01020300"), changed));
    // The size in the message counts the closing 0 byte: three value bytes and one more make 4.
    EXPECT_EQ(site.m_messages.last(), "!sizeOK: code=0x0011 size=4");

    // 32-bit needs four value bytes; a shorter reply is refused, not read beyond.
    EXPECT_TRUE(values.storeValue(0x2001, QByteArray::fromHex("7856341200"), changed));
    EXPECT_EQ(values.getValue32(0x2001), 0x12345678u);
    EXPECT_FALSE(values.storeValue(0x2002, QByteArray::fromHex("785600"), changed));
    EXPECT_EQ(values.getValue32(0x2002), 0u);
    EXPECT_FALSE(values.isValueReceived(0x2002));

    // Texts by display type.
    EXPECT_TRUE(values.storeValue(0x1000, QByteArray("ABC", 4), changed));
    EXPECT_EQ(values.getString(0x1000), "ABC");
    // EB is ë in Latin-1, so the bytes are not read as UTF-8.
    EXPECT_TRUE(values.storeValue(0x1000, QByteArray("Zo\xEB", 3), changed)); // no 0 byte: bounded by the length
    EXPECT_EQ(values.getString(0x1000), QString::fromUtf8("Zoë"));
    const int before = int(site.m_messages.size());
    // A display type that cannot be stored is reported but still returns true, and the value stays
    // empty. Callers cannot take true to mean that something was stored.
    EXPECT_TRUE(values.storeValue(0x1001, QByteArray("ABC", 4), changed));
    EXPECT_EQ(site.m_messages.last(), "Need to implement ULONG");
    EXPECT_TRUE(values.storeValue(0x1002, QByteArray("ABC", 4), changed));
    EXPECT_EQ(site.m_messages.last(), "storeValue() - Unrecognized T1 value-type (0x1002)");
    EXPECT_EQ(site.m_messages.size(), before + 2);
    EXPECT_TRUE(values.getString(0x1001).isEmpty());

    EXPECT_TRUE(values.storeValue(0x5000, QByteArray::fromHex("00"), changed));
    EXPECT_EQ(site.m_messages.last(), "Implementation Not Complete TIMET");
    // A code outside its table is a failure, unlike the unsupported kinds above.
    EXPECT_FALSE(values.storeValue(0x3005, QByteArray::fromHex("0100"), changed));
}

TEST_F(SystemTblTest, AccessorsRespectKindsAndBounds)
{
    values.setValue(0x3004, 77);
    EXPECT_EQ(values.getValue(0x3004), 77);
    values.setValue(0x3005, 1); // outside: ignored
    EXPECT_EQ(values.getValue(0x3005), 0);
    values.setValue(0x1000, 5); // a text table: ignored
    EXPECT_EQ(values.getValue(0x1000), 0);
    values.setValue32(0x2007, 0xDEADBEEF);
    EXPECT_EQ(values.getValue32(0x2007), 0xDEADBEEFu);
    values.setString(0x1003, "pool");
    EXPECT_EQ(values.getString(0x1003), "pool");

    // Word reads stop at the end of the table.
    values.setValue(0x3003, 3);
    values.setValue(0x3004, 4);
    KValueAddr a = values.getaddr(0x3003);
    quint16 w = 0;
    // The argument counts words from the address: 1 is code 0x3004, and 2 would be 0x3005, past
    // the table.
    EXPECT_TRUE(a.word(1, w));
    EXPECT_EQ(w, 4);
    EXPECT_FALSE(a.word(2, w));
    quint32 v32 = 0;
    EXPECT_TRUE(a.u32(v32));
    // The entry at the address is the low word and the one after it the high word: 4 and 3 make
    // 0x00040003.
    EXPECT_EQ(v32, 0x00040003u);
    // A single word is left from 0x3004, too little for 32 bits.
    EXPECT_FALSE(values.getaddr(0x3004).u32(v32));
    EXPECT_TRUE(values.getaddr(0x3009).isNull());

    // The LDVAR table has a size but no storage, so there is no address to give.
    EXPECT_TRUE(values.getaddr(0x6000).isNull());
    EXPECT_EQ(site.m_messages.last(),
              "SystemTable::getaddr() - you never told me how\n to get the address for code [0x24576]");
}

TEST_F(SystemTblTest, ReceivedFlagsAfterAConnection)
{
    bool changed;
    values.storeValue(0x0010, QByteArray::fromHex("0100"), changed);
    // Sets the flag without storing a value; the reset has to clear this one as well.
    values.markValueReceived(0x3001);
    values.resetReceivedFlags();
    EXPECT_FALSE(values.isValueReceived(0x0010));
    EXPECT_FALSE(values.isValueReceived(0x3001));
    // The reset leaves these three codes marked as received though no reply came for them. The
    // mark is an ordinary one: clearValueReceived() below takes it off.
    EXPECT_TRUE(values.isValueReceived(0x0003));
    EXPECT_TRUE(values.isValueReceived(0x000D));
    EXPECT_TRUE(values.isValueReceived(0x01A5));
    EXPECT_EQ(values.getRemoteKind(0x0010), 1); // the kinds stay
    values.clearValueReceived(0x0003);
    EXPECT_FALSE(values.isValueReceived(0x0003));
}

TEST_F(SystemTblTest, MissingTableSizeFailsTheBuild)
{
    KSystemTbl other;
    // The build fails at T1, which has no T1_CODES row.
    EXPECT_FALSE(other.init(KSysTypeVer("SHORT", "100"))); // only T0 is described
    EXPECT_FALSE(other.IsInitialized());
    // T0 was described before the failure and still answers with its type, so an answer here does
    // not prove a finished build; IsInitialized() does.
    EXPECT_EQ(other.getDataType(0x0001), KSysTabledb::DT_UINT16);
    EXPECT_FALSE(other.isValueReceived(0x0003));
}

TEST_F(SystemTblTest, ByteWidths)
{
    KMib &mib = *Kdbmgr::getMib();
    values.setString(0x1000, "ABC");
    // With true, the width of a USTRING is fixed whatever the text; with false it is the length of
    // the text held, 3 for ABC.
    EXPECT_EQ(mib.numbytes(values, 0x1000, true), 41);
    EXPECT_EQ(mib.numbytes(values, 0x1000, false), 3);
    // For a CHAR table the display type decides, so this ULONG code is 4 wide. The lines below go
    // by the table's data type.
    EXPECT_EQ(mib.numbytes(values, 0x1001, false), 4);
    EXPECT_EQ(mib.numbytes(values, 0x0010, false), 2);
    EXPECT_EQ(mib.numbytes(values, 0x2000, false), 4);
    EXPECT_EQ(mib.numbytes(values, 0x4000, false), 1);
    EXPECT_EQ(mib.numbytes(values, 0x5000, true), 6);
    // A display type the method does not know gives width 0 and a message.
    EXPECT_EQ(mib.numbytes(values, 0x1002, true), 0);
    EXPECT_EQ(site.m_messages.last(), " KMib::numbytes() - more tests needed (0x1002) UWHAT");
}

} // namespace
