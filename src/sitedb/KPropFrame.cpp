/*
 * Shows the settings of one node of the site tree in a window with a General and a Notes page,
 * plus a Connection page when the node is a site. Each page wraps a form that copies values out of
 * the model and keeps edits in its widgets until they are applied. An edit travels through the
 * form's onChanged to KPropFrame::onPageModified, which marks that page and enables Apply on the
 * pages in the frame's list. ApplyAll validates first, then lets the marked pages write to the
 * model, and last has the database saved. The connection form needs LoadDeviceSelection after its
 * constructor, since Load alone selects no connection type.
 */
#include "sitedb/KPropFrame.h"

#include "comm/ports/KPortCombos.h"
#include "common/KEventGuard.h"
#include "datadict/KSystemTypes.h"
#include "platform/text/Cp1252.h"
#include "platform/ui/MessageBox.h"
#include "shell/CMainFrame.h"
#include "shell/KCommandIds.h"
#include "shell/valueentry/SerialCatalogue.h"
#include "shell/valueentry/UI_Serial32_dlg.h"
#include "sitedb/KSiteDBWnd.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {

// The order matters: a position in this array is also the position in the speed combo, which is
// filled from it, and it is what speedPosition() returns.
const int kSpeeds[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600};

QString tip(const char *text)
{
    return KitHtmlToRichText(QString::fromUtf8(text));
}

// The control's id becomes its object name, in decimal. Id 1043 is used by the telephone field of
// both the general and the connection form, so a lookup by name is unique only inside one form.
QLineEdit *edit(QWidget *parent, int id)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    e->setMinimumWidth(260); // the pages keep their natural size
    return e;
}

// Id 0 leaves the label without an object name, for captions that need no lookup.
QLabel *label(QWidget *parent, int id, const QString &text)
{
    auto *l = new QLabel(text, parent);
    if (id)
        l->setObjectName(QString::number(id));
    return l;
}

// What the serial number dialog reads of the site.
class SiteSerialSource : public KSerialEntrySite {
public:
    // Keeps a reference only, so the site must outlive this object; OnConfigure() holds it on the
    // stack for the length of the dialog.
    explicit SiteSerialSource(KSysSiteModel &site) : m_site(site) {}
    const KSysTypeVer &GetSysTypeVer() const override { return m_site.GetSysTypeVer(); }
    // Code 0 stands for the site's own serial number code. A number of 0 means there is none: it
    // is still stored in `number`, but the result is false.
    bool GetSerialNumber(quint32 &number, quint16 code) const override
    {
        number = m_site.GetSerialNumberAt(code ? code : m_site.GetSerialNumberCode());
        return number != 0;
    }

private:
    KSysSiteModel &m_site;
};

// Returns the first forbidden character, so that a message can name it, or a null QChar when there
// is none; callers test with isNull().
QChar forbiddenChar(const QString &name)
{
    for (const QChar c : name)
        if (KSysModel::kForbiddenNameChars.contains(c))
            return c;
    return {};
}

// Where the cursor goes when an edit of `edited` is put back to `held`: where
// the edit began.
int cursorBeforeEdit(int cursor, const QString &edited, const QString &held)
{
    // The growth in length is taken off the cursor. With "abc" held and two characters pasted
    // after the "a", the cursor is at 3 and the length went from 3 to 5, so the result is 3 - 2 =
    // 1. The clamp keeps the result inside the held text, whatever the edit did to the length.
    return std::clamp(cursor - int(edited.size() - held.size()), 0, int(held.size()));
}

// The field keeps to text the site database can store: an edit that brings in
// other characters is refused with a box naming them, and the field goes back
// to the text it held. `accepted` runs for every other edit.
void keepStorable(QLineEdit *e, std::function<void()> accepted)
{
    // Both handlers live as long as the field, well past this call, so they share the held text
    // through a shared pointer.
    auto held = std::make_shared<QString>(e->text());
    // textChanged also fires for setText(), so text loaded by the program becomes the held text
    // too. Unstorable text is filtered out here, so it cannot replace the held text whichever of
    // the two signals comes first.
    QObject::connect(e, &QLineEdit::textChanged, e, [held](const QString &text) {
        if (zen::outsideCp1252(text).isEmpty())
            *held = text;
    });
    // textEdited comes only from the user's own edits, so loading a form neither shows the box nor
    // calls `accepted`.
    QObject::connect(e, &QLineEdit::textEdited, e, [e, held, accepted = std::move(accepted)](const QString &text) {
        if (KSysModel::RefuseUnstorable(text)) {
            // The cursor has to be read before setText(), which moves it to the end of the text.
            const int at = cursorBeforeEdit(e->cursorPosition(), text, *held);
            e->setText(*held);
            e->setCursorPosition(at);
            return;
        }
        accepted();
    });
}

} // namespace

// Chooses the captions by language and territory together, from the default locale. Canada counts
// for English and French alike, while a Spanish locale of the United States falls through to the
// general "State/Province:". Every branch sets both labels, so callers can pass empty strings.
void LocaleAddressLabels(QString &stateLabel, QString &postLabel)
{
    const QLocale locale;
    const auto territory = locale.territory();
    if (locale.language() == QLocale::English && territory == QLocale::UnitedStates) {
        stateLabel = QStringLiteral("State:");
        postLabel = QStringLiteral("Zip:");
    } else if (locale.language() == QLocale::English &&
               (territory == QLocale::UnitedKingdom || territory == QLocale::Ireland)) {
        stateLabel = QStringLiteral("County:");
        postLabel = QStringLiteral("Post Code:");
    } else if ((locale.language() == QLocale::French && territory == QLocale::Canada) ||
               (locale.language() == QLocale::English && territory == QLocale::Canada)) {
        stateLabel = QStringLiteral("Province:");
        postLabel = QStringLiteral("Post Code:");
    } else {
        stateLabel = QStringLiteral("State/Province:");
        postLabel = QStringLiteral("Post Code:");
    }
}

