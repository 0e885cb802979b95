/*
 * Hands each caller a QSettings object of its own on the same INI store. A non-empty folder
 * override puts the file there, so /tmp/x gives "/tmp/x/Zenthora 3.ini"; otherwise Qt picks the
 * user's place.
 */
#include "platform/Settings.h"

#include "platform/Paths.h"

namespace zen {
namespace {
QString g_folder;
}

std::unique_ptr<QSettings> openSettings()
{
    if (!g_folder.isEmpty()) {
        return std::make_unique<QSettings>(g_folder + QLatin1Char('/') + QLatin1String(kApplicationName)
                                               + QStringLiteral(".ini"),
                                           QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QLatin1String(kOrganisationName), QLatin1String(kApplicationName));
}

void setSettingsFolderForTest(const QString &folder)
{
    g_folder = folder;
}

} // namespace zen
