/*
 * Turns the simulator's command-line arguments into a SimConfig and supplies the matching help
 * text. The parser walks the list once from left to right; an option that needs a value takes the
 * next argument and moves the index past it. Each branch writes straight into the configuration
 * and leaves its verdict in one flag, which is checked at the foot of the loop. The first unknown
 * option or bad value stops the parse with a message. Options not given leave the configuration's
 * own defaults alone.
 */
#include "sim/Simulator.h"

#include <map>

namespace zsim {

// This text is written by hand and nothing ties it to the parser: an option, a default or a range
// that changes in one place has to be changed in the other as well.
QString commandLineHelp()
{
    return QStringLiteral(
        "zenthora-sim: a simulated controller for tests.\n"
        "\n"
        "  --type NAME            controller type (default VXB)\n"
        "  --version N            firmware version (default 120)\n"
        "  --codes-db PATH        codes database (default <ZENTHORA_HOME or exe folder>/data/Zenthora.db)\n"
        "  --seed N               seed of the generated event and history buffers (default 1)\n"
        "  --medium tcp|pty|relay|modem (default tcp; modem: an AT modem on a pty)\n"
        "  --modem-dial NUMBER=OUTCOME[:MS]  the dial result for NUMBER (* = any other) after MS ms:\n"
        "                         connect|busy|nocarrier|noanswer|nodialtone|error|silence; repeatable\n"
        "  --modem-silent         the modem answers nothing at all\n"
        "  --port N               TCP or relay port on 127.0.0.1; 0 = any free port (default 0)\n"
        "  --pty-link PATH        also make PATH a symbolic link to the pty's slave\n"
        "  --served FILE          write the served record (every dumped event and sample) to FILE\n"
        "  --hist-mode 1|5        history mode (default by type: VXA/VXB*/VXC 1, others 5)\n"
        "  --day N --minute N     the controller's now: day number and minutes since midnight\n"
        "                         (default 61477 = 26 Apr 2021, 615 = 10:15)\n"
        "  --event-dirs N         event directory entries (default 8)\n"
        "  --events-per-day N     at most N events per day (default 6)\n"
        "  --event-sum inside|after  event-day dump sum inside the asked size (default) or after it\n"
        "  --event-days D[:N],... the event directory as listed: day numbers, each with N events\n"
        "                         (default seeded); duplicates, 0 and days after now allowed\n"
        "  --lo-entries N --hi-entries N   hi/lo ring sizes (default 48, 96)\n"
        "  --lo-freq I --hi-freq I         hi/lo interval indexes (default 1 = 1 hour, 8 = 30 minutes)\n"
        "  --xmin-interval N      x-minute interval in minutes (default 15)\n"
        "  --xmin-days N          x-minute history directory entries (default 7)\n"
        "  --history-days D,...   the x-minute history directory as listed (day numbers)\n"
        "  --history-codes A,B    logged variables by name or 0x code (default: first status-report codes)\n"
        "  --history-count N      how many default logged variables (default 3)\n"
        "  --value NAME=VALUE     set a value (decimal, 0x hex, text for CHAR codes); repeatable\n"
        "  --fault RULE           inject a fault; repeatable. RULE is key=value pairs joined by ',':\n"
        "                         action=drop|delay|duplicate|badsum|corrupt|garbage|errorframe|errorinstead|\n"
        "                                status|setstatus|fragment|shortdump|stalldump|close|\n"
        "                                noise|endless|latecopy|lateanswers|queue|pace|sessionack\n"
        "                         match: on=R1|R2|S|S1|S!|H  code=HEX  size=N (H: the dump size)\n"
        "                                at=N (n-th match, from 1)\n"
        "                                times=K (0 = all)  request=N (n-th request received)\n"
        "                         parameters: ms=N value=N pos=N bytes=HEX where=before|inside|after\n"
        "                                valid=0|1 vary=0|1 seed=N (fragment: pieces of 1 to value\n"
        "                                bytes, 0 to ms apart, drawn from N)\n"
        "  --no-access-control    accept every set whatever the granted access level\n"
        "  --set-level NAME=N     a set of NAME needs access level N (default: access codes 4, others 2)\n"
        "  --limit NAME=MIN:MAX   set limits (status 4 below, 5 above; MIN > MAX: status 6 between)\n"
        "  --reinit-ms N          a set of PC_RE_INIT is answered N ms late (default 1500)\n"
        "  --live-tick N          readings wander, one controller second every N ms (default 0: fixed)\n"
        "  --close-on-accept      accept TCP connections and close them at once\n"
        "  --answer-bad-frames    answer a frame with a bad sum with status 1 instead of silence\n"
        "  --one-reply-at-a-time  a reply (its delay included) starts once the reply before it is out\n"
        "  --tls-cert FILE --tls-key FILE  relay certificate chain and key (PEM)\n"
        "  --tls-untrusted        relay: serve a fresh self-signed certificate nobody trusts\n"
        "  --tls-stall            relay: accept TCP and never answer the TLS handshake\n"
        "  --relay-serial N --relay-auth CODE  the credentials the relay accepts\n"
        "  --relay-status N       answer every login with status N (0, 8, 9 or 10)\n"
        "  --relay-keep-open      keep the connection after a refused login\n"
        "\n"
        "On start it prints one line to standard output:\n"
        "  READY tcp 127.0.0.1 <port> | READY relay 127.0.0.1 <port> | READY pty|modem <slave path>\n"
        "and serves until it is terminated.\n");
}

// Expects the arguments without the program name, since the first entry is already read as an
// option. The configuration is changed in place and not rolled back, so after a false result it
// holds whatever was read up to the error and should not be used. The error pointer may be null.
bool parseCommandLine(const QStringList &arguments, SimConfig *config, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Controller settings go through this short name; settings of the medium, the modem, the relay
    // and the faults go through config.
    ControllerConfig &c = config->controller;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString opt = arguments[i];
        // Takes the next argument as it stands, even when it looks like an option: "--type --port"
        // sets the type to "--port". It returns false only at the end of the list, and then leaves
        // the target untouched. It captures the loop index by reference, so the loop goes on
        // behind the value.
        auto value = [&](QString *out) {
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments[++i];
            return true;
        };
        // Reads a whole number and checks it against both limits before narrowing it to the
        // target's type, so a value too large for the field is refused and not wrapped. The target
        // is written only on success.
        auto number = [&](auto *out, long long lo, long long hi) {
            QString v;
            if (!value(&v))
                return false;
            bool ok = false;
            // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and a leading
            // zero means octal, so "010" gives 8.
            const long long n = v.toLongLong(&ok, 0);
            if (!ok || n < lo || n > hi)
                return false;
            *out = static_cast<std::remove_reference_t<decltype(*out)>>(n);
            return true;
        };
        QString v;
        // Starts as true so that plain switches, which take no value, pass the check at the foot
        // of the loop.
        bool ok = true;
        if (opt == u"--type")
            ok = value(&c.type);
        else if (opt == u"--version")
            ok = number(&c.version, 0, 65535);
        else if (opt == u"--codes-db")
            ok = value(&c.codesDb);
        else if (opt == u"--seed")
            ok = number(&c.seed, 0, 0xFFFFFFFFLL);
        else if (opt == u"--medium") {
            // With no value v stays empty, matches none of the names and ends in the last branch,
            // so the result of value() needs no check of its own. The names are matched in lower
            // case only.
            ok = value(&v);
            if (v == u"tcp")
                config->medium = Medium::Tcp;
            else if (v == u"pty")
                config->medium = Medium::Pty;
            else if (v == u"relay")
                config->medium = Medium::Relay;
            else if (v == u"modem")
                config->medium = Medium::Modem;
            else
                ok = false;
        } else if (opt == u"--modem-dial") {
            // NUMBER=OUTCOME[:MS]
            ok = value(&v);
            // Built once, on first use. The keys are lower case because the word from the command
            // line is lowered before the search.
            static const std::map<QString, ModemOutcome::Kind> kinds{
                {QStringLiteral("connect"), ModemOutcome::Connect},
                {QStringLiteral("busy"), ModemOutcome::Busy},
                {QStringLiteral("nocarrier"), ModemOutcome::NoCarrier},
                {QStringLiteral("noanswer"), ModemOutcome::NoAnswer},
                {QStringLiteral("nodialtone"), ModemOutcome::NoDialtone},
                {QStringLiteral("error"), ModemOutcome::Error},
                {QStringLiteral("silence"), ModemOutcome::Silence}};
            // "555=busy:2000" splits into number 555, outcome "busy" and delay "2000". The number
            // is upper-cased, so dial letters may be typed in either case.
            const QString number = v.section(u'=', 0, 0).toUpper();
            const QString what = v.section(u'=', 1).section(u':', 0, 0).toLower();
            const QString delay = v.section(u'=', 1).section(u':', 1);
            // Starts with the defaults of ModemOutcome, so "555=busy" without a delay keeps 300
            // ms.
            ModemOutcome outcome;
            const auto kind = kinds.find(what);
            // The conversion of the delay below overwrites ok, so it runs only once the other
            // parts have been accepted.
            ok = ok && !number.isEmpty() && kind != kinds.end();
            if (ok) {
                outcome.kind = kind->second;
                if (!delay.isEmpty())
                    outcome.delayMs = delay.toInt(&ok);
            }
            // "*" sets the outcome for numbers not listed. Giving the same number again replaces
            // its earlier outcome.
            if (ok && number == u"*")
                config->modem.otherNumbers = outcome;
            else if (ok)
                config->modem.numbers[number] = outcome;
        } else if (opt == u"--modem-silent") {
            config->modem.silent = true;
        } else if (opt == u"--port")
            ok = number(&config->port, 0, 65535);
        else if (opt == u"--pty-link")
            ok = value(&config->ptyLink);
        else if (opt == u"--served")
            ok = value(&config->servedFile);
        else if (opt == u"--hist-mode")
            ok = number(&c.historyMode, 1, 5) && (c.historyMode == 1 || c.historyMode == 5);
        else if (opt == u"--day")
            ok = number(&c.day, 1, 65535);
        else if (opt == u"--minute")
            ok = number(&c.minute, 0, 1439);
        else if (opt == u"--event-dirs")
            ok = number(&c.eventDirs, 0, 255);
        else if (opt == u"--events-per-day")
            ok = number(&c.maxEventsPerDay, 0, 4000);
        else if (opt == u"--event-sum") {
            // The setting is written even for a wrong word, but ok is then false and the parse
            // ends below.
            ok = value(&v) && (v == u"inside" || v == u"after");
            c.eventSum = v == u"after" ? EventSum::AfterSize : EventSum::InsideSize;
        } else if (opt == u"--event-days") {
            // "61477:3,61478" gives day 61477 with 3 events and day 61478 with -1, the mark that
            // no count was given.
            ok = value(&v);
            // Empty parts are skipped, so a trailing comma does no harm. Repeating the option adds
            // to the list and does not replace it.
            for (const QString &item : v.split(u',', Qt::SkipEmptyParts)) {
                bool dayOk = false, countOk = true;
                const int day = item.section(u':', 0, 0).toInt(&dayOk);
                const int count = item.contains(u':') ? item.section(u':', 1).toInt(&countOk) : -1;
                // The running ok is part of the condition, so one bad entry fails the whole list
                // even when later entries are good. Duplicates and day 0 pass, as the help text
                // allows.
                ok = ok && dayOk && countOk && day >= 0 && day <= 65535 && count >= -1;
                c.eventDays.emplace_back(day, count);
            }
        } else if (opt == u"--history-days") {
            // Same form as the event days but without counts, so "61477:3" is refused here. Days
            // are added in the order given, neither sorted nor stripped of duplicates.
            ok = value(&v);
            for (const QString &item : v.split(u',', Qt::SkipEmptyParts)) {
                bool dayOk = false;
                const int day = item.toInt(&dayOk);
                ok = ok && dayOk && day >= 0 && day <= 65535;
                c.historyDays.push_back(day);
            }
        } else if (opt == u"--lo-entries")
            ok = number(&c.loEntries, 1, 8000);
        else if (opt == u"--hi-entries")
            ok = number(&c.hiEntries, 1, 10000);
        else if (opt == u"--lo-freq")
            ok = number(&c.loFreqIndex, 1, 8);
        else if (opt == u"--hi-freq")
            ok = number(&c.hiFreqIndex, 1, 8);
        else if (opt == u"--xmin-interval")
            ok = number(&c.xminInterval, 1, 1440);
        else if (opt == u"--xmin-days")
            ok = number(&c.xminDays, 0, 100);
        else if (opt == u"--history-codes") {
            ok = value(&v);
            // This list is assigned, not added to: a second --history-codes replaces the first.
            // The names are not checked here, because no codes database is open at this point.
            c.historyCodes = v.split(u',', Qt::SkipEmptyParts);
        } else if (opt == u"--history-count")
            ok = number(&c.historyCodeCount, 0, 100);
        else if (opt == u"--value") {
            // Split at the first '=' only, so the value may itself contain one: "NAME=a=b" sets
            // NAME to "a=b". The pairs are kept in the order given, repeats included.
            ok = value(&v) && v.contains(u'=');
            c.values.emplace_back(v.section(u'=', 0, 0), v.section(u'=', 1));
        } else if (opt == u"--fault") {
            ok = value(&v);
            QString why;
            // A rule that does not parse returns the rule parser's own message, which says more
            // than the general one at the foot of the loop.
            const auto rule = parseFaultRule(v, &why);
            if (!rule)
                return fail(why);
            // Rules gather in command-line order, one for each --fault.
            config->faults.push_back(*rule);
        } else if (opt == u"--no-access-control")
            c.accessControl = false;
        else if (opt == u"--set-level") {
            ok = value(&v) && v.contains(u'=');
            const int level = v.section(u'=', 1).toInt(&ok);
            c.setLevels.emplace_back(v.section(u'=', 0, 0), level);
        } else if (opt == u"--limit") {
            // Expects NAME=MIN:MAX. The colon is looked for behind the '=' only, so one inside the
            // name does not count as the separator.
            ok = value(&v) && v.contains(u'=') && v.section(u'=', 1).contains(u':');
            ControllerConfig::Limit limit;
            limit.code = v.section(u'=', 0, 0);
            bool minOk = false;
            bool maxOk = false;
            // Both limits take a 0x prefix: "NAME=0x10:20" gives 16 and 20. Each has its own flag,
            // because a shared one would let a good maximum hide a bad minimum.
            limit.min = v.section(u'=', 1).section(u':', 0, 0).toInt(&minOk, 0);
            limit.max = v.section(u'=', 1).section(u':', 1).toInt(&maxOk, 0);
            // A minimum above the maximum is accepted on purpose: as the help text says, that form
            // asks for status 6 between the two.
            ok = ok && minOk && maxOk;
            c.limits.push_back(limit);
        } else if (opt == u"--reinit-ms")
            ok = number(&c.reInitMs, 0, 3600000);
        else if (opt == u"--live-tick")
            ok = number(&c.liveTickMs, 0, 3600000);
        else if (opt == u"--close-on-accept")
            config->closeOnAccept = true;
        else if (opt == u"--answer-bad-frames")
            config->answerBadFrames = true;
        else if (opt == u"--one-reply-at-a-time")
            config->oneReplyAtATime = true;
        else if (opt == u"--tls-cert")
            ok = value(&config->relay.certFile);
        else if (opt == u"--tls-key")
            ok = value(&config->relay.keyFile);
        else if (opt == u"--tls-untrusted")
            config->relay.untrustedCertificate = true;
        else if (opt == u"--tls-stall")
            config->relay.stallHandshake = true;
        else if (opt == u"--relay-serial")
            ok = number(&config->relay.serial, 0, 0xFFFFFFFFLL);
        else if (opt == u"--relay-auth") {
            // The code must be exactly eight characters; a shorter or longer one is refused and
            // not padded or cut.
            ok = value(&v) && v.size() == 8;
            config->relay.authCode = v.toLatin1();
        } else if (opt == u"--relay-status") {
            ok = number(&config->relay.forcedStatus, 0, 255);
        } else if (opt == u"--relay-keep-open")
            config->relay.keepOpenAfterRefusal = true;
        else
            return fail(QStringLiteral("unknown option %1").arg(opt));
        // Common end of the branches that take a value. A missing value and one that is out of
        // range give the same message, which names the option but not the text that was refused.
        if (!ok)
            return fail(QStringLiteral("missing or bad value for %1").arg(opt));
    }
    // An empty list also ends here, with the configuration unchanged. Options are not checked
    // against each other: relay settings are accepted with --medium tcp, for instance, and a
    // certificate without a key is not noticed here.
    return true;
}

} // namespace zsim
