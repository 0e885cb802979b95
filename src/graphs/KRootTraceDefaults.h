#pragma once
// The site database root record's channel trace defaults as trace settings:
// the four user-default records (keys 0x2000 to 0x2003) read from and
// written back to the root, and the defaults applied to a configuration by
// its channel key.

#include "logdb/graphtypes/KHistoryTrace.h"

#include <array>
#include <memory>

class KSysRootModel;
struct KTraceDefaults;

namespace KRootTraceDefaults {

constexpr quint16 kFirstChannel = 0x2000;
constexpr int kCount = 4;

// A stored record as trace settings (indexes outside the tables become 0).
void ToConfig(const KTraceDefaults &stored, KHistoryTraceConfigDefaults &config);
// The settings back into the stored record (name, units and type stay).
void FromConfig(const KHistoryTraceConfig &config, KTraceDefaults &stored);

// Applies the program's or the root's user defaults by channel key; false,
// and nothing changed, for a key outside 0x2000 to 0x2003.
bool ApplyProgramTraceDefaults(KHistoryTraceConfig &config);
bool ApplyUserTraceDefaults(const KSysRootModel *root, KHistoryTraceConfig &config);
// One line (0 screen, 1 printer) of the defaults.
bool ApplyProgramLineDefaults(KHistoryTraceConfig &config, int line);
bool ApplyUserLineDefaults(const KSysRootModel *root, KHistoryTraceConfig &config, int line);

} // namespace KRootTraceDefaults
