#pragma once
// Import of a controller history file (*.dat, x-minute history and events)
// into a site's log database. Samples up to the newest stored one and events
// not newer than the newest stored event are skipped, so importing the same
// file twice adds nothing. The whole file is checked before anything is stored.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

class KImportSite;
class KLogDBMgr;
class KRSConfigLog;
class KRSEvents;
class KRSLogXMin;
class KSystemTbl;
class KSysTypeVer;

class KImportHistFile {
public:
    // History mode of the controllers that write history files.
    static constexpr int kHistMode = 5;
    // The largest history file read, as the site database reader caps its
    // file (a year of one-minute samples of 20 traces is 21 MB).
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    KImportHistFile();
    virtual ~KImportHistFile();

    // The file to import; without one, the open-file dialog asks for it.
    void SetFilePath(const QString &path) { m_path = path; }

    bool Import(KImportSite *site);
    void GetLastRecordTime(QDateTime &dateTime) const;

    bool ReadHistoryFile();
    bool CheckSystem(quint16 typeNumber, quint16 version, int histMode);
    bool PrepareTables();
    // False when no data table could be had for the samples.
    bool WriteSamples();
    void WriteEvents();

private:
    bool readU8(quint8 &v);
    bool readU16(quint16 &v);
    bool fail(const QString &text);
    bool checkInterval();
    bool checkSampleRecords();
    bool systemBox(const QString &text, const QString &caption = {});
    // The checks of CheckSystem, which change nothing; `target` is the
    // controller type and supported version the site is to have.
    bool checkController(quint16 typeNumber, quint16 version, KSysTypeVer &target);
    // The changes of CheckSystem, after every check has passed.
    bool setUpSite(const KSysTypeVer &target, quint16 typeNumber, quint16 version, int histMode);
    // True when the site's value tables stay as they are for `target`.
    bool keepsValueTables(const KSysTypeVer &target) const;

    KImportSite *m_site = nullptr;
    KSystemTbl *m_values = nullptr;
    KLogDBMgr *m_logDB = nullptr;
    KRSConfigLog *m_config = nullptr;
    KRSEvents *m_events = nullptr;
    KRSLogXMin *m_target = nullptr;
    bool m_newConfiguration = false;

    QString m_path;
    QByteArray m_file;
    int m_pos = 0;
    std::vector<quint16> m_traces;
    quint16 m_usedTraces = 0;
    std::vector<quint16> m_days;
    quint16 m_controllerDay = 0;
    quint16 m_controllerMinute = 0;
    quint16 m_interval = 0;
    quint16 m_samplesPerDay = 0;
    int m_samplesStart = 0; // file position of the first sample record
};
