// The status report window on a site with several reports, and the global
// settings dialog, driven through their widgets.

#include "ShellDoubles.h"

#include "common/KActivityLog.h"
#include "platform/Settings.h"
#include "platform/serial/ModemList.h"
#include "shell/CKYVAApp.h"
#include "shell/KOptionsDlg.h"
#include "shell/KStatusReportFrame.h"

#include "TestEnv.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimeEdit>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>

namespace {

// Checks the status report windows and the global settings dialog through their widgets. The
// report tests write files byte for byte, so each chooses its own encoding and line ends, then let
// a started application open them and read text, list and geometry from the frame. The dialog
// tests need no application object: they build KOptionsDlg on a fake root, type and click, and
// look at what reached the root, the fake site database and the settings. Controls are found by
// object name; button 1003 applies and leaves the dialog open, 1024 applies and closes it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// No installer is set: these windows need the main window, but neither a site database nor a
// schedule.
class ReportWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        KActivityLog::ResetForTest();
        m_site = zen::test::freshFolder(QStringLiteral("site"));
        m_reports = m_site + QStringLiteral("/StatusReports");
        QDir().mkpath(m_reports);
        // A failed start here skips the body of the test, while TearDown still runs.
        ASSERT_TRUE(m_app.InitInstance());
    }
    void TearDown() override
    {
        m_app.ExitInstance(0);
        KActivityLog::ResetForTest();
    }
    QString m_site, m_reports;
    CZenthoraApp m_app;
};

TEST_F(ReportWindow, OpensTheLatestReportAndListsTheOthers)
{
    // The date and time in the name sort as text in order of time. The files are written as April,
    // May, then December of the year before, so neither the first nor the last one written is the
    // latest report.
    writeFile(m_reports + QStringLiteral("/North Pool Status Report 20210426_101507.txt"),
              "April report\r\npH 7.4\r\n");
    // The 400 dashes make one line far wider than the window, which the scroll bar check below
    // needs.
    writeFile(m_reports + QStringLiteral("/North Pool Status Report 20210503_080000.txt"),
              "May report\r\nORP 700 mV " + QByteArray(400, '-') + "\r\n");
    // The byte B0 is the degree sign in Windows-1252 and is not valid UTF-8 on its own. The
    // literal is split because C is also a hex digit and would be read as part of the escape.
    writeFile(m_reports + QStringLiteral("/North Pool Status Report 20201231_235959.txt"),
              "Old report from Windows: 25\xB0"
              "C\r\n");
    FakeNode site;

    // With an empty report name the window picks the latest report in the folder.
    auto *frame = static_cast<KStatusReportFrame *>(m_app.CreateStatusReportFrame(&site, m_reports, {}));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("North Pool - Status Report"));
    EXPECT_TRUE(frame->View()->toPlainText().startsWith(QStringLiteral("May report")));
    EXPECT_TRUE(frame->View()->isReadOnly());
    // Long lines scroll, never wrap.
    frame->SubWindow()->resize(400, 300);
    EXPECT_EQ(frame->View()->lineWrapMode(), QPlainTextEdit::NoWrap);
    // The scroll range follows from a layout that may come after the resize, so it is polled.
    QTRY_VERIFY(frame->View()->horizontalScrollBar()->maximum() > 0);

    QComboBox *list = frame->ReportList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_TRUE(list->isVisible());
    // Newest first, with the report on show at the top.
    EXPECT_EQ(list->itemText(0), QStringLiteral("North Pool Status Report 20210503_080000.txt"));
    EXPECT_EQ(list->itemText(2), QStringLiteral("North Pool Status Report 20201231_235959.txt"));

    // Choosing another report shows it; an old Windows-1252 report reads right.
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(frame->View()->toPlainText().trimmed(), QStringLiteral("Old report from Windows: 25\u00B0C"));

    // Asked again, the same window comes to the front.
    EXPECT_EQ(m_app.CreateStatusReportFrame(&site, m_reports, {}), frame);
    EXPECT_EQ(m_app.MainFrame()->MdiArea()->subWindowList().size(), 1);
}

