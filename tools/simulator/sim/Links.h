#pragma once
// Byte links the simulator answers on: a TCP connection, the master side of a
// pseudo-terminal, and a TLS server connection over memory buffers.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTcpSocket;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace zsim {

class Link : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void send(const QByteArray &bytes) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

signals:
    void received(const QByteArray &bytes);
    void closed();
    // Something went wrong below the protocol (TLS failures and the like).
    void failure(const QString &text);
};

class TcpLink : public Link {
    Q_OBJECT
public:
    explicit TcpLink(QTcpSocket *socket, QObject *parent = nullptr);
    ~TcpLink() override;
    void send(const QByteArray &bytes) override;
    void close() override;
    bool isOpen() const override;

private:
    QPointer<QTcpSocket> m_socket;
};

// The simulator keeps the master and one slave descriptor open, so reads on
// the master never fail while the client closes and reopens the slave.
class PtyLink : public Link {
    Q_OBJECT
public:
    explicit PtyLink(QObject *parent = nullptr);
    ~PtyLink() override;
    bool open(QString *error);
    QString slavePath() const { return m_slavePath; }
    void send(const QByteArray &bytes) override;
    void close() override;
    bool isOpen() const override { return m_master >= 0; }

private:
    void readMaster();
    void writePending();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QByteArray m_out;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};

// Server side of TLS over two memory buffers beside the socket.
class TlsLink : public Link {
    Q_OBJECT
public:
    // With stallHandshake the connection is accepted and nothing is answered.
    TlsLink(QTcpSocket *socket, SSL_CTX *context, bool stallHandshake, QObject *parent = nullptr);
    ~TlsLink() override;
    void send(const QByteArray &bytes) override;
    void close() override;
    bool isOpen() const override;
    bool handshakeDone() const { return m_handshakeDone; }

private:
    void onReadyRead();
    void pump();
    void flush();
    void fail(const QString &text);

    QPointer<QTcpSocket> m_socket;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr;  // owned by m_ssl
    BIO *m_out = nullptr; // owned by m_ssl
    bool m_stall = false;
    bool m_handshakeDone = false;
    bool m_closing = false;
    QByteArray m_pending; // application bytes waiting for the handshake
};

// A server TLS context with the certificate chain and key of the given PEM
// files; nullptr with *error on failure.
SSL_CTX *makeServerContext(const QString &certFile, const QString &keyFile, QString *error);
SSL_CTX *makeServerContext(const QByteArray &certPem, const QByteArray &keyPem, QString *error);
void freeServerContext(SSL_CTX *context);

} // namespace zsim
