#pragma once
// History trace settings as the HistoryConfig table and the root record's
// channel defaults keep them. The graphs build the plotting on top.

#include "datadict/KDisplayTypeInfo.h"

#include <QString>

// One line style: three chosen numbers and what the plot takes from them.
class KHistoryTraceLineConfig {
public:
    virtual ~KHistoryTraceLineConfig() = default;

    void SetSizeIndex(qint32 index);
    void SetMarkerIndex(qint32 index);
    // Copies the colour and the two indexes; the target derives the rest.
    void CopyTo(KHistoryTraceLineConfig &target) const;

    quint32 m_crColor = 0; // 0x00BBGGRR
    qint32 m_nSize = 0;
    qint32 m_nMarker = 0;
    qint32 m_nLineWidth = 2;
    qint32 m_bMarkerShown = 0;
    qint32 m_nMarkerStyle = 0;
    qint32 m_nMarkerFill = 0;
    qint32 m_nMarkerSize = 0;
};

class KHistoryTraceConfig {
public:
    KHistoryTraceConfig() = default;
    virtual ~KHistoryTraceConfig() = default;
    KHistoryTraceConfig(const KHistoryTraceConfig &) = delete;
    KHistoryTraceConfig &operator=(const KHistoryTraceConfig &) = delete;

    virtual void CopyTo(KHistoryTraceConfig &target) const;
    // The user-visible settings only (not the channel key, limits, selection
    // or current display type).
    void CopySettingsTo(KHistoryTraceConfig &target) const;
    // 0 screen, 1 printer; null for any other number.
    KHistoryTraceLineConfig *GetLineConfig(quint8 index);
    KDisplayTypeInfo &GetUnitDisplayType() { return m_unitTypes[m_nUnit == 1 ? 1 : 0]; }

    KDisplayTypeInfo m_unitTypes[2];
    KDisplayTypeInfo *m_pDisplayType = nullptr; // not owned
    quint16 m_nChannel = 0;
    qint32 m_nMinY = 0;
    qint32 m_nMaxY = 0;
    qint32 m_nMinSpan = 0;
    qint32 m_nYAxisGroup = 0;
    qint32 m_nYAxisLocation = 0;
    qint32 m_nUnit = 0;
    qint32 m_bIsSelected = 1;
    qint32 m_nIsShown = 0;
    qint32 m_bAutoScale = 0;
    KHistoryTraceLineConfig m_screenLine;
    KHistoryTraceLineConfig m_printerLine;
};

// Named defaults of one channel (root record of the site database).
class KHistoryTraceConfigDefaults : public KHistoryTraceConfig {
public:
    virtual void CopyDefaultsTo(KHistoryTraceConfigDefaults &target) const;

    QString m_strName;
};

// What the history configuration table reads and writes of a trace.
class KHistoryTrace {
public:
    virtual ~KHistoryTrace() = default;

    quint16 GetHCode() const { return m_nHCode; }
    QString GetFieldNameSuffix() const { return m_strFieldNameSuffix; }
    KHistoryTraceConfig &GetConfig() { return m_config; }
    KHistoryTraceLineConfig *GetLineConfig(quint8 index) { return m_config.GetLineConfig(index); }

    quint16 m_nHCode = 0;
    QString m_strFieldNameSuffix;
    KHistoryTraceConfig m_config;
};
