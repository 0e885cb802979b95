/*
 * Stores the placement and visibility of one window in a single row. CreateTable writes a hidden
 * default row with edges 0 and 200, and the other methods read or edit the current row. The table
 * must therefore be open with the cursor on that row, which is where CreateTable and OpenTable
 * leave it.
 */
#include "logdb/KRSConfigCV.h"

#include "platform/db/TableDef.h"

using zen::db::FieldType;
using zen::db::Value;

KRSConfigCV::KRSConfigCV(KLogDBMgr *manager) : KRSBase(manager)
{
    m_tableName = QStringLiteral("CVConfig");
}

void KRSConfigCV::CreateTable()
{
    Guard("KRSConfigCV::CreateTable", [&] {
        zen::db::TableDef td(GetDatabase());
        td.Create(m_tableName);
        for (const char *f : {"Left", "Right", "Top", "Bottom", "IsShown"})
            td.CreateField(QString::fromLatin1(f), FieldType::Integer);
        td.Append();
        td.Close();
        OpenTable();
        if (!KRSBase::CreateEntry())
            return;
        SetFieldValue(QStringLiteral("Left"), Value(0));
        SetFieldValue(QStringLiteral("Right"), Value(200));
        SetFieldValue(QStringLiteral("Top"), Value(0));
        SetFieldValue(QStringLiteral("Bottom"), Value(200));
        SetFieldValue(QStringLiteral("IsShown"), Value(0));
        AppendEntry();
        // Puts the cursor on the new row, because the getters and Edit work on the current row and
        // do no search.
        MoveFirst();
    });
}

// The length and the flags are fixed values, not read from the table; the rest comes from the
// current row.
void KRSConfigCV::GetWindowPlacement(KWindowPlacement &placement)
{
    Guard("KRSConfigCV::GetWindowPlacement", [&] {
        placement.length = 44;
        placement.flags = 0;
        placement.showCmd = qint32(GetFieldValue(QStringLiteral("IsShown")).toInt());
        placement.left = qint32(GetFieldValue(QStringLiteral("Left")).toInt());
        placement.top = qint32(GetFieldValue(QStringLiteral("Top")).toInt());
        placement.right = qint32(GetFieldValue(QStringLiteral("Right")).toInt());
        placement.bottom = qint32(GetFieldValue(QStringLiteral("Bottom")).toInt());
    });
}

// Each value is narrowed to 16 bits for its Integer field. The length and the flags are not
// stored.
void KRSConfigCV::SaveWindowPlacement(const KWindowPlacement &placement)
{
    Guard("KRSConfigCV::SaveWindowPlacement", [&] {
        Edit();
        SetFieldValue(QStringLiteral("IsShown"), Value(qint16(placement.showCmd)));
        SetFieldValue(QStringLiteral("Left"), Value(qint16(placement.left)));
        SetFieldValue(QStringLiteral("Right"), Value(qint16(placement.right)));
        SetFieldValue(QStringLiteral("Top"), Value(qint16(placement.top)));
        SetFieldValue(QStringLiteral("Bottom"), Value(qint16(placement.bottom)));
        Update();
    });
}

// Unlike the other methods this one does not throw: a value that cannot be read counts as hidden.
bool KRSConfigCV::IsWindowShown()
{
    try {
        return GetFieldValue(QStringLiteral("IsShown")).toInt() != 0;
    } catch (const std::exception &) {
        return false;
    }
}

// Changes the visibility alone, so the stored edges survive hiding and showing the window.
void KRSConfigCV::SaveIsWindowShown(bool shown)
{
    Guard("KRSConfigCV::SaveIsWindowShown", [&] {
        Edit();
        SetFieldValue(QStringLiteral("IsShown"), Value(shown ? 5 : 0));
        Update();
    });
}
