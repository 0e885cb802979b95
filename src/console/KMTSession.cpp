#include "console/KMTSession.h"

#include "comm/session/KProxy.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"

namespace {
KProxyMTSession::AccessLevelSource &accessLevelSource()
{
    static KProxyMTSession::AccessLevelSource source;
    return source;
}
} // namespace

void KProxyMTSession::SetAccessLevelSource(AccessLevelSource source)
{
    accessLevelSource() = std::move(source);
}

quint16 KProxyMTSession::getValue(quint16 code)
{
    return m_proxy.getValue(code);
}

QString KProxyMTSession::GetSystemType() const
{
    return m_proxy.GetSystemType();
}

QString KProxyMTSession::GetSystemVersion() const
{
    return m_proxy.GetSystemVersion();
}

int KProxyMTSession::showMessage(const QString &text, const QString &caption, unsigned style)
{
    return m_proxy.showMessage(text, caption, style);
}

quint16 KProxyMTSession::getValueByName(const QString &codeName, bool report)
{
    return m_proxy.getValueByName(codeName, report);
}

QString KProxyMTSession::GetSiteName() const
{
    return m_proxy.GetSiteName();
}

KSystemTbl &KProxyMTSession::getSystemTbl()
{
    return m_proxy.getSystemTbl();
}

int KProxyMTSession::getCurrentAccessLevel() const
{
    const AccessLevelSource &source = accessLevelSource();
    if (source)
        return source(m_proxy);
    // The session reads the level from the controller's access values for the
    // types it has rules for; for the others it would box at every ask, and
    // the console treats them as view only.
    return KProxy::knowsAccessLevels(m_proxy.GetSystemType()) ? m_proxy.getCurrentAccessLevel() : int(KProxy::ViewOnly);
}

KRTPollValue *KProxyMTSession::getPollValue(KPollModel *model)
{
    return m_proxy.getPollValue(model);
}

bool KMTSession::lookupCode(const QString &codeName, quint16 &code, bool report)
{
    if (m_loadCache) {
        const auto it = m_loadCache->codes.constFind(codeName);
        if (it != m_loadCache->codes.cend()) {
            code = it.value();
            return true;
        }
    }
    KCodesdb *db = Kdbmgr::getCodesDb(GetSysTypeVer());
    code = 0;
    if (!db || !db->lookupHexValForCodeStr(codeName, code, report))
        return false;
    if (m_loadCache)
        m_loadCache->codes.insert(codeName, code);
    return true;
}

bool KMTSession::lookupAttribute(const QString &attribute, QString &value)
{
    if (m_loadCache) {
        const auto it = m_loadCache->attributes.constFind(attribute);
        if (it != m_loadCache->attributes.cend()) {
            value = it.value();
            return true;
        }
    }
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (!sys || attribute.isEmpty() || !sys->lookupStrVal(GetSysTypeVer(), attribute, value, false))
        return false;
    if (m_loadCache)
        m_loadCache->attributes.insert(attribute, value);
    return true;
}

bool KMTSession::lookupLabel(quint16 code, QString &label)
{
    if (m_loadCache) {
        const auto it = m_loadCache->labels.constFind(code);
        if (it != m_loadCache->labels.cend()) {
            label = it.value();
            return true;
        }
    }
    KCodesdb *db = Kdbmgr::getCodesDb(GetSysTypeVer());
    if (!db || !db->lookupLabelForHexVal(code, label))
        return false;
    // Labels with macros follow the current values: never kept.
    if (label.contains(QLatin1String("$$")))
        Kdbmgr::expandLabelMacros(&getSystemTbl(), label);
    else if (m_loadCache)
        m_loadCache->labels.insert(code, label);
    return true;
}
