// Every shape of line the engine meets, judged at once (docs/line.md): each
// row ends within its bound, and what is stored is what the controller
// served. A line that keeps sending bytes that never make the reply, or none
// at all, ends the download with its cause; a slow line, a late answer, a
// late copy and a modem that misreports its speed download completely.

#include "E2EFixture.h"
#include "MonitorFixture.h"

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
// shortened where the row allows.
constexpr int kShortTimeoutMs = 300;
// The network floor where a row only needs the request's bound to be short.
constexpr int kFastFloorBaud = 19200;
// A stream of bytes at full speed, and at 5 bytes a second.
constexpr int kFullSpeedMs = 1;
constexpr int kSlowStreamMs = 200;

zsim::FaultRule stream(zsim::FaultAction action, int at, int times, int ms, QByteArray bytes = {})
{
    zsim::FaultRule r = faultRule(action, 'R', at, times);
    r.ms = ms;
    r.bytes = std::move(bytes);
    return r;
}

// From the sixth read on (the first four set the connection up).
constexpr int kFirst = 6;

std::vector<zsim::FaultRule> noiseAfterAReply(int ms)
{
    // The controller stops answering and the line carries noise that starts
    // a frame ('E') and never ends it.
    return {stream(zsim::FaultAction::Noise, kFirst, 1, ms), faultRule(zsim::FaultAction::Drop, 'R', kFirst + 1, 0)};
}

std::vector<zsim::FaultRule> aReplyThatNeverEnds(int ms)
{
    return {stream(zsim::FaultAction::Endless, kFirst + 1, 0, ms)};
}

