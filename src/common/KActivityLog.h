#pragma once
// The activity log: a dated line for every significant action, in numbered
// files logs00.txt .. logs100.txt under <data folder>/ActvLogs.

#include <QString>

class KActivityLog {
public:
    static void Open();
    static void Write(const QString &message);
    // "(%s) %s\n" with the name of a site, group or root.
    static void WriteForSite(const QString &modelName, const QString &message);
    static void WriteTimeStamp();
    // The text of rich text the program stores elsewhere (a download row's
    // coloured date, its list of what was stored), for a line of the log:
    // tags dropped, list items one after another.
    static QString PlainText(const QString &markup);
    static void Close();
    static void GetFilePath(QString &path);
    static void GetFolder(QString &folder);
    static void GetAppDataFolder(QString &folder);

    static bool IsOpen();

    // Folder of the open site database, used when no data folder can be had.
    static void SetSiteDatabaseFolder(const QString &folder);
    // Tests: closes the log and forgets all state, including pending text.
    static void ResetForTest();
    static QString PendingTextForTest();
    static void SetSizeLimitForTest(quint32 limit); // 0 restores the real limit

    static constexpr quint32 kSizeLimit = 4194304;
    // Lines kept while no file is open are capped; the oldest go first.
    static constexpr qsizetype kPendingLimit = 1 << 20;
};
