#pragma once

#include <cstddef>

// Counts heap allocations (C allocator and so operator new) and locks taken (mutexes, read-write
// locks) on the calling thread while a scope is active.
namespace zef_test
{
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    [[nodiscard]] std::size_t count() const;
    [[nodiscard]] std::size_t lockCount() const;

    // False in sanitizer builds, where the allocator cannot be hooked; tests skip the check then.
    [[nodiscard]] static bool active();
};
} // namespace zef_test
