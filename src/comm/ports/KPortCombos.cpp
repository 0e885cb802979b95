/*
 * Fills the combo boxes through the list functions and then finds the row to select by its item
 * data, the port index or modem channel, since row numbers shift with each refill.
 */
#include "comm/ports/KPortCombos.h"

#include "comm/ports/KPortLists.h"

KComPortCombo::KComPortCombo(QWidget *parent) : QComboBox(parent)
{
    refill();
}

void KComPortCombo::refill(int index)
{
    FillComPortCombo(this);
    const int at = findData(index);
    // Row 0 exists even with nothing listed, because the fill functions add "None"; an entry that
    // has gone falls back to it.
    setCurrentIndex(at >= 0 ? at : 0);
}

int KComPortCombo::selectedIndex() const
{
    return currentIndex() >= 0 ? currentData().toInt() : -1;
}

KModemCombo::KModemCombo(QWidget *parent) : QComboBox(parent)
{
    refill();
}

void KModemCombo::refill(const QString &name)
{
    FillModemCombo(this);
    const int channel = FindModemChannel(name);
    const int at = channel >= 0 ? findData(channel) : -1;
    setCurrentIndex(at >= 0 ? at : 0);
}

QString KModemCombo::selectedName() const
{
    // The "None" row carries channel -1, so its caption is not handed out as a modem's name.
    return selectedChannel() >= 0 ? currentText() : QString();
}

int KModemCombo::selectedChannel() const
{
    return currentIndex() >= 0 ? currentData().toInt() : -1;
}
