// The site database file: its bytes, reading it back, backups, passwords,
// damaged files and the save sequence.

#include "OwnFileSystem.h"
#include "SiteDbFixture.h"
#include "TestEnv.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/serial/ModemList.h"
#include "sitedb/KSaveRecord.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sitedbtest;
using zen::test::boxes;

namespace {

QByteArray fromHex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A .zn file by hand: a root of `rootVersion` holding `password` in its
// password field, then the given children.
struct ZnFile {
    int rootVersion = 9;
    QString password;
    QString folder = QStringLiteral("Plant");
    QStringList sites{QStringLiteral("site0000")};
    qint32 wrapper = 1;

    QByteArray bytes() const
    {
        zen::ArchiveWriter w;
        w.writeI32(wrapper);
        w.writeI32(0);
        w.writeObjectTag(QStringLiteral("KSysRootModel"));
        w.writeI32(2);
        w.writeI32(1);
        w.writeI32(0);
        w.writeString(QStringLiteral("Plant"));
        for (int i = 0; i < 8; ++i)
            w.writeString(QString());
        w.writeI32(1);
        w.writeI32(rootVersion);
        w.writeI32(1);
        w.writeU8(',');
        w.writeU8('.');
        w.writeDateTime(zen::OleDateTime::fromDateTime(QDateTime(QDate(2000, 1, 1), QTime(6, 0))));
        w.writeString(password);
        if (rootVersion >= 2) {
            w.writeString(QString());
            w.writeString(QStringLiteral("USR 56k"));
            w.writeI32(0);
            w.writeI32(0);
        }
        if (rootVersion >= 3) {
            w.writeI32(4);
            for (int k = 0; k < 4; ++k) {
                w.writeI16(qint16(0x2000 + k));
                for (int i = 0; i < 11; ++i)
                    w.writeI32(k);
            }
        }
        if (rootVersion >= 4)
            w.writeString(folder);
        w.writeI32(qint32(sites.size()));
        for (const QString &s : sites) {
            w.writeI32(1);
            w.writeI32(2);
            w.writeObjectTag(QStringLiteral("KSysSiteModel"));
            w.writeString(s);
        }
        return w.data();
    }
};

} // namespace

class SiteFiles : public SiteDbTest {
protected:
    // Writes the .zn and a settings file for each of its sites.
    QString writeDatabase(const ZnFile &zn, const SettingsFields &fields = {})
    {
        const QString path = m_folder + QStringLiteral("/Plant.zn");
        writeBytes(path, zn.bytes());
        const QString base = m_folder + QLatin1Char('/') + (zn.rootVersion >= 4 ? zn.folder : QStringLiteral("Logs"));
        for (const QString &s : zn.sites)
            if (IsSafeSiteFolderName(s))
                writeBytes(base + QLatin1Char('/') + s + QStringLiteral("/syscnfg.kss"), settingsFile(16, fields));
        return path;
    }
};

TEST_F(SiteFiles, NewDatabaseIsWrittenByteForByte)
{
    auto db = newDatabase(QStringLiteral("Site Database"));
    bool ok = false;
    auto *group = db->GetRoot()->AddChild(std::make_unique<KSysGroupModel>(db.get(), *db->GetRoot()));
    auto *site = group->AddChild(std::make_unique<KSysSiteModel>(db.get(), *group, &ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(static_cast<KSysSiteModel *>(site)->GetFolderName(), QStringLiteral("site0000"));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QByteArray zn = fileBytes(db->GetPath());

    // Root node: wrapper 1, type 0, new class of schema 1, node record 2, not expanded, type 0, name.
    EXPECT_TRUE(zn.startsWith(fromHex("01000000"
                                  "00000000"
                                  "ffff0100"
                                  "0d00") +
                              "KSysRootModel" +
                              fromHex("02000000"
                                  "00000000"
                                  "00000000"
                                  "0d") +
                              "Site Database"));
    // Root part: group 1, root 9, switch on, ',' '.', 1 January 2000, no password, nothing
    // reserved, no modem, 0, channel 0, four trace defaults of which the first is 0x2000.
    EXPECT_TRUE(zn.contains(fromHex("01000000"
                                "09000000"
                                "01000000"
                                "2c2e"
                                "00000000"
                                "00000000c0d5e140"
                                "00"
                                "00"
                                "00"
                                "00000000"
                                "00000000"
                                "04000000"
                                "0020"
                                "01000000"
                                "00000000"
                                "00400000")));
    // The folder name, one child; the group (class 3, object 4) with one child; the site
    // (class 5, object 6) holding only its folder name.
    EXPECT_TRUE(zn.contains(fromHex("0d") + "Site Database" +
                            fromHex("01000000"
                                "01000000"
                                "01000000"
                                "ffff0100"
                                "0e00") +
                            "KSysGroupModel" + fromHex("02000000")));
    EXPECT_TRUE(zn.endsWith(fromHex("01000000"
                                "01000000"
                                "02000000"
                                "ffff0100"
                                "0d00") +
                            "KSysSiteModel" + fromHex("08") + "site0000"));
    // A second site of the same class: 0x8005.
    group->AddChild(std::make_unique<KSysSiteModel>(db.get(), *group, &ok));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_TRUE(fileBytes(db->GetPath())
                    .endsWith(fromHex("01000000"
                                  "02000000"
                                  "0580"
                                  "08") +
                              "site0001"));
    // Nothing modified: nothing written.
    EXPECT_EQ(db->Save(false), KSiteDatabase::SaveResult::NotModified);
}

TEST_F(SiteFiles, ReopenedDatabaseIsWrittenBackIdentically)
{
    QString path;
    QByteArray before;
    {
        auto db = newDatabase();
        bool ok = false;
        auto *group = db->GetRoot()->AddChild(std::make_unique<KSysGroupModel>(db.get(), *db->GetRoot()));
        group->SetName(QStringLiteral("North \u00C9cole"));
        auto *site =
            static_cast<KSysSiteModel *>(group->AddChild(std::make_unique<KSysSiteModel>(db.get(), *group, &ok)));
        site->SetName(QStringLiteral("Pool 3"));
        site->SetHost(QStringLiteral("10.0.0.7"), 1070);
        site->SetConnectionType(KSessionSite::TcpIp);
        group->SetExpanded(true);
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        path = db->GetPath();
        before = fileBytes(path);
        ASSERT_TRUE(db->Close());
    }
    const QByteArray settingsBefore = fileBytes(m_folder + QStringLiteral("/Plant/site0000/syscnfg.kss"));
    KSiteDatabase db;
    ASSERT_TRUE(db.Open(path));
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(fileBytes(KSiteDatabase::BackupPath(path, 1)), before);
    auto *site = db.FindSite(QStringLiteral("Pool 3"));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->GetParent()->GetName(), QStringLiteral("North \u00C9cole"));
    EXPECT_EQ(site->GetIPAddress(), QStringLiteral("10.0.0.7"));
    // A version-16 settings file read and written again is the same file.
    site->SetModifiedFlag(true);
    site->SaveSettings();
    EXPECT_EQ(fileBytes(site->getSiteDirectory() + QStringLiteral("/syscnfg.kss")), settingsBefore);

    const QString report = QString::fromUtf8(fileBytes(m_folder + QStringLiteral("/Plant_rpt.txt")));
    EXPECT_TRUE(report.startsWith(QStringLiteral("Report started at:\r\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("\r\n---\r\nLoading site from: ")));
    EXPECT_TRUE(report.contains(QStringLiteral("syscnfg.kss\r\n(North \u00C9cole->Pool 3) loaded ok\r\n")));
    EXPECT_TRUE(report.endsWith(QString(79, QLatin1Char('-')) + QStringLiteral("\r\nReport Complete\r\n")));
}

TEST_F(SiteFiles, EveryOpenRotatesTheBackups)
{
    const QString path = writeDatabase(ZnFile{});
    const QString b1 = KSiteDatabase::BackupPath(path, 1), b2 = KSiteDatabase::BackupPath(path, 2);
    writeBytes(path + QStringLiteral(".1.bak"), "legacy one");
    writeBytes(path + QStringLiteral(".2.bak"), "legacy two");
    const QByteArray original = fileBytes(path);
    {
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path));
    }
    EXPECT_EQ(fileBytes(b2), QByteArray("legacy one"));
    EXPECT_EQ(fileBytes(b1), original);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".2.bak")));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1.bak")));
    const QByteArray first = fileBytes(path);
    {
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path));
    }
    EXPECT_EQ(fileBytes(b2), original);
    EXPECT_EQ(fileBytes(b1), first);
    EXPECT_FALSE(QFileInfo::exists(KSiteDatabase::NewFilePath(path)));
}

TEST_F(SiteFiles, NamesBesideTheDatabaseComeFromItsFileName)
{
    EXPECT_EQ(KSiteDBReport::ReportPath(QStringLiteral("/data/x.zn.d/Plant.zn")),
              QStringLiteral("/data/x.zn.d/Plant_rpt.txt"));
    EXPECT_EQ(KSiteDBReport::ReportPath(QStringLiteral("/data/Plant")), QStringLiteral("/data/Plant_rpt.txt"));
    EXPECT_EQ(KSiteDatabase::BackupPath(QStringLiteral("/data/v1.2/Plant.zn"), 1),
              QStringLiteral("/data/v1.2/Plant_backup1.zn"));
    EXPECT_EQ(KSiteDatabase::BackupPath(QStringLiteral("/data/v1.2/Plant"), 2),
              QStringLiteral("/data/v1.2/Plant_backup2.zn"));
}

TEST_F(SiteFiles, DamagedFilesAreRefusedCleanly)
{
    boxes().setFailureHandler({});
    const QString path = writeDatabase(ZnFile{});
    const QByteArray good = fileBytes(path);
    for (qsizetype cut = 0; cut < good.size(); cut += 3) {
        writeBytes(path, good.left(cut));
        KSiteDatabase db;
        EXPECT_FALSE(db.Open(path)) << cut;
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(m_schedule.Appointments().empty()) << cut;
    }
    struct Case {
        const char *name;
        QByteArray data;
        const char *message;
    };
    ZnFile v3;
    v3.wrapper = 3;
    ZnFile badSite;
    badSite.sites = {QStringLiteral("../../victim")};
    ZnFile badFolder;
    badFolder.folder = QStringLiteral("..");
    QByteArray wrongClass = ZnFile{}.bytes();
    wrongClass.replace("KSysSiteModel", "KSysRootModel");
    const Case cases[] = {
        {"wrapper version 3", v3.bytes(), "KSiteDBWnd archiving - version 3 not supported."},
        {"site folder outside", badSite.bytes(), "not of the form site and digits"},
        {"root folder outside", badFolder.bytes(), "not a plain folder name"},
        {"wrong class", wrongClass, "where KSysSiteModel was expected"},
    };
    QDir().mkpath(m_folder + QStringLiteral("/victim"));
    for (const Case &c : cases) {
        boxes().clear();
        writeBytes(path, c.data);
        KSiteDatabase db;
        EXPECT_FALSE(db.Open(path)) << c.name;
        ASSERT_FALSE(boxes().boxes().isEmpty()) << c.name;
        EXPECT_TRUE(boxes().boxes().front().text.contains(QString::fromLatin1(c.message)))
            << c.name << ": " << boxes().boxes().front().text.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/victim")));
}

// A damaged settings file is read from its previous version where that is
// whole, and the save made on opening keeps the damaged file as a dated copy,
// never in place of the previous version. Where there is no whole previous
// version, the site is back to its defaults. The report says one of the two.
TEST_F(SiteFiles, ADamagedSettingsFileIsReadFromItsWholePreviousVersion)
{
    struct ClockReset {
        ~ClockReset() { zen::Clock::setSource({}); }
    } clockReset;
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
    boxes().setFailureHandler({});
    SettingsFields before;
    before.host = QStringLiteral("pool3-before.example.net");
    const QByteArray previous = settingsFile(16, before);
    const QByteArray current = settingsFile(16, SettingsFields{});
    const struct {
        const char *what;
        qsizetype cutTo;
        QByteArray old; // empty: none
        bool fromPrevious;
    } cases[] = {
        {"cut to 30 bytes", 30, previous, true},
        {"cut to 20 bytes, its name lost", 20, previous, true},
        {"previous version damaged too", 30, previous.left(40), false},
        {"cut after its notes, previous version damaged too", current.indexOf("chlorine feed") + 20, previous.left(40),
         false},
        {"no previous version", 30, QByteArray(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(m_folder + QStringLiteral("/Plant")).removeRecursively();
        for (const QString &name : QDir(m_folder).entryList({QStringLiteral("Plant*")}, QDir::Files))
            QFile::remove(m_folder + QLatin1Char('/') + name);
        const QString path = writeDatabase(ZnFile{});
        const QString folder = m_folder + QStringLiteral("/Plant/site0000");
        const QString file = folder + QStringLiteral("/syscnfg.kss");
        const QByteArray damaged = current.left(c.cutTo);
        writeBytes(file, damaged);
        if (!c.old.isEmpty())
            writeBytes(file + QStringLiteral(".old"), c.old);
        {
            KSiteDatabase db;
            ASSERT_TRUE(db.Open(path));
            ASSERT_EQ(db.Sites().size(), 1u);
            const KSysSiteModel *site = db.Sites().front();
            const QString report = QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
            if (c.fromPrevious) {
                EXPECT_EQ(site->GetName(), QStringLiteral("Pool 3"));
                EXPECT_EQ(site->GetIPAddress(), before.host);
                EXPECT_TRUE(report.contains(u"its settings were read from its previous version"))
                    << report.toStdString();
                EXPECT_TRUE(report.contains(u"(Pool 3) loaded from its previous settings file"))
                    << report.toStdString();
                EXPECT_FALSE(report.contains(u"back to their defaults")) << report.toStdString();
            } else {
                EXPECT_NE(site->GetIPAddress(), before.host);
                EXPECT_TRUE(report.contains(u"back to their defaults")) << report.toStdString();
                EXPECT_TRUE(report.contains(u"loaded with default settings")) << report.toStdString();
                // What the site keeps of the damaged file, the report says.
                if (QByteArray(c.what).startsWith("cut after its notes")) {
                    EXPECT_EQ(site->m_notes, SettingsFields().notes);
                }
                if (!site->m_notes.isEmpty()) {
                    EXPECT_TRUE(report.contains(u"notes keep what could be read of them")) << report.toStdString();
                }
                // A damaged previous version is kept too, and named.
                if (!c.old.isEmpty()) {
                    EXPECT_TRUE(
                        report.contains(QDir::toNativeSeparators(folder + QStringLiteral("/syscnfg_260305_0_2.kss"))))
                        << report.toStdString();
                }
            }
            EXPECT_FALSE(report.contains(u"loaded ok")) << report.toStdString();
        }
        if (!c.fromPrevious && !c.old.isEmpty()) {
            EXPECT_EQ(fileBytes(folder + QStringLiteral("/syscnfg_260305_0_2.kss")), c.old);
        }
        // The save made on opening kept the damaged file aside.
        EXPECT_EQ(fileBytes(folder + QStringLiteral("/syscnfg_260305_0.kss")), damaged);
        if (c.fromPrevious) {
            EXPECT_EQ(fileBytes(file + QStringLiteral(".old")), previous);
            EXPECT_TRUE(fileBytes(file).contains(before.host.toLatin1()));
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                      (QStringList{QStringLiteral("syscnfg.kss"), QStringLiteral("syscnfg.kss.old"),
                                   QStringLiteral("syscnfg_260305_0.kss")}));
        }
    }
}

// Earlier versions stored the folder of a database named with characters the
// file cannot hold with '?' in their place. Each such database opens with its
// own sites, in its folder by its real name, never another's; one whose folder
// cannot be told from another's is refused with a word, and nothing changes.
TEST_F(SiteFiles, ADatabaseWhoseFolderNameLostCharactersOpensItsOwnSites)
{
    boxes().setFailureHandler({});
    const QString snow = QStringLiteral("Flotte \u2603 \u0395\u03BB\u03BB\u03AC\u03B4\u03B1");
    const QString umbrella = QStringLiteral("Flotte \u2602 \u0395\u03BB\u03BB\u03AC\u03B4\u03B1");
    const QString lost = QStringLiteral("Flotte ? ??????");
    const auto make = [&](const QString &title, const QString &siteName) {
        ZnFile zn;
        zn.folder = title; // stored as `lost`
        const QString path = m_folder + QLatin1Char('/') + title + QStringLiteral(".zn");
        writeBytes(path, zn.bytes());
        SettingsFields fields;
        fields.name = siteName;
        writeBytes(m_folder + QLatin1Char('/') + title + QStringLiteral("/site0000/syscnfg.kss"),
                   settingsFile(16, fields));
        return path;
    };
    const QString snowPath = make(snow, QStringLiteral("Snow Pool"));
    const QString umbrellaPath = make(umbrella, QStringLiteral("Umbrella Pool"));
    // As the earlier version's open left it: a folder under the stored name.
    writeBytes(m_folder + QLatin1Char('/') + lost + QStringLiteral("/site0000/syscnfg.kss"),
               settingsFile(16, SettingsFields{}));
    const struct {
        QString path;
        QString site;
    } opens[] = {{snowPath, QStringLiteral("Snow Pool")},
                 {umbrellaPath, QStringLiteral("Umbrella Pool")},
                 {KSiteDatabase::BackupPath(snowPath, 1), QStringLiteral("Snow Pool")}};
    for (const auto &o : opens) {
        SCOPED_TRACE(o.path.toStdString());
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(o.path));
        ASSERT_EQ(db.Sites().size(), 1u);
        EXPECT_EQ(db.Sites().front()->GetName(), o.site);
        EXPECT_EQ(QFileInfo(db.Sites().front()->getSiteDirectory()).absolutePath(),
                  m_folder + QLatin1Char('/') + (o.site == QStringLiteral("Snow Pool") ? snow : umbrella));
    }
    EXPECT_EQ(fileBytes(m_folder + QLatin1Char('/') + lost + QStringLiteral("/site0000/syscnfg.kss")),
              settingsFile(16, SettingsFields{}));
    // A copy renamed outside the program: its folder is neither of the two
    // by its name, and each stores as its folder does.
    const QString renamed = m_folder + QStringLiteral("/Flotte \u2614 \u0395\u03BB\u03BB\u03AC\u03B4\u03B1.zn");
    ASSERT_TRUE(QFile::copy(snowPath, renamed));
    const QByteArray bytes = fileBytes(renamed);
    const QStringList entries = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    boxes().clear();
    {
        KSiteDatabase db;
        EXPECT_FALSE(db.Open(renamed));
        EXPECT_TRUE(db.LastError().contains(u"could each be that folder")) << db.LastError().toStdString();
        EXPECT_TRUE(db.LastError().contains(snow) && db.LastError().contains(umbrella));
    }
    ASSERT_EQ(boxes().boxes().size(), 1);
    EXPECT_EQ(fileBytes(renamed), bytes);
    QStringList after = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    after.removeAll(QFileInfo(KSiteDBReport::ReportPath(renamed)).fileName());
    EXPECT_EQ(after, entries);
    // A database named with '?' itself keeps its folder of that name, even
    // before the folder is made.
    ASSERT_TRUE(QDir(m_folder + QLatin1Char('/') + lost).removeRecursively());
    ZnFile literal;
    literal.folder = lost;
    literal.sites.clear();
    const QString literalPath = m_folder + QLatin1Char('/') + lost + QStringLiteral(".zn");
    writeBytes(literalPath, literal.bytes());
    boxes().clear();
    KSiteDatabase db;
    ASSERT_TRUE(db.Open(literalPath));
    EXPECT_EQ(db.GetSiteFolderBase(), m_folder + QLatin1Char('/') + lost);
    EXPECT_TRUE(boxes().boxes().isEmpty());
}

namespace {

// Does what a refused open's box advises, word for word: copies the folder it
// names, or names the folder it names as it says. False when it advises
// neither.
bool followAdvice(const QString &box, const QString &folder)
{
    static const QRegularExpression copy(QStringLiteral("copy the folder \"([^\"]+)\" as \"([^\"]+)\""));
    const QRegularExpressionMatch match = copy.match(box);
    if (!match.hasMatch())
        return false;
    const QString from = folder + QLatin1Char('/') + match.captured(1);
    const QString to = folder + QLatin1Char('/') + match.captured(2);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QDir().mkpath(to);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(entry);
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(entry, target))
            return false;
    }
    return true;
}

} // namespace

