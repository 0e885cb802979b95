/*
 * Turns request and reply bodies into wire frames and back. Going out, the build functions fill a
 * BodyWriter and encodeFrame escapes its items and appends the sum trailer. Coming in, FrameReader
 * cuts the stream at raw CRs and has decodeFrame check and unescape each piece; parseRequest or
 * parseReply then walks the Body with a Cursor. A Body marks separators apart from data, so a data
 * 0x0A is not mistaken for a field end. FrameReader carries an unfinished frame from call to call,
 * so each stream needs a reader of its own.
 */
#include "sim/SimCodec.h"

namespace zsim {

namespace {

// A frame without a CR is dropped once it grows past this: no legal request
// comes near it, and a peer streaming noise must not grow memory.
constexpr qsizetype kMaxFrameBytes = 4096;
constexpr qsizetype kMaxField = 100;

// These bytes mean something to the framing, so as data they travel behind an ESC; unescaped, a
// data 0x0D would end the frame and a data 0x0A would read back as a separator.
bool needsEscape(uint8_t b)
{
    return b == kLF || b == kCR || b == kESC;
}

// Reads a Body front to back. It holds a reference, so the body must outlive it. A failed read may
// already have consumed bytes (be16 takes its high byte first), so callers give up on the whole
// body.
struct Cursor {
    const Body &body;
    size_t pos = 0;
    bool atEnd() const { return pos >= body.size(); }
    bool dataByte(uint8_t *out)
    {
        if (atEnd() || body[pos].separator)
            return false;
        *out = body[pos++].byte;
        return true;
    }
    bool be16(uint16_t *out)
    {
        uint8_t hi = 0, lo = 0;
        if (!dataByte(&hi) || !dataByte(&lo))
            return false;
        *out = uint16_t(hi << 8 | lo);
        return true;
    }
    // Data bytes up to the next separator, which is stepped over.
    bool field(QByteArray *out, qsizetype limit = -1)
    {
        out->clear();
        while (!atEnd() && !body[pos].separator) {
            if (limit >= 0 && out->size() >= limit)
                return false;
            out->append(char(body[pos++].byte));
        }
        if (atEnd())
            return false;
        ++pos;
        return true;
    }
};

QByteArray finish(const BodyWriter &w)
{
    return encodeFrame(w.body());
}

} // namespace

BodyWriter &BodyWriter::byte(uint8_t b)
{
    m_body.push_back({b, false});
    return *this;
}

BodyWriter &BodyWriter::be16(uint16_t v)
{
    return byte(uint8_t(v >> 8)).byte(uint8_t(v & 0xFF));
}

BodyWriter &BodyWriter::bytes(const QByteArray &data)
{
    for (char c : data)
        byte(uint8_t(c));
    return *this;
}

BodyWriter &BodyWriter::separator()
{
    m_body.push_back({kLF, true});
    return *this;
}

// Adds the bytes as unsigned values and keeps the low 16 bits; a negative count means up to the
// end. The uint8_t cast matters where char is signed: 0xFF must add 255, not take 1 away.
uint16_t byteSum(const QByteArray &bytes, qsizetype from, qsizetype count)
{
    if (count < 0)
        count = bytes.size() - from;
    uint32_t sum = 0;
    for (qsizetype i = from; i < from + count; ++i)
        sum += uint8_t(bytes[i]);
    return uint16_t(sum & 0xFFFF);
}

// Sums the bytes after escaping, so a receiver can check the sum on the raw wire. Data 0x41, data
// 0x0A and a separator become 41 1B 0A 0A, whose sum is 0x0070, and the trailer is 1B 00 1B 70 0D.
QByteArray encodeFrame(const Body &body)
{
    QByteArray out;
    out.reserve(qsizetype(body.size()) * 2 + 5);
    for (const BodyItem &item : body) {
        if (!item.separator && needsEscape(item.byte))
            out.append(char(kESC));
        out.append(char(item.separator ? kLF : item.byte));
    }
    const uint16_t sum = byteSum(out);
    // The sum bytes get an ESC whatever their value, which keeps the trailer at five bytes and
    // lets decodeFrame find it by counting back from the CR.
    out.append(char(kESC));
    out.append(char(sum >> 8));
    out.append(char(kESC));
    out.append(char(sum & 0xFF));
    out.append(char(kCR));
    return out;
}

// The trailer is checked by position, then the body is unescaped, and the sum is compared last.
// After Sum the body is therefore filled in full, while after Trailer it may hold just a part.
FrameCheck decodeFrame(const QByteArray &wire, Body *body)
{
    body->clear();
    const qsizetype n = wire.size();
    if (n < 10)
        return FrameCheck::Short;
    if (uint8_t(wire[n - 1]) != kCR || uint8_t(wire[n - 5]) != kESC || uint8_t(wire[n - 3]) != kESC)
        return FrameCheck::Trailer;
    const uint16_t received = uint16_t(uint8_t(wire[n - 4]) << 8 | uint8_t(wire[n - 2]));
    bool escape = false;
    for (qsizetype i = 0; i < n - 5; ++i) {
        const uint8_t b = uint8_t(wire[i]);
        if (escape) {
            body->push_back({b, false});
            escape = false;
        } else if (b == kESC) {
            escape = true;
        } else if (b == kLF) {
            body->push_back({kLF, true});
        } else if (b == kCR) {
            return FrameCheck::Trailer; // a raw CR inside the body
        } else {
            body->push_back({b, false});
        }
    }
    if (escape)
        return FrameCheck::Trailer; // the body's last ESC swallowed the trailer's
    if (byteSum(wire, 0, n - 5) != received)
        return FrameCheck::Sum;
    return FrameCheck::Ok;
}

// The buffer and the escape flag carry over, so a call may end between an ESC and its byte. The
// closing CR is taken before the size test, so the longest frame handed out is 4097 bytes.
std::vector<FrameReader::Frame> FrameReader::feed(const QByteArray &bytes)
{
    std::vector<Frame> frames;
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        m_buffer.append(c);
        if (m_escape) {
            m_escape = false;
        } else if (b == kESC) {
            m_escape = true;
        } else if (b == kCR) {
            Frame f;
            f.wire = m_buffer;
            f.check = decodeFrame(f.wire, &f.body);
            frames.push_back(std::move(f));
            m_buffer.clear();
            continue;
        }
        if (m_buffer.size() > kMaxFrameBytes) {
            m_discarded += m_buffer.size();
            m_buffer.clear();
            m_escape = false;
        }
    }
    return frames;
}

