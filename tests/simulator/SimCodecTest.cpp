// The simulator's codec against every golden wire vector: each request and
// reply is built to exactly the listed bytes and read back to its fields.

#include "sim/SimCodec.h"
#include "WireVectors.h"

#include <gtest/gtest.h>

using namespace zsim;
using zen::golden::hexBytes;
using zen::golden::WireVector;

namespace {

// The list is read from disk once, on the first call, and every test in this executable shares it.
// The pointers byId() hands out point into it and stay valid, since nothing changes the list after
// it is built. A read error is reported in whichever test calls first, because the initializer
// does not run again.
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

// Returns null for an id the list does not hold. The STREAM branch asserts on that before using
// the pointer; the reader tests dereference at once, so the ids they name have to stay in the
// vector list.
const WireVector *byId(const QString &id)
{
    for (const auto &v : vectors())
        if (v.id == id)
            return &v;
    return nullptr;
}

// Lowest byte first: le(0x01A5, 2) gives A5 01. Bits above the asked width are dropped without
// notice, so le(256, 1) is a single zero byte.
QByteArray le(quint64 value, int width)
{
    QByteArray out;
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// "code:TYPE:value" -> the entry as the builder of one or several codes sends it.
SetEntry setEntry(const QString &text, bool several)
{
    // The code is hexadecimal, the numeric values are decimal: "01A5:UINT16:2" becomes code 0x01A5
    // with the bytes 02 00. QStringList::value() yields an empty string for a missing part, so a
    // short entry ends as zero or empty instead of running past the list.
    const QStringList p = text.split(u':');
    SetEntry e;
    e.code = uint16_t(p.value(0).toUInt(nullptr, 16));
    const QString type = p.value(1);
    if (type == u"CHAR") {
        e.value = hexBytes(p.value(2));
        // An empty CHAR sent alone goes out as one zero byte, while among several entries it stays
        // empty. The caller passes `several` from the vector's kind, not from the number of
        // entries.
        if (e.value.isEmpty() && !several)
            e.value = QByteArray(1, '\0');
    } else if (type == u"UINT8") {
        e.value = le(p.value(2).toULongLong(), 1);
    } else if (type == u"UINT16") {
        e.value = le(p.value(2).toULongLong(), 2);
    } else if (type == u"UINT32" || type == u"LDVAR") {
        e.value = le(p.value(2).toULongLong(), 4);
    }
    return e;
}

std::string name(const WireVector &v)
{
    return v.id.toStdString();
}

// EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. After a
// failed decode the caller goes on with whatever body was filled in.
Body decodeOk(const WireVector &v)
{
    Body body;
    EXPECT_EQ(decodeFrame(v.bytes, &body), FrameCheck::Ok) << name(v);
    return body;
}

// Works in both directions: the wire bytes are decoded and their fields compared with those the
// vector lists, and a frame built from the listed fields must equal the wire bytes. A failed
// ASSERT leaves this function only, so the loop in the test goes on to the next vector.
void checkRequest(const WireVector &v)
{
    QByteArray built;
    const Body body = decodeOk(v);
    const auto req = parseRequest(body);
    ASSERT_TRUE(req) << name(v);
    if (v.kind == u"REQ_R1") {
        std::vector<uint16_t> codes;
        // "-" marks an empty code list. Without this test it would be split into one entry that
        // fails to parse and adds code 0.
        if (v.field("codes") != u"-")
            for (const QString &c : v.field("codes").split(u','))
                codes.push_back(uint16_t(c.toUInt(nullptr, 16)));
        // The count comes from its own field and not from codes.size(), so a vector may declare a
        // count that differs from the codes it carries.
        built = buildReadList(uint8_t(v.number("count")), codes);
        EXPECT_EQ(req->letter, 'R');
        EXPECT_EQ(req->sub, '1');
        EXPECT_EQ(req->count, v.number("count")) << name(v);
        EXPECT_EQ(req->codes, codes) << name(v);
    } else if (v.kind == u"REQ_R2") {
        built = buildReadRange(uint16_t(v.hex("first")), uint8_t(v.number("count")));
        EXPECT_EQ(req->sub, '2');
        EXPECT_EQ(req->first, v.hex("first")) << name(v);
        EXPECT_EQ(req->count, v.number("count")) << name(v);
    } else if (v.kind == u"REQ_S1" || v.kind == u"REQ_SN") {
        const bool several = v.kind == u"REQ_SN";
        std::vector<SetEntry> entries;
        for (const QString &s : v.all("set"))
            entries.push_back(setEntry(s, several));
        built = buildSet(v.field("sub").at(0).toLatin1(), entries);
        EXPECT_EQ(req->sub, v.field("sub").at(0).toLatin1()) << name(v);
        EXPECT_EQ(req->count, entries.size()) << name(v);
        // Has to be fatal, since the loop below indexes both lists by the same i.
        ASSERT_EQ(req->sets.size(), entries.size()) << name(v);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(req->sets[i].code, entries[i].code) << name(v);
            EXPECT_EQ(req->sets[i].value, entries[i].value) << name(v);
        }
    } else if (v.kind == u"REQ_S0") {
        const QByteArray auth = v.field("auth").toLatin1();
        built = buildRelayLogin(v.field("serial").toUInt(), auth);
        EXPECT_TRUE(req->hasLogin) << name(v);
        EXPECT_EQ(req->serial, v.field("serial").toUInt()) << name(v);
        EXPECT_EQ(req->auth, auth) << name(v);
        // The length prefix is no part of the frame that buildRelayLogin() makes, so it is checked
        // on its own, from the size of the whole frame on the wire.
        EXPECT_EQ(relayPrefix(v.bytes.size()), hexBytes(v.field("prefix"))) << name(v);
    } else if (v.kind == u"REQ_H") {
        built = buildDumpRequest(uint8_t(v.hex("kind")), uint16_t(v.hex("code")), uint16_t(v.number("size")));
        EXPECT_EQ(req->kind, v.hex("kind")) << name(v);
        EXPECT_EQ(req->code, v.hex("code")) << name(v);
        EXPECT_EQ(req->size, v.number("size")) << name(v);
    } else {
        FAIL() << "unknown request kind " << v.kind.toStdString();
    }
    EXPECT_EQ(built.toHex(' '), v.bytes.toHex(' ')) << name(v);
}

// The counterpart of checkRequest() for replies, with one more input: `result`, the outcome the
// parser should reach. For REP_T1 a result of 1 means a field that is too long.
void checkReply(const WireVector &v)
{
    QByteArray built;
    const Body body = decodeOk(v);
    const auto reply = parseReply(body);
    ASSERT_TRUE(reply) << name(v);
    const int result = v.number("result");
    if (v.kind == u"REP_T1") {
        std::vector<ReadValue> values;
        for (const QString &e : v.all("v")) {
            const QStringList p = e.split(u':');
            values.push_back({uint16_t(p[0].toUInt(nullptr, 16)), hexBytes(p.value(1))});
        }
        built = buildReadListReply(uint8_t(v.number("status")), values);
        EXPECT_EQ(reply->fieldTooLong, result == 1) << name(v);
        // Once the parser has found a field too long, its values are not compared; the rebuilt
        // bytes still are, at the end.
        if (!reply->fieldTooLong) {
            ASSERT_EQ(reply->values.size(), values.size()) << name(v);
            for (size_t i = 0; i < values.size(); ++i) {
                EXPECT_EQ(reply->values[i].code, values[i].code) << name(v);
                EXPECT_EQ(reply->values[i].value, values[i].value) << name(v);
            }
        }
    } else if (v.kind == u"REP_T2") {
        std::vector<QByteArray> values;
        for (const QString &e : v.all("v"))
            values.push_back(hexBytes(e));
        const auto first = uint16_t(v.hex("first"));
        built = buildReadRangeReply(uint8_t(v.number("status")), first, values);
        ASSERT_EQ(reply->values.size(), values.size()) << name(v);
        for (size_t i = 0; i < values.size(); ++i) {
            // The expected codes count up from the first one: first 0x1000 with two values gives
            // 0x1000 and 0x1001.
            EXPECT_EQ(reply->values[i].code, first + i) << name(v);
            EXPECT_EQ(reply->values[i].value, values[i]) << name(v);
        }
    } else if (v.kind == u"REP_U") {
        std::vector<SetResult> results;
        for (const QString &e : v.all("u")) {
            const QStringList p = e.split(u':');
            // Entries read "code:status:value" with code and status in hexadecimal. Both must be
            // there, as they are indexed directly; a missing value counts as empty.
            results.push_back(
                {uint16_t(p[0].toUInt(nullptr, 16)), uint16_t(p[1].toUInt(nullptr, 16)), hexBytes(p.value(2))});
        }
        built = buildSetReply(v.field("sub").at(0).toLatin1(), uint8_t(v.number("status")), results);
        ASSERT_EQ(reply->results.size(), results.size()) << name(v);
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(reply->results[i].code, results[i].code) << name(v);
            EXPECT_EQ(reply->results[i].status, results[i].status) << name(v);
            EXPECT_EQ(reply->results[i].value, results[i].value) << name(v);
        }
    } else if (v.kind == u"REP_I") {
        built = buildDumpAnnouncement(uint8_t(v.hex("kind")), uint8_t(v.number("status")));
        EXPECT_EQ(uint8_t(reply->sub), v.hex("kind")) << name(v);
    } else if (v.kind == u"REP_X" || v.kind == u"REP_T3") {
        // Letter and sub are copied from the vector itself, so for these kinds the closing
        // comparison really tests what follows them, built with status 0.
        built = buildBareReply(char(v.bytes[0]), char(v.bytes[1]), 0);
        EXPECT_TRUE(reply->values.empty() && reply->results.empty()) << name(v);
    }
    // A result of 1 is the too-long outcome and not a status to look for in the reply, so it is
    // left out here, as are the two bare kinds.
    if (v.kind != u"REP_X" && v.kind != u"REP_T3" && result != 1) {
        EXPECT_EQ(reply->status, result) << name(v);
    }
    EXPECT_EQ(reply->count, v.field("n", "0").toInt()) << name(v);
    EXPECT_EQ(built.toHex(' '), v.bytes.toHex(' ')) << name(v);
}

} // namespace

