#pragma once
// Text entry of a code that can be switched off: the edit, a prompt and a
// "Disable"/"Enable" button.

#include "shell/valueentry/ValueEntryDialog.h"

class UIStringAlmDlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UIStringAlmDlg(QWidget *parent = nullptr);

    void Setup(const QString &text, bool disabled, const QString &prompt, const QString &caption);
    // "Disabled" while switched off, else the entry (tab rule as UIStringDlg).
    QString GetText() const;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void showDisabledState();

    QString m_text;
    bool m_disabled = false;
    bool m_shownDisabled = false; // the state on screen, kept only on OK
    QString m_prompt;
    QString m_caption;
    QLabel *m_promptLabel = nullptr;
    QLineEdit *m_edit = nullptr;
    QPushButton *m_toggle = nullptr;
};
