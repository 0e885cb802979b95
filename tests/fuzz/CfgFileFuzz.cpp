// Controller configuration files: a file is taken whole or refused whole, and
// the file written from the values it set reads back to the same values.

#include "FileFuzz.h"

#include "console/KCfgFile.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"

#include <algorithm>
#include <memory>

namespace filefuzz {

namespace {

// The tables the file is read against, and the ones its values are put in.
struct Tables {
    // Parse() is given read, while the values go into written, so what one file sets cannot affect
    // how the next is parsed. written is not cleared between runs; that does no harm because only
    // codes of the current file are compared.
    KSystemTbl read, written;
};
std::vector<std::unique_ptr<Tables>> s_tables;

const KSysTypeVer kTypes[] = {{QStringLiteral("VEXARD"), QStringLiteral("160")},
                              {QStringLiteral("VXB"), QStringLiteral("120")}};

void prepare(const QString &)
{
    // Has to come before the init() calls, which build their tables from this database.
    if (!Kdbmgr::create(zen::Paths::dataFolder() + QLatin1Char('/') + QLatin1String(Kdbmgr::kTestCodesDatabaseFile)))
        fail(QStringLiteral("no codes database"));
    for (const KSysTypeVer &type : kTypes) {
        auto t = std::make_unique<Tables>();
        // A type whose tables cannot be built is left out, and the run goes on with the other.
        if (t->read.init(type) && t->written.init(type))
            s_tables.push_back(std::move(t));
    }
    // run() takes a remainder by the size of this list, which must not be zero.
    if (s_tables.empty())
        fail(QStringLiteral("no value tables"));
}

bool isText(int dataType)
{
    return dataType == KSysTabledb::DT_CHAR;
}

bool is32(int dataType)
{
    // LDVAR goes through the 32-bit accessors together with UINT32.
    return dataType == KSysTabledb::DT_UINT32 || dataType == KSysTabledb::DT_LDVAR;
}

// Gives a held value as text, numbers in decimal, so that it can be compared directly with the
// shown text of a parsed file.
QString heldValue(const KSystemTbl &values, quint16 code)
{
    const int type = values.getDataType(code);
    if (isText(type))
        return values.getString(code);
    return QString::number(is32(type) ? values.getValue32(code) : values.getValue(code));
}

// The longest text the console's value entry takes for any code.
int longestText(quint16)
{
    return 30;
}

void run(std::uint8_t selector, const QByteArray &file)
{
    // The selector picks the controller type: with both built, 0 and 2 take VEXARD, 1 takes VXB.
    Tables &t = *s_tables[selector % s_tables.size()];
    const KCfgFile::Loaded loaded = KCfgFile::Parse(file, t.read, longestText);
    // The loops below use one index for codes and texts, so the lengths must agree first.
    if (loaded.codes.size() != loaded.values.size() || loaded.codes.size() != loaded.shown.size())
        fail(QStringLiteral("codes, values and texts disagree"));
    if (!loaded.error.isEmpty()) {
        // Refused whole means that no code comes back beside the error; otherwise a caller could
        // apply half a file.
        if (!loaded.codes.empty())
            fail(QStringLiteral("a refused file still gave values"));
        return;
    }
    for (size_t i = 0; i < loaded.codes.size(); ++i) {
        const quint16 code = loaded.codes[i];
        const int type = t.written.getDataType(code);
        if (isText(type))
            t.written.setString(code, loaded.shown[i]);
        else if (is32(type))
            t.written.setValue32(code, loaded.shown[i].toUInt());
        else
            t.written.setValue(code, quint16(loaded.shown[i].toUInt()));
    }
    // Write() lists here the codes whose text it had to alter, which cannot read back unchanged.
    std::vector<quint16> changed;
    const QByteArray written = KCfgFile::Write(loaded.codes, t.written, {}, &changed);
    const KCfgFile::Loaded again = KCfgFile::Parse(written, t.read, longestText);
    if (!again.error.isEmpty())
        fail(QStringLiteral("the file written from a loaded one is refused: ") + again.error);
    // Compares number and order too, not just which codes occur.
    if (again.codes != loaded.codes)
        fail(QStringLiteral("the file written from a loaded one holds other codes"));
    for (size_t i = 0; i < again.codes.size(); ++i) {
        const quint16 code = again.codes[i];
        if (std::find(changed.begin(), changed.end(), code) != changed.end())
            continue; // a text with a TAB or line break, written with blanks as documented
        // Compared with the tables and not with the first file's texts: should a code occur twice,
        // the later value is the one held and written.
        if (again.shown[i] != heldValue(t.written, code))
            fail(QStringLiteral("code %1 reads back as \"%2\", not \"%3\"")
                     .arg(code, 4, 16, QLatin1Char('0'))
                     .arg(again.shown[i], heldValue(t.written, code)));
    }
}

// Makes one file for each type that was built, so prepare() must have run. It fills the same
// written tables that run() uses.
QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    for (const auto &t : s_tables) {
        // Every code of the tables, as the console's store command writes them.
        std::vector<quint16> codes;
        // At most 24 entries of each table are taken, which keeps the seed small when a table has
        // hundreds.
        for (int table = 0; table < t->written.GetTableCount(); ++table)
            for (int i = 0; i < t->written.GetTableSize(table) && i < 24; ++i) {
                // The table goes into the top four bits: table 3, entry 4 is 0x3004.
                const quint16 code = quint16(table << 12 | i);
                if (!t->written.isValidCode(code, false))
                    continue;
                codes.push_back(code);
                // Entries 0, 3, 6 and so on get an empty text, the others one with a non-ASCII
                // letter, so the seeds hold both.
                if (isText(t->written.getDataType(code)))
                    t->written.setString(code, i % 3 ? QStringLiteral("Pool \u00e9 %1").arg(i) : QString());
                else
                    t->written.setValue(code, quint16(i * 7));
            }
        // The seeds carry labels, which run() leaves out when it writes, so the parser starts from
        // files with them.
        out << KCfgFile::Write(codes, t->written, [](quint16 code) { return QStringLiteral("Label %1").arg(code); });
    }
    return out;
}

} // namespace

Target cfgFileTarget()
{
    return {"cfgfile", prepare, run, seeds};
}

} // namespace filefuzz
