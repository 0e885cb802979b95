#pragma once
// What the engine, its link driver and the network socket need of the site's
// session: its connection settings, its message box, the console lines and
// lamps, and the end of the session when the link is lost.

#include "common/KActivityLog.h"

#include <QString>

class KComSession {
public:
    // Connection types of a site.
    enum ConnectionType : int {
        ConnDirect = 0,
        ConnModem = 1,
        ConnTcp = 2,
        ConnRelay = 3,
    };

    virtual ~KComSession() = default;

    // Copies the connection settings from the site (before a link opens).
    virtual void loadConnectionSettings() {}
    virtual int getConnectionType() const = 0;
    // COM index (direct), modem channel (modem) or TCP port (network media).
    virtual int getPort() const = 0;
    virtual int getBaudRate() const { return 38400; }
    // Host name or address to connect to (the relay host for the relay type),
    // or the phone number a modem dials.
    virtual QString getHostName() const = 0;
    // The name of the modem a modem link dials with.
    virtual QString getModemName() const { return {}; }
    virtual QString getSiteName() const = 0;
    // 0 none, 1 connecting, 2 connected, 3 disconnecting.
    virtual int getConnectionState() const = 0;

    // The session's message box (it also writes the text to the activity log
    // and the console log).
    virtual int messageBox(const QString &text, const QString &caption, unsigned style) = 0;
    // The link went down while the session still needed it; `cause` is what
    // the line's box told of it.
    virtual void abortOnLinkFailure(const QString &cause = QString()) = 0;
    // The link is lost: called before its box says so, so that what the
    // session still asks of the user goes first.
    virtual void linkLost() {}

    // Console window of the site.
    virtual void addDetailLine(const QString &text) { (void)text; }
    virtual void setTimeoutMeter(int level) { (void)level; }
    virtual void noteTxActivity() {}
    virtual void enableConnectionPage(bool enable) { (void)enable; }

    // A line tagged with the site's name in the activity log.
    virtual void writeSiteLog(const QString &text) { KActivityLog::WriteForSite(getSiteName(), text); }
};
