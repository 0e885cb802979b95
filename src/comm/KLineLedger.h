#pragma once
// What the line owes and what it has shown, for the engine of one session:
// the home of the rules of docs/line.md "Late answers". The engine reports
// what happened (a request sent, a reply taken, bytes that answered nothing,
// a dump that arrived) and asks what to do; this class decides:
// - the answers still owed to a dump or a set answered on a resend, or failed
//   at its limit, the wait for a quiet line they make for the next request
//   of the same kind, and when a line that keeps sending is given up;
// - the dumps taken in the download under way, and the clearing of a dump
//   identical to one of them (a dump names no channel, so a copy cannot be
//   told from the next buffer of its size by its bytes): the read that
//   clears it asks what no read on the link asked before;
// - whether the line has shown it delivers copies of dumps, forgotten after
//   clean traffic.
// Times are milliseconds on the engine's clock.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

class KComAgent;

class KLineLedger {
public:
    // Requests answered one after the other at their first transmission,
    // with nothing on the line but their replies, after which what the line
    // has shown is forgotten.
    static constexpr int kCleanExchangesToForget = 4;
    // The longest read that clears a suspect dump, in codes.
    static constexpr int kClearingReadCodes = 4;
    // Codes answered on the link that the clearing reads draw from.
    static constexpr int kClearingCodePool = 16;

    // ---- answers owed ----------------------------------------------------

    // Whether requests of this letter wait for the answers owed to an
    // earlier one of their kind: dumps and sets; reads name their codes.
    static bool waitsForOwed(char letter) { return letter == 'H' || letter == 'S'; }

    // How a request of the kind was sent: its transmissions (resends + 1) and
    // the bound of one of them (its reply time-out and its longest reply on
    // the slowest line). A line that keeps sending is allowed that long on
    // top of the quiet asked before the next request of the kind is given up.
    struct Bound {
        int transmissions = 1;
        qint64 perTransmissionMs = 0;
        qint64 chatterMs() const { return qint64(transmissions) * perTransmissionMs; }
    };

    // A dump or a set answered after `attempts` resends, `now`: the answer
    // may be to its first transmission, each other one then answered as late
    // after its own (or after the answer before it), up to a time-out later.
    // Returns the quiet the next one of its kind waits for.
    qint64 answeredAfterResends(char letter, int attempts, qint64 now, qint64 firstSentMs, int timeoutMs,
                                const Bound &bound);
    // A request sent with `resendLimit` resends failed at that limit. A dump,
    // or a set sent more than once, may still have answers queued on the
    // line, as far apart as its transmissions were: the next request of its
    // kind waits for the line to be quiet that long, at the latest as long
    // again as this request took. (A set sent once, with its long time-out,
    // is not waited for again; a read names its codes.)
    void failedAtLimit(char letter, int resendLimit, qint64 now, qint64 firstSentMs, qint64 lastSentMs,
                       qint64 longestGapMs, const Bound &bound);
    // A wait of its own: a line quiet for quietMs from now, at the latest
    // until `latest`; a line still sending once the quiet and the chatter
    // bound have passed is given up.
    void expect(char letter, qint64 quietMs, qint64 now, qint64 latest, const Bound &bound);
    // The wait for the next request of this letter has run into its give-up
    // time: the line never went quiet, and that request fails with its cause.
    bool givenUp(char letter, qint64 now) const;
    // When the wait gives up (0 when none).
    qint64 giveUpAt(char letter) const;
    // Whether a wait is set for the next request of this letter.
    bool owes(char letter) const;
    // How long the next request of this letter still waits: 0 when it may go.
    // The quiet counts from the latest byte that was no reply taken.
    qint64 waitMs(char letter, qint64 now) const;
    // The end of that wait at the latest (0 when none).
    qint64 latestMs(char letter) const;
    // How long the held request of this letter waits from `now`: the wait
    // for a quiet line, or until it is given up when that comes first.
    qint64 holdMs(char letter, qint64 now) const;
    // The wait for the next request of this letter ends (it was given up).
    void forgetWait(char letter);
    void forgetOwed();
    // The word the user reads for a request of this letter that waits:
    // "buffer" for a dump, "set" for a set.
    static QString kindWord(char letter);

    // ---- what happened on the line -----------------------------------------

    // A request went out (`attempt` 0: its first transmission): the wait for
    // its kind is over; a read's codes are asked on this link from now on.
    void requestSent(const QByteArray &frame, int attempt);
    // A byte came into the collector at `now`.
    void byteArrived(qint64 now);
    // The byte just arrived starts a reply of the kind awaited.
    void replyStarts();
    // A reply was taken for `request`: `replyBytes` its bytes on the line (a
    // dump's with its announcement), `attempt` the transmission it answered
    // (0: the first). Its bytes leave the line as quiet as it was.
    void replyTaken(const QByteArray &request, const QByteArray &reply, qint64 replyBytes, int attempt);
    // A whole reply that answers an earlier request was passed over.
    void replyPassedOver(const QByteArray &reply);
    // Bytes no request was out for: idle, held, read before the latest
    // transmission, or behind a reply taken.
    void bytesWithNoRequest(const QByteArray &bytes);
    // A dump's letter came while a read or a set was out.
    void strayDumpLetter();
    // Bytes came beyond a dump's announced size.
    void dumpOverran();

