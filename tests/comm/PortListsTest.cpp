// The lists of COM ports and modems, their combo boxes, and the dial strings
// the modem lines accept.

#include "comm/KPortTables.h"
#include "comm/ports/KPortCombos.h"
#include "comm/ports/KPortLists.h"
#include "common/KActivityLog.h"
#include "platform/Settings.h"
#include "platform/serial/AtDialler.h"
#include "platform/serial/ModemList.h"
#include "platform/serial/SerialPortMap.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair; the test holds the master.
class Pty {
public:
    // The slave path is set only when opening, granting and unlocking all succeed. On any failure
    // it stays empty, and tests check for that with slave().isEmpty().
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    // Closing the master hangs up the line, so a Pty has to outlive every check that needs its
    // slave device to exist.
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    QString slave() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

// Gives each row as "text=data", for example "COM3=2", so one string checks both the label and the
// number behind it. A row with no number as its data would read "=0".
QStringList comboItems(const QComboBox &combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << QStringLiteral("%1=%2").arg(combo.itemText(i)).arg(combo.itemData(i).toInt());
    return items;
}

class PortLists : public ::testing::Test {
protected:
    // Stored settings and pending log text outlast a single test, so both are cleared here.
    // Otherwise ports, modems or lines from an earlier run could satisfy or spoil the checks.
    void SetUp() override
    {
        auto settings = zen::openSettings();
        settings->remove(QStringLiteral("Ports"));
        settings->remove(QStringLiteral("Modems"));
        KActivityLog::ResetForTest();
    }
    // This runs even when a failed ASSERT leaves the test body early, so neither the settings nor
    // the lock file stay behind.
    void TearDown() override
    {
        auto settings = zen::openSettings();
        settings->remove(QStringLiteral("Ports"));
        settings->remove(QStringLiteral("Modems"));
        if (!m_lock.isEmpty())
            QFile::remove(m_lock);
    }
    // Path of the lock file a test made, for TearDown to remove; empty when there is none.
    QString m_lock;
};

TEST_F(PortLists, PortsThatAreThereAreListedWithTheirStates)
{
    Pty free;
    Pty held;
    ASSERT_FALSE(free.slave().isEmpty());
    // Port numbers here count from zero while the names shown count from one: 2 is COM3, 4 is COM5
    // and 6 is COM7.
    zen::SerialPortMap::setDevicePath(2, free.slave());
    zen::SerialPortMap::setDevicePath(4, QStringLiteral("/dev/no-such-port"));
    zen::SerialPortMap::setDevicePath(6, held.slave());
    // Another program holds the third one, as its lock file says.
    QString lockName = held.slave();
    // Drops the five characters of "/dev/" and turns the remaining slashes into underscores:
    // "/dev/pts/7" becomes "pts_7", and the lock file "LCK..pts_7".
    lockName.remove(0, 5).replace(QLatin1Char('/'), QLatin1Char('_'));
    m_lock = QDir::tempPath() + QStringLiteral("/LCK..") + lockName;
    QFile lock(m_lock);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The process id is padded with spaces to ten characters and ended by a newline, the usual
    // text form of a serial lock file. The test's own id is used because it surely names a running
    // process.
    lock.write(QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n');
    // Closing flushes the id to disk before the enumeration looks at the lock.
    lock.close();

    EnumerateModems();
    EXPECT_TRUE(IsComPortListed(2));
    EXPECT_FALSE(IsComPortListed(4));
    EXPECT_TRUE(IsComPortListed(6));
    // Status 1 is a port that is there and free, 2 one that is there but locked.
    EXPECT_EQ(KPortTables::portStatus(2), 1);
    EXPECT_EQ(KPortTables::portStatus(6), 2);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("Detected Modems:")));
    EXPECT_TRUE(log.contains(QStringLiteral("    No modems detected!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Detected com ports:")));
    // The line end is part of the match, so a "COM3 is in use" line would not pass for a free
    // port. Either style of line end will do.
    EXPECT_TRUE(log.contains(QStringLiteral("    COM3\n")) || log.contains(QStringLiteral("    COM3\r")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("    COM7 is in use by another application.")));
    // A port whose device is missing is not mentioned in the log at all.
    EXPECT_FALSE(log.contains(QStringLiteral("COM5")));

