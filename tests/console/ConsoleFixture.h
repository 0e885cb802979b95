#pragma once
// Shared pieces of the console tests: a session served from value tables of
// its own, with a scripted access level and the boxes it was asked to show.

#include "comm/session/KRTPollValue.h"
#include "console/KMTSession.h"
#include "datadict/KSystemTbl.h"

#include <QHash>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace consoletest {

class FakeMTSession : public KMTSession {
public:
    explicit FakeMTSession(const KSysTypeVer &system, const QString &siteName = QStringLiteral("Pool 7"));
    ~FakeMTSession() override;

    bool IsValid() const { return m_valid; }
    quint16 getValue(quint16 code) override { return m_values.getValue(code); }
    QString GetSystemType() const override { return m_system.GetSystemType(); }
    QString GetSystemVersion() const override { return m_system.GetSystemVersion(); }
    int showMessage(const QString &text, const QString &caption, unsigned style) override;
    quint16 getValueByName(const QString &codeName, bool report) override;
    QString GetSiteName() const override { return m_siteName; }
    KSystemTbl &getSystemTbl() override { return m_values; }
    int getCurrentAccessLevel() const override { return m_accessLevel; }
    KRTPollValue *getPollValue(KPollModel *model) override;
    void CheckCurrentPageReady() override { ++m_pageChecks; }

    // Sets a value by code name (the test fails when the name is unknown).
    void set(const QString &codeName, quint32 value);
    quint16 code(const QString &codeName);
    // "caption|text" of every box, in order; cleared by takeMessages.
    QStringList takeMessages();

    KSysTypeVer m_system;
    QString m_siteName;
    KSystemTbl m_values;
    bool m_valid = false;
    int m_accessLevel = 6;
    int m_pageChecks = 0;
    QStringList m_messages;
    QList<unsigned> m_styles;
    // Messages go on to this too when set (tools print them).
    std::function<void(const QString &, const QString &)> m_echo;
    std::vector<std::unique_ptr<KRTPollValue>> m_pollValues;
};

// Writes text to a file in a fresh folder; returns its path.
QString writeFile(const QString &name, const QByteArray &content);
// Opens the shipped test codes database for the running test.
class ShippedDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace consoletest
