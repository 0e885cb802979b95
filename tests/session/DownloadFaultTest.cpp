// Downloads from the simulator under injected faults: what is resent, what
// ends an attempt, and how the next download resumes.

#include "E2EFixture.h"

#include "FileSizeLimit.h"
#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentDL.h"
#include "common/KActivityLog.h"
#include "logdb/KLogDBMgr.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <functional>
#include <sqlite3.h>

using namespace sessiontest;

namespace {

int faultedRequests(const zsim::Simulator &sim)
{
    int n = 0;
    for (const zsim::Exchange &e : sim.transcript())
        n += e.faults.isEmpty() ? 0 : 1;
    return n;
}

class DownloadFaults : public E2ETest, public ::testing::WithParamInterface<QString> {
protected:
    zsim::SimConfig config() const { return simConfig(GetParam(), GetParam() == QLatin1String("VXB") ? 120 : 160, 5); }
    std::vector<DownloadRow> attemptRows()
    {
        m_site->closeLogs();
        return downloadRows(m_site->m_folder);
    }
    quint16 code(const char *name) { return *m_sim->controller().resolve(QString::fromLatin1(name)); }
    // A rule on the first history buffer: the first hi-res ring of a hi/lo
    // controller, the first day buffer (after the directory) of an x-minute one.
    zsim::FaultRule onFirstHistoryBuffer(zsim::FaultAction action, int times)
    {
        const bool hiLo = GetParam() == QLatin1String("VXB");
        zsim::FaultRule r = faultRule(action, 'H', hiLo ? 1 : 2, times);
        r.code = code("PC_HI_RES1");
        return r;
    }
};

TEST_P(DownloadFaults, DroppedAndDamagedRepliesAreResent)
{
    zsim::SimConfig c = config();
    c.faults.push_back(faultRule(zsim::FaultAction::Drop, 'R', 3));
    zsim::FaultRule badSum = faultRule(zsim::FaultAction::BadSum, 'R', 5);
    c.faults.push_back(badSum);
    zsim::FaultRule corrupt = faultRule(zsim::FaultAction::Corrupt, 'R', 7);
    corrupt.pos = 8;
    c.faults.push_back(corrupt);
    c.faults.push_back(faultRule(zsim::FaultAction::BadSum, 'H', 2));
    startSimulator(c);
    ASSERT_TRUE(download());
    EXPECT_EQ(faultedRequests(*m_sim), 4);
    checkDownloadedEverything();
    const auto rows = attemptRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 1) << rows[0].text.toStdString();
}

TEST_P(DownloadFaults, ClosedConnectionFailsTheAttemptAndTheNextDownloadResumes)
{
    startSimulator(config());
    // The link drops at the first history buffer, after the events were stored.
    m_sim->addFault(onFirstHistoryBuffer(zsim::FaultAction::Close, 1));
    zen::test::boxes().expect(IDOK, QStringLiteral("error: The connection was closed by the remote side."));
    ASSERT_TRUE(download());

    const auto failed = attemptRows();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0].status, 2) << failed[0].text.toStdString();
    // The row and the site's last-failure text name the cause the box named.
    const QString cause = QStringLiteral("The connection was closed by the remote side; Download aborted.");
    EXPECT_TRUE(failed[0].text.contains(cause)) << failed[0].text.toStdString();
    ASSERT_FALSE(m_site->m_lastTexts.isEmpty());
    EXPECT_EQ(m_site->m_lastTexts.back(), cause);
    const auto storedEvents = events();
    EXPECT_FALSE(storedEvents.empty());
    EXPECT_TRUE(m_site->m_downloadFailed);

    m_sim->clearFaults();
    ASSERT_TRUE(download());
    EXPECT_EQ(events(), storedEvents);
    checkDownloadedEverything();
    const auto rows = attemptRows();
    ASSERT_GT(rows.size(), failed.size());
    EXPECT_EQ(rows[failed.size()].status, 1) << rows[failed.size()].text.toStdString();
}

