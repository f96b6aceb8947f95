/*
 * Builds a silent processor that owns a parameter state with a fixed layout, and reads or writes
 * parameters in real units by converting through each parameter's normalised range. The
 * constructor creates the state from makeLayout, and both accessors look parameters up in it by
 * ID.
 */
#pragma once

// A processor with the parameters that presets treat specially, for preset tests that need a
// parameter state but not the whole plug-in.
#include "tests/support/silent_processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zef_test
{

class PresetTestProcessor final : public SilentProcessor
{
public:
    PresetTestProcessor()
        : SilentProcessor("PresetTest")
        , apvts(*this, nullptr, "ZEF_STATE", makeLayout())
    {
    }

    [[nodiscard]] float realValue(const juce::String& id) const
    {
        const auto* parameter = apvts.getParameter(id);
        // An unknown ID gives -12345 rather than a range value, so a test can tell it apart. For
        // example, input_gain at normalised 0.5 maps to -24 + 0.5 × 48 = 0 dB.
        return parameter == nullptr ? -12345.0f : parameter->convertFrom0to1(parameter->getValue());
    }

    void setRealValue(const juce::String& id, float value)
    {
        auto* parameter = apvts.getParameter(id);
        // The real value is mapped into 0..1 before it is set, and the host is notified. For
        // example, output_gain -12 dB becomes (−12 + 24) / 48 = 0.25.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    juce::AudioProcessorValueTreeState apvts;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        using Range = juce::NormalisableRange<float>;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // Each float uses its ID string as both its parameter ID and its display name, with
        // version hint 1.
        const auto addFloat = [&](const char* id, Range range, float defaultValue)
        {
            layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 1}, id, range,
                                                                   defaultValue));
        };
        addFloat("input_gain", Range(-24.0f, 24.0f, 0.1f), 0.0f);
        addFloat("output_gain", Range(-24.0f, 24.0f, 0.1f), -3.0f);
        addFloat("gate_threshold", Range(-100.0f, 0.0f, 0.1f), -80.0f);
        // The fourth range argument is a skew of 0.4, so normalised positions are not linear in
        // milliseconds.
        addFloat("delay_time", Range(20.0f, 2000.0f, 1.0f, 0.4f), 400.0f);
        // Choices are named by digits, so realValue returns the index, from 0 to 8.
        layout.add(std::make_unique<juce::AudioParameterChoice>(
            juce::ParameterID{"ts9_variant", 1}, "TS9 Variant",
            juce::StringArray{"0", "1", "2", "3", "4", "5", "6", "7", "8"}, 0));
        addFloat("ts9_drive", Range(0.0f, 100.0f, 0.5f), 50.0f);
        addFloat("ts9_tone", Range(0.0f, 10.0f, 0.1f), 5.0f);
        layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"eq_bypass", 1}, "EQ Bypass",
                                                              false));
        layout.add(std::make_unique<juce::AudioParameterChoice>(
            juce::ParameterID{"eq_type", 2}, "EQ Type", juce::StringArray{"Graphic", "Parametric"}, 0));
        layout.add(
            std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"peq_bypass", 3}, "PEQ", false));
        // The range is -1 to 3 and the default is -1, so realValue reads -1 until the parameter is
        // set.
        layout.add(
            std::make_unique<juce::AudioParameterInt>(juce::ParameterID{"mb_solo", 3}, "MB Solo", -1, 3, -1));
        layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"model_quality", 1},
                                                              "Model Quality (Full)", true));
        return layout;
    }
};

} // namespace zef_test
