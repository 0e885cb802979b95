// The event groups, lanes and lane components of each controller type, for
// a table of configurations and firmware versions, against golden lists.

#include "EventTestSupport.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KEventGroupList.h"
#include "logdb/graphtypes/KEventListBuilder.h"

#include <QHash>
#include <gtest/gtest.h>
#include <map>

using namespace eventtest;
using zen::test::boxes;

namespace {

// A codes table that knows every name (codes given out in lookup order, per
// value table) except those listed as missing, and values set by name. Node
// variables of the network manager are named "..._#01" and valued per node
// as "..._#NN".
class FakeSource : public KEventBuilderSource {
public:
    // A new name gets the next free code of its value table, with the table number in the top four
    // bits. The first "T3_" name becomes 0x3010 and the second 0x3011, while "PC_" names go to
    // table 0. Numbering from 0x10 keeps code 0 from ever being given out, so a 0 in a test means
    // a name that was not resolved.
    bool LookupCode(const QString &name, quint16 &code) override
    {
        // A missing name returns before the code is written, so the caller's variable keeps what
        // it had and only the return value tells of the failure.
        if (m_missing.contains(name))
            return false;
        if (!m_codes.contains(name)) {
            const int table = name.startsWith(QLatin1String("PC_")) ? 0 : name.mid(1, 1).toInt();
            const quint16 c = quint16((table << 12) + 0x10 + m_next[table]++);
            // The two maps are filled together. Values and texts are kept by name, so a code
            // without its reverse entry could not be read back.
            m_codes.insert(name, c);
            m_names.insert(c, name);
        }
        code = m_codes.value(name);
        return true;
    }
    // Only the first node's names are looked up, so codes of other nodes have no entry and are
    // worked out. With the first node's code at 0x2010, 0x2090 lies 0x90 above 0x2000: the
    // remainder by 128 gives back 0x2010, the quotient plus one gives node 2, and "#01" becomes
    // "#02".
    QString nameOf(quint16 code) const
    {
        if (m_names.contains(code))
            return m_names.value(code);
        // A node variable: the "#01" code plus 128 per node.
        const quint16 base = quint16(0x2000 + (code - 0x2000) % 128);
        const int node = (code - 0x2000) / 128 + 1;
        // A code that fits nothing prints as "?", which makes the comparison with a golden list
        // fail visibly.
        QString name = m_names.value(base, QStringLiteral("?"));
        return name.replace(QLatin1String("#01"), QStringLiteral("#%1").arg(node, 2, 10, QLatin1Char('0')));
    }
    // The cast keeps the low 16 bits only, so a value of 0x10000 reads as 0 here and as 65536
    // through GetValue32. One of the backwash cases depends on this difference.
    quint16 GetValue(quint16 code) override { return quint16(GetValue32(code)); }
    // Code 0 answers 1 as a trap: a builder that goes on with the code of an unresolved name would
    // find its option switched on. Other variables are 0 unless a test sets them.
    quint32 GetValue32(quint16 code) override { return code == 0 ? 1 : m_values.value(nameOf(code), 0); }
    // A text counts as received only when the test has supplied one, so builders fall back to
    // their built-in labels by default.
    bool IsValueReceived(quint16 code) override { return m_texts.contains(nameOf(code)); }
    QString GetText(quint16 code) override { return m_texts.value(nameOf(code)); }
    // The reports are kept in order with their kind, so a test can check that only the first
    // unresolved name asks for a message box and later ones go to the log.
    void ReportUnresolved(const QString &name, bool first) override { m_reports << (first ? "box " : "log ") + name; }

    // The tests fill these four fields directly. Names and values must be in place before the
    // build runs, since the builder asks for them while it makes the groups.
    QSet<QString> m_missing;
    QHash<QString, quint32> m_values;
    QHash<QString, QString> m_texts;
    QStringList m_reports;

private:
    QHash<QString, quint16> m_codes;
    QHash<quint16, QString> m_names;
    // Each value table has its own counter; sixteen cover the range that the top four bits of a
    // code can express.
    int m_next[16] = {};
};

// Letters keep the golden lists short. A colour outside the known set becomes "?" and so cannot
// pass for an expected one.
const char *colourLetter(quint32 c)
{
    switch (c) {
    case KEventListBuilder::kRed:
        return "R";
    case KEventListBuilder::kBlue:
        return "B";
    case KEventListBuilder::kGreen:
        return "G";
    case KEventListBuilder::kYellow:
        return "Y";
    case KEventListBuilder::kOrange:
        return "O";
    case KEventListBuilder::kMagenta:
        return "M";
    case KEventListBuilder::kCyan:
        return "C";
    case KEventListBuilder::kLightGrey:
        return "L";
    case KEventListBuilder::kYellowGreen:
        return "YG";
    case KEventListBuilder::kBlack:
        return "K";
    }
    return "?";
}

// "uid label | line: NAME C, NAME C | line: ..." per group; components by
// name (a lane's components have no order of their own).
QStringList dump(const QList<KEventGroup *> &groups, const FakeSource &source)
{
    QStringList out;
    for (const KEventGroup *g : groups) {
        QString text = QStringLiteral("%1 %2").arg(g->m_nUID).arg(g->GetLabel());
        if (g->m_bCatchAll)
            text += QStringLiteral(" (catch-all)");
        for (const KEventLine *line : g->m_lines) {
            QStringList parts;
            for (auto it = line->m_components.cbegin(); it != line->m_components.cend(); ++it) {
                // These checks run for each component of a list that is dumped, so tests that
                // compare only text still cover the markers.
                EXPECT_EQ(it.value()->m_nMarker, 7u);
                EXPECT_EQ(it.value()->m_crMarker, 0u);
                // A group must answer for the codes held in its lanes; this ties ContainsCode to
                // the components actually listed.
                EXPECT_TRUE(g->ContainsCode(it.key()));
                parts << source.nameOf(it.key()) + QLatin1Char(' ') +
                             QLatin1String(colourLetter(it.value()->m_crColour));
            }
            // Components are stored by code, and the fake gives out codes in lookup order. Sorting
            // by name keeps the golden text independent of the order in which a builder asks.
            parts.sort();
            // The label and colon are written even for a lane without components, so an empty lane
            // can be told from one that was never made.
            text += QStringLiteral(" | ") + line->GetLabel() + QLatin1Char(':');
            if (!parts.isEmpty())
                text += QLatin1Char(' ') + parts.join(QStringLiteral(", "));
        }
        out << text;
    }
    return out;
}

// One configuration and its result. The constructor sets the listed options to 1, run fills the
// groups and returns them as text, and the destructor clears them, so group pointers must not be
// used after the object is gone.
struct Build {
    Build(const char *type, const char *version, std::initializer_list<const char *> set = {})
        : system(QString::fromLatin1(type), QString::fromLatin1(version))
    {
        for (const char *name : set)
            source.m_values.insert(QString::fromLatin1(name), 1);
    }
    ~Build() { KEventGroupList::Clear(groups); }
    // The builder lives only for this call, but the groups and the source stay, so tests can look
    // at codes, labels and reports afterwards.
    QStringList run()
    {
        KEventListBuilder builder(source);
        built = builder.Build(system, groups);
        return dump(groups, source);
    }
    KSysTypeVer system;
    FakeSource source;
    QList<KEventGroup *> groups;
    bool built = false;
};

const QStringList kAccess = {
    "9 Access | Fact: T3_FAC_ACCESS G, T3_FAC_RMTACCESS M | Rep: T3_REP_ACCESS G, T3_REP_RMTACCESS M"
    " | Mgr: T3_MGR1_ACCESS G, T3_MGR1_RMTACCESS M, T3_MGR2_ACCESS R, T3_MGR2_RMTACCESS L"
    " | Op: T3_OP1_ACCESS G, T3_OP2_ACCESS M, T3_OP3_ACCESS R, T3_OP4_ACCESS L, T3_OP5_ACCESS B, T3_OP6_ACCESS C"
    " | Rmt Op: T3_OP1_RMTACCESS G, T3_OP2_RMTACCESS M, T3_OP3_RMTACCESS R, T3_OP4_RMTACCESS L, T3_OP5_RMTACCESS B,"
    " T3_OP6_RMTACCESS C | View: T3_RMT_VIEWONLY M, T3_VIEWONLY G"};

// Replaces just the leading "9" of the shared text, so access(13) starts with "13 Access" and the
// lanes stay the same. The stored text must therefore keep a number of one digit.
QString access(int uid)
{
    return QString(kAccess.first()).replace(0, 1, QString::number(uid));
}

// For tests about which groups exist and how they are numbered, where the content of the lanes
// would only be noise.
QStringList uidsAndLabels(const QList<KEventGroup *> &groups)
{
    QStringList out;
    for (const KEventGroup *g : groups)
        out << QStringLiteral("%1 %2").arg(g->m_nUID).arg(g->GetLabel());
    return out;
}

} // namespace

