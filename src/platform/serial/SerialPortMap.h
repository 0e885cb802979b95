#pragma once
// Serial ports by COM number. Sites store a 0-based COM index; settings group
// `Ports` maps "Com<n>" (n = index + 1) to a device path, and ports of the
// computer that no entry names take the free numbers in a stable order.

#include <QString>
#include <QStringList>

#include <vector>

namespace zen {

struct SerialPortEntry {
    int comIndex = 0; // 0-based
    QString name;     // "COM<n>"
    QString devicePath;
};

class SerialPortMap {
public:
    // COM indexes 0..63 only: the per-port tables give 64 and above to modem lines.
    static constexpr int kMaxComIndex = 63;

    // Every known port, by COM index. With `problems`, a line for each entry
    // of the settings group that is left out or names a device that is not
    // there, naming it.
    static std::vector<SerialPortEntry> listPorts(QStringList *problems = nullptr);
    // The device of a COM index; empty when none.
    static QString devicePathFor(int comIndex);
    // Writes (or with an empty path removes) the settings entry of a COM index.
    static void setDevicePath(int comIndex, const QString &devicePath);
};

} // namespace zen
