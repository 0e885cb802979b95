/*
 * Lets the user pick a serial number in one of two ways and keeps the result in m_serialNumber.
 * SetInitialValues() must come before the dialog runs; OnInitDialog() then reads the controllers
 * on offer, works out the starting selection and fills the controls. applyControllerSelection()
 * switches between the part and number fields and the site id field whenever the controller
 * changes. OnOK() checks only the fields in use and turns them into the new number. The combo
 * items carry indexes into m_controllers, so the combos and that list are filled and cleared
 * together.
 */
#include "shell/valueentry/UI_Serial32_dlg.h"

#include "datadict/KSystemTypes.h"
#include "platform/ui/MessageBox.h"
#include "shell/valueentry/ValueEntryRules.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace zen::valueentry;

namespace {

const QString kSiteIdCaption = QStringLiteral("12-digit Site ID:");
// Windows colour value (red in the low byte) as the instrument labels take it.
void setLabelColour(QLabel *label, quint32 colour)
{
    // Only the low 24 bits may be set, since the blue shift is not masked. For example 255 gives
    // red 255, green 0, blue 0.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int(colour >> 16)));
    label->setPalette(palette);
}

} // namespace

UI_Serial32_dlg::UI_Serial32_dlg(QWidget *parent) : ValueEntryDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;

    m_controllerCombo = new QComboBox(this);
    m_controllerCombo->setObjectName(QStringLiteral("1058"));
    m_controllerCombo->setMinimumWidth(260);
    grid->addWidget(plainLabel(QStringLiteral("Controller:"), {}, this), 0, 0);
    grid->addWidget(m_controllerCombo, 0, 1, 1, 2);

    m_partCombo = new QComboBox(this);
    m_partCombo->setObjectName(QStringLiteral("1060"));
    m_partLabel = plainLabel(QStringLiteral("7-digiP/N"), QStringLiteral("1324"), this);
    grid->addWidget(m_partCombo, 1, 1);
    grid->addWidget(m_partLabel, 1, 2);

    m_numberEdit = new QLineEdit(this);
    m_numberEdit->setObjectName(QStringLiteral("1339"));
    // The validator lets an empty text through, and ten digits can exceed an int, so OnOK() still
    // has to parse and range-check the field.
    m_numberEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    m_numberEdit->setMaxLength(10);
    m_numberLabel = plainLabel(QStringLiteral("6 digit serialized number"), QStringLiteral("1067"), this);
    grid->addWidget(m_numberEdit, 2, 1);
    grid->addWidget(m_numberLabel, 2, 2);

    m_siteIdLabel = plainLabel(kSiteIdCaption, QStringLiteral("1164"), this);
    m_siteIdEdit = new QLineEdit(this);
    m_siteIdEdit->setObjectName(QStringLiteral("1340"));
    m_siteIdEdit->setMaxLength(12);
    m_siteIdHint = plainLabel(QStringLiteral("0000nnnnnnnn"), QStringLiteral("1165"), this);
    grid->addWidget(m_siteIdLabel, 3, 0);
    grid->addWidget(m_siteIdEdit, 3, 1);
    grid->addWidget(m_siteIdHint, 3, 2);
    grid->setColumnStretch(1, 1);

    layout->addLayout(grid);
    layout->addWidget(makeOkCancel());
    setWindowTitle(QStringLiteral("Serial Number Entry"));
    // Serves as the default caption: OnInitDialog() sets the title from m_caption, which would be
    // empty if SetCaption() was not called.
    m_caption = windowTitle();

    // activated fires only on a choice by the user, so code that calls setCurrentIndex() must call
    // applyControllerSelection() itself.
    connect(m_controllerCombo, &QComboBox::activated, this, [this] { applyControllerSelection(); });
}

void UI_Serial32_dlg::SetInitialValues(const KSerialEntrySite *site, quint16 serialCode, const QString &siteId,
                                       int connectionType)
{
    m_site = site;
    m_serialCode = serialCode;
    m_connectionType = connectionType;
    quint32 serial = 0;
    m_serialNumber = RelaySiteIdToSerial(siteId, serial) ? serial : 0;
}

void UI_Serial32_dlg::FreeSystemList()
{
    // Goes together with the combos, whose item data would otherwise index into an empty list.
    m_controllers.clear();
    m_controllerCombo->clear();
    m_partCombo->clear();
}

void UI_Serial32_dlg::reject()
{
    FreeSystemList();
    ValueEntryDialog::reject();
}