TEST(EventBuilders, SelectionByTypeAndVersion)
{
    using B = KEventListBuilder::Builder;
    // Both parts of the system count. VXA changes builder at firmware 495, and a version that is
    // not a number falls back to the older one. Type names need an exact form: VXBFC shares the
    // builder of VXBF, but VXB_E, lower-case vxb and VEXAR without a model letter get none.
    const std::pair<KSysTypeVer, B> cases[] = {
        {{"VEXARB", "140"}, B::VEXAR}, {{"VEXARC", "99"}, B::VEXAR},   {{"VEXARDW", "1"}, B::VEXAR},
        {{"VEXARX", "140"}, B::None},  {{"VEXAR", "140"}, B::None},    {{"VXA", "494"}, B::VXA},
        {{"VXA", "495"}, B::VXA495},   {{"VXA", "x"}, B::VXA},         {{"VXB", "1"}, B::VXB},
        {{"VXBE", "1"}, B::VXBE},      {{"VXBF", "1"}, B::VXBF},       {{"VXBFC", "1"}, B::VXBF},
        {{"VXC", "1"}, B::VXC},        {{"VXD", "1"}, B::VXD},         {{"VXDE", "1"}, B::VXD},
        {{"VXE", "1"}, B::VXE},        {{"NMVEXAR", "1"}, B::NMVEXAR}, {{"NMVXS", "1"}, B::NMVXS},
        {{"NCVXW", "130"}, B::None},   {{"NMVXL", "1"}, B::None},      {{"NMVXL2", "1"}, B::None},
        {{"VXH", "1"}, B::None},       {{"VXB_E", "1"}, B::None},      {{"vxb", "1"}, B::None}};
    for (const auto &[system, builder] : cases)
        EXPECT_EQ(KEventListBuilder::SelectBuilder(system), builder) << system.GetSystemType().toStdString();
}

