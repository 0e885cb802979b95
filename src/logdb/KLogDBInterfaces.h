#pragma once
// What the log database needs of the layers above it. The site model and the
// graph manager implement these; the log database never includes their headers.

#include "datadict/KSiteServices.h"

#include <QString>

class KLogDBMgr;
class KSystemTbl;

// The graph manager's selections that the graph configuration table takes
// when it writes its first row.
class KGraphSelections {
public:
    virtual ~KGraphSelections() = default;
    // First and last day of the selected date range, as whole OLE days.
    virtual quint16 GetSelectedFirstDay() const = 0;
    virtual quint16 GetSelectedLastDay() const = 0;
    virtual bool IsLegendShown() const = 0;
    // Command number of the x-axis interval (32784 "Auto" to 32796).
    virtual quint16 GetXAxisIncrement() const = 0;
    // 1 low resolution, 2 high resolution.
    virtual qint32 GetNormalHistType() const = 0;
};

// A site as the history-file import uses it.
class KImportSite : public KSiteServices {
public:
    // Sets the site's controller type and version texts.
    virtual void SetSysTypeVer(const QString &type, const QString &version) = 0;
    virtual KSystemTbl &GetSystemTbl() = 0;
    virtual void SetStoredValueCount(int count) = 0;
    // Redraws the site's icon in the site tree.
    virtual void UpdateTreeIcon() = 0;
    // Saves the site database without backups.
    virtual bool SaveSiteDatabase() = 0;
    // The site's log database, created and opened on first use for its
    // history mode; null when it cannot be had.
    virtual KLogDBMgr *GetLogDBMgr() = 0;
};
