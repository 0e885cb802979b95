#pragma once
// The modeless "please wait" box shown while a long operation holds the window:
// three centred lines, no caption, centred over its parent.

#include <QDialog>

class QLabel;

class KWaitFDDlg : public QDialog {
    Q_OBJECT
public:
    explicit KWaitFDDlg(QWidget *parent = nullptr);
    ~KWaitFDDlg() override;

    bool CreateModeless(QWidget *parent = nullptr);
    // Middle line = text; top and bottom emptied.
    void SetMessage(const QString &text);
    void SetMessages(const QString &middle, const QString &top, const QString &bottom);

    QString topText() const { return m_top; }
    QString middleText() const { return m_middle; }
    QString bottomText() const { return m_bottom; }
    // Hidden by its owner (also while it stands aside): the wait is over.
    void setVisible(bool visible) override;
    // Its wait runs: shown, or standing aside for a box.
    bool IsWaiting() const { return isVisible() || (m_waiting && m_aside); }

protected:
    // A box or dialog that comes up while the wait runs: the wait box steps
    // aside, so that nothing of it stays behind the box, and comes back when
    // the last one has gone, unless its wait ended meanwhile.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();
    void placeOverParent();
    void comeUp();
    void endWait();

    QString m_top, m_middle, m_bottom;
    QLabel *m_topLabel = nullptr;
    QLabel *m_middleLabel = nullptr;
    QLabel *m_bottomLabel = nullptr;
    bool m_created = false;
    bool m_waiting = false;  // shown by CreateModeless and not yet closed by its owner
    bool m_stepping = false; // hiding itself for a box
    bool m_aside = false;
};
