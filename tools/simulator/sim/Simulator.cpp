/*
 * Plays a controller over TCP, a TLS relay, a pty or a modem, and damages or delays its answers as
 * fault rules say. Simulator::start opens the medium; each connection gets a Session, which cuts
 * the incoming bytes into requests, matches the rules, has the Controller answer and turns the
 * answer into timed chunks. Sessions share the Simulator's controller, rules, transcript,
 * violations and served record. Signals and timers drive the work, so an event loop must run.
 * readServedRecord reads the served file back for a test.
 */
#include "sim/Simulator.h"

#include "sim/Certificates.h"
#include "sim/Links.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include <algorithm>
#include <unistd.h>

namespace zsim {

namespace {

// The session code (421), which the "sessionack" fault answers sets with.
constexpr uint16_t kSessionAckCode = 0x01A5;

// Written at the top of the served file. The record() calls below produce these tags and keys and
// readServedRecord skips the '#' lines, so a changed field has to be changed here by hand as well.
const char *const kServedHeader =
    "# zenthora-sim served record, format 1\n"
    "# One line per event, written as it happens; '#' lines are comments.\n"
    "# Each line is a tag and space-separated key=value fields. Codes are 0x%04X,\n"
    "# all other numbers decimal; byte strings are hex.\n"
    "#   START type= version= seed= mode= day= minute= eventsum=inside|after\n"
    "#   CONNECT conn= medium=tcp|pty|relay     CLOSE conn=\n"
    "#   LOGIN conn= request= serial= status=    (relay login answered)\n"
    "#   SET conn= request= code= value=<stored bytes, hex> status=<set status>\n"
    "#   DUMP conn= request= code= kind= size=<bytes sent> what=evdir|evday|lores|hires|xdir|xday|unknown\n"
    "#        index=<directory index or ring row, -1 none> faults=<applied fault actions, '-' none>\n"
    "#   followed by the content of that dump as sent (before any fault damaged it):\n"
    "#   EVDIR index= day= count=\n"
    "#   EVENT dir= rec= day= hour= minute= second= flags= code= valuecode= value=\n"
    "#     every 14-byte record sent, of every kind; with eventsum=inside the last\n"
    "#     record's value carries the dump sum in its high 16 bits, as the client sees it\n"
    "#   LOSTAMP/HISTAMP entry= day= hour= minute=   (row 0 of a ring: time stamps)\n"
    "#   LO row= code=<logged variable> entry= day= hour= minute= min= max= avg= sample=\n"
    "#   HI row= code= entry= day= hour= minute= min= max= avg=\n"
    "#     ring entries with a time stamp (empty slots are not listed)\n"
    "#   XDIR index= day=\n"
    "#   XMIN dir= day= row= code= sample= minute= value=   (65535: not logged yet)\n"
    "# A buffer asked for again is listed again; a DUMP whose faults are not '-'\n"
    "# may not have reached the client intact.\n";

// toUpper also raises the x of the prefix, so that one letter is put back; hex digits contain no
// X. Code 421 goes from 0x01a5 over 0X01A5 to 0x01A5.
QString codeText(uint16_t code)
{
    return QStringLiteral("0x%1").arg(code, 4, 16, QChar(u'0')).toUpper().replace(u'X', u'x');
}

QString mediumName(Medium m)
{
    return m == Medium::Tcp     ? QStringLiteral("tcp")
           : m == Medium::Pty   ? QStringLiteral("pty")
           : m == Medium::Modem ? QStringLiteral("modem")
                                : QStringLiteral("relay");
}

// R is answered by T, S by U and anything else by I. Refused frames come through here too, so the
// letter may be any byte.
char replyLetter(char requestLetter)
{
    return requestLetter == 'R' ? 'T' : requestLetter == 'S' ? 'U' : 'I';
}

// A position in the middle of a frame that does not split an ESC pair.
qsizetype safeInsidePosition(const QByteArray &frame)
{
    const qsizetype target = frame.size() / 2;
    bool escape = false;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        if (i >= target && !escape)
            return i;
        // True when the byte at the next index is the second half of an ESC pair; after ESC ESC it
        // is false again. In a 10-byte frame with an ESC at index 4 the middle, 5, is passed over
        // and 6 is returned.
        escape = !escape && uint8_t(frame[i]) == kESC;
    }
    return frame.size();
}

} // namespace

// ---- one connection -------------------------------------------------------------

class Session : public QObject {
public:
    // Ownership runs from simulator to session to link, so deleting a session deletes its link.
    // The session is the context object of the connections, which end with it.
    Session(Simulator *sim, Link *link, int id, bool relay)
        : QObject(sim), m_sim(sim), m_link(link), m_id(id), m_relay(relay)
    {
        link->setParent(this);
        connect(link, &Link::received, this, [this](const QByteArray &b) { onBytes(b); });
        connect(link, &Link::failure, this, [this](const QString &t) { m_sim->violation(t); });
        connect(link, &Link::closed, this, [this] { finish(); });
    }
    // m_finished is asked first because a finished session still exists until the event loop
    // deletes it.
    bool isOpen() const { return !m_finished && m_link->isOpen(); }
    // Sends the replies a queue fault holds.
    bool holdsReplies() const { return !m_queued.empty(); }
    // Takes the queue out and clears the counter and the gate before sending, so a reply planned
    // afterwards starts afresh. The gate opens even when nothing was held. What was held goes out
    // as one run of chunks.
    void releaseQueued()
    {
        std::vector<Chunk> chunks = std::exchange(m_queued, {});
        m_queuedReplies = 0;
        m_gateHolds = false;
        if (!chunks.empty())
            send(chunks);
    }
    // Reached from the link's closed signal and from Simulator::stop, so the flag keeps the CLOSE
    // line and the signal to one each. The deletion is deferred because the caller may be the
    // link, which this session owns.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_sim->record(QStringLiteral("CLOSE conn=%1").arg(m_id));
        emit m_sim->connectionClosed(m_id);
        deleteLater();
    }
    // On a pty nothing is closed, so the session and its connection number live on for the
    // client's next opening.
    void closeLink()
    {
        // A pty cannot be closed under its client: forget what was half read instead.
        if (qobject_cast<PtyLink *>(m_link)) {
            m_reader.reset();
            return;
        }
        m_link->close(); // a socket reports its own close
    }

