/*
 * Decides whether an entry is available, from the user's access level and a named condition on the
 * entry's code. SetPreFunc turns the condition's name into a kind once, and IsAvailable later
 * passes that kind to EvaluateKind, which reads current values through the session.
 * EvaluateStrPreFunc does the same for a name given at the time of the call, with a different
 * search order. Many conditions rest on the layout of a code: the top four bits are a table
 * number, the low twelve an index, and within a table the variables of a node repeat at a fixed
 * stride. A condition that cannot be resolved counts as false.
 */
#include "console/KMTEntryModel.h"

#include "console/KMTSession.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kbee.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

#include <array>
#include <initializer_list>

namespace {

// One row of the name tables below, which are searched from the top with a case-sensitive
// comparison.
struct NamedKind {
    const char *name;
    quint8 kind;
};

// Built-in names tried after the system table (an attribute of the same name wins).
constexpr std::array<NamedKind, 14> kNodeKinds{{
    {"isInstalled", KMTEntryModel::PF_IS_INSTALLED},
    {"isAlarmAckAvail", KMTEntryModel::PF_IS_ALARM_ACK_AVAIL},
    {"isPitNormal", KMTEntryModel::PF_IS_PIT_NORMAL},
    {"isPitFull", KMTEntryModel::PF_IS_PIT_FULL},
    {"isWasteBelowSensor", KMTEntryModel::PF_IS_WASTE_BELOW_SENSOR},
    {"isWasteAboveSensor", KMTEntryModel::PF_IS_WASTE_ABOVE_SENSOR},
    {"isVXWCnsmptnOn", KMTEntryModel::PF_IS_VXW_CNSMPTN_ON},
    {"isVXWWaterOn", KMTEntryModel::PF_IS_VXW_WATER_ON},
    {"isTWTemp1Enabled", KMTEntryModel::PF_IS_TW_TEMP1_ENABLED},
    {"isTWTemp2Enabled", KMTEntryModel::PF_IS_TW_TEMP2_ENABLED},
    {"isTWTemp3Enabled", KMTEntryModel::PF_IS_TW_TEMP3_ENABLED},
    {"isTWWater1Enabled", KMTEntryModel::PF_IS_TW_WATER1_ENABLED},
    {"isTWWater2Enabled", KMTEntryModel::PF_IS_TW_WATER2_ENABLED},
    {"isNodeLogged", KMTEntryModel::PF_IS_NODE_LOGGED},
}};

// Names EvaluateStrPreFunc knows itself when given a code.
constexpr std::array<NamedKind, 12> kStrKinds{{
    {"istrue", KMTEntryModel::PF_ISTRUE},
    {"isZero", KMTEntryModel::PF_ISZERO},
    {"isNonZero", KMTEntryModel::PF_ISNONZERO},
    {"op_enabled", KMTEntryModel::PF_OP_ENABLED},
    {"not_op_enabled", KMTEntryModel::PF_NOT_OP_ENABLED},
    {"isInstalled", KMTEntryModel::PF_IS_INSTALLED},
    {"isAlarmAckAvail", KMTEntryModel::PF_IS_ALARM_ACK_AVAIL},
    {"isPitNormal", KMTEntryModel::PF_IS_PIT_NORMAL},
    {"isPitFull", KMTEntryModel::PF_IS_PIT_FULL},
    {"isWasteBelowSensor", KMTEntryModel::PF_IS_WASTE_BELOW_SENSOR},
    {"isWasteAboveSensor", KMTEntryModel::PF_IS_WASTE_ABOVE_SENSOR},
    {"isVXWCnsmptnOn", KMTEntryModel::PF_IS_VXW_CNSMPTN_ON},
}};

KCodesdb *codesOf(KMTSession *session)
{
    return Kdbmgr::getCodesDb(session->GetSysTypeVer());
}

// The code of a name (with the lookup's own report when asked); false when missing.
bool codeOf(KMTSession *session, const char *name, quint16 &code, bool report = true)
{
    return session->lookupCode(QLatin1String(name), code, report);
}

quint16 valueOf(KMTSession *session, quint16 code)
{
    return session->getValue(code);
}

quint16 valueByName(KMTSession *session, const char *name)
{
    return session->getValueByName(QLatin1String(name), true);
}

// Both codes named and the entry's code is one of them.
bool isCode(KMTSession *session, quint16 code, std::initializer_list<const char *> names)
{
    // A name that the lookup does not find is passed over, so the remaining names are still tried.
    for (const char *name : names) {
        quint16 named = 0;
        if (codeOf(session, name, named) && named == code)
            return true;
    }
    return false;
}

// One nonzero access value is enough. OpRules treats it like an option that is switched on.
bool raisedAccess(KMTSession *session)
{
    for (const char *name : {"T3_MGR1_ACCESS", "T3_MGR2_ACCESS", "T3_REP_ACCESS", "T3_FAC_ACCESS"})
        if (valueByName(session, name) != 0)
            return true;
    return false;
}

// A stored condition named by an op_enabled rule: looked up with a message of its own.
bool ruleExpression(KMTSession *session, const char *attribute)
{
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    QString expression;
    if (!sys || !sys->lookupStrVal(session->GetSysTypeVer(), QLatin1String(attribute), expression, false)) {
        session->showMessage(QStringLiteral("SysDB search failed on \"%1\" ").arg(QLatin1String(attribute)),
                             QStringLiteral("Error"), MB_OK);
        return false;
    }
    // The attribute holds the text of an expression, which is parsed and evaluated anew at each
    // call, so the answer follows the current values.
    return preExprEvaluate(session, expression);
}

// Answers op_enabled and, when mirrored, not_op_enabled for one code. Mirroring turns round only
// the option test, not the added expressions or the choice of rule. The two answers are therefore
// not plain opposites: if "temp_avail" is false, T2_TEMP_OFFSET gives false for both. The session
// must not be null, which EvaluateKind checks before it creates an object.
class OpRules {
public:
    OpRules(KMTSession *session, quint16 code, bool mirrored) : m_s(session), m_code(code), m_mirrored(mirrored) {}

