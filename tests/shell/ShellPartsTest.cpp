// The shell's small pieces: the settings values, the selectors, the wait box
// and the tabbed child window.

#include "platform/Settings.h"
#include "shell/CQXRegistry.h"
#include "shell/KDaySelectors.h"
#include "shell/KTabFrame.h"
#include "shell/KWaitFDDlg.h"

#include "TestEnv.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// Reading has three outcomes here: no value, a text, and a value of another kind. Only a text may
// overwrite the caller's string, so that a default put there beforehand survives the other two.
TEST(Registry, ReadsOnlyTextValuesAndKeepsTheCallersTextOtherwise)
{
    // Clears what an earlier run may have left, since the first read relies on the value being
    // absent.
    zen::openSettings()->remove(QStringLiteral("SiteDB"));
    QString text = QStringLiteral("unchanged");
    {
        CQXRegistry reg(CQXRegistry::Read);
        reg.OpenRoot(CQXRegistry::HKEY_CURRENT_USER);
        reg.SetSection(QStringLiteral("SiteDB"));
        // The same Exchange() reads or writes according to the mode given to the constructor,
        // which is why the text goes in as a variable.
        EXPECT_NE(reg.Exchange(QStringLiteral("LastSiteDB"), text), CQXRegistry::ERROR_SUCCESS);
        EXPECT_EQ(text, QStringLiteral("unchanged"));
    }
    {
        // The block ends the writing object's life before the values are read back.
        CQXRegistry reg(CQXRegistry::Write);
        reg.OpenRoot(CQXRegistry::HKEY_CURRENT_USER);
        reg.SetSection(QStringLiteral("SiteDB"));
        QString empty;
        EXPECT_EQ(reg.Exchange(QStringLiteral("LastExportPath"), empty), CQXRegistry::ERROR_SUCCESS);
        QString path = QStringLiteral("/data/sites/Site Database.zn");
        EXPECT_EQ(reg.Exchange(QStringLiteral("LastSiteDB"), path), CQXRegistry::ERROR_SUCCESS);
    }
    EXPECT_TRUE(CQXRegistry::ReadValue(QStringLiteral("SiteDB"), QStringLiteral("LastSiteDB"), text));
    EXPECT_EQ(text, QStringLiteral("/data/sites/Site Database.zn"));
    text = QStringLiteral("x");
    EXPECT_TRUE(CQXRegistry::ReadValue(QStringLiteral("SiteDB"), QStringLiteral("LastExportPath"), text));
    // QString compares null and empty as equal, so this does not tell which of the two came back.
    EXPECT_EQ(text, QString()); // an empty text is a value of its own

    // A value of another kind is not taken.
    zen::openSettings()->setValue(QStringLiteral("SiteDB/Binary"), QByteArray("\x01\x02", 2));
    text = QStringLiteral("kept");
    EXPECT_FALSE(CQXRegistry::ReadValue(QStringLiteral("SiteDB"), QStringLiteral("Binary"), text));
    EXPECT_EQ(text, QStringLiteral("kept"));
}

// The box named 1300 + n stands for bit n. From 0xC1 the boxes 1300 and 1306 come up checked; a
// click on 1302 adds 0x04, and without the eighth bit the result is 0x41 + 0x04 = 0x45.
TEST(Selectors, DaysOfWeekIgnoreTheEighthBit)
{
    DOWSelector dlg;
    dlg.SetDays(0x80 | 0x41);
    EXPECT_TRUE(dlg.findChild<QCheckBox *>(QStringLiteral("1300"))->isChecked());
    EXPECT_TRUE(dlg.findChild<QCheckBox *>(QStringLiteral("1306"))->isChecked());
    QTest::mouseClick(dlg.findChild<QCheckBox *>(QStringLiteral("1302")), Qt::LeftButton);
    EXPECT_EQ(dlg.GetDays(), 0x45);
}

TEST(Selectors, BitSelectionKeepsTheBitsOfUnnamedBoxes)
{
    struct Case {
        int names;
        quint16 value;
        int toggle; // box the user clicks, -1 none
        quint16 result;
    };
    // In the first case bits 0, 5 and 15 are set and boxes 0 to 4 have names: the click clears bit
    // 0, while bits 5 and 15 pass through untouched. The others cover no names at all, all
    // sixteen, and the last named box.
    const Case cases[] = {
        {5, 0x8021, 0, 0x8020}, {0, 0xFFFF, -1, 0xFFFF}, {16, 0x0001, 15, 0x8001}, {5, 0x0000, 4, 0x0010}};
    for (const Case &c : cases) {
        KUIBitmapSelection dlg;
        QStringList names;
        for (int i = 0; i < c.names; ++i)
            names << QStringLiteral("Bit %1").arg(i);
        dlg.SetSelection(QStringLiteral("Relay Outputs"), names, c.value);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Relay Outputs"));
        for (int n = 0; n < 16; ++n)
            EXPECT_EQ(dlg.box(n)->isEnabled(), n < c.names) << n;
        // click() does nothing on a disabled box, so the cases toggle only boxes with names.
        if (c.toggle >= 0)
            dlg.box(c.toggle)->click();
        EXPECT_EQ(dlg.GetSelectionMask(), c.result) << c.names << " " << c.value;
    }
}

