// The site settings file: one reader for every version from 1 to 16, the
// writer of version 16, and the files beside it.

#include "sitedb/KSysSiteModel.h"

#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "common/LocaleDate.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Clock.h"
#include "platform/ui/MessageBox.h"
#include "sitedb/KRelayCredentials.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSiteFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Raised by a reader that cannot tell the size of the typed value entries
// (the value tables of the stored controller type could not be built): the
// fields behind the list keep their defaults.
struct UnreadableValues {};

QString fromIPv4(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24 & 0xFF)
        .arg(address >> 16 & 0xFF)
        .arg(address >> 8 & 0xFF)
        .arg(address & 0xFF);
}

} // namespace

void KSysSiteModel::buildValueTables()
{
    m_valuesBuilt = false;
    if (m_system.GetSystemType().isEmpty() || m_system.GetSystemVersion().isEmpty() || !Kdbmgr::isOpen())
        return;
    m_valuesBuilt = m_values.reinit(static_cast<KSiteServices *>(static_cast<KSessionSite *>(this)));
}

void KSysSiteModel::readValueList(zen::ArchiveReader &ar, bool typed, bool countAlwaysPresent)
{
    const bool known = !m_system.GetSystemType().isEmpty() && !m_system.GetSystemVersion().isEmpty();
    qint32 count = 0;
    if (countAlwaysPresent) {
        // A file that ends where the count should be holds no values.
        try {
            count = ar.readI32();
        } catch (const zen::ArchiveError &) {
            count = 0;
        }
    } else if (known) {
        count = ar.readI32();
    }
    buildValueTables();
    if (m_valuesBuilt && countAlwaysPresent) {
        // The firmware and type numbers are kept beside the list.
        m_values.setValue(0x0003, m_firmwareValue);
        m_values.setValue(0x000D, m_typeValue);
    }
    if (count <= 0 || (!known && !typed))
        return;
    // Bounded by the file: every entry takes at least three bytes.
    if (qint64(count) * 3 > ar.remaining())
        ar.fail(QStringLiteral("more values than the file holds"));
    if (typed && !m_valuesBuilt)
        throw UnreadableValues{};
    for (qint32 i = 0; i < count; ++i) {
        const quint16 code = ar.readU16();
        const bool valid = m_valuesBuilt && m_values.isValidCode(code, false);
        if (!typed) {
            const quint16 v = ar.readU16();
            if (valid)
                m_values.setValue(code, v);
            continue;
        }
        switch (m_values.getDataType(code)) {
        case KSysTabledb::DT_CHAR: {
            const QString s = ar.readString();
            if (valid)
                m_values.setString(code, s);
            break;
        }
        case KSysTabledb::DT_UINT32: {
            const quint32 v = ar.readU32();
            if (valid)
                m_values.setValue32(code, v);
            break;
        }
        default: {
            const quint16 v = ar.readU16();
            if (valid)
                m_values.setValue(code, v);
            break;
        }
        }
    }
    m_storedValueCount = count;
}

void KSysSiteModel::loadV1(zen::ArchiveReader &ar)
{
    for (qint32 &f : m_weekdays)
        f = ar.readI32();
    m_ownTime = ar.readI32();
    m_autoTime = ar.readDateTime();
    m_connectionType = ar.readI32();
    m_directSpeed = ar.readI32();
    m_modemSpeed = ar.readI32();
    m_comPort = ar.readI32();
    m_modemChannel = m_comPort;
    m_lastDownloaded = ar.readString();
    m_lastMonitored = ar.readString();
    ar.readString(); // obsolete
    m_phoneNumber = ar.readString();
    m_system.Set(ar.readString(), QString());
    m_system.m_version = ar.readString();
    readValueList(ar, false, false);
}

