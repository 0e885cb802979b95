#pragma once
// Authorization code: "Generate" a new random code or "Clear" it.

#include "shell/valueentry/ValueEntryDialog.h"

class UI_Auth_Code_dlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UI_Auth_Code_dlg(QWidget *parent = nullptr);

    // An empty code reads as "Disabled".
    void Setup(const QString &label, const QString &code);
    QString GetCode() const { return m_code; }

protected:
    void OnInitDialog() override;

private:
    QString m_label;
    QString m_code;
    QLabel *m_text = nullptr;
    QPushButton *m_generate = nullptr;
    QPushButton *m_clear = nullptr;
};
