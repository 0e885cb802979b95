/*
 * Carries set requests, access changes and site queries from the value models to the session's
 * KProxy. SetServiceOf picks who serves a session: the session itself, an adapter around its proxy
 * reference, or nobody. The adapter looks the proxy up afresh in each call and gives a refusing or
 * empty answer once it is gone, so an adapter may outlive its session. The SetBytes helpers build
 * the byte arrays that such requests carry.
 */
#include "console/KSetService.h"

#include "comm/KBSMP.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "console/KMTSession.h"
#include "datadict/KMib.h"
#include "datadict/Kdbmgr.h"
#include "platform/text/Cp1252.h"

namespace {

class KProxySetService : public KSetService {
public:
    explicit KProxySetService(std::shared_ptr<const KProxyRef> proxy) : m_proxy(std::move(proxy)) {}

    bool setValueFor(KPollModel *model, quint16 code, const QByteArray &value, const QString &text, char subCommand,
                     bool longSet) override
    {
        // The pointer is used within this call and not stored, because the reference can be
        // cleared between two calls and a kept copy would outlast the proxy.
        KProxy *proxy = m_proxy->get();
        return proxy && proxy->setValueFor(model, code, code, value, text, subCommand, longSet);
    }
    bool setValues(KPollModel *model, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                   const QString &text, bool flag) override
    {
        KProxy *proxy = m_proxy->get();
        return proxy && proxy->setValues(model, codes, values, text, flag);
    }
    bool setValue(quint16 code, const QByteArray &value, const QString &text, char subCommand, bool longSet) override
    {
        KProxy *proxy = m_proxy->get();
        return proxy && proxy->setValue(code, value, text, subCommand, longSet);
    }
    int changeAccessLevel() override
    {
        KProxy *proxy = m_proxy->get();
        // Without a proxy the answer is NoAccess, so a caller comparing levels does not go on with
        // an earlier one.
        return proxy ? proxy->changeAccessLevel() : int(KProxy::NoAccess);
    }
    void bringConsoleToTop() override
    {
        if (KProxy *proxy = m_proxy->get())
            proxy->bringConsoleToTop();
    }
    bool canSend() const override
    {
        const KProxy *proxy = m_proxy->get();
        return proxy && proxy->getMonitorState() == KProxy::Monitoring;
    }
    bool startSetList(const std::vector<quint16> &codes, const std::vector<QByteArray> &values) override
    {
        KProxy *proxy = m_proxy->get();
        if (!proxy)
            return false;
        // startSetList takes no arguments, so codes and values must both be handed over before it;
        // otherwise it would start from whatever the proxy held earlier.
        proxy->setSetListCodes(codes);
        proxy->setSetListValues(values);
        return proxy->startSetList();
    }
    bool startConfigDownload() override
    {
        KProxy *proxy = m_proxy->get();
        return proxy && proxy->startConfigDownload();
    }
    bool startMonitorLog() override
    {
        KProxy *proxy = m_proxy->get();
        return proxy && proxy->startMonitorLog();
    }
    void stopMonitorLog() override
    {
        if (KProxy *proxy = m_proxy->get())
            proxy->stopMonitorLog();
    }
    QString GetSiteDirectory() const override
    {
        KProxy *proxy = m_proxy->get();
        return proxy && proxy->getSite() ? proxy->getSite()->getSiteDirectory() : QString();
    }
    std::vector<quint16> GetStatusReportCodes() override
    {
        KProxy *proxy = m_proxy->get();
        KMib *mib = Kdbmgr::getMib();
        if (!mib || !proxy || !proxy->getSite())
            return {};
        return mib->getStatRptCodesForSite(proxy->getSite());
    }

private:
    // Cleared when the session goes or its adapter ends.
    std::shared_ptr<const KProxyRef> m_proxy;
};

} // namespace

// Null means that nothing can be sent, and callers must test for it. A session that is its own
// service comes back in a pointer without ownership, which does not keep the session alive and
// must not be used after its destruction.
std::shared_ptr<KSetService> SetServiceOf(KMTSession *session)
{
    // An ended session sends nothing.
    if (!session || session->HasEnded())
        return nullptr;
    // The session owns itself: the pointer shares nothing.
    if (auto *own = dynamic_cast<KSetService *>(session))
        return std::shared_ptr<KSetService>(std::shared_ptr<void>(), own);
    if (auto *proxySession = dynamic_cast<KProxyMTSession *>(session))
        return std::make_shared<KProxySetService>(proxySession->proxyRef());
    return nullptr;
}

QByteArray SetBytes16(quint16 value)
{
    return KBSMP::valueBytes(value).left(2);
}

QByteArray SetBytes32(quint32 value)
{
    return KBSMP::valueBytes(value).left(4);
}

QByteArray SetBytesText(const QString &text)
{
    return zen::toCp1252(text);
}
