// The record of a download attempt and its rows in the Downloads table.

#include "SessionFixture.h"

#include "TestEnv.h"
#include "comm/session/KDownloadAttempt.h"
#include "common/KActivityLog.h"
#include "common/LocaleDate.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"

using namespace sessiontest;

namespace {

// Drives the record of a download attempt by hand, with no controller, and compares the rows it
// leaves in the Downloads table. An attempt goes through Begin, then any notes, errors and counts,
// then Finish, which writes the result and returns it to Idle. Whether the site has a log database
// when Begin is called decides between a running attempt and a deferred one. The clock is fixed at
// this start, and tests move it forward before Finish to get exact durations.
const QDateTime kStart(QDate(2021, 4, 26), QTime(10, 15, 7));

class DownloadAttemptTest : public CodesDbTest {
protected:
    void SetUp() override
    {
        CodesDbTest::SetUp();
        m_site = std::make_unique<FakeSite>(zen::test::freshFolder());
        zen::Clock::setFixed(kStart);
    }
    // Gives the site a log database of the hi/lo history mode.
    void withLogDatabase()
    {
        // Without this the site has no log database and Begin answers with Deferred, so tests that
        // expect rows call it first. One test calls it between two Begins on purpose.
        m_site->m_system = KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120"));
        ASSERT_TRUE(m_site->m_values.init(m_site.get()));
        m_site->m_values.setValue(0x0010, 1); // PC_HIST_MODE
    }
    // Closes the site's logs before reading the table from its folder, so it is called once the
    // attempts under test have finished.
    std::vector<DownloadRow> rows()
    {
        m_site->closeLogs();
        return downloadRows(m_site->m_folder);
    }
    // Formats the fixed clock, so the result depends on when it is called: before the clock is
    // moved it gives the start, afterwards the finish.
    static QString nowText()
    {
        QString text;
        FormatNow(text);
        return text;
    }

    // Declared before the attempt, which is handed a bare pointer to it, so that the site is
    // destroyed after the attempt.
    std::unique_ptr<FakeSite> m_site;
    KDownloadAttempt m_attempt;
};

TEST_F(DownloadAttemptTest, CleanAttemptIsGreenWithItsCountsListed)
{
    withLogDatabase();
    m_attempt.Begin(m_site.get());
    const QString started = nowText();
    EXPECT_EQ(m_attempt.GetState(), KDownloadAttempt::Running);
    m_attempt.AddStatusReportEntry(QStringLiteral("North Pool Status Report 20210426_101507.txt"));
    // The first report name wins: this second one leaves no row, and the total stays at three.
    m_attempt.AddStatusReportEntry(QStringLiteral("again.txt"));
    for (int i = 0; i < 5; ++i)
        m_attempt.CountEvent();
    // Days are counted apart from events, so the caller decides when a new day begins; five events
    // and two days give "5 events in 2 days".
    m_attempt.CountEventDay();
    m_attempt.CountEventDay();
    // True counts a HiRes entry and false a LoRes one, hence 1 and 2 in the list below.
    m_attempt.CountHistoryEntry(true);
    m_attempt.CountHistoryEntry(false);
    m_attempt.CountHistoryEntry(false);
    // 125 seconds are 2 x 60 + 5, shown as 02:05. The clock has to move before Finish, which
    // measures the duration.
    zen::Clock::setFixed(kStart.addSecs(125));
    m_attempt.Finish();
    EXPECT_EQ(m_attempt.GetState(), KDownloadAttempt::Idle);

    const auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].type, 0);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_EQ(r[0].text,
              QStringLiteral("<span style=\"color:green\">%1</span> Download successfully completed in 02:05.")
                  .arg(nowText()));
    // Proves that the two times differ, so the summary text matched above holds the finish time
    // and not the start.
    EXPECT_NE(started, nowText());
    EXPECT_EQ(r[1].type, 2);
    EXPECT_EQ(r[1].text, QStringLiteral("North Pool Status Report 20210426_101507.txt"));
    // Rows are not in order of type: the list of counts has type 1 but comes last, after the extra
    // rows.
    EXPECT_EQ(r[2].type, 1);
    EXPECT_EQ(r[2].text, QStringLiteral("<ul><li>1 HiRes entries</li>\n<li>2 LoRes entries</li>\n"
                                        "<li>5 events in 2 days</li>\n</ul>"));
    // Every row carries the attempt's start.
    EXPECT_EQ(r[0].date, r[2].date);
    ASSERT_EQ(m_site->m_lastStates.size(), 1);
    // The site is told the state the attempt had while running, not the Idle it ends in.
    EXPECT_EQ(m_site->m_lastStates[0], KDownloadAttempt::Running);
}

