/*
 * Turns the text form of a fault rule into a FaultRule and picks the rules that apply to an
 * incoming request. One table of action names serves both parsing and printing. Parsing stops at
 * the first bad part and hands back no rule, so a half-read one never reaches a plan. Matching
 * keeps a counter in each stored rule, so its result depends on the requests seen before, and the
 * caller gets copies of the rules.
 */
#include "sim/Faults.h"

#include "sim/SimCodec.h"

#include <QStringList>

#include <algorithm>

namespace zsim {

namespace {

struct ActionName {
    FaultAction action;
    const char *name;
};
// Read in both directions, by parseFaultRule() and faultName(). An action without a row here can't
// be given as text, and its name comes back empty.
constexpr ActionName kActions[] = {
    {FaultAction::Drop, "drop"},
    {FaultAction::Delay, "delay"},
    {FaultAction::Duplicate, "duplicate"},
    {FaultAction::BadSum, "badsum"},
    {FaultAction::Corrupt, "corrupt"},
    {FaultAction::Garbage, "garbage"},
    {FaultAction::ErrorFrame, "errorframe"},
    {FaultAction::ErrorInstead, "errorinstead"},
    {FaultAction::Status, "status"},
    {FaultAction::SetStatus, "setstatus"},
    {FaultAction::Fragment, "fragment"},
    {FaultAction::ShortDump, "shortdump"},
    {FaultAction::StallDump, "stalldump"},
    {FaultAction::Close, "close"},
    {FaultAction::Noise, "noise"},
    {FaultAction::Endless, "endless"},
    {FaultAction::LateCopy, "latecopy"},
    {FaultAction::LateAnswers, "lateanswers"},
    {FaultAction::Queue, "queue"},
    {FaultAction::Pace, "pace"},
    {FaultAction::SessionAck, "sessionack"},
};

} // namespace

QString faultName(FaultAction action)
{
    for (const ActionName &a : kActions)
        if (a.action == action)
            return QString::fromLatin1(a.name);
    return {};
}

std::optional<FaultRule> parseFaultRule(const QString &text, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("fault \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    FaultRule r;
    bool haveAction = false;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        const QString key = (eq < 0 ? part : part.left(eq)).trimmed().toLower();
        const QString val = eq < 0 ? QString() : part.mid(eq + 1).trimmed();
        bool ok = true;
        // Clears ok when the text is not a whole number in that base. The check at the end of the
        // loop body then rejects the rule, so the 0 stored meanwhile is never used.
        auto toInt = [&](int base = 10) { return val.toInt(&ok, base); };
        if (key == u"action") {
            haveAction = false;
            for (const ActionName &a : kActions)
                if (val.compare(QLatin1String(a.name), Qt::CaseInsensitive) == 0) {
                    r.action = a.action;
                    haveAction = true;
                }
            if (!haveAction)
                return fail(QStringLiteral("unknown action %1").arg(val));
        } else if (key == u"on") {
            // "R1", "R2", "S", "S1", "S!", "H", "any"
            if (val.compare(u"any", Qt::CaseInsensitive) != 0) {
                if (val.isEmpty() || !QStringLiteral("RSH").contains(val[0].toUpper()))
                    return fail(QStringLiteral("bad request kind %1").arg(val));
                // "S1" gives letter 'S' and sub '1', while a bare "S" leaves sub at 0, which
                // matches any sub-command.
                r.letter = val[0].toUpper().toLatin1();
                if (val.size() > 1)
                    r.sub = val[1].toLatin1();
            }
        } else if (key == u"code") {
            // Hexadecimal, unlike the other numbers: 01A5 is stored as 421.
            r.code = toInt(16);
        } else if (key == u"size") {
            r.size = toInt();
        } else if (key == u"at") {
            r.at = toInt();
        } else if (key == u"times") {
            r.times = toInt();
        } else if (key == u"request") {
            r.request = toInt();
        } else if (key == u"ms") {
            r.ms = toInt();
        } else if (key == u"value") {
            r.value = toInt();
        } else if (key == u"pos") {
            r.pos = toInt();
        } else if (key == u"bytes") {
            r.bytes = QByteArray::fromHex(val.toLatin1());
            // fromHex() skips characters that are not hex digits, so text without any gives an
            // empty array and is rejected here.
            ok = !r.bytes.isEmpty();
        } else if (key == u"where") {
            if (val == u"before")
                r.where = FaultRule::Before;
            else if (val == u"inside")
                r.where = FaultRule::Inside;
            else if (val == u"after")
                r.where = FaultRule::After;
            else
                ok = false;
        } else if (key == u"valid") {
            // Anything but 0 or false counts as true, a bare key without a value included.
            r.valid = val != u"0" && val.compare(u"false", Qt::CaseInsensitive) != 0;
        } else if (key == u"seed") {
            r.seed = toInt();
        } else if (key == u"vary") {
            r.vary = val != u"0" && val.compare(u"false", Qt::CaseInsensitive) != 0;
        } else {
            return fail(QStringLiteral("unknown key %1").arg(key));
        }
        if (!ok)
            return fail(QStringLiteral("bad value for %1").arg(key));
    }
    // A FaultRule starts out as Drop, so without this check a text that names no action would
    // silently drop replies.
    if (!haveAction)
        return fail(QStringLiteral("no action"));
    // match() counts from 1: with at=0 and times=1 the window would end before the first match and
    // the rule would never apply.
    if (r.at < 1 || r.times < 0)
        return fail(QStringLiteral("at must be >= 1 and times >= 0"));
    return r;
}

std::vector<FaultRule> FaultPlan::match(const Request &req, int requestNumber)
{
    std::vector<FaultRule> out;
    for (FaultRule &r : m_rules) {
        if (r.request > 0 && r.request != requestNumber)
            continue;
        if (r.letter && r.letter != req.letter)
            continue;
        if (r.sub && r.sub != req.sub)
            continue;
        // A size filter also limits the rule to H requests.
        if (r.size >= 0 && (req.letter != 'H' || req.size != r.size))
            continue;
        if (r.code >= 0) {
            bool hit = false;
            if (req.letter == 'H')
                hit = req.code == r.code;
            else if (req.letter == 'R')
                hit = req.sub == '2' ? req.first == r.code
                                     : std::find(req.codes.begin(), req.codes.end(), r.code) != req.codes.end();
            else
                for (const SetEntry &e : req.sets)
                    hit = hit || e.code == r.code;
            if (!hit)
                continue;
        }
        // Counted once the filters have passed, even when the window below leaves the rule out.
        // With at=2 and times=3, matches 2, 3 and 4 apply and match 5 is past the end (2 + 3);
        // times=0 has no end.
        const int n = ++r.matched;
        if (n < r.at || (r.times > 0 && n >= r.at + r.times))
            continue;
        // The copy carries the count just reached, and the result keeps the order in which the
        // rules were added.
        out.push_back(r);
    }
    return out;
}

} // namespace zsim
