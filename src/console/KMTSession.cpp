/*
 * Serves the menu-tree models from a KProxy for as long as one is there, and from stored or
 * neutral answers afterwards. Each call of the adapter fetches the proxy anew through a shared
 * reference, which End empties. The base class keeps the dialogs open on the session's values and
 * answers code, attribute and label lookups, first from the load cache if one is set, then from
 * the databases. The cache is not owned here, so whoever sets it must unset it before it goes.
 */
#include "console/KMTSession.h"

#include "comm/session/KProxy.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

#include <QDialog>

namespace {
// A local static is built at first use, so a source can be set even while other static objects are
// still being initialised.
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

// The count of link losses is noted now, so End can tell whether the line went down during this
// session.
KProxyMTSession::KProxyMTSession(KProxy &proxy)
    : m_proxy(std::make_shared<KProxyRef>(&proxy)), m_linkLossesAtStart(proxy.linkLosses())
{}

KProxyMTSession::~KProxyMTSession() = default;

void KProxyMTSession::End()
{
    // The texts must be copied before the reference is emptied, because the getters answer from
    // them afterwards. A second End finds no proxy and leaves the copies and m_endTold as they
    // are.
    if (KProxy *proxy = m_proxy->get()) {
        m_siteName = proxy->GetSiteName();
        m_systemType = proxy->GetSystemType();
        m_systemVersion = proxy->GetSystemVersion();
        // With 2 losses at the start and 3 now, the user counts as told.
        m_endTold = m_endTold || proxy->linkLosses() != m_linkLossesAtStart;
    }
    // Emptied before the dialogs close, so code that runs as they are rejected no longer reaches
    // the proxy. Holders of proxyRef share this reference and lose the proxy at the same moment.
    m_proxy->reset();
    KMTSession::End();
}

quint16 KProxyMTSession::getValue(quint16 code)
{
    KProxy *proxy = m_proxy->get();
    return proxy ? proxy->getValue(code) : 0;
}

QString KProxyMTSession::GetSystemType() const
{
    KProxy *proxy = m_proxy->get();
    return proxy ? proxy->GetSystemType() : m_systemType;
}

QString KProxyMTSession::GetSystemVersion() const
{
    KProxy *proxy = m_proxy->get();
    return proxy ? proxy->GetSystemVersion() : m_systemVersion;
}

int KProxyMTSession::showMessage(const QString &text, const QString &caption, unsigned style)
{
    KProxy *proxy = m_proxy->get();
    return proxy ? proxy->showMessage(text, caption, style) : zenMessageBox(text, caption, style);
}

quint16 KProxyMTSession::getValueByName(const QString &codeName, bool report)
{
    KProxy *proxy = m_proxy->get();
    return proxy ? proxy->getValueByName(codeName, report) : 0;
}

QString KProxyMTSession::GetSiteName() const
{
    KProxy *proxy = m_proxy->get();
    return proxy ? proxy->GetSiteName() : m_siteName;
}

KSystemTbl &KProxyMTSession::getSystemTbl()
{
    if (KProxy *proxy = m_proxy->get())
        return proxy->getSystemTbl();
    // Made at the first request after the end and then kept, so the returned reference stays valid
    // as long as the adapter.
    if (!m_noValues)
        m_noValues = std::make_unique<KSystemTbl>();
    return *m_noValues;
}

int KProxyMTSession::getCurrentAccessLevel() const
{
    KProxy *proxy = m_proxy->get();
    // An ended session grants no access, and the level source is not asked, as it needs a proxy to
    // judge.
    if (!proxy)
        return KProxy::NoAccess;
    const AccessLevelSource &source = accessLevelSource();
    if (source)
        return source(*proxy);
    // The session reads the level from the controller's access values for the
    // types it has rules for; for the others it would box at every ask, and
    // the console treats them as view only.
    return KProxy::knowsAccessLevels(proxy->GetSystemType()) ? proxy->getCurrentAccessLevel() : int(KProxy::ViewOnly);
}

KRTPollValue *KProxyMTSession::getPollValue(KPollModel *model)
{
    KProxy *proxy = m_proxy->get();
    return proxy ? proxy->getPollValue(model) : nullptr;
}

void KMTSession::End()
{
    // Set before the dialogs are rejected, so whatever runs on their closing already sees the
    // session as ended.
    m_ended = true;
    // Closed as cancelled: what they hold is of a session that has gone.
    const QList<QPointer<QDialog>> dialogs = m_openDialogs;
    // The loop runs over a copy, since a dialog that closes may call RemoveOpenDialog and change
    // the list. A dialog destroyed meanwhile reads as null here and is passed over.
    for (const QPointer<QDialog> &dialog : dialogs)
        if (dialog && dialog->isVisible())
            dialog->reject();
}

void KMTSession::AddOpenDialog(QDialog *dialog)
{
    m_openDialogs.append(dialog);
}

void KMTSession::RemoveOpenDialog(QDialog *dialog)
{
    // Entries of dialogs that were destroyed without being removed are swept out as well.
    m_openDialogs.removeIf([dialog](const QPointer<QDialog> &open) { return !open || open == dialog; });
}

bool KMTSession::lookupCode(const QString &codeName, quint16 &code, bool report)
{
    // The cache is keyed by name alone, without the system type, so one cache must not serve
    // sessions of different types or versions.
    if (m_loadCache) {
        const auto it = m_loadCache->codes.constFind(codeName);
        if (it != m_loadCache->codes.cend()) {
            code = it.value();
            return true;
        }
    }
    KCodesdb *db = Kdbmgr::getCodesDb(GetSysTypeVer());
    // Cleared first, so a caller sees 0 and no leftover value when there is no database.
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
    // An empty attribute name fails here without a database query.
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
