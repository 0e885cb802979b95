/*
 * Carries out the edits a user starts on a displayed controller value: it asks for the new value,
 * turns it into raw form and hands it to the session's set service. Bind picks the handler for a
 * function name and leaves flags in the model; Edit later checks read-only state, access level and
 * initialisation before it calls the handler. Handlers typically read the current value from the
 * session's table, run a dialog through runOnSession and send through sendFor. A session can end
 * while a dialog is up, so dialog results and unsent commands are checked against its state.
 * MissingData tries many of the same lookups without opening dialogs, and two handlers move whole
 * configurations to and from .cfg files.
 */
#include "console/KSetFunctions.h"

#include "common/KActivityLog.h"
#include "console/KCfgFile.h"
#include "console/KMTSession.h"
#include "console/KMibMenuTree.h"
#include "console/KRTValueModel.h"
#include "console/KSetService.h"
#include "console/KValueEntry.h"
#include "datadict/KCodesdb.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"
#include "shell/KDaySelectors.h"
#include "shell/valueentry/ResetDlg.h"
#include "shell/valueentry/TimeDlg.h"
#include "shell/valueentry/UIListDlg.h"
#include "shell/valueentry/UIStringAlmDlg.h"
#include "shell/valueentry/UIStringDlg.h"
#include "shell/valueentry/UI_Auth_Code_dlg.h"
#include "shell/valueentry/UI_Email_dlg.h"
#include "shell/valueentry/UI_IP_dlg.h"
#include "shell/valueentry/UIampm2TimeDlg.h"
#include "shell/valueentry/UIampmTimeDlg.h"
#include "shell/valueentry/ValueEntryDialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

namespace {

using Function = KSetFunctions::Function;

// Ties a name to the handler it binds. A null name turns the row into a prefix rule: Bind tests
// the start of the text there, and Names prints the prefix in its place.
struct Entry {
    const char *name;
    Function function;
};

// Compared in this order; the first match binds.
const Entry kTable[] = {
    {"value_in", &KSetFunctions::value_in},
    {"select", &KSetFunctions::select},
    {"sel_wd", &KSetFunctions::sel_wd},
    {"ip_address_in", &KSetFunctions::ip_address_in},
    {"ampm_time", &KSetFunctions::ampm_time},
    {"message", &KSetFunctions::message},
    {"email_in_VXDW", &KSetFunctions::email_in_VXDW},
    {"restart", &KSetFunctions::restart},
    {"factory", &KSetFunctions::factory},
    {"recal0pt", &KSetFunctions::recal0pt},
    {nullptr, &KSetFunctions::factoryDefault}, // names beginning "FD_"
    {"factory_dflt", &KSetFunctions::factoryDefault},
    {"alm_select", &KSetFunctions::alm_select},
    {"timeHMS", &KSetFunctions::timeHMS},
    {"timeHM", &KSetFunctions::timeHM},
    {"resetValue", &KSetFunctions::resetValue},
    {"select_DOWs", &KSetFunctions::select_DOWs},
    {"selectLog", &KSetFunctions::selectLog},
    {"ovrdwght_instructions", &KSetFunctions::ovrdwght_instructions},
    {"tw_timeHMS", &KSetFunctions::tw_timeHMS},
    {"genAuthCode", &KSetFunctions::genAuthCode},
    {"logState_in", &KSetFunctions::logState_in},
    {"requestBackupPoll", &KSetFunctions::requestBackupPoll},
    {"downloadVXWConfiguration", &KSetFunctions::downloadVXWConfiguration},
    {"uploadVXWConfiguration", &KSetFunctions::uploadVXWConfiguration},
    {"selectHistFreq", &KSetFunctions::selectHistFreq},
    {"resetHistory", &KSetFunctions::resetHistory},
};

const QString kConfigManager = QStringLiteral("Configuration Manager");
const QString kConnectionManager = QStringLiteral("Connection Manager");
const QString kLoggingManager = QStringLiteral("Logging Manager");

// Goes straight to the shared message service, so it works without a model or session.
// sessionMessage falls back to it when the model has no session.
int box(const QString &text, const QString &caption = QString(), unsigned style = MB_OK)
{
    return zen::MessageBoxService::instance().showMessage(text, caption, style);
}

// Returns the pressed button from either route, so a caller can use it for questions as well as
// for plain notices.
int sessionMessage(KRTValueModel &m, const QString &text, const QString &caption, unsigned style)
{
    KMTSession *session = m.GetSession();
    return session ? session->showMessage(text, caption, style) : box(text, caption, style);
}

// A command confirmed but not sent: the poll paused for a download under
// the question, say. A session that ended meanwhile is told of once, when
// the edit returns.
void tellNotSent(KRTValueModel &m, const QString &text, const QString &caption)
{
    KMTSession *session = m.GetSession();
    if (session && session->HasEnded())
        return;
    sessionMessage(m, text, caption, MB_TASKMODAL);
}

// Runs a dialog of an edit on the values of the model's session. A session
// that ends while it is open closes it, and it counts as cancelled: nothing
// it held is sent.
int runOnSession(KRTValueModel &m, QDialog &dialog, const std::function<int()> &run)
{
    KMTSession *session = m.GetSession();
    // With no session there is nothing that could end under the dialog, so it runs without being
    // registered anywhere.
    if (!session)
        return run();
    // A plain box shown earlier in the same edit is not guarded here, so the session may already
    // be over. The dialog then does not open at all and the caller sees a cancel.
    if (session->HasEnded())
        return QDialog::Rejected;
    // Registration must surround the run exactly: the dialog is usually a local of the caller, and
    // a pointer left behind would outlive it.
    session->AddOpenDialog(&dialog);
    const int result = run();
    // The session outlives the edit (its tree is freed once the edit returns).
    session->RemoveOpenDialog(&dialog);
    // Asked after the dialog has closed, so an OK pressed just before the session ended still
    // becomes a cancel and the handler does not go on to send.
    return session->HasEnded() ? int(QDialog::Rejected) : result;
}

// Serves plain dialogs such as the file chooser. A dialog derived from ValueEntryDialog binds to
// the overload below, its nearer base, and so gets DoModal instead.
int runDialog(KRTValueModel &m, QDialog &dialog)
{
    return runOnSession(m, dialog, [&dialog] { return zen::MessageBoxService::instance().runDialog(dialog); });
}

// The value entry dialogs fill their controls from their inputs first.
int runDialog(KRTValueModel &m, ValueEntryDialog &dialog)
{
    return runOnSession(m, dialog, [&dialog] { return dialog.DoModal(); });
}

// Reads the session's table as it stands now and asks nothing of the controller. Without a session
// the answer is 0, which callers cannot tell from a real 0.
quint16 currentOf(KRTValueModel &m, quint16 code)
{
    KMTSession *session = m.GetSession();
    return session ? session->getValue(code) : 0;
}

// Pads to four lowercase hex digits without a prefix, so 0x2f gives "002f"; the messages that need
// "0x" add it themselves.
QString hex4(quint16 code)
{
    return QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0'));
}

// The three texts stay empty when the type cannot be found, and handlers then fall through their
// comparisons of argType. For selection types, units holds the name of the selection list rather
// than a unit.
struct DisplayInfo {
    QString dispType, argType, units;
};

// The display type of a code as the entry sees it, looked up at the click
// (selection display types follow the current values).
DisplayInfo displayOf(KRTValueModel &m, quint16 code)
{
    DisplayInfo info;
    KMTSession *session = m.GetSession();
    KMib *mib = Kdbmgr::getMib();
    KDisplaydb *disp = Kdbmgr::getDisplayDb();
    if (!session || !mib || !disp)
        return info;
    mib->getDispType(session->getSystemTbl(), code, info.dispType);
    // The two field reads below pass no display type, so they depend on the row this find has just
    // located and must not be moved ahead of it.
    if (!info.dispType.isEmpty() && disp->findDisplayType(session->GetSysTypeVer(), info.dispType)) {
        disp->getFieldStr(KDisplaydb::ARGTYPE, info.argType);
        disp->getFieldStr(KDisplaydb::UNITS, info.units);
    }
    return info;
}

// Formats a given raw value, not the one now in the table; valueCode serves to find the data type.
// For types other than DT_UINT32 the raw value is cut to 16 bits, so 0x12345 would be formatted as
// 0x2345. Without a session or MIB the plain decimal number is returned.
QString formatted(KRTValueModel &m, quint16 valueCode, quint32 raw, const QString &dispType, bool units)
{
    KMTSession *session = m.GetSession();
    KMib *mib = Kdbmgr::getMib();
    if (!session || !mib)
        return QString::number(raw);
    KSystemTbl &values = session->getSystemTbl();
    QString text;
    const int dataType = values.getDataType(valueCode);
    const KValueAddr addr =
        dataType == KSysTabledb::DT_UINT32 ? KValueAddr::ofU32(raw) : KValueAddr::ofWord(quint16(raw));
    mib->formatValue(addr, dataType, dispType, text, values, units);
    return text;
}

// A set that did not go out: the poll paused for a download, or the session
// ended, while the edit's dialog or question was up. The user is told
// `notSent`, unless the session already said why ("Set Value already in
// progress.").
bool sentOrTold(KRTValueModel &m, const KSetService *service, bool queued, const QString &notSent,
                const QString &caption)
{
    // A null service counts as unable to send. If the service could send but still refused, this
    // stays silent and just passes the false on.
    if (!queued && (!service || !service->canSend()))
        tellNotSent(m, notSent, caption);
    return queued;
}

// A value set from an edit of the model, told when it did not go out.
bool sendFor(KRTValueModel &m, const std::function<bool(KSetService &)> &send)
{
    // The callback runs before this returns, at most once, and not at all without a service. That
    // is why callers may capture their own locals by reference. The result says whether the set
    // was accepted for sending, not whether the controller took it.
    auto service = SetServiceOf(m.GetSession());
    return sentOrTold(m, service.get(), service && send(*service),
                      QStringLiteral("Setting %1 was not sent to the controller.  Please retry while the site is "
                                     "monitored.")
                          .arg(m.GetLabelText()),
                      kConnectionManager);
}

// Handlers commonly read the current value from the label code but write to the value code passed
// here. The two may differ, so do not replace one with the other.
bool send16(KRTValueModel &m, quint16 code, quint16 value, const QString &text)
{
    return sendFor(m, [&](KSetService &s) { return s.setValueFor(&m, code, SetBytes16(value), text, '1', false); });
}

bool send32(KRTValueModel &m, quint16 code, quint32 value, const QString &text)
{
    return sendFor(m, [&](KSetService &s) { return s.setValueFor(&m, code, SetBytes32(value), text, '1', false); });
}

bool sendText(KRTValueModel &m, quint16 code, const QString &value, const QString &text)
{
    return sendFor(m, [&](KSetService &s) { return s.setValueFor(&m, code, SetBytesText(value), text, '1', false); });
}

// Returns 0 when there is no session or the name is not found, and callers treat 0 as "no such
// code". A new caller has to test for it before sending.
quint16 codeByName(KRTValueModel &m, const QString &name)
{
    quint16 code = 0;
    if (KMTSession *session = m.GetSession())
        session->lookupCode(name, code, true);
    return code;
}

// Looks the label up for the session's own system type and version; the result is empty without a
// session.
QString labelOf(KRTValueModel &m, quint16 code)
{
    QString label;
    if (KMTSession *session = m.GetSession())
        Kdbmgr::getLabelForHexVal(session->GetSysTypeVer(), code, label, &session->getSystemTbl());
    return label;
}

// The longest text a code holds, 0 when not known.
int maxTextOf(KRTValueModel &m, quint16 code)
{
    KMTSession *session = m.GetSession();
    KMib *mib = Kdbmgr::getMib();
    if (!session || !mib)
        return 0;
    const int bytes = mib->numbytes(session->getSystemTbl(), code, true);
    // One byte of the storage is not counted as text: a code of 31 bytes takes 30 characters. A
    // size of 1 or less gives 0, the mark for an unknown length.
    return bytes > 1 ? bytes - 1 : 0;
}

// The longest text a text code takes, by the rules of the value entry.
int longestTextOf(KRTValueModel &m, quint16 code)
{
    // Just the display type and the storage length are filled in, since those are what the limit
    // is worked out from. The upload passes this to the file parser, so texts from a file meet the
    // same limit as typed ones.
    KValueEntry::EntryType type;
    type.dispType = displayOf(m, code).dispType;
    type.maxText = maxTextOf(m, code);
    return KValueEntry::LongestText(type);
}

// The dialog belongs to the caller, which reads the chosen time back from the same public fields
// after a true result. On false the fields must be ignored and nothing sent. Modes 0, 1 and 2 come
// from timeHMS, tw_timeHMS and timeHM; of these tw_timeHMS alone reads the seconds back.
bool runTimeDlg(KRTValueModel &m, int mode, int hours, int minutes, int seconds, TimeDlg &dlg)
{
    dlg.SetMode(mode);
    dlg.SetText(QStringLiteral("Set %1:").arg(m.GetLabelText()));
    dlg.m_hours = hours;
    dlg.m_minutes = minutes;
    dlg.m_seconds = seconds;
    return runDialog(m, dlg) == QDialog::Accepted;
}

} // namespace