TEST_F(DownloadAttemptTest, NoteKeepsSuccessButMarksErrors)
{
    withLogDatabase();
    m_attempt.Begin(m_site.get());
    m_attempt.AddNote(QStringLiteral("KProxyAgentDL::writeEventDataToDB - disk full"));
    m_attempt.Finish();
    const auto r = rows();
    // The summary, the note as a row of type 3, and the list of counts, which has a text of its
    // own when nothing was counted.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_TRUE(r[0].text.endsWith(QStringLiteral("completed in 00:00.with <span style=\"color:red\">errors</span>")))
        << r[0].text.toStdString();
    EXPECT_EQ(r[1].type, 3);
    EXPECT_EQ(r[1].text, QStringLiteral("KProxyAgentDL::writeEventDataToDB - disk full"));
    EXPECT_EQ(r[2].text, QStringLiteral("<ul><li>No new events or history recorded!</li>\n</ul>"));
}

TEST_F(DownloadAttemptTest, FirstErrorIsTheFailureTextLaterOnesAreRows)
{
    withLogDatabase();
    m_attempt.Begin(m_site.get());
    m_attempt.AddError(QStringLiteral("No response from controller; Download aborted."));
    m_attempt.AddError(QStringLiteral("Unknown Error 2; Download aborted."));
    // One day, two hours, three minutes and four seconds, which is the form with days, where
    // hours, minutes and seconds are not padded with zeros.
    zen::Clock::setFixed(kStart.addSecs(86400 + 2 * 3600 + 3 * 60 + 4));
    m_attempt.Finish();
    const auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, 2);
    EXPECT_EQ(r[0].text, QStringLiteral("<span style=\"color:red\">%1</span> No response from controller; Download "
                                        "aborted. (1 days 2:3:4)")
                             .arg(nowText()));
    EXPECT_EQ(r[1].type, 3);
    EXPECT_EQ(r[1].text, QStringLiteral("Unknown Error 2; Download aborted."));
    EXPECT_EQ(r[2].type, 1);
    // The site gets the same first error as the summary row; the second error reaches neither.
    EXPECT_EQ(m_site->m_lastStates.value(0), KDownloadAttempt::RunningWithErrors);
    EXPECT_EQ(m_site->m_lastTexts.value(0), QStringLiteral("No response from controller; Download aborted."));
}

// The attempt texts join their cause to "Download aborted." one way: the
// cause's own closing stop, "!" or ";" gives way to "; ".
TEST_F(DownloadAttemptTest, AbortedTextsFollowOnePattern)
{
    // Just the closing mark is replaced: the stop after "Please retry" stays, and a cause with no
    // mark simply gains the "; ".
    const std::pair<const char *, const char *> cases[] = {
        {"Modem already in use!", "Modem already in use; Download aborted."},
        {"Please retry.  Modem is initializing.", "Please retry.  Modem is initializing; Download aborted."},
        {"History buffer checksum error;", "History buffer checksum error; Download aborted."},
        {"The controller did not answer the read sent before its buffer was asked for again.",
         "The controller did not answer the read sent before its buffer was asked for again; Download aborted."},
        {"No response from controller", "No response from controller; Download aborted."},
    };
    for (const auto &[cause, text] : cases)
        EXPECT_EQ(KDownloadAttempt::AbortedText(QString::fromLatin1(cause)), QString::fromLatin1(text)) << cause;
}

TEST_F(DownloadAttemptTest, DurationForms)
{
    struct Case {
        qint64 seconds;
        const char *text;
    };
    // One sample or more for each form: minutes and seconds, then hours in front (10807 seconds
    // give 03:00:07), then days with unpadded parts.
    const Case cases[] = {
        {0, "00:00"}, {125, "02:05"}, {3 * 3600 + 7, "03:00:07"}, {86400 + 2 * 3600 + 3 * 60 + 4, "1 days 2:3:4"}};
    for (const Case &c : cases)
        EXPECT_EQ(KDownloadAttempt::FormatDuration(c.seconds), QLatin1String(c.text)) << c.seconds;
}

