// An exception that escapes a command or an event handler is logged, shown
// in one box, and the event loop goes on.

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "common/KException.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

struct EventGuard : ::testing::Test {
    void SetUp() override { KActivityLog::ResetForTest(); }
    void TearDown() override { KActivityLog::ResetForTest(); }
};

} // namespace

TEST_F(EventGuard, AnEventThatThrowsIsReportedAndTheLoopGoesOn)
{
    auto &boxes = zen::test::boxes();
    boxes.expect(IDOK, QStringLiteral("KRSConfigGraph::SetSelectedDateRangeStart - disk I/O error"));
    bool later = false;
    QObject receiver;
    QTimer::singleShot(0, &receiver, [] {
        throw KException(QStringLiteral("KRSConfigGraph::SetSelectedDateRangeStart - disk I/O error"));
    });
    QTimer::singleShot(0, &receiver, [&] { later = true; });
    for (int i = 0; i < 5 && !later; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(later) << "the next event still runs";
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Zenthora 3"));
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(
        QStringLiteral("failed: KRSConfigGraph::SetSelectedDateRangeStart - disk I/O error")))
        << KActivityLog::PendingTextForTest().toStdString();
}

TEST_F(EventGuard, ACommandThatThrowsIsReportedOnce)
{
    auto &boxes = zen::test::boxes();
    // A box that fails again while it is up adds a log line, not a second box.
    struct Nested : zen::MessageBoxService {
        int shown = 0;
        int showMessage(const QString &, const QString &, unsigned) override
        {
            ++shown;
            KEventGuard::Run(QStringLiteral("Command 2"), [] { throw std::runtime_error("again"); });
            return IDOK;
        }
        bool promptText(const zen::PromptRequest &, QString &) override { return false; }
    } nested;
    zen::MessageBoxService::install(&nested);
    EXPECT_FALSE(KEventGuard::Run(QStringLiteral("Command 1"), [] { throw std::runtime_error("full disk"); }));
    EXPECT_TRUE(KEventGuard::Run(QStringLiteral("Command 3"), [] {}));
    zen::MessageBoxService::install(&boxes);
    EXPECT_EQ(nested.shown, 1);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("Command 1 failed: full disk"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Command 2 failed: again"))) << log.toStdString();
}
