// Conditions and access levels of menu-tree entries, table by table.

#include "ConsoleFixture.h"

#include "TestEnv.h"
#include "console/KMTEntryModel.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"

#include <QFile>
#include <sqlite3.h>

using namespace consoletest;

namespace {

// The shipped test database with two more types made from shipped ones: a
// "VXBF" (its own calibration rule) and a VEXAR-D of firmware 1.01.
class ConditionsTest : public ::testing::Test {
protected:
    // Each test gets its own database copy, changed with plain SQL before Kdbmgr opens it. A fatal
    // assertion here makes googletest skip the test body, so no test runs on a half-built
    // database.
    void SetUp() override
    {
        const QString path = zen::test::freshFolder(QStringLiteral("conditions")) + QStringLiteral("/codes.db");
        ASSERT_TRUE(QFile::copy(zen::Paths::dataFolder() + QStringLiteral("/ZenthoraTest.db"), path));
        // QFile::copy carries the permissions of the source over, so a read-only source would give
        // a read-only copy and the script below could not write to it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // CREATE TABLE AS copies the rows but not the indexes, so the three indexes are made again
        // for both new tables. VXBF takes over every systable row of VXB under its own name, while
        // VEXARD 101 gets a single row, its NUM_RMT_CODES.
        const char *sql = R"(
            CREATE TABLE "codes_VXBF_120" AS SELECT * FROM "codes_VXB_120";
            CREATE INDEX "codes_VXBF_120_CODES_IDX" ON "codes_VXBF_120" ("CODE_STR" COLLATE NOCASE);
            CREATE INDEX "codes_VXBF_120_HEX_IDX" ON "codes_VXBF_120" ("CODE_HEX" COLLATE NOCASE);
            CREATE INDEX "codes_VXBF_120_STAT_IDX" ON "codes_VXBF_120" ("STAT_RPT");
            INSERT INTO "systable" SELECT 'VXBF', "SYS_VER", "ATTRIBUTE", "VALUE" FROM "systable" WHERE "SYS_TYPE" = 'VXB';
            CREATE TABLE "codes_VEXARD_101" AS SELECT * FROM "codes_VEXARD_160";
            CREATE INDEX "codes_VEXARD_101_CODES_IDX" ON "codes_VEXARD_101" ("CODE_STR" COLLATE NOCASE);
            CREATE INDEX "codes_VEXARD_101_HEX_IDX" ON "codes_VEXARD_101" ("CODE_HEX" COLLATE NOCASE);
            CREATE INDEX "codes_VEXARD_101_STAT_IDX" ON "codes_VEXARD_101" ("STAT_RPT");
            INSERT INTO "systable" VALUES ('VEXARD', 101, 'NUM_RMT_CODES', '74');
        )";
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The handle is closed before Kdbmgr is given the path, so the new tables are on file and
        // this connection holds no lock on them.
        sqlite3_close(db);
        ASSERT_TRUE(Kdbmgr::create(path));
    }
    // Kdbmgr is created and destroyed through static calls, so it has to go here before the next
    // test's SetUp creates it on another copy.
    void TearDown() override { Kdbmgr::destroy(); }
};

// A code's name and the raw number a case stores under it before the rule is evaluated.
struct Setting {
    const char *name;
    quint32 value;
};

