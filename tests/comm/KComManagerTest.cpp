// The request/response engine on a direct line whose far end is the test:
// replies, resends, time-outs, the hold, dumps and the stuck-output cure.

#include "CommTestSupport.h"
#include "FakeSerialLink.h"
#include "LoopLateness.h"

#include "comm/KBSMP.h"
#include "comm/KComDriver.h"
#include "comm/KComManager.h"
#include "common/KActivityLog.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/serial/SerialPortMap.h"
#include "sim/SimCodec.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <limits>

using namespace commtest;

namespace {

// Replies from the shared vectors.
const QByteArray kReadReply = hex("54 31 00 01 00 02 00 1B 0D 07 00 0A 00 03 82 00 0A 1B 01 1B 50 0D");
const QByteArray kSetReply = hex("55 31 00 01 00 01 01 A5 00 00 02 00 0A 1B 01 1B 3A 0D");
const QByteArray kDumpAnnounce = hex("49 72 00 01 00 00 1B 00 1B BC 0D");
const QByteArray kErrorFrame = hex("45 31 00 11 22 33 1B 00 1B DC 0D");

QByteArray readRequest()
{
    QByteArray frame;
    const std::uint16_t codes[] = {0x000D, 0x0003};
    KBSMP::buildReadList(codes, 2, frame);
    return frame;
}

// A controller's reply to any read list: each code asked, with a value.
QByteArray replyTo(const QByteArray &read)
{
    if (read == readRequest())
        return kReadReply;
    std::vector<zsim::ReadValue> values;
    for (std::uint16_t code : KBSMP::readListCodes(read))
        values.push_back({code, QByteArray("\x07\x00", 2)});
    return zsim::buildReadListReply(0, values);
}

// The reads the engine sends before a dump identical to an earlier one is
// taken: any read but the agents' own.
int clearingReads(const QList<QByteArray> &written)
{
    int reads = 0;
    for (const QByteArray &frame : written)
        reads += frame.startsWith('R') && frame != readRequest() ? 1 : 0;
    return reads;
}

QByteArray setRequest()
{
    StubTables tables;
    QByteArray frame;
    KBSMP::buildSetOne(0x01A5, KBSMP::valueBytes(2), frame, tables, '1');
    return frame;
}

QByteArray dumpRequest(std::uint32_t size)
{
    QByteArray frame;
    KBSMP::buildDumpRequest(0x2000, 'r', size, frame);
    return frame;
}

// A dump of `size` bytes whose last two are the sum of the others, low byte first.
QByteArray dumpOf(int size, std::uint8_t seed = 1)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size - 2; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    const std::uint16_t sum = KBSMP::sum16(bytes.constData(), size - 2);
    bytes[size - 2] = char(sum & 0xFF);
    bytes[size - 1] = char(sum >> 8);
    return bytes;
}

QByteArray corrupted(QByteArray bytes, int index)
{
    bytes[index] = char(bytes[index] ^ 0x40);
    return bytes;
}

// Each call with another `delta` gives a copy with another wrong sum.
QByteArray damaged(QByteArray bytes, int delta)
{
    bytes[0] = char(bytes[0] + delta);
    return bytes;
}

KCommTiming fastTiming()
{
    KCommTiming t;
    t.readTimeoutMs = 300;
    t.setTimeoutMs = 300;
    t.dumpTimeoutMs = 300;
    t.shortSetTimeoutMs = 150;
    t.longSetTimeoutMs = 1500;
    t.receiveTickMs = 20;
    t.disconnectPauseMs = 100;
    return t;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        line = std::make_shared<FakeLine>();
        KComDriver::setSerialLinkFactory([l = line] { return std::make_unique<FakeSerialLink>(l); });
        zen::SerialPortMap::setDevicePath(0, QStringLiteral("/dev/null"));
        session.connectionType = KComSession::ConnDirect;
        session.port = 0;
        engine = std::make_unique<KComManager>(&session, fastTiming());
        ASSERT_TRUE(engine->openLink());
    }
    void TearDown() override
    {
        engine.reset();
        KComDriver::setSerialLinkFactory({});
        zen::SerialPortMap::setDevicePath(0, {});
    }

    // Answers the n-th transmission (0-based) with script[n]: bytes after a
    // delay, or nothing for an empty entry; transmissions past the script get nothing.
    struct Answer {
        QByteArray bytes;
        int delayMs = 0;
    };
    void script(QList<Answer> answers)
    {
        line->onWrite = [this, answers](const QByteArray &) {
            const int n = int(line->written.size()) - 1;
            if (n < answers.size() && !answers[n].bytes.isEmpty())
                line->push(answers[n].bytes, answers[n].delayMs);
        };
    }
    bool waitIdle(int ms = 5000)
    {
        return waitFor([this] { return engine->messageState() == KComManager::StateIdle; }, ms);
    }
    qint64 gap(int i) const { return line->writtenAt.at(i) - line->writtenAt.at(i - 1); }
    // How long the machine held this thread's event loop off (which runs
    // the engine's timers and the test's line) between two times of the
    // line's clock, and between two transmissions: the rows that time
    // transmissions allow that on top of their bounds, and nothing more.
    qint64 heldOffBetween(qint64 fromMs, qint64 toMs) const
    {
        const qint64 origin = line->clock.msecsSinceReference();
        return machine.heldOffWithin(origin + fromMs, origin + toMs);
    }
    qint64 heldOff(int i) const { return heldOffBetween(line->writtenAt.at(i - 1), line->writtenAt.at(i)); }

    zen::test::LoopLateness machine;
    std::shared_ptr<FakeLine> line;
    FakeSession session;
    FakeAgent agent{KComAgent::KindPoll};
    std::unique_ptr<KComManager> engine;
};

TEST_F(EngineTest, ReadIsAnsweredAndQueuesAreClearedBeforeEachFrame)
{
    script({{kReadReply, 10}});
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 11));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(agent.replies.size(), 1);
    EXPECT_EQ(agent.replies[0], kReadReply);
    EXPECT_EQ(line->written, QList<QByteArray>{readRequest()});
    EXPECT_EQ(line->clears, 1);
    EXPECT_GE(session.txNotes, 1);
    EXPECT_TRUE(engine->takeReceivedActivity());
    EXPECT_FALSE(engine->takeReceivedActivity());
}

TEST_F(EngineTest, UnansweredRequestsAreResentUpToTheLimitThenFail)
{
    const struct {
        int resends;
        int transmissions;
        bool communicationFailureLine;
    } cases[] = {{0, 1, false}, {2, 3, true}, {4, 5, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resends);
        line->written.clear();
        line->writtenAt.clear();
        session.details.clear();
        agent.replies.clear();
        ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), c.resends));
        ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 10000));
        EXPECT_EQ(line->written.size(), c.transmissions);
        EXPECT_EQ(agent.replies, QList<QByteArray>{QByteArray()}); // the failure is an empty reply
        EXPECT_EQ(session.details.contains(QStringLiteral("Communication failure")), c.communicationFailureLine);
        for (int i = 1; i < line->written.size(); ++i)
            EXPECT_GE(gap(i), 280); // one reply time-out apart
    }
}

TEST_F(EngineTest, ResendCountsShowOnTheConsole)
{
    // With 11 resends the meter climbs by one and every third resend is named.
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 11));
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 10000));
    EXPECT_EQ(line->written.size(), 12);
    EXPECT_EQ(session.details,
              (QStringList{QStringLiteral("Resending message (1)"), QStringLiteral("Resending message (2)"),
                           QStringLiteral("Resending message (3)"), QStringLiteral("Communication failure")}));
    EXPECT_EQ(session.meters, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4}));
}

TEST_F(EngineTest, DamagedAndLateRepliesAreResentThenAccepted)
{
    const struct {
        const char *name;
        QList<Answer> answers;
        int transmissions;
    } cases[] = {
        {"bad sum, then good", {{corrupted(kReadReply, 5)}, {kReadReply}}, 2},
        {"error frame in place of the reply", {{kErrorFrame}, {kReadReply}}, 2},
        {"garbage and an inserted error frame around a good reply",
         {{hex("00 55 0D") + kReadReply.left(9) + kErrorFrame + kReadReply.mid(9)}},
         1},
        {"late reply lands on the resend", {{kReadReply, 450}}, 2},
        {"reply of the wrong kind", {{kSetReply}, {kReadReply}}, 2},
        // A whole reply to another read (the codes in another order, the same
        // sum): it answers an earlier request, not this one.
        {"reply to another read",
         {{hex("54 31 00 01 00 02 00 03 82 00 0A 00 1B 0D 07 00 0A 1B 01 1B 50 0D")}, {kReadReply}},
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        line->written.clear();
        line->writtenAt.clear();
        agent.replies.clear();
        script(c.answers);
        ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 3));
        ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 5000));
        EXPECT_EQ(agent.replies, QList<QByteArray>{kReadReply});
        EXPECT_EQ(line->written.size(), c.transmissions);
        spin(50);
    }
}

TEST_F(EngineTest, ChecksumErrorResendWaitsOneTimeOut)
{
    script({{corrupted(kReadReply, 5)}, {kReadReply}});
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 3));
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
    ASSERT_EQ(line->written.size(), 2);
    EXPECT_GE(gap(1), 280);
}

// Bytes that keep coming restart only the receive tick, never the bound
// counted from each transmission: the start of a reply that never ends is
// sent again at the bound, a damaged reply followed by a trickle one time-out
// after it, and both fail at the resend limit.
TEST_F(EngineTest, BytesThatKeepComingEndTheRequestAtItsBound)
{
    KCommTiming timing = fastTiming();
    engine.reset();
    engine = std::make_unique<KComManager>(&session, timing);
    ASSERT_TRUE(engine->openLink());
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [this] { line->push(QByteArray(1, '\0')); });
    const struct {
        const char *what;
        QByteArray reply;
        bool atTheBound; // else one time-out after the damaged reply at the latest
    } cases[] = {{"a reply that never ends", kReadReply.left(6), true},
                 {"a damaged reply", corrupted(kReadReply, 5), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        line->written.clear();
        line->writtenAt.clear();
        agent.replies.clear();
        script({{c.reply}, {c.reply}, {c.reply}});
        trickle.start(10);
        ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 2));
        const int bound = engine->requestBoundMs();
        // The reply time-out and the time the longest reply of two codes
        // takes at the port's 38400 baud, counted from the sending.
        EXPECT_GT(bound, fastTiming().readTimeoutMs + 100);
        ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 10 * bound));
        trickle.stop();
        EXPECT_EQ(agent.replies, QList<QByteArray>{QByteArray()});
        ASSERT_EQ(line->written.size(), 3);
        for (int i = 1; i < line->written.size() && c.atTheBound; ++i)
            EXPECT_GE(gap(i), bound - 20);
        spin(50);
    }
}

