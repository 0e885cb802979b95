/*
 * Runs one TCP connection for the engine, with TLS on top when the driver's connection type is
 * relay. Socket signals don't act directly: they become entries in one queue, which is worked off
 * from the event loop so that connect, data, error and close are handled in order. Received bytes,
 * decrypted first if need be, go to the engine one at a time, each chunk tagged with the engine's
 * transmit count at its arrival. The state runs from none through connecting and connected to shut
 * down, and Close brings it back to none, telling the session and the agent on the way. As Close
 * lets go of both, bind must come before each connectTo.
 */
#include "comm/KComSocket.h"

#include "comm/KComAgent.h"
#include "comm/KComDriver.h"
#include "comm/KComManager.h"
#include "comm/KComSession.h"
#include "common/KEventGuard.h"
#include "platform/net/SocketErrors.h"
#include "platform/ui/MessageBox.h"

#include <QHash>

namespace {

// Size of the stack buffer for one read of decrypted data; longer data takes more rounds of the
// loop in receiveBytes.
constexpr int kReadChunk = 3001;
// Most encrypted output handed to the socket in one write.
constexpr int kTlsChunk = 1024;

// Texts by Winsock error number, built on the first call and shared from then on. A number without
// an entry is dealt with in errorText.
const QHash<int, QString> &errorTexts()
{
    static const QHash<int, QString> texts{
        {10013, QStringLiteral("The requested address is a broadcast address, but the appropriate flag was not set.")},
        {10014, QStringLiteral("The lpBuf or lpSockAddr parameters are not part of the user address space, or the "
                               "lpSockAddr argument is too small (less than the size of a SOCKADDR structure).")},
        {10022, QStringLiteral("The host name is invalid. The socket has not been bound with Bind.")},
        {10024, QStringLiteral("No more file descriptors are available.")},
        {10036, QStringLiteral("A blocking Windows Sockets operation is in progress.")},
        {10039, QStringLiteral("A destination address is required.")},
        {10040, QStringLiteral("The socket is of type SOCK_DGRAM, and the datagram is larger than the maximum "
                               "supported by the Windows Sockets implementation.")},
        {10045, QStringLiteral("MSG_OOB was specified, but the socket is not of type SOCK_STREAM.")},
        {10047, QStringLiteral("Addresses in the specified family cannot be used with this socket.")},
        {10048, QStringLiteral("The specified address is already in use.")},
        {10049, QStringLiteral("The specified address is not available from the local machine.")},
        {10050, QStringLiteral("The Windows Sockets implementation detected that the network subsystem failed.")},
        {10051, QStringLiteral("The network cannot be reached from this host at this time.")},
        {10052, QStringLiteral("The connection must be reset because the Windows Sockets implementation dropped it.")},
        {10053, QStringLiteral("The connection was aborted due to timeout or other failure. ")},
        {10054, QStringLiteral("The connection was closed by the remote side.")},
        {10055, QStringLiteral("No buffer space is available. The socket cannot be connected. The Windows Sockets "
                               "implementation reports a buffer deadlock.")},
        {10056, QStringLiteral("The socket is already connected.")},
        {10057, QStringLiteral("The socket is not connected, or the descriptor is not a socket.")},
        {10058, QStringLiteral("The socket has been shut down; it is not possible to call Receive, ReceiveFrom, "
                               "Send, or SendTo on a socket after ShutDown has been invoked with nHow set to 0 or 2.")},
        {10060, QStringLiteral("The attempt to connect timed out without establishing a connection. ")},
        {10061, QStringLiteral("The attempt to connect was rejected.")},
        {10064, QStringLiteral("A socket operation failed because the destination host was down.")},
        {10065, QStringLiteral("A socket operation was attempted to an unreachable host.  Check the IP address and "
                               "try again.")},
        {10093, QStringLiteral("A successful AfxSocketInit must occur before using this API.")},
    };
    return texts;
}

} // namespace