void FrameReader::reset()
{
    m_buffer.clear();
    m_escape = false;
}

// ---- requests ---------------------------------------------------------------

std::optional<Request> parseRequest(const Body &body)
{
    // Requests share a four-byte head: letter, sub, destination, source. Count bytes are stored as
    // received and not compared with the entries present; that is left to the caller.
    Cursor c{body};
    Request r;
    uint8_t letter = 0, sub = 0;
    if (!c.dataByte(&letter) || !c.dataByte(&sub) || !c.dataByte(&r.dst) || !c.dataByte(&r.src))
        return std::nullopt;
    r.letter = char(letter);
    r.sub = char(sub);
    switch (r.letter) {
    case 'R':
        if (!c.dataByte(&r.count))
            return std::nullopt;
        // R2 names a first code and a count; the other R forms list codes to the end of the body,
        // where an odd byte left over breaks the layout.
        if (r.sub == '2') {
            if (!c.be16(&r.first) || !c.atEnd())
                return std::nullopt;
        } else {
            while (!c.atEnd()) {
                uint16_t code = 0;
                if (!c.be16(&code))
                    return std::nullopt;
                r.codes.push_back(code);
            }
        }
        return r;
    case 'S': {
        uint16_t ffff = 0;
        if (!c.be16(&ffff) || !c.dataByte(&r.count))
            return std::nullopt;
        while (!c.atEnd()) {
            SetEntry e;
            if (!c.be16(&e.code) || !c.field(&e.value))
                return std::nullopt;
            r.sets.push_back(std::move(e));
        }
        // A login is told from an ordinary set by its shape: S0 with a single entry of code 0 and
        // 12 bytes. The serial is sent low byte first, so 39 30 00 00 is 12345; the other eight
        // bytes are the auth code. Casting before the shift keeps the top byte out of an int's
        // sign bit.
        if (r.sub == '0' && r.sets.size() == 1 && r.sets[0].code == 0 && r.sets[0].value.size() == 12) {
            const QByteArray &v = r.sets[0].value;
            r.hasLogin = true;
            r.serial = uint32_t(uint8_t(v[0])) | uint32_t(uint8_t(v[1])) << 8 | uint32_t(uint8_t(v[2])) << 16 |
                       uint32_t(uint8_t(v[3])) << 24;
            r.auth = v.mid(4, 8);
        }
        return r;
    }
    case 'H':
        if (!c.be16(&r.size) || !c.be16(&r.code) || !c.atEnd())
            return std::nullopt;
        r.kind = sub;
        return r;
    default:
        return r; // an unknown letter: the caller decides
    }
}