// Noise of any bytes, carriage returns, escapes and frame-start letters
// among them, after a damaged reply or in place of the reply: each
// transmission ends within its bound, counted from its sending, and the read
// fails at its resend limit within that many bounds.
TEST_F(EngineTest, NoiseOfAnyBytesEndsEachTransmissionWithinItsBound)
{
    const struct {
        const char *what;
        QByteArray reply; // to every transmission, before the noise
        QByteArray noise; // its bytes in turn, one every 10 ms, without end
    } cases[] = {
        {"a damaged reply, then '0' and CR", corrupted(kReadReply, 5), "0\r"},
        {"a damaged reply, then frames that start and end", corrupted(kReadReply, 5), "T0123456789\r"},
        {"frames that start and end, in place of the reply", {}, "T0123456789\r"},
        {"a damaged reply, then escaped CRs", corrupted(kReadReply, 5), hex("54 1B 0D 1B 1B 0D")},
        {"a damaged reply, then escapes, CRs and frame starts", corrupted(kReadReply, 5),
         hex("1B 0D 54 0D 1B 1B 45 31 00 0D 0A 0D")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        line->written.clear();
        line->writtenAt.clear();
        agent.replies.clear();
        script({{c.reply, 5}, {c.reply, 5}, {c.reply, 5}});
        int next = 0;
        QTimer noise;
        QObject::connect(&noise, &QTimer::timeout, [&] {
            line->push(c.noise.mid(next, 1));
            next = (next + 1) % int(c.noise.size());
        });
        noise.start(10);
        ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 2));
        // The read time-out (300 ms) and the longest reply of two codes at
        // the port's 38400 baud: 417 ms.
        const int bound = engine->requestBoundMs();
        EXPECT_EQ(bound, 417);
        const qint64 start = line->clock.elapsed();
        ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 20000))
            << line->written.size() << " transmissions after " << line->clock.elapsed() - start << " ms";
        const qint64 took = line->clock.elapsed() - start;
        noise.stop();
        EXPECT_EQ(agent.replies, QList<QByteArray>{QByteArray()});
        ASSERT_EQ(line->written.size(), 3);
        for (int i = 1; i < line->written.size(); ++i)
            EXPECT_LE(gap(i), bound + 150 + heldOff(i)) << "transmission " << i + 1;
        EXPECT_LE(took, 3 * bound + 400 + heldOffBetween(start, start + took));
        spin(50);
    }
}

// A good reply after a damaged one is this transmission's answer: the
// damaged frame is dropped, not kept to spoil what follows it.
TEST_F(EngineTest, AGoodReplyAfterADamagedOneIsTaken)
{
    script({{corrupted(kReadReply, 5) + QByteArray("0\r") + kReadReply, 5}});
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 3));
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
    EXPECT_EQ(agent.replies, QList<QByteArray>{kReadReply});
    spin(400);
    EXPECT_EQ(line->written.size(), 1);
}

// A damaged reply read only at the bound's expiry (the line's signal came
// late): the bound has run out, and the transmission ends there, not a
// time-out later.
TEST_F(EngineTest, ADamagedReplyReadAtTheBoundsExpiryEndsTheTransmission)
{
    KCommTiming timing = fastTiming();
    // The bound (517 ms) falls between two receive ticks, which read the line too.
    timing.readTimeoutMs = 400;
    timing.receiveTickMs = 200;
    engine.reset();
    engine = std::make_unique<KComManager>(&session, timing);
    ASSERT_TRUE(engine->openLink());
    int bound = 0;
    line->onWrite = [&](const QByteArray &) {
        // Lands 10 ms before the bound without telling the program.
        QTimer::singleShot(bound - 10, Qt::PreciseTimer, &line->deliveries,
                           [this] { line->incoming.append(corrupted(kReadReply, 5)); });
    };
    bound = 517;
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 2));
    ASSERT_EQ(engine->requestBoundMs(), bound);
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 5000));
    EXPECT_EQ(agent.replies, QList<QByteArray>{QByteArray()});
    ASSERT_EQ(line->written.size(), 3);
    // A lost expiry costs a time-out (400 ms) each time.
    for (int i = 1; i < line->written.size(); ++i)
        EXPECT_LE(gap(i), bound + 100 + heldOff(i)) << "transmission " << i + 1;
}

// Bytes after a damaged reply bring its resend forward to a receive tick
// after the last of them; a quiet line leaves it one time-out after the
// damaged reply (ChecksumErrorResendWaitsOneTimeOut).
TEST_F(EngineTest, BytesAfterADamagedReplyBringItsResendForward)
{
    const struct {
        const char *what;
        QList<Answer> first; // to the first transmission
    } cases[] = {
        {"one stray byte behind it", {{corrupted(kReadReply, 5) + QByteArray("0"), 5}}},
        {"a carriage return 50 ms after it", {{corrupted(kReadReply, 5), 5}, {QByteArray("\r"), 55}}},
        // The second changes nothing: its bytes came after the first.
        {"a second damaged reply 50 ms after it", {{corrupted(kReadReply, 5), 5}, {corrupted(kReadReply, 6), 55}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        line->written.clear();
        line->writtenAt.clear();
        agent.replies.clear();
        line->onWrite = [this, c](const QByteArray &) {
            if (line->written.size() == 1) {
                for (const Answer &a : c.first)
                    line->push(a.bytes, a.delayMs);
            } else {
                line->push(kReadReply, 5);
            }
        };
        ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 3));
        ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
        EXPECT_EQ(agent.replies, QList<QByteArray>{kReadReply});
        ASSERT_EQ(line->written.size(), 2);
        // A tick (20 ms) after the last byte, not a time-out (300 ms) after the damaged reply.
        EXPECT_LT(gap(1), 160 + heldOff(1));
        spin(50);
    }
}

TEST_F(EngineTest, DamagedRepliesFailAtTheLimit)
{
    script({{corrupted(kReadReply, 5)}, {corrupted(kReadReply, 6)}, {corrupted(kReadReply, 7)}});
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 2));
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
    EXPECT_EQ(agent.replies, QList<QByteArray>{QByteArray()});
    EXPECT_EQ(line->written.size(), 3);
}

TEST_F(EngineTest, HexDumpsOfRepliesShowOnlyTheirHeader)
{
    // Reply values may be access codes (read at connect, echoed by a set):
    // the dumps of damaged or unfinished replies keep them out of the log.
    const struct {
        const char *name;
        QByteArray request;
        QByteArray answer;
        QString dump;
    } cases[] = {
        {"damaged read reply", readRequest(), corrupted(kReadReply, 12),
         QStringLiteral("(bcm)size=22  \n543100010002...")},
        {"damaged set reply", setRequest(), corrupted(kSetReply, 9), QStringLiteral("(bcm)size=18  \n553100010001...")},
        {"read reply cut short", readRequest(), kReadReply.left(16), QStringLiteral("(bcm)size=16  \n543100010002...")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KActivityLog::ResetForTest();
        agent.replies.clear();
        line->written.clear();
        line->writtenAt.clear();
        script({{c.answer}});
        ASSERT_TRUE(engine->sendKyvaMsg(&agent, c.request, 0));
        ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 5000));
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_TRUE(log.contains(c.dump)) << log.toStdString();
        EXPECT_FALSE(log.contains(KComManager::hexDump(c.answer, false).section(QLatin1Char('\n'), 1)))
            << log.toStdString();
        spin(50);
    }
    KActivityLog::ResetForTest();
}

TEST_F(EngineTest, SetTimeOutsFollowTheResendCount)
{
    const struct {
        int resends;
        int timeout;
        int transmissions;
    } cases[] = {{-1, 1500, 1}, {0, 150, 1}, {1, 150, 2}, {2, 300, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resends);
        line->written.clear();
        agent.replies.clear();
        ASSERT_TRUE(engine->sendKyvaMsg(&agent, setRequest(), c.resends));
        EXPECT_EQ(engine->currentTimeout(), c.timeout);
        EXPECT_EQ(engine->messageState(), KComManager::StateAwaitSet);
        ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 5000));
        EXPECT_EQ(line->written.size(), c.transmissions);
    }
}

TEST_F(EngineTest, SystemTableTimeOutsReplaceTheDefaultsWhenAboveZero)
{
    engine->setTimeouts(2, 0, 7);
    EXPECT_EQ(engine->readTimeout(), 2000);
    EXPECT_EQ(engine->setTimeout(), 300);
    EXPECT_EQ(engine->dumpTimeout(), 7000);
    // A value too large for milliseconds does not wrap into one that fires at once.
    engine->setTimeouts(3000000, -1, 0);
    EXPECT_EQ(engine->readTimeout(), std::numeric_limits<int>::max());
    EXPECT_EQ(engine->setTimeout(), 300);
}

TEST_F(EngineTest, TimeOutsComeFromTheControllerTypesSystemTable)
{
    ASSERT_TRUE(
        Kdbmgr::create(zen::Paths::dataFolder() + QLatin1Char('/') + QLatin1String(Kdbmgr::kTestCodesDatabaseFile)));
    engine->loadTimeouts(*Kdbmgr::getSysTableDb(), KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120")));
    Kdbmgr::destroy();
    EXPECT_EQ(engine->readTimeout(), 1000);
    EXPECT_EQ(engine->setTimeout(), 1000);
    EXPECT_EQ(engine->dumpTimeout(), 1000);
}

// The marked reads draw on the codes of the controller's type, from its codes
// table: codes of its one- and two-byte value tables, within their sizes,
// which the controller answers with a short reply, though none was answered
// on the link yet.
TEST_F(EngineTest, MarkedReadsAskCodesTheControllersTypeAnswers)
{
    ASSERT_TRUE(
        Kdbmgr::create(zen::Paths::dataFolder() + QLatin1Char('/') + QLatin1String(Kdbmgr::kTestCodesDatabaseFile)));
    const KSysTypeVer system(QStringLiteral("VEXARD"), QStringLiteral("160"));
    engine->loadMarkCodes(*Kdbmgr::getSysTableDb(), system);
    KSystemTbl table;
    ASSERT_TRUE(table.init(system));
    Kdbmgr::destroy();
    // A set answered on its resend puts the line out of step for the next set.
    StubTables tables;
    const auto setOf = [&tables](std::uint16_t code) {
        QByteArray frame;
        KBSMP::buildSetOne(code, KBSMP::valueBytes(2), frame, tables, '1');
        return frame;
    };
    const QByteArray nextReply = zsim::buildSetReply('1', 0, {{0x01A5, 0, QByteArray("\x03\x00", 2)}});
    line->onWrite = [&](const QByteArray &frame) {
        if (frame.startsWith('R'))
            line->push(replyTo(frame), 5);
        else if (frame == setRequest())
            line->push(nextReply, 5);
        else if (line->written.size() == 2)
            line->push(kSetReply, 5);
    };
    agent.onReply = [&](const QByteArray &) {
        if (agent.replies.size() == 1)
            engine->sendKyvaMsg(&agent, setRequest(), 3);
    };
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, setOf(0x2011), 3));
    ASSERT_TRUE(waitFor([&] { return agent.replies.size() == 2; }, 5000));
    ASSERT_EQ(line->written.size(), 4);
    const std::vector<std::uint16_t> codes = KBSMP::readListCodes(line->written[2]);
    ASSERT_FALSE(codes.empty());
    for (std::uint16_t code : codes) {
        EXPECT_TRUE(table.isValidCode(code, false)) << code;
        const int type = table.getDataType(code);
        EXPECT_TRUE(type == KSysTabledb::DT_UINT8 || type == KSysTabledb::DT_UINT16) << code << " " << type;
    }
    EXPECT_EQ(line->written[3], setRequest());
}

