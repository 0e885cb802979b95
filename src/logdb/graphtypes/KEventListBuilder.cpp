/*
 * Works out which event groups, lanes and coloured components a system gets from its type, its
 * version and its current settings. BuildEventGroupList picks a builder through SelectBuilder,
 * runs it when a codes table exists and adds the catch-all group last. The builders name codes as
 * text: code() resolves and caches them, comp() puts a resolved one on a lane, and val() reads a
 * setting through the same lookup. A name that cannot be resolved costs its component, not the
 * lane or the build. m_nOffset shifts each resolved code and must be 0 outside the per-node loop.
 */
#include "logdb/graphtypes/KEventListBuilder.h"

#include "common/KActivityLog.h"
#include "datadict/DdReport.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KEventGroupList.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr quint32 R = KEventListBuilder::kRed;
constexpr quint32 B = KEventListBuilder::kBlue;
constexpr quint32 G = KEventListBuilder::kGreen;
constexpr quint32 Y = KEventListBuilder::kYellow;
constexpr quint32 O = KEventListBuilder::kOrange;
constexpr quint32 M = KEventListBuilder::kMagenta;
constexpr quint32 C = KEventListBuilder::kCyan;
constexpr quint32 L = KEventListBuilder::kLightGrey;
constexpr quint32 YG = KEventListBuilder::kYellowGreen;
constexpr quint32 K = KEventListBuilder::kBlack;

// Node n's codes lie 128 * (n - 1) above those of node 1, so the largest offset is 128 * 31 =
// 3968.
constexpr quint16 kNodeStride = 128;
constexpr int kNodes = 32;

QString text(const char *s)
{
    return QString::fromLatin1(s);
}

} // namespace

// ---- sources ----------------------------------------------------------------

void KEventBuilderSource::ReportUnresolved(const QString &name, bool first)
{
    // The first failure of a build goes to the log and a message box, later ones to the log alone,
    // so a codes table that lacks many names does not raise a box for each.
    const QString message = QStringLiteral("CodesDB::lookupHexValForCodeStr - DB search failed [%1]").arg(name);
    if (first)
        zen::dd::reportToLogAndBox(message, QStringLiteral("Error"), MB_TASKMODAL);
    else
        KActivityLog::Write(message);
}

bool KSiteEventBuilderSource::LookupCode(const QString &name, quint16 &code)
{
    // Without a codes database the lookup fails just like an unknown name, so callers need no null
    // test of their own.
    return m_codes && m_codes->lookupHexValForCodeStr(name, code, false);
}

quint16 KSiteEventBuilderSource::GetValue(quint16 code)
{
    return m_values.getValue(code);
}

quint32 KSiteEventBuilderSource::GetValue32(quint16 code)
{
    return m_values.getValue32(code);
}

bool KSiteEventBuilderSource::IsValueReceived(quint16 code)
{
    return m_values.isValueReceived(code);
}

QString KSiteEventBuilderSource::GetText(quint16 code)
{
    return m_values.getString(code);
}

// ---- selection --------------------------------------------------------------

KEventListBuilder::Builder KEventListBuilder::SelectBuilder(const KSysTypeVer &system)
{
    const QString &type = system.GetSystemType();
    // The length test guards type[5]: plain "VEXAR" has no sixth character, goes on to the exact
    // comparisons and ends as None. "VEXARB" is accepted whatever follows the B, while "VEXARX" is
    // refused at once.
    if (type.size() > 5 && type.startsWith(QLatin1String("VEXAR"))) {
        const QChar model = type[5];
        if (model == u'B' || model == u'C' || model == u'D')
            return Builder::VEXAR;
        return Builder::None;
    }
    // From here on whole names are compared, so "VXBE" cannot be taken for "VXB" and the order of
    // the tests does not matter. Version 494 gives VXA, 495 gives VXA495.
    if (type == QLatin1String("VXA"))
        return system.GetVersionNumber() >= 495 ? Builder::VXA495 : Builder::VXA;
    if (type == QLatin1String("VXB"))
        return Builder::VXB;
    if (type == QLatin1String("VXBE"))
        return Builder::VXBE;
    if (type == QLatin1String("VXBF") || type == QLatin1String("VXBFC"))
        return Builder::VXBF;
    if (type == QLatin1String("VXC"))
        return Builder::VXC;
    if (type == QLatin1String("VXD") || type == QLatin1String("VXDE"))
        return Builder::VXD;
    if (type == QLatin1String("VXE"))
        return Builder::VXE;
    if (type == QLatin1String("NMVEXAR"))
        return Builder::NMVEXAR;
    if (type == QLatin1String("NMVXS"))
        return Builder::NMVXS;
    return Builder::None;
}

// Appends to the list and leaves existing entries alone. True means that the type has a builder,
// even one that adds nothing; false means an unknown type and an untouched list.
bool KEventListBuilder::Build(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    // Lets a new build show one message box again. The cache of names is kept, so a name that
    // failed in an earlier build of the same builder is not reported a second time.
    m_bReported = false;
    switch (SelectBuilder(system)) {
    case Builder::None:
        return false;
    case Builder::VXA:
        BuildVXA(system, groups);
        break;
    case Builder::VXA495:
        BuildVXA495(system, groups);
        break;
    case Builder::VXB:
        BuildVXB(system, groups);
        break;
    case Builder::VXBE:
        BuildVXBE(system, groups);
        break;
    case Builder::VXBF:
        BuildVXBF(system, groups);
        break;
    case Builder::VXC:
        BuildVXC(system, groups);
        break;
    case Builder::VXD:
        BuildVXD(system, groups);
        break;
    case Builder::VXE:
        BuildVXE(system, groups);
        break;
    case Builder::NMVEXAR:
        BuildNMVEXAR(system, groups);
        break;
    case Builder::NMVXS:
        BuildNMVXS(system, groups);
        break;
    case Builder::VEXAR:
        BuildVEXAR(system, groups);
        break;
    }
    return true;
}

bool KEventListBuilder::BuildEventGroupList(const KSysTypeVer &system, KSystemTbl &values, QList<KEventGroup *> &groups,
                                            KSiteServices *site)
{
    // A list that is already filled is kept, so a repeated call neither doubles the groups nor
    // takes account of changed settings.
    if (!groups.isEmpty())
        return true;
    // Tested before the codes table, so that an unknown type is shown to the user and fails, while
    // a known type without codes still gets a list.
    if (SelectBuilder(system) == Builder::None) {
        const QString message = QStringLiteral("Unknown system [%1 v%2]; cannot build events!")
                                    .arg(system.GetSystemType(), system.GetSystemVersion());
        if (site)
            site->SiteMessageBox(message, QStringLiteral("Error"), MB_OK);
        else
            zenMessageBox(message, QStringLiteral("Error"), MB_OK);
        return false;
    }
    // Without its codes table every name would fail: build nothing rather
    // than a list of empty lanes, so that the events still show under "Misc".
    if (Kdbmgr::tableExists(Kdbmgr::codesTableName(system))) {
        // The source ties the codes of this system to its values. The builder, and with it the
        // cache of resolved names, lasts for this one call.
        KSiteEventBuilderSource source(Kdbmgr::getCodesDb(system), values);
        KEventListBuilder builder(source);
        builder.Build(system, groups);
    } else {
        KActivityLog::Write(QStringLiteral("KEventListBuilder - no codes table for [%1 v%2]; events are not grouped")
                                .arg(system.GetSystemType(), system.GetSystemVersion()));
    }
    // Added even when nothing was built, so that an event no other group takes still has a place.
    // FileEvent looks for this group, numbered 0, from the back of the list.
    groups.append(KEventGroupList::MakeCatchAllGroup());
    return true;
}

// ---- helpers ----------------------------------------------------------------

bool KEventListBuilder::code(const char *name, quint16 &result)
{
    // Looks a name up at most once per builder. The cache holds the code without the offset, or -1
    // for a name that failed; codes are 16 bits wide, so -1 cannot be a real one. On failure the
    // result is left as it was.
    const QString key = text(name);
    auto it = m_resolved.constFind(key);
    if (it == m_resolved.constEnd()) {
        quint16 found = 0;
        const bool ok = m_source.LookupCode(key, found);
        it = m_resolved.insert(key, ok ? int(found) : -1);
        // Reached once per failing name because the -1 is cached: a name missing for all 32 nodes
        // is recorded and reported a single time.
        if (!ok) {
            m_unresolved.insert(key);
            m_source.ReportUnresolved(key, !m_bReported);
            m_bReported = true;
        }
    }
    if (it.value() < 0)
        return false;
    // The offset is added on the way out, so one cached entry serves all nodes: a cached 1000
    // gives 1000 for node 1 and 1256 for node 3.
    result = quint16(it.value() + m_nOffset);
    return true;
}

