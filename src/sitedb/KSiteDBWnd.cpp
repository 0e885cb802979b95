/*
 * Shows a site database as a tree with a button bar and runs the commands that open, create, edit
 * and close it. Tree rows hold raw pointers to model nodes and m_items leads from a node back to
 * its row, so the two must be kept in step. Commands pass through UpdateCommand, which says what
 * is possible, and OnCommand, which acts on the selected node. A close or delete that must wait
 * for sessions, boxes or dialogs is repeated by m_timer; m_action names the one action waiting,
 * and m_pendingOpen or m_pendingNew what follows it.
 */
#include "sitedb/KSiteDBWnd.h"

#include "comm/KPortTables.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"
#include "shell/CKYVAApp.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/KWSWorksheet.h"
#include "shell/KWaitFDDlg.h"
#include "sitedb/KClosePlan.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KPropWzd.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QToolButton>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

using namespace KCmd;

namespace {

const QString kNoDatabase = QStringLiteral("No database is open.");
const QString kCaption = QStringLiteral("Zenthora");

// Held in a function static, so it exists whenever it is first asked for. While it is empty,
// askFile runs the real dialog.
KSiteDBWnd::FileDialogHook &fileHook()
{
    static KSiteDBWnd::FileDialogHook hook;
    return hook;
}

// The database dialogs (open and new) list databases, not their backups: a
// backup is opened only by typing its name.
class HideBackupsProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        // With any other source model there are no file names to judge, so nothing is hidden.
        if (!files)
            return true;
        const QModelIndex index = files->index(row, 0, parent);
        // Folders pass whatever their name, so that the user can still walk into one that is named
        // like a backup.
        return files->isDir(index) || !KSiteDatabase::IsBackupPath(files->fileName(index));
    }
};

KSiteDBWnd::WizardHook &wizardHook()
{
    static KSiteDBWnd::WizardHook hook;
    return hook;
}

// The User Default Trace Settings window edits the root record: it never
// outlives the database.
void closeTraceDefaults()
{
    if (KSiteTraceSettingsWindow *window = KSiteTraceSettingsWindow::instance())
        window->Close();
}

// The application's frame functions take a non-const KSiteNode, while several callers here hold a
// const node; the cast bridges the two.
KSiteNode *asNode(const KSysModel &node)
{
    return const_cast<KSiteNode *>(static_cast<const KSiteNode *>(&node));
}

KWSWorksheet *settingsFrame(const KSysModel &node)
{
    CKYVAApp *app = CKYVAApp::instance();
    // Null both when there is no application object and when the node has no window; callers treat
    // the two alike.
    return app ? app->FindFrame(asNode(node)) : nullptr;
}

KPropFrame *propertiesWindowOf(const KSysModel &node)
{
    return dynamic_cast<KPropFrame *>(settingsFrame(node));
}

// Calls fn for the site itself or, below a group, for each site in tree order. A site is not
// searched further. The node must not be null, and fn must not add or remove nodes, since the
// child lists are being walked.
void walkSites(KSysModel *node, const std::function<void(KSysSiteModel *)> &fn)
{
    if (auto *site = dynamic_cast<KSysSiteModel *>(node)) {
        fn(site);
        return;
    }
    for (const auto &child : node->Children())
        walkSites(child.get(), fn);
}

// Whether a session of the tree is still busy (ending, or asking its user).
bool sessionsBusy(KSysModel *root)
{
    // A site without a session counts as at rest. The root must not be null.
    bool busy = false;
    walkSites(root, [&busy](KSysSiteModel *site) {
        if (KProxy *session = site->GetSession())
            busy = busy || !session->isIdle();
    });
    return busy;
}

} // namespace

// Turns the status texts, which use line breaks, tabs and a <justify> tag, into rich text for a
// tip. The surrounding <qt> makes Qt take the string as rich text even when it holds no other tag.
QString KitHtmlToRichText(const QString &html)
{
    QString text = html;
    text.replace(QLatin1String("<justify>"), QLatin1String("<p align=\"justify\">"));
    text.replace(QLatin1String("</justify>"), QLatin1String("</p>"));
    // Must come before the single newline: "a\r\nb" becomes "a<br>b", while the other order would
    // leave the CR in the text.
    text.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // Rich text collapses white space, so a tab is spelled out as four spaces that do not break.
    text.replace(QLatin1Char('\t'), QLatin1String("&nbsp;&nbsp;&nbsp;&nbsp;"));
    return QStringLiteral("<qt>") + text + QStringLiteral("</qt>");
}

// ---------------------------------------------------------------- tree control

KSiteDBTreeCtrl::KSiteDBTreeCtrl(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("1120"));
    header()->hide();
    setColumnCount(1);
    setRootIsDecorated(true);
    setFrameShape(QFrame::StyledPanel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(23, 15));
    // Makes the tree raise customContextMenuRequested, on which wireTree hangs the window's own
    // menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    ShowNoDatabase();
}

// Gives null for no row and for a row without node data, such as the drag placeholder or the "No
// database is open." line. The pointer itself cannot be checked here, so a row must not be asked
// for its node once that node is freed.
KSysModel *KSiteDBTreeCtrl::NodeOf(const QTreeWidgetItem *item)
{
    return item ? reinterpret_cast<KSysModel *>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem *KSiteDBTreeCtrl::ShowNoDatabase()
{
    // Before clear(), which deletes the rows that the drag and press members still point to.
    forgetAllRows();
    clear();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(0);
    auto *item = new QTreeWidgetItem(this, {QStringLiteral("No database is open.")});
    // Enabled but not selectable or editable: the line is a notice, not a node.
    item->setFlags(Qt::ItemIsEnabled);
    m_noDatabase = true;
    return item;
}

void KSiteDBTreeCtrl::PrepareForDatabase()
{
    forgetAllRows();
    clear();
    // Undoes what ShowNoDatabase switched off: labels can be edited again, and the indentation
    // shows the levels.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setIndentation(20);
    m_noDatabase = false;
}

// Says where a drop on the hovered row would go. Over a site, or a closed group that has children,
// it is the place right after that row: a site at index 2 gives its parent and index 3. Over an
// open or empty group, or a top-level row, it is the first place inside. The hovered row must not
// be null.
void KSiteDBTreeCtrl::DropTarget(QTreeWidgetItem *hovered, QTreeWidgetItem *&parent, int &index)
{
    KSysModel *node = NodeOf(hovered);
    const bool site = node && node->GetNodeType() == KSysModel::Site;
    if (hovered->parent() && (site || (!hovered->isExpanded() && hovered->childCount() > 0))) {
        parent = hovered->parent();
        index = parent->indexOfChild(hovered) + 1;
    } else {
        parent = hovered;
        index = 0;
    }
}

// Starts a drag unless one is running. A row without a parent, which is the root, and a row
// without a node are refused.
bool KSiteDBTreeCtrl::BeginDrag(QTreeWidgetItem *item)
{
    if (!item || !item->parent() || !NodeOf(item) || m_dragItem)
        return false;
    // Closed for the drag, so that its own children are not in the way as targets; endDrag opens
    // it again from this flag.
    m_dragWasExpanded = item->isExpanded() && item->childCount() > 0;
    if (m_dragWasExpanded)
        item->setExpanded(false);
    // A thin highlighted row that marks where the drop would go. It carries no node and no flags,
    // so it can be neither selected nor taken for a site or group.
    auto *placeholder = new QTreeWidgetItem;
    placeholder->setFlags(Qt::NoItemFlags);
    QFont thin = font();
    thin.setPixelSize(6);
    thin.setWeight(QFont::ExtraLight);
    placeholder->setFont(0, thin);
    placeholder->setSizeHint(0, QSize(1, 3));
    placeholder->setBackground(0, palette().highlight());
    QTreeWidgetItem *parent = item->parent();
    // Starts right behind the dragged row, so a release without a move changes nothing: with the
    // row at 2 and the mark at 3, endDrag computes 2 again.
    parent->insertChild(parent->indexOfChild(item) + 1, placeholder);
    m_placeholder = placeholder;
    m_dragItem = item;
    m_lastHovered = nullptr;
    // On the viewport: its events are the ones the mouse handlers serve; the
    // tree's own frame ignores mouse events, so a release grabbed there is lost.
    viewport()->grabMouse();
    return true;
}

void KSiteDBTreeCtrl::DragOver(QTreeWidgetItem *hovered)
{
    if (!m_dragItem || !hovered || hovered == m_placeholder || hovered == m_lastHovered)
        return;
    // Noted before the checks below, so a row that was refused as a target is not worked out again
    // with each small mouse move over it.
    m_lastHovered = hovered;
    QTreeWidgetItem *parent = nullptr;
    int index = 0;
    DropTarget(hovered, parent, index);
    // A site holds nothing, and a node never goes below itself.
    KSysModel *target = NodeOf(parent);
    if (!target || target->GetNodeType() == KSysModel::Site)
        return;
    for (QTreeWidgetItem *p = parent; p; p = p->parent())
        if (p == m_dragItem)
            return;
    QTreeWidgetItem *oldParent = m_placeholder->parent();
    const int oldIndex = oldParent->indexOfChild(m_placeholder);
    // Taking the mark out shifts the later siblings up by one, so an index behind it under the
    // same parent has to follow: from 1 to a wished 4, it goes in at 3.
    oldParent->takeChild(oldIndex);
    if (oldParent == parent && oldIndex < index)
        --index;
    parent->insertChild(index, m_placeholder);
}

void KSiteDBTreeCtrl::Drop()
{
    endDrag(true);
}

// Ends a running drag and puts nothing anywhere else; without a drag it does nothing, so callers
// need not ask first.
void KSiteDBTreeCtrl::CancelDrag()
{
    if (m_dragItem)
        endDrag(false);
}

void KSiteDBTreeCtrl::forgetAllRows()
{
    // Comes first, because ending a drag still works on the dragged row and its placeholder.
    CancelDrag();
    m_pressItem = nullptr;
    m_pressed = false;
    m_lastHovered = nullptr;
}

// Must be called before a row is deleted. It drops what the mouse handling remembers of that row
// or of a row below it, and leaves a drag elsewhere in the tree running.
void KSiteDBTreeCtrl::ForgetRows(const QTreeWidgetItem *item)
{
    const auto within = [item](const QTreeWidgetItem *row) {
        for (; row; row = row->parent())
            if (row == item)
                return true;
        return false;
    };
    // The placeholder counts as well: sitting inside the doomed row, it would be deleted with it
    // while m_placeholder still pointed there.
    if (m_dragItem && (within(m_dragItem) || within(m_placeholder)))
        CancelDrag();
    if (within(m_pressItem)) {
        m_pressItem = nullptr;
        m_pressed = false;
    }
    if (within(m_lastHovered))
        m_lastHovered = nullptr;
}

// The common end of a drag. With `drop` the row moves to the placeholder's position and onMoved
// lets the model follow; without it the row stays where it was and onDragCancelled is called.
void KSiteDBTreeCtrl::endDrag(bool drop)
{
    if (!m_dragItem)
        return;
    viewport()->releaseMouse();
    QTreeWidgetItem *dragged = m_dragItem;
    QTreeWidgetItem *placeholder = m_placeholder;
    // Cleared before the tree is touched and the callbacks run, so that whatever calls CancelDrag
    // from there finds no drag and does not end it a second time.
    m_dragItem = nullptr;
    m_placeholder = nullptr;
    m_lastHovered = nullptr;
    m_pressed = false;
    if (drop) {
        QTreeWidgetItem *parent = placeholder->parent();
        QTreeWidgetItem *oldParent = dragged->parent();
        const int oldIndex = oldParent->indexOfChild(dragged);
        // Read while both rows are still in place, then corrected for the one taken out. With the
        // row at 1 and the placeholder at 4 under one parent, the row goes in at 3, just ahead of
        // the placeholder, which is deleted next.
        int index = parent->indexOfChild(placeholder);
        oldParent->takeChild(oldIndex);
        if (oldParent == parent && oldIndex < index)
            --index;
        parent->insertChild(index, dragged);
    }
    delete placeholder;
    if (m_dragWasExpanded)
        dragged->setExpanded(true);
    // Taking a row out can move the selection to a neighbour, so the dragged row is made current
    // again.
    setCurrentItem(dragged);
    if (drop) {
        if (onMoved)
            onMoved(dragged);
    } else if (onDragCancelled) {
        onDragCancelled();
    }
}

void KSiteDBTreeCtrl::mousePressEvent(QMouseEvent *event)
{
    // During a drag any further press, with whichever button, cancels it and goes no further.
    if (m_dragItem) {
        CancelDrag();
        return;
    }
    QTreeWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && !m_noDatabase) {
        // Remembered after the base class has handled the press. Whether it becomes a drag is
        // settled in mouseMoveEvent; a press beside the rows starts nothing.
        m_pressItem = itemAt(event->position().toPoint());
        m_pressPos = event->position().toPoint();
        m_pressed = m_pressItem != nullptr;
    }
}

