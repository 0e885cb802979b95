/*
 * Builds the settings of one plotted history value: its name, display type, raw axis limits, and
 * line and marker looks for screen and printer. The constructor reads the label and display type
 * from the data dictionary if it is open, then InitSettings turns them into base values and lets
 * the defaults source override some. Size and marker indexes are the stored form of a line's look,
 * and widths and marker shapes are derived from them. The colour counter is shared by all traces,
 * so build order decides their colours.
 */
#include "logdb/graphtypes/KHistoryTrace.h"

#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"

#include <QSet>

namespace {

const qint32 kLineWidth[3] = {2, 4, 6};
// Per marker index 1..16: style code, fill value, size row.
const qint32 kMarkers[16][3] = {{0, 0, 1}, {0, 1, 2}, {1, 0, 0}, {1, 1, 0}, {2, 0, 1}, {2, 1, 2}, {3, 0, 0}, {4, 0, 0},
                                {5, 0, 0}, {5, 1, 0}, {6, 0, 0}, {6, 1, 0}, {7, 0, 0}, {7, 1, 2}, {8, 0, 0}, {8, 1, 2}};
// The row comes from the third column of kMarkers, the column from the size index: marker 2 at
// size 2 uses row 2, column 2, giving 6.
const qint32 kMarkerSize[3][3] = {{3, 4, 5}, {4, 4, 5}, {4, 5, 6}};

// Stored records may be damaged: out-of-table indexes fall back to the first entry.
qint32 sizeSlot(qint32 size)
{
    return size >= 0 && size <= 2 ? size : 0;
}

} // namespace

// Marker size depends on both indexes, so it is derived again here; with marker 0 it stays as it
// was. The index is stored unclamped, and only the table lookup falls back.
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

// Goes through the setters so the target derives its own widths and marker shape. Size goes first
// because SetMarkerIndex reads it.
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
    // A pointer to one of this object's own unit types must move to the target's copy, or it would
    // dangle once the source is gone. Any other pointer is shared, and its object must outlive
    // both.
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

// Returns a pointer into this object, or null for an index above 1.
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

namespace {

// Screen colours of new traces as (red, green, blue).
const quint8 kTraceColours[24][3] = {{255, 0, 0},     {0, 0, 205},     {0, 128, 0},    {0, 0, 0},       {128, 0, 128},
                                     {139, 69, 19},   {250, 128, 114}, {65, 105, 225}, {60, 179, 113},  {105, 105, 105},
                                     {148, 0, 211},   {128, 128, 0},   {255, 140, 0},  {100, 149, 237}, {50, 205, 50},
                                     {169, 169, 169}, {147, 112, 219}, {107, 142, 35}, {255, 20, 147},  {95, 158, 160},
                                     {32, 178, 170},  {211, 211, 211}, {255, 0, 255},  {210, 105, 30}};

// The first new trace gets entry 6; entries 0 to 5 come up only after the wrap at 23, or after a
// reset to one of them.
int g_colourCounter = 6;
QSet<QString> g_reportedDefaults;

} // namespace

quint32 KHistoryTrace::NextColour()
{
    const quint8 *c = kTraceColours[g_colourCounter];
    if (++g_colourCounter > 23)
        g_colourCounter = 0;
    // Red goes in the low byte: {250, 128, 114} becomes 0x7280FA.
    return quint32(c[0]) | (quint32(c[1]) << 8) | (quint32(c[2]) << 16);
}

void KHistoryTrace::ResetColourCounter(int value)
{
    g_colourCounter = value >= 0 && value <= 23 ? value : 6;
}

void KHistoryTrace::ForgetReportedDefaults()
{
    g_reportedDefaults.clear();
}

KHistoryTrace::KHistoryTrace(quint16 code, const QString &suffix, const KSysTypeVer &system, KSystemTbl *values,
                             KTraceDefaultsSource *defaults)
    : m_nHCode(code), m_strFieldNameSuffix(suffix), m_sysTypeVer(system)
{
    KSystemTbl local;
    KSystemTbl &tbl = values ? *values : local;
    if (!values && Kdbmgr::isOpen())
        local.init(system);
    if (Kdbmgr::isOpen()) {
        QString dispType;
        if (KMib *mib = Kdbmgr::getMib()) {
            mib->getDispType(tbl, code, dispType);
            if (!dispType.isEmpty())
                m_displayType.load(tbl);
        }
        Kdbmgr::getLabelForHexVal(system, code, m_strName, values);
    }
    // The first character of the suffix is dropped, so "_A" appends " A" to the name.
    if (!suffix.isEmpty())
        m_strName += QLatin1Char(' ') + suffix.mid(1);
    InitSettings(defaults);
}

