/*
 * Answers questions about a variable's code: its display type, its text, its scaling, its width
 * and the lists it belongs to; it also converts calendar days. A code leads through the codes
 * table to a display type, which may be a selection that the value of another variable decides.
 * Scale and offset may likewise come from variables, so scaling can call itself, with a depth that
 * ends the recursion. These steps share the single current row of the display-type reader, so a
 * row has to be found again after anything that may have moved it.
 */
#include "datadict/KMib.h"

#include "common/KActivityLog.h"
#include "datadict/KCodesLists.h"
#include "datadict/KCodesdb.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/KVarDspEng.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

namespace {

// Day 1 is 1 January 1853: the Julian day number of day 0.
constexpr qint64 kJulianDayOfDayZero = 2397854;
// A scale or offset may come from a variable whose own display type is
// scaled from another variable; a database whose variables refer to each
// other ends here instead of recursing without end.
constexpr int kMaxScaleDepth = 4;
// Selection display types may select selection types; at most this many steps.
constexpr int kMaxSelectionSteps = 8;

void report(KSystemTbl &values, const QString &text, const QString &caption)
{
    KActivityLog::Write(text);
    values.reportError(text, caption, MB_TASKMODAL);
}

quint16 codeOf(KSystemTbl &values, const QString &name)
{
    KCodesdb *db = Kdbmgr::getCodesDb(values.GetSysTypeVer());
    // Without a codes table, or for an unknown name, the code is 0, and the callers go on to read
    // the value of code 0.
    return db ? db->getHexValForCodeStr(name, true) : 0;
}

} // namespace

KMib::KMib() : m_engine(std::make_unique<KVarDspEng>()) {}

KMib::~KMib()
{
    // The map owns the lists, so references handed out by the code-list methods end with this
    // object.
    qDeleteAll(m_codesLists);
}

// ---- display types ------------------------------------------------------

void KMib::getDispType(KSystemTbl &values, quint16 code, QString &dispType)
{
    const KSysTypeVer &sys = values.GetSysTypeVer();
    KCodesdb *db = Kdbmgr::getCodesDb(sys);
    QString name;
    // On either error the caller's dispType keeps what it held before, so callers start with an
    // empty string.
    if (!db || !db->lookupDispTypeForHexVal(code, name)) {
        report(values,
               QStringLiteral("Error (2) in search in KMib; Code = %1  Str=%2 (%3 %4)")
                   .arg(code, 4, 16, QLatin1Char('0'))
                   .arg(QString(), sys.GetSystemType(), sys.GetSystemVersion()),
               QStringLiteral("Error"));
        return;
    }
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    if (name.isEmpty() || !disp || !disp->findDisplayType(sys, name)) {
        report(values,
               QStringLiteral("Error (1) in search in KMib; Str=%1 code=0x%2 (%3 %4)")
                   .arg(name)
                   .arg(code, 4, 16, QLatin1Char('0'))
                   .arg(sys.GetSystemType(), sys.GetSystemVersion()),
               QStringLiteral("Error"));
        return;
    }
    // May replace the name by the type selected; the display cursor then stands on the row of that
    // type.
    resolveSelectionType(values, name, code);
    dispType = name;
}

