#include "comm/KLineLedger.h"

#include "comm/KBSMP.h"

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
                                         const Bound &bound)
{
    // The answers still owed are waited for; that a resend was answered shows
    // a loss or a slow answer, not a copy.
    if (attempts <= 0 || !waitsForOwed(letter))
        return 0;
    const qint64 quiet = (now - firstSentMs) + timeoutMs;
    expect(letter, quiet, now, now + qint64(attempts) * quiet, bound);
    return quiet;
}

void KLineLedger::failedAtLimit(char letter, int resendLimit, qint64 now, qint64 firstSentMs, qint64 lastSentMs,
                                qint64 longestGapMs, const Bound &bound)
{
    if (!waitsForOwed(letter) || (resendLimit == 0 && letter != 'H'))
        return;
    const qint64 quiet = std::max(longestGapMs, now - lastSentMs);
    expect(letter, quiet, now, now + (now - firstSentMs) + quiet, bound);
}

void KLineLedger::askingAgain(qint64 now, qint64 firstSentMs, int timeoutMs, const Bound &bound)
{
    m_phase = Phase::Asked;
    m_askedAfterQuiet = true;
    if (!owes('H'))
        expect('H', timeoutMs, now, now + (now - firstSentMs) + timeoutMs, bound);
}

void KLineLedger::expect(char letter, qint64 quietMs, qint64 now, qint64 latest, const Bound &bound)
{
    // Given up only when the line is still sending once the quiet asked and
    // the bound a chattering line has are over: a line that goes quiet for
    // the time asked within them always lets the request go.
    if (Owed *owed = owedFor(letter))
        *owed = {quietMs, now, latest, now + quietMs + bound.chatterMs()};
}

