// History export: the proposed file name, the file's exact text in both
// date orders with another radix and delimiter, the remembered folder,
// cancelling, a file that cannot be created or written (and why), a download
// ending under the save dialog, and the result box.

#include "FileSizeLimit.h"
#include "GraphFixture.h"
#include "OwnFileSystem.h"

#include "common/LocaleDate.h"
#include "graphs/KGraphManager.h"
#include "graphs/KHistoryExport.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "shell/CMainFrame.h"
#include "shell/CQXRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace export_rows {
namespace {

const QDate kDay(2021, 3, 5);

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ExportFixture : ::testing::Test {
    void SetUp() override
    {
        CQXRegistry::WriteValue(QStringLiteral("SiteDB"), QStringLiteral("LastExportPath"), QString());
        zen::MessageBoxService::install(&boxes);
        // The fixture has no codes database: event labels cannot be looked up, and say so.
        boxes.setFailureHandler([](const QString &what) {
            if (!what.contains(QStringLiteral("has not been created yet")))
                ADD_FAILURE() << what.toStdString();
        });
        CMainFrame::SetUrlOpenerForTest([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        KExportFile::SetSaveDialogForTest({});
        CMainFrame::SetUrlOpenerForTest({});
        zen::MessageBoxService::install(nullptr);
        SetLocaleInfoForTest(nullptr);
    }
    // The result box: its path, then "Open Folder" or OK.
    void expectResult(bool openFolder)
    {
        boxes.expectDialog([this, openFolder](QDialog &d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Export Manager"));
            shownPath = static_cast<KExportDlg &>(d).GetPath();
            auto *button = d.findChild<QPushButton *>(openFolder ? QStringLiteral("openFolder") : QStringLiteral("ok"));
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton);
        });
    }
    zen::ScriptedMessageBoxes boxes;
    QList<QUrl> opened;
    QString shownPath;
};

TEST(HistoryExportNames, ProposedNamesAndLetters)
{
    const int o = graphtest::oleDay(QDate(2021, 3, 5));
    EXPECT_EQ(KExportFile::DefaultFileName(QStringLiteral("North Pool"), o, o + 1),
              QStringLiteral("North Pool Export 20210305.txt"));
    EXPECT_EQ(KExportFile::DefaultFileName(QStringLiteral("North Pool"), o, o + 3),
              QStringLiteral("North Pool Export 20210305 to 20210307.txt"));
    EXPECT_EQ(KExportFile::DefaultFileName(QStringLiteral("Pools/East\\..:1"), o, o + 1),
              QStringLiteral("Pools_East_.._1 Export 20210305.txt"));
    EXPECT_EQ(KExportFile::SafeFileName(QStringLiteral("..")), QStringLiteral("__"));
    EXPECT_EQ(KHistoryExport::ColumnLetters(0), QStringLiteral("A"));
    EXPECT_EQ(KHistoryExport::ColumnLetters(25), QStringLiteral("Z"));
    EXPECT_EQ(KHistoryExport::ColumnLetters(26), QStringLiteral("AA"));
    EXPECT_EQ(KHistoryExport::ColumnLetters(27), QStringLiteral("AB"));
    EXPECT_EQ(KHistoryExport::ColumnLetters(701), QStringLiteral("ZZ"));
    EXPECT_EQ(KHistoryExport::ColumnLetters(702), QStringLiteral("AAA"));
}

TEST_F(ExportFixture, WritesTheSelectedRangeInBothDateOrdersAndRemembersTheFolder)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001, 0x2002}, 15, {{d, 600, {725, 300}}, {d, 615, {-1, 301}}, {d + 1, 0, {5, 6}}});
    site.addEvent(d, 10, 5, 0, 0x82, 0x3005);
    site.addEvent(d + 1, 0, 0, 1, 0x82, 0x3006); // past the range
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    ASSERT_TRUE(m.SetDateRange(o, o));
    m.LoadDay(o);
    m.LoadDay(o + 1);
    ASSERT_EQ(m.Traces().size(), 2u);
    m.Traces()[0]->m_strName = QStringLiteral("Conductivity");
    m.Traces()[0]->m_displayType.m_units = QStringLiteral("uS");
    m.Traces()[1]->m_strName = QStringLiteral("pH");
    // Two decimals: the raw 725 is 7.25.
    m.Traces()[0]->m_displayType.m_kind = 3;
    if (m.Traces()[0]->m_config.m_pDisplayType)
        m.Traces()[0]->m_config.m_pDisplayType->m_kind = 3;
    const QString folder = zen::test::freshFolder();
    QString seenFolder, seenName;
    KExportFile::SetSaveDialogForTest([&](const QString &f, const QString &n) {
        seenFolder = f;
        seenName = n;
        return folder + QLatin1Char('/') + n;
    });

    LocaleInfo us{QStringLiteral("0"), QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("0"),
                  QLocale(QLocale::English, QLocale::UnitedStates)};
    SetLocaleInfoForTest(&us);
    expectResult(true);
    ASSERT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{QLatin1Char(';'), QLatin1Char(',')}));
    EXPECT_EQ(seenName, QStringLiteral("North Pool Export 20210305.txt"));
    EXPECT_EQ(seenFolder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/'));
    const QString path = folder + QStringLiteral("/North Pool Export 20210305.txt");
    EXPECT_EQ(shownPath, path);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    const QByteArray head = "Exporting data for North Pool\r\n"
                            "Column A = date\r\n"
                            "Column B = time\r\n"
                            "Column C = Conductivity (uS)\r\n"
                            "Column D = pH ()\r\n"
                            "\r\n"
                            "date, time,Conductivity (uS),pH ()\r\n";
    // Events after the rows; the one of the next day is outside the range.
    const QByteArray events = "\r\n"
                              "[000]    03/05/2021    10:05:00    START    Unknown\r\n"
                              "                                   0x0000               ERROR! Invalid code\r\n";
    EXPECT_EQ(readAll(path).toStdString(), (head +
                                            "3/5/21;10:00; 7,25;  300\r\n"
                                            "3/5/21;10:15;  INV;  301\r\n" +
                                            events)
                                               .toStdString());

    // Day first, the default separators; the second export starts in the first one's folder.
    LocaleInfo gb{QStringLiteral("1"), QStringLiteral("dd MMMM yyyy"), QStringLiteral("1"),
                  QLocale(QLocale::English, QLocale::UnitedKingdom)};
    SetLocaleInfoForTest(&gb);
    expectResult(false);
    ASSERT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    EXPECT_EQ(seenFolder, folder + QLatin1Char('/'));
    EXPECT_EQ(readAll(path).toStdString(), (head +
                                            "05/03/21,10:00, 7.25,  300\r\n"
                                            "05/03/21,10:15,  INV,  301\r\n" +
                                            events)
                                               .toStdString());
    EXPECT_EQ(boxes.pendingAnswers(), 0);
}

