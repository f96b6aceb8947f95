#pragma once

// Sets an environment variable for one test and puts the old value back.
#include <cstdlib>
#include <string>

namespace zef_test
{

class ScopedEnvironment
{
public:
    // A null value removes the variable for the test's duration.
    ScopedEnvironment(const char* nameToUse, const char* value)
        : name(nameToUse)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        else
            hadNone = true;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (hadNone)
            ::unsetenv(name);
        else
            ::setenv(name, previous.c_str(), 1);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::string previous;
    bool hadNone = false;
};

} // namespace zef_test
