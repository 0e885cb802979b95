#pragma once
// A serial line as the link driver uses it: open 8N1 at a speed, clear the
// queues, write a frame, read what arrived, count the bytes still queued for
// output, and switch the RTS/CTS handshake. One implementation runs on
// QSerialPort; tests put fakes in its place.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace zen {

struct SerialSettings {
    QString devicePath;
    int baudRate = 38400;
    bool hardwareHandshake = false;
};

class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Opens and configures the line (8 data bits, no parity, 1 stop bit).
    // On failure `error` (when given) holds a short reason.
    virtual bool open(const SerialSettings &settings, QString *error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The settings the line was last opened or configured with.
    virtual SerialSettings settings() const = 0;

    // Empties the receive and output queues (ours and the kernel's).
    virtual void clear() = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    // Bytes written but not yet sent on the line (ours and the kernel's).
    virtual qint64 outputQueueCount() const = 0;
    virtual void setHardwareHandshake(bool on) = 0;

    // Everything received so far, taken at once (the kernel's queue
    // included), without waiting.
    virtual QByteArray takeAll() { return read(bytesAvailable()); }
    // Takes into the read buffer, without waiting, what the line has received
    // and not yet announced (its readyRead still to come).
    virtual void takeArrived() {}

    // Modem control lines. Lines without them (pseudo-terminals, fakes)
    // answer -1 (carrier unknown) and false (DTR not switched).
    virtual int carrierDetect() const { return -1; }
    virtual bool setDataTerminalReady(bool on)
    {
        (void)on;
        return false;
    }

    // Called (on the owner's thread) whenever received bytes are waiting.
    void setReadyReadHandler(std::function<void()> handler) { m_readyRead = std::move(handler); }

protected:
    void notifyReadyRead()
    {
        if (m_readyRead)
            m_readyRead();
    }

private:
    std::function<void()> m_readyRead;
};

// The QSerialPort implementation.
std::unique_ptr<SerialLink> createQtSerialLink();

} // namespace zen