// The time-out takes the same path as a refused connection, through OnConnect with an error code,
// so a cancelled attempt closes quietly and a live one reports its text.
KComSocket::KComSocket(const KCommTiming &timing) : m_timing(timing)
{
    m_connectTimer.setSingleShot(true);
    KEventGuard::Connect(&m_connectTimer, &QTimer::timeout, this, QStringLiteral("Connect time-out"), [this] {
        if (m_state == StateConnecting || m_state == StateCancelPending)
            OnConnect(zen::kWsaTimedOut);
    });
}

// The pointers are cleared first so that nothing here can call back into the session, agent or
// engine. The signals are cut before the abort, which would otherwise raise disconnected on a
// half-destroyed object.
KComSocket::~KComSocket()
{
    m_session = nullptr;
    m_agent = nullptr;
    m_engine = nullptr;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
}

void KComSocket::bind(KComManager *engine, KComDriver *driver, KComAgent *agent, KComSession *session)
{
    m_engine = engine;
    m_driver = driver;
    m_agent = agent;
    m_session = session;
}

bool KComSocket::isRelay() const
{
    return m_driver && m_driver->connectionType() == KComSession::ConnRelay;
}

// Replaces any earlier socket and wires up the new one. Apart from finishing a delayed half-close
// and stopping the connect timer, the handlers only queue entries.
void KComSocket::createSocket()
{
    dropSocket();
    m_socket = new QTcpSocket(this);
    QTcpSocket *s = m_socket;
    const QString where = QStringLiteral("Socket");
    KEventGuard::Connect(s, &QTcpSocket::connected, this, where, [this] {
        m_connectTimer.stop();
        queue(Incoming(Incoming::Connected));
    });
    KEventGuard::Connect(s, &QTcpSocket::readyRead, this, where, [this] { takeFromSocket(Incoming::Bytes); });
    // Finishes a half-close that had to wait: halfClose sets the flag while bytes are unsent, and
    // this calls it again once the last of them has gone.
    KEventGuard::Connect(s, &QTcpSocket::bytesWritten, this, where, [this] {
        if (m_halfClosePending && m_socket && m_socket->bytesToWrite() == 0)
            halfClose();
    });
    KEventGuard::Connect(s, &QTcpSocket::errorOccurred, this, where, [this](QAbstractSocket::SocketError error) {
        // The failure is only queued here, so the timer must stop now or it could report a
        // time-out before the real cause is handled.
        if (m_state == StateConnecting || m_state == StateCancelPending)
            m_connectTimer.stop();
        Incoming failed(Incoming::Failed, zen::socketErrorCode(error));
        failed.closedByPeer = error == QAbstractSocket::RemoteHostClosedError;
        queue(std::move(failed));
    });
    KEventGuard::Connect(s, &QTcpSocket::disconnected, this, where, [this] { takeFromSocket(Incoming::Closed); });
}

// Cuts off the current socket and forgets everything received but not yet delivered. Deletion is
// left to the event loop, because the socket may still be on the call stack.
void KComSocket::dropSocket()
{
    // What the old connection still had queued cannot concern a new one.
    m_incoming.clear();
    m_plain.clear();
    m_plainPos = 0;
    if (!m_socket)
        return;
    QTcpSocket *s = m_socket;
    m_socket = nullptr;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

// Posts at most one handler however many entries are waiting; the handler takes them all in one
// run.
void KComSocket::queue(Incoming incoming)
{
    m_incoming.push_back(std::move(incoming));
    if (m_handlerPosted)
        return;
    m_handlerPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { KEventGuard::Run(QStringLiteral("Socket"), [this] { handleIncoming(); }); },
        Qt::QueuedConnection);
}

// Reads whatever the socket holds and queues it ahead of a close, so the last bytes before a
// disconnect are delivered before OnClose runs.
void KComSocket::takeFromSocket(Incoming::Kind kind)
{
    if (!m_socket)
        return;
    // Taken at arrival, not at delivery: deliverPlain compares it with the count of the moment to
    // tell whether a request has gone out in between.
    const quint64 transmission = m_engine ? m_engine->transmitCount() : 0;
    QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty()) {
        Incoming received(Incoming::Bytes);
        received.bytes = std::move(bytes);
        received.transmission = transmission;
        queue(std::move(received));
    }
    if (kind == Incoming::Closed)
        queue(Incoming(Incoming::Closed));
}

