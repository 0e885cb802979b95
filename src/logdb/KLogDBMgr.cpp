/*
 * Opens or creates the log database file in a given folder and owns the recordset objects that
 * work on its tables. OpenDatabase picks the set by history type: configuration and event
 * recordsets first, then one recordset for each data table whose name prefix fits. The lookup
 * methods hand out raw pointers into that set, and these die with CloseDatabase, or with
 * RemoveLogTable for a data table. Database exceptions from opening, closing, checkpointing and
 * name checks are caught here and turned into a log entry, in some cases also a message box, plus
 * a return value where there is one.
 */
#include "logdb/KLogDBMgr.h"

#include "common/KActivityLog.h"
#include "common/KException.h"
#include "datadict/KSiteServices.h"
#include "logdb/KRSConfigCV.h"
#include "logdb/KRSConfigEvents.h"
#include "logdb/KRSConfigGraph.h"
#include "logdb/KRSConfigHistory.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSDownloads.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kLogManager = QStringLiteral("Log manager");
const QString kInitProblem = QStringLiteral(
    "A problem was encountered initializing the log database.  See the activity log for more information");
const QString kOpenProblem =
    QStringLiteral("A problem was encountered opening the log database.  See the activity log for more information");
const QString kTableProblem = QStringLiteral(
    "One or more errors occured opening the history database.  See the activity log for more information");
} // namespace

// The owner may be null: messages then go to a plain box and to the general activity log instead
// of the site's.
KLogDBMgr::KLogDBMgr(KSiteServices *owner) : m_owner(owner) {}

// Closing here releases the recordsets while this object, whose pointer they were given, still
// exists. After an earlier CloseDatabase it finds empty lists and null pointers and does nothing.
KLogDBMgr::~KLogDBMgr()
{
    CloseDatabase();
}

// Shows the cause below the text, separated by an empty line; an empty cause leaves the text
// unchanged, without trailing line breaks.
void KLogDBMgr::siteBox(const QString &text, const QString &cause)
{
    const QString shown = cause.isEmpty() ? text : text + QStringLiteral("\n\n") + cause;
    if (m_owner)
        m_owner->SiteMessageBox(shown, kLogManager, MB_OK);
    else
        zenMessageBox(shown, kLogManager, MB_OK);
}

void KLogDBMgr::logForSite(const QString &text) const
{
    if (m_owner)
        KActivityLog::WriteForSite(m_owner->GetName(), text);
    else
        KActivityLog::Write(text);
}

void KLogDBMgr::plainBox(const QString &text) const
{
    zenMessageBox(text, kPlainBoxCaption, MB_OK);
}

// Both places are filled in one arg call, so a "%1" inside the exception text stays as it is.
// Label "CreateDatabase" with the exception text "disk full" gives "KLogDBMgr::CreateDatabase -
// disk full".
void KLogDBMgr::ReportError(const std::exception &e, const QString &label, QString &text)
{
    text = QStringLiteral("KLogDBMgr::%1 - %2").arg(label, KRSBase::ExceptionText(e));
}

QString KLogDBMgr::DatabasePath(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kLogDatabaseFile));
}

// Looks only at the file system; nothing is opened or created, so a true result does not mean that
// the file can be opened as a database.
bool KLogDBMgr::DatabaseExists(const QString &folder)
{
    return QFileInfo::exists(DatabasePath(folder));
}

// On failure the bare exception text stays in m_lastOpenError and is shown in the box, while the
// log gets the longer form with the method label.
bool KLogDBMgr::CreateDatabase(const QString &path)
{
    m_lastOpenError.clear();
    try {
        Create(path);
    } catch (const std::exception &e) {
        QString text;
        ReportError(e, QStringLiteral("CreateDatabase"), text);
        m_lastOpenError = KRSBase::ExceptionText(e);
        siteBox(kInitProblem, m_lastOpenError);
        logForSite(text);
        return false;
    }
    return true;
}

