#include "app/ZenthoraProgram.h"

#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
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
}

ZenthoraProgram::ZenthoraProgram()
{
    m_app.SetChildFrameFactory(&m_graphFrames);
    m_app.SetInstaller([this](CMainFrame &frame) {
        frame.SetSiteDatabaseWindow(&m_siteDb);
        frame.SetScheduleTicker(&m_siteDb);
    });
}
