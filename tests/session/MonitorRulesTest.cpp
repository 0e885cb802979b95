// The poll agent's rules against the simulator over TCP: failed and refused
// access, error replies, the read pattern of a long poll list, and a download
// that pauses polling.

#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace sessiontest;

namespace {

class MonitorRules : public MonitorTest {
protected:
    bool waitClosed()
    {
        return waitFor([this] {
            return m_proxy->getConnectionState() == KProxy::NotConnected &&
                   m_proxy->getMonitorState() == KProxy::NotMonitoring;
        });
    }
    // Codes of each answered read request, in order.
    std::vector<std::vector<quint16>> reads() const
    {
        std::vector<std::vector<quint16>> list;
        for (const zsim::Exchange &ex : m_sim->transcript())
            if (ex.request && ex.request->letter == 'R' && !ex.reply.isEmpty())
                list.push_back({ex.request->codes.begin(), ex.request->codes.end()});
        return list;
    }
    // Read requests the controller left unanswered so far.
    int unansweredReads() const
    {
        int n = 0;
        for (const zsim::Exchange &ex : m_sim->transcript())
            n += ex.request && ex.request->letter == 'R' && ex.reply.isEmpty();
        return n;
    }
};

TEST_F(MonitorRules, ThreeWrongCodesEndInAccessFailedAndCloseTheSession)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    auto &boxes = zen::test::boxes();
    for (const char *wrong : {"111", "4321", "999"})
        boxes.expectPrompt(true, QString::fromLatin1(wrong));
    boxes.expect(IDOK, QStringLiteral("Access failed"));
    m_proxy->startMonitoring();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(boxes.prompts().size(), 3);
    EXPECT_EQ(boxes.boxes().last().caption, QStringLiteral("Access Control Manager"));
    // No permission was asked for, and the controller's session was closed.
    const QStringList sent = requests();
    EXPECT_FALSE(sent.join(QLatin1Char('|')).contains(QStringLiteral("S1 30")));
    EXPECT_EQ(sent.last(), QStringLiteral("S1 01a5"));
    EXPECT_EQ(m_sim->controller().number(0x01A5), 0u);
}

TEST_F(MonitorRules, APermissionTheControllerRefusesIsNotGranted)
{
    startSimulator(ncvxw());
    m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=setstatus,value=9,code=3011"), nullptr));
    addModels({"PC_TICK", "T2_PH"});
    auto &boxes = zen::test::boxes();
    boxes.expectPrompt(true, QStringLiteral("1234"));
    boxes.expect(IDOK, QStringLiteral("Security access level failure"));
    boxes.expect(IDOK, QStringLiteral("Retry connection attempt?"));
    boxes.expectPrompt(true, QString()); // asked again: view only this time
    m_proxy->startMonitoring();
    ASSERT_TRUE(waitFor([this] { return m_proxy->getMonitorState() == KProxy::Monitoring; }));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::ViewOnly);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_FALSE(log.contains(QStringLiteral("Operator access granted.")));
    EXPECT_TRUE(log.contains(QStringLiteral("View Only access granted.")));
    EXPECT_EQ(m_sim->controller().grantedLevel(), 1);

    // A raise the controller refuses leaves the level where it was.
    m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=setstatus,value=9,code=3012"), nullptr));
    boxes.expectPrompt(true, QStringLiteral("I5678"));
    boxes.expect(IDOK, QStringLiteral("Security access level failure"));
    m_proxy->changeAccessLevel();
    ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }));
    ASSERT_TRUE(waitReads(2));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::ViewOnly);
    quint16 access = 0, permission = 0;
    m_proxy->getPollAgent()->getAccessCodes(access, permission);
    EXPECT_EQ(permission, code(QStringLiteral("T3_RMT_VIEWONLY")));
    ASSERT_TRUE(stopMonitoring());
}

