// A site downloaded from the controller simulator, exported as the Export
// command writes it, compared byte for byte with the kept files: one in a
// month-first locale with the default separators, one in a day-first locale
// with a decimal comma and semicolons. ZENTHORA_UPDATE_GOLDEN=1 rewrites them
// (check the differences by eye before keeping them).

#include "../session/E2EFixture.h"
#include "FolderSite.h"
#include "TestEnv.h"
#include "comm/session/KProxy.h"

#include "common/LocaleDate.h"
#include "graphs/KGraphManager.h"
#include "graphs/KHistoryExport.h"
#include "logdb/KRSConfigGraph.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ExportE2E : public E2ETest {
protected:
    // Exports the last two downloaded days in a locale; returns the file's bytes.
    QByteArray exportIn(const LocaleInfo &locale, const KExportOptions &options)
    {
        SetLocaleInfoForTest(&locale);
        graphtest::FolderGraphSite site(m_site->m_folder, m_site->GetSysTypeVer());
        EXPECT_TRUE(site.GetLogDBMgr());
        KGraphManager m(&site);
        KRSConfigGraph *g = m.GraphConfigRS();
        EXPECT_TRUE(g);
        // "Now" is day 61477 (26 April 2021, 10:15); the range is 25 and 26 April.
        g->SetSelectedDateRangeStart(61477 - 17165 - 1);
        g->SetSelectedDateRangeEnd(61477 - 17165 + 1);
        EXPECT_TRUE(m.ShowGraph());
        const QString path = zen::test::freshFolder() + QStringLiteral("/export.txt");
        KExportFile::SetSaveDialogForTest([&](const QString &, const QString &) { return path; });
        zen::ScriptedMessageBoxes boxes;
        zen::MessageBoxService::install(&boxes);
        boxes.expectDialog([](QDialog &d) { d.accept(); });
        EXPECT_TRUE(KHistoryExport::ExportHistory(m, options));
        KExportFile::SetSaveDialogForTest({});
        zen::MessageBoxService::install(nullptr);
        for (const auto &b : boxes.boxes())
            ADD_FAILURE() << "box: " << b.text.toStdString();
        SetLocaleInfoForTest(nullptr);
        return readAll(path);
    }
    void compare(const QByteArray &written, const QString &name)
    {
        const QString golden = QStringLiteral(ZEN_GRAPHS_GOLDEN_DIR "/") + name;
        if (qEnvironmentVariableIsSet("ZENTHORA_UPDATE_GOLDEN")) {
            QFile f(golden);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(written);
            return;
        }
        const QByteArray expected = readAll(golden);
        ASSERT_FALSE(expected.isEmpty()) << golden.toStdString();
        EXPECT_EQ(written.toStdString(), expected.toStdString()) << name.toStdString();
    }
};

} // namespace

TEST_F(ExportE2E, DownloadedHistoryAndEventsInBothDateOrders)
{
    zsim::SimConfig config = simConfig(QStringLiteral("VEXARD"), 160, 11);
    config.medium = zsim::Medium::Tcp;
    config.controller.xminInterval = 60;
    config.controller.xminDays = 2;
    config.controller.eventDays = {{61476, 3}, {61477, 4}}; // 25 and 26 April
    startSimulator(config);
    ASSERT_TRUE(download());
    m_site->closeLogs();

    const LocaleInfo us{QStringLiteral("0"), QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("0"),
                        QLocale(QLocale::English, QLocale::UnitedStates)};
    const QByteArray monthFirst = exportIn(us, KExportOptions{});
    ASSERT_FALSE(monthFirst.isEmpty());
    EXPECT_TRUE(monthFirst.contains("\r\n[000]    04/2")) << "the downloaded events are written";
    compare(monthFirst, QStringLiteral("export_VEXARD_en_US.txt"));

    const LocaleInfo gb{QStringLiteral("1"), QStringLiteral("dd MMMM yyyy"), QStringLiteral("1"),
                        QLocale(QLocale::English, QLocale::UnitedKingdom)};
    const QByteArray dayFirst = exportIn(gb, KExportOptions{QLatin1Char(';'), QLatin1Char(',')});
    compare(dayFirst, QStringLiteral("export_VEXARD_en_GB.txt"));
}
