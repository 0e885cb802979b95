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

    bool start();
    void disconnect(bool abort);
    void reset(bool abort);
    // The engine's reply entry: the reply frame, empty when the request failed.
    void Error(const QByteArray &frame);
    void replyReceived(const QByteArray &frame) override { Error(frame); }
    void waitElapsed() override;
    // From the network link: 0 closed, 2 connected, 3 or 4 closing.
    void socketEvent(int state) override;
    bool isAtRemoteCodeStart() const override { return m_step == C_RemoteCodes; }
    // From the modem agent: the call is up (or failed).
    void modemReplyReceived(bool ok);
    const KModemAgent &modemAgent() const { return m_modemAgent; }
    void message_TX();
    void message_RX();
    bool checkSystem();

    int GetStep() const { return m_step; }
    bool IsSessionOpen() const { return m_sessionOpen; }

private:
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
