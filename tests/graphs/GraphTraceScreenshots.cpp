// Screenshot walk-through of the trace configuration window (for a site and
// for the user defaults) and of the current-values window beside a graph
// (tools/screenshots.sh runs it under Xvfb).

#include "ScreenshotKit.h"
#include "common/KActivityLog.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "graphs/KGraphCVFrame.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphSite.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "sitedb/KSysModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>

namespace {

QString g_out;

void settle(int ms = 300)
{
    zen::test::settle(ms);
}

void save(const QPixmap &pixmap, const QString &name)
{
    zen::test::savePicture(pixmap, zen::test::pictureFile(g_out, name));
}

void shot(QWidget *w, const QString &name)
{
    settle();
    save(w->grab(), name);
}

// A site with a log database of four 15-minute traces over two days and a few events.
class ShotSite : public KGraphSite, public KSiteServices {
public:
    explicit ShotSite(const QString &folder) : m_folder(folder)
    {
        if (Kdbmgr::isOpen())
            m_values.init(m_sys);
        m_mgr = std::make_unique<KLogDBMgr>(this);
        m_mgr->OpenDatabase(m_folder, 5);
    }
    ~ShotSite() override { m_mgr->CloseDatabase(); }

    QString GetName() const override { return QStringLiteral("North Pool"); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_sys; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        return zenMessageBox(text, caption, style);
    }
    KSiteServices &GetSiteServices() override { return *this; }
    KLogDBMgr *GetLogDBMgr() override { return m_mgr.get(); }
    bool HasLogData() override { return true; }
    int GetHistMode() override { return 5; }
    KSystemTbl &GetSystemTbl() override { return m_values; }
    KTraceDefaultsSource *GetTraceDefaults() override { return nullptr; }

    void fill(int firstCtrlDay)
    {
        // pH, ORP, free chlorine and temperature of the shipped codes.
        const std::vector<quint16> channels{0x2000, 0x2001, 0x2002, 0x2003};
        KRSConfigLog *cfg = m_mgr->GetConfigLog(5, 0);
        cfg->CreateTable(std::max<int>(int(channels.size()), KRSConfigLog::kMinXMinChannels));
        cfg->OpenTable();
        KRSLog *log = m_mgr->AddLogTable(5, 0);
        QString name;
        log->CreateTable(0, channels, name);
        cfg->CreateEntry(name, 15, channels);
        zen::db::Batch batch(*m_mgr);
        for (int day = 0; day < 2; ++day)
            for (int minute = 0; minute < 1440; minute += 15) {
                const double t = (day * 1440 + minute) / 1440.0;
                const int values[4] = {int(740 + 25 * std::sin(t * 12.5)), int(650 + 80 * std::cos(t * 6.28)),
                                       int(250 + 60 * std::sin(t * 6.28)), int(780 + 40 * std::sin(t * 3.1))};
                m_mgr->exec(QStringLiteral("INSERT INTO %1 VALUES (%2,%3,%4,%5,%6,%7)")
                                .arg(zen::db::Database::quote(name))
                                .arg(firstCtrlDay + day)
                                .arg(minute)
                                .arg(values[0])
                                .arg(values[1])
                                .arg(values[2])
                                .arg(values[3]));
                m_mgr->noteWrite();
            }
        KRSEvents *ev = m_mgr->GetEvents();
        ev->CreateTable();
        // High chlorine alarm on and off, power saver on (no value codes).
        const struct {
            int minute, bits;
            quint32 body1;
        } events[] = {{640, 0x82, 0xFFFF304Au}, {665, 0x82, 0xFFFF30AAu}, {700, 0x02, 0xFFFF304Au}};
        for (const auto &e : events)
            m_mgr->exec(QStringLiteral("INSERT INTO events VALUES (%1,%2,%3,0,%4,%5,0)")
                            .arg(firstCtrlDay + 1)
                            .arg(e.minute / 60)
                            .arg(e.minute % 60)
                            .arg(e.bits)
                            .arg(qint32(e.body1)));
        m_mgr->noteWrite();
    }

