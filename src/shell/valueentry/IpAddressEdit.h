#pragma once
// An IPv4 address control: four number fields of 0-255 separated by dots.
// Typing a dot or a third digit moves on to the next field; Backspace in an
// empty field moves back.

#include <QStringList>
#include <QWidget>

class QLineEdit;

class IpAddressEdit : public QWidget {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget *parent = nullptr);

    // Host-order address shown in all four fields.
    void setAddress(quint32 address);
    void clear();
    // The four field texts (empty for a blank field).
    QStringList fields() const;
    QLineEdit *field(int index) const { return m_fields[index]; }

signals:
    void fieldChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onEdited(int index);

    QLineEdit *m_fields[4] = {};
};
