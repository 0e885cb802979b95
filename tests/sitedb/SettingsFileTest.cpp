// The site settings file: every version read, version 16 written, the files
// beside it.

#include "SiteDbFixture.h"
#include "TestEnv.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace sitedbtest;
using zen::test::boxes;

// Each test starts with a fresh database holding one new site under the root. load puts chosen
// bytes into the site's own settings file and has the site read them, so a test can compare what
// was stored with what the getters report. m_site is a borrowed pointer: AddChild took the owning
// one, so it must not be used once m_db is reset.
class SettingsFile : public SiteDbTest {
protected:
    void SetUp() override
    {
        // The base runs first because newDatabase builds its paths from the m_folder set there.
        SiteDbTest::SetUp();
        m_db = newDatabase();
        bool ok = false;
        m_site = static_cast<KSysSiteModel *>(
            m_db->GetRoot()->AddChild(std::make_unique<KSysSiteModel>(m_db.get(), *m_db->GetRoot(), &ok)));
        ASSERT_TRUE(ok);
        m_path = m_site->getSiteDirectory() + QStringLiteral("/syscnfg.kss");
    }
    void TearDown() override
    {
        // The database goes before the base TearDown, which removes the schedule, the devices and
        // the codes database, so the site models are destroyed while those are still in place.
        m_db.reset();
        SiteDbTest::TearDown();
    }
    int load(const QByteArray &bytes)
    {
        writeBytes(m_path, bytes);
        // Cleared so that the flag seen afterwards is the load's own doing: EveryVersionIsRead
        // expects it set for versions 1 to 15 and clear for 16.
        m_site->SetModifiedFlag(false);
        return m_site->LoadSettings(m_path);
    }

    std::unique_ptr<KSiteDatabase> m_db;
    KSysSiteModel *m_site = nullptr;
    QString m_path;
};

TEST_F(SettingsFile, EveryVersionIsRead)
{
    SettingsFields f;
    f.relayState = 2; // no code stored for it here
    for (int version = 1; version <= 16; ++version) {
        SCOPED_TRACE(version);
        // Without the reset, the OlderVersion flag raised by versions 1 and 2 could still be set
        // when version 3 expects it clear.
        m_db->GetReport().Reset();
        ASSERT_EQ(load(settingsFile(version, f)), 1);
        EXPECT_EQ(m_site->GetName(), f.name);
        EXPECT_EQ(m_site->m_notes, f.notes);
        EXPECT_TRUE(m_site->IsWeekdaySet(1));
        EXPECT_TRUE(m_site->IsWeekdaySet(4));
        EXPECT_FALSE(m_site->IsWeekdaySet(0));
        EXPECT_EQ(m_site->GetAutoDownloadTimeOfDay(), QTime(14, 30));
        EXPECT_EQ(m_site->GetConnectionType(), 2);
        EXPECT_EQ(m_site->GetDirectSpeed(), 19200);
        EXPECT_EQ(m_site->GetComPortInUse(), 2);
        // settingsFile writes no modem channel for version 1; the 2 expected then equals the COM
        // port checked just above. Later versions carry their own channel, 1 here.
        EXPECT_EQ(m_site->GetModemChannel(), version == 1 ? 2 : 1);
        EXPECT_EQ(m_site->GetLastDownloadedText(), f.lastDownloaded);
        EXPECT_EQ(m_site->GetPhoneNumber(), f.phone);
        EXPECT_EQ(m_site->GetModemName(), version == 1 ? QString() : f.modemName);
        EXPECT_EQ(m_site->GetStatusReportName(), version >= 5 ? f.statusReportName : QString());
        EXPECT_EQ(m_site->GetDirectRadio(), version >= 6 ? 1 : 0);
        // Version 7 to 9 hold the address as a number; 10 on as text.
        const QString host = version < 7 ? QString() : version < 10 ? QStringLiteral("192.168.0.1") : f.host;
        EXPECT_EQ(m_site->GetIPAddress(), host);
        EXPECT_EQ(m_site->GetConnectionPort(), version >= 7 ? 1071 : 1070);
        zen::ArchiveRect rect;
        qint32 show = 0;
        m_site->GetConsolePlacement(rect, show);
        EXPECT_EQ(show, version >= 8 ? 3 : 0);
        EXPECT_EQ(m_site->IsDownloadFailed(), version >= 13);
        if (version >= 14) {
            EXPECT_EQ(m_site->GetSiteId(), f.siteId);
        } else {
            EXPECT_EQ(m_site->GetSiteId().size(), 16); // made anew
            EXPECT_NE(m_site->GetSiteId(), f.siteId);
        }
        EXPECT_EQ(m_site->GetRelaySerialNumber(), version >= 16 ? f.relaySerial : QString());
        EXPECT_EQ(m_site->GetSettingsVersion(), version);
        EXPECT_EQ(m_site->IsModified(), version != 16);
        // The masked value is made a bool because a flag bit other than 1 would not compare equal
        // to true.
        EXPECT_EQ(bool(m_db->GetReport().GetProblems() & KSiteDBReport::OlderVersion), version < 3);
        // Scheduled from its weekdays.
        ASSERT_TRUE(m_site->GetAppointment());
        EXPECT_TRUE(m_site->GetAppointment()->IsInSchedule());
    }
}

