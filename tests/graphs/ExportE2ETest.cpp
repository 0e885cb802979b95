// A site downloaded from the controller simulator, exported as the Export
// command writes it, compared byte for byte with the kept files: one in a
// month-first locale with the default separators, one in a day-first locale
// with a decimal comma and semicolons. ZENTHORA_UPDATE_GOLDEN=1 rewrites them
// (check the differences by eye before keeping them). And a download that
// ends under one of the export's boxes.

#include "../session/E2EFixture.h"
#include "FolderSite.h"
#include "TestEnv.h"
#include "comm/session/KProxy.h"

#include "common/LocaleDate.h"
#include "graphs/KGraphManager.h"
#include "graphs/KHistoryExport.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/graphtypes/KEvent.h"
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

// The downloading site as its graph sees it: the graph reads the log database
// the session writes, as the site model's graph does. Its controller version
// has no codes table, so describing an event shows the data dictionary's box.
class DownloadingGraphSite : public KGraphSite, public KSiteServices {
public:
    explicit DownloadingGraphSite(FakeSite &site)
        : m_site(site), m_sys(site.GetSysTypeVer().GetSystemType(), QStringLiteral("999"))
    {
    }
    QString GetName() const override { return m_site.GetName(); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_sys; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        return zenMessageBox(text, caption, style);
    }
    KSiteServices &GetSiteServices() override { return *this; }
    KLogDBMgr *GetLogDBMgr() override { return m_site.GetLogDBMgr(); }
    bool HasLogData() override { return true; }
    int GetHistMode() override { return 5; }
    KSystemTbl &GetSystemTbl() override { return m_site.GetSystemTbl(); }
    KTraceDefaultsSource *GetTraceDefaults() override { return nullptr; }

private:
    FakeSite &m_site;
    KSysTypeVer m_sys;
};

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

// A download that ends under the box of an event's description adds its
// events to the graph (moving its list) and its day to the selection: the
// export goes on to the end and holds what it started from, the file of an
// export made just before.
TEST_F(ExportE2E, DownloadEndingUnderAnEventBoxLeavesTheExportAsItStarted)
{
    zsim::SimConfig config = simConfig(QStringLiteral("VEXARD"), 160, 11);
    config.medium = zsim::Medium::Tcp;
    config.controller.xminInterval = 60;
    config.controller.xminDays = 2;
    config.controller.eventDays = {{61476, 3}, {61477, 4}}; // 25 and 26 April
    startSimulator(config);
    ASSERT_TRUE(download());

    DownloadingGraphSite site(*m_site);
    ASSERT_TRUE(site.GetLogDBMgr());
    KGraphManager m(&site);
    KRSConfigGraph *g = m.GraphConfigRS();
    ASSERT_TRUE(g);
    g->SetSelectedDateRangeStart(61477 - 17165 - 1);
    g->SetSelectedDateRangeEnd(61477 - 17165 + 1);
    zen::ScriptedMessageBoxes boxes;
    zen::MessageBoxService::install(&boxes);
    boxes.setFailureHandler([](const QString &what) {
        if (!what.contains(QStringLiteral("has not been created yet")))
            ADD_FAILURE() << what.toStdString();
    });
    ASSERT_TRUE(m.ShowGraph());
    // As the site model does when a download ends.
    m_site->m_onLastDownload = [&m] { m.ShowNewData(); };

    const QString folder = zen::test::freshFolder();
    QString path = folder + QStringLiteral("/before.txt");
    KExportFile::SetSaveDialogForTest([&](const QString &, const QString &) { return path; });
    boxes.expectDialog([](QDialog &d) { d.accept(); });
    ASSERT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    const size_t eventsBefore = m.Events().size();
    ASSERT_GT(eventsBefore, 0u);

    // A day later the controller holds many more events.
    zsim::SimConfig next = later(config, 1440);
    next.controller.eventDays = {{61476, 3}, {61477, 4}, {61478, 40}};
    startSimulator(next);
    bool downloaded = false;
    boxes.expectAfter(0, IDOK, QStringLiteral("has not been created yet"), [&] {
        downloaded = m_proxy->startDownload() && waitForEnd(60000);
    });
    path = folder + QStringLiteral("/under.txt");
    boxes.expectDialog([](QDialog &d) { d.accept(); });
    ASSERT_TRUE(KHistoryExport::ExportHistory(m, KExportOptions{}));
    ASSERT_TRUE(downloaded);
    EXPECT_GE(m.Events().size(), eventsBefore + 16) << "the download's events are in the graph";
    EXPECT_EQ(m.GetSelectedEnd(), 61478 - 17165 + 1) << "and its day in the selection";
    EXPECT_EQ(readAll(path).toStdString(), readAll(folder + QStringLiteral("/before.txt")).toStdString());
    EXPECT_EQ(boxes.pendingAnswers(), 0);

    m_site->m_onLastDownload = nullptr;
    KExportFile::SetSaveDialogForTest({});
    zen::MessageBoxService::install(nullptr);
}

} // namespace
