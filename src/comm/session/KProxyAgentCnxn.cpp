/*
 * Takes a session's connection up and down as a state machine over m_step: medium, relay login,
 * controller session, system check and code lists, then the closing steps. message_TX carries out
 * the current step and message_RX moves m_step on when it has succeeded, so a good reply runs RX
 * and then TX. Despite its name, Error receives good replies as well as bad and empty ones.
 * disconnect can put a closing step off in m_nextStep with m_pendingNext set; the next message_TX
 * then takes it instead of the step message_RX chose. A step with nothing to wait for sets the
 * next one and calls message_TX again.
 */
#include "comm/session/KProxyAgentCnxn.h"

#include "comm/KComDriver.h"
#include "comm/KComManager.h"
#include "comm/KComSocket.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "common/KActivityLog.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

KProxyAgentCnxn::KProxyAgentCnxn(KProxy *session, KComManager *engine) : KProxyAgent(session, engine, ConnectionAgent)
{}

KProxyAgentCnxn::~KProxyAgentCnxn() = default;

bool KProxyAgentCnxn::isNetwork() const
{
    const int type = m_session->getConnectionType();
    return type == KSessionSite::TcpIp || type == KSessionSite::Relay;
}

bool KProxyAgentCnxn::isModem() const
{
    return m_session->getConnectionType() == KSessionSite::Modem;
}

void KProxyAgentCnxn::modemCallEnded(bool ok)
{
    // A closing step still put off would replace, in message_TX, the step chosen below from the
    // outcome of the call.
    m_pendingNext = false;
    if (m_step == C_NotConnected) {
        ask(QStringLiteral("::modemReplyReceived - Unexpected State (C_NotConnected)."), QStringLiteral("Debug"),
            MB_OK);
        return;
    }
    // A good call moves from C_OpenMedium to C_OpenSession; a failed one goes to C_LinkDown, where
    // message_TX reports the failure to the session.
    if (ok)
        message_RX();
    else
        m_step = C_LinkDown;
    message_TX();
}

void KProxyAgentCnxn::status(const QString &text, bool log)
{
    m_session->setStatusLine(text);
    if (log)
        m_session->logLine(text);
}

bool KProxyAgentCnxn::start()
{
    // Two failures meet in the result: begin refusing leaves started false, and a run that ended
    // under a box makes runGuarded itself return false.
    bool started = false;
    return runGuarded([&] { started = begin(); }) && started;
}

bool KProxyAgentCnxn::begin()
{
    if (m_step != C_NotConnected) {
        // The attempt keeps why no connection was started: the session ends it.
        const QString text = QStringLiteral("Please retry.  Modem is initializing.");
        m_session->getAttempt().AddError(KDownloadAttempt::AbortedText(text));
        ask(text, QStringLiteral("Modem"), MB_OK);
        return false;
    }
    // A close step put off for a link that went down under a box of its
    // set-up belongs to that link: taken up here it would end the new one.
    m_pendingNext = false;
    // This is the result that connectionComplete is given at C_Complete.
    m_result = true;
    message_TX();
    return true;
}