TEST(SimCodec, EveryGoldenVector)
{
    // A lower bound, so that a list cut short or not found cannot pass by leaving the loop with
    // little or nothing to check.
    ASSERT_GE(vectors().size(), 40u);
    int checked = 0;
    for (const WireVector &v : vectors()) {
        SCOPED_TRACE(name(v));
        if (v.kind.startsWith(u"REQ_")) {
            checkRequest(v);
        } else if (v.kind.startsWith(u"REP_")) {
            checkReply(v);
        } else if (v.kind == u"DUMP") {
            EXPECT_EQ(v.bytes.size(), v.number("size"));
            // The last two bytes hold the sum of all bytes before them, and the listed size counts
            // those two as well. Cutting them off and appending the sum again must give back the
            // same dump.
            EXPECT_EQ(byteSum(v.bytes, 0, v.bytes.size() - 2), v.hex("sum"));
            EXPECT_EQ(appendDumpSum(v.bytes.left(v.bytes.size() - 2)), v.bytes);
        } else if (v.kind == u"EFRAME") {
            const QByteArray b = hexBytes(v.field("b"));
            EXPECT_EQ(buildErrorFrame(v.field("sub").at(0).toLatin1(), uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2])),
                      v.bytes);
        } else if (v.kind == u"STREAM") {
            // Our reader never meets these (the program's collector does); check the
            // vector itself: inserted error frames and leading noise around the reply.
            const WireVector *expected = byId(v.field("expect"));
            // Here, unlike in the check functions, a failed ASSERT ends the whole test, with the
            // remaining vectors unchecked.
            ASSERT_TRUE(expected);
            QByteArray rest = v.bytes;
            // The error frames may sit inside the reply, so each one known from the list is cut
            // out first; only then can the reply be found whole at the end.
            for (const WireVector &e : vectors())
                if (e.kind == u"EFRAME")
                    rest.replace(e.bytes, QByteArray());
            EXPECT_TRUE(rest.endsWith(expected->bytes));
            Body body;
            // Whatever stands before the reply must not decode as a good frame itself.
            EXPECT_NE(decodeFrame(rest.left(rest.size() - expected->bytes.size()), &body), FrameCheck::Ok);
        } else if (v.kind == u"BAD") {
            Body body;
            const FrameCheck check = decodeFrame(v.bytes, &body);
            const QString reason = v.field("reason");
            EXPECT_EQ(check, reason == u"sum"     ? FrameCheck::Sum
                             : reason == u"short" ? FrameCheck::Short
                                                  : FrameCheck::Trailer);
        } else {
            ADD_FAILURE() << "unknown vector kind " << v.kind.toStdString();
        }
        ++checked;
    }
    EXPECT_EQ(checked, int(vectors().size()));
}

