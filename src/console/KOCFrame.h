#pragma once
// The "Operator's Console" window of one site's session: the connection log,
// the lamps and time-out meter, and the menu tree with live values while the
// site is monitored. The session reaches it only through KConsoleWindow.

#include "comm/session/KConsoleWindow.h"
#include "platform/archive/Archive.h"
#include "shell/KTabFrame.h"
#include "shell/KWaitFDDlg.h"

#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

class KMTRootModel;
class KOCPage;
class KOCPageConnMgr;
class KOCPageMenuTree;
class KProxy;
class KRTValueModel;
class KSysSiteModel;

class KOCFrame : public KTabFrame, public KConsoleWindow {
    Q_OBJECT
public:
    static constexpr int kAccessSeconds = 300;
    static constexpr int kQuitReenableMs = 10000;
    static inline const QString kWaitText = QStringLiteral("Retrieving Values. Please Wait...");

    explicit KOCFrame(QWidget *parent = nullptr);
    ~KOCFrame() override;

    // The session is going away: timers stop, the menu-tree page goes
    // without touching the tree, and nothing calls the session any more.
    void DetachSession();
    KProxy *Session() const { return m_session; }
    // The quit button and the close request: the session aborts its operation.
    void AbortSession();

    // KConsoleWindow
    void AddOperationLine(const QString &text) override;
    void AddStatusLine(const QString &text) override;
    void AddDetailLine(const QString &text) override;
    void AddErrorLine(const QString &text) override;
    void SetTimeoutMeter(int value) override;
    void SetStepProgress(int, int) override {}
    void EnableConnectionPage(bool enable) override;
    void ShowConsole(bool show) override;
    bool IsActiveChild() const override;
    void ActivateNextChild() override;
    void BringToTop() override;
    void ShowConnectionTab() override { SwitchToConnectionTab(); }
    void RestorePreviousTab() override;
    void ShowDisconnectOption(bool show) override;
    bool IsDisconnectAfterDownload() const override;
    QString GetStatusText() const override;
    void SetTitle(const QString &title) override { KWSWorksheet::SetTitle(title); }
    void AddMenuTreePage() override { CreateMenuTreePage(); }
    void RemoveMenuTreePage() override;
    bool IsMenuTreeShown() const override { return m_shown && m_menuTreePage; }
    void RestartAccessCountdown() override;
    void RefreshMenuTreeValues() override;
    void SetPollingActive(bool alarm) override { m_alarm = alarm; }
    void ShowWaitBox(const QString &text) override;
    void CloseWaitBox() override;
    void NoteTxActivity() override;

    int SetMeter(int value);
    // Where a saved rectangle puts the window inside a parent of that size
    // (an empty one gives the default 581 x 486 at the top left).
    static QRect PlaceRect(const zen::ArchiveRect &saved, int parentWidth, int parentHeight);
    bool SwitchToConnectionTab();
    bool CreateMenuTreePage();

    // For the pages.
    void SetPollList(std::vector<KRTValueModel *> &list, KOCPage *page);
    // The root of the menu tree the session has loaded, none without one.
    virtual KMTRootModel *GetMenuTreeRoot() const;
    // The selected page is shown once all its values have arrived.
    void CheckCurrentPageReady();

    // For the main window's workbook tab: the blink phase, lamps and meter.
    bool GetActivityIndicators(bool &transmit, bool &receive, int &meter) const;
    bool GetTabIndicators(KTabIndicators &indicators) const override;

    void OnTabSelChange(bool flag) override;

    // What the timers run (5: lamps every 100 ms, 6: access countdown every
    // second, 7: the quit button back after 10 s).
    void OnLampTimer();
    void OnAccessTimer();
    void OnQuitTimer();

    KOCPageConnMgr *ConnectionPage() const { return m_connPage; }
    KOCPageMenuTree *MenuTreePage() const { return m_menuTreePage; }
    KWaitFDDlg &WaitBox() { return m_waitBox; }
    bool IsWaitBoxOpen() const { return m_waitBox.IsWaiting(); }
    bool IsShown() const { return m_shown; }
    bool IsAlarm() const { return m_alarm; }
    bool IsLampTimerRunning() const { return m_lampTimer.isActive(); }
    bool IsAccessTimerRunning() const { return m_accessTimer.isActive(); }
    bool IsQuitTimerRunning() const { return m_quitTimer.isActive(); }
    int AccessCountdown() const { return m_countdown; }
    int BlinkTick() const { return m_tick; }

protected:
    bool InitializeViews() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitMenuTreePage();
    void placeWindow();
    // The window was moved or sized: its normal place is kept, and stored in
    // the site while the console is shown.
    void placementChanged();
    void storePlacement();
    void logSiteLine(const QString &text) const;
    void invalidateWorkbookTab();
    QWidget *windowToShow();