TEST(EventBuilders, VXTypesGolden)
{
    struct Case {
        const char *type, *version;
        std::initializer_list<const char *> set;
        QStringList golden;
    };
    // Numbers are fixed in these types, so a group that is off leaves a gap: VXB without PC_OPT_C1
    // has no Temp and goes from 6 to 8, while VXBFC with it shows 7. T3_ORPCL_CYCLE appears under
    // Cl/Br where that group is built and under ORP where it is not. VXA 494 puts the high and low
    // alarms in one lane in red and blue; 495 gives each its own lane, both red.
    const Case cases[] = {
        {"VXA",
         "494",
         {"PC_OPT_C6", "PC_OPT_C5", "PC_OPT_B1", "PC_OPT_C1", "PC_OPT_C2"},
         {"1 No Flow | No Flow: T3_NO_FLOW_ALM R",
          "2 pH | pH alm: T3_PH_HIGH_ALM R, T3_PH_LOW_ALM B | pH +: T3_PHUP_CYCLE G, T3_PHUP_LIMIT_ALM R"
          " | pH -: T3_PHDN_CYCLE G, T3_PHDN_LIMIT_ALM R",
          "3 ORP | ORP alm: T3_ORP_HIGH_ALM R, T3_ORP_LOW_ALM B",
          "4 Cl/Br | W: T3_CL_WAIT Y | Cl/Br alm: T3_CL_HIGH_ALM R, T3_CL_LOW_ALM B"
          " | Cl/Br +: T3_ORPCL_CYCLE G, T3_ORPCL_LIMIT_ALM R",
          "5 SuperCl | SuperCl +: T3_HYPER_CYCLE G, T3_HYPER_LIMIT_ALM R",
          "6 Temp | Temp alm: T3_TEMP_HIGH_ALM R, T3_TEMP_LOW_ALM B", "7 Probe Wash | ProbeWash: T3_PROBE_WASH G",
          "8 Access | Fact: T3_FAC_ACCESS G, T3_FAC_RMTACCESS M | Rep: T3_REP_ACCESS G, T3_REP_RMTACCESS M"
          " | Op: T3_OP_ACCESS G | Rmt Op: T3_OP_RMTACCESS G | View: T3_RMT_VIEWONLY M, T3_VIEWONLY G"}},
        {"VXA",
         "495",
         {"PC_OPT_B1"},
         {"1 No Flow | No Flow: T3_NO_FLOW_ALM R", "2 pH | pH Hi: T3_PH_HIGH_ALM R | pH Lo: T3_PH_LOW_ALM R",
          "3 ORP | ORP Hi: T3_ORP_HIGH_ALM R | ORP Lo: T3_ORP_LOW_ALM R | ORP +: T3_ORPCL_CYCLE G, T3_ORPCL_LIMIT_ALM "
          "R",
          "6 Access | Fact: T3_FAC_ACCESS G, T3_FAC_RMTACCESS M | Rep: T3_REP_ACCESS G, T3_REP_RMTACCESS M"
          " | Op: T3_OP_ACCESS G | Rmt Op: T3_OP_RMTACCESS G | View: T3_RMT_VIEWONLY M, T3_VIEWONLY G"}},
        {"VXB",
         "120",
         {"PC_OPT_B1", "PC_OPT_C3", "PC_OPT_C2"},
         {"1 No Flow | No Flow: T3_NO_FLOW_ALM R", "2 pH | pH Hi: T3_PH_HIGH_ALM R | pH Lo: T3_PH_LOW_ALM R",
          "3 ORP | ORP Hi: T3_ORP_HIGH_ALM R | ORP Lo: T3_ORP_LOW_ALM R",
          "4 Cl/Br | Cl/Br O: T3_CL_HIGH_ALM R | Cl/Br Lo: T3_CL_LOW_ALM R"
          " | Cl/Br +: T3_ORPCL_CYCLE G, T3_ORPCL_LIMIT_ALM R | Cl/Br ++: T3_CL_BR_BOOSTER_DO G",
          "5 SuperCl | SuperCl +: T3_HYPER_CYCLE G, T3_HYPER_LIMIT_ALM R",
          "6 Dechlor | Dechlor: T3_DECHLOR_CYCLE G, T3_DECHLOR_LIMIT_ALM R",
          "8 Probe Wash | ProbeWash: T3_PROBE_WASH G", access(9)}},
        {"VXBFC",
         "1",
         {"PC_OPT_B1", "PC_OPT_C1", "PC_OPT_C6"},
         {"1 No Flow | No Flow: T3_NO_FLOW_ALM R",
          "2 pH | pH Hi: T3_PH_HIGH_ALM R | pH Lo: T3_PH_LOW_ALM R | pH +: T3_PHUP_CYCLE G, T3_PHUP_LIMIT_ALM R",
          "3 ORP | ORP Hi: T3_ORP_HIGH_ALM R | ORP Lo: T3_ORP_LOW_ALM R",
          "4 Cl/Br | W: T3_CL_WAIT Y | Cl/Br Hi: T3_CL_HIGH_ALM R | Cl/Br Lo: T3_CL_LOW_ALM R"
          " | Cl/Br +: T3_ORPCL_CYCLE G, T3_ORPCL_LIMIT_ALM R | Cl/Br ++: T3_CL_BR_BOOSTER_DO G",
          "5 SuperCl | SuperCl +: T3_HYPER_CYCLE G, T3_HYPER_LIMIT_ALM R",
          "6 Dechlor | Dechlor: T3_DECHLOR_CYCLE G, T3_DECHLOR_LIMIT_ALM R",
          "7 Temp | Temp Hi: T3_TEMP_HIGH_ALM R | Temp Lo: T3_TEMP_LOW_ALM R", access(9)}},
        {"VXBE",
         "1",
         {"PC_OPT_C10", "PC_OPT_C5"},
         {"1 No Flow | No Flow: T3_NO_FLOW_ALM R",
          "2 pH | pH Hi: T3_PH_HIGH_ALM R | pH Lo: T3_PH_LOW_ALM R | pH -: T3_PHDN_CYCLE G, T3_PHDN_LIMIT_ALM R",
          "3 ORP | ORP Hi: T3_ORP_HIGH_ALM R | ORP Lo: T3_ORP_LOW_ALM R | ORP +: T3_ORPCL_CYCLE G, T3_ORPCL_LIMIT_ALM R"
          " | ORP ++: T3_CL_BR_BOOSTER_DO G",
          "4 AQI | AQI Hi: T3_AQI_HIGH_ALM R | AQI Lo: T3_AQI_LOW_ALM R", "6 ORP Conditioner | C +: T3_EF_DO G",
          access(8)}},
        {"VXE",
         "1",
         {},
         {"1 Flow | Flow: T3_NO_FLOW_ALM R, T3_SYSFLOW G",
          "2 pH | pH HL: T3_PH_HIGH R, T3_PH_LOW B | pH feed: T3_INCYCLE_PH1 G, T3_PH_FS_ALARM R",
          "3 ORP | ORP HL: T3_HRR_HIGH R, T3_HRR_LOW B", "4 Temperature | Temp HL: T3_TEMP_HIGH R, T3_TEMP_LOW B",
          "5 Chlorine | Cl HL: T3_CL_HIGH R, T3_CL_LOW B | Lag: T3_LAG_TIME_ALARM R | LSan: T3_LOW_SANITATION_ALARM R"
          " | HDem: T3_HIGH_DEMAND_ALARM R",
          "6 Cl/ORP Outputs | Cl feed: T3_HRR_FS_ALARM R, T3_INCYCLE_HRR1 G | Enh feed: T3_ENH_INCYCLE G"
          " | Ens feed: T3_ENS_INCYCLE G",
          access(7)}},
    };
    for (const Case &c : cases) {
        // A new source for each case starts with no options and no codes, so nothing set for one
        // type leaks into the next.
        Build b(c.type, c.version, c.set);
        // The whole list is compared, so an additional group, a lost lane or a changed order fails
        // as well as a wrong colour.
        EXPECT_EQ(b.run(), c.golden) << c.type << " " << c.version;
        EXPECT_TRUE(b.source.m_reports.isEmpty());
    }
}

TEST(EventBuilders, VXCNumbersEveryGroupOnce)
{
    Build b("VXC", "1", {"PC_OPT_C1", "PC_OPT_C2", "PC_OPT_C10", "PC_OPT_C11"});
    const QStringList groups = b.run();
    // Backwash comes before Recirculation although its number is higher. The place in the list and
    // the number are separate things, and code must not derive one from the other.
    EXPECT_EQ(uidsAndLabels(b.groups),
              (QStringList{"1 No Flow", "2 pH", "3 ORP", "4 Cl/Br", "5 SuperCl", "6 Dechlor", "7 Temp", "8 Probe Wash",
                           "9 Access", "11 Backwash", "10 Recirculation"}));
    EXPECT_EQ(groups[9], QStringLiteral("11 Backwash | BW: T3_BACKWASH_DO G"));
    EXPECT_EQ(groups[10], QStringLiteral("10 Recirculation | Recirc: T3_RECIRC_DO G"));
}

