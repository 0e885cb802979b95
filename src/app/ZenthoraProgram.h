#pragma once
// The program's parts wired together: the application object, the site
// database bar and the child window factories, in the order main() needs
// them. The journey tests build the program through the same class.

#include "graphs/KGraphFrame.h"
#include "graphs/KSiteGraphBridge.h"
#include "shell/CKYVAApp.h"
#include "sitedb/KSiteDBWnd.h"

class ZenthoraProgram {
public:
    ZenthoraProgram();
    ~ZenthoraProgram();
    ZenthoraProgram(const ZenthoraProgram &) = delete;
    ZenthoraProgram &operator=(const ZenthoraProgram &) = delete;

    CZenthoraApp &App() { return m_app; }
    KSiteDBWnd &SiteDatabase() { return m_siteDb; }

private:
    // The child windows the site database makes.
    class SiteFrames : public KChildFrameFactory {
    public:
        KWSWorksheet *NewPropertiesFrame(bool forSite) override;
    };
    // The console's services go in before the application object exists.
    struct Services {
        Services();
    };

    Services m_services;
    CZenthoraApp m_app;
    // The site database, console and graph subsystems install their windows,
    // the schedule and the child window factories here.
    KSiteDBWnd m_siteDb;
    SiteFrames m_frames;
    KGraphFrameFactory m_graphFrames{&m_frames}; // graph windows; other kinds go on to the site's
    KSiteGraphs m_siteGraphs;                    // each site's graph manager
};
