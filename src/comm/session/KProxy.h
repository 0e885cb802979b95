#pragma once
// The communication session of one site: its engine and agents, chained as
// connect, download, disconnect, with the record of the current download
// attempt, and every step reported to the console window and the activity log.

#include "comm/KComSession.h"
#include "comm/KCommTiming.h"
#include "comm/session/KDownloadAttempt.h"
#include "comm/session/KLifetimeRef.h"
#include "comm/session/KRTPollValue.h"
#include "comm/session/KSessionRuns.h"
#include "datadict/KSiteServices.h"
#include "platform/ui/MessageBox.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class KComManager;
class KConsoleWindow;
class KMenuTree;
class KPollModel;
class KProxyAgent;
class KProxyAgentCnxn;
class KProxyAgentPoll;
class KProxyAgentDL;
class KSessionSite;
class KSystemTbl;

// A link to a session kept by what may outlive it (the console's adapter of a
// menu tree that an edit still holds, a set service): a session that has gone
// reads as none.
class KProxy;
using KProxyRef = KLifetimeRef<KProxy>;

class KProxy : public KSessionServices, public KComSession {
public:
    enum ConnectionState : int { NotConnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };
    enum DownloadState : int { NoDownload = 0, DownloadRequested = 1, Downloading = 2 };
    // How a download attempt ended: each records its own cause.
    enum class DownloadEnd { Finished, Failed, Aborted, Dropped };
    enum MonitorState : int {
        NotMonitoring = 0,
        MonitorRequested = 1,
        MonitorSetup = 2,
        Monitoring = 3,
        MonitorDownload = 4,
        MonitorStopping = 5,
    };
    // Access levels of a session.
    enum AccessLevel : int {
        NoAccess = 0,
        ViewOnly = 1,
        Operator = 2,
        Manager = 3,
        Installer = 4,
        Rep = 5,
        Factory = 6
    };
    static constexpr int kRelayPort = 4004;

    explicit KProxy(KSessionSite *site);
    ~KProxy() override;
    virtual bool closeSession();
    // Asks what closing this session needs, for a close of several sessions
    // that asks them all before it closes any; a Yes holds for the next
    // closeSession until forgotten, and only while the session runs what it
    // ran when asked (a download started or ended since is asked about anew).
    bool askToClose();
    // A close is about to ask its questions, this session's among them:
    // from now on the session waits for the close's answer (awaitsAnswer).
    void closeWillAsk();
    // The close was turned down (or has acted): its answer is forgotten, and
    // a Monitor kept while it asked starts.
    void forgetCloseAnswer();
    // The next closeSession would ask nothing: the Yes kept still speaks for
    // what runs now, or nothing runs that it would ask about.
    bool closeAnswerHolds() const;

