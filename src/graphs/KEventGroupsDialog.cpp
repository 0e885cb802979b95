/*
 * Lists event groups with a tick box each and reports the ticks back by position. The groups are
 * only read while the dialog is built; neither accepting nor cancelling changes them.
 */
#include "graphs/KEventGroupsDialog.h"

#include "logdb/graphtypes/KEventGroup.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

KEventGroupsDialog::KEventGroupsDialog(const std::vector<KEventGroup *> &groups, QWidget *parent)
    : QDialog(parent), m_list(new QListWidget(this))
{
    setWindowTitle(QStringLiteral("Event Groups"));
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("Show the event groups ticked below:"), this));
    for (const KEventGroup *g : groups) {
        auto *item = new QListWidgetItem(g->GetLabel(), m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // A display index of -1 marks a group that is not shown.
        item->setCheckState(g->m_nDisplayIndex != -1 ? Qt::Checked : Qt::Unchecked);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    lay->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

// The rows were added in the order of the groups, so entry i belongs to group i. The row highlight
// plays no part, only the tick does.
std::vector<bool> KEventGroupsDialog::Shown() const
{
    std::vector<bool> out;
    for (int i = 0; i < m_list->count(); ++i)
        out.push_back(m_list->item(i)->checkState() == Qt::Checked);
    return out;
}