// Two databases of an earlier version whose folder names both stored as
// "?????": a copy, the folder copied as the box advised, a database moved
// without its folder. No open takes a folder another database file beside it
// is named for; the box names what the open looked for, and its advice,
// followed, opens the database on its own folder and leaves every other one
// its own.
TEST_F(SiteFiles, NoDatabaseOpensOnAFolderAnotherDatabaseIsNamedFor)
{
    boxes().setFailureHandler({});
    const QString zavod = QStringLiteral("\u0417\u0430\u0432\u043E\u0434");
    const QString sklad = QStringLiteral("\u0421\u043A\u043B\u0430\u0434");
    const auto make = [&](const QString &title, const QString &siteName) {
        ZnFile zn;
        zn.folder = title; // stored as "?????"
        const QString path = m_folder + QLatin1Char('/') + title + QStringLiteral(".zn");
        writeBytes(path, zn.bytes());
        SettingsFields fields;
        fields.name = siteName;
        writeBytes(m_folder + QLatin1Char('/') + title + QStringLiteral("/site0000/syscnfg.kss"),
                   settingsFile(16, fields));
        return path;
    };
    const QString zavodPath = make(zavod, QStringLiteral("Zavod Pool"));
    const QString skladPath = make(sklad, QStringLiteral("Sklad Pool"));
    const QString skladFile = m_folder + QLatin1Char('/') + sklad + QStringLiteral("/site0000/syscnfg.kss");
    const QByteArray skladBytes = fileBytes(skladFile);
    const auto refused = [&](const QString &path, const QStringList &named) {
        boxes().clear();
        KSiteDatabase db;
        EXPECT_FALSE(db.Open(path));
        EXPECT_EQ(boxes().boxes().size(), 1);
        for (const QString &name : named)
            EXPECT_TRUE(db.LastError().contains(QStringLiteral("\"%1\"").arg(name))) << db.LastError().toStdString();
        return db.LastError();
    };
    const auto opensOn = [&](const QString &path, const QString &folder, const QString &site) {
        KSiteDatabase db;
        EXPECT_TRUE(db.Open(path)) << db.LastError().toStdString();
        EXPECT_EQ(db.GetSiteFolderBase(), m_folder + QLatin1Char('/') + folder);
        EXPECT_TRUE(db.FindSite(site));
    };
    // A copy: both folders that store alike are the other databases'. The
    // advice, followed word for word, copies the one it names.
    const QString copy = m_folder + QLatin1Char('/') + zavod + QStringLiteral(" copy.zn");
    ASSERT_TRUE(QFile::copy(zavodPath, copy));
    const QString advised = zavod + QStringLiteral(" copy");
    const QStringList before = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString box = refused(copy, {advised, zavod, sklad});
    EXPECT_FALSE(box.contains(u"Name the folder")) << box.toStdString();
    QStringList after = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    after.removeAll(QFileInfo(KSiteDBReport::ReportPath(copy)).fileName());
    EXPECT_EQ(after, before);
    ASSERT_TRUE(followAdvice(box, m_folder)) << box.toStdString();
    {
        SCOPED_TRACE("the copy");
        opensOn(copy, advised, QStringLiteral("Zavod Pool"));
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(copy));
        ASSERT_TRUE(db.DeleteNode(db.FindSite(QStringLiteral("Zavod Pool")), true));
        ASSERT_EQ(db.Save(false), KSiteDatabase::SaveResult::Saved);
    }
    EXPECT_FALSE(QFileInfo::exists(m_folder + QLatin1Char('/') + advised + QStringLiteral("/site0000")));
    EXPECT_EQ(fileBytes(skladFile), skladBytes);
    // The databases the copy was refused for keep their folders and sites.
    {
        SCOPED_TRACE("the original");
        opensOn(zavodPath, zavod, QStringLiteral("Zavod Pool"));
    }
    {
        SCOPED_TRACE("the other database");
        opensOn(skladPath, sklad, QStringLiteral("Sklad Pool"));
    }
    // A database moved without its folder beside one whose name stores alike.
    const QString omega = QStringLiteral("Pl\u03A9nt"), sigma = QStringLiteral("Pl\u03A3nt");
    const QString omegaPath = make(omega, QStringLiteral("Omega Pool"));
    const QString sigmaSite = m_folder + QLatin1Char('/') + sigma + QStringLiteral("/site0000/syscnfg.kss");
    writeBytes(sigmaSite, settingsFile(16, SettingsFields{}));
    ASSERT_TRUE(QDir(m_folder + QLatin1Char('/') + omega).removeRecursively());
    refused(omegaPath, {omega});
    EXPECT_EQ(fileBytes(sigmaSite), settingsFile(16, SettingsFields{}));
    // Its folder put back, as the box said.
    writeBytes(m_folder + QLatin1Char('/') + omega + QStringLiteral("/site0000/syscnfg.kss"),
               settingsFile(16, SettingsFields{}));
    {
        SCOPED_TRACE("put back");
        opensOn(omegaPath, omega, QStringLiteral("Pool 3"));
    }
}

// A database of an earlier version that has no folder of its own beside the
// folder another database is named for: a backup of this version's naming or
// an earlier one's, a copy. The advice of a refused open, followed word for
// word, opens it on a folder of its own; then each database beside it opens
// on its own folder with its own site, whatever the first one deleted.
TEST_F(SiteFiles, EachAdviceFollowedOpensWhatItNamesAndLocksNothingElseOut)
{
    boxes().setFailureHandler({});
    const QString omega = QStringLiteral("Pl\u03A9nt");
    struct Row {
        const char *what;
        QStringList copies;                         // of Plant.zn, made beside it
        QList<std::pair<QString, QString>> renames; // then renamed (files or folders)
        QString opened;                             // the database the user opens
        bool refused;
        QStringList others; // the databases beside it, by file, each with its own folder
    };
    const QString copyName = omega + QStringLiteral(" (copy)");
    const Row rows[] = {
        {"a backup named as earlier versions named them",
         {omega + QStringLiteral(".zn.1.bak")},
         {},
         omega + QStringLiteral(".zn.1.bak"),
         false,
         {omega + QStringLiteral(".zn")}},
        {"a backup beside its database renamed",
         {omega + QStringLiteral("_backup1.zn")},
         {{omega + QStringLiteral(".zn"), QStringLiteral("Pool.zn")}},
         QStringLiteral("Pool.zn"),
         true,
         {omega + QStringLiteral("_backup1.zn")}},
        {"a copy beside its database",
         {copyName + QStringLiteral(".zn")},
         {},
         copyName + QStringLiteral(".zn"),
         true,
         {omega + QStringLiteral(".zn")}},
        {"the database after its folder went to its copy",
         {copyName + QStringLiteral(".zn")},
         {{omega, copyName}},
         omega + QStringLiteral(".zn"),
         true,
         {copyName + QStringLiteral(".zn")}},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString folder = m_folder + QStringLiteral("/row%1").arg(++n);
        ZnFile zn;
        zn.folder = omega; // stored as "Pl?nt"
        zn.sites = {QStringLiteral("site0000")};
        writeBytes(folder + QLatin1Char('/') + omega + QStringLiteral(".zn"), zn.bytes());
        SettingsFields fields;
        fields.name = QStringLiteral("Omega Pool");
        const QString site = folder + QLatin1Char('/') + omega + QStringLiteral("/site0000/syscnfg.kss");
        writeBytes(site, settingsFile(16, fields));
        for (const QString &copy : row.copies)
            ASSERT_TRUE(QFile::copy(folder + QLatin1Char('/') + omega + QStringLiteral(".zn"),
                                    folder + QLatin1Char('/') + copy));
        for (const auto &[from, to] : row.renames)
            ASSERT_TRUE(QDir(folder).rename(from, to));
        const QString opened = folder + QLatin1Char('/') + row.opened;
        const auto ownFolder = [](const QString &database) {
            static const QRegularExpression backup(QStringLiteral("(_backup\\d+|\\.zn\\.\\d+)$"));
            return QFileInfo(database).path() + QLatin1Char('/') +
                   QFileInfo(database).completeBaseName().remove(backup);
        };
        boxes().clear();
        {
            KSiteDatabase db;
            EXPECT_EQ(db.Open(opened), !row.refused) << db.LastError().toStdString();
            if (row.refused) {
                ASSERT_EQ(boxes().boxes().size(), 1);
                ASSERT_TRUE(followAdvice(boxes().boxes().front().text, folder))
                    << boxes().boxes().front().text.toStdString();
                ASSERT_TRUE(db.Open(opened)) << db.LastError().toStdString();
            }
            EXPECT_EQ(db.GetSiteFolderBase(), ownFolder(opened));
            ASSERT_TRUE(db.FindSite(QStringLiteral("Omega Pool")));
            // On a folder of its own, what it deletes is its own (a backup
            // shares its database's folder).
            if (row.refused) {
                ASSERT_TRUE(db.DeleteNode(db.FindSite(QStringLiteral("Omega Pool")), true));
                ASSERT_EQ(db.Save(false), KSiteDatabase::SaveResult::Saved);
            }
        }
        for (const QString &other : row.others) {
            SCOPED_TRACE(other.toStdString());
            KSiteDatabase db;
            ASSERT_TRUE(db.Open(folder + QLatin1Char('/') + other)) << db.LastError().toStdString();
            EXPECT_EQ(db.GetSiteFolderBase(), ownFolder(folder + QLatin1Char('/') + other));
            EXPECT_TRUE(db.FindSite(QStringLiteral("Omega Pool")));
        }
    }
}

TEST_F(SiteFiles, ClearPasswordIsUpgradedWithItsBackups)
{
    ZnFile zn;
    zn.rootVersion = 8;
    zn.password = QStringLiteral("Secret-42");
    const QString path = writeDatabase(zn);
    // An older backup holding the same password in clear.
    writeBytes(KSiteDatabase::BackupPath(path, 1), zn.bytes());
    boxes().expectPrompt(true, QStringLiteral("Secret-42"));
    {
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_EQ(boxes().prompts().size(), 1);
        EXPECT_TRUE(boxes().prompts().front().request.password);
    }
    for (const QString &file : {path, KSiteDatabase::BackupPath(path, 1), KSiteDatabase::BackupPath(path, 2)}) {
        const QByteArray bytes = fileBytes(file);
        ASSERT_FALSE(bytes.isEmpty()) << file.toStdString();
        EXPECT_FALSE(bytes.contains("Secret-42")) << file.toStdString();
        EXPECT_TRUE(bytes.contains("pbkdf2-sha256$")) << file.toStdString();
    }
    // The upgraded file asks for the same password.
    boxes().clear();
    boxes().expectPrompt(true, QStringLiteral("wrong"));
    boxes().expect(IDOK, QStringLiteral(" Wrong password!!!"));
    boxes().expectPrompt(true, QStringLiteral("Secret-42"));
    KSiteDatabase db;
    ASSERT_TRUE(db.Open(path));
    EXPECT_EQ(db.GetRoot()->GetRootVersion(), 9);
}

TEST_F(SiteFiles, RefusedPasswordOpensNothingAndSaysNothingMore)
{
    ZnFile zn;
    zn.rootVersion = 5;
    zn.password = QStringLiteral("abc");
    const QString path = writeDatabase(zn);
    const QByteArray before = fileBytes(path);
    for (int i = 0; i < 3; ++i) {
        boxes().expectPrompt(true, QStringLiteral("abd"));
        boxes().expect(IDOK, QStringLiteral("Wrong password"));
    }
    KSiteDatabase db;
    EXPECT_FALSE(db.Open(path));
    EXPECT_EQ(boxes().boxes().size(), 3);
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_TRUE(m_schedule.Appointments().empty());

    boxes().clear();
    boxes().expectPrompt(false);
    EXPECT_FALSE(db.Open(path));
    EXPECT_TRUE(boxes().boxes().isEmpty());
}

TEST_F(SiteFiles, PasswordHashIsSaltedAndChecked)
{
    const QString a = KSysRootModel::HashPassword(QStringLiteral("pw"));
    const QString b = KSysRootModel::HashPassword(QStringLiteral("pw"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(KSysRootModel::VerifyPassword(QStringLiteral("pw"), a));
    EXPECT_FALSE(KSysRootModel::VerifyPassword(QStringLiteral("pW"), a));
    EXPECT_FALSE(KSysRootModel::VerifyPassword(QStringLiteral("pw"), QStringLiteral("pw")));
    EXPECT_TRUE(KSysRootModel::HashPassword(QStringLiteral("pw")).startsWith(QStringLiteral("pbkdf2-sha256$100000$")));

    auto db = newDatabase();
    KSysRootModel *root = db->GetRoot();
    root->SetModifiedFlag(false);
    boxes().expectPrompt(true, QStringLiteral("one"));
    boxes().expectPrompt(true, QStringLiteral("two"));
    boxes().expect(IDOK, QStringLiteral("Passwords do not match!!!"));
    boxes().expectPrompt(true, QStringLiteral("new"));
    boxes().expectPrompt(true, QStringLiteral("new"));
    boxes().expect(IDOK, QStringLiteral("Password changed successfully"));
    root->ChangePassword();
    EXPECT_TRUE(root->IsModified());
    EXPECT_TRUE(KSysRootModel::VerifyPassword(QStringLiteral("new"), root->GetPasswordHash()));
    // The same password again changes nothing.
    root->SetModifiedFlag(false);
    const QString hash = root->GetPasswordHash();
    boxes().expectPrompt(true, QStringLiteral("new"));
    boxes().expectPrompt(true, QStringLiteral("new"));
    boxes().expect(IDOK, QStringLiteral("Password changed successfully"));
    root->ChangePassword();
    EXPECT_FALSE(root->IsModified());
    EXPECT_EQ(root->GetPasswordHash(), hash);
}

TEST_F(SiteFiles, FailedRenameIsReportedAndLosesNothing)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    const QByteArray before = fileBytes(path);
    db->GetRoot()->SetName(QStringLiteral("Renamed"));
    KSiteDatabase::SetRenameForTest([](const QString &, const QString &) { return false; });
    boxes().expect(IDOK, QStringLiteral("could not"));
    EXPECT_EQ(db->Save(false), KSiteDatabase::SaveResult::Failed);
    KSiteDatabase::SetRenameForTest({});
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(QFileInfo::exists(KSiteDatabase::NewFilePath(path)));
    // Still to be written: the next save does it.
    EXPECT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_TRUE(fileBytes(path).contains("Renamed"));
}

TEST_F(SiteFiles, ObsoleteSitesAreNotShownButStayInTheFileNeverConnectedOnesLoad)
{
    ZnFile zn;
    zn.sites = {QStringLiteral("site0000"), QStringLiteral("site0001")};
    const QString path = writeDatabase(zn); // both never connected, scheduled Monday and Thursday
    SettingsFields old;
    old.name = QStringLiteral("Old Pool");
    old.type = QStringLiteral("VXB");
    old.version = QStringLiteral("090");
    old.typedCount = 0;
    const QString oldSettings = m_folder + QStringLiteral("/Plant/site0001/syscnfg.kss");
    writeBytes(oldSettings, settingsFile(16, old));
    const QByteArray oldBytes = fileBytes(oldSettings);
    // Each open saves with backups: after three, the file and both backups
    // still hold the site another program version may support.
    for (int open = 0; open < 3; ++open) {
        SCOPED_TRACE(open);
        boxes().expect(IDOK, QStringLiteral("VXB firmware version 0.90 for site Old Pool is obsolete"));
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_EQ(db.Sites().size(), 1u);
        EXPECT_EQ(db.Sites().front()->GetName(), QStringLiteral("Pool 3"));
        ASSERT_EQ(m_schedule.Appointments().size(), 1u);
        EXPECT_EQ(m_schedule.Appointments().front()->GetSite(), static_cast<KScheduledSite *>(db.Sites().front()));
        EXPECT_TRUE(db.GetReport().GetProblems() & KSiteDBReport::ObsoleteSite);
        db.GetRoot()->SetName(QStringLiteral("Plant %1").arg(open));
        ASSERT_EQ(db.Save(false), KSiteDatabase::SaveResult::Saved);
        for (const QString &file : {path, KSiteDatabase::BackupPath(path, 1), KSiteDatabase::BackupPath(path, 2)}) {
            if (open > 0 || file == path) {
                EXPECT_TRUE(fileBytes(file).contains("site0001")) << file.toStdString();
            }
        }
        db.Close();
    }
    EXPECT_EQ(fileBytes(oldSettings), oldBytes);

    // The unshown site keeps its folder name even when its folder is gone: a
    // new site takes another, so the next open finds no two sites in one folder.
    boxes().expect(IDOK, QStringLiteral("VXB firmware version 0.90 for site Old Pool is obsolete"));
    KSiteDatabase db;
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(QDir(m_folder + QStringLiteral("/Plant/site0001")).removeRecursively());
    bool ok = false;
    auto *added =
        static_cast<KSysSiteModel *>(db.GetRoot()->AddChild(std::make_unique<KSysSiteModel>(&db, *db.GetRoot(), &ok)));
    ASSERT_TRUE(ok);
    EXPECT_NE(added->GetFolderName(), QStringLiteral("site0001"));
}

TEST_F(SiteFiles, DeletingASiteTakesItsFolderAndCredentials)
{
    auto db = newDatabase();
    bool ok = false;
    auto *site = static_cast<KSysSiteModel *>(
        db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(db.get(), *db->GetRoot(), &ok)));
    ASSERT_TRUE(ok);
    const QString folder = site->getSiteDirectory();
    EXPECT_TRUE(db->IsInsideSiteFolders(folder));
    EXPECT_FALSE(db->IsInsideSiteFolders(m_folder));
    EXPECT_FALSE(db->IsInsideSiteFolders(m_folder + QStringLiteral("/Plant/..")));
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/syscnfg.kss")));
    EXPECT_TRUE(db->DeleteNode(site, true));
    EXPECT_TRUE(db->Sites().empty());
    // Until the database on disk no longer lists the site, its folder stays.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/syscnfg.kss")));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/Plant")));
}

namespace {

class FakeHost : public KSiteDBHost {
public:
    void StartAutoDownloadTimer() override { ++m_timerStarts; }
    void StopAutoDownloadTimer() override {}
    void RunGlobalSettings() override { ++m_globalSettings; }
    void OpenSettings(KSysModel &, int) override {}
    bool CloseSettings(KSysModel &) override { return true; }
    bool HasSettingsWindow(const KSysModel &) const override { return false; }
    void UpdateTreeIcons(KSysModel &) override {}
    void SetItemLabel(KSysModel &) override {}
    void ShowReportWindow(const QString &path) override { m_reports << path; }
    bool SaveSiteDatabase() override { return true; }
    void OpenDocument(const QString &) override {}

    int m_timerStarts = 0;
    int m_globalSettings = 0;
    QStringList m_reports;
};

} // namespace

TEST_F(SiteFiles, StartupWarningsFollowWhatLoadingFound)
{
    FakeHost host;
    KSiteDBHost::install(&host);
    // An empty database: the new-database notice, then Global Settings, no report window.
    ZnFile empty;
    empty.sites.clear();
    const QString path = writeDatabase(empty);
    {
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path));
        EXPECT_GE(host.m_timerStarts, 1);
        boxes().expect(IDOK, QStringLiteral("Please choose a modem and direct connect com port"));
        db.GetReport().ShowStartupWarnings();
        EXPECT_EQ(boxes().boxes().back().caption, QStringLiteral("New site database info"));
        EXPECT_EQ(host.m_globalSettings, 1);
        EXPECT_TRUE(host.m_reports.isEmpty());
    }
    // A scheduled direct site whose COM port is in use: its report line, the
    // problems box, then the report window.
    SettingsFields direct;
    direct.connectionType = 0;
    direct.comPort = 2;
    m_devices.m_ports = {0};
    m_devices.m_portStates = {{2, 2}};
    writeDatabase(ZnFile{}, direct);
    KSiteDatabase db;
    ASSERT_TRUE(db.Open(path));
    const QString report = QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
    EXPECT_TRUE(
        report.contains(QStringLiteral("(Pool 3) Direct connect com port \"Com3\" is in use by another application!")));
    boxes().expect(IDOK, QStringLiteral("Problems with the connection settings were detected"));
    db.GetReport().ShowStartupWarnings();
    EXPECT_EQ(host.m_reports, QStringList{KSiteDBReport::ReportPath(path)});
    KSiteDBHost::install(nullptr);
}

// A site keeps the modem it was given, whatever the program's settings file
// comes to hold: modems a site cannot tell apart or store are told at the
// open, by name, and left out; the site's modem stays as it stored it (the
// report says it is not found) and is the one it dials once the file gives
// it a name of its own.
TEST_F(SiteFiles, ASiteKeepsTheModemItWasGivenWhateverTheProgramsSettingsFileHolds)
{
    boxes().setFailureHandler({});
    const QString device = m_folder + QStringLiteral("/ttySim");
    writeBytes(device, {});
    zen::ModemList::setModem({1, QStringLiteral("Sim Modem"), device, {}});
    KSiteDevices::install(nullptr); // this computer's lists, from the settings file
    SettingsFields modem;
    modem.connectionType = 1;
    modem.modemName = QStringLiteral("Sim Modem");
    modem.modemChannel = 1;
    const QString path = writeDatabase(ZnFile{}, modem);
    const QString unstorable = QStringLiteral("\u041C\u043E\u0434\u0435\u043C \u00DC");
    const struct {
        const char *what;
        QString second; // the name of a modem on channel 3, if any
        QString told;
        int channel; // the site's, -1: not found
    } rows[] = {
        {"as the site was given its modem", {}, {}, 1},
        {"a second modem of that name", QStringLiteral("Sim Modem"),
         QStringLiteral("[Modems] 1, 3: all named \"Sim Modem\""), -1},
        {"the second one named so that a site cannot store it", unstorable,
         QStringLiteral("[Modems] 3 \"%1\": a site's settings file cannot store").arg(unstorable), 1},
        {"the second one given a name of its own", QStringLiteral("Sim Modem 2"), {}, 1},
        {"a second modem of that name once more", QStringLiteral("Sim Modem"),
         QStringLiteral("[Modems] 1, 3: all named \"Sim Modem\""), -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.second.isEmpty())
            zen::ModemList::setModem({3, row.second, device, {}});
        boxes().clear();
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_EQ(db.Sites().size(), 1u);
        const KSysSiteModel *site = db.Sites().front();
        EXPECT_EQ(site->GetModemName(), QStringLiteral("Sim Modem"));
        EXPECT_EQ(site->GetModemChannel(), row.channel);
        const QString report = QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
        EXPECT_EQ(report.contains(u"Modem \"Sim Modem\" not found on system!"), row.channel < 0);
        QString shown;
        for (const auto &box : boxes().boxes())
            shown += box.text;
        EXPECT_EQ(shown.contains(u"names modems or serial ports that cannot be used"), !row.told.isEmpty())
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(row.told)) << shown.toStdString();
    }
    zen::openSettings()->remove(QStringLiteral("Modems"));
}

