// A controller that answers a request twice, the copy arriving after the next
// request went out: the copy is passed over, and the session ends as an
// undisturbed one does, wherever the copy names another request than the
// one awaited (another set's codes, another buffer kind).

#include "E2EFixture.h"
#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/KBSMP.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

#include <QDir>

using namespace sessiontest;

namespace {

const QString kPassedOver = QStringLiteral("A reply to an earlier request was passed over.");

zsim::FaultRule lateCopy(char letter)
{
    zsim::FaultRule r;
    r.action = zsim::FaultAction::LateCopy;
    r.letter = letter;
    return r;
}

class LateSetReply : public MonitorTest {
protected:
    struct Outcome {
        QStringList boxes;
        std::vector<quint32> values;
        int sets = 0;
        bool operator==(const Outcome &) const = default;
    };
    // A list of three sets, the first refused by the controller.
    Outcome pass(const std::vector<zsim::FaultRule> &faults, bool inTurn = false)
    {
        m_proxy.reset();
        m_models.clear();
        zsim::SimConfig c = ncvxw();
        c.controller.liveTickMs = 0;
        c.faults = faults;
        c.oneReplyAtATime = inTurn;
        startSimulator(c);
        addModels({"PC_TICK", "T2_PH"});
        zen::test::boxes().clear();
        KActivityLog::ResetForTest();
        EXPECT_TRUE(startMonitoring(QStringLiteral("1234")));
        EXPECT_TRUE(waitReads(2));
        const std::vector<quint16> codes = {code(QStringLiteral("T2_ORP_SETPOINT")),
                                            code(QStringLiteral("T2_CL_SETPOINT")),
                                            code(QStringLiteral("T2_PH_LOW_PT"))};
        m_proxy->setSetListCodes(codes);
        m_proxy->setSetListValues({KBSMP::valueBytes(680), KBSMP::valueBytes(150), KBSMP::valueBytes(690)});
        zen::test::boxes().expect(IDOK, QStringLiteral("Security access level failure"));
        EXPECT_TRUE(m_proxy->startSetList());
        EXPECT_TRUE(waitFor([&] { return !m_proxy->getPollAgent()->IsSetPending(); }));
        // Long enough for a late reply to the last set to come and go.
        EXPECT_TRUE(waitReads(3));
        EXPECT_TRUE(stopMonitoring());
        Outcome outcome;
        for (const auto &box : zen::test::boxes().boxes())
            outcome.boxes << box.text;
        for (quint16 c : codes)
            outcome.values.push_back(m_sim->controller().number(c));
        for (const zsim::Exchange &e : m_sim->transcript())
            outcome.sets += e.request && e.request->letter == 'S' ? 1 : 0;
        EXPECT_TRUE(m_sim->violations().isEmpty()) << m_sim->violations().join(QLatin1Char('\n')).toStdString();
        return outcome;
    }

    // A controller that acknowledges the set of `first` with the session code
    // alone and refuses the chlorine set that follows; then the first set's first
    // answer comes after its bound (about 3.1 s at the table's time-out and 1200
    // baud), and, the controller answering in turn, the resend's answer follows
    // it, ahead of the next set's.
    std::vector<zsim::FaultRule> firstSetAnsweredLate(quint16 first) const
    {
        zsim::FaultRule acknowledged;
        acknowledged.action = zsim::FaultAction::SessionAck;
        acknowledged.letter = 'S';
        acknowledged.code = first;
        acknowledged.times = 0;
        zsim::FaultRule refused;
        refused.action = zsim::FaultAction::SetStatus;
        refused.letter = 'S';
        refused.code = code(QStringLiteral("T2_CL_SETPOINT"));
        refused.value = 9;
        refused.times = 0;
        zsim::FaultRule late;
        late.action = zsim::FaultAction::Delay;
        late.letter = 'S';
        late.code = first;
        late.ms = 4000;
        zsim::FaultRule thenTheResend = late;
        thenTheResend.at = 2;
        thenTheResend.ms = 300;
        return {acknowledged, refused, late, thenTheResend};
    }
};

TEST_F(LateSetReply, ACopyOfTheReplyToTheSetBeforeIsNotTakenForTheNextSets)
{
    zsim::FaultRule refused;
    refused.action = zsim::FaultAction::SetStatus;
    refused.letter = 'S';
    refused.code = code(QStringLiteral("T2_ORP_SETPOINT"));
    refused.value = 9;
    zsim::FaultRule copy = lateCopy('S');
    copy.code = refused.code;
    const Outcome undisturbed = pass({refused});
    // The refusal is told once; then the question of the stop.
    ASSERT_EQ(undisturbed.boxes.filter(QStringLiteral("Security access level failure")).size(), 1);
    const Outcome answeredTwice = pass({refused, copy});
    EXPECT_EQ(answeredTwice.boxes, undisturbed.boxes);
    EXPECT_EQ(answeredTwice.values, undisturbed.values);
    EXPECT_EQ(answeredTwice.sets, undisturbed.sets);
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(kPassedOver));
}

