/*
 * Makes EC P-256 key pairs and X.509 certificates with OpenSSL, wholly in memory, and hands them
 * out as PEM text. Both makers follow one path: generate a key, build an unsigned certificate with
 * newCert, set the issuer, add extensions, sign, then convert to PEM and free the OpenSSL objects.
 * Signing has to come last, because the signature covers all the fields set before it. The helpers
 * pass raw OpenSSL pointers, so whoever receives a certificate or key from them must free it.
 */
#include "sim/Certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>

namespace zsim {

namespace {

// Takes ownership of the BIO. BIO_get_mem_data only lends a pointer into its buffer, so the bytes
// are copied before the BIO is freed.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(n));
    BIO_free(bio);
    return out;
}

QByteArray pemOf(X509 *cert)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    return bioText(b);
}

QByteArray pemOf(EVP_PKEY *key)
{
    BIO *b = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the private key is written unencrypted.
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(b);
}

X509 *readCert(const QByteArray &pem)
{
    // The BIO reads straight from the array's memory without copying, so pem must outlive it. Text
    // that does not parse gives null.
    BIO *b = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509 *c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return c;
}

EVP_PKEY *readKey(const QByteArray &pem)
{
    BIO *b = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return k;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    // The context tells OpenSSL which certificate is issuer and which is subject; values such as
    // "hash" are worked out from the subject's key, which must therefore be set already.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    // A value OpenSSL cannot parse gives null, and the certificate then goes on without that
    // extension.
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

X509 *newCert(EVP_PKEY *key, const QString &cn, int fromDays, int toDays)
{
    static std::atomic<long> serial{1000};
    X509 *cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Offsets are in seconds from now: -1 day becomes -86400, so the validity began yesterday. A
    // negative toDays makes a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), long(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), long(toDays) * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    const QByteArray cnBytes = cn.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cnBytes.constData()),
                               -1, -1, 0);
    return cert;
}

} // namespace

PemPair makeCertificateAuthority(const QString &commonName)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        return {};
    X509 *cert = newCert(key, commonName, -1, 365);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    X509_sign(cert, key, EVP_sha256());
    PemPair out{pemOf(cert), pemOf(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

PemPair makeServerCertificate(const CertSpec &spec, const PemPair &ca)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        return {};
    X509 *cert = newCert(key, spec.commonName, spec.validFromDays, spec.validToDays);
    X509 *issuer = ca.isValid() ? readCert(ca.certPem) : nullptr;
    EVP_PKEY *issuerKey = ca.isValid() ? readKey(ca.keyPem) : nullptr;
    // Without a CA the certificate names itself as issuer, and below it is signed with its own
    // key.
    X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert));
    QStringList san;
    for (const QString &d : spec.dnsNames)
        san << QStringLiteral("DNS:") + d;
    for (const QString &ip : spec.ipAddresses)
        san << QStringLiteral("IP:") + ip;
    if (!san.isEmpty())
        addExtension(cert, issuer ? issuer : cert, NID_subject_alt_name, san.join(u',').toLatin1());
    addExtension(cert, issuer ? issuer : cert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, issuer ? issuer : cert, NID_ext_key_usage, "serverAuth");
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    PemPair out{pemOf(cert), pemOf(key)};
    X509_free(cert);
    // OpenSSL's free functions accept null, so the self-signed case needs no branch here.
    X509_free(issuer);
    EVP_PKEY_free(issuerKey);
    EVP_PKEY_free(key);
    return out;
}

} // namespace zsim