// Returns true when the database is open, even if single data tables could not be loaded. False
// means that the file could not be created or opened, or that a fixed recordset or the table list
// failed.
bool KLogDBMgr::OpenDatabase(const QString &folder, int histType)
{
    m_histType = histType;
    // An unknown history type is reported but does not stop the opening. The branches below then
    // add neither a log configuration nor data tables, only the recordsets common to both types.
    if (histType != kHistLoHi && histType != kHistXMin) {
        const QString text = QStringLiteral("History type %1 unknown.").arg(histType);
        logForSite(text);
        zenMessageBox(text, kPlainBoxCaption, MB_OK);
    }
    // An open database is not opened again, even when its file has gone
    // meanwhile (possible here, not where files are locked by the system).
    if (IsOpen())
        return true;
    m_lastOpenError.clear();
    const QString path = DatabasePath(folder);
    if (!QFileInfo::exists(path)) {
        if (!CreateDatabase(path))
            return false;
    } else {
        try {
            Open(path, true, false);
        } catch (const std::exception &e) {
            QString text;
            ReportError(e, QStringLiteral("KLogDBMgr::OpenDatabase()"), text);
            m_lastOpenError = KRSBase::ExceptionText(e);
            siteBox(kInitProblem, m_lastOpenError);
            logForSite(text);
            return false;
        }
    }

    QStringList tables;
    // The fixed recordsets and the table list are needed as a whole, so one exception here undoes
    // the opening.
    try {
        if (histType == kHistLoHi) {
            // The last argument is the resolution: 1 for low, 2 for high, and 0 for x-minute
            // history, which has no such split.
            m_configLo = std::make_unique<KRSConfigLog>(this, histType, 1);
            m_configHi = std::make_unique<KRSConfigLog>(this, histType, 2);
        } else if (histType == kHistXMin) {
            m_configXMin = std::make_unique<KRSConfigLog>(this, histType, 0);
        }
        m_events = std::make_unique<KRSEvents>(this);
        m_configCV = std::make_unique<KRSConfigCV>(this);
        m_configEvents = std::make_unique<KRSConfigEvents>(this);
        m_configGraph = std::make_unique<KRSConfigGraph>(this);
        m_configHistory = std::make_unique<KRSConfigHistory>(this);
        m_downloads = std::make_unique<KRSDownloads>(this);
        tables = GetTableNames();
    } catch (const std::exception &e) {
        QString text;
        ReportError(e, QStringLiteral("KLogDBMgr::OpenDatabase()"), text);
        m_lastOpenError = KRSBase::ExceptionText(e);
        siteBox(kOpenProblem, m_lastOpenError);
        logForSite(text);
        // Drops the recordsets made so far and closes the database. Without this, IsOpen would
        // stay true and the next call would return success at once with an incomplete set.
        CloseDatabase();
        return false;
    }

    // Each data table has its own try block, so one bad table is logged and left out while the
    // others still load. The flag delays the box until after the loop, giving one message however
    // many tables failed.
    bool failed = false;
    for (const QString &name : std::as_const(tables)) {
        try {
            // The kind of a table is told by the start of its name, compared case-sensitively.
            // With kHistXMin, "xmin7" gives left(4) "xmin" and is loaded, while "lores7" is passed
            // over; with kHistLoHi it is the other way round.
            if (histType == kHistXMin && name.left(4) == QLatin1String("xmin")) {
                m_xmin.push_back(std::make_unique<KRSLogXMin>(this, name));
            } else if (histType == kHistLoHi) {
                if (name.left(5) == QLatin1String("lores"))
                    m_lo.push_back(std::make_unique<KRSLogNormalLo>(this, name));
                if (name.left(5) == QLatin1String("hires"))
                    m_hi.push_back(std::make_unique<KRSLogNormalHi>(this, name));
            }
        } catch (const std::exception &e) {
            QString text;
            ReportError(e, QStringLiteral("KLogDBMgr::OpenDatabase()"), text);
            logForSite(text);
            failed = true;
        }
    }
    if (failed)
        siteBox(kTableProblem, QString());
    return true;
}