// ---------------------------------------------------------------- General

KGeneralInfoForm::KGeneralInfoForm(KSysModel *node, bool wizard, QWidget *parent) : QWidget(parent), m_node(node)
{
    // The form serves groups as well as sites. For a group the name caption differs, and the
    // site-only captions and the folder button are greyed out further down.
    const bool site = node->GetNodeType() == KSysModel::Site;
    auto *form = new QFormLayout(this);
    m_name = edit(this, 1039);
    m_address = edit(this, 1032);
    m_city = edit(this, 1033);
    m_state = edit(this, 1045);
    m_post = edit(this, 1047);
    m_country = edit(this, 1035);
    m_contact = edit(this, 1034);
    m_phone = edit(this, 1043);
    QString stateText, postText;
    LocaleAddressLabels(stateText, postText);
    form->addRow(label(this, 1070, site ? QStringLiteral("Site Name:") : QStringLiteral("Group Name:")), m_name);
    form->addRow(label(this, 0, QStringLiteral("Address:")), m_address);
    form->addRow(label(this, 0, QStringLiteral("City:")), m_city);
    form->addRow(label(this, 1321, stateText), m_state);
    form->addRow(label(this, 1322, postText), m_post);
    form->addRow(label(this, 0, QStringLiteral("Country:")), m_country);
    form->addRow(label(this, 0, QStringLiteral("Local Contact:")), m_contact);
    form->addRow(label(this, 0, QStringLiteral("Telephone No.:")), m_phone);
    m_name->setToolTip(tip("<justify>The site's name as displayed in the site database tree.  Modifying this name "
                           "will change the name in the site database.</justify>"));
    m_contact->setToolTip(tip("<justify>Enter the contact person's name for the facility.</justify>"));
    for (QLineEdit *e : {m_city, m_country, m_state, m_post})
        e->setToolTip(tip("<justify>Enter the address for the facility.</justify>"));
    // The wizard gets no read-only rows. Load() and RefreshLastMonitored() therefore test the
    // field pointers before they use them.
    if (!wizard) {
        m_lastMonitored = edit(this, 1038);
        m_system = edit(this, 1041);
        m_folder = edit(this, 1044);
        for (QLineEdit *e : {m_lastMonitored, m_system, m_folder})
            e->setReadOnly(true);
        auto *monitored = label(this, 1262, QStringLiteral("Last Monitored:"));
        auto *system = label(this, 1263, QStringLiteral("System:"));
        auto *folderButton = new QPushButton(QStringLiteral("Site Directory:"), this);
        folderButton->setObjectName(QStringLiteral("1154"));
        form->addRow(monitored, m_lastMonitored);
        form->addRow(system, m_system);
        form->addRow(folderButton, m_folder);
        monitored->setEnabled(site);
        system->setEnabled(site);
        folderButton->setEnabled(site);
        // The path is taken from the field at the moment of the click. If it is not an existing
        // directory, the click does nothing.
        KEventGuard::Connect(folderButton, &QPushButton::clicked, this, QStringLiteral("Open folder"), [this] {
            if (QFileInfo(m_folder->text()).isDir())
                CMainFrame::ShowWithDesktop(m_folder->text(), QStringLiteral("Site Directory"));
        });
    }
    // Runs for typing and pasting only, not for setText(), so Load() and SetNameQuietly() do not
    // come through here. m_shownName is the last accepted name and is what a refused edit is put
    // back to. An accepted name first goes to onNameChanged, which the frame uses for its title,
    // and then marks the page through onChanged.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (KSysModel::RefuseUnstorable(text)) {
            // Computed while m_shownName is still the text before the edit and the cursor is still
            // where the edit left it; SetNameQuietly() moves the cursor.
            const int at = cursorBeforeEdit(m_name->cursorPosition(), text, m_shownName);
            SetNameQuietly(m_shownName);
            m_name->setCursorPosition(at);
            return;
        }
        const QChar c = forbiddenChar(text);
        if (!c.isNull()) {
            zenMessageBox(QStringLiteral("\"%1\" cannot be used in the name.\nThe name cannot contain any of the "
                                         "following eight characters: %2")
                              .arg(QString(c), KSysModel::kForbiddenNameChars),
                          QStringLiteral("Error"), MB_OK | MB_ICONEXCLAMATION);
            SetNameQuietly(m_shownName);
            return;
        }
        m_shownName = text;
        if (onNameChanged)
            onNameChanged(text);
        if (onChanged)
            onChanged();
    });
    // The name field is not in this list because it has its own handler with the additional check
    // for forbidden characters. The held texts start empty here and pick up the loaded values
    // through textChanged when Load() runs below.
    for (QLineEdit *e : {m_address, m_city, m_state, m_post, m_country, m_contact, m_phone})
        keepStorable(e, [this] {
            if (!m_loading && onChanged)
                onChanged();
        });
    Load();
}

// Copies the node's values into the widgets and overwrites whatever was typed there. m_loading
// keeps onChanged silent for the address fields meanwhile.
void KGeneralInfoForm::Load()
{
    m_loading = true;
    m_name->setText(m_node->GetName());
    m_shownName = m_node->GetName();
    m_address->setText(m_node->m_address);
    m_city->setText(m_node->m_city);
    m_state->setText(m_node->m_state);
    m_post->setText(m_node->m_postCode);
    m_country->setText(m_node->m_country);
    m_contact->setText(m_node->m_contact);
    m_phone->setText(m_node->m_phone);
    // A group fails the cast and a wizard form has no m_system, so both skip the read-only fields.
    // m_system, m_lastMonitored and m_folder are created together, so testing one covers m_folder
    // as well.
    if (auto *site = dynamic_cast<KSysSiteModel *>(m_node); site && m_system) {
        const QString system = site->GetSystemInfoText();
        m_system->setText(system.isEmpty() ? QStringLiteral("<unknown>") : system);
        m_folder->setText(QDir::toNativeSeparators(site->getSiteDirectory()));
        RefreshLastMonitored();
    }
    m_loading = false;
}