void KComSocket::handleIncoming()
{
    // Cleared before any work, so that entries queued while a message box runs its own event loop
    // get a handler posted there.
    m_handlerPosted = false;
    QPointer<KComSocket> self(this);
    // A box shown for one of these runs the event loop: what comes under it
    // is handled there, after what is left of the bytes before it.
    while (self && deliverPlain() && !m_incoming.empty()) {
        // Moved out and removed before handling, since a handler may clear the queue through
        // dropSocket or re-enter this loop.
        Incoming incoming = std::move(m_incoming.front());
        m_incoming.pop_front();
        switch (incoming.kind) {
        case Incoming::Bytes:
            receiveBytes(incoming.bytes, incoming.transmission);
            break;
        case Incoming::Connected:
            OnConnect(0);
            break;
        case Incoming::Failed:
            onSocketError(incoming.code, incoming.closedByPeer);
            break;
        case Incoming::Closed:
            OnClose(0);
            break;
        }
    }
}

// Lets a caller take in waiting data without returning to the event loop. The wait raises
// readyRead, which fills the queue, and the queue is then worked off directly. A handler already
// posted later finds it empty, which does no harm.
void KComSocket::handlePendingInput()
{
    // Bytes the system holds for the socket are announced at once. Asked
    // only when there are some: a wait that finds none reports a time-out.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
        zen::pendingInput(m_socket->socketDescriptor()) > 0)
        m_socket->waitForReadyRead(0);
    if (!m_incoming.empty() || !m_plain.empty())
        handleIncoming();
}

// Starts a connection and returns before it is up; the outcome reaches the agent through
// socketEvent. It refuses unless the state is none and a session and agent are bound.
bool KComSocket::connectTo()
{
    m_tlsOn = false;
    if (m_state != StateNone || !m_session || !m_agent)
        return false;
    m_errorText.clear();
    m_lastError = 0;
    m_halfClosePending = false;
    m_tlsOut.clear();

    createSocket();
    m_state = StateConnecting;
    m_connectTimer.start(m_timing.connectTimeoutMs);
    // A failure, even one found at once, comes from the event loop.
    m_socket->connectToHost(m_session->getHostName(), quint16(m_session->getPort()));
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_state == StateConnecting) {
        m_connectTimer.stop();
        m_state = StateConnected;
    }

    // TLS is prepared before the connection is up, but its first message waits for OnConnect. If
    // the setup fails, the text must be set before Close, which shows it.
    if (isRelay()) {
        m_tlsOn = true;
        if (!tlsSetup()) {
            m_errorText = m_tls.errorText();
            Close();
            return false;
        }
    }
    return true;
}

bool KComSocket::tlsSetup()
{
    m_tlsOut.clear();
    return m_tls.setup(m_session ? m_session->getHostName() : QString());
}

// Asks for an orderly end and returns the resulting state. A connecting socket only becomes
// cancel-pending; a connected one shuts its sending side and goes on receiving until the peer
// closes. The driver's wait timer is started in both cases. In other states nothing changes.
int KComSocket::disconnect()
{
    if (m_state == StateConnecting) {
        m_state = StateCancelPending;
        if (m_driver)
            m_driver->startLinkWaitTimer(m_timing.connectingCloseWaitMs);
    } else if (m_state == StateConnected) {
        // The TLS close message has to be written before the sending side is shut, as nothing can
        // follow it afterwards.
        if (m_tlsOn) {
            m_tls.shutdown();
            flushTls();
        }
        halfClose();
        m_state = StateShutDown;
        if (m_driver)
            m_driver->startLinkWaitTimer(m_timing.shutdownCloseWaitMs);
    }
    return m_state;
}

