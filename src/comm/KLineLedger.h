#pragma once
// What the line owes and what it has shown, for the engine of one session.
// The engine asks it before it sends and tells it what it received; it keeps
// the rules of docs/line.md "Late answers":
// - the answers still owed to a dump or a set answered on a resend, or failed
//   at its limit, and the wait for a quiet line they make for the next
//   request of the same kind;
// - the dumps taken in the download under way, and the confirmation of a dump
//   identical to one of them (a dump names no channel, so a copy cannot be
//   told from the next buffer of its size by its bytes);
// - whether the line has shown it can deliver copies (an answer owed, bytes
//   with no request of their kind out, a second answer to one request).
// Times are milliseconds on the engine's clock.

#include <QByteArray>
#include <QSet>

#include <cstdint>

class KComAgent;

class KLineLedger {
public:
    // ---- answers owed ----------------------------------------------------

    // Whether requests of this letter wait for the answers owed to an
    // earlier one of their kind: dumps and sets; reads name their codes.
    static bool waitsForOwed(char letter) { return letter == 'H' || letter == 'S'; }

    // A dump or a set answered after `attempts` resends, `now`: the answer
    // may be to its first transmission, each other one then answered as late
    // after its own (or after the answer before it), up to a time-out later.
    // Returns the quiet the next one of its kind waits for. `giveUpMs`: how
    // long from now a line that never goes quiet may hold the next one.
    qint64 answeredAfterResends(char letter, int attempts, qint64 now, qint64 firstSentMs, int timeoutMs,
                                qint64 giveUpMs);
    // A dump or a set failed at its resend limit: its answers, replayed, are
    // no further apart than its transmissions were.
    void failedAtLimit(char letter, qint64 now, qint64 firstSentMs, qint64 lastSentMs, qint64 longestGapMs,
                       qint64 giveUpMs);
    // A wait of its own: a line quiet for quietMs from now, at the latest
    // until `latest`; a line that never goes quiet gives up at `giveUpAt`.
    void expect(char letter, qint64 quietMs, qint64 now, qint64 latest, qint64 giveUpAt);
    // The wait for the next request of this letter has run into its give-up
    // time: the line never went quiet, and that request fails with its cause.
    bool givenUp(char letter, qint64 now, qint64 lastByteMs) const;
    // When the wait gives up (0 when none).
    qint64 giveUpAt(char letter) const;
    // Whether a wait is set for the next request of this letter.
    bool owes(char letter) const;
    // How long the next request of this letter still waits: 0 when it may go.
    qint64 waitMs(char letter, qint64 now, qint64 lastByteMs) const;
    // The end of that wait at the latest (0 when none).
    qint64 latestMs(char letter) const;
    // A request of this letter went out: the wait for its kind is over.
    void sent(char letter);
    void forgetOwed();

    // ---- dumps taken and copies ------------------------------------------

    // A download run begins: the dumps of earlier runs are no longer compared.
    void beginDownload(const KComAgent *agent);
    // The agent goes away: its dumps are forgotten.
    void releaseAgent(const KComAgent *agent);

    enum class Verdict {
        Take,     // store it
        Confirm,  // identical to an earlier dump: send the barrier read first
        AskAgain, // ask the dump again at once (the barrier showed more answers)
        Fail,     // copies of earlier dumps kept coming: fail with its cause
    };
    // A whole dump with a good sum arrived for `agent`'s request.
    Verdict dumpArrived(const KComAgent *agent, const QByteArray &bytes, int roundsAllowed);
    // The barrier read before a dump is asked again was answered. `extraBytes`:
    // bytes arrived during it that were not its reply.
    Verdict barrierAnswered(qint64 extraBytes);
    // The dump the ledger holds back, taken after a clean barrier.
    QByteArray takeHeldDump();
    bool confirming() const { return m_phase != Phase::None; }
    bool atBarrier() const { return m_phase == Phase::Barrier; }
    bool askedAgain() const { return m_phase == Phase::Asked; }
    // The dump was asked for again without a barrier (no read known).
    void askingAgain() { m_phase = Phase::Asked; }
    void endConfirm() { m_phase = Phase::None; }
    // Bytes that came with no request of their kind out, or as a second
    // answer to one request.
    void extraArrived(qint64 bytes);
    // The line has shown it can deliver copies, or answers owed: a dump
    // identical to an earlier one is asked for again even after a clean barrier.
    bool copiesShown() const { return m_copiesShown; }
    void noteCopiesShown() { m_copiesShown = true; }
    // The link closed: what it showed goes with it.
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

    Owed m_owedDump;
    Owed m_owedSet;

    enum class Phase { None, Barrier, Asked };
    Phase m_phase = Phase::None;
    QByteArray m_heldDump;
    int m_rounds = 0;
    qint64 m_extraDuringBarrier = 0;
    const KComAgent *m_agent = nullptr;
    QSet<QByteArray> m_taken;
    bool m_copiesShown = false;
};
