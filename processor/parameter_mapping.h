#pragma once

#include "engine/audio_engine.h"
#include "processor/parameter_layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class ParameterState;

// Copies the parameters into the engine's plain fields once per block, converting units, clamping
// and setting ramp targets. Every parameter's atomic is looked up once, at construction; the audio
// thread then reads the atomics only.
class ParameterMapping
{
public:
    // Message thread: resolves every parameter of the table in the state. A parameter the state does
    // not have is skipped on every sync (its engine field stays as it is).
    explicit ParameterMapping(juce::AudioProcessorValueTreeState& state);

    // Any thread: a mapping over a copy of the values as they are now, which later syncs give to
    // another engine (an offline render plays the rig's settings of the moment it started). It owns
    // its copy, so it may outlive the state; copies of it share the copy.
    [[nodiscard]] ParameterMapping snapshot() const;

    // Parameter values by id, in the parameter's own range.
    using Overrides = std::vector<std::pair<std::string_view, float>>;
    // Any thread: a snapshot like snapshot() with some values replaced; ids the table lacks are
    // ignored.
    [[nodiscard]] ParameterMapping withValues(const Overrides& overrides) const;

    // Audio thread, no allocation, no lock: called at the start of every block, and by prepare while
    // audio is stopped. `playHead` may be null (the standalone program has none); without a tempo the
    // delay uses its plain time.
    void syncParametersToEngine(AudioEngine& engine, juce::AudioPlayHead* playHead) const noexcept;

    // Message thread: normalises a pedal chain text, stores the canonical text in the state and sets
    // the engine's pedal order. Returns the canonical text.
    static juce::String setPedalChainOrder(const juce::String& text, ParameterState& state,
                                           AudioEngine& engine);

private:
    ParameterMapping() = default;

    [[nodiscard]] static consteval int index(std::string_view id)
    {
        const int found = zef::parameterIndex(id);
        if (found < 0)
            throw "unknown parameter id";
        return found;
    }

    [[nodiscard]] std::optional<float> value(int tableIndex) const noexcept
    {
        if (const auto* raw = values[static_cast<size_t>(tableIndex)])
            return raw->load(std::memory_order_relaxed);
        return std::nullopt;
    }

    void syncAmplifiers(AudioEngine& engine) const noexcept;
    void syncCabinets(AudioEngine& engine) const noexcept;
    void syncGraphicEq(AudioEngine& engine) const noexcept;
    void syncParametricEq(AudioEngine& engine) const noexcept;
    void syncMultiband(AudioEngine& engine) const noexcept;
    void syncDelay(AudioEngine& engine, juce::AudioPlayHead* playHead) const noexcept;
    void syncReverb(AudioEngine& engine) const noexcept;
    void syncCapturePedals(AudioEngine& engine) const noexcept;
    void syncModulation(AudioEngine& engine) const noexcept;
    void syncCompressorPitchBoostWah(AudioEngine& engine) const noexcept;

    std::array<std::atomic<float>*, zef::parameterCount> values{};
    // A snapshot's own values, which `values` points into.
    std::shared_ptr<std::array<std::atomic<float>, zef::parameterCount>> ownValues;
};
