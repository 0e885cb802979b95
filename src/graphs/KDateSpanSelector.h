#pragma once
// "Select Date Range": a month calendar limited to the days with history,
// where a click picks the first day and a shift-click (or a second click)
// the last, at most 31 days; the arrow keys pick as clicks do (shift
// extends); days with history rows are bold.

#include <QDate>
#include <QDialog>

class KRSConfigLog;
class QCalendarWidget;
class QLabel;

class KDateSpanSelector : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxDays = 31;

    explicit KDateSpanSelector(QWidget *parent = nullptr);

    void SetValidRange(const QDate &first, const QDate &last);
    void SetSelection(const QDate &first, const QDate &last);
    // The log configuration that tells which days hold history (may be null).
    void SetMonthDaysSource(KRSConfigLog *config)
    {
        m_config = config;
        refreshBold();
    }
    QDate First() const { return m_first; }
    QDate Last() const { return m_last; }
    // A click on a day; extend = shift held. False when the day is refused.
    bool ClickDay(const QDate &day, bool extend);
    QCalendarWidget *Calendar() const { return m_calendar; }
    // Runs the dialog through the message-box service; refused (Rejected,
    // with a box) while the dates were never set.
    int Run();
    int exec() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keyPick(bool extend);
    bool datesSet() const;
    void refreshBold();
    void paintSelection();

    QCalendarWidget *m_calendar;
    QLabel *m_text;
    KRSConfigLog *m_config = nullptr;
    QDate m_validFirst, m_validLast, m_first, m_last, m_anchor;
    QDate m_painted1, m_painted2;
    bool m_pickingLast = false;
    bool m_keyDown = false; // a key is down in the calendar's grid
    bool m_keyShift = false;
};
