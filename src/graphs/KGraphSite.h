#pragma once
// What the graph manager needs of its site. The site model implements it
// (through an adapter); tests and tools implement it directly. The graphs
// never include the site model's headers.

#include "logdb/graphtypes/KEvent.h"

#include <QString>
#include <memory>

class KLogDBMgr;
class KSiteServices;
class KSystemTbl;
class KTraceDefaultsSource;

class KGraphSite {
public:
    virtual ~KGraphSite() = default;
    // Name, controller type and version, and the site's message box.
    virtual KSiteServices &GetSiteServices() = 0;
    // The site's log database, opened for its history mode; null when it cannot be had.
    virtual KLogDBMgr *GetLogDBMgr() = 0;
    // The log database holds downloaded history.
    virtual bool HasLogData() = 0;
    // Value of the controller's history mode (PC_HIST_MODE): 1 low/high resolution, 5 x-minute.
    virtual int GetHistMode() = 0;
    // The site's value tables (display-type scaling, label macros).
    virtual KSystemTbl &GetSystemTbl() = 0;
    // The root record's trace defaults; null when there are none.
    virtual KTraceDefaultsSource *GetTraceDefaults() = 0;
    // Keeps the site's log database open while the returned handle lives.
    virtual std::shared_ptr<void> PinLogDB() { return nullptr; }
    // The "Event log error" question's state: it outlives every graph of the site.
    KEventLogErrorGuard &GetEventLogErrorGuard() { return m_eventLogErrorGuard; }

private:
    KEventLogErrorGuard m_eventLogErrorGuard;
};
