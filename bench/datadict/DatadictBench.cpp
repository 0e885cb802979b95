// Code lookups by name and by code, and formatting a value for display, on
// the shipped codes database.

#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

// Built before main runs, so these hold only names. The codes databases for them are asked for
// inside the benchmarks, after Kdbmgr::create has succeeded.
const KSysTypeVer kVxb(QStringLiteral("VXB"), QStringLiteral("120"));
const KSysTypeVer kNode(QStringLiteral("NMVEXAR"), QStringLiteral("120"));

void BM_CodeByName(benchmark::State &state)
{
    KCodesdb *db = Kdbmgr::getCodesDb(kVxb);
    // The strings are made before the loop, so only the lookup is timed. The mask 3 cycles through
    // the indexes 0 to 3 and works because there are exactly four names; another count needs
    // another way to wrap.
    const QString names[] = {QStringLiteral("PC_HIST_MODE"), QStringLiteral("T2_PH"),
                             QStringLiteral("T3_RELAY1_FUNCTION"), QStringLiteral("T6_FLOW_TOTAL")};
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(db->getHexValForCodeStr(names[i++ & 3], false));
}
BENCHMARK(BM_CodeByName);

void BM_NodeInstanceByName(benchmark::State &state)
{
    KCodesdb *db = Kdbmgr::getCodesDb(kNode);
    const QString name = QStringLiteral("T2_PROBE_TYPE_#17");
    for (auto _ : state)
        benchmark::DoNotOptimize(db->getHexValForCodeStr(name, false));
}
BENCHMARK(BM_NodeInstanceByName);

void BM_LabelByCode(benchmark::State &state)
{
    KCodesdb *db = Kdbmgr::getCodesDb(kVxb);
    const quint16 codes[] = {0x0010, 0x2000, 0x3020, 0x6002};
    // One string takes every result, so making a new QString is not part of each pass.
    QString label;
    size_t i = 0;
    for (auto _ : state) {
        db->lookupLabelForHexVal(codes[i++ & 3], label);
        benchmark::DoNotOptimize(label);
    }
}
BENCHMARK(BM_LabelByCode);

void BM_FormatValue(benchmark::State &state)
{
    KSystemTbl values;
    values.init(kVxb);
    values.setValue(0x2000, 745);   // pH
    values.setValue(0x2004, 9000);  // conductivity, scaled
    values.setValue(0x3020, 3);     // relay function, a selection list
    values.setValue(0x0011, 61477); // date
    // These must be codes set above. The reported time is the average over the four kinds of
    // value, not the cost of one kind.
    const quint16 codes[] = {0x2000, 0x2004, 0x3020, 0x0011};
    KMib *mib = Kdbmgr::getMib();
    QString text;
    size_t i = 0;
    for (auto _ : state) {
        mib->getValueStr(codes[i++ & 3], text, values, true);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FormatValue);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!Kdbmgr::create())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the last benchmark, since the benchmarks use pointers obtained from Kdbmgr.
    Kdbmgr::destroy();
    return 0;
}
