#pragma once
// A TLS client driven through two memory buffers, so that the caller's own
// socket stays in charge of the network: encrypted bytes received are fed in,
// encrypted bytes to send are taken out. The server certificate is always
// verified against the system's trusted roots (OpenSSL's default paths, which
// honour SSL_CERT_FILE / SSL_CERT_DIR) and must name the host; TLS 1.2 or later.

#include <QByteArray>
#include <QString>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace zen {

class TlsClient {
public:
    enum class Result { Done, WantMore, Failed };

    TlsClient() = default;
    ~TlsClient();
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    // Frees an earlier connection and prepares a new one for `host` (a name or
    // an IP address). False, with errorText() set, when that fails.
    bool setup(const QString &host);
    void reset();
    bool isActive() const { return m_ssl != nullptr; }

    // One handshake step.
    Result handshakeStep();
    bool handshakeDone() const { return m_handshakeDone; }

    // Encrypted bytes that arrived from the network.
    void feedNetwork(const char *bytes, int length);
    // Encrypted bytes to send, taken out in chunks of at most `maxChunk`.
    QByteArray takeNetworkOutput(int maxChunk);
    bool hasNetworkOutput() const;

    // Writes application data: bytes taken (> 0), 0 when TLS must read or
    // write first, -1 on failure.
    int write(const char *bytes, int length);
    // Reads application data: bytes read (> 0), 0 when none waits, -1 on
    // failure or when the peer ended the session.
    int read(char *bytes, int capacity);
    // True once the server has ended the TLS session with its close notify
    // (read() then answers -1): the peer closed, no TLS fault.
    bool closedByPeer() const { return m_closedByPeer; }
    // Whether a peek finds decrypted data.
    bool hasPendingData();
    // Sends the close notify.
    void shutdown();

    // Why the last step failed: a certificate problem is named as one.
    QString errorText() const { return m_errorText; }

private:
    void captureError(int ret, const char *where);

    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    BIO *m_readBio = nullptr;  // owned by m_ssl once attached
    BIO *m_writeBio = nullptr; // owned by m_ssl once attached
    bool m_handshakeDone = false;
    bool m_closedByPeer = false;
    QString m_errorText;
};

} // namespace zen
