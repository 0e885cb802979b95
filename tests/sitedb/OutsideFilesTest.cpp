// Files from outside, as the site database reads them: the site database file,
// the site settings file and the relay credentials store. A crafted or damaged
// file is refused or repaired, and never damages what is stored.

#include "SiteDbFixture.h"
#include "TestEnv.h"
#include "platform/Settings.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtEndian>

using namespace sitedbtest;
using zen::test::boxes;
namespace rc = KRelayCredentials;

// Saves databases and settings files, changes chosen bytes or fields in them and reads them back
// through the program's own classes. writtenDatabase gives the bytes of a small saved tree, which
// a test alters and puts at path() before a new KSiteDatabase opens it. The settings tests load an
// altered file into a live site instead. The checks cover both what the reader returns and what is
// left afterwards on disk or in the credentials store.
class OutsideFiles : public SiteDbTest {
protected:
    // The parent owns the new node, so the pointer returned is good only until that node is
    // deleted. The check is an EXPECT because an ASSERT cannot stand in a function that returns a
    // value.
    KSysSiteModel *addSite(KSiteDatabase &db, KSysModel &parent)
    {
        bool ok = false;
        auto *site = static_cast<KSysSiteModel *>(parent.AddChild(std::make_unique<KSysSiteModel>(&db, parent, &ok)));
        EXPECT_TRUE(ok);
        return site;
    }
    // A database written by the program: a group holding a site, and a
    // second site under the root.
    QByteArray writtenDatabase()
    {
        auto db = newDatabase();
        KSysRootModel &root = *db->GetRoot();
        // The group goes in before the second site, so it is the root's first child; the node type
        // test finds it with Children().front().
        KSysModel *group = root.AddChild(std::make_unique<KSysGroupModel>(db.get(), root));
        group->SetName(QStringLiteral("North"));
        addSite(*db, *group)->SetName(QStringLiteral("Pool 1"));
        addSite(*db, root)->SetName(QStringLiteral("Pool 2"));
        EXPECT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        return fileBytes(db->GetPath());
    }
    // newDatabase() without a name saves to this same file, so a test can read or replace it here.
    QString path() const { return m_folder + QStringLiteral("/Plant.zn"); }
};

// ---------------------------------------------------------------- the site database file

TEST_F(OutsideFiles, NodeRecordOfAnotherTypeIsReadAsItsClassAndReopens)
{
    const QByteArray good = writtenDatabase();
    // The node type inside the group's record: after its class name, the
    // record version and the expanded flag.
    const qsizetype at = good.indexOf("KSysGroupModel") + 14 + 8;
    // Proves the offset before anything is patched: 14 is the length of the class name, 8 the
    // bytes of the two fields after it. A changed layout stops the test here.
    ASSERT_EQ(qFromLittleEndian<qint32>(good.constData() + at), KSysModel::Group);
    for (qint32 type : {0, 2, 7}) {
        SCOPED_TRACE(type);
        QByteArray crafted = good;
        qToLittleEndian<qint32>(type, crafted.data() + at);
        writeBytes(path(), crafted);
        {
            KSiteDatabase db;
            ASSERT_TRUE(db.Open(path()));
        }
        // What the open wrote back opens again, with every node.
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path()));
        ASSERT_EQ(db.GetRoot()->Children().size(), 2u);
        const KSysModel &group = *db.GetRoot()->Children().front();
        EXPECT_EQ(group.GetNodeType(), KSysModel::Group);
        EXPECT_EQ(group.GetName(), QStringLiteral("North"));
        ASSERT_EQ(group.Children().size(), 1u);
        EXPECT_EQ(group.Children().front()->GetName(), QStringLiteral("Pool 1"));
        EXPECT_EQ(db.Sites().size(), 2u);
    }
}