// Can be called on its own to bring this one field up to date without touching edits in the
// others. It does nothing for a group or in the wizard.
void KGeneralInfoForm::RefreshLastMonitored()
{
    if (auto *site = dynamic_cast<KSysSiteModel *>(m_node); site && m_lastMonitored)
        m_lastMonitored->setText(site->GetLastMonitoredText());
}

// Changes the name without telling the callbacks: setText() does not emit textEdited. m_shownName
// has to change with the field, or the next refused edit would bring back an older name.
void KGeneralInfoForm::SetNameQuietly(const QString &name)
{
    m_shownName = name;
    m_name->setText(name);
}

// Checks first for characters the database cannot store, then for forbidden ones, and reports only
// the first problem found. With showBox false it answers silently, as Apply() needs it;
// RefuseUnstorable() shows its own box and returns true for a refusal, hence the negation.
bool KGeneralInfoForm::NameIsValid(bool showBox) const
{
    if (!zen::outsideCp1252(m_name->text()).isEmpty())
        return showBox ? !KSysModel::RefuseUnstorable(m_name->text()) : false;
    const QChar c = forbiddenChar(m_name->text());
    if (c.isNull())
        return true;
    if (showBox)
        zenMessageBox(QStringLiteral("The name cannot contain any of the following eight characters: %1\nRemove or "
                                     "replace the \"%2\" and try again.")
                          .arg(KSysModel::kForbiddenNameChars, QString(c)),
                      QStringLiteral("Error"), MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// Compares the fields with the node instead of relying on a modified mark, so text that was
// changed and then typed back counts as no difference.
bool KGeneralInfoForm::Differs() const
{
    return m_name->text() != m_node->GetName() || m_address->text() != m_node->m_address ||
           m_city->text() != m_node->m_city || m_state->text() != m_node->m_state ||
           m_post->text() != m_node->m_postCode || m_country->text() != m_node->m_country ||
           m_contact->text() != m_node->m_contact || m_phone->text() != m_node->m_phone;
}

// With an invalid name nothing at all is written, not even the address fields. The caller gets no
// message, so ApplyAll() runs NameIsValid(true) beforehand.
void KGeneralInfoForm::Apply()
{
    if (!NameIsValid(false))
        return;
    m_node->SetName(m_name->text());
    // The node is flagged as modified only when a value really differs, so applying unchanged text
    // does not make it look edited.
    auto set = [this](QString &field, const QString &value) {
        if (field != value) {
            field = value;
            m_node->SetModifiedFlag(true);
        }
    };
    set(m_node->m_address, m_address->text());
    set(m_node->m_city, m_city->text());
    set(m_node->m_state, m_state->text());
    set(m_node->m_postCode, m_post->text());
    set(m_node->m_country, m_country->text());
    set(m_node->m_contact, m_contact->text());
    set(m_node->m_phone, m_phone->text());
}

// ---------------------------------------------------------------- Connection

KConnectionForm::KConnectionForm(KSysSiteModel *site, bool wizard, QWidget *parent) : QWidget(parent), m_site(site)
{
    auto *layout = new QVBoxLayout(this);
    auto *typeBox = new QGroupBox(QStringLiteral("Type:"), this);
    auto *typeRow = new QHBoxLayout(typeBox);
    m_types = new QButtonGroup(this);
    // The position in this list becomes the button id: Modem 0, Direct 1, TCP/IP 2, Tessaline 3.
    // RModem, RDirect, RTcp and RRelay are used as these ids, so reordering the list means
    // changing them too.
    const std::pair<int, const char *> radios[] = {
        {1014, "Modem"}, {1013, "Direct"}, {1015, "TCP/IP"}, {1016, "Tessaline"}};
    int index = 0;
    for (const auto &[id, text] : radios) {
        auto *radio = new QRadioButton(QString::fromLatin1(text), typeBox);
        radio->setObjectName(QString::number(id));
        m_types->addButton(radio, index++);
        typeRow->addWidget(radio);
    }
    layout->addWidget(typeBox);

    auto *speedRow = new QHBoxLayout;
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("1031"));
    // Each entry carries its speed as item data, which is what Apply() reads, so the displayed
    // text is never parsed.
    for (int speed : kSpeeds)
        m_speed->addItem(QString::number(speed), speed);
    auto *speedLabel = label(this, 1272, QStringLiteral("Bits per second (baud):"));
    speedRow->addWidget(speedLabel);
    speedRow->addWidget(m_speed);
    m_override = new QCheckBox(QStringLiteral("Override Global Settings"), this);
    m_override->setObjectName(QStringLiteral("1130"));
    m_override->hide(); // it has no function
    layout->addLayout(speedRow);

    auto *direct = new QGroupBox(QStringLiteral("Direct Settings"), this);
    auto *directForm = new QFormLayout(direct);
    m_com = new KComPortCombo(direct);
    m_com->setObjectName(QStringLiteral("1029"));
    auto *comLabel = label(direct, 1271, QStringLiteral("Com Port:"));
    directForm->addRow(comLabel, m_com);
    m_rf = new QCheckBox(QStringLiteral("VexarRF connection"), direct);
    m_rf->setObjectName(QStringLiteral("1260"));
    // The box is hidden, yet Load() still sets it and Apply() still writes it for a direct
    // connection. A stored value other than 0 is written back as 1.
    m_rf->hide();
    layout->addWidget(direct);

    auto *modem = new QGroupBox(QStringLiteral("Modem Settings"), this);
    auto *modemForm = new QFormLayout(modem);
    m_modem = new KModemCombo(modem);
    m_modem->setObjectName(QStringLiteral("1030"));
    m_phone = edit(modem, 1043);
    auto *modemLabel = label(modem, 1270, QStringLiteral("Modem:"));
    auto *phoneLabel = label(modem, 1269, QStringLiteral("System Telephone No.:"));
    modemForm->addRow(modemLabel, m_modem);
    modemForm->addRow(phoneLabel, m_phone);
    layout->addWidget(modem);

    auto *tcp = new QGroupBox(QStringLiteral("TCP/IP"), this);
    auto *tcpForm = new QFormLayout(tcp);
    m_host = edit(tcp, 1349);
    m_port = edit(tcp, 1265);
    auto *hostLabel = label(tcp, 1266, QStringLiteral("IP Address:"));
    auto *portLabel = label(tcp, 1267, QStringLiteral("Port:"));
    tcpForm->addRow(hostLabel, m_host);
    tcpForm->addRow(portLabel, m_port);
    layout->addWidget(tcp);

    auto *relay = new QGroupBox(wizard ? QStringLiteral("Tessaline") : QStringLiteral("Tessaro"), this);
    auto *relayForm = new QGridLayout(relay);
    m_serial = edit(relay, 1369);
    m_serial->setReadOnly(true);
    m_relayState = edit(relay, 1401);
    m_relayState->setReadOnly(true);
    m_configure = new QPushButton(QStringLiteral("Configure"), relay);
    m_configure->setObjectName(QStringLiteral("1404"));
    relayForm->addWidget(label(relay, 1403, QStringLiteral("Serial Number:")), 0, 0);
    relayForm->addWidget(m_serial, 0, 1);
    relayForm->addWidget(m_relayState, 1, 0, 1, 2);
    relayForm->addWidget(m_configure, 0, 2);
    layout->addWidget(relay);

    m_globals = new QPushButton(QStringLiteral("Edit Global Settings"), this);
    m_globals->setObjectName(QStringLiteral("1134"));
    layout->addWidget(m_globals, 0, Qt::AlignLeft);
    layout->addStretch();

    // Tool tips.
    m_types->button(RModem)->setToolTip(tip("<justify>Select this option to connect via a modem.</justify>"));
    m_types->button(RDirect)->setToolTip(
        tip("<justify>Select this option to connect via a direct connect serial cable.</justify>"));
    m_types->button(RTcp)->setToolTip(
        tip("<justify>Select this option to connect via TCP/IP network connection.</justify>"));
    m_types->button(RRelay)->setToolTip(tip(
        "<justify>Select this option to connect using Tessaline.\n\nTessaline is a free service provided by KYVA "
        "Technology to allow a quick and easy way to get connected to your controllers over the Internet.\n\nIf the "
        "controller supports Tessaline, you must generate an 8 character authentication code on the controller "
        "itself and enter that code into the configuration window.</justify>"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_com, comLabel})
        w->setToolTip(tip("<justify>Select the com port to use for direct connect.</justify>"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_speed, speedLabel})
        w->setToolTip(tip("<center><b>Select the baud rate to use to communicate with the site.</b></center><br>"
                          "<center><hr color=blue></center><br>"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_modem, modemLabel})
        w->setToolTip(tip("<justify>Select the modem to use.</justify>"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_phone, phoneLabel})
        w->setToolTip(tip("<justify>Enter the phone number to dial.  On most modems, commas (,) will pause dialing "
                          "for 2 seconds each.\n  Example: \"123-456-7890,,13\"  will dial 1234567890, wait four "
                          "seconds, then dial 13.</justify>"));
    m_globals->setToolTip(tip("<justify>Edit the global connection and auto-download settings.</justify>"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_host, hostLabel})
        w->setToolTip(wizard ? tip("<justify>Enter the IP address or the DNS name of the device.</justify>")
                             : tip("<justify>Enter the IP address for the device.</justify>"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_port, portLabel})
        w->setToolTip(tip("<justify>Only modify this parameter if connecting through a firewall and it redirects the "
                          "port.</justify>"));
    m_serial->setToolTip(tip("<justify>The controller's serial number.</justify>"));
    m_relayState->setToolTip(tip("<justify>The authentication status for this site.</justify>"));

    // idClicked comes from a click only, so the setChecked() in LoadDeviceSelection() does not
    // count as a change by the user.
    connect(m_types, &QButtonGroup::idClicked, this, [this] {
        EnableControls();
        changed();
    });
    // One combo serves two settings, so the chosen position is remembered for the type that is
    // selected. Choosing 9600 (position 4) under Direct, switching to Modem and coming back shows
    // 9600 again, because EnableControls() restores m_directSpeedPos.
    connect(m_speed, &QComboBox::activated, this, [this](int pos) {
        if (SelectedRadio() == RDirect)
            m_directSpeedPos = pos;
        else if (SelectedRadio() == RModem)
            m_modemSpeedPos = pos;
        changed();
    });
    // Picking the modem the site already uses is no change. Name and channel are both compared, so
    // an entry with the same name on another channel does count.
    connect(m_modem, &QComboBox::activated, this, [this] {
        if (SelectedRadio() == RModem && (m_modem->currentText() != m_site->GetModemName() ||
                                          m_modem->currentData().toInt() != m_site->GetModemChannel()))
            changed();
    });
    // The position is kept in m_comChoice because EnableControls() sets the combo from it each
    // time Direct is selected. Picking the port the site already uses does not mark the page.
    connect(m_com, &QComboBox::activated, this, [this] {
        m_comChoice = m_com->currentIndex();
        if (SelectedRadio() == RDirect && m_com->currentData().toInt() != m_site->GetComPortInUse())
            changed();
    });
    connect(m_rf, &QCheckBox::clicked, this, [this] {
        if (SelectedRadio() == RDirect)
            changed();
    });
    for (QLineEdit *e : {m_phone, m_host, m_port})
        keepStorable(e, [this] { changed(); });
    KEventGuard::Connect(m_configure, &QPushButton::clicked, this, QStringLiteral("Configure"),
                         [this] { OnConfigure(); });
    // The command goes through the main window, which handles it like any other; without a main
    // window the button does nothing.
    KEventGuard::Connect(m_globals, &QPushButton::clicked, this, QStringLiteral("Global Settings"), [] {
        if (CMainFrame *frame = CMainFrame::instance())
            frame->RouteCommand(KCmd::ID_GLOBAL_SETTINGS);
    });
    // Fills the fields but checks no radio button and enables nothing. The owner calls
    // LoadDeviceSelection() once its callbacks are set, as KPropFrame::InitializeViews() does.
    Load();
}

// The one way out to the owner: silent while the form is loading, and harmless when no callback is
// set.
void KConnectionForm::changed()
{
    if (!m_loading && onChanged)
        onChanged();
}

// Returns the position of a speed in kSpeeds, for example 5 for 19200. A speed that is not listed
// gives 0, the entry for 300, so the combo can show something the site does not have; ApplyAll()
// leaves an untouched page unwritten for that reason.
int KConnectionForm::speedPosition(int speed) const
{
    for (int i = 0; i < int(std::size(kSpeeds)); ++i)
        if (kSpeeds[i] == speed)
            return i;
    return 0;
}

// Gives -1 when no button is checked, which is the state before LoadDeviceSelection(). Apply()
// then takes its default branch and sets no type.
int KConnectionForm::SelectedRadio() const
{
    return m_types->checkedId();
}

// Puts the site's stored values into the fields. The speeds go into two remembered positions
// rather than into the combo, since which one is shown depends on the radio button and is decided
// in EnableControls().
void KConnectionForm::Load()
{
    m_loading = true;
    m_directSpeedPos = speedPosition(m_site->GetDirectSpeed());
    m_modemSpeedPos = speedPosition(m_site->GetModemSpeed());
    // The device lists are refilled here, before LoadDeviceSelection() searches them for the
    // site's modem and port.
    m_modem->refill();
    m_com->refill();
    m_host->setText(m_site->GetIPAddress());
    m_port->setText(QString::number(m_site->GetTcpPort()));
    m_rf->setChecked(m_site->GetDirectRadio() != 0);
    m_serial->setText(m_site->GetRelaySerialNumber());
    // No field shows the authentication code, so it is held in a member until Apply() writes it or
    // OnConfigure() replaces it.
    m_authCode = m_site->GetRelayAuthCode();
    m_relayState->setText(m_site->GetRelayStateText());
    m_phone->setText(m_site->GetPhoneNumber());
    m_loading = false;
}

// Selects the site's connection type and device. It returns false when the type is Modem or Direct
// and the device cannot be used on this computer; the other types always give true. The frame
// answers false by marking the page as modified, so that Apply is offered before the user has
// touched anything.
bool KConnectionForm::LoadDeviceSelection()
{
    m_loading = true;
    // Starting choices, used when the site's own device is not found below: the port in use, else
    // the first entry, and the default modem of the database root, else the first entry.
    // findData() and findText() give -1 for no match, which max() turns into 0.
    const int lastCom = m_site->GetComPortInUse();
    m_comChoice = std::max(0, m_com->findData(lastCom));
    if (KSysRootModel *root = m_site->GetRoot())
        m_modem->setCurrentIndex(std::max(0, m_modem->findText(root->GetDefaultModemName())));
    bool valid = true;
    const int type = m_site->GetConnectionType();
    if (type == KSysSiteModel::Modem || type == KSysSiteModel::Direct) {
        // Three conditions have to hold: the site calls its connection valid, the device is in the
        // list, and its number is not negative. The last one keeps a placeholder entry with
        // negative data from passing as a real device.
        valid = m_site->HasValidConnection();
        // A device this computer does not list is not usable either.
        if (type == KSysSiteModel::Modem)
            valid = valid && m_modem->findData(m_site->GetModemChannel()) >= 0 && m_site->GetModemChannel() >= 0;
        else
            valid = valid && m_com->findData(m_site->GetComPortInUse()) >= 0 && m_site->GetComPortInUse() >= 0;
        if (valid && type == KSysSiteModel::Modem) {
            // The name finds the entry and the channel has to agree with it before it is selected;
            // otherwise the default modem chosen above stays.
            const int at = m_modem->findText(m_site->GetModemName());
            if (at >= 0 && m_modem->itemData(at).toInt() == m_site->GetModemChannel())
                m_modem->setCurrentIndex(at);
        } else if (valid) {
            m_comChoice = std::max(0, m_com->findData(m_site->GetComPortInUse()));
        }
    }
    // Each type that is not Modem, Direct or TCP/IP ends up on the relay button.
    const int radio = type == KSysSiteModel::Modem    ? RModem
                      : type == KSysSiteModel::Direct ? RDirect
                      : type == KSysSiteModel::TcpIp  ? RTcp
                                                      : RRelay;
    // The button must be checked before EnableControls(), which works entirely from the selected
    // radio button.
    m_types->button(radio)->setChecked(true);
    EnableControls();
    m_loading = false;
    return valid;
}

// Brings every control into line with the selected radio button. It stores nothing in the site, so
// it can be called as often as needed: after a click and after the device selection has been
// loaded.
void KConnectionForm::EnableControls()
{
    const int radio = SelectedRadio();
    const bool tcp = radio == RTcp, modem = radio == RModem, direct = radio == RDirect, relay = radio == RRelay;
    m_host->setEnabled(tcp);
    m_port->setEnabled(tcp);
    m_modem->setEnabled(modem);
    m_phone->setEnabled(modem);
    if (modem && m_modem->currentIndex() < 0)
        m_modem->setCurrentIndex(0);
    m_com->setEnabled(direct);
    m_rf->setEnabled(direct);
    // The combo is set from the remembered choice only for Direct, so the port survives a detour
    // through another type.
    if (direct)
        m_com->setCurrentIndex(m_comChoice);
    // Types without a baud rate show an empty speed combo (position -1). The two remembered
    // positions stay as they are, and Apply() reads those instead of the current entry.
    m_speed->setEnabled(modem || direct);
    if (modem)
        m_speed->setCurrentIndex(m_modemSpeedPos);
    else if (direct)
        m_speed->setCurrentIndex(m_directSpeedPos);
    else
        m_speed->setCurrentIndex(-1);
    // State 0 means the site does not support the relay, so neither its radio button nor Configure
    // can be used.
    const bool relaySupported = m_site->GetRelayState() != 0;
    m_types->button(RRelay)->setEnabled(relaySupported);
    m_configure->setEnabled(relaySupported && relay);
    if (relay) {
        m_serial->setText(m_site->GetRelaySerialNumber());
        m_relayState->setText(m_site->GetRelayStateText());
    }
    // The same test, on system type and serial number, decides in OnConfigure() whether the serial
    // number dialog comes first; the tool tip tells the user which of the two to expect.
    const bool known = !m_site->GetSysTypeVer().GetSystemType().isEmpty() && !m_serial->text().isEmpty();
    m_configure->setToolTip(
        known ? tip("<justify>Click to enter the 8 character authentication code generatated on the "
                    "controller.</justify>")
              : tip("<justify>Click to enter the serial number of the controller and the 8 character authentication "
                    "code generatated on the controller.</justify>"));
}

// Only TCP/IP has something to check, the port. Blanks around the number are allowed; an empty
// field, "80a", 0 and 65536 are all refused. Apply() converts the same text again without
// checking, so this has to run before it.
bool KConnectionForm::Validate()
{
    if (SelectedRadio() != RTcp)
        return true;
    bool ok = false;
    const int port = m_port->text().trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        zenMessageBox(QStringLiteral("Please enter an integer between 1 and 65535."), QStringLiteral("Port"),
                      MB_OK | MB_ICONEXCLAMATION);
        m_port->setFocus();
        return false;
    }
    return true;
}

