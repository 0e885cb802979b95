// The console loader on good and damaged menu-tree files.

#include "ConsoleFixture.h"

#include "TestEnv.h"

#include "console/KMTLeafModel.h"
#include "console/KMTMenuModel.h"
#include "console/KMibMenuTree.h"

using namespace consoletest;

namespace {

using LoaderTest = ShippedDbTest;

// Gives the tree back through the loader's own DeleteMenuTree. unique_ptr does not call it for
// null, so a refused file needs no special care.
struct TreeDeleter {
    void operator()(KMTRootModel *root) const { KMibMenuTree::DeleteMenuTree(root); }
};
using Tree = std::unique_ptr<KMTRootModel, TreeDeleter>;

// Takes bytes, not a QString, so that CR LF ends and an embedded NUL stay part of the input. The
// result is null when the loader refuses the file.
Tree load(FakeMTSession &session, const QByteArray &text)
{
    return Tree(KMibMenuTree::LoadMenuTree(&session, writeFile(QStringLiteral("test.mnu"), text)));
}

// One line per entry: two blanks per depth, "menu <label>" or "leaf <label> <code name>".
void dump(KMTMenuModel *menu, int depth, QStringList &out)
{
    // Entries are listed whether available or not, unlike in a printout of what an operator sees,
    // so the lists compared below show what the loader kept.
    for (int i = 0; KMTEntryModel *e = menu->GetChild(i); ++i) {
        const QString indent(depth * 2, QLatin1Char(' '));
        if (auto *m = dynamic_cast<KMTMenuModel *>(e)) {
            out << indent + QStringLiteral("menu ") + m->GetLabel();
            dump(m, depth + 1, out);
        } else if (auto *l = dynamic_cast<KMTLeafModel *>(e)) {
            out << indent + QStringLiteral("leaf ") + l->GetLabel();
        }
    }
}

// The root itself gets no line, so its children stand at depth 0. A null root gives an empty list,
// which lets a refused file be compared like any other.
QStringList dump(KMTRootModel *root)
{
    QStringList out;
    if (root)
        dump(root, 0, out);
    return out;
}

} // namespace

