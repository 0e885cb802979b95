// The monitoring side of a session: the poll agent's set-up and results, the
// set services, the access levels and the console's monitoring page.

#include "comm/KComManager.h"
#include "comm/session/KConsoleWindow.h"
#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentCnxn.h"
#include "comm/session/KProxyAgentPoll.h"
#include "comm/session/KSessionSite.h"
#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr quint16 kNoCode = 0xFFFF;

} // namespace

void KProxy::setMonitorState(int state)
{
    noteProgress();
    if ((m_monitorState == Monitoring || m_monitorState == MonitorDownload) && state != Monitoring &&
        state != MonitorDownload)
        m_raisedAccess = false;
    const auto active = [](int s) { return s >= MonitorSetup && s <= MonitorDownload; };
    if ((active(m_monitorState) && !active(state)) || (m_monitorState != NotMonitoring && state == NotMonitoring))
        m_runs.ended(true);
    if (state == Monitoring && !active(m_monitorState))
        m_runs.started();
    // Asked for after a forced end, it is asked about as any other.
    if (state == MonitorRequested && m_monitorState == NotMonitoring)
        forgetForcedEnd();
    m_monitorState = state;
    if (state == MonitorSetup && m_console)
        m_console->AddOperationLine(QStringLiteral("Monitor Setup"));
    if (state == Monitoring && m_console)
        m_console->AddOperationLine(QStringLiteral("Monitoring"));
    if (state == NotMonitoring || state == MonitorRequested) {
        if (m_pollAgent)
            m_pollAgent->resetState();
        releaseMenuTree();
    }
}

void KProxy::releaseMenuTree()
{
    if (!m_menuTree)
        return;
    if (m_console)
        m_console->RemoveMenuTreePage();
    m_pollList.clear();
    if (m_pollAgent)
        m_pollAgent->forgetModels();
    m_menuTree.reset();
}

void KProxy::startMonitoring()
{
    // Asked for again while it is set up or runs: the console comes to the
    // front and the monitoring goes on.
    if (m_monitorState == MonitorSetup || m_monitorState == Monitoring || m_monitorState == MonitorDownload) {
        raiseConsoleWindow();
        return;
    }
    // While a monitoring stops or its link closes: kept, and started on a
    // new link once this one is closed (communicationFailure).
    if (m_monitorState == MonitorStopping || m_connectionState == Disconnecting) {
        if (!m_monitorWhenClosed)
            logLine(QStringLiteral("Monitoring starts once the connection is closed."));
        m_monitorWhenClosed = true;
        raiseConsoleWindow();
        return;
    }
    if (m_connectionState == NotConnected)
        endDownload(DownloadEnd::Dropped);
    if (m_downloadState != NoDownload) {
        // Kept: the monitoring goes on once the download on this link has
        // ended (downloadComplete).
        if (m_monitorState == NotMonitoring && (m_connectionState == Connecting || m_connectionState == Connected))
            setMonitorState(MonitorRequested);
        return;
    }
    if (!openEngine())
        return;
    switch (m_connectionState) {
    case NotConnected:
        setConnectionState(Connecting);
        setMonitorState(MonitorRequested);
        if (!m_cnxnAgent->start())
            connectionNotStarted();
        return;
    case Connecting:
        setMonitorState(MonitorRequested);
        return;
    default:
        break;
    }
    if (m_monitorState != MonitorRequested) {
        showMessage(QStringLiteral("Illegal state (error 10)"), QString(), MB_OK);
        closeSession();
        return;
    }
    if (!m_pollAgent)
        m_pollAgent = std::make_unique<KProxyAgentPoll>(m_engine.get(), this);
    m_pollAgent->setPollList(m_pollList);
    // Set up from here on, the access prompt included: a download asked for
    // meanwhile does not take the line from under the set-up.
    setMonitorState(MonitorSetup);
    m_pollAgent->startPolling();
}

void KProxy::openConsole()
{
    // A console that shows its monitoring comes to the front (startMonitoring).
    startMonitoring();
}

void KProxy::startKeptMonitoring()
{
    // Nothing starts under a question the user has not answered, nor asks
    // its access code on top of another box: it starts in its turn
    // (afterQuestion), or a Yes that ends the session drops it.
    if (awaitsAnswer() || zen::MessageBoxService::isBusy()) {
        afterQuestion();
        return;
    }
    if (!std::exchange(m_monitorWhenClosed, false))
        return;
    startMonitoring();
}

