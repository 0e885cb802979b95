// The simulator over its media with raw-byte clients: TCP, a pseudo-terminal
// and the relay's TLS framing; each fault kind seen on the wire; the command
// line and the executable.

#include "sim/Simulator.h"
#include "SimTestUtil.h"
#include "sim/Certificates.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace zsim;
using simtest::body;
using simtest::RawTcpClient;
using simtest::waitUntil;

namespace {

// The common base of the configurations here. Type and version fix the bytes many tests expect:
// code 0x000D reads as 02 00 for this type, and 0x0003 as 78 00, which is 120 with the low byte
// first. Change either and those literals have to follow.
SimConfig tcpConfig()
{
    SimConfig c;
    c.controller.codesDb = simtest::fixtureDb();
    c.controller.type = QStringLiteral("VXB");
    c.controller.version = 120;
    c.controller.seed = 11;
    c.controller.maxEventsPerDay = 5;
    return c;
}

// A file that cannot be opened reads as empty, so it shows up as a failed comparison in the
// caller.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parses the first frame and ignores anything behind it. With no complete frame, or a body that
// does not parse, it returns an empty Reply; callers therefore assert on the size of values or
// results before they index them.
Reply reply(const QByteArray &frame)
{
    FrameReader r;
    const auto frames = r.feed(frame);
    EXPECT_FALSE(frames.empty());
    if (frames.empty())
        return {};
    EXPECT_EQ(frames[0].check, FrameCheck::Ok);
    return parseReply(frames[0].body).value_or(Reply{});
}

// The first frame of a byte stream, and what follows it.
std::pair<QByteArray, QByteArray> splitFrame(const QByteArray &bytes)
{
    // An empty first part means that no frame is complete yet, which the waiting loops use as
    // their condition. Dump bytes behind the frame can contain CRs and be cut into further frames
    // by the reader; those are ignored, and the rest is taken by position from the original bytes.
    FrameReader r;
    const auto frames = r.feed(bytes);
    if (frames.empty())
        return {{}, bytes};
    return {frames[0].wire, bytes.mid(frames[0].wire.size())};
}

} // namespace

// Runs one session through set, read list, read range and dumps, then compares the record file and
// the transcript with what the client saw. The order and number of requests matter: the request
// numbers and the transcript size checked at the end depend on them.
TEST(Simulator, TcpSessionRecordsWhatItServed)
{
    SimConfig cfg = tcpConfig();
    cfg.servedFile = zen::test::freshFolder() + QStringLiteral("/served.txt");
    Simulator sim(cfg);
    QString error;
    ASSERT_TRUE(sim.start(&error)) << error.toStdString();
    ASSERT_NE(sim.port(), 0);
    int closed = 0;
    QObject::connect(&sim, &Simulator::connectionClosed, [&] { ++closed; });

    RawTcpClient client;
    ASSERT_TRUE(client.connectTo(sim.port()));
    // session open: the stored value is echoed
    Reply r = reply(client.exchange(buildSet('1', {{0x01A5, QByteArray::fromHex("0200")}})));
    EXPECT_EQ(r.letter, 'U');
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].value, QByteArray::fromHex("0200"));
    // 02 00 is 2 with the low byte first. Asking the controller as well shows that the value was
    // stored and not just echoed.
    EXPECT_EQ(sim.controller().number(0x01A5), 2u);
    // identity in request order
    r = reply(client.exchange(buildReadList(2, {0x000D, 0x0003})));
    // The codes were asked for with the higher one first, so a reply sorted by code would fail
    // here.
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r.values[0].code, 0x000D);
    EXPECT_EQ(r.values[0].value, QByteArray::fromHex("0200"));
    EXPECT_EQ(r.values[1].value, QByteArray::fromHex("7800"));
    // range, CHAR included
    sim.controller().applyValue(QStringLiteral("T1_SITE_NAME"), QStringLiteral("\"Pool\r1\""), nullptr);
    // The name set just above has a CR in its middle. It has to be escaped in the reply and
    // restored by the reader, or the frame would end after "Pool".
    r = reply(client.exchange(buildReadRange(0x1000, 2)));
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r.values[0].value, QByteArray("Pool\r1"));
    EXPECT_EQ(r.values[1].code, 0x1001);
    // the event directory, then every non-empty day
    const QByteArray dirBytes = client.exchange(buildDumpRequest(0, 0x0014, 82), 82);
    // The announcement frame comes first and the raw dump right behind it. The 82 bytes are eight
    // directory records of ten bytes, then two bytes of sum.
    auto [iFrame, dump] = splitFrame(dirBytes);
    EXPECT_EQ(reply(iFrame).letter, 'I');
    ASSERT_EQ(dump.size(), 82);
    int events = 0;
    for (int i = 0; i < 8; ++i) {
        // Bytes 3 and 4 of a record hold the day's event count, low byte first; for record 1 these
        // are bytes 13 and 14 of the dump. The shift binds tighter than the `|`, so only the high
        // byte is moved.
        const int count = uint8_t(dump[i * 10 + 3]) | uint8_t(dump[i * 10 + 4]) << 8;
        if (count == 0)
            continue;
        events += count;
        // The day is chosen by its place in the directory, and the size asked for is 14 bytes an
        // event: three events make 42 bytes.
        const auto [f, d] =
            splitFrame(client.exchange(buildDumpRequest(uint8_t(i), 0x0015, uint16_t(count * 14)), count * 14));
        EXPECT_EQ(d.size(), count * 14);
    }
    // Without this a directory of empty days would pass with no day ever dumped.
    EXPECT_GT(events, 0);
    client.socket.disconnectFromHost();
    // The record's last line is the CLOSE of this connection, so the file is read only after the
    // simulator has reported it.
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }));

    const QString served = QString::fromUtf8(readFile(cfg.servedFile));
    EXPECT_TRUE(served.startsWith(u"# zenthora-sim served record"));
    // Mode, day, minute and eventsum are not set by tcpConfig(), so this line also pins their
    // defaults.
    EXPECT_TRUE(served.contains(u"\nSTART type=VXB version=120 seed=11 mode=1 day=61477 minute=615 eventsum=inside\n"));
    EXPECT_TRUE(served.contains(u"\nCONNECT conn=1 medium=tcp\n"));
    EXPECT_TRUE(served.contains(u"\nSET conn=1 request=1 code=0x01A5 value=0200 status=0\n"));
    // Request 4, since the set, the read list and the read range came before it on this
    // connection.
    EXPECT_TRUE(served.contains(u"\nDUMP conn=1 request=4 code=0x0014 kind=0 size=82 what=evdir index=-1 faults=-\n"));
    // One EVDIR line for each directory record, empty days included, and as many EVENT lines as
    // the counts read from the dump add up to.
    EXPECT_EQ(served.count(u"\nEVDIR "), 8);
    EXPECT_EQ(served.count(u"\nEVENT "), events);
    EXPECT_TRUE(served.endsWith(u"CLOSE conn=1\n"));
    // read back through the reader the download tests use
    const auto lines = readServedRecord(cfg.servedFile);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().tag, "START");
    // number() has to take both notations found in the record: decimal here, and 0x0014 in the
    // DUMP line below.
    EXPECT_EQ(lines.front().number("day"), 61477);
    const auto dumpLine =
        std::find_if(lines.begin(), lines.end(), [](const ServedLine &l) { return l.tag == u"DUMP"; });
    ASSERT_NE(dumpLine, lines.end());
    EXPECT_EQ(dumpLine->number("code"), 0x0014);
    EXPECT_EQ(dumpLine->text("what"), "evdir");
    EXPECT_TRUE(sim.violations().isEmpty()) << sim.violations().join(u'\n').toStdString();
    // The four fixed requests plus one for each day that was dumped. Index 1 is the read list,
    // whose codes must be kept in the order sent.
    ASSERT_EQ(sim.transcript().size(), size_t(4 + served.count(u"what=evday")));
    EXPECT_EQ(sim.transcript()[1].request->codes, (std::vector<uint16_t>{0x000D, 0x0003}));
}

