#pragma once
// The request/response engine of one site session: sends one request frame at
// a time for an agent, collects the reply byte by byte from whatever medium
// delivers it, checks frames and dumps against their sums, runs the reply
// time-out with its resends, and hands each good reply, or the failure of the
// request, back to the agent that sent it.

#include "comm/KCommTiming.h"
#include "comm/KLineLedger.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class KComAgent;
class KComDriver;
class KComModemAgent;
class KComSession;
class KSysTabledb;
class KSysTypeVer;
namespace zen {
class AtDialler;
}

class KComManager {
public:
    enum MessageState : int {
        StateIdle = 0,
        StateAwaitRead = 1,   // 'T'
        StateAwaitSet = 2,    // 'U'
        StateAwaitDump = 3,   // 'I', the dump announcement
        StateCollectDump = 4, // the raw dump bytes
        StateDialling = 5,
    };
    // Reply kinds of messageType.
    enum MessageKind : int {
        KindRead = 1,
        KindSet = 2,
        KindDump = 3,
        KindUnknown = 7,
        KindError = 8,
    };
    // Bytes collected for one reply frame before it is thrown away as noise.
    static constexpr int kMaxFrameBytes = 65536;

    explicit KComManager(KComSession *session, const KCommTiming &timing = {});
    virtual ~KComManager();
    KComManager(const KComManager &) = delete;
    KComManager &operator=(const KComManager &) = delete;

    bool openLink();
    bool isLinkOpen() const;
    void closeLink();

    // Sends one request for `agent`. `resends` is how often it may be sent
    // again (a negative count sends a set once with a long time-out). False
    // when it was refused (another request pending, unknown request letter).
    bool sendKyvaMsg(KComAgent *agent, const QByteArray &frame, int resends);
    // Drops the pending request, and the waits for the answers owed to an
    // earlier dump or set with it, and the clearing of a suspect dump
    // (closeLink and resetRequest also forget what the line has shown).
    void cancelRequest();
    // A download run of `agent` begins: only the dumps taken from here on are
    // compared with the next (docs/line.md).
    void beginDownload(const KComAgent *agent);
    // Why the last request failed, when it was not the line's silence or a
    // damaged reply (the read before a dump asked again went unanswered, the
    // line never went quiet for the answers owed); empty otherwise.
    const QString &failureCause() const { return m_failureCause; }
    // How long the next request of this letter ('H' dump, 'S' set) would be
    // held for the answers owed to an earlier one: an agent with reads to
    // send (the poll) sends them meanwhile. 0 when it would go at once, and
    // when the line was given up (the request then fails with its cause).
    qint64 owedWaitFor(char letter) const;
    // The words for that wait, as the detail line shows them.
    QString owedWaitText(char letter, qint64 waitMs) const;
    // An agent that is going away: its pending request is cancelled and the
    // engine forgets it, so that no later reply or time-out reaches it.
    void releaseAgent(const KComAgent *agent);
    void waitBeforeDisconnect();

    void handshakeOn();
    void handshakeOff();
    bool isHandshakeOn() const;

    // The byte collector, for every medium.
    void ModemConnectStatus(std::uint8_t byte);
    void rxTimedOut();
    // `capCuts`: the transmissions of the pending dump cut at its cap one
    // after the other, this one among them (0 for any other time-out).
    void timedOut(int diagnostic, int capCuts = 0);
    // The pending request is sent again; a dump whose transmission ended
    // after bytes came, after a marked read (docs/line.md).
    void resendKyvaMsg();
    int messageType(const QByteArray &frame);
    void onLinkWaitElapsed();
    // The bound on the pending transmission ran out: a time-out like any
    // other, or the resend after a damaged reply.
    void requestBoundElapsed();
    // The latest a transmission of the pending request ends: its reply
    // time-out plus the time its longest reply takes on the slowest line the
    // link can be; a dump's cap adds its announced bytes at the slowest
    // speed a site can be set to; a marked read's first transmission's, the
    // longest replies still owed (docs/line.md).
    int requestBoundMs() const;
    // The time the pending request's longest reply takes on the slowest line
    // (a dump's: its announcement, and its bytes as its cap counts them).
    qint64 replyLineMs() const;
    // A read's or set's reply time-out (a dump's, for its announcement),
    // counted from the sending: lengthened by the time its longest reply
    // takes on that line.
    int replyTimeoutMs() const;
    // The slowest the link is taken to run, in bits per second.
    int slowestBaud() const;

