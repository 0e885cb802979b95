#include "comm/KComManager.h"

#include "comm/KBSMP.h"
#include "comm/KComAgent.h"
#include "comm/KComDriver.h"
#include "comm/KComModemAgent.h"
#include "comm/KComSession.h"
#include "comm/KModemLines.h"
#include "comm/KPortTables.h"
#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Diagnostic numbers shown in the time-out text.
constexpr int kDiagSend = 1;
constexpr int kDiagDumpRequest = 2;
constexpr int kDiagDumpAnnounced = 3;
constexpr int kDiagResend = 5;
constexpr int kDiagResendDump = 6;
constexpr int kDiagBound = 7;

constexpr int kSerialReadChunk = 10000;

} // namespace

KComManager::KComManager(KComSession *session, const KCommTiming &timing)
    : m_session(session), m_timing(timing), m_driver(std::make_unique<KComDriver>(session, timing)),
      m_readTimeout(timing.readTimeoutMs), m_setTimeout(timing.setTimeoutMs), m_dumpTimeout(timing.dumpTimeoutMs)
{
    m_clock.start();
}

KComManager::~KComManager()
{
    // A line still held is hung up; the hang-up runs on after us.
    if (m_modemLine)
        hangUpModem();
    // The session is going away with us: closing the link now is no link
    // failure to report to it, and no agent waits for the socket any more.
    m_driver->socket().bind(this, m_driver.get(), nullptr, nullptr);
    if (m_driver->isOpen())
        m_driver->closePort();
    m_driver->socket().bind(nullptr, nullptr, nullptr, nullptr);
}

bool KComManager::openLink()
{
    return m_driver->openPort(m_port, this);
}

bool KComManager::isLinkOpen() const
{
    return m_driver->isOpen() != 0 && (!isNetwork() || m_driver->isOpen() == 2);
}

void KComManager::closeLink()
{
    // A modem line this session still holds is never left off the hook.
    if (m_modemLine)
        hangUpModem();
    // The request is dropped, and with it the waits for the answers owed
    // to an earlier dump or set and what the line has shown: none of it
    // comes once the link is closed.
    cancelRequest();
    m_ledger.forgetLine();
    m_driver->closePort();
}

void KComManager::bindSocket(KComAgent *connectionAgent)
{
    m_driver->socket().bind(this, m_driver.get(), connectionAgent, m_session);
}

bool KComManager::isDirect() const
{
    return m_driver->connectionType() == KComSession::ConnDirect;
}

bool KComManager::isModem() const
{
    return m_driver->connectionType() == KComSession::ConnModem;
}

bool KComManager::isNetwork() const
{
    const int type = m_driver->connectionType();
    return type == KComSession::ConnTcp || type == KComSession::ConnRelay;
}

void KComManager::siteLog(const QString &text)
{
    if (m_session)
        m_session->writeSiteLog(text);
    else
        KActivityLog::Write(text);
}

void KComManager::showBox(const QString &text, const QString &caption, unsigned style)
{
    if (m_session)
        m_session->messageBox(text, caption, style);
    else
        zenMessageBox(text, caption, style);
}

void KComManager::setMeter(int level)
{
    if (m_session)
        m_session->setTimeoutMeter(level);
}

void KComManager::setDetail(const QString &text)
{
    if (m_session)
        m_session->addDetailLine(text);
}

void KComManager::setTimeouts(int readSeconds, int setSeconds, int dumpSeconds)
{
    // A huge value from the system table must not wrap into a negative or
    // zero time-out (which would fire at once): the longest a timer can run.
    const qint64 secondMs = std::max(1, m_timing.tableSecondMs);
    const auto toMs = [secondMs](int seconds) {
        return int(std::min<qint64>(qint64(seconds) * secondMs, std::numeric_limits<int>::max()));
    };
    if (readSeconds > 0)
        m_readTimeout = toMs(readSeconds);
    if (setSeconds > 0)
        m_setTimeout = toMs(setSeconds);
    if (dumpSeconds > 0)
        m_dumpTimeout = toMs(dumpSeconds);
}

void KComManager::loadTimeouts(KSysTabledb &systemTable, const KSysTypeVer &system)
{
    int readSeconds = 0;
    int setSeconds = 0;
    int dumpSeconds = 0;
    systemTable.LookupIntVal(system, QStringLiteral("READ_TIMEOUT"), readSeconds, false);
    systemTable.LookupIntVal(system, QStringLiteral("SET_TIMEOUT"), setSeconds, false);
    systemTable.LookupIntVal(system, QStringLiteral("HIST_TIMEOUT"), dumpSeconds, false);
    setTimeouts(readSeconds, setSeconds, dumpSeconds);
}