TEST(Simulator, OneClientAtATimeAndProtocolViolationsRecorded)
{
    Simulator sim(tcpConfig());
    ASSERT_TRUE(sim.start());
    RawTcpClient first, second;
    ASSERT_TRUE(first.connectTo(sim.port()));
    // The first client must be registered before the second one dials, or it would be left to
    // chance which of them gets the place.
    ASSERT_TRUE(waitUntil([&] { return sim.openConnections() == 1; }));
    second.socket.connectToHost(QStringLiteral("127.0.0.1"), sim.port());
    // The second client is turned away: one violation is noted, its socket is closed, and the
    // connection count stays at 1.
    EXPECT_TRUE(waitUntil([&] { return sim.violations().size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return second.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(sim.connectionCount(), 1);

    // a bad sum gets no answer; a read-list count that does not match its codes is noted
    QByteArray bad = buildReadList(1, {0x0003});
    // Flips the lowest bit of the byte before the closing CR. The frame still ends where it
    // should, but its sum no longer matches.
    bad[bad.size() - 2] = char(bad[bad.size() - 2] ^ 1);
    first.send(bad);
    // That nothing is sent can only be shown by letting time pass, hence a pause and not a wait
    // for a condition.
    simtest::pause(100);
    EXPECT_TRUE(first.received.isEmpty());
    // The count says 60 but one code follows. The request is still answered, for the code that is
    // there.
    const Reply r = reply(first.exchange(buildReadList(60, {0x0003})));
    EXPECT_EQ(r.values.size(), 1u);
    // requests go to address 1 from address 0
    BodyWriter misaddressed;
    // The two address bytes after 'R' and '1' are put the wrong way round, 0 then 1; the count of
    // 1 and the code follow, high byte first. This too is answered and noted.
    misaddressed.byte('R').byte('1').byte(0).byte(1).byte(1).be16(0x0003);
    EXPECT_EQ(reply(first.exchange(encodeFrame(misaddressed.body()))).values.size(), 1u);
    // One each for the second client, the bad sum, the wrong count and the wrong address.
    EXPECT_EQ(sim.violations().size(), 4) << sim.violations().join(u'\n').toStdString();
}

TEST(Simulator, PseudoTerminalRoundTrip)
{
    SimConfig cfg = tcpConfig();
    cfg.medium = Medium::Pty;
    cfg.ptyLink = zen::test::freshFolder() + QStringLiteral("/COM7");
    Simulator sim(cfg);
    QString error;
    ASSERT_TRUE(sim.start(&error)) << error.toStdString();
    ASSERT_TRUE(sim.ptyPath().startsWith(u"/dev/pts/"));
    EXPECT_EQ(QFileInfo(cfg.ptyLink).symLinkTarget(), sim.ptyPath());

    for (int round = 0; round < 2; ++round) { // the client may close and reopen the port
        // The descriptor must not block: the simulator runs on this same thread, and a read that
        // waited for bytes would keep it from ever sending them. O_NOCTTY keeps the terminal from
        // becoming the test's controlling one.
        const int fd = ::open(cfg.ptyLink.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tio{};
        tcgetattr(fd, &tio);
        // Raw mode, because a terminal's usual line handling may turn CR into newline, echo input
        // and hold it back until a line ends, all of which would spoil binary frames.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        const QByteArray req = buildReadList(2, {0x000D, 0x0003}); // code 13 is escaped as 1B 0D
        ASSERT_EQ(::write(fd, req.constData(), size_t(req.size())), req.size());
        QByteArray in;
        waitUntil([&] {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // With nothing to read yet, read() returns -1 at once. That is not an error here: the
            // loop goes on polling until a whole frame has come or the time is up.
            if (n > 0)
                in.append(buf, qsizetype(n));
            return splitFrame(in).first.size() > 0;
        });
        ::close(fd);
        const Reply r = reply(in);
        ASSERT_EQ(r.values.size(), 2u) << round;
        EXPECT_EQ(r.values[1].value, QByteArray::fromHex("7800"));
    }
    // stop() itself has to remove the link; the simulator object is still alive when its absence
    // is checked.
    sim.stop();
    EXPECT_FALSE(QFileInfo::exists(cfg.ptyLink));
}

// Each fault as the client sees it on the wire.
TEST(Simulator, EveryFaultKindIsObservable)
{
    // The plain request most cases use. The line below holds the undamaged reply to it, so that
    // each check can state its fault as a difference from those bytes.
    const QByteArray read = buildReadList(1, {0x0003});
    const QByteArray cleanRead = [] { return buildReadListReply(0, {{0x0003, QByteArray::fromHex("7800")}}); }();
    const QByteArray dirRequest = buildDumpRequest(0, 0x0014, 82);
    // One fault to try: the rule as it would be typed on the command line, the request it should
    // hit, how long to collect bytes after sending, and a check on all that came in that time.
    struct Case {
        const char *rule;
        QByteArray request;
        int waitMs;
        std::function<void(const QByteArray &, Simulator &)> check;
    };
    // Each wait is chosen against the times in its rule. A delay of 300 ms watched for 100 ms
    // shows nothing, and one of 100 ms watched for 400 ms shows the whole reply. Where bytes are
    // held back, the expected sizes follow from the 82 byte directory: shortdump with value=5
    // leaves 77, and a stall at 10 shows 10 until it ends.
    const std::vector<Case> cases = {
        {"action=drop,on=R1", read, 150, [](const QByteArray &b, Simulator &) { EXPECT_TRUE(b.isEmpty()); }},
        {"action=delay,ms=300", read, 100, [](const QByteArray &b, Simulator &) { EXPECT_TRUE(b.isEmpty()); }},
        {"action=delay,ms=100", read, 400, [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, cleanRead); }},
        {"action=duplicate", read, 100, [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, cleanRead + cleanRead); }},
        {"action=badsum", read, 100,
         [](const QByteArray &b, Simulator &) {
             Body x;
             EXPECT_EQ(decodeFrame(b, &x), FrameCheck::Sum);
         }},
        {"action=corrupt,pos=7", read, 100,
         [&](const QByteArray &b, Simulator &) {
             // Equal sizes show that the byte was changed in place and not added or dropped, and
             // make index 7 valid. The rule names no mask, so the 0x40 is the default.
             ASSERT_EQ(b.size(), cleanRead.size());
             EXPECT_EQ(uint8_t(b[7]), uint8_t(cleanRead[7]) ^ 0x40);
         }},
        {"action=garbage,bytes=00540D,where=before", read, 100,
         [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, QByteArray::fromHex("00540D") + cleanRead); }},
        {"action=garbage,bytes=AA,where=after", read, 100,
         [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, cleanRead + QByteArray::fromHex("AA")); }},
        {"action=errorframe,where=inside", read, 100,
         [&](const QByteArray &b, Simulator &) {
             // The rule names neither sub nor bytes, so these are the defaults. The frame must be
             // in the reply but not at its start, and cutting it out must leave the reply whole.
             const QByteArray e = buildErrorFrame('1', 0x11, 0x22, 0x33);
             ASSERT_TRUE(b.contains(e));
             EXPECT_FALSE(b.startsWith(e));
             QByteArray rest = b;
             EXPECT_EQ(rest.replace(e, QByteArray()), cleanRead);
         }},
        {"action=errorframe,where=before,valid=0", read, 100,
         [&](const QByteArray &b, Simulator &) {
             Body x;
             // The error frame takes 11 bytes here. With valid=0 its own sum is wrong, while the
             // reply behind it is untouched.
             EXPECT_EQ(decodeFrame(b.left(11), &x), FrameCheck::Sum);
             EXPECT_EQ(b.mid(11), cleanRead);
         }},
        {"action=errorinstead", read, 100,
         [](const QByteArray &b, Simulator &) { EXPECT_EQ(b, buildErrorFrame('1', 0x11, 0x22, 0x33)); }},
        {"action=status,value=4", read, 100,
         [](const QByteArray &b, Simulator &) { EXPECT_EQ(b, buildBareReply('T', '1', 4)); }},
        {"action=setstatus,value=9,code=2000", buildSet('1', {{0x2000, QByteArray::fromHex("0100")}}), 100,
         [](const QByteArray &b, Simulator &) {
             // The rule's code is hexadecimal without a prefix, so code=2000 matches the 0x2000
             // being set.
             const Reply r = reply(b);
             ASSERT_EQ(r.results.size(), 1u);
             EXPECT_EQ(r.results[0].status, 9);
         }},
        {"action=sessionack", buildSet('1', {{0x2000, QByteArray::fromHex("0100")}}), 100,
         [](const QByteArray &b, Simulator &) {
             // The request sets 0x2000, yet the answer acknowledges 0x01A5 with status 0, as if it
             // belonged to a session open.
             const Reply r = reply(b);
             ASSERT_EQ(r.results.size(), 1u);
             EXPECT_EQ(r.results[0].code, 0x01A5);
             EXPECT_EQ(r.results[0].status, 0);
         }},
        {"action=fragment,value=3,ms=400", read, 150,
         [](const QByteArray &b, Simulator &) { EXPECT_EQ(b.size(), 3); }}, // the first chunk only
        {"action=fragment,value=4,ms=30,seed=7", read, 600, // drawn pieces, every byte once and in order
         [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, cleanRead); }},
        {"action=shortdump,value=5", dirRequest, 150,
         [](const QByteArray &b, Simulator &) { EXPECT_EQ(splitFrame(b).second.size(), 77); }},
        {"action=stalldump,value=10,ms=-1", dirRequest, 150,
         [](const QByteArray &b, Simulator &) { EXPECT_EQ(splitFrame(b).second.size(), 10); }},
        {"action=stalldump,value=10,ms=100", dirRequest, 300,
         [](const QByteArray &b, Simulator &) { EXPECT_EQ(splitFrame(b).second.size(), 82); }},
        {"action=badsum,on=H", dirRequest, 150,
         [](const QByteArray &b, Simulator &) {
             // Aimed at H, the rule damages the dump: its last two bytes, low byte first, no
             // longer equal the sum of the 80 before them.
             const QByteArray d = splitFrame(b).second;
             ASSERT_EQ(d.size(), 82);
             EXPECT_NE(byteSum(d, 0, 80), uint16_t(uint8_t(d[80]) | uint8_t(d[81]) << 8));
         }},
        {"action=close,value=4", read, 150,
         [&](const QByteArray &b, Simulator &sim) {
             // Four bytes of the reply get out, and then the simulator drops the connection on its
             // side too.
             EXPECT_EQ(b, cleanRead.left(4));
             EXPECT_EQ(sim.openConnections(), 0);
         }},
        {"action=noise,ms=5,value=4,bytes=AABB", read, 200,
         [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, cleanRead + QByteArray::fromHex("AABBAABB")); }},
        {"action=endless,ms=5,value=3", read, 200,
         [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, cleanRead.chopped(1) + QByteArray(3, '\0')); }},
        {"action=pace,value=200", read, 130, // a byte every 50 ms
         [&](const QByteArray &b, Simulator &) {
             // At 50 ms a byte, 130 ms leave room for about three. The range allows for timers
             // that run early or late, and the comparison below shows that the bytes are the right
             // ones so far.
             EXPECT_GE(b.size(), 2);
             EXPECT_LE(b.size(), 4);
             EXPECT_EQ(b, cleanRead.left(b.size()));
         }},
        {"action=latecopy", read, 100, // the copy waits for the next request
         [&](const QByteArray &b, Simulator &) { EXPECT_EQ(b, cleanRead); }},
        {"action=drop,request=2", read, 150, // only the second request of the simulator
         [&](const QByteArray &b, Simulator &) { EXPECT_TRUE(b.isEmpty()); }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.rule);
        QString error;
        const auto rule = parseFaultRule(QString::fromLatin1(tc.rule), &error);
        ASSERT_TRUE(rule) << error.toStdString();
        // A new simulator for each case, so that request numbers start at 1 again and no earlier
        // rule is still in force.
        Simulator sim(tcpConfig());
        ASSERT_TRUE(sim.start());
        RawTcpClient client;
        ASSERT_TRUE(client.connectTo(sim.port()));
        // a clean first exchange, so that faults can aim at later requests
        ASSERT_EQ(client.exchange(read), cleanRead);
        // Added after the clean exchange, which therefore cannot be hit. That exchange was request
        // 1, so the rule with request=2 means the one sent below.
        sim.addFault(*rule);
        client.received.clear();
        client.send(tc.request);
        simtest::pause(tc.waitMs);
        tc.check(client.received, sim);
        ASSERT_FALSE(sim.transcript().empty());
        // Shows that the named fault was really applied, and no other. Silence or a whole reply on
        // the wire could not prove that by itself.
        EXPECT_EQ(sim.transcript().back().faults, QStringList{faultName(rule->action)});
    }
}

