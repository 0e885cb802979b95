/*
 * Carries one site of the tree through its life: its folder and settings on disk, how its
 * controller is reached, the session, the log database, the automatic download schedule and the
 * relay registration. The session object is made on demand by ensureSession() and dropped once it
 * has come to rest, and the user's commands first pass RefuseWhileHeld(), which turns them away
 * during a delete or an import. GetLogDBMgr() opens the log database late and shares one list of
 * open sites, so that databases not in use can be closed to make room. Teardown runs from graphs
 * to session to database, because the first two hold on to the last. Several bytes use 0xFF for
 * "not known yet" and are worked out again when asked.
 */
#include "sitedb/KSysSiteModel.h"

#include "comm/session/KConsoleWindow.h"
#include "comm/session/KDownloadAttempt.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "common/LocaleDate.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KImportHistFile.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/KWSWorksheet.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSiteDatabase.h"

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace {

// The console of a session while no operator console is installed.
class KNullConsole final : public KConsoleWindow {
public:
    void AddOperationLine(const QString &) override {}
    void AddStatusLine(const QString &text) override
    {
        // An empty text is skipped, so GetStatusText() still returns the last status that said
        // something.
        if (!text.isEmpty())
            m_status = text;
    }
    void AddDetailLine(const QString &) override {}
    void AddErrorLine(const QString &) override {}
    void SetTimeoutMeter(int) override {}
    void SetStepProgress(int, int) override {}
    void EnableConnectionPage(bool) override {}
    void ShowConsole(bool) override {}
    bool IsActiveChild() const override { return false; }
    void ActivateNextChild() override {}
    void BringToTop() override {}
    void ShowConnectionTab() override {}
    void RestorePreviousTab() override {}
    void ShowDisconnectOption(bool) override {}
    bool IsDisconnectAfterDownload() const override { return false; }
    QString GetStatusText() const override { return m_status; }
    void SetTitle(const QString &) override {}
    void AddMenuTreePage() override {}
    void RemoveMenuTreePage() override {}
    bool IsMenuTreeShown() const override { return false; }
    void RestartAccessCountdown() override {}
    void RefreshMenuTreeValues() override {}
    void SetPollingActive(bool) override {}
    void ShowWaitBox(const QString &) override {}
    void CloseWaitBox() override {}
    void NoteTxActivity() override {}

private:
    QString m_status;
};

// Sites whose log database is open, least recently used first.
std::vector<KSysSiteModel *> &openLogSites()
{
    // One list for the whole program, made on first use. The pointers are not owned: GetLogDBMgr()
    // moves a site to the back each time it is asked, closeUnusedLogDBs() starts from the front,
    // and closeLogDB() takes the site out, which the destructor relies on to leave no dangling
    // entry.
    static std::vector<KSysSiteModel *> sites;
    return sites;
}

std::vector<std::unique_ptr<KSysSiteModel>> &pending()
{
    // Unlike the list above, this one owns its sites: Dispose() parks them here and its timer
    // destroys each one when its session is idle.
    static std::vector<std::unique_ptr<KSysSiteModel>> sites;
    return sites;
}

// Indexed by the relay state, so the order must match the numbers UpdateRelayState() chooses: 1
// without a usable serial number, 2 without a code, 4 for a code not yet judged. A new text also
// needs the upper bound in SetRelayState() raised.
const char *const kRelayStateTexts[] = {"Not Supported", "No Serial Number", "No Auth Code",
                                        "Bad Auth Code", "Unverified",       "Authenticated"};

} // namespace

// ---------------------------------------------------------------- lifecycle

KSysSiteModel::KSysSiteModel(KSiteDatabase *db) : KSysModel(db)
{
    // For a site about to be read: no folder is made here, since Load() supplies its name and the
    // settings.
    m_nodeType = Site;
    m_comPort = 0;
}

// Makes a new site together with its folder and an empty settings file. The caller must look at
// `ok`: it is false when there is no database, no usable base folder or no free name, and the
// object then exists without a complete folder.
KSysSiteModel::KSysSiteModel(KSiteDatabase *db, KSysModel &parent, bool *ok) : KSysModel(db, parent)
{
    m_nodeType = Site;
    SetNewSiteDefaults(&parent);
    bool made = false;
    const QString base = db ? db->GetSiteFolderBase() : QString();
    if (!base.isEmpty() && QDir().mkpath(base)) {
        QDir dir(base);
        const QStringList taken = dir.entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        QSet<QString> names(taken.begin(), taken.end());
        // A site's folder kept aside for the user keeps its number while it is
        // there: it can get its name back.
        for (const QString &name : taken)
            if (const qsizetype aside = name.indexOf(QLatin1String(".unfinished-save")); aside > 0)
                names.insert(name.left(aside));
        // A site whose folder has gone still owns its name, and so does a
        // site kept in the file unshown.
        for (const KSysSiteModel *site : db->Sites())
            names.insert(site->GetFolderName());
        // A std::function rather than a plain lambda, because it calls itself for each child to
        // reach the whole tree.
        std::function<void(const KSysModel &)> addUnshown = [&](const KSysModel &node) {
            for (const QString &folder : node.UnshownSiteFolders())
                names.insert(folder);
            for (const auto &child : node.Children())
                addUnshown(*child);
        };
        if (const KSysModel *root = db->GetRoot())
            addUnshown(*root);
        for (int n = 0; n < 100000 && !made; ++n) {
            // The number is padded to at least four digits: with site0000 and site0001 taken, n =
            // 2 gives site0002, and n = 10000 simply grows to site10000.
            const QString name = QStringLiteral("site%1").arg(n, 4, 10, QLatin1Char('0'));
            // A deleted site's folder still being removed keeps its name too.
            if (names.contains(name) || names.contains(QStringLiteral(".removing-") + name))
                continue;
            // The name was not in the listing, so a failure here ends the search instead of trying
            // the next number; `made` stays false and the caller learns of it through `ok`.
            if (!dir.mkdir(name))
                break;
            SetFolderName(name);
            QFile empty(m_folderPath + QLatin1Char('/') + QLatin1String(kSettingsFile));
            made = empty.open(QIODevice::WriteOnly);
            if (!made)
                zenMessageBox(
                    QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(empty.fileName()), empty.errorString()),
                    QStringLiteral("Error"), MB_OK | MB_ICONERROR);
        }
    }
    if (ok)
        *ok = made;
}

namespace {

// The site's status report window goes with the site: it is bound to it.
void closeReportWindow(KSysSiteModel *site)
{
    CKYVAApp *app = CKYVAApp::instance();
    // The key is only compared as an address and not read through. The cast to KSiteNode comes
    // before the byte is added, because a base part may lie at another address than the site
    // itself.
    if (!app)
        return;
    // The application keys a site's report window one byte past the site.
    const void *key = reinterpret_cast<const char *>(static_cast<KSiteNode *>(site)) + 1;
    if (KWSWorksheet *frame = app->FindFrame(key)) {
        if (QMdiSubWindow *sub = frame->SubWindow())
            sub->close();
        else
            frame->close();
    }
}

} // namespace

