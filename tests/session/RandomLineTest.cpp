// Downloads over lines drawn from a seed: replies in pieces of 1 to 64 bytes
// 0 to 120 ms apart, noise bursts of any bytes, duplicated, late and dropped
// replies (dumps among them: answered twice, or after their announcement's
// time-out; reads' replies delivered again after later ones; a dump lost and
// its resend answered at 300 baud; the answers owed to a buffer held back
// and delivered late, after it was answered on a resend or failed; copies of
// the first reply; sets acknowledged with the session code alone, their
// copies among the others), damaged sums. Whatever the line, every request ends within twelve
// of its bounds (docs/line.md), and the download stores exactly what the
// controller served or ends with its cause. A failing row prints its seed;
// ZENTHORA_LINE_SEED=<seed> runs every row with that one.

#include "E2EFixture.h"

#include "LoopLateness.h"
#include "TestEnv.h"
#include "comm/KBSMP.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

using namespace sessiontest;

namespace {

struct RandomLineRow {
    const char *name;
    bool hiLo;
    zsim::Medium medium;
    quint32 seed;
};

void PrintTo(const RandomLineRow &row, std::ostream *os)
{
    *os << row.name << ", seed " << row.seed;
}

// The rows check no time-out: the link's own time-outs (before the system
// table's are read) and one "second" of the table are short. Not the line's
// slowest speed, which makes the bounds.
constexpr int kLineTimeoutMs = 300;
constexpr int kNetworkFloorBaud = KCommTiming{}.networkBaud;
// A dump's cap counts its announced bytes at the slowest speed a site can be set to.
constexpr int kDumpFloorBaud = 300;
// How late a transmission may come after its bound, on top of the time the
// machine held the event loop (the program's timers, the simulator's reads)
// off, as measured.
constexpr int kLateMs = 1000;
// Requests the line is drawn for: several times what a download sends.
constexpr int kDrawnRequests = 600;
// Far above what the rows take (these seeds under three minutes; a drawn line
// whose marked reads are lost waits their bounds, with the answers still owed,
// up to about five), far below forever.
constexpr int kDownloadLimitMs = 400000;

std::optional<quint32> replaySeed()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("ZENTHORA_LINE_SEED").toUInt(&ok);
    return ok ? std::optional<quint32>(seed) : std::nullopt;
}

// Noise: any bytes, the protocol's own (CR, LF, ESC, frame starts) often.
QByteArray noiseBytes(std::mt19937 &rng, int count)
{
    static const char kFraming[] = {'\r', '\n', '\x1b', 'T', 'U', 'I', 'E', '1', '2', '\0'};
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(rng() % 3 == 0 ? kFraming[rng() % sizeof kFraming] : char(rng() % 256));
    return bytes;
}