TEST_F(MonitorRules, SixErrorRepliesInARowAskWhatToDo)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    auto &boxes = zen::test::boxes();
    boxes.expect(IDIGNORE, QStringLiteral("does not know how to process the last request"));
    m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=status,value=7,on=R1,times=6"), nullptr));
    ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }));
    ASSERT_TRUE(waitReads(3)); // polling goes on
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_EQ(log.count(QStringLiteral("Controller replied: Not implemented")), 6);
    EXPECT_EQ(log.count(QStringLiteral("Communications Error: Trying again.")), 5);
    EXPECT_EQ(log.count(QStringLiteral("Communications Error: User chose to ignore it.")), 1);
    EXPECT_EQ(boxes.boxes().size(), 1);

    // An error answering a set of an access code logs the request without its value.
    boxes.expect(IDOK, QStringLiteral("Security access level failure"));
    m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=status,value=2,on=S1,code=4000"), nullptr));
    ASSERT_TRUE(m_proxy->setValue(code(QStringLiteral("T4_OP_CODE")), KBSMP::valueBytes(4321), QString(), '1', false));
    ASSERT_TRUE(waitFor([&] { return !m_proxy->getPollAgent()->IsSetPending(); }));
    const QString after = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(after.contains(QStringLiteral("Controller replied: Qualifier unknown")));
    EXPECT_FALSE(after.contains(QStringLiteral("e1,10")));
    EXPECT_FALSE(after.contains(QStringLiteral("4321")));
    ASSERT_TRUE(stopMonitoring());
}

TEST_F(MonitorRules, ALongListIsReadTwentyCodesAtATimeWithTheCursorWrapping)
{
    startSimulator(ncvxw());
    const QStringList codes = {"PC_TICK",        "PC_ALARM_SUMMARY", "T2_PH",          "T2_ORP",
                               "T2_CL",          "T2_TEMP",          "T2_COND",        "T2_FLOW_RATE",
                               "T2_PH_SETPOINT", "T2_ORP_SETPOINT",  "T2_CL_SETPOINT", "T2_PH_LOW_PT",
                               "T2_PH_HIGH_PT",  "T2_ORP_LOW_PT",    "T2_ORP_HIGH_PT"};
    QStringList names;
    for (int i = 0; i < 45; ++i)
        names << codes[i % codes.size()];
    addModels(names);
    m_models[7]->m_active = false; // switched off: not asked for
    std::vector<quint16> polled;
    for (const auto &m : m_models)
        polled.push_back(m->m_code);
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_TRUE(waitReads(6));
    ASSERT_TRUE(stopMonitoring());
    // The poll list has no model added: the alarm summary is polled already.
    EXPECT_EQ(m_proxy->getPollAgent()->GetPollList().size(), 45u);

    std::vector<std::vector<quint16>> all = reads();
    // The reads of polling follow the remote-code reads of the connection.
    const auto first =
        std::find_if(all.begin(), all.end(), [&](const auto &r) { return r.size() == 19 && r.front() == polled[0]; });
    ASSERT_NE(first, all.end());
    const auto take = [&](int from, int n) {
        std::vector<quint16> out;
        for (int i = 0; i < n; ++i)
            if ((from + i) % 45 != 7)
                out.push_back(polled[size_t((from + i) % 45)]);
        return out;
    };
    EXPECT_EQ(*first, take(0, 20));
    EXPECT_EQ(*(first + 1), take(20, 20));
    EXPECT_EQ(*(first + 2), take(40, 20)); // 40-44, then 0-14
    EXPECT_EQ(*(first + 3), take(15, 20));
    EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
    // Every model showed its value (the one switched off through its siblings).
    for (const auto &m : m_models)
        EXPECT_TRUE(m->m_initialised) << m->m_code;
}