private:
    // One step of a reply: wait, send, then perhaps close or start a stream. Delays count from the
    // chunk before, so delaying the first chunk shifts the whole reply.
    struct Chunk {
        int delay = 0; // after the previous chunk
        QByteArray bytes;
        bool closeAfter = false;
        QByteArray streamAfter = {}; // then these bytes in turn, one every streamMs
        int streamMs = 0;
        int streamCount = 0; // bytes of the stream; 0: without end
    };

    void onBytes(const QByteArray &bytes)
    {
        if (!m_relay) {
            for (const auto &f : m_reader.feed(bytes))
                handleFrame(f);
            return;
        }
        // Inside the relay's TLS every frame carries a 2-byte length (frame + 2).
        m_relayIn.append(bytes);
        while (m_relayIn.size() >= 2) {
            const int len = uint8_t(m_relayIn[0]) | uint8_t(m_relayIn[1]) << 8;
            // The length includes its own two bytes, and decodeFrame accepts no frame under 10,
            // hence 12. After a bad length the next boundary is unknown, so all buffered bytes are
            // dropped.
            if (len < 12) {
                m_sim->violation(QStringLiteral("relay length prefix %1 too small").arg(len));
                m_relayIn.clear();
                return;
            }
            if (m_relayIn.size() < len)
                return;
            const QByteArray frame = m_relayIn.mid(2, len - 2);
            m_relayIn.remove(0, len);
            const auto frames = m_reader.feed(frame);
            // A record must hold one frame exactly. The reset keeps a cut-off frame from running
            // into the next record; frames that were complete are still handled below.
            if (frames.size() != 1 || m_reader.pending() != 0) {
                m_sim->violation(QStringLiteral("relay record of %1 bytes does not hold exactly one frame").arg(len));
                m_reader.reset();
            }
            for (const auto &f : frames)
                handleFrame(f);
        }
    }

    // Takes one frame through its whole course: check, parse, match faults, answer, plan the
    // chunks, hold or send them, and log the exchange. The early exits log it too, but without a
    // reply.
    void handleFrame(const FrameReader::Frame &frame)
    {
        Exchange ex;
        ex.ms = m_sim->m_clock.elapsed();
        ex.connection = m_id;
        ex.wire = frame.wire;
        if (frame.check != FrameCheck::Ok) {
            const char *why = frame.check == FrameCheck::Sum     ? "bad sum"
                              : frame.check == FrameCheck::Short ? "short"
                                                                 : "bad trailer";
            m_sim->violation(QStringLiteral("conn %1: frame refused (%2): %3")
                                 .arg(m_id)
                                 .arg(QLatin1String(why), QString::fromLatin1(frame.wire.toHex(' '))));
            // The frame could not be parsed, so letter and sub are taken from its first two raw
            // bytes, and the answer is a bare reply with status 1.
            if (m_sim->m_config.answerBadFrames && !frame.wire.isEmpty())
                send({{0, buildBareReply(replyLetter(frame.wire[0]), frame.wire.size() > 1 ? frame.wire[1] : '?', 1)}});
            m_sim->m_transcript.push_back(ex);
            return;
        }
        // Frames refused above get no number, so request numbers, which fault rules are matched
        // with, count intact frames only.
        ex.number = ++m_sim->m_requestCount;
        // A copy held back from the reply before goes out ahead of this one's.
        if (!m_lateCopy.isEmpty() && !m_finished) {
            // With one reply at a time the copy has to queue like any other reply. Otherwise it
            // goes straight to the link, ahead of whatever this request brings.
            if (m_sim->m_config.oneReplyAtATime)
                send({{0, std::exchange(m_lateCopy, QByteArray())}});
            else
                m_link->send(std::exchange(m_lateCopy, QByteArray()));
        }
        // The request answered late before, sent again: answered as late.
        int lateAnswerMs = 0;
        // The frame must match byte for byte and be the next intact one, as the stored request is
        // forgotten right after this test. With ms 300 and value 50 the first answer comes 300 ms
        // late and the resend's 350 ms late. Should the rule match the resend as well, its plain
        // ms replaces this sum further down.
        if (!m_lateAnswersWire.isEmpty() && frame.wire == m_lateAnswersWire)
            lateAnswerMs = m_lateAnswersMs + m_lateAnswersStep;
        m_lateAnswersWire.clear();
        ex.request = parseRequest(frame.body);
        if (!ex.request) {
            m_sim->violation(QStringLiteral("conn %1: request %2 has a broken layout").arg(m_id).arg(ex.number));
            m_sim->m_transcript.push_back(ex);
            emit m_sim->requestHandled(ex.number);
            return;
        }
        const Request &req = *ex.request;
        if (req.dst != 1 || req.src != 0)
            m_sim->violation(QStringLiteral("conn %1: request %2 addressed %3 from %4 (expected 1 from 0)")
                                 .arg(m_id)
                                 .arg(ex.number)
                                 .arg(req.dst)
                                 .arg(req.src));
        const std::vector<FaultRule> faults = m_sim->m_faults.match(req, ex.number);
        for (const FaultRule &f : faults)
            ex.faults << faultName(f.action);
        // Gives the first matching rule of an action, or null. The pointer leads into the local
        // faults vector, so it must not be kept past this call; timers capture copies instead.
        auto has = [&](FaultAction a) -> const FaultRule * {
            for (const FaultRule &f : faults)
                if (f.action == a)
                    return &f;
            return nullptr;
        };

        // A dropped request has no effect at all: no set is stored, no login is counted and no
        // dump is recorded.
        if (has(FaultAction::Drop)) {
            m_sim->m_transcript.push_back(ex);
            emit m_sim->requestHandled(ex.number);
            return;
        }
        QByteArray frameOut, dumpOut;
        bool closeAfterLogin = false;
        m_replyDelay = 0;
        // On the relay, requests other than a login get a violation and no reply until a login has
        // been accepted. This branch comes before the Status fault, so that fault cannot stand in
        // for a login's answer.
        if (m_relay && !m_loggedIn) {
            if (req.letter != 'S' || req.sub != '0' || !req.hasLogin) {
                m_sim->violation(QStringLiteral("conn %1: first relay frame is not a login").arg(m_id));
            } else {
                const int status = loginStatus(req);
                frameOut = buildSetReply('0', uint8_t(status), {});
                m_loggedIn = status == 0;
                closeAfterLogin = status != 0 && !m_sim->m_config.relay.keepOpenAfterRefusal;
                m_sim->record(QStringLiteral("LOGIN conn=%1 request=%2 serial=%3 status=%4")
                                  .arg(m_id)
                                  .arg(ex.number)
                                  .arg(req.serial)
                                  .arg(status));
            }
        } else if (const FaultRule *st = has(FaultAction::Status)) {
            // The controller is not asked, so a set answered this way is not stored and a dump
            // request gets no dump. For H the kind takes the place of the sub, as in a dump
            // announcement.
            frameOut = buildBareReply(replyLetter(req.letter), req.letter == 'H' ? char(req.kind) : req.sub,
                                      uint8_t(st->value));
        } else {
            answer(req, ex, has(FaultAction::SetStatus), &frameOut, &dumpOut);
            // The set is stored as usual; the reply names the session code alone.
            if (has(FaultAction::SessionAck) && req.letter == 'S' && req.sub != '0' && !frameOut.isEmpty())
                frameOut =
                    buildSetReply(req.sub, 0, {{kSessionAckCode, 0, m_sim->m_controller.wireValue(kSessionAckCode)}});
        }
        if (frameOut.isEmpty()) {
            m_sim->m_transcript.push_back(ex);
            emit m_sim->requestHandled(ex.number);
            return;
        }
        // The transcript keeps the reply as it was before plan() damages it, and dumpBytes is
        // likewise the full size, even if a fault later cuts the dump.
        ex.reply = frameOut;
        ex.dumpBytes = int(dumpOut.size());
        if (has(FaultAction::LateCopy))
            m_lateCopy = frameOut;
        std::vector<Chunk> chunks = plan(frameOut, dumpOut, faults, has);
        // Delays add up on the first chunk and so shift the whole reply: a re-initialisation of
        // 500 ms and a late answer of 300 ms make 800 ms.
        if (m_replyDelay > 0 && !chunks.empty())
            chunks.front().delay += m_replyDelay;
        if (const FaultRule *f = has(FaultAction::LateAnswers)) {
            m_lateAnswersWire = frame.wire;
            m_lateAnswersMs = f->ms;
            m_lateAnswersStep = f->value;
            lateAnswerMs = f->ms;
        }
        if (lateAnswerMs > 0 && !chunks.empty())
            chunks.front().delay += lateAnswerMs;
        // The close has to hang on a chunk. A reply cut to no bytes and then fragmented leaves
        // none, so an empty chunk carries the flag.
        if (closeAfterLogin) {
            if (chunks.empty())
                chunks.push_back({});
            chunks.back().closeAfter = true;
        }
        // Once the gate held one, every later reply waits behind it: the
        // controller answers in turn.
        if (!m_gateHolds && m_sim->m_replyGate && m_sim->m_replyGate(ex))
            m_gateHolds = true;
        // A held reply loses its leading delay, because it goes out when releaseQueued() is
        // called. That call is also what opens the gate again. A reply with a Queue fault takes
        // the branch below instead.
        if (m_gateHolds && !has(FaultAction::Queue)) {
            ex.faults << QStringLiteral("gate");
            if (!chunks.empty())
                chunks.front().delay = 0;
            m_queued.insert(m_queued.end(), chunks.begin(), chunks.end());
            chunks.clear();
        } else if (const FaultRule *f = has(FaultAction::Queue)) {
            // Held with the replies before it, until the last of them.
            if (!chunks.empty())
                chunks.front().delay = 0;
            m_queued.insert(m_queued.end(), chunks.begin(), chunks.end());
            chunks.clear();
            // With value 3 and ms 200, two replies are held and the third sends all three 200 ms
            // later, in order and without gaps between them. A value under 1 counts as 1. With a
            // negative ms they stay until releaseQueued().
            if (++m_queuedReplies >= std::max(1, f->value) && f->ms >= 0) {
                chunks = std::exchange(m_queued, {});
                m_queuedReplies = 0;
                if (!chunks.empty())
                    chunks.front().delay = f->ms;
            }
        }
        m_sim->m_transcript.push_back(ex);
        send(chunks);
        emit m_sim->requestHandled(ex.number);
    }

    // A forced status wins over both checks. Otherwise the serial is checked before the auth code,
    // so when both are wrong the answer is 10, not 9.
    int loginStatus(const Request &req) const
    {
        const RelayConfig &rc = m_sim->m_config.relay;
        if (rc.forcedStatus >= 0)
            return rc.forcedStatus;
        if (req.serial != rc.serial)
            return 10;
        return req.auth == rc.authCode ? 0 : 9;
    }

    // Carries out the request on the controller and fills in the reply frame and, for H, the dump
    // behind it. A frame left empty means no reply. Odd requests are noted as violations but in
    // most cases still answered.
    void answer(const Request &req, const Exchange &ex, const FaultRule *setStatus, QByteArray *frame, QByteArray *dump)
    {
        Controller &c = m_sim->m_controller;
        switch (req.letter) {
        case 'R': {
            if (req.sub == '1') {
                // A wrong count is reported, yet the reply follows the codes that were sent: count
                // 3 with two codes brings two values.
                if (req.count != req.codes.size())
                    m_sim->violation(QStringLiteral("request %1: read list count %2 with %3 codes")
                                         .arg(ex.number)
                                         .arg(req.count)
                                         .arg(req.codes.size()));
                std::vector<ReadValue> values;
                for (uint16_t code : req.codes) {
                    if (!c.isValid(code))
                        m_sim->violation(
                            QStringLiteral("request %1: read of invalid code %2").arg(ex.number).arg(codeText(code)));
                    values.push_back({code, c.wireValue(code)});
                }
                *frame = buildReadListReply(0, values);
            } else if (req.sub == '2') {
                std::vector<QByteArray> values;
                for (int i = 0; i < req.count; ++i) {
                    const auto code = uint16_t(req.first + i);
                    if (!c.isValid(code))
                        m_sim->violation(
                            QStringLiteral("request %1: read of invalid code %2").arg(ex.number).arg(codeText(code)));
                    values.push_back(c.wireValue(code));
                }
                *frame = buildReadRangeReply(0, req.first, values);
            } else {
                *frame = buildBareReply('T', req.sub, 3);
            }
            return;
        }
        case 'S': {
            if (req.sub == '0') { // a login sent to a controller that is not behind the relay
                *frame = buildSetReply('0', 3, {});
                return;
            }
            std::vector<SetResult> results;
            for (const SetEntry &e : req.sets) {
                // A set above the granted level, outside the code's limits or
                // refused by a fault rule does not take.
                const bool forced = setStatus && (setStatus->code < 0 || setStatus->code == e.code);
                // A refusal of 0 means none. A matching rule replaces the controller's verdict
                // both ways: a rule status of 0 passes the value on to storeValue even where
                // setStatusFor would have refused it.
                uint16_t refusal = c.isValid(e.code) ? c.setStatusFor(e.code, e.value) : 0;
                if (forced)
                    refusal = uint16_t(setStatus->value);
                // With a refusal nothing is stored and ok merely says whether the code is valid;
                // without one it is the result of storeValue.
                const bool ok = refusal != 0 ? c.isValid(e.code) : c.storeValue(e.code, e.value);
                if (!ok)
                    m_sim->violation(
                        QStringLiteral("request %1: set of invalid code %2").arg(ex.number).arg(codeText(e.code)));
                // A set that failed answers 1 unless a rule chose its status.
                const uint16_t status = !ok && !forced ? 1 : refusal;
                // The maximum, not the sum: two re-initialising codes in one request delay the
                // reply once, by reInitMs.
                if (status == 0 && c.isReInit(e.code))
                    m_replyDelay = std::max(m_replyDelay, c.config().reInitMs);
                // Read back after the set, so a refused set reports the value the controller still
                // holds. Code 0x0001 and invalid codes report an empty value.
                const QByteArray stored = c.isValid(e.code) && e.code != 0x0001 ? c.wireValue(e.code) : QByteArray();
                results.push_back({e.code, status, stored});
                m_sim->record(QStringLiteral("SET conn=%1 request=%2 code=%3 value=%4 status=%5")
                                  .arg(m_id)
                                  .arg(ex.number)
                                  .arg(codeText(e.code))
                                  .arg(QString::fromLatin1(stored.toHex()).toUpper())
                                  .arg(status));
            }
            *frame = buildSetReply(req.sub, 0, results);
            return;
        }
        case 'H': {
            const DumpData d = c.dump(req.kind, req.code, req.size);
            if (!d.violation.isEmpty())
                m_sim->violation(QStringLiteral("request %1: %2").arg(ex.number).arg(d.violation));
            *frame = buildDumpAnnouncement(req.kind, 0);
            *dump = d.bytes;
            // Logged before plan() runs, so size and content are those of the undamaged dump. The
            // fault names are joined by '+' because a space would start a new field. The dump's
            // content lines must follow this one directly.
            m_sim->record(QStringLiteral("DUMP conn=%1 request=%2 code=%3 kind=%4 size=%5 what=%6 index=%7 faults=%8")
                              .arg(m_id)
                              .arg(ex.number)
                              .arg(codeText(req.code))
                              .arg(req.kind)
                              .arg(d.bytes.size())
                              .arg(d.what)
                              .arg(d.index)
                              .arg(ex.faults.isEmpty() ? QStringLiteral("-") : ex.faults.join(u'+')));
            for (const QString &line : d.served)
                m_sim->record(line);
            return;
        }
        default:
            m_sim->violation(QStringLiteral("request %1: unknown request letter 0x%2")
                                 .arg(ex.number)
                                 .arg(uint8_t(req.letter), 2, 16, QChar(u'0')));
            return;
        }
    }

    // Applies the faults in the fixed order of the code, not in rule order: replace, damage,
    // shorten, insert, split, copy, then delay and close. The order matters, since each step works
    // on the bytes the earlier ones left. Frame and dump are taken by value because they are
    // changed here.
    template <typename Has>
    std::vector<Chunk> plan(QByteArray frame, QByteArray dump, const std::vector<FaultRule> &faults, Has has)
    {
        if (has(FaultAction::ErrorInstead)) {
            frame = buildErrorFrame('1', 0x11, 0x22, 0x33);
            dump.clear();
        }
        if (const FaultRule *f = has(FaultAction::BadSum)) {
            if (!dump.isEmpty()) {
                // The same damage each time, unless asked to vary it.
                const int damage = f->vary ? (f->matched % 255) + 1 : 1;
                // The mask runs from 1 to 255 and is not 0, so the byte does change: the 254th
                // match gives 255 and the 255th gives 1 again.
                dump[dump.size() - 2] = char(uint8_t(dump[dump.size() - 2]) ^ uint8_t(damage));
            } else {
                // The second byte from the end is the low half of the sum. It stands behind an
                // ESC, so whatever it becomes, the frame still ends at its CR and fails by its sum
                // alone.
                frame[frame.size() - 2] = char(uint8_t(frame[frame.size() - 2]) ^ 0x01);
            }
        }
        if (const FaultRule *f = has(FaultAction::Corrupt)) {
            // The position counts across frame and dump: behind an 11-byte frame, pos 12 hits the
            // dump's second byte. A position outside both changes nothing.
            QByteArray all = frame + dump;
            if (f->pos >= 0 && f->pos < all.size())
                all[f->pos] = char(uint8_t(all[f->pos]) ^ 0x40);
            frame = all.left(frame.size());
            dump = all.mid(frame.size());
        }
        if (const FaultRule *f = has(FaultAction::ShortDump))
            dump.chop(std::min<qsizetype>(f->value, dump.size()));
        if (has(FaultAction::Endless)) {
            // Without its CR the frame stays open, and the stream set up further down keeps
            // feeding it.
            frame.chop(1); // the CR
            dump.clear();
        }
        QByteArray before, after;
        for (const FaultRule &f : faults) {
            QByteArray insert;
            // The default garbage begins with a zero byte, so its length is given; without it the
            // array would end up empty. Several inserts at the same end are joined in rule order.
            if (f.action == FaultAction::Garbage)
                insert = f.bytes.isEmpty() ? QByteArray("\x00\x54\x0d", 3) : f.bytes;
            else if (f.action == FaultAction::ErrorFrame) {
                insert = buildErrorFrame('1', 0x11, 0x22, 0x33);
                if (!f.valid)
                    insert[insert.size() - 2] = char(uint8_t(insert[insert.size() - 2]) ^ 0x01);
            } else {
                continue;
            }
            if (f.where == FaultRule::Before)
                before += insert;
            else if (f.where == FaultRule::After)
                after += insert;
            else if (!dump.isEmpty())
                dump.insert(dump.size() / 2, insert);
            else
                frame.insert(safeInsidePosition(frame), insert);
        }
        const QByteArray all = before + frame + dump + after;
        std::vector<QByteArray> pieces;
        // A filler that is not read: it matters for a second piece only, and the branch that makes
        // one sets it.
        int stallDelay = -2;
        if (const FaultRule *f = has(FaultAction::StallDump)) {
            // The value counts dump bytes sent before the stall. With a dump of 100, value 40 and
            // ms 500, the frame and 40 bytes go out, then 500 ms pass, then come the other 60.
            // With a negative ms the rest is not sent.
            const qsizetype cut = before.size() + frame.size() + std::clamp<qsizetype>(f->value, 0, dump.size());
            pieces = {all.left(cut)};
            if (f->ms >= 0) {
                pieces.push_back(all.mid(cut));
                stallDelay = f->ms;
            }
        } else {
            pieces = {all};
        }
        bool closeAfter = false;
        if (const FaultRule *f = has(FaultAction::Close)) {
            // The bytes to keep are counted across the pieces: with pieces of 50 and 60 bytes and
            // a value of 70, the first stays whole and 20 of the second are left.
            qsizetype keep = std::max(0, f->value);
            for (QByteArray &p : pieces) {
                p = p.left(keep);
                keep -= p.size();
            }
            closeAfter = true;
        }
        std::vector<Chunk> chunks;
        const FaultRule *frag = has(FaultAction::Fragment);
        qsizetype chunkBytes = frag ? frag->value : 0;
        int chunkMs = frag ? frag->ms : 0;
        if (const FaultRule *pace = has(FaultAction::Pace); pace && pace->value > 0 && !frag) {
            // A byte takes ten bits: chunks of a twentieth of a second's bytes.
            chunkBytes = std::max(1, pace->value / 200);
            // The time is rounded to the nearest millisecond. At 9600 bits per second a chunk is
            // 48 bytes, and (480000 + 4800) / 9600 gives 50 ms. At 110 the division by 200 gives
            // 0, so single bytes go out 91 ms apart. The 64-bit product keeps high rates from
            // overflowing.
            chunkMs = std::max(1, int((qint64(chunkBytes) * 10000 + pace->value / 2) / pace->value));
        }
        // A seeded fragment draws each piece's size and the gap before it.
        std::optional<std::mt19937> draw;
        // The seed and the rule's match count fix the sequence, and the C++ standard fixes what
        // mt19937 yields, so a run can be repeated while successive matches are split differently.
        if (frag && frag->seed != 0 && chunkBytes > 0)
            draw.emplace(uint32_t(frag->seed) * 2654435761u + uint32_t(frag->matched));
        for (size_t i = 0; i < pieces.size(); ++i) {
            const int lead = i == 0 ? 0 : stallDelay;
            if (draw) {
                for (qsizetype at = 0; at < pieces[i].size();) {
                    // Between 1 and chunkBytes bytes, so the loop always moves on; mid() cuts the
                    // last piece at the end. The gap is 0 to chunkMs, both included.
                    const qsizetype n = 1 + qsizetype((*draw)() % uint32_t(chunkBytes));
                    const int gap = int((*draw)() % uint32_t(std::max(0, chunkMs) + 1));
                    chunks.push_back({at == 0 ? lead : gap, pieces[i].mid(at, n)});
                    at += n;
                }
            } else if (chunkBytes > 0) {
                for (qsizetype at = 0; at < pieces[i].size(); at += chunkBytes)
                    chunks.push_back({at == 0 ? lead : chunkMs, pieces[i].mid(at, chunkBytes)});
            } else {
                chunks.push_back({lead, pieces[i]});
            }
        }
        if (const FaultRule *f = has(FaultAction::Duplicate); f && f->where == FaultRule::After) {
            // The copy a reply of its own, `ms` after the request, as a relay
            // that delivers a packet again late: replies ready by then go
            // ahead of it.
            std::vector<Chunk> copy = chunks;
            if (!copy.empty())
                copy.front().delay = 0;
            // The copy was made before delay, close and stream are added below, so it has none of
            // them. The timer is dropped with the session; m_finished covers the time between
            // finish() and the deletion.
            QTimer::singleShot(std::max(0, f->ms), Qt::PreciseTimer, this, [this, copy] {
                if (!m_finished)
                    send(copy);
            });
        } else if (f) {
            // The copy `ms` after the reply.
            const size_t n = chunks.size();
            // Bounded by the old size, as the vector grows in the loop. Only the copy's first
            // chunk waits longer; the others keep their own gaps.
            for (size_t i = 0; i < n; ++i) {
                chunks.push_back(chunks[i]);
                if (i == 0)
                    chunks.back().delay += std::max(0, f->ms);
            }
        }
        // Applied after the copying, so a copy placed behind the reply is pushed back along with
        // it.
        if (const FaultRule *f = has(FaultAction::Delay); f && !chunks.empty())
            chunks.front().delay += f->ms;
        if (closeAfter) {
            if (chunks.empty())
                chunks.push_back({});
            chunks.back().closeAfter = true;
        }
        const FaultRule *stream = has(FaultAction::Endless);
        if (!stream)
            stream = has(FaultAction::Noise);
        if (stream && !closeAfter) {
            if (chunks.empty())
                chunks.push_back({});
            // An endless reply must not contain a CR, or the client would see the frame end. If
            // nothing is left, a default is sent, because startStream cycles through the bytes and
            // needs at least one.
            QByteArray bytes = stream->bytes;
            if (stream->action == FaultAction::Endless)
                bytes.replace(char(kCR), QByteArray());
            if (bytes.isEmpty())
                bytes = stream->action == FaultAction::Endless ? QByteArray(1, '\0') : QByteArray("\x45\x00", 2);
            chunks.back().streamAfter = bytes;
            chunks.back().streamMs = std::max(1, stream->ms);
            chunks.back().streamCount = stream->value;
        }
        return chunks;
    }

    // The queue is shared because timers go on using it after this call returns. With one reply at
    // a time, a reply that comes while another is going out waits its turn; without that setting,
    // replies with delays may overlap.
    void send(const std::vector<Chunk> &chunks)
    {
        auto queue = std::make_shared<std::deque<Chunk>>(chunks.begin(), chunks.end());
        if (m_sim->m_config.oneReplyAtATime) {
            if (m_replying) {
                m_waitingReplies.push_back(queue);
                return;
            }
            m_replying = true;
        }
        sendFrom(queue);
    }

    // The chunks of one reply go out in order, each after the one before it:
    // timers of their own could fire out of order (those of 2 s and more are
    // coarse), and the bytes would arrive shuffled.
    void sendFrom(const std::shared_ptr<std::deque<Chunk>> &queue)
    {
        while (!queue->empty()) {
            Chunk &next = queue->front();
            if (next.delay > 0) {
                const int delay = next.delay;
                // Cleared before the timer is set, so that the chunk is sent when sendFrom comes
                // back to it instead of waiting again.
                next.delay = 0;
                QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, queue] { sendFrom(queue); });
                return;
            }
            // Copied first, since pop_front destroys the chunk that next refers to.
            const Chunk c = next;
            queue->pop_front();
            if (m_finished)
                return;
            if (!c.bytes.isEmpty())
                m_link->send(c.bytes);
            if (c.closeAfter) {
                closeLink();
                return;
            }
            if (!c.streamAfter.isEmpty())
                startStream(c.streamAfter, c.streamMs, c.streamCount);
        }
        // This reply is out, so the oldest waiting one starts, and it comes back here when it is
        // done. A stream left running does not count as part of the reply.
        if (m_replying) {
            m_replying = false;
            if (!m_waitingReplies.empty()) {
                const auto next = m_waitingReplies.front();
                m_waitingReplies.pop_front();
                m_replying = true;
                sendFrom(next);
            }
        }
    }

    // One byte at a time, for as long as the connection lasts; a new stream
    // takes the place of the one before.
    void startStream(const QByteArray &bytes, int ms, int count)
    {
        if (!m_stream) {
            m_stream = new QTimer(this);
            m_stream->setTimerType(Qt::PreciseTimer);
            connect(m_stream, &QTimer::timeout, this, [this] {
                if (m_finished || !m_link->isOpen()) {
                    m_stream->stop();
                    return;
                }
                // The position keeps growing and wraps by the remainder, so it also serves as the
                // number of bytes sent. With two bytes and a count of 5 the stream sends the
                // first, second, first, second, first and stops.
                m_link->send(QByteArray(1, m_streamBytes.at(m_streamAt++ % m_streamBytes.size())));
                if (m_streamCount > 0 && m_streamAt >= m_streamCount)
                    m_stream->stop();
            });
        }
        m_streamBytes = bytes;
        m_streamAt = 0;
        m_streamCount = count;
        m_stream->start(ms);
    }

    Simulator *m_sim;
    Link *m_link;
    int m_id;
    bool m_relay;
    // Used on the relay only, where it decides whether requests other than a login are answered.
    bool m_loggedIn = false;
    int m_replyDelay = 0; // ms before the reply of the request being answered
    bool m_finished = false;
    QByteArray m_relayIn;
    FrameReader m_reader;
    // The undamaged reply of a LateCopy fault, sent when the next intact request arrives.
    QByteArray m_lateCopy;
    QByteArray m_lateAnswersWire; // a request answered late, whose resend is answered as late
    int m_lateAnswersMs = 0;
    int m_lateAnswersStep = 0;   // the resend's answer this much later still
    std::vector<Chunk> m_queued; // replies held by a queue fault
    bool m_replying = false;     // one reply at a time: one is going out
    std::deque<std::shared_ptr<std::deque<Chunk>>> m_waitingReplies;
    int m_queuedReplies = 0;
    bool m_gateHolds = false; // the test's gate held a reply: the later ones wait too
    QTimer *m_stream = nullptr;
    QByteArray m_streamBytes;
    qsizetype m_streamAt = 0;
    qsizetype m_streamCount = 0;
};

