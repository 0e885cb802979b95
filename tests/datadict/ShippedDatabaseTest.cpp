// Invariants of the codes database we ship.

#include "DdFixture.h"
#include "TestEnv.h"
#include "datadict/KCodesLists.h"
#include "datadict/KCodesdb.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTypes.h"
#include "datadict/KVarDspEng.h"
#include "datadict/Kbee.h"
#include "datadict/Kdbmgr.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

using namespace ddtest;

TEST(ShippedDatabase, OpensThroughTheDataFolder)
{
    // Clears any file set for tests, so that create() without an argument has to find the database
    // itself.
    Kdbmgr::setDatabaseFileForTest({});
    ASSERT_TRUE(Kdbmgr::create());
    EXPECT_TRUE(Kdbmgr::tableExists("codes_VXB_120"));
    // Table names are matched with their case, so a type name must be spelled exactly as in the
    // table name.
    EXPECT_FALSE(Kdbmgr::tableExists("codes_vxb_120"));
    Kdbmgr::destroy();
    EXPECT_FALSE(Kdbmgr::isOpen());
    // After destroy the accessors return null, so pointers fetched earlier must not be kept across
    // it.
    EXPECT_EQ(Kdbmgr::getMib(), nullptr);
}

TEST(ShippedDatabase, UnreadableFileFailsTheOpening)
{
    const QString folder = zen::test::freshFolder("bad");
    // A failed opening reports through one message box, so each of the two failing calls below
    // needs its own expectation set beforehand.
    zen::test::boxes().expect(IDOK);
    EXPECT_FALSE(Kdbmgr::create(folder + "/missing.db"));
    EXPECT_FALSE(Kdbmgr::isOpen());
    // A failed create leaves no half-built state behind: the manager is not open and its table
    // accessor gives null.
    EXPECT_EQ(Kdbmgr::getSysTableDb(), nullptr);
    QFile junk(folder + "/junk.db");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // This file exists and can be read but holds no database, which takes the opening further than
    // the missing file does.
    junk.write(QByteArray(4096, 'x'));
    // Closing flushes the bytes to disk before create reads the file.
    junk.close();
    zen::test::boxes().expect(IDOK);
    EXPECT_FALSE(Kdbmgr::create(folder + "/junk.db"));
    Kdbmgr::destroy();
}

TEST(ShippedDatabase, TestDatabaseHasShortTimeouts)
{
    // The test database differs from the shipped one in its timeouts, which keeps tests that wait
    // for a timeout short. The second half of the test opens the shipped file and expects 6 for
    // VEXARD, so the short values cannot slip into it.
    ASSERT_TRUE(Kdbmgr::create(shippedTestDatabase()));
    for (const char *type : {"VXB", "VEXARD", "NCVXW", "NMVEXAR"}) {
        for (const char *attribute : {"READ_TIMEOUT", "SET_TIMEOUT", "HIST_TIMEOUT"}) {
            int value = 0;
            // Version 1 holds the values shared by the versions of a type, so one row per type and
            // attribute is enough.
            EXPECT_TRUE(Kdbmgr::getSysTableDb()->LookupIntVal(KSysTypeVer(type, "1"), attribute, value, true));
            EXPECT_EQ(value, 1) << type << " " << attribute;
        }
    }
    // The first database is closed before the other one is opened through the same static manager.
    Kdbmgr::destroy();
    ASSERT_TRUE(Kdbmgr::create(shippedDatabase()));
    int value = 0;
    Kdbmgr::getSysTableDb()->LookupIntVal(KSysTypeVer("VEXARD", "160"), "READ_TIMEOUT", value, true);
    EXPECT_EQ(value, 6);
    Kdbmgr::destroy();
}

