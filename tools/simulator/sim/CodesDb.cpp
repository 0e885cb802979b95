/*
 * Reads the description of one controller type and version out of a SQLite file into memory, then
 * answers lookups from that copy without touching the file again. Loading runs in a fixed order:
 * the attribute rows come first, because the type number and the value tables are found through
 * them, and the code table follows. Attribute and display lookups share a chain of fallback keys,
 * from the exact type and version to more general rows. Where rows repeat a key, the first in
 * rowid order wins, so the ORDER BY clauses matter.
 */
#include "sim/CodesDb.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace zsim {

namespace {

// Statements must be finalized before their connection closes, or sqlite3_close refuses with
// SQLITE_BUSY. In load() the statements are declared after the connection, so they are destroyed
// first.
struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StmtCloser {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

QString text(sqlite3_stmt *s, int col)
{
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
    // SQL NULL becomes a null QString, which the callers treat like empty text.
    return t ? QString::fromUtf8(t) : QString();
}

// Joins the three parts with the unit separator character, so that neighbouring parts cannot run
// together: version 1 with "2X" differs from version 12 with "X". Type and attribute are
// upper-cased, which makes lookups through this key ignore case.
QString key(const QString &type, int version, const QString &attribute)
{
    return type.toUpper() + u'\x1f' + QString::number(version) + u'\x1f' + attribute.toUpper();
}

// Accepts only text with a 0x prefix that fits 16 bits: "0x1F" gives 31, while "1F" and "0x10000"
// give nothing.
std::optional<uint16_t> parseHex(const QString &s)
{
    if (!s.startsWith(u"0x", Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const uint v = s.mid(2).toUInt(&ok, 16);
    if (!ok || v > 0xFFFF)
        return std::nullopt;
    return uint16_t(v);
}

} // namespace

ValueKind valueKindFromName(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    if (n == u"CHAR")
        return ValueKind::Char;
    if (n == u"UINT8")
        return ValueKind::Uint8;
    if (n == u"UINT16")
        return ValueKind::Uint16;
    if (n == u"UINT32")
        return ValueKind::Uint32;
    if (n == u"TIMET")
        return ValueKind::TimeT;
    if (n == u"LDVAR")
        return ValueKind::LdVar;
    if (n == u"EDIR_NTRY")
        return ValueKind::EdirEntry;
    return ValueKind::Uint16; // as the program reads an unknown kind name
}

int valueWidth(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Uint8:
        return 1;
    case ValueKind::Uint16:
        return 2;
    case ValueKind::Uint32:
    case ValueKind::LdVar:
        return 4;
    case ValueKind::TimeT:
        return 6;
    default:
        return 0;
    }
}

// Replaces whatever was loaded before. On failure the object may be left partly filled, so its
// contents count only after a true result. The error pointer may be null.
bool CodesDb::load(const QString &path, const QString &type, int version, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Type and version must be set before anything else, because attribute() builds its keys from
    // them while the load is still running.
    m_type = type;
    m_version = version;
    m_tables.clear();
    m_codes.clear();
    m_byName.clear();
    m_systable.clear();
    m_display.clear();

    sqlite3 *raw = nullptr;
    // The path is percent-encoded because a '?' or '#' in it would otherwise end the file name
    // inside the URI; slashes stay as they are. With immutable=1 SQLite takes no locks and assumes
    // the file does not change while it is open.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?mode=ro&immutable=1";
    const int rc = sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite usually hands back a handle even when opening fails. Owning it before the check gets
    // it closed, and keeps it alive while the error text is read.
    Db db(raw);
    if (rc != SQLITE_OK)
        return fail(
            QStringLiteral("cannot open codes database %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(raw))));

    // A statement that does not compile, for instance because its table is absent, comes back as a
    // null Stmt.
    auto prepare = [&](const QString &sql) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &s, nullptr);
        return Stmt(s);
    };

    {
        Stmt s = prepare(QStringLiteral(
            "SELECT \"SYS_TYPE\", \"SYS_VER\", \"ATTRIBUTE\", \"VALUE\" FROM \"systable\" ORDER BY rowid"));
        if (!s)
            return fail(QStringLiteral("codes database %1 has no systable: %2")
                            .arg(path, QString::fromUtf8(sqlite3_errmsg(db.get()))));
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            const QString k = key(text(s.get(), 0), sqlite3_column_int(s.get(), 1), text(s.get(), 2));
            if (!m_systable.contains(k))
                m_systable.insert(k, text(s.get(), 3));
        }
    }

    // Display types are optional: without them no value is shown scaled.
    if (Stmt d = prepare(QStringLiteral("SELECT \"SYS_TYPE\", \"SYS_VER\", \"DTYPE\", \"ARGTYPE\", \"UNITS\", "
                                        "\"SCALE\", \"OFFSET\" FROM \"dspstr\" ORDER BY rowid"))) {
        while (sqlite3_step(d.get()) == SQLITE_ROW) {
            const QString k = key(text(d.get(), 0), sqlite3_column_int(d.get(), 1), text(d.get(), 2));
            if (m_display.contains(k))
                continue;
            DisplayType row;
            row.argType = text(d.get(), 3).trimmed().toUpper();
            row.units = text(d.get(), 4).trimmed();
            // A NULL scale must not read as 0, which would be a real scale, so it becomes -999,
            // the mark for "not scaled". A NULL offset does read as 0.
            row.scale = sqlite3_column_type(d.get(), 5) == SQLITE_NULL ? -999 : sqlite3_column_int(d.get(), 5);
            row.offset = sqlite3_column_int(d.get(), 6);
            m_display.insert(k, row);
        }
    }

    // The type number sits under version 0, whatever version is being loaded. A missing row gives
    // a null string, which fails the conversion just as bad text does.
    const auto number = m_systable.value(key(type, 0, QStringLiteral("SYS_TYPE")));
    bool ok = false;
    m_typeNumber = number.toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("controller type %1 is not in the codes database").arg(type));

