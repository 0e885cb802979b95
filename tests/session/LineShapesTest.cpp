// Every shape of line the engine meets, judged at once (docs/line.md): each
// row ends within its bound, and what is stored is what the controller
// served. A line that keeps sending bytes that never make the reply, or none
// at all, ends the download with its cause; a slow line, a late answer, a
// late copy and a modem that misreports its speed download completely.

#include "E2EFixture.h"
#include "MonitorFixture.h"

#include "LoopLateness.h"
#include "TestEnv.h"
#include "comm/KBSMP.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

#include <QElapsedTimer>

#include <functional>

using namespace sessiontest;

namespace {

const QString kNoResponse = QStringLiteral("No response from controller; Continue downloading?");
const QString kAborted = QStringLiteral("No response from controller; Download aborted.");

// Reply time-outs of the test controller types (1 s in their system table),
// shortened where the row checks no time-out. The slowest speed of a network
// line is never shortened: a request's bound is mostly its reply's time at it.
constexpr int kShortTimeoutMs = 300;
constexpr int kRealFloorBaud = KCommTiming{}.networkBaud;
// A stream of bytes at full speed, and at 5 bytes a second.
constexpr int kFullSpeedMs = 1;
constexpr int kSlowStreamMs = 200;
// The rows that end within their bounds run at the test controller types'
// own reply time-outs (1 s in their system table), the slack far below one of
// them: a bound that starts again at its expiry costs a time-out. On top of
// it, what the machine cost: how long it held the event loop, which runs the
// program's timers and the simulator's reads, off (measured).
constexpr int kTableTimeoutMs = 1000;
constexpr int kBoundSlackMs = 250;

zsim::FaultRule stream(zsim::FaultAction action, int at, int times, int ms, QByteArray bytes = {})
{
    zsim::FaultRule r = faultRule(action, 'R', at, times);
    r.ms = ms;
    r.bytes = std::move(bytes);
    return r;
}

// The rows that end within their bounds fail the range read of an x-minute
// controller's one history code, its download's fourteenth and last read: at
// 241 bytes its longest reply is the download's shortest, so twelve bounds at
// 1200 baud take 28 s, where a read of several codes (535 bytes) takes 57 s.
constexpr int kFirst = 13;
constexpr int kFailed = kFirst + 1;

std::vector<zsim::FaultRule> noiseAfterAReply(int ms, QByteArray bytes = {})
{
    // The controller stops answering and the line carries noise: by default
    // one that starts a frame ('E') and never ends it.
    return {stream(zsim::FaultAction::Noise, kFirst, 1, ms, std::move(bytes)),
            faultRule(zsim::FaultAction::Drop, 'R', kFailed, 0)};
}

std::vector<zsim::FaultRule> aReplyThatNeverEnds(int ms)
{
    return {stream(zsim::FaultAction::Endless, kFailed, 0, ms)};
}

std::vector<zsim::FaultRule> aBadSumThenNoise(int ms)
{
    return {faultRule(zsim::FaultAction::BadSum, 'R', kFailed, 0),
            stream(zsim::FaultAction::Noise, kFailed, 0, ms, QByteArray(1, '\0'))};
}

zsim::FaultRule paced(int baud, char letter = 0)
{
    zsim::FaultRule r;
    r.action = zsim::FaultAction::Pace;
    r.letter = letter;
    r.value = baud;
    r.times = 0;
    return r;
}

class LineShapes;

struct Shape {
    const char *name;
    void (LineShapes::*run)();
    bool monitoring = false;
};

void PrintTo(const Shape &shape, std::ostream *os)
{
    *os << shape.name;
}

class LineShapes : public MonitorTest, public ::testing::WithParamInterface<Shape> {
    static_assert(kShortTimeoutMs == kShortTableSecondMs);

public:
    void SetUp() override
    {
        if (GetParam().monitoring)
            MonitorTest::SetUp();
        else
            E2ETest::SetUp();
        KActivityLog::ResetForTest();
        zen::test::boxes().clear();
    }

