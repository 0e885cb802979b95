#pragma once
// Windows-1252, the code page of archives and controller files.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zen {

// Every byte maps to a character; the five unassigned bytes map to the
// C1 control of the same value, so that all 256 bytes round-trip.
QString fromCp1252(const QByteArray &bytes);
QString fromCp1252(const char *data, qsizetype size);
// Characters outside the code page become '?'.
QByteArray toCp1252(const QString &text);
char toCp1252(QChar c);
// The characters of `text` the code page cannot hold, each once, in the order
// they first appear (a character beyond 16 bits stays whole).
QStringList outsideCp1252(const QString &text);

} // namespace zen