    bool option(const char *optionName) const
    {
        const bool set = valueByName(m_s, optionName) != 0;
        // With the option at 0 and one raised access value set, the normal answer is true and the
        // mirrored one false. Raised access thus overrides an option that is off.
        return m_mirrored ? (!set && !raisedAccess(m_s)) : (set || raisedAccess(m_s));
    }
    bool option(const char *optionName, const char *expression) const
    {
        // The expression is evaluated only if the option test passes, so a failing option also
        // avoids the message about a missing attribute.
        return option(optionName) && ruleExpression(m_s, expression);
    }
    // The same test as option(), on the value of a code instead of a named option.
    bool own(quint16 code) const
    {
        const bool set = valueOf(m_s, code) != 0;
        return m_mirrored ? (!set && !raisedAccess(m_s)) : (set || raisedAccess(m_s));
    }
    bool is(std::initializer_list<const char *> names) const { return isCode(m_s, m_code, names); }

    // The first rule that names the code decides, and a code without a rule is judged by its own
    // value. The order matters where a rule has a condition in front of it: if that fails, the
    // code goes on to the rules below.
    bool evaluate() const
    {
        const QString type = m_s->GetSystemType();
        const int version = m_s->GetSysTypeVer().GetVersionNumber();
        const bool vxbf = type == QLatin1String("VXBF") || type == QLatin1String("VXBFC");
        // Version 220 itself does not count, only 221 and up. On other systems the booster codes
        // fall through to the last line.
        const bool boosters = type == QLatin1String("VXBFC") && version > 220;
        // Raised access does not help here while PC_OPT_C7 is 0. In mirrored mode the rule is
        // skipped and the code ends at own(m_code).
        if (!m_mirrored && is({"T3_DECHLOR_OP"}))
            return valueByName(m_s, "PC_OPT_C7") != 0 && own(m_code);
        if (is({"T2_PHUP_FEEDPT"}))
            return option("T3_SETPOINTS_OP", "pHup_avail");
        if (is({"T2_PHDN_FEEDPT"}))
            return option("T3_SETPOINTS_OP", "pHdn_avail");
        if (is({"T2_ORP_FEEDPT"}))
            return option("T3_SETPOINTS_OP", "useORP");
        if (is({"T2_CL_FEEDPT"}))
            return option("T3_SETPOINTS_OP", "usePPM");
        if (is({"T2_TEMP_FEEDPT"}))
            return option("T3_SETPOINTS_OP", "temp_out_avail");
        // Both calls test the same option; they differ in the expression, and both expressions
        // have to hold.
        if (boosters && is({"T2_FEEDPT_BOOSTER_CL", "T2_FEEDPT_BOOSTER_TG_CL"}))
            return option("T3_SETPOINTS_OP", "usePPM") && option("T3_SETPOINTS_OP", "rel_cl_br_booster");
        if (boosters && is({"T2_FEEDPT_BOOSTER_ORP", "T2_FEEDPT_BOOSTER_TG_ORP"}))
            return option("T3_SETPOINTS_OP", "useORP") && option("T3_SETPOINTS_OP", "rel_cl_br_booster");
        if (is({"T3_PROP_ORP"}))
            return option("T3_FEED_MODES_OP", "ORP_used");
        if (is({"T3_PROP_PH"}))
            return option("T3_FEED_MODES_OP", "pHup_avail");
        if (is({"T3_PROP_PHDN"}))
            return option("T3_FEED_MODES_OP", "pHdn_avail");
        if (is({"T3_PROP_PPM"}))
            return option("T3_FEED_MODES_OP", "usePPM");
        // The system type picks the option: VXBF and VXBFC have separate ones for the pH and ORP
        // offsets, while other types share T3_CLBRT_PH_HRR_OP for both.
        if (is({"T2_PH_OFFSET"}))
            return option(vxbf ? "T3_CLBRT_PH_OP" : "T3_CLBRT_PH_HRR_OP");
        if (is({"T2_ORP_OFFSET"}))
            return option(vxbf ? "T3_CLBRT_HRR_OP" : "T3_CLBRT_PH_HRR_OP");
        if (is({"T2_CL_OFFSET"}))
            return option("T3_CLBRT_CL_OP");
        if (is({"T2_TEMP_OFFSET"}))
            return option("T3_CLBRT_TEMP_OP", "temp_avail");
        if (is({"T2_PH_LOW_PT", "T2_PH_HIGH_PT"}))
            return option("T3_ALARMS_OP");
        if (is({"T4_PHUP_LIMIT"}))
            return option("T3_ALARMS_OP", "pHup_avail");
        if (is({"T4_PHDN_LIMIT"}))
            return option("T3_ALARMS_OP", "pHdn_avail");
        if (is({"T2_CL_LOW_PT", "T2_CL_HIGH_PT"}))
            return option("T3_ALARMS_OP", "not_opt_B1");
        if (is({"T2_ORP_LOW_PT", "T2_ORP_HIGH_PT"}))
            return option("T3_ALARMS_OP");
        if (is({"T2_TEMP_LOW_PT", "T2_TEMP_HIGH_PT"}))
            return option("T3_ALARMS_OP", "temp_avail");
        // The code's own value has to be nonzero besides the option, so raised access alone is not
        // enough. Mirrored mode looks at the own value only, through the last line.
        if (!m_mirrored && is({"T3_LSI", "T3_RSI", "T3_DOSAGE"}))
            return valueOf(m_s, m_code) != 0 && option("T3_LSI_OP");
        // T6_GAL is judged by the value of T3_POOLSIZE_OP, not by its own.
        if (is({"T6_GAL"})) {
            quint16 poolSize = 0;
            codeOf(m_s, "T3_POOLSIZE_OP", poolSize);
            return own(poolSize);
        }
        return own(m_code);
    }

private:
    KMTSession *m_s;
    quint16 m_code;
    bool m_mirrored;
};

// ---- node blocks ----------------------------------------------------------------

int tableOf(quint16 code)
{
    // Code 0x6085 belongs to table 6 and has index 0x085, which is 133.
    return code >> 12;
}
int indexOf(quint16 code)
{
    return code & 0x0FFF;
}

int strideOf(KMTSession *session, int table)
{
    return KMTEntryPrefunc::NodeStride(table, session->GetSystemType(), session->GetSysTypeVer().GetVersionNumber());
}

// The variable `name` of the node block of `code` with the given stride; false
// when the block or the name does not resolve inside the code's table.
bool blockVariable(KMTSession *session, quint16 code, int stride, const char *name, quint16 &variable)
{
    quint16 named = 0;
    // A stride of 0 means that the table has no node blocks on this system; the test also keeps
    // the modulo below from dividing by zero.
    if (stride <= 0 || !codeOf(session, name, named))
        return false;
    // Goes back to the start of the code's block and adds the offset of the name, which has to be
    // a variable of the table's first block. With stride 80, code 0x4055 has index 85; a name at
    // index 3 gives 85 - 5 + 3 = 83, so 0x4053.
    const int index = indexOf(code) - indexOf(code) % stride + indexOf(named);
    // A larger index would spill into the table bits and address another table.
    if (index > 0x0FFF)
        return false;
    variable = quint16((code & 0xF000) | index);
    return true;
}

// `value` is left as it was when the variable does not resolve, so callers test the result first.
bool blockValue(KMTSession *session, quint16 code, int stride, const char *name, quint16 &value)
{
    quint16 variable = 0;
    if (!blockVariable(session, code, stride, name, variable))
        return false;
    value = valueOf(session, variable);
    return true;
}

// For a node text of table 1, the variable `name` of that node's table-6 block.
bool twNodeVariable(KMTSession *session, quint16 code, const char *name, quint16 &variable)
{
    quint16 first = 0, last = 0, named = 0;
    // These two names bound the range of node texts in table 1; a code outside it belongs to no
    // node here.
    if (!codeOf(session, "PC_TW_TEMP1_NAME_101", first) || !codeOf(session, "PC_TW_WM2_NAME_108", last))
        return false;
    if (code < first || code > last)
        return false;
    const int stride = strideOf(session, 6);
    if (stride <= 0 || !codeOf(session, name, named))
        return false;
    // Each node has five codes in table 1. The code at first + 7 belongs to node 7 / 5 = 1; with
    // stride 128 and a name at index 2 the result is index 130, so 0x6082. The division has to
    // come before the multiplication, as it drops the position within the five.
    const int index = (code - first) / 5 * stride + indexOf(named);
    if (index > 0x0FFF)
        return false;
    variable = quint16(0x6000 | index);
    return true;
}

// Finds the flag of the node that the code belongs to and tests it for nonzero. Table 1 goes
// through the node's table-6 block, the others stay in their own table. Codes of tables not
// listed, and of table 7 where its stride is 0, count as not installed.
bool isInstalled(KMTSession *session, quint16 code)
{
    quint16 flag = 0;
    bool found = false;
    switch (tableOf(code)) {
    case 1:
        found = twNodeVariable(session, code, "T6_TW_INSTALLED_101", flag);
        break;
    case 2:
        found = blockVariable(session, code, 64, "T2_PLS_INSTALLED_01", flag);
        break;
    case 4:
        found = blockVariable(session, code, strideOf(session, 4), "T4_SF_INSTALLED_51", flag);
        break;
    case 5:
        found = blockVariable(session, code, strideOf(session, 5), "T6_PLS_INSTALLED_76", flag);
        break;
    case 6:
        found = blockVariable(session, code, strideOf(session, 6), "T6_TW_INSTALLED_101", flag);
        break;
    case 7:
        found = blockVariable(session, code, strideOf(session, 7), "T7_IS_ENABLED_01", flag);
        break;
    default:
        break;
    }
    return found && valueOf(session, flag) != 0;
}

// `bit` is a mask, not a bit number. A node that is not installed has no enabled inputs, whatever
// its option bits say.
bool twInputEnabled(KMTSession *session, quint16 code, quint16 bit)
{
    if (!isInstalled(session, code))
        return false;
    quint16 options = 0;
    if (tableOf(code) == 1) {
        if (!twNodeVariable(session, code, "T6_INPUT_OPTS_ENABLE_101", options))
            return false;
        return (valueOf(session, options) & bit) != 0;
    }
    quint16 value = 0;
    return blockValue(session, code, strideOf(session, 6), "T6_INPUT_OPTS_ENABLE_101", value) && (value & bit) != 0;
}

bool wasteStateIs(KMTSession *session, quint16 code, int wanted, bool nonZero = false)
{
    quint16 state = 0;
    if (!blockValue(session, code, strideOf(session, 5), "T5_WASTE_STATE_76", state))
        return false;
    // With `nonZero` set, `wanted` is ignored. An unresolved state has already returned false, so
    // the conditions for zero and for nonzero can both be false.
    return nonZero ? state != 0 : state == wanted;
}

bool isNodeLogged(KMTSession *session, quint16 code)
{
    int node = 0;
    const int table = tableOf(code);
    if (table == 2) {
        // Table 2 has 64 codes per node, so code 0x2085 with index 133 belongs to node 2.
        node = indexOf(code) / 64;
    } else if (table == 4 || table == 5 || table == 6) {
        const int stride = strideOf(session, table);
        if (stride <= 0)
            return false;
        node = indexOf(code) % stride;
    } else {
        return false;
    }
    quint16 first = 0;
    // The flags of the nodes follow one another from T0_IS_000_LOGGED, so the node number is
    // simply added to that code. The sum must stay within the table.
    if (!codeOf(session, "T0_IS_000_LOGGED", first) || indexOf(first) + node > 0x0FFF)
        return false;
    return valueOf(session, quint16(first + node)) != 0;
}

bool isZero(KMTSession *session, quint16 code)
{
    QString name;
    KCodesdb *db = codesOf(session);
    const quint16 value = valueOf(session, code);
    // T4_LSI counts as zero while it lies within its band, both ends included. With a band of 10
    // to 20 a value of 15 is zero, but 0 is not. PF_ISNONZERO negates this answer and so follows
    // the same band.
    if (db && db->lookupCodeStrForHexVal(code, name) && name == QLatin1String("T4_LSI")) {
        const quint16 low = valueByName(session, "T4_LSI_LO_BAND");
        const quint16 high = valueByName(session, "T4_LSI_HI_BAND");
        return low <= value && value <= high;
    }
    return value == 0;
}

} // namespace

