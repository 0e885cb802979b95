#pragma once
// Turning what the user typed into the controller's raw value, by the display
// type's argument type. Pure functions: the set-functions show the boxes and
// send; tests check the conversions directly.

#include <QString>

namespace KValueEntry {

// How a converted value is written.
enum Kind : int {
    KindNone = 0,  // not a number type: handled by the special argument types
    KindOne16 = 1, // one 16-bit value
    KindTwo16 = 2, // two 16-bit halves: the code and the code + 1
    KindOne32 = 3, // one 32-bit value
    KindHex = 4,   // one 16-bit value entered in hexadecimal
    KindText = 5,  // a text
};

struct Raw {
    int kind = KindNone;
    qint64 value = 0;
    qint64 second = 0;
};

// A decimal number in the C locale, the whole text (blanks around it allowed);
// false for anything else, for infinities and NaN.
bool ParseNumber(const QString &text, double &number);
// Unsigned decimal fields separated by ':' ("%u:%u" and "%u:%u:%u", whole text).
bool ParseFields(const QString &text, int count, quint32 *fields);

// The number types: kind 0 for an argument type that is no number type.
Raw ConvertValueToRaw(double number, const QString &argType);

// The range check of a 16-bit value: v is the low 16 bits, signed when the
// offset is negative; accepted when 0 <= v - offset <= scale.
bool InRange(qint64 raw, int scale, int offset);

// What the entry gives.
struct Result {
    enum Error : int {
        Ok = 0,
        Box,            // plain box without caption, nothing sent
        SessionError,   // session message, caption "Error", style 0, nothing sent
        UnknownArgType, // session message, caption "Error", task-modal; the click fails
        Empty,          // nothing entered: nothing sent
    };
    int error = Ok;
    QString message;
    Raw raw;
    QString text;            // kind 5
    bool rangeCheck = false; // kind 1 from the number table: check against the display type
};

// The display type's facts the entry needs.
struct EntryType {
    QString dispType;
    QString argType;
    // Longest text the code holds (0: not known).
    int maxText = 0;
    // The display type's offset is negative (raw values are signed).
    bool signedRaw = false;
};

// The longest text a code of this type takes: the display type's limit or
// the code's field, whichever is less; 0 when neither is known.
int LongestText(const EntryType &type);

// Steps after the dialog: the entry as typed (not the "Disabled" of a
// security code) converted to what is written, or why it is refused.
Result ConvertEntry(const QString &entry, const EntryType &type);

} // namespace KValueEntry