TEST_F(SiteFiles, OnlyTheFourTraceDefaultKeysTakeTheRootsSettings)
{
    KSysRootModel root(nullptr);
    root.m_userTraces[2].screenColor = 0x123456;
    root.m_userTraces[2].printerMarker = 5;
    root.m_userTraces[2].minSpan = 777;
    root.m_userTraces[2].isShown = 1;
    const struct {
        quint16 key;
        bool found;
    } cases[] = {{0x2002, true}, {0x2000, true}, {0x2003, true}, {0x2004, false}, {0x1002, false}, {0x3002, false}};
    for (const auto &c : cases) {
        KHistoryTraceConfig config;
        config.m_nChannel = c.key;
        config.m_nUnit = 1;
        config.m_nMinY = 11;
        EXPECT_EQ(root.ApplyUserTraceDefaults(config), c.found) << std::hex << c.key;
        // The unit choice, the limits and the key are never the root's to set.
        EXPECT_EQ(config.m_nUnit, 1);
        EXPECT_EQ(config.m_nMinY, 11);
        EXPECT_EQ(config.m_nChannel, c.key);
        if (!c.found) {
            EXPECT_EQ(config.m_screenLine.m_crColor, 0u);
        }
    }
    KHistoryTraceConfig config;
    config.m_nChannel = 0x2002;
    ASSERT_TRUE(root.ApplyUserTraceDefaults(config));
    EXPECT_EQ(config.m_screenLine.m_crColor, 0x123456u);
    EXPECT_EQ(config.m_printerLine.m_nMarker, 5);
    EXPECT_EQ(config.m_printerLine.m_bMarkerShown, 1);
    EXPECT_EQ(config.m_nMinSpan, 777);
    EXPECT_EQ(config.m_nIsShown, 1);
    // The program's defaults stay whatever the user changed.
    ASSERT_TRUE(KSysRootModel::ApplyProgramTraceDefaults(config));
    EXPECT_EQ(config.m_screenLine.m_crColor, quint32(KSysRootModel::ProgramTraceDefaults()[2].screenColor));
    EXPECT_EQ(config.m_nMinSpan, KSysRootModel::ProgramTraceDefaults()[2].minSpan);
}

// An old clear password that cannot be protected keeps the database shut:
// opened, it would be saved with no password at all.
TEST_F(SiteFiles, ClearPasswordWithoutSaltOpensNothing)
{
    ZnFile zn;
    zn.rootVersion = 8;
    zn.password = QStringLiteral("Secret-42");
    const QString path = writeDatabase(zn);
    const QByteArray before = fileBytes(path);
    KSysRootModel::SetSaltSourceForTest([](unsigned char *, int) { return false; });
    boxes().expect(IDOK, QStringLiteral("could not be protected"));
    KSiteDatabase db;
    const bool opened = db.Open(path);
    KSysRootModel::SetSaltSourceForTest({});
    EXPECT_FALSE(opened);
    EXPECT_EQ(fileBytes(path), before);
}

// A database that cannot be locked says why: held by another program, or a
// folder the user may not write in.
TEST_F(SiteFiles, ALockFailureNamesItsCause)
{
    const QString path = writeDatabase(ZnFile{});
    {
        KSiteDatabase first;
        ASSERT_TRUE(first.Open(path));
        boxes().expect(IDOK, QStringLiteral("is open in another program"));
        KSiteDatabase second;
        EXPECT_FALSE(second.Open(path));
    }
    if (::geteuid() == 0)
        return; // root writes in any folder
    const QString folder = QFileInfo(path).absolutePath();
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    boxes().expect(IDOK, QStringLiteral("you may not write in its folder"));
    KSiteDatabase db;
    EXPECT_FALSE(db.Open(path));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A lock file that cannot be made on a full disk says why.
TEST_F(SiteFiles, ALockFileThatCannotBeMadeOnAFullDiskSaysWhy)
{
    const QString folder = m_folder + QStringLiteral("/full");
    ASSERT_TRUE(QDir().mkpath(folder));
    const int verdict = zen::test::runInOwnFileSystem(folder, 256 * 1024, [&] {
        const QString path = folder + QStringLiteral("/Plant.zn");
        QFile zn(path);
        if (!zn.open(QIODevice::WriteOnly) || zn.write(ZnFile{}.bytes()) <= 0)
            return false;
        zn.close();
        if (!zen::test::fillUp(folder))
            return false;
        boxes().setFailureHandler({});
        KSiteDatabase db;
        const bool opened = db.Open(path);
        std::fprintf(stderr, "open: %d, %s\n", int(opened), qPrintable(db.LastError()));
        return !opened && db.LastError().endsWith(QStringLiteral("its lock file cannot be made: %1.")
                                                      .arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    });
    if (verdict == zen::test::kNoOwnFileSystem)
        GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(verdict, 0);
}

// The lock of a program no longer running keeps nobody out on a full disk
// either: it opens, or the box names the disk. Killed while it held the
// database; its process number given since to another program, or to this
// program after the computer was started again (a power cut). A running
// holder is still refused.
TEST_F(SiteFiles, AStaleLockOnAFullDiskKeepsNobodyOut)
{
    enum class Holder { Killed, NumberOfAnotherProgram, AnotherBoot, Running };
    const struct {
        const char *what;
        Holder holder;
    } cases[] = {
        {"killed while holding it", Holder::Killed},
        {"its number now another program's", Holder::NumberOfAnotherProgram},
        {"of the boot before", Holder::AnotherBoot},
        {"running", Holder::Running},
    };
    const QString folder = m_folder + QStringLiteral("/full");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int verdict = zen::test::runInOwnFileSystem(folder, 256 * 1024, [&] {
            const QString path = folder + QStringLiteral("/Plant.zn");
            const QString lockPath = path + QStringLiteral(".lock");
            QFile zn(path);
            if (!zn.open(QIODevice::WriteOnly) || zn.write(ZnFile{}.bytes()) <= 0)
                return false;
            zn.close();
            // A lock file as the lock writes it, naming the given owner.
            const auto writeLock = [&](qint64 pid, const QByteArray &bootId) {
                const QString program =
                    QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
                QFile lock(lockPath);
                return lock.open(QIODevice::WriteOnly) &&
                       lock.write(QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' +
                                  QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                                  bootId + '\n') > 0;
            };
            int ready[2];
            if (::pipe(ready) != 0)
                return false;
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(ready[0]);
                if (c.holder == Holder::NumberOfAnotherProgram) {
                    ::execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
                    ::_exit(1);
                }
                QLockFile lock(lockPath);
                if (c.holder == Holder::AnotherBoot || lock.tryLock(0))
                    ::write(ready[1], "x", 1);
                if (c.holder == Holder::Killed)
                    ::kill(::getpid(), SIGKILL);
                for (;;)
                    ::pause();
            }
            ::close(ready[1]);
            char byte = 0;
            bool made = child > 0;
            if (made && c.holder != Holder::NumberOfAnotherProgram)
                made = ::read(ready[0], &byte, 1) == 1;
            ::close(ready[0]);
            if (made && c.holder == Holder::Killed)
                made = ::waitpid(child, nullptr, 0) == child;
            if (made && c.holder == Holder::NumberOfAnotherProgram) {
                // Wait for the other program to be running under the number.
                for (int i = 0;
                     i < 500 &&
                     QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget()).fileName() !=
                         QStringLiteral("sleep");
                     ++i)
                    ::usleep(10000);
                made = writeLock(child, QSysInfo::bootUniqueId());
            }
            if (made && c.holder == Holder::AnotherBoot)
                made = writeLock(child, QByteArrayLiteral("a-boot-before-this-one"));
            made = made && QFileInfo::exists(lockPath) && zen::test::fillUp(folder);
            bool opened = false;
            bool refused = false;
            if (made) {
                boxes().clear();
                boxes().setFailureHandler({});
                KSiteDatabase db;
                opened = db.Open(path);
                std::fprintf(stderr, "open: %d, %s\n", int(opened), qPrintable(db.LastError()));
                for (const auto &box : boxes().boxes())
                    refused = refused || box.text.contains(QStringLiteral("open in another program"));
                if (!opened && !refused && !db.LastError().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
                    made = false;
            }
            if (child > 0 && c.holder != Holder::Killed) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
            return made && (c.holder == Holder::Running ? refused && !opened : !refused);
        });
        if (verdict == zen::test::kNoOwnFileSystem)
            GTEST_SKIP() << "no file system of its own can be mounted here";
        EXPECT_EQ(verdict, 0);
    }
}

// A lock file another user's program left: the program of its number cannot
// be read, its start can. One judge, whether the disk is full or not: a
// running holder keeps the open out, a number given again since the lock was
// made (a process started after it) does not.
TEST_F(SiteFiles, ALockOfAnotherUsersProgramIsJudgedAsOnAFullDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to run a program as another user";
    constexpr uid_t kNobody = 65534;
    for (QString up = m_folder; up.count(QLatin1Char('/')) > 1; up = QFileInfo(up).absolutePath())
        QFile::setPermissions(up, QFile(up).permissions() | QFileDevice::ExeOther | QFileDevice::ReadOther);
    const QString folder = m_folder + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QString path = folder + QStringLiteral("/Plant.zn");
    const QString lockPath = path + QStringLiteral(".lock");
    const QString program = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "its holder running" : "its number given again since");
        QFile::remove(lockPath);
        writeBytes(path, ZnFile{}.bytes());
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        pid_t holder = ::getpid();
        if (!running) {
            holder = ::fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                ::execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
                ::_exit(1);
            }
        }
        writeBytes(lockPath, QByteArray::number(qint64(holder)) + '\n' + program.toUtf8() + '\n' +
                                 QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                                 QSysInfo::bootUniqueId() + '\n');
        ASSERT_EQ(::chmod(QFile::encodeName(lockPath).constData(), 0666), 0);
        if (!running) {
            // Made before the process of that number started.
            const timespec made[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(lockPath).constData(), made, 0), 0);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            boxes().clear();
            boxes().setFailureHandler({});
            KSiteDatabase db;
            const bool opened = db.Open(path);
            bool refused = false;
            for (const auto &box : boxes().boxes())
                refused = refused || box.text.contains(QStringLiteral("open in another program"));
            ::_exit(running ? (!opened && refused ? 0 : 1) : (opened && !refused ? 0 : 1));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!running) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// A database on a file system mounted read-only says so in the system's
// words, not as a folder the user may not write in.
TEST_F(SiteFiles, ALockFileOnAReadOnlyFileSystemSaysSo)
{
    const QString folder = m_folder + QStringLiteral("/readonly");
    ASSERT_TRUE(QDir().mkpath(folder));
    const int verdict = zen::test::runInOwnFileSystem(folder, 256 * 1024, [&] {
        const QString path = folder + QStringLiteral("/Plant.zn");
        QFile zn(path);
        if (!zn.open(QIODevice::WriteOnly) || zn.write(ZnFile{}.bytes()) <= 0)
            return false;
        zn.close();
        if (!zen::test::remountReadOnly(folder))
            return false;
        boxes().setFailureHandler({});
        KSiteDatabase db;
        const bool opened = db.Open(path);
        std::fprintf(stderr, "open: %d, %s\n", int(opened), qPrintable(db.LastError()));
        return !opened &&
               db.LastError().endsWith(QStringLiteral("its lock file cannot be made: %1.")
                                           .arg(QString::fromLocal8Bit(std::strerror(EROFS))));
    });
    if (verdict == zen::test::kNoOwnFileSystem)
        GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(verdict, 0);
}

// A lock no running program holds never keeps the user out: a program killed
// between making the lock file and writing its owner leaves it empty. A lock
// of a running program still refuses the open, however old.
TEST_F(SiteFiles, ALockOfNoRunningProgramKeepsNobodyOut)
{
    const QString path = writeDatabase(ZnFile{});
    const QByteArray lockFile = QFile::encodeName(path + QStringLiteral(".lock"));
    struct Case {
        const char *what;
        bool holderDies; // killed before the open
        bool writesOwner;
        bool opens;
    };
    const Case cases[] = {
        {"killed after making the file", true, false, true},
        {"still making the file", false, false, false},
        {"running with its owner written", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As a lock is taken: made, held, then its owner written.
            if (c.writesOwner) {
                QLockFile lock(path + QStringLiteral(".lock"));
                if (!lock.tryLock(0))
                    ::_exit(1);
                ::write(ready[1], "x", 1);
                for (;;)
                    ::pause();
            }
            const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                ::_exit(1);
            ::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started) {
            // Minutes old.
            const struct timeval old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
            EXPECT_EQ(::utimes(lockFile.constData(), old), 0);
        }
        if (c.holderDies) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(started);
        {
            if (!c.opens)
                boxes().expect(IDOK, QStringLiteral("is open in another program"));
            KSiteDatabase db;
            EXPECT_EQ(db.Open(path), c.opens);
        }
        if (!c.holderDies) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        QFile::remove(path + QStringLiteral(".lock"));
    }
}

// A save reaches the disk in order: every folder whose entries it changed is
// flushed, the site folders as well as the database's.
TEST_F(SiteFiles, ASaveFlushesEverySiteFolderItRenamedIn)
{
    auto db = newDatabase();
    bool ok = false;
    auto *group = db->GetRoot()->AddChild(std::make_unique<KSysGroupModel>(db.get(), *db->GetRoot()));
    auto *inRoot = static_cast<KSysSiteModel *>(
        db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(db.get(), *db->GetRoot(), &ok)));
    ASSERT_TRUE(ok);
    auto *inGroup =
        static_cast<KSysSiteModel *>(group->AddChild(std::make_unique<KSysSiteModel>(db.get(), *group, &ok)));
    ASSERT_TRUE(ok);
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    QStringList synced;
    zen::setFolderSyncObserverForTest([&](const QString &folder) { synced << QDir::cleanPath(folder); });
    QList<QByteArray> before;
    for (KSysSiteModel *site : {inRoot, inGroup}) {
        before << fileBytes(site->getSiteDirectory() + QStringLiteral("/syscnfg.kss"));
        site->m_notes = QStringLiteral("new notes");
        site->SetModifiedFlag(true);
    }
    EXPECT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    zen::setFolderSyncObserverForTest({});
    for (KSysSiteModel *site : {inRoot, inGroup}) {
        EXPECT_NE(fileBytes(site->getSiteDirectory() + QStringLiteral("/syscnfg.kss")), before.takeFirst());
        EXPECT_TRUE(synced.contains(QDir::cleanPath(site->getSiteDirectory()))) << synced.join(u' ').toStdString();
    }
    EXPECT_TRUE(synced.contains(QDir::cleanPath(m_folder)));
}

// A database file that is gone is reported and nothing is opened: neither
// its backups nor a new file left beside it take its place.
TEST_F(SiteFiles, AMissingDatabaseIsReportedAndNothingIsOpened)
{
    const QString path = writeDatabase(ZnFile{});
    for (int open = 0; open < 2; ++open) { // both backups made
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path));
        db.GetRoot()->SetName(QStringLiteral("Plant %1").arg(open));
        ASSERT_TRUE(db.Close());
    }
    const QByteArray whole = fileBytes(path);
    ASSERT_TRUE(QFile::remove(path));
    const QString beside[] = {KSiteDatabase::BackupPath(path, 1), KSiteDatabase::BackupPath(path, 2)};
    const QByteArray backups[] = {fileBytes(beside[0]), fileBytes(beside[1])};
    for (bool newFile : {false, true}) {
        SCOPED_TRACE(newFile ? "a whole new file beside it" : "only its backups");
        if (newFile)
            writeBytes(KSiteDatabase::NewFilePath(path), whole);
        boxes().expect(IDOK, QStringLiteral("No such file"));
        KSiteDatabase db;
        EXPECT_FALSE(db.Open(path));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(fileBytes(beside[0]), backups[0]);
        EXPECT_EQ(fileBytes(beside[1]), backups[1]);
    }
}

namespace {

// The files of an unfinished save found anywhere below `folder`, and those
// set aside from one. A settings file's ".old" is not one of them: it is the
// previous settings file a save keeps.
QStringList leftoversBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFileInfo(file).fileName() == QLatin1String("syscnfg.kss.old"))
            continue;
        for (const char *end : {".new", ".old", ".journal"})
            if (file.endsWith(QLatin1String(end)))
                found << file;
        if (file.contains(QLatin1String("unfinished-save")) || file.contains(QLatin1String("damaged-save")))
            found << file;
    }
    found.sort();
    return found;
}

// Everything below `folder`: each file with its bytes, each folder.
QMap<QString, QByteArray> everythingBelow(const QString &folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        QFile file(entry);
        found.insert(entry, it.fileInfo().isDir()            ? QByteArrayLiteral("<folder>")
                            : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                             : QByteArrayLiteral("<unreadable>"));
    }
    return found;
}

} // namespace