// ---- entry model ---------------------------------------------------------------

KMTEntryModel::KMTEntryModel(const QString &prefunc, KMTSession *session, const QString &viewSecurity)
    : m_session(session)
{
    // A null string keeps the member's default, while an empty one replaces it and gives level 0.
    if (!viewSecurity.isNull())
        m_viewSecurity = viewSecurity;
    SetPreFunc(prefunc);
}

// Tries the five general names first, then the system table, then kNodeKinds, and at last the "z"
// prefix. The results of an earlier call are cleared first, so a new name cannot be evaluated with
// an old expression.
void KMTEntryModel::SetPreFunc(const QString &prefunc)
{
    m_preFunc = prefunc;
    m_expression.clear();
    m_zName.clear();
    m_preFuncKind = PF_NONE;
    if (prefunc == QLatin1String("istrue")) {
        m_preFuncKind = PF_ISTRUE;
    } else if (prefunc == QLatin1String("isZero")) {
        m_preFuncKind = PF_ISZERO;
    } else if (prefunc == QLatin1String("isNonZero")) {
        m_preFuncKind = PF_ISNONZERO;
    } else if (prefunc == QLatin1String("op_enabled")) {
        m_preFuncKind = PF_OP_ENABLED;
    } else if (prefunc == QLatin1String("not_op_enabled")) {
        // The lookup puts the attribute's text into m_expression. It is kept there, and
        // IsAvailable evaluates it without searching the table again.
        m_preFuncKind = PF_NOT_OP_ENABLED;
    } else if (m_session && m_session->lookupAttribute(prefunc, m_expression)) {
        m_preFuncKind = PF_SYSTABLE;
    } else {
        for (const NamedKind &k : kNodeKinds)
            if (prefunc == QLatin1String(k.name)) {
                m_preFuncKind = k.kind;
                return;
            }
        // All leading "z" letters are dropped, so "zzName" leaves "Name". This comes after the
        // table search, so an attribute that starts with "z" is found under its full name.
        if (prefunc.startsWith(QLatin1Char('z'))) {
            m_zName = prefunc;
            while (m_zName.startsWith(QLatin1Char('z')))
                m_zName.remove(0, 1);
            m_preFuncKind = PF_ZNAME;
            return;
        }
        // The kind stays PF_NONE, for which EvaluateKind returns false, so an entry with an
        // unknown condition is not available.
        if (m_session)
            m_session->showMessage(QStringLiteral("KMTEntryModel: No preFunc [%1]").arg(prefunc),
                                   QStringLiteral("Error"), MB_TASKMODAL);
    }
}