TEST_P(DownloadFaults, ChecksumQuestionDuringAutoDownloadEndsItAsFailedOnce)
{
    // Each damaged copy is waited on for a dump time-out before the resend.
    shortenTableTimeouts();
    startSimulator(config());
    // Every copy of one history buffer arrives damaged, each time differently.
    zsim::FaultRule damaged = onFirstHistoryBuffer(zsim::FaultAction::BadSum, 0);
    damaged.vary = true;
    m_sim->addFault(damaged);
    ASSERT_TRUE(autoDownload());
    // The unattended question closed itself with its default answer: No.
    bool asked = false;
    for (const auto &box : zen::test::boxes().boxes())
        asked = asked || box.text.contains(QStringLiteral("History buffer checksum error"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
    const auto rows = attemptRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 2);
    EXPECT_TRUE(rows[0].text.contains(QStringLiteral("History buffer checksum error; Download aborted.")))
        << rows[0].text.toStdString();
}

TEST_P(DownloadFaults, ReadsAnsweredWithoutValuesEndTheDownloadWithItsCause)
{
    shortenTableTimeouts();
    startSimulator(config());
    // Status 0 and no entries, for every read once the connection is set up.
    zsim::FaultRule empty = faultRule(zsim::FaultAction::Status, 'R', 1, 0);
    empty.value = 0;
    bool added = false;
    QObject::connect(m_sim.get(), &zsim::Simulator::requestHandled, m_sim.get(), [&](int) {
        if (!added && m_proxy && m_proxy->getConnectionState() == KProxy::Connected) {
            added = true;
            m_sim->addFault(empty);
        }
    });
    KActivityLog::ResetForTest();
    zen::test::boxes().expect(IDNO, QStringLiteral("No response from controller; Continue downloading?"));
    ASSERT_TRUE(download(40000));
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("A read reply without values")));
    const auto rows = attemptRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 2);
    EXPECT_TRUE(rows[0].text.contains(QStringLiteral("No response from controller; Download aborted.")))
        << rows[0].text.toStdString();
    // The attempt's detail row names the cause.
    bool named = false;
    for (const DownloadRow &row : rows)
        named = named || (row.type >= 3 && row.text.contains(QStringLiteral("answered the read without values")));
    EXPECT_TRUE(named);
}

// After a history dump failed at its resend limit on a line that still
// carries bytes, the user answers No: the closing set of code 421 goes out at
// once. Only the next dump waits for a quiet line; a set takes only a reply
// that names its codes.
TEST_P(DownloadFaults, AfterAFailedDumpTheClosingSetGoesOutAtOnce)
{
    shortenTableTimeouts();
    zsim::SimConfig c = config();
    startSimulator(c);
    // The first transmission's announcement never ends and 10 s of zero
    // bytes follow it; the other eleven are not answered.
    zsim::FaultRule noise = onFirstHistoryBuffer(zsim::FaultAction::Endless, 1);
    noise.ms = 20;
    noise.value = 500;
    zsim::FaultRule silent = onFirstHistoryBuffer(zsim::FaultAction::Drop, 11);
    silent.at += 1;
    c.faults = {noise, silent};
    startSimulator(c);
    KActivityLog::ResetForTest();
    zen::test::boxes().expect(IDNO, QStringLiteral("No response from controller; Continue downloading?"));
    ASSERT_TRUE(download(40000));
    qint64 lastDump = -1;
    qint64 closing = -1;
    int transmissions = 0;
    for (const zsim::Exchange &e : m_sim->transcript()) {
        if (e.request && e.request->letter == 'H' && !e.faults.isEmpty()) {
            lastDump = e.ms;
            ++transmissions;
        }
        if (e.request && e.request->letter == 'S' && lastDump >= 0 && closing < 0)
            closing = e.ms;
    }
    EXPECT_EQ(transmissions, 12);
    ASSERT_GE(closing, 0);
    // The last transmission's announcement time-out (300 ms), then the set:
    // not the noise's end, 10 s after it began.
    EXPECT_LT(closing - lastDump, 1500);
    const auto rows = attemptRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, 2);
}

INSTANTIATE_TEST_SUITE_P(Shipped, DownloadFaults, ::testing::Values(QStringLiteral("VXB"), QStringLiteral("VEXARD")),
                         [](const auto &info) { return info.param.toStdString(); });

} // namespace

