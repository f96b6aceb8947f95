/*
 * Keeps a list of named child routines, filled during static initialization by the header's macro,
 * and finds one by exact name.
 */
#include "support/child_routine.h"

#include <cstring>
#include <utility>
#include <vector>

namespace zef_test
{
namespace
{
std::vector<std::pair<const char*, ChildRoutine>>& routines()
{
    // Built on first use, so registrations from other files' static initializers always find the
    // list constructed.
    static std::vector<std::pair<const char*, ChildRoutine>> all;
    return all;
}
} // namespace

bool registerChildRoutine(const char* name, ChildRoutine routine)
{
    routines().emplace_back(name, routine);
    return true;
}

ChildRoutine findChildRoutine(const char* name)
{
    // With duplicate names, the earliest registration wins.
    for (const auto& [registered, routine] : routines())
        if (std::strcmp(registered, name) == 0)
            return routine;
    return nullptr;
}
} // namespace zef_test
