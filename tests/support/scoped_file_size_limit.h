#pragma once

// A full disk for one test: while it lives, no file of this process can grow past the given size,
// so a write beyond it fails (or, when it starts below the limit, is cut short) the way a write to a
// full disk does. Root is bound by it too. The limit holds for every thread of the process.
#include <csignal>
#include <sys/resource.h>

namespace zef_test
{

class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t maxBytes)
    {
        // Ignored, the signal sent for a write past the limit lets the write fail instead of
        // ending the process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &previous) != 0)
            return;
        auto limited = previous;
        limited.rlim_cur = maxBytes;
        active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        if (active)
            ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    [[nodiscard]] bool isActive() const noexcept { return active; }

private:
    rlimit previous{};
    void (*previousHandler)(int) = SIG_DFL;
    bool active = false;
};

} // namespace zef_test