// What the line does to each request the controller receives, by its
// number, from the `first` on.
std::vector<zsim::FaultRule> drawLine(quint32 seed, int first)
{
    std::mt19937 rng(seed);
    const auto chance = [&rng](unsigned percent) { return rng() % 100 < percent; };
    // The draws added later come from a generator of their own: a seed
    // draws the same line as before, and these on top.
    std::mt19937 more(seed ^ 0x5eedu);
    const auto sometimes = [&more](unsigned percent) { return more() % 100 < percent; };
    std::vector<zsim::FaultRule> rules;
    // Drawn last of all, from a generator of their own: the answers owed to
    // a buffer held back and delivered late, in turn (two to eleven of them
    // answered on a resend; twelve and more, the buffer failed), a controller
    // that acknowledges its sets with the session code alone, copies of the
    // first reply before anything else was answered.
    std::mt19937 owed(seed ^ 0x0bedu);
    if (owed() % 2 == 0) {
        zsim::FaultRule held = faultRule(zsim::FaultAction::Queue, 'H', 1 + int(owed() % 40), 0);
        held.value = 2 + int(owed() % 13);
        held.times = held.value;
        held.ms = int(owed() % 3000);
        rules.push_back(held);
    }
    if (owed() % 2 == 0)
        rules.push_back(faultRule(zsim::FaultAction::SessionAck, 'S', 1, 0));
    if (owed() % 2 == 0) {
        zsim::FaultRule copies = faultRule(zsim::FaultAction::Duplicate, 0, 1, 1);
        copies.request = first;
        copies.where = zsim::FaultRule::After;
        copies.ms = int(owed() % 3000);
        rules.push_back(copies);
    }
    for (int n = first; n <= kDrawnRequests; ++n) {
        // A read's reply delivered again late, after later replies (the
        // short read that clears a suspect buffer among them).
        if (sometimes(6)) {
            zsim::FaultRule copy = faultRule(zsim::FaultAction::Duplicate, 'R', 1, 1);
            copy.request = n;
            copy.where = zsim::FaultRule::After;
            copy.ms = int(more() % 3000);
            rules.push_back(copy);
        }
        // A dump lost, and its resend answered at 300 baud (a long day on a
        // slow line): the next dump waits for a quiet line as long as it took.
        if (sometimes(3)) {
            zsim::FaultRule lost = faultRule(zsim::FaultAction::Drop, 'H', 1, 1);
            lost.request = n;
            rules.push_back(lost);
            zsim::FaultRule slow = faultRule(zsim::FaultAction::Pace, 'H', 1, 1);
            slow.request = n + 1;
            slow.value = kDumpFloorBaud;
            rules.push_back(slow);
        }
        const auto rule = [n](zsim::FaultAction action, char letter = 0) {
            zsim::FaultRule r = faultRule(action, letter, 1, 1);
            r.request = n;
            return r;
        };
        if (chance(8)) {
            rules.push_back(rule(zsim::FaultAction::Drop));
            continue;
        }
        if (chance(85)) {
            zsim::FaultRule pieces = rule(zsim::FaultAction::Fragment);
            pieces.value = 64;
            pieces.ms = 120;
            pieces.seed = int(rng() % 1000000) + 1;
            rules.push_back(pieces);
        }
        // Replies may come twice, late before the next reply, or after the
        // request's bound (answered after its resend). A dump's reply names no
        // channel: its copy, or an answer to its resend, is the same bytes as
        // a buffer already taken (the announcement alone is not copied: the
        // dedicated line shapes check a stray announcement).
        if (chance(8)) {
            rules.push_back(rule(zsim::FaultAction::Duplicate, 'R'));
            rules.push_back(rule(zsim::FaultAction::Duplicate, 'S'));
        }
        if (chance(6)) {
            // The copy of a dump at once or up to 3 s after it.
            zsim::FaultRule twice = rule(zsim::FaultAction::Duplicate, 'H');
            twice.ms = int(rng() % 3000);
            rules.push_back(twice);
        }
        if (chance(6)) {
            // The copy of a dump as a relay delivers a packet again late:
            // after later replies, out of order.
            zsim::FaultRule outOfOrder = rule(zsim::FaultAction::Duplicate, 'H');
            outOfOrder.where = zsim::FaultRule::After;
            outOfOrder.ms = int(rng() % 3000);
            rules.push_back(outOfOrder);
        }
        if (chance(5)) {
            rules.push_back(rule(zsim::FaultAction::LateCopy, 'R'));
            rules.push_back(rule(zsim::FaultAction::LateCopy, 'S'));
        }
        if (chance(10)) {
            zsim::FaultRule late = rule(zsim::FaultAction::Delay, 'R');
            late.ms = int(rng() % 6000);
            rules.push_back(late);
            late.letter = 'S';
            rules.push_back(late);
            // Past the announcement's time-out (608 ms) too.
            late.letter = 'H';
            late.ms = int(rng() % 6000);
            rules.push_back(late);
        }
        if (chance(10)) {
            zsim::FaultRule burst = rule(zsim::FaultAction::Garbage);
            burst.bytes = noiseBytes(rng, 1 + int(rng() % 48));
            const unsigned where = rng() % 4;
            burst.where = where == 0   ? zsim::FaultRule::Inside
                          : where == 1 ? zsim::FaultRule::Before
                                       : zsim::FaultRule::After;
            rules.push_back(burst);
        }
        if (chance(5)) {
            // Noise that runs on into the next requests.
            zsim::FaultRule noise = rule(zsim::FaultAction::Noise);
            noise.ms = 1 + int(rng() % 20);
            noise.value = 1 + int(rng() % 40);
            noise.bytes = noiseBytes(rng, 1 + int(rng() % 16));
            rules.push_back(noise);
        }
        if (chance(4)) {
            // Frames only: a dump damaged the same way twice is taken on purpose.
            rules.push_back(rule(zsim::FaultAction::BadSum, 'R'));
            rules.push_back(rule(zsim::FaultAction::BadSum, 'S'));
        }
    }
    return rules;
}

qint64 lineMs(std::uint32_t bytes, int baud)
{
    return (qint64(bytes) * 10000 + baud - 1) / baud;
}

// How long one transmission of a request may go unanswered: its time-out and
// its longest reply on the slowest line; a dump's cap. (A marked read adds the
// longest replies still owed.)
qint64 boundMs(const zsim::Exchange &e, const KCommTiming &timing)
{
    const QByteArray &wire = e.wire;
    switch (e.request->letter) {
    case 'H':
        return kLineTimeoutMs + lineMs(KBSMP::longestReply(wire, e.request->size), kDumpFloorBaud);
    case 'S':
        // The sets of this download resend at most once: the short set time-out.
        return std::max(timing.shortSetTimeoutMs, kLineTimeoutMs) +
               lineMs(KBSMP::longestReply(wire, 0), kNetworkFloorBaud);
    default:
        return kLineTimeoutMs + lineMs(KBSMP::longestReply(wire, 0), kNetworkFloorBaud);
    }
}