TEST_F(EngineTest, HoldDelaysTheNextRequestByOneTimeOut)
{
    script({{kReadReply, 5}});
    engine->setHold();
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 11));
    const qint64 sentAt = line->clock.elapsed();
    EXPECT_TRUE(line->written.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
    ASSERT_EQ(line->written.size(), 1);
    EXPECT_GE(line->writtenAt[0] - sentAt, 280);
    EXPECT_LT(line->writtenAt[0] - sentAt, 600 + heldOffBetween(sentAt, line->writtenAt[0]));
    EXPECT_EQ(engine->attempts(), 0);
    EXPECT_EQ(engine->holdFlag(), 0);
}

TEST_F(EngineTest, HeldRequestTakesNoReplyBeforeItGoesOut)
{
    // The late reply to the earlier request arrives while the next one is
    // held back; only the reply after the transmission is this request's.
    script({{kReadReply, 5}});
    engine->setHold();
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 11));
    line->push(kReadReply, 50);
    QList<int> writtenAtReply;
    agent.onReply = [&](const QByteArray &) { writtenAtReply << int(line->written.size()); };
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
    spin(100);
    EXPECT_EQ(writtenAtReply, QList<int>{1});
    EXPECT_EQ(line->written.size(), 1);
    EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
}

// Reads and sets name the codes they answer: after a read answered on its
// resend the next request goes out at once.
TEST_F(EngineTest, NoWaitAfterAReadAnsweredOnItsResend)
{
    script({{}, {kReadReply, 5}, {kReadReply, 5}});
    agent.onReply = [this](const QByteArray &) {
        if (agent.replies.size() == 1)
            engine->sendKyvaMsg(&agent, readRequest(), 3);
    };
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 3));
    ASSERT_TRUE(waitFor([&] { return agent.replies.size() == 2; }, 5000));
    ASSERT_EQ(line->written.size(), 3);
    EXPECT_LT(gap(2), 100 + heldOff(2));
}

// A set acknowledged with the session code alone does not name the set it
// answers: after one answered on its resend, the answers owed to it are
// waited out before the next set, whose own reply is the one taken.
TEST_F(EngineTest, ALateSessionCodeAnswerIsNotTakenForTheNextSet)
{
    StubTables tables;
    const auto setOf = [&tables](std::uint16_t code) {
        QByteArray frame;
        KBSMP::buildSetOne(code, KBSMP::valueBytes(2), frame, tables, '1');
        return frame;
    };
    // The session code alone, as a controller acknowledges a set.
    const QByteArray acknowledged = zsim::buildSetReply('1', 0, {{0x01A5, 0, QByteArray("\x02\x00", 2)}});
    // The next set's own reply: refused with a security access failure.
    const QByteArray refused = zsim::buildSetReply('1', 0, {{0x000D, 9, QByteArray("\x02\x00", 2)}});
    // The first set answered after its resend (its bound is about 330 ms),
    // the resend 250 ms after it; the next set 200 ms after it.
    script({{acknowledged, 450}, {acknowledged, 250}, {refused, 200}, {refused, 200}});
    agent.onReply = [&](const QByteArray &) {
        if (agent.replies.size() == 1)
            engine->sendKyvaMsg(&agent, setOf(0x000D), 3);
    };
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, setOf(0x2011), 3));
    ASSERT_TRUE(waitFor([&] { return agent.replies.size() == 2; }, 5000));
    EXPECT_EQ(agent.replies, (QList<QByteArray>{acknowledged, refused}));
    ASSERT_EQ(line->written.size(), 3);
    EXPECT_EQ(line->written[2], setOf(0x000D));
    // Sent once the late answer had come (about 580 ms after the first sending).
    EXPECT_GT(line->writtenAt[2] - line->writtenAt[0], 600);
}

// A late copy of an earlier set's acknowledgement (the session code alone,
// which answers any set) comes ahead of the next set's own answer, a
// controller answering in turn. The set reply equals one already delivered
// on the link: a marked read goes out before it is taken, the own answer
// comes before the read's, and the set is sent again; what the agent gets is
// the controller's answer to it, a refusal told as a refusal. A copy naming
// the first set's own code is passed over.
TEST_F(EngineTest, ACopyOfAnEarlierSetsAcknowledgementIsNotTakenForTheNextSet)
{
    StubTables tables;
    const auto setOf = [&tables](std::uint16_t code) {
        QByteArray frame;
        KBSMP::buildSetOne(code, KBSMP::valueBytes(2), frame, tables, '1');
        return frame;
    };
    const QByteArray acknowledged = zsim::buildSetReply('1', 0, {{0x01A5, 0, QByteArray("\x02\x00", 2)}});
    const QByteArray namingTheFirst = zsim::buildSetReply('1', 0, {{0x2011, 0, QByteArray("\x02\x00", 2)}});
    const QByteArray refused = zsim::buildSetReply('1', 0, {{0x000D, 9, QByteArray("\x02\x00", 2)}});
    const struct {
        const char *what;
        QByteArray first; // the first set's answer
        QByteArray copy;  // its copy, ahead of the next set's answer
        QByteArray own;   // the next set's answer
        int nextSent;     // transmissions of the next set
    } cases[] = {
        {"a copy of the acknowledgement ahead of a refusal", acknowledged, acknowledged, refused, 2},
        {"a copy of the acknowledgement ahead of an acknowledgement", acknowledged, acknowledged, acknowledged, 2},
        {"a copy naming the first set's code ahead of a refusal", namingTheFirst, namingTheFirst, refused, 1},
    };
    for (int baud : {1200, 38400}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(baud));
            session.baud = baud;
            engine = std::make_unique<KComManager>(&session, fastTiming());
            ASSERT_TRUE(engine->openLink());
            engine->setMarkCodes({0x1000, 0x1001});
            line->written.clear();
            agent.replies.clear();
            qint64 freeAt = 0;
            const auto inTurn = [&](const QByteArray &bytes) {
                const qint64 now = line->clock.elapsed();
                freeAt = std::max(now, freeAt) + 5;
                line->push(bytes, int(freeAt - now));
            };
            int nextSent = 0;
            line->onWrite = [&](const QByteArray &frame) {
                if (frame.startsWith('R')) {
                    inTurn(replyTo(frame));
                } else if (frame == setOf(0x2011)) {
                    inTurn(c.first);
                } else {
                    if (++nextSent == 1)
                        inTurn(c.copy);
                    inTurn(c.own);
                }
            };
            agent.onReply = [&](const QByteArray &) {
                if (agent.replies.size() == 1)
                    engine->sendKyvaMsg(&agent, setOf(0x000D), 3);
            };
            ASSERT_TRUE(engine->sendKyvaMsg(&agent, setOf(0x2011), 3));
            ASSERT_TRUE(waitFor([&] { return agent.replies.size() == 2; }, 10000));
            EXPECT_EQ(agent.replies, (QList<QByteArray>{c.first, c.own}));
            EXPECT_EQ(nextSent, c.nextSent);
            spin(100);
            EXPECT_EQ(agent.replies.size(), 2);
            agent.onReply = nullptr;
            line->onWrite = nullptr;
        }
    }
}

TEST_F(EngineTest, SecondRequestWhilePendingIsRefused)
{
    script({{kReadReply, 100}});
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 11));
    EXPECT_FALSE(engine->sendKyvaMsg(&agent, setRequest(), 11));
    EXPECT_EQ(session.boxes, QStringList{QStringLiteral("Debug: Message in progress.  Cannot send new KYVA message.")});
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
    EXPECT_EQ(agent.replies, QList<QByteArray>{kReadReply});
    EXPECT_EQ(line->written.size(), 1);
}

TEST_F(EngineTest, UnknownRequestLetterIsNotSent)
{
    EXPECT_FALSE(engine->sendKyvaMsg(&agent, QByteArray("X1"), 11));
    EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
    EXPECT_TRUE(line->written.isEmpty());
}

// ---- dumps -------------------------------------------------------------------

class DumpTest : public EngineTest {
protected:
    // A controller that answers in turn: each answer `delayMs` after the
    // request, or after the answer before it when that ends later.
    void answerInTurn(const QByteArray &bytes, int delayMs)
    {
        const qint64 now = line->clock.elapsed();
        const qint64 at = std::max(now, m_freeAt) + delayMs;
        m_freeAt = at;
        line->push(bytes, int(at - now));
        answeredAt << at;
    }
    // The same, the answer paced at `bytesPerSecond` (in pieces every 10 ms).
    void answerPacedInTurn(const QByteArray &bytes, int delayMs, int bytesPerSecond)
    {
        const qint64 now = line->clock.elapsed();
        const qint64 from = std::max(now, m_freeAt) + delayMs;
        const int piece = std::max(1, bytesPerSecond / 100);
        for (int at = 0; at < bytes.size(); at += piece)
            line->pushAt(bytes.mid(at, piece), from + 10 * (at / piece));
        m_freeAt = from + 10 * ((bytes.size() + piece - 1) / piece);
        answeredAt << m_freeAt;
    }
    QList<qint64> answeredAt;
    FakeAgent downloader{KComAgent::KindDownload};

private:
    qint64 m_freeAt = 0;
};

TEST_F(DumpTest, AnnouncedDumpIsCollectedRawAcrossPieces)
{
    const QByteArray dump = dumpOf(514); // holds LF, CR and ESC bytes, never unescaped
    ASSERT_TRUE(dump.contains('\x1B') && dump.contains('\x0D'));
    line->onWrite = [this, dump](const QByteArray &) {
        line->push(kDumpAnnounce, 5);
        line->push(dump.left(300), 40);
        line->push(dump.mid(300, 213), 80); // 513 bytes: not yet complete
        line->push(dump.right(1), 200);
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(514));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(514), 11));
    ASSERT_TRUE(waitFor([&] { return !downloader.dumps.isEmpty(); }));
    EXPECT_EQ(downloader.dumpResults, QList<int>{KComAgent::DumpAccepted});
    EXPECT_EQ(downloader.dumps[0], dump);
    EXPECT_EQ(line->written.size(), 1);
    EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
}

