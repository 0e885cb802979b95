/*
 * Turns variable names into 16-bit codes, codes into names, labels and display types, and steps
 * through the rows of one codes table. The lookups end in a search by name or by code; both open
 * the table on first use and move the same cursor that the walks use. A name with a node number is
 * searched under the name of node 1, while the number is kept as the current instance and turned
 * into a multiple of the node stride when a code is returned. SetNodeInfo therefore has to come
 * before a lookup of node variables.
 */
#include "datadict/KCodesdb.h"

#include "common/KActivityLog.h"
#include "datadict/DdReport.h"
#include "platform/ui/MessageBox.h"

namespace {

// Aliases are followed at most this far, so that a chain that comes back on
// itself in a damaged database ends with an error instead of looping.
constexpr int kMaxAliasDepth = 16;

bool beginsWithLetter(const QString &text)
{
    // A stored code such as "0x2010" begins with a digit, so a letter in front means that the
    // field holds the name of another variable, an alias.
    return !text.isEmpty() && text[0].isLetter();
}

} // namespace

bool zenParseHexCode(const QString &text, quint16 &code)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const uint v = t.toUInt(&ok, 16);
    // Empty text, stray characters and values above 16 bits, such as "0x10000", are refused, and
    // the caller's code is then left untouched.
    if (!ok || v > 0xFFFF)
        return false;
    code = quint16(v);
    return true;
}

KCodesdb::KCodesdb(const zen::dd::CodesStore *database, const QString &tableName)
    : m_database(database), m_tableName(tableName)
{}

KCodesdb::~KCodesdb() = default;

bool KCodesdb::OpenTable()
{
    if (m_cursor.isOpen())
        return true;
    const zen::dd::MemTable *table = m_database ? m_database->table(m_tableName) : nullptr;
    if (!table) {
        zen::dd::reportToLogAndBox(QStringLiteral("KCodesdb [%1] - Not a valid table name").arg(m_tableName),
                                   QStringLiteral("Error"), MB_OK);
        return false;
    }
    // DISP_TYPE, the highest field selector, is 6, so a row needs at least seven columns before
    // the fields can be read by position.
    if (table->columns.size() < 7 || !table->index(QStringLiteral("CODES_IDX"))) {
        const QString text =
            QStringLiteral("KCodesdb::OpenTable() table %1 does not have the codes table layout").arg(m_tableName);
        zen::dd::reportToLogAndBox(text, QStringLiteral("Error"), MB_OK);
        return false;
    }
    m_cursor.attach(table);
    return true;
}

void KCodesdb::SetNodeInfo(quint16 nodeLimit, quint16 nodeStride)
{
    m_nodeLimit = nodeLimit;
    m_nodeStride = nodeStride;
}

QString KCodesdb::mapInstance(const QString &codeName)
{
    // The reset comes before the early returns, so a plain name never inherits the instance of the
    // search before it.
    m_currentInstance = 1;
    if (m_nodeLimit == 0 || m_nodeStride == 0)
        return codeName;
    const qsizetype at = codeName.indexOf(QLatin1String("_#"));
    if (at < 0 || at + 4 > codeName.size())
        return codeName;
    const QChar tens = codeName[at + 2];
    const QChar ones = codeName[at + 3];
    if (!tens.isDigit() || !ones.isDigit())
        return codeName;
    const int instance = (tens.unicode() - '0') * 10 + (ones.unicode() - '0');
    // Instance 0, or one past the manager's last node, would land on the code
    // of another variable (or another table): such a name is no node variable
    // and is searched as written.
    if (instance < 1 || instance > m_nodeLimit)
        return codeName;
    // With a node limit of 32, "ABC_#03" sets instance 3 and is searched as "ABC_#01"; the row of
    // node 1 stands for all nodes.
    m_currentInstance = qint16(instance);
    QString mapped = codeName;
    mapped.replace(at + 2, 2, QStringLiteral("01"));
    return mapped;
}

bool KCodesdb::searchOnCodeStrField(const QString &codeName, int field, QString &text)
{
    text.clear();
    if (field != CODE_HEX && field != CODE_LABEL && field != DATA_TYPE && field != DISP_TYPE)
        return false;
    const QString name = mapInstance(codeName);
    if (!OpenTable())
        return false;
    m_cursor.setIndex(m_cursor.table()->index(QStringLiteral("CODES_IDX")));
    if (!m_cursor.seekEqual({name}))
        return false;
    text = m_cursor.text(field);
    return true;
}

bool KCodesdb::searchOnCodeHexField(quint16 code, int field, QString &text)
{
    text.clear();
    m_currentInstance = 1;
    if (field != CODE_STR && field != CODE_LABEL && field != DATA_TYPE && field != DISP_TYPE)
        return false;
    if (!OpenTable())
        return false;
    m_cursor.setIndex(m_cursor.table()->index(QStringLiteral("HEX_IDX")));
    // The code is rebuilt as the text the table stores, four digits padded with zeros: 0xFF is
    // sought as "0x00ff" and then as "0x00FF". It is searched as given, so nothing takes a node's
    // stride off it first.
    const QString lower = QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0'));
    const QString upper = QStringLiteral("0x") + QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
    if (!m_cursor.seekEqual({lower}) && !m_cursor.seekEqual({upper}))
        return false;
    text = m_cursor.text(field);
    return true;
}