void KComSocket::halfClose()
{
    if (!m_socket)
        return;
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0) {
        // Shut the send side only once our last bytes have left.
        m_halfClosePending = true;
        return;
    }
    m_halfClosePending = false;
    zen::shutdownSend(m_socket->socketDescriptor());
}

// The linger option must be set while the descriptor still exists, because Close drops the socket.
void KComSocket::closeNow()
{
    if (m_socket)
        zen::setNoLinger(m_socket->socketDescriptor());
    Close();
}

// The single way down for errors, peer closes and requested ends. It does nothing when already
// closed or closing, which stops a second run from under the message box. The socket goes first,
// so no more data can arrive while the session and agent are being told.
void KComSocket::Close()
{
    if (m_state == StateNone || m_state == StateClosing)
        return;
    // After our own request to end the connection its close is expected:
    // it is no fault of the peer's to report.
    const bool endRequested = m_state == StateShutDown || m_state == StateCancelPending;
    m_state = StateClosing;
    m_connectTimer.stop();
    if (m_engine)
        m_engine->resetRequest();
    dropSocket();

    if (KComSession *session = m_session) {
        // Released before the calls below, so that nothing run from the box can reach the session
        // through this socket again.
        m_session = nullptr;
        const int connectionState = session->getConnectionState();
        // A session with no connection (0) or already disconnecting (3) expects the line to go, so
        // it gets neither box nor abort.
        if (connectionState != 0 && connectionState != 3) {
            session->linkLost();
            if (m_errorText.isEmpty() && !endRequested) {
                // With no error recorded, the loss is worded as a connection closed by the remote
                // side.
                const int code = m_lastError != 0 ? m_lastError : zen::kWsaConnectionReset;
                QString text;
                if (errorText(code, text, m_lastError))
                    m_errorText = text;
            }
            if (!m_errorText.isEmpty()) {
                session->messageBox(session->getHostName() + QStringLiteral(" error: ") + m_errorText,
                                    session->getSiteName(), MB_OK | MB_TASKMODAL);
            }
            session->abortOnLinkFailure(m_errorText);
        }
    }
    // The state is still closing during this call and turns to none only after it, so a connectTo
    // made from inside the agent's handler is refused.
    if (KComAgent *agent = m_agent) {
        m_agent = nullptr;
        agent->socketEvent(0);
    }
    m_state = StateNone;
    m_tls.reset();
    m_tlsOn = false;
    m_tlsOut.clear();
    m_halfClosePending = false;
}

// Takes the result of an attempt, whether from the socket or from the connect timer.
void KComSocket::OnConnect(int errorCode)
{
    if (m_state == StateCancelPending) {
        if (errorCode != 0) {
            Close();
            return;
        }
        // The connection came up after it was cancelled: it is ended in the orderly way, and the
        // agent is not told that it connected.
        halfClose();
        if (m_driver)
            m_driver->startLinkWaitTimer(m_timing.connectingCloseWaitMs);
        m_state = StateShutDown;
        return;
    }
    if (errorCode != 0) {
        reportError(errorCode);
        return;
    }
    if (m_state == StateConnecting)
        m_state = StateConnected;

    // The agent may close or destroy this object in its handler, so both are checked before the
    // handshake starts.
    QPointer<KComSocket> self(this);
    if (m_agent)
        m_agent->socketEvent(m_state);
    if (!self || m_state != StateConnected)
        return;
    if (isRelay() && m_tls.isActive()) {
        m_tlsOn = true;
        tlsStep(); // sends the client's first handshake message
    }
}

// Keeps the code for Close to word its message. A close by the peer is not acted on here, because
// the Closed entry behind it ends the connection after the remaining bytes are delivered.
void KComSocket::onSocketError(int code, bool closedByPeer)
{
    m_lastError = code;
    if (m_state == StateConnecting || m_state == StateCancelPending)
        OnConnect(code);
    else if (!closedByPeer)
        OnReceive(code);
}

// An error after we asked for the end merely completes it; at other times it is reported.
void KComSocket::OnReceive(int errorCode)
{
    if (errorCode != 0) {
        if (m_state == StateShutDown || m_state == StateCancelPending)
            Close();
        else
            reportError(errorCode);
        return;
    }
    deliverPlain();
}

