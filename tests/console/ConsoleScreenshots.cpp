// Screenshot walk-through of the operator's console (tools/screenshots.sh runs
// it): a site monitoring the controller simulator, the access prompt, the tree
// and grid with live values, and a value's entry dialog opened from the grid.

#include "ConsoleDriver.h"
#include "ConsoleSite.h"
#include "ScreenshotKit.h"

#include "comm/session/KProxy.h"
#include "console/KMTTreeView.h"
#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"
#include "sim/Simulator.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <functional>

namespace {

// Folder for the pictures, set once in main before the first shot; shots taken from inside the
// dialog timers use it too.
QString g_out;
// Only ever ORed with a failure, so one unsaved picture is remembered to the end and becomes the
// exit code, while the remaining pictures are still taken.
bool g_failed = false;

void settle(int ms = 300)
{
    zen::test::settle(ms);
}

// Polls the condition while running the event loop, since sessions, timers and windows on this
// thread advance only when events are processed. The condition is tested before the clock, so one
// that already holds returns true without waiting; false means that ms ran out.
bool waitFor(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A short sleep between rounds keeps the wait from using a whole processor core.
        QThread::msleep(10);
    }
    return true;
}

void shot(QWidget *w, const QString &name)
{
    // The |= does not short-circuit, so the picture is saved even when an earlier one failed.
    g_failed |= !zen::test::savePicture(w->grab(), zen::test::pictureFile(g_out, name));
}

// The real prompt and dialogs; the ones named are photographed and answered.
class ShootingBoxes : public zen::QtMessageBoxService {
public:
    // Boxes are printed and answered with their default button.
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        std::printf("box [%s] %s\n", qPrintable(caption), qPrintable(text));
        return zen::messageBoxDefaultButton(style);
    }
    // The base class call blocks in the prompt's own event loop, so the answer has to be queued
    // first: the zero timer fires only once that loop runs. Name and code are copied into the
    // lambda because the members may change by then.
    bool promptText(const zen::PromptRequest &request, QString &answer) override
    {
        const QString name = promptShot, code = accessCode;
        // Cleared at once, so only the next prompt is photographed; later prompts are still
        // answered with accessCode.
        promptShot.clear();
        QTimer::singleShot(0, [name, code] {
            settle();
            // The base class makes the prompt itself, so it can only be found as the active modal
            // window.
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (auto *edit = dialog->findChild<QLineEdit *>())
                edit->setText(code);
            if (!name.isEmpty())
                shot(dialog, name);
            dialog->accept();
        });
        return QtMessageBoxService::promptText(request, answer);
    }
    int runDialog(QDialog &dialog) override
    {
        const QString name = dialogShot, entry = dialogEntry;
        dialogShot.clear();
        // With the dialog as the timer's context, Qt drops the call if the dialog is destroyed
        // before the timer fires.
        QTimer::singleShot(0, &dialog, [&dialog, name, entry] {
            settle();
            // The entry field and the OK button are found by object name. A dialog without the
            // field skips the typing and is still photographed and closed.
            if (auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("1036"))) {
                edit->selectAll();
                // insert() replaces the selected text and goes through the field's validator as
                // typing does, which setText() would bypass.
                edit->insert(entry);
            }
            if (!name.isEmpty())
                shot(&dialog, name);
            // The dialog's own OK takes the entry.
            if (auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("1")))
                ok->click();
            else
                dialog.accept();
        });
        return QtMessageBoxService::runDialog(dialog);
    }

    // Set by main just before the step that opens the prompt or dialog. An empty shot name means
    // no picture; the code and the entry stay set until they are changed.
    QString promptShot, accessCode, dialogShot, dialogEntry;
};

using consoletest::ConsoleSite;
using consoletest::menuItem;

} // namespace

