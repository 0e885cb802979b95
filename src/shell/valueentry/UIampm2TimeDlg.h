#pragma once
// A span of the day: start and end times on a 12-hour clock with AM/PM.

#include "shell/valueentry/ValueEntryDialog.h"

class QTimeEdit;

class UIampm2TimeDlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UIampm2TimeDlg(QWidget *parent = nullptr);

    void SetCaption(const QString &caption) { m_caption = caption; }
    // Minutes after midnight.
    void SetTimes(int start, int end)
    {
        m_start = start;
        m_end = end;
    }
    void GetResult(quint16 &start, quint16 &end, QString &startText, QString &endText) const;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    QString m_caption;
    int m_start = 0;
    int m_end = 0;
    QTimeEdit *m_startPicker = nullptr;
    QTimeEdit *m_endPicker = nullptr;
};