// Follows the order of the table. The prefix row is listed as "FD_", so the result holds no null
// text for it.
QStringList KSetFunctions::Names()
{
    QStringList names;
    for (const Entry &e : kTable)
        names << (e.name ? QString::fromLatin1(e.name) : QStringLiteral("FD_"));
    return names;
}

// True for models bound by an "FD_" name and by "factory_dflt" alike, because both rows share one
// handler. Edit uses this to let a reset through before a value has arrived.
bool KSetFunctions::IsFactoryDefault(Function f)
{
    return f == &KSetFunctions::factoryDefault;
}

// Returns null in two different cases: for the name "NULL", where m_readOnly is set, and for an
// unknown name, where a box is shown. Edit and MissingData tell the two apart by m_readOnly, so
// the flag and the returned function belong together.
KSetFunctions::Function KSetFunctions::Bind(KRTValueModel &model, const QString &name)
{
    // Cleared first, so that a model bound again under another name does not stay read-only from
    // its earlier binding.
    model.m_readOnly = false;
    for (const Entry &e : kTable) {
        if (!e.name) {
            if (!name.startsWith(QLatin1String("FD_")))
                continue;
            int index = 0;
            KMTSession *session = model.GetSession();
            KSysTabledb *sys = Kdbmgr::getSysTableDb();
            // The whole name, prefix included, is the key of the index in the system table. When
            // it cannot be read the index becomes 0, which MissingData reports and factoryDefault
            // answers with a box.
            if (!session || !sys || !sys->LookupIntVal(session->GetSysTypeVer(), name, index, true))
                index = 0;
            // The index carries the meaning of the reset: 0 is "none found", -1 is the whole
            // system, and another number selects one group. The table entries have to fit 16
            // signed bits.
            model.m_factoryDefaultIndex = qint16(index);
            return e.function;
        }
        if (name == QLatin1String(e.name)) {
            // "factory_dflt" needs no lookup: -1 marks a reset of the whole system, for which
            // factoryDefault sends its own fixed value.
            if (e.function == &KSetFunctions::factoryDefault)
                model.m_factoryDefaultIndex = -1;
            return e.function;
        }
    }
    // "NULL" is a valid entry in the data, not an error, so it makes the model read-only without
    // showing a message.
    if (name == QLatin1String("NULL")) {
        model.m_readOnly = true;
        return nullptr;
    }
    sessionMessage(model,
                   QStringLiteral("Cannot find set-function \"%1()\" for code %2.")
                       .arg(name, QString::number(model.GetValueCode(), 16)),
                   QString(), MB_TASKMODAL);
    return nullptr;
}