void KSysSiteModel::loadScheduleAndConnection(zen::ArchiveReader &ar)
{
    for (qint32 &f : m_weekdays)
        f = ar.readI32();
    m_ownTime = ar.readI32();
    m_autoTime = ar.readDateTime();
    m_connectionType = ar.readI32();
    m_directSpeed = ar.readI32();
    m_modemSpeed = ar.readI32();
    m_comPort = ar.readI32();
    m_modemChannel = ar.readI32();
    m_lastDownloaded = ar.readString();
    m_lastMonitored = ar.readString();
}

void KSysSiteModel::loadV2(zen::ArchiveReader &ar)
{
    loadScheduleAndConnection(ar);
    ar.readString(); // obsolete
    m_phoneNumber = ar.readString();
    const QString type = ar.readString();
    m_system.Set(type, ar.readString());
    m_modemName = ar.readString();
    m_firmwareValue = ar.readU16();
    m_typeValue = ar.readU16();
    readValueList(ar, false, true);
}

void KSysSiteModel::loadV3to10(zen::ArchiveReader &ar, qint32 version)
{
    loadV2(ar);
    if (version >= 4 || m_storedValueCount != 0) {
        m_ownModem = ar.readI32() != 0;
        m_ownComPort = ar.readI32() != 0;
    }
    if (version >= 5)
        m_statusReportName = ar.readString();
    if (version >= 6)
        m_rfOption = ar.readI32();
    if (version >= 7) {
        const quint32 address = ar.readU32();
        m_host = address ? fromIPv4(address) : QString();
        m_tcpPort = ar.readI32();
    }
    if (version >= 8) {
        m_consoleShow = ar.readI32();
        m_consoleRect = ar.readRect();
    }
    if (version >= 10) {
        m_lastFailed = ar.readString();
        m_reserved = ar.readI32();
        m_host = ar.readString();
    }
}

void KSysSiteModel::loadV11to16(zen::ArchiveReader &ar, qint32 version)
{
    loadScheduleAndConnection(ar);
    m_phoneNumber = ar.readString();
    const QString type = ar.readString();
    m_system.Set(type, ar.readString());
    m_modemName = ar.readString();
    m_firmwareValue = ar.readU16();
    m_typeValue = ar.readU16();
    readValueList(ar, true, true);
    m_statusReportName = ar.readString();
    m_rfOption = ar.readI32();
    m_tcpPort = ar.readI32();
    m_consoleShow = ar.readI32();
    m_consoleRect = ar.readRect();
    m_lastFailed = ar.readString();
    m_reserved = ar.readI32();
    m_host = ar.readString();
    if (version >= 13)
        m_downloadFailed = ar.readI32();
    if (version >= 14) {
        m_monitorFailed = ar.readI32();
        m_siteId = ar.readString();
        // Any other text is no site ID: the site gets a new one below.
        if (!KRelayCredentials::IsSiteId(m_siteId))
            m_siteId.clear();
    }
    if (version >= 16) {
        m_relaySerial = ar.readString();
        m_relayState = ar.readU8();
    }
}

qint32 KSysSiteModel::readSettingsArchive(const QByteArray &data, const QString &shown)
{
    zen::ArchiveReader ar(data, shown);
    m_system = KSysTypeVer();
    m_valuesBuilt = false;
    if (!ReadNodeRecord(ar))
        ar.fail(QStringLiteral("a node record of a version this program does not know"));
    m_nodeType = Site;
    const qint32 version = ar.readI32();
    m_settingsVersion = version;
    try {
        if (version == 1)
            loadV1(ar);
        else if (version == 2)
            loadV2(ar);
        else if (version >= 3 && version <= 10)
            loadV3to10(ar, version);
        else if (version >= 11 && version <= 16)
            loadV11to16(ar, version);
    } catch (const UnreadableValues &) {
        // Reported as obsolete by the database reader.
    }
    return version;
}

bool KSysSiteModel::settingsFileIsWhole(const QString &path)
{
    QByteArray data;
    QString error;
    if (!QFileInfo(path).isFile() || !zen::readWholeFile(path, data, error, 16 * 1024 * 1024))
        return false;
    KSysSiteModel probe(m_db);
    try {
        const qint32 version = probe.readSettingsArchive(data, QDir::toNativeSeparators(path));
        return version >= 1 && version <= kSettingsVersion;
    } catch (const zen::ArchiveError &) {
        return false;
    }
}