bool KMTEntryModel::IsAvailable() const
{
    if (!m_session)
        return false;
    // The access level is tested before the condition, so a user below the required level causes
    // no evaluation and none of its messages.
    if (m_session->getCurrentAccessLevel() < GetSecurityLevel(m_viewSecurity))
        return false;
    return KMTEntryPrefunc::EvaluateKind(m_session, m_preFuncKind, m_code, m_expression);
}

int KMTEntryModel::GetSecurityLevel(const QString &text) const
{
    return GetSecurityLevel(m_session, text);
}

// The first letter of the text gives the level, from 1 to 6, and the case matters only for "t": a
// small one is level 5, a capital one starts the name of a value. Empty text and unknown letters
// give 0, the lowest of the fixed levels.
int KMTEntryModel::GetSecurityLevel(KMTSession *session, const QString &text)
{
    if (text.isEmpty())
        return 0;
    switch (text[0].unicode()) {
    case 'A':
    case 'a':
    case 'V':
    case 'v':
        return 1;
    case 'O':
    case 'o':
        return 2;
    case 'M':
    case 'm':
        return 3;
    case 'I':
    case 'i':
        return 4;
    case 'R':
    case 'r':
    case 't':
        return 5;
    case 'F':
    case 'f':
        return 6;
    case 'T': {
        const QChar second = text.size() > 1 ? text[1] : QChar();
        // A nonzero value lowers the required level from 3 to 2. Without a session the stricter 3
        // applies.
        if (second == QLatin1Char('3'))
            return session && session->getValueByName(text, true) != 0 ? 2 : 3;
        if (second == QLatin1Char('5')) {
            // Versions below 102 use the fixed level 2. From 102 on the stored value counts from
            // 0, so a value of 3 requires level 4.
            if (!session || session->GetSysTypeVer().GetVersionNumber() < 102)
                return 2;
            return int(session->getValueByName(text, true)) + 1;
        }
        return 5;
    }
    default:
        return 0;
    }
}

