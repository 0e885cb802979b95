#pragma once
// The program names socket failures by the classic Windows Sockets error
// numbers (10013 to 10093), whose texts the user sees; these map Qt's socket
// errors onto them, and half-close a connected socket.

#include <QAbstractSocket>

namespace zen {

inline constexpr int kWsaWouldBlock = 10035;
inline constexpr int kWsaConnectionAborted = 10053;
inline constexpr int kWsaConnectionReset = 10054;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnectionRefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;

int socketErrorCode(QAbstractSocket::SocketError error);

// Shuts down the sending side of a connected socket, keeping the receiving
// side open for the peer's last bytes and its close.
bool shutdownSend(qintptr socketDescriptor);
// Closes without lingering: unsent data is dropped and the peer sees a reset.
void setNoLinger(qintptr socketDescriptor);
// Bytes received on a descriptor (a socket or a terminal) and not yet read.
qint64 pendingInput(qintptr descriptor);

} // namespace zen