    // Modem links. A line is dialled again only 6 seconds after its last
    // hang-up: dialModem waits out the rest first. False when the dial could
    // not start (a box has said why).
    bool dialModem(KComModemAgent *agent);
    // Seconds still to wait before the line may be dialled (0 to 6).
    int getRedialWait() const;
    // Asks the dial under way to stop.
    void interruptDial();
    // Ends a modem call (or closes a direct port) and marks the line's hang-up.
    void hangUpModem();
    // A dial step machine going away is told nothing more.
    void releaseModemAgent(const KComModemAgent *agent)
    {
        if (m_modemAgent == agent)
            m_modemAgent = nullptr;
    }
    // Whether this engine holds a modem line (dialling or connected).
    bool holdsModemLine() const { return !m_modemLine.isNull(); }
    // Why the last dialModem answered false (the text of its box).
    const QString &dialError() const { return m_dialError; }
    // The dial's fixed texts, bounded as their fields are.
    const QString &dialDevice() const { return m_dialDevice; }
    const QString &dialNumber() const { return m_dialNumber; }
    static constexpr int kRedialWaitSeconds = 6;
    static constexpr int kMaxDialNumberChars = 63;

    // The network link went down: the pending request is dropped without a
    // reply (the session is told by the socket).
    void resetRequest();
    // Reads what the serial line holds into the collector.
    void readSerialInput();

    // Per controller type, from the system table: whole seconds, only values
    // above 0 replace the current ones.
    void setTimeouts(int readSeconds, int setSeconds, int dumpSeconds);
    // The same from READ_TIMEOUT, SET_TIMEOUT and HIST_TIMEOUT of the controller type.
    void loadTimeouts(KSysTabledb &systemTable, const KSysTypeVer &system);
    // The codes the controller's type answers, from its codes table: the
    // marked reads that bring the line back in step draw from them
    // (docs/line.md). The first of its one- and two-byte value tables.
    void loadMarkCodes(KSysTabledb &systemTable, const KSysTypeVer &system);
    // The same, given.
    void setMarkCodes(const std::vector<std::uint16_t> &codes) { m_ledger.setTypeCodes(codes); }
    int readTimeout() const { return m_readTimeout; }
    int setTimeout() const { return m_setTimeout; }
    int dumpTimeout() const { return m_dumpTimeout; }

    // The size of the dump the next H request asks for, its 2-byte sum
    // included. Sizes the request cannot carry (above 65535) or without room
    // for the sum (below 2) are refused (false, logged) and leave no size set.
    bool setExpectedDumpSize(std::uint32_t size);
    std::uint32_t expectedDumpSize() const { return m_expectedDumpSize; }

    // Set by an agent that just received a reply to an earlier request: the
    // next request goes out one time-out period later.
    void setHold() { m_hold = 1; }
    int holdFlag() const { return m_hold; }

    // Whether the pending (or last failed) request was answered by a read
    // reply without values: the cause of its failure.
    bool answeredWithoutValues() const { return m_withoutValues; }

    // Reads and clears the flag that any byte was received (receive lamp).
    bool takeReceivedActivity();
    // Bytes taken in as part of the replies to the requests sent (a frame or
    // a dump under way): a slow line's progress, counted since the engine began.
    quint64 replyBytesTaken() const { return m_replyBytesTaken; }