void KProxy::stopMonitoring()
{
    if (m_monitorState == Monitoring) {
        bringConsoleToTop();
        setMonitorState(MonitorStopping);
        setDetailLine(QString());
    }
    switch (m_monitorState) {
    case MonitorStopping:
        if (m_pollAgent)
            m_pollAgent->stopPolling(m_abortFlag != 0);
        break;
    case MonitorSetup:
        // Not polling yet (the access code asked, say): the set-up ends
        // here, and its link with it.
        setMonitorState(NotMonitoring);
        if (m_pollAgent && m_engine)
            m_engine->releaseAgent(m_pollAgent.get());
        setConnectionState(Disconnecting);
        m_setUpLinkEnding = true;
        if (m_cnxnAgent)
            m_cnxnAgent->disconnect(m_abortFlag != 0);
        break;
    case NotMonitoring:
    case MonitorRequested:
    case MonitorDownload:
        setMonitorState(NotMonitoring);
        // The agent is kept for a later start (it may be on the stack here).
        if (m_pollAgent && m_engine)
            m_engine->releaseAgent(m_pollAgent.get());
        break;
    default:
        break;
    }
}

void KProxy::PollSetupComplete(bool ok)
{
    if (!ok) {
        setMonitorState(NotMonitoring);
        setConnectionState(Disconnecting);
        m_setUpLinkEnding = true;
        if (m_cnxnAgent)
            m_cnxnAgent->disconnect(false);
        showMessage(QStringLiteral("Access failed"), QStringLiteral("Access Control Manager"), MB_OK);
        return;
    }
    // Without a reader of menu trees (no console) monitoring runs without one.
    if (KMenuTreeLoader *loader = KMenuTreeLoader::instance()) {
        releaseMenuTree();
        m_menuTree = loader->LoadMenuTree(*this);
        if (!m_menuTree) {
            KActivityLog::Write(QStringLiteral("KProxy::PollSetupComplete - No menu tree!"));
            // Asked as the poll agent's box: a monitoring that ended under it
            // is not taken up again.
            if (m_pollAgent && !m_pollAgent->tell(QStringLiteral("No menu tree."), QStringLiteral("Error"), MB_OK))
                return;
        }
    }
    if (m_menuTree)
        createMenuTreePage();
    setMonitorState(Monitoring);
    if (m_pollAgent)
        m_pollAgent->beginPolling();
    m_site->SetLastMonitored(zen::Clock::now());
}

void KProxy::pollPaused()
{
    setMonitorState(MonitorDownload);
    if (m_downloadState == DownloadRequested)
        startDownloadAgent();
}

void KProxy::pollStopped()
{
    setMonitorState(NotMonitoring);
    if (m_downloadState == DownloadRequested) {
        startDownloadAgent();
        return;
    }
    setConnectionState(Disconnecting);
    if (m_cnxnAgent)
        m_cnxnAgent->disconnect(m_abortFlag != 0);
}

// ---- sets ------------------------------------------------------------------------

bool KProxy::setValue(quint16 code, const QByteArray &value, const QString &text, char subCommand, bool longSet)
{
    if (m_monitorState != Monitoring || !m_pollAgent)
        return false;
    const bool queued = m_pollAgent->setValue(code, value, text, subCommand, longSet);
    if (m_raisedAccess && m_console)
        m_console->RestartAccessCountdown();
    return queued;
}

bool KProxy::setValueFor(KPollModel *confirm, quint16 confirmCode, quint16 code, const QByteArray &value,
                         const QString &text, char subCommand, bool longSet)
{
    if (m_monitorState != Monitoring || !m_pollAgent)
        return false;
    const bool queued = m_pollAgent->setValueFor(confirm, code, value, text, subCommand, longSet, confirmCode);
    if (m_raisedAccess && m_console)
        m_console->RestartAccessCountdown();
    return queued;
}

bool KProxy::setValues(KPollModel *confirm, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                       const QString &text, bool flag)
{
    if (m_monitorState != Monitoring || !m_pollAgent)
        return false;
    const bool queued = m_pollAgent->setValues(confirm, codes, values, text, flag ? '!' : '1');
    if (m_raisedAccess && m_console)
        m_console->RestartAccessCountdown();
    return queued;
}

bool KProxy::startConfigDownload()
{
    if (m_monitorState != Monitoring || !m_pollAgent)
        return false;
    return m_pollAgent->requestConfigRead();
}

bool KProxy::startSetList()
{
    if (m_monitorState != Monitoring || !m_pollAgent)
        return false;
    m_pollAgent->setSetListCodes(m_setListCodes);
    m_pollAgent->setSetListValues(m_setListValues);
    return m_pollAgent->startSetList();
}

bool KProxy::startMonitorLog()
{
    return m_pollAgent && m_pollAgent->startMonitorLog();
}

void KProxy::stopMonitorLog()
{
    if (m_pollAgent)
        m_pollAgent->stopMonitorLog();
}

// ---- access levels -------------------------------------------------------------------

bool KProxy::knowsAccessLevels(const QString &systemType)
{
    static const QStringList types = {QStringLiteral("NMVXS"), QStringLiteral("NMVXL"), QStringLiteral("NMVXL2"),
                                      QStringLiteral("NCVXW")};
    return types.contains(systemType);
}