// A save stopped at any of its steps, as by a crash: the next open finds the
// files of one save whole, the last one or the one stopped, with its backups
// made only by a save that happened, and nothing of the save beside them.
TEST_F(SiteFiles, ASaveStoppedAtAnyStepOpensAsOneWholeSave)
{
    struct Stop {
        const char *step;
        bool done; // whether the open finds the stopped save
    };
    const Stop stops[] = {
        {"new files written", false},    {"save recorded", true},   {"settings file placed", true},
        {"database placed", true},       {"backups rotated", true}, {"previous settings file kept", true},
        {"deleted sites removed", true},
    };
    struct Stopped {};
    int row = 0;
    for (const Stop &stop : stops) {
        SCOPED_TRACE(stop.step);
        auto db = newDatabase(QStringLiteral("Plant%1").arg(++row));
        const QString path = db->GetPath();
        auto addSite = [&](const QString &name) {
            bool ok = false;
            auto *site = static_cast<KSysSiteModel *>(
                db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(db.get(), *db->GetRoot(), &ok)));
            EXPECT_TRUE(ok);
            site->SetName(name);
            return site;
        };
        KSysSiteModel *renamed = addSite(QStringLiteral("Alpha"));
        KSysSiteModel *noted = addSite(QStringLiteral("Beta"));
        KSysSiteModel *gone = addSite(QStringLiteral("Gone"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        const QByteArray lastTree = fileBytes(path);
        const QString goneFolder = gone->getSiteDirectory();
        const QString oldNotes = noted->m_notes;
        const QString betaFile = noted->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
        const QByteArray betaSaved = fileBytes(betaFile), betaOld = fileBytes(betaFile + QStringLiteral(".old"));

        renamed->SetName(QStringLiteral("Alpha renamed"));
        noted->m_notes = QStringLiteral("new notes");
        noted->SetModifiedFlag(true);
        ASSERT_TRUE(db->DeleteNode(gone, true));
        addSite(QStringLiteral("Added"));
        KSiteDatabase::SetSaveStepForTest([&](const QString &step) {
            if (step == QLatin1String(stop.step))
                throw Stopped{};
        });
        EXPECT_THROW(db->Save(true), Stopped);
        KSiteDatabase::SetSaveStepForTest({});
        db.reset();

        KSiteDatabase again;
        ASSERT_TRUE(again.Open(path));
        QStringList names;
        for (const KSysSiteModel *site : again.Sites())
            names << site->GetName();
        names.sort();
        const KSysSiteModel *beta = again.FindSite(QStringLiteral("Beta"));
        ASSERT_TRUE(beta);
        if (stop.done) {
            EXPECT_EQ(names, QStringList({"Added", "Alpha renamed", "Beta"}));
            EXPECT_EQ(beta->m_notes, QStringLiteral("new notes"));
            EXPECT_EQ(fileBytes(betaFile + QStringLiteral(".old")), betaSaved);
            EXPECT_FALSE(QFileInfo::exists(goneFolder));
            // The stopped save made the first backup, this open the second.
            EXPECT_EQ(fileBytes(KSiteDatabase::BackupPath(path, 2)), lastTree);
        } else {
            EXPECT_EQ(names, QStringList({"Alpha", "Beta", "Gone"}));
            EXPECT_EQ(beta->m_notes, oldNotes);
            EXPECT_EQ(fileBytes(betaFile + QStringLiteral(".old")), betaOld);
            EXPECT_TRUE(QFileInfo::exists(goneFolder + QStringLiteral("/syscnfg.kss")));
            EXPECT_EQ(fileBytes(KSiteDatabase::BackupPath(path, 1)), lastTree);
            EXPECT_FALSE(QFileInfo::exists(KSiteDatabase::BackupPath(path, 2)));
        }
        EXPECT_EQ(leftoversBelow(m_folder).join(u' ').toStdString(), "");
    }
}

// A save is all or nothing: when a file cannot be put in place after others
// were, those are put back, and every file is as last saved. The sites stay
// to be saved, and the next save writes them all.
TEST_F(SiteFiles, ASaveThatCannotPutEveryFileInPlaceLeavesThemAllAsLastSaved)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    bool ok = false;
    auto *first = static_cast<KSysSiteModel *>(
        db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(db.get(), *db->GetRoot(), &ok)));
    ASSERT_TRUE(ok);
    auto *second = static_cast<KSysSiteModel *>(
        db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(db.get(), *db->GetRoot(), &ok)));
    ASSERT_TRUE(ok);
    first->SetName(QStringLiteral("First"));
    second->SetName(QStringLiteral("Second"));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QString settings[] = {first->getSiteDirectory() + QStringLiteral("/syscnfg.kss"),
                                second->getSiteDirectory() + QStringLiteral("/syscnfg.kss")};
    struct Case {
        const char *what;
        QString refused;  // the file that cannot be replaced
        QString unsynced; // the folder whose flush fails
    };
    const Case cases[] = {
        {"the second settings file", settings[1], {}},
        {"the database, after every settings file", path, {}},
        {"the disk of the new files", {}, m_folder},
        {"the folder of the second settings file", {}, second->getSiteDirectory()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before[] = {fileBytes(path), fileBytes(settings[0]), fileBytes(settings[1])};
        const QByteArray previous[] = {fileBytes(settings[0] + QStringLiteral(".old")),
                                       fileBytes(settings[1] + QStringLiteral(".old"))};
        first->SetName(QStringLiteral("First renamed"));
        second->SetName(QStringLiteral("Second renamed"));
        KSiteDatabase::SetRenameForTest([&](const QString &from, const QString &to) {
            return to != c.refused &&
                   ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        });
        zen::setSyncResultForTest(
            [&](const QString &flushed) { return QDir::cleanPath(flushed) != QDir::cleanPath(c.unsynced); });
        boxes().expect(IDOK, QStringLiteral("could not be saved"));
        EXPECT_EQ(db->Save(false), KSiteDatabase::SaveResult::Failed);
        KSiteDatabase::SetRenameForTest({});
        zen::setSyncResultForTest({});
        EXPECT_EQ(fileBytes(path), before[0]);
        EXPECT_EQ(fileBytes(settings[0]), before[1]);
        EXPECT_EQ(fileBytes(settings[1]), before[2]);
        EXPECT_EQ(fileBytes(settings[0] + QStringLiteral(".old")), previous[0]);
        EXPECT_EQ(fileBytes(settings[1] + QStringLiteral(".old")), previous[1]);
        EXPECT_EQ(leftoversBelow(m_folder).join(u' ').toStdString(), "");

        EXPECT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        EXPECT_TRUE(fileBytes(settings[0]).contains("First renamed"));
        EXPECT_TRUE(fileBytes(settings[1]).contains("Second renamed"));
        EXPECT_EQ(fileBytes(settings[0] + QStringLiteral(".old")), before[1]);
        EXPECT_EQ(fileBytes(settings[1] + QStringLiteral(".old")), before[2]);
        EXPECT_EQ(leftoversBelow(m_folder).join(u' ').toStdString(), "");
        first->SetName(QStringLiteral("First"));
        second->SetName(QStringLiteral("Second"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    }
}

// After a save each settings file it rewrote has its previous version beside
// it as "syscnfg.kss.old", and one of an older version its dated copy too; a
// file the save did not rewrite has nothing beside it.
TEST_F(SiteFiles, ASaveKeepsThePreviousVersionOfEachSettingsFileItRewrote)
{
    struct ClockReset {
        ~ClockReset() { zen::Clock::setSource({}); }
    } clockReset;
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
    ZnFile zn;
    zn.sites = {QStringLiteral("site0000"), QStringLiteral("site0001"), QStringLiteral("site0002"),
                QStringLiteral("site0003")};
    const QString path = writeDatabase(zn);
    const int versions[] = {9, 12, 14, 16};
    QString folders[4];
    QByteArray written[4];
    for (int i = 0; i < 4; ++i) {
        folders[i] = m_folder + QStringLiteral("/Plant/site000%1").arg(i);
        SettingsFields fields;
        fields.name = QStringLiteral("Site %1").arg(i);
        written[i] = settingsFile(versions[i], fields);
        writeBytes(folders[i] + QStringLiteral("/syscnfg.kss"), written[i]);
    }
    auto filesIn = [](const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    KSiteDatabase db;
    ASSERT_TRUE(db.Open(path));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(versions[i]);
        // A current file is rewritten only when loading changed a setting.
        const bool rewritten = fileBytes(folders[i] + QStringLiteral("/syscnfg.kss")) != written[i];
        EXPECT_TRUE(rewritten || versions[i] == 16);
        QStringList expected{QStringLiteral("syscnfg.kss")};
        if (rewritten)
            expected << QStringLiteral("syscnfg.kss.old");
        if (versions[i] != 16)
            expected << QStringLiteral("syscnfg_260305_%1.kss").arg(versions[i]);
        EXPECT_EQ(filesIn(folders[i]), expected);
        if (rewritten) {
            EXPECT_EQ(fileBytes(folders[i] + QStringLiteral("/syscnfg.kss.old")), written[i]);
        }
    }
    // Each later save that rewrites a file keeps the one it replaces; one that
    // does not rewrite it leaves its previous version as it was.
    const QByteArray before[] = {fileBytes(folders[0] + QStringLiteral("/syscnfg.kss")),
                                 fileBytes(folders[1] + QStringLiteral("/syscnfg.kss.old"))};
    KSysSiteModel *first = db.FindSite(QStringLiteral("Site 0"));
    ASSERT_TRUE(first);
    first->m_notes = QStringLiteral("changed");
    first->SetModifiedFlag(true);
    ASSERT_EQ(db.Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_EQ(fileBytes(folders[0] + QStringLiteral("/syscnfg.kss.old")), before[0]);
    EXPECT_EQ(fileBytes(folders[1] + QStringLiteral("/syscnfg.kss.old")), before[1]);
    EXPECT_EQ(filesIn(folders[0]), QStringList({QStringLiteral("syscnfg.kss"), QStringLiteral("syscnfg.kss.old"),
                                                QStringLiteral("syscnfg_260305_9.kss")}));
}

namespace {

struct Stopped {};

// Stops the next save at `step` as a crash would, until `done`.
struct StopSaveAt {
    explicit StopSaveAt(const char *step)
    {
        KSiteDatabase::SetSaveStepForTest([step](const QString &at) {
            if (at == QLatin1String(step))
                throw Stopped{};
        });
    }
    ~StopSaveAt() { KSiteDatabase::SetSaveStepForTest({}); }
};

// Stops an open at the first rename that `stopsAt` picks, as a crash would;
// every other rename is done.
struct RenameStops {
    explicit RenameStops(std::function<bool(const QString &from, const QString &to)> stopsAt)
    {
        KSiteDatabase::SetRenameForTest([stopsAt](const QString &from, const QString &to) -> bool {
            if (stopsAt(from, to))
                throw Stopped{};
            return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        });
    }
    ~RenameStops() { KSiteDatabase::SetRenameForTest({}); }
};

QStringList siteNames(const KSiteDatabase &db)
{
    QStringList names;
    for (const KSysSiteModel *site : db.Sites())
        names << site->GetName();
    names.sort();
    return names;
}

KSysSiteModel *addSite(KSiteDatabase &db, const QString &name)
{
    bool ok = false;
    auto *site =
        static_cast<KSysSiteModel *>(db.GetRoot()->AddChild(std::make_unique<KSysSiteModel>(&db, *db.GetRoot(), &ok)));
    EXPECT_TRUE(ok);
    site->SetName(name);
    return site;
}

// A fleet's database written as a user's would be: "Plant.zn" in `folder`
// with `count` sites "Fleet <n>" after the sites named in `first`, each with
// its settings file.
QString writeFleet(const QString &folder, int count, const QStringList &first = {})
{
    ZnFile zn;
    zn.sites.clear();
    const int total = int(first.size()) + count;
    for (int n = 0; n < total; ++n) {
        const QString site = QStringLiteral("site%1").arg(n, 4, 10, QLatin1Char('0'));
        zn.sites << site;
        SettingsFields fields;
        fields.name = n < first.size() ? first[n] : QStringLiteral("Fleet %1").arg(n);
        fields.siteId = QStringLiteral("Fleet%1").arg(n, 11, 10, QLatin1Char('0'));
        QFile file(folder + QStringLiteral("/Plant/") + site + QStringLiteral("/syscnfg.kss"));
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(settingsFile(16, fields)) <= 0)
            ADD_FAILURE() << file.fileName().toStdString();
    }
    const QString path = folder + QStringLiteral("/Plant.zn");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(zn.bytes()) <= 0)
        ADD_FAILURE() << path.toStdString();
    return path;
}

} // namespace

// A save cut short after its record, then the folder of sites renamed (an
// ordinary name, and one an earlier version stored with '?'): the open
// changes nothing and names the folder, and once the folder has its name
// back the next open completes the save. Where the user makes an empty folder
// of that name instead, the save goes aside without a word of a whole folder
// removed; its files, found under their new names once his own folder is
// back, go aside with it, named: nothing he saved is lost.
TEST_F(SiteFiles, ASaveWaitsForTheFolderOfSitesItsRecordNames)
{
    boxes().setFailureHandler({});
    int row = 0;
    for (const bool legacy : {false, true})
        for (const bool emptyInItsPlace : {false, true}) {
            SCOPED_TRACE(std::string(legacy ? "a name stored with '?'" : "an ordinary name") +
                         (emptyInItsPlace ? ", an empty folder made in its place" : ""));
            const QString folder = m_folder + QStringLiteral("/row%1").arg(++row);
            const QString title = legacy ? QStringLiteral("Pl\u03A9nt") : QStringLiteral("Plant");
            const QString path = folder + QLatin1Char('/') + title + QStringLiteral(".zn");
            const QString base = folder + QLatin1Char('/') + title;
            auto db = std::make_unique<KSiteDatabase>();
            if (legacy) {
                ZnFile zn;
                zn.folder = title;
                zn.sites.clear();
                writeBytes(path, zn.bytes());
                ASSERT_TRUE(QDir().mkpath(base));
                ASSERT_TRUE(db->Open(path));
            } else {
                ASSERT_TRUE(db->CreateNew(path, base));
            }
            KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
            KSysSiteModel *beta = addSite(*db, QStringLiteral("Beta"));
            KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
            const QString goneFolder = gone->GetFolderName();
            ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
            alpha->SetName(QStringLiteral("Alpha renamed"));
            beta->m_notes = QStringLiteral("new notes");
            beta->SetModifiedFlag(true);
            ASSERT_TRUE(db->DeleteNode(gone, true));
            KSysSiteModel *added = addSite(*db, QStringLiteral("Added"));
            added->m_notes = QStringLiteral("added notes");
            {
                StopSaveAt at("save recorded");
                EXPECT_THROW(db->Save(true), Stopped);
            }
            db.reset();
            const QString renamed = base + QStringLiteral(" sites");
            ASSERT_TRUE(QDir().rename(base, renamed));
            boxes().clear();
            if (!emptyInItsPlace) {
                const QString report = KSiteDBReport::ReportPath(path);
                QMap<QString, QByteArray> before = everythingBelow(folder);
                {
                    KSiteDatabase refused;
                    EXPECT_FALSE(refused.Open(path));
                }
                ASSERT_EQ(boxes().boxes().size(), 1);
                const QString box = boxes().boxes().front().text;
                EXPECT_TRUE(box.contains(QDir::toNativeSeparators(base) + QStringLiteral(", which is not there")))
                    << box.toStdString();
                QMap<QString, QByteArray> after = everythingBelow(folder);
                before.remove(report);
                after.remove(report);
                EXPECT_TRUE(after == before);
                // The folder named back, as the box said.
                ASSERT_TRUE(QDir().rename(renamed, base));
                boxes().clear();
                KSiteDatabase again;
                ASSERT_TRUE(again.Open(path));
                EXPECT_EQ(siteNames(again), QStringList({"Added", "Alpha renamed", "Beta"}));
                EXPECT_EQ(again.FindSite(QStringLiteral("Beta"))->m_notes, QStringLiteral("new notes"));
                EXPECT_EQ(again.FindSite(QStringLiteral("Added"))->m_notes, QStringLiteral("added notes"));
                EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + goneFolder));
                EXPECT_EQ(leftoversBelow(folder).join(u' ').toStdString(), "");
                continue;
            }
            ASSERT_TRUE(QDir().mkpath(base));
            {
                KSiteDatabase inItsPlace;
                ASSERT_TRUE(inItsPlace.Open(path));
            }
            QString shown;
            for (const auto &box : boxes().boxes())
                shown += box.text + QLatin1Char('\n');
            EXPECT_FALSE(shown.contains(u"removed already")) << shown.toStdString();
            // His own folder found and named back, the one the open made gone.
            ASSERT_TRUE(QDir(base).removeRecursively());
            ASSERT_TRUE(QDir().rename(renamed, base));
            boxes().clear();
            KSiteDatabase later;
            ASSERT_TRUE(later.Open(path));
            for (const auto &box : boxes().boxes())
                shown += box.text + QLatin1Char('\n');
            const QStringList lines = shown.split(u'\n');
            for (const char *saved : {"Alpha renamed", "new notes", "added notes"}) {
                SCOPED_TRACE(saved);
                QStringList holding;
                QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext())
                    if (const QString file = it.next(); fileBytes(file).contains(saved))
                        holding << file;
                ASSERT_FALSE(holding.isEmpty());
                for (const QString &file : holding) {
                    EXPECT_TRUE(file.endsWith(QLatin1String(".unfinished-save"))) << file.toStdString();
                    EXPECT_EQ(lines.count(QDir::toNativeSeparators(file)), 1) << file.toStdString();
                }
            }
            EXPECT_TRUE(QFileInfo::exists(base + QLatin1Char('/') + goneFolder + QStringLiteral("/syscnfg.kss")));
        }
}

// A save cut short leaves files in the site folders, which the database's
// backups and its copies in the same folder share. Opening one of them leaves
// every file the save's record needs and writes none of them: the database
// opened again is the stopped save, whole.
TEST_F(SiteFiles, OpeningAnotherDatabaseOfTheFolderLeavesACutShortSaveWhole)
{
    const char *const steps[] = {"save recorded",   "settings file placed",        "database placed",
                                 "backups rotated", "previous settings file kept", "deleted sites removed"};
    enum Way { Backup, Copy, BackupChanged };
    const char *const ways[] = {"its backup by name", "a copy in its folder", "its backup, changing a site"};
    int row = 0;
    for (const char *step : steps)
        for (Way way : {Backup, Copy, BackupChanged}) {
            SCOPED_TRACE(std::string(step) + ", then " + ways[way]);
            auto db = newDatabase(QStringLiteral("Plant%1").arg(++row));
            const QString path = db->GetPath();
            KSysSiteModel *renamed = addSite(*db, QStringLiteral("Alpha"));
            KSysSiteModel *noted = addSite(*db, QStringLiteral("Beta"));
            KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
            ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
            // As an earlier open left it.
            ASSERT_TRUE(QFile::copy(path, KSiteDatabase::BackupPath(path, 1)));
            const QString goneFolder = gone->getSiteDirectory();
            renamed->SetName(QStringLiteral("Alpha renamed"));
            noted->m_notes = QStringLiteral("new notes");
            noted->SetModifiedFlag(true);
            ASSERT_TRUE(db->DeleteNode(gone, true));
            addSite(*db, QStringLiteral("Added"));
            {
                StopSaveAt stop(step);
                EXPECT_THROW(db->Save(true), Stopped);
            }
            db.reset();

            QString other = KSiteDatabase::BackupPath(path, 1);
            if (way == Copy) {
                other = m_folder + QStringLiteral("/Plant%1 copy.zn").arg(row);
                ASSERT_TRUE(QFile::copy(path, other));
            }
            {
                KSiteDatabase second;
                ASSERT_TRUE(second.Open(other));
                if (way == BackupChanged) {
                    KSysSiteModel *beta = second.FindSite(QStringLiteral("Beta"));
                    ASSERT_TRUE(beta);
                    beta->m_notes = QStringLiteral("notes of the backup");
                    beta->SetModifiedFlag(true);
                    boxes().expect(IDOK, QStringLiteral("was cut short and still needs"));
                    EXPECT_EQ(second.Save(false), KSiteDatabase::SaveResult::Failed);
                    EXPECT_EQ(boxes().pendingAnswers(), 0);
                }
                second.Discard();
            }

            // A backup opened after the save had removed the deleted site's
            // folder makes it again for its own site: that folder is the
            // backup's now, and stays, with a word.
            const bool remade = way != Copy && std::string(step) == "deleted sites removed";
            if (remade)
                boxes().expect(IDOK, QDir::toNativeSeparators(goneFolder));
            KSiteDatabase again;
            ASSERT_TRUE(again.Open(path));
            EXPECT_EQ(siteNames(again), QStringList({"Added", "Alpha renamed", "Beta"}));
            const KSysSiteModel *beta = again.FindSite(QStringLiteral("Beta"));
            ASSERT_TRUE(beta);
            EXPECT_EQ(beta->m_notes, QStringLiteral("new notes"));
            EXPECT_EQ(QFileInfo::exists(goneFolder), remade);
            EXPECT_EQ(boxes().pendingAnswers(), 0);
            EXPECT_EQ(leftoversBelow(m_folder).join(u' ').toStdString(), "");
        }
}

// A database file the user put in place after a crash is neither the one the
// cut short save replaced nor the one it wrote: it opens as it is, and that
// save goes aside under names that say so, the settings files as last saved.
TEST_F(SiteFiles, AFilePutInPlaceAfterACrashOpensAndTheUnfinishedSaveGoesAside)
{
    struct Stop {
        const char *step;
        bool placed; // the database was put in place
    };
    const Stop stops[] = {{"save recorded", false}, {"settings file placed", false}, {"database placed", true}};
    QStringList aside;
    int row = 0;
    for (const Stop &stop : stops) {
        SCOPED_TRACE(stop.step);
        auto db = newDatabase(QStringLiteral("Plant%1").arg(++row));
        const QString path = db->GetPath();
        addSite(*db, QStringLiteral("Alpha"));
        KSysSiteModel *beta = addSite(*db, QStringLiteral("Beta"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        const QByteArray usersCopy = fileBytes(path);
        addSite(*db, QStringLiteral("Gamma"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        const QString betaFile = beta->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
        const QByteArray betaSaved = fileBytes(betaFile);
        beta->m_notes = QStringLiteral("new notes");
        beta->SetModifiedFlag(true);
        const QString deltaFile =
            addSite(*db, QStringLiteral("Delta"))->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
        {
            StopSaveAt at(stop.step);
            EXPECT_THROW(db->Save(true), Stopped);
        }
        const QByteArray unfinished = fileBytes(KSiteDatabase::NewFilePath(path));
        db.reset();
        writeBytes(path, usersCopy);

        boxes().expect(IDOK, QStringLiteral("neither the one that save replaced nor the one it wrote"));
        KSiteDatabase again;
        ASSERT_TRUE(again.Open(path));
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        EXPECT_EQ(siteNames(again), QStringList({"Alpha", "Beta"}));
        EXPECT_EQ(fileBytes(betaFile), betaSaved);
        EXPECT_TRUE(fileBytes(betaFile + QStringLiteral(".unfinished-save")).contains("new notes"));
        // The open's own save keeps the user's file as the first backup.
        EXPECT_EQ(fileBytes(KSiteDatabase::BackupPath(path, 1)), usersCopy);
        EXPECT_TRUE(QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path))).contains(u"unfinished save"));
        aside << path + QStringLiteral(".unfinished-save-record") << betaFile + QStringLiteral(".unfinished-save")
              << deltaFile + QStringLiteral(".unfinished-save");
        if (stop.placed) {
            aside << path + QStringLiteral(".before-unfinished-save");
        } else {
            aside << path + QStringLiteral(".unfinished-save");
            EXPECT_EQ(fileBytes(path + QStringLiteral(".unfinished-save")), unfinished);
        }
        aside.sort();
        EXPECT_EQ(leftoversBelow(m_folder), aside);
    }
}

// A record a disk fault damaged keeps nobody out: the database opens as it is
// on disk (one rename placed it), the record goes aside with the files of its
// save, and a box and the check report say so.
TEST_F(SiteFiles, ADamagedSaveRecordGoesAsideAndTheDatabaseOpens)
{
    struct Stop {
        const char *step;
        bool placed;
    };
    const Stop stops[] = {{"save recorded", false}, {"settings file placed", false}, {"database placed", true}};
    struct Damage {
        const char *what;
        QByteArray (*damage)(const QByteArray &);
    };
    const Damage damages[] = {
        {"emptied", [](const QByteArray &) { return QByteArray(); }},
        {"cut short", [](const QByteArray &r) { return r.left(r.size() / 2); }},
        {"its end lost", [](const QByteArray &r) { return r.chopped(4); }},
        // A part of a mark is no mark: it decides nothing.
        {"cut inside its mark of the file it writes",
         [](const QByteArray &r) { return r.left(r.indexOf("\nwrites ") + 20); }},
        // Not a record of one file fewer.
        {"a line lost",
         [](const QByteArray &r) {
             const qsizetype place = r.indexOf("\nplace ");
             return r.left(place) + r.mid(r.indexOf('\n', place + 1));
         }},
    };
    QStringList aside;
    int row = 0;
    for (const Stop &stop : stops)
        for (const Damage &damage : damages) {
            SCOPED_TRACE(std::string(stop.step) + ", record " + damage.what);
            auto db = newDatabase(QStringLiteral("Plant%1").arg(++row));
            const QString path = db->GetPath();
            KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
            KSysSiteModel *beta = addSite(*db, QStringLiteral("Beta"));
            ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
            QStringList files = {alpha->getSiteDirectory() + QStringLiteral("/syscnfg.kss"),
                                 beta->getSiteDirectory() + QStringLiteral("/syscnfg.kss")};
            const QByteArray saved[] = {fileBytes(files[0]), fileBytes(files[1])};
            alpha->m_notes = QStringLiteral("new notes");
            alpha->SetModifiedFlag(true);
            beta->m_notes = QStringLiteral("new notes");
            beta->SetModifiedFlag(true);
            files << addSite(*db, QStringLiteral("Gamma"))->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
            {
                StopSaveAt at(stop.step);
                EXPECT_THROW(db->Save(true), Stopped);
            }
            db.reset();
            const QString record = KSiteDatabase::SaveRecordPath(path);
            writeBytes(record, damage.damage(fileBytes(record)));

            boxes().expect(IDOK, QStringLiteral("is damaged"));
            // The added site's folder, which the tree in place does not list.
            if (!stop.placed)
                boxes().expect(IDOK, QStringLiteral("listed by no site of the site database as opened"));
            KSiteDatabase again;
            ASSERT_TRUE(again.Open(path));
            EXPECT_EQ(boxes().pendingAnswers(), 0);
            EXPECT_TRUE(QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path))).contains(u"is damaged"));
            aside << path + QStringLiteral(".damaged-save-record");
            if (stop.placed) {
                EXPECT_EQ(siteNames(again), QStringList({"Alpha", "Beta", "Gamma"}));
                EXPECT_EQ(again.FindSite(QStringLiteral("Alpha"))->m_notes, QStringLiteral("new notes"));
                EXPECT_EQ(fileBytes(files[0] + QStringLiteral(".old")), saved[0]);
                aside << path + QStringLiteral(".before-unfinished-save");
            } else {
                EXPECT_EQ(siteNames(again), QStringList({"Alpha", "Beta"}));
                EXPECT_EQ(fileBytes(files[0]), saved[0]);
                EXPECT_EQ(fileBytes(files[1]), saved[1]);
                aside << path + QStringLiteral(".unfinished-save");
                for (const QString &file : files)
                    aside << file + QStringLiteral(".unfinished-save");
            }
            aside.sort();
            EXPECT_EQ(leftoversBelow(m_folder), aside);
        }
}

