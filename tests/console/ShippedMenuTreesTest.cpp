// Every menu-tree file we ship loads without a box for its controller type,
// and every code, condition and option it names exists there.

#include "ConsoleFixture.h"

#include "console/KMTLeafModel.h"
#include "console/KMTLineReader.h"
#include "console/KMTMenuModel.h"
#include "console/KMibMenuTree.h"
#include "console/KSetFunctions.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"

using namespace consoletest;

namespace {

using ShippedMenuTreesTest = ShippedDbTest;

// One row of the table that drives all three tests. The type and version together form the
// KSysTypeVer key for the lookups and sessions. The file name is both the expected MENU_TREE_FILE
// value and the name opened under the resource folder, so a new controller type needs only a new
// row here.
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

// Writes one number into every entry of every system table, choosing the setter by the entry's
// data type. For text entries, zero means an empty string and anything else a fixed sample text.
void setEveryValue(KSystemTbl &values, quint16 value)
{
    for (int t = 0; t < values.GetTableCount(); ++t)
        for (int i = 0; i < values.GetTableSize(t); ++i) {
            // The table index goes in the top four bits and the entry index in the low twelve, so
            // table 2, entry 5 gives 0x2005. This holds only while a table has at most 4096
            // entries and there are at most 16 tables.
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
    // GetChild returning null ends the loop, so no child count is needed. The result counts menus
    // as well as leaves but not the menu passed in: two leaves beside a submenu of three leaves
    // give 2 + 1 + 3 = 6.
    for (int i = 0; KMTEntryModel *e = menu->GetChild(i); ++i) {
        ++entries;
        // The answer is dropped on purpose. Entries are visited whether available or not, and a
        // call that reports a problem shows up in the caller's check for session messages.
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
        // Only the presence of this row counts; its text in marker is never read.
        const bool reportUsesTree =
            Kdbmgr::getSysTableDb()->lookupStrVal(key, "STATUS_REPORT_USES_MENUTREE", marker, false);
        // A controller fresh from reset, one with every value set (old and new
        // firmware, backwash off).
        for (int scenario = 0; scenario < 3; ++scenario) {
            SCOPED_TRACE(std::string(s.type) + " scenario " + std::to_string(scenario));
            // A new session per scenario keeps values and messages of one round out of the next.
            FakeMTSession session(key);
            ASSERT_TRUE(session.IsValid());
            setEveryValue(session.getSystemTbl(), scenario == 0 ? 0 : 1);
            // This must follow setEveryValue, which would overwrite it. Scenario 0 is all zeros
            // with version 9999, scenario 1 all ones with version 1, and scenario 2 all ones with
            // version 9999.
            session.set("PC_PROG_VER", scenario == 1 ? 1 : 9999);
            // The tree goes back through DeleteMenuTree, not plain delete. Being declared after
            // the session, it is destroyed before it.
            std::unique_ptr<KMTRootModel, void (*)(KMTRootModel *)> root(
                KMibMenuTree::LoadMenuTree(&session), [](KMTRootModel *r) { KMibMenuTree::DeleteMenuTree(r); });
            ASSERT_TRUE(root);
            session.SetMenuTreeRoot(root.get());
            // The lower bound catches a tree that loads without complaint but is nearly empty.
            EXPECT_GT(walk(root.get()), 10);
            // The label checks inside walk run again at each access level; the entry count is not
            // compared here.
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
            // The session was given a bare pointer, so it is cleared before root frees the tree at
            // the end of this round.
            session.SetMenuTreeRoot(nullptr);
            EXPECT_TRUE(session.takeMessages().isEmpty()) << session.m_messages.join('\n').toStdString();
        }
    }
}

// Lines the type's own filters skip are checked too: every code, condition
// and attribute any line names exists for the type.
TEST_F(ShippedMenuTreesTest, EveryNameInEveryLineExists)
{
    // Condition names accepted as they stand. Any other condition must have a row in the system
    // table for the type.
    const QStringList builtIn = {
        "istrue",          "isZero",      "isNonZero", "op_enabled",         "not_op_enabled",     "isInstalled",
        "isAlarmAckAvail", "isPitNormal", "isPitFull", "isWasteBelowSensor", "isWasteAboveSensor", "isVXWCnsmptnOn",
        "isVXWWaterOn",    "isNodeLogged"};
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.file);
        const KSysTypeVer key(s.type, s.version);
        KCodesdb *codes = Kdbmgr::getCodesDb(key);
        KSysTabledb *sys = Kdbmgr::getSysTableDb();
        // EXPECT rather than ASSERT, so one run lists every missing name in a file instead of
        // stopping at the first.
        auto codeExists = [&](const QString &name) {
            quint16 code = 0;
            EXPECT_TRUE(codes->lookupHexValForCodeStr(name, code, false)) << name.toStdString();
        };
        auto conditionExists = [&](const QString &name) {
            QString value;
            EXPECT_TRUE(builtIn.contains(name) || sys->lookupStrVal(key, name, value, false)) << name.toStdString();
        };
        // Only texts starting with T3 or T5 are looked up as codes. Another value, such as Op in
        // SEC=Op, passes without a check.
        auto securityExists = [&](const QString &text) {
            if (text.startsWith("T3") || text.startsWith("T5"))
                codeExists(text);
        };
        KMTLineReader reader;
        ASSERT_TRUE(reader.open(zen::Paths::resourceFolder() + '/' + s.file));
        QString line;
        int checked = 0;
        while (reader.readLine(line)) {
            // Template placeholders are filled in as instance 1, so a name containing R$u is
            // looked up with R1. Other instances are not checked here.
            line.replace("$02u", "01").replace("$u", "1");
            // GetNextWord and GetQuotedText both move this position on, so they must be called in
            // the order of the line: keyword, quoted label, then the remaining words.
            qsizetype pos = 0;
            QString word, label;
            ASSERT_TRUE(KMibMenuTree::GetNextWord(line, pos, word)) << "a line without words ends the file";
            if (word != "MENU" && word != "LEAF") {
                EXPECT_TRUE(word == "ENDMENU" || word == "TEMPLATE" || word == "ENDTEMPLATE") << line.toStdString();
                continue;
            }
            ++checked;
            const bool leaf = word == "LEAF";
            ASSERT_TRUE(KMibMenuTree::GetQuotedText(line, pos, label)) << line.toStdString();
            QStringList words;
            while (KMibMenuTree::GetNextWord(line, pos, word))
                words << word;
            // A leaf needs a code, a condition and a set-function; a menu needs just a condition.
            // Stopping here keeps the takeFirst and removeFirst calls below from running on an
            // empty list.
            ASSERT_GE(words.size(), leaf ? 3 : 1) << line.toStdString();
            if (leaf)
                codeExists(words.takeFirst());
            conditionExists(words.takeFirst());
            if (leaf)
                words.removeFirst(); // the set-function
            for (int i = 0; i < words.size(); ++i) {
                const QString &w = words[i];
                // The code belonging to S is the next word, so the index moves on to consume it.
                // The bounds test covers an S that ends the line.
                if (leaf && w == "S" && i + 1 < words.size())
                    codeExists(words[++i]);
                else if (w.startsWith("DTYPEOVRD="))
                    codeExists(w.mid(10));
                else if (!leaf && w.startsWith("C="))
                    codeExists(w.mid(2));
                else if (w.startsWith("SSEC="))
                    securityExists(w.mid(5));
                else if (w.startsWith("SEC="))
                    securityExists(w.mid(4));
                else if (w.startsWith("MASK=")) {
                    // A mask of zero could not select any bit, so it fails just like a missing
                    // name.
                    int mask = 0;
                    EXPECT_TRUE(sys->LookupIntVal(key, w.mid(5), mask, false) && mask != 0) << w.toStdString();
                }
            }
        }
        EXPECT_GT(checked, 20);
    }
}