KSysSiteModel::~KSysSiteModel()
{
    // Set before anything else is torn down: the calls that a dying session may still make, such
    // as OnAutoDownloadDone() or SetLastDownload(), look at this flag and then leave the schedule,
    // the tree icons and the log database alone.
    m_destroying = true;
    closeReportWindow(this);
    if (KDownloadSchedule *schedule = KDownloadSchedule::instance())
        schedule->ForgetSite(this);
    m_appointment.reset();
    if (m_graphs) {
        m_graphs->CloseWindows();
        m_graphs.reset();
    }
    // The session goes before the log database because its agents and its attempt keep pointers
    // into it. Closing the database first would leave them pointing at nothing while the abort
    // still runs.
    abortSessionForGood();
    m_proxy.reset();
    closeLogDB();
}

void KSysSiteModel::abortSessionForGood()
{
    // The proxy is left in place on purpose: the destructor deletes it next, while Dispose() still
    // has to ask it whether it is idle.
    if (m_proxy && !m_proxy->isIdle()) {
        // The second abort forces the session down at once.
        m_proxy->abortSession(true);
        if (!m_proxy->isIdle())
            m_proxy->abortSession(true);
    }
}

// Takes the site over and destroys it as soon as that is possible. With an idle session that is on
// return, when the unique_ptr runs out; otherwise the site waits in pending(). It is cut from its
// parent and from the schedule first, since it may outlive the parent and must not be started
// again while it waits.
void KSysSiteModel::Dispose(std::unique_ptr<KSysSiteModel> site)
{
    if (!site)
        return;
    site->m_destroying = true;
    site->m_parent = nullptr;
    if (KDownloadSchedule *schedule = KDownloadSchedule::instance())
        schedule->ForgetSite(site.get());
    site->m_appointment.reset();
    site->abortSessionForGood();
    if (!site->m_proxy || site->m_proxy->isIdle())
        return; // deleted here
    // A session box may still be open on the stack: keep the site until its
    // session has come to rest.
    pending().push_back(std::move(site));
    // One timer serves all waiting sites. It is started by each disposal that has to wait, looks
    // every 100 ms, and stops itself when the list is empty. It needs a running event loop, and
    // the sites are destroyed from inside its callback.
    static QTimer *timer = nullptr;
    if (!timer) {
        timer = new QTimer;
        timer->setInterval(100);
        QObject::connect(timer, &QTimer::timeout, [] {
            auto &sites = pending();
            std::erase_if(sites,
                          [](const std::unique_ptr<KSysSiteModel> &s) { return !s->m_proxy || s->m_proxy->isIdle(); });
            if (sites.empty())
                timer->stop();
        });
    }
    timer->start();
}

int KSysSiteModel::PendingDisposals()
{
    return int(pending().size());
}

void KSysSiteModel::SetNewSiteDefaults(KSysModel *parent)
{
    // Without a parent the location and contact texts stay as they are; everything below is reset
    // either way.
    if (parent) {
        m_address = parent->m_address;
        m_city = parent->m_city;
        m_state = parent->m_state;
        m_postCode = parent->m_postCode;
        m_country = parent->m_country;
        m_contact = parent->m_contact;
        m_phone = parent->m_phone;
        m_notes = parent->m_notes;
    }
    m_name = QStringLiteral("New Site");
    m_nodeType = Site;
    m_weekdays.fill(0);
    m_appointment.reset();
    UseDefaultModem();
    UseLastComPort();
    m_connectionType = 1;
    m_directSpeed = 38400;
    m_modemSpeed = 38400;
    m_phoneNumber = QStringLiteral("1-XXX-YYY-ZZZZ");
    m_lastMonitored = QStringLiteral("New site; never monitored");
    m_lastDownloaded = QStringLiteral("New site, never downloaded");
    m_nextAutoDownload = QStringLiteral("Not scheduled");
    // The date only carries the time of day, here midnight; SetOwnAutoDownloadTime() uses the same
    // date. With m_ownTime at 0 the root's time is used instead, as long as the site has a root.
    m_autoTime = zen::OleDateTime::fromDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    m_ownTime = 0;
    m_ownModem = false;
    m_ownComPort = false;
    m_host.clear();
    // Tables built for a type read before the file turned out unreadable
    // would make the next connection think the type was already known.
    m_system = KSysTypeVer();
    m_values.clear();
    m_valuesBuilt = false;
    m_tcpPort = 1070;
    m_reserved = 1;
    m_downloadFailed = 0;
    // Must come after m_system is emptied: an empty type counts as supported, so a site without a
    // usable serial number ends in state 1 rather than being judged by an old type.
    UpdateRelayState();
    SetModifiedFlag(true);
}

void KSysSiteModel::SetFolderName(const QString &name)
{
    // Name and path are set together so that they cannot drift apart. Without a base folder the
    // path is the bare name, which is relative to the current directory.
    m_folderName = name;
    const QString base = m_db ? m_db->GetSiteFolderBase() : QString();
    m_folderPath = base.isEmpty() ? name : base + QLatin1Char('/') + name;
}

void KSysSiteModel::Store(zen::ArchiveWriter &ar)
{
    // The database file holds only the folder name; the rest goes to the site's own settings file.
    // If that cannot be saved the modified flag stays on, so the site still counts as one to be
    // written.
    ar.writeString(m_folderName);
    if (SaveSettings())
        SetModifiedFlag(false);
}

void KSysSiteModel::Load(zen::ArchiveReader &ar)
{
    const QString name = ar.readString();
    // Checked before SetFolderName() turns the name into a path, because files are renamed and
    // read under that path just below.
    if (!IsSafeSiteFolderName(name))
        ar.fail(QStringLiteral("the site folder name \"%1\" is not of the form site and digits").arg(name));
    SetFolderName(name);
    const QString kss = m_folderPath + QLatin1Char('/') + QLatin1String(kSettingsFile);
    // A folder that has only syscnfg.ksw gets that file renamed to the current settings name. When
    // both exist the current one is used and the other is left untouched.
    const QString ksw = m_folderPath + QStringLiteral("/syscnfg.ksw");
    if (!QFileInfo::exists(kss) && QFileInfo::exists(ksw))
        QFile::rename(ksw, kss);
    LoadSettings(kss, kss + QStringLiteral(".old"));
}

bool KSysSiteModel::IsSupported() const
{
    // False only when type and version are both known and still no value tables exist for them. A
    // site that has not yet learned its type counts as supported.
    return m_valuesBuilt || m_values.IsInitialized() || m_system.GetSystemType().isEmpty() ||
           m_system.GetSystemVersion().isEmpty();
}

// ---------------------------------------------------------------- KSysModel

bool KSysSiteModel::CloseSession()
{
    // A session that agreed already is ending: asking it again would cut
    // short its polite end on the controller.
    if (!m_proxy || m_closeRefused)
        return true;
    // A refusal leaves the session, and with it the site, as it was. Close() relies on this by
    // asking before it closes any window.
    if (!m_proxy->closeSession())
        return false;
    if (!m_proxy->isIdle()) {
        // Despite its name, the flag means that the session agreed to close and is still on its
        // way down. While it is set the session is not asked again; IsIdle() clears it along with
        // the proxy, and ensureSession() clears it when the session is put to work again.
        m_closeRefused = 1;
    } else {
        m_proxy.reset();
        m_closeRefused = 0;
    }
    return true;
}