    bool isIdle() const;
    // One question at a time (docs/sessions.md): the message-box service
    // knows which boxes are up and keeps their turns; the session decides
    // here what of it waits for them.
    // The user is being asked whether to end this session ("Abort
    // download?", "Abort session?"). A request that fails meanwhile is held
    // and handed to its agent once he has answered (holdEntry): nothing is
    // asked on top of his question, and a failure after a Yes that ended the
    // run is moot. Good replies go on (a download may end under it).
    bool isAskedToEnd() const { return m_endQuestions > 0; }
    // A failure met now waits: he is asked whether to end the session, a
    // close that will ask it is asking its questions (about another session
    // first, or its own windows and save), or any other box is up or waits
    // its turn. What the line tells of a failure meanwhile (messageBox)
    // waits with it.
    bool holdsFailures() const;
    // The session awaits the user's answer: one of its boxes or prompts is
    // up, a close that asks it or will is asking its questions, or what it
    // has to ask waits its turn (held entries). Meanwhile nothing starts on
    // it on its own: an automatic download stays due, a kept Monitor waits.
    // A box the session closed as its link ended asks nothing any more.
    bool awaitsAnswer() const { return m_boxDepth > m_closedDepth || m_closeAsking || waitsItsTurn(); }
    // What the session met waits for its turn to be told (held entries).
    bool waitsItsTurn() const { return !m_held.empty(); }
    // An entry of the engine into `agent`: held when it brings a failure
    // while failures wait (holdsFailures), or while earlier ones are held
    // (true), else for the caller to run now (false). Held entries run in
    // order once nothing holds them; those of an agent the session has let
    // go of are dropped.
    bool holdEntry(KProxyAgent *agent, bool failed, std::function<void()> entry);
    bool isLinkIdle() const;
    bool startDownload();
    void startAutoDownload();
    void connectionComplete(bool ok);
    // The connection agent could not start a connection (its box told why).
    void connectionNotStarted();
    // The download agent's end of its run: the attempt ends, then polling
    // resumes or the link closes.
    void downloadComplete(bool ok) { downloadComplete(ok ? DownloadEnd::Finished : DownloadEnd::Failed); }
    void downloadComplete(DownloadEnd how);
    void communicationFailure();
    // The line failed; `cause` is what the line's own box told (empty when
    // the caller recorded its cause already).
    void abortOnLinkFailure(const QString &cause = QString()) override;
    // The user's abort from the console (force false), or a forced one (a
    // line that failed, a site taken away). The user's second abort drops the
    // session at once.
    void abortSession(bool force);
    // The acts of an end already agreed to (closeSession, abortSession ask
    // first): they ask nothing.
    void stopDownload();
    bool disconnect();
    void loadConnectionSettings() override;
    void getHostName(QString &host) const;
    int getPort() const override;

    // What the engine and the link need of the session.
    QString getHostName() const override;
    QString getSiteName() const override { return GetSiteName(); }
    QString getModemName() const override { return m_connectionName; }
    int getBaudRate() const override { return m_speed; }
    // The line's notice of a failure: shown now, or held while another box
    // is up or waits its turn, or while a close's question about something
    // else is up, and shown once its turn comes; a close that acts on the
    // session drops it.
    int messageBox(const QString &text, const QString &caption, unsigned style) override;
    void addDetailLine(const QString &text) override { setDetailLine(text); }
    void setTimeoutMeter(int level) override { setMeter(level); }
    void enableConnectionPage(bool enable) override { enableConsole(enable); }

    // Tests shorten the link's fixed times for the engines created after it.
    static void setTimingForTest(const KCommTiming &timing);
    // Tests reach a relay service on another port (0 restores 4004).
    static void setRelayPortForTest(int port);
    void setConsoleTitle(const QString &title);

    // Monitoring (the poll agent; KProxyMonitor.cpp).
    void startMonitoring();
    void openConsole();
    // Monitor asked for while a monitoring stopped or its link closed: it
    // starts once the link is closed.
    bool isMonitoringKept() const { return m_monitorWhenClosed; }
    void stopMonitoring();
    void PollSetupComplete(bool ok);
    void pollPaused();
    void pollStopped();
    int getMonitorState() const { return m_monitorState; }
    KProxyAgentPoll *getPollAgent() const { return m_pollAgent.get(); }
    // The menu tree loaded for monitoring, or none.
    KMenuTree *getMenuTree() const { return m_menuTree.get(); }
    // Sets: only while monitoring; sent in place of the next read.
    bool setValue(quint16 code, const QByteArray &value, const QString &text, char subCommand, bool longSet);
    bool setValueFor(KPollModel *confirm, quint16 confirmCode, quint16 code, const QByteArray &value,
                     const QString &text, char subCommand, bool longSet);
    bool setValues(KPollModel *confirm, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                   const QString &text, bool flag);
    bool startConfigDownload();
    void setSetListCodes(const std::vector<quint16> &codes) { m_setListCodes = codes; }
    void setSetListValues(const std::vector<QByteArray> &values) { m_setListValues = values; }
    bool startSetList();
    // False when no monitor file could be opened (the user was told why).
    bool startMonitorLog();
    void stopMonitorLog();
    // The controller types whose access levels the session reads from their
    // access values; for any other type asking for the level shows a box.
    static bool knowsAccessLevels(const QString &systemType);
    // The level from the local access values, with its access and remote-access codes.
    int getAccessLevel(quint16 &accessCode, quint16 &remoteCode);
    int getCurrentAccessLevel();
    quint16 getRemoteAccessCode();
    int changeAccessLevel();
    void revertToViewOnly();
    bool isRaisedAccess() const { return m_raisedAccess; }
    void showWaitBox(const QString &text);
    void closeWaitBox();
    bool isWaitBoxShown() const { return m_waitBoxShown; }
    // From the poll agent to the console.
    void refreshMenuTreeValues();
    void setAlarmActive(bool alarm);
    void createMenuTreePage();
    void noteTxActivity() override;