// With no values, settingsFile ends a version 3 file right after the zero count, so a reader that
// went on to look for the two own-device numbers would run out of bytes. Version 4 has them even
// after a zero count.
TEST_F(SettingsFile, OwnDeviceFlagsOfVersionThreeNeedValues)
{
    SettingsFields f;
    // Type and version must both be filled in, or settingsFile leaves out the code and value pairs
    // added further down.
    f.type = QStringLiteral("VXB");
    f.version = QStringLiteral("120");
    // Version 3 with no values has no flags; the same count in version 4 has them.
    ASSERT_EQ(load(settingsFile(3, f)), 1);
    EXPECT_EQ(m_site->GetStatusReportName(), QString());
    ASSERT_EQ(load(settingsFile(4, f)), 1);
    f.values = {{0x0003, 120}, {0x000D, 2}};
    ASSERT_EQ(load(settingsFile(3, f)), 1);
    EXPECT_EQ(m_site->GetSystemTbl().getValue(0x000D), 2);
    EXPECT_EQ(m_site->GetStoredValueCount(), 2);
}

TEST_F(SettingsFile, ValuesOfAConnectedSiteRoundTrip)
{
    m_site->SetSysTypeVer(KSysTypeVer(QStringLiteral("VXB"), QStringLiteral("120")));
    ASSERT_TRUE(m_site->GetSystemTbl().init(static_cast<KSessionSite *>(m_site)));
    KSystemTbl &values = m_site->GetSystemTbl();
    values.setValue(0x0003, 120);
    values.setValue(0x000D, 2);
    const std::vector<quint16> codes = Kdbmgr::getMib()->getRmtCodesForSite(static_cast<KSessionSite *>(m_site));
    ASSERT_FALSE(codes.empty());
    // Zero means none found yet, so the first code of each type wins. The number must lie above
    // 0x000D, which keeps the search from picking 0x0003 or 0x000D and overwriting the 120 and 2
    // set above.
    quint16 textCode = 0, numberCode = 0;
    for (quint16 c : codes) {
        const int type = values.getDataType(c);
        if (type == KSysTabledb::DT_CHAR && !textCode)
            textCode = c;
        if (type == KSysTabledb::DT_UINT16 && c > 0x000D && !numberCode)
            numberCode = c;
    }
    // The degree sign lies outside ASCII, so the text also checks that the encoding survives the
    // round trip.
    if (textCode)
        values.setString(textCode, QStringLiteral("Pool \u00B0F"));
    if (numberCode)
        values.setValue(numberCode, 7400);
    m_site->UpdateRelayState();
    m_site->SetModifiedFlag(true);
    m_site->SaveSettings();
    const QByteArray written = SiteDbTest::fileBytes(m_path);
    EXPECT_EQ(m_site->GetStoredValueCount(), int(codes.size()));

    // A second site, outside the tree, reads the file with nothing left over from the first.
    // Sharing the folder name makes its own save land on m_path, where the rewritten bytes are
    // picked up below.
    KSysSiteModel again(m_db.get());
    again.SetFolderName(m_site->GetFolderName());
    ASSERT_EQ(again.LoadSettings(m_path), 1);
    EXPECT_TRUE(again.IsSupported());
    EXPECT_EQ(again.GetStoredValueCount(), int(codes.size()));
    if (textCode) {
        EXPECT_EQ(again.GetSystemTbl().getString(textCode), QStringLiteral("Pool \u00B0F"));
    }
    if (numberCode) {
        EXPECT_EQ(again.GetSystemTbl().getValue(numberCode), 7400);
    }
    again.SetModifiedFlag(true);
    again.SaveSettings();
    const QByteArray rewritten = SiteDbTest::fileBytes(m_path);
    qsizetype differ = 0;
    // Stops at the first unequal byte or at the end of the shorter array. If one is only a longer
    // copy of the other, differ can still equal written.size(), which is why the sizes are
    // compared separately.
    while (differ < std::min(rewritten.size(), written.size()) && rewritten[differ] == written[differ])
        ++differ;
    EXPECT_EQ(rewritten.size(), written.size());
    EXPECT_EQ(differ, written.size()) << "first difference at byte " << differ;
    if (differ != written.size()) {
        writeBytes(QStringLiteral("/tmp/sitedb_a.bin"), written);
        writeBytes(QStringLiteral("/tmp/sitedb_b.bin"), rewritten);
    }
}

