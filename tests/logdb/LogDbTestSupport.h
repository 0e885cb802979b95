#pragma once
// Shared pieces of the log-database tests: a site stand-in and helpers that
// build older table forms directly.

#include "ScratchSite.h"
#include "TestEnv.h"
#include "common/KActivityLog.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "logdb/KLogDBInterfaces.h"
#include "logdb/KLogDBMgr.h"
#include "platform/db/Database.h"
#include "platform/db/Recordset.h"
#include "platform/db/TableDef.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <memory>

namespace zen::test {

// The site as the log database and the import see it; its boxes go to the
// site's activity log too.
class FakeSite : public logdbfixture::ScratchSite {
public:
    explicit FakeSite(QString folder = freshFolder()) : ScratchSite(std::move(folder)) {}

    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        KActivityLog::WriteForSite(GetName(), text);
        return ScratchSite::SiteMessageBox(text, caption, style);
    }
};

// Builds a table of the given fields (name, type, size) with raw layer calls.
inline void makeTable(zen::db::Database &db, const QString &name,
                      const std::vector<std::tuple<QString, zen::db::FieldType, int>> &fields)
{
    zen::db::TableDef td(db);
    td.Create(name);
    for (const auto &[f, t, s] : fields)
        td.CreateField(f, t, s);
    td.Append();
}

// Appends one row of values in field order.
inline void addRow(zen::db::Database &db, const QString &table, const std::vector<zen::db::Value> &values)
{
    zen::db::Recordset rs(db);
    rs.Open(table);
    rs.AddNew();
    for (size_t i = 0; i < values.size(); ++i)
        rs.SetFieldValue(int(i), values[i]);
    rs.Update();
}

// A log database file in a fresh folder, prepared by `build` before any manager opens it.
template <typename F> QString prepareFolder(F &&build)
{
    const QString folder = freshFolder();
    zen::db::Database db;
    db.Create(KLogDBMgr::DatabasePath(folder));
    build(db);
    db.Close();
    return folder;
}

// Lines written to the activity log since the last reset (the log is not open in tests).
inline QString logText()
{
    return KActivityLog::PendingTextForTest();
}

} // namespace zen::test