// Delivers what was received before closing. Delivery can itself close or destroy the socket,
// hence the checks on both.
void KComSocket::OnClose(int errorCode)
{
    if (errorCode != 0) {
        reportError(errorCode);
        return;
    }
    QPointer<KComSocket> self(this);
    if (!deliverPlain() || !self)
        return;
    // The peer has closed: nothing more will come.
    if (m_state != StateNone)
        Close();
}

// Feeds the engine from the waiting chunks and returns false only if this object was destroyed
// meanwhile. For example, with a 3-byte chunk tagged 7, if the engine's count moves to 8 while it
// handles the first byte, the other 2 go to bytesUnclaimed instead of being read as a reply to the
// new request.
bool KComSocket::deliverPlain()
{
    QPointer<KComSocket> self(this);
    // Taken from the front one byte at a time: a box shown for a reply may
    // deliver later bytes under it, and they must not overtake these.
    while (!m_plain.empty()) {
        if (!m_engine) {
            m_plain.clear();
            m_plainPos = 0;
            break;
        }
        const Plain &front = m_plain.front();
        // Bytes that arrived before a request was sent cannot answer it.
        if (m_plainPos >= front.bytes.size() || m_engine->transmitCount() != front.transmission) {
            // Bytes behind a reply or before the request: no request was out for them.
            m_engine->bytesUnclaimed(front.bytes.mid(m_plainPos));
            m_plain.pop_front();
            m_plainPos = 0;
            continue;
        }
        // The position moves on before the engine is called, so a nested delivery starts at the
        // next byte and not at this one again.
        const auto byte = std::uint8_t(front.bytes.at(m_plainPos++));
        m_engine->ModemConnectStatus(byte);
        if (!self)
            return false;
    }
    return true;
}

// Plain connections just store the bytes, and the loop in handleIncoming delivers them. With TLS
// the bytes first advance the handshake or are decrypted, and the decrypted data keeps the tag of
// the network bytes that carried it.
void KComSocket::receiveBytes(const QByteArray &bytes, quint64 transmission)
{
    if (!m_tlsOn) {
        m_plain.push_back({bytes, transmission});
        return;
    }
    if (!m_tls.isActive())
        return;
    QPointer<KComSocket> self(this);
    m_tls.feedNetwork(bytes.constData(), int(bytes.size()));
    if (!m_tls.handshakeDone()) {
        if (!tlsStep() || !self || !m_tls.handshakeDone())
            return;
    } else if (!m_tlsOut.isEmpty()) {
        if (!writeBufferedIntoTls())
            return;
    }
    char buffer[kReadChunk];
    while (self && m_tlsOn && m_tls.hasPendingData()) {
        const int n = m_tls.read(buffer, sizeof buffer);
        if (n < 0) {
            // A close notify is the relay closing the connection, which the
            // user reads as such; only real TLS faults get a TLS text.
            if (m_tls.closedByPeer())
                Close();
            else
                failTls();
            return;
        }
        if (n == 0)
            break;
        // Delivered before the next read: a close notify behind the reply
        // must not overtake it.
        m_plain.push_back({QByteArray(buffer, n), transmission});
        if (!deliverPlain())
            return;
    }
    // Reading can leave TLS with output of its own to send.
    if (self && m_tlsOn)
        flushTls();
}

// Moves the handshake on by one step and sends what it produced. Once it is done, requests held
// back by Send go out from here. False means that the connection has been closed.
bool KComSocket::tlsStep()
{
    const zen::TlsClient::Result result = m_tls.handshakeStep();
    flushTls();
    if (result == zen::TlsClient::Result::Failed) {
        failTls();
        return false;
    }
    // The engine's reply timer keeps running while the handshake waits: a
    // relay that stalls here ends in the request's time-out, not in a hang.
    if (result == zen::TlsClient::Result::Done && !m_tlsOut.isEmpty())
        return writeBufferedIntoTls();
    return true;
}

