#pragma once
// The settings window of a node of the site tree (General, Connection for a
// site, Notes), and the forms it shares with the new-node wizard. The forms
// edit copies; nothing reaches the node until it is applied.

#include "shell/KTabFrame.h"

#include <QWidget>
#include <functional>

class KComPortCombo;
class KModemCombo;
class KSysModel;
class KSysSiteModel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The labels of the state and post code fields for the user's locale.
void LocaleAddressLabels(QString &stateLabel, QString &postLabel);

class KGeneralInfoForm : public QWidget {
    Q_OBJECT
public:
    KGeneralInfoForm(KSysModel *node, bool wizard, QWidget *parent = nullptr);
    void Load();
    // False (with the box shown) when the name holds a forbidden character.
    bool NameIsValid(bool showBox) const;
    bool Differs() const;
    void Apply();
    void SetNameQuietly(const QString &name);
    void RefreshLastMonitored();
    QLineEdit *NameEdit() const { return m_name; }

    std::function<void()> onChanged;
    std::function<void(const QString &)> onNameChanged;

private:
    KSysModel *m_node;
    QLineEdit *m_name, *m_address, *m_city, *m_state, *m_post, *m_country, *m_contact, *m_phone;
    QLineEdit *m_lastMonitored = nullptr, *m_system = nullptr, *m_folder = nullptr;
    QString m_shownName;
    bool m_loading = false;
};

class KConnectionForm : public QWidget {
    Q_OBJECT
public:
    enum Radio { RModem = 0, RDirect = 1, RTcp = 2, RRelay = 3 };
    KConnectionForm(KSysSiteModel *site, bool wizard, QWidget *parent = nullptr);
    void Load();
    // Selects the usable devices; false when the site's own are not usable.
    bool LoadDeviceSelection();
    void EnableControls();
    // False (with the box shown) when an entry is not acceptable.
    bool Validate();
    void Apply();
    void OnConfigure();
    int SelectedRadio() const;

    std::function<void()> onChanged;

private:
    void changed();
    int speedPosition(int speed) const;

    KSysSiteModel *m_site;
    bool m_loading = false;
    QButtonGroup *m_types;
    QComboBox *m_speed;
    KComPortCombo *m_com;
    KModemCombo *m_modem;
    QCheckBox *m_rf, *m_override;
    QLineEdit *m_phone, *m_host, *m_port, *m_serial, *m_relayState;
    QPushButton *m_configure, *m_globals;
    int m_directSpeedPos = 0, m_modemSpeedPos = 0, m_comChoice = 0;
    QString m_authCode;
};

class KPropPage : public KTabPage {
    Q_OBJECT
public:
    KPropPage(int formId, class KPropFrame *frame, QWidget *form);
    QWidget *Form() const { return m_form; }
    void SetApplyEnabled(bool enabled);
    // Whether the user changed this page since it was last applied.
    bool IsPageModified() const { return m_pageModified; }
    void SetPageModified(bool modified) { m_pageModified = modified; }

private:
    QWidget *m_form;
    QPushButton *m_apply;
    bool m_pageModified = false;
};

class KPropFrame : public KTabFrame {
    Q_OBJECT
public:
    explicit KPropFrame(QWidget *parent = nullptr);
    ~KPropFrame() override;

    KSysModel *Node() const { return m_node; }
    void OnModified();
    // Applies every page; false when a page refused its entries.
    bool ApplyAll();
    void SetName(const QString &name);
    // 323: the Connection page; 0 the first.
    void SelectPage(int id);
    void OnSettingsChanged(int flags);
    bool IsFrameModified() const { return m_modified; }
    bool InvalidDevices() const { return m_invalidDevices; }
    KGeneralInfoForm *General() const { return m_general; }
    KConnectionForm *Connection() const { return m_connection; }
    QPlainTextEdit *Notes() const { return m_notes; }
    void OnOK();
    void OnCancel();
    // The close's question alone ("Settings have changed. Save changes?"),
    // for a close that asks everything before it closes anything: false on
    // Cancel or on changes that could not be applied. A Yes applies them at
    // once; the answer holds for the window's next close until forgotten.
    bool AskToClose();
    void ForgetCloseAnswer() { m_closing = false; }

protected:
    bool InitializeViews() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void closeWindow();
    void onPageModified(KPropPage *page);

    KSysModel *m_node = nullptr;
    bool m_modified = false;
    bool m_invalidDevices = false;
    bool m_closing = false;
    KGeneralInfoForm *m_general = nullptr;
    KConnectionForm *m_connection = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    // The notes as last typed within what the site database can store.
    QString m_heldNotes;
    KPropPage *m_generalPage = nullptr, *m_connectionPage = nullptr, *m_notesPage = nullptr;
    QList<KPropPage *> m_pages;
};