// A dry run of the lookups that several handlers depend on: the result is empty when nothing was
// found missing, otherwise a short reason. No dialog opens and nothing is sent. When a handler
// starts to need another table entry, its branch here has to follow.
QString KSetFunctions::MissingData(KRTValueModel &m)
{
    const Function f = m.m_setFunction;
    KMTSession *session = m.GetSession();
    // A read-only model lacks its function on purpose and so reports nothing. A model without a
    // session gives the same answer as one without a function.
    if (!f || !session)
        return m.m_readOnly ? QString() : QStringLiteral("no set-function");
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    const auto codeMissing = [&](const QString &name) -> QString {
        quint16 code = 0;
        return session->lookupCode(name, code, false) ? QString() : QStringLiteral("no code %1").arg(name);
    };
    const auto listMissing = [&](const QString &name) -> QString {
        QStringList list;
        const QString type = session->GetSystemType();
        // The same three places, in the same order, as BuildSelectionList uses: the shared USTYPE
        // list, the session's own type and version, then version 1 of the type. The null argument
        // leaves label macros unexpanded, since just the existence of items matters here.
        if (ReadUserSelectionList(list, name, KSysTypeVer(QStringLiteral("USTYPE"), QStringLiteral("0")), nullptr) ||
            ReadUserSelectionList(list, name, session->GetSysTypeVer(), nullptr) ||
            ReadUserSelectionList(list, name, KSysTypeVer(type, QStringLiteral("1")), nullptr))
            return {};
        return QStringLiteral("no selection list '%1' (display type '%2')").arg(name, info.dispType);
    };
    if (f == &value_in) {
        // These types need no number conversion: times go to their own dialogs and strings are
        // sent as text.
        if (info.argType.startsWith(QLatin1String("AMPMTIME")) || info.argType == QLatin1String("STRING"))
            return {};
        // Feeds the text "0" through the real converter to learn whether it knows the argument
        // type. Other errors, such as one about the entry itself, do not count as missing data.
        KValueEntry::EntryType type{info.dispType, info.argType};
        if (info.argType.isEmpty() ||
            KValueEntry::ConvertEntry(QStringLiteral("0"), type).error == KValueEntry::Result::UnknownArgType)
            return QStringLiteral("argument type '%1' of display type '%2' has no entry")
                .arg(info.argType, info.dispType);
        return {};
    }
    if (f == &select || f == &selectHistFreq || f == &resetHistory) {
        // These are the argument types that BuildSelectionList can give a base for. Both lists
        // have to be changed together, or a type would pass here and fail at the click.
        static const QStringList kinds = {QStringLiteral("SELECTION_0"), QStringLiteral("SELECTION_1"),
                                          QStringLiteral("SELECTION_2"), QStringLiteral("BSELECTION"),
                                          QStringLiteral("SELECTION_CODED")};
        if (!kinds.contains(info.argType))
            return QStringLiteral("display type '%1' is no selection").arg(info.dispType);
        return listMissing(info.units);
    }
    // alm_select passes a fixed argument type to BuildSelectionList, so the list itself is all
    // there is to check.
    if (f == &alm_select)
        return listMissing(info.units);
    if (f == &sel_wd)
        return codeMissing(QStringLiteral("PC_CWKDAY"));
    if (f == &ip_address_in)
        return info.argType == QLatin1String("IPADDRESS") || info.argType == QLatin1String("STRING")
                   ? QString()
                   : QStringLiteral("argument type '%1' is no address").arg(info.argType);
    if (f == &email_in_VXDW) {
        KCodesdb *db = Kdbmgr::getCodesDb(session->GetSysTypeVer());
        QString name;
        // The code's name must have at least two characters, because its last two pick the pair of
        // codes that hold the address.
        if (!db || !db->lookupCodeStrForHexVal(m.GetValueCode(), name) || name.size() < 2)
            return QStringLiteral("no code name");
        const QString missing = codeMissing(QStringLiteral("PC_PHONE") + name.right(2));
        return missing.isEmpty() ? codeMissing(QStringLiteral("PC_PAGER") + name.right(2)) : missing;
    }
    if (f == &factoryDefault) {
        // Index 0 means that Bind found no number for the name. Both -1 and a group number go on
        // to need PC_RE_INIT, the code that the reset is written to.
        if (m.m_factoryDefaultIndex == 0)
            return QStringLiteral("no factory-default index");
        return codeMissing(QStringLiteral("PC_RE_INIT"));
    }
    if (f == &message) {
        QString text;
        KSysTabledb *sys = Kdbmgr::getSysTableDb();
        return sys && sys->lookupStrVal(session->GetSysTypeVer(), QStringLiteral("MSG_") + info.dispType, text, false)
                   ? QString()
                   : QStringLiteral("no MSG_%1").arg(info.dispType);
    }
    if (f == &downloadVXWConfiguration || f == &uploadVXWConfiguration) {
        int count = 0;
        KSysTabledb *sys = Kdbmgr::getSysTableDb();
        return sys && sys->LookupIntVal(session->GetSysTypeVer(), QStringLiteral("NUM_STAT_RPT_CODES"), count, false) &&
                       count > 0
                   ? QString()
                   : QStringLiteral("no status-report codes");
    }
    return {};
}

// Takes the level the user has, not the level the value asks for. A level outside 1 to 6, such as
// the 0 that Edit uses without a session, gets the default text.
QString KSetFunctions::AccessDeniedText(int level)
{
    switch (level) {
    case 1:
        return QStringLiteral("View Only Access does not have permission to modify this value.");
    case 2:
        return QStringLiteral("Operator Access does not have permission to modify this value.");
    case 3:
        return QStringLiteral("Manager Access does not have permission to modify this value.");
    case 4:
        return QStringLiteral("Installer Access does not have permission to modify this value.");
    case 5:
        return QStringLiteral("Rep Access does not have permission to modify this value.");
    // Edit shows a text when the user's level is below the required one, so this one appears when
    // a value asks for more than level 6.
    case 6:
        return QStringLiteral("Factory Access Error: Factory should have permission for all values.");
    default:
        return QStringLiteral("Unknown user access level.");
    }
}

// Runs the checks in a fixed order and stops at the first that fails: read-only, access level, a
// bound function, an initialised value. The handler is called last, and its result is passed on if
// the session is still there.
bool KSetFunctions::Edit(KRTValueModel &m)
{
    const QString &label = m.GetLabelText();
    KMTSession *session = m.GetSession();
    // The session may end under any dialog or box of the edit: the user is
    // told once, when the edit returns (an ended session sends nothing),
    // unless the box of the line that went down told already.
    const bool live = session && !session->HasEnded();
    const auto ended = [&] {
        // The end is reported just for a session that was alive when the edit began. One that was
        // absent or over from the start did not end under this edit.
        if (!live || !session->HasEnded())
            return false;
        if (!session->EndWasTold())
            box(QStringLiteral("Monitoring of %1 has ended. Nothing was sent.").arg(session->GetSiteName()), label,
                MB_OK);
        return true;
    };
    // Tested before the access level, so that nobody is asked to raise their level for a value
    // that cannot be edited anyway.
    if (m.m_readOnly) {
        sessionMessage(m, QStringLiteral("Read Only."), label, MB_TASKMODAL);
        return false;
    }
    // Without a session the level is 0, so the edit goes on just when the value requires no more
    // than 0.
    int level = session ? session->getCurrentAccessLevel() : 0;
    // Level 1 is view-only access. The user gets the chance to change level here, and the level
    // that comes back is used for the comparison below; without a service it stays 1.
    if (level == 1) {
        auto service = SetServiceOf(session);
        level = service ? service->changeAccessLevel() : level;
        // The session may have ended during the level change. This has to come before the denial
        // message, or the user would be told of missing rights on a site that is no longer
        // monitored.
        if (ended())
            return false;
    }
    const int required = m.GetSecurityLevel(m.GetSetSecurity());
    if (level < required) {
        sessionMessage(m, AccessDeniedText(level), label, MB_OK);
        return false;
    }
    if (!m.m_setFunction) {
        sessionMessage(m, QStringLiteral("Input function not implmented"), QString(), MB_TASKMODAL);
        return false;
    }
    // Handlers often open on the current value, so a value that has not arrived yet is refused. A
    // factory reset shows no current value and passes, and so does a model whose value code is
    // 0xFFFF.
    if (m.m_initialised || IsFactoryDefault(m.m_setFunction) || m.GetValueCode() == 0xFFFF) {
        const bool result = m.m_setFunction(m);
        // ended() also shows the closing message, so it must run after the handler has returned
        // and its dialogs are gone. A handler's true is dropped if the session ended meanwhile.
        return ended() ? false : result;
    }
    sessionMessage(m, QStringLiteral("Please try again after value is initialized"), label, MB_OK);
    return false;
}

// ---- value_in ----

