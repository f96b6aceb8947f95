#pragma once

#include <Eigen/Core>

// Conversions between linear levels and decibels on whole vector registers, for loops that need one
// per sample: Eigen's vector log and exp, within a unit or so in the last place of the library's
// log10 and pow.
namespace DecibelPackets
{
// 20 log10(level), floored at -80 dB; -80 dB for levels of zero or below, and for NaN.
template <typename Packet> [[nodiscard]] inline Packet levelToDbFloored(const Packet& level) noexcept
{
    using namespace Eigen::internal;
    constexpr float decibelsPerOctave = 6.02059991327962f; // 20 log10(2)
    const Packet floorDb = pset1<Packet>(-80.0f);
    return pselect(pcmp_lt(pset1<Packet>(0.0f), level),
                   pmax(floorDb, pmul(pset1<Packet>(decibelsPerOctave), plog2(level))), floorDb);
}

// The linear gain of `dB`, exactly 0 at -100 dB or below.
template <typename Packet> [[nodiscard]] inline Packet decibelsToGainOrZero(const Packet& dB) noexcept
{
    using namespace Eigen::internal;
    constexpr float nepersPerDecibel = 0.115129254649702f; // ln(10) / 20
    return pand(pcmp_lt(pset1<Packet>(-100.0f), dB), pexp(pmul(dB, pset1<Packet>(nepersPerDecibel))));
}
} // namespace DecibelPackets
