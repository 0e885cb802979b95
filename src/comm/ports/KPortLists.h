#pragma once
// The program's lists of serial (COM) ports and modems, rebuilt when a site
// database is opened or created, and read by the settings pages, the wizard
// and the site models. COM ports come from the port map (settings group
// `Ports` and the ports of the computer) with their probed states; modems
// from settings group `Modems`, where each is configured with its channel.

#include <QString>
#include <QStringList>

#include <vector>

class QComboBox;

// An entry of both lists.
struct serialProperties {
    QString name;
    int index = 0; // COM number - 1, or the modem's channel
};

// Rebuilds the modem list and then the COM-port list, writing both to the
// activity log; with `problems`, a line for each entry of the settings file
// left out or naming a device that is not there.
void EnumerateModems(QStringList *problems = nullptr);
// Rebuilds the COM-port list: every known port that is not absent.
void EnumerateComPorts(bool log, QStringList *problems = nullptr);
// 0 absent, 1 free, 2 in use; recorded in the per-port table.
int GetComPortState(int index);
// The channel of the first modem of that name; -1 when none.
int FindModemChannel(const QString &name);
bool IsComPortListed(int index);
// The index of the last listed port; 0 when there is none.
int GetLastComPort();
// 0 when no modem is listed; else the first modem's channel, and its name in `name`.
int GetFirstModem(QString &name);
// Every modem (item data: its channel), or "None" (-1).
void FillModemCombo(QComboBox *combo);
// Every port that is there (item data: its index), "  (in use)" after a busy
// one; "None" (-1) when none was found at the last rebuild.
void FillComPortCombo(QComboBox *combo);

const std::vector<serialProperties> &GetComPortList();
const std::vector<serialProperties> &GetModemList();