void KSiteDBTreeCtrl::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragItem) {
        // The viewport has grabbed the mouse, so moves outside it arrive here too; leaving it
        // gives the drag up.
        if (!viewport()->rect().contains(pos)) {
            CancelDrag();
            return;
        }
        DragOver(itemAt(pos));
        return;
    }
    // The platform's drag distance keeps a slightly shaky click from becoming a drag. m_pressed is
    // cleared before the attempt, so a refused row is not tried again at every further move.
    if (m_pressed && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressed = false;
        if (BeginDrag(m_pressItem)) {
            DragOver(itemAt(pos));
            return;
        }
    }
    QTreeWidget::mouseMoveEvent(event);
}

void KSiteDBTreeCtrl::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    // The release that ends a drag is kept from the base class, which would otherwise treat it as
    // the end of a click.
    if (m_dragItem) {
        Drop();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void KSiteDBTreeCtrl::keyPressEvent(QKeyEvent *event)
{
    // Any key ends the drag and is swallowed, so Delete pressed during a drag deletes nothing.
    if (m_dragItem) {
        CancelDrag();
        return;
    }
    if (event->key() == Qt::Key_Delete && !m_noDatabase) {
        if (onDeleteKey)
            onDeleteKey();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void KSiteDBTreeCtrl::focusOutEvent(QFocusEvent *event)
{
    // Without this the viewport would keep its mouse grab after the keyboard has gone elsewhere.
    CancelDrag();
    QTreeWidget::focusOutEvent(event);
}

// ---------------------------------------------------------------- window

void KSiteDBWnd::SetFileDialogHook(FileDialogHook hook)
{
    fileHook() = std::move(hook);
}

void KSiteDBWnd::SetWizardHook(WizardHook hook)
{
    wizardHook() = std::move(hook);
}

// Sets up three timers, of which none runs yet: m_timer starts with a deferred close or delete,
// m_idleTimer with SetupBar, m_keptTimer with the first kept click. The window also installs
// itself as the host and its schedule as the one in use, so models can call it from here on.
KSiteDBWnd::KSiteDBWnd()
{
    m_timer.setInterval(250);
    KEventGuard::Connect(&m_timer, &QTimer::timeout, this, &KSiteDBWnd::OnDeferredTick,
                         QStringLiteral("Site database"));
    // The buttons follow the selected site's state while idle.
    m_idleTimer.setInterval(500);
    connect(&m_idleTimer, &QTimer::timeout, this, &KSiteDBWnd::refreshButtons);
    m_keptTimer.setInterval(100);
    KEventGuard::Connect(&m_keptTimer, &QTimer::timeout, this, &KSiteDBWnd::runKeptClick,
                         QStringLiteral("Kept click"));
    KSiteDBHost::install(this);
    KDownloadSchedule::install(&m_schedule);
    // Made without a parent; SetupBar's layout gives it to the container later.
    m_tree = new KSiteDBTreeCtrl;
    wireTree();
}

// The timers stop first, so that no tick comes in during the teardown. Then whatever points to
// nodes is let go, and only after that is the database discarded.
KSiteDBWnd::~KSiteDBWnd()
{
    m_timer.stop();
    m_idleTimer.stop();
    m_keptTimer.stop();
    delete m_wait;
    // A tree that never got a container is still ours to delete. Otherwise it belongs to the
    // container and only its drag has to end.
    if (m_tree && !m_tree->parent())
        delete m_tree;
    else if (m_tree)
        m_tree->CancelDrag(); // while its rows' nodes are still there
    m_items.clear();
    closeTraceDefaults();
    m_db.Discard();
    // Taken back only if still ours: another schedule or host may have been installed since, and
    // must stay.
    if (KDownloadSchedule::instance() == &m_schedule)
        KDownloadSchedule::install(nullptr);
    if (KSiteDBHost::instance() == this)
        KSiteDBHost::install(nullptr);
}

// Asks for a file and returns its path, or an empty string when the user cancels. `initial` may be
// a folder or a full file path.
QString KSiteDBWnd::askFile(FileDialog kind, const QString &caption, const QString &filter, const QString &initial)
{
    // The dialog runs its own event loop, in which m_timer goes on ticking. The hold makes held()
    // true, so that a waiting close or delete does not go through underneath.
    const Hold hold(*this);
    if (fileHook())
        return fileHook()(kind, caption, filter, initial);
    QWidget *parent = m_container ? m_container->window() : nullptr;
    // Run through the message-box service, so that tests answer it as a user would.
    QFileDialog dialog(parent, caption, QString(), filter);
    // The proxy model that hides the backups works only with Qt's own dialog, not with the
    // platform's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (kind == FileDialog::NewDatabase) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (kind == FileDialog::ImportSite) {
        dialog.setDefaultSuffix(QStringLiteral("kss"));
    } else if (kind == FileDialog::NewDatabase || kind == FileDialog::OpenDatabase) {
        dialog.setDefaultSuffix(QStringLiteral("zn"));
        dialog.setProxyModel(new HideBackupsProxy(&dialog));
    }
    // A folder is merely opened, as for Open Database. A file path opens its folder and fills in
    // the name, as for the free name proposed to a new database.
    const QFileInfo start(initial);
    if (!initial.isEmpty() && start.isDir()) {
        dialog.setDirectory(initial);
    } else if (!initial.isEmpty()) {
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (zen::MessageBoxService::instance().runDialog(dialog) != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

// Builds the button bar above the tree inside the container. A second call with the same container
// does nothing, so the buttons are not made twice.
void KSiteDBWnd::SetupBar(QWidget *container)
{
    if (m_container == container)
        return;
    m_container = container;
    auto *layout = qobject_cast<QVBoxLayout *>(container->layout());
    if (!layout)
        layout = new QVBoxLayout(container);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    auto *small = new QVBoxLayout;
    small->setSpacing(0);
    struct Spec {
        int id;
        const char *text;
        QStyle::StandardPixmap icon;
    };
    const Spec specs[] = {{1213, "", QStyle::SP_FileIcon},
                          {1214, "", QStyle::SP_DirIcon},
                          {1216, "Monitor", QStyle::SP_ComputerIcon},
                          {1215, "Down- load", QStyle::SP_ArrowDown},
                          {1218, "Settings", QStyle::SP_FileDialogDetailedView},
                          {1217, "View Logs", QStyle::SP_FileDialogContentsView},
                          {1219, "Status Report", QStyle::SP_FileDialogInfoView}};
    for (const Spec &s : specs) {
        auto *button = new QToolButton(container);
        // The number becomes the object name, from which eventFilter later reads which button a
        // tip is for.
        button->setObjectName(QString::number(s.id));
        button->setIcon(container->style()->standardIcon(s.icon));
        button->setAutoRaise(true);
        // Buttons with a text are tall, with the label under the icon. Labels break at fixed
        // places: "Down- load" becomes "Down-" over "load", and "View Logs" two lines as well.
        if (*s.text) {
            QString label = QString::fromLatin1(s.text);
            label.replace(QLatin1String("- "), QLatin1String("-\n"));
            label.replace(QLatin1String("Status "), QLatin1String("Status\n"));
            label.replace(QLatin1String("View "), QLatin1String("View\n"));
            button->setText(label);
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setFixedSize(52, 56);
        } else {
            button->setFixedSize(26, 28);
        }
        button->installEventFilter(this);
        // Copied for the lambda, which outlives the table of specs.
        const int id = s.id;
        KEventGuard::Connect(button, &QToolButton::clicked, this, QStringLiteral("Command %1").arg(id), [this, id] {
            KCmdState state;
            // Asked anew at the click, because the button's look can lag behind the site by up to
            // one idle tick of 500 ms.
            if (UpdateCommand(id, state) && state.enabled)
                OnCommand(id);
            else if (KSysSiteModel *site = selectedSite(); site && (id == 1215 || id == 1216))
                // The bar had not caught up with the site: the click is not lost.
                refusedClick(*site, id == 1215 ? ID_DOWNLOAD : ID_MONITOR);
            refreshButtons();
        });
        m_buttons.insert(s.id, button);
        if (s.id == 1213 || s.id == 1214)
            small->addWidget(button);
        else
            row->addWidget(button);
        // By now both small buttons are in their column, as they come first in the table. The
        // column is put at position 0, left of the large buttons.
        if (s.id == 1214) {
            small->addStretch();
            row->insertLayout(0, small);
        }
    }
    row->addStretch();
    layout->addLayout(row);
    // From here the container owns the tree, which the destructor takes into account.
    layout->addWidget(m_tree, 1);
    m_idleTimer.start();
    // The idle timer belongs to this window, which can outlive the container; there is no bar left
    // to refresh then.
    connect(container, &QObject::destroyed, this, [this] { m_idleTimer.stop(); });
    refreshButtons();
}

// Connects the tree's callbacks and signals to the window, so that the tree itself needs to know
// nothing of the database. Called once, from the constructor.
void KSiteDBWnd::wireTree()
{
    m_tree->viewport()->installEventFilter(this);
    m_tree->onDeleteKey = [this] {
        if (m_db.IsOpen())
            DeleteSelected();
    };
    m_tree->onMoved = [this](QTreeWidgetItem *dragged) { ChangeModelParentAfterMove(dragged); };
    m_tree->onDragCancelled = [this] {
        if (KSysRootModel *root = GetRootModel())
            root->SetModifiedFlag(true);
    };
    // currentItemChanged reaches both the frame's menu and the buttons. Code that blocks the
    // tree's signals, as buildTree does, must call followSelection itself.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] {
        followSelection();
        refreshButtons();
    });
    KEventGuard::Connect(m_tree.data(), &QTreeWidget::itemChanged, this, QStringLiteral("Rename"),
                         [this](QTreeWidgetItem *item) {
                             KSysModel *node = KSiteDBTreeCtrl::NodeOf(item);
                             // itemChanged is also raised for a new icon or another change of the
                             // row. Only a text that differs from the node's name is a rename.
                             if (!node || item->text(0) == node->GetName())
                                 return;
                             if (!OnLabelEdited(item, item->text(0))) {
                                 // A refused name is replaced by the node's own, with signals
                                 // blocked so that putting it back is not handled as another edit.
                                 QSignalBlocker block(m_tree);
                                 item->setText(0, node->GetName());
                             }
                         });
    // The open or closed state is noted in the node, from which buildTree sets the rows when the
    // tree is built again.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem *item) {
        if (KSysModel *node = KSiteDBTreeCtrl::NodeOf(item))
            node->SetExpanded(true);
    });
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem *item) {
        if (KSysModel *node = KSiteDBTreeCtrl::NodeOf(item))
            node->SetExpanded(false);
    });
    KEventGuard::Connect(m_tree.data(), &QWidget::customContextMenuRequested, this, QStringLiteral("Context menu"),
                         [this](const QPoint &pos) { ContextMenuAt(m_tree->viewport()->mapToGlobal(pos)); });
    // A label edit starts from F2, a click on the selected item or Rename.
    connect(m_tree->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { m_editing = false; });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem *, int) {});
}