// A damaged record's open tells in two boxes: that the record went aside,
// then, once the tree is read, which of its sites' folders are missing and
// which folders no site lists. An open killed before the first box, or just
// after it, leaves the next open to show what was not shown yet, once: the
// folder of a deleted site the record no longer names, a site whose folder a
// copy removed meanwhile.
TEST_F(SiteFiles, ADamagedRecordsBoxesSurviveAnOpenKilledBetweenThem)
{
    boxes().setFailureHandler({});
    int row = 0;
    for (const bool copyRemovedAFolder : {false, true})
        for (const char *killedAt : {"unfinished save set aside", "save notice told"}) {
            SCOPED_TRACE(
                std::string(copyRemovedAFolder ? "a copy removed a site's folder" : "a deleted site's folder") +
                ", the open killed at " + killedAt);
            auto db = newDatabase(QStringLiteral("Plant%1").arg(++row));
            const QString path = db->GetPath();
            KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
            const QString betaFolder = addSite(*db, QStringLiteral("Beta"))->getSiteDirectory();
            KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
            const QString goneFolder = gone->getSiteDirectory();
            ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
            alpha->m_notes = QStringLiteral("new notes");
            alpha->SetModifiedFlag(true);
            ASSERT_TRUE(db->DeleteNode(gone, true));
            {
                StopSaveAt at("database placed");
                EXPECT_THROW(db->Save(true), Stopped);
            }
            db.reset();
            // Cut to its first three lines: it names no file and no folder.
            const QString record = KSiteDatabase::SaveRecordPath(path);
            writeBytes(record, fileBytes(record).split('\n').mid(0, 3).join('\n') + '\n');
            const QString missing = copyRemovedAFolder ? betaFolder : goneFolder;
            if (copyRemovedAFolder) {
                const QString copy = m_folder + QStringLiteral("/Plant copy.zn");
                QFile::remove(copy);
                ASSERT_TRUE(QFile::copy(path, copy));
                KSiteDatabase other;
                ASSERT_TRUE(other.Open(copy));
                ASSERT_TRUE(other.DeleteNode(other.FindSite(QStringLiteral("Beta")), true));
                ASSERT_EQ(other.Save(false), KSiteDatabase::SaveResult::Saved);
                ASSERT_FALSE(QFileInfo::exists(betaFolder));
            }
            boxes().clear();
            {
                StopSaveAt at(killedAt);
                KSiteDatabase killed;
                EXPECT_THROW(killed.Open(path), Stopped);
            }
            const qsizetype beforeClean = boxes().boxes().size();
            KSiteDatabase again;
            ASSERT_TRUE(again.Open(path));
            QStringList lines, cleanLines;
            for (qsizetype i = 0; i < boxes().boxes().size(); ++i) {
                const QStringList text = boxes().boxes()[i].text.split(u'\n');
                lines << text;
                if (i >= beforeClean)
                    cleanLines << text;
            }
            const QString shown = lines.join(u'\n');
            EXPECT_EQ(shown.count(u"is damaged, so that save cannot be completed"), 1) << shown.toStdString();
            EXPECT_EQ(lines.count(QDir::toNativeSeparators(missing)), 1) << shown.toStdString();
            EXPECT_TRUE(cleanLines.contains(QDir::toNativeSeparators(missing))) << shown.toStdString();
            EXPECT_EQ(shown.contains(u"each starts anew"), copyRemovedAFolder) << shown.toStdString();
            EXPECT_EQ(siteNames(again),
                      copyRemovedAFolder ? QStringList({"Alpha", "New Site"}) : QStringList({"Alpha", "Beta"}));
            // Told: the next open tells nothing more.
            boxes().clear();
            again.Discard();
            KSiteDatabase later;
            ASSERT_TRUE(later.Open(path));
            EXPECT_TRUE(boxes().boxes().isEmpty());
        }
}

// A damaged record is decided by what survives of it. Its marks of the
// database files tell a file the user put back after the save had placed its
// own: the settings files the save placed get their previous versions back,
// and a box names what went aside. While it stands, another database's save
// leaves every file it may need: the settings files whose lines it lost too.
TEST_F(SiteFiles, ADamagedRecordIsDecidedByWhatSurvivesAndHoldsWhatItMayNeed)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
    KSysSiteModel *beta = addSite(*db, QStringLiteral("Beta"));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QByteArray replaced = fileBytes(path);
    const QString alphaFile = alpha->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    const QString betaFile = beta->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    const QByteArray alphaSaved = fileBytes(alphaFile), betaSaved = fileBytes(betaFile);
    for (KSysSiteModel *site : {alpha, beta}) {
        site->m_notes = QStringLiteral("new notes");
        site->SetModifiedFlag(true);
    }
    addSite(*db, QStringLiteral("Gamma"));
    {
        StopSaveAt at("database placed");
        EXPECT_THROW(db->Save(true), Stopped);
    }
    db.reset();
    // Cut after its marks of the database and its first settings file.
    const QString record = KSiteDatabase::SaveRecordPath(path);
    const QList<QByteArray> lines = fileBytes(record).split('\n');
    qsizetype first = 0;
    while (first < lines.size() && !lines[first].startsWith("place "))
        ++first;
    ASSERT_LT(first + 2, lines.size());
    writeBytes(record, lines.mid(0, first + 1).join('\n') + "\nplace Pla");

    // Another database of the folder meanwhile: a copy, which rewrites a
    // settings file whose line the record lost.
    const bool alphaNamed = lines[first].contains(QFile::encodeName(QFileInfo(alphaFile).dir().dirName()));
    const QString lost = alphaNamed ? betaFile : alphaFile;
    const QByteArray kept = fileBytes(KSiteDatabase::PreviousFilePath(lost));
    ASSERT_FALSE(kept.isEmpty());
    {
        const QString copy = m_folder + QStringLiteral("/Plant copy.zn");
        writeBytes(copy, replaced);
        KSiteDatabase other;
        ASSERT_TRUE(other.Open(copy));
        for (KSysSiteModel *site : other.Sites())
            if (site->getSiteDirectory() + QStringLiteral("/syscnfg.kss") == lost) {
                site->m_notes = QStringLiteral("notes of the copy");
                site->SetModifiedFlag(true);
            }
        boxes().expect(IDOK, QStringLiteral("was cut short and still needs"));
        EXPECT_EQ(other.Save(false), KSiteDatabase::SaveResult::Failed);
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        other.Discard();
    }
    EXPECT_EQ(fileBytes(KSiteDatabase::PreviousFilePath(lost)), kept);

    writeBytes(path, replaced); // the user puts back the file the save replaced
    boxes().expect(IDOK, QStringLiteral("is damaged"));
    boxes().expect(IDOK, QStringLiteral("listed by no site of the site database as opened"));
    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));
    EXPECT_EQ(boxes().pendingAnswers(), 0);
    EXPECT_EQ(siteNames(again), QStringList({"Alpha", "Beta"}));
    EXPECT_EQ(fileBytes(alphaFile), alphaSaved);
    EXPECT_EQ(fileBytes(betaFile), betaSaved);
    EXPECT_TRUE(fileBytes(alphaFile + QStringLiteral(".unfinished-save")).contains("new notes"));
    EXPECT_TRUE(fileBytes(betaFile + QStringLiteral(".unfinished-save")).contains("new notes"));
}

// A damaged record that lost its mark of the file its save wrote cannot tell
// that file from the one the save replaced, put back by the user: the open
// claims neither, sets the save aside whole, and a box names the files and
// the added site's folder that save made, which the tree in place does not
// list.
TEST_F(SiteFiles, ADamagedRecordThatCannotTellTheFileInPlaceSetsTheSaveAsideWhole)
{
    boxes().setFailureHandler({});
    const char *const steps[] = {"database placed", "backups rotated", "previous settings file kept"};
    const std::pair<const char *, QByteArray (*)(const QByteArray &)> damages[] = {
        {"cut inside its mark of the file it writes",
         [](const QByteArray &r) { return r.left(r.indexOf("\nwrites ") + 20); }},
        {"emptied", [](const QByteArray &) { return QByteArray(); }},
    };
    int row = 0;
    for (const char *step : steps)
        for (const auto &[what, damage] : damages) {
            SCOPED_TRACE(std::string(step) + ", record " + what);
            auto db = newDatabase(QStringLiteral("Plant%1").arg(++row));
            const QString path = db->GetPath();
            KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
            KSysSiteModel *beta = addSite(*db, QStringLiteral("Beta"));
            ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
            const QByteArray replaced = fileBytes(path);
            const QString betaFile = beta->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
            const QByteArray betaSaved = fileBytes(betaFile);
            alpha->SetName(QStringLiteral("Alpha renamed"));
            beta->m_notes = QStringLiteral("new notes");
            beta->SetModifiedFlag(true);
            const QString added = addSite(*db, QStringLiteral("Added"))->getSiteDirectory();
            {
                StopSaveAt at(step);
                EXPECT_THROW(db->Save(true), Stopped);
            }
            db.reset();
            // Damaged as the save wrote it, by a fault of the disk.
            const QString record = KSiteDatabase::SaveRecordPath(path);
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
            writeBytes(record, damage(fileBytes(record)));
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record).constData(), times, 0), 0);
            writeBytes(path, replaced); // the user puts back the file the save replaced

            boxes().clear();
            KSiteDatabase again;
            ASSERT_TRUE(again.Open(path));
            QString shown;
            for (const auto &box : boxes().boxes())
                shown += box.text + QLatin1Char('\n');
            EXPECT_FALSE(shown.contains(u"that save had put it in place")) << shown.toStdString();
            EXPECT_EQ(siteNames(again), QStringList({"Alpha", "Beta"}))
                << siteNames(again).join(u',').toStdString() << shown.toStdString();
            EXPECT_NE(again.FindSite(QStringLiteral("Beta"))->m_notes, QStringLiteral("new notes"));
            EXPECT_EQ(fileBytes(betaFile), betaSaved);
            EXPECT_FALSE(QFileInfo::exists(record));
            // Every file and folder of that save is named.
            for (const QString &file : leftoversBelow(m_folder))
                EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(file))) << file.toStdString();
            EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(added))) << shown.toStdString();
            again.Discard();
            QDir(m_folder).removeRecursively();
            QDir().mkpath(m_folder);
        }
}

// A record written by an earlier version, without the marks of the settings
// files and folders, is still completed, from the names it gives.
TEST_F(SiteFiles, ARecordOfAnEarlierVersionIsStillCompleted)
{
    // At "backups rotated", the deleted site's folder is changed meanwhile, as
    // its backup's save would: without a mark, what changed since the record
    // tells, and the folder stays.
    for (const char *step : {"save recorded", "database placed", "previous settings file kept",
                             "deleted site folder moved aside", "backups rotated"}) {
        SCOPED_TRACE(step);
        auto db = newDatabase(QStringLiteral("Plant %1").arg(QLatin1String(step)));
        const QString path = db->GetPath();
        addSite(*db, QStringLiteral("Alpha"));
        KSysSiteModel *beta = addSite(*db, QStringLiteral("Beta"));
        KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        const QString betaFile = beta->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
        const QByteArray betaSaved = fileBytes(betaFile);
        const QString goneFolder = gone->getSiteDirectory();
        beta->m_notes = QStringLiteral("new notes");
        beta->SetModifiedFlag(true);
        ASSERT_TRUE(db->DeleteNode(gone, true));
        {
            StopSaveAt at(step);
            EXPECT_THROW(db->Save(true), Stopped);
        }
        db.reset();
        const QString record = KSiteDatabase::SaveRecordPath(path);
        QList<QByteArray> lines = fileBytes(record).split('\n');
        for (QByteArray &line : lines) {
            QList<QByteArray> words = line.split(' ');
            if (words.first() == "place" || words.first() == "delete" || words.first() == "end")
                line = words.mid(0, words.first() == "place" ? 2 : words.first() == "end" ? 1 : 3).join(' ');
        }
        writeBytes(record, lines.join('\n'));
        const bool changed = std::string(step) == "backups rotated";
        if (changed) {
            writeBytes(goneFolder + QStringLiteral("/syscnfg.kss"), "the backup's");
            boxes().expect(IDOK, QDir::toNativeSeparators(goneFolder));
        }

        KSiteDatabase again;
        ASSERT_TRUE(again.Open(path));
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        EXPECT_EQ(siteNames(again), QStringList({"Alpha", "Beta"}));
        EXPECT_EQ(again.FindSite(QStringLiteral("Beta"))->m_notes, QStringLiteral("new notes"));
        EXPECT_EQ(fileBytes(betaFile + QStringLiteral(".old")), betaSaved);
        EXPECT_EQ(fileBytes(goneFolder + QStringLiteral("/syscnfg.kss")), changed ? "the backup's" : "");
        EXPECT_EQ(leftoversBelow(m_folder).join(u' ').toStdString(), "");
    }
}

// An open setting a save aside, itself cut short between keeping a settings
// file aside and putting its previous version back, leaves the next open to
// go on: the file goes aside once, not twice.
TEST_F(SiteFiles, AnOpenCutShortWhileSettingASaveAsideLeavesOneCopyAside)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QByteArray usersCopy = fileBytes(path);
    const QString alphaFile = alpha->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    const QByteArray alphaSaved = fileBytes(alphaFile);
    alpha->m_notes = QStringLiteral("new notes");
    alpha->SetModifiedFlag(true);
    addSite(*db, QStringLiteral("Beta")); // the tree changes too
    {
        StopSaveAt at("database placed");
        EXPECT_THROW(db->Save(true), Stopped);
    }
    db.reset();
    writeBytes(path, usersCopy);
    {
        const RenameStops stops(
            [](const QString &from, const QString &) { return from.endsWith(QLatin1String(".old.new")); });
        KSiteDatabase first;
        EXPECT_THROW(first.Open(path), Stopped);
    }
    boxes().expect(IDOK, QStringLiteral("was cut short"));
    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));
    EXPECT_EQ(fileBytes(alphaFile), alphaSaved);
    QStringList aside;
    for (const QString &file : leftoversBelow(QFileInfo(alphaFile).absolutePath()))
        aside << QFileInfo(file).fileName();
    EXPECT_EQ(aside, QStringList{QStringLiteral("syscnfg.kss.unfinished-save")});
    EXPECT_TRUE(fileBytes(alphaFile + QStringLiteral(".unfinished-save")).contains("new notes"));
}

// An open cut short while it set a save aside leaves the next open to tell
// of what it moved already, as of what the next one moves itself; of a
// damaged record too, which no longer names the file.
TEST_F(SiteFiles, AnOpenCutShortWhileSettingASaveAsideLeavesTheNextToTellAll)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "its record damaged" : "its record whole");
        auto db = newDatabase(QStringLiteral("Plant%1").arg(int(damaged)));
        const QString path = db->GetPath();
        KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        const QByteArray usersCopy = fileBytes(path);
        addSite(*db, QStringLiteral("Beta"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        const QString alphaFile = alpha->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
        alpha->m_notes = QStringLiteral("new notes");
        alpha->SetModifiedFlag(true);
        {
            StopSaveAt at("save recorded");
            EXPECT_THROW(db->Save(true), Stopped);
        }
        db.reset();
        writeBytes(path, usersCopy);
        if (damaged)
            writeBytes(KSiteDatabase::SaveRecordPath(path), "Zenthora site database save 1\nrepla");
        {
            const RenameStops stops(
                [](const QString &, const QString &to) { return to.endsWith(QLatin1String(".zn.unfinished-save")); });
            KSiteDatabase first;
            EXPECT_THROW(first.Open(path), Stopped);
        }
        ASSERT_TRUE(QFileInfo::exists(alphaFile + QStringLiteral(".unfinished-save")));
        boxes().expect(IDOK, QDir::toNativeSeparators(alphaFile + QStringLiteral(".unfinished-save")));
        // Beta's folder, which the file put back does not list: the damaged
        // record cannot tell whether that save made it.
        if (damaged)
            boxes().expect(IDOK, QStringLiteral("listed by no site of the site database as opened"));
        KSiteDatabase again;
        ASSERT_TRUE(again.Open(path));
        EXPECT_EQ(boxes().pendingAnswers(), 0);
    }
}

// A save set aside after it had begun to remove a deleted site's folder gives
// the folder its name back; where another folder has taken that name since,
// both stay and the box names where the save's one is kept. That one stays
// until the user removes it, whatever a later save deletes.
TEST_F(SiteFiles, ASaveSetAsideGivesADeletedSitesFolderBackOrNamesIt)
{
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "its name taken since" : "its name free");
        auto db = newDatabase(QStringLiteral("Plant%1").arg(int(taken)));
        const QString path = db->GetPath();
        addSite(*db, QStringLiteral("Alpha"));
        KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        const QByteArray replaced = fileBytes(path);
        const QString goneFolder = gone->getSiteDirectory();
        const QString removing = QFileInfo(goneFolder).absolutePath() + QStringLiteral("/.removing-") +
                                 QFileInfo(goneFolder).fileName();
        const QByteArray goneSettings = fileBytes(goneFolder + QStringLiteral("/syscnfg.kss"));
        ASSERT_TRUE(db->DeleteNode(gone, true));
        {
            StopSaveAt at("deleted site folder moved aside");
            EXPECT_THROW(db->Save(true), Stopped);
        }
        db.reset();
        ASSERT_TRUE(QFileInfo(removing).isDir());
        if (taken)
            writeBytes(goneFolder + QStringLiteral("/taken.txt"), "another's");
        writeBytes(path, replaced);

        const QString kept = goneFolder + QStringLiteral(".unfinished-save");
        boxes().expect(IDOK, taken ? QDir::toNativeSeparators(kept) : QStringLiteral("was cut short"));
        KSiteDatabase again;
        ASSERT_TRUE(again.Open(path));
        EXPECT_EQ(boxes().pendingAnswers(), 0);
        EXPECT_FALSE(QFileInfo::exists(removing));
        EXPECT_EQ(fileBytes((taken ? kept : goneFolder) + QStringLiteral("/syscnfg.kss")), goneSettings);
        // The site in that folder now holds what stands there.
        EXPECT_EQ(siteNames(again), QStringList({"Alpha", taken ? "New Site" : "Gone"}));
        if (taken) {
            EXPECT_EQ(fileBytes(goneFolder + QStringLiteral("/taken.txt")), "another's");
            // The site now in that folder deleted: its folder goes, the kept one stays.
            ASSERT_TRUE(again.DeleteNode(again.FindSite(QStringLiteral("New Site")), true));
            ASSERT_EQ(again.Save(false), KSiteDatabase::SaveResult::Saved);
            EXPECT_FALSE(QFileInfo::exists(goneFolder));
            EXPECT_EQ(fileBytes(kept + QStringLiteral("/syscnfg.kss")), goneSettings);
        }
    }
}

