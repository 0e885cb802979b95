#pragma once
// Text entry: a prompt, one edit (optionally a password field) and OK/Cancel.

#include "shell/valueentry/ValueEntryDialog.h"

class UIStringDlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UIStringDlg(QWidget *parent = nullptr);

    void SetCaption(const QString &caption) { m_caption = caption; }
    void SetPrompt(const QString &prompt) { m_prompt = prompt; }
    // A text beginning with a tab is shown as "\t".
    void SetText(const QString &text) { m_text = text; }
    void SetPasswordMode() { m_password = true; }
    // An entry beginning with "\t" reads as one tab.
    QString GetText() const;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    QString m_caption;
    QString m_prompt;
    QString m_text;
    bool m_password = false;
    QLabel *m_promptLabel = nullptr;
    QLineEdit *m_edit = nullptr;
};