void KProxyAgentCnxn::message_TX()
{
    m_session->setDetailLine(QString());
    // If disconnect(false) comes during C_ReadSystem, it puts off C_CloseSession. When the reply
    // arrives, message_RX may choose C_RemoteCodes, but the put-off step overwrites it here, so
    // the code read does not start.
    if (m_pendingNext) {
        m_pendingNext = false;
        m_step = m_nextStep;
    }
    const int type = m_session->getConnectionType();
    switch (m_step) {
    case C_NotConnected:
        m_sessionOpen = false;
        m_step = C_OpenMedium;
        [[fallthrough]];
    case C_OpenMedium:
        switch (type) {
        case KSessionSite::TcpIp:
        case KSessionSite::Relay: {
            QString host;
            m_session->getHostName(host);
            if (type == KSessionSite::Relay && host.trimmed().isEmpty()) {
                // Nothing to connect to: say so before any network activity.
                ask(QStringLiteral("No relay service host name is set.  Enter it in Global Settings & Preferences."),
                    QStringLiteral("Connection Manager"), MB_OK | MB_ICONEXCLAMATION);
                m_step = C_LinkDown;
                message_TX();
                return;
            }
            m_engine->bindSocket(this);
            // A connect that fails at once is taken straight to C_LinkDown instead of waiting for
            // a change of the socket.
            if (!m_engine->driver()->socket().connectTo()) {
                m_step = C_LinkDown;
                message_TX();
                return;
            }
            if (type == KSessionSite::Relay)
                status(QStringLiteral("Connecting to Tessaro..."), true);
            else
                status(QStringLiteral("Connecting to %1...").arg(host), true);
            // The step stays C_OpenMedium until socketChanged(2) runs message_RX, which picks the
            // relay login or the controller's session.
            return;
        }
        case KSessionSite::Modem:
            status(QStringLiteral("Initializing Modem"), true);
            m_modemAgent.dial(m_engine, this, m_session);
            return;
        // Other connection types have no medium to open here, so message_RX is not needed to leave
        // this step.
        default:
            m_step = C_OpenSession;
            message_TX();
            return;
        }
    case C_RelayLogin: {
        quint32 serial = 0;
        const QString authCode = m_session->getSite()->GetRelayAuthCode();
        // Both parts must be usable before anything is sent: a serial number that converts, and a
        // code of exactly eight characters, which the loop below relies on.
        if (RelaySiteIdToSerial(m_session->getSite()->GetRelaySerialNumber(), serial) && authCode.size() == 8) {
            std::uint8_t credentials[12];
            // The serial goes low byte first: 0x01020304 fills bytes 0 to 3 with 04 03 02 01, and
            // the code takes bytes 4 to 11.
            for (int i = 0; i < 4; ++i)
                credentials[i] = std::uint8_t(serial >> (8 * i));
            const QByteArray code = authCode.toLatin1();
            for (int i = 0; i < 8; ++i)
                credentials[4 + i] = std::uint8_t(code[i]);
            QByteArray frame;
            KBSMP::buildRelayLogin(credentials, frame);
            m_expectedEntries = 1;
            sendRequest(frame, 11);
        } else {
            ask(QStringLiteral("Tessaro Serial Number or Auth code not properly set!"), m_session->GetSiteName(),
                MB_OK);
            // The medium is already open at this step, so it has to be closed, not just abandoned.
            m_step = C_CloseMedium;
            message_TX();
        }
        return;
    }
    case C_OpenSession:
        m_session->enableConsole(true);
        status(QStringLiteral("Connecting"), true);
        // The value 2 opens the controller's session; C_CloseSession writes 0 to the same code to
        // end it.
        sendSetValue(kSessionCode, 2, 11);
        if (type == KSessionSite::Modem || type == KSessionSite::Direct)
            m_session->getSite()->StoreDeviceInUse();
        return;
    case C_ReadSystem: {
        status(QStringLiteral("Get Type and Version of System"), true);
        m_session->enableConsole(true);
        // checkSystem reads the reply by position, so the type has to be asked for before the
        // version.
        m_codesToRead = {kSystemTypeCode, kVersionCode};
        sendReadList(m_codesToRead);
        return;
    }
    case C_NetworkCodes:
        status(QStringLiteral("Retrieving network codes..."), true);
        m_session->enableConsole(true);
        startNetworkCodesRead();
        return;
    case C_NetworkCodesNext:
    case C_RemoteCodesNext:
        m_session->enableConsole(true);
        // message_RX has already moved m_batchPosition past the codes received. On a retry it has
        // not moved, and the same batch goes out again.
        sendNextBatch();
        return;
    case C_RemoteCodes:
        status(QStringLiteral("Retrieving remote codes..."), true);
        m_session->enableConsole(true);
        startRmtCodesRead();
        return;
    case C_Complete:
        m_session->connectionComplete(m_result);
        return;
    case C_CloseSession:
        // Without a connected socket the closing set could not be sent, so the controller's
        // session is skipped and the medium closed.
        if (isNetwork() && m_engine->driver()->isOpen() != KComSocket::StateConnected) {
            m_step = C_CloseMedium;
            message_TX();
            return;
        }
        m_session->enableConsole(true);
        status(QStringLiteral("Disconnecting"), false);
        // A session whose opening was confirmed gets one resend of its close; one that was not
        // confirmed gets none.
        sendSetValue(kSessionCode, 0, m_sessionOpen ? 1 : 0);
        return;
    case C_CloseMedium:
        if (!isNetwork()) {
            status(QStringLiteral("Disconnecting Modem"), false);
            m_session->enableConsole(false);
            m_modemAgent.hangUp();
            m_step = C_LinkDown;
            message_TX();
            return;
        }
        // With the link already closed there is no socket close to wait for, so the end is
        // reported from here.
        if (!m_engine->isLinkOpen()) {
            m_step = C_LinkDown;
            message_TX();
            return;
        }
        {
            QString host;
            m_session->getHostName(host);
            status(QStringLiteral("Disconnecting from %1").arg(host), true);
        }
        // The socket's close then ends the session.
        m_engine->driver()->socket().disconnect();
        return;
    case C_LinkDown:
        // The step is reset before the session is told: a later socketChanged(0) then finds
        // C_NotConnected and does not report the same end twice.
        m_step = C_NotConnected;
        m_session->communicationFailure();
        return;
    default:
        ask(QStringLiteral("Unknown Cnxn TX state"), QStringLiteral("Connection Manager"), MB_OK);
        return;
    }
}