bool KSysSiteModel::AskToCloseSession()
{
    // No session, or one that is already ending, counts as a yes without a question, by the same
    // test as in CloseSession().
    return !m_proxy || m_closeRefused || m_proxy->askToClose();
}

bool KSysSiteModel::CloseAnswerHolds() const
{
    return !m_proxy || m_closeRefused || m_proxy->closeAnswerHolds();
}

void KSysSiteModel::ForgetCloseAnswer()
{
    if (m_proxy)
        m_proxy->forgetCloseAnswer();
}

bool KSysSiteModel::Close()
{
    // The session is asked first: a user who keeps it running loses none of
    // the site's windows.
    if (!CloseSession())
        return false;
    closeReportWindow(this);
    // The graphs go before logDBInUse() is asked below, since a shown graph counts as a use and
    // would keep the database open.
    if (m_graphs) {
        m_graphs->CloseWindows();
        m_graphs.reset();
    }
    // A session that agreed to end may still be on its way down, its attempt
    // still to be written: the database goes once it has come to rest.
    if (!logDBInUse())
        closeLogDB();
    return KSysModel::Close();
}

// More than a query: after Close() this is what finishes the job, letting go of the proxy and the
// log database once the session has come to rest. A proxy that was not asked to close makes the
// site busy even when it is at rest, so calling this on a site in use drops nothing.
bool KSysSiteModel::IsIdle() const
{
    if (m_graphs)
        return false;
    if (m_proxy) {
        if (!m_closeRefused || !m_proxy->isIdle())
            return false;
        auto *self = const_cast<KSysSiteModel *>(this);
        self->m_proxy.reset();
        self->m_closeRefused = 0;
    }
    if (m_logDB) {
        // Kept by a close only while the session was on its way down.
        auto *self = const_cast<KSysSiteModel *>(this);
        // With graphs and proxy gone by now, only a pin held further up the stack can still answer
        // true here.
        if (self->logDBInUse())
            return false;
        self->closeLogDB();
    }
    return KSysModel::IsIdle();
}

bool KSysSiteModel::SetName(const QString &name)
{
    if (!KSysModel::SetName(name))
        return false;
    // Reached only when the base class took the name, so the console title does not show a refused
    // one.
    if (m_proxy)
        m_proxy->setConsoleTitle(name);
    return true;
}

void KSysSiteModel::FocusSession()
{
    if (!m_proxy)
        return;
    m_proxy->bringConsoleToTop();
    // The wait cursor and the mouse held by the console's window until the
    // event loop runs again, as for any short wait of the window thread.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Held by a QPointer because the window may be deleted before the timer fires; the release is
    // then skipped, while the cursor is restored in either case to match the override above.
    QPointer<QWidget> grabber = QApplication::activeWindow();
    if (grabber)
        grabber->grabMouse();
    QTimer::singleShot(0, qApp, [grabber] {
        if (grabber)
            grabber->releaseMouse();
        QApplication::restoreOverrideCursor();
    });
}

// ---------------------------------------------------------------- entry points

bool KSysSiteModel::ensureSession(bool quiet)
{
    // A database being closed waits for its sessions to end: a new one would
    // keep it waiting, or be cut off.
    if (m_db && m_db->IsClosing()) {
        const QString text = QStringLiteral("The site database is being closed: no download or monitoring of site "
                                            "%1 can start now.")
                                 .arg(GetName());
        KActivityLog::WriteForSite(GetName(), text);
        // A quiet start, as the schedule makes it, leaves its refusal in the activity log only, so
        // that no box waits for someone who is not there.
        if (!quiet)
            zenMessageBox(text, GetName(), MB_OK | MB_ICONINFORMATION);
        return false;
    }
    if (!m_proxy)
        m_proxy = std::make_unique<KProxy>(this);
    // Put to work again, the session must be asked again before it is closed.
    m_closeRefused = 0;
    return true;
}

// Returns true when the command must stop. Deletion is named first if both holds are on. The
// activity log gets the reason in quiet mode as well; only the box is left out.
bool KSysSiteModel::RefuseWhileHeld(bool quiet)
{
    if (!m_beingDeleted && !m_importing)
        return false;
    const QString text =
        (m_beingDeleted ? QStringLiteral("The site %1 is being deleted: no download, monitoring, settings or logs of "
                                         "it can be opened now.")
                        : QStringLiteral("A history file is being imported into site %1: no download, monitoring, "
                                         "settings or logs of it can be opened now."))
            .arg(GetName());
    KActivityLog::WriteForSite(GetName(), text);
    if (!quiet)
        zenMessageBox(text, GetName(), MB_OK | MB_ICONINFORMATION);
    return true;
}

void KSysSiteModel::Download()
{
    if (RefuseWhileHeld())
        return;
    // With an invalid connection the user is offered the settings and the command ends there: the
    // download is not started by itself afterwards, even if the settings are now right.
    if (!HasValidConnection()) {
        PromptConnectionSettings();
        return;
    }
    if (ensureSession())
        m_proxy->startDownload();
}

void KSysSiteModel::Monitor()
{
    if (RefuseWhileHeld())
        return;
    if (!HasValidConnection()) {
        PromptConnectionSettings();
        return;
    }
    // An open console comes to the front; otherwise the session starts monitoring.
    if (ensureSession())
        m_proxy->openConsole();
}

void KSysSiteModel::StartAutoDownload()
{
    // Kept on the schedule: a delete turned down leaves the site as it was.
    if (RefuseWhileHeld(true)) {
        if (m_appointment)
            m_appointment->Reschedule();
        return;
    }
    // Once a session has taken the download, the appointment is moved on by OnAutoDownloadDone()
    // or OnAutoDownloadBusy(). On the paths where no session starts, nobody would call those, so
    // each of them reschedules here.
    if (HasValidConnection()) {
        if (ensureSession(true))
            m_proxy->startAutoDownload();
        else if (m_appointment)
            m_appointment->Reschedule(); // a close that is refused keeps the site on the schedule
        return;
    }
    const QString text = QStringLiteral("Connection settings invalid. Download not attempted.");
    KActivityLog::WriteForSite(GetName(), text);
    LogDBPin pin(*this);
    // No proxy exists to say that this is an automatic attempt, so the flag says it: unattended()
    // then sends a failing log database to the activity log instead of a box. It falls back by
    // itself when the function returns.
    const QScopedValueRollback unattended(m_unattendedAttempt, true);
    KDownloadAttempt attempt;
    attempt.Begin(this);
    attempt.AddError(text);
    attempt.Finish();
    if (m_appointment)
        m_appointment->Reschedule();
}

void KSysSiteModel::OnAutoDownloadDone(bool ok)
{
    if (m_destroying)
        return;
    if (ok) {
        KActivityLog::WriteForSite(GetName(), QStringLiteral("Auto-Download completed successfully."));
        // The appointment can be gone by the time the download ends, because UpdateSchedule()
        // drops it when the last weekday is cleared.
        if (m_appointment)
            m_appointment->Reschedule();
    } else {
        KActivityLog::WriteForSite(GetName(), QStringLiteral("Auto-Download completed unsuccessfully."));
        if (m_appointment)
            m_appointment->OnFailure();
    }
}