quint16 KEventListBuilder::val(const char *name)
{
    // An unresolved name reads as 0 and cannot be told from a setting that is 0, so a test for a
    // nonzero setting fails for it and the lane that depends on it is left out.
    quint16 c = 0;
    return code(name, c) ? m_source.GetValue(c) : 0;
}

bool KEventListBuilder::receivedText(const char *name, QString &label)
{
    // On false the label is untouched; callers rely on that to keep their default name until the
    // system has sent its own text.
    quint16 c = 0;
    if (!code(name, c) || !m_source.IsValueReceived(c))
        return false;
    label = m_source.GetText(c);
    return true;
}

void KEventListBuilder::comp(KEventLine *line, const char *name, quint32 colour)
{
    // An unresolved name adds nothing, and the lane stays with fewer components or none. The new
    // component belongs to the line, which gives it up in DeleteComponents. Marker 7 is also the
    // default of the component class.
    quint16 c = 0;
    if (code(name, c))
        line->SetComponent(c, new KEventLineComponent(colour, 0, 7));
}

void KEventListBuilder::AddComponent(const QString &name, quint32 colour, KEventLine *line)
{
    // The temporary byte array lives until the call returns, and comp() makes its own QString from
    // it, so the pointer does not have to last longer. Names must be plain Latin-1 to survive the
    // conversion.
    comp(line, name.toLatin1().constData(), colour);
}

QStringList KEventListBuilder::GetUnresolvedNames() const
{
    // Sorted so that the result does not depend on the order inside the set. Names appear as they
    // were asked for, without any node offset.
    QStringList names(m_unresolved.cbegin(), m_unresolved.cend());
    names.sort();
    return names;
}

// Do not pass number 0 here: FileEvent takes a group with that number for the catch-all and skips
// it when it matches codes. The caller owns the group until it is appended to the list.
KEventGroup *KEventListBuilder::newGroup(const QString &label, qint32 uid, qint32 catchAll)
{
    return new KEventGroup(label, uid, catchAll);
}

namespace {

// A line of fixed components, made before it is added to its group.
struct Part {
    // A bare pointer is enough, as the names are string literals and comp() makes its own string
    // from them.
    const char *name;
    quint32 colour;
};

} // namespace

// Builds one lane and adds it to a group. The do/while wrapper makes it a single statement, so it
// can stand unbraced between if and else. The label must be a literal because of QStringLiteral;
// lanes named at run time or with conditional components are built by hand in the same order:
// line, components, AddLine. The lane is added even if none of its names resolves.
#define ZEN_LINE(group, label, ...)                                                                                    \
    do {                                                                                                               \
        auto *line_ = new KEventLine(QStringLiteral(label));                                                           \
        for (const Part &p_ : std::initializer_list<Part>{__VA_ARGS__})                                                \
            comp(line_, p_.name, p_.colour);                                                                           \
        (group)->AddLine(line_);                                                                                       \
    } while (0)

void KEventListBuilder::addNoFlow(QList<KEventGroup *> &groups)
{
    // Takes number 1; as addPhHiLo takes 2, builders that call both number their own groups from
    // 3.
    KEventGroup *g = newGroup(QStringLiteral("No Flow"), 1);
    ZEN_LINE(g, "No Flow", {"T3_NO_FLOW_ALM", R});
    groups.append(g);
}

// The "pH" group of the types with separate high and low lanes (number 2).
void KEventListBuilder::addPhHiLo(QList<KEventGroup *> &groups)
{
    KEventGroup *g = newGroup(QStringLiteral("pH"), 2);
    // High and low have a lane each and can both be red. BuildVXA puts them in one lane and needs
    // red and blue to tell them apart.
    ZEN_LINE(g, "pH Hi", {"T3_PH_HIGH_ALM", R});
    ZEN_LINE(g, "pH Lo", {"T3_PH_LOW_ALM", R});
    // The feed lanes depend on the options: with PC_OPT_C6 set and PC_OPT_C5 clear the group has
    // pH Hi, pH Lo and pH +.
    if (set("PC_OPT_C6"))
        ZEN_LINE(g, "pH +", {"T3_PHUP_CYCLE", G}, {"T3_PHUP_LIMIT_ALM", R});
    if (set("PC_OPT_C5"))
        ZEN_LINE(g, "pH -", {"T3_PHDN_CYCLE", G}, {"T3_PHDN_LIMIT_ALM", R});
    groups.append(g);
}

// ---- access groups ------------------------------------------------------------

void KEventListBuilder::AddAccessGroupVXA(const KSysTypeVer &, QList<KEventGroup *> &groups, qint32 uid)
{
    // The number comes from the caller because this group follows a different count of groups in
    // each builder: 8 in BuildVXA, 6 in BuildVXA495. Green marks local and magenta remote access,
    // except for the operator, whose remote access has a green lane of its own.
    KEventGroup *g = newGroup(QStringLiteral("Access"), uid);
    ZEN_LINE(g, "Fact", {"T3_FAC_ACCESS", G}, {"T3_FAC_RMTACCESS", M});
    ZEN_LINE(g, "Rep", {"T3_REP_ACCESS", G}, {"T3_REP_RMTACCESS", M});
    ZEN_LINE(g, "Op", {"T3_OP_ACCESS", G});
    ZEN_LINE(g, "Rmt Op", {"T3_OP_RMTACCESS", G});
    ZEN_LINE(g, "View", {"T3_VIEWONLY", G}, {"T3_RMT_VIEWONLY", M});
    groups.append(g);
}

void KEventListBuilder::AddAccessGroup(const KSysTypeVer &, QList<KEventGroup *> &groups, qint32 uid)
{
    KEventGroup *g = newGroup(QStringLiteral("Access"), uid);
    ZEN_LINE(g, "Fact", {"T3_FAC_ACCESS", G}, {"T3_FAC_RMTACCESS", M});
    ZEN_LINE(g, "Rep", {"T3_REP_ACCESS", G}, {"T3_REP_RMTACCESS", M});
    // Four codes share this lane, so the second manager needs colours of its own: red and light
    // grey beside the green and magenta of the first.
    ZEN_LINE(g, "Mgr", {"T3_MGR1_ACCESS", G}, {"T3_MGR1_RMTACCESS", M}, {"T3_MGR2_ACCESS", R},
             {"T3_MGR2_RMTACCESS", L});
    // An operator has the same colour here and in the Rmt Op lane, for example red for operator 3,
    // so the two can be read together. Change both colour lists in step.
    ZEN_LINE(g, "Op", {"T3_OP1_ACCESS", G}, {"T3_OP2_ACCESS", M}, {"T3_OP3_ACCESS", R}, {"T3_OP4_ACCESS", L},
             {"T3_OP5_ACCESS", B}, {"T3_OP6_ACCESS", C});
    ZEN_LINE(g, "Rmt Op", {"T3_OP1_RMTACCESS", G}, {"T3_OP2_RMTACCESS", M}, {"T3_OP3_RMTACCESS", R},
             {"T3_OP4_RMTACCESS", L}, {"T3_OP5_RMTACCESS", B}, {"T3_OP6_RMTACCESS", C});
    ZEN_LINE(g, "View", {"T3_VIEWONLY", G}, {"T3_RMT_VIEWONLY", M});
    groups.append(g);
}

// ---- VX types -----------------------------------------------------------------

