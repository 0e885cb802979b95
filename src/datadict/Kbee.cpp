#include "datadict/Kbee.h"

bool Kbee::evaluate(KSessionServices *session, const QString &expression, bool &result)
{
    return evaluateAt(session, expression, result, 0);
}

bool Kbee::evaluateAt(KSessionServices *, const QString &, bool &, int) { return false; }

int KMTEntryPrefunc::EvaluateZPreFunc(KSessionServices *, quint16, const QString &) { return -1; }
