#pragma once
// The site as the log database and the history import see it, with a log
// database in a folder of its own: the stand-in of the log-database tests, the
// history-file fuzz target and the log-database benchmark.

#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "logdb/KLogDBInterfaces.h"
#include "logdb/KLogDBMgr.h"
#include "platform/ui/MessageBox.h"

#include <QString>
#include <memory>

namespace logdbfixture {

class ScratchSite : public KImportSite {
public:
    explicit ScratchSite(QString folder, QString name = QStringLiteral("Site A"))
        : m_folder(std::move(folder)), m_name(std::move(name))
    {}
    ~ScratchSite() override
    {
        if (m_mgr)
            m_mgr->CloseDatabase();
    }

    QString GetName() const override { return m_name; }
    const KSysTypeVer &GetSysTypeVer() const override { return m_sys; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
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
    QString m_name;
    int m_histMode = 5;
    KSysTypeVer m_sys;
    KSystemTbl m_values;
    int m_storedValues = 0;
    int m_iconUpdates = 0;
    int m_saves = 0;
    std::unique_ptr<KLogDBMgr> m_mgr;
};

} // namespace logdbfixture
