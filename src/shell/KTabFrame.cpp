/*
 * Shows pages behind a row of tabs inside a child window, and supplies a splitter that tells when
 * a drag has ended. A click on a tab goes from the tab bar to KTabFrame::OnTabSelChange() and from
 * there to KTabView::SelectPage(), which switches the stack. The tab bar, m_pages and m_scrolls
 * share one index, so adding or removing a page must change all three together. The tab bar's
 * signals are blocked whenever the view changes it itself, so that currentChanged stands for a
 * user's choice.
 */
#include "shell/KTabFrame.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

KTabPage::KTabPage(int formId, QWidget *parent) : QWidget(parent), m_formId(formId)
{
    setObjectName(QString::number(formId));
}

bool KTabPage::CreatePage(KTabFrame *owner, QWidget *parent, int childId)
{
    m_owner = owner;
    if (parent)
        setParent(parent);
    hide();
    if (childId)
        setProperty("childId", childId);
    // Kept as the page's full size; AddPage() takes an empty one as a sign that the page was not
    // created yet.
    m_natural = sizeHint().expandedTo(minimumSizeHint());
    return true;
}

KTabCtrl::KTabCtrl(QWidget *parent) : QTabBar(parent)
{
    setObjectName(QStringLiteral("1119"));
    setExpanding(false);
    setDrawBase(true);
}

void KTabCtrl::SetFixedTabWidth(int width)
{
    m_fixedWidth = width;
    updateGeometry();
    update();
}

QSize KTabCtrl::tabSizeHint(int index) const
{
    QSize size = QTabBar::tabSizeHint(index);
    // A width of 0 leaves the tabs as wide as their labels need.
    if (m_fixedWidth > 0)
        size.setWidth(m_fixedWidth);
    return size;
}

KTabView::KTabView(KTabFrame *owner) : QWidget(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("327"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs = new KTabCtrl(this);
    m_tabs->hide();
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_stack, 1);
    KEventGuard::Connect(m_tabs, &QTabBar::currentChanged, this, QStringLiteral("Tab change"), [this] {
        if (m_owner)
            m_owner->OnTabSelChange(false);
    });
}

KTabView::~KTabView()
{
    // Done here, while the tab bar and the stack still exist; as child widgets they are destroyed
    // after this body. The pages are deleted along the way.
    while (!m_pages.isEmpty())
        RemovePage(0);
}

int KTabView::AddPage(const QString &label, KTabPage *page)
{
    const int index = int(m_pages.size());
    auto *scroll = new QScrollArea(m_stack);
    // The page keeps its own size and gets scroll bars in a smaller window, instead of being
    // squeezed.
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    if (page->NaturalSize().isEmpty())
        page->CreatePage(m_owner, nullptr, 0);
    page->resize(page->NaturalSize().expandedTo(page->sizeHint()));
    scroll->setWidget(page);
    // CreatePage() hid the page, and a scroll area does not show a widget that was hidden
    // explicitly.
    page->show();
    m_stack->addWidget(scroll);
    m_pages.append(page);
    m_scrolls.append(scroll);
    updateGeometry(); // the size hint covers the new page
    // A label wider than the tabs widens every tab of the view (the tab row
    // lays out again when the tab is added).
    const int labelWidth = QFontMetrics(m_tabs->font()).horizontalAdvance(label) + 24;
    // The width grows but does not shrink when a page is removed. At a width of 80, a label of 70
    // pixels asks for 70 + 24 = 94 and widens the tabs.
    if (m_tabs->FixedTabWidth() < labelWidth)
        m_tabs->SetFixedTabWidth(labelWidth);
    {
        // The first tab added becomes current by itself and would report a change; the selection
        // is made below instead.
        const QSignalBlocker block(m_tabs);
        m_tabs->addTab(label);
    }
    if (!m_current) {
        SelectPage(0);
        m_tabs->show();
    }
    return index;
}

QSize KTabView::sizeHint() const
{
    QSize pages;
    for (const KTabPage *page : m_pages)
        pages = pages.expandedTo(page->NaturalSize().expandedTo(page->sizeHint()));
    if (m_pages.isEmpty())
        return QWidget::sizeHint();
    const QSize tabs = m_tabs->sizeHint();
    // Pages of 300x200 and 250x260 with a tab row of 320x25 give 320x285: the widest part, and the
    // tallest page plus the row.
    return {std::max(pages.width(), tabs.width()), pages.height() + tabs.height()};
}

