/*
 * Remembers how history traces are drawn on screen and in print, in rows found by HCode and field
 * name suffix. Restoring copies a row into the trace's configuration, saving goes the other way,
 * and both add a row when none is found. FindConfigRecord places the cursor for them and
 * SaveSettings writes the fields. OpenTable adds fields that older files lack and notes this in
 * two flags, which the next RestoreTraceAttributes uses and then clears.
 */
#include "logdb/KRSConfigHistory.h"

#include "logdb/KLogDBMgr.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/db/TableDef.h"

using zen::db::FieldType;
using zen::db::Value;

KRSConfigHistory::KRSConfigHistory(KLogDBMgr *manager) : KRSBase(manager)
{
    m_tableName = QStringLiteral("HistoryConfig");
}

// Leaves the table empty and closed. A field added here must also be added in OpenTable, or
// existing files will lack it.
void KRSConfigHistory::CreateTable()
{
    Guard("KRSConfigHistory::CreateTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Create(m_tableName);
        td.CreateField(QStringLiteral("HCode"), FieldType::Long);
        td.CreateField(QStringLiteral("FieldNameSuffix"), FieldType::Text, 10);
        td.CreateField(QStringLiteral("IsShown"), FieldType::Boolean);
        td.CreateField(QStringLiteral("Color"), FieldType::Long);
        for (const char *f : {"DispLineSize", "DispMarker", "PrintColor", "PrintLineSize", "PrintMarker"})
            td.CreateField(QString::fromLatin1(f), FieldType::Long);
        td.CreateField(QStringLiteral("AutoScale"), FieldType::Boolean);
        for (const char *f : {"MinSpan", "MinY", "MaxY", "YAxisGroup", "YAxisLocation"})
            td.CreateField(QString::fromLatin1(f), FieldType::Long);
        td.CreateField(QStringLiteral("IsSelected"), FieldType::Boolean);
        td.Append();
        td.Close();
    });
}

// Does not use the base method: the fields are checked in the table definition before the rows are
// opened, and a missing table gives false without a message box.
bool KRSConfigHistory::OpenTable()
{
    if (IsOpen())
        return true;
    if (!m_manager->TableExists(m_tableName))
        return false;
    return Guard("KRSConfigHistory::OpenTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Open(m_tableName);
        // This one field stands for the whole group of eleven: if it is missing, all of them are
        // added.
        if (td.GetFieldIndex(QStringLiteral("DispLineSize")) < 0) {
            for (const char *f : {"DispLineSize", "DispMarker", "PrintLineSize", "PrintMarker", "PrintColor"})
                td.CreateField(QString::fromLatin1(f), FieldType::Long);
            td.CreateField(QStringLiteral("AutoScale"), FieldType::Boolean);
            for (const char *f : {"MinSpan", "MinY", "MaxY", "YAxisGroup", "YAxisLocation"})
                td.CreateField(QString::fromLatin1(f), FieldType::Long);
            m_attributeFieldsAdded = true;
        }
        // Checked separately, because a file may have the drawing attributes and still lack the
        // selection; then only this flag is set.
        if (td.GetFieldIndex(QStringLiteral("IsSelected")) < 0) {
            td.CreateField(QStringLiteral("IsSelected"), FieldType::Boolean);
            m_selectionFieldAdded = true;
        }
        // The definition is closed before the recordset opens the same table, now with all its
        // fields.
        td.Close();
        Open(m_tableName);
        CountNumberOfRecords();
        if (m_recordCount > 0)
            MoveFirst();
        return true;
    });
}

// Walks the rows from the first and leaves the cursor on the match, where the callers read or edit
// it.
bool KRSConfigHistory::FindConfigRecord(const KHistoryTrace &trace)
{
    return Guard("KRSConfigHistory::FindConfigRecord", [&] {
        if (IsTableEmpty())
            return false;
        const QString suffix = trace.GetFieldNameSuffix();
        MoveFirst();
        while (!IsEOF()) {
            // The stored code is cut to 16 bits before the comparison, so -1 in the Long field
            // compares as 65535. A trace without a suffix takes the first row with its code,
            // whatever suffix that row has.
            if (quint16(GetFieldValue(QStringLiteral("HCode")).toInt()) == trace.GetHCode() &&
                (suffix.isEmpty() || GetFieldValue(QStringLiteral("FieldNameSuffix")).toString() == suffix))
                return true;
            MoveNext();
        }
        return false;
    });
}

// The code and the suffix are written only here. SaveSettings leaves them alone, so editing a row
// never changes which trace it belongs to.
void KRSConfigHistory::appendTrace(KHistoryTrace &trace)
{
    if (!KRSBase::CreateEntry())
        return;
    SetFieldValue(QStringLiteral("HCode"), Value(trace.GetHCode()));
    // A zero-length text is not written.
    if (!trace.GetFieldNameSuffix().isEmpty())
        SetFieldValue(QStringLiteral("FieldNameSuffix"), Value(trace.GetFieldNameSuffix()));
    SaveSettings(trace);
    AppendEntry();
}

