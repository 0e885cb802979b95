/*
 * Holds the two parts of an e-mail address between the caller and the dialog's edits; the setters
 * must run before OnInitDialog to show.
 */
#pragma once
// E-mail address entry as local part "@" domain.

#include "shell/valueentry/ValueEntryDialog.h"

class UI_Email_dlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UI_Email_dlg(QWidget *parent = nullptr);

    void SetCaption(const QString &caption) { m_caption = caption; }
    void SetAddress(const QString &localPart, const QString &domain)
    {
        m_localPart = localPart;
        m_domain = domain;
    }
    // Both getters return the stored part, which changes on OK, not while the user types.
    QString GetLocalPart() const { return m_localPart; }
    QString GetDomain() const { return m_domain; }

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    QString m_caption;
    QString m_localPart;
    QString m_domain;
    QLineEdit *m_localEdit = nullptr;
    QLineEdit *m_domainEdit = nullptr;
};