    KOCPageMenuTree *m_menuTreePage = nullptr;
    KOCPageConnMgr *m_connPage = nullptr;
    KWaitFDDlg m_waitBox;
    KProxy *m_session = nullptr;
    int m_tick = 0;
    bool m_shown = false;
    bool m_rxSeen = false;
    bool m_rxShown = false;
    bool m_txSeen = false;
    bool m_txShown = false;
    bool m_indicatorsChanged = false;
    bool m_alarm = false;
    bool m_blinkOn = false;
    int m_meter = 4;
    int m_previousTab = -1;
    int m_countdown = 0;
    // Where the window is when neither maximised nor minimised (a sub-window
    // has no normal geometry of its own to ask).
    QRect m_normalRect;
    QTimer m_lampTimer;
    QTimer m_accessTimer;
    QTimer m_quitTimer;
};

// What the session owns: a link to its console window, which lives among
// the main window's child windows. Letting go of it closes the window.
class KOCConsoleLink : public KConsoleWindow {
public:
    explicit KOCConsoleLink(KOCFrame *frame) : m_frame(frame) {}
    ~KOCConsoleLink() override;
    KOCFrame *Frame() const { return m_frame; }

    void AddOperationLine(const QString &t) override
    {
        if (m_frame)
            m_frame->AddOperationLine(t);
    }
    void AddStatusLine(const QString &t) override
    {
        if (m_frame)
            m_frame->AddStatusLine(t);
    }
    void AddDetailLine(const QString &t) override
    {
        if (m_frame)
            m_frame->AddDetailLine(t);
    }
    void AddErrorLine(const QString &t) override
    {
        if (m_frame)
            m_frame->AddErrorLine(t);
    }
    void SetTimeoutMeter(int v) override
    {
        if (m_frame)
            m_frame->SetTimeoutMeter(v);
    }
    void SetStepProgress(int, int) override {}
    void EnableConnectionPage(bool e) override
    {
        if (m_frame)
            m_frame->EnableConnectionPage(e);
    }
    void ShowConsole(bool s) override
    {
        if (m_frame)
            m_frame->ShowConsole(s);
    }
    bool IsActiveChild() const override { return m_frame && m_frame->IsActiveChild(); }
    void ActivateNextChild() override
    {
        if (m_frame)
            m_frame->ActivateNextChild();
    }
    void BringToTop() override
    {
        if (m_frame)
            m_frame->BringToTop();
    }
    void ShowConnectionTab() override
    {
        if (m_frame)
            m_frame->ShowConnectionTab();
    }
    void RestorePreviousTab() override
    {
        if (m_frame)
            m_frame->RestorePreviousTab();
    }
    void ShowDisconnectOption(bool s) override
    {
        if (m_frame)
            m_frame->ShowDisconnectOption(s);
    }
    bool IsDisconnectAfterDownload() const override { return m_frame && m_frame->IsDisconnectAfterDownload(); }
    QString GetStatusText() const override { return m_frame ? m_frame->GetStatusText() : QString(); }
    void SetTitle(const QString &t) override
    {
        if (m_frame)
            m_frame->SetTitle(t);
    }
    void AddMenuTreePage() override
    {
        if (m_frame)
            m_frame->AddMenuTreePage();
    }
    void RemoveMenuTreePage() override
    {
        if (m_frame)
            m_frame->RemoveMenuTreePage();
    }
    bool IsMenuTreeShown() const override { return m_frame && m_frame->IsMenuTreeShown(); }
    void RestartAccessCountdown() override
    {
        if (m_frame)
            m_frame->RestartAccessCountdown();
    }
    void RefreshMenuTreeValues() override
    {
        if (m_frame)
            m_frame->RefreshMenuTreeValues();
    }
    void SetPollingActive(bool a) override
    {
        if (m_frame)
            m_frame->SetPollingActive(a);
    }
    void ShowWaitBox(const QString &t) override
    {
        if (m_frame)
            m_frame->ShowWaitBox(t);
    }
    void CloseWaitBox() override
    {
        if (m_frame)
            m_frame->CloseWaitBox();
    }
    void NoteTxActivity() override
    {
        if (m_frame)
            m_frame->NoteTxActivity();
    }

private:
    QPointer<KOCFrame> m_frame;
};

namespace KOCConsole {
// Makes the console window of a new session, bound to it and hidden: a child
// of the main window when there is one, else a window of its own.
std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KProxy &session);
// Installs the factory the site models use for their sessions' consoles.
void InstallConsoleFactory();
} // namespace KOCConsole