TEST_F(LoaderTest, BuildsTheTreeWithTemplatesFiltersAndOptions)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    // Both values must be set before loading, because the loader uses them to decide which lines
    // to keep.
    session.set("PC_PROG_VER", 160);
    session.set("T7_NOBW", 1);
    // At version 160, MINVER=170 drops its leaf and MINVER=160 keeps it, so the limit is
    // inclusive. "Report block" is dropped together with its inner menu, and both its ENDMENU
    // lines must still be matched, or "Console block" would land at the wrong depth. TEMPLATE 1 2
    // runs its two leaves twice, with $u as 1 and then 2, which gives four entries.
    const QByteArray file = "LEAF \"\" PC_PROG_VER true NULL NO_POLL\n"
                            "MENU \"Readings\" true SEC=View MENU_CLOSED LAYOUT_HINT\r\n"
                            "LEAF \"Water pH\" T2_PH true NULL FORMAT=ALARM SEC=Op SSEC=Manager\n"
                            "LEAF \"Report only\" T2_PH true NULL MASK=ALARM_BIT_PH !SR_ONLY\n"
                            "LEAF \"Backwash\" T5_BACKWASH_DAYS true select_DOWs !BACKWASH_ONLY\n"
                            "LEAF \"Chemistry\" T2_CL true NULL !CHEMISTRY_ONLY\n"
                            "LEAF \"New firmware\" T2_ORP true NULL MINVER=170\n"
                            "LEAF \"Old firmware\" T2_ORP true NULL MINVER=160\n"
                            "LEAF \"B only\" T2_ORP true NULL !VEXARB_ONLY\n"
                            "LEAF \"Units\" T4_US_METRIC_UNITS true select S T5_US_METRIC_UNITS OMIT_LINE NO_POLL\n"
                            "ENDMENU\n"
                            "MENU \"Report block\" true !SR_ONLY\n"
                            "MENU \"Inner\" true\n"
                            "LEAF \"x\" T2_PH true NULL\n"
                            "ENDMENU\n"
                            "ENDMENU\n"
                            "MENU \"Console block\" istrue C=T3_SCHED_OP SEC=T3_OP_ACCESS !MT_ONLY\n"
                            "TEMPLATE 1 2\n"
                            "LEAF \"Relay $u\" T3_RELAY$u_FUNCTION true select\n"
                            "LEAF \"\" T3_RELAY$u_STATE true NULL\n"
                            "ENDTEMPLATE\n"
                            "ENDMENU\n";
    Tree root = load(session, file);
    ASSERT_TRUE(root);
    // No message is expected, although the first MENU line carries LAYOUT_HINT and ends in CR LF
    // where the others end in LF.
    EXPECT_TRUE(session.takeMessages().isEmpty()) << session.m_messages.join('\n').toStdString();
    // The root's label comes from the session, as no line of the file gives it.
    EXPECT_EQ(root->GetLabel(), QStringLiteral("Pool 7 (VEXAR-D Water Chemistry Controller)"));
    // The two leaves with an empty label show a text found for their value code instead: "Firmware
    // Version" and "Relay 1 Output".
    EXPECT_EQ(dump(root.get()),
              (QStringList{"leaf Firmware Version", "menu Readings", "  leaf Water pH", "  leaf Chemistry",
                           "  leaf Old firmware", "  leaf Units", "menu Console block", "  leaf Relay 1",
                           "  leaf Relay 1 Output", "  leaf Relay 2", "  leaf Relay 2 Output"}));
    auto *version = dynamic_cast<KMTLeafModel *>(root->GetChild(0));
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->IsPolled());
    // This NO_POLL leaf counts as initialised right after loading, without waiting for a poll.
    EXPECT_TRUE(version->IsInitialised());
    auto *readings = dynamic_cast<KMTMenuModel *>(root->GetChild(1));
    ASSERT_NE(readings, nullptr);
    EXPECT_FALSE(readings->IsExpanded());
    EXPECT_EQ(readings->GetViewSecurity(), QStringLiteral("View"));
    // A menu without a C= option has the code 0xFFFF.
    EXPECT_EQ(readings->GetCode(), 0xFFFF);
    auto *ph = dynamic_cast<KMTLeafModel *>(readings->GetChild(0));
    ASSERT_NE(ph, nullptr);
    EXPECT_TRUE(ph->IsAlarmFormat());
    EXPECT_EQ(ph->GetViewSecurity(), QStringLiteral("Op"));
    EXPECT_EQ(ph->GetSetSecurity(), QStringLiteral("Manager"));
    // Indexes count only the lines that were kept: "Units" is the eighth leaf written under
    // "Readings" but has index 3.
    auto *units = dynamic_cast<KMTLeafModel *>(readings->GetChild(3));
    ASSERT_NE(units, nullptr);
    // The word after S names the label's code. OMIT_LINE hides the value as well as the line,
    // although OMIT_VALUE is not given.
    EXPECT_EQ(units->GetLabelCode(), session.code("T5_US_METRIC_UNITS"));
    EXPECT_FALSE(units->IsLineShown());
    EXPECT_FALSE(units->IsValueShown());
    EXPECT_FALSE(units->IsPolled());
    auto *console = dynamic_cast<KMTMenuModel *>(root->GetChild(2));
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->GetCode(), session.code("T3_SCHED_OP"));
    // Availability is worked out when asked, not fixed at loading: the same menu object changes as
    // the session does. T3_SCHED_OP at 1 is not enough for access level 2; the menu opens only
    // once T3_OP_ACCESS, named by SEC=, is set to 1 too.
    EXPECT_FALSE(console->IsAvailable());
    session.set("T3_SCHED_OP", 1);
    session.m_accessLevel = 2;
    EXPECT_FALSE(console->IsAvailable());
    session.set("T3_OP_ACCESS", 1);
    EXPECT_TRUE(console->IsAvailable());
}

TEST_F(LoaderTest, BackwashLinesAreReadOnOlderFirmware)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    // One below the version of the test above. There T7_NOBW at 1 drops the !BACKWASH_ONLY line;
    // at 159 the same value leaves it in, while MINVER=160 now drops the other leaf.
    session.set("PC_PROG_VER", 159);
    session.set("T7_NOBW", 1);
    Tree root = load(session, "LEAF \"Backwash\" T5_BACKWASH_DAYS true select_DOWs !BACKWASH_ONLY\n"
                              "LEAF \"New\" T2_ORP true NULL MINVER=160\n");
    EXPECT_EQ(dump(root.get()), QStringList{"leaf Backwash"});
    // Other families ignore every model marker.
    FakeMTSession vxb(KSysTypeVer("VXB", "120"));
    // A VEXARD session drops a !VEXARB_ONLY line, but this one keeps the lines of both markers.
    Tree other = load(vxb, "LEAF \"B\" T2_ORP true NULL !VEXARB_ONLY\nLEAF \"C\" T2_ORP true NULL !VEXARC_ONLY\n");
    EXPECT_EQ(dump(other.get()), (QStringList{"leaf B", "leaf C"}));
}

