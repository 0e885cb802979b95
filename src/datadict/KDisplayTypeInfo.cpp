/*
 * Holds one display type as a self-contained copy and converts between raw 16-bit values,
 * engineering integers, doubles and text. After load has copied the current display-type row, the
 * conversions no longer depend on the database cursor. The kind derived from the argument type
 * decides how many decimals a value has and how formatEng splits it into format arguments.
 * Engineering integers carry their decimals implicitly: with one decimal, 725 stands for 72.5.
 */
#include "datadict/KDisplayTypeInfo.h"

#include "common/KActivityLog.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KMib.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "datadict/ZenFormat.h"

#include <cmath>
#include <cstdio>

using zen::dd::formatChecked;

quint16 KDisplayTypeInfo::kindOfArgType(const QString &a)
{
    if (a == QLatin1String("NUMERIC"))
        return 1;
    if (a == QLatin1String("SNUMERIC"))
        return 11;
    if (a == QLatin1String("NUMERIC2"))
        return 6;
    if (a == QLatin1String("NUMERIC_7D"))
        return 5;
    // The two exact names have to be tested before the general result, since they share the
    // prefix.
    if (a.startsWith(QLatin1String("1DECPT"))) {
        if (a == QLatin1String("1DECPT_890"))
            return 9;
        if (a == QLatin1String("1DECPT_MULT"))
            return 12;
        return 2;
    }
    if (a == QLatin1String("2DECPT"))
        return 3;
    if (a == QLatin1String("3DECPT"))
        return 10;
    if (a.startsWith(QLatin1String("S_1DECPT")))
        return 7;
    if (a == QLatin1String("S_2DECPT"))
        return 8;
    // Kind 4 covers all remaining argument types; formatEng leaves the text alone for it.
    return 4;
}

void KDisplayTypeInfo::load(KSystemTbl &values)
{
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    KMib *mib = Kdbmgr::getMib();
    if (!disp || !mib)
        return;
    QString dtype;
    disp->getFieldStr(KDisplaydb::DTYPE, dtype);
    disp->getFieldStr(KDisplaydb::ARGTYPE, m_argType);
    disp->getFieldStr(KDisplaydb::FMT_STR, m_format);
    disp->getFieldStr(KDisplaydb::UNITS, m_units);
    // The texts are copied before cparams runs, because resolving a scale can move the cursor to
    // another row.
    m_kind = kindOfArgType(m_argType);
    int scale = 0, offset = 0;
    mib->cparams(KDisplaydb::SCALE, scale, values);
    // A scale taken from a variable moves the display-type row; find it again.
    disp->findDisplayType(values.GetSysTypeVer(), dtype);
    mib->cparams(KDisplaydb::OFFSET, offset, values);
    m_scaled = scale != KDisplaydb::kNotScaled;
    // For an unscaled type this stores the marker -999 as 64537, so m_scale has a meaning only
    // while m_scaled is true.
    m_scale = quint16(scale);
    m_offset = qint16(offset);
}

int KDisplayTypeInfo::rawToEng(quint16 raw) const
{
    if (!m_scaled)
        return raw;
    const quint32 p = quint32(m_scale) * quint32(raw);
    // The product is divided by 32768, and bit 14, the half, is added to round. Scale 3 and raw
    // 16384 give 49152, that is 1 plus 1, so 1.5 becomes 2 before the offset is added.
    return int(p >> 15) + int((p >> 14) & 1u) + m_offset;
}

quint16 KDisplayTypeInfo::engToRaw(int value) const
{
    if (!m_scaled)
        return quint16(value);
    if (m_scale == 0) {
        // A scale of 0 has no inverse: take the value as it is.
        KActivityLog::Write(QStringLiteral("KDisplayTypeInfo::engToRaw - scale 0, value taken unscaled"));
        return quint16(value);
    }
    // Half the scale is added so that the division rounds to nearest. Scale 1000, offset 0 and
    // value 500 give 16384000 / 1000 = 16384, which rawToEng turns back into 500. The arithmetic
    // is unsigned, so the value is expected not to lie below the offset.
    const quint32 v = quint32(value) * 32767u - quint32(int(m_offset)) * 32767u + m_scale / 2u;
    return quint16(v / m_scale);
}