TEST_F(SettingsFile, NewSiteFileHasItsDefaults)
{
    m_site->SaveSettings();
    const QByteArray bytes = SiteDbTest::fileBytes(m_path);
    // The empty file made with the site became the old copy.
    EXPECT_TRUE(QFileInfo::exists(m_path + QStringLiteral(".old")));
    EXPECT_EQ(QFileInfo(m_path + QStringLiteral(".old")).size(), 0);
    // Fields are read in the order settingsFile writes them; those read without a check only move
    // the reader on.
    zen::ArchiveReader r(bytes);
    EXPECT_EQ(r.readI32(), 2);
    r.readI32();
    EXPECT_EQ(r.readI32(), 2);
    EXPECT_EQ(r.readString(), QStringLiteral("New Site"));
    // Seven address and contact texts, then the notes.
    for (int i = 0; i < 8; ++i)
        r.readString();
    EXPECT_EQ(r.readI32(), 16);
    // Seven weekday flags and the own-time value, all off.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.readI32(), 0);
    // OLE dates count days from 30 December 1899, so 36526 is 1 January 2000.
    EXPECT_EQ(r.readDateTime(), (zen::OleDateTime{0, 36526.0}));
    EXPECT_EQ(r.readI32(), 1);     // modem
    EXPECT_EQ(r.readI32(), 38400); // direct speed
    EXPECT_EQ(r.readI32(), 38400);
    // The COM port and the modem channel are skipped.
    r.readI32();
    r.readI32();
    EXPECT_EQ(r.readString(), QStringLiteral("New site, never downloaded"));
    EXPECT_EQ(r.readString(), QStringLiteral("New site; never monitored"));
    EXPECT_EQ(r.readString(), QStringLiteral("1-XXX-YYY-ZZZZ"));
    EXPECT_EQ(r.readString(), QString());
    EXPECT_EQ(r.readString(), QString());
    r.readString();
    EXPECT_EQ(r.readU16(), 0);
    EXPECT_EQ(r.readU16(), 0);
    EXPECT_EQ(r.readI32(), 0); // never connected: no values
    // The tail: site ID, no relay serial number, state 1 "No Serial Number".
    EXPECT_EQ(bytes.right(2), QByteArray::fromHex("0001"));
    // Counted from the end: one state byte, one length byte for the empty serial number, 16
    // characters of site ID and the ID's length byte make 19, so this is the ID's length.
    EXPECT_EQ(bytes.at(bytes.size() - 19), 16);
}

