/*
 * Builds an in-memory catalogue of controller types from the system table, and converts serial
 * numbers to and from twelve-digit relay site ids. LoadSystemTypes empties the catalogue before
 * filling it. The Find functions then search it linearly, taking the type number from the top byte
 * of a product id and the subtype index from the byte below. Record and node pointers handed out
 * stay usable until the next load or free. The id conversions do not use the catalogue.
 */
#include "datadict/KSystemTypes.h"

#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/Kdbmgr.h"

#include <memory>

namespace {

struct Catalogue {
    std::vector<SystemTypeRecord *> records; // owned
    // Deleting the records leaves these pointers dangling, so both vectors are cleared together.
    std::vector<SystemSubtypeNode *> nodes;  // owned by their records
};

Catalogue &catalogue()
{
    static Catalogue c;
    return c;
}

// Position in the relay site id (after "0000") of each serial digit, most
// significant digit first. The same order is used both ways.
constexpr int kDigitPlace[8] = {5, 2, 7, 0, 3, 6, 1, 4};
// The largest number of eight digits; a ninth digit would have no place in kDigitPlace.
constexpr quint32 kMaxRelaySerial = 99999999u;

} // namespace

SystemTypeRecord::~SystemTypeRecord()
{
    SystemSubtypeNode *n = m_firstSubtype;
    while (n) {
        SystemSubtypeNode *next = n->m_next;
        delete n;
        n = next;
    }
}

void LoadSystemTypes()
{
    // Freed before the database is checked, so the catalogue ends up empty when there is no system
    // table.
    FreeSystemTypes();
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (!sys)
        return;
    Catalogue &c = catalogue();
    const KSysTypeVer systems(QStringLiteral("SYSTEMS"), QStringLiteral("0"));
    // At most 100 names can be written with two digits.
    for (unsigned n = 0; n < 100; ++n) {
        QString name;
        // The first missing number ends the scan, while a system without a type number or a first
        // subtype entry is merely skipped.
        if (!sys->lookupStrVal(systems, QStringLiteral("SYSTEM%1").arg(n, 2, 10, QLatin1Char('0')), name, false))
            break;
        int typeNumber = 0;
        if (!sys->LookupIntVal(KSysTypeVer(name, QStringLiteral("0")), QStringLiteral("SYS_TYPE"), typeNumber, false))
            continue;
        const KSysTypeVer key(name, QStringLiteral("1"));
        QString text;
        // A MAC entry wins: the part number is looked up only without one, and a record identified
        // by MAC gets no subtype nodes.
        const bool byMac = sys->lookupStrVal(key, QStringLiteral("SUBTYPE_MAC00"), text, false);
        if (!byMac && !sys->lookupStrVal(key, QStringLiteral("SUBTYPE_PN00"), text, false))
            continue;
        auto *record = new SystemTypeRecord;
        record->m_typeNumber = quint8(typeNumber);
        record->m_name = name;
        if (!sys->lookupStrVal(key, QStringLiteral("SYS_STR"), record->m_description, false))
            record->m_description.clear();
        record->m_identifiedByMac = byMac;
        c.records.push_back(record);
        if (byMac)
            continue;
        SystemSubtypeNode *last = nullptr;
        // The index has to fit the 8-bit m_index. Two digits are the minimum width, so 7 reads
        // SUBTYPE_PN07 and 100 reads SUBTYPE_PN100.
        for (unsigned i = 0; i < 256; ++i) {
            QString pn;
            if (!sys->lookupStrVal(key, QStringLiteral("SUBTYPE_PN%1").arg(i, 2, 10, QLatin1Char('0')), pn, false))
                break;
            auto *node = new SystemSubtypeNode;
            node->m_index = quint8(i);
            node->m_partNumber = pn;
            node->m_owner = record;
            if (last)
                last->m_next = node;
            else
                record->m_firstSubtype = node;
            last = node;
            c.nodes.push_back(node);
        }
    }
}

void FreeSystemTypes()
{
    Catalogue &c = catalogue();
    for (SystemTypeRecord *r : c.records)
        delete r;
    c.records.clear();
    c.nodes.clear();
}

const std::vector<SystemTypeRecord *> &GetSystemTypeList()
{
    return catalogue().records;
}
const std::vector<SystemSubtypeNode *> &GetSystemSubtypeList()
{
    return catalogue().nodes;
}

SystemTypeRecord *FindSystemTypeByName(const QString &name)
{
    for (SystemTypeRecord *r : catalogue().records)
        if (r->m_name == name)
            return r;
    return nullptr;
}

SystemTypeRecord *FindSystemTypeByCode(quint32 productId)
{
    // For product id 0x05020000 the type number is 5 and the subtype index is 2.
    const quint8 type = quint8(productId >> 24);
    for (SystemTypeRecord *r : catalogue().records)
        if (r->m_typeNumber == type)
            return r;
    return nullptr;
}

SystemSubtypeNode *FindSystemSubtypeOf(SystemTypeRecord *record, quint32 productId)
{
    // The null test lets FindSystemSubtype pass on the result of a failed type search unchecked.
    if (!record || record->m_typeNumber != quint8(productId >> 24))
        return nullptr;
    const quint8 index = quint8(productId >> 16);
    for (SystemSubtypeNode *n = record->m_firstSubtype; n; n = n->m_next)
        if (n->m_index == index)
            return n;
    return nullptr;
}

SystemSubtypeNode *FindSystemSubtype(quint32 productId)
{
    return FindSystemSubtypeOf(FindSystemTypeByCode(productId), productId);
}

// Serial 12345678 puts its first digit at place 5, its second at place 2 and so on, giving
// 47258163 and the id 000047258163.
bool SerialToRelaySiteId(quint32 serial, QString &siteId)
{
    siteId.clear();
    if (serial > kMaxRelaySerial)
        return false;
    const QString digits = QStringLiteral("%1").arg(serial, 8, 10, QLatin1Char('0'));
    QString placed(8, QLatin1Char('0'));
    for (int k = 0; k < 8; ++k)
        placed[kDigitPlace[k]] = digits[k];
    siteId = QStringLiteral("0000") + placed;
    return true;
}

QString SerialToRelaySiteId(quint32 serial)
{
    QString id;
    SerialToRelaySiteId(serial, id);
    return id;
}

bool RelaySiteIdToSerial(const QString &siteId, quint32 &serial)
{
    if (!IsRelaySiteIdText(siteId) || !siteId.startsWith(QLatin1String("0000")))
        return false;
    quint32 value = 0;
    // Reads the digits back from the places they were put in, most significant first; eight digits
    // fit in 32 bits.
    for (int k = 0; k < 8; ++k)
        value = value * 10 + quint32(siteId[4 + kDigitPlace[k]].unicode() - '0');
    serial = value;
    return true;
}

bool IsRelaySiteIdText(const QString &text)
{
    if (text.size() != 12)
        return false;
    // Accepts ASCII digits only, which RelaySiteIdToSerial needs when it subtracts '0' from the
    // character code.
    for (QChar ch : text)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    return true;
}
