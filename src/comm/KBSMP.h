#pragma once
// The controller wire protocol: request builders and reply parsers.
//
// A frame is its escaped body followed by ESC, sum high, ESC, sum low, CR,
// where the sum is the 16-bit sum of the body bytes as sent. Within the body a
// data byte LF, CR or ESC is preceded by ESC; a raw LF separates fields and a
// raw CR only ends the frame. The module has no state.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace KBSMP {

inline constexpr std::uint8_t LF = 0x0A;
inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t ESC = 0x1B;

// A request is built from at most this many entries; the end entry must come
// within the first kMaxRequestEntries - 1.
inline constexpr int kMaxRequestEntries = 262;
// Longest value field of a reply.
inline constexpr int kMaxFieldBytes = 100;
// Most body bytes (before escaping) of a reply: the controller's reply
// buffer; requests are batched to stay under it.
inline constexpr std::uint32_t kMaxReplyBody = 256;
// A read-list request places at most this many codes.
inline constexpr int kMaxReadListCodes = 50;
// The dump request carries its size in 16 bits.
inline constexpr std::uint32_t kMaxDumpSize = 0xFFFF;

// Value kinds of the site's value tables, as the set builders need them.
enum DataType : int {
    DT_CHAR = 2,
    DT_UINT8 = 3,
    DT_UINT16 = 4,
    DT_UINT32 = 5,
    DT_TIMET = 6,
    DT_LDVAR = 7,
};

// What the codec needs of a site's value tables: the value kind of a code for
// the set builders, and the received marks and error report for set replies.
class ValueTables {
public:
    virtual ~ValueTables() = default;
    virtual int getDataType(std::uint16_t code) const = 0;
    virtual void clearValueReceived(std::uint16_t code) = 0;
    virtual void reportError(const QString &text, const QString &caption, unsigned style) = 0;
};

enum class EntryKind : std::uint8_t { Data, Separator, End };

struct Entry {
    EntryKind kind = EntryKind::Data;
    std::uint8_t byte = 0;
};

// Reply kinds handed back by parseReply.
enum ReplyKind : int {
    ReplyNone = 0,
    ReplyRead = 1, // 'T'
    ReplySet = 2,  // 'U'
    ReplyDump = 3, // 'I'
};

// Parse results besides the reply's own status byte.
inline constexpr int kResultMalformed = 1;
inline constexpr int kResultUnknownLetter = 3;

struct ParsedReply {
    int kind = ReplyNone;
    int status = 0; // the reply's status byte
    int count = 0;  // entries parsed
    std::vector<std::uint16_t> codes;
    // Value bytes of each entry (constData() is NUL-terminated as well).
    std::vector<QByteArray> fields;
    std::vector<std::uint16_t> setStatuses; // set replies only

    void clear();
    // Entry i's value as the value tables store it: the bytes and one 0 byte.
    QByteArray receivedValue(int i) const;
};

// ---- building --------------------------------------------------------------

// Escapes `entries` up to their end entry into `out` (replacing it) and returns
// the number of escaped body bytes; 0 when no end entry comes in time.
int encodeFrame(const std::vector<Entry> &entries, QByteArray &out);

// Each builder replaces `frame` with the complete frame and returns its length;
// 0 (and an empty frame) when the request cannot be built.
std::uint16_t buildReadRange(std::uint16_t firstCode, int count, QByteArray &frame);
// The count byte says `count`; at most kMaxReadListCodes codes are placed.
std::uint16_t buildReadList(const std::uint16_t *codes, int count, QByteArray &frame);
// `value` holds the value as stored in memory (little-endian numbers; a text
// for CHAR, ending at its first NUL). Missing high bytes of a number read as 0.
std::uint16_t buildSetOne(std::uint16_t code, const QByteArray &value, QByteArray &frame, const ValueTables &tables,
                          char subCommand);
std::uint16_t buildSetMulti(const std::uint16_t *codes, const QByteArray *values, int count, QByteArray &frame,
                            const ValueTables &tables, char subCommand);
