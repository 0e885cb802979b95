// Downloads from the simulator over a pseudo-terminal, paced to 38400 baud:
// how much of the download is the program's own time, and how close the
// whole download comes to the time its bytes need on the line.
//
// The simulator runs in its own thread and sends every reply in pieces of 38
// bytes 10 ms apart (3800 bytes/s, just under the 3840 of 38400 baud 8N1).
// Figures:
//   own_cpu_pct   the program thread's CPU time, in % of the download's time
//                 (everything it did: collecting bytes, parsing, storing,
//                 building the next request)
//   turnaround_ms   the median time, in the program's thread, from taking
//                 in the last byte of a reply to writing the next request
//   turnaround_pct  those times summed, in % of the download's time
//   vs_line       the download's time / the time its bytes need at 38400 baud
//   vs_needed     the download's time / the time the bytes of every distinct
//                 request and its reply need (a request sent again with the
//                 same bytes, a buffer asked for twice among them, counted
//                 once): what a fault the line does not have costs
//   lost_seconds  the time from each transmission the line lost to the one
//                 after it (its time-out: what the loss itself costs)

#include "FakeSite.h"

#include "comm/KComManager.h"
#include "comm/session/KProxy.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/serial/SerialPortMap.h"
#include "platform/ui/MessageBox.h"
#include "sim/Simulator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kChunk = 38;
constexpr int kChunkMs = 10;
constexpr double kLineBytesPerSecond = 38400.0 / 10.0;

// Unattended: every box takes its default button.
class DefaultBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &, const QString &, unsigned style) override
    {
        ++count;
        return zen::messageBoxDefaultButton(style);
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
    int count = 0;
};

// The engine's own turnarounds: from a reply taken in whole to the next
// request written, both seen in the engine's thread. A resend follows no
// reply and counts for nothing.
struct Turnarounds {
    std::optional<std::chrono::steady_clock::time_point> replyTaken;
    std::vector<double> seconds;
};
Turnarounds turnarounds;

