#pragma once
// The choice of the event groups a graph shows: one tick box per group, in
// lane order. The caller applies the ticks when the dialog is accepted.

#include <QDialog>
#include <vector>

class KEventGroup;
class QListWidget;

class KEventGroupsDialog : public QDialog {
    Q_OBJECT
public:
    KEventGroupsDialog(const std::vector<KEventGroup *> &groups, QWidget *parent = nullptr);

    QListWidget *List() const { return m_list; }
    // Per group in the given order: ticked.
    std::vector<bool> Shown() const;

private:
    QListWidget *m_list;
};