// A reply in pieces still going out holds the next one back, its delay and all.
TEST(Simulator, OneReplyAtATimeNeverMixesThePiecesOfTwo)
{
    // Two reads of different codes, so that their replies can be told apart in the stream.
    const QByteArray first = buildReadList(1, {0x0003});
    const QByteArray second = buildReadList(1, {0x0004});
    SimConfig cfg = tcpConfig();
    cfg.oneReplyAtATime = true;
    Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    // The first reply goes out two bytes at a time, 20 ms apart. The result is dereferenced
    // unchecked, so the text has to be a valid rule.
    sim.addFault(*parseFaultRule(QStringLiteral("action=fragment,value=2,ms=20,request=1"), nullptr));
    RawTcpClient client;
    ASSERT_TRUE(client.connectTo(sim.port()));
    client.send(first);
    // After 30 ms two pieces, four bytes, should have gone out. The second request therefore
    // arrives while the first reply is still under way.
    simtest::pause(30);
    client.send(second);
    const QByteArray firstReply = buildReadListReply(0, {{0x0003, QByteArray::fromHex("7800")}});
    // Ten bytes beyond the first reply make sure that the second has begun. Had any of its pieces
    // slipped in between, the stream would not start with the whole first reply.
    ASSERT_TRUE(client.waitBytes(firstReply.size() + 10));
    EXPECT_TRUE(client.received.startsWith(firstReply));
}

