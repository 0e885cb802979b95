// Renders every value entry dialog, filled with sample values, to a PNG file
// per dialog in the folder given (for the screenshots). Each dialog runs
// through the message-box service exactly as in the program.
//
//   valueentry_gallery <folder>

#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"
#include "shell/valueentry/ResetDlg.h"
#include "shell/valueentry/TimeDlg.h"
#include "shell/valueentry/UIListDlg.h"
#include "shell/valueentry/UIStringAlmDlg.h"
#include "shell/valueentry/UIStringDlg.h"
#include "shell/valueentry/UI_Auth_Code_dlg.h"
#include "shell/valueentry/UI_Email_dlg.h"
#include "shell/valueentry/UI_IP_dlg.h"
#include "shell/valueentry/UI_Serial32_dlg.h"
#include "shell/valueentry/UIampm2TimeDlg.h"
#include "shell/valueentry/UIampmTimeDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <cstdio>

namespace {

// Takes one picture per dialog by running each modally under a scripted message-box service. A
// call to `shoot` queues a handler, and the `DoModal` after it opens the dialog that the handler
// works, saves and cancels, so `shoot` has to come first. Problems reported by the service and
// pictures that can't be written add to one counter, which decides the exit code. The serial
// number dialog comes last because it also needs the codes database, the loaded system types and a
// site to ask.
class NeverConnectedSite : public KSerialEntrySite {
public:
    const KSysTypeVer &GetSysTypeVer() const override { return m_system; }
    bool GetSerialNumber(quint32 &number, quint16) const override
    {
        // Cleared as well as refused, so a caller that looks at the number without checking the
        // result reads 0.
        number = 0;
        return false;
    }
    KSysTypeVer m_system;
};

} // namespace

