/*
 * Holds the loaded codes database with the lookup objects built on it, and turns codes into label
 * texts. Creating it loads the file and builds one code table object per "codes_" table;
 * destroying it ends the life of the pointers handed out by the getters. Label lookups pick the
 * table by system type and version, fetch the raw label and then either strip its "$$" tokens or
 * replace them with labels and current values. Replacing a token can lead back into the expansion
 * through the value text, so the depth is counted in shared state.
 */
#include "datadict/Kdbmgr.h"

#include "common/KActivityLog.h"
#include "datadict/DdReport.h"
#include "datadict/KCodesStore.h"
#include "datadict/KCodesdb.h"
#include "datadict/KDisplaydb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <memory>
#include <vector>

namespace {

// Members are destroyed in reverse order, so at program end the lookup objects go before the
// database they point into. Keep `database` declared above them.
struct Globals {
    std::unique_ptr<KMib> mib;
    std::unique_ptr<zen::dd::CodesStore> database;
    // Set only after a successful load. After a failed one `mib` and `database` exist, but this
    // stays false.
    bool open = false;
    std::unique_ptr<KDisplaydb> displayDb;
    std::unique_ptr<KSysTabledb> sysTableDb;
    std::vector<std::unique_ptr<KCodesdb>> codesDbs;
    // Not touched by destroy(), so it stays in force over repeated create() calls until an empty
    // name is set.
    QString fileForTest;
};

Globals &globals()
{
    static Globals g;
    return g;
}

// Label macros expand values whose texts may hold label macros again (list
// items); past this depth the macros are only stripped, so that a label that
// names itself cannot recurse without end.
constexpr int kMaxLabelMacroDepth = 4;
// Expansions per text, for the same reason within one text.
constexpr int kMaxMacroExpansions = 32;
// Number of expandLabelMacros calls in progress. Nested calls arrive by way of the value text and
// not directly, so the depth cannot be handed down as an argument.
int g_macroDepth = 0;

} // namespace

