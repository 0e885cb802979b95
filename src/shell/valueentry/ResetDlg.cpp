/*
 * Shows a message above OK and Cancel. SetText only stores the string and OnInitDialog copies it
 * to the label, so a text set after that does not show.
 */
#include "shell/valueentry/ResetDlg.h"

#include <QLabel>
#include <QVBoxLayout>

ResetDlg::ResetDlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_message = plainLabel({}, QStringLiteral("1366"), this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMinimumWidth(240);
    layout->addWidget(m_message);
    layout->addSpacing(8);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Reset Dialog"));
}

void ResetDlg::OnInitDialog()
{
    m_message->setText(m_text);
}