int KSysSiteModel::LoadSettings(const QString &path, const QString &previous)
{
    m_storedValueCount = 0;
    m_settingsHeld = false;
    m_settingsFromPrevious = false;
    m_previousDamaged = false;
    m_loadOutcome = QStringLiteral("loaded ok");
    const QString shown = QDir::toNativeSeparators(path);
    report(QStringLiteral("Loading site from: %1").arg(shown));
    QByteArray data;
    QString error;
    auto asNewSite = [&](const QString &line) {
        SetNewSiteDefaults(nullptr);
        report(line);
        reportProblem(KSiteDBReport::SettingsMissing);
        // The first save keeps whatever was there as a dated copy.
        m_settingsVersion = 0;
        m_loadOutcome = QStringLiteral("loaded with default settings");
    };
    if (!QFileInfo::exists(path)) {
        asNewSite(QStringLiteral("%1 does not exist!").arg(shown));
        return 0;
    }
    if (!zen::readWholeFile(path, data, error, 16 * 1024 * 1024)) {
        asNewSite(QStringLiteral("Could not open %1!").arg(shown));
        // The file may be whole and only unreadable for now: nothing replaces
        // it before the user has entered new settings for this site.
        m_settingsHeld = true;
        report(QStringLiteral("Site in folder %1: its settings file %2 could not be read (%3). The site shows as "
                              "\"%4\" with default settings; the file is left as it is until new settings are "
                              "saved for this site.")
                   .arg(m_folderName, shown, error, GetName()));
        KActivityLog::WriteForSite(GetName(), error);
        return 0;
    }

    int result = 1;
    try {
        const qint32 version = readSettingsArchive(data, shown);
        if (version < 1 || version > kSettingsVersion) {
            const QString text =
                QStringLiteral("%1 KSysSiteModel archiving - version %2 not supported.").arg(shown).arg(version);
            report(text);
            reportProblem(KSiteDBReport::SettingsVersion);
            KActivityLog::WriteForSite(GetName(), text);
            zenMessageBox(text, QStringLiteral("Error"), MB_OK | MB_ICONERROR);
            result = 0;
        }
    } catch (const zen::ArchiveError &e) {
        const QString name = m_name;
        report(e.text());
        // The previous version a save kept beside it holds the site's
        // settings as they were one save before: read in its place, and put
        // back in place of the damaged file, which is kept, by the next save.
        bool fromPrevious = false;
        if (!previous.isEmpty() && settingsFileIsWhole(previous)) {
            SetNewSiteDefaults(nullptr);
            QByteArray kept;
            try {
                fromPrevious = zen::readWholeFile(previous, kept, error, 16 * 1024 * 1024) &&
                               readSettingsArchive(kept, QDir::toNativeSeparators(previous)) >= 1;
            } catch (const zen::ArchiveError &) {
                // Changed since it was found whole: as if there were none.
            }
        }
        if (fromPrevious) {
            m_settingsFromPrevious = true;
            SetModifiedFlag(true);
            const QString text =
                QStringLiteral("Site \"%1\": its settings file %2 is damaged; its settings were read from its "
                               "previous version %3, as they were one save before. The next save keeps the "
                               "damaged file beside them as a dated copy (%4).")
                    .arg(GetName(), shown, QDir::toNativeSeparators(previous),
                         QDir::toNativeSeparators(sitefiles::datedCopyName(path, 0)));
            report(text);
            reportProblem(KSiteDBReport::SettingsMissing);
            KActivityLog::WriteForSite(GetName(), e.text());
            m_loadOutcome = QStringLiteral("loaded from its previous settings file");
        } else {
            // A damaged settings file costs this site its settings, not the
            // whole database; the file itself is kept as a dated copy by the
            // next save.
            SetNewSiteDefaults(nullptr);
            if (!name.isEmpty())
                m_name = name;
            m_previousDamaged = !previous.isEmpty() && QFileInfo(previous).isFile();
            // Said plainly in the report the technician is shown on opening.
            // What was read before the damage of its name, address, contact
            // and notes stays; the rest is back to the defaults.
            report(QStringLiteral("Site \"%1\": its settings could not be read whole. Its connection settings are "
                                  "back to their defaults; its name, address, contact and notes keep what could be "
                                  "read of them. Its folder and logs are kept; enter its connection settings again "
                                  "in the site's settings.")
                       .arg(GetName()));
            reportProblem(KSiteDBReport::SettingsMissing);
            KActivityLog::WriteForSite(GetName(), e.text());
            m_settingsVersion = 0;
            m_loadOutcome = QStringLiteral("loaded with default settings");
            return 0;
        }
    }

    const qint32 version = m_settingsVersion;
    if (version >= 1 && version < 3) {
        reportProblem(KSiteDBReport::OlderVersion);
        m_ownModem = m_ownComPort = false;
    }
    if (version >= 1 && version < 5) {
        const QString old = m_folderPath + QStringLiteral("/statrpt.txt");
        if (QFileInfo::exists(old)) {
            const QFileInfo info(old);
            QDateTime created = info.birthTime();
            if (!created.isValid())
                created = info.lastModified();
            const QString name =
                QStringLiteral("%1 Status Report %2")
                    .arg(GetSafeFileName(), FormatDateTime(created, QStringLiteral("%Y%m%d_%H%M%S.txt")));
            const QString folder = m_folderPath + QStringLiteral("/StatusReports");
            QDir().mkpath(folder);
            if (!QFileInfo(folder).isDir())
                return 0;
            m_statusReportName = name;
            if (QFile::copy(old, folder + QLatin1Char('/') + name))
                QFile::remove(old);
        }
    }
    if (version >= 1 && version < 7) {
        m_host.clear();
        m_tcpPort = 1070;
    }
    if (version >= 1 && version < 10)
        m_reserved = 1;
    if (version >= 1 && version < 16) {
        m_relaySerial.clear();
        m_relayState = 0;
    }
    if (m_siteId.isEmpty()) {
        m_siteId = KRelayCredentials::MakeRandomId();
        SetModifiedFlag(true);
    }
    if (version != kSettingsVersion)
        SetModifiedFlag(true);
    m_graphs.reset();
    closeLogDB();
    m_proxy.reset();
    m_closeRefused = 0;
    if (m_comPort < 0 || m_comPort >= 255)
        UseLastComPort();
    m_storedComPort = m_comPort;
    m_storedModemName = m_modemName;
    m_connectionValid = 0xFF;
    ClearNextAutoDownload();
    m_appointment.reset();
    if (HasWeekdaySet()) {
        m_appointment = std::make_unique<KDownloadAppointment>(this);
        m_appointment->Schedule();
    }
    m_relayStateText.clear();
    UpdateRelayState();
    return result;
}