void KMib::resolveSelectionType(KSystemTbl &values, QString &dispType, quint16 code)
{
    const KSysTypeVer &sys = values.GetSysTypeVer();
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    KSysTabledb *systab = Kdbmgr::getSysTableDb();
    if (!disp || !systab)
        return;
    QString name = dispType;
    // Each round reads the current selection row: ARGTYPE leads to the selector variable, and
    // UNITS with that variable's value forms the key of the next type. The caller's name is
    // replaced only at the end or by RAW_DEC, so the other early returns leave it unchanged.
    for (int step = 0; name.startsWith(QLatin1String("USELECTION")); ++step) {
        if (step >= kMaxSelectionSteps) {
            KActivityLog::Write(
                QStringLiteral("KMib::resolveSelectionType - selection types select each other [%1]").arg(dispType));
            return;
        }
        if (!disp->findDisplayType(sys, name))
            return;
        QString argType, units;
        disp->getFieldStr(KDisplaydb::ARGTYPE, argType);
        disp->getFieldStr(KDisplaydb::UNITS, units);
        QString selector;
        if (!systab->lookupStrVal(sys, argType, selector, true))
            return;
        int s = 0;
        if (argType == QLatin1String("vxw_sel")) {
            // Codes are taken in blocks of 64, and the block number from 1 completes the selector
            // name: code 0x2085 lies in block 3, so "03" is appended.
            const QString composed =
                selector + QStringLiteral("%1").arg(((code >> 6) & 63) + 1, 2, 10, QLatin1Char('0'));
            s = values.getValue(codeOf(values, composed));
            KActivityLog::Write(QStringLiteral("dtypesel2=%1  ext=%2").arg(composed).arg(s));
        } else if (argType == QLatin1String("pls_sel") || argType == QLatin1String("plm_units_sel")) {
            int d = 48;
            if (sys.GetSystemType() != QLatin1String("NCVXW") && sys.GetVersionNumber() >= 20)
                d = 80;
            // The low 12 bits are divided into blocks of 48 or 80 codes. For 0x1065 they are 101,
            // which gives 2 + 76 = 78 with blocks of 48 and 1 + 76 = 77 with blocks of 80.
            const QString composed =
                selector + QStringLiteral("%1").arg((code & 0xFFF) / d + 76, 2, 10, QLatin1Char('0'));
            s = values.getValue(codeOf(values, composed));
        } else {
            quint16 c = codeOf(values, selector);
            // Nodes lie 0x80 codes apart, and the selector found is that of the first one. For
            // code 0x2190 and selector 0x2005 the node part is 0x180, so 0x2185 is read.
            if (sys.GetSystemType() == QLatin1String("NMVEXAR") && (code >> 12) == 2 && (c >> 12) == 2)
                c = quint16(c + (code & 0xF80)); // the same node's selector
            s = values.getValue(c);
            // The suffix tells from which number the selector counts: a value of 3 gives key 1 for
            // USELECTION_2, 3 for USELECTION_0 and 2 for the others.
            if (name.startsWith(QLatin1String("USELECTION_2")))
                s -= 2;
            else if (!name.startsWith(QLatin1String("USELECTION_0")))
                s -= 1;
        }
        QString next;
        // The key may be stored with a plain or a two-digit number, so for units "ABC" and value 5
        // "ABC.5" is tried before "ABC.05".
        if (!systab->lookupStrVal(sys, units + QLatin1Char('.') + QString::number(s), next, false) &&
            !systab->lookupStrVal(sys, units + QStringLiteral(".%1").arg(s, 2, 10, QLatin1Char('0')), next, true)) {
            dispType = QStringLiteral("RAW_DEC");
            // The cursor is moved as well, so that a caller reading fields next gets the row of
            // RAW_DEC.
            disp->findDisplayType(sys, dispType);
            return;
        }
        if (!disp->findDisplayType(sys, next)) {
            report(values,
                   QStringLiteral("Error (3) in search in mib; Str=%1 (%2 %3)")
                       .arg(next, sys.GetSystemType(), sys.GetSystemVersion()),
                   QStringLiteral("Error"));
            return;
        }
        // The name is read back from the row just found, and the loop tests it again because it
        // may be another selection type.
        disp->getFieldStr(KDisplaydb::DTYPE, name);
    }
    dispType = name;
}

void KMib::formatValue(const KValueAddr &value, int dataType, const QString &dispType, QString &text,
                       KSystemTbl &values, bool appendUnits)
{
    m_engine->FormatValue(value, dataType, dispType, text, values, appendUnits);
}

void KMib::getValueStr(quint16 code, QString &text, KSystemTbl &values, bool appendUnits)
{
    QString dispType;
    getDispType(values, code, dispType);
    // If the display type was not found, its name is still empty here and the value is passed on
    // with that empty name.
    m_engine->FormatValue(values.getaddr(code), values.getDataType(code), dispType, text, values, appendUnits);
}

// ---- scaling ------------------------------------------------------------

void KMib::cparams(int field, int &value, KSystemTbl &values)
{
    cparamsDepth(field, value, values, 0);
}

