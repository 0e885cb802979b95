#pragma once
// The reader of a controller type's menu tree for a monitoring session. The
// operator console provides it; without one, monitoring runs with no menu tree.

#include <memory>

class KProxy;

// A loaded menu tree; the session owns it until monitoring ends.
class KMenuTree {
public:
    virtual ~KMenuTree() = default;
};

class KMenuTreeLoader {
public:
    virtual ~KMenuTreeLoader() = default;
    // Reads the menu-tree file the session's controller type names; none when
    // there is no usable file.
    virtual std::unique_ptr<KMenuTree> LoadMenuTree(KProxy &session) = 0;

    // The loader in use, or none (not owned).
    static KMenuTreeLoader *instance();
    static void install(KMenuTreeLoader *loader);
};