// Null for an id that has no button, and before SetupBar has run.
QToolButton *KSiteDBWnd::Button(int id) const
{
    return m_buttons.value(id).data();
}

KSysRootModel *KSiteDBWnd::GetRootModel() const
{
    return m_db.GetRoot();
}

// Null without an open database, whatever row is current, so callers may take a result as a node
// of the open database.
KSysModel *KSiteDBWnd::SelectedNode() const
{
    return m_tree && m_db.IsOpen() ? KSiteDBTreeCtrl::NodeOf(m_tree->currentItem()) : nullptr;
}

// Null for a group as well as for no selection, since a dynamic_cast of null gives null. The
// command code relies on this one test for both.
KSysSiteModel *KSiteDBWnd::selectedSite() const
{
    return dynamic_cast<KSysSiteModel *>(SelectedNode());
}

// A node without a row is ignored and the selection stays.
void KSiteDBWnd::SelectNode(KSysModel *node)
{
    if (QTreeWidgetItem *item = m_items.value(node))
        m_tree->setCurrentItem(item);
}

// 1 to 3 stand for the type, with 1 for one not named here, and 4 is added when weekdays are set:
// a scheduled "NCVXW" site gets 7. Index 0 is left for groups.
int KSiteDBWnd::GetSiteImageIndex(KSysSiteModel *site)
{
    const QString type = site->GetSysTypeVer().GetSystemType();
    int index = 1;
    if (type == QLatin1String("NMVXL"))
        index = 2;
    else if (type == QLatin1String("NCVXW"))
        index = 3;
    if (site->HasWeekdaySet())
        index += 4;
    return index;
}

// Draws each picture once and keeps it. It must understand the numbering of GetSiteImageIndex: 0
// is the folder, 5 and up carry the clock.
QIcon KSiteDBWnd::imageFor(int index) const
{
    static QHash<int, QIcon> cache;
    if (cache.contains(index))
        return cache.value(index);
    QPixmap pm(23, 15);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {
        p.setBrush(QColor(0xE8, 0xC0, 0x50));
        p.setPen(QColor(0x90, 0x70, 0x20));
        p.drawRect(3, 4, 15, 9);
        p.drawRect(3, 2, 6, 2);
    } else {
        const QColor colours[] = {QColor(0x30, 0x70, 0xC0), QColor(0x20, 0xA0, 0x60), QColor(0xC0, 0x50, 0x30)};
        // Takes the schedule's 4 off again: 3 and 7 both give colour 2. The last remainder keeps
        // an index such as 4 inside the table of three colours.
        const int kind = ((index - 1) % 4) % 3;
        p.setBrush(colours[kind]);
        p.setPen(Qt::black);
        p.drawRoundedRect(2, 2, 12, 11, 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(4, 4, 8, 4);
        if (index >= 5) { // scheduled: a small clock
            p.setBrush(Qt::white);
            p.drawEllipse(14, 5, 8, 8);
            p.drawLine(18, 9, 18, 6);
            p.drawLine(18, 9, 20, 9);
        }
    }
    p.end();
    cache.insert(index, QIcon(pm));
    return cache.value(index);
}

// Makes the row of a node and enters it in m_items. Without a parent it becomes the top row; an
// index below 0 or past the end appends it.
QTreeWidgetItem *KSiteDBWnd::addItem(KSysModel *node, QTreeWidgetItem *parent, int index)
{
    auto *item = new QTreeWidgetItem({node->GetName()});
    // Filled in before the row joins the tree, so no itemChanged is raised and nothing is mistaken
    // for a rename.
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    auto *site = dynamic_cast<KSysSiteModel *>(node);
    item->setIcon(0, imageFor(site ? GetSiteImageIndex(site) : 0));
    if (!parent)
        m_tree->insertTopLevelItem(0, item);
    else if (index < 0 || index > parent->childCount())
        parent->addChild(item);
    else
        parent->insertChild(index, item);
    m_items.insert(node, item);
    return item;
}

// Makes all rows anew from the model. The map goes first, because PrepareForDatabase deletes the
// rows it points to.
void KSiteDBWnd::buildTree()
{
    m_items.clear();
    if (!m_tree)
        return;
    m_tree->PrepareForDatabase();
    KSysRootModel *root = GetRootModel();
    if (!root)
        return;
    std::function<void(KSysModel *, QTreeWidgetItem *)> add = [&](KSysModel *node, QTreeWidgetItem *parent) {
        QTreeWidgetItem *item = addItem(node, parent);
        for (const auto &child : node->Children())
            add(child.get(), item);
        // Set after the children are there. The root is opened whatever its node says, so that the
        // first level is seen.
        item->setExpanded(node->IsExpanded() || node == root);
    };
    // Blocked while building: otherwise setting up the rows would write expansion states back into
    // the nodes and follow a selection that is not final. Callers run followSelection and
    // refreshButtons afterwards.
    QSignalBlocker block(m_tree);
    add(root, nullptr);
    m_tree->setCurrentItem(m_items.value(root));
}

void KSiteDBWnd::showNoDatabase()
{
    m_items.clear();
    if (m_tree)
        m_tree->ShowNoDatabase();
    refreshButtons();
}

// Drops what the window remembers of a node and of everything below it. The kept clicks matter as
// much as the map, since they hold the node's address and would otherwise be run on a freed site.
// The rows themselves are not deleted here.
void KSiteDBWnd::forgetItem(KSysModel *node)
{
    for (const auto &child : node->Children())
        forgetItem(child.get());
    m_items.remove(node);
    std::erase_if(m_kept, [node](const KeptClick &kept) { return kept.node == node; });
    if (m_kept.empty())
        m_keptTimer.stop();
}

// ---------------------------------------------------------------- clicks the site cannot take now

namespace {

// A modem site whose line no call holds, but which still hangs up or waits
// out its reset after the last hang-up (KComManager::kRedialWaitSeconds).
bool inModemResetWait(const KSysSiteModel &site)
{
    // A negative channel means there is no modem line to ask about.
    if (site.GetConnectionType() != KSessionSite::Modem || site.GetModemChannel() < 0)
        return false;
    const int line = site.GetModemChannel() + 64;
    const int state = KPortTables::modemState(line);
    // The line counts as busy (2) although it is neither dialling nor connected, which leaves the
    // hang-up and the reset after it. A line held by a call fails the first two tests, so a click
    // on it is not kept.
    return state != KPortTables::ModemDialling && state != KPortTables::ModemConnected && GetModemLineState(line) == 2;
}

// However the hang-up goes, a kept click is answered within this, counted
// on the line's own clock, as its reset wait is.
constexpr qint64 kKeptClickLimitSeconds = 30;

// Why the site cannot take the click now, as the button's tip says it.
void tellUnavailable(KSysSiteModel &site, int id)
{
    QString why;
    // The reason comes as HTML for the button's tip. The log and the box take plain text, so the
    // tags are removed.
    site.GetAvailability(&why);
    const QString text = QStringLiteral("%1 Unavailable: %2")
                             .arg(id == ID_MONITOR ? QStringLiteral("Monitor") : QStringLiteral("Download"),
                                  QTextDocumentFragment::fromHtml(why).toPlainText());
    KActivityLog::WriteForSite(site.GetName(), text);
    zenMessageBox(text, site.GetName(), MB_OK | MB_ICONINFORMATION);
}

} // namespace

// The answer to a click that could not run: it is kept when waiting will help, otherwise the user
// is told why. Either way the click leaves a trace.
void KSiteDBWnd::refusedClick(KSysSiteModel &site, int id)
{
    if (!keepClick(site, id))
        tellUnavailable(site, id);
}

bool KSiteDBWnd::hasKeptClick(const KSysModel &site) const
{
    return std::any_of(m_kept.begin(), m_kept.end(), [&site](const KeptClick &kept) { return kept.node == &site; });
}

bool KSiteDBWnd::keepClick(KSysSiteModel &site, int id)
{
    // A site that already has a click waiting keeps a further one even if its reset wait has just
    // ended, so that the second cannot overtake the first.
    if (!inModemResetWait(site) && !hasKeptClick(site))
        return false;
    m_kept.push_back({&site, id, KPortTables::nowSeconds()});
    const QString what = id == ID_MONITOR ? QStringLiteral("Monitor") : QStringLiteral("Download");
    KActivityLog::WriteForSite(site.GetName(), QStringLiteral("%1 asked for while the modem waits out its reset: "
                                                              "it starts when the wait ends.")
                                                   .arg(what));
    m_keptTimer.start();
    return true;
}

// Goes through the kept clicks every 100 ms and runs those whose wait is over. It works on a list
// that may change under it, since a command it starts can show a box or delete a site.
void KSiteDBWnd::runKeptClick()
{
    // One at a time: a click that runs under a box holds the others.
    if (m_runningKept)
        return;
    const QScopedValueRollback running(m_runningKept, true);
    for (std::size_t i = 0; i < m_kept.size();) {
        // A copy, because the entry is erased before its command runs.
        const KeptClick kept = m_kept[i];
        auto *site = dynamic_cast<KSysSiteModel *>(kept.node);
        if (!site || !isListed(site)) {
            m_kept.erase(m_kept.begin() + qsizetype(i));
            continue;
        }
        // A site's clicks run in the order given: a later one waits for an
        // earlier one, and each for the end of the reset wait.
        const bool earlier = std::any_of(m_kept.begin(), m_kept.begin() + qsizetype(i),
                                         [site](const KeptClick &other) { return other.node == site; });
        // Passed over until a later tick. A click kept at second 100 still waits at 129 if the
        // modem does, and is taken up at 130 whatever the line says.
        if (earlier ||
            (inModemResetWait(*site) && KPortTables::nowSeconds() - kept.since < kKeptClickLimitSeconds)) {
            ++i;
            continue;
        }
        // Erased before it runs: a box opened by the command lets events in, and the click must
        // not be found in the list again.
        m_kept.erase(m_kept.begin() + qsizetype(i));
        // Another session may have taken the modem meanwhile, or the wait
        // outlasted the limit: the user is told. A second click runs on the
        // link the first one opened (a download and a monitoring share it).
        if (!site->CanConnectNow())
            tellUnavailable(*site, kept.command);
        else if (kept.command == ID_MONITOR)
            site->Monitor();
        else
            site->Download();
        // What ran may have changed the list: start again from its first.
        i = 0;
    }
    // Nothing left to wait for; keepClick starts the timer again when needed.
    if (m_kept.empty())
        m_keptTimer.stop();
    refreshButtons();
}

// ---------------------------------------------------------------- tooltips and buttons

QString KSiteDBWnd::ToolTipFor(int id) const
{
    // Builds the tip for a bar button. Download and Monitor ask the site for its status whether or
    // not the button is enabled, so the tip can explain a greyed one; most others say nothing
    // while disabled.
    KSysSiteModel *site = selectedSite();
    QToolButton *button = Button(id);
    const bool enabled = button && button->isEnabled();
    QString text;
    switch (id) {
    case 1215:
    case 1216:
        if (site)
            site->GetStatusHtml(id, text);
        break;
    case 1218:
        text = site ? QStringLiteral("View this site's connection settings and other properties.")
                    : QStringLiteral("View this group's settings.");
        break;
    case 1213:
        text = enabled ? QStringLiteral("Add a new site.") : QString();
        break;
    case 1214:
        text = enabled ? QStringLiteral("Add a new group.") : QString();
        break;
    case 1217:
        text = enabled ? QStringLiteral("View this site's History and Event logs.") : QString();
        break;
    case 1219:
        text = enabled ? QStringLiteral("View this site's status report from the last download.") : QString();
        break;
    default:
        break;
    }
    // An empty text stays empty rather than being wrapped in tags, as eventFilter hides the tip on
    // an empty string.
    return text.isEmpty() ? text : KitHtmlToRichText(text);
}

QString KSiteDBWnd::TreeToolTipAt(const QPoint &viewportPos) const
{
    // No tips during a drag, when the row under the pointer is a target and not something being
    // read about.
    if (!m_tree || m_tree->IsDragging())
        return {};
    // Groups, the placeholder and the empty area all end up null here and have no tip.
    auto *site = dynamic_cast<KSysSiteModel *>(KSiteDBTreeCtrl::NodeOf(m_tree->itemAt(viewportPos)));
    if (!site)
        return {};
    QString text;
    site->GetStatusHtml(0, text);
    return KitHtmlToRichText(text);
}

// Serves the tips of the bar and the tree, whose viewport it also watches; other events pass
// through untouched.
bool KSiteDBWnd::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QString text;
        // The event's position is relative to the watched widget. That widget is the viewport, so
        // it can go to itemAt as it is.
        if (m_tree && watched == m_tree->viewport())
            text = TreeToolTipAt(help->pos());
        else if (auto *button = qobject_cast<QToolButton *>(watched))
            text = ToolTipFor(button->objectName().toInt());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, qobject_cast<QWidget *>(watched));
        // Handled even when there is nothing to show, so that the widget does not bring up a tip
        // of its own.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Brings the bar in line with UpdateCommand. It runs on the idle timer because a site's state
