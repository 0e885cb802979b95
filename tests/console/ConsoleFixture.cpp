/*
 * Backs console tests with a session that answers from its own value table, a writer for temporary
 * files and a fixture that opens the codes database. Names are resolved to codes through the
 * database Kdbmgr holds for the session's system, so one has to be created first, as
 * ShippedDbTest::SetUp does. Poll values are made on first request and owned by the session.
 */
#include "ConsoleFixture.h"

#include "TestEnv.h"
#include "comm/session/KPollModel.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"

#include <QFile>

namespace consoletest {

FakeMTSession::FakeMTSession(const KSysTypeVer &system, const QString &siteName)
    : m_system(system), m_siteName(siteName)
{
    m_valid = m_values.init(system);
}

FakeMTSession::~FakeMTSession() = default;

int FakeMTSession::showMessage(const QString &text, const QString &caption, unsigned style)
{
    m_messages << caption + QLatin1Char('|') + text;
    m_styles << style;
    if (m_echo)
        m_echo(caption, text);
    return 1;
}

// Returns 0 for an unknown name as well as for a value of 0; code() fails the test on an unknown
// name instead.
quint16 FakeMTSession::getValueByName(const QString &codeName, bool report)
{
    KCodesdb *db = Kdbmgr::getCodesDb(m_system);
    quint16 c = 0;
    if (!db || !db->lookupHexValForCodeStr(codeName, c, report))
        return 0;
    return getValue(c);
}

KRTPollValue *FakeMTSession::getPollValue(KPollModel *model)
{
    // A model whose poll code is 0xFFFF gets no poll value.
    if (!model || model->GetPollCode() == 0xFFFF)
        return nullptr;
    for (const auto &value : m_pollValues)
        if (value->GetCode() == model->GetPollCode()) {
            // Models with the same code share one poll value.
            value->AddModel(model);
            return value.get();
        }
    m_pollValues.push_back(std::make_unique<KRTPollValue>(nullptr, model));
    return m_pollValues.back().get();
}

quint16 FakeMTSession::code(const QString &codeName)
{
    KCodesdb *db = Kdbmgr::getCodesDb(m_system);
    quint16 c = 0;
    EXPECT_TRUE(db && db->lookupHexValForCodeStr(codeName, c, false)) << codeName.toStdString();
    return c;
}

void FakeMTSession::set(const QString &codeName, quint32 value)
{
    const quint16 c = code(codeName);
    // Only 32-bit codes keep the whole number; for others 65537 is stored as 1.
    if (m_values.getDataType(c) == KSysTabledb::DT_UINT32)
        m_values.setValue32(c, value);
    else
        m_values.setValue(c, quint16(value));
    m_values.markValueReceived(c);
}

QStringList FakeMTSession::takeMessages()
{
    QStringList messages = m_messages;
    m_messages.clear();
    // Styles match messages by index, so both lists empty together.
    m_styles.clear();
    return messages;
}

QString writeFile(const QString &name, const QByteArray &content)
{
    const QString path = zen::test::freshFolder(QStringLiteral("menutree")) + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(content);
    return path;
}

void ShippedDbTest::SetUp()
{
    ASSERT_TRUE(Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/ZenthoraTest.db")));
}

void ShippedDbTest::TearDown()
{
    Kdbmgr::destroy();
}

} // namespace consoletest