// The copy goes out when the next request comes, before that request's reply.
TEST(Simulator, ALateCopyComesJustBeforeTheNextReply)
{
    const QByteArray read = buildReadList(1, {0x0003});
    const QByteArray set = buildSet('1', {{0x2000, QByteArray::fromHex("0100")}});
    Simulator sim(tcpConfig());
    ASSERT_TRUE(sim.start());
    sim.addFault(*parseFaultRule(QStringLiteral("action=latecopy,on=S"), nullptr));
    RawTcpClient client;
    ASSERT_TRUE(client.connectTo(sim.port()));
    // The set is answered once as usual; its copy is kept back until another request comes.
    const QByteArray setReply = client.exchange(set);
    const QByteArray readReply = buildReadListReply(0, {{0x0003, QByteArray::fromHex("7800")}});
    client.received.clear();
    client.send(read);
    // Waits for both frames together, then compares the exact order: the old set reply first, the
    // answer to the read after it.
    ASSERT_TRUE(client.waitBytes(setReply.size() + readReply.size()));
    EXPECT_EQ(client.received, setReply + readReply);
}

// Answered late, and the same request sent again is answered as late: both
// answers come, each its delay after its own request.
TEST(Simulator, LateAnswersAnswerTheResendAsLate)
{
    const QByteArray read = buildReadList(1, {0x0003});
    Simulator sim(tcpConfig());
    ASSERT_TRUE(sim.start());
    sim.addFault(*parseFaultRule(QStringLiteral("action=lateanswers,ms=300,on=R1"), nullptr));
    RawTcpClient client;
    ASSERT_TRUE(client.connectTo(sim.port()));
    client.send(read);
    simtest::pause(150);
    client.send(read);
    simtest::pause(100);
    // 250 ms have passed since the first request, whose answer is due at 300 ms. The second
    // request was sent at 150 ms, so its answer is due at about 450 ms.
    EXPECT_TRUE(client.received.isEmpty());
    const QByteArray readReply = buildReadListReply(0, {{0x0003, QByteArray::fromHex("7800")}});
    ASSERT_TRUE(client.waitBytes(2 * readReply.size()));
    EXPECT_EQ(client.received, readReply + readReply);
    // A third, prompt answer: the fault was for the request and its resend.
    client.received.clear();
    EXPECT_EQ(client.exchange(read), readReply);
}