void KSysSiteModel::OnAutoDownloadBusy()
{
    if (m_destroying)
        return;
    if (m_appointment)
        m_appointment->StayDue();
}

void KSysSiteModel::ViewLogs()
{
    if (RefuseWhileHeld())
        return;
    // Version 119 of this type is turned away and 120 passes; no other type is limited here.
    if (m_system.GetSystemType() == QLatin1String("NMVEXAR") && m_system.GetVersionNumber() < 120) {
        const QString text =
            QStringLiteral("Data logs for this firmware version are no longer supported.  Please upgrade your system.");
        KActivityLog::WriteForSite(GetName(), text);
        zenMessageBox(text, GetName(), MB_OK);
        return;
    }
    if (!m_graphs)
        if (KSiteGraphFactory *factory = KSiteGraphFactory::instance())
            m_graphs = factory->CreateGraphManager(*this);
    if (m_graphs) {
        // Until the graph is shown nothing else marks the database as used, so the pin keeps
        // closeUnusedLogDBs() from closing it while the graph is being built.
        LogDBPin pin(*this);
        m_graphs->ShowGraph();
    }
}

void KSysSiteModel::ViewStatusReport()
{
    QString path;
    // The report named by the site wins, then statrpt.txt in the site folder. With neither there
    // is nothing to show and the command ends silently.
    const QString named = m_folderPath + QStringLiteral("/StatusReports/") + m_statusReportName;
    if (!m_statusReportName.isEmpty() && QFileInfo(named).isFile())
        path = named;
    else if (QFileInfo(m_folderPath + QStringLiteral("/statrpt.txt")).isFile())
        path = m_folderPath + QStringLiteral("/statrpt.txt");
    if (path.isEmpty())
        return;
    // In the running program the program's own report window shows it (with
    // the site's older reports to choose from); elsewhere the desktop's viewer.
    CKYVAApp *app = CKYVAApp::instance();
    if (app && app->MainFrame() &&
        app->CreateStatusReportFrame(this, m_folderPath + QStringLiteral("/StatusReports"), m_statusReportName))
        return;
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->OpenDocument(path);
}

// Returns true when the import must not start, with the reason already shown.
bool KSysSiteModel::RefuseImport()
{
    if (RefuseWhileHeld())
        return true;
    // The import rebuilds the value tables and adds log tables: a download or
    // monitoring writing to them meanwhile would mix two histories.
    if (!IsSessionBusy())
        return false;
    const QString text =
        QStringLiteral("Site %1 is connected: a history file can be imported into it once its session has ended.")
            .arg(GetName());
    KActivityLog::WriteForSite(GetName(), text);
    zenMessageBox(text, GetName(), MB_OK | MB_ICONINFORMATION);
    return true;
}

bool KSysSiteModel::ImportHistoryFile(const QString &path)
{
    // Asked before m_importing is set: with the flag on, RefuseWhileHeld() and IsSessionBusy()
    // would both turn the import itself away.
    if (RefuseImport())
        return false;
    // Held from the file dialog to the last row: the schedule and the user's
    // commands find the site busy under each of the import's boxes.
    const QScopedValueRollback importing(m_importing, true);
    LogDBPin pin(*this);
    KImportHistFile import;
    if (!path.isEmpty())
        import.SetFilePath(path);
    if (!import.Import(&m_importSite))
        return false;
    // Set before SetLastDownload() below, which asks HasLogData() and so histMode(): that one
    // gives no mode for a site with no stored values unless its tables are built.
    m_storedValueCount = 1;
    QDateTime last;
    import.GetLastRecordTime(last);
    SetLastDownload(last, nullptr);
    return true;
}

bool KSysSiteModel::ImportAdapter::SaveSiteDatabase()
{
    // The host's way of saving is preferred; without a host the database saves itself, and any
    // result but Failed counts as saved. A site without database gives false.
    if (KSiteDBHost *host = KSiteDBHost::instance())
        return host->SaveSiteDatabase();
    KSiteDatabase *db = m_site.GetDatabase();
    return db && db->Save(false) != KSiteDatabase::SaveResult::Failed;
}

void KSysSiteModel::SaveSiteDatabase()
{
    m_importSite.SaveSiteDatabase();
}

int KSysSiteModel::histMode()
{
    // The value tables hold the mode once they are built: after reading the
    // settings, a connection or a history import. A brand-new site has no
    // stored values yet but its tables may already be built.
    if (m_system.GetSystemType().isEmpty() || m_system.GetSystemVersion().isEmpty())
        return 0;
    // Either sign is enough: a count of 0 with initialized tables goes on, and so does a positive
    // count with tables not yet built. The 0 returned here means "no mode", and callers then open
    // no database.
    if (m_storedValueCount <= 0 && !m_values.IsInitialized())
        return 0;
    KCodesdb *codes = Kdbmgr::getCodesDb(m_system);
    quint16 code = 0;
    if (!codes || !codes->lookupHexValForCodeStr(QStringLiteral("PC_HIST_MODE"), code, false))
        return 0;
    return m_values.getValue(code);
}

// Returns the site's one open manager, opening it if needed, or null when the mode is unknown, the
// opening fails or an opening is already under way. Each successful call puts the site at the back
// of the list, as the most recently used. The site keeps ownership, so callers that need the
// manager across other work should hold a pin.
KLogDBMgr *KSysSiteModel::GetLogDBMgr()
{
    auto &open = openLogSites();
    if (m_logDB) {
        m_logDBFailure.clear();
        std::erase(open, this);
        open.push_back(this);
        return m_logDB.get();
    }
    // Asked again from a box of the opening (an automatic download started
    // under it): one manager per site, so the caller goes without.
    if (m_logDBOpening)
        return nullptr;
    const int mode = histMode();
    m_logDBFailure.clear();
    if (mode == 0)
        return nullptr;
    // Room first: a fleet downloaded one site after another must not hold a
    // database per site until the program runs out of descriptors.
    closeUnusedLogDBs(kOpenLogDatabases - 1);
    // Kept in a local until it is open, so a set m_logDB means an open database. A call that comes
    // in meanwhile finds m_logDB empty and m_logDBOpening set, and gets null.
    auto logs = std::make_unique<KLogDBMgr>(this);
    if (!openLogDB(*logs, mode))
        return nullptr;
    m_logDB = std::move(logs);
    open.push_back(this);
    return m_logDB.get();
}

bool KSysSiteModel::openLogDB(KLogDBMgr &logs, int mode)
{
    const QScopedValueRollback opening(m_logDBOpening, true);
    // Reset for each opening, unlike m_logDBFailureTold, which this function leaves alone: one
    // says whether this failure was shown, the other whether one has been shown before.
    m_logDBFailureToldNow = false;
    if (logs.OpenDatabase(m_folderPath, mode))
        return true;
    // The reason is taken before the manager is closed, and a text is put in when it gives none,
    // so after a failed opening m_logDBFailure is not empty.
    m_logDBFailure = logs.LastOpenError();
    if (m_logDBFailure.isEmpty())
        m_logDBFailure =
            QStringLiteral("the log database in %1 cannot be opened").arg(QDir::toNativeSeparators(m_folderPath));
    logs.CloseDatabase();
    logDBFailureBox(QStringLiteral("Cannot open file log database in %1").arg(QDir::toNativeSeparators(m_folderPath)),
                    QStringLiteral("Error"), MB_OK | MB_TASKMODAL);
    return false;
}

