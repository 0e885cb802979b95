// The user's requests and answers against the states of a site's link
// (connecting, set up, monitoring, monitoring stopping, closing, closed),
// against the simulator: what he asked for happens (a download runs and is
// recorded once, a monitoring goes on) or he is told why, a No keeps what
// runs whatever ended under the question, and nothing starts on a link that
// ended.

#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"

#include <ostream>

using namespace sessiontest;

namespace {

constexpr const char *kAbortDownloadText = "You are currently downloading data. Abort download?";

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
};

struct LinkRow {
    UserRequest request;
    const char *name;
    bool downloads; // a download runs to its end and is recorded once
    bool monitors;  // a monitoring goes on after it
};

void PrintTo(const LinkRow &row, std::ostream *out)
{
    *out << row.name << ": " << (row.downloads ? "the download runs and is recorded once" : "no download runs")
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
};

TEST_P(LinkStates, WhatTheUserAskedForHappensOrHeIsTold)
{
    const LinkRow &row = GetParam();
    startSimulator(ncvxw());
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
    } else {
        if (row.request == UserRequest::CloseYesWhileDownloadConnects) {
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
