/*
 * Turns controller events into text for the export list and the current-values block. The
 * printEvent forms supply the event's label and a second column, and KEvent::print puts the date
 * before them and the value line beneath. Value texts need the site and its value table from the
 * context, and the shared KMib. print can open message boxes; the guards in the context carry the
 * state of those boxes from one event to the next.
 */
#include "logdb/graphtypes/KEvent.h"

#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

#include <array>

namespace {

// The index is the event number, so the order is fixed: 6 gives "System Reset" and 18, the last,
// "Data Connection".
const std::array<const char *, 19> kSystemEventTexts = {
    "No event (empty)",      "No Dial Tone",          "V/Modem config error",
    "Line is busy",          "Alm Callout Confirmed", "No Answer",
    "System Reset",          "Start Packet",          "Voice Connection",
    "Hi-res checksum error", "Lo-res checksum error", "Value set remotely",
    "Value set via keypad",  "Value set (internal)",  "System value",
    "Event dir rebuilt",     "Event packet erased",   "Event hist re-init",
    "Data Connection"};

QString hexCode(quint16 code)
{
    return QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0'));
}

QString padRight(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), false);
}

// The label of a code. A node variable of a network manager is described
// once, by its first node's row: other nodes fall back to that row.
bool lookupLabel(const KSysTypeVer &system, quint16 code, QString &label, KSystemTbl *values, quint16 &described)
{
    described = code;
    if (Kdbmgr::getLabelForHexVal(system, code, label, values))
        return true;
    if ((code & 0xF000) != 0x2000 || !Kdbmgr::tableExists(Kdbmgr::codesTableName(system)))
        return false;
    const KCodesdb *codes = Kdbmgr::getCodesDb(system);
    const quint16 stride = codes ? codes->GetNodeStride() : 0;
    if (stride == 0)
        return false;
    // With a stride of 128, code 0x2085 has offset 133, and 133 % 128 = 5 leads to 0x2005. A code
    // already in the first node maps to itself and has nothing further to try.
    const quint16 first = quint16(0x2000 + (code & 0x0FFF) % stride);
    if (first == code || !Kdbmgr::getLabelForHexVal(system, first, label, values))
        return false;
    described = first;
    return true;
}

QString systemTypeOf(const KEventTextContext &context)
{
    return context.m_pSite ? context.m_pSite->GetSysTypeVer().GetSystemType() : QString();
}

} // namespace

QDateTime &KEvent::GetDateTime(QDateTime &dateTime) const
{
    quint16 month = 0, day = 0, year = 0;
    quint8 weekday = 0;
    if (m_nDay == 0xFFFF || !KMib::dayNumberToDate(m_nDay, month, day, year, weekday)) {
        dateTime = QDateTime();
        return dateTime;
    }
    dateTime = QDateTime(QDate(year, month, day), QTime(m_nHour, m_nMinute, m_nSecond));
    return dateTime;
}

void KEvent::FormatDateTime(QString &text) const
{
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(m_nHour, 2, 10, QLatin1Char('0'))
                             .arg(m_nMinute, 2, 10, QLatin1Char('0'))
                             .arg(m_nSecond, 2, 10, QLatin1Char('0'));
    quint16 month = 0, day = 0, year = 0;
    quint8 weekday = 0;
    if (m_nDay == 0xFFFF || !KMib::dayNumberToDate(m_nDay, month, day, year, weekday)) {
        text = QStringLiteral("##/##/####    ") + time;
        return;
    }
    text = QStringLiteral("%1/%2/%3    ")
               .arg(month, 2, 10, QLatin1Char('0'))
               .arg(day, 2, 10, QLatin1Char('0'))
               .arg(year, 4, 10, QLatin1Char(' ')) +
           time;
}

// Whole days are counted from kOleDayOffset in signed arithmetic, so earlier days come out
// negative; day 17166 at 06:00 gives 1 + 21600 / 86400.0 = 1.25.
double KEvent::GetTimeValue() const
{
    return double(int(m_nDay) - kOleDayOffset) + (m_nHour * 3600 + m_nMinute * 60 + m_nSecond) / 86400.0;
}

// Compares from day down to second and is false for equal stamps, the strict order that the sorted
// insertion in event line components relies on.
bool KEvent::IsLaterThan(const KEvent &other) const
{
    if (m_nDay != other.m_nDay)
        return m_nDay > other.m_nDay;
    if (m_nHour != other.m_nHour)
        return m_nHour > other.m_nHour;
    if (m_nMinute != other.m_nMinute)
        return m_nMinute > other.m_nMinute;
    return m_nSecond > other.m_nSecond;
}

