/*
 * Converts stored trace default records into trace settings and back, and applies a record to a
 * configuration chosen by its channel key. The Apply functions share slotOf, which turns the key
 * into a record index, and applyFrom, which builds temporary settings with ToConfig and copies all
 * of them or a single line. Program defaults come from a static function of KSysRootModel, user
 * defaults from the root passed in. Ranges are checked from record to settings, not on the way
 * back.
 */
#include "graphs/KRootTraceDefaults.h"

#include "sitedb/KSysModel.h"

namespace {

qint32 sizeIndex(qint32 v)
{
    return v >= 0 && v <= 2 ? v : 0;
}

qint32 markerIndex(qint32 v)
{
    return v >= 0 && v <= 16 ? v : 0;
}

void setLine(KHistoryTraceLineConfig &line, qint32 colour, qint32 size, qint32 marker)
{
    // Only the low 24 bits are kept as the colour: 0xFF112233 becomes 0x00112233.
    line.m_crColor = quint32(colour) & 0x00FFFFFFu;
    line.SetSizeIndex(sizeIndex(size));
    line.SetMarkerIndex(markerIndex(marker));
}

// The key is widened to int before the subtraction, so a key below the first one gives a negative
// number and not a large one. 0x2002 gives 2, 0x2004 gives -1.
int slotOf(const KHistoryTraceConfig &config)
{
    const int k = int(config.m_nChannel) - KRootTraceDefaults::kFirstChannel;
    return k >= 0 && k < KRootTraceDefaults::kCount ? k : -1;
}

// A negative line applies the whole record; otherwise only that line is copied, and the caller
// must have limited it to 0 or 1.
bool applyFrom(const KTraceDefaults &stored, KHistoryTraceConfig &config, int line)
{
    KHistoryTraceConfigDefaults d;
    KRootTraceDefaults::ToConfig(stored, d);
    if (line < 0) {
        // The unit display types belong to the configuration's channel and stay.
        const qint32 unit = config.m_nUnit;
        KDisplayTypeInfo units[2];
        config.m_unitTypes[0].copyTo(units[0]);
        config.m_unitTypes[1].copyTo(units[1]);
        d.CopySettingsTo(config);
        config.m_nUnit = unit;
        units[0].copyTo(config.m_unitTypes[0]);
        units[1].copyTo(config.m_unitTypes[1]);
        return true;
    }
    d.GetLineConfig(quint8(line))->CopyTo(*config.GetLineConfig(quint8(line)));
    return true;
}

} // namespace

namespace KRootTraceDefaults {

void ToConfig(const KTraceDefaults &t, KHistoryTraceConfigDefaults &c)
{
    c.m_nChannel = quint16(t.code);
    c.m_strName = t.name;
    c.m_bAutoScale = t.autoScale ? 1 : 0;
    // An unknown value falls back to 2 here and to -1 for the axis group and location below, so a
    // stored 7 never reaches the settings.
    c.m_nIsShown = t.isShown >= 0 && t.isShown <= 2 ? t.isShown : 2;
    c.m_nMinSpan = t.minSpan;
    c.m_nYAxisGroup = t.yAxisGroup >= -1 && t.yAxisGroup <= 2 ? t.yAxisGroup : -1;
    c.m_nYAxisLocation = t.yAxisLocation >= -1 && t.yAxisLocation <= 2 ? t.yAxisLocation : -1;
    setLine(c.m_screenLine, t.screenColor, t.screenLineSize, t.screenMarker);
    setLine(c.m_printerLine, t.printerColor, t.printerLineSize, t.printerMarker);
    // One unit per channel: both unit display types are the channel's own.
    KDisplayTypeInfo &u = c.m_unitTypes[0];
    u.m_units = t.units;
    u.m_argType = t.displayType;
    u.m_format = t.displayType == QLatin1String("1DECPT") ? QStringLiteral("%d.%01d") : QStringLiteral("%d");
    u.m_kind = KDisplayTypeInfo::kindOfArgType(t.displayType);
    u.m_scaled = false;
    u.copyTo(c.m_unitTypes[1]);
    c.m_nUnit = 0;
    // This points into c itself, so it is valid only while c exists.
    c.m_pDisplayType = &c.m_unitTypes[0];
    c.m_nMinY = 0;
    c.m_nMaxY = 0;
    c.m_bIsSelected = 1;
}

void FromConfig(const KHistoryTraceConfig &c, KTraceDefaults &t)
{
    t.autoScale = c.m_bAutoScale ? 1 : 0;
    t.isShown = c.m_nIsShown;
    t.minSpan = c.m_nMinSpan;
    t.yAxisGroup = c.m_nYAxisGroup;
    t.yAxisLocation = c.m_nYAxisLocation;
    t.screenColor = qint32(c.m_screenLine.m_crColor);
    t.screenLineSize = c.m_screenLine.m_nSize;
    t.screenMarker = c.m_screenLine.m_nMarker;
    t.printerColor = qint32(c.m_printerLine.m_crColor);
    t.printerLineSize = c.m_printerLine.m_nSize;
    t.printerMarker = c.m_printerLine.m_nMarker;
}

bool ApplyProgramTraceDefaults(KHistoryTraceConfig &config)
{
    const int k = slotOf(config);
    // The test of k must come first: -1 converted to size_t would index far outside the records.
    return k >= 0 && applyFrom(KSysRootModel::ProgramTraceDefaults()[size_t(k)], config, -1);
}

bool ApplyUserTraceDefaults(const KSysRootModel *root, KHistoryTraceConfig &config)
{
    const int k = slotOf(config);
    return root && k >= 0 && applyFrom(root->m_userTraces[size_t(k)], config, -1);
}

bool ApplyProgramLineDefaults(KHistoryTraceConfig &config, int line)
{
    const int k = slotOf(config);
    return (line == 0 || line == 1) && k >= 0 &&
           applyFrom(KSysRootModel::ProgramTraceDefaults()[size_t(k)], config, line);
}

bool ApplyUserLineDefaults(const KSysRootModel *root, KHistoryTraceConfig &config, int line)
{
    const int k = slotOf(config);
    return root && (line == 0 || line == 1) && k >= 0 && applyFrom(root->m_userTraces[size_t(k)], config, line);
}

} // namespace KRootTraceDefaults