// The names in the file are written as the program took them, in UTF-8 like
// its other text files: none is lost to a narrower character set.
TEST_F(ExportFixture, EveryCharacterOfANameIsExportedInUtf8)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    site.m_name = QStringLiteral("Hallenbad \u2013 \u20ACuro");
    site.addTable({0x2001}, 15, {{d, 600, {725}}});
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    ASSERT_TRUE(m.SetDateRange(o, o));
    m.LoadDay(o);
    ASSERT_EQ(m.Traces().size(), 1u);
    m.Traces()[0]->m_strName = QStringLiteral("Temperatur \u00F6");
    m.Traces()[0]->m_displayType.m_units = QStringLiteral("\u00B0C");
    const QString folder = zen::test::freshFolder();
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &n) { return folder + QLatin1Char('/') + n; });
    expectResult(false);
    ASSERT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    const QByteArray text = readAll(folder + QStringLiteral("/Hallenbad \u2013 \u20ACuro Export 20210305.txt"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exporting data for Hallenbad \u2013 \u20ACuro\r\n").toUtf8()))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Column C = Temperatur \u00F6 (\u00B0C)\r\n").toUtf8()))
        << text.toStdString();
    EXPECT_EQ(QString::fromUtf8(text).toUtf8(), text);
}

TEST_F(ExportFixture, CancelAndFailuresWriteNothingAndReportNoSuccess)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001}, 15, {{d, 600, {725}}, {d + 2, 600, {726}}});
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    ASSERT_TRUE(m.SetDateRange(o, o + 2));
    QString seenName;
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &n) {
        seenName = n;
        return QString();
    });
    EXPECT_FALSE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    EXPECT_EQ(seenName, QStringLiteral("North Pool Export 20210305 to 20210307.txt"));
    EXPECT_TRUE(boxes.boxes().isEmpty());

    // A folder that does not exist: the box with the system's reason, and no folder remembered.
    const QString missing = zen::test::freshFolder() + QStringLiteral("/gone/x.txt");
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &) { return missing; });
    boxes.expect(IDOK, QStringLiteral("KExportFile - could not open file %1: No such file or directory").arg(missing));
    EXPECT_FALSE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    QString remembered;
    CQXRegistry::ReadValue(QStringLiteral("SiteDB"), QStringLiteral("LastExportPath"), remembered);
    EXPECT_TRUE(remembered.isEmpty());

    // A device that takes no bytes: reported, never the result box.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        KExportFile::SetSaveDialogForTest([](const QString &, const QString &) { return QStringLiteral("/dev/full"); });
        boxes.expect(IDOK, QStringLiteral("KExportFile - could not write file /dev/full: No space left on device"));
        EXPECT_FALSE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    }
    EXPECT_EQ(boxes.pendingAnswers(), 0);

    // "Open Folder" on a file deleted meanwhile only closes the box.
    KExportDlg dlg;
    dlg.SetPath(zen::test::freshFolder() + QStringLiteral("/deleted.txt"));
    dlg.OnOpenFolder();
    EXPECT_TRUE(opened.isEmpty());
}