    KComPortCombo combo;
    const QStringList items = comboItems(combo);
    EXPECT_TRUE(items.contains(QStringLiteral("COM3=2"))) << items.join(QLatin1Char(',')).toStdString();
    // A locked port is still offered, with a mark after its name; its data stays the plain port
    // number.
    EXPECT_TRUE(items.contains(QStringLiteral("COM7  (in use)=6")));
    EXPECT_FALSE(items.join(QLatin1Char(',')).contains(QStringLiteral("COM5")));
    // The argument is a port number, not a row, and selectedIndex() answers in the same numbering.
    combo.refill(2);
    EXPECT_EQ(combo.selectedIndex(), 2);
    // Only a lower bound, so other ports listed with higher numbers do no harm.
    EXPECT_GE(GetLastComPort(), 6);
}

TEST_F(PortLists, ModemsAreTheConfiguredOnesByChannel)
{
    EnumerateModems();
    {
        KModemCombo none;
        // With no modems the box holds one placeholder row. Its channel is -1 and its name reads
        // back as empty, not as "None".
        EXPECT_EQ(comboItems(none), QStringList{QStringLiteral("None=-1")});
        EXPECT_EQ(none.selectedChannel(), -1);
        EXPECT_TRUE(none.selectedName().isEmpty());
        QString name = QStringLiteral("unchanged");
        // With no modem the result is 0 and the caller's string is left alone, whereas
        // FindModemChannel reports a miss as -1.
        EXPECT_EQ(GetFirstModem(name), 0);
        EXPECT_EQ(name, QStringLiteral("unchanged"));
    }

    // Channel 2 is stored before channel 1, so the checks below show that the order comes from the
    // channel and not from the order of storing.
    zen::ModemList::setModem({2, QStringLiteral("Beta"), QStringLiteral("/dev/ttyACM1"), {}});
    zen::ModemList::setModem({1, QStringLiteral("Alpha"), QStringLiteral("/dev/ttyACM0"), QStringLiteral("AT&F")});
    {
        // Half an entry is no modem.
        auto settings = zen::openSettings();
        // Channel 5 has a name but no device; "x" has both, but is not a channel number.
        settings->setValue(QStringLiteral("Modems/5/Name"), QStringLiteral("No device"));
        settings->setValue(QStringLiteral("Modems/x/Name"), QStringLiteral("No channel"));
        settings->setValue(QStringLiteral("Modems/x/Device"), QStringLiteral("/dev/ttyACM9"));
    }
    KActivityLog::ResetForTest();
    EnumerateModems();
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("    Alpha on channel 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("    Beta on channel 2")));
    EXPECT_FALSE(log.contains(QStringLiteral("No device")));
    EXPECT_FALSE(log.contains(QStringLiteral("No channel")));

    EXPECT_EQ(FindModemChannel(QStringLiteral("Beta")), 2);
    EXPECT_EQ(FindModemChannel(QStringLiteral("Gamma")), -1);
    QString first;
    EXPECT_EQ(GetFirstModem(first), 1);
    EXPECT_EQ(first, QStringLiteral("Alpha"));

    KModemCombo combo;
    EXPECT_EQ(comboItems(combo), (QStringList{QStringLiteral("Alpha=1"), QStringLiteral("Beta=2")}));
    combo.refill(QStringLiteral("Beta"));
    EXPECT_EQ(combo.selectedChannel(), 2);
    EXPECT_EQ(combo.selectedName(), QStringLiteral("Beta"));

    // The init commands, one by one; none configured gives the usual set.
    EXPECT_EQ(zen::ModemList::modemFor(1)->initCommands(), QStringList{QStringLiteral("AT&F")});
    // A modem stored without init commands gets these two. The second holds several settings in
    // one string and counts as one command.
    EXPECT_EQ(zen::ModemList::modemFor(2)->initCommands(),
              (QStringList{QStringLiteral("ATZ"), QStringLiteral("ATE0 V1 Q0 &C1 &D2")}));
}

// What the settings file holds that a site could not use, as a user may write
// it: modems a site cannot tell apart (one name for two) or whose name its
// settings file cannot store are left out; a modem or a port whose device is
// not there is told. Each is named as the file gives it; the rest is listed
// without a word.
TEST_F(PortLists, EntriesASiteCouldNotUseAreLeftOutOrToldByName)
{
    Pty modemLine, port;
    ASSERT_FALSE(modemLine.slave().isEmpty());
    const QString unstorable = QStringLiteral("\u041C\u043E\u0434\u0435\u043C \u00DC");
    // All but the last row share one working device, which by itself is no problem. Row 3 has no
    // text of its own because the line for row 1 names both channels.
    const struct {
        int channel;
        QString name, device;
        bool listed;
        QString told; // the start of its line, if any
    } modems[] = {
        {1, QStringLiteral("Sim Modem"), modemLine.slave(), false,
         QStringLiteral("[Modems] 1, 3: all named \"Sim Modem\", which a site cannot tell apart")},
        {2, QStringLiteral("Zoom 3095"), modemLine.slave(), true, {}},
        {3, QStringLiteral("Sim Modem"), modemLine.slave(), false, {}},
        {4, unstorable, modemLine.slave(), false,
         QStringLiteral("[Modems] 4 \"%1\": a site's settings file cannot store these characters of its name "
                        "(\u041C \u043E \u0434 \u0435 \u043C)")
             .arg(unstorable)},
        {5, QStringLiteral("Hayes Accura"), QStringLiteral("/dev/no-such-modem"), true,
         QStringLiteral("[Modems] 5 \"Hayes Accura\": its device /dev/no-such-modem does not exist")},
    };
    for (const auto &m : modems)
        zen::ModemList::setModem({m.channel, m.name, m.device, {}});
    zen::SerialPortMap::setDevicePath(1, port.slave());
    zen::SerialPortMap::setDevicePath(3, QStringLiteral("/dev/no-such-port"));

    // The list of problems is an optional argument; the other tests enumerate without it.
    QStringList problems;
    EnumerateModems(&problems);
    const QString told = problems.join(u'\n');
    for (const auto &m : modems) {
        SCOPED_TRACE(m.channel);
        // Both modems of a shared name are dropped, not just the later one. Channel 5 stays listed
        // although its device is missing.
        EXPECT_EQ(FindModemChannel(m.name), m.listed ? m.channel : -1);
        if (!m.told.isEmpty()) {
            EXPECT_TRUE(told.contains(m.told)) << told.toStdString();
        }
    }
    // Port number 3 is "Com4" in the settings. Unlike a modem, a port without its device is left
    // out as well as reported.
    EXPECT_TRUE(told.contains(
        QStringLiteral("[Ports] Com4=/dev/no-such-port: that device does not exist, so COM4 is not listed.")))
        << told.toStdString();
    EXPECT_TRUE(IsComPortListed(1));
    EXPECT_FALSE(told.contains(u"Zoom 3095") || told.contains(u"Com2")) << told.toStdString();
    // A dial finds only what is listed.
    EXPECT_FALSE(zen::ModemList::modemFor(1));
    EXPECT_EQ(zen::ModemList::modemFor(2)->name, QStringLiteral("Zoom 3095"));
}

TEST(ModemDialString, OnlyWhatAModemDialsGoesIntoTheCommand)
{
    struct Case {
        QString number;
        bool ok;
        QString dialled;
    };
    // Hyphens, brackets, dots and spaces are dropped and "w" becomes "W", so "9,w555*12#" gives
    // "9,W555*12#". Any other unusable character refuses the whole number: a carriage return would
    // end the dial command and let "ATH" run as the next one. Nothing left after dropping is
    // refused too, and 63 digits pass where 64 do not.
    const Case cases[] = {
        {QStringLiteral("555-1234"), true, QStringLiteral("5551234")},
        {QStringLiteral("(01) 23.45 67"), true, QStringLiteral("01234567")},
        {QStringLiteral("9,w555*12#"), true, QStringLiteral("9,W555*12#")},
        {QStringLiteral("555;ATS0=1"), false, {}},
        {QStringLiteral("555\rATH"), false, {}},
        {QStringLiteral("555\r\n1234"), false, {}},
        {QStringLiteral("555\t1234"), false, {}},
        {QStringLiteral("!9@555ABCD"), true, QStringLiteral("!9@555ABCD")},
        {QStringLiteral("+1 555 1234"), false, {}},
        {QStringLiteral(" - "), false, {}},
        {QString(63, QLatin1Char('5')), true, QString(63, QLatin1Char('5'))},
        {QString(64, QLatin1Char('5')), false, {}},
    };
    for (const Case &c : cases) {
        QString dialled;
        EXPECT_EQ(zen::AtDialler::dialString(c.number, &dialled), c.ok) << c.number.toStdString();
        // What a refused number leaves in the output is not checked, so callers should go by the
        // result.
        if (c.ok) {
            EXPECT_EQ(dialled, c.dialled);
        }
    }
    EXPECT_EQ(zen::AtDialler::guardTimeMs({QStringLiteral("ATZ")}), 1000);
    // Register S12 counts in fiftieths of a second, so 10 means 200 ms; without it the guard time
    // is 1000 ms. The setting is found in lower case, in a later command and behind another
    // setting.
    EXPECT_EQ(zen::AtDialler::guardTimeMs({QStringLiteral("ATZ"), QStringLiteral("ATE0 s12=10")}), 200);
}

} // namespace
