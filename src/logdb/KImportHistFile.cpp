/*
 * Imports a history data file into a site, its samples into a log table and its events into the
 * event table. Import drives the steps: ReadHistoryFile parses the file and sets up the site,
 * PrepareTables readies the configuration and event tables, WriteSamples stores the days not yet
 * held and WriteEvents the newer events. The order matters, because the steps share the file's
 * bytes, the read position m_pos and m_newConfiguration, which tells WriteSamples to make a new
 * table. Header and samples are checked before setUpSite makes the first change to the site.
 */
#include "logdb/KImportHistFile.h"

#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "datadict/KTimeT.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBInterfaces.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSConfigLog.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "platform/Paths.h"
#include "platform/db/TableDef.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <QFileDialog>
#include <algorithm>
#include <set>
#include <tuple>

namespace {

const QString kError = QStringLiteral("Error");
const QString kDatabaseManager = QStringLiteral("Database Manager");

// The number tells which part stopped the import: 1 the type, 2 the version, 3 the controller or
// site setup, 4 the kind, 7 the interval, 8 and 9 the trace list, 10 and 11 the day list, 12 the
// sample records.
QString formatError(int n)
{
    return QStringLiteral("Import data file failed (invalid file format, error #%1).").arg(n);
}

// Channel columns a configuration table can have besides its three fields.
constexpr int kMaxTraceSlots = zen::db::kMaxFields - 3;

// The two highest values mark a slot without samples. Such a slot stays in the trace list but has
// no records in the sample section.
bool isUsed(quint16 slot)
{
    return slot != 0xFFFF && slot != 0xFFFE;
}

} // namespace

KImportHistFile::KImportHistFile() = default;
KImportHistFile::~KImportHistFile() = default;

bool KImportHistFile::readU8(quint8 &v)
{
    if (m_pos + 1 > m_file.size())
        return false;
    v = quint8(m_file[m_pos]);
    m_pos += 1;
    return true;
}

// Reads the low byte first: the bytes 34 12 give 0x1234. At the end of the file it returns false
// and leaves both v and m_pos as they were.
bool KImportHistFile::readU16(quint16 &v)
{
    if (m_pos + 2 > m_file.size())
        return false;
    v = quint16(quint8(m_file[m_pos]) | (quint8(m_file[m_pos + 1]) << 8));
    m_pos += 2;
    return true;
}

// Always returns false, so that callers can show the text and leave in one statement. It also
// drops the file's bytes, so nothing can be read after it.
bool KImportHistFile::fail(const QString &text)
{
    zenMessageBox(text, kError, MB_OK | MB_TASKMODAL);
    m_file.clear();
    return false;
}

// Also returns false for the caller to pass on, but it logs the text and keeps the file's bytes.
bool KImportHistFile::systemBox(const QString &text, const QString &caption)
{
    KActivityLog::Write(text);
    zenMessageBox(text, caption.isEmpty() ? kDatabaseManager : caption, MB_OK | MB_TASKMODAL);
    return false;
}

// The day and minute come from the file's header or its value pairs, so the result means something
// only after ReadHistoryFile has succeeded.
void KImportHistFile::GetLastRecordTime(QDateTime &dateTime) const
{
    KTimeT t;
    t.SetDayAndMinutes(m_controllerDay, m_controllerMinute);
    t.GetOleDateTime(dateTime);
}

bool KImportHistFile::checkInterval()
{
    // The interval divides the file into days. With 0 the file cannot be read;
    // with one that does not divide the day the samples of a day would not sit
    // on the controller's own sample times, so the file is refused as well.
    if (m_interval == 0 || 1440 % m_interval != 0)
        return fail(formatError(7));
    // An interval of 15 gives 96 samples a day; an interval of 7 was refused above because 1440
    // leaves a remainder of 5.
    m_samplesPerDay = quint16(1440 / m_interval);
    return true;
}

