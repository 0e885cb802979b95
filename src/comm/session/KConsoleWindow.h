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
};
