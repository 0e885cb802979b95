#pragma once
// What the request/response engine needs of the agent whose request is
// pending. The engine dispatches by the agent's kind: replies of every kind go
// to replyReceived (an empty frame means the request failed), dumps go to a
// download agent's bufferReceived, and the disconnect pause and socket events
// go to the connection agent.

#include <QByteArray>

class KComAgent {
public:
    enum Kind : int {
        KindConnection = 0,
        KindPoll = 1,
        KindDownload = 2,
    };
    // Results of bufferReceived.
    enum DumpResult : int {
        DumpAccepted = 0,
        DumpFailed = 2,
    };

    virtual ~KComAgent() = default;

    virtual int agentKind() const = 0;

    // The reply entry (KProxyAgentCnxn::Error, the poll agent's reply entry,
    // KProxyAgentDL::Error): a complete checked frame, or an empty frame when
    // the request failed.
    virtual void replyReceived(const QByteArray &frame) = 0;

    // Download agents: the dump of an H request (result DumpAccepted), or its
    // failure (DumpFailed, bytes empty).
    virtual void bufferReceived(const QByteArray &bytes, int result)
    {
        (void)bytes;
        (void)result;
    }

    // Connection agent: the pause before disconnecting has ended.
    virtual void waitElapsed() {}

    // Connection agent: the network link's state changed (2 connected,
    // 3 send side shut down, 0 closed).
    virtual void socketEvent(int socketState) { (void)socketState; }

    // Connection agent: true while its pending request is the first of the
    // remote-code read, when an unanswered direct link drops the handshake.
    virtual bool isAtRemoteCodeStart() const { return false; }
};