// The 12 credential bytes: relay serial number (low byte first) and the 8
// characters of the authorization code.
std::uint16_t buildRelayLogin(const std::uint8_t *credentials12, QByteArray &frame);
// `size` is the dump size including its 2-byte sum; sizes above kMaxDumpSize
// cannot be asked for and are refused.
std::uint16_t buildDumpRequest(std::uint16_t code, char bufferKind, std::uint32_t size, QByteArray &frame);

// A number as its value bytes in memory order (helper for the set builders).
QByteArray valueBytes(std::uint32_t value);

// ---- parsing ---------------------------------------------------------------

// Unescapes a received frame into entries (replacing `entries`), stopping at
// its end entry; returns the number of entries.
int unescapeFrame(const QByteArray &raw, std::vector<Entry> &entries);

// Copies data entries from `pos` up to the next separator into `field` and
// steps over the separator. False when the field passes kMaxFieldBytes (the
// field keeps its first 100 bytes) or the frame ends without a separator.
bool readField(std::size_t &pos, const std::vector<Entry> &entries, QByteArray &field);

// Reads the 16-bit set status and the value field of one set-reply entry,
// then clears the code's received mark so that it is read again (code 0x000F
// for status 3). With `report` a status that has a text is shown as "Set Error".
bool readSetEntry(std::uint16_t code, std::size_t &pos, QByteArray &field, std::uint16_t &status,
                  const std::vector<Entry> &entries, ValueTables *tables, bool report);

// Parses a received frame. `capacity` is the most entries the caller can take
// (normally the number of codes it asked for): a reply that claims more is
// malformed. Returns the reply's status byte, kResultMalformed for a reply
// that does not follow the layout, or kResultUnknownLetter for an unknown
// letter (kind left ReplyNone).
int parseReply(const QByteArray &raw, ParsedReply &out, int capacity, ValueTables *tables, bool report);
int parseReadReply(const std::vector<Entry> &entries, ParsedReply &out, int capacity);
int parseSetReply(const std::vector<Entry> &entries, ParsedReply &out, int capacity, ValueTables *tables, bool report);
int parseDumpReply(const std::vector<Entry> &entries, ParsedReply &out);

// Whether a checked reply frame can answer the request frame, by all the
// reply carries: its letter and sub-command (a dump announcement's buffer
// kind), and the codes of its entries, which must be the request's in its
// order (a range read: its first code). A reply with an error status or without entries answers
// any request of its kind and sub-command; a set reply whose one entry is the
// session code 421 answers any set of its sub-command.
bool replyAnswers(const QByteArray &reply, const QByteArray &request);
// The codes a read-list request asks for, in its order; empty for any other
// request.
std::vector<std::uint16_t> readListCodes(const QByteArray &request);
// Whether a read reply says status 0 and carries no entry although the read
// request asked for codes: it answers nothing.
bool isEmptyReadReply(const QByteArray &reply, const QByteArray &request);
// The most bytes a reply to the request frame can take on the line, trailer
// and a few inserted error frames included: its entries at their longest, no
// more than kMaxReplyBody body bytes, each escaped. A dump request adds
// `dumpSize` raw bytes. 0 for a request whose layout tells nothing.
std::uint32_t longestReply(const QByteArray &request, std::uint32_t dumpSize);
// Texts of a reply's status byte (1 to 7; empty for others) and of a set status.
QString statusText(int status);
QString setStatusText(int setStatus);

// Checks the trailer of a complete received frame (at least 10 bytes, ending
// ESC, sum high, ESC, sum low, CR): true when its sum matches the body.
// `computed` and `received` (when given) tell the two sums.
bool checkFrame(const QByteArray &raw, std::uint16_t *computed = nullptr, std::uint16_t *received = nullptr);

// 16-bit sum of bytes, as frames and dumps use it.
std::uint16_t sum16(const char *bytes, qsizetype length);

} // namespace KBSMP