// Keeps an earlier text if there is one, since the first cause is the one to show; it must be read
// before Close resets TLS.
void KComSocket::failTls()
{
    if (m_errorText.isEmpty())
        m_errorText = m_tls.errorText();
    Close();
}

void KComSocket::flushTls()
{
    while (m_socket && m_tls.hasNetworkOutput()) {
        const QByteArray chunk = m_tls.takeNetworkOutput(kTlsChunk);
        if (chunk.isEmpty())
            break;
        m_socket->write(chunk);
    }
}

// Encrypts and sends the waiting bytes in order. True does not mean that the buffer is empty: when
// TLS takes nothing for now, the rest stays for a later call. False means that the connection was
// closed.
bool KComSocket::writeBufferedIntoTls()
{
    while (!m_tlsOut.isEmpty()) {
        const int n = m_tls.write(m_tlsOut.constData(), int(m_tlsOut.size()));
        if (n < 0) {
            failTls();
            return false;
        }
        if (n == 0)
            break;
        m_tlsOut.remove(0, n);
        flushTls();
    }
    return true;
}

// Returns 0 when nothing was taken, and also while the handshake runs, although the record is then
// kept and sent later. Without TLS it passes on the result of the socket's write. A record that
// would push the buffer over its limit is turned away whole.
int KComSocket::Send(const char *bytes, int length)
{
    if (!m_socket || length <= 0)
        return 0;
    if (!m_tlsOn)
        return int(m_socket->write(bytes, length));

    const bool relay = isRelay();
    const int limit = relay ? kRelayBufferLimit : kTlsBufferSize;
    const int extra = relay ? 2 : 0;
    if (m_tlsOut.size() + extra + length > limit)
        return 0;

    QByteArray record;
    if (relay) {
        // Each relay record starts with its length, low byte first, counting the two prefix bytes
        // themselves. For 300 bytes that is 302, or 0x012E, sent as 2E 01.
        const int prefixed = length + 2;
        record.append(char(prefixed & 0xFF));
        record.append(char((prefixed >> 8) & 0xFF));
    }
    record.append(bytes, length);

    if (!m_tls.handshakeDone()) {
        // A resend while the handshake still runs must not queue a second copy.
        if (!m_tlsOut.endsWith(record))
            m_tlsOut.append(record);
        tlsStep();
        return 0;
    }
    const int before = int(m_tlsOut.size());
    m_tlsOut.append(record);
    if (!writeBufferedIntoTls())
        return 0;
    // Counts what left the buffer in this call, including the prefix and older bytes. With 50
    // waiting, a record of 102 and 40 left over, the result is 112.
    return std::max(0, before + int(record.size()) - int(m_tlsOut.size()));
}

// Returns false, with the text untouched, for the would-block code, which is no failure. Codes
// without a text of their own are shown in hexadecimal: 10038 appears as 2736.
bool KComSocket::errorText(int code, QString &text, int lastError)
{
    if (code == zen::kWsaWouldBlock)
        return false;
    const auto it = errorTexts().constFind(code);
    if (it != errorTexts().constEnd()) {
        text = it.value();
        return true;
    }
    if (code == zen::kWsaHostNotFound) {
        text = QStringLiteral("The host name could not be found.");
        return true;
    }
    text = QStringLiteral("Connection Failed. Error: %1.  Last Error: %2")
               .arg(code, 4, 16, QLatin1Char('0'))
               .arg(lastError, 4, 16, QLatin1Char('0'));
    return true;
}

// Closes the connection with a text for the code; 0 and -1 stand for the last recorded error.
// False means that the code was no real failure and the connection stays open.
bool KComSocket::reportError(int code)
{
    if (code == 0 || code == -1)
        code = m_lastError;
    QString text;
    if (!errorText(code, text, m_lastError))
        return false;
    // Set before Close, which shows it and passes it to the session; an earlier, more exact text
    // is kept.
    if (m_errorText.isEmpty())
        m_errorText = text;
    Close();
    return true;
}
