#pragma once
// Entry of a duration as hours, minutes and (in one mode) seconds.

#include "shell/valueentry/ValueEntryDialog.h"

class TimeDlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit TimeDlg(QWidget *parent = nullptr);

    // 0 hours and minutes (up to 99:59), 1 hours, minutes and seconds (up to
    // 18 hours), 2 hours and minutes (up to 168 hours).
    void SetMode(int mode) { m_mode = mode; }
    int GetMode() const { return m_mode; }
    void SetText(const QString &text) { m_text = text; }

    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    int m_mode = 1;
    QString m_text;
    QLineEdit *m_hourEdit = nullptr;
    QLineEdit *m_minuteEdit = nullptr;
    QLineEdit *m_secondEdit = nullptr;
    QLabel *m_message = nullptr;
};