// Chooses the next step after a success but does not carry it out; the callers follow it with
// message_TX.
void KProxyAgentCnxn::message_RX()
{
    switch (m_step) {
    case C_OpenMedium:
        m_step = m_session->getConnectionType() == KSessionSite::Relay ? C_RelayLogin : C_OpenSession;
        m_session->setProgress(1, 4);
        return;
    case C_RelayLogin:
        m_session->getSite()->SetRelayState(KSessionSite::RelayAuthenticated);
        m_step = C_OpenSession;
        return;
    case C_OpenSession:
        if (checkSetResult()) {
            m_sessionOpen = true;
            m_values->resetReceivedFlags();
            m_step = C_ReadSystem;
        } else {
            m_step = C_NotConnected;
            m_session->connectionComplete(false);
        }
        m_session->setProgress(1, 3);
        return;
    case C_ReadSystem: {
        if (!checkSystem()) {
            // The step is still C_ReadSystem, so disconnect puts off C_CloseSession, and the
            // message_TX that Error makes next takes it up. The controller's session is thus
            // closed before the medium.
            disconnect(false);
            return;
        }
        const QString type = m_session->GetSystemType();
        // These two types read the network codes first and the remote codes after them; the others
        // start with the remote codes.
        m_step = (type == QLatin1String("NMVXS") || type == QLatin1String("NMVEXAR")) ? C_NetworkCodes : C_RemoteCodes;
        m_session->setProgress(2, 3);
        return;
    }
    case C_NetworkCodes:
    case C_RemoteCodes:
    case C_NetworkCodesNext:
    case C_RemoteCodesNext: {
        if (m_step == C_NetworkCodes || m_step == C_RemoteCodes) {
            storeReplyValues();
            // This relies on each Next step having the value right after its first step. From here
            // on message_TX sends further batches instead of starting the list again.
            ++m_step;
            // Rounds up to whole groups of 20 for the progress display: 40 codes give 39 / 20 + 1
            // = 2, and 45 give 3. An empty list still gives 1, as -1 / 20 is 0.
            m_requestSteps = (m_listSize - 1) / 20 + 1;
            m_currentStep = 1;
        } else {
            ++m_currentStep;
            storeReplyValues();
        }
        m_session->setProgress(m_currentStep, m_requestSteps);
        // The position moves by the codes received, not by those asked for: if 20 were asked for
        // and 18 came, the next batch starts at the nineteenth.
        m_batchPosition += m_parsed.count;
        if (m_batchPosition >= m_listSize) {
            m_session->setProgress(3, 3);
            // After the network list the remote list is still to come, and C_RemoteCodes loads it
            // afresh. The site database is saved once that second list is through.
            if (m_step == C_NetworkCodesNext) {
                m_step = C_RemoteCodes;
            } else {
                m_step = C_Complete;
                m_session->getSite()->SaveSiteDatabase();
            }
        }
        return;
    }
    case C_Complete:
        ask(QStringLiteral("KProxyAgentCnxn::message_RX - should not be in this state"), QStringLiteral("Debug"),
            MB_OK);
        return;
    case C_CloseSession:
        // The result is not used, as closing goes on either way; the call still logs a value that
        // differs.
        checkSetResult();
        m_step = C_CloseMedium;
        // A direct connection has no medium to close, so it skips C_CloseMedium.
        if (m_session->getConnectionType() == KSessionSite::Direct)
            m_step = C_LinkDown;
        else if (m_session->getConnectionType() == KSessionSite::Modem)
            m_session->enableConsole(false);
        return;
    case C_CloseMedium:
        m_step = C_LinkDown;
        return;
    case C_LinkDown:
        return;
    default:
        ask(QStringLiteral("Unknown Cnxn RX state"), QStringLiteral("Connection Manager"), MB_OK);
        return;
    }
}