std::vector<zsim::FaultRule> aBadSumThenNoise(int ms)
{
    return {faultRule(zsim::FaultAction::BadSum, 'R', kFirst + 1, 0),
            stream(zsim::FaultAction::Noise, kFirst + 1, 0, ms, QByteArray(1, '\0'))};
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

    // A download whose sixth read on is answered by `faults`: it ends, on a
    // No to the question, within twelve of that read's bounds and the
    // closing, with its cause recorded; what it stored is what was served.
    void endsWithinItsBound(const std::vector<zsim::FaultRule> &faults, zsim::Medium medium = zsim::Medium::Tcp)
    {
        shortenTableTimeouts();
        m_timing.networkBaud = kFastFloorBaud;
        applyTiming();
        zsim::SimConfig config = simConfig(QStringLiteral("VXB"), 120, 5);
        config.medium = medium;
        config.faults = faults;
        startSimulator(config);
        zen::test::boxes().expect(IDNO, kNoResponse);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(download(60000)) << "still running after " << clock.elapsed() << " ms";
        const qint64 took = clock.elapsed();

        // The failed read: sent as often as its resends allow, no more,
        // within twelve of its bounds.
        QByteArray failed;
        for (const zsim::Exchange &e : m_sim->transcript())
            if (e.request && e.request->letter == 'R' && !e.faults.isEmpty())
                failed = e.wire;
        ASSERT_FALSE(failed.isEmpty());
        std::vector<qint64> sent;
        for (const zsim::Exchange &e : m_sim->transcript())
            if (e.wire == failed)
                sent.push_back(e.ms);
        EXPECT_EQ(sent.size(), 12u);
        const qint64 bound = kShortTimeoutMs + lineMs(KBSMP::longestReply(failed, 0), kFastFloorBaud);
        ASSERT_FALSE(sent.empty());
        EXPECT_LE(sent.back() - sent.front(), 11 * bound + 500);
        // The closing set (one resend, 2 s each) and the pause after it.
        const qint64 closing = 2 * (m_timing.shortSetTimeoutMs + 300) + 2000;
        EXPECT_LE(took, 12 * bound + closing + 3000);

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

    // An x-minute controller with one day of two channels at 15 minutes (96
    // samples a channel), its history code known to the rules.
    zsim::SimConfig xminDay()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
        c.controller.xminInterval = 15;
        c.controller.xminDays = 1;
        c.controller.historyCodeCount = 2;
        c.controller.eventDirs = 1;
        startSimulator(c);
        m_historyCode = codeOf("PC_HI_RES1");
        return c;
    }

    // The rows.
    void rowASilentLine() { endsWithinItsBound({faultRule(zsim::FaultAction::Drop, 'R', kFirst, 0)}); }
    void rowNoiseAfterAReply() { endsWithinItsBound(noiseAfterAReply(kFullSpeedMs)); }
    void rowNoiseAfterAReplyAt5BytesASecond() { endsWithinItsBound(noiseAfterAReply(kSlowStreamMs)); }
    void rowNoiseAfterAReplyOnASerialLink() { endsWithinItsBound(noiseAfterAReply(kFullSpeedMs), zsim::Medium::Pty); }
    void rowAReplyThatNeverEnds() { endsWithinItsBound(aReplyThatNeverEnds(kFullSpeedMs)); }
    void rowAReplyThatNeverEndsAt5BytesASecond() { endsWithinItsBound(aReplyThatNeverEnds(kSlowStreamMs)); }
    void rowABadSumThenNoise() { endsWithinItsBound(aBadSumThenNoise(kFullSpeedMs)); }
    void rowABadSumThenNoiseAt5BytesASecond() { endsWithinItsBound(aBadSumThenNoise(kSlowStreamMs)); }
    void rowRepliesIn4BytePiecesEvery80Ms()
    {
        // 50 bytes a second, below the network floor: the hi-res ring (578
        // bytes, 11.6 s) passes within the default dump time-out (10 s) and
        // its bytes at 1200 baud.
        shortenTableTimeouts(10000);
        m_timing.networkBaud = KCommTiming{}.networkBaud;
        applyTiming();
        zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 5);
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
        startSimulator(c);
        zsim::FaultRule pieces = faultRule(zsim::FaultAction::Fragment, 'H', 1, 0);
        pieces.code = codeOf("PC_HI_RES1");
        pieces.value = 4;
        pieces.ms = 80;
        c.faults = {pieces};
        downloadsWhole(c, 30000);
    }
    void rowAControllerPacedAt1200OverTcpXmin()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
        // A day of one variable at 5 minutes (580 bytes, 5 s on the line).
        c.controller.xminInterval = 5;
        c.controller.xminDays = 1;
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
        c.faults = {paced(1200)};
        downloadsWhole(c, 30000);
        int dayBuffers = 0;
        for (const zsim::Exchange &e : m_sim->transcript())
            dayBuffers += e.dumpBytes >= 578 ? 1 : 0;
        EXPECT_GT(dayBuffers, 0);
    }
    void rowAControllerPacedAt1200OverTcpHiLo()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 5);
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
        c.faults = {paced(1200)};
        downloadsWhole(c, 30000);
    }
    void rowADirectSerialLinkSetTo300Baud()
    {
        // The port's speed is the line's: the events' day buffer (70 bytes)
        // takes 2.3 s at 300 baud, past its time-out (1 s) and its bytes at
        // the network's 1200 baud.
        m_site->m_directSpeed = 300;
        zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 5);
        c.medium = zsim::Medium::Pty;
        c.controller.historyCodeCount = 1;
        c.controller.eventDirs = 1;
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
        // Every dump answered a little late, within its time-out.
        c.faults = {late, lateReplies(250, 'H')};
        downloadsWhole(c, 30000, true);
        EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("the next request waits")));
    }
    void rowAYesToContinueDownloadingWithLateAnswersQueued()
    {
        shortenTableTimeouts();
        m_timing.networkBaud = KCommTiming{}.networkBaud;
        applyTiming();
        zsim::SimConfig c = xminDay();
        // The answers to all twelve transmissions are queued on the line and
        // come while the user is asked.
        zsim::FaultRule queued = onFirstHistoryBuffer(zsim::FaultAction::Queue, false, 12);
        queued.value = 12;
        queued.ms = -1;
        c.faults = {queued};
        zen::test::boxes().expectAfter(0, IDYES, kNoResponse, [this] { m_sim->releaseQueued(); });
        downloadsWhole(c, 30000, true);
        EXPECT_TRUE(zen::test::boxes().boxes().size() == 1);
    }
    void rowAModemReportingConnect38400OnA2400BaudCarrier()
    {
        zsim::SimConfig c = simConfig(QStringLiteral("VEXARD"), 160, 5);
        c.medium = zsim::Medium::Modem;
        c.modem.otherNumbers.connectText = QStringLiteral("CONNECT 38400");
        c.controller.xminInterval = 5;
        c.controller.xminDays = 1;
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
        EXPECT_LT(sent[lost + 2].ms - sent[lost + 1].ms, kShortTimeoutMs);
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
    {"RepliesIn4BytePiecesEvery80Ms", &LineShapes::rowRepliesIn4BytePiecesEvery80Ms},
    {"AControllerPacedAt1200OverTcpXmin", &LineShapes::rowAControllerPacedAt1200OverTcpXmin},
    {"AControllerPacedAt1200OverTcpHiLo", &LineShapes::rowAControllerPacedAt1200OverTcpHiLo},
    {"ADirectSerialLinkSetTo300Baud", &LineShapes::rowADirectSerialLinkSetTo300Baud},
    {"ADumpAnsweredAfterItsTimeOutAndItsResendLaterStill",
     &LineShapes::rowADumpAnsweredAfterItsTimeOutAndItsResendLaterStill},
    {"AYesToContinueDownloadingWithLateAnswersQueued", &LineShapes::rowAYesToContinueDownloadingWithLateAnswersQueued},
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
