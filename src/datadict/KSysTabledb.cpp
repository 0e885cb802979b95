/*
 * Looks up attributes by controller type, version and name, and returns them as a number, a text
 * or a data type. The lookups share one cursor, and getField and moveNextSameSystem carry on from
 * the row it was left on, so a lookup made during a walk moves the walk elsewhere. Single lookups
 * try substitute types and versions, while a walk started with seekFirst uses the given pair as it
 * is.
 */
#include "datadict/KSysTabledb.h"

#include "datadict/DdReport.h"
#include "datadict/KSysTypeVer.h"
#include "platform/ui/MessageBox.h"

namespace {

// Attribute values that name another attribute are followed at most this far,
// so that a database whose attributes name each other cannot loop.
constexpr int kMaxIndirection = 8;

// Tells the name of another attribute from a number. An empty value counts as a number and so
// reads as 0.
bool startsWithLetter(const QString &text)
{
    return !text.isEmpty() && text[0].isLetter();
}

} // namespace

KSysTabledb::KSysTabledb(const zen::dd::CodesStore *database)
{
    // A null database and a missing table or index end the same way: one message, and a cursor
    // that is never attached.
    const zen::dd::MemTable *table = database ? database->table(QStringLiteral("systable")) : nullptr;
    if (!table || !table->index(QStringLiteral("ATTRIB_IDX"))) {
        zenMessageBox(QStringLiteral("Could not open System Table"), QStringLiteral("DB Manager"), MB_TASKMODAL);
        return;
    }
    m_cursor.attach(table);
    m_cursor.setIndex(table->index(QStringLiteral("ATTRIB_IDX")));
}

KSysTabledb::~KSysTabledb() = default;

bool KSysTabledb::seekExact(const QString &type, const QString &version, const QString &attribute)
{
    if (!m_cursor.isOpen())
        return false;
    // Selects the index again for each seek, so the search does not depend on what an earlier call
    // left selected.
    m_cursor.setIndex(m_cursor.table()->index(QStringLiteral("ATTRIB_IDX")));
    return m_cursor.seekEqual({type, version, attribute});
}

// Tries up to four keys and stops at the first hit, leaving the cursor on that row for the caller
// to read. For type VEXAR3 and version 5 the order is VEXAR3/5, VEXARX/5, VEXAR3/1, VEXARX/1, so
// the shared type at the right version wins over the own type at version 1. Types without the
// VEXAR prefix try only their own two keys.
bool KSysTabledb::findWithFallbacks(const KSysTypeVer &system, const QString &attribute)
{
    const QString &type = system.GetSystemType();
    const QString &version = system.GetSystemVersion();
    const bool vexar = type.startsWith(QLatin1String("VEXAR"));
    const QString shared = QStringLiteral("VEXARX");
    const QString one = QStringLiteral("1");
    return seekExact(type, version, attribute) || (vexar && seekExact(shared, version, attribute)) ||
           seekExact(type, one, attribute) || (vexar && seekExact(shared, one, attribute));
}

bool KSysTabledb::LookupIntVal(const KSysTypeVer &system, const QString &attribute, int &value, bool report)
{
    return lookupIntVal(system, attribute, value, report, 0);
}

// Follows values that are names: if the attribute holds LIMIT and LIMIT holds 12, the result is
// 12. The return value tells whether the attribute itself was found; value is 0 when nothing was.
bool KSysTabledb::lookupIntVal(const KSysTypeVer &system, const QString &attribute, int &value, bool report, int depth)
{
    value = 0;
    if (findWithFallbacks(system, attribute)) {
        // The text is copied out of the row because the nested lookup below moves the same cursor.
        const QString text = m_cursor.text(VALUE);
        if (startsWithLetter(text)) {
            // Depth starts at 0, so eight names are followed; if the row reached then holds yet
            // another name, the chain is given up and value stays 0.
            if (depth >= kMaxIndirection) {
                zen::dd::reportToLogAndBox(QStringLiteral("LookupIntVal Error (%1:%2:%3) - attributes name each other")
                                               .arg(system.GetSystemType(), system.GetSystemVersion(), attribute),
                                           QStringLiteral("Debug"), MB_TASKMODAL);
                return true;
            }
            int named = 0;
            lookupIntVal(system, text, named, true, depth + 1);
            value = named;
            return true;
        }
        value = zenAtoi(text);
        return true;
    }
    if (report)
        zen::dd::reportToLogAndBox(QStringLiteral("LookupIntVal Error (%1:%2:%3)")
                                       .arg(system.GetSystemType(), system.GetSystemVersion(), attribute),
                                   QStringLiteral("Debug"), MB_TASKMODAL);
    return false;
}