TEST_F(DumpTest, DamagedDumpsAreAskedForAgainWithinTheLimit)
{
    const QByteArray good = dumpOf(64);
    // What follows a late copy of an announcement: the real announcement is
    // taken as the dump's first bytes, so the copy is damaged and too long.
    const QByteArray overrun = kDumpAnnounce + good.left(64 - kDumpAnnounce.size()) + good.right(kDumpAnnounce.size());
    const struct {
        const char *name;
        QList<QByteArray> copies; // one dump per transmission
        int result;
        int transmissions;
    } cases[] = {
        {"bad once, then good", {corrupted(good, 3), good}, KComAgent::DumpAccepted, 2},
        {"same damaged dump twice is taken as it came",
         {corrupted(good, 3), corrupted(good, 3)},
         KComAgent::DumpAccepted,
         2},
        {"short dump runs into the time-out", {good.left(60), good}, KComAgent::DumpAccepted, 2},
        {"a damaged copy that ran past its size never vouches for the same copy again",
         {overrun, overrun, overrun},
         KComAgent::DumpFailed,
         3},
        {"a copy that ran past its size, then a good one", {overrun, overrun, good}, KComAgent::DumpAccepted, 3},
        {"damaged differently every time fails at the limit",
         {damaged(good, 1), damaged(good, 2), damaged(good, 3), damaged(good, 4)},
         KComAgent::DumpFailed,
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case a download of its own: the same good copy is no copy of an earlier case's.
        engine->releaseAgent(&downloader);
        line->written.clear();
        downloader.dumps.clear();
        downloader.dumpResults.clear();
        line->onWrite = [this, c](const QByteArray &) {
            const int n = int(line->written.size()) - 1;
            line->push(kDumpAnnounce + c.copies.value(n), 5);
        };
        ASSERT_TRUE(engine->setExpectedDumpSize(64));
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 2));
        ASSERT_TRUE(waitFor([&] { return !downloader.dumpResults.isEmpty(); }, 5000));
        EXPECT_EQ(downloader.dumpResults, QList<int>{c.result});
        EXPECT_EQ(line->written.size(), c.transmissions);
        if (c.result == KComAgent::DumpAccepted) {
            EXPECT_EQ(downloader.dumps[0], c.copies.last());
        }
        EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
        spin(50);
    }
}

TEST_F(DumpTest, StreamPastTheDumpSizeCannotHoldOffTheResend)
{
    // A damaged copy followed by bytes that never stop, faster than the tick:
    // the dump is still asked for again, and the surplus is not kept.
    const QByteArray good = dumpOf(64);
    line->onWrite = [this, good](const QByteArray &) {
        const bool first = line->written.size() == 1;
        line->push(kDumpAnnounce + (first ? corrupted(good, 3) : good), 5);
    };
    QTimer noise;
    QObject::connect(&noise, &QTimer::timeout, [this] { line->push(QByteArray(32, '\0')); });
    noise.start(5);
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 11));
    ASSERT_TRUE(waitFor([&] { return !downloader.dumpResults.isEmpty(); }, 3000));
    noise.stop();
    EXPECT_EQ(downloader.dumpResults, QList<int>{KComAgent::DumpAccepted});
    EXPECT_EQ(downloader.dumps[0], good);
    EXPECT_EQ(line->written.size(), 2);
}

// A controller that answers a dump after its time-out answers the resend as
// well, and maybe later still: a dump does not name the transmission it
// answers, so the second answer must not pass as the next buffer of its size.
TEST_F(DumpTest, AnswersToADumpsResendAreWaitedOutBeforeTheNextRequest)
{
    const QByteArray first = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    // The first transmission answered after its time-out (310 ms), the
    // resend's answer 250 ms later than that again; the next request's
    // answer takes a little under a time-out.
    script({{kDumpAnnounce + first, 450}, {kDumpAnnounce + first, 700}, {kDumpAnnounce + next, 250}});
    downloader.onDump = [this](const QByteArray &) {
        if (downloader.dumps.size() == 1) {
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
        }
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 3));
    ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == 2; }, 5000));
    EXPECT_EQ(downloader.dumps, (QList<QByteArray>{first, next}));
    EXPECT_EQ(line->written.size(), 3);
    // The user is told what the next buffer waits for.
    EXPECT_FALSE(session.details.filter(QStringLiteral("Waiting for a quiet line")).isEmpty())
        << session.details.join(QLatin1Char('|')).toStdString();
}

// Where no marked read can be built (nothing answered on the link, no codes
// of the controller's type known), the wait for the answers owed to a dump
// answered on a resend, and its give-up. A line that keeps sending is given
// up once the quiet asked and the bound a chattering line has (its
// transmissions' bounds, a dump's cap each) are over, before every answer
// owed has had its time: the next dump fails with its cause, never sent into
// it. A line that stays quiet for the time asked always sends it, however
// long the first answer took. The first transmission's answer comes after
// the last one was written, whenever that is: the row counts transmissions,
// it does not time them.
TEST_F(DumpTest, ALineThatKeepsSendingIsGivenUpAndAQuietOneAlwaysSends)
{
    // Dumps counted at the port's speed: a cap of 327 ms, the scale of the
    // time-outs here (a scaled clock).
    KCommTiming timing = fastTiming();
    timing.slowestSiteBaud = 38400;
    const QByteArray first = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    const struct {
        const char *what;
        int resends;
        int answeredAtMs; // the first transmission's answer, after the last was written
        bool chatters;    // a stray byte every 100 ms until the next dump is ended
        bool sent;
    } cases[] = {
        // Three resends: given up after the quiet asked and four caps.
        {"a line that keeps sending", 3, 1000, true, false},
        // One resend: quiet asked about 890 ms, longer than the two caps alone.
        {"a quiet line after an answer that took longer than two bounds", 1, 590, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        engine = std::make_unique<KComManager>(&session, timing);
        ASSERT_TRUE(engine->openLink());
        engine->beginDownload(&downloader);
        line->written.clear();
        line->writtenAt.clear();
        downloader.dumpResults.clear();
        qint64 answeredAt = -1;
        bool ended = false;
        QTimer chatter;
        QObject::connect(&chatter, &QTimer::timeout, [&] {
            if (!ended)
                line->push(QByteArray("x"));
        });
        line->onWrite = [&](const QByteArray &) {
            const int n = int(line->written.size());
            if (n == c.resends + 1) {
                // After the last transmission: the first one's answer.
                const int delay = int(std::max<qint64>(5, c.answeredAtMs - (line->clock.elapsed() - line->writtenAt[0])));
                answeredAt = line->clock.elapsed() + delay;
                line->push(kDumpAnnounce + first, delay);
                if (c.chatters)
                    QTimer::singleShot(delay, &chatter, [&chatter] { chatter.start(100); });
            } else if (n > c.resends + 1) {
                line->push(kDumpAnnounce + next, 5);
            }
        };
        qint64 askedAt = -1;
        downloader.onDump = [&](const QByteArray &) {
            if (downloader.dumpResults.size() == 1) {
                askedAt = line->clock.elapsed();
                engine->setExpectedDumpSize(64);
                engine->sendKyvaMsg(&downloader, dumpRequest(64), c.resends);
            } else {
                ended = true;
            }
        };
        ASSERT_TRUE(engine->setExpectedDumpSize(64));
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), c.resends));
        const int cap = engine->requestBoundMs();
        ASSERT_TRUE(waitFor([&] { return downloader.dumpResults.size() == 2; }, 20000));
        ended = true;
        chatter.stop();
        const qint64 took = line->clock.elapsed() - askedAt;
        // The answer's delay after the first sending and a time-out.
        const qint64 quiet = answeredAt - line->writtenAt[0] + 300;
        ASSERT_EQ(line->writtenAt.size(), c.resends + (c.sent ? 2 : 1));
        EXPECT_EQ(downloader.dumpResults.first(), KComAgent::DumpAccepted);
        if (c.sent) {
            EXPECT_EQ(downloader.dumpResults.last(), KComAgent::DumpAccepted);
            EXPECT_TRUE(engine->failureCause().isEmpty()) << engine->failureCause().toStdString();
            EXPECT_GE(took, quiet - 100) << KActivityLog::PendingTextForTest().toStdString();
        } else {
            EXPECT_EQ(downloader.dumpResults.last(), KComAgent::DumpFailed);
            EXPECT_TRUE(engine->failureCause().contains(QStringLiteral("never went quiet")))
                << engine->failureCause().toStdString();
            // The quiet asked and the chattering bound: four caps, and no
            // later than a receive tick after them, with what the machine
            // held the loop off since the first transmission.
            EXPECT_GE(took, quiet + 4 * cap - 100);
            EXPECT_LE(took, quiet + 4 * cap + timing.receiveTickMs + 100 +
                                heldOffBetween(line->writtenAt[0], askedAt + took));
        }
        EXPECT_EQ(clearingReads(line->written), 0);
        downloader.onDump = nullptr;
        line->onWrite = nullptr;
    }
}

// A dump that failed at its resend limit may have its answers queued on the
// line: the next request goes out once the line has been quiet, and none of
// them is taken for it.
TEST_F(DumpTest, AfterAFailedDumpTheNextRequestWaitsForAQuietLine)
{
    const QByteArray old = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    bool queued = false;
    line->onWrite = [&](const QByteArray &) {
        if (line->written.size() == 4)
            line->push(kDumpAnnounce + next, 5);
    };
    // Unanswered, the dump fails as an empty reply.
    downloader.onReply = [&](const QByteArray &) {
        if (!queued) {
            queued = true;
            // The three answers, 100 ms apart, from now on.
            for (int i = 0; i < 3; ++i)
                line->push(kDumpAnnounce + old, 20 + 100 * i);
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 2);
        }
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 2));
    ASSERT_TRUE(waitFor([&] { return !downloader.dumps.isEmpty(); }, 5000));
    EXPECT_EQ(downloader.replies, QList<QByteArray>{QByteArray()});
    EXPECT_EQ(downloader.dumps, QList<QByteArray>{next});
    ASSERT_EQ(line->written.size(), 4);
    // The last answer came 220 ms after the failure; a quiet transmission's time after it.
    EXPECT_GE(gap(3), 500);
}

// A buffer unanswered within its twelve transmissions; the controller then
// answers all twelve, in turn, from some time after the failure on; the user
// goes on and the next buffer is asked, its own answer coming after those
// twelve. The next buffer goes out after a marked read (a read no read of the
// link asked, of the codes the controller's type answers), which the
// controller answers after them: they are passed over, the next buffer
// stores its own answer, and no clock decides it (the answers owed may come
// at once, a time-out later or later still).
TEST_F(DumpTest, AnswersOwedToAFailedBufferAreNotStoredAsTheNext)
{
    const QByteArray owed = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    for (int baud : {1200, 38400}) {
        // From at once to well past a transmission's bound (410 ms at most).
        for (int fromMs : {500, 1500, 5}) {
            SCOPED_TRACE(std::to_string(fromMs) + " ms after the failure at " + std::to_string(baud));
            session.baud = baud;
            KCommTiming timing = fastTiming();
            timing.dumpTimeoutMs = 100;
            engine = std::make_unique<KComManager>(&session, timing);
            ASSERT_TRUE(engine->openLink());
            engine->setMarkCodes({0x1000, 0x1001});
            engine->beginDownload(&downloader);
            line->written.clear();
            line->writtenAt.clear();
            downloader.dumps.clear();
            downloader.dumpResults.clear();
            session.details.clear();
            answeredAt.clear();
            bool failed = false;
            line->onWrite = [&](const QByteArray &frame) {
                if (!failed)
                    return; // the first buffer's transmissions: unanswered for now
                answerInTurn(frame.startsWith('R') ? replyTo(frame) : kDumpAnnounce + next, 5);
            };
            // Unanswered, the dump fails as an empty reply.
            downloader.onReply = [&](const QByteArray &) {
                failed = true;
                for (int i = 0; i < 12; ++i)
                    answerInTurn(kDumpAnnounce + owed, i == 0 ? fromMs : 20);
                // Yes to "Continue downloading?": the next buffer.
                engine->setExpectedDumpSize(64);
                engine->sendKyvaMsg(&downloader, dumpRequest(64), 11);
            };
            ASSERT_TRUE(engine->setExpectedDumpSize(64));
            ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 11));
            KActivityLog::ResetForTest();
            ASSERT_TRUE(waitFor([&] { return !downloader.dumps.isEmpty(); }, 20000))
                << KActivityLog::PendingTextForTest().toStdString();
            EXPECT_TRUE(failed);
            EXPECT_EQ(downloader.dumps, QList<QByteArray>{next});
            // Twelve transmissions, the marked read, the next buffer once.
            ASSERT_EQ(line->written.size(), 14);
            EXPECT_EQ(clearingReads(line->written), 1);
            EXPECT_TRUE(line->written[12].startsWith('R'));
            EXPECT_GE(line->writtenAt[13], answeredAt[11]);
            EXPECT_TRUE(engine->failureCause().isEmpty()) << engine->failureCause().toStdString();
            downloader.onReply = nullptr;
            line->onWrite = nullptr;
            spin(50);
        }
    }
}

