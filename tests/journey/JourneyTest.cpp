// The program as a technician uses it, from an empty data folder to the
// reopened program: a password-protected site database, a group of sites on
// every kind of link, every site downloaded and checked row by row against
// what its controller served, the status report, the graphs of a hi/lo and an
// x-minute site worked from their windows (date range, zoom, cursor, current
// values, a trace's colour kept, a history export), the weekly schedule at its
// appointed time, and everything found as left after a restart.

#include "JourneyFixture.h"

#include "ConsoleDriver.h"
#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"
#include "graphs/KColorWell.h"
#include "graphs/KDateSpanSelector.h"
#include "graphs/KGraphCVFrame.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KHistoryExport.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "graphs/KPlotAdapter.h"
#include "graphs/KQCustomPlot.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/KStatusReportFrame.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>

#include <memory>

using namespace journey;
using zen::test::boxes;

namespace {

const QString kGroup = QStringLiteral("Aquatic Centre");
// One site per link kind: name, simulator key.
const QString kTcp = QStringLiteral("Main Pool");
const QString kDirect = QStringLiteral("Spa");
const QString kModem = QStringLiteral("Cooling Tower");
const QString kRelay = QStringLiteral("Fountain");

// The global settings: the relay service's host and the default download time.
void fillGlobalSettings(QDialog &dlg)
{
    auto *host = dlg.findChild<QLineEdit *>(QStringLiteral("relayHost"));
    ASSERT_TRUE(host);
    Journey::typeInto(host, QStringLiteral("localhost"));
    auto *time = dlg.findChild<QTimeEdit *>(QStringLiteral("1057"));
    ASSERT_TRUE(time);
    time->setTime(QTime(14, 30));
    auto *ok = dlg.findChild<QAbstractButton *>(QStringLiteral("1024"));
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
}

// The graph window showing `siteName`'s logs, if open.
KGraphFrame *graphWindowOf(CMainFrame &main, const QString &siteName)
{
    for (KGraphFrame *f : main.findChildren<KGraphFrame *>())
        if (f->Caption() == siteName + QStringLiteral(" - Log View") && f->GetGraphManager())
            return f;
    return nullptr;
}

void clickTool(KGraphFrame *f, int id)
{
    QAction *action = f->ToolAction(id);
    ASSERT_TRUE(action) << id;
    ASSERT_TRUE(action->isEnabled()) << id;
    QWidget *button = f->ToolBar()->widgetForAction(action);
    ASSERT_TRUE(button) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// A left-button drag across the plot, as the zoom box is drawn.
void dragAcross(QWidget *plot, QPoint from, QPoint to)
{
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), plot->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(plot, &move);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
}

// Clicks `day` in the date range selector as a user does: the month arrows
// to its page, then its cell.
void clickCalendarDay(KDateSpanSelector &dates, const QDate &day, Qt::KeyboardModifiers modifiers = {})
{
    QCalendarWidget *calendar = dates.Calendar();
    const QDate month(day.year(), day.month(), 1);
    for (int turns = 0; turns < 24; ++turns) {
        const QDate shown(calendar->yearShown(), calendar->monthShown(), 1);
        if (shown == month)
            break;
        auto *arrow = calendar->findChild<QToolButton *>(shown < month ? QStringLiteral("qt_calendar_nextmonth")
                                                                       : QStringLiteral("qt_calendar_prevmonth"));
        ASSERT_TRUE(arrow);
        QTest::mouseClick(arrow, Qt::LeftButton);
    }
    ASSERT_EQ(QDate(calendar->yearShown(), calendar->monthShown(), 1), month);
    auto *view = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_TRUE(view);
    // The grid's edges show the neighbouring months' days too: of the cells
    // with this number, the month's own is the first for a day early in the
    // month and the last for a late one.
    const QString number = QString::number(day.day());
    const QAbstractItemModel *model = view->model();
    QModelIndex cell;
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            if (index.data().toString() == number && (day.day() > 14 || !cell.isValid()))
                cell = index;
        }
    ASSERT_TRUE(cell.isValid()) << day.toString(Qt::ISODate).toStdString();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(cell).center());
}

