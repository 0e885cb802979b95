#include "comm/KLineLedger.h"

#include <algorithm>

KLineLedger::Owed *KLineLedger::owedFor(char letter)
{
    return letter == 'H' ? &m_owedDump : letter == 'S' ? &m_owedSet : nullptr;
}

const KLineLedger::Owed *KLineLedger::owedFor(char letter) const
{
    return letter == 'H' ? &m_owedDump : letter == 'S' ? &m_owedSet : nullptr;
}

qint64 KLineLedger::answeredAfterResends(char letter, int attempts, qint64 now, qint64 firstSentMs, int timeoutMs,
                                         qint64 giveUpMs)
{
    // Each other transmission may still be answered: a second answer to one request.
    m_copiesShown = true;
    if (attempts <= 0 || !waitsForOwed(letter))
        return 0;
    const qint64 quiet = (now - firstSentMs) + timeoutMs;
    expect(letter, quiet, now, now + qint64(attempts) * quiet, now + giveUpMs);
    return quiet;
}

void KLineLedger::failedAtLimit(char letter, qint64 now, qint64 firstSentMs, qint64 lastSentMs, qint64 longestGapMs,
                                qint64 giveUpMs)
{
    m_copiesShown = true;
    const qint64 quiet = std::max(longestGapMs, now - lastSentMs);
    expect(letter, quiet, now, now + (now - firstSentMs) + quiet, now + giveUpMs);
}

void KLineLedger::expect(char letter, qint64 quietMs, qint64 now, qint64 latest, qint64 giveUpAt)
{
    if (Owed *owed = owedFor(letter))
        *owed = {quietMs, now, latest, giveUpAt};
}

bool KLineLedger::givenUp(char letter, qint64 now, qint64 lastByteMs) const
{
    const Owed *owed = owedFor(letter);
    return owed && waitMs(letter, now, lastByteMs) > 0 && now >= owed->giveUpAt;
}

qint64 KLineLedger::giveUpAt(char letter) const
{
    const Owed *owed = owedFor(letter);
    return owed && owed->quietMs > 0 ? owed->giveUpAt : 0;
}

bool KLineLedger::owes(char letter) const
{
    const Owed *owed = owedFor(letter);
    return owed && owed->quietMs > 0;
}

qint64 KLineLedger::waitMs(char letter, qint64 now, qint64 lastByteMs) const
{
    const Owed *owed = owedFor(letter);
    if (!owed || owed->quietMs <= 0 || now >= owed->latest)
        return 0;
    return std::max<qint64>(0, std::min(std::max(lastByteMs, owed->from) + owed->quietMs, owed->latest) - now);
}

qint64 KLineLedger::latestMs(char letter) const
{
    const Owed *owed = owedFor(letter);
    return owed && owed->quietMs > 0 ? owed->latest : 0;
}

void KLineLedger::sent(char letter)
{
    if (Owed *owed = owedFor(letter))
        *owed = {};
}

void KLineLedger::forgetOwed()
{
    m_owedDump = {};
    m_owedSet = {};
    m_phase = Phase::None;
}

void KLineLedger::beginDownload(const KComAgent *agent)
{
    m_agent = agent;
    m_taken.clear();
    m_phase = Phase::None;
}

void KLineLedger::releaseAgent(const KComAgent *agent)
{
    if (agent && m_agent == agent) {
        m_agent = nullptr;
        m_taken.clear();
        m_phase = Phase::None;
    }
}

KLineLedger::Verdict KLineLedger::dumpArrived(const KComAgent *agent, const QByteArray &bytes, int roundsAllowed)
{
    if (m_agent != agent) {
        m_taken.clear();
        m_agent = agent;
        m_phase = Phase::None;
    }
    if (m_phase == Phase::Asked) {
        // The answer to the dump asked again is what the controller holds
        // when it repeats the first answer, or brings bytes no dump of this
        // download had. Equal to another dump taken earlier, it is a copy of
        // that one (late, out of order): never stored, confirmed again.
        if (bytes == m_heldDump || !m_taken.contains(bytes)) {
            m_phase = Phase::None;
            m_taken.insert(bytes);
            return Verdict::Take;
        }
        m_copiesShown = true;
        if (++m_rounds > roundsAllowed) {
            m_phase = Phase::None;
            return Verdict::Fail;
        }
        m_heldDump = bytes;
        m_phase = Phase::Barrier;
        m_extraDuringBarrier = 0;
        return Verdict::Confirm;
    }
    if (m_taken.contains(bytes)) {
        m_heldDump = bytes;
        m_rounds = 0;
        m_phase = Phase::Barrier;
        m_extraDuringBarrier = 0;
        return Verdict::Confirm;
    }
    m_phase = Phase::None;
    m_taken.insert(bytes);
    return Verdict::Take;
}

KLineLedger::Verdict KLineLedger::barrierAnswered(qint64 extraBytes)
{
    m_extraDuringBarrier += std::max<qint64>(0, extraBytes);
    if (m_extraDuringBarrier > 0)
        m_copiesShown = true;
    // A controller answers the read after whatever it still owed: nothing
    // else came, so the identical dump was its answer, unless the line has
    // shown copies before (a copy may then have taken the place of an answer
    // that never came).
    if (m_extraDuringBarrier == 0 && !m_copiesShown) {
        m_phase = Phase::None;
        return Verdict::Take;
    }
    m_phase = Phase::Asked;
    return Verdict::AskAgain;
}

QByteArray KLineLedger::takeHeldDump()
{
    m_phase = Phase::None;
    return m_heldDump;
}

void KLineLedger::extraArrived(qint64 bytes)
{
    if (bytes <= 0)
        return;
    m_copiesShown = true;
    if (m_phase == Phase::Barrier)
        m_extraDuringBarrier += bytes;
}

void KLineLedger::forgetLine()
{
    forgetOwed();
    m_copiesShown = false;
}