    // Tables are numbered from 0 without gaps, so the position in m_tables is the table number.
    // The first missing T<n>_CODES ends the list: with T0, T1 and T3 present, only T0 and T1 are
    // loaded.
    for (int t = 0; t <= 10; ++t) {
        const auto size = intAttribute(QStringLiteral("T%1_CODES").arg(t));
        if (!size)
            break;
        TableInfo info;
        // A size outside 0 to 4096 is pulled to the nearer end, so 5000 becomes 4096. A size that
        // is not a number arrives here as 0 and still takes up its table number.
        info.size = std::clamp(*size, 0, 4096);
        info.kind = valueKindFromName(attribute(QStringLiteral("T%1_TYPE").arg(t)).value_or(QString()));
        m_tables.push_back(info);
    }
    if (m_tables.empty())
        return fail(QStringLiteral("no value tables for %1 version %2").arg(type).arg(version));

    // The table name comes from our own arguments: check it against the
    // database's list instead of trusting it into the SQL text.
    const QString table = QStringLiteral("codes_%1_%2").arg(type).arg(version, 3, 10, QChar(u'0'));
    {
        Stmt s = prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1"));
        const QByteArray name = table.toUtf8();
        sqlite3_bind_text(s.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s.get()) != SQLITE_ROW)
            return fail(QStringLiteral("codes table %1 is missing").arg(table));
    }
    QString quoted = table;
    // Inside a quoted SQL identifier a double quote is written twice.
    quoted.replace(u'"', QStringLiteral("\"\""));
    Stmt s = prepare(QStringLiteral("SELECT \"CODE_STR\", \"CODE_HEX\", \"RMT_CODE\", \"STAT_RPT\", \"DISP_TYPE\" "
                                    "FROM \"%1\" "
                                    "ORDER BY rowid")
                         .arg(quoted));
    if (!s)
        return fail(QString::fromUtf8(sqlite3_errmsg(db.get())));
    // Two passes are needed because an alias may name a code that stands further down the table.
    // This one collects the rows and the first CODE_HEX text of each name.
    std::vector<std::pair<CodeRow, QString>> rows; // rows with their CODE_HEX text
    QHash<QString, QString> hexOf;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        CodeRow r;
        r.name = text(s.get(), 0).toUpper();
        r.remoteKind = std::abs(sqlite3_column_int(s.get(), 2));
        // A NULL report position becomes 9999, the value statusReportCodes() takes as "not in the
        // report".
        r.statusIndex = sqlite3_column_type(s.get(), 3) == SQLITE_NULL ? 9999 : sqlite3_column_int(s.get(), 3);
        r.dispType = text(s.get(), 4).trimmed().toUpper();
        const QString hex = text(s.get(), 1).trimmed();
        if (!hexOf.contains(r.name))
            hexOf.insert(r.name, hex);
        rows.emplace_back(r, hex);
    }
    for (auto &[row, hex] : rows) {
        // Aliases name another code; follow them to a number, bounded against loops.
        QString h = hex;
        // With A given as "B" and B as "0x0123", A takes one hop and gets code 0x0123. An unknown
        // name gives an empty string, which ends the loop.
        for (int hop = 0; hop < 16 && !h.isEmpty() && h[0].isLetter() && !h.startsWith(u"0x", Qt::CaseInsensitive);
             ++hop)
            h = hexOf.value(h.toUpper());
        const auto code = parseHex(h);
        // Rows without a usable number are left out: dead aliases, loops still unresolved after 16
        // hops, and values above 0xFFFF.
        if (!code)
            continue;
        row.code = *code;
        if (!m_byName.contains(row.name))
            m_byName.insert(row.name, row.code);
        // Repeated names and aliases stay in m_codes, while m_byName keeps only the first code of
        // a name.
        m_codes.push_back(row);
    }
    return true;
}

std::optional<uint16_t> CodesDb::code(const QString &name) const
{
    const auto it = m_byName.find(name.toUpper());
    if (it == m_byName.end())
        return std::nullopt;
    return *it;
}

QString CodesDb::nameOf(uint16_t code) const
{
    // Several names may share a code; the first in table order is returned, and an unknown code
    // gives an empty string.
    for (const CodeRow &r : m_codes)
        if (r.code == code)
            return r.name;
    return {};
}