void KSysSiteModel::logDBFailureBox(const QString &text, const QString &caption, unsigned style)
{
    // The first failure with a user present gets a box; later ones, and those of automatic
    // downloads, go to the activity log. If one opening complains twice, first through
    // SiteMessageBox() and then from openLogDB(), only the first text is shown.
    if (m_logDBFailureTold || unattended()) {
        KActivityLog::WriteForSite(GetName(), text);
        return;
    }
    m_logDBFailureTold = true;
    m_logDBFailureToldNow = true;
    if (m_proxy) {
        m_proxy->showMessage(text, caption, style);
        return;
    }
    KActivityLog::WriteForSite(GetName(), text);
    zenMessageBox(text, caption, style);
}

QString KSysSiteModel::LogDBFailure(bool *told) const
{
    // True only when the user saw a box for the latest opening, so that a caller can tell whether
    // it still has to show the reason.
    if (told)
        *told = m_logDBFailureToldNow && !m_logDBFailure.isEmpty();
    return m_logDBFailure;
}

bool KSysSiteModel::unattended() const
{
    return m_unattendedAttempt || (m_proxy && m_proxy->isAutoDownload());
}

bool KSysSiteModel::logDBInUse()
{
    if (m_logDBPins > 0)
        return true;
    if (m_graphs && m_graphs->IsGraphShown())
        return true;
    // A session holds the database (its agents and its attempt keep pointers
    // into it) until it has come to rest.
    return m_proxy && (!m_proxy->isIdle() || m_proxy->getAttempt().GetState() != KDownloadAttempt::Idle);
}

void KSysSiteModel::closeLogDB()
{
    // Taken off the list even when no manager is set, which makes a second call harmless and lets
    // the destructor call this in any state.
    std::erase(openLogSites(), this);
    if (m_logDB)
        m_logDB->CloseDatabase();
    m_logDB.reset();
}

void KSysSiteModel::closeUnusedLogDBs(int keep)
{
    // Copy: closing takes a site out of the list.
    const std::vector<KSysSiteModel *> open = openLogSites();
    // Works from the least recently used end and skips databases in use, so more than `keep` can
    // stay open. With A, B and C open, `keep` 1 and A in use: A is skipped, B and C are closed,
    // and A remains.
    int count = int(open.size());
    for (KSysSiteModel *site : open) {
        if (count <= keep)
            break;
        if (site->logDBInUse())
            continue;
        site->closeLogDB();
        --count;
    }
}

bool KSysSiteModel::HasLogData()
{
    const int mode = histMode();
    if (mode != KLogDBMgr::kHistLoHi && mode != KLogDBMgr::kHistXMin)
        return false;
    // Answered before any opening, so a site without a database does not go through a failing one
    // and its message.
    if (!KLogDBMgr::DatabaseExists(m_folderPath))
        return false;
    LogDBPin pin(*this);
    // A database that is not open is opened for this question only and closed again. It does not
    // enter the list of open sites, so asking many sites in a row pushes no other database out.
    std::unique_ptr<KLogDBMgr> temporary;
    KLogDBMgr *logs = m_logDB.get();
    if (!logs) {
        if (m_logDBOpening)
            return false;
        temporary = std::make_unique<KLogDBMgr>(this);
        if (!openLogDB(*temporary, mode))
            return false;
        logs = temporary.get();
    }
    bool has = false;
    // Any standard exception from reading the table counts as "no data"; it must not pass the
    // closing of the temporary manager below.
    try {
        KRSConfigLog *config = logs->GetConfigLog(mode, 1);
        has = config && config->TableExists() && config->OpenTable() && !config->IsTableEmpty();
    } catch (const std::exception &) {
        has = false;
    }
    if (temporary)
        temporary->CloseDatabase();
    return has;
}

bool KSysSiteModel::HasLogDataCached()
{
    // 0xFF stands for not asked yet, 0 for no and 1 for yes. SetLastDownload() refreshes the
    // answer directly after a download or import.
    if (m_hasLogData != 0xFF)
        return m_hasLogData == 1;
    const bool has = HasLogData();
    // Not known while the database is being opened further up the stack.
    if (!m_logDBOpening)
        m_hasLogData = has ? 1 : 0;
    return has;
}

bool KSysSiteModel::HasStatusReport()
{
    if (m_hasStatusReport == 0xFF) {
        const bool named = !m_statusReportName.isEmpty() &&
                           QFileInfo::exists(m_folderPath + QStringLiteral("/StatusReports/") + m_statusReportName);
        // The || binds tighter than the ?:, so either file being there gives 1.
        m_hasStatusReport = named || QFileInfo::exists(m_folderPath + QStringLiteral("/statrpt.txt")) ? 1 : 0;
    }
    return m_hasStatusReport == 1;
}

// ---------------------------------------------------------------- connection

bool KSysSiteModel::HasValidConnection()
{
    // Looks only at the stored values and does not touch the device. A channel or port of -1 means
    // none, while com port 0 is valid and is shown as Com1. TCP needs a host and a port from 1 to
    // 65535, the relay one of the states Unverified or Authenticated; an unknown type is invalid.
    bool valid = false;
    switch (m_connectionType) {
    case Modem:
        valid = m_modemChannel != -1;
        break;
    case Direct:
        valid = m_comPort != -1;
        break;
    case TcpIp:
        valid = !m_host.isEmpty() && m_tcpPort >= 1 && m_tcpPort <= 65535;
        break;
    case Relay:
        valid = m_relayState == 4 || m_relayState == 5;
        break;
    default:
        break;
    }
    m_connectionValid = valid ? 1 : 0;
    return valid;
}

int KSysSiteModel::GetConnectionPort() const
{
    switch (m_connectionType) {
    case Modem:
        return m_modemChannel;
    case Direct:
        return m_comPort;
    default:
        return m_tcpPort;
    }
}

void KSysSiteModel::PromptConnectionSettings()
{
    QString device;
    switch (m_connectionType) {
    case Modem:
        device = QStringLiteral("modem");
        break;
    case Direct:
        device = QStringLiteral("direct connect com port");
        break;
    case TcpIp:
        device = QStringLiteral("IP address");
        break;
    default:
        device = QStringLiteral("Tessaro: %1").arg(GetRelayStateText());
        break;
    }
    const int answer = zenMessageBox(
        QStringLiteral("The selected %1 is not valid for this PC.  Do you wish to change it now?").arg(device),
        QStringLiteral("Error"), MB_YESNO | MB_TASKMODAL);
    if (answer != IDYES)
        return;
    // Host and relay settings belong to the site, and so do a modem or com port chosen for it
    // alone. In the other cases the device is a shared default, which has to be changed in the
    // global settings.
    const bool own = (m_connectionType == Modem && m_ownModem) || (m_connectionType == Direct && m_ownComPort);
    if (m_connectionType == TcpIp || m_connectionType == Relay || own) {
        OpenSettings(323);
    } else if (KSiteDBHost *host = KSiteDBHost::instance()) {
        host->RunGlobalSettings();
        // The defaults may have been right all along: the site takes them now.
        FollowGlobalDevices();
    }
}

