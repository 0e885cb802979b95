/*
 * Keeps the graph window's date range, legend flag, x-axis increment and history type in one row.
 * CreateTable fills that row from a KGraphSelections, and OpenTable adds fields that older files
 * lack. The getters and setters work on the current row without searching, so the table must be
 * open first. The getters of the increment and of the history type return a fallback where the
 * others throw.
 */
#include "logdb/KRSConfigGraph.h"

#include "logdb/KLogDBInterfaces.h"
#include "platform/db/TableDef.h"

using zen::db::FieldType;
using zen::db::Value;

KRSConfigGraph::KRSConfigGraph(KLogDBMgr *manager) : KRSBase(manager)
{
    m_tableName = QStringLiteral("GraphFrameConfig");
}

void KRSConfigGraph::CreateTable(const KGraphSelections &graph)
{
    Guard("KRSConfigGraph::CreateTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Create(m_tableName);
        td.CreateField(QStringLiteral("SelectedDataRangeStart"), FieldType::Date);
        td.CreateField(QStringLiteral("SelectedDataRangeEnd"), FieldType::Date);
        td.CreateField(QStringLiteral("IsLegendShown"), FieldType::Boolean);
        td.CreateField(QStringLiteral("SelectedXAxisIncrement"), FieldType::Long);
        td.CreateField(QStringLiteral("SelectedNormalHistType"), FieldType::Long);
        td.Append();
        td.Close();
        int first = graph.GetSelectedFirstDay();
        const int last = graph.GetSelectedLastDay();
        // A range that is too long loses its early part and keeps its end. With first 100 and last
        // 200 the difference is 100, so first becomes 200 - 31 = 169; a difference of exactly 31
        // is left alone.
        if (last - first > kMaxRangeDays)
            first = last - kMaxRangeDays;
        // This calls the override below, which finds both Long fields present and so only opens
        // the table.
        OpenTable();
        if (!KRSBase::CreateEntry())
            return;
        SetFieldValue(QStringLiteral("SelectedDataRangeStart"), Value(double(first)));
        SetFieldValue(QStringLiteral("SelectedDataRangeEnd"), Value(double(last)));
        SetFieldValue(QStringLiteral("IsLegendShown"), Value::boolean(graph.IsLegendShown()));
        SetFieldValue(QStringLiteral("SelectedXAxisIncrement"), Value(graph.GetXAxisIncrement()));
        SetFieldValue(QStringLiteral("SelectedNormalHistType"), Value(graph.GetNormalHistType()));
        AppendEntry();
        MoveFirst();
    });
}

// The two checks are made once, before the table is closed, because they decide both which fields
// to add and which of them to fill afterwards.
bool KRSConfigGraph::OpenTable()
{
    return Guard("KRSConfigGraph::OpenTable", [&] {
        if (!KRSBase::OpenTable())
            return false;
        const bool hasIncrement = GetFieldIndex(QStringLiteral("SelectedXAxisIncrement")) >= 0;
        const bool hasType = GetFieldIndex(QStringLiteral("SelectedNormalHistType")) >= 0;
        if (hasIncrement && hasType)
            return true;
        // Older files lack the two Long fields: add them with their defaults.
        Close();
        zen::db::TableDef td(GetDatabase());
        td.Open(m_tableName);
        if (!hasIncrement)
            td.CreateField(QStringLiteral("SelectedXAxisIncrement"), FieldType::Long);
        if (!hasType)
            td.CreateField(QStringLiteral("SelectedNormalHistType"), FieldType::Long);
        td.Close();
        // Opened through the base, since the layout needs no second check.
        if (!KRSBase::OpenTable())
            return false;
        // One edit fills whatever was added; a field that was there before keeps its value.
        Edit();
        if (!hasIncrement)
            SetFieldValue(QStringLiteral("SelectedXAxisIncrement"), Value(kXAxisAuto));
        if (!hasType)
            SetFieldValue(QStringLiteral("SelectedNormalHistType"), Value(1));
        Update();
        return true;
    });
}

// A whole number is midnight of that day: 36526.0 is 1 January 2000.
double KRSConfigGraph::SelectedDateRangeStart()
{
    return Guard("KRSConfigGraph::SelectedDateRangeStart",
                 [&] { return GetFieldValue(QStringLiteral("SelectedDataRangeStart")).toDouble(); });
}

double KRSConfigGraph::SelectedDateRangeEnd()
{
    return Guard("KRSConfigGraph::SelectedDateRangeEnd",
                 [&] { return GetFieldValue(QStringLiteral("SelectedDataRangeEnd")).toDouble(); });
}

// Shared by the setters. Each call is an edit and update of its own, so changing both ends of the
// range takes two updates. The label is that of the setter, so the error text names the method the
// caller used.
void KRSConfigGraph::editField(const char *label, const QString &field, const Value &value)
{
    Guard(label, [&] {
        Edit();
        SetFieldValue(field, value);
        Update();
    });
}

// The kMaxRangeDays limit is applied in CreateTable alone; the day given here is stored as it is.
void KRSConfigGraph::SetSelectedDateRangeStart(quint16 oleDay)
{
    editField("KRSConfigGraph::SetSelectedDateRangeStart", QStringLiteral("SelectedDataRangeStart"),
              Value(double(oleDay)));
}

void KRSConfigGraph::SetSelectedDateRangeEnd(quint16 oleDay)
{
    editField("KRSConfigGraph::SetSelectedDateRangeEnd", QStringLiteral("SelectedDataRangeEnd"), Value(double(oleDay)));
}

// Returns the engine's number for the boolean. KRSConfigHistory tests such fields for -1, so
// compare the result with 0 and not with 1.
qint16 KRSConfigGraph::IsLegendShown()
{
    return Guard("KRSConfigGraph::IsLegendShown",
                 [&] { return qint16(GetFieldValue(QStringLiteral("IsLegendShown")).toInt()); });
}

void KRSConfigGraph::SetIsLegendShown(bool shown)
{
    editField("KRSConfigGraph::SetIsLegendShown", QStringLiteral("IsLegendShown"), Value::boolean(shown));
}

// A failed read gives the automatic interval, the same value that OpenTable writes into a newly
// added field.
quint16 KRSConfigGraph::SelectedXAxisIncrement()
{
    try {
        return quint16(GetFieldValue(QStringLiteral("SelectedXAxisIncrement")).toInt());
    } catch (const std::exception &) {
        return kXAxisAuto;
    }
}

void KRSConfigGraph::SetSelectedXAxisIncrement(quint16 command)
{
    editField("KRSConfigGraph::SetSelectedXAxisIncrement", QStringLiteral("SelectedXAxisIncrement"), Value(command));
}

// Only 1 and 2 pass. Another stored number, such as 3, and a failed read both give 0, so callers
// must be ready for 0 as well.
qint32 KRSConfigGraph::SelectedNormalHistType()
{
    try {
        const qint64 t = GetFieldValue(QStringLiteral("SelectedNormalHistType")).toInt();
        return t == 1 || t == 2 ? qint32(t) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

// Stores the type unchecked; the getter does the filtering.
void KRSConfigGraph::SetSelectedNormalHistType(qint32 type)
{
    editField("KRSConfigGraph::SetSelectedNormalHistType", QStringLiteral("SelectedNormalHistType"), Value(type));
}
