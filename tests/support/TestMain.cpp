#include "TestEnv.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "common/LocaleDate.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Resets the shared seams around every test so that tests stay independent.
class SeamReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        auto &answerer = zen::test::boxes();
        answerer.clear();
        answerer.setFailureHandler([](const QString &what) { ADD_FAILURE() << what.toStdString(); });
        zen::MessageBoxService::install(&answerer);
        zen::Clock::setSource({});
        SetLocaleInfoForTest(nullptr);
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        auto &answerer = zen::test::boxes();
        if (answerer.pendingAnswers() > 0)
            ADD_FAILURE() << answerer.pendingAnswers() << " scripted answer(s) were never asked for";
        zen::MessageBoxService::install(&answerer);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Widgets are drawn offscreen unless QT_QPA_PLATFORM says otherwise; a row
    // that asks for a real X display (the journey's) runs offscreen too where
    // there is none.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")))
        platform = "offscreen";
    qputenv("QT_QPA_PLATFORM", platform);
    ::testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // The program's own application: an exception escaping an event is reported as it would be there.
    KGuardedApplication app(argc, argv);
    QApplication::setOrganizationName(QLatin1String(zen::kOrganisationName));
    QApplication::setApplicationName(QLatin1String(zen::kApplicationName));

    const QString root = zen::test::tempRoot();
    zen::setSettingsFolderForTest(root + QStringLiteral("/settings"));
    if (qEnvironmentVariableIsEmpty("ZENTHORA_DATA_DIR"))
        qputenv("ZENTHORA_DATA_DIR", (root + QStringLiteral("/appdata")).toUtf8());

    ::testing::UnitTest::GetInstance()->listeners().Append(new SeamReset);
    const int result = RUN_ALL_TESTS();
    KActivityLog::ResetForTest();
    return result;
}
