#pragma once
// A nullable field value as the recordsets read and write it.

#include <QString>
#include <type_traits>

namespace zen::db {

// Field types by their DAO numbers, so that stored definitions read the same.
enum class FieldType : int {
    Boolean = 1,
    Byte = 2,
    Integer = 3, // 16-bit signed
    Long = 4,    // 32-bit signed
    Double = 7,
    Date = 8, // days since 30 December 1899, time of day as the fraction
    Text = 10,
};

class Value {
public:
    enum class Kind { Null, Integer, Real, Text };

    Value() = default;
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T v) : m_kind(Kind::Integer), m_int(static_cast<qint64>(v))
    {}
    Value(double v) : m_kind(Kind::Real), m_real(v) {}
    Value(const QString &v) : m_kind(Kind::Text), m_text(v) {}
    Value(const char *v) : m_kind(Kind::Text), m_text(QString::fromUtf8(v)) {}
    // A Boolean as stored: -1 for true, 0 for false.
    static Value boolean(bool b) { return Value(b ? -1 : 0); }

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }

    // Null reads as 0 or as the empty text.
    qint64 toInt() const;
    double toDouble() const;
    QString toString() const;
    bool toBool() const { return toInt() != 0; }

    bool operator==(const Value &o) const;
    bool operator!=(const Value &o) const { return !(*this == o); }

private:
    Kind m_kind = Kind::Null;
    qint64 m_int = 0;
    double m_real = 0;
    QString m_text;
};

} // namespace zen::db