// Writes the settings of the selected type only; the values stored for the other types stay, so
// switching back later finds them again. It does no checking of its own.
void KConnectionForm::Apply()
{
    switch (SelectedRadio()) {
    case RModem: {
        m_site->SetConnectionType(KSysSiteModel::Modem);
        m_site->SetPhoneNumber(m_phone->text());
        // The remembered position leads back to a speed through the item data: position 4 gives
        // 9600.
        m_site->SetModemSpeed(m_speed->itemData(m_modemSpeedPos).toInt());
        const int channel = m_modem->currentData().toInt();
        // The list's placeholder is no modem.
        m_site->SetModemInUse(channel < 0 ? QString() : m_modem->currentText(), channel);
        break;
    }
    case RDirect:
        m_site->SetConnectionType(KSysSiteModel::Direct);
        m_site->SetDirectSpeed(m_speed->itemData(m_directSpeedPos).toInt());
        m_site->SetDirectRadio(m_rf->isChecked() ? 1 : 0);
        m_site->SetComPortInUse(m_com->currentData().toInt());
        break;
    case RTcp:
        m_site->SetConnectionType(KSysSiteModel::TcpIp);
        m_site->SetHost(m_host->text().trimmed(), m_port->text().trimmed().toInt());
        break;
    case RRelay:
        m_site->SetConnectionType(KSysSiteModel::Relay);
        m_site->SetRelaySerialNumber(m_serial->text());
        m_site->SetRelayAuthCode(m_authCode);
        // Read again after both setters, so the field shows the state that goes with the new
        // serial number and code.
        m_relayState->setText(m_site->GetRelayStateText());
        break;
    default:
        break;
    }
    // Has to come after the setters: the earlier verdict on the connection is dropped and the
    // check is run again on the new values. Its result is not needed here.
    m_site->InvalidateConnection();
    m_site->HasValidConnection();
}

