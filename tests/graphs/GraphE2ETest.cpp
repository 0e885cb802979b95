// A site downloaded from the controller simulator, opened as a graph: every
// stored sample of the selected days is in the plot at its time, and every
// missing one is a gap.

#include "../session/E2EFixture.h"
#include "FolderSite.h"
#include "comm/session/KProxy.h"

#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewHistory.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

using namespace sessiontest;

namespace {

zsim::SimConfig later(zsim::SimConfig config, int minutes)
{
    const int total = config.controller.minute + minutes;
    config.controller.day = uint16_t(config.controller.day + total / 1440);
    config.controller.minute = uint16_t(total % 1440);
    config.controller.seed += 1;
    return config;
}

QStringList columnsOf(const QString &folder, const QString &table)
{
    QStringList names;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(folder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = QStringLiteral("PRAGMA table_info(\"%1\")").arg(table).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return names;
}

QStringList tablesOf(const QString &folder, const QString &prefix)
{
    QStringList names;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(folder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE '%1%'")
                                   .arg(prefix)
                                   .toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return names;
}

class GraphE2E : public E2ETest, public ::testing::WithParamInterface<QString> {
protected:
    // Opens the graph at one resolution and checks it against the stored rows.
    void checkGraph(int resolution)
    {
        const QString folder = m_site->m_folder;
        // Read before the graph holds the database (it holds it alone).
        const QString prefix = resolution == 0   ? QStringLiteral("xmin")
                               : resolution == 1 ? QStringLiteral("lores")
                                                 : QStringLiteral("hires");
        struct Table {
            QString name;
            QStringList cols;
            std::vector<Row> rows;
        };
        std::vector<Table> tables;
        for (const QString &table : tablesOf(folder, prefix))
            tables.push_back({table, columnsOf(folder, table),
                              queryRows(folder, QStringLiteral("SELECT * FROM \"%1\"").arg(table))});
        graphtest::FolderGraphSite site(folder, m_site->GetSysTypeVer());
        ASSERT_TRUE(site.GetLogDBMgr());
        KGraphManager m(&site);
        KRSConfigGraph *g = m.GraphConfigRS();
        ASSERT_TRUE(g);
        g->SetSelectedNormalHistType(resolution == 2 ? 2 : 1);
        g->SetSelectedDateRangeStart(0); // clamped to the first day with data
        g->SetSelectedDateRangeEnd(60000);
        ASSERT_TRUE(m.ShowGraph());
        const double start = m.GetSelectedStart(), end = m.GetSelectedEnd();
        int checked = 0;
        for (const Table &tab : tables) {
            const QString &table = tab.name;
            const QStringList &cols = tab.cols;
            for (const Row &r : tab.rows) {
                const double x = (r[0] - 17165) + r[1] / 1440.0;
                if (x < start || x > end + 1)
                    continue;
                for (int c = 2; c < cols.size(); ++c) {
                    int trace = -1;
                    for (size_t t = 0; t < m.Traces().size() && trace < 0; ++t)
                        for (const auto &[tn, fn] : m.Traces()[t]->GetTableFields())
                            if (tn == table && fn == cols[c])
                                trace = int(t);
                    ASSERT_GE(trace, 0) << table.toStdString() << " " << cols[c].toStdString();
                    QCPGraph *graph = m.GetHistoryView()->TraceGraph(trace);
                    ASSERT_TRUE(graph);
                    auto it = graph->data()->findBegin(x - 1e-7, false);
                    ASSERT_TRUE(it != graph->data()->constEnd() && std::abs(it->key - x) < 1e-7)
                        << table.toStdString() << " row " << r[0] << "/" << r[1];
                    double expected = qQNaN();
                    if (r[size_t(c)] != -1)
                        m.Traces()[size_t(trace)]->CurrentDisplayType().valueToDouble(qint16(r[size_t(c)]), expected);
                    if (qIsNaN(expected)) {
                        EXPECT_TRUE(qIsNaN(it->value));
                    } else {
                        EXPECT_DOUBLE_EQ(it->value, expected) << table.toStdString() << " " << cols[c].toStdString();
                    }
                    ++checked;
                }
            }
        }
        EXPECT_GT(checked, 0);
    }
};

} // namespace

TEST_P(GraphE2E, EveryDownloadedSampleIsInThePlot)
{
    const bool hiLo = GetParam() == QLatin1String("VXB");
    zsim::SimConfig config = simConfig(GetParam(), hiLo ? 120 : 160, 11);
    config.medium = zsim::Medium::Tcp;
    startSimulator(config);
    ASSERT_TRUE(download());
    // Later, with changed logging: a new data table continues the history.
    zsim::SimConfig changed = later(config, 300);
    if (hiLo)
        changed.controller.hiFreqIndex = 7;
    else
        changed.controller.xminInterval = 5;
    startSimulator(changed);
    ASSERT_TRUE(download());
    m_site->closeLogs();
    if (hiLo) {
        checkGraph(1);
        checkGraph(2);
    } else {
        checkGraph(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, GraphE2E, ::testing::Values(QStringLiteral("VXB"), QStringLiteral("VEXARD")),
                         [](const auto &info) { return info.param.toStdString(); });
