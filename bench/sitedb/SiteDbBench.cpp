// A site database of 5,000 sites in 200 groups, every site with a version-16
// settings file (half of them connected controllers with their value lists,
// every one scheduled): opening it with its checks, saving it, and one tick
// of the schedule over all of its appointments. Then a fleet of 10,000 plain
// sites saved after none, or a tenth of them, were deleted.

#include "common/KActivityLog.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/MessageBox.h"
#include "sitedb/KDownloadSchedule.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kGroups = 200;
// Used by both fleets: 200 x 25 = 5,000 sites here and 400 x 25 = 10,000 in the deleting
// benchmark.
constexpr int kSitesPerGroup = 25;

class SilentBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &, const QString &, unsigned style) override
    {
        return zen::messageBoxDefaultButton(style);
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

// The surroundings shared by all benchmarks: the message boxes, the codes database, the schedule,
// the fixed clock and the saved fleet at path. The schedule outlives each KSiteDatabase, so
// whoever opens the fleet has to clear the schedule afterwards.
struct World {
    QTemporaryDir dir;
    QString path;
    SilentBoxes boxes;
    KDownloadSchedule schedule;

    // The order counts: the data folder variable is set before the log is opened and before
    // dataFolder() is asked for, and the schedule is installed before any site gets its download
    // time. The settings and the key file are pointed into the temporary folder as well.
    World()
    {
        zen::MessageBoxService::install(&boxes);
        // The activity log is open, as in the program.
        qputenv("ZENTHORA_DATA_DIR", QFile::encodeName(dir.path() + QStringLiteral("/appdata")));
        KActivityLog::Open();
        zen::setSettingsFolderForTest(dir.path() + QStringLiteral("/settings"));
        KRelayCredentials::SetKeyFileForTest(dir.path() + QStringLiteral("/relay.key"));
        Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kTestCodesDatabaseFile));
        KDownloadSchedule::install(&schedule);
        // With the clock standing still, what a tick finds does not depend on when the benchmark
        // is started.
        zen::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        path = dir.path() + QStringLiteral("/Fleet.zn");
        KSiteDatabase db;
        db.CreateNew(path, dir.path() + QStringLiteral("/Fleet"));
        for (int g = 0; g < kGroups; ++g) {
            auto *group = db.GetRoot()->AddChild(std::make_unique<KSysGroupModel>(&db, *db.GetRoot()));
            group->SetName(QStringLiteral("Region %1").arg(g));
            for (int s = 0; s < kSitesPerGroup; ++s) {
                // Made as the reader makes them, in folders of known names.
                auto fresh = std::make_unique<KSysSiteModel>(&db);
                fresh->SetNewSiteDefaults(group);
                // Numbered through the whole fleet: group 3, site 7 gives 3 x 25 + 7 = 82, so
                // site0082. The name is set before getSiteDirectory() is asked for the folder to
                // make.
                fresh->SetFolderName(QStringLiteral("site%1").arg(g * kSitesPerGroup + s, 4, 10, QLatin1Char('0')));
                QDir().mkpath(fresh->getSiteDirectory());
                // The tree takes over the site here; from now on it is reached only through the
                // plain pointer that AddChild returns.
                auto *site = static_cast<KSysSiteModel *>(group->AddChild(std::move(fresh)));
                site->SetName(QStringLiteral("Pool %1-%2").arg(g).arg(s));
                site->SetConnectionType(KSessionSite::TcpIp);
                site->SetHost(QStringLiteral("10.%1.%2.1").arg(g).arg(s), 1070);
                // One weekday is set for each site, and the times are spread out: group 10, site
                // 24 gets index 34 % 7 = 6 and the time 00:10, from 24 % 24 and 70 % 60. The
                // remainders keep QTime within its valid range.
                std::array<qint32, 7> days{};
                days[size_t((g + s) % 7)] = 1;
                site->SetOwnAutoDownloadTime(true, QTime(s % 24, (g * 7) % 60));
                site->SetWeekdays(days);
                // Even numbers from 0 to 24 make 13 of the 25 sites in a group, 2,600 in the whole
                // fleet.
                if (s % 2 == 0) {
                    site->SetSysTypeVer(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")));
                    KSystemTbl &values = site->GetSystemTbl();
                    values.init(static_cast<KSessionSite *>(site));
                    values.setValue(0x0003, 160);
                    values.setValue(0x000D, 5);
                    values.setValue(0x0010, 5);
                    site->UpdateRelayState();
                }
            }
        }
        // The fleet now lives on disk alone; the benchmarks load it from path and start with an
        // empty schedule.
        db.Save(false);
        db.Discard();
        schedule.Clear();
    }
    // Runs after main has returned, as World is static. The body comes before the members are
    // destroyed, so the schedule is withdrawn while it still exists.
    ~World()
    {
        KDownloadSchedule::install(nullptr);
        Kdbmgr::destroy();
        KActivityLog::Close();
        zen::setSettingsFolderForTest({});
    }
};

// The first benchmark to run builds the fleet, ahead of its timed loop.
World &world()
{
    static World w;
    return w;
}