namespace {

// One entry per shipped type, with its newest version. The type number also forms the top byte of
// a serial number: type 5 with serial 1234 is stored as 0x050004D2.
struct Shipped {
    const char *type;
    const char *version;
    int historyTypeNumber; // value of code 0x000d
};
// A new type or version has to be entered here as well, because the catalogue test compares the
// number of types, their type numbers and their last VERSION row with this table.
const Shipped kShipped[] = {{"VXB", "120", 2}, {"VEXARD", "160", 5}, {"NCVXW", "130", 7}, {"NMVEXAR", "120", 9}};

// Names the program looks up by their literal text, for every shipped type.
const char *const kCommonNames[] = {
    "PC_PROG_VER",
    "PROG_VER",
    "PC_SYSTYPE",
    "SYSTYPE",
    "PC_SESSION",
    "PC_HIST_MODE",
    "PC_CDATE",
    "PC_CTIME",
    "PC_N_EVDIRS",
    "PC_E_DIR",
    "PC_E_HIST",
    "PC_NALARMS",
    "PC_RE_INIT",
    "PC_LAST_HI",
    "PC_LAST_LO",
    "PC_N_HIRES",
    "PC_N_LORES",
    "PC_MAX_HIRES",
    "PC_MAX_LORES",
    "PC_HI_FREQ",
    "PC_LO_FREQ",
    "PC_NHCODES",
    "PC_HCODES1",
    "PC_LO_RES",
    "PC_HI_RES1",
    "PC_OPT_B3",
    "PC_OPT_C1",
    "PC4_FLOW_MULT",
    "T7_QUORIN",
    "T7_NOBW",
    "T5_US_METRIC_UNITS",
    "T3_VIEWONLY",
    "T3_RMT_VIEWONLY",
    "T3_OP_ACCESS",
    "T3_OP_RMTACCESS",
    "T3_INSTALLER_ACCESS",
    "T3_INSTALLER_RMTACCESS",
    "T3_REP_ACCESS",
    "T3_REP_RMTACCESS",
    "T3_REP_TEMP_ACCESS",
    "T3_REP_TEMP_RMTACCESS",
    "T3_FAC_ACCESS",
    "T3_FAC_RMTACCESS",
    "T3_MGR1_ACCESS",
    "T3_MGR2_ACCESS",
    "NO_CODE",
    "PC_TICK",
    "PC_CFG_CHANGED",
};
// Required of NMVEXAR only; the other types are not checked for these names.
const char *const kNodeExtras[] = {
    "T2_SERIALNO_L_#01",  "T2_PH_FEED_DIRECTION_#01", "T2_RELAY3_FUNCTION_#01", "T2_TEMP_DISP_EN_#01",
    "T2_ORP_DISP_EN_#01", "T2_TEMP_UNITS_SEL_#01",    "T2_PPM_DISP_EN_#01",     "T2_PPM_DRVD_DISP_EN_#01",
    "T2_PROBE_TYPE_#01",  "T2_SP_SELECT_PPM_ORP_#01", "T2_PPM_RANGE_#01",
};
// Stored conditions that every shipped type must have, evaluated as "P:" plus the name. Only
// "true" and "false" have a fixed result; the others depend on values and just have to evaluate.
const char *const kConditions[] = {"true",    "false",      "istrue", "usePPM", "useORP",
                                   "useCOND", "temp_avail", "isHiLo", "isXmin"};

class ShippedDatabaseTest : public DbTest {
protected:
    // Each test opens the shipped file anew, so no test depends on the table position or lists
    // left by another.
    void SetUp() override { openFile(shippedDatabase()); }
};

TEST_F(ShippedDatabaseTest, EveryTypeHasItsTablesCountsAndAttributes)
{
    KSysTabledb &sys = *Kdbmgr::getSysTableDb();
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.type);
        const KSysTypeVer key(s.type, s.version);
        ASSERT_TRUE(Kdbmgr::tableExists(Kdbmgr::codesTableName(key)));
        // The value table is laid out from eight blocks, T0 to T7, and each needs both its size
        // and its data type.
        for (int i = 0; i < 8; ++i) {
            QString size, kind;
            EXPECT_TRUE(sys.lookupStrVal(key, QStringLiteral("T%1_CODES").arg(i), size, false)) << i;
            EXPECT_TRUE(sys.lookupStrVal(key, QStringLiteral("T%1_TYPE").arg(i), kind, false)) << i;
            EXPECT_NE(KSysTabledb::dataTypeFromName(kind), KSysTabledb::DT_TIMET) << i;
        }
        KSystemTbl values;
        ASSERT_TRUE(values.init(key));
        EXPECT_EQ(values.getDataType(0x0000), KSysTabledb::DT_UINT16);
        // These are the codes of PC_PROG_VER, SYSTYPE and PC_SESSION, whose numbers
        // EveryRowResolves pins, so they must lie within the value table of every type.
        for (quint16 fixed : {0x0003, 0x000D, 0x01A5})
            EXPECT_TRUE(values.isValidCode(fixed, false)) << fixed;

        FakeSite site(key);
        KCodesLists *lists = Kdbmgr::getMib()->getCodesLists(key);
        int remote = 0, status = 0;
        sys.LookupIntVal(key, "NUM_RMT_CODES", remote, true);
        sys.LookupIntVal(key, "NUM_STAT_RPT_CODES", status, true);
        // For NMVEXAR the remote list holds 416 codes more than NUM_RMT_CODES states. The
        // attribute and this number must be kept in step when codes are added.
        const size_t extras = QByteArray(s.type) == "NMVEXAR" ? 416 : 0;
        EXPECT_EQ(lists->getRmtCodes(&site).size(), size_t(remote) + extras);
        EXPECT_EQ(lists->getStatRptCodes(&site).size(), size_t(status));
        // Both lists are built by now, and a complaint made while building them would have been
        // collected by the site.
        EXPECT_TRUE(site.m_messages.isEmpty()) << site.m_messages.join('\n').toStdString();
        for (quint16 code : lists->getRmtCodes(&site))
            EXPECT_TRUE(values.isValidCode(code, false)) << Qt::hex << code;

