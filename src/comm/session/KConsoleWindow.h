#pragma once
// What a session needs of its site's console window. The operator console
// implements it; the session never includes the console's headers.

#include <QString>

class KConsoleWindow {
public:
    virtual ~KConsoleWindow() = default;

    virtual void AddOperationLine(const QString &text) = 0;
    virtual void AddStatusLine(const QString &text) = 0;
    virtual void AddDetailLine(const QString &text) = 0;
    // A line in red: the text of every session message box.
    virtual void AddErrorLine(const QString &text) = 0;
    virtual void SetTimeoutMeter(int value) = 0;
    virtual void SetStepProgress(int step, int steps) = 0;
    virtual void EnableConnectionPage(bool enable) = 0;

    // Shows and activates the window, or hides it.
    virtual void ShowConsole(bool show) = 0;
    // Whether the console is the main window's active child window.
    virtual bool IsActiveChild() const = 0;
    // Activates the main window's next child window.
    virtual void ActivateNextChild() = 0;
    virtual void BringToTop() = 0;
    virtual void ShowConnectionTab() = 0;
    virtual void RestorePreviousTab() = 0;
    virtual void ShowDisconnectOption(bool show) = 0;
    virtual bool IsDisconnectAfterDownload() const = 0;
    virtual QString GetStatusText() const = 0;
    virtual void SetTitle(const QString &title) = 0;

    // Monitoring.
    // Creates the menu-tree page from the session's loaded menu tree
    // (KProxy::getMenuTree); its open menu's models reach the session through
    // KProxy::setPollList.
    virtual void AddMenuTreePage() = 0;
    // Selects the connection tab, removes the menu-tree page and clears the polling flag.
    virtual void RemoveMenuTreePage() = 0;
    // The console is shown and has its menu-tree page.
    virtual bool IsMenuTreeShown() const = 0;
    // (Re)starts the 300-second countdown after which the console calls
    // KProxy::revertToViewOnly.
    virtual void RestartAccessCountdown() = 0;
    // The menu-tree page re-evaluates its menus against the current values and
    // hands the models of the open menu to KProxy::setPollList.
    virtual void RefreshMenuTreeValues() = 0;
    // The alarm summary value is non-zero: the console's tab blinks while set.
    virtual void SetPollingActive(bool alarm) = 0;
    // The modeless "Please Wait" box over the console, with the wait cursor.
    virtual void ShowWaitBox(const QString &text) = 0;
    virtual void CloseWaitBox() = 0;
    // The link is about to send a frame (the transmit lamp).
    virtual void NoteTxActivity() = 0;
};