// An empty frame means that no reply came. A retry keeps m_step as it is, so message_TX sends the
// current request again, unless a closing step was put off meanwhile. Statuses 8 to 10 end the
// attempt without offering a retry.
void KProxyAgentCnxn::Error(const QByteArray &frame)
{
    m_reply = frame;
    // A frame that arrives once the connection is over must not start the steps again.
    if (m_step == C_NotConnected || m_step == C_LinkDown)
        return;

    if (frame.isEmpty()) {
        // While closing, the user is not asked: a controller that does not answer the close is
        // treated like a refused retry.
        if (m_step != C_CloseSession) {
            const int answer = ask(QStringLiteral("No response from controller; Continue connection setup?"),
                                   m_session->GetSiteName(), MB_YESNO | MB_DEFBUTTON2, true);
            // A box runs its own event loop: the link may have gone under it.
            if (m_step == C_NotConnected || m_step == C_LinkDown)
                return;
            if (answer == IDYES) {
                message_TX();
                return;
            }
        }
        m_session->getAttempt().AddError(QStringLiteral("No response from controller; Download aborted."));
        // The controller is not answering, so its session is not closed first; the medium is
        // closed directly.
        if (m_session->getConnectionType() != KSessionSite::Direct) {
            m_step = C_CloseMedium;
            message_TX();
            return;
        }
        if (m_step == C_CloseSession) {
            m_step = C_NotConnected;
            m_session->communicationFailure();
        } else {
            abortSetup();
        }
        return;
    }

    // The bound is at least 1, so a reply can be parsed even when no entries were expected.
    const int status = parseReply(std::max(m_expectedEntries, 1), true);
    if (status == 0) {
        message_RX();
        message_TX();
        return;
    }

    if (status >= 8 && status <= 10) {
        KSessionSite *site = m_session->getSite();
        // The same status reads differently before and after a login. Once the site counts as
        // authenticated, 9 means the code is no longer valid and 10 that the controller is not
        // connected; before that both give the text of a controller that cannot be found.
        const bool authenticated = site->GetRelayState() == KSessionSite::RelayAuthenticated;
        QString text;
        if (status == 8) {
            text = QStringLiteral("Tessaro: This controller cannot accept any more new users (all connections are "
                                  "being used).  Try again later.");
        } else if (authenticated && status == 9) {
            text = QStringLiteral("Tessaro: Authorization Code for this Serial Number is no longer valid.");
            site->SetRelayState(KSessionSite::RelayBadAuthCode);
        } else if (authenticated) {
            text = QStringLiteral(
                "Tessaro: A controller matching this Serial Number is currently not connected. Try again later.");
        } else {
            m_session->logLine(QString::asprintf(
                "Tessaro: A controller matching this Serial Number and Authorization Code cannot be found. %02u",
                unsigned(status)));
            text = QStringLiteral(
                "Tessaro: A controller matching this Serial Number and Authorization Code cannot be found.");
        }
        m_session->logLine(text);
        m_session->getAttempt().AddError(text + QStringLiteral(" - Download aborted"));
        // The shutdown starts before the box is shown, so the link does not stay up until the user
        // has answered. The cause is recorded ahead of both.
        abortSetup();
        ask(text, m_session->GetSiteName(), MB_TASKMODAL);
        return;
    }

    QString text = QStringLiteral("KProxyAgentCnxn::Error parsing message:");
    // Statuses above 10 get here too and have no text added.
    if (status <= 7)
        text += KBSMP::statusText(status);
    m_session->logLine(text);
    QString dump;
    dumpFrame(dump, frame);
    m_session->logLine(dump);
    const int answer = ask(QStringLiteral("Communications Error; Try again?"), m_session->GetSiteName(),
                           MB_YESNO | MB_DEFBUTTON2, true);
    if (m_step == C_NotConnected || m_step == C_LinkDown)
        return;
    if (answer == IDYES) {
        message_TX();
        return;
    }
    m_session->getAttempt().AddError(text + QStringLiteral(" - Download aborted"));
    abortSetup();
}

