// The boolean expression evaluator.

#include "datadict/Kbee.h"
#include "DdFixture.h"
#include "TestEnv.h"
#include "datadict/Kdbmgr.h"

using namespace ddtest;

namespace {

// The eight size and type pairs sit under version 100, the key the fixture initialises with, while
// the constants and stored conditions sit under version 1. Finding C:X or P:PX from version 100
// therefore also exercises the fallback to version 1. PLOOP names itself and PBAD ends in a lone
// "&", so both serve only the failure cases.
QString beeSql()
{
    QString sql = R"sql(
INSERT INTO systable VALUES
  ('TST', 100, 'T0_CODES', '512'), ('TST', 100, 'T0_TYPE', 'UINT16'),
  ('TST', 100, 'T1_CODES', '8'), ('TST', 100, 'T1_TYPE', 'UINT16'),
  ('TST', 100, 'T2_CODES', '8'), ('TST', 100, 'T2_TYPE', 'UINT16'),
  ('TST', 100, 'T3_CODES', '8'), ('TST', 100, 'T3_TYPE', 'UINT16'),
  ('TST', 100, 'T4_CODES', '8'), ('TST', 100, 'T4_TYPE', 'UINT16'),
  ('TST', 100, 'T5_CODES', '8'), ('TST', 100, 'T5_TYPE', 'UINT16'),
  ('TST', 100, 'T6_CODES', '8'), ('TST', 100, 'T6_TYPE', 'UINT16'),
  ('TST', 100, 'T7_CODES', '8'), ('TST', 100, 'T7_TYPE', 'UINT16'),
  ('TST', 1, 'X', '5'),
  ('TST', 1, 'ONE', '1'),
  ('TST', 1, 'PX', 'S:B'),
  ('TST', 1, 'PNOT', '!P:PX'),
  ('TST', 1, 'PLOOP', 'P:PLOOP'),
  ('TST', 1, 'PBAD', 'S:A &');
)sql";
    const QString t = QStringLiteral("codes_TST_100");
    sql += codesTableSql(t);
    sql += codesRow(t, "A", "0x0001", "A") + codesRow(t, "B", "0x0002", "B") + codesRow(t, "C", "0x0003", "C");
    sql += codesRow(t, "PC_HIST_MODE", "0x0010", "History mode");
    return sql;
}

class KbeeTest : public DbTest {
protected:
    void SetUp() override
    {
        // The database must be open before init, which takes the layout of the value table from
        // the rows just loaded.
        open(beeSql());
        ASSERT_TRUE(values.init(KSysTypeVer("TST", "100")));
    }
    // The three codes are those beeSql gives to A, B and C, so the two places must change
    // together.
    void set(quint16 a, quint16 b, quint16 c)
    {
        values.setValue(0x0001, a);
        values.setValue(0x0002, b);
        values.setValue(0x0003, c);
    }
    KSystemTbl values;
    // Must stay declared after values, because members are built in declaration order and this one
    // is built from that table. It is built before any value is set, yet the cases expect it to
    // show the current ones.
    FakeSession session{values};
};

