/*
 * Adapts a KSystemTbl to the interface the codec expects by forwarding each call unchanged. It
 * holds a reference and no copy, so the tables must outlive it.
 */
#pragma once
// The site's value tables as the wire codec sees them.

#include "comm/KBSMP.h"
#include "datadict/KSystemTbl.h"

class KSystemTblWire : public KBSMP::ValueTables {
public:
    explicit KSystemTblWire(KSystemTbl &tables) : m_tables(tables) {}

    int getDataType(std::uint16_t code) const override { return m_tables.getDataType(code); }
    void clearValueReceived(std::uint16_t code) override { m_tables.clearValueReceived(code); }
    void reportError(const QString &text, const QString &caption, unsigned style) override
    {
        m_tables.reportError(text, caption, style);
    }

private:
    KSystemTbl &m_tables;
};