void KDisplayTypeInfo::formatRaw(quint16 raw, QString &text, bool unscaled) const
{
    // A set top bit marks an invalid reading, except for kind 12, which uses all 16 bits as an
    // unsigned number.
    if ((raw & 0x8000) && m_kind != 12) {
        text = QStringLiteral("  INV");
        return;
    }
    int v;
    if (m_scaled && !unscaled)
        v = rawToEng(raw);
    else
        v = m_kind == 12 ? int(raw) : int(qint16(raw));
    formatEng(v, text);
}

void KDisplayTypeInfo::formatEng(int v, QString &text) const
{
    bool ok = true;
    switch (m_kind) {
    case 1:
    case 11:
        ok = formatChecked(m_format, {qint64(v)}, text);
        break;
    case 6:
        ok = formatChecked(m_format, {qint64(v), qint64(v)}, text);
        break;
    case 5:
        ok = formatChecked(m_format, {qint64(-v)}, text);
        break;
    case 9:
        // The last digit is dropped, not rounded: 1234 is passed as 12 and 3.
        ok = formatChecked(m_format, {qint64(v / 100), qint64(std::abs((v / 10) % 10))}, text);
        break;
    case 2:
    case 12:
        ok = formatChecked(m_format, {qint64(v / 10), qint64(std::abs(v % 10))}, text);
        break;
    case 3:
        ok = formatChecked(m_format, {qint64(v / 100), qint64(std::abs(v % 100))}, text);
        break;
    case 10:
        ok = formatChecked(m_format, {qint64(v / 1000), qint64(std::abs(v % 1000))}, text);
        break;
    case 7:
    case 8: {
        // The sign is written by hand because a whole part of 0 cannot carry it: -5 with one
        // decimal splits into 0 and -5 and comes out as "-0.5".
        const int d = m_kind == 7 ? 10 : 100;
        const int whole = v / d;
        const int part = v % d;
        const QString f = m_kind == 7 ? QStringLiteral("%d.%01d") : QStringLiteral("%d.%02d");
        if (whole < 0 || part < 0)
            formatChecked(QLatin1Char('-') + f, {qint64(-whole), qint64(-part)}, text);
        else
            formatChecked(f, {qint64(whole), qint64(part)}, text);
        break;
    }
    default:
        break; // the caller formats other kinds
    }
    if (!ok)
        text = zen::dd::formatRefusedText(m_format);
}

int KDisplayTypeInfo::getDecimals() const
{
    switch (m_kind) {
    case 2:
    case 7:
    case 9:
    case 12:
        return 1;
    case 3:
    case 8:
        return 2;
    case 10:
        return 3;
    default:
        return 0;
    }
}

int KDisplayTypeInfo::getDivisor() const
{
    static const int kDivisors[] = {1, 10, 100, 1000};
    // Indexed by the number of decimals, so a kind with more than three needs a further entry
    // here.
    return kDivisors[getDecimals()];
}

int KDisplayTypeInfo::rawToDouble(quint16 raw, double &value) const
{
    const int divisor = getDivisor();
    value = double(rawToEng(raw)) / divisor;
    return divisor;
}

int KDisplayTypeInfo::valueToDouble(qint16 raw, double &value) const
{
    const int divisor = getDivisor();
    double v = raw;
    // Unlike rawToDouble this takes the raw value as signed and does not round: scale 1000 and raw
    // 16384 give about 500.015 before the divisor.
    if (m_scaled)
        v = double(raw) * m_scale / 32767.0 + m_offset;
    value = v / divisor;
    return divisor;
}

int KDisplayTypeInfo::roundUpToStep(double &value) const
{
    const int divisor = getDivisor();
    double b = std::trunc(divisor * value);
    // With one decimal 7.21 is cut to 72 steps, and as 7.2 is too small the result is 7.3. For
    // -7.21 the cut already went upwards, to -7.2, and no step is added.
    if (b / divisor < value)
        b += 1;
    value = b / divisor;
    return divisor;
}

int KDisplayTypeInfo::truncateToStep(double &value) const
{
    const int divisor = getDivisor();
    // Cuts towards zero, so -7.29 with one decimal becomes -7.2.
    value = std::trunc(divisor * value) / divisor;
    return divisor;
}

void KDisplayTypeInfo::formatDouble(QString &text, double value) const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", getDecimals(), value);
    text = QString::fromLatin1(buffer);
}

void KDisplayTypeInfo::copyTo(KDisplayTypeInfo &other) const
{
    other.m_kind = m_kind;
    other.m_scaled = m_scaled;
    other.m_format = m_format;
    other.m_units = m_units;
    other.m_argType = m_argType;
    other.m_offset = m_offset;
    other.m_scale = m_scale;
}