// The access text of an entry is turned into a number: 0 for an empty or unknown text, otherwise 1
// (view only) up to 6 (factory).
TEST_F(ConditionsTest, AccessTextsRequireTheirLevels)
{
    struct Case {
        const char *type;
        const char *version;
        const char *text;
        std::vector<Setting> values;
        int level;
    };
    // Words match in any case: tech and TECH both give 5. A code name gives a level that depends
    // on the stored value: T3_OP_ACCESS needs 3 when nothing is set and 2 once it holds 1.
    // T5_CAL_LEVEL holding 3 needs 4 on version 160 but 2 on 101, which is what the added VEXARD
    // 101 type is for.
    const Case cases[] = {
        {"VEXARD", "160", "All", {}, 1},
        {"VEXARD", "160", "viewonly", {}, 1},
        {"VEXARD", "160", "Op", {}, 2},
        {"VEXARD", "160", "manager", {}, 3},
        {"VEXARD", "160", "Installer", {}, 4},
        {"VEXARD", "160", "Rep", {}, 5},
        {"VEXARD", "160", "tech", {}, 5},
        {"VEXARD", "160", "TECH", {}, 5},
        {"VEXARD", "160", "factory", {}, 6},
        {"VEXARD", "160", "", {}, 0},
        {"VEXARD", "160", "Xyz", {}, 0},
        {"VEXARD", "160", "T3_OP_ACCESS", {}, 3},
        {"VEXARD", "160", "T3_OP_ACCESS", {{"T3_OP_ACCESS", 1}}, 2},
        {"VEXARD", "160", "T5_CAL_LEVEL", {{"T5_CAL_LEVEL", 3}}, 4},
        {"VEXARD", "101", "T5_CAL_LEVEL", {{"T5_CAL_LEVEL", 3}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on " + c.version);
        // A new session per case keeps the values set for one row from reaching the next, as the
        // two T3_OP_ACCESS rows on 160 need.
        FakeMTSession session(KSysTypeVer(c.type, c.version));
        ASSERT_TRUE(session.IsValid());
        for (const Setting &s : c.values)
            session.set(s.name, s.value);
        EXPECT_EQ(KMTEntryModel::GetSecurityLevel(&session, QString::fromLatin1(c.text)), c.level);
        // This holds for the unknown text Xyz too: it gives level 0 without a message, unlike an
        // unknown condition name, which is reported.
        EXPECT_TRUE(session.takeMessages().isEmpty());
    }
}

TEST_F(ConditionsTest, VisibleOnlyWithTheAccessAndTheCondition)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    KMTEntryModel entry(QStringLiteral("true"), &session, QStringLiteral("Manager"));
    // "true" has no kind of its own; like usePPM it resolves to PF_SYSTABLE.
    EXPECT_EQ(entry.GetPreFuncKind(), KMTEntryModel::PF_SYSTABLE);
    // The level is changed after the entry was built, so IsAvailable must compare with the
    // session's level at the time of the call. Manager needs 3: level 2 hides the entry, level 3
    // shows it.
    session.m_accessLevel = 2;
    EXPECT_FALSE(entry.IsAvailable());
    session.m_accessLevel = 3;
    EXPECT_TRUE(entry.IsAvailable());
    // The session is still at level 3, above what Viewonly needs, so it is the condition alone
    // that hides this entry. An empty access text is stored as Viewonly.
    KMTEntryModel hidden(QStringLiteral("false"), &session, QString());
    EXPECT_EQ(hidden.GetViewSecurity(), QStringLiteral("Viewonly"));
    EXPECT_FALSE(hidden.IsAvailable());
    EXPECT_TRUE(session.takeMessages().isEmpty());
}

TEST_F(ConditionsTest, PrefuncNamesResolveInOrder)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    struct Case {
        const char *prefunc;
        quint8 kind;
    };
    const Case cases[] = {
        {"istrue", KMTEntryModel::PF_ISTRUE},
        {"isZero", KMTEntryModel::PF_ISZERO},
        {"isNonZero", KMTEntryModel::PF_ISNONZERO},
        {"op_enabled", KMTEntryModel::PF_OP_ENABLED},
        {"not_op_enabled", KMTEntryModel::PF_NOT_OP_ENABLED},
        {"usePPM", KMTEntryModel::PF_SYSTABLE},
        {"isInstalled", KMTEntryModel::PF_IS_INSTALLED},
        {"isTWWater2Enabled", KMTEntryModel::PF_IS_TW_WATER2_ENABLED},
        {"isNodeLogged", KMTEntryModel::PF_IS_NODE_LOGGED},
        {"zzLegacy", KMTEntryModel::PF_ZNAME},
    };
    for (const Case &c : cases) {
        KMTEntryModel entry(QString::fromLatin1(c.prefunc), &session, QString());
        EXPECT_EQ(entry.GetPreFuncKind(), c.kind) << c.prefunc;
    }
    // A name that starts with zz is a kind of its own: the entry keeps the rest of the name, is
    // not available and raises no message.
    KMTEntryModel z(QStringLiteral("zzLegacy"), &session, QString());
    EXPECT_EQ(z.GetZName(), QStringLiteral("Legacy"));
    EXPECT_FALSE(z.IsAvailable());
    EXPECT_TRUE(session.takeMessages().isEmpty());

    // A name that fits no kind also hides the entry, but building it and asking for its
    // availability must leave exactly one error in total.
    KMTEntryModel unknown(QStringLiteral("notACondition"), &session, QString());
    EXPECT_EQ(unknown.GetPreFuncKind(), KMTEntryModel::PF_NONE);
    EXPECT_FALSE(unknown.IsAvailable());
    EXPECT_EQ(session.takeMessages(), QStringList{QStringLiteral("Error|KMTEntryModel: No preFunc [notACondition]")});
    EXPECT_EQ(session.m_styles.value(0, MB_TASKMODAL), unsigned(MB_TASKMODAL));
}