QByteArray buildReadList(uint8_t count, const std::vector<uint16_t> &codes)
{
    BodyWriter w;
    w.byte('R').byte('1').byte(1).byte(0).byte(count);
    for (uint16_t code : codes)
        w.be16(code);
    return finish(w);
}

QByteArray buildReadRange(uint16_t first, uint8_t count)
{
    BodyWriter w;
    w.byte('R').byte('2').byte(1).byte(0).byte(count).be16(first);
    return finish(w);
}

QByteArray buildSet(char sub, const std::vector<SetEntry> &entries)
{
    BodyWriter w;
    w.byte('S').byte(uint8_t(sub)).byte(1).byte(0).byte(0xFF).byte(0xFF).byte(uint8_t(entries.size()));
    for (const SetEntry &e : entries)
        w.be16(e.code).bytes(e.value).separator();
    return finish(w);
}

// Mirrors the login test in parseRequest. The auth part must be eight bytes: a longer one is cut,
// and a shorter one gives a value that is not taken for a login.
QByteArray buildRelayLogin(uint32_t serial, const QByteArray &auth8)
{
    QByteArray v;
    for (int i = 0; i < 4; ++i)
        v.append(char((serial >> (8 * i)) & 0xFF));
    v.append(auth8.left(8));
    return buildSet('0', {{0, v}});
}

QByteArray buildDumpRequest(uint8_t kind, uint16_t code, uint16_t size)
{
    BodyWriter w;
    w.byte('H').byte(kind).byte(1).byte(0).be16(size).be16(code);
    return finish(w);
}

// The length counts its own two bytes: a 17-byte frame gives 19, sent as 13 00.
QByteArray relayPrefix(qsizetype frameLength)
{
    const qsizetype n = frameLength + 2;
    QByteArray p;
    p.append(char(n & 0xFF));
    p.append(char((n >> 8) & 0xFF));
    return p;
}

// ---- replies ----------------------------------------------------------------

QByteArray buildReadListReply(uint8_t status, const std::vector<ReadValue> &values)
{
    BodyWriter w;
    w.byte('T').byte('1').byte(0).byte(1).byte(status).byte(uint8_t(values.size()));
    for (const ReadValue &v : values)
        w.be16(v.code).bytes(v.value).separator();
    return finish(w);
}

QByteArray buildReadRangeReply(uint8_t status, uint16_t first, const std::vector<QByteArray> &values)
{
    BodyWriter w;
    w.byte('T').byte('2').byte(0).byte(1).byte(status).byte(uint8_t(values.size())).be16(first);
    for (const QByteArray &v : values)
        w.bytes(v).separator();
    return finish(w);
}

