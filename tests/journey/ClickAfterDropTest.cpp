// A click on the bar just after a modem session ends, given as the user
// gives it: the modem waits out its reset after the hang-up, and a Monitor
// or Download asked meanwhile is kept and runs when the wait ends; two kept
// clicks both run, in the order given. The bar shows enabled what the window
// takes, its tips saying the modem is still in use. A kept click the site
// cannot take when its turn comes (another site took the modem, or the line
// still waits after the limit) is told, with the reason the tip gives.

#include "JourneyFixture.h"

#include "TestEnv.h"
#include "comm/KPortTables.h"
#include "comm/session/KProxy.h"
#include "console/KOCFrame.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysSiteModel.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace journey;
using zen::test::boxes;

namespace {

const QString kTower = QStringLiteral("Cooling Tower");
const QString kAnnex = QStringLiteral("Annex Tower");
const QString kModemInUse = QStringLiteral("The selected modem for this site (Bench Modem) is currently in use.");

class ClickAfterDrop : public Journey {
protected:
    // The modem site, downloaded once from the bar and come to rest: its
    // call has just been hung up.
    KSysSiteModel *towerAfterADownload()
    {
        startSim(kTower, controllerConfig(QStringLiteral("NCVXW"), 130, 13, zsim::Medium::Modem));
        if (!startProgram())
            return nullptr;
        select(db().GetRootModel());
        addModemSite(kTower, QStringLiteral("555-0142"));
        KSysSiteModel *s = site(kTower);
        if (!s || !downloadFromBar(s) || !waitUntilIdle(s, 30000))
            return nullptr;
        return s;
    }
    // What the user sees of the site's line before he clicks: the button
    // enabled, its tip saying the modem is still in use.
    bool barSaysTheModemWaits(KSysSiteModel *s, int command)
    {
        select(s);
        db().UpdateMenuForSelection();
        return waitFor([&] { return db().Button(command)->isEnabled(); }, 2000) &&
               db().ToolTipFor(command).contains(QStringLiteral("Unavailable"));
    }
    // Ends the site's monitoring as the user does.
    void endMonitoring(KSysSiteModel *s)
    {
        boxes().expect(IDYES, QStringLiteral("Abort session?"));
        s->GetSession()->abortSession(false);
        EXPECT_TRUE(waitUntilIdle(s, 60000));
    }
};

struct Clicks {
    const char *name;
    std::vector<int> commands;
};

void PrintTo(const Clicks &c, std::ostream *os)
{
    *os << c.name;
}

class KeptClicks : public ClickAfterDrop, public ::testing::WithParamInterface<Clicks> {};

// A download over the modem ends and its call hangs up; in the first second
// after it the user clicks Monitor, Download, or both. The buttons are
// enabled, each click is kept, and once the reset wait has passed each runs
// in the order given, on one link: the monitoring asks its access code, the
// download runs and succeeds.
TEST_P(KeptClicks, EveryClickDuringTheModemsResetWaitRunsWhenTheWaitEnds)
{
    const std::vector<int> &commands = GetParam().commands;
    const bool monitors = std::count(commands.begin(), commands.end(), kMonitor) > 0;
    const bool downloads = std::count(commands.begin(), commands.end(), kDownload) > 0;
    KSysSiteModel *s = towerAfterADownload();
    ASSERT_TRUE(s);
    const int attemptsBefore = int(attemptResults(s).size());
    for (int command : commands)
        ASSERT_TRUE(barSaysTheModemWaits(s, command)) << "the modem's reset wait had passed before the click";
    if (monitors) {
        m_monitored = kTower;
        boxes().expectPrompt(true, QString());
    }
    for (int command : commands)
        clickBar(command);
    if (downloads) {
        ASSERT_TRUE(waitFor([&] { return int(attemptResults(s).size()) > attemptsBefore; }, 90000))
            << "the Download click was lost";
    }
    if (monitors) {
        ASSERT_TRUE(waitFor([&] { return s->GetSession() && s->GetSession()->getMonitorState() == KProxy::Monitoring; },
                            60000))
            << "the Monitor click was lost";
        EXPECT_FALSE(db().ToolTipFor(kMonitor).contains(QStringLiteral("Unavailable")));
        endMonitoring(s);
    }
    ASSERT_TRUE(waitUntilIdle(s, 60000));
    EXPECT_TRUE(waitBoxesAnswered());
    const auto attempts = attemptResults(s);
    ASSERT_EQ(int(attempts.size()), attemptsBefore + (downloads ? 1 : 0));
    if (downloads) {
        EXPECT_EQ(attempts.back().status, 1) << attempts.back().text.toStdString();
    }
}

const Clicks kClicks[] = {
    {"Monitor", {kMonitor}},
    {"Download", {kDownload}},
    {"MonitorThenDownload", {kMonitor, kDownload}},
    {"DownloadThenMonitor", {kDownload, kMonitor}},
};

INSTANTIATE_TEST_SUITE_P(Commands, KeptClicks, ::testing::ValuesIn(kClicks),
                         [](const ::testing::TestParamInfo<Clicks> &info) { return std::string(info.param.name); });

// Two sites on one modem. During the reset wait the user clicks the annex's
// Monitor, then the tower's Download: both are kept, and run in that order.
// The annex's monitoring takes the modem; the tower's Download is told in a
// box, with the reason its tip gives, and runs nothing.
TEST_F(ClickAfterDrop, AKeptClickWhoseModemAnotherSiteTookIsTold)
{
    KSysSiteModel *tower = towerAfterADownload();
    ASSERT_TRUE(tower);
    select(db().GetRootModel());
    addModemSite(kAnnex, QStringLiteral("555-0143"));
    KSysSiteModel *annex = site(kAnnex);
    ASSERT_TRUE(annex);
    const int attemptsBefore = int(attemptResults(tower).size());
    ASSERT_TRUE(barSaysTheModemWaits(annex, kMonitor)) << "the modem's reset wait had passed before the click";
    m_monitored = kAnnex;
    boxes().expectPrompt(true, QString());
    clickBar(kMonitor);
    ASSERT_TRUE(barSaysTheModemWaits(tower, kDownload)) << "the modem's reset wait had passed before the click";
    boxes().expect(IDOK, QStringLiteral("Download Unavailable: ") + kModemInUse);
    clickBar(kDownload);
    ASSERT_TRUE(waitBoxesAnswered()) << "the tower's Download was neither run nor told";
    ASSERT_TRUE(annex->GetSession());
    EXPECT_TRUE(waitFor([&] { return annex->GetSession()->getMonitorState() == KProxy::Monitoring; }, 60000));
    EXPECT_EQ(boxes().boxes().size(), 1);
    EXPECT_EQ(boxes().boxes()[0].caption, kTower);
    EXPECT_TRUE(!tower->GetSession() || tower->GetSession()->isIdle());
    EXPECT_EQ(int(attemptResults(tower).size()), attemptsBefore);
    endMonitoring(annex);
}

// A modem that answers nothing while it is hung up (no DTR on its line):
// the hang-up takes its own time-outs, longer than the kept click's limit
// on a line whose seconds run fifty times as fast. The Monitor clicked
// during it is told once that limit has passed, not before, with the reason
// the tip gives, and nothing is dialled for it.
TEST_F(ClickAfterDrop, AKeptClickStillWaitingAfterItsLimitIsTold)
{
    constexpr int kSecondMs = 20;
    constexpr int kLimitSeconds = 30;
    KPortTables::setSecondMsForTest(kSecondMs);
    InitPortTables();
    KSysSiteModel *s = towerAfterADownload();
    ASSERT_TRUE(s);
    zsim::Simulator &sim = *m_sims[kTower].sim;
    // Monitored once the download's call is hung up and the modem free.
    select(s);
    ASSERT_TRUE(waitFor([&] { return !db().ToolTipFor(kMonitor).contains(QStringLiteral("Unavailable")); }, 30000));
    db().UpdateMenuForSelection();
    m_monitored = kTower;
    boxes().expectPrompt(true, QString());
    clickBar(kMonitor);
    ASSERT_TRUE(waitFor([&] { return s->GetSession() && s->GetSession()->getMonitorState() == KProxy::Monitoring; },
                        60000));
    // The modem falls silent; the second Quit drops the call at once.
    sim.modem()->setSilent(true);
    boxes().expect(IDYES, QStringLiteral("Abort session?"));
    auto *quit = console() ? console()->findChild<QPushButton *>(QStringLiteral("1026")) : nullptr;
    ASSERT_TRUE(quit);
    QTest::mouseClick(quit, Qt::LeftButton);
    QTest::mouseClick(quit, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return s->GetSession()->getConnectionState() == KProxy::NotConnected; }, 30000));
    const size_t dials = sim.modem()->eventTimes(QStringLiteral("DIAL")).size();

    ASSERT_TRUE(barSaysTheModemWaits(s, kMonitor)) << "the hang-up had ended before the click";
    QElapsedTimer sinceClick;
    qint64 toldAfter = -1;
    boxes().expectAfter(0, IDOK, QStringLiteral("Monitor Unavailable: ") + kModemInUse,
                        [&] { toldAfter = sinceClick.elapsed(); });
    sinceClick.start();
    clickBar(kMonitor);
    ASSERT_TRUE(waitBoxesAnswered()) << "the kept Monitor was never told";
    // Counted in whole seconds of the line from the click's second on.
    EXPECT_GE(toldAfter, (kLimitSeconds - 1) * kSecondMs);
    sim.modem()->setSilent(false);
    EXPECT_TRUE(waitUntilIdle(s, 60000));
    EXPECT_EQ(sim.modem()->eventTimes(QStringLiteral("DIAL")).size(), dials) << "the told click was dialled";
    EXPECT_EQ(s->GetSession()->getMonitorState(), KProxy::NotMonitoring);
}

} // namespace
