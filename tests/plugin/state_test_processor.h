#pragma once

#include "tests/support/silent_processor.h"

// A bare processor with the plug-in's buses for tests that need one to host parameters.
class StateTestProcessor final : public zef_test::SilentProcessor
{
public:
    StateTestProcessor()
        : SilentProcessor("StateTest")
    {
    }
};
