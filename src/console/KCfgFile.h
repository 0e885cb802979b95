#pragma once
// Controller configuration files (<site>/configs/*.cfg): the count of code
// lines, then one line per code, "code<TAB>value<TAB>label", in Windows-1252
// with CR LF line ends.

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

class KSystemTbl;

namespace KCfgFile {

// The file for the codes with the values of the tables. A text that holds a
// TAB or a line break is written with blanks in their place and its code is
// added to `changedTexts`.
QByteArray Write(const std::vector<quint16> &codes, const KSystemTbl &values,
                 const std::function<QString(quint16)> &labelOf, std::vector<quint16> *changedTexts = nullptr);

struct Loaded {
    std::vector<quint16> codes;
    std::vector<QByteArray> values; // value bytes as the session's set requests take them
    std::vector<QString> shown;     // each value as written in the file ("" for an empty text)
    // Why the file was refused; empty when it was read.
    QString error;
};

// Reads a file; every code is checked against the tables and its value
// against the table's data type, a text against the longest text its code
// takes (`longestText`, 0 when not known), before anything is kept. On the
// first bad line the whole file is refused.
Loaded Parse(const QByteArray &content, KSystemTbl &values, const std::function<int(quint16)> &longestText);

// True when `path` lies inside `folder` (after resolving "..", links).
bool IsInsideFolder(const QString &path, const QString &folder);

} // namespace KCfgFile