// A test's gate holds the reply to the request it picks, and every later one
// behind it, until it lets them go: they then come in turn.
TEST(Simulator, AGatedReplyAndThoseAfterItWaitForTheirRelease)
{
    const QByteArray read = buildReadList(1, {0x0003});
    const QByteArray set = buildSet('1', {{0x2000, QByteArray::fromHex("0100")}});
    Simulator sim(tcpConfig());
    ASSERT_TRUE(sim.start());
    // The gate sees each exchange, and an exchange need not carry a parsed request, hence the test
    // before the letter is read.
    sim.setReplyGate([](const Exchange &e) { return e.request && e.request->letter == 'S'; });
    RawTcpClient client;
    ASSERT_TRUE(client.connectTo(sim.port()));
    // The gate does not pick a read, so this reply comes at once; it also serves as the expected
    // bytes for the read sent later.
    const QByteArray readReply = client.exchange(read);
    ASSERT_FALSE(readReply.isEmpty()) << "a read before the gate's request was held";
    client.received.clear();
    client.send(set);
    client.send(read);
    // The transcript counts requests whose replies are held: the first read, the set and the
    // second read make three. Waiting for it shows that the silence afterwards is the gate's doing
    // and not a request still under way.
    ASSERT_TRUE(waitUntil([&] { return sim.transcript().size() == 3; }));
    simtest::pause(100);
    EXPECT_TRUE(sim.holdsReplies());
    EXPECT_TRUE(client.received.isEmpty());
    // Both calls are needed here: one removes the gate, so that later replies are not picked
    // again, and the other lets go of those already queued.
    sim.setReplyGate({});
    sim.releaseQueued();
    EXPECT_FALSE(sim.holdsReplies());
    // The size of the set reply is known only after splitting what has come, so this first wait is
    // a rough one and the exact one follows below.
    ASSERT_TRUE(client.waitBytes(readReply.size() + 1));
    const auto [setReply, rest] = splitFrame(client.received);
    EXPECT_EQ(reply(setReply).letter, 'U');
    ASSERT_TRUE(client.waitBytes(setReply.size() + readReply.size()));
    EXPECT_EQ(client.received.mid(setReply.size()), readReply);
}

// Asks three times for the same dump under a rule that fires twice. Without `vary` the two damaged
// copies are equal, with it they differ; the third is undamaged in both runs.
TEST(Simulator, DumpDamageRepeatsOrVaries)
{
    for (const bool vary : {false, true}) {
        Simulator sim(tcpConfig());
        ASSERT_TRUE(sim.start());
        // The rule is built field by field here instead of being parsed from text. Letter H limits
        // it to dump requests.
        FaultRule r;
        r.action = FaultAction::BadSum;
        r.letter = 'H';
        r.times = 2;
        r.vary = vary;
        sim.addFault(r);
        RawTcpClient client;
        ASSERT_TRUE(client.connectTo(sim.port()));
        const QByteArray req = buildDumpRequest(0, 0x0014, 82);
        const QByteArray a = splitFrame(client.exchange(req, 82)).second;
        const QByteArray b = splitFrame(client.exchange(req, 82)).second;
        const QByteArray c = splitFrame(client.exchange(req, 82)).second;
        EXPECT_EQ(a == b, !vary);
        // Needed beside the sum check: it shows that the first copy was in fact damaged.
        EXPECT_NE(a, c);
        EXPECT_EQ(byteSum(c, 0, 80), uint16_t(uint8_t(c[80]) | uint8_t(c[81]) << 8)); // the third is clean
    }
}

// ---- relay ------------------------------------------------------------------------

