/*
 * Runs download sessions between a KProxy and a simulated controller, then compares the site's
 * SQLite log with rows worked out from the lines the simulator recorded as served. A test starts a
 * simulator first, because connecting the site needs its port or pty path, and then starts a
 * download. Each run takes a snapshot of the stored tables before it begins. The check appends the
 * expected new rows to those snapshots and wants the tables to match in full. Timing, port maps,
 * modem entries and relay settings live outside the fixture object, so tear-down has to put them
 * back for the next test.
 */
#include "E2EFixture.h"

#include "TestEnv.h"
#include "comm/KModemLines.h"
#include "comm/KPortTables.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentDL.h"
#include "common/KActivityLog.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/KRSEvents.h"
#include "logdb/KRSLog.h"
#include "platform/Settings.h"
#include "platform/serial/ModemList.h"
#include "platform/serial/SerialPortMap.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <map>
#include <sqlite3.h>

void zsim::PrintTo(Medium medium, std::ostream *os)
{
    switch (medium) {
    case Medium::Tcp:
        *os << "Tcp";
        break;
    case Medium::Pty:
        *os << "Pty";
        break;
    case Medium::Relay:
        *os << "Relay";
        break;
    case Medium::Modem:
        *os << "Modem";
        break;
    }
}

namespace sessiontest {

// Accepts decimal or "0x" hex text, so "0x1F" gives 31. A missing key or text that does not parse
// gives -1, which a caller cannot tell from a served -1.
qint64 ServedLine::num(const char *key) const
{
    const QString text = fields.value(QString::fromLatin1(key));
    bool ok = false;
    const qint64 value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toLongLong(&ok, 16) : text.toLongLong(&ok);
    return ok ? value : -1;
}

// Parses lines of the form "HI row=3 entry=7 min=120": the first word becomes the tag and the rest
// become fields. A file that cannot be opened gives an empty list, the same as an empty file.
// Words without '=' or with nothing before it are dropped.
std::vector<ServedLine> readServed(const QString &path)
{
    std::vector<ServedLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ServedLine line;
        // The text is trimmed and not empty, so there is at least one part here.
        line.tag = parts.front();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
            if (eq > 0)
                line.fields.insert(parts[i].left(eq), parts[i].mid(eq + 1));
        }
        lines.push_back(line);
    }
    return lines;
}

// Reads each column as a 64-bit integer, so SQLite turns a NULL into 0. A statement that does not
// prepare, such as one naming a table that is not there, gives no rows, and an error while
// stepping ends the result early. Callers see no difference from an empty table.
std::vector<Row> connectionRows(sqlite3 *db, const QString &sql)
{
    std::vector<Row> rows;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row.push_back(sqlite3_column_int64(st, c));
            rows.push_back(row);
        }
    }
    // After a failed prepare the statement is null, and finalizing null does nothing.
    sqlite3_finalize(st);
    return rows;
}

// Opens its own read-only connection for the one query, so it never creates a missing database;
// that case gives an empty result.
std::vector<Row> queryRows(const QString &siteFolder, const QString &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(siteFolder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        return {};
    }
    std::vector<Row> rows = connectionRows(db, sql);
    sqlite3_close(db);
    return rows;
}

