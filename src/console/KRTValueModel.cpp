/*
 * Ties one controller value to its label, display information, set-function and shared poll value.
 * Construction looks these up by code through the session and the databases and then registers the
 * model; destruction takes it off again. The first OnValueChanged marks the model initialised and
 * has the session check its current page. Where a session is needed and there is none, the methods
 * fall back to zero, an empty or last known text, or read only.
 */
#include "console/KRTValueModel.h"

#include "comm/session/KRTPollValue.h"
#include "console/KMTSession.h"
#include "console/KSetFunctions.h"
#include "datadict/KCodesdb.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KMib.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"

namespace {

// Without a session the code is 0.
quint16 codeOfName(KMTSession *session, const QString &codeName)
{
    quint16 code = 0;
    if (session)
        session->lookupCode(codeName, code, true);
    return code;
}

} // namespace

KRTValueModel::KRTValueModel()
{
    KMTEntryModel::SetTestedCode(kNoCode);
}

KRTValueModel::KRTValueModel(quint16 code, const QString &prefunc, const QString &setFunction, KMTSession *session,
                             const QString &viewSecurity, const QString &setSecurity)
    : KMTEntryModel(prefunc, session, viewSecurity)
{
    construct(code, setFunction, setSecurity);
}

KRTValueModel::KRTValueModel(const QString &codeName, const QString &prefunc, const QString &setFunction,
                             KMTSession *session, const QString &viewSecurity, const QString &setSecurity)
    : KMTEntryModel(prefunc, session, viewSecurity)
{
    construct(codeOfName(session, codeName), setFunction, setSecurity);
}

// Shared by both constructors; the base class already holds the session by then. The display and
// label codes must be set before the label lookup and LoadDisplayInfo, which search by them.
void KRTValueModel::construct(quint16 code, const QString &setFunction, const QString &setSecurity)
{
    KMTEntryModel::SetTestedCode(code);
    m_active = true;
    BindSetFunction(setFunction);
    m_displayCode = m_entryCode = m_labelCode = code;
    // Only a null text keeps the default "Op"; an empty but non-null text replaces it.
    if (!setSecurity.isNull())
        m_setSecurity = setSecurity;
    if (KMTSession *session = GetSession())
        session->lookupLabel(m_labelCode, m_strLabel);
    LoadDisplayInfo();
    // A model with this set-function counts as initialised from the start, so a page does not wait
    // for its value.
    m_initialised = setFunction == QLatin1String("factory_dflt");
    m_gridRow = -1;
    FreeSetList();
    // Registration comes last, so the session is handed a model whose codes and initialised state
    // are already set.
    if (KMTSession *session = GetSession())
        SetPollValue(session->getPollValue(this));
}

KRTValueModel::~KRTValueModel()
{
    // The poll value is shared and outlives this model, so it must drop its pointer here.
    if (KRTPollValue *value = GetPollValue()) {
        value->RemoveModel(this);
        SetPollValue(nullptr);
    }
}

void KRTValueModel::BindSetFunction(const QString &text)
{
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    // "edit 5" binds "edit". A text without a blank, or with one at its very start, is taken
    // whole.
    m_setFunctionName = blank > 0 ? text.left(blank) : text;
    // Cleared before Bind, so a read-only mark set while binding would last.
    m_readOnly = false;
    m_setFunction = KSetFunctions::Bind(*this, m_setFunctionName);
}

quint16 KRTValueModel::GetPollCode() const
{
    // A model that is switched off offers no code to poll but keeps its own code for the other
    // methods.
    return m_active ? GetCode() : kNoCode;
}

quint16 KRTValueModel::GetValue() const
{
    KMTSession *session = GetSession();
    // A result of 0 can mean a true zero or no session.
    return session ? session->getValue(GetCode()) : 0;
}

bool KRTValueModel::IsValueNonZero() const
{
    return GetValue() != 0;
}

QString KRTValueModel::GetValueText(bool format) const
{
    KMTSession *session = GetSession();
    KMib *mib = Kdbmgr::getMib();
    if (GetCode() == kNoCode || !session || !mib)
        return {};
    KSystemTbl &values = session->getSystemTbl();
    QString dispType, text;
    // The type comes from the display code, while address and data type come from the value's own
    // code. It is resolved anew on each call, since a selection type depends on the current
    // values.
    mib->getDispType(values, m_displayCode, dispType);
    mib->formatValue(values.getaddr(GetCode()), values.getDataType(GetCode()), dispType, text, values, format);
    return text;
}

