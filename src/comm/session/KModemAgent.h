#pragma once
// The dial steps of a modem link, embedded in the connection agent: wait out
// the redial rule, dial, and report the call's result to the connection agent.

#include "comm/KComModemAgent.h"

class KComManager;
class KProxy;
class KProxyAgentCnxn;

class KModemAgent : public KComModemAgent {
public:
    enum Step : int {
        M_Idle = 0,
        M_RedialWait = 1,
        M_Dialling = 2,
        M_Connected = 3,
        M_Failed = 4,
    };

    KModemAgent() = default;
    ~KModemAgent() override;
    KModemAgent(const KModemAgent &) = delete;
    KModemAgent &operator=(const KModemAgent &) = delete;

    void dial(KComManager *engine, KProxyAgentCnxn *connectionAgent, KProxy *session);
    void message_TX();
    void message_RX();
    void modemReply(bool ok, const QString &text) override;
    void modemLinkLost() override;
    void interruptDialModem();
    void hangUp();
    // The session's link is gone: no call of this agent's is up or dialled.
    void reset();

    int GetStep() const { return m_step; }

private:
    int m_step = M_Idle;
    KComManager *m_engine = nullptr;
    KProxy *m_session = nullptr;
    KProxyAgentCnxn *m_connectionAgent = nullptr;
};
