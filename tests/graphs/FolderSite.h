/*
 * Opens a folder's log database and answers a graph's questions about the site from what it found.
 * The constructor settles the history mode first, because opening the KLogDBMgr needs it, and the
 * getters then hand out that fixed state. If the open fails no manager is kept, so GetLogDBMgr
 * returns null and HasLogData false; callers check this before they build a graph.
 */
#pragma once
// A graph site over a site folder whose log database a download made: its
// history mode is read from the tables the database holds.

#include "common/KActivityLog.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "graphs/KGraphSite.h"
#include "logdb/KLogDBMgr.h"
#include "platform/ui/MessageBox.h"

#include <sqlite3.h>

#include <memory>

namespace graphtest {

class FolderGraphSite : public KGraphSite, public KSiteServices {
public:
    FolderGraphSite(const QString &folder, const KSysTypeVer &system) : m_folder(folder), m_sys(system)
    {
        // A database that is missing or can't be read also counts as having no such table and
        // gives mode 1.
        m_histMode = hasTable(QStringLiteral("configuration")) ? 5 : 1;
        if (Kdbmgr::isOpen())
            m_values.init(system);
        m_mgr = std::make_unique<KLogDBMgr>(this);
        if (!m_mgr->OpenDatabase(m_folder, m_histMode))
            m_mgr.reset();
    }
    ~FolderGraphSite() override
    {
        if (m_mgr)
            m_mgr->CloseDatabase();
    }

    bool hasTable(const QString &name) const
    {
        // Read-only mode keeps SQLite from creating an empty database where there is none. The
        // name must match in case too.
        sqlite3 *db = nullptr;
        bool found = false;
        if (sqlite3_open_v2(KLogDBMgr::DatabasePath(m_folder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1, &st,
                                   nullptr) == SQLITE_OK) {
                const QByteArray n = name.toUtf8();
                sqlite3_bind_text(st, 1, n.constData(), int(n.size()), SQLITE_TRANSIENT);
                found = sqlite3_step(st) == SQLITE_ROW;
            }
            // The statement has to go before the connection, which sqlite3_close would otherwise
            // refuse to close. Both calls accept null, so the failed paths may reach them.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return found;
    }

    QString GetName() const override { return QStringLiteral("Site"); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_sys; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        KActivityLog::WriteForSite(GetName(), text);
        return zenMessageBox(text, caption, style);
    }
    KSiteServices &GetSiteServices() override { return *this; }
    KLogDBMgr *GetLogDBMgr() override { return m_mgr.get(); }
    bool HasLogData() override { return m_mgr != nullptr; }
    int GetHistMode() override { return m_histMode; }
    KSystemTbl &GetSystemTbl() override { return m_values; }
    KTraceDefaultsSource *GetTraceDefaults() override { return nullptr; }

    QString m_folder;
    KSysTypeVer m_sys;
    int m_histMode = 5;
    KSystemTbl m_values;
    // Declared last and so destroyed first, while the members of the site it was given still
    // exist.
    std::unique_ptr<KLogDBMgr> m_mgr;
};

} // namespace graphtest
