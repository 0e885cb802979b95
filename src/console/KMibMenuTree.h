#pragma once
// The two readers of a controller type's menu-tree file: the console loader,
// which builds the tree of menu and leaf models, and the status report
// writer, which walks the file to write a report body. They belong to the
// variable information base as its menu-tree operations; they live here,
// above the data dictionary, because they build console models.

#include "console/KMTLineReader.h"

#include <QString>
#include <functional>

class KMTEntryModel;
class KMTRootModel;
class KMTSession;
class KMenuTree;

namespace KMibMenuTree {

// Bounds of what one file may build; a file beyond them is refused as damaged.
inline constexpr int kMaxMenuDepth = 64;
inline constexpr int kMaxEntries = 50000;
inline constexpr quint32 kMaxLinesRead = 2000000;
// A file that keeps raising errors (a template around a bad line) is refused
// rather than shown as an endless row of boxes.
inline constexpr int kMaxErrors = 50;

// <start folder>/resource/<MENU_TREE_FILE of the session's type and version>,
// empty when the system table names no file (reported).
QString MenuTreePath(KMTSession *session);

// Reads the session's menu-tree file into a new tree; null when the file
// cannot be opened or is malformed. The caller frees it with DeleteMenuTree.
KMTRootModel *LoadMenuTree(KMTSession *session);
KMTRootModel *LoadMenuTree(KMTSession *session, const QString &path);
// Frees an entry and, for menus, all their children first.
void DeleteMenuTree(KMTEntryModel *entry);

// Writes the body of a status report from the session's menu-tree file, one
// text per call of `write` ("\n" line ends).
void WriteMenuTreeStatusReport(KMTSession *session, const std::function<void(const QString &)> &write);
void WriteMenuTreeStatusReport(KMTSession *session, const QString &path,
                               const std::function<void(const QString &)> &write);

// The root of a tree the session loaded through the installed loader, none
// for anything else.
KMTRootModel *RootOf(const KMenuTree *tree);

// While a value's edit runs its dialogs, monitoring may end and its tree go:
// a tree that goes meanwhile is freed once the last edit has returned.
class EditScope {
public:
    EditScope();
    ~EditScope();
    EditScope(const EditScope &) = delete;
    EditScope &operator=(const EditScope &) = delete;
    static bool Active();
};

// Installs the loader and the report writer the session uses (program start-up).
void InstallMenuTreeServices();

} // namespace KMibMenuTree