namespace {

// A certificate authority made for the test and a server certificate signed by it. Members are
// initialized in the order they are declared, and `server` uses `ca`, so `ca` has to stay first.
struct RelayFixture {
    PemPair ca = makeCertificateAuthority(QStringLiteral("Zenthora test CA"));
    PemPair server = makeServerCertificate(CertSpec{}, ca);

    // The TCP configuration moved to the relay medium, plus the one login it accepts. The login
    // test depends on this serial and code.
    SimConfig config() const
    {
        SimConfig c = tcpConfig();
        c.medium = Medium::Relay;
        c.relay.certPem = server.certPem;
        c.relay.keyPem = server.keyPem;
        c.relay.serial = 12345678;
        c.relay.authCode = "ABCDEFGH";
        return c;
    }
};

// The TLS counterpart of RawTcpClient. It gathers whatever arrives in `received`, and waits by
// running the event loop that the simulator shares.
class TlsClient {
public:
    explicit TlsClient(const QByteArray &caPem)
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // Replaces the system's authorities, so that the given one alone is trusted.
        conf.setCaCertificates(QSslCertificate::fromData(caPem));
        socket.setSslConfiguration(conf);
        QObject::connect(&socket, &QSslSocket::readyRead, [this] { received += socket.readAll(); });
        // Errors are counted but not ignored, so QSslSocket gives up the handshake when the
        // certificate fails verification. The count later tells such a failure from a mere
        // timeout.
        QObject::connect(&socket, &QSslSocket::sslErrors, [this](const QList<QSslError> &e) { sslErrors = e.size(); });
    }
    bool connectTo(quint16 port, int ms = 3000)
    {
        // Connects by name, because the host name is checked against the certificate as part of
        // verification.
        socket.connectToHostEncrypted(QStringLiteral("localhost"), port);
        // Waits for the finished handshake, not just for the TCP connection. In the stalled case
        // the second is reached and the first is not.
        return waitUntil([this] { return socket.isEncrypted(); }, ms);
    }
    // Sends a frame with its relay length prefix and waits for one reply frame.
    QByteArray exchange(const QByteArray &frame)
    {
        received.clear();
        // The prefix is needed in this direction only. Replies come back as bare frames, which is
        // why splitFrame() can read them directly.
        socket.write(relayPrefix(frame.size()) + frame);
        waitUntil([this] { return !splitFrame(received).first.isEmpty(); });
        return received;
    }
    QSslSocket socket;
    QByteArray received;
    int sslErrors = 0;
};

} // namespace

TEST(SimulatorRelay, LoginDecidesTheStatus)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend for the test client";
    RelayFixture fx;
    ASSERT_TRUE(fx.ca.isValid() && fx.server.isValid());
    // A forced status of -1 means none. The login is otherwise judged by its fields: 0 for a
    // match, 9 for a wrong code, 10 for a wrong serial. The last row shows that a forced 8
    // overrides a correct login.
    const struct {
        uint32_t serial;
        const char *auth;
        int forced;
        int status;
    } cases[] = {
        {12345678, "ABCDEFGH", -1, 0},
        {12345678, "ABCDEFGX", -1, 9},
        {87654321, "ABCDEFGH", -1, 10},
        {12345678, "ABCDEFGH", 8, 8},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.status);
        SimConfig cfg = fx.config();
        cfg.relay.forcedStatus = tc.forced;
        Simulator sim(cfg);
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        TlsClient client(fx.ca.certPem);
        ASSERT_TRUE(client.connectTo(sim.port()));
        const QByteArray got = client.exchange(buildRelayLogin(tc.serial, tc.auth));
        // The answer to a login is a set reply with sub '0' and no results, so the status is all
        // it tells.
        EXPECT_EQ(got, buildSetReply('0', uint8_t(tc.status), {})); // unprefixed
        if (tc.status == 0) {
            // After an accepted login the same connection carries ordinary requests, and the
            // controller answers as it does over TCP.
            const Reply r = reply(client.exchange(buildReadList(1, {0x0003})));
            ASSERT_EQ(r.values.size(), 1u);
            EXPECT_EQ(r.values[0].value, QByteArray::fromHex("7800"));
            client.socket.disconnectFromHost(); // close_notify
            EXPECT_TRUE(waitUntil([&] { return sim.openConnections() == 0; }));
        } else {
            // After any other status it is the simulator that ends the connection; the client does
            // nothing but wait.
            EXPECT_TRUE(waitUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
        }
        // A refused login is a proper exchange and not a breach of the protocol, so nothing is
        // noted in any of the four cases.
        EXPECT_TRUE(sim.violations().isEmpty()) << sim.violations().join(u'\n').toStdString();
    }
}

TEST(SimulatorRelay, FramingAndHandshakeFaults)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend for the test client";
    RelayFixture fx;
    {
        // anything before the login, and a wrong length prefix, are violations
        Simulator sim(fx.config());
        ASSERT_TRUE(sim.start());
        TlsClient client(fx.ca.certPem);
        ASSERT_TRUE(client.connectTo(sim.port()));
        // A read where the login should be is the first violation. The two bytes sent afterwards
        // bring the second, and neither gets an answer.
        client.socket.write(relayPrefix(15) + buildReadList(2, {0x000D, 0x0003}));
        EXPECT_TRUE(waitUntil([&] { return sim.violations().size() == 1; }));
        client.socket.write(QByteArray::fromHex("0500"));
        EXPECT_TRUE(waitUntil([&] { return sim.violations().size() == 2; }));
        EXPECT_TRUE(client.received.isEmpty());
    }
    {
        // a certificate nobody trusts fails the client's verification
        SimConfig cfg = fx.config();
        cfg.relay.untrustedCertificate = true;
        Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        TlsClient client(fx.ca.certPem);
        EXPECT_FALSE(client.connectTo(sim.port(), 1500));
        // Tells a rejected certificate from a handshake that was just slow, since both make
        // connectTo() return false.
        EXPECT_GT(client.sslErrors, 0);
    }
    {
        // a stalled handshake: TCP accepted, TLS never answered
        SimConfig cfg = fx.config();
        cfg.relay.stallHandshake = true;
        Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        TlsClient client(fx.ca.certPem);
        // This wait can only run out, so it is kept short. Afterwards the socket is connected but
        // not encrypted, and the simulator has counted the connection.
        EXPECT_FALSE(client.connectTo(sim.port(), 500));
        EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
        EXPECT_EQ(sim.connectionCount(), 1);
    }
}

