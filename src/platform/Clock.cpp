/*
 * Answers "now" from one replaceable process-wide function, falling back to the system's local
 * time while none is set.
 */
#include "platform/Clock.h"

namespace zen {
namespace {
std::function<QDateTime()> g_source;
}

QDateTime Clock::now()
{
    return g_source ? g_source() : QDateTime::currentDateTime();
}

void Clock::setSource(std::function<QDateTime()> source)
{
    g_source = std::move(source);
}

void Clock::setFixed(const QDateTime &moment)
{
    g_source = [moment] { return moment; };
}

} // namespace zen
