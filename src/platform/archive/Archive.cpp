/*
 * Writes and reads a little-endian binary stream of numbers, length-prefixed text, OLE dates,
 * rectangles and class-tagged objects, and moves whole files between memory and disk. The writer
 * appends to one byte array; the reader walks its array with a position that advances as values
 * are taken, and throws ArchiveError on data it cannot accept. Plain values carry no type marks,
 * so reads must follow the order of the writes. Object tags depend on both sides numbering classes
 * and objects alike. The file helpers return false instead of throwing.
 */
#include "platform/archive/Archive.h"

#include "platform/text/Cp1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zen {

namespace {

// Day 0 of an OLE date; the whole part of a value counts days from here.
const QDate kOleBase(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
constexpr quint16 kNewClassTag = 0xFFFF;
constexpr quint16 kClassTagBit = 0x8000;
constexpr quint16 kBigObjectTag = 0x7FFF;

} // namespace

OleDateTime OleDateTime::fromDateTime(const QDateTime &dateTime)
{
    OleDateTime dt;
    if (!dateTime.isValid()) {
        dt.status = Invalid;
        return dt;
    }
    // Day and time of day are kept apart because the sign belongs to the day alone: 29 December
    // 1899, 06:00 is day -1 and fraction 0.25, stored as -1.25, not -0.75. toDateTime() undoes
    // this by truncating towards zero and taking the fraction's absolute value.
    const qint64 days = kOleBase.daysTo(dateTime.date());
    const double fraction = dateTime.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before the base day the fraction still counts forward from midnight.
    dt.value = days >= 0 ? double(days) + fraction : double(days) - fraction;
    return dt;
}

QDateTime OleDateTime::toDateTime() const
{
    // The finite test is needed beside the range, since every comparison with NaN is false and
    // would let it through to the integer conversion. A refused value gives a null QDateTime.
    if (status != Valid || !std::isfinite(value) || value < -657434.0 || value > 2958465.999999)
        return {};
    const double whole = std::trunc(value);
    double fraction = std::fabs(value - whole);
    qint64 ms = qint64(std::llround(fraction * kMsPerDay));
    qint64 days = qint64(whole);
    // Rounding to milliseconds can fill the whole day: 1.999999999 gives 86400000 ms, which QTime
    // cannot hold, so it becomes day 2 at 00:00.
    if (ms >= qint64(kMsPerDay)) {
        ms -= qint64(kMsPerDay);
        days += value >= 0 ? 1 : -1;
    }
    return QDateTime(kOleBase.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

// ---------------------------------------------------------------- writer

void ArchiveWriter::writeI32(qint32 v)
{
    writeU32(quint32(v));
}

void ArchiveWriter::writeU32(quint32 v)
{
    // Shifts fix the byte order whatever the host's: 0x12345678 goes out as 78 56 34 12.
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    m_data.append(b, 4);
}

void ArchiveWriter::writeU16(quint16 v)
{
    const char b[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
    m_data.append(b, 2);
}

void ArchiveWriter::writeU8(quint8 v)
{
    m_data.append(char(v));
}

void ArchiveWriter::writeDouble(double v)
{
    quint64 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // Low half first, as readDouble() expects it.
    writeU32(quint32(bits & 0xFFFFFFFFu));
    writeU32(quint32(bits >> 32));
}

void ArchiveWriter::writeString(const QString &text)
{
    writeBytesString(toCp1252(text));
}

// The length takes the shortest of three forms: one byte below 255, FF and 16 bits below 65534,
// else FF FF FF and 32 bits. A length of 300 is written FF 2C 01. 65534 itself must use the long
// form, because readString() takes FFFE as the mark of wide text.
void ArchiveWriter::writeBytesString(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    if (n < 0xFF) {
        writeU8(quint8(n));
    } else if (n < 0xFFFE) {
        writeU8(0xFF);
        writeU16(quint16(n));
    } else {
        writeU8(0xFF);
        writeU16(0xFFFF);
        writeU32(quint32(n));
    }
    m_data.append(bytes);
}

void ArchiveWriter::writeDateTime(const OleDateTime &dt)
{
    writeI32(dt.status);
    writeDouble(dt.value);
}

void ArchiveWriter::writeRect(const ArchiveRect &r)
{
    writeI32(r.left);
    writeI32(r.top);
    writeI32(r.right);
    writeI32(r.bottom);
}

// A class's first object writes its schema and name; later ones write just the class's index with
// the top bit set. Classes and objects draw from one counter, so the index moves by two for a new
// class and by one for a known one.
void ArchiveWriter::writeObjectTag(const QString &className, quint16 schema)
{
    const auto it = m_classIndex.constFind(className);
    if (it != m_classIndex.constEnd()) {
        writeU16(quint16(kClassTagBit | *it));
    } else {
        writeU16(kNewClassTag);
        writeU16(schema);
        const QByteArray name = className.toLatin1();
        writeU16(quint16(name.size()));
        m_data.append(name);
        m_classIndex.insert(className, m_nextIndex++);
    }
    ++m_nextIndex; // the object's own index
}

// ---------------------------------------------------------------- reader

ArchiveReader::ArchiveReader(QByteArray data, QString name) : m_data(std::move(data)), m_name(std::move(name)) {}

void ArchiveReader::fail(const QString &what) const
{
    const QString where = m_name.isEmpty() ? QString() : QStringLiteral(" in %1").arg(m_name);
    throw ArchiveError(QStringLiteral("The file is damaged%1: %2 (at byte %3).").arg(where, what).arg(m_pos));
}

// Call before touching the bytes, as the readers index the raw array unchecked. Comparing with
// what remains avoids a sum that could overflow.
void ArchiveReader::need(qsizetype bytes)
{
    if (bytes < 0 || bytes > remaining())
        fail(QStringLiteral("unexpected end of file"));
}

quint32 ArchiveReader::readU32()
{
    need(4);
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData() + m_pos);
    m_pos += 4;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

qint32 ArchiveReader::readI32()
{
    return qint32(readU32());
}

quint16 ArchiveReader::readU16()
{
    need(2);
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData() + m_pos);
    m_pos += 2;
    return quint16(p[0] | p[1] << 8);
}

quint8 ArchiveReader::readU8()
{
    need(1);
    return quint8(m_data[m_pos++]);
}

double ArchiveReader::readDouble()
{
    // Separate statements fix the order of the two reads; within one expression the compiler could
    // choose either first.
    const quint64 low = readU32();
    const quint64 high = readU32();
    const quint64 bits = low | high << 32;
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Takes the three length forms of writeBytesString() and also wide text, whose mark sends the loop
// round once more for the real length. FF FE FF 03 thus announces three 16-bit characters, six
// bytes.
QString ArchiveReader::readString()
{
    bool wide = false;
    for (int round = 0; round < 2; ++round) {
        quint64 length = readU8();
        if (length == 0xFF) {
            length = readU16();
            if (length == 0xFFFE) {
                // The mark of a wide-character text; its length follows.
                if (wide)
                    fail(QStringLiteral("malformed text length"));
                wide = true;
                continue;
            }
            if (length == 0xFFFF)
                length = readU32();
        }
        // Computed in 64 bits, so doubling a 32-bit length cannot wrap, and checked before text of
        // that size is allocated.
        const quint64 bytes = wide ? length * 2 : length;
        if (bytes > quint64(remaining()))
            fail(QStringLiteral("text longer than the file"));
        const char *p = m_data.constData() + m_pos;
        m_pos += qsizetype(bytes);
        if (!wide)
            return fromCp1252(p, qsizetype(bytes));
        QString text(qsizetype(length), Qt::Uninitialized);
        for (quint64 i = 0; i < length; ++i)
            text[qsizetype(i)] = QChar(quint16(uchar(p[2 * i]) | uchar(p[2 * i + 1]) << 8));
        return text;
    }
    fail(QStringLiteral("malformed text length"));
}

OleDateTime ArchiveReader::readDateTime()
{
    OleDateTime dt;
    dt.status = readI32();
    dt.value = readDouble();
    return dt;
}

ArchiveRect ArchiveReader::readRect()
{
    ArchiveRect r;
    r.left = readI32();
    r.top = readI32();
    r.right = readI32();
    r.bottom = readI32();
    return r;
}

// m_classes mirrors the writer's numbering, entry n-1 standing for index n. Two objects of class A
// and one of B give A index 1, its objects 2 and 3, B index 4 and its object 5.
void ArchiveReader::readObjectTag(const QString &className)
{
    const quint16 tag = readU16();
    QString found;
    if (tag == kNewClassTag) {
        const quint16 schema = readU16();
        const quint16 length = readU16();
        need(length);
        found = QString::fromLatin1(m_data.constData() + m_pos, length);
        m_pos += length;
        if (schema != 1)
            fail(QStringLiteral("class %1 of schema %2 is not supported").arg(found).arg(schema));
        m_classes << found;
        ++m_nextIndex;
    } else if (tag & kClassTagBit) {
        const quint32 index = tag & ~kClassTagBit;
        // An empty entry is an object's slot, so an index that points at one names no class.
        if (index == 0 || index > quint32(m_classes.size()) || m_classes[qsizetype(index - 1)].isEmpty())
            fail(QStringLiteral("unknown class index %1").arg(index));
        found = m_classes[qsizetype(index - 1)];
    } else if (tag == 0) {
        fail(QStringLiteral("a missing object"));
    } else if (tag == kBigObjectTag) {
        fail(QStringLiteral("an object reference this file cannot hold"));
    } else {
        fail(QStringLiteral("a repeated object"));
    }
    if (found != className)
        fail(QStringLiteral("an object of class %1 where %2 was expected").arg(found, className));
    // Without this placeholder every later class would sit at a lower index than the one written
    // for it.
    m_classes << QString(); // the object's own index
    ++m_nextIndex;
}

// ---------------------------------------------------------------- files

bool readWholeFile(const QString &path, QByteArray &data, QString &error, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    if (file.size() > maxBytes) {
        error = QStringLiteral("%1: the file is too large.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Read what the file says it holds (plus one byte, to notice a file that
    // grew meanwhile), never a buffer of the largest size allowed.
    const qint64 expected = file.size();
    data = file.read(expected + 1);
    // After a failed read `data` may hold part of the file; use it only when the result is true.
    if (data.size() > maxBytes || file.error() != QFile::NoError) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

// Truncates the file in place, so a failure can leave it empty or partly written.
bool writeFileDurably(const QString &path, const QByteArray &data, QString &error, bool flush)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    // The order matters: flush() hands Qt's buffer to the system, and fsync() can force to disk
    // just what the system already has.
    if (file.write(data) != data.size() || !file.flush() || (flush && ::fsync(file.handle()) != 0)) {
        // Taken before close(), which may reset the file's error.
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        file.close();
        return false;
    }
    file.close();
    // Closing can itself fail, so the error state is looked at once more.
    if (file.error() != QFile::NoError) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

namespace {
// A static inside a function is built on first use, whatever the order in which other globals
// start up.
std::function<void(const QString &)> &folderSyncObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

std::function<bool(const QString &)> &syncResult()
{
    static std::function<bool(const QString &)> result;
    return result;
}

// A test's answer replaces the outcome after the real sync has been tried, so failures can be
// simulated.
bool synced(const QString &path, bool ok)
{
    return syncResult() ? syncResult()(path) : ok;
}
} // namespace

// Flushes the entire file system that holds the path, not one file; the descriptor merely tells
// the system which one.
bool syncFileSystemOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::syncfs(fd) == 0;
        ::close(fd);
    }
    return synced(path, ok);
}

void setFolderSyncObserverForTest(std::function<void(const QString &)> observer)
{
    folderSyncObserver() = std::move(observer);
}

void setSyncResultForTest(std::function<bool(const QString &)> result)
{
    syncResult() = std::move(result);
}

// Syncing a folder makes its entries durable, such as a file just created or renamed in it, which
// syncing the file alone need not do. The observer is told first, even if the folder then fails to
// open.
bool syncFolder(const QString &folder)
{
    if (folderSyncObserver())
        folderSyncObserver()(folder);
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::fsync(fd) == 0;
        ::close(fd);
    }
    return synced(folder, ok);
}

} // namespace zen
