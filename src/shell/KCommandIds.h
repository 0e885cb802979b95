/*
 * Numbers the menus, commands and bar buttons so that code can look them up and route them by a
 * plain int. The enum is unscoped, so its names convert to the int parameters of calls such as
 * RouteCommand without a cast.
 */
#pragma once
// Command and menu ids of the program's menus.

namespace KCmd {
// Every value is written out, so adding or removing an entry does not renumber the others.
enum : int {
    // Menus
    MenuNoDatabase = 100,
    MenuGraph = 102,
    MenuGroupSettings = 103,
    MenuConsole = 104,
    MenuGroup = 105,
    MenuSite = 106,
    MenuSiteSettings = 107,
    MenuGraphExport = 114,

    // Site database window
    ID_COLLAPSE = 32772,
    ID_DELETE = 32773,
    ID_DISPLAY_CV = 32774,
    ID_DISPLAY_LEGEND = 32775,
    ID_DOWNLOAD = 32776,
    ID_EXPAND = 32777,
    ID_EXPORT_HISTORY = 32778,
    ID_EXPORT_PREFS = 32779,
    ID_DATE_RANGE = 32781,
    ID_EVENT_GROUPS = 32782,
    ID_HISTORY_TRACES = 32783,
    ID_XAXIS_AUTO = 32784, // .. 32796
    // Last id of the range, itself included: 32784 to 32796 makes 13 ids. The ones between have no
    // names here but are taken.
    ID_XAXIS_LAST = 32796,
    ID_MONITOR = 32800,
    ID_NEW_GROUP = 32801,
    ID_NEW_SITE = 32802,
    ID_DB_PASSWORD = 32803,
    ID_RENAME = 32804,
    ID_CLOSE_DB = 32806,
    ID_NEW_DB = 32807,
    ID_OPEN_DB = 32808,
    ID_VIEW_LOGS = 32809,
    ID_SETTINGS = 32810,
    ID_TOGGLE_SITEDB_BAR = 32811,
    ID_STATUS_REPORT = 32812,
    ID_GLOBAL_SETTINGS = 32815,
    ID_SITEDB_REPORT = 32816,
    ID_DEFAULT_GRAPH_SETTINGS = 32848,
    ID_RES_NORMAL = 32849,
    ID_RES_HIGH = 32850,
    ID_BROWSE_LOG_FOLDER = 32851,
    ID_ACTIVITY_LOG = 32852,
    ID_IMPORT_SITE = 32853,
    ID_IMPORT_HISTORY = 32854,
    ID_WINDOW_SITEDB = 32855,

    // Framework commands
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_CLOSE = 57602,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_WINDOW_TILE_VERT = 57652,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    // The window list of the Window menus.
    ID_WINDOW_LIST_FIRST = 0xFF00,
    // Inclusive end, so the window list has nine ids, 0xFF00 to 0xFF08.
    ID_WINDOW_LIST_LAST = 0xFF08,

    // Buttons of the site database bar
    IDC_BAR_FIRST = 1213,
    // Also inclusive: 1213 to 1219 covers seven buttons.
    IDC_BAR_LAST = 1219,
};
} // namespace KCmd
