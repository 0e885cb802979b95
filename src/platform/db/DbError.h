#pragma once
// The one error type of the log-database layer. The table classes turn it
// into the program's own error text ("label - description").

#include <QByteArray>
#include <QString>
#include <exception>

namespace zen::db {

class DbError : public std::exception {
public:
    explicit DbError(QString description, int code = 0)
        : m_description(std::move(description)), m_code(code), m_utf8(m_description.toUtf8())
    {}
    const QString &description() const { return m_description; }
    // The engine's extended result code, or 0 for errors of the layer itself.
    int code() const { return m_code; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    int m_code;
    QByteArray m_utf8;
};

} // namespace zen::db
