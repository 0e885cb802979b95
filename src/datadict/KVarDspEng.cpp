/*
 * Turns a raw controller value into the text shown to the user. FormatValue looks up the display
 * type for its argument type, format string and units, deals with missing and disabled values,
 * scales the number, and then lets FormatSpecial try the rules tied to a display type name. If
 * none applies, a chain of argument type rules writes the text, and units are added last.
 * Selection types take their text from lists that are read from the system table once and cached
 * in m_lists.
 */
#include "datadict/KVarDspEng.h"

#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "datadict/ZenFormat.h"
#include "platform/ui/MessageBox.h"

#include <cstdlib>

using zen::dd::FmtArg;

namespace {

// Shown for a value that is not there to read (outside its table, or a
// multi-word value that would run past the end of its table).
const QString kInvalidValue = QStringLiteral("*********");

// Gives 0 when there is no codes database, so callers then see the same result as for an option
// that is off.
quint16 valueOf(KSystemTbl &values, const char *name)
{
    KCodesdb *db = Kdbmgr::getCodesDb(values.GetSysTypeVer());
    return db ? values.getValue(db->getHexValForCodeStr(QLatin1String(name), true)) : 0;
}

int sysInt(KSystemTbl &values, const char *attribute)
{
    int v = 0;
    if (KSysTabledb *sys = Kdbmgr::getSysTableDb())
        sys->LookupIntVal(values.GetSysTypeVer(), QLatin1String(attribute), v, true);
    return v;
}

// With dayFirst, two year digits and '-', 7 March 2024 gives 07-03-24. The parts start at 0, so
// they print as zeros if the conversion sets nothing.
QString dateText(quint16 dayNumber, bool dayFirst, bool fourDigitYear, QChar separator)
{
    quint16 m = 0, d = 0, y = 0;
    quint8 w = 0;
    KMib::dayNumberToDate(dayNumber, m, d, y, w); // all 0 for day 0
    const int year = fourDigitYear ? y : y % 100;
    // Built piece by piece: "%1%4%2" style patterns would read "%42" as one placeholder.
    return QStringLiteral("%1").arg(dayFirst ? d : m, 2, 10, QLatin1Char('0')) + separator +
           QStringLiteral("%1").arg(dayFirst ? m : d, 2, 10, QLatin1Char('0')) + separator +
           QStringLiteral("%1").arg(year, fourDigitYear ? 4 : 2, 10, QLatin1Char('0'));
}

// The groups 45, 7, 12, 0, 0 give 12,007,045: the top group is printed bare and the lower ones
// padded to three digits. The search stops at g[0], so all zeros print as 0. The count must be at
// least 1.
QString groups(const quint32 *g, int count)
{
    // g[0] is the lowest group; print from the highest non-zero group down.
    int top = count - 1;
    while (top > 0 && g[top] == 0)
        --top;
    QString text = QString::number(g[top]);
    for (int i = top - 1; i >= 0; --i)
        text += QStringLiteral(",%1").arg(g[i], 3, 10, QLatin1Char('0'));
    return text;
}

} // namespace

void zenAppendUnits(QString &text, const QString &units)
{
    // These two names and an empty text stand for a value without units; not even the blank is
    // added then.
    if (units == QLatin1String("NO_UNITS") || units == QLatin1String("(null)") || units.isEmpty())
        return;
    text += QLatin1Char(' ') + zenUnitsText(units);
}

// A leading backquote stands for the degree sign, so `F becomes °F. The double backquote has to be
// tested first because it also starts with a single one.
QString zenUnitsText(const QString &units)
{
    if (units.startsWith(QLatin1String("``")))
        return QChar(0x00E4) + units.mid(2);
    if (units.startsWith(QLatin1Char('`')))
        return QChar(0x00B0) + units.mid(1);
    return units;
}

