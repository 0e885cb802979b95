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

// No test here opens the log, so every reported failure stays in the pending text, where it can be
// read back. The reset keeps the lines of one test out of the next.
struct EventGuard : ::testing::Test {
    void SetUp() override { KActivityLog::ResetForTest(); }
    void TearDown() override { KActivityLog::ResetForTest(); }
};

TEST_F(EventGuard, AnEventThatThrowsIsReportedAndTheLoopGoesOn)
{
    auto &boxes = zen::test::boxes();
    // The box must be announced before the event runs.
    boxes.expect(IDOK, QStringLiteral("KRSConfigGraph::SetSelectedDateRangeStart - disk I/O error"));
    bool later = false;
    QObject receiver;
    QTimer::singleShot(0, &receiver, [] {
        throw KException(QStringLiteral("KRSConfigGraph::SetSelectedDateRangeStart - disk I/O error"));
    });
    // Queued behind the throwing event with the same zero delay, so it can run only if the loop
    // survives the first one.
    QTimer::singleShot(0, &receiver, [&] { later = true; });
    // The bound on the rounds turns a lost event into a failed check instead of a test that hangs.
    for (int i = 0; i < 5 && !later; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(later) << "the next event still runs";
    // Must stop the test on failure, since the next line reads entry 0.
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
            // Counts how often a box is really shown; the second failure below must not raise it.
            ++shown;
            // Fails while the first box is still up. If the guard showed a box for this as well,
            // showMessage would call itself again through Run without end.
            KEventGuard::Run(QStringLiteral("Command 2"), [] { throw std::runtime_error("again"); });
            return IDOK;
        }
        bool promptText(const zen::PromptRequest &, QString &) override { return false; }
    } nested;
    zen::MessageBoxService::install(&nested);
    // Run returns false when the command threw and true when it finished. The second call also
    // shows that an earlier failure does not block later commands.
    EXPECT_FALSE(KEventGuard::Run(QStringLiteral("Command 1"), [] { throw std::runtime_error("full disk"); }));
    EXPECT_TRUE(KEventGuard::Run(QStringLiteral("Command 3"), [] {}));
    // The shared service goes back in before nested leaves scope, so the installed pointer never
    // refers to a dead object.
    zen::MessageBoxService::install(&boxes);
    EXPECT_EQ(nested.shown, 1);
    const QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("Command 1 failed: full disk"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Command 2 failed: again"))) << log.toStdString();
}

TEST_F(EventGuard, GuardedConnectionsReportAtTheSlotAndExitStepsOnlyLog)
{
    auto &boxes = zen::test::boxes();
    // A signal of Qt's own, to a slot with the signal's argument and to one without.
    QTimer timer;
    QObject context;
    // Starts at a length no name can have, so the later 4 proves that the slot ran and received
    // the signal's argument.
    int got = -1;
    KEventGuard::Connect(&timer, &QTimer::objectNameChanged, &context, QStringLiteral("Rename"),
                         [&](const QString &name) {
                             // Stored before the throw, otherwise it would never be set.
                             got = name.size();
                             throw KException(QStringLiteral("KRSConfigCV::SaveWindowPlacement - disk full"));
                         });
    KEventGuard::Connect(&timer, &QTimer::timeout, &context, QStringLiteral("Tick"),
                         [] { throw std::runtime_error("link lost"); });
    boxes.expect(IDOK, QStringLiteral("KRSConfigCV::SaveWindowPlacement - disk full"));
    boxes.expect(IDOK, QStringLiteral("link lost"));
    // setObjectName emits its signal at once and runs the slot within the call, so the exception
    // has been handled by the time it returns. No event loop is needed, unlike for the timeout
    // below.
    timer.setObjectName(QStringLiteral("four"));
    EXPECT_EQ(got, 4);
    // Fires only once. A repeating timer would fail again on each round and bring up boxes nobody
    // expects.
    timer.setSingleShot(true);
    timer.start(0);
    for (int i = 0; i < 10 && boxes.boxes().size() < 2; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(boxes.boxes().size(), 2);
    QString log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("Rename failed: KRSConfigCV::SaveWindowPlacement - disk full")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Tick failed: link lost"))) << log.toStdString();

    // A member function slot.
    struct Receiver : QObject {
        // Takes no argument although the signal carries the new name; Connect must accept a slot
        // that ignores it.
        void onFire() { throw std::runtime_error("member"); }
    } receiver;
    QTimer other;
    KEventGuard::Connect(&other, &QTimer::objectNameChanged, &receiver, &Receiver::onFire, QStringLiteral("Member"));
    boxes.expect(IDOK, QStringLiteral("member"));
    other.setObjectName(QStringLiteral("x"));
    // The count is a running total: rename, tick and now the member slot.
    EXPECT_EQ(boxes.boxes().size(), 3);

    // On the way out: logged, no box, and the next step still runs.
    bool next = false;
    // RunLogged reports failure through its return value and the log alone. No box is announced
    // for it, and the total below must still be 3.
    EXPECT_FALSE(KEventGuard::RunLogged(QStringLiteral("ExitInstance"), [] { throw std::runtime_error("gone"); }));
    EXPECT_TRUE(KEventGuard::RunLogged(QStringLiteral("ExitInstance"), [&] { next = true; }));
    EXPECT_TRUE(next);
    EXPECT_EQ(boxes.boxes().size(), 3);
    log = KActivityLog::PendingTextForTest();
    EXPECT_TRUE(log.contains(QStringLiteral("ExitInstance failed: gone"))) << log.toStdString();
}

} // namespace
