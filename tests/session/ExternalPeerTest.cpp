// A download from any controller or implementation reachable over TCP: with
// ZENTHORA_TEST_PEER=host:port set, a new site in ZENTHORA_TEST_OUT downloads
// from it and keeps its log database and status report there.

#include "SessionFixture.h"

#include "comm/session/KProxy.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

using namespace sessiontest;

namespace {

// An unattended run: every box is printed and answered with its default button.
class PrintedBoxes : public zen::MessageBoxService {
public:
    // The answer depends on the style alone, so no box waits for a person and the same box gets
    // the same answer on each run.
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        const int answer = zen::messageBoxDefaultButton(style);
        std::printf("box [%s] %s -> %d\n", qPrintable(caption), qPrintable(text), answer);
        return answer;
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

TEST(ExternalPeer, Download)
{
    const QString peer = qEnvironmentVariable("ZENTHORA_TEST_PEER");
    if (peer.isEmpty())
        GTEST_SKIP() << "ZENTHORA_TEST_PEER is not set";
    const QString out = qEnvironmentVariable("ZENTHORA_TEST_OUT");
    ASSERT_FALSE(out.isEmpty()) << "ZENTHORA_TEST_OUT names the new site's folder";
    // Splitting at the last colon keeps colons inside the host: "::1:1070" gives host ::1 and port
    // 1070. The check below turns away both a missing colon (-1) and an empty host (0).
    const qsizetype colon = peer.lastIndexOf(QLatin1Char(':'));
    ASSERT_GT(colon, 0) << "ZENTHORA_TEST_PEER is host:port";
    bool portOk = false;
    const int port = peer.mid(colon + 1).toInt(&portOk);
    ASSERT_TRUE(portOk && port > 0 && port < 65536);
    ASSERT_TRUE(QDir().mkpath(out));
    // mkpath also succeeds on a folder that exists, so this check is what keeps a run from mixing
    // its rows with those of an earlier site.
    ASSERT_TRUE(QDir(out).isEmpty()) << "the site folder must be new";

    // The codes database must be loaded before the session runs: FakeSite::GetLogDBMgr looks up
    // PC_HIST_MODE in it and gives no log database without it.
    ASSERT_TRUE(
        Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/") + QLatin1String(Kdbmgr::kCodesDatabaseFile)));
    PrintedBoxes printed;
    zen::MessageBoxService::install(&printed);
    {
        FakeSite site(out);
        site.m_name = QStringLiteral("External Peer");
        site.m_host = peer.left(colon);
        site.m_port = port;
        // Declared after the site it points to, so it is destroyed first.
        KProxy session(&site);
        ASSERT_TRUE(session.startDownload());
        QElapsedTimer clock;
        clock.start();
        // The wait goes on while any of the three still holds: a connection, a running download or
        // an attempt that is not idle.
        while (session.getConnectionState() != KProxy::NotConnected || session.isDownloading() ||
               session.getAttempt().GetState() != KDownloadAttempt::Idle) {
            ASSERT_LT(clock.elapsed(), 30 * 60 * 1000) << "the download did not end";
            // Runs this thread's events for about 10 ms between checks; a plain sleep would hold
            // up its timers and socket notifications.
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        site.closeLogs();
        const auto rows = downloadRows(out);
        ASSERT_FALSE(rows.empty()) << "no Downloads row was written";
        for (const DownloadRow &row : rows)
            std::printf("Downloads type %d status %d: %s\n", row.type, row.status, qPrintable(row.text));
        EXPECT_EQ(rows.front().status, 1) << rows.front().text.toStdString();
        // Network managers keep no status report of their own.
        const QString type = site.m_system.GetSystemType();
        if (type != QLatin1String("NMVXS") && type != QLatin1String("NMVEXAR")) {
            EXPECT_FALSE(site.m_statusReport.isEmpty());
        }
        std::printf("controller %s version %s\n", qPrintable(type), qPrintable(site.m_system.GetSystemVersion()));
    }
    zen::MessageBoxService::install(nullptr);
    Kdbmgr::destroy();
}

} // namespace