QByteArray KSysSiteModel::settingsBytes()
{
    zen::ArchiveWriter ar;
    WriteNodeRecord(ar);
    SetModifiedFlag(true); // the node record writer clears it; the save clears it at the end
    ar.writeI32(kSettingsVersion);
    for (qint32 f : m_weekdays)
        ar.writeI32(f);
    ar.writeI32(m_ownTime);
    ar.writeDateTime(m_autoTime);
    ar.writeI32(m_connectionType);
    ar.writeI32(m_directSpeed);
    ar.writeI32(m_modemSpeed);
    ar.writeI32(m_storedComPort);
    ar.writeI32(m_modemChannel);
    ar.writeString(m_lastDownloaded);
    ar.writeString(m_lastMonitored);
    ar.writeString(m_phoneNumber);
    ar.writeString(m_system.GetSystemType());
    ar.writeString(m_system.GetSystemVersion());
    ar.writeString(m_storedModemName);
    const bool known = !m_system.GetSystemType().isEmpty() && !m_system.GetSystemVersion().isEmpty();
    const bool values = known && m_values.IsInitialized();
    ar.writeU16(!known ? 0 : values ? m_values.getValue(0x0003) : m_firmwareValue);
    ar.writeU16(!known ? 0 : values ? m_values.getValue(0x000D) : m_typeValue);
    if (values) {
        const std::vector<quint16> &codes =
            Kdbmgr::getMib()->getRmtCodesForSite(static_cast<KSiteServices *>(static_cast<KSessionSite *>(this)));
        ar.writeI32(qint32(codes.size()));
        for (quint16 code : codes) {
            ar.writeU16(code);
            switch (m_values.getDataType(code)) {
            case KSysTabledb::DT_CHAR:
                ar.writeString(m_values.getString(code));
                break;
            case KSysTabledb::DT_UINT32:
                ar.writeU32(m_values.getValue32(code));
                break;
            default:
                ar.writeU16(m_values.getValue(code));
                break;
            }
        }
        m_storedValueCount = qint32(codes.size());
    } else {
        ar.writeI32(0);
    }
    ar.writeString(m_statusReportName);
    ar.writeI32(m_rfOption);
    ar.writeI32(m_tcpPort);
    ar.writeI32(m_consoleShow);
    ar.writeRect(m_consoleRect);
    ar.writeString(m_lastFailed);
    ar.writeI32(m_reserved);
    ar.writeString(m_host);
    ar.writeI32(m_downloadFailed);
    ar.writeI32(m_monitorFailed);
    ar.writeString(m_siteId);
    ar.writeString(m_relaySerial);
    ar.writeU8(m_relayState);
    return ar.data();
}

