// Value texts by argument type, display type name and units; selection
// display types; scaling both ways.

#include "DdFixture.h"
#include "TestEnv.h"
#include "datadict/KCodesdb.h"
#include "datadict/KDisplayTypeInfo.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KVarDspEng.h"
#include "datadict/Kdbmgr.h"

using namespace ddtest;

namespace {

// Rows for the made-up system TST 100. In systable, Tn_CODES is the number of codes in table n and
// Tn_TYPE their data type. A dspstr row ends with format, argument type, units, scale and offset.
// Scale -999 means unscaled; -888 and -887 take the scale from the variable named by the entry
// <type>_SCALE, and -887 negates it. Many expected texts below depend on these rows, so change
// both together.
const char *kEngineSql = R"sql(
INSERT INTO systable VALUES
  ('TST', 100, 'T0_CODES', '512'), ('TST', 100, 'T0_TYPE', 'UINT16'),
  ('TST', 100, 'T1_CODES', '8'), ('TST', 100, 'T1_TYPE', 'CHAR'),
  ('TST', 100, 'T2_CODES', '16'), ('TST', 100, 'T2_TYPE', 'UINT16'),
  ('TST', 100, 'T3_CODES', '256'), ('TST', 100, 'T3_TYPE', 'UINT16'),
  ('TST', 100, 'T4_CODES', '256'), ('TST', 100, 'T4_TYPE', 'UINT16'),
  ('TST', 100, 'T5_CODES', '256'), ('TST', 100, 'T5_TYPE', 'UINT16'),
  ('TST', 100, 'T6_CODES', '8'), ('TST', 100, 'T6_TYPE', 'UINT32'),
  ('TST', 100, 'T7_CODES', '8'), ('TST', 100, 'T7_TYPE', 'UINT8'),
  ('TST', 100, 'P1_US', '0'),
  ('TST', 100, 'sel_attr', 'T3_SELECTOR'),
  ('TST', 100, 'SELDT.2', 'D2'),
  ('TST', 100, 'SELDT.03', 'N1'),
  ('TST', 100, 'SELDT.1', 'USELECTION_S'),
  ('TST', 100, 'MK_SCALE', 'T3_SCALEVAR'),
  ('TST', 100, 'MK8_SCALE', 'T3_SCALEVAR'),
  ('TST', 100, 'T3_SCALEVAR_DTYPE', 'SCALED'),
  ('TST', 100, 'MK0_SCALE', 'T3_ZEROVAR'),
  ('SYS_TYPE', 0, '9', 'TYPEX'),
  ('TYPEX', 1, 'SUBTYPE_PN01', 'PNB'),
  ('TYPEX', 1, 'SUBTYPE_VOLTAGE01', '240V'),
  ('USTYPE', 0, 'ONOFF00', 'Off'), ('USTYPE', 0, 'ONOFF01', 'On'),
  ('USTYPE', 0, 'YESNO00', 'No'), ('USTYPE', 0, 'YESNO01', 'Yes'),
  ('USTYPE', 0, 'WEEKLST00', 'Every Week'), ('USTYPE', 0, 'WEEKLST01', 'Week 1'), ('USTYPE', 0, 'WEEKLST02', 'Week 2'),
  ('USTYPE', 0, 'DAYLST00', 'Every Day'), ('USTYPE', 0, 'DAYLST01', 'Sun'), ('USTYPE', 0, 'DAYLST02', 'Mon'),
  ('USTYPE', 0, 'DAYLST03', 'Tue'),
  ('USTYPE', 0, 'MODE00', 'Auto ($$*T3_SELECTOR) mode'),
  ('USTYPE', 0, 'MODE01', 'Relay $$T3_SELECTOR! set');
INSERT INTO dspstr VALUES
  ('DTYPE', 0, 'RAW_DEC', '%d', 'SNUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'NUMERIC', '%u', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'N1', '%u', 'NUMERIC', 'gal', -999, 0),
  ('DTYPE', 0, 'NEG', '%d', 'NUMERIC_7D', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'N2', '%d/%d', 'NUMERIC2', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'SN', '%d', 'SNUMERIC', 'mV', -999, 0),
  ('DTYPE', 0, 'D1', '%d.%01d', '1DECPT', 'ppm', -999, 0),
  ('DTYPE', 0, 'FLOW_RATE_X', '%d.%01d', '1DECPT', 'gpm', -999, 0),
  ('DTYPE', 0, 'D2', '%d.%02d', '2DECPT', 'pH', -999, 0),
  ('DTYPE', 0, 'D3', '%d.%03d', '3DECPT', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'D4', '%d.%04d', '4DECPT', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'DM', '%d.%01d', '1DECPT_MULT', 'gpm', -999, 0),
  ('DTYPE', 0, 'DP', '%d.%01d', '1DECPT_PPM', 'ppm', -999, 0),
  ('DTYPE', 0, 'D7A', '%d.%01d', '1DECPT_7A', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'SD1', NULL, 'S_1DECPT', '`F', -999, 0),
  ('DTYPE', 0, 'SD2', NULL, 'S_2DECPT', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UMLAUT', '%u', 'NUMERIC', '``X', -999, 0),
  ('DTYPE', 0, 'NULLU', '%u', 'NUMERIC', NULL, -999, 0),
  ('DTYPE', 0, 'AMPM', NULL, 'AMPMTIME', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'BSEL', NULL, 'BSELECTION', 'ONOFF', -999, 0),
  ('DTYPE', 0, 'BITS', NULL, 'BIT_SELECTION', 'x', -999, 0),
  ('DTYPE', 0, 'DH', '%ud %uh', 'DAYHOUR', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'HC', 'fixed', 'HARDCODED', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'HRS', '%u', 'HOURS', 'hr', -999, 0),
  ('DTYPE', 0, 'HM', '%u:%02u', 'HOURMIN', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'HMS', '%u:%02u:%02u', 'HOURMINSEC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'HMSSF', NULL, 'HOURMINSEC_SF', 'ignored', -999, 0),
  ('DTYPE', 0, 'IP', '%s', 'IPADDRESS', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'MIS', '%u', 'MINS_IN_SECS', 'min', -999, 0),
  ('DTYPE', 0, 'PLS', '%u', 'PLS_SPECIAL_1', 'sec', -999, 0),
  ('DTYPE', 0, 'STR', '%s', 'STRING', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'SEL0', NULL, 'SELECTION_0', 'ONOFF', -999, 0),
  ('DTYPE', 0, 'SEL1', NULL, 'SELECTION_1', 'ONOFF', -999, 0),
  ('DTYPE', 0, 'SEL2', NULL, 'SELECTION_2', 'ONOFF', -999, 0),
  ('DTYPE', 0, 'MODE', NULL, 'SELECTION_0', 'MODE', -999, 0),
  ('DTYPE', 0, 'UYESNO', NULL, 'SELECTION_0', 'YESNO', -999, 0),
  ('DTYPE', 0, 'CODED', NULL, 'SELECTION_CODED', 'x', -999, 0),
  ('DTYPE', 0, 'TIM', NULL, 'TIME', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UD', NULL, 'UDATE', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UED', NULL, 'UEURO_DATE', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UL', '%lu', 'ULONG', 'gal', -999, 0),
  ('DTYPE', 0, 'UL2', '%lu.%02lu', 'ULONG2DECPT', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UL3', '%lu.%03lu', 'ULONG3DECPT', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'NWC', '%lu', 'ULONG_NWC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'VER', NULL, 'VERSION_KYVA', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'ALM', NULL, 'SELECTION_0_ALM', 'ONOFF', -999, 0),
  ('DTYPE', 0, 'USECURITY_3X_KYVA', '%05u', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'BAD', '%s', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'WIDE', '%999999u', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UNKNOWN', '%u', 'WHATEVER', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'SCALED', '%d.%01d', '1DECPT', 'gpm', 1000, -40),
  ('DTYPE', 0, 'PPM_CONT', '%d', 'NUMERIC', 'ppm', 32767, 0),
  ('DTYPE', 0, 'FLOWVOL', NULL, 'NUMERIC_FLOWVOL', 'x', -999, 0),
  ('DTYPE', 0, 'SERIALNUM', NULL, 'SERIALNUM', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'SERIALNUM_ALT', NULL, 'SERIALNUM', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'PRODUCT_TYPE', NULL, 'SERIALNUM', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'WEEK', NULL, 'SELECTION_0', 'WEEKLST', -999, 0),
  ('DTYPE', 0, 'DAY', NULL, 'SELECTION_0', 'DAYLST', -999, 0),
  ('DTYPE', 0, 'WD', NULL, 'WEEKDAY', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'GDATE', NULL, 'UDATE', 'x', -999, 0),
  ('DTYPE', 0, 'UDATE', NULL, 'UDATE', 'x', -999, 0),
  ('DTYPE', 0, 'DOW_STRING', NULL, 'NUMERIC', 'x', -999, 0),
  ('DTYPE', 0, 'BINARY', NULL, 'NUMERIC', 'x', -999, 0),
  ('DTYPE', 0, 'URESETYPE', '%u', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'CNSMPTN_RATE', NULL, 'NUMERIC', 'lbs', -999, 0),
  ('DTYPE', 0, 'NCVXW_KG', NULL, 'NUMERIC', 'kg', -999, 0),
  ('DTYPE', 0, 'IN_VAC', '%u', 'NUMERIC', 'in', -999, 0),
  ('DTYPE', 0, 'USELECTION_S', NULL, 'sel_attr', 'SELDT', -999, 0),
  ('DTYPE', 0, 'USELECTION_0_S', NULL, 'sel_attr', 'SELDT', -999, 0),
  ('DTYPE', 0, 'MK', '%d', 'SNUMERIC', 'NO_UNITS', -887, 0),
  ('DTYPE', 0, 'MK8', '%d', 'SNUMERIC', 'NO_UNITS', -888, 0),
  ('DTYPE', 0, 'MK0', '%d.%01d', '1DECPT', 'NO_UNITS', -888, 0);
)sql";

// Adds the codes table to the fixed rows. Its name joins the system type and version that SetUp()
// passes to init(). The hex texts must stay in step with the numeric codes the tests write: the
// top digit picks the table and the rest is the index, so 0x3001 is entry 1 of table 3.
QString engineSql()
{
    QString sql = QString::fromLatin1(kEngineSql);
    const QString t = QStringLiteral("codes_TST_100");
    sql += codesTableSql(t);
    sql += codesRow(t, "PC4_FLOW_MULT", "0x0080", "Multiplier");
    sql += codesRow(t, "PC_OPT_C1", "0x0081", "Option C1");
    sql += codesRow(t, "T7_QUORIN", "0x7000", "Quorin", 0, 9999, "N1");
    sql += codesRow(t, "T7_NOBW", "0x7001", "No backwash", 0, 9999, "N1");
    sql += codesRow(t, "T5_US_METRIC_UNITS", "0x5000", "Units");
    sql += codesRow(t, "T3_SELECTOR", "0x3000", "Selector", 0, 9999, "SEL0");
    sql += codesRow(t, "T3_VALUE", "0x3001", "Selected value", 0, 9999, "USELECTION_S");
    sql += codesRow(t, "T3_VALUE0", "0x3002", "Selected value", 0, 9999, "USELECTION_0_S");
    sql += codesRow(t, "T3_SCALEVAR", "0x3003", "Scale variable");
    sql += codesRow(t, "T3_ZEROVAR", "0x3004", "Zero variable");
    sql += codesRow(t, "T3_LABELLED", "0x3005", "Mode $$T3_SELECTOR now", 0, 9999, "N1");
    // The label names its own code, which gives LabelMacrosExpandAndStrip an endless expansion to
    // cut short.
    sql += codesRow(t, "T3_SELF", "0x3006", "Loop $$T3_SELF", 0, 9999, "N1");
    return sql;
}

// Gives each test a fresh database and a fresh set of TST 100 values, so variables set in one test
// do not reach the next.
class DisplayEngineTest : public DbTest {
protected:
    void SetUp() override
    {
        open(engineSql());
        ASSERT_TRUE(values.init(KSysTypeVer("TST", "100")));
        // The 1DECPT_MULT type multiplies by this variable: raw 25 becomes 75 and prints as "7.5
        // gpm".
        values.setValue(0x0080, 3); // PC4_FLOW_MULT
    }
    // Formats one loose word that has no place in a table, so it suits types that need a single
    // word. Types that read several words go through formatAt().
    QString format(const char *dtype, quint16 raw, bool units, int dataType = KSysTabledb::DT_UINT16)
    {
        // A formatter that returns without writing its output shows up as this text in the failure
        // message.
        QString text = "untouched";
        Kdbmgr::getMib()->formatValue(KValueAddr::ofWord(raw), dataType, QLatin1String(dtype), text, values, units);
        return text;
    }
    // Passes the address and data type of a real code, so a multi-word type can read on from there
    // and meet the end of the table.
    QString formatAt(const char *dtype, quint16 code, bool units = true)
    {
        QString text;
        Kdbmgr::getMib()->formatValue(values.getaddr(code), values.getDataType(code), QLatin1String(dtype), text,
                                      values, units);
        return text;
    }
    KSystemTbl values;
};

// Each row formats one word under one display type; the variables keep the state from SetUp()
// throughout, so the order of rows does not matter. Some traced rows: HMSSF uses bit 15 to choose
// hr:min over min:sec, and 125 is 2 * 60 + 5. WD 0x0302 has week 2 in the low byte and day 3, Tue,
// in the high byte. DOW_STRING 0x41 sets bits 0 and 6, Sun and Sat.
TEST_F(DisplayEngineTest, OneValueByArgumentTypeAndUnits)
{
    // D1 and FLOW_RATE_X share the argument type 1DECPT but treat 0xFFFB differently: the first
    // reads -5, the second 65531, hence "6553.1". SCALED 16384 gives 16384 * 1000 / 32768 - 40 =
    // 460, shown as "46.0", while bit 15 in a scaled value yields asterisks. D7A turns 100 into
    // (100 - 32) * 5 / 9, rounded to 37.8. CNSMPTN_RATE multiplies by 20, so 60 becomes 1,200.
    struct Case {
        const char *dtype;
        quint16 raw;
        bool units;
        QString expected;
    } cases[] = {
        {"N1", 65535, true, "65535 gal"},
        {"N1", 5, false, "5"},
        {"NEG", 5, false, "-5"},
        {"N2", 7, false, "7/7"},
        {"SN", 0xFFFB, true, "-5 mV"},
        {"D1", 0xFFFB, false, "0.5"}, // the minus sign is lost, as the format prints it
        {"D1", 123, true, "12.3 ppm"},
        {"FLOW_RATE_X", 0xFFFB, false, "6553.1"},
        {"D2", 745, true, "7.45 pH"},
        {"D3", 1234, false, "1.234"},
        {"D4", 12345, false, "1.2345"},
        {"DM", 25, true, "7.5 gpm"},
        {"DP", 0, true, "LOW ppm"}, // the argument type keeps its units (PPM_CONT drops them)
        {"DP", 61, false, "HIGH"},
        {"DP", 25, true, "2.5 ppm"},
        {"D7A", 100, false, "37.8"},
        {"SD1", 0xFFFB, true, QString::fromUtf8("-0.5 °F")},
        {"SD2", 0xFF85, false, "-1.23"},
        {"UMLAUT", 5, true, QString::fromUtf8("5 äX")},
        {"NULLU", 5, true, "5"},
        {"AMPM", 0, false, "12:00 AM"},
        {"AMPM", 780, false, "01:00 PM"},
        {"BSEL", 7, true, "On"},
        {"BSEL", 0, true, "Off"},
        {"BITS", 0xFFFF, true, "all"},
        {"BITS", 0x0010, true, "some"},
        {"BITS", 0, true, "none"},
        {"DH", 50, false, "2d 2h"},
        {"HC", 9, false, "fixed"},
        {"HRS", 125, true, "2 hr"},
        {"HM", 3725, false, "1:02"},
        {"HMS", 3725, false, "1:02:05"},
        {"HMSSF", 0x8000 + 125, true, "02:05 hr:min"},
        {"HMSSF", 125, true, "02:05 min:sec"},
        {"MIS", 125, true, "2 min"},
        {"PLS", 1000, true, "N/A"},
        {"PLS", 999, true, "999 sec"},
        {"SEL0", 1, true, "On"},
        {"SEL1", 2, true, "On"},
        {"SEL1", 0, true, "Lookup error"}, // item 65535
        {"SEL2", 2, true, "Off"},
        {"UYESNO", 5, true, "Yes"},
        {"CODED", 0xFFFF, true, "-1"},
        {"TIM", 125, false, "02:05"},
        {"UD", 61477, false, "04-26-21"},
        {"UD", 0, false, "00-00-00"},
        {"UED", 61477, false, "26-04-21"},
        {"VER", 123, false, "v1.23 "},
        {"ALM", 0, true, "Disabled"},
        {"ALM", 1, true, "On"},
        {"USECURITY_3X_KYVA", 0xFFFF, false, "Disabled"},
        {"USECURITY_3X_KYVA", 42, false, "00042"},
        {"BAD", 5, false, "ERROR: Format (%s) invalid!"},
        {"WIDE", 5, false, "ERROR: Format (%999999u) invalid!"},
        {"UNKNOWN", 5, false, "ERROR: Argument type (WHATEVER) unknown!"},
        {"NOT_A_TYPE", 5, false, "ERROR!"},
        {"SCALED", 16384, true, "46.0 gpm"},
        {"SCALED", 0x8000, true, "********* gpm"},
        {"PPM_CONT", 0xFFFF, false, "WAIT"},
        {"WD", 0, false, "Every Week"},
        {"WD", 0x0302, false, "Week 2/Tue"},
        {"GDATE", 61477, true, "04/26/2021  mm/dd/ccyy"},
        {"GDATE", 0, false, "00/00/0000"},
        {"UDATE", 61477, true, "04/26/21  mm/dd/yy"},
        {"DOW_STRING", 0, true, "disabled"},
        {"DOW_STRING", 0x41, true, "Sun Sat"},
        {"DOW_STRING", 0x7F, false, "Sun Mon Tu Wed Th Fri Sat"},
        {"BINARY", 0xA5F0, true, "10100101 11110000"},
        {"URESETYPE", 0, true, "Default Startup"},
        {"URESETYPE", 3, true, "3"},
        {"CNSMPTN_RATE", 0xFFFF, true, "Not Available"},
        {"CNSMPTN_RATE", 60, true, "1,200  lbs"},
        {"CNSMPTN_RATE", 5, false, "100 "},
        {"NCVXW_KG", 0xFFFF, true, "-10  kg"},
        {"IN_VAC", 7, true, "7 in"}, // the vacuum rule belongs to other controller types
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the type name
    // with the raw value identifies the row that failed.
    for (const Case &c : cases)
        EXPECT_EQ(format(c.dtype, c.raw, c.units), c.expected) << c.dtype << " " << c.raw;
    EXPECT_EQ(format("N1", 0x1234, false, KSysTabledb::DT_UINT8), "52"); // the low byte of an 8-bit table
}

// The settings add up within the test, since nothing resets them between the steps.
TEST_F(DisplayEngineTest, VariablesThatChangeTheText)
{
    values.setValue(0x0081, 1); // PC_OPT_C1: limits are shown as numbers
    EXPECT_EQ(format("DP", 0, true), "0.0 ppm");
    // A nonzero value puts an N in the place that otherwise holds the trailing blank of "v1.23 ".
    values.setValue(0x7000, 1); // T7_QUORIN
    EXPECT_EQ(format("VER", 212, false), "v2.12N");
    values.setValue(0x5000, 1); // metric
    // Only the first word of the volume is set, so the result is plain 5; the metric flag changes
    // the unit text from gals to liters.
    values.setValue(0x2000, 5);
    EXPECT_EQ(formatAt("FLOWVOL", 0x2000), "5 liters");
}

// Checks the word order of each multi-word type and that a value reaching past its table prints
// asterisks instead of a partial number.
TEST_F(DisplayEngineTest, MultiWordValuesReadOnlyWhatIsThere)
{
    auto words = [&](quint16 code, std::initializer_list<quint16> w) {
        for (quint16 x : w)
            values.setValue(code++, x);
    };
    // FLOWVOL joins five words, lowest first, each worth a factor of 1000: 3 * 1000 + 5 = 3005.
    // This result has no comma, whereas 12,005 below has one.
    words(0x2000, {5, 3, 0, 0, 0});
    EXPECT_EQ(formatAt("FLOWVOL", 0x2000), "3005 gals");
    words(0x2000, {5, 12, 0, 0, 0});
    EXPECT_EQ(formatAt("FLOWVOL", 0x2000), "12,005 gals");
    // The last word is the most significant, so the digits come out in reverse order of the words.
    // Lower groups are padded to three digits.
    words(0x2000, {1, 2, 3, 4, 5});
    EXPECT_EQ(formatAt("FLOWVOL", 0x2000, false), "5,004,003,002,001");
    // Only four words are left from index 12 of the 16-word table.
    EXPECT_EQ(formatAt("FLOWVOL", 0x200C), "*********");
    // Here the first word is the high one, unlike FLOWVOL: 1 * 65536 + 2 = 65538.
    EXPECT_EQ(formatAt("NWC", 0x2000), "65538");
    // Index 15 is the last word of the table, so the second half of a 32-bit value would lie
    // outside it.
    EXPECT_EQ(formatAt("NWC", 0x200F), "*********");
    EXPECT_EQ(formatAt("UL", 0x200F), "*********");
    EXPECT_EQ(formatAt("N1", 0x2010), "*********"); // outside the table

    // Above the signed 32-bit maximum, so the text is right only if the value stays unsigned
    // through to the format.
    values.setValue32(0x6000, 4000000000u);
    EXPECT_EQ(formatAt("UL", 0x6000), "4000000000 gal");
    values.setValue32(0x6001, 123456u);
    EXPECT_EQ(formatAt("UL2", 0x6001), "1234.56");
    EXPECT_EQ(formatAt("UL3", 0x6001), "123.456");
    // One byte per address part, highest first: C0 is 192, A8 is 168, 01 is 1 and 64 is 100.
    values.setValue32(0x6001, 0xC0A80164u);
    EXPECT_EQ(formatAt("IP", 0x6001), "192.168.1.100");
    // Packs type 9 into the top byte, subtype 1 below it and the number 1234 into the low word.
    // The SYS_TYPE row maps 9 to TYPEX, whose SUBTYPE_PN01 and SUBTYPE_VOLTAGE01 entries supply
    // "PNB" and "240V"; the number is padded to six digits. The three display types print
    // different parts of the same value.
    values.setValue32(0x6002, (9u << 24) | (1u << 16) | 1234u);
    EXPECT_EQ(formatAt("SERIALNUM", 0x6002), "240V SN:PNB001234");
    EXPECT_EQ(formatAt("SERIALNUM_ALT", 0x6002), "PNB001234");
    EXPECT_EQ(formatAt("PRODUCT_TYPE", 0x6002), "240V");
    // There is no SYS_TYPE row for 99, so the serial number cannot be built and the text falls
    // back to the unknown argument type error.
    values.setValue32(0x6003, 99u << 24);
    EXPECT_EQ(formatAt("SERIALNUM", 0x6003, false), "ERROR: Argument type (SERIALNUM) unknown!");

    values.setString(0x1000, "ABC");
    EXPECT_EQ(formatAt("STR", 0x1000), "ABC");
    // A string of nothing but blanks is shown as a single "!".
    values.setString(0x1001, QString(20, ' '));
    EXPECT_EQ(formatAt("STR", 0x1001), "!");
}

// For a selection type, dspstr holds 'sel_attr' as the argument type and 'SELDT' as the units. The
// systable entry sel_attr names the selector variable, here T3_SELECTOR, and SELDT plus its value
// gives the key of the real display type.
TEST_F(DisplayEngineTest, SelectionDisplayTypesFollowTheirSelector)
{
    KMib &mib = *Kdbmgr::getMib();
    QString dtype;
    values.setValue(0x3000, 3);
    mib.getDispType(values, 0x3001, dtype);
    EXPECT_EQ(dtype, "D2"); // value 3 minus 1 names SELDT.2
    mib.getDispType(values, 0x3002, dtype);
    EXPECT_EQ(dtype, "N1"); // USELECTION_0 keeps 3; SELDT.3 is missing, SELDT.03 is there
    // The resolved row stays current for its reader.
    QString units;
    // Reads the row that the getDispType() call just above resolved, N1 with units gal. Keep this
    // ahead of the next lookup, which may move the current row.
    Kdbmgr::getDisplayDb()->getFieldStr(KDisplaydb::UNITS, units);
    EXPECT_EQ(units, "gal");

    values.setValue(0x3006, 0);
    values.setValue(0x3000, 0); // value 0 minus 1: no such selection
    // The box must be expected before the call that raises it. The -1 in the key shows that the
    // subtraction is signed and does not wrap to 65535; the type then falls back to RAW_DEC.
    zen::test::boxes().expect(IDOK, "KSysTabledb::lookupStrVal error (TST:100:SELDT.-1)");
    mib.getDispType(values, 0x3001, dtype);
    EXPECT_EQ(dtype, "RAW_DEC");

    values.setValue(0x3000, 2); // SELDT.1 selects the selection type itself
    mib.getDispType(values, 0x3001, dtype);
    EXPECT_EQ(dtype, "USELECTION_S"); // stopped after a bounded number of steps

    // Leaves the self-referring choice behind and selects D2 again. getValueStr() has to resolve
    // the type from the code by itself before it can print 745 as 7.45.
    values.setValue(0x3000, 3);
    values.setValue(0x3001, 745);
    QString text;
    mib.getValueStr(0x3001, text, values, true);
    EXPECT_EQ(text, "7.45 pH");
}

// Covers scales held in a controller variable, the inverse conversion, and the values that pass
// through unscaled.
TEST_F(DisplayEngineTest, ScaleAndOffsetFromVariables)
{
    KMib &mib = *Kdbmgr::getMib();
    KDisplaydb &disp = *Kdbmgr::getDisplayDb();
    values.setValue(0x3003, 250);
    int scale = 0, offset = 0;
    // The scale -887 of MK takes T3_SCALEVAR as it is and negates it: 250 becomes -250.
    ASSERT_TRUE(mib.getScaleAndOffset("MK", scale, offset, values));
    EXPECT_EQ(scale, -250);
    // The scale -888 of MK8 also applies the type named by T3_SCALEVAR_DTYPE, SCALED: 250 * 1000 /
    // 32768 is about 7.6, rounded to 8, and 8 - 40 = -32.
    ASSERT_TRUE(mib.getScaleAndOffset("MK8", scale, offset, values));
    EXPECT_EQ(scale, KMib::scaleQ15(250, 1000, -40)); // through the variable's own display type
    EXPECT_EQ(scale, -32);

    // A scale of 0 read from the controller: the inverse takes the value unscaled.
    ASSERT_TRUE(disp.findDisplayType(values.GetSysTypeVer(), "MK0"));
    // load() is given no type name: it reads the row that findDisplayType() has just made current,
    // so no other lookup may come between the two.
    KDisplayTypeInfo info;
    info.load(values);
    EXPECT_TRUE(info.m_scaled);
    EXPECT_EQ(info.m_scale, 0);
    EXPECT_EQ(info.engToRaw(123), 123);
    EXPECT_EQ(mib.scaledToRaw(77, "MK0", values), 77);
    // The inverse of the SCALED example: (460 + 40) * 32768 / 1000 = 16384.
    EXPECT_EQ(mib.scaledToRaw(460, "SCALED", values), 16384);
    EXPECT_EQ(mib.rawToScaled(16384, "SCALED", values), KMib::scaleQ15(16384, 1000, -40));
    // A raw value with bit 15 set is marked invalid and comes back unchanged instead of being
    // scaled.
    EXPECT_EQ(mib.rawToScaled(0x8001, "SCALED", values), 0x8001);
    EXPECT_EQ(mib.rawToScaled(7, "N1", values), 7);

    zen::test::boxes().expect(IDOK, "Error (4) in search in KMib::cparams() TST:100:NOPE");
    EXPECT_FALSE(mib.getScaleAndOffset("NOPE", scale, offset, values));
}

// Expansion replaces a "$$" name with the label of that code, plus its current value text if it is
// a selection. Stripping removes the token altogether and needs no values.
TEST_F(DisplayEngineTest, LabelMacrosExpandAndStrip)
{
    values.setValue(0x3000, 1); // T3_SELECTOR, a selection: label and value
    QString label;
    ASSERT_TRUE(Kdbmgr::getLabelForHexVal(values.GetSysTypeVer(), 0x3005, label, &values));
    EXPECT_EQ(label, "Mode Selector On now");

    // Parentheses around a token survive expansion. A "!" after the name asks for the value
    // without the label, and the blank that follows leaves two blanks before "psi". An unknown
    // name disappears together with one blank.
    struct Case {
        QString in, out;
    } cases[] = {
        {"X ($$T3_SELECTOR)", "X (Selector On)"},
        {"$$T3_SELECTOR! psi", "On  psi"},
        {"Set $$T3_SCALEVAR", "Set Scale variable"}, // not a selection: the label alone
        {"Gone $$NOT_A_CODE here", "Gone here"},
    };
    for (const Case &c : cases) {
        QString text = c.in;
        // Only the unknown name raises a box, so the expectation is set for that row alone.
        if (c.in.contains("NOT_A_CODE"))
            zen::test::boxes().expect(IDOK, "DB search failed [NOT_A_CODE]");
        Kdbmgr::expandLabelMacros(&values, text);
        EXPECT_EQ(text, c.out) << c.in.toStdString();
    }

    // A label that names itself expands a bounded number of times.
    ASSERT_TRUE(Kdbmgr::getLabelForHexVal(values.GetSysTypeVer(), 0x3006, label, &values));
    // Checks only that no marker is left over; how many times the label repeats is left open.
    EXPECT_FALSE(label.contains("$$"));

    // Stripping also takes the parentheses and one following blank, so words stay one blank apart.
    // A token at the end has no following blank, which is why "Flow " keeps its own. The marker
    // "$$*" leaves ordinary "$$" tokens in place.
    struct Strip {
        QString in, marker, out;
    } strips[] = {
        {"Flow ($$T2_X) rate", "$$", "Flow rate"},
        {"Flow $$T2_X rate", "$$", "Flow rate"},
        {"Flow $$T2_X", "$$", "Flow "},
        {"Flow ($$*A) and $$B", "$$*", "Flow and $$B"},
    };
    for (const Strip &s : strips) {
        QString text = s.in;
        Kdbmgr::stripLabelMacros(text, s.marker);
        EXPECT_EQ(text, s.out) << s.in.toStdString();
    }
    // Takes no values, so the token is dropped where getLabelForHexVal() above produced "Mode
    // Selector On now".
    ASSERT_TRUE(Kdbmgr::getPlainLabelForHexVal(values.GetSysTypeVer(), 0x3005, label));
    EXPECT_EQ(label, "Mode now");

    // List items: "$$*" tokens are removed, "$$" tokens expanded.
    EXPECT_EQ(format("MODE", 0, false), "Auto mode");
    EXPECT_EQ(format("MODE", 1, false), "Relay On  set"); // the blank after "!" is restored
}

// Two boxes are expected but the lookup runs twice: the first call raises both, and the second
// must give the same text from the remembered failure.
TEST_F(DisplayEngineTest, MissingListIsReportedOnceAndCached)
{
    zen::test::boxes().expect(IDOK, "KSysTabledb::Error (5) in db search (USTYPE:0:ZZZLIST)");
    zen::test::boxes().expect(IDOK, "Cannot find User Selection List in vardspen!");
    QString text;
    Kdbmgr::getMib()->getDisplayEngine()->getStrFromUserSelTypes(text, 0, "X", "ZZZLIST", values);
    EXPECT_EQ(text, "Lookup error");
    Kdbmgr::getMib()->getDisplayEngine()->getStrFromUserSelTypes(text, 0, "X", "ZZZLIST", values);
    EXPECT_EQ(text, "Lookup error");
}

// Fills the fields by hand, so it needs no database and no Kdbmgr. The objects info, plain and neg
// are changed step by step and used again further down, so the order of the blocks matters.
TEST(DisplayTypeInfo, ScalingBothWaysAndTexts)
{
    KDisplayTypeInfo info;
    info.m_scaled = true;
    // Nearly full scale: raw 1 gives 0.99997, rounded to 1, and raw 32767 gives 32766.00003,
    // rounded to 32766.
    info.m_scale = 32767;
    EXPECT_EQ(info.rawToEng(1), 1);
    EXPECT_EQ(info.rawToEng(32767), 32766);

    info.m_scale = 1000;
    info.m_offset = -40;
    info.m_kind = KDisplayTypeInfo::kindOfArgType("1DECPT");
    info.m_format = "%d.%01d";
    EXPECT_EQ(info.rawToEng(16384), 460);
    QString text;
    info.formatRaw(16384, text, false);
    EXPECT_EQ(text, "46.0");
    info.formatRaw(0x8000, text, false);
    EXPECT_EQ(text, "  INV");
    // Covers the valid raw range, where bit 15 is clear. Raw values may shift on the way back
    // because about 33 of them share one engineering value, but the engineering value itself must
    // survive the round trip exactly.
    for (int raw = 0; raw < 32768; raw += 7) {
        const int back = info.engToRaw(info.rawToEng(quint16(raw)));
        ASSERT_LE(std::abs(back - raw), 33) << raw; // one engineering step is 32.8 counts
        ASSERT_EQ(info.rawToEng(info.engToRaw(info.rawToEng(quint16(raw)))), info.rawToEng(quint16(raw))) << raw;
    }
    double d = 0;
    // The return value is the divisor of the type, 10 for one decimal; the converted number comes
    // back through d.
    EXPECT_EQ(info.rawToDouble(16384, d), 10);
    EXPECT_DOUBLE_EQ(d, 46.0);

    // Without scaling, bit 15 is an ordinary data bit: 0x8000 is 32768 and prints as 3276.8, not
    // as "  INV".
    KDisplayTypeInfo plain;
    plain.m_kind = 12;
    plain.m_format = "%d.%01d";
    plain.formatRaw(0x8000, text, false);
    EXPECT_EQ(text, "3276.8");
    plain.formatRaw(quint16(-5), text, false); // unsigned in kind 12
    EXPECT_EQ(text, "6553.1");
    // Engineering value -5 (raw 1 with offset -6).
    KDisplayTypeInfo neg;
    neg.m_scaled = true;
    neg.m_scale = 32767;
    neg.m_offset = -6;
    neg.m_format = "%d.%01d";
    neg.m_kind = 7;
    neg.formatRaw(1, text, false);
    EXPECT_EQ(text, "-0.5");
    // Kind 2 prints quotient and remainder separately: -5 / 10 is 0, which has no sign to show.
    // Kind 7 above keeps the minus.
    neg.m_kind = 2;
    neg.formatRaw(1, text, false);
    EXPECT_EQ(text, "0.5");
    neg.formatRaw(0xFFFB, text, true); // taken as already in engineering units, but bit 15 marks it invalid
    EXPECT_EQ(text, "  INV");
    plain.m_kind = 2;
    // An unscaled negative value is returned as its 16-bit pattern, 65531.
    EXPECT_EQ(plain.engToRaw(-5), quint16(-5));

    // The step is 0.1 because kind 2 has divisor 10. Rounding up goes towards positive infinity,
    // so -2.31 becomes -2.3, while truncation goes towards zero. The two differ only for positive
    // values.
    double v = 2.31;
    plain.roundUpToStep(v);
    EXPECT_DOUBLE_EQ(v, 2.4);
    v = -2.31;
    plain.roundUpToStep(v);
    EXPECT_DOUBLE_EQ(v, -2.3);
    v = 2.31;
    plain.truncateToStep(v);
    EXPECT_DOUBLE_EQ(v, 2.3);
    v = -2.31;
    plain.truncateToStep(v);
    EXPECT_DOUBLE_EQ(v, -2.3);
    plain.formatDouble(text, 2.5);
    EXPECT_EQ(text, "2.5");
    // Kind 3 has divisor 100, so the same call now prints two decimals.
    plain.m_kind = 3;
    plain.formatDouble(text, -2.5);
    EXPECT_EQ(text, "-2.50");
    KDisplayTypeInfo copy;
    info.copyTo(copy);
    EXPECT_EQ(copy.m_scale, 1000);
    EXPECT_EQ(copy.m_offset, -40);

    // Names with an unknown ending fall back to their stem, as 1DECPT_X does to kind 2 and
    // S_1DECPT_X to kind 7. 1DECPT_890 and 1DECPT_MULT have kinds of their own, so they must be
    // recognised before the general 1DECPT.
    struct Kind {
        const char *arg;
        quint16 kind;
        int divisor;
    } kinds[] = {{"NUMERIC", 1, 1},     {"SNUMERIC", 11, 1},     {"NUMERIC2", 6, 1},   {"NUMERIC_7D", 5, 1},
                 {"1DECPT_890", 9, 10}, {"1DECPT_MULT", 12, 10}, {"1DECPT_X", 2, 10},  {"2DECPT", 3, 100},
                 {"3DECPT", 10, 1000},  {"S_1DECPT_X", 7, 10},   {"S_2DECPT", 8, 100}, {"STRING", 4, 1}};
    for (const Kind &k : kinds) {
        KDisplayTypeInfo i;
        i.m_kind = KDisplayTypeInfo::kindOfArgType(k.arg);
        EXPECT_EQ(i.m_kind, k.kind) << k.arg;
        EXPECT_EQ(i.getDivisor(), k.divisor) << k.arg;
    }
    // scaleQ15() gives 32767 here, where rawToEng() gave 32766 for the same numbers, so the two
    // cannot be swapped freely.
    EXPECT_EQ(KMib::scaleQ15(32767, 32767, 0), 32767);
    EXPECT_EQ(KMib::scaleQ15(1, 16384, 0), 1);
}

// Rules that depend on the controller type.
QString typedSql()
{
    QString sql = R"sql(
INSERT INTO dspstr VALUES
  ('DTYPE', 0, 'NUMERIC', '%u', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'IN_VAC', '%u', 'NUMERIC', 'in', -999, 0),
  ('DTYPE', 0, 'CM_VAC', '%u', 'NUMERIC', 'cm', -999, 0),
  ('DTYPE', 0, 'PPM_CONT', '%u', 'NUMERIC', 'ppm', -999, 0),
  ('DTYPE', 0, 'GDATE', NULL, 'UDATE', 'x', -999, 0),
  ('DTYPE', 0, 'VER', NULL, 'VERSION_KYVA', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'V7B', NULL, 'NUMERIC_7B', 'x', -999, 0),
  ('DTYPE', 0, 'V7C', NULL, 'NUMERIC_7C', 'x', -999, 0),
  ('DTYPE', 0, 'VXD_FLOW_VOL_A', NULL, 'NUMERIC_7C', 'x', -999, 0);
)sql";
    // Every type gets the same codes and display types, so a difference in the output can come
    // only from the type name or from variables a test sets. The codes tables are for version 160
    // while the systable rows carry version 1, and init() is expected to accept that.
    for (const char *type : {"VXD", "VXA", "VXB", "VEXARD"}) {
        const QString t = QStringLiteral("codes_%1_160").arg(type);
        for (int i = 0; i < 8; ++i)
            sql += QStringLiteral("INSERT INTO systable VALUES ('%1', 1, 'T%2_CODES', '64'), ('%1', 1, 'T%2_TYPE', "
                                  "'UINT16');\n")
                       .arg(type)
                       .arg(i);
        sql += QStringLiteral("INSERT INTO systable VALUES ('%1', 1, 'P1_US', '0');\n").arg(type);
        sql += codesTableSql(t);
        sql += codesRow(t, "PC_OPT_C1", "0x0001", "C1") + codesRow(t, "PC_OPT_B3", "0x0002", "B3");
        sql += codesRow(t, "T7_QUORIN", "0x7000", "Q") + codesRow(t, "T7_NOBW", "0x7001", "NOBW");
        // Both unit selectors exist for each type, because which of them is read depends on the
        // type.
        sql +=
            codesRow(t, "T4_US_METRIC_UNITS", "0x4000", "Units") + codesRow(t, "T5_US_METRIC_UNITS", "0x5000", "Units");
        sql += codesRow(t, "T4_BW_VOL_TRIG_INC_3", "0x4001", "Inc");
        sql += codesRow(t, "T4_BW_VOL_TRIG_PT_2", "0x4010", "Trigger");
        sql += codesRow(t, "T4_FLOW_VOL_2", "0x4020", "Flow");
    }
    return sql;
}

// Opens only the database; each test creates the value tables of the controller types it compares
// and passes them to format().
class TypedDisplayTest : public DbTest {
protected:
    void SetUp() override { open(typedSql()); }
    QString format(KSystemTbl &values, const char *dtype, quint16 raw, bool units = true)
    {
        QString text;
        Kdbmgr::getMib()->formatValue(KValueAddr::ofWord(raw), KSysTabledb::DT_UINT16, QLatin1String(dtype), text,
                                      values, units);
        return text;
    }
};

// The four value tables are independent, so a variable set for one type leaves the others alone.
// Within a type the settings accumulate, and later checks rely on earlier ones.
TEST_F(TypedDisplayTest, RulesOfParticularControllerTypes)
{
    KSystemTbl vxd, vxa, vxb, vexar;
    ASSERT_TRUE(vxd.init(KSysTypeVer("VXD", "160")));
    ASSERT_TRUE(vxa.init(KSysTypeVer("VXA", "160")));
    ASSERT_TRUE(vxb.init(KSysTypeVer("VXB", "160")));
    ASSERT_TRUE(vexar.init(KSysTypeVer("VEXARD", "160")));

    // For VXD the vacuum types negate the value and use a unit text of their own. VXA prints the
    // plain dspstr row.
    EXPECT_EQ(format(vxd, "IN_VAC", 12), "-12  \" Vac");
    EXPECT_EQ(format(vxd, "CM_VAC", 12), "-12  cm Vac");
    EXPECT_EQ(format(vxa, "IN_VAC", 12), "12 in");

    EXPECT_EQ(format(vxa, "PPM_CONT", 0), "LOW");
    EXPECT_EQ(format(vxa, "PPM_CONT", 61), "HIGH");
    EXPECT_EQ(format(vxa, "PPM_CONT", 25), "2.5  ppm Cl");
    // With this option set, the LOW and HIGH limits and the decimal no longer apply, and 25 prints
    // through its dspstr row.
    vxa.setValue(0x0001, 1);
    EXPECT_EQ(format(vxa, "PPM_CONT", 25), "25 ppm");

    EXPECT_EQ(format(vxb, "GDATE", 61477), "04/26/2021  mm/dd/ccyy");
    vxb.setValue(0x0002, 1); // PC_OPT_B3: day first
    EXPECT_EQ(format(vxb, "GDATE", 61477), "26/04/2021  dd/mm/ccyy");
    vexar.setValue(0x0002, 1); // no day-first rule for this type
    EXPECT_EQ(format(vexar, "GDATE", 61477, false), "04/26/2021");

    EXPECT_EQ(format(vexar, "VER", 160), "v1.60 ");
    vexar.setValue(0x7001, 1);
    EXPECT_EQ(format(vexar, "VER", 160), "v1.60C");
    // T7_NOBW is still set from the step before, so this also shows that N wins over C.
    vexar.setValue(0x7000, 1);
    EXPECT_EQ(format(vexar, "VER", 160), "v1.60N");

    // The variable counts thousands and the raw word the rest: 12 * 1000 + 5 = 12005. The metric
    // flag below changes only the unit text.
    vxb.setValue(0x4001, 12); // thousands
    EXPECT_EQ(format(vxb, "V7B", 5), "12005 k-gals");
    vxb.setValue(0x4000, 1); // metric
    EXPECT_EQ(format(vxb, "V7B", 5), "12005 kl");
    vxb.setValue(0x4010, 7);
    // 0x4010 holds thousands and 0x4012 thousand millions, while 0x4011 between them stays 0:
    // 3,000,000,000 + 7 * 1000 + 5. The liters come from the metric flag set earlier.
    vxb.setValue(0x4012, 3);
    EXPECT_EQ(format(vxb, "V7C", 5), "3,000,007,005 liters");
    // VXD_FLOW_VOL_A has the argument type of V7C but takes its upper words from T4_FLOW_VOL_2: 9
    // * 1000 + 5 = 9,005, with the trigger words ignored.
    vxb.setValue(0x4020, 9);
    EXPECT_EQ(format(vxb, "VXD_FLOW_VOL_A", 5, false), "9,005");
    EXPECT_EQ(format(vexar, "V7C", 5), "5 gals"); // VEXAR types take the T5 selector
}

} // namespace
