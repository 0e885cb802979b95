/*
 * Drives a real serial line through QSerialPort and goes to the file descriptor where Qt alone
 * does not tell enough: bytes the kernel holds that Qt has not fetched or sent yet. Received bytes
 * are announced through the base class's handler. Calls on a closed line do nothing and return a
 * neutral answer. Errors that a line without modem signals raises are cleared on the way, because
 * the carrier query reads the port's error state to tell "unknown" from "no carrier".
 */
#include "platform/serial/SerialLink.h"

#include <QSerialPort>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zen {
namespace {

class QtSerialLink final : public SerialLink {
public:
    QtSerialLink()
    {
        // The handler is looked up at each signal, so it may be set or replaced after
        // construction.
        QObject::connect(&m_port, &QSerialPort::readyRead, [this] { notifyReadyRead(); });
    }
    ~QtSerialLink() override { close(); }

    void takeArrived() override
    {
        // Asked only when the line holds bytes: a wait that finds none
        // reports a time-out error.
        int pending = 0;
        // The zero wait makes Qt fetch the pending bytes, and its readyRead can run the handler
        // inside this call.
        if (m_port.isOpen() && ::ioctl(int(m_port.handle()), FIONREAD, &pending) == 0 && pending > 0)
            m_port.waitForReadyRead(0);
    }

    bool open(const SerialSettings &settings, QString *error) override
    {
        // An open line is closed first, so the object can be reused for another device. The
        // settings are kept even if the open below fails.
        close();
        m_settings = settings;
        m_port.setPortName(settings.devicePath);
        if (!m_port.open(QIODevice::ReadWrite)) {
            if (error)
                *error = m_port.errorString();
            return false;
        }
        // A pseudo-terminal rejects some of these; the line still works.
        m_port.setBaudRate(settings.baudRate);
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(QSerialPort::NoParity);
        m_port.setStopBits(QSerialPort::OneStop);
        m_port.setFlowControl(settings.hardwareHandshake ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
        // Zero means no limit on Qt's read buffer.
        m_port.setReadBufferSize(0);
        // Drops errors left by settings the device rejected; otherwise carrierDetect() would take
        // them for its own and answer -1.
        m_port.clearError();
        return true;
    }

    void close() override
    {
        if (m_port.isOpen())
            m_port.close();
    }

    bool isOpen() const override { return m_port.isOpen(); }
    SerialSettings settings() const override { return m_settings; }

    void clear() override
    {
        if (m_port.isOpen())
            m_port.clear(QSerialPort::AllDirections);
    }

    bool write(const QByteArray &bytes) override
    {
        if (!m_port.isOpen())
            return false;
        // True means Qt accepted all the bytes, not that they have left the line;
        // outputQueueCount() tells what is still waiting.
        const bool written = m_port.write(bytes) == bytes.size();
        // Out now, without blocking: a close that follows must not lose it.
        m_port.flush();
        return written;
    }

    qint64 bytesAvailable() const override { return m_port.isOpen() ? m_port.bytesAvailable() : 0; }

    QByteArray read(qint64 maxBytes) override { return m_port.isOpen() ? m_port.read(maxBytes) : QByteArray(); }

    qint64 outputQueueCount() const override
    {
        if (!m_port.isOpen())
            return 0;
        // The two queues hold different bytes, so they add up: 10 still in Qt's buffer and 6 in
        // the kernel's give 16. If the ioctl fails, Qt's count stands alone.
        qint64 count = m_port.bytesToWrite();
        int kernel = 0;
        if (::ioctl(int(m_port.handle()), TIOCOUTQ, &kernel) == 0 && kernel > 0)
            count += kernel;
        return count;
    }

    void setHardwareHandshake(bool on) override
    {
        // Recorded even while closed, but the next open() replaces it with the settings it is
        // given.
        m_settings.hardwareHandshake = on;
        if (m_port.isOpen())
            m_port.setFlowControl(on ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    }

    QByteArray takeAll() override
    {
        if (!m_port.isOpen())
            return {};
        // Qt's buffer comes first because its bytes arrived before those still in the kernel; the
        // other order would scramble the data.
        QByteArray bytes = m_port.readAll();
        // What the kernel holds and Qt has not fetched yet, without blocking.
        const int fd = int(m_port.handle());
        const int flags = ::fcntl(fd, F_GETFL);
        // On a blocking descriptor the read() that finds the queue empty would hang, so the
        // kernel's part is taken only in non-blocking mode.
        if (flags >= 0 && (flags & O_NONBLOCK)) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                // An emptied queue shows as -1, an end of file as 0; both end the loop with what
                // was gathered.
                if (n <= 0)
                    break;
                bytes.append(buffer, qsizetype(n));
            }
        }
        return bytes;
    }

    int carrierDetect() const override
    {
        if (!m_port.isOpen())
            return -1;
        // The const accessor still records an error on a line without modem
        // lines; that is how such a line answers "unknown".
        auto &port = const_cast<QSerialPort &>(m_port);
        const QSerialPort::PinoutSignals pins = port.pinoutSignals();
        if (port.error() != QSerialPort::NoError) {
            port.clearError();
            return -1;
        }
        return pins.testFlag(QSerialPort::DataCarrierDetectSignal) ? 1 : 0;
    }

    bool setDataTerminalReady(bool on) override
    {
        if (!m_port.isOpen())
            return false;
        const bool ok = m_port.setDataTerminalReady(on);
        // A line that cannot switch DTR records an error, which must not linger until the next
        // carrierDetect().
        m_port.clearError();
        return ok;
    }

private:
    QSerialPort m_port;
    SerialSettings m_settings;
};

} // namespace

std::unique_ptr<SerialLink> createQtSerialLink()
{
    return std::make_unique<QtSerialLink>();
}

} // namespace zen