namespace Kdbmgr {

QString databaseFile()
{
    const Globals &g = globals();
    if (!g.fileForTest.isEmpty())
        return g.fileForTest;
    return zen::Paths::dataFolder() + QLatin1Char('/') + QLatin1String(kCodesDatabaseFile);
}

void setDatabaseFileForTest(const QString &file)
{
    globals().fileForTest = file;
}

bool create()
{
    return create(databaseFile());
}

bool create(const QString &file)
{
    // Pointers fetched before this call are invalid afterwards, even when the same file is loaded
    // again.
    destroy();
    Globals &g = globals();
    g.mib = std::make_unique<KMib>();
    g.database = std::make_unique<zen::dd::CodesStore>();
    QString error;
    if (!g.database->load(file, error)) {
        KActivityLog::Write(QStringLiteral("Kdbmgr::create - %1 - %2").arg(file, error));
        zenMessageBox(QStringLiteral("%1\n%2").arg(error, file), QStringLiteral("Error"), MB_OK | MB_ICONERROR);
        // The display and system table getters return null from here on, and no code table exists.
        return false;
    }
    g.open = true;
    g.displayDb = std::make_unique<KDisplaydb>(g.database.get());
    g.sysTableDb = std::make_unique<KSysTabledb>(g.database.get());
    // The name test is case-sensitive, as is the comparison in getCodesDb with the name built by
    // codesTableName.
    for (const auto &table : g.database->tables())
        if (table->name.startsWith(QLatin1String("codes_"), Qt::CaseSensitive))
            g.codesDbs.push_back(std::make_unique<KCodesdb>(g.database.get(), table->name));
    return true;
}

// Lookup objects go first because they hold a plain pointer to the database, which is released
// last. A second call finds nothing left to release.
void destroy()
{
    Globals &g = globals();
    g.mib.reset();
    g.codesDbs.clear();
    g.displayDb.reset();
    g.sysTableDb.reset();
    g.open = false;
    g.database.reset();
}

bool isOpen()
{
    return globals().open;
}

KMib *getMib()
{
    // Null before create() and after destroy(), but present after a failed load, unlike the two
    // getters below.
    return globals().mib.get();
}
KDisplaydb *getDisplayDb()
{
    return globals().displayDb.get();
}
KSysTabledb *getSysTableDb()
{
    return globals().sysTableDb.get();
}

QString codesTableName(const KSysTypeVer &system)
{
    // The version is padded to three digits: type "NMVXS" with version 7 gives "codes_NMVXS_007".
    // Longer numbers are not cut.
    return QStringLiteral("codes_%1_%2")
        .arg(system.GetSystemType())
        .arg(system.GetVersionNumber(), 3, 10, QLatin1Char('0'));
}

// Returns the shared table object for a system, with its node settings refreshed on each call. For
// a system without a table it shows a message box and returns null, so repeated lookups mean
// repeated boxes.
KCodesdb *getCodesDb(const KSysTypeVer &system)
{
    Globals &g = globals();
    const QString name = codesTableName(system);
    KCodesdb *found = nullptr;
    for (const auto &db : g.codesDbs)
        if (db->GetTableName() == name) {
            found = db.get();
            break;
        }
    if (!found) {
        zenMessageBox(QStringLiteral("Kdbmgr:: %1 has not been created yet").arg(name), QStringLiteral("Error"), MB_OK);
        return nullptr;
    }
    // Both stay 0 for the other system types, and they are still passed on, so settings from an
    // earlier call do not linger.
    quint16 limit = 0;
    quint16 stride = 0;
    const QString &type = system.GetSystemType();
    if (type == QLatin1String("NMVXS") || type == QLatin1String("NMVEXAR")) {
        limit = type == QLatin1String("NMVXS") ? 16 : 32;
        int value = 0;
        if (g.sysTableDb)
            g.sysTableDb->LookupIntVal(system, QStringLiteral("MAX_NODE_CODES"), value, true);
        stride = quint16(value);
    }
    found->SetNodeInfo(limit, stride);
    found->OpenTable();
    return found;
}

bool getPlainLabelForHexVal(const KSysTypeVer &system, quint16 code, QString &label)
{
    KCodesdb *db = getCodesDb(system);
    if (!db || !db->lookupLabelForHexVal(code, label))
        return false;
    // Needs no system values, so tokens are removed and not replaced.
    stripLabelMacros(label);
    return true;
}

bool getLabelForCodeStr(const KSysTypeVer &system, const QString &codeName, QString &label, KSystemTbl *values)
{
    KCodesdb *db = getCodesDb(system);
    if (!db || !db->lookupLabelForCodeStr(codeName, label))
        return false;
    // With null `values` the expansion falls back to stripping, so the caller gets no raw "$$"
    // either way.
    if (label.contains(QLatin1String("$$")))
        expandLabelMacros(values, label);
    return true;
}

bool getLabelForHexVal(const KSysTypeVer &system, quint16 code, QString &label, KSystemTbl *values)
{
    KCodesdb *db = getCodesDb(system);
    if (!db || !db->lookupLabelForHexVal(code, label))
        return false;
    if (label.contains(QLatin1String("$$")))
        expandLabelMacros(values, label);
    return true;
}

// Replaces each "$$NAME" token in place. For a selection labelled "Mode" with the value "Auto",
// "$$MODE now" becomes "Mode Auto now".
void expandLabelMacros(KSystemTbl *values, QString &text)
{
    if (!values || g_macroDepth >= kMaxLabelMacroDepth) {
        stripLabelMacros(text);
        return;
    }
    ++g_macroDepth;
    KCodesdb *db = nullptr;
    bool dbLooked = false;
    int expansions = 0;
    qsizetype c;
    // The search restarts at the beginning of the text, so tokens inside a label just inserted are
    // expanded too and count towards the same limit.
    while ((c = text.indexOf(QLatin1String("$$"))) >= 0) {
        if (++expansions > kMaxMacroExpansions) {
            KActivityLog::Write(QStringLiteral("Kdbmgr::expandLabelMacros - too many macros in [%1]").arg(text));
            stripLabelMacros(text);
            break;
        }
        // 1. Where the token ends, and what ends it.
        qsizetype end = text.indexOf(QLatin1Char(' '), c);
        const qsizetype paren = text.indexOf(QLatin1Char(')'), c);
        bool restoreBlank = true;
        if (paren >= 0 && (end < 0 || paren < end)) {
            // The added blank serves as the token's end character and is deleted with it in step
            // 4, which keeps the parenthesis: "($$FAN)" becomes "($$FAN )", then "()", and with
            // the label "(Fan)".
            text.insert(paren, QLatin1Char(' '));
            end = paren;
            restoreBlank = false;
        }
        // 2. A "!" before the end makes it a value-only token.
        bool valueOnly = false;
        const qsizetype bang = text.indexOf(QLatin1Char('!'), c);
        // A "!" after the blank or parenthesis belongs to later text and is ignored for this
        // token.
        if (bang >= 0 && (end < 0 || bang < end)) {
            end = bang;
            valueOnly = true;
        }
        // 3. No end: the token runs to the end of the text.
        if (end < 0) {
            end = text.size();
            restoreBlank = false;
        }
        // 4. Delete the token and its end character.
        QString name = text.mid(c + 2, end - c - 2);
        // qMin covers the token that runs to the end of the text, where no end character follows.
        text.remove(c, qMin(end + 1, text.size()) - c);
        if (name.startsWith(QLatin1Char('*')))
            name.remove(0, 1);
        // 5. The label.
        if (!dbLooked) {
            db = getCodesDb(values->GetSysTypeVer());
            dbLooked = true;
        }
        QString label;
        // An unknown name vanishes together with its end character: "Set $$XX now" becomes "Set
        // now".
        if (!db || !db->lookupLabelForCodeStr(name, label))
            continue;
        // 6. Label and, for selections and value-only tokens, the value text.
        if (!valueOnly) {
            text.insert(c, label);
            c += label.size();
        }
        const quint16 code = db->getHexValForCodeStr(name, false);
        // Code 0 counts as no code, so only the label is inserted.
        if (code != 0) {
            bool withValue = valueOnly;
            if (!withValue) {
                QString dispType;
                KDisplaydb *disp = getDisplayDb();
                // findDisplayType has to succeed first, because getFieldStr is not told the
                // display type and reads from the one found.
                if (db->lookupDispTypeForHexVal(code, dispType) && disp &&
                    disp->findDisplayType(values->GetSysTypeVer(), dispType)) {
                    QString argType;
                    disp->getFieldStr(KDisplaydb::ARGTYPE, argType);
                    withValue = argType.startsWith(QLatin1String("SELECTION"));
                }
            }
            if (withValue && getMib()) {
                QString valueText;
                getMib()->getValueStr(code, valueText, *values, false);
                // Separates the value from the label before it. A value-only token has no label
                // and gets no blank.
                if (c != 0 && !valueOnly)
                    valueText.prepend(QLatin1Char(' '));
                text.insert(c, valueText);
                c += valueText.size();
            }
        }
        // 7. The blank that ended the token.
        if (restoreBlank)
            text.insert(c, QLatin1Char(' '));
    }
    // Reached by the normal end and by the break above. The early return comes before the
    // increment, so the count stays balanced.
    --g_macroDepth;
}

void stripLabelMacros(QString &text, const QString &tokenMarker)
{
    // An empty marker is found at position 0 of any text, so the loop below would never end.
    if (tokenMarker.isEmpty())
        return;
    qsizetype c;
    while ((c = text.indexOf(tokenMarker)) >= 0) {
        const qsizetype blank = text.indexOf(QLatin1Char(' '), c);
        const qsizetype paren = text.indexOf(QLatin1Char(')'), c);
        // The blank comes first, so the token ends there and a later parenthesis is left alone.
        if (paren >= 0 && blank >= 0 && blank < paren) {
            text.remove(c, blank + 1 - c);
        } else if (paren >= 0) {
            // A token directly after "(" takes both parentheses with it. In "Fan ($$XX) on" the
            // removal runs from the "(" through the blank after the ")", which leaves "Fan on".
            qsizetype from = c;
            if (c > 0 && text[c - 1] == QLatin1Char('('))
                from = c - 1;
            // The words around the parentheses close up with one blank between them.
            qsizetype to = paren + 1;
            if (to < text.size() && text[to] == QLatin1Char(' ') && from > 0 && text[from - 1] == QLatin1Char(' '))
                ++to;
            text.remove(from, to - from);
        } else if (blank >= 0) {
            text.remove(c, blank + 1 - c);
        } else {
            // Nothing ends the token, so the text is cut where it starts and a blank before it
            // remains.
            text.truncate(c);
        }
    }
}

bool getSystemDisplayName(const KSysTypeVer &system, QString &name)
{
    KSysTabledb *sys = getSysTableDb();
    if (sys && sys->lookupStrVal(system, QStringLiteral("SYS_STR"), name, false))
        return true;
    // `name` is filled in either case; false only tells the caller that it holds the bare type and
    // not a stored name.
    name = system.GetSystemType();
    return false;
}

bool tableExists(const QString &tableName)
{
    const Globals &g = globals();
    // Covers every table in the database, not just the "codes_" ones, and answers false when no
    // database is there.
    return g.database && g.database->table(tableName) != nullptr;
}

} // namespace Kdbmgr
