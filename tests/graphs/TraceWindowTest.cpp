// The trace configuration window worked as a user works it: picking a line
// and changing it with the palette, the rows' boxes, lists and limits, the
// reset menus, Apply, Ok and Cancel; for a site's traces and for the user
// default trace settings of the site database.

#include "GraphFixture.h"

#include "graphs/KColorWell.h"
#include "graphs/KGraphManager.h"
#include "graphs/KHistoryTraceFilterFrame.h"
#include "common/KException.h"
#include "graphs/KRootTraceDefaults.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/db/Database.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSysModel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace graphtest;

// This file's own names: the test files of a target are compiled together.
namespace trace_window_rows {
namespace {

const QDate kDay(2021, 3, 5);
constexpr quint32 kRed = 0x0000FF; // palette colour 6 as a stored colour value

// Opens a menu button's popup and picks `entry` of its sub-menu `sub` (or of
// the popup itself when `sub` is empty), as a user does.
void choose(QToolButton *button, const QString &sub, const QString &entry)
{
    bool picked = false;
    QTimer::singleShot(0, [&] {
        auto *top = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!top)
            return;
        QMenu *menu = top;
        if (!sub.isEmpty()) {
            menu = nullptr;
            for (QAction *a : top->actions())
                if (a->text() == sub)
                    menu = a->menu();
        }
        QAction *leaf = nullptr;
        if (menu)
            for (QAction *a : menu->actions())
                if (a->text() == entry)
                    leaf = a;
        top->close();
        if (leaf) {
            leaf->trigger();
            picked = true;
        }
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(picked) << sub.toStdString() << " > " << entry.toStdString();
}

void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

struct TraceWindowFixture : ::testing::Test {
    void SetUp() override
    {
        zen::MessageBoxService::install(&boxes);
        const int d = ctrlDay(kDay);
        site.addTable({0x2001, 0x2002, 0x2003}, 15, {{d, 600, {1, 2, 3}}, {d, 615, {4, 5, 6}}});
        ASSERT_TRUE(m.LoadSettings());
        ASSERT_EQ(m.Traces().size(), 3u);
        // The second trace is not listed; the third is scaled 0 to 1000.
        m.Traces()[1]->GetConfig().m_bIsSelected = 0;
        KDisplayTypeInfo &scaled = m.Traces()[2]->m_displayType;
        scaled.m_scaled = true;
        scaled.m_scale = 1000;
        scaled.m_offset = 0;
        scaled.m_argType = QStringLiteral("NUMERIC");
        scaled.m_format = QStringLiteral("%d");
        scaled.m_kind = 1;
        scaled.m_units = QStringLiteral("ppm");
        for (const auto &t : m.Traces()) {
            t->GetConfig().m_screenLine.m_crColor = kRed;
            t->GetConfig().m_nMinY = 0;
            t->GetConfig().m_nMaxY = 0x7FFF;
            t->GetConfig().m_nMinSpan = 100;
        }
    }
    void TearDown() override
    {
        delete KHistoryTraceFilterFrame::FindForManager(&m);
        KHistoryTraceFilterFrame::CloseUserDefaults();
        zen::MessageBoxService::install(nullptr);
    }

    zen::ScriptedMessageBoxes boxes;
    FakeGraphSite site{5};
    KGraphManager m{&site};
};

TEST_F(TraceWindowFixture, PaletteEditsThePickedLineAndApplyFollowsTheChanges)
{
    KHistoryTraceFilterFrame *frame = KHistoryTraceFilterFrame::ShowForManager(&m);
    ASSERT_TRUE(frame);
    EXPECT_EQ(KHistoryTraceFilterFrame::ShowForManager(&m), frame) << "one window per graph";
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("North Pool - Traces"));
    KHistoryTraceFilterView &v = *frame->GetView();
    ASSERT_EQ(v.Rows().size(), 2u) << "traces that are not listed get no row";
    EXPECT_EQ(v.Rows()[0]->MenuButton()->text(),
              QStringLiteral("%1 (%2)").arg(m.Traces()[0]->GetName(), m.Traces()[0]->GetUnits()));
    EXPECT_FALSE(v.ApplyButton()->isEnabled());
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "the window is not resized by the user";

    // Palette clicks before a line is picked change nothing.
    QTest::mouseClick(v.MarkerSample(5), Qt::LeftButton);
    QTest::mouseClick(v.SizeSample(3), Qt::LeftButton);
    EXPECT_FALSE(v.ApplyButton()->isEnabled());

    // Pick the first row's screen line; the palette shows its size and no marker.
    KHistoryTraceView &row = *v.Rows()[0];
    QTest::mouseClick(row.ScreenSample(), Qt::LeftButton);
    EXPECT_EQ(v.SelectedLine(), row.ScreenSample());
    EXPECT_TRUE(row.ScreenSample()->IsHighlighted());
    EXPECT_TRUE(v.SizeSample(1)->IsHighlighted());
    EXPECT_TRUE(v.NoneButton()->isChecked());
    for (int k = 1; k <= 16; ++k)
        EXPECT_FALSE(v.MarkerSample(k)->IsHighlighted()) << k;

    QTest::mouseClick(v.MarkerSample(14), Qt::LeftButton);
    QTest::mouseClick(v.SizeSample(3), Qt::LeftButton);
    const KHistoryTraceLineConfig &edited = row.Edited().m_screenLine;
    EXPECT_EQ(edited.m_nMarker, 14);
    EXPECT_EQ(edited.m_nSize, 2);
    EXPECT_EQ(edited.m_nLineWidth, 6);
    EXPECT_EQ(edited.m_nMarkerSize, 6);
    EXPECT_TRUE(v.MarkerSample(14)->IsHighlighted());
    EXPECT_FALSE(v.NoneButton()->isChecked());
    EXPECT_TRUE(v.ApplyButton()->isEnabled());
    EXPECT_EQ(m.Traces()[0]->GetConfig().m_screenLine.m_nMarker, 0) << "nothing reaches the trace before Apply";

    // Back to the first size and no marker: unchanged again, Apply goes off.
    QTest::mouseClick(v.SizeSample(1), Qt::LeftButton);
    QTest::mouseClick(v.NoneButton(), Qt::LeftButton);
    EXPECT_EQ(edited.m_nMarker, 0);
    EXPECT_EQ(edited.m_nMarkerStyle, 7) << "no marker keeps the last marker's values";
    EXPECT_FALSE(v.ApplyButton()->isEnabled());

    // A colour and back again.
    KColorWell *well = v.ColourButton();
    QTest::mouseClick(well->Swatches()[17], Qt::LeftButton);
    EXPECT_EQ(edited.m_crColor, 0xFF0000u);
    EXPECT_TRUE(v.ApplyButton()->isEnabled());
    QTest::mouseClick(well->Swatches()[6], Qt::LeftButton);
    EXPECT_EQ(edited.m_crColor, kRed);
    EXPECT_FALSE(v.ApplyButton()->isEnabled());

    // The printer line of a row without a marker: no marker sample lit, None does nothing.
    QTest::mouseClick(v.MarkerSample(3), Qt::LeftButton);
    QTest::mouseClick(row.PrinterSample(), Qt::LeftButton);
    EXPECT_FALSE(row.ScreenSample()->IsHighlighted());
    EXPECT_TRUE(row.PrinterSample()->IsHighlighted());
    for (int k = 1; k <= 16; ++k)
        EXPECT_FALSE(v.MarkerSample(k)->IsHighlighted()) << k;
    QTest::mouseClick(v.NoneButton(), Qt::LeftButton);
    EXPECT_EQ(row.Edited().m_printerLine.m_nMarker, 0);

    // Apply: the traces take the edits and the store keeps them.
    QTest::mouseClick(v.ApplyButton(), Qt::LeftButton);
    EXPECT_FALSE(v.ApplyButton()->isEnabled());
    EXPECT_EQ(m.Traces()[0]->GetConfig().m_screenLine.m_nMarker, 3);
    EXPECT_EQ(m.Traces()[0]->GetConfig().m_pDisplayType, &m.Traces()[0]->m_displayType);
    KGraphManager again(&site);
    ASSERT_TRUE(again.LoadSettings());
    EXPECT_EQ(again.Traces()[0]->GetConfig().m_screenLine.m_nMarker, 3);
    EXPECT_EQ(again.Traces()[0]->GetConfig().m_screenLine.m_crColor, kRed);

    // Another marker, then "Reset to Previous Settings" from the trace menu: the applied one.
    QTest::mouseClick(row.ScreenSample(), Qt::LeftButton);
    QTest::mouseClick(v.MarkerSample(9), Qt::LeftButton);
    EXPECT_TRUE(v.ApplyButton()->isEnabled());
    choose(row.MenuButton(), QStringLiteral("&Screen Line"), QStringLiteral("Reset to Previous Settings"));
    EXPECT_EQ(row.Edited().m_screenLine.m_nMarker, 3);
    EXPECT_TRUE(v.MarkerSample(3)->IsHighlighted()) << "the palette follows the reset line";
    EXPECT_FALSE(v.ApplyButton()->isEnabled());

    // Screen > "Reset to Program Defaults" for all traces, then Cancel: nothing applied.
    choose(v.ScreenButton(), QString(), QStringLiteral("Reset to Program Defaults"));
    for (size_t k : {size_t(0), size_t(1)}) {
        const KHistoryTrace &t = *m.Traces()[k == 0 ? 0 : 2];
        EXPECT_EQ(v.Rows()[k]->Edited().m_screenLine.m_crColor, t.m_programDefaults.m_screenLine.m_crColor);
    }
    EXPECT_TRUE(v.ApplyButton()->isEnabled());
    QPointer<KHistoryTraceFilterFrame> closing(frame);
    QTest::mouseClick(v.CancelButton(), Qt::LeftButton);
    QTRY_VERIFY(closing.isNull());
    EXPECT_EQ(KHistoryTraceFilterFrame::FindForManager(&m), nullptr);
    EXPECT_EQ(m.Traces()[0]->GetConfig().m_screenLine.m_crColor, kRed);
    EXPECT_EQ(m.Traces()[0]->GetConfig().m_screenLine.m_nMarker, 3);
}

TEST_F(TraceWindowFixture, RowBoxesListsAndLimits)
{
    KHistoryTraceFilterFrame *frame = KHistoryTraceFilterFrame::ShowForManager(&m);
    ASSERT_TRUE(frame);
    KHistoryTraceFilterView &v = *frame->GetView();
    KHistoryTraceView &row = *v.Rows()[0];
    KHistoryTraceView &scaled = *v.Rows()[1];

    // A site row's display box only toggles.
    ASSERT_EQ(row.Edited().m_nIsShown, 1);
    QTest::mouseClick(row.DisplayBox(), Qt::LeftButton);
    EXPECT_EQ(row.Edited().m_nIsShown, 0);
    EXPECT_EQ(row.DisplayBox()->checkState(), Qt::Unchecked);
    QTest::mouseClick(row.DisplayBox(), Qt::LeftButton);
    EXPECT_EQ(row.Edited().m_nIsShown, 1);
    EXPECT_EQ(row.DisplayBox()->checkState(), Qt::Checked);
    EXPECT_FALSE(v.ApplyButton()->isEnabled());

    // Group and location lists from the keyboard.
    row.GroupList()->setFocus();
    QTest::keyClick(row.GroupList(), Qt::Key_Down);
    EXPECT_EQ(row.Edited().m_nYAxisGroup, 1);
    row.LocationList()->setFocus();
    QTest::keyClick(row.LocationList(), Qt::Key_Down);
    EXPECT_EQ(row.Edited().m_nYAxisLocation, 1);
    EXPECT_EQ(row.GroupList()->count(), 3) << "site rows have no Default";

    // Auto-scale on: the maximum field edits the minimum span; the limits are kept.
    ASSERT_TRUE(row.AutoScaleBox()->isChecked());
    EXPECT_TRUE(row.MinSpanLabel()->isVisible());
    EXPECT_FALSE(row.MinEdit()->isVisible());
    EXPECT_EQ(row.MaxEdit()->text(), QStringLiteral("100"));
    typeInto(row.MaxEdit(), QStringLiteral("250"));
    EXPECT_EQ(row.Edited().m_nMinSpan, 250);
    EXPECT_EQ(row.Edited().m_nMaxY, 0x7FFF);
    QTest::mouseClick(row.AutoScaleBox(), Qt::LeftButton);
    EXPECT_FALSE(row.MinSpanLabel()->isVisible());
    EXPECT_TRUE(row.MinEdit()->isVisible());
    EXPECT_TRUE(row.ToLabel()->isVisible());
    EXPECT_EQ(row.MinEdit()->text(), QStringLiteral("0"));
    EXPECT_EQ(row.MaxEdit()->text(), QStringLiteral("32767"));

    // Limits of an unscaled trace: 15-bit raw values in order; text that is no number restores the value.
    struct Entry {
        bool minimum;
        const char *typed;
        const char *box; // expected range text, or null when accepted
        const char *shown;
    };
    for (const Entry &e :
         {Entry{true, "40000", "Value out of range.\n <0 to 32767>", "0"}, Entry{true, "1200", nullptr, "1200"},
          Entry{false, "1200", "Value out of range.\n <1200 to 32767>", "32767"}, Entry{false, "5000", nullptr, "5000"},
          Entry{true, "5000", "Value out of range.\n <0 to 5000>", "1200"}, Entry{true, "abc", nullptr, "1200"}}) {
        if (e.box)
            boxes.expect(IDOK, QString::fromUtf8(e.box));
        QLineEdit *edit = e.minimum ? row.MinEdit() : row.MaxEdit();
        typeInto(edit, QString::fromLatin1(e.typed));
        EXPECT_EQ(edit->text(), QString::fromLatin1(e.shown)) << e.typed;
        EXPECT_EQ(boxes.pendingAnswers(), 0) << e.typed;
    }
    EXPECT_EQ(row.Edited().m_nMinY, 1200);
    EXPECT_EQ(row.Edited().m_nMaxY, 5000);
    ASSERT_FALSE(boxes.boxes().isEmpty());
    EXPECT_EQ(boxes.boxes().last().text, QStringLiteral("Value out of range.\n <0 to 5000>"));

    // A scaled trace (0 to 1000 ppm): entries in engineering units, stored raw.
    QTest::mouseClick(scaled.AutoScaleBox(), Qt::LeftButton);
    EXPECT_EQ(scaled.MaxEdit()->text(), QStringLiteral("1000"));
    boxes.expect(IDOK, QStringLiteral("Value out of range.\n <0 to 1000>"));
    typeInto(scaled.MinEdit(), QStringLiteral("1200"));
    EXPECT_EQ(scaled.MinEdit()->text(), QStringLiteral("0"));
    typeInto(scaled.MinEdit(), QStringLiteral("200"));
    EXPECT_EQ(scaled.Edited().m_nMinY, 6553);
    EXPECT_EQ(scaled.MinEdit()->text(), QStringLiteral("200"));
    boxes.expect(IDOK, QStringLiteral("Value out of range.\n <200 to 1000>"));
    typeInto(scaled.MaxEdit(), QStringLiteral("100"));
    EXPECT_EQ(scaled.MaxEdit()->text(), QStringLiteral("1000"));
    EXPECT_EQ(boxes.pendingAnswers(), 0);

    // Ok applies and closes.
    QPointer<KHistoryTraceFilterFrame> closing(frame);
    QTest::mouseClick(v.OkButton(), Qt::LeftButton);
    QTRY_VERIFY(closing.isNull());
    const KHistoryTraceConfig &c = m.Traces()[0]->GetConfig();
    EXPECT_EQ(c.m_nMinY, 1200);
    EXPECT_EQ(c.m_nMaxY, 5000);
    EXPECT_EQ(c.m_nMinSpan, 250);
    EXPECT_EQ(c.m_bAutoScale, 0);
    EXPECT_EQ(c.m_nYAxisGroup, 1);
    EXPECT_EQ(c.m_nYAxisLocation, 1);
    EXPECT_EQ(m.Traces()[2]->GetConfig().m_nMinY, 6553);
}

// An Apply that cannot be stored whole (the disk fills up after the first
// trace's row) stores nothing: the graph keeps the settings as stored, and the
// edits wait in the window for another Apply.
TEST_F(TraceWindowFixture, AnApplyThatCannotBeStoredKeepsTheStoredSettingsShown)
{
    KHistoryTraceFilterFrame *frame = KHistoryTraceFilterFrame::ShowForManager(&m);
    ASSERT_TRUE(frame);
    KHistoryTraceFilterView &v = *frame->GetView();
    KHistoryTraceView &row = *v.Rows()[0];
    QTest::mouseClick(row.ScreenSample(), Qt::LeftButton);
    QTest::mouseClick(v.MarkerSample(14), Qt::LeftButton);
    ASSERT_TRUE(v.ApplyButton()->isEnabled());
    auto storedMarker = [&] {
        KGraphManager again(&site);
        return again.LoadSettings() ? again.Traces()[0]->GetConfig().m_screenLine.m_nMarker : -1;
    };
    ASSERT_EQ(storedMarker(), 0);

    int writes = 0;
    zen::db::Database::setWriteFailureForTest(
        [&writes](const QString &table) { return table == QLatin1String("HistoryConfig") && ++writes > 1; });
    struct Restore {
        ~Restore() { zen::db::Database::setWriteFailureForTest({}); }
    } restore;
    boxes.expect(IDOK, QStringLiteral("An error occured preventing applying or storing the selection."));
    QTest::mouseClick(v.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.pendingAnswers(), 0);
    EXPECT_GE(writes, 2) << "the second row was tried";
    zen::db::Database::setWriteFailureForTest({});
    EXPECT_EQ(m.Traces()[0]->GetConfig().m_screenLine.m_nMarker, 0);
    EXPECT_EQ(storedMarker(), 0);
    EXPECT_EQ(row.Edited().m_screenLine.m_nMarker, 14);
    ASSERT_TRUE(v.ApplyButton()->isEnabled());

    // With room again, the same Apply goes through.
    QTest::mouseClick(v.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(m.Traces()[0]->GetConfig().m_screenLine.m_nMarker, 14);
    EXPECT_EQ(storedMarker(), 14);
    EXPECT_FALSE(v.ApplyButton()->isEnabled());
}

TEST_F(TraceWindowFixture, ASaveThatFailsIsReportedAtTheButtonAndTheWindowStays)
{
    KSysRootModel root(nullptr);
    KHistoryTraceFilterFrame::CloseUserDefaults();
    QPointer<KHistoryTraceFilterFrame> frame = KHistoryTraceFilterFrame::ShowUserDefaults(
        &root, []() -> bool { throw KException(QStringLiteral("KSysRootModel::Save - disk I/O error")); });
    ASSERT_TRUE(frame);
    KHistoryTraceFilterView &v = *frame->GetView();
    QTest::mouseClick(v.Rows()[0]->DisplayBox(), Qt::LeftButton);
    ASSERT_TRUE(v.ApplyButton()->isEnabled());
    boxes.expect(IDOK, QStringLiteral("KSysRootModel::Save - disk I/O error"));
    QTest::mouseClick(v.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.boxes().size(), 1);
    // Caught where it happened, not as the last resort around Qt's event delivery.
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(
        QStringLiteral("Trace settings Apply failed: KSysRootModel::Save - disk I/O error")))
        << KActivityLog::PendingTextForTest().toStdString();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isVisible());
    KHistoryTraceFilterFrame::CloseUserDefaults();
}

TEST_F(TraceWindowFixture, UserDefaultsCycleTheDisplayBoxAndAreStoredInTheRoot)
{
    KSysRootModel root(nullptr);
    int saves = 0;
    KHistoryTraceFilterFrame *frame = KHistoryTraceFilterFrame::ShowUserDefaults(&root, [&] {
        ++saves;
        return true;
    });
    ASSERT_TRUE(frame);
    EXPECT_EQ(KHistoryTraceFilterFrame::UserDefaultsWindow(), frame);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("User Default Trace Settings"));
    KHistoryTraceFilterView &v = *frame->GetView();
    ASSERT_EQ(v.Rows().size(), 4u);
    EXPECT_EQ(v.Rows()[0]->MenuButton()->text(), QStringLiteral("Temperature (\u00B0F)"));
    EXPECT_EQ(v.Rows()[3]->MenuButton()->text(), QStringLiteral("Pressure (PSIG)"));