// ---- the simulator ----------------------------------------------------------------

Simulator::Simulator(SimConfig config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    for (const FaultRule &r : m_config.faults)
        m_faults.add(r);
}

Simulator::~Simulator()
{
    stop();
}

// Brings up the controller, the live timer, the served file and then the medium. A call while
// running returns true and changes nothing. On failure the fail helper passes on the reason and
// calls stop(), which copes with parts that were not yet made.
bool Simulator::start(QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    if (m_running)
        return true;
    QString why;
    // Comes first because the START line of the served file asks the controller for its history
    // mode.
    if (!m_controller.init(m_config.controller, &why))
        return fail(why);
    m_clock.start();
    if (m_config.controller.liveTickMs > 0) {
        m_liveTimer = new QTimer(this);
        connect(m_liveTimer, &QTimer::timeout, this, [this] { m_controller.advance(); });
        m_liveTimer->start(m_config.controller.liveTickMs);
    }
    if (!m_config.servedFile.isEmpty()) {
        m_served = std::make_unique<QFile>(m_config.servedFile);
        if (!m_served->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return fail(QStringLiteral("cannot write %1").arg(m_config.servedFile));
        writeServedHeader();
    }
    // Set before the medium is opened, because stop() removes the pty's symbolic link only while
    // this flag is set.
    m_running = true;

    if (m_config.medium == Medium::Pty) {
        m_pty = new PtyLink;
        if (!m_pty->open(&why)) {
            delete m_pty;
            m_pty = nullptr;
            return fail(why);
        }
        if (!m_config.ptyLink.isEmpty()) {
            // symlink() fails when the name is taken, so a link left from an earlier run has to go
            // first.
            QFile::remove(m_config.ptyLink);
            if (::symlink(m_pty->slavePath().toLocal8Bit().constData(), m_config.ptyLink.toLocal8Bit().constData()) !=
                0)
                return fail(QStringLiteral("cannot link %1").arg(m_config.ptyLink));
        }
        // A pty has no moment of accepting a client, so its single session starts right here and
        // lasts until the link closes or stop() is called.
        const int id = ++m_connectionCount;
        auto *s = new Session(this, m_pty, id, false);
        m_sessions.push_back(s);
        record(QStringLiteral("CONNECT conn=%1 medium=pty").arg(id));
        emit connectionOpened(id);
        return true;
    }

    if (m_config.medium == Medium::Modem) {
        m_modem = new AtModem(m_config.modem, this);
        if (!m_modem->open(&why)) {
            delete m_modem;
            m_modem = nullptr;
            return fail(why);
        }
        // Each call that connects is a connection to the controller.
        connect(m_modem, &AtModem::callConnected, this, [this](Link *call) {
            const int id = ++m_connectionCount;
            m_sessions.push_back(new Session(this, call, id, false));
            record(QStringLiteral("CONNECT conn=%1 medium=modem").arg(id));
            emit connectionOpened(id);
        });
        return true;
    }

    if (m_config.medium == Medium::Relay) {
        const RelayConfig &rc = m_config.relay;
        // The first source that applies wins: a certificate made on the spot, then files, then PEM
        // data. With none of them the start fails before the server listens.
        if (rc.untrustedCertificate) {
            const PemPair own = makeServerCertificate(CertSpec{});
            m_tls = makeServerContext(own.certPem, own.keyPem, &why);
        } else if (!rc.certFile.isEmpty()) {
            m_tls = makeServerContext(rc.certFile, rc.keyFile, &why);
        } else if (!rc.certPem.isEmpty()) {
            m_tls = makeServerContext(rc.certPem, rc.keyPem, &why);
        } else {
            why = QStringLiteral("the relay needs a certificate and key");
        }
        if (!m_tls)
            return fail(why);
    }
    m_server = new QTcpServer(this);
    // Listens on the loopback address only. Port 0 lets the system pick a free one, which port()
    // then reports.
    if (!m_server->listen(QHostAddress::LocalHost, m_config.port))
        return fail(QStringLiteral("cannot listen on port %1: %2").arg(m_config.port).arg(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, &Simulator::acceptTcp);
    return true;
}

void Simulator::acceptTcp()
{
    // The loop takes all connections that are waiting, not just the one the signal was raised for.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_config.closeOnAccept || openConnections() > 0) {
            // One client at a time, as a controller's port is.
            if (!m_config.closeOnAccept)
                violation(QStringLiteral("second connection refused"));
            // With closeOnAccept each client is turned away and no violation is noted. Otherwise
            // only a client that comes while another is connected ends up here.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const int id = ++m_connectionCount;
        Link *link = m_config.medium == Medium::Relay
                         ? static_cast<Link *>(new TlsLink(socket, m_tls, m_config.relay.stallHandshake))
                         : static_cast<Link *>(new TcpLink(socket));
        auto *s = new Session(this, link, id, m_config.medium == Medium::Relay);
        m_sessions.push_back(s);
        record(QStringLiteral("CONNECT conn=%1 medium=%2").arg(id).arg(mediumName(m_config.medium)));
        emit connectionOpened(id);
    }
}

// May be called at any time and more than once, as each part is checked before it is closed. Links
// go first and the served file near the end, so the sessions can still write their CLOSE lines.
// The destructor and a failed start rely on it too.
void Simulator::stop()
{
    delete m_liveTimer;
    m_liveTimer = nullptr;
    if (m_pty)
        m_pty->close();
    if (m_modem)
        m_modem->close();
    // The pointers turn null when a session deletes itself. A socket may already have finished its
    // session by closing, whereas a pty session does not close here and needs the explicit
    // finish(), which does nothing the second time.
    for (const QPointer<Session> &s : m_sessions)
        if (s) {
            s->closeLink();
            s->finish();
        }
    m_sessions.clear();
    m_pty = nullptr; // owned by its session
    delete m_modem;
    m_modem = nullptr;
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_tls) {
        freeServerContext(m_tls);
        m_tls = nullptr;
    }
    // Checked to be a symbolic link, so an ordinary file that took the name in the meantime is
    // left alone.
    if (!m_config.ptyLink.isEmpty() && m_running && QFileInfo(m_config.ptyLink).isSymLink())
        QFile::remove(m_config.ptyLink);
    if (m_served)
        m_served->close();
    m_served.reset();
    m_running = false;
}

