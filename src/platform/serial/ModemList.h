#pragma once
// The modems of the computer, as configured: settings group `Modems` holds
// one sub-group per channel ("Modems/<channel>/Name", "Device", "Init").
// Modem lines are not discovered: a serial device cannot tell whether a
// modem is behind it without being opened and spoken to, which would raise
// DTR on whatever is attached.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zen {

struct ModemEntry {
    int channel = 0;    // the site's modem channel; its line is port channel + 64
    QString name;       // what sites store and the lists show
    QString devicePath; // the serial device the modem is on
    QString initString; // AT commands sent before each dial, separated by '|'

    // The init commands one by one (the default set when none are configured).
    QStringList initCommands() const;
};

class ModemList {
public:
    // Port numbers run to 254, and modem lines start at 64.
    static constexpr int kMaxChannel = 190;
    static constexpr const char *kDefaultInit = "ATZ|ATE0 V1 Q0 &C1 &D2";

    // Every configured modem with a name and a device, by channel. A modem
    // whose name a site could not keep apart from another's (two of one
    // name) or could not store (characters outside Windows-1252, the code
    // page of its settings file) is left out: a site names its modem by its
    // name alone. With `problems`, a line for each entry left out and each
    // modem whose device is not there, naming it.
    static std::vector<ModemEntry> listModems(QStringList *problems = nullptr);
    static std::optional<ModemEntry> modemFor(int channel);
    // Writes the entry of its channel (an empty name or device removes it).
    static void setModem(const ModemEntry &modem);
    static void removeModem(int channel);
};

} // namespace zen
