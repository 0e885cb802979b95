/*
 * Paints the instruments and runs the pages of a site's console. On the connection page a changed
 * operation, status or detail text goes to its label and, with a prefix and the time, as one
 * string into the log, where the delegate splits it again into colour, time and message. The menu
 * page sets a tree beside a grid; filling the grid from the selected menu also yields the poll
 * list that the frame receives. The panes of the menu page exist only after CreatePage has
 * succeeded, so its methods test for them first.
 */
#include "console/KOCPages.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "common/LocaleDate.h"
#include "console/KMTTreeView.h"
#include "console/KOCFrame.h"
#include "console/KRTValueModel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

// ---- instruments ----------------------------------------------------------------------

KLedLamp::KLedLamp(const QColor &onColour, QWidget *parent) : QWidget(parent), m_onColour(onColour)
{
    setFixedSize(sizeHint());
}

void KLedLamp::SetOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

void KLedLamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(m_on ? m_onColour : m_onColour.darker(400));
    // The outline is drawn one pixel beyond a rectangle's width and height, so without the shrink
    // its right and bottom edges would fall outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

KLedBar::KLedBar(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

// Clamps instead of refusing, so 15 lights the whole bar and -1 clears it. An unchanged position
// causes no repaint.
void KLedBar::SetPosition(int position)
{
    position = std::clamp(position, 0, kMaximum);
    if (m_position == position)
        return;
    m_position = position;
    update();
}

void KLedBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // With the hinted width of 110 this gives (110 - 2) / 12 = 9 pixels a segment: 7 lit and 2 of
    // gap. Segment 0 starts at x = 2, segment 1 at x = 11.
    const int w = (width() - 2) / kMaximum;
    for (int i = 0; i < kMaximum; ++i) {
        // The last third warns that the reply is late.
        QColor on = i >= 8 ? QColor(255, 0, 0) : QColor(0, 230, 0);
        // Segments below the position are lit, the others are a dark shade of the same colour.
        // Position 9 shows eight green segments and one red.
        p.fillRect(QRect(1 + i * w + 1, 2, w - 2, height() - 4), i < m_position ? on : on.darker(500));
    }
}

// ---- log list -------------------------------------------------------------------------

KLogListBox::KLogListBox(QWidget *parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("1320"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new KLogLineDelegate(this));
}

// Appends the line and makes it the current row, so the view follows the newest entry. Each call
// adds one line, so removing one from the top is enough to hold the list at kMaxLines. takeItem
// gives up ownership of the item, hence the delete.
void KLogListBox::AddLine(const QString &line)
{
    addItem(line);
    setCurrentRow(count() - 1);
    if (count() > kMaxLines)
        delete takeItem(0);
}

// Takes apart the string that KOCPageConnMgr::addLine puts together: an optional two-letter kind
// and a blank, the time, a tab, the message. "SS 10:15\tReady" gives blue, indent 1, time "10:15"
// and message "Ready". A line of no known kind is a detail line: black, indent 2, with nothing cut
// from its front.
KLogListBox::Look KLogListBox::LookOf(const QString &line)
{
    Look look;
    QString rest = line;
    const QString kind = line.left(2);
    if (kind == QLatin1String("OO")) {
        look.colour = QColor(0, 128, 0);
    } else if (kind == QLatin1String("EE")) {
        look.colour = QColor(255, 0, 0);
    } else if (kind == QLatin1String("SS")) {
        look.colour = QColor(0, 0, 192);
        look.indent = 1;
    } else {
        look.colour = QColor(0, 0, 0);
        look.indent = 2;
    }
    // Indent 2 marks the lines without a prefix; for the others the kind and its blank, three
    // characters, are skipped.
    if (look.indent != 2)
        rest = line.mid(3);
    // The time ends at the first tab; the message may hold tabs of its own.
    const qsizetype tab = rest.indexOf(QLatin1Char('\t'));
    // A line without a tab has no time and is shown whole as the message.
    if (tab < 0) {
        look.message = rest;
    } else {
        look.time = rest.left(tab);
        look.message = rest.mid(tab + 1);
    }
    return look;
}