int main(int argc, char *argv[])
{
    QApplication qtApp(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_out);
    ShootingBoxes boxes;
    // Installed before the database is opened, so that a box raised from here on is printed and
    // answered instead of waiting for a person.
    zen::MessageBoxService::install(&boxes);
    if (!Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/Zenthora.db")))
        return 1;
    KMibMenuTree::InstallMenuTreeServices();

    zsim::SimConfig config;
    config.controller.type = QStringLiteral("NCVXW");
    config.controller.version = 130;
    config.controller.codesDb = zen::Paths::dataFolder() + QStringLiteral("/Zenthora.db");
    // The operator code here is the one typed at the access prompt below; change the two together.
    config.controller.values = {{QStringLiteral("T4_OP_CODE"), QStringLiteral("1234")},
                                {QStringLiteral("T1_SITE_NAME"), QStringLiteral("\"North Pool\"")}};
    config.controller.liveTickMs = 200;
    config.medium = zsim::Medium::Tcp;
    zsim::Simulator sim(config);
    QString error;
    if (!sim.start(&error)) {
        std::printf("simulator: %s\n", qPrintable(error));
        return 1;
    }
    const QString folder = QDir::tempPath() + QStringLiteral("/zen_console_shots");
    // Leftovers of an earlier run are removed, so the site starts with an empty folder.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/site0000"));
    ConsoleSite site(folder + QStringLiteral("/site0000"));
    site.m_connectionType = KSessionSite::TcpIp;
    site.m_host = QStringLiteral("127.0.0.1");
    // Asked for only after start() has succeeded, when the simulator is listening.
    site.m_port = sim.port();
    {
        // The inner block ends the session before the simulator is stopped and the site's folder
        // is deleted.
        KProxy proxy(&site);
        KOCFrame *frame = site.m_link ? site.m_link->Frame() : nullptr;
        if (!frame)
            return 1;
        // The access prompt when monitoring starts; the operator's code.
        boxes.promptShot = QStringLiteral("console_access_prompt");
        boxes.accessCode = QStringLiteral("1234");
        proxy.startMonitoring();
        KOCPageMenuTree *page = nullptr;
        // The condition also stores the page it finds, so page is set whenever the wait succeeds.
        if (!waitFor([&] { return (page = frame->MenuTreePage()) && menuItem(page->TreeView(), "Setpoints"); })) {
            std::printf("FAILED: no menu tree\n");
            return 1;
        }
        KMTTreeView *tree = page->TreeView();
        KMTGridView *grid = page->GridView();
        // Selects a menu and waits until the grid has at least one row and no row still shows the
        // retrieving text in column 1, so that pictures hold real values.
        const auto open = [&](const QString &label) {
            QTreeWidgetItem *item = menuItem(tree, label);
            tree->setCurrentItem(item);
            waitFor([&] {
                for (int row = 0; row < grid->UsedRows(); ++row)
                    if (grid->item(row, 1) && grid->item(row, 1)->text() == QLatin1String("<Retrieving...>"))
                        return false;
                return grid->UsedRows() > 0;
            });
            settle(600);
        };
        open(QStringLiteral("Water chemistry"));
        // At the size the window opens with, then larger.
        shot(frame, QStringLiteral("console_opened"));
        frame->resize(760, 460);
        // Lets the new size reach the layout before the window is grabbed.
        settle();
        shot(frame, QStringLiteral("console_tree_grid"));
        open(QStringLiteral("Setpoints"));
        shot(frame, QStringLiteral("console_setpoints"));

        // The entry dialog of the pH setpoint, opened from its row.
        boxes.dialogShot = QStringLiteral("console_entry_dialog");
        boxes.dialogEntry = QStringLiteral("7.30");
        for (int row = 0; row < grid->UsedRows(); ++row)
            if (grid->item(row, 0)->text().contains(QLatin1String("pH"))) {
                grid->OnRowClicked(row);
                break;
            }
        // dialogShot is emptied as runDialog begins, so this shows that the dialog was asked for,
        // not that the value was set. The longer settle after it leaves time for the picture, the
        // OK and the new value.
        waitFor([&] { return boxes.dialogShot.isEmpty(); });
        settle(1500);
        shot(frame, QStringLiteral("console_after_set"));
        frame->SwitchToConnectionTab();
        settle();
        shot(frame, QStringLiteral("console_connection_log"));

        proxy.stopMonitoring();
        // Gives the link up to ten seconds to close before the proxy is destroyed.
        waitFor([&] { return proxy.getConnectionState() == KProxy::NotConnected; }, 10000);
    }
    sim.stop();
    QDir(folder).removeRecursively();
    Kdbmgr::destroy();
    return g_failed ? 1 : 0;
}
