// A menu-tree file written elsewhere, loaded as the console does for one
// controller type and a set of values, with its tree and status report
// printed. Skipped unless ZENTHORA_TEST_MENUTREE names the file.
//
//   ZENTHORA_TEST_MENUTREE  the file
//   ZENTHORA_TEST_SYSTEM    "TYPE:VERSION" (its codes database: that of ZENTHORA_HOME)
//   ZENTHORA_TEST_VALUES    "NAME=number;NAME=number" (every other value 0)

#include "ConsoleFixture.h"

#include "console/KMTLeafModel.h"
#include "console/KMTMenuModel.h"
#include "console/KMibMenuTree.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>

namespace {

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    // Flushed each time, so that what was printed is not lost if a damaged file brings the process
    // down.
    std::fflush(stdout);
}

// Stands in for the real boxes, so that the run needs nobody at the screen: each message is
// printed and answered OK whatever buttons it offers, and each prompt is refused with its answer
// left untouched.
class PrintingBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &text, const QString &caption, unsigned) override
    {
        print(QStringLiteral("box [%1] %2\n").arg(caption, text));
        return IDOK;
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

void printTree(KMTMenuModel *menu, int depth)
{
    // Children are read by index until GetChild returns null. An unavailable menu is skipped with
    // everything below it, so the output shows what this session could see with the given values.
    for (int i = 0; KMTEntryModel *e = menu->GetChild(i); ++i) {
        if (!e->IsAvailable())
            continue;
        const QString indent(depth * 2, QLatin1Char(' '));
        if (auto *m = dynamic_cast<KMTMenuModel *>(e)) {
            print(indent + QStringLiteral("menu \"%1\"\n").arg(m->GetLabel()));
            printTree(m, depth + 1);
        } else if (auto *l = dynamic_cast<KMTLeafModel *>(e)) {
            QString name;
            // Without a codes database for the session's type, the name is printed empty.
            if (KCodesdb *db = Kdbmgr::getCodesDb(l->GetSession()->GetSysTypeVer()))
                db->lookupCodeStrForHexVal(l->GetValueCode(), name);
            print(indent +
                  QStringLiteral("leaf \"%1\" %2 SEC=%3 SSEC=%4 FN=%5\n")
                      .arg(l->GetLabel(), name, l->GetViewSecurity(), l->GetSetSecurity(), l->GetSetFunctionName()));
        }
    }
}

} // namespace

TEST(MenuTreeExternal, LoadsAndReports)
{
    const QString file = qEnvironmentVariable("ZENTHORA_TEST_MENUTREE");
    if (file.isEmpty())
        GTEST_SKIP() << "ZENTHORA_TEST_MENUTREE is not set";
    const QStringList system = qEnvironmentVariable("ZENTHORA_TEST_SYSTEM").split(QLatin1Char(':'));
    // Splitting an unset variable gives one empty part, so that fails here too.
    ASSERT_EQ(system.size(), 2) << "ZENTHORA_TEST_SYSTEM must be TYPE:VERSION";
    PrintingBoxes boxes;
    zen::MessageBoxService::install(&boxes);
    ASSERT_TRUE(Kdbmgr::create()) << "no codes database under ZENTHORA_HOME";

    consoletest::FakeMTSession session(KSysTypeVer(system[0], system[1]));
    // Boxes raised through the session are printed in the same form as those of PrintingBoxes.
    session.m_echo = [](const QString &caption, const QString &text) {
        print(QStringLiteral("box [%1] %2\n").arg(caption, text));
    };
    ASSERT_TRUE(session.IsValid());
    for (const QString &pair :
         qEnvironmentVariable("ZENTHORA_TEST_VALUES").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = pair.section(QLatin1Char('='), 0, 0).trimmed();
        bool ok = false;
        // Base 0 takes the notation from the prefix: "16" and "0x10" are both 16, but "010" is 8.
        // A pair without "=" leaves an empty number and fails the check below.
        const qlonglong value = pair.section(QLatin1Char('='), 1).trimmed().toLongLong(&ok, 0);
        ASSERT_TRUE(ok && !name.isEmpty()) << "bad value " << pair.toStdString();
        session.set(name, quint32(value));
    }

    KMTRootModel *root = KMibMenuTree::LoadMenuTree(&session, file);
    if (root) {
        session.SetMenuTreeRoot(root);
        printTree(root, 0);
        // Detached first, so that the session never points at a deleted tree.
        session.SetMenuTreeRoot(nullptr);
        KMibMenuTree::DeleteMenuTree(root);
    } else {
        print(QStringLiteral("no menu tree\n"));
    }
    print(QStringLiteral("--- status report ---\n"));
    // Works from the file, not from the root, so it is written even when no tree was loaded.
    KMibMenuTree::WriteMenuTreeStatusReport(&session, file, [](const QString &text) { print(text); });
    Kdbmgr::destroy();
    // The installed service is a local of this test and must not be reachable after it returns.
    zen::MessageBoxService::install(nullptr);
}
