/*
 * Builds the code lists of one controller type and version on first request and keeps them for
 * later calls. A getter runs its build function while its list is not marked built or, for the
 * network codes, is still empty, and then returns a reference to the member, so a rebuild changes
 * what callers hold. The remote and status-report lists are checked against a count from the
 * system table. Problems go through zenSiteMessage and leave a short or empty list instead of
 * stopping the caller.
 */
#include "datadict/KCodesLists.h"

#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

// Returns the answer of whichever box was shown; the log line is written here only when there is
// no site.
int zenSiteMessage(KSiteServices *site, const QString &text, const QString &caption, unsigned style)
{
    if (site)
        return site->SiteMessageBox(text, caption, style);
    KActivityLog::Write(text);
    return zenMessageBox(text, caption, style);
}

namespace {

int sysInt(const KSysTypeVer &system, const char *attribute)
{
    // Stays 0 when there is no system table, which the list builders take as a missing count.
    int value = 0;
    if (KSysTabledb *sys = Kdbmgr::getSysTableDb())
        sys->LookupIntVal(system, QLatin1String(attribute), value, true);
    return value;
}

const char *const kNmvexarExtraNames[] = {
    "T2_SERIALNO_L_#01",  "T2_PH_FEED_DIRECTION_#01", "T2_RELAY3_FUNCTION_#01", "T2_TEMP_DISP_EN_#01",
    "T2_ORP_DISP_EN_#01", "T2_TEMP_UNITS_SEL_#01",    "T2_PPM_DISP_EN_#01",     "T2_PPM_DRVD_DISP_EN_#01",
    "T2_PROBE_TYPE_#01",  "T2_SP_SELECT_PPM_ORP_#01", "T2_PPM_RANGE_#01",
};

} // namespace

KCodesLists::KCodesLists(const KSysTypeVer &system) : m_system(system) {}

KCodesLists::~KCodesLists() = default;

const std::vector<quint16> &KCodesLists::getRmtCodes(KSiteServices *site)
{
    if (!m_rmtBuilt)
        buildRmtCodes(site);
    return m_rmtCodes;
}

const std::vector<quint8> &KCodesLists::getRmtKinds(KSiteServices *site)
{
    if (!m_rmtBuilt)
        buildRmtCodes(site);
    return m_rmtKinds;
}

void KCodesLists::buildRmtCodes(KSiteServices *site)
{
    m_rmtCodes.clear();
    m_rmtKinds.clear();
    const int n = sysInt(m_system, "NUM_RMT_CODES");
    const bool nmvexarExtras =
        m_system.GetSystemType() == QLatin1String("NMVEXAR") && m_system.GetVersionNumber() >= 120;
    // Room for 13 blocks of 32 codes: two fixed bases and the 11 names above, 13 * 32 = 416. A
    // further name needs a larger number here, or the capacity test in block cuts off the last
    // codes.
    const int extra = nmvexarExtras ? 416 : 0;
    const size_t capacity = size_t(qMax(0, n) + extra);
    // Set before the search, so a failed search is not repeated once the capacity is known. With
    // the extras the capacity is at least 416, whatever the count says.
    m_rmtBuilt = capacity > 0;
    KCodesdb *db = Kdbmgr::getCodesDb(m_system);
    if (!db || !db->searchForStartOfSystem()) {
        zenSiteMessage(site, QStringLiteral("KCodesLists::getRmtCodes() - Cannot find System in Database."),
                       QStringLiteral("Error"), MB_TASKMODAL);
        return;
    }
    int rows = 0;
    do {
        const qint16 rmt = db->getCurrentIntVal(KCodesdb::RMT_CODE);
        // In a do-while loop, continue still runs moveNext, so the walk goes on past rows of kind
        // 0.
        if (rmt == 0)
            continue;
        if (m_rmtCodes.size() < capacity) {
            // The sign is turned: a table value of -2 becomes kind 2. Both lists grow together, so
            // one index serves both.
            m_rmtKinds.push_back(quint8(-rmt));
            m_rmtCodes.push_back(db->getCurrentHexVal());
        }
        // Counted even when the list is full, so the check below sees the real number of rows.
        ++rows;
    } while (db->moveNext());
    if (rows != n)
        zenSiteMessage(
            site, QStringLiteral("KCodesLists::getRmtCodes - remote codes mismatch (%1/%2)").arg(rows).arg(capacity),
            QStringLiteral("Error"), MB_TASKMODAL);
    if (nmvexarExtras) {
        auto block = [&](quint8 kind, quint16 base) {
            // Codes lie 128 apart: base 0x2003 gives 0x2003, 0x2083 and so on up to 0x2F83.
            for (int k = 0; k < 32 && m_rmtCodes.size() < capacity; ++k) {
                m_rmtKinds.push_back(kind);
                m_rmtCodes.push_back(quint16(base + k * 128));
            }
        };
        block(2, 0x2003);
        block(2, 0x2002);
        for (const char *name : kNmvexarExtraNames)
            block(1, db->getHexValForCodeStr(QLatin1String(name), true));
    }
}