TEST_F(MonitorRules, ASetForAModelTellsItOfTheNewValue)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_ORP_SETPOINT"});
    ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
    ASSERT_TRUE(waitReads(3));
    TestValueModel *setpoint = model(QStringLiteral("T2_ORP_SETPOINT"));
    TestValueModel editor(m_proxy.get(), setpoint->m_code); // the model of the value dialog
    ASSERT_TRUE(m_proxy->setValueFor(&editor, setpoint->m_code, setpoint->m_code, KBSMP::valueBytes(655),
                                     QStringLiteral("ORP setpoint"), '1', false));
    ASSERT_TRUE(waitFor([&] { return !m_proxy->getPollAgent()->IsSetPending(); }));
    EXPECT_EQ(editor.m_seen, QList<quint16>{655});
    // The other model of the code hears of it through their shared poll value.
    EXPECT_TRUE(setpoint->m_seen.contains(655));
    EXPECT_TRUE(m_site->m_console->m_lines.contains(QStringLiteral("detail: ORP setpoint")));

    // The console may free the dialog's model before the reply comes: the
    // agent does not reach it, and the list's model still hears of the value.
    auto gone = std::make_unique<TestValueModel>(m_proxy.get(), setpoint->m_code);
    ASSERT_TRUE(m_proxy->setValueFor(gone.get(), setpoint->m_code, setpoint->m_code, KBSMP::valueBytes(670),
                                     QStringLiteral("ORP setpoint"), '1', false));
    gone.reset();
    ASSERT_TRUE(waitFor([&] { return !m_proxy->getPollAgent()->IsSetPending(); }));
    EXPECT_EQ(m_sim->controller().number(setpoint->m_code), 670u);
    EXPECT_TRUE(setpoint->m_seen.contains(670));
    ASSERT_TRUE(stopMonitoring());
}

TEST_F(MonitorRules, TheMonitorLogEndsWithTheMonitoringThatStartedIt)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_TRUE(m_proxy->startMonitorLog());
    const KMonitorLog &log = m_proxy->getPollAgent()->monitorLog();
    ASSERT_TRUE(log.IsActive());
    QFile file(log.FilePath());
    ASSERT_TRUE(waitFor([&] { return file.size() > 0; }));
    ASSERT_TRUE(stopMonitoring());
    EXPECT_FALSE(log.IsActive());
    const qint64 written = file.size();

    // The next monitoring of the site (the same agent) writes no line unasked.
    ASSERT_TRUE(startMonitoring(QString()));
    const QDateTime from = simulatedNow();
    ASSERT_TRUE(waitFor([&] { return from.secsTo(simulatedNow()) >= 30; }));
    ASSERT_TRUE(waitReads(2));
    EXPECT_FALSE(log.IsActive());
    EXPECT_EQ(file.size(), written);
    EXPECT_EQ(QDir(m_site->m_folder + QStringLiteral("/monitor")).entryList(QDir::Files).size(), 1);
    ASSERT_TRUE(stopMonitoring());
}

TEST_F(MonitorRules, AControllerThatFallsSilentIsAskedAbout)
{
    shortenTableTimeouts();
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    auto &boxes = zen::test::boxes();
    boxes.expect(IDYES, QStringLiteral("No response from controller; Continue monitoring?"));
    m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=drop,on=R1,times=12"), nullptr));
    ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }, 60000));
    EXPECT_EQ(boxes.boxes().last().caption, m_site->m_name);
    const int before = model("PC_TICK")->m_changes;
    ASSERT_TRUE(waitReads(3));
    EXPECT_GT(model("PC_TICK")->m_changes, before);
    ASSERT_TRUE(stopMonitoring());
}

// One question at a time: an automatic download falling due while
// "Continue monitoring?" waits for the user does not start on the session;
// it stays due (the schedule hears it was busy), records nothing, and the
// user's box is closed by nothing but his answer, after which monitoring
// goes on.
TEST_F(MonitorRules, AnAutomaticDownloadDueUnderTheMonitoringsQuestionStaysDue)
{
    shortenTableTimeouts();
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    auto &boxes = zen::test::boxes();
    const int endsBefore = ends();
    int downloadUnder = -1;
    boxes.expectAfter(3000, IDYES, QStringLiteral("No response from controller; Continue monitoring?"), [&] {
        // The schedule's tick: the monitoring's link would take it.
        m_proxy->startAutoDownload();
        downloadUnder = m_proxy->getDownloadState();
    });
    m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=drop,on=R1,times=12"), nullptr));
    ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }, 60000));
    EXPECT_EQ(downloadUnder, int(KProxy::NoDownload));
    EXPECT_EQ(m_site->m_autoBusy, 1);
    EXPECT_TRUE(m_site->m_autoResults.empty());
    EXPECT_EQ(ends(), endsBefore);
    for (const auto &box : boxes.boxes())
        EXPECT_FALSE(box.closed) << "closed under the user: " << box.text.toStdString();
    const int before = model("PC_TICK")->m_changes;
    ASSERT_TRUE(waitReads(3));
    EXPECT_GT(model("PC_TICK")->m_changes, before);
    ASSERT_TRUE(stopMonitoring());
}

