// The relay credentials store and the relay state of a site.

#include "SiteDbFixture.h"
#include "TestEnv.h"
#include "platform/Settings.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

using namespace sitedbtest;
namespace rc = KRelayCredentials;

class Relay : public SiteDbTest {};

TEST_F(Relay, RecordsAreEncipheredUnderAUserKey)
{
    const QString key = rc::KeyPath(QStringLiteral("AbCdEfGh12345678"));
    const QString value = rc::ValueName(QStringLiteral("000012345678"));
    ASSERT_EQ(rc::WriteEncryptedRegValue(rc::MakeAuthCodeRecord(QStringLiteral("K7x9Q2m4")), key, value), rc::Written);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(rc::KeyFilePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing of the code is stored in clear.
    auto settings = zen::openSettings();
    const QString stored = settings->value(key + QLatin1Char('/') + value).toString();
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(QByteArray::fromBase64(stored.toLatin1()).contains("K7x9Q2m4"));
    settings.reset();

    QString record;
    ASSERT_TRUE(rc::ReadEncryptedRegValue(record, key, value));
    EXPECT_EQ(rc::ParseAuthCodeRecord(record), QStringLiteral("K7x9Q2m4"));
    // Moved to another site's place, the record does not open.
    {
        auto s = zen::openSettings();
        s->setValue(rc::KeyPath(QStringLiteral("ZyXwVuTs98765432")) + QLatin1Char('/') + value, stored);
    }
    EXPECT_FALSE(rc::ReadEncryptedRegValue(record, rc::KeyPath(QStringLiteral("ZyXwVuTs98765432")), value));
    // A key file others can read is not used.
    ::chmod(QFile::encodeName(rc::KeyFilePath()).constData(), 0644);
    EXPECT_FALSE(rc::ReadEncryptedRegValue(record, key, value));
    ::chmod(QFile::encodeName(rc::KeyFilePath()).constData(), 0600);
    EXPECT_TRUE(rc::ReadEncryptedRegValue(record, key, value));
    // Without the key (another user's store copied here) nothing is read.
    QFile::remove(rc::KeyFilePath());
    EXPECT_FALSE(rc::ReadEncryptedRegValue(record, key, value));
    rc::RemoveSite(QStringLiteral("AbCdEfGh12345678"));
    EXPECT_FALSE(zen::openSettings()->contains(key + QLatin1Char('/') + value));
}

TEST_F(Relay, RecordsAreBoundToComputerAndUser)
{
    const QString me = rc::ComputerName() + QLatin1Char(':') + rc::UserName() + QLatin1Char(':');
    EXPECT_EQ(rc::ParseAuthCodeRecord(me + QStringLiteral("ABCDEFGH")), QStringLiteral("ABCDEFGH"));
    EXPECT_EQ(rc::ParseAuthCodeRecord(me + QStringLiteral("ABCDEFGHIJ")), QStringLiteral("ABCDEFGH"));
    EXPECT_EQ(rc::ParseAuthCodeRecord(rc::ComputerName() + QStringLiteral(":someone-else:ABCDEFGH")), QString());
    EXPECT_EQ(rc::ParseAuthCodeRecord(QStringLiteral("elsewhere:") + rc::UserName() + QStringLiteral(":ABCDEFGH")),
              QString());
    EXPECT_EQ(rc::ParseAuthCodeRecord(QStringLiteral("no colons")), QString());
}

TEST_F(Relay, RandomIds)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = rc::MakeRandomId();
        ASSERT_EQ(id.size(), 16);
        for (QChar c : id)
            ASSERT_TRUE(c.isLetterOrNumber() && c.unicode() < 128);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST_F(Relay, SiteStates)
{
    auto db = newDatabase();
    bool ok = false;
    auto *site = static_cast<KSysSiteModel *>(
        db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(db.get(), *db->GetRoot(), &ok)));
    ASSERT_TRUE(ok);
    site->SetConnectionType(KSessionSite::Relay);
    EXPECT_EQ(site->GetRelayState(), 1);
    EXPECT_EQ(site->GetRelayStateText(), QStringLiteral("No Serial Number"));
    EXPECT_FALSE(site->SetRelaySerialNumber(QStringLiteral("12345")));
    ASSERT_TRUE(site->SetRelaySerialNumber(QStringLiteral("000012345678")));
    EXPECT_EQ(site->GetRelayState(), 2);
    EXPECT_FALSE(site->HasValidConnection());
    EXPECT_FALSE(site->SetRelayAuthCode(QStringLiteral("1234567")));
    EXPECT_FALSE(site->SetRelayAuthCode(QStringLiteral("123456789")));
    EXPECT_EQ(site->GetRelayState(), 2);
    ASSERT_TRUE(site->SetRelayAuthCode(QStringLiteral("K7x9Q2m4")));
    EXPECT_EQ(site->GetRelayState(), 4);
    EXPECT_TRUE(site->HasValidConnection());
    site->SetRelayState(5);
    EXPECT_FALSE(site->SetRelayAuthCode(QStringLiteral("K7x9Q2m4")));
    EXPECT_EQ(site->GetRelayState(), 5);
    ASSERT_TRUE(site->SetRelayAuthCode(QStringLiteral("Z7x9Q2m4")));
    EXPECT_EQ(site->GetRelayState(), 4);

    // The code is never in the settings file; it comes back from the store.
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    const QString folder = site->getSiteDirectory();
    EXPECT_FALSE(SiteDbTest::fileBytes(folder + QStringLiteral("/syscnfg.kss")).contains("Z7x9Q2m4"));
    KSysSiteModel again(db.get());
    again.SetFolderName(site->GetFolderName());
    ASSERT_EQ(again.LoadSettings(folder + QStringLiteral("/syscnfg.kss")), 1);
    EXPECT_EQ(again.GetRelayAuthCode(), QStringLiteral("Z7x9Q2m4"));
    EXPECT_EQ(again.GetRelayState(), 4);

    // A controller type that is not on the relay list is not supported.
    again.SetSysTypeVer(KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120")));
    again.UpdateRelayState();
    EXPECT_EQ(again.GetRelayState(), 0);

    // Deleting the site takes its record with it.
    const QString siteId = site->GetSiteId();
    ASSERT_TRUE(db->DeleteNode(site, true));
    EXPECT_FALSE(zen::openSettings()->childGroups().contains(QStringLiteral("TessaroSNs")) &&
                 zen::openSettings()->value(rc::KeyPath(siteId) + QStringLiteral("/sn000012345678")).isValid());
}
