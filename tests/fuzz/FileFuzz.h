#pragma once
// The fuzz targets of the readers of outside files. One executable holds them
// all (one link); `--zen-target=NAME` chooses the reader. Each target is
// prepared once and then run on every input: the first byte of an input is a
// selector the target may use, the rest is the file.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace filefuzz {

struct Target {
    const char *name;
    void (*prepare)(const QString &workFolder);
    void (*run)(std::uint8_t selector, const QByteArray &file);
    // Files made by this program's own writers (run once, after prepare).
    QList<QByteArray> (*seeds)();
};

Target siteDatabaseTarget();
Target settingsFileTarget();
Target cfgFileTarget();
Target historyFileTarget();
Target relayStoreTarget();

// Ends the run: a finding.
[[noreturn]] void fail(const QString &what);
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
// The box texts shown since the last clear (every box is answered with its
// default; every prompt is cancelled).
QStringList &boxTexts();

} // namespace filefuzz