TEST_F(OutsideFiles, PasswordHashOfAnotherRoundCountIsADamagedFile)
{
    auto db = newDatabase();
    db->GetRoot()->SetPassword(QStringLiteral("pw"));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    db.reset();
    const QByteArray good = fileBytes(path());
    ASSERT_TRUE(good.contains("pbkdf2-sha256$100000$"));
    // Same length as the count written, so that nothing else moves.
    for (const char *count : {"999999", "000999", "000000", "10000x"}) {
        SCOPED_TRACE(count);
        QByteArray crafted = good;
        // Each count has six characters. 999999 would cost nearly ten times the work of 100000,
        // 000999 is a low count padded to length, and 10000x is not a number.
        crafted.replace("$100000$", QByteArray("$") + count + "$");
        writeBytes(path(), crafted);
        boxes().clear();
        boxes().expect(IDOK, QStringLiteral("the password hash is damaged"));
        QElapsedTimer clock;
        clock.start();
        KSiteDatabase reader;
        EXPECT_FALSE(reader.Open(path()));
        // A hash refused for its count costs no rounds; the time limit would catch a reader that
        // ran them before refusing.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_TRUE(boxes().prompts().isEmpty());
        // A failed open must not write: the file still holds the altered bytes exactly.
        EXPECT_EQ(fileBytes(path()), crafted);
    }
    EXPECT_FALSE(KSysRootModel::IsWellFormedHash(QStringLiteral("pbkdf2-sha256$10000000$AAAAAAAAAAAAAAAAAAAAAA==$"
                                                                "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")));
    EXPECT_TRUE(KSysRootModel::IsWellFormedHash(QStringLiteral("pbkdf2-sha256$100000$AAAAAAAAAAAAAAAAAAAAAA==$"
                                                               "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")));
}

TEST_F(OutsideFiles, SitesSharingAFolderAreRepairedAndAFolderInUseIsNeverDeleted)
{
    QByteArray crafted = writtenDatabase();
    ASSERT_TRUE(crafted.contains("site0001"));
    // The names are equally long, so the records keep their places and both sites now claim
    // site0000.
    crafted.replace("site0001", "site0000");
    writeBytes(path(), crafted);
    {
        KSiteDatabase db;
        ASSERT_TRUE(db.Open(path()));
        ASSERT_EQ(db.Sites().size(), 1u);
        EXPECT_TRUE(db.GetReport().GetProblems() & KSiteDBReport::SharedFolder);
        const QString report = QString::fromUtf8(fileBytes(KSiteDBReport::ReportPath(path())));
        EXPECT_TRUE(report.contains(QStringLiteral("uses the folder site0000 of another site")))
            << report.toStdString();
        EXPECT_EQ(fileBytes(path()).count("site0000"), 1);
    }

    // Deleting a site with its files leaves what another site still uses.
    auto db = newDatabase(QStringLiteral("Other"));
    KSysSiteModel *first = addSite(*db, *db->GetRoot());
    KSysSiteModel *second = addSite(*db, *db->GetRoot());
    const QString folder = first->getSiteDirectory();
    second->SetFolderName(first->GetFolderName());
    EXPECT_TRUE(db->DeleteNode(second, true));
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/syscnfg.kss")));
    // A site whose folder has gone keeps its folder name from new sites.
    QDir(folder).removeRecursively();
    // The name looks free on disk, but first still holds it in the database; reusing it would give
    // two sites one folder.
    EXPECT_NE(addSite(*db, *db->GetRoot())->GetFolderName(), first->GetFolderName());
}

// ---------------------------------------------------------------- the settings file

