/*
 * Shows a page's menu tree in two linked Qt views: a tree of the available menus, and a grid of
 * the selected menu's leaves. Tree items and grid rows hold raw pointers to the models, while the
 * models hold their tree item or row number in return, so both sides have to be updated together.
 * Attaching builds the items, and a later refresh compares them with the models and adds or
 * removes branches. A new selection makes the page rebuild the grid, and filling the grid also
 * yields the list of leaves to poll. The views own none of the models.
 */
#include "console/KMTTreeView.h"

#include "common/KEventGuard.h"
#include "console/KMTLeafModel.h"
#include "console/KMTSession.h"
#include "console/KOCPages.h"
#include "datadict/KSystemTbl.h"

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

namespace {
// Item data role that holds the menu's model pointer as a void pointer.
constexpr int kMenuRole = Qt::UserRole + 1;
}

// ---- tree -----------------------------------------------------------------------------

KMTTreeView::KMTTreeView(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Titles are never cut: the column is as wide as the widest title, or
    // the pane if that is wider, and the view scrolls sideways when the pane
    // is narrower.
    header()->setStretchLastSection(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QTreeView::expanded, this, &KMTTreeView::fitColumn);
    connect(this, &QTreeView::collapsed, this, &KMTTreeView::fitColumn);
    // m_refreshing keeps this quiet while items are being built or removed. RefreshTree rebuilds
    // the grid itself at its end, so reacting here as well would fill it from a half-updated tree.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current, QTreeWidgetItem *) {
        if (m_page && !m_refreshing && current)
            m_page->RebuildGrid();
    });
}

KMTMenuModel *KMTTreeView::MenuOf(const QTreeWidgetItem *item)
{
    return item ? static_cast<KMTMenuModel *>(item->data(0, kMenuRole).value<void *>()) : nullptr;
}

// Stores in the menu whether at least one leaf would get a grid row, which takes both an available
// leaf and a shown line. Submenus do not count.
bool KMTTreeView::computeShownLeaves(KMTMenuModel *menu)
{
    bool shown = false;
    for (int i = 0; KMTEntryModel *child = menu->GetChild(i); ++i) {
        auto *leaf = dynamic_cast<KMTLeafModel *>(child);
        if (leaf && leaf->IsAvailable() && leaf->IsLineShown()) {
            shown = true;
            break;
        }
    }
    menu->SetShownLeaves(shown);
    return shown;
}

QString KMTTreeView::ItemText(KMTMenuModel *menu, bool expand)
{
    QString text = expand ? menu->GetLabel() : menu->GetLabelText();
    // The flag is read here, not worked out; newItem has computeShownLeaves set it just before it
    // asks for the text.
    if (menu->HasShownLeaves())
        text += QLatin1Char('+');
    return text;
}

QTreeWidgetItem *KMTTreeView::newItem(KMTMenuModel *menu)
{
    computeShownLeaves(menu);
    auto *item = new QTreeWidgetItem(QStringList(ItemText(menu)));
    // The pointer is stored as exactly KMTMenuModel *, because MenuOf casts the void pointer back
    // to that type.
    item->setData(0, kMenuRole, QVariant::fromValue(static_cast<void *>(menu)));
    return item;
}

void KMTTreeView::AttachToPage(KOCPageMenuTree *page)
{
    m_page = page;
    clear();
    KMTRootModel *root = page ? page->GetMenuTreeRoot() : nullptr;
    if (!root)
        return;
    QTreeWidgetItem *item = newItem(root);
    // The item joins the view before its subtree is built: QTreeWidgetItem::setExpanded has no
    // effect on an item that is in no view.
    addTopLevelItem(item);
    buildSubtree(item, root);
    fitColumn();
    scrollToItem(item);
    setCurrentItem(item);
    // After construction or Detach the flag is still true up to here, so selecting the root item
    // above does not rebuild the grid.
    m_refreshing = false;
}

void KMTTreeView::Detach()
{
    // Set before anything is cleared, so that neither a selection change nor RefreshTree can reach
    // the page from now on.
    m_refreshing = true;
    m_page = nullptr;
    const QSignalBlocker block(this);
    clear();
}

// Works depth first and passes over leaves. It descends only into available menus, so a hidden
// menu's submenus get no items until refreshSubtree finds that menu available.
void KMTTreeView::buildSubtree(QTreeWidgetItem *item, KMTMenuModel *menu)
{
    for (int i = 0; KMTEntryModel *child = menu->GetChild(i); ++i) {
        auto *sub = dynamic_cast<KMTMenuModel *>(child);
        if (!sub)
            continue;
        if (!sub->IsAvailable()) {
            // An unavailable menu's slot is cleared too, so that refreshSubtree never meets an
            // item pointer left from an earlier build.
            menu->SetChildItem(i, nullptr);
            continue;
        }
        QTreeWidgetItem *subItem = newItem(sub);
        item->addChild(subItem);
        menu->SetChildItem(i, subItem);
        buildSubtree(subItem, sub);
    }
    item->setExpanded(menu->IsExpanded());
}