bool KCodesdb::lookupHexValForCodeStr(const QString &codeName, quint16 &code, bool report)
{
    return lookupHexValForCodeStr(codeName, code, report, 0);
}

bool KCodesdb::lookupHexValForCodeStr(const QString &codeName, quint16 &code, bool report, int depth)
{
    code = 0;
    QString hex;
    if (searchOnCodeStrField(codeName, CODE_HEX, hex)) {
        if (beginsWithLetter(hex)) {
            // The alias target goes through the whole search again with the depth raised by one;
            // sixteen aliases are followed, and a further one is an error.
            if (depth < kMaxAliasDepth)
                return lookupHexValForCodeStr(hex, code, report, depth + 1);
            if (report)
                zen::dd::reportToLogAndBox(
                    QStringLiteral("CodesDB::lookupHexValForCodeStr - alias chain too long [%1]").arg(codeName),
                    QStringLiteral("Error"), MB_TASKMODAL);
            return false;
        }
        quint16 stored = 0;
        if (zenParseHexCode(hex, stored)) {
            // The row holds the code of node 1. With 0x2010 stored, a stride of 0x80 and instance
            // 3, the result is 0x2010 + 2 * 0x80 = 0x2110; instance 1 adds nothing.
            code = quint16(stored + m_nodeStride * (m_currentInstance - 1));
            return true;
        }
    }
    if (report)
        zen::dd::reportToLogAndBox(
            QStringLiteral("CodesDB::lookupHexValForCodeStr - DB search failed [%1]").arg(codeName),
            QStringLiteral("Error"), MB_TASKMODAL);
    return false;
}

quint16 KCodesdb::getHexValForCodeStr(const QString &codeName, bool report)
{
    // A failed lookup returns 0, which looks the same as a stored code of 0; a caller that must
    // tell them apart uses lookupHexValForCodeStr.
    quint16 code = 0;
    lookupHexValForCodeStr(codeName, code, report);
    return code;
}

bool KCodesdb::lookupLabelForCodeStr(const QString &codeName, QString &label)
{
    if (searchOnCodeStrField(codeName, CODE_LABEL, label))
        return true;
    // The search has cleared the label, so the name itself is put there and the caller still has
    // something to show along with the false result.
    label = codeName;
    zen::dd::reportToLogAndBox(QStringLiteral("CodesDB::lookupLabelForCodeStr - DB search failed [%1]").arg(codeName),
                               QStringLiteral("Error"), MB_TASKMODAL);
    return false;
}

bool KCodesdb::lookupLabelForHexVal(quint16 code, QString &label)
{
    return searchOnCodeHexField(code, CODE_LABEL, label);
}

bool KCodesdb::lookupDispTypeForHexVal(quint16 code, QString &dispType)
{
    return searchOnCodeHexField(code, DISP_TYPE, dispType);
}

bool KCodesdb::lookupCodeStrForHexVal(quint16 code, QString &codeName)
{
    return searchOnCodeHexField(code, CODE_STR, codeName);
}

bool KCodesdb::searchForStartOfSystem()
{
    m_currentInstance = 1;
    if (!OpenTable())
        return false;
    m_cursor.setIndex(m_cursor.table()->tableOrder());
    return m_cursor.moveFirst();
}

bool KCodesdb::moveNext()
{
    // Steps along whichever index was set last. A search by name or code between two steps changes
    // both index and position, and so breaks off a walk.
    return m_cursor.moveNext();
}

bool KCodesdb::seekFirstStatRpt()
{
    // The walk reads stored codes: the instance of an earlier name search
    // must not shift them.
    m_currentInstance = 1;
    if (!OpenTable())
        return false;
    m_cursor.setIndex(m_cursor.table()->index(QStringLiteral("STAT_IDX")));
    return m_cursor.seekEqual({QStringLiteral("0")});
}

qint16 KCodesdb::getCurrentIntVal(int field)
{
    if (field != RMT_CODE && field != STAT_RPT)
        return 0;
    return qint16(m_cursor.integer(field));
}

quint16 KCodesdb::getCurrentHexVal()
{
    if (!m_cursor.hasRow())
        return 0;
    const QString hex = m_cursor.text(CODE_HEX);
    quint16 code = 0;
    // The lookup uses the cursor of the walk and resets the instance, hence both are copied first
    // and put back afterwards. If the alias cannot be resolved the code is 0.
    if (beginsWithLetter(hex)) {
        // An alias row: resolve it without losing the position of the walk.
        const zen::dd::MemCursor saved = m_cursor;
        const qint16 instance = m_currentInstance;
        lookupHexValForCodeStr(hex, code, false);
        m_cursor = saved;
        m_currentInstance = instance;
        return code;
    }
    if (!zenParseHexCode(hex, code))
        return 0;
    // In a walk the instance is 1 and the stored code comes back as it is; after a search for a
    // node name it is shifted to that node.
    return quint16(code + m_nodeStride * (m_currentInstance - 1));
}
