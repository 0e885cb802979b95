/*
 * Works out the program's folders from a test override, then an environment variable, then a
 * default. The data and resource folders hang off the start folder, the application data folder
 * off the first base folder. Nothing is cached, so a changed override or variable shows in the
 * next call.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace zen {
namespace {
QString g_startOverride;
QStringList g_baseOverride;
bool g_baseOverridden = false;

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object (early start, small tools) ask the kernel.
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    // The canonical path follows the link to the real binary; without that the answer would be
    // /proc/self.
    return self.exists() ? QFileInfo(self.canonicalFilePath()).absolutePath() : QString();
}
} // namespace

QString Paths::startFolder()
{
    if (!g_startOverride.isEmpty())
        return g_startOverride;
    const QString home = qEnvironmentVariable("ZENTHORA_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    return executableFolder();
}

QString Paths::dataFolder()
{
    return startFolder() + QStringLiteral("/data");
}

QString Paths::resourceFolder()
{
    return startFolder() + QStringLiteral("/resource");
}

QStringList Paths::appDataBaseFolders()
{
    if (g_baseOverridden)
        return g_baseOverride;
    const QString dataDir = qEnvironmentVariable("ZENTHORA_DATA_DIR");
    if (!dataDir.isEmpty())
        return {QDir(dataDir).absolutePath()};
    // Shared data first, then the user's own folders.
    QStringList folders;
    for (auto location : {QStandardPaths::GenericDataLocation, QStandardPaths::AppLocalDataLocation,
                          QStandardPaths::GenericConfigLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Locations may coincide on some systems; a repeat is dropped and the earlier, more shared
        // place kept.
        if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    return folders;
}

QString Paths::appDataFolder()
{
    // Must come before the base folders: they would give the same folder for the variable, but the
    // organisation and application names would then be appended to it. A test override outranks
    // the variable.
    if (!g_baseOverridden) {
        const QString dataDir = qEnvironmentVariable("ZENTHORA_DATA_DIR");
        if (!dataDir.isEmpty())
            return QDir(dataDir).absolutePath();
    }
    const QStringList bases = appDataBaseFolders();
    if (bases.isEmpty())
        return {};
    return bases.first() + QLatin1Char('/') + QLatin1String(kOrganisationName) + QLatin1Char('/')
           + QLatin1String(kApplicationName);
}

void Paths::setStartFolderForTest(const QString &folder)
{
    g_startOverride = folder;
}

void Paths::setAppDataBaseFoldersForTest(const QStringList &folders)
{
    g_baseOverride = folders;
    g_baseOverridden = !folders.isEmpty();
}

} // namespace zen