TEST_F(LoaderTest, DamagedAndUnusualFiles)
{
    QByteArray nineLines;
    for (int i = 1; i <= 9; ++i)
        nineLines += QStringLiteral("LEAF \"L%1\" T2_PH true NULL\n").arg(i).toUtf8();
    // One file and all that loading it must bring: whether a tree comes back, its entries in the
    // form dump() gives, and the messages in the order shown, each as "kind|text". Some damage
    // only ends the reading and keeps the entries so far; other damage gives no tree at all.
    struct Case {
        const char *what;
        // A QByteArray keeps its length, so the case with a NUL inside reaches the file whole.
        QByteArray text;
        bool tree;
        QStringList entries;
        QStringList messages;
    };
    const QString longLabel(240, QLatin1Char('x'));
    const Case cases[] = {
        {"an empty tenth line ends the file",
         nineLines + "\nLEAF \"L11\" T2_PH true NULL\n",
         true,
         [&] {
             // Builds "leaf L1" to "leaf L9"; L11 must be absent, since reading stops at the empty
             // line before it.
             QStringList l;
             for (int i = 1; i <= 9; ++i)
                 l << QStringLiteral("leaf L%1").arg(i);
             return l;
         }(),
         {}},
        {"a template with last not above first ends the file",
         "LEAF \"a\" T2_PH true NULL\nTEMPLATE 3 3\nLEAF \"b\" T2_PH true NULL\n",
         true,
         {"leaf a"},
         {}},
        {"an unknown first word is reported once",
         "FOO \"x\"\nLEAF \"a\" T2_PH true NULL\n",
         true,
         {"leaf a"},
         {"Debug|Error - unrecognized start of line."}},
        {"a leaf without its value code", "LEAF \"x\"\n", false, {}, {"Error|Unexpected EOF reached [MTV](1.2)"}},
        {"a label without its closing quote",
         "MENU \"a\" true\nLEAF \"x T2_PH true NULL\n",
         false,
         {},
         {"Error|Unexpected EOF reached [MTV](2.1)"}},
        {"a menu without its prefunc", "MENU \"a\"\n", false, {}, {"Error|Unexpected EOF reached [MTV](1.6)"}},
        {"one surplus ENDMENU closes the root", "MENU \"a\" true\nENDMENU\nENDMENU\n", true, {"menu a"}, {}},
        {"two surplus ENDMENU", "MENU \"a\" true\nENDMENU\nENDMENU\nENDMENU\n", false, {}, {"Error|Nothing to pop!"}},
        {"entries after the root was closed belong to nothing",
         "LEAF \"a\" T2_PH true NULL\nENDMENU\nLEAF \"b\" T2_PH true NULL\nMENU \"c\" true\nLEAF \"d\" T2_PH true "
         "NULL\nENDMENU\n",
         true,
         {"leaf a"},
         {"Error|Error - no open menu for this line. (line 3)", "Error|Error - no open menu for this line. (line 4)"}},
        {"S without a word ends reading after the leaf",
         "LEAF \"a\" T2_PH true NULL S\nLEAF \"b\" T2_PH true NULL\n",
         true,
         {"leaf a"},
         {}},
        {"S without a word after an unknown option",
         "LEAF \"a\" T2_PH true NULL BOGUS S\n",
         false,
         {},
         {"Error|Error - unrecognized option. (BOGUS)", "Error|Unexpected EOF reached [MTV](1.7)"}},
        {"a line over 254 characters continues as the next line",
         "LEAF \"a\" T2_PH true NULL" + QByteArray(" SEC=ViewOnly").repeated(18) + "\nLEAF \"b\" T2_PH true NULL\n",
         true,
         {"leaf a", "leaf b"},
         {"Debug|Error - unrecognized start of line."}},
        {"a line of exactly 254 characters is whole",
         "LEAF \"" + QByteArray(231, 'y') + "\" T2_PH true NULL\r\nLEAF \"b\" T2_PH true NULL\n",
         true,
         {"leaf " + QString(231, QLatin1Char('y')), "leaf b"},
         {}},
        {"menus nested too deep",
         QByteArray("MENU \"m\" true\n").repeated(70),
         false,
         {},
         {"Error|KMib::LoadMenuTree - damaged menu tree: menus nested more than 64 deep (line 65)."}},
        {"a NUL ends the text of a line",
         QByteArray("LEAF \"a\" T2_PH true NULL") + QByteArray(1, '\0') + "garbage\n",
         true,
         {"leaf a"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each case, so that no message or value carries over to the next.
        FakeMTSession session(KSysTypeVer("VEXARD", "160"));
        Tree root = load(session, c.text);
        EXPECT_EQ(bool(root), c.tree);
        // Safe to compare without a tree, because dump() turns null into an empty list; the checks
        // therefore go on to the messages even after a mismatch.
        EXPECT_EQ(dump(root.get()), c.entries);
        EXPECT_EQ(session.takeMessages(), c.messages);
    }
}

TEST_F(LoaderTest, AnUnknownOptionNeverLowersTheAccessNeeded)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    // The unknown word stands in the middle on purpose: SEC= comes before it, while two options
    // that would change the display and SSEC= come after it.
    Tree root = load(session, "LEAF \"x\" T2_PH_SETPOINT true value_in SEC=Manager BOGUS NO_POLL OMIT_VALUE "
                              "SSEC=Factory\n");
    ASSERT_TRUE(root);
    EXPECT_EQ(session.m_styles.value(0), unsigned(MB_TASKMODAL));
    EXPECT_EQ(session.takeMessages(), QStringList{"Error|Error - unrecognized option. (BOGUS)"});
    auto *leaf = dynamic_cast<KMTLeafModel *>(root->GetChild(0));
    ASSERT_NE(leaf, nullptr);
    // Access options count on both sides of the unknown word. NO_POLL and OMIT_VALUE after it are
    // not applied, so the leaf stays polled and its value shown.
    EXPECT_EQ(leaf->GetViewSecurity(), QStringLiteral("Manager"));
    EXPECT_EQ(leaf->GetSetSecurity(), QStringLiteral("Factory"));
    EXPECT_TRUE(leaf->IsPolled());
    EXPECT_TRUE(leaf->IsValueShown());
    session.m_accessLevel = 5;
    // Access level 5 still does not reach the Factory level asked for by SSEC=, so the leaf cannot
    // be set. Had reading stopped at BOGUS, that requirement would have been lost.
    EXPECT_TRUE(leaf->IsReadOnlyForSession());
}

TEST_F(LoaderTest, TooManyEntriesAreRefused)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    // A three-line file can ask for 60001 leaves, so the limit has to count the entries made and
    // not the lines read.
    Tree root = load(session, "TEMPLATE 0 60000\nLEAF \"n$u\" NO_CODE true NULL\nENDTEMPLATE\n");
    EXPECT_FALSE(root);
    const QStringList messages = session.takeMessages();
    // One message in all: loading stops at the limit instead of reporting each further pass.
    ASSERT_EQ(messages.size(), 1);
    // Only the start is compared, as the message may go on after the count.
    EXPECT_TRUE(messages[0].startsWith("Error|KMib::LoadMenuTree - damaged menu tree: more than 50000 entries"));
}