TEST_F(DownloadAttemptTest, WithoutLogDatabaseNothingIsWrittenAndTheSiteIsNotTold)
{
    m_attempt.Begin(m_site.get());
    EXPECT_EQ(m_attempt.GetState(), KDownloadAttempt::Deferred);
    m_attempt.AddError(QStringLiteral("Connection failed; Download aborted."));
    // Finishing while still deferred drops the error: no row is written even though the attempt
    // failed.
    m_attempt.Finish();
    EXPECT_EQ(m_attempt.GetState(), KDownloadAttempt::Idle);
    EXPECT_TRUE(m_site->m_lastStates.isEmpty());
    EXPECT_TRUE(rows().empty());
}

TEST_F(DownloadAttemptTest, DeferredAttemptKeepsItsStartAndFirstErrorUntilTheTableComes)
{
    m_attempt.Begin(m_site.get());
    const QString started = nowText();
    m_attempt.AddError(QStringLiteral("System not recognized(1); Download aborted."));
    m_attempt.CountEvent();
    zen::Clock::setFixed(kStart.addSecs(60));
    withLogDatabase();
    // The second Begin on the same object takes up the deferred attempt instead of starting
    // afresh, so the error recorded before it already shows in the state.
    m_attempt.Begin(m_site.get());
    EXPECT_EQ(m_attempt.GetState(), KDownloadAttempt::RunningWithErrors);
    m_attempt.Finish();
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, 2);
    // The 01:00 proves that the first start was kept: counted from the second Begin, the duration
    // would be 00:00.
    EXPECT_TRUE(r[0].text.contains(QStringLiteral("System not recognized(1); Download aborted. (01:00)")))
        << r[0].text.toStdString();
    // The event counted while deferred survives too.
    EXPECT_EQ(r[1].text, QStringLiteral("<ul><li>1 events in 0 days</li>\n</ul>"));
    Q_UNUSED(started);
}

// An attempt whose summary row cannot be written (here: a second attempt
// begun in the same instant, refused by the table's unique index) writes no
// row and leaves the earlier attempt's result alone; the activity log and the
// site still have its result.
TEST_F(DownloadAttemptTest, AnAttemptWithoutItsRowWritesNoneOverAnother)
{
    withLogDatabase();
    // Empties the activity log so that the searches below see this test's text alone; the reset at
    // the end does the same for later tests.
    KActivityLog::ResetForTest();
    m_attempt.Begin(m_site.get());
    m_attempt.Finish();
    KDownloadAttempt second;
    // The clock has not moved since the first attempt, so both have the same start and the table
    // refuses the second summary.
    second.Begin(m_site.get());
    EXPECT_EQ(second.GetState(), KDownloadAttempt::Running);
    second.AddError(QStringLiteral("No response from controller; Download aborted."));
    second.AddError(QStringLiteral("Connection failure; Download aborted."));
    second.Finish();
    EXPECT_EQ(second.GetState(), KDownloadAttempt::Idle);

    const auto r = rows();
    // Both rows belong to the first attempt. The second error of the other attempt would otherwise
    // have shown up as a third row.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, 0);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_TRUE(r[0].text.contains(QStringLiteral("Download successfully completed"))) << r[0].text.toStdString();
    EXPECT_EQ(r[1].type, 1);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("KRSDownloads::NewDownload - "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("could not get its row in the log database"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ended: No response from controller; Download aborted. (00:00)")))
        << log.toStdString();
    // One report from each attempt; the second comes through although its row was refused.
    ASSERT_EQ(m_site->m_lastStates.size(), 2);
    EXPECT_EQ(m_site->m_lastStates[1], KDownloadAttempt::RunningWithErrors);
    KActivityLog::ResetForTest();
}

TEST_F(DownloadAttemptTest, ExtraRowsStopBeforeTheirTypeWraps)
{
    withLogDatabase();
    m_attempt.Begin(m_site.get());
    // Extra rows start at type 3 and take the next number each time, so 255 is reached after 253
    // notes and the remaining 47 of the 300 get no row.
    for (int i = 0; i < 300; ++i)
        m_attempt.AddNote(QStringLiteral("note %1").arg(i));
    m_attempt.Finish();
    const auto r = rows();
    // Types 0, 1 and 3 to 255: no extra row lands on the attempt's own types.
    ASSERT_EQ(r.size(), 2u + 253u);
    EXPECT_EQ(r.back().type, 1);
    // Running out of row types does not turn a clean attempt into a failed one.
    EXPECT_EQ(r[0].status, 1);
    // The list of counts is last, so the highest extra row stands just before it.
    EXPECT_EQ(r[r.size() - 2].type, 255);
}

} // namespace
