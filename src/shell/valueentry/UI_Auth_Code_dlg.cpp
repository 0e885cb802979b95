/*
 * Shows the current authorization code and lets the user replace or clear it. There is no separate
 * OK step: "Generate" and "Clear" each set m_code and close with IDOK, so GetCode then returns the
 * new value, while Cancel leaves m_code as Setup stored it.
 */
#include "shell/valueentry/UI_Auth_Code_dlg.h"

#include "platform/ui/MessageBox.h"
#include "shell/valueentry/ValueEntryRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UI_Auth_Code_dlg::UI_Auth_Code_dlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_text = plainLabel({}, QStringLiteral("1245"), this);
    m_text->setMinimumWidth(260);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_text);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_generate = new QPushButton(QStringLiteral("Generate"), this);
    // This button carries the OK id and is the default, so Enter generates a new code.
    m_generate->setObjectName(QString::number(IDOK));
    m_generate->setDefault(true);
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    m_clear->setObjectName(QStringLiteral("1177"));
    m_clear->setAutoDefault(false);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QString::number(IDCANCEL));
    cancel->setAutoDefault(false);
    row->addWidget(m_generate);
    row->addWidget(m_clear);
    row->addWidget(cancel);
    layout->addLayout(row);
    setWindowTitle(QStringLiteral("Authorization Code"));

    // The code must be set before done, since the caller may read it as soon as the dialog ends.
    connect(m_generate, &QPushButton::clicked, this, [this] {
        m_code = zen::valueentry::GenerateAuthCode();
        done(IDOK);
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_code = QStringLiteral("Disabled");
        done(IDOK);
    });
    connect(cancel, &QPushButton::clicked, this, &ValueEntryDialog::reject);
}

void UI_Auth_Code_dlg::Setup(const QString &label, const QString &code)
{
    m_label = label;
    // The word "Disabled" itself stands for no code, so GetCode returns it rather than an empty
    // string.
    m_code = code.isEmpty() ? QStringLiteral("Disabled") : code;
}

void UI_Auth_Code_dlg::OnInitDialog()
{
    setWindowTitle(m_label);
    m_text->setText(m_label + QStringLiteral(": ") + m_code);
    // With no code set there is nothing to clear.
    m_clear->setEnabled(m_code != QLatin1String("Disabled"));
    m_generate->setFocus();
}