bool KSysSiteModel::SaveSettings()
{
    if (m_folderPath.isEmpty())
        return false;
    if (m_settingsHeld)
        return true; // left as it is on disk until the user enters new settings
    const QString file = m_folderPath + QLatin1Char('/') + QLatin1String(kSettingsFile);
    if (m_settingsFromPrevious && QFileInfo::exists(file) && !(m_db && !m_db->HeldByAnotherSave(file).isEmpty())) {
        // Told by the next open, should this one be cut short before the
        // user is told.
        const auto tell = [&](const QString &copy) {
            if (m_db)
                m_db->TellOnOpen(QStringLiteral("Site \"%1\": its damaged settings file %2 was kept as %3, and its "
                                                "previous version %4, from which its settings were read, is back in "
                                                "its place.")
                                     .arg(GetName(), QDir::toNativeSeparators(file), QDir::toNativeSeparators(copy),
                                          QDir::toNativeSeparators(file + QStringLiteral(".old"))));
        };
        if (!sitefiles::putPreviousBack(file, tell)) {
            settingsNotSaved(QStringLiteral("The settings of site %1 were not saved: its damaged settings file %2 "
                                            "could not be kept aside and replaced by its previous version, so it "
                                            "is left as it is.")
                                 .arg(GetName(), QDir::toNativeSeparators(file)));
            return false;
        }
        m_settingsFromPrevious = false;
    }
    const QFileInfo current(file);
    if (!current.exists()) {
        SetModifiedFlag(true);
    } else if (m_settingsVersion != kSettingsVersion && current.size() > 0) {
        // The file is replaced only while a copy of it stays beside it. So
        // is the previous version of a damaged one (damaged too, else its
        // settings were read from it), which the save's ".old" replaces.
        const QString old = file + QStringLiteral(".old");
        const bool keepOld = m_previousDamaged && QFileInfo(old).isFile() && !sitefiles::sameContent(file, old);
        const QString copy = sitefiles::keepDatedCopy(file, m_settingsVersion);
        const QString oldCopy = keepOld && !copy.isEmpty() ? sitefiles::keepDatedCopy(old, 0) : QString();
        if (copy.isEmpty() || (keepOld && oldCopy.isEmpty())) {
            const QString text =
                QStringLiteral("The settings of site %1 were not saved: %2 could not be copied before being "
                               "replaced, so it is left as it is.")
                    .arg(GetName(), QDir::toNativeSeparators(copy.isEmpty() ? file : old));
            settingsNotSaved(text);
            return false;
        }
        if (keepOld && m_db)
            m_db->TellOnOpen(QStringLiteral("Site \"%1\": its damaged settings file %2 was kept as %3, and its "
                                            "previous version %4, which could not be read whole either, as %5.")
                                 .arg(GetName(), QDir::toNativeSeparators(file), QDir::toNativeSeparators(copy),
                                      QDir::toNativeSeparators(old), QDir::toNativeSeparators(oldCopy)));
        SetModifiedFlag(true);
        m_settingsVersion = kSettingsVersion;
        m_previousDamaged = false;
    } else if (m_settingsVersion != kSettingsVersion) {
        SetModifiedFlag(true);
        m_settingsVersion = kSettingsVersion;
    }
    if (m_siteId.isEmpty()) {
        m_siteId = KRelayCredentials::MakeRandomId();
        SetModifiedFlag(true);
    }
    if (!IsModified())
        return true;
    // Another database of the folder (a backup, a copy) shares this file, and
    // its save, cut short, still needs it: writing it would mix the two.
    if (const QString holder = m_db ? m_db->HeldByAnotherSave(file) : QString(); !holder.isEmpty()) {
        settingsNotSaved(
            QStringLiteral("The settings of site %1 could not be saved: the last save of the site database "
                           "%2 was cut short and still needs %3. It is completed when that site database "
                           "is next opened.")
                .arg(GetName(), QDir::toNativeSeparators(holder), QDir::toNativeSeparators(file)));
        return false;
    }
    const QByteArray bytes = settingsBytes();
    const QString newFile = file + QStringLiteral(".new");
    // A site whose folder has gone gets it back with its settings.
    QDir().mkpath(m_folderPath);
    const bool batched = m_db && m_db->IsWritingTree();
    QString error;
    if (!zen::writeFileDurably(newFile, bytes, error, !batched)) {
        // The new file is only a step of the save: the text names the file
        // the program reads.
        const QString prefix = QDir::toNativeSeparators(newFile) + QStringLiteral(": ");
        if (error.startsWith(prefix))
            error = error.mid(prefix.size());
        settingsNotSaved(QStringLiteral("The settings of site %1 could not be saved to %2: %3")
                             .arg(GetName(), QDir::toNativeSeparators(file), error));
        return false;
    }
    if (batched) {
        m_db->AddPendingSettings(this);
        return true;
    }
    if (!CommitSettings())
        return false;
    zen::syncFolder(m_folderPath);
    return true;
}

