#pragma once
// The three cached code lists of one controller type and version: the remote
// codes (with their kinds), the status-report codes and the network codes.

#include "datadict/KSysTypeVer.h"

#include <QString>
#include <vector>

class KSiteServices;

class KCodesLists {
public:
    explicit KCodesLists(const KSysTypeVer &system);
    virtual ~KCodesLists();

    const std::vector<quint16> &getNetworkCodes(KSiteServices *site);
    const std::vector<quint16> &getRmtCodes(KSiteServices *site);
    const std::vector<quint8> &getRmtKinds(KSiteServices *site);
    // The remote codes of one kind, in list order; returns their number.
    int getRmtCodesOfKind(std::vector<quint16> &codes, quint8 kind, KSiteServices *site);
    const std::vector<quint16> &getStatRptCodes(KSiteServices *site);

    const KSysTypeVer &GetSysTypeVer() const { return m_system; }

private:
    void buildRmtCodes(KSiteServices *site);
    void buildStatRptCodes(KSiteServices *site);
    void buildNetworkCodes(KSiteServices *site);

    KSysTypeVer m_system;
    std::vector<quint16> m_rmtCodes;
    std::vector<quint8> m_rmtKinds;
    std::vector<quint16> m_statRptCodes;
    std::vector<quint16> m_networkCodes;
    // A list is built once its size is known (its system-table count was
    // there), even when its rows did not all come out; only a list whose
    // count is missing is built, and reported, again on the next call.
    bool m_rmtBuilt = false;
    bool m_statRptBuilt = false;
};

// A message of the data dictionary about a site: through the site's message
// box when there is a site, else to the activity log and a box.
int zenSiteMessage(KSiteServices *site, const QString &text, const QString &caption, unsigned style);
