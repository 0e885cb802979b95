#pragma once
// The download agent of controllers that log every history code once every x
// minutes into one buffer per day (history mode 5).

#include "comm/session/KProxyAgentDL.h"

class KRSConfigLog;
class KRSLog;

class KProxyAgentDLXmin : public KProxyAgentDL {
public:
    // History codes one range request reads at most.
    static constexpr int kCodesPerRead = 50;
    static constexpr int kDefaultCodesToRead = 30;

    KProxyAgentDLXmin(KProxy *session, KComManager *engine);
    ~KProxyAgentDLXmin() override;

    void message_TX() override;
    void message_RX() override;
    void requestNextBuffer() override;
    void prepareHistoryRequests() override;
    bool prepareRecordsets() override;
    void dumpReceived(const QByteArray &buffer, int status) override;

    void requestHistoryParameters();
    void requestHistoryDirectory();
    void selectHistoryBuffers();
    void writeHistDataToDB();
    KRSLog *getCurrentLogTable();
    KRSLog *getLogTableForWrite(KRSLog *current);

private:
    quint16 firstReplyCode() const { return m_parsed.codes.empty() ? 0xFFFF : m_parsed.codes.front(); }

    KRSConfigLog *m_config = nullptr;
    quint8 m_newTable = 0;
    quint16 m_histCodesToRead = 0;
    quint16 m_histCodesRead = 0;
    // Codes asked for by the range request in flight; counted as read only
    // when its reply arrives, so that a repeated request reads the same block.
    quint16 m_codesAsked = 0;
};
