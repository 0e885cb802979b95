/*
 * Drives a modem call as a small state machine between the engine and the connection agent. dial
 * stores the three pointers and enters message_TX, which acts on the current step; a reply from
 * the engine comes in through modemReply, where message_RX moves the step on success and
 * message_TX then acts on the new one. The result reaches the connection agent through
 * modemReplyReceived.
 */
#include "comm/session/KModemAgent.h"

#include "comm/KComManager.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentCnxn.h"
#include "platform/ui/MessageBox.h"

KModemAgent::~KModemAgent()
{
    if (m_engine)
        m_engine->releaseModemAgent(this);
}

void KModemAgent::dial(KComManager *engine, KProxyAgentCnxn *connectionAgent, KProxy *session)
{
    m_engine = engine;
    m_connectionAgent = connectionAgent;
    m_session = session;
    // The pointers above are set even when the call is refused, because this branch already uses
    // the session and hangUp uses the engine.
    if (m_step != M_Idle) {
        // No call is placed: the attempt ends with why, rather than wait for
        // a reply that never comes, and the line is let go so that the next
        // click dials.
        const QString text = QStringLiteral("Modem already in use!");
        m_session->getAttempt().AddError(KDownloadAttempt::AbortedText(text));
        hangUp();
        if (!m_connectionAgent->modemBox(text, QStringLiteral("Modem Error"), MB_OK | MB_TASKMODAL))
            return;
        m_connectionAgent->modemReplyReceived(false);
        return;
    }
    message_TX();
}

void KModemAgent::message_TX()
{
    m_session->setDetailLine(QString());
    switch (m_step) {
    case M_Idle:
    case M_RedialWait:
        m_step = M_Dialling;
        [[fallthrough]];
    case M_Dialling:
        if (m_engine->getRedialWait() != 0) {
            m_session->setStatusLine(QStringLiteral("Modem resetting"));
            // The step changes before the engine is called, so a reply arriving from inside
            // dialModem would already find M_RedialWait.
            m_step = M_RedialWait;
            m_engine->dialModem(this);
            return;
        }
        m_session->setStatusLine(QStringLiteral("Modem dialing"));
        m_session->enableConsole(false);
        if (!m_engine->dialModem(this)) {
            // The attempt keeps why the call was never placed.
            if (!m_engine->dialError().isEmpty())
                m_session->getAttempt().AddError(m_engine->dialError());
            // Back to idle before the report: a dial made from within modemReplyReceived would
            // otherwise be refused as already in use.
            m_step = M_Idle;
            m_connectionAgent->modemReplyReceived(false);
        }
        return;
    case M_Connected:
        m_connectionAgent->modemReplyReceived(true);
        return;
    case M_Failed:
        m_step = M_Idle;
        m_connectionAgent->modemReplyReceived(false);
        return;
    default:
        m_session->showMessage(QStringLiteral("Unknown Modem TX state"), QStringLiteral("Connection Manager"), MB_OK);
        return;
    }
}

void KModemAgent::message_RX()
{
    switch (m_step) {
    case M_Idle:
        // A success reply with no call pending, say after interruptDialModem, counts as failed:
        // message_TX then reports false and returns to M_Idle.
        m_step = M_Failed;
        return;
    // In M_RedialWait the step stays, so the message_TX that follows in modemReply tries to dial
    // again.
    case M_RedialWait:
    case M_Connected:
        return;
    case M_Dialling:
        m_session->setProgress(4, 4);
        m_step = M_Connected;
        return;
    default:
        m_session->showMessage(QStringLiteral("Unknown Modem RX state"), QStringLiteral("Connection Manager"), MB_OK);
        return;
    }
}

void KModemAgent::modemReply(bool ok, const QString &text)
{
    if (ok) {
        message_RX();
    } else {
        m_session->enableConsole(false);
        m_session->getAttempt().AddError(text);
        if (!m_connectionAgent->modemBox(text, QStringLiteral("Modem"), MB_OK | MB_TASKMODAL))
            return;
        // Tested after the box, since the step may have changed while it was up.
        if (m_step == M_Dialling || m_step == M_Connected)
            m_step = M_Failed;
    }
    message_TX();
}

void KModemAgent::modemLinkLost()
{
    m_step = M_Idle;
    if (m_connectionAgent)
        m_connectionAgent->socketEvent(0);
}

void KModemAgent::interruptDialModem()
{
    // Both steps are reached only through dial, so the session and engine are set here.
    if (m_step == M_RedialWait || m_step == M_Dialling) {
        m_session->enableConsole(false);
        m_session->setStatusLine(QStringLiteral("Aborting Operation"));
        m_engine->interruptDial();
        m_step = M_Idle;
        return;
    }
    // An agent that has never dialled has no session to show this on.
    if (m_session)
        m_session->setStatusLine(
            QStringLiteral(" KModemAgent::interruptDialModem() unexpected state (%1)").arg(m_step));
}

void KModemAgent::reset()
{
    // The wait before a redial is the agent's own: it ends here. A call
    // dialled or up is the engine's to hang up as the link closes.
    if (m_step == M_RedialWait && m_engine)
        m_engine->interruptDial();
    m_step = M_Idle;
}

void KModemAgent::hangUp()
{
    m_step = M_Idle;
    if (m_session)
        m_session->enableConsole(false);
    if (m_engine)
        m_engine->hangUpModem();
}
