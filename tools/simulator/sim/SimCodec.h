#pragma once
// The simulator's own codec of the controller wire protocol. It is written
// apart from the program's codec on purpose: both are tested against
// tests/golden/wire_vectors.txt, so a misreading shared by both cannot hide.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace zsim {

inline constexpr uint8_t kLF = 0x0A;
inline constexpr uint8_t kCR = 0x0D;
inline constexpr uint8_t kESC = 0x1B;

// One element of an unescaped frame body: a data byte or a raw separator.
struct BodyItem {
    uint8_t byte = 0;
    bool separator = false;
    bool operator==(const BodyItem &) const = default;
};
using Body = std::vector<BodyItem>;

class BodyWriter {
public:
    BodyWriter &byte(uint8_t b);
    BodyWriter &be16(uint16_t v);
    BodyWriter &bytes(const QByteArray &data);
    BodyWriter &separator();
    const Body &body() const { return m_body; }

private:
    Body m_body;
};

// Escaped body followed by ESC sum_hi ESC sum_lo CR; the sum runs over the
// body bytes as sent (escapes and raw separators included).
QByteArray encodeFrame(const Body &body);
uint16_t byteSum(const QByteArray &bytes, qsizetype from = 0, qsizetype count = -1);

enum class FrameCheck { Ok, Short, Trailer, Sum };
// Checks a complete frame (ending in its CR) and unescapes its body.
FrameCheck decodeFrame(const QByteArray &wire, Body *body);

// Splits a byte stream into frames: after ESC the next byte is data, a raw CR
// ends a frame. Frames may arrive split across calls or several per call.
class FrameReader {
public:
    struct Frame {
        QByteArray wire;
        Body body;
        FrameCheck check = FrameCheck::Ok;
    };
    std::vector<Frame> feed(const QByteArray &bytes);
    void reset();
    qsizetype pending() const { return m_buffer.size(); }
    // Bytes dropped because a frame grew past the bound without a CR.
    qsizetype discarded() const { return m_discarded; }

private:
    QByteArray m_buffer;
    bool m_escape = false;
    qsizetype m_discarded = 0;
};

// ---- requests ---------------------------------------------------------------

struct SetEntry {
    uint16_t code = 0;
    QByteArray value; // the data bytes up to the separator
};

struct Request {
    char letter = 0;
    char sub = 0;
    uint8_t dst = 0;
    uint8_t src = 0;
    uint8_t count = 0;           // R1, R2 and S count byte
    std::vector<uint16_t> codes; // R1: the codes present (may differ from count)
    uint16_t first = 0;          // R2
    std::vector<SetEntry> sets;  // S
    uint8_t kind = 0;            // H buffer kind
    uint16_t size = 0;           // H
    uint16_t code = 0;           // H
    bool hasLogin = false;       // S0 with its 12 credential bytes
    uint32_t serial = 0;
    QByteArray auth;
};

// Reads a request body; nullopt when its layout is broken.
std::optional<Request> parseRequest(const Body &body);

QByteArray buildReadList(uint8_t count, const std::vector<uint16_t> &codes);
QByteArray buildReadRange(uint16_t first, uint8_t count);
// One code per entry; each value is sent as given (the caller picks the bytes).
QByteArray buildSet(char sub, const std::vector<SetEntry> &entries);
QByteArray buildRelayLogin(uint32_t serial, const QByteArray &auth8);
QByteArray buildDumpRequest(uint8_t kind, uint16_t code, uint16_t size);
// The two length bytes that precede a frame inside the relay's TLS stream.
QByteArray relayPrefix(qsizetype frameLength);

// ---- replies ----------------------------------------------------------------

struct ReadValue {
    uint16_t code = 0;
    QByteArray value;
};
struct SetResult {
    uint16_t code = 0;
    uint16_t status = 0;
    QByteArray value;
};

QByteArray buildReadListReply(uint8_t status, const std::vector<ReadValue> &values);
QByteArray buildReadRangeReply(uint8_t status, uint16_t first, const std::vector<QByteArray> &values);
QByteArray buildSetReply(char sub, uint8_t status, const std::vector<SetResult> &results);
// A reply of the given letter and sub-command with a status and no entries.
QByteArray buildBareReply(char letter, char sub, uint8_t status);
QByteArray buildDumpAnnouncement(uint8_t kind, uint8_t status);
// The 10-byte + CR error frame a controller may insert into a reply stream.
QByteArray buildErrorFrame(char sub, uint8_t b3, uint8_t b4, uint8_t b5);
// Appends the dump's 16-bit sum, low byte first.
QByteArray appendDumpSum(const QByteArray &payload);

struct Reply {
    char letter = 0;
    char sub = 0;
    uint8_t status = 0;
    uint8_t count = 0;
    std::vector<ReadValue> values;  // T (codes filled in for the range form too)
    std::vector<SetResult> results; // U with sub 1 ! * a
    bool fieldTooLong = false;
};
// Reads a reply body (test clients only; the simulator never receives replies).
std::optional<Reply> parseReply(const Body &body);

} // namespace zsim
