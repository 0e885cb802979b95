#pragma once
// The catalogue of controller types and the relay site id conversions.

#include <QString>
#include <vector>

struct SystemSubtypeNode;

struct SystemTypeRecord {
    quint8 m_typeNumber = 0;
    QString m_name;
    QString m_description;
    bool m_identifiedByMac = false;
    SystemSubtypeNode *m_firstSubtype = nullptr; // owned

    ~SystemTypeRecord();
};

struct SystemSubtypeNode {
    quint8 m_index = 0;
    QString m_partNumber;
    SystemTypeRecord *m_owner = nullptr;
    SystemSubtypeNode *m_next = nullptr; // owned by the record
};

void LoadSystemTypes();
void FreeSystemTypes();
// The records in catalogue order and every subtype node in creation order.
const std::vector<SystemTypeRecord *> &GetSystemTypeList();
const std::vector<SystemSubtypeNode *> &GetSystemSubtypeList();
SystemTypeRecord *FindSystemTypeByName(const QString &name);
SystemTypeRecord *FindSystemTypeByCode(quint32 productId);
SystemSubtypeNode *FindSystemSubtypeOf(SystemTypeRecord *record, quint32 productId);
SystemSubtypeNode *FindSystemSubtype(quint32 productId);

// Relay site ids: "0000" and the eight digits of the serial number in a
// fixed order. Serial numbers above 99999999 have no relay site id: the
// conversion refuses them (false, empty text).
bool SerialToRelaySiteId(quint32 serial, QString &siteId);
QString SerialToRelaySiteId(quint32 serial);
bool RelaySiteIdToSerial(const QString &siteId, quint32 &serial);
bool IsRelaySiteIdText(const QString &text);