// Failures are reported in the text itself, as there is no return value. Branches that return
// early skip the units step at the end, so their text is final. The data type matters here only
// for 8-bit values, whose upper byte is masked off.
void KVarDspEng::FormatValue(const KValueAddr &value, int dataType, const QString &dispType, QString &text,
                             KSystemTbl &values, bool appendUnits)
{
    const KSysTypeVer &sys = values.GetSysTypeVer();
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    KMib *mib = Kdbmgr::getMib();
    if (!disp || !mib || !disp->findDisplayType(sys, dispType)) {
        text = QStringLiteral("ERROR!");
        return;
    }
    // The fields are copied now because FormatSpecial and the WEEKDAY rule move the shared display
    // database to other display types.
    QString argType, f, u;
    disp->getFieldStr(KDisplaydb::ARGTYPE, argType);
    disp->getFieldStr(KDisplaydb::FMT_STR, f);
    disp->getFieldStr(KDisplaydb::UNITS, u);
    if (value.isNull()) {
        text = kInvalidValue;
        return;
    }
    // This is 0 for a value that holds no number, such as a text; the STRING rule reads
    // value.text() instead.
    const quint16 raw = value.raw16();

    // 2. Alarm types and the disabled security code.
    if (argType.endsWith(QLatin1String("_ALM"))) {
        // An 8-bit alarm value is judged by its low byte alone, so 0xFF00 counts as disabled for
        // it but not for a 16-bit one.
        const quint16 shown = dataType == KSysTabledb::DT_UINT8 ? quint16(raw & 0xFF) : raw;
        if (shown == 0) {
            text = QStringLiteral("Disabled");
            return;
        }
        // Without the suffix the type goes through the ordinary rules: NUMERIC_ALM is handled as
        // NUMERIC from here on.
        argType.chop(4);
    }
    if (dispType == QLatin1String("USECURITY_3X_KYVA") && raw == 0xFFFF) {
        text = QStringLiteral("Disabled");
        return;
    }

    bool withUnits = appendUnits;
    bool ok = true;
    // A refused format leaves its own message in the text and clears ok, which keeps units from
    // being added to that message.
    auto fmt = [&](const QString &format, std::initializer_list<FmtArg> args) {
        if (!zen::dd::formatChecked(format, args, text)) {
            text = zen::dd::formatRefusedText(format);
            ok = false;
        }
    };

    // 3. Scaling.
    int scale = 0, offset = 0;
    qint16 v;
    if (mib->getScaleAndOffset(dispType, scale, offset, values)) {
        // For a scaled type a set top bit marks a raw value that is not a reading, so it must be
        // caught before scaling turns it into a plausible number.
        if (raw & 0x8000) {
            text = dispType == QLatin1String("PPM_CONT") && raw == 0xFFFF ? QStringLiteral("WAIT") : kInvalidValue;
            if (withUnits)
                zenAppendUnits(text, u);
            return;
        }
        v = qint16(KMib::scaleQ15(raw, quint16(scale), offset));
    } else {
        // Unscaled values are reinterpreted as signed: raw 0xFFFE becomes -2.
        v = qint16(dataType == KSysTabledb::DT_UINT8 ? (raw & 0xFF) : raw);
    }
    // The same 16 bits without a sign. The rules below pick v or uv depending on whether the
    // quantity can be negative.
    const quint16 uv = quint16(v);

    // 4. Rules by display type name.
    if (FormatSpecial(text, dispType, sys, v, value, appendUnits, values))
        return;

    // 5. Rules by argument type.
    const QString &a = argType;
    if (a == QLatin1String("1DECPT") || a == QLatin1String("2DECPT")) {
        // Flow rates are unsigned, so readings above 32767 must not turn negative.
        const int x = dispType.startsWith(QLatin1String("FLOW_RATE")) ? int(uv) : int(v);
        const int d = a == QLatin1String("1DECPT") ? 10 : 100;
        // The remainder takes the sign of the dividend, hence std::abs: -123 with one decimal
        // gives -12 and 3.
        fmt(f, {qint64(x / d), qint64(std::abs(x % d))});
    } else if (a == QLatin1String("1DECPT_MULT")) {
        // Multiplied in 32 bits, which hold even 65535 times 65535.
        const quint32 p = quint32(uv) * valueOf(values, "PC4_FLOW_MULT");
        fmt(f, {qint64(p / 10), qint64(p % 10)});
    } else if (a == QLatin1String("1DECPT_PPM")) {
        // With the option at 0, only 1 to 60 is shown as a number on the positive side: 0 reads
        // LOW and 61 reads HIGH.
        if (valueOf(values, "PC_OPT_C1") == 0 && (v == 0 || v > 60)) {
            // Unlike the display type PPM_CONT, this argument type keeps its units.
            text = v == 0 ? QStringLiteral("LOW") : QStringLiteral("HIGH");
        } else {
            fmt(f, {qint64(v / 10), qint64(std::abs(v % 10))});
        }
    } else if (a == QLatin1String("1DECPT_7A")) {
        // The product is formed as int because it can exceed 16 bits. A value of 100 becomes 378,
        // passed on as 37 and 8.
        const qint16 w = qint16(int(v) * 3785 / 1000);
        fmt(f, {qint64(w / 10), qint64(w % 10)});
    } else if (a == QLatin1String("3DECPT")) {
        fmt(f, {qint64(v / 1000), qint64(std::abs(v % 1000))});
    } else if (a == QLatin1String("4DECPT")) {
        fmt(f, {qint64(v / 10000), qint64(std::abs(v % 10000))});
    } else if (a.startsWith(QLatin1String("AMPMTIME"))) {
        // The value is in minutes and wraps after 24 hours. Hours 0 and 12 are both written as 12:
        // 0 gives 12:00 AM and 805 gives 01:25 PM.
        const int hour = (uv / 60) % 24;
        text = QStringLiteral("%1:%2 %3")
                   .arg(hour % 12 == 0 ? 12 : hour % 12, 2, 10, QLatin1Char('0'))
                   .arg(uv % 60, 2, 10, QLatin1Char('0'))
                   .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
    } else if (a == QLatin1String("BSELECTION")) {
        // For selection types the UNITS field holds the name of the list, not a unit, so the
        // branch returns before units are added.
        getStrFromUserSelTypes(text, v != 0 ? 1 : 0, dispType, u, values);
        return;
    } else if (a == QLatin1String("BIT_SELECTION")) {
        text = uv == 0xFFFF ? QStringLiteral("all") : (uv != 0 ? QStringLiteral("some") : QStringLiteral("none"));
        // Replaces whatever the display type has as units, so that none follow the word.
        u = QStringLiteral("NO_UNITS");
    } else if (a == QLatin1String("DAYHOUR")) {
        fmt(f, {qint64(v / 24), qint64(v % 24)});
    } else if (a == QLatin1String("HARDCODED")) {
        // The format string is itself the text; the value plays no part.
        fmt(f, {});
    } else if (a == QLatin1String("HOURS") || a == QLatin1String("MINS_IN_SECS")) {
        fmt(f, {qint64(v / 60)});
    } else if (a == QLatin1String("HOURMIN")) {
        // The value is in seconds: 3725 gives 1 and 2 here, and 1, 2 and 5 in the rule with
        // seconds below.
        fmt(f, {qint64(uv / 3600), qint64((uv / 60) % 60)});
    } else if (a == QLatin1String("HOURMINSEC")) {
        fmt(f, {qint64(uv / 3600), qint64((uv % 3600) / 60), qint64(uv % 60)});
    } else if (a == QLatin1String("HOURMINSEC_SF")) {
        // The top bit selects the unit and the other 15 bits hold the count: 0x005A is 01:30
        // min:sec and 0x805A is 01:30 hr:min.
        const quint16 m = uv & 0x7FFF;
        fmt(QStringLiteral("%02u:%02u"), {qint64(m / 60), qint64(m % 60)});
        u = (uv & 0x8000) ? QStringLiteral("hr:min") : QStringLiteral("min:sec");
    } else if (a == QLatin1String("IPADDRESS")) {
        quint32 ip = 0;
        if (!value.u32(ip)) {
            text = kInvalidValue;
            return;
        }
        const QString dotted =
            QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xFF).arg((ip >> 8) & 0xFF).arg(ip & 0xFF);
        fmt(f, {dotted});
    } else if (a == QLatin1String("NUMERIC")) {
        fmt(f, {qint64(uv)});
    } else if (a == QLatin1String("NUMERIC_7D")) {
        // The negation is done as int, so -32768 gives 32768 without overflow.
        fmt(f, {qint64(-v)});
    } else if (a == QLatin1String("NUMERIC2")) {
        // The value is passed twice for a format string with two placeholders.
        fmt(f, {qint64(v), qint64(v)});
    } else if (a == QLatin1String("NUMERIC_7B") || a == QLatin1String("NUMERIC_7C")) {
        const char *selector =
            sys.GetSystemType().startsWith(QLatin1String("VEXAR")) ? "T5_US_METRIC_UNITS" : "T4_US_METRIC_UNITS";
        // The site uses US units when its unit variable equals the P1_US attribute of the system
        // table; which variable is read depends on the system type.
        const bool us = valueOf(values, selector) == quint16(sysInt(values, "P1_US"));
        if (a == QLatin1String("NUMERIC_7B")) {
            // The upper part comes from another variable and is joined to this value without a
            // comma: 12 and 45 give 12045.
            text = QStringLiteral("%1%2").arg(valueOf(values, "T4_BW_VOL_TRIG_INC_3")).arg(uv, 3, 10, QLatin1Char('0'));
            u = us ? QStringLiteral("k-gals") : QStringLiteral("kl");
        } else {
            KCodesdb *db = Kdbmgr::getCodesDb(sys);
            const char *base = dispType == QLatin1String("VXD_FLOW_VOL_A") ? "T4_FLOW_VOL_2" : "T4_BW_VOL_TRIG_PT_2";
            // The value itself is the lowest group of three digits; the four higher groups are
            // read from consecutive codes starting at this one, so those variables have to stay
            // adjacent in the table.
            const quint16 c = db ? db->getHexValForCodeStr(QLatin1String(base), true) : 0;
            const quint32 g[5] = {uv, values.getValue(c), values.getValue(quint16(c + 1)),
                                  values.getValue(quint16(c + 2)), values.getValue(quint16(c + 3))};
            text = groups(g, 5);
            u = us ? QStringLiteral("gals") : QStringLiteral("liters");
        }
    } else if (a == QLatin1String("NUMERIC_FLOWVOL")) {
        quint16 w[5];
        // Here all five groups are read from the value's own address, lowest first. One missing
        // word makes the whole number unreadable.
        for (int i = 0; i < 5; ++i)
            if (!value.word(i, w[i])) {
                text = kInvalidValue;
                return;
            }
        // Commas appear from five digits on: groups 45 and 12 give 12,045, while 45 and 7 give
        // 7045 through the next branch.
        if (w[4] || w[3] || w[2] || w[1] > 9) {
            const quint32 g[5] = {w[0], w[1], w[2], w[3], w[4]};
            text = groups(g, 5);
        } else if (w[1] >= 1) {
            text = QStringLiteral("%1%2").arg(w[1]).arg(w[0], 3, 10, QLatin1Char('0'));
        } else {
            text = QString::number(w[0]);
        }
        u = valueOf(values, "T5_US_METRIC_UNITS") == quint16(sysInt(values, "P1_US")) ? QStringLiteral("gals")
                                                                                      : QStringLiteral("liters");
    } else if (a == QLatin1String("PLS_SPECIAL_1")) {
        // Tested without a sign, so a negative value also reads N/A.
        if (uv > 999) {
            text = QStringLiteral("N/A");
            return;
        }
        fmt(f, {qint64(v)});
    } else if (a == QLatin1String("SNUMERIC")) {
        fmt(f, {qint64(v)});
    } else if (a == QLatin1String("S_1DECPT") || a == QLatin1String("S_2DECPT")) {
        const bool one = a == QLatin1String("S_1DECPT");
        const int d = one ? 10 : 100;
        const int whole = v / d, part = v % d;
        const QString pattern = one ? QStringLiteral("%d.%01d") : QStringLiteral("%d.%02d");
        // The minus sign is written separately because a whole part of 0 cannot carry it: -5 with
        // one decimal gives 0 and -5, shown as -0.5.
        if (whole < 0 || part < 0)
            fmt(QLatin1Char('-') + pattern, {qint64(-whole), qint64(-part)});
        else
            fmt(pattern, {qint64(whole), qint64(part)});
    } else if (a == QLatin1String("STRING")) {
        fmt(f, {value.text()});
        // Compared after formatting, so the test sees the padding the format string adds; exactly
        // 20 blanks become an exclamation mark.
        if (text == QString(20, QLatin1Char(' ')))
            text = QStringLiteral("!");
    } else if (a == QLatin1String("SELECTION_2") || a == QLatin1String("SELECTION_1") ||
               a == QLatin1String("SELECTION_0")) {
        // The digit in the type name is the value of the first list entry, so 2 gives index 0
        // under SELECTION_2. A smaller value wraps to a large index, for example 1 to 65535, which
        // the range test of getStrFromUserSelTypes is there to catch.
        quint16 index = uv;
        if (a == QLatin1String("SELECTION_2"))
            index = quint16(v - 2);
        else if (a == QLatin1String("SELECTION_1"))
            index = quint16(v - 1);
        else if (dispType == QLatin1String("UYESNO") && v > 1)
            index = 1;
        getStrFromUserSelTypes(text, index, dispType, u, values);
        return;
    } else if (a == QLatin1String("SELECTION_CODED")) {
        text = QString::number(v);
        return;
    } else if (a == QLatin1String("SERIALNUM")) {
        quint32 v32 = 0;
        if (!value.u32(v32)) {
            text = kInvalidValue;
            return;
        }
        KSysTabledb *systab = Kdbmgr::getSysTableDb();
        // The top byte is the type number, the next the subtype index and the low 16 bits the
        // serial: 0x05020064 is type 5, SUBTYPE_PN02, serial 000100.
        const unsigned index = (v32 >> 16) & 0xFF;
        QString name, pn, volt;
        // The order of the lookups matters: the first turns the type number into the system name
        // under which the other two search. The chain stops at the first failure.
        const bool found =
            systab &&
            systab->lookupStrVal(KSysTypeVer(QStringLiteral("SYS_TYPE"), QStringLiteral("0")),
                                 QString::number(v32 >> 24), name, false) &&
            systab->lookupStrVal(KSysTypeVer(name, QStringLiteral("1")),
                                 QStringLiteral("SUBTYPE_PN%1").arg(index, 2, 10, QLatin1Char('0')), pn, false) &&
            systab->lookupStrVal(KSysTypeVer(name, QStringLiteral("1")),
                                 QStringLiteral("SUBTYPE_VOLTAGE%1").arg(index, 2, 10, QLatin1Char('0')), volt, false);
        const QString serial = QStringLiteral("%1").arg(v32 & 0xFFFF, 6, 10, QLatin1Char('0'));
        // The three texts are filled in by one call, so a percent sign in one of them is not taken
        // for a placeholder.
        if (found && dispType == QLatin1String("SERIALNUM"))
            text = QStringLiteral("%1 SN:%2%3").arg(volt, pn, serial);
        else if (found && dispType == QLatin1String("SERIALNUM_ALT"))
            text = pn + serial;
        else if (found && dispType == QLatin1String("PRODUCT_TYPE"))
            text = volt;
        else
            text = QStringLiteral("ERROR: Argument type (%1) unknown!").arg(a);
    } else if (a == QLatin1String("TIME") || a == QLatin1String("UTIME")) {
        // The first part does not wrap: 90 gives 01:30 and 1500 gives 25:00.
        text = QStringLiteral("%1:%2").arg(uv / 60, 2, 10, QLatin1Char('0')).arg(uv % 60, 2, 10, QLatin1Char('0'));
    } else if (a == QLatin1String("UDATE") || a == QLatin1String("UEURO_DATE")) {
        // Reached for UDATE as an argument type; a display type of that name has already been
        // handled with slashes in FormatSpecial.
        text = dateText(uv, a == QLatin1String("UEURO_DATE"), false, QLatin1Char('-'));
    } else if (a == QLatin1String("ULONG") || a == QLatin1String("ULONG2DECPT") || a == QLatin1String("ULONG3DECPT") ||
               a == QLatin1String("ULONG_NWC")) {
        quint32 v32 = 0;
        if (a == QLatin1String("ULONG_NWC")) {
            // Joins two 16-bit words, high word first, instead of reading a 32-bit value: words 1
            // and 2 give 65538.
            quint16 hi = 0, lo = 0;
            if (!value.word(0, hi) || !value.word(1, lo)) {
                text = kInvalidValue;
                return;
            }
            v32 = (quint32(hi) << 16) | lo;
        } else if (!value.u32(v32)) {
            text = kInvalidValue;
            return;
        }
        if (a == QLatin1String("ULONG2DECPT"))
            fmt(f, {qint64(v32 / 100), qint64(v32 % 100)});
        else if (a == QLatin1String("ULONG3DECPT"))
            fmt(f, {qint64(v32 / 1000), qint64(v32 % 1000)});
        else
            fmt(f, {qint64(v32)});
    } else if (a == QLatin1String("VERSION_KYVA")) {
        // The first matching option decides the letter; without one a blank stays at the end.
        // Value 207 gives v2.07 followed by the letter.
        QChar letter = QLatin1Char(' ');
        if (valueOf(values, "T7_QUORIN") != 0)
            letter = QLatin1Char('N');
        else if (sys.GetSystemType() == QLatin1String("VEXARD") && sys.GetVersionNumber() >= 160 &&
                 valueOf(values, "T7_NOBW") != 0)
            letter = QLatin1Char('C');
        text = QStringLiteral("v%1.%2%3").arg(uv / 100).arg(uv % 100, 2, 10, QLatin1Char('0')).arg(letter);
    } else if (a == QLatin1String("WEEKDAY")) {
        QString weekList, dayList;
        // The comma expressions keep the chain going after getFieldStr, whose result is not
        // tested. The names of both lists come from the UNITS fields of two other display types.
        const bool lists = disp->findDisplayType(sys, QStringLiteral("WEEK")) &&
                           (disp->getFieldStr(KDisplaydb::UNITS, weekList), true) &&
                           disp->findDisplayType(sys, QStringLiteral("DAY")) &&
                           (disp->getFieldStr(KDisplaydb::UNITS, dayList), true);
        if (!lists) {
            text = QStringLiteral("ERROR!");
            return;
        }
        // Zero stands for a single entry of the week list. Otherwise the low byte picks the week
        // and the high byte the day: 0x0302 is week entry 2 and day entry 3.
        if (v == 0) {
            getStrFromUserSelTypes(text, 0, dispType, weekList, values);
        } else {
            QString week, day;
            getStrFromUserSelTypes(week, uv & 0xFF, dispType, weekList, values);
            getStrFromUserSelTypes(day, uv >> 8, dispType, dayList, values);
            text = week + QLatin1Char('/') + day;
        }
        return;
    } else {
        text = QStringLiteral("ERROR: Argument type (%1) unknown!").arg(a);
    }

    // 6. Units.
    if (ok && withUnits)
        zenAppendUnits(text, u);
}

