/*
 * Reads a menu-tree file whole into memory, hands it out in lines of at most 254 bytes, decides
 * which lines a site skips, and cuts lines into words and quoted texts. readLine gives nothing
 * until open has succeeded. The filter takes the site's values once, in its constructor, so a
 * later change of them needs a new filter. The word functions move the caller's position past what
 * they found, which lets calls be chained along one line.
 */
#include "console/KMTLineReader.h"

#include "console/KMTSession.h"
#include "datadict/KSysTypeVer.h"
#include "platform/text/Cp1252.h"

#include <QFile>

bool KMTLineReader::open(const QString &path)
{
    m_data.clear();
    m_pos = 0;
    m_tooLarge = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxFileBytes) {
        m_tooLarge = true;
        return false;
    }
    // One byte more than the limit is asked for, so a file that grew after the size check is still
    // refused.
    m_data = file.read(kMaxFileBytes + 1);
    if (m_data.size() > kMaxFileBytes) {
        m_tooLarge = true;
        m_data.clear();
        return false;
    }
    return true;
}

bool KMTLineReader::readLine(QString &line)
{
    const qsizetype size = m_data.size();
    if (m_pos >= size)
        return false;
    QByteArray bytes;
    bytes.reserve(kLineChars);
    bool ended = false;
    // The limit counts bytes before decoding: a 300-byte line comes out as 254 bytes and then 46.
    while (m_pos < size && bytes.size() < kLineChars) {
        const char c = m_data[m_pos];
        if (c == '\n') {
            ++m_pos;
            ended = true;
            break;
        }
        // A carriage return without a line feed after it is kept as text.
        if (c == '\r' && m_pos + 1 < size && m_data[m_pos + 1] == '\n') {
            m_pos += 2;
            ended = true;
            break;
        }
        bytes.append(c);
        ++m_pos;
    }
    // A full buffer right before its line end is the whole line, not a split one.
    if (!ended && m_pos < size) {
        // Without this step a line of exactly 254 bytes would be followed by an empty one.
        if (m_data[m_pos] == '\n')
            ++m_pos;
        else if (m_data[m_pos] == '\r' && m_pos + 1 < size && m_data[m_pos + 1] == '\n')
            m_pos += 2;
    }
    // A NUL ends the text of a line, as it ends a C string.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    line = zen::fromCp1252(bytes);
    return true;
}

KMTLineFilter::KMTLineFilter(KMTSession *session)
{
    // Without a session no marker is excluded and the version stays 0, so a line with MINVER=1 or
    // higher is skipped.
    if (!session)
        return;
    m_programVersion = session->getValueByName(QStringLiteral("PC_PROG_VER"), true);
    const QString type = session->GetSystemType();
    if (type == QLatin1String("VEXARD")) {
        m_excluded << QStringLiteral("!VEXARC_ONLY") << QStringLiteral("!VEXARB_ONLY");
        if (m_programVersion >= 160 && session->getValueByName(QStringLiteral("T7_NOBW"), true) != 0)
            m_excluded << QStringLiteral("!BACKWASH_ONLY");
    } else if (type.startsWith(QLatin1String("VEXARC"))) {
        // Matched by prefix, unlike the exact names around it, so longer type names that begin
        // this way count too.
        m_excluded << QStringLiteral("!VEXARD_ONLY") << QStringLiteral("!VEXARB_ONLY")
                   << QStringLiteral("!CHEMISTRY_ONLY");
    } else if (type == QLatin1String("VEXARB")) {
        m_excluded << QStringLiteral("!VEXARD_ONLY") << QStringLiteral("!VEXARC_ONLY")
                   << QStringLiteral("!BACKWASH_ONLY") << QStringLiteral("!VEXARDW_ONLY");
    }
}

bool KMTLineFilter::skips(const QString &line) const
{
    for (const QString &marker : m_excluded)
        if (line.contains(marker))
            return true;
    const qsizetype minver = line.indexOf(QLatin1String("MINVER="));
    if (minver >= 0) {
        // The marker is 7 characters long. MINVER=160 skips the line at version 159 and keeps it
        // at 160; without a digit after the marker it has no effect.
        const QString rest = line.mid(minver + 7);
        if (!rest.isEmpty() && rest[0].isDigit() && m_programVersion < zenAtoi(rest))
            return true;
    }
    return false;
}

namespace {

bool startsWord(QChar c)
{
    // Letters beyond ASCII are separators, so an accented letter ends a word.
    const ushort u = c.unicode();
    return (u < 128 && c.isLetterOrNumber()) || u == '_' || u == '=' || u == '"';
}

bool continuesWord(QChar c)
{
    return startsWord(c) || c.unicode() == '#';
}

} // namespace

// From position 0, " #A#1, B" gives "A#1" and position 5: '#' cannot start a word but may continue
// one. When no word is left, the position moves to the end of the line and the word keeps its old
// content.
bool KMibMenuTree::GetNextWord(const QString &line, qsizetype &pos, QString &word)
{
    qsizetype i = qMax<qsizetype>(pos, 0);
    while (i < line.size() && !startsWord(line[i]))
        ++i;
    if (i >= line.size()) {
        pos = i;
        return false;
    }
    const qsizetype start = i;
    while (i < line.size() && continuesWord(line[i]))
        ++i;
    word = line.mid(start, i - start);
    pos = i;
    return true;
}

// From position 0, X "ab" Y gives ab and position 6, just past the closing quote. If either quote
// is missing, both position and text stay unchanged.
bool KMibMenuTree::GetQuotedText(const QString &line, qsizetype &pos, QString &text)
{
    const qsizetype open = line.indexOf(QLatin1Char('"'), qMax<qsizetype>(pos, 0));
    if (open < 0)
        return false;
    const qsizetype close = line.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0)
        return false;
    text = line.mid(open + 1, close - open - 1);
    pos = close + 1;
    return true;
}