void KMib::cparamsDepth(int field, int &value, KSystemTbl &values, int depth)
{
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    if (!disp) {
        value = field == KDisplaydb::SCALE ? KDisplaydb::kNotScaled : 0;
        return;
    }
    const int raw = disp->getFieldInt(field);
    // The values -890 to -887 are markers saying that the number comes from a variable; anything
    // else, -999 included, is the number itself.
    if (raw < -890 || raw > -887) {
        value = raw;
        return;
    }
    const bool scale = field == KDisplaydb::SCALE;
    const KSysTypeVer &sys = values.GetSysTypeVer();
    QString dtype;
    disp->getFieldStr(KDisplaydb::DTYPE, dtype);
    // For a display type "TEMP" the system table is asked for "TEMP_SCALE" or "TEMP_OFFSET", and
    // the answer is the name of the variable to read.
    const QString attribute = dtype + (scale ? QStringLiteral("_SCALE") : QStringLiteral("_OFFSET"));
    QString variable;
    KSysTabledb *systab = Kdbmgr::getSysTableDb();
    // A missing entry and too deep a nesting end the same way: an error report and a fixed 1 for a
    // scale or 0 for an offset.
    if (!systab || !systab->lookupStrVal(sys, attribute, variable, true) || depth >= kMaxScaleDepth) {
        const QString text = QStringLiteral("KMib::cparams() - Error looking up %1 (%2 %3)")
                                 .arg(attribute, sys.GetSystemType(), sys.GetSystemVersion());
        report(values, text, QStringLiteral("Debug"));
        value = scale ? 1 : 0;
        return;
    }
    const quint16 c = codeOf(values, variable);
    const quint16 r = values.getValue(c);
    // This marker takes the variable's raw value, unscaled and negated: 40 becomes -40.
    if (raw == -887) {
        value = -int(r);
        return;
    }
    QString varType;
    // An entry such as "ABC_DTYPE" overrides the display type of the variable's own code. Both
    // this and the scaling below may move the display cursor, which is why callers look their row
    // up again.
    if (!systab->lookupStrVal(sys, variable + QStringLiteral("_DTYPE"), varType, false))
        getDispType(values, c, varType);
    // The cast makes unscaled values signed: a raw 0xFFF6 comes back as 65526 and becomes -10.
    // Marker -890 then negates the result, while -889 and -888 keep it.
    int v = qint16(rawToScaledDepth(r, varType, values, depth + 1));
    value = raw == -890 ? -v : v;
}

bool KMib::getScaleAndOffset(const QString &dispType, int &scale, int &offset, KSystemTbl &values)
{
    return getScaleAndOffsetDepth(dispType, scale, offset, values, 0);
}

bool KMib::getScaleAndOffsetDepth(const QString &dispType, int &scale, int &offset, KSystemTbl &values, int depth)
{
    const KSysTypeVer &sys = values.GetSysTypeVer();
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    if (!disp || !disp->findDisplayType(sys, dispType)) {
        report(values,
               QStringLiteral("Error (4) in search in KMib::cparams() %1:%2:%3")
                   .arg(sys.GetSystemType(), sys.GetSystemVersion(), dispType),
               QStringLiteral("Error"));
        return false;
    }
    int s = 0;
    cparamsDepth(KDisplaydb::SCALE, s, values, depth);
    // An unscaled type returns false just as an unknown one does, and scale and offset are left as
    // the caller set them.
    if (s == KDisplaydb::kNotScaled)
        return false;
    // Resolving the scale may have moved the display-type row.
    disp->findDisplayType(sys, dispType);
    int o = 0;
    cparamsDepth(KDisplaydb::OFFSET, o, values, depth);
    scale = s;
    offset = o;
    return true;
}

int KMib::rawToScaled(quint16 raw, const QString &dispType, KSystemTbl &values)
{
    return rawToScaledDepth(raw, dispType, values, 0);
}

int KMib::rawToScaledDepth(quint16 raw, const QString &dispType, KSystemTbl &values, int depth)
{
    int scale = 0, offset = 0;
    // A raw value with the top bit set is returned without scaling, as is a value whose type has
    // no scale.
    if ((raw & 0x8000) || !getScaleAndOffsetDepth(dispType, scale, offset, values, depth))
        return raw;
    return scaleQ15(raw, quint16(scale), offset);
}

int KMib::scaleQ15(quint16 raw, quint16 scale, int offset)
{
    // Raw 32767 stands for the full scale, and adding 16384 rounds the quotient. Scale 1000,
    // offset -40 and raw 16384 give 500 - 40 = 460. With raw at most 32767 the product fits in 32
    // bits.
    return offset + int((quint32(raw) * quint32(scale) + 16384u) / 32767u);
}