// Accepts a null pointer, so CloseDatabase can also run after an opening that stopped halfway. The
// pointer is null afterwards.
template <typename T> void KLogDBMgr::release(std::unique_ptr<T> &rs)
{
    if (rs && rs->IsOpen())
        rs->Close();
    rs.reset();
}

// The recordsets go first and the database last, because they were built on this object and are
// closed while the connection still exists. Pointers handed out earlier are invalid afterwards.
void KLogDBMgr::CloseDatabase()
{
    for (auto &rs : m_xmin)
        release(rs);
    m_xmin.clear();
    for (auto &rs : m_lo)
        release(rs);
    m_lo.clear();
    for (auto &rs : m_hi)
        release(rs);
    m_hi.clear();
    release(m_configCV);
    release(m_configEvents);
    release(m_configGraph);
    release(m_configHistory);
    release(m_configLo);
    release(m_configHi);
    release(m_configXMin);
    release(m_events);
    release(m_downloads);
    if (IsOpen()) {
        // A failing close is only logged, so the exception does not leave this method, which the
        // destructor also calls.
        try {
            Close();
        } catch (const std::exception &e) {
            QString text;
            ReportError(e, QStringLiteral("CloseDatabase"), text);
            logForSite(text);
        }
    }
}

// Does nothing on a closed database. A failure goes to the log without a box, and the caller is
// not told.
void KLogDBMgr::CheckpointJournal()
{
    if (!IsOpen())
        return;
    try {
        Checkpoint();
    } catch (const std::exception &e) {
        QString text;
        ReportError(e, QStringLiteral("CheckpointJournal"), text);
        logForSite(text);
    }
}

// The new recordset starts with an empty table name and stays owned by the list. Growing the list
// moves the owning pointers, not the recordsets, so addresses returned earlier stay valid. The
// resolution is ignored for kHistXMin; a closed database or an unknown combination gives null.
// Exceptions from the constructor reach the caller, with the list unchanged.
KRSLog *KLogDBMgr::AddLogTable(int histType, int resolution)
{
    if (!IsOpen())
        return nullptr;
    if (histType == kHistXMin) {
        m_xmin.push_back(std::make_unique<KRSLogXMin>(this, QString()));
        return m_xmin.back().get();
    }
    if (histType == kHistLoHi && resolution == 1) {
        m_lo.push_back(std::make_unique<KRSLogNormalLo>(this, QString()));
        return m_lo.back().get();
    }
    if (histType == kHistLoHi && resolution == 2) {
        m_hi.push_back(std::make_unique<KRSLogNormalHi>(this, QString()));
        return m_hi.back().get();
    }
    return nullptr;
}

// Finds the entry by address in all three lists and destroys that object, so the caller's pointer
// must not be used afterwards. A null or unknown pointer matches nothing. No table is deleted from
// the database by this code.
void KLogDBMgr::RemoveLogTable(KRSLog *log)
{
    const auto drop = [log](auto &tables) { std::erase_if(tables, [log](const auto &rs) { return rs.get() == log; }); };
    drop(m_xmin);
    drop(m_lo);
    drop(m_hi);
}

// Searches only the recordsets already loaded, not the database itself. A missing name is shown,
// logged and answered with null; an unknown combination of type and resolution gives null without
// a message.
KRSLog *KLogDBMgr::FindLogTable(const QString &name, int histType, int resolution)
{
    QString text;
    if (histType == kHistLoHi && resolution == 1) {
        for (auto &rs : m_lo)
            if (rs->GetTableName() == name)
                return rs.get();
        text = QStringLiteral("KLogDBMgr::KRSLogNormalLo (%1) LO_RES has not been created yet!").arg(name);
    } else if (histType == kHistLoHi && resolution == 2) {
        for (auto &rs : m_hi)
            if (rs->GetTableName() == name)
                return rs.get();
        text = QStringLiteral("KLogDBMgr::KRSLogNormalHi (%1) HI_RES has not been created yet!").arg(name);
    } else if (histType == kHistXMin) {
        for (auto &rs : m_xmin)
            if (rs->GetTableName() == name)
                return rs.get();
        text = QStringLiteral("KLogDBMgr::KRSLogXMin (%1) XMin has not been created yet!").arg(name);
    } else {
        return nullptr;
    }
    plainBox(text);
    logForSite(text);
    return nullptr;
}

