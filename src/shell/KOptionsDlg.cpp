/*
 * Edits program-wide defaults in a form and writes them to the root record, with the relay host
 * kept apart in the program's settings. The constructor builds the widgets, fills them through
 * OnInitDialog() and connects the change signals after that. User edits lead to OnModified(),
 * which enables the Apply button; Apply() checks the export characters, stores what differs,
 * reloads the fields and tells the site database window of modem or time changes. m_filling keeps
 * the dialog's own filling from counting as an edit, and m_modified decides whether closing asks a
 * question.
 */
#include "shell/KOptionsDlg.h"

#include "common/KEventGuard.h"
#include "platform/Settings.h"
#include "platform/serial/ModemList.h"
#include "platform/ui/MessageBox.h"
#include "shell/KShellInterfaces.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <tuple>

namespace {
const char *const kCaption = "Global Settings & Preferences";

// The markup makes Qt treat the tool tip as rich text, which it wraps; a plain one would stay on
// one long line. The text goes in unescaped, so it must not contain characters such as < or &.
QString justify(const char *text)
{
    return QStringLiteral("<p align=\"justify\">%1</p>").arg(QLatin1String(text));
}

// Read anew on each call, so Apply() compares with what is stored now. A missing key gives an
// empty string.
QString relayHost()
{
    return zen::openSettings()->value(QStringLiteral("Relay/Host")).toString();
}
} // namespace

QList<QPair<QString, int>> KOptionsDlg::ListModems()
{
    // The modems the links dial through, so that the default chosen here is one a site can use.
    QList<QPair<QString, int>> modems;
    // The channel travels with the name because a position in the combo box is not a channel; it
    // becomes the item data that OnInitDialog() and Apply() read back.
    for (const zen::ModemEntry &modem : zen::ModemList::listModems())
        modems.append({modem.name, modem.channel});
    return modems;
}

