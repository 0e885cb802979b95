/*
 * Plays the part of a pool or spa controller: it keeps values by code, invents event and reading
 * histories from a seed, and answers reads, sets and buffer dumps from them. init has to succeed
 * first: it loads the codes database, sizes m_values to its tables, settles the list of logged
 * codes and only then generates the histories that depend on it. Afterwards wireValue and
 * storeValue work on m_values, setStatusFor judges a set without storing it, and advance moves the
 * live readings. dump turns the histories into bytes plus a readable list of what those bytes
 * hold.
 */
#include "sim/Controller.h"

#include "sim/SimCodec.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <random>

namespace zsim {

namespace {

// Reset to 0 by init, and open to sets at level 0 in levelNeeded.
constexpr uint16_t kSessionCode = 0x01A5;
// Placeholder for row 0 of the hi/lo history, which holds time stamps instead of a variable. Code
// that needs real variables has to strip it, as generateEvents does.
constexpr uint16_t kStampSlot = 0xFFFE;

// Low byte first: le(0x01A5, 2) gives A5 01. Higher bytes that do not fit the width are dropped.
// The width must not exceed 4, since shifting a 32-bit value by 32 is undefined.
QByteArray le(uint32_t v, int width)
{
    QByteArray out;
    for (int i = 0; i < width; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

uint32_t fromLe(const QByteArray &b, qsizetype at, int width)
{
    uint32_t v = 0;
    // Bytes past the end of the buffer count as zero, so a short value still reads. The cast to
    // uint8_t keeps bytes from 0x80 up from being sign-extended into the higher bits.
    for (int i = 0; i < width && at + i < b.size(); ++i)
        v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

// Minutes of the history interval index of hi/lo controllers.
int freqFromIndex(int index)
{
    if (index >= 1 && index <= 6)
        return index;
    if (index == 7)
        return 15;
    if (index == 8)
        return 30;
    // Other indexes, 0 included, fall back to 1, so the result can serve as a divisor in
    // generateHiLo.
    return 1;
}

QString hex4(uint16_t code)
{
    // toUpper also turns the prefix into 0X, so the x is put back: 0x01a5 becomes 0X01A5 and then
    // 0x01A5. Hex digits contain no X, so nothing else changes.
    return QStringLiteral("0x%1").arg(code, 4, 16, QChar(u'0')).toUpper().replace(u'X', u'x');
}

// Fits a buffer's content to the size asked for and appends the dump sum in
// its last two bytes.
QByteArray withSum(QByteArray payload, int payloadSize)
{
    // payloadSize leaves out the two sum bytes. Content that is too long loses its tail and
    // content that is too short is filled with zeros, so the sum covers exactly what is sent.
    payload = payload.left(payloadSize);
    if (payload.size() < payloadSize)
        payload.append(QByteArray(payloadSize - payload.size(), '\0'));
    return appendDumpSum(payload);
}

// Typical readings of a working pool or spa by the units the codes database
// shows them in: a low alarm point, the reading, a high alarm point.
struct Typical {
    const char *units;
    double low, normal, high;
};
// The units must equal those of the display type exactly; codes with units not listed here get no
// typical reading.
constexpr Typical kTypical[] = {{"pH", 7.2, 7.4, 7.8}, {"mV", 650, 700, 800}, {"ppm", 1.0, 1.5, 3.0},
                                {"`F", 65, 78, 90},    {"`C", 18, 25, 32},    {"uS/cm", 500, 1200, 2500},
                                {"gpm", 5, 25, 50}};

// The raw value that shows `shown` with the display type, if it can be stored in `width` bytes.
std::optional<uint32_t> rawFor(double shown, const DisplayType &d, int width)
{
    double factor = 0;
    if (d.argType == u"2DECPT")
        factor = 100;
    else if (d.argType == u"1DECPT")
        factor = 10;
    else if (d.argType == u"NUMERIC")
        factor = 1;
    // A factor still at 0 means a display type that is not a plain number. A scale of 0 would
    // divide by zero below, and -888 is refused as well.
    if (factor == 0 || d.scale == -888 || d.scale == 0)
        return std::nullopt;
    double raw = shown * factor;
    const bool scaled = d.scale != -999;
    // Offset and scale apply after the decimal factor. With 2DECPT, offset 0 and a scale of 1400,
    // a shown 7.4 becomes 740 and then 740 * 32767 / 1400, stored as 17320. With a scale of -999
    // it stays 740.
    if (scaled) // shown = offset + raw * scale / 32767
        raw = (raw - d.offset) * 32767.0 / d.scale;
    // A scaled value stops at 32767, the divisor of the formula above, even in a wider slot; a
    // one-byte slot stops at 255 either way.
    const double max = width == 1 ? 0xFF : scaled ? 0x7FFF : width == 2 ? 0xFFFF : 0x7FFFFFFF;
    if (raw < 0 || raw > max)
        return std::nullopt;
    // Adding a half rounds to the nearest whole number; this works because negative values were
    // refused above.
    return uint32_t(raw + 0.5);
}

} // namespace

// Returns false when the database does not load, a history code is unknown or a configured value
// cannot be applied. The object is then only partly set up and should not be used.
bool Controller::init(const ControllerConfig &config, QString *error)
{
    m_config = config;
    QString path = config.codesDb;
    if (path.isEmpty()) {
        // The start folder, as the program finds it.
        const QString home = qEnvironmentVariable("ZENTHORA_HOME");
        path = QDir(home.isEmpty() ? QCoreApplication::applicationDirPath() : home)
                   .filePath(QStringLiteral("data/Zenthora.db"));
    }
    if (!m_db.load(path, config.type, config.version, error))
        return false;

    m_values.clear();
    // A table's position here is the top four bits of its codes, so the order must match tables():
    // 0x1003 is entry 3 of table 1. Text slots start empty, the others as zero bytes of full
    // width.
    for (const TableInfo &t : m_db.tables()) {
        const int w = valueWidth(t.kind);
        m_values.emplace_back(size_t(t.size), t.kind == ValueKind::Char ? QByteArray() : QByteArray(w, '\0'));
    }

    m_historyMode = config.historyMode;
    // Mode 0 means choose by type. The code below only asks whether the mode is 1, the hi/lo
    // rings; any other mode gets one buffer per day and variable.
    if (m_historyMode == 0) {
        const QString t = config.type.toUpper();
        m_historyMode = (t.startsWith(u"VXA") || t.startsWith(u"VXB") || t.startsWith(u"VXC")) ? 1 : 5;
    }

    setNumber(0x0003, uint32_t(config.version));
    setNumber(0x000D, uint32_t(m_db.typeNumber()));
    setNumber(kSessionCode, 0);
    // setNamed passes over names the database does not have, so one sequence serves all controller
    // types.
    setNamed("PC_HIST_MODE", uint32_t(m_historyMode));
    setNamed("PC_CDATE", config.day);
    setNamed("PC_CTIME", config.minute);
    // Comes before the history set-up and the configured values, so that both can overwrite these
    // defaults.
    setWorkingDefaults();

    // The logged variables: given, or the first status-report codes of 16-bit
    // tables past T0 (which holds the controller's own parameters).
    std::vector<uint16_t> logged;
    for (const QString &n : config.historyCodes) {
        // A hex entry is taken as it stands; only a name missing from the database or a malformed
        // hex number stops init here.
        const auto c = resolve(n);
        if (!c) {
            if (error)
                *error = QStringLiteral("unknown history code %1").arg(n);
            return false;
        }
        logged.push_back(*c);
    }
    // An NCVXW logs events only: the program knows no history buffers of it.
    const int defaultCount =
        config.type.compare(QLatin1String("NCVXW"), Qt::CaseInsensitive) == 0 ? 0 : config.historyCodeCount;
    // Codes are taken in the database's order until the count is reached. With a count of 0 no
    // variables are logged, and generateEvents falls back to code 1.
    if (config.historyCodes.isEmpty())
        for (uint16_t c : m_db.statusReportCodes())
            if (int(logged.size()) < defaultCount && (c >> 12) > 0 && kindOf(c) == ValueKind::Uint16)
                logged.push_back(c);
    m_historyList.clear();
    // Row 0 belongs to the time stamps, so the variables start at row 1. generateHiLo and dump
    // both rely on this.
    if (m_historyMode == 1)
        m_historyList.push_back(kStampSlot);
    m_historyList.insert(m_historyList.end(), logged.begin(), logged.end());
    // The count includes the stamp row in mode 1. The entries themselves go into consecutive codes
    // from PC_HCODES1 on.
    setNamed("PC_NHCODES", uint32_t(m_historyList.size()));
    if (const auto first = named("PC_HCODES1"))
        for (size_t i = 0; i < m_historyList.size(); ++i)
            setNumber(uint16_t(*first + i), m_historyList[i]);

    // Each flag grants its level while it is nonzero, and grantedLevel takes the highest. Flags
    // the database does not know are left out.
    m_permissions.clear();
    for (const auto &[name, level] : std::vector<std::pair<const char *, int>>{{"T3_RMT_VIEWONLY", 1},
                                                                               {"T3_OP_RMTACCESS", 2},
                                                                               {"T3_MGR1_RMTACCESS", 3},
                                                                               {"T3_MGR2_RMTACCESS", 3},
                                                                               {"T3_INSTALLER_RMTACCESS", 4},
                                                                               {"T3_REP_RMTACCESS", 5},
                                                                               {"T3_REP_TEMP_RMTACCESS", 5},
                                                                               {"T3_FAC_RMTACCESS", 6}})
        if (const auto c = named(name))
            m_permissions.emplace_back(*c, level);
    m_reInit = named("PC_RE_INIT");

    // The generators need the final m_historyList: events take value codes from it, and the hi/lo
    // rings get one row per entry.
    generateEvents();
    if (m_historyMode == 1)
        generateHiLo();
    else
        generateXmin();

    // Applied last so that configured values win over defaults and generated ones. This changes
    // only the stored value: overriding PC_N_EVDIRS, for example, does not resize the generated
    // directory.
    for (const auto &[name, value] : config.values)
        if (!applyValue(name, value, error))
            return false;
    return true;
}

// A working controller rather than a blank one: its sensors and options
// installed, a serial number of its type, and readings in the usual range.
void Controller::setWorkingDefaults()
{
    // Yes/no flags that name an option, and those the history download conditions test.
    const QStringList tested = m_db.conditionCodeNames();
    for (const CodeRow &r : m_db.codes())
        if (r.dispType.contains(u"YESNO") && (r.name.endsWith(u"_OP") || tested.contains(r.name)))
            setNumber(r.code, 1);

    // The type number in the top byte, subtype 0, a unit number from the seed.
    std::optional<uint16_t> serial;
    if (const auto name = m_db.attribute(QStringLiteral("SERIALNUM_CODE")))
        serial = m_db.code(*name);
    // Used when the attribute is missing or names an unknown code: the first code displayed as a
    // serial number is taken, and the !serial test ignores the later ones.
    for (const CodeRow &r : m_db.codes())
        if (!serial && r.dispType == u"SERIALNUM")
            serial = r.code;
    if (serial && valueWidth(kindOf(*serial)) == 4) {
        // Each generator mixes the seed with its own constants, so one seed gives separate but
        // repeatable sequences.
        std::mt19937 rng(m_config.seed * 2891336453u + 59);
        // The unit number runs from 1000 to 64999 and so fits the low 16 bits, leaving the subtype
        // byte 0. Type 0x12 with unit 1234 gives 0x120004D2.
        setNumber(*serial, uint32_t(m_db.typeNumber() & 0xFF) << 24 | (1000 + rng() % 64000));
    }

    for (const CodeRow &r : m_db.codes()) {
        const int width = valueWidth(kindOf(r.code));
        const auto display = r.dispType.isEmpty() ? std::nullopt : m_db.displayType(r.dispType);
        if (width == 0 || !display)
            continue;
        for (const Typical &t : kTypical) {
            if (display->units != QLatin1String(t.units))
                continue;
            // Whole name parts are compared, so FLOW is not taken for LOW. A name with both a low
            // and a high part counts as low.
            const QStringList parts = r.name.split(u'_');
            const double shown = parts.contains(u"LOW") || parts.contains(u"LO")    ? t.low
                                 : parts.contains(u"HIGH") || parts.contains(u"HI") ? t.high
                                                                                    : t.normal;
            // A reading that does not fit, such as 740 in a one-byte slot, leaves the stored value
            // as it was.
            if (const auto raw = rawFor(shown, *display, width)) {
                // m_readings keeps the usual raw value, the centre around which advance moves the
                // reading.
                setNumber(r.code, *raw);
                // Live readings (remote kind 2) move; settings stay.
                if (kindOf(r.code) == ValueKind::Uint16 && r.remoteKind == 2)
                    m_readings.emplace_back(r.code, *raw);
            }
        }
    }
}

// Returns 0 when no flag is set.
int Controller::grantedLevel() const
{
    int level = 0;
    for (const auto &[code, granted] : m_permissions)
        if (number(code) != 0)
            level = std::max(level, granted);
    return level;
}

// The rules are tried in order and the first match decides, so a configured level beats the rule
// on names but not the two exemptions.
int Controller::levelNeeded(uint16_t code) const
{
    if (code == kSessionCode)
        return 0;
    // Were the flags themselves to need a level, a client with none granted could not switch one
    // on.
    for (const auto &[permission, level] : m_permissions)
        if (permission == code)
            return 0;
    // A name that does not resolve yields an empty optional, which equals no code, so the entry
    // has no effect.
    for (const auto &[name, level] : m_config.setLevels)
        if (resolve(name) == code)
            return level;
    for (const CodeRow &r : m_db.codes())
        if (r.code == code && r.name.endsWith(QLatin1String("_CODE")) &&
            (r.name.startsWith(QLatin1String("T4_")) || r.name.startsWith(QLatin1String("PC_"))) &&
            r.name != QLatin1String("NO_CODE"))
            return 4;
    return 2;
}

// Returns 0 to accept, 9 when the granted level is too low, 4 below the minimum, 5 above the
// maximum and 6 inside an excluded gap. Nothing is stored. A code with several limits must pass
// them all, and the first one failed gives the status.
uint16_t Controller::setStatusFor(uint16_t code, const QByteArray &bytes) const
{
    if (m_config.accessControl && levelNeeded(code) > grantedLevel())
        return 9;
    for (const ControllerConfig::Limit &limit : m_config.limits) {
        if (resolve(limit.code) != code)
            continue;
        uint32_t raw = 0;
        // At most four bytes count, low byte first, and missing high bytes read as zero.
        for (int i = 0; i < std::min<int>(int(bytes.size()), 4); ++i)
            raw |= uint32_t(uint8_t(bytes[i])) << (8 * i);
        // 16-bit values are compared as signed, so FF FF is -1 and can fall below a minimum of 0.
        // Other widths stay unsigned.
        const auto value = int64_t(kindOf(code) == ValueKind::Uint16 ? int16_t(raw) : int64_t(raw));
        // Limits given in reverse exclude the values between them: min 10 and max 5 refuse 6 to 9
        // but accept 5 and 10.
        if (limit.min <= limit.max) {
            if (value < limit.min)
                return 4;
            if (value > limit.max)
                return 5;
        } else if (value > limit.max && value < limit.min) {
            return 6;
        }
    }
    return 0;
}

// Meant to be called once per simulated second. It works from the stored usual values, so whatever
// was set on a live reading lasts only until the next call.
void Controller::advance()
{
    ++m_seconds;
    // A slow triangle of +-5 raw steps, each reading a little out of phase.
    for (size_t i = 0; i < m_readings.size(); ++i) {
        const auto &[code, usual] = m_readings[i];
        const int phase = int((m_seconds + i * 3) % 20);
        // Phase 0 gives -5, phase 9 gives 4, phase 10 the peak of 5 and phase 19 gives -4, after
        // which the cycle of 20 steps starts again.
        const int offset = phase < 10 ? phase - 5 : 15 - phase;
        // Held at 0 because the value is stored unsigned: a usual value of 2 with offset -5 would
        // otherwise wrap to a huge reading.
        setNumber(code, uint32_t(std::max<int64_t>(0, int64_t(usual) + offset)));
    }
}

void Controller::setNamed(const char *name, uint32_t value)
{
    if (const auto c = named(name))
        setNumber(*c, value);
}

// The top four bits select the table and the low twelve the entry. Every method that indexes
// m_values directly checks this first.
bool Controller::isValid(uint16_t code) const
{
    const size_t t = code >> 12;
    return t < m_values.size() && (code & 0x0FFF) < m_values[t].size();
}

ValueKind Controller::kindOf(uint16_t code) const
{
    // m_values has one entry per database table, so a valid code can index tables() as well.
    return isValid(code) ? m_db.tables()[code >> 12].kind : ValueKind::None;
}

// Gives an empty array for an invalid code. It is not const because reading code 1 changes it: a
// stored 7 is raised first, so 8 is returned and stays in the table.
QByteArray Controller::wireValue(uint16_t code)
{
    if (!isValid(code))
        return {};
    // Code 1 is the controller's changing live value.
    if (code == 0x0001)
        setNumber(code, number(code) + 1);
    return m_values[code >> 12][code & 0x0FFF];
}

// Checks neither access level nor limits; a caller that wants those applied has to ask
// setStatusFor first. Returns false only for an invalid code.
bool Controller::storeValue(uint16_t code, const QByteArray &bytes)
{
    if (!isValid(code))
        return false;
    const ValueKind kind = kindOf(code);
    QByteArray &slot = m_values[code >> 12][code & 0x0FFF];
    if (kind == ValueKind::Char) {
        // The one-code set carries an empty text as a single 00 byte.
        QByteArray text = bytes;
        // Cutting at the first zero byte turns that single 00 into an empty text and drops padding
        // after a longer one.
        const qsizetype nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        slot = text.left(100);
    } else {
        const int w = valueWidth(kind);
        // Extra bytes are dropped and missing ones added as zeros at the end, where the high bytes
        // are. Slots thus keep their full width, and a single 05 in a two-byte slot becomes 05 00.
        slot = bytes.left(w);
        if (slot.size() < w)
            slot.append(QByteArray(w - slot.size(), '\0'));
    }
    return true;
}

// Numbers too large for the slot lose their high bytes: 300 in a one-byte slot is stored as 44.
// Text slots take the decimal digits, and invalid codes are ignored.
void Controller::setNumber(uint16_t code, uint32_t value)
{
    if (!isValid(code))
        return;
    const ValueKind kind = kindOf(code);
    if (kind == ValueKind::Char)
        m_values[code >> 12][code & 0x0FFF] = QByteArray::number(value);
    else
        m_values[code >> 12][code & 0x0FFF] = le(value, valueWidth(kind));
}

// Invalid codes and texts also give 0, so a caller that must tell them from a stored zero needs
// kindOf.
uint32_t Controller::number(uint16_t code) const
{
    if (!isValid(code) || kindOf(code) == ValueKind::Char)
        return 0;
    const QByteArray &v = m_values[code >> 12][code & 0x0FFF];
    return fromLe(v, 0, std::min<int>(4, int(v.size())));
}

std::optional<uint16_t> Controller::resolve(const QString &nameOrHex) const
{
    if (nameOrHex.startsWith(u"0x", Qt::CaseInsensitive)) {
        bool ok = false;
        const uint v = nameOrHex.mid(2).toUInt(&ok, 16);
        if (ok && v <= 0xFFFF)
            return uint16_t(v);
        // Malformed hex or a number above 0xFFFF fails here and is not looked up as a name.
        return std::nullopt;
    }
    return m_db.code(nameOrHex);
}

bool Controller::applyValue(const QString &name, const QString &value, QString *error)
{
    const auto code = resolve(name);
    if (!code || !isValid(*code)) {
        if (error)
            *error = QStringLiteral("unknown or invalid code %1").arg(name);
        return false;
    }
    if (kindOf(*code) == ValueKind::Char) {
        QString text = value;
        // Removes one surrounding pair of quotes. The size test keeps a lone quote character,
        // which both starts and ends the text, from counting as a pair.
        if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'))
            text = text.mid(1, text.size() - 2);
        storeValue(*code, text.toLatin1());
        return true;
    }
    bool ok = false;
    // The number has to fit 32 bits or it is refused; one that is merely too wide for its slot is
    // shortened by setNumber.
    const uint v = value.startsWith(u"0x", Qt::CaseInsensitive) ? value.mid(2).toUInt(&ok, 16) : value.toUInt(&ok, 10);
    if (!ok) {
        if (error)
            *error = QStringLiteral("bad value %1 for %2").arg(value, name);
        return false;
    }
    setNumber(*code, v);
    return true;
}

// ---- generated buffers --------------------------------------------------------

void Controller::generateEvents()
{
    std::mt19937 rng(m_config.seed * 2654435761u + 17);
    // Both ends are included and lo must not exceed hi. Each call draws one number, so adding or
    // moving a call changes everything generated after it for the same seed.
    auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    // The directory is a ring of the last days, the oldest at a seeded position,
    // unless the configuration lists its entries.
    std::vector<std::pair<int, int>> plan; // (day, count or -1) per directory index
    // dump takes the directory index from its one-byte kind, so the list is cut to 255 entries.
    if (!m_config.eventDays.empty()) {
        plan = m_config.eventDays;
        if (plan.size() > 255)
            plan.resize(255);
    } else {
        const int n = std::clamp(m_config.eventDirs, 0, 255);
        plan.assign(size_t(n), {0, -1});
        const int start = n > 0 ? pick(0, n - 1) : 0;
        // With 3 entries, day 100 and start 2, day 98 goes to index 2, day 99 to index 0 and day
        // 100 to index 1.
        for (int i = 0; i < n; ++i)
            plan[size_t((start + i) % n)].first = m_config.day - (n - 1) + i;
    }
    const int n = int(plan.size());
    setNamed("PC_N_EVDIRS", uint32_t(n));
    m_eventDirs.assign(size_t(n), {});
    std::vector<uint16_t> logged(m_historyList.begin(), m_historyList.end());
    // The stamp placeholder is no variable and must not turn up as an event's code.
    logged.erase(std::remove(logged.begin(), logged.end(), kStampSlot), logged.end());
    // The list must not be empty, since event codes and value codes are chosen from it by a
    // remainder of its size.
    if (logged.empty())
        logged.push_back(0x0001);
    // Standard events name the type's alarm and output states (tables 2 and
    // 3, not the status report's summaries), as the event lanes file them; a
    // database without any names the logged values instead.
    std::vector<uint16_t> eventCodes;
    for (const CodeRow &r : m_db.codes())
        if ((r.dispType == u"ALARM_STATE" || r.dispType == u"RELAY_STATE") &&
            (r.code >> 12 == 2 || r.code >> 12 == 3) && r.statusIndex == 9999)
            eventCodes.push_back(r.code);
    if (eventCodes.empty())
        eventCodes = logged;
    for (int i = 0; i < n; ++i) {
        EventDir &dir = m_eventDirs[size_t(i)];
        dir.day = uint16_t(plan[size_t(i)].first);
        const bool today = dir.day == m_config.day;
        // A record takes 14 bytes in dump, so 4681 of them make 65534, the most whole records a
        // 16-bit size can ask for. A configured count of -1 means a random one.
        const int count = plan[size_t(i)].second >= 0 ? std::min(plan[size_t(i)].second, 4681)
                                                      : pick(0, std::max(0, m_config.maxEventsPerDay));
        // The present day has events only up to the configured minute; other days run to 23:59:59.
        const int lastMinute = today ? m_config.minute : 1439;
        std::vector<int> seconds;
        for (int k = 0; k < count; ++k)
            seconds.push_back(pick(0, lastMinute * 60 + 59));
        std::sort(seconds.begin(), seconds.end());
        // Copying the previous time keeps the list sorted, because it only moves an event back to
        // its neighbour.
        for (int k = 0; k < count; ++k) {
            // Now and then two events share a time stamp.
            if (k > 0 && pick(0, 9) == 0)
                seconds[size_t(k)] = seconds[size_t(k - 1)];
            const int s = seconds[size_t(k)];
            Event e{};
            e.day = dir.day;
            e.hour = uint8_t(s / 3600);
            e.minute = uint8_t(s / 60 % 60);
            e.second = uint8_t(s % 60);
            // Mostly system (1) and standard (2) events; some other kinds to be filtered out.
            const int kindPick = pick(0, 9);
            // Out of ten draws, four give kind 1, five give kind 2 and one gives kind 0 or 3.
            const int kind = kindPick < 4 ? 1 : kindPick < 9 ? 2 : (pick(0, 1) ? 0 : 3);
            e.flags = uint8_t(kind | (pick(0, 1) ? 0x80 : 0));
            e.code = eventCodes[size_t(pick(0, int(eventCodes.size()) - 1))];
            const int valuePick = pick(0, 20);
            // Stays 0xFFFF except for the system events that name the value they set.
            e.valueCode = 0xFFFF;
            if (kind == 1) {
                // A system event carries its number; "Value set remotely / via
                // keypad / (internal)" (11-13) also the code of the value set.
                e.code = uint16_t(valuePick % 19);
                if (e.code >= 11 && e.code <= 13)
                    e.valueCode = logged[size_t(valuePick) % logged.size()];
            } else if (kind == 2 && e.code >> 12 != 3) {
                e.flags |= 0x10; // a full code, not an entry of table 3
            }
            e.value = rng();
            dir.events.push_back(e);
        }
    }
}

void Controller::generateHiLo()
{
    std::mt19937 rng(m_config.seed * 2246822519u + 31);
    auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    const int rows = int(m_historyList.size());
    // At least one entry, since positions are taken modulo the capacity.
    const int loCap = std::max(1, m_config.loEntries);
    const int hiCap = std::max(1, m_config.hiEntries);
    setNamed("PC_MAX_LORES", uint32_t(loCap));
    setNamed("PC_MAX_HIRES", uint32_t(hiCap));
    setNamed("PC_LO_FREQ", uint32_t(m_config.loFreqIndex));
    setNamed("PC_HI_FREQ", uint32_t(m_config.hiFreqIndex));

    // Fills one ring from the oldest entry to the newest, starting at a random position. Both
    // calls share rng, so their order affects the data.
    auto fill = [&](int cap, int interval, std::vector<Stamp> *stamps, std::vector<std::vector<uint16_t>> *values,
                    int perEntry, const char *lastName) {
        stamps->assign(size_t(cap), {});
        // Each row holds perEntry numbers per entry, side by side. Row 0 stays zero here because
        // its content is in the stamps.
        values->assign(size_t(rows), std::vector<uint16_t>(size_t(cap * perEntry), 0));
        const int start = pick(0, cap - 1);
        const long now = long(m_config.day) * 1440 + m_config.minute;
        // Rounds down to a whole interval, counted in minutes from day 0: with 15 minutes, 10:07
        // becomes 10:00.
        const long newest = now - now % interval;
        for (int j = 0; j < cap; ++j) {
            const long t = newest - long(cap - 1 - j) * interval;
            const int pos = (start + j) % cap;
            // Times before day 1 leave the stamp at day 0, which marks the entry as empty; dump
            // does not list such entries.
            if (t < 1440)
                continue;
            (*stamps)[size_t(pos)] = {uint16_t(t / 1440), uint8_t(t % 1440 / 60), uint8_t(t % 60)};
            for (int r = 1; r < rows; ++r) {
                // The average grows by 97 per row, which makes the rows easy to tell apart in a
                // dump. The stored order is minimum, maximum, average and, in the lo ring, a
                // sample.
                const int avg = 100 + 97 * r + pick(0, 60);
                const int spread = pick(0, 12);
                uint16_t *v = &(*values)[size_t(r)][size_t(pos * perEntry)];
                v[0] = uint16_t(avg - spread);
                v[1] = uint16_t(avg + spread);
                v[2] = uint16_t(avg);
                if (perEntry == 4)
                    v[3] = uint16_t(avg + pick(-3, 3));
            }
        }
        // The newest entry sits just before the start: with 10 entries and start 4 it is index 3.
        setNamed(lastName, uint32_t((start + cap - 1) % cap));
    };
    // The same index counts hours in the lo ring and minutes in the hi ring: 7 means 15 hours here
    // and 15 minutes below.
    fill(loCap, freqFromIndex(m_config.loFreqIndex) * 60, &m_loStamps, &m_loValues, 4, "PC_LAST_LO");
    fill(hiCap, freqFromIndex(m_config.hiFreqIndex), &m_hiStamps, &m_hiValues, 3, "PC_LAST_HI");
    setNamed("PC_N_HIRES", uint32_t(hiCap));
}

void Controller::generateXmin()
{
    std::mt19937 rng(m_config.seed * 3266489917u + 47);
    // The lower bound prevents a division by zero, the upper one leaves at least one sample per
    // day. xminDay and dump clamp the same way and have to agree with this.
    const int interval = std::clamp(m_config.xminInterval, 1, 1440);
    std::vector<int> days = m_config.historyDays;
    if (days.empty()) {
        // The last days, the oldest at a seeded position.
        const int n = std::clamp(m_config.xminDays, 0, 100);
        // With at most 100 generated days the indexes end at 99, clear of 100, the value of 'd' by
        // which dump recognises a directory request.
        days.assign(size_t(n), 0);
        const int start = n > 0 ? int(rng() % uint32_t(n)) : 0;
        for (int i = 0; i < n; ++i)
            days[size_t((start + i) % n)] = m_config.day - (n - 1) + i;
    }
    setNamed("PC_N_LORES", uint32_t(interval));
    // The byte size of one day buffer: two per sample, two zero bytes after them and two for the
    // sum. At 15 minutes that is 96 samples and 196 bytes.
    setNamed("PC_MAX_HIRES", uint32_t(2 * (1440 / interval) + 4));
    setNamed("PC_LAST_HI", uint32_t(days.size()));
    setNamed("PC_N_HIRES", uint32_t(days.size()));
    m_xminDirectory.clear();
    for (int d : days)
        m_xminDirectory.push_back(uint16_t(d));
}

// Built anew for each request, but seeded from day and row, so asking again gives the same bytes.
// dirIndex must be within m_xminDirectory.
QByteArray Controller::xminDay(int dirIndex, int row) const
{
    const int interval = std::clamp(m_config.xminInterval, 1, 1440);
    const int samples = 1440 / interval;
    const uint16_t day = m_xminDirectory[size_t(dirIndex)];
    std::mt19937 rng(m_config.seed * 747796405u + uint32_t(day) * 131u + uint32_t(row) * 7u);
    QByteArray out;
    const int base = 200 + 113 * row;
    for (int s = 0; s < samples; ++s) {
        // A number is drawn even if a rule below replaces it, so blanking one sample does not
        // shift those that follow. Later rules win over earlier ones.
        uint16_t v = uint16_t(base + int(rng() % 80u));
        if (std::find(m_config.xminConstantRows.begin(), m_config.xminConstantRows.end(), row) !=
            m_config.xminConstantRows.end())
            v = 0;
        // Samples after "now" on the present day have not been logged yet.
        if (day == m_config.day && s * interval > m_config.minute)
            v = 0xFFFF;
        // Empty days are listed by directory index, not by day number, and override constant rows
        // too.
        if (std::find(m_config.xminEmptyDays.begin(), m_config.xminEmptyDays.end(), dirIndex) !=
            m_config.xminEmptyDays.end())
            v = 0xFFFF;
        out.append(le(v, 2));
    }
    out.append(QByteArray(2, '\0'));
    return out;
}

// The first matching branch answers. A size that differs from the buffer's own is noted in
// violation, yet the reply is still cut or filled to the size asked. served is read back mostly
// from the final bytes, so it shows the effect of that cutting and filling.
DumpData Controller::dump(uint8_t kind, uint16_t code, uint16_t size)
{
    DumpData d;
    const auto eDir = named("PC_E_DIR");
    const auto eHist = named("PC_E_HIST");
    const auto loRes = named("PC_LO_RES");
    const auto hiRes = named("PC_HI_RES1");
    const int rows = int(m_historyList.size());
    // Except for events, the size asked includes the two sum bytes. Sizes 0 and 1 are treated as
    // an empty payload.
    const int payloadSize = std::max(0, int(size) - 2);
    auto varName = [&](int row) { return hex4(row < rows ? m_historyList[size_t(row)] : 0xFFFF); };

    if (eDir && code == *eDir && kind == 0) {
        // Ten bytes per entry: three zeros, the event count at offset 3, the day at offset 5 and
        // three more zeros.
        QByteArray p;
        for (const EventDir &dir : m_eventDirs)
            p.append(char(0))
                .append(QByteArray(2, '\0'))
                .append(le(uint32_t(dir.events.size()), 2))
                .append(le(dir.day, 2))
                .append(QByteArray(3, '\0'));
        d.what = QStringLiteral("evdir");
        if (p.size() != payloadSize)
            d.violation = QStringLiteral("event directory of %1 bytes asked as %2").arg(p.size() + 2).arg(size);
        d.bytes = withSum(p, payloadSize);
        // Leaves out the sum. If more was asked than exists, the zero filling is listed as entries
        // with day 0 and count 0.
        for (int i = 0; i * 10 + 10 <= d.bytes.size() - 2; ++i)
            d.served << QStringLiteral("EVDIR index=%1 day=%2 count=%3")
                            .arg(i)
                            .arg(fromLe(d.bytes, i * 10 + 5, 2))
                            .arg(fromLe(d.bytes, i * 10 + 3, 2));
        return d;
    }
    // Here kind is the directory index; an index past the end falls through to the later branches.
    if (eHist && code == *eHist && kind < m_eventDirs.size()) {
        const EventDir &dir = m_eventDirs[kind];
        QByteArray p;
        for (const Event &e : dir.events)
            p.append(le(e.day, 2))
                .append(char(e.hour))
                .append(char(e.minute))
                .append(char(e.second))
                .append(char(e.flags))
                .append(le(e.code, 2))
                .append(le(e.valueCode, 2))
                .append(le(e.value, 4));
        d.what = QStringLiteral("evday");
        d.index = kind;
        // Compared with the full size, because an event request counts the records alone, without
        // a sum.
        if (p.size() != size)
            d.violation = QStringLiteral("event day %1 of %2 bytes asked as %3").arg(kind).arg(p.size()).arg(size);
        qsizetype recordBytes = 0;
        // Three events asked as 42 bytes show the difference. InsideSize sends 42, with the sum in
        // place of the last record's final two bytes, so that record's value reads back altered.
        // Otherwise 44 are sent and all three records stay whole.
        if (m_config.eventSum == EventSum::InsideSize) {
            d.bytes = withSum(p, payloadSize);
            recordBytes = d.bytes.size();
        } else {
            d.bytes = withSum(p, size);
            recordBytes = d.bytes.size() - 2;
        }
        for (int k = 0; (k + 1) * 14 <= recordBytes; ++k) {
            const int o = k * 14;
            d.served << QStringLiteral("EVENT dir=%1 rec=%2 day=%3 hour=%4 minute=%5 second=%6 flags=%7 code=%8 "
                                       "valuecode=%9 value=%10")
                            .arg(kind)
                            .arg(k)
                            .arg(fromLe(d.bytes, o, 2))
                            .arg(uint8_t(d.bytes[o + 2]))
                            .arg(uint8_t(d.bytes[o + 3]))
                            .arg(uint8_t(d.bytes[o + 4]))
                            .arg(uint8_t(d.bytes[o + 5]))
                            .arg(hex4(uint16_t(fromLe(d.bytes, o + 6, 2))))
                            .arg(fromLe(d.bytes, o + 8, 2))
                            .arg(fromLe(d.bytes, o + 10, 4));
        }
        return d;
    }
    if (m_historyMode == 1 && kind == 'r' &&
        ((loRes && code >= *loRes && code < *loRes + rows) || (hiRes && code >= *hiRes && code < *hiRes + rows))) {
        const bool lo = loRes && code >= *loRes && code < *loRes + rows;
        // The distance from the first code of the ring selects the row; the lo ring is tried
        // first.
        const int row = code - (lo ? *loRes : *hiRes);
        const auto &stamps = lo ? m_loStamps : m_hiStamps;
        // An entry is 8 bytes in the lo ring and 6 in the hi ring, for stamps and values alike,
        // which is why lo stamps get two extra zeros.
        const int entry = lo ? 8 : 6;
        const int perEntry = lo ? 4 : 3;
        QByteArray p;
        for (size_t k = 0; k < stamps.size(); ++k) {
            if (row == 0) {
                p.append(le(stamps[k].day, 2))
                    .append(char(stamps[k].hour))
                    .append(char(stamps[k].minute))
                    .append(char(0))
                    .append(char(0));
                if (lo)
                    p.append(QByteArray(2, '\0'));
            } else {
                for (int j = 0; j < perEntry; ++j)
                    p.append(le((lo ? m_loValues : m_hiValues)[size_t(row)][k * size_t(perEntry) + size_t(j)], 2));
            }
        }
        d.what = lo ? QStringLiteral("lores") : QStringLiteral("hires");
        d.index = row;
        if (p.size() != payloadSize)
            d.violation = QStringLiteral("%1 ring of %2 bytes asked as %3").arg(d.what).arg(p.size() + 2).arg(size);
        d.bytes = withSum(p, payloadSize);
        const QString tag = lo ? QStringLiteral("LO") : QStringLiteral("HI");
        for (int k = 0; (k + 1) * entry <= d.bytes.size() - 2 && k < int(stamps.size()); ++k) {
            const Stamp &st = stamps[size_t(k)];
            // Empty entries are sent as zeros but not listed.
            if (st.day == 0)
                continue;
            const int o = k * entry;
            QString line = row == 0 ? QStringLiteral("%1STAMP entry=%2 day=%3 hour=%4 minute=%5")
                                          .arg(tag)
                                          .arg(k)
                                          .arg(fromLe(d.bytes, o, 2))
                                          .arg(uint8_t(d.bytes[o + 2]))
                                          .arg(uint8_t(d.bytes[o + 3]))
                                    : QStringLiteral("%1 row=%2 code=%3 entry=%4 day=%5 hour=%6 minute=%7 min=%8 "
                                                     "max=%9")
                                          .arg(tag)
                                          .arg(row)
                                          .arg(varName(row))
                                          .arg(k)
                                          .arg(st.day)
                                          .arg(st.hour)
                                          .arg(st.minute)
                                          .arg(fromLe(d.bytes, o, 2))
                                          .arg(fromLe(d.bytes, o + 2, 2));
            if (row != 0) {
                line += QStringLiteral(" avg=%1").arg(fromLe(d.bytes, o + 4, 2));
                if (lo)
                    line += QStringLiteral(" sample=%1").arg(fromLe(d.bytes, o + 6, 2));
            }
            d.served << line;
        }
        return d;
    }
    // 'd' is 100, so with more than 100 days it could also be a day index. The request then counts
    // as the directory only if its size fits, 204 bytes for 101 days; otherwise the next branch
    // answers with day 100.
    if (m_historyMode != 1 && hiRes && code == *hiRes && kind == 'd' &&
        (size == m_xminDirectory.size() * 2 + 2 || m_xminDirectory.size() <= 'd')) {
        QByteArray p;
        for (uint16_t day : m_xminDirectory)
            p.append(le(day, 2));
        d.what = QStringLiteral("xdir");
        if (p.size() != payloadSize)
            d.violation = QStringLiteral("history directory of %1 bytes asked as %2").arg(p.size() + 2).arg(size);
        d.bytes = withSum(p, payloadSize);
        for (int i = 0; i * 2 + 2 <= d.bytes.size() - 2; ++i)
            d.served << QStringLiteral("XDIR index=%1 day=%2").arg(i).arg(fromLe(d.bytes, i * 2, 2));
        return d;
    }
    // kind selects the day and the distance from PC_HI_RES1 the variable's row.
    if (m_historyMode != 1 && hiRes && code >= *hiRes && code < *hiRes + rows && kind < m_xminDirectory.size()) {
        const int row = code - *hiRes;
        const QByteArray p = xminDay(kind, row);
        d.what = QStringLiteral("xday");
        d.index = kind;
        if (p.size() != payloadSize)
            d.violation = QStringLiteral("history day of %1 bytes asked as %2").arg(p.size() + 2).arg(size);
        d.bytes = withSum(p, payloadSize);
        const int interval = std::clamp(m_config.xminInterval, 1, 1440);
        const uint16_t day = m_xminDirectory[kind];
        // The 4 bytes left out are the sum and the two zeros that xminDay puts after the samples.
        for (int s = 0; s * 2 + 2 <= d.bytes.size() - 4; ++s)
            d.served << QStringLiteral("XMIN dir=%1 day=%2 row=%3 code=%4 sample=%5 minute=%6 value=%7")
                            .arg(kind)
                            .arg(day)
                            .arg(row)
                            .arg(varName(row))
                            .arg(s)
                            .arg(s * interval)
                            .arg(fromLe(d.bytes, s * 2, 2));
        return d;
    }
    // An unmatched request still gets a reply of the size asked, filled with zeros and ending in a
    // sum; only violation tells it apart.
    d.what = QStringLiteral("unknown");
    d.violation = QStringLiteral("no buffer for code %1 kind %2 size %3").arg(hex4(code)).arg(kind).arg(size);
    d.bytes = withSum(QByteArray(), payloadSize);
    return d;
}

} // namespace zsim