        int timeout = 0;
        for (const char *t : {"READ_TIMEOUT", "SET_TIMEOUT", "HIST_TIMEOUT"}) {
            EXPECT_TRUE(sys.LookupIntVal(key, t, timeout, true));
            // Zero would pass the lookup but leave no time to wait for an answer, so presence
            // alone is not enough.
            EXPECT_GT(timeout, 0);
        }
        QString text;
        for (const char *a : {"MENU_TREE_FILE", "PFILTER", "P1_US", "SYS_STR"})
            EXPECT_TRUE(sys.lookupStrVal(key, a, text, true)) << a;
        EXPECT_FALSE(sys.lookupStrVal(key, "NPCODES", text, false)); // no factory code is shipped
        KCodesdb *codes = Kdbmgr::getCodesDb(key);
        ASSERT_TRUE(sys.lookupStrVal(key, "ALL_ALARM_CODE", text, true));
        EXPECT_NE(codes->getHexValForCodeStr(text, true), 0);
        // The attribute is read under version 1, but the code name it gives is resolved in the
        // table of the full version, so every version's table has to keep that name.
        ASSERT_TRUE(sys.lookupStrVal(KSysTypeVer(s.type, "1"), "SERIALNUM_CODE", text, true));
        EXPECT_NE(codes->getHexValForCodeStr(text, true), 0);
    }
    // The code stride from one node to the next and the node limit belong together: a change to
    // either moves or cuts off node codes.
    int stride = 0;
    EXPECT_TRUE(sys.LookupIntVal(KSysTypeVer("NMVEXAR", "120"), "MAX_NODE_CODES", stride, true));
    EXPECT_EQ(stride, 128);
    EXPECT_EQ(Kdbmgr::getCodesDb(KSysTypeVer("NMVEXAR", "120"))->GetNodeLimit(), 32);
}

