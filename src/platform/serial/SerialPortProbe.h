#pragma once
// Whether a serial device can be opened, found without opening it: opening a
// line raises DTR, which a modem or controller on it may act upon.

#include <QString>

namespace zen {

enum SerialPortState : int {
    SerialPortAbsent = 0,
    SerialPortFree = 1,
    SerialPortInUse = 2,
};

// Absent: no such character device, or no read/write permission on it.
// In use: a live lock file "LCK..<name>" names a running process (the
// convention QSerialPort and other serial programs follow).
SerialPortState probeSerialPort(const QString &devicePath);

} // namespace zen
