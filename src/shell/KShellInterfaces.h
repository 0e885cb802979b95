#pragma once
// What the main window and the application object need of the higher
// subsystems (site database, console, graphs). Those implement these
// interfaces and install them at start-up; with nothing installed the program
// still starts and its menus disable what cannot run.

#include <QChar>
#include <QString>
#include <QTime>

class QWidget;
class KWSWorksheet;

// Enable/check state of one command, filled by the target that handles it.
struct KCmdState {
    bool enabled = true;
    bool checked = false;
    bool checkable = false;
    QString text; // a replacement menu text; empty keeps the action's own
};

// Anything a command can be routed to: the site database window, a child
// window, the main window, the application.
class KCommandTarget {
public:
    virtual ~KCommandTarget() = default;
    // True when this target handles the command; fills its state.
    virtual bool UpdateCommand(int id, KCmdState &state) = 0;
    // True when this target handled the command.
    virtual bool OnCommand(int id) = 0;
};

// A node of the site tree that a child window is bound to: the root, a group
// or a site. The site tree models implement it.
class KSiteNode {
public:
    enum NodeType : int { Root = 0, Group = 1, Site = 2 };
    virtual ~KSiteNode() = default;
    virtual QString GetName() const = 0;
    virtual int GetNodeType() const = 0;
    // Site operations; a root or group answers false and does nothing.
    virtual bool CanConnectNow() { return false; } // the site's availability
    virtual bool IsDownloading() const { return false; }
    virtual bool IsMonitoring() const { return false; }
    virtual bool HasLogDataCached() { return false; }
    virtual bool IsGraphShown() const { return false; }
    virtual void Download() {}
    virtual void Monitor() {}
    virtual void ViewLogs() {}
    virtual void ViewStatusReport() {}
    // Every node: its settings window.
    virtual bool IsSettingsOpen() const { return false; }
    virtual void OpenSettings() {}
};

// The program-wide defaults held by the root record of the open site database,
// as the global settings dialog edits them. Each setter marks the root
// modified when the value differs.
class KGlobalDefaults {
public:
    virtual ~KGlobalDefaults() = default;
    // The root keeps each export character in one byte: only Latin-1 fits.
    static bool IsStorableExportChar(QChar c) { return c.unicode() != 0 && c.unicode() < 256; }
    // The box that refuses a character that cannot be stored as `what`.
    static QString UnstorableExportCharText(QChar c, const QString &what)
    {
        return QStringLiteral("\"%1\" cannot be used as the %2: only characters of the Latin-1 set can be stored.")
            .arg(QString(c), what);
    }
    // The box that refuses one character as both the radix point and the
    // field delimiter: the exported file could not be read back.
    static QString SameExportCharsText(QChar c)
    {
        return QStringLiteral("\"%1\" cannot be both the radix point character and the field delimiter: the exported "
                              "values could not be told apart. Please choose two different characters.")
            .arg(ExportCharText(c));
    }
    // An export character as the user types it: "\t" stands for a tab.
    static QString ExportCharText(QChar c) { return c == QLatin1Char('\t') ? QStringLiteral("\\t") : QString(c); }
    // The character typed, none for an empty field.
    static QChar ExportCharFromText(const QString &text)
    {
        if (text == QLatin1String("\\t"))
            return QLatin1Char('\t');
        return text.isEmpty() ? QChar() : text.at(0);
    }
    virtual QChar GetExportDelimiter() const = 0;
    virtual void SetExportDelimiter(QChar c) = 0;
    virtual QChar GetRadixChar() const = 0;
    virtual void SetRadixChar(QChar c) = 0;
    virtual QTime GetDefaultAutoDownloadTime() const = 0;
    virtual void SetDefaultAutoDownloadTime(const QTime &time) = 0;
    virtual QString GetDefaultModem() const = 0;
    // Also notes whether that modem exists on this computer.
    virtual void SetDefaultModem(const QString &name) = 0;
    virtual int GetDefaultModemChannel() const = 0;
    virtual void SetDefaultModemChannel(int channel) = 0;
};

// The site database window (the contents of the docked "Site Database" bar)
// and the site database document it holds.
class KSiteDatabaseWindow : public KCommandTarget {
public:
    enum CloseResult : int { Closed = 0, Refused = 1, Deferred = 2 };
    enum CloseFollowUp : int { FollowNothing = 0, FollowCloseCommand = 1, FollowCloseMainWindow = 2 };
    enum ChangeSet : int { DefaultModemChanged = 1, DefaultTimeChanged = 2 };

    // Fills the bar's container (an empty widget with a vertical layout).
    virtual void SetupBar(QWidget *container) = 0;
    virtual bool IsDatabaseOpen() const = 0;
    virtual QString GetDatabasePath() const = 0;
    // The last database: the stored "SiteDB/LastSiteDB" first, then the defaults.
    virtual QString GetLastSiteDatabasePath() = 0;
    virtual void NewSiteDatabase(bool ask) = 0;
    virtual bool OpenSiteDatabase(const QString &path) = 0;
    // Closes the open database. With FollowCloseMainWindow a deferred close
    // closes the main window itself when the sites have finished.
    virtual int CloseSiteDatabase(int followUp) = 0;
    virtual bool IsDeferredActionRunning() const = 0;
    // 105 (root or group selected) or 106 (a site selected); also refreshes
    // the selected site's port state.
    virtual int UpdateMenuForSelection() = 0;
    // The same menu (100 without a database), and nothing else: the idle
    // update asks it every time.
    virtual int MenuForSelection() const = 0;
    // The root record's defaults; null without a database.
    virtual KGlobalDefaults *GetRootDefaults() = 0;
    virtual void ApplyGlobalSettings(int changeSet) = 0;
    virtual void ShowDefaultTraceSettings() = 0;
    virtual void EditExportPreferences() = 0;
    // The site database check report window (creates or activates it).
    virtual void ShowReportWindow() = 0;
};

// The auto-download schedule: the main window's minute timer calls it.
class KScheduleTicker {
public:
    virtual ~KScheduleTicker() = default;
    virtual void CheckAppointments() = 0;
};

// A graph manager whose windows the main window rebuilds 250 ms after a change
// of resolution. Its destruction cancels a pending rebuild.
class KRebuildableGraph {
public:
    virtual ~KRebuildableGraph();
    virtual void DestroyWindows() = 0;
    virtual void ShowGraph() = 0;
};

// Makes the child windows of the higher subsystems, unbound; the application
// binds and shows them (or destroys them when binding fails).
class KChildFrameFactory {
public:
    virtual ~KChildFrameFactory() = default;
    virtual KWSWorksheet *NewConsoleFrame() { return nullptr; }
    virtual KWSWorksheet *NewPropertiesFrame(bool forSite)
    {
        (void)forSite;
        return nullptr;
    }
    virtual KWSWorksheet *NewGraphFrame(int menuId)
    {
        (void)menuId;
        return nullptr;
    }
    virtual bool AttachGraphManager(KWSWorksheet *frame, KRebuildableGraph *manager)
    {
        (void)frame;
        (void)manager;
        return false;
    }
};
