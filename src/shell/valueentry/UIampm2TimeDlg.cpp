/*
 * Edits two times of day side by side, both held as minutes after midnight. OnInitDialog() loads
 * the stored minutes into the pickers, OnOK() reads them back, and GetResult() derives the texts
 * from the same minutes, so number and text agree.
 */
#include "shell/valueentry/UIampm2TimeDlg.h"

#include "shell/valueentry/UIampmTimeDlg.h"
#include "shell/valueentry/ValueEntryRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

using namespace zen::valueentry;

UIampm2TimeDlg::UIampm2TimeDlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_startPicker = makeAmPmPicker(QStringLiteral("1135"), this);
    m_endPicker = makeAmPmPicker(QStringLiteral("1136"), this);
    row->addWidget(m_startPicker);
    row->addWidget(plainLabel(QStringLiteral("to"), {}, this));
    row->addWidget(m_endPicker);
    layout->addLayout(row);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Title"));
}

// After OK both values lie in 0 to 1439, so the narrowing to 16 bits loses nothing.
void UIampm2TimeDlg::GetResult(quint16 &start, quint16 &end, QString &startText, QString &endText) const
{
    start = quint16(m_start);
    end = quint16(m_end);
    startText = AmPmTimeText(m_start);
    endText = AmPmTimeText(m_end);
}

void UIampm2TimeDlg::OnInitDialog()
{
    setWindowTitle(m_caption);
    setPickerMinutes(m_startPicker, m_start);
    setPickerMinutes(m_endPicker, m_end);
    m_startPicker->setFocus();
}

// The two times are not compared: 1320 to 360, 10 PM to 6 AM, is accepted.
bool UIampm2TimeDlg::OnOK()
{
    m_start = pickerMinutes(m_startPicker);
    m_end = pickerMinutes(m_endPicker);
    return true;
}