TEST_F(ShippedDatabaseTest, EveryRowResolves)
{
    KDisplaydb &disp = *Kdbmgr::getDisplayDb();
    KSysTabledb &sys = *Kdbmgr::getSysTableDb();
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.type);
        const KSysTypeVer key(s.type, s.version);
        KCodesdb *codes = Kdbmgr::getCodesDb(key);
        KSystemTbl values;
        ASSERT_TRUE(values.init(key));
        // The rows as stored, read beside the readers under test.
        const zen::dd::MemTable *table = nullptr;
        // Static, so the file is parsed once and reused for the remaining types. It is a separate
        // store from the manager's, so the rows it gives do not depend on the readers being
        // tested.
        static zen::dd::CodesStore store;
        if (store.tables().empty()) {
            QString error;
            ASSERT_TRUE(store.load(shippedDatabase(), error)) << error.toStdString();
        }
        table = store.table(Kdbmgr::codesTableName(key));
        ASSERT_NE(table, nullptr);
        // Collects the names in row order, for finding duplicates and for resolving references to
        // rows already passed.
        QSet<QString> names;
        for (const auto &cells : table->rows) {
            const QString name = cells[0].text;
            EXPECT_FALSE(names.contains(name)) << "duplicate " << name.toStdString();
            names.insert(name);
            const QString hex = cells[1].text;
            quint16 code = 0;
            EXPECT_TRUE(codes->lookupHexValForCodeStr(name, code, true)) << name.toStdString();
            // A code cell that starts with a letter holds another code's name instead of a number.
            // The name must belong to this row or an earlier one, or else resolve to a code other
            // than 0.
            if (!hex.isEmpty() && hex[0].isLetter()) {
                EXPECT_TRUE(names.contains(hex) || codes->getHexValForCodeStr(hex, false) != 0) << hex.toStdString();
            }
            // 0xFFFE and 0xFFFF are special codes without a place in the value table, so they are
            // left out here and in the text check below.
            if (code < 0xFFFE) {
                EXPECT_TRUE(values.isValidCode(code, false)) << name.toStdString();
            }
            // Display types, with selection types resolved to concrete ones.
            const QString dispType = cells[6].text;
            // A successful search makes the display type current, and getFieldStr then reads from
            // it. Going on after a failed search would check the wrong fields, hence the ASSERT.
            ASSERT_TRUE(disp.findDisplayType(key, dispType)) << name.toStdString() << " " << dispType.toStdString();
            // Copied out now because the search for a selection's target further down moves to
            // another display type.
            QString argType, units;
            disp.getFieldStr(KDisplaydb::ARGTYPE, argType);
            disp.getFieldStr(KDisplaydb::UNITS, units);
            // A USELECTION type picks its real type at run time. Its argument field names an
            // attribute that holds the selector's code name, and its units field is the stem of
            // two more attributes. With units "U", "U.0" and "U.1" must name the display types for
            // selector values 0 and 1.
            if (dispType.startsWith("USELECTION")) {
                QString selector, target;
                ASSERT_TRUE(sys.lookupStrVal(key, argType, selector, true));
                EXPECT_NE(codes->getHexValForCodeStr(selector, true), 0);
                for (int sel = 0; sel < 2; ++sel) {
                    ASSERT_TRUE(sys.lookupStrVal(key, units + '.' + QString::number(sel), target, false));
                    EXPECT_TRUE(disp.findDisplayType(key, target)) << target.toStdString();
                }
            }
            // Selection lists named by the display type have items.
            if (argType.contains("SELECTION") && !argType.startsWith("BIT_") && argType != "SELECTION_CODED" &&
                !dispType.startsWith("USELECTION")) {
                QString item;
                // Asking for item 0 is enough to show that the list exists, since a list without
                // that item comes back as the lookup error text.
                Kdbmgr::getMib()->getDisplayEngine()->getStrFromUserSelTypes(item, 0, dispType, units, values);
                EXPECT_NE(item, "Lookup error") << dispType.toStdString();
            }
            // Label macros name codes of the table.
            const QString label = cells[2].text;
            // Takes each macro as the run of letters, digits, "_", "#" and "*" after "$$". In
            // "$$AB* on" the run stops at the blank, giving "AB*", and without the star the code
            // name is "AB". The next search starts just behind the "$$".
            for (qsizetype at = label.indexOf("$$"); at >= 0; at = label.indexOf("$$", at + 2)) {
                qsizetype end = at + 2;
                while (end < label.size() &&
                       (label[end].isLetterOrNumber() || label[end] == '_' || label[end] == '#' || label[end] == '*'))
                    ++end;
                QString macro = label.mid(at + 2, end - at - 2);
                macro.remove('*');
                EXPECT_NE(codes->getHexValForCodeStr(macro, true), 0) << macro.toStdString();
            }
            // Every value formats without an error text (with a plausible value).
            if (argType == "SERIALNUM")
                values.setValue32(code, quint32(s.historyTypeNumber) << 24 | 1234u);
            else if (values.getDataType(code) == KSysTabledb::DT_UINT32)
                values.setValue32(code, 1);
            else
                values.setValue(code, 1);
            // A serial number was given the type number in its top byte and any other code the
            // value 1, because zero or a foreign type number may have no text of its own. Values
            // set for earlier rows stay in the table, so a display type that depends on another
            // code sees them.
            QString text;
            Kdbmgr::getMib()->getValueStr(code, text, values, true);
            if (code < 0xFFFE) {
                EXPECT_FALSE(text.startsWith("ERROR")) << name.toStdString() << ": " << text.toStdString();
                EXPECT_NE(text, "Lookup error") << name.toStdString();
            }
        }
        // A name passes if a row carries it or if the lookup gives a code other than 0. The first
        // test is needed for a name whose code is 0.
        for (const char *n : kCommonNames)
            EXPECT_TRUE(names.contains(n) || codes->getHexValForCodeStr(n, false) != 0) << n;
        // The NM type keeps its access codes under other names: "OP" becomes PC_OP_CODE there and
        // T4_OP_CODE elsewhere.
        const bool nm = QByteArray(s.type).startsWith("NM");
        for (const char *key4 : {"OP", "INSTALLER", "REP", "REP_TEMP"}) {
            const QString var = QString::fromLatin1(nm ? "PC_%1_CODE" : "T4_%1_CODE").arg(QLatin1String(key4));
            EXPECT_NE(codes->getHexValForCodeStr(var, true), 0) << var.toStdString();
            // Existing is not enough: a remote kind of 0 means that the code is not read from the
            // controller, so its value would never arrive.
            EXPECT_NE(values.getRemoteKind(codes->getHexValForCodeStr(var, true)), 0) << var.toStdString();
        }
        // This leaves out VEXARD only, as NMVEXAR does not begin with "VEXAR".
        if (!QByteArray(s.type).startsWith("VEXAR")) {
            EXPECT_NE(codes->getHexValForCodeStr("T4_US_METRIC_UNITS", true), 0);
        }
        if (QByteArray(s.type) == "NMVEXAR") {
            for (const char *n : kNodeExtras)
                EXPECT_NE(codes->getHexValForCodeStr(n, true), 0) << n;
        }
        // These three numbers must not move, because other checks and the program's fixed codes
        // rely on them being the same for every type.
        EXPECT_EQ(codes->getHexValForCodeStr("PC_PROG_VER", true), 0x0003);
        EXPECT_EQ(codes->getHexValForCodeStr("SYSTYPE", true), 0x000D);
        EXPECT_EQ(codes->getHexValForCodeStr("PC_SESSION", true), 0x01A5);
        EXPECT_NE(values.getRemoteKind(codes->getHexValForCodeStr("PC_HIST_MODE", true)), 0);
        EXPECT_NE(values.getRemoteKind(codes->getHexValForCodeStr("PC_N_LORES", true)), 0);
    }
}