namespace {

class XminFaults : public E2ETest {
protected:
    zsim::SimConfig config() const { return simConfig(QStringLiteral("VEXARD"), 160, 3); }
};

TEST_F(XminFaults, IntervalOfZeroIsRefusedAsMalformedHistory)
{
    zsim::SimConfig c = config();
    c.controller.values.push_back({QStringLiteral("PC_N_LORES"), QStringLiteral("0")});
    startSimulator(c);
    ASSERT_TRUE(download());
    EXPECT_TRUE(rows(QStringLiteral("xmin")).empty());
    EXPECT_FALSE(events().empty());
    const auto r = downloadRows(m_site->m_folder);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_TRUE(r[0].text.endsWith(QStringLiteral("errors</span>"))) << r[0].text.toStdString();
    bool noted = false;
    for (const DownloadRow &row : r)
        noted = noted || (row.type >= 3 && row.text.contains(QStringLiteral("interval of 0")));
    EXPECT_TRUE(noted);
}

TEST_F(XminFaults, RetriedBlockOfHistoryCodesIsReadAgain)
{
    shortenTableTimeouts();
    startSimulator(config());
    // Every transmission of the history-code range read goes unanswered; the
    // user asks to go on, and the same block is read again.
    zsim::FaultRule lost;
    lost.action = zsim::FaultAction::Drop;
    lost.letter = 'R';
    lost.sub = '2';
    lost.times = 12;
    m_sim->addFault(lost);
    zen::test::boxes().expect(IDYES, QStringLiteral("No response from controller; Continue downloading?"));
    ASSERT_TRUE(download());
    int ranges = 0;
    quint16 first = 0;
    for (const zsim::Exchange &e : m_sim->transcript())
        if (e.request && e.wire.size() > 6 && e.wire[0] == 'R' && e.wire[1] == '2') {
            ++ranges;
            const quint16 start = quint16((quint8(e.wire[5]) << 8) | quint8(e.wire[6]));
            if (ranges == 1)
                first = start;
            EXPECT_EQ(start, first) << "request " << e.number;
        }
    EXPECT_EQ(ranges, 13);
    checkDownloadedEverything();
}

// Answers the first box whose text holds `match` after running `during`, as if
// the user had acted elsewhere while the question was open; every other box
// goes to the test's scripted answers.
class ActingBoxes : public zen::MessageBoxService {
public:
    ActingBoxes(QString match, std::function<void()> during) : m_match(std::move(match)), m_during(std::move(during))
    {
        zen::MessageBoxService::install(this);
    }
    ~ActingBoxes() override { zen::MessageBoxService::install(&zen::test::boxes()); }
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        if (!m_acted && text.contains(m_match)) {
            m_acted = true;
            m_during();
            return IDYES;
        }
        // Closing the session under the box ends the connection; the socket may
        // report the close before the session has let it go, depending on timing.
        if (m_acted && text.contains(QStringLiteral("The connection was closed by the remote side.")))
            return IDOK;
        return zen::test::boxes().showMessage(text, caption, style);
    }
    bool promptText(const zen::PromptRequest &request, QString &answer) override
    {
        return zen::test::boxes().promptText(request, answer);
    }
    bool acted() const { return m_acted; }

private:
    QString m_match;
    std::function<void()> m_during;
    bool m_acted = false;
};

TEST_F(XminFaults, SessionClosedUnderTheAgentsQuestionKeepsTheAgentAlive)
{
    shortenTableTimeouts();
    startSimulator(config());
    zsim::FaultRule lost;
    lost.action = zsim::FaultAction::Drop;
    lost.letter = 'R';
    lost.sub = '2';
    lost.times = 12;
    m_sim->addFault(lost);
    // While the download agent asks, the link drops and the console closes the
    // session: the agent that asked must still be there when the box returns.
    ActingBoxes acting(QStringLiteral("No response from controller; Continue downloading?"), [this] {
        m_proxy->communicationFailure();
        EXPECT_TRUE(m_proxy->closeSession());
    });
    ASSERT_TRUE(download());
    EXPECT_TRUE(acting.acted());
    EXPECT_EQ(m_proxy->getDownloadAgent(), nullptr);
    m_site->closeLogs();
    const auto failed = downloadRows(m_site->m_folder);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0].status, 2);
    EXPECT_TRUE(failed[0].text.contains(QStringLiteral("Connection failure; Download aborted.")))
        << failed[0].text.toStdString();

    m_sim->clearFaults();
    ASSERT_TRUE(download());
    checkDownloadedEverything();
}

} // namespace

namespace {

// A reply that arrived while its request's time-out was due: the program was
// busy past the time-out when the reply came in. The reply is handled, not
// thrown away for a resend.
class ArrivedReply : public E2ETest, public ::testing::WithParamInterface<zsim::Medium> {};

TEST_P(ArrivedReply, IsHandledBeforeTheTimeOutOfItsRequest)
{
    zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 3);
    c.medium = GetParam();
    startSimulator(c);
    bool stalled = false;
    // Right after the reply to the third request is on its way, the event
    // loop stalls past the 1 s read time-out of the test controller type.
    QObject::connect(m_sim.get(), &zsim::Simulator::requestHandled, m_sim.get(), [&](int number) {
        if (number != 3)
            return;
        stalled = true;
        QThread::msleep(1300);
    });
    KActivityLog::ResetForTest();
    ASSERT_TRUE(download());
    ASSERT_TRUE(stalled);
    EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("resendKyvaMsg")))
        << KActivityLog::PendingTextForTest().toStdString();
    int sent = 0;
    for (const zsim::Exchange &e : m_sim->transcript())
        sent += e.request && e.number == 3 ? 1 : 0;
    EXPECT_EQ(sent, 1);
    checkDownloadedEverything();
}

