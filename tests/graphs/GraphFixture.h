/*
 * Gives graph tests a site whose log database is a real one in its own folder, filled by hand
 * instead of by a download. The site opens the database and creates the events table, tests then
 * add data tables, rows and events, and a graph manager built on the site reads them back. Inserts
 * go through the site's database manager, the same one the graph is handed. Dates are turned into
 * controller days for what is stored and into OLE days for what the graph is asked.
 */
#pragma once
// A site with a log database as the graphs see it, and helpers that write
// history tables and events the way downloads leave them.

#include "TestEnv.h"
#include "common/KActivityLog.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "graphs/KGraphSite.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "platform/db/Database.h"
#include "platform/ui/MessageBox.h"

#include <QDate>
#include <QStringList>
#include <memory>
#include <vector>

namespace graphtest {

// Controller day numbers count from 1 January 1853, OLE days from 30 December 1899.
inline int oleDay(const QDate &d)
{
    // 1 March 2021 gives 44256 here and 61421 from ctrlDay.
    return int(QDate(1899, 12, 30).daysTo(d));
}
inline int ctrlDay(const QDate &d)
{
    return oleDay(d) + 17165;
}

// The insert names no columns, so values needs one entry for each channel of the table, in the
// table's column order.
struct Row {
    int day; // controller day
    int minute;
    std::vector<int> values; // per channel column, -1 missing
};

class FakeGraphSite : public KGraphSite, public KSiteServices {
public:
    explicit FakeGraphSite(int histMode = 5, QString folder = zen::test::freshFolder())
        : m_folder(std::move(folder)), m_histMode(histMode)
    {
        m_mgr = std::make_unique<KLogDBMgr>(this);
        m_mgr->OpenDatabase(m_folder, m_histMode);
        // A download writes the events table first: every downloaded site has one.
        if (!m_mgr->TableExists(QStringLiteral("events")))
            m_mgr->GetEvents()->CreateTable();
    }
    ~FakeGraphSite() override
    {
        // A test may have given up the manager already, hence the check.
        if (m_mgr)
            m_mgr->CloseDatabase();
    }

    // KSiteServices
    QString GetName() const override { return m_name; }
    const KSysTypeVer &GetSysTypeVer() const override { return m_sys; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        // The text is logged before the box is shown, so the activity log has it whatever the
        // answer is.
        KActivityLog::WriteForSite(GetName(), text);
        return zenMessageBox(text, caption, style);
    }
    // KGraphSite
    KSiteServices &GetSiteServices() override { return *this; }
    KLogDBMgr *GetLogDBMgr() override { return m_noLogs ? nullptr : m_mgr.get(); }
    bool HasLogData() override { return true; }
    int GetHistMode() override { return m_histMode; }
    KSystemTbl &GetSystemTbl() override { return m_values; }
    KTraceDefaultsSource *GetTraceDefaults() override { return nullptr; }

    // A data table of the site's kind with its configuration row; returns its name.
    QString addTable(const std::vector<quint16> &channels, int interval, const std::vector<Row> &rows,
                     int resolution = 0)
    {
        // The configuration table is made once, by the first call, and later tables add their rows
        // to it. It therefore gets at least the minimum number of channel columns even when the
        // first table has just one channel.
        KRSConfigLog *cfg = m_mgr->GetConfigLog(m_histMode, resolution);
        if (!m_mgr->TableExists(cfg->GetTableName()))
            cfg->CreateTable(std::max<int>(int(channels.size()), KRSConfigLog::kMinXMinChannels));
        cfg->OpenTable();
        KRSLog *log = m_mgr->AddLogTable(m_histMode, resolution);
        QString name;
        // The number of tables so far is the new table's number, so the name must be appended to
        // m_tables below before the next call. The name itself comes back through the last
        // argument.
        log->CreateTable(int(m_tables.size()), channels, name);
        // In mode 1 with resolution 1 the interval is stored divided by 60, so 3600 is written as
        // 60; otherwise it is stored as given.
        const int freq = m_histMode == 1 && resolution == 1 ? interval / 60 : interval;
        cfg->CreateEntry(name, quint16(freq), channels);
        m_tables << name;
        addRows(name, rows);
        return name;
    }
    void addRows(const QString &table, const std::vector<Row> &rows)
    {
        // The batch spans the whole loop, so the rows are written as one group.
        zen::db::Batch batch(*m_mgr);
        for (const Row &r : rows) {
            QStringList v{QString::number(r.day), QString::number(r.minute)};
            for (int x : r.values)
                v << QString::number(x);
            m_mgr->exec(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(zen::db::Database::quote(table), v.join(',')));
            m_mgr->noteWrite();
        }
    }
    // One events row: kind 1 system, 2 standard.
    void addEvent(int day, int hour, int minute, int second, int bits, quint32 body1, quint32 body2 = 0)
    {
        KRSEvents *ev = m_mgr->GetEvents();
        if (!m_mgr->TableExists(QStringLiteral("events")))
            ev->CreateTable();
        // The body words are stored as signed 32-bit numbers, so 0xFFFF3005 is written as -53243;
        // a cast back to unsigned restores the bits. Values go in by position, in the order of the
        // parameters.
        m_mgr->exec(QStringLiteral("INSERT INTO events VALUES (%1,%2,%3,%4,%5,%6,%7)")
                        .arg(day)
                        .arg(hour)
                        .arg(minute)
                        .arg(second)
                        .arg(bits)
                        .arg(qint32(body1))
                        .arg(qint32(body2)));
        m_mgr->noteWrite();
    }

    QString m_folder;
    int m_histMode;
    bool m_noLogs = false;
    QString m_name = QStringLiteral("North Pool");
    KSysTypeVer m_sys{QStringLiteral("VXE"), QStringLiteral("1.0")};
    KSystemTbl m_values;
    std::unique_ptr<KLogDBMgr> m_mgr;
    QStringList m_tables;
};

} // namespace graphtest
