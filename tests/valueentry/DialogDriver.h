#pragma once
// Working a value entry dialog as a user would: find controls by their ids,
// click, type.

#include "TestEnv.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace vetest {

template <class W> W *control(QWidget &dialog, const QString &id)
{
    W *w = dialog.findChild<W *>(id);
    EXPECT_NE(w, nullptr) << "no control " << id.toStdString();
    return w;
}

inline void click(QWidget &dialog, const QString &id)
{
    auto *button = control<QPushButton>(dialog, id);
    if (button)
        QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the edit's text by typing, as a user who selects all first.
inline void type(QWidget &dialog, const QString &id, const QString &text)
{
    auto *edit = control<QLineEdit>(dialog, id);
    if (!edit)
        return;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

inline void clickOk(QWidget &dialog)
{
    click(dialog, QStringLiteral("1"));
}

// Queues a user's work on the next dialog.
template <class D> void onNextDialog(std::function<void(D &)> work)
{
    zen::test::boxes().expectDialog([work](QDialog &dialog) {
        auto *d = qobject_cast<D *>(&dialog);
        ASSERT_NE(d, nullptr) << "another dialog opened: " << dialog.metaObject()->className();
        work(*d);
    });
}

} // namespace vetest
