/*
 * Holds the process-wide pointer to the menu-tree loader, null until one is installed.
 */
#include "comm/session/KMenuTreeLoader.h"

namespace {
KMenuTreeLoader *s_loader = nullptr;
}

KMenuTreeLoader *KMenuTreeLoader::instance()
{
    return s_loader;
}

void KMenuTreeLoader::install(KMenuTreeLoader *loader)
{
    s_loader = loader;
}