// An entry whose tested code is set directly (as menus and value models do).
class CodeEntry : public KMTEntryModel {
public:
    // The empty access text becomes Viewonly, so the tests that use this class see the outcome of
    // the condition and not of the access level.
    CodeEntry(const QString &prefunc, KMTSession *session, quint16 code) : KMTEntryModel(prefunc, session, QString())
    {
        // Rules such as op_enabled, isZero and isInstalled are judged for this code; the condition
        // name alone does not say which value to look at.
        SetTestedCode(code);
    }
};

TEST_F(ConditionsTest, OptionRulesAndTheirMirror)
{
    struct Case {
        const char *type;
        const char *code;
        std::vector<Setting> values;
        bool enabled;
        // Result of not_op_enabled, listed separately because it is not the plain opposite of
        // enabled: both can be false. T2_CL_LOW_PT with T3_ALARMS_OP at 1 is enabled, but adding
        // PC_OPT_B1 at 1 breaks its stored condition and turns both results false.
        bool notEnabled;
    };
    // Rows sharing a code differ in one setting where possible, so a failure points at the option
    // that was misread. T2_PH_OFFSET follows T3_CLBRT_PH_OP on VXBF and T3_CLBRT_PH_HRR_OP on VXB,
    // and setting the wrong one of the two leaves it disabled.
    const Case cases[] = {
        // Calibration offsets: the option depends on the type.
        {"VXBF", "T2_PH_OFFSET", {{"T3_CLBRT_PH_OP", 1}}, true, false},
        {"VXBF", "T2_PH_OFFSET", {{"T3_CLBRT_PH_HRR_OP", 1}}, false, true},
        {"VXB", "T2_PH_OFFSET", {{"T3_CLBRT_PH_HRR_OP", 1}}, true, false},
        {"VXB", "T2_PH_OFFSET", {{"T3_CLBRT_PH_OP", 1}}, false, true},
        {"VXB", "T2_PH_OFFSET", {{"T3_MGR1_ACCESS", 1}}, true, false},
        {"VXBF", "T2_ORP_OFFSET", {{"T3_CLBRT_HRR_OP", 1}}, true, false},
        // An option with a stored condition: both must hold; the mirror needs the condition too.
        {"VXB", "T2_PHUP_FEEDPT", {{"T3_SETPOINTS_OP", 1}, {"T3_PHUP_OP", 1}}, true, false},
        {"VXB", "T2_PHUP_FEEDPT", {{"T3_SETPOINTS_OP", 1}}, false, false},
        {"VXB", "T2_PHUP_FEEDPT", {{"T3_PHUP_OP", 1}}, false, true},
        {"VXB", "T2_CL_LOW_PT", {{"T3_ALARMS_OP", 1}}, true, false},
        {"VXB", "T2_CL_LOW_PT", {{"T3_ALARMS_OP", 1}, {"PC_OPT_B1", 1}}, false, false},
        {"VXB", "T2_TEMP_OFFSET", {{"T3_FAC_ACCESS", 1}, {"T3_TEMP_OP", 1}}, true, false},
        // Dechlorination needs the controller option first.
        {"VXB", "T3_DECHLOR_OP", {{"T3_DECHLOR_OP", 1}}, false, false},
        {"VXB", "T3_DECHLOR_OP", {{"T3_DECHLOR_OP", 1}, {"PC_OPT_C7", 1}}, true, false},
        // Index displays: their own value and the option; the mirror falls to the own-value row.
        {"VXB", "T3_LSI", {{"T3_LSI", 1}}, false, false},
        {"VXB", "T3_LSI", {{"T3_LSI", 1}, {"T3_LSI_OP", 1}}, true, false},
        {"VXB", "T3_LSI", {}, false, true},
        {"VXB", "T6_GAL", {{"T3_POOLSIZE_OP", 1}}, true, false},
        {"VXB", "T6_GAL", {}, false, true},
        // Any other code: its own value, or raised access.
        {"VXB", "T3_PPM_OP", {{"T3_PPM_OP", 1}}, true, false},
        {"VXB", "T3_PPM_OP", {}, false, true},
        {"VXB", "T3_PPM_OP", {{"T3_REP_ACCESS", 1}}, true, false},
    };
    for (const Case &c : cases) {
        // Type and code repeat between rows, so the row's index, taken from its address in the
        // array, tells them apart in a failure.
        SCOPED_TRACE(std::string(c.type) + " " + c.code + " case " + std::to_string(&c - cases));
        FakeMTSession session(KSysTypeVer(c.type, "120"));
        ASSERT_TRUE(session.IsValid());
        for (const Setting &s : c.values)
            session.set(s.name, s.value);
        // The name is looked up in the session of this case, as codes belong to the table of a
        // type and version.
        const quint16 code = session.code(c.code);
        EXPECT_EQ(CodeEntry(QStringLiteral("op_enabled"), &session, code).IsAvailable(), c.enabled);
        EXPECT_EQ(CodeEntry(QStringLiteral("not_op_enabled"), &session, code).IsAvailable(), c.notEnabled);
        EXPECT_TRUE(session.takeMessages().isEmpty()) << session.m_messages.join('\n').toStdString();
    }
}

