// A click on the bar just after a modem session ends, given as the user
// gives it: the modem waits out its reset after the hang-up, and a Monitor
// or Download asked meanwhile is kept and runs when the wait ends. The bar
// shows enabled what the window takes.

#include "JourneyFixture.h"

#include "TestEnv.h"
#include "comm/KPortTables.h"
#include "comm/session/KProxy.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysSiteModel.h"

#include <QToolButton>

using namespace journey;
using zen::test::boxes;

namespace {

const QString kTower = QStringLiteral("Cooling Tower");

class ClickAfterDrop : public Journey, public ::testing::WithParamInterface<int> {};

// No call holds the site's modem line, which hangs up or waits out its reset.
bool inResetWait(KSysSiteModel *s)
{
    const int line = s->GetModemChannel() + 64;
    const int state = KPortTables::modemState(line);
    return state != KPortTables::ModemDialling && state != KPortTables::ModemConnected && GetModemLineState(line) == 2;
}


// A download over the modem ends and its call hangs up; in the first second
// after it the user clicks Monitor, or Download. The button is enabled, the
// click is kept, and once the reset wait has passed the command runs: the
// monitoring asks its access code, the download runs and succeeds.
TEST_P(ClickAfterDrop, AClickDuringTheModemsResetWaitRunsWhenTheWaitEnds)
{
    const int command = GetParam();
    SCOPED_TRACE(command == kMonitor ? "Monitor" : "Download");
    startSim(kTower, controllerConfig(QStringLiteral("NCVXW"), 130, 13, zsim::Medium::Modem));
    ASSERT_TRUE(startProgram());
    select(db().GetRootModel());
    addModemSite(kTower, QStringLiteral("555-0142"));
    KSysSiteModel *s = site(kTower);
    ASSERT_TRUE(s);
    ASSERT_TRUE(downloadFromBar(s));
    ASSERT_TRUE(waitUntilIdle(s, 30000));
    select(s);
    db().UpdateMenuForSelection();
    const int attemptsBefore = int(attemptResults(s).size());
    // The bar catches up with the end within its refresh, and shows enabled
    // what the window takes.
    ASSERT_TRUE(waitFor([&] { return db().Button(command)->isEnabled(); }, 2000)) << "the bar refuses the click";
    ASSERT_TRUE(inResetWait(s)) << "the modem's reset wait had passed before the click";
    if (command == kMonitor) {
        m_monitored = kTower;
        boxes().expectPrompt(true, QString());
    }
    clickBar(command);
    if (command == kMonitor) {
        ASSERT_TRUE(waitFor([&] { return s->GetSession() && s->GetSession()->getMonitorState() == KProxy::Monitoring; },
                            60000))
            << "the Monitor click was lost";
        EXPECT_FALSE(inResetWait(s));
        boxes().expect(IDYES, QStringLiteral("Abort session?"));
        s->GetSession()->abortSession(false);
    } else {
        ASSERT_TRUE(waitFor([&] { return s->GetSession() && s->GetSession()->isDownloading(); }, 60000))
            << "the Download click was lost";
    }
    ASSERT_TRUE(waitUntilIdle(s, 60000));
    EXPECT_TRUE(waitBoxesAnswered());
    if (command == kDownload) {
        const auto attempts = attemptResults(s);
        ASSERT_EQ(int(attempts.size()), attemptsBefore + 1);
        EXPECT_EQ(attempts.back().status, 1) << attempts.back().text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ClickAfterDrop, ::testing::Values(kMonitor, kDownload),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == kMonitor ? "Monitor" : "Download");
                         });

} // namespace
