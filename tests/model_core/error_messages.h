#pragma once

// What a model core call throws, for the tests that check its error messages.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace zef_test
{
// The message of whatever the action throws, or "(no exception)".
inline std::string message_of(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

// Fails unless the action throws std::runtime_error with exactly this message.
template <typename Function> void expect_runtime_error(Function&& function, const std::string& message)
{
    try
    {
        function();
        FAIL() << "expected: " << message;
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(error.what(), message);
    }
}
} // namespace zef_test
