#pragma once

// Measures of a recorded output, for the tests that switch an effect while a note plays.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zef_test
{
// The largest difference between neighbouring samples: a click is a step far above the note's own.
inline float largestStep(const std::vector<float>& out)
{
    float largest = 0.0f;
    for (std::size_t i = 1; i < out.size(); ++i)
        largest = std::max(largest, std::abs(out[i] - out[i - 1]));
    return largest;
}

// The largest magnitude.
inline float largestLevel(const std::vector<float>& out)
{
    float largest = 0.0f;
    for (const float value : out)
        largest = std::max(largest, std::abs(value));
    return largest;
}
} // namespace zef_test
