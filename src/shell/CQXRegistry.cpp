/*
 * Exchanges single text values with the settings store, in a direction fixed when the object is
 * constructed. The constructor opens the store, SetSection picks the group that key() puts before
 * a name, and Exchange then reads or writes. A write only marks the object as written; flush syncs
 * it when the store is reopened or the object is destroyed.
 */
#include "shell/CQXRegistry.h"

#include "platform/Settings.h"

#include <QSettings>

CQXRegistry::CQXRegistry(int direction) : m_direction(direction)
{
    OpenRoot(HKEY_CURRENT_USER);
}

CQXRegistry::~CQXRegistry()
{
    flush();
}

void CQXRegistry::flush()
{
    if (m_settings && m_written)
        m_settings->sync();
    m_written = false;
}

bool CQXRegistry::OpenRoot(int root)
{
    // Must come before the reset, because flush syncs through the settings object released here.
    flush();
    m_settings.reset();
    m_section.clear();
    if (root != HKEY_CURRENT_USER)
        return false;
    m_settings = zen::openSettings();
    return m_settings && m_settings->status() == QSettings::NoError;
}

void CQXRegistry::SetSection(const QString &section)
{
    // A section name that cannot be a group of its own leaves the values at the top level.
    m_section = section.contains(QLatin1Char('/')) || section.contains(QLatin1Char('\\')) ? QString() : section;
}

QString CQXRegistry::key(const QString &name) const
{
    // Section "SiteDB" and name "Path" give "SiteDB/Path"; without a section the key is just
    // "Path".
    return m_section.isEmpty() ? name : m_section + QLatin1Char('/') + name;
}

int CQXRegistry::Exchange(const QString &name, QString &text)
{
    if (!m_settings)
        return ERROR_BADKEY;
    const QString k = key(name);
    if (m_direction == Read) {
        if (!m_settings->contains(k))
            return ERROR_FILE_NOT_FOUND;
        const QVariant value = m_settings->value(k);
        // Tested before toString, which would also turn a number into text.
        if (value.typeId() != QMetaType::QString)
            return ERROR_UNSUPPORTED_TYPE;
        text = value.toString();
        return ERROR_SUCCESS;
    }
    m_settings->setValue(k, text);
    m_written = true;
    return ERROR_SUCCESS;
}

bool CQXRegistry::ReadValue(const QString &section, const QString &name, QString &text)
{
    CQXRegistry registry(Read);
    registry.SetSection(section);
    return registry.Exchange(name, text) == ERROR_SUCCESS;
}

void CQXRegistry::WriteValue(const QString &section, const QString &name, const QString &text)
{
    CQXRegistry registry(Write);
    registry.SetSection(section);
    QString copy = text;
    registry.Exchange(name, copy);
}