    // Bytes a link passed over because no request was out for them (read
    // before the latest transmission, or behind a reply taken).
    void bytesUnclaimed(const QByteArray &bytes);
    // Counts transmissions: bytes read before the latest one cannot answer it.
    quint64 transmitCount() const { return m_transmitCount; }

    int messageState() const { return m_state; }
    int attempts() const { return m_attempts; }
    int resendLimit() const { return m_resendLimit; }
    int currentTimeout() const { return m_currentTimeout; }
    int port() const { return m_port; }
    bool isDisconnectWait() const { return m_disconnectWait; }
    KComSession *session() const { return m_session; }
    KComDriver *driver() const { return m_driver.get(); }
    const KCommTiming &timing() const { return m_timing; }
    // Binds the network socket to this engine and the connection agent.
    void bindSocket(KComAgent *connectionAgent);

    // "(bcm)size=%d  \n" and the bytes in hex, 40 to a line. Bytes that may
    // be a read or set reply carry values (access codes among them): with
    // valuesHidden only their header is shown, as for set requests.
    static QString hexDump(const QByteArray &bytes, bool valuesHidden = true);

    // A measuring probe, called in the engine's thread when a reply (a frame
    // or a dump) has been taken in whole and when a request has been written
    // to the line. None by default; it must not call back into the engine.
    enum class TimingPoint { ReplyTaken, RequestWritten };
    using TimingProbe = void (*)(TimingPoint point);
    static void setTimingProbe(TimingProbe probe) { s_timingProbe = probe; }

private:
    static inline TimingProbe s_timingProbe = nullptr;

    // Sets the pending request up (its kind, time-out and resends), unsent.
    bool prepareRequest(const QByteArray &frame, int resends);
    static QString markBeforeText(char letter);
    // A dump's transmission ended after bytes came: the resend is held behind
    // a marked read. False when none can be built (it goes out at once).
    bool holdResendBehindMarkedRead();
    // The marked read before the held resend was answered: the resend goes out.
    void resumeHeldResend();
    // Sends the pending request again, as its next transmission.
    void resendNow();
    void transmit();
    // The transmission ends `ms` from now, unless its bound comes sooner.
    void bringBoundForward(qint64 ms);
    void frameCheck();
    // Drops a whole reply that answers an earlier request.
    void passOver();
    void settleAfterResends();
    // Ends the pending transmission unanswered: resent, or failed at the
    // resend limit.
    void endTransmission(int state);
    // Milliseconds that `bytes` take on the slowest line the link can be,
    // and at `baud`.
    qint64 lineMs(std::uint32_t bytes) const;
    static qint64 lineMsAt(std::uint32_t bytes, int baud);
    // The speed a dump's announced bytes are counted at for its cap.
    int dumpBaud() const;
    void dumpCheck();
    bool removeInsertedErrorFrame();
    void endDisconnectPause();
    // Clears the waits for the answers owed to an earlier dump or set (after
    // it was answered on a resend, or failed at its limit).
    void forgetOwedAnswers();
    char requestLetter() const { return m_lastRequest.isEmpty() ? '\0' : m_lastRequest.at(0); }
    // How long the pending request still waits for the answers owed.
    qint64 owedWaitMs(qint64 now);
    // How long the held request waits from `now`: the agent's hold, and the
    // answers owed as the ledger has them.
    qint64 holdWaitMs(qint64 now) const;
    // How the pending request is sent: its transmissions and the bound of
    // one, for the ledger's give-up (docs/line.md).
    KLineLedger::Bound lineBound() const;
    void showHold(qint64 waitMs);
    void failRequest(int failedState, bool afterChecksumError, bool wasSent = true);
    void deliverFrame(const QByteArray &frame);
    void deliverDump(const QByteArray &bytes);
    // The reply just taken equals one a copy could be: confirmed first.
    void confirmReply(qsizetype size);
    // Hands a reply frame to its agent.
    void handFrame(const QByteArray &frame);
    // Copies kept coming in place of the answer: the request fails.
    void failCopies(int failedState);
    // Hands a dump to its agent.
    void takeDump(const QByteArray &bytes);
    void reportExhausted(const QString &logText);
    void siteLog(const QString &text);
    void showBox(const QString &text, const QString &caption, unsigned style);
    void setMeter(int level);
    void setDetail(const QString &text);
    bool isDirect() const;
    bool isNetwork() const;
    bool isModem() const;
    void pollDial();
    void dialConnected();
    void onCarrierLost();

