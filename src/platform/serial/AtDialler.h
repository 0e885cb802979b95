#pragma once
// One modem line driven by Hayes AT commands: the init commands, a tone
// dial, the modem's result words, a stop that ends a dial at once, and a
// hang-up (DTR drop where the line has one, otherwise guard time, "+++",
// "ATH0") that never blocks the event loop. Once connected, the line carries
// the caller's bytes as a plain serial link, watched for the loss of the
// carrier ("NO CARRIER" from the modem, or DCD falling where it is wired).

#include "platform/serial/ModemList.h"
#include "platform/serial/SerialLink.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace zen {

class AtDialler : public QObject {
    Q_OBJECT
public:
    enum Phase : int { Idle, Initialising, Dialling, Connected, HangingUp, Ended };
    // Codes passed to the progress callback.
    enum Progress : int { ProgressDialling = 1, ProgressConnected = 33 };
    // Answers of dialStatus().
    enum DialStatus : int { StatusEnded = 0, StatusDialling = 2, StatusConnected = 4 };
    // Called while a dial is under way and when it connects; false stops the dial.
    using ProgressCallback = std::function<bool(int progress)>;
    using LinkFactory = std::function<std::unique_ptr<SerialLink>()>;

    struct Timing {
        int timeLimitMs = 90000;     // from the first command to the dial's result
        int commandTimeoutMs = 3000; // for the reply to each init command and to ATH0
        int progressMs = 250;
    };

    // Dial strings longer than this are refused, never cut.
    static constexpr int kMaxNumberChars = 63;

    explicit AtDialler(QObject *parent = nullptr);
    ~AtDialler() override;

    // Tests put fakes in place of QSerialPort.
    void setLinkFactory(LinkFactory factory) { m_factory = std::move(factory); }

    // Opens the modem's device and starts the init commands and the dial.
    // False (with *error) when the line is not free or the device cannot be opened.
    bool dial(const ModemEntry &modem, int baudRate, const QString &number, const Timing &timing,
              ProgressCallback progress, QString *error);
    int dialStatus() const;
    Phase phase() const { return m_phase; }
    bool isFree() const { return m_phase == Idle || m_phase == Ended; }
    bool isLineOpen() const;
    // The modem's result word ("BUSY", "CONNECT 9600") or our own text.
    QString resultText() const { return m_result; }
    QString devicePath() const { return m_devicePath; }

    // Ends a dial under way at once (the device is closed, which drops DTR).
    void stop(const QString &text);
    // Hangs up and closes the line; `done` runs when the line is closed.
    void hangUp(std::function<void()> done);

    // While connected: the line as a serial link for the caller's frames.
    SerialLink *dataLink();
    // Called (queued) when a connected line loses its carrier.
    void setCarrierLostHandler(std::function<void()> handler) { m_carrierLost = std::move(handler); }

    // Who is using the line (an opaque tag; null when nobody).
    const void *owner() const { return m_owner; }
    void setOwner(const void *owner) { m_owner = owner; }

    // The number as the modem is to dial it: digits and dial modifiers
    // (* # , ! @ W P T A-D) only, with blanks, dashes, dots and brackets
    // dropped. False for an empty number, one longer than kMaxNumberChars,
    // or one with anything else (a ';' or CR would let the number carry
    // commands of its own).
    static bool dialString(const QString &number, QString *dialled);
    // The escape guard time the init commands set (register S12, in 1/50 s),
    // else the usual 1000 ms.
    static int guardTimeMs(const QStringList &initCommands);

private:
    class DataLink;

    void onReadyRead();
    void onLine(const QString &line);
    void sendNextCommand();
    void write(const QByteArray &bytes);
    void end(const QString &text);
    void closeLine();
    void onTimeLimit();
    void onCommandTimeout();
    void onProgressTick();
    void onCarrierCheck();
    void scanForCarrierLoss(const QByteArray &bytes);
    void scanForCarrierLoss(const QByteArray &bytes, const QByteArray &window);
    void loseCarrier();
    void hangUpStep();
    void finishHangUp();

    LinkFactory m_factory;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<DataLink> m_dataLink;
    Phase m_phase = Idle;
    QString m_result;
    QString m_devicePath;
    QString m_number;
    QStringList m_commands;
    int m_nextCommand = 0;
    int m_guardMs = 1000;
    Timing m_timing;
    ProgressCallback m_progress;
    std::function<void()> m_carrierLost;
    std::vector<std::function<void()>> m_hangUpDone;
    int m_hangUpStep = 0;
    // Answers the hang-up's commands ("+++", "ATH0") still owe, in the order
    // they were sent: each answer read is its oldest command's.
    int m_hangUpOwed = 0;
    bool m_awaitingReply = false;
    // Answers the modem may still send to commands of an earlier dial or
    // hang-up, and how many the start of this dial still waits for.
    static constexpr int kMaxOwedReplies = 4;
    int m_owedReplies = 0;
    int m_syncReplies = 0;
    bool m_syncAnswered = false;
    bool m_skipLineFeed = false;
    QByteArray m_line;
    QByteArray m_data;
    QByteArray m_tail;
    QTimer m_timeLimit;
    QTimer m_commandTimer;
    QTimer m_progressTimer;
    QTimer m_carrierTimer;
    QTimer m_stepTimer;
    const void *m_owner = nullptr;
};

} // namespace zen
