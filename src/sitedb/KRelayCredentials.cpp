/*
 * Keeps short texts encrypted in the application's settings, one record for each pair of site and
 * relay site id. Writing and reading both check the record's place, fetch the user's key from a
 * separate file and run AES-256-GCM with the place as authenticated data. The key file is made by
 * the first write that needs it, under a lock on its folder, while reading never makes one. The
 * remaining functions generate random ids and build or take apart a record that ties a code to
 * this computer and user.
 */
#include "sitedb/KRelayCredentials.h"

#include "platform/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KRelayCredentials {

namespace {

// AES-256 takes a 32 byte key. Nonce and tag sizes are part of the stored format: changing either
// makes existing records unreadable.
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// The longest record kept (the size of the record before).
constexpr int kMaxRecordBytes = 282;

QString &keyFileOverride()
{
    static QString path;
    return path;
}

std::function<void(int)> &keyStepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

void keyStep(KeyStep step)
{
    if (keyStepHook())
        keyStepHook()(int(step));
}

// NoKey lets the caller make a key; Refused stops it, so a file that exists but is not acceptable
// is left alone and not replaced.
enum class KeyFile { Key, NoKey, Refused };

KeyFile readKeyFile(const QByteArray &native, QByteArray &key)
{
    // The checks below use fstat on this descriptor, not the path, so they describe the very file
    // the key is read from.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? KeyFile::NoKey : KeyFile::Refused;
    struct stat st {};
    KeyFile result = KeyFile::Refused;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        result = KeyFile::Refused;
    } else if (st.st_size == 0) {
        // Left by a program stopped between making the file and writing it.
        result = KeyFile::NoKey;
    } else if ((st.st_mode & 077) == 0 && st.st_size == kKeyBytes) {
        // A key others can read is not used.
        key.resize(kKeyBytes);
        // A short read leaves the result at Refused. The mode test above works on the group and
        // other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and does not.
        if (::read(fd, key.data(), kKeyBytes) == kKeyBytes)
            result = KeyFile::Key;
    }
    ::close(fd);
    return result;
}

// Makes the missing folders of `folder`, each for the user alone.
bool makeOwnFolder(const QString &folder)
{
    // Recursion goes up to the nearest existing folder, then creates downwards on the way back.
    // The parent == folder test ends it at the root.
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent == folder || !makeOwnFolder(parent))
        return false;
    // EEXIST counts as success, since another program may have made the folder after the check
    // above.
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

// The key goes to a file of its own, synced, then takes the key file's name in
// one step: a stop at any moment leaves the whole key or none.
bool writeNewKey(const QByteArray &native, int folderFd, QByteArray &key)
{
    // The temporary name lies in the key file's own folder, because rename cannot cross file
    // systems. A leftover from a stopped run is removed first, or O_EXCL would make the open fail.
    const QByteArray temp = native + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    keyStep(KeyStep::TempMade);
    QByteArray fresh(kKeyBytes, '\0');
    // fsync has to succeed before the rename, otherwise a crash could leave the final name on a
    // file whose contents never reached the disk.
    bool ok = RAND_bytes(reinterpret_cast<unsigned char *>(fresh.data()), kKeyBytes) == 1 &&
              ::write(fd, fresh.constData(), kKeyBytes) == kKeyBytes && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed; its own error counts as failure too.
    ok = ::close(fd) == 0 && ok;
    keyStep(KeyStep::TempWritten);
    // rename, not link: an empty key file is replaced.
    if (!ok || ::rename(temp.constData(), native.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    ::fsync(folderFd);
    keyStep(KeyStep::InPlace);
    // The caller receives the key once it is in place, so nothing is encrypted with a key that was
    // not kept.
    key = fresh;
    return true;
}

// The user's key, made on first use in a file only the user can read.
bool loadKey(QByteArray &key, bool create)
{
    const QString path = KeyFilePath();
    const QByteArray native = QFile::encodeName(path);
    const KeyFile found = readKeyFile(native, key);
    // An accepted key returns here without taking the lock. With create false a missing key is a
    // plain failure, and a refused file fails in either mode.
    if (found != KeyFile::NoKey || !create)
        return found == KeyFile::Key;
    // On a new account the settings folder is not there yet.
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeOwnFolder(folder))
        return false;
    // This descriptor serves twice: it carries the lock, and writeNewKey syncs it so that the
    // renamed entry itself reaches the disk.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    // One maker at a time: a second program starting now takes the key made
    // by the first instead of replacing it.
    ::flock(folderFd, LOCK_EX);
    bool ok = false;
    // Read again under the lock, since another program may have made the key after the first look.
    // Closing the descriptor below releases the lock.
    switch (readKeyFile(native, key)) {
    case KeyFile::Key:
        ok = true;
        break;
    case KeyFile::NoKey:
        ok = writeNewKey(native, folderFd, key);
        break;
    case KeyFile::Refused:
        break;
    }
    ::close(folderFd);
    return ok;
}

QString settingsKey(const QString &keyPath, const QString &valueName)
{
    return keyPath + QLatin1Char('/') + valueName;
}

bool isDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// A record's place is one site's key and one relay site id: no text from a
// file may reach beyond it (a "/" or ".." would name other sites' records).
bool isRecordPlace(const QString &keyPath, const QString &valueName)
{
    // KeyPath with an empty id gives the bare prefix, so what follows it must be exactly a site
    // id. The value name is "sn" and 12 digits, 14 characters together: "sn000000000012" passes,
    // "sn12" does not.
    const QString prefix = KeyPath(QString());
    return keyPath.startsWith(prefix) && IsSiteId(keyPath.mid(prefix.size())) && valueName.size() == 14 &&
           valueName.startsWith(QLatin1String("sn")) && isDigits(QStringView(valueName).mid(2));
}

} // namespace

