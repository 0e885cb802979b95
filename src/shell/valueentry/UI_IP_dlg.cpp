/*
 * Edits an IPv4 address through an IpAddressEdit. Each user edit updates m_entered and sets
 * m_userEntered; OnOK moves m_entered to m_address, so Cancel keeps the old address.
 */
#include "shell/valueentry/UI_IP_dlg.h"

#include "platform/ui/MessageBox.h"
#include "shell/valueentry/IpAddressEdit.h"
#include "shell/valueentry/ValueEntryRules.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace zen::valueentry;

UI_IP_dlg::UI_IP_dlg(QWidget *parent) : ValueEntryDialog(parent), m_address(kNoIpAddress)
{
    auto *layout = new QVBoxLayout(this);
    m_label = plainLabel(QStringLiteral("Label"), QStringLiteral("1067"), this);
    m_edit = new IpAddressEdit(this);
    m_edit->setObjectName(QStringLiteral("1264"));
    layout->addWidget(m_label);
    layout->addWidget(m_edit, 0, Qt::AlignLeft);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Title"));
    // Runs for user edits only, so filling the fields in OnInitDialog does not count as an entry.
    connect(m_edit, &IpAddressEdit::fieldChanged, this, [this] {
        m_entered = IpAddressFromFields(m_edit->fields());
        m_userEntered = true;
    });
}

void UI_IP_dlg::SetAddressText(const QString &text)
{
    m_address = IpAddressFromText(text);
}

QString UI_IP_dlg::GetAddressText() const
{
    return IpAddressText(m_address);
}

void UI_IP_dlg::OnInitDialog()
{
    setWindowTitle(m_caption);
    // The template's "Label" names the value being set.
    m_label->setText(m_caption);
    if (m_address == kNoIpAddress)
        m_edit->clear();
    else
        m_edit->setAddress(m_address);
    // Starts as the stored address, so OK without an edit gives it back unchanged, the no-address
    // value included.
    m_entered = m_address;
    m_userEntered = false;
    m_edit->setFocus();
}

bool UI_IP_dlg::OnOK()
{
    // Fields partly typed or cleared are no address: the dialog stays, and
    // nothing of theirs goes out as 0.0.0.0.
    if (m_userEntered) {
        const QStringList fields = m_edit->fields();
        // First blank field, or -1: "10", "", "0", "1" gives 1, and the second field gets the
        // focus.
        const qsizetype blank = fields.indexOf(QString());
        if (blank >= 0) {
            messageBox(QStringLiteral("Invalid IP address (enter a number from 0 to 255 in each of the four fields)"),
                       MB_OK | MB_ICONEXCLAMATION);
            m_edit->field(int(blank))->setFocus();
            return false;
        }
    }
    m_address = m_entered;
    return true;
}
