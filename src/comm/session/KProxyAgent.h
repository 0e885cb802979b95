#pragma once
// The common base of a session's agents: the request buffers, the parsed last
// reply, set confirmation and the batched reading of long code lists.

#include "comm/KBSMP.h"
#include "comm/KComAgent.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace zen {
struct PromptRequest;
}
class KComManager;
class KProxy;
class KSystemTbl;

class KProxyAgent : public KComAgent {
public:
    enum Kind : int { ConnectionAgent = 0, PollAgent = 1, DownloadAgent = 2 };
    // Codes of one read request, and the reply bytes it may bring.
    static constexpr int kMaxBatchCodes = 20;
    static constexpr int kMaxBatchReply = 256;

    KProxyAgent(KProxy *session, KComManager *engine, int kind);
    virtual bool storeReplyValues();
    ~KProxyAgent() override;

    int GetKind() const { return m_kind; }
    int agentKind() const override { return m_kind; }
    bool checkSetResult();
    void startNetworkCodesRead();
    void startRmtCodesRead();
    void startStatRptCodesRead();
    void startBatchedRead();
    void sendNextBatch();
    // The frame for the activity log. Set requests, set replies and read
    // replies carry values (access codes among them), so only their header
    // is shown.
    static void dumpFrame(QString &text, const QByteArray &frame);

    // Codes of the next batch from a position of a list (tests use it).
    static int batchLength(const std::vector<quint16> &list, int position, const std::vector<int> &replySizes);

protected:
    // A session box of this agent. While it is up the world goes on: when the
    // run it was shown in ends under it (the line dropped, the user aborted,
    // a close went through), the agent's work stops at the box, through
    // runGuarded: nothing after it is stored, sent or asked. `plain`: the box
    // closes by itself only under an automatic download.
    int ask(const QString &text, const QString &caption, unsigned style, bool plain = false);
    // A prompt of this agent, as a box of it: false when cancelled, or when
    // closed with its run (outside a guarded entry).
    bool askText(const zen::PromptRequest &request, QString &answer);
    // The run the agent's boxes speak for: every end of the session's runs.
    virtual quint32 currentRun() const;
    // Runs an entry of the agent (a reply, a dump, a start); false when the
    // run ended under one of the agent's boxes and its work stopped there.
    template <class Work> bool runGuarded(Work &&work)
    {
        const Entered entered(m_entries);
        try {
            work();
        } catch (const RunEnded &) {
            return false;
        }
        return true;
    }
    // Parses the reply in m_reply for at most `capacity` entries.
    int parseReply(int capacity, bool report);
    void sendRequest(const QByteArray &frame, int resends);
    // A one-code set with sub-command '1' of a 16-bit value.
    void sendSetValue(quint16 code, quint16 value, int resends);
    void sendReadList(const std::vector<quint16> &codes);
    int replySize(quint16 code);

    KSystemTbl *m_values;
    KProxy *m_session;
    KComManager *m_engine;
    QByteArray m_reply;
    int m_kind;
    bool m_result = false;
    int m_requestSteps = 0;
    int m_currentStep = 0;
    std::vector<quint16> m_codesToRead;
    QByteArray m_readRequest;
    QByteArray m_setRequest;
    quint16 m_setCode = 0;
    quint16 m_nSetVal = 0;
    std::vector<quint16> m_batchList;
    int m_batchPosition = 0;
    int m_highestSent = -1;
    int m_requestsSent = 0;
    int m_requestsNeeded = 0;
    int m_listSize = 0;
    // Entries the last request can bring back: the bound for its parse.
    int m_expectedEntries = 0;
    KBSMP::ParsedReply m_parsed;

private:
    // Thrown by ask when the run ended under its box; caught by runGuarded
    // only (it is no std::exception, so no store's handler takes it).
    struct RunEnded {};
    struct Entered {
        explicit Entered(int &count) : m_count(count) { ++m_count; }
        ~Entered() { --m_count; }
        Entered(const Entered &) = delete;
        Entered &operator=(const Entered &) = delete;
        int &m_count;
    };
    // Guarded entries on the stack: outside them a box cannot stop the work.
    int m_entries = 0;
};