TEST(EventBuilders, VXDByTypeAndSignedFirmware)
{
    // These three groups are compared apart from the rest only to keep the long list below
    // readable.
    const QStringList common33 = {
        "1 Flow | Flow: T3_NO_FLOW_ALM R, T3_SYSFLOW G",
        "2 Emergency Off | E-Off: T3_EMERGENCY_OFF R",
        "3 pH | pH HL: T3_MAIN1_HIGH_ALM R, T3_MAIN1_LOW_ALM B | pH feed: T3_FS1_ALARM R, T3_INCYCLE1 G"
        " | pH Inv: T3_AUX2_LOW_ALM R, T3_PSI4_LOW_ALM R",
    };
    Build vxd("VXD", "33");
    const QStringList d = vxd.run();
    EXPECT_EQ(d.mid(0, 3), common33);
    EXPECT_EQ(d[3], QStringLiteral("4 ORP | ORP HL: T3_MAIN2_HIGH_ALM R, T3_MAIN2_LOW_ALM B"
                                   " | ORP feed: T3_FS2_ALARM R, T3_INCYCLE2 G | ORP Alt: T3_ALT_HRR1 Y"
                                   " | ORP Inv: T3_AUX3_LOW_ALM R, T3_PSI5_LOW_ALM R"));
    EXPECT_EQ(d[4], QStringLiteral("5 Temperature | Temp HL: T3_MAINTEMP_HIGH_ALM R, T3_MAINTEMP_LOW_ALM B"
                                   " | Heater: T3_FS3_ALARM R, T3_INCYCLE3 G | Htr Alt: T3_ALT_TEMP1 Y"));
    // Number 7 is skipped because it belongs to AQI, which VXDE has and VXD lacks; VXDE in turn
    // has no ppm group at 8.
    EXPECT_EQ(d.mid(5),
              (QStringList{"6 TDS | TDS HL: T3_MAINCOND_HIGH_ALM R, T3_MAINCOND_LOW_ALM B",
                           "8 ppm | ppm HL: T3_MAINCL_HIGH_ALM R, T3_MAINCL_LOW_ALM B",
                           "9 Turbidity | Turb H: T3_AUX1_HIGH_ALM R | Polymer: T3_FS12_ALARM R, T3_INCYCLE7 G",
                           "10 Backwash | BW: T3_BFFS L, T3_BW_IP_STATE G | BW Alm: T3_BW_PIT_ALARM M, T3_FS10_ALARM K,"
                           " T3_FS11_ALARM B, T3_FS7_ALARM R | BW H: T3_AUX6_LOW_ALM R",
                           "11 Misc Alarms | Surge Lvl: T3_AUX4_HIGH_ALM R, T3_AUX4_LOW_ALM B, T3_PSI6_LOW_ALM B"
                           " | Strain: T3_PSI3_HIGH_ALM R | F Diff: T3_FILTER_DIFF_ALM R",
                           "12 System Maintenance | B Low: T3_BATTERY_LOW R | A/D: T3_A2D_LOCKUP_ALM R", access(13),
                           "14 Energy Saver | ES On: T3_ENERGYSAVER B | ES Slp: T3_SLEEPING B"}));

    Build vxde("VXDE", "33");
    // The comma runs the build first and drops its text, and only then passes on the groups, which
    // would still be empty without that call.
    EXPECT_EQ(
        uidsAndLabels((vxde.run(), vxde.groups)),
        (QStringList{"1 Flow", "2 Emergency Off", "3 pH", "4 ORP", "5 Temperature", "6 TDS", "7 AQI", "9 Turbidity",
                     "10 Backwash", "11 Misc Alarms", "12 System Maintenance", "13 Access", "14 Energy Saver"}));
    // The alternate lane depends on the type as well as the firmware: VXDE is at 33 here too, yet
    // its ORP group, at index 3, has none.
    EXPECT_FALSE(dump(vxde.groups, vxde.source)[3].contains(QLatin1String("ORP Alt")));

    // Below firmware 33 the alternate lanes stay, empty; "-1" compares signed.
    for (const char *version : {"32", "-1"}) {
        // An unsigned comparison would turn -1 into a huge number and give it the lanes of
        // firmware 33. This builder must treat it like 32.
        Build old("VXD", version);
        const QStringList o = old.run();
        EXPECT_TRUE(o[3].contains(QLatin1String("| ORP Alt: |"))) << version;
        EXPECT_TRUE(o[4].endsWith(QLatin1String("| Htr Alt:"))) << version;
        // The backwash group is at index 8, as number 7 is not used. Below 33 its lane lacks
        // T3_BFFS, which the newer list shows in light grey.
        EXPECT_TRUE(o[8].contains(QLatin1String("| BW: T3_BW_IP_STATE G |"))) << version;
        // One group fewer than at 33: Energy Saver, number 14, is not built, which leaves Access
        // with 13 at the end.
        EXPECT_EQ(old.groups.size(), 12) << version;
        EXPECT_EQ(old.groups.last()->m_nUID, 13) << version;
    }
}

TEST(EventBuilders, NetworkManagerNodes)
{
    Build b("NMVEXAR", "120");
    auto &v = b.source.m_values;
    // The first three nodes cover the choices. Direction 1 shows relay 1 in green, 0 shows it in
    // blue and 7 leaves it out. Relay 3 joins the pH lane in blue with function 2 and becomes the
    // ORP group's booster with function 3.
    v["T2_PH_FEED_DIRECTION_#01"] = 1;
    v["T2_RELAY3_FUNCTION_#01"] = 2;
    v["T2_PH_FEED_DIRECTION_#02"] = 0;
    v["T2_RELAY3_FUNCTION_#02"] = 3;
    v["T2_PH_FEED_DIRECTION_#03"] = 7;
    v["T2_RELAY3_FUNCTION_#03"] = 2;
    // The remaining nodes need a direction that means neither way, because the fake's default of 0
    // is a real one and would put relay 1 into their pH lanes.
    for (int n = 4; n <= 32; ++n)
        v[QStringLiteral("T2_PH_FEED_DIRECTION_#%1").arg(n, 2, 10, QLatin1Char('0'))] = 9;
    const QStringList d = b.run();
    // There are 32 nodes with six groups each. The test stops here if the count is off, since the
    // lines below index as far as 191.
    ASSERT_EQ(d.size(), 192);
    EXPECT_EQ(d.mid(0, 6),
              (QStringList{"1 pH | pH HL 1: T2_PH_HIGH_ALM_#01 R, T2_PH_LOW_ALM_#01 B | pH F/S: T2_PH_FS_ALM_#01 R"
                           " | pH: T2_RELAY1_STATUS_#01 G, T2_RELAY3_STATUS_#01 B",
                           "2 ORP | ORP HL 1: T2_ORP_HIGH_ALM_#01 R, T2_ORP_LOW_ALM_#01 B"
                           " | Cl/Br F/S: T2_CLBR_FS_ALM_#01 R | Cl/Br: T2_RELAY2_STATUS_#01 G",
                           "3 Temp | Temp HL 1: T2_TEMP_HIGH_ALM_#01 R, T2_TEMP_LOW_ALM_#01 B",
                           "4 Probe Wash | PW 1: T2_RELAY3_STATUS_#01 G",
                           "5 Alarms | No Flow 1: T2_NO_FLOW_ALM_#01 R | Cl/Br Lock: T2_CLBR_LOCKOUT_#01 L"
                           " | Fd Delay: T2_FEED_DELAY_ACTIVE_#01 Y",
                           "6 Misc (catch-all) | Misc 1:"}));
    EXPECT_EQ(d[6], QStringLiteral("7 pH | pH HL 2: T2_PH_HIGH_ALM_#02 R, T2_PH_LOW_ALM_#02 B"
                                   " | pH F/S: T2_PH_FS_ALM_#02 R | pH: T2_RELAY1_STATUS_#02 B"));
    EXPECT_EQ(d[7], QStringLiteral("8 ORP | ORP HL 2: T2_ORP_HIGH_ALM_#02 R, T2_ORP_LOW_ALM_#02 B"
                                   " | Cl/Br F/S: T2_CLBR_FS_ALM_#02 R | Cl/Br: T2_RELAY2_STATUS_#02 G"
                                   " | Booster: T2_RELAY3_STATUS_#02 G | Bstr F/S: T2_BOOSTER_FS_ALM_#02 R"));
    // Groups of node n start at index 6 * (n - 1), so 12 is the pH group of node 3 and 18 that of
    // node 4.
    EXPECT_TRUE(d[12].endsWith(QLatin1String("| pH: T2_RELAY3_STATUS_#03 B")));
    EXPECT_TRUE(d[18].endsWith(QLatin1String("| pH:"))); // node 4: neither direction nor booster relay
    EXPECT_EQ(d[191], QStringLiteral("192 Misc (catch-all) | Misc 32:"));
    // Node 2's high pH alarm is node 1's code plus 128.
    quint16 one = 0;
    // The name was given its code during the build, so this lookup returns the same code and does
    // not create a new one.
    b.source.LookupCode(QStringLiteral("T2_PH_HIGH_ALM_#01"), one);
    EXPECT_TRUE(b.groups[6]->ContainsCode(quint16(one + 128)));
    // Index 186 is the pH group of node 32. The largest step is 31 * 128 = 3968, so a first-node
    // code within the first 128 places of table 2 stays inside that table.
    EXPECT_TRUE(b.groups[186]->ContainsCode(quint16(one + 31 * 128)));
    // The controllers in the other tests end with an Access group; the network manager's list must
    // not have one.
    for (const KEventGroup *g : std::as_const(b.groups))
        EXPECT_NE(g->GetLabel(), QStringLiteral("Access"));
}

