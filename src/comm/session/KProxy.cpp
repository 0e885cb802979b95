#include "comm/session/KProxy.h"
#include "comm/session/KPollModel.h"

#include "comm/KComDriver.h"
#include "comm/KComManager.h"
#include "comm/KComSocket.h"
#include "comm/session/KConsoleWindow.h"
#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KProxyAgentCnxn.h"
#include "comm/session/KProxyAgentDLHiLo.h"
#include "comm/session/KProxyAgentDLXmin.h"
#include "comm/session/KProxyAgentPoll.h"
#include "comm/session/KSessionSite.h"
#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/ui/MessageBox.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>
#include <utility>

namespace {

KCommTiming s_timing;
int s_relayPort = 0;

// The style bit that makes a session box close itself after 20 seconds.
constexpr unsigned kSelfClosing = 0x4000;

// Marks the acts of a close or an abort the user agreed to.
class AgreedScope {
public:
    explicit AgreedScope(bool &flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~AgreedScope() { m_flag = m_was; }
    AgreedScope(const AgreedScope &) = delete;
    AgreedScope &operator=(const AgreedScope &) = delete;

private:
    bool &m_flag;
    bool m_was;
};

} // namespace

KProxy::KProxy(KSessionSite *site) : m_site(site), m_boxes(zen::boxSubject(site))
{
    m_console = site->CreateConsoleFrame(*this);
}

KProxy::~KProxy()
{
    closeWaitBox();
    // The tree goes while the console and the agent can still let go of it.
    releaseMenuTree();
    // From here on nothing that outlives the session reaches it.
    m_self.expire();
    // Agents talk to the engine and the console: they go first.
    m_pollAgent.reset();
    m_dlAgent.reset();
    m_retiredAgents.clear();
    m_cnxnAgent.reset();
    m_engine.reset();
    m_console.reset();
}

bool KProxy::closeSession()
{
    // Every question first: a No leaves monitoring, polling and any download
    // as they were. A Yes given before holds only for what it was given
    // about: a download started or ended since is asked about anew.
    const bool asked = std::exchange(m_closeAgreed, false) && m_closeAgreedRuns == m_runs.mark();
    m_closeAsking = false;
    if (!asked && !confirmEnd()) {
        afterQuestion();
        return false;
    }
    // The line's notices held while the close asked speak of a session the
    // user has agreed to end: they are moot. What its agents met goes on
    // once the acts have run (an agent whose run they ended hears nothing).
    std::erase_if(m_held, [](const HeldEntry &held) { return !held.agent; });
    const AgreedScope agreed(m_endAgreed);
    m_monitorWhenClosed = false;
    stopMonitoring();
    stopDownload();
    const bool closed = disconnect();
    afterQuestion();
    return closed;
}

bool KProxy::closeAnswerHolds() const
{
    if (m_closeAgreed && m_closeAgreedRuns == m_runs.mark())
        return true;
    return m_abortFlag || m_endAgreed || (!downloadAsked() && m_monitorState != Monitoring);
}

bool KProxy::downloadAsked() const
{
    // A download counts from the user's click: one still connecting is asked
    // about as one that runs. One waiting for the poll to pause is part of
    // the monitoring asked about.
    return m_downloadState == Downloading || (m_downloadState == DownloadRequested && m_monitorState != Monitoring);
}

void KProxy::closeWillAsk()
{
    m_closeAsking = true;
}

bool KProxy::askToClose()
{
    // From here until the close acts or is forgotten nothing starts on its
    // own: a kept Monitor waits for the close's last answer.
    m_closeAsking = true;
    m_closeAgreed = confirmEnd();
    m_closeAgreedRuns = m_runs.mark();
    return m_closeAgreed;
}

bool KProxy::confirmEnd()
{
    for (;;) {
        if (m_abortFlag || m_endAgreed)
            return true;
        const bool download = downloadAsked();
        if (!download && m_monitorState != Monitoring)
            return true;
        // A download is asked about by every end; the monitoring only by its
        // own: a download that starts, or runs and ends, under "Abort
        // session?" is part of the monitoring asked about.
        const auto run = [this, download] { return download ? m_runs.ends() : m_runs.monitorEnds(); };
        const quint32 asked = run();
        const quint32 closings = m_boxClosings;
        ++m_endQuestions;
        const int answer = showMessage(download ? QStringLiteral("You are currently downloading data. Abort download?")
                                                : QStringLiteral("You are currently monitoring. Abort session?"),
                                       m_site->GetName(), MB_YESNO | MB_ICONQUESTION);
        --m_endQuestions;
        // What the engine brought meanwhile goes on once the acts of his
        // answer have run.
        afterQuestion();
        // The user's No keeps everything, whatever ended under the question.
        // A box the session closed as its link ended is no answer.
        const bool answered = m_boxClosings == closings;
        if (answered && answer != IDYES)
            return false;
        // Nothing ended under the question: the download asked about still
        // runs (not one that replaced it), and the monitoring asked about goes on.
        if (answered && run() == asked)
            return true;
        // What was asked about ended under the question: what is left is asked anew.
    }
}

bool KProxy::isIdle() const
{
    return m_connectionState == NotConnected && m_downloadState != Downloading && m_monitorState <= 1 &&
           !m_messageBoxOpen && !m_monitorWhenClosed;
}

bool KProxy::isLinkIdle() const
{
    return m_connectionState == NotConnected || m_connectionState == Disconnecting;
}

KSystemTbl &KProxy::getSystemTbl() const
{
    return m_site->GetSystemTbl();
}

QString KProxy::GetSiteName() const
{
    return m_site->GetName();
}

QString KProxy::GetSystemType() const
{
    return m_site->GetSysTypeVer().GetSystemType();
}

QString KProxy::GetSystemVersion() const
{
    return m_site->GetSysTypeVer().GetSystemVersion();
}

void KProxy::logLine(const QString &text) const
{
    KActivityLog::WriteForSite(m_site->GetName(), text);
}

// ---- states ----------------------------------------------------------------

void KProxy::noteProgress()
{
    m_lastProgress = zen::Clock::now();
}

const QDateTime &KProxy::lastProgress()
{
    // Bytes of a reply that arrived since the last look are progress, however
    // far the buffer they belong to still is from whole. While the user is
    // asked about the session it waits for him, and is not stalled.
    if (m_engine && m_engine->replyBytesTaken() != m_replyBytesSeen) {
        m_replyBytesSeen = m_engine->replyBytesTaken();
        noteProgress();
    } else if (awaitsAnswer()) {
        noteProgress();
    }
    return m_lastProgress;
}

qint64 KProxy::lineQuietBoundMs() const
{
    if (!m_engine)
        return 0;
    const int state = m_engine->messageState();
    if (state < KComManager::StateAwaitRead || state > KComManager::StateCollectDump)
        return 0;
    // A transmission waits at most its reply time-out for its first byte and
    // between two bytes of a dump; then it is sent again, up to its limit.
    return qint64(std::max(0, m_engine->resendLimit()) + 1) * m_engine->replyTimeoutMs();
}

void KProxy::endStalledAutoDownload(const QString &cause)
{
    if (!m_autoDownload)
        return;
    logLine(cause + QLatin1Char('.'));
    // Its own cause first: what follows from the end adds none.
    m_attempt.AddError(KDownloadAttempt::AbortedText(cause));
    closeBoxes();
    abortSession(true);
    // A stalled line is not waited on for a polite end: the second forced
    // end drops the session at once. A monitoring that resumed after the
    // download it ran is left alone.
    if (m_autoDownload || m_connectionState == Disconnecting)
        abortSession(true);
    // Whatever is left of it: the site and the schedule hear the failure.
    if (m_autoDownload) {
        endDownload(DownloadEnd::Failed);
        reportAutoDownload(false);
    }
}

void KProxy::setConnectionState(int state)
{
    noteProgress();
    if (state == Disconnecting && m_connectionState == NotConnected)
        return;
    if (state == NotConnected && m_connectionState != NotConnected)
        m_runs.ended(true);
    if (state != Disconnecting)
        m_setUpLinkEnding = false;
    m_connectionState = state;
    switch (state) {
    case NotConnected:
        if (m_console) {
            m_console->AddStatusLine(QStringLiteral("Connection terminated."));
            if (m_console->IsActiveChild())
                m_console->ActivateNextChild();
            m_console->ShowConsole(false);
        }
        clearStatusLines();
        break;
    case Connecting:
        clearStatusLines();
        if (m_console) {
            m_console->AddOperationLine(QStringLiteral("Connecting"));
            m_console->ShowConsole(true);
        }
        break;
    default:
        clearStatusLines();
        break;
    }
}

void KProxy::setDownloadState(int state)
{
    noteProgress();
    // A download starts at the request: a Yes given while it still connects
    // speaks for it once it runs.
    if (state != NoDownload && m_downloadState == NoDownload) {
        m_runs.started();
        // Asked for after a forced end, it is asked about as any other.
        forgetForcedEnd();
    }
    m_downloadState = state;
    if (state == Downloading && m_console)
        m_console->AddOperationLine(QStringLiteral("Downloading"));
}

// ---- connection settings -----------------------------------------------------

void KProxy::loadConnectionSettings()
{
    m_connectionType = m_site->GetConnectionType();
    m_port = m_site->GetConnectionPort();
    m_radio = 0;
    switch (m_connectionType) {
    case KSessionSite::TcpIp: {
        m_hostText = m_site->GetIPAddress();
        // Dotted numbers lose their leading zeros: 010.001.002.003 is 10.1.2.3.
        static const QRegularExpression dotted(QStringLiteral("^\\s*(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)"));
        const QRegularExpressionMatch m = dotted.match(m_hostText);
        if (m.hasMatch()) {
            QStringList parts;
            bool fits = true;
            for (int i = 1; i <= 4; ++i) {
                const uint part = m.captured(i).toUInt();
                fits = fits && part <= 0xFFFF;
                parts << QString::number(part);
            }
            if (fits)
                m_hostText = parts.join(QLatin1Char('.'));
        }
        m_connectionName = QStringLiteral("TCP/IP");
        m_speed = 0;
        break;
    }
    case KSessionSite::Modem:
        m_connectionName = m_site->GetModemName();
        m_hostText = m_site->GetPhoneNumber();
        m_speed = m_site->GetModemSpeed();
        break;
    default:
        m_connectionName = QStringLiteral("COM%1").arg(m_port + 1);
        m_radio = m_site->GetDirectRadio();
        m_speed = m_site->GetDirectSpeed();
        break;
    }
}

void KProxy::getHostName(QString &host) const
{
    if (m_connectionType == KSessionSite::Relay) {
        // The relay service's host is a setting of the program.
        host = zen::openSettings()->value(QStringLiteral("Relay/Host")).toString();
        return;
    }
    host = m_hostText;
}

QString KProxy::getHostName() const
{
    QString host;
    getHostName(host);
    return host;
}

void KProxy::setTimingForTest(const KCommTiming &timing)
{
    s_timing = timing;
}

void KProxy::setRelayPortForTest(int port)
{
    s_relayPort = port;
}

int KProxy::getPort() const
{
    if (m_connectionType == KSessionSite::Relay)
        return s_relayPort > 0 ? s_relayPort : kRelayPort;
    return m_port;
}

void KProxy::setConsoleTitle(const QString &title)
{
    if (m_console)
        m_console->SetTitle(title);
}

// ---- downloads ---------------------------------------------------------------

bool KProxy::endDownload(DownloadEnd how, const QString &error)
{
    if (m_downloadState == NoDownload && m_attempt.GetState() == KDownloadAttempt::Idle)
        return false;
    m_runs.ended(false);
    // The first cause recorded is the attempt's: an end that follows from it
    // (the abort after a lost line, the link closed after a refused reply)
    // adds no row of its own.
    const bool causeRecorded = m_attempt.GetState() == KDownloadAttempt::RunningWithErrors;
    switch (causeRecorded ? DownloadEnd::Finished : how) {
    case DownloadEnd::Finished:
        break;
    case DownloadEnd::Failed:
        m_attempt.AddError(error.isEmpty() ? QStringLiteral("Unknown Error 2; Download aborted.") : error);
        break;
    case DownloadEnd::Aborted:
        m_attempt.AddError(error.isEmpty() ? QStringLiteral("User interrupted; Download aborted.") : error);
        break;
    case DownloadEnd::Dropped:
        m_attempt.AddError(error.isEmpty() ? QStringLiteral("Download cancelled before it started; Download aborted.")
                                           : error);
        break;
    }
    m_attempt.Finish();
    const QString unrecorded = m_attempt.ResultUnrecorded();
    const bool automatic = m_autoDownload;
    if (m_downloadState != NoDownload) {
        if (m_dlAgent)
            m_dlAgent->reset();
        setDownloadState(NoDownload);
    }
    // What was stored stays stored: the site and the schedule hear the
    // download's own result, and the user why its record says otherwise.
    reportAutoDownload(how == DownloadEnd::Finished);
    if (!unrecorded.isEmpty() && !automatic && m_attempt.FirstWriteFailureTold())
        showMessage(QStringLiteral("%1\n\nThe result could not be recorded in the log database (%2): the "
                                   "download history says \"Download not completed!\".")
                        .arg(m_attempt.GetText(), unrecorded),
                    GetSiteName(), MB_OK | MB_ICONERROR);
    return true;
}

void KProxy::refuseStart(const QString &error)
{
    // An automatic download records its own failure when it hears the refusal.
    if (!m_autoDownload)
        endDownload(DownloadEnd::Dropped, error);
}

void KProxy::refuseUnrecorded()
{
    // Nothing would say what the download did: it does not start. The attempt
    // ends first, so that the box reports an end rather than holds one open.
    bool told = false;
    m_site->LogDBFailure(&told);
    const QString text = KDownloadAttempt::UnrecordedText(m_attempt.UnrecordedCause());
    const bool automatic = m_autoDownload;
    logLine(text);
    endDownload(DownloadEnd::Dropped, text);
    if (!automatic && !told)
        showMessage(text, GetSiteName(), MB_OK | MB_ICONERROR);
}

void KProxy::reportAutoDownload(bool ok)
{
    if (!m_autoDownload)
        return;
    m_autoDownload = false;
    m_site->OnAutoDownloadDone(ok);
}

bool KProxy::openEngine()
{
    if (!m_engine)
        m_engine = std::make_unique<KComManager>(this, s_timing);
    if (!m_engine->isLinkOpen() && !m_engine->openLink()) {
        if (m_console) {
            if (m_console->IsActiveChild())
                m_console->ActivateNextChild();
            m_console->ShowConsole(false);
        }
        return false;
    }
    if (!m_cnxnAgent)
        m_cnxnAgent = std::make_unique<KProxyAgentCnxn>(this, m_engine.get());
    return true;
}

bool KProxy::startDownload()
{
    if (m_downloadState == Downloading)
        return true;
    deleteRetiredAgents();
    // The user's download does not take the line from a monitoring being set
    // up, nor wait for a link that closes: it is not started, and that is no
    // failed attempt.
    if (!m_autoDownload &&
        ((m_connectionState == Connected && m_monitorState == MonitorSetup) || m_connectionState == Disconnecting)) {
        const QString why = m_connectionState == Disconnecting && !m_setUpLinkEnding
                                ? QStringLiteral("%1 is disconnecting.  The download was not started.")
                                : QStringLiteral("%1 is being set up for monitoring.  The download was not started.");
        showMessage(why.arg(m_site->GetName()), m_site->GetName(), MB_OK | MB_ICONINFORMATION);
        return false;
    }
    const bool begun = !m_attempt.IsActive();
    m_attempt.Begin(m_site);
    if (begun && !m_attempt.UnrecordedCause().isEmpty()) {
        refuseUnrecorded();
        return false;
    }

    if (!openEngine()) {
        refuseStart(QStringLiteral("Connection failed; Download aborted."));
        return false;
    }

    switch (m_connectionState) {
    case NotConnected:
        setConnectionState(Connecting);
        setDownloadState(DownloadRequested);
        if (!m_cnxnAgent->start()) {
            // Refused only when no connection started: a run that ended
            // under the agent's box was started, and ended with its cause.
            const bool refused = m_connectionState == Connecting;
            connectionNotStarted();
            return !refused;
        }
        return true;
    case Connecting:
        setDownloadState(DownloadRequested);
        return true;
    case Disconnecting:
        refuseStart(QStringLiteral("Unknown state; Download aborted."));
        return false;
    default:
        break;
    }

    switch (m_monitorState) {
    case MonitorSetup:
        refuseStart(QStringLiteral("Unknown state; Download aborted."));
        return false;
    case Monitoring:
        // The download starts when the poll agent reports its pause.
        setDownloadState(DownloadRequested);
        if (m_pollAgent)
            m_pollAgent->pausePolling();
        bringConsoleToTop();
        if (m_console)
            m_console->ShowDisconnectOption(true);
        return true;
    case MonitorStopping:
        // The poll agent still owns the line: the download starts from
        // pollStopped, on the same link.
        setDownloadState(DownloadRequested);
        return true;
    default:
        break;
    }
    // Connected and not polling: the download starts now.
    setDownloadState(DownloadRequested);
    startDownloadAgent();
    return true;
}

bool KProxy::createDownloadAgent()
{
    if (m_dlAgent)
        return true;
    const quint16 mode = getValueByName(QStringLiteral("PC_HIST_MODE"), true);
    if (mode == 5) {
        m_dlAgent = std::make_unique<KProxyAgentDLXmin>(this, m_engine.get());
    } else if (mode == 1) {
        m_dlAgent = std::make_unique<KProxyAgentDLHiLo>(this, m_engine.get());
    } else {
        const QString text = QString::asprintf("Unknown normal history type %d", int(mode));
        logLine(text);
        // The attempt's cause before the box: a run that ends under it ends
        // with this cause, and its end adds none to another attempt.
        m_attempt.AddError(text);
        showMessage(text, QString(), MB_OK);
        return false;
    }
    return true;
}

void KProxy::startDownloadAgent()
{
    // The agent is chosen by a lookup that may show a box: a run that ended
    // under it starts nothing on its link.
    const quint32 run = m_runs.ends();
    const bool created = createDownloadAgent();
    if (m_runs.ends() != run)
        return;
    // Without an agent that runs, the download ends here as failed, so that
    // the link is closed and an automatic download is told.
    if (!created || !m_dlAgent->start()) {
        downloadComplete(false);
        return;
    }
    setDownloadState(Downloading);
}

QString KProxy::autoDownloadBusy() const
{
    // The user's own download stays the user's: the automatic one is not
    // taken for it.
    if (m_downloadState != NoDownload)
        return QStringLiteral("a download is already running");
    // Nothing starts behind a question the user has not answered: his
    // session's, or any other about its site (a delete's, its settings').
    if (awaitsAnswer())
        return QStringLiteral("the user is being asked about its session");
    if (zen::MessageBoxService::isAbout(zen::boxSubject(m_site)))
        return QStringLiteral("the user is being asked about the site");
    switch (m_monitorState) {
    case MonitorRequested:
    case MonitorSetup:
        return QStringLiteral("its monitoring is being set up");
    case MonitorStopping:
        return QStringLiteral("its monitoring is stopping");
    default:
        break;
    }
    if (m_connectionState == Connecting)
        return QStringLiteral("its link is connecting");
    if (m_connectionState == Disconnecting)
        return QStringLiteral("its link is closing");
    return QString();
}

void KProxy::startAutoDownload()
{
    // Nothing was attempted: nothing is recorded, and the schedule tries it
    // again at a later tick.
    if (const QString busy = autoDownloadBusy(); !busy.isEmpty()) {
        logLine(QStringLiteral("Auto-download not started: %1.").arg(busy));
        m_site->OnAutoDownloadBusy();
        return;
    }
    m_autoDownload = true;
    logLine(QStringLiteral("Start auto-download."));
    KActivityLog::WriteTimeStamp();
    if (!startDownload()) {
        logLine(QStringLiteral("Auto-download failed."));
        endDownload(DownloadEnd::Dropped, QStringLiteral("Unknown Error; Download aborted."));
        reportAutoDownload(false);
    }
}

void KProxy::connectionNotStarted()
{
    // Nothing will report back: what waited for the link ends here, with the
    // cause the connection agent recorded, and the agent is reset for the
    // next click. A run that ended under the agent's box has ended already.
    if (m_connectionState == Connecting)
        connectionComplete(false);
    if (m_console && m_connectionState == NotConnected)
        m_console->ShowConsole(false);
}

void KProxy::connectionComplete(bool ok)
{
    if (!ok) {
        endDownload(DownloadEnd::Failed, QStringLiteral("Connection failed; Download aborted."));
        resetToNotConnected(false);
        return;
    }
    m_site->SetMonitorFailed(false);
    setConnectionState(Connected);
    if (m_downloadState == DownloadRequested) {
        startDownloadAgent();
        return;
    }
    if (m_downloadState == Downloading) {
        showMessage(QStringLiteral("Illegal state (error 1)"), QString(), MB_TASKMODAL);
        closeSession();
        return;
    }
    switch (m_monitorState) {
    case MonitorRequested:
        startMonitoring();
        return;
    case MonitorSetup:
    case Monitoring:
    case MonitorDownload:
        showMessage(QStringLiteral("Illegal state (error %1)").arg(m_monitorState + 1), QString(), MB_TASKMODAL);
        break;
    default:
        break;
    }
    closeSession();
}

void KProxy::downloadComplete(DownloadEnd how)
{
    // A download that ended already (the line went down under a box of its
    // run) has nothing left to end, and its link nothing left to close.
    if (!endDownload(how))
        return;
    // Monitoring asked for while the download connected or ran goes on on
    // its link, unless the session is being taken down.
    if (m_monitorState == MonitorRequested && m_connectionState == Connected) {
        if (!m_abortFlag && !m_endAgreed) {
            startMonitoring();
            return;
        }
        setMonitorState(NotMonitoring);
    }
    if (m_monitorState == MonitorDownload) {
        if (m_console)
            m_console->ShowDisconnectOption(false);
        if (m_console && m_console->IsDisconnectAfterDownload()) {
            setMonitorState(MonitorStopping);
            if (m_pollAgent)
                m_pollAgent->stopPolling(false);
        } else {
            // The abort, forced or agreed, ended the download only.
            forgetForcedEnd();
            setMonitorState(Monitoring);
            if (m_pollAgent)
                m_pollAgent->resumePolling();
            if (m_console)
                m_console->RestorePreviousTab();
        }
        return;
    }
    setConnectionState(Disconnecting);
    if (m_cnxnAgent)
        m_cnxnAgent->disconnect(false);
}

void KProxy::communicationFailure()
{
    setConnectionState(NotConnected);
    if (m_engine)
        m_engine->closeLink();
    else
        logLine(QStringLiteral("KProxy::communicationFailure error state."));
    // A download cut off with the link is over: the next one starts afresh.
    endDownload(DownloadEnd::Failed, QStringLiteral("Connection failure; Download aborted."));
    // Monitoring cannot go on without the link.
    if (m_monitorState != NotMonitoring)
        setMonitorState(NotMonitoring);
    reportAutoDownload(false);
    forgetForcedEnd();
    // Monitor asked for while the link closed: a new link for it, once
    // this one's close has run to its end.
    if (m_monitorWhenClosed)
        scheduleKeptMonitoring();
}

void KProxy::scheduleKeptMonitoring()
{
    QTimer::singleShot(0, [session = KProxyRef(this)] {
        KEventGuard::Run(QStringLiteral("Start monitoring"), [&session] {
            if (KProxy *proxy = session.get())
                proxy->startKeptMonitoring();
        });
    });
}

void KProxy::forgetCloseAnswer()
{
    m_closeAgreed = false;
    // A close turned down keeps everything, the kept Monitor too: it starts
    // now if its link closed while the close asked.
    if (std::exchange(m_closeAsking, false))
        afterQuestion();
}

bool KProxy::markBoxOpen(bool open)
{
    const bool was = std::exchange(m_messageBoxOpen, open);
    if (was && !open)
        afterQuestion();
    return was;
}

bool KProxy::holdsFailures() const
{
    return isAskedToEnd() || m_closeAsking || zen::MessageBoxService::isBusy();
}

void KProxy::afterQuestion()
{
    // His answer to the session's own question (or the close's) comes back
    // here; what waits for it waits on.
    if (isAskedToEnd() || m_closeAsking || m_turnAsked)
        return;
    if (m_held.empty() && !keptMonitorWaits())
        return;
    // In its turn: after every box up or waiting, and after what other
    // sessions held before it.
    m_turnAsked = true;
    zen::MessageBoxService::afterBoxes([session = KProxyRef(this)] {
        KEventGuard::Run(QStringLiteral("Held reply"), [&session] {
            if (KProxy *proxy = session.get())
                proxy->takeTurn();
        });
    });
}

void KProxy::takeTurn()
{
    m_turnAsked = false;
    runHeldEntries();
    if (!m_held.empty()) {
        afterQuestion();
        return;
    }
    if (keptMonitorWaits())
        startKeptMonitoring();
}

bool KProxy::holdEntry(KProxyAgent *agent, bool failed, std::function<void()> entry)
{
    if (m_held.empty() && !(failed && holdsFailures()))
        return false;
    m_held.push_back({agent, std::move(entry)});
    afterQuestion();
    return true;
}

void KProxy::runHeldEntries()
{
    while (!m_held.empty() && !holdsFailures()) {
        HeldEntry held = std::move(m_held.front());
        m_held.erase(m_held.begin());
        // An agent let go of meanwhile (its run ended) hears nothing more;
        // the line's notice is the session's, which is still there.
        if (!held.agent || held.agent == m_dlAgent.get() || held.agent == m_pollAgent.get() ||
            held.agent == m_cnxnAgent.get())
            held.entry();
    }
}

void KProxy::forgetForcedEnd()
{
    m_abortFlag = 0;
    m_abortCount = 0;
}

void KProxy::linkLost()
{
    ++m_linkLosses;
    // A question of a session that is over would be answered for nothing.
    closeBoxes();
}

void KProxy::boxClosed()
{
    --m_boxDepth;
    m_closedDepth = std::min(m_closedDepth, m_boxDepth);
    afterQuestion();
}

void KProxy::closeBoxes()
{
    ++m_boxClosings;
    m_closedDepth = m_boxDepth;
    m_boxes.closeAll();
}

void KProxy::abortOnLinkFailure(const QString &cause)
{
    closeBoxes();
    logLine(QStringLiteral("Communication failure closing all proxies."));
    // A line that went down keeps the cause its box showed, on every kind of
    // link: the attempt records that, rather than the abort that follows from it.
    if (!cause.trimmed().isEmpty())
        m_attempt.AddError(KDownloadAttempt::AbortedText(cause));
    // Monitor asked for while the link closed stays asked for: the line that
    // failed under the close ends that link, not the user's request, which
    // starts once the link is gone.
    const bool kept = m_monitorWhenClosed;
    abortSession(true);
    if (kept && !m_monitorWhenClosed) {
        m_monitorWhenClosed = true;
        if (m_connectionState == NotConnected)
            scheduleKeptMonitoring();
    }
}

void KProxy::abortSession(bool force)
{
    // The user's second abort drops the session at once, whatever the first
    // one was answered: his way out of a session that will not end. Only his
    // clicks count; a forced end acts on its own.
    const bool repeated = !force && m_abortCount > 0;
    if (!force && m_abortCount < 255)
        ++m_abortCount;
    // Asked first: a No leaves the session as it was (the click still counts).
    const bool monitoring = m_monitorState == Monitoring;
    if (!force && !repeated && !confirmEnd())
        return;
    // What was asked for once the link closed goes with what is ended.
    m_monitorWhenClosed = false;
    if (m_abortFlag || repeated) {
        dropSession();
        return;
    }
    if (force) {
        m_abortFlag = 1;
        if (m_downloadState != NoDownload)
            m_site->SetDownloadFailed(true);
    }
    const AgreedScope agreed(m_endAgreed);
    // A monitoring agreed to end ends with the download it started under the question.
    if (monitoring && m_monitorState == MonitorDownload)
        stopMonitoring();
    if (m_downloadState != Downloading) {
        endDownload(DownloadEnd::Dropped);
        if (m_monitorState <= MonitorRequested)
            disconnect();
        else
            stopMonitoring();
    } else {
        stopDownload();
    }
}

void KProxy::dropSession()
{
    // Nothing runs: nothing to drop (the console stays as it is).
    if (m_connectionState == NotConnected && m_downloadState == NoDownload && m_monitorState == NotMonitoring) {
        forgetForcedEnd();
        return;
    }
    if (m_downloadState != NoDownload && !m_abortFlag)
        m_site->SetDownloadFailed(true);
    endDownload(m_downloadState == Downloading ? DownloadEnd::Aborted : DownloadEnd::Dropped);
    resetToNotConnected(true);
    // Closes the link: the request in flight is cancelled with it.
    communicationFailure();
}

void KProxy::resetToNotConnected(bool abort)
{
    reportAutoDownload(false);
    setMonitorState(NotMonitoring);
    if (m_dlAgent)
        m_dlAgent->reset();
    setConnectionState(NotConnected);
    if (m_cnxnAgent)
        m_cnxnAgent->reset(abort);
}

void KProxy::stopDownload()
{
    if (m_downloadState == Downloading) {
        if (m_dlAgent)
            m_dlAgent->abort();
        else
            downloadComplete(DownloadEnd::Aborted);
        return;
    }
    // A requested download that had not started is dropped, and its agent with it.
    endDownload(DownloadEnd::Dropped);
    retireAgent(std::move(m_dlAgent));
}

void KProxy::retireAgent(std::unique_ptr<KProxyAgent> agent)
{
    if (!agent)
        return;
    if (m_engine)
        m_engine->releaseAgent(agent.get());
    m_retiredAgents.push_back(std::move(agent));
    deleteRetiredAgents();
}

void KProxy::deleteRetiredAgents()
{
    std::erase_if(m_retiredAgents, [](const auto &agent) { return !agent->isOnStack(); });
}

bool KProxy::disconnect()
{
    if (m_connectionState == NotConnected)
        return true;
    if (m_connectionState == Connected && (m_downloadState == Downloading || m_monitorState >= 2))
        return true;
    setConnectionState(Disconnecting);
    if (m_cnxnAgent)
        m_cnxnAgent->disconnect(false);
    return !m_messageBoxOpen;
}

// ---- values ------------------------------------------------------------------

quint16 KProxy::getValue(quint16 code)
{
    return getSystemTbl().getValue(code);
}

quint16 KProxy::getValueByName(const QString &codeName, bool report)
{
    KCodesdb *codes = Kdbmgr::getCodesDb(m_site->GetSysTypeVer());
    quint16 code = 0;
    if (!codes || !codes->lookupHexValForCodeStr(codeName, code, report))
        return 0;
    return getValue(code);
}

// ---- console and boxes ---------------------------------------------------------

void KProxy::getStatusText(QString &text) const
{
    text = m_console ? m_console->GetStatusText() : QString();
}

int KProxy::showBox(const QString &text, const QString &caption, unsigned style, bool autoClose)
{
    logLine(text);
    if (m_console)
        m_console->AddErrorLine(text);
    unsigned shown = style & ~kSelfClosing;
    if (autoClose)
        shown |= MB_AUTOCLOSE;
    const bool wasOpen = m_messageBoxOpen;
    m_messageBoxOpen = true;
    boxOpened();
    int answer = 0;
    {
        const zen::BoxGroup::Scope scope(m_boxes);
        answer = zenMessageBox(text, caption, shown);
    }
    markBoxOpen(wasOpen);
    boxClosed();
    return answer;
}

int KProxy::messageBox(const QString &text, const QString &caption, unsigned style)
{
    // The line's notice waits its turn behind any other box, and behind a
    // close's question about something else. Under the session's own
    // question the line closed that question first (linkLost): the notice is
    // the answer the user sees, unless another box is up.
    const bool waits = (m_closeAsking && !isAskedToEnd()) || zen::MessageBoxService::isBusy() || !m_held.empty();
    if (waits && (style & MB_TYPEMASK) == MB_OK) {
        m_held.push_back({nullptr, [this, text, caption, style] { showMessage(text, caption, style); }});
        afterQuestion();
        return IDOK;
    }
    return showMessage(text, caption, style);
}

bool KProxy::autoDownloadRuns() const
{
    const bool waitsForThePoll =
        m_downloadState == DownloadRequested && (m_monitorState == Monitoring || m_monitorState == MonitorStopping);
    return m_autoDownload && !waitsForThePoll;
}

int KProxy::showMessage(const QString &text, const QString &caption, unsigned style)
{
    return showBox(text, caption, style, (style & kSelfClosing) || autoDownloadRuns());
}

int KProxy::showMessageBox(const QString &text, const QString &caption, unsigned style)
{
    return showBox(text, caption, style, autoDownloadRuns());
}

void KProxy::clearStatusLines()
{
    if (!m_console)
        return;
    m_console->AddOperationLine(QString());
    m_console->AddStatusLine(QString());
    m_console->AddDetailLine(endingDetail());
}

QString KProxy::endingDetail() const
{
    // A polite end on a silent line can take minutes: the user sees what
    // it waits for.
    if (m_monitorState == MonitorStopping || m_connectionState == Disconnecting)
        return QStringLiteral("Ending the session: waiting for the controller's answers, or for the line to give up");
    return QString();
}

void KProxy::setMeter(int value)
{
    if (m_console)
        m_console->SetTimeoutMeter(value);
}

void KProxy::setStatusLine(const QString &text)
{
    noteProgress();
    if (m_console)
        m_console->AddStatusLine(text);
}

void KProxy::setDetailLine(const QString &text)
{
    // A line cleared while the session ends says what the end waits for.
    if (m_console)
        m_console->AddDetailLine(text.isEmpty() ? endingDetail() : text);
}

void KProxy::setProgress(int step, int steps)
{
    noteProgress();
    if (m_console)
        m_console->SetStepProgress(step, steps);
}

void KProxy::enableConsole(bool enable)
{
    if (m_console)
        m_console->EnableConnectionPage(enable);
    else
        showMessage(QStringLiteral("Connection Manager DOESN'T EXIST!"), QStringLiteral("Connection Manager"), MB_OK);
}

void KProxy::bringConsoleToTop()
{
    if (!m_console)
        return;
    m_console->BringToTop();
    m_console->ShowConnectionTab();
}

void KProxy::raiseConsoleWindow()
{
    if (m_console)
        m_console->BringToTop();
}

KRTPollValue *KProxy::getPollValue(KPollModel *model)
{
    if (!model || model->GetPollCode() == 0xFFFF)
        return nullptr;
    for (const auto &value : m_pollValues)
        if (value->GetCode() == model->GetPollCode()) {
            value->AddModel(model);
            return value.get();
        }
    m_pollValues.push_back(std::make_unique<KRTPollValue>(this, model));
    return m_pollValues.back().get();
}

void KProxy::setPollList(const std::vector<KPollModel *> &models, bool refresh)
{
    Q_UNUSED(refresh);
    m_pollList = models;
    if (m_pollAgent)
        m_pollAgent->setPollList(models);
}