TEST(SimCodec, ReaderSplitsStreamsAtRawCrOnly)
{
    // Two requests in one read, then one split byte by byte: escaped CRs in
    // codes and sums must not end a frame.
    const QByteArray a = byId("r1_type_version")->bytes;
    const QByteArray b = byId("r2_sum_low_byte_cr")->bytes;
    FrameReader reader;
    auto frames = reader.feed(a + b);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].wire, a);
    EXPECT_EQ(frames[1].wire, b);
    EXPECT_EQ(frames[1].check, FrameCheck::Ok);
    // All bytes but the last are fed singly and must yield no frame, even where one of them is an
    // escaped CR. The raw CR fed afterwards completes it, and nothing stays pending.
    for (qsizetype i = 0; i < a.size() - 1; ++i)
        EXPECT_TRUE(reader.feed(a.mid(i, 1)).empty());
    frames = reader.feed(a.right(1));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].check, FrameCheck::Ok);
    EXPECT_EQ(reader.pending(), 0);
}

TEST(SimCodec, ReaderDropsEndlessNoise)
{
    FrameReader reader;
    EXPECT_TRUE(reader.feed(QByteArray(10000, 'x')).empty());
    // Without a CR no frame ever ends, so the reader has to limit what it keeps: of 10000 bytes at
    // most 4096 stay and the others count as discarded.
    EXPECT_LE(reader.pending(), 4096);
    EXPECT_GT(reader.discarded(), 0);
    const auto frames = reader.feed(byId("r1_type_version")->bytes);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().check, FrameCheck::Sum); // noise and frame glued together
    // The CR of the glued frame put the reader back in step, so the same request sent once more is
    // good.
    EXPECT_EQ(reader.feed(byId("r1_type_version")->bytes).at(0).check, FrameCheck::Ok);
}
