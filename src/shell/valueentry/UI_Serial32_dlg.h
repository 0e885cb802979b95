#pragma once
// Serial number entry: a controller, its part number and the serialized
// number, or the 12-digit site id of a controller identified by one.

#include "shell/valueentry/SerialCatalogue.h"
#include "shell/valueentry/ValueEntryDialog.h"

class QComboBox;

// What the serial number dialog reads of a site; the site model implements it.
class KSerialEntrySite {
public:
    virtual ~KSerialEntrySite() = default;
    // The controller type and firmware version (an empty type: never connected).
    virtual const KSysTypeVer &GetSysTypeVer() const = 0;
    // The controller's 32-bit serial number from the site's values, read from
    // `code` or, for code 0, from the type's serial number code; 0 when none.
    virtual bool GetSerialNumber(quint32 &number, quint16 code) const = 0;
};

class UI_Serial32_dlg : public ValueEntryDialog {
    Q_OBJECT
public:
    explicit UI_Serial32_dlg(QWidget *parent = nullptr);

    void SetCaption(const QString &caption) { m_caption = caption; }
    // The site (not owned), the code of its serial number variable, the site
    // id now set and the connection type. The serial number starts as the
    // number the site id stands for (0 when it is not a valid site id).
    void SetInitialValues(const KSerialEntrySite *site, quint16 serialCode, const QString &siteId, int connectionType);
    quint32 GetSerialNumber() const { return m_serialNumber; }
    // Forgets the controllers offered (OK and Cancel do it too).
    void FreeSystemList();

    void reject() override;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void applyControllerSelection();
    void showSiteIdError(const QString &text);

    QString m_caption;
    const KSerialEntrySite *m_site = nullptr;
    quint16 m_serialCode = 0;
    int m_connectionType = 0;
    quint32 m_serialNumber = 0;
    QList<zen::valueentry::SerialController> m_controllers;

    QComboBox *m_controllerCombo = nullptr;
    QComboBox *m_partCombo = nullptr;
    QLineEdit *m_numberEdit = nullptr;
    QLineEdit *m_siteIdEdit = nullptr;
    QLabel *m_partLabel = nullptr;
    QLabel *m_numberLabel = nullptr;
    QLabel *m_siteIdLabel = nullptr;
    QLabel *m_siteIdHint = nullptr;
};
