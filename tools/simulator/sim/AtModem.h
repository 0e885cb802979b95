#pragma once
// A Hayes modem on a pseudo-terminal in front of the simulated controller:
// AT commands with echo and verbose or numeric results, a dial whose outcome
// is scripted per number (CONNECT after a delay, BUSY, NO CARRIER, NO ANSWER,
// NO DIALTONE, ERROR, or silence), the "+++" escape with guard times, ATH0,
// and the client's closing of the line taken as a DTR drop. Each call that
// connects is a link of its own, carrying the client's frames to the
// controller and its replies back.
//
// A modem judges its guard times by when the bytes come down the line, not by
// when its owner gets round to them: a thread of its own reads the line and
// stamps each piece with the times between which it came (after the reader
// last found the line empty, before the read that found it empty again), and
// the modem's thread (shared with whatever else the process runs) acts on the
// pieces by those stamps. A reader that runs late widens a piece's times;
// each guard is judged at its longest, so that a wider piece never makes a
// quiet look shorter than it was: a busy machine never takes the program's
// escape for data (it may take "+++" inside data read late for an escape,
// which no frame the program sends begins).

#include "sim/Links.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace zsim {

struct ModemOutcome {
    enum Kind { Connect, Busy, NoCarrier, NoAnswer, NoDialtone, Error, Silence };
    Kind kind = Connect;
    int delayMs = 300; // from the dial command to the result
    QString connectText = QStringLiteral("CONNECT 9600");
};

struct ModemConfig {
    std::map<QString, ModemOutcome> numbers; // by the number as dialled (digits and modifiers)
    ModemOutcome otherNumbers;               // any number not listed
    bool silent = false;                     // a dead modem: answers nothing at all
    bool ignoreEscape = false;               // "+++" is passed on as data
};

// What the modem saw and did, for the tests.
struct ModemEvent {
    qint64 ms = 0; // since the modem opened
    QString what;  // "AT...", "DIAL <number>", "CONNECT", "RESULT <word>", "HANGUP ATH", "HANGUP DTR", ...
};

class ModemCall;

class AtModem : public QObject {
    Q_OBJECT
public:
    explicit AtModem(ModemConfig config, QObject *parent = nullptr);
    ~AtModem() override;

    bool open(QString *error);
    void close();
    QString slavePath() const { return m_slavePath; }
    const std::vector<ModemEvent> &events() const { return m_events; }
    // Times (ms since open) of the events whose text starts with `prefix`.
    std::vector<qint64> eventTimes(const QString &prefix) const;
    bool isOnline() const { return m_mode == Online || m_mode == OnlineCommand; }
    // The far end hangs up: "NO CARRIER" to the client, back to command mode.
    void dropCarrier();
    void setOutcome(const QString &number, const ModemOutcome &outcome) { m_config.numbers[number] = outcome; }
    void setSilent(bool silent) { m_config.silent = silent; }
    // The next pieces of bytes the line brings are read this late, one delay
    // each, as a reader on a busy machine may be.
    void setLateReadsForTest(std::vector<int> delaysMs);

signals:
    // A call connected; the controller answers on `call` until it closes.
    void callConnected(zsim::Link *call);

private:
    friend class ModemCall;
    enum Mode { Command, Dialling, Online, OnlineCommand };

    // What the reader thread saw on the line, with when it saw it.
    struct LineInput {
        enum Kind { DtrOn, Bytes, DtrOff };
        Kind kind = Bytes;
        QByteArray bytes;
        qint64 ms = 0;       // every byte of the piece came before this
        qint64 earliestMs = 0; // and after this
    };

    void readLine();
    void post(LineInput input);
    void takeInput();
    void dtrOff();
    void onBytes(const QByteArray &bytes, qint64 ms, qint64 earliestMs);
    void onCommandByte(char c);
    void runCommandLine(const QByteArray &line);
    void onDataByte(char c, qint64 ms, qint64 earliestMs);
    void onEscapeTimer();
    void escape();
    void result(int code, const QString &word);
    void dialResult();
    void endCall(const QString &why);
    void resetSettings();
    void writeMaster(const QByteArray &bytes);
    void flushOut();
    void sendData(const QByteArray &bytes);
    void note(const QString &what);

    ModemConfig m_config;
    int m_master = -1;
    QString m_slavePath;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_out;
    QTimer m_dialTimer;
    QTimer m_escapeTimer;
    QElapsedTimer m_clock;
    qint64 m_lastByteMs = 0;  // the last byte came after this (its piece's earliest time)
    qint64 m_escapeDueMs = 0; // three '+' are an escape unless a byte surely came before this
    std::thread m_reader;
    std::atomic<bool> m_stopReader{false};
    std::mutex m_inputLock;
    std::deque<LineInput> m_input; // under m_inputLock
    std::deque<int> m_lateReads;    // under m_inputLock
    bool m_takeQueued = false;      // under m_inputLock
    Mode m_mode = Command;
    bool m_echo = true;
    bool m_verbose = true;
    int m_guardMs = 1000;
    QByteArray m_line;
    QString m_dialled;
    int m_plusCount = 0;
    QPointer<ModemCall> m_call;
    std::vector<ModemEvent> m_events;
};

class ModemCall : public Link {
    Q_OBJECT
public:
    explicit ModemCall(AtModem *modem) : m_modem(modem) {}
    void send(const QByteArray &bytes) override;
    void close() override;
    bool isOpen() const override;
    void deliver(const QByteArray &bytes) { emit received(bytes); }
    void end()
    {
        m_ended = true;
        emit closed();
    }

private:
    QPointer<AtModem> m_modem;
    bool m_ended = false;
};

} // namespace zsim