TEST_F(SettingsFile, OlderFileIsKeptAsADatedCopyOnce)
{
    // The copy's name is built from the day and the version loaded, here 260305 and 9, so the
    // clock has to stand still for the test to know it.
    zen::Clock::setFixed(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
    SettingsFields f;
    ASSERT_EQ(load(settingsFile(9, f)), 1);
    const QByteArray old = SiteDbTest::fileBytes(m_path);
    m_site->SaveSettings();
    const QString copy = m_site->getSiteDirectory() + QStringLiteral("/syscnfg_260305_9.kss");
    EXPECT_EQ(SiteDbTest::fileBytes(copy), old);
    EXPECT_EQ(m_site->GetSettingsVersion(), 16);
    zen::ArchiveReader r(SiteDbTest::fileBytes(m_path));
    // Three numbers and nine texts (name, seven address lines, notes) stand before the version.
    r.readI32();
    r.readI32();
    r.readI32();
    for (int i = 0; i < 9; ++i)
        r.readString();
    EXPECT_EQ(r.readI32(), 16);
    // A second save the same day copies nothing.
    writeBytes(copy, "kept");
    // The marker bytes survive only if this save leaves an existing copy of the same name alone.
    m_site->SetModifiedFlag(true);
    m_site->SaveSettings();
    EXPECT_EQ(SiteDbTest::fileBytes(copy), QByteArray("kept"));
}

TEST_F(SettingsFile, OldStatusReportMovesIntoItsFolder)
{
    writeBytes(m_site->getSiteDirectory() + QStringLiteral("/statrpt.txt"), "report");
    // Version 4 stores no report name, so the load itself has to find the loose file, move it and
    // name it; no save is involved.
    ASSERT_EQ(load(settingsFile(4, SettingsFields{})), 1);
    EXPECT_FALSE(QFileInfo::exists(m_site->getSiteDirectory() + QStringLiteral("/statrpt.txt")));
    EXPECT_TRUE(m_site->GetStatusReportName().startsWith(QStringLiteral("Pool 3 Status Report ")));
    EXPECT_EQ(SiteDbTest::fileBytes(m_site->getSiteDirectory() + QStringLiteral("/StatusReports/") +
                                    m_site->GetStatusReportName()),
              QByteArray("report"));
}

TEST_F(SettingsFile, BadFilesLeaveTheSiteUsableAndTheFileKept)
{
    boxes().setFailureHandler({});
    const QByteArray good = settingsFile(16, SettingsFields{});
    struct Case {
        const char *name;
        QByteArray bytes;
        quint16 flag;
    };
    QByteArray v17 = settingsFile(16, SettingsFields{});
    // Numbers are stored low byte first, so 10000000 is 16 and 11000000 is 17. The first match is
    // replaced, so nothing written before the version may contain those four bytes.
    const qsizetype at = v17.indexOf(QByteArray::fromHex("10000000"));
    v17.replace(at, 4, QByteArray::fromHex("11000000"));
    QByteArray hugeCount = settingsFile(11, SettingsFields{});
    const Case cases[] = {
        {"cut short", good.left(good.size() / 2), KSiteDBReport::SettingsMissing},
        {"version 17", v17, KSiteDBReport::SettingsVersion},
        {"empty", QByteArray(), KSiteDBReport::SettingsMissing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_db->GetReport().Reset();
        boxes().clear();
        EXPECT_EQ(load(c.bytes), 0);
        EXPECT_TRUE(m_db->GetReport().GetProblems() & c.flag);
        EXPECT_TRUE(m_site->IsSupported());
        // Set on each pass because the clock is released again after the save; the fixed day is
        // what the file pattern below looks for.
        zen::Clock::setFixed(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
        m_site->SaveSettings();
        zen::Clock::setSource({});
        const QDir dir(m_site->getSiteDirectory());
        const QStringList copies = dir.entryList({QStringLiteral("syscnfg_260305_*.kss")});
        // An empty file holds nothing to keep.
        ASSERT_EQ(copies.size(), c.bytes.isEmpty() ? 0 : 1);
        if (copies.isEmpty())
            continue;
        EXPECT_EQ(SiteDbTest::fileBytes(dir.filePath(copies.front())), c.bytes);
        // Each case must find just its own copy, since all of them are saved on the same fixed
        // day.
        QFile::remove(dir.filePath(copies.front()));
    }
    m_db->GetReport().Reset();
    // A good load first gives the site stored settings, so the default name seen later shows that
    // a failed load puts the defaults back.
    ASSERT_EQ(load(settingsFile(16, SettingsFields{})), 1);
    // A missing file: defaults and the report's flag.
    QFile::remove(m_path);
    EXPECT_EQ(m_site->LoadSettings(m_path), 0);
    EXPECT_EQ(m_site->GetName(), QStringLiteral("New Site"));
    EXPECT_TRUE(m_db->GetReport().GetProblems() & KSiteDBReport::SettingsMissing);
    Q_UNUSED(hugeCount);
}

TEST_F(SettingsFile, ValueCountsBeyondTheFileAreRefused)
{
    SettingsFields f;
    f.type = QStringLiteral("VXB");
    f.version = QStringLiteral("120");
    // The count claims 2147483647 values, far more than the file holds; the load must fail rather
    // than believe it.
    f.typedCount = 0x7FFFFFFF;
    EXPECT_EQ(load(settingsFile(16, f)), 0);
    f.values.assign(1, {0x0003, 120});
    QByteArray v2 = settingsFile(2, f);
    // One value takes four bytes, two for the code and two for the number, and ends a version 2
    // file. The four-byte count therefore starts eight bytes from the end, and ffffff7f is
    // 0x7FFFFFFF low byte first.
    v2.replace(v2.size() - 8, 4, QByteArray::fromHex("ffffff7f"));
    EXPECT_EQ(load(v2), 0);
}