TEST_F(ShippedDatabaseTest, HiLoParameterBlockIsContiguous)
{
    const KSysTypeVer key("VXB", "120");
    KCodesdb *codes = Kdbmgr::getCodesDb(key);
    // The first code of the block; the others are checked by their distance from it, so the block
    // may move as a whole but not be split or reordered.
    const quint16 hiFreq = codes->getHexValForCodeStr("PC_HI_FREQ", true);
    EXPECT_EQ(codes->getHexValForCodeStr("PC_LO_FREQ", true), hiFreq + 1);
    EXPECT_EQ(codes->getHexValForCodeStr("PC_NHCODES", true), hiFreq + 2);
    EXPECT_EQ(codes->getHexValForCodeStr("PC_HCODES1", true), hiFreq + 3);
    KSystemTbl values;
    ASSERT_TRUE(values.init(key));
    // Covers hiFreq to hiFreq + 40: the two frequencies, the code count and 38 codes from
    // PC_HCODES1 on. A hole among them would break an access to the block as one run.
    for (int i = 0; i < 41; ++i)
        EXPECT_TRUE(values.isValidCode(quint16(hiFreq + i), false));
    EXPECT_EQ(values.getDataType(hiFreq), KSysTabledb::DT_UINT16);
    QString label;
    EXPECT_TRUE(codes->lookupLabelForHexVal(0xFFFE, label)); // the time-stamp channel of hi/lo history
}

TEST_F(ShippedDatabaseTest, ConditionsAndConstantsEvaluate)
{
    KSysTabledb &sys = *Kdbmgr::getSysTableDb();
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.type);
        const KSysTypeVer key(s.type, s.version);
        KSystemTbl values;
        ASSERT_TRUE(values.init(key));
        // The value table is only initialised, so the conditions run as for a controller that has
        // not been read yet.
        FakeSession session(values);
        for (const char *name : kConditions) {
            bool result = false;
            EXPECT_TRUE(Kbee().evaluate(&session, QStringLiteral("P:%1").arg(name), result)) << name;
            if (QByteArray(name) == "true") {
                EXPECT_TRUE(result);
            }
            if (QByteArray(name) == "false") {
                EXPECT_FALSE(result);
            }
        }
        // Every stored history-code condition of the type.
        QStringList conditions;
        // The search may stop at a row of another system when this type has no such attribute, so
        // the system is checked before the walk starts.
        if (sys.seekFirst(key, "DT:", false) && sys.isCurrentSystem(key)) {
            QString attribute, value;
            do {
                sys.getField(KSysTabledb::ATTRIBUTE, attribute);
                // Rows with the same prefix lie together, so the first other attribute ends the
                // walk.
                if (!attribute.startsWith("DT:"))
                    break;
                sys.getField(KSysTabledb::VALUE, value);
                conditions << value;
                // Cutting three characters removes "DT:", and the rest must name a code of this
                // type.
                EXPECT_NE(Kdbmgr::getCodesDb(key)->getHexValForCodeStr(attribute.mid(3), false), 0)
                    << attribute.toStdString();
            } while (sys.moveNextSameSystem(key));
        }
        // Evaluated only after the walk is over, so the walk does not depend on the table's
        // current row surviving the evaluator's own lookups.
        for (const QString &c : conditions) {
            bool result = false;
            EXPECT_TRUE(Kbee().evaluate(&session, c, result)) << c.toStdString();
        }
        EXPECT_TRUE(session.m_messages.isEmpty()) << session.m_messages.join('\n').toStdString();
    }
}