bool KSetFunctions::value_in(KRTValueModel &m)
{
    // Works in three stages: the current value is formatted for the dialog, the typed text is
    // converted to a raw result, and the kind of that result picks the way it is sent. True means
    // the click was dealt with, which includes a cancel and a refused entry. An argument type that
    // the converter does not know gives false.
    KMTSession *session = m.GetSession();
    if (!session)
        return false;
    const QString &label = m.GetLabelText();
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    // Compared whole, because AMPMTIME2 and AMPMTIME4 begin with the same letters but set a start
    // and an end time in two codes, which EnterTimeSpan handles.
    if (info.argType == QLatin1String("AMPMTIME"))
        return ampm_time(m);
    if (info.argType.startsWith(QLatin1String("AMPMTIME2")) || info.argType.startsWith(QLatin1String("AMPMTIME4")))
        return EnterTimeSpan(m);

    const quint16 labelCode = m.GetLabelCode();
    KSystemTbl &values = session->getSystemTbl();
    QString current;
    quint16 currentRaw = 0;
    // Label codes 0x1000 to 0x1FFF hold text: 0x1234 & 0xF000 is 0x1000, while 0x2234 gives 0x2000
    // and is read as a number. A text code whose argument type is not STRING is refused before a
    // dialog opens.
    if ((labelCode & 0xF000) == 0x1000) {
        if (info.argType != QLatin1String("STRING")) {
            sessionMessage(m,
                           QStringLiteral("KMTLeafModel::value_in (0x%1) - argType is not STRING").arg(hex4(labelCode)),
                           QStringLiteral("Error"), MB_TASKMODAL);
            return true;
        }
        current = values.getString(labelCode);
    } else {
        currentRaw = session->getValue(labelCode);
        // The formatted text is what the edit field starts with, so a unit shown there would come
        // back as part of the entry. Units are therefore asked for just for these time and date
        // types.
        const bool units = info.dispType == QLatin1String("UTIME") || info.dispType == QLatin1String("HOURMIN") ||
                           info.argType == QLatin1String("UDATE");
        if (KMib *mib = Kdbmgr::getMib())
            mib->formatValue(KValueAddr::ofWord(currentRaw), values.getDataType(m.GetValueCode()), info.dispType,
                             current, values, units);
    }

    KValueEntry::EntryType type;
    type.dispType = info.dispType;
    type.argType = info.argType;
    type.maxText = info.argType == QLatin1String("STRING") ? maxTextOf(m, m.GetValueCode()) : 0;
    int scale = 0, offset = 0;
    KMib *mib = Kdbmgr::getMib();
    // A scale of -999 is treated as "no scaling", here and in CheckRange, even when the lookup
    // itself succeeds.
    const bool scaled = mib && mib->getScaleAndOffset(info.dispType, scale, offset, values) && scale != -999;
    // With a negative offset the raw number can fall below zero, so the converter is told to treat
    // it as signed.
    type.signedRaw = scaled && offset < 0;

    QString entry;
    KValueEntry::Result result;
    if (info.dispType == QLatin1String("USECURITY_3X_KYVA")) {
        // For this type raw 0xFFFF is shown as the word "Disabled"; other values are padded to
        // three digits, so 7 appears as "007".
        const bool disabled = currentRaw == 0xFFFF;
        current = disabled ? QStringLiteral("Disabled") : QStringLiteral("%1").arg(currentRaw, 3, 10, QLatin1Char('0'));
        UIStringAlmDlg dlg;
        dlg.Setup(current, disabled, label, QStringLiteral("Enter new code:"));
        if (runDialog(m, dlg) != QDialog::Accepted)
            return true;
        entry = dlg.GetText();
        // The word stands for a raw value that the digits do not express, so the result is filled
        // in by hand and ConvertEntry is skipped. The text must stay the same as the one set above
        // when the code is disabled.
        if (entry == QLatin1String("Disabled")) {
            result.raw.kind = KValueEntry::KindOne16;
            result.raw.value = 0xFFFF;
        } else if (entry.isEmpty()) {
            return true;
        } else {
            result = KValueEntry::ConvertEntry(entry, type);
        }
    } else {
        UIStringDlg dlg;
        dlg.SetCaption(label);
        dlg.SetPrompt(QStringLiteral("Enter new value:"));
        dlg.SetText(current);
        if (runDialog(m, dlg) != QDialog::Accepted)
            return true;
        entry = dlg.GetText();
        result = KValueEntry::ConvertEntry(entry, type);
    }

    // An empty entry is dropped without a word, and the other errors show the converter's own
    // message. In each of these cases the function returns before anything is sent.
    switch (result.error) {
    case KValueEntry::Result::Empty:
        return true;
    case KValueEntry::Result::Box:
        box(result.message);
        return true;
    case KValueEntry::Result::SessionError:
        sessionMessage(m, result.message, QStringLiteral("Error"), MB_OK);
        return true;
    case KValueEntry::Result::UnknownArgType:
        sessionMessage(m, result.message, QStringLiteral("Error"), MB_TASKMODAL);
        return false;
    default:
        break;
    }
    // The check works on the raw number, after conversion, and just when the converter asked for
    // it. CheckRange shows its own box, so nothing more is said here.
    if (result.rangeCheck && !m.CheckRange(result.raw.value, info.dispType))
        return true;

    const QString text = QStringLiteral("Attempting to set %1 to %2").arg(label, entry);
    switch (result.raw.kind) {
    case KValueEntry::KindOne16:
        send16(m, m.GetValueCode(), quint16(result.raw.value & 0xFFFF), text);
        break;
    case KValueEntry::KindOne32:
        send32(m, m.GetValueCode(), quint32(result.raw.value), text);
        break;
    // One entry fills two neighbouring codes: with value code 0x2010, the first word goes to
    // 0x2010 and the second to 0x2011. Both travel in one call, so they are accepted or refused
    // together.
    case KValueEntry::KindTwo16:
        sendFor(m, [&](KSetService &s) {
            return s.setValues(&m, {m.GetValueCode(), quint16(m.GetValueCode() + 1)},
                               {SetBytes16(quint16(result.raw.value)), SetBytes16(quint16(result.raw.second))}, text,
                               false);
        });
        break;
    // The progress text for this kind names the label but not the value that was entered.
    case KValueEntry::KindHex:
        send16(m, m.GetValueCode(), quint16(result.raw.value), QStringLiteral("Attempting to set %1").arg(label));
        break;
    case KValueEntry::KindText:
        sendText(m, m.GetValueCode(), result.text,
                 QStringLiteral("Attempting to set %1 to \"%2\"").arg(label, result.text));
        break;
    default:
        break;
    }
    return true;
}

// A type without scaling has no limits to test, so the value passes. A value outside the limits is
// reported here and the caller just has to stop.
bool KRTValueModel::CheckRange(qint64 raw, const QString &dispType)
{
    KMTSession *session = GetSession();
    KMib *mib = Kdbmgr::getMib();
    int scale = 0, offset = 0;
    if (!session || !mib || !mib->getScaleAndOffset(dispType, scale, offset, session->getSystemTbl()) || scale == -999)
        return true;
    if (KValueEntry::InRange(raw, scale, offset))
        return true;
    box(QStringLiteral("Value out of range."));
    return false;
}

bool KRTValueModel::EditValue()
{
    // Held until Edit has returned. The handlers use the session and this model after their
    // dialogs close, and runOnSession counts on the tree still being there.
    const KMibMenuTree::EditScope scope;
    return KSetFunctions::Edit(*this);
}

// The codes and values of a loaded configuration are filled together by the upload, so they are
// cleared together as well; one without the other would be of no use.
void KRTValueModel::FreeSetList()
{
    m_setListCodes.clear();
    m_setListValues.clear();
}

// ---- selection lists ----

bool KSetFunctions::ReadUserSelectionList(QStringList &list, const QString &listName, const KSysTypeVer &system,
                                          KSystemTbl *values)
{
    // Cleared before anything can fail, so a caller that tries several systems in turn gets no
    // leftovers from the previous attempt.
    list.clear();
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (!sys || listName.isEmpty() || !sys->seekFirst(system, listName, false))
        return false;
    // Rows of other names are skipped rather than ending the walk, so the items need not stand
    // next to each other. Their order in the table becomes the order of the list.
    do {
        QString attribute;
        sys->getField(KSysTabledb::ATTRIBUTE, attribute);
        if (!attribute.startsWith(listName))
            continue;
        // Item rows are the name and a number; "<name>.val<n>" rows are not items.
        const QString rest = attribute.mid(listName.size());
        // A row that carries just the list name, with nothing after it, is no item either. For a
        // list named "MODE", "MODE01" leaves "01" and is taken.
        bool digits = !rest.isEmpty();
        for (const QChar c : rest)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits)
            continue;
        // The number in the row's name was needed for the test alone: an item's position in the
        // result comes from the order of the rows.
        QString item;
        sys->getField(KSysTabledb::VALUE, item);
        // Macros are expanded from the session's current values, so an item may read differently
        // from one click to the next. PruneSelectionList must expand in the same way to find items
        // by their text.
        if (values)
            Kdbmgr::expandLabelMacros(values, item);
        list << item;
    } while (sys->moveNextSameSystem(system));
    return !list.isEmpty();
}