void UI_Serial32_dlg::OnInitDialog()
{
    setWindowTitle(m_caption);
    FreeSystemList();
    const KSysTypeVer system = m_site ? m_site->GetSysTypeVer() : KSysTypeVer();
    quint32 ownSerial = 0;
    // Code 0 asks for the number under the type's own serial number code; a failed read counts as
    // 0.
    if (m_site && !m_site->GetSerialNumber(ownSerial, 0))
        ownSerial = 0;

    m_controllers = ReadSerialControllers(SerialControllerListKey(system, m_serialCode, m_connectionType), ownSerial);
    for (int i = 0; i < m_controllers.size(); ++i)
        m_controllerCombo->addItem(m_controllers[i].description, i);

    // The site's stored number is used only when the site id gave none and the controller type is
    // known.
    if (m_serialNumber == 0 && m_site && !system.IsEmpty()) {
        quint32 serial = 0;
        if (m_site->GetSerialNumber(serial, m_serialCode))
            m_serialNumber = serial;
    }

    // Undoes what showSiteIdError() left in an earlier run: the error text, its red colour and the
    // refused entry.
    m_siteIdLabel->setText(kSiteIdCaption);
    m_siteIdLabel->setPalette(QPalette());
    m_siteIdEdit->clear();

    const SerialSelection start = InitialSerialSelection(m_controllers, m_serialNumber, ownSerial);
    m_controllerCombo->setCurrentIndex(start.controller);
    // Must run before the part is selected, because it fills the part combo, and before the number
    // is set, because it can write 0 into that field.
    applyControllerSelection();
    // A disabled part combo already has its fixed selection, which the starting part must not
    // replace.
    if (start.partNumber >= 0 && m_partCombo->isEnabled())
        m_partCombo->setCurrentIndex(m_partCombo->findData(start.partNumber));
    m_numberEdit->setText(QString::number(start.number));
    if (!start.siteId.isEmpty())
        m_siteIdEdit->setText(start.siteId);
    m_controllerCombo->setFocus();
}

// Rebuilds the part list and shows the fields that fit the current controller. With no controller
// selected the number fields are shown and the part list stays empty.
void UI_Serial32_dlg::applyControllerSelection()
{
    m_partCombo->clear();
    const int index = m_controllerCombo->currentIndex();
    // The item data equals the row, as OnInitDialog() adds the controllers in list order without
    // sorting; that is why checking the row is enough to bound the index.
    const SerialController *entry =
        index >= 0 && index < m_controllers.size() ? &m_controllers[m_controllerCombo->currentData().toInt()] : nullptr;
    const bool bySiteId = entry && entry->identifiedBySiteId;
    for (QWidget *w : {static_cast<QWidget *>(m_numberLabel), static_cast<QWidget *>(m_partCombo),
                       static_cast<QWidget *>(m_partLabel), static_cast<QWidget *>(m_numberEdit)})
        w->setVisible(!bySiteId);
    m_siteIdEdit->setVisible(bySiteId);
    m_siteIdLabel->setVisible(bySiteId);
    m_siteIdHint->setVisible(bySiteId);
    if (!entry || bySiteId)
        return;
    // The item data is the index into partNumbers, which OnInitDialog() looks up with findData()
    // and OnOK() hands on.
    for (int i = 0; i < entry->partNumbers.size(); ++i)
        m_partCombo->addItem(entry->partNumbers[i].text, i);
    // Each branch sets both selection and enabled state, since the previous controller may have
    // left the combo locked. An ordinary controller starts with no part, so the user has to choose
    // one.
    if (entry->isSelf()) {
        m_partCombo->setCurrentIndex(0);
        m_partCombo->setEnabled(false);
    } else if (entry->isDisable()) {
        m_partCombo->setCurrentIndex(-1);
        m_partCombo->setEnabled(false);
        m_numberEdit->setText(QStringLiteral("0"));
    } else {
        m_partCombo->setCurrentIndex(-1);
        m_partCombo->setEnabled(true);
    }
}

// The message replaces the caption of the site id field instead of opening a box; it stays until
// the next OnInitDialog().
void UI_Serial32_dlg::showSiteIdError(const QString &text)
{
    m_siteIdLabel->setText(text);
    setLabelColour(m_siteIdLabel, 255);
    m_siteIdEdit->setFocus();
}

// Returning false keeps the dialog open with m_serialNumber unchanged. Nothing is stored until
// every check has passed.
bool UI_Serial32_dlg::OnOK()
{
    const int index = m_controllerCombo->currentIndex();
    const bool bySiteId = index >= 0 && m_controllers[m_controllerCombo->currentData().toInt()].identifiedBySiteId;
    int number = 0;
    // The number is read only where it is in use: a hidden field could not be mended.
    if (!bySiteId) {
        if (!readIntField(m_numberEdit, number))
            return false;
        // Both ends are allowed: 0 and 30000 pass, 30001 is refused.
        if (number < 0 || quint32(number) > kMaxSerializedNumber) {
            messageBox(IntegerRangeMessage(0, kMaxSerializedNumber), MB_OK | MB_ICONEXCLAMATION);
            m_numberEdit->setFocus();
            m_numberEdit->selectAll();
            return false;
        }
    }
    const QString siteId = m_siteIdEdit->text();
    if (bySiteId) {
        const QString refusal = CheckSiteIdEntry(siteId);
        if (!refusal.isEmpty()) {
            showSiteIdError(refusal);
            return false;
        }
    }
    // Without a selection currentData().toInt() would give 0, which is the first part, so "none"
    // is passed as -1.
    const int partIndex = m_partCombo->currentIndex() >= 0 ? m_partCombo->currentData().toInt() : -1;
    // Must come before FreeSystemList(), which empties the list and combos read here. The previous
    // number is passed in as well.
    m_serialNumber = SerialFromSelection(m_controllers, index >= 0 ? m_controllerCombo->currentData().toInt() : -1,
                                         partIndex, quint32(number), siteId, m_serialNumber);
    FreeSystemList();
    return true;
}