void KSysSiteModel::settingsNotSaved(const QString &text)
{
    KActivityLog::WriteForSite(GetName(), text);
    SetModifiedFlag(true); // the next save tries again
    // While the tree is written the database's save reports it, and fails.
    if (m_db && m_db->IsWritingTree())
        m_db->AddSettingsFailure(text);
    else
        zenMessageBox(text, QStringLiteral("Error"), MB_OK | MB_ICONERROR);
}

bool KSysSiteModel::CommitSettings()
{
    const QString file = m_folderPath + QLatin1Char('/') + QLatin1String(kSettingsFile);
    const QString newFile = file + QStringLiteral(".new");
    const QString old = file + QStringLiteral(".old");
    QFile::remove(old);
    // The old file keeps its name until the new one replaces it: the ".old"
    // copy is a second name for it.
    if (QFileInfo::exists(file))
        sitefiles::keepCopy(file, old);
    if (::rename(QFile::encodeName(newFile).constData(), QFile::encodeName(file).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(newFile); // read by nothing; the next save writes it again
        settingsNotSaved(QStringLiteral("The settings of site %1 could not be saved: the new settings could not "
                                        "replace %2 (%3).")
                             .arg(GetName(), QDir::toNativeSeparators(file), reason));
        return false;
    }
    return true;
}
