/*
 * Forwards the codec's questions and reports about values to the system table it was given, which
 * must outlive this adapter.
 */
#include "comm/session/KSiteValueTables.h"

#include "datadict/KSystemTbl.h"

int KSiteValueTables::getDataType(std::uint16_t code) const
{
    return m_values.getDataType(code);
}

void KSiteValueTables::clearValueReceived(std::uint16_t code)
{
    m_values.clearValueReceived(code);
}

void KSiteValueTables::reportError(const QString &text, const QString &caption, unsigned style)
{
    m_values.reportError(text, caption, style);
}