// Walks the sample section without moving m_pos. Each day has one record per used trace: the
// samples at two bytes each, the day, and two bytes that are not checked. With 96 samples a record
// is 196 bytes long and its day stands at offset 192. checkInterval must have run before, as it
// sets m_samplesPerDay.
bool KImportHistFile::checkSampleRecords()
{
    // Every record of every day must be there and carry its day, before
    // anything is stored.
    int pos = m_samplesStart;
    for (quint16 day : m_days) {
        for (quint16 p = 0; p < m_usedTraces; ++p) {
            pos += 2 * m_samplesPerDay;
            if (pos + 2 > m_file.size())
                return fail(formatError(12));
            const quint16 d = quint16(quint8(m_file[pos]) | (quint8(m_file[pos + 1]) << 8));
            if (d != day)
                return fail(formatError(12));
            pos += 4;
        }
    }
    // The loop only made sure of the day's two bytes, so the last two bytes of the final record
    // are checked here.
    if (pos > m_file.size())
        return fail(formatError(12));
    return true;
}

// Reads the parts in file order: type, version, kind, then the time data or value pairs, the trace
// list, the day list and the samples. On success the bytes stay in m_file with m_pos at the first
// sample, ready for WriteSamples.
bool KImportHistFile::ReadHistoryFile()
{
    QString path = m_path;
    if (path.isEmpty()) {
        // Through the box service, as every dialog: a close waits while it is open.
        QFileDialog dialog(nullptr, QStringLiteral("Open Data File"), zen::Paths::startFolder() + "/",
                           QStringLiteral("Database Files (*.dat)"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        // A cancelled dialog ends the import without a message.
        if (zen::MessageBoxService::instance().runDialog(dialog) != QDialog::Accepted ||
            dialog.selectedFiles().isEmpty())
            return false;
        path = dialog.selectedFiles().front();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString text = QStringLiteral(" Cannot open file %1").arg(path);
        KActivityLog::Write(text);
        zenMessageBox(text, kError, MB_OK);
        return false;
    }
    // A larger file is refused before it is read. What the file says it holds
    // is read, and one byte more to notice a file that grew meanwhile.
    const qint64 size = file.size();
    m_file.clear();
    if (size <= kMaxFileBytes)
        m_file = file.read(size + 1);
    file.close();
    m_pos = 0;
    if (size > kMaxFileBytes || m_file.size() > kMaxFileBytes) {
        const QString text = QStringLiteral("Import data file failed (the file is larger than %1 MB).")
                                 .arg(kMaxFileBytes / (1024 * 1024));
        KActivityLog::Write(text);
        return fail(text);
    }

    // Everything that can be checked without the site comes first, so that a
    // malformed file changes nothing.
    quint16 typeNumber = 0, version = 0;
    quint8 kind = 0;
    if (!readU16(typeNumber))
        return fail(formatError(1));
    if (!readU16(version))
        return fail(formatError(2));
    // Kind 0 names no day, minute or interval, without which the file cannot be read.
    if (!readU8(kind) || kind > 2 || kind == 0)
        return fail(formatError(4));
    std::vector<std::pair<quint16, quint16>> pairs;
    if (kind == 1) {
        // Kind 1 states the day, minute and interval directly, so its samples can be checked
        // before the controller is known.
        if (!readU16(m_controllerDay))
            return fail(formatError(5));
        if (!readU16(m_controllerMinute))
            return fail(formatError(6));
        if (!readU16(m_interval))
            return fail(formatError(7));
        if (!checkInterval())
            return false;
    } else {
        // Kind 2 brings code and value pairs instead. Which codes hold the day, minute and
        // interval depends on the controller's code table, so the pairs are only collected here.
        quint16 n = 0;
        if (!readU16(n))
            return fail(formatError(5));
        for (quint16 i = 0; i < n; ++i) {
            quint16 code = 0, value = 0;
            if (!readU16(code) || !readU16(value))
                return fail(formatError(5));
            pairs.emplace_back(code, value);
        }
    }
    quint16 t = 0;
    // A configuration row holds one column per slot: a longer list could
    // never be stored, and would fail only after the site had been changed.
    if (!readU16(t) || int(t) > kMaxTraceSlots)
        return fail(formatError(8));
    // Unused slots are kept too, because the configuration is compared and created with the full
    // list; m_usedTraces counts just those that have sample records.
    m_traces.assign(t, 0);
    m_usedTraces = 0;
    for (quint16 i = 0; i < t; ++i) {
        if (!readU16(m_traces[i]))
            return fail(formatError(9));
        if (isUsed(m_traces[i]))
            ++m_usedTraces;
    }
    if (m_usedTraces == 0)
        return fail(QStringLiteral("Import data file failed (no trace data available)."));
    quint16 d = 0;
    if (!readU16(d))
        return fail(formatError(10));
    if (d == 0)
        return fail(QStringLiteral("Import data file failed (no history days available)."));
    m_days.assign(d, 0);
    std::set<quint16> seen;
    for (quint16 i = 0; i < d; ++i) {
        // A day listed twice would store its samples twice.
        if (!readU16(m_days[i]) || !seen.insert(m_days[i]).second)
            return fail(formatError(11));
    }
    // Both the record check and WriteSamples start from this position.
    m_samplesStart = m_pos;
    if (kind == 1 && !checkSampleRecords())
        return false;

    // Every check that can refuse the file comes before the first change to
    // the site: its type, its value tables and the saved site database.
    KSysTypeVer target;
    if (!checkController(typeNumber, version, target))
        return fail(formatError(3));
    if (kind == 2) {
        // The day, minute and interval as the site's tables will hold them
        // once the pairs are stored: tables built for the controller take
        // the pairs; a value the pairs leave out keeps what the site holds
        // when its tables stay, else the fresh tables' value.
        KCodesdb *codes = Kdbmgr::getCodesDb(target);
        if (!codes)
            return fail(formatError(5));
        // A scratch table takes the pairs, so the values can be judged while the site's own table
        // is untouched.
        KSystemTbl trial;
        trial.init(target);
        for (const auto &[code, value] : pairs)
            trial.setValue(code, value);
        const bool keeps = keepsValueTables(target);
        // A site value is used only when the site's tables stay and the file has no pair for the
        // code. If the file leaves out PC_N_LORES, for example, a site that keeps its tables
        // supplies its own interval, and any other gets the fresh table's.
        auto valueOf = [&](const QString &codeName) {
            const quint16 code = codes->getHexValForCodeStr(codeName, true);
            const bool inFile =
                std::any_of(pairs.begin(), pairs.end(), [code](const auto &pair) { return pair.first == code; });
            return keeps && !inFile ? m_values->getValue(code) : trial.getValue(code);
        };
        m_controllerDay = valueOf(QStringLiteral("PC_CDATE"));
        m_controllerMinute = valueOf(QStringLiteral("PC_CTIME"));
        m_interval = valueOf(QStringLiteral("PC_N_LORES"));
        // The interval goes first, since the record length used by the second check is derived
        // from it.
        if (!checkInterval() || !checkSampleRecords())
            return false;
    }
    if (!setUpSite(target, typeNumber, version, kHistMode))
        return fail(formatError(3));
    if (kind == 2) {
        // The pairs are stored after setUpSite because that call may still create or rebuild the
        // tables. A pair with code 13 or 3 thus replaces the number setUpSite wrote there.
        for (const auto &[code, value] : pairs)
            m_values->setValue(code, value);
        m_site->SetStoredValueCount(int(pairs.size()));
    }
    m_pos = m_samplesStart;
    return true;
}

// Runs the same two steps as a file import, for a type and version given by the caller. Both steps
// work on m_site and m_values, which must be set before.
bool KImportHistFile::CheckSystem(quint16 typeNumber, quint16 version, int histMode)
{
    KSysTypeVer target;
    return checkController(typeNumber, version, target) && setUpSite(target, typeNumber, version, histMode);
}

// Finds the table name and listed version for the controller and compares them with the site,
// without changing the site. Each refusal has already shown its message when false is returned.
// The target is filled before the last checks, so it may be used only after true.
bool KImportHistFile::checkController(quint16 typeNumber, quint16 version, KSysTypeVer &target)
{
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    KActivityLog::Write(QStringLiteral("System Type = %1").arg(typeNumber));
    QString name;
    if (!sys || !sys->lookupStrVal(KSysTypeVer(QStringLiteral("SYS_TYPE"), QStringLiteral("0")),
                                   QString::number(typeNumber), name, true))
        return systemBox(QStringLiteral("Data is not from a valid system."));
    KActivityLog::Write(QStringLiteral("Database System Type = %1").arg(name));
    KActivityLog::Write(QStringLiteral("System Version = %1").arg(version));

    const KSysTypeVer key(name, QStringLiteral("0"));
    if (!sys->seekFirst(key, QStringLiteral("VERSION"), true))
        return systemBox(QStringLiteral(" Error retrieving version data."));
    QString text, attribute;
    sys->getField(KSysTabledb::VALUE, text);
    int v = zenAtoi(text);
    // The first listed version is the lowest one accepted, as the search relies on ascending
    // order.
    if (v > version)
        return systemBox(QStringLiteral("The system's software version is not supported."));
    // The highest listed version not above the file's, in the table's order.
    int supported = v;
    sys->getField(KSysTabledb::ATTRIBUTE, attribute);
    // With 100, 200 and 300 listed, a file of version 250 passes 100 and 200 and stops at 300,
    // which leaves 200 as supported. A file of version 300 matches exactly and takes 300.
    while (attribute == QLatin1String("VERSION")) {
        if (v == version) {
            supported = version;
            break;
        }
        if (v > version)
            break;
        supported = v;
        if (!sys->moveNextSameSystem(key))
            break;
        sys->getField(KSysTabledb::ATTRIBUTE, attribute);
        sys->getField(KSysTabledb::VALUE, text);
        v = zenAtoi(text);
    }
    const QString supportedText = QString::number(supported);
    KActivityLog::Write(QStringLiteral("Database System Version = %1").arg(supportedText));
    target = KSysTypeVer(name, supportedText);

    // A site without a type yet accepts whatever controller the file names. Otherwise the type
    // must be the same, and the site's version may be equal or older but not newer; an older one
    // is raised later by setUpSite.
    const KSysTypeVer current = m_site->GetSysTypeVer();
    if (!current.GetSystemType().isEmpty() && current.GetSystemType() != name)
        return systemBox(
            QStringLiteral("Zenthora 3 is expecting the controller to be a %1, but found %2;  Import failed.")
                .arg(current.GetSystemType(), name));
    if (!current.GetSystemType().isEmpty() && current.GetVersionNumber() > supported)
        return systemBox(QStringLiteral("This data (firmware version %1) is obsolete since the controller firmware "
                                        "has been updated to %2.")
                             .arg(supportedText, current.GetSystemVersion()));
    // Tables that cannot be built for the controller are found out here,
    // while the site is still as it was.
    KSystemTbl trial;
    if (!trial.init(target))
        return systemBox(
            QStringLiteral("(2) The system's software version is not supported (%1/%2)").arg(name, supportedText));
    return true;
}

// True exactly when setUpSite will leave the value tables alone. The two must be changed together,
// or ReadHistoryFile would check the samples with another interval than the site ends up with.
bool KImportHistFile::keepsValueTables(const KSysTypeVer &target) const
{
    const KSysTypeVer current = m_site->GetSysTypeVer();
    return m_values->IsInitialized() && current.GetSystemType() == target.GetSystemType() &&
           current.GetVersionNumber() == target.GetVersionNumber();
}

// A site without a type takes the controller's, an older version is raised to the target's, and a
// site that already matches keeps its tables. The controller's numbers are then stored and the
// site saved in each of these cases.
bool KImportHistFile::setUpSite(const KSysTypeVer &target, quint16 typeNumber, quint16 version, int histMode)
{
    const QString name = target.GetSystemType();
    const QString supportedText = target.GetSystemVersion();
    const KSysTypeVer current = m_site->GetSysTypeVer();
    // The number tells the failed step: 1 rebuilding existing tables for a site without a type, 2
    // building them for the first time, 3 rebuilding for a higher version. Clearing the type makes
    // the next attempt start as for a new site.
    auto unsupported = [&](int n) {
        const KSysTypeVer now = m_site->GetSysTypeVer();
        systemBox(QStringLiteral("(%1) The system's software version is not supported (%2/%3)")
                      .arg(n)
                      .arg(now.GetSystemType(), now.GetSystemVersion()));
        m_site->SetSysTypeVer(QString(), QString());
        return false;
    };
    if (current.GetSystemType().isEmpty()) {
        // The tables are given the site and not the target, so the site must hold its new type
        // before init or reinit runs.
        m_site->SetSysTypeVer(name, supportedText);
        if (m_values->IsInitialized()) {
            systemBox(QStringLiteral("SystemTable already created (%1/%2)").arg(name, supportedText),
                      QStringLiteral("Init Error"));
            if (!m_values->reinit(m_site))
                return unsupported(1);
        } else if (!m_values->init(m_site)) {
            return unsupported(2);
        }
        m_site->UpdateTreeIcon();
    } else if (current.GetVersionNumber() < target.GetVersionNumber()) {
        m_site->SetSysTypeVer(name, supportedText);
        if (!m_values->reinit(m_site))
            return unsupported(3);
    }

    // These are the file's own numbers, so the version stored here can be higher than the listed
    // one in the site's type, such as 250 beside 200.
    m_values->setValue(13, typeNumber);
    m_values->setValue(3, version);
    // The code is looked up because it belongs to the controller's code table; without that table
    // the value is left as it is.
    if (KCodesdb *codes = Kdbmgr::getCodesDb(m_site->GetSysTypeVer()))
        m_values->setValue(codes->getHexValForCodeStr(QStringLiteral("PC_HIST_MODE"), true), quint16(histMode));
    m_site->SaveSiteDatabase();
    return true;
}

// Opens or creates the configuration and event tables and decides whether the samples need a new
// log table. False ends the import, either because a table object is missing or because the change
// of configuration was refused.
bool KImportHistFile::PrepareTables()
{
    m_newConfiguration = false;
    m_config = m_logDB->GetConfigLog(kHistMode, 1);
    m_events = m_logDB->GetEvents();
    if (!m_config || !m_events)
        return false;
    if (m_config->TableExists()) {
        m_config->OpenTable();
        if (!m_config->CheckSameConfiguration(m_traces, m_interval)) {
            // For this type a changed configuration is refused outright, with no offer to modify
            // the databases.
            if (m_site->GetSysTypeVer().GetSystemType() == QLatin1String("NMVEXAR")) {
                zenMessageBox(QStringLiteral("Zenthora 3 has detected a change in the Network Configuration.  Please "
                                             "import into a new site."),
                              kDatabaseManager, MB_OK | MB_TASKMODAL);
                return false;
            }
            zenMessageBox(QStringLiteral("Zenthora 3 has detected a change in the system's history configuration."),
                          kDatabaseManager, MB_OK | MB_TASKMODAL);
            if (zenMessageBox(QStringLiteral("Zenthora 3 is preparing to permanently modify the databases.  Do you "
                                             "wish to continue?"),
                              kDatabaseManager, MB_YESNO) != IDYES)
                return false;
            // Only the decision is recorded here; WriteSamples makes the new table.
            m_newConfiguration = true;
        }
    } else {
        // One column for each slot, used or not, which is why ReadHistoryFile limits the length of
        // the list.
        m_config->CreateTable(int(m_traces.size()));
        m_newConfiguration = true;
    }
    if (m_events->TableExists())
        m_events->OpenTable();
    else
        m_events->CreateTable();
    return true;
}

// Stores the samples that are later than those already held. It needs m_newConfiguration from
// PrepareTables and the layout that ReadHistoryFile has checked.
bool KImportHistFile::WriteSamples()
{
    const int s = m_samplesPerDay;
    // The samples at two bytes each plus four closing bytes, the same length that
    // checkSampleRecords steps over.
    const int record = 2 * s + 4;

    // The newest existing log table, looked up before a new one is made, since afterwards the
    // latest name could be the new table's.
    KRSLogXMin *current = nullptr;
    QString latest;
    m_config->GetLatestLogName(latest);
    if (!latest.isEmpty()) {
        current = static_cast<KRSLogXMin *>(m_logDB->FindLogTable(latest, kHistMode, 1));
        if (current)
            current->OpenTable();
    }
    if (m_newConfiguration) {
        QString notice;
        m_target = static_cast<KRSLogXMin *>(
            zen::logdb::createLogTable(*m_logDB, kHistMode, 1, *m_config, m_traces, m_interval, notice));
        if (!notice.isEmpty())
            zenMessageBox(notice, kPlainBoxCaption, MB_OK);
        // No table could be made: nothing can be stored, and the import failed.
        if (!m_target)
            return false;
    } else {
        m_target = current;
    }
    if (!m_target || !m_target->IsOpen())
        return false;
    // After a change of configuration the old table still tells how far the stored data reaches.
    // Asking the new, empty one would store the overlapping days a second time.
    KRSLogXMin *reference = m_newConfiguration && current ? current : m_target;

    zen::db::Batch batch(*m_logDB);
    const quint16 next = reference->GetNextStampDate(m_interval);
    quint16 lastDay = 0, lastMinute = 0;
    reference->GetLastTimeStamp(lastDay, lastMinute);
    // The file holds a day trace by trace, but a table entry holds all traces of one sample time.
    // A whole day is therefore read into one row per used trace before any entry is written.
    std::vector<std::vector<quint16>> buffers(m_usedTraces, std::vector<quint16>(size_t(s), 0xFFFF));
    m_pos = m_samplesStart;
    for (size_t di = 0; di < m_days.size(); ++di) {
        const quint16 day = m_days[di];
        if (day < next) {
            // A skipped day must still move the position by all its records, or the next day would
            // be read from the wrong place.
            m_pos += record * m_usedTraces;
            continue;
        }
        int first = 0;
        // On a partly stored day writing goes on after the last stamp: with an interval of 15 and
        // a last minute of 600, first is 41, which is minute 615. An empty table starts at 0.
        if (day == next && lastDay == day && reference->GetRecordCount() > 0)
            first = lastMinute / m_interval + 1;
        int end = s;
        // The last listed day ends at the controller's clock: minute 610 with an interval of 15
        // gives 41 entries, the last at minute 600. The cap keeps the end within the day.
        if (di + 1 == m_days.size())
            end = qMin(int(m_controllerMinute / m_interval) + 1, s);
        for (quint16 p = 0; p < m_usedTraces; ++p) {
            for (int j = 0; j < s; ++j) {
                quint16 v = 0xFFFF;
                if (!readU16(v))
                    v = 0xFFFF;
                buffers[p][size_t(j)] = v;
            }
            // Steps over the day, already compared by checkSampleRecords, and the two bytes after
            // it.
            m_pos += 4;
        }
        for (int j = first; j < end; ++j) {
            // When no entry can be created, that sample time is left out and the rest of the day
            // goes on.
            if (!m_target->CreateEntry())
                continue;
            m_target->UpdateTimeStamp(day, quint16(j * m_interval));
            // The index counts used traces only, in the order of their records, and is not the
            // slot's place in m_traces.
            for (quint16 p = 0; p < m_usedTraces; ++p)
                m_target->UpdateChannelField(p, buffers[p][size_t(j)]);
            m_target->AppendEntry();
        }
    }
    // Read and skipped days moved m_pos by the same length, so it now stands at the first event
    // record, where WriteEvents begins.
    return true;
}

// Must follow WriteSamples, which leaves m_pos behind the samples. Events run to the end of the
// file, and an incomplete record at the end is ignored.
void KImportHistFile::WriteEvents()
{
    const quint16 newestDay = m_events->GetRecentDateEntry();
    quint8 hour = 0, minute = 0, second = 0;
    m_events->GetRecentTimeEntry(hour, minute, second);
    zen::db::Batch batch(*m_logDB);
    bool newer = false;
    for (; m_pos + KRSEvents::kRecordSize <= m_file.size(); m_pos += KRSEvents::kRecordSize) {
        const auto *r = reinterpret_cast<const quint8 *>(m_file.constData() + m_pos);
        // Records are skipped up to the first one later than the newest stored event; from there
        // on none is compared again, which relies on the file listing events in time order.
        if (!newer) {
            const quint16 day = quint16(r[0] | (r[1] << 8));
            // Tuples compare from left to right, so the day decides first, then hour, minute and
            // second. On the same day 10:05:00 is newer than 10:04:59, while an equal stamp counts
            // as already stored.
            const auto stamp = std::make_tuple(day, r[2], r[3], r[4]);
            newer = stamp > std::make_tuple(newestDay, hour, minute, second);
            if (!newer)
                continue;
        }
        // The low three bits give the kind, and only kinds 1 and 2 are stored. A record of another
        // kind can still be the one that ends the skipping.
        const int kind = r[5] & 7;
        if (kind == 1 || kind == 2)
            m_events->AddNewEntry(m_file, m_pos, m_site->GetSysTypeVer());
    }
}

// Runs the whole import and returns true only if the samples and events went through. The site is
// kept by pointer, not owned, and must be set before ReadHistoryFile, which checks the file
// against it.
bool KImportHistFile::Import(KImportSite *site)
{
    m_site = site;
    m_values = &site->GetSystemTbl();
    if (!ReadHistoryFile())
        return false;
    m_logDB = site->GetLogDBMgr();
    if (!m_logDB) {
        zenMessageBox(QStringLiteral("KImportHistFile: Import failed (error 1)"), kError, MB_OK | MB_TASKMODAL);
        return false;
    }
    // A database error must not leave the import silently: it ends the
    // import with the text logged and shown. The new table with its row, the
    // samples and the events are each stored together: the part the error
    // met is rolled back, and the parts stored before it stay stored.
    bool imported = false;
    try {
        // The short circuit matters: WriteSamples uses the tables that PrepareTables opened, and
        // events are stored only when the samples were.
        imported = PrepareTables() && WriteSamples();
        if (imported)
            WriteEvents();
    } catch (const std::exception &e) {
        // A KException carries its own message text; for other exceptions the standard text is
        // read as UTF-8.
        const auto *k = dynamic_cast<const KException *>(&e);
        const QString text =
            QStringLiteral("KImportHistFile: Import failed (%1)").arg(k ? k->m_message : QString::fromUtf8(e.what()));
        KActivityLog::WriteForSite(site->GetName(), text);
        zenMessageBox(text, kDatabaseManager, MB_OK | MB_TASKMODAL);
        imported = false;
    }
    // Whatever was stored, the journal goes into the file.
    m_logDB->CheckpointJournal();
    if (imported)
        m_file.clear();
    return imported;
}
