#pragma once
// Monitoring against the controller simulator: a session of a test site
// monitors an NCVXW controller with value models standing in for the
// console's, and the tests look at what crossed the wire.

#include "E2EFixture.h"
#include "ScaledClock.h"

#include "comm/session/KPollModel.h"

#include <QDateTime>
#include <functional>
#include <optional>

class KProxy;

namespace sessiontest {

// A displayed value as the console's value model shows it.
class TestValueModel : public KPollModel {
public:
    TestValueModel(KProxy *session, quint16 code);
    ~TestValueModel() override;

    quint16 GetPollCode() const override { return m_active ? m_code : quint16(0xFFFF); }
    bool IsInitialised() const override { return m_initialised; }
    void SetInitialised(bool initialised) override { m_initialised = initialised; }
    bool IsValueNonZero() const override;
    QString GetValueText(bool format) const override;
    QString GetLabel() override { return QString::number(m_code, 16); }
    void OnValueChanged(bool notifySiblings) override;

    quint16 m_code;
    KProxy *m_session;
    bool m_active = true;
    bool m_initialised = false;
    int m_changes = 0;
    QList<quint16> m_seen; // values at each change
};

class MonitorTest : public E2ETest {
protected:
    void SetUp() override;
    void TearDown() override;

    // An NCVXW controller with operator code 1234 and installer code 5678.
    zsim::SimConfig ncvxw(zsim::Medium medium = zsim::Medium::Tcp);
    // Models of these codes (by name) become the poll list of the next
    // start of `session` (the test's own when none is given).
    void addModels(const QStringList &names, KProxy *session = nullptr);
    quint16 code(const QString &name) const;
    TestValueModel *model(const QString &name) const;
    // Starts monitoring with the access code given; waits until polling runs.
    bool startMonitoring(const QString &accessCode, int timeoutMs = 30000);
    // Waits for this many more poll reads to be answered.
    bool waitReads(int count, int timeoutMs = 30000);
    // Stops monitoring as the user does (confirming the question); waits until the link is closed.
    bool stopMonitoring(int timeoutMs = 30000);
    // Requests the simulator received, as letter + sub-command and first code ("R1 0001", "S1 3011").
    QStringList requests() const;
    int readCount() const;
    // Simulated time runs m_clockSpeed times faster than the real clock
    // (what a busy machine kept the test waiting counts once).
    QDateTime simulatedNow() const;
    // From now on simulated time runs `speed` times faster, going on from
    // where it is.
    void runClockAt(int speed);

    std::vector<std::unique_ptr<TestValueModel>> m_models;
    int m_clockSpeed = 10; // set before SetUp
    std::optional<zen::test::ScaledClock> m_clock;
};

} // namespace sessiontest
