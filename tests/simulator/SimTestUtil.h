#pragma once
// Helpers of the simulator tests: the fixture codes database and a raw byte
// client that waits by running the event loop (the simulator shares it).

#include "TestEnv.h"
#include "sim/SimCodec.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <sqlite3.h>

#include <functional>

namespace simtest {

// Builds the fixture codes database once per test executable.
inline QString fixtureDb()
{
    static const QString path = [] {
        const QString p = QDir(zen::test::tempRoot()).filePath(QStringLiteral("sim-fixture.db"));
        QFile sql(QStringLiteral(ZEN_SIM_TEST_DIR "/fixture_codes.sql"));
        if (!sql.open(QIODevice::ReadOnly))
            return QString();
        QFile::remove(p);
        sqlite3 *db = nullptr;
        sqlite3_open(p.toUtf8().constData(), &db);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, sql.readAll().constData(), nullptr, nullptr, &err);
        sqlite3_free(err);
        sqlite3_close(db);
        return rc == SQLITE_OK ? p : QString();
    }();
    return path;
}

inline bool waitUntil(const std::function<bool()> &done, int ms = 2000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        zen::test::processEventsAwhile(5);
    }
    return true;
}

inline void pause(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        zen::test::processEventsAwhile(5);
}

// Collects everything received on a QIODevice-like source.
class RawTcpClient {
public:
    bool connectTo(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // Waits until at least n bytes arrived in total.
    bool waitBytes(qsizetype n, int ms = 2000)
    {
        return waitUntil([&] { return received.size() >= n; }, ms);
    }
    // Waits for one complete frame, and then for `dumpBytes` raw bytes after it.
    QByteArray exchange(const QByteArray &request, qsizetype dumpBytes = 0, int ms = 2000)
    {
        received.clear();
        send(request);
        qsizetype end = -1;
        waitUntil(
            [&] {
                zsim::FrameReader r;
                qsizetype at = 0;
                for (const auto &f : r.feed(received)) {
                    at += f.wire.size();
                    end = at;
                    break;
                }
                return end >= 0 && received.size() >= end + dumpBytes;
            },
            ms);
        return received;
    }
    QTcpSocket socket;
    QByteArray received;
};

inline zsim::Body body(const QByteArray &frame)
{
    zsim::Body b;
    zsim::decodeFrame(frame, &b);
    return b;
}

} // namespace simtest
