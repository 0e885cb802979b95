#pragma once
// Time of day on a 12-hour clock with AM/PM.

#include "shell/valueentry/ValueEntryDialog.h"

class QTimeEdit;

class UIampmTimeDlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UIampmTimeDlg(QWidget *parent = nullptr);

    void SetCaption(const QString &caption) { m_caption = caption; }
    // Minutes after midnight.
    void SetMinutes(int minutes) { m_minutes = minutes; }
    // Minutes after midnight of the chosen time and its text ("%I:%M %p").
    void GetResult(int &minutes, QString &text) const;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    QString m_caption;
    int m_minutes = 0;
    QTimeEdit *m_picker = nullptr;
};

namespace zen::valueentry {
// The picker both time dialogs use: "hh:mm AP" on 1 January 2000.
QTimeEdit *makeAmPmPicker(const QString &id, QWidget *parent);
void setPickerMinutes(QTimeEdit *picker, int minutes);
int pickerMinutes(const QTimeEdit *picker);
} // namespace zen::valueentry