// Returns true when the text is final, including units, since the caller then skips its own units
// step. On false the text is untouched and the argument type rules take over. The value v has
// already been scaled.
bool KVarDspEng::FormatSpecial(QString &text, const QString &d, const KSysTypeVer &sys, qint16 v, const KValueAddr &,
                               bool appendUnits, KSystemTbl &values)
{
    const QString &type = sys.GetSystemType();
    const quint16 uv = quint16(v);
    QString units;
    if (d == QLatin1String("IN_VAC") || d == QLatin1String("CM_VAC")) {
        // Other system types fall back to the argument type rules for these names.
        if (type != QLatin1String("VXD") && type != QLatin1String("VXDE"))
            return false;
        text = QString::number(-int(v));
        units = d == QLatin1String("IN_VAC") ? QStringLiteral(" \" Vac") : QStringLiteral(" cm Vac");
    } else if (d == QLatin1String("PPM_CONT")) {
        if (type != QLatin1String("VXA") || valueOf(values, "PC_OPT_C1") != 0)
            return false;
        if (v == 0 || v > 60) {
            text = v == 0 ? QStringLiteral("LOW") : QStringLiteral("HIGH");
            return true;
        }
        text = QStringLiteral("%1.%2").arg(v / 10).arg(v % 10);
        units = QStringLiteral(" ppm Cl");
    } else if (d == QLatin1String("URESETYPE")) {
        // Only 0 has a fixed text; other values go on to the rule for their argument type.
        if (v != 0)
            return false;
        text = QStringLiteral("Default Startup");
        return true;
    } else if (d == QLatin1String("GDATE") || d == QLatin1String("UDATE")) {
        // The option for day-first dates is consulted for these four system types alone; the rest
        // show the month first. The units built below spell out the order used.
        bool dayFirst = false;
        if (type == QLatin1String("VXB") || type == QLatin1String("VXB_E") || type == QLatin1String("VXBF") ||
            type == QLatin1String("VXC"))
            dayFirst = valueOf(values, "PC_OPT_B3") != 0;
        const bool full = d == QLatin1String("GDATE");
        text = dateText(uv, dayFirst, full, QLatin1Char('/'));
        units = dayFirst ? QStringLiteral(" dd/mm/") : QStringLiteral(" mm/dd/");
        units += full ? QStringLiteral("ccyy") : QStringLiteral("yy");
    } else if (d == QLatin1String("DOW_STRING")) {
        if (v == 0) {
            text = QStringLiteral("disabled");
            return true;
        }
        static const char *const kDays[] = {"Sun ", "Mon ", "Tu ", "Wed ", "Th ", "Fri ", "Sat"};
        text.clear();
        // Bit 0 is Sunday: 0x22 has bits 1 and 5 set and gives Mon and Fri.
        for (int bit = 0; bit < 7; ++bit)
            if (uv & (1u << bit))
                text += QLatin1String(kDays[bit]);
        return true;
    } else if (d == QLatin1String("CNSMPTN_RATE") || d == QLatin1String("CNSMPTN_LBS") ||
               d == QLatin1String("CNSMPTN_KG_RATE") || d == QLatin1String("CNSMPTN_KG")) {
        // Must be tested before the multiplication, which would turn this marker into an ordinary
        // amount.
        if (uv == 0xFFFF) {
            text = QStringLiteral("Not Available");
            return true;
        }
        // Computed in 32 bits, as the product can exceed 16. A value of 150 gives 3000 for pounds,
        // shown as 3,000, and 1500 for kilograms.
        const quint32 c = quint32(uv) * (d.startsWith(QLatin1String("CNSMPTN_KG")) ? 10u : 20u);
        text = c < 1000 ? QStringLiteral("%1 ").arg(c)
                        : QStringLiteral("%1,%2 ").arg(c / 1000).arg(c % 1000, 3, 10, QLatin1Char('0'));
        // The caller's units are not passed in, so they are read again from the entry of this
        // display type.
        KDisplaydb *disp = Kdbmgr::getDisplayDb();
        if (disp && disp->findDisplayType(sys, d))
            disp->getFieldStr(KDisplaydb::UNITS, units);
    } else if (d == QLatin1String("NCVXW_LBS") || d == QLatin1String("NCVXW_KG")) {
        // Signed here, with no marker for an unavailable value. Negative amounts are below 1000
        // and so print without a comma.
        const int c = int(v) * (d == QLatin1String("NCVXW_KG") ? 10 : 20);
        text = c < 1000 ? QStringLiteral("%1 ").arg(c)
                        : QStringLiteral("%1,%2 ").arg(c / 1000).arg(c % 1000, 3, 10, QLatin1Char('0'));
        KDisplaydb *disp = Kdbmgr::getDisplayDb();
        if (disp && disp->findDisplayType(sys, d))
            disp->getFieldStr(KDisplaydb::UNITS, units);
    } else if (d == QLatin1String("BINARY")) {
        text.clear();
        // Highest bit first with a blank between the bytes: 0x0105 gives 00000001 00000101.
        for (int bit = 15; bit >= 0; --bit) {
            text += (uv & (1u << bit)) ? QLatin1Char('1') : QLatin1Char('0');
            if (bit == 8)
                text += QLatin1Char(' ');
        }
        return true;
    } else {
        return false;
    }
    if (appendUnits)
        zenAppendUnits(text, units);
    return true;
}