TEST_F(OutsideFiles, SiteIdOfAnotherFormIsNoSiteIdAndReachesNoOtherRecords)
{
    auto db = newDatabase();
    KSysSiteModel *a = addSite(*db, *db->GetRoot());
    KSysSiteModel *b = addSite(*db, *db->GetRoot());
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QString value = rc::ValueName(QStringLiteral("000012345678"));
    // Both records must exist before the crafted ids are tried, or finding them intact later would
    // prove nothing.
    for (KSysSiteModel *site : {a, b})
        ASSERT_EQ(rc::WriteEncryptedRegValue(QStringLiteral("record"), rc::KeyPath(site->GetSiteId()), value),
                  rc::Written);

    // The fourth text spells the path of a's own record. The last two come closest to a real id:
    // one is a character short, the other has 16 characters but ends in a letter outside ASCII.
    const QString crafted[] = {QStringLiteral("/"),     QStringLiteral(".."),
                               QStringLiteral("x/../"), a->GetSiteId() + QStringLiteral("/sn000012345678"),
                               a->GetSiteId().left(15), QStringLiteral("AbCdEfGh1234567\u00e9")};
    for (const QString &id : crafted) {
        SCOPED_TRACE(id.toStdString());
        KSysSiteModel *c = addSite(*db, *db->GetRoot());
        SettingsFields fields;
        fields.siteId = id;
        writeBytes(c->getSiteDirectory() + QStringLiteral("/syscnfg.kss"), settingsFile(16, fields));
        // A bad id does not fail the load; the site is kept and has another id by the time it has
        // its parent.
        ASSERT_EQ(c->LoadSettings(c->getSiteDirectory() + QStringLiteral("/syscnfg.kss")), 1);
        c->SetParent(db->GetRoot()); // as the database reader does after a site's records
        EXPECT_NE(c->GetSiteId(), id);
        EXPECT_TRUE(rc::IsSiteId(c->GetSiteId()));
        // Deleting a site also removes its stored records by site id, so a crafted id that had
        // been kept could reach those of a and b here.
        EXPECT_TRUE(db->DeleteNode(c, true));
        ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
        // The store itself takes no such text either.
        rc::RemoveSite(id);
        for (KSysSiteModel *site : {a, b}) {
            QString record;
            EXPECT_TRUE(rc::ReadEncryptedRegValue(record, rc::KeyPath(site->GetSiteId()), value));
        }
    }
    QString record;
    EXPECT_EQ(rc::WriteEncryptedRegValue(QStringLiteral("record"), rc::KeyPath(QStringLiteral("/")), value),
              rc::KeyNotOpened);
    EXPECT_FALSE(rc::ReadEncryptedRegValue(record, rc::KeyPath(QStringLiteral("")), value));
    // The key is a's own and valid, so here it is the value name that is turned down.
    EXPECT_FALSE(rc::ReadEncryptedRegValue(record, rc::KeyPath(a->GetSiteId()), QStringLiteral("sn/..")));
}

TEST_F(OutsideFiles, LastFailedTextOfTheFileIsShownAsText)
{
    auto db = newDatabase();
    KSysSiteModel *site = addSite(*db, *db->GetRoot());
    const QString file = site->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    struct Case {
        const char *stored;
        const char *shown;
    };
    // In the first case the escaped brackets around T1 must come through escaped exactly once,
    // neither opened nor escaped again. In the others the tags go and the text expected stays.
    const Case cases[] = {
        // As the program writes it: the parts escaped, a line break between.
        {"Monday 10:15<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;(No reply &lt;T1&gt;)", "(No reply &lt;T1&gt;)"},
        {"<img src=\"file:///etc/hostname\"><a href=\"http://x\">Call us</a>", "Call us"},
        {"<font size=200>Huge</font><table><tr><td>cell", "Huge"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        SettingsFields fields;
        fields.lastFailed = QString::fromUtf8(c.stored);
        writeBytes(file, settingsFile(16, fields));
        ASSERT_EQ(site->LoadSettings(file), 1);
        QString html;
        site->GetStatusHtml(0, html);
        const qsizetype at = html.indexOf(QStringLiteral("Failed</font>:</b>\r\n\t"));
        ASSERT_GE(at, 0);
        // 21 is the length of the label searched for, its line break and tab included. Only the
        // slice up to the next line break is checked, as the page around it has markup of its own.
        const QString shown = html.mid(at + 21, html.indexOf(QStringLiteral("\r\n"), at + 21) - at - 21);
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.shown))) << shown.toStdString();
        for (const char *markup : {"<img", "<a ", "<font size", "<table"})
            EXPECT_FALSE(shown.contains(QString::fromLatin1(markup))) << shown.toStdString();
    }
}
