/*
 * Carries the simulator's bytes over a TCP socket, a pseudo-terminal or TLS on a TCP socket,
 * behind the common calls and signals of Link. Input comes out as received() in whatever chunks
 * arrive, without regard to frames. The two socket links adopt the socket they are given and
 * report its disconnect as closed(). The pseudo-terminal must be opened first and keeps unsent
 * bytes itself. TLS runs over two memory buffers: ciphertext goes from the socket into one and
 * through pump(), and flush() moves the other's content to the socket.
 */
#include "sim/Links.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zsim {

namespace {

QString lastSslError()
{
    // Takes the oldest queued error and drops the rest, so that a later failure is not reported
    // with a leftover of this one.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return QStringLiteral("TLS failure");
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

} // namespace

// ---- TCP ----------------------------------------------------------------------

TcpLink::TcpLink(QTcpSocket *socket, QObject *parent) : Link(parent), m_socket(socket)
{
    // The link becomes the socket's parent, so the socket is deleted with it.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (m_socket)
            emit received(m_socket->readAll());
    });
    // The client's half-close ends the session: close our side as well.
    connect(socket, &QTcpSocket::disconnected, this, [this] { emit closed(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError && m_socket)
            m_socket->close();
    });
}

TcpLink::~TcpLink() = default;

void TcpLink::send(const QByteArray &bytes)
{
    // Bytes sent while the socket is not connected are dropped, not kept for later.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

void TcpLink::close()
{
    if (!m_socket)
        return;
    m_socket->flush();
    // Waits for unwritten bytes before it disconnects, so a reply sent just before close() is not
    // cut off by it.
    m_socket->disconnectFromHost();
}

bool TcpLink::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// ---- pseudo-terminal ----------------------------------------------------------

PtyLink::PtyLink(QObject *parent) : Link(parent) {}

PtyLink::~PtyLink()
{
    close();
}

bool PtyLink::open(QString *error)
{
    auto fail = [&](const char *what) {
        // The text is built before close() runs, because the calls in there could overwrite errno.
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
        close();
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    // Both must succeed before the slave side can be opened.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_slavePath = QString::fromLocal8Bit(name);
    // Kept open as long as the link is: while this descriptor exists, a client that closes its own
    // end does not hang up the master, and the next client can open the same path.
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        return fail("open slave");
    // Raw line settings, so that CR and the escape bytes pass untouched even
    // before the client sets its own.
    termios tio{};
    if (tcgetattr(m_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
    }
    // readMaster() reads until a read fails. On a blocking descriptor its last read would stall
    // the event loop.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readMaster(); });
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // An idle master is nearly always writable, so this notifier would fire without pause.
    // writePending() enables it only while bytes are left over.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { writePending(); });
    return true;
}

void PtyLink::readMaster()
{
    QByteArray in;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            in.append(buf, qsizetype(n));
            continue;
        }
        break; // EAGAIN, or EIO while no slave is open (we hold one, so rare)
    }
    if (!in.isEmpty())
        emit received(in);
}

void PtyLink::send(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    m_out.append(bytes);
    writePending();
}

void PtyLink::writePending()
{
    // A write may take only part of the buffer when the client reads slowly. What was taken is
    // removed from the front, and the rest waits for the write notifier, so the byte order holds.
    while (!m_out.isEmpty()) {
        const ssize_t n = ::write(m_master, m_out.constData(), size_t(m_out.size()));
        if (n <= 0)
            break;
        m_out.remove(0, qsizetype(n));
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_out.isEmpty());
}

// Runs from open() on failure as well as from the destructor. The notifiers go before the
// descriptors they watch, and the fields are reset so that a second call finds nothing to close.
void PtyLink::close()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

// ---- TLS ----------------------------------------------------------------------

SSL_CTX *makeServerContext(const QByteArray &certPem, const QByteArray &keyPem, QString *error)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        if (error)
            *error = lastSslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    bool ok = true;
    BIO *certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    // The context takes its own reference to the certificate, so ours is freed whether or not this
    // worked.
    ok = cert && SSL_CTX_use_certificate(ctx, cert) == 1;
    X509_free(cert);
    // The rest of the file is the chain.
    while (ok) {
        X509 *extra = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        if (!extra)
            break;
        // On success the context owns the extra certificate, so it is freed here only on failure.
        if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) {
            X509_free(extra);
            ok = false;
        }
    }
    ERR_clear_error(); // the end of the PEM chain reads as an error
    BIO_free(certBio);
    if (ok) {
        BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        // The key is checked against the certificate loaded above, so a pair that does not belong
        // together fails here and not in a later handshake.
        ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
        EVP_PKEY_free(key);
        BIO_free(keyBio);
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("TLS certificate or key not usable: %1").arg(lastSslError());
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

SSL_CTX *makeServerContext(const QString &certFile, const QString &keyFile, QString *error)
{
    auto read = [&](const QString &path, QByteArray *out) {
        FILE *f = fopen(path.toLocal8Bit().constData(), "rb");
        if (!f) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(path);
            return false;
        }
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out->append(buf, qsizetype(n));
        fclose(f);
        return true;
    };
    QByteArray cert, key;
    if (!read(certFile, &cert) || !read(keyFile, &key))
        return nullptr;
    return makeServerContext(cert, key, error);
}