// Joins the rows of all tables whose names begin with the prefix, in the order of the number that
// follows it. The cast makes the order numeric: for "lores" the number starts at character 6, so a
// table ending in 9 comes before one ending in 10, which a sort by name would reverse.
std::vector<Row> dataRows(const QString &siteFolder, const QString &prefix)
{
    std::vector<Row> rows;
    sqlite3 *db = nullptr;
    QStringList tables;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(siteFolder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE '%1%' "
                                              "ORDER BY CAST(substr(name, %2) AS INTEGER)")
                                   .arg(prefix)
                                   .arg(prefix.size() + 1)
                                   .toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    // The connection that listed the names is already closed; queryRows opens a new one for each
    // table.
    for (const QString &table : tables) {
        const auto part = queryRows(siteFolder, QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

namespace {

const ServedLine *startLine(const std::vector<ServedLine> &served)
{
    for (const ServedLine &line : served)
        if (line.tag == QLatin1String("START"))
            return &line;
    return nullptr;
}

// Cuts the value to 16 bits before converting it, so the -1 that num() gives for a missing field
// goes in as 65535.
qint64 stored(qint64 value)
{
    return KRSLog::StoredValue(quint16(value));
}

} // namespace

// Works out the event rows a download should add, in the column order that events() selects. The
// rows in before must have that same order, since the last one supplies the time after which
// events count as new.
std::vector<Row> expectedEventRows(const std::vector<ServedLine> &served, const std::vector<Row> &before,
                                   const KSysTypeVer &system)
{
    // Times are compared as seconds counted from day 0: day 2 at 01:00:05 is 172800 + 3600 + 5 =
    // 176405. With no stored rows the limit is midnight of kEmptyTableDay.
    qint64 last = qint64(KRSEvents::kEmptyTableDay) * 86400;
    if (!before.empty()) {
        const Row &r = before.back();
        last = r[0] * 86400 + r[1] * 3600 + r[2] * 60 + r[3];
    }
    // The latest copy of each record, in directory day order then record order.
    std::map<std::pair<qint64, qint64>, const ServedLine *> records; // (day, rec)
    // Day and directory are packed into one number, so day 5, directory 2 becomes 5002; this sorts
    // properly while directory numbers stay below 1000. A record served again replaces its earlier
    // copy, so a repeated reply does not give two rows.
    for (const ServedLine &line : served)
        if (line.tag == QLatin1String("EVENT"))
            records[{line.num("day") * 1000 + line.num("dir"), line.num("rec")}] = &line;
    std::vector<Row> rows;
    for (const auto &[key, line] : records) {
        const qint64 stamp =
            line->num("day") * 86400 + line->num("hour") * 3600 + line->num("minute") * 60 + line->num("second");
        const int flags = int(line->num("flags"));
        const int kind = flags & 7;
        // An event with exactly the time of the last stored row is dropped as well. The kind is
        // the low three bits of the flags, and kinds other than 1 and 2 give no row.
        if (stamp <= last || (kind != 1 && kind != 2))
            continue;
        const quint32 code = quint32(line->num("code"));
        const quint32 valueCode = quint32(line->num("valuecode"));
        const quint32 value = quint32(line->num("value"));
        qint64 bits = flags;
        qint32 body1 = 0;
        qint32 body2 = qint32(value);
        // In this form the value itself is not kept: body2 is 0 and the bits just tell zero (0x02)
        // from non-zero (0x82). The high half of body1 is filled with ones, so value code 0x0003
        // gives 0xFFFF0003.
        if (kind == 1 && KRSEvents::SaveSysEvAsStdEv(system, quint16(valueCode))) {
            body1 = qint32(valueCode | 0xFFFF0000u);
            body2 = 0;
            bits = value != 0 ? 0x82 : 0x02;
        } else if (kind == 1 || (flags & 0x10)) {
            // The code goes in the low half and the value code in the high half: code 0x0012 with
            // value code 0x0003 gives 0x00030012. A kind 2 event without flag 0x10 also gets
            // 0x3000 set in the low half, giving 0x00033012.
            body1 = qint32(code | (valueCode << 16));
        } else {
            body1 = qint32((code | 0x3000) | (valueCode << 16));
        }
        rows.push_back(
            {line->num("day"), line->num("hour"), line->num("minute"), line->num("second"), bits, body1, body2});
    }
    return rows;
}

// Works out the rows a ring download should add. The resolution, "LO" or "HI", picks two kinds of
// served line: "LOSTAMP" lines date the entries and "LO" lines carry the values, joined by entry
// number. Each row holds the day and the minute of the day, then min, max and avg for each
// channel, with a sample column added for "LO". Without a START line the result is empty.
std::vector<Row> expectedRingRows(const std::vector<ServedLine> &served, const std::vector<Row> &before,
                                  const QString &resolution, const std::vector<int> &channels)
{
    const ServedLine *start = startLine(served);
    if (!start)
        return {};
    const qint64 now = start->num("day") * 1440 + start->num("minute");
    // Times are minutes counted from day 0. With nothing stored, the limit lies 60 days before the
    // start day, so day 100 gives 40 * 1440 = 57600. A start day of 59 or less is used unchanged,
    // which puts the limit at its own midnight.
    qint64 from = 0;
    if (!before.empty())
        from = before.back()[0] * 1440 + before.back()[1];
    else
        from = (start->num("day") > 59 ? start->num("day") - 60 : start->num("day")) * 1440;
    const bool lo = resolution == QLatin1String("LO");
    std::map<qint64, qint64> stampOfEntry;                          // entry -> minute stamp
    std::map<std::pair<qint64, qint64>, const ServedLine *> values; // (row, entry)
    for (const ServedLine &line : served) {
        if (line.tag == resolution + QLatin1String("STAMP"))
            stampOfEntry[line.num("entry")] = line.num("day") * 1440 + line.num("hour") * 60 + line.num("minute");
        else if (line.tag == resolution)
            values[{line.num("row"), line.num("entry")}] = &line;
    }
    std::map<qint64, Row> byStamp;
    for (const auto &[entry, stamp] : stampOfEntry) {
        // The lower limit is left out and the start minute is kept, so the last stored row is not
        // expected a second time.
        if (stamp <= from || stamp > now)
            continue;
        Row row{stamp / 1440, stamp % 1440};
        for (int channel : channels) {
            if (channel == 0)
                continue;
            // A channel with no served value still fills its columns with -99, which keeps the row
            // as wide as the table. Testing with count first avoids adding empty entries to the
            // map.
            const ServedLine *v = values.count({channel, entry}) ? values[{channel, entry}] : nullptr;
            row.push_back(v ? stored(v->num("min")) : -99);
            row.push_back(v ? stored(v->num("max")) : -99);
            row.push_back(v ? stored(v->num("avg")) : -99);
            if (lo)
                row.push_back(v ? stored(v->num("sample")) : -99);
        }
        // Keying by time puts the rows in time order even where entry numbers are not, as in a
        // ring that has wrapped. If two entries share a stamp, the one with the higher number is
        // kept, because entries are visited in rising order.
        byStamp[stamp] = row;
    }
    std::vector<Row> rows;
    for (auto &[stamp, row] : byStamp)
        rows.push_back(row);
    return rows;
}

// Works out the x-minute rows a download should add: day, minute of the day, then one value for
// each channel given, channel 0 included. It gives nothing without a START line or with an
// interval of zero or less, which also protects the divisions below.
std::vector<Row> expectedXminRows(const std::vector<ServedLine> &served, const std::vector<Row> &before,
                                  const std::vector<int> &channels, int interval)
{
    const ServedLine *start = startLine(served);
    if (!start || interval <= 0)
        return {};
    const qint64 today = start->num("day");
    const qint64 nowMinute = start->num("minute");
    // The -1 lets a sample stamped day 0, minute 0 pass when the log is empty.
    const qint64 from = before.empty() ? -1 : before.back()[0] * 1440 + before.back()[1];
    std::map<qint64, std::map<qint64, qint64>> samples; // stamp -> row -> value
    for (const ServedLine &line : served) {
        if (line.tag != QLatin1String("XMIN"))
            continue;
        const qint64 day = line.num("day");
        const qint64 minute = line.num("minute");
        // Samples are compared with the start time by interval, not by minute. With an interval of
        // 15 and a start minute of 100, both fall in slot 6, so minute 104 is kept and minute 105
        // is dropped.
        if (day > today || (day == today && minute / interval > nowMinute / interval))
            continue;
        // A sample served again for the same time and row replaces the earlier value.
        samples[day * 1440 + minute][line.num("row")] = line.num("value");
    }
    std::vector<Row> rows;
    for (const auto &[stamp, values] : samples) {
        if (stamp <= from)
            continue;
        Row row{stamp / 1440, stamp % 1440};
        for (int channel : channels)
            row.push_back(values.count(channel) ? stored(values.at(channel)) : -99);
        rows.push_back(row);
    }
    return rows;
}

// Fills the fields the rules here have in common and leaves the others at their defaults;
// lateReplies and pacedReplies set ms or value afterwards.
zsim::FaultRule faultRule(zsim::FaultAction action, char letter, int at, int times)
{
    zsim::FaultRule r;
    r.action = action;
    r.letter = letter;
    r.at = at;
    r.times = times;
    return r;
}

// A failed lookup marks the test as failed but does not stop it. The value starts as 0xFFFF, which
// is what comes back when there is no codes database.
quint16 ncvxwCode(const QString &name)
{
    quint16 value = 0xFFFF;
    KCodesdb *codes = Kdbmgr::getCodesDb(KSysTypeVer(QStringLiteral("NCVXW"), QStringLiteral("130")));
    EXPECT_TRUE(codes && codes->lookupHexValForCodeStr(name, value, false)) << name.toStdString();
    return value;
}

// Writes the log out as text so that two logs can be compared line by line. Each table gives a
// heading and then its rows in rowid order, for example "1|NULL|5"; the Downloads table is left
// out. A database that cannot be opened gives one line saying so, which keeps it apart from a
// database with no tables.
QStringList logContents(const QString &folder)
{
    QStringList lines;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(KLogDBMgr::DatabasePath(folder).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("no database")};
    }
    QStringList tables;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name<>'Downloads' ORDER BY name",
                           -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const QString &table : std::as_const(tables)) {
        lines << QStringLiteral("table ") + table;
        const QByteArray sql = QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                QStringList values;
                // NULL is written as a word so that it does not look like an empty text.
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    values << (sqlite3_column_type(st, c) == SQLITE_NULL
                                   ? QStringLiteral("NULL")
                                   : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c))));
                lines << values.join(QLatin1Char('|'));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return lines;
}

