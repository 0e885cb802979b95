// The operator's console end to end against the controller simulator over TCP:
// monitoring opens the console with the shipped tree, the grid shows live
// values, a click raises access through the access prompt, the entry dialog
// sets a setpoint on the controller, and a configuration file written from the
// console is loaded back to restore the controller.

#include "MonitorFixture.h"

#include "ConsoleDriver.h"
#include "ConsoleSite.h"
#include "TestEnv.h"
#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KMenuTreeReport.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "console/KMTLeafModel.h"
#include "console/KMTTreeView.h"
#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"
#include "datadict/KSystemTbl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace sessiontest;
using consoletest::ConsoleSite;

namespace {

class ConsoleE2ETest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        KMibMenuTree::InstallMenuTreeServices();
        auto site = std::make_unique<ConsoleSite>(m_site->m_folder);
        m_consoleSite = site.get();
        m_site = std::move(site);
    }
    void TearDown() override
    {
        MonitorTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KMenuTreeLoader::install(nullptr);
        KMenuTreeReport::install(nullptr);
    }

    KOCFrame *frame() const { return m_consoleSite->m_link ? m_consoleSite->m_link->Frame() : nullptr; }
    KOCPageMenuTree *page() const { return frame() ? frame()->MenuTreePage() : nullptr; }
    KMTGridView *grid() const { return page() ? page()->GridView() : nullptr; }
    KMTTreeView *tree() const { return page() ? page()->TreeView() : nullptr; }

    QTreeWidgetItem *menuItem(const QString &label) const { return consoletest::menuItem(tree(), label); }
    // Clicks a menu in the tree as the user does.
    bool openMenu(const QString &label)
    {
        if (!waitFor([&] { return menuItem(label) != nullptr; }))
            return false;
        return consoletest::clickItem(tree(), menuItem(label));
    }
    int rowOf(const QString &codeName) const { return consoletest::rowOfCode(grid(), code(codeName)); }
    int rowLabelled(const QString &label) const { return consoletest::rowLabelled(grid(), label); }
    QString valueText(int row) const { return consoletest::valueText(grid(), row); }
    bool allValuesIn() const { return consoletest::allValuesIn(grid()); }
    // Clicks the value cell of a row.
    void clickRow(int row) { consoletest::clickRow(grid(), row); }
    // The click's entry runs once the click has returned.
    bool waitEditDone()
    {
        return waitFor([] { return zen::test::boxes().pendingAnswers() == 0; });
    }
    bool waitSetsDone()
    {
        return waitFor([this] {
            const KProxyAgentPoll *agent = m_proxy->getPollAgent();
            return agent && !agent->IsSetPending();
        });
    }
    quint32 simValue(const QString &name) const { return m_sim->controller().number(code(name)); }

    ConsoleSite *m_consoleSite = nullptr;
};

