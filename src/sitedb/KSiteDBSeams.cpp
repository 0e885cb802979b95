/*
 * Holds the one installed implementation of each interface through which the site database reaches
 * the windows and devices around it, and supplies the computer's own device lists. The pointers
 * are not owned, so whoever installs an object must install null before it goes. Only the devices
 * have a fallback; the other instances may be null and callers must check.
 */
#include "sitedb/KSiteDBSeams.h"

#include "comm/KPortTables.h"
#include "comm/ports/KPortLists.h"

namespace {
KSiteDBHost *s_host = nullptr;
KSiteConsoleFactory *s_console = nullptr;
KSiteGraphFactory *s_graphs = nullptr;
KSiteDevices *s_devices = nullptr;
KSiteTraceSettingsWindow *s_traceSettings = nullptr;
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

KSiteTraceSettingsWindow *KSiteTraceSettingsWindow::instance()
{
    return s_traceSettings;
}

void KSiteTraceSettingsWindow::install(KSiteTraceSettingsWindow *window)
{
    s_traceSettings = window;
}

KSiteDevices &KSiteDevices::instance()
{
    static KSystemDevices system;
    // Looked up at each call, so a later install takes effect at once and installing null brings
    // the computer's own lists back.
    return s_devices ? *s_devices : system;
}

void KSiteDevices::install(KSiteDevices *devices)
{
    s_devices = devices;
}

void KSystemDevices::Refresh()
{
    // The program's port and modem lists, shared with the settings pages'
    // combo boxes and the connections, rebuilt (and logged) here; the port
    // tables start afresh, every line idle and every port probed.
    InitPortTables();
    // Cleared first, so that problems of an earlier listing are not reported again.
    m_problems.clear();
    EnumerateModems(&m_problems);
    m_ports.clear();
    m_modems.clear();
    for (const serialProperties &port : GetComPortList())
        m_ports.push_back(port.index);
    for (const serialProperties &modem : GetModemList())
        m_modems.push_back({modem.name, modem.index});
    m_listed = true;
}

std::vector<int> KSystemDevices::ComPorts()
{
    // The first question makes the lists; later ones get the same copy until Refresh.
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
    return GetComPortState(comIndex);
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
