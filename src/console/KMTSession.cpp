#include "console/KMTSession.h"

#include "comm/session/KProxy.h"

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
    return source ? source(m_proxy) : 1;
}

KRTPollValue *KProxyMTSession::getPollValue(KPollModel *model)
{
    return m_proxy.getPollValue(model);
}
