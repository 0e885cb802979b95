#pragma once
// The binary archive of the site database and site settings files:
// little-endian numbers, length-prefixed Windows-1252 texts, OLE date-times,
// rectangles and the class-tag / object-index form of persistent objects.
// Every read is bounded by the data: a damaged or hostile file ends in an
// ArchiveError, never in a read past the end or a huge allocation.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace zen {

class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const QString &text, bool silent = false)
        : std::runtime_error(text.toStdString()), m_text(text), m_silent(silent)
    {}
    const QString &text() const { return m_text; }
    // Raised on purpose (a refused password): the opener shows nothing.
    bool isSilent() const { return m_silent; }

private:
    QString m_text;
    bool m_silent;
};

// An OLE automation date with its validity status.
struct OleDateTime {
    enum Status : qint32 { Valid = 0, Invalid = 1, Null = 2 };
    qint32 status = Valid;
    double value = 0.0; // days since 30 December 1899, time as the fraction

    static OleDateTime fromDateTime(const QDateTime &dateTime);
    // Local date and time; an invalid QDateTime for a status other than Valid
    // or a value outside the years 100..9999.
    QDateTime toDateTime() const;
    bool operator==(const OleDateTime &other) const = default;
};

// A rectangle as stored: left, top, right, bottom.
struct ArchiveRect {
    qint32 left = 0, top = 0, right = 0, bottom = 0;
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const ArchiveRect &other) const = default;
};

class ArchiveWriter {
public:
    const QByteArray &data() const { return m_data; }

    void writeI32(qint32 v);
    void writeU32(quint32 v);
    void writeI16(qint16 v) { writeU16(quint16(v)); }
    void writeU16(quint16 v);
    void writeU8(quint8 v);
    void writeDouble(double v);
    // Characters outside Windows-1252 are written as '?'.
    void writeString(const QString &text);
    void writeBytesString(const QByteArray &bytes);
    void writeDateTime(const OleDateTime &dt);
    void writeRect(const ArchiveRect &r);
    // The tag that comes before a persistent object of `className`, then its
    // object index is taken. Schema is 1 for every class of this program.
    void writeObjectTag(const QString &className, quint16 schema = 1);

private:
    QByteArray m_data;
    QHash<QString, quint32> m_classIndex;
    quint32 m_nextIndex = 1;
};

class ArchiveReader {
public:
    explicit ArchiveReader(QByteArray data, QString name = {});

    qint32 readI32();
    quint32 readU32();
    qint16 readI16() { return qint16(readU16()); }
    quint16 readU16();
    quint8 readU8();
    double readDouble();
    QString readString();
    OleDateTime readDateTime();
    ArchiveRect readRect();
    // Reads an object tag and checks that it introduces an object of
    // `className` with schema 1; anything else is an ArchiveError.
    void readObjectTag(const QString &className);

    qsizetype position() const { return m_pos; }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    [[noreturn]] void fail(const QString &what) const;

private:
    void need(qsizetype bytes);

    QByteArray m_data;
    QString m_name;
    qsizetype m_pos = 0;
    QStringList m_classes; // by index - 1; objects hold an empty entry
    quint32 m_nextIndex = 1;
};

// Reads a whole file that is at most `maxBytes` long; false with `error` set otherwise.
bool readWholeFile(const QString &path, QByteArray &data, QString &error, qint64 maxBytes = 64 * 1024 * 1024);

// Writes `data` to `path` (created or truncated) and flushes it to the disk
// before returning; false with `error` set when any step failed.
bool writeFileDurably(const QString &path, const QByteArray &data, QString &error, bool flush = true);
// Flushes everything written to the file system that holds `path`; false
// when the file system reports that something could not be written.
bool syncFileSystemOf(const QString &path);
// Flushes a folder's entries (after renames in it); false when they could
// not be.
bool syncFolder(const QString &folder);
// Tests: told of every folder syncFolder flushes ({} to stop).
void setFolderSyncObserverForTest(std::function<void(const QString &)> observer);
// Tests: decides the outcome of every flush of syncFolder and
// syncFileSystemOf by the path flushed ({} to stop).
void setSyncResultForTest(std::function<bool(const QString &)> result);

} // namespace zen
