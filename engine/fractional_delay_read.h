#pragma once

// Where a read `delay` samples behind `writeIndex` falls in a circular buffer: the two samples either
// side and the weight of the older one. Whole and fractional parts are split before indexing, so the
// interpolation does not depend on where the write index happens to be. `delay` lies in
// 0 .. length - 2.
struct FractionalDelayTaps
{
    int newer;
    int older;
    float fraction;
};

[[nodiscard]] inline FractionalDelayTaps fractionalDelayTaps(int length, int writeIndex, float delay) noexcept
{
    const int whole = static_cast<int>(delay);
    int newer = writeIndex - whole;
    if (newer < 0)
        newer += length;
    return {newer, newer > 0 ? newer - 1 : length - 1, delay - static_cast<float>(whole)};
}

// Reads a circular buffer `delay` samples behind `writeIndex`, linearly interpolated.
[[nodiscard]] inline float readFractionalDelay(const float* buffer, int length, int writeIndex,
                                               float delay) noexcept
{
    const auto taps = fractionalDelayTaps(length, writeIndex, delay);
    return buffer[taps.newer] + taps.fraction * (buffer[taps.older] - buffer[taps.newer]);
}