// Returns the text as stored, without following names. Unlike LookupIntVal, it leaves value
// untouched when nothing is found.
bool KSysTabledb::lookupStrVal(const KSysTypeVer &system, const QString &attribute, QString &value, bool report)
{
    if (findWithFallbacks(system, attribute)) {
        value = m_cursor.text(VALUE);
        return true;
    }
    if (report)
        zen::dd::reportToLogAndBox(QStringLiteral("KSysTabledb::lookupStrVal error (%1:%2:%3)")
                                       .arg(system.GetSystemType(), system.GetSystemVersion(), attribute),
                                   QStringLiteral("Debug"), MB_TASKMODAL);
    return false;
}

int KSysTabledb::dataTypeFromName(const QString &name)
{
    if (name == QLatin1String("CHAR"))
        return DT_CHAR;
    if (name == QLatin1String("UINT8"))
        return DT_UINT8;
    if (name == QLatin1String("UINT16"))
        return DT_UINT16;
    if (name == QLatin1String("UINT32"))
        return DT_UINT32;
    if (name == QLatin1String("TIMET"))
        return DT_TIMET;
    if (name == QLatin1String("LDVAR"))
        return DT_LDVAR;
    if (name == QLatin1String("EDIR_NTRY"))
        return DT_EDIR_NTRY;
    // An unknown name counts as UINT16; DT_NONE comes only from lookupDataType, when there is no
    // row at all.
    return DT_UINT16;
}

int KSysTabledb::lookupDataType(const KSysTypeVer &system, const QString &attribute)
{
    if (findWithFallbacks(system, attribute))
        return dataTypeFromName(m_cursor.text(VALUE));
    zen::dd::reportToLogAndBox(QStringLiteral("DataType lookup error."), QStringLiteral("Debug"), MB_TASKMODAL);
    return DT_NONE;
}

bool KSysTabledb::seekFirst(const KSysTypeVer &system, const QString &attributePrefix, bool report)
{
    bool found = false;
    if (m_cursor.isOpen()) {
        m_cursor.setIndex(m_cursor.table()->index(QStringLiteral("ATTRIB_IDX")));
        // Success means only that the seek ended on a row. The row is not compared with the system
        // or the prefix here, so the caller checks it, for instance with isCurrentSystem.
        found = m_cursor.seekAtOrAfter({system.GetSystemType(), system.GetSystemVersion(), attributePrefix});
    }
    if (!found && report)
        zen::dd::reportToLogAndBox(QStringLiteral("KSysTabledb::Error (5) in db search (%1:%2:%3)")
                                       .arg(system.GetSystemType(), system.GetSystemVersion(), attributePrefix),
                                   QStringLiteral("DB Manager"), MB_TASKMODAL);
    return found;
}

void KSysTabledb::getField(int field, QString &text)
{
    if (field == ATTRIBUTE || field == VALUE)
        text = m_cursor.hasRow() ? m_cursor.text(field) : QString();
    else
        text.clear();
}

bool KSysTabledb::moveNextSameSystem(const KSysTypeVer &system)
{
    // When this returns false because the system changed, the cursor already stands on the other
    // system's row.
    return m_cursor.moveNext() && isCurrentSystem(system);
}

bool KSysTabledb::isCurrentSystem(const KSysTypeVer &system) const
{
    // The version column is compared as plain decimal text: a row with version 5 matches "5" but
    // not "05".
    return m_cursor.hasRow() && m_cursor.text(SYS_TYPE) == system.GetSystemType() &&
           QString::number(m_cursor.integer(SYS_VER)) == system.GetSystemVersion();
}
