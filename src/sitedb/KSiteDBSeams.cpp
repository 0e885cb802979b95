#include "sitedb/KSiteDBSeams.h"

#include "comm/KPortTables.h"
#include "platform/Settings.h"
#include "platform/serial/ModemList.h"
#include "platform/serial/SerialPortMap.h"
#include "platform/serial/SerialPortProbe.h"

namespace {
KSiteDBHost *s_host = nullptr;
KSiteConsoleFactory *s_console = nullptr;
KSiteGraphFactory *s_graphs = nullptr;
KSiteDevices *s_devices = nullptr;
} // namespace

KSiteDBHost *KSiteDBHost::instance()
{
    return s_host;
}

void KSiteDBHost::install(KSiteDBHost *host)
{
    s_host = host;
}

KSiteConsoleFactory *KSiteConsoleFactory::instance()
{
    return s_console;
}

void KSiteConsoleFactory::install(KSiteConsoleFactory *factory)
{
    s_console = factory;
}

KSiteGraphFactory *KSiteGraphFactory::instance()
{
    return s_graphs;
}

void KSiteGraphFactory::install(KSiteGraphFactory *factory)
{
    s_graphs = factory;
}

KSiteDevices &KSiteDevices::instance()
{
    static KSystemDevices system;
    return s_devices ? *s_devices : system;
}

void KSiteDevices::install(KSiteDevices *devices)
{
    s_devices = devices;
}

void KSystemDevices::Refresh()
{
    m_ports.clear();
    m_modems.clear();
    for (const zen::SerialPortEntry &entry : zen::SerialPortMap::listPorts())
        m_ports.push_back(entry.comIndex);
    // The modems as the platform's modem list keeps them (the dialler reads the same).
    for (const zen::ModemEntry &modem : zen::ModemList::listModems())
        m_modems.push_back({modem.name, modem.channel});
    m_listed = true;
}

std::vector<int> KSystemDevices::ComPorts()
{
    if (!m_listed)
        Refresh();
    return m_ports;
}

std::vector<KModemEntry> KSystemDevices::Modems()
{
    if (!m_listed)
        Refresh();
    return m_modems;
}

int KSystemDevices::GetPortState(int comIndex)
{
    const QString device = zen::SerialPortMap::devicePathFor(comIndex);
    if (device.isEmpty())
        return 0;
    if (KPortTables::portStatus(comIndex) == 2)
        return 2;
    return int(zen::probeSerialPort(device));
}

int KSystemDevices::GetModemState(int channel)
{
    return GetModemLineState(channel + 64);
}

int KSystemDevices::GetPortStatus(int comIndex)
{
    return KPortTables::portStatus(comIndex);
}

void KSystemDevices::MarkPortReady(int comIndex)
{
    SetPortStatusReady(comIndex);
}