// Bits 7 to 11 of the code hold the node counted from 0: 0x2085 gives 0x085 >> 7 = 1 and so " (ID
// #2)". Other system types and code ranges leave the label as it is.
void KEvent::AppendNodeId(const QString &systemType, quint16 code, QString &label)
{
    if (systemType != QLatin1String("NMVEXAR") || (code & 0xF000) != 0x2000)
        return;
    label += QStringLiteral(" (ID #%1)").arg(((code & 0x0FFF) >> 7) + 1);
}

// Builds the head line first, then a value line in one of three ways: an error for a code the
// value table rejects, the hex code in place of a label that is not found, or the label with its
// formatted value. An event without a value code gets the head line alone.
void KEvent::print(const QString &label, const QString &column, bool listLine, quint16 number,
                   KEventTextContext &context, QString &text) const
{
    text.clear();
    QString when;
    FormatDateTime(when);
    // The three strings go into one arg() call, so a % sequence inside a label is not taken for a
    // placeholder.
    QString head =
        listLine
            ? QStringLiteral("[%1]    %2    %3    %4\n").arg(number, 3, 10, QLatin1Char('0')).arg(when, column, label)
            : QStringLiteral("%1\r\n    %2    %3\r\n").arg(when, column, label);
    if (m_nValueCode == kNoValueCode) {
        text = head;
        return;
    }
    KSystemTbl *values = context.m_pValues;
    const bool valid = context.m_pSite && values && values->isValidCode(m_nValueCode, false);
    if (!valid) {
        if (!listLine) {
            KEventLogErrorGuard *guard = context.m_pLogErrorGuard;
            // Only the text block asks; a list line just carries the error text, so an export is
            // not stopped by this question. The error line is written whatever the answer.
            if (guard && context.m_pSite && guard->m_nOpenCode == 0 && !guard->m_bNoMoreQuestions) {
                guard->m_nOpenCode = m_nValueCode;
                const int answer = context.m_pSite->SiteMessageBox(
                    invalidCodeText().arg(hexCode(m_nValueCode)) +
                        QStringLiteral(".\nIf there are more errors like this, do you wish to see them?"),
                    QStringLiteral("Event log error"), MB_YESNO | MB_TASKMODAL);
                guard->m_nOpenCode = 0;
                if (answer == IDNO)
                    guard->m_bNoMoreQuestions = true;
            }
            text = head + QStringLiteral("    %1 ERROR! Invalid code\r\n").arg(padRight(hexCode(m_nValueCode), 20));
        } else {
            text = head + QStringLiteral("%1%2 ERROR! Invalid code\n")
                              .arg(QString(35, QLatin1Char(' ')), padRight(hexCode(m_nValueCode), 20));
        }
        return;
    }

    const KSysTypeVer &system = context.m_pSite->GetSysTypeVer();
    QString valueLabel;
    quint16 described = m_nValueCode;
    const bool labelled = lookupLabel(system, m_nValueCode, valueLabel, values, described);
    if (!labelled) {
        const QString message = lookupErrorText().arg(hexCode(m_nValueCode));
        KEventDebugGuard *guard = context.m_pDebugGuard;
        // One box per graph: a cursor drag or an export would otherwise raise one per event.
        if (guard && !guard->m_bBoxShown) {
            // Flag and code are recorded before the box opens, so an event printed while it is up
            // goes to the log, and the code already shown is not logged again for this graph.
            guard->m_bBoxShown = true;
            guard->m_loggedCodes.insert(m_nValueCode);
            context.m_pSite->SiteMessageBox(message, QStringLiteral("Debug"), MB_OK | MB_TASKMODAL);
        } else if (!guard || !guard->m_loggedCodes.contains(m_nValueCode)) {
            if (guard)
                guard->m_loggedCodes.insert(m_nValueCode);
            KActivityLog::WriteForSite(context.m_pSite->GetName(), message);
        }
        valueLabel = hexCode(m_nValueCode);
    }
    // The node number comes from the event's own value code, since the row in described may belong
    // to the first node.
    if (appendsNodeIdToValueLabel())
        AppendNodeId(system.GetSystemType(), m_nValueCode, valueLabel);

    QString valueText;
    KMib *mib = Kdbmgr::getMib();
    if (!labelled) {
        // Without a row there is no display type either: the plain number.
        valueText = values->getDataType(m_nValueCode) == KSysTabledb::DT_CHAR ? QStringLiteral("(not stored)")
                                                                              : QString::number(m_nValue);
    } else if (!mib || mib->numbytes(*values, described, true) > 4) {
        // m_nValue holds 32 bits, so a variable of more than 4 bytes has no complete value here to
        // format.
        valueText = QStringLiteral("(not stored)");
    } else {
        QString dispType;
        mib->getDispType(*values, described, dispType);
        mib->formatValue(KValueAddr::ofU32(m_nValue), values->getDataType(m_nValueCode), dispType, valueText, *values,
                         true);
    }
    // The 35 spaces put the value under the second column: "[001]" and 4 spaces are 9 characters,
    // date and time 22, and 4 more spaces make 35.
    if (listLine)
        text =
            head + QStringLiteral("%1%2 %3\n").arg(QString(35, QLatin1Char(' ')), padRight(valueLabel, 20), valueText);
    else
        text = head + QStringLiteral("    %1 %2\r\n").arg(padRight(valueLabel, 20), valueText);
}