QString KRTValueModel::LoadDisplayInfo()
{
    KMTSession *session = GetSession();
    KMib *mib = Kdbmgr::getMib();
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    if (!session || !mib || !disp)
        return m_dispType;
    KMTLoadCache *cache = session->GetLoadCache();
    // A hit skips the database search. Scale and offset are copied only if the entry has them;
    // otherwise the model keeps its own.
    if (cache) {
        const auto it = cache->displays.constFind(m_displayCode);
        if (it != cache->displays.cend()) {
            m_dispType = it->dispType;
            m_argType = it->argType;
            m_units = it->units;
            if (it->scaled) {
                m_scale = it->scale;
                m_offset = it->offset;
            }
            m_decimals = DecimalsOf(m_argType);
            return m_dispType;
        }
    }
    KSystemTbl &values = session->getSystemTbl();
    QString dispType;
    mib->getDispType(values, m_displayCode, dispType);
    m_dispType = dispType;
    KMTLoadCache::DisplayInfo info;
    // Resolving a selection type may have moved the current row.
    if (!dispType.isEmpty() && disp->findDisplayType(session->GetSysTypeVer(), dispType)) {
        disp->getFieldStr(KDisplaydb::ARGTYPE, m_argType);
        disp->getFieldStr(KDisplaydb::UNITS, m_units);
        // Works on copies, so a failed lookup leaves the members as they were.
        int scale = m_scale, offset = m_offset;
        if (mib->getScaleAndOffset(dispType, scale, offset, values)) {
            m_scale = info.scale = scale;
            m_offset = info.offset = offset;
            info.scaled = true;
        }
        // Selection types resolve by the current values: never kept.
        QString stored;
        // The test is on the stored type, not on m_dispType, which may already hold the type that
        // a selection was resolved to.
        KCodesdb *db = Kdbmgr::getCodesDb(session->GetSysTypeVer());
        if (cache && db && db->lookupDispTypeForHexVal(m_displayCode, stored) &&
            !stored.startsWith(QLatin1String("USELECTION"))) {
            info.dispType = m_dispType;
            info.argType = m_argType;
            info.units = m_units;
            cache->displays.insert(m_displayCode, info);
        }
    }
    m_decimals = DecimalsOf(m_argType);
    return m_dispType;
}

int KRTValueModel::DecimalsOf(const QString &argType)
{
    const qsizetype p = argType.indexOf(QLatin1String("DECPT"));
    // Covers both a missing "DECPT" (-1) and one at the start (0), which has no character before
    // it. "2DECPT" gives 2, "5DECPT" gives 0.
    if (p < 1)
        return 0;
    const QChar digit = argType[p - 1];
    return digit >= QLatin1Char('1') && digit <= QLatin1Char('4') ? digit.unicode() - '0' : 0;
}

// Looks the label up again on each call, passing the current values; without a session the last
// label is returned.
QString KRTValueModel::GetLabel()
{
    if (KMTSession *session = GetSession())
        Kdbmgr::getLabelForHexVal(session->GetSysTypeVer(), m_labelCode, m_strLabel, &session->getSystemTbl());
    return m_strLabel;
}

void KRTValueModel::OnValueChanged(bool notifySiblings)
{
    if (!m_initialised) {
        // Set before the session checks the page, as that check may ask this very model.
        m_initialised = true;
        if (KMTSession *session = GetSession())
            session->CheckCurrentPageReady();
    }
    if (notifySiblings && GetPollValue())
        GetPollValue()->NotifyOtherModels(this);
}

void KRTValueModel::SetPolled(bool polled)
{
    m_active = polled;
    // No value will arrive for a model that is not polled, so it must not hold up its page.
    // Switching polling on again does not reset the flag.
    if (!polled)
        m_initialised = true;
}

bool KRTValueModel::IsReadOnlyForSession() const
{
    if (m_readOnly)
        return true;
    KMTSession *session = GetSession();
    // Access equal to the required level is enough; without a session the value is read only.
    return !session || session->getCurrentAccessLevel() < GetSecurityLevel(m_setSecurity);
}