// How many of the graph's traces draw on screen in `colour`.
int tracesIn(const KGraphManager &m, quint32 colour)
{
    int n = 0;
    for (const auto &t : m.Traces())
        n += t->GetConfig().m_screenLine.m_crColor == colour ? 1 : 0;
    return n;
}

quint32 storedColour(const QColor &c)
{
    return quint32(c.red()) | quint32(c.green()) << 8 | quint32(c.blue()) << 16;
}

} // namespace

TEST_F(Journey, FromAnEmptyFolderToTheReopenedProgram)
{
    SimPlace &tcp = startSim(kTcp, controllerConfig(QStringLiteral("VXB"), 120, 11, zsim::Medium::Tcp));
    SimPlace &pty = startSim(kDirect, controllerConfig(QStringLiteral("VEXARD"), 160, 12, zsim::Medium::Pty));
    // The cooling tower's controller is the one monitored: operator code 1234.
    zsim::SimConfig towerConfig = controllerConfig(QStringLiteral("NCVXW"), 130, 13, zsim::Medium::Modem);
    towerConfig.controller.values = {{QStringLiteral("T4_OP_CODE"), QStringLiteral("1234")},
                                     {QStringLiteral("T4_INSTALLER_CODE"), QStringLiteral("5678")}};
    towerConfig.controller.limits = {{QStringLiteral("T2_PH_SETPOINT"), 600, 800}};
    SimPlace &modem = startSim(kModem, towerConfig);
    SimPlace &relay = startSim(kRelay, controllerConfig(QStringLiteral("NMVEXAR"), 120, 14, zsim::Medium::Relay));
    std::map<QString, SimPlace *> places = {{kTcp, &tcp}, {kDirect, &pty}, {kModem, &modem}, {kRelay, &relay}};

    // An empty folder: the program starts a database of its own and offers a
    // site at once; the technician cancels that.
    ASSERT_TRUE(startProgram());
    EXPECT_TRUE(db().IsDatabaseOpen());
    EXPECT_EQ(m_cancelledWizards, 1);
    EXPECT_TRUE(frame().windowTitle().startsWith(QStringLiteral("Zenthora 3 v")));
    // The codes database is open once the program runs: the tower's pH setpoint is 7.40.
    auto &tower = modem.sim->controller();
    const auto towerValue = [&](const QString &name) { return tower.number(sessiontest::ncvxwCode(name)); };
    tower.setNumber(sessiontest::ncvxwCode(QStringLiteral("T2_PH_SETPOINT")), 740);

    // A database of the plant's own, from the File menu.
    const QString path = m_data + QStringLiteral("/Waterworks.zn");
    m_fileAnswer = [&](int kind) { return kind == int(KSiteDBWnd::FileDialog::NewDatabase) ? path : QString(); };
    menuCommand(KCmd::ID_NEW_DB);
    ASSERT_EQ(db().GetDatabasePath(), path);
    EXPECT_EQ(db().GetRootModel()->GetName(), QStringLiteral("Waterworks"));
    EXPECT_EQ(m_cancelledWizards, 2);

    // Protected by a password.
    boxes().expectPrompt(true, QLatin1String(kPassword));
    boxes().expectPrompt(true, QLatin1String(kPassword));
    boxes().expect(IDOK, QStringLiteral("Password changed successfully"));
    menuCommand(KCmd::ID_DB_PASSWORD);
    EXPECT_TRUE(db().GetRootModel()->HasPassword());

    // Global settings: the relay host and the default auto-download time.
    boxes().expectDialog(fillGlobalSettings);
    menuCommand(KCmd::ID_GLOBAL_SETTINGS);
    EXPECT_EQ(zen::openSettings()->value(QStringLiteral("Relay/Host")).toString(), QStringLiteral("localhost"));
    EXPECT_EQ(db().GetRootModel()->GetDefaultAutoDownloadTime().toDateTime().time(), QTime(14, 30));

    // A group, and in it one site per link.
    select(db().GetRootModel());
    addGroup(kGroup);
    KSysModel *group = node(kGroup);
    ASSERT_TRUE(group);
    select(group);
    addTcpSite(kTcp, tcp.sim->port());
    select(group);
    addDirectSite(kDirect);
    select(group);
    addModemSite(kModem, QStringLiteral("555-0142"));
    select(group);
    addRelaySite(kRelay);
    ASSERT_EQ(group->Children().size(), 4u);
    EXPECT_EQ(site(kTcp)->GetConnectionType(), KSessionSite::TcpIp);
    EXPECT_EQ(site(kDirect)->GetConnectionType(), KSessionSite::Direct);
    EXPECT_EQ(site(kModem)->GetConnectionType(), KSessionSite::Modem);
    EXPECT_EQ(site(kRelay)->GetConnectionType(), KSessionSite::Relay);
    EXPECT_EQ(site(kModem)->GetPhoneNumber(), QStringLiteral("555-0142"));

    // Every site downloaded from the bar: each stored row is what its controller served.
    const std::map<QString, std::vector<Row>> empty = {{QStringLiteral("events"), {}},
                                                       {QStringLiteral("lores"), {}},
                                                       {QStringLiteral("hires"), {}},
                                                       {QStringLiteral("xmin"), {}}};
    for (const QString &name : {kTcp, kDirect, kModem, kRelay}) {
        SCOPED_TRACE(name.toStdString());
        KSysSiteModel *s = site(name);
        ASSERT_TRUE(s);
        ASSERT_TRUE(downloadFromBar(s)) << "the download did not end";
        EXPECT_FALSE(s->IsDownloadFailed()) << s->GetLastFailedText().toStdString();
        EXPECT_EQ(s->GetSysTypeVer().GetSystemType(), places[name]->config.controller.type);
        checkDownloaded(s, *places[name], empty);
        EXPECT_FALSE(events(s).empty());
        const auto attempts = attemptResults(s);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].status, 1) << attempts[0].text.toStdString();
    }
    EXPECT_FALSE(history(site(kTcp), QStringLiteral("hires")).empty());
    EXPECT_FALSE(history(site(kDirect), QStringLiteral("xmin")).empty());

    // The status report of a site, from the bar: the site's latest report,
    // in the program's report window.
    select(site(kTcp));
    db().UpdateMenuForSelection();
    clickBar(1219);
    const void *reportKey = reinterpret_cast<const char *>(static_cast<KSiteNode *>(site(kTcp))) + 1;
    KStatusReportFrame *reportFrame = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (reportFrame = dynamic_cast<KStatusReportFrame *>(m_program->App().FindFrame(reportKey))); },
        5000));
    EXPECT_TRUE(m_desktop.opened.isEmpty());
    QFile report(reportFrame->ReportPath());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << report.fileName().toStdString();
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(report.fileName().contains(QStringLiteral("/StatusReports/")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Site Name:  Main Pool\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Status Report created on:  ")));
    EXPECT_GT(text.count(QStringLiteral("\r\n")), 5) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Lookup error")));
    EXPECT_FALSE(text.contains(QStringLiteral("*********")));

    // The hi/lo site's logs, from the bar: the graph window of the site.
    const auto openGraph = [&](const QString &name) -> KGraphFrame * {
        select(site(name));
        db().UpdateMenuForSelection();
        clickBar(1217);
        KGraphFrame *f = nullptr;
        waitFor([&] { return (f = graphWindowOf(frame(), name)) != nullptr; }, 20000);
        return f;
    };
    const auto closeGraph = [&](KGraphFrame *f) {
        QPointer<KGraphFrame> going(f);
        menuCommand(KCmd::ID_FILE_CLOSE);
        EXPECT_TRUE(waitFor([&] { return going.isNull(); }, 10000)) << "the graph window did not close";
    };
    KGraphFrame *graph = openGraph(kTcp);
    ASSERT_TRUE(graph) << "no graph window for " << kTcp.toStdString();
    KGraphManager *m = graph->GetGraphManager();
    KGraphViewHistory *view = m->GetHistoryView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    ASSERT_FALSE(m->Traces().empty());
    ASSERT_LT(m->GetValidStart(), m->GetValidEnd());

    // The date range from the graph's toolbar: the two newest days with history.
    const QDate base(1899, 12, 30);
    const QDate newest = base.addDays(m->GetValidEnd() - 1);
    const QDate from = std::max(base.addDays(m->GetValidStart()), newest.addDays(-1));
    bool picked = false;
    boxes().expectDialog([&](QDialog &dialog) {
        auto *dates = qobject_cast<KDateSpanSelector *>(&dialog);
        ASSERT_TRUE(dates) << "no date range dialog";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dates));
        clickCalendarDay(*dates, from);
        clickCalendarDay(*dates, newest, Qt::ShiftModifier);
        EXPECT_EQ(dates->First(), from);
        EXPECT_EQ(dates->Last(), newest);
        auto *buttons = dates->findChild<QDialogButtonBox *>();
        ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Ok));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        picked = true;
    });
    clickTool(graph, KCmd::ID_DATE_RANGE);
    EXPECT_TRUE(picked) << "the date range was not picked";
    EXPECT_EQ(m->GetSelectedStart(), int(base.daysTo(from)));
    EXPECT_EQ(m->GetSelectedEnd(), int(base.daysTo(newest)) + 1);

    // Zoom In, a box drawn across the middle of the plot, and Zoom Out.
    KPlotAdapter *plot = view->GetPlot();
    ASSERT_TRUE(plot);
    plot->replot();
    clickTool(graph, 32813);
    ASSERT_TRUE(plot->GetZoomBoxMode());
    {
        const QRect band = plot->Band(0)->rect();
        dragAcross(plot, QPoint(band.left() + band.width() / 4, band.top() + band.height() / 4),
                   QPoint(band.left() + band.width() * 3 / 4, band.bottom() - band.height() / 4));
    }
    ASSERT_EQ(m->GetZoomIndex(), 1);
    EXPECT_LT(m->GetZoomRecord().xmax - m->GetZoomRecord().xmin, m->GetSelectedEnd() - m->GetSelectedStart());
    clickTool(graph, 32814);
    EXPECT_EQ(m->GetZoomIndex(), 0);

    // The current values beside the graph, and the cursor stepped with the arrow keys.
    clickTool(graph, 32774);
    QPointer<KGraphCVFrame> values = KGraphFrame::CVWindow(m, false);
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->isVisible());
    EXPECT_EQ(values->windowTitle(), kTcp + QStringLiteral(" - Values"));
    const double cursor0 = m->GetValueCursor();
    QTest::keyClick(plot, Qt::Key_Left);
    const double cursor1 = m->GetValueCursor();
    QTest::keyClick(plot, Qt::Key_Right);
    QTest::keyClick(plot, Qt::Key_Right);
    const double cursor2 = m->GetValueCursor();
    EXPECT_LE(cursor1, cursor0);
    EXPECT_GT(cursor2, cursor1);
    EXPECT_NEAR(plot->CursorX(), cursor2, 1e-9);
    EXPECT_GT(values->GetTraceList()->count(), 0);

    // History Traces: the first listed trace takes another colour, applied.
    clickTool(graph, KCmd::ID_HISTORY_TRACES);
    QPointer<KHistoryTraceFilterFrame> traces = KHistoryTraceFilterFrame::FindForManager(m);
    ASSERT_TRUE(traces);
    EXPECT_TRUE(traces->isVisible());
    KHistoryTraceFilterView &tv = *traces->GetView();
    ASSERT_FALSE(tv.Rows().empty());
    KHistoryTraceView &row = *tv.Rows()[0];
    QTest::mouseClick(row.ScreenSample(), Qt::LeftButton);
    const int swatch = storedColour(KColorWell::PaletteColour(17)) == row.Edited().m_screenLine.m_crColor ? 19 : 17;
    const quint32 colour = storedColour(KColorWell::PaletteColour(swatch));
    const int before = tracesIn(*m, colour);
    QTest::mouseClick(tv.ColourButton()->Swatches()[swatch], Qt::LeftButton);
    EXPECT_EQ(row.Edited().m_screenLine.m_crColor, colour);
    ASSERT_TRUE(tv.ApplyButton()->isEnabled());
    QTest::mouseClick(tv.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return traces.isNull(); }, 10000)) << "the trace window did not close";
    EXPECT_EQ(tracesIn(*m, colour), before + 1);

    // The graph closed and opened again: the colour is kept.
    closeGraph(graph);
    graph = openGraph(kTcp);
    ASSERT_TRUE(graph) << "the graph did not open again";
    m = graph->GetGraphManager();
    EXPECT_EQ(tracesIn(*m, colour), before + 1);
    closeGraph(graph);

    // The x-minute site's graph, and its history exported from the main menu.
    graph = openGraph(kDirect);
    ASSERT_TRUE(graph) << "no graph window for " << kDirect.toStdString();
    m = graph->GetGraphManager();
    ASSERT_TRUE(m->GetHistoryView());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m->GetHistoryView()));
    EXPECT_FALSE(m->Traces().empty());
    plot = m->GetHistoryView()->GetPlot();
    const double xminCursor = m->GetValueCursor();
    QTest::keyClick(plot, Qt::Key_Left);
    EXPECT_LE(m->GetValueCursor(), xminCursor);
    const QString exported = m_data + QStringLiteral("/spa-export.txt");
    QString proposed;
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &name) {
        proposed = name;
        return exported;
    });
    boxes().expectDialog([](QDialog &d) { d.accept(); });
    menuCommand(KCmd::ID_EXPORT_HISTORY);
    KExportFile::SetSaveDialogForTest({});
    EXPECT_TRUE(proposed.startsWith(kDirect + QStringLiteral(" Export "))) << proposed.toStdString();
    QFile exportFile(exported);
    ASSERT_TRUE(exportFile.open(QIODevice::ReadOnly)) << exported.toStdString();
    const QByteArray exportText = exportFile.readAll();
    EXPECT_GT(exportText.count("\r\n"), 2) << exportText.constData();
    closeGraph(graph);

    // The cooling tower monitored from the bar, over its modem; the access
    // code asked at the start is left empty (view only). The console shows
    // the tree of the shipped file.
    m_monitored = kModem;
    KSysSiteModel *towerSite = site(kModem);
    select(towerSite);
    db().UpdateMenuForSelection();
    // The modem line is free again a few seconds after its last call hung up.
    ASSERT_TRUE(waitFor([&] { return db().Button(1216)->isEnabled(); }, 20000)) << "the modem line stayed busy";
    boxes().expectPrompt(true, QString());
    clickBar(1216);
    ASSERT_TRUE(waitFor([&] { return consolePage() != nullptr && menuItem(QStringLiteral("Water chemistry")); }, 90000))
        << "the console did not show its menu tree";
    ASSERT_EQ(towerSite->GetSession()->getMonitorState(), KProxy::Monitoring);
    EXPECT_EQ(menuItem(QStringLiteral("Setpoints")), nullptr) << "operator menus stay hidden from view only";
    const auto rowOf = [&](const QString &codeName) {
        return consoletest::rowOfCode(grid(), sessiontest::ncvxwCode(codeName));
    };

    // The grid fills with live values.
    ASSERT_TRUE(openMenu(QStringLiteral("Water chemistry")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }, 60000));
    EXPECT_GE(rowOf(QStringLiteral("T2_PH")), 0);

    // Access raised through the access prompt: the operator code opens the
    // operator menus (the site name itself needs more).
    ASSERT_TRUE(openMenu(QStringLiteral("System")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }, 60000));
    const int nameRow = rowOf(QStringLiteral("T1_SITE_NAME"));
    ASSERT_GE(nameRow, 0);
    boxes().expectPrompt(true, QStringLiteral("1234"));
    boxes().expect(IDOK, QStringLiteral("Operator Access does not have permission to modify this value."));
    clickRow(nameRow);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor([&] { return tower.grantedLevel() == 2; }, 60000));
    ASSERT_TRUE(waitFor([&] { return menuItem(QStringLiteral("Setpoints")) != nullptr; }, 60000));

    // The pH setpoint through the grid's entry dialog, taken by the controller.
    ASSERT_TRUE(openMenu(QStringLiteral("Setpoints")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }, 60000));
    const int spRow = rowOf(QStringLiteral("T2_PH_SETPOINT"));
    ASSERT_GE(spRow, 0);
    EXPECT_EQ(consoletest::valueText(grid(), spRow), QStringLiteral("7.40 pH"));
    boxes().expectDialog(consoletest::typeAndOk(QStringLiteral("7.2")));
    clickRow(spRow);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor([&] { return towerValue(QStringLiteral("T2_PH_SETPOINT")) == 720; }, 60000));
    ASSERT_TRUE(waitFor([&] { return consoletest::valueText(grid(), spRow) == QLatin1String("7.20 pH"); }, 60000));
    ASSERT_TRUE(waitSetsDone());

    // The configuration saved from the console's Tools menu into the site's folder.
    ASSERT_TRUE(openMenu(QStringLiteral("Tools")));
    const int saveRow = rowLabelled(QStringLiteral("Save configuration to file"));
    const int loadRow = rowLabelled(QStringLiteral("Load configuration from file"));
    ASSERT_GE(saveRow, 0);
    ASSERT_GE(loadRow, 0);
    const QString cfg = towerSite->getSiteDirectory() + QStringLiteral("/configs/tower.cfg");
    boxes().expect(IDOK, QStringLiteral("Storing VXW Configuration"));
    boxes().expectDialog(consoletest::chooseFile(cfg));
    boxes().expect(IDOK, QStringLiteral("Operation complete."));
    clickRow(saveRow);
    ASSERT_TRUE(waitBoxesAnswered());
    {
        QFile file(cfg);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << cfg.toStdString();
        const QByteArray saved = file.readAll();
        EXPECT_TRUE(saved.contains("\r\n2010\t720\t")) << saved.left(200).toStdString();
    }

    // Someone changes the controller at the panel; loading the file puts it back.
    tower.setNumber(sessiontest::ncvxwCode(QStringLiteral("T2_PH_SETPOINT")), 610);
    boxes().expectDialog(consoletest::chooseFile(cfg));
    boxes().expect(IDOK, QStringLiteral("reconfigure your sytem.  Continue?"));
    clickRow(loadRow);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor([&] { return towerValue(QStringLiteral("T2_PH_SETPOINT")) == 720; }, 60000));
    ASSERT_TRUE(waitSetsDone());

    // The console window moved and sized as the technician likes it, then
    // closed, which stops monitoring and hangs up.
    KOCFrame *consoleWindow = console();
    ASSERT_TRUE(consoleWindow);
    QWidget *consoleShown = consoleWindow->SubWindow() ? static_cast<QWidget *>(consoleWindow->SubWindow())
                                                       : static_cast<QWidget *>(consoleWindow);
    consoleShown->setGeometry(40, 30, 560, 420);
    spin(50);
    const QRect consolePlace = consoleShown->geometry();
    boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
    consoleWindow->close();
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor(
        [&] {
            KProxy *session = towerSite->GetSession();
            return !session || (session->getMonitorState() == KProxy::NotMonitoring &&
                                session->getConnectionState() == KProxy::NotConnected);
        },
        60000));
    EXPECT_TRUE(waitFor([&] { return tower.grantedLevel() == 0; }, 30000));
    EXPECT_EQ(consolePage(), nullptr);
    EXPECT_TRUE(modem.sim->violations().isEmpty()) << modem.sim->violations().join(QLatin1Char('\n')).toStdString();
    zen::ArchiveRect towerRect;
    qint32 towerShow = 0;
    towerSite->GetConsolePlacement(towerRect, towerShow);
    EXPECT_EQ(QRect(towerRect.left, towerRect.top, towerRect.right - towerRect.left, towerRect.bottom - towerRect.top),
              consolePlace);

    // The Site Database bar made wider.
    QDockWidget *bar = frame().SiteDatabaseBar();
    ASSERT_TRUE(bar);
    frame().resizeDocks({bar}, {300}, Qt::Horizontal);
    spin(50);
    const int barWidth = bar->width();

    // The spa downloads by itself every day at the default time. The days are
    // set on the controller's auto-download page of the console; here on the site.
    site(kDirect)->SetWeekdays({1, 1, 1, 1, 1, 1, 1});

    // The site tree bar hidden from the Window menu; the program closed.
    std::map<QString, std::map<QString, std::vector<Row>>> asLeft;
    std::map<QString, size_t> attemptsLeft;
    for (const QString &name : {kTcp, kDirect, kModem, kRelay}) {
        asLeft[name] = allRows(site(name));
        attemptsLeft[name] = attemptResults(site(name)).size();
    }
    closeProgram();

    // The next day the controller has logged more; the program starts a
    // little before the spa's appointment. The clock stands at 14:29:57 for
    // as long as the program takes to start (a loaded machine may take
    // seconds over it, and a program that starts in the appointment's minute
    // plans the spa's download for its next day), and runs on from the
    // appointment once the program has started.
    zsim::SimConfig later = pty.config;
    later.controller.minute = quint16(later.controller.minute + 180);
    SimPlace &ptyLater = startSim(kDirect, later);
    const QDateTime start(QDate::currentDate().addDays(1), QTime(14, 29, 57));
    const QDateTime appointment(start.date(), QTime(14, 30));
    const auto running = std::make_shared<QElapsedTimer>();
    zen::Clock::setSource([start, appointment, running] {
        return running->isValid() ? appointment.addMSecs(running->elapsed()) : start;
    });

    // The same database opens, after its password.
    boxes().expectPrompt(true, QLatin1String(kPassword));
    ASSERT_TRUE(startProgram());
    running->start();
    ASSERT_TRUE(db().IsDatabaseOpen());
    EXPECT_EQ(db().GetDatabasePath(), path);
    group = node(kGroup);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->Children().size(), 4u);
    EXPECT_EQ(site(kTcp)->GetTcpPort(), tcp.sim->port());
    EXPECT_EQ(site(kModem)->GetPhoneNumber(), QStringLiteral("555-0142"));
    EXPECT_EQ(site(kRelay)->GetConnectionType(), KSessionSite::Relay);
    EXPECT_EQ(site(kRelay)->GetRelayAuthCode(), QLatin1String(kRelayAuth));
    EXPECT_EQ(db().GetRootModel()->GetDefaultAutoDownloadTime().toDateTime().time(), QTime(14, 30));
    EXPECT_TRUE(site(kDirect)->IsWeekdaySet(start.date().dayOfWeek() % 7));
    // The windows as left: the bar's width, and the tower's console placement
    // (its window opens there next time).
    {
        QDockWidget *barAgain = frame().SiteDatabaseBar();
        ASSERT_TRUE(barAgain);
        EXPECT_TRUE(barAgain->isVisible());
        EXPECT_NEAR(barAgain->width(), barWidth, 4);
        zen::ArchiveRect rect;
        qint32 show = 0;
        site(kModem)->GetConsolePlacement(rect, show);
        EXPECT_EQ(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top), consolePlace);
        EXPECT_EQ(show, towerShow);
    }

    // The appointment comes: the spa downloads on its own.
    KSysSiteModel *spa = site(kDirect);
    ASSERT_TRUE(waitFor([spa] { return spa->GetSession() != nullptr; }, 90000))
        << "no scheduled download; next " << spa->GetNextAutoDownloadText().toStdString();
    ASSERT_TRUE(waitUntilIdle(spa));
    EXPECT_FALSE(spa->IsDownloadFailed()) << spa->GetLastFailedText().toStdString();
    checkDownloaded(spa, ptyLater, asLeft[kDirect]);
    const auto spaAttempts = attemptResults(spa);
    ASSERT_EQ(spaAttempts.size(), attemptsLeft[kDirect] + 1);
    EXPECT_EQ(spaAttempts.back().status, 1) << spaAttempts.back().text.toStdString();
    EXPECT_GT(history(spa, QStringLiteral("xmin")).size(), asLeft[kDirect][QStringLiteral("xmin")].size());

    // Every other site's rows as left.
    for (const QString &name : {kTcp, kModem, kRelay}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(allRows(site(name)), asLeft[name]);
        EXPECT_EQ(attemptResults(site(name)).size(), attemptsLeft[name]);
    }

    // The hi/lo site's graph keeps the colour its trace was given.
    graph = openGraph(kTcp);
    ASSERT_TRUE(graph) << "no graph window after the restart";
    EXPECT_EQ(tracesIn(*graph->GetGraphManager(), colour), before + 1);
    closeGraph(graph);
    closeProgram();
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}
