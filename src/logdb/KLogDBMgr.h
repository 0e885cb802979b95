#pragma once
// The log database of one site: the file logs.db in the site folder, one
// table object per fixed table and one per history data table found in it.
// The manager owns every table object; callers get plain pointers that stay
// valid until CloseDatabase. It never throws.

#include "platform/db/Database.h"

#include <QString>
#include <exception>
#include <memory>
#include <vector>

class KSiteServices;
class KRSBase;
class KRSConfigCV;
class KRSConfigEvents;
class KRSConfigGraph;
class KRSConfigHistory;
class KRSConfigLog;
class KRSDownloads;
class KRSEvents;
class KRSLog;
class KRSLogNormalHi;
class KRSLogNormalLo;
class KRSLogXMin;

// Name of a site's log database file in its folder.
inline constexpr const char *kLogDatabaseFile = "logs.db";

class KLogDBMgr : public zen::db::Database {
public:
    // History modes: 1 low and high resolution, 5 x-minute.
    static constexpr int kHistLoHi = 1;
    static constexpr int kHistXMin = 5;

    explicit KLogDBMgr(KSiteServices *owner);
    ~KLogDBMgr() override;

    bool OpenDatabase(const QString &folder, int histType);
    bool CreateDatabase(const QString &path);
    // Why the last opening or creation failed, as the database or the file
    // system gives it; empty after one that succeeded.
    const QString &LastOpenError() const { return m_lastOpenError; }
    static bool DatabaseExists(const QString &folder);
    static QString DatabasePath(const QString &folder);
    void CloseDatabase();
    // When a download or an import ends: its journal goes into the file, so
    // that a database left open holds no more disk than its data (errors are
    // logged for the site).
    void CheckpointJournal();

    KRSLog *AddLogTable(int histType, int resolution);
    KRSLog *FindLogTable(const QString &name, int histType, int resolution);
    // Forgets a table object whose creation was rolled back.
    void RemoveLogTable(KRSLog *log);
    KRSConfigLog *GetConfigLog(int histType, int resolution);
    KRSEvents *GetEvents();
    KRSDownloads *GetDownloads();
    KRSConfigCV *GetConfigCV();
    KRSConfigEvents *GetConfigEvents();
    KRSConfigGraph *GetConfigGraph();
    KRSConfigHistory *GetConfigHistory();

    bool TableExists(const QString &name) const;
    bool IsTableNameFree(const QString &name) const;
    // "KLogDBMgr::%s - %s" with the label and the error's text.
    static void ReportError(const std::exception &e, const QString &label, QString &text);

    KSiteServices *GetOwner() const { return m_owner; }
    int GetHistType() const { return m_histType; }
    const std::vector<std::unique_ptr<KRSLogXMin>> &GetXMinTables() const { return m_xmin; }
    const std::vector<std::unique_ptr<KRSLogNormalLo>> &GetLoTables() const { return m_lo; }
    const std::vector<std::unique_ptr<KRSLogNormalHi>> &GetHiTables() const { return m_hi; }

private:
    // The box names the cause: the activity log is not where a user looks first.
    void siteBox(const QString &text, const QString &cause);
    void logForSite(const QString &text) const;
    void plainBox(const QString &text) const;
    template <typename T> static void release(std::unique_ptr<T> &rs);

    int m_histType = 0;
    QString m_lastOpenError;
    KSiteServices *m_owner;
    std::unique_ptr<KRSConfigCV> m_configCV;
    std::unique_ptr<KRSConfigEvents> m_configEvents;
    std::unique_ptr<KRSConfigGraph> m_configGraph;
    std::unique_ptr<KRSConfigHistory> m_configHistory;
    std::unique_ptr<KRSConfigLog> m_configXMin;
    std::unique_ptr<KRSConfigLog> m_configHi;
    std::unique_ptr<KRSConfigLog> m_configLo;
    std::unique_ptr<KRSEvents> m_events;
    std::unique_ptr<KRSDownloads> m_downloads;
    std::vector<std::unique_ptr<KRSLogNormalLo>> m_lo;
    std::vector<std::unique_ptr<KRSLogNormalHi>> m_hi;
    std::vector<std::unique_ptr<KRSLogXMin>> m_xmin;
};