quint16 Simulator::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

// The path a client should open, the modem's if there is one; empty for the socket media and
// before start.
QString Simulator::ptyPath() const
{
    if (m_modem)
        return m_modem->slavePath();
    return m_pty ? m_pty->slavePath() : QString();
}

bool Simulator::holdsReplies() const
{
    for (const auto &s : m_sessions)
        if (s && s->holdsReplies())
            return true;
    return false;
}

void Simulator::releaseQueued()
{
    for (const QPointer<Session> &s : m_sessions)
        if (s)
            s->releaseQueued();
}

int Simulator::openConnections() const
{
    // Counted afresh on each call, because ended sessions stay in the list, as null or finished
    // entries, until stop() clears it.
    int n = 0;
    for (const QPointer<Session> &s : m_sessions)
        if (s && s->isOpen())
            ++n;
    return n;
}

// Does nothing without a served file. Each line is flushed, so a test can read the file while the
// simulator is still running.
void Simulator::record(const QString &line)
{
    if (!m_served)
        return;
    m_served->write(line.toUtf8());
    m_served->write("\n");
    m_served->flush();
}

void Simulator::violation(const QString &text)
{
    m_violations << text;
}

void Simulator::writeServedHeader()
{
    m_served->write(kServedHeader);
    const ControllerConfig &c = m_config.controller;
    record(QStringLiteral("START type=%1 version=%2 seed=%3 mode=%4 day=%5 minute=%6 eventsum=%7")
               .arg(c.type)
               .arg(c.version)
               .arg(c.seed)
               .arg(m_controller.historyMode())
               .arg(c.day)
               .arg(c.minute)
               .arg(c.eventSum == EventSum::InsideSize ? QStringLiteral("inside") : QStringLiteral("after")));
}

