#pragma once
// Confirmation of a reset: a message and OK/Cancel.

#include "shell/valueentry/ValueEntryDialog.h"

class ResetDlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit ResetDlg(QWidget *parent = nullptr);
    void SetText(const QString &text) { m_text = text; }

protected:
    void OnInitDialog() override;

private:
    QString m_text;
    QLabel *m_message = nullptr;
};
