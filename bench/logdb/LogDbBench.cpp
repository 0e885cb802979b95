// Import of a year of x-minute history (365 days x 24 traces at 5 minutes,
// 105,120 rows) against the same rows inserted with plain prepared statements
// in one transaction, and the read of 31 days through the data-table classes.

#include "ImportFixture.h"
#include "ScratchSite.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KImportHistFile.h"
#include "logdb/KLogDBInterfaces.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSLog.h"
#include "logdb/OleDate.h"
#include "platform/ui/MessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <sqlite3.h>

using namespace logdbfixture;

namespace {

constexpr int kDays = 365;
constexpr int kTraces = 24;
// The file counts its days on another scale than the table reads below: 1 January 2021 is 61362
// here and 44197 as an OLE date, 17,165 apart. The last day written, 61362 + 364 = 61726, still
// fits a quint16.
constexpr quint16 kFirstDay = 61362; // 1 January 2021
constexpr quint16 kInterval = 5;

// No box is expected here; any is taken as answered.
class BenchSite : public ScratchSite {
public:
    explicit BenchSite(QString folder) : ScratchSite(std::move(folder), QStringLiteral("Bench")) {}
    int SiteMessageBox(const QString &, const QString &, unsigned) override { return IDOK; }
};

// Answers every box with its default button; none is expected here.
class QuietBoxes : public zen::MessageBoxService {
public:
    // The text goes to the log so that a box nobody expected shows up beside the figures, while
    // the run carries on.
    int showMessage(const QString &text, const QString &, unsigned style) override
    {
        qWarning("unexpected box: %s", qPrintable(text));
        return zen::messageBoxDefaultButton(style);
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

struct Env {
    QTemporaryDir dir;
    QString datPath;
    QuietBoxes boxes;
    DatFile file;

    // Fills one history file that the benchmarks share. The lists are cleared first, so only the
    // traces and days added here are written.
    Env()
    {
        zen::MessageBoxService::install(&boxes);
        Kdbmgr::create(buildCodesDatabase(dir.path()));
        file.interval = kInterval;
        file.cday = kFirstDay + kDays - 1;
        // 1435 = 1440 - 5 is the start of the last slot of the last day, so the file ends with a
        // full day.
        file.cminute = 1435;
        file.traces.clear();
        for (int i = 0; i < kTraces; ++i)
            file.traces.push_back(quint16(0x2000 + i));
        file.days.clear();
        for (int d = 0; d < kDays; ++d)
            file.days.push_back(quint16(kFirstDay + d));
        datPath = file.write(dir.path());
    }
    // The counter is static, so each call gives a folder of its own and no benchmark finds tables
    // left by another.
    QString newFolder()
    {
        static int n = 0;
        const QString f = dir.path() + QStringLiteral("/site%1").arg(++n);
        QDir().mkpath(f);
        return f;
    }
};

// Built on the first call, which each benchmark makes ahead of its loop, so writing the file is
// not timed.
Env &env()
{
    static Env e;
    return e;
}

void BM_ImportHistoryFile(benchmark::State &state)
{
    Env &e = env();
    qint64 rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto site = std::make_unique<BenchSite>(e.newFolder());
        KImportHistFile importer;
        importer.SetFilePath(e.datPath);
        state.ResumeTiming();
        if (!importer.Import(site.get()))
            state.SkipWithError("import failed");
        state.PauseTiming();
        auto *x = site->GetLogDBMgr()->FindLogTable(QStringLiteral("xmin0"), 5, 0);
        rows = x ? x->CountRows() : 0;
        // Released while the timer is paused; left to the end of the iteration, it would go after
        // ResumeTiming and count as import time.
        site->m_mgr.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ImportHistoryFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows with one prepared statement in one transaction, straight on SQLite.
void BM_PlainPreparedInsert(benchmark::State &state)
{
    Env &e = env();
    // 1440 / 5 = 288 rows a day, with times from 0 to 1435.
    const int s = 1440 / kInterval;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = e.newFolder() + QStringLiteral("/plain.db");
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        QString ddl = QStringLiteral("CREATE TABLE xmin0(\"date\" LONG,\"time\" SHORT");
        QString marks = QStringLiteral("?,?");
        for (int t = 0; t < kTraces; ++t) {
            ddl += QStringLiteral(",\"channel%1\" SHORT").arg(t + 1);
            marks += QStringLiteral(",?");
        }
        // The unique index exists before the first row, so the timed inserts pay for keeping it up
        // to date.
        ddl += QStringLiteral("); CREATE UNIQUE INDEX \"xmin0$dateTime_idx\" ON xmin0(\"date\",\"time\");");
        sqlite3_exec(db, ddl.toUtf8().constData(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, QStringLiteral("INSERT INTO xmin0 VALUES(%1)").arg(marks).toUtf8().constData(), -1,
                           &stmt, nullptr);
        // Without this, SQLite would commit after every row, and the commits would swamp the cost
        // of the inserts.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (quint16 day : e.file.days)
            for (int j = 0; j < s; ++j) {
                // SQLite numbers parameters from 1: the day is 1, the minute 2 and the 24 traces 3
                // to 26, matching the column order of the table.
                sqlite3_bind_int(stmt, 1, day);
                sqlite3_bind_int(stmt, 2, j * kInterval);
                for (int t = 0; t < kTraces; ++t)
                    sqlite3_bind_int(stmt, 3 + t, DatFile::sample(day, t, j));
                sqlite3_step(stmt);
                sqlite3_reset(stmt);
            }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // The statement has to go first: sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_PlainPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

// 31 days of samples read back through the data-table class, as the graphs load them.
void BM_Read31Days(benchmark::State &state)
{
    Env &e = env();
    // The library may call this function several times while it settles the number of iterations;
    // the static site keeps the import to one.
    static std::unique_ptr<BenchSite> site;
    if (!site) {
        site = std::make_unique<BenchSite>(e.newFolder());
        KImportHistFile importer;
        importer.SetFilePath(e.datPath);
        importer.Import(site.get());
    }
    KRSLog *x = site->GetLogDBMgr()->FindLogTable(QStringLiteral("xmin0"), 5, 0);
    x->OpenTable();
    const quint16 firstOleDay = 44197 + 100; // 11 April 2021
    qint64 rows = 0;
    for (auto _ : state) {
        rows = 0;
        qint64 sum = 0;
        x->MoveTo(firstOleDay, 0);
        // The end is exclusive: 44297 + 31 = 44328 is 12 May, so 11 May is the last day read. With
        // no gaps that makes 31 x 288 = 8,928 rows.
        const QDateTime end = zen::logdb::fromOleDate(firstOleDay + 31);
        while (!x->IsEOF()) {
            if (x->RecordDateTime() >= end)
                break;
            // The traces start at field 2, behind the date and the time.
            for (int c = 0; c < kTraces; ++c)
                sum += x->GetFieldValue(2 + c).toInt();
            ++rows;
            x->MoveNext();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_Read31Days)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done before main returns, because the codes database lies in the temporary folder of the
    // static Env, which is removed after that.
    Kdbmgr::destroy();
    return 0;
}