// No option is set, so only the groups that need none remain. Their numbers are counted as they
// are made, unlike the fixed ones of the VX types: Misc Alarms is 6 in one list and 3 in another.
TEST(EventBuilders, VEXARMinimalListsCountTheirNumbers)
{
    struct Case {
        const char *type, *version;
        QStringList groups;
    } cases[] = {
        {"VEXARB", "139", {"1 Flow", "2 Emergency Off", "3 pH", "4 ORP", "5 Br feed", "6 Misc Alarms", "7 Access"}},
        {"VEXARC", "240", {"1 Flow", "2 Emergency Off", "3 Misc Alarms", "4 Access"}},
        {"VEXARD", "99", {"1 Flow", "2 Emergency Off", "3 pH", "4 ORP", "5 Br feed", "6 Misc Alarms", "7 Access"}},
    };
    for (const Case &c : cases) {
        Build b(c.type, c.version);
        const QStringList d = b.run();
        EXPECT_EQ(uidsAndLabels(b.groups), c.groups) << c.type;
        // Model C builds just four groups here, so reading index 4 of its list would run past the
        // end.
        if (QByteArray(c.type) != "VEXARC") {
            EXPECT_EQ(d[0], QStringLiteral("1 Flow | Flow: T3_ALM_NO_FLOW R, T3_SYSFLOW G"));
            // The pH feed lane is there even though no pH relay is set up; the relays only decide
            // what it contains.
            EXPECT_EQ(d[2], QStringLiteral("3 pH | pH HL: T3_ALM_HIGH_PH R, T3_ALM_LOW_PH B | pH feed:"));
            EXPECT_EQ(d[4], QStringLiteral("5 Br feed | Br feed: T3_ALM_FS_CL R, T3_INCYCLE_ORP1 G"));
        }
    }
}

