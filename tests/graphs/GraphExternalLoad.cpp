// Loads the history of an outside site folder as the graph does and prints
// every trace's points and the loaded events. Runs only with
// ZENTHORA_TEST_SITEDIR set; ZENTHORA_TEST_SYSTEM ("TYPE:VERSION"),
// ZENTHORA_TEST_RANGE ("YYYY-MM-DD..YYYY-MM-DD") and ZENTHORA_TEST_RESOLUTION
// ("normal" or "high", hi/lo sites) choose what is loaded.

#include "FolderSite.h"
#include "TestEnv.h"

#include "graphs/KGraphManager.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>

using namespace graphtest;

namespace {

// Day 0 of the graph's time scale. Adding a whole OLE day number gives the date: 44256 is 1 March
// 2021.
const QDate kOleBase(1899, 12, 30);

// Rounds to the nearest minute before splitting: 44256.0625 is 63728730 minutes, so 44256 days and
// 90 minutes, printed as 2021-03-01T01:30. Truncating alone could show the minute before when the
// double lies just below. A time of 23:59:40 carries over into the next day.
QString stamp(double x)
{
    const qint64 minutes = qint64(x * 1440.0 + 0.5);
    const QDate d = kOleBase.addDays(minutes / 1440);
    const int m = int(minutes % 1440);
    return QStringLiteral("%1T%2:%3")
        .arg(d.toString(Qt::ISODate))
        .arg(m / 60, 2, 10, QLatin1Char('0'))
        .arg(m % 60, 2, 10, QLatin1Char('0'));
}

// The event's text: a system event's name, or a standard event's label with its start or end.
QString eventText(const KEvent &e, const KSysTypeVer &system)
{
    // Indexed by the event code, 0 to 18, so the bound of 18 below must follow the length of this
    // table.
    static const char *const kSystem[] = {"No event (empty)",      "No Dial Tone",          "V/Modem config error",
                                          "Line is busy",          "Alm Callout Confirmed", "No Answer",
                                          "System Reset",          "Start Packet",          "Voice Connection",
                                          "Hi-res checksum error", "Lo-res checksum error", "Value set remotely",
                                          "Value set via keypad",  "Value set (internal)",  "System value",
                                          "Event dir rebuilt",     "Event packet erased",   "Event hist re-init",
                                          "Data Connection"};
    if (e.m_nKind == KEvent::kKindSys)
        return e.m_nCode <= 18 ? QString::fromLatin1(kSystem[e.m_nCode]) : QStringLiteral("Unknown");
    // Without the full-code flag the code is a type-3 code.
    const quint16 code = (e.m_nFlags & 0x10) ? e.m_nCode : quint16(0x3000 | (e.m_nCode & 0x0FFF));
    QString label;
    // The conditions run left to right, so no label is looked up without an open codes database. A
    // failed or empty lookup gives Unknown and the listing goes on.
    if (!Kdbmgr::isOpen() || !Kdbmgr::getLabelForHexVal(system, code, label, nullptr) || label.isEmpty())
        label = QStringLiteral("Unknown");
    // Flag 0x80 marks a start, so flags 0x82 give START and 0x02 gives END.
    return label + ((e.m_nFlags & 0x80) ? QStringLiteral(" START") : QStringLiteral(" END"));
}

} // namespace