// A report window opens at the size of its report, wholly inside the work
// area: a report that fits shows every line whole without scrolling; a longer
// one takes the height there is. The main window keeps the size the user gave it.
TEST_F(ReportWindow, OpensAtTheSizeOfItsReportInsideTheWorkArea)
{
    CMainFrame *main = m_app.MainFrame();
    // Sizes and places on the screen mean little before the window is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    const QRect work = main->screen()->availableGeometry();
    // A child's position is relative to this viewport, so it is also what maps the child to screen
    // coordinates below.
    QWidget *area = main->MdiArea()->viewport();
    const struct {
        const char *name;
        int lines;
        bool whole;
    } cases[] = {{"short", 16, true}, {"long", 400, false}};
    // 900 by 640, or less on a screen whose work area is smaller.
    const QSize given(std::min(900, work.width()), std::min(640, work.height()));
    // One node for each case: asked again for the same node, the application would bring back the
    // first window instead of opening one for the second report.
    FakeNode sites[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        // Set back in each round, so that both reports meet the same main window.
        main->resize(given);
        main->move(work.topLeft());
        QCoreApplication::processEvents();
        const QSize before = main->size();
        // A folder of its own, so that the one report in it is also the latest.
        const QString folder = m_site + QStringLiteral("/%1").arg(QLatin1String(c.name));
        QDir().mkpath(folder);
        QByteArray text;
        // Each line is a little over 60 characters; only the number of lines, 16 or 400, separates
        // the cases.
        for (int line = 0; line < c.lines; ++line)
            text += QByteArray("Line ") + QByteArray::number(line) + ' ' + QByteArray(50, '.') + " 7.42\r\n";
        writeFile(folder + QStringLiteral("/North Pool Status Report 20210503_080000.txt"), text);

        auto *frame = static_cast<KStatusReportFrame *>(m_app.CreateStatusReportFrame(&sites[i], folder, {}));
        ASSERT_NE(frame, nullptr);
        QMdiSubWindow *sub = frame->SubWindow();
        QCoreApplication::processEvents();
        const QRect onScreen(area->mapToGlobal(sub->pos()), sub->size());
        EXPECT_TRUE(work.contains(onScreen)) << onScreen.x() << "," << onScreen.y() << " " << onScreen.width()
                                             << "x" << onScreen.height();
        EXPECT_TRUE(area->rect().contains(sub->geometry()));
        EXPECT_EQ(main->size(), before) << "the main window keeps its size";
        // The full width is wanted in both cases; only the height may fall short of the hint.
        EXPECT_EQ(sub->width(), sub->sizeHint().width());
        if (c.whole) {
            EXPECT_EQ(sub->height(), sub->sizeHint().height());
            EXPECT_FALSE(frame->View()->verticalScrollBar()->isVisible());
        } else {
            // 400 lines ask for more height than there is, so the window has to stay below its
            // hint.
            EXPECT_LT(sub->height(), sub->sizeHint().height());
        }
        EXPECT_FALSE(frame->View()->horizontalScrollBar()->isVisible()) << "every line whole";
    }
}

TEST_F(ReportWindow, ShowsTheNamedReportAndFailsCleanlyOnAnUnreadableOne)
{
    writeFile(m_reports + QStringLiteral("/A Status Report 20210101_000000.txt"), "January\n");
    writeFile(m_reports + QStringLiteral("/A Status Report 20210201_000000.txt"), "February\n");
    FakeNode site;
    // The older report is named, so falling back to the latest would show February and fail.
    auto *frame = static_cast<KStatusReportFrame *>(
        m_app.CreateStatusReportFrame(&site, m_reports, QStringLiteral("A Status Report 20210101_000000.txt")));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->View()->toPlainText().trimmed(), QStringLiteral("January"));

    // The check report window: a file that cannot be read gives a box and no window.
    zen::test::boxes().expect(IDOK, QStringLiteral("Cannot open the file"));
    EXPECT_EQ(m_app.CreateSiteDBReportFrame(m_site + QStringLiteral("/nothing_rpt.txt")), nullptr);
    // The one window left is January's; the failed attempt has added none.
    EXPECT_EQ(m_app.MainFrame()->MdiArea()->subWindowList().size(), 1);

    writeFile(m_site + QStringLiteral("/db_rpt.txt"), "Report started at:\nReport Complete\n");
    KWSWorksheet *report = m_app.CreateSiteDBReportFrame(m_site + QStringLiteral("/db_rpt.txt"));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->windowTitle(), QStringLiteral("Site Database - Error Report"));
    EXPECT_EQ(report->MenuId(), 105);
}

