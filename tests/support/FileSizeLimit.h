#pragma once
// A disk that fills, for tests: while set, no file of this process can grow
// past a given size; a write beyond it fails (EFBIG) as one on a full disk
// does, whatever the folder and whoever runs the test.

#include <csignal>
#include <sys/resource.h>

namespace zen::test {

class FileSizeLimit {
public:
    FileSizeLimit() = default;
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    void set(rlim_t bytes)
    {
        if (m_set)
            return;
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The write is refused with an error rather than by the signal.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        if (!m_set)
            std::signal(SIGXFSZ, m_handler);
    }
    void lift()
    {
        if (!m_set)
            return;
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
        m_set = false;
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace zen::test