// ---- conditions ----------------------------------------------------------------

int KMTEntryPrefunc::NodeStride(int table, const QString &systemType, int version)
{
    // The NCVXW type has the small blocks at any version, and other types have them below version
    // 20. Table 2 is the same for both.
    const bool small = systemType == QLatin1String("NCVXW") || version < 20;
    switch (table) {
    case 2:
        return 64;
    case 4:
        return small ? 64 : 80;
    case 5:
        return small ? 48 : 80;
    case 6:
        return small ? 80 : 128;
    case 7:
        // 0 tells the callers that there are no blocks, and they then treat the variable as not
        // resolved.
        return small ? 0 : 80;
    default:
        return 0;
    }
}

// The null test here covers the helpers above, which use the session without a check of their own.
// `expression` matters for PF_SYSTABLE only, and unknown kinds give false.
bool KMTEntryPrefunc::EvaluateKind(KMTSession *session, int kind, quint16 code, const QString &expression)
{
    if (!session)
        return false;
    switch (kind) {
    case KMTEntryModel::PF_ISTRUE:
        return valueOf(session, code) != 0;
    case KMTEntryModel::PF_ISZERO:
        return isZero(session, code);
    case KMTEntryModel::PF_ISNONZERO:
        return !isZero(session, code);
    case KMTEntryModel::PF_OP_ENABLED:
        return OpRules(session, code, false).evaluate();
    case KMTEntryModel::PF_NOT_OP_ENABLED:
        return OpRules(session, code, true).evaluate();
    case KMTEntryModel::PF_SYSTABLE:
        return preExprEvaluate(session, expression);
    case KMTEntryModel::PF_IS_INSTALLED:
        return isInstalled(session, code);
    case KMTEntryModel::PF_IS_ALARM_ACK_AVAIL: {
        quint16 alarm = 0, waste = 0;
        const int stride = strideOf(session, 5);
        // Both states have to resolve and both have to be 1.
        return blockValue(session, code, stride, "T5_ALARM_STATE_76", alarm) &&
               blockValue(session, code, stride, "T5_WASTE_STATE_76", waste) && alarm == 1 && waste == 1;
    }
    case KMTEntryModel::PF_IS_PIT_NORMAL:
        return wasteStateIs(session, code, 1);
    case KMTEntryModel::PF_IS_PIT_FULL:
        return wasteStateIs(session, code, 2);
    case KMTEntryModel::PF_IS_WASTE_BELOW_SENSOR:
        return wasteStateIs(session, code, 0);
    case KMTEntryModel::PF_IS_WASTE_ABOVE_SENSOR:
        return wasteStateIs(session, code, 0, true);
    case KMTEntryModel::PF_IS_VXW_CNSMPTN_ON: {
        quint16 value = 0;
        return blockValue(session, code, 64, "T2_CNSMPTN_ENABLE_01", value) && value != 0;
    }
    case KMTEntryModel::PF_IS_VXW_WATER_ON: {
        quint16 value = 0;
        return blockValue(session, code, 64, "T2_WATERCOUNT_ENABLE_01", value) && value != 0;
    }
    case KMTEntryModel::PF_IS_TW_TEMP1_ENABLED:
        // The five inputs share one option word, one bit each. A value of 9 is 8 + 1, so the first
        // temperature and the first water input are enabled.
        return twInputEnabled(session, code, 1);
    case KMTEntryModel::PF_IS_TW_TEMP2_ENABLED:
        return twInputEnabled(session, code, 2);
    case KMTEntryModel::PF_IS_TW_TEMP3_ENABLED:
        return twInputEnabled(session, code, 4);
    case KMTEntryModel::PF_IS_TW_WATER1_ENABLED:
        return twInputEnabled(session, code, 8);
    case KMTEntryModel::PF_IS_TW_WATER2_ENABLED:
        return twInputEnabled(session, code, 16);
    case KMTEntryModel::PF_IS_NODE_LOGGED:
        return isNodeLogged(session, code);
    default:
        return false;
    }
}

