#pragma once
// The settings store: QSettings in INI format under the organisation and
// application names. Tests isolate it by pointing it at a temporary folder.

#include <QSettings>
#include <memory>

namespace zen {

std::unique_ptr<QSettings> openSettings();
// Redirects the settings store into `folder` (tests); an empty folder restores it.
void setSettingsFolderForTest(const QString &folder);

} // namespace zen
