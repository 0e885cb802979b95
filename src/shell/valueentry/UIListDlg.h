#pragma once
// Choice of one item from a list; a double click acts as OK.

#include "shell/valueentry/ValueEntryDialog.h"

#include <QStringList>

class QListWidget;

class UIListDlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UIListDlg(QWidget *parent = nullptr);

    // An info text "NULL" hides the info line.
    void SetTexts(const QString &caption, const QString &info);
    // The items in order and the index to preselect (-1 for none).
    void SetList(const QStringList &items, int selected);
    // The index chosen on OK; -1 when nothing was selected or after Cancel.
    int GetSelection() const { return m_selection; }

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    QString m_caption;
    QString m_info;
    QStringList m_items;
    int m_preselect = -1;
    int m_selection = -1;
    QListWidget *m_list = nullptr;
    QLabel *m_infoLabel = nullptr;
};