// Asks for the serial number if it is still needed, then for the authentication code. Cancelling
// either step leaves the site's values alone. Once both are given they go to the site directly,
// without waiting for Apply; the page is then marked so that ApplyAll() also writes the connection
// type and saves the database.
void KConnectionForm::OnConfigure()
{
    // Both earlier values are kept for the comparison at the end, so confirming the same serial
    // number and code does not mark the page.
    const QString serialBefore = m_serial->text();
    const QString codeBefore = m_site->GetRelayAuthCode();
    QString serial = m_serial->text();
    if (m_site->GetSysTypeVer().GetSystemType().isEmpty() || serial.isEmpty()) {
        SiteSerialSource source(*m_site);
        UI_Serial32_dlg dlg(this);
        dlg.SetCaption(QStringLiteral("Tessaline: Enter Site ID"));
        dlg.SetInitialValues(&source, m_site->GetSerialNumberCode(), serial, zen::valueentry::kRelayConnectionType);
        if (dlg.DoModal() != IDOK)
            return;
        // The number has to be turned into the relay's form of the id before it can be shown or
        // stored. If that fails the user gets a box and the code is not asked for.
        const quint32 number = dlg.GetSerialNumber();
        QString relayId;
        if (!SerialToRelaySiteId(number, relayId)) {
            zenMessageBox(QStringLiteral("The serial number is not valid."), QStringLiteral("Tessaline: Enter Site ID"),
                          MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        serial = relayId;
        m_serial->setText(serial);
    }
    // The prompt offers the code the site holds, except in state 5, where it opens empty.
    zen::PromptRequest code{QStringLiteral("Enter an authentication code:"), QStringLiteral("Authentication Code"),
                            m_site->GetRelayState() == 5 ? QString() : m_site->GetRelayAuthCode(), false, 8};
    QString answer;
    if (!zen::MessageBoxService::instance().promptText(code, answer))
        return;
    m_authCode = answer;
    m_site->SetRelaySerialNumber(serial);
    m_site->SetRelayAuthCode(answer);
    m_relayState->setText(m_site->GetRelayStateText());
    if (serial != serialBefore || answer != codeBefore)
        changed();
}

// ---------------------------------------------------------------- pages and frame

KPropPage::KPropPage(int formId, KPropFrame *frame, QWidget *form) : KTabPage(formId), m_form(form)
{
    // The page becomes the form's Qt parent and so deletes it. Each page has its own OK, Cancel
    // and Apply, but they all call the frame, so pressing one acts on the whole window and not
    // just on the page it sits on.
    auto *layout = new QVBoxLayout(this);
    form->setParent(this);
    layout->addWidget(form);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1024"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("1012"));
    m_apply = new QPushButton(QStringLiteral("&Apply"), this);
    m_apply->setObjectName(QStringLiteral("1003"));
    // Stays disabled until the frame reports a change through SetApplyEnabled().
    m_apply->setEnabled(false);
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addWidget(m_apply);
    layout->addLayout(row);
    // The buttons store the settings in the site's files and the site database.
    KEventGuard::Connect(ok, &QPushButton::clicked, frame, &KPropFrame::OnOK, QStringLiteral("Settings OK"));
    KEventGuard::Connect(cancel, &QPushButton::clicked, frame, &KPropFrame::OnCancel,
                         QStringLiteral("Settings Cancel"));
    // Unlike OnOK(), this drops the result of ApplyAll(): the window stays open either way, and a
    // refusal has already been explained by a box.
    KEventGuard::Connect(m_apply, &QPushButton::clicked, frame, QStringLiteral("Settings Apply"),
                         [frame] { frame->ApplyAll(); });
}

void KPropPage::SetApplyEnabled(bool enabled)
{
    m_apply->setEnabled(enabled);
}

// Creates no pages, because they need the model, which is available only when InitializeViews()
// runs. Until then the form pointers must be tested before use, as SetName() does.
KPropFrame::KPropFrame(QWidget *parent) : KTabFrame(parent)
{
    SetSubtitle(QStringLiteral("Settings"));
    SetOpensAtContentSize(true);
    SetOpeningSize(QSize(475, 425));
}

KPropFrame::~KPropFrame() = default;

// Builds the pages for the frame's model and fails when the model is not a site tree node.
// Callbacks are set after each form has loaded itself, so loading does not mark a page.
bool KPropFrame::InitializeViews()
{
    if (!KTabFrame::InitializeViews())
        return false;
    m_node = dynamic_cast<KSysModel *>(GetModel());
    if (!m_node)
        return false;
    // Null for a group, which then gets no Connection page; ApplyAll() and OnSettingsChanged()
    // test m_connection for this reason.
    auto *site = dynamic_cast<KSysSiteModel *>(m_node);
    m_general = new KGeneralInfoForm(m_node, false);
    m_generalPage = new KPropPage(324, this, m_general);
    m_general->onChanged = [this] { onPageModified(m_generalPage); };
    m_general->onNameChanged = [this](const QString &name) { SetTitle(name); };
    m_pages << m_generalPage;
    GetTabView()->AddPage(QStringLiteral("General"), m_generalPage);
    if (site) {
        m_connection = new KConnectionForm(site, false);
        m_connectionPage = new KPropPage(323, this, m_connection);
        m_connection->onChanged = [this] { onPageModified(m_connectionPage); };
        m_pages << m_connectionPage;
        GetTabView()->AddPage(QStringLiteral("Connection"), m_connectionPage);
        // An unusable device opens the window already modified. m_invalidDevices remembers why, so
        // that AskToClose() can warn a user who declines to save.
        if (!m_connection->LoadDeviceSelection()) {
            m_invalidDevices = true;
            onPageModified(m_connectionPage);
        }
    }
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("1042"));
    // Filled before textChanged is connected, so the stored notes do not count as an edit.
    m_notes->setPlainText(m_node->m_notes);
    m_notesPage = new KPropPage(325, this, m_notes);
    m_heldNotes = m_node->m_notes;
    // The same rule as keepStorable(), written out because a QPlainTextEdit has no textEdited
    // signal: textChanged fires for the program's changes too.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_notes->toPlainText();
        if (KSysModel::RefuseUnstorable(text)) {
            const int at = cursorBeforeEdit(m_notes->textCursor().position(), text, m_heldNotes);
            // Without the blocker, setPlainText() would run this handler again and mark the page
            // as modified although the refused edit changed nothing. It lasts until the return
            // below.
            const QSignalBlocker quiet(m_notes);
            m_notes->setPlainText(m_heldNotes);
            QTextCursor cursor = m_notes->textCursor();
            // setPlainText() puts the cursor at the start, so the position worked out beforehand
            // has to be set again.
            cursor.setPosition(at);
            m_notes->setTextCursor(cursor);
            return;
        }
        m_heldNotes = text;
        onPageModified(m_notesPage);
    });
    m_pages << m_notesPage;
    GetTabView()->AddPage(QStringLiteral("Notes"), m_notesPage);
    // A frame that opened changed (devices not on this PC) offers Apply on
    // the pages made after that too.
    for (KPropPage *page : m_pages)
        page->SetApplyEnabled(m_modified);
    return true;
}

