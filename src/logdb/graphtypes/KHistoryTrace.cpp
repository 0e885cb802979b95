#include "logdb/graphtypes/KHistoryTrace.h"

namespace {

const qint32 kLineWidth[3] = {2, 4, 6};
// Per marker index 1..16: style code, fill value, size row.
const qint32 kMarkers[16][3] = {{0, 0, 1}, {0, 1, 2}, {1, 0, 0}, {1, 1, 0}, {2, 0, 1}, {2, 1, 2}, {3, 0, 0}, {4, 0, 0},
                                {5, 0, 0}, {5, 1, 0}, {6, 0, 0}, {6, 1, 0}, {7, 0, 0}, {7, 1, 2}, {8, 0, 0}, {8, 1, 2}};
const qint32 kMarkerSize[3][3] = {{3, 4, 5}, {4, 4, 5}, {4, 5, 6}};

// Stored records may be damaged: out-of-table indexes fall back to the first entry.
qint32 sizeSlot(qint32 size)
{
    return size >= 0 && size <= 2 ? size : 0;
}

} // namespace

void KHistoryTraceLineConfig::SetSizeIndex(qint32 index)
{
    m_nSize = index;
    m_nLineWidth = kLineWidth[sizeSlot(index)];
    if (m_nMarker >= 1 && m_nMarker <= 16)
        m_nMarkerSize = kMarkerSize[kMarkers[m_nMarker - 1][2]][sizeSlot(m_nSize)];
}

void KHistoryTraceLineConfig::SetMarkerIndex(qint32 index)
{
    m_nMarker = index;
    if (index == 0) {
        m_bMarkerShown = 0;
        return;
    }
    const qint32 *m = kMarkers[index >= 1 && index <= 16 ? index - 1 : 0];
    m_bMarkerShown = 1;
    m_nMarkerStyle = m[0];
    m_nMarkerFill = m[1];
    m_nMarkerSize = kMarkerSize[m[2]][sizeSlot(m_nSize)];
}

void KHistoryTraceLineConfig::CopyTo(KHistoryTraceLineConfig &target) const
{
    target.m_crColor = m_crColor;
    target.SetSizeIndex(m_nSize);
    target.SetMarkerIndex(m_nMarker);
}

void KHistoryTraceConfig::CopyTo(KHistoryTraceConfig &target) const
{
    CopySettingsTo(target);
    target.m_nChannel = m_nChannel;
    target.m_nMinY = m_nMinY;
    target.m_nMaxY = m_nMaxY;
    target.m_bIsSelected = m_bIsSelected;
    if (m_pDisplayType == &m_unitTypes[0])
        target.m_pDisplayType = &target.m_unitTypes[0];
    else if (m_pDisplayType == &m_unitTypes[1])
        target.m_pDisplayType = &target.m_unitTypes[1];
    else
        target.m_pDisplayType = m_pDisplayType;
}

void KHistoryTraceConfig::CopySettingsTo(KHistoryTraceConfig &target) const
{
    m_screenLine.CopyTo(target.m_screenLine);
    m_printerLine.CopyTo(target.m_printerLine);
    target.m_nMinSpan = m_nMinSpan;
    target.m_nIsShown = m_nIsShown;
    target.m_bAutoScale = m_bAutoScale;
    target.m_nYAxisGroup = m_nYAxisGroup;
    target.m_nYAxisLocation = m_nYAxisLocation;
    target.m_nUnit = m_nUnit;
    m_unitTypes[0].copyTo(target.m_unitTypes[0]);
    m_unitTypes[1].copyTo(target.m_unitTypes[1]);
}

KHistoryTraceLineConfig *KHistoryTraceConfig::GetLineConfig(quint8 index)
{
    if (index == 0)
        return &m_screenLine;
    if (index == 1)
        return &m_printerLine;
    return nullptr;
}

void KHistoryTraceConfigDefaults::CopyDefaultsTo(KHistoryTraceConfigDefaults &target) const
{
    CopyTo(target);
    target.m_strName = m_strName;
}
