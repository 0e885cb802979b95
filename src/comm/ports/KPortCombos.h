#pragma once
// The COM-port and modem choosers of the settings pages and the new-site
// wizard: combo boxes filled from the program's lists, whose item data is the
// port index or the modem channel (-1 for "None").

#include <QComboBox>

class KComPortCombo : public QComboBox {
    Q_OBJECT
public:
    explicit KComPortCombo(QWidget *parent = nullptr);
    // Fills the box afresh and selects `index` when it is listed.
    void refill(int index = -1);
    // The chosen port index, -1 for none.
    int selectedIndex() const;
};

class KModemCombo : public QComboBox {
    Q_OBJECT
public:
    explicit KModemCombo(QWidget *parent = nullptr);
    // Fills the box afresh and selects the modem of that name when it is listed.
    void refill(const QString &name = {});
    QString selectedName() const;
    // The chosen modem's channel, -1 for none.
    int selectedChannel() const;
};
