/*
 * Monitors one controller as a state machine that works in turns: message_TX sends the request of
 * the current step, and Error takes the outcome, has message_RX judge it and starts the next turn.
 * The steps run from the access prompt through permission and setup to active polling, then to
 * clearing the permission and stopping. An active turn serves, in this order, a pause, a
 * permission change, a waiting set, a configuration read or the next poll batch. Boxes and outside
 * calls can change m_state and m_runMode while a request is out, so m_sentState keeps the step
 * that a reply answers.
 */
#include "comm/session/KProxyAgentPoll.h"

#include "comm/KComManager.h"
#include "comm/KSystemTblWire.h"
#include "comm/session/KAlarmModel.h"
#include "comm/session/KPollModel.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

// Resends the engine is given for polls, ordinary sets and the first permission request.
constexpr int kReadResends = 11;
// Clearing the permission is tried briefly: when it goes unanswered, Error moves on to the stop
// without asking the user.
constexpr int kClearResends = 1;
// Sent once, with the engine's long time-out.
constexpr int kNoResends = -1;

const char *const kViewOnlyName = "View Only";

// Error calls this for a nonzero parse status, so 0 has no text of its own and would read as
// "Unknown".
QString pollStatusText(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("Syntax");
    case 2:
        return QStringLiteral("Qualifier unknown");
    case 3:
        return QStringLiteral("Command unknown");
    case 4:
        return QStringLiteral("Read limit exceeded (trying too many reads)");
    case 5:
        return QStringLiteral("Set limit exceeded (trying too many sets)");
    case 6:
        return QStringLiteral("Response too large (buff overflow)");
    case 7:
        return QStringLiteral("Not implemented");
    default:
        return QStringLiteral("Unknown");
    }
}

// Takes the first two bytes, low byte first: 0x2C 0x01 gives 0x012C, which is 300. One byte is
// widened with a zero high byte, and an empty value gives 0.
quint16 low16(const QByteArray &value)
{
    quint16 v = 0;
    if (!value.isEmpty())
        v = quint8(value[0]);
    if (value.size() > 1)
        v = quint16(v | (quint8(value[1]) << 8));
    return v;
}

} // namespace

KProxyAgentPoll::KProxyAgentPoll(KComManager *engine, KProxy *session) : KProxyAgent(session, engine, PollAgent) {}

KProxyAgentPoll::~KProxyAgentPoll()
{
    // Both lists hold plain pointers, and m_pollList may hold the alarm model itself, so they are
    // emptied before that model is destroyed.
    m_monitorLog.Stop();
    // The alarm model must leave its poll value before the session frees it.
    m_pollList.clear();
    m_pendingPollList.clear();
    m_alarmModel.reset();
}

// ---- helpers -------------------------------------------------------------------

quint16 KProxyAgentPoll::codeOf(const QString &name, bool report) const
{
    // A system type without a code table and a name that the table lacks both end as kNoCode, so
    // callers need one test for either case.
    KCodesdb *codes = Kdbmgr::getCodesDb(m_session->getSite()->GetSysTypeVer());
    quint16 code = kNoCode;
    if (!codes || !codes->lookupHexValForCodeStr(name, code, report))
        return kNoCode;
    return code;
}

QString KProxyAgentPoll::labelOf(quint16 code) const
{
    QString label;
    Kdbmgr::getLabelForHexVal(m_session->getSite()->GetSysTypeVer(), code, label, m_values);
    return label;
}

// The set is filled by doStartPolling once the access step has begun. Until then it may be empty,
// and no code counts as a refresh code.
bool KProxyAgentPoll::isRefreshCode(quint16 code) const
{
    return std::find(m_refreshCodes.begin(), m_refreshCodes.end(), code) != m_refreshCodes.end();
}