TEST(EventBuilders, VEXARConfigurations)
{
    struct Case {
        const char *what, *type, *version;
        // Values are 32 bits wide because of T6_SN_BW_MASTER. At 0x10000 its low half is zero, so
        // a 16-bit read would take it for unset and drop the "BW Mstr" lane expected at firmware
        // 160. The case at 105 sets the same value and expects no such lane.
        std::initializer_list<std::pair<const char *, quint32>> values;
        // Labels come from the controller and have limits. "Balance Tank", 12 characters, names
        // the group, and its first five letters name the lane "Balan HL". With 13 characters the
        // built-in "Surge Lvl" returns, and at firmware 99 received labels are ignored.
        std::initializer_list<std::pair<const char *, const char *>> texts;
        // Each text must match a whole group with its number, so the number also proves how many
        // groups came before it. Groups between the listed ones may be left out.
        QStringList expected; // groups that must be in the list, in this order
        // Compared with the label alone, because a group that should not exist has no number to
        // expect.
        QStringList absent;   // group labels that must not be
    };
    // Many cases stand close to a firmware limit or a shared choice. Valve type 6 gives a precoat
    // filter at 150, but nothing at 120 even with a relay set. Total chlorine alone makes no ppm
    // group at 139. The alternate temperature lane goes to the heater when there is one and
    // otherwise to the chiller. Version -1 counts as the highest firmware here, the opposite of
    // the VXD builder.
    const Case cases[] = {
        {"precoat filter at 150",
         "VEXARD",
         "150",
         {{"T5_BW_FLTR_VALVE_TYPE", 6}},
         {},
         {"6 Filter | PreCoat: T3_ALM_EO_PRECOAT R, T3_ALM_FS_PRECOAT O, T3_INCYCLE_PRECOAT G | Bump: T3_BUMP_IP G"
          " | BW+: T3_BW_IP_STATE G, T3_BW_RINSE_IP B | BW Alm: T3_ALM_FS_BW_ACK O, T3_ALM_FS_BW_INT R"},
         {}},
        {"no backwash from 106 to 145",
         "VEXARD",
         "120",
         {{"T5_BW_FLTR_VALVE_TYPE", 6}, {"PC_BW_FILTER1_RELAY", 3}, {"PC_BW_FILTER01_RELAY", 3}},
         {},
         {},
         {"Filter", "Backwash"}},
        {"backwash relay before 106",
         "VEXARC",
         "105",
         {{"T5_BW_FLTR_VALVE_TYPE", 2},
          {"PC_BW_FILTER1_RELAY", 3},
          {"T5_BW_PIT_LVL_SRC", 1},
          {"PC_BW_PRESPUMP_RELAY", 1},
          {"T6_SN_BW_MASTER", 0x10000}},
         {},
         {"3 Backwash | BW+: T3_BFFS L, T3_BW_IP_STATE G | BW Alm: T3_ALM_EO_BW_VALVE R, T3_ALM_FS_BW_BFFS B,"
          " T3_ALM_FS_BW_DUR O, T3_ALM_FS_BW_VALVE K | BW Pit: T3_ALM_FS_BW_PIT O, T3_ALM_HIGH_BW_PIT R"
          " | BW Acsry: T3_INCYCLE_PRES_PUMP G"},
         {}},
        {"backwash master from 141 by its 32-bit value",
         "VEXARD",
         "160",
         {{"T5_BW_FLTR_VALVE_TYPE", 2}, {"PC_BW_FILTER01_RELAY", 3}, {"T6_SN_BW_MASTER", 0x10000}},
         {},
         {"6 Backwash | BW+: T3_BFFS L, T3_BW_IP_STATE G | BW Alm: T3_ALM_EO_BW_VALVE R, T3_ALM_FS_BW_BFFS B,"
          " T3_ALM_FS_BW_DUR O, T3_ALM_FS_BW_VALVE K"
          " | BW Mstr: T3_ALM_BW_MSTR_COMM R, T3_ALM_FS_BW_SLAVE O, T3_RMT_BW_LOCKOUT B"},
         {}},
        {"heater and chiller at 220",
         "VEXARD",
         "220",
         {{"PC_HEATER_RELAY", 4}, {"PC_CHILLER_RELAY", 5}, {"T4_HTR_ALT_WD3", 1}, {"T4_HEATER_FLOWRATE", 1}},
         {},
         {"6 Heater | Heater: T3_ALM_FS_HTR R, T3_INCYCLE_HTR G | Alt Temp: T3_ALT_TEMP1 Y",
          "7 Chiller | Chiller: T3_ALM_FS_CHILLER R, T3_INCYCLE_CHILLER G"},
         {}},
        {"chiller takes the alternate lane without a heater; model C has no failsafes",
         "VEXARC",
         "150",
         {{"PC_HEATER_RELAY", 4}, {"T4_HEATER_FLOWRATE", 1}, {"T4_HTR_ALT_WD1", 1}},
         {},
         {"3 Heater | Heater: T3_INCYCLE_HTR G | Lo Flw: T3_HTR_LOW_FLOWRATE O | Alt Temp: T3_ALT_TEMP1 Y"},
         {"Chiller"}},
        {"unsigned firmware: -1 is above every threshold",
         "VEXARC",
         "-1",
         {{"PC_CHILLER_RELAY", 5}, {"T4_HTR_ALT_WD1", 1}},
         {},
         {"3 Chiller | Chiller: T3_INCYCLE_CHILLER G | Alt Temp: T3_ALT_TEMP1 Y"},
         {}},
        {"surge label of 12 characters",
         "VEXARB",
         "106",
         {{"T5_SRG_LVL_S_TYPE", 1}, {"T2_SURGE_HIGH", 1}, {"PC_RECIRC_RELAY", 2}},
         {{"PC_SURGE_LABEL", "Balance Tank"}},
         {"6 Recirc | Recirc: T3_RECIRC_ON G",
          "7 Balance Tank | Balan HL: T3_ALM_EO_LOW_SURGE O, T3_ALM_HIGH_SURGE R, T3_ALM_LOW_SURGE B"},
         {}},
        {"surge label of 13 characters",
         "VEXARB",
         "106",
         {{"T5_SRG_LVL_S_TYPE", 2}},
         {{"PC_SURGE_LABEL", "Balance Tanks"}},
         {"6 Surge Lvl | Surge HL: T3_ALM_LOW_SURGE B"},
         {}},
        {"surge sensor type 3 before 100", "VEXARB", "99", {{"T5_SRG_LVL_S_TYPE", 3}}, {}, {}, {"Surge Lvl"}},
        {"chlorine name, booster label and inventories",
         "VEXARB",
         "106",
         {{"T5_CHEM_SELECT", 1},
          {"PC_CL_BOOSTER_RELAY", 1},
          {"T5_CL_INV_S_TYPE", 3},
          {"T5_PH_INV_S_TYPE", 3},
          {"T4_ORP1_WD4", 1},
          {"PC_SUPERCHLOR_RELAY", 1},
          {"PC_PROBEWASH_RELAY", 1},
          {"PC_ENZYME_RELAY", 1}},
         {{"PC_CL_BOOSTER_LABEL", "Tablet"}, {"PC_PROBEWASH_LABEL", "Wash"}},
         {"3 pH | pH HL: T3_ALM_HIGH_PH R, T3_ALM_LOW_PH B | pH feed: | pH Inv: T3_ALM_LOW_PH_INV_LVL R",
          "5 Cl feed | Cl feed: T3_ALM_FS_CL R, T3_INCYCLE_ORP1 G | Tablet: T3_INCYCLE_BOOSTER G"
          " | Cl Inv: T3_ALM_LOW_CL_INV_LVL R | Alt Cl: T3_ALT_ORP1 Y | SChlor: T3_ALM_FS_SCHLOR R, T3_INCYCLE_SCHLOR "
          "G",
          "6 Wash | Wash: T3_INCYCLE_PW G", "7 Enzyme | Enzyme: T3_INCYCLE_ENZYME G"},
         {}},
        {"inventory type 3 does not count before 100; labels wait for 106",
         "VEXARB",
         "99",
         {{"PC_CL_BOOSTER_RELAY", 1}, {"T5_CL_INV_S_TYPE", 3}, {"T5_PH_INV_S_TYPE", 2}, {"PC_PROBEWASH_RELAY", 1}},
         {{"PC_CL_BOOSTER_LABEL", "Tablet"}, {"PC_PROBEWASH_LABEL", "Wash"}},
         {"3 pH | pH HL: T3_ALM_HIGH_PH R, T3_ALM_LOW_PH B | pH feed: | pH Inv: T3_ALM_LOW_PH_INV_LVL R",
          "5 Br feed | Br feed: T3_ALM_FS_CL R, T3_INCYCLE_ORP1 G | Br boostr: T3_INCYCLE_BOOSTER G",
          "6 Sens Wsh | Sens Wsh: T3_INCYCLE_PW G"},
         {}},
        {"ppm from 140 with both sensors, maintenance from 230",
         "VEXARB",
         "230",
         {{"T5_PPM_S_TYPE", 1}, {"T3_TOTALCL_EN", 1}},
         {},
         {"5 ppm | ppm HL: T3_ALM_HIGH_CL R, T3_ALM_LOW_CL B | tot HL: T3_ALM_HIGH_TOTALCL R, T3_ALM_LOW_TOTALCL B"
          " | Comb H: T3_ALM_HIGH_COMBCL R | Maint: T3_WARN_CL_SENSORS O"},
         {}},
        {"total chlorine alone counts from 140 only", "VEXARB", "139", {{"T3_TOTALCL_EN", 1}}, {}, {}, {"ppm"}},
        {"pressure and strainer at 140",
         "VEXARB",
         "140",
         {{"T5_FILTER_PRES_S_TYPE", 1},
          {"T5_FILTER2_PRES_S_TYPE", 1},
          {"T5_STRAINER_S_TYPE", 1},
          {"T2_FILTER_IN_HIGH", 300},
          {"T2_FILTER_OUT_LOW", 5},
          {"T2_STRAINER_HIGH", 9},
          {"T3_SHOW_TDH", 1}},
         {},
         {"5 Br feed | Br feed: T3_ALM_FS_CL R, T3_INCYCLE_ORP1 G",
          "6 Prsr. & Vac | Diff: T3_ALM_HIGH_FILTER_DIFF R | Infl: T3_ALM_HIGH_FILTER_IN R"
          " | Effl: T3_ALM_LOW_FILTER_OUT B | Strnr Wrn: T3_ALM_HIGH_STRAINERW O | TDH: T3_ALM_HIGH_TDH R, "
          "T3_ALM_LOW_TDH B",
          "7 Misc Alarms | Bat Low: T3_ALM_LOW_BATTERY R"},
         {}},
        {"strainer alone makes the group",
         "VEXARC",
         "110",
         {{"T5_STRAINER_S_TYPE", 2}, {"T2_STRAINER_LOW", 1}, {"T2_STRAINER_HIGH", 1}},
         {},
         {"3 Prsr. & Vac | Strainr: T3_ALM_HIGH_STRAINER R"},
         {}},
        {"old firmware: vacuum type 3 counts as none, pressure type 2 gives the inlet alarm",
         "VEXARC",
         "102",
         {{"T5_FILTER_PRES_S_TYPE", 2}, {"T3_BW_PSI_TRIGGER_EN", 1}},
         {},
         {"3 Prsr. | Diff: T3_ALM_HIGH_FILTER_DIFF R | Infl: T3_ALM_HIGH_FILTER_IN R"},
         {}},
        {"recirculation turndowns, power saver, relay boxes, fill",
         "VEXARD",
         "210",
         {{"PC_RECIRC_RELAY", 1},
          {"T5_VFD_AO_CH", 1},
          {"T4_VFD_STDWN_WD2", 1},
          {"T4_VFD_MTURNDOWN_DUR2", 1},
          {"T4_VFD_MTURNDOWN_DUR4", 1},
          {"T3_RC_NRG_EN", 1},
          {"T3_EXP_RELAY_BOX3", 1},
          {"PC_AUTOFILL_RELAY", 1},
          {"T3_FILL_CHMFD_LKOUT", 1},
          {"PC_TDS_RELAY", 1},
          {"PC_UV_RELAY", 1},
          {"T4_UV_FLOWRATE", 1},
          {"T5_UV_FLOWRATE_SRC", 1}},
         {},
         {"6 UV | UV tdwn: T3_INCYCLE_UV G | Flw: T3_UV_FLOWRATE_OK G, T3_UV_LOW_FLOWRATE O",
          "7 Autofill | Autofill: T3_ALM_FS_AUTOFILL R, T3_INCYCLE_AUTOFILL G",
          "8 TDS Ctrl | TDS Ctrl: T3_INCYCLE_TDS R",
          "9 Recirc | Recirc: T3_RECIRC_ON G | Alm: T3_ALM_VFD_DISABLED R, T3_OOR_VFD O"
          " | Sched Td: T3_ALM_FS_TRNDWN O, T3_VFD_STURNDOWN_IP G"
          " | Man Td: T3_VFD_MTURNDOWN_IP2 B, T3_VFD_MTURNDOWN_IP4 YG",
          "10 Misc Alarms | Bat Low: T3_ALM_LOW_BATTERY R",
          "11 Power Saver | PS On: T3_ENERGYSAVER G | PS Slp: T3_SLEEPING B",
          "12 Rly Exp | Rly Exp 3: T3_ALM_FS_EXP3 R"},
         {}},
        {"flow alarms, bleed valve, fill safety, surge safety at 240",
         "VEXARC",
         "240",
         {{"T3_FLOW_RATE", 1},
          {"T4_FLOW_RATE_LOW", 1},
          {"T5_FLOW_RATE3_SRC", 1},
          {"T4_FLOW_RATE3_LOW", 1},
          {"T5_VFD_FLOWRATE_SRC", 1},
          {"PC_TDS_RELAY", 1},
          {"PC_MANFILL_SAFETY_RELAY", 1},
          {"T5_SURGE_SAFETY_SNS_TYPE", 1},
          {"T3_SURGE_SAFETY_EO_EN", 1},
          {"PC_OZONE_RELAY", 1},
          {"T3_TURBIDITY_ENABLE", 1}},
         {{"PC_OZONE_LABEL", "O3"}},
         {"1 Flow | Flow: T3_ALM_LOW_FLOW O, T3_ALM_LOW_FLOW3 O, T3_ALM_NO_FLOW R, T3_SYSFLOW G",
          "3 Turbidity | Turb H: T3_ALM_HIGH_TURBIDITY R", "4 O3 | O3: T3_INCYCLE_OZONE G",
          "5 Man Fill Sfty | Fill sfty: T3_INCYCLE_SAFETYVLV R", "6 Bleed Valve | Bleed: T3_INCYCLE_TDS R",
          "7 Surge Safety | SrgSfty: T3_ALM_EO_SURGE_SAFETY O, T3_ALM_HI_SURGE_SAFETY R"},
         {}},
        {"chemistry groups of model D at 240",
         "VEXARD",
         "240",
         {{"PC_PH1_RELAY", 1},
          {"PC_PH_CO2_RELAY", 1},
          {"T5_ALK_ENABLE", 1},
          {"T3_TDS_ENABLE", 1},
          {"T5_COND_UNITS", 1},
          {"T3_TEMP_ENABLE", 1},
          {"PC_SUPERCHLOR_RELAY", 1},
          {"PC_DECHLOR_RELAY", 1}},
         {},
         {"3 pH | pH HL: T3_ALM_HIGH_PH R, T3_ALM_LOW_PH B | pH feed: T3_ALM_FS_PH R, T3_ALM_FS_PH_CO2 R,"
          " T3_INCYCLE_PH1 B, T3_INCYCLE_PH_CO2 B",
          "4 Alk | Alk HL: T3_ALM_HIGH_ALK R, T3_ALM_LOW_ALK B | Alk flw: T3_ALK_FLOW_HIGH R, T3_ALK_FLOW_LOW B"
          " | Rgnt: T3_ALK_ACID_EMPTY R, T3_ALK_ACID_LOW B | Alk Err: T3_ALK_EXPIRED O, T3_ALK_NOCOMMS M",
          "5 ORP | ORP HL: T3_ALM_HIGH_ORP R, T3_ALM_LOW_ORP B",
          "6 Br feed | Br feed: T3_ALM_FS_CL R, T3_INCYCLE_ORP1 G | SChlor: T3_ALM_FS_SCHLOR R, T3_INCYCLE_SCHLOR G"
          " | DChlor: T3_INCYCLE_DECHLOR B",
          "7 Cond | Cond HL: T3_ALM_HIGH_COND R, T3_ALM_LOW_COND B",
          "8 Temp | Temp HL: T3_ALM_HIGH_TEMP R, T3_ALM_LOW_TEMP B", "9 Misc Alarms | Bat Low: T3_ALM_LOW_BATTERY R",
          "10 Access | Fact: T3_FAC_ACCESS G, T3_FAC_RMTACCESS M | Rep: T3_REP_ACCESS G, T3_REP_RMTACCESS M"
          " | Mgr: T3_MGR1_ACCESS G, T3_MGR1_RMTACCESS M, T3_MGR2_ACCESS R, T3_MGR2_RMTACCESS L"
          " | Op: T3_OP1_ACCESS G, T3_OP2_ACCESS M, T3_OP3_ACCESS R, T3_OP4_ACCESS L, T3_OP5_ACCESS B,"
          " T3_OP6_ACCESS C | Rmt Op: T3_OP1_RMTACCESS G, T3_OP2_RMTACCESS M, T3_OP3_RMTACCESS R,"
          " T3_OP4_RMTACCESS L, T3_OP5_RMTACCESS B, T3_OP6_RMTACCESS C | View: T3_RMT_VIEWONLY M, T3_VIEWONLY G"},
         {}},
    };
    for (const Case &c : cases) {
        // All the cases share the checks below, so the trace is what tells which configuration a
        // failure belongs to.
        SCOPED_TRACE(c.what);
        Build b(c.type, c.version);
        for (const auto &[name, value] : c.values)
            b.source.m_values.insert(QString::fromLatin1(name), value);
        // Adding a text also marks it as received, since the fake derives that answer from the
        // same map.
        for (const auto &[name, text] : c.texts)
            b.source.m_texts.insert(QString::fromLatin1(name), QString::fromLatin1(text));
        const QStringList d = b.run();
        qsizetype from = 0;
        for (const QString &want : c.expected) {
            // The search starts behind the previous hit, so groups that are present but in the
            // wrong order fail too. A miss leaves the start where it was, and the remaining groups
            // are still checked.
            const qsizetype at = d.indexOf(want, from);
            EXPECT_GE(at, 0) << want.toStdString() << "\nin:\n" << d.join('\n').toStdString();
            if (at >= 0)
                from = at + 1;
        }
        for (const KEventGroup *g : std::as_const(b.groups))
            for (const QString &label : c.absent)
                EXPECT_NE(g->GetLabel(), label);
        // Numbers are counted: 1, 2, 3 ... without gaps or repeats.
        for (qsizetype i = 0; i < b.groups.size(); ++i)
            EXPECT_EQ(b.groups[i]->m_nUID, i + 1);
        // Access closes the list whatever else is built, so its number equals the count of groups.
        EXPECT_EQ(b.groups.last()->GetLabel(), QStringLiteral("Access"));
    }
}

