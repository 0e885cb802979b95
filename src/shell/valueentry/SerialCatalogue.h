#pragma once
// The controllers and part numbers a serial number can be entered for: read
// from the system table and the controller-type catalogue, with the entries
// "SELF" (the connected controller) and "DISABLE" (no serial number).

#include "datadict/KSysTypeVer.h"

#include <QList>
#include <QString>
#include <functional>

namespace zen::valueentry {

inline constexpr int kRelayConnectionType = 3;

struct SerialPartNumber {
    quint8 index = 0;
    QString text;
};

struct SerialController {
    QString name;        // catalogue type name, "SELF" or "DISABLE"
    QString description; // the text offered
    quint8 typeNumber = 0;
    bool identifiedBySiteId = false;
    QList<SerialPartNumber> partNumbers;

    bool isSelf() const { return name == QLatin1String("SELF"); }
    bool isDisable() const { return name == QLatin1String("DISABLE"); }
};

// Where the list of controllers is kept in the system table.
struct SerialListKey {
    KSysTypeVer system;
    QString prefix; // empty: no list
};
// Relay sites read "TSSYSTEMnn" (under "TESSAROX" "0" while the site has no
// type); other sites read the serial code's name less its first three
// characters, under the site's type.
SerialListKey SerialControllerListKey(const KSysTypeVer &siteSystem, quint16 serialCode, int connectionType);

// Reads prefix + "%02u" from 00 up to the first missing key. Type names the
// catalogue does not know are left out; "Self" is offered when the list says
// "SELF" and the catalogue knows the subtype of the controller's own serial.
using SystemTableLookup = std::function<bool(const QString &key, QString &value)>;
QList<SerialController> ReadSerialControllers(const QString &prefix, const SystemTableLookup &lookup,
                                              quint32 ownSerial);
// The same from the system table of the codes database.
QList<SerialController> ReadSerialControllers(const SerialListKey &key, quint32 ownSerial);

// Where the dialog starts for a serial number: the controller and part number
// to select (-1 for none), the serialized number and, for a controller
// identified by a site id, the site id to show.
struct SerialSelection {
    int controller = -1;
    int partNumber = -1;
    quint32 number = 0;
    QString siteId;
};
SerialSelection InitialSerialSelection(const QList<SerialController> &controllers, quint32 serial, quint32 ownSerial);

// The serial number an OK produces, or `previous` when nothing is chosen. A
// site id must already have passed CheckSiteIdEntry.
quint32 SerialFromSelection(const QList<SerialController> &controllers, int controller, int partNumber, quint32 number,
                            const QString &siteId, quint32 previous);

} // namespace zen::valueentry
