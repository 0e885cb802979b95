#pragma once
// The monitor log of a monitoring session: <site folder>/monitor/monitorNNN.txt,
// one line of time and polled values at most every ten seconds.

#include <QDateTime>
#include <QFile>
#include <QString>
#include <memory>

class KProxy;

class KMonitorLog {
public:
    KMonitorLog();
    virtual ~KMonitorLog();
    KMonitorLog(const KMonitorLog &) = delete;
    KMonitorLog &operator=(const KMonitorLog &) = delete;

    // Opens the next free monitor file of the session's site; false, after a
    // box that says why, when there is none to write to.
    bool Start(KProxy *session);
    void Stop();
    // When more than 9 seconds have passed since the last line (or the start):
    // writes the time stamp and answers true; the caller writes the rest.
    bool BeginLine();
    // Writes the text unchanged, in Windows-1252, and flushes it to disk.
    void Write(const QString &text);

    bool IsActive() const { return m_active; }
    QString FilePath() const { return m_file ? m_file->fileName() : QString(); }

    // The file a start in `folder` would open: the count of monitor*.txt files
    // there, moved on past names that exist.
    static QString NextFileName(const QString &folder);
    // Hour on the 12-hour clock without a leading zero, no AM or PM mark.
    static QString TimeStamp(const QTime &time);

private:
    bool m_active = false;
    std::unique_ptr<QFile> m_file;
    KProxy *m_session = nullptr;
    QDateTime m_lastLine;
};