int main(int argc, char **argv)
{
    // Comes before the argument check because Qt takes its own options, such as -platform, out of
    // argc and argv. What is left in argv[1] is the folder.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: valueentry_gallery <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    zen::ScriptedMessageBoxes service;
    // The service is installed by address, so it is taken out again at the end of main, before it
    // is destroyed.
    zen::MessageBoxService::install(&service);
    int failures = 0;
    service.setFailureHandler([&failures](const QString &what) {
        std::fprintf(stderr, "%s\n", qPrintable(what));
        ++failures;
    });

    // Renders the next dialog once `prepare` has worked it, then cancels it.
    auto shoot = [&](const QString &name, std::function<void(QDialog &)> prepare = {}) {
        // The handler runs after `shoot` has returned, so name, folder and `prepare` are copied
        // into it. Only the counter is held by reference.
        service.expectDialog([=, &failures](QDialog &dialog) {
            if (prepare)
                prepare(dialog);
            // Lets layout and paint events caused by `prepare` take effect before the picture is
            // taken.
            QApplication::processEvents();
            const QString file = folder + QStringLiteral("/dialog-%1.png").arg(name);
            if (!dialog.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            }
            // Ends the modal loop even after a failed save; otherwise `DoModal` would not return
            // to main.
            dialog.reject();
        });
    };

    UIStringDlg text;
    text.SetCaption(QStringLiteral("Export Preferences"));
    text.SetPrompt(QStringLiteral("Enter field delimiter [\\t for tab]:"));
    // A real tab character goes in, while the prompt spells it as a backslash and a t.
    text.SetText(QStringLiteral("\t"));
    shoot(QStringLiteral("UIStringDlg"));
    text.DoModal();

    UIStringAlmDlg alarm;
    alarm.Setup(QStringLiteral("042"), false, QStringLiteral("Operator Access Code"),
                QStringLiteral("Enter new code:"));
    shoot(QStringLiteral("UIStringAlmDlg"));
    alarm.DoModal();

    UIListDlg list;
    list.SetTexts(QStringLiteral("History Frequency"), QStringLiteral("Changing the frequency clears the history."));
    list.SetList({QStringLiteral("1 minute"), QStringLiteral("5 minutes"), QStringLiteral("15 minutes"),
                  QStringLiteral("30 minutes"), QStringLiteral("60 minutes")},
                 2);
    shoot(QStringLiteral("UIListDlg"));
    list.DoModal();

    TimeDlg time;
    time.SetMode(1);
    time.SetText(QStringLiteral("Set Bleed Time Limit:"));
    time.m_hours = 1;
    time.m_minutes = 30;
    shoot(QStringLiteral("TimeDlg"));
    time.DoModal();

    ResetDlg reset;
    reset.SetText(QStringLiteral("Reset Flow Meter Total?"));
    shoot(QStringLiteral("ResetDlg"));
    reset.DoModal();

    UI_Auth_Code_dlg auth;
    auth.Setup(QStringLiteral("Remote Authorization Code"), QStringLiteral("7KQ2M9XA"));
    shoot(QStringLiteral("UI_Auth_Code_dlg"));
    auth.DoModal();

    UI_Email_dlg email;
    email.SetCaption(QStringLiteral("Alarm E-mail Address"));
    email.SetAddress(QStringLiteral("pool.tech"), QStringLiteral("water.example.org"));
    shoot(QStringLiteral("UI_Email_dlg"));
    email.DoModal();

    UI_IP_dlg ip;
    ip.SetCaption(QStringLiteral("Gateway Address"));
    ip.SetAddressText(QStringLiteral("192.168.10.1"));
    shoot(QStringLiteral("UI_IP_dlg"));
    ip.DoModal();

    UIampmTimeDlg ampm;
    ampm.SetCaption(QStringLiteral("Feed Start Time"));
    // Minutes since midnight: 6 * 60 + 30 = 390 is 6:30 AM.
    ampm.SetMinutes(6 * 60 + 30);
    shoot(QStringLiteral("UIampmTimeDlg"));
    ampm.DoModal();

    UIampm2TimeDlg span;
    span.SetCaption(QStringLiteral("Start Time and End Time"));
    span.SetTimes(6 * 60, 18 * 60 + 30);
    shoot(QStringLiteral("UIampm2TimeDlg"));
    span.DoModal();

    // The serial number dialog reads the shipped codes database.
    if (!Kdbmgr::create())
        std::fprintf(stderr, "no codes database: the serial number dialog is shown empty\n");
    // Runs whether or not the database opened; a missing database prints a notice but does not
    // count as a failure.
    LoadSystemTypes();
    NeverConnectedSite site;
    UI_Serial32_dlg serial;
    serial.SetCaption(QStringLiteral("Tessaline: Enter Site ID"));
    serial.SetInitialValues(&site, 0, QString(), 3);
    auto pick = [](QDialog &d, const QString &text) {
        auto *combo = d.findChild<QComboBox *>(QStringLiteral("1058"));
        const int index = combo ? combo->findText(text) : -1;
        if (index < 0)
            return;
        combo->setFocus();
        // Each key press moves one item. From no selection, -1 is below any index found, so the
        // first key is Down.
        while (combo->currentIndex() != index)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    };
    shoot(QStringLiteral("UI_Serial32_dlg"), [&](QDialog &d) {
        pick(d, QStringLiteral("VEXAR-D Water Chemistry Controller"));
        // The part number list depends on the controller, so it is set after `pick`. On an empty
        // list index 0 leaves nothing chosen.
        if (auto *parts = d.findChild<QComboBox *>(QStringLiteral("1060")))
            parts->setCurrentIndex(0);
    });
    serial.DoModal();
    shoot(QStringLiteral("UI_Serial32_dlg-siteid"), [&](QDialog &d) {
        pick(d, QStringLiteral("NMVEXAR Network Manager"));
        if (auto *edit = d.findChild<QLineEdit *>(QStringLiteral("1340")))
            edit->setText(QStringLiteral("000012345678"));
    });
    serial.DoModal();
    // Undone in reverse: the types go before the database they were loaded after.
    FreeSystemTypes();
    Kdbmgr::destroy();

    zen::MessageBoxService::install(nullptr);
    return failures == 0 ? 0 : 1;
}
