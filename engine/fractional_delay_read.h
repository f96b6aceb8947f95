#pragma once

// Reads a circular buffer `delay` samples behind `writeIndex`, linearly interpolated. Whole and
// fractional parts are split before indexing, so the interpolation does not depend on where the
// write index happens to be. `delay` lies in 0 .. length - 2.
[[nodiscard]] inline float readFractionalDelay(const float* buffer, int length, int writeIndex,
                                               float delay) noexcept
{
    const int whole = static_cast<int>(delay);
    const float fraction = delay - static_cast<float>(whole);
    int newer = writeIndex - whole;
    if (newer < 0)
        newer += length;
    const int older = newer > 0 ? newer - 1 : length - 1;
    return buffer[newer] + fraction * (buffer[older] - buffer[newer]);
}