QString KeyFilePath()
{
    if (!keyFileOverride().isEmpty())
        return keyFileOverride();
    const QString settingsFile = zen::openSettings()->fileName();
    return QFileInfo(settingsFile).absolutePath() + QStringLiteral("/relay.key");
}

void SetKeyFileForTest(const QString &path)
{
    keyFileOverride() = path;
}

void SetKeyStepHookForTest(std::function<void(int)> hook)
{
    keyStepHook() = std::move(hook);
}

bool IsSiteId(const QString &siteId)
{
    // The test for values below 128 comes first: isalnum is defined just for the unsigned char
    // range and EOF, and a QChar can be far larger.
    return siteId.size() == 16 && std::all_of(siteId.begin(), siteId.end(), [](QChar c) {
               return c.unicode() < 128 && std::isalnum(int(c.unicode()));
           });
}

QString KeyPath(const QString &siteId)
{
    return QStringLiteral("TessaroSNs/") + siteId;
}

QString ValueName(const QString &relaySiteId)
{
    return QStringLiteral("sn") + relaySiteId;
}

// Each failure up to the cipher returns before the settings are touched, so an earlier record at
// this place stays as it was.
int WriteEncryptedRegValue(const QString &text, const QString &keyPath, const QString &valueName)
{
    if (!isRecordPlace(keyPath, valueName))
        return KeyNotOpened;
    // The limit applies to UTF-8 bytes, not characters: 282 ASCII letters fit, but of two-byte
    // letters only 141 do.
    const QByteArray plain = text.toUtf8();
    // What the reader would refuse is not written.
    if (plain.size() > kMaxRecordBytes)
        return ValueNotWritten;
    QByteArray key;
    if (!loadKey(key, true))
        return KeyDerivationFailed;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return NoContext;
    // The record is bound to its place: moved to another site it does not open.
    const QByteArray aad = settingsKey(keyPath, valueName).toUtf8();
    // A fresh nonce for every write, as GCM loses its protection when a nonce repeats under the
    // same key.
    QByteArray nonce(kNonceBytes, '\0');
    QByteArray out(plain.size(), '\0');
    QByteArray tag(kTagBytes, '\0');
    int len = 0;
    // The order matters: cipher, nonce length, then key and nonce, since the length must be set
    // before the nonce is given. The first update has no output buffer and feeds the authenticated
    // data; the second encrypts and overwrites len with the text's length.
    bool ok = RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceBytes) == 1 &&
              EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                 reinterpret_cast<const unsigned char *>(nonce.constData())) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(aad.constData()),
                                int(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                                reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) == 1;
    int tail = 0;
    // The tag can be fetched only after the final step has completed.
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return EncipherFailed;
    auto settings = zen::openSettings();
    if (!settings->isWritable())
        return KeyNotOpened;
    // Stored as nonce, ciphertext, tag in base64; the reader cuts the parts by these fixed sizes.
    // The longest text gives 12 + 282 + 16 = 310 bytes, or 416 characters.
    settings->setValue(settingsKey(keyPath, valueName), QString::fromLatin1((nonce + out + tag).toBase64()));
    settings->sync();
    // setValue reports nothing itself; sync writes the change out, and status then tells whether
    // that worked.
    return settings->status() == QSettings::NoError ? Written : ValueNotWritten;
}

