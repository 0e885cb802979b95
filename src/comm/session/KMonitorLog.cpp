#include "comm/session/KMonitorLog.h"

#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "platform/Clock.h"
#include "platform/text/Cp1252.h"
#include "platform/ui/MessageBox.h"

#include <QDir>

namespace {

// Line times count in whole seconds of the clock.
QDateTime wholeSeconds(QDateTime time)
{
    time.setTime(QTime(time.time().hour(), time.time().minute(), time.time().second()));
    return time;
}

} // namespace

KMonitorLog::KMonitorLog() = default;

KMonitorLog::~KMonitorLog() = default;

QString KMonitorLog::NextFileName(const QString &folder)
{
    const QDir dir(folder);
    int n = int(dir.entryList({QStringLiteral("monitor*.txt")}, QDir::Files).size());
    QString name = QString::asprintf("%s/monitor%03d.txt", qPrintable(folder), n);
    while (QFile::exists(name))
        name = QString::asprintf("%s/monitor%03d.txt", qPrintable(folder), ++n);
    return name;
}

QString KMonitorLog::TimeStamp(const QTime &time)
{
    int hour = time.hour() % 12;
    if (hour == 0)
        hour = 12;
    return QString::asprintf("%d:%02d:%02d", hour, time.minute(), time.second());
}

bool KMonitorLog::Start(KProxy *session)
{
    if (m_active) {
        zenMessageBox(QStringLiteral("Already Logging"), QStringLiteral("MonitorLog"), MB_OK);
        return true;
    }
    m_session = session;
    const QString folder = session->getSite()->getSiteDirectory() + QStringLiteral("/monitor");
    if (!QDir().mkpath(folder)) {
        zenMessageBox(QStringLiteral("MonitorLog - could not create folder %1").arg(QDir::toNativeSeparators(folder)),
                      QStringLiteral("MonitorLog"), MB_OK);
        return false;
    }
    const QString name = NextFileName(folder);
    auto file = std::make_unique<QFile>(name);
    // A new file only: an existing monitor file is never written over.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        zenMessageBox(QStringLiteral("MonitorLog - could not open file %1").arg(name), QStringLiteral("MonitorLog"),
                      MB_OK);
        return false;
    }
    m_file = std::move(file);
    m_active = true;
    m_lastLine = wholeSeconds(zen::Clock::now());
    return true;
}

void KMonitorLog::Stop()
{
    if (!m_active)
        return;
    m_file->close();
    m_file.reset();
    m_active = false;
}

bool KMonitorLog::BeginLine()
{
    if (!m_active)
        return false;
    const QDateTime now = wholeSeconds(zen::Clock::now());
    // A clock set back writes nothing until it passes the last line again.
    if (m_lastLine.secsTo(now) <= 9)
        return false;
    m_lastLine = now;
    Write(TimeStamp(now.time()));
    return true;
}

void KMonitorLog::Write(const QString &text)
{
    if (!m_active)
        return;
    // Display texts are Windows-1252 texts (the degree sign is one byte, B0),
    // as in the program's other controller text files.
    m_file->write(zen::toCp1252(text));
    m_file->flush();
}
