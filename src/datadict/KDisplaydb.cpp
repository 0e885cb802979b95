/*
 * Finds the row of a display type and hands out its fields. The constructor attaches the cursor,
 * findDisplayType tries a series of keys through searchOnDtypeIdx, and the field readers then read
 * the row it stopped on.
 */
#include "datadict/KDisplaydb.h"

#include "datadict/KSysTypeVer.h"
#include "platform/ui/MessageBox.h"

KDisplaydb::KDisplaydb(const zen::dd::CodesStore *database)
{
    const zen::dd::MemTable *table = database ? database->table(QStringLiteral("dspstr")) : nullptr;
    if (!table || !table->index(QStringLiteral("DTYPE_IDX"))) {
        zenMessageBox(QStringLiteral("Could not open Display Table"), QStringLiteral("DB Manager"), MB_TASKMODAL);
        // The cursor stays unattached, so IsOpen is false and later searches fail without another
        // message box.
        return;
    }
    m_cursor.attach(table);
    m_cursor.setIndex(table->index(QStringLiteral("DTYPE_IDX")));
}

KDisplaydb::~KDisplaydb() = default;

bool KDisplaydb::searchOnDtypeIdx(const QString &systemType, const QString &version, const QString &dispType)
{
    if (!m_cursor.isOpen())
        return false;
    m_cursor.setIndex(m_cursor.table()->index(QStringLiteral("DTYPE_IDX")));
    return m_cursor.seekEqual({systemType, version, dispType});
}

bool KDisplaydb::findDisplayType(const KSysTypeVer &system, const QString &dispType)
{
    const QString &type = system.GetSystemType();
    const QString &version = system.GetSystemVersion();
    const bool vexar = type.startsWith(QLatin1String("VEXAR"));
    const QString shared = QStringLiteral("VEXARX");
    const QString one = QStringLiteral("1");
    // The first hit ends the chain and leaves the cursor on it. For type VEXAR2, version 5, the
    // order is VEXAR2/5, VEXARX/5, VEXAR2/1, VEXARX/1 and last DTYPE/0; other types skip the two
    // VEXARX steps.
    return searchOnDtypeIdx(type, version, dispType) || (vexar && searchOnDtypeIdx(shared, version, dispType)) ||
           searchOnDtypeIdx(type, one, dispType) || (vexar && searchOnDtypeIdx(shared, one, dispType)) ||
           searchOnDtypeIdx(QStringLiteral("DTYPE"), QStringLiteral("0"), dispType);
}

void KDisplaydb::getFieldStr(int field, QString &text)
{
    switch (field) {
    case SYS_VER:
    case DTYPE:
    case FMT_STR:
    case ARGTYPE:
    case UNITS:
        text = m_cursor.hasRow() ? m_cursor.text(field) : QString();
        break;
    default:
        text.clear();
    }
}

qint16 KDisplaydb::getFieldInt(int field)
{
    switch (field) {
    case SYS_VER:
    case SCALE:
    case OFFSET:
        // A scale above 32767 turns negative here, and the callers' cast to quint16 restores it:
        // 40000 becomes -25536 and then 40000 again.
        return qint16(m_cursor.integer(field));
    default:
        return 0;
    }
}
