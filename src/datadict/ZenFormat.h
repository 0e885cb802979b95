#pragma once
// A checked printf-style formatter for format strings that come from the
// codes database: only the conversions the display types use are accepted,
// each argument must match its conversion, and widths are sane.

#include <QString>
#include <initializer_list>
#include <variant>

namespace zen::dd {

using FmtArg = std::variant<qint64, QString>;

// Formats `format` with `args`; false (and `out` empty) when the format holds
// a conversion that is not allowed, needs more arguments than given or an
// argument of another kind. Accepted: %% and
// %[-+ 0#]*[width][.precision][hh|h|l|ll]{d,i,u,x,X,o,c} with an integer,
// %[-][width][.precision]s with a text. Integer conversions take the width
// of a 32-bit int as on the controllers' original platform ('h', 'hh' and
// 'll' as usual; 'l' is 32-bit there too).
bool formatChecked(const QString &format, std::initializer_list<FmtArg> args, QString &out);

} // namespace zen::dd

namespace zen::dd {
// The text shown in place of a value whose format string was refused.
QString formatRefusedText(const QString &format);
} // namespace zen::dd
