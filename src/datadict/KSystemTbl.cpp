/*
 * Holds the current values of a system in typed tables that are addressed by 16-bit codes. build()
 * takes size and type of each table from the system table, then walks the codes database to note
 * the remote kind of each code. One flag byte per slot holds that kind together with the mark that
 * a value was received. storeValue decodes received bytes, stores them and sets the mark; the
 * plain setters change values without touching it. Reads hand out copies, so a KValueAddr does not
 * follow later changes.
 */
#include "datadict/KSystemTbl.h"

#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "platform/text/Cp1252.h"
#include "platform/ui/MessageBox.h"

namespace {

// A code's index has twelve bits: a larger table size could never be addressed.
constexpr int kMaxTableSize = 4096;

// The top four bits choose the table and the low twelve the slot: 0x10A3 is table 1, index 0x0A3
// (163). The result can be as high as 15, so it must be checked before it indexes m_tables.
int tableNumber(quint16 code)
{
    return code >> 12;
}
int indexOf(quint16 code)
{
    return code & 0x0FFF;
}

QString hex4(quint16 code)
{
    return QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0'));
}

// The display types whose values storeValue accepts as text; ULABEL is matched as a prefix, the
// others in full.
bool isStringDispType(const QString &d)
{
    return d == QLatin1String("UPHONE_NUM") || d == QLatin1String("USTRING") || d == QLatin1String("UNETWORK_ADR") ||
           d == QLatin1String("USTRING2") || d == QLatin1String("EMAILSTRING") || d == QLatin1String("URL_STRING") ||
           d.startsWith(QLatin1String("ULABEL"));
}

} // namespace

// ---- KValueAddr ---------------------------------------------------------

KValueAddr KValueAddr::ofWord(quint16 value)
{
    KValueAddr a;
    a.m_kind = 4;
    a.m_words[0] = value;
    a.m_wordCount = 1;
    return a;
}

KValueAddr KValueAddr::ofWords(const std::vector<quint16> &words)
{
    KValueAddr a;
    a.m_kind = 4;
    // Words beyond kMaxWords are dropped without notice.
    a.m_wordCount = int(qMin(words.size(), size_t(kMaxWords)));
    for (int i = 0; i < a.m_wordCount; ++i)
        a.m_words[size_t(i)] = words[size_t(i)];
    return a;
}

KValueAddr KValueAddr::ofU32(quint32 value)
{
    KValueAddr a;
    a.m_kind = 5;
    a.m_u32 = value;
    a.m_hasU32 = true;
    // Low half first, the order u32() uses to join two words: 0x00012345 becomes 0x2345, 0x0001.
    a.m_words[0] = quint16(value & 0xFFFF);
    a.m_words[1] = quint16(value >> 16);
    a.m_wordCount = 2;
    return a;
}

KValueAddr KValueAddr::ofText(const QString &text)
{
    KValueAddr a;
    a.m_kind = 2;
    a.m_text = text;
    return a;
}

KValueAddr KValueAddr::ofTimeT(const KTimeT &stamp)
{
    KValueAddr a;
    a.m_kind = 6;
    a.m_time = stamp;
    return a;
}

// Leaves value untouched when the position is outside the words held, so callers must look at the
// result.
bool KValueAddr::word(int n, quint16 &value) const
{
    if (n < 0 || n >= m_wordCount)
        return false;
    value = m_words[size_t(n)];
    return true;
}

bool KValueAddr::u32(quint32 &value) const
{
    if (m_hasU32) {
        value = m_u32;
        return true;
    }
    // Two neighbouring 16-bit words can also be read as one number, low word first: 0x2345, 0x0001
    // gives 0x00012345. A single word is refused.
    if (m_kind == 4 && m_wordCount >= 2) {
        value = quint32(m_words[0]) | (quint32(m_words[1]) << 16);
        return true;
    }
    return false;
}

// For a 32-bit value this is its low half; texts, times and empty addresses give 0.
quint16 KValueAddr::raw16() const
{
    return (m_kind == 4 || m_kind == 5) && m_wordCount > 0 ? m_words[0] : 0;
}

// ---- KSystemTbl ---------------------------------------------------------

KSystemTbl::KSystemTbl() = default;
KSystemTbl::~KSystemTbl() = default;

