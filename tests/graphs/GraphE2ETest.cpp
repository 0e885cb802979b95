// A site downloaded from the controller simulator, opened as a graph: every
// stored sample of the selected days is in the plot at its time, every
// missing one is a gap, and every stored event is in its lane at its time.

#include "../session/E2EFixture.h"
#include "FolderSite.h"
#include "comm/session/KProxy.h"

#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewEvents.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KQCustomPlot.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KHistoryTrace.h"

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

// The names come in table order, the order in which SELECT * returns values, so one index picks
// both a value and its column name. The list is empty if the database cannot be opened.
QStringList columnsOf(const QString &folder, const QString &table)
{
    QStringList names;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(folder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        // A table name cannot be bound as a statement parameter, so it is put into the text in
        // double quotes.
        const QByteArray sql = QStringLiteral("PRAGMA table_info(\"%1\")").arg(table).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
    }
    // SQLite can hand out a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    return names;
}

// Gives the data tables of one resolution. There can be several, since a change of logging between
// downloads starts a new one. A failure gives an empty list, which the final count in checkGraph
// then exposes.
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

// The parameter is the system type to simulate. E2ETest is already a fixture, so the parameter is
// added through WithParamInterface. An ASSERT that fails in one of the helpers ends that helper,
// not the test that called it.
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
        // The stored side of the comparison, kept in memory for as long as the graph has the
        // database.
        struct Table {
            QString name;
            QStringList cols;
            std::vector<Row> rows;
        };
        const std::vector<Row> eventRows = queryRows(folder, QStringLiteral("SELECT * FROM events"));
        std::vector<Table> tables;
        for (const QString &table : tablesOf(folder, prefix))
            tables.push_back({table, columnsOf(folder, table),
                              queryRows(folder, QStringLiteral("SELECT * FROM \"%1\"").arg(table))});
        graphtest::FolderGraphSite site(folder, m_site->GetSysTypeVer());
        ASSERT_TRUE(site.GetLogDBMgr());
        KGraphManager m(&site);
        KRSConfigGraph *g = m.GraphConfigRS();
        ASSERT_TRUE(g);
        // Type 2 selects the hi-res tables; lo-res tables and those of a site with one resolution
        // both go with type 1.
        g->SetSelectedNormalHistType(resolution == 2 ? 2 : 1);
        g->SetSelectedDateRangeStart(0); // clamped to the first day with data
        // Together with the start of 0 this asks for the whole history. The range really granted
        // is read back after ShowGraph and decides which rows are compared.
        g->SetSelectedDateRangeEnd(60000);
        ASSERT_TRUE(m.ShowGraph());
        const double start = m.GetSelectedStart(), end = m.GetSelectedEnd();
        int checked = 0;
        for (const Table &tab : tables) {
            const QString &table = tab.name;
            const QStringList &cols = tab.cols;
            for (const Row &r : tab.rows) {
                // Controller day and minute become the plot's OLE time: day 61421, minute 90 gives
                // 44256.0625. These are the first two columns, so the channels start at index 2.
                const double x = (r[0] - 17165) + r[1] / 1440.0;
                if (x < start || x > end + 1)
                    continue;
                for (int c = 2; c < cols.size(); ++c) {
                    int trace = -1;
                    // Looks for the trace that draws this column. A trace can have fields in
                    // several tables, as one channel goes on in a new table after the logging
                    // changed, so table and column must both match.
                    for (size_t t = 0; t < m.Traces().size() && trace < 0; ++t)
                        for (const auto &[tn, fn] : m.Traces()[t]->GetTableFields())
                            if (tn == table && fn == cols[c])
                                trace = int(t);
                    ASSERT_GE(trace, 0) << table.toStdString() << " " << cols[c].toStdString();
                    QCPGraph *graph = m.GetHistoryView()->TraceGraph(trace);
                    ASSERT_TRUE(graph);
                    // With false, QCustomPlot returns the first point at or after the key and not
                    // the one before it. The tolerance of 1e-7 day is about 9 ms, enough for
                    // rounding and far below the minute that separates two stored times.
                    auto it = graph->data()->findBegin(x - 1e-7, false);
                    ASSERT_TRUE(it != graph->data()->constEnd() && std::abs(it->key - x) < 1e-7)
                        << table.toStdString() << " row " << r[0] << "/" << r[1];
                    // NaN is kept for the missing mark -1, because QCustomPlot breaks the line
                    // there. Any other sample goes through the trace's display type as a signed
                    // 16-bit number, so the comparison is made in displayed values.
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
        // Without this the test would pass with nothing compared, for example when no table has
        // the prefix or no row falls in the range.
        EXPECT_GT(checked, 0);
        checkLanes(m, eventRows);
    }

    // The user shows every event group; then each stored event of the range
    // is a point of its component's channel at its time, on its line's lane.
    void checkLanes(KGraphManager &m, const std::vector<Row> &eventRows)
    {
        KGraphViewEvents *lanes = m.EnsureEventView();
        lanes->resize(900, 300);
        lanes->Refresh();
        const std::vector<KEventGroup *> order = lanes->GroupsInLaneOrder();
        ASSERT_GT(order.size(), 1u) << "the type's groups and the catch-all";
        // One flag per group in lane order. With all groups shown, a point that is not found
        // cannot be put down to a hidden group.
        lanes->ApplyGroupChoice(order, std::vector<bool>(order.size(), true));
        EXPECT_EQ(m.CountShownEventGroups(), int(order.size()));

        std::vector<Row> expected;
        for (const Row &r : eventRows) {
            // The columns are day, hour, minute, second, flags and the body words. The low three
            // bits of the flags are the kind; 1 (system) and 2 (standard) are the kinds expected
            // in the graph.
            const int day = int(r[0]) - 17165;
            const int kind = int(r[4]) & 7;
            if (day >= m.GetSelectedStart() && day <= m.GetSelectedEnd() && (kind == 1 || kind == 2))
                expected.push_back(r);
        }
        ASSERT_FALSE(expected.empty());
        // The equal count rules out surplus events, and the loop below then looks for each stored
        // one.
        ASSERT_EQ(m.Events().size(), expected.size());
        int inTypeGroups = 0;
        for (const Row &r : expected) {
            const KEvent *e = nullptr;
            // The code is the low half of the first body word, cast to unsigned before it is
            // masked. Stored rows alike in all six fields find the same held event, the last that
            // fits.
            for (const auto &held : m.Events())
                if (held->m_nDay == r[0] && held->m_nHour == r[1] && held->m_nMinute == r[2] &&
                    held->m_nSecond == r[3] && held->m_nFlags == quint8(r[4]) &&
                    held->m_nCode == quint16(quint32(r[5]) & 0xFFFF))
                    e = held.get();
            ASSERT_TRUE(e) << "event " << r[0] << " " << r[1] << ":" << r[2] << ":" << r[3];
            // Events are timed to the second, unlike samples: 10:10:00 is 36600 / 86400, about
            // 0.4236 of the day.
            const double x = (r[0] - 17165) + (r[1] * 3600 + r[2] * 60 + r[3]) / 86400.0;
            EXPECT_NEAR(e->GetTimeValue(), x, 1e-7);
            int drawn = 0;
            for (const auto &g : m.EventGroups())
                for (const KEventLine *line : g->m_lines)
                    for (const KEventLineComponent *c : line->m_components) {
                        // Membership goes by pointer, so it is this very event and not one that
                        // looks like it. An event may be filed under several components, and each
                        // of them is checked.
                        if (std::find(c->m_events.begin(), c->m_events.end(), e) == c->m_events.end())
                            continue;
                        const QCPGraph *graph = lanes->ComponentGraph(c);
                        ASSERT_TRUE(graph) << g->m_strLabel.toStdString();
                        bool found = false;
                        // Time and lane must fit in the same point; a point at the right moment in
                        // another lane is not enough.
                        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
                            found = found || (std::abs(it->key - x) < 1e-7 && it->value == line->m_nLane);
                        EXPECT_TRUE(found) << g->m_strLabel.toStdString() << " / " << line->GetLabel().toStdString()
                                           << " lane " << line->m_nLane << " code " << std::hex << e->m_nCode;
                        EXPECT_GE(line->m_nLane, 1);
                        ++drawn;
                        inTypeGroups += g->IsCatchAll() ? 0 : 1;
                    }
            EXPECT_GE(drawn, 1) << "every event is filed somewhere, code " << std::hex << e->m_nCode;
        }
        EXPECT_GT(inTypeGroups, 0) << "some events belong to the type's own lanes";
    }
};

TEST_P(GraphE2E, EveryDownloadedSampleAndEventIsInTheGraph)
{
    // VXB is treated as a hi/lo site, which has two resolutions to check; the other type has one.
    // A type added to the list at the end would take the second path.
    const bool hiLo = GetParam() == QLatin1String("VXB");
    zsim::SimConfig config = simConfig(GetParam(), hiLo ? 120 : 160, 11);
    config.medium = zsim::Medium::Tcp;
    config.controller.maxEventsPerDay = 30; // enough that some land in the type's own lanes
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
    // The site lets go of its logs first, because checkGraph reads the same folder and then opens
    // a graph site of its own on it.
    m_site->closeLogs();
    if (hiLo) {
        checkGraph(1);
        checkGraph(2);
    } else {
        checkGraph(0);
    }
}

// The type also becomes the suffix of the test's name, so it may hold letters, digits and
// underscores but nothing else.
INSTANTIATE_TEST_SUITE_P(Shipped, GraphE2E, ::testing::Values(QStringLiteral("VXB"), QStringLiteral("VEXARD")),
                         [](const auto &info) { return info.param.toStdString(); });

} // namespace
