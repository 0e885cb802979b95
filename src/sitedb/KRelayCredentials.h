#pragma once
// The relay authorization codes of the sites, kept per user: each record is
// enciphered with AES-256-GCM under a random key of this user, kept in a file
// that only the user can read; the records live in the settings store under
// "TessaroSNs/<site ID>/sn<relay site id>".

#include <QByteArray>
#include <QString>
#include <functional>

namespace KRelayCredentials {

// Results of WriteEncryptedRegValue.
enum Result : int {
    Written = 1,
    KeyNotOpened = 0,
    ValueNotWritten = -1,
    EncipherFailed = -2,
    NoMemory = -3,
    KeyDerivationFailed = -4,
    HashFailed = -5,
    HashObjectFailed = -6,
    NoContext = -7,
};

int WriteEncryptedRegValue(const QString &text, const QString &keyPath, const QString &valueName);
bool ReadEncryptedRegValue(QString &text, const QString &keyPath, const QString &valueName);
// Removes every record of a site (nothing for a text that is no site ID).
void RemoveSite(const QString &siteId);

// A site ID as this program makes them: 16 characters of [0-9A-Za-z]. Only
// such an ID names a place in the store; any other text is no site ID.
bool IsSiteId(const QString &siteId);

// "TessaroSNs/<site ID>" and "sn<relay site id>".
QString KeyPath(const QString &siteId);
QString ValueName(const QString &relaySiteId);

// A random identifier of `length` characters of [0-9A-Za-z], from the
// operating system's cryptographic source.
QString MakeRandomId(int length = 16);

// "computer:user:code" and its check.
QString MakeAuthCodeRecord(const QString &code);
QString ParseAuthCodeRecord(const QString &record);
QString ComputerName();
QString UserName();

// The key file (tests point it elsewhere; {} restores the default).
QString KeyFilePath();
void SetKeyFileForTest(const QString &path);
// The steps of making a new key file; the hook (tests) runs at each.
enum class KeyStep : int { TempMade, TempWritten, InPlace };
void SetKeyStepHookForTest(std::function<void(int)> hook);

} // namespace KRelayCredentials
