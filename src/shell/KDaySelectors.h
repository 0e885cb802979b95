#pragma once
// The two small modal selectors of the console's value editing: a set of
// weekdays and a set of named bits.

#include <QDialog>
#include <QStringList>

class QCheckBox;

class DOWSelector : public QDialog {
    Q_OBJECT
public:
    explicit DOWSelector(QWidget *parent = nullptr);
    // Bit 0 Sunday .. bit 6 Saturday; higher bits are ignored.
    void SetDays(quint8 mask);
    quint8 GetDays() const;

private:
    QCheckBox *m_boxes[7] = {};
};

class KUIBitmapSelection : public QDialog {
    Q_OBJECT
public:
    explicit KUIBitmapSelection(QWidget *parent = nullptr);
    void SetSelection(const QString &title, const QStringList &names, quint16 value);
    // The value from the boxes, with the bits of unnamed boxes as they came.
    quint16 GetSelectionMask();

    QCheckBox *box(int n) const { return m_boxes[n]; }

private:
    void showEvent(QShowEvent *event) override;
    void fill();

    QString m_title;
    QStringList m_names;
    quint16 m_value = 0;
    quint16 m_preserved = 0;
    bool m_filled = false;
    QCheckBox *m_boxes[16] = {};
};