// The root is held as a plain pointer and used until the dialog closes, so it must outlive the
// dialog. It may be null; the fields that come from it are then left unfilled.
KOptionsDlg::KOptionsDlg(KGlobalDefaults *root, QWidget *parent) : QDialog(parent), m_root(root)
{
    setObjectName(QStringLiteral("331"));
    setWindowTitle(QStringLiteral("Global Settings"));
    auto *layout = new QVBoxLayout(this);

    auto *direct = new QGroupBox(QStringLiteral("Default Direct Connect Settings"), this);
    auto *directForm = new QFormLayout(direct);
    m_comPorts = new QComboBox(direct);
    m_comPorts->setObjectName(QStringLiteral("1029"));
    directForm->addRow(QStringLiteral("Com Port:"), m_comPorts);
    layout->addWidget(direct);

    auto *modem = new QGroupBox(QStringLiteral("Default Modem Connect Settings"), this);
    auto *modemForm = new QFormLayout(modem);
    m_modems = new QComboBox(modem);
    m_modems->setObjectName(QStringLiteral("1030"));
    m_initString = new QLineEdit(modem);
    m_initString->setObjectName(QStringLiteral("1129"));
    modemForm->addRow(QStringLiteral("Modem:"), m_modems);
    modemForm->addRow(QStringLiteral("Modem Init String:"), m_initString);
    layout->addWidget(modem);

    auto *general = new QFormLayout;
    m_time = new QTimeEdit(this);
    m_time->setObjectName(QStringLiteral("1057"));
    m_time->setDisplayFormat(QStringLiteral("hh:mm AP"));
    general->addRow(QStringLiteral("Default Auto-Download time:"), m_time);
    layout->addLayout(general);

    // The doubled ampersand shows as a single one; a lone ampersand would mark a shortcut key.
    auto *exportBox = new QGroupBox(QStringLiteral("Graph && Log Export Format Options"), this);
    auto *exportForm = new QFormLayout(exportBox);
    m_radix = new QLineEdit(exportBox);
    m_radix->setObjectName(QStringLiteral("1132"));
    m_delimiter = new QLineEdit(exportBox);
    m_delimiter->setObjectName(QStringLiteral("1133"));
    exportForm->addRow(QStringLiteral("Radix point character:"), m_radix);
    exportForm->addRow(QStringLiteral("Field delimiter [\\t for tab]"), m_delimiter);
    layout->addWidget(exportBox);

    auto *relay = new QGroupBox(QStringLiteral("Tessaro Relay Service"), this);
    auto *relayForm = new QFormLayout(relay);
    m_relayHost = new QLineEdit(relay);
    m_relayHost->setObjectName(QStringLiteral("relayHost"));
    m_relayHost->setPlaceholderText(QStringLiteral("relay.example.net"));
    relayForm->addRow(QStringLiteral("Relay host name:"), m_relayHost);
    layout->addWidget(relay);

    auto *buttons = new QDialogButtonBox(this);
    auto *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1024"));
    ok->setDefault(true);
    auto *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("1012"));
    m_apply = buttons->addButton(QStringLiteral("&Apply"), QDialogButtonBox::ApplyRole);
    m_apply->setObjectName(QStringLiteral("1003"));
    layout->addWidget(buttons);
    // OK closes the dialog after a successful Apply(). When a character is refused, the dialog
    // stays open with the faulty field selected.
    KEventGuard::Connect(ok, &QPushButton::clicked, this, QStringLiteral("Global Settings OK"), [this] {
        if (Apply())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    KEventGuard::Connect(m_apply, &QPushButton::clicked, this, &KOptionsDlg::Apply,
                         QStringLiteral("Global Settings Apply"));

    // Runs before the connections below and after m_apply exists, which it enables or disables.
    OnInitDialog();

    connect(m_initString, &QLineEdit::textChanged, this, &KOptionsDlg::OnModified);
    connect(m_radix, &QLineEdit::textChanged, this, &KOptionsDlg::OnModified);
    connect(m_delimiter, &QLineEdit::textChanged, this, &KOptionsDlg::OnModified);
    connect(m_relayHost, &QLineEdit::textChanged, this, &KOptionsDlg::OnModified);
    // The time has a flag of its own besides m_modified, because Apply() reports a touched time to
    // the site database window even when it was turned back to the old value.
    connect(m_time, &QTimeEdit::timeChanged, this, [this] {
        if (m_filling)
            return;
        m_timeChanged = true;
        OnModified();
    });
    // activated comes from a choice by the user, not from setCurrentIndex(), so selecting the
    // default in OnInitDialog() does not mark the dialog modified.
    connect(m_modems, &QComboBox::activated, this, [this](int index) {
        m_channel = m_modems->itemData(index).toInt();
        OnModified();
    });
}

void KOptionsDlg::OnInitDialog()
{
    m_filling = true;
    m_apply->setEnabled(false);
    m_channel = m_root ? m_root->GetDefaultModemChannel() : 0;
    const auto modems = ListModems();
    for (const auto &m : modems)
        m_modems->addItem(m.first, m.second);
    // The placeholder keeps the box from being empty, so index 0 exists below. Its channel is -1.
    if (modems.isEmpty())
        m_modems->addItem(QStringLiteral("None"), -1);
    showValues();
    // The default is looked up by name, not by channel, so a modem whose channel has changed is
    // still found.
    const int match =
        m_root ? m_modems->findText(m_root->GetDefaultModem(), Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
    if (match >= 0) {
        m_modems->setCurrentIndex(match);
        m_channel = m_modems->itemData(match).toInt();
    } else if (m_modems->count() > 0) {
        // The stored default modem is not on this computer: the first one stands in.
        m_modems->setCurrentIndex(0);
        m_channel = m_modems->itemData(0).toInt();
        setWindowTitle(QStringLiteral("Default Options *"));
        m_apply->setEnabled(true);
        m_modified = true;
        m_storedModemInvalid = true;
    }
    if (m_root && m_channel != m_root->GetDefaultModemChannel())
        m_root->SetDefaultModemChannel(m_channel);

    m_modems->setToolTip(justify("Select the modem to use by default.  Each site may select a different modem."));
    m_time->setToolTip(justify("Set the default time of day the auto-download will be attempted. Each site may "
                               "override this option and set a different time."));
    m_radix->setToolTip(justify("The decimal point character is used to separate the integer and fractional parts "
                                "of a number (ie 10.2)"));
    m_delimiter->setToolTip(justify("The delimiter character is used to separate columns of data."));
    m_relayHost->setToolTip(justify("The host name of the Tessaro relay service that relay sites connect through."));
    m_filling = false;
}

void KOptionsDlg::showValues()
{
    // The old flag is put back at the end rather than cleared: OnInitDialog() calls this in the
    // middle of its own filling, while Apply() calls it with the flag off.
    const bool filling = m_filling;
    m_filling = true;
    const QSignalBlocker b1(m_radix), b2(m_delimiter), b3(m_time), b4(m_relayHost);
    if (m_root) {
        m_time->setTime(m_root->GetDefaultAutoDownloadTime());
        m_radix->setText(QString(m_root->GetRadixChar()));
        m_delimiter->setText(KGlobalDefaults::ExportCharText(m_root->GetExportDelimiter()));
    }
    m_relayHost->setText(relayHost());
    m_filling = filling;
}

void KOptionsDlg::OnModified()
{
    if (m_filling)
        return;
    setWindowTitle(QStringLiteral("Default Options *"));
    m_apply->setEnabled(true);
    m_modified = true;
}

bool KOptionsDlg::Apply()
{
    if (m_modified && m_root) {
        // A character the root cannot store is refused before anything is
        // applied; the dialog stays as the user left it.
        const QChar radix = m_radix->text().isEmpty() ? QChar() : m_radix->text().at(0);
        // An empty field gives a null character, which below means that the stored one is kept.
        const QChar delimiter = KGlobalDefaults::ExportCharFromText(m_delimiter->text());
        const std::tuple<QLineEdit *, QChar, QString> fields[] = {
            {m_radix, radix, QStringLiteral("radix point character")},
            {m_delimiter, delimiter, QStringLiteral("field delimiter")}};
        for (const auto &[field, c, what] : fields) {
            // The empty field has to be let through here, since a null character is not storable
            // either. A euro sign (U+20AC, 8364) is refused, as it is not below 256.
            if (!field->text().isEmpty() && !KGlobalDefaults::IsStorableExportChar(c)) {
                zenMessageBox(KGlobalDefaults::UnstorableExportCharText(c, what), QLatin1String(kCaption),
                              MB_OK | MB_ICONEXCLAMATION);
                field->setFocus();
                field->selectAll();
                return false;
            }
        }
        // The comparison uses the characters as they would stand afterwards. With a comma stored
        // as delimiter, typing a comma as radix and leaving the delimiter empty is refused.
        const QChar radixAfter = radix.isNull() ? m_root->GetRadixChar() : radix;
        if (radixAfter == (delimiter.isNull() ? m_root->GetExportDelimiter() : delimiter)) {
            zenMessageBox(KGlobalDefaults::SameExportCharsText(radixAfter), QLatin1String(kCaption),
                          MB_OK | MB_ICONEXCLAMATION);
            // The selected field is one the user filled in: an empty delimiter field means that
            // the clash came from the radix.
            QLineEdit *field = delimiter.isNull() ? m_radix : m_delimiter;
            field->setFocus();
            field->selectAll();
            return false;
        }
        // Collects what the site database window must hear about: modem 1, time 2, both 3. Export
        // characters and the relay host add nothing to it.
        int changeSet = 0;
        if (!radix.isNull() && radix != m_root->GetRadixChar())
            m_root->SetRadixChar(radix);
        if (!delimiter.isNull() && delimiter != m_root->GetExportDelimiter())
            m_root->SetExportDelimiter(delimiter);
        if (m_timeChanged) {
            if (m_time->time() != m_root->GetDefaultAutoDownloadTime())
                m_root->SetDefaultAutoDownloadTime(m_time->time());
            changeSet = KSiteDatabaseWindow::DefaultTimeChanged;
        }
        const int index = m_modems->currentIndex();
        if (index >= 0) {
            const QString name = m_modems->itemText(index);
            const int channel = m_modems->itemData(index).toInt();
            // The channel is compared too, since the same name may now sit on another channel.
            if (name != m_root->GetDefaultModem() || channel != m_root->GetDefaultModemChannel()) {
                m_root->SetDefaultModem(name);
                m_root->SetDefaultModemChannel(channel);
                changeSet |= KSiteDatabaseWindow::DefaultModemChanged;
            }
        }
        const QString host = m_relayHost->text().trimmed();
        if (host != relayHost())
            zen::openSettings()->setValue(QStringLiteral("Relay/Host"), host);
        // Shows what was really stored: a radix typed as ".5" becomes ".", an emptied character
        // field gets its old value back, and the host loses its outer spaces.
        showValues();
        // The window is null until SetSiteDBWnd() is called. It is told last, when the root
        // already holds the new values.
        if (changeSet != 0 && m_siteDb)
            m_siteDb->ApplyGlobalSettings(changeSet);
    }
    m_modified = false;
    m_storedModemInvalid = false;
    m_timeChanged = false;
    m_apply->setEnabled(false);
    setWindowTitle(QStringLiteral("Default Options"));
    return true;
}

void KOptionsDlg::closeEvent(QCloseEvent *event)
{
    if (!m_modified) {
        QDialog::closeEvent(event);
        return;
    }
    const int answer = zenMessageBox(QStringLiteral("Settings have changed. Save changes?"), QLatin1String(kCaption),
                                     MB_YESNOCANCEL | MB_ICONQUESTION | MB_TASKMODAL);
    if (answer == IDCANCEL) {
        event->ignore();
        return;
    }
    if (answer == IDYES) {
        // A refused character keeps the dialog open, so that the user's input is not lost.
        if (!Apply()) {
            event->ignore();
            return;
        }
    } else if (m_storedModemInvalid) {
        zenMessageBox(QStringLiteral("The original connection settings were invalid.\nSome sites may not be able to "
                                     "connect until this\nhas been corrected."),
                      QLatin1String(kCaption), MB_OK | MB_ICONWARNING);
    }
    QDialog::closeEvent(event);
}
