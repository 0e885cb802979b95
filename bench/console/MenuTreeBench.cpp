// Loading a 5,000-entry menu-tree file (templates included) and building its
// models; the target is under 100 ms.

#include "ConsoleBenchSession.h"

#include "comm/session/KRTPollValue.h"
#include "console/KMTMenuModel.h"
#include "console/KMTSession.h"
#include "console/KMibMenuTree.h"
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

// 100 template passes of a menu with 49 leaves, and a few leaves outside: 5,000 entries.
QByteArray benchFile()
{
    // The 48 leaves of the menu cycle through these 14 lines, so the first six appear four times
    // and the other eight three times.
    static const char *const leaves[] = {
        "LEAF \"\" T2_PH true NULL",
        "LEAF \"\" T2_ORP useORP NULL",
        "LEAF \"\" T2_CL usePPM NULL",
        "LEAF \"Group $u setpoint\" T2_PH_SETPOINT true value_in SSEC=Manager",
        "LEAF \"\" T2_PH_LOW_PT op_enabled value_in",
        "LEAF \"Alarm\" PC_ALARM_SUMMARY true NULL FORMAT=ALARM",
        "LEAF \"Relay\" T3_RELAY1_FUNCTION true select S T3_RELAY2_FUNCTION",
        "LEAF \"Raw\" T2_COND true NULL DTYPEOVRD=PC_TICK",
        "LEAF \"\" T3_RELAY1_STATE true NULL OMIT_VALUE",
        "LEAF \"\" T1_SITE_NAME true value_in SEC=Op",
        "LEAF \"In band\" T4_LSI isZero NULL",
        "LEAF \"\" T6_FLOW_TOTAL true NULL",
        "LEAF \"Units: $$T4_US_METRIC_UNITS!\" T4_US_METRIC_UNITS true select",
        "LEAF \"\" T2_TEMP temp_avail NULL NO_POLL",
    };
    // One leaf, then 99 more, then 100 passes of a menu line with 48 leaves: 1 + 99 + 100 * 49 =
    // 5,000 entries.
    QByteArray text = "LEAF \"\" PC_PROG_VER true NULL NO_POLL\n";
    for (int i = 0; i < 99; ++i)
        text += "LEAF \"Top $u\" T2_PH true NULL\n";
    text += "TEMPLATE 1 100\nMENU \"Group $u\" true SEC=View\n";
    for (int i = 0; i < 48; ++i)
        text += QByteArray(leaves[i % std::size(leaves)]) + '\n';
    text += "ENDMENU\nENDTEMPLATE\n";
    return text;
}

int countEntries(KMTMenuModel *menu)
{
    // GetChild ends the loop by answering null past the last child. The menu passed in is not
    // counted itself; a submenu counts as one and adds all that lies below it.
    int n = 0;
    for (int i = 0; KMTEntryModel *e = menu->GetChild(i); ++i) {
        ++n;
        if (auto *m = dynamic_cast<KMTMenuModel *>(e))
            n += countEntries(m);
    }
    return n;
}

void BM_LoadMenuTree5000(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = consolebench::writeMenuTreeFile(dir, benchFile());
    int entries = 0;
    for (auto _ : state) {
        // A new session for each pass starts its message count at 0. Filling its value tables is
        // therefore part of the measured time, as are the counting and the deletion of the tree.
        BenchSession session(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")), 160);
        KMTRootModel *root = KMibMenuTree::LoadMenuTree(&session, path);
        // The load counts as failed when the session was asked to show even one message, because a
        // tree with rejected lines would give a time for fewer entries.
        if (!root || session.messages != 0) {
            state.SkipWithError("the bench file did not load cleanly");
            break;
        }
        entries = countEntries(root);
        KMibMenuTree::DeleteMenuTree(root);
    }
    state.counters["entries"] = entries;
}
BENCHMARK(BM_LoadMenuTree5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return consolebench::runBenchmarks(argc, argv);
}
