#pragma once

// A routine a test binary runs instead of its tests when a test starts it as a second process:
// the child is started with ZEF_TEST_CHILD set to the routine's name.
namespace zef_test
{
using ChildRoutine = int (*)();

inline constexpr const char* childRoutineVariable = "ZEF_TEST_CHILD";

bool registerChildRoutine(const char* name, ChildRoutine routine);

// The routine named, or nullptr.
ChildRoutine findChildRoutine(const char* name);
} // namespace zef_test

#define ZEF_TEST_CHILD_ROUTINE(name)                                                                         \
    static int name##Routine();                                                                              \
    [[maybe_unused]] static const bool name##Registered =                                                    \
        zef_test::registerChildRoutine(#name, name##Routine);                                                \
    static int name##Routine()
