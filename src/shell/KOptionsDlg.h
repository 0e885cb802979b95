#pragma once
// The "Global Settings" dialog: the program-wide defaults of the open site
// database's root record (default modem, default auto-download time, export
// radix and delimiter) and the relay service's host name.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class KGlobalDefaults;
class KSiteDatabaseWindow;

class KOptionsDlg : public QDialog {
    Q_OBJECT
public:
    explicit KOptionsDlg(KGlobalDefaults *root, QWidget *parent = nullptr);
    void SetSiteDBWnd(KSiteDatabaseWindow *window) { m_siteDb = window; }

    // False (with a box, nothing applied) when a field holds what the root
    // cannot store.
    bool Apply();
    bool IsModified() const { return m_modified; }

    // The modems of this computer, from the settings group "Modems" (an array
    // of name/device entries; the index is the modem's channel).
    static QList<QPair<QString, int>> ListModems();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void OnInitDialog();
    void OnModified();
    void showValues();

    KGlobalDefaults *m_root;
    KSiteDatabaseWindow *m_siteDb = nullptr;
    QComboBox *m_comPorts;
    QComboBox *m_modems;
    QLineEdit *m_initString;
    QTimeEdit *m_time;
    QLineEdit *m_radix;
    QLineEdit *m_delimiter;
    QLineEdit *m_relayHost;
    QPushButton *m_apply;
    int m_channel = 0;
    bool m_modified = false;
    bool m_timeChanged = false;
    bool m_storedModemInvalid = false;
    bool m_filling = false;
};
