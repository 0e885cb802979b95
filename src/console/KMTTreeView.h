#pragma once
// The menu-tree page's two panes: the tree of the menus the user may see and
// the grid of the open menu's leaves with their live values.

#include "console/KMTMenuModel.h"

#include <QTableWidget>
#include <QTreeWidget>
#include <vector>

class KOCPageMenuTree;
class KRTValueModel;

class KMTTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit KMTTreeView(QWidget *parent = nullptr);

    void AttachToPage(KOCPageMenuTree *page);
    void Detach();
    KMTMenuModel *GetSelectedMenu() const;
    // Re-evaluates which menus are available after values changed.
    void RefreshTree();

    static KMTMenuModel *MenuOf(const QTreeWidgetItem *item);
    // "label" or "label+" when the menu shows leaves in the grid; the label's
    // "$$" macros are expanded only when `expand` (a refresh keeps the values
    // the item was made with).
    static QString ItemText(KMTMenuModel *menu, bool expand = true);
    // The width that shows every open menu's title whole.
    int ContentWidth() const;

protected:
    bool viewportEvent(QEvent *event) override;

private:
    void fitColumn();
    static bool computeShownLeaves(KMTMenuModel *menu);
    void buildSubtree(QTreeWidgetItem *item, KMTMenuModel *menu);
    void refreshSubtree(QTreeWidgetItem *item, KMTMenuModel *menu);
    QTreeWidgetItem *newItem(KMTMenuModel *menu);

    QTreeWidgetItem *m_remembered = nullptr;
    bool m_refreshing = true;
    KOCPageMenuTree *m_page = nullptr;
};

class KMTGridView : public QTableWidget, public KMTValueGrid {
    Q_OBJECT
public:
    static inline const QColor kRetrievingColour{0, 0, 255};

    explicit KMTGridView(QWidget *parent = nullptr);
    ~KMTGridView() override;

    // Registers the view as the value grid of the page's menu tree.
    void AttachToPage(KOCPageMenuTree *page);
    // Unregisters it while the tree still exists.
    void Detach();
    // One row per available leaf of the menu that shows a line; the polled
    // leaves become the poll list.
    void Populate(KMTMenuModel *menu, std::vector<KRTValueModel *> &pollList);

    void SetRowValueText(int row, const QString &text) override;
    void SetRowColour(int row, const QColor &colour) override;
    // The tree went before the page: its rows (leaves of that tree) go with it.
    void ForgetRoot(KMTRootModel *root) override;
    // The leaf a row shows, none for an empty row.
    KRTValueModel *RowModel(int row) const;
    int UsedRows() const { return m_usedRows; }
    // A click on a leaf's row starts the edit of its value; empty rows do nothing.
    void OnRowClicked(int row);

private:
    KOCPageMenuTree *m_page = nullptr;
    KMTRootModel *m_root = nullptr;
    int m_usedRows = 0;
};