// The first field of that name wins. A missing key gives the same empty text as a key without a
// value.
QString ServedLine::text(const QString &key) const
{
    for (const auto &f : fields)
        if (f.first == key)
            return f.second;
    return {};
}

qint64 ServedLine::number(const QString &key) const
{
    for (const auto &f : fields)
        if (f.first == key) {
            bool ok = false;
            // Base 0 goes by the prefix, so code=0x01A5 gives 421 and conn=3 gives 3. A missing
            // key and a value that is no number both give -1, which is also what an index of -1
            // reads as.
            const qint64 v = f.second.toLongLong(&ok, 0);
            return ok ? v : -1;
        }
    return -1;
}

// A file that cannot be read and one without events both give an empty list; *error tells them
// apart, but it is not cleared on success, so the caller should pass in an empty string.
std::vector<ServedLine> readServedRecord(const QString &path, QString *error)
{
    std::vector<ServedLine> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return out;
    }
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        ServedLine l;
        l.tag = parts.value(0);
        // Splits at the first '=' only, so a value may contain more of them. A word without one
        // becomes a key with an empty value.
        for (qsizetype i = 1; i < parts.size(); ++i)
            l.fields.emplace_back(parts[i].section(u'=', 0, 0), parts[i].section(u'=', 1));
        out.push_back(std::move(l));
    }
    return out;
}

} // namespace zsim