TEST_F(ConsoleE2ETest, MonitorRaiseAccessSetASetpointAndRestoreAConfigurationFile)
{
    startSimulator(ncvxw());
    m_sim->controller().setNumber(code(QStringLiteral("T2_PH_SETPOINT")), 740);
    m_proxy = std::make_unique<KProxy>(m_site.get());
    ASSERT_NE(frame(), nullptr);
    auto &boxes = zen::test::boxes();

    // Monitoring view only: the console shows the tree of the shipped file.
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_TRUE(waitFor([&] { return page() != nullptr && menuItem(QStringLiteral("Water chemistry")); }));
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(menuItem(QStringLiteral("Setpoints")), nullptr) << "operator menus stay hidden from view only";

    // The grid fills with live values, then follows the controller.
    ASSERT_TRUE(openMenu(QStringLiteral("Water chemistry")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    const int phRow = rowOf(QStringLiteral("T2_PH"));
    ASSERT_GE(phRow, 0);
    const QString firstPh = valueText(phRow);
    ASSERT_TRUE(waitFor([&] { return valueText(phRow) != firstPh; }, 60000)) << "pH stayed " << firstPh.toStdString();
    EXPECT_EQ(valueText(phRow), grid()->RowModel(phRow)->GetValueText(true));
    EXPECT_FALSE(frame()->IsWaitBoxOpen());

    // A read-only value says so.
    boxes.expect(IDOK, QStringLiteral("Read Only."));
    clickRow(phRow);
    ASSERT_TRUE(waitEditDone());

    // A value above view only asks for the access code first; the operator
    // code is not enough for the site name, but opens the operator menus.
    ASSERT_TRUE(openMenu(QStringLiteral("System")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    const int nameRow = rowOf(QStringLiteral("T1_SITE_NAME"));
    ASSERT_GE(nameRow, 0);
    boxes.expectPrompt(true, QStringLiteral("1234"));
    boxes.expect(IDOK, QStringLiteral("Operator Access does not have permission to modify this value."));
    clickRow(nameRow);
    ASSERT_TRUE(waitEditDone());
    ASSERT_TRUE(waitFor([&] { return m_sim->controller().grantedLevel() == 2; }));
    EXPECT_TRUE(frame()->IsAccessTimerRunning());
    ASSERT_TRUE(waitFor([&] { return menuItem(QStringLiteral("Setpoints")) != nullptr; }));

    // The setpoint through the grid's entry dialog: refused out of range
    // before anything is sent, then taken by the controller.
    ASSERT_TRUE(openMenu(QStringLiteral("Setpoints")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    const int spRow = rowOf(QStringLiteral("T2_PH_SETPOINT"));
    ASSERT_GE(spRow, 0);
    EXPECT_EQ(valueText(spRow), QStringLiteral("7.40 pH"));
    const auto sets = [&] {
        int n = 0;
        for (const zsim::Exchange &ex : m_sim->transcript())
            n += ex.request && ex.request->letter == 'S';
        return n;
    };
    const int setsBefore = sets();
    boxes.expectDialog(consoletest::typeAndOk(QStringLiteral("seven")));
    boxes.expect(IDOK, QStringLiteral("Value out of range."));
    clickRow(spRow);
    ASSERT_TRUE(waitEditDone());
    EXPECT_EQ(sets(), setsBefore);

    boxes.expectDialog(consoletest::typeAndOk(QStringLiteral("7.2")));
    clickRow(spRow);
    ASSERT_TRUE(waitEditDone());
    ASSERT_TRUE(waitFor([&] { return simValue(QStringLiteral("T2_PH_SETPOINT")) == 720; }));
    ASSERT_TRUE(waitFor([&] { return valueText(spRow) == QLatin1String("7.20 pH"); }));

    // The configuration: saved from the console, the controller changed,
    // loaded back, and the controller has its settings again.
    ASSERT_TRUE(waitSetsDone());
    ASSERT_TRUE(openMenu(QStringLiteral("Tools")));
    const int saveRow = rowLabelled(QStringLiteral("Save configuration to file"));
    const int loadRow = rowLabelled(QStringLiteral("Load configuration from file"));
    ASSERT_GE(saveRow, 0);
    ASSERT_GE(loadRow, 0);
    const QString cfg = m_site->m_folder + QStringLiteral("/configs/pool.cfg");
    boxes.expect(IDOK, QStringLiteral("Storing VXW Configuration"));
    boxes.expectDialog(consoletest::chooseFile(cfg));
    boxes.expect(IDOK, QStringLiteral("Operation complete."));
    clickRow(saveRow);
    ASSERT_TRUE(waitEditDone());
    QFile file(cfg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    EXPECT_TRUE(saved.startsWith("26\r\n")) << saved.left(40).toStdString();
    EXPECT_TRUE(saved.contains("\r\n2010\t720\t")) << saved.toStdString();

    m_sim->controller().setNumber(code(QStringLiteral("T2_PH_SETPOINT")), 610);
    m_sim->controller().setNumber(code(QStringLiteral("T2_ORP_SETPOINT")), 555);
    quint32 orp = 0;
    for (const QByteArray &line : saved.split('\n'))
        if (line.startsWith("2011\t"))
            orp = line.split('\t').value(1).toUInt();
    ASSERT_GT(orp, 0u);

    boxes.expectDialog(consoletest::chooseFile(cfg));
    boxes.expect(IDOK, QStringLiteral("reconfigure your sytem.  Continue?"));
    clickRow(loadRow);
    ASSERT_TRUE(waitEditDone());
    ASSERT_TRUE(waitFor([&] {
        return simValue(QStringLiteral("T2_PH_SETPOINT")) == 720 && simValue(QStringLiteral("T2_ORP_SETPOINT")) == orp;
    }));
    ASSERT_TRUE(waitSetsDone());

    // Monitoring ends while an entry dialog is open: the tree goes with it,
    // the dialog closes, the user is told, nothing is sent.
    ASSERT_TRUE(openMenu(QStringLiteral("Setpoints")));
    const int openRow = rowOf(QStringLiteral("T2_PH_SETPOINT"));
    ASSERT_GE(openRow, 0);
    const int setsBeforeStop = sets();
    bool stopped = false;
    boxes.expectDialog([&](QDialog &d) {
        stopped = stopMonitoring();
        EXPECT_EQ(page(), nullptr) << "the menu tree went under the dialog";
        EXPECT_FALSE(d.isVisible()) << "the dialog stayed open on a session that ended";
        boxes.expect(IDOK, QStringLiteral("has ended. Nothing was sent."));
    });
    clickRow(openRow);
    ASSERT_TRUE(waitEditDone());
    ASSERT_TRUE(stopped);
    const quint16 setpoint = code(QStringLiteral("T2_PH_SETPOINT"));
    int n = 0;
    for (const zsim::Exchange &ex : m_sim->transcript()) {
        if (ex.request && ex.request->letter == 'S' && ++n > setsBeforeStop) {
            for (const zsim::SetEntry &e : ex.request->sets) {
                EXPECT_NE(e.code, setpoint);
            }
        }
    }
    EXPECT_EQ(m_sim->controller().grantedLevel(), 0);
    EXPECT_EQ(page(), nullptr);
    EXPECT_EQ(boxes.pendingAnswers(), 0);
}

// The site's database is closed while a value is being edited: the user
// agrees to abort monitoring, and the close's tick frees the session once it
// is idle, all under the edit's access prompt or entry dialog. The prompt
// keeps the session busy; the dialog closes with the session. Either way the
// user is told, and an answer after that reads no freed session.
TEST_F(ConsoleE2ETest, AnEditEndsWithItsSessionWhenTheSiteIsClosedUnderIt)
{
    startSimulator(ncvxw());
    auto &boxes = zen::test::boxes();
    // The site's tick frees the session once the close has brought it down.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [this] {
        if (m_proxy && m_proxy->isIdle()) {
            m_proxy.reset();
            m_consoleSite->m_link = nullptr;
        }
    });
    const auto closeSite = [&] {
        boxes.expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
        EXPECT_TRUE(m_proxy->closeSession());
        tick.start(20);
    };
    const auto sets = [&](quint16 code) {
        int n = 0;
        for (const zsim::Exchange &ex : m_sim->transcript())
            if (ex.request && ex.request->letter == 'S')
                for (const zsim::SetEntry &e : ex.request->sets)
                    n += e.code == code;
        return n;
    };

    // View only: the click asks for the access code first.
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_TRUE(openMenu(QStringLiteral("System")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    const int nameRow = rowOf(QStringLiteral("T1_SITE_NAME"));
    ASSERT_GE(nameRow, 0);
    boxes.expectPromptAfter(50, true, QStringLiteral("1234"), [&] {
        closeSite();
        EXPECT_TRUE(waitFor([&] {
            return !m_proxy || (m_proxy->getMonitorState() == KProxy::NotMonitoring &&
                                m_proxy->getConnectionState() == KProxy::NotConnected);
        }));
        // The tick runs on under the prompt for a while.
        QElapsedTimer reading;
        reading.start();
        waitFor([&] { return !m_proxy || reading.elapsed() > 300; });
        EXPECT_NE(m_proxy, nullptr) << "the session was freed under its prompt";
        boxes.expect(IDOK, QStringLiteral("Monitoring of North Pool has ended. Nothing was sent."));
    });
    clickRow(nameRow);
    ASSERT_TRUE(waitEditDone());
    ASSERT_TRUE(waitFor([&] { return !m_proxy; }));
    tick.stop();

    // Operator: the entry dialog is open while the session goes.
    ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
    ASSERT_TRUE(openMenu(QStringLiteral("Setpoints")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    const int row = rowOf(QStringLiteral("T2_PH_SETPOINT"));
    ASSERT_GE(row, 0);
    const quint16 setpoint = code(QStringLiteral("T2_PH_SETPOINT"));
    const quint32 before = simValue(QStringLiteral("T2_PH_SETPOINT"));
    boxes.expectDialog([&](QDialog &d) {
        auto *edit = d.findChild<QLineEdit *>(QStringLiteral("1036"));
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QStringLiteral("7.1"));
        closeSite();
        EXPECT_TRUE(waitFor([&] { return !m_proxy; })) << "the session was not freed";
        EXPECT_FALSE(d.isVisible()) << "the dialog stayed open on a freed session";
        // The user answers what is still shown.
        if (d.isVisible())
            QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("1")), Qt::LeftButton);
        boxes.expect(IDOK, QStringLiteral("Monitoring of North Pool has ended. Nothing was sent."));
    });
    clickRow(row);
    ASSERT_TRUE(waitEditDone());
    tick.stop();
    EXPECT_NE(boxes.dialogs().last().result, IDOK) << "the dialog was answered after its session went";
    EXPECT_EQ(sets(setpoint), 0);
    EXPECT_EQ(simValue(QStringLiteral("T2_PH_SETPOINT")), before);
}

// The controller's line goes down while an edit asks for the access code:
// the prompt closes with its session, and the user is told once, by the
// line's box, that the monitoring ended.
TEST_F(ConsoleE2ETest, AnEditWhoseLineDropsUnderItsPromptIsToldOnce)
{
    startSimulator(ncvxw());
    auto &boxes = zen::test::boxes();
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_TRUE(openMenu(QStringLiteral("System")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    const int nameRow = rowOf(QStringLiteral("T1_SITE_NAME"));
    ASSERT_GE(nameRow, 0);
    const qsizetype before = boxes.boxes().size();
    const qsizetype promptsBefore = boxes.prompts().size();
    const QString dropped = QStringLiteral("error: The connection was closed by the remote side.");
    boxes.expectPromptAfter(20000, true, QStringLiteral("1234"), [&] {
        m_sim->stop();
        boxes.expect(IDOK, dropped);
    });
    clickRow(nameRow);
    ASSERT_TRUE(waitEditDone());
    ASSERT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::NotMonitoring; }));
    QTest::qWait(100);
    ASSERT_EQ(boxes.prompts().size(), promptsBefore + 1);
    EXPECT_TRUE(boxes.prompts().last().closed) << "the prompt stayed up on a session that ended";
    QStringList texts;
    for (qsizetype i = before; i < boxes.boxes().size(); ++i)
        texts << boxes.boxes()[i].text;
    ASSERT_EQ(texts.size(), 1) << texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(texts[0].contains(dropped)) << texts[0].toStdString();
}

// A menu tree's models are freed with it: no poll list and no part of the
// console may reach one afterwards, whichever way the tree goes.
TEST_F(ConsoleE2ETest, AMenuTreesModelsGoWithItFromEveryListAndTheConsole)
{
    startSimulator(ncvxw());
    m_proxy = std::make_unique<KProxy>(m_site.get());
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_TRUE(openMenu(QStringLiteral("Water chemistry")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    ASSERT_FALSE(m_proxy->getPollList().empty());
    const quint16 ph = code(QStringLiteral("T2_PH"));
    ASSERT_TRUE(stopMonitoring());
    EXPECT_TRUE(m_proxy->getPollList().empty());
    EXPECT_TRUE(m_proxy->getPollAgent()->GetPollList().empty());

    // Monitored again while the menu tree cannot be read: polling runs
    // without the models of the first tree.
    struct NoTree : KMenuTreeLoader {
        std::unique_ptr<KMenuTree> LoadMenuTree(KProxy &) override { return nullptr; }
    } noTree;
    KMenuTreeLoader::install(&noTree);
    zen::test::boxes().expect(IDOK, QStringLiteral("No menu tree."));
    ASSERT_TRUE(startMonitoring(QString()));
    // The poll reads from here on (those of the connection came before).
    const auto before = m_sim->transcript().size();
    ASSERT_TRUE(waitReads(3));
    EXPECT_EQ(page(), nullptr);
    int index = 0;
    for (const zsim::Exchange &ex : m_sim->transcript()) {
        if (index++ < int(before) || !ex.request || ex.request->letter != 'R')
            continue;
        for (quint16 c : ex.request->codes) {
            EXPECT_NE(c, ph);
        }
    }
    ASSERT_TRUE(stopMonitoring());

    // The session goes while its tree is shown: the console lets go of the
    // tree before it is freed.
    KMibMenuTree::InstallMenuTreeServices();
    ASSERT_TRUE(startMonitoring(QString()));
    ASSERT_TRUE(openMenu(QStringLiteral("Water chemistry")));
    ASSERT_TRUE(waitFor([&] { return allValuesIn(); }));
    const QPointer<KOCFrame> console = frame();
    m_proxy.reset();
    m_consoleSite->m_link = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(console.isNull());
}

} // namespace