// Fills the list and gives the raw value of its first item. With SELECTION_1 the base is 1, so the
// item at position 2 stands for raw 3. When the result is false, a box has already told the user
// if there was a session, and base is left as it was.
bool KSetFunctions::BuildSelectionList(KRTValueModel &m, QStringList &list, const QString &argType,
                                       const QString &listName, int &base)
{
    KMTSession *session = m.GetSession();
    if (!session)
        return false;
    KSystemTbl *values = &session->getSystemTbl();
    const QString type = session->GetSystemType(), version = session->GetSystemVersion();
    // The chain stops at the first place that yields an item, so the shared USTYPE list wins over
    // one of the session's own type.
    if (!ReadUserSelectionList(list, listName, KSysTypeVer(QStringLiteral("USTYPE"), QStringLiteral("0")), values) &&
        !ReadUserSelectionList(list, listName, KSysTypeVer(type, version), values) &&
        !ReadUserSelectionList(list, listName, KSysTypeVer(type, QStringLiteral("1")), values)) {
        sessionMessage(
            m, QStringLiteral("Cannot find User Selection List (%1 %2: %3) in vardspen!").arg(type, version, listName),
            QStringLiteral("Error"), MB_TASKMODAL);
    }
    if (list.isEmpty()) {
        sessionMessage(m, QStringLiteral("Forgot to implement list for 0x%1").arg(hex4(m.GetValueCode())),
                       QStringLiteral("Error"), MB_TASKMODAL);
        return false;
    }
    if (argType == QLatin1String("SELECTION_0") || argType == QLatin1String("BSELECTION") ||
        argType == QLatin1String("SELECTION_CODED"))
        base = 0;
    else if (argType == QLatin1String("SELECTION_1"))
        base = 1;
    else if (argType == QLatin1String("SELECTION_2"))
        base = 2;
    else {
        sessionMessage(m, QStringLiteral("Forgot to implement list for argtype %1").arg(argType),
                       QStringLiteral("Error"), MB_TASKMODAL);
        return false;
    }
    return true;
}

// Takes out the items whose condition does not hold and records where the others came from. From
// A, B, C without B, index becomes {0, 2}, so position 1 still leads back to original position 2.
// It is filled just when the result is true; otherwise positions are unchanged and index must not
// be used.
bool KSetFunctions::PruneSelectionList(KRTValueModel &m, QStringList &list, std::vector<int> &index,
                                       const QString &listName)
{
    KMTSession *session = m.GetSession();
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (!session || !sys)
        return false;
    bool removed = false;
    // Conditions are numbered from 00 to 99, and the first missing number ends the search. They
    // have to follow each other without a gap, or the later ones are not looked at.
    for (int n = 0; n < 100; ++n) {
        const QString number = QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
        QString condition;
        if (!sys->lookupStrVal(session->GetSysTypeVer(), QStringLiteral("pf_") + listName + number, condition, false))
            break;
        // A condition that holds keeps its item, so there is nothing to remove for this number.
        if (KMTEntryPrefunc::EvaluateStrPreFunc(session, m.GetValueCode(), condition))
            continue;
        QString item;
        if (!sys->lookupStrVal(KSysTypeVer(QStringLiteral("USTYPE"), QStringLiteral("0")), listName + number, item,
                               false))
            continue;
        Kdbmgr::expandLabelMacros(&session->getSystemTbl(), item);
        // The item is found by its text because positions shift with each removal. The comparison
        // is exact, which is why the macros were expanded first; an item that is not in the list
        // is passed over.
        const qsizetype at = list.indexOf(item);
        if (at < 0)
            continue;
        // The map starts as 0, 1, 2 and so on, and is built just before the first removal. From
        // then on list and index are cut at the same position to stay in step.
        if (!removed) {
            index.resize(size_t(list.size()));
            for (size_t i = 0; i < index.size(); ++i)
                index[i] = int(i);
        }
        list.removeAt(at);
        index.erase(index.begin() + at);
        removed = true;
    }
    return removed;
}

// False covers a cancel as well as an error, and raw is then left as the caller set it. The errors
// of the list have been shown by BuildSelectionList.
bool KSetFunctions::ChooseFromSelectionList(KRTValueModel &m, quint16 &raw)
{
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    QStringList list;
    int base = 0;
    if (!BuildSelectionList(m, list, info.argType, info.units, base))
        return false;
    std::vector<int> index;
    const bool pruned = PruneSelectionList(m, list, index, info.units);
    const bool coded = info.argType == QLatin1String("SELECTION_CODED");
    int start = 0;
    // Turns the current raw value back into a row to highlight: raw 3 with base 1 is position 2,
    // and with the map {0, 2} that is row 1. A current value whose item was pruned highlights row
    // 0. Coded lists start at row 0, as their codes are not traced back to rows.
    if (!coded) {
        const int p = int(currentOf(m, m.GetLabelCode())) - base;
        if (pruned) {
            const auto it = std::find(index.begin(), index.end(), p);
            start = it == index.end() ? 0 : int(it - index.begin());
        } else {
            start = p;
        }
    }
    UIListDlg dlg;
    dlg.SetTexts(m.GetLabelText(), QStringLiteral("NULL"));
    dlg.SetList(list, start);
    if (runDialog(m, dlg) != QDialog::Accepted || dlg.GetSelection() < 0)
        return false;
    const int chosen = dlg.GetSelection();
    // The raw value of a coded list does not follow from its position and is read from the table:
    // row 2 of list "X" is looked up as "X.val2" under USTYPE.
    if (coded) {
        int value = 0;
        KSysTabledb *sys = Kdbmgr::getSysTableDb();
        if (!sys || !sys->LookupIntVal(KSysTypeVer(QStringLiteral("USTYPE"), QStringLiteral("0")),
                                       QStringLiteral("%1.val%2").arg(info.units).arg(chosen), value, false))
            value = 0;
        raw = quint16(value);
    } else {
        // The reverse of the start position above: row 1 with the map {0, 2} is original position
        // 2, and with base 1 it gives raw 3.
        raw = quint16((pruned && size_t(chosen) < index.size() ? index[size_t(chosen)] : chosen) + base);
    }
    return true;
}

// The display type is looked up again, since the current values it can depend on may have moved
// while the list was open. Formatting the raw value makes the progress text show the wording of
// the choice instead of its number.
void KSetFunctions::SendSelection(KRTValueModel &m, quint16 raw)
{
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    const QString text = formatted(m, m.GetValueCode(), raw, info.dispType, true);
    sendFor(m, [&](KSetService &s) {
        return s.setValue(m.GetValueCode(), SetBytes16(raw),
                          QStringLiteral("Attempting to set %1 to %2").arg(m.GetLabelText(), text), '1', false);
    });
}

// Reports true even when nothing was chosen, because a cancel is a complete answer to the click.
bool KSetFunctions::select(KRTValueModel &m)
{
    quint16 raw = 0;
    if (ChooseFromSelectionList(m, raw))
        SendSelection(m, raw);
    return true;
}

// Accepting the warning sends nothing by itself: the list still follows, and the user can cancel
// there too.
bool KSetFunctions::selectAfterWarning(KRTValueModel &m, const QString &warning)
{
    if (box(warning, kConfigManager, MB_OKCANCEL) != IDOK)
        return false;
    return select(m);
}

bool KSetFunctions::selectHistFreq(KRTValueModel &m)
{
    return selectAfterWarning(m,
                              QStringLiteral("WARNING: Changing the logging frequency will clear history!  Continue?"));
}

bool KSetFunctions::resetHistory(KRTValueModel &m)
{
    return selectAfterWarning(m, QStringLiteral("WARNING: This will erase all existing history!  Continue?"));
}

// Asks for a week and then a day, and packs them as day in the high byte and week in the low byte.
// For the PC_CWKDAY code itself the choice is one real week and day; for other codes it is a
// schedule, which adds "disabled", groups of weeks, "no day" and "every day".
bool KSetFunctions::sel_wd(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    if (!session)
        return true;
    const quint16 weekDayCode = codeByName(m, QStringLiteral("PC_CWKDAY"));
    // The test against 0 matters because codeByName also returns 0 for an unknown name, which must
    // not match a label code of 0.
    const bool own = weekDayCode != 0 && m.GetLabelCode() == weekDayCode;
    QStringList weeks;
    QString heading;
    if (own) {
        weeks = {QStringLiteral("week 1"), QStringLiteral("week 2"), QStringLiteral("week 3"),
                 QStringLiteral("week 4")};
    } else {
        weeks = {QStringLiteral("disabled"),   QStringLiteral("week 1"),   QStringLiteral("week 2"),
                 QStringLiteral("week 3"),     QStringLiteral("week 4"),   QStringLiteral("odd weeks"),
                 QStringLiteral("even weeks"), QStringLiteral("all weeks")};
        QString now;
        if (KMib *mib = Kdbmgr::getMib(); mib && weekDayCode)
            mib->getValueStr(weekDayCode, now, session->getSystemTbl(), false);
        heading = QStringLiteral("Current week/day: %1").arg(now);
    }
    UIListDlg first;
    first.SetTexts(m.GetLabelText(), own ? QStringLiteral("NULL") : heading);
    first.SetList(weeks, 0);
    if (runDialog(m, first) != QDialog::Accepted || first.GetSelection() < 0)
        return true;
    int week = first.GetSelection();
    // "disabled" is complete without a day, so the second question is skipped and the whole word
    // is sent as 0.
    if (!own && week == 0) {
        send16(m, m.GetValueCode(), 0, QStringLiteral("Attempting to set %1 to disabled").arg(m.GetLabelText()));
        return true;
    }
    QStringList days = {QStringLiteral("Sunday"),    QStringLiteral("Monday"),   QStringLiteral("Tuesday"),
                        QStringLiteral("Wednesday"), QStringLiteral("Thursday"), QStringLiteral("Friday"),
                        QStringLiteral("Saturday")};
    // "no day" at the front moves Sunday to 1, the number it also has in the other form after the
    // step further down. "every day" ends up as 8.
    if (!own) {
        days.prepend(QStringLiteral("no day"));
        days.append(QStringLiteral("every day"));
    }
    UIListDlg second;
    second.SetTexts(m.GetLabelText(), QStringLiteral("NULL"));
    second.SetList(days, 0);
    if (runDialog(m, second) != QDialog::Accepted || second.GetSelection() < 0)
        return true;
    int day = second.GetSelection();
    // The texts are picked while week and day are still list positions; after the increments below
    // they would name the next entry.
    const QString weekText = weeks[week], dayText = days[day];
    // These lists have no entry for zero, so positions are raised by one. "week 2" and "Monday"
    // are both position 1 and become 2 and 2.
    if (own) {
        ++week;
        ++day;
    }
    // "week 2" with "Monday" gives 0x0202 in either form, and "all weeks" with "every day" gives
    // 0x0807.
    send16(m, m.GetValueCode(), quint16((day << 8) + week),
           QStringLiteral("Attempting to set %1 to %2/%3").arg(m.GetLabelText(), weekText, dayText));
    return true;
}