TEST_F(ShippedDatabaseTest, CatalogueVersionsListsAndIdentity)
{
    KSysTabledb &sys = *Kdbmgr::getSysTableDb();
    LoadSystemTypes();
    // Equal counts together with the search by name below show that the catalogue holds the
    // shipped types and no others.
    ASSERT_EQ(GetSystemTypeList().size(), std::size(kShipped));
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.type);
        SystemTypeRecord *record = FindSystemTypeByName(s.type);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_typeNumber, s.historyTypeNumber);
        QString name;
        // The reverse direction: the number, written as text, leads back to the name, so "5" must
        // give VEXARD.
        EXPECT_TRUE(sys.lookupStrVal(KSysTypeVer("SYS_TYPE", "0"), QString::number(s.historyTypeNumber), name, true));
        EXPECT_EQ(name, s.type);
        // VERSION rows ascend and each has its codes table.
        const KSysTypeVer zero(s.type, "0");
        ASSERT_TRUE(sys.seekFirst(zero, "VERSION", true));
        // Lets a first version of 0 pass. The strict comparison below also rejects a version
        // listed twice.
        int last = -1;
        QString attribute, value;
        do {
            sys.getField(KSysTabledb::ATTRIBUTE, attribute);
            if (attribute != "VERSION")
                break;
            sys.getField(KSysTabledb::VALUE, value);
            EXPECT_GT(value.toInt(), last);
            last = value.toInt();
            EXPECT_TRUE(Kdbmgr::tableExists(Kdbmgr::codesTableName(KSysTypeVer(s.type, value))));
        } while (sys.moveNextSameSystem(zero));
        // The walk ends on the newest version, which has to be the one listed in kShipped.
        EXPECT_EQ(last, QByteArray(s.version).toInt());
    }
    // Comes after the last use of the records, which belong to the catalogue being freed.
    FreeSystemTypes();

    // No list name begins another list's name (a list takes every row that begins with its name).
    QStringList lists;
    const KSysTypeVer ustype("USTYPE", "0");
    ASSERT_TRUE(sys.seekFirst(ustype, "", true));
    QString attribute;
    do {
        sys.getField(KSysTabledb::ATTRIBUTE, attribute);
        ASSERT_TRUE(attribute.size() > 2 && attribute.right(2).toInt() >= 0) << attribute.toStdString();
        // The last two characters number the item, so "AB07" belongs to list "AB". The size check
        // above keeps the list name from being empty, since an empty name would begin every other.
        const QString list = attribute.left(attribute.size() - 2);
        if (!lists.contains(list))
            lists << list;
    } while (sys.moveNextSameSystem(ustype));
    // Tries every pair in both directions. Lists "AB" and "ABC" would fail, because a search for
    // "AB" would also take "ABC00".
    for (const QString &a : lists)
        for (const QString &b : lists)
            EXPECT_TRUE(a == b || !b.startsWith(a)) << a.toStdString() << " / " << b.toStdString();

    QString version;
    EXPECT_TRUE(sys.lookupStrVal(KSysTypeVer("_VERSION", "1"), "DBVERSION", version, true));
    EXPECT_TRUE(sys.lookupStrVal(KSysTypeVer("TESSAROX", "0"), "TSSYSTEM00", version, true));
}

// The systable keys an attribute of the type is found under, in lookup order.
QList<KSysTypeVer> attributeKeys(const KSysTypeVer &key)
{
    QList<KSysTypeVer> keys{key};
    // For VEXARD 160 the order is VEXARD 160, VEXARX 160, VEXARD 1, VEXARX 1, so a row of the
    // exact version beats the shared ones. NMVEXAR does not begin with "VEXAR" and gets just its
    // own two keys.
    const bool vexar = key.GetSystemType().startsWith("VEXAR");
    if (vexar)
        keys << KSysTypeVer("VEXARX", key.GetSystemVersion());
    keys << KSysTypeVer(key.GetSystemType(), "1");
    if (vexar)
        keys << KSysTypeVer("VEXARX", "1");
    return keys;
}

// Every attribute of the type whose name begins with the prefix, with the
// value the lookups find for it (the first key that has it wins).
QMap<QString, QString> attributesWithPrefix(const KSysTypeVer &key, const QString &prefix)
{
    KSysTabledb &sys = *Kdbmgr::getSysTableDb();
    QMap<QString, QString> found;
    for (const KSysTypeVer &k : attributeKeys(key)) {
        // A key without a matching row is skipped rather than ending the search, since a later,
        // more general key may still have some.
        if (!sys.seekFirst(k, prefix, false) || !sys.isCurrentSystem(k))
            continue;
        QString attribute, value;
        do {
            sys.getField(KSysTabledb::ATTRIBUTE, attribute);
            // An empty prefix matches every attribute, in which case only the end of the system's
            // rows stops the walk.
            if (!attribute.startsWith(prefix, Qt::CaseInsensitive))
                break;
            sys.getField(KSysTabledb::VALUE, value);
            // Keeps the value of the earlier, more specific key when a shared key repeats the
            // attribute.
            if (!found.contains(attribute))
                found.insert(attribute, value);
        } while (sys.moveNextSameSystem(k));
    }
    return found;
}

