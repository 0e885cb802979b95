#pragma once
// How the tests print the Qt values they compare and take as parameters.
// Every test source sees this header (through the tests' precompiled header,
// or included by force where a target has none): a printer that one source
// sees and another does not makes two versions of the same template, and the
// linker keeps either one of them for every source.

#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << text.toStdString();
}