    // Services to the console, the agents and the expression evaluator.
    quint16 getValue(quint16 code) override;
    quint16 getValueByName(const QString &codeName, bool report);
    QString GetSystemType() const override;
    QString GetSystemVersion() const override;
    QString GetSiteName() const;
    bool isDownloading() const { return m_downloadState != NoDownload; }
    bool isConnected() const { return m_connectionState != NotConnected; }
    // Without the flag: monitoring asked for or under way; with it: set up or running.
    bool isMonitoring(bool activeOnly = false) const
    {
        return activeOnly ? (m_monitorState >= 2 && m_monitorState <= 4) : m_monitorState != 0;
    }
    bool isAutoDownload() const { return m_autoDownload; }
    // When the session last moved on: a state changed, a step was taken or
    // shown, a batch asked for or stored, bytes of a reply arrived (read from
    // the engine when asked: a slow line's dump moves on byte by byte).
    const QDateTime &lastProgress();
    // How long the line may stay silent on the request under way before it
    // ends that request itself: its reply time-out for each of its
    // transmissions. 0 when no request is out.
    qint64 lineQuietBoundMs() const;
    // An automatic download that made no progress ends at once with `cause`
    // (a forced end, then the drop when that did not end it).
    void endStalledAutoDownload(const QString &cause);
    // The counts of KSessionRuns a box reads: every end, and the ends of a
    // monitoring and its link only.
    quint32 runNumber() const { return m_runs.ends(); }
    quint32 monitorRunNumber() const { return m_runs.monitorEnds(); }
    void getStatusText(QString &text) const;
    void countHistoryEntry(bool highResolution)
    {
        noteProgress();
        m_attempt.CountHistoryEntry(highResolution);
    }
    void countHistoryDay()
    {
        noteProgress();
        m_attempt.CountHistoryDay();
    }
    int showMessage(const QString &text, const QString &caption, unsigned style) override;
    int showMessageBox(const QString &text, const QString &caption, unsigned style);

    // Console lines.
    void clearStatusLines();
    void setMeter(int value);
    void setStatusLine(const QString &text);
    void setDetailLine(const QString &text);
    // What a session that ends waits for, or nothing when it does not end.
    QString endingDetail() const;
    void setProgress(int step, int steps);
    void enableConsole(bool enable);
    void bringConsoleToTop();
    void raiseConsoleWindow();
    // A site-tagged line of the activity log.
    void logLine(const QString &text) const;

    // The shared poll value of a model's code, made on first use; none for a
    // model that is not polled (code 0xFFFF).
    KRTPollValue *getPollValue(KPollModel *model);
    // The console's current list of polled models, handed to the poll agent.
    void setPollList(const std::vector<KPollModel *> &models, bool refresh);
    const std::vector<KPollModel *> &getPollList() const { return m_pollList; }

