#pragma once
// What the menu-tree models and readers need of the session they serve. The
// console's session adapter serves it from a KProxy; tests and tools serve it
// from value tables of their own.

#include "comm/session/KLifetimeRef.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class KMTRootModel;
class KPollModel;
class KProxy;
using KProxyRef = KLifetimeRef<KProxy>;
class KRTPollValue;
class KSystemTbl;
class QDialog;

// Lookups in the read-only codes database repeat for every entry of a file;
// while a tree is loaded they are answered once per name or code. Only found
// results are kept, so a missing name is still reported at each use.
struct KMTLoadCache {
    struct DisplayInfo {
        QString dispType, argType, units;
        int scale = 0, offset = 0;
        bool scaled = false;
    };
    QHash<QString, quint16> codes;
    QHash<QString, QString> attributes;
    QHash<quint16, DisplayInfo> displays;
    QHash<quint16, QString> labels;
};

class KMTSession : public KSessionServices {
public:
    ~KMTSession() override = default;

    // The current value of a code by name, 0 when the name is not known.
    virtual quint16 getValueByName(const QString &codeName, bool report) = 0;
    virtual QString GetSiteName() const = 0;
    virtual KSystemTbl &getSystemTbl() = 0;
    // 0 none, 1 view only, 2 operator, 3 manager, 4 installer, 5 rep, 6 factory.
    virtual int getCurrentAccessLevel() const = 0;
    // Registers a value model with the shared poll value of its code; none for
    // a model that is not polled.
    virtual KRTPollValue *getPollValue(KPollModel *model) = 0;
    // A model's first value arrived: the console re-checks its current page.
    virtual void CheckCurrentPageReady() {}

    KSysTypeVer GetSysTypeVer() const { return KSysTypeVer(GetSystemType(), GetSystemVersion()); }

    // The menu tree loaded for this session, none while there is none.
    KMTRootModel *GetMenuTreeRoot() const { return m_root; }
    void SetMenuTreeRoot(KMTRootModel *root) { m_root = root; }

    // Set by a reader while it builds a tree, none otherwise.
    KMTLoadCache *GetLoadCache() const { return m_loadCache; }
    void SetLoadCache(KMTLoadCache *cache) { m_loadCache = cache; }

    // Codes-database lookups through the load cache.
    bool lookupCode(const QString &codeName, quint16 &code, bool report);
    bool lookupAttribute(const QString &attribute, QString &value);
    bool lookupLabel(quint16 code, QString &label);

    // The session ends (monitoring stops, the site's session goes) while an
    // edit of one of its values may still be running: the dialogs open on its
    // values close, and nothing is sent through it any more.
    virtual void End();
    bool HasEnded() const { return m_ended; }
    // Whether the user was already told that the session ended (by the
    // box of the line that went down).
    virtual bool EndWasTold() const { return false; }
    // A dialog of an edit, open on the session's values while it runs.
    void AddOpenDialog(QDialog *dialog);
    void RemoveOpenDialog(QDialog *dialog);

private:
    KMTRootModel *m_root = nullptr;
    KMTLoadCache *m_loadCache = nullptr;
    bool m_ended = false;
    QList<QPointer<QDialog>> m_openDialogs;
};

// The session adapter over a KProxy, used while the site monitors. It lets go
// of the KProxy when it ends, and never reaches one that has gone: a menu tree
// an edit still holds keeps its adapter beyond both.
class KProxyMTSession : public KMTSession {
public:
    explicit KProxyMTSession(KProxy &proxy);
    ~KProxyMTSession() override;

    quint16 getValue(quint16 code) override;
    QString GetSystemType() const override;
    QString GetSystemVersion() const override;
    int showMessage(const QString &text, const QString &caption, unsigned style) override;
    quint16 getValueByName(const QString &codeName, bool report) override;
    QString GetSiteName() const override;
    KSystemTbl &getSystemTbl() override;
    int getCurrentAccessLevel() const override;
    KRTPollValue *getPollValue(KPollModel *model) override;
    void End() override;
    bool EndWasTold() const override { return m_endTold; }

    // The session, none once it has gone or this adapter has ended; shared
    // with the set services made for it, which let go of it with the adapter.
    std::shared_ptr<const KProxyRef> proxyRef() const { return m_proxy; }

    // Where the session's current access level comes from; without one, the
    // level the session reads from the controller's access values.
    using AccessLevelSource = std::function<int(const KProxy &)>;
    static void SetAccessLevelSource(AccessLevelSource source);

private:
    std::shared_ptr<KProxyRef> m_proxy;
    int m_linkLossesAtStart = 0;
    bool m_endTold = false;
    // What an ended adapter still answers: the site's name and system, and
    // no values.
    QString m_siteName, m_systemType, m_systemVersion;
    std::unique_ptr<KSystemTbl> m_noValues;
};