quint16 KMib::scaledToRaw(int value, const QString &dispType, KSystemTbl &values)
{
    int scale = 0, offset = 0;
    if (!getScaleAndOffset(dispType, scale, offset, values))
        return quint16(value);
    const quint16 s = quint16(scale);
    if (s == 0) {
        // A scale of 0 (possibly read from the controller) has no inverse.
        KActivityLog::Write(QStringLiteral("KMib::scaledToRaw - scale 0 for %1, value taken unscaled").arg(dispType));
        return quint16(value);
    }
    // Narrowing the difference to 16 bits keeps the product below within 32 bits. Value 460 with
    // offset -40 and scale 1000 gives 500 and then raw 16384, the reverse of scaleQ15.
    const quint32 v = quint32(quint16(value - offset));
    return quint16((v * 32767u + s / 2u) / s);
}

// ---- widths -------------------------------------------------------------

int KMib::numbytes(KSystemTbl &values, quint16 code, bool fixedWidth)
{
    switch (values.getDataType(code)) {
    case KSysTabledb::DT_UINT8:
        return 1;
    case KSysTabledb::DT_UINT16:
        return 2;
    case KSysTabledb::DT_UINT32:
    case KSysTabledb::DT_LDVAR:
        return 4;
    case KSysTabledb::DT_TIMET:
        return 6;
    case KSysTabledb::DT_EDIR_NTRY:
        return 0;
    case KSysTabledb::DT_CHAR:
        // The width of a character variable depends on its display type, which is examined after
        // the switch.
        break;
    default:
        return 0;
    }
    QString d;
    getDispType(values, code, d);
    const int length = int(values.getString(code).size());
    // Shown as ULONG, the variable counts as four bytes whatever the length of its string or the
    // fixedWidth flag.
    if (d == QLatin1String("ULONG"))
        return 4;
    int fixed = 0;
    if (d == QLatin1String("UPHONE_NUM"))
        fixed = 31;
    else if (d == QLatin1String("USTRING") || d == QLatin1String("USTRING2") || d == QLatin1String("URL_STRING"))
        fixed = 41;
    else if (d == QLatin1String("UNETWORK_ADR"))
        fixed = 16;
    else if (d == QLatin1String("ULABEL08"))
        fixed = 9;
    else if (d == QLatin1String("ULABEL12"))
        fixed = 13;
    else if (d == QLatin1String("EMAILSTRING"))
        fixed = 63;
    else if (d.startsWith(QLatin1String("UINT")))
        fixed = 20;
    else {
        values.reportError(
            QStringLiteral(" KMib::numbytes() - more tests needed (0x%1) %2").arg(code, 4, 16, QLatin1Char('0')).arg(d),
            QStringLiteral("Debug"), MB_OK);
        // An unlisted display type yields 0 even when the actual length was asked for.
        return 0;
    }
    // The fixed size comes from the display type, the other from the length of the current string.
    return fixedWidth ? fixed : length;
}

// ---- calendar -----------------------------------------------------------

bool KMib::dateToDayNumber(int month, int day, int year, quint16 &dayNumber)
{
    if (day < 1)
        return false;
    // Two-digit years are split at 32: 31 means 2031 and 32 means 1932.
    if (year < 32)
        year += 2000;
    else if (year < 100)
        year += 1900;
    // The last day allowed, 31 December 2031, has number 65378 and so still fits in 16 bits.
    if (year < 1853 || year > 2031 || month < 1 || month > 12)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limit = kDays[month - 1];
    // Between 1853 and 2031 the year 1900 is the one multiple of four without a 29 February; 2000
    // has it.
    if (month == 2 && year % 4 == 0 && year != 1900)
        limit = 29;
    if (day > limit)
        return false;
    // Julian day number of a Gregorian date.
    const qint64 a = (14 - month) / 12;
    // Years are counted from March, which puts the leap day at the end: January and February
    // become months 10 and 11 of the year before.
    const qint64 y = year + 4800 - a;
    const qint64 m = month + 12 * a - 3;
    const qint64 jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    // For 1 January 1853 the formula gives 2397855, so the day number is 1; 0 never results from a
    // valid date.
    dayNumber = quint16(jdn - kJulianDayOfDayZero);
    return true;
}

