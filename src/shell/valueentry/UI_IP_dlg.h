#pragma once
// IPv4 address entry.

#include "shell/valueentry/ValueEntryDialog.h"

class IpAddressEdit;

class UI_IP_dlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UI_IP_dlg(QWidget *parent = nullptr);

    void SetCaption(const QString &caption) { m_caption = caption; }
    // Host-order address; 0xFFFFFFFF shows blank fields.
    void SetAddress(quint32 address) { m_address = address; }
    // Dotted decimal; a text that is not an address shows blank fields.
    void SetAddressText(const QString &text);
    quint32 GetAddress() const { return m_address; }
    QString GetAddressText() const;
    // The user changed a field: without that, OK brings no address of the
    // user's (blank fields stand for none, not for 255.255.255.255).
    bool IsEntered() const { return m_userEntered; }

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    QString m_caption;
    quint32 m_address;
    quint32 m_entered = 0;
    bool m_userEntered = false;
    IpAddressEdit *m_edit = nullptr;
    QLabel *m_label = nullptr;
};
