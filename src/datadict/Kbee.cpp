/*
 * Evaluates condition text such as "S:A == C:B && !P:C" against the values of a session and
 * answers true or false. A scanner cuts the text into tokens, and a single pass puts operand
 * values on one stack and operators on another. Comparisons are worked out as soon as their right
 * operand is read, while && and || wait for a closing parenthesis or the end of the text. An
 * operand that names a stored macro is evaluated by a nested evaluator with its own stacks. A
 * failure ends the evaluation with false and leaves the caller's result unwritten.
 */
#include "datadict/Kbee.h"

#include "datadict/KCodesdb.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

namespace {

// "P:" macros evaluate stored expressions that may name further macros;
// a database whose macros name each other stops here.
constexpr int kMaxExpressionMacroDepth = 16;

// T_SPFX, T_CPFX and T_PPFX stand for the prefixes "S:", "C:" and "P:", which choose where the
// name after them is looked up.
enum Token { T_END, T_NOT, T_AND, T_OR, T_EQ, T_NE, T_LP, T_RP, T_SPFX, T_CPFX, T_PPFX, T_IDENT, T_ERROR };
// Numbering starts at 1, which leaves 0 free to mean "no operator" when a comparison finds the
// stack empty.
enum Op { OP_NOT = 1, OP_AND, OP_OR, OP_EQ, OP_NE, OP_LP };

class Scanner {
public:
    explicit Scanner(const QString &text) : m_text(text) {}

    // `ident` is written only with T_IDENT and `errorNumber` only with T_ERROR, so a caller must
    // look at the returned token first.
    Token next(QString &ident, int &errorNumber)
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
        if (m_pos >= m_text.size())
            return T_END;
        const QChar c = m_text[m_pos];
        // At the last character this is a null QChar, so the two-character tests below fail
        // without reading past the end.
        const QChar n = m_pos + 1 < m_text.size() ? m_text[m_pos + 1] : QChar();
        auto two = [&](Token t) {
            m_pos += 2;
            return t;
        };
        auto one = [&](Token t) {
            m_pos += 1;
            return t;
        };
        if (c == QLatin1Char('!'))
            return n == QLatin1Char('=') ? two(T_NE) : one(T_NOT);
        if (c == QLatin1Char('&')) {
            if (n == QLatin1Char('&'))
                return two(T_AND);
            errorNumber = 1;
            return one(T_ERROR);
        }
        if (c == QLatin1Char('|')) {
            if (n == QLatin1Char('|'))
                return two(T_OR);
            errorNumber = 2;
            return one(T_ERROR);
        }
        if (c == QLatin1Char('=')) {
            if (n == QLatin1Char('='))
                return two(T_EQ);
            errorNumber = 3;
            return one(T_ERROR);
        }
        if (c == QLatin1Char('('))
            return one(T_LP);
        if (c == QLatin1Char(')'))
            return one(T_RP);
        // Must come before the name test, because S, C and P are name characters too. "S:FAN"
        // gives T_SPFX and then the name "FAN". The prefix counts only at the start of a token:
        // "XS:FAN" gives the name "XS" and then error 4 for the colon.
        if (n == QLatin1Char(':')) {
            if (c == QLatin1Char('S'))
                return two(T_SPFX);
            if (c == QLatin1Char('C'))
                return two(T_CPFX);
            if (c == QLatin1Char('P'))
                return two(T_PPFX);
        }
        if (isIdentChar(c)) {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && isIdentChar(m_text[m_pos]))
                ++m_pos;
            ident = m_text.mid(start, m_pos - start);
            return T_IDENT;
        }
        // A character that belongs to no token.
        errorNumber = 4;
        return one(T_ERROR);
    }