// For T4_LSI, "zero" means inside the band from T4_LSI_LO_BAND to T4_LSI_HI_BAND, both ends
// included; other codes are compared with 0 itself.
TEST_F(ConditionsTest, ZeroTestsAndTheSaturationBand)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    session.set("T4_LSI_LO_BAND", 2);
    session.set("T4_LSI_HI_BAND", 8);
    const quint16 lsi = session.code("T4_LSI");
    // With the band 2 to 8, the values 2, 5 and 8 count as zero, while 9 and even 0 count as
    // nonzero. The first element spells out std::pair so that the type of the list can be deduced.
    for (const auto &[value, inBand] : {std::pair{5, true}, {2, true}, {8, true}, {9, false}, {0, false}}) {
        session.set("T4_LSI", quint32(value));
        EXPECT_EQ(CodeEntry(QStringLiteral("isZero"), &session, lsi).IsAvailable(), inBand) << value;
        EXPECT_EQ(CodeEntry(QStringLiteral("isNonZero"), &session, lsi).IsAvailable(), !inBand) << value;
    }
    // T2_PH has no band: unset it reads as 0, so isZero holds. At 742 istrue holds, so it accepts
    // values other than 1.
    const quint16 ph = session.code("T2_PH");
    EXPECT_TRUE(CodeEntry(QStringLiteral("isZero"), &session, ph).IsAvailable());
    EXPECT_FALSE(CodeEntry(QStringLiteral("istrue"), &session, ph).IsAvailable());
    session.set("T2_PH", 742);
    EXPECT_TRUE(CodeEntry(QStringLiteral("istrue"), &session, ph).IsAvailable());
    EXPECT_TRUE(session.takeMessages().isEmpty());
}