// Draws the row entirely by itself, without the base class, so a selected line keeps the colour of
// its kind over a pale highlight.
void KLogLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const KLogListBox::Look look = KLogListBox::LookOf(index.data().toString());
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.color(QPalette::Highlight).lighter(170));
    const QFontMetrics fm(option.font);
    // The time column is measured on a fixed sample, not on the row's own time, so messages of
    // equal indent start at the same x in each row.
    QString sample;
    FormatShortDateTime(255, QDateTime(QDate(2000, 12, 30), QTime(22, 59, 59)), sample);
    const int timeWidth = fm.horizontalAdvance(sample + QStringLiteral(":00"));
    const int unit = fm.horizontalAdvance(QStringLiteral("00"));
    painter->setPen(look.colour);
    const QRect r = option.rect;
    painter->drawText(r.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, look.time);
    painter->drawText(r.adjusted(2 + timeWidth + look.indent * unit, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                      look.message);
    // The view uses one painter for many rows; the pen set here must not carry over to the next.
    painter->restore();
}

// ---- console pages --------------------------------------------------------------------

KOCPage::KOCPage(KOCFrame *frame, int formId, QWidget *parent) : KTabPage(formId, parent), m_frame(frame) {}

bool KOCPage::StartPolling()
{
    if (m_frame)
        m_frame->SetPollList(m_pollList, this);
    return AreAllValuesInitialised();
}

// The plain page has no reason of its own to be marked: it clears the mark and reports a change
// only if one was set.
bool KOCPage::UpdateTabState(bool)
{
    const bool was = m_tabMarked;
    m_tabMarked = false;
    return was;
}

// An empty poll list counts as complete. The list must hold no null pointers, since each entry is
// dereferenced unchecked.
bool KOCPage::AreAllValuesInitialised() const
{
    for (const KRTValueModel *model : m_pollList)
        if (!model->IsInitialised())
            return false;
    return true;
}

KOCPageConnMgr::KOCPageConnMgr(KOCFrame *frame, QWidget *parent) : KTabPage(384, parent), m_frame(frame)
{
    auto *layout = new QVBoxLayout(this);
    auto *texts = new QGridLayout;
    m_operationLabel = new QLabel(this);
    m_operationLabel->setObjectName(QStringLiteral("1072"));
    QFont bold = m_operationLabel->font();
    bold.setBold(true);
    m_operationLabel->setFont(bold);
    texts->addWidget(m_operationLabel, 0, 0, 1, 2);
    texts->addWidget(new QLabel(QStringLiteral("Status:"), this), 1, 0);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("1086"));
    texts->addWidget(m_statusLabel, 1, 1);
    texts->addWidget(new QLabel(QStringLiteral("Progress:"), this), 2, 0);
    m_detailLabel = new QLabel(this);
    m_detailLabel->setObjectName(QStringLiteral("1077"));
    texts->addWidget(m_detailLabel, 2, 1);
    texts->setColumnStretch(1, 1);
    layout->addLayout(texts);

    m_log = new KLogListBox(this);
    m_log->setMinimumSize(520, 240);
    layout->addWidget(m_log, 1);

    auto *instruments = new QHBoxLayout;
    instruments->addWidget(new QLabel(QStringLiteral("Tx (out):"), this));
    m_txLamp = new KLedLamp(QColor(0, 230, 0), this);
    m_txLamp->setObjectName(QStringLiteral("1325"));
    instruments->addWidget(m_txLamp);
    instruments->addSpacing(12);
    instruments->addWidget(new QLabel(QStringLiteral("Rx (in):"), this));
    m_rxLamp = new KLedLamp(QColor(255, 200, 0), this);
    m_rxLamp->setObjectName(QStringLiteral("1327"));
    instruments->addWidget(m_rxLamp);
    instruments->addSpacing(12);
    instruments->addWidget(new QLabel(QStringLiteral("Timeout Meter:"), this));
    m_meter = new KLedBar(this);
    m_meter->setObjectName(QStringLiteral("1323"));
    instruments->addWidget(m_meter);
    instruments->addStretch(1);
    layout->addLayout(instruments);

    auto *buttons = new QHBoxLayout;
    m_disconnect = new QCheckBox(QStringLiteral("Disconnect after Download"), this);
    m_disconnect->setObjectName(QStringLiteral("1261"));
    // Hidden explicitly, so showing the page does not bring the box up; it appears only through
    // ShowDisconnectOption.
    m_disconnect->hide();
    buttons->addWidget(m_disconnect);
    buttons->addStretch(1);
    m_quit = new QPushButton(QStringLiteral("Quit Operation"), this);
    m_quit->setObjectName(QStringLiteral("1026"));
    m_quit->setDefault(true);
    buttons->addWidget(m_quit);
    layout->addLayout(buttons);

    KEventGuard::Connect(m_quit, &QPushButton::clicked, this, QStringLiteral("Quit Operation"), [this] {
        // The session is looked up at the click, not when the page is built, as it may come and go
        // during the page's life.
        if (m_frame && m_frame->Session())
            m_frame->AbortSession();
    });
}