TEST_F(LoaderTest, AFileThatKeepsFailingIsRefused)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    // The bad line is a single one, but it fails again on each pass of the template, and each
    // failure counts.
    Tree root = load(session, "TEMPLATE 1 1000\nFOO\nENDTEMPLATE\n");
    EXPECT_FALSE(root);
    const QStringList messages = session.takeMessages();
    // Fifty errors are put up with. The 51st is still reported as usual and then brings the
    // refusal, which makes 51 + 1 = 52 messages instead of one for each of the 1000 passes.
    ASSERT_EQ(messages.size(), 52);
    EXPECT_EQ(messages.count("Debug|Error - unrecognized start of line."), 51);
    EXPECT_TRUE(messages.last().startsWith("Error|KMib::LoadMenuTree - damaged menu tree: more than 50 errors"));
}

TEST_F(LoaderTest, MissingFileAndTypeWithoutFile)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    // Only the path is made and nothing is written there. The loader is called directly, because
    // load() would create the file first.
    const QString path = zen::test::freshFolder() + QStringLiteral("/none.mnu");
    EXPECT_EQ(KMibMenuTree::LoadMenuTree(&session, path), nullptr);
    EXPECT_EQ(session.m_styles.value(0), unsigned(MB_TASKMODAL));
    // The blank before "Cannot" is part of the expected text.
    EXPECT_EQ(session.takeMessages(), QStringList{"Error| Cannot open file " + path});
}
