/*
 * Edits a duration in three number fields. The caller sets the mode, the text and the public hour,
 * minute and second members first; OnInitDialog copies them to the fields, and OnOK writes them
 * back only after every field reads as a number and CheckTimeEntry accepts the mode's limits.
 */
#include "shell/valueentry/TimeDlg.h"

#include "platform/ui/MessageBox.h"
#include "shell/valueentry/ValueEntryRules.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TimeDlg::TimeDlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_message = plainLabel({}, QStringLiteral("1365"), this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto *grid = new QGridLayout;
    // Puts a caption in row 0 and its edit in row 1 of the given column, and returns the edit so
    // that the member can keep it.
    auto addField = [&](int column, const QString &caption, const QString &id) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(id);
        edit->setMaximumWidth(70);
        edit->setAlignment(Qt::AlignRight);
        auto *label = plainLabel(caption, {}, this);
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 0, column);
        grid->addWidget(edit, 1, column);
        return edit;
    };
    m_hourEdit = addField(0, QStringLiteral("Hour"), QStringLiteral("1362"));
    m_minuteEdit = addField(1, QStringLiteral("Min"), QStringLiteral("1363"));
    m_secondEdit = addField(2, QStringLiteral("Sec"), QStringLiteral("1364"));
    m_secondEdit->setEnabled(false);
    layout->addLayout(grid);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Time Dialog"));
}

void TimeDlg::OnInitDialog()
{
    m_hourEdit->setText(QString::number(m_hours));
    m_minuteEdit->setText(QString::number(m_minutes));
    m_secondEdit->setText(QString::number(m_seconds));
    m_message->setText(m_text);
    m_hourEdit->setEnabled(true);
    m_minuteEdit->setEnabled(true);
    // Outside the mode with seconds the field is disabled but still shows m_seconds, and OnOK
    // reads and checks that value too.
    m_secondEdit->setEnabled(m_mode == zen::valueentry::TimeHoursMinutesSeconds);
    m_hourEdit->selectAll();
    m_hourEdit->setFocus();
}

bool TimeDlg::OnOK()
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    // Reading stops at the first field that fails, and the dialog stays open.
    if (!readIntField(m_hourEdit, hours) || !readIntField(m_minuteEdit, minutes) ||
        !readIntField(m_secondEdit, seconds))
        return false;
    // An empty string means accepted; otherwise it is the message to show.
    const QString refusal = zen::valueentry::CheckTimeEntry(m_mode, hours, minutes, seconds);
    if (!refusal.isEmpty()) {
        messageBox(refusal, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // Stored together after all checks, so a refused entry or a Cancel leaves the caller's values
    // as they were.
    m_hours = hours;
    m_minutes = minutes;
    m_seconds = seconds;
    return true;
}
