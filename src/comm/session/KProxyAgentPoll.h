#pragma once
// The monitoring agent of a session: it raises the access level on the
// controller, polls the values the console shows (one request at a time, the
// next going out from the handling of the previous reply), sends sets in place
// of reads, pauses for a download, clears the permission when monitoring
// stops, and writes the monitor log.

#include "comm/session/KMonitorLog.h"
#include "comm/session/KPollModel.h"
#include "comm/session/KProxyAgent.h"

#include <QString>
#include <memory>
#include <vector>

class KProxyAgentPoll : public KProxyAgent {
public:
    enum PollState : int {
        P_NotPolling = 0,
        P_SetPermission = 1,
        P_Setup = 2,
        P_Active = 3,
        P_ClearPermission = 4,
        P_StopPolling = 5,
        P_ChangePermission = 6,
    };
    enum RunMode : int { Idle = 0, Starting = 1, Polling = 2, Paused = 3, Stopping = 4 };
    enum ConfigRead : int { ConfigNone = 0, ConfigRequested = 1, ConfigToStart = 2, ConfigRunning = 3 };
    static constexpr quint16 kNoCode = 0xFFFF;
    static constexpr int kMaxTries = 3;
    static constexpr int kErrorsBeforeQuestion = 5;

    KProxyAgentPoll(KComManager *engine, KProxy *session);
    ~KProxyAgentPoll() override;

    bool startPolling();
    void beginPolling();
    void setPollList(const std::vector<KPollModel *> &models);
    bool setValue(quint16 code, const QByteArray &value, const QString &text, char subCommand, bool longSet);
    // The reference hears of the set's result when the reply carries the
    // confirm code (the code set unless another is given).
    bool setValueFor(KPollModel *confirm, quint16 code, const QByteArray &value, const QString &text, char subCommand,
                     bool longSet, quint16 confirmCode = kNoCode);
    bool setValues(KPollModel *confirm, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                   const QString &text, char subCommand);
    // A list of sets, one code per request (the session keeps the codes and values).
    void setSetListCodes(const std::vector<quint16> &codes) { m_setListCodes = codes; }
    void setSetListValues(const std::vector<QByteArray> &values) { m_setListValues = values; }
    bool startSetList();
    bool nextListSet();
    // The configuration codes are read at a coming turn; false when already asked.
    bool requestConfigRead();
    void pausePolling();
    void resumePolling();
    void stopPolling(bool immediate);
    void resetState();
    // The models of a menu tree that goes: no list and no waiting set keeps one.
    void forgetModels();
    // The access-code dialog: the permission code of the granted level, or
    // 0xFFFF (also when the monitoring ended under it).
    quint16 askAccessCode(QString &levelName, quint16 &accessCode);
    // A box about the monitoring's set-up, shown as the agent's own: false
    // when the monitoring ended under it (its work then stops there).
    bool tell(const QString &text, const QString &caption, unsigned style);
    void changePermission(quint16 newAccessCode, quint16 newPermissionCode);
    void getAccessCodes(quint16 &accessCode, quint16 &permissionCode) const;
    bool startMonitorLog() { return m_monitorLog.Start(m_session); }
    void stopMonitorLog() { m_monitorLog.Stop(); }
    KMonitorLog &monitorLog() { return m_monitorLog; }

    // The engine's reply entry: the reply frame, empty when the request failed.
    void Error(const QByteArray &frame);
    void replyReceived(const QByteArray &frame) override
    {
        fromEngine(frame.isEmpty(), [this, frame] { Error(frame); });
    }
    bool storeReplyValues() override;

    int GetPollState() const { return m_state; }
    int GetRunMode() const { return m_runMode; }
    int GetConfigRead() const { return m_configRead; }
    bool IsSetPending() const { return m_setPending; }
    quint16 GetAlarmCode() const { return m_alarmCode; }
    KPollModel *GetAlarmModel() const { return m_alarmModel.get(); }
    const std::vector<KPollModel *> &GetPollList() const { return m_pollList; }
    int GetRequestCursor() const { return m_requestCursor; }
    int GetReplyCursor() const { return m_replyCursor; }