// The page's own mark must be set on every call, before OnModified(), which returns early once the
// frame is modified. Otherwise a second edited page would stay unmarked and ApplyAll() would skip
// it.
void KPropFrame::onPageModified(KPropPage *page)
{
    page->SetPageModified(true);
    OnModified();
}

// Runs its body only for the first change after opening or applying; later changes find the
// buttons already enabled.
void KPropFrame::OnModified()
{
    if (m_modified)
        return;
    m_modified = true;
    for (KPropPage *page : m_pages)
        page->SetApplyEnabled(true);
    SetModified(true);
}

// Returns true when everything is stored or there was nothing to store, and false when a value was
// refused. All checks come before the first write, so a bad port also keeps a changed name from
// being stored.
bool KPropFrame::ApplyAll()
{
    if (!m_modified)
        return true;
    // The name is checked even if only another page was changed.
    if (!m_general->NameIsValid(true))
        return false;
    // False for a group, and for a connection page nobody changed, so a port that was not touched
    // is not validated either.
    const bool connectionChanged = m_connection && m_connectionPage->IsPageModified();
    if (connectionChanged && !m_connection->Validate())
        return false;
    m_modified = false;
    // Only the pages the user changed are written: an untouched page would
    // put its list positions in place of values they cannot show (a speed
    // that is not in the list).
    if (m_generalPage->IsPageModified())
        m_general->Apply();
    if (connectionChanged)
        m_connection->Apply();
    // The mark alone is not enough here: notes that were changed and typed back leave the node
    // unflagged.
    if (m_notesPage->IsPageModified() && m_notes->toPlainText() != m_node->m_notes) {
        m_node->m_notes = m_notes->toPlainText();
        m_node->SetModifiedFlag(true);
    }
    m_invalidDevices = false;
    // The user has entered this site's settings: a file held back unread may go.
    if (auto *site = dynamic_cast<KSysSiteModel *>(m_node))
        site->ReleaseHeldSettings();
    // Every page is cleared, not just the written ones, so the next edit starts again from an
    // unmodified window.
    for (KPropPage *page : m_pages) {
        page->SetPageModified(false);
        page->SetApplyEnabled(false);
    }
    SetModified(false);
    // Saving comes after all writes to the node. Without a host the new values stay in the model
    // only.
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->SaveSiteDatabase();
    m_node->UpdateTreeIcons();
    return true;
}