// Checks that every name an expression uses resolves for the type: S: names
// are codes of its table, C: names constants, P: names stored conditions
// (followed). Collects the codes named by S: operands.
void checkExpressionNames(const KSysTypeVer &key, const QString &expression, QSet<quint16> &codes, int depth = 0)
{
    // The depth starts at 0 and grows by one for each P: that is followed, so eight levels pass
    // and a condition that names itself ends here instead of recursing for ever.
    ASSERT_LT(depth, 8) << "conditions nested too deeply: " << expression.toStdString();
    KSysTabledb &sys = *Kdbmgr::getSysTableDb();
    // Picks out the operands and ignores operators, brackets and "!": "S:A && !P:B" gives S with A
    // and P with B.
    static const QRegularExpression operand(QStringLiteral("([SCP]):([A-Za-z0-9_#]+)"));
    for (const QRegularExpressionMatch &m : operand.globalMatch(expression)) {
        const QString prefix = m.captured(1), name = m.captured(2);
        SCOPED_TRACE(expression.toStdString());
        if (prefix == "S") {
            quint16 code = 0;
            EXPECT_TRUE(Kdbmgr::getCodesDb(key)->lookupHexValForCodeStr(name, code, false))
                << "code " << name.toStdString() << " is not in " << Kdbmgr::codesTableName(key).toStdString();
            // Code 0 is left out, so the caller does not set it as an option.
            if (code != 0)
                codes.insert(code);
        } else {
            QString value;
            // A missing attribute leaves nothing to follow, so this call returns. The recorded
            // failure still fails the test, while the caller goes on with its next condition.
            ASSERT_TRUE(sys.lookupStrVal(key, name, value, false)) << "no attribute " << name.toStdString();
            if (prefix == "P")
                checkExpressionNames(key, value, codes, depth + 1);
        }
    }
}

// A logged channel is downloaded when its DT:<code name> condition (or
// DC_Default) holds. A condition that names a code the type's table lacks reads
// 0 and silently drops the channel; one that names a missing constant or
// stored condition fails to parse. Every condition must name what exists, and
// a controller with every option installed must have every channel downloaded.
TEST_F(ShippedDatabaseTest, DownloadConditionsNameWhatTheTypeHas)
{
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.type);
        const KSysTypeVer key(s.type, s.version);
        KCodesdb *codes = Kdbmgr::getCodesDb(key);
        QMap<QString, QString> conditions = attributesWithPrefix(key, "DT:");
        QString fallback;
        // The fallback is added to the same map, so its names and result are checked like the
        // others. It stands for no single channel, which is why the loop below exempts its key
        // from the code lookup.
        if (Kdbmgr::getSysTableDb()->lookupStrVal(key, "DC_Default", fallback, false))
            conditions.insert("DC_Default", fallback);
        // Gathers the codes read by all conditions of the type, including those reached through
        // P:, before any condition is evaluated.
        QSet<quint16> options;
        for (auto it = conditions.cbegin(); it != conditions.cend(); ++it) {
            if (it.key() != "DC_Default") {
                quint16 channel = 0;
                EXPECT_TRUE(codes->lookupHexValForCodeStr(it.key().mid(3), channel, false))
                    << it.key().toStdString() << " names no code of the type";
            }
            checkExpressionNames(key, it.value(), options);
        }
        KSystemTbl values;
        ASSERT_TRUE(values.init(key));
        for (quint16 code : options) {
            // An option that is never read would stay 0 in the program, although this test could
            // set it to 1 and see the condition hold.
            EXPECT_NE(values.getRemoteKind(code), 0) << std::hex << code << " is not read from the controller";
            values.setValue(code, 1);
        }
        FakeSession session(values);
        for (auto it = conditions.cbegin(); it != conditions.cend(); ++it) {
            bool result = false;
            EXPECT_TRUE(Kbee().evaluate(&session, it.value(), result)) << it.key().toStdString();
            // With every option at 1 each condition must hold, so one that needs an option to be
            // absent or to have another value fails here.
            EXPECT_TRUE(result) << it.key().toStdString() << " = " << it.value().toStdString();
        }
        EXPECT_TRUE(session.m_messages.isEmpty()) << session.m_messages.join('\n').toStdString();
    }
}