// A controller that acknowledges a set with the session code alone (which
// answers any set), and a line that delivers a copy of that acknowledgement
// again just before the next set's own answer, a refusal: the refusal is
// told, never reported as success. The copy is the same bytes as a reply
// already delivered on the link: a marked read goes out before it is taken.
TEST_F(LateSetReply, ACopyOfAnAcknowledgementIsNotTakenForTheNextSetsRefusal)
{
    const quint16 first = code(QStringLiteral("T2_ORP_SETPOINT"));
    std::vector<zsim::FaultRule> faults = firstSetAnsweredLate(first);
    faults.resize(2); // acknowledged with the session code; the next set refused
    const Outcome undisturbed = pass(faults, true);
    ASSERT_EQ(undisturbed.boxes.filter(QStringLiteral("Security access level failure")).size(), 1);
    zsim::FaultRule copy = lateCopy('S');
    copy.code = first;
    faults.push_back(copy);
    const Outcome copied = pass(faults, true);
    EXPECT_EQ(copied.boxes, undisturbed.boxes);
    EXPECT_EQ(copied.values, undisturbed.values);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("the set is sent again"))) << log.toStdString();
}

// A controller that acknowledges its sets with the session code alone and
// answers the first one only after its resend: the answer to the resend does
// not say which set it answers, and is not taken for the next set, whose
// own reply (a refusal) is told. The acknowledgement is the same bytes as the
// reply to the session's first set (of the session code itself): a copy could
// be it, so a marked read goes out before it is taken; the resend's answer
// comes before the read's, so the set is sent once more.
TEST_F(LateSetReply, ALateSessionCodeAnswerIsNotTakenForTheNextSet)
{
    const quint16 first = code(QStringLiteral("T2_ORP_SETPOINT"));
    const std::vector<zsim::FaultRule> faults = firstSetAnsweredLate(first);
    // Without the late answers: the session code acknowledges, the next set is refused.
    const Outcome undisturbed = pass({faults[0], faults[1]}, true);
    ASSERT_EQ(undisturbed.boxes.filter(QStringLiteral("Security access level failure")).size(), 1);
    const Outcome answeredLate = pass(faults, true);
    EXPECT_EQ(answeredLate.boxes, undisturbed.boxes);
    EXPECT_EQ(answeredLate.values, undisturbed.values);
    EXPECT_EQ(answeredLate.sets, undisturbed.sets + 2);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("the next set goes out after a marked read"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("the set is sent again"))) << log.toStdString();
}

// The next set waits for no quiet line after the set before it was answered
// late: a marked read goes out at once and the set follows its answer, the
// line never standing idle for a wait (the console's poll goes on as ever).
TEST_F(LateSetReply, PollingGoesOnWhileTheNextSetWaitsForTheAnswersOwed)
{
    const quint16 first = code(QStringLiteral("T2_ORP_SETPOINT"));
    pass(firstSetAnsweredLate(first), true);
    // From the first set's last transmission to the next set: the polls.
    const auto &sent = m_sim->transcript();
    size_t from = 0;
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].request && sent[i].request->letter == 'S' && !sent[i].request->sets.empty() &&
            sent[i].request->sets.front().code == first)
            from = i;
    ASSERT_GT(from, 0u);
    size_t to = from + 1;
    while (to < sent.size() && !(sent[to].request && sent[to].request->letter == 'S'))
        ++to;
    ASSERT_LT(to, sent.size());
    int reads = 0;
    qint64 longestGap = 0;
    for (size_t i = from + 1; i <= to; ++i) {
        reads += sent[i].request && sent[i].request->letter == 'R' ? 1 : 0;
        // From the first read on (the set's answers came before it).
        if (i > from + 1)
            longestGap = std::max(longestGap, sent[i].ms - sent[i - 1].ms);
    }
    EXPECT_GE(reads, 1);
    // Back to back, as the poll runs: no gap near a wait for a quiet line (seconds).
    EXPECT_LT(longestGap, 1500);
}