// Lets the user mark several items of a list, and sends one 16-bit mask in place of a single
// choice. SELECTION_CODED is passed as a type that BuildSelectionList accepts; the base it returns
// is not used.
bool KSetFunctions::alm_select(KRTValueModel &m)
{
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    QStringList list;
    int base = 0;
    if (!BuildSelectionList(m, list, QStringLiteral("SELECTION_CODED"), info.units, base))
        return false;
    KUIBitmapSelection dlg;
    dlg.SetSelection(m.GetLabelText(), list, currentOf(m, m.GetLabelCode()));
    if (runDialog(m, dlg) != QDialog::Accepted)
        return true;
    send16(m, m.GetValueCode(), dlg.GetSelectionMask(), QStringLiteral("Attempting to set %1").arg(m.GetLabelText()));
    return true;
}

// Works on the low byte alone: the high byte of the current value is not shown, and the value sent
// has it at zero. Unlike select, a cancel returns false.
bool KSetFunctions::select_DOWs(KRTValueModel &m)
{
    DOWSelector dlg;
    dlg.SetDays(quint8(currentOf(m, m.GetLabelCode()) & 0xFF));
    if (runDialog(m, dlg) != QDialog::Accepted)
        return false;
    send16(m, m.GetValueCode(), quint16(dlg.GetDays() & 0xFF),
           QStringLiteral("Attempting to set %1.").arg(m.GetLabelText()));
    return true;
}

// ---- times ----

bool KSetFunctions::timeHMS(KRTValueModel &m)
{
    const quint16 v = currentOf(m, m.GetLabelCode());
    int hours = 0, minutes = 0;
    // With the top bit set, the other 15 bits count minutes: 0x805A is 90 minutes and opens as
    // 1:30. Without it the value is divided by 60 and shown as minutes, so 300 opens as 0:05.
    if (v & 0x8000) {
        hours = (v & 0x7FFF) / 60;
        minutes = (v & 0x7FFF) % 60;
    } else {
        minutes = v / 60;
    }
    TimeDlg dlg;
    if (!runTimeDlg(m, 0, hours, minutes, 0, dlg))
        return false;
    // The result is written in the flagged form whatever form was read: 1:30 is 90 minutes and
    // goes out as 0x805A.
    send16(m, m.GetValueCode(), quint16((dlg.m_hours * 60 + dlg.m_minutes) | 0x8000),
           QStringLiteral("Attempting to set %1").arg(m.GetLabelText()));
    return true;
}

// The value counts minutes without a flag bit: 615 opens as 10:15 and the same time is sent back
// as 10 * 60 + 15.
bool KSetFunctions::timeHM(KRTValueModel &m)
{
    const quint16 v = currentOf(m, m.GetLabelCode());
    TimeDlg dlg;
    if (!runTimeDlg(m, 2, v / 60, v % 60, 0, dlg))
        return false;
    send16(m, m.GetValueCode(), quint16(dlg.m_hours * 60 + dlg.m_minutes),
           QStringLiteral("Attempting to set %1").arg(m.GetLabelText()));
    return true;
}

// The value counts seconds: 3725 opens as 1:02:05 and is put together again the same way. Sixteen
// bits reach up to 65535, which is 18:12:15.
bool KSetFunctions::tw_timeHMS(KRTValueModel &m)
{
    const quint16 v = currentOf(m, m.GetLabelCode());
    TimeDlg dlg;
    if (!runTimeDlg(m, 1, v / 3600, (v % 3600) / 60, v % 60, dlg))
        return false;
    send16(m, m.GetValueCode(), quint16(dlg.m_hours * 3600 + dlg.m_minutes * 60 + dlg.m_seconds),
           QStringLiteral("Attempting to set %1").arg(m.GetLabelText()));
    return true;
}

// Can be bound directly and is also called by value_in, so it looks up and tests the display type
// itself. The dialog returns minutes for the controller and a text for the progress line.
bool KSetFunctions::ampm_time(KRTValueModel &m)
{
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    if (!info.argType.startsWith(QLatin1String("AMPMTIME")))
        return false;
    UIampmTimeDlg dlg;
    dlg.SetCaption(m.GetLabelText());
    dlg.SetMinutes(currentOf(m, m.GetLabelCode()));
    if (runDialog(m, dlg) != QDialog::Accepted)
        return true;
    int minutes = 0;
    QString text;
    dlg.GetResult(minutes, text);
    send16(m, m.GetValueCode(), quint16(minutes),
           QStringLiteral("Attempting to set %1 to %2").arg(m.GetLabelText(), text));
    return true;
}

bool KSetFunctions::EnterTimeSpan(KRTValueModel &m)
{
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    const QString &a = info.argType;
    if (!a.startsWith(QLatin1String("AMPMTIME2")) && !a.startsWith(QLatin1String("AMPMTIME4")))
        return false;
    const quint16 v = m.GetValueCode();
    // Finds the two codes of a span from the one that was clicked. The plain types sit on the
    // start, with the end 1 code further for AMPMTIME2 and 4 for AMPMTIME4. The B types sit on the
    // end and count back: with AMPMTIME4B and value code 0x2105, start is 0x2101 and end is
    // 0x2105.
    quint16 start = v, end = quint16(v + 1);
    if (a == QLatin1String("AMPMTIME4B"))
        start = quint16(v - 4), end = v;
    else if (a == QLatin1String("AMPMTIME4"))
        end = quint16(v + 4);
    else if (a == QLatin1String("AMPMTIME2B"))
        start = quint16(v - 1), end = v;
    const QString startLabel = labelOf(m, start), endLabel = labelOf(m, end);
    UIampm2TimeDlg dlg;
    dlg.SetCaption(startLabel + QStringLiteral(" and End Time"));
    dlg.SetTimes(currentOf(m, start), currentOf(m, end));
    if (runDialog(m, dlg) != QDialog::Accepted)
        return true;
    quint16 s = 0, e = 0;
    QString sText, eText;
    dlg.GetResult(s, e, sText, eText);
    // Both times go in one call, even if the user changed just one of them, so the span is
    // accepted or refused as a whole.
    sendFor(m, [&](KSetService &service) {
        return service.setValues(
            &m, {start, end}, {SetBytes16(s), SetBytes16(e)},
            QStringLiteral("Attempting to set %1 to %2 and %3 to %4").arg(startLabel, sText, endLabel, eText), false);
    });
    return true;
}

// ---- addresses and codes ----