bool KMib::dayNumberToDate(quint16 dayNumber, quint16 &month, quint16 &day, quint16 &year, quint8 &weekday)
{
    month = day = year = 0;
    weekday = 0;
    // Day 0 means no date: the outputs stay zero and the result is false.
    if (dayNumber == 0)
        return false;
    const qint64 jdn = qint64(dayNumber) + kJulianDayOfDayZero;
    const qint64 a = jdn + 32044;
    const qint64 b = (4 * a + 3) / 146097;
    const qint64 c = a - 146097 * b / 4;
    const qint64 d = (4 * c + 3) / 1461;
    // By now b counts centuries, d the years within them and e the days since 1 March, from 0.
    const qint64 e = c - 1461 * d / 4;
    const qint64 m = (5 * e + 2) / 153;
    day = quint16(e - (153 * m + 2) / 5 + 1);
    // Month 0 is March here, so 10 and 11 become January and February, and the year line adds the
    // 1 that belongs to them.
    month = quint16(m + 3 - 12 * (m / 10));
    year = quint16(100 * b + d - 4800 + m / 10);
    // Weekdays run from 1 for Sunday to 7 for Saturday: day 1, a Saturday, gives (1 + 5) % 7 + 1 =
    // 7.
    weekday = quint8((dayNumber + 5) % 7 + 1);
    return true;
}

int KMib::convertIndexToFreq(const QString &type, int index)
{
    if (type == QLatin1String("VXE") || type.startsWith(QLatin1String("VXD")) ||
        type.startsWith(QLatin1String("VEXAR"))) {
        zenMessageBox(QStringLiteral("Access [ PC_N_LORES ] directly."), QStringLiteral("Debug"), MB_OK);
        return 1;
    }
    static const char *const kIndexed[] = {"VXA", "VXB", "VXBE", "VXBF", "VXBFC", "VXC"};
    for (const char *t : kIndexed) {
        if (type != QLatin1String(t))
            continue;
        if (index >= 1 && index <= 6)
            return index;
        if (index == 7)
            return 15;
        if (index == 8)
            return 30;
        // An index outside 1 to 8 leaves the loop and ends in the same message and result as an
        // unknown type.
        break;
    }
    zenMessageBox(QStringLiteral("KMib::convertIndexToFreq - not implemented for %1].").arg(type),
                  QStringLiteral("Debug"), MB_OK);
    return 1;
}

void KMib::substituteIndex(QString &text, quint16 index)
{
    // The two placeholders do not contain each other, so their order is free. Index 7 replaces
    // "$u" by "7" and "$02u" by "07".
    text.replace(QLatin1String("$u"), QString::number(index));
    text.replace(QLatin1String("$02u"), QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0')));
}

bool KMib::isValueNonZero(KSessionServices *session, quint16 code)
{
    return session && session->getValue(code) != 0;
}

// ---- code lists ---------------------------------------------------------

KCodesLists *KMib::getCodesLists(const KSysTypeVer &system)
{
    const QString key = system.GetSystemType() + system.GetSystemVersion();
    auto it = m_codesLists.find(key);
    if (it != m_codesLists.end())
        return it.value();
    // Built on first request and then kept for this system type and version, so later calls get
    // the same object.
    auto *lists = new KCodesLists(system);
    m_codesLists.insert(key, lists);
    return lists;
}

namespace {
// Lives as long as the program, so the methods below can return a reference to it when there is no
// site.
const std::vector<quint16> kNoCodes;
}

const std::vector<quint16> &KMib::getNetworkCodesForSite(KSiteServices *site)
{
    return site ? getCodesLists(site->GetSysTypeVer())->getNetworkCodes(site) : kNoCodes;
}

const std::vector<quint16> &KMib::getRmtCodesForSite(KSiteServices *site)
{
    return site ? getCodesLists(site->GetSysTypeVer())->getRmtCodes(site) : kNoCodes;
}

const std::vector<quint16> &KMib::getStatRptCodesForSite(KSiteServices *site)
{
    return site ? getCodesLists(site->GetSysTypeVer())->getStatRptCodes(site) : kNoCodes;
}

int KMib::getRmtCodesOfKind(std::vector<quint16> &codes, quint8 kind, KSiteServices *site)
{
    // Cleared first, so that without a site the caller gets an empty list together with the 0.
    codes.clear();
    return site ? getCodesLists(site->GetSysTypeVer())->getRmtCodesOfKind(codes, kind, site) : 0;
}
