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

void KLineLedger::setTypeCodes(const std::vector<std::uint16_t> &codes)
{
    m_typeCodes.clear();
    for (std::uint16_t code : codes)
        if (std::find(m_typeCodes.begin(), m_typeCodes.end(), code) == m_typeCodes.end() &&
            int(m_typeCodes.size()) < kMarkCodePool)
            m_typeCodes.push_back(code);
}

void KLineLedger::owe(int count, qint64 replyLineMs)
{
    if (count > 0)
        m_owedLineMs += qint64(count) * std::max<qint64>(0, replyLineMs);
}

bool KLineLedger::outOfStep(char letter) const
{
    return letter == 'H' ? m_outOfStepDump : letter == 'S' ? m_outOfStepSet : false;
}

void KLineLedger::putOutOfStep(char letter)
{
    if (letter == 'H')
        m_outOfStepDump = true;
    else if (letter == 'S')
        m_outOfStepSet = true;
}

void KLineLedger::markBefore(const QByteArray &request, int resends)
{
    m_phase = Phase::Before;
    m_suspectRequest = request;
    m_suspectResends = resends;
}

void KLineLedger::markBeforeResend(const QByteArray &request, int resends, int transmissions, qint64 replyLineMs)
{
    owe(transmissions, replyLineMs);
    // A dump asked again after a clearing read may be cut too: its round
    // goes on once the line is in step.
    m_resumePhase = m_phase;
    m_phase = Phase::BeforeResend;
    m_suspectRequest = request;
    m_suspectResends = resends;
}

void KLineLedger::markedReadAnswered(int attempts, qint64 replyLineMs)
{
    // Answered in turn: every transmission before the one it answered has
    // been answered, and nothing the waits were set for is still to come.
    m_owedLineMs = 0;
    m_outOfStepDump = false;
    m_outOfStepSet = false;
    m_owedDump = {};
    m_owedSet = {};
    owe(attempts, replyLineMs);
    if (m_phase == Phase::Before)
        m_phase = Phase::None;
    else if (m_phase == Phase::BeforeResend)
        m_phase = m_resumePhase;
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
    m_outOfStepDump = false;
    m_outOfStepSet = false;
    m_owedLineMs = 0;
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
    // Counted only once it is handed over as an answer of its own.
    m_lastReplyClean = attempt == 0 && m_bytesSinceSent == replyBytes;
    if (!m_lastReplyClean)
        m_cleanExchanges = 0;
    // The codes a controller answered: the marked reads may ask them.
    if (request.isEmpty() || request.at(0) != 'R' || m_answeredCodes.size() >= kMarkCodePool)
        return;
    KBSMP::ParsedReply parsed;
    if (reply.size() < 2 || reply.at(1) != '1' ||
        KBSMP::parseReply(reply, parsed, KBSMP::kMaxReadListCodes, nullptr, false) != 0)
        return;
    for (std::uint16_t code : parsed.codes)
        if (!m_answeredCodes.contains(code) && m_answeredCodes.size() < kMarkCodePool)
            m_answeredCodes.append(code);
}

void KLineLedger::answerDelivered()
{
    if (m_lastReplyClean && ++m_cleanExchanges >= kCleanExchangesToForget)
        m_copiesShown = false;
    m_lastReplyClean = false;
}

