/*
 * Carries frames for the request engine over the medium the session selects, and turns arriving
 * serial bytes and timer expiries into calls on that engine. openPort stores the engine and the
 * connection type; sending, closing and state queries then branch on that type: network types use
 * the socket, a modem the line lent by its dialler, a direct link the serial line owned here.
 * Serial arrivals reach the engine through a queued call or, sooner, through an expiring timer,
 * and m_readPosted keeps the two from handling one arrival twice. Response, receive and bound
 * expiries let waiting input go first and are dropped when it restarted or stopped their timer.
 */
#include "comm/KComDriver.h"

#include "comm/KComManager.h"
#include "comm/KComSession.h"
#include "comm/KPortTables.h"
#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "platform/serial/SerialPortMap.h"
#include "platform/serial/SerialPortProbe.h"
#include "platform/ui/MessageBox.h"

#include <QPointer>

namespace {

// One factory shared by all drivers, built at first use. It starts empty, which makes openSerial
// fall back to the Qt serial link.
KComDriver::SerialLinkFactory &serialFactory()
{
    static KComDriver::SerialLinkFactory factory;
    return factory;
}

} // namespace

KComDriver::KComDriver(KComSession *session, const KCommTiming &timing)
    : m_session(session), m_timing(timing), m_socket(timing)
{
    // Single shot: a tick that must go on has to be started again by the engine after each expiry.
    for (QTimer *timer : {&m_responseTimer, &m_receiveTick, &m_linkWaitTimer, &m_boundTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    KEventGuard::Connect(&m_responseTimer, &QTimer::timeout, this, &KComDriver::onResponseTimer,
                         QStringLiteral("Response time-out"));
    KEventGuard::Connect(&m_receiveTick, &QTimer::timeout, this, &KComDriver::onReceiveTick,
                         QStringLiteral("Receive tick"));
    KEventGuard::Connect(&m_linkWaitTimer, &QTimer::timeout, this, &KComDriver::onLinkWait,
                         QStringLiteral("Link wait"));
    KEventGuard::Connect(&m_boundTimer, &QTimer::timeout, this, &KComDriver::onRequestBound,
                         QStringLiteral("Request bound"));
}

KComDriver::~KComDriver()
{
    // Cleared first, so that nothing set off by the teardown below can call into an engine that is
    // itself being destroyed.
    m_engine = nullptr;
    m_socket.bind(nullptr, nullptr, nullptr, nullptr);
    // The dialler's line can outlive this driver, and its handler captures this.
    detachModemLink();
    if (m_serial)
        m_serial->close();
}

// Null for a modem until attachModemLink, and for a direct link until openSerial has created the
// line, so callers must check it.
zen::SerialLink *KComDriver::line() const
{
    if (m_connectionType == KComSession::ConnModem)
        return m_modemLink;
    return m_serial.get();
}

void KComDriver::attachModemLink(zen::SerialLink *link)
{
    // Takes the handler off a line attached before; otherwise that line would go on calling this
    // driver.
    detachModemLink();
    m_modemLink = link;
    if (m_modemLink)
        m_modemLink->setReadyReadHandler([this] { onSerialReadyRead(); });
}

void KComDriver::detachModemLink()
{
    if (m_modemLink)
        m_modemLink->setReadyReadHandler(nullptr);
    m_modemLink = nullptr;
}

void KComDriver::setSerialLinkFactory(SerialLinkFactory factory)
{
    // A driver that already has its serial line keeps it; the new factory counts from the next
    // line created.
    serialFactory() = std::move(factory);
}

// True does not mean that the link is up: only a direct line is opened here, while modem and
// network links return true with m_open still false.
bool KComDriver::openPort(int &port, KComManager *engine)
{
    m_engine = engine;
    if (!m_session)
        return false;
    m_session->loadConnectionSettings();
    port = m_session->getPort();
    m_session->enableConnectionPage(true);
    m_connectionType = m_session->getConnectionType();
    m_port = port;

    switch (m_connectionType) {
    case KComSession::ConnDirect: {
        if (port < 0)
            return false;
        QString text;
        // Probed first so that the user gets a box with the reason; a failure in openSerial is
        // only logged.
        if (getPortStateText(port, text) != 1) {
            m_session->messageBox(text, QStringLiteral("Connection Manager"), MB_OK | MB_TASKMODAL);
            return false;
        }
        if (!openSerial(port, m_session->getBaudRate(), false))
            return false;
        // Port indexes start at 0: index 0 at 9600 baud is logged as "Com1,9600,n,8,1".
        KActivityLog::Write(QStringLiteral("Com%1,%2,n,8,1").arg(port + 1).arg(m_session->getBaudRate()));
        m_handshake = false;
        m_open = true;
        return true;
    }
    case KComSession::ConnModem:
        // The dial opens the modem line.
        port += 64;
        // Stored again because m_port was set before the shift: port 2 becomes 66 both here and
        // for the caller.
        m_port = port;
        return true;
    default:
        // The socket connects later, for the connection agent.
        return true;
    }
}

bool KComDriver::openSerial(int comIndex, int baudRate, bool handshake)
{
    const QString path = zen::SerialPortMap::devicePathFor(comIndex);
    // The line object is created once and kept over closing and reopening, so its handler is set
    // only here.
    if (!m_serial) {
        m_serial = serialFactory() ? serialFactory()() : zen::createQtSerialLink();
        m_serial->setReadyReadHandler([this] { onSerialReadyRead(); });
    }
    zen::SerialSettings settings;
    settings.devicePath = path;
    settings.baudRate = baudRate;
    settings.hardwareHandshake = handshake;
    if (path.isEmpty() || !m_serial->open(settings, nullptr)) {
        KActivityLog::Write(QStringLiteral("Port %1 in use or doesn't exist !").arg(comIndex + 1));
        return false;
    }
    return true;
}

// Leaves the timers alone; KComManager::closeLink stops those of the request before it calls this.
void KComDriver::closePort()
{
    if (m_connectionType == KComSession::ConnDirect && m_open && m_serial)
        m_serial->close();
    // The modem line is hung up and closed by its dialler.
    detachModemLink();
    if ((m_connectionType == KComSession::ConnTcp || m_connectionType == KComSession::ConnRelay) &&
        m_socket.state() != KComSocket::StateNone)
        m_socket.Close();
    m_open = false;
}

bool KComDriver::reopenPort()
{
    if (m_connectionType != KComSession::ConnDirect || !m_open || !m_serial)
        return false;
    // Copied before closing, so that the line reopens with the same path, speed and handshake.
    const zen::SerialSettings saved = m_serial->settings();
    m_serial->close();
    if (!m_serial->open(saved, nullptr)) {
        KActivityLog::Write(QStringLiteral("Port %1 in use or doesn't exist !").arg(m_port + 1));
        // With the flag down, later calls return false at once and closePort does not close the
        // line again.
        m_open = false;
        return false;
    }
    return true;
}

int KComDriver::isOpen() const
{
    // A non-zero socket state is not yet a connection; callers that need one compare with 2.
    if (m_connectionType == KComSession::ConnTcp || m_connectionType == KComSession::ConnRelay)
        return m_socket.state();
    return m_open ? 1 : 0;
}

void KComDriver::sendFrame(const QByteArray &frame)
{
    if (m_connectionType == KComSession::ConnTcp || m_connectionType == KComSession::ConnRelay) {
        // The frame is dropped without a report; the engine notices through the bound it starts
        // after sending.
        if (m_socket.state() != KComSocket::StateConnected)
            return;
        if (m_session)
            m_session->noteTxActivity();
        m_socket.Send(frame.constData(), int(frame.size()));
        return;
    }
    zen::SerialLink *serial = line();
    if (!serial || !serial->isOpen())
        return;
    // A late reply to an earlier request must not be taken for this one's.
    serial->clear();
    if (m_session)
        m_session->noteTxActivity();
    serial->write(frame);
}

void KComDriver::handshakeOn()
{
    if (zen::SerialLink *serial = line())
        serial->setHardwareHandshake(true);
    m_handshake = true;
}

void KComDriver::handshakeOff()
{
    if (zen::SerialLink *serial = line())
        serial->setHardwareHandshake(false);
    m_handshake = false;
}

std::uint8_t KComDriver::getPortState(int comIndex)
{
    // An index out of range gives 0 and leaves the port table untouched.
    if (comIndex < 0 || comIndex > zen::SerialPortMap::kMaxComIndex)
        return 0;
    const auto state = std::uint8_t(zen::probeSerialPort(zen::SerialPortMap::devicePathFor(comIndex)));
    KPortTables::setPortStatus(comIndex, state);
    return state;
}

std::uint8_t KComDriver::getPortStateText(int comIndex, QString &text)
{
    const std::uint8_t state = getPortState(comIndex);
    if (state == 1)
        text = QStringLiteral("Ready");
    else if (state == 2)
        text = QStringLiteral("Port in use.");
    else
        text = QStringLiteral("Port not available.");
    return state;
}

int KComDriver::getModemState(int port)
{
    return GetModemLineState(port);
}

void KComDriver::startResponseTimer(int ms, int diagnostic)
{
    // Counted so that an expiry still handling input sees that the timer was started anew.
    ++m_responseStarts;
    m_diagnostic = diagnostic;
    m_responseTimer.start(std::max(ms, 0));
}

void KComDriver::startReceiveTick(int ms)
{
    ++m_tickStarts;
    m_receiveTick.start(std::max(ms, 0));
}

void KComDriver::startLinkWaitTimer(int ms)
{
    if (!m_linkWaitTimer.isActive())
        m_linkWaitTimer.start(std::max(ms, 0));
}

void KComDriver::startRequestBound(int ms)
{
    ++m_boundStarts;
    m_boundTimer.start(std::max(ms, 0));
}

void KComDriver::stopRequestBound()
{
    // A single-shot timer is already inactive while its expiry is handled, so only this count
    // shows that it was stopped meanwhile.
    ++m_boundStarts;
    m_boundTimer.stop();
}

void KComDriver::stopResponseTimer()
{
    ++m_responseStarts;
    m_responseTimer.stop();
}

void KComDriver::stopReceiveTick()
{
    ++m_tickStarts;
    m_receiveTick.stop();
}

void KComDriver::stopLinkWaitTimer()
{
    m_linkWaitTimer.stop();
}

// A missing or closed line gives 0, which the engine's check for stuck output takes as nothing
// waiting.
qint64 KComDriver::outputQueueCount() const
{
    const zen::SerialLink *serial = line();
    return serial && serial->isOpen() ? serial->outputQueueCount() : 0;
}

bool KComDriver::canRead() const
{
    const zen::SerialLink *serial = line();
    // A modem line whose carrier dropped still holds what arrived before.
    return serial && (serial->isOpen() || serial == m_modemLink);
}

qint64 KComDriver::bytesAvailable() const
{
    return canRead() ? line()->bytesAvailable() : 0;
}

QByteArray KComDriver::readBytes(qint64 maxBytes)
{
    return canRead() ? line()->read(maxBytes) : QByteArray();
}

// Takes the count by reference to compare it before and after input is handled. If it was 4 and a
// complete reply stops the timer, it is 5 afterwards, and the time-out is not reported.
bool KComDriver::expiryStillDue(const quint64 &starts)
{
    // Bytes that arrived are handled before a time-out of the request they may
    // answer: read at their signal, they would otherwise wait for a later pass
    // of the event loop than a timer that is due now.
    const quint64 before = starts;
    // Handling a reply may destroy this driver, so members, `starts` among them, are read only
    // after self has been checked.
    QPointer<KComDriver> self(this);
    if (zen::SerialLink *serial = line(); serial && serial->isOpen())
        serial->takeArrived();
    if (self && m_engine && (m_readPosted || bytesAvailable() > 0)) {
        // Cancels the queued read, which returns when it finds the flag down.
        m_readPosted = false;
        m_engine->readSerialInput();
    }
    if (self && m_engine)
        m_socket.handlePendingInput();
    // Started again or stopped meanwhile: this expiry no longer counts.
    return self && m_engine && starts == before;
}

void KComDriver::onResponseTimer()
{
    // A restart would have made this expiry stale, so m_diagnostic is still the number this timer
    // was started with.
    if (expiryStillDue(m_responseStarts))
        m_engine->timedOut(m_diagnostic);
}

void KComDriver::onReceiveTick()
{
    if (expiryStillDue(m_tickStarts))
        m_engine->rxTimedOut();
}

void KComDriver::onRequestBound()
{
    if (expiryStillDue(m_boundStarts))
        m_engine->requestBoundElapsed();
}

// Needs no stale check, since no input is handled before the engine is called.
void KComDriver::onLinkWait()
{
    if (m_engine)
        m_engine->onLinkWaitElapsed();
}

void KComDriver::onSerialReadyRead()
{
    // Bytes are taken as they arrive rather than only at the receive tick, so
    // that a batch ending in line noise does not leave the reply unread. They
    // are taken from the event loop, not inside the port's own signal: a box
    // shown for the reply may end the session, and the port with it.
    if (m_readPosted)
        return;
    // Set before queuing, so that a burst of signals posts one read only.
    m_readPosted = true;
    // With this as the context object, Qt discards the queued call if the driver is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A time-out may have read the bytes already.
            if (!m_readPosted)
                return;
            // Lowered before reading, so that bytes arriving during the read can post another one.
            m_readPosted = false;
            KEventGuard::Run(QStringLiteral("Serial read"), [this] {
                if (m_engine)
                    m_engine->readSerialInput();
            });
        },
        Qt::QueuedConnection);
}
