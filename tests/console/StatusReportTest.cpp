// The status report body written from a menu-tree file: its exact layout.

#include "ConsoleFixture.h"

#include "TestEnv.h"

#include "console/KMibMenuTree.h"

#include <QFile>

using namespace consoletest;

namespace {

using StatusReportTest = ShippedDbTest;

// Runs the status report on a menu tree given as text. The text is first written to a file because
// the writer takes a path, and the pieces handed to the callback are joined in order into the
// returned body.
QString report(FakeMTSession &session, const QByteArray &text)
{
    QString out;
    KMibMenuTree::WriteMenuTreeStatusReport(&session, writeFile(QStringLiteral("report.mnu"), text),
                                            [&out](const QString &t) { out += t; });
    return out;
}

// A site at work: values as a download would have stored them.
void siteValues(FakeMTSession &s)
{
    // Text goes into the system table by its code, while the numbers below are set by name. They
    // are stored unscaled: 748 is reported as 7.48 pH, 750 as 7.50 pH and version 120 as v1.20.
    s.getSystemTbl().setString(s.code("T1_SITE_NAME"), QStringLiteral("Lakeside Pool"));
    s.set("PC_PROG_VER", 120);
    s.set("T2_PH", 748);
    s.set("T2_CL", 215);
    s.set("T2_ORP", 705);
    s.set("T3_PPM_OP", 1);
    s.set("T2_PH_SETPOINT", 750);
    // With this value the report prints the line masked by ALARM_BIT_CL as selected and leaves out
    // the one masked by ALARM_BIT_PH.
    s.set("PC_ALARM_SUMMARY", 6);
    s.set("T3_CL_ALARM", 1);
    s.set("T3_RELAY1_STATE", 1);
}

} // namespace

TEST_F(StatusReportTest, TitlesLeavesAndLeftOutEntries)
{
    FakeMTSession session(KSysTypeVer("VXB", "120"));
    siteValues(session);
    // Entries that must vanish stand among entries that must stay. OMIT_VALUE keeps the label but
    // OMIT_LINE drops the whole line, and !MT_ONLY removes a leaf or a whole menu while !SR_ONLY
    // does not. T3_FLOW_ALARM is never set, so isNonZero leaves it out. The inner menu is true,
    // yet goes with its false parent. Leaves with an empty label are printed with a name that is
    // not in the file.
    const QByteArray file = "MENU \"System\" true\n"
                            "LEAF \"\" PC_PROG_VER true NULL\n"
                            "LEAF \"Site name\" T1_SITE_NAME true value_in\n"
                            "LEAF \"Chlorine\" T2_CL usePPM NULL DTYPEOVRD=PC_TICK\n"
                            "LEAF \"Relay output\" T3_RELAY1_STATE true NULL OMIT_VALUE\n"
                            "LEAF \"Hidden line\" T2_ORP true NULL OMIT_LINE\n"
                            "LEAF \"Notes\" NO_CODE true NULL\n"
                            "LEAF \"Chlorine alarm active\" PC_ALARM_SUMMARY true NULL MASK=ALARM_BIT_CL !SR_ONLY\n"
                            "LEAF \"pH alarm active\" PC_ALARM_SUMMARY true NULL MASK=ALARM_BIT_PH\n"
                            "LEAF \"Console only\" T2_PH true NULL !MT_ONLY\n"
                            "MENU \"Alarms\" true\n"
                            "LEAF \"Chlorine alarm\" T3_CL_ALARM isNonZero NULL FORMAT=ALARM\n"
                            "LEAF \"Flow alarm\" T3_FLOW_ALARM isNonZero NULL FORMAT=ALARM\n"
                            "MENU \"Deep\" true\n"
                            "MENU \"Deeper\" true\n"
                            "MENU \"Deepest\" true\n"
                            "LEAF \"\" T2_PH_SETPOINT true value_in\n"
                            "ENDMENU\n"
                            "ENDMENU\n"
                            "ENDMENU\n"
                            "ENDMENU\n"
                            "MENU \"Never reported\" false\n"
                            "MENU \"Inner\" true\n"
                            "LEAF \"x\" T2_PH_SETPOINT true NULL\n"
                            "ENDMENU\n"
                            "ENDMENU\n"
                            "MENU \"Console\" true !MT_ONLY\n"
                            "LEAF \"y\" T2_PH_SETPOINT true NULL\n"
                            "ENDMENU\n"
                            "ENDMENU\n"
                            "MENU \"Readings\" usePPM SEC=Op\n"
                            "LEAF \"\" T2_PH istrue value_in\n"
                            "ENDMENU\n";
    // The indent grows by one blank per depth but counts within the 40 columns kept for the label,
    // so values line up at every level: one blank plus "Site name" and five blanks plus "pH
    // Setpoint" both put the value after column 41. A top title gets an empty line and a box, the
    // next level a dashed arrow, and deeper ones looser dashes, with the same pattern for the
    // third and fourth nested levels. Trailing blanks are part of the comparison.
    const QString expected = "\n"
                             "===========================================================================\n"
                             "=                                System                                   =\n"
                             "===========================================================================\n"
                             " Firmware Version                        v1.20 \n"
                             " Site name                               Lakeside Pool\n"
                             " Chlorine                                215\n"
                             " Relay output                            \n"
                             " Notes                                   \n"
                             " Chlorine alarm active                   selected\n"
                             " <------------------------------ Alarms ---------------------------------->\n"
                             "  Chlorine alarm                         Low\n"
                             "  - - - - - - - - - - - - - - - - Deep  - - - - - - - - - - - - - - - - - -\n"
                             "   -   -   -   -   -   -   -   - Deeper   -   -   -   -   -   -   -   -   -\n"
                             "    -   -   -   -   -   -   -   - Deepest -   -   -   -   -   -   -   -   -\n"
                             "     pH Setpoint                         7.50 pH\n"
                             "\n"
                             "===========================================================================\n"
                             "=                               Readings                                  =\n"
                             "===========================================================================\n"
                             " pH                                      7.48 pH\n";
    const QString actual = report(session, file);
    EXPECT_EQ(actual, expected);
    // Leaving entries out, and a leaf with NO_CODE, must not be reported as errors.
    EXPECT_TRUE(session.takeMessages().isEmpty()) << session.m_messages.join('\n').toStdString();
}

