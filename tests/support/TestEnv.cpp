/*
 * Gives the tests a shared message-box answerer, temporary folders, child runs of single tests and
 * an idle wait. The root folder is made on first use and removed at exit, with the fresh folders
 * under it. A child run gets one as TMPDIR, so its own root nests inside the parent's.
 */
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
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
    // The UUID keeps two calls with the same name apart.
    const QString folder = tempRoot() + QLatin1Char('/')
                           + (name.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(folder);
    return folder;
}

ChildRun runChildTest(const QString &name, const QMap<QString, QString> &env, int timeoutMs)
{
    ChildRun run;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A child killed before it cleans up leaves its temporary files in ours.
    environment.insert(QStringLiteral("TMPDIR"), freshFolder(QStringLiteral("child")));
    // Added last, so an entry in `env` replaces an inherited one, TMPDIR included.
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), it.value());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + name, QStringLiteral("--gtest_also_run_disabled_tests")});
    if (!child.waitForStarted(10000)) {
        run.output = child.errorString();
        return run;
    }
    run.finished = child.waitForFinished(timeoutMs);
    if (!run.finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    // A child killed on timeout counts as crashed too, so check `finished` first.
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.output = QString::fromUtf8(child.readAll());
    return run;
}

void processEventsAwhile(int maxMs)
{
    // With nothing pending, WaitForMoreEvents blocks without limit; this timer's timeout is the
    // event that ends the wait.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace zen::test
