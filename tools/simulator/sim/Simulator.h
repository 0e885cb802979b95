#pragma once
// A controller simulator that answers the program over TCP, a pseudo-terminal
// or behind the relay service's TLS framing. Construct it, start() it, and it
// serves from the event loop of its thread. To run it beside a caller that
// blocks, move it to a QThread and call start()/stop() there
// (QMetaObject::invokeMethod with Qt::BlockingQueuedConnection); read its
// transcript and violations only after stop() or from that thread.

#include "sim/AtModem.h"
#include "sim/Controller.h"
#include "sim/Faults.h"
#include "sim/SimCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

class QTcpServer;
class QTimer;
typedef struct ssl_ctx_st SSL_CTX;

namespace zsim {

class Link;
class PtyLink;
class Session;

enum class Medium { Tcp, Pty, Relay, Modem };

struct RelayConfig {
    QString certFile; // PEM chain, server certificate first
    QString keyFile;
    QByteArray certPem; // used when certFile is empty
    QByteArray keyPem;
    bool untrustedCertificate = false; // serve a fresh self-signed certificate instead
    bool stallHandshake = false;       // accept TCP, never answer the TLS handshake
    uint32_t serial = 0;               // the controller's relay serial number
    QByteArray authCode;               // its 8-character authorization code
    int forcedStatus = -1;             // answer the login with this status (0, 8, 9, 10)
    bool keepOpenAfterRefusal = false;
};

struct SimConfig {
    ControllerConfig controller;
    Medium medium = Medium::Tcp;
    quint16 port = 0;   // TCP and relay; 0 = any free port
    QString ptyLink;    // optional symbolic link to the pty's slave
    QString servedFile; // the served record; empty = none
    RelayConfig relay;
    ModemConfig modem; // Modem: the AT modem in front of the controller
    std::vector<FaultRule> faults;
    bool closeOnAccept = false;   // TCP/relay: accept, then close at once
    bool answerBadFrames = false; // reply status 1 to a frame with a bad sum instead of staying silent
    // A reply's bytes go out only once the reply before it is out, as a
    // controller's serial port sends them: replies in pieces never mix.
    bool oneReplyAtATime = false;
};

// One request as received, and what was done with it.
struct Exchange {
    qint64 ms = 0; // since start()
    int connection = 0;
    int number = 0;  // request number on this simulator, 1-based
    QByteArray wire; // the frame as received
    std::optional<Request> request;
    QStringList faults; // names of the fault actions applied
    QByteArray reply;   // frame bytes planned (dump bytes not included)
    int dumpBytes = 0;  // dump bytes planned after the frame
};

class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(SimConfig config, QObject *parent = nullptr);
    ~Simulator() override;

    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return m_running; }

    quint16 port() const;    // TCP and relay
    QString ptyPath() const; // pty and modem: the slave device
    AtModem *modem() const { return m_modem; }
    Controller &controller() { return m_controller; }
    const SimConfig &config() const { return m_config; }

    void addFault(const FaultRule &rule) { m_faults.add(rule); }
    void clearFaults() { m_faults.clear(); }
    // Sends the replies that `queue` faults hold, now.
    void releaseQueued();
    // Asked of every request as it comes, before its reply is planned: true
    // holds the reply (and the later ones of that connection) as a `queue`
    // fault does, until releaseQueued(). A test holds the controller at a
    // moment of the program's own, however late it gets round to look.
    void setReplyGate(std::function<bool(const Exchange &)> gate) { m_replyGate = std::move(gate); }
    // A reply is held (by a gate or a queue fault).
    bool holdsReplies() const;

    const std::vector<Exchange> &transcript() const { return m_transcript; }
    // When the transcript's clock began (Exchange::ms counts from it), as
    // QElapsedTimer::msecsSinceReference counts.
    qint64 clockStartMs() const { return m_clock.msecsSinceReference(); }
    // Protocol violations seen (bad sums, unknown requests, size mismatches...).
    const QStringList &violations() const { return m_violations; }
    int connectionCount() const { return m_connectionCount; }
    int openConnections() const;

signals:
    void requestHandled(int number);
    void connectionOpened(int id);
    void connectionClosed(int id);

private:
    friend class Session;
    void acceptTcp();
    void record(const QString &line);
    void violation(const QString &text);
    void writeServedHeader();

    SimConfig m_config;
    Controller m_controller;
    FaultPlan m_faults;
    bool m_running = false;
    QElapsedTimer m_clock;
    QTcpServer *m_server = nullptr;
    SSL_CTX *m_tls = nullptr;
    PtyLink *m_pty = nullptr;
    AtModem *m_modem = nullptr;
    std::vector<QPointer<Session>> m_sessions;
    std::vector<Exchange> m_transcript;
    QStringList m_violations;
    int m_connectionCount = 0;
    int m_requestCount = 0;
    std::unique_ptr<QFile> m_served;
    QTimer *m_liveTimer = nullptr; // the changing readings
    std::function<bool(const Exchange &)> m_replyGate;
};

// One line of a served record (format at the top of every such file).
struct ServedLine {
    QString tag; // START, CONNECT, DUMP, EVENT, LO, ...
    std::vector<std::pair<QString, QString>> fields;
    QString text(const QString &key) const;
    // The field as a number (codes written 0x%04X included); -1 when absent.
    qint64 number(const QString &key) const;
};
// Reads a served record; lines starting with '#' are skipped.
std::vector<ServedLine> readServedRecord(const QString &path, QString *error = nullptr);

// The simulator's command line (see zenthora-sim --help); false with *error.
bool parseCommandLine(const QStringList &arguments, SimConfig *config, QString *error);
QString commandLineHelp();

} // namespace zsim