void freeServerContext(SSL_CTX *context)
{
    // Drops one reference. A TlsLink still alive holds its own, taken by SSL_new().
    SSL_CTX_free(context);
}

TlsLink::TlsLink(QTcpSocket *socket, SSL_CTX *context, bool stallHandshake, QObject *parent)
    : Link(parent), m_socket(socket), m_stall(stallHandshake)
{
    socket->setParent(this);
    m_ssl = SSL_new(context);
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    // An empty input buffer must read as "try again later". As an end of file it would make
    // OpenSSL fail the connection whenever it had used up the bytes received so far.
    BIO_set_mem_eof_return(m_in, -1);
    // Hands both buffers over to m_ssl, so SSL_free() in the destructor releases them too.
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_accept_state(m_ssl);
    connect(socket, &QTcpSocket::readyRead, this, &TlsLink::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this] { emit closed(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError && m_socket)
            m_socket->close();
    });
}

TlsLink::~TlsLink()
{
    SSL_free(m_ssl);
}

void TlsLink::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray data = m_socket->readAll();
    // The handshake never advances in this mode, so whatever send() is given stays in m_pending.
    if (m_stall)
        return; // accepted, never answered
    BIO_write(m_in, data.constData(), int(data.size()));
    pump();
}

// Takes the connection as far as the buffered input allows, first the handshake and then the data.
// A client's last handshake message and its first data can arrive together, so a finished
// handshake goes straight on to the read loop.
void TlsLink::pump()
{
    if (!m_handshakeDone) {
        const int r = SSL_do_handshake(m_ssl);
        if (r == 1) {
            m_handshakeDone = true;
            if (!m_pending.isEmpty()) {
                // m_handshakeDone is already true here; otherwise send() would only queue these
                // bytes again.
                const QByteArray p = m_pending;
                m_pending.clear();
                send(p);
            }
        } else {
            const int e = SSL_get_error(m_ssl, r);
            // Wanting more input is the normal state between two handshake messages; other results
            // end the connection.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                flush(); // the alert, if any
                fail(QStringLiteral("TLS handshake failed: %1").arg(lastSslError()));
                return;
            }
        }
        // Handshake replies must leave even when it is unfinished, or the client would wait for
        // them and send nothing more.
        flush();
        if (!m_handshakeDone)
            return;
    }
    char buf[4096];
    // Reads until OpenSSL has no complete record left, since no further readyRead is certain to
    // come for bytes already in m_in.
    for (;;) {
        const int n = SSL_read(m_ssl, buf, sizeof buf);
        if (n > 0) {
            emit received(QByteArray(buf, n));
            continue;
        }
        const int e = SSL_get_error(m_ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN) {
            // The client's close_notify: answer it and end the connection.
            close();
            return;
        }
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            fail(QStringLiteral("TLS read failed: %1").arg(lastSslError()));
            return;
        }
        break;
    }
    // SSL_read() can produce output of its own, such as the answer to a TLS 1.3 key update.
    flush();
}

void TlsLink::flush()
{
    char buf[4096];
    // A socket the client has closed takes nothing more (a close_notify at stop() included).
    while (m_socket && m_socket->isOpen() && BIO_ctrl_pending(m_out) > 0) {
        const int n = BIO_read(m_out, buf, sizeof buf);
        if (n <= 0)
            break;
        m_socket->write(buf, n);
    }
}

void TlsLink::send(const QByteArray &bytes)
{
    if (!m_handshakeDone) {
        m_pending.append(bytes);
        return;
    }
    if (m_closing)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // Writes into the memory buffer, which grows as needed, so a slow client does not hold
        // this up; the backlog gathers in the socket instead.
        const int n = SSL_write(m_ssl, bytes.constData() + done, int(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    flush();
}

void TlsLink::close()
{
    // m_closing is also set by fail(), so after a failure no close_notify is sent and the socket
    // is not disconnected twice.
    if (m_closing || !m_socket)
        return;
    m_closing = true;
    if (m_handshakeDone) {
        // Only queues our close_notify, which flush() must move to the socket before the
        // disconnect. The client's own is not waited for.
        SSL_shutdown(m_ssl);
        flush();
    }
    m_socket->flush();
    m_socket->disconnectFromHost();
}

bool TlsLink::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TlsLink::fail(const QString &text)
{
    // Emitted before the disconnect, so a listener learns the reason before the closed() that this
    // disconnect brings.
    emit failure(text);
    m_closing = true;
    if (m_socket) {
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
}

} // namespace zsim
