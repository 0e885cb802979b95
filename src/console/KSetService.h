#pragma once
// What the set-functions need of the session beyond reading values: the set
// requests the poll agent queues, access changes, the set list and the site
// folder. The console's session adapter serves it from its KProxy; tests serve
// it from a session of their own that also implements this interface.

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class KMTSession;
class KPollModel;

class KSetService {
public:
    virtual ~KSetService() = default;

    // One code; the model (may be none) is told when the set is confirmed.
    virtual bool setValueFor(KPollModel *model, quint16 code, const QByteArray &value, const QString &text,
                             char subCommand, bool longSet) = 0;
    // Several codes in one request.
    virtual bool setValues(KPollModel *model, const std::vector<quint16> &codes, const std::vector<QByteArray> &values,
                           const QString &text, bool flag) = 0;
    // One code, without a model to confirm.
    virtual bool setValue(quint16 code, const QByteArray &value, const QString &text, char subCommand,
                          bool longSet) = 0;
    // Asks for an access code; the level in force afterwards.
    virtual int changeAccessLevel() = 0;
    virtual void bringConsoleToTop() = 0;
    // A set request can go out now: the session polls (not paused for a
    // download, not ended). A set refused while this holds was refused with
    // the session's own box ("Set Value already in progress.").
    virtual bool canSend() const { return true; }
    // Sends the list one code per request.
    virtual bool startSetList(const std::vector<quint16> &codes, const std::vector<QByteArray> &values) = 0;
    virtual bool startConfigDownload() = 0;
    // False when logging did not start (the user was told why).
    virtual bool startMonitorLog() = 0;
    virtual void stopMonitorLog() = 0;
    // The site's folder; empty when there is none.
    virtual QString GetSiteDirectory() const = 0;
    // The status-report codes of the site's system.
    virtual std::vector<quint16> GetStatusReportCodes() = 0;
};

// The set service of a session: the session itself when it implements one,
// the KProxy adapter for the console's proxy session, else none.
std::shared_ptr<KSetService> SetServiceOf(KMTSession *session);

// Value bytes as the session's set requests take them.
QByteArray SetBytes16(quint16 value);
QByteArray SetBytes32(quint32 value);
QByteArray SetBytesText(const QString &text);