// A folder under its removing name is the save's that made it: the backup,
// deleting the site again while that save's record stands, leaves it, and the
// site's folder comes back whole when that save goes aside.
TEST_F(SiteFiles, AFolderBeingRemovedIsLeftByTheSavesOfAnotherDatabase)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    addSite(*db, QStringLiteral("Alpha"));
    KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QByteArray replaced = fileBytes(path);
    ASSERT_TRUE(QFile::copy(path, KSiteDatabase::BackupPath(path, 1)));
    const QString goneFolder = gone->getSiteDirectory();
    const QByteArray goneSettings = fileBytes(goneFolder + QStringLiteral("/syscnfg.kss"));
    ASSERT_TRUE(db->DeleteNode(gone, true));
    {
        StopSaveAt at("deleted site folder moved aside");
        EXPECT_THROW(db->Save(true), Stopped);
    }
    db.reset();
    {
        boxes().setFailureHandler({});
        KSiteDatabase backup;
        ASSERT_TRUE(backup.Open(KSiteDatabase::BackupPath(path, 1)));
        KSysSiteModel *again = nullptr;
        for (KSysSiteModel *site : backup.Sites())
            again = site->getSiteDirectory() == goneFolder ? site : again;
        ASSERT_TRUE(again);
        ASSERT_TRUE(backup.DeleteNode(again, true));
        ASSERT_EQ(backup.Save(false), KSiteDatabase::SaveResult::Saved);
        ASSERT_TRUE(backup.Close());
    }
    writeBytes(path, replaced);
    KSiteDatabase reopened;
    ASSERT_TRUE(reopened.Open(path));
    EXPECT_EQ(siteNames(reopened), QStringList({"Alpha", "Gone"}));
    EXPECT_EQ(fileBytes(goneFolder + QStringLiteral("/syscnfg.kss")), goneSettings);
}

// A deleted site's folder under its removing name whose record is not there
// (the database and its folder copied while the save was cut short, or a
// damaged record that lost the folder's line) is named by the next open: it
// gets its name back, or where that is taken is kept beside it. So is one a
// damaged record still names, the tree of its save staying. No name stays
// held for good, and the open after says nothing more.
TEST_F(SiteFiles, AFolderBeingRemovedWithoutItsRecordIsNamedByTheNextOpen)
{
    enum Record { Copied, LineLost, Damaged };
    const char *const records[] = {"copied without its record", "its record lost the line", "its record damaged"};
    for (const Record how : {Copied, LineLost, Damaged})
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(std::string(records[how]) + (taken ? ", its name taken" : ""));
            boxes().clear();
            const QString folder = m_folder + QStringLiteral("/%1%2").arg(int(how)).arg(int(taken));
            QDir().mkpath(folder);
            auto db = std::make_unique<KSiteDatabase>();
            ASSERT_TRUE(db->CreateNew(folder + QStringLiteral("/Plant.zn"), folder + QStringLiteral("/Plant")));
            const QString path = db->GetPath();
            addSite(*db, QStringLiteral("Alpha"));
            KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
            ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
            const QString goneFolder = gone->getSiteDirectory();
            const QByteArray goneSettings = fileBytes(goneFolder + QStringLiteral("/syscnfg.kss"));
            ASSERT_TRUE(db->DeleteNode(gone, true));
            {
                StopSaveAt at("deleted site folder moved aside");
                EXPECT_THROW(db->Save(true), Stopped);
            }
            db.reset();
            const QString record = KSiteDatabase::SaveRecordPath(path);
            if (how == Copied) {
                ASSERT_TRUE(QFile::remove(record));
            } else {
                const QByteArray whole = fileBytes(record);
                writeBytes(record, whole.left(whole.indexOf(how == LineLost ? "\ndelete " : "\nend") + 1));
            }
            if (taken)
                writeBytes(goneFolder + QStringLiteral("/taken.txt"), "another's");
            const QString named = taken ? goneFolder + QStringLiteral(".unfinished-save") : goneFolder;
            boxes().expect(IDOK, QDir::toNativeSeparators(named));
            // The folder that took its name, which the tree does not list,
            // where a damaged record cannot tell whose it is.
            const bool unlisted = taken && how != Copied;
            if (unlisted)
                boxes().expect(IDOK, QDir::toNativeSeparators(goneFolder));
            {
                KSiteDatabase again;
                ASSERT_TRUE(again.Open(path));
                EXPECT_EQ(boxes().pendingAnswers(), 0);
                EXPECT_EQ(fileBytes(named + QStringLiteral("/syscnfg.kss")), goneSettings);
                EXPECT_FALSE(QFileInfo::exists(QFileInfo(goneFolder).absolutePath() + QStringLiteral("/.removing-") +
                                               QFileInfo(goneFolder).fileName()));
                // Its number is free again once the user removes the folders
                // of that name (one kept aside holds it while it is there).
                ASSERT_TRUE(QDir(goneFolder).removeRecursively());
                ASSERT_TRUE(QDir(named).removeRecursively());
                EXPECT_EQ(addSite(again, QStringLiteral("New"))->getSiteDirectory(), goneFolder);
                ASSERT_TRUE(again.Close());
            }
            KSiteDatabase third;
            ASSERT_TRUE(third.Open(path));
            EXPECT_EQ(boxes().boxes().size(), unlisted ? 2 : 1);
        }
}

// A save set aside after its finish had removed some deleted sites' folders:
// the box names each of them, those it had only begun to remove get their
// names back.
TEST_F(SiteFiles, ASaveSetAsideAfterItsDeletionsNamesTheFoldersItHadRemoved)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    addSite(*db, QStringLiteral("Alpha"));
    QStringList folders;
    for (const char *name : {"First", "Second", "Third"})
        folders << addSite(*db, QLatin1String(name))->getSiteDirectory();
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QByteArray replaced = fileBytes(path);
    for (const char *name : {"First", "Second", "Third"})
        ASSERT_TRUE(db->DeleteNode(db->FindSite(QLatin1String(name)), true));
    int moved = 0;
    KSiteDatabase::SetSaveStepForTest([&](const QString &at) {
        if (at == QLatin1String("deleted site folder moved aside") && ++moved == 2)
            throw Stopped{};
    });
    EXPECT_THROW(db->Save(true), Stopped);
    KSiteDatabase::SetSaveStepForTest({});
    db.reset();
    QStringList removed, moving;
    for (const QString &folder : folders)
        if (QFileInfo::exists(QFileInfo(folder).absolutePath() + QStringLiteral("/.removing-") +
                              QFileInfo(folder).fileName()))
            moving << folder;
        else if (!QFileInfo::exists(folder))
            removed << folder;
    ASSERT_EQ(removed.size(), 1);
    ASSERT_EQ(moving.size(), 1);
    const QByteArray movingSettings = fileBytes(QFileInfo(moving[0]).absolutePath() + QStringLiteral("/.removing-") +
                                                QFileInfo(moving[0]).fileName() + QStringLiteral("/syscnfg.kss"));
    writeBytes(path, replaced); // the user puts back the file the save replaced

    boxes().setFailureHandler({});
    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));
    ASSERT_EQ(boxes().boxes().size(), 1);
    const QString box = boxes().boxes().first().text;
    EXPECT_TRUE(box.contains(QStringLiteral("removed already"))) << box.toStdString();
    const QStringList lines = box.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QDir::toNativeSeparators(removed[0]))) << box.toStdString();
    EXPECT_FALSE(lines.contains(QDir::toNativeSeparators(moving[0]))) << box.toStdString();
    EXPECT_EQ(fileBytes(moving[0] + QStringLiteral("/syscnfg.kss")), movingSettings);
}

// A save cut short as it removed a deleted site's folder, its files gone and
// the emptied folder left under its removing name; the user puts back the
// database file the save replaced. Whether its record marks the folder or,
// written by an earlier version, does not, the box names the folder the save
// had emptied: its site, listed again, starts anew. An open cut short after
// it kept what it was to tell, and before the box told it, leaves the next
// open to tell that too, though the next no longer sees the emptied folder
// under its removing name.
TEST_F(SiteFiles, WhatAnOpenCutShortSetOutToTellIsToldByTheNext)
{
    boxes().setFailureHandler({});
    int row = 0;
    for (const bool earlierVersion : {false, true})
        for (const bool cutShort : {false, true}) {
            SCOPED_TRACE(std::string(earlierVersion ? "a record of an earlier version" : "a record of this version") +
                         (cutShort ? ", an open cut short first" : ""));
            auto db = newDatabase(QStringLiteral("Plant%1").arg(++row));
            const QString path = db->GetPath();
            addSite(*db, QStringLiteral("Alpha"));
            KSysSiteModel *gone = addSite(*db, QStringLiteral("Gone"));
            const QString goneFolder = gone->getSiteDirectory();
            ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
            const QByteArray replaced = fileBytes(path);
            ASSERT_TRUE(db->DeleteNode(gone, true));
            {
                StopSaveAt at("deleted site folder moved aside");
                EXPECT_THROW(db->Save(true), Stopped);
            }
            db.reset();
            const QString record = KSiteDatabase::SaveRecordPath(path);
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
            // Cut short as it removed the folder: its files are gone, not the folder.
            const QString removing =
                QFileInfo(goneFolder).absolutePath() + QStringLiteral("/.removing-") + QFileInfo(goneFolder).fileName();
            QDirIterator files(removing, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext())
                ASSERT_TRUE(QFile::remove(files.next()));
            if (earlierVersion) {
                // Its words without marks, written when the save wrote it.
                QList<QByteArray> lines = fileBytes(record).split('\n');
                for (QByteArray &line : lines) {
                    const QList<QByteArray> words = line.split(' ');
                    if (words.first() == "delete" || words.first() == "end")
                        line = words.mid(0, words.first() == "end" ? 1 : 3).join(' ');
                }
                writeBytes(record, lines.join('\n'));
                const timespec times[2] = {st.st_atim, st.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record).constData(), times, 0), 0);
            }
            writeBytes(path, replaced); // the user puts back the file the save replaced
            if (cutShort) {
                const RenameStops stops(
                    [](const QString &, const QString &to) { return to.endsWith(QLatin1String("-save-record")); });
                KSiteDatabase first;
                EXPECT_THROW(first.Open(path), Stopped);
                ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral(".save-notice")));
            }
            boxes().clear();
            KSiteDatabase again;
            ASSERT_TRUE(again.Open(path));
            QStringList lines;
            for (const auto &box : boxes().boxes())
                lines << box.text.split(QLatin1Char('\n'));
            EXPECT_EQ(lines.count(QDir::toNativeSeparators(goneFolder)), 1) << lines.join(u'\n').toStdString();
            EXPECT_TRUE(lines.join(u'\n').contains(u"removed already")) << lines.join(u'\n').toStdString();
            EXPECT_EQ(lines.count(QDir::toNativeSeparators(path + QStringLiteral(".unfinished-save-record"))), 1)
                << lines.join(u'\n').toStdString();
            EXPECT_EQ(siteNames(again), QStringList({"Alpha", "New Site"}));
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".save-notice")));
        }
}

// An open cut short between the folders of two deleted sites it gave back,
// of a save whose record lost only its hash: the folder it had moved aside
// already, written in since the save found it, is named by the next open.
TEST_F(SiteFiles, AFolderAnOpenCutShortMovedAsideIsNamedByTheNext)
{
    boxes().setFailureHandler({});
    auto db = newDatabase();
    const QString path = db->GetPath();
    addSite(*db, QStringLiteral("Alpha"));
    QStringList folders;
    for (const char *name : {"First", "Second"})
        folders << addSite(*db, QLatin1String(name))->getSiteDirectory();
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QByteArray replaced = fileBytes(path);
    for (const char *name : {"First", "Second"})
        ASSERT_TRUE(db->DeleteNode(db->FindSite(QLatin1String(name)), true));
    int moved = 0;
    KSiteDatabase::SetSaveStepForTest([&](const QString &at) {
        if (at == QLatin1String("deleted site folder moved aside") && ++moved == 2)
            throw Stopped{};
    });
    EXPECT_THROW(db->Save(true), Stopped);
    KSiteDatabase::SetSaveStepForTest({});
    db.reset();
    // Written in since (its history and reports), and its name taken.
    for (const QString &folder : folders)
        writeBytes(QFileInfo(folder).absolutePath() + QStringLiteral("/.removing-") + QFileInfo(folder).fileName() +
                       QStringLiteral("/reports.txt"),
                   "written since");
    writeBytes(folders[0] + QStringLiteral("/taken.txt"), "another's");
    // Only the hash of the record damaged, as the save wrote it.
    const QString record = KSiteDatabase::SaveRecordPath(path);
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
    QByteArray bytes = fileBytes(record);
    bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == '0' ? '1' : '0';
    writeBytes(record, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record).constData(), times, 0), 0);
    writeBytes(path, replaced); // the user puts back the file the save replaced
    {
        bool first = false;
        const RenameStops stops([&first](const QString &from, const QString &) {
            if (first)
                return true;
            first = from.contains(QLatin1String(".removing-"));
            return false;
        });
        KSiteDatabase cut;
        EXPECT_THROW(cut.Open(path), Stopped);
    }
    const QStringList aside =
        QDir(QFileInfo(folders[0]).absolutePath()).entryList({QStringLiteral("*.unfinished-save*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1) << aside.join(u' ').toStdString();
    const QString asideFolder = QFileInfo(folders[0]).absolutePath() + QLatin1Char('/') + aside.front();
    boxes().clear();
    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));
    QStringList lines;
    for (const auto &box : boxes().boxes())
        lines << box.text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.count(QDir::toNativeSeparators(asideFolder)), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(fileBytes(asideFolder + QStringLiteral("/reports.txt")), "written since");
    // The file in place is the one that save replaced, and the box says so.
    EXPECT_FALSE(lines.join(u'\n').contains(u"neither the file that save replaced")) << lines.join(u'\n').toStdString();
}

// A damaged settings file read from its previous version: until the user is
// told, every open tells. The open whose own save put the previous version
// back is cut short before its report is done: the next open's box says what
// became of the damaged file, by the name it was kept under (a dated copy of
// that name there already, of other bytes, is not it).
TEST_F(SiteFiles, ASettingsFileReadFromItsPreviousVersionIsToldUntilAnOpenIsDone)
{
    struct ClockReset {
        ~ClockReset() { zen::Clock::setSource({}); }
    } clockReset;
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
    boxes().setFailureHandler({});
    SettingsFields before;
    before.host = QStringLiteral("pool3-before.example.net");
    const QByteArray previous = settingsFile(16, before);
    const QByteArray damaged = settingsFile(16, SettingsFields{}).left(30);
    for (const bool clash : {false, true}) {
        SCOPED_TRACE(clash ? "a dated copy of that name there" : "its dated name free");
        QDir(m_folder + QStringLiteral("/Plant")).removeRecursively();
        for (const QString &name : QDir(m_folder).entryList({QStringLiteral("Plant*")}, QDir::Files | QDir::Hidden))
            QFile::remove(m_folder + QLatin1Char('/') + name);
        const QString path = writeDatabase(ZnFile{});
        const QString folder = m_folder + QStringLiteral("/Plant/site0000");
        const QString file = folder + QStringLiteral("/syscnfg.kss");
        writeBytes(file, damaged);
        writeBytes(file + QStringLiteral(".old"), previous);
        if (clash)
            writeBytes(folder + QStringLiteral("/syscnfg_260305_0.kss"), "another day's");
        const QString kept =
            folder + (clash ? QStringLiteral("/syscnfg_260305_0_2.kss") : QStringLiteral("/syscnfg_260305_0.kss"));
        {
            StopSaveAt at("new files written");
            KSiteDatabase cut;
            EXPECT_THROW(cut.Open(path), Stopped);
        }
        EXPECT_EQ(fileBytes(kept), damaged);
        EXPECT_EQ(fileBytes(file), previous);
        boxes().clear();
        {
            KSiteDatabase db;
            ASSERT_TRUE(db.Open(path));
            EXPECT_EQ(db.Sites().front()->GetIPAddress(), before.host);
        }
        ASSERT_EQ(boxes().boxes().size(), 1);
        const QString box = boxes().boxes().first().text;
        EXPECT_TRUE(box.contains(u"damaged settings file") && box.contains(QDir::toNativeSeparators(kept)))
            << box.toStdString();
        if (clash) {
            EXPECT_EQ(fileBytes(folder + QStringLiteral("/syscnfg_260305_0.kss")), "another day's");
        }
        // Told: the open after says nothing.
        boxes().clear();
        KSiteDatabase third;
        ASSERT_TRUE(third.Open(path));
        EXPECT_TRUE(boxes().boxes().isEmpty());
    }
    // An open not cut short names in its report the name the copy is kept under.
    QDir(m_folder + QStringLiteral("/Plant")).removeRecursively();
    const QString path = writeDatabase(ZnFile{});
    const QString folder = m_folder + QStringLiteral("/Plant/site0000");
    writeBytes(folder + QStringLiteral("/syscnfg.kss"), damaged);
    writeBytes(folder + QStringLiteral("/syscnfg.kss.old"), previous);
    writeBytes(folder + QStringLiteral("/syscnfg_260305_0.kss"), "another day's");
    KSiteDatabase db;
    ASSERT_TRUE(db.Open(path));
    const QString report = QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
    EXPECT_TRUE(report.contains(QDir::toNativeSeparators(folder + QStringLiteral("/syscnfg_260305_0_2.kss"))))
        << report.toStdString();
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/syscnfg_260305_0_2.kss")), damaged);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".save-notice")));
}

// A settings file missing before a save has no previous version after it:
// a "syscnfg.kss.old" from before is not left to pass for one. Nor has a new
// site's, whose empty placeholder is no version of it.
TEST_F(SiteFiles, ASettingsFileMissingBeforeASaveKeepsNoOldVersion)
{
    auto db = newDatabase();
    KSysSiteModel *alpha = addSite(*db, QStringLiteral("Alpha"));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_EQ(QDir(alpha->getSiteDirectory()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("syscnfg.kss")});
    alpha->m_notes = QStringLiteral("second");
    alpha->SetModifiedFlag(true);
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QString file = alpha->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    ASSERT_TRUE(QFileInfo::exists(file + QStringLiteral(".old")));
    ASSERT_TRUE(QFile::remove(file));
    alpha->m_notes = QStringLiteral("third");
    alpha->SetModifiedFlag(true);
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_TRUE(fileBytes(file).contains("third"));
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".old")));
}

// At fleet size the box of a save set aside sums its list up and names the
// check report, which holds every file whole.
TEST_F(SiteFiles, ALongListIsSummedUpInTheBoxAndWholeInTheReport)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    std::vector<KSysSiteModel *> sites;
    for (int i = 0; i < 30; ++i)
        sites.push_back(addSite(*db, QStringLiteral("Site %1").arg(i)));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QByteArray usersCopy = fileBytes(path);
    for (KSysSiteModel *site : sites) {
        site->m_notes = QStringLiteral("new notes");
        site->SetModifiedFlag(true);
    }
    // A new site: the database the save writes is not the one the user puts back.
    sites.push_back(addSite(*db, QStringLiteral("Site 30")));
    {
        StopSaveAt at("database placed");
        EXPECT_THROW(db->Save(false), Stopped);
    }
    QStringList aside;
    for (KSysSiteModel *site : sites)
        aside << QDir::toNativeSeparators(site->getSiteDirectory() + QStringLiteral("/syscnfg.kss.unfinished-save"));
    db.reset();
    writeBytes(path, usersCopy);

    boxes().clear();
    boxes().expect(IDOK, QStringLiteral("set aside"));
    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));
    ASSERT_EQ(boxes().boxes().size(), 1);
    const QString box = boxes().boxes().front().text;
    const QString report = QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
    qsizetype inBox = 0;
    for (const QString &file : aside) {
        EXPECT_TRUE(report.contains(file)) << file.toStdString();
        inBox += box.contains(file) ? 1 : 0;
    }
    EXPECT_EQ(inBox, KSiteDBReport::kBoxListLines);
    EXPECT_TRUE(box.contains(QStringLiteral("more, all listed in the check report %1")
                                 .arg(QDir::toNativeSeparators(KSiteDBReport::ReportPath(path)))))
        << box.toStdString();
    again.Discard();
    // The list stays where the box said through the openings after, for as
    // long as what it names is there.
    for (int open = 0; open < 2; ++open) {
        KSiteDatabase later;
        ASSERT_TRUE(later.Open(path));
        const QString now = QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
        for (const QString &file : aside)
            EXPECT_TRUE(now.contains(file)) << file.toStdString();
    }
    // The user removes half the settings files set aside: each line carries
    // on while what it names is there, and the others go.
    for (qsizetype i = 0; i < aside.size(); i += 2)
        ASSERT_TRUE(QFile::remove(QDir::fromNativeSeparators(aside[i])));
    for (int open = 0; open < 2; ++open) {
        KSiteDatabase later;
        ASSERT_TRUE(later.Open(path));
        const QStringList now =
            QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path))).remove(QLatin1Char('\r')).split(u'\n');
        for (qsizetype i = 0; i < aside.size(); ++i)
            EXPECT_EQ(now.contains(aside[i]), i % 2 == 1) << aside[i].toStdString();
        const QRegularExpression head(QStringLiteral("^The (\\d+) lines below stay in this report"));
        for (qsizetype at = 0; at < now.size(); ++at)
            if (const QRegularExpressionMatch match = head.match(now[at]); match.hasMatch()) {
                // Its head counts the lines it still holds: the list ends
                // where the earlier openings' part of the report does.
                const qsizetype end = at + 1 + match.captured(1).toLongLong();
                ASSERT_LT(end, now.size());
                EXPECT_EQ(now[end], QString(79, QLatin1Char('-')));
                EXPECT_TRUE(now.mid(at + 1, end - at - 1).join(u'\n').contains(u"set aside as:"));
            }
    }
    // The user removes what was set aside.
    for (const QString &file : leftoversBelow(m_folder))
        ASSERT_TRUE(QFile::remove(file));
    for (int open = 0; open < 2; ++open) {
        KSiteDatabase later;
        ASSERT_TRUE(later.Open(path));
    }
    EXPECT_FALSE(QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path))).contains(aside.front()));
}