int KTabView::FindPage(const KTabPage *page) const
{
    return int(m_pages.indexOf(const_cast<KTabPage *>(page)));
}

KTabPage *KTabView::GetPage(int index) const
{
    return index >= 0 && index < m_pages.size() ? m_pages.at(index) : nullptr;
}

void KTabView::SelectPage(int index)
{
    KTabPage *page = GetPage(index);
    if (!page)
        return;
    m_current = page;
    m_stack->setCurrentWidget(m_scrolls.at(index));
    // After a click the bar already stands on this index; a selection made by code has to move it.
    if (m_tabs->currentIndex() != index) {
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(index);
    }
}

void KTabView::RemovePage(int index)
{
    KTabPage *page = GetPage(index);
    if (!page)
        return;
    // Both lists drop the entry before the scroll area is deleted, so no list keeps a dangling
    // pointer.
    QScrollArea *scroll = m_scrolls.takeAt(index);
    m_pages.removeAt(index);
    if (m_current == page)
        m_current = nullptr;
    m_stack->removeWidget(scroll);
    delete scroll; // deletes the page with it
    {
        const QSignalBlocker block(m_tabs);
        m_tabs->removeTab(index);
    }
    if (!m_pages.isEmpty()) {
        // The first page comes to the front even when the removed page was not the current one.
        SelectPage(0);
    } else {
        m_tabs->hide();
        m_current = nullptr;
    }
}

void KTabView::UpdateTabStates(bool phase)
{
    for (int i = 0; i < m_pages.size(); ++i) {
        KTabPage *page = m_pages.at(i);
        // The colour changes when the page answers true, so a page that stops wanting attention
        // must do so once more to lose its red. The invalid QColor() restores the normal text
        // colour.
        if (page->UpdateBlinkState(phase)) {
            m_tabs->setTabTextColor(i, page->WantsAttention() && phase ? QColor(255, 0, 0) : QColor());
            m_tabs->update(m_tabs->tabRect(i));
        }
    }
}

KTabFrame::KTabFrame(QWidget *parent) : KWSWorksheet(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new KTabView(this);
    layout->addWidget(m_view);
}

KTabPage *KTabFrame::GetCurrentPage() const
{
    return m_view ? m_view->CurrentPage() : nullptr;
}

void KTabFrame::OnTabSelChange(bool)
{
    const int index = m_view->TabCtrl()->currentIndex();
    // An index of -1, when the bar has no tab, gives a null page and is ignored by SelectPage().
    if (m_view->GetPage(index) != m_view->CurrentPage())
        m_view->SelectPage(index);
}

bool KTabFrame::InitializeViews()
{
    if (!KWSWorksheet::InitializeViews()) {
        KActivityLog::WriteForSite(
            GetTitle(), QStringLiteral("KTabFrame::InitializeViews() - KWSWorksheet initialization failed."));
        return false;
    }
    return true;
}

KViewHolder::KViewHolder(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("304"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// QSplitter reports each movement of a bar but not the end of the drag, so the handle passes the
// mouse release on to its splitter.
class KSplitterHandle : public QSplitterHandle {
public:
    KSplitterHandle(Qt::Orientation o, KSplitterWnd *parent) : QSplitterHandle(o, parent), m_owner(parent) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The base class goes first: without opaque resizing the bar moves on release, and
        // m_barMoved must be set before dragEnded() tests it.
        QSplitterHandle::mouseReleaseEvent(event);
        m_owner->dragEnded();
    }

private:
    KSplitterWnd *m_owner;
};

KSplitterWnd::KSplitterWnd(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    connect(this, &QSplitter::splitterMoved, this, [this] { m_barMoved = true; });
}

QSplitterHandle *KSplitterWnd::createHandle()
{
    return new KSplitterHandle(orientation(), this);
}

void KSplitterWnd::dragEnded()
{
    // A click that did not move the bar asks for no new layout.
    if (!m_barMoved)
        return;
    m_barMoved = false;
    if (m_owner)
        emit ownerLayoutRequested();
}

QRect KSplitterWnd::GetLowerPaneRect() const
{
    // The width is taken from the first pane and the height from the second: 400 wide and 150 high
    // give (0, 0, 400, 150). The position is not included, and a missing pane counts as 0.
    const int w = count() > 0 ? widget(0)->width() : 0;
    const int h = count() > 1 ? widget(1)->height() : 0;
    return QRect(0, 0, w, h);
}
