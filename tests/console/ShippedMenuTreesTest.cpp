// Every menu-tree file we ship loads without a box for its controller type,
// and every code, condition and option it names exists there.

#include "ConsoleFixture.h"

#include "console/KMTLeafModel.h"
#include "console/KMTMenuModel.h"
#include "console/KMibMenuTree.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"

using namespace consoletest;

namespace {

using ShippedMenuTreesTest = ShippedDbTest;

struct Shipped {
    const char *type;
    const char *version;
    const char *file;
};
const Shipped kShipped[] = {
    {"VXB", "120", "VXB.mnu"},
    {"VEXARD", "160", "VEXARD.mnu"},
    {"NCVXW", "130", "NCVXW.mnu"},
    {"NMVEXAR", "120", "NMVEXAR.mnu"},
};

void setEveryValue(KSystemTbl &values, quint16 value)
{
    for (int t = 0; t < values.GetTableCount(); ++t)
        for (int i = 0; i < values.GetTableSize(t); ++i) {
            const quint16 code = quint16(t << 12 | i);
            if (values.getDataType(code) == KSysTabledb::DT_CHAR)
                values.setString(code, value ? QStringLiteral("Main Pool") : QString());
            else if (values.getDataType(code) == KSysTabledb::DT_UINT32)
                values.setValue32(code, value);
            else
                values.setValue(code, value);
        }
}

// Asks every entry what a view would: availability, label, value, colour.
int walk(KMTMenuModel *menu)
{
    int entries = 0;
    for (int i = 0; KMTEntryModel *e = menu->GetChild(i); ++i) {
        ++entries;
        e->IsAvailable();
        if (auto *m = dynamic_cast<KMTMenuModel *>(e)) {
            m->GetLabel();
            entries += walk(m);
        } else if (auto *l = dynamic_cast<KMTLeafModel *>(e)) {
            EXPECT_FALSE(l->GetLabel().isEmpty()) << l->GetWrittenLabel().toStdString();
            l->GetValueText(true);
            l->GetTextColour();
        }
    }
    return entries;
}

} // namespace

TEST_F(ShippedMenuTreesTest, EveryShippedTreeLoadsCleanlyForItsType)
{
    for (const Shipped &s : kShipped) {
        const KSysTypeVer key(s.type, s.version);
        QString file;
        ASSERT_TRUE(Kdbmgr::getSysTableDb()->lookupStrVal(key, "MENU_TREE_FILE", file, false)) << s.type;
        EXPECT_EQ(file, QString::fromLatin1(s.file));
        QString marker;
        const bool reportUsesTree =
            Kdbmgr::getSysTableDb()->lookupStrVal(key, "STATUS_REPORT_USES_MENUTREE", marker, false);
        // A controller fresh from reset, one with every value set (old and new
        // firmware, backwash off).
        for (int scenario = 0; scenario < 3; ++scenario) {
            SCOPED_TRACE(std::string(s.type) + " scenario " + std::to_string(scenario));
            FakeMTSession session(key);
            ASSERT_TRUE(session.IsValid());
            setEveryValue(session.getSystemTbl(), scenario == 0 ? 0 : 1);
            session.set("PC_PROG_VER", scenario == 1 ? 1 : 9999);
            std::unique_ptr<KMTRootModel, void (*)(KMTRootModel *)> root(
                KMibMenuTree::LoadMenuTree(&session), [](KMTRootModel *r) { KMibMenuTree::DeleteMenuTree(r); });
            ASSERT_TRUE(root);
            session.SetMenuTreeRoot(root.get());
            EXPECT_GT(walk(root.get()), 10);
            for (int level = 1; level <= 6; ++level) {
                session.m_accessLevel = level;
                walk(root.get());
            }
            if (reportUsesTree) {
                QString body;
                KMibMenuTree::WriteMenuTreeStatusReport(&session, [&body](const QString &t) { body += t; });
                EXPECT_GT(body.count('\n'), 10);
                EXPECT_FALSE(body.contains("Lookup error") || body.contains("$$")) << body.toStdString();
            }
            session.SetMenuTreeRoot(nullptr);
            EXPECT_TRUE(session.takeMessages().isEmpty()) << session.m_messages.join('\n').toStdString();
        }
    }
}
