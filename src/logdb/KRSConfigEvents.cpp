/*
 * Keeps the display position of event groups, with the UID as the key. Restoring and saving both
 * go through FindConfigRecord, which leaves the cursor on the matching row, and both use
 * appendGroup when there is no such row. OpenTable first brings files with the older layout to the
 * present one.
 */
#include "logdb/KRSConfigEvents.h"

#include "logdb/graphtypes/KEventGroup.h"
#include "platform/db/TableDef.h"

using zen::db::FieldType;
using zen::db::Value;

KRSConfigEvents::KRSConfigEvents(KLogDBMgr *manager) : KRSBase(manager)
{
    m_tableName = QStringLiteral("EventConfig");
}

// Leaves the table empty and closed; rows are added as groups are restored or saved.
void KRSConfigEvents::CreateTable()
{
    Guard("KRSConfigEvents::CreateTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Create(m_tableName);
        td.CreateField(QStringLiteral("UID"), FieldType::Integer);
        td.CreateField(QStringLiteral("Position"), FieldType::Integer);
        td.Append();
        td.Close();
    });
}

bool KRSConfigEvents::OpenTable()
{
    return Guard("KRSConfigEvents::OpenTable", [&] {
        if (!KRSBase::OpenTable())
            return false;
        if (GetFieldIndex(QStringLiteral("IsShown")) < 0)
            return true;
        // Older files keep visibility in a field of its own: fold it into the
        // position, then drop the field.
        if (!(IsBOF() && IsEOF())) {
            MoveFirst();
            while (!IsEOF()) {
                // Only hidden rows are rewritten. A row with Position 3 and IsShown 0 becomes -1,
                // while one with IsShown not 0 keeps its 3.
                if (GetFieldValue(QStringLiteral("IsShown")).toInt() == 0) {
                    Edit();
                    SetFieldValue(QStringLiteral("Position"), Value(-1));
                    Update();
                }
                MoveNext();
            }
        }
        // The recordset is closed before the table definition is changed, then opened again
        // through the base, which recounts the rows and returns to the first one.
        Close();
        zen::db::TableDef td(GetDatabase());
        td.Open(m_tableName);
        td.DeleteField(QStringLiteral("IsShown"));
        td.Close();
        return KRSBase::OpenTable();
    });
}

// Walks the rows from the first, as there is no index. After true the cursor stays on the group's
// row, and the callers read or edit it there. The empty check also opens the table if needed.
bool KRSConfigEvents::FindConfigRecord(const KEventGroup &group)
{
    const bool empty = Guard("KRSConfigEvents::FindConfigRecord.IsTableEmpty", [&] { return IsTableEmpty(); });
    if (empty)
        return false;
    return Guard("KRSConfigEvents::FindConfigRecord", [&] {
        MoveFirst();
        while (!IsEOF()) {
            if (GetFieldValue(QStringLiteral("UID")).toInt() == group.m_nUID)
                return true;
            MoveNext();
        }
        return false;
    });
}

void KRSConfigEvents::appendGroup(const KEventGroup &group)
{
    if (!KRSBase::CreateEntry())
        return;
    SetFieldValue(QStringLiteral("UID"), Value(group.m_nUID));
    SetFieldValue(QStringLiteral("Position"), Value(group.m_nDisplayIndex));
    AppendEntry();
}

// A stored row overrides the group's position; without one, the group's present position becomes
// the stored one.
void KRSConfigEvents::RestoreGroupAttributes(KEventGroup &group)
{
    Guard("KRSConfigEvents::RestoreGroupAttributes", [&] {
        if (FindConfigRecord(group))
            group.SetDisplayIndex(qint32(GetFieldValue(QStringLiteral("Position")).toInt()));
        else
            appendGroup(group);
    });
}

void KRSConfigEvents::SaveGroupAttributes(const KEventGroup &group)
{
    Guard("KRSConfigEvents::SaveGroupAttributes", [&] {
        if (FindConfigRecord(group)) {
            Edit();
            SetFieldValue(QStringLiteral("Position"), Value(group.m_nDisplayIndex));
            Update();
        } else {
            appendGroup(group);
        }
    });
}
