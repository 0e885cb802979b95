/*
 * Reads the leading decimal integer of a text and, through it, the number of a version text.
 */
#include "datadict/KSysTypeVer.h"

int zenAtoi(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    // isDigit also accepts digits of other scripts; the limit of 128 keeps them out, since
    // subtracting '0' would misread them.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > 0x7FFFFFFFLL)
            value = 0x7FFFFFFFLL; // saturate like strtol rather than overflow
        ++i;
    }
    return int(negative ? -value : value);
}

int KSysTypeVer::GetVersionNumber() const
{
    return zenAtoi(m_version);
}
