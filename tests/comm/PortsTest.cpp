// Serial ports by COM number, the busy probe, and the program-wide port tables.

#include "comm/KPortTables.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/serial/SerialPortMap.h"
#include "platform/serial/SerialPortProbe.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair; the test holds the master.
class Pty {
public:
    // Opens a master and looks up the name of its slave. Any step that fails leaves m_slave empty,
    // which is what the probe test asserts on before it uses the pair.
    Pty()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~Pty()
    {
        // A failed posix_openpt leaves -1 here, which must not be passed to close.
        if (m_master >= 0)
            ::close(m_master);
    }
    QString slave() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

// Runs at both ends of the map test. The call at the start also covers an earlier run that stopped
// at a failed ASSERT and so never reached the one at the end.
void clearPortSettings()
{
    auto settings = zen::openSettings();
    settings->remove(QStringLiteral("Ports"));
}

} // namespace

TEST(SerialPortMap, SettingsMapComNumbersToDevices)
{
    clearPortSettings();
    zen::SerialPortMap::setDevicePath(0, QStringLiteral("/dev/ttyTEST0"));
    zen::SerialPortMap::setDevicePath(9, QStringLiteral("/dev/ttyTEST9"));
    {
        // Written straight to the settings, past setDevicePath, to plant keys at both edges. Keys
        // count from one and indexes from zero, so Com65 would be index 64 and Com0 would be index
        // -1.
        auto settings = zen::openSettings();
        settings->setValue(QStringLiteral("Ports/Com65"), QStringLiteral("/dev/ttyTOOHIGH")); // modem lines start at 64
        settings->setValue(QStringLiteral("Ports/Com0"), QStringLiteral("/dev/ttyZERO"));
    }
    EXPECT_EQ(zen::SerialPortMap::devicePathFor(0), QStringLiteral("/dev/ttyTEST0"));
    EXPECT_EQ(zen::SerialPortMap::devicePathFor(9), QStringLiteral("/dev/ttyTEST9"));
    EXPECT_TRUE(zen::SerialPortMap::devicePathFor(64).isEmpty());
    EXPECT_TRUE(zen::SerialPortMap::devicePathFor(-1).isEmpty());

    const auto ports = zen::SerialPortMap::listPorts();
    QStringList paths;
    int previous = -1;
    // previous starts at -1, so the first index must be 0 or more, and the strict comparison rules
    // out a repeated number. Index 9 must be named COM10.
    for (const auto &p : ports) {
        EXPECT_GT(p.comIndex, previous); // ordered by COM number, each once
        previous = p.comIndex;
        EXPECT_EQ(p.name, QStringLiteral("COM%1").arg(p.comIndex + 1));
        EXPECT_LE(p.comIndex, zen::SerialPortMap::kMaxComIndex);
        paths << p.devicePath;
    }
    EXPECT_FALSE(paths.contains(QStringLiteral("/dev/ttyTOOHIGH")));
    EXPECT_FALSE(paths.contains(QStringLiteral("/dev/ttyZERO")));
    EXPECT_EQ(paths.count(QStringLiteral("/dev/ttyTEST0")), 1);
    // The same ports in the same order every time.
    const auto again = zen::SerialPortMap::listPorts();
    // An ASSERT, because the loop below indexes again by the size of ports.
    ASSERT_EQ(again.size(), ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(again[i].devicePath, ports[i].devicePath);

    // An empty path takes the setting away. The check rules out only the old path and leaves open
    // whether another device now answers for index 0.
    zen::SerialPortMap::setDevicePath(0, {});
    EXPECT_NE(zen::SerialPortMap::devicePathFor(0), QStringLiteral("/dev/ttyTEST0"));
    clearPortSettings();
}

TEST(SerialPortProbe, TellsAbsentFreeAndInUseWithoutOpening)
{
    EXPECT_EQ(zen::probeSerialPort(QStringLiteral("/nonexistent/ttyX")), zen::SerialPortAbsent);
    EXPECT_EQ(zen::probeSerialPort(QDir::tempPath()), zen::SerialPortAbsent); // not a device
    Pty pty;
    ASSERT_FALSE(pty.slave().isEmpty());
    EXPECT_EQ(zen::probeSerialPort(pty.slave()), zen::SerialPortFree);

    // On Unix, QSerialPort takes an LCK.. lock file while it is open, so the probe must answer
    // differently before, during and after.
    QSerialPort port(pty.slave());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    EXPECT_EQ(zen::probeSerialPort(pty.slave()), zen::SerialPortInUse);
    port.close();
    EXPECT_EQ(zen::probeSerialPort(pty.slave()), zen::SerialPortFree);

    // A lock left behind by a process that is gone does not count.
    QString name = pty.slave().mid(5);
    // Builds the lock name from the device path: "/dev/pts/3" loses "/dev/", and "pts/3" becomes
    // "LCK..pts_3".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QFile stale(QDir::tempPath() + QStringLiteral("/LCK..") + name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // The first line of a lock is the owner's process id. This one is close to the 32-bit maximum
    // of 2147483647, where no live process is expected.
    stale.write("2147480000\nghost\n");
    stale.close();
    EXPECT_EQ(zen::probeSerialPort(pty.slave()), zen::SerialPortFree);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The test's own id belongs to a live process, so the lock alone must make the port count as
    // in use, although nothing has it open now.
    stale.write(QByteArray::number(qint64(::getpid())) + "\n");
    stale.close();
    EXPECT_EQ(zen::probeSerialPort(pty.slave()), zen::SerialPortInUse);
    stale.remove();
}

TEST(KPortTables, ModemLineIsBusyForSixSecondsAfterAHangUpWhateverTheWallClockSays)
{
    const QDateTime now = QDateTime::currentDateTime();
    InitPortTables();
    const int line = 64 + 2;
    // An expected 2 means busy and 1 means free. Six seconds is the first free moment; 4 leaves
    // room for the seconds counter to tick once during the test. Dialling or connected stays busy
    // however old the hang-up is.
    const struct {
        qint64 secondsAgo;
        std::uint8_t modemState;
        int expected;
    } cases[] = {{4, KPortTables::ModemIdle, 2},
                 {6, KPortTables::ModemIdle, 1},
                 {60, KPortTables::ModemDialling, 2},
                 {60, KPortTables::ModemConnected, 2},
                 {60, KPortTables::ModemIdle, 1}};
    // The wait is measured on a monotonic clock: the computer's clock set
    // back or forward an hour after the hang-up changes nothing.
    for (const qint64 shift : {0, -3600, 3600}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.secondsAgo << " s ago, clock moved " << shift << " s");
            // The hang-up is stamped under one wall time and read under another. If the wait
            // followed the wall clock, the 4 s case moved by 3600 would look 3604 s old and give 1
            // instead of 2.
            zen::Clock::setFixed(now);
            KPortTables::setLastHangUp(line, KPortTables::nowSeconds() - c.secondsAgo);
            KPortTables::setModemState(line, c.modemState);
            zen::Clock::setFixed(now.addSecs(shift));
            EXPECT_EQ(GetModemLineState(line), c.expected);
        }
    }
    // The clock source and the tables outlive this test, so both are put back for the next one.
    zen::Clock::setSource({});
    KPortTables::setModemState(line, KPortTables::ModemIdle);
}

