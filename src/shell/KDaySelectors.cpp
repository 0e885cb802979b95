/*
 * Shows a bit mask as check boxes and reads the boxes back into a mask, for the weekdays and for
 * up to 16 bits named by the caller. The caller sets the mask, runs the dialog and then asks for
 * the result. The getters read the boxes whether the dialog ended with OK or Cancel, so the caller
 * has to look at the dialog's result first.
 */
#include "shell/KDaySelectors.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QDialogButtonBox *okCancel(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
} // namespace

DOWSelector::DOWSelector(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("369"));
    setWindowTitle(QStringLiteral("Select Days of Week"));
    static const char *const names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    auto *layout = new QVBoxLayout(this);
    for (int i = 0; i < 7; ++i) {
        m_boxes[i] = new QCheckBox(QLatin1String(names[i]), this);
        m_boxes[i]->setObjectName(QString::number(1300 + i));
        layout->addWidget(m_boxes[i]);
    }
    layout->addWidget(okCancel(this));
}

void DOWSelector::SetDays(quint8 mask)
{
    // Bit i drives box i: 0x22 has bits 1 and 5 set, which ticks Monday and Friday.
    for (int i = 0; i < 7; ++i)
        m_boxes[i]->setChecked(mask & (1u << i));
}

quint8 DOWSelector::GetDays() const
{
    quint8 mask = 0;
    for (int i = 0; i < 7; ++i)
        if (m_boxes[i]->isChecked())
            mask |= quint8(1u << i);
    return mask;
}

KUIBitmapSelection::KUIBitmapSelection(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("333"));
    setWindowTitle(QStringLiteral("Select"));
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    for (int n = 0; n < 16; ++n) {
        m_boxes[n] = new QCheckBox(this);
        m_boxes[n]->setObjectName(QString::number(1138 + n));
        m_boxes[n]->setLayoutDirection(Qt::RightToLeft); // text on the left of the box
        // The boxes run down two columns of eight: box 10 lands in row 2 of column 1.
        grid->addWidget(m_boxes[n], n % 8, n / 8);
    }
    layout->addLayout(grid);
    layout->addWidget(okCancel(this));
}

void KUIBitmapSelection::SetSelection(const QString &title, const QStringList &names, quint16 value)
{
    m_title = title;
    m_names = names;
    m_value = value;
    m_filled = false;
    fill();
}

void KUIBitmapSelection::fill()
{
    m_preserved = 0;
    for (int n = 0; n < 16; ++n) {
        const bool named = n < m_names.size();
        const bool set = m_value & (1u << n);
        m_boxes[n]->setEnabled(named);
        m_boxes[n]->setText(named ? m_names.at(n) : QString());
        m_boxes[n]->setChecked(named && set);
        // A set bit without a name has no box the user can work, so it is kept aside. With three
        // names and the value 0x0015, boxes 0 and 2 are ticked and m_preserved becomes 0x0010.
        if (!named && set)
            m_preserved |= quint16(1u << n);
    }
    setWindowTitle(m_title);
    m_filled = true;
}

void KUIBitmapSelection::showEvent(QShowEvent *event)
{
    // Filling again on a later show would put m_value back over ticks that have not been read yet.
    if (!m_filled)
        fill();
    QDialog::showEvent(event);
}

quint16 KUIBitmapSelection::GetSelectionMask()
{
    quint16 value = 0;
    for (int n = 0; n < 16; ++n)
        if (m_boxes[n]->isChecked())
            value |= quint16(1u << n);
    // In the example of fill(), unticking box 0 gives 0x0004 | 0x0010 = 0x0014.
    m_value = value | m_preserved;
    return m_value;
}
