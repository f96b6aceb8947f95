// Every test process runs with a fresh temporary HOME and temporary folder, so no test touches the
// real settings or another test process's files.
#include "support/child_routine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zef-home-XXXXXX").string();
    const char* home = ::mkdtemp(pattern.data());
    if (home == nullptr)
        return 2;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    // A private temporary folder too: test processes run side by side and reuse file names.
    const std::string tmp = std::string(home) + "/tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);

    int result = 0;
    if (const char* child = std::getenv(zef_test::childRoutineVariable); child != nullptr && *child != 0)
    {
        // A test started this process to play the other side of something: it runs no tests.
        const auto routine = zef_test::findChildRoutine(child);
        result = routine != nullptr ? routine() : 2;
    }
    else
    {
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
