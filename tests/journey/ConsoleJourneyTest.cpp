// The operator's console inside the whole program: a monitorable site added
// through the wizard, monitored from the Site Database bar, and in the
// program's own console window access raised, a setpoint changed, the
// configuration saved to a file and loaded back, and monitoring stopped.

#include "JourneyFixture.h"

#include "ConsoleDriver.h"
#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "console/KMTLeafModel.h"
#include "console/KMTTreeView.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"
#include "datadict/KCodesdb.h"
#include "datadict/Kdbmgr.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace journey;
using zen::test::boxes;

namespace {

const QString kSite = QStringLiteral("Leisure Pool");

quint16 code(const QString &name)
{
    quint16 value = 0xFFFF;
    KCodesdb *codes = Kdbmgr::getCodesDb(KSysTypeVer(QStringLiteral("NCVXW"), QStringLiteral("130")));
    EXPECT_TRUE(codes && codes->lookupHexValForCodeStr(name, value, false)) << name.toStdString();
    return value;
}

std::function<void(QDialog &)> typeAndOk(const QString &text)
{
    return [text](QDialog &d) {
        auto *edit = d.findChild<QLineEdit *>(QStringLiteral("1036"));
        ASSERT_NE(edit, nullptr);
        Journey::typeInto(edit, text);
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("1")), Qt::LeftButton);
    };
}

std::function<void(QDialog &)> chooseFile(const QString &path)
{
    return [path](QDialog &d) {
        auto *dlg = qobject_cast<QFileDialog *>(&d);
        ASSERT_NE(dlg, nullptr);
        dlg->selectFile(path);
        d.done(QDialog::Accepted);
    };
}

class ConsoleJourney : public Journey {
protected:
    // The console window the program opened for the site's session.
    KOCFrame *console()
    {
        KSysSiteModel *s = site(kSite);
        KProxy *session = s ? s->GetSession() : nullptr;
        return session ? dynamic_cast<KOCFrame *>(m_program->App().FindFrame(session)) : nullptr;
    }
    KOCPageMenuTree *page() { return console() ? console()->MenuTreePage() : nullptr; }
    KMTGridView *grid() { return page() ? page()->GridView() : nullptr; }
    KMTTreeView *tree() { return page() ? page()->TreeView() : nullptr; }

    QTreeWidgetItem *menuItem(const QString &label) { return consoletest::menuItem(tree(), label); }
    bool openMenu(const QString &label)
    {
        if (!waitFor([&] { return menuItem(label) != nullptr; }, 30000))
            return false;
        return consoletest::clickItem(tree(), menuItem(label));
    }
    int rowOf(const QString &codeName) { return consoletest::rowOfCode(grid(), code(codeName)); }
    int rowLabelled(const QString &label) { return consoletest::rowLabelled(grid(), label); }
    QString valueText(int row) { return consoletest::valueText(grid(), row); }
    bool allValuesIn() { return consoletest::allValuesIn(grid()); }
    void clickRow(int row) { consoletest::clickRow(grid(), row); }
    // The click's entry runs once the click has returned.
    bool waitBoxesAnswered()
    {
        return waitFor([] { return boxes().pendingAnswers() == 0; }, 60000);
    }
    bool waitSetsDone()
    {
        return waitFor(
            [this] {
                KProxy *session = site(kSite)->GetSession();
                const KProxyAgentPoll *agent = session ? session->getPollAgent() : nullptr;
                return agent && !agent->IsSetPending();
            },
            60000);
    }
};

} // namespace

