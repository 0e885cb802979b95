#pragma once
// Every entry of a menu tree: the access level needed to see it and its
// condition ("prefunc"), with the evaluation of conditions by name.

#include <QString>

class KMTSession;

class KMTEntryModel {
public:
    // Condition kinds, in the order SetPreFunc tries them.
    enum PreFuncKind : quint8 {
        PF_NONE = 0,
        PF_ISTRUE = 1,
        PF_ISZERO = 2,
        PF_ISNONZERO = 3,
        PF_OP_ENABLED = 4,
        PF_NOT_OP_ENABLED = 5,
        PF_SYSTABLE = 6,
        PF_ZNAME = 7,
        PF_IS_INSTALLED = 8,
        PF_IS_ALARM_ACK_AVAIL = 9,
        PF_IS_PIT_NORMAL = 10,
        PF_IS_PIT_FULL = 11,
        PF_IS_WASTE_BELOW_SENSOR = 12,
        PF_IS_WASTE_ABOVE_SENSOR = 13,
        PF_IS_VXW_CNSMPTN_ON = 14,
        PF_IS_VXW_WATER_ON = 15,
        PF_IS_TW_TEMP1_ENABLED = 16,
        PF_IS_TW_TEMP2_ENABLED = 17,
        PF_IS_TW_TEMP3_ENABLED = 18,
        PF_IS_TW_WATER1_ENABLED = 19,
        PF_IS_TW_WATER2_ENABLED = 20,
        PF_IS_NODE_LOGGED = 22,
    };
    static constexpr quint16 kNoCode = 0xFFFF;

    KMTEntryModel() = default;
    // A null view security text means none given ("Viewonly").
    KMTEntryModel(const QString &prefunc, KMTSession *session, const QString &viewSecurity);
    virtual ~KMTEntryModel() = default;
    KMTEntryModel(const KMTEntryModel &) = delete;
    KMTEntryModel &operator=(const KMTEntryModel &) = delete;

    void SetPreFunc(const QString &prefunc);
    // Offered now: the session's access level suffices and the condition holds.
    bool IsAvailable() const;
    // The level a security text requires.
    int GetSecurityLevel(const QString &text) const;
    static int GetSecurityLevel(KMTSession *session, const QString &text);

    KMTSession *GetSession() const { return m_session; }
    quint16 GetCode() const { return m_code; }
    quint8 GetPreFuncKind() const { return m_preFuncKind; }
    const QString &GetPreFunc() const { return m_preFunc; }
    const QString &GetExpression() const { return m_expression; }
    const QString &GetZName() const { return m_zName; }
    const QString &GetViewSecurity() const { return m_viewSecurity; }

protected:
    void SetTestedCode(quint16 code) { m_code = code; }

private:
    KMTSession *m_session = nullptr;
    QString m_expression;
    quint16 m_code = kNoCode;
    QString m_zName;
    quint8 m_preFuncKind = PF_NONE;
    QString m_viewSecurity = QStringLiteral("Viewonly");
    QString m_preFunc;
};

namespace KMTEntryPrefunc {
// A condition given by name, without an entry model (status report,
// selection-list conditions).
bool EvaluateStrPreFunc(KMTSession *session, quint16 code, const QString &prefunc);
// The rule of a built-in condition kind for a code; false for kinds without one.
bool EvaluateKind(KMTSession *session, int kind, quint16 code, const QString &expression);
// The node-block stride of a value table, 0 when the table has none.
int NodeStride(int table, const QString &systemType, int version);
} // namespace KMTEntryPrefunc

// A condition expression of the system table; false (with a message) when it
// does not parse.
bool preExprEvaluate(KMTSession *session, const QString &expression);
