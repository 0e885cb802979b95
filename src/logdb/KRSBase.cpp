/*
 * Opens a table by name, sees that its index exists, and keeps a row count beside the cursor.
 * OpenTable asks the manager whether the name is known, has the subclass build a missing index
 * through CreateTableIndex, and then opens the rows. CreateEntry and AppendEntry enclose the field
 * writes of a new row. Errors inside Guard leave as KException, and each nested Guard puts its own
 * label in front of the inner text.
 */
#include "logdb/KRSBase.h"

#include "common/KActivityLog.h"
#include "datadict/KSiteServices.h"
#include "logdb/KLogDBMgr.h"
#include "platform/db/TableDef.h"
#include "platform/ui/MessageBox.h"

const QString kPlainBoxCaption = QStringLiteral("Zenthora 3");

// The manager must not be null: the base recordset and the owner are both taken from it here.
KRSBase::KRSBase(KLogDBMgr *manager) : zen::db::Recordset(*manager), m_manager(manager), m_owner(manager->GetOwner()) {}

KRSBase::~KRSBase() = default;

QString KRSBase::ExceptionText(const std::exception &e)
{
    if (const auto *db = dynamic_cast<const zen::db::DbError *>(&e))
        return db->description();
    if (const auto *k = dynamic_cast<const KException *>(&e))
        return k->m_message;
    return QString::fromUtf8(e.what()).left(100);
}

void KRSBase::ReportError(const std::exception &e, const QString &label, QString &text)
{
    text = QStringLiteral("%1 - %2").arg(label, ExceptionText(e));
}

void KRSBase::LogForSite(const QString &text) const
{
    if (m_owner)
        KActivityLog::WriteForSite(m_owner->GetName(), text);
    else
        KActivityLog::Write(text);
}

bool KRSBase::TableExists() const
{
    return m_manager->TableExists(m_tableName);
}

// A table that is already open is left as it is, with no recount and no cursor move. Otherwise the
// cursor ends on the first row, if there is one.
bool KRSBase::OpenTable()
{
    if (IsOpen())
        return true;
    if (!m_manager->TableExists(m_tableName)) {
        zenMessageBox(QStringLiteral("KRSBase [%1] - Not a valid table name").arg(m_tableName), kPlainBoxCaption);
        return false;
    }
    // Tables that set no index name, such as the configuration tables, skip this step.
    if (!m_indexName.isEmpty()) {
        Guard("OpenTable", [&] {
            zen::db::TableDef td(GetDatabase());
            td.Open(m_tableName);
            bool found = false;
            for (int i = 0; i < td.GetIndexCount() && !found; ++i)
                found = td.GetIndexInfo(i).name == m_indexName;
            if (!found)
                CreateTableIndex(td);
            td.Close();
        });
    }
    Guard("OpenTable.Open", [&] {
        Open(m_tableName);
        if (!m_indexName.isEmpty())
            SetCurrentIndex(m_indexName);
        CountNumberOfRecords();
        if (m_recordCount > 0)
            MoveFirst();
    });
    return true;
}

// Leaves the cursor past the last row, so a caller that wants to read must move it first, as
// OpenTable does.
void KRSBase::CountNumberOfRecords()
{
    Guard("CountNumberOfRecords", [&] {
        m_recordCount = 0;
        if (IsBOF() && IsEOF())
            return;
        // Counted by the engine rather than by walking; the recordset is left
        // past the last row, as a walk would leave it.
        m_recordCount = qint32(CountRows());
        if (m_recordCount > 0) {
            MoveLast();
            MoveNext();
        }
    });
}

// May open the table as a side effect. A missing table, or one that does not open, counts as
// empty.
bool KRSBase::IsTableEmpty()
{
    if (!TableExists())
        return true;
    if (!IsOpen() && !OpenTable())
        return true;
    return IsBOF() && IsEOF();
}

bool KRSBase::CreateEntry()
{
    if (!CanAppend()) {
        zenMessageBox(QStringLiteral("KRSBase::CreateEntry() - Cannot append data!"), kPlainBoxCaption);
        return false;
    }
    Guard("CreateEntry", [&] { AddNew(); });
    return true;
}

// Ends what CreateEntry began. The count rises only after Update has succeeded: with 3 rows
// before, it returns 4.
qint32 KRSBase::AppendEntry()
{
    return Guard("AppendEntry", [&] {
        Update();
        return ++m_recordCount;
    });
}

void KRSBase::Delete()
{
    Guard("Delete", [&] {
        zen::db::Recordset::Delete();
        --m_recordCount;
    });
}