bool KSetFunctions::ip_address_in(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    if (!session)
        return false;
    // An address is kept in one of two forms, as a 32-bit number or as text, and the argument type
    // decides which one is read and sent. Another type returns false without a dialog.
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    KSystemTbl &values = session->getSystemTbl();
    UI_IP_dlg dlg;
    dlg.SetCaption(m.GetLabelText());
    if (info.argType == QLatin1String("IPADDRESS")) {
        const quint32 before = values.getValue32(m.GetValueCode());
        dlg.SetAddress(before);
        // A blank field or an unchanged address sends nothing, so pressing OK on an untouched
        // dialog does not write to the controller.
        if (runDialog(m, dlg) != QDialog::Accepted || !dlg.IsEntered() || dlg.GetAddress() == before)
            return true;
        send32(m, m.GetValueCode(), dlg.GetAddress(),
               QStringLiteral("Attempting to set %1 to %2").arg(m.GetLabelText(), dlg.GetAddressText()));
        return true;
    }
    if (info.argType == QLatin1String("STRING")) {
        const QString before = values.getString(m.GetLabelCode());
        dlg.SetAddressText(before);
        // A text that is no address opens blank: only what the user typed is sent.
        if (runDialog(m, dlg) != QDialog::Accepted || !dlg.IsEntered())
            return true;
        // Fifteen characters is the length of the longest dotted address, such as 255.255.255.255.
        // The cut comes before the comparison, so it is the text really to be sent that is
        // compared.
        const QString after = dlg.GetAddressText().left(15);
        if (after == before)
            return true;
        sendText(m, m.GetValueCode(), after, QStringLiteral("Attempting to set %1 to %2").arg(m.GetLabelText(), after));
        return true;
    }
    return false;
}

bool KSetFunctions::email_in_VXDW(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    KCodesdb *db = session ? Kdbmgr::getCodesDb(session->GetSysTypeVer()) : nullptr;
    QString name;
    if (!db || !db->lookupCodeStrForHexVal(m.GetValueCode(), name) || name.size() < 2)
        return true;
    // The address lies in two codes that share the number at the end of the clicked code's name. A
    // name ending in "03" leads to PC_PHONE03 for the part before the @ and PC_PAGER03 for the
    // part after it.
    const QString nn = name.right(2);
    const quint16 localCode = codeByName(m, QStringLiteral("PC_PHONE") + nn);
    const quint16 domainCode = codeByName(m, QStringLiteral("PC_PAGER") + nn);
    KSystemTbl &values = session->getSystemTbl();
    // Both codes must be known and have a place in the session's table, since their texts are read
    // next to fill the dialog.
    if (!localCode || !domainCode || values.getaddr(localCode).isNull() || values.getaddr(domainCode).isNull())
        return true;
    const QString local = values.getString(localCode), domain = values.getString(domainCode);
    UI_Email_dlg dlg;
    dlg.SetCaption(m.GetLabelText());
    dlg.SetAddress(local, domain);
    if (runDialog(m, dlg) != QDialog::Accepted)
        return true;
    const QString newLocal = dlg.GetLocalPart(), newDomain = dlg.GetDomain();
    // Checked on the text as typed, after the dialog has closed. An overlong part is refused
    // rather than cut, and neither part is sent.
    if (newLocal.size() > 30) {
        sessionMessage(m, QStringLiteral("Local part (before the @) must be no more than 30 characters!"),
                       QStringLiteral("Error"), MB_TASKMODAL);
        return true;
    }
    if (newDomain.size() > 30) {
        sessionMessage(m, QStringLiteral("Domain (after the @) must be no more than 30 characters!"),
                       QStringLiteral("Error"), MB_TASKMODAL);
        return true;
    }
    if (newLocal == local && newDomain == domain)
        return true;
    // The two halves are passed in one call, because a new local part with the old domain would be
    // a different address.
    sendFor(m, [&](KSetService &service) {
        return service.setValues(
            &m, {localCode, domainCode}, {SetBytesText(newLocal), SetBytesText(newDomain)},
            QStringLiteral("Attempting to set %1 to \"%2@%3\"").arg(m.GetLabelText(), newLocal, newDomain), false);
    });
    return true;
}

// The dialog gets the value's present text and returns the code to send. That code is sent as
// text, not as a number.
bool KSetFunctions::genAuthCode(KRTValueModel &m)
{
    UI_Auth_Code_dlg dlg;
    dlg.Setup(m.GetLabelText(), m.GetValueText(true));
    if (runDialog(m, dlg) != QDialog::Accepted)
        return true;
    sendText(m, m.GetValueCode(), dlg.GetCode(),
             QStringLiteral("Attempting to set %1 to \"%2\"").arg(m.GetLabelText(), dlg.GetCode()));
    return true;
}

// ---- commands ----

bool KSetFunctions::restart(KRTValueModel &m)
{
    // There is no dialog: a click sends 1 at once. The label supplies the rest of the sentence in
    // the progress text, so it has to read as an action.
    send16(m, m.GetValueCode(), 1, QStringLiteral("Attempting to %1").arg(m.GetLabelText()));
    return true;
}

// Sends nothing and shows nothing; it just answers whether T3_FAC_ACCESS holds a value other than
// zero in this session.
bool KSetFunctions::factory(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    return session && session->getValueByName(QStringLiteral("T3_FAC_ACCESS"), true) != 0;
}

bool KSetFunctions::recal0pt(KRTValueModel &m)
{
    // The box is also the waiting point: the probe has to be shorted before the command goes out,
    // so the send must stay behind the OK.
    if (box(QStringLiteral("Short %1 probe, then press \"OK\" (or \"Cancel\" to cancel).").arg(m.GetLabelText()),
            QStringLiteral("Recalibrate Zero Point"), MB_OKCANCEL) != IDOK)
        return false;
    send16(m, m.GetValueCode(), 0, QStringLiteral("Recalibrating %1").arg(m.GetLabelText()));
    return true;
}

// A reset is an ordinary write of 0 to the value code, made once the user has confirmed it.
bool KSetFunctions::resetValue(KRTValueModel &m)
{
    ResetDlg dlg;
    dlg.SetText(QStringLiteral("Reset %1?").arg(m.GetLabelText()));
    if (runDialog(m, dlg) != QDialog::Accepted)
        return false;
    send16(m, m.GetValueCode(), 0, QStringLiteral("Resetting %1").arg(m.GetLabelText()));
    return true;
}

bool KSetFunctions::factoryDefault(KRTValueModel &m)
{
    const QString &label = m.GetLabelText();
    // Set by Bind from the function name. With 0 there is no group to name to the controller, so
    // the click ends in a box and an entry in the activity log.
    const qint16 index = m.m_factoryDefaultIndex;
    if (index == 0) {
        const QString text = QStringLiteral("KMTLeafModel::factory dflt - m_strLabel [%1] not known").arg(label);
        box(text);
        KActivityLog::Write(text);
        return true;
    }
    const bool whole = index == -1;
    const QString question =
        whole ? QStringLiteral("Are you sure you want to reset the system to factory defaults?")
              : QStringLiteral("Are you sure you want to reset '%1' to factory defaults?").arg(label);
    // A "no" is confirmed with a message of its own, so the user knows that the reset did not
    // start.
    if (box(question, kConnectionManager, MB_TASKMODAL | MB_YESNO) != IDYES) {
        sessionMessage(m,
                       whole ? QStringLiteral("Resetting to factory defaults aborted.")
                             : QStringLiteral("Resetting '%1' defaults aborted.").arg(label),
                       kConnectionManager, MB_TASKMODAL);
        return true;
    }
    const quint16 reinit = codeByName(m, QStringLiteral("PC_RE_INIT"));
    if (!reinit)
        return true;
    const QString progress = whole ? QStringLiteral("Resetting system to factory defaults...")
                                   : QStringLiteral("Resetting '%1' to factory defaults...").arg(label);
    // The poll may have paused for a download, or the session ended, while
    // the question was up: then nothing went out, and the user is told so.
    auto service = SetServiceOf(m.GetSession());
    // The reset is a write to PC_RE_INIT, not to the model's value code: 4 asks for the whole
    // system, and otherwise the group index is sent, so index 7 sends 7. The messages differ
    // between the two cases to match the question that was asked.
    sentOrTold(m, service.get(),
               service && service->setValue(reinit, SetBytes16(whole ? 4 : quint16(index)), progress, '1', true),
               whole ? QStringLiteral("Resetting to factory defaults was not sent to the controller.  Please "
                                      "retry while the site is monitored.")
                     : QStringLiteral("Resetting '%1' to factory defaults was not sent to the controller.  "
                                      "Please retry while the site is monitored.")
                           .arg(label),
               kConnectionManager);
    return true;
}

// ---- boxes and local switches ----

bool KSetFunctions::message(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (!session || !sys)
        return false;
    // The text comes from the system table under "MSG_" plus the display type, so two entries with
    // the same display type show the same text.
    const DisplayInfo info = displayOf(m, m.GetEntryCode());
    QString text;
    if (!sys->lookupStrVal(session->GetSysTypeVer(), QStringLiteral("MSG_") + info.dispType, text, true))
        return false;
    box(text, QStringLiteral("Information"), MB_TASKMODAL | MB_ICONINFORMATION);
    return true;
}

