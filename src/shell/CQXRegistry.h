#pragma once
// Single text values of the program in the settings store, under
// "<section>/<value>". A short-lived object: construct for one direction,
// select a section, exchange values, destroy.

#include <QString>
#include <memory>

class QSettings;

class CQXRegistry {
public:
    enum Direction : int { Write = 0, Read = 1 };
    // The settings store's only root.
    static constexpr int HKEY_CURRENT_USER = 1;
    // Result codes of Exchange.
    static constexpr int ERROR_SUCCESS = 0;
    static constexpr int ERROR_FILE_NOT_FOUND = 2;
    static constexpr int ERROR_UNSUPPORTED_TYPE = 1630;
    static constexpr int ERROR_BADKEY = 1010;

    explicit CQXRegistry(int direction);
    ~CQXRegistry();
    CQXRegistry(const CQXRegistry &) = delete;
    CQXRegistry &operator=(const CQXRegistry &) = delete;

    // Reopens the store (flushing what was written); no section is selected afterwards.
    bool OpenRoot(int root = HKEY_CURRENT_USER);
    void SetSection(const QString &section);
    // Read: replaces `text` only when the value exists and is text. Write: stores it.
    int Exchange(const QString &name, QString &text);

    // The common one-value round trips: section "SiteDB".
    static bool ReadValue(const QString &section, const QString &name, QString &text);
    static void WriteValue(const QString &section, const QString &name, const QString &text);

private:
    QString key(const QString &name) const;
    void flush();

    int m_direction;
    std::unique_ptr<QSettings> m_settings;
    QString m_section;
    bool m_written = false;
};
