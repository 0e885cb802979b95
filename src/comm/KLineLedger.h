#pragma once
// What the line owes and what it has shown, for the engine of one session:
// the home of the rules of docs/line.md "Late answers". The engine reports
// what happened (a request sent, a reply taken, bytes that answered nothing,
// a dump that arrived) and asks what to do; this class decides:
// - the transmissions still owed an answer, and whether the line is out of
//   step for the next dump or set (a dump or a set answered on a resend or
//   failed at its limit);
// - the marked read that brings it back in step: a read of codes the
//   controller's type answers that no read of the link asked, so that no copy
//   of an earlier reply can answer it, and its answer proves every earlier
//   transmission answered;
// - the replies a copy could be (a dump identical to one taken in the
//   download under way, a set reply identical to one delivered on the link),
//   cleared by a marked read before they are taken;
// - the resend of a dump whose transmission ended while its answer may
//   still be under way, held behind a marked read;
// - whether the line has shown it delivers copies, forgotten after clean
//   traffic;
// - where no marked read can be built, the wait for a quiet line the answers
//   owed make for the next request of the same kind, and its give-up.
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
    // The longest marked read, in codes.
    static constexpr int kMarkedReadCodes = 4;
    // Codes the marked reads draw from: answered on the link, then of the
    // controller's type.
    static constexpr int kMarkCodePool = 16;

    // ---- the transmissions still owed, and the marked read -----------------

    // Whether requests of this letter can take an answer or a copy owed to
    // an earlier one: dumps and sets; reads name their codes.
    static bool waitsForOwed(char letter) { return letter == 'H' || letter == 'S'; }

    // The codes the controller's type answers (from the codes database),
    // in the order the marked reads draw them.
    void setTypeCodes(const std::vector<std::uint16_t> &codes);
    // `count` transmissions of a request may still be answered, each with a
    // reply of at most `replyLineMs` on the slowest line.
    void owe(int count, qint64 replyLineMs);
    // The line time of the longest replies of the transmissions still owed.
    qint64 owedLineMs() const { return m_owedLineMs; }
    // Whether the next request of this letter goes out only after a marked
    // read (a dump or a set answered on a resend or failed at its limit).
    bool outOfStep(char letter) const;
    // A dump or a set answered on a resend or failed at its limit: the next
    // one of its kind goes out after a marked read.
    void putOutOfStep(char letter);
    // A marked read to send before the held request (out of step), or to
    // clear a reply a copy could be. Empty when none can be built (no code
    // known, every list asked): the timed waits then hold in its place.
    QByteArray markedRead();
    bool canMark() const;
    // A marked read goes out before the held request of this letter.
    void markBefore(const QByteArray &request, int resends);
    // A transmission of a request of this letter ended unanswered after
    // `bytes` came during it: whether its resend goes out only after a marked
    // read. A dump's: those bytes may be the start of its answer, whose rest
    // may still come ahead of the resend's, and a dump names nothing.
    bool resendAfterMarkedRead(char letter, qint64 bytes) const { return letter == 'H' && bytes > 0 && canMark(); }
    // The resend of `request` goes out after a marked read; `transmissions`
    // of it, each with a reply of at most `replyLineMs`, may still be
    // answered.
    void markBeforeResend(const QByteArray &request, int resends, int transmissions, qint64 replyLineMs);
    // The request held behind the marked read, and its resends.
    const QByteArray &heldRequest() const { return m_suspectRequest; }
    int heldResends() const { return m_suspectResends; }
    // Whether a marked read is the pending request: before a held request,
    // or clearing a reply a copy could be.
    bool atMarkedRead() const
    {
        return m_phase == Phase::Before || m_phase == Phase::BeforeResend || m_phase == Phase::Clearing;
    }
    bool atMarkBefore() const { return m_phase == Phase::Before; }
    bool atMarkBeforeResend() const { return m_phase == Phase::BeforeResend; }
    bool atClearingRead() const { return m_phase == Phase::Clearing; }
    // Whether `reply` answers the marked read out: it names its codes, all
    // of them, with no error. Any other reply is owed or a copy.
    bool answersMarkedRead(const QByteArray &reply) const;
    // The marked read was answered after `attempts` resends: every earlier
    // transmission has been answered; its own others may still be.
    void markedReadAnswered(int attempts, qint64 replyLineMs);

    // ---- the timed waits, where no marked read can be built ---------------

    // How a request of the kind was sent: its transmissions (resends + 1) and
    // the bound of one of them (a read's or a set's reply time-out and its
    // longest reply on the slowest line; a dump's cap). A line that keeps
    // sending is allowed that long on top of the quiet asked before the next
    // request of the kind is given up.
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
    // How long the next request of this letter still waits: 0 when it may go
    // (or goes after a marked read). The quiet counts from the latest byte
    // that was no reply taken.
    qint64 waitMs(char letter, qint64 now) const;
    // The end of that wait at the latest (0 when none).
    qint64 latestMs(char letter) const;
    // How long the held request of this letter waits from `now`: the wait
    // for a quiet line, or until it is given up when that comes first.
    qint64 holdMs(char letter, qint64 now) const;
    // The wait for the next request of this letter ends (it was given up).
    void forgetWait(char letter);
    // Everything owed is forgotten (the request was cancelled, the link closed).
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
    // The reply just taken is handed to its agent as the answer to a request
    // of its own (no marked read, no reply a copy could be, no request asked
    // again): clean, it counts towards forgetting what the line has shown.
    void answerDelivered();
    // A whole reply that answers an earlier request was passed over.
    void replyPassedOver(const QByteArray &reply);
    // Bytes no request was out for: idle, held, read before the latest
    // transmission, or behind a reply taken.
    void bytesWithNoRequest(const QByteArray &bytes);
    // A dump's letter came while a read or a set was out.
    void strayDumpLetter();
    // Bytes came beyond a dump's announced size.
    void dumpOverran();

    // ---- replies a copy could be -------------------------------------------

    // A download run begins: the dumps of earlier runs are no longer compared.
    void beginDownload(const KComAgent *agent);
    // The agent goes away: its dumps are forgotten.
    void releaseAgent(const KComAgent *agent);

    enum class Verdict {
        Take,     // store it (hand it to the agent)
        Confirm,  // a copy could be it: send the clearing read first
        AskAgain, // ask the request again (more than the read's reply came, or the line has shown copies)
        Fail,     // copies kept coming: fail with its cause
    };
    // A whole dump with a good sum arrived for `agent`'s request `request`
    // (sent with `resends`).
    Verdict dumpArrived(const KComAgent *agent, const QByteArray &request, int resends, const QByteArray &bytes);
    // A set reply that answers `request` (sent with `resends`) was taken.
    Verdict setReplyArrived(const QByteArray &request, int resends, const QByteArray &reply);
    // The clearing read was answered with `reply` (taken already).
    Verdict clearingReadAnswered(const QByteArray &reply);
    // Whether more than the clearing read's reply came during it (whole
    // replies to earlier reads aside).
    bool clearingSawMore() const { return m_extraDuringClearing > 0; }
    // The reply held back, taken after a clean clearing read.
    QByteArray takeHeldReply();
    // The request whose reply is under suspicion, or held behind a marked
    // read, and its resends.
    const QByteArray &suspectRequest() const { return m_suspectRequest; }
    int suspectResends() const { return m_suspectResends; }
    bool confirming() const { return m_phase == Phase::Clearing || m_phase == Phase::Asked; }
    bool askedAgain() const { return m_phase == Phase::Asked; }
    // The request, first sent at `firstSentMs` with reply time-out
    // `timeoutMs`, is asked for again without a clearing read (none can be
    // built): unless a wait is set already, it goes out once the line has
    // been quiet for a time-out, at the latest as long again as it took.
    void askingAgain(qint64 now, qint64 firstSentMs, int timeoutMs, const Bound &bound);
    void endConfirm() { m_phase = Phase::None; }
    // Whether the line has shown copies, not yet forgotten.
    bool copiesShown() const { return m_copiesShown; }
    // The link closed: what it showed and owed goes with it.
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
    // Dumps may still be answered: out of step for dumps, or before a marked read's answer.
    bool owedDumps() const { return m_outOfStepDump || m_phase == Phase::Before || m_phase == Phase::BeforeResend; }
    void unanswered(qint64 count, bool dumpLike);
    // The verdict on a reply a copy could be (`known`: equal to one taken).
    Verdict suspect(bool known, const QByteArray &request, int resends, const QByteArray &bytes);
    static QByteArray codeKey(const std::vector<std::uint16_t> &codes, std::size_t n);

    Owed m_owedDump;
    Owed m_owedSet;
    bool m_outOfStepDump = false;
    bool m_outOfStepSet = false;
    qint64 m_owedLineMs = 0;

    // Before: a marked read goes before the held request. BeforeResend: before
    // the resend of a dump cut while its answer may be under way (the phase
    // it interrupted resumes once it is answered). Clearing: the marked read
    // after a reply a copy could be. Asked: that request asked again.
    enum class Phase { None, Before, BeforeResend, Clearing, Asked };
    Phase m_phase = Phase::None;
    Phase m_resumePhase = Phase::None;
    QByteArray m_heldReply;
    QByteArray m_suspectRequest;
    int m_suspectResends = 0;
    int m_rounds = 0;
    // The answer asked again equals the one the round before brought.
    bool m_sameAsBefore = false;
    bool m_askedAfterQuiet = false;
    qint64 m_extraDuringClearing = 0;
    const KComAgent *m_agent = nullptr;
    QSet<QByteArray> m_taken;
    // Set replies delivered on the link, taken or passed over.
    QSet<QByteArray> m_setReplies;
    bool m_copiesShown = false;
    int m_cleanExchanges = 0;
    bool m_lastReplyClean = false;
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
    // (a reply may stop short): a marked read asks none of them.
    QSet<QByteArray> m_askedLists;
    std::vector<std::uint16_t> m_typeCodes;
    QList<std::uint16_t> m_answeredCodes;
    std::vector<std::uint16_t> m_markedCodes;
    // The pool of m_typeCodes and m_answeredCodes, and how far the search
    // for an unasked list of it got (lists are asked for good).
    std::vector<std::uint16_t> pool() const;
};