    KComSession *m_session = nullptr;
    KCommTiming m_timing;
    std::unique_ptr<KComDriver> m_driver;
    KComAgent *m_agent = nullptr;
    int m_state = StateIdle;
    QByteArray m_received;
    QByteArray m_lastRequest;
    int m_port = 0;
    int m_currentTimeout = 0;
    int m_resendLimit = 0;
    int m_attempts = 0;
    int m_transmissions = 0; // of the pending request so far
    int m_readTimeout = 0;
    int m_setTimeout = 0;
    int m_dumpTimeout = 0;
    bool m_transmitDone = false;
    bool m_resendPending = false;
    int m_hold = 0;
    bool m_disconnectWait = false;
    std::uint32_t m_expectedDumpSize = 0;
    bool m_dumpMismatch = false;
    bool m_withoutValues = false;
    std::uint16_t m_mismatchComputed = 0;
    std::uint16_t m_mismatchReceived = 0;
    qint64 m_lastOutputCount = 0;
    bool m_receivedActivity = false;
    quint64 m_transmitCount = 0;
    qint64 m_bytesSinceSend = 0;
    quint64 m_replyBytesTaken = 0;
    qint64 m_bytesAtDamage = 0; // m_bytesSinceSend when a damaged reply asked for a resend
    // Times on m_clock (ms): the request's first and latest transmission, the
    // latest byte received, the end of a held request's wait.
    QElapsedTimer m_clock;
    qint64 m_firstSentMs = 0;
    qint64 m_lastSentMs = 0;
    qint64 m_longestGapMs = 0; // between two transmissions of the request
    qint64 m_lastByteMs = std::numeric_limits<qint64>::min() / 2;
    // The end of the pending transmission's bound, as it stands, and as it
    // was set at the sending; the diagnostic number its expiry reports.
    qint64 m_boundEndMs = 0;
    qint64 m_capEndMs = 0;
    int m_boundDiag = 0;
    qint64 m_holdUntil = 0;
    // Transmissions of the pending dump cut at its cap, one after the other.
    int m_capCuts = 0;
    // The first transmission of the pending request that may still be owed
    // an answer: a marked read before a resend proved the earlier ones
    // answered.
    int m_inStepAt = 0;
    // What a dump's resend held behind a marked read resumes with: how it
    // was sent so far, and what its transmissions showed.
    struct HeldResend {
        int resendLimit = 0;
        int attempts = 0;
        int transmissions = 0;
        int inStepAt = 0;
        int capCuts = 0;
        qint64 firstSentMs = 0;
        qint64 lastSentMs = 0;
        qint64 longestGapMs = 0;
        bool dumpMismatch = false;
        std::uint16_t mismatchComputed = 0;
        std::uint16_t mismatchReceived = 0;
    };
    HeldResend m_heldResend;
    // What the line owes and has shown: the answers owed, the dumps taken and
    // the confirmation of one identical to an earlier one.
    KLineLedger m_ledger;
    // The size of the announcement of the dump being collected.
    qint64 m_announceSize = 0;
    QString m_failureCause;

    KComModemAgent *m_modemAgent = nullptr;
    QPointer<zen::AtDialler> m_modemLine; // the line this engine dialled, while it holds it
    QString m_dialDevice;                 // "TAPI:%u"
    QString m_dialNumber;
    QString m_connectionName;
    QString m_dialText;
    int m_dialCountdown = 0;
    QString m_dialError;
};