QByteArray buildSetReply(char sub, uint8_t status, const std::vector<SetResult> &results)
{
    BodyWriter w;
    w.byte('U').byte(uint8_t(sub)).byte(0).byte(1).byte(status).byte(uint8_t(results.size()));
    for (const SetResult &r : results)
        w.be16(r.code).be16(r.status).bytes(r.value).separator();
    return finish(w);
}

QByteArray buildBareReply(char letter, char sub, uint8_t status)
{
    BodyWriter w;
    w.byte(uint8_t(letter)).byte(uint8_t(sub)).byte(0).byte(1).byte(status).byte(0);
    return finish(w);
}

QByteArray buildDumpAnnouncement(uint8_t kind, uint8_t status)
{
    return buildBareReply('I', char(kind), status);
}

QByteArray buildErrorFrame(char sub, uint8_t b3, uint8_t b4, uint8_t b5)
{
    QByteArray f;
    f.append('E');
    f.append(sub);
    f.append(char(0));
    f.append(char(b3));
    f.append(char(b4));
    f.append(char(b5));
    const uint16_t sum = byteSum(f);
    f.append(char(kESC));
    f.append(char(sum >> 8));
    f.append(char(kESC));
    f.append(char(sum & 0xFF));
    f.append(char(kCR));
    return f;
}

// Low byte first, the reverse of the frame trailer: a sum of 0x0123 is appended as 23 01.
QByteArray appendDumpSum(const QByteArray &payload)
{
    const uint16_t sum = byteSum(payload);
    QByteArray out = payload;
    out.append(char(sum & 0xFF));
    out.append(char(sum >> 8));
    return out;
}

// Reads as many entries as the count byte says and ignores what follows them. Replies other than
// T1, T2 and the four U forms yield just their head. An overlong value ends the parse but still
// returns the entries before it, with fieldTooLong set.
std::optional<Reply> parseReply(const Body &body)
{
    Cursor c{body};
    Reply r;
    uint8_t letter = 0, sub = 0, dst = 0, src = 0;
    if (!c.dataByte(&letter) || !c.dataByte(&sub) || !c.dataByte(&dst) || !c.dataByte(&src) || !c.dataByte(&r.status) ||
        !c.dataByte(&r.count))
        return std::nullopt;
    r.letter = char(letter);
    r.sub = char(sub);
    if (r.letter == 'T') {
        if (r.sub == '1') {
            for (int i = 0; i < r.count; ++i) {
                ReadValue v;
                if (!c.be16(&v.code))
                    return std::nullopt;
                if (!c.field(&v.value, kMaxField)) {
                    r.fieldTooLong = v.value.size() >= kMaxField;
                    return r.fieldTooLong ? std::optional<Reply>(r) : std::nullopt;
                }
                r.values.push_back(std::move(v));
            }
        } else if (r.sub == '2') {
            uint16_t code = 0;
            if (!c.be16(&code))
                return std::nullopt;
            for (int i = 0; i < r.count; ++i) {
                ReadValue v;
                // The range form sends a single code, so the rest are counted up from it: with
                // first 0x0100 the third value gets code 0x0102.
                v.code = uint16_t(code + i);
                if (!c.field(&v.value, kMaxField)) {
                    r.fieldTooLong = v.value.size() >= kMaxField;
                    return r.fieldTooLong ? std::optional<Reply>(r) : std::nullopt;
                }
                r.values.push_back(std::move(v));
            }
        }
    } else if (r.letter == 'U' && (r.sub == '1' || r.sub == '!' || r.sub == '*' || r.sub == 'a')) {
        for (int i = 0; i < r.count; ++i) {
            SetResult s;
            if (!c.be16(&s.code) || !c.be16(&s.status))
                return std::nullopt;
            if (!c.field(&s.value, kMaxField)) {
                r.fieldTooLong = s.value.size() >= kMaxField;
                return r.fieldTooLong ? std::optional<Reply>(r) : std::nullopt;
            }
            r.results.push_back(std::move(s));
        }
    }
    return r;
}

} // namespace zsim