// An export is put in place whole: one that fails part way (the disk fills)
// says so and leaves the file it was to replace as it was.
TEST_F(ExportFixture, FailedExportKeepsTheFileItWasToReplace)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    std::vector<Row> samples;
    for (int minute = 0; minute < 600; minute += 15)
        samples.push_back({d, minute, {700 + minute / 15}});
    site.addTable({0x2001}, 15, samples);
    KGraphManager m(&site);
    ASSERT_TRUE(m.LoadSettings());
    ASSERT_TRUE(m.SetDateRange(o, o));
    m.LoadDay(o);
    const QString folder = zen::test::freshFolder();
    const QString path = folder + QStringLiteral("/pool.txt");
    const QByteArray previous("the export of last week\r\n");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(previous);
    }
    // From the file's choice on, no file can grow past 256 bytes.
    zen::test::FileSizeLimit limit;
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &) {
        limit.set(256);
        return path;
    });
    boxes.expect(IDOK, QStringLiteral("KExportFile - could not write file %1: File too large").arg(path));
    EXPECT_FALSE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    ASSERT_TRUE(limit.isSet());
    limit.lift();
    EXPECT_EQ(readAll(path), previous);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("pool.txt")});

    // With room on the disk the export replaces the file.
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &) { return path; });
    expectResult(false);
    ASSERT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    EXPECT_TRUE(readAll(path).startsWith("Exporting data for North Pool\r\n"));
    EXPECT_GT(readAll(path).size(), 256);
    EXPECT_EQ(boxes.pendingAnswers(), 0);
}

// A file that cannot be replaced says why in the system's words: on a
// read-only file system, that it is one.
TEST(HistoryExportFile, AFileOnAReadOnlyFileSystemSaysSo)
{
    const QString folder = zen::test::freshFolder();
    const int verdict = zen::test::runInOwnFileSystem(folder, 64 * 1024, [&] {
        const QString path = folder + QStringLiteral("/pool.txt");
        QFile previous(path);
        if (!previous.open(QIODevice::WriteOnly) || previous.write("the export of last week\r\n") <= 0)
            return false;
        previous.close();
        if (!zen::test::remountReadOnly(folder))
            return false;
        KExportFile file;
        const bool opened = file.Open(path);
        std::fprintf(stderr, "open: %d, error: %s\n", int(opened), qPrintable(file.GetError()));
        return !opened && file.GetError() == QString::fromLocal8Bit(std::strerror(EROFS));
    });
    if (verdict == zen::test::kNoOwnFileSystem)
        GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(verdict, 0);
}

// A download that ends under the save dialog moves the selection on to its
// day: the file holds the days its proposed name gives, without the new one.
TEST_F(ExportFixture, DownloadEndingUnderTheSaveDialogLeavesTheNamedRange)
{
    const int d = ctrlDay(kDay), o = oleDay(kDay);
    FakeGraphSite site(5);
    site.addTable({0x2001}, 60, {{d, 600, {725}}, {d, 660, {726}}});
    site.addEvent(d, 10, 5, 0, 0x82, 0x3005);
    KGraphManager m(&site);
    KRSConfigGraph *g = m.GraphConfigRS();
    ASSERT_TRUE(g);
    g->SetSelectedDateRangeStart(quint16(o));
    g->SetSelectedDateRangeEnd(quint16(o + 1));
    ASSERT_TRUE(m.ShowGraph());
    ASSERT_EQ(m.GetSelectedEnd(), o + 1);
    const QString folder = zen::test::freshFolder();
    QString seenName;
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &n) {
        seenName = n;
        // The next day's history and an event arrive, as a download stores them.
        site.addRows(site.m_tables.constFirst(), {{d + 1, 0, {727}}, {d + 1, 60, {728}}});
        site.addEvent(d + 1, 0, 30, 0, 0x02, 0x3006);
        m.ShowNewData();
        return folder + QLatin1Char('/') + n;
    });
    expectResult(false);
    ASSERT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    EXPECT_EQ(seenName, QStringLiteral("North Pool Export 20210305.txt"));
    EXPECT_EQ(m.GetSelectedEnd(), o + 2) << "the download moved the selection on";
    const QByteArray written = readAll(folder + QLatin1Char('/') + seenName);
    EXPECT_TRUE(written.contains("10:00")) << written.toStdString();
    EXPECT_TRUE(written.contains("[000]    03/05/2021    10:05:00")) << written.toStdString();
    EXPECT_FALSE(written.contains("00:00")) << written.toStdString();
    EXPECT_FALSE(written.contains("03/06/2021")) << written.toStdString();
    EXPECT_EQ(boxes.pendingAnswers(), 0);
}

} // namespace
} // namespace export_rows
