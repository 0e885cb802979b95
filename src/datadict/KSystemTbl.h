#pragma once
// The value tables of one site: the current value of every controller
// variable, addressed by code (table number in the top four bits, index in
// the low twelve), with a received flag per value.

#include "datadict/KSysTypeVer.h"
#include "datadict/KTimeT.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <vector>

class KSiteServices;
class KSystemTbl;

// The value at a code, or a raw value given by a caller, as the display
// engine reads it. Every read is bounds-checked: a read that does not fit in
// what is there gives no value instead of reading beyond it.
class KValueAddr {
public:
    static constexpr int kMaxWords = 5; // the widest read of a display type

    KValueAddr() = default;
    static KValueAddr ofWord(quint16 value);
    static KValueAddr ofWords(const std::vector<quint16> &words);
    static KValueAddr ofU32(quint32 value);
    static KValueAddr ofText(const QString &text);
    static KValueAddr ofTimeT(const KTimeT &stamp);

    bool isNull() const { return m_kind == 0; }
    // The n-th 16-bit word from the address; false when it is not there.
    bool word(int n, quint16 &value) const;
    // The unsigned 32-bit value at the address; false when it does not fit.
    bool u32(quint32 &value) const;
    // The 16-bit raw value (0 when the address holds no number).
    quint16 raw16() const;
    const QString &text() const { return m_text; }
    const KTimeT &timeT() const { return m_time; }

private:
    friend class KSystemTbl;
    int m_kind = 0; // 0 none, 2 text, 4 16-bit words, 5 32-bit slots, 6 time stamp
    std::array<quint16, kMaxWords> m_words{};
    int m_wordCount = 0;
    quint32 m_u32 = 0;
    bool m_hasU32 = false;
    QString m_text;
    KTimeT m_time;
};

class KSystemTbl {
public:
    static constexpr int kMaxTables = 11;
    static constexpr quint8 kReceivedBit = 0x80;

    KSystemTbl();
    virtual ~KSystemTbl();
    KSystemTbl(const KSystemTbl &) = delete;
    KSystemTbl &operator=(const KSystemTbl &) = delete;

    // Builds the tables for the site's type and version; true when built.
    bool init(KSiteServices *site);
    bool reinit(KSiteServices *site);
    // The same without a site (messages go to the activity log and a box).
    bool init(const KSysTypeVer &system);
    bool reinit(const KSysTypeVer &system);
    // Drops the tables: the site's type is no longer known.
    void clear();

    bool IsInitialized() const { return m_initialized; }
    const KSysTypeVer &GetSysTypeVer() const { return m_system; }
    KSiteServices *GetSite() const { return m_site; }
    int GetTableCount() const { return m_tableCount; }
    quint16 GetTableSize(int table) const;

    bool isValidCode(quint16 code, bool report);
    int getDataType(quint16 code) const;
    KValueAddr getaddr(quint16 code);
    KValueAddr getaddrSilent(quint16 code) const; // the same without the box
    quint16 getValue(quint16 code) const;
    quint32 getValue32(quint16 code) const;
    QString getString(quint16 code) const;
    void setValue(quint16 code, quint16 value);
    void setValue32(quint16 code, quint32 value);
    void setString(quint16 code, const QString &text);
    void setTimeT(quint16 code, const KTimeT &stamp);
    // A value from a controller reply: the value bytes and one 0 byte.
    bool storeValue(quint16 code, const QByteArray &received, bool &changed);
    bool isValueReceived(quint16 code) const;
    void markValueReceived(quint16 code);
    void clearValueReceived(quint16 code);
    void resetReceivedFlags();
    quint8 getRemoteKind(quint16 code) const;
    int reportError(const QString &text, const QString &caption, unsigned style);

private:
    struct Table {
        quint16 size = 0;
        int dataType = 4;
        std::vector<quint16> u16;
        std::vector<quint32> u32;
        std::vector<QString> text;
        std::vector<KTimeT> times;
        std::vector<quint8> flags;
    };
    bool build();
    void freeTables();
    const Table *tableOf(quint16 code) const;
    bool inTable(quint16 code) const; // index below the table's size
    bool validQuiet(quint16 code) const;

    KSiteServices *m_site = nullptr;
    KSysTypeVer m_system;
    bool m_initialized = false;
    int m_tableCount = 8;
    std::array<Table, kMaxTables> m_tables;
};