void KSysSiteModel::CheckDevices()
{
    KSiteDevices &devices = KSiteDevices::instance();
    const auto modems = devices.Modems();
    // The device the site does not use takes the current default, so that it is up to date if the
    // connection type is switched later.
    if (m_connectionType == Modem) {
        UseLastComPort();
        if (m_modemName.isEmpty() && !modems.empty())
            m_modemName = modems.front().name;
        if (!m_modemName.isEmpty()) {
            // The channel is looked up afresh by the modem's name, since the name identifies it in
            // the device list. A name that is not found leaves -1, which HasValidConnection()
            // refuses and the report below names.
            m_modemChannel = -1;
            for (const KModemEntry &m : modems)
                if (m.name == m_modemName)
                    m_modemChannel = m.channel;
        }
    } else {
        UseDefaultModem();
    }
    KSiteDBReport *report = activeReport();
    // Each missing device gets its line in the report, but only a site with a weekday set raises
    // the problem flag, as its automatic download would be affected.
    const bool scheduled = HasWeekdaySet();
    if (m_connectionType == Modem && (m_modemChannel == -1 || m_modemName.isEmpty())) {
        if (report) {
            report->WriteSiteLine(*this, QStringLiteral("Modem \"%1\" not found on system!").arg(m_modemName));
            if (scheduled)
                report->AddProblem(KSiteDBReport::ModemMissing);
        }
    } else if (m_connectionType == Direct) {
        const auto ports = devices.ComPorts();
        if (std::find(ports.begin(), ports.end(), m_comPort) == ports.end() && report) {
            const QString what = devices.GetPortState(m_comPort) == 2
                                     ? QStringLiteral("is in use by another application!")
                                     : QStringLiteral("not found on system!");
            report->WriteSiteLine(*this,
                                  QStringLiteral("Direct connect com port \"Com%1\" ").arg(m_comPort + 1) + what);
            if (scheduled)
                report->AddProblem(KSiteDBReport::ComPortProblem);
        }
    }
}

void KSysSiteModel::MarkComPortReady()
{
    if (m_connectionType == Direct && m_comPort >= 0 && m_comPort <= 254)
        KSiteDevices::instance().MarkPortReady(m_comPort);
}

void KSysSiteModel::UseDefaultModem()
{
    // Without a root to ask, the modem stays as it is.
    if (KSysRootModel *root = GetRoot()) {
        m_modemChannel = root->GetDefaultModemChannel();
        m_modemName = root->GetDefaultModemName();
    }
}

void KSysSiteModel::FollowGlobalDevices()
{
    if (!m_ownComPort)
        UseLastComPort();
    if (!m_ownModem)
        UseDefaultModem();
    // Either device may have changed, so the earlier verdict on the connection is dropped.
    m_connectionValid = 0xFF;
}

void KSysSiteModel::UseLastComPort()
{
    const auto ports = KSiteDevices::instance().ComPorts();
    // Takes the last port of the list. An empty list gives 0, the first port, and not the -1 that
    // means none.
    m_comPort = ports.empty() ? 0 : ports.back();
}

void KSysSiteModel::SetConnectionType(int type)
{
    if (type != m_connectionType) {
        m_connectionType = type;
        SetModifiedFlag(true);
    }
    // Forgotten even when the type is the same, since the values behind it may have changed in the
    // meantime.
    m_connectionValid = 0xFF;
}

void KSysSiteModel::SetHost(const QString &host, int port)
{
    if (host != m_host || port != m_tcpPort) {
        m_host = host;
        m_tcpPort = port;
        SetModifiedFlag(true);
    }
    m_connectionValid = 0xFF;
}

// Changes only the modem in use and does not mark the site modified; StoreDeviceInUse() is the
// step that makes it the stored one.
void KSysSiteModel::SetModemInUse(const QString &name, int channel)
{
    m_modemName = name;
    m_modemChannel = channel;
    m_connectionValid = 0xFF;
}

void KSysSiteModel::StoreDeviceInUse()
{
    // Compares what is in use with what was stored, for the current connection type only, so a
    // site is marked for writing just when its device really differs.
    if (m_connectionType == Modem && m_storedModemName != m_modemName) {
        m_storedModemName = m_modemName;
        SetModifiedFlag(true);
    } else if (m_connectionType == Direct && m_storedComPort != m_comPort) {
        m_storedComPort = m_comPort;
        SetModifiedFlag(true);
    }
}

std::unique_ptr<KConsoleWindow> KSysSiteModel::CreateConsoleFrame(KProxy &session)
{
    // The result is never null: without a factory, or when the factory makes nothing, the session
    // gets the silent console.
    if (KSiteConsoleFactory *factory = KSiteConsoleFactory::instance())
        if (auto console = factory->CreateConsoleFrame(*this, session))
            return console;
    return std::make_unique<KNullConsole>();
}

// ---------------------------------------------------------------- results

QString KSysSiteModel::dateText(const QDateTime &date) const
{
    QString text;
    FormatLongDateTime(date, text, false, true);
    return text;
}

void KSysSiteModel::SetLastMonitored(const QDateTime &date)
{
    m_lastMonitored = dateText(date);
    SetModifiedFlag(true);
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->RefreshLastMonitored(*this);
}

void KSysSiteModel::SetLastDownload(const QDateTime &end, const KDownloadAttempt *attempt)
{
    // Without an attempt, as after an import, only the date changes and an earlier failure stays
    // on show. State 0 changes no text, state 1 sets the date and clears the failure, and the
    // other states record a failure with its text while the date of the last good download stays.
    if (!attempt) {
        m_lastDownloaded = dateText(end);
    } else if (attempt->GetState() == 0) {
        // No result: the texts stay.
    } else if (attempt->GetState() == 1) {
        m_lastDownloaded = dateText(end);
        m_lastFailed.clear();
        SetDownloadFailed(false);
    } else {
        SetDownloadFailed(true);
        // The error text comes from the session and the controller: it is
        // shown as rich text, so it is escaped here.
        m_lastFailed = QStringLiteral("%1<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;(%2)")
                           .arg(dateText(end).toHtmlEscaped(), attempt->GetText().toHtmlEscaped());
    }
    SetModifiedFlag(true);
    // Forgotten and asked again at once, because the download may have brought the first report.
    m_hasStatusReport = 0xFF;
    HasStatusReport();
    // The rest would open the log database and touch the graphs, which a site being torn down must
    // not start again.
    if (m_destroying)
        return;
    m_hasLogData = HasLogData() ? 1 : 0;
    if (m_graphs)
        m_graphs->ShowNewData();
}

void KSysSiteModel::SetNextAutoDownload(const QDateTime &when)
{
    m_nextAutoDownload = dateText(when);
}

