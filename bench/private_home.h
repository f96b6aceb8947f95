#pragma once

// The library and content benchmarks write whole libraries and packs; they run with a private
// HOME so the player's settings root is never touched. One for the whole program, made before main.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zef_bench
{
struct PrivateHome
{
    PrivateHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zef-bench-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        home = pattern;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    }
    ~PrivateHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    std::string home;
};

inline const PrivateHome privateHome;
} // namespace zef_bench
