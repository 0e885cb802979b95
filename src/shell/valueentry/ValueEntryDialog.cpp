/*
 * Runs a value entry dialog from start to answer, with the steps that differ left to derived
 * classes. DoModal() calls OnInitDialog() and then blocks until done() is called with IDOK or
 * IDCANCEL. A click on OK passes through OnOK(), which can keep the dialog open.
 */
#include "shell/valueentry/ValueEntryDialog.h"

#include "platform/ui/MessageBox.h"
#include "shell/valueentry/ValueEntryRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

ValueEntryDialog::ValueEntryDialog(QWidget *parent) : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

int ValueEntryDialog::DoModal()
{
    // Comes first because it sets the title that the width below is measured from.
    OnInitDialog();
    // The caption is set while the dialog initialises; a small dialog is
    // widened so that it is not cut.
    setMinimumWidth(std::max(minimumWidth(), zen::titleFitWidth(*this, windowTitle())));
    return zen::MessageBoxService::instance().runDialog(*this);
}

void ValueEntryDialog::reject()
{
    // QDialog::reject() would answer 0 instead of IDCANCEL.
    done(IDCANCEL);
}

QLabel *ValueEntryDialog::plainLabel(const QString &text, const QString &id, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!id.isEmpty())
        label->setObjectName(id);
    return label;
}

// Until a derived constructor calls this, okButton() and cancelButton() return null. The caller
// must place the returned row in its layout.
QWidget *ValueEntryDialog::makeOkCancel()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    m_ok = new QPushButton(tr("OK"), row);
    m_ok->setObjectName(QString::number(IDOK));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), row);
    m_cancel->setObjectName(QString::number(IDCANCEL));
    layout->addWidget(m_ok);
    layout->addWidget(m_cancel);
    // Not connected to accept(), which would close the dialog without calling OnOK().
    connect(m_ok, &QPushButton::clicked, this, &ValueEntryDialog::onOkClicked);
    connect(m_cancel, &QPushButton::clicked, this, &ValueEntryDialog::reject);
    return row;
}

void ValueEntryDialog::onOkClicked()
{
    if (OnOK())
        done(IDOK);
}

// On failure the value is left untouched, as ParseIntField() writes it only on success.
bool ValueEntryDialog::readIntField(QLineEdit *edit, int &value)
{
    if (zen::valueentry::ParseIntField(edit->text(), value))
        return true;
    messageBox(zen::valueentry::IntegerFieldMessage(), MB_OK | MB_ICONEXCLAMATION);
    edit->setFocus();
    edit->selectAll();
    return false;
}

int ValueEntryDialog::messageBox(const QString &text, unsigned style)
{
    return zenMessageBox(text, windowTitle(), style);
}