void BM_OpenSiteDatabase(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state) {
        KSiteDatabase db;
        if (!db.Open(w.path))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db.Sites().size());
        // Dropping the loaded tree and its appointments is kept out of the opening time, and the
        // next Open starts from an empty schedule.
        state.PauseTiming();
        db.Discard();
        w.schedule.Clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSiteDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveSiteDatabase(benchmark::State &state)
{
    World &w = world();
    KSiteDatabase db;
    db.Open(w.path);
    for (auto _ : state) {
        // Marked again in each iteration, so every Save starts with a modified root. The sites are
        // left as Open made them, unlike in BM_SaveEverySite.
        db.GetRoot()->SetModifiedFlag(true);
        if (db.Save(false) != KSiteDatabase::SaveResult::Saved)
            state.SkipWithError("save failed");
    }
    db.Discard();
    w.schedule.Clear();
}
BENCHMARK(BM_SaveSiteDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every site's settings file written again as well (the worst case).
void BM_SaveEverySite(benchmark::State &state)
{
    World &w = world();
    KSiteDatabase db;
    db.Open(w.path);
    for (auto _ : state) {
        for (KSysSiteModel *site : db.Sites())
            site->SetModifiedFlag(true);
        db.GetRoot()->SetModifiedFlag(true);
        if (db.Save(false) != KSiteDatabase::SaveResult::Saved)
            state.SkipWithError("save failed");
    }
    db.Discard();
    w.schedule.Clear();
}
BENCHMARK(BM_SaveEverySite)->Unit(benchmark::kMillisecond)->Iterations(2);

// A fleet of 10,000 sites in 400 groups, a tenth of them (state.range(0)
// per mille) deleted with their files: the save that removes them. The
// fleet is made anew, untimed, for each run.
void BM_SaveDeletingSites(benchmark::State &state)
{
    // Needed for the services World installs and for its schedule; its saved fleet is not touched
    // here.
    World &w = world();
    constexpr int kFleetGroups = 400;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Deleting.zn");
        KSiteDatabase db;
        db.CreateNew(path, dir.path() + QStringLiteral("/Deleting"));
        std::vector<KSysModel *> doomed;
        int n = 0;
        for (int g = 0; g < kFleetGroups; ++g) {
            auto *group = db.GetRoot()->AddChild(std::make_unique<KSysGroupModel>(&db, *db.GetRoot()));
            group->SetName(QStringLiteral("Region %1").arg(g));
            for (int s = 0; s < kSitesPerGroup; ++s, ++n) {
                auto fresh = std::make_unique<KSysSiteModel>(&db);
                fresh->SetNewSiteDefaults(group);
                fresh->SetFolderName(QStringLiteral("site%1").arg(n, 5, 10, QLatin1Char('0')));
                QDir().mkpath(fresh->getSiteDirectory());
                KSysModel *site = group->AddChild(std::move(fresh));
                site->SetName(QStringLiteral("Pool %1-%2").arg(g).arg(s));
                // Takes the first range(0) of every 1,000 sites in a row. With 100, sites 0 to 99
                // go, which empties groups 0 to 3, then 1000 to 1099 and so on: 1,000 in all. With
                // 0 none go, which gives the figure to compare with.
                if (n % 1000 < state.range(0))
                    doomed.push_back(site);
            }
        }
        // This untimed save puts the whole fleet on disk first, so that the second one has saved
        // sites to remove.
        if (db.Save(false) != KSiteDatabase::SaveResult::Saved) {
            state.SkipWithError(qPrintable(db.LastError()));
            break;
        }
        // Deleted only after the tree is complete and saved, and with the timer paused. The
        // pointers in doomed must not be followed after this; only their number is used.
        for (KSysModel *site : doomed)
            db.DeleteNode(site, true);
        db.GetRoot()->SetModifiedFlag(true);
        state.ResumeTiming();
        const bool saved = db.Save(false) == KSiteDatabase::SaveResult::Saved;
        state.PauseTiming();
        if (!saved) {
            state.SkipWithError(qPrintable(db.LastError()));
            break;
        }
        state.counters["deleted"] = double(doomed.size());
        db.Discard();
        w.schedule.Clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveDeletingSites)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// One tick with 5,000 appointments and none due; then one with the first due.
void BM_ScheduleTick(benchmark::State &state)
{
    World &w = world();
    KSiteDatabase db;
    db.Open(w.path);
    // Opening the fleet has to bring exactly one appointment for each site, 200 x 25 = 5,000;
    // otherwise the tick would be measured on another load than the one reported.
    if (w.schedule.Appointments().size() != size_t(kGroups * kSitesPerGroup))
        state.SkipWithError("not every site is scheduled");
    for (auto _ : state)
        w.schedule.CheckAppointments();
    state.counters["appointments"] = double(w.schedule.Appointments().size());
    // The library may call this function more than once, and each call opens the fleet again;
    // appointments left behind could upset the count checked above.
    db.Discard();
    w.schedule.Clear();
}
BENCHMARK(BM_ScheduleTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object is made, since Qt picks its platform plugin there; no
    // display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
