#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// The pedal chain as the engine plays it: up to eight one-byte pedal codes, first slot in the lowest
// byte, the first 0 ends the chain.
namespace PedalChain
{
inline constexpr int maxPedals = 8;
inline constexpr int numCodes = 11;

enum Code : std::uint8_t
{
    end = 0,
    compressor = 1,
    drive = 2,
    pedalCapture = 3,
    pitch = 4,
    phaser = 5,
    flanger = 6,
    tremolo = 7,
    chorus = 8,
    boost = 9,
    wah = 10
};

// Pedal ids by code; index 0 is the empty text.
inline constexpr std::array<const char*, numCodes> names{
    "", "comp", "ts9", "zef", "pitch", "phaser", "flanger", "trem", "chorus", "boost", "wah"};

inline constexpr const char* defaultChain = "ts9,zef,chorus";
} // namespace PedalChain

// Any thread, may allocate: comma-separated pedal ids (case and spaces ignored) to a pedal order.
// Unknown ids and repeats are skipped; at most eight pedals are kept.
[[nodiscard]] std::uint64_t parsePedalChain(const juce::String& text);

// Any thread, may allocate: the canonical text of an order (ids joined with ",").
[[nodiscard]] juce::String pedalChainText(std::uint64_t order);
