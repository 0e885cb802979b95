#pragma once
// The application object: the start-up and shutdown order, the one place
// where child windows of every kind are created, and the About box.

#include "shell/KShellInterfaces.h"

#include <QDialog>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class CMainFrame;
class KProxy;
class KStatusReportFrame;

class CKYVAApp : public QObject, public KCommandTarget {
    Q_OBJECT
public:
    CKYVAApp();
    ~CKYVAApp() override;

    static CKYVAApp *instance();
    // "3.31.000.0": the program's version text.
    static QString VersionText();
    // A one-line description of the operating system; false when empty.
    static bool GetOSVersionText(QString &text);

    // Called once the main window exists and before it loads the last site
    // database: the higher subsystems install their interfaces here.
    void SetInstaller(std::function<void(CMainFrame &)> installer) { m_installer = std::move(installer); }
    void SetChildFrameFactory(KChildFrameFactory *factory) { m_factory = factory; }

    // The start-up sequence; false ends the program.
    bool InitInstance();
    // The shutdown sequence; returns the exit code.
    int ExitInstance(int code);

    CMainFrame *MainFrame() const { return m_mainFrame.get(); }

    // The child window factories. An object that already has its window gets
    // that window activated, never a second one. Null when the window could not
    // be made or bound.
    KWSWorksheet *CreateConsoleFrame(KProxy *proxy);
    KWSWorksheet *CreatePropertiesFrame(KSiteNode *model);
    KWSWorksheet *CreateGraphFrame(int menuId, KRebuildableGraph *manager);
    KWSWorksheet *CreateSiteDBReportFrame(const QString &reportPath);
    void CloseSiteDBReportFrame();
    // A site's status reports: the latest shown, the others listed.
    KWSWorksheet *CreateStatusReportFrame(KSiteNode *site, const QString &reportFolder, const QString &latest);
    // The open window of an object, if any.
    KWSWorksheet *FindFrame(const void *object) const;

    // The generic pattern: add to the main window, bind, show; destroyed when
    // binding fails.
    KWSWorksheet *CreateChild(const void *object, KWSWorksheet *child, int menuId,
                              const std::function<bool(KWSWorksheet *)> &bind);

    void OnAppAbout();

    bool UpdateCommand(int id, KCmdState &state) override;
    bool OnCommand(int id) override;

private:
    bool startUp();

    std::unique_ptr<CMainFrame> m_mainFrame;
    std::function<void(CMainFrame &)> m_installer;
    KChildFrameFactory *m_factory = nullptr;
    QHash<const void *, QPointer<KWSWorksheet>> m_frames;
};

// The one application of the program.
class CZenthoraApp : public CKYVAApp {
    Q_OBJECT
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};