zsim::SimConfig simConfig(const QString &type, int version, int seed)
{
    zsim::SimConfig config;
    config.controller.type = type;
    config.controller.version = version;
    config.controller.seed = uint32_t(seed);
    return config;
}

// Gives the same controller at a later time, carrying full days over: minute 1430 plus 20 is 1450,
// so the day rises by one and the minute becomes 10. The sum must not be negative, since the
// remainder would then wrap in uint16_t. The seed moves on by one as well.
zsim::SimConfig later(zsim::SimConfig config, int minutes)
{
    const int total = config.controller.minute + minutes;
    config.controller.day = uint16_t(config.controller.day + total / 1440);
    config.controller.minute = uint16_t(total % 1440);
    config.controller.seed += 1;
    return config;
}

// Creates the site and its folder but no simulator or proxy; startSimulator and the first run make
// those. The short waits are set again for each test, so a change a test makes to m_timing does
// not reach the next one.
void E2ETest::SetUp()
{
    CodesDbTest::SetUp();
    m_folder = zen::test::freshFolder();
    m_served = m_folder + QStringLiteral("/served.txt");
    m_site = std::make_unique<FakeSite>(m_folder + QStringLiteral("/site0000"));
    QDir().mkpath(m_site->m_folder);
    m_medium = zsim::Medium::Tcp;
    m_timing = KCommTiming{};
    m_timing.disconnectPauseMs = 200;
    m_timing.shutdownCloseWaitMs = 500;
    m_timing.connectingCloseWaitMs = 500;
    m_timing.connectTimeoutMs = 5000;
    applyTiming();
}

