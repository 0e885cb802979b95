#pragma once
// The program's own error: nothing but its message text. Thrown by value and
// caught by reference (const KException &e) where the catcher reads e.m_message.

#include <QString>
#include <exception>

class KException : public std::exception {
public:
    explicit KException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const char *what() const noexcept override { return m_utf8.constData(); }
    const QString &GetMessage() const { return m_message; }

    QString m_message;

private:
    QByteArray m_utf8;
};