// The stride is the number of indexes one node's block takes in a table; 0 means the table has no
// node blocks there. It can change with the firmware: T4 on VEXARD goes from 64 at version 19 to
// 80 at 20, and T7 from 0 to 80.
TEST_F(ConditionsTest, NodeStridesByTableTypeAndFirmware)
{
    struct Case {
        int table;
        const char *type;
        int version;
        int stride;
    };
    const Case cases[] = {
        {2, "VEXARD", 160, 64}, {2, "NCVXW", 130, 64},   {4, "NCVXW", 130, 64}, {4, "VEXARD", 19, 64},
        {4, "VEXARD", 20, 80},  {5, "VEXARD", 15, 48},   {5, "VEXARD", 25, 80}, {5, "NCVXW", 130, 48},
        {6, "VEXARD", 19, 80},  {6, "VEXARD", 160, 128}, {7, "NCVXW", 130, 0},  {7, "VEXARD", 19, 0},
        {7, "VEXARD", 20, 80},  {3, "VEXARD", 160, 0},   {1, "VEXARD", 160, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KMTEntryPrefunc::NodeStride(c.table, QString::fromLatin1(c.type), c.version), c.stride)
            << "T" << c.table << " " << c.type << " " << c.version;
    // Block start of T5 index 85: 80 with stride 80, 48 with stride 48.
    EXPECT_EQ(85 - 85 % KMTEntryPrefunc::NodeStride(5, "VEXARD", 25), 80);
    // 85 % 48 is 37, so the block starts at 48, while 85 % 80 is 5 and gives 80. A wrong stride
    // would make a node rule read the variables of another place in the table.
    EXPECT_EQ(85 - 85 % KMTEntryPrefunc::NodeStride(5, "VEXARD", 15), 48);
}

// A node rule gets the code of one variable, finds the block it lies in and reads another variable
// of that block. Settings are made for one node at a time, so an answer taken from the neighbour's
// block would show.
TEST_F(ConditionsTest, NodeRulesReadTheVariablesOfTheNodeBlock)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    const quint16 ph1 = session.code("T2_PLS_PH_01"), ph2 = session.code("T2_PLS_PH_02");
    // Builds a new entry for each question, so the answer reflects what the session holds at that
    // moment.
    auto holds = [&](const char *prefunc, quint16 code) {
        return CodeEntry(QString::fromLatin1(prefunc), &session, code).IsAvailable();
    };
    session.set("T2_PLS_INSTALLED_02", 1);
    EXPECT_FALSE(holds("isInstalled", ph1));
    EXPECT_TRUE(holds("isInstalled", ph2));
    // Consumption is switched on for node 1 only. The water rule must stay false there, as it
    // depends on a different variable.
    session.set("T2_CNSMPTN_ENABLE_01", 1);
    EXPECT_TRUE(holds("isVXWCnsmptnOn", ph1));
    EXPECT_FALSE(holds("isVXWCnsmptnOn", ph2));
    EXPECT_FALSE(holds("isVXWWaterOn", ph1));
    // Node 2 (T2 index 0x7b / 64 = 1) is logged by the flag after T0_IS_000_LOGGED.
    session.set("T0_IS_001_LOGGED", 1);
    EXPECT_FALSE(holds("isNodeLogged", ph1));
    EXPECT_TRUE(holds("isNodeLogged", ph2));

    const quint16 pit = session.code("T5_WASTE_STATE_76");
    // The four answers expected for one state: 0 is below the sensor only, 1 is normal and above
    // it, 2 is full and above it. Normal and full never hold together.
    struct Pit {
        quint16 state;
        bool normal, full, below, above;
    };
    for (const Pit &p :
         {Pit{0, false, false, true, false}, Pit{1, true, false, false, true}, Pit{2, false, true, false, true}}) {
        session.set("T5_WASTE_STATE_76", p.state);
        EXPECT_EQ(holds("isPitNormal", pit), p.normal) << p.state;
        EXPECT_EQ(holds("isPitFull", pit), p.full) << p.state;
        EXPECT_EQ(holds("isWasteBelowSensor", pit), p.below) << p.state;
        EXPECT_EQ(holds("isWasteAboveSensor", pit), p.above) << p.state;
    }
    // The loop left the state at 2, so it is put back to 1. Acknowledging needs the alarm state as
    // well: the waste state alone gives false.
    session.set("T5_WASTE_STATE_76", 1);
    EXPECT_FALSE(holds("isAlarmAckAvail", pit));
    session.set("T5_ALARM_STATE_76", 1);
    EXPECT_TRUE(holds("isAlarmAckAvail", pit));
    EXPECT_TRUE(session.takeMessages().isEmpty()) << session.m_messages.join('\n').toStdString();
    // Table 7 has no node blocks on this type: the rule answers false without a lookup.
    FakeMTSession network(KSysTypeVer("NCVXW", "130"));
    // NodeStride is 0 for this table and type, so the rule must stop before dividing an index by
    // it.
    EXPECT_FALSE(CodeEntry(QStringLiteral("isInstalled"), &network, network.code("T7_NOBW")).IsAvailable());
    EXPECT_TRUE(network.takeMessages().isEmpty());
}

