#pragma once
// Opens and closes the session with a controller: the medium, the session
// variable (code 421), the type and firmware check, the value tables and the
// remote codes.

#include "comm/session/KModemAgent.h"
#include "comm/session/KProxyAgent.h"

class KProxyAgentCnxn : public KProxyAgent {
public:
    enum Step : int {
        C_NotConnected = 0,
        C_OpenMedium = 1,
        C_RelayLogin = 2,
        C_OpenSession = 3,
        C_ReadSystem = 4,
        C_NetworkCodes = 7,
        C_NetworkCodesNext = 8,
        C_RemoteCodes = 9,
        C_RemoteCodesNext = 10,
        C_Complete = 11,
        C_CloseSession = 12,
        C_CloseMedium = 13,
        C_LinkDown = 14,
    };
    static constexpr quint16 kSessionCode = 0x01A5;
    static constexpr quint16 kSystemTypeCode = 0x000D;
    static constexpr quint16 kVersionCode = 0x0003;

    KProxyAgentCnxn(KProxy *session, KComManager *engine);
    ~KProxyAgentCnxn() override;

    // The entries of the engine, the modem agent and the session run guarded:
    // a run that ended under one of the agent's boxes goes no further.
    bool start();
    void disconnect(bool abort);
    void reset(bool abort);
    // The reply frame, empty when the request failed.
    void Error(const QByteArray &frame);
    void replyReceived(const QByteArray &frame) override
    {
        fromEngine(frame.isEmpty(), [this, frame] { Error(frame); });
    }
    void waitElapsed() override
    {
        runGuarded([&] { waitDone(); });
    }
    // From the network link: 0 closed, 2 connected, 3 or 4 closing.
    void socketEvent(int state) override
    {
        runGuarded([&] { socketChanged(state); });
    }
    bool isAtRemoteCodeStart() const override { return m_step == C_RemoteCodes; }
    // From the modem agent: the call is up (or failed).
    void modemReplyReceived(bool ok)
    {
        runGuarded([&] { modemCallEnded(ok); });
    }
    // The modem agent's box, held to the rule of the agent's own: false when
    // the run ended under it, and the modem agent's work stops there.
    bool modemBox(const QString &text, const QString &caption, unsigned style)
    {
        return runGuarded([&] { ask(text, caption, style); });
    }
    const KModemAgent &modemAgent() const { return m_modemAgent; }
    void message_TX();
    void message_RX();
    bool checkSystem();

    int GetStep() const { return m_step; }
    bool IsSessionOpen() const { return m_sessionOpen; }

private:
    bool begin();
    void waitDone();
    void socketChanged(int state);
    void modemCallEnded(bool ok);
    bool isNetwork() const;
    bool isModem() const;
    void status(const QString &text, bool log);
    bool refuse(const QString &boxText, const QString &caption, const QString &attemptText);
    bool refuseVersion(const QString &text);
    void abortSetup();

    KModemAgent m_modemAgent;
    int m_step = C_NotConnected;
    int m_nextStep = C_NotConnected;
    bool m_pendingNext = false;
    bool m_sessionOpen = false;
};
