#pragma once
// The check report of a site database: a text file beside the database,
// written anew at every opening with what loading found, and the problem
// flags that decide the warnings shown once loading is done.

#include <QFile>
#include <QString>

class KSysModel;

class KSiteDBReport {
public:
    enum Problem : quint16 {
        ModemMissing = 0x0004,
        ComPortProblem = 0x0008,
        ObsoleteSite = 0x0020,
        NewDatabase = 0x0040,
        OlderVersion = 0x0080,
        SettingsMissing = 0x0200,
        SettingsVersion = 0x0400,
        SharedFolder = 0x0800,
    };

    KSiteDBReport() = default;
    ~KSiteDBReport();

    // The report of a database file: its file name with everything from the
    // first ".zn" on replaced by "_rpt.txt" (appended when there is none),
    // in the database's folder.
    static QString ReportPath(const QString &databasePath);

    void Open(const QString &databasePath);
    void WriteLine(const QString &text);
    void WriteSiteLine(const KSysModel &node, const QString &text, const KSysModel *parent = nullptr);
    void WriteTimeStamp();
    void WriteSeparator();
    void Close();
    static void GetSitePath(const KSysModel &node, QString &path, const KSysModel *parent = nullptr);
    // A text for a box from one the report holds whole: each list of paths
    // in it (one a line) cut to its first kBoxListLines, with how many more
    // there are and where the report is.
    static constexpr int kBoxListLines = 10;
    static QString SummedUp(const QString &text, const QString &reportPath);
    // Writes `text` and gives it summed up for a box. A list the box then
    // points to stays in the report, through the openings after, for as long
    // as anything it names is on disk.
    QString WriteForBox(const QString &text);

    void AddProblem(quint16 flag) { m_problems |= flag; }
    quint16 GetProblems() const { return m_problems; }
    // The boxes, the Global Settings dialog and the report window that the
    // problems found while loading call for.
    void ShowStartupWarnings();
    void ShowReportWindow();
    // Clears the problems and closes the report's window.
    void Reset();

    bool IsOpen() const { return m_open; }
    const QString &GetPath() const { return m_path; }

private:
    void put(const QString &line);
    // The lists kept by the report at `path` whose paths are still there.
    static QStringList keptLists(const QString &path);

    QFile m_file;
    QString m_path;
    bool m_open = false;
    quint16 m_problems = 0;
};
