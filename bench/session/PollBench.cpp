// Monitoring 200 values of an NCVXW over a pseudo-terminal paced to 38400
// baud: how long one pass through the poll list takes against the time its
// bytes need on the line, and how much of it is the program's own CPU time.
//
// The simulator runs in its own thread and sends every reply in pieces of 38
// bytes 10 ms apart (3800 bytes/s, just under the 3840 of 38400 baud 8N1).
// Figures, over ten passes after the first:
//   pass_seconds  wall time of one pass (10 requests of 20 codes)
//   line_seconds  time the pass's bytes (requests and replies) need at 38400 baud
//   vs_line       pass_seconds / line_seconds (target: at most 1.1)
//   own_cpu_pct   the program thread's CPU time in % of the pass time (target: under 5)
//   vs_reply_line pass_seconds / the time of the replies alone (a pty passes
//                 the requests at once, so only the replies are paced)

#include "FakeSite.h"

#include "comm/session/KPollModel.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

constexpr int kChunk = 38;
constexpr int kChunkMs = 10;
constexpr double kLineBytesPerSecond = 38400.0 / 10.0;
constexpr int kValues = 200;
constexpr int kRequestsPerPass = kValues / 20;
constexpr int kPasses = 10;

// Unattended: the access code is empty (view only), every box takes its default button.
class ViewOnlyBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &, const QString &, unsigned style) override
    {
        ++count;
        return zen::messageBoxDefaultButton(style);
    }
    bool promptText(const zen::PromptRequest &, QString &answer) override
    {
        answer.clear();
        return true;
    }
    int count = 0;
};

// A displayed value that only takes note of its changes.
class CountingModel : public KPollModel {
public:
    CountingModel(KProxy *session, quint16 code) : m_code(code) { SetPollValue(session->getPollValue(this)); }
    quint16 GetPollCode() const override { return m_code; }
    bool IsInitialised() const override { return m_initialised; }
    void SetInitialised(bool initialised) override { m_initialised = initialised; }
    bool IsValueNonZero() const override { return false; }
    QString GetValueText(bool) const override { return {}; }
    QString GetLabel() override { return {}; }
    void OnValueChanged(bool) override
    {
        m_initialised = true;
        ++changes;
    }
    quint16 m_code;
    bool m_initialised = false;
    int changes = 0;
};

double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_Poll200ValuesAt38400(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString codes = zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kCodesDatabaseFile);
    if (!Kdbmgr::create(codes)) {
        state.SkipWithError("no codes database");
        return;
    }
    ViewOnlyBoxes boxes;
    zen::MessageBoxService::install(&boxes);

    for (auto _ : state) {
        zsim::SimConfig config;
        config.controller.type = QStringLiteral("NCVXW");
        config.controller.version = 130;
        config.controller.liveTickMs = 100;
        config.medium = zsim::Medium::Pty;
        zsim::FaultRule pace;
        pace.action = zsim::FaultAction::Fragment;
        pace.times = 0;
        pace.value = kChunk;
        pace.ms = kChunkMs;
        config.faults = {pace};

        QThread simThread;
        auto *sim = new zsim::Simulator(config);
        sim->moveToThread(&simThread);
        simThread.start();
        std::atomic<int> handled{0};
        QObject::connect(
            sim, &zsim::Simulator::requestHandled, sim, [&handled](int) { ++handled; }, Qt::DirectConnection);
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
        auto session = std::make_unique<KProxy>(&site);

        // 200 two-byte values of the controller, the alarm summary among them.
        std::vector<std::unique_ptr<CountingModel>> models;
        std::vector<KPollModel *> list;
        std::vector<quint16> available;
        for (const zsim::CodeRow &row : sim->controller().db().codes())
            if (sim->controller().kindOf(row.code) == zsim::ValueKind::Uint16 && row.code != 0xFFFF &&
                std::find(available.begin(), available.end(), row.code) == available.end())
                available.push_back(row.code);
        for (int i = 0; i < kValues; ++i) {
            models.push_back(std::make_unique<CountingModel>(session.get(), available[size_t(i) % available.size()]));
            list.push_back(models.back().get());
        }
        session->setPollList(list, true);

        session->startMonitoring();
        while (session->getMonitorState() != KProxy::Monitoring)
            spin(2);
        // Past the first pass, then ten passes measured. The wait wakes only
        // when the simulator has answered a request, so it costs no CPU time.
        const auto waitHandled = [&](int count) {
            QEventLoop loop;
            QObject::connect(
                sim, &zsim::Simulator::requestHandled, &loop,
                [&](int) {
                    if (handled.load() >= count)
                        loop.quit();
                },
                Qt::QueuedConnection);
            if (handled.load() < count)
                loop.exec();
        };
        const int from = handled.load() + kRequestsPerPass;
        waitHandled(from);
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuSeconds();
        const int to = from + kPasses * kRequestsPerPass;
        waitHandled(to);
        const double cpu = threadCpuSeconds() - cpuStart;
        const double total = double(clock.nsecsElapsed()) / 1e9;

        std::vector<zsim::Exchange> transcript;
        QMetaObject::invokeMethod(
            sim, [&] { transcript = sim->transcript(); }, Qt::BlockingQueuedConnection);
        qint64 bytes = 0;
        qint64 replyBytes = 0;
        for (size_t i = size_t(from); i < size_t(to) && i < transcript.size(); ++i) {
            bytes += transcript[i].wire.size() + transcript[i].reply.size();
            replyBytes += transcript[i].reply.size();
        }
        const double line = double(bytes) / kLineBytesPerSecond / kPasses;
        const double pass = total / kPasses;
        state.SetIterationTime(pass);
        state.counters["pass_seconds"] = pass;
        state.counters["line_seconds"] = line;
        state.counters["vs_line"] = pass / line;
        // A pty passes the requests at once: the paced direction alone.
        state.counters["vs_reply_line"] = pass / (double(replyBytes) / kLineBytesPerSecond / kPasses);
        state.counters["own_cpu_pct"] = 100.0 * cpu / total;
        state.counters["bytes_per_pass"] = double(bytes) / kPasses;
        state.counters["boxes"] = boxes.count;

        // Stop as the user does: the permission is cleared, then the link.
        session->abortSession(false);
        QElapsedTimer stopping;
        stopping.start();
        while (session->getConnectionState() != KProxy::NotConnected && stopping.elapsed() < 20000)
            spin(5);
        session.reset();
        models.clear();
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

BENCHMARK(BM_Poll200ValuesAt38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
