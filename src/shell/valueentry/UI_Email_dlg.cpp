/*
 * Edits an e-mail address as two fields with a fixed "@" label between them. OnInitDialog copies
 * the stored parts into the edits, and OnOK copies them back.
 */
#include "shell/valueentry/UI_Email_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

UI_Email_dlg::UI_Email_dlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_localEdit = new QLineEdit(this);
    m_localEdit->setObjectName(QStringLiteral("1339"));
    m_localEdit->setMinimumWidth(160);
    m_domainEdit = new QLineEdit(this);
    m_domainEdit->setObjectName(QStringLiteral("1340"));
    m_domainEdit->setMinimumWidth(160);
    row->addWidget(m_localEdit);
    // The sign is only a label, so it belongs to neither part and the caller must add it when
    // joining them.
    row->addWidget(plainLabel(QStringLiteral("@"), {}, this));
    row->addWidget(m_domainEdit);
    layout->addLayout(row);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Title"));
}

void UI_Email_dlg::OnInitDialog()
{
    setWindowTitle(m_caption);
    m_localEdit->setText(m_localPart);
    m_domainEdit->setText(m_domain);
    m_localEdit->setFocus();
}

// Both parts are taken as typed, even when empty, and OK is never refused here.
bool UI_Email_dlg::OnOK()
{
    m_localPart = m_localEdit->text();
    m_domain = m_domainEdit->text();
    return true;
}
