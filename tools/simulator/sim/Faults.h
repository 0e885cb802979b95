#pragma once
// Fault injection: rules matched against each incoming request that change
// how (or whether) the simulator answers it.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace zsim {

struct Request;

enum class FaultAction {
    Drop,         // no reply
    Delay,        // reply after `ms`
    Duplicate,    // the reply twice (the copy `ms` after it)
    BadSum,       // frame: trailer sum off by one; dump: its sum damaged (`vary`: differently each time)
    Corrupt,      // flip the bits of the reply byte at `pos` (sums untouched)
    Garbage,      // `bytes` before, inside or after the reply
    ErrorFrame,   // an inserted error frame before, inside or after the reply (`valid`=false: bad sum)
    ErrorInstead, // an error frame in place of the reply
    Status,       // reply with status `value` and no entries (dumps: 'I' with it and no dump)
    SetStatus,    // per-code set status `value` in set replies
    Fragment,     // the reply in chunks of `value` bytes, `ms` apart (`seed`: 1 to `value` bytes, 0 to `ms` apart)
    ShortDump,    // the dump without its last `value` bytes
    StallDump,    // `value` dump bytes, then the rest after `ms` (never when ms < 0)
    Close,        // the first `value` reply bytes, then close the connection
    Noise,        // after the reply, a byte of `bytes` (in turn) every `ms`, `value` of them (0: without end)
    Endless,      // the reply without its closing CR, then a byte of `bytes` every `ms`, `value` of them (0: no end)
    LateCopy,     // the reply frame (not its dump) again, just before the reply to the next request
    LateAnswers,  // the reply after `ms`, and the request sent again next answered after `ms` + `value`
    Queue,        // replies held until `value` of them are, then all sent `ms` after the last
    Pace,         // the reply (and its dump) at `value` baud, ten bits a byte
    SessionAck,   // a set answered with the one entry of the session code 421 (its value) in place of the codes set
};

struct FaultRule {
    FaultAction action = FaultAction::Drop;
    // matching
    char letter = 0; // 'R', 'S', 'H' or 0 for any
    char sub = 0;    // sub-command character (H: none) or 0 for any
    int code = -1;   // first code of the request (R1: any listed, S: any set, H: the buffer code), -1 any
    int size = -1;   // H: the dump size asked for, -1 any
    int at = 1;      // first matching request it applies to (1-based)
    int times = 1;   // how many matching requests from `at` on (0: all)
    int request = 0; // when > 0: only the request with this number on the simulator (1-based)
    // parameters
    int ms = 0;
    int value = 0;
    int pos = 0;
    QByteArray bytes;
    enum Where { Before, Inside, After } where = Before;
    bool valid = true;
    bool vary = false;
    int seed = 0; // fragment: pieces and gaps drawn from it (each matching request its own draw); 0: fixed

    int matched = 0; // matching requests seen so far
};

// Parses "action=drop,on=S1,code=01A5,at=1,times=12" (the command-line form).
std::optional<FaultRule> parseFaultRule(const QString &text, QString *error);
QString faultName(FaultAction action);

class FaultPlan {
public:
    void add(const FaultRule &rule) { m_rules.push_back(rule); }
    void clear() { m_rules.clear(); }
    // The rules that apply to this request (each rule's match count advances).
    std::vector<FaultRule> match(const Request &request, int requestNumber);

private:
    std::vector<FaultRule> m_rules;
};

} // namespace zsim