// For a name that was changed outside this window: title and field follow without marking the
// page. m_general is null until InitializeViews() has run.
void KPropFrame::SetName(const QString &name)
{
    SetTitle(name);
    if (m_general)
        m_general->SetNameQuietly(name);
}

// Takes the form ids given in InitializeViews(): 324 General, 323 Connection, 325 Notes. An id
// that no page has, such as 323 for a group, changes nothing.
void KPropFrame::SelectPage(int id)
{
    for (KPropPage *page : m_pages)
        if (page->FormId() == id)
            GetTabView()->SelectPage(GetTabView()->FindPage(page));
}

// Only bit 0 of the flags matters here: the site's device is looked up again, and if it is no
// longer usable the window becomes modified, just as when it opens that way.
void KPropFrame::OnSettingsChanged(int flags)
{
    if ((flags & 1) && m_connection && !m_connection->LoadDeviceSelection()) {
        m_invalidDevices = true;
        onPageModified(m_connectionPage);
    }
}

// m_closing has to be set first: close() leads to closeEvent(), and AskToClose() then lets the
// window go without a question. Inside the MDI area it is the surrounding subwindow that must be
// closed.
void KPropFrame::closeWindow()
{
    m_closing = true;
    if (QMdiSubWindow *sub = SubWindow())
        sub->close();
    else
        close();
}