    QString m_folder;
    KSysTypeVer m_sys{QStringLiteral("VEXARD"), QStringLiteral("160")};
    KSystemTbl m_values;
    std::unique_ptr<KLogDBMgr> m_mgr;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication qtApp(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_out);

    // Boxes of the fixture site (it is in no codes database) are answered, never shown.
    zen::ScriptedMessageBoxes boxes;
    boxes.setFailureHandler([](const QString &) {});
    zen::MessageBoxService::install(&boxes);

    KGraphFrameFactory frames;
    CZenthoraApp app;
    app.SetInstaller([&](CMainFrame &) { app.SetChildFrameFactory(&frames); });
    if (!app.InitInstance())
        return 1;
    CMainFrame *main = app.MainFrame();
    main->setGeometry(0, 0, 900, 680);
    main->show();

    QTemporaryDir dir;
    const QDate first(2021, 3, 4);
    ShotSite site(dir.path());
    site.fill(int(QDate(1899, 12, 30).daysTo(first)) + 17165);
    KGraphManager m(&site);
    if (!m.ShowGraph())
        return 1;
    const quint32 colours[] = {0x000000FF, 0x00008000, 0x00C00000, 0x000080FF};
    for (size_t k = 0; k < m.Traces().size() && k < 4; ++k)
        m.Traces()[k]->GetConfig().m_screenLine.m_crColor = colours[k];
    m.Traces()[0]->GetConfig().m_screenLine.SetMarkerIndex(6);
    m.Traces()[1]->GetConfig().m_bAutoScale = 0;
    m.Traces()[2]->GetConfig().m_nYAxisLocation = 1;
    m.Traces()[0]->GetConfig().m_nYAxisLocation = 2;
    m.SaveTraceConfiguration();
    settle();

    // The site's trace window with the pH screen line picked.
    KHistoryTraceFilterFrame *traces = KHistoryTraceFilterFrame::ShowForManager(&m);
    traces->move(40, 40);
    KHistoryTraceFilterView &view = *traces->GetView();
    if (!view.Rows().empty())
        view.SelectLine(view.Rows()[0]->ScreenSample());
    shot(traces, QStringLiteral("graphtrace_site"));
    traces->close();

    // The user default trace settings.
    KSysRootModel root(nullptr);
    KHistoryTraceFilterFrame *defaults = KHistoryTraceFilterFrame::ShowUserDefaults(&root, [] { return true; });
    defaults->move(40, 40);
    defaults->GetView()->SelectLine(defaults->GetView()->Rows()[0]->PrinterSample());
    shot(defaults, QStringLiteral("graphtrace_defaults"));
    KHistoryTraceFilterFrame::CloseUserDefaults();

    // The current values beside the graph, the cursor at 10:30 of the second day (events at 10:40, 11:05 and 11:40).
    // It is placed where the program puts it (beside the graph, sized to its lines), with
    // the event groups shown so that it lists the events of the next hour too.
    if (KGraphViewEvents *lanes = m.GetEventView()) {
        const std::vector<KEventGroup *> order = lanes->GroupsInLaneOrder();
        lanes->ApplyGroupChoice(order, std::vector<bool>(order.size(), true));
    }
    KGraphCVFrame *cv = KGraphFrame::CVWindow(&m, true);
    if (cv && !cv->isVisible())
        cv->ToggleIsShown();
    m.SetValueCursor(m.GetSelectedStart() + 1 + 630.0 / 1440);
    settle(600);
    // Both windows as the screen shows them.
    QPixmap both(1280, 900);
    both.fill(Qt::darkGray);
    QPainter p(&both);
    p.drawPixmap(main->frameGeometry().topLeft(), main->grab());
    if (cv)
        p.drawPixmap(cv->geometry().topLeft(), cv->grab());
    p.end();
    save(both, QStringLiteral("graphtrace_cv"));
    // The screen itself, window manager frames and all.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        save(screen->grabWindow(0), QStringLiteral("graphtrace_cv_screen"));
    zen::MessageBoxService::install(nullptr);
    app.ExitInstance(0);
    return 0;
}
