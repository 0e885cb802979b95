#pragma once
// The started program with graph windows, over a test site: for the tests
// that work the graph window's commands as a user does.

#include "GraphFixture.h"

#include "TestEnv.h"
#include "common/KActivityLog.h"
#include "datadict/Kdbmgr.h"
#include "graphs/KGraphFrame.h"
#include "graphs/KGraphManager.h"
#include "platform/Settings.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"

#include <QAction>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace graphtest {

class GraphProgramTest : public ::testing::Test {
protected:
    // Starts the program on a fresh data folder of that name.
    void StartProgram(const QString &folder)
    {
        KActivityLog::ResetForTest();
        m_savedDataDir = qgetenv("ZENTHORA_DATA_DIR");
        qputenv("ZENTHORA_DATA_DIR", zen::test::freshFolder(folder).toUtf8());
        zen::openSettings()->clear();
        m_app.SetInstaller([this](CMainFrame &) { m_app.SetChildFrameFactory(&m_factory); });
        ASSERT_TRUE(m_app.InitInstance());
        m_app.MainFrame()->resize(1000, 700);
        // The test site's controller is not in the codes database: run without it, as the other graph tests do.
        Kdbmgr::destroy();
    }
    void TearDown() override
    {
        m_app.ExitInstance(0);
        KActivityLog::ResetForTest();
        qputenv("ZENTHORA_DATA_DIR", m_savedDataDir);
    }
    KGraphFrame *frameOf(KGraphManager &m) const
    {
        return qobject_cast<KGraphFrame *>(m_app.FindFrame(static_cast<KRebuildableGraph *>(KGraphFrameLink::For(&m))));
    }
    static void click(KGraphFrame *f, int id)
    {
        QWidget *button = f->ToolBar()->widgetForAction(f->ToolAction(id));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A command of the main menu, as the user picks it.
    void menu(int id)
    {
        m_app.MainFrame()->UpdateCommandStates();
        QAction *a = m_app.MainFrame()->Action(id);
        ASSERT_TRUE(a) << id;
        ASSERT_TRUE(a->isEnabled()) << id;
        a->trigger();
    }

    QByteArray m_savedDataDir;
    KGraphFrameFactory m_factory;
    CZenthoraApp m_app;
    FakeGraphSite m_site{5};
};

} // namespace graphtest
