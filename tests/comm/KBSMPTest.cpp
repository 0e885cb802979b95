// The wire codec against the shared golden vectors, and the replies it must refuse.

#include "CommTestSupport.h"

#include "comm/KBSMP.h"
#include "comm/KComManager.h"
#include "golden/WireVectors.h"
#include "sim/SimCodec.h"

#include <gtest/gtest.h>

#include <map>

using namespace commtest;
using zen::golden::WireVector;

namespace {

// The file is read on the first call and the result is kept for the whole run, so a read error is
// reported in whichever test asks first. It is an EXPECT because the lambda returns a value, which
// a gtest ASSERT does not allow. After an error the tests go on with whatever was read, so loops
// over the vectors need a check of their own that they saw enough.
const std::vector<WireVector> &vectors()
{
    static const std::vector<WireVector> all = [] {
        QString error;
        auto v = zen::golden::readWireVectors(QStringLiteral(ZEN_GOLDEN_DIR "/wire_vectors.txt"), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return v;
    }();
    return all;
}

// The pointer leads into the static list, which does not change after loading, so it stays valid
// for the run. An unknown id gives nullptr, which the caller has to check.
const WireVector *vectorById(const QString &id)
{
    for (const auto &v : vectors())
        if (v.id == id)
            return &v;
    return nullptr;
}

int dataTypeOf(const QString &name)
{
    static const std::map<QString, int> types{
        {QStringLiteral("CHAR"), KBSMP::DT_CHAR},     {QStringLiteral("UINT8"), KBSMP::DT_UINT8},
        {QStringLiteral("UINT16"), KBSMP::DT_UINT16}, {QStringLiteral("UINT32"), KBSMP::DT_UINT32},
        {QStringLiteral("LDVAR"), KBSMP::DT_LDVAR},   {QStringLiteral("TIMET"), KBSMP::DT_TIMET}};
    const auto it = types.find(name);
    // An unknown type name is not reported here; it becomes type 0.
    return it == types.end() ? 0 : it->second;
}

struct SetEntry {
    std::uint16_t code;
    QByteArray value;
};

// "<code>:<TYPE>:<value>" into the stub tables and a value in memory order.
SetEntry setEntry(const QString &text, StubTables &tables)
{
    // Parts are fetched with value(), which gives an empty string for a missing part, so a short
    // text yields code 0 or number 0 instead of an index out of range.
    const QStringList parts = text.split(u':');
    const auto code = std::uint16_t(parts.value(0).toUInt(nullptr, 16));
    const int type = dataTypeOf(parts.value(1));
    // The set builders take the tables as an argument and learn a code's type there, so the type
    // must be entered before the frame is built. A code left out would count as UINT16.
    tables.types[code] = type;
    const QString value = parts.value(2);
    // CHAR values pass through hexBytes, while the other types are read as decimal numbers: "10"
    // is ten there, although the code in front of it is hexadecimal.
    if (type == KBSMP::DT_CHAR)
        return {code, zen::golden::hexBytes(value)};
    return {code, KBSMP::valueBytes(value.toUInt())};
}

std::vector<std::uint16_t> codeList(const QString &text)
{
    std::vector<std::uint16_t> codes;
    // "-" stands for no codes. Without this check the split would return the "-" itself, which
    // converts to 0 and would add code 0x0000 to the list.
    if (text == QLatin1String("-"))
        return codes;
    for (const QString &c : text.split(u','))
        codes.push_back(std::uint16_t(c.toUInt(nullptr, 16)));
    return codes;
}

// Comparing this text instead of the raw bytes makes a failed expectation print both frames
// readably, for example "41 1B 0D".
QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Builds the request a REQ_* vector describes.
QByteArray buildRequest(const WireVector &v)
{
    QByteArray frame;
    StubTables tables;
    const QByteArray subText = v.field(QStringLiteral("sub")).toLatin1();
    const char sub = subText.isEmpty() ? '\0' : subText.at(0);
    if (v.kind == QLatin1String("REQ_R1")) {
        const auto codes = codeList(v.field(QStringLiteral("codes")));
        // The count is the vector's own field, not the length of the list, so a vector must not
        // state more codes than it names.
        KBSMP::buildReadList(codes.data(), v.number(QStringLiteral("count")), frame);
    } else if (v.kind == QLatin1String("REQ_R2")) {
        KBSMP::buildReadRange(std::uint16_t(v.hex(QStringLiteral("first"))), v.number(QStringLiteral("count")), frame);
    } else if (v.kind == QLatin1String("REQ_S1")) {
        const SetEntry e = setEntry(v.field(QStringLiteral("set")), tables);
        KBSMP::buildSetOne(e.code, e.value, frame, tables, sub);
    } else if (v.kind == QLatin1String("REQ_SN")) {
        std::vector<std::uint16_t> codes;
        std::vector<QByteArray> values;
        // A vector repeats the "set" field once per code. Codes and values are pushed together
        // because buildSetMulti takes two arrays with a single count and pairs them by index.
        for (const QString &s : v.all(QStringLiteral("set"))) {
            const SetEntry e = setEntry(s, tables);
            codes.push_back(e.code);
            values.push_back(e.value);
        }
        KBSMP::buildSetMulti(codes.data(), values.data(), int(codes.size()), frame, tables, sub);
    } else if (v.kind == QLatin1String("REQ_S0")) {
        // Layout of the 12 bytes: the serial number in the first four, low byte first, then eight
        // bytes of text, padded with zeros when shorter and cut when longer. Serial 258 (0x0102)
        // is stored as 02 01 00 00.
        std::uint8_t credentials[12] = {};
        const quint32 serial = v.field(QStringLiteral("serial")).toUInt();
        for (int i = 0; i < 4; ++i)
            credentials[i] = std::uint8_t(serial >> (8 * i));
        const QByteArray auth = v.field(QStringLiteral("auth")).toLatin1();
        for (int i = 0; i < 8; ++i)
            credentials[4 + i] = std::uint8_t(i < auth.size() ? auth.at(i) : 0);
        KBSMP::buildRelayLogin(credentials, frame);
    } else if (v.kind == QLatin1String("REQ_H")) {
        KBSMP::buildDumpRequest(std::uint16_t(v.hex(QStringLiteral("code"))), char(v.hex(QStringLiteral("kind"))),
                                std::uint32_t(v.number(QStringLiteral("size"))), frame);
    }
    // A kind without a branch above leaves the frame empty, which cannot match a vector that has
    // bytes.
    return frame;
}

} // namespace

TEST(KBSMPGolden, VectorFileIsReadAndCoversEveryKind)
{
    QSet<QString> kinds;
    for (const auto &v : vectors())
        kinds.insert(v.kind);
    // The tests below pick vectors by kind and skip the rest, so a kind that vanished from the
    // file would leave its checks unrun without any failure. This list makes that visible.
    for (const char *k : {"REQ_R1", "REQ_R2", "REQ_S1", "REQ_SN", "REQ_S0", "REQ_H", "REP_T1", "REP_T2", "REP_U",
                          "REP_I", "DUMP", "EFRAME", "STREAM", "BAD"})
        EXPECT_TRUE(kinds.contains(QLatin1String(k))) << k;
}

// Requests: our builders produce the bytes, and the bytes read back to the
// request's fields through the same unescaping the replies use.
TEST(KBSMPGolden, RequestsBuildToTheVectorBytes)
{
    int checked = 0;
    for (const auto &v : vectors()) {
        if (!v.kind.startsWith(QLatin1String("REQ_")))
            continue;
        SCOPED_TRACE(v.id.toStdString());
        const QByteArray built = buildRequest(v);
        EXPECT_EQ(hexText(built), hexText(v.bytes));
        EXPECT_TRUE(KBSMP::checkFrame(v.bytes));

        std::vector<KBSMP::Entry> entries;
        KBSMP::unescapeFrame(v.bytes, entries);
        // An ASSERT, because the checks that follow index up to entry 4 and would read past the
        // end of a shorter list.
        ASSERT_GE(entries.size(), 5u);
        EXPECT_EQ(entries.back().kind, KBSMP::EntryKind::End);
        // Requests carry 01 00 in these two places; the replies built further down carry 00 01.
        EXPECT_EQ(entries[2].byte, 0x01);
        EXPECT_EQ(entries[3].byte, 0x00);
        if (v.kind == QLatin1String("REQ_R1")) {
            EXPECT_EQ(entries[4].byte, v.number(QStringLiteral("count")));
            const auto codes = codeList(v.field(QStringLiteral("codes")));
            // Codes follow the count as two bytes each, high byte first. Code 0x000D sits in
            // entries 5 (00) and 6 (0D); its 0D is escaped on the wire but is a single entry after
            // unescaping, so the indexes do not shift.
            for (std::size_t i = 0; i < codes.size(); ++i)
                EXPECT_EQ((entries[5 + 2 * i].byte << 8) | entries[6 + 2 * i].byte, codes[i]);
        }
        if (v.kind == QLatin1String("REQ_H")) {
            // A dump request has a two-byte size, high byte first, starting where a read list has
            // its one-byte count. The buffer kind takes the place of the sub-command in entry 1.
            EXPECT_EQ((entries[4].byte << 8) | entries[5].byte, v.number(QStringLiteral("size")));
            EXPECT_EQ(entries[1].byte, v.hex(QStringLiteral("kind")));
        }
        if (v.kind == QLatin1String("REQ_S0")) {
            // The expected prefix is the frame length plus 2, written low byte first as four hex
            // digits. A frame of 300 bytes gives 302 = 0x012E and so "2E01".
            const int prefixed = int(v.bytes.size()) + 2;
            EXPECT_EQ(v.field(QStringLiteral("prefix")), QStringLiteral("%1%2")
                                                             .arg(prefixed & 0xFF, 2, 16, QLatin1Char('0'))
                                                             .arg(prefixed >> 8, 2, 16, QLatin1Char('0'))
                                                             .toUpper());
        }
        ++checked;
    }
    // Keeps the test from passing on an empty or shortened vector file, where the loop would check
    // little or nothing.
    EXPECT_GT(checked, 20);
}

// Replies: the bytes check and parse to exactly the vector's fields.
TEST(KBSMPGolden, RepliesParseToTheVectorFields)
{
    int checked = 0;
    for (const auto &v : vectors()) {
        if (!v.kind.startsWith(QLatin1String("REP_")))
            continue;
        SCOPED_TRACE(v.id.toStdString());
        EXPECT_TRUE(KBSMP::checkFrame(v.bytes));
        StubTables tables;
        KBSMP::ParsedReply reply;
        // Room for 50 codes, and no error reports to the tables.
        const int result = KBSMP::parseReply(v.bytes, reply, 50, &tables, false);
        EXPECT_EQ(result, v.number(QStringLiteral("result")));
        ++checked;
        // These vectors are judged by the result alone. They are counted before this point, so
        // they still add to the minimum at the end.
        if (v.kind == QLatin1String("REP_X") || v.kind == QLatin1String("REP_T3") || result == KBSMP::kResultMalformed)
            continue;

        EXPECT_EQ(reply.status, v.number(QStringLiteral("status")));
        // An announcement of a dump is compared by status and kind and leaves before the count,
        // since it has no list of values to check.
        if (v.kind == QLatin1String("REP_I")) {
            EXPECT_EQ(reply.kind, KBSMP::ReplyDump);
            continue;
        }
        EXPECT_EQ(reply.count, v.number(QStringLiteral("n")));
        if (v.kind == QLatin1String("REP_T1")) {
            EXPECT_EQ(reply.kind, KBSMP::ReplyRead);
            const QStringList values = v.all(QStringLiteral("v"));
            ASSERT_EQ(int(reply.codes.size()), values.size());
            for (int i = 0; i < values.size(); ++i) {
                const QStringList cv = values[i].split(u':');
                EXPECT_EQ(reply.codes[i], cv[0].toUInt(nullptr, 16));
                EXPECT_EQ(hexText(reply.fields[i]), hexText(zen::golden::hexBytes(cv[1])));
            }
        } else if (v.kind == QLatin1String("REP_T2")) {
            const QStringList values = v.all(QStringLiteral("v"));
            ASSERT_EQ(int(reply.codes.size()), values.size());
            for (int i = 0; i < values.size(); ++i) {
                // A range reply names its first code and the parser numbers the fields from there:
                // with first = 0x0010 the third field (i = 2) must come out as 0x0012.
                EXPECT_EQ(reply.codes[i], v.hex(QStringLiteral("first")) + unsigned(i));
                EXPECT_EQ(hexText(reply.fields[i]), hexText(zen::golden::hexBytes(values[i])));
            }
        } else if (v.kind == QLatin1String("REP_U")) {
            EXPECT_EQ(reply.kind, KBSMP::ReplySet);
            const QStringList entries = v.all(QStringLiteral("u"));
            ASSERT_EQ(int(reply.codes.size()), entries.size());
            for (int i = 0; i < entries.size(); ++i) {
                // Each entry reads "code:status:value", with code and status in hexadecimal.
                const QStringList csv = entries[i].split(u':');
                EXPECT_EQ(reply.codes[i], csv[0].toUInt(nullptr, 16));
                EXPECT_EQ(reply.setStatuses[i], csv[1].toUInt(nullptr, 16));
                EXPECT_EQ(hexText(reply.fields[i]), hexText(zen::golden::hexBytes(csv[2])));
            }
        }
    }
    EXPECT_GT(checked, 15);
}

TEST(KBSMPGolden, DumpsAndErrorFramesCarryTheirSums)
{
    for (const auto &v : vectors()) {
        SCOPED_TRACE(v.id.toStdString());
        if (v.kind == QLatin1String("DUMP")) {
            ASSERT_EQ(v.bytes.size(), v.number(QStringLiteral("size")));
            // The sum covers everything but the last two bytes, which hold it low byte first.
            // Reply frames do the opposite: their trailer has the high byte first.
            const std::uint16_t sum = KBSMP::sum16(v.bytes.constData(), v.bytes.size() - 2);
            EXPECT_EQ(sum, v.hex(QStringLiteral("sum")));
            EXPECT_EQ(sum, std::uint8_t(v.bytes.at(v.bytes.size() - 2)) | (std::uint8_t(v.bytes.back()) << 8));
        } else if (v.kind == QLatin1String("EFRAME")) {
            ASSERT_EQ(v.bytes.size(), 11);
            EXPECT_TRUE(KBSMP::checkFrame(v.bytes));
            EXPECT_EQ(v.bytes.at(1), v.field(QStringLiteral("sub")).toLatin1().at(0));
        } else if (v.kind == QLatin1String("BAD")) {
            EXPECT_FALSE(KBSMP::checkFrame(v.bytes));
        }
    }
}

// The collector, fed the bytes of each STREAM and BAD vector while a read is
// pending: a stream yields exactly its reply, a bad frame never reaches the agent.
TEST(KBSMPGolden, CollectorYieldsStreamRepliesAndRefusesBadFrames)
{
    for (const auto &v : vectors()) {
        if (v.kind != QLatin1String("STREAM") && v.kind != QLatin1String("BAD"))
            continue;
        SCOPED_TRACE(v.id.toStdString());
        // Session, engine and agent are made anew for each vector, so bytes left over from a bad
        // frame cannot spill into the next one. The session is declared first because the engine
        // keeps working with it and must be destroyed before it.
        FakeSession session; // a TCP session whose socket never connects: frames are dropped
        KComManager engine(&session);
        FakeAgent agent;
        QByteArray request;
        const std::uint16_t codes[] = {0x000D, 0x0003};
        KBSMP::buildReadList(codes, 2, request);
        ASSERT_TRUE(engine.sendKyvaMsg(&agent, request, 11));
        // The bytes go in one at a time, as from a line. The cast keeps values from 0x80 up
        // positive where char is signed.
        for (char b : v.bytes)
            engine.ModemConnectStatus(std::uint8_t(b));
        if (v.kind == QLatin1String("STREAM")) {
            const WireVector *expected = vectorById(v.field(QStringLiteral("expect")));
            ASSERT_NE(expected, nullptr);
            ASSERT_EQ(agent.replies.size(), 1);
            EXPECT_EQ(hexText(agent.replies[0]), hexText(expected->bytes));
            EXPECT_EQ(engine.messageState(), KComManager::StateIdle);
        } else {
            EXPECT_TRUE(agent.replies.isEmpty());
            // A bad frame neither answers nor ends the request: the engine is still busy with it.
            EXPECT_NE(engine.messageState(), KComManager::StateIdle);
        }
        // Ends a request that is still pending while its agent exists. The agent is declared after
        // the engine and so is destroyed before it.
        engine.cancelRequest();
    }
}

// ---- requests that cannot be built -------------------------------------------

TEST(KBSMPBuild, RefusesRequestsThatDoNotFit)
{
    StubTables tables;
    tables.types[0x1002] = KBSMP::DT_CHAR;
    QByteArray frame;

    // 9 header entries + text + separator, and the end within the first 261 entries.
    EXPECT_GT(KBSMP::buildSetOne(0x1002, QByteArray(250, 'A'), frame, tables, '1'), 0);
    // 250 characters make 9 + 250 + 1 = 260 entries, and the end is the 261st. One more character
    // would push the end to the 262nd, so the builder returns 0.
    EXPECT_EQ(KBSMP::buildSetOne(0x1002, QByteArray(251, 'A'), frame, tables, '1'), 0);
    // The previous call had filled this frame, so the refused one must have emptied it. A caller
    // cannot send the old request by mistake.
    EXPECT_TRUE(frame.isEmpty());

    // The size travels in two bytes, so 0xFFFF is the largest that can be asked for.
    EXPECT_GT(KBSMP::buildDumpRequest(0x2000, 'r', 0xFFFF, frame), 0);
    EXPECT_EQ(KBSMP::buildDumpRequest(0x2000, 'r', 0x10000, frame), 0);
    EXPECT_EQ(KBSMP::buildDumpRequest(0x2000, 'r', 0x10802, frame), 0); // never wrapped to 0x0802

    // The count is a single byte in the frame, where 256 would turn into 0.
    EXPECT_EQ(KBSMP::buildReadRange(0x1000, 256, frame), 0);
}

TEST(KBSMPBuild, TextSetStopsAtTheFirstNul)
{
    // The two buffers differ in length, 3 bytes against 2, yet must give the same frame: the text
    // ends at its NUL, not at the size of the array.
    StubTables tables;
    tables.types[0x1002] = KBSMP::DT_CHAR;
    QByteArray withNul("pH", 3); // "pH" and its NUL
    QByteArray a;
    QByteArray b;
    KBSMP::buildSetOne(0x1002, withNul, a, tables, '1');
    KBSMP::buildSetOne(0x1002, QByteArray("pH"), b, tables, '1');
    EXPECT_EQ(a, b);
}

// ---- replies the parser must refuse ------------------------------------------

namespace {

// A reply frame from its unescaped body: escapes data bytes and adds the trailer.
QByteArray replyFrame(const std::vector<KBSMP::Entry> &body)
{
    // Nothing here checks the body, so a test can frame a misshapen one with a correct sum. The
    // parser then has to refuse it for its content. The End entry marks where the trailer goes.
    std::vector<KBSMP::Entry> entries = body;
    entries.push_back({KBSMP::EntryKind::End, KBSMP::CR});
    QByteArray out;
    QByteArray escaped;
    for (const auto &e : entries) {
        if (e.kind == KBSMP::EntryKind::End)
            break;
        // A separator goes out as a bare LF, while an LF in the data gets an ESC in front. That is
        // the one difference by which the receiver tells them apart.
        if (e.kind == KBSMP::EntryKind::Separator) {
            escaped.append(char(KBSMP::LF));
            continue;
        }
        if (e.byte == KBSMP::LF || e.byte == KBSMP::CR || e.byte == KBSMP::ESC)
            escaped.append(char(KBSMP::ESC));
        escaped.append(char(e.byte));
    }
    // Summed over the escaped bytes, so the added ESCs count and the trailer does not.
    const std::uint16_t sum = KBSMP::sum16(escaped.constData(), escaped.size());
    out = escaped;
    // Both sum bytes get an ESC whatever their value, so the trailer is always five bytes and a
    // sum byte equal to CR cannot end the frame early. A sum of 0x0D41 goes out as 1B 0D 1B 41 0D.
    out.append(char(KBSMP::ESC))
        .append(char(sum >> 8))
        .append(char(KBSMP::ESC))
        .append(char(sum & 0xFF))
        .append(char(KBSMP::CR));
    return out;
}

// Collects unescaped entries. Its methods return the object, so a reply can be written as one
// chain in wire order.
struct Body {
    std::vector<KBSMP::Entry> e;
    Body &d(std::uint8_t b)
    {
        e.push_back({KBSMP::EntryKind::Data, b});
        return *this;
    }
    Body &sep()
    {
        e.push_back({KBSMP::EntryKind::Separator, KBSMP::LF});
        return *this;
    }
    // The six bytes that open a reply: letter, sub-command, 0, 1, status and count. The count is
    // just what the reply claims; it is not tied to the entries added afterwards, which the
    // malformed cases rely on.
    Body &header(char letter, char sub, std::uint8_t status, std::uint8_t count)
    {
        return d(std::uint8_t(letter)).d(std::uint8_t(sub)).d(0).d(1).d(status).d(count);
    }
};

Body rangeReply(int count)
{
    Body b;
    // One range starting at code 0x2000, with two-byte fields that hold their index, low byte
    // first. From 28 fields up the indexes include 10, 13 and 27, which are LF, CR and ESC, so the
    // data also puts the escaping to work.
    b.header('T', '2', 0, std::uint8_t(count)).d(0x20).d(0x00);
    for (int i = 0; i < count; ++i)
        b.d(std::uint8_t(i)).d(0).sep();
    return b;
}

} // namespace

TEST(KBSMPParse, CountsBeyondTheCallersCapacityAreMalformed)
{
    struct Case {
        const char *name;
        Body body;
        int capacity;
        int result;
        int count;
    };
    Body list3;
    list3.header('T', '1', 0, 3);
    for (int i = 0; i < 3; ++i)
        list3.d(0x10).d(std::uint8_t(i)).d(7).sep();
    Body set2;
    // A set entry is the code and the status, two bytes each with the high byte first, then the
    // value and a separator. The first one here is code 0x3001, status 0, value 1.
    set2.header('U', '1', 0, 2).d(0x30).d(1).d(0).d(0).d(1).sep().d(0x30).d(2).d(0).d(0).d(1).sep();

    const Case cases[] = {
        {"range of 50 into 50", rangeReply(50), 50, 0, 50},
        {"51st code of a 50-code range read", rangeReply(51), 50, KBSMP::kResultMalformed, 0},
        {"list of 3 into 2", list3, 2, KBSMP::kResultMalformed, 0},
        {"set reply of 2 into 1", set2, 1, KBSMP::kResultMalformed, 0},
        {"255 claimed, 255 room, 3 present",
         [] {
             Body b;
             // Claims 255 entries, but the frame ends after one. The capacity of 255 lets the
             // claim through, so the parser has to notice the end by itself.
             b.header('T', '1', 0, 255).d(0x10).d(0).d(1).sep();
             return b;
         }(),
         255, KBSMP::kResultMalformed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KBSMP::ParsedReply reply;
        StubTables tables;
        EXPECT_EQ(KBSMP::parseReply(replyFrame(c.body.e), reply, c.capacity, &tables, false), c.result);
        EXPECT_EQ(reply.count, c.count);
        // Holds for refused replies too: the lists never outgrow the caller's room, and codes and
        // fields stay paired.
        EXPECT_LE(int(reply.codes.size()), c.capacity);
        EXPECT_EQ(reply.codes.size(), reply.fields.size());
    }
}

TEST(KBSMPParse, TruncatedAndMisshapenRepliesAreMalformed)
{
    const struct {
        const char *name;
        Body body;
    } cases[] = {
        {"header ends before the count",
         [] {
             Body b;
             b.d('T').d('1').d(0).d(1).d(0);
             return b;
         }()},
        {"code cut short",
         [] {
             Body b;
             b.header('T', '1', 0, 1).d(0x10);
             return b;
         }()},
        {"field without separator",
         [] {
             Body b;
             b.header('T', '1', 0, 1).d(0x10).d(0x01).d(7);
             return b;
         }()},
        {"separator where a code byte belongs",
         [] {
             Body b;
             // The separator stands where the low byte of the code belongs. A parser that looked
             // at the byte and not at the entry's kind would take the LF for data and read code
             // 0x100A.
             b.header('T', '1', 0, 1).d(0x10).sep().d(7).sep();
             return b;
         }()},
        {"fewer entries than counted",
         [] {
             Body b;
             b.header('T', '2', 0, 3).d(0x10).d(0).d(1).sep();
             return b;
         }()},
        {"set entry without its status",
         [] {
             Body b;
             b.header('U', '1', 0, 1).d(0x30).d(1).d(0);
             return b;
         }()},
        {"field of 101 bytes",
         [] {
             Body b;
             b.header('T', '1', 0, 1).d(0x10).d(2);
             for (int i = 0; i < 101; ++i)
                 b.d('A');
             b.sep();
             return b;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KBSMP::ParsedReply reply;
        EXPECT_EQ(KBSMP::parseReply(replyFrame(c.body.e), reply, 50, nullptr, false), KBSMP::kResultMalformed);
        // A refused reply leaves no partial result behind, even where some entries were sound
        // before the fault.
        EXPECT_EQ(reply.count, 0);
        EXPECT_TRUE(reply.codes.empty());
    }

    // The counterpart to the 101-byte case: the limit itself is still accepted. It also shows that
    // a read reply parses without tables.
    Body exactly100;
    exactly100.header('T', '1', 0, 1).d(0x10).d(2);
    for (int i = 0; i < 100; ++i)
        exactly100.d('A');
    exactly100.sep();
    KBSMP::ParsedReply reply;
    ASSERT_EQ(KBSMP::parseReply(replyFrame(exactly100.e), reply, 50, nullptr, false), 0);
    EXPECT_EQ(reply.fields.at(0).size(), 100);
}

TEST(KBSMPParse, SetStatusesClearReceivedMarksAndReportOnlyWhenAsked)
{
    Body b;
    b.header('U', '1', 0, 3);
    b.d(0x30).d(0x05).d(0).d(3).d(1).sep(); // status 3: code 0x000F is read again
    b.d(0x30).d(0x06).d(0).d(9).d(1).sep(); // "Security access level failure"
    b.d(0x30).d(0x07).d(0).d(0).d(1).sep();
    const QByteArray frame = replyFrame(b.e);

    StubTables quiet;
    KBSMP::ParsedReply reply;
    // The result is 0 although two entries failed: the status of a single entry is kept in
    // setStatuses and does not make the whole reply an error.
    ASSERT_EQ(KBSMP::parseReply(frame, reply, 3, &quiet, false), 0);
    // Status 3 marks 0x000F to be read again in place of its own code 0x3005. The entries with
    // status 9 and 0 clear their own codes, so a refused set is also read back.
    EXPECT_EQ(quiet.cleared, (QList<std::uint16_t>{0x000F, 0x3006, 0x3007}));
    EXPECT_TRUE(quiet.reports.isEmpty());
    EXPECT_EQ(reply.setStatuses, (std::vector<std::uint16_t>{3, 9, 0}));

    StubTables loud;
    ASSERT_EQ(KBSMP::parseReply(frame, reply, 3, &loud, true), 0);
    // With reporting on, status 9 is the one that produces a message; status 3 is passed over as
    // quietly as 0.
    EXPECT_EQ(loud.reports, QStringList{QStringLiteral("Set Error: Security access level failure")});
}

TEST(KBSMPParse, UnescapesDataAndStopsAtTheRawCr)
{
    // An escaped CR is data; the raw CR ends the frame and what follows is ignored.
    std::vector<KBSMP::Entry> entries;
    // Traced: 41 is data, 1B 0D is data 0D, the bare 0A is a separator, 1B 1B is data 1B and the
    // bare 0D is the end. That makes five entries, and 42 is never reached.
    EXPECT_EQ(KBSMP::unescapeFrame(hex("41 1B 0D 0A 1B 1B 0D 42"), entries), 5);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[4].kind, KBSMP::EntryKind::End);
    EXPECT_EQ(entries[1].kind, KBSMP::EntryKind::Data);
    EXPECT_EQ(entries[1].byte, 0x0D);
    EXPECT_EQ(entries[2].kind, KBSMP::EntryKind::Separator);
    EXPECT_EQ(entries[3].byte, 0x1B);
    // A trailing lone ESC is no byte.
    EXPECT_EQ(KBSMP::unescapeFrame(hex("41 1B"), entries), 1);
}

// A reply answers only the request whose sub-command (a dump's buffer kind)
// and codes it carries: a late copy of the reply to an earlier request is told
// apart wherever the protocol lets it be.
TEST(KBSMPMatch, RepliesAnswerOnlyTheRequestTheyName)
{
    StubTables tables;
    const auto setOf = [&tables](std::vector<std::uint16_t> codes, char sub = '1') {
        // The value plays no part in these cases. With no types entered in the tables, each code
        // is built as UINT16.
        std::vector<QByteArray> values(codes.size(), KBSMP::valueBytes(2));
        QByteArray frame;
        KBSMP::buildSetMulti(codes.data(), values.data(), int(codes.size()), frame, tables, sub);
        return frame;
    };
    const auto dumpOf = [](char kind) {
        QByteArray frame;
        KBSMP::buildDumpRequest(0x0015, kind, 56, frame);
        return frame;
    };
    const auto readList = [](std::vector<std::uint16_t> codes) {
        QByteArray frame;
        KBSMP::buildReadList(codes.data(), int(codes.size()), frame);
        return frame;
    };
    QByteArray range;
    KBSMP::buildReadRange(0x0010, 3, range);
    const auto setReply = [](std::vector<std::uint16_t> codes, char sub = '1') {
        std::vector<zsim::SetResult> results;
        for (std::uint16_t code : codes)
            results.push_back({code, 0, QByteArray("\x02\x00", 2)});
        // The replies come from the simulator's codec and the requests from KBSMP, so the matching
        // is tested on frames that KBSMP did not build itself.
        return zsim::buildSetReply(sub, 0, results);
    };
    const auto readReply = [](std::vector<std::uint16_t> codes) {
        std::vector<zsim::ReadValue> values;
        for (std::uint16_t code : codes)
            values.push_back({code, QByteArray("\x07\x00", 2)});
        return zsim::buildReadListReply(0, values);
    };
    const struct {
        const char *what;
        QByteArray request;
        QByteArray reply;
        bool answers;
    } cases[] = {
        {"the set's own reply", setOf({0x01A5}), setReply({0x01A5}), true},
        {"the reply to a set of another code", setOf({0x2011}), setReply({0x2012}), false},
        // The controller may acknowledge any set with its session code (421)
        // as the one entry (the agent's checkSetResult decides whether it is
        // accepted).
        {"a set answered with the session code", setOf({0x2011}), setReply({0x01A5}), true},
        {"a several-code set answered with the session code", setOf({0x2011, 0x2012}), setReply({0x01A5}), true},
        {"a set of '!' answered with the session code", setOf({0x2011}, '!'), setReply({0x01A5}, '!'), true},
        {"the session code beside another code", setOf({0x2011, 0x2012}), setReply({0x01A5, 0x2012}), false},
        {"another sub-command", setOf({0x2011}), setReply({0x2011}, '!'), false},
        {"a several-code set, answered in order", setOf({0x2011, 0x2012}), setReply({0x2011, 0x2012}), true},
        {"a several-code reply to a one-code set", setOf({0x2011}), setReply({0x2011, 0x2012}), false},
        {"the codes in another order", setOf({0x2011, 0x2012}), setReply({0x2012, 0x2011}), false},
        // An error status carries no codes to tell whose it is.
        {"an error status", setOf({0x2011}), zsim::buildBareReply('U', '1', 1), true},
        {"a read reply to a set", setOf({0x2011}), readReply({0x2011}), false},
        {"the announcement of the buffer asked for", dumpOf('r'), zsim::buildDumpAnnouncement('r', 0), true},
        {"the announcement of another buffer kind", dumpOf('r'), zsim::buildDumpAnnouncement('h', 0), false},
        {"a read's own reply", readList({0x000D, 0x0003}), readReply({0x000D, 0x0003}), true},
        {"the same first code, another second", readList({0x000D, 0x0003}), readReply({0x000D, 0x0004}), false},
        {"a range from its first code", range, zsim::buildReadRangeReply(0, 0x0010, {"a", "b", "c"}), true},
        {"a range from another code", range, zsim::buildReadRangeReply(0, 0x0011, {"a", "b", "c"}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Makes sure that a "false" below comes from the matching and not from a damaged frame.
        ASSERT_TRUE(KBSMP::checkFrame(c.reply));
        // The reply goes first and the request second, the reverse of their order in the table.
        // Both are byte arrays, so swapping them would still compile.
        EXPECT_EQ(KBSMP::replyAnswers(c.reply, c.request), c.answers);
    }
}

// The bound of a request counts its longest reply as the controller can
// send it: its entries, no more than the reply buffer holds, every byte
// escaped; and a dump's announced bytes.
TEST(KBSMPMatch, LongestReplyCoversEveryReplyTheControllerCanSend)
{
    QByteArray frame;
    const std::uint16_t codes[] = {0x000D, 0x0003, 0x0010};
    KBSMP::buildReadList(codes, 3, frame);
    const std::uint32_t list = KBSMP::longestReply(frame, 0);
    // Two entries that fill the reply buffer (6 + 2 x (2 + 122 + 1) body
    // bytes), every code and value byte escaped.
    std::vector<zsim::ReadValue> fullest;
    for (std::uint16_t code : {0x0D0D, 0x1B1B})
        fullest.push_back({std::uint16_t(code), QByteArray(122, '\x0D')});
    // In the framing replyFrame uses, each entry takes 4 + 244 + 1 = 249 bytes once escaped, so
    // the reply comes to 6 + 2 x 249 + 5 = 509 bytes. The bound for the three-code request must
    // not fall below the real size.
    const QByteArray reply = zsim::buildReadListReply(0, fullest);
    EXPECT_GE(list, std::uint32_t(reply.size()));
    KBSMP::buildReadList(codes, 1, frame);
    // One code instead of three gives a lower bound, so it follows the request and is not one
    // fixed maximum.
    EXPECT_LT(KBSMP::longestReply(frame, 0), list);
    // Twenty codes: no more than the buffer, escaped, however long a field may be.
    std::uint16_t twenty[20];
    for (int i = 0; i < 20; ++i)
        twenty[i] = std::uint16_t(0x0100 + i);
    KBSMP::buildReadList(twenty, 20, frame);
    // Here the reply buffer sets the limit and not the number of codes. The factor 2 stands for a
    // body in which each byte needs an ESC.
    EXPECT_LE(KBSMP::longestReply(frame, 0), 2 * KBSMP::kMaxReplyBody + 30);
    KBSMP::buildDumpRequest(0x0015, 'r', 578, frame);
    EXPECT_GE(KBSMP::longestReply(frame, 578), 578u + 11u);
    // A frame that starts with no known command gets a bound of 0.
    EXPECT_EQ(KBSMP::longestReply(QByteArray("Xy"), 0), 0u);
}