// A refused value keeps the window open, so the user can correct it.
void KPropFrame::OnOK()
{
    if (ApplyAll())
        closeWindow();
}

// Drops the edits without a question. The warning about invalid devices is not shown on this way
// out either, since AskToClose() returns before it.
void KPropFrame::OnCancel()
{
    closeWindow();
}

void KPropFrame::closeEvent(QCloseEvent *event)
{
    if (AskToClose())
        event->accept();
    else
        event->ignore();
}

// True lets the window close. Yes closes only if ApplyAll() succeeds, No discards the edits,
// Cancel keeps the window open. Without changes, or when closeWindow() has already decided,
// nothing is asked.
bool KPropFrame::AskToClose()
{
    if (m_closing || !m_modified)
        return true;
    // Nothing of the node's sites starts on its own while he is asked: an
    // automatic download would run on the settings his answer may change.
    QList<const void *> sites;
    // Collects the node and everything below it; a group with two sites gives three entries. It is
    // a std::function because the lambda has to call itself by name.
    const std::function<void(const KSysModel &)> add = [&](const KSysModel &node) {
        sites << zen::boxSubject(&node);
        for (const auto &child : node.Children())
            add(*child);
    };
    add(*m_node);
    // Must exist before the question appears. It lives to the end of the function, so it also
    // covers ApplyAll() and the warning box below.
    const zen::BoxAbout about(sites);
    const int answer = zenMessageBox(QStringLiteral("Settings have changed. Save changes?"), m_node->GetName(),
                                     MB_YESNOCANCEL | MB_ICONQUESTION | MB_TASKMODAL);
    if (answer == IDCANCEL)
        return false;
    if (answer == IDYES) {
        if (!ApplyAll())
            return false;
    } else if (m_invalidDevices) {
        // Reached only with the answer No while the device is still unusable: the site keeps the
        // old connection, so the user is told what that means.
        zenMessageBox(QStringLiteral("The original connection settings were invalid.\nThis site will not be able to "
                                     "connect until this\nhas been corrected."),
                      m_node->GetName(), MB_OK | MB_ICONWARNING);
    }
    // Remembers the answer, so that another close event for this window does not ask again.
    m_closing = true;
    return true;
}