// A session's boxes close by themselves only while its automatic download
// runs. Asked for while the monitoring's poll still resends a read, the
// automatic download waits for the poll's pause: the poll's "Continue
// monitoring?" then speaks for the monitoring and stays up until the user
// answers (his Yes keeps it, and the download runs after it). A download
// that runs when its line falls silent asks a box that closes by itself.
TEST_F(MonitorRules, OnlyARunningAutomaticDownloadsBoxesCloseThemselves)
{
    shortenTableTimeouts();
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    auto &boxes = zen::test::boxes();
    const struct {
        const char *what;
        bool monitored;
        const char *asked;
        int answer;
        bool closesItself;
    } cases[] = {
        {"waiting for the poll's pause", true, "No response from controller; Continue monitoring?", IDYES, false},
        {"running", false, "No response from controller; Continue downloading?", IDNO, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        const auto results = m_site->m_autoResults.size();
        boxes.expect(c.answer, QString::fromLatin1(c.asked));
        if (c.monitored) {
            ASSERT_TRUE(startMonitoring(QString()));
            const int before = unansweredReads();
            m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=drop,on=R1,times=12"), nullptr));
            // The schedule asks while the poll's read is being sent again.
            ASSERT_TRUE(waitFor([&] { return unansweredReads() >= before + 2; }));
            m_proxy->startAutoDownload();
            EXPECT_EQ(m_proxy->getDownloadState(), KProxy::DownloadRequested);
        } else {
            m_sim->addFault(lateReplies(100));
            m_proxy->startAutoDownload();
            ASSERT_TRUE(waitFor([&] { return m_proxy->getDownloadState() == KProxy::Downloading; }));
            m_sim->clearFaults();
            m_sim->addFault(unanswered());
        }
        ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }, 60000));
        m_sim->clearFaults();
        ASSERT_EQ(boxes.boxes().size(), 1);
        EXPECT_EQ((boxes.boxes()[0].style & MB_AUTOCLOSE) != 0, c.closesItself);
        EXPECT_FALSE(boxes.boxes()[0].closed);
        ASSERT_TRUE(waitFor([&] { return m_site->m_autoResults.size() > results; }, 60000));
        EXPECT_EQ(m_site->m_autoResults.back(), c.monitored) << "the answer did not do what it says";
        if (c.monitored) {
            EXPECT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::Monitoring; }));
            ASSERT_TRUE(stopMonitoring());
        }
        ASSERT_TRUE(waitClosed());
    }
}

// A Download clicked while the monitoring's poll resends an unanswered read
// waits for the poll's pause; the poll's "Continue monitoring?" answered No
// ends the session, and the download's record names the line's failure, not
// a cancellation nobody asked for.
TEST_F(MonitorRules, ADownloadWaitingForASilentPollRecordsTheSilence)
{
    shortenTableTimeouts();
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    auto &boxes = zen::test::boxes();
    const int endsBefore = ends();
    const int unansweredBefore = unansweredReads();
    m_sim->addFault(unanswered());
    ASSERT_TRUE(waitFor([&] { return unansweredReads() >= unansweredBefore + 2; }));
    boxes.expect(IDNO, QStringLiteral("No response from controller; Continue monitoring?"));
    ASSERT_TRUE(m_proxy->startDownload());
    EXPECT_EQ(m_proxy->getDownloadState(), KProxy::DownloadRequested);
    ASSERT_TRUE(waitFor([&] { return ends() > endsBefore; }, 60000));
    EXPECT_EQ(boxes.pendingAnswers(), 0);
    EXPECT_EQ(ends(), endsBefore + 1);
    EXPECT_EQ(m_site->m_lastStates.back(), int(KDownloadAttempt::RunningWithErrors));
    EXPECT_EQ(m_site->m_lastTexts.back(), QStringLiteral("No response from controller; Download aborted."));
    m_sim->clearFaults();
    ASSERT_TRUE(waitClosed());
}

