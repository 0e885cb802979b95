#pragma once
// The lowest layer of a site link: the serial line of a direct link, the
// network socket of the TCP/IP and relay media, and the three one-shot timers
// that drive the request/response engine (reply time-out, receive tick, the
// bound on a whole exchange, and the wait before redialling or forcing a
// socket closed).

#include "comm/KComSocket.h"
#include "comm/KCommTiming.h"
#include "platform/serial/SerialLink.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class KComManager;
class KComSession;

class KComDriver : public QObject {
    Q_OBJECT
public:
    using SerialLinkFactory = std::function<std::unique_ptr<zen::SerialLink>()>;

    // `session` may be null for a driver that only asks for port states.
    explicit KComDriver(KComSession *session, const KCommTiming &timing = {});
    ~KComDriver() override;

    // Opens the link of the session's connection type; fills `port`.
    bool openPort(int &port, KComManager *engine);
    void closePort();
    // Closes and opens again a stuck direct line with its current settings.
    bool reopenPort();
    // Network media: the socket's state (2 connected); others: the open flag.
    int isOpen() const;
    // Direct: clears both queues, then writes; network: hands the frame to the
    // socket when it is connected, else drops it.
    void sendFrame(const QByteArray &frame);

    void handshakeOn();
    void handshakeOff();
    bool isHandshakeOn() const { return m_handshake; }

    // Port state of a COM index (1 ready, 2 in use, other not available),
    // recorded in the per-port table.
    std::uint8_t getPortState(int comIndex);
    std::uint8_t getPortStateText(int comIndex, QString &text);
    int getModemState(int port);

    void startResponseTimer(int ms, int diagnostic);
    void startReceiveTick(int ms);
    // Does not restart a running wait.
    void startLinkWaitTimer(int ms);
    // The bound on the whole of one transmission's exchange, from its
    // sending: no arriving byte restarts or stops it (docs/line.md).
    void startRequestBound(int ms);
    void stopRequestBound();
    bool isRequestBoundRunning() const { return m_boundTimer.isActive(); }
    void stopResponseTimer();
    void stopReceiveTick();
    // Starts the response timer again with the diagnostic it was started with.
    void restartResponseTimer(int ms) { startResponseTimer(ms, m_diagnostic); }
    void stopLinkWaitTimer();
    bool isResponseTimerRunning() const { return m_responseTimer.isActive(); }
    bool isReceiveTickRunning() const { return m_receiveTick.isActive(); }
    bool isLinkWaitRunning() const { return m_linkWaitTimer.isActive(); }

    // Direct line: bytes queued for output, bytes waiting, and reading them.
    qint64 outputQueueCount() const;
    qint64 bytesAvailable() const;
    QByteArray readBytes(qint64 maxBytes);

    // A connected modem line carries the frames from now on (until detached
    // or the port is closed); the line itself belongs to the modem's dialler.
    void attachModemLink(zen::SerialLink *link);
    void detachModemLink();
    bool hasModemLink() const { return m_modemLink != nullptr; }

    KComSocket &socket() { return m_socket; }
    int connectionType() const { return m_connectionType; }
    int port() const { return m_port; }
    bool isSerialOpen() const { return m_open; }

    // Tests replace the serial line with fakes; an empty factory restores QSerialPort.
    static void setSerialLinkFactory(SerialLinkFactory factory);

private:
    bool canRead() const;
    // Handles input that has arrived; false when the timer whose start count
    // is `starts` was started again or stopped by it (or the engine went).
    bool expiryStillDue(const quint64 &starts);
    void onResponseTimer();
    void onReceiveTick();
    void onLinkWait();
    void onRequestBound();
    void onSerialReadyRead();
    bool openSerial(int comIndex, int baudRate, bool handshake);
    // The serial line in use: the direct port, or the connected modem line.
    zen::SerialLink *line() const;

    KComSession *m_session = nullptr;
    KComManager *m_engine = nullptr;
    KCommTiming m_timing;
    KComSocket m_socket;
    std::unique_ptr<zen::SerialLink> m_serial;
    zen::SerialLink *m_modemLink = nullptr;
    QTimer m_responseTimer;
    QTimer m_receiveTick;
    QTimer m_linkWaitTimer;
    QTimer m_boundTimer;
    int m_diagnostic = 0;
    int m_port = 0;
    int m_connectionType = 0;
    bool m_open = false;
    bool m_handshake = false;
    bool m_readPosted = false;
    // Starts and stops of each timer, so that an expiry can tell it is stale.
    quint64 m_responseStarts = 0;
    quint64 m_tickStarts = 0;
    quint64 m_boundStarts = 0;
};
