// The simulated controller's state: tables from the codes database, and the
// generated buffers whose dumps and served-record lines must agree byte for byte.

#include "sim/Controller.h"
#include "SimTestUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <set>

using namespace zsim;

namespace {

// The starting point of most tests; fields not set here keep the defaults of ControllerConfig.
ControllerConfig vxb()
{
    ControllerConfig c;
    c.codesDb = simtest::fixtureDb();
    c.type = QStringLiteral("VXB");
    c.version = 120;
    return c;
}

// The second controller family, from the same fixture database. Its history is kept in day buffers
// and not in the hi/lo rings of the first.
ControllerConfig vexard()
{
    ControllerConfig c = vxb();
    c.type = QStringLiteral("VEXARD");
    c.version = 160;
    return c;
}

// Reads up to four bytes, lowest first: 78 00 gives 0x0078 = 120. The cast to uint8_t keeps bytes
// from 0x80 up from being sign-extended into the higher bits. The caller makes sure that the bytes
// exist.
uint32_t le(const QByteArray &b, qsizetype at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

// The last two bytes hold the sum of all bytes before them, lowest byte first. A dump too short to
// hold a sum fails here and is not read past its end.
bool sumOk(const QByteArray &dump)
{
    return dump.size() >= 2 && byteSum(dump, 0, dump.size() - 2) == le(dump, dump.size() - 2, 2);
}

// Reads the number after "key=" in a served line, decimal or with 0x, and gives -1 when the key is
// absent. "min" does not match "minute=5", because the equals sign must follow at once, and the
// word boundary keeps a key from matching the tail of a longer one.
int field(const QString &line, const QString &key)
{
    const auto m = QRegularExpression(QStringLiteral("\\b%1=(\\S+)").arg(key)).match(line);
    return m.hasMatch() ? m.captured(1).toInt(nullptr, 0) : -1;
}

} // namespace

TEST(SimController, TablesIdentityAndNamesFromTheCodesDatabase)
{
    // Checked by itself, so that a missing fixture is not mistaken for a failure of init().
    ASSERT_FALSE(simtest::fixtureDb().isEmpty());
    Controller c;
    QString error;
    ASSERT_TRUE(c.init(vxb(), &error)) << error.toStdString();
    EXPECT_EQ(c.wireValue(0x0003), QByteArray::fromHex("7800")); // version 120
    EXPECT_EQ(c.wireValue(0x000D), QByteArray::fromHex("0200")); // type number
    EXPECT_EQ(c.db().code("PROG_VER"), 0x0003);                  // alias followed
    EXPECT_EQ(c.db().tables().at(2).size, 256);                  // T2_CODES named another attribute
    EXPECT_EQ(c.kindOf(0x1000), ValueKind::Char);
    EXPECT_EQ(c.kindOf(0x3001), ValueKind::Uint8);
    EXPECT_EQ(c.kindOf(0x4000), ValueKind::Uint32);
    EXPECT_FALSE(c.isValid(0x4010)); // past T4's 16 codes
    EXPECT_FALSE(c.isValid(0x5000)); // no T5
    EXPECT_TRUE(c.wireValue(0x5000).isEmpty());
    EXPECT_EQ(c.historyMode(), 1);
    EXPECT_EQ(c.number(*c.db().code("PC_HIST_MODE")), 1u);
    // hi/lo history list: the time-stamp slot, then logged variables past T0
    EXPECT_EQ(c.historyList(), (std::vector<uint16_t>{0xFFFE, 0x2000, 0x2001, 0x2002}));
    // The same list as it is read by code: its length at 0x0022, then the entries from 0x0023 on.
    EXPECT_EQ(c.number(0x0022), 4u);
    EXPECT_EQ(c.number(0x0023), 0xFFFEu);
    EXPECT_EQ(c.number(0x0024), 0x2000u);

    // Stored values by kind: CHAR empty one-code form, short numbers padded.
    ASSERT_TRUE(c.storeValue(0x1000, QByteArray("North Pool")));
    EXPECT_EQ(c.wireValue(0x1000), QByteArray("North Pool"));
    ASSERT_TRUE(c.storeValue(0x1000, QByteArray(1, '\0')));
    EXPECT_TRUE(c.wireValue(0x1000).isEmpty());
    // Padding goes on the high side, so the single byte 01 still means 1 in four bytes.
    ASSERT_TRUE(c.storeValue(0x4000, QByteArray::fromHex("01")));
    EXPECT_EQ(c.wireValue(0x4000), QByteArray::fromHex("01000000"));
    EXPECT_FALSE(c.storeValue(0x5000, QByteArray::fromHex("01")));
    // Each read of this code advances the counter, so the two lines depend on their order and on
    // no earlier read of it.
    EXPECT_EQ(c.wireValue(0x0001), QByteArray::fromHex("0100")); // the live counter moves
    EXPECT_EQ(c.wireValue(0x0001), QByteArray::fromHex("0200"));
}

// A working controller by default: fitted sensors, a serial number of its
// type, readings in the type's own scaling; given values still win.
TEST(SimController, DefaultsLookLikeAWorkingController)
{
    // The configurations are given as functions, so each row starts from a fresh one. The
    // conductivity row works out as 1200 / 5000 * 32768 = 7864.32, stored as 7864; the ORP reading
    // lies at exactly half of 32768.
    const struct {
        ControllerConfig (*config)();
        const char *code;
        uint32_t value;
    } cases[] = {
        {vxb, "T3_PPM_OP", 1},       // an option flag by its name
        {vxb, "T3_HAS_PROBE", 1},    // a yes/no code a download condition tests
        {vxb, "T3_RELAY1", 0},       // tested by the same condition, but no flag
        {vxb, "T3_LOCKED", 0},       // a yes/no code that is neither
        {vxb, "T2_PH", 740},         // 7.40 at two decimals
        {vxb, "T2_PH_LOW_PT", 720},  // alarm points around the reading
        {vxb, "T2_PH_HIGH_PT", 780}, //
        {vxb, "T2_PH_OFFSET", 0},    // a signed offset is no reading
        {vxb, "T2_CL", 150},         // 1.50 ppm
        {vxb, "T2_TEMP", 780},       // 78.0 at one decimal
        {vxb, "T2_COND", 7864},      // 1200 uS/cm through the Q15 scale of 5000
        {vexard, "T2_PH", 740},      //
        {vexard, "T2_ORP", 16384},   // 700 mV through the family's own scale and offset
    };
    for (const auto &tc : cases) {
        Controller c;
        QString error;
        ASSERT_TRUE(c.init(tc.config(), &error)) << error.toStdString();
        const auto code = c.db().code(QString::fromLatin1(tc.code));
        // Stops on a name the fixture lacks, since the optional is dereferenced next.
        ASSERT_TRUE(code) << tc.code;
        EXPECT_EQ(c.number(*code), tc.value) << tc.code;
    }

    // The serial number (found by its display type here) carries the type number
    // in its top byte and a unit number from the seed.
    ControllerConfig cfg = vxb();
    // Two controllers with equal settings and one with another seed: the serial number must repeat
    // for the first two and differ for the third.
    Controller a, b, other;
    ASSERT_TRUE(a.init(cfg, nullptr));
    ASSERT_TRUE(b.init(cfg, nullptr));
    // The two high bytes read 0x0200, type number 2 followed by a zero byte; the low 16 bits are
    // the unit number, which must not be zero.
    EXPECT_EQ(a.number(0x4000) >> 16, 0x0200u);
    EXPECT_NE(a.number(0x4000) & 0xFFFF, 0u);
    EXPECT_EQ(b.number(0x4000), a.number(0x4000));
    cfg.seed = 2;
    ASSERT_TRUE(other.init(cfg, nullptr));
    EXPECT_NE(other.number(0x4000), a.number(0x4000));

    // A value can be named by its code name or by its number, and written in decimal or hex. The
    // given serial number keeps its top byte 05 although the type number is 2: given values are
    // not corrected.
    cfg.values = {{QStringLiteral("T2_PH"), QStringLiteral("700")},
                  {QStringLiteral("T3_PPM_OP"), QStringLiteral("0")},
                  {QStringLiteral("0x4000"), QStringLiteral("0x05001234")}};
    Controller given;
    ASSERT_TRUE(given.init(cfg, nullptr));
    EXPECT_EQ(given.number(0x2000), 700u);
    EXPECT_EQ(given.number(0x3002), 0u);
    EXPECT_EQ(given.number(0x4000), 0x05001234u);
}

TEST(SimController, RefusesWhatTheDatabaseDoesNotHold)
{
    // Each row spoils one thing in a configuration that otherwise loads, so the refusal can only
    // come from that one. An empty text leaves the setting out.
    const struct {
        const char *type;
        int version;
        const char *history;
        const char *value;
    } cases[] = {
        {"NOPE", 120, "", ""},       // unknown type
        {"VXB", 130, "", ""},        // no codes table for the version
        {"VXB", 120, "T9_X", ""},    // unknown history code
        {"VXB", 120, "", "T9_X=1"},  // unknown value name
        {"VXB", 120, "", "T2_PH=x"}, // bad number
    };
    for (const auto &tc : cases) {
        ControllerConfig cfg = vxb();
        cfg.type = QString::fromLatin1(tc.type);
        cfg.version = tc.version;
        if (*tc.history)
            cfg.historyCodes = {QString::fromLatin1(tc.history)};
        if (*tc.value) {
            const QString v = QString::fromLatin1(tc.value);
            // Split at the first equals sign: "T9_X=1" becomes the name "T9_X" and the value "1".
            cfg.values.emplace_back(v.section(u'=', 0, 0), v.section(u'=', 1));
        }
        Controller c;
        QString error;
        EXPECT_FALSE(c.init(cfg, &error)) << tc.type << tc.version << tc.history << tc.value;
        // A refusal must also say why.
        EXPECT_FALSE(error.isEmpty());
    }
}

// Walks from the directory to each day's events and compares the bytes sent with the lines that
// describe them. Both places of the checksum are covered: for 3 events 42 bytes are asked, and the
// dump has 42 bytes with the sum inside the size, 44 with the sum after it.
TEST(SimController, EventDumpsMatchTheirDirectoryAndServedLines)
{
    for (EventSum mode : {EventSum::InsideSize, EventSum::AfterSize}) {
        ControllerConfig cfg = vxb();
        cfg.eventSum = mode;
        cfg.maxEventsPerDay = 9;
        cfg.seed = 7;
        Controller c;
        ASSERT_TRUE(c.init(cfg, nullptr));
        const int dirs = int(c.number(0x0013));
        ASSERT_EQ(dirs, 8);
        // Ten bytes for each directory entry and two for the sum, 82 for eight entries.
        const DumpData dir = c.dump(0x00, 0x0014, uint16_t(dirs * 10 + 2));
        EXPECT_EQ(dir.what, "evdir");
        EXPECT_TRUE(dir.violation.isEmpty());
        ASSERT_EQ(dir.bytes.size(), dirs * 10 + 2);
        EXPECT_TRUE(sumOk(dir.bytes));
        ASSERT_EQ(dir.served.size(), dirs);
        std::set<int> days;
        int total = 0;
        for (int i = 0; i < dirs; ++i) {
            // In a directory entry the count is at byte 3 and the day at byte 5, two bytes each.
            const int count = int(le(dir.bytes, i * 10 + 3, 2));
            const int day = int(le(dir.bytes, i * 10 + 5, 2));
            days.insert(day);
            EXPECT_EQ(field(dir.served[i], "count"), count);
            EXPECT_EQ(field(dir.served[i], "day"), day);
            // A day without events has no event buffer to ask for.
            if (count == 0)
                continue;
            total += count;
            // The first argument is the position in the directory and not the day number. Events
            // take 14 bytes each.
            const DumpData ev = c.dump(uint8_t(i), 0x0015, uint16_t(count * 14));
            EXPECT_TRUE(ev.violation.isEmpty()) << ev.violation.toStdString();
            ASSERT_EQ(ev.bytes.size(), count * 14 + (mode == EventSum::AfterSize ? 2 : 0));
            EXPECT_TRUE(sumOk(ev.bytes));
            ASSERT_EQ(ev.served.size(), count);
            // Below the earliest possible time, so an event at 00:00:00 passes as the first.
            int previous = -1;
            for (int k = 0; k < count; ++k) {
                const QString &line = ev.served[k];
                EXPECT_EQ(field(line, "day"), day);
                EXPECT_EQ(field(line, "flags"), uint8_t(ev.bytes[k * 14 + 5]));
                // Parsed as unsigned, because field() returns an int and a value may need all 32
                // bits. With the sum inside the size, the last two bytes of the last event are the
                // sum itself, so its served value has to be the one as sent, sum included.
                EXPECT_EQ(uint32_t(line.section(QStringLiteral("value="), 1).toUInt()), le(ev.bytes, k * 14 + 10, 4));
                const int t = field(line, "hour") * 3600 + field(line, "minute") * 60 + field(line, "second");
                EXPECT_GE(t, previous); // in time order within the day
                previous = t;
            }
        }
        EXPECT_GT(total, 0);
        // The set drops duplicates, so equal sizes mean that no day occurs twice. Its last element
        // is the newest day, wherever the directory put it.
        EXPECT_EQ(days.size(), size_t(dirs));
        EXPECT_EQ(*days.rbegin(), 61477);
    }
}

// Uses small rings of 10 and 20 entries, whose contents can be checked slot by slot.
TEST(SimController, HiLoRingsWrapAndServeEveryStampedEntry)
{
    ControllerConfig cfg = vxb();
    cfg.loEntries = 10;
    cfg.hiEntries = 20;
    cfg.seed = 3;
    Controller c;
    ASSERT_TRUE(c.init(cfg, nullptr));
    const DumpData stamps = c.dump('r', 0x0050, 10 * 8 + 2);
    ASSERT_EQ(stamps.bytes.size(), 82);
    EXPECT_TRUE(sumOk(stamps.bytes));
    // The newest stamp is at PC_LAST_LO and not after now; the next slot holds the oldest.
    const int last = int(c.number(0x0019));
    // Turns the stamp in slot k into minutes, so stamps can be compared and subtracted across
    // midnight. The day is in bytes 0 and 1, the hour in byte 2 and the minute in byte 3.
    const auto minutes = [&](int k) {
        return long(le(stamps.bytes, k * 8, 2)) * 1440 + uint8_t(stamps.bytes[k * 8 + 2]) * 60 +
               uint8_t(stamps.bytes[k * 8 + 3]);
    };
    // The simulated present is day 61477 at 10:15, which is 615 minutes into the day.
    EXPECT_LE(minutes(last), 61477L * 1440 + 615);
    // Ten stamps an hour apart span nine hours. The remainder takes the slot after the last one
    // back to slot 0.
    EXPECT_EQ(minutes(last) - minutes((last + 1) % 10), 9 * 60);
    ASSERT_EQ(stamps.served.size(), 10);
    EXPECT_TRUE(stamps.served[0].startsWith(u"LOSTAMP "));

    // Row 0 of the ring holds the stamps and the rows after it follow the history list, so 0x0050
    // + 2 is the row of 0x2001.
    const DumpData row = c.dump('r', 0x0052, 10 * 8 + 2);
    EXPECT_EQ(row.what, "lores");
    EXPECT_EQ(row.index, 2);
    EXPECT_TRUE(sumOk(row.bytes));
    ASSERT_EQ(row.served.size(), 10);
    for (int k = 0; k < 10; ++k) {
        const QString &line = row.served[k];
        EXPECT_TRUE(line.contains(u"code=0x2001"));
        EXPECT_EQ(field(line, "min"), int(le(row.bytes, k * 8, 2)));
        EXPECT_EQ(field(line, "sample"), int(le(row.bytes, k * 8 + 6, 2)));
        // The row itself has no times; its lines take them from the stamp in the same slot.
        EXPECT_EQ(long(field(line, "day")) * 1440 + field(line, "hour") * 60 + field(line, "minute"), minutes(k));
        EXPECT_LE(field(line, "min"), field(line, "avg"));
        EXPECT_LE(field(line, "avg"), field(line, "max"));
    }
    // High-resolution entries take 6 bytes in place of 8 and have no sample field, so 20 of them
    // and the sum make 122 bytes.
    const DumpData hi = c.dump('r', 0x0061, 20 * 6 + 2);
    EXPECT_EQ(hi.what, "hires");
    EXPECT_EQ(hi.served.size(), 20);
    EXPECT_FALSE(hi.served[0].contains(u"sample="));

    // Same seed, same bytes; another seed, other bytes.
    Controller again, other;
    ASSERT_TRUE(again.init(cfg, nullptr));
    cfg.seed = 4;
    ASSERT_TRUE(other.init(cfg, nullptr));
    EXPECT_EQ(again.dump('r', 0x0052, 82).bytes, row.bytes);
    EXPECT_NE(other.dump('r', 0x0052, 82).bytes, row.bytes);
}

TEST(SimController, XminuteDirectoryAndDayBuffers)
{
    ControllerConfig cfg = vexard();
    // A sample every 15 minutes gives 96 a day. At two bytes each, with 4 more for the buffer,
    // that is the 196 expected below.
    cfg.xminInterval = 15;
    cfg.xminDays = 5;
    Controller c;
    QString error;
    ASSERT_TRUE(c.init(cfg, &error)) << error.toStdString(); // tables through the VEXARX rows
    EXPECT_EQ(c.historyMode(), 5);
    EXPECT_EQ(c.number(0x001b), 15u);
    EXPECT_EQ(c.number(0x001c), 2u * 96 + 4);
    // This mode has no time-stamp slot at the front, so row 1 is already 0x2001.
    EXPECT_EQ(c.historyList(), (std::vector<uint16_t>{0x2000, 0x2001}));
    const DumpData dir = c.dump('d', 0x0060, 5 * 2 + 2);
    EXPECT_EQ(dir.what, "xdir");
    ASSERT_EQ(dir.served.size(), 5);
    int todayIndex = -1;
    // Today's entry is looked up by its day number, so the test does not depend on the order of
    // the directory.
    for (int i = 0; i < 5; ++i)
        if (le(dir.bytes, i * 2, 2) == 61477)
            todayIndex = i;
    ASSERT_GE(todayIndex, 0);
    // The first argument picks the day by its directory position, and the code picks the row, here
    // 0x0060 + 1.
    const DumpData day = c.dump(uint8_t(todayIndex), 0x0061, 196);
    EXPECT_EQ(day.what, "xday");
    ASSERT_EQ(day.bytes.size(), 196);
    EXPECT_TRUE(sumOk(day.bytes));
    ASSERT_EQ(day.served.size(), 96);
    // 10:15 is sample 41; later samples of today are not logged yet
    EXPECT_NE(field(day.served[41], "value"), 65535);
    // 65535 marks a sample that has not been logged.
    EXPECT_EQ(field(day.served[42], "value"), 65535);
    // The field counts from midnight: sample 42 is at minute 630, or 10:30.
    EXPECT_EQ(field(day.served[42], "minute"), 42 * 15);
    EXPECT_TRUE(day.served[0].contains(u"code=0x2001"));
}

TEST(SimController, ListedDirectoriesKeepDuplicatesEmptyAndFutureDays)
{
    ControllerConfig cfg = vexard();
    // Days given by hand are served as listed, neither sorted nor merged. The list has a repeated
    // day, one without events, day 0 and one after today, 61477.
    cfg.eventDays = {{61470, 2}, {61477, 0}, {61470, 1}, {0, 1}, {61480, 3}};
    cfg.historyDays = {61476, 61476, 61478};
    Controller c;
    ASSERT_TRUE(c.init(cfg, nullptr));
    EXPECT_EQ(c.number(0x0013), 5u);
    // Five entries of 10 bytes and the sum.
    const DumpData dir = c.dump(0, 0x0014, 52);
    ASSERT_EQ(dir.served.size(), 5);
    const int expected[][2] = {{61470, 2}, {61477, 0}, {61470, 1}, {0, 1}, {61480, 3}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(field(dir.served[i], "day"), expected[i][0]);
        EXPECT_EQ(field(dir.served[i], "count"), expected[i][1]);
    }
    // Position 4 is the day after today, whose three events are served like those of any other.
    const DumpData future = c.dump(4, 0x0015, 3 * 14);
    ASSERT_EQ(future.served.size(), 3);
    EXPECT_EQ(field(future.served[0], "day"), 61480);
    EXPECT_EQ(c.number(0x0018), 3u);
    // The kind 'd' asks for the directory, two bytes a day and the sum. A plain number with the
    // same code, as in the last check, asks for the buffer of the day at that position.
    const DumpData xdir = c.dump('d', 0x0060, 8);
    ASSERT_EQ(xdir.served.size(), 3);
    EXPECT_EQ(field(xdir.served[1], "day"), 61476);
    EXPECT_EQ(field(xdir.served[2], "day"), 61478);
    EXPECT_EQ(field(c.dump(2, 0x0060, 196).served.back(), "day"), 61478);
}

// The other side gets as many bytes as it asked for, with a correct sum, even when the request
// makes no sense; the mismatch is reported only in violation.
TEST(SimController, UnknownOrMisSizedBuffersStillSendTheAskedSize)
{
    Controller c;
    ASSERT_TRUE(c.init(vxb(), nullptr));
    const struct {
        uint8_t kind;
        uint16_t code, size;
        const char *what;
    } cases[] = {
        {0x00, 0x0777, 40, "unknown"},
        {0x00, 0x0014, 30, "evdir"}, // directory truncated
        {'r', 0x0050, 900, "lores"}, // ring padded
        {'x', 0x0050, 10, "unknown"},
    };
    for (const auto &tc : cases) {
        const DumpData d = c.dump(tc.kind, tc.code, tc.size);
        EXPECT_EQ(d.what, tc.what);
        EXPECT_FALSE(d.violation.isEmpty()) << tc.code;
        EXPECT_EQ(d.bytes.size(), tc.size);
        EXPECT_TRUE(sumOk(d.bytes));
    }
}

// Every type of the shipped codes database must be servable: identity, the
// event buffers and the history buffers of its mode, with no size surprises.
TEST(SimController, ServesEveryTypeOfTheShippedDatabase)
{
    // Opened read-only, so the test cannot alter the shipped file, and a missing one is an error
    // and not a new empty database.
    const QString shipped = QCoreApplication::applicationDirPath() + QStringLiteral("/data/Zenthora.db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(shipped.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::pair<QString, int>> types;
    sqlite3_stmt *s = nullptr;
    // An underscore matches any character in LIKE, so it is escaped to stand for itself.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'codes\\_%' ESCAPE '\\'",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        // The version is the part after the last underscore and the type is all between, so a type
        // may contain underscores: codes_A_B_120 gives "A_B" and 120.
        types.emplace_back(name.section(u'_', 1, -2), name.section(u'_', -1).toInt());
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    // With no types the loop below would pass without testing anything; the flag counter guards
    // the inner check in the same way.
    ASSERT_FALSE(types.empty());
    int testedFlags = 0;
    for (const auto &[type, version] : types) {
        // Adds the type and version to each failure message inside the loop.
        SCOPED_TRACE((type + u' ' + QString::number(version)).toStdString());
        ControllerConfig cfg; // the default database beside the executable
        cfg.type = type;
        cfg.version = version;
        Controller c;
        QString error;
        ASSERT_TRUE(c.init(cfg, &error)) << error.toStdString();
        EXPECT_EQ(c.number(0x0003), uint32_t(version));
        EXPECT_EQ(c.number(0x000D), uint32_t(c.db().typeNumber()));
        EXPECT_TRUE(c.isValid(0x01A5));
        // Every yes/no code the download conditions test reads "installed", and the
        // serial number shows the type (see the status report).
        const QStringList tested = c.db().conditionCodeNames();
        for (const CodeRow &r : c.db().codes()) {
            // Both conditions are needed: a tested code that is not a yes/no code may hold any
            // reading.
            if (tested.contains(r.name) && r.dispType.contains(u"YESNO")) {
                EXPECT_EQ(c.number(r.code), 1u) << r.name.toStdString();
                ++testedFlags;
            }
        }
        if (const auto serial = c.db().attribute(QStringLiteral("SERIALNUM_CODE"))) {
            // Shifting by 24 leaves the top byte of the serial number, which carries the type
            // number.
            EXPECT_EQ(c.number(c.db().code(*serial).value_or(0)) >> 24, uint32_t(c.db().typeNumber()));
        }
        const auto eDir = c.db().code(QStringLiteral("PC_E_DIR"));
        if (!eDir)
            continue; // a type without logs
        // Dereferenced without a test, so a type that has PC_E_DIR must have PC_N_EVDIRS as well.
        const int dirs = int(c.number(*c.db().code(QStringLiteral("PC_N_EVDIRS"))));
        const DumpData dir = c.dump(0, *eDir, uint16_t(dirs * 10 + 2));
        EXPECT_TRUE(dir.violation.isEmpty()) << dir.violation.toStdString();
        // 0xFFFE is the time-stamp slot and not a code of the tables, so it is let through.
        for (uint16_t code : c.historyList())
            EXPECT_TRUE(code == 0xFFFE || c.isValid(code)) << code;
        const auto hiRes = c.db().code(QStringLiteral("PC_HI_RES1"));
        ASSERT_TRUE(hiRes);
        // Mode 1 keeps hi/lo rings, one buffer per history row; the other branch reads a directory
        // of days first and then a day buffer for each row.
        if (c.historyMode() == 1) {
            const auto hiFreq = c.db().code(QStringLiteral("PC_HI_FREQ"));
            ASSERT_TRUE(hiFreq);
            EXPECT_TRUE(c.isValid(uint16_t(*hiFreq + 40))); // the 41-code block read at once
            const auto loRes = c.db().code(QStringLiteral("PC_LO_RES"));
            ASSERT_TRUE(loRes);
            // Row n of the history list is asked for at the base code plus n, with the entry sizes
            // of the ring test, 8 and 6 bytes.
            for (size_t row = 0; row < c.historyList().size(); ++row) {
                const DumpData lo = c.dump('r', uint16_t(*loRes + row), uint16_t(cfg.loEntries * 8 + 2));
                const DumpData hi = c.dump('r', uint16_t(*hiRes + row), uint16_t(cfg.hiEntries * 6 + 2));
                EXPECT_TRUE(lo.violation.isEmpty() && hi.violation.isEmpty()) << row;
                EXPECT_EQ(lo.served.size(), cfg.loEntries);
            }
        } else {
            const DumpData xdir = c.dump('d', *hiRes, uint16_t(cfg.xminDays * 2 + 2));
            EXPECT_TRUE(xdir.violation.isEmpty()) << xdir.violation.toStdString();
            // The size of a day buffer is read from the controller, as it depends on the sampling
            // interval.
            const int size = int(c.number(*c.db().code(QStringLiteral("PC_MAX_HIRES"))));
            for (size_t row = 0; row < c.historyList().size(); ++row) {
                // Position 0 is enough here, since the check is about the size for each row and
                // not about the days.
                const DumpData day = c.dump(0, uint16_t(*hiRes + row), uint16_t(size));
                EXPECT_TRUE(day.violation.isEmpty()) << day.violation.toStdString();
            }
        }
    }
    EXPECT_GT(testedFlags, 0); // the shipped conditions test sensor flags
}
