#pragma once
// The simulated controller: value tables of one type and version from the
// codes database, and event and history buffers generated from a seed.

#include "sim/CodesDb.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zsim {

// Where the 2-byte sum of an event-day dump goes: inside the requested size
// (the last record's last two bytes are the sum), or after it (size + 2 sent).
enum class EventSum { InsideSize, AfterSize };

struct ControllerConfig {
    QString type = QStringLiteral("VXB");
    int version = 120;
    QString codesDb; // empty: <ZENTHORA_HOME or the executable's folder>/data/Zenthora.db
    uint32_t seed = 1;
    int historyMode = 0;   // 1 hi/lo, 5 x-minute, 0 by type (VXA/VXB*/VXC hi/lo, else x-minute)
    uint16_t day = 61477;  // controller day of "now" (26 Apr 2021)
    uint16_t minute = 615; // minutes since midnight of "now"
    // events
    int eventDirs = 8;
    int maxEventsPerDay = 6;
    EventSum eventSum = EventSum::InsideSize;
    // hi/lo rings
    int loEntries = 48;
    int hiEntries = 96;
    int loFreqIndex = 1; // hours
    int hiFreqIndex = 8; // 30 minutes
    // x-minute
    int xminInterval = 15;
    int xminDays = 7;
    // Listed directories instead of the generated ones, in directory order: event
    // days with their event counts (-1: seeded) and x-minute history days.
    // Duplicate days, day 0 and days after "now" are allowed on purpose.
    std::vector<std::pair<int, int>> eventDays;
    std::vector<int> historyDays;
    // x-minute rows (logged variables by their place) that log 0 all day, as
    // a sensor not installed does, and directory indexes of days with
    // nothing logged (every sample 0xFFFF).
    std::vector<int> xminConstantRows;
    std::vector<int> xminEmptyDays;
    // logged variables by name or "0x1234"; empty: the first status-report codes of 16-bit tables past T0
    QStringList historyCodes;
    int historyCodeCount = 3;
    // values applied last, by code name or "0x1234": decimal, 0x hex, or "text" for CHAR
    std::vector<std::pair<QString, QString>> values;
    // Access as a controller holds it: a set needs the level granted by the
    // permission variables (T3_*_RMTACCESS = 1), else set status 9. The
    // session code and the permission variables need none, access codes
    // (T4_*_CODE, PC_*_CODE) the installer level, everything else operator.
    bool accessControl = true;
    std::vector<std::pair<QString, int>> setLevels; // code name or "0x1234" -> level needed
    // Limits of settable values: below min status 4, above max status 5; a
    // range with min > max allows values outside (max, min) only, status 6 in it.
    struct Limit {
        QString code;
        int min = 0;
        int max = 0;
    };
    std::vector<Limit> limits;
    // A set of PC_RE_INIT is answered this late (the controller restarts).
    int reInitMs = 1500;
    // Above 0: every tick of this many ms is one controller second in which
    // the usual readings wander around their values.
    int liveTickMs = 0;
};

struct DumpData {
    QByteArray bytes;   // exactly what goes on the wire after the 'I' frame
    QString what;       // evdir, evday, lores, hires, xdir, xday, unknown
    int index = -1;     // directory index or ring row
    QStringList served; // lines for the served record
    QString violation;  // non-empty when the request did not fit a buffer
};

class Controller {
public:
    bool init(const ControllerConfig &config, QString *error);

    const CodesDb &db() const { return m_db; }
    const ControllerConfig &config() const { return m_config; }
    int historyMode() const { return m_historyMode; }

    bool isValid(uint16_t code) const;
    ValueKind kindOf(uint16_t code) const;
    // The value bytes a read reply carries; empty for an invalid code.
    QByteArray wireValue(uint16_t code);
    // Stores a set's value bytes; returns false when the code is invalid.
    bool storeValue(uint16_t code, const QByteArray &bytes);
    void setNumber(uint16_t code, uint32_t value);
    uint32_t number(uint16_t code) const;
    // Applies "name=value" overrides; false with *error on an unknown name.
    bool applyValue(const QString &name, const QString &value, QString *error);
    std::optional<uint16_t> resolve(const QString &nameOrHex) const;

    // Access levels: 0 none, 1 view only, 2 operator, 3 manager, 4 installer, 5 rep, 6 factory.
    int grantedLevel() const;
    int levelNeeded(uint16_t code) const;
    // The set status a set of these value bytes gets (0: accepted).
    uint16_t setStatusFor(uint16_t code, const QByteArray &bytes) const;
    bool isReInit(uint16_t code) const { return m_reInit && code == *m_reInit; }
    // One controller second passes for the changing readings.
    void advance();

    // The bytes of a dump request of exactly `size` bytes (more for an
    // event day with EventSum::AfterSize), with its served-record lines.
    DumpData dump(uint8_t kind, uint16_t code, uint16_t size);

    // Logged variable codes in list order (hi/lo: entry 0 is the 0xFFFE stamp slot).
    const std::vector<uint16_t> &historyList() const { return m_historyList; }

private:
    struct Event {
        uint16_t day;
        uint8_t hour, minute, second, flags;
        uint16_t code, valueCode;
        uint32_t value;
    };
    struct EventDir {
        uint16_t day = 0;
        std::vector<Event> events;
    };
    struct Stamp {
        uint16_t day = 0;
        uint8_t hour = 0, minute = 0;
    };

    void setWorkingDefaults();
    void generateEvents();
    void generateHiLo();
    void generateXmin();
    QByteArray xminDay(int dirIndex, int row) const;
    std::optional<uint16_t> named(const char *name) const { return m_db.code(QString::fromLatin1(name)); }
    void setNamed(const char *name, uint32_t value);

    ControllerConfig m_config;
    CodesDb m_db;
    int m_historyMode = 1;
    std::vector<std::vector<QByteArray>> m_values; // [table][index], wire bytes
    std::vector<uint16_t> m_historyList;
    std::vector<EventDir> m_eventDirs;
    std::vector<Stamp> m_loStamps, m_hiStamps;
    std::vector<std::vector<uint16_t>> m_loValues, m_hiValues; // [row][entry*4 or *3]
    std::vector<uint16_t> m_xminDirectory;
    std::vector<std::pair<uint16_t, int>> m_permissions;   // permission variable -> level
    std::vector<std::pair<uint16_t, uint32_t>> m_readings; // wandering codes and their usual raw value
    std::optional<uint16_t> m_reInit;
    uint32_t m_seconds = 0;
};

} // namespace zsim
