/*
 * Turns each parameterTable row into a framework parameter of its kind, in table order. Bool,
 * choice and int rows map straight onto their types. Float rows also get a range, an optional unit
 * label, and a text function whose decimal places follow the row's step.
 */
#include "processor/parameter_layout.h"

#include <cmath>

namespace zef
{
namespace
{
[[nodiscard]] juce::String toJuceString(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

[[nodiscard]] std::unique_ptr<juce::RangedAudioParameter> createParameter(const ParameterRow& entry)
{
    const juce::ParameterID parameterId{toJuceString(entry.id), entry.versionHint};
    const auto name = toJuceString(entry.name);

    switch (entry.kind)
    {
    case ParameterKind::Bool:
        // The table keeps defaults as floats: a bool defaults to on above 0.5, and choice and int
        // defaults are rounded.
        return std::make_unique<juce::AudioParameterBool>(parameterId, name, entry.defaultValue > 0.5f);

    case ParameterKind::Choice:
    {
        juce::StringArray items;
        for (const auto item : entry.choices)
            items.add(toJuceString(item));
        return std::make_unique<juce::AudioParameterChoice>(parameterId, name, items,
                                                            juce::roundToInt(entry.defaultValue));
    }

    case ParameterKind::Int:
        return std::make_unique<juce::AudioParameterInt>(parameterId, name, juce::roundToInt(entry.minimum),
                                                         juce::roundToInt(entry.maximum),
                                                         juce::roundToInt(entry.defaultValue));

    case ParameterKind::Float:
        break;
    }

    const juce::NormalisableRange<float> range{entry.minimum, entry.maximum, entry.step, entry.skew, false};
    // The framework's own text, except that a value snapped a rounding error below zero reads as
    // zero rather than "-0.00".
    int places = 7;
    // Decimal places come from the step. Step 0 keeps 7 places and a whole-number step gives 0.
    // Otherwise the step times 10^7 loses its trailing zeros: step 0.01 gives 100000, five zeros
    // are stripped, and 2 places remain.
    if (entry.step != 0.0f)
    {
        if (std::abs(entry.step - std::floor(entry.step)) < 1.0e-6f)
            places = 0;
        else
            for (auto digits = std::abs(juce::roundToInt(entry.step * std::pow(10.0f, 7.0f)));
                 digits % 10 == 0 && places > 0; digits /= 10)
                --places;
    }
    const auto text = [places](float value, int length)
    {
        // Half a unit of the last shown place: with 2 places, -0.004 is below 0.005 and reads
        // "0.00".
        const float zeroBelow = 0.5f * std::pow(10.0f, static_cast<float>(-places));
        const juce::String asText(std::abs(value) < zeroBelow ? 0.0f : value, places);
        // A positive length from the host cuts the text to that many characters.
        return length > 0 ? asText.substring(0, length) : asText;
    };
    auto attributes = juce::AudioParameterFloatAttributes{}.withStringFromValueFunction(text);
    if (!entry.unit.empty())
        attributes = attributes.withLabel(toJuceString(entry.unit));
    return std::make_unique<juce::AudioParameterFloat>(parameterId, name, range, entry.defaultValue,
                                                       attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& entry : parameterTable)
        layout.add(createParameter(entry));
    return layout;
}

} // namespace zef