void KSysSiteModel::ClearNextAutoDownload()
{
    m_nextAutoDownload = QStringLiteral("Not scheduled");
}

void KSysSiteModel::SetDownloadFailed(bool failed)
{
    // Compared as yes or no, so the icons are redrawn and the site marked only on a real change.
    if ((m_downloadFailed != 0) != failed) {
        m_downloadFailed = failed ? 1 : 0;
        SetModifiedFlag(true);
        if (!m_destroying)
            UpdateTreeIcons();
    }
}

void KSysSiteModel::SetMonitorFailed(bool failed)
{
    // Unlike a failed download, this does not mark the site modified.
    if ((m_monitorFailed != 0) != failed) {
        m_monitorFailed = failed ? 1 : 0;
        if (!m_destroying)
            UpdateTreeIcons();
    }
}

void KSysSiteModel::SetStatusReportName(const QString &fileName)
{
    if (fileName != m_statusReportName) {
        m_statusReportName = fileName;
        SetModifiedFlag(true);
    }
    // Forgotten even under the same name, as the file behind it may have come or gone.
    m_hasStatusReport = 0xFF;
}

void KSysSiteModel::SetSysTypeVer(const KSysTypeVer &system)
{
    if (!(system == m_system)) {
        m_system = system;
        SetModifiedFlag(true);
    }
    // Without a type the built tables describe nothing, so IsSupported() must not count them any
    // longer.
    if (system.IsEmpty()) {
        m_valuesBuilt = false;
    }
}

void KSysSiteModel::GetConsolePlacement(zen::ArchiveRect &rect, qint32 &show) const
{
    rect = m_consoleRect;
    show = m_consoleShow;
}

void KSysSiteModel::SetConsolePlacement(const zen::ArchiveRect &rect, qint32 show)
{
    m_consoleRect = rect;
    m_consoleShow = show;
    SetModifiedFlag(true);
}

int KSysSiteModel::SiteMessageBox(const QString &text, const QString &caption, unsigned style)
{
    // The boxes of a failing opening of the log database.
    if (m_logDBOpening) {
        // Shown or logged under the rules for a failing opening. The caller gets IDOK in either
        // case, so while the database is being opened a question put through here is not really
        // answered by the user.
        logDBFailureBox(text, caption, style);
        return IDOK;
    }
    if (m_proxy)
        return m_proxy->showMessage(text, caption, style) & 0xFF;
    KActivityLog::WriteForSite(GetName(), text);
    const QString title = caption.isEmpty() ? GetName() : caption;
    return zenMessageBox(text, title, style) & 0xFF;
}

// ---------------------------------------------------------------- queries

bool KSysSiteModel::IsMonitoring() const
{
    return m_proxy && m_proxy->isMonitoring();
}

bool KSysSiteModel::IsMonitoringPolling() const
{
    return m_proxy && m_proxy->getMonitorState() == KProxy::Monitoring;
}

bool KSysSiteModel::IsDownloading() const
{
    return m_proxy && m_proxy->isDownloading();
}

bool KSysSiteModel::IsAutoDownloadRunning() const
{
    return m_proxy && m_proxy->isAutoDownload();
}

QDateTime KSysSiteModel::GetAutoDownloadProgressTime() const
{
    return m_proxy && m_proxy->isAutoDownload() ? m_proxy->lastProgress() : QDateTime();
}

qint64 KSysSiteModel::GetAutoDownloadLineBoundMs() const
{
    return m_proxy && m_proxy->isAutoDownload() ? m_proxy->lineQuietBoundMs() : 0;
}

void KSysSiteModel::EndStalledAutoDownload(const QString &cause)
{
    if (m_proxy)
        m_proxy->endStalledAutoDownload(cause);
}

bool KSysSiteModel::IsSessionBusy() const
{
    // A download being started has no download state yet while its log
    // database opens, possibly under a box; an import holds the site.
    return m_logDBOpening || m_importing || (m_proxy && !m_proxy->isIdle());
}

bool KSysSiteModel::IsConnected() const
{
    return m_proxy && m_proxy->isConnected();
}

bool KSysSiteModel::IsGraphShown() const
{
    return m_graphs && m_graphs->IsGraphShown();
}

// ---------------------------------------------------------------- schedule

QDateTime KSysSiteModel::GetAutoDownloadTime() const
{
    // The site's own time comes first, then the root's default; the site's stored time serves
    // again only when there is no root. The const_cast is needed because GetRoot() is not const.
    if (m_ownTime)
        return m_autoTime.toDateTime();
    if (KSysRootModel *root = const_cast<KSysSiteModel *>(this)->GetRoot())
        return root->GetDefaultAutoDownloadTime().toDateTime();
    return m_autoTime.toDateTime();
}

bool KSysSiteModel::IsWeekdaySet(int weekday) const
{
    return weekday >= 0 && weekday < 7 && m_weekdays[size_t(weekday)] != 0;
}

bool KSysSiteModel::HasWeekdaySet() const
{
    for (qint32 f : m_weekdays)
        if (f)
            return true;
    return false;
}

void KSysSiteModel::SetWeekdays(const std::array<qint32, 7> &flags)
{
    if (flags != m_weekdays) {
        m_weekdays = flags;
        SetModifiedFlag(true);
    }
    // Run even when the flags are the same, so that setting them also renews the appointment.
    UpdateSchedule();
}

void KSysSiteModel::SetOwnAutoDownloadTime(bool own, const QTime &time)
{
    m_ownTime = own ? 1 : 0;
    m_autoTime = zen::OleDateTime::fromDateTime(QDateTime(QDate(2000, 1, 1), time));
    SetModifiedFlag(true);
    UpdateSchedule();
}

void KSysSiteModel::UpdateSchedule()
{
    // Keeps the rule that an appointment exists only while a weekday is set. An existing one is
    // rescheduled rather than replaced, so it stays the same object.
    if (!HasWeekdaySet()) {
        m_appointment.reset();
        ClearNextAutoDownload();
        return;
    }
    if (m_appointment) {
        m_appointment->Reschedule();
    } else {
        m_appointment = std::make_unique<KDownloadAppointment>(this);
        m_appointment->Schedule();
    }
}

void KSysSiteModel::OnGlobalSettingsChanged(unsigned flags)
{
    // Only a site that is scheduled and has no time of its own follows the shared time; the others
    // have nothing to recompute.
    if ((flags & 2) && HasWeekdaySet() && !m_ownTime)
        UpdateSchedule();
}

// ---------------------------------------------------------------- relay

void KSysSiteModel::SetRelayState(int state)
{
    // An unknown number means "work it out". UpdateRelayState() calls back with a value from 0 to
    // 5 only, so this goes round once at most, and the index into the text table stays in range.
    if (state > 5 || state < 0) {
        UpdateRelayState();
        return;
    }
    if (state != m_relayState)
        SetModifiedFlag(true);
    m_relayState = quint8(state);
    m_relayStateText = QString::fromLatin1(kRelayStateTexts[state]);
    m_connectionValid = 0xFF;
}