TEST(EventBuilders, UnresolvedNamesAreSkippedAndNeverSwitchAGroupOn)
{
    // PC_OPT_B1 is on so that the Cl/Br groups are built; the test is about the names taken away
    // next.
    Build b("VXB", "120", {"PC_OPT_B1"});
    // The fake answers 1 for code 0: a name wrongly resolved to 0 would switch "pH +" and "Temp" on.
    b.source.m_missing = {QStringLiteral("T3_PH_HIGH_ALM"), QStringLiteral("PC_OPT_C6"), QStringLiteral("PC_OPT_C1"),
                          QStringLiteral("T3_CL_WAIT")};
    const QStringList d = b.run();
    // The lane stays with nothing in it when its only component is unresolved, and there is no "pH
    // +" lane because its option could not be read.
    EXPECT_EQ(d[1], QStringLiteral("2 pH | pH Hi: | pH Lo: T3_PH_LOW_ALM R"));
    // Temp, number 7, is missing because PC_OPT_C1 is unresolved, and Probe Wash, number 8,
    // because its option is simply not set. The numbers after the gap do not move.
    EXPECT_EQ(uidsAndLabels(b.groups),
              (QStringList{"1 No Flow", "2 pH", "3 ORP", "4 Cl/Br", "5 SuperCl", "6 Dechlor", "9 Access"}));
    for (const KEventGroup *g : std::as_const(b.groups))
        EXPECT_FALSE(g->ContainsCode(0));
    // One box is shown for the whole build, for the first name that fails, and the later ones are
    // logged. T3_CL_WAIT is missing as well but leads to no report for this type.
    EXPECT_EQ(b.source.m_reports, (QStringList{"box T3_PH_HIGH_ALM", "log PC_OPT_C6", "log PC_OPT_C1"}));
}

