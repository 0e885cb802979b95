#pragma once
// Dates and times as text, in the order and style of the user's locale.

#include <QDateTime>
#include <QString>

// The locale values the formatting uses.
enum LCTYPE : unsigned {
    LOCALE_IDATE = 0x21,     // date order: "0" month-day-year, "1" day-month-year, "2" year-month-day
    LOCALE_SLONGDATE = 0x30, // long date picture, e.g. "dddd, MMMM d, yyyy"
    LOCALE_ITIME = 0x23,     // "0" 12-hour, "1" 24-hour
};

// Values that stand in for the user's locale (tests set them; by default they
// come from QLocale::system()).
struct LocaleInfo {
    QString iDate;
    QString sLongDate;
    QString iTime;
    QLocale locale; // month and weekday names, AM/PM texts
};
void SetLocaleInfoForTest(const LocaleInfo *info); // nullptr restores the system locale
LocaleInfo SystemLocaleInfo();

bool GetLocaleString(LCTYPE type, QString &text);
void FormatShortDateTime(unsigned char selector, const QDateTime &dateTime, QString &text);
void GetLongDatePattern(QString &pattern);
void FormatLongDateTime(const QDateTime &dateTime, QString &text, bool withSeconds, bool withPrefix);
void FormatNow(QString &text);

// strftime-like formatting with the "%#" forms (leading zeros dropped):
// %a %A %b %B %c %d %H %I %j %m %M %p %S %U %w %W %x %X %y %Y %z %Z %%.
QString FormatDateTime(const QDateTime &dateTime, const QString &pattern);