// A slow controller answers every transmission of a long buffer, in turn:
// the buffer is taken from its first answer, after its last resend, and the
// other answers stream in for as long again. The next buffer goes out after
// a marked read, whose bound counts those answers' bytes (the longest replies
// still owed): it is never given up while they come, and stores its own
// answer. Here at a tenth of the real figures: 800 bytes at 3000 baud, as a
// controller at 300 baud.
TEST_F(DumpTest, TheNextBufferAfterOneAnsweredOnEveryResendStoresItsOwnAnswer)
{
    const QByteArray slow = dumpOf(800, 1);
    const QByteArray next = dumpOf(800, 2);
    for (int baud : {1200, 38400}) {
        SCOPED_TRACE(baud);
        KCommTiming timing = fastTiming();
        timing.slowestSiteBaud = 3000;
        session.baud = baud;
        engine = std::make_unique<KComManager>(&session, timing);
        ASSERT_TRUE(engine->openLink());
        engine->setMarkCodes({0x1000, 0x1001});
        engine->beginDownload(&downloader);
        line->written.clear();
        line->writtenAt.clear();
        downloader.dumps.clear();
        answeredAt.clear();
        int dumpsAsked = 0;
        line->onWrite = [&](const QByteArray &frame) {
            if (frame.startsWith('R')) {
                answerInTurn(replyTo(frame), 5);
            } else if (downloader.dumps.isEmpty()) {
                // Each transmission answered after the last of four was
                // written, at 300 bytes a second.
                if (++dumpsAsked == 4)
                    for (int i = 0; i < 4; ++i)
                        answerPacedInTurn(kDumpAnnounce + slow, 5, 300);
            } else {
                answerPacedInTurn(kDumpAnnounce + next, 5, 300);
            }
        };
        downloader.onDump = [&](const QByteArray &) {
            if (downloader.dumps.size() == 1) {
                engine->setExpectedDumpSize(800);
                engine->sendKyvaMsg(&downloader, dumpRequest(800), 3);
            }
        };
        ASSERT_TRUE(engine->setExpectedDumpSize(800));
        KActivityLog::ResetForTest();
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(800), 3));
        // Four answers of 2.7 s, the next buffer's.
        ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == 2; }, 30000))
            << engine->failureCause().toStdString();
        EXPECT_EQ(downloader.dumps, (QList<QByteArray>{slow, next}))
            << KActivityLog::PendingTextForTest().toStdString();
        EXPECT_TRUE(engine->failureCause().isEmpty()) << engine->failureCause().toStdString();
        // Four transmissions, the marked read, the next buffer after the
        // last answer owed.
        ASSERT_GE(line->written.size(), 6);
        EXPECT_EQ(clearingReads(line->written), 1);
        EXPECT_GE(line->writtenAt.last(), answeredAt[3]);
        downloader.onDump = nullptr;
        line->onWrite = nullptr;
        spin(50);
    }
}

// After a failed dump, a line that chatters for ever and answers nothing: the
// next dump is held behind its marked read, which ends within its resends + 1
// bounds (its own and the longest replies still owed), and the dump fails
// with its cause without going out.
TEST_F(DumpTest, AChatteringLineEndsTheHeldBufferWithinItsMarkedReadsBounds)
{
    KCommTiming timing = fastTiming();
    timing.slowestSiteBaud = 38400;
    engine = std::make_unique<KComManager>(&session, timing);
    ASSERT_TRUE(engine->openLink());
    engine->setMarkCodes({0x1000, 0x1001});
    QTimer chatter;
    QObject::connect(&chatter, &QTimer::timeout, [this] { line->push(QByteArray("Tx\r")); });
    qint64 heldAt = -1;
    int markedBound = 0;
    downloader.onReply = [&](const QByteArray &) {
        if (heldAt >= 0)
            return;
        chatter.start(100);
        heldAt = line->clock.elapsed();
        engine->setExpectedDumpSize(64);
        engine->sendKyvaMsg(&downloader, dumpRequest(64), 2);
        markedBound = engine->requestBoundMs();
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 2));
    ASSERT_TRUE(waitFor([&] { return downloader.dumpResults.size() == 1; }, 20000));
    const qint64 took = line->clock.elapsed() - heldAt;
    chatter.stop();
    EXPECT_EQ(downloader.dumpResults, QList<int>{KComAgent::DumpFailed});
    EXPECT_TRUE(engine->failureCause().contains(QStringLiteral("did not answer the read sent before the buffer")))
        << engine->failureCause().toStdString();
    // Three dump transmissions, three of the marked read, no dump after them.
    ASSERT_EQ(line->written.size(), 6);
    EXPECT_EQ(clearingReads(line->written), 3);
    // Its own bound (300 ms and its longest reply) and the three failed
    // transmissions' longest replies: three of them in all.
    EXPECT_GT(markedBound, 300 + 3 * 27);
    EXPECT_LE(took, 3 * markedBound + 1000 + heldOffBetween(heldAt, heldAt + took));
}

// A dump's transmission that ends after bytes came may have ended inside its
// answer, which a controller answering in turn is still sending: the resend
// goes out only after a marked read, which the controller answers after that
// answer, and what is stored is the controller's dump. Answered on that
// resend, the dump owes nothing: the next one goes out at once. A
// transmission during which nothing came is resent at once.
TEST_F(DumpTest, ADumpCutWhileItsAnswerMayBeUnderWayIsResentOnlyAfterAMarkedRead)
{
    // Dumps counted at the port's speed: caps at the scale of the time-outs
    // here (a scaled clock).
    KCommTiming timing = fastTiming();
    timing.slowestSiteBaud = 38400;
    const QByteArray good = dumpOf(640, 1);
    const QByteArray next = dumpOf(640, 2);
    const QByteArray bad = corrupted(good, 3);
    // 20 bytes every 20 ms: slower than the cap counts, each gap far below the time-out.
    const auto slow = [](const QByteArray &bytes) {
        QList<Answer> pieces;
        for (int at = 0; at < bytes.size(); at += 20)
            pieces.append({bytes.mid(at, 20), at == 0 ? 5 : 20});
        return pieces;
    };
    const QList<Answer> whole = {{kDumpAnnounce + good, 5}};
    const QList<Answer> paused = {{kDumpAnnounce + good.left(200), 5}, {good.mid(200), 600}};
    const struct {
        const char *what;
        QList<Answer> first;  // the first transmission's answer, piece after piece
        QList<Answer> resend; // the resend's
        bool readsAnswered;
        QByteArray stored; // empty: failed
        // The requests written: the dump (H) and the marked reads (R); the
        // next dump is asked once this one is stored.
        const char *written;
        const char *cause;
    } cases[] = {
        {"paused past its time-out", paused, whole, true, good, "HRHH", ""},
        {"damaged", {{kDumpAnnounce + bad, 5}}, whole, true, good, "HRHH", ""},
        {"the same damaged dump on the resend", {{kDumpAnnounce + bad, 5}}, {{kDumpAnnounce + bad, 5}}, true, bad,
         "HRHH", ""},
        {"a stray announcement ahead: a byte beyond its size", {{kDumpAnnounce + kDumpAnnounce + good, 5}}, whole,
         true, good, "HRHH", ""},
        {"cut at its cap twice in a row", slow(kDumpAnnounce + good), slow(kDumpAnnounce + good), true, {}, "HRH", ""},
        // Resent at once; its first transmission may still be answered, so
        // the next dump goes out after a marked read.
        {"nothing came", {}, whole, true, good, "HHRH", ""},
        {"the marked read unanswered", paused, whole, false, {}, "HRRRR",
         "The controller did not answer the read sent before its buffer was asked for again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        engine = std::make_unique<KComManager>(&session, timing);
        ASSERT_TRUE(engine->openLink());
        engine->setMarkCodes({0x1000, 0x1001});
        line->written.clear();
        line->writtenAt.clear();
        session.details.clear();
        downloader.dumps.clear();
        downloader.dumpResults.clear();
        answeredAt.clear();
        int dumpsWritten = 0;
        qint64 firstAnswerEnd = -1;
        line->onWrite = [&](const QByteArray &frame) {
            if (frame.startsWith('R')) {
                if (c.readsAnswered)
                    answerInTurn(replyTo(frame), 5);
                return;
            }
            ++dumpsWritten;
            const QList<Answer> answer =
                dumpsWritten == 1 ? c.first : dumpsWritten == 2 ? c.resend : QList<Answer>{{kDumpAnnounce + next, 5}};
            for (const Answer &piece : answer)
                answerInTurn(piece.bytes, piece.delayMs);
            if (dumpsWritten == 1 && !answer.isEmpty())
                firstAnswerEnd = answeredAt.last();
        };
        downloader.onDump = [&](const QByteArray &bytes) {
            if (downloader.dumps.size() == 1 && !bytes.isEmpty()) {
                engine->setExpectedDumpSize(640);
                engine->sendKyvaMsg(&downloader, dumpRequest(640), 3);
            }
        };
        ASSERT_TRUE(engine->setExpectedDumpSize(640));
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(640), 3));
        const int cap = engine->requestBoundMs();
        const int results = c.stored.isEmpty() ? 1 : 2;
        ASSERT_TRUE(waitFor([&] { return downloader.dumpResults.size() == results; }, 10000));
        downloader.onDump = nullptr;
        line->onWrite = nullptr;
        // Every answer the controller was given is over before the next case.
        waitFor([&] { return answeredAt.isEmpty() || line->clock.elapsed() > answeredAt.last() + 50; }, 10000);

        QByteArray letters;
        for (const QByteArray &frame : line->written)
            letters.append(frame.left(1));
        EXPECT_EQ(letters, QByteArray(c.written));
        EXPECT_EQ(downloader.dumps.first(), c.stored);
        if (!c.stored.isEmpty()) {
            EXPECT_EQ(downloader.dumps.last(), next);
        }
        EXPECT_EQ(downloader.dumpResults.first(),
                  c.stored.isEmpty() ? int(KComAgent::DumpFailed) : int(KComAgent::DumpAccepted));
        EXPECT_EQ(engine->failureCause(), QString::fromLatin1(c.cause));
        const bool marked = letters.startsWith("HR");
        EXPECT_EQ(session.details.contains(
                      QStringLiteral("Checking the line first: the rest of the buffer's answer may still come.")),
                  marked);
        if (!marked) {
            // Resent at once: within its bound from the sending.
            EXPECT_LE(gap(1), cap + heldOff(1));
        } else if (letters.size() >= 3 && letters.at(2) == 'H') {
            // The resend after every byte of the first answer.
            EXPECT_GE(line->writtenAt[2], firstAnswerEnd);
        } else {
            // The read's first transmission waits for its own reply and the
            // rest of the dump's answer (its announcement and its bytes, at
            // the port's speed here); its resends, for their own reply alone.
            const auto at38400 = [](qint64 bytes) { return (bytes * 10000 + 38399) / 38400; };
            const qint64 own = timing.readTimeoutMs + at38400(KBSMP::longestReply(line->written[1], 0));
            const qint64 owed = at38400(KBSMP::longestReply(dumpRequest(640), 0)) + at38400(640);
            EXPECT_GE(gap(2), own + owed - 20);
            for (int i = 3; i < line->written.size(); ++i)
                EXPECT_LE(gap(i), own + 100 + heldOff(i)) << "transmission " << i + 1;
        }
    }
}

