/*
 * Runs the application from start-up to exit and opens its child windows. InitInstance builds the
 * main window and lets the installer attach the other subsystems before the last site database
 * loads; ExitInstance releases the windows first and closes the log last. The window factories
 * share one path: look the object up in m_frames, activate the window found there, or else let
 * CreateChild place, bind, register and show a new one. The map holds guarded pointers, so a
 * destroyed window reads as null and can be made again.
 */
#include "shell/CKYVAApp.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/KStatusReportFrame.h"
#include "shell/KWSWorksheet.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>
#include <openssl/ssl.h>

#ifndef ZEN_VERSION
#define ZEN_VERSION "0.0.0"
#endif

namespace {
CKYVAApp *s_app = nullptr;
} // namespace

CKYVAApp::CKYVAApp()
{
    s_app = this;
}

CKYVAApp::~CKYVAApp()
{
    // The main window goes while s_app is still set, so code that runs during its destruction can
    // still call instance().
    m_mainFrame.reset();
    if (s_app == this)
        s_app = nullptr;
}

CKYVAApp *CKYVAApp::instance()
{
    return s_app;
}

QString CKYVAApp::VersionText()
{
    return QStringLiteral(ZEN_VERSION);
}

bool CKYVAApp::GetOSVersionText(QString &text)
{
    // The three-argument arg() fills the markers in one pass, so a percent sign within a system
    // name is not taken for a marker.
    text = QStringLiteral("%1 %2 (kernel %3)")
               .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(), QSysInfo::kernelVersion())
               .trimmed();
    return !text.isEmpty();
}

bool CKYVAApp::InitInstance()
{
    // Start-up runs before the event loop and its guard: a failure is shown
    // once, and the program ends with nothing of it left standing.
    bool started = false;
    // Two results are kept apart here: Run tells whether startUp got through, and started carries
    // startUp's own answer. If Create fails, startUp has already dropped the window and false is
    // returned from here.
    if (KEventGuard::Run(QStringLiteral("Start-up"), [this, &started] { started = startUp(); }))
        return started;
    m_mainFrame.reset();
    return false;
}

bool CKYVAApp::startUp()
{
    // QSettings and QStandardPaths derive their default locations from these two names, so they
    // are set before the main window is created.
    QCoreApplication::setOrganizationName(QLatin1String(zen::kOrganisationName));
    QCoreApplication::setApplicationName(QLatin1String(zen::kApplicationName));
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    m_mainFrame = std::make_unique<CMainFrame>();
    // The menu update pass asks this target about the About command; with no target set, that
    // command would be shown disabled.
    m_mainFrame->SetAppCommandTarget(this);
    if (!m_mainFrame->Create()) {
        m_mainFrame.reset();
        return false;
    }
    // The site database window has to be installed by this point, because LoadLastSiteDatabase
    // returns at once without one.
    if (m_installer)
        m_installer(*m_mainFrame);
    m_mainFrame->show();
    // Paints at once: the loading below runs before the event loop and would otherwise hold up the
    // first paint.
    m_mainFrame->repaint();
    m_mainFrame->LoadLastSiteDatabase();
    return true;
}

int CKYVAApp::ExitInstance(int code)
{
    // On the way out a failure is only logged, and the exit goes on.
    KEventGuard::RunLogged(QStringLiteral("ExitInstance"), [this] {
        // The children are released while m_mainFrame still points to the window; reset() clears
        // that pointer before the window's destructor runs.
        if (m_mainFrame)
            m_mainFrame->ReleaseChildren();
    });
    // The main window goes first: it frees the codes database.
    m_mainFrame.reset();
    // The log closes last because the earlier steps may still write to it. Separate guards keep a
    // failure in one step from skipping the next.
    KEventGuard::RunLogged(QStringLiteral("ExitInstance"), [] { KActivityLog::Write(QStringLiteral("ExitInstance")); });
    KEventGuard::RunLogged(QStringLiteral("ExitInstance"), [] { KActivityLog::Close(); });
    return code;
}

KWSWorksheet *CKYVAApp::FindFrame(const void *object) const
{
    // An unknown object and a window since destroyed both give null. The entry of a destroyed
    // window stays until an insert under the same key replaces it.
    return m_frames.value(object).data();
}

// Takes over child on every path: it is returned inside its sub window, or deleted when there is
// no main window or bind fails.
KWSWorksheet *CKYVAApp::CreateChild(const void *object, KWSWorksheet *child, int menuId,
                                    const std::function<bool(KWSWorksheet *)> &bind)
{
    if (!child)
        return nullptr;
    if (!m_mainFrame) {
        delete child;
        return nullptr;
    }
    child->SetMenuId(menuId);
    QMdiSubWindow *sub = m_mainFrame->AddChild(child);
    // Binding comes before registering and showing, so a window that fails to bind is never found
    // by FindFrame.
    if (!bind(child)) {
        // removeSubWindow only detaches the sub window; deleting it then destroys the child it
        // holds.
        m_mainFrame->MdiArea()->removeSubWindow(sub);
        delete sub;
        return nullptr;
    }
    if (object)
        m_frames.insert(object, child);
    if (child->OpensAtContentSize())
        m_mainFrame->FitChildToContent(sub);
    sub->show();
    m_mainFrame->MdiArea()->setActiveSubWindow(sub);
    return child;
}