// Hands the timing to KProxy, where it is shared by all proxies. The modem limits go into a copy,
// so they vanish again when the test moves to another medium. It has to run after any change to
// m_timing or m_medium.
void E2ETest::applyTiming()
{
    KCommTiming timing = m_timing;
    if (m_medium == zsim::Medium::Modem) {
        // A dial, a modem that does not answer and the status polls while
        // dialling, all in a few seconds.
        timing.dialTimeLimitMs = 3000;
        timing.modemCommandTimeoutMs = 1000;
        timing.dialPollMs = 250;
    }
    KProxy::setTimingForTest(timing);
}

int E2ETest::ends() const
{
    return int(m_site->m_lastStates.size());
}

// Keeps the download rows of type 0, after closing the site's logs so that the database can be
// read from outside the site.
std::vector<DownloadRow> E2ETest::summaries() const
{
    m_site->closeLogs();
    std::vector<DownloadRow> rows;
    for (const DownloadRow &row : downloadRows(m_site->m_folder))
        if (row.type == 0)
            rows.push_back(row);
    return rows;
}

zsim::FaultRule unanswered(char letter)
{
    return faultRule(zsim::FaultAction::Drop, letter, 1, 0);
}

zsim::FaultRule lateReplies(int ms, char letter)
{
    zsim::FaultRule slow = faultRule(zsim::FaultAction::Delay, letter, 1, 0);
    slow.ms = ms;
    return slow;
}