// The boxes a request that failed within its bounds may bring up.
bool namesACause(const QString &text)
{
    return text.startsWith(QLatin1String("No response from controller;")) ||
           text.startsWith(QLatin1String("History buffer checksum error;")) ||
           text.startsWith(QLatin1String("The controller did not answer the read sent before its buffer")) ||
           text.startsWith(QLatin1String("Copies of earlier buffers kept coming")) ||
           text.startsWith(QLatin1String("The line never went quiet"));
}

bool listed(const std::vector<Row> &all, const Row &row)
{
    return std::find(all.begin(), all.end(), row) != all.end();
}

class RandomLine : public E2ETest, public ::testing::WithParamInterface<RandomLineRow> {
protected:
    zsim::SimConfig controller() const
    {
        const RandomLineRow &row = GetParam();
        zsim::SimConfig c;
        if (row.hiLo) {
            // Full rings: dumps of 781 and 877 bytes.
            c = simConfig(QStringLiteral("VXB"), 120, 7);
            c.controller.loEntries = 96;
            c.controller.hiEntries = 144;
        } else {
            // Two full days and today's, 580 bytes a channel. Two of the
            // three channels log 0 (sensors not installed) and one day holds
            // nothing: buffers byte-identical to others, as most controllers
            // in the field send them.
            c = simConfig(QStringLiteral("VEXARD"), 160, 7);
            c.controller.xminInterval = 5;
            c.controller.xminDays = 3;
            c.controller.xminConstantRows = {1, 2};
            c.controller.xminEmptyDays = {0};
        }
        c.controller.historyCodeCount = row.hiLo ? 2 : 3;
        c.controller.eventDirs = 3;
        c.medium = row.medium;
        // A controller sends one reply after the other: pieces of two never mix.
        c.oneReplyAtATime = true;
        return c;
    }

    // Every transmission goes out within its bound after the one before it,
    // no request more than twelve times, and the next request no later than
    // the waits the engine owes the line: a time-out or two after the
    // request before ended, or, a dump or a set after an earlier one of its
    // kind that was sent again, once every answer owed to that one had its
    // time (each no longer than the request took, a bound and a time-out).
    // The last request ends the download within its bound and the closing.
    // `endedAt` is when the download ended, on the simulator's clock or a
    // little before; `machine` measured how long the event loop was held off.
    void everyRequestEndedWithinItsBounds(qint64 endedAt, const zen::test::LoopLateness &machine)
    {
        const qint64 simStart = m_sim->clockStartMs();
        const auto heldOff = [&](qint64 from, qint64 to) {
            return machine.heldOffWithin(simStart + from, simStart + to);
        };
        std::vector<const zsim::Exchange *> sent;
        for (const zsim::Exchange &e : m_sim->transcript())
            if (e.request)
                sent.push_back(&e);
        std::map<char, qint64> owedUntil; // by request letter
        // The longest replies of the transmissions that may still be owed an
        // answer (every one of a request sent more than once, or sent again
        // after the reads between: a dump resent after a marked read, or
        // asked again after its clearing read): a marked read's bound adds
        // them to its own.
        qint64 owedMs = 0;
        for (size_t i = 0; i < sent.size();) {
            size_t end = i + 1;
            while (end < sent.size() && sent[end]->wire == sent[i]->wire)
                ++end;
            size_t afterReads = end;
            while (afterReads < sent.size() && sent[afterReads]->request->letter == 'R')
                ++afterReads;
            const bool sentAgain =
                afterReads > end && afterReads < sent.size() && sent[afterReads]->wire == sent[i]->wire;
            const char letter = sent[i]->request->letter;
            const qint64 bound = boundMs(*sent[i], m_timing) + (letter == 'R' ? owedMs : 0);
            if (end - i > 1 || sentAgain)
                owedMs += qint64(end - i) * (boundMs(*sent[i], m_timing) - kLineTimeoutMs);
            const std::string what = "request " + std::to_string(sent[i]->number) + " (" +
                                     sent[i]->wire.left(8).toHex(' ').toStdString() + "...)";
            EXPECT_LE(end - i, 12u) << what;
            for (size_t k = i + 1; k < end; ++k)
                EXPECT_LE(sent[k]->ms - sent[k - 1]->ms, bound + kLateMs + heldOff(sent[k - 1]->ms, sent[k]->ms))
                    << what << ", transmission " << k - i + 1 << " of " << end - i;
            const qint64 last = sent[end - 1]->ms;
            const qint64 took = last - sent[i]->ms;
            if (end - i > 1 && (letter == 'H' || letter == 'S'))
                owedUntil[letter] = last + bound + qint64(end - i - 1) * (took + bound + kLineTimeoutMs);
            if (end < sent.size()) {
                const qint64 latest =
                    std::max(last + took + 3 * bound + 2 * kLineTimeoutMs, owedUntil[sent[end]->request->letter]);
                EXPECT_LE(sent[end]->ms, latest + kLateMs + heldOff(sent[i]->ms, sent[end]->ms))
                    << "the request after " << what;
            } else {
                EXPECT_LE(endedAt - last, bound + m_timing.disconnectPauseMs + m_timing.shutdownCloseWaitMs + kLateMs +
                                              heldOff(last, endedAt))
                    << "the end after the last " << what;
            }
            i = end;
        }
    }