class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto settings = zen::openSettings();
        // Modems and relay settings left from before would show up in the dialog, so both groups
        // are emptied first.
        settings->remove(QStringLiteral("Modems"));
        settings->remove(QStringLiteral("Relay"));
        // Let go before setModem writes, so that the removals are finished first.
        settings.reset();
        const char *const names[] = {"US Robotics 56K", "Zoom 3095"};
        for (int i = 0; i < 2; ++i) {
            zen::ModemEntry modem;
            modem.channel = i;
            modem.name = QLatin1String(names[i]);
            modem.devicePath = QStringLiteral("/dev/ttyACM%1").arg(i);
            zen::ModemList::setModem(modem);
        }
        // Name and channel match the second modem stored above, so the dialog has nothing to
        // correct and opens unmodified.
        m_root.modem = QStringLiteral("Zoom 3095");
        m_root.channel = 1;
        m_root.time = QTime(2, 30);
    }
    // Type and name must both match; with no such control the result is null.
    template <typename T> T *child(QWidget &w, const char *id) { return w.findChild<T *>(QLatin1String(id)); }

    FakeDefaults m_root;
    FakeSiteDb m_db;
};

TEST_F(OptionsDialog, OpensCleanAndAppliesOnlyWhatChanged)
{
    // Must not stay the comma: the test makes the comma the radix point, and the two may not be
    // equal.
    m_root.delimiter = QLatin1Char(';');
    KOptionsDlg dlg(&m_root);
    dlg.SetSiteDBWnd(&m_db);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Global Settings"));
    EXPECT_FALSE(child<QPushButton>(dlg, "1003")->isEnabled());
    EXPECT_EQ(child<QComboBox>(dlg, "1030")->currentText(), QStringLiteral("Zoom 3095"));
    EXPECT_EQ(m_root.changes, 0);

    // Only the radix: stored, the sites are not told.
    auto *radix = child<QLineEdit>(dlg, "1132");
    // Selected first, so that the typed comma replaces the old character.
    radix->selectAll();
    QTest::keyClicks(radix, QStringLiteral(","));
    // The first edit changes the whole title, not just the star: "Global Settings" gives way to
    // "Default Options", which stays after applying.
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Default Options *"));
    QTest::mouseClick(child<QPushButton>(dlg, "1003"), Qt::LeftButton);
    EXPECT_EQ(m_root.radix, QLatin1Char(','));
    EXPECT_TRUE(m_db.appliedChangeSets.isEmpty());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Default Options"));
    EXPECT_FALSE(child<QPushButton>(dlg, "1003")->isEnabled());

    // An empty delimiter keeps the stored one; time and modem tell the sites once.
    child<QLineEdit>(dlg, "1133")->clear();
    child<QTimeEdit>(dlg, "1057")->setTime(QTime(14, 45));
    auto *modems = child<QComboBox>(dlg, "1030");
    modems->setCurrentIndex(0);
    // setCurrentIndex does not send activated, which Qt keeps for a choice made by the user, so
    // the signal is sent by hand.
    emit modems->activated(0);
    auto *host = child<QLineEdit>(dlg, "relayHost");
    QTest::keyClicks(host, QStringLiteral("relay.vestrel.example"));
    QTest::mouseClick(child<QPushButton>(dlg, "1024"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_root.delimiter, QLatin1Char(';'));
    EXPECT_EQ(m_root.time, QTime(14, 45));
    EXPECT_EQ(m_root.modem, QStringLiteral("US Robotics 56K"));
    EXPECT_EQ(m_root.channel, 0);
    // A single entry: the new time and modem are told in one call, and the radix applied earlier
    // has added none.
    EXPECT_EQ(m_db.appliedChangeSets, QList<int>{3});
    EXPECT_EQ(zen::openSettings()->value(QStringLiteral("Relay/Host")).toString(),
              QStringLiteral("relay.vestrel.example"));
}

TEST_F(OptionsDialog, AMissingStoredModemOpensModifiedAndWarnsWhenLeftUnsaved)
{
    // Neither this name nor channel 7 is among the two modems stored by SetUp.
    m_root.modem = QStringLiteral("Hayes Accura");
    m_root.channel = 7;
    KOptionsDlg dlg(&m_root);
    dlg.SetSiteDBWnd(&m_db);
    dlg.show();
    // Changed before anything was typed, because the first modem in the list has taken the place
    // of the missing one.
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Default Options *"));
    EXPECT_TRUE(child<QPushButton>(dlg, "1003")->isEnabled());
    EXPECT_EQ(m_root.channel, 0); // the first modem's channel, stored at once

    // Cancel takes back the closing, so the dialog must stay and a second close() asks again.
    zen::test::boxes().expect(IDCANCEL, QStringLiteral("Settings have changed. Save changes?"));
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());
    // No leads to a second box, the warning, within the same close(); both are therefore announced
    // beforehand.
    zen::test::boxes().expect(IDNO, QStringLiteral("Settings have changed. Save changes?"));
    zen::test::boxes().expect(IDOK, QStringLiteral("The original connection settings were invalid."));
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    // Only the channel was replaced on opening. The stored name survives, since the changes were
    // not saved.
    EXPECT_EQ(m_root.modem, QStringLiteral("Hayes Accura"));
    EXPECT_EQ(zen::test::boxes().boxes().at(0).caption, QStringLiteral("Global Settings & Preferences"));
}