namespace {
// An object that has its window already gets it activated.
KWSWorksheet *activateExisting(KWSWorksheet *existing)
{
    if (!existing)
        return nullptr;
    if (QMdiSubWindow *sub = existing->SubWindow()) {
        sub->show();
        if (sub->mdiArea())
            sub->mdiArea()->setActiveSubWindow(sub);
    }
    return existing;
}
} // namespace

KWSWorksheet *CKYVAApp::CreateConsoleFrame(KProxy *proxy)
{
    // A null proxy finds nothing here, since CreateChild registers no null key; the check below
    // then turns it away.
    if (KWSWorksheet *existing = activateExisting(FindFrame(proxy)))
        return existing;
    if (!m_factory || !proxy)
        return nullptr;
    return CreateChild(proxy, m_factory->NewConsoleFrame(), KCmd::MenuConsole,
                       [proxy](KWSWorksheet *w) { return w->AttachProxy(proxy); });
}

KWSWorksheet *CKYVAApp::CreatePropertiesFrame(KSiteNode *model)
{
    if (KWSWorksheet *existing = activateExisting(FindFrame(model)))
        return existing;
    if (!m_factory || !model)
        return nullptr;
    const bool site = model->GetNodeType() == KSiteNode::Site;
    return CreateChild(model, m_factory->NewPropertiesFrame(site),
                       site ? KCmd::MenuSiteSettings : KCmd::MenuGroupSettings,
                       [model](KWSWorksheet *w) { return w->AttachModel(model); });
}

KWSWorksheet *CKYVAApp::CreateGraphFrame(int menuId, KRebuildableGraph *manager)
{
    // The manager alone is the key: a second call with another menuId still returns the window
    // already open.
    if (KWSWorksheet *existing = activateExisting(FindFrame(manager)))
        return existing;
    if (!m_factory || !manager)
        return nullptr;
    KChildFrameFactory *factory = m_factory;
    return CreateChild(manager, factory->NewGraphFrame(menuId), menuId,
                       [factory, manager](KWSWorksheet *w) { return factory->AttachGraphManager(w, manager); });
}

namespace {
// Only the address serves, as a map key; the value is never read.
const char kSiteDBReportKey = 0; // the one check report window
} // namespace

void CKYVAApp::CloseSiteDBReportFrame()
{
    if (KWSWorksheet *frame = FindFrame(&kSiteDBReportKey)) {
        if (QMdiSubWindow *sub = frame->SubWindow())
            sub->close();
        else
            frame->close();
    }
}

KWSWorksheet *CKYVAApp::CreateSiteDBReportFrame(const QString &reportPath)
{
    const char &key = kSiteDBReportKey;
    if (KWSWorksheet *existing = activateExisting(FindFrame(&key))) {
        // The cast holds because this method alone registers windows under this key. The open
        // window stays and is given the new report.
        static_cast<KStatusReportFrame *>(existing)->AttachReport(reportPath);
        return existing;
    }
    auto *frame = new KStatusReportFrame;
    frame->SetSubtitle(QStringLiteral("Error Report"));
    return CreateChild(&key, frame, KCmd::MenuGroup, [reportPath](KWSWorksheet *w) {
        return static_cast<KStatusReportFrame *>(w)->AttachReport(reportPath);
    });
}

KWSWorksheet *CKYVAApp::CreateStatusReportFrame(KSiteNode *site, const QString &reportFolder, const QString &latest)
{
    if (!site)
        return nullptr;
    // The report window is keyed apart from the site's settings window.
    const void *key = reinterpret_cast<const char *>(site) + 1;
    if (KWSWorksheet *existing = activateExisting(FindFrame(key)))
        return existing;
    auto *frame = new KStatusReportFrame;
    frame->SetSubtitle(QStringLiteral("Status Report"));
    return CreateChild(key, frame, KCmd::MenuSite, [site, reportFolder, latest](KWSWorksheet *w) {
        auto *report = static_cast<KStatusReportFrame *>(w);
        // ShowReports runs only once the model is attached; if either fails, CreateChild destroys
        // the window.
        return report->AttachModel(site) && report->ShowReports(reportFolder, latest);
    });
}

void CKYVAApp::OnAppAbout()
{
    CAboutDlg dlg(m_mainFrame.get());
    zen::MessageBoxService::instance().runDialog(dlg);
}

bool CKYVAApp::UpdateCommand(int id, KCmdState &)
{
    return id == KCmd::ID_APP_ABOUT;
}

bool CKYVAApp::OnCommand(int id)
{
    if (id != KCmd::ID_APP_ABOUT)
        return false;
    OnAppAbout();
    return true;
}

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("300"));
    setWindowTitle(QStringLiteral("About Zenthora"));
    const QString buildDate = QStringLiteral(__DATE__).simplified();
    auto *layout = new QVBoxLayout(this);
    auto *product = new QLabel(QStringLiteral("Zenthora 3"), this);
    product->setObjectName(QStringLiteral("1122"));
    QFont big = product->font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    product->setFont(big);
    auto line = [&](const char *id, const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QLatin1String(id));
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    };
    product->setAlignment(Qt::AlignCenter);
    layout->addWidget(product);
    line("1125", QStringLiteral("Version %1 %2").arg(CKYVAApp::VersionText(), QString()));
    line("1126", QStringLiteral("Copyright \u00A9 %1 Vestrel Instruments").arg(buildDate.right(4)));
    line("1127", QStringLiteral("Build Date: %1").arg(buildDate));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}
