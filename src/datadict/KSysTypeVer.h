#pragma once
// The pair (controller type name, firmware version text) that keys the codes
// tables, the system table and the display types of one site.

#include <QString>

class KSysTypeVer {
public:
    KSysTypeVer() = default;
    KSysTypeVer(QString type, QString version) : m_type(std::move(type)), m_version(std::move(version)) {}
    virtual ~KSysTypeVer() = default;

    const QString &GetSystemType() const { return m_type; }
    const QString &GetSystemVersion() const { return m_version; }
    void Set(const QString &type, const QString &version)
    {
        m_type = type;
        m_version = version;
    }
    // The version text read as a decimal number (leading digits; 0 when none).
    int GetVersionNumber() const;
    bool IsEmpty() const { return m_type.isEmpty(); }
    bool operator==(const KSysTypeVer &other) const = default;

    QString m_type;
    QString m_version;
};

// Leading decimal integer of a text, as the C library's atoi reads it
// (blanks, an optional sign, digits; 0 when there are none).
int zenAtoi(const QString &text);