void KLineLedger::replyPassedOver(const QByteArray &reply)
{
    if (reply.startsWith('U'))
        m_setReplies.insert(reply);
    // Whatever comes before a marked read's answer is owed: it shows no
    // copy. A whole reply to an earlier read during a clearing read names
    // other codes: it cannot be the answer to the request under suspicion,
    // and is no byte that came before the read's reply in its place.
    if (m_phase == Phase::Before || m_phase == Phase::BeforeResend ||
        (m_phase == Phase::Clearing && reply.startsWith('T'))) {
        if (m_phase == Phase::Clearing)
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
    // Counted among the bytes of the transmission already. Before a marked
    // read's answer it may be an owed dump's: no copy shown.
    if (atMarkedRead() || owedDumps())
        m_cleanExchanges = 0;
    else
        copySeen();
}

void KLineLedger::dumpOverran()
{
    copySeen();
}

void KLineLedger::unanswered(qint64 count, bool dumpLike)
{
    // While dumps are owed, a dump's letter may be one of theirs.
    if (dumpLike && !owedDumps())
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
    const bool afterQuiet = m_phase == Phase::Asked && m_askedAfterQuiet;
    // With no read to clear it, the suspect asked again after a quiet line
    // and answered alike is what the controller holds.
    if (afterQuiet && bytes == m_heldReply) {
        m_phase = Phase::None;
        m_askedAfterQuiet = false;
        return Verdict::Take;
    }
    const Verdict verdict = suspect(m_taken.contains(bytes), request, resends, bytes);
    if (verdict == Verdict::Take)
        m_taken.insert(bytes);
    return verdict;
}

KLineLedger::Verdict KLineLedger::setReplyArrived(const QByteArray &request, int resends, const QByteArray &reply)
{
    const bool afterQuiet = m_phase == Phase::Asked && m_askedAfterQuiet;
    if (afterQuiet && reply == m_heldReply) {
        m_phase = Phase::None;
        m_askedAfterQuiet = false;
        return Verdict::Take;
    }
    const bool known = m_setReplies.contains(reply);
    m_setReplies.insert(reply);
    return suspect(known, request, resends, reply);
}

KLineLedger::Verdict KLineLedger::suspect(bool known, const QByteArray &request, int resends, const QByteArray &bytes)
{
    const bool asked = m_phase == Phase::Asked;
    m_phase = Phase::None;
    m_askedAfterQuiet = false;
    // Equal to no reply a copy could come from: no copy of one.
    if (!known)
        return Verdict::Take;
    // Equal to one taken earlier (to the suspect itself, when it was asked
    // again): cleared as the first was, a limited number of times.
    if (!asked) {
        m_suspectRequest = request;
        m_suspectResends = resends;
        m_rounds = 0;
        m_sameAsBefore = false;
    } else if (++m_rounds > m_suspectResends) {
        return Verdict::Fail;
    } else {
        m_sameAsBefore = bytes == m_heldReply;
    }
    m_heldReply = bytes;
    m_phase = Phase::Clearing;
    m_extraDuringClearing = 0;
    m_markedCodes.clear();
    return Verdict::Confirm;
}

std::vector<std::uint16_t> KLineLedger::pool() const
{
    // The codes answered on the link first (the controller surely answers
    // them), then those of its type.
    std::vector<std::uint16_t> codes(m_answeredCodes.begin(), m_answeredCodes.end());
    for (std::uint16_t code : m_typeCodes)
        if (int(codes.size()) < kMarkCodePool && std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    return codes;
}

bool KLineLedger::canMark() const
{
    return !pool().empty();
}

QByteArray KLineLedger::markedRead()
{
    // Lists of one to kMarkedReadCodes distinct codes of the pool, in turn:
    // the first that no read on this link asked, nor began with. No reply
    // to an earlier read can name it whole.
    QByteArray frame;
    const std::vector<std::uint16_t> codes = pool();
    const int size = int(codes.size());
    for (int length = 1; length <= std::min(size, kMarkedReadCodes); ++length) {
        std::vector<int> at(std::size_t(length), 0);
        for (;;) {
            bool distinct = true;
            for (int i = 0; i < length && distinct; ++i)
                for (int j = 0; j < i && distinct; ++j)
                    distinct = at[std::size_t(i)] != at[std::size_t(j)];
            if (distinct) {
                std::vector<std::uint16_t> list;
                for (int i : at)
                    list.push_back(codes[std::size_t(i)]);
                if (!m_askedLists.contains(codeKey(list, list.size()))) {
                    m_markedCodes = list;
                    KBSMP::buildReadList(list.data(), int(list.size()), frame);
                    return frame;
                }
            }
            int i = length - 1;
            while (i >= 0 && ++at[std::size_t(i)] == size)
                at[std::size_t(i--)] = 0;
            if (i < 0)
                break;
        }
    }
    m_markedCodes.clear();
    return frame;
}

bool KLineLedger::answersMarkedRead(const QByteArray &reply) const
{
    KBSMP::ParsedReply parsed;
    if (m_markedCodes.empty() || reply.size() < 2 || reply.at(0) != 'T' || reply.at(1) != '1')
        return false;
    return KBSMP::parseReply(reply, parsed, KBSMP::kMaxReadListCodes, nullptr, false) == 0 &&
           parsed.codes == m_markedCodes;
}

KLineLedger::Verdict KLineLedger::clearingReadAnswered(const QByteArray &reply)
{
    m_extraDuringClearing += std::max<qint64>(0, m_bytesSinceSent - reply.size() - m_explainedBytes);
    // A controller answers the read after whatever it still owed: more than
    // the read's reply came, so the suspect may be a copy in place of the
    // answer that came meanwhile.
    if (m_extraDuringClearing > 0)
        copySeen();
    // Nothing else came, on a line that has shown no copies (or has
    // forgotten them), or the same answer as the round before: the reply
    // was the controller's answer.
    if (m_extraDuringClearing == 0 && (!m_copiesShown || m_sameAsBefore)) {
        m_phase = Phase::None;
        return Verdict::Take;
    }
    m_phase = Phase::Asked;
    return Verdict::AskAgain;
}

QByteArray KLineLedger::takeHeldReply()
{
    m_phase = Phase::None;
    return m_heldReply;
}

void KLineLedger::forgetLine()
{
    // The codes asked and answered stay: a late reply to a read of the
    // closed link must not pass for a clearing read of the next. The set
    // replies a copy could be are the link's own (as the dumps compared are
    // the download's).
    forgetOwed();
    m_copiesShown = false;
    m_cleanExchanges = 0;
    m_setReplies.clear();
}
