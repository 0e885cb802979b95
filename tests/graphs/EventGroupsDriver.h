#pragma once
// Working the Event Groups dialog as a user does: a group's tick flipped with
// the space bar, then one of the dialog's buttons pressed.

#include "graphs/KEventGroupsDialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace graphtest {

inline void toggleGroup(KEventGroupsDialog &dlg, int row)
{
    QListWidget *list = dlg.List();
    list->setFocus();
    list->setCurrentRow(row);
    QTest::keyClick(list, Qt::Key_Space);
}

// Presses the button labelled `text` ("OK", "Cancel"), mnemonic aside.
inline void pressButton(QDialog &dlg, const QString &text)
{
    for (QPushButton *b : dlg.findChildren<QPushButton *>())
        if (QString(b->text()).remove(QLatin1Char('&')) == text)
            QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace graphtest