    KSessionSite *getSite() const { return m_site; }
    KSystemTbl &getSystemTbl() const;
    KDownloadAttempt &getAttempt() { return m_attempt; }
    KComManager *getEngine() const { return m_engine.get(); }
    KProxyAgentCnxn *getConnectionAgent() const { return m_cnxnAgent.get(); }
    KProxyAgentDL *getDownloadAgent() const { return m_dlAgent.get(); }

    int getConnectionState() const override { return m_connectionState; }
    int getDownloadState() const { return m_downloadState; }
    int getConnectionType() const override { return m_connectionType; }
    const QString &getConnectionName() const { return m_connectionName; }
    const QString &getHostText() const { return m_hostText; }
    int getSpeed() const { return m_speed; }
    int getRadio() const { return m_radio; }
    bool isMessageBoxOpen() const { return m_messageBoxOpen; }
    // Counts a box as open (or no longer) and answers the count before: an
    // agent calls code that may show a box of its own (the log database's,
    // the site's) as if it were one of the session's. While one is up the
    // session is not idle.
    bool markBoxOpen(bool open);
    // A box (or a call that may show one) of the session opens or closes:
    // counted for awaitsAnswer.
    void boxOpened() { ++m_boxDepth; }
    void boxClosed();
    // The session's boxes and prompts: they close when the session ends.
    zen::BoxGroup &sessionBoxes() { return m_boxes; }
    // How many times the line went down under this session, each told by
    // the line's own box.
    int linkLosses() const { return m_linkLosses; }
    void linkLost() override;

private:
    friend class KLifetimeRef<KProxy>;
    void setConnectionState(int state);
    void setMonitorState(int state);
    // The one way a menu tree goes: the console lets go of its page while the
    // tree is whole, and no poll list or waiting set keeps one of its models.
    void releaseMenuTree();
    // Opens the link for a download or monitoring; false (console hidden) when it cannot be.
    bool openEngine();
    void setDownloadState(int state);
    // The one door out of a download attempt: records the cause, finishes the
    // attempt and sets the download state to none, once; false when there was
    // nothing left to end. `error` replaces the cause's own text.
    bool endDownload(DownloadEnd how, const QString &error = QString());
    // Asks every question a close or an abort needs before anything changes;
    // false on a No.
    bool confirmEnd();
    // A close or an abort asks "Abort download?" (not "Abort session?").
    bool downloadAsked() const;
    // Closes the session's boxes as its link ends; counted, so that a
    // question can tell the user's No from a box closed under him.
    void closeBoxes();
    bool createDownloadAgent();
    void startDownloadAgent();
    // A download that cannot start: its attempt is closed, not left open.
    void refuseStart(const QString &error);
    // A download whose attempt cannot be recorded (a full disk, a log
    // database that cannot be opened) ends before it connects, told once.
    void refuseUnrecorded();
    // Reports the result of an automatic download to the site, once.
    void reportAutoDownload(bool ok);
    // What keeps the session from taking an automatic download now, or
    // nothing when it can.
    QString autoDownloadBusy() const;
    // A forced end has acted, or the session goes on with what the user
    // still has: the end's flag and the count of aborts start again.
    void forgetForcedEnd();
    // The user's second abort: everything ends at once, the request in
    // flight cancelled and the link dropped, nothing asked or sent.
    void dropSession();
    // After a failed connect or a dropped session: the automatic download
    // told, monitoring and download agents reset, not connected; the
    // connection agent is reset as an abort when `abort`.
    void resetToNotConnected(bool abort);
    // The monitoring kept for after the close starts, unless an abort or a
    // close dropped it meanwhile.
    void startKeptMonitoring();
    // Starts the kept monitoring once the current call stack has unwound.
    void scheduleKeptMonitoring();
    // A question about the session was answered (a box closed, a close
    // turned down or acting), or something of it waits: once it is no longer
    // asked to end, what it held runs in its turn (after every box up or
    // waiting), and then a kept Monitor whose link has closed starts.
    void afterQuestion();
    // The turn has come: the held entries run, then a kept Monitor starts.
    void takeTurn();
    void runHeldEntries();
    // A Monitor kept for after the link closed, and the link is closed.
    bool keptMonitorWaits() const { return m_monitorWhenClosed && m_connectionState == NotConnected; }
    // An automatic download runs: its boxes close by themselves. One that
    // only waits for the poll to pause does not: the boxes then speak for
    // the monitoring, which a box closed by itself would end on an answer
    // nobody gave.
    bool autoDownloadRuns() const;
    int showBox(const QString &text, const QString &caption, unsigned style, bool autoClose);
    // The one way an agent goes before the session does: its run ended, it
    // hears nothing more from the engine, and it is deleted once none of its
    // calls is on the stack (it may be waiting in one of its boxes).
    void retireAgent(std::unique_ptr<KProxyAgent> agent);
    void deleteRetiredAgents();

