#pragma once
// History trace settings as the HistoryConfig table and the root record's
// channel defaults keep them. The graphs build the plotting on top.

#include "datadict/KDisplayTypeInfo.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KVarDspEng.h"

#include <QString>
#include <utility>
#include <vector>

class KSystemTbl;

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

// The root record's trace defaults as a trace takes them when it is built.
// Each call answers whether defaults for the configuration's channel key were found.
class KTraceDefaultsSource {
public:
    virtual ~KTraceDefaultsSource() = default;
    virtual bool ApplyProgramTraceDefaults(KHistoryTraceConfig &config) = 0;
    virtual bool ApplyUserTraceDefaults(KHistoryTraceConfig &config) = 0;
};

// One logged controller variable of a site: its code, field-name suffix,
// display type, name, where its samples are stored and its settings.
class KHistoryTrace {
public:
    // What a new trace shows before a stored row is read over it: drawn,
    // auto-scaled, with its axis in no side column (one axis per trace at the
    // side would crowd a graph of dozens of traces).
    static constexpr qint32 kNewTraceShown = 1;
    static constexpr qint32 kNewTraceLocation = 0;
    static constexpr qint32 kNewTraceAutoScale = 1;

    KHistoryTrace() = default;
    // Builds a site trace: display type, name and initial settings. values
    // and defaults may be null (no scaling rows, no root defaults).
    KHistoryTrace(quint16 code, const QString &suffix, const KSysTypeVer &system, KSystemTbl *values,
                  KTraceDefaultsSource *defaults);
    virtual ~KHistoryTrace() = default;
    KHistoryTrace(const KHistoryTrace &) = delete;
    KHistoryTrace &operator=(const KHistoryTrace &) = delete;

    quint16 GetHCode() const { return m_nHCode; }
    QString GetFieldNameSuffix() const { return m_strFieldNameSuffix; }
    KHistoryTraceConfig &GetConfig() { return m_config; }
    const KHistoryTraceConfig &GetConfig() const { return m_config; }
    KHistoryTraceConfig &GetProgramDefaults() { return m_programDefaults; }
    KHistoryTraceLineConfig *GetLineConfig(quint8 index) { return m_config.GetLineConfig(index); }
    const QString &GetName() const { return m_strName; }
    // As shown in titles, legends and value texts.
    QString GetUnits() const { return zenUnitsText(m_displayType.m_units); }
    const KDisplayTypeInfo &GetDisplayType() const { return m_displayType; }
    // The settings' current display type (the trace's own unless changed).
    const KDisplayTypeInfo &CurrentDisplayType() const
    {
        return m_config.m_pDisplayType ? *m_config.m_pDisplayType : m_displayType;
    }

    // Appends (table, field) unless the table already has a field for the trace.
    void RegisterTableField(const QString &table, const QString &field);
    // The field of the first pair whose table equals the name exactly; empty when none.
    void SelectTable(const QString &table);
    QString GetCurrentFieldName() const { return m_strFieldName; }
    const std::vector<std::pair<QString, QString>> &GetTableFields() const { return m_tableFields; }

    // Screen colours of new traces, from a table of 24 taken in turn by all traces of the program.
    static quint32 NextColour();
    static void ResetColourCounter(int value = 6);
    // The "defaults not found" note is written once per code name for the program's life.
    static void ForgetReportedDefaults();

    quint16 m_nHCode = 0;
    QString m_strFieldNameSuffix;
    QString m_strName;
    KSysTypeVer m_sysTypeVer;
    KDisplayTypeInfo m_displayType;
    KHistoryTraceConfig m_config;
    KHistoryTraceConfig m_programDefaults;

private:
    void InitSettings(KTraceDefaultsSource *defaults);

    std::vector<std::pair<QString, QString>> m_tableFields;
    QString m_strFieldName;
};
