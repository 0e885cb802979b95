// History files imported into a scratch log database: a refused file changes
// nothing of the site, and a file imported twice adds nothing the second time.

#include "FileFuzz.h"

#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/ImportFixture.h"
#include "logdb/KImportHistFile.h"
#include "logdb/KLogDBInterfaces.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/ScratchSite.h"
#include "platform/db/Recordset.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <memory>

namespace filefuzz {

namespace {

using logdbfixture::ScratchSite;

QString s_folder;

void prepare(const QString &work)
{
    const QString codes = work + QStringLiteral("/codes");
    QDir().mkpath(codes);
    if (!Kdbmgr::create(logdbfixture::buildCodesDatabase(codes)))
        fail(QStringLiteral("no codes database"));
    s_folder = work + QStringLiteral("/site");
}

// The rows of every table but the events: events out of time order are kept
// from the first newer one on, so a second import may store again the older
// ones that follow it.
int rowCount(KLogDBMgr &mgr)
{
    int rows = 0;
    for (const QString &table : mgr.GetTableNames()) {
        if (table.compare(QLatin1String("events"), Qt::CaseInsensitive) == 0)
            continue;
        zen::db::Recordset rs(mgr);
        rs.Open(table);
        for (; !rs.IsEOF(); rs.MoveNext())
            ++rows;
    }
    return rows;
}

bool refusedAsMalformed()
{
    for (const QString &text : boxTexts())
        if (text.startsWith(QLatin1String("Import data file failed")))
            return true;
    return false;
}

void run(std::uint8_t selector, const QByteArray &file)
{
    QDir(s_folder).removeRecursively();
    QDir().mkpath(s_folder);
    const QString path = s_folder + QStringLiteral("/history.dat");
    writeFile(path, file);
    ScratchSite site(s_folder, QStringLiteral("Fuzz"));
    // A new site, or one of the file's type at an older or the same version.
    switch (selector % 3) {
    case 1:
        site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("110"));
        break;
    case 2:
        site.SetSysTypeVer(QStringLiteral("VXD"), QStringLiteral("120"));
        break;
    default:
        break;
    }
    if (!site.m_sys.GetSystemType().isEmpty() && !site.m_values.init(&site))
        fail(QStringLiteral("no value tables"));
    const KSysTypeVer before = site.m_sys;
    KImportHistFile importer;
    importer.SetFilePath(path);
    if (!importer.Import(&site)) {
        if (refusedAsMalformed() &&
            (site.m_saves != 0 || site.m_sys.GetSystemType() != before.GetSystemType() ||
             site.m_sys.GetSystemVersion() != before.GetSystemVersion() || site.m_storedValues != 0))
            fail(QStringLiteral("a refused file changed the site: ") + boxTexts().join(QStringLiteral(" / ")));
        return;
    }
    KLogDBMgr *mgr = site.GetLogDBMgr();
    if (!mgr)
        fail(QStringLiteral("an imported site has no log database"));
    const int rows = rowCount(*mgr);
    boxTexts().clear();
    KImportHistFile again;
    again.SetFilePath(path);
    if (!again.Import(&site))
        fail(QStringLiteral("the file imported once is refused the second time: ") +
             boxTexts().join(QStringLiteral(" / ")));
    if (rowCount(*mgr) != rows)
        fail(QStringLiteral("the second import of the same file added samples"));
}

QList<QByteArray> seeds()
{
    using logdbfixture::DatFile;
    QList<QByteArray> out;
    DatFile one;
    one.events = {{61361, 8, 30, 0, 1, 0x3001, 0x3002, 7}, {61362, 9, 0, 0, 2, 0x3001, 0xFFFF, 0}};
    out << one.bytes();
    DatFile two;
    two.kind = 2;
    two.interval = 30;
    two.pairs = {{logdbfixture::kCDate, 61362}, {logdbfixture::kCTime, 90}, {logdbfixture::kNLores, 30}, {0x0030, 4}};
    out << two.bytes();
    DatFile network;
    network.type = logdbfixture::kNMVEXAR;
    network.interval = 60;
    network.traces = {0x2001};
    network.days = {61362};
    out << network.bytes();
    return out;
}

} // namespace

Target historyFileTarget()
{
    return {"history", prepare, run, seeds};
}

} // namespace filefuzz
