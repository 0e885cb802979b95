/*
 * Runs monitoring sessions against the simulated controller and gathers what the tests check.
 * Value models register with a session's shared poll values and record each change they are told
 * of, while the fixture owns them, hands them to sessions as poll lists and puts simulated time
 * behind the program's clock. A test starts the simulator, adds models, starts monitoring, waits
 * for answered reads and stops. The request helpers work from the simulator's transcript, so they
 * show what reached the controller, not what the session believes it sent.
 */
#include "MonitorFixture.h"

#include "TestEnv.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "common/KActivityLog.h"
#include "datadict/KMib.h"
#include "datadict/Kdbmgr.h"
#include "platform/Clock.h"

namespace sessiontest {

TestValueModel::TestValueModel(KProxy *session, quint16 code) : m_code(code), m_session(session)
{
    SetPollValue(session->getPollValue(this));
}

TestValueModel::~TestValueModel()
{
    if (KRTPollValue *value = GetPollValue())
        value->RemoveModel(this);
}

bool TestValueModel::IsValueNonZero() const
{
    return m_session->getValue(m_code) != 0;
}

QString TestValueModel::GetValueText(bool format) const
{
    QString text;
    // A model switched off reports 0xFFFF as its poll code and so gives an empty text, although
    // m_code still holds its real code.
    if (GetPollCode() != 0xFFFF)
        Kdbmgr::getMib()->getValueStr(m_code, text, m_session->getSystemTbl(), format);
    return text;
}

void TestValueModel::OnValueChanged(bool notifySiblings)
{
    m_initialised = true;
    ++m_changes;
    // The value comes from the session, not from the caller, so the session must hold the new
    // value before it notifies a model.
    m_seen << m_session->getValue(m_code);
    if (notifySiblings)
        if (KRTPollValue *value = GetPollValue())
            value->NotifyOtherModels(this);
}

void MonitorTest::SetUp()
{
    E2ETest::SetUp();
    KActivityLog::ResetForTest();
    // The speed is read here, so a derived fixture has to set m_clockSpeed in its constructor.
    m_clock.emplace(QDateTime(QDate(2026, 6, 1), QTime(14, 5, 0)), m_clockSpeed);
    zen::Clock::setSource([this] { return simulatedNow(); });
}

void MonitorTest::TearDown()
{
    // The sessions go before the models they were handed.
    m_proxy.reset();
    for (const auto &other : m_others)
        other->proxy.reset();
    m_models.clear();
    // The clock source captures this fixture and must be gone before the fixture is destroyed.
    zen::Clock::setSource({});
    E2ETest::TearDown();
}

QDateTime MonitorTest::simulatedNow() const
{
    return m_clock->now();
}

zsim::SimConfig MonitorTest::ncvxw(zsim::Medium medium)
{
    zsim::SimConfig config = simConfig(QStringLiteral("NCVXW"), 130, 3);
    config.medium = medium;
    config.controller.values = {{QStringLiteral("T4_OP_CODE"), QStringLiteral("1234")},
                                {QStringLiteral("T4_INSTALLER_CODE"), QStringLiteral("5678")}};
    // With these limits a pH setpoint of 720 is accepted and one of 900 is refused.
    config.controller.limits = {{QStringLiteral("T2_PH_SETPOINT"), 600, 800}};
    config.controller.liveTickMs = 20;
    config.controller.reInitMs = 1500;
    return config;
}

quint16 MonitorTest::code(const QString &name) const
{
    return ncvxwCode(name);
}

void MonitorTest::addModels(const QStringList &names, KProxy *session)
{
    if (!session) {
        if (!m_proxy)
            m_proxy = std::make_unique<KProxy>(m_site.get());
        session = m_proxy.get();
    }
    for (const QString &name : names)
        m_models.push_back(std::make_unique<TestValueModel>(session, code(name)));
    // The list is rebuilt from every model of this session, so a second call extends the first:
    // two names, then one more, give a list of three. It holds plain pointers; m_models keeps the
    // ownership.
    std::vector<KPollModel *> list;
    for (const auto &m : m_models)
        if (m->m_session == session)
            list.push_back(m.get());
    session->setPollList(list, true);
}

void MonitorTest::runClockAt(int speed)
{
    m_clock->runAt(speed);
}

TestValueModel *MonitorTest::model(const QString &name) const
{
    // When several models share a code, the one added first is returned, whichever session it
    // belongs to.
    const quint16 wanted = code(name);
    for (const auto &m : m_models)
        if (m->m_code == wanted)
            return m.get();
    return nullptr;
}

bool MonitorTest::startMonitoring(const QString &accessCode, int timeoutMs)
{
    if (!m_proxy)
        m_proxy = std::make_unique<KProxy>(m_site.get());
    // The answer is queued before the start, so it is ready whenever the access code is asked for.
    zen::test::boxes().expectPrompt(true, accessCode);
    m_proxy->startMonitoring();
    return waitFor([this] { return m_proxy->getMonitorState() == KProxy::Monitoring; }, timeoutMs);
}

bool MonitorTest::stopMonitoring(int timeoutMs)
{
    zen::test::boxes().expect(IDYES, QStringLiteral("You are currently monitoring. Abort session?"));
    if (!m_proxy->closeSession())
        return false;
    return waitFor(
        [this] {
            return m_proxy->getConnectionState() == KProxy::NotConnected &&
                   m_proxy->getMonitorState() == KProxy::NotMonitoring;
        },
        timeoutMs);
}

QStringList MonitorTest::requests() const
{
    QStringList list;
    for (const zsim::Exchange &ex : m_sim->transcript()) {
        if (!ex.request)
            continue;
        const zsim::Request &r = *ex.request;
        QString text = QStringLiteral("%1%2").arg(QChar::fromLatin1(r.letter), QChar::fromLatin1(r.sub));
        // A read shows just its first code, a set shows all of its codes, each as four hex digits
        // padded with zeros: 0x1A5 becomes "01a5".
        if (r.letter == 'R' && !r.codes.empty())
            text += QStringLiteral(" %1").arg(r.codes.front(), 4, 16, QLatin1Char('0'));
        if (r.letter == 'S')
            for (const zsim::SetEntry &e : r.sets)
                text += QStringLiteral(" %1").arg(e.code, 4, 16, QLatin1Char('0'));
        list << text;
    }
    return list;
}

int MonitorTest::readCount() const
{
    int n = 0;
    for (const zsim::Exchange &ex : m_sim->transcript())
        if (ex.request && ex.request->letter == 'R' && !ex.reply.isEmpty())
            ++n;
    return n;
}

bool MonitorTest::waitReads(int count, int timeoutMs)
{
    // The target is fixed once: with 5 reads answered and a count of 2, the wait ends at 7. A read
    // already in flight counts when its reply comes.
    const int target = readCount() + count;
    return waitFor([&] { return readCount() >= target; }, timeoutMs);
}

} // namespace sessiontest