std::vector<uint16_t> CodesDb::statusReportCodes() const
{
    std::vector<const CodeRow *> rows;
    for (const CodeRow &r : m_codes)
        if (r.statusIndex >= 0 && r.statusIndex != 9999)
            rows.push_back(&r);
    // The stable sort keeps codes with equal report positions in table order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CodeRow *a, const CodeRow *b) { return a->statusIndex < b->statusIndex; });
    std::vector<uint16_t> out;
    for (const CodeRow *r : rows)
        out.push_back(r->code);
    return out;
}

std::optional<QString> CodesDb::attribute(const QString &name) const
{
    const bool vexar = m_type.startsWith(u"VEXAR", Qt::CaseInsensitive);
    const QString family = QStringLiteral("VEXARX");
    // Tried from most to least specific: for a VEXAR type at version 120, its own row, the VEXARX
    // row at 120, its own row at version 1, then the VEXARX row at version 1. Other types leave
    // the family slots empty, and the loop skips them.
    const QString keys[] = {key(m_type, m_version, name), vexar ? key(family, m_version, name) : QString(),
                            key(m_type, 1, name), vexar ? key(family, 1, name) : QString()};
    for (const QString &k : keys)
        if (!k.isEmpty()) {
            const auto it = m_systable.find(k);
            if (it != m_systable.end())
                return *it;
        }
    return std::nullopt;
}

std::optional<DisplayType> CodesDb::displayType(const QString &name) const
{
    const bool vexar = m_type.startsWith(u"VEXAR", Qt::CaseInsensitive);
    const QString family = QStringLiteral("VEXARX");
    // The same order as in attribute(), with one more step: rows stored under the type "DTYPE" and
    // version 0 serve all types.
    const QString keys[] = {key(m_type, m_version, name), vexar ? key(family, m_version, name) : QString(),
                            key(m_type, 1, name), vexar ? key(family, 1, name) : QString(),
                            key(QStringLiteral("DTYPE"), 0, name)};
    for (const QString &k : keys)
        if (!k.isEmpty()) {
            const auto it = m_display.find(k);
            if (it != m_display.end())
                return *it;
        }
    return std::nullopt;
}

QStringList CodesDb::conditionCodeNames() const
{
    // The condition attributes ("DT:<code name>") of this type under any of
    // its fallback keys; each is then read through attribute() so the row
    // that the program would use is the one followed.
    const bool vexar = m_type.startsWith(u"VEXAR", Qt::CaseInsensitive);
    // A key built with an empty attribute ends in the separator, so it equals the front part of
    // the stored keys for that type and version.
    QSet<QString> prefixes{key(m_type, m_version, QString()), key(m_type, 1, QString())};
    if (vexar)
        prefixes << key(QStringLiteral("VEXARX"), m_version, QString()) << key(QStringLiteral("VEXARX"), 1, QString());
    QStringList pending;
    for (auto it = m_systable.begin(); it != m_systable.end(); ++it) {
        // Cuts just behind the last separator: the left part is compared with the prefixes, and
        // the right part is the attribute name.
        const qsizetype cut = it.key().lastIndexOf(u'\x1f') + 1;
        if (prefixes.contains(it.key().left(cut)) && it.key().mid(cut).startsWith(u"DT:"))
            pending << it.key().mid(cut);
    }
    // Finds references such as "S:NAME" and "P:NAME": group 1 is the letter, group 2 the name. S
    // names are collected as codes, P names are looked up as further attributes.
    static const QRegularExpression ref(QStringLiteral("\\b([SP]):([A-Za-z0-9_#.]+)"));
    QSet<QString> seen;
    QStringList codes;
    // Named expressions (P:) are followed; the set bounds loops.
    while (!pending.isEmpty()) {
        const QString attr = pending.takeFirst();
        // An attribute reached by two routes is expanded once. Past the size limit the remaining
        // entries are only drained, so the loop still ends.
        if (seen.contains(attr.toUpper()) || seen.size() > 1000)
            continue;
        seen.insert(attr.toUpper());
        const auto expression = attribute(attr);
        if (!expression)
            continue;
        for (const auto &m : ref.globalMatch(*expression)) {
            if (m.captured(1) == u"P")
                pending << m.captured(2);
            else if (!codes.contains(m.captured(2).toUpper()))
                codes << m.captured(2).toUpper();
        }
    }
    codes.sort();
    return codes;
}

std::optional<int> CodesDb::intAttribute(const QString &name) const
{
    // Nothing is returned when the attribute, or one it leads to, does not exist. A value that
    // exists but is not a number gives 0, and load() depends on that difference: nothing ends its
    // table list, 0 does not.
    auto value = attribute(name);
    // A value that begins with a letter names another attribute.
    for (int hop = 0; value && hop < 8 && !value->isEmpty() && value->at(0).isLetter(); ++hop)
        value = attribute(*value);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const int v = value->trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::optional<int>(0);
}

} // namespace zsim
