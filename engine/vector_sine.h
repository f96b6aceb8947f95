#pragma once

#include <Eigen/Core>

#include <array>
#include <cstddef>

// The LFOs' stretch ahead: their phases move by a step that does not depend on the signal, so a block
// works out a stretch of them first and takes their sines together.
constexpr int lfoStretch = 64;
using LfoStretch = std::array<float, lfoStretch>;

// Replaces the first `length` values with their sines through Eigen's vector sine, a whole register at
// a time (within about an ulp of the library's sine). A short last register goes through the same
// sine, padded with zeros, so the values do not depend on where a block happens to end.
inline void takeSines(LfoStretch& values, int length) noexcept
{
    using Packet = Eigen::internal::packet_traits<float>::type;
    constexpr int width = Eigen::internal::packet_traits<float>::size;
    static_assert(lfoStretch % width == 0);
    for (int i = length; i % width != 0; ++i)
        values[static_cast<size_t>(i)] = 0.0f;
    for (int i = 0; i < length; i += width)
    {
        float* at = values.data() + i;
        Eigen::internal::pstoreu(at, Eigen::internal::psin(Eigen::internal::ploadu<Packet>(at)));
    }
}