bool KProxyAgentPoll::isRemoteCode(quint16 code) const
{
    const std::vector<quint16> &codes = Kdbmgr::getMib()->getRmtCodesForSite(m_session->getSite());
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Tells writeMonitorLine which columns to mask. Types starting with NM name these variables with
// the prefix PC_, the others with T4_.
bool KProxyAgentPoll::isAccessCodeVariable(quint16 code) const
{
    // codeOf also returns kNoCode for a name the type lacks, so without this test a switched-off
    // model would match the first missing name.
    if (code == kNoCode)
        return false;
    const bool nm = m_session->GetSystemType().startsWith(QLatin1String("NM"));
    for (const char *key : {"OP", "INSTALLER", "REP", "REP_TEMP", "MGR1", "MGR2"}) {
        const QString name = QString::asprintf(nm ? "PC_%s_CODE" : "T4_%s_CODE", key);
        if (codeOf(name) == code)
            return true;
    }
    return false;
}

// Returns the set status of the first reply entry that carries this code or 0x01A5. A reply
// without such an entry, or without a status for it, gives 0, which callers read as not refused.
int KProxyAgentPoll::setStatusOf(quint16 code) const
{
    for (int i = 0; i < m_parsed.count && i < int(m_parsed.codes.size()); ++i)
        if (m_parsed.codes[size_t(i)] == code || m_parsed.codes[size_t(i)] == 0x01A5)
            return i < int(m_parsed.setStatuses.size()) ? m_parsed.setStatuses[size_t(i)] : 0;
    return 0;
}

QString KProxyAgentPoll::requestText(const QByteArray &frame) const
{
    // Set requests show no value bytes: they may carry a new access code.
    QString text;
    dumpFrame(text, frame);
    return text;
}

// Records the step, the entry count and the frame before handing over to the engine. Error needs
// all three to judge the reply and to log the request that failed.
void KProxyAgentPoll::send(const QByteArray &frame, int resends, int entries)
{
    m_sentState = m_state;
    m_expectedEntries = entries;
    m_lastSent = frame;
    sendRequest(frame, resends);
}

// The flag lets storeReplyValues know, during the first pass, that the console was already
// refreshed with part of the values still unread.
void KProxyAgentPoll::refreshConsole()
{
    m_session->refreshMenuTreeValues();
    m_refreshDone = true;
}

// Reads a number the way a scan conversion would, without running the format. Leading blanks are
// skipped, and the text may go on after the number: "%3u" on "1234" yields 123. The result is
// false for a format that does not match the pattern or a text without digits; formatOk tells the
// two apart.
bool KProxyAgentPoll::scanAccessNumber(const QString &format, const QString &text, quint32 &value, bool *formatOk)
{
    // One conversion and nothing else: a width, an optional h/l size and u, d or i.
    static const QRegularExpression pattern(QStringLiteral("^%([1-9][0-9]?)?(hh|h|l)?([udi])$"));
    const QRegularExpressionMatch m = pattern.match(format.trimmed());
    if (formatOk)
        *formatOk = m.hasMatch();
    if (!m.hasMatch())
        return false;
    // Without a width, 64 characters are allowed, more than the value can need.
    const int width = m.captured(1).isEmpty() ? 64 : m.captured(1).toInt();
    const bool isSigned = m.captured(3) != QLatin1String("u");
    int pos = 0;
    while (pos < text.size() && text[pos].isSpace())
        ++pos;
    bool negative = false;
    int used = 0;
    // A sign uses up one character of the width, so "%3d" on "-123" reads -12.
    if (pos < text.size() && (text[pos] == QLatin1Char('-') || text[pos] == QLatin1Char('+'))) {
        negative = text[pos] == QLatin1Char('-');
        ++pos;
        ++used;
    }
    quint64 number = 0;
    int digits = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give nonsense,
    // hence the limit to ASCII.
    while (pos < text.size() && used < width && text[pos].isDigit() && text[pos].unicode() < 128) {
        // The cap keeps a long run of digits from overflowing 64 bits: the capped number times ten
        // plus a digit still fits.
        number = std::min<quint64>(number * 10 + quint64(text[pos].unicode() - '0'), 0xFFFFFFFFull * 10);
        ++pos;
        ++used;
        ++digits;
    }
    if (digits == 0)
        return false;
    Q_UNUSED(isSigned);
    // A negative number wraps to its 32-bit two's complement, so -1 becomes 0xFFFFFFFF.
    value = negative ? quint32(0u - quint32(number)) : quint32(number);
    return true;
}

// ---- operations of the session -----------------------------------------------------

quint32 KProxyAgentPoll::currentRun() const
{
    return m_session->monitorRunNumber();
}

// Shows a box and reports whether the same monitoring run is still on afterwards. On false the run
// ended while the box was open, and the caller must not go on with its step.
bool KProxyAgentPoll::tell(const QString &text, const QString &caption, unsigned style)
{
    const quint32 run = currentRun();
    ask(text, caption, style);
    return currentRun() == run;
}

bool KProxyAgentPoll::startPolling()
{
    bool started = false;
    runGuarded([&] { started = doStartPolling(); });
    return started;
}

// Looks up the alarm code, then lets message_TX run the access step. True means that this step has
// begun, not that access was granted: that result reaches the session through PollSetupComplete.
bool KProxyAgentPoll::doStartPolling()
{
    if (m_state != P_NotPolling || m_runMode != Idle) {
        ask(QStringLiteral("Error: already polling"), QStringLiteral("Error"), MB_OK);
        return false;
    }
    QString alarmName;
    // Reset before the lookup, so that a type without ALL_ALARM_CODE polls without an alarm model
    // instead of using the code of an earlier run.
    m_alarmCode = kNoCode;
    if (Kdbmgr::getSysTableDb()->lookupStrVal(m_session->getSite()->GetSysTypeVer(), QStringLiteral("ALL_ALARM_CODE"),
                                              alarmName, false))
        m_alarmCode = codeOf(alarmName);
    m_session->clearStatusLines();
    m_runMode = Starting;
    message_TX();
    // message_TX leaves P_NotPolling as soon as it starts the access step. Still being there means
    // that it returned early or that the session was reset meanwhile.
    if (m_state == P_NotPolling)
        return false;
    m_refreshCodes.clear();
    Kdbmgr::getMib()->getRmtCodesOfKind(m_refreshCodes, 2, m_session->getSite());
    return true;
}

// Ends the setup and sends the first poll. The alarm model must exist before message_TX runs,
// because buildPollList adds it to the list; once created, it is kept for later runs.
void KProxyAgentPoll::beginPolling()
{
    m_runMode = Polling;
    m_state = P_Active;
    m_listChanged = true;
    if (!m_alarmModel && m_alarmCode != kNoCode)
        m_alarmModel = std::make_unique<KAlarmModel>(m_alarmCode, m_session);
    runGuarded([&] { message_TX(); });
}

// The list takes effect at the next poll request. Until then m_listChanged keeps a reply still in
// flight from touching the entries of the old list. The models are held as plain pointers, so
// their owner must call forgetModels or hand over another list before freeing them.
void KProxyAgentPoll::setPollList(const std::vector<KPollModel *> &models)
{
    m_pendingPollList = models;
    m_listChanged = true;
}

bool KProxyAgentPoll::queueSet(KPollModel *confirm, quint16 confirmCode, quint16 code, const QByteArray &value,
                               const QString &text, char subCommand, bool longSet)
{
    bool queued = false;
    runGuarded([&] { queued = doQueueSet(confirm, confirmCode, code, value, text, subCommand, longSet); });
    return queued;
}

// Prepares one set and sends nothing: message_TX picks it up in a later active turn. There is a
// single slot, held by m_setPending until rxActive has handled the reply.
bool KProxyAgentPoll::doQueueSet(KPollModel *confirm, quint16 confirmCode, quint16 code, const QByteArray &value,
                                 const QString &text, char subCommand, bool longSet)
{
    if (m_setPending) {
        ask(QStringLiteral("Set Value already in progress.  Please retry."), QStringLiteral("Poll Manager"), MB_OK);
        return false;
    }
    KSystemTblWire tables(*m_values);
    QByteArray frame;
    // Built into a local frame, so a value that cannot be encoded leaves the fields of the set
    // slot as they were.
    if (KBSMP::buildSetOne(code, value, frame, tables, subCommand) == 0)
        return false;
    if (longSet && code == codeOf(QStringLiteral("PC_RE_INIT"))) {
        m_session->showWaitBox(QStringLiteral("This may take several\nminutes and cannot be\naborted."));
        // While this is set, Error passes false as the second argument of parseReply; a set reply
        // ends it. The box itself is closed by storeReplyValues when PC_RE_INIT comes back.
        m_reInitWait = true;
    }
    m_setRequest = frame;
    m_setEntries = 1;
    m_setCode = code;
    m_nSetVal = low16(value);
    m_setPending = true;
    m_setText = text;
    m_longSet = longSet;
    m_confirm = confirm;
    // The model waits for the given confirm code, or for the code being set when none is given.
    // Setting code 20 with confirm code 35 tells the model when 35 changes; with kNoCode it waits
    // for 20.
    m_confirmCode = !confirm ? kNoCode : confirmCode != kNoCode ? confirmCode : code;
    return true;
}

bool KProxyAgentPoll::setValue(quint16 code, const QByteArray &value, const QString &text, char subCommand,
                               bool longSet)
{
    return queueSet(nullptr, kNoCode, code, value, text, subCommand, longSet);
}

bool KProxyAgentPoll::setValueFor(KPollModel *confirm, quint16 code, const QByteArray &value, const QString &text,
                                  char subCommand, bool longSet, quint16 confirmCode)
{
    return queueSet(confirm, confirmCode, code, value, text, subCommand, longSet);
}

bool KProxyAgentPoll::setValues(KPollModel *confirm, const std::vector<quint16> &codes,
                                const std::vector<QByteArray> &values, const QString &text, char subCommand)
{
    bool queued = false;
    runGuarded([&] { queued = doSetValues(confirm, codes, values, text, subCommand); });
    return queued;
}

// Puts several values into one request, pairing codes and values by index. Confirmation follows
// the first code, so a caller wanting to be told of a particular value must put it first.
bool KProxyAgentPoll::doSetValues(KPollModel *confirm, const std::vector<quint16> &codes,
                                  const std::vector<QByteArray> &values, const QString &text, char subCommand)
{
    if (m_setPending) {
        ask(QStringLiteral("Set Value already in progress.  Please retry."), QStringLiteral("Poll Manager"), MB_OK);
        return false;
    }
    if (codes.empty() || codes.size() != values.size())
        return false;
    KSystemTblWire tables(*m_values);
    QByteArray frame;
    if (KBSMP::buildSetMulti(codes.data(), values.data(), int(codes.size()), frame, tables, subCommand) == 0)
        return false;
    m_setRequest = frame;
    // Error passes this count to parseReply, which has to expect one entry for each code set.
    m_setEntries = int(codes.size());
    m_confirm = confirm;
    m_setCode = codes.front();
    m_confirmCode = codes.front();
    m_nSetVal = low16(values.front());
    m_setPending = true;
    m_setText = text;
    m_longSet = false;
    return true;
}

bool KProxyAgentPoll::startSetList()
{
    bool started = false;
    runGuarded([&] { started = doStartSetList(); });
    return started;
}

// Starts the sets listed in m_setListCodes and m_setListValues, which go out one request at a
// time. The first request is built before the slot is taken, so an empty list returns false and
// blocks nothing.
bool KProxyAgentPoll::doStartSetList()
{
    if (m_setPending) {
        ask(QStringLiteral("Set Value already in progress.  Please retry."), QStringLiteral("Poll Manager"), MB_OK);
        return false;
    }
    m_setListIndex = 0;
    if (!nextListSet())
        return false;
    m_setPending = true;
    m_setListActive = true;
    return true;
}

// Loads the next entry of the list into the set slot and returns false once the list is used up.
// Three codes with two values count as two sets.
bool KProxyAgentPoll::nextListSet()
{
    const int count = int(std::min(m_setListCodes.size(), m_setListValues.size()));
    if (m_setListIndex >= count)
        return false;
    const quint16 code = m_setListCodes[size_t(m_setListIndex)];
    const QByteArray &value = m_setListValues[size_t(m_setListIndex)];
    KSystemTblWire tables(*m_values);
    KBSMP::buildSetOne(code, value, m_setRequest, tables, '1');
    m_setEntries = 1;
    m_setCode = code;
    m_nSetVal = low16(value);
    // Raised before the text is made, so that the user sees "1 of 2" for the entry at index 0.
    ++m_setListIndex;
    m_setText = QString::asprintf("Setting parameter %d of %d.", m_setListIndex, count);
    return true;
}

// Only marks the wish. rxActive moves it to ConfigToStart after the next poll reply, message_TX
// then sends the first batch, and the read is over once all codes are in.
bool KProxyAgentPoll::requestConfigRead()
{
    if (m_configRead != ConfigNone)
        return false;
    m_configRead = ConfigRequested;
    return true;
}

void KProxyAgentPoll::pausePolling()
{
    // m_state stays as it is: the active turn looks at the run mode first and reports the pause
    // instead of sending.
    m_runMode = Paused;
    // Nothing in flight (a box is open, say): the pause is reported now.
    runGuarded([&] { message_TX(); });
}

void KProxyAgentPoll::resumePolling()
{
    runGuarded([&] {
        if (m_runMode != Paused) {
            ask(QStringLiteral("Cannot restart polling."), QStringLiteral("Error"), MB_OK);
            return;
        }
        m_runMode = Polling;
        message_TX();
    });
}

void KProxyAgentPoll::stopPolling(bool immediate)
{
    runGuarded([&] { stop(immediate); });
}

// A normal stop clears the permission on the controller first and keeps turns running until that
// is done. An immediate one goes straight to P_StopPolling. While idle or still starting, it does
// nothing.
void KProxyAgentPoll::stop(bool immediate)
{
    switch (m_runMode) {
    case Polling:
    case Paused:
        if (m_session->isWaitBoxShown())
            m_session->closeWaitBox();
        if (!immediate) {
            m_runMode = Stopping;
            m_state = P_ClearPermission;
            // With a read in flight the clear follows its reply.
            message_TX();
            return;
        }
        [[fallthrough]];
    // A second stop, coming while the permission is being cleared, no longer waits for that and
    // ends at once.
    case Stopping:
        // Idle alone does not silence message_TX, which gives up only when the state is
        // P_NotPolling too. The turn below can therefore still report the stop.
        m_runMode = Idle;
        m_state = P_StopPolling;
        message_TX();
        return;
    default:
        return;
    }
}

void KProxyAgentPoll::resetState()
{
    // The log belongs to the monitoring that started it: the next one of the
    // site must not write into it unasked.
    m_monitorLog.Stop();
    // This pair of values is what message_TX and Error test to drop a turn or a late reply of a
    // session that has ended.
    m_runMode = Idle;
    m_state = P_NotPolling;
    m_configRead = ConfigNone;
    m_listChanged = false;
    m_setPending = false;
    m_setListActive = false;
    m_reInitWait = false;
    m_confirm.reset();
    m_currentAccess = kNoCode;
    m_currentPermission = kNoCode;
    m_pendingPermission = kNoCode;
    m_grantedAccess = kNoCode;
    m_errorCount = 0;
}

// Lets go of the session's models before they are freed. The alarm model stays, since this agent
// owns it.
void KProxyAgentPoll::forgetModels()
{
    m_pollList.clear();
    m_pendingPollList.clear();
    // The next turn builds its list afresh (with the alarm model alone), and a
    // reply handled meanwhile touches no entry.
    m_listChanged = true;
    m_requestCursor = 0;
    m_replyCursor = 0;
    m_confirm.reset();
}

// Switches the access variables in the value table at once, while the controller hears of the new
// permission in a later active turn. If it refuses, message_RX puts the previous pair back.
void KProxyAgentPoll::changePermission(quint16 newAccessCode, quint16 newPermissionCode)
{
    // Saved before anything is overwritten: message_RX needs the old pair to undo a refused
    // change.
    m_previousAccess = m_currentAccess;
    m_previousPermission = m_currentPermission;
    if (m_currentAccess != kNoCode)
        m_values->setValue(m_currentAccess, 0);
    m_currentAccess = newAccessCode;
    if (m_currentAccess != kNoCode)
        m_values->setValue(m_currentAccess, 1);
    m_pendingPermission = newPermissionCode;
}

// Between changePermission and the turn that sends the change, the access code is already the new
// one and the permission code still the old one.
void KProxyAgentPoll::getAccessCodes(quint16 &accessCode, quint16 &permissionCode) const
{
    accessCode = m_currentAccess;
    permissionCode = m_currentPermission;
}

// ---- access ----------------------------------------------------------------------

void KProxyAgentPoll::initializeAccess()
{
    // Starts from no access at all: the variables of all levels the type has are set to 0, so that
    // the one granted later is the only one at 1.
    m_currentAccess = kNoCode;
    m_currentPermission = kNoCode;
    m_pendingPermission = kNoCode;
    const QString type = m_session->GetSystemType();
    const int version = m_session->getSite()->GetSysTypeVer().GetVersionNumber();
    if (type == QLatin1String("NCVXW") || type == QLatin1String("NMVXL") || type == QLatin1String("NMVXL2")) {
        QStringList names = {QStringLiteral("T3_VIEWONLY"), QStringLiteral("T3_OP_ACCESS"),
                             QStringLiteral("T3_REP_ACCESS"), QStringLiteral("T3_FAC_ACCESS")};
        // NMVXL has the installer level from version 130 on, NMVXL2 at any version.
        if ((type == QLatin1String("NMVXL") && version >= 130) || type == QLatin1String("NMVXL2"))
            names << QStringLiteral("T3_INSTALLER_ACCESS");
        for (const QString &name : names) {
            const quint16 code = codeOf(name);
            if (code != kNoCode)
                m_values->setValue(code, 0);
        }
        return;
    }
    ask(QStringLiteral("KProxyAgentPoll::initializeAccess not complete"), QString(), MB_TASKMODAL);
}

// Compares an entry with the access code held in the value table; nothing is read from the
// controller here. A type without the variable matches no entry.
bool KProxyAgentPoll::matchAccessCode(const QString &key, quint32 number)
{
    const QString type = m_session->GetSystemType();
    const QString name =
        QString::asprintf(type.startsWith(QLatin1String("NM")) ? "PC_%s_CODE" : "T4_%s_CODE", qPrintable(key));
    const quint16 code = codeOf(name);
    if (code == kNoCode)
        return false;
    const quint16 stored = m_values->getValue(code);
    const quint16 entered = quint16(number);
    if (entered == stored)
        return true;
    // On VEXAR types a stored 0xFFFF is matched by zero, so "R000" passes as the Rep entry there.
    return entered == 0 && stored == 0xFFFF && type.startsWith(QLatin1String("VEXAR"));
}

quint16 KProxyAgentPoll::askAccessCode(QString &levelName, quint16 &accessCode)
{
    quint16 permission = kNoCode;
    runGuarded([&] { permission = promptAccessCode(levelName, accessCode); });
    return permission;
}

// Asks for an access code and returns the permission code to set on the controller, with the
// matching access variable and level name in the two references. The first letter picks the level
// and the digits are checked against it. A wrong number is asked again, up to kMaxTries times;
// cancelling or a letter the type does not accept ends the prompt with kNoCode.
quint16 KProxyAgentPoll::promptAccessCode(QString &levelName, quint16 &accessCode)
{
    const KSysTypeVer &system = m_session->getSite()->GetSysTypeVer();
    const QString type = system.GetSystemType();
    const int version = system.GetVersionNumber();
    KSysTabledb *table = Kdbmgr::getSysTableDb();
    QString filter;
    if (!table->lookupStrVal(system, QStringLiteral("PFILTER"), filter, true)) {
        m_session->logLine(QString::asprintf("PFILTER search failed for %s v%s", qPrintable(type),
                                             qPrintable(system.GetSystemVersion())));
        return kNoCode;
    }
    bool formatOk = false;
    quint32 probe = 0;
    // A trial scan just to learn whether the format is usable, before the user is asked for
    // anything. The number it reads is not used.
    scanAccessNumber(filter, QStringLiteral("0"), probe, &formatOk);
    if (!formatOk) {
        // Only a numeric conversion is taken from the database, never a format to run.
        m_session->logLine(QString::asprintf("PFILTER for %s v%s is not a numeric scan format", qPrintable(type),
                                             qPrintable(system.GetSystemVersion())));
        return kNoCode;
    }
    // Turns a level key into its pair of variables: "OP" gives T3_OP_ACCESS for the console and
    // returns T3_OP_RMTACCESS, the permission for the controller.
    const auto variables = [&](const QString &key, const QString &level) {
        levelName = level;
        accessCode = codeOf(QStringLiteral("T3_%1_ACCESS").arg(key));
        return codeOf(QStringLiteral("T3_%1_RMTACCESS").arg(key));
    };
    static const QRegularExpression threeDigits(QStringLiteral("^[0-9]{3}"));

    for (int tries = 0; tries < kMaxTries; ++tries) {
        zen::PromptRequest request;
        request.prompt = QStringLiteral("Enter access code:");
        request.caption = QStringLiteral("Access Control Manager");
        request.password = true;
        QString entry;
        if (!askText(request, entry))
            return kNoCode;
        // An empty entry that was confirmed, not cancelled, asks for viewing only and needs no
        // code.
        if (entry.isEmpty()) {
            levelName = QString::fromLatin1(kViewOnlyName);
            accessCode = codeOf(QStringLiteral("T3_VIEWONLY"));
            return codeOf(QStringLiteral("T3_RMT_VIEWONLY"));
        }
        const QChar first = entry[0].toUpper();
        // Anything but a digit in front counts as a level letter: "f123" becomes level F with the
        // number part "123".
        const bool lettered = !first.isDigit();
        const QString numberPart = lettered ? entry.mid(1) : entry;
        if (lettered && first != QLatin1Char('F') && first != QLatin1Char('I') && first != QLatin1Char('R'))
            return kNoCode;
        // Installer entries are accepted above version 129, in line with initializeAccess, which
        // knows the installer variable of NMVXL from 130 on.
        if (lettered && first == QLatin1Char('I') && version <= 129)
            return kNoCode;
        if (lettered && first == QLatin1Char('R') && type == QLatin1String("NCVXW"))
            return kNoCode;
        quint32 number = 0;
        // The three leading digits are tested first because the scan alone would also take blanks,
        // a sign or a single digit. "12a" is turned down here and asked again.
        if (numberPart.size() < 3 || !threeDigits.match(numberPart).hasMatch() ||
            !scanAccessNumber(filter, numberPart, number))
            continue;
        // A bare number is an operator code, and only these three types have that level. On others
        // it uses up a try.
        if (!lettered) {
            if ((type == QLatin1String("NCVXW") || type == QLatin1String("NMVXL") || type == QLatin1String("NMVXL2")) &&
                matchAccessCode(QStringLiteral("OP"), number))
                return variables(QStringLiteral("OP"), QStringLiteral("Operator"));
            continue;
        }
        if (first == QLatin1Char('F')) {
            QString factory;
            if (!table->lookupStrVal(system, QStringLiteral("NPCODES"), factory, false)) {
                m_session->logLine(QString::asprintf("NPCODES search failed for %s v%s", qPrintable(type),
                                                     qPrintable(system.GetSystemVersion())));
                return kNoCode;
            }
            quint32 expected = 0;
            // The factory code is scanned with the same format as the entry, so a width in the
            // format cuts both alike.
            if (scanAccessNumber(filter, factory, expected) && expected == number)
                return variables(QStringLiteral("FAC"), QStringLiteral("Factory"));
            continue;
        }
        if (first == QLatin1Char('I')) {
            if (matchAccessCode(QStringLiteral("INSTALLER"), number))
                return variables(QStringLiteral("INSTALLER"), QStringLiteral("Installer"));
            continue;
        }
        if (matchAccessCode(QStringLiteral("REP"), number))
            return variables(QStringLiteral("REP"), QStringLiteral("Rep"));
        // The temporary code is tried after the normal Rep code and leads to the level name "Rep"
        // as well, but with its own pair of variables.
        if (type.startsWith(QLatin1String("VEXAR")) && version > 200 &&
            matchAccessCode(QStringLiteral("REP_TEMP"), number))
            return variables(QStringLiteral("REP_TEMP"), QStringLiteral("Rep"));
    }
    return kNoCode;
}

// Runs the prompt and sends the permission to the controller. Without a permission there is no
// request in flight, so the failed setup is reported to the session right here.
void KProxyAgentPoll::grantAccess()
{
    QString level;
    quint16 access = kNoCode;
    const quint16 permission = promptAccessCode(level, access);
    // The access is applied once the controller has accepted the permission.
    m_grantedLevel = level;
    m_grantedAccess = permission == kNoCode ? kNoCode : access;
    if (permission == kNoCode) {
        m_session->setStatusLine(QStringLiteral("Polling stopped"));
        m_session->PollSetupComplete(false);
        return;
    }
    const QString text = QStringLiteral("Setting permission for %1").arg(labelOf(permission));
    m_session->setStatusLine(text);
    m_session->logLine(text);
    // Set before the reply is in, because message_RX looks up the status of this very code; a
    // refusal clears it again.
    m_currentPermission = permission;
    // sendSetValue does not pass through send, so the step and the frame that Error needs are
    // recorded here by hand.
    m_sentState = m_state;
    sendSetValue(permission, 1, kReadResends);
    m_lastSent = m_setRequest;
}

// ---- the cycle ---------------------------------------------------------------------

void KProxyAgentPoll::message_TX()
{
    // One request at a time: with one in flight, its reply runs the next turn.
    if (m_engine->messageState() != KComManager::StateIdle)
        return;
    // Reset by the session (under a box, say): nothing more to send.
    if (m_state == P_NotPolling && m_runMode == Idle)
        return;
    // Cleared in each turn, so that a set's text does not outlive it; a turn with a set to send or
    // waiting writes it again.
    m_session->setDetailLine(QString());
    switch (m_state) {
    case P_NotPolling:
        m_state = P_SetPermission;
        [[fallthrough]];
    case P_SetPermission:
        initializeAccess();
        // Its box may have outlived the link: no access code for a session that ended.
        if (m_state == P_NotPolling && m_runMode == Idle)
            return;
        grantAccess();
        return;
    // Nothing is sent in this step. Polling goes on when beginPolling moves the state to P_Active.
    case P_Setup:
        m_session->PollSetupComplete(true);
        return;
    case P_ChangePermission:
        m_state = P_Active;
        [[fallthrough]];
    case P_Active:
        break;
    case P_ClearPermission: {
        // With no permission held there is nothing to clear, so the same turn goes on to the stop.
        if (m_currentPermission == kNoCode) {
            m_state = P_StopPolling;
            message_TX();
            return;
        }
        if (pollWhileSetWaits())
            return;
        const QString text = QStringLiteral("Clearing permission for %1").arg(labelOf(m_currentPermission));
        m_session->setStatusLine(text);
        m_session->logLine(text);
        m_sentState = m_state;
        sendSetValue(m_currentPermission, 0, kClearResends);
        m_lastSent = m_setRequest;
        return;
    }
    case P_StopPolling:
        m_session->setStatusLine(QStringLiteral("Polling stopped"));
        m_session->pollStopped();
        return;
    default:
        ask(QStringLiteral("Unknown Poll TX state"), QStringLiteral("Poll Manager"), MB_OK);
        return;
    }

    // The active turn.
    m_session->setStatusLine(QStringLiteral("Active"));
    // Tested ahead of all other work, so a permission change, a set or a configuration read still
    // waiting is kept for after the resume.
    if (m_runMode == Paused) {
        m_session->pollPaused();
        return;
    }
    if (m_pendingPermission != kNoCode) {
        if (pollWhileSetWaits())
            return;
        const quint16 codes[2] = {m_currentPermission, m_pendingPermission};
        const QByteArray values[2] = {KBSMP::valueBytes(0), KBSMP::valueBytes(1)};
        const bool hadPermission = m_currentPermission != kNoCode;
        KSystemTblWire tables(*m_values);
        // Its own frame: a set waiting for its turn keeps its request.
        QByteArray frame;
        // The old permission is cleared and the new one set in one request. With none held, both
        // arrays are entered one place further on, which leaves just the new code with the value
        // 1.
        KBSMP::buildSetMulti(hadPermission ? codes : codes + 1, hadPermission ? values : values + 1,
                             hadPermission ? 2 : 1, frame, tables, '1');
        const QString text =
            QStringLiteral("Changing permissions from %1 to %2")
                .arg(hadPermission ? labelOf(m_currentPermission) : QString(), labelOf(m_pendingPermission));
        m_session->setStatusLine(text);
        m_session->logLine(text);
        m_state = P_ChangePermission;
        // The change is booked before the reply, and message_RX goes back to the previous
        // permission if the controller refuses. Emptying m_pendingPermission makes the request go
        // out once.
        m_previousPermission = m_currentPermission;
        m_currentPermission = m_pendingPermission;
        m_pendingPermission = kNoCode;
        m_setCode = m_currentPermission;
        m_nSetVal = 1;
        send(frame, kNoResends, hadPermission ? 2 : 1);
        return;
    }
    // m_setPending stays set after sending, so a turn run again after an error sends the same set
    // once more; rxActive frees the slot.
    if (m_setPending) {
        if (pollWhileSetWaits())
            return;
        m_session->setDetailLine(m_setText);
        send(m_setRequest, m_longSet ? kNoResends : kReadResends, m_setEntries);
        return;
    }
    if (m_configRead == ConfigToStart) {
        m_session->logLine(QStringLiteral("Starting Config Download"));
        m_sentState = m_state;
        startStatRptCodesRead();
        m_lastSent = m_readRequest;
        return;
    }
    if (m_configRead == ConfigRunning) {
        m_sentState = m_state;
        sendNextBatch();
        m_lastSent = m_readRequest;
        return;
    }
    buildPollRequest();
}

// Returns true when it has already sent a poll for this turn. The caller must then return at once,
// or a second request would follow the one in flight.
bool KProxyAgentPoll::pollWhileSetWaits()
{
    // Answers owed to an earlier set hold every set of the console back (a
    // value set, a set list, the permission change and clearing): the poll
    // goes on meanwhile and the detail line says what the set waits for.
    // Once the engine gives the line up it reports no wait: the set goes to
    // the engine, which fails it with its cause.
    const qint64 wait = m_engine->owedWaitFor('S');
    if (wait <= 0)
        return false;
    m_session->setDetailLine(m_engine->owedWaitText('S', wait));
    buildPollRequest();
    // The read's reply is judged as a poll's, whatever step waits.
    m_sentState = P_Active;
    return true;
}

// Adds the alarm model unless a model of the console already polls its code, which would read it
// twice in a pass. Null entries are taken out last, which is why the search above tests for them.
void KProxyAgentPoll::buildPollList()
{
    m_pollList = m_pendingPollList;
    if (m_alarmModel && m_alarmCode != kNoCode &&
        std::none_of(m_pollList.begin(), m_pollList.end(),
                     [this](KPollModel *model) { return model && model->GetPollCode() == m_alarmCode; }))
        m_pollList.push_back(m_alarmModel.get());
    m_pollList.erase(std::remove(m_pollList.begin(), m_pollList.end(), nullptr), m_pollList.end());
    m_requestCursor = 0;
    m_replyCursor = 0;
}

// Reads the list in a ring, one batch for each call. With five models and the cursor at 3, the
// window holds entries 3, 4, 0, 1 and 2; if four of them are used, the next request starts at (3 +
// 4) % 5 = 2.
void KProxyAgentPoll::buildPollRequest()
{
    if (m_listChanged) {
        buildPollList();
        m_listChanged = false;
        m_firstPass = true;
    }
    const int size = int(m_pollList.size());
    // The window is no longer than the list, so an entry cannot appear twice in one request.
    const int n = std::min(size, kMaxBatchCodes);
    // The reply starts at the entry where this request starts, so the reply cursor is set before
    // the request cursor moves on.
    m_replyCursor = m_requestCursor;
    std::vector<quint16> window;
    std::vector<int> sizes;
    for (int i = 0, at = m_requestCursor; i < n; ++i, at = (at + 1) % size) {
        const quint16 code = m_pollList[size_t(at)]->GetPollCode();
        window.push_back(code);
        sizes.push_back(code == kNoCode ? 0 : replySize(code));
    }
    const int used = nextPollBatch(window, sizes, m_codesToRead);
    // The count includes switched-off models that were passed over, so the cursor gets past them
    // as well. The test keeps an empty list from dividing by zero.
    if (size > 0)
        m_requestCursor = (m_requestCursor + used) % size;
    KBSMP::buildReadList(m_codesToRead.data(), int(m_codesToRead.size()), m_readRequest);
    send(m_readRequest, kReadResends, int(m_codesToRead.size()));
}

// Picks the codes of one read so that its reply stays below kMaxBatchReply. Counting starts at 10
// bytes and each code adds its reply size plus 3: two codes of 2 bytes bring it to 15 and then 20.
// Returns the window entries consumed, which can exceed the codes in the batch.
int KProxyAgentPoll::nextPollBatch(const std::vector<quint16> &window, const std::vector<int> &replySizes,
                                   std::vector<quint16> &batch)
{
    batch.clear();
    int bytes = 10;
    int used = 0;
    for (; used < int(window.size()) && used < kMaxBatchCodes; ++used) {
        const quint16 code = window[size_t(used)];
        // A model switched off is not read: the controller knows no code 0xFFFF.
        if (code == kNoCode)
            continue;
        const int next = bytes + replySizes[size_t(used)] + 3;
        // A code that would reach the limit waits for the next batch, except when the batch is
        // still empty: otherwise it could never be read and the cursor would stay on it.
        if (next >= kMaxBatchReply && !batch.empty())
            break;
        bytes = next;
        batch.push_back(code);
        if (bytes >= kMaxBatchReply) {
            // Too wide for any batch: it goes out alone.
            ++used;
            break;
        }
    }
    return used;
}

// Writes one tab-separated line with the current texts of the list, in list order. Code 1, whose
// arrival triggers the line, gets no column.
void KProxyAgentPoll::writeMonitorLine()
{
    if (!m_monitorLog.BeginLine())
        return;
    QString line;
    for (KPollModel *model : m_pollList) {
        const quint16 code = model->GetPollCode();
        if (code == 1)
            continue;
        line += QLatin1Char('\t');
        // Access codes are masked, so that the log file does not hold them in plain text.
        line += isAccessCodeVariable(code) ? QStringLiteral("*****") : model->GetValueText(false);
    }
    line += QStringLiteral("\r\n");
    m_monitorLog.Write(line);
}

// Puts the values of a reply into the value table and tells the models concerned. Entries of a set
// reply are matched by code; those of a poll are followed along the list with m_replyCursor. A
// callback may replace or empty the list, which m_listChanged shows, so it is tested again after
// each one.
bool KProxyAgentPoll::storeReplyValues()
{
    bool refresh = false;
    const int size = int(m_pollList.size());
    if (m_parsed.kind == KBSMP::ReplySet) {
        const quint16 reInit = codeOf(QStringLiteral("PC_RE_INIT"));
        for (int i = 0; i < m_parsed.count && i < int(m_parsed.codes.size()); ++i) {
            const quint16 code = m_parsed.codes[size_t(i)];
            bool changed = false;
            if (!m_values->storeValue(code, m_parsed.receivedValue(i), changed)) {
                ask(QStringLiteral("Error storing value"), QStringLiteral("Error"), MB_TASKMODAL);
                continue;
            }
            if (m_session->isWaitBoxShown() && code == reInit)
                m_session->closeWaitBox();
            // During the first pass the models are told as the poll reaches them. A confirming
            // model is thus told only of a value that changed after that pass.
            if (m_firstPass || !changed)
                continue;
            if (isRemoteCode(code))
                refresh = true;
            if (m_confirm.get() && code == m_confirmCode) {
                KPollModel *confirm = m_confirm.get();
                // Released before the call, so the model is told once even if its callback leads
                // back into this agent.
                m_confirm.reset();
                confirm->OnValueChanged(true);
            } else if (!m_listChanged) {
                // Walks over a copy, because a callback that leads to forgetModels empties
                // m_pollList under the loop.
                const std::vector<KPollModel *> list = m_pollList;
                for (KPollModel *model : list)
                    if (model->GetPollCode() == code)
                        model->OnValueChanged(true);
            }
        }
        if (refresh)
            refreshConsole();
        return true;
    }

    if (size > 0 && m_parsed.count > 0 && !m_parsed.codes.empty()) {
        // Moves the cursor to the entry of the first code in the reply. After a full circle
        // without a match it is back where it began, so the search ends in any case.
        for (int i = 0; i < size && m_pollList[size_t(m_replyCursor)]->GetPollCode() != m_parsed.codes[0]; ++i)
            if (++m_replyCursor >= size)
                m_replyCursor = 0;
    }
    // Steps to the next entry. Going round the end of the list completes a pass, which is when the
    // flags of the first pass are settled.
    const auto endOfEntry = [&]() {
        if (++m_replyCursor < size)
            return;
        m_replyCursor = 0;
        // Refresh codes that changed in the first pass after the console had been refreshed are
        // answered by one further refresh here, not by one for each code.
        if (m_firstPass && m_refreshDone && m_endOfPassRefresh)
            refresh = true;
        m_firstPass = false;
        m_refreshDone = false;
        m_endOfPassRefresh = false;
    };
    for (int i = 0; i < m_parsed.count && i < int(m_parsed.codes.size()); ++i) {
        const quint16 code = m_parsed.codes[size_t(i)];
        bool changed = false;
        if (!m_values->storeValue(code, m_parsed.receivedValue(i), changed)) {
            ask(QStringLiteral("Error storing value"), QStringLiteral("Error"), MB_TASKMODAL);
            continue;
        }
        // Once the first pass is over, a changed refresh code has the console refreshed at the end
        // of this reply. During that pass it is put off, and only noted if a refresh has already
        // happened.
        if (changed && isRefreshCode(code)) {
            if (!m_firstPass)
                refresh = true;
            else if (m_refreshDone)
                m_endOfPassRefresh = true;
        }
        // A list handed over meanwhile may no longer hold these models.
        if (size == 0 || m_listChanged)
            continue;
        // Models switched off were not asked for.
        for (int k = 0; k < size && m_pollList[size_t(m_replyCursor)]->GetPollCode() == kNoCode; ++k)
            endOfEntry();
        KPollModel *entry = m_pollList[size_t(m_replyCursor)];
        const quint16 polled = entry->GetPollCode();
        // Done ahead of the test for changes, so the alarm display follows each value read and not
        // just the changed ones.
        if (polled == m_alarmCode && polled != kNoCode)
            m_session->setAlarmActive(entry->IsValueNonZero());
        // The cursor stays where it is, so that a later code of this reply can still match the
        // entry.
        if (polled != code)
            continue;
        // A model not yet initialised is told of an unchanged value too: the table may have held
        // that value before the model joined the list.
        if (m_firstPass || changed || !entry->IsInitialised())
            entry->OnValueChanged(true);
        if (m_listChanged)
            continue;
        if (polled == 1)
            writeMonitorLine();
        endOfEntry();
    }
    if (refresh)
        refreshConsole();
    return true;
}

// Stores the reply first and then decides what the next turn will do; message_TX, run by Error
// right after, acts on the flags left here.
void KProxyAgentPoll::rxActive()
{
    // The codes of a configuration read do not follow the poll list, so the base class stores them
    // and the reply cursor is left alone.
    if (m_configRead == ConfigToStart || m_configRead == ConfigRunning)
        KProxyAgent::storeReplyValues();
    else
        storeReplyValues();

    if (m_parsed.kind == KBSMP::ReplySet) {
        if (m_setListActive) {
            // The next set is now in m_setRequest and m_setPending is still true, so the following
            // turn sends it. The slot stays taken for the whole list.
            if (nextListSet())
                return;
            m_setListActive = false;
            m_setPending = false;
            m_setText.clear();
            m_session->setDetailLine(QString());
            m_session->raiseConsoleWindow();
            return;
        }
        m_setText.clear();
        m_session->setDetailLine(QString());
        m_setPending = false;
        m_longSet = false;
        return;
    }
    // The reply just stored was still a poll's. Moving on only now makes the next one the first to
    // be stored as part of the configuration read.
    if (m_configRead == ConfigRequested) {
        m_configRead = ConfigToStart;
    } else if (m_configRead == ConfigToStart || m_configRead == ConfigRunning) {
        m_configRead = ConfigRunning;
        // Progress is counted by the entries received: with a list of 70 codes and a position of
        // 60, a reply of 10 reaches 70 and ends the read.
        m_batchPosition += m_parsed.count;
        if (m_batchPosition >= m_listSize) {
            m_configRead = ConfigNone;
            m_session->raiseConsoleWindow();
        }
    }
}

void KProxyAgentPoll::message_RX(int sentState)
{
    // A stop or pause that came while the request was in flight changed the
    // state: the reply is still judged by the request it answers.
    const bool sameState = sentState == m_state;
    switch (sentState) {
    case P_Active:
        rxActive();
        return;
    case P_SetPermission: {
        const int setStatus = setStatusOf(m_currentPermission);
        // Both the reply as a whole and the status of the permission's own entry must be good
        // before the access variable is switched on.
        if (checkSetResult() && setStatus == 0) {
            if (!m_grantedLevel.isEmpty())
                m_session->logLine(m_grantedLevel + QStringLiteral(" access granted."));
            if (m_currentAccess != kNoCode)
                m_values->setValue(m_currentAccess, 0);
            m_currentAccess = m_grantedAccess;
            if (m_currentAccess != kNoCode)
                m_values->setValue(m_currentAccess, 1);
            // A stop during the request has already chosen the next step, which must not be
            // overwritten with P_Setup.
            if (sameState)
                m_state = P_Setup;
            return;
        }
        // Refused: the level is not granted, and the code is asked again.
        if (setStatus != 0)
            m_session->logLine(QStringLiteral("Permission refused by the controller (set status %1).").arg(setStatus));
        // The state stays P_SetPermission, so the turn that follows this reply prompts for the
        // code again.
        m_currentPermission = kNoCode;
        ask(QStringLiteral("Retry connection attempt?"), QStringLiteral("Connection Manager"), MB_OK);
        return;
    }
    case P_ClearPermission:
        if (checkSetResult() && setStatusOf(m_setCode) == 0) {
            m_currentPermission = kNoCode;
            if (sameState)
                m_state = P_StopPolling;
            return;
        }
        // The state is left at P_ClearPermission and the permission is kept, so the next turn
        // sends the clear once more.
        ask(QStringLiteral("Retry clear access level attempt?"), QStringLiteral("Connection Manager"), MB_OK);
        return;
    case P_ChangePermission: {
        int refused = 0;
        for (int i = 0; i < m_parsed.count && i < int(m_parsed.setStatuses.size()); ++i)
            if (m_parsed.codes[size_t(i)] == m_currentPermission && m_parsed.setStatuses[size_t(i)] != 0)
                refused = m_parsed.setStatuses[size_t(i)];
        if (refused != 0) {
            // The controller kept the old level: so do we.
            m_session->logLine(QStringLiteral("Permission refused by the controller (set status %1).").arg(refused));
            if (m_currentAccess != kNoCode)
                m_values->setValue(m_currentAccess, 0);
            m_currentAccess = m_previousAccess;
            if (m_currentAccess != kNoCode)
                m_values->setValue(m_currentAccess, 1);
            // changePermission switched the access variable before the controller was asked, so
            // access and permission are taken back together.
            m_currentPermission = m_previousPermission;
        }
        refreshConsole();
        if (sameState)
            m_state = P_Active;
        return;
    }
    case P_Setup:
        ask(QStringLiteral("KProxyAgentPoll::message_RX - should not be in this state (P_Setup)"),
            QStringLiteral("Debug"), MB_OK);
        return;
    case P_StopPolling:
        ask(QStringLiteral("KProxyAgentPoll::message_RX - should not be in this state (P_StopPolling)"),
            QStringLiteral("Debug"), MB_OK);
        return;
    default:
        ask(QStringLiteral("Unknown Poll RX state"), QStringLiteral("Poll Manager"), MB_OK);
        return;
    }
}

void KProxyAgentPoll::endOnLinkFailure(const QString &cause)
{
    // The session stops the poll: at once, or after the reply of a request
    // still out (one a download's end resumed polling with, say). A download
    // waiting for the poll's pause records `cause` as its own.
    m_session->abortOnLinkFailure(cause);
}

// Receives the outcome of each request, good or bad: an empty frame means that no answer came, and
// any other is parsed here.
void KProxyAgentPoll::Error(const QByteArray &frame)
{
    // A reply for a session that stopped polling meanwhile.
    if (m_state == P_NotPolling && m_runMode == Idle)
        return;
    m_reply = frame;
    // Copied because message_TX overwrites m_sentState as soon as it sends the next request.
    const int sentState = m_sentState;

    if (frame.isEmpty()) {
        m_errorCount = 0;
        if (m_state == P_ClearPermission && sentState == P_ClearPermission) {
            m_state = P_StopPolling;
            message_TX();
            return;
        }
        if (sentState != m_state) {
            // The request of an earlier step went unanswered: the new step goes on.
            message_TX();
            return;
        }
        const int answer = ask(QStringLiteral("No response from controller; Continue monitoring?"),
                               m_session->GetSiteName(), MB_YESNO | MB_DEFBUTTON2, true);
        // Yes runs the current step again. Any other answer ends the link, with No as the default
        // button.
        if (answer == IDYES)
            message_TX();
        else
            endOnLinkFailure(QStringLiteral("No response from controller"));
        return;
    }

    // At least one entry is expected, even if the request carried no codes.
    const int status = parseReply(std::max(m_expectedEntries, 1), !m_reInitWait);
    m_replyKind = m_parsed.kind;
    if (m_parsed.kind == KBSMP::ReplySet)
        m_reInitWait = false;
    if (status == 0) {
        // message_RX must come first: it moves the state and frees or refills the set slot, and
        // message_TX sends what follows from that.
        message_RX(sentState);
        message_TX();
        m_errorCount = 0;
        return;
    }

    m_session->logLine(QStringLiteral("KProxyAgentPoll: In response to this message: ") + requestText(m_lastSent));
    QString reply;
    dumpFrame(reply, frame);
    m_session->logLine(QStringLiteral("Controller replied: ") + pollStatusText(status) + QLatin1Char(' ') + reply);
    // Counts errors in a row, since a good reply resets it. Up to kErrorsBeforeQuestion of them
    // are retried without asking; the next one brings up the box and starts the count anew.
    ++m_errorCount;
    int choice = IDRETRY;
    if (m_errorCount > kErrorsBeforeQuestion) {
        choice = ask(
            QStringLiteral("The controller is returning an error indicating it does not know how to process the last "
                           "request.  Do you wish to Retry it again, Ignore the error and continue, or Abort the "
                           "connection?"),
            QStringLiteral("Error"), MB_ABORTRETRYIGNORE);
        m_errorCount = 0;
    }
    switch (choice) {
    case IDABORT:
        m_session->logLine(QStringLiteral("Communications Error: User chose to abort."));
        endOnLinkFailure();
        return;
    case IDIGNORE:
        m_session->logLine(QStringLiteral("Communications Error: User chose to ignore it."));
        // Ignoring treats the reply as if it had parsed well, so the step it answers is completed
        // as far as its entries allow.
        message_RX(sentState);
        message_TX();
        return;
    default:
        m_session->logLine(QStringLiteral("Communications Error: Trying again."));
        message_TX();
        return;
    }
}
