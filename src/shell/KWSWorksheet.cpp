/*
 * Ties a child window to a node of the site tree, keeps its caption current and answers its menu
 * commands. Attaching stores the proxy and node, takes the title from the node and then calls
 * InitializeViews, where a subclass builds its content. Title and modified changes end in
 * UpdateTitle, which gives the window and its MDI sub-window the same caption.
 */
#include "shell/KWSWorksheet.h"

#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "shell/KCommandIds.h"

#include <QApplication>
#include <QMdiSubWindow>

KWSWorksheet::KWSWorksheet(QWidget *parent) : QWidget(parent) {}

bool KWSWorksheet::AttachProxy(KProxy *proxy)
{
    // Stored before AttachModel runs, so that an InitializeViews override can already use
    // GetProxy. With a null proxy, or a site that is not a KSiteNode, the model becomes null and
    // InitializeViews is still called.
    m_proxy = proxy;
    auto *node = proxy ? dynamic_cast<KSiteNode *>(proxy->getSite()) : nullptr;
    return AttachModel(node);
}

bool KWSWorksheet::AttachModel(KSiteNode *model)
{
    m_model = model;
    m_title = model ? model->GetName() : QString();
    if (!m_smallIcon.isNull())
        setWindowIcon(m_smallIcon);
    UpdateTitle();
    return InitializeViews();
}

void KWSWorksheet::SetTitle(const QString &title)
{
    m_title = title;
    UpdateTitle();
}

void KWSWorksheet::SetModified(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    UpdateTitle();
}

QString KWSWorksheet::Caption() const
{
    // Title "Alpha", subtitle "Log" and the modified flag give "Alpha - Log*"; an empty subtitle
    // drops the dash as well.
    QString caption = m_title;
    if (!m_subtitle.isEmpty())
        caption += QStringLiteral(" - ") + m_subtitle;
    if (m_modified)
        caption += QLatin1Char('*');
    return caption;
}

void KWSWorksheet::UpdateTitle()
{
    const QString caption = Caption();
    setWindowTitle(caption);
    if (QMdiSubWindow *sub = SubWindow()) {
        sub->setWindowTitle(caption);
        if (!m_smallIcon.isNull())
            sub->setWindowIcon(m_smallIcon);
    }
}

QMdiSubWindow *KWSWorksheet::SubWindow() const
{
    for (QWidget *p = parentWidget(); p; p = p->parentWidget())
        if (auto *sub = qobject_cast<QMdiSubWindow *>(p))
            return sub;
    return nullptr;
}

bool KWSWorksheet::UpdateCommand(int id, KCmdState &state)
{
    // Commands other than the settings need a node of type Site. Without one they are reported as
    // disabled but still return true, because the result only tells whether the id is handled
    // here.
    KSiteNode *site = m_model && m_model->GetNodeType() == KSiteNode::Site ? m_model : nullptr;
    switch (id) {
    case KCmd::ID_DOWNLOAD:
        state.enabled = site && site->CanConnectNow();
        state.checkable = true;
        state.checked = site && site->IsDownloading();
        return true;
    case KCmd::ID_MONITOR:
        state.enabled = site && site->CanConnectNow();
        state.checkable = true;
        state.checked = site && site->IsMonitoring();
        return true;
    case KCmd::ID_VIEW_LOGS:
        state.enabled = site && site->HasLogDataCached();
        state.checkable = true;
        state.checked = site && site->IsGraphShown();
        return true;
    case KCmd::ID_SETTINGS:
        state.enabled = m_model != nullptr;
        state.checkable = true;
        state.checked = m_model && m_model->IsSettingsOpen();
        return true;
    case KCmd::ID_STATUS_REPORT:
        state.enabled = site && site->HasLogDataCached();
        return true;
    default:
        return false;
    }
}

bool KWSWorksheet::OnCommand(int id)
{
    // The conditions of UpdateCommand are tested again, so a command that arrives while disabled
    // does nothing yet counts as handled.
    KSiteNode *site = m_model && m_model->GetNodeType() == KSiteNode::Site ? m_model : nullptr;
    switch (id) {
    case KCmd::ID_DOWNLOAD:
        if (site && site->CanConnectNow())
            site->Download();
        return true;
    case KCmd::ID_MONITOR:
        if (site && site->CanConnectNow())
            site->Monitor();
        return true;
    case KCmd::ID_VIEW_LOGS:
        if (site && site->HasLogDataCached())
            site->ViewLogs();
        return true;
    case KCmd::ID_SETTINGS:
        if (m_model)
            m_model->OpenSettings();
        return true;
    case KCmd::ID_STATUS_REPORT:
        if (site && site->HasLogDataCached())
            site->ViewStatusReport();
        return true;
    default:
        return false;
    }
}