// changes without any event reaching this window, and after commands so that their effect shows at
// once.
void KSiteDBWnd::refreshButtons()
{
    const std::pair<int, int> map[] = {{1213, ID_NEW_SITE},     {1214, ID_NEW_GROUP}, {1215, ID_DOWNLOAD},
                                       {1216, ID_MONITOR},      {1217, ID_VIEW_LOGS}, {1218, ID_SETTINGS},
                                       {1219, ID_STATUS_REPORT}};
    for (const auto &[button, command] : map) {
        KCmdState state;
        const bool handled = UpdateCommand(command, state);
        // A command that is not handled greys its button, and a button not made yet is skipped.
        if (QToolButton *b = Button(button))
            b->setEnabled(handled && state.enabled);
    }
}

// ---------------------------------------------------------------- commands

int KSiteDBWnd::UpdateMenuForSelection()
{
    // Besides giving the menu, this marks the selected site's port as ready; MenuForSelection is
    // the one to call for an answer without that effect.
    if (KSysSiteModel *site = selectedSite())
        site->MarkComPortReady();
    return MenuForSelection();
}

int KSiteDBWnd::MenuForSelection() const
{
    if (!m_db.IsOpen())
        return MenuNoDatabase;
    return selectedSite() ? MenuSite : MenuGroup;
}

// Switches the main window's menu to fit the selection, but only if this window is the one the
// frame shows as its site database.
void KSiteDBWnd::followSelection()
{
    const int menu = UpdateMenuForSelection();
    CMainFrame *frame = CMainFrame::instance();
    if (frame && frame->SiteDatabaseWindow() == this)
        frame->SelectFrameMenu(menu);
}

// Says whether the id belongs to this window and, in state, whether it can run now. It is called
// on every idle tick, so it must stay quick and must not show anything.
bool KSiteDBWnd::UpdateCommand(int id, KCmdState &state)
{
    if (id >= IDC_BAR_FIRST && id <= IDC_BAR_LAST) {
        static const QHash<int, int> map = {{1213, ID_NEW_SITE},     {1214, ID_NEW_GROUP}, {1215, ID_DOWNLOAD},
                                            {1216, ID_MONITOR},      {1217, ID_VIEW_LOGS}, {1218, ID_SETTINGS},
                                            {1219, ID_STATUS_REPORT}};
        // A bar button is answered as the menu command it stands for, so the two cannot disagree.
        // The same table stands in OnCommand and refreshButtons and has to change with them.
        return UpdateCommand(map.value(id), state);
    }
    const bool open = m_db.IsOpen();
    KSysModel *node = SelectedNode();
    KSysSiteModel *site = selectedSite();
    switch (id) {
    case ID_NEW_DB:
    case ID_OPEN_DB:
    case ID_IMPORT_SITE:
    case ID_RENAME:
    case ID_COLLAPSE:
    case ID_EXPAND:
        // Importing a site needs an open database, and renaming, collapsing and expanding need a
        // node. New and Open are offered even while a deferred action waits; their commands refuse
        // then with a box.
        state.enabled = id == ID_IMPORT_SITE ? open : true;
        if (id == ID_RENAME || id == ID_COLLAPSE || id == ID_EXPAND)
            state.enabled = node != nullptr;
        return true;
    case ID_CLOSE_DB:
    case ID_DB_PASSWORD:
    case ID_NEW_GROUP:
    case ID_NEW_SITE:
        state.enabled = open;
        return true;
    case ID_DELETE:
        // The root is the one node without a parent and cannot be deleted.
        state.enabled = open && node && node->GetParent();
        return true;
    case ID_SETTINGS:
        state.enabled = open && node;
        state.checkable = true;
        // The check mark shows that the node's settings window is already open.
        state.checked = node && HasSettingsWindow(*node);
        return true;
    case ID_MONITOR:
        // A click kept for the modem's reset wait is taken: shown enabled.
        state.enabled = site && (site->CanConnectNow() || inModemResetWait(*site) || hasKeptClick(*site));
        state.checkable = true;
        state.checked = site && site->IsMonitoring();
        return true;
    case ID_DOWNLOAD:
        // Downloading from the bar: the site must be able to connect now, or
        // once its modem's reset wait has passed.
        state.enabled = site && !site->IsDownloading() &&
                        (site->CanConnectNow() || inModemResetWait(*site) || hasKeptClick(*site));
        return true;
    case ID_STATUS_REPORT:
        state.enabled = site && site->HasStatusReport();
        return true;
    case ID_VIEW_LOGS:
        state.enabled = site && site->HasLogDataCached();
        return true;
    case ID_IMPORT_HISTORY:
        state.enabled = site != nullptr;
        return true;
    default:
        return false;
    }
}

// Runs a command on the node selected now. It returns false only for an id it does not know, not
// when the command was refused or cancelled. The state is not checked here in general, so a caller
// other than the menu or bar must reckon with that.
bool KSiteDBWnd::OnCommand(int id)
{
    if (id >= IDC_BAR_FIRST && id <= IDC_BAR_LAST) {
        static const QHash<int, int> map = {{1213, ID_NEW_SITE},     {1214, ID_NEW_GROUP}, {1215, ID_DOWNLOAD},
                                            {1216, ID_MONITOR},      {1217, ID_VIEW_LOGS}, {1218, ID_SETTINGS},
                                            {1219, ID_STATUS_REPORT}};
        return OnCommand(map.value(id));
    }
    KSysModel *node = SelectedNode();
    KSysSiteModel *site = selectedSite();
    switch (id) {
    case ID_NEW_DB:
        NewSiteDatabase(true);
        break;
    case ID_OPEN_DB: {
        // Refused before the file dialog, so the user does not choose a file for nothing.
        if (m_timer.isActive()) {
            refuseWhileDeferred();
            break;
        }
        // Starts in the folder of the database last chosen here, or in the data folder if there
        // was none.
        QString folder = m_lastFolder.isEmpty() ? zen::Paths::appDataFolder() : m_lastFolder;
        const QString path = askFile(FileDialog::OpenDatabase, QStringLiteral("Open Database"),
                                     QStringLiteral("Database Files (*.zn)"), folder);
        if (path.isEmpty())
            break;
        // Opening the open file again would first close it, ending its sessions for no gain.
        if (m_db.IsOpen() && QFileInfo(path).absoluteFilePath() == m_db.GetPath()) {
            zenMessageBox(QStringLiteral("Database is already open"), QStringLiteral("Open Database"),
                          MB_OK | MB_TASKMODAL);
            break;
        }
        m_lastFolder = QFileInfo(path).absolutePath();
        OpenSiteDatabase(path);
        break;
    }
    case ID_CLOSE_DB:
        CloseSiteDatabase(FollowCloseCommand);
        break;
    case ID_DB_PASSWORD:
        if (KSysRootModel *root = GetRootModel()) {
            // The password dialog runs while a close may be waiting; the hold keeps the root alive
            // until it is saved.
            const Hold hold(*this);
            root->ChangePassword();
            SaveSiteDatabase();
        }
        break;
    case ID_NEW_GROUP:
        NewNode(false);
        break;
    case ID_NEW_SITE:
        NewNode(true);
        break;
    case ID_DELETE:
        DeleteSelected();
        break;
    case ID_RENAME:
        RenameSelected();
        break;
    case ID_COLLAPSE:
    case ID_EXPAND:
        if (QTreeWidgetItem *item = m_tree->currentItem()) {
            // Goes to the bottom of the branch and sets the children before their parent. The
            // signals this raises note the new state in each node.
            std::function<void(QTreeWidgetItem *)> apply = [&](QTreeWidgetItem *i) {
                for (int c = 0; c < i->childCount(); ++c)
                    apply(i->child(c));
                i->setExpanded(id == ID_EXPAND);
            };
            apply(item);
        }
        break;
    case ID_SETTINGS:
        if (node)
            node->OpenSettings(0);
        break;
    case ID_MONITOR:
        // With a click already waiting for this site, the new one lines up behind it instead of
        // running ahead.
        if (site && hasKeptClick(*site))
            keepClick(*site, ID_MONITOR);
        else if (site && site->CanConnectNow())
            site->Monitor();
        else if (site)
            refusedClick(*site, ID_MONITOR);
        break;
    case ID_DOWNLOAD:
        // Kept behind an earlier click or until the reset wait ends. In all other cases Download
        // is called, even when CanConnectNow is false, unlike Monitor above.
        if (site && (hasKeptClick(*site) || (!site->CanConnectNow() && inModemResetWait(*site))))
            keepClick(*site, ID_DOWNLOAD);
        else if (site)
            site->Download();
        break;
    case ID_STATUS_REPORT:
        if (site)
            site->ViewStatusReport();
        break;
    case ID_IMPORT_SITE:
        ImportSite();
        break;
    case ID_IMPORT_HISTORY:
        if (site && !site->RefuseImport()) {
            // Held under its file dialog already: no download starts there
            // only to refuse the file chosen.
            site->SetImporting(true);
            const QString path = askFile(FileDialog::ImportHistory, QStringLiteral("Import History File"),
                                         QStringLiteral("History Files (*.*)"), QString());
            // The site may have gone while the dialog was open, so it is looked up before the
            // pointer is used again, be it only to take the importing mark off.
            if (!isListed(site))
                break;
            site->SetImporting(false);
            if (path.isEmpty())
                break;
            // A site waiting to be deleted takes no more history.
            if (site == m_deleteNode) {
                refuseWhileDeferred();
                break;
            }
            site->ImportHistoryFile(path);
        }
        break;
    case ID_VIEW_LOGS:
        if (site && site->HasLogDataCached())
            site->ViewLogs();
        break;
    default:
        return false;
    }
    refreshButtons();
    return true;
}