zsim::FaultRule pacedReplies(int baud)
{
    zsim::FaultRule paced = faultRule(zsim::FaultAction::Pace, 0, 1, 0);
    paced.value = baud;
    return paced;
}

// One history code and one event directory leave little to download besides the hi-res ring of
// kLargestRing entries.
zsim::SimConfig largestRingController()
{
    zsim::SimConfig c = simConfig(QStringLiteral("VXB"), 120, 11);
    c.controller.historyCodeCount = 1;
    c.controller.eventDirs = 1;
    c.controller.hiEntries = kLargestRing;
    c.medium = zsim::Medium::Pty;
    // A controller's serial port sends one reply after the other: a reply
    // to a request sent while the ring's dump is still going out follows it.
    c.oneReplyAtATime = true;
    return c;
}

// May be called before or after startSimulator: the change takes effect at once and stays in
// m_timing, from which connectSiteTo applies it again.
void E2ETest::shortenTableTimeouts(int secondMs)
{
    m_timing.tableSecondMs = secondMs;
    // The time a reply takes on a network line lengthens each time-out:
    // taken off with them (a test of the line's speed sets it again).
    m_timing.networkBaud = kShortenedNetworkBaud;
    applyTiming();
}

// The tables are set up again because times noted under the old length of a second cannot be
// compared with new ones. TearDown returns to 1000 ms.
void E2ETest::shortenRedialWait(int secondMs)
{
    KPortTables::setSecondMsForTest(secondMs);
    InitPortTables();
}

// Adds a further site with its own folder, simulator and proxy, numbered from 1, so the first gets
// "site0001" and "served1.txt". The reference returned stays valid when more sites are added,
// since the list holds pointers. For a serial line comIndex must differ from 0, which the main
// site uses, and from those of other sites.
E2ETest::OtherSite &E2ETest::addOtherSite(const QString &name, zsim::SimConfig config, int comIndex)
{
    auto other = std::make_unique<OtherSite>();
    const int number = int(m_others.size()) + 1;
    other->site = std::make_unique<FakeSite>(m_folder + QStringLiteral("/site%1").arg(number, 4, 10, QLatin1Char('0')));
    QDir().mkpath(other->site->m_folder);
    other->site->m_name = name;
    config.servedFile = m_folder + QStringLiteral("/served%1.txt").arg(number);
    other->sim = std::make_unique<zsim::Simulator>(config);
    // The simulator has to be running before its pty path or port is read below.
    QString error;
    EXPECT_TRUE(other->sim->start(&error)) << error.toStdString();
    FakeSite &site = *other->site;
    if (config.medium == zsim::Medium::Pty) {
        site.m_connectionType = KSessionSite::Direct;
        site.m_port = comIndex;
        other->comIndex = comIndex;
        zen::SerialPortMap::setDevicePath(comIndex, other->sim->ptyPath());
    } else {
        EXPECT_EQ(config.medium, zsim::Medium::Tcp) << "another site is reached over TCP or a serial line";
        site.m_connectionType = KSessionSite::TcpIp;
        site.m_host = QStringLiteral("127.0.0.1");
        site.m_port = other->sim->port();
    }
    other->proxy = std::make_unique<KProxy>(other->site.get());
    m_others.push_back(std::move(other));
    return *m_others.back();
}