TEST(GraphExternal, Load)
{
    const QString folder = qEnvironmentVariable("ZENTHORA_TEST_SITEDIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "ZENTHORA_TEST_SITEDIR is not set";
    const QStringList system = qEnvironmentVariable("ZENTHORA_TEST_SYSTEM").split(QLatin1Char(':'));
    ASSERT_EQ(system.size(), 2) << "ZENTHORA_TEST_SYSTEM is TYPE:VERSION";
    const QStringList range = qEnvironmentVariable("ZENTHORA_TEST_RANGE").split(QStringLiteral(".."));
    ASSERT_EQ(range.size(), 2) << "ZENTHORA_TEST_RANGE is YYYY-MM-DD..YYYY-MM-DD";
    const QDate first = QDate::fromString(range[0], Qt::ISODate), last = QDate::fromString(range[1], Qt::ISODate);
    // Malformed text gives an invalid date, which is caught here together with a reversed range
    // before anything is opened.
    ASSERT_TRUE(first.isValid() && last.isValid() && first <= last);
    const QString resolution = qEnvironmentVariable("ZENTHORA_TEST_RESOLUTION", QStringLiteral("normal"));
    ASSERT_TRUE(resolution == QLatin1String("normal") || resolution == QLatin1String("high"));

    // eventText takes its labels from this database, so it is opened before any event is printed.
    ASSERT_TRUE(
        Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kCodesDatabaseFile)));
    // The graph writes its settings tables: work on a copy, the site's folder stays as it is.
    const QString copy = zen::test::freshFolder();
    ASSERT_TRUE(QFile::copy(KLogDBMgr::DatabasePath(folder), KLogDBMgr::DatabasePath(copy)));
    {
        FolderGraphSite site(copy, KSysTypeVer(system[0], system[1]));
        ASSERT_TRUE(site.GetLogDBMgr());
        KGraphManager m(&site);
        KRSConfigGraph *g = m.GraphConfigRS();
        ASSERT_TRUE(g);
        g->SetSelectedNormalHistType(resolution == QLatin1String("high") ? 2 : 1);
        g->SetSelectedDateRangeStart(quint16(kOleBase.daysTo(first)));
        // The end is exclusive, hence the added day: a range of 2021-03-01 to the same date
        // becomes 44256 to 44257.
        g->SetSelectedDateRangeEnd(quint16(kOleBase.daysTo(last) + 1));
        ASSERT_TRUE(m.ShowGraph());
        const double start = m.GetSelectedStart(), end = m.GetSelectedEnd();
        const auto &segs = m.Segments();
        for (size_t t = 0; t < m.Traces().size(); ++t) {
            QStringList lines;
            for (const auto &s : segs) {
                // Each segment has its own set of traces, so the column is looked up anew; a
                // negative result means this segment has nothing for the trace.
                const int c = s.Column(int(t));
                if (c < 0)
                    continue;
                for (int n = 0; n < s.m_nCount; ++n) {
                    const double x = s.SampleTime(n);
                    if (x < start || x >= end)
                        continue;
                    // Samples lie row by row with one value per trace of the segment: with three
                    // traces, sample 4 of column 1 is at 4 * 3 + 1 = 13. The number is printed as
                    // stored, without display conversion.
                    const qint16 raw = s.m_samples[size_t(n) * s.m_traces.size() + size_t(c)];
                    lines << stamp(x) + (raw == -1 ? QStringLiteral(" gap") : QStringLiteral(" %1").arg(raw));
                }
            }
            // The lines were gathered first so that their count, gaps included, can stand in the
            // heading.
            std::printf("trace \"%s\" %d\n", qPrintable(m.Traces()[t]->GetName()), int(lines.size()));
            for (const QString &l : lines)
                std::printf("%s\n", qPrintable(l));
        }
        for (const auto &e : m.Events()) {
            // Events keep the controller's day number, so it is brought to the OLE scale before it
            // is compared with the range or turned into a date.
            const int day = int(e->m_nDay) - 17165;
            if (day < start || day >= end)
                continue;
            std::printf("event %sT%02d:%02d:%02d 0x%04x \"%s\"\n",
                        qPrintable(kOleBase.addDays(day).toString(Qt::ISODate)), e->m_nHour, e->m_nMinute, e->m_nSecond,
                        e->m_nCode, qPrintable(eventText(*e, site.GetSysTypeVer())));
        }
        std::fflush(stdout);
    }
    // The block above has ended, so the graph and the site are gone before the codes database is
    // given up.
    Kdbmgr::destroy();
}