    KDownloadAttempt m_attempt;
    std::unique_ptr<KComManager> m_engine;
    std::unique_ptr<KConsoleWindow> m_console;
    bool m_autoDownload = false;
    std::unique_ptr<KProxyAgentDL> m_dlAgent;
    // Agents retired while one of their calls was on the stack.
    std::vector<std::unique_ptr<KProxyAgent>> m_retiredAgents;
    std::unique_ptr<KProxyAgentCnxn> m_cnxnAgent;
    KSessionSite *m_site;
    std::vector<std::unique_ptr<KRTPollValue>> m_pollValues;
    std::vector<KPollModel *> m_pollList;
    int m_abortFlag = 0;
    // Set while a close or an abort the user agreed to acts: nothing is asked again.
    bool m_endAgreed = false;
    // A close the user agreed to before it acts (askToClose), and the runs
    // it was agreed for.
    bool m_closeAgreed = false;
    KSessionRuns::Mark m_closeAgreedRuns;
    // A close has asked this session and has neither acted nor been turned
    // down: nothing starts on its own meanwhile.
    bool m_closeAsking = false;
    // The engine's entries held while the user is asked (holdEntry).
    struct HeldEntry {
        // Null for a notice of the line (messageBox).
        KProxyAgent *agent;
        std::function<void()> entry;
    };
    std::vector<HeldEntry> m_held;
    // "Abort download?" or "Abort session?" is up (confirmEnd).
    int m_endQuestions = 0;
    // Boxes of the session on the stack, and how many of them closeBoxes
    // has closed (the deepest ones: they return first).
    int m_boxDepth = 0;
    int m_closedDepth = 0;
    // The session waits for its turn (afterQuestion).
    bool m_turnAsked = false;
    KSessionRuns m_runs;
    quint8 m_abortCount = 0;
    bool m_messageBoxOpen = false;
    int m_connectionType = 0;
    QString m_connectionName;
    QString m_hostText;
    int m_speed = 0;
    int m_port = 0;
    int m_radio = 0;
    int m_connectionState = NotConnected;
    // The link going down is that of a monitoring whose set-up ended.
    bool m_setUpLinkEnding = false;
    // Monitor was asked for while a monitoring stopped or its link closed.
    bool m_monitorWhenClosed = false;
    int m_downloadState = NoDownload;
    int m_monitorState = NotMonitoring;
    std::unique_ptr<KProxyAgentPoll> m_pollAgent;
    std::unique_ptr<KMenuTree> m_menuTree;
    bool m_raisedAccess = false;
    bool m_waitBoxShown = false;
    std::vector<quint16> m_setListCodes;
    std::vector<QByteArray> m_setListValues;
    // Expires as the session is taken down: what a KProxyRef watches.
    KLifetime<KProxy> m_self{this};
    zen::BoxGroup m_boxes;
    quint32 m_boxClosings = 0;
    int m_linkLosses = 0;
    QDateTime m_lastProgress;
    // The engine's count of reply bytes when progress was last read.
    quint64 m_replyBytesSeen = 0;
    void noteProgress();
};