// Takes things down from the user to the used: proxies go before the simulators they talk to and
// before the sites they point to. Settings held outside the fixture are restored last.
void E2ETest::TearDown()
{
    // All the other proxies go first, in a loop of their own, so none is still running while a
    // simulator is being stopped.
    for (const auto &other : m_others)
        other->proxy.reset();
    for (const auto &other : m_others) {
        other->sim->stop();
        if (other->comIndex >= 0)
            zen::SerialPortMap::setDevicePath(other->comIndex, QString());
    }
    m_others.clear();
    // Closing the session first starts letting the line go; the wait below then runs while the
    // simulated modem is still there to answer.
    if (m_usedModem && m_proxy)
        m_proxy->closeSession();
    m_proxy.reset();
    if (m_usedModem) {
        EXPECT_TRUE(modemLineLetGo()) << "the modem line was not let go";
        zen::ModemList::removeModem(kModemChannel);
    }
    if (KPortTables::secondMs() != 1000) {
        // Hang-up times in short seconds mean nothing in whole ones.
        KPortTables::setSecondMsForTest(1000);
        InitPortTables();
    }
    if (m_sim)
        m_sim->stop();
    m_sim.reset();
    m_site.reset();
    zen::SerialPortMap::setDevicePath(0, QString());
    KProxy::setTimingForTest(KCommTiming{});
    if (m_usedRelay) {
        KProxy::setRelayPortForTest(0);
        zen::openSettings()->remove(QStringLiteral("Relay/Host"));
        // An SSL_CERT_FILE that was set but empty beforehand is treated like one that was not set.
        if (m_oldCertFile.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", m_oldCertFile);
    }
    CodesDbTest::TearDown();
}

// Makes the certificates on the first call and reuses them for the rest of the test. The
// authority's certificate goes into a file named by SSL_CERT_FILE, which OpenSSL reads for its
// default authorities, so a client using those accepts the server. The old setting is saved before
// it is replaced, and TearDown puts it back.
const zsim::PemPair &E2ETest::relayCertificate()
{
    if (!m_relayServer.isValid()) {
        const zsim::PemPair ca = zsim::makeCertificateAuthority(QStringLiteral("Zenthora Test CA"));
        m_relayServer = zsim::makeServerCertificate(zsim::CertSpec{}, ca);
        EXPECT_TRUE(ca.isValid() && m_relayServer.isValid());
        const QString caFile = m_folder + QStringLiteral("/ca.pem");
        QFile f(caFile);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ca.certPem);
        f.close();
        m_oldCertFile = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", caFile.toLocal8Bit());
    }
    return m_relayServer;
}

// Starts a simulator and points the main site at it. It can be called again within a test: the old
// simulator is stopped first, while the site, its log and the proxy stay, so a later download
// continues from what is stored. If the start fails, the test is marked failed and the site is not
// connected.
void E2ETest::startSimulator(zsim::SimConfig config)
{
    if (m_usedModem) {
        // The last call is over before its modem goes.
        EXPECT_TRUE(modemLineLetGo()) << "the modem line was not let go";
    }
    if (m_sim)
        m_sim->stop();
    m_sim.reset();
    config.servedFile = m_served;
    if (config.medium == zsim::Medium::Relay) {
        // A certificate the test supplies is kept. A serial of 0 stands for the fixture's own
        // serial and authorisation code, so a code given without a serial is replaced too.
        if (config.relay.certFile.isEmpty() && config.relay.certPem.isEmpty()) {
            const zsim::PemPair &server = relayCertificate();
            config.relay.certPem = server.certPem;
            config.relay.keyPem = server.keyPem;
        }
        if (config.relay.serial == 0) {
            config.relay.serial = kRelaySerial;
            config.relay.authCode = kRelayAuth;
        }
    }
    if (config.medium == zsim::Medium::Modem) {
        // A fresh modem: every line was last hung up long ago.
        InitPortTables();
    }
    // Saved after the relay defaults are filled in, because connectSiteTo reads the serial and
    // code from here; checkDownloadedEverything later takes the x-minute interval from it.
    m_config = config;
    m_sim = std::make_unique<zsim::Simulator>(config);
    QString error;
    ASSERT_TRUE(m_sim->start(&error)) << error.toStdString();
    connectSiteTo(config.medium);
}

void E2ETest::connectSiteTo(zsim::Medium medium)
{
    connectSiteTo(medium, *m_site);
}