namespace {

// Appends leaves depth first, in child order. The pointers still belong to the tree and are valid
// only while its root lives.
void collectLeaves(KMTMenuModel *menu, std::vector<KMTLeafModel *> &leaves)
{
    for (int i = 0; KMTEntryModel *e = menu->GetChild(i); ++i) {
        if (auto *m = dynamic_cast<KMTMenuModel *>(e))
            collectLeaves(m, leaves);
        else if (auto *l = dynamic_cast<KMTLeafModel *>(e))
            leaves.push_back(l);
    }
}

} // namespace

// Every leaf of every shipped tree finds its set-function and, in the codes
// database, what that function needs at a click (lists, codes, entry types).
TEST_F(ShippedMenuTreesTest, EverySetFunctionResolvesWithItsData)
{
    for (const Shipped &s : kShipped) {
        SCOPED_TRACE(s.file);
        FakeMTSession session(KSysTypeVer(s.type, s.version));
        ASSERT_TRUE(session.IsValid());
        setEveryValue(session.getSystemTbl(), 1);
        std::unique_ptr<KMTRootModel, void (*)(KMTRootModel *)> root(
            KMibMenuTree::LoadMenuTree(&session), [](KMTRootModel *r) { KMibMenuTree::DeleteMenuTree(r); });
        ASSERT_TRUE(root);
        std::vector<KMTLeafModel *> leaves;
        collectLeaves(root.get(), leaves);
        int bound = 0;
        for (KMTLeafModel *leaf : leaves) {
            const QString name = leaf->GetSetFunctionName();
            const std::string what = leaf->GetWrittenLabel().toStdString() + " " + name.toStdString();
            // NULL stands for no set-function, which is acceptable only on a read-only leaf. Such
            // leaves are not counted as bound.
            if (name == QLatin1String("NULL")) {
                EXPECT_TRUE(leaf->IsReadOnly()) << what;
                continue;
            }
            ++bound;
            EXPECT_TRUE(leaf->HasSetFunction()) << what;
            // Comparing with an empty string, rather than testing for emptiness, makes a failure
            // print what is missing.
            EXPECT_EQ(KSetFunctions::MissingData(*leaf).toStdString(), "") << what;
        }
        // Without this bound, a tree whose leaves all name NULL would pass with nothing resolved.
        EXPECT_GT(bound, 5);
        EXPECT_TRUE(session.takeMessages().isEmpty()) << session.m_messages.join('\n').toStdString();
    }
}