quint16 KSystemTbl::GetTableSize(int table) const
{
    // isValidCode asks for table numbers up to 15 when it builds its message, so a number outside
    // the array gives 0 instead of being used as an index.
    return table >= 0 && table < kMaxTables ? m_tables[size_t(table)].size : 0;
}

bool KSystemTbl::init(KSiteServices *site)
{
    // Once the tables are built, the given site is ignored; switching to another one takes reinit.
    if (m_initialized)
        return true;
    // The pointer is kept, not owned, and later messages go through it, so the site must outlive
    // its use here. With a null site, m_system stays as it was.
    m_site = site;
    if (site)
        m_system = site->GetSysTypeVer();
    return build();
}

bool KSystemTbl::reinit(KSiteServices *site)
{
    // Freeing also resets m_initialized; without that, init would return at once and keep the old
    // tables.
    freeTables();
    return init(site);
}

bool KSystemTbl::init(const KSysTypeVer &system)
{
    if (m_initialized)
        return true;
    // With no site, later messages go to the general log and a plain box.
    m_site = nullptr;
    m_system = system;
    return build();
}

bool KSystemTbl::reinit(const KSysTypeVer &system)
{
    freeTables();
    return init(system);
}

void KSystemTbl::clear()
{
    freeTables();
    m_system = KSysTypeVer();
}

// Leaves m_system alone, because build() calls this after the system has been set and still needs
// it.
void KSystemTbl::freeTables()
{
    for (Table &t : m_tables)
        t = Table();
    m_initialized = false;
}

// Returns false, with all tables freed, only when the size of a required table cannot be found.
// Other problems are reported, and the tables still count as initialized.
bool KSystemTbl::build()
{
    freeTables();
    // This count decides which tables must exist and which codes validQuiet accepts.
    m_tableCount = m_system.GetSystemType() == QLatin1String("NMVXL2") ? 11 : 8;
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    for (int i = 0; i < kMaxTables; ++i) {
        const QString sizeName = QStringLiteral("T%1_CODES").arg(i);
        QString sizeText;
        if (!sys || !sys->lookupStrVal(m_system, sizeName, sizeText, false)) {
            // Tables at or above m_tableCount are optional: a missing size row just leaves them
            // empty.
            if (i < m_tableCount) {
                KActivityLog::Write(QStringLiteral("KSystemTbl::init KSysTabledb::lookupStrVal error (%1:%2:%3)")
                                        .arg(m_system.GetSystemType(), m_system.GetSystemVersion(), sizeName));
                freeTables();
                return false;
            }
            continue;
        }
        Table &t = m_tables[size_t(i)];
        // A text without leading digits gives size 0, and 5000 is cut to 4096, the number of slots
        // twelve bits can address.
        t.size = quint16(qBound(0, zenAtoi(sizeText), kMaxTableSize));
        t.dataType = sys->lookupDataType(m_system, QStringLiteral("T%1_TYPE").arg(i));
        // Flags are created for every table type, even one that gets no value storage below. That
        // is why the accessors test the index against the value vector as well as against the
        // table size.
        t.flags.assign(t.size, 0);
        switch (t.dataType) {
        case KSysTabledb::DT_CHAR:
            t.text.assign(t.size, QString());
            break;
        case KSysTabledb::DT_UINT8:
        case KSysTabledb::DT_UINT16:
            t.u16.assign(t.size, 0);
            break;
        case KSysTabledb::DT_UINT32:
            t.u32.assign(t.size, 0);
            break;
        case KSysTabledb::DT_TIMET:
            t.times.assign(t.size, KTimeT());
            break;
        default:
            reportError(QStringLiteral("Does not know how to create DataType"), QStringLiteral("Error"), MB_TASKMODAL);
            break;
        }
    }
    KCodesdb *db = Kdbmgr::getCodesDb(m_system);
    if (!db || !db->searchForStartOfSystem()) {
        reportError(QStringLiteral("KSystemTbl::init - Cannot find System in Database."), QStringLiteral("Error"),
                    MB_TASKMODAL);
    } else {
        do {
            const qint16 rmt = db->getCurrentIntVal(KCodesdb::RMT_CODE);
            // In a do-while loop, continue jumps to the condition, so moveNext still runs and the
            // walk goes on.
            if (rmt == 0)
                continue;
            const quint16 code = db->getCurrentHexVal();
            // The sign is dropped, so -5 is stored as 5. The mask limits the kind to the low seven
            // bits, the same ones getRemoteKind reads. Widening to int first lets qAbs take -32768
            // without overflow.
            if (validQuiet(code))
                m_tables[size_t(tableNumber(code))].flags[size_t(indexOf(code))] = quint8(qAbs(int(rmt)) & 0x7F);
        } while (db->moveNext());
    }
    m_initialized = true;
    return true;
}

