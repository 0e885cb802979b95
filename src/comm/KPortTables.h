#pragma once
// Program-wide per-port tables, shared by every engine and by the schedule's
// own driver. Ports 0..63 are COM indexes, 64..254 modem lines (channel + 64);
// the TCP ports of the network media never index them.

#include <QString>

#include <cstdint>

namespace KPortTables {

inline constexpr int kPortCount = 255;
inline constexpr int kDialStatusChars = 80; // the 81-character field without its NUL

enum ModemState : std::uint8_t {
    ModemIdle = 0,
    ModemDialling = 1,
    ModemStopRequested = 2,
    ModemConnected = 3,
};

bool isValidPort(int port);

// 1 ready, 2 in use, anything else not available. Out-of-range ports read 0.
std::uint8_t portStatus(int port);
void setPortStatus(int port, std::uint8_t status);

std::uint8_t modemState(int port);
void setModemState(int port, std::uint8_t state);

// Whole seconds of nowSeconds().
qint64 lastHangUp(int port);
void setLastHangUp(int port, qint64 seconds);

QString dialStatusText(int port);
// Longer texts are cut to kDialStatusChars.
void setDialStatusText(int port, const QString &text);

// Now, in the whole seconds the table holds: a monotonic count, not the wall
// clock, since it measures only the waits between hang-up and redial.
qint64 nowSeconds();
// The length of one of those seconds in milliseconds: 1000, shorter in tests.
// Changing it leaves stored hang-up times meaningless: reset the tables after.
int secondMs();
void setSecondMsForTest(int ms);

} // namespace KPortTables

// 2 (busy) when the modem line is not idle or was hung up less than 6 seconds
// ago, else 1 (free).
int GetModemLineState(int port);
// Every port: last hang-up 6 s ago, modem idle, port status probed afresh.
void InitPortTables();
// The site model marks its own COM port as ready.
void SetPortStatusReady(int port);