    // Hidden, shown, the program decides, hidden again.
    KHistoryTraceView &row = *v.Rows()[0];
    ASSERT_EQ(row.Edited().m_nIsShown, 0);
    QTest::mouseClick(row.DisplayBox(), Qt::LeftButton);
    EXPECT_EQ(row.DisplayBox()->checkState(), Qt::Checked);
    QTest::mouseClick(row.DisplayBox(), Qt::LeftButton);
    EXPECT_EQ(row.DisplayBox()->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(row.Edited().m_nIsShown, 2);
    EXPECT_TRUE(v.ApplyButton()->isEnabled());
    QTest::mouseClick(row.DisplayBox(), Qt::LeftButton);
    EXPECT_EQ(row.Edited().m_nIsShown, 0);
    EXPECT_FALSE(v.ApplyButton()->isEnabled());

    // One unit per channel: a label, the toggle disabled; "Default" in both lists.
    EXPECT_TRUE(row.UnitsLabel()->isVisible());
    EXPECT_FALSE(row.UnitToggle()->isEnabled());
    EXPECT_FALSE(row.UnitToggle()->isVisible());
    EXPECT_EQ(row.GroupList()->currentText(), QStringLiteral("Default"));
    EXPECT_EQ(row.LocationList()->currentText(), QStringLiteral("Default"));

    // Auto-scale off: channel defaults carry no limits.
    QTest::mouseClick(row.AutoScaleBox(), Qt::LeftButton);
    EXPECT_FALSE(row.MaxEdit()->isVisible());
    EXPECT_FALSE(row.MinEdit()->isVisible());
    EXPECT_FALSE(row.UnitsLabel()->isVisible());
    QTest::mouseClick(row.AutoScaleBox(), Qt::LeftButton);
    typeInto(row.MaxEdit(), QStringLiteral("12.5"));
    EXPECT_EQ(row.Edited().m_nMinSpan, 125);

    // A line of the second channel, then Apply: stored in the root and saved.
    KHistoryTraceView &second = *v.Rows()[1];
    QTest::mouseClick(second.PrinterSample(), Qt::LeftButton);
    QTest::mouseClick(v.MarkerSample(7), Qt::LeftButton);
    QTest::mouseClick(v.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(root.m_userTraces[0].minSpan, 125);
    EXPECT_EQ(root.m_userTraces[1].printerMarker, 7);
    EXPECT_TRUE(root.IsModified());

    // Reset > "Reset to Program Defaults" brings every channel back to the program's values.
    choose(v.ResetButton(), QString(), QStringLiteral("Reset to Program Defaults"));
    const auto program = KSysRootModel::ProgramTraceDefaults();
    EXPECT_EQ(row.Edited().m_nMinSpan, program[0].minSpan);
    EXPECT_EQ(second.Edited().m_printerLine.m_nMarker, program[1].printerMarker);
    EXPECT_TRUE(v.ApplyButton()->isEnabled());

    // The database closes: the window goes without storing anything.
    QPointer<KHistoryTraceFilterFrame> closing(frame);
    KHistoryTraceFilterFrame::CloseUserDefaults();
    EXPECT_TRUE(closing.isNull());
    EXPECT_EQ(root.m_userTraces[1].printerMarker, 7);
    EXPECT_EQ(saves, 1);

    // The site database's command reaches the window through its seam.
    KHistoryTraceFilterFrame::InstallUserDefaultsWindow();
    ASSERT_TRUE(KSiteTraceSettingsWindow::instance());
    KSiteTraceSettingsWindow::instance()->Show(root);
    ASSERT_TRUE(KHistoryTraceFilterFrame::UserDefaultsWindow());
    EXPECT_EQ(KHistoryTraceFilterFrame::UserDefaultsWindow()->GetView()->Rows()[1]->Edited().m_printerLine.m_nMarker,
              7);
    KSiteTraceSettingsWindow::instance()->Close();
    EXPECT_EQ(KHistoryTraceFilterFrame::UserDefaultsWindow(), nullptr);
    KSiteTraceSettingsWindow::install(nullptr);
}

// The menus of the window's tool buttons (a trace's menu, Reset, Screen,
// Printer, the colour well) run a nested event loop: while one is open it
// counts as an open box, which a close or a delete waits for.
TEST_F(TraceWindowFixture, AMenuOpenOnTheWindowCountsAsAnOpenBox)
{
    KSysRootModel root(nullptr);
    KHistoryTraceFilterFrame *siteWindow = KHistoryTraceFilterFrame::ShowForManager(&m);
    KHistoryTraceFilterFrame *defaults = KHistoryTraceFilterFrame::ShowUserDefaults(&root, [] { return true; });
    ASSERT_TRUE(siteWindow && defaults);
    for (KHistoryTraceFilterFrame *frame : {siteWindow, defaults}) {
        KHistoryTraceFilterView &v = *frame->GetView();
        const QList<QToolButton *> buttons{v.Rows()[0]->MenuButton(), v.ResetButton(), v.ScreenButton(),
                                           v.PrinterButton(), v.ColourButton()};
        for (QToolButton *button : buttons) {
            SCOPED_TRACE(frame->windowTitle().toStdString() + ": " + button->objectName().toStdString());
            ASSERT_EQ(zen::MessageBoxService::openCount(), 0);
            int whileOpen = -1;
            QTimer::singleShot(0, [&] {
                if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                    whileOpen = zen::MessageBoxService::openCount();
                    menu->close();
                }
            });
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(whileOpen, 1);
            EXPECT_EQ(zen::MessageBoxService::openCount(), 0);
        }
    }
}

TEST(TraceDefaultsRecords, DamagedIndexesAndUnknownKeys)
{
    KTraceDefaults stored;
    stored.code = 0x2001;
    stored.screenLineSize = 9;
    stored.screenMarker = 40;
    stored.printerLineSize = 2;
    stored.printerMarker = 16;
    stored.isShown = 7;
    KHistoryTraceConfigDefaults c;
    KRootTraceDefaults::ToConfig(stored, c);
    EXPECT_EQ(c.m_screenLine.m_nSize, 0);
    EXPECT_EQ(c.m_screenLine.m_nMarker, 0);
    EXPECT_EQ(c.m_printerLine.m_nMarkerSize, 6);
    EXPECT_EQ(c.m_nIsShown, 2);
    EXPECT_EQ(c.m_pDisplayType, &c.m_unitTypes[0]);

    KHistoryTraceConfig site; // channel key 0: no defaults of its own
    site.m_screenLine.m_crColor = 0x123456;
    EXPECT_FALSE(KRootTraceDefaults::ApplyProgramTraceDefaults(site));
    EXPECT_FALSE(KRootTraceDefaults::ApplyProgramLineDefaults(site, 0));
    EXPECT_EQ(site.m_screenLine.m_crColor, 0x123456u);
    EXPECT_TRUE(KRootTraceDefaults::ApplyProgramLineDefaults(c, 0));
    EXPECT_EQ(c.m_screenLine.m_crColor, 0x0000FFu);
    EXPECT_FALSE(KRootTraceDefaults::ApplyProgramLineDefaults(c, 2));
}

TEST_F(TraceWindowFixture, ALimitsBoxWithANegativeBoundShowsItInEngineeringUnits)
{
    // The scaled trace reads -40 to 160 degrees.
    KDisplayTypeInfo &scaled = m.Traces()[2]->m_displayType;
    scaled.m_scale = 200;
    scaled.m_offset = -40;
    KHistoryTraceFilterFrame *frame = KHistoryTraceFilterFrame::ShowForManager(&m);
    ASSERT_TRUE(frame);
    KHistoryTraceView &row = *frame->GetView()->Rows()[1];
    QTest::mouseClick(row.AutoScaleBox(), Qt::LeftButton);
    boxes.expect(IDOK, QStringLiteral("Value out of range.\n <-40 to 160>"));
    typeInto(row.MinEdit(), QStringLiteral("-90"));
    EXPECT_EQ(boxes.pendingAnswers(), 0);
    ASSERT_FALSE(boxes.boxes().isEmpty());
    EXPECT_EQ(boxes.boxes().last().text, QStringLiteral("Value out of range.\n <-40 to 160>"));
}

} // namespace
} // namespace trace_window_rows
