#pragma once
// Shared pieces of the log-database tests: a site stand-in and helpers that
// build older table forms directly.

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

// The site as the log database and the import see it.
class FakeSite : public KImportSite {
public:
    explicit FakeSite(QString folder = freshFolder()) : m_folder(std::move(folder)) {}
    ~FakeSite() override
    {
        if (m_mgr)
            m_mgr->CloseDatabase();
    }

    QString GetName() const override { return QStringLiteral("Site A"); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_sys; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        KActivityLog::WriteForSite(GetName(), text);
        return zenMessageBox(text, caption, style);
    }
    void SetSysTypeVer(const QString &type, const QString &version) override { m_sys.Set(type, version); }
    KSystemTbl &GetSystemTbl() override { return m_values; }
    void SetStoredValueCount(int count) override { m_storedValues = count; }
    void UpdateTreeIcon() override { ++m_iconUpdates; }
    bool SaveSiteDatabase() override
    {
        ++m_saves;
        return true;
    }
    KLogDBMgr *GetLogDBMgr() override
    {
        if (!m_mgr) {
            m_mgr = std::make_unique<KLogDBMgr>(this);
            if (!m_mgr->OpenDatabase(m_folder, m_histMode))
                m_mgr.reset();
        }
        return m_mgr.get();
    }
    void CloseLogDB() { m_mgr.reset(); }

    QString m_folder;
    int m_histMode = 5;
    KSysTypeVer m_sys;
    KSystemTbl m_values;
    int m_storedValues = 0;
    int m_iconUpdates = 0;
    int m_saves = 0;
    std::unique_ptr<KLogDBMgr> m_mgr;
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