// Null when the table number lies beyond the array; a table that was never sized still gives a
// pointer, with size 0.
const KSystemTbl::Table *KSystemTbl::tableOf(quint16 code) const
{
    const int t = tableNumber(code);
    return t < kMaxTables ? &m_tables[size_t(t)] : nullptr;
}

bool KSystemTbl::inTable(quint16 code) const
{
    const Table *t = tableOf(code);
    return t && indexOf(code) < t->size;
}

// Stricter than inTable, since the table must also be below m_tableCount. An optional table above
// that count can therefore be read by getValue while isValidCode rejects its codes.
bool KSystemTbl::validQuiet(quint16 code) const
{
    return tableNumber(code) < m_tableCount && inTable(code);
}

bool KSystemTbl::isValidCode(quint16 code, bool report)
{
    if (validQuiet(code))
        return true;
    if (report)
        reportError(QStringLiteral("Invalid code: %1 (%2 ?< %3) (%4 ?< %5)")
                        .arg(hex4(code))
                        .arg(tableNumber(code))
                        .arg(m_tableCount)
                        .arg(indexOf(code))
                        .arg(GetTableSize(tableNumber(code))),
                    QStringLiteral("Error"), MB_TASKMODAL);
    return false;
}

int KSystemTbl::getDataType(quint16 code) const
{
    const Table *t = tableOf(code);
    // A code whose table number lies beyond the array is treated as a 16-bit value.
    return t ? t->dataType : KSysTabledb::DT_UINT16;
}

// Copies the value without any message; an invalid code or a table without storage gives an empty
// address.
KValueAddr KSystemTbl::getaddrSilent(quint16 code) const
{
    KValueAddr a;
    if (!validQuiet(code))
        return a;
    const Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    switch (t.dataType) {
    case KSysTabledb::DT_CHAR:
        if (i < t.text.size())
            a = KValueAddr::ofText(t.text[i]);
        break;
    case KSysTabledb::DT_UINT8:
    case KSysTabledb::DT_UINT16:
        if (i < t.u16.size()) {
            a.m_kind = 4;
            // Takes the following slots along, so that a value spread over several codes can be
            // read from its first one. The count stops at the table's end: index 98 of 100 slots
            // gives two words.
            a.m_wordCount = int(qMin(t.u16.size() - i, size_t(KValueAddr::kMaxWords)));
            for (int k = 0; k < a.m_wordCount; ++k)
                a.m_words[size_t(k)] = t.u16[i + size_t(k)];
        }
        break;
    case KSysTabledb::DT_UINT32:
        if (i < t.u32.size()) {
            a.m_kind = 5;
            a.m_u32 = t.u32[i];
            a.m_hasU32 = true;
            // The words of 32-bit slots as they lie in memory, low half first.
            for (size_t k = 0; a.m_wordCount < KValueAddr::kMaxWords && i + k < t.u32.size(); ++k) {
                a.m_words[size_t(a.m_wordCount++)] = quint16(t.u32[i + k] & 0xFFFF);
                // Tested again between the halves, because an odd kMaxWords would be reached after
                // a low half.
                if (a.m_wordCount < KValueAddr::kMaxWords)
                    a.m_words[size_t(a.m_wordCount++)] = quint16(t.u32[i + k] >> 16);
            }
        }
        break;
    case KSysTabledb::DT_TIMET:
        if (i < t.times.size())
            a = KValueAddr::ofTimeT(t.times[i]);
        break;
    default:
        break;
    }
    return a;
}

// Like getaddrSilent, but reports a table whose type it cannot read. An invalid code still gives
// an empty address without a message.
KValueAddr KSystemTbl::getaddr(quint16 code)
{
    if (!validQuiet(code))
        return {};
    const int kind = m_tables[size_t(tableNumber(code))].dataType;
    // Relies on the readable types being numbered without a gap from DT_CHAR to DT_TIMET; a new
    // type outside that range is refused here.
    if (kind < KSysTabledb::DT_CHAR || kind > KSysTabledb::DT_TIMET) {
        reportError(
            QStringLiteral("SystemTable::getaddr() - you never told me how\n to get the address for code [0x%1]")
                .arg(code, 4, 10, QLatin1Char('0')),
            QStringLiteral("Error"), MB_TASKMODAL);
        return {};
    }
    return getaddrSilent(code);
}

