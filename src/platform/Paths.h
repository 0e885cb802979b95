#pragma once
// Where the program finds its files.

#include <QString>
#include <QStringList>

namespace zen {

class Paths {
public:
    // The start folder that holds data/ and resource/: ZENTHORA_HOME when set,
    // else the folder of the executable (never the current folder).
    static QString startFolder();
    static QString dataFolder();      // <start>/data
    static QString resourceFolder();  // <start>/resource

    // Base folders for application data, most shared first (the common, local
    // and roaming folders of the original platform). With ZENTHORA_DATA_DIR set
    // it is the only candidate.
    static QStringList appDataBaseFolders();
    // The program's data folder: the first base folder + "Vestrel Instruments/Zenthora 3"
    // (with ZENTHORA_DATA_DIR set, that folder itself). Not created here.
    static QString appDataFolder();

    // Test helpers: override the start folder or the base folders ({} restores).
    static void setStartFolderForTest(const QString &folder);
    static void setAppDataBaseFoldersForTest(const QStringList &folders);
};

inline constexpr const char *kOrganisationName = "Vestrel Instruments";
inline constexpr const char *kApplicationName = "Zenthora 3";

} // namespace zen