// At C_OpenMedium and C_RelayLogin the controller's session is not open yet, so those steps are
// kept and disconnect takes its branch for them. Later steps become C_Complete, from which
// disconnect closes that session first.
void KProxyAgentCnxn::abortSetup()
{
    // The session's abort disconnects through this agent: from the completed
    // step it closes the controller's session and then the medium, so that
    // the link ends and the session learns of it.
    m_step = m_step == C_OpenMedium || m_step == C_RelayLogin ? m_step : C_Complete;
    m_session->abortOnLinkFailure();
    // Still at C_Complete, the session's abort has not moved this agent on, so the close is
    // started here, unless the session already counts as not connected.
    if (m_step == C_Complete) {
        if (m_session->getConnectionState() == KProxy::NotConnected) {
            m_step = C_NotConnected;
            return;
        }
        m_step = C_CloseSession;
        message_TX();
    }
}

void KProxyAgentCnxn::waitDone()
{
    // If m_pendingNext is still set, message_TX chooses this same step again and clears the mark.
    m_step = m_nextStep;
    message_TX();
}

void KProxyAgentCnxn::socketChanged(int state)
{
    switch (state) {
    case 0:
        // At C_NotConnected the end has already been reported, or there was no connection to lose.
        if (m_step != C_NotConnected) {
            m_step = C_NotConnected;
            m_session->communicationFailure();
        }
        return;
    case 2:
        message_RX();
        message_TX();
        return;
    case 3:
    case 4:
        // This depends on the order of the step values: those up to C_Complete belong to the
        // set-up, the later ones to the closing. A close under way is carried on: at
        // C_CloseSession, message_TX finds the socket no longer connected and goes on to the
        // medium.
        if (m_step <= C_Complete)
            disconnect(false);
        else
            message_TX();
        return;
    default:
        return;
    }
}

// With abort the end is reported at once and nothing is sent to the controller. Without it the way
// down depends on how far the connection has come, and may finish later through a reply, a pause
// or the socket's close.
void KProxyAgentCnxn::disconnect(bool abort)
{
    if (abort && m_step != C_NotConnected) {
        if (isModem())
            m_modemAgent.hangUp();
        m_step = C_NotConnected;
        m_session->communicationFailure();
        return;
    }
    switch (m_step) {
    case C_OpenMedium:
    case C_RelayLogin:
        m_session->enableConsole(false);
        status(QStringLiteral("Aborting Operation"), false);
        if (isNetwork()) {
            m_step = C_CloseMedium;
            // A socket not opened yet (a box came before it) has no close
            // to wait for: the link is down already.
            if (m_engine->driver()->socket().disconnect() == KComSocket::StateNone) {
                m_step = C_NotConnected;
                m_session->communicationFailure();
            }
        } else {
            if (isModem())
                m_modemAgent.interruptDialModem();
            m_step = C_NotConnected;
            m_session->communicationFailure();
        }
        return;
    case C_Complete:
        m_step = C_CloseSession;
        message_TX();
        return;
    case C_CloseSession:
        // A second request while the controller's session is closing stops waiting for that reply:
        // the medium is next, or the end of the link for a direct connection.
        m_nextStep = m_session->getConnectionType() == KSessionSite::Direct ? C_LinkDown : C_CloseMedium;
        m_pendingNext = true;
        m_session->enableConsole(false);
        status(QStringLiteral("Aborting Operation"), false);
        m_engine->waitBeforeDisconnect();
        return;
    case C_NotConnected:
        if (isModem())
            m_modemAgent.hangUp();
        return;
    // The end is already on its way, so another request changes nothing.
    case C_CloseMedium:
    case C_LinkDown:
        return;
    default:
        // Set-up under way: the controller's session is closed after the
        // reply in flight, or after the pause.
        m_nextStep = C_CloseSession;
        m_pendingNext = true;
        m_session->enableConsole(false);
        status(QStringLiteral("Aborting Operation"), false);
        m_engine->waitBeforeDisconnect();
        return;
    }
}

void KProxyAgentCnxn::reset(bool abort)
{
    // A direct connection just returns to the start, without the failure report that the other
    // types reach through C_LinkDown.
    if (m_session->getConnectionType() == KSessionSite::Direct) {
        m_step = C_NotConnected;
        return;
    }
    // A modem call goes with the session however it ends, a drop included:
    // the next Monitor or Download dials again (the engine hangs up a line
    // it still holds as the link closes). A close step put off for this link
    // (a forced end before the drop) goes with it.
    m_pendingNext = false;
    if (abort && isModem())
        m_modemAgent.reset();
    // An abort skips closing the medium and goes straight to the report; otherwise the modem or
    // socket is closed first. message_TX acts on this step because the put-off one was cleared
    // above.
    m_step = abort ? C_LinkDown : C_CloseMedium;
    message_TX();
}