    // A download against `config` that must store everything it was
    // served, with no request sent twice, within `withinMs`.
    void downloadsWhole(zsim::SimConfig config, int withinMs, bool resendsAllowed = false)
    {
        startSimulator(config);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(download(withinMs)) << "still running after " << clock.elapsed() << " ms";
        const QString log = KActivityLog::PendingTextForTest();
        if (!resendsAllowed) {
            EXPECT_FALSE(log.contains(QStringLiteral("resendKyvaMsg"))) << log.toStdString();
        }
        EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
        checkDownloadedEverything();
        m_site->closeLogs();
        const auto attempts = downloadRows(m_site->m_folder);
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts[0].status, 1) << attempts[0].text.toStdString();
    }

    // The x-minute controller of the rows that end within their bounds: one
    // variable, one day, one event day.
    static zsim::SimConfig oneVariableXmin()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
        c.controller.xminInterval = 15;
        c.controller.xminDays = 1;
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
        return c;
    }

    // The table's own time-outs, the real slowest speed of a network line.
    void tableTimeoutsAtTheRealFloor()
    {
        m_timing.tableSecondMs = kTableTimeoutMs;
        m_timing.networkBaud = kRealFloorBaud;
        applyTiming();
    }

    // The range read of the history code and when each of its transmissions
    // reached the controller.
    std::vector<qint64> rangeReadSent(QByteArray *wire)
    {
        std::vector<qint64> sent;
        for (const zsim::Exchange &e : m_sim->transcript()) {
            if (!e.request || e.request->letter != 'R' || e.request->sub != '2')
                continue;
            if (wire->isEmpty())
                *wire = e.wire;
            if (e.wire == *wire)
                sent.push_back(e.ms);
        }
        return sent;
    }

    // A download whose range read (and the read before it) meet `faults`:
    // it ends, on a No to the question, within twelve of that read's bounds
    // at the line's slowest speed and the closing, with its cause recorded;
    // what it stored is what was served.
    void endsWithinItsBound(const std::vector<zsim::FaultRule> &faults, zsim::Medium medium = zsim::Medium::Tcp)
    {
        tableTimeoutsAtTheRealFloor();
        zsim::SimConfig config = oneVariableXmin();
        config.medium = medium;
        config.faults = faults;
        startSimulator(config);
        zen::test::boxes().expect(IDNO, kNoResponse);
        QElapsedTimer clock;
        clock.start();
        // Twelve bounds of 3 s and the closing take about 45 s.
        ASSERT_TRUE(download(120000)) << "still running after " << clock.elapsed() << " ms";
        const qint64 took = clock.elapsed();
        const qint64 tookHeldOff =
            m_machine.heldOffWithin(clock.msecsSinceReference(), clock.msecsSinceReference() + took);

        // The failed read: sent as often as its resends allow, no more,
        // within twelve of its bounds.
        QByteArray failed;
        const std::vector<qint64> sent = rangeReadSent(&failed);
        ASSERT_FALSE(sent.empty()) << "no range read of the history code";
        EXPECT_EQ(sent.size(), 12u);
        const int baud = medium == zsim::Medium::Pty ? m_site->m_directSpeed : kRealFloorBaud;
        const qint64 bound = kTableTimeoutMs + lineMs(KBSMP::longestReply(failed, 0), baud);
        for (size_t i = 1; i < sent.size(); ++i) {
            const qint64 heldOff = heldOffBetween(sent[i - 1], sent[i]);
            EXPECT_LE(sent[i] - sent[i - 1], bound + kBoundSlackMs + heldOff)
                << "transmission " << i + 1 << ", the machine held the loop off " << heldOff << " ms";
        }
        // The closing set (one resend, 2 s each) and the pause after it.
        QByteArray closingSet;
        for (const zsim::Exchange &e : m_sim->transcript())
            if (e.request && e.request->letter == 'S')
                closingSet = e.wire;
        const qint64 closing =
            2 * (m_timing.shortSetTimeoutMs + lineMs(KBSMP::longestReply(closingSet, 0), baud)) + 2000;
        EXPECT_LE(took, sent.front() + 12 * bound + closing + 3000 + tookHeldOff)
            << "the machine held the loop off " << tookHeldOff << " ms";

        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_TRUE(log.contains(kAborted)) << log.toStdString();
        // Each cut told once (the closing set's two transmissions may be cut too).
        EXPECT_LE(log.count(QStringLiteral("No complete reply")), int(sent.size()) + 2);
        checkDownloadedEverything();
        m_site->closeLogs();
        const auto rows = downloadRows(m_site->m_folder);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].status, 2);
        EXPECT_TRUE(rows[0].text.contains(kAborted)) << rows[0].text.toStdString();
    }

    static qint64 lineMs(std::uint32_t bytes, int baud) { return (qint64(bytes) * 10000 + baud - 1) / baud; }

    // How long the machine held the event loop (the program's timers, the
    // simulator's reads) off, between two times of the simulator's clock.
    qint64 heldOffBetween(qint64 fromMs, qint64 toMs) const
    {
        return m_machine.heldOffWithin(m_sim->clockStartMs() + fromMs, m_sim->clockStartMs() + toMs);
    }
    zen::test::LoopLateness m_machine;

    quint16 codeOf(const char *name) { return *m_sim->controller().resolve(QString::fromLatin1(name)); }

    // A rule on the first day buffer (after the directory) of an x-minute
    // controller, the first hi-res ring of a hi/lo one: the next request
    // asks for the next channel's buffer of the same kind and size.
    zsim::FaultRule onFirstHistoryBuffer(zsim::FaultAction action, bool hiLo, int times)
    {
        zsim::FaultRule r = faultRule(action, 'H', hiLo ? 1 : 2, times);
        r.code = m_historyCode;
        return r;
    }
    int m_historyCode = -1;

    // An x-minute controller with two channels at 15 minutes (96 samples a
    // channel and day): yesterday's full day and today's, its history code
    // known to the rules.
    zsim::SimConfig xminDay()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
        c.controller.xminInterval = 15;
        c.controller.xminDays = 2;
        c.controller.historyCodeCount = 2;
        c.controller.eventDirs = 1;
        startSimulator(c);
        m_historyCode = codeOf("PC_HI_RES1");
        return c;
    }

    // The rows.
    // A hi/lo controller's rings as a controller keeps them: 96 low- and 144
    // high-resolution entries, dumps of 781 and 877 bytes with their
    // announcements.
    static zsim::SimConfig fullRings()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 5);
        c.controller.loEntries = 96;
        c.controller.hiEntries = 144;
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
        return c;
    }

    // The longest dump the controller served, announcement and all.
    qsizetype longestDumpServed() const
    {
        qsizetype longest = 0;
        for (const zsim::Exchange &e : m_sim->transcript())
            longest = std::max(longest, e.reply.size() + e.dumpBytes);
        return longest;
    }

    void rowASilentLine() { endsWithinItsBound({faultRule(zsim::FaultAction::Drop, 'R', kFailed, 0)}); }
    void rowNoiseAfterAReply() { endsWithinItsBound(noiseAfterAReply(kFullSpeedMs)); }
    void rowNoiseAfterAReplyAt5BytesASecond() { endsWithinItsBound(noiseAfterAReply(kSlowStreamMs)); }
    void rowNoiseAfterAReplyOnASerialLink() { endsWithinItsBound(noiseAfterAReply(kFullSpeedMs), zsim::Medium::Pty); }
    void rowAReplyThatNeverEnds() { endsWithinItsBound(aReplyThatNeverEnds(kFullSpeedMs)); }
    void rowAReplyThatNeverEndsAt5BytesASecond() { endsWithinItsBound(aReplyThatNeverEnds(kSlowStreamMs)); }
    void rowABadSumThenNoise() { endsWithinItsBound(aBadSumThenNoise(kFullSpeedMs)); }
    void rowABadSumThenNoiseAt5BytesASecond() { endsWithinItsBound(aBadSumThenNoise(kSlowStreamMs)); }
    // Noise that carries a CR, an escape or a frame start: each CR ends a
    // frame that fails its sum, and none may hold the read past its bound.
    // A byte every 10 ms puts a CR well inside the shortened time-out, as
    // a byte every 50 ms does inside a controller's own.
    void rowTAndDigitsAndACarriageReturnEvery10MsAfterAReply()
    {
        endsWithinItsBound(noiseAfterAReply(10, QByteArrayLiteral("T0123456789\r")));
    }
    void rowTAndDigitsAndACarriageReturnAtFullSpeedOnASerialLink()
    {
        // A damaged frame may end in the bytes read when a bound runs out:
        // the transmission still ends there.
        endsWithinItsBound(noiseAfterAReply(kFullSpeedMs, QByteArrayLiteral("T0123456789\r")), zsim::Medium::Pty);
    }
    void rowAnErrorFrameStartEscapesAndCarriageReturnsEvery10MsAfterAReply()
    {
        // 'E' starts a frame once the request is out, ESC CR is data, ESC ESC CR ends it.
        endsWithinItsBound(noiseAfterAReply(10, QByteArrayLiteral("E\x1b\r123456\x1b\x1b\r")));
    }
    void rowABadSumThenZeroAndACarriageReturnEvery50Ms()
    {
        // One damaged reply, then '0' and CR every 50 ms for the rest of the
        // session: the read goes out again within its bound from its sending,
        // and the download goes on between the noise bytes.
        tableTimeoutsAtTheRealFloor();
        zsim::SimConfig c = oneVariableXmin();
        c.faults = {faultRule(zsim::FaultAction::BadSum, 'R', kFailed, 1),
                    stream(zsim::FaultAction::Noise, kFailed, 1, 50, QByteArrayLiteral("0\r"))};
        downloadsWhole(c, 60000, true);
        QByteArray read;
        const std::vector<qint64> sent = rangeReadSent(&read);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_LE(sent[1] - sent[0], kTableTimeoutMs + lineMs(KBSMP::longestReply(read, 0), kRealFloorBaud) +
                                         kBoundSlackMs + heldOffBetween(sent[0], sent[1]));
    }
    // Slow on purpose: the speed is what it checks.
    void rowRepliesIn4BytePiecesEvery80Ms()
    {
        // 50 bytes a second, below the network floor: the hi-res ring's 877
        // bytes take 17.5 s, past the dump time-out (10 s, as a controller
        // has it) and those bytes at 1200 baud, within them at 300 baud.
        shortenTableTimeouts(10000);
        m_timing.networkBaud = kRealFloorBaud;
        applyTiming();
        zsim::SimConfig c = fullRings();
        startSimulator(c);
        zsim::FaultRule pieces = faultRule(zsim::FaultAction::Fragment, 'H', 1, 0);
        pieces.code = codeOf("PC_HI_RES1");
        pieces.value = 4;
        pieces.ms = 80;
        c.faults = {pieces};
        downloadsWhole(c, 60000);
        EXPECT_EQ(longestDumpServed(), 877);
    }
    // Slow on purpose, as the two below: the speed is what they check.
    void rowAControllerPacedAt1200OverTcpXmin()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
        // Days of one variable at 5 minutes (580 bytes, 5 s on the line):
        // yesterday's full one and today's.
        c.controller.xminInterval = 5;
        c.controller.xminDays = 2;
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
        c.faults = {paced(1200)};
        downloadsWhole(c, 60000);
        int dayBuffers = 0;
        for (const zsim::Exchange &e : m_sim->transcript())
            dayBuffers += e.dumpBytes >= 578 ? 1 : 0;
        EXPECT_EQ(dayBuffers, 2);
    }
    void rowAControllerPacedAt1200OverTcpHiLo()
    {
        // Every ring a controller keeps full: 3.3 kB of dumps, 28 s at 1200 baud.
        zsim::SimConfig c = fullRings();
        c.faults = {paced(1200)};
        downloadsWhole(c, 90000);
        EXPECT_EQ(longestDumpServed(), 877);
    }
    void rowADirectSerialLinkSetTo300Baud()
    {
        // The port's speed is the line's: the events' day buffer (70 bytes)
        // takes 2.3 s at 300 baud, past its time-out (1 s) and its bytes at
        // the network's 1200 baud.
        m_site->m_directSpeed = 300;
        zsim::SimConfig c = fullRings();
        c.medium = zsim::Medium::Pty;
        zsim::FaultRule slow = paced(300, 'H');
        slow.at = 2;
        slow.times = 1;
        c.faults = {slow};
        downloadsWhole(c, 30000);
        ASSERT_GE(m_sim->transcript().size(), 12u);
    }
    void rowADumpAnsweredAfterItsTimeOutAndItsResendLaterStill()
    {
        shortenTableTimeouts();
        m_timing.networkBaud = KCommTiming{}.networkBaud;
        applyTiming();
        zsim::SimConfig c = xminDay();
        // The announcement's time-out is 300 ms and 37 bytes at 1200 baud:
        // the first answer comes after the resend, the resend's answer
        // nearly a time-out later than the first one did.
        zsim::FaultRule late = onFirstHistoryBuffer(zsim::FaultAction::LateAnswers, false, 1);
        late.ms = 900;
        late.value = kShortTimeoutMs - 50;
        // Every dump answered a little late, within its time-out, and in
        // turn: a controller slow with its buffers answers a read behind
        // them, never ahead of them.
        c.faults = {late, lateReplies(250, 'H')};
        c.oneReplyAtATime = true;
        downloadsWhole(c, 30000, true);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(
            QStringLiteral("the next buffer goes out after a marked read")));
    }
    // A controller that answers the first day buffer twice: the copy, the
    // same bytes as that buffer, is not stored as the next channel's.
    void aDayBufferAnsweredTwice(int apartMs)
    {
        shortenTableTimeouts();
        m_timing.networkBaud = KCommTiming{}.networkBaud;
        applyTiming();
        zsim::SimConfig c = xminDay();
        zsim::FaultRule twice = onFirstHistoryBuffer(zsim::FaultAction::Duplicate, false, 1);
        twice.ms = apartMs;
        c.faults = {twice};
        // In turn, as on a serial line: the copy comes ahead of the next buffer.
        c.oneReplyAtATime = true;
        downloadsWhole(c, 30000, true);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("identical to one taken earlier")));
    }
    // Copies of day buffers that a relay delivers again late, after later
    // replies (out of order), while a later channel's answer is slow: what is
    // stored for each channel is what the controller sent for it. Paced at
    // 1200 baud, a day buffer takes 1.8 s: a copy 2.5 s after its request
    // comes behind the next channel's reply, in the asking after it.
    void copiesOutOfOrder(std::vector<int> constantRows, std::vector<int> copied, int slowChannel, int slowMs)
    {
        // The table's own time-outs (1 s): the slow answers come within them.
        tableTimeoutsAtTheRealFloor();
        zsim::SimConfig c = xminDay();
        c.controller.historyCodeCount = 3;
        c.controller.xminConstantRows = std::move(constantRows);
        // Yesterday's buffer of a channel: the first request of its code (the
        // history directory shares channel 0's).
        const auto yesterday = [this](zsim::FaultAction action, int channel, int times) {
            zsim::FaultRule r = faultRule(action, 'H', channel == 0 ? 2 : 1, times);
            r.code = m_historyCode + channel;
            return r;
        };
        c.faults = {paced(1200, 'H')};
        for (int channel : copied) {
            zsim::FaultRule copy = yesterday(zsim::FaultAction::Duplicate, channel, 1);
            copy.where = zsim::FaultRule::After;
            copy.ms = 2500;
            c.faults.push_back(copy);
        }
        zsim::FaultRule slow = yesterday(zsim::FaultAction::Delay, slowChannel, 0);
        slow.ms = slowMs;
        c.faults.push_back(slow);
        c.oneReplyAtATime = true;
        downloadsWhole(c, 60000, true);
        int copies = 0;
        for (const zsim::Exchange &e : m_sim->transcript())
            copies += e.faults.contains(QStringLiteral("duplicate")) ? 1 : 0;
        EXPECT_EQ(copies, int(copied.size()));
    }
    void rowACopyOutOfOrderWhileChannelsLogging0AreConfirmed()
    {
        // Yesterday's channel 0 sent again behind channel 1's reply; channels
        // 1 and 2 log 0; channel 2 answered in 500 ms.
        copiesOutOfOrder({1, 2}, {0}, 2, 500);
    }
    void rowTwoCopiesOutOfOrderAndASlowChannel()
    {
        // Channels 0 and 1 sent again behind the next channel's reply,
        // channel 2 answered in 600 ms.
        copiesOutOfOrder({}, {0, 1}, 2, 600);
    }
    // A healthy line whose channels log 0: every buffer asked for once, and
    // one short read for each buffer identical to an earlier one.
    void rowAHealthyLineWithChannelsLogging0AsksEachBufferOnce()
    {
        zsim::SimConfig c = xminDay();
        c.controller.historyCodeCount = 3;
        c.controller.xminConstantRows = {1, 2};
        c.faults = {paced(1200)};
        downloadsWhole(c, 60000);
        QSet<QByteArray> asked;
        int dumps = 0;
        for (const zsim::Exchange &e : m_sim->transcript()) {
            if (!e.request || e.request->letter != 'H')
                continue;
            ++dumps;
            asked.insert(e.wire);
        }
        EXPECT_EQ(dumps, int(asked.size()));
        EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("asked for again")));
    }
    void rowADayBufferAnsweredTwice20MsApart() { aDayBufferAnsweredTwice(20); }
    void rowADayBufferAnsweredTwice3SecondsApart() { aDayBufferAnsweredTwice(3000); }
    // A direct line at 300 baud: the first day buffer (580 bytes, 19 s at
    // that speed) is lost once and answered on its resend, then the line is
    // silent. The next buffer goes out after a marked read, never given up:
    // a quiet line always sends.
    void rowALongDayAnsweredOnItsResendAt300BaudThenSilence()
    {
        shortenTableTimeouts();
        m_site->m_directSpeed = 300;
        zsim::SimConfig c = xminDay();
        c.controller.xminInterval = 5;
        c.medium = zsim::Medium::Pty;
        zsim::FaultRule slow = onFirstHistoryBuffer(zsim::FaultAction::Pace, false, 1);
        slow.at = 3;
        slow.value = 300;
        c.faults = {onFirstHistoryBuffer(zsim::FaultAction::Drop, false, 1), slow};
        downloadsWhole(c, 120000, true);
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_TRUE(log.contains(QStringLiteral("Checking the line first"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("never went quiet"))) << log.toStdString();
    }
    // The answers to all twelve transmissions of a day buffer are queued on
    // the line and come, in turn, while the user is asked; Yes asks the buffer
    // again, after a marked read the controller answers after them.
    void aYesToContinueDownloadingWithLateAnswersQueued(int paceBaud)
    {
        shortenTableTimeouts();
        m_timing.networkBaud = KCommTiming{}.networkBaud;
        applyTiming();
        zsim::SimConfig c = xminDay();
        zsim::FaultRule queued = onFirstHistoryBuffer(zsim::FaultAction::Queue, false, 12);
        queued.value = 12;
        queued.ms = -1;
        c.faults = {queued};
        if (paceBaud > 0)
            c.faults.push_back(paced(paceBaud));
        c.oneReplyAtATime = true;
        zen::test::boxes().expectAfter(0, IDYES, kNoResponse, [this] { m_sim->releaseQueued(); });
        QElapsedTimer clock;
        clock.start();
        downloadsWhole(c, 240000, true);
        const qint64 took = clock.elapsed();
        // Within what the line takes: every byte that crossed it at its pace,
        // and each transmission at most its time-out past its bytes and the
        // slack, with what the machine held the loop off on top.
        qint64 bytes = 0;
        qint64 transmissions = 0;
        for (const zsim::Exchange &e : m_sim->transcript()) {
            bytes += e.wire.size() + e.reply.size() + e.dumpBytes;
            transmissions += e.request.has_value();
        }
        const qint64 bound = (paceBaud > 0 ? lineMs(bytes, paceBaud) : 0) +
                             transmissions * (kShortTimeoutMs + kBoundSlackMs) +
                             m_machine.heldOffWithin(clock.msecsSinceReference(), clock.msecsSinceReference() + took);
        EXPECT_LE(took, bound) << bytes << " bytes, " << transmissions << " transmissions";
        EXPECT_TRUE(zen::test::boxes().boxes().size() == 1);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("Checking the line first")));
    }
    void rowAYesToContinueDownloadingWithLateAnswersQueued() { aYesToContinueDownloadingWithLateAnswersQueued(0); }
    void rowAYesToContinueDownloadingWithLateAnswersQueuedAt1200Baud()
    {
        aYesToContinueDownloadingWithLateAnswersQueued(1200);
    }
    // The largest hi-res ring's dump on a direct line at `baud`, the line run
    // a hundred times as fast: 4,500 bytes of it, then a pause of the line
    // longer than the dump's time-out, then the rest. Its transmission ends
    // at the time-out while the controller is still sending the answer; the
    // resend goes out only after a marked read, which the controller answers
    // after that answer, and the ring is stored whole.
    void aRingCutMidDump(int baud)
    {
        shortenTableTimeouts();
        m_site->m_directSpeed = baud;
        zsim::SimConfig c = largestRingController();
        const int ringBytes = kLargestRing * 6 + 2;
        const int pauseMs = 1000;
        ASSERT_GT(pauseMs, kShortTimeoutMs);
        zsim::FaultRule pause = faultRule(zsim::FaultAction::StallDump, 'H', 1, 1);
        pause.size = ringBytes;
        pause.value = 4500;
        pause.ms = pauseMs;
        const int lineBaud = baud * kSlowLineScale;
        c.faults = {pause, pacedReplies(lineBaud)};
        downloadsWhole(c, 240000, true);
        std::vector<const zsim::Exchange *> ring;
        int readsBetween = 0;
        for (const zsim::Exchange &e : m_sim->transcript()) {
            if (e.request && e.request->letter == 'H' && e.dumpBytes == ringBytes && ring.size() < 2)
                ring.push_back(&e);
            else if (ring.size() == 1 && e.request && e.request->letter == 'R')
                ++readsBetween;
        }
        ASSERT_EQ(ring.size(), 2u);
        EXPECT_TRUE(ring[0]->faults.contains(QStringLiteral("stalldump")));
        EXPECT_EQ(readsBetween, 1);
        // Not before the whole first answer came: its pause, and the rest of
        // its bytes on the line (sent a twentieth of a second's at a time,
        // the first of them at once).
        EXPECT_GE(ring[1]->ms - ring[0]->ms, pauseMs + lineMs(ringBytes - pause.value, lineBaud) - 50);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(
            QStringLiteral("Checking the line first: the rest of the buffer's answer may still come.")));
    }
    void rowTheLargestRingCutMidDumpAt300Baud() { aRingCutMidDump(kSlowLineBaud); }
    void rowTheLargestRingCutMidDumpAt9600Baud() { aRingCutMidDump(9600); }
    void rowAModemReportingConnect38400OnA2400BaudCarrier()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
        c.medium = zsim::Medium::Modem;
        c.modem.otherNumbers.connectText = QStringLiteral("CONNECT 38400");
        c.controller.xminInterval = 5;
        c.controller.xminDays = 2;
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
        c.faults = {paced(2400)};
        downloadsWhole(c, 30000);
    }
    void rowALossyLineUnderMonitoring()
    {
        shortenTableTimeouts();
        zsim::SimConfig c = ncvxw(zsim::Medium::Tcp);
        startSimulator(c);
        addModels({"PC_TICK", "T2_PH"});
        ASSERT_TRUE(startMonitoring(QString()));
        ASSERT_TRUE(waitReads(2));
        // One poll is lost; its resend is answered.
        m_sim->addFault(faultRule(zsim::FaultAction::Drop, 'R', 1, 1));
        ASSERT_TRUE(waitReads(3));
        const auto &sent = m_sim->transcript();
        size_t lost = sent.size();
        for (size_t i = 0; i < sent.size() && lost == sent.size(); ++i)
            if (!sent[i].faults.isEmpty())
                lost = i;
        ASSERT_LT(lost + 2, sent.size());
        EXPECT_EQ(sent[lost + 1].wire, sent[lost].wire);
        // The next poll goes out from the resend's reply, not a time-out later.
        EXPECT_LT(sent[lost + 2].ms - sent[lost + 1].ms,
                  kShortTimeoutMs + heldOffBetween(sent[lost + 1].ms, sent[lost + 2].ms));
        EXPECT_TRUE(stopMonitoring());
    }
};