// ---- command line and executable -----------------------------------------------------

TEST(SimulatorCommandLine, ParsesOptionsAndRefusesBadOnes)
{
    SimConfig cfg;
    QString error;
    // Gives many options in one call, so that their effects on one configuration can be checked
    // together. --tls-stall takes no value; the word behind it is the next option.
    ASSERT_TRUE(parseCommandLine({"--type",          "VEXARD",
                                  "--version",       "160",
                                  "--medium",        "relay",
                                  "--port",          "4004",
                                  "--seed",          "9",
                                  "--event-sum",     "after",
                                  "--value",         "T2_PH=740",
                                  "--fault",         "action=drop,on=S1,code=01A5,times=12",
                                  "--relay-serial",  "12345678",
                                  "--relay-auth",    "ABCDEFGH",
                                  "--tls-stall",     "--history-codes",
                                  "T2_PH,0x2001",    "--event-days",
                                  "61470:2,0,61477", "--history-days",
                                  "61476,61476"},
                                 &cfg, &error))
        << error.toStdString();
    EXPECT_EQ(cfg.controller.type, "VEXARD");
    EXPECT_EQ(cfg.controller.version, 160);
    EXPECT_EQ(cfg.medium, Medium::Relay);
    EXPECT_EQ(cfg.port, 4004);
    EXPECT_EQ(cfg.controller.seed, 9u);
    EXPECT_EQ(cfg.controller.eventSum, EventSum::AfterSize);
    ASSERT_EQ(cfg.controller.values.size(), 1u);
    // The value stays text at this stage, as do the history codes below, where a name and a
    // hexadecimal number stand side by side.
    EXPECT_EQ(cfg.controller.values[0].second, "740");
    ASSERT_EQ(cfg.faults.size(), 1u);
    // "S1" is taken apart into letter and sub, and the code is read as hexadecimal without a
    // prefix.
    EXPECT_EQ(cfg.faults[0].letter, 'S');
    EXPECT_EQ(cfg.faults[0].sub, '1');
    EXPECT_EQ(cfg.faults[0].code, 0x01A5);
    EXPECT_EQ(cfg.faults[0].times, 12);
    EXPECT_EQ(cfg.relay.serial, 12345678u);
    EXPECT_TRUE(cfg.relay.stallHandshake);
    EXPECT_EQ(cfg.controller.historyCodes, (QStringList{"T2_PH", "0x2001"}));
    // An event day may carry a count after a colon. Without one it gets -1, which keeps it apart
    // from a count given as 0.
    EXPECT_EQ(cfg.controller.eventDays, (std::vector<std::pair<int, int>>{{61470, 2}, {0, -1}, {61477, -1}}));
    // A day named twice is kept twice and in order; the list is not reduced to distinct days.
    EXPECT_EQ(cfg.controller.historyDays, (std::vector<int>{61476, 61476}));

    // One mistake in each: a word outside the allowed set, a number out of range, a code of the
    // wrong length, a rule without an action or with an unknown key, an unknown option, or an
    // option with its value missing.
    const QStringList bad[] = {
        {"--medium", "serial"},
        {"--port", "70000"},
        {"--relay-auth", "SHORT"},
        {"--hist-mode", "3"},
        {"--fault", "action=explode"},
        {"--fault", "on=R1"},
        {"--fault", "action=drop,at=0"},
        {"--fault", "action=drop,colour=red"},
        {"--value", "T2_PH"},
        {"--bogus"},
        {"--seed"},
        {"--event-days", "61470:x"},
        {"--history-days", "70000"},
    };
    for (const QStringList &args : bad) {
        // A fresh configuration for each attempt, so that nothing set before an earlier refusal
        // carries over.
        SimConfig c;
        EXPECT_FALSE(parseCommandLine(args, &c, &error)) << args.join(u' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

// --help names every fault action a rule can take.
TEST(SimulatorCommandLine, HelpListsEveryFaultAction)
{
    const QString help = commandLineHelp();
    int actions = 0;
    // Walks the enumeration from 0 until a value has no name, so a new action is covered without
    // touching this test, provided its value follows on without a gap.
    for (int a = 0; !faultName(FaultAction(a)).isEmpty(); ++a, ++actions) {
        const QString name = faultName(FaultAction(a));
        // The name has to stand alone between separators, so an action is not taken as listed
        // merely because its name is part of a longer word.
        const QRegularExpression listed(QStringLiteral("[=|\\s]%1[|\\s]").arg(name));
        EXPECT_TRUE(help.contains(listed)) << name.toStdString();
    }
    // Guards against a walk that stops early, which would leave the loop with little to check.
    EXPECT_GT(actions, 20);
}

TEST(SimulatorCommandLine, ExecutableServesAsAChildProcess)
{
    QProcess proc;
    // The executable is looked for beside the test's own, so both have to be built into the same
    // folder.
    proc.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/zenthora-sim"));
    proc.setArguments({"--codes-db", simtest::fixtureDb(), "--type", "VXB", "--version", "120"});
    proc.start();
    ASSERT_TRUE(proc.waitForStarted());
    // The ready line is the sign that the simulator can be reached; connecting earlier would be a
    // race. On a timeout the child's error output is shown as the reason.
    ASSERT_TRUE(waitUntil([&] { return proc.canReadLine(); }, 5000)) << proc.readAllStandardError().toStdString();
    const QStringList ready = QString::fromUtf8(proc.readLine()).trimmed().split(u' ');
    ASSERT_EQ(ready.size(), 4) << ready.join(u' ').toStdString();
    EXPECT_EQ(ready[0], "READY");
    EXPECT_EQ(ready[1], "tcp");
    RawTcpClient client;
    // No port was given on the command line, so the client has to take it from the fourth word of
    // the ready line.
    ASSERT_TRUE(client.connectTo(quint16(ready[3].toUInt())));
    const Reply r = reply(client.exchange(buildReadList(1, {0x000D})));
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0].value, QByteArray::fromHex("0200"));
    proc.terminate();
    EXPECT_TRUE(proc.waitForFinished(3000));
    // NormalExit means that the child reacted to the request to end and returned by itself. A
    // process killed by the signal would be reported as a crash.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
}

// A modem judges its guard times by when the bytes came down the line, even
// while the thread it shares with the rest of the process is held (as the
// program's own can be on a loaded machine), and while its reader is late (a
// guard then judged at its longest, never shorter than it was): the escape
// then ATH0 hangs up, and "+++" with data behind it inside the guard time is
// data.
TEST(SimulatorModem, GuardTimesGoByWhenTheBytesCameNotByWhenTheyWereTaken)
{
    // One timing pattern around the escape. `gapMs` lies between "+++" and `after`, and `escapes`
    // says whether the modem should leave data mode.
    struct Case {
        const char *name;
        QByteArray before; // data, a guard time before the escape
        QByteArray after;
        int gapMs;
        bool escapes;
        std::vector<int> lateReads; // of the pieces from `before` (or "+++") on
    };
    // The guard time set below is 200 ms, so a gap of 300 lies outside it and one of 60 inside.
    // The late reads make the difference visible: if "+++" is taken 150 ms late, only 150 ms seem
    // to pass before ATH0, and a modem that went by the time of reading would miss the escape.
    const Case cases[] = {
        {"the escape, then ATH0 after the guard time", {}, "ATH0\r", 300, true, {}},
        {"'+++' and data inside the guard time", {}, "x", 60, false, {}},
        {"data read late, then the escape after the guard time", "x", "ATH0\r", 300, true, {150}},
        {"'+++' read late, then ATH0 after the guard time", {}, "ATH0\r", 300, true, {150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModemConfig config;
        config.otherNumbers.delayMs = 0;
        AtModem modem(config);
        QString error;
        ASSERT_TRUE(modem.open(&error)) << error.toStdString();
        std::unique_ptr<Link> call;
        QByteArray delivered;
        QObject::connect(&modem, &AtModem::callConnected, [&](Link *connected) {
            // The test takes ownership of the link the modem hands over and listens to it as the
            // far end of the call. What arrives there is what the modem treated as data.
            call.reset(connected);
            QObject::connect(connected, &Link::received, [&](const QByteArray &bytes) { delivered += bytes; });
        });
        const int fd = ::open(modem.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        auto send = [fd](const QByteArray &bytes) {
            ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        };
        // Looks a name up in the modem's own list of events, since the escape and the hangup
        // cannot be told from the delivered data alone.
        auto saw = [&modem](const char *what) { return !modem.eventTimes(QLatin1String(what)).empty(); };
        // S12 counts in fiftieths of a second, so 10 stands for 10 times 20 ms.
        send("ATS12=10\r"); // a guard time of 200 ms
        ASSERT_TRUE(waitUntil([&] { return saw("ATS12"); }));
        send("ATDT5551234\r");
        // Until the call is up the modem takes its input as commands, so the escape means nothing
        // before this point.
        ASSERT_TRUE(waitUntil([&] { return modem.isOnline(); }));
        simtest::pause(300); // the guard time before the escape
        // Set only now, after dialling, so that the late reads fall on the pieces under test and
        // not on the commands before them.
        modem.setLateReadsForTest(c.lateReads);
        if (!c.before.isEmpty()) {
            send(c.before);
            simtest::pause(300);
        }

        // Held from here: the modem's thread takes nothing until both pieces came.
        send("+++");
        // A real sleep and not simtest::pause(), which would run the event loop and let the modem
        // read "+++" before the second piece is sent. This way both wait in the terminal, and the
        // modem has to work out the gap afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        send(c.after);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        if (c.escapes) {
            // The event loop runs again from here, so only now does the modem get to see the two
            // pieces.
            EXPECT_TRUE(waitUntil([&] { return saw("HANGUP ATH"); })) << delivered.toStdString();
            EXPECT_TRUE(saw("ESCAPE"));
            // Neither "+++" nor ATH0 reached the far end; just the data sent before the escape
            // did.
            EXPECT_EQ(delivered, c.before);
        } else {
            // Inside the guard time the three plus signs are ordinary data and must arrive
            // complete, together with what followed them.
            EXPECT_TRUE(waitUntil([&] { return delivered == c.before + "+++x"; })) << delivered.toStdString();
            // An escape could still be recognized late, once the line has been quiet for the guard
            // time, so the test waits longer than that before ruling it out.
            simtest::pause(300); // past the guard time: still no escape
            EXPECT_FALSE(saw("ESCAPE"));
            EXPECT_TRUE(modem.isOnline());
        }
        ::close(fd);
        modem.close();
    }
}
