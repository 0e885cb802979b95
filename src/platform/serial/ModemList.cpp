/*
 * Reads and writes the modem entries in the settings and decides which of them may be offered.
 * Listing works in stages that build on each other: entries are checked one by one, sorted by
 * channel, compared with one another for shared names, and last their devices are looked up. A
 * lookup by channel goes through that same listing, so it applies the same exclusions. No entries
 * are kept between calls; each call opens the settings anew.
 */
#include "platform/serial/ModemList.h"

#include "platform/Settings.h"
#include "platform/text/Cp1252.h"

#include <QFileInfo>

#include <algorithm>
#include <map>

namespace zen {
namespace {

const QString kGroup = QStringLiteral("Modems");

} // namespace

QStringList ModemEntry::initCommands() const
{
    // An Init of blanks only counts as none, so "ATZ|ATE0 V1 Q0 &C1 &D2" is used and yields two
    // commands, "ATZ" and "ATE0 V1 Q0 &C1 &D2".
    const QString text = initString.trimmed().isEmpty() ? QString::fromLatin1(ModemList::kDefaultInit) : initString;
    QStringList commands;
    for (const QString &part : text.split(QLatin1Char('|'))) {
        // Empty parts are dropped, so "ATZ| |ATE0" gives two commands and a trailing '|' adds
        // none.
        const QString command = part.trimmed();
        if (!command.isEmpty())
            commands << command;
    }
    return commands;
}

std::vector<ModemEntry> ModemList::listModems(QStringList *problems)
{
    std::vector<ModemEntry> modems;
    QStringList told;
    // The first arg() fills only %1 and leaves "[Modems] %2"; each message below fills the rest
    // with its channel.
    const QString head = QStringLiteral("[%1] %2").arg(kGroup);
    auto settings = openSettings();
    settings->beginGroup(kGroup);
    for (const QString &group : settings->childGroups()) {
        bool ok = false;
        const int channel = group.toInt(&ok);
        // The name must be the number's plain form: "07" also parses as 7, but setModem() and
        // removeModem() address channel 7 as "7" and would never reach it.
        if (!ok || channel < 0 || channel > kMaxChannel || group != QString::number(channel)) {
            told << head.arg(group) + QStringLiteral(": not a channel from 0 to %1; left out.").arg(kMaxChannel);
            continue;
        }
        ModemEntry entry;
        entry.channel = channel;
        entry.name = settings->value(group + QStringLiteral("/Name")).toString().trimmed();
        entry.devicePath = settings->value(group + QStringLiteral("/Device")).toString().trimmed();
        entry.initString = settings->value(group + QStringLiteral("/Init")).toString();
        if (entry.name.isEmpty() || entry.devicePath.isEmpty()) {
            told << head.arg(group) +
                        QStringLiteral(": it has no %1; left out.")
                            .arg(entry.name.isEmpty() ? QStringLiteral("Name") : QStringLiteral("Device"));
            continue;
        }
        // A site's settings file holds the name in Windows-1252: another
        // name would come back as one the list does not hold.
        if (const QStringList outside = outsideCp1252(entry.name); !outside.isEmpty()) {
            told << head.arg(group) +
                        QStringLiteral(" \"%1\": a site's settings file cannot store %2 of its name (%3); left out.")
                            .arg(entry.name,
                                 outside.size() == 1 ? QStringLiteral("this character")
                                                     : QStringLiteral("these characters"),
                                 outside.join(QLatin1Char(' ')));
            continue;
        }
        modems.push_back(entry);
    }
    // The order matters beyond display: it makes the first channel collected under a name the
    // lowest one, and the shared-name message lists channels in that order.
    std::sort(modems.begin(), modems.end(),
              [](const ModemEntry &a, const ModemEntry &b) { return a.channel < b.channel; });
    // Two of one name: a site that chose one would find either after a
    // restart. Both are left out until the file gives each its own name.
    std::map<QString, QStringList> channelsOf;
    for (const ModemEntry &modem : modems)
        channelsOf[modem.name] << QString::number(modem.channel);
    // The names are counted in full before anything is erased, so all holders of a shared name go,
    // not just the later ones.
    std::erase_if(modems, [&](const ModemEntry &modem) {
        const QStringList &channels = channelsOf[modem.name];
        if (channels.size() < 2)
            return false;
        // One message per shared name, told at its lowest channel: with channels 2 and 5 both
        // named "Line", channel 2 reports "[Modems] 2, 5" and channel 5 is dropped silently.
        if (channels.front() == QString::number(modem.channel))
            told << head.arg(channels.join(QStringLiteral(", "))) +
                        QStringLiteral(": all named \"%1\", which a site cannot tell apart (a site names its modem "
                                       "by its name alone); left out.")
                            .arg(modem.name);
        return true;
    });
    // A missing device is only reported; the modem stays in the list.
    for (const ModemEntry &modem : modems)
        if (!QFileInfo::exists(modem.devicePath))
            told << head.arg(modem.channel) +
                        QStringLiteral(" \"%1\": its device %2 does not exist; a site dialling it finds the modem not "
                                       "ready.")
                            .arg(modem.name, modem.devicePath);
    if (problems)
        *problems << told;
    return modems;
}

std::optional<ModemEntry> ModemList::modemFor(int channel)
{
    // Since this searches the checked list, a channel that is configured but left out there gives
    // nullopt too.
    for (const ModemEntry &entry : listModems())
        if (entry.channel == channel)
            return entry;
    return std::nullopt;
}

void ModemList::setModem(const ModemEntry &modem)
{
    if (modem.channel < 0 || modem.channel > kMaxChannel)
        return;
    // An entry without a name or device would be left out by listModems() anyway, so it is removed
    // whole, its Init included.
    if (modem.name.trimmed().isEmpty() || modem.devicePath.trimmed().isEmpty()) {
        removeModem(modem.channel);
        return;
    }
    auto settings = openSettings();
    settings->beginGroup(kGroup);
    settings->beginGroup(QString::number(modem.channel));
    settings->setValue(QStringLiteral("Name"), modem.name.trimmed());
    settings->setValue(QStringLiteral("Device"), modem.devicePath.trimmed());
    // With the key gone, Init reads back empty and initCommands() falls back to the default set.
    if (modem.initString.trimmed().isEmpty())
        settings->remove(QStringLiteral("Init"));
    else
        settings->setValue(QStringLiteral("Init"), modem.initString);
}

void ModemList::removeModem(int channel)
{
    auto settings = openSettings();
    settings->beginGroup(kGroup);
    // Removing the sub-group's name takes all keys beneath it along.
    settings->remove(QString::number(channel));
}

} // namespace zen
