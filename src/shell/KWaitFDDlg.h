#pragma once
// The modeless "please wait" box shown while a long operation holds the window:
// three centred lines, no caption, centred over its parent.

#include <QDialog>

class QLabel;

class KWaitFDDlg : public QDialog {
    Q_OBJECT
public:
    explicit KWaitFDDlg(QWidget *parent = nullptr);

    bool CreateModeless(QWidget *parent = nullptr);
    // Middle line = text; top and bottom emptied.
    void SetMessage(const QString &text);
    void SetMessages(const QString &middle, const QString &top, const QString &bottom);

    QString topText() const { return m_top; }
    QString middleText() const { return m_middle; }
    QString bottomText() const { return m_bottom; }

private:
    void refresh();
    void placeOverParent();

    QString m_top, m_middle, m_bottom;
    QLabel *m_topLabel = nullptr;
    QLabel *m_middleLabel = nullptr;
    QLabel *m_bottomLabel = nullptr;
    bool m_created = false;
};