    // ---- dumps taken and copies ------------------------------------------

    // A download run begins: the dumps of earlier runs are no longer compared.
    void beginDownload(const KComAgent *agent);
    // The agent goes away: its dumps are forgotten.
    void releaseAgent(const KComAgent *agent);

    enum class Verdict {
        Take,     // store it
        Confirm,  // identical to an earlier dump: send the clearing read first
        AskAgain, // ask the dump again (more than the read's reply came, or the line has shown copies)
        Fail,     // copies of earlier dumps kept coming: fail with its cause
    };
    // A whole dump with a good sum arrived for `agent`'s request `request`
    // (sent with `resends`).
    Verdict dumpArrived(const KComAgent *agent, const QByteArray &request, int resends, const QByteArray &bytes);
    // The read that clears the suspect dump: one that no read on this link
    // asked before, of codes the controller has answered. Empty when none is
    // left (the dump is then asked again after a quiet line).
    QByteArray clearingRead();
    // Whether `reply` answers the clearing read out: it names its codes, all
    // of them, with no error. Any other reply is a copy of an earlier one.
    bool answersClearingRead(const QByteArray &reply) const;
    // The clearing read was answered with `reply` (taken already).
    Verdict clearingReadAnswered(const QByteArray &reply);
    // Whether more than the clearing read's reply came during it (whole
    // replies to earlier reads aside).
    bool clearingSawMore() const { return m_extraDuringClearing > 0; }
    // The dump held back, taken after a clean clearing read.
    QByteArray takeHeldDump();
    // The request of the dump under suspicion and its resends.
    const QByteArray &suspectRequest() const { return m_suspectRequest; }
    int suspectResends() const { return m_suspectResends; }
    bool confirming() const { return m_phase != Phase::None; }
    bool atClearingRead() const { return m_phase == Phase::Clearing; }
    bool askedAgain() const { return m_phase == Phase::Asked; }
    // The dump, first sent at `firstSentMs` with reply time-out `timeoutMs`,
    // is asked for again without a clearing read (none left): unless a wait
    // is set already, it goes out once the line has been quiet for a
    // time-out, at the latest as long again as the dump took.
    void askingAgain(qint64 now, qint64 firstSentMs, int timeoutMs, const Bound &bound);
    void endConfirm() { m_phase = Phase::None; }
    // Whether the line has shown copies of dumps, not yet forgotten.
    bool copiesShown() const { return m_copiesShown; }
    // The link closed: what it showed and asked goes with it.
    void forgetLine();
    qsizetype dumpsTaken() const { return m_taken.size(); }

private:
    struct Owed {
        qint64 quietMs = 0;
        qint64 from = 0;
        qint64 latest = 0;
        qint64 giveUpAt = 0;
    };
    Owed *owedFor(char letter);
    const Owed *owedFor(char letter) const;
    void copySeen();
    void unanswered(qint64 count, bool dumpLike);
    static QByteArray codeKey(const std::vector<std::uint16_t> &codes, std::size_t n);

    Owed m_owedDump;
    Owed m_owedSet;

    enum class Phase { None, Clearing, Asked };
    Phase m_phase = Phase::None;
    QByteArray m_heldDump;
    QByteArray m_suspectRequest;
    int m_suspectResends = 0;
    int m_rounds = 0;
    bool m_askedAfterQuiet = false;
    qint64 m_extraDuringClearing = 0;
    const KComAgent *m_agent = nullptr;
    QSet<QByteArray> m_taken;
    bool m_copiesShown = false;
    int m_cleanExchanges = 0;
    // The latest byte that was no reply taken (the quiet the answers owed
    // wait for is the line's, the program's own replies aside), the one
    // before it, and the one before the reply under way began.
    qint64 m_lastForeignMs = kLongAgo;
    qint64 m_previousForeignMs = kLongAgo;
    qint64 m_beforeReplyMs = kLongAgo;
    static constexpr qint64 kLongAgo = -(qint64(1) << 60);
    // Bytes since the latest transmission, and whole replies to earlier
    // reads among them.
    qint64 m_bytesSinceSent = 0;
    qint64 m_explainedBytes = 0;
    // Every code list a read asked on this link, and each of its beginnings
    // (a reply may stop short): a clearing read asks none of them.
    QSet<QByteArray> m_askedLists;
    QList<std::uint16_t> m_answeredCodes;
    std::vector<std::uint16_t> m_clearingCodes;
};
