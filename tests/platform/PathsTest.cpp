/*
 * Checks which folders the program works from and that a stored setting is found again on
 * reopening. The folder tests steer the answers through environment variables and a list of base
 * folders, which are process-wide, so they put back what they changed for the tests that follow.
 */
#include "platform/Paths.h"
#include "platform/Settings.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

using namespace zen;

TEST(Paths, StartFolderComesFromTheExecutableOrTheOverride)
{
    const QByteArray saved = qgetenv("ZENTHORA_HOME");
    qunsetenv("ZENTHORA_HOME");
    const QString cwd = QDir::currentPath();
    // Working from another folder shows that the start folder follows the executable, not the
    // current directory.
    QDir::setCurrent(QDir::tempPath());
    EXPECT_EQ(Paths::startFolder(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(Paths::dataFolder(), QCoreApplication::applicationDirPath() + QStringLiteral("/data"));
    QDir::setCurrent(cwd);

    const QString home = test::freshFolder(QStringLiteral("home"));
    qputenv("ZENTHORA_HOME", home.toUtf8());
    EXPECT_EQ(Paths::resourceFolder(), home + QStringLiteral("/resource"));
    // qgetenv returns an empty array for an unset variable too, so empty is restored as unset.
    if (saved.isEmpty())
        qunsetenv("ZENTHORA_HOME");
    else
        qputenv("ZENTHORA_HOME", saved);
}

TEST(Paths, DataFolderOverride)
{
    const QString dir = test::freshFolder(QStringLiteral("data"));
    const QByteArray saved = qgetenv("ZENTHORA_DATA_DIR");
    qputenv("ZENTHORA_DATA_DIR", dir.toUtf8());
    EXPECT_EQ(Paths::appDataFolder(), dir);
    EXPECT_EQ(Paths::appDataBaseFolders(), QStringList{dir});
    qputenv("ZENTHORA_DATA_DIR", saved);

    // The first base folder wins even though it doesn't exist, and gains the vendor and product
    // subfolders; the override above is used as it stands.
    Paths::setAppDataBaseFoldersForTest({QStringLiteral("/nonexistent/a"), QStringLiteral("/b")});
    EXPECT_EQ(Paths::appDataFolder(), QStringLiteral("/nonexistent/a/Vestrel Instruments/Zenthora 3"));
    Paths::setAppDataBaseFoldersForTest({});
}

TEST(Settings, IsolatedAndPersistent)
{
    {
        // The block ends this handle's scope, so the check below reads through a second
        // openSettings call.
        auto settings = openSettings();
        EXPECT_TRUE(settings->fileName().startsWith(test::tempRoot()));
        settings->setValue(QStringLiteral("Ports/Com1"), QStringLiteral("/dev/ttyUSB0"));
    }
    EXPECT_EQ(openSettings()->value(QStringLiteral("Ports/Com1")).toString(), QStringLiteral("/dev/ttyUSB0"));
}
