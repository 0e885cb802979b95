/*
 * Turns Qt socket errors into numbers with a single switch, and makes direct system calls for what
 * is asked of a raw descriptor: half-close, linger setting and count of waiting bytes. The
 * functions keep no state and never close the descriptor. Each descriptor function tests for a
 * negative value first, so a socket not yet created is harmless to pass.
 */
#include "platform/net/SocketErrors.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace zen {

int socketErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return kWsaConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return kWsaConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return kWsaHostNotFound;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::SocketTimeoutError:
        return kWsaTimedOut;
    case QAbstractSocket::NetworkError:
        return 10051;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10047;
    case QAbstractSocket::UnfinishedSocketOperationError:
        return 10036;
    case QAbstractSocket::OperationError:
        return 10057;
    case QAbstractSocket::TemporaryError:
        return kWsaWouldBlock;
    case QAbstractSocket::DatagramTooLargeError:
        return 10040;
    default:
        // Errors without a case of their own, such as Qt's proxy and TLS handshake ones, come out
        // as 10053.
        return kWsaConnectionAborted;
    }
}

bool shutdownSend(qintptr socketDescriptor)
{
    return socketDescriptor >= 0 && ::shutdown(int(socketDescriptor), SHUT_WR) == 0;
}

qint64 pendingInput(qintptr descriptor)
{
    int count = 0;
    // A failed query also answers 0, so the caller cannot tell it from an empty queue.
    if (descriptor < 0 || ::ioctl(int(descriptor), FIONREAD, &count) != 0)
        return 0;
    return count;
}

void setNoLinger(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return;
    struct linger l {};
    // Linger on with a zero time is what turns the later close into a reset; nothing is closed
    // here.
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(int(socketDescriptor), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

} // namespace zen