void KComManager::loadMarkCodes(KSysTabledb &systemTable, const KSysTypeVer &system)
{
    // Codes of the type's tables of one- or two-byte values, within their
    // sizes: a controller of the type answers them with a short reply.
    if (!Kdbmgr::tableExists(Kdbmgr::codesTableName(system)))
        return;
    KCodesdb *db = Kdbmgr::getCodesDb(system);
    if (!db || !db->searchForStartOfSystem())
        return;
    constexpr int kTables = 16;
    std::array<int, kTables> sizes{};
    for (int t = 0; t < kTables; ++t) {
        QString size;
        if (!systemTable.lookupStrVal(system, QStringLiteral("T%1_CODES").arg(t), size, false))
            continue;
        const int type = systemTable.lookupDataType(system, QStringLiteral("T%1_TYPE").arg(t));
        if (type == KSysTabledb::DT_UINT8 || type == KSysTabledb::DT_UINT16)
            sizes[std::size_t(t)] = size.trimmed().toInt();
    }
    std::vector<std::uint16_t> codes;
    do {
        const std::uint16_t code = db->getCurrentHexVal();
        if ((code & 0x0FFF) < sizes[std::size_t(code >> 12)] &&
            std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    } while (int(codes.size()) < KLineLedger::kMarkCodePool && db->moveNext());
    m_ledger.setTypeCodes(codes);
}

bool KComManager::setExpectedDumpSize(std::uint32_t size)
{
    if (size < 2 || size > KBSMP::kMaxDumpSize) {
        siteLog(QStringLiteral("KComManager::setExpectedDumpSize - dump size %1 cannot be requested.").arg(size));
        m_expectedDumpSize = 0;
        return false;
    }
    m_expectedDumpSize = size;
    return true;
}

bool KComManager::takeReceivedActivity()
{
    const bool was = m_receivedActivity;
    m_receivedActivity = false;
    return was;
}

QString KComManager::hexDump(const QByteArray &bytes, bool valuesHidden)
{
    // Letter, sub-command and the four bytes after them: no value yet.
    constexpr qsizetype kHeaderBytes = 6;
    QString text = QStringLiteral("(bcm)size=%1  \n").arg(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (valuesHidden && i >= kHeaderBytes) {
            text += QStringLiteral("...");
            break;
        }
        text += QStringLiteral("%1").arg(std::uint8_t(bytes.at(i)), 2, 16, QLatin1Char('0')).toUpper();
        if ((i + 1) % 40 == 0)
            text += QLatin1Char('\n');
    }
    return text;
}

int KComManager::messageType(const QByteArray &frame)
{
    const char letter = frame.isEmpty() ? '\0' : frame.at(0);
    switch (letter) {
    case 'E':
        return KindError;
    case 'I':
        return KindDump;
    case 'T':
        return KindRead;
    case 'U':
        return KindSet;
    default:
        siteLog(QStringLiteral("KComManager::messageType - Unknown message type (%1)").arg(QChar::fromLatin1(letter)));
        return KindUnknown;
    }
}

// ---- sending ---------------------------------------------------------------

bool KComManager::sendKyvaMsg(KComAgent *agent, const QByteArray &frame, int resends)
{
    if (m_state != StateIdle) {
        const QString text = QStringLiteral("Message in progress.  Cannot send new KYVA message.");
        siteLog(text);
        showBox(text, QStringLiteral("Debug"), MB_OK | MB_TASKMODAL);
        return false;
    }
    setMeter(0);
    m_agent = agent;
    m_withoutValues = false;
    m_failureCause.clear();
    if (!prepareRequest(frame, resends))
        return false;

    // Out of step after a dump or a set answered on a resend or failed at
    // its limit: the next one of its kind goes out after a marked read,
    // whose answer proves every earlier transmission answered (docs/line.md).
    // Where none can be built, the timed wait below holds it instead.
    const char letter = requestLetter();
    if (m_ledger.outOfStep(letter) && !m_ledger.confirming()) {
        const QByteArray read = m_ledger.markedRead();
        if (!read.isEmpty()) {
            m_ledger.forgetWait(letter);
            m_ledger.markBefore(frame, resends);
            const QString text = markBeforeText(letter);
            setDetail(text);
            siteLog(text);
            prepareRequest(read, std::max(1, m_resendLimit));
        }
    }
    // Held by the agent; where no marked read can be built, a dump also
    // waits out the answers still owed to an earlier dump, a set those owed
    // to an earlier set (docs/line.md). A read takes only a reply that names
    // its codes: it waits for nothing but the agent's hold. What arrives
    // while a request is held is dropped.
    const qint64 now = m_clock.elapsed();
    m_holdUntil = m_hold ? now + m_currentTimeout : now;
    const qint64 owed = owedWaitMs(now);
    if (m_holdUntil > now || owed > 0) {
        m_hold = requestLetter() == 'R' ? 1 : 2;
        if (owed > 0)
            showHold(owed);
        m_driver->startReceiveTick(
            int(std::clamp<qint64>(holdWaitMs(now), m_timing.receiveTickMs, std::numeric_limits<int>::max())));
    } else {
        transmit();
    }
    return true;
}

bool KComManager::prepareRequest(const QByteArray &frame, int resends)
{
    const char letter = frame.isEmpty() ? '\0' : frame.at(0);
    switch (letter) {
    case 'H':
        m_currentTimeout = m_dumpTimeout;
        m_state = StateAwaitDump;
        // A damaged copy of an earlier dump must not vouch for this one.
        m_dumpMismatch = false;
        break;
    case 'R':
        m_currentTimeout = m_readTimeout;
        m_state = StateAwaitRead;
        break;
    case 'S':
        if (resends < 0)
            m_currentTimeout = m_timing.longSetTimeoutMs;
        else if (resends <= 1)
            m_currentTimeout = m_timing.shortSetTimeoutMs;
        else
            m_currentTimeout = m_setTimeout;
        m_state = StateAwaitSet;
        break;
    default:
        siteLog(QStringLiteral("KComManager::sendKyvaMsg - Unknown message type (%1)").arg(QChar::fromLatin1(letter)));
        return false;
    }
    m_resendLimit = resends < 0 ? 0 : resends;
    m_attempts = 0;
    m_transmissions = 0;
    m_received.clear();
    m_lastRequest = frame;
    m_capCuts = 0;
    m_inStepAt = 0;
    return true;
}

QString KComManager::markBeforeText(char letter)
{
    return QStringLiteral("Checking the line first: answers may still come to the last %1.")
        .arg(KLineLedger::kindWord(letter));
}

void KComManager::transmit()
{
    m_transmitDone = false;
    m_received.clear();
    ++m_transmitCount;
    ++m_transmissions;
    m_bytesSinceSend = 0;
    const bool dump = m_state == StateAwaitDump;
    const int diagnostic =
        m_attempts == 0 ? (dump ? kDiagDumpRequest : kDiagSend) : (dump ? kDiagResendDump : kDiagResend);
    m_driver->sendFrame(m_lastRequest);
    const qint64 now = m_clock.elapsed();
    m_longestGapMs = m_attempts == 0 ? 0 : std::max(m_longestGapMs, now - m_lastSentMs);
    m_lastSentMs = now;
    if (m_attempts == 0)
        m_firstSentMs = m_lastSentMs;
    if (s_timingProbe)
        s_timingProbe(TimingPoint::RequestWritten);
    m_transmitDone = true;
    m_resendPending = false;
    m_hold = 0;
    m_ledger.requestSent(m_lastRequest, m_attempts);
    m_driver->startReceiveTick(m_timing.receiveTickMs);
    // One bound per transmission, counted from here for reads, sets and dumps
    // alike: no byte that arrives restarts or stops it; a damaged reply may
    // only bring it forward (docs/line.md).
    const int bound = requestBoundMs();
    m_boundDiag = dump ? kDiagBound : diagnostic;
    m_boundEndMs = now + bound;
    m_capEndMs = m_boundEndMs;
    m_driver->startRequestBound(bound);
    // A dump's announcement has its own time-out from here, shorter than the
    // cap; the dump's bytes then restart the dump time-out (from the last byte).
    if (dump)
        m_driver->startResponseTimer(replyTimeoutMs(), diagnostic);
    else if (!m_disconnectWait)
        m_driver->stopResponseTimer();
}

void KComManager::bringBoundForward(qint64 ms)
{
    // Only ever sooner: a bound that has run out (its expiry may be reading
    // the bytes that brought us here) stays run out.
    const qint64 now = m_clock.elapsed();
    if (m_boundEndMs - now <= ms)
        return;
    m_boundEndMs = now + ms;
    m_driver->startRequestBound(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
}

int KComManager::slowestBaud() const
{
    const int configured = m_session ? m_session->getBaudRate() : 0;
    return std::max(1, isDirect() && configured > 0 ? configured : m_timing.networkBaud);
}

qint64 KComManager::lineMs(std::uint32_t bytes) const
{
    return lineMsAt(bytes, slowestBaud());
}

qint64 KComManager::lineMsAt(std::uint32_t bytes, int baud)
{
    // Ten bits a byte on the line.
    const qint64 speed = std::max(1, baud);
    return (qint64(bytes) * 10 * 1000 + speed - 1) / speed;
}

int KComManager::dumpBaud() const
{
    return std::min(slowestBaud(), std::max(1, m_timing.slowestSiteBaud));
}

int KComManager::replyTimeoutMs() const
{
    std::uint32_t longest = KBSMP::longestReply(m_lastRequest, 0);
    if (longest == 0)
        longest = kMaxFrameBytes;
    return int(std::min<qint64>(qint64(m_currentTimeout) + lineMs(longest), std::numeric_limits<int>::max()));
}

qint64 KComManager::replyLineMs() const
{
    std::uint32_t longest = KBSMP::longestReply(m_lastRequest, 0);
    if (longest == 0)
        longest = kMaxFrameBytes;
    qint64 ms = lineMs(longest);
    if (requestLetter() == 'H') {
        // The announcement as a read's reply, then the announced bytes at the
        // slowest speed a site can be set to.
        const std::uint32_t withDump = KBSMP::longestReply(m_lastRequest, m_expectedDumpSize);
        ms += lineMsAt(withDump == 0 ? kMaxFrameBytes : m_expectedDumpSize, dumpBaud());
    }
    return ms;
}

int KComManager::requestBoundMs() const
{
    // A dump's cap; a marked read's first transmission adds the longest
    // replies of the transmissions still owed, which the controller sends
    // before its answer: they were on their way before it went out, so a
    // resend of the read waits for its own reply alone.
    const qint64 owed =
        requestLetter() == 'R' && m_ledger.atMarkedRead() && m_attempts == 0 ? m_ledger.owedLineMs() : 0;
    return int(std::min<qint64>(qint64(m_currentTimeout) + replyLineMs() + owed, std::numeric_limits<int>::max()));
}

void KComManager::resendKyvaMsg()
{
    // Bytes came during the dump's transmission: they may be the start of
    // its answer, whose rest the controller may still be sending, and the
    // resend's answer comes behind it. A dump names nothing: the resend goes
    // out once a marked read has been answered (docs/line.md). A silent
    // transmission is sent again at once.
    if (m_ledger.resendAfterMarkedRead(requestLetter(), m_bytesSinceSend) && holdResendBehindMarkedRead())
        return;
    resendNow();
}

bool KComManager::holdResendBehindMarkedRead()
{
    const QByteArray read = m_ledger.markedRead();
    if (read.isEmpty())
        return false;
    m_heldResend = {m_resendLimit,  m_attempts,         m_transmissions,   m_inStepAt,
                    m_capCuts,      m_firstSentMs,      m_lastSentMs,      m_longestGapMs,
                    m_dumpMismatch, m_mismatchComputed, m_mismatchReceived};
    // Every transmission since the line was last in step may still be
    // answered, this one among them.
    m_ledger.markBeforeResend(m_lastRequest, m_resendLimit, m_transmissions - m_inStepAt, replyLineMs());
    const QString text = QStringLiteral("Checking the line first: the rest of the buffer's answer may still come.");
    setDetail(text);
    siteLog(text);
    prepareRequest(read, std::max(1, m_resendLimit));
    transmit();
    return true;
}

void KComManager::resumeHeldResend()
{
    const HeldResend held = m_heldResend;
    prepareRequest(m_ledger.suspectRequest(), held.resendLimit);
    m_attempts = held.attempts;
    m_transmissions = held.transmissions;
    m_capCuts = held.capCuts;
    m_firstSentMs = held.firstSentMs;
    m_lastSentMs = held.lastSentMs;
    m_longestGapMs = held.longestGapMs;
    m_dumpMismatch = held.dumpMismatch;
    m_mismatchComputed = held.mismatchComputed;
    m_mismatchReceived = held.mismatchReceived;
    // Answered in turn: every transmission before the resend has been.
    m_inStepAt = held.attempts + 1;
    siteLog(QStringLiteral("The marked read was answered: the line is in step, the buffer is asked for again."));
    resendNow();
}

void KComManager::resendNow()
{
    ++m_attempts;
    m_received.clear();
    const auto byteAt = [this](int i) -> unsigned {
        return i < m_lastRequest.size() ? std::uint8_t(m_lastRequest.at(i)) : 0u;
    };
    // Not site-tagged; bytes 7 and 6 are the code of most requests.
    KActivityLog::Write(QString::asprintf("resendKyvaMsg: type:%u code:%02X%02X %c", byteAt(0), byteAt(7), byteAt(6),
                                          char('0' + m_state)));

    if (m_resendLimit < 3) {
        setDetail(QStringLiteral("Resending message (%1)").arg(m_attempts));
        setMeter(m_attempts * 3);
    } else {
        setMeter(m_attempts);
        if (m_attempts % 3 == 0)
            setDetail(QStringLiteral("Resending message (%1)").arg(std::min(m_attempts / 3, 4)));
    }
    if (m_state == StateCollectDump)
        m_state = StateAwaitDump;
    // Resends carry their own diagnostic number.
    transmit();
}

void KComManager::cancelRequest()
{
    m_state = StateIdle;
    m_driver->stopResponseTimer();
    m_driver->stopRequestBound();
    m_driver->stopReceiveTick();
    m_disconnectWait = false;
    m_resendPending = false;
    forgetOwedAnswers();
}

void KComManager::forgetOwedAnswers()
{
    m_ledger.forgetOwed();
}

void KComManager::beginDownload(const KComAgent *agent)
{
    m_ledger.beginDownload(agent);
}

qint64 KComManager::owedWaitMs(qint64 now)
{
    return m_ledger.waitMs(requestLetter(), now);
}

qint64 KComManager::holdWaitMs(qint64 now) const
{
    // Until the agent's hold and the answers owed are over, or the line has
    // failed to go quiet for as long as it may.
    return std::max(m_holdUntil - now, m_ledger.holdMs(requestLetter(), now));
}

qint64 KComManager::owedWaitFor(char letter) const
{
    const qint64 now = m_clock.elapsed();
    // Out of step, it goes after a marked read where one can be built.
    if (m_ledger.givenUp(letter, now) || (m_ledger.outOfStep(letter) && m_ledger.canMark()))
        return 0;
    return m_ledger.waitMs(letter, now);
}

KLineLedger::Bound KComManager::lineBound() const
{
    // A dump's transmission ends at its cap, its announced bytes counted.
    return {m_resendLimit + 1, requestBoundMs()};
}

void KComManager::bytesUnclaimed(const QByteArray &bytes)
{
    m_ledger.bytesWithNoRequest(bytes);
}

QString KComManager::owedWaitText(char letter, qint64 waitMs) const
{
    const qint64 latest = std::min(m_ledger.latestMs(letter), m_ledger.giveUpAt(letter)) - m_clock.elapsed();
    return QStringLiteral("Waiting for a quiet line: answers may still come to the last %1 (%2 s, at most %3 s).")
        .arg(KLineLedger::kindWord(letter))
        .arg((waitMs + 999) / 1000)
        .arg((std::max<qint64>(latest, waitMs) + 999) / 1000);
}

void KComManager::showHold(qint64 waitMs)
{
    const QString text = owedWaitText(requestLetter(), waitMs);
    setDetail(text);
    siteLog(text);
}

void KComManager::releaseAgent(const KComAgent *agent)
{
    m_ledger.releaseAgent(agent);
    if (!agent || m_agent != agent)
        return;
    cancelRequest();
    m_agent = nullptr;
}

void KComManager::resetRequest()
{
    m_state = StateIdle;
    m_driver->stopLinkWaitTimer();
    m_driver->stopReceiveTick();
    m_driver->stopResponseTimer();
    m_driver->stopRequestBound();
    m_resendPending = false;
    m_received.clear();
    // Answers still owed by the link that went down never come, and what it
    // showed goes with it.
    m_ledger.forgetLine();
}

void KComManager::waitBeforeDisconnect()
{
    // A request still pending ends with its reply or with the pause.
    m_driver->stopRequestBound();
    m_driver->startResponseTimer(m_timing.disconnectPauseMs, 0);
    m_disconnectWait = true;
}

void KComManager::handshakeOn()
{
    m_driver->handshakeOn();
}

void KComManager::handshakeOff()
{
    m_driver->handshakeOff();
}

bool KComManager::isHandshakeOn() const
{
    return m_driver->isHandshakeOn();
}

// ---- delivering ------------------------------------------------------------

void KComManager::settleAfterResends()
{
    // Answered after resends: the other transmissions may still be answered.
    // Reads name the codes they answer; a dump does not tell which
    // transmission it answers, nor does a set acknowledged with the session
    // code alone: the next one of its kind goes out after a marked read, or,
    // where none can be built, after a quiet line.
    // A marked read before a resend proved the transmissions before it
    // answered: only those after it are owed.
    const int others = m_attempts - m_inStepAt;
    if (others <= 0)
        return;
    m_ledger.owe(others, replyLineMs());
    const char letter = requestLetter();
    if (!KLineLedger::waitsForOwed(letter))
        return;
    m_ledger.putOutOfStep(letter);
    const qint64 now = m_clock.elapsed();
    const qint64 quiet =
        m_ledger.answeredAfterResends(letter, others, now, m_firstSentMs, m_currentTimeout, lineBound());
    if (m_ledger.canMark()) {
        siteLog(QStringLiteral("Answered after %1 resends: the next %2 goes out after a marked read (reads do not "
                               "wait).")
                    .arg(others)
                    .arg(KLineLedger::kindWord(letter)));
        return;
    }
    siteLog(QStringLiteral("Answered after %1 resends: the next %2 waits for a line quiet for %3 ms (at most %4 ms) "
                           "for the other answers (reads do not wait).")
                .arg(others)
                .arg(KLineLedger::kindWord(letter))
                .arg(quiet)
                .arg(qint64(others) * quiet));
}

void KComManager::deliverFrame(const QByteArray &frame)
{
    m_driver->stopRequestBound();
    m_ledger.replyTaken(m_lastRequest, frame, frame.size(), m_attempts);
    if (m_ledger.atMarkedRead()) {
        // Answered in turn: whatever the controller still owed came before
        // this reply. Its own other transmissions may still be answered.
        const bool before = m_ledger.atMarkBefore();
        const bool beforeResend = m_ledger.atMarkBeforeResend();
        m_ledger.markedReadAnswered(m_attempts, replyLineMs());
        if (beforeResend) {
            resumeHeldResend();
            return;
        }
        if (before) {
            // The request held behind it goes out now, as its first transmission.
            siteLog(QStringLiteral("The marked read was answered: the line is in step."));
            prepareRequest(m_ledger.heldRequest(), m_ledger.heldResends());
            transmit();
            return;
        }
        const char letter = m_ledger.suspectRequest().isEmpty() ? 'H' : m_ledger.suspectRequest().at(0);
        const KLineLedger::Verdict verdict = m_ledger.clearingReadAnswered(frame);
        prepareRequest(m_ledger.suspectRequest(), m_ledger.suspectResends());
        if (verdict == KLineLedger::Verdict::Take) {
            siteLog(QStringLiteral("Nothing but the read's reply came: the %1 identical to an earlier one is taken.")
                        .arg(letter == 'S' ? QStringLiteral("set reply") : QStringLiteral("dump")));
            m_state = StateIdle;
            const QByteArray held = m_ledger.takeHeldReply();
            if (letter == 'S')
                handFrame(held);
            else
                takeDump(held);
            return;
        }
        m_state = StateIdle;
        const QString what = letter == 'S' ? QStringLiteral("the set is sent again")
                                           : QStringLiteral("the dump is asked for again");
        siteLog(QStringLiteral("%1: %2.")
                    .arg(m_ledger.clearingSawMore() ? QStringLiteral("Other bytes came before the read's reply")
                                                    : QStringLiteral("The line has shown copies"),
                         what));
        if (letter == 'S' && m_ledger.suspectResends() <= 0) {
            // A set allowed no resend is not sent again.
            failCopies(StateAwaitSet);
            return;
        }
        sendKyvaMsg(m_agent, m_ledger.suspectRequest(), m_ledger.suspectResends());
        return;
    }
    settleAfterResends();
    if (requestLetter() == 'S') {
        // A set reply a copy could be (the session code's acknowledgement of
        // an earlier set): cleared before it is taken.
        const bool asked = m_ledger.askedAgain();
        switch (m_ledger.setReplyArrived(m_lastRequest, m_resendLimit, frame)) {
        case KLineLedger::Verdict::Take:
            if (!asked)
                m_ledger.answerDelivered();
            break;
        case KLineLedger::Verdict::Fail:
            failCopies(StateAwaitSet);
            return;
        default:
            confirmReply(frame.size());
            return;
        }
    } else {
        m_ledger.answerDelivered();
    }
    handFrame(frame);
}

void KComManager::handFrame(const QByteArray &frame)
{
    if (s_timingProbe)
        s_timingProbe(TimingPoint::ReplyTaken);
    KComAgent *agent = m_agent;
    const int kind = agent ? agent->agentKind() : -1;
    if (kind >= KComAgent::KindConnection && kind <= KComAgent::KindDownload) {
        agent->replyReceived(frame);
        return;
    }
    showBox(frame.isEmpty() ? QStringLiteral("default receive (2)") : QStringLiteral("default receive (1)"),
            QStringLiteral("DEBUG"), MB_OK);
}

void KComManager::failCopies(int failedState)
{
    const bool set = failedState == StateAwaitSet;
    siteLog(QStringLiteral("The %1 was answered with a copy of an earlier reply, %2 times: it is not taken.")
                .arg(set ? QStringLiteral("set") : QStringLiteral("dump asked again"))
                .arg(m_ledger.suspectResends() + 1));
    m_failureCause = set ? QStringLiteral("Copies of earlier replies kept coming in place of the set's answer.")
                         : QStringLiteral("Copies of earlier buffers kept coming in place of the buffer asked for.");
    // Its own answer may still come: the next one of its kind goes out after
    // a marked read.
    m_ledger.endConfirm();
    m_ledger.owe(1, replyLineMs());
    m_ledger.putOutOfStep(requestLetter());
    failRequest(failedState, false, false);
}

void KComManager::deliverDump(const QByteArray &bytes)
{
    m_driver->stopRequestBound();
    m_ledger.replyTaken(m_lastRequest, bytes, m_announceSize + bytes.size(), m_attempts);
    settleAfterResends();
    const bool asked = m_ledger.askedAgain();
    switch (m_ledger.dumpArrived(m_agent, m_lastRequest, m_resendLimit, bytes)) {
    case KLineLedger::Verdict::Take:
        if (asked)
            siteLog(QStringLiteral("The dump asked again was answered: its answer is taken."));
        else
            m_ledger.answerDelivered();
        takeDump(bytes);
        return;
    case KLineLedger::Verdict::Fail:
        failCopies(StateCollectDump);
        return;
    default:
        if (asked)
            siteLog(QStringLiteral("The dump asked again was answered with a copy of a buffer of this "
                                   "download."));
        confirmReply(bytes.size());
        return;
    }
}

void KComManager::takeDump(const QByteArray &bytes)
{
    if (s_timingProbe)
        s_timingProbe(TimingPoint::ReplyTaken);
    KComAgent *agent = m_agent;
    if (agent && agent->agentKind() == KComAgent::KindDownload) {
        agent->bufferReceived(bytes, KComAgent::DumpAccepted);
        return;
    }
    showBox(QStringLiteral("default dump (1)"), QStringLiteral("DEBUG"), MB_OK);
}

void KComManager::confirmReply(qsizetype size)
{
    // A copy of an earlier reply (answered twice, or late) cannot be told
    // from the answer by its bytes: its own answer may still come. A marked
    // read goes out first: a controller answers it after whatever it still
    // owes, and no copy of an earlier reply answers it, so nothing else
    // arriving before its reply means the reply was the answer.
    const bool set = requestLetter() == 'S';
    m_ledger.owe(1, replyLineMs());
    const QByteArray read = m_ledger.markedRead();
    siteLog(QStringLiteral("A %1 of %2 bytes identical to one taken earlier%3: %4")
                .arg(set ? QStringLiteral("set reply") : QStringLiteral("dump"))
                .arg(size)
                .arg(set ? QStringLiteral(" on this link") : QStringLiteral(" in this download"))
                .arg(read.isEmpty() ? QStringLiteral("after a quiet line, it is asked for again before it is taken.")
                                    : QStringLiteral("a read goes out before it is taken.")));
    if (!read.isEmpty()) {
        sendKyvaMsg(m_agent, read, std::max(1, m_ledger.suspectResends()));
        return;
    }
    m_ledger.askingAgain(m_clock.elapsed(), m_firstSentMs, m_currentTimeout, lineBound());
    sendKyvaMsg(m_agent, m_ledger.suspectRequest(), m_ledger.suspectResends());
}

// Reports the failure of the pending request to its agent. `failedState` is
// the message state the request was in.
void KComManager::failRequest(int failedState, bool afterChecksumError, bool wasSent)
{
    m_driver->stopRequestBound();
    if (m_ledger.atMarkedRead()) {
        // The marked read was not answered: what the line still holds cannot
        // be told apart, so the request it went before (or the reply it was
        // to clear) is not taken. Its own transmissions are owed now too.
        m_ledger.owe(m_transmissions, replyLineMs());
        const bool before = m_ledger.atMarkBefore();
        const bool beforeResend = m_ledger.atMarkBeforeResend();
        const QByteArray served = m_ledger.suspectRequest();
        const char letter = served.isEmpty() ? 'H' : served.at(0);
        if (beforeResend) {
            siteLog(QStringLiteral("The marked read was not answered: the buffer is not asked for again."));
            m_failureCause = QStringLiteral("The controller did not answer the read sent before its buffer was "
                                            "asked for again.");
        } else if (before) {
            siteLog(QStringLiteral("The marked read was not answered: the %1 is not sent.")
                        .arg(KLineLedger::kindWord(letter)));
            m_failureCause = letter == 'S'
                                 ? QStringLiteral("The controller did not answer the read sent before the set was sent.")
                                 : QStringLiteral("The controller did not answer the read sent before the buffer was "
                                                  "asked for.");
        } else {
            siteLog(QStringLiteral("The read before the %1 asked again was not answered: it is not taken.")
                        .arg(letter == 'S' ? QStringLiteral("set") : QStringLiteral("dump")));
            m_failureCause = letter == 'S' ? QStringLiteral("The controller did not answer the read sent before "
                                                            "its set was sent again.")
                                           : QStringLiteral("The controller did not answer the read sent before its "
                                                            "buffer was asked for again.");
        }
        failedState = letter == 'S' ? StateAwaitSet : StateCollectDump;
        prepareRequest(served, m_ledger.suspectResends());
        m_state = StateIdle;
        if (beforeResend) {
            // Its transmissions were counted owed when the read went out.
            m_ledger.putOutOfStep(letter);
        } else if (!before) {
            // The answer to the request under suspicion may still come.
            m_ledger.owe(1, replyLineMs());
            m_ledger.putOutOfStep(letter);
        }
        wasSent = false;
    }
    m_ledger.endConfirm();
    const char letter = requestLetter();
    // A request held until it gave up, or behind a marked read, owes nothing
    // and leaves the line as it was.
    if (wasSent) {
        m_ledger.owe(m_transmissions - m_inStepAt, replyLineMs());
        if (KLineLedger::waitsForOwed(letter) && (m_resendLimit > 0 || letter == 'H'))
            m_ledger.putOutOfStep(letter);
        m_ledger.failedAtLimit(letter, m_resendLimit, m_clock.elapsed(), m_firstSentMs, m_lastSentMs, m_longestGapMs,
                               lineBound());
    }
    KComAgent *agent = m_agent;
    const int kind = agent ? agent->agentKind() : -1;
    if (failedState == StateCollectDump && kind == KComAgent::KindDownload) {
        agent->bufferReceived(QByteArray(), KComAgent::DumpFailed);
        return;
    }
    if (kind >= KComAgent::KindConnection && kind <= KComAgent::KindDownload) {
        agent->replyReceived(QByteArray());
        return;
    }
    showBox(afterChecksumError ? QStringLiteral("default receive (2)") : QStringLiteral("default"),
            QStringLiteral("DEBUG"), MB_OK);
}

void KComManager::reportExhausted(const QString &logText)
{
    m_attempts = 0;
    setDetail(QStringLiteral("Communication failure"));
    setMeter(4);
    siteLog(logText);
}

// ---- collecting ------------------------------------------------------------

bool KComManager::removeInsertedErrorFrame()
{
    // 'E', '1' or '2', 0x00, three bytes, ESC, sum high, ESC, sum low: a
    // controller may slip one into a reply stream.
    const qsizetype n = m_received.size();
    if (n < 10)
        return false;
    const auto *b = reinterpret_cast<const std::uint8_t *>(m_received.constData() + n - 10);
    if (b[0] != 'E' || (b[1] != '1' && b[1] != '2') || b[2] != 0x00 || b[6] != KBSMP::ESC || b[8] != KBSMP::ESC)
        return false;
    std::uint16_t sum = 0;
    for (int i = 0; i < 6; ++i)
        sum = std::uint16_t(sum + b[i]);
    if (sum != std::uint16_t((b[7] << 8) + b[9]))
        return false;
    m_received.chop(10);
    return true;
}

void KComManager::ModemConnectStatus(std::uint8_t byte)
{
    m_receivedActivity = true;
    ++m_bytesSinceSend;
    m_lastByteMs = m_clock.elapsed();
    m_ledger.byteArrived(m_lastByteMs);
    // A byte with no request out: a dump's letter shows the line delivers
    // dumps nothing asked for (a copy, or one owed).
    const auto unasked = [this, byte] { m_ledger.bytesWithNoRequest(QByteArray(1, char(byte))); };
    if (m_state == StateIdle) {
        unasked();
        return;
    }
    // A held request has not gone out yet: nothing received now can answer
    // it (a late reply to the earlier request is what the hold lets pass).
    if (m_hold) {
        unasked();
        return;
    }
    // After a damaged reply the resend is due a tick after the last byte
    // (rxTimedOut), at the latest at the bound.
    if (m_resendPending && m_state != StateCollectDump)
        m_driver->startReceiveTick(m_timing.receiveTickMs);
    // A byte beyond the announced size: this copy is not the dump asked for.
    if (m_state == StateCollectDump && m_received.size() >= qsizetype(m_expectedDumpSize)) {
        siteLog(QStringLiteral("More bytes than the announced dump size (%1) arrived.").arg(m_expectedDumpSize));
        m_ledger.dumpOverran();
        // Nor can it vouch for a damaged copy that matches it: a stray
        // announcement ahead of the real one shifts every copy alike.
        m_dumpMismatch = false;
        m_capCuts = 0;
        m_driver->stopResponseTimer();
        m_driver->stopReceiveTick();
        endTransmission(StateCollectDump);
        return;
    }

    if (m_state >= StateAwaitRead && m_state <= StateCollectDump && byte == KBSMP::CR && removeInsertedErrorFrame())
        return;

    if (m_state >= StateAwaitRead && m_state <= StateAwaitDump && m_received.isEmpty()) {
        const char expected = m_state == StateAwaitRead ? 'T' : m_state == StateAwaitSet ? 'U' : 'I';
        const bool starts = byte == std::uint8_t(expected) || (byte == 'E' && m_transmitDone);
        if (!starts) {
            // A dump's letter while a read or a set is out: no dump was asked.
            if (byte == 'I')
                m_ledger.strayDumpLetter();
            return;
        }
        m_ledger.replyStarts();
    }

    m_received.append(char(byte));
    ++m_replyBytesTaken;
    switch (m_state) {
    case StateAwaitRead:
    case StateAwaitSet:
    case StateAwaitDump:
        // The time-out runs on from the sending: it was lengthened there by
        // the longest reply's time on the slowest line.
        if (m_received.size() > kMaxFrameBytes) {
            // A peer streaming bytes without an end: drop them and wait on.
            m_received.clear();
            m_driver->startReceiveTick(m_timing.receiveTickMs);
            return;
        }
        frameCheck();
        break;
    case StateCollectDump:
        dumpCheck();
        break;
    case StateDialling:
        siteLog(QStringLiteral("ModemConnectStatus: Unexpected State."));
        break;
    default:
        break;
    }
}

void KComManager::passOver()
{
    m_ledger.replyPassedOver(m_received);
    m_received.clear();
    m_driver->startReceiveTick(m_timing.receiveTickMs);
}

void KComManager::frameCheck()
{
    const qsizetype n = m_received.size();
    if (std::uint8_t(m_received.at(n - 1)) != KBSMP::CR) {
        m_driver->startReceiveTick(m_timing.receiveTickMs);
        return;
    }
    int escapes = 0;
    for (qsizetype i = n - 2; i >= 0 && std::uint8_t(m_received.at(i)) == KBSMP::ESC; --i)
        ++escapes;
    if (escapes % 2 == 1) {
        // The CR is escaped data; the frame goes on.
        m_driver->startReceiveTick(m_timing.receiveTickMs);
        return;
    }
    if (n < 10) {
        m_received.clear();
        m_driver->startReceiveTick(m_timing.receiveTickMs);
        return;
    }

    std::uint16_t computed = 0;
    std::uint16_t received = 0;
    // Before a marked read's answer come the answers owed: a letter among
    // their bytes may have begun a frame that runs on into the read's reply.
    // Its reply is no longer than its longest, so only the last bytes are
    // looked at for its start.
    if (m_ledger.atMarkedRead() && !KBSMP::checkFrame(m_received)) {
        const qsizetype longest = qsizetype(KBSMP::longestReply(m_lastRequest, 0));
        for (qsizetype i = std::max<qsizetype>(1, n - longest); i + 10 <= n; ++i) {
            if (m_received.at(i) == 'T' && KBSMP::checkFrame(m_received.mid(i))) {
                m_received = m_received.mid(i);
                break;
            }
        }
    }
    // A trailer without its ESC bytes counts as a damaged frame too.
    if (!KBSMP::checkFrame(m_received, &computed, &received)) {
        siteLog(QStringLiteral("Buffer checksum error #1 (%1/%2 %3)").arg(computed).arg(received).arg(n) +
                QLatin1Char('\n') + hexDump(m_received));
        // The damaged frame is dropped: what comes after it starts a frame of
        // its own, and no later byte checks this one again.
        m_received.clear();
        if (m_ledger.atMarkedRead()) {
            // Before a marked read's answer come the answers owed, whose
            // bytes may look like a frame: its transmission ends at its bound.
            m_driver->startReceiveTick(m_timing.receiveTickMs);
            return;
        }
        if (m_attempts < m_resendLimit) {
            // Sent again one time-out after the damaged reply, or at the
            // transmission's bound when that comes first; bytes after it
            // bring it forward to a receive tick after the last of them
            // (docs/line.md).
            // A second damaged frame changes nothing: its bytes came after
            // the first and bring the resend forward as any others do.
            if (!m_resendPending) {
                m_resendPending = true;
                m_bytesAtDamage = m_bytesSinceSend;
                bringBoundForward(m_currentTimeout);
            }
            m_driver->startReceiveTick(m_timing.receiveTickMs);
        } else {
            const int failedState = m_state;
            m_driver->stopResponseTimer();
            m_driver->stopReceiveTick();
            m_resendPending = false;
            m_state = StateIdle;
            failRequest(failedState, true);
        }
        return;
    }

    const int kind = messageType(m_received);
    if (kind != m_state) {
        // An error frame, or a reply that is not this request's.
        m_received.clear();
        m_driver->startReceiveTick(m_timing.receiveTickMs);
        return;
    }
    if (KBSMP::isEmptyReadReply(m_received, m_lastRequest)) {
        // Status 0 and not one of the values asked for: no answer. The read
        // is sent again at its time-out and fails at the resend limit.
        siteLog(QStringLiteral("A read reply without values was passed over.\n") + hexDump(m_received));
        m_withoutValues = true;
        m_received.clear();
        m_driver->startReceiveTick(m_timing.receiveTickMs);
        return;
    }
    if (!KBSMP::replyAnswers(m_received, m_lastRequest)) {
        // A whole reply to an earlier request (one that was sent again and
        // answered twice): it carries other values than those asked for.
        siteLog(QStringLiteral("A reply to an earlier request was passed over.\n") + hexDump(m_received));
        passOver();
        return;
    }
    if (m_ledger.atMarkedRead() && !m_ledger.answersMarkedRead(m_received)) {
        // A marked read asks what no read before it asked: a reply that does
        // not name all its codes is owed or a copy.
        siteLog(QStringLiteral("A reply to an earlier request was passed over.\n") + hexDump(m_received));
        passOver();
        return;
    }
    const bool resendWasPending = m_resendPending;
    m_state = StateIdle;
    m_driver->stopResponseTimer();
    m_driver->stopReceiveTick();
    m_resendPending = false;
    m_hold = 0;
    m_disconnectWait = false;

    if (kind == KindDump) {
        if (n > 4 && m_received.at(4) != 0) {
            siteLog(QStringLiteral("KComManager - dump announced with status %1.").arg(std::uint8_t(m_received.at(4))));
        }
        m_state = StateCollectDump;
        m_announceSize = n;
        m_received.clear();
        m_driver->startReceiveTick(m_timing.receiveTickMs);
        m_driver->startResponseTimer(m_currentTimeout, kDiagDumpAnnounced);
        // Announced after a damaged frame: no resend is due, the dump has
        // its cap from the sending again.
        if (resendWasPending && m_boundEndMs < m_capEndMs) {
            m_boundEndMs = m_capEndMs;
            m_driver->startRequestBound(int(std::max<qint64>(0, m_capEndMs - m_clock.elapsed())));
        }
        return;
    }
    const QByteArray frame = m_received;
    m_received.clear();
    deliverFrame(frame);
}

void KComManager::dumpCheck()
{
    const qsizetype n = m_received.size();
    if (m_expectedDumpSize == 0 || n != qsizetype(m_expectedDumpSize)) {
        // The dump time-out counts from the last byte received.
        m_driver->startReceiveTick(m_timing.receiveTickMs);
        m_driver->startResponseTimer(m_currentTimeout, kDiagDumpAnnounced);
        return;
    }
    const std::uint16_t computed = KBSMP::sum16(m_received.constData(), n - 2);
    const std::uint16_t received =
        std::uint16_t(std::uint8_t(m_received.at(n - 2)) | (std::uint8_t(m_received.at(n - 1)) << 8));
    const bool sameDamagedDump = m_dumpMismatch && m_mismatchComputed == computed && m_mismatchReceived == received;

    if (computed == received || sameDamagedDump) {
        if (sameDamagedDump)
            siteLog(QStringLiteral("Dump accepted with a checksum error: the same copy arrived twice (%1/%2 sz=%3)")
                        .arg(computed)
                        .arg(received)
                        .arg(n));
        m_driver->stopResponseTimer();
        m_driver->stopReceiveTick();
        m_dumpMismatch = false;
        m_disconnectWait = false;
        m_state = StateIdle;
        const QByteArray bytes = m_received;
        m_received.clear();
        deliverDump(bytes);
        return;
    }

    m_driver->stopResponseTimer();
    m_dumpMismatch = true;
    m_mismatchComputed = computed;
    m_mismatchReceived = received;
    // Raw log bytes of a dump: no variable's value among them.
    siteLog(QStringLiteral("Buffer checksum error #2 (%1/%2 sz=%3)").arg(computed).arg(received).arg(n) +
            QLatin1Char('\n') + hexDump(m_received, false));
    if (m_attempts >= m_resendLimit) {
        // A dump that keeps arriving damaged fails within the resend limit.
        if (m_resendLimit != 0)
            reportExhausted(QStringLiteral("Communication failure"));
        m_driver->stopReceiveTick();
        m_received.clear();
        m_state = StateIdle;
        m_resendPending = false;
        failRequest(StateCollectDump, true);
        return;
    }
    // Asked for again one time-out later, or at the cap when that comes
    // first; a byte beyond the size ends the transmission at once.
    siteLog(QStringLiteral("Continue collecting dump until timeout."));
    m_resendPending = true;
    bringBoundForward(m_currentTimeout);
}

void KComManager::readSerialInput()
{
    if (isNetwork())
        return;
    QPointer<KComDriver> driver(m_driver.get());
    // Bytes are taken while idle too (the collector drops them): left in the
    // line's buffer, a device that chatters between requests would grow it
    // without bound until the next transmission clears it.
    while (m_state != StateDialling && driver && m_driver->bytesAvailable() > 0) {
        const QByteArray bytes = m_driver->readBytes(kSerialReadChunk);
        if (bytes.isEmpty())
            break;
        // Once a reply is delivered, the rest of this batch came before any
        // request that follows it, so it cannot be that request's reply.
        const quint64 transmission = m_transmitCount;
        const bool wasIdle = m_state == StateIdle;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if ((!wasIdle && m_state == StateIdle) || m_transmitCount != transmission) {
                // Bytes behind a reply, before anything asked for them.
                bytesUnclaimed(bytes.mid(i));
                break;
            }
            ModemConnectStatus(std::uint8_t(bytes.at(i)));
        }
    }
    // While a request waits, keep the tick running whatever the last byte was.
    if (m_state >= StateAwaitRead && m_state <= StateCollectDump && !m_driver->isReceiveTickRunning())
        m_driver->startReceiveTick(m_timing.receiveTickMs);
}

// ---- timers ----------------------------------------------------------------

void KComManager::endDisconnectPause()
{
    m_disconnectWait = false;
    KComAgent *agent = m_agent;
    if (agent && agent->agentKind() == KComAgent::KindConnection)
        agent->waitElapsed();
    else
        showBox(QStringLiteral("default"), QStringLiteral("DEBUG"), MB_OK);
}

void KComManager::rxTimedOut()
{
    // A resend after a damaged reply is due at the transmission's bound,
    // brought forward (requestBoundElapsed), or a tick after the bytes that
    // followed it (below).
    if (m_hold && m_state != StateIdle) {
        // The held request goes out as its first transmission when its hold
        // ends and, a dump after a failed dump, when the line has been quiet
        // long enough (what arrives meanwhile is read and dropped).
        readSerialInput();
        const qint64 now = m_clock.elapsed();
        const qint64 owed = owedWaitMs(now);
        if (owed > 0 && m_ledger.givenUp(requestLetter(), now)) {
            // The line never went quiet for the answers owed: what it
            // delivers cannot be told from this request's answer.
            const QString text = QStringLiteral("The line never went quiet for the answers owed to the last %1.")
                                     .arg(KLineLedger::kindWord(requestLetter()));
            siteLog(text);
            const int heldState = m_state;
            m_hold = 0;
            m_state = StateIdle;
            m_driver->stopReceiveTick();
            m_ledger.forgetWait(requestLetter());
            reportExhausted(QStringLiteral("Communication failure"));
            setDetail(text);
            m_failureCause = text;
            failRequest(heldState == StateAwaitDump ? StateCollectDump : heldState, false, false);
            return;
        }
        const qint64 wait = holdWaitMs(now);
        if (wait > 0) {
            m_driver->startReceiveTick(
                int(std::clamp<qint64>(wait, m_timing.receiveTickMs, std::numeric_limits<int>::max())));
            return;
        }
        transmit();
        return;
    }
    if (m_state == StateIdle) {
        if (!m_driver->isResponseTimerRunning() && m_disconnectWait)
            endDisconnectPause();
        siteLog(QStringLiteral("::rxTimedOut."));
        return;
    }
    if (m_state == StateDialling) {
        pollDial();
        return;
    }
    if (m_resendPending && m_state != StateCollectDump && !m_disconnectWait && m_bytesSinceSend > m_bytesAtDamage) {
        // Bytes came after a damaged reply: sent again a tick after the last
        // of them, if that is before the bound (which nothing postpones).
        const qint64 rest = m_lastByteMs + m_timing.receiveTickMs - m_clock.elapsed();
        if (rest <= 0) {
            m_driver->stopResponseTimer();
            m_driver->stopReceiveTick();
            resendKyvaMsg();
            return;
        }
        m_driver->startReceiveTick(int(rest));
        return;
    }

    if (isDirect()) {
        const qint64 count = m_driver->outputQueueCount();
        if (count != 0 && count == m_lastOutputCount) {
            // Nothing left the line since the last tick: reopen it.
            const int stuckState = m_state;
            m_driver->stopReceiveTick();
            m_state = StateIdle;
            if (!m_driver->reopenPort()) {
                reportExhausted(QStringLiteral("Communication failure"));
                m_received.clear();
                failRequest(stuckState, true);
                return;
            }
            m_lastOutputCount = 0;
            if (m_attempts / 3 < m_resendLimit) {
                m_state = stuckState;
                resendKyvaMsg();
            } else {
                m_received.clear();
                failRequest(stuckState, true);
            }
            return;
        }
        m_lastOutputCount = count;
    }

    if (!isNetwork() && m_driver->bytesAvailable() > 0) {
        readSerialInput();
        return;
    }
    if (!m_driver->isResponseTimerRunning() && m_disconnectWait)
        endDisconnectPause();
    else
        m_driver->startReceiveTick(m_timing.receiveTickMs);
}

void KComManager::timedOut(int diagnostic, int capCuts)
{
    // Counted on while the same request is sent again.
    m_capCuts = capCuts;
    const int state = m_state;
    QString text =
        QStringLiteral("::timedOut ( emt=%1 usg=%2). bytes %3").arg(state).arg(diagnostic).arg(m_received.size());
    if (state >= StateAwaitRead && state <= StateCollectDump && m_bytesSinceSend > 0 && !m_disconnectWait)
        siteLog(QStringLiteral("No complete reply %1 ms after the request was sent (%2 bytes received).")
                    .arg(m_clock.elapsed() - m_lastSentMs)
                    .arg(m_bytesSinceSend));
    m_state = StateIdle;
    m_driver->stopReceiveTick();
    m_driver->stopRequestBound();

    if (m_disconnectWait) {
        endDisconnectPause();
        return;
    }
    if (state == StateCollectDump)
        text = QStringLiteral("Hist dump timeout error: buffsize = %1  (ds = %2)")
                   .arg(m_received.size())
                   .arg(m_expectedDumpSize);
    siteLog(text + QLatin1Char('\n') + hexDump(m_received, state != StateCollectDump));
    endTransmission(state);
}

void KComManager::endTransmission(int state)
{
    m_state = StateIdle;
    if (m_attempts >= m_resendLimit) {
        if (m_resendLimit != 0)
            reportExhausted(QStringLiteral("Communication failure"));
        m_received.clear();
        m_resendPending = false;
        if (state != StateDialling && state != StateIdle)
            failRequest(state, false);
        return;
    }
    if (state == StateDialling || state == StateIdle)
        return;

    KComAgent *agent = m_agent;
    if (agent && agent->agentKind() == KComAgent::KindConnection && agent->isAtRemoteCodeStart() && isDirect() &&
        m_attempts >= 1 && isHandshakeOn()) {
        siteLog(QStringLiteral("No response... Disabling Handshaking."));
        handshakeOff();
    }
    m_state = state;
    resendKyvaMsg();
}

void KComManager::requestBoundElapsed()
{
    if (m_state < StateAwaitRead || m_state > StateCollectDump || m_hold || m_disconnectWait)
        return;
    // Whatever bytes came (a dump's restart its time-out, nothing restarts
    // this), the transmission ends here.
    m_driver->stopResponseTimer();
    if (m_resendPending) {
        // After a damaged reply: sent again.
        m_capCuts = 0;
        m_driver->stopReceiveTick();
        resendKyvaMsg();
        return;
    }
    const bool dump = m_state == StateAwaitDump || m_state == StateCollectDump;
    if (dump)
        siteLog(QStringLiteral("Dump cut at its cap: %1 of %2 bytes after %3 ms (its time-out, and its bytes at %4 "
                               "baud).")
                    .arg(m_state == StateCollectDump ? m_received.size() : 0)
                    .arg(m_expectedDumpSize)
                    .arg(m_clock.elapsed() - m_lastSentMs)
                    .arg(dumpBaud()));
    const int cuts = dump ? m_capCuts + 1 : 0;
    if (cuts >= 2 && m_attempts < m_resendLimit) {
        // Slower than any speed a site can be set to, twice: a resend will
        // not cure the line.
        siteLog(QStringLiteral("The dump was cut at its cap twice in a row: it is not asked for again."));
        m_attempts = m_resendLimit;
    }
    timedOut(m_boundDiag, cuts);
}

void KComManager::onLinkWaitElapsed()
{
    if (isModem()) {
        // The wait before redialling is over.
        if (KComModemAgent *agent = m_modemAgent)
            agent->modemReply(true, QString());
        return;
    }
    // A peer that does not close after our half-close is closed by us, on the
    // relay as on TCP/IP, so that the session cannot stay in "disconnecting".
    const int type = m_driver->connectionType();
    if (type == KComSession::ConnTcp || type == KComSession::ConnRelay)
        m_driver->socket().closeNow();
}

// ---- modem dialling ----------------------------------------------------------

int KComManager::getRedialWait() const
{
    // A line that is still hanging up is asked again a second later.
    const zen::AtDialler *line = KModemLines::line(m_port);
    if (line && line->phase() == zen::AtDialler::HangingUp)
        return 1;
    const qint64 passed = std::max<qint64>(0, KPortTables::nowSeconds() - KPortTables::lastHangUp(m_port));
    return passed < kRedialWaitSeconds ? int(kRedialWaitSeconds - passed) : 0;
}

bool KComManager::dialModem(KComModemAgent *agent)
{
    const auto refuse = [this](const QString &text) {
        m_dialError = text;
        showBox(text, QStringLiteral("Modem"), MB_OK | MB_TASKMODAL);
        return false;
    };
    m_dialError.clear();
    m_modemAgent = agent;
    setMeter(0);
    if (const int wait = getRedialWait(); wait > 0) {
        m_driver->startLinkWaitTimer(wait * KPortTables::secondMs());
        return true;
    }
    if (m_state != StateIdle)
        return refuse(QStringLiteral("Modem is resetting.  Please wait and retry."));
    m_attempts = 0;
    m_resendLimit = 0;
    m_connectionName = m_session ? m_session->getModemName() : QString();
    m_dialText = m_session ? m_session->getHostName() : QString();
    const int channel = m_port - KModemLines::kFirstModemPort;
    m_dialDevice = QString::asprintf("TAPI:%u", unsigned(std::max(channel, 0)));

    // The number goes into the modem's dial command and the activity log: it
    // is checked before either sees it, and refused whole rather than cut.
    // The refusal shows it with its control characters (a line end would
    // split the log line the box is written to) as '?'.
    if (m_dialText.size() > kMaxDialNumberChars)
        return refuse(QStringLiteral("The phone number is longer than %1 characters and cannot be dialled.")
                          .arg(kMaxDialNumberChars));
    if (!zen::AtDialler::dialString(m_dialText, nullptr)) {
        QString shown = m_dialText;
        for (QChar &c : shown)
            if (!c.isPrint())
                c = QLatin1Char('?');
        return refuse(QStringLiteral("The phone number \"%1\" cannot be dialled: use digits and the dial "
                                     "characters * # , ! @ W P T A B C D only.")
                          .arg(shown));
    }
    siteLog(QStringLiteral("%1 dialing %2.").arg(m_connectionName, m_dialText));
    m_dialNumber = m_dialText;

    zen::AtDialler *line = KModemLines::line(m_port);
    if (line && line->owner() && line->owner() != this) {
        // Another site's call is on this line: its state is not ours to touch.
        siteLog(QStringLiteral("%1 is in use by another site.").arg(m_connectionName));
        return refuse(QStringLiteral("The modem line is busy: another site is using it.  Please retry."));
    }
    const std::optional<zen::ModemEntry> modem = zen::ModemList::modemFor(channel);
    QString why;
    if (!modem)
        why = QStringLiteral("no modem is configured on channel %1").arg(channel);
    zen::AtDialler::Timing timing;
    timing.timeLimitMs = m_timing.dialTimeLimitMs;
    timing.commandTimeoutMs = m_timing.modemCommandTimeoutMs;
    const int port = m_port;
    if (!line || !modem ||
        !line->dial(
            *modem, m_session ? m_session->getBaudRate() : 0, m_dialNumber, timing,
            [port](int progress) { return modemDialCallback(port, progress, 0, 0) != 0; }, &why)) {
        siteLog(QStringLiteral("%1 (%2): %3").arg(m_connectionName, m_dialDevice, why));
        refuse(QStringLiteral("Modem is not ready.  Please retry."));
        hangUpModem();
        return false;
    }
    line->setOwner(this);
    line->setCarrierLostHandler([this] { KEventGuard::Run(QStringLiteral("Modem"), [this] { onCarrierLost(); }); });
    m_modemLine = line;
    KPortTables::setDialStatusText(m_port, QString());
    KPortTables::setModemState(m_port, KPortTables::ModemDialling);
    m_state = StateDialling;
    m_dialCountdown = 1;
    m_driver->startReceiveTick(m_timing.dialPollMs);
    return true;
}

void KComManager::pollDial()
{
    zen::AtDialler *line = m_modemLine;
    int status = line ? line->dialStatus() : zen::AtDialler::StatusEnded;
    // A dial that answers "1" after it started is still dialling: polling
    // goes on rather than stopping for good.
    if (status == 1)
        status = zen::AtDialler::StatusDialling;

    switch (status) {
    case zen::AtDialler::StatusEnded: {
        m_driver->stopResponseTimer();
        m_resendPending = false;
        m_hold = 0;
        if (line)
            KPortTables::setDialStatusText(m_port, line->resultText());
        switch (KPortTables::modemState(m_port)) {
        case KPortTables::ModemIdle:
            hangUpModem();
            siteLog(QStringLiteral("Modem stopped by user(1)"));
            return;
        case KPortTables::ModemStopRequested:
            // The interrupt told the dial agent already; the line is let go.
            hangUpModem();
            return;
        default: {
            // Ended, even after a CONNECT: the call is gone (its word says why).
            const QString text = QStringLiteral("Connection Failed: %1").arg(KPortTables::dialStatusText(m_port));
            siteLog(text);
            m_state = StateIdle;
            if (line) {
                line->setCarrierLostHandler({});
                line->setOwner(nullptr);
            }
            m_modemLine = nullptr;
            KPortTables::setLastHangUp(m_port, KPortTables::nowSeconds());
            KPortTables::setModemState(m_port, KPortTables::ModemIdle);
            if (KComModemAgent *agent = m_modemAgent)
                agent->modemReply(false, text);
            return;
        }
        }
    }
    case zen::AtDialler::StatusConnected:
        dialConnected();
        return;
    default:
        if (m_dialCountdown > 0)
            --m_dialCountdown;
        else if (m_session)
            m_session->enableConnectionPage(true);
        m_driver->startReceiveTick(m_timing.dialPollMs);
        if (KPortTables::modemState(m_port) == KPortTables::ModemIdle) {
            siteLog(QStringLiteral("Modem stopped by user(2)"));
            hangUpModem();
        }
        return;
    }
}

void KComManager::dialConnected()
{
    m_driver->stopResponseTimer();
    m_resendPending = false;
    m_hold = 0;
    m_disconnectWait = false;
    siteLog(QStringLiteral("TAPI Connection successful."));
    if (m_modemLine)
        m_driver->attachModemLink(m_modemLine->dataLink());
    m_state = StateIdle;
    if (KComModemAgent *agent = m_modemAgent)
        agent->modemReply(true, QStringLiteral("OK"));
}

void KComManager::interruptDial()
{
    m_driver->stopLinkWaitTimer();
    KActivityLog::Write(QStringLiteral("interruptDialModem(1)"));
    // Only a dial of ours has anything to stop: during the wait before it,
    // marking the line would leave it reported busy for good.
    if (m_modemLine)
        KPortTables::setModemState(m_port, KPortTables::ModemStopRequested);
}

void KComManager::hangUpModem()
{
    zen::AtDialler *line = m_modemLine;
    if (line && line->isLineOpen() && line->dialStatus() == zen::AtDialler::StatusDialling &&
        KPortTables::modemState(m_port) != KPortTables::ModemStopRequested)
        KPortTables::setModemState(m_port, KPortTables::ModemStopRequested);

    m_state = StateIdle;
    m_driver->stopLinkWaitTimer();
    m_driver->stopReceiveTick();
    m_driver->stopResponseTimer();
    m_driver->stopRequestBound();
    m_resendPending = false;
    m_hold = 0;
    m_disconnectWait = false;
    m_driver->detachModemLink();
    if (isDirect())
        m_driver->closePort();

    siteLog(QStringLiteral("Stopping modem."));
    const int port = m_port;
    if (line) {
        m_modemLine = nullptr;
        line->setCarrierLostHandler({});
        // Busy until the hang-up has run to its end, which may be after us.
        KPortTables::setModemState(port, KPortTables::ModemStopRequested);
        QPointer<zen::AtDialler> dialler(line);
        line->hangUp([port, dialler] {
            KPortTables::setLastHangUp(port, KPortTables::nowSeconds());
            KPortTables::setModemState(port, KPortTables::ModemIdle);
            if (dialler)
                dialler->setOwner(nullptr);
        });
        return;
    }
    // A line held by another site keeps its state.
    if (isModem()) {
        const zen::AtDialler *shared = KModemLines::line(port);
        if (shared && shared->owner() && shared->owner() != this)
            return;
    }
    KPortTables::setLastHangUp(port, KPortTables::nowSeconds());
    KPortTables::setModemState(port, KPortTables::ModemIdle);
}

void KComManager::onCarrierLost()
{
    if (!m_modemLine)
        return;
    // The bytes that came before the carrier dropped are handled first: the
    // last reply of a session may have come with the hang-up.
    QPointer<KComDriver> driver(m_driver.get());
    readSerialInput();
    if (!driver || !m_modemLine)
        return;
    siteLog(QStringLiteral("Modem carrier lost (%1).").arg(m_modemLine->resultText()));
    resetRequest();
    hangUpModem();
    KComSession *session = m_session;
    if (session && (session->getConnectionState() == 1 || session->getConnectionState() == 2)) {
        session->linkLost();
        session->messageBox(
            QStringLiteral("%1 error: The modem connection was lost (NO CARRIER).").arg(m_connectionName),
            QStringLiteral("Modem"), MB_OK | MB_TASKMODAL);
        session->abortOnLinkFailure(QStringLiteral("The modem connection was lost (NO CARRIER)"));
    }
    if (KComModemAgent *agent = m_modemAgent)
        agent->modemLinkLost();
}