// ---------------------------------------------------------------- database

bool KSiteDBWnd::OpenSiteDatabase(const QString &path)
{
    // Opens a database, closing the open one first. False can mean three things: the file could
    // not be opened, the close was refused, or the close is waiting. In the last case
    // m_pendingOpen keeps the path and OnDeferredTick comes back here.
    if (!m_timer.isActive()) {
        // The chosen file is tried first: one that cannot be opened leaves
        // the open database as it is.
        if (m_db.IsOpen() && !KSiteDatabase::CanOpen(path))
            return false;
        m_pendingOpen = path;
    }
    if (m_db.IsOpen()) {
        const int result = closeDatabase(ActOpenDb);
        if (result == Refused) {
            // The open database stays, so the path must not be left for a later close to pick up.
            m_pendingOpen.clear();
            return false;
        }
        if (result == Deferred)
            return false;
    }
    // Copied before the member is cleared: when a tick calls this, path is a reference to
    // m_pendingOpen itself and would become empty too.
    const QString file = m_pendingOpen;
    m_pendingOpen.clear();
    showNoDatabase();
    KSiteDevices::instance().Modems(); // the device lists are read afresh
    const bool ok = m_db.Open(file);
    if (!ok) {
        showNoDatabase();
        return false;
    }
    buildTree();
    // After buildTree, so that whatever the check changes in a site finds its row.
    if (KSysRootModel *root = GetRootModel())
        walkSites(root, [](KSysSiteModel *site) { site->CheckDevices(); });
    // Boxes are brought up only when the main window can be seen behind them.
    if (m_container && m_container->window()->isVisible())
        m_db.GetReport().ShowStartupWarnings();
    followSelection();
    refreshButtons();
    return true;
}

// Finds a name, asks for another if `ask` is set, closes the open database and creates the new
// one. Everything that can be refused is refused before the close begins.
void KSiteDBWnd::NewSiteDatabase(bool ask)
{
    // One deferred action at a time.
    if (m_timer.isActive()) {
        refuseWhileDeferred();
        return;
    }
    // A free name in the data folder.
    const QString folder = zen::Paths::appDataFolder();
    if (!QDir().mkpath(folder)) {
        const QString text = QStringLiteral("Unable to create directory %1!").arg(QDir::toNativeSeparators(folder));
        KActivityLog::Write(text);
        zenMessageBox(text, kCaption, MB_OK | MB_ICONERROR);
        return;
    }
    QString path = folder + QStringLiteral("/Site Database.zn");
    // Tries "Site Database.zn", then "_01", "_02" and so on; the number is padded to two digits
    // but may grow, as in "_120". After 65535 the counter wraps to 0, which ends the search.
    for (quint16 n = 1; QFileInfo::exists(path) && n != 0; ++n)
        path = folder + QStringLiteral("/Site Database_%1.zn").arg(n, 2, 10, QLatin1Char('0'));
    if (ask) {
        path = askFile(FileDialog::NewDatabase, QStringLiteral("Create New Site Database"),
                       QStringLiteral("Database Files (*.zn)"), path);
        // The chosen name without its extension is the title; the file is title + ".zn".
        const QFileInfo chosen(path);
        // A cancelled dialog gives an empty path, and a name with nothing before its extension
        // gives no title to work with.
        if (path.isEmpty() || chosen.completeBaseName().isEmpty())
            return;
        // Only the last extension is replaced: "Plant.txt" becomes "Plant.zn" and "Plant.old.zn"
        // stays as it is.
        path = chosen.absolutePath() + QLatin1Char('/') + chosen.completeBaseName() + QStringLiteral(".zn");
    }
    const QFileInfo info(path);
    const QString title = info.completeBaseName();
    // The name is stored in the database, as the root's and its folder's: one
    // it cannot hold would come back another, that of another database's
    // folder perhaps. Refused before anything is closed.
    if (KSysModel::RefuseUnstorable(title))
        return;
    // Each database keeps its sites in a folder named after it, so that two
    // databases never share site folders.
    m_pendingNew = path;
    // For "/data/Plant.zn" the sites go to "/data/Plant".
    m_pendingNewSiteFolder = info.absolutePath() + QLatin1Char('/') + title;
    // Taken before the close, which forgets it. createPendingDatabase opens this database again if
    // the new one cannot be made.
    m_previousPath = m_db.GetPath();
    if (m_db.IsOpen()) {
        const int result = closeDatabase(ActNewDb);
        if (result == Refused)
            m_pendingNew.clear();
        if (result != Closed)
            return; // a deferred close creates it on a later tick
    }
    createPendingDatabase();
}

// Second half of NewSiteDatabase, run at once or from a later tick when the close had to wait.
void KSiteDBWnd::createPendingDatabase()
{
    // Each value is taken and cleared in one step, so a second call finds an empty path and does
    // nothing.
    const QString path = std::exchange(m_pendingNew, QString());
    const QString siteFolder = std::exchange(m_pendingNewSiteFolder, QString());
    const QString previous = std::exchange(m_previousPath, QString());
    if (path.isEmpty())
        return;
    // The old database is closed by now; without the reopening below, a failed creation would
    // leave the user with none.
    if (!m_db.CreateNew(path, siteFolder)) {
        showNoDatabase();
        if (!previous.isEmpty())
            OpenSiteDatabase(previous);
        return;
    }
    buildTree();
    followSelection();
    refreshButtons();
    // A new database starts with a new site below its root.
    NewNode(true);
    SaveSiteDatabase();
}

// Only an outright failure gives false; any other result counts as saved.
bool KSiteDBWnd::SaveSiteDatabase()
{
    return m_db.Save(false) != KSiteDatabase::SaveResult::Failed;
}

// Deletes a node and all below it, children first. True means done. False means that a node is
// busy or has refused, and m_deleteRefused tells which. After false, some children may already be
// gone.
bool KSiteDBWnd::deleteSubtree(KSysModel *node, bool deleteFiles)
{
    if (!node)
        return true;
    // Always the first child: deleting it shortens the list, so an index or iterator would not
    // hold. A failed child ends the loop at once. The children's files are not asked to be
    // removed; deleteFiles counts for the top node alone.
    while (!node->Children().empty())
        if (!deleteSubtree(node->Children().front().get(), false))
            return false;
    // A busy node is waited for as long as ticks remain. At 0 the delete goes ahead all the same.
    if (!node->IsIdle() && m_ticks > 0)
        return false;
    if (node == GetRootModel())
        return true;
    // The window edits the node and must be closed while the node still exists.
    if (HasSettingsWindow(*node))
        CloseSettings(*node);
    // The database checks that the folder is a site folder of its own before
    // anything is removed; a busy site is aborted and deleted later. A node
    // that still refuses (a session box is open on it) stays listed and is
    // tried again on the next tick, never in a loop here.
    QTreeWidgetItem *item = m_items.value(node);
    // While the row is still whole, as ForgetRows compares against it and may have to end a drag
    // on it.
    if (item && m_tree)
        m_tree->ForgetRows(item);
    if (!m_db.DeleteNode(node, deleteFiles)) {
        // Tells doDelete that this was a refusal, which ends the delete, and not a busy node, for
        // which it waits.
        m_deleteRefused = true;
        return false;
    }
    delete m_items.take(node);
    return true;
}

// True while a dialog or menu of this window or any message box is open. Code on the call stack
// below such a box may still use the nodes, so a deferred action must not free them.
bool KSiteDBWnd::held() const
{
    return m_holds > 0 || zen::MessageBoxService::openCount() > 0;
}

