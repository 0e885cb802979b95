// Rules of the agents that need no controller: batching, what the activity
// log may show of a frame, and the selection and storing of events.

#include "SessionFixture.h"

#include "TestEnv.h"
#include "comm/KBSMP.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgent.h"
#include "comm/session/KProxyAgentDLHiLo.h"
#include "comm/session/KProxyAgentPoll.h"
#include "datadict/KMib.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSEvents.h"

using namespace sessiontest;

namespace {

TEST(BatchRule, CodesPerRequest)
{
    struct Case {
        int codes;
        int width;
        std::vector<int> batches;
    };
    const Case cases[] = {
        {45, 1, {20, 20, 5}}, // at most 20 codes a request
        {12, 41, {5, 5, 2}},  // 10 + 5 x 44 = 230; a sixth would reach 274
        {3, 300, {1, 1, 1}},  // a code wider than any reply still goes alone
        {0, 2, {}},
    };
    for (const Case &c : cases) {
        const std::vector<quint16> list(size_t(c.codes), 0x2001);
        const std::vector<int> sizes(size_t(c.codes), c.width);
        std::vector<int> batches;
        for (int pos = 0; pos < c.codes;) {
            const int n = KProxyAgent::batchLength(list, pos, sizes);
            batches.push_back(n);
            pos += n;
        }
        EXPECT_EQ(batches, c.batches) << c.codes << " codes of " << c.width << " bytes";
    }
}

TEST(PollBatch, ACodeTooWideForAnyBatchGoesOutAloneAndTheCursorMovesOn)
{
    constexpr quint16 kOff = KProxyAgentPoll::kNoCode;
    const struct {
        const char *name;
        std::vector<quint16> window;
        std::vector<int> sizes;
        std::vector<quint16> batch;
        int used;
    } cases[] = {
        {"narrow codes share a request", {1, 2, 3}, {2, 2, 2}, {1, 2, 3}, 3},
        {"a wide code waits for the next request", {1, 0x100, 3}, {2, 243, 2}, {1}, 1},
        {"243 reply bytes: alone", {0x100, 3, 1}, {243, 2, 2}, {0x100}, 1},
        {"242 reply bytes: alone too, the next does not fit", {0x100, 3}, {242, 2}, {0x100}, 1},
        {"switched-off entries are passed over", {kOff, 0x100, 1}, {0, 250, 2}, {0x100}, 2},
        {"nothing to read but the cursor moves", {kOff, kOff}, {0, 0}, {}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<quint16> batch;
        EXPECT_EQ(KProxyAgentPoll::nextPollBatch(c.window, c.sizes, batch), c.used);
        EXPECT_EQ(batch, c.batch);
    }
    // At most twenty codes to a request.
    std::vector<quint16> batch;
    EXPECT_EQ(KProxyAgentPoll::nextPollBatch(std::vector<quint16>(25, 7), std::vector<int>(25, 1), batch), 20);
    EXPECT_EQ(batch.size(), 20u);
}

TEST(DumpFrame, ValuesOfSetsNeverReachTheLog)
{
    // A set of an access code and its reply: only the header may be shown.
    const std::uint16_t code = 0x4010;
    QByteArray frame;
    std::uint8_t secret[] = {0x39, 0x30};
    struct Tables : KBSMP::ValueTables {
        int getDataType(std::uint16_t) const override { return KBSMP::DT_UINT16; }
        void clearValueReceived(std::uint16_t) override {}
        void reportError(const QString &, const QString &, unsigned) override {}
    } tables;
    KBSMP::buildSetOne(code, QByteArray(reinterpret_cast<char *>(secret), 2), frame, tables, '1');
    QString text;
    KProxyAgent::dumpFrame(text, frame);
    EXPECT_TRUE(text.startsWith(QStringLiteral("(pm)size=%1  <S>,<1>,").arg(frame.size()))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("39,30"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("40,10"))) << text.toStdString();

    // A read reply carries values too (the access codes read at connect); a
    // read request carries codes only.
    QString read;
    KProxyAgent::dumpFrame(read, QByteArray("T1\x00\x01\x00\x01\x00\x0d\x39\x30", 10));
    EXPECT_EQ(read, QStringLiteral("(pm)size=10  <T>,<1>,(0),(1),0,1,..."));
    QString request;
    KProxyAgent::dumpFrame(request, QByteArray("R1\x00\x01\x10\x40\x0a", 7));
    EXPECT_EQ(request, QStringLiteral("(pm)size=7  <R>,<1>,(0),(1),10,40,a,"));
}

// An event record: day, time, flags, code, value code, value.
QByteArray event(quint16 day, int h, int m, int s, int flags, quint16 code = 0x0134, quint32 value = 0)
{
    QByteArray r(14, '\0');
    r[0] = char(day & 0xFF);
    r[1] = char(day >> 8);
    r[2] = char(h);
    r[3] = char(m);
    r[4] = char(s);
    r[5] = char(flags);
    r[6] = char(code & 0xFF);
    r[7] = char(code >> 8);
    for (int i = 0; i < 4; ++i)
        r[10 + i] = char(value >> (8 * i));
    return r;
}

class EventRules : public CodesDbTest {
protected:
    void SetUp() override
    {
        CodesDbTest::SetUp();
        m_site = std::make_unique<FakeSite>(zen::test::freshFolder());
        m_site->m_system = KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120"));
        ASSERT_TRUE(m_site->m_values.init(m_site.get()));
        m_site->m_values.setValue(0x0010, 1);      // PC_HIST_MODE
        m_site->m_values.setValue(0x0011, kToday); // PC_CDATE
        m_session = std::make_unique<KProxy>(m_site.get());
        m_agent = std::make_unique<KProxyAgentDLHiLo>(m_session.get(), nullptr);
        m_agent->useLogDatabaseForTest(m_site->GetLogDBMgr());
        m_session->getAttempt().Begin(m_site.get());
    }
    void TearDown() override
    {
        m_agent.reset();
        m_session.reset();
        m_site.reset();
        CodesDbTest::TearDown();
    }
    // Stores the events of one selected day from the bytes that arrived; true on an error.
    bool store(quint16 day, quint16 claimed, const QByteArray &bytes)
    {
        m_agent->eventEntries() = {KDownloadDate{day, QString(), 0, claimed}};
        m_agent->buffers() = {{bytes}};
        return !m_agent->writeEventDataToDB().isEmpty();
    }
    std::vector<std::vector<int>> stamps()
    {
        KRSEvents *events = m_site->GetLogDBMgr()->GetEvents();
        std::vector<std::vector<int>> out;
        const quint16 last = events->GetRecentDateEntry();
        quint8 h = 0, m = 0, s = 0;
        events->GetRecentTimeEntry(h, m, s);
        out.push_back({last, h, m, s, int(events->GetRecordCount())});
        return out;
    }

    static constexpr quint16 kToday = 61477;
    std::unique_ptr<FakeSite> m_site;
    std::unique_ptr<KProxy> m_session;
    std::unique_ptr<KProxyAgentDLHiLo> m_agent;
};

TEST_F(EventRules, WriterWalksTheBytesThatArrivedNotTheCountClaimed)
{
    const QByteArray two = event(kToday, 8, 0, 0, 2) + event(kToday, 9, 0, 0, 2);
    EXPECT_FALSE(store(kToday, 5000, two));
    EXPECT_EQ(m_session->getAttempt().EventsStored(), 2u);
    // A trailing partial record is not read either.
    EXPECT_FALSE(store(kToday, 2, event(kToday, 10, 0, 0, 2) + QByteArray(7, '\x01')));
    EXPECT_EQ(m_session->getAttempt().EventsStored(), 3u);
}

TEST_F(EventRules, OnlyNewerEventsOfKindsOneAndTwoAreStored)
{
    ASSERT_FALSE(store(kToday, 2, event(kToday, 8, 0, 0, 2) + event(kToday, 9, 30, 15, 1)));
    // Equal to the last stored time: passed over; earlier: passed over; kinds 0 and 3: not stored.
    const QByteArray next = event(kToday, 9, 30, 15, 2) + event(kToday, 9, 0, 0, 2) + event(kToday, 9, 30, 16, 3) +
                            event(kToday, 9, 31, 0, 2) + event(kToday, 9, 30, 0, 2) + event(kToday, 10, 0, 0, 0);
    ASSERT_FALSE(store(kToday, 6, next));
    // After the first newer event every later one of the day is taken, even an earlier time.
    EXPECT_EQ(m_session->getAttempt().EventsStored(), 4u);
    EXPECT_EQ(m_session->getAttempt().DaysWithEvents(), 2);
}

TEST_F(EventRules, SelectionKeepsOneNonEmptyEntryPerDayInRange)
{
    struct Dir {
        quint16 count;
        quint16 day;
    };
    const Dir dirs[] = {{3, kToday - 1}, {0, kToday - 2}, {4, kToday - 1}, {2, kToday + 1}, {5, kToday - 3}, {1, 0}};
    QByteArray directory;
    for (const Dir &d : dirs) {
        QByteArray e(10, '\0');
        e[3] = char(d.count & 0xFF);
        e[4] = char(d.count >> 8);
        e[5] = char(d.day & 0xFF);
        e[6] = char(d.day >> 8);
        directory += e;
    }
    directory += QByteArray(2, '\0');
    // The controller claims more entries than it sent: the walk stays in the bytes.
    m_site->m_values.setValue(0x0013, 40); // PC_N_EVDIRS
    m_agent->buffers() = {{directory}};
    ASSERT_FALSE(m_agent->selectEventBuffers());
    std::vector<std::pair<int, int>> selected;
    for (const KDownloadDate &d : m_agent->eventEntries())
        selected.emplace_back(d.m_day, d.m_dirIndex);
    // The exchange sort leaves the later directory entry of a repeated day first: that one is kept.
    EXPECT_EQ(selected, (std::vector<std::pair<int, int>>{{kToday - 3, 4}, {kToday - 1, 2}}));
}

} // namespace
