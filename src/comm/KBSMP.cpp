/*
 * Turns requests into framed bytes and replies back into codes, values and statuses. Both
 * directions pass through a list of Entry items marked as data, separator or end, so a value byte
 * equal to a control byte is not mistaken for one. The build functions fill an EntryWriter, and
 * finishFrame escapes the list and adds the sum trailer. parseReply drops that trailer, splits the
 * body into entries and picks a parser by the first letter. It does not compare the sums;
 * checkFrame does, so run that first.
 */
#include "comm/KBSMP.h"

#include "platform/ui/MessageBox.h"

#include <algorithm>

namespace KBSMP {

namespace {

// Header bytes common to every request: destination 1, source 0.
constexpr std::uint8_t kDestination = 0x01;
constexpr std::uint8_t kSource = 0x00;

class EntryWriter {
public:
    void data(std::uint8_t b) { m_entries.push_back({EntryKind::Data, b}); }
    void data16(std::uint16_t v)
    {
        data(std::uint8_t(v >> 8));
        data(std::uint8_t(v & 0xFF));
    }
    void separator() { m_entries.push_back({EntryKind::Separator, LF}); }
    void end() { m_entries.push_back({EntryKind::End, CR}); }
    void header(char letter, char sub)
    {
        data(std::uint8_t(letter));
        data(std::uint8_t(sub));
        data(kDestination);
        data(kSource);
    }
    const std::vector<Entry> &entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// Adds the trailer to the encoded body: ESC, high sum byte, ESC, low sum byte, CR. Returns the
// whole frame's length, or 0 with an empty frame when encodeFrame gives no body.
std::uint16_t finishFrame(const EntryWriter &writer, QByteArray &frame)
{
    const int bodyLength = encodeFrame(writer.entries(), frame);
    if (bodyLength == 0) {
        frame.clear();
        return 0;
    }
    const std::uint16_t sum = sum16(frame.constData(), bodyLength);
    // Both sum bytes get an ESC whatever their value, so one equal to CR does not look like the
    // end and checkFrame finds them at fixed places.
    frame.append(char(ESC));
    frame.append(char(sum >> 8));
    frame.append(char(ESC));
    frame.append(char(sum & 0xFF));
    frame.append(char(CR));
    return std::uint16_t(frame.size());
}

// Appends the value bytes of `code` as its table's kind asks. `emptyTextByte`
// chooses between the one-code form (an empty text sends one 0x00) and the
// several-code form (an empty text sends nothing).
void appendValue(EntryWriter &writer, std::uint16_t code, const QByteArray &value, const ValueTables &tables,
                 bool emptyTextByte)
{
    // A value shorter than its type is filled with zeros: a single 05 for a DT_UINT32 goes out as
    // 05 00 00 00.
    auto byteAt = [&value](int i) -> std::uint8_t { return i < value.size() ? std::uint8_t(value.at(i)) : 0; };
    switch (tables.getDataType(code)) {
    case DT_CHAR: {
        const qsizetype nul = value.indexOf('\0');
        const qsizetype length = nul < 0 ? value.size() : nul;
        if (length == 0 && emptyTextByte)
            writer.data(0x00);
        for (qsizetype i = 0; i < length; ++i)
            writer.data(std::uint8_t(value.at(i)));
        break;
    }
    // Number bytes keep the order they have in the value, which is low byte first when it came
    // from valueBytes. Codes, written by data16, go high byte first.
    case DT_UINT8:
        writer.data(byteAt(0));
        break;
    case DT_UINT16:
        writer.data(byteAt(0));
        writer.data(byteAt(1));
        break;
    case DT_UINT32:
    case DT_LDVAR:
        for (int i = 0; i < 4; ++i)
            writer.data(byteAt(i));
        break;
    default:
        break; // time stamps and other kinds carry no value bytes
    }
}

// A position past the end counts as not data, so callers can probe fixed places in a short frame.
bool isData(const std::vector<Entry> &entries, std::size_t pos)
{
    return pos < entries.size() && entries[pos].kind == EntryKind::Data;
}

// Joins two bytes, high one first: 01 A5 gives 0x01A5. On failure pos and code are left as they
// were.
bool readCode(const std::vector<Entry> &entries, std::size_t &pos, std::uint16_t &code)
{
    if (!isData(entries, pos) || !isData(entries, pos + 1))
        return false;
    code = std::uint16_t((entries[pos].byte << 8) | entries[pos + 1].byte);
    pos += 2;
    return true;
}

// Reads the status byte and the count byte of a reply header.
bool readHeader(const std::vector<Entry> &entries, ParsedReply &out, bool withCount)
{
    if (!isData(entries, 4))
        return false;
    out.status = entries[4].byte;
    if (withCount) {
        if (!isData(entries, 5))
            return false;
        out.count = entries[5].byte;
    }
    return true;
}

} // namespace

void ParsedReply::clear()
{
    kind = ReplyNone;
    status = 0;
    count = 0;
    codes.clear();
    fields.clear();
    setStatuses.clear();
}

// Returns a copy of the field with a NUL added. An index out of range gives a lone NUL, the same
// as an empty field does.
QByteArray ParsedReply::receivedValue(int i) const
{
    if (i < 0 || std::size_t(i) >= fields.size())
        return QByteArray(1, '\0');
    QByteArray value = fields[std::size_t(i)];
    value.append('\0');
    return value;
}

// Adds modulo 65536. The cast matters where char is signed: FF 02 must give 0x0101, not 1.
std::uint16_t sum16(const char *bytes, qsizetype length)
{
    std::uint16_t sum = 0;
    for (qsizetype i = 0; i < length; ++i)
        sum = std::uint16_t(sum + std::uint8_t(bytes[i]));
    return sum;
}

// Needs at least ten bytes, five of them the trailer. Either out pointer may be null; both sums
// are set even on a mismatch, and to 0 when the frame is too short.
bool checkFrame(const QByteArray &raw, std::uint16_t *computed, std::uint16_t *received)
{
    const qsizetype n = raw.size();
    if (n < 10) {
        if (computed)
            *computed = 0;
        if (received)
            *received = 0;
        return false;
    }
    const auto at = [&raw](qsizetype i) { return std::uint8_t(raw.at(i)); };
    const std::uint16_t got = std::uint16_t((at(n - 4) << 8) + at(n - 2));
    const std::uint16_t sum = sum16(raw.constData(), n - 5);
    if (computed)
        *computed = sum;
    if (received)
        *received = got;
    return got == sum && at(n - 1) == CR && at(n - 5) == ESC && at(n - 3) == ESC;
}

// Writes the body only and returns its length. The End entry stops the loop without writing its
// CR, because finishFrame has to put the sum in front of it.
int encodeFrame(const std::vector<Entry> &entries, QByteArray &out)
{
    out.clear();
    // An End at index kMaxRequestEntries - 1 or beyond is not reached, so an overlong request is
    // dropped whole instead of cut short.
    const std::size_t limit = std::min<std::size_t>(entries.size(), kMaxRequestEntries - 1);
    for (std::size_t i = 0; i < limit; ++i) {
        const Entry &e = entries[i];
        switch (e.kind) {
        case EntryKind::End:
            return int(out.size());
        case EntryKind::Separator:
            out.append(char(LF));
            break;
        case EntryKind::Data:
            // Without the ESC, a value byte equal to LF or CR would end its field or the frame,
            // and one equal to ESC would be lost as a prefix.
            if (e.byte == LF || e.byte == CR || e.byte == ESC)
                out.append(char(ESC));
            out.append(char(e.byte));
            break;
        }
    }
    out.clear();
    return 0;
}

// The count travels in one byte, hence the limit of 255. Three codes from 0x0102 give the body 'R'
// '2' 01 00 03 01 02 with sum 0x8B; the trailer brings the returned length to 12.
std::uint16_t buildReadRange(std::uint16_t firstCode, int count, QByteArray &frame)
{
    if (count < 0 || count > 255) {
        frame.clear();
        return 0;
    }
    EntryWriter w;
    w.header('R', '2');
    w.data(std::uint8_t(count));
    w.data16(firstCode);
    w.end();
    return finishFrame(w, frame);
}

// Names the codes one by one, so unlike in buildReadRange they need not be consecutive. codes may
// be null only when count is 0.
std::uint16_t buildReadList(const std::uint16_t *codes, int count, QByteArray &frame)
{
    if (count < 0 || count > 255 || (count > 0 && !codes)) {
        frame.clear();
        return 0;
    }
    EntryWriter w;
    w.header('R', '1');
    w.data(std::uint8_t(count));
    for (int i = 0; i < std::min(count, kMaxReadListCodes); ++i)
        w.data16(codes[i]);
    w.end();
    return finishFrame(w, frame);
}

std::uint16_t buildSetOne(std::uint16_t code, const QByteArray &value, QByteArray &frame, const ValueTables &tables,
                          char subCommand)
{
    EntryWriter w;
    w.header('S', subCommand);
    // These two bytes and the count after them are entries 4 to 6 of a set request. replyAnswers
    // and longestReply look for the count at index 6, so the layout must match.
    w.data(0xFF);
    w.data(0xFF);
    w.data(0x01);
    w.data16(code);
    appendValue(w, code, value, tables, true);
    w.separator();
    w.end();
    return finishFrame(w, frame);
}

std::uint16_t buildSetMulti(const std::uint16_t *codes, const QByteArray *values, int count, QByteArray &frame,
                            const ValueTables &tables, char subCommand)
{
    if (count < 0 || count > 255 || (count > 0 && (!codes || !values))) {
        frame.clear();
        return 0;
    }
    EntryWriter w;
    w.header('S', subCommand);
    w.data(0xFF);
    w.data(0xFF);
    w.data(std::uint8_t(count));
    for (int i = 0; i < count; ++i) {
        w.data16(codes[i]);
        appendValue(w, codes[i], values[i], tables, false);
        // The last value gets its separator too: a text carries no length, and skipField fails on
        // a field that is not closed.
        w.separator();
    }
    w.end();
    return finishFrame(w, frame);
}

// Builds a set of code 0 with sub-command 0. The caller must supply twelve readable bytes; they
// bypass appendValue, so a zero among them does not end the value.
std::uint16_t buildRelayLogin(const std::uint8_t *credentials12, QByteArray &frame)
{
    if (!credentials12) {
        frame.clear();
        return 0;
    }
    EntryWriter w;
    w.header('S', '0');
    w.data(0xFF);
    w.data(0xFF);
    w.data(0x01);
    w.data16(0x0000);
    for (int i = 0; i < 12; ++i)
        w.data(credentials12[i]);
    w.separator();
    w.end();
    return finishFrame(w, frame);
}

// The buffer kind stands where other requests have their sub-command, and replyAnswers compares it
// there. A size above kMaxDumpSize is refused with an empty frame and 0.
std::uint16_t buildDumpRequest(std::uint16_t code, char bufferKind, std::uint32_t size, QByteArray &frame)
{
    if (size > kMaxDumpSize) {
        frame.clear();
        return 0;
    }
    EntryWriter w;
    w.header('H', bufferKind);
    w.data16(std::uint16_t(size));
    w.data16(code);
    w.end();
    return finishFrame(w, frame);
}

// Low byte first: 0x01020304 becomes 04 03 02 01. appendValue can therefore take just the first
// one or two bytes for the smaller types.
QByteArray valueBytes(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// The byte after an ESC is data whatever its value. A bare CR ends the list, bytes behind it are
// ignored, and the returned count includes its End entry.
int unescapeFrame(const QByteArray &raw, std::vector<Entry> &entries)
{
    entries.clear();
    entries.reserve(std::size_t(raw.size()));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto b = std::uint8_t(raw.at(i));
        if (b == ESC) {
            if (i + 1 >= raw.size())
                break; // an ESC with nothing after it is not a byte
            entries.push_back({EntryKind::Data, std::uint8_t(raw.at(++i))});
        } else if (b == CR) {
            entries.push_back({EntryKind::End, b});
            break;
        } else if (b == LF) {
            entries.push_back({EntryKind::Separator, b});
        } else {
            entries.push_back({EntryKind::Data, b});
        }
    }
    return int(entries.size());
}

// Collects data up to a separator and leaves pos just behind it. Exactly kMaxFieldBytes bytes
// still pass; one more, an End or the end of the list fails, with the part read so far left in
// field.
bool readField(std::size_t &pos, const std::vector<Entry> &entries, QByteArray &field)
{
    field.clear();
    while (pos < entries.size()) {
        const Entry &e = entries[pos];
        if (e.kind == EntryKind::Separator) {
            ++pos;
            return true;
        }
        if (e.kind == EntryKind::End)
            return false;
        if (field.size() >= kMaxFieldBytes)
            return false;
        field.append(char(e.byte));
        ++pos;
    }
    return false;
}

// After its code, an entry holds a two-byte set status and a value field. Once the status is read
// the tables are told, even if the field then proves malformed.
bool readSetEntry(std::uint16_t code, std::size_t &pos, QByteArray &field, std::uint16_t &status,
                  const std::vector<Entry> &entries, ValueTables *tables, bool report)
{
    std::uint16_t setStatus = 0;
    if (!readCode(entries, pos, setStatus))
        return false;
    status = setStatus;
    const bool ok = readField(pos, entries, field);
    if (tables) {
        tables->clearValueReceived(status == 3 ? std::uint16_t(0x000F) : code);
        const QString text = setStatusText(status);
        if (report && !text.isEmpty())
            tables->reportError(text, QStringLiteral("Set Error"), MB_OK | MB_TASKMODAL);
    }
    return ok;
}

// With sub-command 1 each field has its own code in front. With 2 a single code leads and the rest
// are counted up: three fields after 0x0100 get 0x0100, 0x0101 and 0x0102. More entries than
// capacity make the reply malformed; they are not cut down.
int parseReadReply(const std::vector<Entry> &entries, ParsedReply &out, int capacity)
{
    out.kind = ReplyRead;
    if (!readHeader(entries, out, true))
        return kResultMalformed;
    const std::uint8_t sub = entries[1].kind == EntryKind::Data ? entries[1].byte : 0;
    if (sub != '1' && sub != '2')
        return kResultMalformed;
    if (out.count > capacity)
        return kResultMalformed;

    std::size_t pos = 6;
    std::uint16_t code = 0;
    if (sub == '2' && out.count > 0 && !readCode(entries, pos, code))
        return kResultMalformed;
    for (int i = 0; i < out.count; ++i) {
        if (sub == '1' && !readCode(entries, pos, code))
            return kResultMalformed;
        QByteArray field;
        if (!readField(pos, entries, field))
            return kResultMalformed;
        out.codes.push_back(code);
        out.fields.push_back(field);
        if (sub == '2')
            ++code;
    }
    return out.status;
}

// Entries are handled one at a time, so if a later one is malformed, the tables calls and messages
// for the earlier ones have already happened; parseReply clears only out.
int parseSetReply(const std::vector<Entry> &entries, ParsedReply &out, int capacity, ValueTables *tables, bool report)
{
    out.kind = ReplySet;
    if (!readHeader(entries, out, false))
        return kResultMalformed;
    const std::uint8_t sub = entries[1].kind == EntryKind::Data ? entries[1].byte : 0;
    if (sub != '1' && sub != '!' && sub != '*' && sub != 'a')
        return out.status; // other set replies carry no entries we read

    if (!isData(entries, 5))
        return kResultMalformed;
    out.count = entries[5].byte;
    if (out.count > capacity)
        return kResultMalformed;
    std::size_t pos = 6;
    for (int i = 0; i < out.count; ++i) {
        std::uint16_t code = 0;
        if (!readCode(entries, pos, code))
            return kResultMalformed;
        QByteArray field;
        std::uint16_t status = 0;
        if (!readSetEntry(code, pos, field, status, entries, tables, report))
            return kResultMalformed;
        out.codes.push_back(code);
        out.fields.push_back(field);
        out.setStatuses.push_back(status);
    }
    return out.status;
}

// The result is 0 even for an error status, which a caller finds only in out.status.
int parseDumpReply(const std::vector<Entry> &entries, ParsedReply &out)
{
    out.kind = ReplyDump;
    if (isData(entries, 4))
        out.status = entries[4].byte;
    return 0;
}

int parseReply(const QByteArray &raw, ParsedReply &out, int capacity, ValueTables *tables, bool report)
{
    out.clear();
    // Parse the body only: the ESC-prefixed sum bytes would otherwise read as
    // data where a short reply ends.
    const qsizetype n = raw.size();
    const bool hasTrailer = n >= 5 && std::uint8_t(raw.at(n - 1)) == CR && std::uint8_t(raw.at(n - 3)) == ESC &&
                            std::uint8_t(raw.at(n - 5)) == ESC;
    std::vector<Entry> entries;
    unescapeFrame(hasTrailer ? raw.left(n - 5) : raw, entries);
    if (entries.empty() || entries[0].kind != EntryKind::Data)
        return kResultUnknownLetter;

    int result = kResultUnknownLetter;
    switch (entries[0].byte) {
    case 'T':
        result = parseReadReply(entries, out, capacity);
        break;
    case 'U':
        result = parseSetReply(entries, out, capacity, tables, report);
        break;
    case 'I':
        return parseDumpReply(entries, out);
    default:
        return kResultUnknownLetter;
    }
    // Hand nothing half-parsed to a caller of a malformed reply.
    if (result == kResultMalformed) {
        out.count = 0;
        out.codes.clear();
        out.fields.clear();
        out.setStatuses.clear();
    }
    return result;
}

namespace {

// The entries of a frame's body, its trailer left out.
std::vector<Entry> bodyOf(const QByteArray &frame)
{
    const qsizetype n = frame.size();
    const bool hasTrailer = n >= 5 && std::uint8_t(frame.at(n - 1)) == CR && std::uint8_t(frame.at(n - 3)) == ESC &&
                            std::uint8_t(frame.at(n - 5)) == ESC;
    std::vector<Entry> entries;
    unescapeFrame(hasTrailer ? frame.left(n - 5) : frame, entries);
    return entries;
}

// Steps over a value field and its separator, whatever its length.
bool skipField(const std::vector<Entry> &entries, std::size_t &pos)
{
    while (isData(entries, pos))
        ++pos;
    if (pos >= entries.size() || entries[pos].kind != EntryKind::Separator)
        return false;
    ++pos;
    return true;
}

// The codes of `count` entries from `pos`: code, `skip` data bytes, a value field.
bool entryCodes(const std::vector<Entry> &entries, std::size_t pos, int count, std::size_t skip,
                std::vector<std::uint16_t> &codes)
{
    codes.clear();
    for (int i = 0; i < count; ++i) {
        std::uint16_t code = 0;
        if (!readCode(entries, pos, code))
            return false;
        for (std::size_t k = 0; k < skip; ++k, ++pos)
            if (!isData(entries, pos))
                return false;
        if (!skipField(entries, pos))
            return false;
        codes.push_back(code);
    }
    return true;
}

// Whether the entries of a reply name the request's codes, in its order (a
// reply may stop short of the last ones).
bool answersCodes(const std::vector<std::uint16_t> &answered, const std::vector<std::uint16_t> &asked)
{
    // The size test must come first, since this std::equal reads as many elements from asked as
    // answered has. Asked 1, 2, 3 accepts 1, 2 but not 2, 3.
    return answered.size() <= asked.size() && std::equal(answered.begin(), answered.end(), asked.begin());
}

} // namespace

// Compares letter, sub-command, count and codes. False means a contradiction or entries that
// cannot be read; where the bytes are too few to tell, the result is true, so true is no proof of
// a well-formed reply.
bool replyAnswers(const QByteArray &reply, const QByteArray &request)
{
    const std::vector<Entry> asked = bodyOf(request);
    if (!isData(asked, 0) || !isData(asked, 1))
        return true;
    const std::uint8_t letter = asked[0].byte;
    const std::uint8_t expected = letter == 'R' ? 'T' : letter == 'S' ? 'U' : letter == 'H' ? 'I' : 0;
    if (expected == 0)
        return true;
    const std::vector<Entry> answer = bodyOf(reply);
    // Every reply names the sub-command it answers (a dump announcement: the
    // buffer kind).
    if (!isData(answer, 0) || answer[0].byte != expected || !isData(answer, 1) || answer[1].byte != asked[1].byte)
        return false;
    // A reply with an error status, or without entries, carries nothing more
    // to tell whose it is.
    if (letter == 'H' || (isData(answer, 4) && answer[4].byte != 0))
        return true;
    if (!isData(answer, 5) || answer[5].byte == 0)
        return true;
    const int count = answer[5].byte;
    const std::uint8_t sub = asked[1].byte;
    std::vector<std::uint16_t> askedCodes;
    std::vector<std::uint16_t> answered;
    if (letter == 'R') {
        if (!isData(asked, 4) || count > asked[4].byte)
            return false;
        // A range reply carries only its first code and the others follow from it, so comparing
        // that one is enough.
        if (sub == '2') {
            std::size_t at = 5;
            std::size_t from = 6;
            std::uint16_t first = 0;
            std::uint16_t answeredFirst = 0;
            return readCode(asked, at, first) && readCode(answer, from, answeredFirst) && first == answeredFirst;
        }
        std::size_t at = 5;
        for (std::uint16_t code = 0; askedCodes.size() < asked[4].byte && readCode(asked, at, code);)
            askedCodes.push_back(code);
        return entryCodes(answer, 6, count, 0, answered) && answersCodes(answered, askedCodes);
    }
    // Set replies of other sub-commands carry no entries to compare.
    if (sub != '1' && sub != '!' && sub != '*' && sub != 'a')
        return true;
    // The codes of a set request start at entry 7, behind the header, FF FF and the count.
    if (!isData(asked, 6) || !entryCodes(asked, 7, asked[6].byte, 0, askedCodes))
        return true; // a request whose codes cannot be told
    // The 2 steps over the set status, which a reply has between code and value and a request has
    // not.
    if (!entryCodes(answer, 6, count, 2, answered))
        return false;
    // A controller may acknowledge any set with the one entry of its session
    // code (421) in place of the codes set: the agent's own check
    // (checkSetResult) decides whether it is accepted.
    constexpr std::uint16_t kSessionCode = 0x01A5;
    if (answered.size() == 1 && answered[0] == kSessionCode)
        return true;
    return answersCodes(answered, askedCodes);
}

// Gives an empty list for anything but an R1 request, including a range read, whose codes are not
// spelled out.
std::vector<std::uint16_t> readListCodes(const QByteArray &request)
{
    std::vector<std::uint16_t> codes;
    const std::vector<Entry> asked = bodyOf(request);
    if (!isData(asked, 0) || asked[0].byte != 'R' || !isData(asked, 1) || asked[1].byte != '1' || !isData(asked, 4))
        return codes;
    std::size_t at = 5;
    for (std::uint16_t code = 0; codes.size() < asked[4].byte && readCode(asked, at, code);)
        codes.push_back(code);
    return codes;
}

// True when a read asked for at least one code and got status 0 without entries. A missing count
// byte passes as zero here, while parseReadReply calls it malformed.
bool isEmptyReadReply(const QByteArray &reply, const QByteArray &request)
{
    const std::vector<Entry> asked = bodyOf(request);
    if (!isData(asked, 0) || asked[0].byte != 'R' || !isData(asked, 4) || asked[4].byte == 0)
        return false;
    const std::vector<Entry> answer = bodyOf(reply);
    if (!isData(answer, 0) || answer[0].byte != 'T' || !isData(answer, 4) || answer[4].byte != 0)
        return false;
    return !isData(answer, 5) || answer[5].byte == 0;
}

// Gives an upper bound, or 0 for a request it cannot read. A body of 6 bytes gives 2 + 8 + 5 + 20
// = 35, and a dump request adds dumpSize as it stands.
std::uint32_t longestReply(const QByteArray &request, std::uint32_t dumpSize)
{
    // Body bytes before escaping: letter, sub-command, addresses, status and
    // count; per entry its code (a set reply: and its set status), its value
    // and the separator. No reply body passes kMaxReplyBody.
    constexpr std::uint32_t kHeader = 6;
    constexpr std::uint32_t kEntry = kMaxFieldBytes + 1;
    const std::vector<Entry> asked = bodyOf(request);
    if (!isData(asked, 0) || !isData(asked, 1))
        return 0;
    std::uint32_t body = kHeader;
    switch (asked[0].byte) {
    case 'R': {
        if (!isData(asked, 4))
            return 0;
        const std::uint32_t count = asked[4].byte;
        body += asked[1].byte == '2' ? 2 + count * kEntry : count * (2 + kEntry);
        break;
    }
    case 'S':
        body += (isData(asked, 6) ? asked[6].byte : 0u) * (4 + kEntry);
        break;
    case 'H':
        break;
    default:
        return 0;
    }
    body = std::min(body, kMaxReplyBody);
    // Every byte after the letter and sub-command may need its ESC (the
    // separators do not, but are counted as if they did); then the trailer
    // and two inserted error frames.
    const std::uint32_t onLine = 2 + 2 * (body - 2) + 5 + 2 * 10;
    return onLine + (asked[0].byte == 'H' ? dumpSize : 0);
}

// Words the status in a reply's header, numbered apart from setStatusText: 1 is a syntax error
// here, a value out of range there.
QString statusText(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("Syntax Error");
    case 2:
        return QStringLiteral("Qualifier unknown");
    case 3:
        return QStringLiteral("Command unknown");
    case 4:
        return QStringLiteral("Read limit exceeded (trying too many reads)");
    case 5:
        return QStringLiteral("Set limit exceeded (trying too many sets)");
    case 6:
        return QStringLiteral("Response too large (reply[] buff overflow)");
    case 7:
        return QStringLiteral("Not implemented");
    default:
        return {};
    }
}

// readSetEntry takes an empty text as nothing to report, so adding a case here also makes that
// status raise a message.
QString setStatusText(int setStatus)
{
    switch (setStatus) {
    case 1:
        return QStringLiteral("Value out of range");
    case 2:
        return QStringLiteral("Calibration out of range");
    case 9:
        return QStringLiteral("Security access level failure");
    case 11:
        return QStringLiteral("Problem with serial communications");
    case 13:
        return QStringLiteral("Dosage out of range");
    default:
        return {};
    }
}

} // namespace KBSMP