// Compares each submenu's availability with its item slot: both present means update and descend,
// available without an item means build, an item without availability means remove.
void KMTTreeView::refreshSubtree(QTreeWidgetItem *item, KMTMenuModel *menu)
{
    QTreeWidgetItem *previous = nullptr;
    for (int i = 0; KMTEntryModel *child = menu->GetChild(i); ++i) {
        auto *sub = dynamic_cast<KMTMenuModel *>(child);
        if (!sub)
            continue;
        auto *subItem = static_cast<QTreeWidgetItem *>(menu->GetChildItem(i));
        const bool available = sub->IsAvailable();
        if (available && subItem) {
            const QString text = ItemText(sub, false);
            if (subItem->text(0) != text)
                subItem->setText(0, text);
            refreshSubtree(subItem, sub);
            previous = subItem;
        } else if (available) {
            subItem = newItem(sub);
            // The new item goes right after the last shown sibling, which keeps the model's order.
            // With A shown, B newly available and C shown, previous is A at index 0 and B is
            // inserted at 1; with nothing shown before it, B goes to 0.
            item->insertChild(previous ? item->indexOfChild(previous) + 1 : 0, subItem);
            menu->SetChildItem(i, subItem);
            buildSubtree(subItem, sub);
            previous = subItem;
        } else if (subItem) {
            // A selection inside the removed branch moves to the item before it.
            for (QTreeWidgetItem *p = m_remembered; p; p = p->parent())
                if (p == subItem) {
                    // This is null when no shown sibling comes before the branch; RefreshTree then
                    // selects the root item.
                    m_remembered = previous;
                    break;
                }
            menu->SetChildItem(i, nullptr);
            // Deletes the whole branch of items. Slots of deeper menus are not cleared, but
            // buildSubtree rewrites them before they are read again.
            delete subItem;
        }
    }
}

void KMTTreeView::RefreshTree()
{
    if (m_refreshing || !m_page)
        return;
    m_refreshing = true;
    m_remembered = currentItem();
    if (QTreeWidgetItem *top = topLevelItem(0)) {
        refreshSubtree(top, MenuOf(top));
        if (!m_remembered)
            m_remembered = top;
    }
    setCurrentItem(m_remembered);
    fitColumn();
    // Called once, with m_refreshing still set, whether or not the selection moved, since values
    // may have changed the set of available leaves.
    m_page->RebuildGrid();
    viewport()->update();
    m_refreshing = false;
}

void KMTTreeView::fitColumn()
{
    setColumnWidth(0, std::max(sizeHintForColumn(0), viewport()->width()));
}

bool KMTTreeView::viewportEvent(QEvent *event)
{
    const bool handled = QTreeWidget::viewportEvent(event);
    // The pane or its scroll bars changed: the column follows.
    if (event->type() == QEvent::Resize)
        fitColumn();
    return handled;
}

int KMTTreeView::ContentWidth() const
{
    // Room for the vertical scroll bar too, so that it never hides a title's end.
    return sizeHintForColumn(0) + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
}

KMTMenuModel *KMTTreeView::GetSelectedMenu() const
{
    return MenuOf(currentItem());
}

// ---- grid -----------------------------------------------------------------------------

KMTGridView::KMTGridView(QWidget *parent) : QTableWidget(parent)
{
    setObjectName(QStringLiteral("1406"));
    setColumnCount(2);
    setHorizontalHeaderLabels({QStringLiteral("Item"), QStringLiteral("Value")});
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setColumnWidth(0, 225);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setWordWrap(false);
    // The slot takes only the row, so a click in either column counts.
    connect(this, &QTableWidget::cellClicked, this, &KMTGridView::OnRowClicked);
}

void KMTGridView::OnRowClicked(int row)
{
    KRTValueModel *model = RowModel(row);
    if (!model)
        return;
    // The entry runs once the click has returned: its dialogs spin the event
    // loop, and the page (this grid with it) may go while they are open.
    QMetaObject::invokeMethod(
        qApp,
        [grid = QPointer<KMTGridView>(this), row, model] {
            KEventGuard::Run(QStringLiteral("Value entry"), [&] {
                // By now the grid may be destroyed, detached or refilled. The captured model is
                // only compared until the row proves to hold it still, and only then used.
                if (grid && grid->m_page && grid->RowModel(row) == model)
                    model->EditValue();
            });
        },
        Qt::QueuedConnection);
}