// ---- system check --------------------------------------------------------------

bool KProxyAgentCnxn::refuse(const QString &boxText, const QString &caption, const QString &attemptText)
{
    // The cause is the attempt's before the user is told.
    m_session->getAttempt().AddError(attemptText);
    // Inside a guarded entry ask can leave by RunEnded, so what has to be kept must be done before
    // it.
    ask(boxText, caption, MB_OK);
    return false;
}

bool KProxyAgentCnxn::refuseVersion(const QString &text)
{
    m_session->getAttempt().AddError(text + QStringLiteral("; Download aborted."));
    // The site must not keep a version for which its value tables could not be set up.
    m_session->getSite()->SetSysTypeVer(KSysTypeVer());
    ask(text, QStringLiteral("Connection Manager"), MB_OK);
    return false;
}

namespace {

// The style bit of a session box that closes itself after 20 seconds.
constexpr unsigned kSelfClosingBox = 0x4000;

// The low byte comes first: 2C 01 gives 0x012C, or 300. Missing bytes count as 0, so a single 05
// gives 5 and an empty field 0.
quint16 fieldValue16(const QByteArray &field)
{
    const quint8 lo = field.size() > 0 ? quint8(field[0]) : 0;
    const quint8 hi = field.size() > 1 ? quint8(field[1]) : 0;
    return quint16(lo | (hi << 8));
}

} // namespace

