// Fuzz target for the reply parser and the engine's byte collector. Any input
// must leave both within their bounds: no reply entries beyond the caller's
// capacity, no field past 100 bytes, and only checked frames and dumps of the
// expected size handed to an agent.

#include "comm/KBSMP.h"
#include "comm/KComAgent.h"
#include "comm/KComManager.h"
#include "comm/KComSession.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborting makes a broken rule look like a crash, which stops libFuzzer and the replay program
// alike at the input that caused it.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "wire fuzz: %s\n", what);
    std::abort();
}

// Gives every code the same 16-bit type and swallows the parser's side effects, so that a result
// depends on the frame alone.
class QuietTables : public KBSMP::ValueTables {
public:
    int getDataType(std::uint16_t) const override { return KBSMP::DT_UINT16; }
    void clearValueReceived(std::uint16_t) override {}
    void reportError(const QString &, const QString &, unsigned) override {}
};

// A network session whose socket never connects: frames go nowhere, and the
// test feeds the collector itself.
class QuietSession : public KComSession {
public:
    int getConnectionType() const override { return ConnTcp; }
    int getPort() const override { return 1070; }
    QString getHostName() const override { return QStringLiteral("127.0.0.1"); }
    QString getSiteName() const override { return QStringLiteral("fuzz"); }
    int getConnectionState() const override { return 2; }
    // Answers at once, so no input can leave the run waiting for a user.
    int messageBox(const QString &, const QString &, unsigned) override { return 1; }
    void abortOnLinkFailure(const QString &) override {}
    void writeSiteLog(const QString &) override {}
};

// Checks what the engine hands over. checkCollector sets expected and, for a dump, dumpSize before
// it sends the request; the callbacks compare each delivery with them.
class CheckingAgent : public KComAgent {
public:
    char expected = 'T';
    std::uint32_t dumpSize = 0;

    int agentKind() const override { return KindDownload; }
    void replyReceived(const QByteArray &frame) override
    {
        // An empty frame has no kind to compare, and at(0) needs at least one byte.
        if (frame.isEmpty())
            return;
        if (frame.at(0) != expected)
            fail("a reply of the wrong kind was delivered");
        if (!KBSMP::checkFrame(frame))
            fail("an unchecked frame was delivered");
        // Parses the delivered frame again with room for 50 entries and without tables, to see
        // that a frame which passed the check also keeps to the capacity.
        KBSMP::ParsedReply reply;
        KBSMP::parseReply(frame, reply, 50, nullptr, false);
        if (reply.codes.size() > 50)
            fail("delivered reply parsed past its capacity");
    }
    void bufferReceived(const QByteArray &bytes, int result) override
    {
        // Only an accepted dump must have the requested size; other results may come with any
        // number of bytes.
        if (result == DumpAccepted && std::uint32_t(bytes.size()) != dumpSize)
            fail("a dump of the wrong size was accepted");
    }
};

void ensureApplication()
{
    // QCoreApplication keeps references to argc and argv, so they are static. The object itself is
    // left alive until the process ends.
    static int argc = 1;
    static char name[] = "wire_fuzz";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// capacity runs from 0 to 63, so a reply with no room for even one entry is covered too.
void checkParser(const QByteArray &frame, int capacity)
{
    static QuietTables tables;
    KBSMP::ParsedReply reply;
    const int result = KBSMP::parseReply(frame, reply, capacity, &tables, true);
    if (result < 0 || result > 255)
        fail("parse result out of range");
    if (reply.codes.size() > std::size_t(capacity) || reply.fields.size() != reply.codes.size())
        fail("parsed entries beyond the capacity");
    // Malformed, empty and dump replies are exempt: only for the other kinds must count equal the
    // number of stored entries.
    if (result != KBSMP::kResultMalformed && reply.kind != KBSMP::ReplyNone && reply.kind != KBSMP::ReplyDump &&
        std::size_t(reply.count) != reply.codes.size())
        fail("count disagrees with the entries");
    for (const QByteArray &field : reply.fields)
        if (field.size() > KBSMP::kMaxFieldBytes)
            fail("field longer than 100 bytes");
    if (reply.kind == KBSMP::ReplySet && reply.setStatuses.size() != reply.codes.size())
        fail("set statuses disagree with the entries");
}

void checkCollector(const QByteArray &bytes, std::uint8_t selector)
{
    // These live across inputs, so whatever the engine keeps is carried from one to the next.
    // session is built before the engine that points to it and is destroyed after it.
    static QuietSession session;
    static KComManager engine(&session);
    static CheckingAgent agent;

    QByteArray request;
    // The remainder picks a list read, a set or a dump, each with its own expected reply letter.
    switch (selector % 3) {
    case 0: {
        const std::uint16_t codes[] = {0x000D, 0x0003};
        KBSMP::buildReadList(codes, 2, request);
        agent.expected = 'T';
        break;
    }
    case 1: {
        QuietTables tables;
        KBSMP::buildSetOne(0x01A5, KBSMP::valueBytes(2), request, tables, '1');
        agent.expected = 'U';
        break;
    }
    default:
        // Gives sizes from 2 to 65. Selector 11, for example, has remainder 2 and 11 >> 2 = 2, so
        // the dump is 4 bytes. Agent, engine and request must all use the same size.
        agent.dumpSize = 2u + (selector >> 2);
        engine.setExpectedDumpSize(agent.dumpSize);
        KBSMP::buildDumpRequest(0x2000, 'r', agent.dumpSize, request);
        agent.expected = 'I';
        break;
    }
    // Clears what an earlier input may have left pending. A refusal after that counts as a
    // failure, since the bytes below would then test nothing.
    engine.cancelRequest();
    if (!engine.sendKyvaMsg(&agent, request, 11))
        fail("request refused");
    // Feeds the collector one byte at a time, as if they came in from the link.
    for (char b : bytes)
        engine.ModemConnectStatus(std::uint8_t(b));
    if (engine.messageState() < KComManager::StateIdle || engine.messageState() > KComManager::StateCollectDump)
        fail("message state out of range");
    engine.cancelRequest();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ensureApplication();
    // Without a selector byte there is nothing to run, and size - 1 would wrap around.
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // The same byte sets the parser's capacity and the collector's request, so the two vary
    // together.
    checkParser(rest, data[0] % 64);
    checkCollector(rest, data[0]);
    return 0;
}
