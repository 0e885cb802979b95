// What a site says of itself in the windows' tool tips: whether a download or
// monitoring can start now, and its status summary. Texts that come from the
// user, the files or the controller are escaped before they go into the HTML.

#include "sitedb/KSysSiteModel.h"

#include "comm/session/KProxy.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "logdb/KLogDBMgr.h"
#include "sitedb/KSiteDBSeams.h"

#include <QTextDocumentFragment>

namespace {

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// The text is HTML of a fixed form, but it comes from the settings file: only
// what it says is shown, never its markup.
QString plainOfHtml(const QString &html)
{
    // Parsing drops the tags and decodes the entities, so the result has to be escaped again:
    // "<b>A &lt; B</b>" becomes "A < B" and then "A &lt; B".
    const QString plain = QTextDocumentFragment::fromHtml(html).toPlainText();
    // Line breaks are put in after the escaping; the other way round, the <br> tags would
    // themselves be escaped and shown as text.
    return esc(plain).replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

// True for the placeholder that stands where a date would be. Only the first eight characters are
// compared, case included, so text may follow "New site".
bool isNewSiteText(const QString &text)
{
    return text.left(8) == QLatin1String("New site");
}

} // namespace

// Returns plain text, not HTML, so GetStatusHtml escapes it. An empty result means that the type
// or the version is not known.
QString KSysSiteModel::GetSystemInfoText() const
{
    if (m_system.GetSystemType().isEmpty() || m_system.GetSystemVersion().isEmpty())
        return {};
    // Starting from the stored type leaves something to print even if the lookup writes no display
    // name.
    QString display = m_system.GetSystemType();
    Kdbmgr::getSystemDisplayName(m_system, display);
    // The controller's own firmware number when its values name this type,
    // else the stored version marked as unconfirmed.
    int number = m_system.GetVersionNumber();
    QString suffix = QStringLiteral("(?)");
    QString typeName;
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    // The order of the tests matters: values are read only once initialized, and the table is used
    // only if there is one. The stored type has to match the looked-up name, or the number would
    // be taken from values that belong to another type.
    if (m_values.IsInitialized() && sys &&
        sys->lookupStrVal(KSysTypeVer(QStringLiteral("SYS_TYPE"), QStringLiteral("0")),
                          QString::number(m_values.getValue(0x000D)), typeName, false) &&
        typeName == m_system.GetSystemType()) {
        number = m_values.getValue(0x0003);
        suffix.clear();
    }
    // The number holds the major version times 100 plus the minor one, which is padded to two
    // digits: 1207 gives "v12.07", or "v12.07(?)" when unconfirmed.
    return QStringLiteral("%1 v%2.%3%4")
        .arg(display)
        .arg(number / 100)
        .arg(number % 100, 2, 10, QLatin1Char('0'))
        .arg(suffix);
}

// Uses the stored version only, never the controller's own number, and splits it as
// GetSystemInfoText does: 98 reads "0.98". The result is plain text with a line break, and the
// tree path goes in unescaped.
QString KSysSiteModel::ObsoleteFirmwareText(const QString &treePath) const
{
    const int version = m_system.GetVersionNumber();
    return QStringLiteral("%1 firmware version %2.%3 for site %4 is obsolete and is no longer supported.\n"
                          "Removing site from site database.")
        .arg(m_system.GetSystemType())
        .arg(version / 100)
        .arg(version % 100, 2, 10, QLatin1Char('0'))
        .arg(treePath);
}

// Returns true when a connection could start now. Otherwise it returns false and puts the reason,
// as HTML, into `text`, which may be null. On success `text` is not touched, so a caller should
// pass in an empty string.
bool KSysSiteModel::GetAvailability(QString *text)
{
    // 0xFF means that validity has not been worked out yet. The call is made for its effect on
    // m_connectionValid, which is read right after; any value but 1 counts as invalid.
    if (m_connectionValid == 0xFF)
        HasValidConnection();
    const bool valid = m_connectionValid == 1;
    KSiteDevices &devices = KSiteDevices::instance();
    // Always returns false, so that a refusal can give its reason and leave in one statement.
    auto say = [text](const QString &t) {
        if (text)
            *text = t;
        return false;
    };
    switch (m_connectionType) {
    case Modem:
        if (valid && m_modemChannel != -1) {
            // The site's own connection is tested first: a site that is already connected counts
            // as available whatever state the modem reports.
            if (IsConnected() || devices.GetModemState(m_modemChannel) == 1)
                return true;
            return say(
                QStringLiteral("The selected modem for this site (%1) is currently in use.").arg(esc(m_modemName)));
        }
        return say(QStringLiteral("This site is configured to use an <font color=#FF0000>invalid modem</font>.  Please "
                                  "change the modem in this site's Settings."));
    case Direct:
        if (valid && m_comPort != -1) {
            if (IsConnected() || devices.GetPortStatus(m_comPort) == 1)
                return true;
            // The stored port counts from 0, with -1 for none, so port 0 is shown as com1.
            return say(
                QStringLiteral("The selected com port for this site (com%1) is currently in use.").arg(m_comPort + 1));
        }
        return say(QStringLiteral("This site is configured to use an <font color=#FF0000>invalid com port</font>.  "
                                  "Please change the direct com port in this site's Settings."));
    case TcpIp:
        if (valid)
            return true;
        if (m_host.isEmpty())
            return say(
                QStringLiteral("This site is configured to use an <font color=#FF0000>invalid IP "
                               "address</font>.  Please change the address in this site's connection settings."));
        // With a host present, the invalid setting is put down to the port.
        return say(QStringLiteral("This site is configured to use an <font color=#FF0000>invalid TCP port</font>.  "
                                  "Please change the TCP port in this site's connection settings."));
    default:
        if (valid)
            return true;
        // m_relayState selects the reason for an invalid Tessaro setup. A state not listed here
        // still refuses, but leaves `text` as it was.
        switch (m_relayState) {
        case 3:
            return say(QStringLiteral(
                "This site is configured to use Tessaro with a <font color=#FF0000>invalid serial "
                "number/authentification code combination</font>.  Please verify the serial number and "
                "authetification code entered in this site's connection settings (Tessaro Configure button)."));
        case 1:
            return say(QStringLiteral(
                "This site is configured to use Tessaro with a <font color=#FF0000>blank serial number and "
                "authentification code</font>.  Please enter the serial number of the controller and a valid "
                "authetification code in this site's connection settings (Tessaro Configure button)."));
        case 2:
            return say(QStringLiteral(
                "This site is configured to use Tessaro with a <font color=#FF0000>blank authentification "
                "code</font>.  Please enter a valid authetification code for this controller in this site's "
                "connection settings (Tessaro Configure button)."));
        default:
            return false;
        }
    }
}

// Fills `text` according to `id`: 1215 and 1216 give a short tip for downloading and for
// monitoring, 0 gives the full summary, and any other id leaves it empty. Both tips rest on the
// same availability test and differ only in wording.
void KSysSiteModel::GetStatusHtml(int id, QString &text)
{
    text.clear();
    if (id == 1215 || id == 1216) {
        QString why;
        if (GetAvailability(&why))
            text = id == 1215 ? QStringLiteral("Download logs") : QStringLiteral("Monitor site");
        else
            text = (id == 1215 ? QStringLiteral("<font color=#FF0000>Download Unavailable:</font>\r\n")
                               : QStringLiteral("<font color=#FF0000>Monitor Unavailable:</font>\r\n")) +
                   why;
        return;
    }
    if (id != 0)
        return;

    text = QStringLiteral("<center><h2>%1</h2><br><hr color=blue></center><br><justify>").arg(esc(GetName()));
    const QString system = GetSystemInfoText();
    if (!system.isEmpty())
        text += QStringLiteral("<b>System Info:</b> %1\r\n").arg(esc(system));
    else
        text += QStringLiteral("<b>System Info:</b> <i>unknown</i>\r\n");

    QString why;
    // Has to run before m_connectionValid is tested below, because it settles a value still at
    // 0xFF.
    const bool available = GetAvailability(&why);
    QString connection, status;
    if (m_connectionValid == 1) {
        switch (m_connectionType) {
        case Modem:
            connection = QStringLiteral("Modem using %1").arg(esc(m_modemName));
            break;
        case Direct:
            connection = QStringLiteral("Direct using Com%1").arg(m_comPort + 1);
            break;
        case TcpIp:
            connection = QStringLiteral("TCP/IP address %1").arg(esc(m_host));
            break;
        default:
            connection = QStringLiteral("Tessaro");
            break;
        }
        // The session's text is escaped, but `why` is not: it carries its own markup, and the
        // names in it were escaped when it was built.
        if (IsConnected())
            m_proxy->getStatusText(status), status = esc(status);
        else
            status = available ? QStringLiteral("Ready") : why;
    } else {
        // With an invalid setup the reason describes the connection itself, so it goes into that
        // row and the status just reads Disabled.
        connection = why;
        status = QStringLiteral("<font color=#FF0000>Disabled</font>\r\n");
    }
    text += QStringLiteral("<b>Connection:</b> ") + connection + QStringLiteral("\r\n");
    if (!status.isEmpty())
        text += QStringLiteral("<b>Connection Status:</b> ") + status + QStringLiteral("\r\n");

    // For other types the session would answer with a box, which a tool tip must never raise.
    if (m_proxy && m_proxy->isMonitoring(true) && KProxy::knowsAccessLevels(m_system.GetSystemType())) {
        const quint16 remote = m_proxy->getRemoteAccessCode();
        QString label;
        // 0xFFFF is treated as no access code. The row is also left out when no label is found for
        // the code.
        if (remote != 0xFFFF && Kdbmgr::getPlainLabelForHexVal(m_system, remote, label))
            text += QStringLiteral("<b>Access Level:</b> ") + esc(label) + QStringLiteral("\r\n");
    }
    if (m_monitorFailed)
        text += QStringLiteral("<b><font color=#FF0000>Last monitor attempt failed!</font></b>\r\n");
    if (!m_lastMonitored.isEmpty() && !isNewSiteText(m_lastMonitored))
        text += QStringLiteral("<b>Last Monitored:</b>\r\n\t%1\r\n").arg(esc(m_lastMonitored));
    const bool neverDownloaded = m_lastDownloaded.isEmpty() || isNewSiteText(m_lastDownloaded);
    // With neither a good download nor a failure text on record, only the flag can tell of a
    // failed attempt. A failure text takes precedence and is followed by the last good download if
    // there was one; the last branch is therefore reached only with a real download date.
    if (neverDownloaded && m_lastFailed.isEmpty()) {
        if (m_downloadFailed)
            text += QStringLiteral("<b><font color=#FF0000>Last download attempt failed!</font></b>\r\n");
    } else if (!m_lastFailed.isEmpty()) {
        text += QStringLiteral("<b>Last Download <font color=#FF0000>Failed</font>:</b>\r\n\t%1\r\n")
                    .arg(plainOfHtml(m_lastFailed));
        if (!neverDownloaded)
            text += QStringLiteral("<b>Last Good Download:</b>\r\n\t%1\r\n").arg(esc(m_lastDownloaded));
    } else {
        text += QStringLiteral("<b>Last Downloaded:</b>\r\n\t%1\r\n").arg(esc(m_lastDownloaded));
    }
    // A stored next time is shown only while at least one weekday is set for it.
    if (!m_nextAutoDownload.isEmpty() && HasWeekdaySet())
        text += QStringLiteral("<b>Next Auto-download:</b>\r\n\t%1\r\n").arg(esc(m_nextAutoDownload));
    text += QStringLiteral("</justify>");
}