// After a failed dump a read goes out at once, and takes only a reply that
// names its codes while the late answers come. The next dump goes out after a
// marked read (a read no read of the link asked), which a controller answering
// in turn answers after every answer it still owes: none of them is taken for
// the dump.
TEST_F(DumpTest, AfterAFailedDumpAReadGoesOutAtOnceAndTheNextDumpAfterAMarkedRead)
{
    const QByteArray old = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    qint64 failedAt = -1;
    line->onWrite = [&](const QByteArray &frame) {
        if (failedAt < 0)
            return; // the failing dump's transmissions
        if (frame.startsWith('R'))
            answerInTurn(replyTo(frame), 5);
        else
            answerInTurn(kDumpAnnounce + next, 5);
    };
    downloader.onReply = [&](const QByteArray &frame) {
        if (frame.isEmpty()) {
            failedAt = line->clock.elapsed();
            // The three answers, 100 ms apart, from now on.
            for (int i = 0; i < 3; ++i)
                answerInTurn(kDumpAnnounce + old, i == 0 ? 20 : 100);
            engine->sendKyvaMsg(&downloader, readRequest(), 3);
        } else {
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 2);
        }
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 2));
    ASSERT_TRUE(waitFor([&] { return !downloader.dumps.isEmpty(); }, 10000));
    EXPECT_EQ(downloader.replies, (QList<QByteArray>{QByteArray(), kReadReply}));
    EXPECT_EQ(downloader.dumps, QList<QByteArray>{next});
    ASSERT_EQ(line->written.size(), 6);
    EXPECT_EQ(line->written[3], readRequest());
    EXPECT_EQ(clearingReads(line->written), 1);
    EXPECT_TRUE(line->written[4].startsWith('R'));
    // The read at once; the dump once the marked read was answered, after
    // the last answer owed.
    EXPECT_LT(line->writtenAt[3] - failedAt, 200 + heldOffBetween(failedAt, line->writtenAt[3]));
    EXPECT_GE(line->writtenAt[5], answeredAt[2]);
    EXPECT_FALSE(session.details.filter(QStringLiteral("Checking the line first")).isEmpty());
}

TEST_F(DumpTest, AfterADumpAnsweredOnItsResendASetGoesOutAtOnceAndTheNextDumpWaits)
{
    const QByteArray first = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    // The first transmission answered after its time-out (310 ms), the
    // resend's answer 250 ms later than that again; the set answered at once.
    script({{kDumpAnnounce + first, 450}, {kDumpAnnounce + first, 700}, {kSetReply, 5}, {kDumpAnnounce + next, 5}});
    qint64 firstTakenAt = -1;
    downloader.onDump = [&](const QByteArray &) {
        if (downloader.dumps.size() == 1) {
            firstTakenAt = line->clock.elapsed();
            engine->sendKyvaMsg(&downloader, setRequest(), 3);
        }
    };
    downloader.onReply = [&](const QByteArray &) {
        engine->setExpectedDumpSize(64);
        engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 3));
    ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == 2; }, 5000));
    EXPECT_EQ(downloader.dumps, (QList<QByteArray>{first, next}));
    EXPECT_EQ(downloader.replies, QList<QByteArray>{kSetReply});
    ASSERT_EQ(line->written.size(), 4);
    EXPECT_LT(line->writtenAt[2] - firstTakenAt, 200 + heldOffBetween(firstTakenAt, line->writtenAt[2]));
    // The dump after the resend's answer (about 1010 ms after the first sending).
    EXPECT_GT(line->writtenAt[3] - line->writtenAt[0], 1010);
}

// A dump that names no channel: a copy of the buffer before (the controller
// answered it twice) cannot be told from the next buffer of its size by its
// bytes. Identical to a dump taken earlier, it is asked for again behind a
// read, and only the answer to that is taken; two buffers that truly hold
// the same bytes still both come.
// A dump identical to one taken earlier in the download is confirmed before
// it is taken: a read of one code goes out, which a controller answers after
// whatever it still owes. On a line that has shown nothing, a clean read is
// all it costs; when more came before the read's reply, the dump is asked
// for again and its answer taken.
TEST_F(DumpTest, ADumpIdenticalToAnEarlierOneIsAskedForAgainBeforeItIsTaken)
{
    const QByteArray first = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    const struct {
        const char *what;
        int copyAfterMs;   // the first buffer's copy, after its answer; -1 none
        QByteArray second; // what the second buffer holds
        bool askedAgain;   // the second buffer asked for once more
    } cases[] = {
        {"the first buffer answered twice, 20 ms apart", 20, next, true},
        {"the first buffer answered twice, past the next request's time-out", 500, next, true},
        {"two buffers that truly hold the same bytes", -1, first, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case a session of its own.
        engine = std::make_unique<KComManager>(&session, fastTiming());
        ASSERT_TRUE(engine->openLink());
        engine->beginDownload(&downloader);
        line->written.clear();
        line->writtenAt.clear();
        downloader.dumps.clear();
        downloader.replies.clear();
        int dumpsAsked = 0;
        line->onWrite = [&](const QByteArray &frame) {
            if (frame.at(0) == 'R') {
                answerInTurn(replyTo(frame), 5);
                return;
            }
            if (++dumpsAsked == 1) {
                answerInTurn(kDumpAnnounce + first, 5);
                if (c.copyAfterMs >= 0)
                    answerInTurn(kDumpAnnounce + first, c.copyAfterMs);
            } else {
                answerInTurn(kDumpAnnounce + c.second, 5);
            }
        };
        downloader.onReply = [&](const QByteArray &) {
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
        };
        downloader.onDump = [&](const QByteArray &) {
            if (downloader.dumps.size() == 1) {
                engine->setExpectedDumpSize(64);
                engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
            }
        };
        // A read first, as every download has.
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, readRequest(), 3));
        ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == 2; }, 5000));
        EXPECT_EQ(downloader.dumps, (QList<QByteArray>{first, c.second}));
        // Nothing else reached the agent: the read before the dump is the engine's.
        EXPECT_EQ(downloader.replies, QList<QByteArray>{kReadReply});
        // One short read after the second dump request, then the dump again
        // only where more came before its reply.
        ASSERT_GE(line->written.size(), 4);
        EXPECT_EQ(clearingReads(line->written.mid(3)), 1);
        if (c.askedAgain)
            EXPECT_GE(dumpsAsked, 3);
        else
            EXPECT_EQ(dumpsAsked, 2);
        spin(600);
        EXPECT_EQ(downloader.dumps.size(), 2);
        downloader.onDump = nullptr;
        downloader.onReply = nullptr;
    }
}

// The answer to a dump asked again is what the controller sent for it: a copy
// of another buffer of the download that comes in its place (late, after
// later replies) is never taken; it is confirmed in its turn.
TEST_F(DumpTest, TheAnswerToADumpAskedAgainIsNotTakenWhenItCopiesAnotherBuffer)
{
    const QByteArray channel0 = dumpOf(64, 1);
    const QByteArray zeros = dumpOf(64, 0);
    const QByteArray channel2 = dumpOf(64, 3);
    engine->beginDownload(&downloader);
    int dumpsAsked = 0;
    int readsAsked = 0;
    line->onWrite = [&](const QByteArray &frame) {
        if (frame.at(0) == 'R') {
            // A stray byte before the first short read's reply: the line
            // shows that more than the reply came.
            if (frame != readRequest() && readsAsked++ == 0)
                answerInTurn(QByteArray("x"), 1);
            answerInTurn(replyTo(frame), 5);
            return;
        }
        switch (++dumpsAsked) {
        case 1:
            answerInTurn(kDumpAnnounce + channel0, 5);
            return;
        case 2:
        case 3:
            answerInTurn(kDumpAnnounce + zeros, 5); // channel 1, then channel 2's first answer
            return;
        case 4:
            answerInTurn(kDumpAnnounce + channel0, 5); // channel 0's copy in place of channel 2's answer
            return;
        default:
            answerInTurn(kDumpAnnounce + channel2, 5);
            return;
        }
    };
    downloader.onReply = [&](const QByteArray &) {
        engine->setExpectedDumpSize(64);
        engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
    };
    downloader.onDump = [&](const QByteArray &) {
        if (downloader.dumps.size() < 3) {
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
        }
    };
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, readRequest(), 3));
    ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == 3; }, 5000));
    EXPECT_EQ(downloader.dumps, (QList<QByteArray>{channel0, zeros, channel2}));
    EXPECT_EQ(dumpsAsked, 5);
}

