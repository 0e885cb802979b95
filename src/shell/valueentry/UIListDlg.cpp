/*
 * Offers a list for a single choice. SetTexts and SetList only store their values; OnInitDialog
 * fills the widgets from them, and OnOK turns the selected row into the index that GetSelection
 * returns.
 */
#include "shell/valueentry/UIListDlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

UIListDlg::UIListDlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("1060"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumSize(240, 160);
    m_infoLabel = plainLabel(QStringLiteral("Info:"), QStringLiteral("1324"), this);
    m_infoLabel->setAlignment(Qt::AlignCenter);
    m_infoLabel->setWordWrap(true);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_infoLabel);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Title"));
    // Double click presses the OK button, so it takes the same path through OnOK.
    connect(m_list, &QListWidget::itemDoubleClicked, okButton(), &QPushButton::click);
}

void UIListDlg::SetTexts(const QString &caption, const QString &info)
{
    m_caption = caption;
    m_info = info;
}

void UIListDlg::SetList(const QStringList &items, int selected)
{
    m_items = items;
    m_preselect = selected;
}

void UIListDlg::OnInitDialog()
{
    // Reset before showing, so that a Cancel does not leave the index of an earlier run.
    m_selection = -1;
    m_list->clear();
    m_list->addItems(m_items);
    // An index outside the list, such as 3 for three items, selects nothing.
    if (m_preselect >= 0 && m_preselect < m_list->count())
        m_list->setCurrentRow(m_preselect);
    else
        m_list->setCurrentRow(-1);
    setWindowTitle(m_caption);
    m_infoLabel->setText(m_info);
    m_infoLabel->setVisible(m_info != QLatin1String("NULL"));
}

bool UIListDlg::OnOK()
{
    const QList<QListWidgetItem *> chosen = m_list->selectedItems();
    // Without a selection OK still closes the dialog, and the caller sees -1.
    m_selection = chosen.isEmpty() ? -1 : m_list->row(chosen.first());
    return true;
}