// Shows a fixed explanation; neither the model nor the controller is involved.
bool KSetFunctions::ovrdwght_instructions(KRTValueModel &)
{
    box(QStringLiteral("If Override Weight is set to 0, then the Default Weight will be used.\n"
                       "If Override Weight is NOT set to 0, then the Override Weight will be used."),
        QStringLiteral("Override Instructions"), MB_OK);
    return true;
}

// The download starts after the box is closed, with the console brought to the front first.
bool KSetFunctions::requestBackupPoll(KRTValueModel &m)
{
    box(QStringLiteral("Begin polling"), kConfigManager, MB_OK);
    if (auto service = SetServiceOf(m.GetSession())) {
        service->bringConsoleToTop();
        service->startConfigDownload();
    }
    return true;
}

bool KSetFunctions::selectLog(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    if (!session)
        return true;
    // The "no" button is the default, so pressing Enter by reflex does not switch logging on.
    const int answer = session->showMessage(m.GetLabelText(), kLoggingManager, MB_YESNO | MB_DEFBUTTON2);
    // This is a switch of the program: the answer goes into the session's own table and no set is
    // sent. Anything other than "yes" stores 0, even if the value was 1 before.
    session->getSystemTbl().setValue(m.GetLabelCode(), answer == IDYES ? 1 : 0);
    // The table was written directly here, so the model has to be told of the change for its
    // display to follow.
    m.OnValueChanged(true);
    return true;
}

bool KSetFunctions::logState_in(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    if (!session)
        return true;
    // The current value decides which question is asked and what "yes" does, so one entry both
    // starts and stops the log.
    const bool running = currentOf(m, m.GetLabelCode()) != 0;
    const int answer =
        session->showMessage(running ? QStringLiteral("Quit Logging?") : QStringLiteral("Start Logging?"),
                             kLoggingManager, MB_YESNO | MB_DEFBUTTON2);
    if (answer != IDYES)
        return true;
    auto service = SetServiceOf(session);
    if (running) {
        session->getSystemTbl().setValue(m.GetLabelCode(), 0);
        if (service)
            service->stopMonitorLog();
    } else if (service && service->startMonitorLog()) {
        // Marked as logging only once a file takes the lines.
        session->getSystemTbl().setValue(m.GetLabelCode(), 1);
    }
    // Also reached when the log could not be started; the value is then unchanged, and the entry
    // goes on showing it as stopped.
    m.OnValueChanged(true);
    return true;
}

// ---- controller configuration files ----

namespace {

// Asks for a .cfg file in the site's configs folder; empty when cancelled.
QString chooseCfgFile(KRTValueModel &m, const QString &folder, bool save)
{
    QFileDialog dlg(nullptr, QString(), folder, QStringLiteral("Text Files (*.cfg)"));
    // Qt's own dialog is an ordinary widget, one that the session can close if it ends while the
    // user is still choosing.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    // An existing file is confirmed by our own question.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setDefaultSuffix(QStringLiteral("cfg"));
    if (runDialog(m, dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    QString path = dlg.selectedFiles().constFirst();
    // Covers a name that still comes back without a suffix: "plan" becomes "plan.cfg", while
    // "plan.v2" already has one and stays as it is.
    if (save && QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".cfg");
    return path;
}

// Creates the folder when it is first needed; mkpath also succeeds if it exists, so calling it
// each time does no harm. Without a site directory the result is empty and nothing is created.
QString configsFolder(KSetService &service)
{
    const QString site = service.GetSiteDirectory();
    if (site.isEmpty())
        return QString();
    const QString folder = QDir(site).filePath(QStringLiteral("configs"));
    QDir().mkpath(folder);
    return folder;
}

// Configuration files stay in the site's own folder.
bool checkInside(const QString &path, const QString &folder)
{
    // The chooser merely starts in the folder and the user can browse away from it. The path is
    // therefore tested after the choice and before a file is read or written.
    if (KCfgFile::IsInsideFolder(path, folder))
        return true;
    box(QStringLiteral("Configuration files must be kept in %1").arg(QDir::toNativeSeparators(folder)), kConfigManager,
        MB_OK);
    return false;
}

} // namespace

// Saves the values the session already holds to a file; nothing is requested from the controller
// here. The path is settled first, then an existing file is confirmed, and the content is built
// last so that it is as fresh as possible.
bool KSetFunctions::downloadVXWConfiguration(KRTValueModel &m)
{
    KMTSession *session = m.GetSession();
    auto service = SetServiceOf(session);
    if (!session || !service)
        return false;
    box(QStringLiteral("Storing VXW Configuration"), kConfigManager, MB_OK);
    const QString folder = configsFolder(*service);
    const QString path = chooseCfgFile(m, folder, true);
    if (path.isEmpty() || !checkInside(path, folder))
        return false;
    const QString shown = QDir::toNativeSeparators(path);
    KActivityLog::Write(QStringLiteral("Download Config parameters to file:  %1").arg(shown));
    if (QFileInfo::exists(path)) {
        if (box(QStringLiteral("File already exists.  Continue?"), kConfigManager, MB_OKCANCEL) != IDOK)
            return false;
        KActivityLog::Write(QStringLiteral("Overwriting file:  %1").arg(shown));
    }
    // The values are the session's: none are left to write once it has ended.
    if (session->HasEnded())
        return false;
    // Receives the codes whose text had to be altered to fit the line format, so that the activity
    // log can name them afterwards.
    std::vector<quint16> changed;
    const QByteArray content = KCfgFile::Write(
        service->GetStatusReportCodes(), session->getSystemTbl(), [&m](quint16 code) { return labelOf(m, code); },
        &changed);
    // Written whole or not at all: a failed write leaves the old file as it was.
    QSaveFile file(path);
    // The order of the three tests matters: commit() is what replaces the target, and it is not
    // reached after a failed open or a short write. QSaveFile then throws its temporary file away.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        box(QStringLiteral("Config File - could not open file %1").arg(shown), QStringLiteral("Config Manager"), MB_OK);
        return false;
    }
    // Logged after the commit, so these entries refer to a file that has really been written.
    for (const quint16 code : changed)
        KActivityLog::Write(
            QStringLiteral("Config file %1: the text of code %2 held a TAB or line break, written as blanks")
                .arg(shown, hex4(code)));
    box(QStringLiteral("Operation complete."), kConfigManager, MB_OK);
    return true;
}

bool KSetFunctions::uploadVXWConfiguration(KRTValueModel &m)
{
    // The previous list goes first, so a cancelled or failed load cannot leave older values in the
    // model as if they came from this file.
    m.FreeSetList();
    KMTSession *session = m.GetSession();
    auto service = SetServiceOf(session);
    if (!session || !service)
        return false;
    const QString folder = configsFolder(*service);
    const QString path = chooseCfgFile(m, folder, false);
    if (path.isEmpty() || !checkInside(path, folder))
        return false;
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KActivityLog::Write(QStringLiteral("Cannot open file %1").arg(shown));
        box(QStringLiteral("Cannot open file %1").arg(shown), QStringLiteral("Error"), MB_OK);
        return false;
    }
    // A configuration is a few hundred lines; anything far larger is not one.
    constexpr qint64 kMaxSize = 4 * 1024 * 1024;
    // Reading one byte more than the limit is enough to recognise a file that is too large: at
    // most 4194305 bytes are taken in, however big the file is.
    const QByteArray content = file.read(kMaxSize + 1);
    file.close();
    if (content.isEmpty())
        return false;
    // The size test and the parser report through the same error field, so both end in the one
    // refusal below. The whole file is judged before a single value is sent.
    KCfgFile::Loaded loaded;
    if (content.size() > kMaxSize)
        loaded.error = QStringLiteral("the file is too large.");
    else
        loaded =
            KCfgFile::Parse(content, session->getSystemTbl(), [&m](quint16 code) { return longestTextOf(m, code); });
    if (!loaded.error.isEmpty()) {
        sessionMessage(m, QStringLiteral("Cannot load %1: %2 Nothing was sent.").arg(shown, loaded.error),
                       kConfigManager, MB_TASKMODAL);
        return false;
    }
    // Stored before the question, so after a cancel the lists stay in the model until the next
    // upload or FreeSetList clears them.
    m.m_setListCodes = loaded.codes;
    m.m_setListValues = loaded.values;
    if (box(QStringLiteral("Zenthora will reconfigure your sytem.  Continue?"), kConfigManager, MB_OKCANCEL) != IDOK)
        return false;
    service->bringConsoleToTop();
    // This starts the sending of the list and reports whether it could start, not whether the
    // controller has taken the values. A refusal is told in the same way as for a single value.
    if (!sentOrTold(m, service.get(), service->startSetList(m.m_setListCodes, m.m_setListValues),
                    QStringLiteral("The configuration was not sent to the controller.  Please retry while the "
                                   "site is monitored."),
                    kConfigManager))
        return false;
    return true;
}
