#pragma once
// The program's one notion of "now", replaceable in tests.

#include <QDateTime>
#include <functional>

namespace zen {

class Clock {
public:
    // Local date and time now.
    static QDateTime now();
    // Replaces "now" (an empty function restores the system clock).
    static void setSource(std::function<QDateTime()> source);
    // Fixes "now" at one moment.
    static void setFixed(const QDateTime &moment);
};

} // namespace zen
