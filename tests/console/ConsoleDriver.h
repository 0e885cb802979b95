#pragma once
// Working the console's menu tree and value grid as a user does, for the
// console's end-to-end test and the whole-program journey.

#include "console/KMTTreeView.h"
#include "console/KRTValueModel.h"

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <functional>
#include <gtest/gtest.h>

namespace consoletest {

// The tree's menu of that label (the tree shows a "+" after closed menus).
inline QTreeWidgetItem *menuItem(QTreeWidget *tree, const QString &label)
{
    if (!tree)
        return nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QString text = (*it)->text(0);
        if (text.endsWith(QLatin1Char('+')))
            text.chop(1);
        if (text == label)
            return *it;
    }
    return nullptr;
}

// Clicks a tree item; true when it became the current one.
inline bool clickItem(QTreeWidget *tree, QTreeWidgetItem *item)
{
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    return tree->currentItem() == item;
}

// The grid's row showing that value code, or labelled so; -1 when none.
inline int rowOfCode(KMTGridView *grid, quint16 code)
{
    for (int row = 0; grid && row < grid->UsedRows(); ++row)
        if (KRTValueModel *m = grid->RowModel(row); m && m->GetValueCode() == code)
            return row;
    return -1;
}
inline int rowLabelled(KMTGridView *grid, const QString &label)
{
    for (int row = 0; grid && row < grid->UsedRows(); ++row)
        if (grid->item(row, 0) && grid->item(row, 0)->text() == label)
            return row;
    return -1;
}

inline QString valueText(KMTGridView *grid, int row)
{
    const QTableWidgetItem *cell = grid ? grid->item(row, 1) : nullptr;
    return cell ? cell->text() : QString();
}

// Every row of the grid has its value.
inline bool allValuesIn(KMTGridView *grid)
{
    if (!grid || grid->UsedRows() == 0)
        return false;
    for (int row = 0; row < grid->UsedRows(); ++row)
        if (valueText(grid, row) == QLatin1String("<Retrieving...>"))
            return false;
    return true;
}

// Clicks the value cell of a row.
inline void clickRow(KMTGridView *grid, int row)
{
    QTableWidgetItem *cell = grid->item(row, 1);
    grid->scrollToItem(cell);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(cell).center());
}

// Answers the value entry dialog: the text typed over what it shows, then OK.
inline std::function<void(QDialog &)> typeAndOk(const QString &text)
{
    return [text](QDialog &d) {
        auto *edit = d.findChild<QLineEdit *>(QStringLiteral("1036"));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("1")), Qt::LeftButton);
    };
}

// Answers a file dialog with that file chosen.
inline std::function<void(QDialog &)> chooseFile(const QString &path)
{
    return [path](QDialog &d) {
        auto *dlg = qobject_cast<QFileDialog *>(&d);
        ASSERT_NE(dlg, nullptr);
        dlg->selectFile(path);
        d.done(QDialog::Accepted);
    };
}

} // namespace consoletest