// The shipped codes database holds every name the shipped types' builders
// read, so a downloaded site of each gets its lanes.
TEST(EventBuilders, ShippedTypesResolveEveryName)
{
    // The manager must be up before a codes database can be asked for. The shipped file is used
    // through a copy, and destroy at the end of the test ends this setup.
    ASSERT_TRUE(Kdbmgr::create(shippedCopy()));
    struct Case {
        const char *type, *version;
        // The network manager's 193 is its 192 node groups plus the catch-all, which the loop adds
        // itself.
        int groups; // with every option set, and "Miscellaneous"
    } cases[] = {{"VXB", "120", 10}, {"VEXARD", "160", 25}, {"NMVEXAR", "120", 193}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const KSysTypeVer system(c.type, c.version);
        KSystemTbl values;
        // The value tables are laid out for one system, so this has to succeed before sizes, types
        // or values are asked for.
        ASSERT_TRUE(values.init(system));
        // The real source replaces the fake here: names are resolved in the shipped database and
        // values are read from the table filled below.
        KSiteEventBuilderSource all(Kdbmgr::getCodesDb(system), values);
        // Every option, relay and sensor type on (1 also names filter relay 1 and sensor type 1).
        for (int t = 0; t < 8; ++t)
            for (quint16 i = 0; i < values.GetTableSize(t); ++i) {
                // The same layout as in the fake source: table number in the top four bits, place
                // in the table below it, so place 5 of table 3 is 0x3005.
                const quint16 code = quint16(t << 12 | i);
                // The data type decides which setter is used. In table 1 only the 32-bit variables
                // are set; its other entries are left as init made them.
                if (values.getDataType(code) == KSysTabledb::DT_UINT32)
                    values.setValue32(code, 1);
                else if (t != 1)
                    values.setValue(code, 1);
            }
        QList<KEventGroup *> groups;
        KEventListBuilder builder(all);
        ASSERT_TRUE(builder.Build(system, groups));
        // With the options on, the builder also asks for the names behind them, so an empty list
        // here covers the optional lanes and not just the basic ones.
        EXPECT_EQ(builder.GetUnresolvedNames(), QStringList());
        // Build returns only the controller's own groups. The catch-all is added here by hand, and
        // Clear then disposes of it with the others.
        groups.append(KEventGroupList::MakeCatchAllGroup());
        EXPECT_EQ(groups.size(), c.groups);
        for (const KEventGroup *g : std::as_const(groups))
            for (const KEventLine *line : g->m_lines)
                for (auto it = line->m_components.cbegin(); it != line->m_components.cend(); ++it) {
                    // A code that resolves must also exist in this system's value tables, or the
                    // lane could never get data.
                    EXPECT_TRUE(values.isValidCode(it.key(), false)) << Qt::hex << it.key();
                    QString label; // node variables are described by their first node's row
                    // For the network manager, places from 128 up in table 2 belong to node 2 and
                    // beyond, for example 0x2090. They have no row of their own, so the label
                    // check skips them.
                    if ((it.key() & 0xF000) == 0x2000 && (it.key() & 0x0FFF) >= 128 && QByteArray(c.type) == "NMVEXAR")
                        continue;
                    EXPECT_TRUE(Kdbmgr::getLabelForHexVal(system, it.key(), label, &values)) << Qt::hex << it.key();
                }
        KEventGroupList::Clear(groups);
    }

    // The graph's whole list: a type without a builder gets the box and nothing.
    Site site(KSysTypeVer("NCVXW", "130"));
    KSystemTbl values;
    QList<KEventGroup *> groups;
    // The expected box is registered before the call because it appears during it; the entry also
    // supplies the OK that answers it.
    boxes().expect(IDOK, QStringLiteral("Unknown system [NCVXW v130]; cannot build events!"));
    // An unknown type fails as a whole: the list stays empty and does not even get the catch-all
    // group.
    EXPECT_FALSE(KEventListBuilder::BuildEventGroupList(site.m_system, values, groups, &site));
    EXPECT_TRUE(groups.isEmpty());
    // NMVXS builds nothing of its own; a type whose codes table is missing the same.
    for (const char *type : {"NMVXS", "VXE"}) {
        const KSysTypeVer system(type, "100");
        // Having no groups of its own is not a failure. The call succeeds without a box, so no
        // parent window is needed.
        EXPECT_TRUE(KEventListBuilder::BuildEventGroupList(system, values, groups, nullptr));
        // The catch-all carries number 0, which keeps it apart from the controllers' own groups,
        // whose numbers start at 1.
        EXPECT_EQ(uidsAndLabels(groups), QStringList{"0 Miscellaneous"});
        KEventGroupList::Clear(groups);
    }
    Kdbmgr::destroy();
}