// Needs a running simulator, as each case reads its port or pty path. The medium is also recorded
// for the whole fixture, since it decides the timing and whether modemLineLetGo has to wait.
void E2ETest::connectSiteTo(zsim::Medium medium, FakeSite &site)
{
    m_medium = medium;
    applyTiming();
    switch (medium) {
    case zsim::Medium::Pty:
        site.m_connectionType = KSessionSite::Direct;
        site.m_port = 0;
        zen::SerialPortMap::setDevicePath(0, m_sim->ptyPath());
        break;
    case zsim::Medium::Tcp:
        site.m_connectionType = KSessionSite::TcpIp;
        site.m_host = QStringLiteral("127.0.0.1");
        site.m_port = m_sim->port();
        break;
    case zsim::Medium::Modem:
        // Stays set even if the test later changes to another medium, so that TearDown still
        // removes the modem.
        m_usedModem = true;
        zen::ModemList::setModem(
            {kModemChannel, QString::fromLatin1(kModemName), m_sim->ptyPath(), QString::fromLatin1(kModemInit)});
        site.m_connectionType = KSessionSite::Modem;
        site.m_port = kModemChannel;
        site.m_modemName = QString::fromLatin1(kModemName);
        site.m_phoneNumber = QString::fromLatin1(kPhoneNumber);
        break;
    case zsim::Medium::Relay:
        if (!m_usedRelay) {
            m_usedRelay = true;
            zen::openSettings()->setValue(QStringLiteral("Relay/Host"), QStringLiteral("localhost"));
        }
        // The host setting is written once, but the port is set on each call because a new
        // simulator may listen on another one.
        KProxy::setRelayPortForTest(m_sim->port());
        site.m_connectionType = KSessionSite::Relay;
        site.m_relaySerial = SerialToRelaySiteId(m_config.relay.serial);
        site.m_relayAuth = QString::fromLatin1(m_config.relay.authCode);
        break;
    }
}

// The line counts as idle when the dialler is free, has no owner and the port table agrees.
// Without a dialler for the port the answer is false, so waiting for a line that never comes into
// being runs into the time-out.
bool E2ETest::modemLineIdle()
{
    const zen::AtDialler *line = KModemLines::line(kModemPort);
    return line && line->isFree() && !line->owner() && KPortTables::modemState(kModemPort) == KPortTables::ModemIdle;
}

// True at once when the current medium is not the modem, whatever was used before.
bool E2ETest::modemLineLetGo(int timeoutMs)
{
    return m_medium != zsim::Medium::Modem || waitFor(modemLineIdle, timeoutMs);
}

// Runs the event loop in turns of about 5 ms, so timers and sockets are served while waiting. The
// condition is tested before the clock: one that already holds returns without running the loop,
// and one met during the last turn still counts.
bool E2ETest::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool E2ETest::download(int timeoutMs)
{
    return run(false, timeoutMs);
}

bool E2ETest::autoDownload(int timeoutMs)
{
    return run(true, timeoutMs);
}

// The tables are read before the download starts, because checkDownloadedEverything uses these
// snapshots as the part that must stay unchanged. The proxy is made on the first run and kept for
// later ones. False means either that the download was refused at once or that it did not end in
// time; m_runs counts both.
bool E2ETest::run(bool automatic, int timeoutMs)
{
    m_eventsBefore = events();
    m_loBefore = rows(QStringLiteral("lores"));
    m_hiBefore = rows(QStringLiteral("hires"));
    m_xminBefore = rows(QStringLiteral("xmin"));
    if (!m_proxy)
        m_proxy = std::make_unique<KProxy>(m_site.get());
    ++m_runs;
    if (automatic)
        m_proxy->startAutoDownload();
    else if (!m_proxy->startDownload())
        return false;
    return waitForEnd(timeoutMs);
}