// Every set of the console after a set answered late (a value set, the
// permission change and the set that clears the access level when monitoring
// stops) goes out after a marked read, with the poll going on: reads go out
// back to back until the set follows, the line never idle for a wait.
TEST_F(LateSetReply, EverySetOfTheConsolePollsWhileItWaits)
{
    const quint16 first = code(QStringLiteral("T2_ORP_SETPOINT"));
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "the clearing set" : "the permission change");
        m_proxy.reset();
        m_models.clear();
        zsim::SimConfig c = ncvxw();
        c.controller.liveTickMs = 0;
        c.faults = firstSetAnsweredLate(first);
        c.oneReplyAtATime = true;
        startSimulator(c);
        addModels({"PC_TICK", "T2_PH"});
        zen::test::boxes().clear();
        ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
        ASSERT_TRUE(waitReads(2));
        m_proxy->setSetListCodes({first});
        m_proxy->setSetListValues({KBSMP::valueBytes(680)});
        ASSERT_TRUE(m_proxy->startSetList());
        // Answered on its resend: the next set waits for the answer owed.
        ASSERT_TRUE(waitFor([&] { return !m_proxy->getPollAgent()->IsSetPending(); }, 20000));
        if (stop) {
            ASSERT_TRUE(stopMonitoring(30000));
        } else {
            quint16 access = 0;
            quint16 permission = 0;
            m_proxy->getPollAgent()->getAccessCodes(access, permission);
            m_proxy->getPollAgent()->changePermission(access, permission);
            const auto sets = [this] {
                int n = 0;
                for (const zsim::Exchange &e : m_sim->transcript())
                    n += e.request && e.request->letter == 'S' ? 1 : 0;
                return n;
            };
            const int before = sets();
            ASSERT_TRUE(waitFor([&] { return sets() > before; }, 20000));
            ASSERT_TRUE(stopMonitoring(30000));
        }
        const auto &sent = m_sim->transcript();
        size_t from = 0;
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i].request && sent[i].request->letter == 'S' && !sent[i].request->sets.empty() &&
                sent[i].request->sets.front().code == first)
                from = i;
        ASSERT_GT(from, 0u);
        size_t to = from + 1;
        while (to < sent.size() && !(sent[to].request && sent[to].request->letter == 'S'))
            ++to;
        ASSERT_LT(to, sent.size());
        int reads = 0;
        qint64 longestGap = 0;
        for (size_t i = from + 1; i <= to; ++i) {
            reads += sent[i].request && sent[i].request->letter == 'R' ? 1 : 0;
            if (i > from + 1)
                longestGap = std::max(longestGap, sent[i].ms - sent[i - 1].ms);
        }
        EXPECT_GE(reads, 2);
        EXPECT_LT(longestGap, 1500);
    }
}

class LateDumpAnnouncement : public E2ETest {
protected:
    QStringList downloadInto(const std::vector<zsim::FaultRule> &faults, const QString &type = QStringLiteral("VXB"),
                             bool inTurn = false)
    {
        const QString folder = zen::test::freshFolder(QStringLiteral("late")) + QStringLiteral("/site0000");
        QDir().mkpath(folder);
        m_proxy.reset();
        m_site = std::make_unique<FakeSite>(folder);
        zsim::SimConfig c = simConfig(type, type == QLatin1String("VXB") ? 120 : 160, 5);
        c.controller.xminDays = 2;
        c.faults = faults;
        c.oneReplyAtATime = inTurn;
        startSimulator(c);
        KActivityLog::ResetForTest();
        EXPECT_TRUE(download());
        m_site->closeLogs();
        const auto attempts = downloadRows(folder);
        EXPECT_FALSE(attempts.empty());
        if (!attempts.empty()) {
            EXPECT_EQ(attempts[0].status, 1) << attempts[0].text.toStdString();
        }
        return logContents(folder);
    }
    int requestCount() const { return int(m_sim->transcript().size()); }
};

TEST_F(LateDumpAnnouncement, ACopyNamingAnotherBufferKindIsNotTakenForTheNextDumps)
{
    const QStringList reference = downloadInto({});
    const int requests = requestCount();
    // The last dump before one of another buffer kind.
    int before = 0;
    const auto &sent = m_sim->transcript();
    for (size_t i = 0; i + 1 < sent.size(); ++i)
        if (sent[i].request && sent[i + 1].request && sent[i].request->letter == 'H' &&
            sent[i + 1].request->letter == 'H' && sent[i].request->kind != sent[i + 1].request->kind) {
            before = sent[i].number;
            break;
        }
    ASSERT_GT(before, 0);
    zsim::FaultRule copy = lateCopy('H');
    copy.request = before;
    EXPECT_EQ(downloadInto({copy}), reference);
    EXPECT_EQ(requestCount(), requests);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(kPassedOver)) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("resendKyvaMsg")));
}

// Every channel of an x-minute day is asked for with the same buffer kind and
// size. A controller that answers the day buffers after their time-out
// answers each resend as well, in turn: a second answer must not pass as the
// next channel's buffer.
TEST_F(LateDumpAnnouncement, AnswersToADumpsResendAreNotTakenForTheNextChannels)
{
    shortenTableTimeouts();
    m_timing.networkBaud = KCommTiming{}.networkBaud;
    applyTiming();
    const QStringList reference = downloadInto({}, QStringLiteral("VEXARD"), true);
    const int requests = requestCount();
    // The first dump followed by another of its kind and size, counted among the dumps.
    int dumps = 0;
    int first = 0;
    const auto &sent = m_sim->transcript();
    for (size_t i = 0; i + 1 < sent.size() && first == 0; ++i) {
        const auto &a = sent[i].request;
        const auto &b = sent[i + 1].request;
        if (!a || a->letter != 'H')
            continue;
        ++dumps;
        if (b && b->letter == 'H' && b->kind == a->kind && b->size == a->size)
            first = dumps;
    }
    ASSERT_GT(first, 0);
    zsim::FaultRule late = faultRule(zsim::FaultAction::LateAnswers, 'H', first, 0);
    // Between the announcement's time-out (300 ms, and 309 ms for its
    // longest frame at the network's 1200 baud) and the resend's.
    late.ms = 900;
    EXPECT_EQ(downloadInto({late}, QStringLiteral("VEXARD"), true), reference);
    EXPECT_GT(requestCount(), requests);

}

} // namespace