TEST(KPortTables, NetworkPortNumbersNeverIndexTheTables)
{
    // -1 lies below the tables and 255 is the first number past them. The setters must ignore such
    // ports and the getters must answer with defaults, while the line state reads 2, so that an
    // unknown line is never offered as free.
    for (int port : {-1, 255, 1070, 4004}) {
        SCOPED_TRACE(port);
        KPortTables::setPortStatus(port, 1);
        KPortTables::setModemState(port, KPortTables::ModemConnected);
        KPortTables::setDialStatusText(port, QStringLiteral("x"));
        EXPECT_EQ(KPortTables::portStatus(port), 0);
        EXPECT_EQ(KPortTables::modemState(port), KPortTables::ModemIdle);
        EXPECT_TRUE(KPortTables::dialStatusText(port).isEmpty());
        EXPECT_EQ(GetModemLineState(port), 2);
    }
    // 254 is the last number the tables hold, the counterpart of the rejected 255.
    SetPortStatusReady(254);
    EXPECT_EQ(KPortTables::portStatus(254), 1);

    // Text longer than the limit is cut to kDialStatusChars rather than refused.
    KPortTables::setDialStatusText(70, QString(200, QLatin1Char('B')));
    EXPECT_EQ(KPortTables::dialStatusText(70).size(), KPortTables::kDialStatusChars);
}