// Attributes whose value is the name of a code of the type.
TEST_F(ShippedDatabaseTest, AttributesThatNameCodesNameCodesOfTheType)
{
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.type);
        const KSysTypeVer key(s.type, s.version);
        KCodesdb *codes = Kdbmgr::getCodesDb(key);
        // The empty prefix gathers every attribute, with the value of the most specific key
        // winning.
        QMap<QString, QString> named = attributesWithPrefix(key, "");
        for (auto it = named.cbegin(); it != named.cend(); ++it) {
            const QString &a = it.key();
            // The meaning of a value is told from the ending of its attribute's name, so a new
            // kind of attribute that names codes needs its ending added here.
            const bool namesCode = a.endsWith("_CODE") || a.endsWith("_SCALE") || a.endsWith("_OFFSET") ||
                                   a.endsWith("_sel", Qt::CaseInsensitive);
            // Such an attribute may hold a plain number instead of a name: a scale of "10" is
            // skipped, while one that begins with a letter is looked up.
            if (!namesCode || it.value().isEmpty() || !it.value()[0].isLetter())
                continue;
            quint16 code = 0;
            EXPECT_TRUE(codes->lookupHexValForCodeStr(it.value(), code, false))
                << a.toStdString() << " = " << it.value().toStdString();
        }
    }
}

// The status report lists the codes marked for it, each as its label and its
// value text. With the values of a controller fresh from reset (all zero but
// its serial number) and of one at work, no value may read as a lookup error,
// an invalid value or an error text, and no label may keep a macro or a gap.
TEST_F(ShippedDatabaseTest, StatusReportReadsCleanlyForFreshAndWorkingControllers)
{
    // The two working cases use 1 and 3 so that selections are read at more than one position.
    struct Case {
        const char *name;
        quint32 fill;           // every value
        const char *relayLabel; // the user's name of relay 1
    };
    const Case cases[] = {{"fresh", 0, ""}, {"working", 1, "Pool Pump"}, {"working", 3, "Spa"}};
    for (const Shipped &s : kShipped) {
        const KSysTypeVer key(s.type, s.version);
        FakeSite site(key);
        const std::vector<quint16> report = Kdbmgr::getMib()->getCodesLists(key)->getStatRptCodes(&site);
        // An empty report would let the loops below pass without checking anything.
        ASSERT_FALSE(report.empty()) << s.type;
        KCodesdb *codes = Kdbmgr::getCodesDb(key);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(s.type) + " " + c.name + " " + std::to_string(c.fill));
            KSystemTbl values;
            // A new table for each case, so no value of the previous one remains.
            ASSERT_TRUE(values.init(key));
            // Fills by data type, since text, 32-bit and other codes have different setters. A
            // fill of 0 gives empty text.
            for (quint16 code : report) {
                if (values.getDataType(code) == KSysTabledb::DT_CHAR)
                    values.setString(code, c.fill ? QStringLiteral("Pool 7") : QString());
                else if (values.getDataType(code) == KSysTabledb::DT_UINT32)
                    values.setValue32(code, c.fill);
                else
                    values.setValue(code, quint16(c.fill));
            }
            // A serial number always carries its controller's type number.
            QString serialCode;
            // Must follow the general fill, which would leave 0 in the type byte. For type 5 the
            // value becomes 0x05001267.
            if (Kdbmgr::getSysTableDb()->lookupStrVal(KSysTypeVer(s.type, "1"), "SERIALNUM_CODE", serialCode, false))
                values.setValue32(codes->getHexValForCodeStr(serialCode, false),
                                  quint32(s.historyTypeNumber) << 24 | 4711u);
            // Also follows the fill, so the relay's own name replaces "Pool 7", and in the fresh
            // case it is empty. A result of 0 means the type has no such code, and nothing is set.
            const quint16 relayLabel = codes->getHexValForCodeStr("T1_RELAY1_LABEL", false);
            if (relayLabel != 0)
                values.setString(relayLabel, QString::fromLatin1(c.relayLabel));
            for (quint16 code : report) {
                QString label, text;
                // The values are passed along because a label can contain macros that are replaced
                // by the current text of other codes.
                EXPECT_TRUE(Kdbmgr::getLabelForHexVal(key, code, label, &values)) << std::hex << code;
                // A value-only macro leaves a blank after it; the report pads labels, so only
                // gaps inside the label show.
                const QString shown = label.trimmed();
                // Two blanks in a row show a macro that came out empty inside the label: "Relay",
                // an empty name and "on" would read "Relay  on". A remaining "$$" is a macro that
                // was not replaced.
                EXPECT_FALSE(shown.isEmpty() || shown.contains("$$") || shown.contains("  "))
                    << "label of " << std::hex << code << ": '" << label.toStdString() << "'";
                Kdbmgr::getMib()->getValueStr(code, text, values, true);
                EXPECT_FALSE(text.contains("Lookup error") || text.contains("*********") || text.startsWith("ERROR"))
                    << label.toStdString() << ": " << text.toStdString();
            }
        }
    }
}

} // namespace
