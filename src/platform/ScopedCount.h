#pragma once

namespace zen {

// Counts one holder for its lifetime. What would free the thing counted
// waits until the count is back to nought.
class ScopedCount {
public:
    explicit ScopedCount(int &count) : m_count(count) { ++m_count; }
    ~ScopedCount() { --m_count; }
    ScopedCount(const ScopedCount &) = delete;
    ScopedCount &operator=(const ScopedCount &) = delete;

private:
    int &m_count;
};

} // namespace zen