TEST_F(ConsoleJourney, MonitorASiteRaiseAccessSetASetpointAndRestoreItsConfiguration)
{
    // An NCVXW controller with operator code 1234, its pH setpoint at 7.40.
    zsim::SimConfig config = controllerConfig(QStringLiteral("NCVXW"), 130, 3, zsim::Medium::Tcp);
    config.controller.values = {{QStringLiteral("T4_OP_CODE"), QStringLiteral("1234")},
                                {QStringLiteral("T4_INSTALLER_CODE"), QStringLiteral("5678")}};
    config.controller.limits = {{QStringLiteral("T2_PH_SETPOINT"), 600, 800}};
    config.controller.liveTickMs = 20;
    config.controller.reInitMs = 1500;
    SimPlace &place = startSim(kSite, config);
    auto &controller = place.sim->controller();
    const auto simValue = [&](const QString &name) { return controller.number(code(name)); };

    // A database of its own, and the site in it over TCP.
    ASSERT_TRUE(startProgram());
    // The codes database is open once the program runs.
    controller.setNumber(code(QStringLiteral("T2_PH_SETPOINT")), 740);
    const QString path = m_data + QStringLiteral("/Pools.zn");
    m_fileAnswer = [&](int kind) { return kind == int(KSiteDBWnd::FileDialog::NewDatabase) ? path : QString(); };
    menuCommand(KCmd::ID_NEW_DB);
    ASSERT_EQ(db().GetDatabasePath(), path);
    select(db().GetRootModel());
    addTcpSite(kSite, place.sim->port());
    KSysSiteModel *pool = site(kSite);
    ASSERT_TRUE(pool);

    // Monitor from the bar; the access code asked at the start is left empty
    // (view only). The console shows the tree of the shipped file.
    select(pool);
    db().UpdateMenuForSelection();
    boxes().expectPrompt(true, QString());
    clickBar(1216);
    ASSERT_TRUE(waitFor([&] { return page() != nullptr && menuItem(QStringLiteral("Water chemistry")); }, 60000))
        << "the console did not show its menu tree";
    ASSERT_EQ(pool->GetSession()->getMonitorState(), KProxy::Monitoring);
    EXPECT_EQ(menuItem(QStringLiteral("Setpoints")), nullptr) << "operator menus stay hidden from view only";

    // The grid fills with live values.
    ASSERT_TRUE(openMenu(QStringLiteral("Water chemistry")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }, 60000));
    EXPECT_GE(rowOf(QStringLiteral("T2_PH")), 0);

    // Access raised through the access prompt: the operator code opens the
    // operator menus (the site name itself needs more).
    ASSERT_TRUE(openMenu(QStringLiteral("System")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }, 60000));
    const int nameRow = rowOf(QStringLiteral("T1_SITE_NAME"));
    ASSERT_GE(nameRow, 0);
    boxes().expectPrompt(true, QStringLiteral("1234"));
    boxes().expect(IDOK, QStringLiteral("Operator Access does not have permission to modify this value."));
    clickRow(nameRow);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor([&] { return controller.grantedLevel() == 2; }, 60000));
    ASSERT_TRUE(waitFor([&] { return menuItem(QStringLiteral("Setpoints")) != nullptr; }, 60000));

    // The pH setpoint through the grid's entry dialog, taken by the controller.
    ASSERT_TRUE(openMenu(QStringLiteral("Setpoints")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }, 60000));
    const int spRow = rowOf(QStringLiteral("T2_PH_SETPOINT"));
    ASSERT_GE(spRow, 0);
    EXPECT_EQ(valueText(spRow), QStringLiteral("7.40 pH"));
    boxes().expectDialog(typeAndOk(QStringLiteral("7.2")));
    clickRow(spRow);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor([&] { return simValue(QStringLiteral("T2_PH_SETPOINT")) == 720; }, 60000));
    ASSERT_TRUE(waitFor([&] { return valueText(spRow) == QLatin1String("7.20 pH"); }, 60000));
    ASSERT_TRUE(waitSetsDone());

    // The configuration saved from the console's Tools menu.
    ASSERT_TRUE(openMenu(QStringLiteral("Tools")));
    const int saveRow = rowLabelled(QStringLiteral("Save configuration to file"));
    const int loadRow = rowLabelled(QStringLiteral("Load configuration from file"));
    ASSERT_GE(saveRow, 0);
    ASSERT_GE(loadRow, 0);
    const QString cfg = pool->getSiteDirectory() + QStringLiteral("/configs/leisure.cfg");
    boxes().expect(IDOK, QStringLiteral("Storing VXW Configuration"));
    boxes().expectDialog(chooseFile(cfg));
    boxes().expect(IDOK, QStringLiteral("Operation complete."));
    clickRow(saveRow);
    ASSERT_TRUE(waitBoxesAnswered());
    QFile file(cfg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << cfg.toStdString();
    const QByteArray saved = file.readAll();
    file.close();
    EXPECT_TRUE(saved.contains("\r\n2010\t720\t")) << saved.left(200).toStdString();

    // Someone changes the controller at the panel; loading the file puts it back.
    controller.setNumber(code(QStringLiteral("T2_PH_SETPOINT")), 610);
    boxes().expectDialog(chooseFile(cfg));
    boxes().expect(IDOK, QStringLiteral("reconfigure your sytem.  Continue?"));
    clickRow(loadRow);
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor([&] { return simValue(QStringLiteral("T2_PH_SETPOINT")) == 720; }, 60000));
    ASSERT_TRUE(waitSetsDone());

    // Monitoring stopped by closing the console window, as the user does.
    KOCFrame *window = console();
    ASSERT_TRUE(window);
    boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
    window->close();
    ASSERT_TRUE(waitBoxesAnswered());
    ASSERT_TRUE(waitFor(
        [&] {
            KProxy *session = pool->GetSession();
            return !session || (session->getMonitorState() == KProxy::NotMonitoring &&
                                session->getConnectionState() == KProxy::NotConnected);
        },
        60000));
    EXPECT_TRUE(waitFor([&] { return controller.grantedLevel() == 0; }, 30000));
    EXPECT_EQ(page(), nullptr);
    closeProgram();
    place.sim->stop();
    EXPECT_TRUE(place.sim->violations().isEmpty()) << place.sim->violations().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(boxes().pendingAnswers(), 0);
}
