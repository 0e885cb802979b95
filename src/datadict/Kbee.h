#pragma once
// The boolean expression evaluator of menu conditions, history-code
// conditions and system-table macros.

#include <QString>
#include <vector>

class KSessionServices;

class Kbee {
public:
    Kbee() = default;
    virtual ~Kbee() = default;

    // True when the expression was evaluated; `result` is written only then.
    bool evaluate(KSessionServices *session, const QString &expression, bool &result);

private:
    bool evaluateAt(KSessionServices *session, const QString &expression, bool &result, int depth);

    std::vector<int> m_values;
    std::vector<int> m_operators;
};

// The resolver of z-macro names that the evaluator calls back.
namespace KMTEntryPrefunc {
// The value of a condition named by a "z" name, or a negative number for a
// name it does not resolve: it resolves no name.
int EvaluateZPreFunc(KSessionServices *session, quint16 code, const QString &name);
} // namespace KMTEntryPrefunc
