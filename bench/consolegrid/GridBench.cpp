// Opening a menu of 200 leaves in the console's value grid: the rows with
// their labels and formatted values, and the poll list; the target is under
// 50 ms.

#include "ConsoleBenchSession.h"

#include "comm/session/KRTPollValue.h"
#include "console/KMTLeafModel.h"
#include "console/KMTMenuModel.h"
#include "console/KMTSession.h"
#include "console/KMTTreeView.h"
#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using consolebench::BenchSession;

// A console over a tree of the benchmark's own, without a session.
class BenchFrame : public KOCFrame {
public:
    // The page finds its tree through this override. The frame only borrows the root; the
    // benchmark deletes it.
    KMTRootModel *GetMenuTreeRoot() const override { return m_root; }
    KMTRootModel *m_root = nullptr;
};

// Two menus of 200 leaves of mixed display types (numbers, selections, texts).
QByteArray benchFile()
{
    // Eight leaves, repeated by the 25 template passes, give the 200 rows of a menu.
    static const char *const leaves[] = {
        "LEAF \"\" T2_PH true NULL",
        "LEAF \"\" T2_ORP true NULL",
        "LEAF \"Setpoint $u\" T2_PH_SETPOINT true value_in",
        "LEAF \"Relay $u\" T3_RELAY1_FUNCTION true select",
        "LEAF \"\" T3_RELAY1_STATE true NULL",
        "LEAF \"\" T1_SITE_NAME true value_in",
        "LEAF \"\" T6_FLOW_TOTAL true NULL",
        "LEAF \"Alarm $u\" PC_ALARM_SUMMARY true NULL FORMAT=ALARM",
    };
    QByteArray text;
    for (const char *menu : {"A", "B"}) {
        // The template stands inside the menu, so its passes add leaves to one menu instead of
        // making 25 menus.
        text += QByteArray("MENU \"") + menu + "\" true\nTEMPLATE 1 25\n";
        for (const char *leaf : leaves)
            text += QByteArray(leaf) + '\n';
        text += "ENDTEMPLATE\nENDMENU\n";
    }
    return text;
}

KMTMenuModel *menuNamed(KMTMenuModel *root, const QString &label)
{
    // Searches the direct children only and returns the first menu with this label. The cast gives
    // null for a leaf, so the test of m has to come before GetLabel.
    for (int i = 0; KMTEntryModel *e = root->GetChild(i); ++i)
        if (auto *m = dynamic_cast<KMTMenuModel *>(e); m && m->GetLabel() == label)
            return m;
    return nullptr;
}

void BM_FillGrid200(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = consolebench::writeMenuTreeFile(dir, benchFile());
    BenchSession session(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")), 1);
    KMTRootModel *root = KMibMenuTree::LoadMenuTree(&session, path);
    KMTMenuModel *a = root ? menuNamed(root, QStringLiteral("A")) : nullptr;
    KMTMenuModel *b = root ? menuNamed(root, QStringLiteral("B")) : nullptr;
    if (!a || !b || session.messages != 0) {
        state.SkipWithError("the bench file did not load cleanly");
        KMibMenuTree::DeleteMenuTree(root);
        return;
    }
    // The session outlives the tree in this function, so the root is taken back from it before
    // each deletion below.
    session.SetMenuTreeRoot(root);
    // Every value has arrived: each row is formatted.
    KSystemTbl &values = session.getSystemTbl();
    // Marking the codes of A is enough for both menus, because B is written from the same leaf
    // lines.
    for (int i = 0; KMTEntryModel *e = a->GetChild(i); ++i)
        if (auto *leaf = dynamic_cast<KMTLeafModel *>(e))
            values.markValueReceived(leaf->GetValueCode());
    {
        // The inner block ends the page and then the frame before the tree they show is deleted.
        // The frame is declared first because the page is built on it.
        BenchFrame frame;
        frame.m_root = root;
        KOCPageMenuTree page(&frame);
        if (!page.CreatePage(&frame, nullptr, 0)) {
            state.SkipWithError("the menu-tree page was not made");
            session.SetMenuTreeRoot(nullptr);
            KMibMenuTree::DeleteMenuTree(root);
            return;
        }
        KMTGridView *grid = page.GridView();
        std::vector<KRTValueModel *> pollList;
        int rows = 0;
        bool flip = false;
        // The fills alternate A, B, A and so on, so no fill meets the rows it is about to make.
        // Page creation and loading stay outside the measured time.
        for (auto _ : state) {
            // Each fill replaces the other menu's rows, as opening a menu does.
            grid->Populate(flip ? b : a, pollList);
            flip = !flip;
            rows = grid->UsedRows();
        }
        // Both counters describe the state after the last fill; a row count other than 200 shows
        // that the benchmark measured something else.
        state.counters["rows"] = rows;
        state.counters["polled"] = double(pollList.size());
        // Detached while the frame and the tree still exist; both are gone soon after this block.
        page.Detach();
    }
    // Clears the session's pointer first, so that it never refers to a deleted tree.
    session.SetMenuTreeRoot(nullptr);
    KMibMenuTree::DeleteMenuTree(root);
}
BENCHMARK(BM_FillGrid200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return consolebench::runBenchmarks(argc, argv);
}