bool KLineLedger::givenUp(char letter, qint64 now) const
{
    const Owed *owed = owedFor(letter);
    return owed && waitMs(letter, now) > 0 && now >= owed->giveUpAt;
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

qint64 KLineLedger::waitMs(char letter, qint64 now) const
{
    const Owed *owed = owedFor(letter);
    if (!owed || owed->quietMs <= 0 || now >= owed->latest)
        return 0;
    return std::max<qint64>(0, std::min(std::max(m_lastForeignMs, owed->from) + owed->quietMs, owed->latest) - now);
}

qint64 KLineLedger::latestMs(char letter) const
{
    const Owed *owed = owedFor(letter);
    return owed && owed->quietMs > 0 ? owed->latest : 0;
}

qint64 KLineLedger::holdMs(char letter, qint64 now) const
{
    const qint64 wait = waitMs(letter, now);
    if (wait <= 0)
        return 0;
    return std::min(wait, std::max<qint64>(0, giveUpAt(letter) - now));
}

void KLineLedger::forgetWait(char letter)
{
    if (Owed *owed = owedFor(letter))
        *owed = {};
}

QString KLineLedger::kindWord(char letter)
{
    return letter == 'H' ? QStringLiteral("buffer") : QStringLiteral("set");
}

void KLineLedger::forgetOwed()
{
    m_owedDump = {};
    m_owedSet = {};
    m_phase = Phase::None;
}

// ---- what happened on the line -----------------------------------------------

QByteArray KLineLedger::codeKey(const std::vector<std::uint16_t> &codes, std::size_t n)
{
    QByteArray key;
    for (std::size_t i = 0; i < n && i < codes.size(); ++i)
        key.append(char(codes[i] >> 8)).append(char(codes[i] & 0xFF));
    return key;
}

void KLineLedger::requestSent(const QByteArray &frame, int attempt)
{
    const char letter = frame.isEmpty() ? '\0' : frame.at(0);
    // The wait for a quiet line holds the next request of its kind, whatever
    // went between.
    forgetWait(letter);
    // What came during the clearing read's earlier transmissions came
    // before its reply, as much as what comes during this one.
    if (attempt > 0 && m_phase == Phase::Clearing)
        m_extraDuringClearing += std::max<qint64>(0, m_bytesSinceSent - m_explainedBytes);
    m_bytesSinceSent = 0;
    m_explainedBytes = 0;
    if (attempt > 0)
        m_cleanExchanges = 0;
    if (letter != 'R')
        return;
    // A reply names the codes it answers and may stop short of the last:
    // every beginning of this list has been asked.
    const std::vector<std::uint16_t> codes = KBSMP::readListCodes(frame);
    for (std::size_t n = 1; n <= codes.size(); ++n)
        m_askedLists.insert(codeKey(codes, n));
}

void KLineLedger::byteArrived(qint64 now)
{
    ++m_bytesSinceSent;
    m_previousForeignMs = m_lastForeignMs;
    m_lastForeignMs = now;
}

void KLineLedger::replyStarts()
{
    m_beforeReplyMs = m_previousForeignMs;
}

void KLineLedger::replyTaken(const QByteArray &request, const QByteArray &reply, qint64 replyBytes, int attempt)
{
    m_lastForeignMs = m_beforeReplyMs;
    // Clean: answered at its first transmission, nothing on the line but it.
    if (attempt != 0 || m_bytesSinceSent != replyBytes) {
        m_cleanExchanges = 0;
    } else if (++m_cleanExchanges >= kCleanExchangesToForget) {
        m_copiesShown = false;
    }
    // The codes a controller answered: the clearing reads ask them.
    if (request.isEmpty() || request.at(0) != 'R' || m_answeredCodes.size() >= kClearingCodePool)
        return;
    KBSMP::ParsedReply parsed;
    if (reply.size() < 2 || reply.at(1) != '1' ||
        KBSMP::parseReply(reply, parsed, KBSMP::kMaxReadListCodes, nullptr, false) != 0)
        return;
    for (std::uint16_t code : parsed.codes)
        if (!m_answeredCodes.contains(code) && m_answeredCodes.size() < kClearingCodePool)
            m_answeredCodes.append(code);
}

void KLineLedger::replyPassedOver(const QByteArray &reply)
{
    // A whole reply to an earlier read names other codes: it cannot be the
    // answer to a dump, and is no byte that came before the clearing read's
    // reply in its place.
    if (m_phase == Phase::Clearing && reply.startsWith('T')) {
        m_explainedBytes += reply.size();
        m_cleanExchanges = 0;
        return;
    }
    unanswered(reply.size(), reply.startsWith('I'));
}

void KLineLedger::bytesWithNoRequest(const QByteArray &bytes)
{
    unanswered(bytes.size(), bytes.contains('I'));
}

void KLineLedger::strayDumpLetter()
{
    // Counted among the bytes of the transmission already.
    copySeen();
}

void KLineLedger::dumpOverran()
{
    copySeen();
}

void KLineLedger::unanswered(qint64 count, bool dumpLike)
{
    if (dumpLike)
        copySeen();
    if (count <= 0)
        return;
    m_cleanExchanges = 0;
    if (m_phase == Phase::Clearing)
        m_extraDuringClearing += count;
}

void KLineLedger::copySeen()
{
    m_copiesShown = true;
    m_cleanExchanges = 0;
}

// ---- dumps taken and copies ----------------------------------------------------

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

KLineLedger::Verdict KLineLedger::dumpArrived(const KComAgent *agent, const QByteArray &request, int resends,
                                              const QByteArray &bytes)
{
    if (m_agent != agent) {
        m_taken.clear();
        m_agent = agent;
        m_phase = Phase::None;
    }
    const bool asked = m_phase == Phase::Asked;
    const bool afterQuiet = asked && m_askedAfterQuiet;
    m_phase = Phase::None;
    m_askedAfterQuiet = false;
    // With no read to clear it, the suspect asked again after a quiet line
    // and answered alike is what the controller holds.
    if (!m_taken.contains(bytes) || (afterQuiet && bytes == m_heldDump)) {
        // No dump of this download had these bytes: no copy of one.
        m_taken.insert(bytes);
        return Verdict::Take;
    }
    // Identical to a dump taken earlier in this download (to the suspect
    // itself, when it was asked again): cleared as the first was, a limited
    // number of times.
    if (!asked) {
        m_suspectRequest = request;
        m_suspectResends = resends;
        m_rounds = 0;
    } else if (++m_rounds > m_suspectResends) {
        return Verdict::Fail;
    }
    m_heldDump = bytes;
    m_phase = Phase::Clearing;
    m_extraDuringClearing = 0;
    m_clearingCodes.clear();
    return Verdict::Confirm;
}

QByteArray KLineLedger::clearingRead()
{
    // Lists of one to kClearingReadCodes distinct codes the controller has
    // answered, in turn: the first that no read on this link asked, nor
    // began with. No reply to an earlier read can name it whole.
    QByteArray frame;
    const int pool = int(m_answeredCodes.size());
    for (int length = 1; length <= std::min(pool, kClearingReadCodes); ++length) {
        std::vector<int> at(std::size_t(length), 0);
        for (;;) {
            bool distinct = true;
            for (int i = 0; i < length && distinct; ++i)
                for (int j = 0; j < i && distinct; ++j)
                    distinct = at[std::size_t(i)] != at[std::size_t(j)];
            if (distinct) {
                std::vector<std::uint16_t> codes;
                for (int i : at)
                    codes.push_back(m_answeredCodes.at(i));
                if (!m_askedLists.contains(codeKey(codes, codes.size()))) {
                    m_clearingCodes = codes;
                    KBSMP::buildReadList(codes.data(), int(codes.size()), frame);
                    return frame;
                }
            }
            int i = length - 1;
            while (i >= 0 && ++at[std::size_t(i)] == pool)
                at[std::size_t(i--)] = 0;
            if (i < 0)
                break;
        }
    }
    m_clearingCodes.clear();
    return frame;
}

bool KLineLedger::answersClearingRead(const QByteArray &reply) const
{
    KBSMP::ParsedReply parsed;
    if (m_clearingCodes.empty() || reply.size() < 2 || reply.at(0) != 'T' || reply.at(1) != '1')
        return false;
    return KBSMP::parseReply(reply, parsed, KBSMP::kMaxReadListCodes, nullptr, false) == 0 &&
           parsed.codes == m_clearingCodes;
}

KLineLedger::Verdict KLineLedger::clearingReadAnswered(const QByteArray &reply)
{
    m_extraDuringClearing += std::max<qint64>(0, m_bytesSinceSent - reply.size() - m_explainedBytes);
    // A controller answers the read after whatever it still owed: more than
    // the read's reply came, so the suspect may be a copy in place of the
    // answer that came meanwhile.
    if (m_extraDuringClearing > 0)
        copySeen();
    // Nothing else came, on a line that has shown no copies of dumps (or
    // has forgotten them): the identical dump was the controller's answer.
    if (m_extraDuringClearing == 0 && !m_copiesShown) {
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

void KLineLedger::forgetLine()
{
    // The codes asked and answered stay: a late reply to a read of the
    // closed link must not pass for a clearing read of the next.
    forgetOwed();
    m_copiesShown = false;
    m_cleanExchanges = 0;
}
