#pragma once
// Throw-away certificates for the relay's TLS: a CA and server certificates
// made in memory when a test or a run needs them, so no key is ever stored in
// the source tree.

#include <QByteArray>
#include <QStringList>

namespace zsim {

struct PemPair {
    QByteArray certPem;
    QByteArray keyPem;
    bool isValid() const { return !certPem.isEmpty() && !keyPem.isEmpty(); }
};

struct CertSpec {
    QString commonName = QStringLiteral("localhost");
    QStringList dnsNames{QStringLiteral("localhost")};
    QStringList ipAddresses{QStringLiteral("127.0.0.1")};
    int validFromDays = -1; // relative to now
    int validToDays = 30;
};

// A self-signed CA certificate.
PemPair makeCertificateAuthority(const QString &commonName);
// A server certificate signed by `ca`, or self-signed when `ca` is empty.
PemPair makeServerCertificate(const CertSpec &spec, const PemPair &ca = {});

} // namespace zsim