// While m_attributeFieldsAdded is set, the trace keeps its own drawing attributes and they are
// written back to the row. While it is clear, the row's attributes replace those of the trace.
void KRSConfigHistory::RestoreTraceAttributes(KHistoryTrace &trace)
{
    Guard("KRSConfigHistory::RestoreTraceAttributes", [&] {
        if (!FindConfigRecord(trace)) {
            appendTrace(trace);
            m_attributeFieldsAdded = false;
            m_selectionFieldAdded = false;
            return;
        }
        KHistoryTraceConfig &c = trace.GetConfig();
        auto field = [&](const char *name) { return GetFieldValue(QString::fromLatin1(name)).toInt(); };
        // The engine gives -1 for true, so a test for 1 would read every shown trace as hidden.
        c.m_nIsShown = field("IsShown") == -1 ? 1 : 0;
        // This can set the flag for a single row long after the fields were added. With MinY 0 and
        // MaxY 0, for example, the trace keeps its own limits and the row is rewritten below.
        if (!m_attributeFieldsAdded) {
            // Equal limits (also both still empty after the fields were
            // added) mark the stored attributes as not to be trusted.
            if (GetFieldValue(QStringLiteral("MaxY")) == GetFieldValue(QStringLiteral("MinY")))
                m_attributeFieldsAdded = true;
        }
        if (!m_attributeFieldsAdded) {
            c.m_bAutoScale = field("AutoScale") == -1 ? 1 : 0;
            c.m_nYAxisGroup = qint32(field("YAxisGroup"));
            const qint64 side = field("YAxisLocation");
            // Checked before narrowing to 32 bits. Only 0, 1 and 2 are kept; a stored 3 becomes 0.
            c.m_nYAxisLocation = side < 0 || side > 2 ? 0 : qint32(side);
            c.m_nMinSpan = qint32(field("MinSpan"));
            c.m_nMinY = qint32(field("MinY"));
            c.m_nMaxY = qint32(field("MaxY"));
        }
        // Read in either case: the colour, like IsShown, is not among the fields that OpenTable
        // adds, so it is expected in older files too.
        c.m_screenLine.m_crColor = quint32(field("Color"));
        if (!m_attributeFieldsAdded) {
            c.m_screenLine.SetSizeIndex(qint32(field("DispLineSize")));
            c.m_screenLine.SetMarkerIndex(qint32(field("DispMarker")));
            c.m_printerLine.m_crColor = quint32(field("PrintColor"));
            c.m_printerLine.SetSizeIndex(qint32(field("PrintLineSize")));
            c.m_printerLine.SetMarkerIndex(qint32(field("PrintMarker")));
        }
        // A selection field that was only just added holds no choice by the user, so the trace
        // counts as selected.
        c.m_bIsSelected = m_selectionFieldAdded ? 1 : (field("IsSelected") == -1 ? 1 : 0);
        // Writes the merged settings back at once, so that the row holds real values at the next
        // restore. The flags are cleared afterwards so that the next trace is judged by its own
        // row.
        if (m_attributeFieldsAdded || m_selectionFieldAdded) {
            Edit();
            SaveSettings(trace);
            Update();
            m_attributeFieldsAdded = false;
            m_selectionFieldAdded = false;
        }
    });
}

// Overwrites the trace's row or adds one. The trace is not const because SaveSettings may correct
// its configuration.
void KRSConfigHistory::SaveTraceAttributes(KHistoryTrace &trace)
{
    Guard("KRSConfigHistory::SaveTraceAttributes", [&] {
        if (FindConfigRecord(trace)) {
            Edit();
            SaveSettings(trace);
            Update();
        } else {
            appendTrace(trace);
        }
    });
}

// Only sets fields. The caller must have begun an Edit or a new entry and must finish it with
// Update or AppendEntry, or nothing is stored.
void KRSConfigHistory::SaveSettings(KHistoryTrace &trace)
{
    Guard("KRSConfigHistory::SaveSettings", [&] {
        KHistoryTraceConfig &c = trace.GetConfig();
        // Values out of range are reset in the trace itself, not just in the row: a YAxisGroup of
        // 3 is 0 for the caller too after saving.
        if (c.m_nIsShown != 0 && c.m_nIsShown != 1)
            c.m_nIsShown = 0;
        if (c.m_nYAxisGroup < 0 || c.m_nYAxisGroup > 2)
            c.m_nYAxisGroup = 0;
        if (c.m_nYAxisLocation < 0 || c.m_nYAxisLocation > 2)
            c.m_nYAxisLocation = 0;
        SetFieldValue(QStringLiteral("IsShown"), Value::boolean(c.m_nIsShown != 0));
        SetFieldValue(QStringLiteral("AutoScale"), Value::boolean(c.m_bAutoScale != 0));
        SetFieldValue(QStringLiteral("YAxisGroup"), Value(c.m_nYAxisGroup));
        SetFieldValue(QStringLiteral("YAxisLocation"), Value(c.m_nYAxisLocation));
        SetFieldValue(QStringLiteral("MinSpan"), Value(c.m_nMinSpan));
        SetFieldValue(QStringLiteral("MaxY"), Value(c.m_nMaxY));
        SetFieldValue(QStringLiteral("MinY"), Value(c.m_nMinY));
        // The unsigned colour is stored as a signed 32-bit number, and the cast to quint32 on
        // reading restores it: 0xFF000000 is stored as -16777216 and comes back unchanged.
        SetFieldValue(QStringLiteral("Color"), Value(qint32(c.m_screenLine.m_crColor)));
        SetFieldValue(QStringLiteral("DispLineSize"), Value(c.m_screenLine.m_nSize));
        SetFieldValue(QStringLiteral("DispMarker"), Value(c.m_screenLine.m_nMarker));
        SetFieldValue(QStringLiteral("PrintColor"), Value(qint32(c.m_printerLine.m_crColor)));
        SetFieldValue(QStringLiteral("PrintLineSize"), Value(c.m_printerLine.m_nSize));
        SetFieldValue(QStringLiteral("PrintMarker"), Value(c.m_printerLine.m_nMarker));
        SetFieldValue(QStringLiteral("IsSelected"), Value::boolean(c.m_bIsSelected != 0));
    });
}
