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
#include <QDir>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    ASSERT_EQ(db->Save(false), KSiteDatabase::SaveResult::Saved);
    EXPECT_FALSE(zen::openSettings()->childGroups().contains(QStringLiteral("TessaroSNs")) &&
                 zen::openSettings()->value(rc::KeyPath(siteId) + QStringLiteral("/sn000012345678")).isValid());
}

namespace {

// A relay site given its code and saved, then read back as a restart does.
void keepAndReadBackACode(KSiteDatabase &db, const QString &code)
{
    bool ok = false;
    auto *site = static_cast<KSysSiteModel *>(
        db.GetRoot()->AddChild(std::make_unique<KSysSiteModel>(&db, *db.GetRoot(), &ok)));
    ASSERT_TRUE(ok);
    site->SetConnectionType(KSessionSite::Relay);
    ASSERT_TRUE(site->SetRelaySerialNumber(QStringLiteral("000012345678")));
    ASSERT_TRUE(site->SetRelayAuthCode(code)); // any "Error in encryption" box fails the test
    ASSERT_EQ(db.Save(false), KSiteDatabase::SaveResult::Saved);
    KSysSiteModel again(&db);
    again.SetFolderName(site->GetFolderName());
    ASSERT_EQ(again.LoadSettings(site->getSiteDirectory() + QStringLiteral("/syscnfg.kss")), 1);
    EXPECT_EQ(again.GetRelayAuthCode(), code);
    EXPECT_EQ(again.GetRelayState(), 4);
}

} // namespace

// A new account, or a key file left by a program stopped while making it: the
// first relay site keeps its code all the same.
TEST_F(Relay, TheFirstCodeIsKeptOnANewAccountAndAfterAnInterruptedKey)
{
    struct Case {
        const char *what;
        std::function<void(const QString &keyFile)> before;
    };
    const Case cases[] = {
        {"no settings folder yet", [](const QString &) {}},
        {"an empty key file",
         [](const QString &keyFile) {
             QDir().mkpath(QFileInfo(keyFile).absolutePath());
             QFile f(keyFile);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         }},
        {"an unfinished new key beside no key",
         [](const QString &keyFile) {
             QDir().mkpath(QFileInfo(keyFile).absolutePath());
             writeBytes(keyFile + QStringLiteral(".new"), "half");
         }},
    };
    const QString home = zen::test::freshFolder(QStringLiteral("account"));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The key sits beside the settings file, in a folder not made yet.
        const QString settingsFolder = home + QStringLiteral("/%1/.config/Vestrel Instruments").arg(n++);
        zen::setSettingsFolderForTest(settingsFolder);
        rc::SetKeyFileForTest({});
        const QString keyFile = rc::KeyFilePath();
        ASSERT_EQ(keyFile, settingsFolder + QStringLiteral("/relay.key"));
        c.before(keyFile);
        auto db = newDatabase(QStringLiteral("Plant%1").arg(n));
        keepAndReadBackACode(*db, QStringLiteral("K7x9Q2m4"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
        EXPECT_EQ(st.st_size, 32);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (n == 1) { // the folder the program made
            ASSERT_EQ(::stat(QFile::encodeName(settingsFolder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        EXPECT_FALSE(QFileInfo::exists(keyFile + QStringLiteral(".new")));
    }
    zen::setSettingsFolderForTest(zen::test::tempRoot() + QStringLiteral("/settings"));
}

// A program killed at any step of making the key leaves a key file that is
// whole or absent: the next start keeps its codes.
TEST_F(Relay, AKillWhileTheKeyIsMadeLeavesNoBrokenKey)
{
    const QString key = rc::KeyPath(QStringLiteral("AbCdEfGh12345678"));
    const QString value = rc::ValueName(QStringLiteral("000012345678"));
    for (rc::KeyStep step : {rc::KeyStep::TempMade, rc::KeyStep::TempWritten, rc::KeyStep::InPlace}) {
        SCOPED_TRACE(int(step));
        QFile::remove(rc::KeyFilePath());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rc::SetKeyStepHookForTest([step](int at) {
                if (at == int(step))
                    ::kill(::getpid(), SIGKILL);
            });
            rc::WriteEncryptedRegValue(rc::MakeAuthCodeRecord(QStringLiteral("K7x9Q2m4")), key, value);
            ::_exit(0); // not killed: the step was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QByteArray left = fileBytes(rc::KeyFilePath());
        EXPECT_TRUE(left.isEmpty() || left.size() == 32) << left.size();
        ASSERT_EQ(rc::WriteEncryptedRegValue(rc::MakeAuthCodeRecord(QStringLiteral("K7x9Q2m4")), key, value),
                  rc::Written);
        QString record;
        ASSERT_TRUE(rc::ReadEncryptedRegValue(record, key, value));
        EXPECT_EQ(rc::ParseAuthCodeRecord(record), QStringLiteral("K7x9Q2m4"));
        if (step == rc::KeyStep::InPlace) {
            EXPECT_EQ(fileBytes(rc::KeyFilePath()), left); // the key made before the kill is kept
        }
    }
}