TEST_F(KbeeTest, PrecedenceNotAndOperands)
{
    // The operands are chosen to tell groupings apart. With 1, 0, 0, "S:A || S:B && S:C" gives 1
    // || (0 && 0), which is true, while grouping from the left would give (1 || 0) && 0, which is
    // false.
    struct Case {
        const char *expression;
        quint16 a, b, c;
        bool result;
    } cases[] = {
        {"S:A", 5, 0, 0, true},
        {"S:A", 256, 0, 0, false}, // only the low byte counts
        {"!S:A", 5, 0, 0, false},
        {"!(S:A && S:B)", 1, 0, 0, true},
        {"S:A && S:B || S:C", 0, 1, 1, false}, // A && (B || C): equal rank, grouped from the right
        {"S:A || S:B && S:C", 1, 0, 0, true},
        {"(S:A && S:B) || S:C", 0, 1, 1, true},
        {"S:A == S:B", 7, 7, 0, true},
        {"S:A != S:B", 7, 7, 0, false},
        {"S:A == S:B && S:C", 7, 7, 0, false}, // equality binds tightest
        {"S:A == !S:B", 1, 0, 0, true},
        {"S:A == C:X", 5, 0, 0, true},
        {"S:PC_HIST_MODE == C:X", 0, 0, 0, false},
        {"C:ONE", 0, 0, 0, true},
        {"C:MISSING_CONST || S:A", 1, 0, 0, true},
        {"P:PX", 0, 9, 0, true},
        {"P:PX", 0, 0, 0, false},
        {"P:PNOT", 0, 0, 0, true},
        {"  S:A  ==S:B ", 3, 3, 0, true},
        {"!!S:A", 1, 0, 0, false}, // the second "!" is left over and dropped at the end
    };
    for (const Case &c : cases) {
        set(c.a, c.b, c.c);
        // The missing constant raises a message box, which has to be announced before the
        // evaluation. The case still ends true because S:A is 1.
        if (QByteArray(c.expression).contains("MISSING_CONST"))
            zen::test::boxes().expect(IDOK, "LookupIntVal Error (TST:100:MISSING_CONST)");
        session.m_messages.clear();
        // Starts as the opposite of the expected value, so an evaluation that succeeds without
        // writing a result fails the next check.
        bool result = !c.result;
        EXPECT_TRUE(Kbee().evaluate(&session, c.expression, result)) << c.expression;
        EXPECT_EQ(result, c.result) << c.expression;
        if (QByteArray(c.expression) == "!!S:A")
            EXPECT_EQ(session.m_messages, QStringList{"BEE::evaluate: unexpected operand encountered [!!S:A]."});
        else
            EXPECT_TRUE(session.m_messages.isEmpty()) << c.expression;
    }
    // An unknown code name reads as 0 after its report.
    zen::test::boxes().expect(IDOK, "DB search failed [NOPE]");
    bool result = true;
    EXPECT_TRUE(Kbee().evaluate(&session, "S:NOPE", result));
    EXPECT_FALSE(result);
}

TEST_F(KbeeTest, FailuresLeaveTheResultAndSayWhy)
{
    // Each message is matched as a part of the last one reported, so text around it may vary. PBAD
    // shows that a token error inside a stored condition also fails the expression that names it.
    struct Case {
        const char *expression;
        const char *message;
    } cases[] = {
        {"", "Empty Boolean Expression"},
        {"   ", "Empty Boolean Expression"},
        {"S:A == (S:B)", "BEE:evaluate: Expecting IEQ rvalue, encountered ''"},
        {"A", "Unexpected Identifier: A"},
        {"S:A & S:B", "Token Error #1"}, // a token error fails the evaluation
        {"S:A | S:B", "Token Error #2"},
        {"S:A = S:B", "Token Error #3"},
        {"S:A < S:B", "Token Error #4"},
        {"S:A S:B", "BEE::evaluator: value stack wasn't empty [S:A S:B]"},
        {"S:A)", "BEE:eval: op stack is empty!"},
        {"S:A &&", "BEE:eval: val stack is empty!"},
        {"()", "BEE::evaluator: value stack was empty [()], ln 571"},
        {"P:NOT_THERE", "BEE:evaluate: prefunc macro NOT_THERE not found!\n"},
        {"P:zzShowIt", "BEE:evaluate: (z) prefunc macro zShowIt not found!\n"},
        {"P:PLOOP", "nested too deeply"},
        {"P:PBAD", "Token Error #1"},
    };
    for (const Case &c : cases) {
        session.m_messages.clear();
        // Starts true and must still be true afterwards, which shows that a failed evaluation does
        // not write false into the caller's variable.
        bool result = true;
        EXPECT_FALSE(Kbee().evaluate(&session, c.expression, result)) << c.expression;
        EXPECT_TRUE(result) << c.expression;
        // Stops the test here, since last() may not be called on an empty list.
        ASSERT_FALSE(session.m_messages.isEmpty()) << c.expression;
        EXPECT_TRUE(session.m_messages.last().contains(QString::fromUtf8(c.message)))
            << c.expression << ": " << session.m_messages.last().toStdString();
        EXPECT_EQ(session.m_captions.last(), "Error");
    }
    // A prefix without an identifier after it fails too.
    bool result = true;
    EXPECT_FALSE(Kbee().evaluate(&session, "S:(", result));
    EXPECT_TRUE(result);
}

TEST(ZMacroResolver, KnowsNoName)
{
    // Both calls pass a null first argument, so the resolver has to answer -1 without using it,
    // for an empty name as well.
    EXPECT_EQ(KMTEntryPrefunc::EvaluateZPreFunc(nullptr, 0, "anything"), -1);
    EXPECT_EQ(KMTEntryPrefunc::EvaluateZPreFunc(nullptr, 0x1234, ""), -1);
}

} // namespace