// Gives 0 for a code outside the tables and for tables of another type, so a result of 0 does not
// prove that the slot holds 0.
quint16 KSystemTbl::getValue(quint16 code) const
{
    if (!inTable(code))
        return 0;
    const Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    if ((t.dataType == KSysTabledb::DT_UINT8 || t.dataType == KSysTabledb::DT_UINT16) && i < t.u16.size())
        return t.u16[i];
    return 0;
}

quint32 KSystemTbl::getValue32(quint16 code) const
{
    if (!inTable(code))
        return 0;
    const Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    return t.dataType == KSysTabledb::DT_UINT32 && i < t.u32.size() ? t.u32[i] : 0;
}

QString KSystemTbl::getString(quint16 code) const
{
    if (!inTable(code))
        return {};
    const Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    return t.dataType == KSysTabledb::DT_CHAR && i < t.text.size() ? t.text[i] : QString();
}

// Ignores a code outside the tables silently, while the other setters report it. A table of
// another type is left unchanged.
void KSystemTbl::setValue(quint16 code, quint16 value)
{
    if (!inTable(code))
        return;
    Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    if ((t.dataType == KSysTabledb::DT_UINT8 || t.dataType == KSysTabledb::DT_UINT16) && i < t.u16.size())
        t.u16[i] = value;
}

void KSystemTbl::setValue32(quint16 code, quint32 value)
{
    if (!isValidCode(code, true))
        return;
    Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    if (t.dataType == KSysTabledb::DT_UINT32 && i < t.u32.size())
        t.u32[i] = value;
}

void KSystemTbl::setString(quint16 code, const QString &text)
{
    if (!isValidCode(code, true))
        return;
    Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    if (t.dataType == KSysTabledb::DT_CHAR && i < t.text.size() && t.text[i] != text)
        t.text[i] = text;
}

void KSystemTbl::setTimeT(quint16 code, const KTimeT &stamp)
{
    if (!isValidCode(code, true))
        return;
    Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    if (t.dataType == KSysTabledb::DT_TIMET && i < t.times.size())
        t.times[i] = stamp;
}

