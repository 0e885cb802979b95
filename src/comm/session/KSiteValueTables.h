#pragma once
// The site's value tables as the codec sees them.

#include "comm/KBSMP.h"

class KSystemTbl;

class KSiteValueTables : public KBSMP::ValueTables {
public:
    explicit KSiteValueTables(KSystemTbl &values) : m_values(values) {}
    int getDataType(std::uint16_t code) const override;
    void clearValueReceived(std::uint16_t code) override;
    void reportError(const QString &text, const QString &caption, unsigned style) override;

private:
    KSystemTbl &m_values;
};