// Identifies the controller from the reply, picks the database version that serves it and sets up
// the site and its value tables to match. A refusal records its cause and returns false, on which
// message_RX disconnects.
bool KProxyAgentCnxn::checkSystem()
{
    const QString error = QStringLiteral("Error");
    const QString manager = QStringLiteral("Connection Manager");
    if (m_parsed.count != 2 || m_parsed.codes.size() < 2)
        return refuse(QStringLiteral("Invalid Response received [NC!=2]; DBG 01"), error,
                      QStringLiteral("System not recognized(1); Download aborted."));
    if (m_parsed.codes[0] != kSystemTypeCode)
        return refuse(QStringLiteral("Invalid Response received [C0!=SYSTYPE]; DBG 02"), error,
                      QStringLiteral("System not recognized(2); Download aborted."));
    if (m_parsed.codes[1] != kVersionCode)
        return refuse(QStringLiteral("Invalid Response received [C1!=PROG_VER]; DBG 03"), error,
                      QStringLiteral("System not recognized(3); Download aborted."));

    KSysTabledb *systable = Kdbmgr::getSysTableDb();
    const quint16 typeNumber = fieldValue16(m_parsed.fields[0]);
    m_session->logLine(QStringLiteral("Retrieved System Type = %1").arg(typeNumber));
    QString typeName;
    // The type number is looked up as text under the fixed key SYS_TYPE, 0. A missing database, a
    // failed lookup and an empty name all count as an unknown system.
    if (!systable ||
        !systable->lookupStrVal(KSysTypeVer(QStringLiteral("SYS_TYPE"), QStringLiteral("0")),
                                QString::number(typeNumber), typeName, false) ||
        typeName.isEmpty())
        return refuse(QStringLiteral("Invalid system contacted."), manager,
                      QStringLiteral("Invalid system contacted; Download aborted."));
    m_session->logLine(QStringLiteral("Database System Type = %1").arg(typeName));

    const int version = fieldValue16(m_parsed.fields[1]);
    m_session->logLine(QString::asprintf("Retrieved System Version = %d", version));
    const KSysTypeVer typeKey(typeName, QStringLiteral("0"));
    if (!systable->seekFirst(typeKey, QStringLiteral("VERSION"), false))
        return refuse(QStringLiteral("Error retrieving version data."), manager,
                      QStringLiteral("Error retrieving version data; Download aborted."));
    QString attribute;
    QString value;
    systable->getField(KSysTabledb::ATTRIBUTE, attribute);
    systable->getField(KSysTabledb::VALUE, value);
    if (attribute.compare(QLatin1String("VERSION"), Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("Error retrieving version data."), manager,
                      QStringLiteral("Error retrieving version data; Download aborted."));
    // The rows are taken to ascend, so if the first is above the controller's version, none can
    // serve it. Passing this check also means that the loop below sets chosen on its first pass.
    if (zenAtoi(value) > version)
        return refuse(QStringLiteral("The system's software version is not supported"), manager,
                      QStringLiteral("The system's software version is not supported; Download aborted."));

    QString chosen;
    bool exact = false;
    // Finds the highest row not above the controller's version. With rows 100, 120 and 150,
    // version 120 is an exact match, 130 stops at 150 and keeps 120, and 200 runs out of rows and
    // keeps 150.
    for (;;) {
        const int rowVersion = zenAtoi(value);
        if (rowVersion == version) {
            chosen = value;
            exact = true;
            break;
        }
        if (rowVersion > version)
            break;
        chosen = value;
        if (!systable->moveNextSameSystem(typeKey))
            break;
        systable->getField(KSysTabledb::ATTRIBUTE, attribute);
        // A row with another attribute ends the version rows, and its value must not be read as a
        // version.
        if (attribute.compare(QLatin1String("VERSION"), Qt::CaseInsensitive) != 0)
            break;
        systable->getField(KSysTabledb::VALUE, value);
    }
    if (!exact) {
        // A firmware between two known versions, or newer than all of them,
        // is served as the version below it: the user is warned.
        const QString text = QStringList{QStringLiteral("This version of Zenthora 3 does not fully"),
                                         QStringLiteral("support the version of firmware running on this system."),
                                         QStringLiteral("You will experience errors when downloading logs"),
                                         QStringLiteral("and may have errors while monitoring."),
                                         QStringLiteral("Please contact your distributer to request an updated "
                                                        "version.")}
                                 .join(QLatin1Char('\n'));
        ask(text, manager, MB_OK | MB_ICONEXCLAMATION | kSelfClosingBox);
    }
    m_session->logLine(QStringLiteral("Database System Version = %1").arg(chosen));

    KSessionSite *site = m_session->getSite();
    // A copy, so the tests below see what the site held before SetSysTypeVer changes it. A
    // different type is refused before anything in the site is touched.
    const KSysTypeVer stored = site->GetSysTypeVer();
    if (!stored.GetSystemType().isEmpty() && stored.GetSystemType() != typeName) {
        const QString text =
            QStringLiteral("Zenthora 3 is expecting the controller to be a %1, but found %2;  Connection failed.")
                .arg(stored.GetSystemType(), typeName);
        return refuse(text, manager, text + QStringLiteral("; Download aborted."));
    }
    if (!stored.GetSystemType().isEmpty()) {
        if (stored.GetSystemVersion() != chosen) {
            // The new pair is set before reinit, which is handed the site and no version of its
            // own. With an unchanged version the tables stay as they are.
            site->SetSysTypeVer(KSysTypeVer(typeName, chosen));
            if (!m_values->reinit(site))
                return refuseVersion(
                    QStringLiteral("(3)The system's software version is not supported (%1/%2)").arg(typeName, chosen));
        }
    } else {
        site->SetSysTypeVer(KSysTypeVer(typeName, chosen));
        site->SetModified();
        // The site had no type, yet its tables are already set up: the user is told, and they are
        // rebuilt for the new pair instead of initialised.
        if (m_values->IsInitialized()) {
            ask(QStringLiteral("SystemTable already created (%1/%2)").arg(typeName, chosen),
                QStringLiteral("Init Error"), MB_TASKMODAL);
            if (!m_values->reinit(site))
                return refuseVersion(
                    QStringLiteral("(1)The system's software version is not supported (%1/%2)").arg(typeName, chosen));
        } else if (!m_values->init(site)) {
            return refuseVersion(
                QStringLiteral("(2)The system's software version is not supported (%1/%2)").arg(typeName, chosen));
        }
        site->UpdateTreeIcons();
    }

    const KSysTypeVer system = site->GetSysTypeVer();
    m_engine->loadTimeouts(*systable, system);
    m_engine->loadMarkCodes(*systable, system);

    // The reply is stored only now, when the value tables match the system; a refused system
    // stores nothing.
    storeReplyValues();

    const int type = m_session->getConnectionType();
    // A direct connection needs both radio 0 and a type that begins with VEXAR; NMVEXAR merely
    // contains it and does not count.
    if (type == KSessionSite::Modem ||
        (type == KSessionSite::Direct && m_session->getRadio() == 0 && typeName.startsWith(QLatin1String("VEXAR"))))
        m_engine->handshakeOn();

    site->SaveSiteDatabase();
    return true;
}
