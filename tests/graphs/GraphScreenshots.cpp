// Screenshot walk-through of the history graphs (tools/screenshots.sh runs
// it): sites downloaded from the controller simulator, opened in the program's
// main window: a hi/lo graph and an x-minute graph with the value cursor and
// their event lanes, the lanes scrolled, the date range selector, the event
// groups, the print preview of both pages, twelve traces with their legend
// (also zoomed), and the many lanes of a network manager.
//   zen_graphs_screenshots OUT_DIR

#include "../session/E2EFixture.h"
#include "FolderSite.h"
#include "ScreenshotKit.h"
#include "comm/session/KProxy.h"

#include "datadict/Kdbmgr.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KPlotAdapter.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KTabFrame.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>

using namespace sessiontest;

namespace {

QString g_out = QStringLiteral(".");

void settle(int ms = 300)
{
    zen::test::settle(ms);
}

void shot(QWidget *w, const QString &name)
{
    settle();
    zen::test::savePicture(w->grab(), zen::test::pictureFile(g_out, name));
}

// Grabs the next dialog the program runs (the date range selector, the print
// preview) and cancels it.
void shotOfNextDialog(zen::ScriptedMessageBoxes &boxes, const QString &name,
                      const std::function<void(QDialog &)> &prepare = {})
{
    boxes.expectDialog([=](QDialog &dialog) {
        if (prepare)
            prepare(dialog);
        shot(&dialog, name);
        dialog.reject();
    });
}

class GraphScreenshots : public E2ETest {
protected:
    void TestBody() override {}

    // Downloads a site of the type from the simulator; its folder and system.
    void downloadSite(const QString &type, int version, int minutes)
    {
        zsim::SimConfig config = simConfig(type, version, 5);
        config.medium = zsim::Medium::Tcp;
        startSimulator(config);
        ASSERT_TRUE(download());
        // A later download adds the newest hours.
        const int total = config.controller.minute + minutes;
        config.controller.day = uint16_t(config.controller.day + total / 1440);
        config.controller.minute = uint16_t(total % 1440);
        config.controller.seed += 1;
        startSimulator(config);
        ASSERT_TRUE(download());
        m_site->closeLogs();
        m_sim->stop();
        m_nowDay = config.controller.day;
        m_nowMinute = config.controller.minute;
    }

