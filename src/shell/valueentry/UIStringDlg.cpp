/*
 * Edits one line of text. The setters store, OnInitDialog fills the widgets, and OnOK keeps the
 * raw entry, which GetText converts by the tab rule on each call.
 */
#include "shell/valueentry/UIStringDlg.h"

#include "shell/valueentry/ValueEntryRules.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

UIStringDlg::UIStringDlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_promptLabel = plainLabel(QStringLiteral("Label"), QStringLiteral("1067"), this);
    m_promptLabel->setWordWrap(true);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("1036"));
    m_edit->setMinimumWidth(260);
    layout->addWidget(m_promptLabel);
    layout->addWidget(m_edit);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Title"));
}

QString UIStringDlg::GetText() const
{
    return zen::valueentry::TabTextFromEntry(m_text);
}

void UIStringDlg::OnInitDialog()
{
    // Set on each start, before the text goes in, so a password is masked from the beginning.
    m_edit->setEchoMode(m_password ? QLineEdit::Password : QLineEdit::Normal);
    setWindowTitle(m_caption);
    m_promptLabel->setText(m_prompt);
    // A line edit shows a tab poorly, so a leading one is written as "\t", which GetText turns
    // back.
    m_edit->setText(zen::valueentry::TabTextForDisplay(m_text));
    m_edit->selectAll();
    m_edit->setFocus();
}

bool UIStringDlg::OnOK()
{
    m_text = m_edit->text();
    return true;
}