void KHistoryTrace::InitSettings(KTraceDefaultsSource *defaults)
{
    QString codeName;
    if (Kdbmgr::isOpen())
        if (KCodesdb *db = Kdbmgr::getCodesDb(m_sysTypeVer))
            db->lookupCodeStrForHexVal(m_nHCode, codeName);
    KHistoryTraceConfig &c = m_config;
    c.m_nYAxisGroup = 0;
    // Limits are set in engineering units, then converted to raw: offset 10 with scale 50 spans 10
    // to 60.
    int top = 32767, bottom = 0;
    if (m_displayType.m_scaled) {
        top = int(m_displayType.m_offset) + int(m_displayType.m_scale);
        bottom = m_displayType.m_offset;
    }
    c.m_nMaxY = qint16(m_displayType.engToRaw(top));
    c.m_nMinY = qint16(m_displayType.engToRaw(bottom));
    c.m_nChannel = 0;
    // Points at a member of this trace, so it is valid only while the trace lives.
    c.m_pDisplayType = &m_displayType;
    c.m_bIsSelected = m_sysTypeVer.GetSystemType() == QLatin1String("NMVEXAR") ? 0 : 1;
    c.m_nIsShown = kNewTraceShown;
    c.m_nYAxisLocation = kNewTraceLocation;
    c.m_bAutoScale = kNewTraceAutoScale;
    c.m_nUnit = 0;

    // The program defaults branch off before the user defaults are applied, so they never contain
    // user choices.
    c.CopyTo(m_programDefaults);
    m_programDefaults.m_pDisplayType = &m_displayType;
    bool found = defaults && defaults->ApplyProgramTraceDefaults(m_programDefaults);
    // Restored after the source has run, so it cannot change the range or the flags below.
    m_programDefaults.m_nMinY = c.m_nMinY;
    m_programDefaults.m_nMaxY = c.m_nMaxY;
    m_programDefaults.m_bAutoScale = 0;
    m_programDefaults.m_nYAxisLocation = 0;
    m_programDefaults.m_nIsShown = 0;
    m_programDefaults.m_nYAxisGroup = 2;

    if (defaults && defaults->ApplyUserTraceDefaults(c))
        found = true;
    if (c.m_nIsShown < 0 || c.m_nIsShown > 1)
        c.m_nIsShown = 0;
    if (c.m_nYAxisLocation < 0 || c.m_nYAxisLocation > 2)
        c.m_nYAxisLocation = 0;
    if (c.m_nYAxisGroup < 0 || c.m_nYAxisGroup > 2)
        c.m_nYAxisGroup = 2;
    // Site traces have no channel defaults of their own, so this is a note
    // for the log, once per code, not a box per trace per build.
    if (!found && !g_reportedDefaults.contains(codeName)) {
        // With the database closed codeName stays empty, so such traces share one log line.
        g_reportedDefaults.insert(codeName);
        KActivityLog::Write(QStringLiteral("%1 defaults not found!\n").arg(codeName));
    }
    // Set after the user defaults, so colour, size and marker from there are replaced.
    c.m_screenLine.m_crColor = NextColour();
    c.m_screenLine.SetSizeIndex(0);
    c.m_screenLine.SetMarkerIndex(0);
    c.m_screenLine.CopyTo(c.m_printerLine);
    // Uses the range as the user defaults left it; 0 to 32767 gives 4095.
    c.m_nMinSpan = (c.m_nMaxY - c.m_nMinY) / 8;
}

// The first field registered for a table wins. After a new entry m_strFieldName is still empty
// until SelectTable is called.
void KHistoryTrace::RegisterTableField(const QString &table, const QString &field)
{
    SelectTable(table);
    if (m_strFieldName.isEmpty())
        m_tableFields.emplace_back(table, field);
}

void KHistoryTrace::SelectTable(const QString &table)
{
    // Cleared first so an unregistered table leaves it empty, which RegisterTableField takes as
    // "not yet registered".
    m_strFieldName.clear();
    for (const auto &[t, f] : m_tableFields)
        if (t == table) {
            m_strFieldName = f;
            return;
        }
}