TEST_F(StatusReportTest, TitleLayoutByDepth)
{
    FakeMTSession session(KSysTypeVer("VXB", "120"));
    // A nine-character title: one blank per depth level below the top.
    QString out = report(session, "MENU \"Chemistry\" true\nMENU \"Chemistry\" true\n");
    // The body starts with a line break, so the first element is empty and the box begins at index
    // 1.
    const QStringList lines = out.split('\n');
    // Stops the test before the fixed indexes up to 4 could run past the list.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(lines[1], QString(75, '='));
    // The widths add up to the ruler's 75: 1 + 30 + 11 + 32 + 1, where 11 is the title with a
    // blank on each side.
    EXPECT_EQ(lines[2], "=" + QString(30, ' ') + " Chemistry " + QString(32, ' ') + "=");
    EXPECT_EQ(lines[3], QString(75, '='));
    // The indent is taken from the left side, which has 29 dashes instead of 30, so the total
    // stays 75: 2 + 29 + 11 + 32 + 1.
    EXPECT_EQ(lines[4], " <" + QString(29, '-') + " Chemistry " + QString(32, '-') + ">");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(lines[i].size(), 75) << i;
    // A title too long for its ruler is still written once, with its indent.
    const QString longTitle(80, 'T');
    // At 80 characters the title alone exceeds the 75 columns, so no dashes fit. The two leading
    // blanks are the indent for depth one and the blank before the title.
    out = report(session, "MENU \"a\" true\nMENU \"" + longTitle.toUtf8() + "\" true\n");
    EXPECT_TRUE(out.endsWith("  " + longTitle + " \n")) << out.toStdString();
    EXPECT_TRUE(session.takeMessages().isEmpty());
}

TEST_F(StatusReportTest, ReaderDifferencesAndErrors)
{
    // One session serves all the cases below, so the messages have to be taken after each report
    // or they would be counted in the next one.
    FakeMTSession session(KSysTypeVer("VXB", "120"));
    // Templates are not keywords here; their lines are read once as they stand.
    EXPECT_EQ(report(session, "TEMPLATE 1 2\nLEAF \"R$u\" T2_PH true NULL\nENDTEMPLATE\n"),
              QString("R$u").leftJustified(40) + " 0.00 pH\n");
    // One message each for the TEMPLATE and ENDTEMPLATE lines. The leaf between them is accepted
    // and keeps its $u unreplaced.
    EXPECT_EQ(session.takeMessages(),
              (QStringList{"Debug|Error - unrecognized start of line.", "Debug|Error - unrecognized start of line."}));
    // A built-in condition on a menu is evaluated without a code.
    EXPECT_EQ(report(session, "MENU \"m\" isZero\nLEAF \"a\" T2_PH true NULL\nENDMENU\n"), QString());
    // The failed condition counts as not met, so the menu's title and its leaf are both left out.
    EXPECT_EQ(session.takeMessages(), QStringList{"Error|KMTEntryPrefunc::EvaluateStrPreFunc() No preFunc [isZero]"});
    // An incomplete line ends the body; what was written stays.
    EXPECT_EQ(report(session, "LEAF \"a\" T2_PH true NULL\nLEAF \"b\" T2_PH\n"),
              QString("a").leftJustified(40) + " 0.00 pH\n");
    // The second leaf ends after its code, with no condition or set-function. The first leaf was
    // already handed to the callback and is not taken back.
    EXPECT_EQ(session.takeMessages(), QStringList{"Error|Unexpected EOF reached [SR_MT](2.3)"});
    // ENDMENU never fails here.
    EXPECT_EQ(report(session, "ENDMENU\nENDMENU\nLEAF \"a\" NO_CODE true NULL\n"),
              QString("a").leftJustified(40) + " \n");
    // The two surplus ENDMENU lines leave the depth at the top level: the leaf after them is
    // printed without an indent and no message appears.
    EXPECT_TRUE(session.takeMessages().isEmpty());
    // A file that keeps failing stops the body.
    EXPECT_EQ(report(session, QByteArray("FOO\n").repeated(200) + "LEAF \"a\" NO_CODE true NULL\n"), QString());
    const QStringList errors = session.takeMessages();
    // Of the 200 bad lines only 51 are reported, the first count above 50, and the closing message
    // makes 52. The valid leaf at the end is therefore never reached. ASSERT is needed because
    // last() must not be called on an empty list.
    ASSERT_EQ(errors.size(), 52);
    EXPECT_TRUE(errors.last().startsWith("Error|KMib::WriteMenuTreeStatusReport - damaged menu tree: more than 50"));
    // A name inside a fresh folder that nothing has written to. The report helper cannot be used
    // for this case, since it creates the file it reads.
    const QString missing = zen::test::freshFolder() + "/none.mnu";
    QString out;
    KMibMenuTree::WriteMenuTreeStatusReport(&session, missing, [&out](const QString &t) { out += t; });
    EXPECT_TRUE(out.isEmpty());
    // A file that cannot be opened gives exactly one error and no text at all, not even an empty
    // line.
    EXPECT_EQ(session.takeMessages(), QStringList{"Error| Cannot open file " + missing});
}
