#include "TestEnv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

namespace zen::test {

ScriptedMessageBoxes &boxes()
{
    static ScriptedMessageBoxes answerer;
    return answerer;
}

QString tempRoot()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zenthora-test-XXXXXX"));
    return dir.path();
}

QString freshFolder(const QString &name)
{
    const QString folder = tempRoot() + QLatin1Char('/')
                           + (name.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(folder);
    return folder;
}

} // namespace zen::test
