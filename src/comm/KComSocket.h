#pragma once
// The network link of a site: a TCP connection to a controller (TCP/IP) or to
// the relay service, the latter wrapped in TLS. Received bytes go to the
// engine's byte collector; socket failures become the classic socket error
// texts, a box and the end of the session.
//
// TLS runs over memory buffers beside the socket. On a relay link every frame
// sent inside TLS is preceded by its length plus 2, low byte first.
//
// The socket's own signals only take what it has and queue it: received
// bytes, the connection's outcome and its end reach the engine and the
// session from the event loop. A session may show a box for a reply and end
// under it; the socket must not be freed with its signal still on the stack.

#include "comm/KCommTiming.h"
#include "platform/net/TlsClient.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

class KComAgent;
class KComDriver;
class KComManager;
class KComSession;

class KComSocket : public QObject {
    Q_OBJECT
public:
    enum State : int {
        StateNone = 0,
        StateConnecting = 1,
        StateConnected = 2,
        StateShutDown = 3,      // send side shut down, waiting for the peer
        StateCancelPending = 4, // disconnect asked while connecting
        StateClosing = 5,
    };
    static constexpr int kTlsBufferSize = 8192;
    static constexpr int kRelayBufferLimit = 8190;

    explicit KComSocket(const KCommTiming &timing = {});
    ~KComSocket() override;

    void bind(KComManager *engine, KComDriver *driver, KComAgent *agent, KComSession *session);
    bool connectTo();
    // Graceful end; returns the new state.
    int disconnect();
    // Closes at once without lingering.
    void closeNow();
    // Returns the bytes taken (by the socket, or by TLS once its handshake is
    // done); 0 when a frame does not fit the TLS buffer.
    int Send(const char *bytes, int length);
    void Close();

    void OnConnect(int errorCode);
    void OnReceive(int errorCode);
    void OnClose(int errorCode);

    // The text of a socket error code; false only for 10035 (would block).
    static bool errorText(int code, QString &text, int lastError = 0);
    // Code 0 or -1 stands for the socket's last error. Keeps the first text of
    // the connection and closes the socket; false when the code is no error.
    bool reportError(int code);

    // Handles now what has arrived and what the socket has reported but the
    // event loop has not yet handled: a time-out about to act must see a
    // reply that is already there.
    void handlePendingInput();

    int state() const { return m_state; }
    bool isTls() const { return m_tlsOn; }
    bool isTlsHandshakeDone() const { return m_tls.handshakeDone(); }
    QString heldErrorText() const { return m_errorText; }
    int bufferedLength() const { return int(m_tlsOut.size()); }
    // Frames waiting to go into TLS (with their relay length prefixes).
    const QByteArray &bufferedOutput() const { return m_tlsOut; }

private:
    // What the socket reported, in the order it came.
    struct Incoming {
        enum Kind { Bytes, Connected, Failed, Closed };
        Incoming(Kind kind, int code = 0) : kind(kind), code(code) {}
        Kind kind;
        int code = 0;
        bool closedByPeer = false; // a Failed that only says the peer closed
        QByteArray bytes;
        quint64 transmission = 0; // the engine's transmit count when the bytes arrived
    };
    // Received bytes waiting for the engine, with the transmit count at their arrival.
    struct Plain {
        QByteArray bytes;
        quint64 transmission = 0;
    };

    void createSocket();
    void queue(Incoming incoming);
    void takeFromSocket(Incoming::Kind kind);
    void handleIncoming();
    // False when this socket went away while the engine had the bytes.
    bool deliverPlain();
    void receiveBytes(const QByteArray &bytes, quint64 transmission);
    void onSocketError(int code, bool closedByPeer);
    void dropSocket();
    bool isRelay() const;
    bool tlsSetup();
    bool tlsStep();
    void flushTls();
    bool writeBufferedIntoTls();
    void halfClose();
    void failTls();

    KCommTiming m_timing;
    QPointer<QTcpSocket> m_socket;
    QTimer m_connectTimer;
    int m_state = StateNone;
    QString m_errorText;
    int m_lastError = 0;
    KComManager *m_engine = nullptr;
    KComDriver *m_driver = nullptr;
    KComAgent *m_agent = nullptr;
    KComSession *m_session = nullptr;
    bool m_tlsOn = false;
    bool m_halfClosePending = false;
    zen::TlsClient m_tls;
    QByteArray m_tlsOut;
    std::deque<Incoming> m_incoming;
    std::deque<Plain> m_plain;
    qsizetype m_plainPos = 0; // bytes of m_plain.front() already delivered
    bool m_handlerPosted = false;
};