private:
    static bool isIdentChar(QChar c)
    {
        // Limited to ASCII, so an accented letter ends a name and is then reported as error 4.
        return (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('_') || c == QLatin1Char('#');
    }
    // A reference, not a copy: the text must outlive the scanner and stay unchanged while it is
    // read.
    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

bool Kbee::evaluate(KSessionServices *session, const QString &expression, bool &result)
{
    return evaluateAt(session, expression, result, 0);
}

bool Kbee::evaluateAt(KSessionServices *session, const QString &expression, bool &result, int depth)
{
    // One evaluator can be used again and again, so leftovers of a failed run must go before the
    // new one starts.
    m_values.clear();
    m_operators.clear();
    auto message = [&](const QString &text) {
        if (session)
            session->showMessage(text, QStringLiteral("Error"), MB_OK);
        else
            zenMessageBox(text, QStringLiteral("Error"), MB_OK);
        // Returning false here lets a caller report and fail in one statement.
        return false;
    };
    auto sizes = [&]() { return QStringLiteral("[%1/%2]").arg(m_values.size()).arg(m_operators.size()); };
    if (!session)
        return false; // nothing to read values from
    // A blank condition is an error and not "true"; a caller that treats a missing condition as
    // met has to test for that itself.
    if (expression.trimmed().isEmpty())
        return message(QStringLiteral("Empty Boolean Expression"));

    // Type and version of the session's system select the tables in which all operand names are
    // looked up.
    const KSysTypeVer system(session->GetSystemType(), session->GetSystemVersion());

    auto popValue = [&](int &v, const char *line) {
        if (m_values.empty()) {
            message(QStringLiteral("BEE:eval: val stack is empty! %1 - %2").arg(sizes(), QLatin1String(line)));
            return false;
        }
        v = m_values.back();
        m_values.pop_back();
        return true;
    };
    // Applies a binary operator to the two top values.
    auto apply = [&](int op) {
        // The right operand was pushed last, so b is popped before a.
        int b = 0, a = 0;
        switch (op) {
        case OP_AND:
            if (!popValue(b, "l195") || !popValue(a, "l200"))
                return false;
            m_values.push_back(a != 0 && b != 0 ? 1 : 0);
            return true;
        case OP_OR:
            if (!popValue(b, "l213") || !popValue(a, "l218"))
                return false;
            m_values.push_back(a != 0 || b != 0 ? 1 : 0);
            return true;
        case OP_EQ:
            if (!popValue(b, "l232") || !popValue(a, "l238"))
                return false;
            m_values.push_back(a == b ? 1 : 0);
            return true;
        case OP_NE:
            if (!popValue(b, "l252") || !popValue(a, "l258"))
                return false;
            m_values.push_back(a != b ? 1 : 0);
            return true;
        default: // a not or an open where an operator belongs
            message(QStringLiteral("BEE::evaluate: unexpected operand encountered [%1].").arg(expression));
            return true;
        }
    };
    // Turns a prefixed name into a number. "S:" and "C:" names that cannot be found do not fail
    // the evaluation, while a "P:" name without a stored macro or z value does.
    auto operand = [&](Token prefix, const QString &name, int &value) {
        value = 0;
        if (prefix == T_SPFX) {
            if (KCodesdb *db = Kdbmgr::getCodesDb(system)) {
                quint16 code = 0;
                // Without a table or a matching code the operand stays 0, so "S:X" then counts as
                // false and "S:X == S:Y" compares with 0.
                if (db->lookupHexValForCodeStr(name, code, true))
                    value = session->getValue(code);
            }
            return true;
        }
        KSysTabledb *sys = Kdbmgr::getSysTableDb();
        if (prefix == T_CPFX) {
            if (sys)
                sys->LookupIntVal(system, name, value, true);
            return true;
        }
        QString text;
        if (sys && sys->lookupStrVal(system, name, text, false)) {
            // The outermost expression runs at depth 0, so 16 levels of macros can be entered
            // below it, and a stored macro named at depth 16 is refused.
            if (depth >= kMaxExpressionMacroDepth)
                return message(QStringLiteral("BEE:evaluate: prefunc macro %1 nested too deeply!\n").arg(name));
            // A separate evaluator, because evaluateAt clears its stacks and would wipe out the
            // half-finished outer expression.
            Kbee inner;
            bool innerResult = false;
            // The nested failure is passed up as it is, without a second message from this level.
            if (!inner.evaluateAt(session, text, innerResult, depth + 1))
                return false;
            value = innerResult ? 1 : 0;
            return true;
        }
        if (name.startsWith(QLatin1Char('z'))) {
            QString bare = name;
            // All leading z's are dropped, so "zzFAN" is looked up as "FAN", and the message below
            // names it "zFAN".
            while (bare.startsWith(QLatin1Char('z')))
                bare.remove(0, 1);
            const int z = KMTEntryPrefunc::EvaluateZPreFunc(session, 0, bare);
            if (z >= 0) {
                value = z;
                return true;
            }
            return message(QStringLiteral("BEE:evaluate: (z) prefunc macro z%1 not found!\n").arg(bare));
        }
        return message(QStringLiteral("BEE:evaluate: prefunc macro %1 not found!\n").arg(name));
    };

    Scanner scanner(expression);
    // True from a comparison operator until its right operand has been read.
    bool ieqWaiting = false;
    for (;;) {
        QString ident;
        int errorNumber = 0;
        const Token t = scanner.next(ident, errorNumber);
        if (t == T_END)
            break;
        switch (t) {
        case T_NOT:
            m_operators.push_back(OP_NOT);
            break;
        case T_AND:
        case T_OR:
        case T_LP:
        case T_EQ:
        case T_NE:
            // The right side of a comparison has to be a prefixed name, with an optional "!"
            // before it. "S:A == (S:B)" stops here, whereas "(S:A) == S:B" is accepted.
            if (ieqWaiting)
                return message(QStringLiteral("BEE:evaluate: Expecting IEQ rvalue, encountered '%1'").arg(QString()));
            m_operators.push_back(t == T_AND  ? OP_AND
                                  : t == T_OR ? OP_OR
                                  : t == T_LP ? OP_LP
                                  : t == T_EQ ? OP_EQ
                                              : OP_NE);
            ieqWaiting = t == T_EQ || t == T_NE;
            break;
        case T_SPFX:
        case T_CPFX:
        case T_PPFX: {
            QString name;
            int err = 0;
            const Token id = scanner.next(name, err);
            if (id == T_ERROR)
                return message(QStringLiteral("Token Error #%1").arg(err));
            // A prefix followed by something other than a name, as in "S:)" or "S:" at the end,
            // fails with no message.
            if (id != T_IDENT)
                return false;
            int value = 0;
            if (!operand(t, name, value))
                return false;
            // A "!" directly before a name acts on that operand alone and before any comparison:
            // "!S:A == S:B" with A = 0 and B = 1 compares 1 with 1 and is true.
            if (!m_operators.empty() && m_operators.back() == OP_NOT) {
                m_operators.pop_back();
                value = value == 0 ? 1 : 0;
            }
            m_values.push_back(value);
            if (ieqWaiting) {
                // A single "!" of the right operand is already popped at this point, which leaves
                // the comparison on top.
                const int op = m_operators.empty() ? 0 : m_operators.back();
                if (!m_operators.empty())
                    m_operators.pop_back();
                int b = 0, a = 0;
                if (m_values.size() < 2) {
                    return message(QStringLiteral("BEE:evaluateIeq: val stack is empty! %1 - l404").arg(sizes()));
                }
                b = m_values.back();
                m_values.pop_back();
                a = m_values.back();
                m_values.pop_back();
                // Comparing at once makes == and != bind tighter than && and ||. For "S:A && S:B
                // == C:K" with 1, 3 and 3 the values go from 1, 3, 3 to 1, 1, and the waiting &&
                // then gives 1.
                m_values.push_back(op == OP_NE ? (a != b ? 1 : 0) : (a == b ? 1 : 0));
                ieqWaiting = false;
            }
            break;
        }
        case T_RP: {
            if (ieqWaiting)
                return message(QStringLiteral("BEE:evaluate: Expecting IEQ rvalue, encountered '%1'").arg(QString()));
            // Works back to the matching "(" from right to left. An operator stack that runs empty
            // first means the ")" has no partner.
            for (;;) {
                if (m_operators.empty())
                    return message(QStringLiteral("BEE:eval: op stack is empty! %1 - l173").arg(sizes()));
                const int op = m_operators.back();
                m_operators.pop_back();
                if (op == OP_LP)
                    break;
                if (!apply(op))
                    return false;
            }
            // A "!" before the group had to wait for its value: "!(S:A || S:B)" with both 0 leaves
            // 0 on the stack, which becomes 1 here.
            while (!m_operators.empty() && m_operators.back() == OP_NOT) {
                m_operators.pop_back();
                if (m_values.empty())
                    return message(QStringLiteral("BEE::evaluator: no value to not! [1]"));
                m_values.back() = m_values.back() == 0 ? 1 : 0;
            }
            break;
        }
        case T_IDENT:
            return message(QStringLiteral("Unexpected Identifier: %1").arg(ident));
        case T_ERROR:
            // Evaluating what came before would report a partial expression as
            // the answer: a token error fails the evaluation.
            return message(QStringLiteral("Token Error #%1").arg(errorNumber));
        default:
            return false;
        }
    }

    // && and || have equal rank and are applied from the right. "S:A && S:B || S:C" with 0, 1 and
    // 1 first gives 1 || 1 = 1 and then 0 && 1 = 0, so parentheses are needed for another
    // grouping.
    while (!m_operators.empty()) {
        const int op = m_operators.back();
        m_operators.pop_back();
        if (!apply(op))
            return false;
    }
    if (m_values.empty())
        return message(QStringLiteral("BEE::evaluator: value stack was empty [%1], ln 571").arg(expression));
    // More than one value is left when operands follow each other without an operator, as in "S:A
    // S:B".
    if (m_values.size() > 1)
        return message(QStringLiteral("BEE::evaluator: value stack wasn't empty [%1]").arg(expression));
    if (!m_operators.empty())
        return message(QStringLiteral("BEE::evaluator: operator stack wasn't empty [%1]").arg(expression));
    // Only the low byte decides, which matters when the expression is one bare operand: 256 gives
    // false, 257 gives true.
    result = (m_values.back() & 0xFF) != 0;
    return true;
}

int KMTEntryPrefunc::EvaluateZPreFunc(KSessionServices *, quint16, const QString &)
{
    // Negative means "not resolved" to the evaluator. Zero would be taken as a valid operand
    // value.
    return -1;
}
