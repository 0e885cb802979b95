#pragma once
// The event groups, lanes and lane components of each controller type, made
// from the site's configuration: which options and relays it has decides
// which optional groups and lanes exist. Group numbers key the EventConfig
// rows stored for the type's sites, so they never change: fixed per group for
// the VX types, counted in creation order for VEXAR and the network manager.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class KCodesdb;
class KEventGroup;
class KEventLine;
class KSiteServices;
class KSystemTbl;
class KSysTypeVer;

// The codes table and the current values of one site as the builders read them.
class KEventBuilderSource {
public:
    virtual ~KEventBuilderSource() = default;
    virtual bool LookupCode(const QString &name, quint16 &code) = 0;
    virtual quint16 GetValue(quint16 code) = 0;
    virtual quint32 GetValue32(quint16 code) = 0;
    virtual bool IsValueReceived(quint16 code) = 0;
    virtual QString GetText(quint16 code) = 0;
    // A name the codes table does not hold; `first` for the first of a build.
    virtual void ReportUnresolved(const QString &name, bool first);
};

// The site's codes table (looked up silently) and its value tables. The
// first unresolved name of a build gets the lookup's box, later ones a log line.
class KSiteEventBuilderSource : public KEventBuilderSource {
public:
    KSiteEventBuilderSource(KCodesdb *codes, KSystemTbl &values) : m_codes(codes), m_values(values) {}
    bool LookupCode(const QString &name, quint16 &code) override;
    quint16 GetValue(quint16 code) override;
    quint32 GetValue32(quint16 code) override;
    bool IsValueReceived(quint16 code) override;
    QString GetText(quint16 code) override;

private:
    KCodesdb *m_codes;
    KSystemTbl &m_values;
};

class KEventListBuilder {
public:
    enum class Builder {
        None,
        VXA,
        VXA495,
        VXB,
        VXBE,
        VXBF,
        VXC,
        VXD,
        VXE,
        NMVEXAR,
        NMVXS,
        VEXAR,
    };

    explicit KEventListBuilder(KEventBuilderSource &source) : m_source(source) {}
    virtual ~KEventListBuilder() = default;

    // The builder of a system type (and, for VXA, its firmware version).
    static Builder SelectBuilder(const KSysTypeVer &system);
    // Appends the type's groups; false when the type has no builder.
    bool Build(const KSysTypeVer &system, QList<KEventGroup *> &groups);

    // The list as a graph shows it: the type's groups, then "Miscellaneous".
    // A type without a builder gets the box "Unknown system [..]; cannot build
    // events!" and no group at all. Without a codes table for the type and
    // version only "Miscellaneous" is made. False when no group was made.
    static bool BuildEventGroupList(const KSysTypeVer &system, KSystemTbl &values, QList<KEventGroup *> &groups,
                                    KSiteServices *site);

    void BuildVXA(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVXA495(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVXB(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVXBE(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVXBF(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVXC(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVXD(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVXE(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildNMVEXAR(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildNMVXS(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void BuildVEXAR(const KSysTypeVer &system, QList<KEventGroup *> &groups);
    void AddAccessGroupVXA(const KSysTypeVer &system, QList<KEventGroup *> &groups, qint32 uid);
    void AddAccessGroup(const KSysTypeVer &system, QList<KEventGroup *> &groups, qint32 uid);

    // Looks the code up and enters a component of the colour in the line. A
    // name the codes table does not hold enters nothing (never code 0).
    void AddComponent(const QString &name, quint32 colour, KEventLine *line);

    // Names that did not resolve during the builds of this object.
    QStringList GetUnresolvedNames() const;

    // Component colours (red in the low byte).
    static constexpr quint32 kRed = 0x0000FF;
    static constexpr quint32 kBlue = 0xFF0000;
    static constexpr quint32 kGreen = 0x008000;
    static constexpr quint32 kYellow = 0x00FFFF;
    static constexpr quint32 kOrange = 0x00A5FF;
    static constexpr quint32 kMagenta = 0xFF00FF;
    static constexpr quint32 kCyan = 0xFFFF00;
    static constexpr quint32 kLightGrey = 0xD3D3D3;
    static constexpr quint32 kYellowGreen = 0x32CD9A;
    static constexpr quint32 kBlack = 0x000000;
    // The number of the VXC "Backwash" group: one no other VXC group uses.
    static constexpr qint32 kVXCBackwashUid = 11;

private:
    // The code of a name plus the node offset; false when the name does not resolve.
    bool code(const char *name, quint16 &code);
    // The current value at a name's code; 0 for a name that does not resolve,
    // so an unknown name never switches a group on.
    quint16 val(const char *name);
    bool set(const char *name) { return val(name) != 0; }
    // The received text of a label code; false when not received or unknown.
    bool receivedText(const char *name, QString &text);
    void comp(KEventLine *line, const char *name, quint32 colour);
    KEventGroup *newGroup(const QString &label, qint32 uid, qint32 catchAll = 0);
    qint32 nextUid() { return m_nCounter++; }
    void addNoFlow(QList<KEventGroup *> &groups);
    void addPhHiLo(QList<KEventGroup *> &groups);

    KEventBuilderSource &m_source;
    QHash<QString, int> m_resolved; // code, or -1 for a name that does not resolve
    QSet<QString> m_unresolved;
    bool m_bReported = false;
    quint16 m_nOffset = 0;
    qint32 m_nCounter = 1;
};
