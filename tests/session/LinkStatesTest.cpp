// The user's requests and answers against the states of a site's link
// (connecting, set up, monitoring, monitoring stopping, closing, closed),
// against the simulator: what he asked for happens (a download runs and is
// recorded once, a monitoring goes on) or he is told why, a No keeps what
// runs whatever ended under the question, a second Quit Operation ends the
// session at once on a silent line too, an automatic download the session
// cannot take is tried again without a record, and nothing starts on a link
// that ended.

#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/KComManager.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

#include <QElapsedTimer>
#include <ostream>

using namespace sessiontest;

namespace {

constexpr const char *kAbortDownloadText = "You are currently downloading data. Abort download?";
constexpr const char *kAbortSessionText = "You are currently monitoring. Abort session?";

enum class UserRequest {
    DownloadWhileMonitoringConnects,
    MonitorWhileDownloadConnects,
    MonitorWhileDownloadRuns,
    DownloadWhileMonitoringStops,
    DownloadWhileLinkCloses,
    CloseNoWhileDownloadConnects,
    CloseNoWhileBothConnect,
    CloseYesWhileDownloadConnects,
    CloseNoAsDownloadEnds,
    MonitorAgainWhileMonitoringIsSetUp,
    SecondQuitOnASilentLine,
    DownloadAfterAForcedEndIsAskedAbout,
    QuitAfterAnAbortedDownloadAsksAgain,
    MonitorWhileMonitoringStops,
    MonitorWhileLinkCloses,
    AutoDownloadWhileMonitoringConnects,
    AutoDownloadWhileMonitoringIsSetUp,
    KeptMonitorUnderACloseNo,
    KeptMonitorUnderACloseYes,
    KeptMonitorWhenTheStoppingLinkFails,
    StalledAutoDownloadEnds,
    PoliteEndOnASilentLineSaysWhatItWaitsFor,
};

struct LinkRow {
    UserRequest request;
    const char *name;
    bool downloads; // a download runs to its end and is recorded once
    bool monitors;  // a monitoring goes on after it
    bool aborted = false; // a download is aborted as asked, recorded once with the user's cause
    zsim::Medium medium = zsim::Medium::Tcp;
};

void PrintTo(const LinkRow &row, std::ostream *out)
{
    *out << row.name << ": "
         << (row.downloads ? "the download runs and is recorded once"
             : row.aborted ? "the download is aborted as asked and recorded once"
                           : "no download runs")
         << (row.monitors ? ", the monitoring goes on" : ", no monitoring after it");
}

const LinkRow kLinkRows[] = {
    {UserRequest::DownloadWhileMonitoringConnects, "DownloadWhileMonitoringConnects", true, true},
    {UserRequest::MonitorWhileDownloadConnects, "MonitorWhileDownloadConnects", true, true},
    {UserRequest::MonitorWhileDownloadRuns, "MonitorWhileDownloadRuns", true, true},
    {UserRequest::DownloadWhileMonitoringStops, "DownloadWhileMonitoringStops", true, false},
    {UserRequest::DownloadWhileLinkCloses, "DownloadWhileLinkCloses", false, false},
    {UserRequest::CloseNoWhileDownloadConnects, "CloseNoWhileDownloadConnects", true, false},
    {UserRequest::CloseNoWhileBothConnect, "CloseNoWhileBothConnect", true, true},
    {UserRequest::CloseYesWhileDownloadConnects, "CloseYesWhileDownloadConnects", false, false},
    {UserRequest::CloseNoAsDownloadEnds, "CloseNoAsDownloadEnds", true, false},
    {UserRequest::MonitorAgainWhileMonitoringIsSetUp, "MonitorAgainWhileMonitoringIsSetUp", false, true},
    {UserRequest::SecondQuitOnASilentLine, "SecondQuitOnASilentLine", false, false},
    // The drop lets the modem call go: the next Monitor and Download dial.
    {UserRequest::SecondQuitOnASilentLine, "SecondQuitOnAModemLine", false, false, false, zsim::Medium::Modem},
    {UserRequest::DownloadAfterAForcedEndIsAskedAbout, "DownloadAfterAForcedEndIsAskedAbout", true, false},
    {UserRequest::QuitAfterAnAbortedDownloadAsksAgain, "QuitAfterAnAbortedDownloadAsksAgain", false, false, true},
    {UserRequest::MonitorWhileMonitoringStops, "MonitorWhileMonitoringStops", false, true},
    {UserRequest::MonitorWhileLinkCloses, "MonitorWhileLinkCloses", false, true},
    {UserRequest::AutoDownloadWhileMonitoringConnects, "AutoDownloadWhileMonitoringConnects", true, true},
    {UserRequest::AutoDownloadWhileMonitoringIsSetUp, "AutoDownloadWhileMonitoringIsSetUp", true, true},
    {UserRequest::KeptMonitorUnderACloseNo, "KeptMonitorUnderACloseNo", false, true},
    {UserRequest::KeptMonitorUnderACloseYes, "KeptMonitorUnderACloseYes", false, false},
    {UserRequest::KeptMonitorWhenTheStoppingLinkFails, "KeptMonitorWhenTheStoppingLinkFails", false, true},
    {UserRequest::StalledAutoDownloadEnds, "StalledAutoDownloadEnds", false, false},
    {UserRequest::PoliteEndOnASilentLineSaysWhatItWaitsFor, "PoliteEndOnASilentLineSaysWhatItWaitsFor", false, false},
};

class LinkStates : public MonitorTest, public ::testing::WithParamInterface<LinkRow> {
protected:
    bool rests()
    {
        return waitFor([this] {
            return m_proxy->getConnectionState() == KProxy::NotConnected &&
                   m_proxy->getDownloadState() == KProxy::NoDownload &&
                   m_proxy->getMonitorState() == KProxy::NotMonitoring &&
                   m_proxy->getAttempt().GetState() == KDownloadAttempt::Idle;
        });
    }
    bool downloadEnded()
    {
        return waitFor([this] {
            return m_proxy->getDownloadState() == KProxy::NoDownload &&
                   m_proxy->getAttempt().GetState() == KDownloadAttempt::Idle;
        });
    }
    // Monitor as the site's command does, the access prompt answered view only.
    void monitor()
    {
        zen::test::boxes().expectPrompt(true, QString());
        m_proxy->openConsole();
    }
    // The console's Quit Operation.
    void quit() { m_proxy->abortSession(false); }
    // The controller falls silent: a request of the session's is out, unanswered.
    bool silentLine()
    {
        m_sim->clearFaults();
        m_sim->addFault(unanswered());
        const size_t sent = m_sim->transcript().size();
        return waitFor([&] { return m_sim->transcript().size() > sent; });
    }
    // Monitoring is set up: the access code given, the set-up's set out on the line.
    bool setUpUnderWay()
    {
        return waitFor([&] {
            return m_proxy->getMonitorState() == KProxy::MonitorSetup &&
                   m_proxy->getEngine()->messageState() == KComManager::StateAwaitSet;
        });
    }
    // The sets the controller received from this point of its transcript on.
    QStringList setsFrom(size_t from) const
    {
        QStringList sets;
        const auto transcript = m_sim->transcript();
        for (size_t i = from; i < transcript.size(); ++i)
            if (transcript[i].request && transcript[i].request->letter == 'S')
                for (const zsim::SetEntry &e : transcript[i].request->sets)
                    sets << QStringLiteral("%1=%2")
                                .arg(e.code, 4, 16, QLatin1Char('0'))
                                .arg(QString::fromLatin1(e.value.toHex()));
        return sets;
    }
};

TEST_P(LinkStates, WhatTheUserAskedForHappensOrHeIsTold)
{
    const LinkRow &row = GetParam();
    startSimulator(ncvxw(row.medium));
    if (row.medium == zsim::Medium::Modem)
        shortenRedialWait();
    addModels({"PC_TICK"});
    auto &boxes = zen::test::boxes();
    const int endsBefore = ends();
    // Slow enough for the states to be met, quick enough for a short test.
    m_sim->addFault(lateReplies(20));

    switch (row.request) {
    case UserRequest::DownloadWhileMonitoringConnects:
        monitor();
        ASSERT_EQ(m_proxy->getConnectionState(), KProxy::Connecting);
        ASSERT_TRUE(m_proxy->startDownload());
        break;
    case UserRequest::MonitorWhileDownloadConnects:
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_EQ(m_proxy->getConnectionState(), KProxy::Connecting);
        monitor();
        break;
    case UserRequest::MonitorWhileDownloadRuns:
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
        monitor();
        break;
    case UserRequest::DownloadWhileMonitoringStops:
        ASSERT_TRUE(startMonitoring(QString()));
        boxes.expect(IDYES, QStringLiteral("Abort session?"));
        ASSERT_TRUE(m_proxy->closeSession());
        ASSERT_EQ(m_proxy->getMonitorState(), KProxy::MonitorStopping);
        ASSERT_TRUE(m_proxy->startDownload());
        break;
    case UserRequest::DownloadWhileLinkCloses: {
        ASSERT_TRUE(startMonitoring(QString()));
        boxes.expect(IDYES, QStringLiteral("Abort session?"));
        ASSERT_TRUE(m_proxy->closeSession());
        ASSERT_TRUE(waitFor([&] { return m_proxy->getConnectionState() == KProxy::Disconnecting; }));
        boxes.expect(IDOK, QStringLiteral("North Pool is disconnecting.  The download was not started."));
        EXPECT_FALSE(m_proxy->startDownload());
        break;
    }
    case UserRequest::CloseNoWhileDownloadConnects:
    case UserRequest::CloseYesWhileDownloadConnects: {
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_EQ(m_proxy->getConnectionState(), KProxy::Connecting);
        const bool yes = row.request == UserRequest::CloseYesWhileDownloadConnects;
        boxes.expect(yes ? IDYES : IDNO, QString::fromLatin1(kAbortDownloadText));
        EXPECT_EQ(m_proxy->closeSession(), yes);
        break;
    }
    case UserRequest::CloseNoWhileBothConnect:
        monitor();
        ASSERT_TRUE(m_proxy->startDownload());
        boxes.expect(IDNO, QString::fromLatin1(kAbortDownloadText));
        EXPECT_FALSE(m_proxy->closeSession());
        break;
    case UserRequest::MonitorAgainWhileMonitoringIsSetUp: {
        // The set-up's sets go out on a slow line; Monitor is clicked again.
        m_sim->addFault(lateReplies(400, 'S'));
        monitor();
        ASSERT_TRUE(setUpUnderWay());
        const int raised = m_site->m_console->m_raised;
        m_proxy->openConsole();
        EXPECT_EQ(m_site->m_console->m_raised, raised + 1) << "the console was not brought to the front";
        EXPECT_EQ(m_proxy->getMonitorState(), KProxy::MonitorSetup);
        break;
    }
    case UserRequest::SecondQuitOnASilentLine:
    case UserRequest::DownloadAfterAForcedEndIsAskedAbout: {
        ASSERT_TRUE(startMonitoring(QString()));
        ASSERT_TRUE(silentLine());
        boxes.expect(IDNO, QString::fromLatin1(kAbortSessionText));
        quit();
        EXPECT_EQ(m_proxy->getMonitorState(), KProxy::Monitoring) << "the No did not keep the monitoring";
        // Nothing is asked, and nothing waits for the silent controller.
        const qsizetype shown = boxes.boxes().size();
        QElapsedTimer clock;
        clock.start();
        quit();
        EXPECT_EQ(m_proxy->getConnectionState(), KProxy::NotConnected)
            << "the second Quit waited for the line (" << clock.elapsed() << " ms so far)";
        ASSERT_TRUE(rests());
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(boxes.boxes().size(), shown) << "the second Quit asked";
        // The link was reset: the controller sees it go before the next click.
        ASSERT_TRUE(waitFor([&] { return m_sim->openConnections() == 0; }));
        ASSERT_TRUE(modemLineLetGo());
        if (row.medium == zsim::Medium::Modem) {
            // The next Monitor dials (the download below shows the same of a Download).
            m_sim->clearFaults();
            ASSERT_TRUE(startMonitoring(QString())) << "the Monitor after the drop did not connect";
            ASSERT_TRUE(stopMonitoring());
            EXPECT_EQ(boxes.pendingAnswers(), 0);
        }
        if (row.request == UserRequest::DownloadAfterAForcedEndIsAskedAbout) {
            // A download asked for after the forced end is the user's own:
            // a close asks about it, and a No lets it run to its end.
            m_sim->clearFaults();
            m_sim->addFault(lateReplies(20));
            ASSERT_TRUE(m_proxy->startDownload());
            ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
            boxes.expectAfter(0, IDNO, QString::fromLatin1(kAbortDownloadText));
            EXPECT_FALSE(m_proxy->closeSession()) << "the download was ended without the question";
            EXPECT_EQ(m_proxy->getDownloadState(), KProxy::Downloading);
            m_sim->clearFaults();
        }
        break;
    }
    case UserRequest::QuitAfterAnAbortedDownloadAsksAgain: {
        ASSERT_TRUE(startMonitoring(QString()));
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
        boxes.expectAfter(0, IDYES, QString::fromLatin1(kAbortDownloadText));
        quit();
        ASSERT_TRUE(downloadEnded());
        ASSERT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::Monitoring; }))
            << "the monitoring did not resume after the download";
        ASSERT_TRUE(waitReads(1));
        // The next Quit asks about the monitoring, and its end clears the
        // permission and closes the controller's session.
        const size_t from = m_sim->transcript().size();
        boxes.expect(IDYES, QString::fromLatin1(kAbortSessionText));
        quit();
        EXPECT_EQ(boxes.pendingAnswers(), 0) << "the Quit ended the monitoring without asking";
        ASSERT_TRUE(rests());
        const QStringList sets = setsFrom(from);
        EXPECT_EQ(sets.size(), 2) << sets.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(sets.size() == 2 && sets[0].endsWith(QLatin1String("=0000")) &&
                    sets[1] == QLatin1String("01a5=0000"))
            << "the closing sets did not go out: " << sets.join(QLatin1Char(' ')).toStdString();
        break;
    }
    case UserRequest::MonitorWhileMonitoringStops:
    case UserRequest::MonitorWhileLinkCloses: {
        ASSERT_TRUE(startMonitoring(QString()));
        const int connection = m_sim->connectionCount();
        boxes.expect(IDYES, QString::fromLatin1(kAbortSessionText));
        ASSERT_TRUE(m_proxy->closeSession());
        if (row.request == UserRequest::MonitorWhileMonitoringStops) {
            ASSERT_EQ(m_proxy->getMonitorState(), KProxy::MonitorStopping);
        } else {
            ASSERT_TRUE(waitFor([&] { return m_proxy->getConnectionState() == KProxy::Disconnecting; }));
        }
        monitor();
        EXPECT_TRUE(m_proxy->isMonitoringKept()) << "the Monitor click was dropped";
        // The stop runs to its end: the link closes, then the monitoring
        // asked for starts on a new one.
        ASSERT_TRUE(waitFor([&] { return m_sim->connectionCount() > connection; }));
        break;
    }
    case UserRequest::AutoDownloadWhileMonitoringConnects:
    case UserRequest::AutoDownloadWhileMonitoringIsSetUp: {
        // The schedule's tick falls while the monitoring connects, or is set up.
        const bool setUp = row.request == UserRequest::AutoDownloadWhileMonitoringIsSetUp;
        if (setUp)
            m_sim->addFault(lateReplies(400, 'S'));
        monitor();
        if (setUp) {
            ASSERT_TRUE(setUpUnderWay());
        } else {
            ASSERT_EQ(m_proxy->getConnectionState(), KProxy::Connecting);
        }
        m_proxy->startAutoDownload();
        EXPECT_EQ(m_site->m_autoBusy, 1) << "the automatic download was not turned down as busy";
        EXPECT_TRUE(m_site->m_autoResults.isEmpty()) << "the busy session was counted as a failed download";
        EXPECT_EQ(ends(), endsBefore) << m_site->m_lastTexts.join(QLatin1Char('|')).toStdString();
        // A later tick: polled, the monitored link takes it.
        ASSERT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::Monitoring; }));
        m_proxy->startAutoDownload();
        ASSERT_TRUE(waitFor([&] { return !m_site->m_autoResults.isEmpty(); }));
        EXPECT_EQ(m_site->m_autoResults, QList<bool>{true});
        break;
    }
    case UserRequest::KeptMonitorUnderACloseNo:
    case UserRequest::KeptMonitorUnderACloseYes: {
        // Quit + Yes, Monitor (kept), then a close whose later question is
        // up while the old link finishes closing: nothing starts under it.
        const bool yes = row.request == UserRequest::KeptMonitorUnderACloseYes;
        ASSERT_TRUE(startMonitoring(QString()));
        const int connection = m_sim->connectionCount();
        boxes.expect(IDYES, QString::fromLatin1(kAbortSessionText));
        ASSERT_TRUE(m_proxy->closeSession());
        if (yes)
            m_proxy->openConsole();
        else
            monitor();
        ASSERT_TRUE(m_proxy->isMonitoringKept());
        EXPECT_TRUE(m_proxy->askToClose()) << "nothing was left to ask of the stopping session";
        const QString later = QStringLiteral("Settings have changed. Save changes?");
        boxes.expectAfter(0, yes ? IDYES : IDNO, later, [&] {
            EXPECT_TRUE(waitFor([&] { return m_proxy->getConnectionState() == KProxy::NotConnected; }));
            waitFor([] { return false; }, 300);
            EXPECT_EQ(m_sim->connectionCount(), connection) << "the kept Monitor started under the close's question";
            EXPECT_TRUE(m_proxy->isMonitoringKept());
        });
        zenMessageBox(later, m_site->GetName(), MB_YESNOCANCEL);
        if (yes) {
            // The close acts: the kept Monitor goes with the session.
            EXPECT_TRUE(m_proxy->closeSession());
            EXPECT_FALSE(m_proxy->isMonitoringKept());
        }
        // The close is turned down, or it has acted: its answer is forgotten.
        m_proxy->forgetCloseAnswer();
        if (yes) {
            waitFor([] { return false; }, 300);
            EXPECT_EQ(m_sim->connectionCount(), connection) << "a monitoring started after the close";
        }
        break;
    }
    case UserRequest::KeptMonitorWhenTheStoppingLinkFails: {
        ASSERT_TRUE(startMonitoring(QString()));
        const int connection = m_sim->connectionCount();
        // The controller closes the connection in place of the reply to the
        // first closing set.
        zsim::FaultRule cut = faultRule(zsim::FaultAction::Close, 'S', 1);
        cut.value = 0;
        m_sim->addFault(cut);
        boxes.expect(IDYES, QString::fromLatin1(kAbortSessionText));
        ASSERT_TRUE(m_proxy->closeSession());
        ASSERT_EQ(m_proxy->getMonitorState(), KProxy::MonitorStopping);
        monitor();
        ASSERT_TRUE(m_proxy->isMonitoringKept());
        boxes.expect(IDOK, QStringLiteral("closed by the remote side"));
        ASSERT_TRUE(waitFor([&] { return m_sim->connectionCount() > connection; }))
            << "the kept Monitor was dropped with the failed link";
        break;
    }
    case UserRequest::StalledAutoDownloadEnds: {
        // An automatic download that no longer moves on (here: its requests
        // go unanswered) is ended by the schedule's bound, with its cause,
        // and the session rests at once. A first download makes the log
        // database where its attempt is recorded.
        m_sim->clearFaults();
        ASSERT_TRUE(download());
        ASSERT_TRUE(waitFor([&] { return m_sim->openConnections() == 0; }));
        const int before = ends();
        m_sim->addFault(unanswered());
        const size_t sent = m_sim->transcript().size();
        m_proxy->startAutoDownload();
        ASSERT_TRUE(waitFor([&] { return m_sim->transcript().size() > sent; }));
        ASSERT_TRUE(m_proxy->isAutoDownload());
        m_proxy->endStalledAutoDownload(QStringLiteral("The automatic download made no progress for 10 minutes"));
        EXPECT_FALSE(m_proxy->isAutoDownload());
        EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
        EXPECT_EQ(m_proxy->getConnectionState(), KProxy::NotConnected) << "the stalled session still holds its link";
        ASSERT_TRUE(waitFor([&] { return m_sim->openConnections() == 0; }));
        ASSERT_EQ(ends(), before + 1);
        EXPECT_TRUE(m_site->m_lastTexts.back().contains(QStringLiteral("no progress for 10 minutes")))
            << m_site->m_lastTexts.back().toStdString();
        break;
    }
    case UserRequest::PoliteEndOnASilentLineSaysWhatItWaitsFor: {
        // A Yes with a read out on a silent line: the end waits for the
        // controller, and the console's detail line says so meanwhile.
        ASSERT_TRUE(startMonitoring(QString()));
        ASSERT_TRUE(silentLine());
        boxes.expect(IDYES, QString::fromLatin1(kAbortSessionText));
        quit();
        ASSERT_EQ(m_proxy->getMonitorState(), KProxy::MonitorStopping);
        waitFor([] { return false; }, 500);
        EXPECT_TRUE(m_site->m_console->m_detail.contains(QStringLiteral("waiting for the controller")))
            << m_site->m_console->m_detail.toStdString();
        // The second Quit ends it at once; at rest the line says nothing.
        quit();
        ASSERT_TRUE(rests());
        EXPECT_TRUE(m_site->m_console->m_detail.isEmpty()) << m_site->m_console->m_detail.toStdString();
        ASSERT_TRUE(waitFor([&] { return m_sim->openConnections() == 0; }));
        break;
    }
    case UserRequest::CloseNoAsDownloadEnds:
        ASSERT_TRUE(m_proxy->startDownload());
        ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
        // The download ends, and its link closes, while the question is read.
        boxes.expectAfter(0, IDNO, QString::fromLatin1(kAbortDownloadText), [&] {
            m_sim->clearFaults();
            EXPECT_TRUE(rests());
        });
        EXPECT_FALSE(m_proxy->closeSession()) << "a No was taken for a Yes";
        break;
    }

    if (row.monitors) {
        ASSERT_TRUE(waitFor([&] {
            return m_proxy->getMonitorState() == KProxy::Monitoring &&
                   m_proxy->getDownloadState() == KProxy::NoDownload;
        })) << "the monitoring did not go on";
        const int connection = m_sim->connectionCount();
        ASSERT_TRUE(waitReads(2));
        EXPECT_EQ(m_sim->connectionCount(), connection) << "the monitoring is not on the download's link";
        ASSERT_TRUE(stopMonitoring());
    } else {
        ASSERT_TRUE(rests()) << "the session did not come to rest";
    }
    EXPECT_EQ(boxes.pendingAnswers(), 0);

    if (row.downloads) {
        ASSERT_EQ(ends(), endsBefore + 1) << m_site->m_lastTexts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::Running))
            << m_site->m_lastTexts.back().toStdString();
    } else if (row.aborted) {
        ASSERT_EQ(ends(), endsBefore + 1) << m_site->m_lastTexts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(m_site->m_lastTexts.back().contains(QStringLiteral("User interrupted")))
            << m_site->m_lastTexts.back().toStdString();
    } else {
        if (row.request == UserRequest::StalledAutoDownloadEnds) {
            // Its end was counted above.
        } else if (row.request == UserRequest::CloseYesWhileDownloadConnects) {
            // Dropped before it started: at most its own end, with that cause.
            ASSERT_LE(ends(), endsBefore + 1);
            if (ends() > endsBefore) {
                EXPECT_TRUE(m_site->m_lastTexts.back().contains(QStringLiteral("Download aborted")));
            }
        } else {
            EXPECT_EQ(ends(), endsBefore) << "a download not started was recorded";
        }
        // Once the link is closed a download starts afresh.
        const int before = ends();
        m_sim->clearFaults();
        ASSERT_TRUE(download());
        EXPECT_EQ(ends(), before + 1);
    }
    // Nothing was asked of, or sent on, a link that had ended.
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_FALSE(log.contains(QStringLiteral("Message in progress"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Connection failure"))) << log.toStdString();
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Requests, LinkStates, ::testing::ValuesIn(kLinkRows),
                         [](const ::testing::TestParamInfo<LinkRow> &info) { return std::string(info.param.name); });

} // namespace