bool KOCPageConnMgr::CreatePage(KTabFrame *owner, QWidget *parent, int childId)
{
    // The owner is tested first, so without one the base page is never created.
    if (!owner || !KTabPage::CreatePage(owner, parent, childId)) {
        KActivityLog::WriteForSite(m_frame ? m_frame->GetTitle() : QString(),
                                   QStringLiteral("KOCPageConnMgr::Create() - KTabPage::Create() failed."));
        return false;
    }
    return true;
}

// Logs changes only. Setting the status to "Online" twice writes one line; setting it to an empty
// text then clears the label without a line, after which "Online" is logged again.
void KOCPageConnMgr::setText(QString &field, const QString &prefix, const QString &text)
{
    if (text == field)
        return;
    // The field refers to one of the members that refreshTexts reads, so it has to be stored
    // before the labels are refreshed.
    field = text;
    if (!text.isEmpty())
        addLine(prefix, text);
    refreshTexts();
}

void KOCPageConnMgr::addLine(const QString &prefix, const QString &text)
{
    QString now;
    FormatNow(now);
    // LookOf depends on this layout: the prefix brings its own trailing blank, and the first tab
    // ends the time.
    m_log->AddLine(prefix + now + QLatin1Char('\t') + text);
}

void KOCPageConnMgr::AddOperationLine(const QString &text)
{
    setText(m_operation, QStringLiteral("OO "), text);
}

void KOCPageConnMgr::AddStatusLine(const QString &text)
{
    setText(m_status, QStringLiteral("SS "), text);
}

void KOCPageConnMgr::AddDetailLine(const QString &text)
{
    setText(m_detail, QString(), text);
}

// Errors have no field to compare with, so a repeated error is logged each time, and the three
// labels keep their texts.
void KOCPageConnMgr::AddErrorLine(const QString &text)
{
    addLine(QStringLiteral("EE "), text);
    refreshTexts();
}

void KOCPageConnMgr::refreshTexts()
{
    m_operationLabel->setText(m_operation);
    m_statusLabel->setText(m_status);
    m_detailLabel->setText(m_detail);
}

void KOCPageConnMgr::SetLamps(bool transmit, bool receive)
{
    m_txLamp->SetOn(transmit);
    m_rxLamp->SetOn(receive);
}

// Unlike KLedBar::SetPosition, this ignores a value out of range: 13 leaves the meter where it
// was. m_meterValue starts at -1, so a first call with 0 still gets through.
void KOCPageConnMgr::SetMeter(int value)
{
    if (value < 0 || value > KLedBar::kMaximum || value == m_meterValue)
        return;
    m_meter->SetPosition(value);
    m_meterValue = value;
    refreshTexts();
}

void KOCPageConnMgr::EnableQuit(bool enable)
{
    m_quit->setEnabled(enable);
}

void KOCPageConnMgr::ShowDisconnectOption(bool show)
{
    m_disconnect->setVisible(show);
}

bool KOCPageConnMgr::IsDisconnectAfterDownload() const
{
    return m_disconnect->isChecked();
}

// ---- menu-tree page -------------------------------------------------------------------

