#pragma once
// The base of every child window of the main window: bound to one node of the
// site tree (and, for a console, to its session), carrying the site commands
// of its menu, shown as a tab of the main window.

#include "shell/KShellInterfaces.h"

#include <QIcon>
#include <QWidget>

class KProxy;
class QMdiSubWindow;

// What a console tab shows: its lamps and meter, and its blinking label.
struct KTabIndicators {
    bool transmit = false;
    bool receive = false;
    int meter = 0; // 0..12
    bool blink = false;
    QString label;
};

class KWSWorksheet : public QWidget, public KCommandTarget {
    Q_OBJECT
public:
    explicit KWSWorksheet(QWidget *parent = nullptr);

    // Binds the session's site (the session's site must be a site node).
    bool AttachProxy(KProxy *proxy);
    bool AttachModel(KSiteNode *model);
    void SetTitle(const QString &title);
    void UpdateTitle();
    QString Caption() const;

    void SetSubtitle(const QString &subtitle) { m_subtitle = subtitle; }
    void SetModified(bool modified);
    bool IsModified() const { return m_modified; }
    void SetSmallIcon(const QIcon &icon) { m_smallIcon = icon; }
    QIcon SmallIcon() const { return m_smallIcon; }

    KProxy *GetProxy() const { return m_proxy; }
    KSiteNode *GetModel() const { return m_model; }
    QString GetTitle() const { return m_title; }

    // The menu this window brings along when it becomes active.
    int MenuId() const { return m_menuId; }
    void SetMenuId(int id) { m_menuId = id; }
    // The sub-window that holds this worksheet in the main window.
    QMdiSubWindow *SubWindow() const;

    // A window of fields and buttons (settings) or of one text (a report)
    // opens at the size its content asks for, as far as the work area allows.
    void SetOpensAtContentSize(bool on) { m_contentSize = on; }
    bool OpensAtContentSize() const { return m_contentSize; }
    // The size such a window opens at when its content needs no more.
    void SetOpeningSize(const QSize &size) { m_openingSize = size; }
    QSize OpeningSize() const { return m_openingSize; }

    // A console overrides this to have its tab drawn with lamps.
    virtual bool GetTabIndicators(KTabIndicators &indicators) const
    {
        (void)indicators;
        return false;
    }

    bool UpdateCommand(int id, KCmdState &state) override;
    bool OnCommand(int id) override;

protected:
    // Builds the window's views; a failure makes the factory destroy the window.
    virtual bool InitializeViews() { return true; }

private:
    bool m_modified = false;
    bool m_contentSize = false;
    QSize m_openingSize;
    KProxy *m_proxy = nullptr;
    KSiteNode *m_model = nullptr;
    QString m_title;
    QString m_subtitle;
    QIcon m_smallIcon;
    int m_menuId = 0;
};