INSTANTIATE_TEST_SUITE_P(Media, ArrivedReply, ::testing::Values(zsim::Medium::Tcp, zsim::Medium::Pty),
                         [](const auto &info) { return info.param == zsim::Medium::Tcp ? "Tcp" : "Pty"; });

} // namespace

namespace {

// Replies that come slowly, in small pieces, or so late that their request
// was sent again and answered twice: the download stores what one with whole,
// prompt replies stores, and nothing of a reply that is not the one asked for.
class SlowReplies : public E2ETest {
protected:
    QStringList downloadInto(const QString &type, const std::vector<zsim::FaultRule> &faults)
    {
        const QString folder = zen::test::freshFolder(QStringLiteral("slow")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        zsim::SimConfig c = simConfig(type, type == QLatin1String("VXB") ? 120 : 160, 5);
        c.faults = faults;
        startSimulator(c);
        EXPECT_TRUE(download());
        EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
        m_site->closeLogs();
        const auto attempts = downloadRows(folder);
        EXPECT_FALSE(attempts.empty());
        if (!attempts.empty()) {
            EXPECT_EQ(attempts[0].status, 1) << attempts[0].text.toStdString();
        }
        return logContents(folder);
    }
};

// A controller at 600 baud behind a serial device server on TCP: its
// hi-res ring (578 bytes, 9.6 s) comes slower than the network floor of
// 1200 baud, but whole within its cap, which counts it at 300 baud.
TEST_F(SlowReplies, ADumpFromAControllerAt600BaudBehindTcpIsNotCut)
{
    zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 5);
    c.controller.historyCodeCount = 1;
    c.controller.eventDirs = 1;
    startSimulator(c);
    zsim::FaultRule paced = faultRule(zsim::FaultAction::Pace, 'H', 1, 0);
    paced.code = *m_sim->controller().resolve(QStringLiteral("PC_HI_RES1"));
    paced.value = 600;
    c.faults = {paced};
    startSimulator(c);
    KActivityLog::ResetForTest();
    ASSERT_TRUE(download(60000));
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_FALSE(log.contains(QStringLiteral("Dump cut at its cap"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("resendKyvaMsg"))) << log.toStdString();
    int paceds = 0;
    for (const zsim::Exchange &e : m_sim->transcript())
        paceds += e.faults.isEmpty() ? 0 : 1;
    EXPECT_EQ(paceds, 1);
    checkDownloadedEverything();
    m_site->closeLogs();
    const auto attempts = downloadRows(m_site->m_folder);
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts[0].status, 1) << attempts[0].text.toStdString();
}

TEST_F(SlowReplies, StoreWhatWholePromptRepliesStore)
{
    const auto rule = [](zsim::FaultAction action, char letter, int bytes, int ms, int at, int times) {
        zsim::FaultRule r;
        r.action = action;
        r.letter = letter;
        r.value = bytes;
        r.ms = ms;
        r.at = at;
        r.times = times;
        return r;
    };
    using zsim::FaultAction;
    struct Case {
        const char *what;
        std::vector<zsim::FaultRule> faults;
    };
    // Every reply time-out 300 ms; replies trickle in 4 bytes every 25 ms.
    shortenTableTimeouts();
    // A reply's time on the line (the network's 1200 baud at the slowest)
    // lengthens each time-out: slower than that, it would be cut.
    m_timing.networkBaud = KCommTiming{}.networkBaud;
    applyTiming();
    constexpr int kGapMs = 25;
    for (const QString &type : {QStringLiteral("VXB"), QStringLiteral("VEXARD")}) {
        const QStringList reference = downloadInto(type, {});
        ASSERT_GT(reference.size(), 10);
        // A range read whose reply (over 60 bytes) takes longer than the read
        // time-out; it comes that slowly each time it is asked.
        zsim::FaultRule longRead = rule(FaultAction::Fragment, 'R', 4, kGapMs, 1, 0);
        qsizetype longest = 60;
        for (const zsim::Exchange &e : m_sim->transcript())
            if (e.request && e.request->letter == 'R' && e.reply.size() > longest) {
                longest = e.reply.size();
                longRead.sub = e.request->sub;
                longRead.code = e.request->sub == '2' ? e.request->first : e.request->codes.at(0);
            }
        ASSERT_GE(longRead.code, 0);
        const Case cases[] = {
            {"a long read reply in small pieces", {longRead}},
            {"a dump in small pieces", {rule(FaultAction::Fragment, 'H', 4, kGapMs, 1, 1)}},
            {"everything, 8 bytes every 1 ms", {rule(FaultAction::Fragment, 0, 8, 1, 1, 0)}},
            // Sent again at the time-out, the read is answered twice: the late
            // first answer comes after the next request went out.
            {"a read answered late and twice", {rule(FaultAction::Delay, 'R', 0, kShortTableSecondMs + 300, 4, 1)}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(type.toStdString() + ": " + c.what);
            EXPECT_EQ(downloadInto(type, c.faults), reference);
        }
    }
}

} // namespace

namespace {

const QString kFull = QStringLiteral("No space left on device");

// The texts of the boxes shown since `from`.
QStringList boxTexts(qsizetype from)
{
    QStringList texts;
    const auto &shown = zen::test::boxes().boxes();
    for (qsizetype i = from; i < shown.size(); ++i)
        texts << shown[i].text;
    return texts;
}

// The summary row of the site's latest attempt (the site's log database closed).
DownloadRow latestAttempt(const QString &folder)
{
    DownloadRow latest;
    for (const DownloadRow &row : downloadRows(folder))
        if (row.type == 0)
            latest = row;
    return latest;
}

bool startsWith(const std::vector<Row> &rows, const std::vector<Row> &earlier)
{
    return rows.size() >= earlier.size() && std::equal(earlier.begin(), earlier.end(), rows.begin());
}

class FullDisk : public E2ETest {
protected:
    void TearDown() override
    {
        // The activity log holds text: the download rows' markup, which the
        // full disk kept out of the log database, is not copied into it.
        const QString log = KActivityLog::PendingTextForTest();
        EXPECT_FALSE(log.contains(QStringLiteral("<span")) || log.contains(QStringLiteral("<li>")) ||
                     log.contains(QStringLiteral("<ul>")))
            << log.toStdString();
        zen::db::Database::setWriteHookForTest({});
        zen::db::Database::setWriteFailureForTest({});
        E2ETest::TearDown();
    }
    // From the attempt's first row on, the log database cannot grow by a page.
    void fillAtTheAttemptsFirstRow()
    {
        m_filled = false;
        zen::db::Database::setWriteHookForTest([this](const QString &table, bool created) {
            if (m_filled || created || table != QLatin1String("Downloads") || !m_site->m_logs)
                return;
            m_filled = true;
            sqlite3_exec(m_site->m_logs->handle(), "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
        });
    }
    bool m_filled = false;
};

// The disk fills during a download: the first write that fails ends it as
// failed in the disk's own words, told once (not at all when it runs
// unattended), and what earlier downloads stored stays.
TEST_F(FullDisk, FirstFailedWriteEndsTheDownloadAsFailedAndKeepsEarlierHistory)
{
    struct Case {
        const char *what;
        const char *type;
        bool earlier; // a download stored history before the disk filled
        bool automatic;
    };
    const Case cases[] = {
        {"a new x-minute site, whose tables cannot be created", "VEXARD", false, false},
        {"a new hi/lo site, downloading unattended", "VXB", false, true},
        {"an x-minute site with history, two days later", "VEXARD", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString type = QString::fromLatin1(c.type);
        const QString history = type == QLatin1String("VXB") ? QStringLiteral("lores") : QStringLiteral("xmin");
        const QString folder = zen::test::freshFolder(QStringLiteral("full")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        const zsim::SimConfig config = simConfig(type, type == QLatin1String("VXB") ? 120 : 160, 3);
        startSimulator(config);
        std::vector<Row> earlierEvents, earlierHistory;
        if (c.earlier) {
            ASSERT_TRUE(download());
            earlierEvents = events();
            earlierHistory = rows(history);
            ASSERT_FALSE(earlierHistory.empty());
            startSimulator(later(config, 2 * 1440));
        }

        const qsizetype shown = zen::test::boxes().boxes().size();
        fillAtTheAttemptsFirstRow();
        if (!c.automatic)
            zen::test::boxes().expect(IDOK, kFull);
        ASSERT_TRUE(c.automatic ? autoDownload() : download());
        zen::db::Database::setWriteHookForTest({});
        EXPECT_TRUE(m_filled);
        const QStringList told = boxTexts(shown);
        EXPECT_EQ(told.filter(kFull).size(), c.automatic ? 0 : 1) << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(told.filter(QStringLiteral("Cannot append")).isEmpty());
        if (c.automatic) {
            EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
        }

        EXPECT_TRUE(startsWith(events(), earlierEvents));
        EXPECT_TRUE(startsWith(rows(history), earlierHistory));
        const DownloadRow attempt = latestAttempt(folder);
        EXPECT_EQ(attempt.status, 2) << attempt.text.toStdString();
        EXPECT_TRUE(attempt.text.contains(kFull)) << attempt.text.toStdString();
    }
}

// A download that cannot record its attempt does not start: it ends before
// anything is asked of the controller (before the site's first download, whose
// log database opens only once connected, asks for history or events), told
// in one box that names the cause (none when unattended), and the site and
// the schedule hear a failure.
TEST_F(FullDisk, ADownloadThatCannotRecordItsAttemptDoesNotStart)
{
    enum Fault { RowRefused, DatabaseUnopenable };
    struct Case {
        const char *what;
        Fault fault;
        bool earlier; // a download stored history before
        bool automatic;
        const char *cause; // what the one box and the site name
    };
    const Case cases[] = {
        {"a site with history, its row refused", RowRefused, true, false, "disk I/O error"},
        {"a site with history, its row refused, unattended", RowRefused, true, true, "disk I/O error"},
        {"a new site, its row refused once connected", RowRefused, false, false, "disk I/O error"},
        {"a site whose log database cannot be opened", DatabaseUnopenable, true, false, "unable to open database file"},
        {"a new site whose log database cannot be opened", DatabaseUnopenable, false, false,
         "unable to open database file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = zen::test::freshFolder(QStringLiteral("unrecorded")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        const zsim::SimConfig config = simConfig(QStringLiteral("VEXARD"), 160, 3);
        startSimulator(config);
        std::vector<Row> earlierEvents;
        if (c.earlier) {
            ASSERT_TRUE(download());
            earlierEvents = events();
            ASSERT_FALSE(earlierEvents.empty());
            startSimulator(later(config, 2 * 1440));
        }
        if (c.fault == RowRefused) {
            zen::db::Database::setWriteFailureForTest(
                [](const QString &table) { return table == QLatin1String("Downloads"); });
        } else {
            m_site->closeLogs();
            const QString logs = KLogDBMgr::DatabasePath(folder);
            QFile::remove(logs);
            QFile::remove(logs + QStringLiteral("-wal"));
            QFile::remove(logs + QStringLiteral("-shm"));
            ASSERT_TRUE(QDir().mkpath(logs));
        }
        const qsizetype shown = zen::test::boxes().boxes().size();
        const int lastTexts = int(m_site->m_lastTexts.size());
        if (!c.automatic)
            zen::test::boxes().expect(IDOK, QString::fromLatin1(c.cause));
        if (!m_proxy)
            m_proxy = std::make_unique<KProxy>(m_site.get());
        if (c.automatic) {
            m_proxy->startAutoDownload();
        } else if (m_proxy->startDownload()) {
            EXPECT_FALSE(c.earlier) << "a site with history connected";
        }
        ASSERT_TRUE(waitForEnd(60000));
        zen::db::Database::setWriteFailureForTest({});

        const QStringList told = boxTexts(shown);
        EXPECT_EQ(told.size(), c.automatic ? 0 : 1) << told.join(QLatin1Char('\n')).toStdString();
        // Asked nothing of the controller: neither connected, nor any buffer dumped.
        if (c.earlier) {
            EXPECT_TRUE(m_sim->transcript().empty()) << "connected";
        }
        for (const zsim::Exchange &e : m_sim->transcript())
            EXPECT_FALSE(e.request && e.wire.startsWith('H')) << "history or events asked for";
        ASSERT_EQ(int(m_site->m_lastTexts.size()), lastTexts + 1);
        EXPECT_NE(m_site->m_lastStates.back(), KDownloadAttempt::Running);
        EXPECT_TRUE(m_site->m_lastTexts.back().contains(QLatin1String(c.cause)))
            << m_site->m_lastTexts.back().toStdString();
        if (c.automatic) {
            EXPECT_EQ(m_site->m_autoResults, QList<bool>{false});
        }
        if (c.fault == RowRefused) {
            EXPECT_EQ(events(), earlierEvents);
        }
    }
}

// A disk that fills during a download (from the status report on) is told
// in one box, with the disk's own cause, however many writes fail after it.
TEST_F(FullDisk, ADiskThatFillsDuringADownloadIsToldOnce)
{
    const QString folder = zen::test::freshFolder(QStringLiteral("fills")) + QStringLiteral("/site0000");
    QDir().mkpath(folder);
    m_proxy.reset();
    m_site = std::make_unique<FakeSite>(folder);
    zen::test::FileSizeLimit limit;
    m_site->m_onProgress = [this, &limit](int step, int steps) {
        const FakeConsole *console = m_site->m_console;
        if (!limit.isSet() && step > 0 && step == steps && console &&
            console->m_status == QLatin1String("Retrieving status report parameters..."))
            limit.set(64);
    };
    startSimulator(simConfig(QStringLiteral("VEXARD"), 160, 3));
    const qsizetype shown = zen::test::boxes().boxes().size();
    zen::test::boxes().expect(IDOK, QStringLiteral("File too large"));
    ASSERT_TRUE(download());
    const bool filled = limit.isSet();
    limit.lift();
    EXPECT_TRUE(filled);
    const QStringList told = boxTexts(shown);
    EXPECT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(m_site->m_lastStates.isEmpty());
    EXPECT_EQ(m_site->m_lastStates.back(), KDownloadAttempt::RunningWithErrors);
    // The first store that failed is the attempt's cause.
    const QString cause = m_site->m_lastTexts.back();
    EXPECT_TRUE(cause.endsWith(QStringLiteral("; Download aborted."))) << cause.toStdString();
    EXPECT_FALSE(cause.contains(QStringLiteral("Status report"))) << cause.toStdString();
}

// The disk fills with the download's last sample: everything downloaded is
// stored, and the result that cannot be recorded is told in one box with its
// cause (none when unattended, whose schedule hears the success).
TEST_F(FullDisk, ADiskThatFillsAtTheLastWriteIsToldOnce)
{
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "unattended" : "by the user");
        const QString folder = zen::test::freshFolder(QStringLiteral("last")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        startSimulator(simConfig(QStringLiteral("VEXARD"), 160, 3));
        bool full = false;
        zen::db::Database::setWriteHookForTest([&full](const QString &table, bool) {
            full = full || table.startsWith(QLatin1String("xmin"));
        });
        zen::db::Database::setWriteFailureForTest(
            [&full](const QString &table) { return full && table == QLatin1String("Downloads"); }, true);
        const qsizetype shown = zen::test::boxes().boxes().size();
        if (!automatic)
            zen::test::boxes().expect(IDOK, kFull);
        ASSERT_TRUE(automatic ? autoDownload() : download());
        zen::db::Database::setWriteHookForTest({});
        zen::db::Database::setWriteFailureForTest({});
        ASSERT_TRUE(full);
        const QStringList told = boxTexts(shown);
        ASSERT_EQ(told.size(), automatic ? 0 : 1) << told.join(QLatin1Char('\n')).toStdString();
        if (!automatic) {
            EXPECT_TRUE(told[0].startsWith(QStringLiteral("Download successfully completed"))) << told[0].toStdString();
        }
        EXPECT_EQ(m_site->m_autoResults, automatic ? QList<bool>{true} : QList<bool>{});
        checkDownloadedEverything();
        EXPECT_EQ(latestAttempt(folder).status, 0);
    }
}

} // namespace

namespace {

// A status report's file name fits the file system whatever the site's name:
// the name part is cut short and marked, the time stamp kept.
TEST(StatusReportName, FitsTheFileSystemAndKeepsLongNamesApart)
{
    const QDateTime when(QDate(2021, 4, 26), QTime(10, 15, 7));
    EXPECT_EQ(KProxyAgentDL::statusReportFileName(QStringLiteral("North Pool"), when),
              QStringLiteral("North Pool Status Report 20210426_101507.txt"));
    const QString base = QString(120, QChar(0x00E9)) + QString(100, QLatin1Char('x'));
    const QString names[] = {base + QStringLiteral(" East"), base + QStringLiteral(" West"),
                             // A character of two UTF-16 units where the name is cut.
                             QString(203, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x8C\x8A") +
                                 QString(100, QLatin1Char('b'))};
    QStringList made;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString file = KProxyAgentDL::statusReportFileName(name, when);
        EXPECT_LE(QFile::encodeName(file).size(), 255 - 7);
        EXPECT_TRUE(file.endsWith(QStringLiteral(" Status Report 20210426_101507.txt"))) << file.toStdString();
        EXPECT_TRUE(name.startsWith(file.left(file.indexOf(QLatin1Char('~'))))) << file.toStdString();
        EXPECT_TRUE(QStringView(file).isValidUtf16());
        made << file;
    }
    EXPECT_NE(made[0], made[1]);
}

// A report that cannot be written is a note of an attempt that stored
// everything: the download completes (with errors), told once, the site is
// not marked failed and the schedule hears a success; the site's current
// report stays the one last written whole. A site with a very long name gets
// its report.
TEST_F(XminFaults, StatusReportIsWrittenWholeOrNotedInTheAttempt)
{
    const QString old = QStringLiteral("North Pool Status Report 20210101_000000.txt");
    struct Case {
        const char *what;
        QString siteName;
        const char *box; // nullptr: the report is written
        bool folderIsAFile;
        bool diskFills;
        bool automatic;
    };
    const Case cases[] = {
        {"a name of 284 characters", QString(280, QLatin1Char('P')) + QStringLiteral(" \u00e9\u00e9"), nullptr, false,
         false, false},
        {"its folder cannot be made", QStringLiteral("North Pool"), "Cannot create directory", true, false, false},
        {"the disk fills while it is written", QStringLiteral("North Pool"), "Cannot write file", false, true, false},
        {"its folder cannot be made, unattended", QStringLiteral("North Pool"), "", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = zen::test::freshFolder(QStringLiteral("report")) + QStringLiteral("/site0000");
        const QString reports = folder + QStringLiteral("/StatusReports");
        QDir().mkpath(folder);
        if (c.folderIsAFile) {
            QFile file(reports);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        } else {
            QDir().mkpath(reports);
            QFile file(reports + QLatin1Char('/') + old);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the last report\r\n");
        }
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        m_site->m_name = c.siteName;
        m_site->m_statusReport = old;
        // The report is written right after the progress of its last batch;
        // the disk has room again at the box, or at the next progress.
        zen::test::FileSizeLimit limit;
        if (c.diskFills)
            m_site->m_onProgress = [this, &limit, done = false](int step, int steps) mutable {
                const FakeConsole *console = m_site->m_console;
                if (done) {
                    limit.lift();
                } else if (step > 0 && step == steps && console &&
                           console->m_status == QLatin1String("Retrieving status report parameters...")) {
                    limit.set(64);
                    done = true;
                }
            };
        if (c.box && *c.box)
            zen::test::boxes().expectAfter(0, IDOK, QString::fromLatin1(c.box), [&limit] { limit.lift(); });
        startSimulator(config());
        const qsizetype shown = zen::test::boxes().boxes().size();
        ASSERT_TRUE(c.automatic ? autoDownload() : download());
        limit.lift();
        checkDownloadedEverything();
        EXPECT_EQ(boxTexts(shown).size(), c.box && *c.box ? 1 : 0)
            << boxTexts(shown).join(QLatin1Char('\n')).toStdString();
        m_site->closeLogs();

        const QStringList files = QDir(reports).entryList(QDir::Files);
        const DownloadRow attempt = latestAttempt(folder);
        if (!c.box) {
            const QString report = m_site->m_statusReport;
            EXPECT_NE(report, old);
            EXPECT_TRUE(files.contains(report));
            EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral(" Status Report \\d{8}_\\d{6}\\.txt$"))))
                << report.toStdString();
            EXPECT_TRUE(report.startsWith(QString(100, QLatin1Char('P'))));
            EXPECT_EQ(attempt.status, 1) << attempt.text.toStdString();
            continue;
        }
        EXPECT_EQ(m_site->m_statusReport, old);
        EXPECT_EQ(files, c.folderIsAFile ? QStringList() : QStringList{old});
        EXPECT_EQ(attempt.status, 1) << attempt.text.toStdString();
        EXPECT_TRUE(attempt.text.contains(QStringLiteral("Download successfully completed in ")))
            << attempt.text.toStdString();
        EXPECT_TRUE(attempt.text.endsWith(QStringLiteral("with <span style=\"color:red\">errors</span>")))
            << attempt.text.toStdString();
        int noted = 0;
        for (const DownloadRow &row : downloadRows(folder))
            noted += row.date == attempt.date && row.type >= 3 &&
                             row.text.startsWith(QStringLiteral("Status report not written ("))
                         ? 1
                         : 0;
        EXPECT_EQ(noted, 1);
        ASSERT_FALSE(m_site->m_lastStates.isEmpty());
        EXPECT_EQ(m_site->m_lastStates.back(), KDownloadAttempt::Running);
        EXPECT_FALSE(m_site->m_downloadFailed);
        if (c.automatic) {
            EXPECT_EQ(m_site->m_autoResults, QList<bool>{true});
        }
    }
}

} // namespace