void noteTiming(KComManager::TimingPoint point)
{
    const auto now = std::chrono::steady_clock::now();
    if (point == KComManager::TimingPoint::ReplyTaken) {
        turnarounds.replyTaken = now;
    } else if (turnarounds.replyTaken) {
        turnarounds.seconds.push_back(std::chrono::duration<double>(now - *turnarounds.replyTaken).count());
        turnarounds.replyTaken.reset();
    }
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runDownload(benchmark::State &state, zsim::SimConfig config)
{
    QTemporaryDir folder;
    const QString codes = zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kCodesDatabaseFile);
    if (!Kdbmgr::create(codes)) {
        state.SkipWithError("no codes database");
        return;
    }
    DefaultBoxes boxes;
    zen::MessageBoxService::install(&boxes);
    // The download's own faults, then the pace of every reply.
    const std::vector<zsim::FaultRule> faults = config.faults;

    for (auto _ : state) {
        config.medium = zsim::Medium::Pty;
        zsim::FaultRule pace;
        pace.action = zsim::FaultAction::Fragment;
        pace.times = 0;
        pace.value = kChunk;
        pace.ms = kChunkMs;
        config.faults = faults;
        config.faults.push_back(pace);

        QThread simThread;
        auto *sim = new zsim::Simulator(config);
        sim->moveToThread(&simThread);
        simThread.start();
        bool started = false;
        QMetaObject::invokeMethod(
            sim, [&] { started = sim->start(); }, Qt::BlockingQueuedConnection);
        if (!started) {
            state.SkipWithError("simulator did not start");
            break;
        }
        zen::SerialPortMap::setDevicePath(0, sim->ptyPath());

        const QString siteFolder = folder.filePath(QStringLiteral("site%1").arg(state.iterations()));
        QDir().mkpath(siteFolder);
        sessiontest::FakeSite site(siteFolder);
        site.m_connectionType = KSessionSite::Direct;
        site.m_port = 0;
        KProxy session(&site);

        turnarounds = {};
        KComManager::setTimingProbe(noteTiming);
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuSeconds();
        session.startDownload();
        while (session.getConnectionState() != KProxy::NotConnected || session.isDownloading() ||
               session.getAttempt().GetState() != KDownloadAttempt::Idle) {
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double cpu = threadCpuSeconds() - cpuStart;
        const double total = double(clock.nsecsElapsed()) / 1e9;
        KComManager::setTimingProbe(nullptr);

        // Bytes on the line both ways, from the simulator's record.
        std::vector<zsim::Exchange> transcript;
        QMetaObject::invokeMethod(
            sim, [&] { transcript = sim->transcript(); }, Qt::BlockingQueuedConnection);
        qint64 bytes = 0;
        qint64 needed = 0;
        QSet<QByteArray> asked;
        for (const zsim::Exchange &e : transcript) {
            bytes += e.wire.size() + e.reply.size() + e.dumpBytes;
            if (!asked.contains(e.wire)) {
                asked.insert(e.wire);
                needed += e.wire.size() + e.reply.size() + e.dumpBytes;
            }
        }
        double lost = 0;
        for (size_t i = 0; i + 1 < transcript.size(); ++i)
            if (transcript[i].faults.contains(QStringLiteral("drop")))
                lost += double(transcript[i + 1].ms - transcript[i].ms) / 1000.0;
        double gaps = 0;
        for (double gap : turnarounds.seconds)
            gaps += gap;
        // The longest turnarounds, with the reply before them and the request
        // after: they make most of the sum.
        std::vector<size_t> order(turnarounds.seconds.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [](size_t a, size_t b) { return turnarounds.seconds[a] > turnarounds.seconds[b]; });
        double longest = 0;
        for (size_t n = 0; n < std::min<size_t>(10, order.size()); ++n) {
            const size_t i = order[n];
            longest += turnarounds.seconds[i];
            const auto describe = [&](size_t at) {
                if (at >= transcript.size() || !transcript[at].request)
                    return QString();
                const zsim::Request &r = *transcript[at].request;
                return QStringLiteral("%1%2 %3 (%4 dump bytes)")
                    .arg(QChar::fromLatin1(r.letter))
                    .arg(QChar::fromLatin1(r.letter == 'H' ? char(r.kind) : r.sub))
                    .arg(r.letter == 'H' ? r.code : (r.codes.empty() ? r.first : r.codes.front()), 4, 16, QLatin1Char('0'))
                    .arg(transcript[at].dumpBytes);
            };
            fprintf(stderr, "turnaround %zu of %zu: %.1f ms, after %s, before %s\n", i, order.size(),
                    1000.0 * turnarounds.seconds[i], qPrintable(describe(i)), qPrintable(describe(i + 1)));
        }
        const double line = double(bytes) / kLineBytesPerSecond;
        state.SetIterationTime(total);
        state.counters["seconds"] = total;
        state.counters["own_cpu_pct"] = 100.0 * cpu / total;
        state.counters["turnaround_ms"] = 1000.0 * median(turnarounds.seconds);
        state.counters["turnaround_pct"] = 100.0 * gaps / total;
        state.counters["longest10_ms"] = 1000.0 * longest;
        state.counters["line_seconds"] = line;
        state.counters["vs_line"] = total / line;
        state.counters["vs_needed"] = total / (double(needed) / kLineBytesPerSecond);
        state.counters["lost_seconds"] = lost;
        state.counters["requests"] = double(transcript.size());
        state.counters["bytes"] = double(bytes);
        state.counters["boxes"] = boxes.count;

        site.closeLogs();
        QMetaObject::invokeMethod(
            sim,
            [&] {
                sim->stop();
                delete sim;
            },
            Qt::BlockingQueuedConnection);
        simThread.quit();
        simThread.wait();
    }
    zen::SerialPortMap::setDevicePath(0, QString());
    zen::MessageBoxService::install(nullptr);
    Kdbmgr::destroy();
}

void BM_XminDownload60Days24Channels(benchmark::State &state)
{
    zsim::SimConfig config;
    config.controller.type = QStringLiteral("VEXARD");
    config.controller.version = 160;
    config.controller.xminInterval = 5;
    config.controller.xminDays = 60;
    for (const char *code : {"0x2000", "0x2003", "0x2004", "0x2005", "0x2010", "0x2011", "0x2012", "0x2013",
                             "0x2014", "0x2015", "0x2016", "0x2017", "0x2018", "0x2019", "0x201a", "0x201b",
                             "0x201c", "0x2020", "0x2021", "0x3000", "0x3001", "0x3002", "0x3003", "0x3004"})
        config.controller.historyCodes << QString::fromLatin1(code);
    runDownload(state, config);
}

// A month of a controller whose uninstalled sensors log 0 all day (their
// channels' buffers byte-identical), with days when nothing was logged.
zsim::SimConfig constantChannelsAndEmptyDays()
{
    zsim::SimConfig config;
    config.controller.type = QStringLiteral("VEXARD");
    config.controller.version = 160;
    config.controller.xminInterval = 5;
    config.controller.xminDays = 30;
    for (const char *code : {"0x2000", "0x2003", "0x2004", "0x2005", "0x2010", "0x2011", "0x2012", "0x2013"})
        config.controller.historyCodes << QString::fromLatin1(code);
    config.controller.xminConstantRows = {2, 5, 6};
    config.controller.xminEmptyDays = {3, 11, 12, 20, 27};
    return config;
}

// The `at`-th request of a letter lost once, answered on its resend.
zsim::FaultRule lostOnce(char letter, int at)
{
    zsim::FaultRule lost;
    lost.action = zsim::FaultAction::Drop;
    lost.letter = letter;
    lost.at = at;
    lost.times = 1;
    return lost;
}

// Most controllers in the field: sensors not installed log 0 all day (their
// channels' buffers byte-identical), and days with nothing logged. A healthy
// line downloads them at its speed: vs_needed as close to 1 as vs_line.
void BM_XminDownloadConstantChannelsAndEmptyDays(benchmark::State &state)
{
    zsim::SimConfig config = constantChannelsAndEmptyDays();
    runDownload(state, config);
}

// The same download with one read lost once during the set-up and answered
// on its resend: it costs that read's time-out (lost_seconds) and nothing
// more: seconds less lost_seconds within 1.05x of the download above, and
// one request more (the resend), no buffer asked for twice.
void BM_XminDownloadConstantChannelsAndEmptyDaysAfterALostRead(benchmark::State &state)
{
    zsim::SimConfig config = constantChannelsAndEmptyDays();
    config.faults = {lostOnce('R', 2)};
    runDownload(state, config);
}

// The same download with one dump request lost once mid-download and
// answered on its resend: it costs that request's time-out (lost_seconds) and
// one short marked read before the next buffer, nothing more: seconds less
// lost_seconds within 1.05x of the download without the loss.
void BM_XminDownloadConstantChannelsAndEmptyDaysAfterALostBufferRequest(benchmark::State &state)
{
    zsim::SimConfig config = constantChannelsAndEmptyDays();
    config.faults = {lostOnce('H', 120)};
    runDownload(state, config);
}

void BM_HiLoFullDownload(benchmark::State &state)
{
    zsim::SimConfig config;
    config.controller.type = QStringLiteral("VXB");
    config.controller.version = 120;
    config.controller.historyCodeCount = 12;
    config.controller.loEntries = 240;
    config.controller.hiEntries = 480;
    runDownload(state, config);
}

BENCHMARK(BM_HiLoFullDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_XminDownload60Days24Channels)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_XminDownloadConstantChannelsAndEmptyDays)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_XminDownloadConstantChannelsAndEmptyDaysAfterALostRead)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_XminDownloadConstantChannelsAndEmptyDaysAfterALostBufferRequest)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QTemporaryDir data;
    if (qEnvironmentVariableIsEmpty("ZENTHORA_DATA_DIR"))
        qputenv("ZENTHORA_DATA_DIR", data.path().toUtf8());
    zen::setSettingsFolderForTest(data.filePath(QStringLiteral("settings")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