// The box comes up inside work that is running (a deferred close, an open):
// timers and queued calls must not run inside it.
TEST(WaitBox, ComingUpRunsNothingQueued)
{
    QWidget parent;
    parent.show();
    bool timerRan = false;
    bool queuedRan = false;
    // The timer and the queued call are both due as soon as events are processed, so even one
    // round of processing inside CreateModeless() would set a flag.
    QTimer::singleShot(0, &parent, [&] { timerRan = true; });
    QMetaObject::invokeMethod(&parent, [&] { queuedRan = true; }, Qt::QueuedConnection);
    KWaitFDDlg box;
    box.SetMessage(QStringLiteral("Please Wait..."));
    box.CreateModeless(&parent);
    EXPECT_TRUE(box.isVisible());
    EXPECT_FALSE(timerRan);
    EXPECT_FALSE(queuedRan);
    // Shows that both were really pending; otherwise the two checks above would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(timerRan && queuedRan); // once the event loop runs
}

// A box that comes up during the wait has nothing of the wait box behind it;
// the wait box comes back after the box unless its wait ended meanwhile.
TEST(WaitBox, StepsAsideForABoxAndComesBackOnlyWhileItsWaitRuns)
{
    QWidget parent;
    parent.setGeometry(100, 100, 700, 500);
    parent.show();
    // The checks below are about visibility, so the test stops here if the parent never reaches
    // the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    KWaitFDDlg wait;
    wait.SetMessage(QStringLiteral("Please Wait..."));
    wait.CreateModeless(&parent);
    ASSERT_TRUE(wait.isVisible());
    // Modality is set before show(), since Qt does not apply it to a window already visible. The
    // box deletes itself after closing, and the QPointer then turns null.
    auto box = [&parent] {
        auto *b = new QMessageBox(QMessageBox::Information, QStringLiteral("Zenthora"),
                                  QStringLiteral("The download of North Pool has ended."), QMessageBox::Ok, &parent);
        b->setAttribute(Qt::WA_DeleteOnClose);
        b->setWindowModality(Qt::ApplicationModal);
        b->show();
        return QPointer<QMessageBox>(b);
    };

    QPointer<QMessageBox> first = box();
    EXPECT_FALSE(wait.isVisible()) << "the wait box stays behind the box";
    // With two boxes up, closing the first must not bring the wait box back under the second.
    QPointer<QMessageBox> second = box();
    first->close();
    EXPECT_FALSE(wait.isVisible()) << "another box is still up";
    second->close();
    EXPECT_TRUE(wait.isVisible()) << "the wait runs on";

    // The wait ends while a box is up: the box goes, and the wait box stays gone.
    QPointer<QMessageBox> third = box();
    // The wait box is hidden at this moment, so close() has to end the wait without any visible
    // change.
    wait.close();
    third->close();
    EXPECT_FALSE(wait.isVisible());
    // A later wait of the same box works as the first.
    wait.CreateModeless(&parent);
    EXPECT_TRUE(wait.isVisible());
    QPointer<QMessageBox> fourth = box();
    EXPECT_FALSE(wait.isVisible());
    fourth->close();
    EXPECT_TRUE(wait.isVisible());
    // Closing only posts the deletion of the boxes, and no event loop runs here to carry it out.
    // They are deleted now, while their parent still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WaitBox, ALongMiddleLineWidensTheBoxCentredOverItsParent)
{
    QWidget parent;
    parent.setGeometry(100, 100, 900, 600);
    parent.show();
    KWaitFDDlg box;
    const QString path = QStringLiteral("/home/operator/Vestrel Instruments/Zenthora 3/a very long folder name/"
                                        "another folder/Site Database.zn");
    // The first text goes to label 1089 and the second to 1316, as the checks below show.
    box.SetMessages(path, QStringLiteral("Loading Site Database:"), QStringLiteral("Please Wait..."));
    EXPECT_FALSE(box.isVisible()); // texts kept until the box is created
    box.CreateModeless(&parent);
    // Measured in the label's own font, so the check holds whatever font the machine has. A path
    // 500 pixels wide needs a box of at least 520.
    const int textWidth = QFontMetrics(box.findChild<QLabel *>(QStringLiteral("1089"))->font()).horizontalAdvance(path);
    EXPECT_GE(box.width(), textWidth + 20);
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("1316"))->text(), QStringLiteral("Loading Site Database:"));
    const QPoint centre = box.geometry().center();
    // The box is a window with screen coordinates, so the parent's rectangle is mapped to the
    // screen first. Two pixels of difference allow for rounding in the halves.
    const QPoint parentCentre = QRect(parent.mapToGlobal(QPoint(0, 0)), parent.size()).center();
    EXPECT_LE(std::abs(centre.x() - parentCentre.x()), 2);
    EXPECT_LE(std::abs(centre.y() - parentCentre.y()), 2);
    box.SetMessage(QStringLiteral("Please Wait..."));
    // A single message also clears the line left over from SetMessages().
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("1316"))->text(), QString());
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("1089"))->text(), QStringLiteral("Please Wait..."));
}

