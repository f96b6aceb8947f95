#pragma once

// What a gate or output learn poll reports to the page.
struct LearnResult
{
    bool done = false;       // a measurement finished
    float measuredDb = 0.0f; // the measured level
    float valueDb = 0.0f;    // the value the parameter now has or would get
    bool applied = false;    // the parameter was changed
};
