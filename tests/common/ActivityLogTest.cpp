/*
 * Drives the activity log through its whole life: lines held before it opens, the choice of folder
 * and file name, archiving, rotation at a size limit, and closing. The log is one static object
 * for the process, so the fixture resets it before and after each test and points it at a fresh
 * data folder. A stopped clock and a fixed US locale make the stamps predictable, which lets the
 * tests compare file contents byte for byte. Calls to Write before Open go to pending text, and
 * Open moves that text to the file ahead of anything newer.
 */
#include "common/KActivityLog.h"

#include "common/LocaleDate.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Sets up a known folder, locale and time for each test. The locale is handed over by address, so
// it is a member and not a local of SetUp.
class ActivityLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, so that a log left open by another test is gone before the data folder
        // changes.
        KActivityLog::ResetForTest();
        m_data = zen::test::freshFolder(QStringLiteral("actv"));
        m_savedDataDir = qgetenv("ZENTHORA_DATA_DIR");
        qputenv("ZENTHORA_DATA_DIR", m_data.toUtf8());
        m_locale = {QStringLiteral("0"), QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("0"), QLocale(QLocale::English, QLocale::UnitedStates)};
        SetLocaleInfoForTest(&m_locale);
        // 7 March 2026, a Saturday, at 14:05:09. kStamp and the closing line are written out from
        // this moment.
        zen::Clock::setFixed(QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9)));
    }
    void TearDown() override
    {
        KActivityLog::ResetForTest();
        // Undoes the small limit of the rotation test, which would otherwise split the files of
        // later tests.
        KActivityLog::SetSizeLimitForTest(0);
        qputenv("ZENTHORA_DATA_DIR", m_savedDataDir);
        zen::Paths::setAppDataBaseFoldersForTest({});
    }
    QString logFolder() const { return m_data + QStringLiteral("/ActvLogs"); }
    // A file that cannot be opened reads as empty, so a missing log shows up as a failed
    // comparison.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // ASSERT_TRUE needs a function returning void. A failure here leaves touch but does not stop
    // the test that called it.
    static void touch(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QString m_data;
    QByteArray m_savedDataDir;
    LocaleInfo m_locale;
};

// The stamp in front of each line, 16 characters with the space at the end. The rotation test
// counts on that length.
const QByteArray kStamp = "3/7/26 14:05:09 ";

TEST_F(ActivityLog, PendingLinesGoFirstAndSiteLinesAreFollowedByABlankLine)
{
    KActivityLog::Write(QStringLiteral("early one"));
    KActivityLog::Write(QStringLiteral("early two"));
    KActivityLog::Open();
    ASSERT_TRUE(KActivityLog::IsOpen());
    KActivityLog::WriteForSite(QStringLiteral("Pool 3"), QStringLiteral("Connected."));
    QString path;
    KActivityLog::GetFilePath(path);
    EXPECT_EQ(path, logFolder() + QStringLiteral("/logs00.txt"));
    QString folder;
    KActivityLog::GetFolder(folder);
    EXPECT_EQ(folder, logFolder());

    // Only the site line is followed by an empty line; the two early ones keep their order and
    // come first.
    EXPECT_EQ(read(path), kStamp + "early one\r\n" + kStamp + "early two\r\n" + kStamp + "(Pool 3) Connected.\r\n\r\n");

    KActivityLog::Close();
    EXPECT_FALSE(KActivityLog::IsOpen());
    // The closing text is 16 + 16 + 40 = 72 bytes, so taking 68 leaves out just "Log " at its
    // start. The stamp uses the 24-hour form, while the sentence after it uses the long date and a
    // 12-hour time.
    EXPECT_EQ(read(path).right(68), QByteArray("Log closed at:\r\n" + kStamp + " at Saturday, March 7, 2026 2:05:09 PM\r\n").right(68));
}

// Close must neither create the folder nor leave a closing line among the pending text.
TEST_F(ActivityLog, CloseOnANeverOpenedLogWritesNothing)
{
    KActivityLog::Close();
    EXPECT_FALSE(QDir(logFolder()).exists());
    EXPECT_TRUE(KActivityLog::PendingTextForTest().isEmpty());
}

TEST_F(ActivityLog, TakesTheFirstFreeNameFromTheFileCount)
{
    QDir().mkpath(logFolder());
    touch(logFolder() + QStringLiteral("/logs00.txt"));
    touch(logFolder() + QStringLiteral("/logs03.txt"));
    touch(logFolder() + QStringLiteral("/logs02.txt.bak")); // not a "*.txt" file
    KActivityLog::Open();
    QString path;
    KActivityLog::GetFilePath(path);
    // Two "*.txt" files make the search start at 02, which is free. 01 is free as well but is
    // passed over, because the search goes upward from the count.
    EXPECT_EQ(path, logFolder() + QStringLiteral("/logs02.txt"));

    KActivityLog::ResetForTest();
    KActivityLog::Open(); // now 00, 02, 03 exist: count 3 -> 03 is taken -> 04
    KActivityLog::GetFilePath(path);
    EXPECT_EQ(path, logFolder() + QStringLiteral("/logs04.txt"));
}