KOCPageMenuTree::KOCPageMenuTree(KOCFrame *frame, QWidget *parent) : KOCPage(frame, 304, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void KOCPageMenuTree::logSiteLine(const QString &text) const
{
    KActivityLog::WriteForSite(m_frame ? m_frame->GetTitle() : QString(), text);
}

bool KOCPageMenuTree::CreatePage(KTabFrame *owner, QWidget *parent, int childId)
{
    // The splitter doubles as the sign that the page is built, so a repeated call does nothing. It
    // is still null after a failure, which leaves a later call free to try again.
    if (m_splitter)
        return true;
    if (!owner || !KOCPage::CreatePage(owner, parent, childId)) {
        logSiteLine(QStringLiteral("KOCPageMenuTree::Create() - KOCPage::Create() failed."));
        return false;
    }
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_tree = new KMTTreeView(m_splitter);
    m_grid = new KMTGridView(m_splitter);
    m_splitter->addWidget(m_tree);
    m_splitter->addWidget(m_grid);
    // The grid takes what the window gains; the tree keeps its width.
    m_splitter->setStretchFactor(1, 1);
    layout()->addWidget(m_splitter);
    // Must be read before the event filter is installed: fitGridColumns narrows this column, and a
    // narrowed width would then pass for the wanted one.
    m_itemWidth = m_grid->columnWidth(0);
    m_grid->viewport()->installEventFilter(this);
    // The grid first: the tree's first selection fills it.
    m_grid->AttachToPage(this);
    m_tree->AttachToPage(this);
    m_splitter->setSizes({kMinTreeWidth, 400});
    logSiteLine(QStringLiteral("KOCPageMenuTree::Create() - Successfully completed."));
    return true;
}

void KOCPageMenuTree::FitTreeWidth(int limit)
{
    if (!m_splitter)
        return;
    // The minimum wins over the limit: content of 400 with a limit of 300 gives 300, but with a
    // limit of 200 it gives 250.
    const int width = std::max(kMinTreeWidth, std::min(m_tree->ContentWidth(), limit));
    const QList<int> sizes = m_splitter->sizes();
    const int total = sizes.size() == 2 ? sizes[0] + sizes[1] : 0;
    // What the tree takes, the grid loses: panes of 250 and 400 with a new width of 300 become 300
    // and 350. The grid gets at least 1, because a splitter hides a pane of size 0.
    m_splitter->setSizes({width, std::max(1, total - width)});
}

// Only watches: the resize is passed on, so the grid still handles it.
bool KOCPageMenuTree::eventFilter(QObject *watched, QEvent *event)
{
    if (m_grid && watched == m_grid->viewport() && event->type() == QEvent::Resize)
        fitGridColumns();
    return KOCPage::eventFilter(watched, event);
}

void KOCPageMenuTree::fitGridColumns()
{
    const int width = m_grid->viewport()->width();
    // With a wanted width of 250, a grid of 600 leaves the column at 250; one of 300 cuts it to
    // 200, keeping kMinValueWidth for the values. Below 200 the two share equally: 150 gives 75
    // each.
    m_grid->setColumnWidth(0, std::max(1, std::min(m_itemWidth, std::max(width / 2, width - kMinValueWidth))));
}

KOCPageMenuTree::~KOCPageMenuTree()
{
    // The panes are child widgets, deleted only later by the base destructor, so they can still be
    // called here.
    Detach();
}

void KOCPageMenuTree::Detach()
{
    if (m_tree)
        m_tree->Detach();
    if (m_grid)
        m_grid->Detach();
    m_pollList.clear();
}

KMTRootModel *KOCPageMenuTree::GetMenuTreeRoot() const
{
    return m_frame ? m_frame->GetMenuTreeRoot() : nullptr;
}

void KOCPageMenuTree::RebuildGrid()
{
    // CreatePage sets the tree before the grid, so a grid implies a tree.
    if (!m_grid)
        return;
    // Populate comes first because it works on m_pollList, which the frame is handed next.
    m_grid->Populate(m_tree->GetSelectedMenu(), m_pollList);
    if (m_frame)
        m_frame->SetPollList(m_pollList, this);
}

void KOCPageMenuTree::RefreshValues()
{
    if (m_tree)
        m_tree->RefreshTree();
}

// Replaces the base version: RebuildGrid already hands over the poll list, and the page reports
// ready at once, without waiting for its values.
bool KOCPageMenuTree::StartPolling()
{
    RebuildGrid();
    return true;
}

bool KOCPageMenuTree::UpdateTabState(bool phase)
{
    const bool was = m_tabMarked;
    // During an alarm the mark follows the phase, so it blinks as the phase alternates. Once the
    // alarm ends, the next call clears it and reports that change.
    m_tabMarked = m_frame && m_frame->IsAlarm() && phase;
    return was != m_tabMarked;
}