// A line that delivers copies in turn, the controller answering every
// request in turn: a late copy of an earlier buffer takes the place of the
// answer, and late copies of earlier replies follow. What is stored is what
// the controller served for each buffer: the read that clears a suspect
// buffer asks what no read before it asked (a copy of an earlier read's
// reply cannot answer it), and an answer equal to the suspect is cleared
// the same way. A glitch that shows no copy of a dump (a lost read, a lost
// or twice-answered clearing read) costs the buffers after it nothing.
TEST_F(DumpTest, WhatIsStoredIsWhatTheControllerServedWhenTheLineDeliversCopiesInTurn)
{
    const QByteArray a = dumpOf(64, 1);
    const QByteArray b = dumpOf(64, 2);
    const QByteArray c = dumpOf(64, 3);
    QList<QByteArray> distinct; // A to G
    for (int i = 1; i <= 7; ++i)
        distinct << dumpOf(64, std::uint8_t(i));
    const std::uint16_t codes[] = {0x000D, 0x0003, 0x0010, 0x0011};
    // The codes the controller's type answers, as the connection hands them
    // to the engine from the codes database.
    const std::vector<std::uint16_t> typeCodes = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005};
    enum Shape {
        Healthy,
        CopyThenOldClearingReplyThenAnswer, // (a)
        TwoCopiesOfOneBuffer,               // (b)
        SetupReadLost,
        ClearingReadLost,
        ClearingReadAnsweredTwice,
        // A copy of the first buffer ahead of the last one's answer, on its
        // first transmission and again on the asking again.
        CopyAheadTwice,
        // A copy of the first buffer ahead of the second's answer (the line
        // shows copies), then the answer to buffer `lostAt` lost and a copy
        // of the buffer before in its place.
        ShownThenCopyInPlace,
    };
    const struct {
        const char *what;
        Shape shape;
        QList<QByteArray> served; // the controller's buffers, in turn
        int dumpsAsked;           // dump transmissions; -1: not checked
        int setupCodes = 4;       // codes the set-up read asks (0: none, the first request a dump)
        int lostAt = 0;           // ShownThenCopyInPlace: the buffer (0-based) whose answer is lost
    } cases[] = {
        {"(a) a copy, a copy of the clearing read's reply, the answer", CopyThenOldClearingReplyThenAnswer,
         {a, b, a, c}, -1},
        {"(a) with three identical buffers before", CopyThenOldClearingReplyThenAnswer, {a, a, a, b, a}, -1},
        {"(b) two copies of one earlier buffer", TwoCopiesOfOneBuffer, {a, b, c}, -1},
        {"a read lost once during the set-up", SetupReadLost, {a, a, a, a}, 4},
        {"a clearing read lost once", ClearingReadLost, {a, a, a, a}, 4},
        {"a clearing read answered twice", ClearingReadAnsweredTwice, {a, a, a, a}, 4},
        // Nothing answered on the link yet: the marked reads draw on the
        // codes of the controller's type.
        {"four identical buffers, nothing answered yet", Healthy, {a, a, a, a}, 4, 0},
        {"six identical buffers, two codes answered", Healthy, {a, a, a, a, a, a}, 6, 2},
        {"a copy ahead twice, nothing answered yet", CopyAheadTwice, {a, b}, -1, 0},
        {"a copy ahead twice, one code answered", CopyAheadTwice, {a, b}, -1, 1},
        {"a copy ahead twice, two codes answered, three identical buffers before", CopyAheadTwice,
         {a, a, a, b}, -1, 2},
        // What the line has shown fades only after four clean buffers.
        {"copies shown, a copy in place of a lost answer one buffer later", ShownThenCopyInPlace,
         distinct, -1, 4, 2},
        {"... two buffers later", ShownThenCopyInPlace, distinct, -1, 4, 3},
        {"... three buffers later", ShownThenCopyInPlace, distinct, -1, 4, 4},
        {"... four buffers later", ShownThenCopyInPlace, distinct, -1, 4, 5},
    };
    for (int baud : {1200, 38400}) {
        for (const auto &k : cases) {
            SCOPED_TRACE(std::string(k.what) + " at " + std::to_string(baud));
            session.baud = baud;
            engine = std::make_unique<KComManager>(&session, fastTiming());
            ASSERT_TRUE(engine->openLink());
            engine->setMarkCodes(typeCodes);
            engine->beginDownload(&downloader);
            QByteArray setupRead;
            KBSMP::buildReadList(codes, k.setupCodes, setupRead);
            line->written.clear();
            downloader.dumps.clear();
            downloader.dumpResults.clear();
            downloader.replies.clear();
            int buffer = 0;   // the buffer the controller is asked for (1-based)
            int dumps = 0;    // dump transmissions
            int setups = 0;   // set-up read transmissions
            int clearing = 0; // clearing read transmissions
            int copiesAhead = 0;
            QByteArray firstClearingReply;
            line->onWrite = [&](const QByteArray &frame) {
                if (frame == setupRead) {
                    if (++setups > 1 || k.shape != SetupReadLost)
                        answerInTurn(replyTo(frame), 5);
                    return;
                }
                if (frame.startsWith('R')) {
                    const QByteArray reply = replyTo(frame);
                    if (++clearing == 1) {
                        firstClearingReply = reply;
                        if (k.shape == ClearingReadLost)
                            return;
                    }
                    answerInTurn(reply, 5);
                    if (k.shape == ClearingReadAnsweredTwice && clearing == 1)
                        answerInTurn(reply, 0);
                    return;
                }
                ++dumps;
                // Asked again (or resent) while the buffer is not yet stored.
                const bool again = downloader.dumps.size() + 1 == buffer;
                if (!again)
                    buffer = int(downloader.dumps.size()) + 1;
                const QByteArray served = kDumpAnnounce + k.served.value(buffer - 1);
                const bool last = buffer == k.served.size() && !again;
                if (last && k.shape == CopyThenOldClearingReplyThenAnswer) {
                    // A late copy of the buffer before, a late copy of the
                    // first clearing read's reply, then the answer.
                    line->push(kDumpAnnounce + k.served.value(buffer - 2), 5);
                    line->push(firstClearingReply, 40);
                    answerInTurn(served, 100);
                    return;
                }
                if (k.shape == TwoCopiesOfOneBuffer && buffer == 3 && dumps <= 4) {
                    // Each of the first two transmissions: a copy of buffer 1 first.
                    line->push(kDumpAnnounce + a, 5);
                    answerInTurn(served, 60);
                    return;
                }
                if (k.shape == CopyAheadTwice && buffer == k.served.size() && ++copiesAhead <= 2) {
                    answerInTurn(kDumpAnnounce + a, 5);
                    answerInTurn(served, 5);
                    return;
                }
                if (k.shape == ShownThenCopyInPlace && !again && (buffer == 2 || buffer == k.lostAt + 1)) {
                    const QByteArray copy = kDumpAnnounce + k.served.value(buffer == 2 ? 0 : buffer - 2);
                    answerInTurn(copy, 5);
                    if (buffer == 2) // ahead of the answer; else in its place
                        answerInTurn(served, 5);
                    return;
                }
                answerInTurn(served, 5);
            };
            downloader.onReply = [&](const QByteArray &) {
                engine->setExpectedDumpSize(64);
                engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
            };
            downloader.onDump = [&](const QByteArray &) {
                if (downloader.dumps.size() < k.served.size() && downloader.dumpResults.last() == 0) {
                    engine->setExpectedDumpSize(64);
                    engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
                }
            };
            if (k.setupCodes > 0) {
                ASSERT_TRUE(engine->sendKyvaMsg(&downloader, setupRead, 3));
            } else {
                ASSERT_TRUE(engine->setExpectedDumpSize(64));
                ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 3));
            }
            ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == k.served.size(); }, 10000))
                << downloader.dumps.size();
            const auto names = [&](const QList<QByteArray> &list) {
                std::string text;
                for (const QByteArray &d : list)
                    text += distinct.contains(d) ? char('A' + distinct.indexOf(d)) : '?';
                return text;
            };
            EXPECT_EQ(names(downloader.dumps), names(k.served));
            if (k.dumpsAsked >= 0) {
                EXPECT_EQ(dumps, k.dumpsAsked);
            }
            spin(300);
            EXPECT_EQ(downloader.dumps.size(), k.served.size());
            downloader.onDump = nullptr;
            downloader.onReply = nullptr;
            line->onWrite = nullptr;
        }
    }
}

// Two downloads on one link (monitoring keeps it): the second compares its
// buffers only with its own, and asks each once.
TEST_F(DumpTest, TheDumpsOfAnEarlierDownloadOnTheLinkAreNotComparedWithTheNext)
{
    const QByteArray buffer = dumpOf(64, 1);
    int dumpsAsked = 0;
    line->onWrite = [&](const QByteArray &frame) {
        if (frame.at(0) == 'R') {
            answerInTurn(replyTo(frame), 5);
            return;
        }
        ++dumpsAsked;
        answerInTurn(kDumpAnnounce + buffer, 5);
    };
    for (int download = 0; download < 2; ++download) {
        SCOPED_TRACE(download);
        engine->beginDownload(&downloader);
        downloader.dumps.clear();
        downloader.onReply = [&](const QByteArray &) {
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 3);
        };
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, readRequest(), 3));
        ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == 1; }, 3000));
        EXPECT_EQ(dumpsAsked, download + 1);
    }
    EXPECT_EQ(clearingReads(line->written), 0);
}

// The short read before a dump is asked again goes unanswered: the buffer
// fails, and the engine says why (no sum was wrong).
TEST_F(DumpTest, AnUnansweredReadBeforeTheDumpAskedAgainFailsTheBufferWithItsCause)
{
    const QByteArray buffer = dumpOf(64, 1);
    engine->beginDownload(&downloader);
    line->onWrite = [&](const QByteArray &frame) {
        if (frame == readRequest())
            answerInTurn(kReadReply, 5);
        else if (frame.at(0) == 'H')
            answerInTurn(kDumpAnnounce + buffer, 5);
    };
    downloader.onReply = [&](const QByteArray &) {
        engine->setExpectedDumpSize(64);
        engine->sendKyvaMsg(&downloader, dumpRequest(64), 1);
    };
    downloader.onDump = [&](const QByteArray &) {
        if (downloader.dumps.size() == 1) {
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 1);
        }
    };
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, readRequest(), 1));
    // Two transmissions of the read, each its bound and the suspect's cap.
    ASSERT_TRUE(waitFor([&] { return downloader.dumpResults.size() == 2; }, 15000));
    EXPECT_EQ(downloader.dumpResults, (QList<int>{KComAgent::DumpAccepted, KComAgent::DumpFailed}));
    EXPECT_TRUE(engine->failureCause().contains(QStringLiteral("did not answer the read")))
        << engine->failureCause().toStdString();
}

// Answers to a dump's transmissions that a controller sends in turn, each a
// while after the one before: the next dump waits for a quiet line until the
// last of them has come, not a fixed time that counts only one.
TEST_F(DumpTest, AnswersOwedToADumpQueuedBehindEachOtherAreWaitedOut)
{
    const QByteArray first = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    int dumpsAsked = 0;
    bool firstTaken = false;
    QList<qint64> firstAnswers;
    line->onWrite = [&](const QByteArray &) {
        ++dumpsAsked;
        if (!firstTaken) {
            // Each transmission answered 700 ms after the answer before
            // (the announcement's time-out is 310 ms): three go out.
            answerInTurn(kDumpAnnounce + first, 700);
            firstAnswers << answeredAt.last();
        } else {
            answerInTurn(kDumpAnnounce + next, 5);
        }
    };
    downloader.onDump = [&](const QByteArray &) {
        if (downloader.dumps.size() == 1) {
            firstTaken = true;
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 11);
        }
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 11));
    ASSERT_TRUE(waitFor([&] { return downloader.dumps.size() == 2; }, 8000));
    EXPECT_EQ(downloader.dumps, (QList<QByteArray>{first, next}));
    ASSERT_EQ(firstAnswers.size(), 3);
    ASSERT_EQ(line->written.size(), 4);
    // The next dump after the last answer owed (2.1 s after the first sending).
    EXPECT_GT(line->writtenAt[3], firstAnswers.last());
}

