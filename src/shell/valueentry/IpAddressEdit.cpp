/*
 * Four line edits hold the address, one byte each, most significant first. User typing comes
 * through textEdited to onEdited, which clamps the value, moves the focus and emits fieldChanged,
 * while eventFilter takes dots and Backspace before a field sees them. Values set by code raise no
 * fieldChanged.
 */
#include "shell/valueentry/IpAddressEdit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

IpAddressEdit::IpAddressEdit(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The pattern also matches no digits, so a field can be emptied; it allows 999, which onEdited
    // brings down to 255.
    auto *validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setTextFormat(Qt::PlainText);
            layout->addWidget(dot);
        }
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field%1").arg(i));
        edit->setValidator(validator);
        edit->setMaxLength(3);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
        edit->installEventFilter(this);
        // textEdited fires for user edits but not for setText or clear, so setAddress, clear and
        // the clamp in onEdited cause no further call.
        connect(edit, &QLineEdit::textEdited, this, [this, i] { onEdited(i); });
        layout->addWidget(edit);
        m_fields[i] = edit;
    }
    setFocusProxy(m_fields[0]);
}

void IpAddressEdit::setAddress(quint32 address)
{
    // Field i takes the byte at shift 24 - 8 * i: 0xC0A80105 gives 192, 168, 1 and 5.
    for (int i = 0; i < 4; ++i)
        m_fields[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
}

void IpAddressEdit::clear()
{
    for (QLineEdit *f : m_fields)
        f->clear();
}

QStringList IpAddressEdit::fields() const
{
    QStringList out;
    for (QLineEdit *f : m_fields)
        out << f->text();
    return out;
}

void IpAddressEdit::onEdited(int index)
{
    QLineEdit *edit = m_fields[index];
    // A field holds 0-255 at most, as the address control clamps it.
    if (edit->text().toInt() > 255)
        edit->setText(QStringLiteral("255"));
    // Moves on only with the cursor behind the third digit, so a correction inside a full field
    // keeps the focus. The clamp's setText leaves the cursor at the end, so 300 becomes 255 and
    // still moves on.
    if (edit->text().size() == 3 && edit->cursorPosition() == 3 && index < 3) {
        m_fields[index + 1]->setFocus();
        m_fields[index + 1]->selectAll();
    }
    emit fieldChanged();
}

bool IpAddressEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        for (int i = 0; i < 4; ++i) {
            if (watched != m_fields[i])
                continue;
            // The dot is swallowed even when the field is empty and the focus stays; in the last
            // field it goes on to the edit, whose validator refuses it.
            if (key->text() == QLatin1String(".") && i < 3) {
                if (!m_fields[i]->text().isEmpty()) {
                    m_fields[i + 1]->setFocus();
                    m_fields[i + 1]->selectAll();
                }
                return true;
            }
            if (key->key() == Qt::Key_Backspace && i > 0 && m_fields[i]->cursorPosition() == 0 &&
                !m_fields[i]->hasSelectedText()) {
                m_fields[i - 1]->setFocus();
                m_fields[i - 1]->end(false);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
