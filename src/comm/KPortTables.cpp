/*
 * Keeps one row per port in a static array behind range-checked functions: a read outside 0..254
 * gives a default, and a write there is dropped. GetModemLineState combines a row's modem state
 * with its hang-up time. InitPortTables brings the rows to a state in which every modem line
 * counts as free, then probes the ports of the computer.
 */
#include "comm/KPortTables.h"

#include "platform/serial/SerialPortMap.h"
#include "platform/serial/SerialPortProbe.h"

#include <array>
#include <chrono>

namespace KPortTables {
namespace {

struct PortRow {
    std::uint8_t status = 0;
    std::uint8_t modem = ModemIdle;
    qint64 lastHangUp = 0;
    QString dialStatus;
};

std::array<PortRow, kPortCount> &rows()
{
    static std::array<PortRow, kPortCount> table;
    return table;
}

// Divisor of nowSeconds(): with 10 here, a wait of six of its seconds is over after 60 ms.
int s_secondMs = 1000;

} // namespace

bool isValidPort(int port)
{
    return port >= 0 && port < kPortCount;
}

std::uint8_t portStatus(int port)
{
    return isValidPort(port) ? rows()[std::size_t(port)].status : 0;
}

void setPortStatus(int port, std::uint8_t status)
{
    if (isValidPort(port))
        rows()[std::size_t(port)].status = status;
}

std::uint8_t modemState(int port)
{
    return isValidPort(port) ? rows()[std::size_t(port)].modem : std::uint8_t(ModemIdle);
}

void setModemState(int port, std::uint8_t state)
{
    if (isValidPort(port))
        rows()[std::size_t(port)].modem = state;
}

qint64 lastHangUp(int port)
{
    return isValidPort(port) ? rows()[std::size_t(port)].lastHangUp : 0;
}

void setLastHangUp(int port, qint64 seconds)
{
    if (isValidPort(port))
        rows()[std::size_t(port)].lastHangUp = seconds;
}

QString dialStatusText(int port)
{
    return isValidPort(port) ? rows()[std::size_t(port)].dialStatus : QString();
}

void setDialStatusText(int port, const QString &text)
{
    if (isValidPort(port))
        rows()[std::size_t(port)].dialStatus = text.left(kDialStatusChars);
}

qint64 nowSeconds()
{
    // Monotonic: a wall clock set back or forward must not block a line or
    // cut its wait short.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return ms.count() / s_secondMs;
}

int secondMs()
{
    return s_secondMs;
}

void setSecondMsForTest(int ms)
{
    // A zero would make nowSeconds() divide by zero and a negative length would make its time run
    // backwards, so both fall back to 1000.
    s_secondMs = ms > 0 ? ms : 1000;
}

} // namespace KPortTables

int GetModemLineState(int port)
{
    if (!KPortTables::isValidPort(port))
        return 2;
    // A line hung up at second 100 is busy up to second 105; at 106 the difference is 6 and it is
    // free again.
    const bool recentHangUp = KPortTables::nowSeconds() - KPortTables::lastHangUp(port) < 6;
    return KPortTables::modemState(port) != KPortTables::ModemIdle || recentHangUp ? 2 : 1;
}

void InitPortTables()
{
    // The busy test is "less than 6", so exactly six seconds back frees the lines at once. A plain
    // 0 would pass for a recent hang-up while the steady clock itself still reads below 6.
    const qint64 sixAgo = KPortTables::nowSeconds() - 6;
    for (int port = 0; port < KPortTables::kPortCount; ++port) {
        KPortTables::setLastHangUp(port, sixAgo);
        KPortTables::setModemState(port, KPortTables::ModemIdle);
        KPortTables::setPortStatus(port, 0);
    }
    // Must follow the loop, which zeroes every status: a port that is not in the map keeps that 0
    // and reads as not available.
    for (const zen::SerialPortEntry &entry : zen::SerialPortMap::listPorts())
        KPortTables::setPortStatus(entry.comIndex, std::uint8_t(zen::probeSerialPort(entry.devicePath)));
}

void SetPortStatusReady(int port)
{
    KPortTables::setPortStatus(port, 1);
}
