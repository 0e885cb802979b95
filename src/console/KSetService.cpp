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
    explicit KProxySetService(KProxy &proxy) : m_proxy(proxy) {}

    bool setValueFor(KPollModel *model, quint16 code, const QByteArray &value, const QString &text, char subCommand,
                     bool longSet) override
    {
        return m_proxy.setValueFor(model, code, code, value, text, subCommand, longSet);
    }
    bool setValues(KPollModel *model, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                   const QString &text, bool flag) override
    {
        return m_proxy.setValues(model, codes, values, text, flag);
    }
    bool setValue(quint16 code, const QByteArray &value, const QString &text, char subCommand, bool longSet) override
    {
        return m_proxy.setValue(code, value, text, subCommand, longSet);
    }
    int changeAccessLevel() override { return m_proxy.changeAccessLevel(); }
    void bringConsoleToTop() override { m_proxy.bringConsoleToTop(); }
    bool startSetList(const std::vector<quint16> &codes, const std::vector<QByteArray> &values) override
    {
        m_proxy.setSetListCodes(codes);
        m_proxy.setSetListValues(values);
        return m_proxy.startSetList();
    }
    bool startConfigDownload() override { return m_proxy.startConfigDownload(); }
    void startMonitorLog() override { m_proxy.startMonitorLog(); }
    void stopMonitorLog() override { m_proxy.stopMonitorLog(); }
    QString GetSiteDirectory() const override
    {
        return m_proxy.getSite() ? m_proxy.getSite()->getSiteDirectory() : QString();
    }
    std::vector<quint16> GetStatusReportCodes() override
    {
        KMib *mib = Kdbmgr::getMib();
        if (!mib || !m_proxy.getSite())
            return {};
        return mib->getStatRptCodesForSite(m_proxy.getSite());
    }

private:
    KProxy &m_proxy;
};

} // namespace

std::shared_ptr<KSetService> SetServiceOf(KMTSession *session)
{
    if (!session)
        return nullptr;
    // The session owns itself: the pointer shares nothing.
    if (auto *own = dynamic_cast<KSetService *>(session))
        return std::shared_ptr<KSetService>(std::shared_ptr<void>(), own);
    if (auto *proxySession = dynamic_cast<KProxyMTSession *>(session))
        return std::make_shared<KProxySetService>(proxySession->proxy());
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
