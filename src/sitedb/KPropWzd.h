#pragma once
// The wizard that fills a new group or site: general information, then (for a
// site) its connection. Values reach the node as the user leaves a step.

#include <QWizard>
#include <QWizardPage>

class KSysModel;
class KSysSiteModel;
class KGeneralInfoForm;
class KConnectionForm;

class KPropWzdGeneralInfo : public QWizardPage {
    Q_OBJECT
public:
    KPropWzdGeneralInfo(KSysModel *node, QWidget *parent = nullptr);
    void initializePage() override;
    bool validatePage() override;
    KGeneralInfoForm *Form() const { return m_form; }

private:
    KGeneralInfoForm *m_form;
    bool m_changed = false;
};

class KPropWzdConnection : public QWizardPage {
    Q_OBJECT
public:
    KPropWzdConnection(KSysSiteModel *site, QWidget *parent = nullptr);
    void initializePage() override;
    bool validatePage() override;
    // Leaving backwards stores the step too.
    void cleanupPage() override;
    KConnectionForm *Form() const { return m_form; }
    bool IsChanged() const { return m_changed; }

private:
    bool store();
    KSysSiteModel *m_site;
    KConnectionForm *m_form;
    bool m_changed = false;
};

class KPropWzd : public QWizard {
    Q_OBJECT
public:
    KPropWzd(KSysModel *node, QWidget *parent = nullptr);
    KPropWzdGeneralInfo *GeneralPage() const { return m_general; }
    KPropWzdConnection *ConnectionPage() const { return m_connection; }
    void done(int result) override;
    // Cancel, Escape or the close button: the pages are cleaned up, not stored.
    bool IsCancelling() const { return m_cancelling; }

private:
    // The title and size of the page shown, whichever way the user came to it.
    void onPageShown();

    bool m_cancelling = false;
    KPropWzdGeneralInfo *m_general;
    KPropWzdConnection *m_connection = nullptr;
};
