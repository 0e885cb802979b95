#pragma once
// What the data dictionary needs of the layers above it. The site model and
// the session implement these; the data dictionary never includes their headers.

#include <QString>

class KSysTypeVer;

// One site as the value tables and the code lists see it.
class KSiteServices {
public:
    virtual ~KSiteServices() = default;
    virtual QString GetName() const = 0;
    virtual const KSysTypeVer &GetSysTypeVer() const = 0;
    // The site's message box: writes the text to the site's log and shows it.
    virtual int SiteMessageBox(const QString &text, const QString &caption, unsigned style) = 0;
};

// The session of a site as the expression evaluator sees it.
class KSessionServices {
public:
    virtual ~KSessionServices() = default;
    // The current 16-bit value of a code from the site's value tables.
    virtual quint16 getValue(quint16 code) = 0;
    virtual QString GetSystemType() const = 0;
    virtual QString GetSystemVersion() const = 0;
    // The session's message function (log, console line, box).
    virtual int showMessage(const QString &text, const QString &caption, unsigned style) = 0;
};