void KSiteDBWnd::showWaitBox()
{
    // Called at every tick of a wait. Returning here keeps it to one box and to one override
    // cursor, which finishDeferred takes off once.
    if (m_wait)
        return;
    QWidget *owner = m_container ? m_container->window() : nullptr;
    m_wait = new KWaitFDDlg(owner);
    m_wait->SetMessage(QStringLiteral("Please Wait..."));
    m_wait->CreateModeless(owner);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

// The first call starts the timer with kWaitTicks ticks of patience, and each later one uses up a
// tick. The count stops at 0, which the callers read as "wait for sessions no longer". It returns
// true in both cases.
bool KSiteDBWnd::startOrContinueDeferred(int action)
{
    if (!m_timer.isActive()) {
        m_action = action;
        m_ticks = kWaitTicks;
        m_timer.start();
    } else if (m_ticks > 0) {
        --m_ticks;
    }
    return true;
}

// Ends the wait and clears the action. It must run before any follow-up that looks at m_timer,
// such as OpenSiteDatabase, which would otherwise take the old wait for one still going on.
void KSiteDBWnd::finishDeferred()
{
    if (m_wait) {
        m_wait->close();
        delete m_wait;
        QApplication::restoreOverrideCursor();
    }
    m_timer.stop();
    m_ticks = 0;
    m_action = NoAction;
}

bool KSiteDBWnd::IsWaitBoxShown() const
{
    return m_wait && m_wait->IsWaiting();
}

// Repeats the waiting action from its top; the called method itself sees that it is not the first
// time. What should follow a close runs only when the result is Closed.
void KSiteDBWnd::OnDeferredTick()
{
    switch (m_action) {
    case ActCloseDb:
        closeDatabase(ActCloseDb);
        break;
    case ActCloseMain:
        if (closeDatabase(ActCloseMain) == Closed)
            if (CMainFrame *frame = CMainFrame::instance())
                QTimer::singleShot(0, frame, [frame] {
                    // The main window's close saves where it stands.
                    KEventGuard::Run(QStringLiteral("Exit"), [frame] { frame->close(); });
                });
        break;
    case ActDelete:
        doDelete();
        break;
    case ActNewDb:
        if (closeDatabase(ActNewDb) == Closed)
            createPendingDatabase();
        break;
    case ActOpenDb:
        if (closeDatabase(ActOpenDb) == Closed)
            OpenSiteDatabase(m_pendingOpen);
        break;
    default:
        m_timer.stop();
        break;
    }
}

// Returns Closed, Refused or Deferred. On Deferred the close goes on by the timer, and with
// FollowCloseMainWindow the main window closes after it.
int KSiteDBWnd::CloseSiteDatabase(int followUp)
{
    return closeDatabase(followUp == FollowCloseMainWindow ? ActCloseMain : ActCloseDb);
}

// One step of a close, called first by a command and then by each tick until it returns something
// other than Deferred. The questions come first, then the wait for sessions and boxes, then
// questions and saving again if there was a wait, and last the discard.
int KSiteDBWnd::closeDatabase(int action)
{
    if (!m_db.IsOpen())
        return Closed;
    // Another action is already waiting. An exit takes over a waiting plain close; a plain close
    // asked for during a waiting exit changes nothing. Any other pair is refused with a box.
    if (m_timer.isActive() && m_action != action) {
        if (m_action == ActCloseDb && action == ActCloseMain)
            m_action = ActCloseMain; // the exit follows once the database is closed
        else if (!(m_action == ActCloseMain && action == ActCloseDb)) {
            refuseWhileDeferred();
            return Refused;
        }
        return Deferred;
    }
    KSysRootModel *root = GetRootModel();
    // Must be read before startOrContinueDeferred, which starts the timer.
    const bool first = !m_timer.isActive();
    if (first) {
        if (m_tree)
            m_tree->CancelDrag();
        m_closeUnsaved = false;
        if (!closeAll(root)) {
            // closeAll may have marked the database as closing before it failed. Left on, the mark
            // would keep CheckAppointments from starting any download.
            m_db.SetClosing(false);
            return Refused;
        }
        closeTraceDefaults();
    }
    startOrContinueDeferred(action);
    // The tree stays whole while sessions end: the close may still be refused
    // at its last step, and what the user changes meanwhile is saved then.
    // Nor does it go under a box, a dialog or a menu still open on it, however
    // long that stays.
    if ((m_ticks > 0 && sessionsBusy(root)) || held()) {
        showWaitBox();
        return Deferred;
    }
    // A drag ends while its rows are still there.
    if (m_tree)
        m_tree->CancelDrag();
    // Before the questions below: a box has its own event loop, and a timer still running there
    // would start this step again from inside it. The wait box is also gone by the time the user
    // is asked.
    finishDeferred();
    // After a wait, what changed since the first step is asked and saved
    // anew (the sessions and windows that agreed ask no more).
    if (!first && !closeAll(root)) {
        // Refused at the last step: the database stays open as it is.
        m_db.SetClosing(false);
        // What was to follow the close goes with it, so that a later plain close does not open or
        // create a database nobody asks for any more.
        m_pendingNew.clear();
        m_pendingOpen.clear();
        refreshButtons();
        return Refused;
    }
    // A window opened on the root while the close waited goes before it.
    closeTraceDefaults();
    // Sessions still busy are aborted and their sites kept until they rest.
    m_db.Discard();
    // The schedule's minute timer runs as long as the database is open: a
    // close refused at its last step, after a wait, leaves it running.
    StopAutoDownloadTimer();
    m_closeUnsaved = false;
    // The rows still carry the addresses of nodes just discarded, so they are removed before
    // followSelection looks at the selection.
    showNoDatabase();
    followSelection();
    return Closed;
}

// Asks everything and then carries it out. False means the close must not go on; the caller then
// takes the closing mark off.
bool KSiteDBWnd::closeAll(KSysRootModel *root)
{
    // Every question first: a No or a Cancel to any of them leaves every
    // session and window as it was, and the database not marked closing.
    KClosePlan plan(*root, propertiesWindowOf, [this] { return saveBeforeClose(); });
    if (!plan.Ask())
        return false;
    // Set between asking and acting, because ending sessions takes time and no scheduled download
    // should start from here on.
    m_db.SetClosing(true);
    return plan.Act();
}

// Saves as part of the close plan's questions. True lets the close go on, either because the save
// worked or because the user gave the changes up.
bool KSiteDBWnd::saveBeforeClose()
{
    if (m_db.Save(false, false) != KSiteDatabase::SaveResult::Failed)
        return true;
    // A close that waited on sessions saves again at its end; the user who
    // already chose to go without the changes is not asked twice.
    if (!m_closeUnsaved) {
        // Closing would throw the change away: only the user may choose that.
        const QString text = QStringLiteral("%1\n\nClose the site database without saving these changes? Its files "
                                            "stay as they were last saved.\n\nIf you answer No, the site database "
                                            "stays open with your changes. Free some disk space or allow writing in "
                                            "its folder, then close it again.")
                                 .arg(m_db.LastError());
        // No is the default button, so a hasty Enter keeps the database open with its changes.
        if (zenMessageBox(text, kCaption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
            return false;
        // Remembered until the close ends or a new one begins, so the second save after a wait
        // does not ask again.
        m_closeUnsaved = true;
        KActivityLog::Write(QStringLiteral("The user chose to close the site database %1 without the changes that "
                                           "could not be saved.")
                                .arg(QDir::toNativeSeparators(m_db.GetPath())));
    }
    m_db.RemoveUnsavedFiles();
    return true;
}

// The one answer to commands that cannot run beside a waiting action. m_action decides whether the
// text speaks of a delete or of a close, so it must still be set.
void KSiteDBWnd::refuseWhileDeferred()
{
    const QString text =
        m_action == ActDelete
            ? QStringLiteral("A site is still being deleted: it waits for its session to end. Try again once the "
                             "\"Please Wait...\" box has gone.")
            : QStringLiteral("The site database is still being closed: it waits for its sessions to end. Try again "
                             "once the \"Please Wait...\" box has gone.");
    zenMessageBox(text, kCaption, MB_OK | MB_ICONINFORMATION);
}

// ---------------------------------------------------------------- tree commands

void KSiteDBWnd::NewNode(bool siteNode)
{
    // Adds a site or group and runs its wizard. With a site selected the new node goes beside it,
    // otherwise into the selected group or the root. It is in the model and saved before the
    // wizard starts; a cancelled wizard takes it out again.
    KSysModel *selected = SelectedNode();
    KSysRootModel *root = GetRootModel();
    if (!root)
        return;
    if (!selected)
        selected = root;
    const bool besideSite = selected->GetNodeType() == KSysModel::Site;
    KSysModel *parent = besideSite ? selected->GetParent() : selected;
    if (!parent)
        parent = root;
    std::unique_ptr<KSysModel> made;
    if (siteNode) {
        bool ok = false;
        auto site = std::make_unique<KSysSiteModel>(&m_db, *selected, &ok);
        // On failure the unfinished site is freed on return; nothing has been added to the model
        // or the tree yet.
        if (!ok) {
            zenMessageBox(QStringLiteral("Could not allocate memory for new site!"), kCaption, MB_OK | MB_ICONERROR);
            return;
        }
        made = std::move(site);
    } else {
        made = std::make_unique<KSysGroupModel>(&m_db, *selected);
        made->SetName(QStringLiteral("New Group"));
    }
    QTreeWidgetItem *parentItem = m_items.value(parent);
    // -1 appends. Beside a site it is the place after it: a selected site at index 2 puts the new
    // node at 3, in the model and in the tree alike.
    int position = -1;
    if (besideSite) {
        for (size_t i = 0; i < parent->Children().size(); ++i)
            if (parent->Children()[i].get() == selected)
                position = int(i) + 1;
    }
    // The parent owns the node from here and `made` is empty; the returned pointer is what the
    // rest works with.
    KSysModel *node = parent->AddChild(std::move(made), position);
    node->SetParent(parent);
    addItem(node, parentItem, position);
    if (!siteNode)
        root->SetModifiedFlag(true);
    SaveSiteDatabase();
    if (!besideSite && parentItem)
        parentItem->setExpanded(true);
    SelectNode(node);
    // Comes last, as a cancelled wizard deletes the node and the pointer is no longer good
    // afterwards.
    runWizard(node);
}

void KSiteDBWnd::runWizard(KSysModel *node)
{
    bool finished = false;
    {
        // The inner block ends both the hold and the wizard before the node is judged, so the
        // wizard is gone before removeUnfinished can free the node it worked on.
        const Hold hold(*this);
        KPropWzd wizard(node, m_container ? m_container->window() : nullptr);
        finished = wizardHook() ? wizardHook()(&wizard)
                                : zen::MessageBoxService::instance().runDialog(wizard) == QDialog::Accepted;
    }
    // The node may have been removed while the wizard was open; nothing below may touch it then.
    if (!isListed(node))
        return;
    if (finished) {
        // The wizard may have changed the type or the weekdays, both of which decide the picture.
        if (QTreeWidgetItem *item = m_items.value(node)) {
            auto *site = dynamic_cast<KSysSiteModel *>(node);
            item->setIcon(0, imageFor(site ? GetSiteImageIndex(site) : 0));
        }
        SaveSiteDatabase();
        refreshButtons();
        return;
    }
    removeUnfinished(node);
}

// Takes back a node that NewNode added. If the plan or the database refuses, the node simply stays
// in the tree.
void KSiteDBWnd::removeUnfinished(KSysModel *node)
{
    // A node whose wizard was cancelled has no session, window or data yet:
    // it goes at once, even while another action waits.
    KClosePlan plan(*node, propertiesWindowOf);
    if (!plan.Ask() || !plan.Act())
        return;
    // Fetched before the node is freed. After DeleteNode the node's address serves as a key to the
    // map and must not be followed.
    QTreeWidgetItem *item = m_items.value(node);
    if (item && m_tree)
        m_tree->ForgetRows(item);
    if (!m_db.DeleteNode(node, true))
        return;
    m_items.remove(node);
    delete item;
    SaveSiteDatabase();
    followSelection();
    refreshButtons();
}

// Checks and asks, then hands over to doDelete. A group must be empty, so what is deleted is a
// single node, and the root is turned down.
void KSiteDBWnd::DeleteSelected()
{
    if (m_timer.isActive()) {
        refuseWhileDeferred();
        return;
    }
    KSysModel *node = SelectedNode();
    if (!node)
        return;
    if (!node->GetParent()) {
        zenMessageBox(QStringLiteral("Cannot delete root!"), kCaption, MB_OK);
        return;
    }
    if (!node->Children().empty()) {
        zenMessageBox(QStringLiteral("You must first delete all sites within this group!"), kCaption, MB_OK);
        return;
    }
    if (auto *site = dynamic_cast<KSysSiteModel *>(node)) {
        const QString folder = site->getSiteDirectory();
        // A site that holds downloaded data is deleted only when confirmed.
        if (KLogDBMgr::DatabaseExists(folder) || QFileInfo::exists(folder + QStringLiteral("/logs.mdb"))) {
            const QString text = QStringLiteral("This will delete the directory %1 which contains all files and "
                                                "data for this site.\nAre you sure you wish to to delete site: %2?  ")
                                     .arg(QDir::toNativeSeparators(folder), site->GetName());
            // Nothing of the site starts on its own while he is asked.
            const zen::BoxAbout about({zen::boxSubject(site)});
            if (zenMessageBox(text, kCaption, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
                return;
        }
    }
    // Asks about the node's own window and session, after the question about its data. A refusal
    // leaves the node as it was.
    KClosePlan plan(*node, propertiesWindowOf);
    if (!plan.Ask() || !plan.Act())
        return;
    // Kept in a member because the delete may take several ticks, during which the selection can
    // change. The import command compares its site with it.
    m_deleteNode = node;
    if (KSysRootModel *root = GetRootModel())
        root->SetModifiedFlag(true);
    doDelete();
}

// One step of a delete, run by DeleteSelected and then by each tick. It ends in one of three ways:
// the node is gone, it has refused, or it is still busy and the wait goes on.
void KSiteDBWnd::doDelete()
{
    // A close is waiting; starting here would use up its ticks.
    if (m_timer.isActive() && m_action != ActDelete)
        return;
    startOrContinueDeferred(ActDelete);
    // Nothing new starts on what waits to be deleted: it would keep the
    // delete waiting, or be cut off by it.
    if (m_deleteNode)
        walkSites(m_deleteNode, [](KSysSiteModel *site) { site->SetBeingDeleted(true); });
    if (held()) {
        showWaitBox();
        return;
    }
    // Cleared for each try, so an answer from an earlier one is not read again.
    m_deleteRefused = false;
    if (deleteSubtree(m_deleteNode, true)) {
        // The node is freed by now. Left in place, the pointer would be walked by the next call.
        m_deleteNode = nullptr;
        finishDeferred();
        // Saved at once: a crash must not leave a listed site whose folder is gone.
        SaveSiteDatabase();
        UpdateMenuForSelection();
        refreshButtons();
        return;
    }
    if (m_deleteRefused) {
        // Turned down at its last step (a No to the question asked then): the
        // delete ends there and the node stays as it is, asked nothing more.
        if (isListed(m_deleteNode))
            walkSites(m_deleteNode, [](KSysSiteModel *site) { site->SetBeingDeleted(false); });
        m_deleteNode = nullptr;
        finishDeferred();
        UpdateMenuForSelection();
        refreshButtons();
        return;
    }
    // Neither deleted nor refused: the node is busy, and the next tick tries again.
    showWaitBox();
}

void KSiteDBWnd::RenameSelected()
{
    QTreeWidgetItem *item = m_tree ? m_tree->currentItem() : nullptr;
    if (!item || !KSiteDBTreeCtrl::NodeOf(item))
        return;
    // editItem returns at once. The new text arrives later through itemChanged, which leads to
    // OnLabelEdited, and closeEditor clears the flag.
    m_editing = true;
    m_tree->editItem(item, 0);
}

// Checks a typed name and gives it to the node. On false the caller writes the old name back into
// the row, so nothing here has to restore it.
bool KSiteDBWnd::OnLabelEdited(QTreeWidgetItem *item, const QString &label)
{
    KSysModel *node = KSiteDBTreeCtrl::NodeOf(item);
    if (!node)
        return false;
    if (label.isEmpty()) {
        zenMessageBox(QStringLiteral("Label cannot be left blank"), kCaption, MB_OK);
        return false;
    }
    if (KSysModel::RefuseUnstorable(label))
        return false;
    for (const QChar c : label) {
        // The first forbidden character is named and the check stops there; after it is corrected,
        // the next one is reported in its turn.
        if (KSysModel::kForbiddenNameChars.contains(c)) {
            zenMessageBox(QStringLiteral("The name cannot contain any of the following eight characters: %1.\n"
                                         "Remove or replace the \"%2\" and try again.")
                              .arg(KSysModel::kForbiddenNameChars, QString(c)),
                          kCaption, MB_OK);
            return false;
        }
    }
    // The node has the last word, so its refusal counts like those above.
    if (!node->SetName(label))
        return false;
    // A name typed here is new settings of the user's: a settings file held
    // back unread may give way to them, as it does to the settings window.
    if (auto *site = dynamic_cast<KSysSiteModel *>(node))
        site->ReleaseHeldSettings();
    SaveSiteDatabase();
    return true;
}

// Makes the model follow a row that has already been moved in the tree. The change is marked as
// modified and not written here, so it reaches the disk with a later save.
void KSiteDBWnd::ChangeModelParentAfterMove(QTreeWidgetItem *dragged)
{
    KSysModel *node = KSiteDBTreeCtrl::NodeOf(dragged);
    KSysModel *newParent = KSiteDBTreeCtrl::NodeOf(dragged->parent());
    if (!node || !newParent || !node->GetParent())
        return;
    int position = 0;
    QTreeWidgetItem *parentItem = dragged->parent();
    // Counts the rows with a node ahead of the dragged one, leaving the dragged row itself out.
    // That is its index once the node has been taken: A moved behind B and C counts 2, and goes in
    // at 2 in the list B, C.
    for (int i = 0; i < parentItem->indexOfChild(dragged); ++i)
        if (KSiteDBTreeCtrl::NodeOf(parentItem->child(i)))
            ++position;
    // The node is owned here between the two parents and is not freed on the way, so pointers to
    // it, such as the row's, stay good.
    std::unique_ptr<KSysModel> taken = node->GetParent()->TakeChild(node);
    if (!taken)
        return;
    newParent->AddChild(std::move(taken), position)->SetParent(newParent);
    if (KSysRootModel *root = GetRootModel())
        root->SetModifiedFlag(true);
}

// Builds a new site from the folder of the chosen settings file. Data files are copied first, then
// the settings are read; only a site that passes both checks after that joins the tree.
bool KSiteDBWnd::ImportSite()
{
    KSysRootModel *root = GetRootModel();
    if (!root)
        return false;
    // The file is chosen first: a cancelled dialog leaves no folder behind.
    const QString chosen = askFile(FileDialog::ImportSite, QStringLiteral("Import Site"),
                                   QStringLiteral("Site Files (*.kss syscnfg.ksw)"), QString());
    // The database may have been closed or replaced while the dialog was open, and the new site
    // must not be tied to a root that is gone.
    if (chosen.isEmpty() || root != GetRootModel())
        return false;
    bool ok = false;
    auto site = std::make_unique<KSysSiteModel>(&m_db, *root, &ok);
    const QString dest = site->getSiteDirectory();
    // Undoes an import that failed. The folder is removed with its contents only if its name and
    // place show that it is one of this database's site folders.
    auto discard = [&] {
        // Worked out before Dispose takes the site away, since the name is read from it.
        const bool safe = IsSafeSiteFolderName(site->GetFolderName()) && m_db.IsInsideSiteFolders(dest);
        KSysSiteModel::Dispose(std::move(site));
        if (safe)
            QDir(dest).removeRecursively();
    };
    if (!ok) {
        discard();
        return false;
    }
    const QString src = QFileInfo(chosen).absolutePath();
    KActivityLog::Write(QStringLiteral("Importing site from ") + QDir::toNativeSeparators(chosen));
    KActivityLog::Write(QStringLiteral("\tSrcDir:\t%1\n\tDestDir:\t%2")
                            .arg(QDir::toNativeSeparators(src), QDir::toNativeSeparators(dest)));
    // The source is only read: copies go into the new site's folder.
    const QString logs = src + QStringLiteral("/logs.mdb");
    if (KLogDBMgr::DatabaseExists(src)) {
        // The source may be open here: its copy comes through the database
        // engine, so that what its journal holds is in the copy too.
        try {
            zen::db::Database::CopyFile(KLogDBMgr::DatabasePath(src), KLogDBMgr::DatabasePath(dest));
        } catch (const std::exception &e) {
            // A log that cannot be copied does not end the import: the user is told, and the site
            // comes in without it.
            const QString text =
                QStringLiteral("The site's log database could not be copied: %1").arg(QString::fromUtf8(e.what()));
            KActivityLog::Write(text);
            zenMessageBox(text, kCaption, MB_OK | MB_ICONWARNING);
        }
    }
    if (QFileInfo::exists(logs)) {
        // QFile::copy does not overwrite, so a file already at the destination stays.
        QFile::copy(logs, dest + QStringLiteral("/logs.mdb"));
        KActivityLog::Write(QStringLiteral("\tcopying %1\\logs.mdb to %2\\logs.mdb")
                                .arg(QDir::toNativeSeparators(src), QDir::toNativeSeparators(dest)));
    }
    const QDir reports(src + QStringLiteral("/StatusReports"));
    if (reports.exists()) {
        QDir().mkpath(dest + QStringLiteral("/StatusReports"));
        // Files only; folders inside StatusReports are not followed.
        for (const QFileInfo &f : reports.entryInfoList(QDir::Files))
            QFile::copy(f.absoluteFilePath(), dest + QStringLiteral("/StatusReports/") + f.fileName());
        KActivityLog::Write(QStringLiteral("\tcopying %1\\StatusReports\\*.* to %2\\StatusReports")
                                .arg(QDir::toNativeSeparators(src), QDir::toNativeSeparators(dest)));
    }
    // 1 when the settings were read; a damaged or unreadable file adds nothing.
    if (site->LoadSettings(chosen) != 1) {
        KActivityLog::Write(QStringLiteral("Import failed!"));
        zenMessageBox(QStringLiteral("Import failed!"), kCaption, MB_OK | MB_ICONERROR);
        // Also removes the logs and reports copied above, as they lie in the new site's folder.
        discard();
        return false;
    }
    if (!site->IsSupported()) {
        // Imported sites go below the root: the path is the site's name.
        const QString text = site->ObsoleteFirmwareText(site->GetName());
        KActivityLog::Write(text);
        zenMessageBox(text, kCaption, MB_OK | MB_ICONERROR);
        discard();
        return false;
    }
    // A copy of a site is a site of its own: deleting one must never take the
    // relay authorization code of the other.
    site->TakeNewSiteId();
    // The root owns the site from here and `site` is empty, so discard must not be called any
    // more.
    KSysSiteModel *node = static_cast<KSysSiteModel *>(root->AddChild(std::move(site)));
    node->SetParent(root);
    KActivityLog::Write(QStringLiteral("\tLoaded ") + node->GetName());
    addItem(node, m_items.value(root));
    node->CheckDevices();
    root->SetModifiedFlag(true);
    node->SetModifiedFlag(true);
    SaveSiteDatabase();
    if (QTreeWidgetItem *item = m_tree->currentItem())
        item->setExpanded(true);
    SelectNode(node);
    KActivityLog::Write(QStringLiteral("\tImport completed\n"));
    return true;
}

// Lists the menu as text: "-" is a separator and a leading "!" marks an entry shown greyed.
// ContextMenuAt turns the texts into commands, so a new or changed text needs its match in the
// table there.
QStringList KSiteDBWnd::ContextMenuEntries() const
{
    if (!m_db.IsOpen())
        return {QStringLiteral("&New Site Database"), QStringLiteral("&Open Site Database")};
    KSysModel *node = SelectedNode();
    if (!node)
        return {};
    if (auto *site = dynamic_cast<KSysSiteModel *>(node)) {
        return {(site->CanConnectNow() ? QString() : QStringLiteral("!")) + QStringLiteral("&Monitor"),
                QStringLiteral("&Settings"),
                QStringLiteral("!&Import History File"),
                QStringLiteral("-"),
                QStringLiteral("&New Site"),
                QStringLiteral("New &Group"),
                QStringLiteral("-"),
                QStringLiteral("&Rename"),
                QStringLiteral("Dele&te")};
    }
    QStringList entries;
    // Collapse and Expand need something below the node, and Delete further down is left out for
    // the root.
    if (!node->Children().empty())
        entries << QStringLiteral("&Collapse") << QStringLiteral("&Expand") << QStringLiteral("-");
    entries << QStringLiteral("&Settings") << QStringLiteral("-") << QStringLiteral("&Rename") << QStringLiteral("-")
            << QStringLiteral("&New Site") << QStringLiteral("New &Group");
    if (node->GetParent())
        entries << QStringLiteral("&Delete");
    return entries;
}

void KSiteDBWnd::ContextMenuAt(const QPoint &globalPos)
{
    // The menu takes the mouse, so a drag could not be finished under it.
    m_tree->CancelDrag();
    static const QHash<QString, int> ids = {{QStringLiteral("&New Site Database"), ID_NEW_DB},
                                            {QStringLiteral("&Open Site Database"), ID_OPEN_DB},
                                            {QStringLiteral("&Monitor"), ID_MONITOR},
                                            {QStringLiteral("&Settings"), ID_SETTINGS},
                                            {QStringLiteral("&Import History File"), ID_IMPORT_HISTORY},
                                            {QStringLiteral("&New Site"), ID_NEW_SITE},
                                            {QStringLiteral("New &Group"), ID_NEW_GROUP},
                                            {QStringLiteral("&Rename"), ID_RENAME},
                                            {QStringLiteral("Dele&te"), ID_DELETE},
                                            {QStringLiteral("&Delete"), ID_DELETE},
                                            {QStringLiteral("&Collapse"), ID_COLLAPSE},
                                            {QStringLiteral("&Expand"), ID_EXPAND}};
    const QStringList entries = ContextMenuEntries();
    if (entries.isEmpty())
        return;
    QMenu menu(m_tree);
    for (QString entry : entries) {
        if (entry == QLatin1String("-")) {
            menu.addSeparator();
            continue;
        }
        const bool grayed = entry.startsWith(QLatin1Char('!'));
        // The mark is removed before the text is looked up, as the table holds the entries without
        // it.
        if (grayed)
            entry.remove(0, 1);
        QAction *action = menu.addAction(entry);
        action->setEnabled(!grayed);
        action->setData(ids.value(entry));
    }
    // 0 means that the menu was left without a choice.
    int command = 0;
    {
        // The hold ends before the command runs. If it lasted on, held() would be true inside
        // OnCommand and closing the database from there would always be deferred.
        const Hold hold(*this);
        if (QAction *chosen = menu.exec(globalPos))
            command = chosen->data().toInt();
    }
    if (command)
        OnCommand(command);
}

// ---------------------------------------------------------------- global settings

void KSiteDBWnd::ApplyGlobalSettings(int changeSet)
{
    // Passes changed global settings to every site of the open database. changeSet is a set of
    // bits, and the same value goes on to the site and to its window.
    KSysRootModel *root = GetRootModel();
    if (!root)
        return;
    walkSites(root, [changeSet](KSysSiteModel *site) {
        // Before the site and its window are told, so that they already see the site's new device.
        if (changeSet & DefaultModemChanged)
            site->FollowGlobalDevices();
        site->OnGlobalSettingsChanged(unsigned(changeSet));
        // Only a window that is open has to be brought up to date.
        if (auto *frame = dynamic_cast<KPropFrame *>(settingsFrame(*site)))
            frame->OnSettingsChanged(changeSet);
    });
}

void KSiteDBWnd::ShowDefaultTraceSettings()
{
    // The window edits the root record: it does not open while a close (which
    // frees the root) or a delete waits.
    if (m_timer.isActive()) {
        refuseWhileDeferred();
        return;
    }
    // The trace settings window belongs to the graphs; nothing to show without them.
    KSysRootModel *root = GetRootModel();
    if (root && m_db.IsOpen())
        if (KSiteTraceSettingsWindow *window = KSiteTraceSettingsWindow::instance())
            window->Show(*root);
}

// Asks for the radix point and the field delimiter in turn and stores both together at the end. A
// cancelled, empty or unstorable answer keeps that one character as it was.
void KSiteDBWnd::EditExportPreferences()
{
    KSysRootModel *root = GetRootModel();
    if (!root)
        return;
    zen::PromptRequest radix{QStringLiteral("Enter character for radix point:"), QStringLiteral("Export Preferences"),
                             QString(QLatin1Char(root->GetExportRadix())), false, 0};
    QString answer;
    // A character the root cannot store is refused with a box, never dropped silently.
    auto storable = [](QChar c, const QString &what) {
        if (KGlobalDefaults::IsStorableExportChar(c))
            return true;
        zenMessageBox(KGlobalDefaults::UnstorableExportCharText(c, what), QStringLiteral("Export Preferences"),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    };
    char newRadix = root->GetExportRadix();
    if (zen::MessageBoxService::instance().promptText(radix, answer) && !answer.isEmpty() &&
        storable(answer[0], QStringLiteral("radix point character")))
        newRadix = char(answer[0].unicode());
    char newDelimiter = root->GetExportDelimiter();
    zen::PromptRequest delim{QStringLiteral("Enter field delimiter [\\t for tab]:"),
                             QStringLiteral("Export Preferences"),
                             KGlobalDefaults::ExportCharText(QLatin1Char(newDelimiter)), false, 0};
    if (zen::MessageBoxService::instance().promptText(delim, answer) && !answer.isEmpty()) {
        // The whole answer is converted, not its first character, since a tab is typed as the two
        // characters the prompt names.
        const QChar c = KGlobalDefaults::ExportCharFromText(answer);
        if (storable(c, QStringLiteral("field delimiter")))
            newDelimiter = char(c.unicode());
    }
    // Both are kept as they were rather than stored as one character.
    if (newRadix == newDelimiter) {
        zenMessageBox(KGlobalDefaults::SameExportCharsText(QLatin1Char(newRadix)), QStringLiteral("Export Preferences"),
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    root->SetExportRadix(newRadix);
    root->SetExportDelimiter(newDelimiter);
    SaveSiteDatabase();
}

void KSiteDBWnd::ShowReportWindow()
{
    ShowReportWindow(m_db.GetReport().GetPath());
}

void KSiteDBWnd::ShowReportWindow(const QString &reportPath)
{
    // Without an application object, or before any report has been named, there is nothing to
    // show.
    if (CKYVAApp *app = CKYVAApp::instance())
        if (!reportPath.isEmpty())
            app->CreateSiteDBReportFrame(reportPath);
}

void KSiteDBWnd::CloseReportWindow()
{
    if (CKYVAApp *app = CKYVAApp::instance())
        app->CloseSiteDBReportFrame();
}

void KSiteDBWnd::RefreshLastMonitored(KSysModel &node)
{
    if (auto *frame = dynamic_cast<KPropFrame *>(settingsFrame(node)))
        if (frame->General())
            frame->General()->RefreshLastMonitored();
}

void KSiteDBWnd::RunGlobalSettings()
{
    if (CMainFrame *frame = CMainFrame::instance())
        frame->RouteCommand(ID_GLOBAL_SETTINGS);
}

void KSiteDBWnd::OpenSettings(KSysModel &node, int page)
{
    CKYVAApp *app = CKYVAApp::instance();
    if (!app)
        return;
    // A site that refuses says so itself; no window is made for it.
    if (auto *site = dynamic_cast<KSysSiteModel *>(&node); site && site->RefuseWhileHeld())
        return;
    // A window that is not a KPropFrame has no pages to choose from and is left as it opened.
    if (auto *frame = dynamic_cast<KPropFrame *>(app->CreatePropertiesFrame(asNode(node))))
        frame->SelectPage(page);
    refreshButtons();
}

// True when no window is left, including when there was none. False means that the window turned
// the close down.
bool KSiteDBWnd::CloseSettings(KSysModel &node)
{
    KWSWorksheet *frame = settingsFrame(node);
    if (!frame)
        return true;
    // Inside the main window's area the surrounding sub-window is closed, and the frame with it; a
    // frame without one is closed directly.
    QMdiSubWindow *sub = frame->SubWindow();
    return sub ? sub->close() : frame->close();
}

bool KSiteDBWnd::HasSettingsWindow(const KSysModel &node) const
{
    return settingsFrame(node) != nullptr;
}

void KSiteDBWnd::UpdateTreeIcons(KSysModel &node)
{
    // A node that has no row yet, as while it is being built, is passed over.
    if (QTreeWidgetItem *item = m_items.value(&node)) {
        auto *site = dynamic_cast<KSysSiteModel *>(&node);
        item->setIcon(0, imageFor(site ? GetSiteImageIndex(site) : 0));
    }
}

void KSiteDBWnd::SetItemLabel(KSysModel &node)
{
    if (QTreeWidgetItem *item = m_items.value(&node)) {
        // The name comes from the model, so the change must not come back through itemChanged as
        // if the user had typed it.
        QSignalBlocker block(m_tree);
        item->setText(0, node.GetName());
    }
    if (auto *frame = dynamic_cast<KPropFrame *>(settingsFrame(node)))
        frame->SetName(node.GetName());
}

void KSiteDBWnd::OpenDocument(const QString &path)
{
    CMainFrame::ShowWithDesktop(path, QStringLiteral("Status Report"));
}

// The main window's minute timer runs the schedule while a database is open.
void KSiteDBWnd::StartAutoDownloadTimer()
{
    if (CMainFrame *frame = CMainFrame::instance())
        frame->StartAutoDownloadTimer();
}

void KSiteDBWnd::StopAutoDownloadTimer()
{
    if (CMainFrame *frame = CMainFrame::instance())
        frame->StopAutoDownloadTimer();
}

void KSiteDBWnd::CheckAppointments()
{
    // A download that falls due while a close asks, or while an agreed close
    // waits, stays due: after a No it runs at the next tick, and it goes with
    // a database that closes.
    if (KClosePlan::IsAsking() || m_db.IsClosing())
        return;
    m_schedule.CheckAppointments();
}

// ---------------------------------------------------------------- root defaults

QChar KSiteDBWnd::GetExportDelimiter() const
{
    // With no database open the exports still get a usable pair: a comma here and a full stop in
    // GetRadixChar.
    return GetRootModel() ? QChar(QLatin1Char(GetRootModel()->GetExportDelimiter())) : QChar(u',');
}

void KSiteDBWnd::SetExportDelimiter(QChar c)
{
    // Without a database, or for a character the root cannot store, nothing changes and nothing is
    // shown. A database open here is changed but not saved.
    if (GetRootModel() && IsStorableExportChar(c))
        GetRootModel()->SetExportDelimiter(char(c.unicode()));
}

QChar KSiteDBWnd::GetRadixChar() const
{
    return GetRootModel() ? QChar(QLatin1Char(GetRootModel()->GetExportRadix())) : QChar(u'.');
}

void KSiteDBWnd::SetRadixChar(QChar c)
{
    if (GetRootModel() && IsStorableExportChar(c))
        GetRootModel()->SetExportRadix(char(c.unicode()));
}

QTime KSiteDBWnd::GetDefaultAutoDownloadTime() const
{
    // The stored value is a date with a time, of which only the time is used. Midnight stands in
    // when no database is open.
    return GetRootModel() ? GetRootModel()->GetDefaultAutoDownloadTime().toDateTime().time() : QTime(0, 0);
}

void KSiteDBWnd::SetDefaultAutoDownloadTime(const QTime &time)
{
    // The day is just a carrier for the time, since the root stores both; the getter ignores it.
    if (GetRootModel())
        GetRootModel()->SetDefaultAutoDownloadTime(zen::OleDateTime::fromDateTime(QDateTime(QDate(2000, 1, 1), time)));
}

// The root keeps "no modem" as an empty name; the dialog's list shows it as
// its placeholder "None", which must read back as the same choice.
QString KSiteDBWnd::GetDefaultModem() const
{
    if (!GetRootModel())
        return {};
    const QString name = GetRootModel()->GetDefaultModemName();
    return name.isEmpty() ? QStringLiteral("None") : name;
}

void KSiteDBWnd::SetDefaultModem(const QString &name)
{
    // The reverse of GetDefaultModem: "None" goes back to the empty name, so reading the setting
    // and writing it again changes nothing.
    if (GetRootModel())
        GetRootModel()->SetDefaultModem(name == QLatin1String("None") ? QString() : name);
}

int KSiteDBWnd::GetDefaultModemChannel() const
{
    // -1 when no database is open; a negative channel stands for no modem line in this code.
    return GetRootModel() ? GetRootModel()->GetDefaultModemChannel() : -1;
}

void KSiteDBWnd::SetDefaultModemChannel(int channel)
{
    if (GetRootModel())
        GetRootModel()->SetDefaultModemChannel(channel);
}