// The end needs three things together: no connection, no download and an idle attempt. Testing the
// attempt keeps a moment between two tries, when nothing is connected, from passing as the end. A
// proxy must exist already, and if nothing has started this returns true straight away.
bool E2ETest::waitForEnd(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (m_proxy->getConnectionState() != KProxy::NotConnected || m_proxy->getDownloadState() != KProxy::NoDownload ||
           m_proxy->getAttempt().GetState() != KDownloadAttempt::Idle) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The column order here must match the rows built by expectedEventRows, which also reads the first
// four columns as the time.
std::vector<Row> E2ETest::events()
{
    m_site->closeLogs();
    return queryRows(
        m_site->m_folder,
        QStringLiteral("SELECT date, hour, minute, second, bits, body1, body2 FROM events ORDER BY rowid"));
}

std::vector<Row> E2ETest::rows(const QString &prefix)
{
    m_site->closeLogs();
    return dataRows(m_site->m_folder, prefix);
}

// The position in the agent's list is the channel number, and 0xFFFF marks a position without a
// channel: codes 0x0001, 0xFFFF, 0x0010 give channels 0 and 2. Before the first run, or without an
// agent, the list is empty.
std::vector<int> E2ETest::downloadedChannels() const
{
    std::vector<int> channels;
    const KProxyAgentDL *agent = m_proxy ? m_proxy->getDownloadAgent() : nullptr;
    if (!agent)
        return channels;
    const auto &codes = agent->GetHistoryCodes();
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] != 0xFFFF)
            channels.push_back(int(i));
    return channels;
}

// Compares whole tables with snapshot plus expected rows, so it notices missing, doubled and
// reordered rows as well as changes to old ones. The snapshots are those of the latest run, so
// call it after each download that is to be checked, before starting another. Type VXB is checked
// by its two rings, other types by the x-minute table.
void E2ETest::checkDownloadedEverything()
{
    const auto served = readServed(m_served);
    const auto concat = [](std::vector<Row> a, const std::vector<Row> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto eventsAfter = events();
    const auto expectedEvents = expectedEventRows(served, m_eventsBefore, m_site->m_system);
    EXPECT_EQ(eventsAfter, concat(m_eventsBefore, expectedEvents)) << "events";
    const std::vector<int> channels = downloadedChannels();
    if (m_site->m_system.GetSystemType() == QLatin1String("VXB")) {
        const auto lo = rows(QStringLiteral("lores"));
        const auto hi = rows(QStringLiteral("hires"));
        const auto expectedLo = expectedRingRows(served, m_loBefore, QStringLiteral("LO"), channels);
        const auto expectedHi = expectedRingRows(served, m_hiBefore, QStringLiteral("HI"), channels);
        EXPECT_EQ(lo, concat(m_loBefore, expectedLo)) << "lo-res";
        EXPECT_EQ(hi, concat(m_hiBefore, expectedHi)) << "hi-res";
    } else {
        std::vector<int> valueChannels;
        for (int c : channels)
            valueChannels.push_back(c);
        const auto xmin = rows(QStringLiteral("xmin"));
        const auto expected = expectedXminRows(served, m_xminBefore, valueChannels, m_config.controller.xminInterval);
        EXPECT_EQ(xmin, concat(m_xminBefore, expected)) << "x-minute\n" << lineStory();
    }
}

// Builds the text added to an x-minute mismatch. A request reads like "120 ms #3 H code 1f size
// 40", with the code in hex and any faults in brackets after it; an exchange with no bytes shows
// '?' for its letter.
std::string E2ETest::lineStory() const
{
    // What the controller was asked and did, then what the program logged:
    // where a stored buffer differs, the two together say whose answer it took.
    std::string story = "requests:\n";
    if (m_sim) {
        for (const zsim::Exchange &e : m_sim->transcript()) {
            story += std::to_string(e.ms) + " ms #" + std::to_string(e.number) + " " +
                     std::string(1, e.wire.isEmpty() ? '?' : e.wire.at(0));
            if (e.request && e.request->letter == 'H')
                story += " code " + QString::number(e.request->code, 16).toStdString() + " size " +
                         std::to_string(e.request->size);
            if (!e.faults.isEmpty())
                story += " [" + e.faults.join(QLatin1Char(',')).toStdString() + "]";
            story += "\n";
        }
    }
    return story + "log:\n" + KActivityLog::PendingTextForTest().toStdString();
}

} // namespace sessiontest
