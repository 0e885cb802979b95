/*
 * Holds the process-wide pointer to the report writer, null until one is installed.
 */
#include "comm/session/KMenuTreeReport.h"

namespace {
KMenuTreeReport *s_writer = nullptr;
}

KMenuTreeReport *KMenuTreeReport::instance()
{
    return s_writer;
}

void KMenuTreeReport::install(KMenuTreeReport *writer)
{
    s_writer = writer;
}
