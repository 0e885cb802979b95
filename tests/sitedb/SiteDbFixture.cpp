#include "SiteDbFixture.h"

#include "TestEnv.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>
#include <QFile>

namespace sitedbtest {

void SiteDbTest::SetUp()
{
    ASSERT_TRUE(
        Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kTestCodesDatabaseFile)));
    m_folder = zen::test::freshFolder();
    KSiteDevices::install(&m_devices);
    KDownloadSchedule::install(&m_schedule);
    // Keeps the relay key file inside the test's own folder; TearDown clears the override.
    KRelayCredentials::SetKeyFileForTest(m_folder + QStringLiteral("/relay.key"));
}

void SiteDbTest::TearDown()
{
    // SetUp installs no host, so this clears one that a test may have put in itself.
    KSiteDBHost::install(nullptr);
    KDownloadSchedule::install(nullptr);
    KSiteDevices::install(nullptr);
    KRelayCredentials::SetKeyFileForTest({});
    Kdbmgr::destroy();
}

std::unique_ptr<KSiteDatabase> SiteDbTest::newDatabase(const QString &name)
{
    auto db = std::make_unique<KSiteDatabase>();
    EXPECT_TRUE(
        db->CreateNew(m_folder + QLatin1Char('/') + name + QStringLiteral(".zn"), m_folder + QLatin1Char('/') + name));
    return db;
}

QByteArray SiteDbTest::fileBytes(const QString &path)
{
    QFile f(path);
    // A file that can't be opened gives the same empty array as an empty file, so callers that
    // care must check existence separately.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void SiteDbTest::writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray settingsFile(int version, const SettingsFields &f)
{
    zen::ArchiveWriter w;
    w.writeI32(2);
    w.writeI32(0);
    w.writeI32(2);
    w.writeString(f.name);
    for (const char *text : {"1 Main St", "Springfield", "IL", "62701", "United States", "Pat", "555-0199"})
        w.writeString(QString::fromLatin1(text));
    w.writeString(f.notes);
    w.writeI32(version);
    // Code and value pairs are written only when both type and version are filled in.
    const bool known = !f.type.isEmpty() && !f.version.isEmpty();
    for (qint32 d : f.weekdays)
        w.writeI32(d);
    w.writeI32(f.ownTime);
    w.writeDateTime(zen::OleDateTime::fromDateTime(f.autoTime));
    w.writeI32(f.connectionType);
    w.writeI32(f.directSpeed);
    w.writeI32(f.modemSpeed);
    w.writeI32(f.comPort);
    // Version 1 has a count only for a known type, while versions 2 to 10 have one in every file,
    // zero included.
    auto untypedValues = [&](bool countAlways) {
        if (countAlways || known)
            w.writeI32(qint32(f.values.size()));
        if (known)
            for (auto [code, value] : f.values) {
                w.writeU16(code);
                w.writeU16(value);
            }
    };
    if (version == 1) {
        w.writeString(f.lastDownloaded);
        w.writeString(f.lastMonitored);
        w.writeString(QStringLiteral("obsolete"));
        w.writeString(f.phone);
        w.writeString(f.type);
        w.writeString(f.version);
        untypedValues(false);
        return w.data();
    }
    w.writeI32(f.modemChannel);
    w.writeString(f.lastDownloaded);
    w.writeString(f.lastMonitored);
    if (version <= 10)
        w.writeString(QStringLiteral("obsolete"));
    w.writeString(f.phone);
    w.writeString(f.type);
    w.writeString(f.version);
    w.writeString(f.modemName);
    w.writeU16(f.firmware);
    w.writeU16(f.typeValue);
    if (version <= 10) {
        untypedValues(true);
        if (version == 2)
            return w.data();
        // Version 3 has the two own-device numbers only when there are values; from version 4 they
        // are there regardless.
        if (version >= 4 || !f.values.empty()) {
            w.writeI32(f.ownModem);
            w.writeI32(f.ownCom);
        }
        if (version >= 5)
            w.writeString(f.statusReportName);
        if (version >= 6)
            w.writeI32(f.rf);
        if (version >= 7) {
            w.writeU32(f.ipv4);
            w.writeI32(f.tcpPort);
        }
        if (version >= 8) {
            w.writeI32(f.consoleShow);
            w.writeRect(f.rect);
        }
        if (version >= 10) {
            w.writeString(f.lastFailed);
            w.writeI32(1);
            w.writeString(f.host);
        }
        return w.data();
    }
    // The count is independent of the typedValues bytes, so a test can claim more values than
    // follow.
    w.writeI32(f.typedCount);
    // The ready-made value bytes go in between, so the fields after them are collected in a second
    // writer and joined on at the end. Version 12 comes out laid out like 11, and 15 like 14.
    QByteArray bytes = w.data() + f.typedValues;
    zen::ArchiveWriter t;
    t.writeString(f.statusReportName);
    t.writeI32(f.rf);
    t.writeI32(f.tcpPort);
    t.writeI32(f.consoleShow);
    t.writeRect(f.rect);
    t.writeString(f.lastFailed);
    t.writeI32(1);
    t.writeString(f.host);
    if (version >= 13)
        t.writeI32(f.downloadFailed);
    if (version >= 14) {
        t.writeI32(f.monitorFailed);
        t.writeString(f.siteId);
    }
    if (version >= 16) {
        t.writeString(f.relaySerial);
        t.writeU8(f.relayState);
    }
    return bytes + t.data();
}

} // namespace sitedbtest