// Without the flag the top four bits are replaced: 0x0123 and 0x2123 both become 0x3123.
quint16 KEventStd::GetLabelCode() const
{
    return (m_nFlags & kFlagFullCode) ? m_nCode : quint16(0x3000 | (m_nCode & 0x0FFF));
}

QString KEventStd::GetLabel(KEventTextContext &context) const
{
    QString label;
    quint16 described = 0;
    if (!context.m_pSite ||
        !lookupLabel(context.m_pSite->GetSysTypeVer(), GetLabelCode(), label, context.m_pValues, described))
        label = QStringLiteral("Unknown");
    // The node number is judged by m_nCode, because the 0x3000 form that GetLabelCode can return
    // would never match; "Unknown" can get the suffix too.
    AppendNodeId(systemTypeOf(context), m_nCode, label);
    return label;
}

void KEventStd::printEvent(quint16 number, KEventTextContext &context, QString &text) const
{
    print(GetLabel(context), IsStart() ? QStringLiteral("START") : QStringLiteral("END"), true, number, context, text);
}

void KEventStd::printEvent(KEventTextContext &context, QString &text) const
{
    print(GetLabel(context), IsStart() ? QStringLiteral("START") : QStringLiteral("END"), false, 0, context, text);
}

QString KEventStd::lookupErrorText() const
{
    return QStringLiteral("KEventStd::printEvent - code lookup error [%1]");
}

QString KEventStd::invalidCodeText() const
{
    return QStringLiteral("KEventStd::printEvent - invalid code [%1]");
}

// Without a value code or a site the text stays empty, so callers must expect no line for such an
// event. The dashes fill the column that standard events use for START or END.
void KEventSys::printEvent(quint16 number, KEventTextContext &context, QString &text) const
{
    text.clear();
    if (m_nValueCode == kNoValueCode || !context.m_pSite)
        return;
    print(GetSystemEventText(context.m_pSite->GetSysTypeVer(), m_nCode), QStringLiteral("-----"), true, number, context,
          text);
}

void KEventSys::printEvent(KEventTextContext &context, QString &text) const
{
    text.clear();
    if (m_nValueCode == kNoValueCode || !context.m_pSite)
        return;
    print(GetSystemEventText(context.m_pSite->GetSysTypeVer(), m_nCode), QStringLiteral("-----"), false, 0, context,
          text);
}

QString KEventSys::lookupErrorText() const
{
    return QStringLiteral("Error in KEventSys::printEvent() [%1]");
}

QString KEventSys::invalidCodeText() const
{
    return QStringLiteral("KEventSys::printEvent - invalid code [%1]");
}

QString GetSystemEventText(const KSysTypeVer &system, quint16 number)
{
    if (number < kSystemEventTexts.size())
        return QString::fromLatin1(kSystemEventTexts[number]);
    QString text;
    KSysTabledb *table = Kdbmgr::getSysTableDb();
    // Hexadecimal digits come out in lower case, hence toUpper(): number 26 looks up
    // "SYS_EVENT_STR_1A".
    const QString key = QStringLiteral("SYS_EVENT_STR_%1").arg(number, 2, 16, QLatin1Char('0')).toUpper();
    if (table && table->lookupStrVal(system, key, text, false))
        return text;
    return QStringLiteral("Unknown");
}
