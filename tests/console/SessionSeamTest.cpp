// The menu-tree loader and report writer as the session reaches them.

#include "ConsoleFixture.h"

#include "FakeSite.h"
#include "TestEnv.h"
#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KMenuTreeReport.h"
#include "comm/session/KProxy.h"
#include "console/KMibMenuTree.h"

#include <QRegularExpression>
#include <QTextStream>

using namespace consoletest;

using SessionSeamTest = ShippedDbTest;

// Installs the console's tree loader and report writer, then reaches both only through their
// KMenuTreeLoader and KMenuTreeReport instances, loading a tree for a fake site and checking the
// text of its status report.
TEST_F(SessionSeamTest, TheSessionLoadsItsTreeAndWritesItsReportThroughTheSeams)
{
    KMibMenuTree::InstallMenuTreeServices();
    ASSERT_NE(KMenuTreeLoader::instance(), nullptr);
    ASSERT_NE(KMenuTreeReport::instance(), nullptr);

    sessiontest::FakeSite site(zen::test::freshFolder(QStringLiteral("site")));
    site.m_system = KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120"));
    ASSERT_TRUE(site.m_values.init(&site));
    // The report must show the stored integer 731 as "7.31 pH", so its two-decimal scaling is
    // checked too.
    site.m_values.setValue(0x2000, 731); // T2_PH
    {
        KProxy proxy(&site);
        std::unique_ptr<KMenuTree> tree = KMenuTreeLoader::instance()->LoadMenuTree(proxy);
        ASSERT_TRUE(tree);

        QString body;
        QTextStream out(&body);
        KMenuTreeReport::instance()->WriteMenuTreeStatusReport(proxy, out);
        out.flush();
        EXPECT_TRUE(body.startsWith(QStringLiteral("\r\n===="))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral(" pH                                      7.31 pH\r\n")));
        // Matches a line feed that follows anything but a carriage return.
        EXPECT_FALSE(body.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
        // Releases the tree while the proxy it was loaded from still lives.
        tree.reset();
    }
    // Both instances are static, so they are taken out again for later tests.
    KMenuTreeLoader::install(nullptr);
    KMenuTreeReport::install(nullptr);
}