int KProxy::getAccessLevel(quint16 &accessCode, quint16 &remoteCode)
{
    accessCode = kNoCode;
    remoteCode = kNoCode;
    KCodesdb *codes = Kdbmgr::getCodesDb(m_site->GetSysTypeVer());
    if (!codes)
        return NoAccess;
    const auto granted = [&](const char *access, const char *remote) {
        quint16 code = kNoCode;
        if (!codes->lookupHexValForCodeStr(QString::fromLatin1(access), code, false) || getValue(code) == 0)
            return false;
        accessCode = code;
        quint16 rcode = kNoCode;
        if (codes->lookupHexValForCodeStr(QString::fromLatin1(remote), rcode, false))
            remoteCode = rcode;
        return true;
    };
    if (granted("T3_FAC_ACCESS", "T3_FAC_RMTACCESS"))
        return Factory;
    if (granted("T3_REP_ACCESS", "T3_REP_RMTACCESS"))
        return Rep;
    const QString type = GetSystemType();
    if (!knowsAccessLevels(type)) {
        showMessage(QStringLiteral("Proxy::getAccessLevel not implemented for %1").arg(type), QString(), MB_OK);
        return NoAccess;
    }
    if (granted("T3_OP_ACCESS", "T3_OP_RMTACCESS"))
        return Operator;
    if (granted("T3_INSTALLER_ACCESS", "T3_INSTALLER_RMTACCESS"))
        return Installer;
    if (granted("T3_VIEWONLY", "T3_RMT_VIEWONLY"))
        return ViewOnly;
    return NoAccess;
}

int KProxy::getCurrentAccessLevel()
{
    quint16 access = kNoCode;
    quint16 remote = kNoCode;
    return getAccessLevel(access, remote);
}

quint16 KProxy::getRemoteAccessCode()
{
    if (m_monitorState != Monitoring && m_monitorState != MonitorDownload)
        return kNoCode;
    quint16 access = kNoCode;
    quint16 remote = kNoCode;
    getAccessLevel(access, remote);
    return remote;
}

int KProxy::changeAccessLevel()
{
    if (m_pollAgent) {
        quint16 access = kNoCode;
        quint16 permission = kNoCode;
        m_pollAgent->getAccessCodes(access, permission);
        if (access != kNoCode) {
            QString level;
            quint16 newAccess = kNoCode;
            // Busy while the prompt is up, as under a session box: a close
            // waiting for the session to be idle does not free it under the
            // prompt.
            const bool wasOpen = m_messageBoxOpen;
            m_messageBoxOpen = true;
            const quint16 newPermission = m_pollAgent->askAccessCode(level, newAccess);
            m_messageBoxOpen = wasOpen;
            // A monitoring that ended under the dialog answers no permission.
            // One paused for a download raises the level now and sends the
            // permission when the poll goes on.
            const auto runs = [this] {
                const int mode = m_pollAgent ? m_pollAgent->GetRunMode() : KProxyAgentPoll::Idle;
                return mode == KProxyAgentPoll::Polling || mode == KProxyAgentPoll::Paused;
            };
            if (newPermission != kNoCode && runs()) {
                m_pollAgent->changePermission(newAccess, newPermission);
                m_raisedAccess = true;
                if (m_console)
                    m_console->RestartAccessCountdown();
            }
        }
    }
    return getCurrentAccessLevel();
}

void KProxy::revertToViewOnly()
{
    if (!m_raisedAccess || !m_pollAgent)
        return;
    m_raisedAccess = false;
    KCodesdb *codes = Kdbmgr::getCodesDb(m_site->GetSysTypeVer());
    quint16 access = kNoCode;
    quint16 remote = kNoCode;
    if (!codes || !codes->lookupHexValForCodeStr(QStringLiteral("T3_VIEWONLY"), access, false) ||
        !codes->lookupHexValForCodeStr(QStringLiteral("T3_RMT_VIEWONLY"), remote, false))
        return;
    m_pollAgent->changePermission(access, remote);
}

// ---- console ---------------------------------------------------------------------------

void KProxy::showWaitBox(const QString &text)
{
    m_waitBoxShown = true;
    if (m_console)
        m_console->ShowWaitBox(text);
}

void KProxy::closeWaitBox()
{
    if (!m_waitBoxShown)
        return;
    m_waitBoxShown = false;
    if (m_console)
        m_console->CloseWaitBox();
}

void KProxy::refreshMenuTreeValues()
{
    if (m_console)
        m_console->RefreshMenuTreeValues();
}

void KProxy::setAlarmActive(bool alarm)
{
    if (m_console)
        m_console->SetPollingActive(alarm);
}

void KProxy::createMenuTreePage()
{
    if (m_console)
        m_console->AddMenuTreePage();
}

void KProxy::noteTxActivity()
{
    if (m_console)
        m_console->NoteTxActivity();
}
