/*
 * Runs OpenSSL over a pair of memory buffers. After a successful setup(), the caller repeats
 * handshakeStep(), sending what takeNetworkOutput() gives and passing replies to feedNetwork(),
 * until the result is Done. From then on write() and read() handle plain bytes while the same two
 * calls carry the encrypted ones. OpenSSL failures go through captureError(), which turns the
 * thread's error queue into errorText() and empties it.
 */
#include "platform/net/TlsClient.h"

#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace zen {

TlsClient::~TlsClient()
{
    reset();
}

void TlsClient::reset()
{
    if (m_ssl)
        SSL_free(m_ssl); // frees both attached buffers
    else {
        if (m_readBio)
            BIO_free(m_readBio);
        if (m_writeBio)
            BIO_free(m_writeBio);
    }
    if (m_ctx)
        SSL_CTX_free(m_ctx);
    // Clearing the pointers makes a repeated reset harmless. The error text is left alone, so a
    // setup() that fails and resets can still say why.
    m_ssl = nullptr;
    m_ctx = nullptr;
    m_readBio = nullptr;
    m_writeBio = nullptr;
    m_handshakeDone = false;
    m_closedByPeer = false;
}

bool TlsClient::setup(const QString &host)
{
    reset();
    m_errorText.clear();
    // The queue belongs to the thread, so entries left by earlier OpenSSL work could be taken for
    // failures of this connection.
    ERR_clear_error();

    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) {
        captureError(0, "SSL_CTX_new");
        return false;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) {
        captureError(0, "SSL_CTX_set_default_verify_paths");
        reset();
        return false;
    }

    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        captureError(0, "SSL_new");
        reset();
        return false;
    }
    const QByteArray hostBytes = host.toUtf8();
    // An address is checked against the certificate's IP entries. A name is checked against its
    // host names and also sent as SNI, which does not carry addresses.
    const bool isAddress = !QHostAddress(host).isNull();
    bool hostOk = false;
    if (isAddress) {
        X509_VERIFY_PARAM *param = SSL_get0_param(m_ssl);
        hostOk = X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.constData()) == 1;
    } else {
        hostOk = SSL_set1_host(m_ssl, hostBytes.constData()) == 1 &&
                 SSL_set_tlsext_host_name(m_ssl, hostBytes.constData()) == 1;
    }
    if (!hostOk) {
        m_errorText = QStringLiteral("Invalid TLS host name: %1").arg(host);
        reset();
        return false;
    }

    m_readBio = BIO_new(BIO_s_mem());
    m_writeBio = BIO_new(BIO_s_mem());
    if (!m_readBio || !m_writeBio) {
        captureError(0, "BIO_new");
        // Not attached yet, so freeing the connection would not free them.
        BIO_free(m_readBio);
        BIO_free(m_writeBio);
        m_readBio = nullptr;
        m_writeBio = nullptr;
        reset();
        return false;
    }
    // An empty buffer must read as "try again" (-1), not as end of file; otherwise waiting for the
    // server's next bytes would look like a lost connection.
    BIO_set_mem_eof_return(m_readBio, -1);
    BIO_set_mem_eof_return(m_writeBio, -1);
    SSL_set_bio(m_ssl, m_readBio, m_writeBio);
    SSL_set_connect_state(m_ssl);
    return true;
}

void TlsClient::captureError(int ret, const char *where)
{
    if (m_ssl) {
        // The verification result comes first because the queue would hold only a general
        // certificate failure, not the reason.
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK) {
            m_errorText = QStringLiteral("TLS certificate verification failed: %1")
                              .arg(QString::fromUtf8(X509_verify_cert_error_string(verify)));
            ERR_clear_error();
            return;
        }
    }
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256] = {};
        ERR_error_string_n(code, buffer, sizeof buffer);
        m_errorText = QStringLiteral("TLS failure: %1").arg(QString::fromUtf8(buffer));
    } else if (m_ssl && SSL_get_error(m_ssl, ret) == SSL_ERROR_ZERO_RETURN) {
        m_errorText = QStringLiteral("TLS session ended by the server");
    } else {
        m_errorText = QStringLiteral("TLS failure in %1").arg(QLatin1String(where));
    }
    ERR_clear_error();
}

TlsClient::Result TlsClient::handshakeStep()
{
    if (!m_ssl)
        return Result::Failed;
    if (m_handshakeDone)
        return Result::Done;
    const int ret = SSL_do_handshake(m_ssl);
    if (ret == 1) {
        m_handshakeDone = true;
        return Result::Done;
    }
    const int err = SSL_get_error(m_ssl, ret);
    // The step may have left bytes in the write buffer. They must be sent before waiting for
    // input, or both ends wait for each other.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return Result::WantMore;
    captureError(ret, "handshake");
    return Result::Failed;
}

void TlsClient::feedNetwork(const char *bytes, int length)
{
    if (m_readBio && length > 0)
        BIO_write(m_readBio, bytes, length);
}

bool TlsClient::hasNetworkOutput() const
{
    return m_writeBio && BIO_ctrl_pending(m_writeBio) > 0;
}

QByteArray TlsClient::takeNetworkOutput(int maxChunk)
{
    QByteArray out;
    if (!m_writeBio || maxChunk <= 0)
        return out;
    const int pending = int(BIO_ctrl_pending(m_writeBio));
    if (pending <= 0)
        return out;
    // With 5000 bytes pending and a maxChunk of 2048, successive calls return 2048, 2048 and 904
    // bytes.
    out.resize(std::min(pending, maxChunk));
    const int n = BIO_read(m_writeBio, out.data(), int(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

int TlsClient::write(const char *bytes, int length)
{
    if (!m_ssl || !m_handshakeDone)
        return 0;
    if (length <= 0)
        return 0;
    const int ret = SSL_write(m_ssl, bytes, length);
    if (ret > 0)
        return ret;
    const int err = SSL_get_error(m_ssl, ret);
    // Nothing was taken, so the caller has to offer the same bytes again later.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 0;
    captureError(ret, "write");
    return -1;
}

int TlsClient::read(char *bytes, int capacity)
{
    if (!m_ssl || capacity <= 0)
        return 0;
    const int ret = SSL_read(m_ssl, bytes, capacity);
    if (ret > 0)
        return ret;
    const int err = SSL_get_error(m_ssl, ret);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 0;
    if (err == SSL_ERROR_ZERO_RETURN)
        m_closedByPeer = true;
    captureError(ret, "read");
    return -1;
}

bool TlsClient::hasPendingData()
{
    if (!m_ssl || !m_handshakeDone)
        return false;
    char byte = 0;
    // Peeking decrypts a waiting record but leaves its bytes for read().
    const int ret = SSL_peek(m_ssl, &byte, 1);
    if (ret > 0)
        return true;
    // Clear the queue of a failed peek; the read that follows reports it.
    const int err = SSL_get_error(m_ssl, ret);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return false;
    // An ended or failed session counts as pending too, so a caller that reads only on true still
    // reaches the -1 from read().
    return err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL;
}

void TlsClient::shutdown()
{
    // This only puts the close notify in the write buffer; the caller must still take it out and
    // send it before reset() frees the buffer. The server's own notify is not waited for.
    if (m_ssl && m_handshakeDone)
        SSL_shutdown(m_ssl);
}

} // namespace zen
