#pragma once
// The checks and conversions of the value entry dialogs, as plain functions so
// that they can be tested without a window.

#include <QString>
#include <QStringList>
#include <functional>

namespace zen::valueentry {

// Reads an integer field as the dialogs' data exchange does: blanks around an
// optional sign and decimal digits; false for anything else or a value that
// does not fit.
bool ParseIntField(const QString &text, int &value);
// The box text for a field that is not an integer.
QString IntegerFieldMessage();
// The box text for a number outside [low, high].
QString IntegerRangeMessage(qint64 low, qint64 high);

// Tab rule of the text entry dialogs: a text that begins with a tab is shown
// as the two characters backslash and t; an entry that begins with those two
// characters stands for one tab.
QString TabTextForDisplay(const QString &text);
QString TabTextFromEntry(const QString &entry);

// Time dialog modes.
enum TimeMode : int { TimeHoursMinutes = 0, TimeHoursMinutesSeconds = 1, TimeHoursMinutesWeek = 2 };
// The box to show for the entered time in a mode, or an empty text when it is
// accepted. Negative values are refused in every mode.
QString CheckTimeEntry(int mode, qint64 hours, qint64 minutes, qint64 seconds);
QString NegativeTimeMessage();

// Authorization codes: 8 characters from the digits 1-9 and the capitals A-Z
// without O.
inline constexpr int kAuthCodeLength = 8;
const QString &AuthCodeAlphabet();
// Draws a code from a cryptographic source; `randomWord` stands in for it in
// tests and must return uniformly distributed 32-bit words.
QString GenerateAuthCode(const std::function<quint32()> &randomWord = {});
bool IsAuthCode(const QString &text);

// Site ids of controllers identified by one: the box texts of the check in
// order, and the check itself (empty when the text is a valid site id).
QString CheckSiteIdEntry(const QString &text);

// A serial number of the catalogue: type number, part-number index, number.
quint32 ComposeSerialNumber(quint8 typeNumber, quint8 partIndex, quint32 number);
inline constexpr quint32 kMaxSerializedNumber = 30000;

// IPv4 addresses as host-order numbers; -1 (0xFFFFFFFF) stands for none.
inline constexpr quint32 kNoIpAddress = 0xFFFFFFFFu;
// The address of four field texts; 0 when any field is empty or not 0-255.
quint32 IpAddressFromFields(const QStringList &fields);
QString IpAddressText(quint32 address);
// The standard dotted-decimal conversion; kNoIpAddress when the text is not an address.
quint32 IpAddressFromText(const QString &text);

// A time of day in minutes after midnight as "%I:%M %p".
QString AmPmTimeText(int minutes);

} // namespace zen::valueentry
