#pragma once
// Menus of a menu tree: a MENU line of the file, and the root that holds the
// entries outside any menu and knows the value grid that shows the tree.

#include "console/KMTEntryModel.h"

#include <QColor>
#include <QString>
#include <vector>

class KMTMenuModel : public KMTEntryModel {
public:
    KMTMenuModel() = default;
    // A null view security text means none given.
    KMTMenuModel(const QString &label, const QString &prefunc, KMTSession *session, const QString &viewSecurity);

    // The code the menu's condition tests, by name (reported when missing).
    void SetCode(const QString &codeName);
    // Menus do not own their children: KMibMenuTree::DeleteMenuTree frees them.
    void AddChild(KMTEntryModel *entry);
    KMTEntryModel *GetChild(int index) const;
    int GetChildCount() const { return int(m_children.size()); }
    void *GetChildItem(int index) const;
    void SetChildItem(int index, void *item);
    // The title with its "$$" macros expanded with the current values.
    QString GetLabel();
    // The title as GetLabel last made it, macros not expanded again.
    const QString &GetLabelText() const { return m_label; }
    const QString &GetWrittenLabel() const { return m_writtenLabel; }
    virtual bool IsRoot() const { return false; }

    bool IsExpanded() const { return m_expanded; }
    void SetExpanded(bool expanded) { m_expanded = expanded; }
    bool HasShownLeaves() const { return m_shownLeaves; }
    void SetShownLeaves(bool shown) { m_shownLeaves = shown; }

private:
    bool m_shownLeaves = false;
    std::vector<KMTEntryModel *> m_children;
    std::vector<void *> m_childItems;
    QString m_label;
    bool m_labelHasMacros = false;
    QString m_writtenLabel;
    bool m_expanded = true;
};

class KMTRootModel;

// The value grid that shows a tree's leaves (the console's grid view).
class KMTValueGrid {
public:
    virtual ~KMTValueGrid() = default;
    virtual void SetRowValueText(int row, const QString &text) = 0;
    virtual void SetRowColour(int row, const QColor &colour) = 0;
    // The tree it shows is being freed: the grid keeps nothing of it.
    virtual void ForgetRoot(KMTRootModel *) {}
};

class KMTRootModel : public KMTMenuModel {
public:
    KMTRootModel() = default;
    KMTRootModel(const QString &title, KMTSession *session);
    // A grid that still shows the tree hears of its end, whichever goes first.
    ~KMTRootModel() override;
    bool IsRoot() const override { return true; }

    KMTValueGrid *GetValueGrid() const { return m_valueGrid; }
    void SetValueGrid(KMTValueGrid *grid) { m_valueGrid = grid; }

private:
    KMTValueGrid *m_valueGrid = nullptr;
};