QString KSysSiteModel::GetRelayStateText()
{
    if (m_relayStateText.isEmpty() && m_relayState <= 5)
        m_relayStateText = QString::fromLatin1(kRelayStateTexts[m_relayState]);
    return m_relayStateText;
}

quint16 KSysSiteModel::GetSerialNumberCode()
{
    // Two lookups: the system table, under version "1" of the type, names the code, and the code
    // table of the site's real version turns that name into a number. 0 stands for "none" at each
    // failing step, and GetSerialNumberAt() accepts it as such.
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (!sys || m_system.GetSystemType().isEmpty())
        return 0;
    QString name;
    if (!sys->lookupStrVal(KSysTypeVer(m_system.GetSystemType(), QStringLiteral("1")), QStringLiteral("SERIALNUM_CODE"),
                           name, false))
        return 0;
    KCodesdb *codes = Kdbmgr::getCodesDb(m_system);
    quint16 code = 0;
    if (!codes || !codes->lookupHexValForCodeStr(name, code, false))
        return 0;
    return code;
}

quint32 KSysSiteModel::GetSerialNumber()
{
    return GetSerialNumberAt(GetSerialNumberCode());
}

quint32 KSysSiteModel::GetSerialNumberAt(quint16 code) const
{
    if (code == 0 || !m_values.IsInitialized())
        return 0;
    switch (m_values.getDataType(code)) {
    case KSysTabledb::DT_UINT32:
        return m_values.getValue32(code);
    case KSysTabledb::DT_UINT16:
        // Two 16-bit values make the number, the high half first: 0x0001 at the code and 0x86A0 at
        // the next one give 0x000186A0, which is 100000.
        return quint32(m_values.getValue(code)) << 16 | m_values.getValue(quint16(code + 1));
    default:
        return 0;
    }
}

void KSysSiteModel::UpdateRelayState()
{
    bool supported = true;
    const QString type = m_system.GetSystemType();
    if (!type.isEmpty()) {
        // A known type has to be found in the table, while an unknown one is given the benefit of
        // the doubt so that a site can be set up before its first connection.
        supported = false;
        KSysTabledb *sys = Kdbmgr::getSysTableDb();
        const KSysTypeVer key(QStringLiteral("TESSAROX"), QStringLiteral("0"));
        // The entries TSSYSTEM00, TSSYSTEM01 and so on are read up to the first gap, so a type
        // listed behind a gap is not found.
        for (int n = 0; sys && n < 100; ++n) {
            QString name;
            if (!sys->lookupStrVal(key, QStringLiteral("TSSYSTEM%1").arg(n, 2, 10, QLatin1Char('0')), name, false))
                break;
            if (name != type)
                continue;
            QString minimum;
            if (sys->lookupStrVal(key, name, minimum, false)) {
                // The version must reach the minimum: with "120" in the table, 119 is refused and
                // 120 accepted.
                supported = m_system.GetVersionNumber() >= zenAtoi(minimum);
                break;
            }
        }
        if (supported) {
            const quint32 serial = GetSerialNumber();
            QString id;
            // The serial number read from the controller replaces the one held by the site; 0
            // means none was read and leaves it alone.
            if (serial != 0 && SerialToRelaySiteId(serial, id) && id != m_relaySerial) {
                m_relaySerial = id;
                SetModifiedFlag(true);
            }
        }
    }
    int state = 0;
    if (supported) {
        if (!IsRelaySiteIdText(m_relaySerial)) {
            state = 1;
        } else {
            // Comes before the length is tested, because it may fill in a code that was stored
            // earlier. With an eight-character code the states 3 to 5 are kept, so a verdict
            // already reached survives, and a lower state becomes 4.
            SyncRelayAuthCode();
            if (m_relayAuthCode.size() == 8)
                state = (m_relayState >= 3 && m_relayState <= 5) ? m_relayState : 4;
            else
                state = 2;
        }
    }
    SetRelayState(state);
}

void KSysSiteModel::SyncRelayAuthCode()
{
    // The ID is part of the key path, so it is made once, before the path is built, and the site
    // is marked so that the ID gets saved. Otherwise the code stored under it could not be found
    // again.
    if (m_siteId.isEmpty()) {
        m_siteId = KRelayCredentials::MakeRandomId();
        SetModifiedFlag(true);
    }
    const QString key = KRelayCredentials::KeyPath(m_siteId);
    const QString value = KRelayCredentials::ValueName(m_relaySerial);
    // A complete code in memory wins and is written out; only without one is the stored record
    // read. A failed write is shown but changes nothing here, and a failed read leaves the code as
    // it was.
    if (m_relayAuthCode.size() == 8) {
        const int result = KRelayCredentials::WriteEncryptedRegValue(
            KRelayCredentials::MakeAuthCodeRecord(m_relayAuthCode), key, value);
        if (result != KRelayCredentials::Written)
            SiteMessageBox(QStringLiteral("Error in encryption %1").arg(result), QStringLiteral("Encryption error"),
                           MB_OK);
        return;
    }
    QString record;
    if (KRelayCredentials::ReadEncryptedRegValue(record, key, value))
        m_relayAuthCode = KRelayCredentials::ParseAuthCodeRecord(record);
}

void KSysSiteModel::TakeNewSiteId()
{
    // The code read under the old ID is written again under the new one.
    if (m_relayAuthCode.size() != 8 && IsRelaySiteIdText(m_relaySerial))
        SyncRelayAuthCode();
    // From here on the key path is another one, so a code that is not in memory by now could no
    // longer be read for this site.
    m_siteId = KRelayCredentials::MakeRandomId();
    SetModifiedFlag(true);
    if (m_relayAuthCode.size() == 8 && IsRelaySiteIdText(m_relaySerial))
        SyncRelayAuthCode();
}

bool KSysSiteModel::SetRelaySerialNumber(const QString &text)
{
    // Accepted only while the type is unknown, since afterwards UpdateRelayState() takes the
    // number from the controller. False also covers a malformed text and one that is already set.
    if (!m_system.GetSystemType().isEmpty() || !IsRelaySiteIdText(text) || text == m_relaySerial)
        return false;
    m_relaySerial = text;
    SetModifiedFlag(true);
    UpdateRelayState();
    return true;
}

bool KSysSiteModel::SetRelayAuthCode(const QString &code)
{
    if (!IsRelaySiteIdText(m_relaySerial) || code.size() != 8 || code == m_relayAuthCode)
        return false;
    m_relayAuthCode = code;
    SetModifiedFlag(true);
    // Drops the verdict on the previous code. UpdateRelayState() would otherwise keep a state from
    // 3 to 5; starting from 0, the new code comes out as 4, Unverified.
    m_relayState = 0;
    UpdateRelayState();
    return true;
}

KSiteDBReport *KSysSiteModel::activeReport() const
{
    // Null only for a site without a database; the two helpers below then drop their line or flag
    // without a word.
    return m_db ? &m_db->GetReport() : nullptr;
}

void KSysSiteModel::report(const QString &line)
{
    if (KSiteDBReport *r = activeReport())
        r->WriteLine(line);
}

void KSysSiteModel::reportProblem(quint16 flag)
{
    if (KSiteDBReport *r = activeReport())
        r->AddProblem(flag);
}
