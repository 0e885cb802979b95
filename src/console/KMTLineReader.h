#pragma once
// The line and word rules shared by the two readers of a menu-tree file: the
// 255-character line buffer, template substitution, and the filters of a
// site's controller model and firmware.

#include <QByteArray>
#include <QString>
#include <QStringList>

class KMTSession;

class KMTLineReader {
public:
    // Longest line the buffer takes; a longer one continues as the next line.
    static constexpr int kLineChars = 254;
    // Larger files are refused: menu trees are a few hundred kilobytes at most.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

    // False when the file cannot be read (or is far too large to be a menu tree).
    bool open(const QString &path);
    // The next line without its line end; false at the end of the file.
    bool readLine(QString &line);
    qsizetype pos() const { return m_pos; }
    void seek(qsizetype pos) { m_pos = pos; }
    bool isTooLarge() const { return m_tooLarge; }

private:
    QByteArray m_data;
    qsizetype m_pos = 0;
    bool m_tooLarge = false;
};

// The model markers and the MINVER test of a site (read once per reading).
class KMTLineFilter {
public:
    explicit KMTLineFilter(KMTSession *session);
    // True when the line is skipped as if absent.
    bool skips(const QString &line) const;
    quint16 GetProgramVersion() const { return m_programVersion; }

private:
    quint16 m_programVersion = 0;
    QStringList m_excluded;
};

namespace KMibMenuTree {
// One word from the position (letters, digits, '_', '=', '"', then also '#').
bool GetNextWord(const QString &line, qsizetype &pos, QString &word);
// The text between the next two double quotes from the position.
bool GetQuotedText(const QString &line, qsizetype &pos, QString &text);
} // namespace KMibMenuTree
