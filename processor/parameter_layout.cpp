#include "processor/parameter_layout.h"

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
    auto attributes = juce::AudioParameterFloatAttributes{};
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
