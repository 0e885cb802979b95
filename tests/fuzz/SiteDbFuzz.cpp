// The site database file and the site settings file: whatever a file holds,
// what the program writes back after reading it reads again to the same thing.

#include "FileFuzz.h"

#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "sitedb/KDownloadSchedule.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>

namespace filefuzz {

namespace {

// No ports or modems: nothing of the computer is asked.
class NoDevices : public KSiteDevices {
public:
    // Both lists are empty, so there is no port or modem number left for a caller to ask the state
    // methods below about.
    std::vector<int> ComPorts() override { return {}; }
    std::vector<KModemEntry> Modems() override { return {}; }
    int GetPortState(int) override { return 0; }
    int GetModemState(int) override { return 1; }
    int GetPortStatus(int) override { return 0; }
    void MarkPortReady(int) override {}
};

// Set by prepareDatabase, which must therefore run first. runDatabase empties this folder on each
// run, while databaseSeeds works beside it in a folder with "-seed" added.
QString s_folder;

// Shared by the two targets of this file. The devices and the schedule are installed by address,
// so they are static and outlive every run; a second call installs the same two objects again.
void prepareSiteServices(const QString &work)
{
    static NoDevices devices;
    static KDownloadSchedule schedule;
    KSiteDevices::install(&devices);
    KDownloadSchedule::install(&schedule);
    KRelayCredentials::SetKeyFileForTest(work + QStringLiteral("/relay.key"));
    if (!Kdbmgr::create(zen::Paths::dataFolder() + QLatin1Char('/') + QLatin1String(Kdbmgr::kTestCodesDatabaseFile)))
        fail(QStringLiteral("no codes database"));
}

// Flattens a tree into one line a node, parent before children, indented by one space a level, so
// that two trees can be compared as lists. A changed order, depth, node type or name shows as a
// difference, and for a site its folder and system type as well.
void describe(const KSysModel &node, int depth, QStringList &out)
{
    QString line =
        QString(depth, QLatin1Char(' ')) + QString::number(node.GetNodeType()) + QLatin1Char(':') + node.GetName();
    // The cast gives null for a node that is not a site, and its line then ends after the name.
    if (const auto *site = dynamic_cast<const KSysSiteModel *>(&node))
        line += QLatin1Char(':') + site->GetFolderName() + QLatin1Char(':') + site->GetSysTypeVer().GetSystemType();
    out << line;
    for (const auto &child : node.Children())
        describe(*child, depth + 1, out);
}

// The parent owns the new site; the pointer returned is only borrowed and is good as long as the
// tree keeps the node.
KSysSiteModel *addSite(KSiteDatabase &db, KSysModel &parent)
{
    // The constructor reports through this flag. The site is built before AddChild is entered, so
    // the flag is settled by the time it is tested.
    bool ok = false;
    auto *site = static_cast<KSysSiteModel *>(parent.AddChild(std::make_unique<KSysSiteModel>(&db, parent, &ok)));
    if (!ok)
        fail(QStringLiteral("no new site"));
    return site;
}

// ---------------------------------------------------------------- the site database

void prepareDatabase(const QString &work)
{
    prepareSiteServices(work);
    s_folder = work + QStringLiteral("/sitedb");
}

// Opens the input, notes its tree, closes it, then opens the same path again and expects the same
// tree. The selector byte has no use here.
void runDatabase(std::uint8_t, const QByteArray &file)
{
    // Nothing written by an earlier input may be left, or the outcome would depend on the order of
    // the inputs.
    QDir(s_folder).removeRecursively();
    QDir().mkpath(s_folder);
    const QString path = s_folder + QStringLiteral("/Plant.zn");
    writeFile(path, file);
    QStringList first;
    {
        // The first database lives only in this block: it is closed and destroyed before the
        // second one opens, so the second can know the tree only from the disk.
        KSiteDatabase db;
        // Refusing a file is a valid outcome and ends the run. From here on the file counts as
        // accepted, and every later failure is reported.
        if (!db.Open(path))
            return;
        describe(*db.GetRoot(), 0, first);
        if (!db.Close())
            fail(QStringLiteral("an idle database refused to close"));
    }
    KSiteDatabase db;
    if (!db.Open(path))
        fail(QStringLiteral("the file written after reading one does not open again: ") + db.LastError() +
             QStringLiteral(" / ") + boxTexts().join(QStringLiteral(" / ")));
    QStringList second;
    describe(*db.GetRoot(), 0, second);
    if (first != second)
        fail(QStringLiteral("the tree read back differs:\n%1\n---\n%2")
                 .arg(first.join(QLatin1Char('\n')), second.join(QLatin1Char('\n'))));
    db.Close();
}

// Four files, each shape adding to the one before: 0 is a bare root, 1 has a group with a site and
// a site beside it, 2 adds a group in the group and an empty one, 3 adds a password.
QList<QByteArray> databaseSeeds()
{
    QList<QByteArray> seeds;
    for (int shape = 0; shape < 4; ++shape) {
        const QString folder = s_folder + QStringLiteral("-seed");
        QDir(folder).removeRecursively();
        KSiteDatabase db;
        if (!db.CreateNew(folder + QStringLiteral("/Plant.zn"), folder + QStringLiteral("/Plant")))
            fail(QStringLiteral("no new database"));
        KSysRootModel &root = *db.GetRoot();
        if (shape >= 1) {
            KSysModel *group = root.AddChild(std::make_unique<KSysGroupModel>(&db, root));
            // A letter outside ASCII, so that the seeds also cover how names are encoded.
            group->SetName(QStringLiteral("North \u00e9"));
            addSite(db, *group)->SetName(QStringLiteral("Pool 1"));
            addSite(db, root)->SetName(QStringLiteral("Pool 2"));
            if (shape >= 2) {
                KSysModel *inner = group->AddChild(std::make_unique<KSysGroupModel>(&db, *group));
                // This site keeps the name it was created with.
                addSite(db, *inner);
                root.AddChild(std::make_unique<KSysGroupModel>(&db, root)); // an empty group
            }
        }
        if (shape == 3)
            root.SetPassword(QStringLiteral("pw"));
        // Shape 0 has had nothing added to it, so the flag is raised by hand before Save, for
        // which only Saved is accepted.
        root.SetModifiedFlag(true);
        if (db.Save(false) != KSiteDatabase::SaveResult::Saved)
            fail(QStringLiteral("the seed was not saved"));
        seeds << readFile(db.GetPath());
        db.Close();
    }
    return seeds;
}

// ---------------------------------------------------------------- the settings file

// Kept to the end of the process, never destroyed after the application.
KSiteDatabase *s_db = nullptr;
// Owned by the tree of s_db. The runs and the seeds share this one site, so what one of them sets
// is still there for the next unless loading replaces it.
KSysSiteModel *s_site = nullptr;

void prepareSettings(const QString &work)
{
    prepareSiteServices(work);
    s_db = new KSiteDatabase;
    if (!s_db->CreateNew(work + QStringLiteral("/settings.zn"), work + QStringLiteral("/Sites")))
        fail(QStringLiteral("no new database"));
    s_site = addSite(*s_db, *s_db->GetRoot());
}

QString settingsPath()
{
    return s_site->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
}

// Raises the modified flag first, so that a site nobody has changed is saved too, and returns the
// bytes from the disk rather than anything held in memory.
QByteArray saveSettings()
{
    s_site->SetModifiedFlag(true);
    if (!s_site->SaveSettings())
        fail(QStringLiteral("the settings were not saved"));
    return readFile(settingsPath());
}

// Loads the input, saves, loads that file and saves again: the two saved files must be equal byte
// for byte. What reading loses or alters shows in the second one.
void runSettings(std::uint8_t, const QByteArray &file)
{
    QDir(s_site->getSiteDirectory()).removeRecursively();
    QDir().mkpath(s_site->getSiteDirectory());
    writeFile(settingsPath(), file);
    // The result is ignored on purpose of the check: even after a refused file the site holds some
    // settings, and those must survive the round trip.
    s_site->LoadSettings(settingsPath());
    QString html;
    // Only has the page built from whatever was loaded; the text is not compared with anything.
    s_site->GetStatusHtml(0, html);
    const QByteArray written = saveSettings();
    if (s_site->LoadSettings(settingsPath()) != 1)
        fail(QStringLiteral("the settings file written after reading one is refused"));
    const QByteArray again = saveSettings();
    if (again != written)
        fail(QStringLiteral("the settings read back are written differently:\n%1\n%2")
                 .arg(QString::fromLatin1(written.toHex()), QString::fromLatin1(again.toHex())));
}

// Three files from the same site, each with the settings of the one before: as created, with
// connection and schedule filled in, and with a type and value tables.
QList<QByteArray> settingsSeeds()
{
    QList<QByteArray> seeds;
    s_site->LoadSettings(settingsPath()); // a new site's settings
    seeds << saveSettings();
    s_site->SetName(QStringLiteral("Pool \u00e9 <3>"));
    s_site->SetConnectionType(KSessionSite::TcpIp);
    s_site->SetHost(QStringLiteral("10.0.0.7"), 1071);
    s_site->SetWeekdays({0, 1, 0, 0, 1, 0, 0});
    s_site->SetRelaySerialNumber(QStringLiteral("000012345678"));
    seeds << saveSettings();
    // A site that has connected: its type, version and value tables.
    s_site->SetSysTypeVer(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")));
    KSystemTbl &values = s_site->GetSystemTbl();
    // The type and version are set before init, and setValue follows it, because the tables must
    // exist before a value can go in.
    if (!values.init(static_cast<KSessionSite *>(s_site)))
        fail(QStringLiteral("no value tables"));
    values.setValue(0x0010, 5);
    seeds << saveSettings();
    // The runs use this same site, so the weekdays are cleared again; the name, host, serial
    // number and type stay as set.
    s_site->SetWeekdays({});
    return seeds;
}

} // namespace

// The seeds and the runs rely on s_folder, so the prepare function has to be called before either.
Target siteDatabaseTarget()
{
    return {"sitedb", prepareDatabase, runDatabase, databaseSeeds};
}

Target settingsFileTarget()
{
    return {"settings", prepareSettings, runSettings, settingsSeeds};
}

} // namespace filefuzz
