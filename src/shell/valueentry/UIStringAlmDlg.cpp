/*
 * Edits a text together with an on/off state. Setup stores both, OnInitDialog copies them to the
 * screen, the toggle button changes only m_shownDisabled, and OnOK takes text and state over, so
 * Cancel drops both.
 */
#include "shell/valueentry/UIStringAlmDlg.h"

#include "shell/valueentry/ValueEntryRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

UIStringAlmDlg::UIStringAlmDlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_promptLabel = plainLabel(QStringLiteral("Label"), QStringLiteral("1067"), this);
    m_promptLabel->setWordWrap(true);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("1036"));
    m_edit->setMinimumWidth(200);
    m_toggle = new QPushButton(QStringLiteral("Disable"), this);
    m_toggle->setObjectName(QStringLiteral("1137"));
    // Keeps Enter in the edit from pressing the toggle.
    m_toggle->setAutoDefault(false);
    auto *row = new QHBoxLayout;
    row->addWidget(m_edit, 1);
    row->addWidget(m_toggle);
    layout->addWidget(m_promptLabel);
    layout->addLayout(row);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Title"));
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        m_shownDisabled = !m_shownDisabled;
        showDisabledState();
    });
}

void UIStringAlmDlg::Setup(const QString &text, bool disabled, const QString &prompt, const QString &caption)
{
    m_text = text;
    m_disabled = disabled;
    m_prompt = prompt;
    m_caption = caption;
}

// The stored text is kept while disabled but hidden behind "Disabled", so switching on again
// brings it back. Only a committed state counts, not the one on screen.
QString UIStringAlmDlg::GetText() const
{
    if (m_disabled)
        return QStringLiteral("Disabled");
    return zen::valueentry::TabTextFromEntry(m_text);
}

void UIStringAlmDlg::OnInitDialog()
{
    setWindowTitle(m_caption);
    m_promptLabel->setText(m_prompt);
    m_edit->setText(zen::valueentry::TabTextForDisplay(m_text));
    // Starts from the stored state, so a toggle dropped by an earlier Cancel does not show again.
    m_shownDisabled = m_disabled;
    showDisabledState();
}

void UIStringAlmDlg::showDisabledState()
{
    m_edit->setEnabled(!m_shownDisabled);
    // The button names the action it will take, not the current state.
    m_toggle->setText(m_shownDisabled ? QStringLiteral("Enable") : QStringLiteral("Disable"));
    // A disabled edit cannot take the focus, so only an enabled one is selected for overtyping.
    if (!m_shownDisabled) {
        m_edit->selectAll();
        m_edit->setFocus();
    }
}

bool UIStringAlmDlg::OnOK()
{
    m_text = m_edit->text();
    m_disabled = m_shownDisabled;
    return true;
}
