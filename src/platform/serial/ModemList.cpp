#include "platform/serial/ModemList.h"

#include "platform/Settings.h"

#include <algorithm>

namespace zen {
namespace {

const QString kGroup = QStringLiteral("Modems");

} // namespace

QStringList ModemEntry::initCommands() const
{
    const QString text = initString.trimmed().isEmpty() ? QString::fromLatin1(ModemList::kDefaultInit) : initString;
    QStringList commands;
    for (const QString &part : text.split(QLatin1Char('|'))) {
        const QString command = part.trimmed();
        if (!command.isEmpty())
            commands << command;
    }
    return commands;
}

std::vector<ModemEntry> ModemList::listModems()
{
    std::vector<ModemEntry> modems;
    auto settings = openSettings();
    settings->beginGroup(kGroup);
    for (const QString &group : settings->childGroups()) {
        bool ok = false;
        const int channel = group.toInt(&ok);
        if (!ok || channel < 0 || channel > kMaxChannel || group != QString::number(channel))
            continue;
        ModemEntry entry;
        entry.channel = channel;
        entry.name = settings->value(group + QStringLiteral("/Name")).toString().trimmed();
        entry.devicePath = settings->value(group + QStringLiteral("/Device")).toString().trimmed();
        entry.initString = settings->value(group + QStringLiteral("/Init")).toString();
        if (entry.name.isEmpty() || entry.devicePath.isEmpty())
            continue;
        modems.push_back(entry);
    }
    std::sort(modems.begin(), modems.end(),
              [](const ModemEntry &a, const ModemEntry &b) { return a.channel < b.channel; });
    return modems;
}

std::optional<ModemEntry> ModemList::modemFor(int channel)
{
    for (const ModemEntry &entry : listModems())
        if (entry.channel == channel)
            return entry;
    return std::nullopt;
}

void ModemList::setModem(const ModemEntry &modem)
{
    if (modem.channel < 0 || modem.channel > kMaxChannel)
        return;
    if (modem.name.trimmed().isEmpty() || modem.devicePath.trimmed().isEmpty()) {
        removeModem(modem.channel);
        return;
    }
    auto settings = openSettings();
    settings->beginGroup(kGroup);
    settings->beginGroup(QString::number(modem.channel));
    settings->setValue(QStringLiteral("Name"), modem.name.trimmed());
    settings->setValue(QStringLiteral("Device"), modem.devicePath.trimmed());
    if (modem.initString.trimmed().isEmpty())
        settings->remove(QStringLiteral("Init"));
    else
        settings->setValue(QStringLiteral("Init"), modem.initString);
}

void ModemList::removeModem(int channel)
{
    auto settings = openSettings();
    settings->beginGroup(kGroup);
    settings->remove(QString::number(channel));
}

} // namespace zen
