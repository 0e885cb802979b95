/*
 * Stands in for the site nodes, global defaults, database window and schedule that the shell
 * reaches through its interfaces. Public fields choose the answers before a call, and counters and
 * lists show afterwards what was asked. In FakeSiteDb the open flag decides the menu number, the
 * defaults and most command states; opening and closing change it and switch the frame's timer
 * with it. A failed open or a refused close is set up beforehand through openFailure and
 * closeAnswer.
 */
#pragma once
// Test doubles of what the higher subsystems install in the shell.

#include "common/KException.h"
#include "shell/CMainFrame.h"
#include "shell/KShellInterfaces.h"

#include "shell/KWaitFDDlg.h"

#include <QApplication>
#include <QStringList>
#include <QTime>

// Starts as a connectable site. Monitor() only counts its calls and leaves monitoring as it is, so
// a test that needs a monitoring node sets the field itself.
struct FakeNode : KSiteNode {
    QString name = QStringLiteral("North Pool");
    int type = Site;
    bool canConnect = true;
    bool monitoring = false;
    bool logData = false;
    int monitorCalls = 0;
    QString GetName() const override { return name; }
    int GetNodeType() const override { return type; }
    bool CanConnectNow() override { return canConnect; }
    bool IsMonitoring() const override { return monitoring; }
    bool HasLogDataCached() override { return logData; }
    void Monitor() override { ++monitorCalls; }
};

// Each setter raises changes, even when the value stays the same, so setting the radix and the
// modem once each gives 2, and 0 proves that nothing was written.
struct FakeDefaults : KGlobalDefaults {
    QChar delimiter = QLatin1Char(',');
    QChar radix = QLatin1Char('.');
    QTime time = QTime(0, 0);
    QString modem;
    int channel = 0;
    int changes = 0;
    QChar GetExportDelimiter() const override { return delimiter; }
    void SetExportDelimiter(QChar c) override { delimiter = c, ++changes; }
    QChar GetRadixChar() const override { return radix; }
    void SetRadixChar(QChar c) override { radix = c, ++changes; }
    QTime GetDefaultAutoDownloadTime() const override { return time; }
    void SetDefaultAutoDownloadTime(const QTime &t) override { time = t, ++changes; }
    QString GetDefaultModem() const override { return modem; }
    void SetDefaultModem(const QString &name) override { modem = name, ++changes; }
    int GetDefaultModemChannel() const override { return channel; }
    void SetDefaultModemChannel(int c) override { channel = c, ++changes; }
};

// The site database window: records what the main window asks of it. Like
// the root model, opening a database starts the schedule's timer and closing
// it stops it.
struct FakeSiteDb : KSiteDatabaseWindow {
    QString lastPath;
    QString openPath;
    QString openFailure; // thrown by OpenSiteDatabase when set
    bool open = false;
    bool siteSelected = false;
    // Only Closed really closes the database; with another answer it stays open and the timer is
    // left alone.
    int closeAnswer = Closed;
    bool deferred = false;
    // Calls in their order, with arguments after a colon: NewSiteDatabase(true) adds "New:1".
    QStringList calls;
    // Top, middle and bottom text of a wait box visible during an open; without a visible box the
    // earlier lines stay.
    QStringList waitLines;
    QList<int> barCommands;
    QList<int> appliedChangeSets;
    FakeDefaults defaults;

    void SetupBar(QWidget *) override { calls << QStringLiteral("SetupBar"); }
    bool IsDatabaseOpen() const override { return open; }
    QString GetDatabasePath() const override { return openPath; }
    QString GetLastSiteDatabasePath() override { return lastPath; }
    void NewSiteDatabase(bool ask) override { calls << QStringLiteral("New:%1").arg(ask); }
    // The call and the wait lines are recorded before the throw, so a failed open can still be
    // examined; open and openPath then keep their old values.
    bool OpenSiteDatabase(const QString &path) override
    {
        calls << QStringLiteral("Open:") + path;
        // What the user sees while the database loads.
        for (QWidget *w : QApplication::allWidgets())
            if (auto *wait = qobject_cast<KWaitFDDlg *>(w); wait && wait->isVisible())
                waitLines = {wait->topText(), wait->middleText(), wait->bottomText()};
        if (!openFailure.isEmpty())
            throw KException(openFailure);
        open = true;
        openPath = path;
        // The main window may be absent, so the double also works without one.
        if (CMainFrame *f = CMainFrame::instance())
            f->StartAutoDownloadTimer();
        return true;
    }
    int CloseSiteDatabase(int followUp) override
    {
        calls << QStringLiteral("Close:%1").arg(followUp);
        if (closeAnswer == Closed) {
            open = false;
            if (CMainFrame *f = CMainFrame::instance())
                f->StopAutoDownloadTimer();
        }
        deferred = closeAnswer == Deferred;
        return closeAnswer;
    }
    bool IsDeferredActionRunning() const override { return deferred; }
    int UpdateMenuForSelection() override { return MenuForSelection(); }
    // A closed database gives 100 whatever siteSelected says.
    int MenuForSelection() const override { return !open ? 100 : siteSelected ? 106 : 105; }
    KGlobalDefaults *GetRootDefaults() override { return open ? &defaults : nullptr; }
    void ApplyGlobalSettings(int changeSet) override { appliedChangeSets << changeSet; }
    void ShowDefaultTraceSettings() override { calls << QStringLiteral("TraceDefaults"); }
    void EditExportPreferences() override { calls << QStringLiteral("ExportPrefs"); }
    void ShowReportWindow() override { calls << QStringLiteral("Report"); }

    // The database window's own commands: the bar buttons and New Site.
    bool UpdateCommand(int id, KCmdState &state) override
    {
        // The same ids as in OnCommand(), and both lists must be kept alike. Only 32807 is enabled
        // without an open database; 1213, for example, is then answered but disabled.
        if ((id >= 1213 && id <= 1219) || id == 32802 || id == 32807 || id == 32853) {
            state.enabled = id == 32807 || open;
            return true;
        }
        return false;
    }
    bool OnCommand(int id) override
    {
        if ((id >= 1213 && id <= 1219) || id == 32802 || id == 32807 || id == 32853) {
            barCommands << id;
            return true;
        }
        return false;
    }
};

struct FakeSchedule : KScheduleTicker {
    int ticks = 0;
    void CheckAppointments() override { ++ticks; }
};
