/*
 * Keeps both lists in static vectors that EnumerateModems and EnumerateComPorts clear and refill
 * in place; the lookups read whatever the last rebuild left. Each COM port is probed through
 * GetComPortState, and FillComPortCombo reads the states back from the per-port table. Filling a
 * COM-port combo can itself rebuild the COM-port list, so iterators and element references into
 * that list must not be held across it.
 */
#include "comm/ports/KPortLists.h"

#include "comm/KComDriver.h"
#include "comm/KPortTables.h"
#include "common/KActivityLog.h"
#include "platform/serial/ModemList.h"
#include "platform/serial/SerialPortMap.h"

#include <QComboBox>

namespace {

std::vector<serialProperties> &comPorts()
{
    static std::vector<serialProperties> list;
    return list;
}

std::vector<serialProperties> &modems()
{
    static std::vector<serialProperties> list;
    return list;
}

} // namespace

const std::vector<serialProperties> &GetComPortList()
{
    return comPorts();
}

const std::vector<serialProperties> &GetModemList()
{
    return modems();
}

int GetComPortState(int index)
{
    // As the schedule asks: through a driver of no session.
    KComDriver driver(nullptr);
    return driver.getPortState(index);
}

void EnumerateComPorts(bool log, QStringList *problems)
{
    comPorts().clear();
    for (const zen::SerialPortEntry &entry : zen::SerialPortMap::listPorts(problems)) {
        const int state = GetComPortState(entry.comIndex);
        // An absent port stays off the list, and so out of IsComPortListed and GetLastComPort too.
        if (state == 0)
            continue;
        comPorts().push_back({entry.name, entry.comIndex});
        if (!log)
            continue;
        if (state == 2)
            KActivityLog::Write(QStringLiteral("    %1 is in use by another application.").arg(entry.name));
        else
            KActivityLog::Write(QStringLiteral("    ") + entry.name);
    }
}

void EnumerateModems(QStringList *problems)
{
    modems().clear();
    KActivityLog::Write(QStringLiteral("Detected Modems:"));
    for (const zen::ModemEntry &modem : zen::ModemList::listModems(problems)) {
        modems().push_back({modem.name, modem.channel});
        KActivityLog::Write(QStringLiteral("    %1 on channel %2").arg(modem.name).arg(modem.channel));
    }
    if (modems().empty())
        KActivityLog::Write(QStringLiteral("    No modems detected!"));

    KActivityLog::Write(QStringLiteral("Detected com ports:"));
    EnumerateComPorts(true, problems);
    if (comPorts().empty())
        KActivityLog::Write(QStringLiteral("    No com ports detected!"));
}

int FindModemChannel(const QString &name)
{
    // Names need not be unique, and the first match wins: with two modems of one name on channels
    // 1 and 2, the answer is 1.
    for (const serialProperties &modem : modems())
        if (modem.name == name)
            return modem.index;
    return -1;
}

bool IsComPortListed(int index)
{
    for (const serialProperties &port : comPorts())
        if (port.index == index)
            return true;
    return false;
}

int GetLastComPort()
{
    return comPorts().empty() ? 0 : comPorts().back().index;
}

int GetFirstModem(QString &name)
{
    // Returns before `name` is touched, so the caller's text survives an empty list.
    if (modems().empty())
        return 0;
    name = modems().front().name;
    return modems().front().index;
}

void FillModemCombo(QComboBox *combo)
{
    if (!combo)
        return;
    combo->clear();
    for (const serialProperties &modem : modems())
        combo->addItem(modem.name, modem.index);
    if (modems().empty())
        combo->addItem(QStringLiteral("None"), -1);
}

void FillComPortCombo(QComboBox *combo)
{
    if (!combo)
        return;
    combo->clear();
    // A list found empty stays so until the next rebuild.
    if (comPorts().empty()) {
        combo->addItem(QStringLiteral("None"), -1);
        return;
    }
    // Probes again so that the "in use" marks are current. It refills the very vector the loop
    // below walks, so it has to run before the loop starts.
    EnumerateComPorts(false);
    for (const serialProperties &port : comPorts()) {
        const int state = KPortTables::portStatus(port.index);
        if (state == 0)
            continue;
        combo->addItem(state == 2 ? port.name + QStringLiteral("  (in use)") : port.name, port.index);
    }
    // The rescan may find that every port has gone. The combo classes select row 0 after filling,
    // so the box needs an entry even then.
    if (combo->count() == 0)
        combo->addItem(QStringLiteral("None"), -1);
}