TEST_F(ActivityLog, FiftyFilesAreArchivedReplacingTheOldArchive)
{
    QDir().mkpath(logFolder());
    // Pads to two digits, so 7 gives logs07.txt.
    for (int i = 0; i < 50; ++i)
        touch(logFolder() + QStringLiteral("/logs%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    const QString archive = m_data + QStringLiteral("/ActvLogsArch");
    QDir().mkpath(archive);
    touch(archive + QStringLiteral("/stale.txt"));

    KActivityLog::Open();
    QString path;
    KActivityLog::GetFilePath(path);
    EXPECT_EQ(path, logFolder() + QStringLiteral("/logs00.txt"));
    // The old archive is replaced and not merged with the new files, so its previous content is
    // lost.
    EXPECT_FALSE(QFile::exists(archive + QStringLiteral("/stale.txt")));
    EXPECT_TRUE(QFile::exists(archive + QStringLiteral("/logs49.txt")));
    // All fifty files have moved; the one left is the new logs00.txt.
    EXPECT_EQ(QDir(logFolder()).entryList(QDir::Files).size(), 1);
}

TEST_F(ActivityLog, AFullFolderRefusesWithTwoBoxes)
{
    QDir().mkpath(logFolder());
    // 101 files, all in an archive that cannot be made (a file stands in its way).
    for (int i = 0; i <= 100; ++i)
        touch(logFolder() + QStringLiteral("/x%1.txt").arg(i));
    touch(m_data + QStringLiteral("/ActvLogsArch"));
    // The expected boxes are queued before Open, because Open shows them before it returns.
    zen::test::boxes().expect(IDOK, QStringLiteral("Activity Logs directory full!"));
    zen::test::boxes().expect(IDOK, QStringLiteral("Delete your ActvLogsArch directory !"));
    KActivityLog::Open();
    EXPECT_FALSE(KActivityLog::IsOpen());
    // value(0) gives an empty entry if no box came up, so the comparison fails instead of reading
    // past the end.
    EXPECT_EQ(zen::test::boxes().boxes().value(0).caption, QStringLiteral("Log Manager"));
}

TEST_F(ActivityLog, RotatesIntoTheNextFileAtTheSizeLimit)
{
    KActivityLog::SetSizeLimitForTest(100);
    KActivityLog::Open();
    const QString line40 = QString(24, QLatin1Char('a')); // 16 + 24 = 40 characters a line
    KActivityLog::Write(line40);
    KActivityLog::Write(line40); // 80
    // The line that would pass the limit goes whole into the next file. The first file gets the
    // notice and the usual closing lines, and the second starts with its own heading.
    KActivityLog::Write(QString(24, QLatin1Char('b'))); // 120 > 100: next file

    const QByteArray first = read(logFolder() + QStringLiteral("/logs00.txt"));
    const QByteArray second = read(logFolder() + QStringLiteral("/logs01.txt"));
    EXPECT_TRUE(first.contains("^^File size limit reached.  Log session continued in next file.^^\r\n"));
    EXPECT_TRUE(first.contains(kStamp + "Log closed at:\r\n"));
    EXPECT_FALSE(first.contains("bbbb"));
    EXPECT_EQ(second, "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\r\n^^Log session continued from previous file.^^\r\n"
                      "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\r\n" + kStamp + QByteArray(24, 'b') + "\r\n");
}

TEST_F(ActivityLog, FallsBackThroughTheBaseFoldersAndThenTheSiteDatabase)
{
    // The variable would decide the folder by itself, so it is removed to let the base folders be
    // tried. TearDown puts the saved value back.
    qunsetenv("ZENTHORA_DATA_DIR");
    const QString local = zen::test::freshFolder(QStringLiteral("local"));
    // The shared folder cannot be made (its parent is a file); the local one exists.
    const QString blocker = zen::test::freshFolder(QStringLiteral("blk")) + QStringLiteral("/file");
    touch(blocker);
    zen::Paths::setAppDataBaseFoldersForTest({blocker + QStringLiteral("/common"), local});
    KActivityLog::Open();
    QString path;
    KActivityLog::GetFilePath(path);
    EXPECT_EQ(path, local + QStringLiteral("/Vestrel Instruments/Zenthora 3/ActvLogs/logs00.txt"));
    // A marker that shows whether the call wrote to its argument: replaced here, and left alone
    // below when no folder can be found.
    QString appData = QStringLiteral("unchanged");
    KActivityLog::GetAppDataFolder(appData);
    EXPECT_EQ(appData, local + QStringLiteral("/Vestrel Instruments/Zenthora 3"));

    // No base folder at all: the open site database's folder, else stay closed.
    KActivityLog::ResetForTest();
    zen::Paths::setAppDataBaseFoldersForTest({blocker + QStringLiteral("/common"), blocker + QStringLiteral("/local")});
    KActivityLog::Open();
    EXPECT_FALSE(KActivityLog::IsOpen());
    appData = QStringLiteral("unchanged");
    KActivityLog::GetAppDataFolder(appData);
    EXPECT_EQ(appData, QStringLiteral("unchanged"));

    const QString siteDb = zen::test::freshFolder(QStringLiteral("sitedb"));
    // No reset is needed after the failed Open; the log is still closed and simply tries again.
    // Here ActvLogs lies directly in the given folder.
    KActivityLog::SetSiteDatabaseFolder(siteDb);
    KActivityLog::Open();
    KActivityLog::GetFilePath(path);
    EXPECT_EQ(path, siteDb + QStringLiteral("/ActvLogs/logs00.txt"));
}

TEST_F(ActivityLog, PendingTextIsBoundedKeepingTheNewestLines)
{
    // 3000 lines of a little over 1000 characters come to more than three million, enough to force
    // the oldest out.
    const QString line(1000, QLatin1Char('x'));
    for (int i = 0; i < 3000; ++i)
        KActivityLog::Write(line + QString::number(i));
    const QString pending = KActivityLog::PendingTextForTest();
    EXPECT_LE(pending.size(), KActivityLog::kPendingLimit);
    EXPECT_TRUE(pending.startsWith(QStringLiteral("(earlier activity-log lines were dropped")));
    // Pending lines end in a bare "\n"; the "\r\n" seen in the files appears only once the text is
    // written out.
    EXPECT_TRUE(pending.endsWith(line + QStringLiteral("2999\n")));
}

} // namespace