// Loads a list at its first use and keeps it under its name. A list that could not be loaded is
// kept as an empty one, so the message box is not repeated and later calls give the lookup error.
void KVarDspEng::getStrFromUserSelTypes(QString &text, quint16 index, const QString &dispType, const QString &listName,
                                        KSystemTbl &values)
{
    auto it = m_lists.find(listName);
    if (it == m_lists.end()) {
        QStringList items;
        loadUserSelList(listName, items);
        it = m_lists.insert(listName, items);
    }
    const QStringList &items = it.value();
    if (index >= items.size()) {
        KActivityLog::Write(QStringLiteral("Error in ::getStrFromUserSelTypes() - %1 %2 (indx=%3).")
                                .arg(dispType, listName)
                                .arg(index));
        text = QStringLiteral("Lookup error");
        return;
    }
    // Works on a copy, so the cached entry keeps its macros and they are expanded with the current
    // values at each call. Stripping comes first, and expansion runs only if macro marks remain.
    text = items[index];
    Kdbmgr::stripLabelMacros(text, QStringLiteral("$$*"));
    if (text.contains(QLatin1String("$$")))
        Kdbmgr::expandLabelMacros(&values, text);
}

// Collects the values of consecutive records whose attribute starts with the list name. Their
// order in the table becomes the selection index, so reordering records changes what a value
// displays.
void KVarDspEng::loadUserSelList(const QString &listName, QStringList &items)
{
    items.clear();
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    const KSysTypeVer lists(QStringLiteral("USTYPE"), QStringLiteral("0"));
    if (!sys || listName.isEmpty() || !sys->seekFirst(lists, listName, true)) {
        zenMessageBox(QStringLiteral("Cannot find User Selection List in vardspen!"), QStringLiteral("Debug"),
                      MB_TASKMODAL);
        return;
    }
    // Leaves the list empty if the record found belongs to another system.
    if (!sys->isCurrentSystem(lists))
        return;
    QString attribute, value;
    // The search has already placed the table on the first entry, so it is read before moving on.
    // The first attribute with another prefix ends the list.
    do {
        sys->getField(KSysTabledb::ATTRIBUTE, attribute);
        if (!attribute.startsWith(listName, Qt::CaseInsensitive))
            break;
        sys->getField(KSysTabledb::VALUE, value);
        items << value;
    } while (sys->moveNextSameSystem(lists));
}