int KCodesLists::getRmtCodesOfKind(std::vector<quint16> &codes, quint8 kind, KSiteServices *site)
{
    codes.clear();
    // This call must come before m_rmtKinds is read, as it may build both lists.
    const std::vector<quint16> &all = getRmtCodes(site);
    for (size_t i = 0; i < all.size(); ++i)
        if (m_rmtKinds[i] == kind)
            codes.push_back(all[i]);
    return int(codes.size());
}

const std::vector<quint16> &KCodesLists::getStatRptCodes(KSiteServices *site)
{
    if (!m_statRptBuilt)
        buildStatRptCodes(site);
    return m_statRptCodes;
}

void KCodesLists::buildStatRptCodes(KSiteServices *site)
{
    m_statRptCodes.clear();
    const int count = qMax(0, sysInt(m_system, "NUM_STAT_RPT_CODES"));
    // With a count of 0 the rows are still walked, but nothing is kept and the next call builds
    // again.
    m_statRptBuilt = count > 0;
    KCodesdb *db = Kdbmgr::getCodesDb(m_system);
    if (!db || !db->seekFirstStatRpt()) {
        zenSiteMessage(site, QStringLiteral("KCodesLists::getStatRptCodes() - Cannot find Status Report Codes."),
                       QStringLiteral("Error"), MB_TASKMODAL);
        return;
    }
    std::vector<quint16> codes;
    int i = 0;
    for (;;) {
        const qint16 order = db->getCurrentIntVal(KCodesdb::STAT_RPT);
        if (order == KCodesdb::kStatRptNone)
            break;
        // The order values must run 0, 1, 2 without gaps or duplicates. With 0, 1, 3 the third row
        // has order 3 while i is 2, so the message shows (3/2) and the walk ends with two codes.
        if (order != i) {
            zenSiteMessage(
                site,
                QStringLiteral("Sequence of OrderList is misconfigured (%1/%2) in codes table.").arg(order).arg(i),
                QStringLiteral("Error"), MB_TASKMODAL);
            break;
        }
        if (i < count)
            codes.push_back(db->getCurrentHexVal());
        ++i;
        if (!db->moveNext())
            break;
    }
    if (i != count)
        zenSiteMessage(site,
                       QStringLiteral("KCodesLists::getStatRptCodes - Stat Rpt mismatch (%1/%2)").arg(i).arg(count),
                       QStringLiteral("Error"), MB_TASKMODAL);
    if (count > 0)
        m_statRptCodes = std::move(codes);
}

const std::vector<quint16> &KCodesLists::getNetworkCodes(KSiteServices *site)
{
    // Emptiness is the only sign of a list not built, so an unsupported system type is reported
    // again on each call.
    if (m_networkCodes.empty())
        buildNetworkCodes(site);
    return m_networkCodes;
}

void KCodesLists::buildNetworkCodes(KSiteServices *site)
{
    m_networkCodes.clear();
    const QString &type = m_system.GetSystemType();
    if (type == QLatin1String("NMVXS")) {
        const int stride = sysInt(m_system, "MAX_NODE_CODES");
        for (int k = 0; k < 16; ++k) {
            m_networkCodes.push_back(quint16(0x2001 + k * stride));
            m_networkCodes.push_back(quint16(0x2002 + k * stride));
        }
    } else if (type == QLatin1String("NMVEXAR")) {
        for (int k = 0; k < 32; ++k) {
            // The two bases alternate here (0x2003, 0x2002, 0x2083, 0x2082), while the remote list
            // holds one whole block after the other.
            m_networkCodes.push_back(quint16(0x2003 + k * 128));
            m_networkCodes.push_back(quint16(0x2002 + k * 128));
        }
    } else {
        zenSiteMessage(
            site,
            QStringLiteral("KCodesLists::getNetworkCodes() - System customization not completed for %1.").arg(type),
            QStringLiteral("Error"), MB_OK);
    }
}