    // A network manager's download brings events only; its history comes
    // from a history file. Here the last days of four node readings are
    // written as such an import writes them, so that the graph can open,
    // with alarms of many nodes (the simulator's events are all of node 1).
    void addNetworkHistory(int days, int nodes)
    {
        const std::vector<quint16> channels{0x2010, 0x2011, 0x2012, 0x2013}; // pH, ORP, chlorine, temperature
        const quint16 interval = 15;
        KLogDBMgr logs(m_site.get());
        ASSERT_TRUE(logs.OpenDatabase(m_site->m_folder, KLogDBMgr::kHistXMin));
        KRSConfigLog *config = logs.GetConfigLog(KLogDBMgr::kHistXMin, 0);
        ASSERT_NE(config, nullptr);
        if (config->TableExists())
            config->OpenTable();
        else
            config->CreateTable(int(channels.size()));
        auto *table = static_cast<KRSLogXMin *>(logs.AddLogTable(KLogDBMgr::kHistXMin, 0));
        ASSERT_NE(table, nullptr);
        QString name;
        table->CreateTable(config->GetNextLogIndex(), channels, name);
        ASSERT_FALSE(name.isEmpty());
        config->CreateEntry(name, interval, channels);
        {
            zen::db::Batch batch(logs);
            for (int d = days - 1; d >= 0; --d) {
                const quint16 day = quint16(m_nowDay - d);
                const int end = d == 0 ? m_nowMinute : 1440 - interval;
                for (int minute = 0; minute <= end; minute += interval) {
                    if (!table->CreateEntry())
                        continue;
                    table->UpdateTimeStamp(day, quint16(minute));
                    const double a = 2 * 3.14159265358979 * ((days - 1 - d) * 1440 + minute) / 1440.0;
                    table->UpdateChannelField(0, quint16(750 + 20 * std::sin(a)));       // pH 7.50
                    table->UpdateChannelField(1, quint16(700 + 40 * std::sin(a + 0.5))); // 700 mV
                    table->UpdateChannelField(2, quint16(200 + 60 * std::cos(a)));       // 2.00 ppm
                    table->UpdateChannelField(3, quint16(800 + 30 * std::sin(a - 1.0))); // 80 degrees
                    table->AppendEntry();
                }
            }
        }
        KRSEvents *events = logs.GetEvents();
        ASSERT_NE(events, nullptr);
        if (events->TableExists())
            events->OpenTable();
        else
            events->CreateTable();
        // Each node: a few alarms (pH high and low, ORP high, temperature
        // high, no flow) on for a while, in time order as a controller logs them.
        const quint16 alarms[] = {0x2020, 0x2021, 0x2025, 0x202a, 0x202c};
        std::mt19937 rng(17);
        std::vector<std::pair<int, QByteArray>> records; // (seconds from the first day, record)
        auto record = [&](int at, quint16 code, bool start) {
            QByteArray r(KRSEvents::kRecordSize, '\0');
            const quint16 day = quint16(m_nowDay - (days - 1) + at / 86400);
            const int s = at % 86400;
            r[0] = char(day & 0xFF);
            r[1] = char(day >> 8);
            r[2] = char(s / 3600);
            r[3] = char(s / 60 % 60);
            r[4] = char(s % 60);
            r[5] = char(0x02 | KEvent::kFlagFullCode | (start ? KEvent::kFlagStart : 0));
            r[6] = char(code & 0xFF);
            r[7] = char(code >> 8);
            r[8] = r[9] = char(0xFF); // no value code
            r[10] = char(start ? 1 : 0);
            records.emplace_back(at, r);
        };
        // Over the last two days, which the graph shows.
        const int begin = (days - 2) * 86400;
        const int end = ((days - 1) * 1440 + m_nowMinute) * 60;
        for (int node = 0; node < nodes; ++node) {
            for (quint16 alarm : alarms) {
                if (rng() % 3 == 0)
                    continue;
                const int on = begin + int(rng() % uint32_t(end - begin - 7200));
                const int off = on + 1800 + int(rng() % uint32_t(qMin(end - on - 1800, 8 * 3600)));
                record(on, quint16(alarm + node * 0x80), true);
                record(off, quint16(alarm + node * 0x80), false);
            }
        }
        std::stable_sort(records.begin(), records.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        {
            zen::db::Batch batch(logs);
            for (const auto &[at, r] : records)
                events->AddNewEntry(r, 0, m_site->GetSysTypeVer());
        }
        logs.CloseDatabase();
    }

    int m_nowDay = 0;
    int m_nowMinute = 0;

public:
    using E2ETest::SetUp;
    using E2ETest::TearDown;

    void Run()
    {
        // A box would stop the walk: each is answered and printed.
        zen::ScriptedMessageBoxes boxes;
        boxes.setFailureHandler([](const QString &text) { std::printf("box: %s\n", qPrintable(text)); });
        zen::MessageBoxService::install(&boxes);
        // The downloads use the test codes database; the program opens its own.
        downloadSite(QStringLiteral("VXB"), 120, 240);
        const QString hiLoFolder = m_site->m_folder;
        const KSysTypeVer hiLoSystem = m_site->GetSysTypeVer();
        TearDown();
        SetUp();
        downloadSite(QStringLiteral("VEXARD"), 160, 240);
        const QString xminFolder = m_site->m_folder;
        const KSysTypeVer xminSystem = m_site->GetSysTypeVer();
        TearDown();
        SetUp();
        downloadSite(QStringLiteral("NMVEXAR"), 120, 240);
        addNetworkHistory(3, 32);
        const QString nmFolder = m_site->m_folder;
        const KSysTypeVer nmSystem = m_site->GetSysTypeVer();
        TearDown();

        KGraphFrameFactory factory;
        CZenthoraApp app;
        app.SetInstaller([&](CMainFrame &) { app.SetChildFrameFactory(&factory); });
        if (!app.InitInstance()) {
            std::printf("FAILED: the program did not start\n");
            return;
        }
        CMainFrame *main = app.MainFrame();
        main->resize(1280, 860);
        main->show();
        settle();

        auto open = [&](graphtest::FolderGraphSite &site, int days) {
            auto m = std::make_unique<KGraphManager>(&site);
            if (KRSConfigGraph *g = m->GraphConfigRS()) {
                g->SetSelectedDateRangeStart(0);
                g->SetSelectedDateRangeEnd(60000);
            }
            if (!m->ShowGraph())
                return m;
            m->SetDateRange(m->GetValidEnd() - days, m->GetValidEnd() - 1);
            // The user shows every event group.
            if (KGraphViewEvents *lanes = m->GetEventView()) {
                const auto order = lanes->GroupsInLaneOrder();
                lanes->ApplyGroupChoice(order, std::vector<bool>(order.size(), true));
            }
            settle();
            return m;
        };
        auto frameOf = [&](KGraphManager &m) {
            return qobject_cast<KGraphFrame *>(
                app.FindFrame(static_cast<KRebuildableGraph *>(KGraphFrameLink::For(&m))));
        };

        {
            graphtest::FolderGraphSite site(hiLoFolder, hiLoSystem);
            auto m = open(site, 2);
            if (KGraphFrame *f = frameOf(*m)) {
                m->SetValueCursor(m->GetSelectedStart() + 0.55);
                shot(main, QStringLiteral("graphs_hilo"));
                shotOfNextDialog(boxes, QStringLiteral("graphs_date_range"));
                f->OnCommand(32781);
                settle();
                shotOfNextDialog(boxes, QStringLiteral("graphs_event_groups"));
                f->OnCommand(32782);
                settle();
                shotOfNextDialog(boxes, QStringLiteral("graphs_print_preview"),
                                 [](QDialog &box) { box.resize(1100, 760); });
                f->OnCommand(57609);
                shotOfNextDialog(boxes, QStringLiteral("graphs_print_preview_lanes"), [](QDialog &box) {
                    box.resize(1100, 760);
                    if (auto *w = box.findChild<QPrintPreviewWidget *>())
                        w->setCurrentPage(2);
                });
                f->OnCommand(57609);
                // Twelve traces with their legend, then zoomed: the legend keeps clear of traces and labels.
                const auto &traces = m->Traces();
                for (size_t k = 0; k < traces.size(); ++k)
                    traces[k]->GetConfig().m_nIsShown = k < 12 ? 1 : 0;
                m->SaveTraceConfiguration();
                if (!m->GetLegendShown())
                    m->ToggleIsLegendShown();
                settle();
                std::printf("twelve traces: %zu traces, %d in the legend\n", traces.size(),
                            m->GetHistoryView()->GetPlot()->legend->itemCount());
                shot(main, QStringLiteral("graphs_hilo_twelve_traces"));
                m->ZoomToBox(m->GetSelectedStart() + 0.6, m->GetSelectedStart() + 0.9, 0, 0.8, 0.3, false);
                settle();
                shot(main, QStringLiteral("graphs_hilo_twelve_traces_zoomed"));
            }
            m->DestroyWindows();
            settle();
        }
        {
            graphtest::FolderGraphSite site(xminFolder, xminSystem);
            auto m = open(site, 1);
            if (KGraphFrame *f = frameOf(*m)) {
                m->SetValueCursor(m->GetSelectedStart() + 0.4);
                shot(main, QStringLiteral("graphs_xmin"));
                // The main window made narrower, then wider: the lanes keep the history plot's time axis.
                if (QMdiSubWindow *sub = f->SubWindow())
                    sub->showMaximized();
                main->resize(1000, 800);
                settle();
                main->resize(1240, 840);
                settle();
                shot(main, QStringLiteral("graphs_xmin_resized"));
                // Zoomed in on the afternoon; the lane row made lower, its lanes scrolled down.
                m->ZoomToBox(m->GetSelectedStart() + 0.5, m->GetSelectedStart() + 0.75, 0, 1, 0, true);
                const QList<int> sizes = f->Splitter()->sizes();
                f->Splitter()->setSizes({sizes[0] + sizes[1] - 130, 130});
                settle();
                if (KGraphViewEvents *lanes = m->GetEventView())
                    lanes->ScrollTo(lanes->VerticalScrollBar()->maximum());
                shot(main, QStringLiteral("graphs_xmin_zoomed_scrolled"));
            }
            m->DestroyWindows();
            settle();
        }
        {
            // The network manager: a lane per node and event group, scrolled down.
            graphtest::FolderGraphSite site(nmFolder, nmSystem);
            auto m = open(site, 2);
            if (frameOf(*m)) {
                if (KGraphViewEvents *lanes = m->GetEventView())
                    lanes->ScrollTo(lanes->VerticalScrollBar()->maximum() / 2);
                shot(main, QStringLiteral("graphs_nm_lanes_scrolled"));
            }
            m->DestroyWindows();
            settle();
        }
        app.ExitInstance(0);
        zen::MessageBoxService::install(nullptr);
    }
};

} // namespace

TEST(GraphScreenshots, Walk)
{
    GraphScreenshots walk;
    walk.SetUp();
    walk.Run();
    walk.TearDown();
}

int main(int argc, char *argv[])
{
    QApplication qtApp(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    return RUN_ALL_TESTS();
}
