/*
 * Builds the two inputs an import needs: a codes database and a controller history file. The
 * database is assembled as one SQL text, from the schema through the system table rows to one
 * codes table per type and version, and then run into a new file. The history file is described by
 * plain fields that start out as a valid file. A test changes the fields it cares about and calls
 * write, which serializes them in the order the importer reads them. The type numbers and value
 * codes used in the files match the rows put into the database.
 */
#pragma once
// A small codes database for imports and a writer of controller history
// files, shared by the import tests and the log-database benchmark.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sqlite3.h>
#include <vector>

namespace logdbfixture {

// These numbers must agree with the SYS_TYPE rows inserted below, through which the number in a
// file's header becomes a type name.
constexpr quint16 kVXD = 7, kNMVEXAR = 9;
// The addresses of PC_CDATE, PC_CTIME and PC_N_LORES in the codes tables. A header of kind 2
// carries the date, the minute and the sample interval under them.
constexpr quint16 kCDate = 0x0021, kCTime = 0x0022, kNLores = 0x0023;
constexpr quint16 kViewOnly = 0x3050;

// An unreadable schema gives an empty string. The inserts that follow then fail for lack of a
// systable, and buildCodesDatabase reports the failure with an empty path.
inline QString readSchema()
{
    QFile f(QStringLiteral(ZEN_DATA_SOURCE_DIR "/schema.sql"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

inline QString codesTable(const QString &type, int version)
{
    // The version is padded to three digits, so VXD at 110 is stored in codes_VXD_110.
    const QString t = QStringLiteral("codes_%1_%2").arg(type).arg(version, 3, 10, QLatin1Char('0'));
    QString sql =
        QStringLiteral(
            "CREATE TABLE \"%1\" (\"CODE_STR\" TEXT NOT NULL, \"CODE_HEX\" TEXT NOT NULL, \"CODE_LABEL\" TEXT, "
            "\"DATA_TYPE\" TEXT, \"RMT_CODE\" INTEGER NOT NULL DEFAULT 0, \"STAT_RPT\" INTEGER NOT NULL "
            "DEFAULT 9999, \"DISP_TYPE\" TEXT);\n"
            "CREATE INDEX \"%1_CODES_IDX\" ON \"%1\" (\"CODE_STR\" COLLATE NOCASE);\n"
            "CREATE INDEX \"%1_HEX_IDX\" ON \"%1\" (\"CODE_HEX\" COLLATE NOCASE);\n"
            "CREATE INDEX \"%1_STAT_IDX\" ON \"%1\" (\"STAT_RPT\");\n")
            .arg(t);
    const char *rows[][2] = {{"PC_PROG_VER", "0x0003"},     {"PC_SYSTYPE", "0x000d"},      {"PC_HIST_MODE", "0x0020"},
                             {"PC_CDATE", "0x0021"},        {"PC_CTIME", "0x0022"},        {"PC_N_LORES", "0x0023"},
                             {"T3_RMT_VIEWONLY", "0x3050"}, {"T3_OP1_RMTACCESS", "0x3051"}};
    // The code string is used as the label too, which is why %2 appears twice in the statement.
    for (const auto &r : rows)
        sql += QStringLiteral("INSERT INTO \"%1\" VALUES ('%2', '%3', '%2', 'UINT16', 0, 9999, 'NUMERIC');\n")
                   .arg(t, QLatin1String(r[0]), QLatin1String(r[1]));
    return sql;
}

inline QString codesDatabaseSql()
{
    QString sql = readSchema();
    sql += QStringLiteral("INSERT INTO systable VALUES ('SYS_TYPE',0,'7','VXD'), ('SYS_TYPE',0,'9','NMVEXAR'), "
                          "('SYS_TYPE',0,'3','VXC');\n");
    for (const char *type : {"VXD", "NMVEXAR", "VXC", "VXBF"}) {
        const QString t = QString::fromLatin1(type);
        // Table 3 gets 128 entries because the two T3 codes lie beyond 64: 0x3050 is entry 80 and
        // 0x3051 is entry 81.
        for (int i = 0; i <= 7; ++i)
            sql +=
                QStringLiteral("INSERT INTO systable VALUES ('%1',1,'T%2_CODES','%3'), ('%1',1,'T%2_TYPE','UINT16');\n")
                    .arg(t)
                    .arg(i)
                    .arg(i == 3 ? 128 : 64);
        sql += QStringLiteral("INSERT INTO systable VALUES ('%1',1,'MAX_NODE_CODES','128');\n").arg(t);
    }
    // The listed versions are what a file's version is checked against. VXC and VXBF have codes
    // tables but no version row here.
    sql += QStringLiteral("INSERT INTO systable VALUES ('VXD',0,'VERSION','110'), ('VXD',0,'VERSION','120'), "
                          "('VXD',0,'VERSION','130'), ('NMVEXAR',0,'VERSION','120');\n");
    for (int v : {110, 120, 130})
        sql += codesTable(QStringLiteral("VXD"), v);
    sql += codesTable(QStringLiteral("NMVEXAR"), 120) + codesTable(QStringLiteral("VXC"), 100) +
           codesTable(QStringLiteral("VXBF"), 100);
    return sql;
}

// Writes the codes database into the folder; returns its path, empty on failure.
inline QString buildCodesDatabase(const QString &folder)
{
    const QString path = folder + QStringLiteral("/codes.db");
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, codesDatabaseSql().toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Runs after a failed open as well, since SQLite normally hands out a handle that has to be
    // closed even then.
    sqlite3_close(db);
    return ok ? path : QString();
}

// One event record of 14 bytes. The fields stand in the order in which they are written.
struct Event {
    quint16 day;
    quint8 h, m, s, flags;
    quint16 code, valueCode;
    quint32 value;
};

// A history file as controllers write it (little-endian, no padding).
struct DatFile {
    // Left as they are, the fields describe a valid file: two days of samples every 15 minutes,
    // ending on 1 January 2021 at minute 600, which is 10:00.
    quint16 type = kVXD, version = 120;
    quint8 kind = 1;
    quint16 cday = 61362, cminute = 600, interval = 15;
    std::vector<std::pair<quint16, quint16>> pairs; // kind 2
    // Slots holding 0xFFFF or 0xFFFE are listed but have no sample records, so the default has
    // four slots and two used traces.
    std::vector<quint16> traces{0x2001, 0xFFFF, 0x2003, 0xFFFE};
    std::vector<quint16> days{61361, 61362};
    std::vector<Event> events;
    int badDayRecord = -1; // index of a sample record that carries a wrong day
    int cut = 0;           // bytes cut from the end

    // Gives a value from which day, slot and position can be read back. Day 61362, slot 2, sample
    // 40 gives 2000 + 200 + 40 = 2240. Results stay below 10000 for the slots used here and so
    // cannot collide with the missing mark 0x8000.
    static quint16 sample(quint16 day, int slot, int j) { return quint16((day % 10) * 1000 + slot * 100 + j % 100); }

    QByteArray bytes() const
    {
        QByteArray b;
        auto u16 = [&](quint16 v) {
            b.append(char(v & 0xFF));
            b.append(char(v >> 8));
        };
        u16(type);
        u16(version);
        b.append(char(kind));
        // For a kind other than 1 or 2 no header fields follow, which lets a test write an unknown
        // kind.
        if (kind == 1) {
            u16(cday);
            u16(cminute);
            u16(interval);
        } else if (kind == 2) {
            u16(quint16(pairs.size()));
            for (auto [c, v] : pairs) {
                u16(c);
                u16(v);
            }
        }
        u16(quint16(traces.size()));
        for (quint16 t : traces)
            u16(t);
        u16(quint16(days.size()));
        for (quint16 d : days)
            u16(d);
        // An interval of 0 is allowed so that a test can put it in the header, and it must not
        // reach the division. For kind 2 the interval is not written from this field, so the
        // kNLores pair has to be kept equal to it.
        const int s = interval ? 1440 / interval : 0;
        int recordNo = 0;
        for (quint16 d : days)
            for (size_t slot = 0; slot < traces.size(); ++slot) {
                if (traces[slot] == 0xFFFF || traces[slot] == 0xFFFE)
                    continue;
                for (int j = 0; j < s; ++j)
                    u16(j == 5 ? 0x8000 : sample(d, int(slot), j)); // one missing sample a day
                // Records are numbered across days, counting used slots only. With the default
                // traces, number 2 is the first record of the second day, and it would carry 61363
                // instead of 61362.
                u16(recordNo++ == badDayRecord ? quint16(d + 1) : d);
                u16(0);
            }
        for (const Event &e : events) {
            u16(e.day);
            b.append(char(e.h));
            b.append(char(e.m));
            b.append(char(e.s));
            b.append(char(e.flags));
            u16(e.code);
            u16(e.valueCode);
            // The 32-bit value is stored with its low half first.
            u16(quint16(e.value & 0xFFFF));
            u16(quint16(e.value >> 16));
        }
        // Cutting happens after everything is serialized, so a cut takes events first, then sample
        // records, then the lists before them.
        b.chop(cut);
        return b;
    }

    QString write(const QString &folder) const
    {
        const QString path = folder + QStringLiteral("/history.dat");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes()) < 0)
            return {};
        return path;
    }
};

} // namespace logdbfixture
