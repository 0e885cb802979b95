/*
 * Converts a nullable value between integer, floating-point and text on reading, choosing by its
 * stored kind, and compares two such values.
 */
#include "platform/db/DbValue.h"

#include <cmath>

namespace zen::db {

qint64 Value::toInt() const
{
    switch (m_kind) {
    case Kind::Integer:
        return m_int;
    case Kind::Real:
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        return static_cast<qint64>(std::llround(m_real));
    case Kind::Text:
        return m_text.toLongLong();
    case Kind::Null:
        break;
    }
    return 0;
}

double Value::toDouble() const
{
    switch (m_kind) {
    case Kind::Integer:
        return static_cast<double>(m_int);
    case Kind::Real:
        return m_real;
    case Kind::Text:
        return m_text.toDouble();
    case Kind::Null:
        break;
    }
    return 0;
}

QString Value::toString() const
{
    switch (m_kind) {
    case Kind::Integer:
        return QString::number(m_int);
    case Kind::Real:
        // Seventeen significant digits are enough for a double to survive the trip through text.
        return QString::number(m_real, 'g', 17);
    case Kind::Text:
        return m_text;
    case Kind::Null:
        break;
    }
    return {};
}

bool Value::operator==(const Value &o) const
{
    // An Integer and a Real compare as numbers, so 2 equals 2.0; a Null or Text never equals
    // another kind.
    if (m_kind != o.m_kind) {
        if (m_kind == Kind::Null || o.m_kind == Kind::Null || m_kind == Kind::Text || o.m_kind == Kind::Text)
            return false;
        return toDouble() == o.toDouble();
    }
    switch (m_kind) {
    case Kind::Integer:
        return m_int == o.m_int;
    case Kind::Real:
        return m_real == o.m_real;
    case Kind::Text:
        return m_text == o.m_text;
    case Kind::Null:
        break;
    }
    return true;
}

} // namespace zen::db