// Decodes the bytes by the table's type. A false result means an invalid code or an unusable
// length. True does not prove that something was stored, since some branches only log or report;
// isValueReceived tells more.
bool KSystemTbl::storeValue(quint16 code, const QByteArray &received, bool &changed)
{
    // Has to be read before the mark is set below. A first value thus counts as a change even if
    // it equals the 0 or empty text the slot began with.
    changed = !isValueReceived(code);
    if (!isValidCode(code, true))
        return false;
    Table &t = m_tables[size_t(tableNumber(code))];
    const size_t i = size_t(indexOf(code));
    const int length = int(received.size());
    // The cast to quint8 prevents sign extension: where char is signed, 0xF0 would otherwise widen
    // to 0xFFFFFFF0 and spoil the bits joined to it.
    const auto byte = [&](int n) { return quint32(quint8(received[n])); };
    const QString sizeText = QStringLiteral("!sizeOK: code=%1 size=%2").arg(hex4(code)).arg(length);
    switch (t.dataType) {
    case KSysTabledb::DT_CHAR: {
        QString dispType;
        KCodesdb *db = Kdbmgr::getCodesDb(m_system);
        // The table type says only that this is text, so the display type decides how to read it.
        // Without a database it stays empty and ends in the report for unknown types.
        if (db)
            db->lookupDispTypeForHexVal(code, dispType);
        if (isStringDispType(dispType)) {
            // The text ends at the first zero byte, or takes all the bytes if there is none.
            qsizetype end = received.indexOf('\0');
            if (end < 0)
                end = received.size();
            const QString text = zen::fromCp1252(received.constData(), end);
            if (i < t.text.size() && t.text[i] != text) {
                t.text[i] = text;
                changed = true;
            }
            t.flags[i] |= kReceivedBit;
        } else if (dispType == QLatin1String("ULONG")) {
            reportError(QStringLiteral("Need to implement ULONG"), QStringLiteral("Error"), MB_TASKMODAL);
        } else {
            reportError(QStringLiteral("storeValue() - Unrecognized T1 value-type (%1)").arg(hex4(code)),
                        QStringLiteral("Error"), MB_TASKMODAL);
        }
        return true;
    }
    case KSysTabledb::DT_UINT32: {
        // Four value bytes and the 0 byte; a shorter value cannot be a 32-bit number.
        if (length < 5) {
            reportError(sizeText, QStringLiteral("Error"), MB_TASKMODAL);
            return false;
        }
        // Lowest byte first: 78 56 34 12 gives 0x12345678.
        const quint32 v = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
        if (i < t.u32.size() && t.u32[i] != v) {
            t.u32[i] = v;
            changed = true;
        }
        t.flags[i] |= kReceivedBit;
        return true;
    }
    case KSysTabledb::DT_TIMET:
        reportError(QStringLiteral("Implementation Not Complete TIMET"), QStringLiteral("Error"), MB_TASKMODAL);
        return true;
    case KSysTabledb::DT_UINT8:
    case KSysTabledb::DT_UINT16: {
        // A single byte is logged and accepted, but the slot keeps its old value and is not marked
        // as received.
        if (length == 1) {
            if (m_site)
                KActivityLog::WriteForSite(m_site->GetName(), sizeText);
            else
                KActivityLog::Write(sizeText);
            return true;
        }
        if (length != 2 && length != 3) {
            reportError(sizeText, QStringLiteral("Error"), MB_TASKMODAL);
            return false;
        }
        // The last byte is not part of the value. Two bytes carry an 8-bit number, so 05 00 gives
        // 5; three carry a 16-bit one, low byte first, so 2C 01 00 gives 0x012C (300).
        const quint16 v = length == 2 ? quint16(byte(0)) : quint16(byte(0) | (byte(1) << 8));
        if (i < t.u16.size() && t.u16[i] != v) {
            t.u16[i] = v;
            changed = true;
        }
        t.flags[i] |= kReceivedBit;
        return true;
    }
    default:
        reportError(QStringLiteral("storeValue() Cannot store value for code %1").arg(hex4(code)),
                    QStringLiteral("Error"), MB_TASKMODAL);
        return true;
    }
}

// A code that is not valid for this system counts as not received.
bool KSystemTbl::isValueReceived(quint16 code) const
{
    if (!m_initialized || !validQuiet(code))
        return false;
    return m_tables[size_t(tableNumber(code))].flags[size_t(indexOf(code))] & kReceivedBit;
}

void KSystemTbl::markValueReceived(quint16 code)
{
    if (m_initialized && validQuiet(code))
        m_tables[size_t(tableNumber(code))].flags[size_t(indexOf(code))] |= kReceivedBit;
}

void KSystemTbl::clearValueReceived(quint16 code)
{
    // Clears only the mark; the remote kind in the same byte was set by build() and must survive.
    if (m_initialized && validQuiet(code))
        m_tables[size_t(tableNumber(code))].flags[size_t(indexOf(code))] &= quint8(~kReceivedBit);
}

// 0 stands both for an invalid code and for one without a remote kind.
quint8 KSystemTbl::getRemoteKind(quint16 code) const
{
    if (!validQuiet(code))
        return 0;
    return m_tables[size_t(tableNumber(code))].flags[size_t(indexOf(code))] & 0x7F;
}

void KSystemTbl::resetReceivedFlags()
{
    if (!m_initialized)
        return;
    for (Table &t : m_tables)
        for (quint8 &f : t.flags)
            f &= quint8(~kReceivedBit);
    // These marks must come after the loop, which would clear them again. A code that is not valid
    // for this system is skipped.
    markValueReceived(0x0003);
    markValueReceived(0x000D);
    markValueReceived(0x01A5);
}

// Sends the message through the site if there is one and returns the answer of the box that was
// shown. Only the path without a site writes to the log here, since the site's message box does
// its own logging.
int KSystemTbl::reportError(const QString &text, const QString &caption, unsigned style)
{
    const QString cap = caption.isEmpty() ? QStringLiteral("Error") : caption;
    if (m_site)
        return m_site->SiteMessageBox(text, cap, style | MB_AUTOCLOSE);
    KActivityLog::Write(text);
    return zenMessageBox(text, cap, style);
}
