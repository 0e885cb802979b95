/*
 * Puts the program together: console services go in first, then the application object gets its
 * window factories and an installer that hands a frame its site database window and ticker.
 */
#include "app/ZenthoraProgram.h"

#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "shell/CMainFrame.h"
#include "sitedb/KPropFrame.h"

KWSWorksheet *ZenthoraProgram::SiteFrames::NewPropertiesFrame(bool)
{
    return new KPropFrame;
}

ZenthoraProgram::Services::Services()
{
    KMibMenuTree::InstallMenuTreeServices();
    KOCConsole::InstallConsoleFactory();
    KHistoryTraceFilterFrame::InstallUserDefaultsWindow();
}

ZenthoraProgram::ZenthoraProgram()
{
    m_app.SetChildFrameFactory(&m_graphFrames);
    KSiteGraphFactory::install(&m_siteGraphs);
    m_app.SetInstaller([this](CMainFrame &frame) {
        frame.SetSiteDatabaseWindow(&m_siteDb);
        frame.SetScheduleTicker(&m_siteDb);
    });
}

ZenthoraProgram::~ZenthoraProgram()
{
    // Another factory may have been installed since, so only our own is withdrawn, before
    // m_siteGraphs is destroyed.
    if (KSiteGraphFactory::instance() == &m_siteGraphs)
        KSiteGraphFactory::install(nullptr);
}
