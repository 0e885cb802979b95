/*
 * Opens a test site's log database on demand and records what a session reports to the site.
 * GetLogDBMgr returns null until the system type is set, the value table is initialized and
 * PC_HIST_MODE is both known to the codes database and nonzero, so a session has to fill these
 * first and may then ask again. closeLogs drops the open manager, and the next request opens the
 * database anew.
 */
#include "FakeSite.h"

#include "comm/session/KProxy.h"
#include "datadict/KCodesdb.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

namespace sessiontest {

FakeSite::FakeSite(const QString &folder) : m_folder(folder) {}

FakeSite::~FakeSite()
{
    closeLogs();
}

int FakeSite::SiteMessageBox(const QString &text, const QString &caption, unsigned style)
{
    return zenMessageBox(text, caption, style);
}

QString FakeSite::GetSafeFileName() const
{
    QString name = m_name;
    for (const QChar c : QStringLiteral("\\/:*?<>|"))
        name.replace(c, QLatin1Char('_'));
    return name;
}

KLogDBMgr *FakeSite::GetLogDBMgr()
{
    m_logsFailure.clear();
    if (m_logs)
        return m_logs.get();
    if (m_system.IsEmpty() || !m_values.IsInitialized())
        return nullptr;
    KCodesdb *codes = Kdbmgr::getCodesDb(m_system);
    quint16 code = 0;
    if (!codes || !codes->lookupHexValForCodeStr(QStringLiteral("PC_HIST_MODE"), code, false))
        return nullptr;
    const int mode = m_values.getValue(code);
    if (mode == 0)
        return nullptr;
    auto logs = std::make_unique<KLogDBMgr>(this);
    if (!logs->OpenDatabase(m_folder, mode)) {
        m_logsFailure = logs->LastOpenError();
        return nullptr;
    }
    m_logs = std::move(logs);
    return m_logs.get();
}

void FakeSite::closeLogs()
{
    if (m_logs)
        m_logs->CloseDatabase();
    m_logs.reset();
}

void FakeSite::SetLastDownload(const QDateTime &, const KDownloadAttempt *attempt)
{
    // A null attempt is stored as state -1 with an empty text, so both lists stay the same length.
    m_lastStates << (attempt ? attempt->GetState() : -1);
    m_lastTexts << (attempt ? attempt->GetText() : QString());
    if (m_onLastDownload)
        m_onLastDownload();
}

std::unique_ptr<KConsoleWindow> FakeSite::CreateConsoleFrame(KProxy &)
{
    auto console = std::make_unique<FakeConsole>();
    console->m_onProgress = m_onProgress;
    // Taken before ownership goes to the caller, so tests can read the console; it is valid only
    // while that console lives.
    m_console = console.get();
    return console;
}

} // namespace sessiontest