    // A download that ended with its cause stored nothing the controller did
    // not serve.
    void storedOnlyWhatWasServed()
    {
        const auto served = readServed(m_served);
        const auto subset = [](const std::vector<Row> &stored, const std::vector<Row> &expected, const char *what) {
            for (const Row &row : stored)
                EXPECT_TRUE(listed(expected, row)) << what << " row not served";
        };
        subset(events(), expectedEventRows(served, {}, m_site->m_system), "event");
        const std::vector<int> channels = downloadedChannels();
        if (GetParam().hiLo) {
            subset(rows(QStringLiteral("lores")), expectedRingRows(served, {}, QStringLiteral("LO"), channels),
                   "lo-res");
            subset(rows(QStringLiteral("hires")), expectedRingRows(served, {}, QStringLiteral("HI"), channels),
                   "hi-res");
        } else {
            subset(rows(QStringLiteral("xmin")),
                   expectedXminRows(served, {}, channels, m_config.controller.xminInterval), "x-minute");
        }
    }
};

TEST_P(RandomLine, EveryRequestEndsWithinItsBoundsAndWhatIsStoredWasServed)
{
    const quint32 seed = replaySeed().value_or(GetParam().seed);
    SCOPED_TRACE(::testing::Message() << "line seed " << seed << " (replay: ZENTHORA_LINE_SEED=" << seed << ")");
    RecordProperty("line_seed", std::to_string(seed));

    shortenTableTimeouts(kLineTimeoutMs);
    m_timing.readTimeoutMs = kLineTimeoutMs;
    m_timing.setTimeoutMs = kLineTimeoutMs;
    m_timing.dumpTimeoutMs = kLineTimeoutMs;
    m_timing.networkBaud = kNetworkFloorBaud;
    applyTiming();
    zsim::SimConfig config = controller();
    // The relay service answers its login itself, not over the controller's line.
    config.faults = drawLine(seed, config.medium == zsim::Medium::Relay ? 2 : 1);
    startSimulator(config);
    // The simulator's clock, or a little behind it.
    QElapsedTimer simClock;
    simClock.start();
    KActivityLog::ResetForTest();
    // A request that fails asks the user; the default answer (No) ends the download.
    zen::test::boxes().setFailureHandler([](const QString &) {});

    zen::test::LoopLateness machine;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(download(kDownloadLimitMs)) << "still running after " << clock.elapsed() << " ms";
    const qint64 endedAt = simClock.elapsed();
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    everyRequestEndedWithinItsBounds(endedAt, machine);
    const auto shown = zen::test::boxes().boxes();
    m_site->closeLogs();
    const auto attempts = downloadRows(m_site->m_folder);
    ASSERT_FALSE(attempts.empty()) << (shown.isEmpty() ? std::string() : shown.front().text.toStdString());
    if (attempts[0].status == 1 && shown.isEmpty()) {
        checkDownloadedEverything();
        return;
    }
    // Ended with its cause: told to the user and recorded.
    ASSERT_FALSE(shown.isEmpty()) << "status " << attempts[0].status << ": " << attempts[0].text.toStdString();
    for (const auto &box : shown)
        EXPECT_TRUE(namesACause(box.text)) << box.text.toStdString();
    EXPECT_NE(attempts[0].status, 1) << attempts[0].text.toStdString();
    EXPECT_FALSE(attempts[0].text.isEmpty());
    storedOnlyWhatWasServed();
}

// The x-minute rows' seeds draw copies of a channel's day buffer, in turn
// and out of order.
const RandomLineRow kRows[] = {
    {"HiLoOverTcp", true, zsim::Medium::Tcp, 4093},
    {"XminOverTcp", false, zsim::Medium::Tcp, 20261},
    {"HiLoOverTheRelay", true, zsim::Medium::Relay, 31337},
    {"XminOverTheRelay", false, zsim::Medium::Relay, 777},
};

INSTANTIATE_TEST_SUITE_P(Seeds, RandomLine, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
