/*
 * Connects a site model of the database to the graph code. KSiteGraphSite passes the graph's
 * questions on to the model and its root record, KSiteGraph owns the graph manager that asks them,
 * and KSiteGraphs creates a KSiteGraph for a site. The model is held by reference throughout, so
 * it must outlive these objects.
 */
#include "graphs/KSiteGraphBridge.h"

#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "shell/CKYVAApp.h"
#include "shell/KWSWorksheet.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QMdiSubWindow>

// ---------------------------------------------------------------- site

KSiteServices &KSiteGraphSite::GetSiteServices()
{
    return m_site;
}

KLogDBMgr *KSiteGraphSite::GetLogDBMgr()
{
    return m_site.GetLogDBMgr();
}

bool KSiteGraphSite::HasLogData()
{
    return m_site.HasLogData();
}

int KSiteGraphSite::GetHistMode()
{
    return m_site.GetHistMode();
}

KSystemTbl &KSiteGraphSite::GetSystemTbl()
{
    return m_site.GetSystemTbl();
}

std::shared_ptr<void> KSiteGraphSite::PinLogDB()
{
    // The shared pointer remembers the real type behind void, so the pin is destroyed properly
    // when the last holder lets go.
    return std::make_shared<KSysSiteModel::LogDBPin>(m_site);
}

KSysRootModel *KSiteGraphSite::root() const
{
    return m_site.GetRoot();
}

KTraceDefaultsSource *KSiteGraphSite::GetTraceDefaults()
{
    // Without a root record there is no source at all, so callers must expect null.
    return root() ? this : nullptr;
}

bool KSiteGraphSite::ApplyProgramTraceDefaults(KHistoryTraceConfig &config)
{
    return KSysRootModel::ApplyProgramTraceDefaults(config);
}

bool KSiteGraphSite::ApplyUserTraceDefaults(KHistoryTraceConfig &config)
{
    KSysRootModel *r = root();
    return r && r->ApplyUserTraceDefaults(config);
}

// ---------------------------------------------------------------- manager

namespace {

// The open graph window of a manager, when the program runs.
KWSWorksheet *graphFrameOf(KGraphManager *manager)
{
    CKYVAApp *app = CKYVAApp::instance();
    if (!app || !manager)
        return nullptr;
    // Windows are keyed by the manager's rebuild interface.
    return app->FindFrame(static_cast<KRebuildableGraph *>(KGraphFrameLink::For(manager)));
}

} // namespace

// The manager gets a pointer to m_site, so m_site has to stay declared before m_manager: it is
// then built first and destroyed last.
KSiteGraph::KSiteGraph(KSysSiteModel &site) : m_site(site), m_manager(std::make_unique<KGraphManager>(&m_site)) {}

KSiteGraph::~KSiteGraph()
{
    CloseWindows();
}

void KSiteGraph::ShowGraph()
{
    m_manager->ShowGraph();
}

void KSiteGraph::ShowNewData()
{
    m_manager->ShowNewData();
}

bool KSiteGraph::IsGraphShown() const
{
    // With a main window the open windows decide; without one the manager's own state is the only
    // answer.
    if (CKYVAApp::instance() && CKYVAApp::instance()->MainFrame())
        return graphFrameOf(m_manager.get()) != nullptr;
    return m_manager->IsGraphOpen();
}

void KSiteGraph::CloseWindows()
{
    // The window goes before the manager whose views it shows.
    if (KWSWorksheet *frame = graphFrameOf(m_manager.get())) {
        if (QMdiSubWindow *sub = frame->SubWindow())
            sub->close();
        else
            frame->close();
    }
    // Runs even when no frame was found, so the manager's views go in that case too.
    m_manager->DestroyWindows();
}

// ---------------------------------------------------------------- factory

std::unique_ptr<KSiteGraphManager> KSiteGraphs::CreateGraphManager(KSysSiteModel &site)
{
    return std::make_unique<KSiteGraph>(site);
}
