#pragma once
// What every screenshot driver does: let the windows settle, then save a
// picture and say on standard output whether it was written.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <QThread>
#include <cstdio>

namespace zen::test {

// Runs the event loop for `ms` so that windows finish laying out and painting.
inline void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// Saves `picture` as `file` (a .png) and reports it; false when it could not be written.
inline bool savePicture(const QPixmap &picture, const QString &file)
{
    const bool ok = picture.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// The file of picture `name` in folder `out`.
inline QString pictureFile(const QString &out, const QString &name)
{
    return out + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace zen::test
