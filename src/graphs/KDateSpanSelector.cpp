/*
 * Lets the user mark a run of days in a month calendar. Mouse picks reach ClickDay through the
 * calendar's clicked signal; key picks are noted by eventFilter and completed by keyPick when the
 * calendar's selection changes. Both update the same first, last and anchor days and repaint the
 * run. SetValidRange and SetSelection have to be called before Run or exec, which otherwise refuse
 * to open.
 */
#include "graphs/KDateSpanSelector.h"

#include "logdb/KRSConfigLog.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTextCharFormat>
#include <QVBoxLayout>

KDateSpanSelector::KDateSpanSelector(QWidget *parent) : QDialog(parent), m_calendar(new QCalendarWidget(this))
{
    setWindowTitle(QStringLiteral("Select Date Range"));
    auto *lay = new QVBoxLayout(this);
    m_calendar->setGridVisible(true);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    lay->addWidget(m_calendar);
    m_text = new QLabel(this);
    lay->addWidget(m_text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The signal carries only the date, so the shift key is read from the application at the
    // moment of the click.
    connect(m_calendar, &QCalendarWidget::clicked, this,
            [this](const QDate &d) { ClickDay(d, (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0); });
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, [this] { refreshBold(); });
    // A day picked with the keys is picked as a click picks it; shift extends from the first day.
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] {
        // The selection also changes through clicks and through setSelectedDate; only a change
        // made while a key is down counts as a key pick.
        if (m_keyDown)
            keyPick(m_keyShift);
    });
    // The calendar's inner view receives the keys, so the filter has to sit there and not on the
    // calendar.
    if (QWidget *grid = m_calendar->findChild<QAbstractItemView *>())
        grid->installEventFilter(this);
}

// Runs before the grid handles the key, so the flags are ready when selectionChanged arrives. Loss
// of focus also clears the key state, since the release may then go to another widget. The events
// are only watched, not consumed.
bool KDateSpanSelector::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        m_keyDown = true;
        m_keyShift = (static_cast<QKeyEvent *>(event)->modifiers() & Qt::ShiftModifier) != 0;
    } else if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonPress ||
               event->type() == QEvent::FocusOut)
        m_keyDown = false;
    return QDialog::eventFilter(watched, event);
}

// A plain key makes the day a complete run of its own and clears m_pickingLast, so that the next
// arrow key starts anew instead of ending a run as a second click would.
void KDateSpanSelector::keyPick(bool extend)
{
    const QDate day = m_calendar->selectedDate();
    if (extend) {
        if (ClickDay(day, true))
            return;
    } else if (day >= m_validFirst && day <= m_validLast) {
        m_anchor = m_first = m_last = day;
        m_pickingLast = false;
        paintSelection();
        return;
    }
    // Refused (more than the longest span): the calendar goes back to the run that stands.
    m_keyDown = false;
    // This raises selectionChanged again; with m_keyDown already cleared it does not lead back
    // into keyPick.
    m_calendar->setSelectedDate(m_last);
}

void KDateSpanSelector::SetValidRange(const QDate &first, const QDate &last)
{
    m_validFirst = first;
    m_validLast = last;
    m_calendar->setDateRange(first, last);
    refreshBold();
}

void KDateSpanSelector::SetSelection(const QDate &first, const QDate &last)
{
    m_first = first;
    m_last = last;
    m_anchor = first;
    m_pickingLast = false;
    if (first.isValid())
        m_calendar->setSelectedDate(first);
    paintSelection();
}

// The first click sets the anchor and waits for the last day; the next click, or one with shift,
// closes the run. A refused day leaves the run and the waiting state as they were.
bool KDateSpanSelector::ClickDay(const QDate &day, bool extend)
{
    if (!day.isValid() || day < m_validFirst || day > m_validLast)
        return false;
    if (extend || m_pickingLast) {
        QDate a = m_anchor, b = day;
        // Picking backwards is allowed and the anchor stays put: anchor 20 and day 15 give 15 to
        // 20, and a later shift-click on 25 gives 20 to 25.
        if (b < a)
            std::swap(a, b);
        // Both ends count: 1 to 31 January is 30 + 1 = 31 days and passes, 1 January to 1 February
        // is 32 and is refused.
        if (a.daysTo(b) + 1 > kMaxDays)
            return false;
        m_first = a;
        m_last = b;
        m_pickingLast = false;
    } else {
        m_anchor = m_first = m_last = day;
        m_pickingLast = true;
    }
    paintSelection();
    return true;
}

// Unpaints the previous run, then paints the new one. Each day's existing format is read and only
// its background changed, so the bold set by refreshBold survives.
void KDateSpanSelector::paintSelection()
{
    if (m_painted1.isValid())
        for (QDate d = m_painted1; d <= m_painted2; d = d.addDays(1)) {
            QTextCharFormat f = m_calendar->dateTextFormat(d);
            f.clearBackground();
            m_calendar->setDateTextFormat(d, f);
        }
    if (!m_first.isValid())
        return;
    for (QDate d = m_first; d <= m_last; d = d.addDays(1)) {
        QTextCharFormat f = m_calendar->dateTextFormat(d);
        f.setBackground(QColor(173, 216, 230));
        m_calendar->setDateTextFormat(d, f);
    }
    m_painted1 = m_first;
    m_painted2 = m_last;
    m_text->setText(QStringLiteral("%1 - %2").arg(QLocale().toString(m_first, QLocale::ShortFormat),
                                                  QLocale().toString(m_last, QLocale::ShortFormat)));
}

void KDateSpanSelector::refreshBold()
{
    if (!m_config)
        return;
    // The month shown and the adjacent days the grid shows of its neighbours.
    const QDate month(m_calendar->yearShown(), m_calendar->monthShown(), 1);
    // With March shown this is 1 February, and the three masks cover February to April.
    const QDate first = month.addMonths(-1);
    std::vector<quint32> masks;
    try {
        if (!m_config->GetMonthDays(first, 3, masks))
            return;
    } catch (const std::exception &) {
        // Bold days are only a help: when they cannot be read, the calendar keeps its present
        // look.
        return;
    }
    for (int i = 0; i < 3 && size_t(i) < masks.size(); ++i) {
        const QDate m = first.addMonths(i);
        for (int day = 1; day <= m.daysInMonth(); ++day) {
            const QDate d(m.year(), m.month(), day);
            QTextCharFormat f = m_calendar->dateTextFormat(d);
            // Bit 0 stands for day 1, so a mask of 5 makes the 1st and the 3rd bold. Normal is set
            // explicitly to take back an earlier bold.
            f.setFontWeight(masks[size_t(i)] & (1u << (day - 1)) ? QFont::Bold : QFont::Normal);
            m_calendar->setDateTextFormat(d, f);
        }
    }
}

bool KDateSpanSelector::datesSet() const
{
    if (m_validFirst.isValid() && m_validLast.isValid() && m_first.isValid() && m_last.isValid())
        return true;
    zenMessageBox(QStringLiteral("You must initialize dates before running KDateSpanSelector"),
                  QStringLiteral("Message for KYVA"));
    return false;
}

int KDateSpanSelector::Run()
{
    if (!datesSet())
        return QDialog::Rejected;
    return zen::MessageBoxService::instance().runDialog(*this);
}

// Checked here as well, so that a direct exec() is refused just like Run().
int KDateSpanSelector::exec()
{
    if (!datesSet())
        return QDialog::Rejected;
    return QDialog::exec();
}