TEST_F(ConditionsTest, ConditionsByName)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    const quint16 site = session.code("T1_SITE_NAME");
    struct Case {
        const char *prefunc;
        // 0 means the condition is evaluated without a code.
        quint16 code;
        bool result;
        // The one message expected, or null when the evaluation must stay silent.
        const char *message;
    };
    // This path knows fewer names than an entry does: isVXWWaterOn is reported as unknown even
    // with a code, and a zz name is reported with one z dropped, zzOld as zOld. A known condition
    // that is merely false, such as usePPM, says nothing.
    const Case cases[] = {
        {"true", 0, true, nullptr},
        {"(null)", 0, true, nullptr},
        {"false", 0, false, nullptr},
        {"usePPM", 0, false, nullptr},
        {"str_blank", site, true, nullptr},
        {"str_notblank", site, false, nullptr},
        // Built-in names are known only with a code.
        {"isZero", 0, false, "Error|KMTEntryPrefunc::EvaluateStrPreFunc() No preFunc [isZero]"},
        {"isZero", site, true, nullptr},
        {"zzOld", 5, false, "Error|KMTEntryPrefunc::EvaluateStrPreFunc() No preFunc [zOld]"},
        {"isVXWWaterOn", 5, false, "Error|KMTEntryPrefunc::EvaluateStrPreFunc() No preFunc [isVXWWaterOn]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KMTEntryPrefunc::EvaluateStrPreFunc(&session, c.code, QString::fromLatin1(c.prefunc)), c.result)
            << c.prefunc;
        // Taken once per case, so that a message cannot be counted against the next row.
        const QStringList messages = session.takeMessages();
        if (c.message)
            EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)}) << c.prefunc;
        else
            EXPECT_TRUE(messages.isEmpty()) << c.prefunc << ": " << messages.join('\n').toStdString();
    }
    // The same code was blank in the table above; storing a text for it turns str_notblank from
    // false to true.
    session.getSystemTbl().setString(site, QStringLiteral("Lakeside Pool"));
    EXPECT_TRUE(KMTEntryPrefunc::EvaluateStrPreFunc(&session, site, QStringLiteral("str_notblank")));
    // A stored condition that does not parse is reported and false.
    EXPECT_FALSE(preExprEvaluate(&session, QStringLiteral("S:T2_PH &")));
    const QStringList messages = session.takeMessages();
    ASSERT_FALSE(messages.isEmpty());
    // Only the last message is fixed, which leaves room for others reported before it.
    EXPECT_EQ(messages.last(), QStringLiteral("Error|preExprEvaluate: Error parsing \"S:T2_PH &\""));
}

} // namespace
