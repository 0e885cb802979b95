// Writes the export file of an outside site folder as the Export command
// would. Runs only with ZENTHORA_TEST_EXPORT (the file to write) and
// ZENTHORA_TEST_SITEDIR set; ZENTHORA_TEST_SYSTEM ("TYPE:VERSION"),
// ZENTHORA_TEST_RANGE ("YYYY-MM-DD..YYYY-MM-DD", both days included),
// ZENTHORA_TEST_LOCALE (e.g. en_US), ZENTHORA_TEST_RADIX and
// ZENTHORA_TEST_DELIMITER (default "." and ",") choose what is written.

#include "FolderSite.h"
#include "TestEnv.h"

#include "common/LocaleDate.h"
#include "graphs/KGraphManager.h"
#include "graphs/KHistoryExport.h"
#include "logdb/KRSConfigGraph.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace graphtest;

// Works on a copy of the site's database: a KGraphManager shows its graph for the asked days, then
// KHistoryExport writes the target with the save dialog replaced and the export's own dialog
// accepted by script. The locale and Kdbmgr are set up before the site exists and undone after it
// is gone.
TEST(GraphExternal, Export)
{
    const QString target = qEnvironmentVariable("ZENTHORA_TEST_EXPORT");
    const QString folder = qEnvironmentVariable("ZENTHORA_TEST_SITEDIR");
    if (target.isEmpty() || folder.isEmpty())
        GTEST_SKIP() << "ZENTHORA_TEST_EXPORT and ZENTHORA_TEST_SITEDIR are not set";
    // An unset variable splits into one empty part and fails the size check, so once both paths
    // are given the system and the range are required too.
    const QStringList system = qEnvironmentVariable("ZENTHORA_TEST_SYSTEM").split(QLatin1Char(':'));
    ASSERT_EQ(system.size(), 2) << "ZENTHORA_TEST_SYSTEM is TYPE:VERSION";
    const QStringList range = qEnvironmentVariable("ZENTHORA_TEST_RANGE").split(QStringLiteral(".."));
    ASSERT_EQ(range.size(), 2) << "ZENTHORA_TEST_RANGE is YYYY-MM-DD..YYYY-MM-DD";
    const QDate first = QDate::fromString(range[0], Qt::ISODate), last = QDate::fromString(range[1], Qt::ISODate);
    ASSERT_TRUE(first.isValid() && last.isValid() && first <= last);
    const QString radix = qEnvironmentVariable("ZENTHORA_TEST_RADIX", QStringLiteral("."));
    const QString delimiter = qEnvironmentVariable("ZENTHORA_TEST_DELIMITER", QStringLiteral(","));
    // Only the first character of each is used later. A variable set to an empty text fails here,
    // as the default replaces only an unset one.
    ASSERT_EQ(radix.size(), 1);
    ASSERT_EQ(delimiter.size(), 1);

    LocaleInfo info = SystemLocaleInfo();
    const QString localeName = qEnvironmentVariable("ZENTHORA_TEST_LOCALE");
    if (!localeName.isEmpty()) {
        info.locale = QLocale(localeName);
        const QString pattern = info.locale.dateFormat(QLocale::ShortFormat).toLower();
        const qsizetype dPos = pattern.indexOf(QLatin1Char('d')), mPos = pattern.indexOf(QLatin1Char('m')),
                        yPos = pattern.indexOf(QLatin1Char('y'));
        // The order of the letters decides: M/d/yy has m before d and y last, giving 0; dd/MM/yyyy
        // gives 1; yyyy-MM-dd has y first, giving 2.
        info.iDate = yPos < mPos && yPos < dPos ? QStringLiteral("2")
                     : mPos < dPos              ? QStringLiteral("0")
                                                : QStringLiteral("1");
    }
    SetLocaleInfoForTest(&info);

    // Must come before the site, whose constructor fills its system table only while Kdbmgr is
    // open.
    ASSERT_TRUE(
        Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kCodesDatabaseFile)));
    const QDate base(1899, 12, 30);
    // The graph writes its settings tables: work on a copy, the site's folder stays as it is.
    const QString copy = zen::test::freshFolder();
    ASSERT_TRUE(QFile::copy(KLogDBMgr::DatabasePath(folder), KLogDBMgr::DatabasePath(copy)));
    {
        FolderGraphSite site(copy, KSysTypeVer(system[0], system[1]));
        ASSERT_TRUE(site.GetLogDBMgr());
        KGraphManager m(&site);
        KRSConfigGraph *g = m.GraphConfigRS();
        ASSERT_TRUE(g);
        // Day numbers count from 30 December 1899 and the end is one past the last day:
        // 2021-04-25..2021-04-26 gives 44311 and 44313.
        g->SetSelectedDateRangeStart(quint16(base.daysTo(first)));
        g->SetSelectedDateRangeEnd(quint16(base.daysTo(last) + 1));
        ASSERT_TRUE(m.ShowGraph());
        KExportFile::SetSaveDialogForTest([&](const QString &, const QString &) { return target; });
        zen::ScriptedMessageBoxes boxes;
        zen::MessageBoxService::install(&boxes);
        boxes.expectDialog([](QDialog &d) { d.accept(); });
        EXPECT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{delimiter[0], radix[0]}));
        KExportFile::SetSaveDialogForTest({});
        zen::MessageBoxService::install(nullptr);
        // A message box recorded during the export fails the test with its text.
        for (const auto &b : boxes.boxes())
            ADD_FAILURE() << "box: " << b.text.toStdString();
    }
    SetLocaleInfoForTest(nullptr);
    Kdbmgr::destroy();
}