void KEventListBuilder::BuildVXA(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    addNoFlow(groups);

    KEventGroup *g = newGroup(QStringLiteral("pH"), 2);
    ZEN_LINE(g, "pH alm", {"T3_PH_HIGH_ALM", R}, {"T3_PH_LOW_ALM", B});
    if (set("PC_OPT_C6"))
        ZEN_LINE(g, "pH +", {"T3_PHUP_CYCLE", G}, {"T3_PHUP_LIMIT_ALM", R});
    if (set("PC_OPT_C5"))
        ZEN_LINE(g, "pH -", {"T3_PHDN_CYCLE", G}, {"T3_PHDN_LIMIT_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("ORP"), 3);
    ZEN_LINE(g, "ORP alm", {"T3_ORP_HIGH_ALM", R}, {"T3_ORP_LOW_ALM", B});
    groups.append(g);

    g = newGroup(QStringLiteral("Cl/Br"), 4);
    // The wait lane needs both options, the alarm lane PC_OPT_B1 alone and the feed lane neither,
    // so the group has at least one lane.
    if (set("PC_OPT_B1") && set("PC_OPT_C1"))
        ZEN_LINE(g, "W", {"T3_CL_WAIT", Y});
    if (set("PC_OPT_B1"))
        ZEN_LINE(g, "Cl/Br alm", {"T3_CL_HIGH_ALM", R}, {"T3_CL_LOW_ALM", B});
    ZEN_LINE(g, "Cl/Br +", {"T3_ORPCL_CYCLE", G}, {"T3_ORPCL_LIMIT_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("SuperCl"), 5);
    ZEN_LINE(g, "SuperCl +", {"T3_HYPER_CYCLE", G}, {"T3_HYPER_LIMIT_ALM", R});
    groups.append(g);

    // Group numbers are fixed here, not counted: without PC_OPT_C1 number 6 is missing, and Probe
    // Wash is still 7 and Access still 8.
    if (set("PC_OPT_C1")) {
        g = newGroup(QStringLiteral("Temp"), 6);
        ZEN_LINE(g, "Temp alm", {"T3_TEMP_HIGH_ALM", R}, {"T3_TEMP_LOW_ALM", B});
        groups.append(g);
    }
    if (set("PC_OPT_C2")) {
        g = newGroup(QStringLiteral("Probe Wash"), 7);
        ZEN_LINE(g, "ProbeWash", {"T3_PROBE_WASH", G});
        groups.append(g);
    }
    AddAccessGroupVXA(system, groups, 8);
}

void KEventListBuilder::BuildVXA495(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    addNoFlow(groups);
    addPhHiLo(groups);

    // The T3_ORPCL codes, which BuildVXA shows under Cl/Br, belong to the ORP group here. There is
    // no Cl/Br or SuperCl group, so Temp, Probe Wash and Access have the numbers 4, 5 and 6, and a
    // number does not mean the same group in both builders.
    KEventGroup *g = newGroup(QStringLiteral("ORP"), 3);
    ZEN_LINE(g, "ORP Hi", {"T3_ORP_HIGH_ALM", R});
    ZEN_LINE(g, "ORP Lo", {"T3_ORP_LOW_ALM", R});
    ZEN_LINE(g, "ORP +", {"T3_ORPCL_CYCLE", G}, {"T3_ORPCL_LIMIT_ALM", R});
    groups.append(g);

    if (set("PC_OPT_C1")) {
        g = newGroup(QStringLiteral("Temp"), 4);
        ZEN_LINE(g, "Temp Hi", {"T3_TEMP_HIGH_ALM", R});
        ZEN_LINE(g, "Temp Lo", {"T3_TEMP_LOW_ALM", R});
        groups.append(g);
    }
    if (set("PC_OPT_C2")) {
        g = newGroup(QStringLiteral("Probe Wash"), 5);
        ZEN_LINE(g, "ProbeWash", {"T3_PROBE_WASH", G});
        groups.append(g);
    }
    AddAccessGroupVXA(system, groups, 6);
}

void KEventListBuilder::BuildVXB(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    addNoFlow(groups);
    addPhHiLo(groups);

    KEventGroup *g = newGroup(QStringLiteral("ORP"), 3);
    ZEN_LINE(g, "ORP Hi", {"T3_ORP_HIGH_ALM", R});
    ZEN_LINE(g, "ORP Lo", {"T3_ORP_LOW_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("Cl/Br"), 4);
    // Without PC_OPT_B1 the wait, high and low lanes are left out and the two feed lanes below
    // remain.
    if (set("PC_OPT_B1")) {
        if (set("PC_OPT_C1"))
            ZEN_LINE(g, "W", {"T3_CL_WAIT", Y});
        // The option changes the label and not the code: both branches show T3_CL_HIGH_ALM in red.
        if (set("PC_OPT_C3"))
            ZEN_LINE(g, "Cl/Br O", {"T3_CL_HIGH_ALM", R});
        else
            ZEN_LINE(g, "Cl/Br Hi", {"T3_CL_HIGH_ALM", R});
        ZEN_LINE(g, "Cl/Br Lo", {"T3_CL_LOW_ALM", R});
    }
    ZEN_LINE(g, "Cl/Br +", {"T3_ORPCL_CYCLE", G}, {"T3_ORPCL_LIMIT_ALM", R});
    ZEN_LINE(g, "Cl/Br ++", {"T3_CL_BR_BOOSTER_DO", G});
    groups.append(g);

    g = newGroup(QStringLiteral("SuperCl"), 5);
    ZEN_LINE(g, "SuperCl +", {"T3_HYPER_CYCLE", G}, {"T3_HYPER_LIMIT_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("Dechlor"), 6);
    ZEN_LINE(g, "Dechlor", {"T3_DECHLOR_CYCLE", G}, {"T3_DECHLOR_LIMIT_ALM", R});
    groups.append(g);

    if (set("PC_OPT_C1")) {
        g = newGroup(QStringLiteral("Temp"), 7);
        ZEN_LINE(g, "Temp Hi", {"T3_TEMP_HIGH_ALM", R});
        ZEN_LINE(g, "Temp Lo", {"T3_TEMP_LOW_ALM", R});
        groups.append(g);
    }
    if (set("PC_OPT_C2")) {
        g = newGroup(QStringLiteral("Probe Wash"), 8);
        ZEN_LINE(g, "ProbeWash", {"T3_PROBE_WASH", G});
        groups.append(g);
    }
    AddAccessGroup(system, groups, 9);
}

void KEventListBuilder::BuildVXBF(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    // VXBF and VXBFC get the list of VXB unchanged; a lane added to BuildVXB therefore shows up
    // for them and for VXC too.
    BuildVXB(system, groups);
}

void KEventListBuilder::BuildVXC(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    // The common groups come first, with Access as the last of them, so the two optional groups
    // below follow Access in the list.
    BuildVXB(system, groups);
    if (set("PC_OPT_C10")) {
        KEventGroup *g = newGroup(QStringLiteral("Backwash"), kVXCBackwashUid);
        ZEN_LINE(g, "BW", {"T3_BACKWASH_DO", G});
        groups.append(g);
    }
    if (set("PC_OPT_C11")) {
        KEventGroup *g = newGroup(QStringLiteral("Recirculation"), 10);
        ZEN_LINE(g, "Recirc", {"T3_RECIRC_DO", G});
        groups.append(g);
    }
}

void KEventListBuilder::BuildVXBE(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    addNoFlow(groups);
    addPhHiLo(groups);

    KEventGroup *g = newGroup(QStringLiteral("ORP"), 3);
    ZEN_LINE(g, "ORP Hi", {"T3_ORP_HIGH_ALM", R});
    ZEN_LINE(g, "ORP Lo", {"T3_ORP_LOW_ALM", R});
    // BuildVXB lists these feed codes and the booster code under Cl/Br; this type has no such
    // group and shows them as lanes of ORP.
    ZEN_LINE(g, "ORP +", {"T3_ORPCL_CYCLE", G}, {"T3_ORPCL_LIMIT_ALM", R});
    ZEN_LINE(g, "ORP ++", {"T3_CL_BR_BOOSTER_DO", G});
    groups.append(g);

    g = newGroup(QStringLiteral("AQI"), 4);
    ZEN_LINE(g, "AQI Hi", {"T3_AQI_HIGH_ALM", R});
    ZEN_LINE(g, "AQI Lo", {"T3_AQI_LOW_ALM", R});
    groups.append(g);

    if (set("PC_OPT_C1")) {
        g = newGroup(QStringLiteral("Temp"), 5);
        ZEN_LINE(g, "Temp Hi", {"T3_TEMP_HIGH_ALM", R});
        ZEN_LINE(g, "Temp Lo", {"T3_TEMP_LOW_ALM", R});
        groups.append(g);
    }
    // The same option name selects the Backwash group in BuildVXC, so an option has to be read
    // together with the system type.
    if (set("PC_OPT_C10")) {
        g = newGroup(QStringLiteral("ORP Conditioner"), 6);
        ZEN_LINE(g, "C +", {"T3_EF_DO", G});
        groups.append(g);
    }
    if (set("PC_OPT_C2")) {
        g = newGroup(QStringLiteral("Probe Wash"), 7);
        ZEN_LINE(g, "PW +", {"T3_PROBE_WASH", G});
        groups.append(g);
    }
    AddAccessGroup(system, groups, 8);
}

void KEventListBuilder::BuildVXE(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    // No option is looked at: this type gets the same seven groups whatever its settings. The lane
    // pairs the red alarm with T3_SYSFLOW in green, where addNoFlow has the alarm alone.
    KEventGroup *g = newGroup(QStringLiteral("Flow"), 1);
    ZEN_LINE(g, "Flow", {"T3_NO_FLOW_ALM", R}, {"T3_SYSFLOW", G});
    groups.append(g);

    g = newGroup(QStringLiteral("pH"), 2);
    ZEN_LINE(g, "pH HL", {"T3_PH_HIGH", R}, {"T3_PH_LOW", B});
    ZEN_LINE(g, "pH feed", {"T3_INCYCLE_PH1", G}, {"T3_PH_FS_ALARM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("ORP"), 3);
    ZEN_LINE(g, "ORP HL", {"T3_HRR_HIGH", R}, {"T3_HRR_LOW", B});
    groups.append(g);

    g = newGroup(QStringLiteral("Temperature"), 4);
    ZEN_LINE(g, "Temp HL", {"T3_TEMP_HIGH", R}, {"T3_TEMP_LOW", B});
    groups.append(g);

    g = newGroup(QStringLiteral("Chlorine"), 5);
    ZEN_LINE(g, "Cl HL", {"T3_CL_HIGH", R}, {"T3_CL_LOW", B});
    ZEN_LINE(g, "Lag", {"T3_LAG_TIME_ALARM", R});
    ZEN_LINE(g, "LSan", {"T3_LOW_SANITATION_ALARM", R});
    ZEN_LINE(g, "HDem", {"T3_HIGH_DEMAND_ALARM", R});
    groups.append(g);

    // pH has its feed lane inside its own group, while the chlorine feed lanes stand apart from
    // the Chlorine alarms in this one.
    g = newGroup(QStringLiteral("Cl/ORP Outputs"), 6);
    ZEN_LINE(g, "Cl feed", {"T3_INCYCLE_HRR1", G}, {"T3_HRR_FS_ALARM", R});
    ZEN_LINE(g, "Enh feed", {"T3_ENH_INCYCLE", G});
    ZEN_LINE(g, "Ens feed", {"T3_ENS_INCYCLE", G});
    groups.append(g);

    AddAccessGroup(system, groups, 7);
}

void KEventListBuilder::BuildVXD(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    // A negative version stays negative, so it fails the tests for 33 and leaves out the parts
    // that need them.
    const int v = system.GetVersionNumber(); // signed on this type
    // SelectBuilder sends just these two types here, so for a selected system exactly one of the
    // two flags is true.
    const bool vxd = system.GetSystemType() == QLatin1String("VXD");
    const bool vxde = system.GetSystemType() == QLatin1String("VXDE");

    KEventGroup *g = newGroup(QStringLiteral("Flow"), 1);
    ZEN_LINE(g, "Flow", {"T3_NO_FLOW_ALM", R}, {"T3_SYSFLOW", G});
    groups.append(g);

    g = newGroup(QStringLiteral("Emergency Off"), 2);
    ZEN_LINE(g, "E-Off", {"T3_EMERGENCY_OFF", R});
    groups.append(g);

    g = newGroup(QStringLiteral("pH"), 3);
    ZEN_LINE(g, "pH HL", {"T3_MAIN1_HIGH_ALM", R}, {"T3_MAIN1_LOW_ALM", B});
    ZEN_LINE(g, "pH feed", {"T3_INCYCLE1", G}, {"T3_FS1_ALARM", R});
    ZEN_LINE(g, "pH Inv", {"T3_AUX2_LOW_ALM", R}, {"T3_PSI4_LOW_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("ORP"), 4);
    ZEN_LINE(g, "ORP HL", {"T3_MAIN2_HIGH_ALM", R}, {"T3_MAIN2_LOW_ALM", B});
    ZEN_LINE(g, "ORP feed", {"T3_INCYCLE2", G}, {"T3_FS2_ALARM", R});
    if (vxd) {
        // The lane depends on the type, its component on the version: a VXD below 33 gets the lane
        // empty, so ORP Inv keeps its place behind it.
        auto *line = new KEventLine(QStringLiteral("ORP Alt"));
        if (v >= 33)
            comp(line, "T3_ALT_HRR1", Y);
        g->AddLine(line);
    }
    ZEN_LINE(g, "ORP Inv", {"T3_AUX3_LOW_ALM", R}, {"T3_PSI5_LOW_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("Temperature"), 5);
    ZEN_LINE(g, "Temp HL", {"T3_MAINTEMP_HIGH_ALM", R}, {"T3_MAINTEMP_LOW_ALM", B});
    ZEN_LINE(g, "Heater", {"T3_INCYCLE3", G}, {"T3_FS3_ALARM", R});
    {
        // Both types have this lane; below version 33 it is empty, like ORP Alt.
        auto *line = new KEventLine(QStringLiteral("Htr Alt"));
        if (v >= 33)
            comp(line, "T3_ALT_TEMP1", Y);
        g->AddLine(line);
    }
    groups.append(g);

    g = newGroup(QStringLiteral("TDS"), 6);
    ZEN_LINE(g, "TDS HL", {"T3_MAINCOND_HIGH_ALM", R}, {"T3_MAINCOND_LOW_ALM", B});
    groups.append(g);

    // Numbers 7 and 8 exclude each other: VXDE has 7 and no 8, VXD has 8 and no 7, and Turbidity
    // is 9 for both.
    if (vxde) {
        g = newGroup(QStringLiteral("AQI"), 7);
        ZEN_LINE(g, "AQI HL", {"T3_AQI_HIGH_ALM", R}, {"T3_AQI_LOW_ALM", B});
        groups.append(g);
    }
    if (vxd) {
        g = newGroup(QStringLiteral("ppm"), 8);
        ZEN_LINE(g, "ppm HL", {"T3_MAINCL_HIGH_ALM", R}, {"T3_MAINCL_LOW_ALM", B});
        groups.append(g);
    }

    g = newGroup(QStringLiteral("Turbidity"), 9);
    ZEN_LINE(g, "Turb H", {"T3_AUX1_HIGH_ALM", R});
    ZEN_LINE(g, "Polymer", {"T3_INCYCLE7", G}, {"T3_FS12_ALARM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("Backwash"), 10);
    {
        auto *line = new KEventLine(QStringLiteral("BW"));
        comp(line, "T3_BW_IP_STATE", G);
        if (v >= 33)
            comp(line, "T3_BFFS", L);
        g->AddLine(line);
    }
    // Four alarms share the lane and the same marker, so colour alone tells them apart.
    ZEN_LINE(g, "BW Alm", {"T3_FS7_ALARM", R}, {"T3_FS10_ALARM", K}, {"T3_FS11_ALARM", B}, {"T3_BW_PIT_ALARM", M});
    ZEN_LINE(g, "BW H", {"T3_AUX6_LOW_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("Misc Alarms"), 11);
    // The two low alarms are both blue: the lane tells high from low, but its colours do not tell
    // which low alarm it was.
    ZEN_LINE(g, "Surge Lvl", {"T3_AUX4_HIGH_ALM", R}, {"T3_AUX4_LOW_ALM", B}, {"T3_PSI6_LOW_ALM", B});
    ZEN_LINE(g, "Strain", {"T3_PSI3_HIGH_ALM", R});
    ZEN_LINE(g, "F Diff", {"T3_FILTER_DIFF_ALM", R});
    groups.append(g);

    g = newGroup(QStringLiteral("System Maintenance"), 12);
    ZEN_LINE(g, "B Low", {"T3_BATTERY_LOW", R});
    ZEN_LINE(g, "A/D", {"T3_A2D_LOCKUP_ALM", R});
    groups.append(g);

    AddAccessGroup(system, groups, 13);

    // Placed after Access, so the groups before it have the same numbers and order on either side
    // of version 33.
    if (v >= 33) {
        g = newGroup(QStringLiteral("Energy Saver"), 14);
        ZEN_LINE(g, "ES On", {"T3_ENERGYSAVER", B});
        ZEN_LINE(g, "ES Slp", {"T3_SLEEPING", B});
        groups.append(g);
    }
}

// A builder that adds nothing differs from having none: Build returns true, no unknown system
// message appears, and the list consists of the catch-all group.
void KEventListBuilder::BuildNMVXS(const KSysTypeVer &, QList<KEventGroup *> &)
{
    // The network manager without nodes logs nothing that has a lane.
}

// ---- network manager ------------------------------------------------------------

void KEventListBuilder::BuildNMVEXAR(const KSysTypeVer &, QList<KEventGroup *> &groups)
{
    // Each node gets six groups whatever its settings, 32 * 6 = 192 in all, so a group's place in
    // the list depends on its node and kind and not on the configuration.
    m_nCounter = 1;
    for (int n = 1; n <= kNodes; ++n) {
        // Set before the node's first lookup, because val() and comp() both go through code(),
        // which adds it. The names end in #01 for all nodes; for node 2 the offset of 128 turns
        // them into that node's codes.
        m_nOffset = quint16(kNodeStride * (n - 1));
        // These are the node's own settings, read with its offset. An unresolved name gives 0,
        // which for the direction is one of the cases handled below.
        const quint16 direction = val("T2_PH_FEED_DIRECTION_#01");
        const quint16 relay3 = val("T2_RELAY3_FUNCTION_#01");
        const QString node = QString::number(n);

        KEventGroup *g = newGroup(QStringLiteral("pH"), nextUid());
        {
            // Built by hand because the label holds the node number, which the literal label of
            // ZEN_LINE cannot.
            auto *line = new KEventLine(QStringLiteral("pH HL ") + node);
            comp(line, "T2_PH_HIGH_ALM_#01", R);
            comp(line, "T2_PH_LOW_ALM_#01", B);
            g->AddLine(line);
        }
        ZEN_LINE(g, "pH F/S", {"T2_PH_FS_ALM_#01", R});
        {
            auto *line = new KEventLine(QStringLiteral("pH"));
            // Direction 1 shows relay 1 in green, plus relay 3 in blue if its function is 2.
            // Direction 0 shows relay 1 in blue and ignores relay 3. Any other direction shows
            // relay 3, again for function 2 alone, so direction 2 with function 3 gives an empty
            // lane.
            if (direction == 1) {
                comp(line, "T2_RELAY1_STATUS_#01", G);
                if (relay3 == 2)
                    comp(line, "T2_RELAY3_STATUS_#01", B);
            } else if (direction == 0) {
                comp(line, "T2_RELAY1_STATUS_#01", B);
            } else if (relay3 == 2) {
                comp(line, "T2_RELAY3_STATUS_#01", B);
            }
            g->AddLine(line);
        }
        groups.append(g);

        g = newGroup(QStringLiteral("ORP"), nextUid());
        {
            auto *line = new KEventLine(QStringLiteral("ORP HL ") + node);
            comp(line, "T2_ORP_HIGH_ALM_#01", R);
            comp(line, "T2_ORP_LOW_ALM_#01", B);
            g->AddLine(line);
        }
        ZEN_LINE(g, "Cl/Br F/S", {"T2_CLBR_FS_ALM_#01", R});
        ZEN_LINE(g, "Cl/Br", {"T2_RELAY2_STATUS_#01", G});
        // The booster lanes need function 3 and the pH lane needs function 2, so relay 3 does not
        // appear in both for one node.
        if (relay3 == 3) {
            ZEN_LINE(g, "Booster", {"T2_RELAY3_STATUS_#01", G});
            ZEN_LINE(g, "Bstr F/S", {"T2_BOOSTER_FS_ALM_#01", R});
        }
        groups.append(g);

        g = newGroup(QStringLiteral("Temp"), nextUid());
        {
            auto *line = new KEventLine(QStringLiteral("Temp HL ") + node);
            comp(line, "T2_TEMP_HIGH_ALM_#01", R);
            comp(line, "T2_TEMP_LOW_ALM_#01", B);
            g->AddLine(line);
        }
        groups.append(g);

        g = newGroup(QStringLiteral("Probe Wash"), nextUid());
        {
            auto *line = new KEventLine(QStringLiteral("PW ") + node);
            comp(line, "T2_RELAY3_STATUS_#01", G);
            g->AddLine(line);
        }
        groups.append(g);

        g = newGroup(QStringLiteral("Alarms"), nextUid());
        {
            auto *line = new KEventLine(QStringLiteral("No Flow ") + node);
            comp(line, "T2_NO_FLOW_ALM_#01", R);
            g->AddLine(line);
        }
        ZEN_LINE(g, "Cl/Br Lock", {"T2_CLBR_LOCKOUT_#01", L});
        ZEN_LINE(g, "Fd Delay", {"T2_FEED_DELAY_ACTIVE_#01", Y});
        groups.append(g);

        // The third argument makes IsCatchAll true although the number is not 0. FileEvent goes by
        // the number when it looks for its fallback, so that stays the one group at the end of the
        // list.
        g = newGroup(QStringLiteral("Misc"), nextUid(), 1);
        g->AddLine(new KEventLine(QStringLiteral("Misc ") + node));
        groups.append(g);
    }
    // Later lookups must give plain codes again; left at 3968 from node 32, the offset would shift
    // them all.
    m_nOffset = 0;
}

// ---- VEXAR ------------------------------------------------------------------------

void KEventListBuilder::BuildVEXAR(const KSysTypeVer &system, QList<KEventGroup *> &groups)
{
    // Numbers are drawn when a group is made, so here, unlike in the VX builders, they depend on
    // which sections apply to the system. Moving or inserting a section changes the numbers of the
    // groups after it.
    m_nCounter = 1;
    m_nOffset = 0;
    // A negative version would wrap, -1 to 65535, and pass the tests for the newest versions.
    const quint16 v = quint16(system.GetVersionNumber()); // unsigned on this type
    // The fallback is a null character, which matches none of the three models, so the index is
    // not used on a short type name.
    const QChar model = system.GetSystemType().size() > 5 ? system.GetSystemType()[5] : QChar();
    const bool mB = model == u'B';
    const bool mC = model == u'C';
    const bool mD = model == u'D';
    KEventLine *line = nullptr;

    // 1. Flow
    KEventGroup *g = newGroup(QStringLiteral("Flow"), nextUid());
    line = new KEventLine(QStringLiteral("Flow"));
    comp(line, "T3_ALM_NO_FLOW", R);
    comp(line, "T3_SYSFLOW", G);
    // The component needs both settings; with either one at 0 the lane goes without it.
    if (set("T3_FLOW_RATE") && set("T4_FLOW_RATE_LOW"))
        comp(line, "T3_ALM_LOW_FLOW", O);
    // The version is tested before the settings are looked up, so names that belong to newer
    // versions are not asked for on older ones, where a missing name would be reported. The
    // sections below keep the same order.
    if (v >= 160) {
        if (set("T5_FLOW_RATE2_SRC") && set("T4_FLOW_RATE2_LOW"))
            comp(line, "T3_ALM_LOW_FLOW2", O);
        if (set("T5_FLOW_RATE3_SRC") && set("T4_FLOW_RATE3_LOW"))
            comp(line, "T3_ALM_LOW_FLOW3", O);
        if (set("T5_FLOW_RATE4_SRC") && set("T4_FLOW_RATE4_LOW"))
            comp(line, "T3_ALM_LOW_FLOW4", O);
        // The fifth low flow alarm takes its source from the VFD setting, not from a name in the
        // pattern of the three before it.
        if (set("T5_VFD_FLOWRATE_SRC") && set("T4_FLOW_RATE5_LOW"))
            comp(line, "T3_ALM_LOW_FLOW5", O);
    }
    g->AddLine(line);
    groups.append(g);

    // 2. Emergency off
    g = newGroup(QStringLiteral("Emergency Off"), nextUid());
    ZEN_LINE(g, "E-Off", {"T3_EMERGENCY_OFF", R});
    groups.append(g);

    // An inventory lane: sensor types 1 and 2 before firmware 100, any after.
    auto inventory = [&](const char *typeName) {
        const quint16 t = val(typeName);
        // Type 3 gives no lane at version 99 and gives one from version 100 on. Type 0, which is
        // also what an unresolved name reads as, gives none on either side.
        return v < 100 ? (t == 1 || t == 2) : t != 0;
    };

    // 3. Chemistry
    if (mB || mD) {
        // Any value but 1 reads as Br, including an unresolved name. The text goes into the labels
        // of the feed group below.
        const QString chem = val("T5_CHEM_SELECT") == 1 ? QStringLiteral("Cl") : QStringLiteral("Br");

        g = newGroup(QStringLiteral("pH"), nextUid());
        ZEN_LINE(g, "pH HL", {"T3_ALM_HIGH_PH", R}, {"T3_ALM_LOW_PH", B});
        line = new KEventLine(QStringLiteral("pH feed"));
        // Read once, because each relay decides on two components, its feed and its alarm. The
        // lane is added even if none of the three is set. The order of the comp() calls is free,
        // as the line keeps its components in code order.
        const bool ph1 = set("PC_PH1_RELAY");
        const bool ph2 = set("PC_PH2_RELAY");
        const bool co2 = v >= 240 && set("PC_PH_CO2_RELAY");
        if (ph1)
            comp(line, "T3_INCYCLE_PH1", B);
        if (ph2)
            comp(line, "T3_INCYCLE_PH2", G);
        if (co2)
            comp(line, "T3_INCYCLE_PH_CO2", B);
        if (ph1)
            comp(line, "T3_ALM_FS_PH", R);
        if (ph2)
            comp(line, "T3_ALM_FS_PH2", O);
        if (co2)
            comp(line, "T3_ALM_FS_PH_CO2", R);
        g->AddLine(line);
        if (inventory("T5_PH_INV_S_TYPE"))
            ZEN_LINE(g, "pH Inv", {"T3_ALM_LOW_PH_INV_LVL", R});
        groups.append(g);

        if (v >= 240 && set("T5_ALK_ENABLE")) {
            g = newGroup(QStringLiteral("Alk"), nextUid());
            ZEN_LINE(g, "Alk HL", {"T3_ALM_HIGH_ALK", R}, {"T3_ALM_LOW_ALK", B});
            ZEN_LINE(g, "Alk flw", {"T3_ALK_FLOW_HIGH", R}, {"T3_ALK_FLOW_LOW", B});
            ZEN_LINE(g, "Rgnt", {"T3_ALK_ACID_LOW", B}, {"T3_ALK_ACID_EMPTY", R});
            ZEN_LINE(g, "Alk Err", {"T3_ALK_EXPIRED", O}, {"T3_ALK_NOCOMMS", M});
            groups.append(g);
        }

        g = newGroup(QStringLiteral("ORP"), nextUid());
        ZEN_LINE(g, "ORP HL", {"T3_ALM_HIGH_ORP", R}, {"T3_ALM_LOW_ORP", B});
        groups.append(g);

        // Read ahead of the version test because both of its branches use it.
        const bool ppm = set("T5_PPM_S_TYPE");
        if (v >= 140) {
            const bool total = set("T3_TOTALCL_EN");
            // Either setting alone brings its own HL lane. Both together add the Comb H lane and,
            // from version 230, the Maint lane. With neither the group is not made, so no number
            // is drawn for it.
            if (ppm || total) {
                g = newGroup(QStringLiteral("ppm"), nextUid());
                if (ppm)
                    ZEN_LINE(g, "ppm HL", {"T3_ALM_HIGH_CL", R}, {"T3_ALM_LOW_CL", B});
                if (total)
                    ZEN_LINE(g, "tot HL", {"T3_ALM_HIGH_TOTALCL", R}, {"T3_ALM_LOW_TOTALCL", B});
                if (ppm && total) {
                    ZEN_LINE(g, "Comb H", {"T3_ALM_HIGH_COMBCL", R});
                    if (v >= 230)
                        ZEN_LINE(g, "Maint", {"T3_WARN_CL_SENSORS", O});
                }
                groups.append(g);
            }
        } else if (ppm) {
            // Below 140 T3_TOTALCL_EN is not looked up, so the group depends on the ppm sensor
            // type alone.
            g = newGroup(QStringLiteral("ppm"), nextUid());
            ZEN_LINE(g, "ppm HL", {"T3_ALM_HIGH_CL", R}, {"T3_ALM_LOW_CL", B});
            groups.append(g);
        }

        // Models B and D have this group whatever their settings, as its first lane has no
        // condition; the lanes after that do.
        g = newGroup(chem + QStringLiteral(" feed"), nextUid());
        line = new KEventLine(chem + QStringLiteral(" feed"));
        comp(line, "T3_INCYCLE_ORP1", G);
        comp(line, "T3_ALM_FS_CL", R);
        g->AddLine(line);
        if (set("PC_CL_BOOSTER_RELAY")) {
            QString label = chem + QStringLiteral(" boostr");
            QString received;
            // From version 106 the system can name this output itself. Its text replaces the
            // default label, which otherwise stays.
            if (v >= 106 && receivedText("PC_CL_BOOSTER_LABEL", received))
                label = received;
            line = new KEventLine(label);
            comp(line, "T3_INCYCLE_BOOSTER", G);
            g->AddLine(line);
        }
        if (inventory("T5_CL_INV_S_TYPE")) {
            line = new KEventLine(chem + QStringLiteral(" Inv"));
            comp(line, "T3_ALM_LOW_CL_INV_LVL", R);
            g->AddLine(line);
        }
        // One nonzero word out of the four is enough, and the || leaves the words after it unread.
        if (set("T4_ORP1_WD1") || set("T4_ORP1_WD2") || set("T4_ORP1_WD3") || set("T4_ORP1_WD4")) {
            line = new KEventLine(QStringLiteral("Alt ") + chem);
            comp(line, "T3_ALT_ORP1", Y);
            g->AddLine(line);
        }
        if (set("PC_SUPERCHLOR_RELAY")) {
            ZEN_LINE(g, "SChlor", {"T3_INCYCLE_SCHLOR", G}, {"T3_ALM_FS_SCHLOR", R});
            // The DChlor lane needs both relays: without PC_SUPERCHLOR_RELAY this setting is not
            // even read.
            if (set("PC_DECHLOR_RELAY"))
                ZEN_LINE(g, "DChlor", {"T3_INCYCLE_DECHLOR", B});
        }
        groups.append(g);

        if (set("T3_TDS_ENABLE")) {
            // The units setting changes the wording of group and lane; the two codes are the same
            // in both cases.
            const bool cond = val("T5_COND_UNITS") == 1;
            g = newGroup(cond ? QStringLiteral("Cond") : QStringLiteral("TDS"), nextUid());
            line = new KEventLine(cond ? QStringLiteral("Cond HL") : QStringLiteral("TDS HL"));
            comp(line, "T3_ALM_HIGH_COND", R);
            comp(line, "T3_ALM_LOW_COND", B);
            g->AddLine(line);
            groups.append(g);
        }

        if (set("T3_TEMP_ENABLE")) {
            g = newGroup(QStringLiteral("Temp"), nextUid());
            ZEN_LINE(g, "Temp HL", {"T3_ALM_HIGH_TEMP", R}, {"T3_ALM_LOW_TEMP", B});
            groups.append(g);
        }
    }

    // Read outside the heater section because the chiller section needs this flag and altTemp as
    // well.
    const bool heaterRelay = set("PC_HEATER_RELAY");
    const bool altTemp =
        set("T4_HTR_ALT_WD1") || set("T4_HTR_ALT_WD2") || set("T4_HTR_ALT_WD3") || set("T4_HTR_ALT_WD4");

    // 4. Heater
    if (heaterRelay) {
        g = newGroup(QStringLiteral("Heater"), nextUid());
        line = new KEventLine(QStringLiteral("Heater"));
        comp(line, "T3_INCYCLE_HTR", G);
        // Model C gets the lane without this alarm, and the chiller section treats it the same
        // way.
        if (!mC)
            comp(line, "T3_ALM_FS_HTR", R);
        g->AddLine(line);
        // From 160 on both a flow rate setting and a flow source are needed. From 146 to 159 the
        // flow rate setting is enough and the lane has the low component alone; below 146 there is
        // no flow lane. A version 160 system without a source does not fall back to the older
        // lane.
        if (v >= 160) {
            if (set("T4_HEATER_FLOWRATE") && set("T5_HTR_FLOWRATE_SRC"))
                ZEN_LINE(g, "Htr Flw", {"T3_HTR_FLOWRATE_OK", G}, {"T3_HTR_LOW_FLOWRATE", O});
        } else if (v >= 146) {
            if (set("T4_HEATER_FLOWRATE"))
                ZEN_LINE(g, "Lo Flw", {"T3_HTR_LOW_FLOWRATE", O});
        }
        if (altTemp)
            ZEN_LINE(g, "Alt Temp", {"T3_ALT_TEMP1", Y});
        groups.append(g);
    }

    // 5. Chiller
    if (v >= 220 && set("PC_CHILLER_RELAY")) {
        g = newGroup(QStringLiteral("Chiller"), nextUid());
        line = new KEventLine(QStringLiteral("Chiller"));
        comp(line, "T3_INCYCLE_CHILLER", G);
        if (!mC)
            comp(line, "T3_ALM_FS_CHILLER", R);
        g->AddLine(line);
        // The Alt Temp lane goes with the heater when there is one, so it appears here just for
        // systems without a heater relay and is not shown twice.
        if (!heaterRelay && altTemp)
            ZEN_LINE(g, "Alt Temp", {"T3_ALT_TEMP1", Y});
        groups.append(g);
    }

    // 6. Turbidity
    if (set("T3_TURBIDITY_ENABLE")) {
        g = newGroup(QStringLiteral("Turbidity"), nextUid());
        ZEN_LINE(g, "Turb H", {"T3_ALM_HIGH_TURBIDITY", R});
        if (set("PC_POLYMER_RELAY"))
            ZEN_LINE(g, "Poly fd", {"T3_INCYCLE_POLYMER", G}, {"T3_ALM_FS_POLY", R});
        groups.append(g);
    }

    // 7. Backwash
    if ((mC || mD) && set("T5_BW_FLTR_VALVE_TYPE")) {
        // The version decides what is looked at. Below 106 it is PC_BW_FILTER1_RELAY. From 106 to
        // 145 no group is made. From 146 on valve type 6 selects precoat and leaves relay at 0,
        // and any other type goes by PC_BW_FILTER01_RELAY.
        bool precoat = false;
        quint16 relay = 0;
        bool make = true;
        if (v < 106) {
            relay = val("PC_BW_FILTER1_RELAY");
        } else if (v <= 145) {
            make = false;
        } else if (val("T5_BW_FLTR_VALVE_TYPE") == 6) {
            precoat = true;
        } else {
            relay = val("PC_BW_FILTER01_RELAY");
        }
        // Relay 0 drops the group except for precoat, which has no relay value. When a group is
        // made after this line, relay is nonzero exactly if it is not a precoat one, and the title
        // and the alarm lanes below rely on that.
        if (make && !precoat && relay == 0)
            make = false;
        if (make) {
            g = newGroup(relay != 0 ? QStringLiteral("Backwash") : QStringLiteral("Filter"), nextUid());
            if (precoat) {
                // Versions 146 to 148 can have precoat too, but get the Bump lane without this
                // one.
                if (v >= 149)
                    ZEN_LINE(g, "PreCoat", {"T3_INCYCLE_PRECOAT", G}, {"T3_ALM_FS_PRECOAT", O},
                             {"T3_ALM_EO_PRECOAT", R});
                ZEN_LINE(g, "Bump", {"T3_BUMP_IP", G});
            }
            line = new KEventLine(QStringLiteral("BW+"));
            comp(line, "T3_BW_IP_STATE", G);
            if (precoat)
                comp(line, "T3_BW_RINSE_IP", B);
            else
                comp(line, "T3_BFFS", L);
            g->AddLine(line);
            if (relay != 0)
                ZEN_LINE(g, "BW Alm", {"T3_ALM_FS_BW_DUR", O}, {"T3_ALM_FS_BW_VALVE", K}, {"T3_ALM_EO_BW_VALVE", R},
                         {"T3_ALM_FS_BW_BFFS", B});
            else
                ZEN_LINE(g, "BW Alm", {"T3_ALM_FS_BW_INT", R}, {"T3_ALM_FS_BW_ACK", O});
            if (set("T5_BW_PIT_LVL_SRC"))
                ZEN_LINE(g, "BW Pit", {"T3_ALM_FS_BW_PIT", O}, {"T3_ALM_HIGH_BW_PIT", R});
            // As 106 to 145 were ruled out above, this holds for 102 to 105 and from 146 on. The
            // test for 141 below likewise starts at 146 in effect.
            if (v >= 102 && set("PC_BW_PRESPUMP_RELAY"))
                ZEN_LINE(g, "BW Acsry", {"T3_INCYCLE_PRES_PUMP", G});
            quint16 master = 0;
            // Read as 32 bits, because val() returns 16 and a number such as 65536 does not fit
            // into them. If the name does not resolve, the && stops before the value is read and
            // the lane is left out.
            if (v >= 141 && code("T6_SN_BW_MASTER", master) && m_source.GetValue32(master) != 0)
                ZEN_LINE(g, "BW Mstr", {"T3_RMT_BW_LOCKOUT", B}, {"T3_ALM_BW_MSTR_COMM", R}, {"T3_ALM_FS_BW_SLAVE", O});
            groups.append(g);
        }
    }

    // 8. Probe wash
    if ((mB || mD || v >= 106) && set("PC_PROBEWASH_RELAY")) {
        // Models B and D have this group at any version, model C from 106 on; a received name is
        // used from 106 on for all three. Group and lane carry the same name.
        QString label = QStringLiteral("Sens Wsh");
        QString received;
        if (v >= 106 && receivedText("PC_PROBEWASH_LABEL", received))
            label = received;
        g = newGroup(label, nextUid());
        line = new KEventLine(label);
        comp(line, "T3_INCYCLE_PW", G);
        g->AddLine(line);
        groups.append(g);
    }

    // 9. Enzyme
    if (v >= 106 && set("PC_ENZYME_RELAY")) {
        QString label = QStringLiteral("Enzyme");
        QString received;
        // No version test is needed for the name, since the whole section starts at 106.
        if (receivedText("PC_ENZYME_LABEL", received))
            label = received;
        g = newGroup(label, nextUid());
        line = new KEventLine(label);
        comp(line, "T3_INCYCLE_ENZYME", G);
        g->AddLine(line);
        groups.append(g);
    }

    // 10. Ozone
    if ((mB || mD || v >= 149) && set("PC_OZONE_RELAY")) {
        // Model C gets this group from version 149 on, B and D at any version; that is why the
        // name below has a version test of its own.
        QString label = QStringLiteral("Ozone");
        QString received;
        if (v >= 106 && receivedText("PC_OZONE_LABEL", received))
            label = received;
        g = newGroup(label, nextUid());
        line = new KEventLine(label);
        comp(line, "T3_INCYCLE_OZONE", G);
        g->AddLine(line);
        // The flow lane needs version 160, a flow rate setting and a source, the rule that the
        // heater and UV sections follow too.
        if (v >= 160 && set("T4_OZONE_FLOWRATE") && set("T5_OZONE_FLOWRATE_SRC"))
            ZEN_LINE(g, "Flw", {"T3_OZONE_FLOWRATE_OK", G}, {"T3_OZONE_LOW_FLOWRATE", O});
        groups.append(g);
    }

    // 11. UV
    if (v >= 140 && set("PC_UV_RELAY")) {
        g = newGroup(QStringLiteral("UV"), nextUid());
        ZEN_LINE(g, "UV tdwn", {"T3_INCYCLE_UV", G});
        if (v >= 160 && set("T4_UV_FLOWRATE") && set("T5_UV_FLOWRATE_SRC"))
            ZEN_LINE(g, "Flw", {"T3_UV_FLOWRATE_OK", G}, {"T3_UV_LOW_FLOWRATE", O});
        groups.append(g);
    }

    // 12. Autofill
    if (set("PC_AUTOFILL_RELAY")) {
        g = newGroup(QStringLiteral("Autofill"), nextUid());
        ZEN_LINE(g, "Autofill", {"T3_INCYCLE_AUTOFILL", G}, {"T3_ALM_FS_AUTOFILL", R});
        // The lockout lane hangs on the autofill relay as well: a system without that relay gets
        // no CF Lkout lane, whatever this setting says.
        if (v >= 220 && set("T3_FILL_CHMFD_LKOUT"))
            ZEN_LINE(g, "CF Lkout", {"T3_FILL_CHMFD_FL_LOCKOUT", O}, {"T3_FILL_CHMFD_CF_LOCKOUT", R});
        groups.append(g);
    }

    // 13. Manual fill safety
    if (v >= 220 && set("PC_MANFILL_SAFETY_RELAY")) {
        g = newGroup(QStringLiteral("Man Fill Sfty"), nextUid());
        ZEN_LINE(g, "Fill sfty", {"T3_INCYCLE_SAFETYVLV", R});
        groups.append(g);
    }

    // 14. TDS control
    if (v >= 100 && set("PC_TDS_RELAY")) {
        // Version 220 changes the wording alone: the group still depends on PC_TDS_RELAY and shows
        // T3_INCYCLE_TDS.
        const bool bleed = v >= 220;
        g = newGroup(bleed ? QStringLiteral("Bleed Valve") : QStringLiteral("TDS Ctrl"), nextUid());
        line = new KEventLine(bleed ? QStringLiteral("Bleed") : QStringLiteral("TDS Ctrl"));
        comp(line, "T3_INCYCLE_TDS", R);
        g->AddLine(line);
        groups.append(g);
    }

    // 15. Recirculation
    if (set("PC_RECIRC_RELAY")) {
        // The Alm, Sched Td and Man Td lanes sit inside this group, so without the recirculation
        // relay their settings have no effect.
        g = newGroup(QStringLiteral("Recirc"), nextUid());
        ZEN_LINE(g, "Recirc", {"T3_RECIRC_ON", G});
        if (v >= 140 && set("T5_VFD_AO_CH"))
            ZEN_LINE(g, "Alm", {"T3_ALM_VFD_DISABLED", R}, {"T3_OOR_VFD", O});
        if (set("T4_VFD_STDWN_WD1") || set("T4_VFD_STDWN_WD2") || set("T4_VFD_STDWN_WD3") || set("T4_VFD_STDWN_WD4")) {
            line = new KEventLine(QStringLiteral("Sched Td"));
            comp(line, "T3_VFD_STURNDOWN_IP", G);
            if (v >= 210)
                comp(line, "T3_ALM_FS_TRNDWN", O);
            g->AddLine(line);
        }
        // Read into four flags first: one nonzero duration is enough for the lane, and each brings
        // a component of its own. Durations 1 and 3 give a single lane with a green and an orange
        // component.
        const bool d1 = set("T4_VFD_MTURNDOWN_DUR1");
        const bool d2 = set("T4_VFD_MTURNDOWN_DUR2");
        const bool d3 = set("T4_VFD_MTURNDOWN_DUR3");
        const bool d4 = set("T4_VFD_MTURNDOWN_DUR4");
        if (d1 || d2 || d3 || d4) {
            line = new KEventLine(QStringLiteral("Man Td"));
            if (d1)
                comp(line, "T3_VFD_MTURNDOWN_IP1", G);
            if (d2)
                comp(line, "T3_VFD_MTURNDOWN_IP2", B);
            if (d3)
                comp(line, "T3_VFD_MTURNDOWN_IP3", O);
            if (d4)
                comp(line, "T3_VFD_MTURNDOWN_IP4", YG);
            g->AddLine(line);
        }
        groups.append(g);
    }

    // 16. Pressure and vacuum
    {
        // fp, fp2 and re hold sensor types, with 0 for none. fp is not const because the branch
        // for the oldest versions may clear it.
        int fp = val("T5_FILTER_PRES_S_TYPE");
        const int st = val("T5_STRAINER_S_TYPE");
        int fp2 = 0;
        int re = 0;
        bool diff = false;
        bool tdh = false;
        // From 140 on the filter outlet and the pump have sensor types of their own. From 103 to
        // 139 the pump is not looked at and re stays 0. Below 103 one setting stands for both
        // sides of the filter, and tdh stays false.
        if (v >= 140) {
            fp2 = val("T5_FILTER2_PRES_S_TYPE");
            re = val("T5_RECIRC_EFF_S_TYPE");
            diff = (fp == 1 || fp == 5) && fp2 == 1;
            tdh = (fp == 1 || fp == 5 || re == 1) && st == 1 && set("T3_SHOW_TDH");
        } else if (v >= 103) {
            fp2 = val("T5_FILTER2_PRES_S_TYPE");
            diff = (fp == 1 || fp == 5) && fp2 == 1;
            tdh = (fp == 1 || fp == 5) && st == 1 && set("T3_SHOW_TDH");
        } else {
            // Below 100 type 3 counts as no sensor. It is cleared before the copy to fp2, so at
            // version 99 both sides become 0, while at version 101 both stay 3.
            if (v < 100 && fp == 3)
                fp = 0;
            fp2 = fp;
            diff = fp == 1;
        }
        KEventGroup *pressure = nullptr;
        if (fp != 0 || fp2 != 0 || re != 0) {
            // The difference also shows when fp2 has the bit of value 2, as types 2 and 3 do, and
            // the trigger setting is on, even if diff is false.
            const bool showDiff = diff || ((fp2 & 2) != 0 && set("T3_BW_PSI_TRIGGER_EN"));
            // Type 1 needs a limit other than 0. Other types go by the bit of value 2: types 2 and
            // 3 have it and show the high alarm without looking at a limit, type 5 (binary 101)
            // does not.
            const bool inHigh = fp == 1 ? val("T2_FILTER_IN_HIGH") != 0 : (fp & 2) != 0;
            const bool inLow = fp == 1 && set("T2_FILTER_IN_LOW");
            const bool outHigh = fp2 == 1 && set("T2_FILTER_OUT_HIGH");
            const bool outLow = fp2 == 1 && set("T2_FILTER_OUT_LOW");
            const bool pumpHigh = re == 1 && set("T2_RECIRC_EFF_HIGH");
            const bool pumpLow = re == 1 && set("T2_RECIRC_EFF_LOW");
            // Made only if a lane will go into it, so no number is drawn for an empty group.
            // Otherwise pressure stays null, which the strainer part tests.
            if (showDiff || inHigh || inLow || outHigh || outLow || pumpHigh || pumpLow) {
                // The title mentions Vac as soon as a strainer sensor is configured, even if its
                // lanes are then left out for want of a limit.
                pressure =
                    newGroup(fp == 5 || st != 0 ? QStringLiteral("Prsr. & Vac") : QStringLiteral("Prsr."), nextUid());
                if (showDiff)
                    ZEN_LINE(pressure, "Diff", {"T3_ALM_HIGH_FILTER_DIFF", R});
                if (inHigh || inLow) {
                    line = new KEventLine(QStringLiteral("Infl"));
                    if (inHigh)
                        comp(line, "T3_ALM_HIGH_FILTER_IN", R);
                    if (inLow)
                        comp(line, "T3_ALM_LOW_FILTER_IN", B);
                    pressure->AddLine(line);
                }
                if (outHigh || outLow) {
                    line = new KEventLine(QStringLiteral("Effl"));
                    if (outHigh)
                        comp(line, "T3_ALM_HIGH_FILTER_OUT", R);
                    if (outLow)
                        comp(line, "T3_ALM_LOW_FILTER_OUT", B);
                    pressure->AddLine(line);
                }
                if (pumpHigh || pumpLow) {
                    line = new KEventLine(QStringLiteral("PmpEff"));
                    if (pumpHigh)
                        comp(line, "T3_ALM_HIGH_RECIRC_EFF", R);
                    if (pumpLow)
                        comp(line, "T3_ALM_LOW_RECIRC_EFF", B);
                    pressure->AddLine(line);
                }
            }
        }
        const bool strainerLow = set("T2_STRAINER_LOW");
        const bool strainerHigh = v >= 140 && set("T2_STRAINER_HIGH");
        // This part may be the first to need the group. It then makes it under the title with Vac,
        // and otherwise adds its lanes to the one made above.
        if (st != 0 && (strainerLow || strainerHigh)) {
            if (!pressure)
                pressure = newGroup(QStringLiteral("Prsr. & Vac"), nextUid());
            if (strainerLow)
                ZEN_LINE(pressure, "Strainr", {"T3_ALM_HIGH_STRAINER", R});
            if (strainerHigh)
                ZEN_LINE(pressure, "Strnr Wrn", {"T3_ALM_HIGH_STRAINERW", O});
            // tdh was worked out above but is tested inside this block, so the lane also needs one
            // of the two strainer limits.
            if (tdh)
                ZEN_LINE(pressure, "TDH", {"T3_ALM_HIGH_TDH", R}, {"T3_ALM_LOW_TDH", B});
        }
        // Appended after both parts have had their turn, so the group enters the list once and
        // with all its lanes.
        if (pressure)
            groups.append(pressure);
    }

    // 17. Surge level
    {
        const quint16 s = val("T5_SRG_LVL_S_TYPE");
        // Below version 100 type 3 counts as no sensor, as it does for the filter pressure. At
        // version 99 it gives no group, at version 100 it gives one.
        if (s != 0 && !(v < 100 && s == 3)) {
            // The high alarm is for type 1 with a limit set; the other types get the lane with the
            // low alarm and without the high one.
            const bool high = s == 1 && set("T2_SURGE_HIGH");
            QString label = QStringLiteral("Surge Lvl");
            QString received;
            // A received name of more than 12 characters is ignored and the default is used.
            if (v >= 106 && receivedText("PC_SURGE_LABEL", received) && received.size() <= 12)
                label = received;
            g = newGroup(label, nextUid());
            // Cut to five characters to leave room for the suffix: Surge Lvl becomes Surge HL.
            line = new KEventLine(label.left(5) + QStringLiteral(" HL"));
            if (high)
                comp(line, "T3_ALM_HIGH_SURGE", R);
            if (high && v >= 220 && set("T3_SURGE_SAFETY_EO_EN"))
                comp(line, "T3_ALM_EO_HI_SURGE", O);
            comp(line, "T3_ALM_LOW_SURGE", B);
            if (set("PC_RECIRC_RELAY"))
                comp(line, "T3_ALM_EO_LOW_SURGE", O);
            g->AddLine(line);
            groups.append(g);
        }
    }

    // 18. Surge safety
    if (v >= 220 && set("T5_SURGE_SAFETY_SNS_TYPE")) {
        // Independent of the level sensor above: a system can have both groups, either one or
        // neither.
        g = newGroup(QStringLiteral("Surge Safety"), nextUid());
        line = new KEventLine(QStringLiteral("SrgSfty"));
        comp(line, "T3_ALM_HI_SURGE_SAFETY", R);
        // The same setting also adds T3_ALM_EO_HI_SURGE to the surge level lane, so it affects two
        // groups.
        if (set("T3_SURGE_SAFETY_EO_EN"))
            comp(line, "T3_ALM_EO_SURGE_SAFETY", O);
        g->AddLine(line);
        groups.append(g);
    }

    // 19. Miscellaneous alarms
    g = newGroup(QStringLiteral("Misc Alarms"), nextUid());
    // Has no condition, like Flow and Emergency Off at the start, so the group is there with any
    // settings.
    ZEN_LINE(g, "Bat Low", {"T3_ALM_LOW_BATTERY", R});
    groups.append(g);

    // 20. Power saver
    if ((mD || v >= 106) && set("T3_RC_NRG_EN")) {
        // Model D has this group at any version, B and C from 106 on.
        g = newGroup(QStringLiteral("Power Saver"), nextUid());
        ZEN_LINE(g, "PS On", {"T3_ENERGYSAVER", G});
        ZEN_LINE(g, "PS Slp", {"T3_SLEEPING", B});
        groups.append(g);
    }

    // 21. Relay expansion boxes
    if (v >= 140) {
        // Read up front so that the group is made only if a box is present. Boxes 1 and 3 give one
        // group with the lanes Rly Exp 1 and Rly Exp 3.
        const bool box1 = set("T3_EXP_RELAY_BOX1");
        const bool box2 = set("T3_EXP_RELAY_BOX2");
        const bool box3 = set("T3_EXP_RELAY_BOX3");
        if (box1 || box2 || box3) {
            g = newGroup(QStringLiteral("Rly Exp"), nextUid());
            if (box1)
                ZEN_LINE(g, "Rly Exp 1", {"T3_ALM_FS_EXP1", R});
            if (box2)
                ZEN_LINE(g, "Rly Exp 2", {"T3_ALM_FS_EXP2", R});
            if (box3)
                ZEN_LINE(g, "Rly Exp 3", {"T3_ALM_FS_EXP3", R});
            groups.append(g);
        }
    }

    // 22. Access
    AddAccessGroup(system, groups, nextUid());
}