// The result can be null, for example when the database was opened for the other history type, so
// callers must check it even though a box has been shown.
KRSConfigLog *KLogDBMgr::GetConfigLog(int histType, int resolution)
{
    KRSConfigLog *rs = nullptr;
    QString text;
    if (histType == kHistLoHi && resolution == 1) {
        rs = m_configLo.get();
        text = QStringLiteral("KLogDBMgr:: KRSConfigLogLo has not been created yet!");
    } else if (histType == kHistLoHi && resolution == 2) {
        rs = m_configHi.get();
        text = QStringLiteral("KLogDBMgr:: KRSConfigLogHi has not been created yet!");
    } else if (histType == kHistXMin) {
        rs = m_configXMin.get();
        text = QStringLiteral("KLogDBMgr:: KRSConfigLogXMin has not been created yet!");
    } else {
        const QString what = histType == kHistLoHi ? QStringLiteral("KLogDBMgr:: unknown normal history type.")
                                                   : QStringLiteral("KLogDBMgr:: unknown history type.");
        plainBox(what);
        KActivityLog::Write(QStringLiteral("m_pSysSiteModel, ") + what);
        // An unknown combination, such as kHistLoHi with resolution 3, is reported and answered
        // with the low-resolution configuration, which is itself null unless the database was
        // opened for kHistLoHi.
        return m_configLo.get();
    }
    if (!rs) {
        plainBox(text);
        logForSite(text);
    }
    return rs;
}

// Generates a getter that shows a box and returns null while its recordset does not exist. #Class
// turns the class name into a literal that joins the message text at compile time.
#define ZEN_FIXED_ACCESSOR(Method, Member, Class)                                                                      \
    Class *KLogDBMgr::Method()                                                                                         \
    {                                                                                                                  \
        if (!Member)                                                                                                   \
            plainBox(QStringLiteral("KLogDBMgr:: " #Class " has not been created yet!"));                              \
        return Member.get();                                                                                           \
    }

ZEN_FIXED_ACCESSOR(GetEvents, m_events, KRSEvents)
ZEN_FIXED_ACCESSOR(GetDownloads, m_downloads, KRSDownloads)
ZEN_FIXED_ACCESSOR(GetConfigCV, m_configCV, KRSConfigCV)
ZEN_FIXED_ACCESSOR(GetConfigEvents, m_configEvents, KRSConfigEvents)
ZEN_FIXED_ACCESSOR(GetConfigGraph, m_configGraph, KRSConfigGraph)
ZEN_FIXED_ACCESSOR(GetConfigHistory, m_configHistory, KRSConfigHistory)

#undef ZEN_FIXED_ACCESSOR

bool KLogDBMgr::TableExists(const QString &name) const
{
    if (!IsOpen())
        return false;
    try {
        return HasTable(name);
    } catch (const std::exception &e) {
        QString text;
        ReportError(e, QStringLiteral("TableExists"), text);
        logForSite(text);
        return false;
    }
}

// Not the plain opposite of TableExists: both answer false when the database is closed or the
// lookup fails. A name is thus reported as free only after a lookup that succeeded and did not
// find it.
bool KLogDBMgr::IsTableNameFree(const QString &name) const
{
    if (!IsOpen())
        return false;
    try {
        return !HasTable(name);
    } catch (const std::exception &e) {
        QString text;
        ReportError(e, QStringLiteral("IsTableNameFree"), text);
        logForSite(text);
        return false;
    }
}