// A copy of a log database stopped on the way leaves its scratch folder in
// the site folder it was copying to: the next open removes it, unless a copy
// still running holds it.
TEST_F(SiteFiles, TheScratchFolderOfAStoppedLogCopyIsRemoved)
{
    auto db = newDatabase();
    const QString path = db->GetPath();
    // As an import stopped while it copied leaves the new site's folder.
    const QString site = db->GetSiteFolderBase() + QStringLiteral("/site0007");
    const QString abandoned = site + QStringLiteral("/.copy-Ab3dE9"), held = site + QStringLiteral("/.copy-Zx81Qp");
    for (const QString &scratch : {abandoned, held})
        writeBytes(scratch + QStringLiteral("/logs.db"), QByteArray(4096, 'x'));
    ASSERT_TRUE(db->Close());
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));
    ::close(fd);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFileInfo::exists(held + QStringLiteral("/logs.db")));
}

// A lock file a crash left in a folder the user may not write in keeps him
// out for the folder's sake, not another program's, and the box says so.
TEST_F(SiteFiles, AStaleLockInAFolderThatCannotBeWrittenNamesTheFolder)
{
    // Root writes in any folder: the open runs as a user who may not.
    constexpr uid_t kNobody = 65534;
    const bool asRoot = ::geteuid() == 0;
    QTemporaryDir top(QDir::tempPath() + QStringLiteral("/zenthora-readonly-XXXXXX"));
    ASSERT_TRUE(top.isValid());
    QFile::setPermissions(top.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString folder = top.path() + QStringLiteral("/db");
    const QString path = folder + QStringLiteral("/Plant.zn");
    writeBytes(path, ZnFile{}.bytes());
    // The lock of a program that is gone.
    const pid_t crashed = ::fork();
    ASSERT_GE(crashed, 0);
    if (crashed == 0) {
        QLockFile lock(path + QStringLiteral(".lock"));
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(crashed, &status, 0);
    ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral(".lock")));
    if (asRoot) {
        for (const QString &file : {folder, path, path + QStringLiteral(".lock")})
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kNobody, kNobody), 0);
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
    auto namesTheFolder = [&] {
        boxes().clear();
        boxes().setFailureHandler({});
        const bool canOpen = KSiteDatabase::CanOpen(path);
        KSiteDatabase db;
        const bool opened = db.Open(path);
        int folderBoxes = 0;
        for (const auto &box : boxes().boxes())
            folderBoxes += box.text.contains(QStringLiteral("you may not write in its folder"));
        return !canOpen && !opened && folderBoxes == 2;
    };
    if (!asRoot) {
        EXPECT_TRUE(namesTheFolder());
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            ::_exit(namesTheFolder() ? 0 : 1);
        }
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

// What happens in the database's folder between a save cut short and the
// next open of that database.
enum class Meanwhile {
    Nothing,
    SameDatabaseCutShortToo, // its open, completing the save, is cut short in turn
    BackupChangesADeletedSite,
    CopyDeletesASiteTheSaveRewrites,
    UsersFilePutBack, // the bytes the save replaced, written into the database file
    NewFileRenamedIntoPlace,
    CopyAddsASite, // as Import Site does
    // A copy deletes the renamed site with its folder; then the database's
    // open is cut short once the record is set aside or removed.
    CopyDeletesThenOpenCutShort,
    // The same, the open cut short as it finishes the save.
    CopyDeletesThenOpenCutShortEarlier,
};

struct CutShortCase {
    const char *step;
    bool databasePlaced; // by the save, before it was stopped
    Meanwhile meanwhile;
    int fleet = 0; // sites beside the three, each rewritten by the save
};

void PrintTo(const CutShortCase &c, std::ostream *os)
{
    static const char *const meanwhile[] = {
        "nothing",
        "the same database opened, that open cut short too",
        "its backup opened, the deleted site's settings changed and saved there",
        "a copy opened, the renamed site deleted there with its folder and saved",
        "the file the save replaced put back in place",
        "the database moved away and its new file renamed into place by hand",
        "a copy opened, a site added there and saved",
        "a copy opened, the renamed site deleted there with its folder and saved, then the same database "
        "opened, that open cut short as the record went",
        "a copy opened, the renamed site deleted there with its folder and saved, then the same database "
        "opened, that open cut short as it finished the save",
    };
    *os << "a save";
    if (c.fleet)
        *os << " of " << c.fleet + 3 << " sites";
    *os << " stopped at \"" << c.step << "\", then " << meanwhile[int(c.meanwhile)];
}

std::vector<CutShortCase> cutShortRows()
{
    const std::pair<const char *, bool> steps[] = {
        {"save recorded", false},  {"settings file placed", false},       {"database placed", true},
        {"backups rotated", true}, {"previous settings file kept", true}, {"deleted site folder moved aside", true},
        {"deleted sites removed", true},
    };
    std::vector<CutShortCase> rows;
    for (const auto &[step, placed] : steps)
        for (int m = 0; m <= int(Meanwhile::CopyDeletesThenOpenCutShortEarlier); ++m)
            if (!placed || Meanwhile(m) != Meanwhile::NewFileRenamedIntoPlace) // no new file left to rename
                rows.push_back({step, placed, Meanwhile(m)});
    // A fleet's save: its record holds a line for each of its sites.
    rows.push_back({"save recorded", false, Meanwhile::Nothing, 10000});
    rows.push_back({"database placed", true, Meanwhile::UsersFilePutBack, 2000});
    return rows;
}

std::string cutShortRowName(const ::testing::TestParamInfo<CutShortCase> &info)
{
    static const char *const meanwhile[] = {"Nothing",     "SameCutShort", "BackupChanged",
                                            "CopyDeleted", "UserPutBack",  "NewRenamedIn", "CopyAdded",
                                            "CopyDeletedThenCutShort", "CopyDeletedThenCutShortEarlier"};
    std::string step;
    bool upper = true;
    for (const char *c = info.param.step; *c; ++c) {
        if (*c == ' ') {
            upper = true;
            continue;
        }
        step += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return step + "_" + meanwhile[int(info.param.meanwhile)] +
           (info.param.fleet ? "_Fleet" + std::to_string(info.param.fleet) : "");
}

// The database files and the settings files below `folder`, by path.
QMap<QString, QByteArray> userFilesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString name = QFileInfo(file).fileName();
        if (name == QLatin1String("syscnfg.kss") || name == QLatin1String("Plant.zn")) {
            QFile f(file);
            files.insert(file, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        }
    }
    return files;
}

class CutShortSave : public SiteDbTest, public ::testing::WithParamInterface<CutShortCase> {};

// The open after a save cut short at any step, whatever was done in the
// folder meanwhile: the database opens; what was changed since the save was
// recorded is neither replaced nor removed; the user finds one save's
// generation, the other one set aside; and a box names what went aside.
TEST_P(CutShortSave, TheNextOpenCompletesOnlyWhatTheSaveLeft)
{
    const CutShortCase &c = GetParam();
    boxes().setFailureHandler({});
    std::unique_ptr<KSiteDatabase> db;
    KSysSiteModel *alpha = nullptr, *beta = nullptr, *gone = nullptr;
    if (c.fleet) {
        const QString fleet = writeFleet(m_folder, c.fleet, {"Alpha", "Beta", "Gone"});
        db = std::make_unique<KSiteDatabase>();
        ASSERT_TRUE(db->Open(fleet));
        alpha = db->FindSite(QStringLiteral("Alpha"));
        beta = db->FindSite(QStringLiteral("Beta"));
        gone = db->FindSite(QStringLiteral("Gone"));
    } else {
        db = newDatabase();
        alpha = addSite(*db, QStringLiteral("Alpha"));
        beta = addSite(*db, QStringLiteral("Beta"));
        gone = addSite(*db, QStringLiteral("Gone"));
    }
    ASSERT_TRUE(alpha && beta && gone);
    const QString path = db->GetPath();
    ASSERT_NE(db->Save(false), KSiteDatabase::SaveResult::Failed);
    QFile::remove(KSiteDatabase::BackupPath(path, 1));
    ASSERT_TRUE(QFile::copy(path, KSiteDatabase::BackupPath(path, 1))); // as an earlier open left it
    const QByteArray replaced = fileBytes(path);
    const QString alphaFolder = alpha->getSiteDirectory(), goneFolder = gone->getSiteDirectory();
    const QString goneFolderName = gone->GetFolderName();
    const QString betaFile = beta->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    const QByteArray betaSaved = fileBytes(betaFile);
    alpha->SetName(QStringLiteral("Alpha renamed"));
    for (KSysSiteModel *site : db->Sites())
        if (site == beta || site->GetName().startsWith(QLatin1String("Fleet "))) {
            site->m_notes = QStringLiteral("new notes");
            site->SetModifiedFlag(true);
        }
    ASSERT_TRUE(db->DeleteNode(gone, true));
    addSite(*db, QStringLiteral("Added"));
    {
        StopSaveAt stop(c.step);
        EXPECT_THROW(db->Save(true), Stopped);
    }
    db.reset();
    const QByteArray written = fileBytes(c.databasePlaced ? path : KSiteDatabase::NewFilePath(path));
    const QString removingFolder =
        QFileInfo(goneFolder).absolutePath() + QStringLiteral("/.removing-") + goneFolderName;
    QString copysFolder;
    const QMap<QString, QByteArray> atRecord = userFilesBelow(m_folder);

    switch (c.meanwhile) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::SameDatabaseCutShortToo: {
        StopSaveAt stop("backups rotated");
        KSiteDatabase first;
        EXPECT_THROW(first.Open(path), Stopped);
        break;
    }
    case Meanwhile::BackupChangesADeletedSite: {
        KSiteDatabase backup;
        ASSERT_TRUE(backup.Open(KSiteDatabase::BackupPath(path, 1)));
        KSysSiteModel *site = nullptr;
        for (KSysSiteModel *s : backup.Sites())
            if (s->GetFolderName() == goneFolderName)
                site = s;
        ASSERT_TRUE(site);
        site->m_notes = QStringLiteral("notes of the backup");
        site->SetModifiedFlag(true);
        ASSERT_EQ(backup.Save(false), KSiteDatabase::SaveResult::Saved);
        ASSERT_TRUE(backup.Close());
        break;
    }
    case Meanwhile::CopyDeletesASiteTheSaveRewrites:
    case Meanwhile::CopyDeletesThenOpenCutShort:
    case Meanwhile::CopyDeletesThenOpenCutShortEarlier: {
        const QString copy = m_folder + QStringLiteral("/Plant copy.zn");
        ASSERT_TRUE(QFile::copy(path, copy));
        KSiteDatabase other;
        ASSERT_TRUE(other.Open(copy));
        KSysSiteModel *site = nullptr;
        for (KSysSiteModel *s : other.Sites())
            if (s->getSiteDirectory() == alphaFolder)
                site = s;
        ASSERT_TRUE(site);
        ASSERT_TRUE(other.DeleteNode(site, true));
        ASSERT_EQ(other.Save(false), KSiteDatabase::SaveResult::Saved);
        ASSERT_TRUE(other.Close());
        ASSERT_FALSE(QFileInfo::exists(alphaFolder));
        if (c.meanwhile != Meanwhile::CopyDeletesASiteTheSaveRewrites) {
            const bool earlier = c.meanwhile == Meanwhile::CopyDeletesThenOpenCutShortEarlier;
            KSiteDatabase::SetSaveStepForTest([earlier](const QString &at) {
                if (at == QLatin1String("unfinished save set aside") || at == QLatin1String("save record removed") ||
                    (earlier && at == QLatin1String("backups rotated")))
                    throw Stopped{};
            });
            KSiteDatabase first;
            EXPECT_THROW(first.Open(path), Stopped);
            KSiteDatabase::SetSaveStepForTest({});
            EXPECT_EQ(QFileInfo::exists(KSiteDatabase::SaveRecordPath(path)), earlier && c.databasePlaced);
        }
        break;
    }
    case Meanwhile::UsersFilePutBack:
        writeBytes(path, replaced);
        break;
    case Meanwhile::NewFileRenamedIntoPlace:
        ASSERT_TRUE(QFile::rename(path, m_folder + QStringLiteral("/Plant moved away.zn")));
        ASSERT_TRUE(QFile::rename(KSiteDatabase::NewFilePath(path), path));
        break;
    case Meanwhile::CopyAddsASite: {
        const QString copy = m_folder + QStringLiteral("/Plant copy.zn");
        ASSERT_TRUE(QFile::copy(path, copy));
        KSiteDatabase other;
        ASSERT_TRUE(other.Open(copy));
        const bool removing = QFileInfo(removingFolder).isDir();
        copysFolder = addSite(other, QStringLiteral("Imported"))->getSiteDirectory();
        // The name of a folder still being removed is not free.
        EXPECT_FALSE(removing && copysFolder == goneFolder);
        ASSERT_EQ(other.Save(false), KSiteDatabase::SaveResult::Saved);
        ASSERT_TRUE(other.Close());
        break;
    }
    }
    const QMap<QString, QByteArray> beforeOpen = userFilesBelow(m_folder);
    // A deleted site's folder under its removing name gets its name back when
    // the save goes aside.
    const bool alphaThere = QFileInfo::exists(alphaFolder),
               goneThere = QFileInfo::exists(goneFolder) || QFileInfo(removingFolder).isDir();

    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));

    // Nothing changed since the save was recorded was replaced or removed: a
    // settings file is in place (or, rewritten by this open, its ".old"), the
    // database file in place or its first backup.
    for (auto it = beforeOpen.begin(); it != beforeOpen.end(); ++it) {
        if (atRecord.value(it.key()) == it.value() && atRecord.contains(it.key()))
            continue;
        SCOPED_TRACE(it.key().toStdString());
        const QString kept = it.key() == path ? KSiteDatabase::BackupPath(path, 1) : it.key() + QStringLiteral(".old");
        EXPECT_TRUE(fileBytes(it.key()) == it.value() || fileBytes(kept) == it.value());
    }
    if (c.meanwhile == Meanwhile::BackupChangesADeletedSite) {
        EXPECT_TRUE(fileBytes(goneFolder + QStringLiteral("/syscnfg.kss")).contains("notes of the backup"));
    }

    // One save's generation; the set-aside files hold the other.
    const bool newTree = again.FindSite(QStringLiteral("Added")) != nullptr;
    const QString alphaName =
        alphaThere ? (newTree ? QStringLiteral("Alpha renamed") : QStringLiteral("Alpha")) : QStringLiteral("New Site");
    QStringList expected{QStringLiteral("Beta"), alphaName};
    expected << (newTree ? QStringLiteral("Added") : goneThere ? QStringLiteral("Gone") : QStringLiteral("New Site"));
    expected.sort();
    QStringList names;
    int fleetNotes = 0;
    for (const KSysSiteModel *site : again.Sites()) {
        if (!site->GetName().startsWith(QLatin1String("Fleet ")))
            names << site->GetName();
        else if (site->m_notes == (newTree ? QLatin1String("new notes") : SettingsFields().notes))
            ++fleetNotes;
    }
    names.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(fleetNotes, c.fleet);
    const KSysSiteModel *betaNow = again.FindSite(QStringLiteral("Beta"));
    ASSERT_TRUE(betaNow);
    const QStringList aside = leftoversBelow(m_folder);
    for (const QString &file : aside)
        if (!file.contains(QLatin1String("unfinished-save")))
            ADD_FAILURE() << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(KSiteDatabase::SaveRecordPath(path)));
    if (newTree) {
        EXPECT_EQ(betaNow->m_notes, QStringLiteral("new notes"));
        EXPECT_EQ(fileBytes(betaFile + QStringLiteral(".old")), betaSaved);
        EXPECT_EQ(QFileInfo::exists(goneFolder),
                  c.meanwhile == Meanwhile::BackupChangesADeletedSite || copysFolder == goneFolder);
    } else {
        EXPECT_EQ(fileBytes(betaFile), betaSaved);
        bool betaAside = false, treeAside = false;
        for (const QString &file : aside) {
            betaAside = betaAside || (file.startsWith(betaFile) && fileBytes(file).contains("new notes"));
            treeAside = treeAside || fileBytes(file) == written;
        }
        EXPECT_TRUE(betaAside);
        // Unless the user wrote over it.
        EXPECT_TRUE(treeAside || c.meanwhile == Meanwhile::UsersFilePutBack);
    }

    // A box names whatever went aside or was left as it was found.
    QString shown;
    for (const auto &box : boxes().boxes())
        shown += box.text + QLatin1Char('\n');
    // A fleet's list is summed up in the box, and whole in the check report
    // the box names.
    if (const QString report = KSiteDBReport::ReportPath(path); shown.contains(QDir::toNativeSeparators(report)))
        shown += QString::fromUtf8(fileBytes(report));
    QStringList named = aside;
    // A deleted site's folder under its removing name is the save's: gone with
    // it, or named.
    if (QFileInfo::exists(removingFolder))
        named << removingFolder;
    if (newTree && QFileInfo::exists(goneFolder))
        named << goneFolder;
    if (newTree && !alphaThere)
        named << alphaFolder + QStringLiteral("/syscnfg.kss");
    int unnamed = 0;
    for (const QString &name : named)
        if (!shown.contains(QDir::toNativeSeparators(name)) && ++unnamed <= 5)
            ADD_FAILURE() << "not named: " << name.toStdString();
    EXPECT_EQ(unnamed, 0);
    EXPECT_EQ(named.isEmpty(), shown.isEmpty()) << shown.left(2000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, CutShortSave, ::testing::ValuesIn(cutShortRows()), cutShortRowName);

} // namespace

namespace {

// Stops whatever runs (a save, an open) as a crash would, at the `at`-th step
// or rename from now on; one that ends before that is not stopped.
struct StopAtEvent {
    explicit StopAtEvent(int at)
    {
        auto count = std::make_shared<int>(0);
        KSiteDatabase::SetSaveStepForTest([count, at](const QString &) {
            if (++*count == at)
                throw Stopped{};
        });
        KSiteDatabase::SetRenameForTest([count, at](const QString &from, const QString &to) -> bool {
            if (++*count == at)
                throw Stopped{};
            return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        });
    }
    ~StopAtEvent()
    {
        KSiteDatabase::SetSaveStepForTest({});
        KSiteDatabase::SetRenameForTest({});
    }
};

// The bytes of every file a user keeps below `folder` (databases, settings,
// logs), by path.
QMap<QString, QByteArray> keptFilesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString name = QFileInfo(file).fileName();
        QFile f(file);
        if ((name == QLatin1String("syscnfg.kss") || name == QLatin1String("logs.mdb") ||
             name == QLatin1String("Plant.zn") || name == QLatin1String("Plant copy.zn")) &&
            f.open(QIODevice::ReadOnly))
            files.insert(file, f.readAll());
    }
    return files;
}

class DrawnCutShortSave : public SiteDbTest, public ::testing::WithParamInterface<int> {};

// The boxes' lines as a user can read them: a list a box sums up is read whole
// in the check report it names, which ends with that list when the box shows.
class WholeListBoxes : public zen::ScriptedMessageBoxes {
public:
    WholeListBoxes()
    {
        setFailureHandler({});
        zen::MessageBoxService::install(this);
    }
    ~WholeListBoxes() override { zen::MessageBoxService::install(&zen::test::boxes()); }
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        static const QRegularExpression more(
            QStringLiteral("^\\.\\.\\. and (\\d+) more, all listed in the check report (.+)$"));
        const QStringList inBox = text.split(QLatin1Char('\n'));
        qsizetype whole = 0;
        QString report;
        for (const QString &line : inBox) {
            const QRegularExpressionMatch match = more.match(line);
            whole += match.hasMatch() ? match.captured(1).toLongLong() : 1;
            if (match.hasMatch())
                report = QDir::fromNativeSeparators(match.captured(2));
        }
        if (report.isEmpty()) {
            m_lines << inBox;
        } else {
            QFile file(report);
            QStringList written = file.open(QIODevice::ReadOnly)
                                      ? QString::fromUtf8(file.readAll()).remove(QLatin1Char('\r')).split(QLatin1Char('\n'))
                                      : QStringList();
            if (!written.isEmpty() && written.last().isEmpty())
                written.removeLast();
            m_lines << written.mid(std::max<qsizetype>(0, written.size() - whole));
        }
        return ScriptedMessageBoxes::showMessage(text, caption, style);
    }
    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// A save cut short at a drawn step, then drawn things done meanwhile (the same
