/*
 * Turns the system table's numbered entries into the list of controllers on offer, and converts
 * between a serial number and a selection in that list. SerialControllerListKey says where the
 * list lies, ReadSerialControllers builds it, InitialSerialSelection finds the starting choice and
 * SerialFromSelection composes the result. Selections are plain indexes, so the same list must be
 * passed to both of the last two.
 */
#include "shell/valueentry/SerialCatalogue.h"

#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "shell/valueentry/ValueEntryRules.h"

namespace zen::valueentry {

SerialListKey SerialControllerListKey(const KSysTypeVer &siteSystem, quint16 serialCode, int connectionType)
{
    SerialListKey key;
    if (connectionType == kRelayConnectionType) {
        key.prefix = QStringLiteral("TSSYSTEM");
        key.system = siteSystem.IsEmpty() ? KSysTypeVer(QStringLiteral("TESSAROX"), QStringLiteral("0")) : siteSystem;
        return key;
    }
    key.system = siteSystem;
    // Without a site type there is no codes database to ask; the prefix stays empty, which reads
    // as an empty list.
    if (siteSystem.IsEmpty())
        return key;
    KCodesdb *codes = Kdbmgr::getCodesDb(siteSystem);
    QString name;
    // A name of three characters or fewer would leave no prefix, so it counts as not found.
    if (codes && codes->lookupCodeStrForHexVal(serialCode, name) && name.size() > 3)
        key.prefix = name.mid(3);
    return key;
}

QList<SerialController> ReadSerialControllers(const QString &prefix, const SystemTableLookup &lookup, quint32 ownSerial)
{
    QList<SerialController> list;
    if (prefix.isEmpty())
        return list;
    bool selfSeen = false;
    // Keys carry two digits, from prefix00 to prefix99, and the first gap ends the list, so
    // entries behind a gap are not read.
    for (unsigned n = 0; n < 100; ++n) {
        QString value;
        if (!lookup(prefix + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')), value))
            break;
        // Only noted here and added after the loop, so "Self" comes last wherever the list names
        // it, and once even if named twice.
        if (value == QLatin1String("SELF")) {
            selfSeen = true;
        } else if (value == QLatin1String("DISABLE")) {
            SerialController disable;
            disable.name = QStringLiteral("DISABLE");
            disable.description = QStringLiteral("Disable");
            // One blank part number gives the entry something to select; SerialFromSelection
            // returns 0 for it without looking at the part.
            disable.partNumbers.append({0, QString()});
            list.append(disable);
        } else if (const SystemTypeRecord *record = FindSystemTypeByName(value)) {
            SerialController entry;
            entry.name = record->m_name;
            entry.description = record->m_description;
            entry.typeNumber = record->m_typeNumber;
            entry.identifiedBySiteId = record->m_identifiedByMac;
            for (const SystemSubtypeNode *node = record->m_firstSubtype; node; node = node->m_next)
                entry.partNumbers.append({node->m_index, node->m_partNumber});
            list.append(entry);
        }
    }
    if (selfSeen && ownSerial != 0) {
        if (const SystemSubtypeNode *own = FindSystemSubtype(ownSerial)) {
            SerialController self;
            self.name = QStringLiteral("SELF");
            self.description = QStringLiteral("Self");
            // A subtype without an owner falls back on the top byte of the serial, where the type
            // number sits: 0x05020123 gives 5.
            self.typeNumber = own->m_owner ? own->m_owner->m_typeNumber : quint8(ownSerial >> 24);
            self.partNumbers.append({own->m_index, own->m_partNumber});
            list.append(self);
        }
    }
    return list;
}

QList<SerialController> ReadSerialControllers(const SerialListKey &key, quint32 ownSerial)
{
    KSysTabledb *table = Kdbmgr::getSysTableDb();
    if (!table)
        return {};
    return ReadSerialControllers(
        key.prefix, [&](const QString &k, QString &v) { return table->lookupStrVal(key.system, k, v, false); },
        ownSerial);
}

namespace {

int findDescription(const QList<SerialController> &controllers, const QString &description)
{
    // The first match wins when descriptions repeat; -1 means none.
    for (int i = 0; i < controllers.size(); ++i)
        if (controllers[i].description == description)
            return i;
    return -1;
}

int findPartNumber(const SerialController &controller, const QString &text)
{
    for (int i = 0; i < controller.partNumbers.size(); ++i)
        if (controller.partNumbers[i].text == text)
            return i;
    return -1;
}

} // namespace

// Tries the cases in order: unknown type, type identified by site id, unknown subtype, then a full
// match. Each early return leaves the remaining members at their defaults, so a part number of -1
// means that none could be matched.
SerialSelection InitialSerialSelection(const QList<SerialController> &controllers, quint32 serial, quint32 ownSerial)
{
    SerialSelection selection;
    SystemTypeRecord *record = FindSystemTypeByCode(serial);
    if (!record) {
        // With a single controller there is nothing to choose, so it is preselected even for an
        // unknown serial.
        if (controllers.size() == 1)
            selection.controller = 0;
        return selection;
    }
    if (record->m_identifiedByMac) {
        selection.controller = findDescription(controllers, record->m_description);
        // A site id is derived only when the top byte is set; otherwise it stays empty.
        if ((serial >> 24) != 0)
            selection.siteId = SerialToRelaySiteId(serial);
        return selection;
    }
    const SystemSubtypeNode *subtype = FindSystemSubtype(serial);
    if (!subtype) {
        selection.controller = findDescription(controllers, record->m_description);
        return selection;
    }
    // The connected controller's own serial selects "Self" rather than its type's entry. If the
    // list has no "Self", the controller stays at -1, though the number is still filled in.
    const bool self = serial == ownSerial;
    selection.controller = findDescription(
        controllers, self ? QStringLiteral("Self") : (subtype->m_owner ? subtype->m_owner->m_description : QString()));
    if (selection.controller >= 0 && controllers[selection.controller].isDisable())
        return selection;
    if (selection.controller >= 0)
        selection.partNumber = findPartNumber(controllers[selection.controller], subtype->m_partNumber);
    // The low 16 bits are the serialized number: 0x05020123 gives 0x0123, or 291.
    selection.number = serial & 0xFFFFu;
    return selection;
}

// The order of the checks matters: site-id and "Disable" entries are settled before the part
// number is tested, since neither needs one. "Self" is composed like a catalogue entry, from the
// type number and index that ReadSerialControllers stored in it.
quint32 SerialFromSelection(const QList<SerialController> &controllers, int controller, int partNumber, quint32 number,
                            const QString &siteId, quint32 previous)
{
    if (controller < 0 || controller >= controllers.size())
        return previous;
    const SerialController &entry = controllers[controller];
    if (entry.identifiedBySiteId) {
        quint32 serial = 0;
        // A site id that does not convert keeps the previous serial.
        return RelaySiteIdToSerial(siteId, serial) ? serial : previous;
    }
    // "Disable" stands for no serial number at all.
    if (entry.isDisable())
        return 0;
    if (partNumber < 0 || partNumber >= entry.partNumbers.size())
        return previous;
    return ComposeSerialNumber(entry.typeNumber, entry.partNumbers[partNumber].index, number);
}

} // namespace zen::valueentry