namespace {
// A page whose wish for attention the test switches on and off through a field.
class BlinkPage : public KTabPage {
public:
    bool attention = false;
    bool UpdateBlinkState(bool) override { return true; }
    bool WantsAttention() const override { return attention; }
};
} // namespace

// The steps build on each other: the page chosen by the click is the one removed later, and the
// strip must vanish with the last page.
TEST(TabFrame, PagesTabsAndAttention)
{
    KTabFrame frame;
    frame.resize(600, 400);
    frame.show();
    KTabView *view = frame.GetTabView();
    auto *a = new BlinkPage;
    auto *b = new KTabPage;
    auto *c = new KTabPage;
    view->AddPage(QStringLiteral("Connection"), a);
    view->AddPage(QStringLiteral("MenuTree"), b);
    // Width while there are only short labels, kept for comparison with the width after the long
    // one.
    const int narrow = view->TabCtrl()->tabRect(0).width();
    view->AddPage(QStringLiteral("A much longer page label than the others"), c);
    EXPECT_EQ(view->CurrentPage(), a);
    EXPECT_TRUE(view->TabCtrl()->isVisible());
    // The long label widened every tab alike.
    EXPECT_GT(view->TabCtrl()->tabRect(0).width(), narrow);
    EXPECT_EQ(view->TabCtrl()->tabRect(0).width(), view->TabCtrl()->tabRect(2).width());

    // Goes through the mouse and not a method call, so the link from tab strip to page is tested
    // as well.
    QTest::mouseClick(view->TabCtrl(), Qt::LeftButton, {}, view->TabCtrl()->tabRect(1).center());
    EXPECT_EQ(frame.GetCurrentPage(), b);

    a->attention = true;
    // The argument is the blink phase: the label is red in one phase and not in the other,
    // although attention stays set.
    view->UpdateTabStates(true);
    EXPECT_EQ(view->TabCtrl()->tabTextColor(0), QColor(255, 0, 0));
    view->UpdateTabStates(false);
    EXPECT_NE(view->TabCtrl()->tabTextColor(0), QColor(255, 0, 0));

    view->RemovePage(1); // the current one: page 0 becomes current
    EXPECT_EQ(view->CurrentPage(), a);
    // Removing b moved c up to index 1, so the same index now removes c.
    view->RemovePage(1);
    view->RemovePage(0);
    EXPECT_EQ(view->CurrentPage(), nullptr);
    EXPECT_FALSE(view->TabCtrl()->isVisible());
}

// The separator appears only with a subtitle, and the asterisk comes last in either form.
TEST(Worksheet, CaptionJoinsTitleSubtitleAndModifiedMark)
{
    struct Node : KSiteNode {
        QString GetName() const override { return QStringLiteral("Cooling Tower 2"); }
        int GetNodeType() const override { return Site; }
    } node;
    struct Case {
        QString subtitle;
        bool modified;
        QString caption;
    };
    const Case cases[] = {{{}, false, QStringLiteral("Cooling Tower 2")},
                          {QStringLiteral("Settings"), true, QStringLiteral("Cooling Tower 2 - Settings*")},
                          {{}, true, QStringLiteral("Cooling Tower 2*")}};
    // A new sheet for each case, so no subtitle or mark carries over from the one before.
    for (const Case &c : cases) {
        KWSWorksheet sheet;
        sheet.SetSubtitle(c.subtitle);
        ASSERT_TRUE(sheet.AttachModel(&node));
        sheet.SetModified(c.modified);
        EXPECT_EQ(sheet.windowTitle(), c.caption);
    }
}