TEST_F(MonitorRules, TheEndOfTheAccessCountdownReturnsToViewOnly)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    zen::test::boxes().expectPrompt(true, QStringLiteral("i5678"));
    m_proxy->changeAccessLevel();
    ASSERT_TRUE(waitFor([&] { return m_sim->controller().grantedLevel() == 4; }));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::Installer);
    EXPECT_EQ(m_proxy->getRemoteAccessCode(), code(QStringLiteral("T3_INSTALLER_RMTACCESS")));
    m_proxy->revertToViewOnly();
    EXPECT_FALSE(m_proxy->isRaisedAccess());
    ASSERT_TRUE(waitFor([&] { return m_sim->controller().grantedLevel() == 1; }));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::ViewOnly);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("Changing permissions from Remote View Only to Remote Installer Access")));
    EXPECT_TRUE(log.contains(QStringLiteral("Changing permissions from Remote Installer Access to Remote View Only")));
    ASSERT_TRUE(stopMonitoring());
}

// A controller may acknowledge a set with the one entry of its session code
// (421) in place of the code set: the set is answered, once, and granted.
TEST_F(MonitorRules, ASetAcknowledgedWithTheSessionCodeIsAnswered)
{
    startSimulator(ncvxw());
    m_sim->addFault(*zsim::parseFaultRule(QStringLiteral("action=sessionack,on=S,times=0"), nullptr));
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::Operator);
    EXPECT_EQ(m_sim->controller().grantedLevel(), 2);
    // The two-code permission change, acknowledged the same way.
    zen::test::boxes().expectPrompt(true, QStringLiteral("i5678"));
    m_proxy->changeAccessLevel();
    ASSERT_TRUE(waitFor([&] { return m_sim->controller().grantedLevel() == 4; }));
    ASSERT_TRUE(waitReads(2));
    EXPECT_EQ(m_proxy->getCurrentAccessLevel(), KProxy::Installer);
    ASSERT_TRUE(stopMonitoring());
    // Every set went out once: none waited out its time-out to be sent again.
    int sets = 0;
    for (const zsim::Exchange &e : m_sim->transcript())
        sets += e.request && e.request->letter == 'S' ? 1 : 0;
    EXPECT_GE(sets, 4);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_FALSE(log.contains(QStringLiteral("resendKyvaMsg"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("A reply to an earlier request was passed over.")));
    // No question but the stop's.
    for (const auto &box : zen::test::boxes().boxes())
        EXPECT_TRUE(box.text.contains(QStringLiteral("Abort session?"))) << box.text.toStdString();
}

TEST_F(MonitorRules, TheConfigurationCodesAreReadOnRequest)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    KActivityLog::ResetForTest();
    ASSERT_TRUE(m_proxy->startConfigDownload());
    EXPECT_FALSE(m_proxy->startConfigDownload()); // asked for already
    ASSERT_TRUE(waitFor([&] {
        return KActivityLog::PendingTextForTest().contains(QStringLiteral("Starting Config Download")) &&
               m_proxy->getPollAgent()->GetConfigRead() == KProxyAgentPoll::ConfigNone;
    }));
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("Sending request [2 of 2]")));
    EXPECT_TRUE(m_proxy->startConfigDownload()); // and again once done
    const int before = model("PC_TICK")->m_changes;
    ASSERT_TRUE(waitReads(4));
    EXPECT_GT(model("PC_TICK")->m_changes, before);
    ASSERT_TRUE(stopMonitoring());
}

