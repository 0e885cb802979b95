#pragma once
// The download agent of controllers that keep low- and high-resolution ring
// buffers of their history (history mode 1).

#include "comm/session/KProxyAgentDL.h"

class KRSConfigLog;
class KRSLog;
class KTimeHistory;

class KProxyAgentDLHiLo : public KProxyAgentDL {
public:
    enum Resolution : int { LoRes = 1, HiRes = 2 };
    // The history configuration block read in one range request from PC_HI_FREQ:
    // PC_HI_FREQ, PC_LO_FREQ, PC_NHCODES and then the history codes.
    static constexpr int kConfigBlock = 41;
    static constexpr int kMaxBlockCodes = kConfigBlock - 3;

    KProxyAgentDLHiLo(KProxy *session, KComManager *engine);
    ~KProxyAgentDLHiLo() override;

    void message_TX() override;
    void message_RX() override;
    void requestNextBuffer() override;
    void prepareHistoryRequests() override;
    bool prepareRecordsets() override;
    void dumpReceived(const QByteArray &buffer, int status) override;

    void requestHistoryParameters();
    void writeHistDataToDB(int resolution);
    void logBufferDates(int resolution);
    int findFirstNewEntry(const KTimeHistory &start, int entries, int resolution);
    KRSLog *getCurrentLogTable(int resolution);
    KRSLog *getLogTableForWrite(int resolution, KRSLog *current);

private:
    static int entrySize(int resolution) { return resolution == LoRes ? 8 : 6; }
    KRSConfigLog *config(int resolution) const { return resolution == LoRes ? m_configLo : m_configHi; }
    // Entries of a resolution that every row's buffer holds.
    int entryCount(int resolution) const;
    bool stampAt(int resolution, int index, KTimeHistory &stamp) const;

    KRSConfigLog *m_configLo = nullptr;
    KRSConfigLog *m_configHi = nullptr;
    quint8 m_newTableLo = 0;
    quint8 m_newTableHi = 0;
    // The history-code list index of each grid row.
    std::vector<int> m_rowIndex;
};
