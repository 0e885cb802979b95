#pragma once
// Shared pieces of the site database tests: the computer's devices as a test
// sets them, a fixture with the shipped test codes database, and a writer of
// settings files of every version.

#include "platform/archive/Archive.h"
#include "sitedb/KDownloadSchedule.h"
#include "sitedb/KSiteDBSeams.h"

#include <QMap>
#include <QString>
#include <gtest/gtest.h>
#include <memory>

class KSiteDatabase;
class KSysSiteModel;

namespace sitedbtest {

class FakeDevices : public KSiteDevices {
public:
    std::vector<int> ComPorts() override { return m_ports; }
    std::vector<KModemEntry> Modems() override { return m_modems; }
    int GetPortState(int comIndex) override { return m_portStates.value(comIndex, 0); }
    int GetModemState(int channel) override { return m_modemStates.value(channel, 1); }
    int GetPortStatus(int comIndex) override { return m_portStatus.value(comIndex, 0); }
    void MarkPortReady(int comIndex) override { m_portStatus[comIndex] = 1; }

    std::vector<int> m_ports;
    std::vector<KModemEntry> m_modems;
    QMap<int, int> m_portStates, m_modemStates, m_portStatus;
};

class SiteDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new database "<name>.zn" in the test's folder, its sites in "<name>".
    std::unique_ptr<KSiteDatabase> newDatabase(const QString &name = QStringLiteral("Plant"));
    static QByteArray fileBytes(const QString &path);
    static void writeBytes(const QString &path, const QByteArray &bytes);

    QString m_folder;
    FakeDevices m_devices;
    KDownloadSchedule m_schedule;
};

// The fields of a settings file; each version writes those it has.
struct SettingsFields {
    QString name = QStringLiteral("Pool 3");
    QString notes = QStringLiteral("chlorine feed");
    qint32 weekdays[7] = {0, 1, 0, 0, 1, 0, 0};
    qint32 ownTime = 1;
    QDateTime autoTime = QDateTime(QDate(2000, 1, 1), QTime(14, 30));
    qint32 connectionType = 2;
    qint32 directSpeed = 19200, modemSpeed = 9600;
    qint32 comPort = 2, modemChannel = 1;
    QString lastDownloaded = QStringLiteral(" at Monday, March 2, 2026 10:15");
    QString lastMonitored = QStringLiteral("New site; never monitored");
    QString phone = QStringLiteral("555-0100");
    QString type, version; // never connected by default
    QString modemName = QStringLiteral("USR 56k");
    quint16 firmware = 0, typeValue = 0;
    // Untyped values of versions 1 and 2; versions 11 and later write the
    // bytes given in typedValues.
    std::vector<std::pair<quint16, quint16>> values;
    QByteArray typedValues;
    qint32 typedCount = 0;
    bool ownModem = true, ownCom = false;
    QString statusReportName = QStringLiteral("Pool 3 Status Report 20260302_101500.txt");
    qint32 rf = 1;
    quint32 ipv4 = 0xC0A80001;
    qint32 tcpPort = 1071;
    qint32 consoleShow = 3;
    zen::ArchiveRect rect{10, 20, 640, 480};
    QString lastFailed;
    QString host = QStringLiteral("pool3.example.net");
    qint32 downloadFailed = 1, monitorFailed = 1;
    QString siteId = QStringLiteral("AbCdEfGh12345678");
    QString relaySerial = QStringLiteral("000012345678");
    quint8 relayState = 4;
};
QByteArray settingsFile(int version, const SettingsFields &f);

} // namespace sitedbtest
