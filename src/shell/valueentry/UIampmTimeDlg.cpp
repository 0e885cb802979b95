/*
 * Edits one time of day as minutes after midnight, and supplies the picker helpers that the
 * two-time dialog shares. The minutes change only on OK, so a cancelled run leaves them as they
 * were set.
 */
#include "shell/valueentry/UIampmTimeDlg.h"

#include "shell/valueentry/ValueEntryRules.h"

#include <QTimeEdit>
#include <QVBoxLayout>

namespace zen::valueentry {

QTimeEdit *makeAmPmPicker(const QString &id, QWidget *parent)
{
    auto *picker = new QTimeEdit(parent);
    picker->setObjectName(id);
    picker->setDisplayFormat(QStringLiteral("hh:mm AP"));
    picker->setDate(QDate(2000, 1, 1));
    return picker;
}

// Wraps any count into one day, because QTime is invalid outside 0 to 23 hours. For example 1500
// becomes 60, or 1 AM, and -30 becomes 1410, or 11:30 PM.
void setPickerMinutes(QTimeEdit *picker, int minutes)
{
    const int m = (minutes % 1440 + 1440) % 1440;
    picker->setTime(QTime(m / 60, m % 60));
}

// hour() counts 0 to 23 whatever the display format, so 1:05 PM gives 13 * 60 + 5 = 785.
int pickerMinutes(const QTimeEdit *picker)
{
    const QTime t = picker->time();
    return t.hour() * 60 + t.minute();
}

} // namespace zen::valueentry

using namespace zen::valueentry;

UIampmTimeDlg::UIampmTimeDlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_picker = makeAmPmPicker(QStringLiteral("1135"), this);
    layout->addWidget(m_picker);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Title"));
}

void UIampmTimeDlg::GetResult(int &minutes, QString &text) const
{
    minutes = m_minutes;
    text = AmPmTimeText(m_minutes);
}

void UIampmTimeDlg::OnInitDialog()
{
    setWindowTitle(m_caption);
    setPickerMinutes(m_picker, m_minutes);
    m_picker->setFocus();
}

bool UIampmTimeDlg::OnOK()
{
    m_minutes = pickerMinutes(m_picker);
    return true;
}