TEST_F(OptionsDialog, WithoutModemsTheListHoldsNone)
{
    // Takes away what SetUp has just stored, before the dialog reads the list.
    zen::openSettings()->remove(QStringLiteral("Modems"));
    KOptionsDlg dlg(&m_root);
    auto *modems = child<QComboBox>(dlg, "1030");
    ASSERT_EQ(modems->count(), 1);
    EXPECT_EQ(modems->itemText(0), QStringLiteral("None"));
    // Already set by the constructor, as the dialog is never shown here.
    EXPECT_EQ(m_root.channel, -1);
}

// A character the root cannot store is refused with a box: nothing is
// applied and the dialog stays changed.
TEST_F(OptionsDialog, ACharacterTheRootCannotStoreIsRefused)
{
    KOptionsDlg dlg(&m_root);
    dlg.SetSiteDBWnd(&m_db);
    dlg.show();
    auto *delimiter = child<QLineEdit>(dlg, "1133");
    // Pasted: the test keyboard has no such key.
    delimiter->selectAll();
    // The arrow lies above U+00FF and so outside Latin-1. The radix typed next is a good one,
    // which shows that one refused field holds back the other as well.
    delimiter->insert(QStringLiteral("\u2192"));
    auto *radix = child<QLineEdit>(dlg, "1132");
    radix->selectAll();
    QTest::keyClicks(radix, QStringLiteral(","));
    zen::test::boxes().expect(IDOK, QStringLiteral("\"\u2192\" cannot be used as the field delimiter"));
    QTest::mouseClick(child<QPushButton>(dlg, "1024"), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Default Options *"));
    EXPECT_EQ(m_root.delimiter, QLatin1Char(','));
    EXPECT_EQ(m_root.radix, QLatin1Char('.'));
    // No change at all has reached the root, not even one that was later undone.
    EXPECT_EQ(m_root.changes, 0);

    // A Latin-1 character is taken.
    delimiter->selectAll();
    delimiter->insert(QStringLiteral("\u00A7"));
    // The same dialog again after the refusal: U+00A7 is within Latin-1, and the comma still
    // standing in the radix field is now stored along with it.
    QTest::mouseClick(child<QPushButton>(dlg, "1024"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_root.delimiter, QChar(0x00A7));
    EXPECT_EQ(m_root.radix, QLatin1Char(','));
}

// One character as both the radix point and the delimiter, typed or kept
// from before (an empty field keeps the stored one), is refused with a box
// and nothing is stored; swapping the two is taken.
TEST_F(OptionsDialog, TheRadixPointAndTheDelimiterMustDiffer)
{
    // Each round starts from "." and ",". In the second, the empty delimiter keeps the stored
    // comma and meets the typed one; in the third, the empty radix keeps the point. The last swaps
    // the two and passes only if the new pair is compared, since the new radix equals the old
    // delimiter.
    const struct {
        const char *radix;
        const char *delimiter;
        bool taken;
    } cases[] = {{";", ";", false}, {",", "", false}, {"", ".", false}, {",", ".", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.radix) + " / " + c.delimiter);
        // Set again in each round, so that a case does not start from what an earlier one stored.
        m_root.radix = QLatin1Char('.');
        m_root.delimiter = QLatin1Char(',');
        m_root.changes = 0;
        KOptionsDlg dlg(&m_root);
        dlg.SetSiteDBWnd(&m_db);
        dlg.show();
        auto *radix = child<QLineEdit>(dlg, "1132");
        auto *delimiter = child<QLineEdit>(dlg, "1133");
        for (const auto &[field, typed] : {std::pair{radix, c.radix}, std::pair{delimiter, c.delimiter}}) {
            field->selectAll();
            // Needed for the empty cases: typing an empty string sends no key and would leave the
            // old character in the field.
            QTest::keyClick(field, Qt::Key_Delete);
            QTest::keyClicks(field, QLatin1String(typed));
        }
        // A box is announced only for a refusal.
        if (!c.taken)
            zen::test::boxes().expect(IDOK, QStringLiteral("cannot be both the radix point character and the field "
                                                           "delimiter"));
        QTest::mouseClick(child<QPushButton>(dlg, "1024"), Qt::LeftButton);
        EXPECT_EQ(dlg.isVisible(), !c.taken);
        if (c.taken) {
            EXPECT_EQ(m_root.radix, QLatin1Char(','));
            EXPECT_EQ(m_root.delimiter, QLatin1Char('.'));
        } else {
            // Nothing is stored even when one of the two characters would have been fine alone.
            EXPECT_EQ(m_root.changes, 0);
            EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Default Options *"));
        }
    }
}

// The delimiter field reads "\t" as a tab, as its label says, and shows a
// stored tab the same way when it opens again.
TEST_F(OptionsDialog, TheFieldDelimiterReadsBackslashTAsATab)
{
    // The first case types two characters, a backslash and a t, and stores one tab. A backslash
    // alone is no escape and is stored as itself.
    const struct {
        const char *typed;
        QChar stored;
    } cases[] = {{"\\t", QLatin1Char('\t')}, {";", QLatin1Char(';')}, {"\\", QLatin1Char('\\')}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // Differs from every case, so the value found afterwards must come from this round.
        m_root.delimiter = QLatin1Char(',');
        {
            // This dialog is gone before the next one opens, so the second can have the text only
            // from the root.
            KOptionsDlg dlg(&m_root);
            dlg.SetSiteDBWnd(&m_db);
            dlg.show();
            auto *delimiter = child<QLineEdit>(dlg, "1133");
            delimiter->selectAll();
            QTest::keyClicks(delimiter, QLatin1String(c.typed));
            QTest::mouseClick(child<QPushButton>(dlg, "1024"), Qt::LeftButton);
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        }
        EXPECT_EQ(m_root.delimiter, c.stored);
        KOptionsDlg again(&m_root);
        // The way back: a stored tab appears as the two characters typed, not as a blank. The
        // field is filled on construction, so the dialog need not be shown.
        EXPECT_EQ(child<QLineEdit>(again, "1133")->text(), QLatin1String(c.typed));
    }
}

} // namespace