bool KMTEntryPrefunc::EvaluateStrPreFunc(KMTSession *session, quint16 code, const QString &prefunc)
{
    // Tested before the session, so these two names give true even without one.
    if (prefunc == QLatin1String("true") || prefunc == QLatin1String("(null)"))
        return true;
    if (prefunc == QLatin1String("false") || !session)
        return false;
    // Code 0 stands for no code: names that need one are skipped and can then be found only as an
    // attribute or by the "z" prefix.
    if (code != 0) {
        // Here the built-in names win over attributes of the same name. For a node name such as
        // "isPitFull" this is the reverse of SetPreFunc.
        for (const NamedKind &k : kStrKinds)
            if (prefunc == QLatin1String(k.name))
                return EvaluateKind(session, k.kind, code, QString());
        // Codes that hold no text count as blank.
        if (prefunc == QLatin1String("str_blank"))
            return session->getSystemTbl().getString(code).isEmpty();
        if (prefunc == QLatin1String("str_notblank"))
            return !session->getSystemTbl().getString(code).isEmpty();
    }
    QString name = prefunc;
    QString expression;
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (sys && !name.isEmpty() && sys->lookupStrVal(session->GetSysTypeVer(), name, expression, false))
        return preExprEvaluate(session, expression);
    if (name.startsWith(QLatin1Char('z'))) {
        while (name.startsWith(QLatin1Char('z')))
            name.remove(0, 1);
        const int result = KMTEntryPrefunc::EvaluateZPreFunc(session, code, name);
        // A negative result means that the name is not known there, and the search ends in the
        // message below.
        if (result >= 0)
            return result != 0;
        // Puts back a single "z" for the message, so "zzName" is reported as "zName".
        name.prepend(QLatin1Char('z'));
    }
    session->showMessage(QStringLiteral("KMTEntryPrefunc::EvaluateStrPreFunc() No preFunc [%1]").arg(name),
                         QStringLiteral("Error"), MB_OK);
    return false;
}

bool preExprEvaluate(KMTSession *session, const QString &expression)
{
    bool result = false;
    // `result` counts only if evaluate() returns true. Text that cannot be evaluated gives a
    // message and false, so a faulty condition hides an entry rather than showing it.
    if (session && Kbee().evaluate(session, expression, result))
        return result;
    if (session)
        session->showMessage(QStringLiteral("preExprEvaluate: Error parsing \"%1\"").arg(expression),
                             QStringLiteral("Error"), MB_OK);
    return false;
}