const Shape kShapes[] = {
    {"ASilentLine", &LineShapes::rowASilentLine},
    {"NoiseAfterAReply", &LineShapes::rowNoiseAfterAReply},
    {"NoiseAfterAReplyAt5BytesASecond", &LineShapes::rowNoiseAfterAReplyAt5BytesASecond},
    {"NoiseAfterAReplyOnASerialLink", &LineShapes::rowNoiseAfterAReplyOnASerialLink},
    {"AReplyThatNeverEnds", &LineShapes::rowAReplyThatNeverEnds},
    {"AReplyThatNeverEndsAt5BytesASecond", &LineShapes::rowAReplyThatNeverEndsAt5BytesASecond},
    {"ABadSumThenNoise", &LineShapes::rowABadSumThenNoise},
    {"ABadSumThenNoiseAt5BytesASecond", &LineShapes::rowABadSumThenNoiseAt5BytesASecond},
    {"TAndDigitsAndACarriageReturnEvery10MsAfterAReply",
     &LineShapes::rowTAndDigitsAndACarriageReturnEvery10MsAfterAReply},
    {"TAndDigitsAndACarriageReturnAtFullSpeedOnASerialLink",
     &LineShapes::rowTAndDigitsAndACarriageReturnAtFullSpeedOnASerialLink},
    {"AnErrorFrameStartEscapesAndCarriageReturnsEvery10MsAfterAReply",
     &LineShapes::rowAnErrorFrameStartEscapesAndCarriageReturnsEvery10MsAfterAReply},
    {"ABadSumThenZeroAndACarriageReturnEvery50Ms", &LineShapes::rowABadSumThenZeroAndACarriageReturnEvery50Ms},
    {"RepliesIn4BytePiecesEvery80Ms", &LineShapes::rowRepliesIn4BytePiecesEvery80Ms},
    {"AControllerPacedAt1200OverTcpXmin", &LineShapes::rowAControllerPacedAt1200OverTcpXmin},
    {"AControllerPacedAt1200OverTcpHiLo", &LineShapes::rowAControllerPacedAt1200OverTcpHiLo},
    {"ADirectSerialLinkSetTo300Baud", &LineShapes::rowADirectSerialLinkSetTo300Baud},
    {"ADumpAnsweredAfterItsTimeOutAndItsResendLaterStill",
     &LineShapes::rowADumpAnsweredAfterItsTimeOutAndItsResendLaterStill},
    {"ADayBufferAnsweredTwice20MsApart", &LineShapes::rowADayBufferAnsweredTwice20MsApart},
    {"ACopyOutOfOrderWhileChannelsLogging0AreConfirmed",
     &LineShapes::rowACopyOutOfOrderWhileChannelsLogging0AreConfirmed},
    {"TwoCopiesOutOfOrderAndASlowChannel", &LineShapes::rowTwoCopiesOutOfOrderAndASlowChannel},
    {"AHealthyLineWithChannelsLogging0AsksEachBufferOnce",
     &LineShapes::rowAHealthyLineWithChannelsLogging0AsksEachBufferOnce},
    {"ADayBufferAnsweredTwice3SecondsApart", &LineShapes::rowADayBufferAnsweredTwice3SecondsApart},
    {"AYesToContinueDownloadingWithLateAnswersQueued", &LineShapes::rowAYesToContinueDownloadingWithLateAnswersQueued},
    {"AYesToContinueDownloadingWithLateAnswersQueuedAt1200Baud",
     &LineShapes::rowAYesToContinueDownloadingWithLateAnswersQueuedAt1200Baud},
    {"ALongDayAnsweredOnItsResendAt300BaudThenSilence",
     &LineShapes::rowALongDayAnsweredOnItsResendAt300BaudThenSilence},
    {"TheLargestRingCutMidDumpAt300Baud", &LineShapes::rowTheLargestRingCutMidDumpAt300Baud},
    {"TheLargestRingCutMidDumpAt9600Baud", &LineShapes::rowTheLargestRingCutMidDumpAt9600Baud},
    {"AModemReportingConnect38400OnA2400BaudCarrier", &LineShapes::rowAModemReportingConnect38400OnA2400BaudCarrier},
    {"ALossyLineUnderMonitoring", &LineShapes::rowALossyLineUnderMonitoring, true},
};

TEST_P(LineShapes, EndsWithinItsBoundAndStoresWhatWasServed)
{
    (this->*GetParam().run)();
}

INSTANTIATE_TEST_SUITE_P(Rows, LineShapes, ::testing::ValuesIn(kShapes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