// database opened, its backup, a copy deleting or importing a site, the
// replaced file put back, the database copied elsewhere without its record),
// its record drawn damaged or of an earlier version, a second and a third open
// cut short, a fleet of a drawn size. After a clean open: the database is of
// one generation, nothing the user made is lost, everything set aside is
// named exactly once, and no folder is left hidden.
TEST_P(DrawnCutShortSave, AfterAnyCrashesTheCleanOpenKeepsEveryWord)
{
    const int seed = GetParam();
    std::mt19937 rng(quint32(seed) * 2654435761u);
    auto draw = [&](int n) { return n <= 1 ? 0 : int(rng() % quint32(n)); };
    auto chance = [&](int percent) { return draw(100) < percent; };
    std::ostringstream story;
    story << "seed " << seed;
    WholeListBoxes shownBoxes;

    const int fleets[] = {0, 0, 0, 0, 10, 10, 10, 60, 60, 300, 2000};
    const int fleet = fleets[draw(int(std::size(fleets)))];
    story << ", " << fleet + 3 << " sites";
    const QString path = writeFleet(m_folder, fleet, {"Alpha", "Beta", "Gone"});
    auto db = std::make_unique<KSiteDatabase>();
    ASSERT_TRUE(db->Open(path));
    ASSERT_NE(db->Save(false), KSiteDatabase::SaveResult::Failed);
    QFile::remove(KSiteDatabase::BackupPath(path, 1));
    ASSERT_TRUE(QFile::copy(path, KSiteDatabase::BackupPath(path, 1))); // as an earlier open left it
    const QByteArray replaced = fileBytes(path);
    const QString base = db->GetSiteFolderBase();

    // The edits of the save: a site renamed, some noted, some deleted, one added.
    KSysSiteModel *alpha = db->FindSite(QStringLiteral("Alpha"));
    ASSERT_TRUE(alpha);
    const QString alphaFolder = alpha->getSiteDirectory();
    QSet<QString> noted, deleted;
    QMap<QString, QString> before; // folder -> site name in the replaced tree
    for (KSysSiteModel *site : db->Sites())
        before.insert(site->getSiteDirectory(), site->GetName());
    alpha->SetName(QStringLiteral("Alpha renamed"));
    int extraDeleted = fleet ? draw(fleet / 10 + 2) : 0;
    for (KSysSiteModel *site : db->Sites()) {
        const QString name = site->GetName();
        if (name == QLatin1String("Gone") || (name.startsWith(QLatin1String("Fleet ")) && extraDeleted > 0 &&
                                              chance(50))) {
            extraDeleted -= name != QLatin1String("Gone");
            deleted.insert(site->getSiteDirectory());
        } else if (name == QLatin1String("Beta") || (name.startsWith(QLatin1String("Fleet ")) && chance(50))) {
            site->m_notes = QStringLiteral("new notes");
            site->SetModifiedFlag(true);
            noted.insert(site->getSiteDirectory());
        }
    }
    for (const QString &folder : std::as_const(deleted)) {
        KSysSiteModel *site = nullptr;
        for (KSysSiteModel *s : db->Sites())
            site = s->getSiteDirectory() == folder ? s : site;
        ASSERT_TRUE(site && db->DeleteNode(site, true));
    }
    addSite(*db, QStringLiteral("Added"));
    const int pending = int(noted.size()) + 2; // Alpha and the added site too

    // The first crash, in the save.
    const std::pair<const char *, int> steps[] = {
        {"new files written", 1},
        {"save recorded", 1},
        {"settings file placed", pending},
        {"database placed", 1},
        {"backups rotated", 1},
        {"previous settings file kept", pending - 1},
        {"deleted site folder moved aside", int(deleted.size())},
        {"deleted sites removed", 1},
        {"save record removed", 1},
    };
    const auto &[step, times] = steps[draw(int(std::size(steps)))];
    const int at = 1 + draw(times);
    story << ", a save stopped at \"" << step << "\" #" << at;
    {
        int seen = 0;
        KSiteDatabase::SetSaveStepForTest([&, step = step](const QString &s) {
            if (s == QLatin1String(step) && ++seen == at)
                throw Stopped{};
        });
        try {
            db->Save(true);
        } catch (const Stopped &) {
        }
        KSiteDatabase::SetSaveStepForTest({});
    }
    db.reset();
    const QByteArray written = fileBytes(path) != replaced ? fileBytes(path) : fileBytes(path + QStringLiteral(".new"));

    // Its record damaged, or as an earlier version wrote it.
    const QString record = KSiteDatabase::SaveRecordPath(path);
    if (QFileInfo::exists(record) && chance(40)) {
        QByteArray bytes = fileBytes(record);
        QList<QByteArray> lines = bytes.split('\n');
        switch (draw(4)) {
        case 0:
            story << ", its record cut short";
            bytes = bytes.left(draw(int(bytes.size())));
            break;
        case 3: {
            // Its mark of the file it writes no mark: whether that file is in
            // place, it cannot tell.
            story << ", its record cut inside its mark of the file it writes";
            const qsizetype at = bytes.indexOf("\nwrites ");
            bytes = at < 0 ? QByteArray() : bytes.left(at + 8 + draw(72));
            break;
        }
        case 1: {
            const int lost = 1 + draw(int(lines.size()) - 2);
            story << ", its record's line " << lost << " lost";
            lines.removeAt(lost);
            bytes = lines.join('\n');
            break;
        }
        default:
            story << ", its record of an earlier version";
            for (QByteArray &line : lines) {
                const QList<QByteArray> words = line.split(' ');
                if (words.first() == "place" || words.first() == "delete" || words.first() == "end")
                    line = words.mid(0, words.first() == "place" ? 2 : words.first() == "end" ? 1 : 3).join(' ');
            }
            bytes = lines.join('\n');
        }
        // Written when the save wrote it.
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
        writeBytes(record, bytes);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record).constData(), times, 0), 0);
    }

    // The user renames the folder of sites and opens the database: an open
    // whose record names that folder changes nothing and says so; one that
    // opens without it (no record, or one that names no folder) shows its
    // sites anew. He names his folder back, the one the open made in its
    // place removed.
    const QString renamed = base + QStringLiteral(" sites");
    bool wasRenamed = false;
    if (chance(25)) {
        story << ", the folder of sites renamed, the database opened, the folder named back";
        wasRenamed = true;
        ASSERT_TRUE(QDir().rename(base, renamed));
        const QString report = KSiteDBReport::ReportPath(path);
        KSaveRecord named;
        QString error;
        KSaveRecord::Read(path, named, error);
        const bool names = QFileInfo::exists(record) && named.SiteFolderBases().contains(base);
        QMap<QString, QByteArray> before = everythingBelow(m_folder);
        const qsizetype boxesBefore = shownBoxes.lines().size();
        bool opened = false;
        {
            KSiteDatabase attempt;
            opened = attempt.Open(path);
        }
        EXPECT_NE(opened, names);
        if (!opened) {
            QMap<QString, QByteArray> after = everythingBelow(m_folder);
            before.remove(report);
            after.remove(report);
            EXPECT_TRUE(after == before);
            EXPECT_TRUE(shownBoxes.lines().mid(boxesBefore).join(u'\n').contains(QDir::toNativeSeparators(base)));
        }
        ASSERT_TRUE(QDir(base).removeRecursively());
        ASSERT_TRUE(QDir().rename(renamed, base));
    }
    const QMap<QString, QByteArray> atRecord = keptFilesBelow(m_folder);
    // The save's record as it stands: a record there later with other words is
    // that of an open's own save, made once this one was done.
    const QByteArray saveRecord = fileBytes(record);

    // Meanwhile. Folders whose sites' settings the user changed or lost
    // himself (in another database of the folder); whether he put back the
    // replaced file after the save was done, its settings staying.
    QSet<QString> lostByUser;
    bool savedSettings = false;
    auto deletedFoldersGone = [&] {
        for (const QString &folder : std::as_const(deleted))
            if (!QFileInfo::exists(folder + QStringLiteral("/syscnfg.kss")))
                lostByUser.insert(folder);
    };
    QString earlierReports;
    auto openCutShort = [&](const QString &what) {
        const int event = 1 + draw(40);
        story << ", " << what.toStdString() << " opened, stopped at its event " << event;
        StopAtEvent stop(event);
        KSiteDatabase cut;
        try {
            cut.Open(path);
        } catch (const Stopped &) {
        }
        // An open that ran to its end told in its check report, which the
        // next open writes anew.
        earlierReports += QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
    };
    auto siteAt = [](KSiteDatabase &in, const QString &folder) -> KSysSiteModel * {
        for (KSysSiteModel *site : in.Sites())
            if (site->getSiteDirectory() == folder)
                return site;
        return nullptr;
    };
    // Two databases of an earlier version beside it, whose folder names both
    // stored as "?????", and one whose folder the user renamed as a box advised.
    const QString zavod = QStringLiteral("\u0417\u0430\u0432\u043E\u0434");
    const QString sklad = QStringLiteral("\u0421\u043A\u043B\u0430\u0434");
    bool earlierVersion = false;
    for (int n = draw(3); n > 0; --n) {
        switch (draw(7)) {
        case 6: {
            story << ", databases of an earlier version beside it, a copy, its folder renamed as the box advised";
            if (earlierVersion)
                break;
            earlierVersion = true;
            for (const QString &title : {zavod, sklad}) {
                ZnFile zn;
                zn.folder = title;
                writeBytes(m_folder + QLatin1Char('/') + title + QStringLiteral(".zn"), zn.bytes());
                SettingsFields fields;
                fields.name = title == sklad ? QStringLiteral("Sklad Pool") : QStringLiteral("Zavod Pool");
                writeBytes(m_folder + QLatin1Char('/') + title + QStringLiteral("/site0000/syscnfg.kss"),
                           settingsFile(16, fields));
            }
            const QString copy = m_folder + QLatin1Char('/') + zavod + QStringLiteral(" copy.zn");
            ASSERT_TRUE(QFile::copy(m_folder + QLatin1Char('/') + zavod + QStringLiteral(".zn"), copy));
            {
                KSiteDatabase refused;
                ASSERT_FALSE(refused.Open(copy));
            }
            ASSERT_TRUE(QDir(m_folder).rename(zavod, zavod + QStringLiteral(" copy")));
            KSiteDatabase other;
            ASSERT_TRUE(other.Open(copy));
            ASSERT_EQ(other.Sites().size(), 1u);
            ASSERT_TRUE(other.DeleteNode(other.Sites().front(), true));
            ASSERT_EQ(other.Save(false), KSiteDatabase::SaveResult::Saved);
            other.Discard();
            break;
        }
        case 0: {
            story << ", its backup opened";
            const QString backup = KSiteDatabase::BackupPath(path, 1);
            if (!QFileInfo::exists(backup))
                break;
            deletedFoldersGone();
            KSiteDatabase other;
            ASSERT_TRUE(other.Open(backup));
            if (chance(50)) {
                story << ", a deleted site changed there";
                lostByUser.insert(*deleted.begin());
                if (KSysSiteModel *site = siteAt(other, *deleted.begin())) {
                    site->m_notes = QStringLiteral("notes of the backup");
                    site->SetModifiedFlag(true);
                    other.Save(false);
                }
            }
            other.Discard();
            break;
        }
        case 1: {
            story << ", a copy opened, Alpha deleted there with its folder";
            const QString copy = m_folder + QStringLiteral("/Plant copy.zn");
            QFile::remove(copy);
            ASSERT_TRUE(QFile::copy(path, copy));
            deletedFoldersGone();
            KSiteDatabase other;
            ASSERT_TRUE(other.Open(copy));
            if (KSysSiteModel *site = siteAt(other, alphaFolder)) {
                ASSERT_TRUE(other.DeleteNode(site, true));
                if (other.Save(false) == KSiteDatabase::SaveResult::Saved && !QFileInfo::exists(alphaFolder))
                    lostByUser.insert(alphaFolder);
            }
            other.Discard();
            break;
        }
        case 2: {
            story << ", a copy opened, a site imported there";
            const QString copy = m_folder + QStringLiteral("/Plant copy.zn");
            if (!QFileInfo::exists(copy)) {
                ASSERT_TRUE(QFile::copy(path, copy));
            }
            deletedFoldersGone();
            KSiteDatabase other;
            ASSERT_TRUE(other.Open(copy));
            KSysSiteModel *site = addSite(other, QStringLiteral("Imported"));
            writeBytes(site->getSiteDirectory() + QStringLiteral("/logs.mdb"), "imported history");
            other.Save(false);
            other.Discard();
            break;
        }
        case 3:
            story << ", the replaced file put back";
            if ((!QFileInfo::exists(record) || fileBytes(record) != saveRecord) && fileBytes(path) == written) {
                savedSettings = true;
                deletedFoldersGone();
            }
            writeBytes(path, replaced);
            break;
        case 4: {
            story << ", the database and its sites copied elsewhere without its record, and opened there";
            const QString elsewhere = m_folder + QStringLiteral("/elsewhere");
            if (QFileInfo::exists(elsewhere))
                break;
            QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString from = it.next();
                const QString to = elsewhere + QStringLiteral("/Plant/") + QDir(base).relativeFilePath(from);
                if (it.fileInfo().isDir()) {
                    QDir().mkpath(to);
                } else {
                    ASSERT_TRUE(QFile::copy(from, to));
                }
            }
            ASSERT_TRUE(QFile::copy(path, elsewhere + QStringLiteral("/Plant.zn")));
            KSiteDatabase other;
            ASSERT_TRUE(other.Open(elsewhere + QStringLiteral("/Plant.zn")));
            other.Discard();
            break;
        }
        default:
            openCutShort(QStringLiteral("the same database"));
        }
    }
    // A settings file the save does not touch damaged, its previous version
    // whole beside it: the opens put that one back, and keep the damaged one.
    QString damagedFolder;
    if (fleet && chance(40)) {
        for (auto it = before.begin(); it != before.end() && damagedFolder.isEmpty(); ++it)
            if (it.value().startsWith(QLatin1String("Fleet ")) && !noted.contains(it.key()) &&
                !deleted.contains(it.key()) && QFileInfo::exists(it.key() + QStringLiteral("/syscnfg.kss")))
                damagedFolder = it.key();
        if (!damagedFolder.isEmpty()) {
            story << ", the settings file of " << before.value(damagedFolder).toStdString() << " damaged";
            const QString file = damagedFolder + QStringLiteral("/syscnfg.kss");
            const QByteArray whole = fileBytes(file);
            writeBytes(file + QStringLiteral(".old"), whole);
            writeBytes(file, whole.left(30));
        }
    }
    const QMap<QString, QByteArray> beforeOpens = keptFilesBelow(m_folder);
    // A second and a third crash, in opens of the database.
    if (chance(50)) {
        openCutShort(QStringLiteral("then the database"));
        if (chance(40))
            openCutShort(QStringLiteral("then the database once more"));
    }
    SCOPED_TRACE(story.str());

    KSiteDatabase again;
    ASSERT_TRUE(again.Open(path));

    const QStringList &shown = shownBoxes.lines();

    // One generation: the save's, or the one before it.
    const bool newTree = again.FindSite(QStringLiteral("Added")) != nullptr;
    QMap<QString, const KSysSiteModel *> sites;
    for (const KSysSiteModel *site : again.Sites())
        sites.insert(site->getSiteDirectory(), site);
    int wrong = 0;
    auto expectSite = [&](const QString &folder, bool listed, const QString &name, const QString &notes) {
        const KSysSiteModel *site = sites.value(folder);
        if (!listed || !site) {
            if (listed != bool(site) && ++wrong <= 5)
                ADD_FAILURE() << folder.toStdString() << (listed ? " not listed" : " listed");
            return;
        }
        if (lostByUser.contains(folder))
            return;
        // A site listed again whose folder the save had removed: a box said so.
        bool told = false;
        for (const QString &line : shown)
            told = told || line.startsWith(QDir::toNativeSeparators(folder));
        if ((site->GetName() != name || site->m_notes != notes) && !(site->GetName() == "New Site" && told) &&
            ++wrong <= 5)
            ADD_FAILURE() << folder.toStdString() << ": " << site->GetName().toStdString() << ", "
                          << site->m_notes.toStdString();
    };
    const QString oldNotes = SettingsFields().notes;
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QString &folder = it.key();
        const bool isNoted = noted.contains(folder);
        const bool saved = newTree || savedSettings;
        const QString name = folder == alphaFolder && saved ? QStringLiteral("Alpha renamed") : it.value();
        expectSite(folder, !(newTree && deleted.contains(folder)), name,
                   isNoted && saved ? QStringLiteral("new notes") : oldNotes);
    }
    EXPECT_EQ(again.Sites().size(), before.size() + (newTree ? 1 : 0) - (newTree ? deleted.size() : 0));
    EXPECT_EQ(wrong, 0);

    // Nothing the user made lost: each file kept before the opens is still
    // there, under its name or another, but for those of the deleted sites as
    // the save found them.
    QSet<QByteArray> now;
    for (const QByteArray &bytes : keptFilesBelow(m_folder))
        now.insert(bytes);
    QDirIterator all(m_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString file = all.next();
        // Kept under another name: a previous version, a set-aside file, a
        // backup, a damaged settings file's dated copy.
        if (file.contains(QLatin1String(".old")) || file.contains(QLatin1String("unfinished-save")) ||
            file.contains(QLatin1String("_backup")) || QFileInfo(file).fileName().startsWith(QLatin1String("syscnfg_")))
            now.insert(fileBytes(file));
    }
    int lost = 0;
    for (auto it = beforeOpens.begin(); it != beforeOpens.end(); ++it) {
        const QString folder = QFileInfo(it.key()).absolutePath();
        if ((deleted.contains(folder) || deleted.contains(QFileInfo(folder).absolutePath() + QLatin1Char('/') +
                                                          QFileInfo(folder).fileName().mid(10))) &&
            atRecord.value(it.key()) == it.value())
            continue;
        // A new site's placeholder; a database file of either generation,
        // whose later backups each open's save may have replaced since.
        if (it.value().isEmpty() || it.value() == replaced || it.value() == written)
            continue;
        if (!now.contains(it.value()) && ++lost <= 5)
            ADD_FAILURE() << "lost: " << it.key().toStdString();
    }
    EXPECT_EQ(lost, 0);

    // Everything set aside named exactly once; nothing hidden, no record left.
    int unnamed = 0;
    QDirIterator aside(m_folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (aside.hasNext()) {
        const QString entry = aside.next();
        const QString name = aside.fileName();
        const QString within = QFileInfo(entry).absolutePath();
        if (name.startsWith(QLatin1String(".removing-")) || name.startsWith(QLatin1String(".copy-")) ||
            name.endsWith(QLatin1String(".journal")))
            ADD_FAILURE() << "left: " << entry.toStdString();
        if ((name.contains(QLatin1String("unfinished-save")) || name.contains(QLatin1String("damaged-save"))) &&
            !within.contains(QLatin1String("unfinished-save"))) {
            // Named where it was when its box showed: in the renamed folder.
            qsizetype times = shown.count(QDir::toNativeSeparators(entry));
            if (wasRenamed && entry.startsWith(base + QLatin1Char('/')))
                times += shown.count(QDir::toNativeSeparators(renamed + entry.mid(base.size())));
            if (times != 1 && ++unnamed <= 5)
                ADD_FAILURE() << "named " << times << " times: " << entry.toStdString();
        }
    }
    EXPECT_EQ(unnamed, 0);

    // A damaged settings file's dated copy is named, by a box of an open cut
    // short after it was made, or by the report of the open that made it.
    if (!damagedFolder.isEmpty()) {
        const QString report = earlierReports + QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path)));
        const QStringList copies =
            QDir(damagedFolder).entryList({QStringLiteral("syscnfg_*_0*.kss")}, QDir::Files, QDir::Name);
        // Or, where a damaged record set aside what changed since it was
        // written, under the set-aside name checked above.
        EXPECT_FALSE(
            copies.isEmpty() &&
            QDir(damagedFolder).entryList({QStringLiteral("syscnfg.kss.unfinished-save*")}, QDir::Files).isEmpty());
        for (const QString &name : copies) {
            const QString shownName = QDir::toNativeSeparators(damagedFolder + QLatin1Char('/') + name);
            bool told = report.contains(shownName);
            for (const QString &line : shown)
                told = told || line.contains(shownName);
            EXPECT_TRUE(told) << shownName.toStdString();
        }
    }
    // Every database on its own folder: the other earlier-version database
    // keeps its site whatever the copy deleted.
    if (earlierVersion) {
        KSiteDatabase other;
        ASSERT_TRUE(other.Open(m_folder + QLatin1Char('/') + sklad + QStringLiteral(".zn")));
        EXPECT_EQ(other.GetSiteFolderBase(), m_folder + QLatin1Char('/') + sklad);
        ASSERT_EQ(other.Sites().size(), 1u);
        EXPECT_EQ(other.Sites().front()->GetName(), QStringLiteral("Sklad Pool"));
        KSiteDatabase mine;
        EXPECT_FALSE(mine.Open(m_folder + QLatin1Char('/') + zavod + QStringLiteral(".zn")));
    }
}

// Each seed draws one story; the fleets of 2,000 sites drawn now and then take
// most of a run's time.
INSTANTIATE_TEST_SUITE_P(Seeds, DrawnCutShortSave, ::testing::Range(1, 25));

} // namespace