TEST_F(MonitorRules, ADownloadPausesPollingAndPollingResumesAfterIt)
{
    startSimulator(ncvxw());
    addModels({"PC_TICK", "T2_PH"});
    ASSERT_TRUE(startMonitoring(QString()));
    // A small download can pause and resume polling between two looks at
    // the state, so the state is taken when the download reports its end.
    int stateAtEnd = -1;
    int pollReadsAtEnd = -1;
    const quint16 tick = code(QStringLiteral("PC_TICK"));
    const auto pollReads = [&] {
        int n = 0;
        for (const std::vector<quint16> &codes : reads())
            n += std::count(codes.begin(), codes.end(), tick) > 0;
        return n;
    };
    m_site->m_onLastDownload = [&] {
        stateAtEnd = m_proxy->getMonitorState();
        pollReadsAtEnd = pollReads();
    };
    const int pollReadsBefore = pollReads();
    ASSERT_TRUE(m_proxy->startDownload());
    ASSERT_TRUE(waitFor(
        [&] {
            return m_proxy->getDownloadState() == KProxy::NoDownload &&
                   m_proxy->getMonitorState() == KProxy::Monitoring;
        },
        60000));
    m_site->m_onLastDownload = nullptr;
    EXPECT_EQ(stateAtEnd, int(KProxy::MonitorDownload));
    EXPECT_LE(pollReadsAtEnd - pollReadsBefore, 1); // at most the read already under way
    // Events and the status report: an NCVXW logs no history variables.
    EXPECT_EQ(m_proxy->getAttempt().GetState(), KDownloadAttempt::Idle);
    ASSERT_EQ(m_site->m_lastStates.size(), 1);
    EXPECT_NE(m_site->m_lastStates.front(), int(KDownloadAttempt::RunningWithErrors))
        << m_site->m_lastTexts.front().toStdString();
    const int before = model("PC_TICK")->m_changes;
    ASSERT_TRUE(waitReads(3));
    EXPECT_GT(model("PC_TICK")->m_changes, before);
    EXPECT_EQ(m_proxy->getConnectionState(), KProxy::Connected);
    ASSERT_TRUE(stopMonitoring());
    EXPECT_EQ(m_sim->controller().grantedLevel(), 0);
}

} // namespace

namespace {

// Replies that come in small pieces, slowly: the monitoring shows what whole
// replies show, with nothing asked twice.
TEST_F(MonitorRules, RepliesInSmallPiecesShowWhatWholeRepliesShow)
{
    const QStringList names = {"T2_PH",         "T2_ORP",         "T2_CL",           "T2_TEMP",        "T2_COND",
                               "T2_FLOW_RATE",  "T2_PH_SETPOINT", "T2_ORP_SETPOINT", "T2_CL_SETPOINT", "T2_PH_LOW_PT",
                               "T2_PH_HIGH_PT", "T2_ORP_LOW_PT",  "T2_ORP_HIGH_PT"};
    const auto pass = [&](const std::vector<zsim::FaultRule> &faults) {
        m_models.clear();
        m_proxy.reset();
        zsim::SimConfig c = ncvxw();
        c.controller.liveTickMs = 0; // values that stay put, to compare two passes
        c.faults = faults;
        startSimulator(c);
        addModels(names);
        KActivityLog::ResetForTest();
        EXPECT_TRUE(startMonitoring(QString()));
        EXPECT_TRUE(waitReads(2));
        EXPECT_TRUE(stopMonitoring());
        EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("resendKyvaMsg")));
        QStringList shown;
        for (const auto &m : m_models)
            shown << (m->m_initialised ? m->GetValueText(true) : QStringLiteral("(none)"));
        return shown;
    };
    shortenTableTimeouts();
    // A reply's time on the line (the network's 1200 baud at the slowest)
    // lengthens each time-out: slower than that, it would be cut.
    m_timing.networkBaud = KCommTiming{}.networkBaud;
    applyTiming();
    const QStringList whole = pass({});
    // The poll reads, 4 bytes every 40 ms: longer than the 300 ms read time-out.
    zsim::FaultRule slow;
    slow.action = zsim::FaultAction::Fragment;
    slow.letter = 'R';
    slow.code = code(QStringLiteral("T2_PH"));
    slow.value = 4;
    slow.ms = 40;
    slow.times = 0;
    EXPECT_EQ(pass({slow}), whole);
    EXPECT_FALSE(whole.contains(QStringLiteral("(none)")));
}

} // namespace
