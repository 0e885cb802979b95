#pragma once
// The common base of a session's agents: the request buffers, the parsed last
// reply, set confirmation and the batched reading of long code lists.

#include "comm/KBSMP.h"
#include "comm/KComAgent.h"
#include "platform/ui/MessageBox.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <type_traits>
#include <vector>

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

    // True while a call of the agent is on the stack: an entry (runGuarded),
    // a box or a call into code that can show one (ask, askText, guarded).
    // It may be waiting in a box there: the session deletes an agent it
    // retired only once this is false.
    bool isOnStack() const { return m_frames > 0; }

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
    // A call that can show a box of the code the agent calls into (the log
    // database, the site, the data dictionary), held to the rule of ask():
    // the call runs to its end (what it stores is stored whole or not at
    // all), and when the run ended under a box it showed, the agent's work
    // stops once it has returned. The first box it shows is the session's
    // (closed when the session's link ends).
    template <class Call> auto guarded(Call &&call) -> decltype(call())
    {
        const quint32 run = currentRun();
        const Counted frame(m_frames);
        const zen::BoxGroup::Scope boxes(sessionBoxes());
        const BoxOpen open(*this);
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            stopIfEnded(run);
        } else {
            auto result = call();
            stopIfEnded(run);
            return result;
        }
    }
    // Runs an entry of the agent (a reply, a dump, a start); false when the
    // run ended under one of the agent's boxes and its work stopped there.
    template <class Work> bool runGuarded(Work &&work)
    {
        const Counted frame(m_frames);
        const Counted entered(m_entries);
        try {
            work();
        } catch (const RunEnded &) {
            return false;
        }
        return true;
    }
    // An entry of the engine (a reply, a dump, a failed request): run
    // guarded now, or, for a failed request, held by the session while the
    // user is asked whether to end it and run once he has answered
    // (KProxy::holdEntry): nothing is asked on top of his question.
    void fromEngine(bool failed, std::function<void()> work);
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
    // Throws RunEnded inside a guarded entry when the run is no longer `run`.
    void stopIfEnded(quint32 run) const;
    zen::BoxGroup &sessionBoxes() const;
    // The session counts a box as open while a guarded call runs: it is not
    // idle under it.
    struct BoxOpen {
        explicit BoxOpen(KProxyAgent &agent);
        ~BoxOpen();
        BoxOpen(const BoxOpen &) = delete;
        BoxOpen &operator=(const BoxOpen &) = delete;
        KProxy &m_session;
        bool m_was;
    };
    struct Counted {
        explicit Counted(int &count) : m_count(count) { ++m_count; }
        ~Counted() { --m_count; }
        Counted(const Counted &) = delete;
        Counted &operator=(const Counted &) = delete;
        int &m_count;
    };
    // Guarded entries on the stack: outside them a box cannot stop the work.
    int m_entries = 0;
    // Calls of the agent on the stack (isOnStack).
    int m_frames = 0;
};