bool ReadEncryptedRegValue(QString &text, const QString &keyPath, const QString &valueName)
{
    if (!isRecordPlace(keyPath, valueName))
        return false;
    auto settings = zen::openSettings();
    const QString name = settingsKey(keyPath, valueName);
    if (!settings->contains(name))
        return false;
    const QByteArray blob = QByteArray::fromBase64(settings->value(name).toString().toLatin1());
    // Accepts 28 to 310 bytes. The lower bound is an empty text, and it keeps the length of the
    // middle part below from going negative.
    if (blob.size() < kNonceBytes + kTagBytes || blob.size() > kNonceBytes + kTagBytes + kMaxRecordBytes)
        return false;
    QByteArray key;
    // No key is created here: a new one could not open a record made with another.
    if (!loadKey(key, false))
        return false;
    const QByteArray nonce = blob.left(kNonceBytes);
    const QByteArray tag = blob.right(kTagBytes);
    const QByteArray cipher = blob.mid(kNonceBytes, blob.size() - kNonceBytes - kTagBytes);
    const QByteArray aad = name.toUtf8();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    QByteArray plain(cipher.size(), '\0');
    int len = 0;
    int tail = 0;
    QByteArray tagCopy = tag;
    // The final step checks the tag, so it must be set before that call. A wrong key, an altered
    // record or a different place fails there, and text is left untouched because the decrypted
    // bytes are not handed out until ok is known.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(nonce.constData())) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(aad.constData()),
                          int(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &len,
                          reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tagCopy.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return false;
    text = QString::fromUtf8(plain.left(len + tail));
    return true;
}

void RemoveSite(const QString &siteId)
{
    if (!IsSiteId(siteId))
        return;
    auto settings = zen::openSettings();
    // Removing the group drops every record below it. With an empty id the path would be the bare
    // prefix shared by all sites, which the check above prevents.
    settings->remove(KeyPath(siteId));
    settings->sync();
}

QString MakeRandomId(int length)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString id;
    id.reserve(length);
    // Each round draws 32 bytes, and dropped ones are made up for by another round. A byte of 65
    // gives 65 % 62 = 3, the character "3"; 247 gives 61, the last letter "z".
    while (id.size() < length) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            continue;
        for (unsigned char b : bytes) {
            // 248 = 4 x 62: larger bytes are dropped so that every character is as likely.
            if (b < 248 && id.size() < length)
                id += QLatin1Char(alphabet[b % 62]);
        }
    }
    return id;
}

QString ComputerName()
{
    return QSysInfo::machineHostName();
}

QString UserName()
{
    if (const passwd *pw = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString MakeAuthCodeRecord(const QString &code)
{
    // The arg call with several strings replaces all places in one pass, so a "%1" inside a name
    // is not taken for a placeholder.
    return QStringLiteral("%1:%2:%3").arg(ComputerName(), UserName(), code);
}

// Gives back the code only when computer and user match the present ones, otherwise an empty
// string. For "pc:user:AB12CD34" the colons are at 2 and 7, so the names are "pc" and "user" and
// the code starts at 8. At most 8 characters of it are returned.
QString ParseAuthCodeRecord(const QString &record)
{
    const qsizetype first = record.indexOf(QLatin1Char(':'));
    if (first < 0)
        return {};
    const qsizetype second = record.indexOf(QLatin1Char(':'), first + 1);
    if (second < 0)
        return {};
    if (record.left(first) != ComputerName() || record.mid(first + 1, second - first - 1) != UserName())
        return {};
    return record.mid(second + 1, 8);
}

} // namespace KRelayCredentials