KMTGridView::~KMTGridView()
{
    Detach();
}

// Registers the grid but fills no rows; Populate does that and does nothing until a page is
// attached.
void KMTGridView::AttachToPage(KOCPageMenuTree *page)
{
    m_page = page;
    m_root = page ? page->GetMenuTreeRoot() : nullptr;
    if (m_root)
        m_root->SetValueGrid(this);
}

void KMTGridView::Detach()
{
    // Another grid may have registered with the tree since, and its registration must stay. The
    // tree is used here, so it must still exist; ForgetRoot serves the opposite order.
    if (m_root && m_root->GetValueGrid() == this)
        m_root->SetValueGrid(nullptr);
    m_root = nullptr;
    m_page = nullptr;
    m_usedRows = 0;
    setRowCount(0);
}

void KMTGridView::ForgetRoot(KMTRootModel *root)
{
    if (root != m_root)
        return;
    // The page's rows pointed into the tree too: the grid shows nothing more
    // until it is attached again.
    m_root = nullptr;
    m_page = nullptr;
    m_usedRows = 0;
    setRowCount(0);
}

// A null menu leaves the grid and the poll list empty. The leaves of the previous fill must still
// exist, because their rows are taken back first.
void KMTGridView::Populate(KMTMenuModel *menu, std::vector<KRTValueModel *> &pollList)
{
    if (!m_page)
        return;
    // Every leaf of the last fill lets go of its row, the unpolled ones too: a
    // polled model of the same code would otherwise write into a row that now
    // shows another leaf.
    for (int row = 0; row < m_usedRows; ++row)
        if (KRTValueModel *model = RowModel(row))
            model->SetGridRow(-1);
    for (KRTValueModel *model : pollList)
        model->SetGridRow(-1);
    pollList.clear();
    int row = 0;
    if (menu) {
        for (int i = 0; KMTEntryModel *child = menu->GetChild(i); ++i) {
            auto *leaf = dynamic_cast<KMTLeafModel *>(child);
            if (!leaf || !leaf->IsAvailable())
                continue;
            if (leaf->IsLineShown()) {
                if (rowCount() <= row)
                    setRowCount(row + 1);
                auto *label = new QTableWidgetItem(leaf->GetLabel());
                label->setData(Qt::UserRole, QVariant::fromValue(static_cast<void *>(leaf)));
                setItem(row, 0, label);
                auto *value = new QTableWidgetItem;
                if (leaf->IsValueShown()) {
                    KMTSession *session = leaf->GetSession();
                    // A leaf without a poll code has no value to wait for and shows its text at
                    // once. A polled one shows the placeholder until the session's table has
                    // received its value.
                    if (leaf->GetPollCode() == KMTEntryModel::kNoCode ||
                        (session && session->getSystemTbl().isValueReceived(leaf->GetValueCode()))) {
                        value->setText(leaf->GetValueText(true));
                        value->setForeground(leaf->GetTextColour());
                    } else {
                        value->setText(QStringLiteral("<Retrieving...>"));
                        value->setForeground(kRetrievingColour);
                    }
                }
                setItem(row, 1, value);
                leaf->SetGridRow(row);
                ++row;
            }
            // Outside the line check on purpose: a leaf whose line is hidden is still polled, just
            // without a row.
            if (leaf->GetPollCode() != KMTEntryModel::kNoCode)
                pollList.push_back(leaf);
        }
    }
    m_usedRows = row;
    // Drops rows left from a longer fill: after 8 rows, a menu with 5 leaves loses rows 5 to 7.
    setRowCount(row);
}

void KMTGridView::SetRowValueText(int row, const QString &text)
{
    // Also turns away -1, the row number of a leaf that Populate has released.
    if (row < 0 || row >= m_usedRows)
        return;
    if (QTableWidgetItem *cell = item(row, 1))
        cell->setText(text);
}

void KMTGridView::SetRowColour(int row, const QColor &colour)
{
    if (row < 0 || row >= m_usedRows)
        return;
    if (QTableWidgetItem *cell = item(row, 1))
        cell->setForeground(colour);
}

KRTValueModel *KMTGridView::RowModel(int row) const
{
    const QTableWidgetItem *cell = item(row, 0);
    // The cast names KMTLeafModel, the type Populate stored; the conversion to the base class
    // follows from there. Casting the void pointer straight to the base could give a wrong
    // address.
    return cell ? static_cast<KMTLeafModel *>(cell->data(Qt::UserRole).value<void *>()) : nullptr;
}
