// Screenshot walk-through of the history graphs (tools/screenshots.sh runs
// it): sites downloaded from the controller simulator, opened in the program's
// main window: a hi/lo graph and an x-minute graph with the value cursor and
// their event lanes, the lanes scrolled, the date range selector and the
// print preview of both pages.
//   zen_graphs_screenshots OUT_DIR

#include "../session/E2EFixture.h"
#include "FolderSite.h"
#include "comm/session/KProxy.h"

#include "datadict/Kdbmgr.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KPlotAdapter.h"
#include "logdb/KRSConfigGraph.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KTabFrame.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

QString g_out = QStringLiteral(".");

void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

void shot(QWidget *w, const QString &name)
{
    settle();
    const QString file = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = w->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
}

// Grabs the next modal box (the date range selector, the print preview) and closes it.
void shotOfNextModal(const QString &name, const std::function<void(QWidget *)> &prepare = {})
{
    QTimer::singleShot(0, [=] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box) {
            std::printf("FAILED %s: no box\n", qPrintable(name));
            return;
        }
        if (prepare)
            prepare(box);
        shot(box, name);
        box->close();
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
    }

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
                shotOfNextModal(QStringLiteral("graphs_date_range"));
                f->OnCommand(32781);
                settle();
                shotOfNextModal(QStringLiteral("graphs_print_preview"), [](QWidget *box) { box->resize(1100, 760); });
                f->OnCommand(57609);
                shotOfNextModal(QStringLiteral("graphs_print_preview_lanes"), [](QWidget *box) {
                    box->resize(1100, 760);
                    if (auto *w = box->findChild<QPrintPreviewWidget *>())
                        w->setCurrentPage(2);
                });
                f->OnCommand(57609);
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
