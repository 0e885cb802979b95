/*
 * Walks the user through filling an existing node, one form to a page, and writes each form into
 * the node as its page is left. A form reports edits through a callback, the page remembers that
 * something changed, and leaving it forwards checks the entries before applying them. The
 * connection page is added for sites alone.
 */
#include "sitedb/KPropWzd.h"

#include "sitedb/KPropFrame.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

KPropWzdGeneralInfo::KPropWzdGeneralInfo(KSysModel *node, QWidget *parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("347"));
    auto *layout = new QVBoxLayout(this);
    m_form = new KGeneralInfoForm(node, true, this);
    m_form->onChanged = [this] { m_changed = true; };
    layout->addWidget(m_form);
    const bool site = node->GetNodeType() == KSysModel::Site;
    // A group has no second page, so its general page offers Finish; for a site it offers Next.
    setFinalPage(!site);
}

void KPropWzdGeneralInfo::initializePage()
{
    m_form->NameEdit()->selectAll();
    m_form->NameEdit()->setFocus();
}

bool KPropWzdGeneralInfo::validatePage()
{
    if (!m_form->NameIsValid(true))
        return false;
    // A refused name has returned by now, so the node keeps its values and the wizard stays on
    // this page.
    if (m_form->Differs() || m_changed)
        m_form->Apply();
    m_changed = false;
    return true;
}

KPropWzdConnection::KPropWzdConnection(KSysSiteModel *site, QWidget *parent) : QWizardPage(parent), m_site(site)
{
    setObjectName(QStringLiteral("346"));
    auto *layout = new QVBoxLayout(this);
    m_form = new KConnectionForm(site, true, this);
    m_form->onChanged = [this] { m_changed = true; };
    layout->addWidget(m_form);
    setFinalPage(true);
}

void KPropWzdConnection::initializePage()
{
    m_form->Load();
    // Devices this computer lacks: the step shows usable ones and counts as changed.
    if (!m_form->LoadDeviceSelection())
        m_changed = true;
}

bool KPropWzdConnection::store()
{
    // An untouched step passes unchecked. Substituted devices set the flag in initializePage, so
    // they are validated and applied even if the user edits nothing.
    if (!m_changed)
        return true;
    if (!m_form->Validate())
        return false;
    m_form->Apply();
    // Cleared after Apply: a refused entry leaves the step marked, and the next attempt checks it
    // again.
    m_changed = false;
    return true;
}

bool KPropWzdConnection::validatePage()
{
    return store();
}

void KPropWzdConnection::cleanupPage()
{
    // The wizard cleans its pages up on Cancel too: what it stores goes with
    // the node, and nothing is checked there.
    const auto *parent = qobject_cast<const KPropWzd *>(wizard());
    if (parent && parent->IsCancelling())
        return;
    store();
}

KPropWzd::KPropWzd(KSysModel *node, QWidget *parent) : QWizard(parent)
{
    setObjectName(QStringLiteral("KPropWzd"));
    setWindowTitle(QStringLiteral("Wizard"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    m_general = new KPropWzdGeneralInfo(node, this);
    addPage(m_general);
    if (auto *site = dynamic_cast<KSysSiteModel *>(node)) {
        m_connection = new KPropWzdConnection(site, this);
        addPage(m_connection);
    }
    // Back shows a page again without initialising it: the title and size follow here.
    connect(this, &QWizard::currentIdChanged, this, &KPropWzd::onPageShown);
}

void KPropWzd::onPageShown()
{
    if (!m_connection)
        setWindowTitle(QStringLiteral("Add New Group"));
    else if (currentPage() == m_connection)
        setWindowTitle(QStringLiteral("Add New Site - step 2 of 2"));
    else
        setWindowTitle(QStringLiteral("Add New Site - step 1 of 2"));
    QSize size = sizeHint();
    if (const QScreen *shownOn = screen())
        size = size.boundedTo(shownOn->availableGeometry().size());
    resize(size);
}

void KPropWzd::done(int result)
{
    // Set before the base call, because the pages are cleaned up inside it and cleanupPage reads
    // the flag there.
    m_cancelling = result == QDialog::Rejected;
    QWizard::done(result);
    m_cancelling = false;
}