// The waits for the answers owed to an earlier dump end with the request
// cancelled or the link closed: the next dump then goes out at once.
TEST_F(DumpTest, CancellingOrClosingForgetsTheAnswersOwedToAnEarlierDump)
{
    const QByteArray first = dumpOf(64, 1);
    const QByteArray next = dumpOf(64, 2);
    const struct {
        const char *what;
        bool failed; // else answered on its resend
        bool close;  // else cancelled
    } cases[] = {
        {"a failed dump, then a cancel", true, false},
        {"a failed dump, then the link closed and opened again", true, true},
        {"a dump answered on its resend, then a cancel", false, false},
        {"a dump answered on its resend, then the link closed and opened again", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case a download of its own.
        engine->beginDownload(&downloader);
        line->written.clear();
        line->writtenAt.clear();
        downloader.dumps.clear();
        downloader.replies.clear();
        qint64 endedAt = -1;
        const auto sendNext = [&] {
            if (c.close) {
                engine->closeLink();
                ASSERT_TRUE(engine->openLink());
            } else {
                engine->cancelRequest();
            }
            // Measured from here: opening a port probes it, which a slow
            // (instrumented) build stretches past the hold.
            endedAt = line->clock.elapsed();
            engine->setExpectedDumpSize(64);
            engine->sendKyvaMsg(&downloader, dumpRequest(64), 2);
        };
        if (c.failed) {
            // Unanswered three times: the failure is an empty reply.
            script({{}, {}, {}, {kDumpAnnounce + next, 5}});
            downloader.onReply = [&](const QByteArray &) { sendNext(); };
            downloader.onDump = nullptr;
        } else {
            // The first transmission answered after its time-out (310 ms).
            script({{kDumpAnnounce + first, 450}, {}, {kDumpAnnounce + next, 5}});
            downloader.onDump = [&](const QByteArray &) {
                if (downloader.dumps.size() == 1)
                    sendNext();
            };
            downloader.onReply = nullptr;
        }
        ASSERT_TRUE(engine->setExpectedDumpSize(64));
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 2));
        ASSERT_TRUE(waitFor([&] { return downloader.dumps.contains(next); }, 5000));
        const int n = int(line->written.size());
        EXPECT_EQ(n, c.failed ? 4 : 3);
        // Held, it would wait 300 ms and more.
        EXPECT_LT(line->writtenAt.last() - endedAt, 200 + heldOffBetween(endedAt, line->writtenAt.last()));
        downloader.onReply = nullptr;
        downloader.onDump = nullptr;
        spin(50);
    }
}

// Dump bytes that trickle in for ever, short of the announced size, end each
// transmission at its cap counted from the sending (its announced bytes at
// 300 baud, the slowest speed a site can be set to, even on a 38400-baud
// port); each cut is told once. A line slower than any site's speed is not
// cured by resends: cut twice in a row, the dump has failed. The trickle's
// gaps (50 ms) stay far below the dump's time-out (1 s): a loaded machine's
// late timer does not make the line silent for a time-out, which would end
// the transmission there instead, as it should.
TEST_F(DumpTest, ATrickleShortOfTheDumpSizeEndsAtTheCap)
{
    KCommTiming timing = fastTiming();
    timing.dumpTimeoutMs = 1000;
    engine = std::make_unique<KComManager>(&session, timing);
    ASSERT_TRUE(engine->openLink());
    KActivityLog::ResetForTest();
    line->onWrite = [this](const QByteArray &) { line->push(kDumpAnnounce, 5); };
    // 20 bytes a second: slower than 300 baud, 106 bytes of 128 by the cap.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [this] { line->push(QByteArray(1, '\0')); });
    trickle.start(50);
    ASSERT_TRUE(engine->setExpectedDumpSize(128));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(128), 11));
    // 1000 ms, the announcement's longest frame at 38400 baud (35 bytes,
    // 10 ms) and the dump's 128 bytes at 300 baud (4267 ms).
    const int cap = engine->requestBoundMs();
    EXPECT_EQ(cap, 1000 + 10 + 4267);
    ASSERT_TRUE(waitFor([&] { return !downloader.dumpResults.isEmpty(); }, 4 * cap));
    trickle.stop();
    EXPECT_EQ(downloader.dumpResults, QList<int>{KComAgent::DumpFailed});
    ASSERT_EQ(line->written.size(), 2);
    EXPECT_GE(gap(1), cap - 20);
    EXPECT_LE(gap(1), cap + timing.dumpTimeoutMs + heldOff(1));
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_EQ(log.count(QStringLiteral("No complete reply")), 2);
    EXPECT_EQ(log.count(QStringLiteral("Dump cut at its cap")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("cut at its cap twice in a row")), 1) << log.toStdString();
    KActivityLog::ResetForTest();
}

// A healthy line slower than the speed a reply's time is counted at
// delivers a dump whole: its cap counts the announced bytes at the slowest
// speed a site can be set to. Here at ten times the real figures: a 877-byte
// ring at 3000 baud on a port counted at 12000, as a controller at 300 baud
// behind a device server on a link counted at 1200.
TEST_F(DumpTest, ADumpSlowerThanTheLineFloorIsNotCut)
{
    KCommTiming timing = fastTiming();
    timing.dumpTimeoutMs = 1000;
    timing.slowestSiteBaud = 3000;
    session.baud = 12000;
    engine.reset();
    engine = std::make_unique<KComManager>(&session, timing);
    ASSERT_TRUE(engine->openLink());
    const QByteArray dump = dumpOf(877);
    line->onWrite = [this, dump](const QByteArray &) {
        // Three bytes every 10 ms: 300 bytes a second.
        const QByteArray bytes = kDumpAnnounce + dump;
        const qint64 from = line->clock.elapsed() + 5;
        for (int at = 0; at < bytes.size(); at += 3)
            line->pushAt(bytes.mid(at, 3), from + 10 * (at / 3));
    };
    ASSERT_TRUE(engine->setExpectedDumpSize(877));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(877), 2));
    // The time-out, and 877 bytes at 3000 baud: 3.9 s and more. Counted at
    // the port's 12000 baud, the dump (2.9 s) would be cut after 1.8 s.
    EXPECT_GT(engine->requestBoundMs(), 1000 + 2923);
    ASSERT_TRUE(waitFor([&] { return !downloader.dumpResults.isEmpty(); }, 10000));
    EXPECT_EQ(downloader.dumpResults, QList<int>{KComAgent::DumpAccepted});
    EXPECT_EQ(downloader.dumps, QList<QByteArray>{dump});
    EXPECT_EQ(line->written.size(), 1);
}

TEST_F(DumpTest, StalledDumpFailsWithResultTwo)
{
    line->onWrite = [this](const QByteArray &) { line->push(kDumpAnnounce + dumpOf(64).left(10), 5); };
    ASSERT_TRUE(engine->setExpectedDumpSize(64));
    ASSERT_TRUE(engine->sendKyvaMsg(&downloader, dumpRequest(64), 1));
    ASSERT_TRUE(waitFor([&] { return !downloader.dumpResults.isEmpty(); }));
    EXPECT_EQ(downloader.dumpResults, QList<int>{KComAgent::DumpFailed});
    EXPECT_EQ(line->written.size(), 2);
}

TEST_F(DumpTest, DumpSizesTheRequestCannotCarryAreRefused)
{
    EXPECT_FALSE(engine->setExpectedDumpSize(0x10802));
    EXPECT_EQ(engine->expectedDumpSize(), 0u);
    EXPECT_TRUE(engine->setExpectedDumpSize(0xFFFF));
    EXPECT_TRUE(engine->setExpectedDumpSize(2));
    EXPECT_FALSE(engine->setExpectedDumpSize(1));
}

// ---- the line itself ---------------------------------------------------------

TEST_F(EngineTest, StuckOutputIsCuredByReopeningTheLine)
{
    line->outputCount = 17; // nothing leaves the line
    script({{}, {kReadReply, 10}});
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 11));
    ASSERT_TRUE(waitFor([&] { return line->opens == 2; }, 2000));
    line->outputCount = 0;
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }));
    EXPECT_EQ(agent.replies, QList<QByteArray>{kReadReply});
    EXPECT_EQ(line->written.size(), 2);
}

TEST_F(EngineTest, StuckLineThatCannotReopenFails)
{
    line->outputCount = 17;
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, readRequest(), 11));
    line->failOpen = true;
    ASSERT_TRUE(waitFor([&] { return !agent.replies.isEmpty(); }, 2000));
    EXPECT_EQ(agent.replies, QList<QByteArray>{QByteArray()});
    EXPECT_TRUE(session.details.contains(QStringLiteral("Communication failure")));
}

TEST_F(EngineTest, UnansweredFirstRemoteCodeReadDropsTheHandshake)
{
    FakeAgent connection(KComAgent::KindConnection);
    connection.atRemoteCodeStart = true;
    engine->handshakeOn();
    ASSERT_TRUE(line->handshake);
    script({{}, {}, {kReadReply}});
    ASSERT_TRUE(engine->sendKyvaMsg(&connection, readRequest(), 11));
    ASSERT_TRUE(waitFor([&] { return !connection.replies.isEmpty(); }));
    EXPECT_FALSE(engine->isHandshakeOn());
    EXPECT_FALSE(line->handshake);
    EXPECT_EQ(line->written.size(), 3);
}

TEST_F(EngineTest, DisconnectPauseEndsAtTheConnectionAgent)
{
    FakeAgent connection(KComAgent::KindConnection);
    script({{kSetReply, 5}});
    ASSERT_TRUE(engine->sendKyvaMsg(&connection, setRequest(), 1));
    ASSERT_TRUE(waitIdle());
    engine->waitBeforeDisconnect();
    EXPECT_TRUE(engine->isDisconnectWait());
    ASSERT_TRUE(waitFor([&] { return connection.waits == 1; }, 2000));
    EXPECT_FALSE(engine->isDisconnectWait());
}

TEST_F(EngineTest, BytesWhileIdleAreDropped)
{
    line->push(kReadReply + QByteArray(1 << 20, 'x'));
    spin(50);
    EXPECT_TRUE(agent.replies.isEmpty());
    // Nor are they left to pile up in the line's buffer.
    EXPECT_TRUE(line->incoming.isEmpty());
    EXPECT_TRUE(engine->takeReceivedActivity());
    // A late reply that arrived while idle is cleared before the next frame goes out.
    script({{kSetReply, 5}});
    ASSERT_TRUE(engine->sendKyvaMsg(&agent, setRequest(), 11));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(agent.replies, QList<QByteArray>{kSetReply});
}

TEST(KComDriverPorts, DirectPortThatIsNotFreeIsRefusedWithItsStateText)
{
    FakeSession session;
    session.connectionType = KComSession::ConnDirect;
    session.port = 5;
    zen::SerialPortMap::setDevicePath(5, QStringLiteral("/nonexistent/ttyZ9"));
    KComManager engine(&session);
    EXPECT_FALSE(engine.openLink());
    EXPECT_EQ(session.boxes, QStringList{QStringLiteral("Connection Manager: Port not available.")});
    zen::SerialPortMap::setDevicePath(5, {});
}

} // namespace