    // The next poll request from a window of the list (at most kMaxBatchCodes
    // entries from the cursor on, with their reply sizes): the codes to read,
    // within the reply limit and without 0xFFFF, and how many entries of the
    // window they use up. A code too wide for any batch goes out alone, so
    // the cursor always moves on.
    static int nextPollBatch(const std::vector<quint16> &window, const std::vector<int> &replySizes,
                             std::vector<quint16> &batch);

    // Reads the number of an access-code entry with a scan format as the
    // system table gives it. Only one numeric conversion with an optional
    // width is taken ("%5u", "%d", "%4hu"); any other format is refused.
    static bool scanAccessNumber(const QString &format, const QString &text, quint32 &value, bool *formatOk = nullptr);

protected:
    // The poll's boxes speak for the monitoring and its link: a download run
    // and ended under one of them leaves them standing.
    quint32 currentRun() const override;

private:
    // The entries of the console and the session run guarded (runGuarded), as
    // the engine's do: a box under which the monitoring ended stops them there.
    bool doStartPolling();
    bool doQueueSet(KPollModel *confirm, quint16 confirmCode, quint16 code, const QByteArray &value,
                    const QString &text, char subCommand, bool longSet);
    bool doSetValues(KPollModel *confirm, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                     const QString &text, char subCommand);
    bool doStartSetList();
    quint16 promptAccessCode(QString &levelName, quint16 &accessCode);
    void stop(bool immediate);
    void message_TX();
    void message_RX(int sentState);
    void rxActive();
    void send(const QByteArray &frame, int resends, int entries);
    void initializeAccess();
    void grantAccess();
    bool matchAccessCode(const QString &key, quint32 number);
    // A set waits for the answers owed to an earlier set: a poll read goes
    // out in its place. False when the set may go.
    bool pollWhileSetWaits();
    void buildPollRequest();
    void buildPollList();
    bool queueSet(KPollModel *confirm, quint16 confirmCode, quint16 code, const QByteArray &value, const QString &text,
                  char subCommand, bool longSet);
    void writeMonitorLine();
    void refreshConsole();
    void endOnLinkFailure(const QString &cause = {});
    quint16 codeOf(const QString &name, bool report = false) const;
    QString labelOf(quint16 code) const;
    bool isRefreshCode(quint16 code) const;
    bool isRemoteCode(quint16 code) const;
    bool isAccessCodeVariable(quint16 code) const;
    // The set status of the one entry of a set reply for the code (0 when accepted).
    int setStatusOf(quint16 code) const;
    QString requestText(const QByteArray &frame) const;

    int m_state = P_NotPolling;
    int m_runMode = Idle;
    int m_configRead = ConfigNone;
    quint16 m_currentAccess = kNoCode;
    quint16 m_currentPermission = kNoCode;
    quint16 m_pendingPermission = kNoCode;
    // Before a change of permission: to fall back to when the controller refuses it.
    quint16 m_previousAccess = kNoCode;
    quint16 m_previousPermission = kNoCode;
    // The level granted by the dialog, kept until the controller accepts its permission.
    QString m_grantedLevel;
    quint16 m_grantedAccess = kNoCode;
    std::vector<KPollModel *> m_pollList;
    std::vector<KPollModel *> m_pendingPollList;
    bool m_listChanged = false;
    int m_requestCursor = 0;
    int m_replyCursor = 0;
    bool m_firstPass = false;
    bool m_refreshDone = false;
    bool m_endOfPassRefresh = false;
    bool m_setPending = false;
    QString m_setText;
    // Weak: the console may free the model before the set's reply comes.
    KPollModelRef m_confirm;
    quint16 m_confirmCode = kNoCode;
    bool m_longSet = false;
    bool m_reInitWait = false;
    std::vector<quint16> m_setListCodes;
    std::vector<QByteArray> m_setListValues;
    int m_setListIndex = 0;
    bool m_setListActive = false;
    int m_replyKind = 0;
    quint8 m_errorCount = 0;
    quint16 m_alarmCode = kNoCode;
    std::unique_ptr<KPollModel> m_alarmModel;
    std::vector<quint16> m_refreshCodes;
    // The state in which the request in flight was sent: its reply is judged
    // by it even when a stop or pause changed the state meanwhile.
    int m_sentState = P_NotPolling;
    // The last request sent, for the error log.
    QByteArray m_lastSent;
    // Entries the prepared set request carries.
    int m_setEntries = 1;
    KMonitorLog m_monitorLog;
};
