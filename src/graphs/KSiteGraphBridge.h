#pragma once
// The graphs of the sites of the site database: a site model as its graph
// manager sees it, and the factory the site models make their graph managers
// with (installed at start-up).

#include "graphs/KGraphSite.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "sitedb/KSiteDBSeams.h"

#include <memory>

class KGraphManager;
class KSysRootModel;
class KSysSiteModel;

// A site of the site database as its graph sees it; the trace defaults are
// those of the database's root record.
class KSiteGraphSite final : public KGraphSite, public KTraceDefaultsSource {
public:
    explicit KSiteGraphSite(KSysSiteModel &site) : m_site(site) {}

    KSiteServices &GetSiteServices() override;
    KLogDBMgr *GetLogDBMgr() override;
    bool HasLogData() override;
    int GetHistMode() override;
    KSystemTbl &GetSystemTbl() override;
    KTraceDefaultsSource *GetTraceDefaults() override;
    std::shared_ptr<void> PinLogDB() override;

    bool ApplyProgramTraceDefaults(KHistoryTraceConfig &config) override;
    bool ApplyUserTraceDefaults(KHistoryTraceConfig &config) override;

private:
    KSysRootModel *root() const;

    KSysSiteModel &m_site;
};

// The graph manager of one site, owned by the site model.
class KSiteGraph final : public KSiteGraphManager {
public:
    explicit KSiteGraph(KSysSiteModel &site);
    ~KSiteGraph() override;

    void ShowGraph() override;
    void ShowNewData() override;
    // The site's graph window is open.
    bool IsGraphShown() const override;
    void CloseWindows() override;

    KGraphManager *Manager() const { return m_manager.get(); }

private:
    KSiteGraphSite m_site;
    std::unique_ptr<KGraphManager> m_manager;
};

class KSiteGraphs final : public KSiteGraphFactory {
public:
    std::unique_ptr<KSiteGraphManager> CreateGraphManager(KSysSiteModel &site) override;
};
